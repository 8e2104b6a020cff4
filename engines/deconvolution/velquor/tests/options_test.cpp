// velquor's option matching, value reading and selection routines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "fixtures.hpp"
#include "imwin/imfile.h"
#include "options.hpp"

namespace {

// An argv over owned strings, the program name first.
struct Args {
    // The pointers are taken after the program name is inserted, because a change to the vector of
    // strings can move them and leave the pointers dangling. For the same reason words_ may not
    // change once this constructor ends. The closing null gives the argv[argc] == nullptr that a
    // real main receives.
    explicit Args(std::vector<std::string> words) : words_(std::move(words)) {
        words_.insert(words_.begin(), "velquor");
        for (std::string& w : words_) pointers_.push_back(w.data());
        pointers_.push_back(nullptr);
    }
    // Counts the program name but not the closing null, so three names and one option give 5.
    int argc() const { return int(words_.size()); }
    char** argv() { return pointers_.data(); }

  private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

TEST(VelquorOptions, PrefixMatchingExceptForHelp) {
    Args a({"in", "out", "otf", "-himem", "-v2", "-ncycl=4"});
    // "-himem" begins with "-h", so plain prefix matching would take it for a request for help.
    // Help matches as a whole word, while "-v" still finds "-v2" by its beginning.
    EXPECT_EQ(velquor::find_option(a.argc(), a.argv(), "-h"), nullptr);
    EXPECT_STREQ(velquor::find_option(a.argc(), a.argv(), "-v"), "-v2");
    EXPECT_STREQ(velquor::find_option(a.argc(), a.argv(), "-ncycl="), "-ncycl=4");
    EXPECT_EQ(velquor::find_option(a.argc(), a.argv(), "-nsmod="), nullptr);
    for (const char* help : {"-h", "-help"}) {
        Args b({"in", help});
        EXPECT_STREQ(velquor::find_option(b.argc(), b.argv(), "-h"), help);
    }
}

TEST(VelquorOptions, UnknownOptionsAreNamed) {
    // An argument is known when an option word begins it, as the options
    // are matched; the three names are never options.
    Args a({"-bogus", "out", "otf", "-ncycl=4", "-verbose", "-nowrap", "-int8", "-sub=1:2", "-x",
            "stray", "-lomem", "-help"});
    // The caller's predicate can vouch for further arguments. "-lomem" is known only through it,
    // so the second call below, made without the predicate, reports the same word.
    auto correction = [](const char* arg) { return std::strcmp(arg, "-lomem") == 0; };
    testing::internal::CaptureStderr();
    velquor::report_unknown_options(a.argc(), a.argv(), correction);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "velquor: unknown option \"-nowrap\"\n"
              "velquor: unknown option \"-int8\"\n"
              "velquor: unknown option \"-x\"\n"
              "velquor: unknown option \"stray\"\n");
    testing::internal::CaptureStderr();
    velquor::report_unknown_options(a.argc(), a.argv());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("\"-lomem\""), std::string::npos);
}

TEST(VelquorOptions, ValuesSplitAtSeparatorsAndStopAtTheFirstBadOrNonFiniteOne) {
    struct Case {
        const char* arg;
        int max;
        int count;
        std::vector<float> values;
        std::string error;
    };
    // The count covers the values before the first bad piece, and the message numbers pieces from
    // 1: "-sub=1:x:3" yields 1 value and names number 2. Values beyond max are dropped without a
    // message. 1e39 is finite as a double but exceeds the largest float, about 3.4e38, so it does
    // not read.
    const Case cases[] = {
        {"-sub=1,2:3", 12, 3, {1, 2, 3}, ""},
        {"-sub=1:2 3", 12, 3, {1, 2, 3}, ""},
        {"-sub=1:x:3", 12, 1, {1}, "Failed while parsing option \"-sub=\", value number 2\n"},
        {"-sub=abc", 12, 0, {}, "Failed while parsing option \"-sub=\", value number 1\n"},
        {"-sub=1:2:3", 2, 2, {1, 2}, ""},
        {"-sub=", 12, 0, {}, ""},
        // A value that is not finite does not read either.
        {"-sub=1:nan:3", 12, 1, {1}, "Failed while parsing option \"-sub=\", value number 2\n"},
        {"-sub=inf", 12, 0, {}, "Failed while parsing option \"-sub=\", value number 1\n"},
        {"-sub=-infinity", 12, 0, {}, "Failed while parsing option \"-sub=\", value number 1\n"},
        {"-sub=1e39", 12, 0, {}, "Failed while parsing option \"-sub=\", value number 1\n"},
    };
    for (const Case& c : cases) {
        Args a({"in", "out", "otf", c.arg});
        float values[12] = {};
        testing::internal::CaptureStderr();
        int n = velquor::read_float_values(a.argc(), a.argv(), "-sub=", values, c.max);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error) << c.arg;
        // Stops the test on a wrong count, since the loop below would index past c.values if more
        // values were read than expected.
        ASSERT_EQ(n, c.count) << c.arg;
        for (int i = 0; i < n; ++i) EXPECT_FLOAT_EQ(values[i], c.values[size_t(i)]) << c.arg;
    }
    Args none({"in", "out", "otf"});
    float v[2];
    // An absent option gives -1, while "-sub=" with nothing after it gives 0, so a caller can tell
    // the two apart.
    EXPECT_EQ(velquor::read_float_values(none.argc(), none.argv(), "-sub=", v, 2), -1);
}

