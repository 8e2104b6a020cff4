// The Z focus view's drags, clicks, wheel and keys on its view state,
// against a controller whose stage follows the moves.
#include <gtest/gtest.h>
// After gtest: X.h defines None.
#include <X11/keysym.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "core/ccd_record.h"
#include "stage/pending_moves.h"
#include "stage/stage_keywords.h"
#include "stage_fixture.hpp"
#include "stage_internal.hpp"

namespace {

using stage_test::StageFixture;
using Strings = std::vector<std::string>;

// Each test starts from a freshly fitted view and checks two results: the view state itself and
// the RZ lines that the peer received.
class ZView : public StageFixture {
  protected:
    void SetUp() override {
        StageFixture::SetUp();
        // The view state outlives a single test, so it is reset here and again in TearDown.
        stage::zview() = stage::ZViewState{};
        record_keywords({"CCD"});
        start_moving_peer();
        K3DSetCurrentLMCState(0, 0);
        // This step is the source of the 2.000 in the RZ lines that clicks and the Up key send.
        ccdstruct->gfGUI_ZStep = 2;
        stage::zview_fit();
    }
    void TearDown() override {
        stage::zview() = stage::ZViewState{};
        StageFixture::TearDown();
    }
    // Pointer row of a Z in the 115-pixel view.
    static int row_of(float z) {
        const stage::ZViewState& v = stage::zview();
        // Rows grow with Z, so smaller Z lies higher. With a range of 35 centred on 0, bottom is
        // 17.5 and Z 0 gives 115 - 57.5 = 57.5, rounded to row 58.
        return int(std::lround(float(v.height) - (v.bottom - z) / v.range * float(v.height)));
    }
};

TEST_F(ZView, DraggingTheFocusLineMovesAtMostFiveMicrons) {
    // Rounding to a whole row can shift Z by half a row, 35 / 115 / 2 or about 0.15.
    EXPECT_NEAR(stage::zview_z_at(row_of(0)), 0, 35.0 / 115 / 2 + 1e-4);
    stage::zview_press(1, row_of(0));
    stage::zview_motion(row_of(8));
    EXPECT_FLOAT_EQ(stage::zview().line, 5);
    stage::zview_release(1, row_of(8));
    EXPECT_EQ(peer().lines_of("RZ"), Strings{"RZ,5.0000,1"});
    EXPECT_EQ(recorded(), Strings{"CCD"});
    // FLT_MAX marks that no focus line is being dragged.
    EXPECT_EQ(stage::zview().line, FLT_MAX);
}

TEST_F(ZView, ClicksStepTowardsThePointer) {
    stage::zview_press(1, row_of(-10));  // above the focus line: smaller Z
    stage::zview_release(1, row_of(-10));
    stage::zview_press(1, row_of(10));
    stage::zview_release(1, row_of(10));
    EXPECT_EQ(peer().lines_of("RZ"), (Strings{"RZ,-2.000,0", "RZ,2.000,0"}));
}

TEST_F(ZView, WheelAndKeysChangeTheRange) {
    stage::zview_press(4, 10);
    EXPECT_FLOAT_EQ(stage::zview().range, 40);
    // At 5 per notch, seven notches take 40 down to 5; the other three must leave it there.
    for (int i = 0; i < 10; ++i) stage::zview_press(5, 10);
    EXPECT_FLOAT_EQ(stage::zview().range, 5) << "at least 5";
    stage::zview_key(XK_minus);
    EXPECT_FLOAT_EQ(stage::zview().range, 10);
    stage::zview_key(XK_plus);
    EXPECT_FLOAT_EQ(stage::zview().range, 5);
    link_test::z() = 100;
    stage::zview_key(XK_c);
    // Centring keeps the range of 5, so the edges lie 2.5 either side of 100.
    EXPECT_FLOAT_EQ(stage::zview().top, 97.5f);
    EXPECT_FLOAT_EQ(stage::zview().bottom, 102.5f);
    stage::zview_key(XK_Up);
    EXPECT_EQ(peer().lines_of("RZ"), Strings{"RZ,-2.000,0"});
}

TEST_F(ZView, DraggedMarksSwapWhenTheyCross) {
    peer().set_position(0, 0, -10);
    ASSERT_EQ(run("MARK_Z bottom"), 1);  // top -10
    peer().set_position(0, 0, 10);
    ASSERT_EQ(run("MARK_Z top"), 1);  // bottom 10
    peer().set_position(0, 0, 0);
    link_test::z() = 0;
    stage::zview_fit();
    stage::zview_press(1, row_of(10));
    // Drag 2 means the press grabbed the bottom mark.
    EXPECT_EQ(stage::zview().drag, 2);
    stage::zview_motion(row_of(-14));
    stage::zview_release(1, row_of(-14));
    // The dragged mark passes -10 and becomes the top one, its Z only as exact as a pointer row.
    // The untouched mark becomes the bottom and keeps exactly -10.
    EXPECT_NEAR(fGetZTopMark(), -14, 0.2);
    EXPECT_FLOAT_EQ(fGetZBottomMark(), -10);
    EXPECT_TRUE(peer().lines_of("RZ").empty()) << "a mark drag moves nothing";
}

}  // namespace
