// The editor's outline routines on plain records (no session, no X).

#include "outline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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

}  // namespace