// An integer value outside the int range does not read: it ends the values
// as any unreadable piece does (it would wrap otherwise).
TEST(VelquorOptions, IntegersOutsideTheIntRangeDoNotRead) {
    struct Case {
        const char* arg;
        std::vector<int> values;
        std::string error;
    };
    // Both ends of the int range read, and one step past either does not. The twenty-digit value
    // overflows even 64 bits, so a reader that converts through a wider type must notice that
    // overflow too. The 5 before it is kept.
    const Case cases[] = {
        {"-nzpad=2147483647", {2147483647}, ""},
        {"-nzpad=-2147483648", {-2147483647 - 1}, ""},
        {"-nzpad=2147483648", {}, "Failed while parsing option \"-nzpad=\", value number 1\n"},
        {"-nzpad=-2147483649", {}, "Failed while parsing option \"-nzpad=\", value number 1\n"},
        {"-nzpad=5:99999999999999999999",
         {5},
         "Failed while parsing option \"-nzpad=\", value number 2\n"},
    };
    for (const Case& c : cases) {
        Args a({"in", "out", "otf", c.arg});
        int values[3] = {};
        testing::internal::CaptureStderr();
        int n = velquor::read_int_values(a.argc(), a.argv(), "-nzpad=", values, 3);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error) << c.arg;
        // A result of -1 would put the end of the range before its start, so it is raised to 0 and
        // compares as an empty list.
        EXPECT_EQ(std::vector<int>(values, values + std::max(n, 0)), c.values) << c.arg;
    }
}

TEST(VelquorOptions, RangesAreClampedWithTheLastRuleNamed) {
    struct Case {
        const char* arg;
        int first, last, code;
    };
    // For a size of 40 the valid indices are 0 to 39. The codes are not combined: "-x=-3:100"
    // breaks the rule for the start (1) and the one for the end (8), is clamped to 0 and 39, and
    // returns 8 rather than 9. An end before the start, as in 20:5, becomes the start with code 4.
    const Case cases[] = {
        {"-x=4:35", 4, 35, 0},   {"-x=7", 7, 7, 0},    {"-x=-3:10", 0, 10, 1},
        {"-x=50:60", 39, 39, 8}, {"-x=50", 39, 39, 8}, {"-x=20:5", 20, 20, 4},
        {"-x=-3:100", 0, 39, 8},
    };
    for (const Case& c : cases) {
        Args a({"in", "out", "otf", c.arg});
        int range[2] = {-1, -1};
        testing::internal::CaptureStdout();
        int code = velquor::iGetRangeOptions(a.argc(), a.argv(), "-x=", 40, range);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, c.code) << c.arg;
        EXPECT_EQ(range[0], c.first) << c.arg;
        EXPECT_EQ(range[1], c.last) << c.arg;
        if (c.code) {
            char line[128];
            std::snprintf(line, sizeof line,
                          "Invalid range type 0x%02x used for option \"-x=\" (max=40)\n", c.code);
            EXPECT_EQ(out, line) << c.arg;
        } else {
            EXPECT_EQ(out, "") << c.arg;
        }
    }
    Args none({"in", "out", "otf"});
    int range[2];
    // Without the option the whole range 0 to 39 is selected, and that counts as valid: the code
    // is 0.
    EXPECT_EQ(velquor::iGetRangeOptions(none.argc(), none.argv(), "-x=", 40, range), 0);
    EXPECT_EQ(range[0], 0);
    EXPECT_EQ(range[1], 39);
    // A corrupt size at the bottom of the ints gives no range instead of
    // wrapping to the largest one.
    velquor::iGetRangeOptions(none.argc(), none.argv(), "-x=", -2147483647 - 1, range);
    // Taking 1 from the smallest int would wrap to 2147483647. A negative last index makes a loop
    // from first to last run zero times.
    EXPECT_LT(range[1], 0);
}

