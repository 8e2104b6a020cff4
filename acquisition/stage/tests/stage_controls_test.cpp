// The stage controls' visits of the sample marks, the near-limit warning,
// the protocol moves and centring on a pixel, against a controller whose
// stage follows the moves.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/ccd_record.h"
#include "core/data_windows.h"
#include "stage/stage_controls.h"
#include "stage/stage_keywords.h"
#include "stage/stage_limits.h"
#include "stage_fixture.hpp"

namespace {

using stage_test::StageFixture;
using Strings = std::vector<std::string>;

double g_now = 0;

class StageControls : public StageFixture {
  protected:
    void SetUp() override {
        StageFixture::SetUp();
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
    EXPECT_FLOAT_EQ(fGetZBottomMark(), 5);
    EXPECT_EQ(iVisitZTop(), 1);
    EXPECT_EQ(iVisitZBottom(), 1);
    EXPECT_EQ(iMoveZToSampleMiddle(), 1);
    EXPECT_EQ(c.lines_of("AZ"), (Strings{"AZ,3.000,1", "AZ,5.000,1", "AZ,4.000,1"}));
    EXPECT_EQ(recorded(), (Strings{"CCD", "CCD", "CCD"}));
}

TEST_F(StageControls, NearLimitWarningAtMostEveryThirtySeconds) {
    start_moving_peer();
    const std::string warning =
        "Warning: The current stage Z coordinate is near one\nof the stage's Z travel limits. "
        "Consider using the\n\"Zero the Stage Z\" procedure from the Options Menu\nto put the "
        "stage in its optimal working range.";
    link_test::z() = 450;
    EXPECT_EQ(iCheckStageZNearLimit(), 0) << "450 is still inside";
    link_test::z() = 451;
    for (int second = 0; second < 30; ++second, g_now += 1) vRefreshStageGUI();
    EXPECT_EQ(dialog_texts("WARNING"), Strings{warning});
    EXPECT_EQ(iCheckStageZNearLimit(), 1) << "30 s later";
    link_test::z() = -451;
    g_now += 30;
    EXPECT_EQ(iCheckStageZNearLimit(), 1);
}

TEST_F(StageControls, ProtocolMovesGoToTheMiddleOfTheTravel) {
    link_test::PointListScript& c = start_moving_peer();
    vCenterStageXY();
    vZeroStageZ();
    EXPECT_EQ(c.lines_of("AXY"), Strings{"AXY,0.0,0.0,1"});
    EXPECT_EQ(c.lines_of("AZ"), Strings{"AZ,0.0,1"});
}

TEST_F(StageControls, CentringMovesByThePixelsOffset) {
    link_test::PointListScript& c = start_moving_peer();
    set_camera(0.5f, 101, 64);
    K3DSetCurrentLMCState(0, 0);
    vResetShownImagePosition();
    // Without a stage position on the image: a relative move.
    EXPECT_EQ(iCenterStageOnPixel(10, 60, 101, 64), 1);
    char want[64];
    std::snprintf(want, sizeof want, "RXY,%.3f,%.3f,0", 0.5 * (50 - 10), 0.5 * (32 - 60));
    EXPECT_EQ(c.lines_of("RXY"), Strings{want});
}

}  // namespace
