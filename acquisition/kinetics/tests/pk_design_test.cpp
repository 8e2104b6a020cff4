// The Flashtrace design model in-process: line regions, polygon fills
// (against an independent even-odd test of the grid cells), the region and
// vertex limits, deletions and the design defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "camera/cam_info.h"
#include "camera/camera_module.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "ct_test/work_dir.hpp"
#include "imwin/session.h"
#include "controller_client/laser_module.h"
#include "kinetics/pk_design.h"
#include "kinetics/pk_macro.h"
#include "kinetics/pk_scan.h"
#include "formkit/dialog_hook.h"
#include "link_fixture.hpp"

// After the test headers: Xlib's macros clash with theirs.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "kinetics/pk_designer.h"

namespace {

using Cells = std::set<std::pair<int, int>>;

std::vector<std::string> g_warnings;
int g_answer = 1;

const PKControlUi kUi = {
    [](const char* text) { g_warnings.emplace_back(text); },
    [](const char* text) { g_warnings.emplace_back(text); },
    [](const char*, int) {},
    [](const char*) { return g_answer; },
    [](int) {},
};

// The design on an emulated controller link (the laser module's built-in
// tables).
class PKDesign : public link_test::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        set_transport("emulator", 0);
        IWSetConfig("K3D_EMULATE_KBW", "yes");
        IWSetConfig("K3D_LASER_EMULATION", "q6");
        vPKResetDesignForTesting();
        vSetPKControlUi(&kUi);
        g_warnings.clear();
        g_answer = 1;
        psNewPKEvent(0);
    }
    void TearDown() override {
        vPKResetDesignForTesting();
        vSetPKControlUi(nullptr);
        IWSetConfig("K3D_EMULATE_KBW", "");
        IWSetConfig("K3D_LASER_EMULATION", "");
        LinkFixture::TearDown();
    }

    // A closed polygon region of the active set with these vertices.
    static PKPolygon* polygon(const std::vector<std::pair<float, float>>& vertices) {
        PKPolygon* g = psPKNewPolygon(0);
        if (!g) return nullptr;
        for (auto [x, y] : vertices) vPKAddPolygonVertex(g, x, y);
        g->closed = 1;
        return g;
    }

    // Spots of the active set as whole pixel positions.
    static Cells spots(int set = 0) {
        int slots = 0;
        const PKEventPoint* p = psPKGetSet(set, &slots);
        Cells out;
        for (int i = 0; i < slots; i++)
            if (p[i].kind == 1) out.insert({int(std::lround(p[i].x)), int(std::lround(p[i].y))});
        return out;
    }
};

TEST_F(PKDesign, ALineOfSpotsAndItsBox) {
    const int id = iPKAddLineRegion(nullptr, 0, 0, 45, 0, 20);
    ASSERT_GT(id, 0);
    // The start point is the drawing's first click, not added here.
    EXPECT_EQ(spots(), (Cells{{20, 0}, {40, 0}}));
    const PKPolygon* g = psPKFindPolygon(id);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->kind, 1);
    EXPECT_EQ(g->closed, 1);
    ASSERT_EQ(g->numVertices, 5);
    const float expected[5][2] = {{-9, -9}, {49, -9}, {49, 9}, {-9, 9}, {-9, -9}};
    for (int i = 0; i < 5; i++) {
        EXPECT_NEAR(g->vertices[i * 3], expected[i][0], 1e-4) << i;
        EXPECT_NEAR(g->vertices[i * 3 + 1], expected[i][1], 1e-4) << i;
    }
    // Shorter than one spacing: nothing made.
    EXPECT_EQ(iPKAddLineRegion(nullptr, 0, 0, 19.9f, 0, 20), 0);
    EXPECT_EQ(iPKNumPolygons(), 1);
}