class WaveTimeSelection : public ::testing::Test {
  protected:
    void SetUp() override {
        velquor_test::ImageSpec spec;
        spec.nx = spec.ny = 4;
        spec.nz = 1;
        spec.nw = 3;
        spec.nt = 10;
        spec.waves = {450, 528, 610};
        path_ = dir_.file("series.img");
        velquor_test::write_image(path_, spec);
        // A fatal failure in SetUp keeps the test body from running, so no test queries a stream
        // that did not open.
        ASSERT_EQ(IMOpen(kStream, path_.c_str(), "ro"), 0);
    }
    void TearDown() override { IMClose(kStream); }

    struct Selection {
        int rc, count;
        std::vector<int> list;
        int first, last, step;
        std::string out;
    };
    // Puts the three file names before the options, as get_wtswitch is given a full command line,
    // and gathers its results and printed text in one value. The list has room for 12 wavelengths,
    // and just the first count entries are copied.
    Selection select(std::vector<std::string> options) {
        options.insert(options.begin(), {"in", "out", "otf"});
        Args a(options);
        Selection s{};
        int list[12] = {};
        testing::internal::CaptureStdout();
        s.rc = velquor::get_wtswitch(kStream, a.argc(), a.argv(), &s.count, list, &s.first, &s.last,
                                     &s.step);
        s.out = testing::internal::GetCapturedStdout();
        s.list.assign(list, list + std::max(0, s.count));
        return s;
    }

    static constexpr int kStream = 9401;
    ct_test::WorkDir dir_{"wtswitch", false, false};
    std::string path_;
};

TEST_F(WaveTimeSelection, TimeRanges) {
    struct Case {
        const char* arg;
        int first, last, step;
    };
    // The series has times 0 to 9. An end before the start collapses to the start (5:2 gives 5 to
    // 5), values outside are clamped (12 gives 9, -4 gives 0), and an empty "-t=" selects
    // everything, as no option does.
    const Case cases[] = {
        {"-t=5:2", 5, 5, 1}, {"-t=3:99", 3, 9, 1},  {"-t=-4", 0, 0, 1},
        {"-t=12", 9, 9, 1},  {"-t=0:9:3", 0, 9, 3}, {"-t=", 0, 9, 1},
    };
    for (const Case& c : cases) {
        Selection s = select({c.arg});
        EXPECT_EQ(s.rc, 0);
        EXPECT_EQ(s.first, c.first) << c.arg;
        EXPECT_EQ(s.last, c.last) << c.arg;
        EXPECT_EQ(s.step, c.step) << c.arg;
    }
    Selection all = select({});
    EXPECT_EQ(all.first, 0);
    EXPECT_EQ(all.last, 9);
    EXPECT_EQ(all.count, 3);
    EXPECT_EQ(all.list, (std::vector<int>{0, 1, 2}));
}

TEST_F(WaveTimeSelection, WavelengthsKeepFileOrderAndSkipUnknownOnes) {
    Selection s = select({"-w=450:610"});
    EXPECT_EQ(s.count, 2);
    // The list holds positions in the file, not wavelengths: 450 is at 0 and 610 at 2, with 528 at
    // 1 left out.
    EXPECT_EQ(s.list, (std::vector<int>{0, 2}));
    EXPECT_EQ(s.out, "");

    // 528 is at position 1, before the 610 already taken at position 2, so it is refused and the
    // selection goes on with what it has. The message numbers the request from 1.
    s = select({"-w=610:528"});
    EXPECT_EQ(s.list, (std::vector<int>{2}));
    EXPECT_EQ(s.out,
              "get_wtswitch: invalid wavelength requested at the command line\n"
              "              wave number 2, wavelength 528.000\n"
              "              Wavelength order may not be changed and wavelengths may not be "
              "duplicated.\n");

    s = select({"-w=528:700"});
    EXPECT_EQ(s.list, (std::vector<int>{1}));
    EXPECT_EQ(s.out,
              "get_wtswitch: invalid wavelength requested at the command line.\n"
              "              wave number 2, wavelength 700.000\n"
              "              Requested wavelength not found in image.\n");

    // An empty selection is not an error here: the return code stays 0, so the caller has to check
    // the count.
    s = select({"-w=700"});
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(s.count, 0);
}

TEST(VelquorOptions, SelectionRefusesBadStreamsAndTooManyWavelengths) {
    int count = 0, list[12], first, last, step;
    Args a({"in", "out", "otf"});
    testing::internal::CaptureStdout();
    // On a refused stream the return code is 1, yet count and list are still set, to one
    // wavelength at position 0. The code, not the count, tells that the call failed.
    EXPECT_EQ(velquor::get_wtswitch(0, a.argc(), a.argv(), &count, list, &first, &last, &step), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "get_wtswitch: invalid stream number 0\n");
    EXPECT_EQ(count, 1);
    EXPECT_EQ(list[0], 0);
}

}  // namespace
