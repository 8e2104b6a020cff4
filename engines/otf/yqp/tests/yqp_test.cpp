// Command-line, console and text routines of the numeric programs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "imwin/imfile.h"
#include "yqp/yqp.hpp"

namespace {

// Sets the routines' arguments and captures their console output.
class Yqp : public testing::Test {
  protected:
    // The list becomes argv with "prog" in front, as the program name is not counted among the
    // arguments. The pointers are taken only after that insert, because inserting moves the
    // strings and would leave earlier pointers dangling. Both vectors are members, so what
    // set_args was handed stays alive until the next call or the end of the test.
    void args(std::vector<std::string> list) {
        store_ = std::move(list);
        store_.insert(store_.begin(), "prog");
        ptrs_.clear();
        for (auto& s : store_) ptrs_.push_back(s.data());
        yqp::set_args(int(ptrs_.size()), ptrs_.data());
    }
    // Puts the text in a new temporary file and goes back to its start, since writing leaves the
    // position at the end. Only in_ changes here, so a test must call set_io afterwards for the
    // routines to read the new file.
    void input(const std::string& text) {
        in_ = std::tmpfile();
        std::fputs(text.c_str(), in_);
        std::rewind(in_);
    }
    // Every test starts with a console already at end of file and an argument list holding only
    // the program name.
    void SetUp() override {
        out_ = std::tmpfile();
        input("");
        yqp::set_io(in_, out_);
        args({});
    }
    // The routines let go of the streams and arguments before the files are closed, so no pointer
    // to a closed file stays behind in yqp.
    void TearDown() override {
        yqp::set_io(nullptr, nullptr);
        yqp::set_args(0, nullptr);
        std::fclose(out_);
        std::fclose(in_);
    }
    // Returns all that the file holds and rewinds it, but does not shorten it. Text written later
    // overwrites from the start, and the tail of a longer earlier output would still follow it,
    // which is why the table loops empty the file between cases.
    std::string output() {
        std::fflush(out_);
        std::rewind(out_);
        std::string s;
        int c;
        while ((c = std::fgetc(out_)) != EOF) s += char(c);
        std::rewind(out_);
        return s;
    }
    std::FILE* in_ = nullptr;
    std::FILE* out_ = nullptr;
    std::vector<std::string> store_;
    std::vector<char*> ptrs_;
};

// The fields are padded with blanks and need not end in a NUL, so exactly n characters are taken.
std::string text(const char* field, int n) {
    return std::string(field, n);
}

TEST_F(Yqp, GetlineCountsOnlyPositionalArguments) {
    args({"psf.lv", "-v", "out.lv"});
    char answer[8];
    // "-v" is an option and takes no position, so position 2 is "out.lv": six characters, then two
    // blanks to fill the field of 8.
    EXPECT_EQ(yqp::getline(answer, 8, "", 2), 6);
    EXPECT_EQ(text(answer, 8), "out.lv  ");
    EXPECT_EQ(yqp::getline(answer, 8, " ", 3), 0);  // blank prompt: no question
    EXPECT_EQ(text(answer, 8), std::string(8, ' '));
    EXPECT_EQ(output(), "");
    args({"averyverylongname.lv"});
    // The argument has 20 characters. getline returns the 8 that fit, while positional_length
    // gives the full 20, and -1 for a position that does not exist.
    EXPECT_EQ(yqp::getline(answer, 8, "", 1), 8);  // cut to the field
    EXPECT_EQ(yqp::positional_length(1), 20);
    EXPECT_EQ(yqp::positional_length(2), -1);
}

TEST_F(Yqp, GetlinePromptsAndReadsTheConsole) {
    input("  in put.lv   \nsecond\n");
    yqp::set_io(in_, out_);
    char answer[16];
    // Leading and inner blanks belong to the answer and trailing ones do not: 2 blanks, "in", 1
    // blank and "put.lv" make 11.
    EXPECT_EQ(yqp::getline(answer, 16, "PSF file:", 1), 11);
    EXPECT_EQ(text(answer, 16), "  in put.lv     ");
    EXPECT_EQ(output(), " PSF file:");
    EXPECT_EQ(yqp::getline(answer, 16, "again", 1), 6);
    // Both lines have been read, so end of file yields length 0 and a blank field, with nothing
    // left over from "second".
    EXPECT_EQ(yqp::getline(answer, 16, "at end", 1), 0);
    EXPECT_EQ(text(answer, 16), std::string(16, ' '));
}

TEST_F(Yqp, SwitchesAreSoughtOnlyInOptions) {
    // "-v" and "-cf" also occur inside the two paths, which do not begin with "-" and so must not
    // match. The -1 means not found, and 0 means found with no value after it.
    args({"/data/run-verbose.lv", "/data/a-cf.lv", "-nosmooth", "-cf"});
    char value[10];
    EXPECT_EQ(yqp::get_charswitch("-v", 2, value, 10), -1);
    EXPECT_EQ(yqp::get_charswitch("-cf", 3, value, 10), 0);
    EXPECT_EQ(yqp::get_charswitch("smooth", 6, value, 10), 0);  // substring within an option
    char answer[32];
    EXPECT_EQ(yqp::getline(answer, 32, "", 1), 20);  // still a positional argument
    // Callers pass a suffix of one packed string with the length that counts.
    const char* packed = "-sub=-x=";
    args({"-x=5"});
    int v[2] = {0, 0};
    // Offset 5 skips "-sub=", so the three characters sought are "-x=" and one value is found. The
    // first five characters on their own name a switch that was not given, hence -1 in the next
    // call.
    EXPECT_EQ(yqp::get_intswitch(packed + 5, 3, v, 2), 1);
    EXPECT_EQ(yqp::get_intswitch(packed, 5, v, 2), -1);
}

TEST_F(Yqp, CharSwitchValueRunsToTheLastNonBlank) {
    char value[6];
    const char arg[] = "-name=ab c   ";
    EXPECT_EQ(yqp::parse_charswitch(arg, sizeof arg - 1, "-name=", 6, value, 6), 4);
    EXPECT_EQ(text(value, 6), "ab c  ");
    const char long_arg[] = "-name=abcdefghij";
    // The result is the length of the whole value, 10, although only 6 characters fit, so a result
    // above the capacity tells the caller that the value was cut.
    EXPECT_EQ(yqp::parse_charswitch(long_arg, sizeof long_arg - 1, "-name=", 6, value, 6), 10);
    EXPECT_EQ(text(value, 6), "abcdef");
    // Without a match the field is still overwritten with blanks, so a value from an earlier call
    // cannot survive.
    EXPECT_EQ(yqp::parse_charswitch("-other", 6, "-name=", 6, value, 6), -1);
    EXPECT_EQ(text(value, 6), std::string(6, ' '));
}

// Serves both the integer and the real table. The count is the expected return value: -1 for a
// different switch, 0 for an empty or malformed value. The expected values are small enough for a
// float to hold them exactly.
struct NumberCase {
    const char* arg;
    int count;
    std::vector<float> values;
    bool format_error;
};

TEST_F(Yqp, NumberSwitchValues) {
    // Colon and comma both separate values, but "-" does not, so "10-20" is a format error with
    // count 0. The last number is too large for a 32-bit int and is reported in the same way.
    const NumberCase ints[] = {
        {"-x=10:20", 2, {10, 20}, false}, {"-x=10-20", 0, {}, true},
        {"-x=+5", 1, {5}, false},         {"-x=", 0, {}, false},
        {"-y=1", -1, {}, false},          {"-x=1,2,3", 3, {1, 2, 3}, false},
        {"-x=99999999999", 0, {}, true},
    };
    for (const auto& c : ints) {
        SCOPED_TRACE(c.arg);
        int v[3] = {-7, -7, -7};
        EXPECT_EQ(yqp::parse_intswitch(c.arg, int(std::strlen(c.arg)), "-x=", 3, v, 3), c.count);
        for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(v[i], int(c.values[i]));
        std::string out = output();
        EXPECT_EQ(out.find("***** Format error") != std::string::npos, c.format_error) << out;
        // Reopening with "w+" empties the file. Otherwise the error text of one case would still
        // be found in the next.
        std::freopen(nullptr, "w+", out_);
    }
    const NumberCase reals[] = {
        {"-sub=0.", 1, {0.0f}, false},
        {"-sub=", 0, {}, false},
        {"-sub=12.5,3", 2, {12.5f, 3.0f}, false},
        {"-sub=1.2.3", 0, {}, true},
    };
    for (const auto& c : reals) {
        SCOPED_TRACE(c.arg);
        // No case expects -7, so a value that was never stored shows up. Starting from 0 would
        // hide that for "-sub=0.".
        float v[3] = {-7, -7, -7};
        EXPECT_EQ(yqp::parse_realswitch(c.arg, int(std::strlen(c.arg)), "-sub=", 5, v, 3), c.count);
        for (size_t i = 0; i < c.values.size(); ++i) EXPECT_FLOAT_EQ(v[i], c.values[i]);
        std::string out = output();
        EXPECT_EQ(out.find("***** Format error") != std::string::npos, c.format_error) << out;
        std::freopen(nullptr, "w+", out_);
    }
}

TEST_F(Yqp, FormatErrorLinesAndCapacity) {
    int v[2] = {0, 0};
    EXPECT_EQ(yqp::parse_intswitch("-x=10-20", 8, "-x=", 3, v, 2), 0);
    // The message repeats only what follows the switch name, "10-20", not the whole argument.
    EXPECT_EQ(output(), "\n ***** Format error in switch= 10-20\n\n");
    // Values past the caller's capacity are counted, not stored.
    int small[2] = {0, 0};
    // The result 4 exceeds the capacity of 2, so a caller must limit its own loop and not trust
    // the count as the number of stored values.
    EXPECT_EQ(yqp::parse_intswitch("-x=1:2:3:4", 10, "-x=", 3, small, 2), 4);
    EXPECT_EQ(small[1], 2);
}

TEST_F(Yqp, RegionSelectionClamps) {
    const int size[3] = {64, 32, 16};
    // Bounds are inclusive, so sizes 64, 32 and 16 end at 63, 31 and 15. "70" is pulled back to 63
    // at both ends, "30:10" has its end raised to the start, and "-4:100" becomes 0 to 31. An
    // empty value or three values select the full range.
    struct Case {
        std::vector<std::string> args;
        int x0, x1, y0, y1, z0, z1;
    } cases[] = {
        {{"-x=70"}, 63, 63, 0, 31, 0, 15},
        {{"-x=30:10", "-y=-4:100"}, 30, 30, 0, 31, 0, 15},
        {{"-z=1:2:3", "-x="}, 0, 63, 0, 31, 0, 15},
        {{"-z=3:9"}, 0, 63, 0, 31, 3, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        args(c.args);
        // Left unset on purpose of the check: all six must be filled by the call even when a case
        // names only one axis.
        int x0, x1, y0, y1, z0, z1;
        yqp::get_xyzswitch(x0, x1, y0, y1, z0, z1, size);
        EXPECT_EQ(std::vector<int>({x0, x1, y0, y1, z0, z1}),
                  std::vector<int>({c.x0, c.x1, c.y0, c.y1, c.z0, c.z1}));
        std::freopen(nullptr, "w+", out_);
    }
    args({"-x=70"});
    int x0, x1, y0, y1, z0, z1;
    yqp::get_xyzswitch(x0, x1, y0, y1, z0, z1, size);
    EXPECT_EQ(output(),
              "      X region selected.........      63     63\n"
              "      Y region selected.........       0     31\n"
              "      Z region selected.........       0     15\n");
}

class WaveTime : public Yqp {
  protected:
    // The base fixture comes first. The full ranges that the tests expect, times 0 to 5 and
    // wavelengths 528 and 617, come from the header written here. A failed ASSERT in SetUp keeps
    // the test body from running.
    void SetUp() override {
        Yqp::SetUp();
        ASSERT_EQ(IMOpen(stream_, dir_.file("w.lv").c_str(), "new"), 0);
        ASSERT_EQ(IMCrHdr3(stream_, 4, 4, 3, 2, 6, 1, 0, 2), 0);
        const float waves[2] = {528.0f, 617.0f};
        ASSERT_EQ(IMAlWav(stream_, 2, waves), 0);
    }
    // Undoes SetUp in reverse: the image is closed while its folder still exists, as dir_ is
    // destroyed only with the fixture.
    void TearDown() override {
        IMClose(stream_);
        Yqp::TearDown();
    }
    ct_test::WorkDir dir_{"yqp", false, false};
    int stream_ = 7101;
};

TEST_F(WaveTime, WavelengthsMatchExactly) {
    // The results are indices into the file's wavelengths, in the order of the request:
    // "617,528,700" gives 1, then 0, and nothing for 700. 529 is expected to give index 0, just as
    // 528 does. With no switch, all are selected in file order.
    struct Case {
        std::vector<std::string> args;
        std::vector<int> waves;
    } cases[] = {
        {{"-w=528"}, {0}},
        {{"-w=529"}, {0}},
        {{"-w=617,528,700"}, {1, 0}},
        {{}, {0, 1}},
    };
    for (const auto& c : cases) {
        args(c.args);
        int count = 0, w[5] = {}, t0, t1, ts;
        yqp::get_wtswitch(stream_, count, w, t0, t1, ts);
        EXPECT_EQ(std::vector<int>(w, w + count), c.waves);
    }
}

TEST_F(WaveTime, TimeRangeClampsWithoutOrdering) {
    // "9" is pulled back to the last time, 5, at both ends. "4:1" stays reversed, unlike an x
    // region, where the end is raised to the start. A step of -2 becomes 0, and an empty value or
    // four values give the full range with step 1.
    struct Case {
        const char* arg;
        int t0, t1, step;
    } cases[] = {
        {"-t=9", 5, 5, 1}, {"-t=4:1", 4, 1, 1},     {"-t=0:5:-2", 0, 5, 0},
        {"-t=", 0, 5, 1},  {"-t=1:2:3:4", 0, 5, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        args({c.arg});
        int count = 0, w[5] = {}, t0, t1, ts;
        yqp::get_wtswitch(stream_, count, w, t0, t1, ts);
        EXPECT_EQ(std::vector<int>({t0, t1, ts}), std::vector<int>({c.t0, c.t1, c.step}));
    }
    // Each call in the loop printed its own report, and the exact comparison below needs a file
    // with one report only.
    std::freopen(nullptr, "w+", out_);
    args({"-t=1:3"});
    int count = 0, w[5] = {}, t0, t1, ts;
    yqp::get_wtswitch(stream_, count, w, t0, t1, ts);
    EXPECT_EQ(output(),
              "      Time region selected......       1      3      1\n"
              "      Wavelengths selected......     528    617\n\n");
}

TEST(YqpText, TimedPrintsMessageAndDate) {
    // timed prints to the process's standard output and not to the stream given to set_io, so the
    // capture is googletest's own and the Yqp fixture is not needed.
    testing::internal::CaptureStdout();
    yqp::timed("TRAMBLEX   ");
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                testing::MatchesRegex("\n TRAMBLEX  [A-Z][a-z][a-z] [A-Z][a-z][a-z] [ 0-9][0-9] "
                                      "[0-9][0-9]:[0-9][0-9]:[0-9][0-9] [0-9]{4}\n\n"));
}

TEST(YqpText, TrimmedLengthStopsAtNulAndControls) {
    EXPECT_EQ(yqp::lenstring("abc \t\n  ", 8), 3);
    // The NUL ends the text although the capacity reaches beyond it; in the next check the
    // capacity ends it although more characters follow.
    EXPECT_EQ(yqp::lenstring("ab\0cd", 5), 2);
    EXPECT_EQ(yqp::lenstring("abcdef", 4), 4);
    EXPECT_EQ(yqp::lenstring("    ", 4), 0);
}

TEST(YqpText, UpcaseFillsTheField) {
    char out[5];
    yqp::str_upcase(out, 5, "abc  ", 5);
    // The source is trimmed to "ABC", then come one NUL and blanks up to the capacity. The
    // explicit length 5 keeps the expected string from ending at its NUL.
    EXPECT_EQ(std::string(out, 5), std::string("ABC\0 ", 5));
    char small[2];
    yqp::str_upcase(small, 2, "x-yz", 4);
    EXPECT_EQ(std::string(small, 2), "X-");
    // Positions count from 1 and 0 means absent. "Bead" starts at the tenth character, and the
    // blanks after "bead" are not part of the pattern.
    EXPECT_EQ(yqp::index_ci("Data/PSF_Bead.lv", 16, "bead  ", 6), 10);
    EXPECT_EQ(yqp::index_ci("Data/PSF_Bead.lv", 16, "otf", 3), 0);
}

TEST(YqpText, ParseLineDropsOptionsAndSplitsFields) {
    // "-a-b" is one option, since its second "-" does not start a word, and "run-1.lv" is a field
    // for the same reason. Quotes keep "my file.lv" together and let the option "-opt="a b"" be
    // dropped whole.
    struct Case {
        const char* line;
        int index;
        const char* field;
    } cases[] = {
        {"psf.lv -cf out.lv", 2, "out.lv"},
        {"-a-b x,y", 1, "x"},
        {"-a-b x,y", 2, "y"},
        {"run-1.lv out", 1, "run-1.lv"},
        {"\"my file.lv\", -opt=\"a b\" next", 1, "my file.lv"},
        {"\"my file.lv\", -opt=\"a b\" next", 2, "next"},
        {"one two", 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        char field[16];
        int n = yqp::parse_line(c.line, int(std::strlen(c.line)), field, 16, c.index);
        EXPECT_EQ(std::string(field, n), c.field);
        EXPECT_EQ(n, int(std::strlen(c.field)));
    }
}

}  // namespace

namespace {

// Zeros at the end and the zero before the point are dropped, and about seven significant digits
// are kept: a third becomes ".3333333".
TEST(Dtc, WritesShortestFixedPointText) {
    struct Case {
        double value;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{{0.0, "0"},
                                           {0.5, ".5"},
                                           {2.5, "2.5"},
                                           {0.25, ".25"},
                                           {0.0645, ".0645"},
                                           {0.05, ".05"},
                                           {1.004, "1.004"},
                                           {1.515, "1.515"},
                                           {double(1.515f * 0.924f), "1.39986"},
                                           {528, "528"},
                                           {-0.25, "-.25"},
                                           {-3, "-3"},
                                           {12345678, "12345678"},
                                           {1.0 / 3.0, ".3333333"}}) {
        std::string padded = yqp::dtc(c.value, 10);
        // The text is cut at the first blank of its padding; if there is none, find returns npos
        // and substr keeps everything.
        EXPECT_EQ(padded.substr(0, padded.find(' ')), c.text) << c.value;
        EXPECT_GE(padded.size(), 10u);
    }
    EXPECT_EQ(yqp::dtc(0.5, 0), ".5");
}

}  // namespace
