// The editor's outline routines on plain records (no session, no X).

#include "outline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"

namespace {

using roisketch::GuideSettings;

// A record over a vector of points, enough for the routines.
struct Shape {
    std::vector<PolygonPoint> pts;
    Polygon p{};
    explicit Shape(std::vector<PolygonPoint> points, bool closed = true) : pts(std::move(points)) {
        pts.reserve(pts.size() + 8);
        p.points = pts.data();
        p.pointCount = int(pts.size());
        p.capacity = int(pts.capacity());
        p.closed = closed;
    }
};

std::vector<PolygonPoint> square(float x0, float y0, float side) {
    return {{x0, y0, 0}, {x0 + side, y0, 0}, {x0 + side, y0 + side, 0}, {x0, y0 + side, 0}};
}

TEST(Outline, TurningAnglesOfRunsAndCorners) {
    Shape line({{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {10, 10, 0}});
    EXPECT_NEAR(roisketch::turning_angle(&line.p, 1), 0, 1e-6);
    EXPECT_NEAR(roisketch::turning_angle(&line.p, 2), 90, 1e-3);
    // Coordinates are truncated first: 10.9 counts as 10.
    Shape cut({{0, 0, 0}, {10.9f, 0.5f, 0}, {10, 10, 0}});
    EXPECT_NEAR(roisketch::turning_angle(&cut.p, 1), 90, 1e-3);
}

TEST(Outline, SegmentDistanceAndSlope) {
    struct Case {
        float px, py, want;
    } cases[] = {{5, 3, -3}, {5, -2, 2}, {-1, 0, -1}, {11, 1, -1}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(roisketch::segment_distance(c.px, c.py, 0, 0, 10, 0), c.want)
            << c.px << "," << c.py;
    EXPECT_EQ(roisketch::edge_slope(0, 2, 5, 2), 1000);
    EXPECT_FLOAT_EQ(roisketch::edge_slope(0, 0, 2, 4), 0.5f);
}

TEST(Outline, ThinningSpacingFallsUntilTenPointsStay) {
    std::vector<PolygonPoint> pts;
    for (int i = 0; i < 12; ++i) pts.push_back({float(i), 0, 0});
    Shape twelve(pts);
    roisketch::thin_polygon_points(&twelve.p, 1);
    EXPECT_EQ(twelve.p.pointCount, 12);  // spacing 1 keeps every point

    pts.clear();
    for (int i = 0; i < 100; ++i) pts.push_back({float(i), 0, 0});
    Shape hundred(pts);
    roisketch::thin_polygon_points(&hundred.p, 1);
    EXPECT_EQ(hundred.p.pointCount, 13);  // spacing 8: 0, 8, ..., 96
    EXPECT_EQ(hundred.p.points[1].x, 8);

    Shape few(square(0, 0, 1));
    roisketch::thin_polygon_points(&few.p, 1);
    EXPECT_EQ(few.p.pointCount, 4);
}

TEST(Outline, SquareSmoothsAtMostFourTimes) {
    // Every corner of a square keeps turning by more than 60 degrees, so
    // only the bound of one pass per point stops the loop.
    Shape full(square(0, 0, 10));
    EXPECT_EQ(roisketch::smooth_full(&full.p), 4);
    Shape sq(square(0, 0, 10));
    EXPECT_TRUE(roisketch::smooth_pass(&sq.p, 60));
    EXPECT_FALSE(roisketch::smooth_pass(&sq.p, 179));
    // The first corner moved to the midpoint of its neighbours.
    EXPECT_EQ(full.p.points[0].x, 5);
    EXPECT_EQ(full.p.points[0].y, 5);
}

TEST(Outline, PickPrefersTheNearerOfNestedPolygons) {
    Shape outer(square(0, 0, 40)), inner(square(15, 15, 10)), open(square(0, 0, 40), false);
    outer.p.next = &inner.p;
    inner.p.next = &open.p;
    // Inside both: the inner one's points are nearer on average.
    EXPECT_EQ(roisketch::pick_polygon(&outer.p, 20, 20), &inner.p);
    // Inside the outer only.
    EXPECT_EQ(roisketch::pick_polygon(&outer.p, 3, 30), &outer.p);
    // Outside all, and an open polygon is never picked.
    EXPECT_EQ(roisketch::pick_polygon(&outer.p, 50, 50), nullptr);
    EXPECT_EQ(roisketch::pick_polygon(&open.p, 20, 20), nullptr);
    Shape dot({{7, 7, 0}});
    EXPECT_EQ(roisketch::pick_polygon(&dot.p, 7, 7), &dot.p);
    EXPECT_EQ(roisketch::pick_polygon(&dot.p, 7, 8), nullptr);
}

TEST(Outline, CollinearAndStairPointsGo) {
    Shape run({{0, 0, 0}, {0, 5, 0}, {0, 10, 0}, {0, 15, 0}, {10, 15, 0}});
    roisketch::remove_collinear_points(&run.p, 1);
    EXPECT_EQ(run.p.pointCount, 3);
    // A regular staircase: equal steps around point i lose three points.
    Shape stairs({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0}, {2, 2, 0}, {3, 2, 0}, {3, 3, 0}});
    roisketch::remove_zigzags(&stairs.p);
    EXPECT_LT(stairs.p.pointCount, 7);
}

TEST(Outline, GuideOnAFlatPatchTakesTheFirstInteriorPixel) {
    GuideSettings s;
    s.box = 7;
    s.weight = 0;
    std::vector<float> flat(9 * 9, 50);
    int dx = 9, dy = 9;
    ASSERT_TRUE(roisketch::guide_offset(flat, s, &dx, &dy));
    EXPECT_EQ(dx, 1 - 4);
    EXPECT_EQ(dy, 1 - 4);
    s.method = 2;
    EXPECT_FALSE(roisketch::guide_offset(flat, s, &dx, &dy));
    // An even box is searched one larger.
    EXPECT_EQ(roisketch::guide_box(6), 7);
    EXPECT_EQ(roisketch::guide_half(6), 4);
}

// A bright square on a dim, slightly uneven background: the patch of the
// guide box around (px, py), with pixels beyond the border repeating the
// nearest one inside.
std::vector<float> square_patch(int px, int py, int box) {
    const int n = 40, b = roisketch::guide_box(box), m = b + 2, h = roisketch::guide_half(box);
    std::vector<float> patch(size_t(m) * size_t(m));
    for (int r = 0; r < m; ++r)
        for (int c = 0; c < m; ++c) {
            int x = std::clamp(px - h + c, 0, n - 1), y = std::clamp(py - h + r, 0, n - 1);
            bool inside = x >= 12 && x < 28 && y >= 12 && y < 28;
            patch[size_t(r * m + c)] = float((inside ? 200 : 20) + (x * 7 + y * 13) % 5);
        }
    return patch;
}

TEST(Outline, GuideChoiceMatchesTheReference) {
    struct Case {
        int px, py, method, box, weight;
        float threshold;
    };
    std::vector<Case> cases;
    // Two pixels off each edge of the square, and at the image border.
    const std::pair<int, int> points[] = {{10, 20}, {30, 20}, {20, 10}, {20, 30}, {1, 1}, {38, 20}};
    for (auto [x, y] : points)
        for (int method : {0, 1})
            for (int weight : {0, 1})
                for (int box : {3, 6, 7, 11}) cases.push_back({x, y, method, box, weight, 150});
    ct_test::WorkDir dir("gd", false, false);
    {
        std::ofstream in(dir.file("cases.txt"));
        for (const Case& c : cases) {
            std::vector<float> patch = square_patch(c.px, c.py, c.box);
            int m = roisketch::guide_box(c.box) + 2;
            in << c.method << ' ' << c.box << ' ' << c.weight << ' ' << c.threshold << ' ' << m;
            for (float v : patch) in << ' ' << v;
            in << '\n';
        }
    }
    std::string script = std::string(CT_TEST_DATA) + "/guide_reference.py";
    ASSERT_EQ(ct_test::run_program(
                  {"/usr/bin/python3", script, dir.file("cases.txt"), dir.file("picks.txt")},
                  dir.file("python.log")),
              0);
    std::ifstream picks(dir.file("picks.txt"));
    int moved = 0;
    for (const Case& c : cases) {
        int want_dx = 0, want_dy = 0, dx = 0, dy = 0;
        ASSERT_TRUE(picks >> want_dx >> want_dy);
        GuideSettings s;
        s.method = c.method;
        s.box = c.box;
        s.weight = c.weight;
        s.threshold = c.threshold;
        ASSERT_TRUE(roisketch::guide_offset(square_patch(c.px, c.py, c.box), s, &dx, &dy));
        EXPECT_EQ(dx, want_dx) << c.px << "," << c.py << " method " << c.method << " box " << c.box
                               << " weight " << c.weight;
        EXPECT_EQ(dy, want_dy) << c.px << "," << c.py << " method " << c.method << " box " << c.box
                               << " weight " << c.weight;
        moved += dx != 0 || dy != 0;
    }
    EXPECT_GT(moved, 0);
}

}  // namespace