TEST_F(PKDesign, PolygonFillsMatchTheGridCentres) {
    struct Case {
        const char* name;
        std::vector<std::pair<float, float>> vertices;
        Cells expected;
    };
    const Case cases[] = {
        {"square from the origin",
         {{0, 0}, {60, 0}, {60, 60}, {0, 60}, {0, 0}},
         {{10, 10},
          {30, 10},
          {50, 10},
          {10, 30},
          {30, 30},
          {50, 30},
          {10, 50},
          {30, 50},
          {50, 50}}},
        // The truncated window clips the negative column and row; the right
        // edge keeps its cell, the top edge's scan line has no span.
        {"centred square",
         {{-30, -30}, {30, -30}, {30, 30}, {-30, 30}, {-30, -30}},
         {{-10, -10}, {10, -10}, {30, -10}, {-10, 10}, {10, 10}, {30, 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vPKResetDesignForTesting();
        psNewPKEvent(0);
        PKPolygon* g = polygon(c.vertices);
        ASSERT_NE(g, nullptr);
        vPKFillPolygon(g);
        EXPECT_EQ(spots(), c.expected);
        int slots = 0;
        const PKEventPoint* p = psPKGetSet(0, &slots);
        for (int i = 0; i < slots; i++) EXPECT_EQ(p[i].region, g->id);
    }
}

// Cell centres inside the polygon by the even-odd rule, clipped to the
// truncated grid window, computed by Python.
Cells python_even_odd(const std::vector<std::pair<float, float>>& vertices, double spacing) {
    std::ostringstream script;
    script << "import math\n"
           << "s=" << spacing << "\nv=[";
    for (auto [x, y] : vertices) script << "(" << x << "," << y << "),";
    script << "]\n"
           << "g=[(x/s,y/s) for x,y in v]\n"
           << "x0=int(min(p[0] for p in g)); x1=int(max(p[0] for p in g))\n"
           << "y0=int(min(p[1] for p in g)); y1=int(max(p[1] for p in g))\n"
           << "def inside(px,py):\n"
           << "  c=False\n"
           << "  for i in range(len(g)):\n"
           << "    (ax,ay),(bx,by)=g[i],g[(i+1)%len(g)]\n"
           << "    if (ay>py)!=(by>py) and px < ax+(py-ay)*(bx-ax)/(by-ay): c=not c\n"
           << "  return c\n"
           << "for y in range(y0,y1+1):\n"
           << "  for x in range(x0,x1+1):\n"
           << "    if inside(x+0.5,y+0.5): print(round((x+0.5)*s), round((y+0.5)*s))\n";
    ct_test::WorkDir dir;
    const std::string path = dir.path() + "/even_odd.py";
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(script.str().c_str(), f);
    std::fclose(f);
    FILE* p = popen(("/usr/bin/python3 " + path).c_str(), "r");
    Cells out;
    int x = 0, y = 0;
    while (p && std::fscanf(p, "%d %d", &x, &y) == 2) out.insert({x, y});
    if (p) pclose(p);
    return out;
}

TEST_F(PKDesign, ConcavePolygonFillsAgreeWithAnEvenOddTest) {
    // Vertices off the half-cell grid, so no edge passes through a centre.
    const std::vector<std::vector<std::pair<float, float>>> outlines = {
        // An L shape.
        {{-83, -71}, {97, -63}, {93, -13}, {7, -17}, {11, 119}, {-77, 113}, {-83, -71}},
        // A U opening upwards.
        {{-101, -97},
         {103, -93},
         {99, 87},
         {43, 91},
         {47, -33},
         {-37, -29},
         {-41, 93},
         {-97, 89},
         {-101, -97}},
        // A star (self-touching arms) with a notch.
        {{3, -121},
         {33, -37},
         {123, -31},
         {51, 21},
         {77, 113},
         {1, 57},
         {-73, 117},
         {-49, 23},
         {-119, -33},
         {-31, -39},
         {3, -121}},
    };
    for (size_t i = 0; i < outlines.size(); i++) {
        SCOPED_TRACE(i);
        vPKResetDesignForTesting();
        psNewPKEvent(0);
        PKPolygon* g = polygon(outlines[i]);
        ASSERT_NE(g, nullptr);
        vPKFillPolygon(g);
        const Cells expected = python_even_odd(outlines[i], 20);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(spots(), expected);
    }
}

TEST_F(PKDesign, RegionAndVertexLimits) {
    for (int i = 0; i < PK_MAX_POLYGONS; i++) ASSERT_NE(psPKNewPolygon(0), nullptr) << i;
    EXPECT_EQ(psPKNewPolygon(0), nullptr);
    EXPECT_EQ(iPKAddLineRegion(nullptr, 0, 0, 100, 0, 20), 0);
    EXPECT_EQ(g_warnings, std::vector<std::string>(2, "No more than 50 polygons can be used"));
    EXPECT_EQ(iPKNumPolygons(), PK_MAX_POLYGONS);

    vPKResetDesignForTesting();
    psNewPKEvent(0);
    g_warnings.clear();
    // A circle of 100 vertices is filled; one more vertex is refused.
    for (int n : {100, 101}) {
        std::vector<std::pair<float, float>> circle;
        for (int k = 0; k < n; k++)
            circle.push_back(
                {float(55 * std::cos(k * 2 * M_PI / n)), float(55 * std::sin(k * 2 * M_PI / n))});
        vPKFillPolygon(polygon(circle));
    }
    EXPECT_GT(iPKDefinedPoints(0), 0);
    EXPECT_EQ(g_warnings,
              std::vector<std::string>{"Can only handle polygons with less than 100 vertices"});
}

TEST_F(PKDesign, DeletionsKeepSlotsAndSpareRegionsOfOtherSets) {
    vPKAddPoint(1, 2, 0, 0);
    vPKAddPoint(3, 4, 0, 0);
    PKDesignSettings* d = psPKDesign();
    EXPECT_EQ(d->selectedPoint, 1);
    vPKDeleteSelectedPoint();
    int slots = 0;
    const PKEventPoint* p = psPKGetSet(0, &slots);
    EXPECT_EQ(slots, 2);
    EXPECT_EQ(iPKDefinedPoints(0), 1);
    EXPECT_EQ(p[1].kind, -1);
    EXPECT_EQ(d->selectedPoint, -1);

    // A line made in set A, then set B active: its region has no points
    // there and stays.
    const int id = iPKAddLineRegion(nullptr, 0, 0, 60, 0, 20);
    ASSERT_GT(id, 0);
    d->event->activeSet = 1;
    d->selectedRegion = id;
    vPKDeleteSelectedPolygon();
    EXPECT_NE(psPKFindPolygon(id), nullptr);
    EXPECT_EQ(d->selectedRegion, 0);
    EXPECT_EQ(iPKDefinedPoints(0), 4);

    // Back in set A the region goes with its points.
    d->event->activeSet = 0;
    d->selectedRegion = id;
    vPKDeleteSelectedPolygon();
    EXPECT_EQ(psPKFindPolygon(id), nullptr);
    EXPECT_EQ(iPKDefinedPoints(0), 1);
    // The region list goes with its last region.
    EXPECT_EQ(gsPKPolygonList, nullptr);

    // Delete all asks; No keeps everything, Yes empties the set.
    iPKAddLineRegion(nullptr, 0, 0, 60, 0, 20);
    g_answer = 0;
    vPKDeleteAllPoints();
    EXPECT_EQ(iPKNumPolygons(), 1);
    g_answer = 1;
    vPKDeleteAllPoints();
    EXPECT_EQ(psPKGetSet(0, &slots), nullptr);
    EXPECT_EQ(slots, 0);
    EXPECT_EQ(iPKNumPolygons(), 0);
    EXPECT_EQ(gsPKPolygonList, nullptr);
}

TEST_F(PKDesign, ASpacingChangeRebuildsTheActiveSetsRegions) {
    const int line = iPKAddLineRegion(nullptr, 0, 0, 60, 0, 20);
    vPKFillPolygon(polygon({{0, 0}, {60, 0}, {60, 60}, {0, 60}, {0, 0}}));
    EXPECT_EQ(iPKDefinedPoints(0), 3 + 9);
    psPKDesign()->patternSpacing = 30;
    vPKRegeneratePatterns();
    // The line gets its start point and 2 spots; the square 4 cells.
    EXPECT_EQ(iPKDefinedPoints(0), 3 + 4);
    int slots = 0;
    const PKEventPoint* p = psPKGetSet(0, &slots);
    int on_line = 0;
    for (int i = 0; i < slots; i++)
        if (p[i].kind == 1 && p[i].region == line) on_line++;
    EXPECT_EQ(on_line, 3);
}

TEST_F(PKDesign, DefaultsOfANewEventAndTheDesign) {
    PKDesignSettings* d = psPKDesign();
    // Program start values before the first reset.
    EXPECT_FLOAT_EQ(d->preInterval, 0.5f);
    d->preImages = 9;
    d->timeCourseStyle = 2;
    d->event->pattern = 1;
    vPKSetDesignDefaults();
    EXPECT_FLOAT_EQ(d->preInterval, 1.0f);
    EXPECT_EQ(d->preImages, 3);
    EXPECT_EQ(d->postImages, 32);
    EXPECT_EQ(d->timeCourseStyle, 0);
    EXPECT_EQ(d->timeMark, 3);
    EXPECT_FLOAT_EQ(d->imagingDuration, 120);
    EXPECT_STREQ(d->exposureText, "0.1000");
    EXPECT_EQ(d->event->pattern, 0);
    EXPECT_STREQ(d->event->patternText, "Use Current Center Point");
    EXPECT_STREQ(d->event->motionText, "Optimize for Position");
    EXPECT_EQ(d->event->numEvents, 1);
    EXPECT_EQ(d->modified, 0);
}

}  // namespace

namespace {

// The drawing tools on a 200 x 100 image (centre (100, 50)).
class PKDrawing : public PKDesign {
  protected:
    void SetUp() override {
        PKDesign::SetUp();
        ccdstruct->nx = 200;
        ccdstruct->ny = 100;
    }
    static void click(float x, float y, unsigned state = 0, float zoom = 1) {
        vPKHandleImagePick(x, y, state, zoom);
    }
};

TEST_F(PKDrawing, SelectPicksSpotsCloserThanEightPixels) {
    vPKSetDrawMode(kPKModePoint);
    click(120, 50);
    EXPECT_EQ(spots(), (Cells{{20, 0}}));
    vPKSetDrawMode(kPKModeSelect);
    PKDesignSettings* d = psPKDesign();
    click(127.9f, 50);
    EXPECT_EQ(d->selectedPoint, 0);
    click(128.0f, 50);
    EXPECT_EQ(d->selectedPoint, -1);
    // Outside the image nothing changes.
    click(201, 50);
    click(-1, 50);
    EXPECT_EQ(g_warnings, std::vector<std::string>(2, "Pick is outside of the image"));
    EXPECT_EQ(iPKDefinedPoints(0), 1);
}

TEST_F(PKDrawing, PolygonsCloseOnlyNearTheirFirstVertexAtTheZoom) {
    vPKSetDrawMode(kPKModePolygon);
    // Zoom 2: "near" is within 2 image pixels on both axes.
    click(40, 20, 0, 2);
    click(160, 20, 0, 2);
    click(160, 80, 0, 2);
    ASSERT_EQ(iPKNumPolygons(), 1);
    PKPolygon* g = gsPKPolygonList[0];
    click(161.5f, 21.5f, 0, 2);  // near the second vertex: only adds one
    EXPECT_EQ(g->numVertices, 4);
    EXPECT_EQ(g->closed, 0);
    click(42.5f, 80, 0, 2);
    click(42.5f, 20, 0, 2);  // 2.5 pixels off the first: another vertex
    EXPECT_EQ(g->numVertices, 6);
    click(41.9f, 21.9f, 0, 2);
    EXPECT_EQ(g->numVertices, 7);
    EXPECT_EQ(g->closed, 1);
    EXPECT_EQ(psPKDesign()->selectedRegion, g->id);
    EXPECT_GT(iPKDefinedPoints(0), 0);

    // A third click near the first of two vertices removes the polygon.
    click(150, 10);
    click(190, 10);
    ASSERT_EQ(iPKNumPolygons(), 2);
    click(151, 11);
    EXPECT_EQ(iPKNumPolygons(), 1);
    EXPECT_EQ(g_warnings.back(), "You must define at least 3 points\nto create a polygon");
}

// The tool toggles: switching Line or Poly off, or Line on, leaves a
// pending first line point and an open polygon to be continued; S ends the
// one its tool began, Point and Poly end a pending line point.
TEST_F(PKDrawing, ToolTogglesKeepUnfinishedDrawingForLater) {
    PKDesignSettings* d = psPKDesign();
    vPKToolToggled(kPKModePolygon, 1);
    click(40, 20);
    click(160, 20);
    vPKToolToggled(kPKModePolygon, 0);
    EXPECT_EQ(d->mode, kPKModeSelect);
    ASSERT_EQ(iPKNumPolygons(), 1);
    vPKToolToggled(kPKModeLine, 1);
    click(20, 80);
    EXPECT_EQ(d->linePending, 1);
    vPKToolToggled(kPKModeLine, 0);
    EXPECT_EQ(d->linePending, 1);
    // S after Line with a polygon open ends neither.
    vPKToolToggled(kPKModeSelect, 0);
    EXPECT_EQ(d->mode, kPKModeSelect);
    EXPECT_EQ(d->linePending, 1);
    // Poly ends the pending point and continues the polygon.
    vPKToolToggled(kPKModePolygon, 1);
    EXPECT_EQ(d->linePending, 0);
    click(160, 80);
    click(40, 20);
    ASSERT_EQ(iPKNumPolygons(), 1);
    EXPECT_EQ(gsPKPolygonList[0]->closed, 1);
    // An open polygon goes with S pressed in the polygon tool.
    click(10, 10);
    click(30, 10);
    ASSERT_EQ(iPKNumPolygons(), 2);
    vPKToolToggled(kPKModeSelect, 1);
    EXPECT_EQ(iPKNumPolygons(), 1);
    // Point ends a pending line point.
    vPKToolToggled(kPKModeLine, 1);
    click(20, 90);
    vPKToolToggled(kPKModePoint, 1);
    EXPECT_EQ(d->linePending, 0);
    EXPECT_EQ(d->mode, kPKModePoint);
}

// Another active set ends a line or polygon begun in the set left, so the
// next click cannot join a point of the new set to it.
TEST_F(PKDrawing, AnotherActiveSetEndsUnfinishedDrawingAndSelects) {
    PKDesignSettings* d = psPKDesign();
    vPKSetDrawMode(kPKModePoint);
    d->event->activeSet = 1;
    click(150, 50);
    d->event->activeSet = 0;
    vPKSetDrawMode(kPKModeLine);
    click(20, 80);
    ASSERT_EQ(d->linePending, 1);
    vPKActiveSetChanged(1);
    EXPECT_EQ(d->event->activeSet, 1);
    EXPECT_EQ(d->linePending, 0);
    EXPECT_EQ(d->mode, kPKModeSelect);
    EXPECT_EQ(iPKDefinedPoints(0), 0);
    EXPECT_EQ(iPKNumPolygons(), 0);

    vPKSetDrawMode(kPKModePolygon);
    click(40, 20);
    click(160, 20);
    vPKActiveSetChanged(0);
    EXPECT_EQ(iPKNumPolygons(), 0);
    EXPECT_EQ(iPKDefinedPoints(1), 1);
}

TEST_F(PKDrawing, ModifiersStraightenTheSecondLineClick) {
    struct Case {
        unsigned state;
        Cells expected;  // the start spot and the line's spots
    } cases[] = {
        {0, {{-60, -20}, {-44, -8}, {-28, 4}}},
        {ShiftMask, {{-60, -20}, {-40, -20}, {-20, -20}}},
        {ControlMask, {{-60, -20}, {-60, 0}}},
        {ShiftMask | ControlMask, {{-60, -20}, {-40, -20}, {-20, -20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        vPKResetDesignForTesting();
        psNewPKEvent(0);
        vPKSetDrawMode(kPKModeLine);
        click(40, 30);
        click(80, 60, c.state);
        EXPECT_EQ(spots(), c.expected);
        ASSERT_EQ(iPKNumPolygons(), 1);
        const int id = gsPKPolygonList[0]->id;
        EXPECT_EQ(psPKDesign()->selectedRegion, id);
        int slots = 0;
        const PKEventPoint* p = psPKGetSet(0, &slots);
        for (int i = 0; i < slots; i++) EXPECT_EQ(p[i].region, id) << i;
    }
    // Closer than one spacing: a single spot, nothing selected.
    vPKResetDesignForTesting();
    psNewPKEvent(0);
    vPKSetDrawMode(kPKModeLine);
    click(40, 30);
    click(50, 30);
    EXPECT_EQ(spots(), (Cells{{-60, -20}}));
    EXPECT_EQ(iPKNumPolygons(), 0);
    EXPECT_EQ(psPKDesign()->selectedRegion, 0);
    EXPECT_EQ(psPKDesign()->linePending, 0);
}

TEST_F(PKDrawing, DeletionKeysHonourTheModifiers) {
    vPKSetDrawMode(kPKModePoint);
    click(120, 50);
    ASSERT_EQ(psPKDesign()->selectedPoint, 0);
    vPKHandleImageKey(XK_e, ShiftMask);
    EXPECT_EQ(iPKDefinedPoints(0), 1);
    vPKHandleImageKey(XK_e, ControlMask);
    EXPECT_EQ(iPKDefinedPoints(0), 0);
    // d deletes the selected line with its spots.
    vPKSetDrawMode(kPKModeLine);
    click(40, 30);
    click(100, 30);
    ASSERT_EQ(iPKNumPolygons(), 1);
    vPKHandleImageKey(XK_d, Mod1Mask);
    EXPECT_EQ(iPKNumPolygons(), 1);
    vPKHandleImageKey(XK_d, 0);
    EXPECT_EQ(iPKNumPolygons(), 0);
    EXPECT_EQ(iPKDefinedPoints(0), 0);
}

}  // namespace

namespace {

// Other parts suspend and resume the drawing around their own use of the
// image window; a resume while the Flashtrace page is hidden leaves the
// image window to them.
TEST_F(PKDrawing, ResumingDrawsOnTheImageOnlyWhileThePageIsShown) {
    ASSERT_NE(disstream, nullptr);
    const int32_t saved = *disstream;
    *disstream = 7;
    psPKDesign()->event->pattern = 1;
    vPKSetDesignerBuilt(1);
    EXPECT_EQ(iPKDesignerTabShown(1), 1);
    EXPECT_EQ(iPKEditingHandlersInstalled(), 1);
    EXPECT_EQ(iPKDesignerTabShown(0), 1);
    EXPECT_EQ(iPKEditingHandlersInstalled(), 0);
    iPKResumeEditing(nullptr);
    EXPECT_EQ(iPKEditingHandlersInstalled(), 0);
    // Shown again, a suspend and a resume put the drawing back.
    iPKDesignerTabShown(1);
    iPKSuspendEditing(nullptr);
    EXPECT_EQ(iPKEditingHandlersInstalled(), 0);
    iPKResumeEditing(nullptr);
    EXPECT_EQ(iPKEditingHandlersInstalled(), 1);
    iPKDesignerTabShown(0);
    *disstream = saved;
}

TEST_F(PKDrawing, HiddenKeywordsDispatchToTheDrawing) {
    ASSERT_EQ(iPKRegisterDesignerKeywords(), 1);
    EXPECT_EQ(iPKRegisterDesignerKeywords(), 1);
    vPKSetDrawMode(kPKModePoint);
    click(120, 50);
    for (const char* line : {"^SUSPENDPKEDITING", "^RESUMEPKEDITING", "^REMOVEPKEVENTGRAPHICS",
                             "^REBUILDPKEVENTGRAPHICS"}) {
        *cmd_status = 0;
        EXPECT_EQ(CCDSendCommand(line + 1, 1), 1) << line;
        EXPECT_EQ(*cmd_status, 1) << line;
    }
    // The drawing keeps its points through them.
    EXPECT_EQ(iPKDefinedPoints(0), 1);
}

}  // namespace

namespace {

TEST_F(PKDesign, UniformIntervalsCoupleCountIntervalAndDuration) {
    PKDesignSettings* d = psPKDesign();
    d->postImages = 32;
    d->postInterval = 1.0f;
    vPKTimeCourseStyleChanged(1);
    EXPECT_FLOAT_EQ(d->imagingDuration, 31.0f);
    vPKImagingDurationChanged(62);
    EXPECT_FLOAT_EQ(d->postInterval, 2.0f);
    vPKPostImagesChanged(11);
    EXPECT_FLOAT_EQ(d->imagingDuration, 20.0f);
    // Leaving the uniform style restores the count it started with, and
    // coming back keeps it.
    vPKTimeCourseStyleChanged(0);
    EXPECT_EQ(d->postImages, 32);
    vPKTimeCourseStyleChanged(1);
    EXPECT_EQ(d->postImages, 32);
    // Fewer than two images: the interval stays, the duration follows.
    for (int images : {1, 0}) {
        SCOPED_TRACE(images);
        vPKPostImagesChanged(images);
        vPKImagingDurationChanged(50);
        EXPECT_FLOAT_EQ(d->postInterval, 2.0f);
        EXPECT_FLOAT_EQ(d->imagingDuration, 0.0f);
    }
}

// An imaging interval shorter than the exposure is pointed out when it is
// typed, as when the exposure is.
TEST_F(PKDesign, AnIntervalBelowTheExposureIsPointedOut) {
    ct_test::WorkDir dir;
    const std::string sink = dir.file("dialogs");
    ASSERT_EQ(WMSetDialogHook(sink.c_str()), 1);
    PKDesignSettings* d = psPKDesign();
    d->exposure = 0.5f;
    d->preInterval = 1.0f;
    vPKPostIntervalChanged(2.0f);
    vPKPostIntervalChanged(0.2f);
    // The pre-event interval's own check, and it marks the design modified.
    vPKMarkModified(d->event, 0);
    vPKPreIntervalChanged(0.4f);
    EXPECT_EQ(d->modified, 1);
    WMSetDialogHook(nullptr);
    const std::string text = ct_test::read_file(sink);
    for (const char* warning :
         {"The Post-event imaging interval should\\nbe greater than the Exposure time.",
          "The Pre-event imaging interval should\\nbe greater than the Exposure time."}) {
        ASSERT_NE(text.find(warning), std::string::npos) << warning << "\n" << text;
        EXPECT_EQ(text.find(warning), text.rfind(warning)) << "once: " << text;
    }
}

TEST_F(PKDesign, AsFastAsPossibleRevertsAPatternToTheCentre) {
    ct_test::WorkDir dir;
    const std::string sink = dir.file("dialogs");
    ASSERT_EQ(WMSetDialogHook(sink.c_str()), 1);
    PKEvent* e = psPKDesign()->event;
    e->pattern = 1;
    vPKTimeCourseStyleChanged(2);
    EXPECT_EQ(e->pattern, 0);
    EXPECT_STREQ(e->patternText, "Use Current Center Point");
    // Already at the centre: no second warning.
    vPKTimeCourseStyleChanged(0);
    vPKTimeCourseStyleChanged(2);
    WMSetDialogHook(nullptr);
    const std::string text = ct_test::read_file(sink);
    int warnings = 0;
    for (size_t at = text.find("WARNING\tThe As Fast As Possible time course option");
         at != std::string::npos; at = text.find("WARNING\tThe As Fast", at + 1))
        warnings++;
    EXPECT_EQ(warnings, 1) << text;
}

TEST_F(PKDrawing, ProgressGraphPlotsAtMostFourSpotsWithClippedBoxes) {
    // An image whose pixel value is x + 100 y.
    std::vector<unsigned short> image(200 * 100);
    for (int y = 0; y < 100; y++)
        for (int x = 0; x < 200; x++) image[size_t(y * 200 + x)] = (unsigned short)(x + 100 * y);
    vPKSetDrawMode(kPKModePoint);
    // Six spots; the first at the image corner (its box clipped to 3 x 3).
    for (auto [x, y] : {std::pair{0.0f, 0.0f},
                        {20.0f, 30.0f},
                        {199.5f, 99.5f},
                        {60.0f, 40.0f},
                        {80.0f, 40.0f},
                        {100.0f, 40.0f}})
        click(x, y);
    ASSERT_EQ(iPKDefinedPoints(0), 6);
    vPKGraphAddFrame(0, 1, 1, 1, image.data(), 200, 0.0f, 100);
    vPKGraphAddFrame(1, 1, 1, 1, image.data(), 200, 2.5f, 100);
    // Box means: (0..2, 0..2) -> 1 + 100; (18..22, 28..32) -> 20 + 3000;
    // (197..199, 97..99) -> 198 + 9800; (58..62, 38..42) -> 60 + 4000.
    const double expected[4] = {101, 3020, 9998, 4060};
    for (int k = 0; k < 4; k++) {
        SCOPED_TRACE(k);
        const float* xy = nullptr;
        ASSERT_EQ(iPKGraphPoints(k, &xy), 2);
        EXPECT_NEAR(xy[1], expected[k], 1e-3);
        EXPECT_FLOAT_EQ(xy[2], 2.5f);
    }
    EXPECT_EQ(iPKGraphPoints(4, nullptr), 0);
    // Without defined points one curve follows the image centre.
    vPKGraphAddFrame(0, 1, 1, 2, image.data(), 200, 0.0f, 100);
    const float* xy = nullptr;
    ASSERT_EQ(iPKGraphPoints(0, &xy), 3);
    EXPECT_NEAR(xy[5], 100 + 100 * 50, 1e-3);
}

}  // namespace

namespace {

TEST_F(PKDesign, AnExposureOutsideTheCameraLimitsIsRefused) {
    ct_test::WorkDir dir;
    const std::string sink = dir.file("dialogs");
    ASSERT_EQ(WMSetDialogHook(sink.c_str()), 1);
    CamInfo camera{};
    camera.min_exposure = 0.001f;
    camera.max_exposure = 60.0f;
    CamInfo* saved = gsCam[0];
    gsCam[0] = &camera;
    ccdstruct->giCamNum = 1;
    PKDesignSettings* d = psPKDesign();
    d->preInterval = d->postInterval = 1.0f;
    EXPECT_EQ(iPKExposureChanged(0.25f), 1);
    EXPECT_EQ(iPKExposureChanged(61.0f), 0);
    EXPECT_EQ(iPKExposureChanged(0.0005f), 0);
    // A typed "nan" is no exposure.
    EXPECT_EQ(iPKExposureChanged(NAN), 0);
    EXPECT_FLOAT_EQ(d->exposure, 0.25f);
    EXPECT_STREQ(d->exposureText, "0.2500");
    gsCam[0] = saved;
    WMSetDialogHook(nullptr);
    const std::string text = ct_test::read_file(sink);
    EXPECT_NE(text.find("ERROR\tThe exposure must be less than\\nor equal to 60 seconds."),
              std::string::npos)
        << text;
    // The lower limit is the shutter's shortest time where that is longer.
    char lower[96];
    std::snprintf(lower, sizeof lower,
                  "ERROR\tThe exposure must be greater\\nthan or equal to %.6f seconds.",
                  double(std::max(0.001f, fGetShutterMinTime())));
    EXPECT_NE(text.find(lower), std::string::npos) << text;
}

}  // namespace
