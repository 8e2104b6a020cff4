// Panel mosaics: the grid against a direct construction, the PANEL
// argument checks and the walk of FIRSTPANEL and NEXTPANEL against a
// controller whose stage follows the moves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/ccd_record.h"
#include "core/macro_run_state.h"
#include "stage/panels.h"
#include "stage/stage_keywords.h"
#include "stage/stage_points.h"
#include "stage_fixture.hpp"

namespace {

using stage_test::StageFixture;
using Strings = std::vector<std::string>;

struct Spot {
    float x, y;
};

// Returns the panel centres in visiting order as a plain vector. iCalcPanelGrid writes the two
// counts and hands back an array of x, y pairs, so panel k sits at elements 2k and 2k + 1. The
// counts must be written even when the call reports an error, because they bound the copy.
std::vector<Spot> grid(int xo, int yo, int width, int height, float x1, float y1, float x2,
                       float y2, int* columns, int* rows, int* result = nullptr) {
    float* positions = nullptr;
    const int r = iCalcPanelGrid(xo, yo, width, height, columns, rows, x1, y1, x2, y2, &positions);
    if (result) *result = r;
    std::vector<Spot> out;
    for (int k = 0; k < *columns * *rows; ++k)
        out.push_back({positions[2 * k], positions[2 * k + 1]});
    // The array came through the out parameter and belongs to the caller, who releases it with
    // free and not delete.
    std::free(positions);
    return out;
}

class PanelGrid : public StageFixture {};

TEST_F(PanelGrid, CoversTheRectangleCentredOnItsMiddle) {
    set_camera(1.0f, 512, 512);
    int columns = 0, rows = 0;
    // Both corners coincide, so the rectangle has no extent and a single panel lies on the point
    // itself.
    std::vector<Spot> one = grid(0, 0, 512, 512, 0, 0, 0, 0, &columns, &rows);
    EXPECT_EQ(columns, 1);
    EXPECT_EQ(rows, 1);
    EXPECT_FLOAT_EQ(one[0].x, 0);
    EXPECT_FLOAT_EQ(one[0].y, 0);

    // A 1000 um strip needs ceil((512 + 1000) / 512) panels around x = 500.
    std::vector<Spot> strip = grid(0, 0, 512, 512, 0, 0, 1000, 0, &columns, &rows);
    ASSERT_EQ(columns, 3);
    ASSERT_EQ(rows, 1);
    // The middle panel sits on x = 500 and its neighbours one image width of 512 um away, which
    // puts the centres at -12, 500 and 1012.
    const float xs[] = {500 - 512, 500, 500 + 512};
    for (int c = 0; c < 3; ++c) {
        EXPECT_FLOAT_EQ(strip[size_t(c)].x, xs[c]) << c;
        EXPECT_FLOAT_EQ(strip[size_t(c)].y, 0) << c;
    }
    // Only the counts are wanted.
    EXPECT_EQ(iCalcPanelGrid(0, 0, 512, 512, &columns, &rows, 0, 0, 1000, 0, nullptr), 0);
    EXPECT_EQ(columns, 3);
}

TEST_F(PanelGrid, WalksRowsInSerpentineOrder) {
    set_camera(0.5f, 200, 100);
    int columns = 0, rows = 0;
    // Overlaps of 20 and 10 pixels: steps 90 and 45 um. The extents need
    // three columns and two rows.
    const float x1 = 100, y1 = -50, x2 = 100 + 150, y2 = -50 + 20;
    std::vector<Spot> walk = grid(20, 10, 200, 100, x1, y1, x2, y2, &columns, &rows);
    ASSERT_EQ(columns, 3);
    ASSERT_EQ(rows, 2);
    // With 0.5 um pixels the steps are 0.5 * (200 - 20) = 90 um and 0.5 * (100 - 10) = 45 um. The
    // rectangle's middle is (175, -40), so the columns lie at x = 85, 175 and 265 and the rows at
    // y = -62.5 and -17.5.
    const float sx = 0.5f * 180, sy = 0.5f * 90;
    const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
    // Three columns straddle the middle one, hence c - 1. Two rows lie half a step to either side
    // of the middle, hence r - 0.5.
    auto at = [&](int c, int r) {
        return Spot{cx + (float(c) - 1) * sx, cy + (float(r) - 0.5f) * sy};
    };
    const Spot expected[] = {at(0, 0), at(1, 0), at(2, 0), at(2, 1), at(1, 1), at(0, 1)};
    for (int k = 0; k < 6; ++k) {
        EXPECT_NEAR(walk[size_t(k)].x, expected[k].x, 1e-3) << k;
        EXPECT_NEAR(walk[size_t(k)].y, expected[k].y, 1e-3) << k;
    }
    // Corners given the other way round walk from the other side.
    std::vector<Spot> back = grid(20, 10, 200, 100, x2, y2, x1, y1, &columns, &rows);
    // Swapping the corners reverses both directions: the walk begins at column 2 of row 1, runs to
    // column 0, then returns along row 0 and ends at column 2 again.
    EXPECT_NEAR(back[0].x, at(2, 1).x, 1e-3);
    EXPECT_NEAR(back[0].y, at(2, 1).y, 1e-3);
    EXPECT_NEAR(back[5].x, at(2, 0).x, 1e-3);
}

TEST_F(PanelGrid, AHugeRectangleIsCutAtAThousandPanelsASide) {
    set_camera(1.0f, 64, 64);
    int columns = 0, rows = 0;
    // The first extent is far beyond what an int can hold once divided by the panel size, so the
    // count has to be limited before it becomes an integer. Cutting the grid is no error: the
    // result stays 0.
    EXPECT_EQ(iCalcPanelGrid(0, 0, 64, 64, &columns, &rows, 0, 0, 1e30f, 1e9f, nullptr), 0);
    EXPECT_EQ(columns, 1000);
    EXPECT_EQ(rows, 1000);
}

TEST_F(PanelGrid, AnOverlapAsWideAsTheImageGivesOnePanel) {
    set_camera(1.0f, 64, 64);
    int columns = 0, rows = 0, result = 0;
    // An overlap of 64 on a 64 pixel image leaves a step of zero, and 70 further down makes it
    // negative. Both return 1, and the grid falls back to one panel instead of dividing by such a
    // step.
    grid(64, 0, 64, 64, 0, 0, 500, 500, &columns, &rows, &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(columns * rows, 1);
    grid(0, 70, 64, 64, 0, 0, 500, 500, &columns, &rows, &result);
    EXPECT_EQ(result, 1);
}

class PanelKeywords : public StageFixture {
  protected:
    // The base fixture is set up first and the camera afterwards. A 512 um field makes the 1000 um
    // strip used below three panels long.
    void SetUp() override {
        StageFixture::SetUp();
        set_camera(1.0f, 512, 512);
    }
    Strings moves() { return peer().lines_of("AXY"); }
};

TEST_F(PanelKeywords, RefusesBadArguments) {
    start_moving_peer();
    struct Case {
        const char* line;
        const char* message;
    };
    // In the row from -3e38 to 3e38 each corner is a finite float, but their distance of 6e38 is
    // not, so it is refused like nan and inf. The last row passes a seventh number, 2, that
    // disagrees with the three panels the rectangle gives.
    const Case cases[] = {
        {"PANEL 0,0,1000,0,0", "Syntax error, use: PANEL X1 Y1 X2 Y2 XOVERLAP YOVERLAP"},
        {"PANEL a,b,c,d,e,f", "Syntax error, use: PANEL X1 Y1 X2 Y2 XOVERLAP YOVERLAP"},
        {"PANEL 1,2,3,4,5", "Syntax error, use: PANEL X1 Y1 X2 Y2 XOVERLAP YOVERLAP"},
        {"PANEL", "Syntax error, use: PANEL X1 Y1 X2 Y2 XOVERLAP YOVERLAP"},
        // Corners the stage could not be sent.
        {"PANEL nan,0,1000,0,0,0", "Syntax error, use: PANEL X1 Y1 X2 Y2 XOVERLAP YOVERLAP"},
        {"PANEL 0,0,0,inf,0,0", "Syntax error, use: PANEL X1 Y1 X2 Y2 XOVERLAP YOVERLAP"},
        {"PANEL -3e38,0,3e38,0,0,0", "Syntax error, use: PANEL X1 Y1 X2 Y2 XOVERLAP YOVERLAP"},
        {"PANEL 0,0,1000,0,512,0", "Stitch error: the overlap is larger than the image size."},
        {"PANEL 0,0,1000,0,0,600", "Stitch error: the overlap is larger than the image size."},
        {"PANEL 0,0,1000,0,0,0,2",
         "Panel collection conditions have changed.\nRedesign the experiment and try again."},
    };
    for (const Case& c : cases) {
        clear_records();
        EXPECT_EQ(run(c.line), -1) << c.line;
        EXPECT_EQ(dialog_texts("ERROR"), Strings{c.message}) << c.line;
    }
    // A seventh number of 3 agrees with the computed count and -1 is accepted too. Blanks serve as
    // separators as well as commas.
    for (const char* line : {"PANEL 0,0,1000,0,0,0,-1", "PANEL 0,0,1000,0,0,0,3",
                             "PANEL 0 0 1000 0 0 0", "PANEL 0,0,1000,0,0,0"}) {
        clear_records();
        EXPECT_EQ(run(line), 1) << line;
        EXPECT_TRUE(dialogs().empty()) << line;
        EXPECT_EQ(iGetPanelCount(), 3) << line;
    }
    // This covers refused and accepted lines alike: PANEL lays out the grid but sends no stage
    // move.
    EXPECT_TRUE(moves().empty());
}

TEST_F(PanelKeywords, WalkVisitsEachPanelThenStops) {
    start_moving_peer();
    record_keywords({"AFTEST", "SLTEST", "THIRD"});
    ASSERT_EQ(run("PANEL 0,0,1000,0,0,0"), 1);
    EXPECT_EQ(iGetCurrentPanelRow(), -1);
    EXPECT_EQ(iGetCurrentPanelColumn(), -1);

    // Three commands are given and two are run: the third is dropped without making the keyword
    // fail.
    EXPECT_EQ(run("FIRSTPANEL AFTEST 1;SLTEST 2;THIRD"), 1);
    EXPECT_EQ(recorded(), (Strings{"AFTEST 1", "SLTEST 2"}));
    EXPECT_EQ(iGetCurrentPanelIndex(), 0);
    EXPECT_FLOAT_EQ(link_test::x(), -12);
    EXPECT_EQ(run("NEXTPANEL"), 1);
    EXPECT_EQ(run("NEXTPANEL"), 1);
    EXPECT_EQ(iGetCurrentPanelColumn(), 2);
    EXPECT_EQ(iGetCurrentPanelRow(), 0);
    EXPECT_FLOAT_EQ(link_test::x(), 1012);
    EXPECT_EQ(moves(),
              (Strings{"AXY,-12.000,0.000,1", "AXY,500.000,0.000,1", "AXY,1012.000,0.000,1"}));

    // The walk is complete: nothing moves.
    EXPECT_EQ(run("NEXTPANEL"), 1);
    EXPECT_EQ(moves().size(), 3u);
    // Over-running starts again at panel 0 and fails.
    EXPECT_EQ(run("NEXTPANEL"), -1);
    EXPECT_EQ(moves().size(), 4u);
    EXPECT_EQ(moves().back(), "AXY,-12.000,0.000,1");
    EXPECT_EQ(iGetCurrentPanelIndex(), 0);
    EXPECT_TRUE(dialogs().empty());
}

// Differs from the plain walk in two ways: the compensation state set to 0 shows up as the last
// field of the move, and the grid is centred on the visited point instead of the rectangle's own
// middle.
TEST_F(PanelKeywords, FollowsTheCompensationStateAndTheVisitedPoint) {
    start_moving_peer({{4, 2000, 3000, 0, 0, ""}});
    K3DSetCurrentLMCState(0, 0);
    ASSERT_EQ(run("PANEL 0,0,1000,0,0,0"), 1);
    // An experiment visiting points centres the grid on the point matched last.
    fill_table({{4, 2000, 3000, 0, 0, ""}});
    // The argument is a table index, not the controller's point number 4. Point (2000, 3000)
    // becomes the grid's middle, so the first of three panels lies at x = 2000 - 512 = 1488.
    vSetLastMatchedStagePoint(0);
    psMacroRunState()->running = 1;
    psMacroRunState()->num_points = 1;
    EXPECT_EQ(run("FIRSTPANEL"), 1);
    EXPECT_EQ(moves(), Strings{"AXY,1488.000,3000.000,0"});
}

TEST_F(PanelKeywords, WithoutPanelsTheWalkFails) {
    start_moving_peer();
    // PANEL was not run in this test, so neither keyword has a grid to walk, and both fail without
    // a move.
    EXPECT_EQ(run("FIRSTPANEL"), -1);
    EXPECT_EQ(run("NEXTPANEL"), -1);
    EXPECT_TRUE(moves().empty());
}

}  // namespace
