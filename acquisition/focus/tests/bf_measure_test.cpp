// The bright-field focus measure on generated defocus series.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "focus_stacks.hpp"
#include "ct_test/work_dir.hpp"
#include "focus/focus.h"

namespace {

// Checks the bright-field focus measure on generated stacks whose best section is known.
// generate() writes a stack and returns its path with the generator's own focus values and best
// section, and measure() runs the function on that path while standard output goes to a log file.
// Tests first assert the generator's answer, so that a bad stack is not mistaken for a bad
// measure.
class BrightFieldMeasure : public ::testing::Test {
  protected:
    struct Generated : focus_test::GeneratedStack {
        std::string stack;
    };
    // A stack of `kind` (see focus_stack.py) with Z spacing `dz`.
    Generated generate(const std::string& kind, int nx, int ny, int nz, float dz) {
        Generated g;
        g.stack = work_.file(kind + ".lv");
        // The cast assigns the base part alone, so the path set just before is kept.
        static_cast<focus_test::GeneratedStack&>(g) =
            focus_test::write_focus_stack(work_.path(), kind, nx, ny, nz, dz, g.stack);
        return g;
    }

    // Runs the measure with standard output captured.
    int measure(const std::string& path, float* best, std::string* output = nullptr) {
        // Text still buffered must leave before the redirection, or it would land in the log.
        std::fflush(stdout);
        const std::string log = work_.file("stdout.txt");
        const int saved = dup(1);
        std::FILE* f = std::freopen(log.c_str(), "w", stdout);
        EXPECT_NE(f, nullptr);
        const int rc = performBrightFieldAutoFocus(path.c_str(), best);
        // Flushed while descriptor 1 still points at the log; after dup2 the text would go to the
        // restored output.
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        std::ifstream in(log);
        if (output) output->assign(std::istreambuf_iterator<char>(in), {});
        return rc;
    }

    ct_test::WorkDir work_{"bfm"};
};

TEST_F(BrightFieldMeasure, BestSectionIsTheLowPointBetweenTheTwoPeaks) {
    for (const int plane : {6, 9, 13}) {
        const std::string kind = "plane=" + std::to_string(plane);
        const Generated g = generate(kind, 48, 40, 21, 0.5f);
        ASSERT_EQ(g.best, plane) << "the generator's own rule finds the plane";
        float best = -1;
        EXPECT_EQ(measure(g.stack, &best), 0) << kind;
        // The result is a distance from the first section: plane 6 at 0.5 spacing gives 3.0.
        EXPECT_FLOAT_EQ(best, plane * 0.5f) << kind;
    }
}

TEST_F(BrightFieldMeasure, EndSectionsCountAsPeaks) {
    const Generated g = generate("ends", 32, 32, 9, 1.0f);
    // Sections 0 and 8 have one neighbour each and still count as peaks, so the low point between
    // them is section 4.
    ASSERT_GT(g.f[0], g.f[1]);
    ASSERT_GT(g.f[8], g.f[7]);
    ASSERT_EQ(g.best, 4);
    float best = -1;
    EXPECT_EQ(measure(g.stack, &best), 0);
    EXPECT_FLOAT_EQ(best, 4.0f);
}

TEST_F(BrightFieldMeasure, FewerThanTwoPeaksFail) {
    struct Case {
        const char* kind;
        int nz;
    } cases[] = {{"single", 15}, {"plane=0", 2}, {"ends", 1}};
    for (const Case& k : cases) {
        const Generated g = generate(k.kind, 16, 16, k.nz, 1.0f);
        ASSERT_EQ(g.best, -1) << k.kind;
        // An arbitrary start value that shows whether a failed run writes to the output.
        float best = 123;
        EXPECT_EQ(measure(g.stack, &best), 1) << k.kind << " " << k.nz;
        EXPECT_FLOAT_EQ(best, 123.0f) << "no offset is reported";
    }
}

TEST_F(BrightFieldMeasure, ProgressComesEveryTenPercent) {
    const Generated g = generate("plane=10", 16, 16, 20, 1.0f);
    float best = 0;
    std::string out;
    ASSERT_EQ(measure(g.stack, &best, &out), 0);
    std::string expected;
    // Twenty sections are 5 percent each, so a line is due after every second one, ten in all.
    for (int p = 10; p <= 100; p += 10)
        expected += "BrightFieldAutoFocus In Progress " + std::to_string(p) + " Percent\n";
    EXPECT_EQ(out, expected);
}

TEST_F(BrightFieldMeasure, UnreadableInputFails) {
    float best = 0;
    std::string out;
    EXPECT_EQ(measure(work_.file("missing.lv"), &best, &out), 1);
    EXPECT_EQ(out, "Error In Opening Input File. BrightFieldAutoFocus Failed\n");
    EXPECT_EQ(performBrightFieldAutoFocus(nullptr, &best), 1);
}

}  // namespace
