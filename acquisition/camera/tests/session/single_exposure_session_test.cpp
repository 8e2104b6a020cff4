// Single exposures in-process against the real controller: an exposure
// shown in data window 21, the exposure finder on the emulated camera's
// uniform field, and the autofocus's simple Z stack through the
// controller's scan command into an image file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "camera/lvcam.h"
#include "camera/single_exposures.h"
#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "core/data_windows.h"
#include "core/keywords.h"
#include "ct_test/wait.hpp"
#include "imwin/imfile.h"
#include "imwin/window_interface.h"
#include "imwin/session.h"
#include "link_fixture.hpp"
#include "core/macro_run_state.h"
#include "scan_rig.hpp"

namespace {

std::vector<std::string> g_warnings;
std::vector<float> g_maxima;  // gfMax of each image, at its first statistics refresh
const uint16_t* g_refreshed_image = nullptr;

// The read and the display of an image each refresh the statistics; an
// image's own buffer tells its refreshes from the next image's.
void statistics_refresh(void*) {
    if (gwLastPic == g_refreshed_image) return;
    g_refreshed_image = gwLastPic;
    g_maxima.push_back(*gfMax);
}
const char* const kStatisticsNames[] = {"^UPDATEIMGSTATSGUI", nullptr};
const KeywordHandler kStatisticsHandlers[] = {statistics_refresh, nullptr};
const char* const kRefreshNames[] = {"^UPDATESTAGEGUI", "^UPDATEFILTERGUI", "^UPDATESETTINGSGUI",
                                     "BEEP", nullptr};

class SingleExposureSession : public scan_rig::ScanRig {
  protected:
    SingleExposureSession() : ScanRig("ses1") {}
    void SetUp() override {
        g_warnings.clear();
        g_maxima.clear();
        g_refreshed_image = nullptr;
        ScanRig::SetUp();
        scan_rig::use_camera_ui({&g_warnings, &g_warnings, nullptr});
        vResetSingleExposures();
    }
    void TearDown() override {
        vDeleteDisWindows();
        ScanRig::TearDown();
    }
    void start(int size) {
        // Ahead of the main table, whose own statistics refresh it replaces.
        ASSERT_EQ(K3DRegisterKeywords(ccdstruct, kStatisticsNames, kStatisticsHandlers), 1);
        ASSERT_NO_FATAL_FAILURE(start_instrument(kRefreshNames, size));
        ccdstruct->diswid = DIS_WINDOW_FIRST;
        ccdstruct->disstream = DIS_WINDOW_FIRST + DIS_STREAM_OFFSET;
    }
    bool controller_logged(const std::string& command) {
        return ct_test::wait_until([&] {
            return controller_->console().find("Client command: " + command) != std::string::npos;
        });
    }
};

TEST_F(SingleExposureSession, ExposureIsShownInTheDataWindow) {
    ASSERT_NO_FATAL_FAILURE(start(64));
    ASSERT_EQ(CCDSendCommand("CCD 0.05", 1), 1) << link_test::RecordingUi::joined(g_warnings);
    EXPECT_TRUE(controller_logged("CAM_EXP2,1,0.050000,1")) << controller_->console();
    EXPECT_EQ(giWaitingLock, 0);
    EXPECT_FLOAT_EQ(*gfExposure, 0.05f);

    // The window holds the emulator's spot: brightest in the middle.
    const int stream = 9000;
    ASSERT_EQ(IWRtTopImgLoc(DIS_WINDOW_FIRST + DIS_STREAM_OFFSET, 0), 1);
    ASSERT_EQ(IMOpen(stream, "21", "ro"), 0);
    IMAlCon(stream, 0);
    std::vector<uint16_t> pixels(64 * 64);
    ASSERT_EQ(IMPosnZWT(stream, 0, 0, 0), 0);
    ASSERT_EQ(IMRdSec(stream, pixels.data()), 0);
    IMClose(stream);
    const float centre = pixels[32 * 64 + 32], corner = pixels[0];
    EXPECT_GT(centre, corner + 20.0f);
    EXPECT_NEAR(centre, *gfMax, 0.15f * *gfMax);
}

// The emulated camera's uniform field (a non-square image) grows with the
// exposure at the gain's rate: the finder's exposure is that of the line
// through the two test images' maxima.
TEST_F(SingleExposureSession, FindExposureOnTheUniformField) {
    ASSERT_NO_FATAL_FAILURE(start(64));
    ccdstruct->ny = 32;
    // The second gain (4x) gives the test images enough response for 3000.
    ASSERT_EQ(CCDSendCommand("GAIN2 1 2", 1), 1) << link_test::RecordingUi::joined(g_warnings);
    ASSERT_EQ(CCDSendCommand("FINDEXP 3000", 1), 1) << link_test::RecordingUi::joined(g_warnings);
    ASSERT_EQ(g_maxima.size(), 3u);
    const double slope = (double(g_maxima[1]) - g_maxima[0]) / (0.2 - 0.08);
    const double intercept = g_maxima[1] - 0.2 * slope;
    const double expected = (3000.0 - intercept) / slope;
    EXPECT_NEAR(*gfExposure, expected, 0.01 * expected)
        << g_maxima[0] << " " << g_maxima[1] << " " << g_maxima[2];
    EXPECT_NEAR(g_maxima[2], 3000.0f, 300.0f);
    EXPECT_TRUE(controller_logged("CAM_EXP2,1,0.080000,1"));
    EXPECT_TRUE(controller_logged("CAM_EXP2,1,0.200000,1"));
    EXPECT_TRUE(g_warnings.empty()) << link_test::RecordingUi::joined(g_warnings);
}

TEST_F(SingleExposureSession, SimpleStackFillsTheFileFromTheScan) {
    ASSERT_NO_FATAL_FAILURE(start(32));
    const std::string path = env_.file("stack.lv");
    const int stream = 9001;
    ASSERT_EQ(IMOpen(stream, path.c_str(), "new"), 0);
    ASSERT_EQ(IMCrHdr2(stream, 32, 32, 8, 1, 1, 0, 6), 0);
    ASSERT_EQ(IMCrExHdr(stream, 4, 1), 0);
    ASSERT_EQ(K3DCamGetSimpleStack(stream, 8, 0, 1, 0, 1, 0.5f, 0.0f, 0.01f, 0), 0)
        << link_test::RecordingUi::joined(g_warnings);
    EXPECT_EQ(giWaitingLock, 0);
    ASSERT_EQ(IMWrHdr2(stream, 1), 0);
    IMClose(stream);
    EXPECT_TRUE(
        controller_logged("CAM_SCANZWT,1,0,2,8,0.5000,1,0.0000,1,0,1,0,0.010000,1,3,1,1,0.0"))
        << controller_->console();

    ASSERT_EQ(IMOpen(stream, path.c_str(), "ro"), 0);
    IMAlCon(stream, 0);
    std::vector<uint16_t> pixels(32 * 32);
    for (int i = 0; i < 8; i++) {
        SCOPED_TRACE(i);
        double value = 1;
        EXPECT_EQ(IMRtExHdrValueZWT(stream, i, 0, 0, 4, &value), 0);
        EXPECT_NEAR(value, -0.5 * i, 1e-6);
        ASSERT_EQ(IMPosnZWT(stream, i, 0, 0), 0);
        ASSERT_EQ(IMRdSec(stream, pixels.data()), 0);
        EXPECT_GT(*std::max_element(pixels.begin(), pixels.end()), 50);
    }
    IMClose(stream);
    // The link is in step: the next command is answered.
    EXPECT_EQ(CCDSendCommand("CCD 0.02", 1), 1) << link_test::RecordingUi::joined(g_warnings);
}

}  // namespace
