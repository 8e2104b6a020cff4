// A run on image windows in a launched session under Xvfb: the input's
// reported name, the output window's colours and display scaling.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ct_test/arena_env.hpp"
#include "ct_test/xvfb.hpp"
#include "imwin/imfile.h"
#include "imwin/imwin.h"
#include "imwin/window.h"
#include "imwin/window_interface.h"
#include "imwin/window_pixels.h"
#include "pk_test_support.hpp"
#include "pkengine/pk_image.h"

namespace {

// The image-window library keeps its display connection for the process:
// one X server for the whole test program, a session for each test.
class WindowRun : public testing::Test {
  protected:
    // Each step depends on the one before: the launcher and the attach come after DISPLAY and
    // CT_SIZE are set. A failed ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override {
        ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
        env_.dir().setenv("DISPLAY", xvfb_.display());
        env_.dir().setenv("CT_SIZE", "64");
        ASSERT_EQ(launcher("start"), 0) << ct_test::read_file(env_.file("launcher.log"));
        ASSERT_EQ(IWAttach(), 1);
    }
    void TearDown() override {
        pktest::close_streams();
        // 5 is the test's input window and 6 its output. A test that stopped early may have made
        // only one of them or neither, hence the check.
        for (int window : {5, 6})
            if (IWIsWinExist(window)) IKDeleteWin(window, 1);
        IWDetach();
        EXPECT_EQ(launcher("stop"), 0) << ct_test::read_file(env_.file("launcher.log"));
    }
    int launcher(const char* command) {
        return env_.session_launcher(command, env_.file("launcher.log"));
    }

    ct_test::ArenaEnv env_{"pkwin"};
    ct_test::Xvfb& xvfb_ = ct_test::process_xvfb();
};

TEST_F(WindowRun, WindowInputAndOutput) {
    constexpr int kN = 32, kT = 6;
    ASSERT_EQ(IMOpen(9, "5", "new"), 0);
    IMAlCon(9, 1);
    ASSERT_EQ(IMCrHdr3(9, kN, kN, 1, 1, kT, 1, 2, 2), 0);
    const float spacing[3] = {0.2f, 0.2f, 0.5f}, wave = 488;
    IMAlDel(9, spacing);
    IMAlWav(9, 1, &wave);
    IMAlExHdrType(9, 4, 1, kT);
    std::vector<float> plane(size_t(kN * kN));
    for (int t = 0; t < kT; ++t) {
        for (int y = 0; y < kN; ++y)
            for (int x = 0; x < kN; ++x) {
                // The spot is centred at x = 16, y = 12, so the two axes differ.
                const double r2 = (x - 16.0) * (x - 16.0) + (y - 12.0) * (y - 12.0);
                // Sections 0 and 1 have no dip. From section 2 the depth at the centre is 0.5,
                // then 0.25, 0.167 and 0.125, a bleach that recovers.
                const double dip = t >= 2 ? 0.5 * std::exp(-r2 / 8.0) / (t - 1) : 0.0;
                plane[size_t(y * kN + x)] = float(50 + 1000 * (1 - dip) + (x * 7 + y * 3) % 5);
            }
        IMAlExHdrValueZWT(9, 0, 0, t, 0, 3000 + 10 * t);
        // Extended value 1 runs 10, 11, 12 and so on. The T0_Offset of 11.5 set below falls
        // between sections 1 and 2, which matches the expected preCount of 2.
        IMAlExHdrValueZWT(9, 0, 0, t, 1, 10.0 + t);
        IMPosnZWT(9, 0, 0, t);
        ASSERT_EQ(IMWrSec(9, plane.data()), 0);
    }
    // Pixels without a dip lie between 1050 and 1054, and the deepest stays just above 550, so
    // this range encloses all the data.
    IMAlWavMMM(9, 0, 550, 1054, 1000);
    ASSERT_EQ(IMWrHdr2(9, 1), 0);
    // The engine is given "5" as its input, yet must report this name in inputFileName.
    ASSERT_EQ(IWAlFilename(9, 0, "/data/cells_K3D.lv"), 1);

    pktest::Record r;
    pkengine::replace_text(&r.o.Input, "5");
    pkengine::replace_text(&r.o.Output, "6");
    r.o.T0_Offset = 11.5;
    ASSERT_EQ(PK_ExtractProfiles(&r.o), 0);
    EXPECT_STREQ(r.o.inputFileName, "/data/cells_K3D.lv");
    EXPECT_EQ(r.o.preCount, 2);
    // Stream 2 is still open on window 6 after the call, and the checks below read the output
    // through it.
    ASSERT_EQ(IMRtWID(2), 6);
    EXPECT_TRUE(IWIsWinExist(6));

    int want[5] = {}, got[5] = {};
    ASSERT_EQ(IWGetWaveColors(2, want), 1);
    ASSERT_EQ(IKRtImgColor(6, got), 1);
    for (int w = 0; w < 3; ++w) EXPECT_EQ(got[w], want[w]) << w;

    float range_min = 0, range_max = 0, mean = 0;
    IMRtWavMMM(2, 1, &range_min, &range_max, &mean);
    EXPECT_LE(range_min, 0.0f);
    EXPECT_GE(range_max, 1.2f);
    // Wave 0 must be scaled to the input's range less 50, so 500 to 1004; wave 1 to its own range;
    // wave 2 from wave 1's minimum to just above 1.
    const float expected[3][2] = {
        {550 - 50, 1054 - 50}, {range_min, range_max}, {range_min, 1.0001f}};
    for (int w = 0; w < 3; ++w) {
        float scale[4] = {};
        ASSERT_EQ(IWRtScl(2, w, scale), 1) << w;
        EXPECT_FLOAT_EQ(scale[0], expected[w][0]) << w;
        EXPECT_FLOAT_EQ(scale[1], expected[w][1]) << w;
        EXPECT_FLOAT_EQ(scale[2], 1.0f) << w;
        EXPECT_FLOAT_EQ(scale[3], 0.0f) << w;
    }
}

}  // namespace
