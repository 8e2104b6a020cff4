// The stage controls' visits of the sample marks, the near-limit warning,
// the protocol moves and centring on a pixel, against a controller whose
// stage follows the moves.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/ccd_record.h"
#include "core/data_windows.h"
#include "core/image_files.h"
#include "formkit/dialog_hook.h"
#include "stage/stage_controls.h"
#include "stage/stage_keywords.h"
#include "stage/stage_limits.h"
#include "stage_fixture.hpp"

namespace {

using stage_test::StageFixture;
using Strings = std::vector<std::string>;

// The time in seconds that the stage controls see. Tests move it by hand, so the 30-second rule is
// checked without waiting.
double g_now = 0;

class StageControls : public StageFixture {
  protected:
    void SetUp() override {
        StageFixture::SetUp();
        // The lambda captures nothing and reads the global, so a change of g_now takes effect at
        // the next clock call.
        vSetStageControlsClock([] { return g_now; });
        g_now = 1000;
        record_keywords({"CCD"});
    }
    void TearDown() override {
        vSetStageControlsClock(nullptr);
        StageFixture::TearDown();
    }
};

TEST_F(StageControls, VisitsWaitForTheirMarks) {
    link_test::PointListScript& c = start_moving_peer();
    // Without marks the three calls return 0 and no AZ line goes out.
    EXPECT_EQ(iVisitZTop(), 0);
    EXPECT_EQ(iVisitZBottom(), 0);
    EXPECT_EQ(iMoveZToSampleMiddle(), 0);
    EXPECT_TRUE(c.lines_of("AZ").empty());

    c.set_position(0, 0, 5);
    ASSERT_EQ(run("MARK_Z bottom"), 1);  // the keypad's bottom key marks the top
    EXPECT_EQ(iMoveZToSampleMiddle(), 0) << "one mark only";
    c.set_position(0, 0, 3);
    ASSERT_EQ(run("MARK_Z top"), 1);
    // Top 5 and bottom 3 swap: the top is the smaller Z.
    EXPECT_FLOAT_EQ(fGetZTopMark(), 3);
    // The marks are ordered by value, not by the key that set them: 5 was marked first and becomes
    // the bottom once 3 arrives.
    EXPECT_FLOAT_EQ(fGetZBottomMark(), 5);
    EXPECT_EQ(iVisitZTop(), 1);
    EXPECT_EQ(iVisitZBottom(), 1);
    EXPECT_EQ(iMoveZToSampleMiddle(), 1);
    // The middle is (3 + 5) / 2 = 4. These are absolute moves, so the two visits before it do not
    // change the target.
    EXPECT_EQ(c.lines_of("AZ"), (Strings{"AZ,3.000,1", "AZ,5.000,1", "AZ,4.000,1"}));
    // One CCD keyword for each of the three moves; the refused visits above added none.
    EXPECT_EQ(recorded(), (Strings{"CCD", "CCD", "CCD"}));
}

TEST_F(StageControls, NearLimitWarningAtMostEveryThirtySeconds) {
    start_moving_peer();
    const std::string warning =
        "Warning: The current stage Z coordinate is near one\nof the stage's Z travel limits. "
        "Consider using the\n\"Zero the Stage Z\" procedure from the Options Menu\nto put the "
        "stage in its optimal working range.";
    // The limit itself counts as inside, so 450 is quiet and 451 warns.
    link_test::z() = 450;
    EXPECT_EQ(iCheckStageZNearLimit(), 0) << "450 is still inside";
    link_test::z() = 451;
    // Thirty refreshes at times 1000 to 1029: the first warns and the other 29 fall within its 30
    // seconds. The loop leaves the clock at 1030, exactly when the next warning is due.
    for (int second = 0; second < 30; ++second, g_now += 1) vRefreshStageGUI();
    EXPECT_EQ(dialog_texts("WARNING"), Strings{warning});
    EXPECT_EQ(iCheckStageZNearLimit(), 1) << "30 s later";
    // The distance counts on both sides of zero, so -451 warns like 451 once another 30 seconds
    // have passed.
    link_test::z() = -451;
    g_now += 30;
    EXPECT_EQ(iCheckStageZNearLimit(), 1);
}

TEST_F(StageControls, ProtocolMovesGoToTheMiddleOfTheTravel) {
    link_test::PointListScript& c = start_moving_peer();
    // The fixture has reset the travel limits, and the middle of that travel is 0 on all three
    // axes.
    vCenterStageXY();
    vZeroStageZ();
    EXPECT_EQ(c.lines_of("AXY"), Strings{"AXY,0.0,0.0,1"});
    EXPECT_EQ(c.lines_of("AZ"), Strings{"AZ,0.0,1"});
}

TEST_F(StageControls, CentringMovesByThePixelsOffset) {
    link_test::PointListScript& c = start_moving_peer();
    set_camera(0.5f, 101, 64);
    K3DSetCurrentLMCState(0, 0);
    // Forgets the stage position of the shown image. With one known, the move need not be the
    // relative one expected here.
    vResetShownImagePosition();
    // Without a stage position on the image: a relative move.
    EXPECT_EQ(iCenterStageOnPixel(10, 60, 101, 64), 1);
    char want[64];
    // The centre uses integer halves, 101 / 2 = 50 and 64 / 2 = 32, and the pixel size is 0.5.
    // Pixel (10, 60) gives 0.5 * 40 = 20 and 0.5 * -28 = -14, so the line is
    // "RXY,20.000,-14.000,0".
    std::snprintf(want, sizeof want, "RXY,%.3f,%.3f,0", 0.5 * (50 - 10), 0.5 * (32 - 60));
    EXPECT_EQ(c.lines_of("RXY"), Strings{want});
}

// A centring request: the Center tool, then a press in a data-collection
// window or Cancel.
class CentringRequest : public StageControls {
  protected:
    void SetUp() override {
        StageControls::SetUp();
        // Replaces the shorter list of the base SetUp. The suspend and resume keywords have to
        // come in pairs around a request.
        record_keywords({"CCD", "SUSPENDPKEDITING", "RESUMEPKEDITING"});
        // The display mode, visit counts, window and magnification are program globals, so the
        // fixture saves them here and puts them back in TearDown.
        saved_mode_ = sAutoDisplayMode.mode;
        saved_points_ = giNumOpenPoints;
        saved_files_ = giNumOpenFiles;
        saved_current_ = giCurrentPoint;
        saved_window_ = ccdstruct->diswid;
        saved_mag_ = *gfScopeMag;
        ccdstruct->diswid = 21;
        *gfScopeMag = 60;
    }
    void TearDown() override {
        sAutoDisplayMode.mode = saved_mode_;
        giNumOpenPoints = saved_points_;
        giNumOpenFiles = saved_files_;
        giCurrentPoint = saved_current_;
        ccdstruct->diswid = saved_window_;
        *gfScopeMag = saved_mag_;
        // A test that fails midway can leave a request open. It is ended before the base TearDown
        // clears the recording fixture.
        if (iCenterRequestActive()) vCancelCenterRequest();
        StageControls::TearDown();
    }
    int saved_mode_ = 0, saved_points_ = 0, saved_files_ = 0, saved_current_ = 0;
    int saved_window_ = 0;
    float saved_mag_ = 0;
};

TEST_F(CentringRequest, APressInTheCurrentWindowCentresAndEndsTheRequest) {
    link_test::PointListScript& c = start_moving_peer();
    set_camera(0.5f, 101, 64);
    K3DSetCurrentLMCState(0, 0);
    vResetShownImagePosition();
    EXPECT_EQ(iHandleCenterRequest(21, 10, 60), 0) << "no request yet";
    vCenterObject_cb();
    EXPECT_EQ(iCenterRequestActive(), 1);
    // Point editing is suspended as soon as the request starts, before a window is pressed.
    EXPECT_EQ(recorded(), Strings{"SUSPENDPKEDITING"});
    EXPECT_EQ(iHandleCenterRequest(21, 10, 60), 1);
    char want[64];
    std::snprintf(want, sizeof want, "RXY,%.3f,%.3f,0", 0.5 * (50 - 10), 0.5 * (32 - 60));
    EXPECT_EQ(c.lines_of("RXY"), Strings{want});
    // Editing resumes after the move and its CCD keyword, not before.
    EXPECT_EQ(recorded(), (Strings{"SUSPENDPKEDITING", "CCD", "RESUMEPKEDITING"}));
    EXPECT_EQ(iCenterRequestActive(), 0);
    // The request is over: a second press moves nothing.
    EXPECT_EQ(iHandleCenterRequest(21, 0, 0), 0);
    EXPECT_EQ(c.lines_of("RXY").size(), 1u);
    EXPECT_TRUE(dialog_texts("WARNING").empty());
}

TEST_F(CentringRequest, RefusedWindowsEndTheRequestWithoutAMove) {
    link_test::PointListScript& c = start_moving_peer();
    set_camera(1, 64, 64);
    // Outside per-point display: only the current window centres.
    sAutoDisplayMode.mode = 2;
    vCenterObject_cb();
    // Window 23 is not the current window 21. The refusal also ends the request, so a new
    // vCenterObject_cb() is needed before the next press.
    EXPECT_EQ(iHandleCenterRequest(23, 5, 5), 0);
    EXPECT_EQ(dialog_texts("WARNING"),
              Strings{"Use the current Data Collection Window\n(Window 21) for centering"});
    EXPECT_EQ(iCenterRequestActive(), 0);

    // Per-point display, the window of visited point 5 whose file is closed.
    sAutoDisplayMode.mode = 3;
    // Window and point number go together as window = 20 + point: point 1 has window 21 and point
    // 5 has window 25. Both tables share an index, so point 5 in slot 1 belongs to file 9002.
    giNumOpenPoints = 2;
    giPointVisitTable[0] = 1;
    giPointVisitTable[1] = 5;
    giNumOpenFiles = 2;
    giOpenFileTable[0] = 9001;
    giOpenFileTable[1] = 9002;
    vCenterObject_cb();
    testing::internal::CaptureStderr();
    EXPECT_EQ(iHandleCenterRequest(25, 5, 5), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Point not found.\n");
    EXPECT_EQ(dialog_texts("INFO"),
              Strings{"Window 25 is not the active window.\nWindow 21 is currently "
                      "active.\nCentering Request Canceled."});
    // A window of no visited point: only the console line.
    vCenterObject_cb();
    // Window 30 would be point 10, which is not in the visit table, so no dialog joins the one
    // already recorded.
    testing::internal::CaptureStderr();
    EXPECT_EQ(iHandleCenterRequest(30, 5, 5), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Point not found.\n");
    EXPECT_EQ(dialog_texts("INFO").size(), 1u);
    EXPECT_TRUE(c.lines_of("RXY").empty());
    EXPECT_TRUE(c.lines_of("AXY").empty());
    EXPECT_TRUE(c.lines_of("VP").empty());
    // Three refused requests, each with its own pair. A refusal that did not resume would leave
    // point editing suspended.
    EXPECT_EQ(recorded(), (Strings{"SUSPENDPKEDITING", "RESUMEPKEDITING", "SUSPENDPKEDITING",
                                   "RESUMEPKEDITING", "SUSPENDPKEDITING", "RESUMEPKEDITING"}));
}

TEST_F(CentringRequest, CancelEndsTheRequest) {
    link_test::PointListScript& c = start_moving_peer();
    vCenterObject_cb();
    vCancelCenterRequest();
    EXPECT_EQ(iCenterRequestActive(), 0);
    EXPECT_EQ(recorded(), (Strings{"SUSPENDPKEDITING", "RESUMEPKEDITING"}));
    EXPECT_EQ(iHandleCenterRequest(21, 3, 3), 0);
    EXPECT_TRUE(c.lines_of("RXY").empty());
}

TEST_F(CentringRequest, PerPointDisplayVisitsTheWindowsPointAndOffersToReplaceIt) {
    // The peer and the local point table get the same points, since the visit is looked up locally
    // and then carried out by the peer.
    const std::vector<link_test::PeerPoint> points = {{1, 10, 20, 0, 0, "a"},
                                                      {5, 300, 400, 0, 0, "b"}};
    link_test::PointListScript& c = start_moving_peer(points);
    fill_table(points);
    set_camera(1, 64, 64);
    vResetShownImagePosition();
    // Creates file 7, the number placed in slot 1 of giOpenFileTable below, so point 5 counts as
    // having an open file. The test releases it at the end.
    FileInfo* file = psCreateFileInfo(7, work().file("visit.lv").c_str(), "new", 1, 1, 1, 1);
    ASSERT_NE(file, nullptr);
    sAutoDisplayMode.mode = 4;
    giNumOpenPoints = 2;
    giPointVisitTable[0] = 1;  // window 21, the current one
    giPointVisitTable[1] = 5;  // window 25
    giNumOpenFiles = 2;
    giOpenFileTable[0] = 9001;
    giOpenFileTable[1] = 7;
    giCurrentPoint = 0;
    K3DSetCurrentLMCState(1, 0);
    // Queued before the press because the question is asked inside iHandleCenterRequest().
    WMPushDialogAnswer(0);  // keep point 5 as it is
    vCenterObject_cb();
    // Pixel (0, 0) is 32 pixels from the centre of a 64 x 64 image on both axes. At a pixel size
    // of 1 that makes the relative move 32 by 32.
    EXPECT_EQ(iHandleCenterRequest(25, 0, 0), 1);
    EXPECT_EQ(c.lines_of("VP"), Strings{"VP,5,1"});
    // This is an index into the visit table, not a point number: slot 1 holds point 5. The current
    // window changes with it, from 21 to 25.
    EXPECT_EQ(giCurrentPoint, 1);
    EXPECT_EQ(ccdstruct->diswid, 25);
    EXPECT_EQ(c.lines_of("RXY"), Strings{"RXY,32.000,32.000,1"});
    EXPECT_EQ(dialog_texts("CONFIRM"),
              Strings{"Replace point 5 with the current location (see window 25)?"});
    // Declining the replacement must leave the controller's point 5 alone, so no CP line goes out.
    EXPECT_TRUE(c.lines_of("CP").empty());
    vReleaseFileInfo(file, 1);
}

}  // namespace
