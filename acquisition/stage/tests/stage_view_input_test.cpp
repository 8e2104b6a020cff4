// The stage view's answers to the pointer and keys, computed on its view
// state without a display, against a controller whose stage follows the
// moves.
#include <gtest/gtest.h>
// After gtest: X.h defines None.
#include <X11/X.h>
#include <X11/keysym.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/ccd_record.h"
#include "stage/pending_moves.h"
#include "stage/stage_keywords.h"
#include "stage/stage_limits.h"
#include "stage/stage_view.h"
#include "stage_fixture.hpp"
#include "stage_internal.hpp"

namespace {

using stage_test::StageFixture;
using Strings = std::vector<std::string>;

// Each test starts from a default view state, a controller that accepts X and Y between -3000 and
// 3000, and a recorder for the CCD keyword, so it can compare exact positions and command lines.
class StageViewInput : public StageFixture {
  protected:
    void SetUp() override {
        StageFixture::SetUp();
        // 1 um pixels, 100 x 100 images, a 5376 um wide view on 537 x 537
        // screen pixels: 10.0112 um per screen pixel.
        set_camera(1.0f, 100, 100);
        // The view state outlives a fixture object, so SetUp and TearDown both put it back to its
        // defaults; otherwise one test's centre or zoom would shift the next one's positions.
        stage::view() = stage::ViewState{};
        stage::view().width = 537;
        stage::view().height = 537;
        record_keywords({"CCD"});
        link_test::PointListScript& c = start_moving_peer();
        c.reply_for("GET_LIM", "-3000,3000,-3000,3000,-500,500");
        // The scripted reply has to be in place before this read. If the assertion fails, SetUp
        // returns early and gtest skips the test body, but TearDown still runs.
        ASSERT_EQ(iReadStageLimits(), 1);
        c.clear_lines();
        // This timer never calls back, so nothing scheduled through it can run in the middle of a
        // test.
        vSetStageTimer(&kNoTimer);
    }
    void TearDown() override {
        vSetStageTimer(nullptr);
        stage::view() = stage::ViewState{};
        StageFixture::TearDown();
    }
    // Screen position of a stage position.
    static void screen_of(float sx, float sy, int* x, int* y) {
        // Inverse of view_stage_at, rounded to whole pixels. With the view centred on 0, stage X
        // 1000 gives (2688 - 1000) / 5376 * 537 = 168.6, so pixel 169.
        const stage::ViewState& v = stage::view();
        const float w = stage::view_width(), h = stage::view_height();
        *x = int(std::lround((v.cx + w / 2 - sx) / w * float(v.width)));
        *y = int(std::lround((sy - (v.cy - h / 2)) / h * float(v.height)));
    }
    static unsigned long no_add(unsigned long, void (*)(void*), void*) { return 0; }
    static void no_remove(unsigned long) {}
    static constexpr StageTimer kNoTimer = {no_add, no_remove};
};

TEST_F(StageViewInput, PointerPositionsMapToTheStageWithXGrowingLeft) {
    stage::view().cx = 100;
    stage::view().cy = -50;
    float sx, sy;
    // The upper left corner has the largest X and the smallest Y: 100 + 2688 = 2788 and -50 - 2688
    // = -2738.
    stage::view_stage_at(0, 0, &sx, &sy);
    EXPECT_NEAR(sx, 100 + 5376 / 2.0, 1e-2);
    EXPECT_NEAR(sy, -50 - 5376 / 2.0, 1e-2);
    stage::view_stage_at(537, 537, &sx, &sy);
    EXPECT_NEAR(sx, 100 - 5376 / 2.0, 1e-2);
    EXPECT_NEAR(sy, -50 + 5376 / 2.0, 1e-2);
    // Four-by-four binning shows the same sample width.
    ccdstruct->giActiveBinning = 4;
    EXPECT_NEAR(stage::view_width(), 5376, 1e-2);
    ccdstruct->giActiveBinning = 1;
    // Wheel -100 is a zoom of 1/101, so the view becomes 101 times as wide.
    stage::view_set_wheel(-100);
    EXPECT_NEAR(stage::view_width(), 5376 * 101.0, 1);
}

TEST_F(StageViewInput, DraggingTheFieldMovesTheStage) {
    // The pointer moves 20 screen pixels right and 10 down: towards smaller
    // X and larger Y. Shift keeps X, Control keeps Y.
    const float per = 5376.0f / 537;
    for (unsigned int state : {0u, unsigned(ShiftMask), unsigned(ControlMask)}) {
        peer().clear_lines();
        clear_records();
        // Read again in each pass, because the drag before it has moved the stage.
        const float x0 = link_test::x(), y0 = link_test::y();
        int x, y;
        screen_of(x0, y0, &x, &y);
        float px, py;  // the stage position under the press
        stage::view_stage_at(x, y, &px, &py);
        stage::view_press(1, x, y);
        stage::view_motion(x + 20, y + 10, state);
        // The release times are 10000, 11000 and 14000, too far apart for two drags to count as a
        // double click.
        stage::view_release(1, x + 20, y + 10, 10000 + state * 1000);
        const Strings moves = peer().lines_of("AXY");
        ASSERT_EQ(moves.size(), 1u) << state;
        float mx, my;
        ASSERT_EQ(std::sscanf(moves[0].c_str(), "AXY,%f,%f,1", &mx, &my), 2);
        // A free axis ends at the position under the released pointer, about 200 um in X and 100
        // um in Y from the press. It is counted from px and py because rounding to a pixel can put
        // the press up to 5 um away from x0 and y0. A kept axis must return the starting value
        // itself.
        const float want_x = state & ShiftMask ? x0 : px - 20 * per;
        const float want_y = state & ControlMask ? y0 : py + 10 * per;
        EXPECT_NEAR(mx, want_x, 0.01) << state;
        EXPECT_NEAR(my, want_y, 0.01) << state;
        EXPECT_EQ(recorded(), Strings{"CCD"});
    }
}

TEST_F(StageViewInput, ATargetOutsideTheTravelIsRefused) {
    link_test::x() = 2900;
    int x, y;
    screen_of(2900, 0, &x, &y);
    stage::view_press(1, x, y);
    stage::view_motion(x - 20, y, 0);  // 200 um towards larger X
    // 2900 plus 200 is 3100, past the limit of 3000: the drag sends no move, warns, and does not
    // run CCD either.
    stage::view_release(1, x - 20, y, 5000);
    EXPECT_TRUE(peer().lines_of("AXY").empty());
    EXPECT_EQ(dialog_texts("WARNING"),
              Strings{"Requested location is outside of the stage boundaries."});
    EXPECT_TRUE(recorded().empty());
}

TEST_F(StageViewInput, DoubleClickVisitsAPointWithinTenPixels) {
    link_test::PointListScript& c = peer();
    c.set_points({{1, 1000, 0, 0, 0, ""}, {2, -500, 300, 0, 0, ""}});
    fill_table({{1, 1000, 0, 0, 0, ""}, {2, -500, 300, 0, 0, ""}});
    const float per = 5376.0f / 537;
    int x, y;
    screen_of(-500 + 15 * per, 300, &x, &y);  // 15 pixels away
    stage::view_release(1, x, y, 1000);
    // 200 after the first release is quick enough for a double click, so only the distance keeps
    // the point from being visited.
    stage::view_release(1, x, y, 1200);
    EXPECT_TRUE(c.lines_of("VP").empty());
    screen_of(-500 + 6 * per, 300 - 6 * per, &x, &y);  // 8.5 pixels away
    stage::view_release(1, x, y, 3000);
    // A gap of exactly 350 still counts as a double click; the 351 further down does not.
    stage::view_release(1, x, y, 3350);
    EXPECT_EQ(c.lines_of("VP"), Strings{"VP,2,1"});
    // Slower than the multi-click time: two single clicks.
    stage::view_release(1, x, y, 5000);
    stage::view_release(1, x, y, 5351);
    EXPECT_EQ(c.lines_of("VP").size(), 1u);
}

TEST_F(StageViewInput, KeysStepTheStageAndWheelZooms) {
    K3DSetCurrentLMCState(0, 0);
    ccdstruct->gfGUI_XStep = 5;
    ccdstruct->gfGUI_YStep = 7;
    // Left raises X and Up lowers Y, matching a view where X grows to the left and Y downwards.
    for (unsigned long key : {XK_Left, XK_Right, XK_Up, XK_Down}) stage::view_key(key);
    EXPECT_EQ(peer().lines_of("RX"), (Strings{"RX,5.000,0", "RX,-5.000,0"}));
    EXPECT_EQ(peer().lines_of("RY"), (Strings{"RY,-7.000,0", "RY,7.000,0"}));

    std::vector<uint16_t> image(100 * 100, 10);
    const float range[4] = {0, 100, 1, 0};
    iMakeStageThumbnail(image.data(), 100, 100, 520, range, 0, 0);
    // Both images have the same place and wavelength; the changed resolution is what gives the
    // second a thumbnail of its own instead of replacing the first.
    vSetThumbnailResolution(2);
    iMakeStageThumbnail(image.data(), 100, 100, 520, range, 0, 0);
    ASSERT_EQ(iGetStageThumbnailCount(), 2);
    stage::view_key(XK_c);
    EXPECT_EQ(iGetStageThumbnailCount(), 0);

    stage::view_press(5, 10, 10);
    EXPECT_EQ(stage::view().wheel, 2);
    EXPECT_FLOAT_EQ(stage::view().zoom, 2);
    // Three presses take the wheel from 2 to -1, one step each.
    for (int i = 0; i < 3; ++i) stage::view_press(4, 10, 10);
    EXPECT_EQ(stage::view().wheel, -1);
    EXPECT_NEAR(stage::view().zoom, 1 - 1.0 / 101, 1e-6);
}

TEST_F(StageViewInput, TheFieldStaysInView) {
    stage::view().cx = 0;
    stage::view().cy = 0;
    link_test::x() = 2700;
    stage::view_keep_field();
    // The field reaches 50 um beyond the stage position, to 2750, while the view ends at 2688. The
    // centre moves by just the missing 62 um, which puts the field's edge on the view's edge.
    EXPECT_NEAR(stage::view().cx, 2700 + 50 - 5376 / 2.0, 1e-2);
    link_test::y() = -2700;
    stage::view_keep_field();
    EXPECT_NEAR(stage::view().cy, -2700 - 50 + 5376 / 2.0, 1e-2);
}

}  // namespace
