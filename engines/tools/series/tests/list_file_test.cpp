// The list reader at its line-length limit and at the file's end.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "list_file.hpp"

namespace {

// Feeds the list reader texts from memory and checks the verdict, the lines and the wording of the
// refusals. The texts sit on both sides of the two limits: 511 and 512 characters, kListMaxLines
// lines and one more.
struct Outcome {
    bool ok;
    std::vector<std::string> lines;
    std::string error;
};

Outcome read(const std::string& text) {
    // The size is passed on its own, so a NUL inside the text does not end the stream early.
    std::FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    Outcome o;
    o.ok = readTimeLapseList(f, "l", o.lines, o.error);
    std::fclose(f);
    return o;
}

TEST(TimeLapseList, LinesUpToTheLimit) {
    const std::string full(511, 'a'), over(512, 'b');
    struct Case {
        std::string text;
        bool ok;
        std::vector<std::string> lines;
    };
    // The line break that ends a text adds no empty line: "a\nb\n" and "a\nb" both give two lines,
    // while the empty line inside "a\n\nc\n" is kept.
    const std::vector<Case> cases = {
        {"a\nb\n", true, {"a", "b"}},
        {"a\nb", true, {"a", "b"}},
        {"a\n\nc\n", true, {"a", "", "c"}},
        {full + "\n" + "x\n", true, {full, "x"}},
        {full, true, {full}},
        {"a\n" + over + "\n", false, {}},
        {over, false, {}},
        {"a\n" + std::string("b\0c\n", 4), false, {}},
        {std::string(kListMaxLines, '\n'), true, std::vector<std::string>(kListMaxLines)},
        {std::string(kListMaxLines + 1, '\n'), false, {}},
    };
    for (const Case& c : cases) {
        Outcome o = read(c.text);
        EXPECT_EQ(o.ok, c.ok) << c.text.size();
        if (c.ok) {
            EXPECT_EQ(o.lines, c.lines);
        }
    }
    EXPECT_EQ(read("a\n" + over).error, "Line 2 of list file l is longer than 511 characters");
    EXPECT_EQ(read(std::string("\0", 1)).error, "Line 1 of list file l holds a NUL byte");
    EXPECT_EQ(read(std::string(kListMaxLines + 1, '\n')).error,
              "List file l holds more than 1048576 lines");
}

}  // namespace
