// Acquisition set-up commands in-process against the real controller with
// a session of its own: a new image size rebuilds the open data-collection
// windows at that size; the size box; a filter wheel that refuses to move.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "controller_client/filters.h"
#include "controller_client/acq_modes.h"
#include "camera/acq_commands.h"
#include "core/ccd_record.h"
#include "core/data_windows.h"
#include "core/keywords.h"
#include "app/main_keywords.h"
#include "imwin/imfile.h"
#include "imwin/window_interface.h"
#include "link_fixture.hpp"
#include "scan_rig.hpp"

namespace {

std::vector<std::string> g_dialogs;

const char* const kRefreshNames[] = {"^UPDATESTAGEGUI",       "^UPDATEFILTERGUI",
                                     "^UPDATESETTINGSGUI",    "^UPDATEIMGSTATSGUI",
                                     "^UPDATELENSCAMGUI",     "^REMOVEPKEVENTGRAPHICS",
                                     "^REMOVEKBWTARGET",      "^SUSPENDPKEDITING",
                                     "^CHECKREDRAWKBWTARGET", nullptr};

class SetupSession : public scan_rig::ScanRig {
  protected:
    SetupSession() : ScanRig("sus") {}
    void SetUp() override {
        g_dialogs.clear();
        ScanRig::SetUp();
        scan_rig::use_camera_ui({&g_dialogs, &g_dialogs, nullptr});
    }
    void TearDown() override {
        vDeleteDisWindows();
        ScanRig::TearDown();
    }
    // Width and height of window `window`'s image, {-1, -1} when it cannot
    // be opened.
    std::pair<int, int> window_size(int window) {
        const int stream = 9100;
        if (IMOpen(stream, std::to_string(window).c_str(), "ro") != 0) return {-1, -1};
        int size[3] = {0, 0, 0}, grid[3], start[3];
        IMRtSiz(stream, size, grid, start);
        IMClose(stream);
        return {size[0], size[1]};
    }
};

TEST_F(SetupSession, NewSizeRebuildsTheOpenDataWindows) {
    ASSERT_NO_FATAL_FAILURE(start_instrument(kRefreshNames, 64));
    ASSERT_EQ(K3DRegisterMainKeywords(), 1);
    ccdstruct->giImageMultiple = 4;
    for (int window : {21, 23}) ASSERT_EQ(iOpenDisWindow(window, window + 64, 64, 64), 0);
    ccdstruct->diswid = 23;
    ccdstruct->disstream = 23 + DIS_STREAM_OFFSET;
    EXPECT_EQ(window_size(21), std::make_pair(64, 64));

    ASSERT_EQ(CCDSendCommand("SIZE 32 48", 1), 1) << link_test::RecordingUi::joined(g_dialogs);
    EXPECT_EQ(ccdstruct->nx, 32);
    EXPECT_EQ(ccdstruct->ny, 48);
    for (int window : {21, 23}) {
        EXPECT_EQ(IWIsWinExist(window), 1) << window;
        EXPECT_EQ(window_size(window), std::make_pair(32, 48)) << window;
    }
    // A window that was never opened stays closed.
    EXPECT_EQ(IWIsWinExist(22), 0);
    // The next exposure fits the rebuilt current window.
    ccdstruct->giDisplayImagesFlag = 1;
    ASSERT_EQ(CCDSendCommand("CCD 0.02", 1), 1) << link_test::RecordingUi::joined(g_dialogs);
    EXPECT_TRUE(g_dialogs.empty()) << link_test::RecordingUi::joined(g_dialogs);
}

// The size box marks a size within the current window's larger image; the
// window rebuilt at a new size is never larger, so SIZE leaves no box.
TEST_F(SetupSession, SizeBoxOnlyWithinALargerImage) {
    ASSERT_NO_FATAL_FAILURE(start_instrument(kRefreshNames, 64));
    ASSERT_EQ(K3DRegisterMainKeywords(), 1);
    ccdstruct->giImageMultiple = 4;
    ASSERT_EQ(iOpenDisWindow(21, 21 + DIS_STREAM_OFFSET, 64, 64), 0);
    ccdstruct->diswid = 21;
    ccdstruct->disstream = 21 + DIS_STREAM_OFFSET;
    ASSERT_EQ(CCDSendCommand("SIZE 32 48", 1), 1) << link_test::RecordingUi::joined(g_dialogs);
    EXPECT_EQ(iRemoveSizeBox(), 0);
    EXPECT_EQ(iCCDSizeNumber, -1);

    EXPECT_EQ(iShowSizeBox(16, 40), 1);
    EXPECT_EQ(iRemoveSizeBox(), 1);
    EXPECT_EQ(iRemoveSizeBox(), 0);
    // Not smaller in one direction: no box, and the one before is gone.
    struct Case {
        int width, height;
    };
    for (const Case c : {Case{32, 16}, Case{16, 48}, Case{40, 60}}) {
        ASSERT_EQ(iShowSizeBox(16, 16), 1);
        EXPECT_EQ(iShowSizeBox(c.width, c.height), 0) << c.width << "x" << c.height;
        EXPECT_EQ(iRemoveSizeBox(), 0) << c.width << "x" << c.height;
    }
    // A box whose window went away is not removed again.
    ASSERT_EQ(iShowSizeBox(16, 16), 1);
    vDeleteDisWindows();
    EXPECT_EQ(iRemoveSizeBox(), 0);
}

// The excitation wheel refuses to move: the controller's error fails the
// filter keywords and the program keeps the filters it had.
TEST_F(SetupSession, ARefusedExcitationMoveKeepsTheFilters) {
    ASSERT_NO_FATAL_FAILURE(start_instrument(kRefreshNames, 64, {"--refuse-moves", "4"}));
    ASSERT_EQ(iRegisterFilterKeywords(), 1);
    vBuildAcqModes();
    const int ex = ccdstruct->actexfilter, em = ccdstruct->actemfilter, nd = ccdstruct->actndfilter;
    ASSERT_EQ(ex, 0);
    struct Case {
        const char *line, *sent;
    };
    for (const Case c : {Case{"EXFILTER B", "EXEM,1,1"}, Case{"FILTERS C,C,A", "FILT,2,2,0,-1"}}) {
        SCOPED_TRACE(c.line);
        link_test::ui().clear();
        EXPECT_EQ(CCDSendCommand(c.line, 1), 0);
        EXPECT_EQ(*cmd_status, -1);
        EXPECT_NE(controller_->console().find(std::string("Client command: ") + c.sent + "\n"),
                  std::string::npos)
            << controller_->console();
        ASSERT_EQ(link_test::ui().errors.size(), 1u) << controller_->console();
        EXPECT_NE(link_test::ui().errors[0].find(
                      "Response from Instrument Controller was: Unable to move filter wheels"),
                  std::string::npos)
            << link_test::ui().errors[0];
        EXPECT_EQ(ccdstruct->actexfilter, ex);
        EXPECT_EQ(ccdstruct->actemfilter, em);
        EXPECT_EQ(ccdstruct->actndfilter, nd);
    }
    // The emission wheel still moves.
    EXPECT_EQ(CCDSendCommand("EMFILTER C", 1), 1)
        << link_test::RecordingUi::joined(link_test::ui().errors);
    EXPECT_EQ(ccdstruct->actemfilter, 2);
}

}  // namespace
