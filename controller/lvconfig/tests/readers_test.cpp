// The answer readers on scripted input: defaults, leading numbers, the
// yes/no rule, over-long lines and the range check.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lvconfig/wizard.hpp"

namespace {

// Scripted input and captured output for one reader call.
class Script {
  public:
    // The text is copied into input_ before fmemopen takes it, because the stream reads straight
    // from that buffer and a temporary argument would be gone by then. The copy therefore has to
    // live as long as in_.
    explicit Script(const std::string& input) : input_(input) {
        in_ = fmemopen(input_.data(), input_.size(), "r");
        out_ = open_memstream(&text_, &size_);
        WIZ_vSetStreams(in_, out_);
    }
    // The wizard's streams are reset before they are closed, so it is not left holding closed
    // ones. fclose(out_) has to come before the free, since closing flushes into text_ and may
    // move the buffer.
    ~Script() {
        WIZ_vSetStreams(nullptr, nullptr);
        std::fclose(in_);
        std::fclose(out_);
        std::free(text_);
    }
    std::string output() {
        // open_memstream brings text_ and size_ up to date only on a flush or a close, so reading
        // them without this could give old or null values.
        std::fflush(out_);
        return std::string(text_, size_);
    }
    // What the next answer would read.
    std::string rest() {
        // Reads through the same FILE as the reader under test, so characters already buffered
        // there are not lost. It uses up the input: a second call returns an empty string.
        std::string r;
        int c;
        while ((c = std::fgetc(in_)) != EOF) r += static_cast<char>(c);
        return r;
    }

