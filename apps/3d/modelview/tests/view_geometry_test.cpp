// Viewports, clipping, tube rings, cube faces, ticks and the scale bar.

#include <gtest/gtest.h>

#include <cmath>

#include "modelview/view_geometry.h"

using namespace modelview;

namespace {

float norm(const Vec3& v) {
    return std::sqrt(dot(v, v));
}

}  // namespace

TEST(ViewGeometry, ViewportsAndScissor) {
    // The side is the shorter window dimension, centred along the longer one. An odd remainder
    // rounds down: (801 - 300) / 2 gives 250.
    EXPECT_EQ(square_viewport(450, 450), (Rect{0, 0, 450, 450}));
    EXPECT_EQ(square_viewport(400, 600), (Rect{0, 100, 400, 400}));
    EXPECT_EQ(square_viewport(801, 300), (Rect{250, 0, 300, 300}));

    struct Case {
        int w, h, left, right, bottom, top;
        Rect expected;
    };
    // Each clip value is a percentage of half the window, measured from the middle. Left 50 in 400
    // pixels starts at 200 - 100 = 100 and is 100 + 200 = 300 wide. Halves are whole pixels: 401
    // gives 200, of which 33 percent is 66, hence 134 and 266. Top 200 is not cut at the window's
    // edge.
    const Case cases[] = {
        {400, 600, 100, 100, 100, 100, {0, 0, 400, 600}},
        {400, 600, 50, 100, 100, 100, {100, 0, 300, 600}},
        {400, 600, 100, 50, 100, 100, {0, 0, 300, 600}},
        {400, 600, 100, 100, 0, 200, {0, 300, 400, 600}},
        {401, 601, 33, 100, 100, 100, {134, 0, 266, 600}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(side_scissor(c.w, c.h, c.left, c.right, c.bottom, c.top), c.expected)
            << c.w << "x" << c.h << " " << c.left << "," << c.right;
}

TEST(ViewGeometry, StereoPairs) {
    struct Case {
        int w, h, shift, x0, x1, y, side;
    };
    // Each image has half the window: 800 by 300 leaves squares of 300 centred at 50 and 450. A
    // shift step moves both towards each other by 4 percent of the window width, 32 pixels at 800
    // and 16 at 400, so shifted viewports can overlap.
    const Case cases[] = {
        {800, 300, 0, 50, 450, 0, 300},
        {800, 300, 2, 114, 386, 0, 300},
        {400, 600, 0, 0, 200, 200, 200},
        {400, 600, 1, 16, 184, 200, 200},
    };
    for (const Case& c : cases) {
        auto r = stereo_viewports(c.w, c.h, c.shift);
        EXPECT_EQ(r[0], (Rect{c.x0, c.y, c.side, c.side})) << c.w << "x" << c.h << " " << c.shift;
        EXPECT_EQ(r[1], (Rect{c.x1, c.y, c.side, c.side})) << c.w << "x" << c.h << " " << c.shift;
    }
}

TEST(ViewGeometry, PerpendicularFrames) {
    // All are unit length, and some lie on a coordinate axis or have a zero component, where a
    // cross product with a fixed helper vector could vanish.
    const Vec3 axes[] = {{0, 0, 1},
                         {1, 0, 0},
                         {0.6f, 0, 0.8f},
                         {0.6f, 0.8f, 0},
                         {0.48f, 0.6f, 0.64f},
                         {-0.48f, 0.6f, -0.64f}};
    for (const Vec3& w : axes) {
        Vec3 u, v;
        perpendicular_frame(w, &u, &v);
        EXPECT_NEAR(norm(u), 1, 1e-5);
        EXPECT_NEAR(norm(v), 1, 1e-5);
        EXPECT_NEAR(dot(u, w), 0, 1e-5);
        EXPECT_NEAR(dot(v, w), 0, 1e-5);
        EXPECT_NEAR(dot(u, v), 0, 1e-5);
    }
}

TEST(ViewGeometry, TubeRingsBisectJointsAndKeepTheirTwist) {
    const float r = 0.5f;
    // Two-point chain: the end ring is perpendicular to the segment.
    Vec3 p0{0, 0, 0}, p1{1, 2, 2};
    Ring start = tube_ring_around(p0, sub(p0, p1), r, false);
    Ring end = tube_end_ring(start, p0, p1, nullptr, r);
    Vec3 axis = sub(p1, p0);
    // Plane and radius alone would also accept a ring turned about the axis or numbered the other
    // way round; the checks of vertices 0 and 1 below rule those out.
    for (int j = 0; j < kTubeSides; ++j) {
        EXPECT_NEAR(dot(sub(start[j], p0), axis), 0, 1e-4);
        EXPECT_NEAR(dot(sub(end[j], p1), axis), 0, 1e-4);
        EXPECT_NEAR(norm(sub(end[j], p1)), r, 1e-4);
    }
    // The matched ring starts where the start ring starts, moved along the
    // segment: no twist.
    Vec3 moved = sub(end[0], axis);
    EXPECT_NEAR(norm(sub(moved, start[0])), 0, 1e-3);
    // Neighbours run the same way round.
    EXPECT_NEAR(norm(sub(sub(end[1], axis), start[1])), 0, 1e-3);

    // Three points: the ring at p1 lies in the plane perpendicular to p2 - p0.
    Vec3 q0{0, 0, 0}, q1{2, 0, 0}, q2{2, 2, 0};
    Ring s = tube_ring_around(q0, sub(q0, q1), r, false);
    Ring joint = tube_end_ring(s, q0, q1, &q2, r);
    // Both segments are 2 long, so the plane perpendicular to the chord (2, 2, 0) also halves the
    // right angle at q1. The vertices stay at distance r from q1 instead of moving out for the
    // mitre.
    Vec3 chord = sub(q2, q0);
    for (const Vec3& e : joint) {
        EXPECT_NEAR(dot(sub(e, q1), chord), 0, 1e-4);
        EXPECT_NEAR(norm(sub(e, q1)), r, 1e-4);
    }
    // The next segment starts from that ring.
    Ring after = tube_end_ring(joint, q1, q2, nullptr, r);
    for (const Vec3& e : after) EXPECT_NEAR(dot(sub(e, q2), sub(q2, q1)), 0, 1e-4);
}

TEST(ViewGeometry, CubeFaceNormalsPointInward) {
    Vec3 c{1, -2, 3};
    auto k = cube_corners(c, 0.25f);
    EXPECT_FLOAT_EQ(k[0][0], 0.75f);
    EXPECT_FLOAT_EQ(k[7][2], 3.25f);
    EXPECT_FLOAT_EQ(k[4][0], 1.25f);
    auto n = cube_face_normals(k);
    for (int f = 0; f < 6; ++f) {
        Vec3 centre{0, 0, 0};
        for (int i = 0; i < 4; ++i)
            for (int a = 0; a < 3; ++a) centre[a] += k[kCubeFaces[f][i]][a] / 4;
        Vec3 inward = sub(c, centre);
        EXPECT_GT(dot(n[f], inward), 0) << "face " << f;
        // The faces are axis-aligned, so a largest component of 1 means unit length; the raw cross
        // product of two 0.5 edges would be only 0.25 long.
        float biggest = std::max({std::fabs(n[f][0]), std::fabs(n[f][1]), std::fabs(n[f][2])});
        EXPECT_FLOAT_EQ(biggest, 1.0f) << "face " << f;
    }
}

TEST(ViewGeometry, TicksAndScaleBar) {
    Vec3 lo{-10, -10, -2}, dim{10, 10, 2};
    const float steps[] = {2, 2, 0.4f};
    for (int a = 0; a < 3; ++a) {
        auto t = tick_points(lo, dim, a);
        // dim is a half-extent, so a step is 2 * dim / 10: 2 for x and y, 0.4 for z. The ten ticks
        // start at lo and stop one step before the far corner.
        for (int k = 0; k < 10; ++k) {
            EXPECT_NEAR(t[k][a], lo[a] + k * steps[a], 1e-5);
            EXPECT_EQ(t[k][(a + 1) % 3], lo[(a + 1) % 3]);
        }
    }
    // Default bar in a 500 pixel view at half size 25: 50 pixels from the
    // corner, 50 pixels long.
    auto bar = scale_bar_rect(10, 10, 5, 4, false, 25);
    // The rectangle is in -1 to 1 view coordinates, hence the mapping to pixels. 5 units over half
    // size 25 are 0.2, or 50 of 500 pixels.
    EXPECT_NEAR((bar[0] + 1) / 2 * 500, 50, 1e-3);
    EXPECT_NEAR((bar[1] + 1) / 2 * 500, 50, 1e-3);
    EXPECT_NEAR((bar[2] - bar[0]) / 2 * 500, 50, 1e-3);
    EXPECT_NEAR(bar[3] - bar[1], 0.008, 1e-6);
    auto up = scale_bar_rect(10, 10, 5, 4, true, 25);
    EXPECT_NEAR(up[3] - up[1], 0.2, 1e-6);
    EXPECT_NEAR(up[2] - up[0], 0.008, 1e-6);
}