  private:
    std::string input_;
    FILE* in_;
    FILE* out_;
    // Allocated by open_memstream and owned by this class, which has to free it.
    char* text_ = nullptr;
    size_t size_ = 0;
};

struct IntegerCase {
    const char* input;
    int show_selection;
    // Taken on an empty line and shown in brackets. With -1 the brackets go, but an empty line
    // still gives -1.
    int def;
    int ret;
    int value;  // the result; 99 when it stays untouched
    const char* printed;
    // Checks that the reader takes exactly one line, also when it refuses the answer or cuts it
    // short.
    const char* rest;
};

TEST(WizardReaders, AskIntegerCases) {
    // Six spaces before 12 use up the six characters that count, so no number is found. The line
    // is not empty either, so the default 5 does not apply and the answer is refused.
    const IntegerCase cases[] = {
        {"\n", 1, 3, 1, 3, "Selection [3]? ", ""},
        {"\n", 1, -1, 1, -1, "Selection? ", ""},
        {"12x\n", 1, 0, 1, 12, "Selection [0]? ", ""},
        {" 7\nnext\n", 0, 0, 1, 7, "", "next\n"},
        {"-4\n", 0, 0, 1, -4, "", ""},
        {"abc\n5\n", 1, 2, 0, 99, "Selection [2]? Unrecognized answer. Try again.\n", "5\n"},
        // Only the first six characters count; the rest of the line goes with them.
        {"1234567\n2\n", 0, 0, 1, 123456, "", "2\n"},
        {"12345678901234\n2\n", 0, 0, 1, 123456, "", "2\n"},
        {"123456\n2\n", 0, 0, 1, 123456, "", "2\n"},
        {"      12\n", 0, 5, 0, 99, "Unrecognized answer. Try again.\n", ""},
        {"3", 0, 0, 1, 3, "", ""},
        {"4\r\n", 0, 0, 1, 4, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Script s(c.input);
        char answer[WIZ_ANSWER_SIZE];
        // No row expects 99 from an accepted answer, so it shows that a refused one left the
        // result alone.
        int value = 99;
        EXPECT_EQ(WIZ_iAskInteger(answer, c.show_selection, 1, c.def, &value), c.ret);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(s.output(), c.printed);
        EXPECT_EQ(s.rest(), c.rest);
    }
}

// The first character alone decides, so "yes" counts. A leading blank is not skipped, unlike in
// the integer reader, where " 7" gives 7.
TEST(WizardReaders, YesOnlyForLowerCaseY) {
    const std::pair<const char*, bool> cases[] = {
        {"y\n", true},  {"yes\n", true}, {"Y\n", false}, {"\n", false},
        {"n\n", false}, {" y\n", false}, {"1\n", false},
    };
    for (const auto& [input, yes] : cases) {
        SCOPED_TRACE(input);
        Script s(input);
        char answer[WIZ_ANSWER_SIZE];
        EXPECT_EQ(WIZ_bAskYesNo(answer), yes);
        EXPECT_EQ(s.output(), "");
    }
}

// Both outcomes write a value: a refused answer returns 0 and still stores the default. With the
// limits 240 and 290, 290 passes, while 290.01 is refused and leaves 250.
TEST(WizardReaders, AskValueChecksTheClosedRange) {
    struct Case {
        const char* input;
        double def;
        int ret;
        double value;
        bool warned;
    };
    const Case cases[] = {
        {"\n", 240.0, 1, 240.0, false},
        {"250.5\n", 240.0, 1, 250.5, false},
        {"290\n", 240.0, 1, 290.0, false},
        {"200\n", 250.0, 0, 250.0, true},
        {"290.01\n", 250.0, 0, 250.0, true},
        {"abc\n", 250.0, 0, 250.0, true},  // no number reads as 0
        {"260mm\n", 250.0, 1, 260.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Script s(c.input);
        char answer[WIZ_ANSWER_SIZE];
        // Lies outside the range and matches no default, so a reader that stored nothing would be
        // noticed.
        double value = -1;
        EXPECT_EQ(WIZ_iAskValue(answer, 240.0, 290.0, c.def, &value), c.ret);
        EXPECT_DOUBLE_EQ(value, c.value);
        EXPECT_EQ(s.output(),
                  c.warned ? "Invalid entry. Provide a value between 240.00 and 290.00.\n" : "");
    }
}

// Each of the two blank lines costs one message and a new prompt. The third line is taken whole,
// blanks included, without its line end.
TEST(WizardReaders, AskTextRepeatsUntilALineIsGiven) {
    Script s("\n\nU-MBF3-1234567 x\nnext\n");
    char answer[64];
    WIZ_iAskText("Part number: ", answer, sizeof answer);
    EXPECT_STREQ(answer, "U-MBF3-1234567 x");
    EXPECT_EQ(s.output(),
              "Part number: Input was empty, please try again.\nPart number: "
              "Input was empty, please try again.\nPart number: ");
    EXPECT_EQ(s.rest(), "next\n");
}

TEST(WizardReaders, EndOfInputStopsTheReaders) {
    // One exhausted script serves all three calls. End of input is not an empty line: the readers
    // throw instead of returning the default or asking again.
    Script s("");
    char answer[WIZ_ANSWER_SIZE];
    int value = 0;
    EXPECT_THROW(WIZ_iAskInteger(answer, 1, 1, 0, &value), lvconfig::InputEnded);
    double d = 0;
    EXPECT_THROW(WIZ_iAskValue(answer, 0, 1, 0, &d), lvconfig::InputEnded);
    char text[16];
    EXPECT_THROW(WIZ_iAskText("? ", text, sizeof text), lvconfig::InputEnded);
}

// The folder argument wins over the variable. The variable alone moves the two files but leaves
// software_dir at "/". A missing final slash is added to the folder, and one already there is not
// doubled.
TEST(WizardLocations, FollowTheFolderArgumentAndTheVariable) {
    struct Case {
        const char* dir;
        const char* env;
        const char* software_dir;
        const char* ini;
        const char* pvcam;
    };
    const Case cases[] = {
        {nullptr, nullptr, "/", "/mc770_lv/config/mc770_lv.ini", "/mc770_lv/bin/PVCAM.INI"},
        {nullptr, "/opt/lv", "/", "/opt/lv/config/mc770_lv.ini", "/opt/lv/bin/PVCAM.INI"},
        {"/tmp/x", "/opt/lv", "/tmp/x/", "/tmp/x/mc770_lv/config/mc770_lv.ini",
         "/tmp/x/mc770_lv/bin/PVCAM.INI"},
        {"/tmp/x/", nullptr, "/tmp/x/", "/tmp/x/mc770_lv/config/mc770_lv.ini",
         "/tmp/x/mc770_lv/bin/PVCAM.INI"},
    };
    for (const auto& c : cases) {
        auto loc = lvconfig::compute_locations(c.dir, c.env);
        EXPECT_EQ(loc.software_dir, c.software_dir);
        EXPECT_EQ(loc.ini, c.ini);
        EXPECT_EQ(loc.pvcam, c.pvcam);
    }
}

TEST(WizardLocations, MotorChannelsFollowTheMotorSystem) {
    auto emu = lvconfig::motor_numbers_for(0);
    EXPECT_EQ(
        (std::vector<int>{emu.x, emu.y, emu.z, emu.emission, emu.excitation, emu.nd, emu.eyepiece}),
        (std::vector<int>{7, 8, 1, 2, 4, 3, 6}));
    // Both real controllers share one numbering, which differs from the emulated one in all but
    // the eyepiece: X, for example, goes from 7 to 6.
    for (int type : {102, 103}) {
        auto real = lvconfig::motor_numbers_for(type);
        EXPECT_EQ((std::vector<int>{real.x, real.y, real.z, real.emission, real.excitation, real.nd,
                                    real.eyepiece}),
                  (std::vector<int>{6, 5, 4, 3, 1, 2, 6}));
    }
}

}  // namespace
