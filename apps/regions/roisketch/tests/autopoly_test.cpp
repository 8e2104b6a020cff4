// Automatic outlining on generated sections: discs with Poisson noise
// against their true outline, flat sections, patches at the border and the
// parameter files.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <random>
#include <string>

#include "autopoly.hpp"
#include "ct_test/work_dir.hpp"

namespace {

using namespace roisketch;

constexpr double kPi = 3.14159265358979;

// A plane of `background` with a disc of `background + contrast`, each pixel
// drawn from a Poisson distribution around its level.
Plane disc_plane(int n, float cx, float cy, float radius, float background, float contrast,
                 unsigned seed) {
    Plane plane{n, n, std::vector<float>(size_t(n) * size_t(n))};
    std::mt19937 rng(seed);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            bool in = std::hypot(x - cx, y - cy) <= radius;
            std::poisson_distribution<int> level(in ? background + contrast : background);
            plane.pixels[size_t(y * n + x)] = float(level(rng));
        }
    return plane;
}

double shoelace(const std::vector<IntPoint>& v) {
    double a = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        const IntPoint &p = v[i], &q = v[(i + 1) % v.size()];
        a += double(p.x) * q.y - double(q.x) * p.y;
    }
    return std::fabs(a) / 2;
}

// The percent methods stop at the first patch past the edge (within 2 px of
// it). Biggest change puts the vertex on the outer patch of the best pair,
// rate of change on the middle one of three, which lies inside: their
// offset grows with the sample size.
TEST(AutoOutline, RadialMethodsOutlineANoisyDisc) {
    const Plane plane = disc_plane(128, 64, 64, 20, 10, 100, 7);
    struct Case {
        int method, sample;
        double area_tolerance, near, far;  // vertex distances from the centre
    } cases[] = {{1, 3, 0.05, 18.5, 22.5},
                 {3, 3, 0.05, 18.5, 22.5},
                 {0, 1, 0.10, 18.5, 22.5},
                 {2, 3, 0.20, 16.5, 20.5}};
    for (const Case& c : cases) {
        AutoPolyParams p;
        p.method = c.method;
        p.sample = c.sample;
        p.sense = 1;  // the object is brighter than its surroundings
        RadialOutline o = radial_outline(plane, 64, 64, 0, p);
        ASSERT_TRUE(o.started) << "method " << c.method;
        ASSERT_GE(o.vertices.size(), 15u) << "method " << c.method;
        EXPECT_NEAR(shoelace(o.vertices), kPi * 400, c.area_tolerance * kPi * 400)
            << "method " << c.method;
        for (const IntPoint& v : o.vertices) {
            double r = std::hypot(v.x - 64, v.y - 64);
            EXPECT_TRUE(r >= c.near && r <= c.far)
                << "method " << c.method << " vertex " << v.x << "," << v.y;
            EXPECT_EQ(v.z, 0);
        }
    }
}

TEST(AutoOutline, DefaultsFindADarkDiscOnTheOuterPatch) {
    // "% Higher" finds where the values rise: a dark object. With the
    // default sample of 3 the vertex is the outer patch, 1 to 3 px out.
    const Plane plane = disc_plane(128, 60, 66, 20, 110, -100, 11);
    AutoPolyParams p;
    RadialOutline o = radial_outline(plane, 60, 66, 3, p);
    ASSERT_TRUE(o.started);
    ASSERT_GE(o.vertices.size(), 15u);
    for (const IntPoint& v : o.vertices) {
        double r = std::hypot(v.x - 60, v.y - 66);
        EXPECT_GE(r, 20.5);
        EXPECT_LE(r, 23.5);
        EXPECT_EQ(v.z, 3);
    }
}

TEST(AutoOutline, FlatSectionsAndNoPoints) {
    // Rays that leave the image end there, so the plane is larger than
    // twice the reach.
    Plane flat{128, 128, std::vector<float>(128 * 128, 50.0f)};
    for (int method : {1, 3}) {
        AutoPolyParams p;
        p.method = method;
        EXPECT_FALSE(radial_outline(flat, 64, 64, 0, p).started) << "method " << method;
    }
    const Plane plane = disc_plane(96, 48, 48, 20, 10, 100, 3);
    for (int method = 0; method < 4; ++method) {
        AutoPolyParams p;
        p.method = method;
        p.sense = 1;
        p.points = 0;
        RadialOutline o = radial_outline(plane, 48, 48, 0, p);
        EXPECT_TRUE(o.vertices.empty()) << "method " << method;
    }
}

TEST(AutoOutline, RaysOnOnePixelGiveOneVertex) {
    // A disc of radius 2: 20 rays land on fewer distinct pixels.
    const Plane plane = disc_plane(32, 16, 16, 2, 10, 1000, 5);
    AutoPolyParams p;
    p.sense = 1;
    p.sample = 1;
    p.maxReach = 8;
    RadialOutline o = radial_outline(plane, 16, 16, 0, p);
    EXPECT_LT(o.vertices.size(), 20u);
    for (size_t i = 0; i < o.vertices.size(); ++i)
        for (size_t j = i + 1; j < o.vertices.size(); ++j)
            EXPECT_FALSE(o.vertices[i].x == o.vertices[j].x && o.vertices[i].y == o.vertices[j].y);
}

TEST(AutoOutline, PatchMeansShrinkAtTheBorder) {
    Plane plane{6, 5, {}};
    for (int i = 0; i < 30; ++i) plane.pixels.push_back(float(i * i % 17));
    auto box_mean = [&](int x0, int y0, int n) {
        double s = 0;
        for (int y = y0; y < y0 + n; ++y)
            for (int x = x0; x < x0 + n; ++x) s += plane.at(x, y);
        return float(s / (n * n));
    };
    struct Case {
        int x, y, sample;
        float expected;
    } cases[] = {
        {2, 2, 5, box_mean(0, 0, 5)},  // fits whole
        {2, 2, 6, box_mean(0, 0, 5)},  // even acts as the next lower odd
        {1, 2, 5, box_mean(0, 1, 3)},  // near the border: 3 x 3
        {0, 4, 5, plane.at(0, 4)},     // in the corner: the pixel itself
        {3, 1, 4, box_mean(2, 0, 3)}, {3, 1, 1, plane.at(3, 1)},
    };
    for (const Case& c : cases) {
        bool found = false;
        EXPECT_FLOAT_EQ(patch_mean(plane, c.x, c.y, c.sample, 0, &found), c.expected)
            << c.x << "," << c.y << " sample " << c.sample;
        EXPECT_TRUE(found);
    }
    bool found = true;
    EXPECT_EQ(patch_mean(plane, -1, 2, 3, 0, &found), 100000.0f);
    EXPECT_FALSE(found);
    EXPECT_EQ(patch_mean(plane, 6, 2, 3, 1), -100000.0f);
    EXPECT_EQ(patch_mean(plane, 2, 5, 3, 2), -100000.0f);
    EXPECT_EQ(patch_mean(plane, 2, 5, 3, 7), 0.0f);

    EXPECT_EQ(change_measure(12.5f, 10, 0), 2.5f);
    EXPECT_EQ(change_measure(12.5f, 10, 1), -2.5f);
    EXPECT_EQ(change_measure(7.5f, 10, 2), 2.0f);  // |trunc(-2.5)|
    EXPECT_EQ(change_measure(7.5f, 10, 3), 0.0f);
    EXPECT_FLOAT_EQ(change_percent(12, 10, 0), 20.0f);
}

TEST(AutoOutline, ParameterFilesHoldNineValues) {
    ct_test::WorkDir dir("ap");
    const std::string path = auto_params_path(2, dir.path());
    EXPECT_EQ(path, dir.path() + "/auto_poly_2_params.txt");
    AutoPolyParams p;
    p.sense = 2, p.points = 31, p.percent = 15, p.sample = 5, p.minReach = 3, p.maxReach = 60,
    p.maxDiff = 7, p.extend = 1, p.smooth = 0, p.step = 9;
    ASSERT_TRUE(write_auto_params(path, p));
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "2\n31\n15\n5\n3\n60\n7\n1\n0\n");

    AutoPolyParams back;
    ASSERT_TRUE(read_auto_params(path, back));
    EXPECT_EQ(back.sense, 2);
    EXPECT_EQ(back.points, 31);
    EXPECT_EQ(back.smooth, 0);
    EXPECT_EQ(back.step, 2);  // not kept in the file

    // A short or broken file sets what it holds; a missing one nothing.
    std::ofstream(path) << "1\n44\nx\n";
    AutoPolyParams part;
    ASSERT_TRUE(read_auto_params(path, part));
    EXPECT_EQ(part.sense, 1);
    EXPECT_EQ(part.points, 44);
    EXPECT_EQ(part.percent, 20);
    EXPECT_EQ(part.maxReach, 40);
    AutoPolyParams kept = back;
    EXPECT_FALSE(read_auto_params(dir.path() + "/none.txt", kept));
    EXPECT_EQ(kept.points, 31);

    // Values that do not fit an int, or text, end the reading there.
    struct Case {
        const char* text;
        int taken, sense, points;
    } cases[] = {{"2 31", 2, 2, 31},
                 {"  +1\n\t-7\n", 2, 1, -7},
                 {"1 99999999999 5", 1, 1, 20},
                 {"1 -2147483648", 2, 1, INT_MIN},
                 {"12abc 4", 1, 12, 20},
                 {"-", 0, 0, 20},
                 {"", 0, 0, 20}};
    for (const Case& c : cases) {
        AutoPolyParams q;
        EXPECT_EQ(parse_auto_params(c.text, q), c.taken) << c.text;
        EXPECT_EQ(q.sense, c.sense) << c.text;
        EXPECT_EQ(q.points, c.points) << c.text;
    }

    setenv("HOME", dir.path().c_str(), 1);
    char host[256] = "";
    gethostname(host, sizeof host);
    EXPECT_EQ(auto_params_path(0, ""),
              dir.path() + "/.celestor_" + host + "/auto_poly_0_params.txt");
}

// Two overlapping discs, bright on dark, with Poisson noise; `mask` counts
// the object's pixels.
Plane blob_plane(int* mask) {
    const int n = 128;
    Plane plane{n, n, std::vector<float>(size_t(n) * n)};
    std::mt19937 rng(17);
    *mask = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            bool in = std::hypot(x - 52, y - 64) <= 16 || std::hypot(x - 76, y - 64) <= 16;
            *mask += in;
            std::poisson_distribution<int> level(in ? 110 : 10);
            plane.pixels[size_t(y * n + x)] = float(level(rng));
        }
    return plane;
}

double shoelace(const std::vector<FloatPoint>& v) {
    double a = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        const FloatPoint &p = v[i], &q = v[(i + 1) % v.size()];
        a += double(p.x) * q.y - double(q.x) * p.y;
    }
    return std::fabs(a) / 2;
}

// True when two edges of the closed outline that share no vertex cross.
bool self_intersects(const std::vector<FloatPoint>& v) {
    auto side = [](const FloatPoint& a, const FloatPoint& b, const FloatPoint& c) {
        double d =
            (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
        return (d > 0) - (d < 0);
    };
    size_t n = v.size();
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 2; j < n; ++j) {
            if (i == 0 && j == n - 1) continue;
            const FloatPoint &a = v[i], &b = v[(i + 1) % n], &c = v[j], &d = v[(j + 1) % n];
            if (side(a, b, c) * side(a, b, d) < 0 && side(c, d, a) * side(c, d, b) < 0) return true;
        }
    return false;
}

TEST(EdgeTracer, OutlinesANonConvexBlob) {
    int mask = 0;
    const Plane plane = blob_plane(&mask);
    AutoPolyParams p;
    p.method = 4;
    p.sense = 1;
    TracedOutline o = trace_edge(plane, 64, 64, 2, p);
    ASSERT_TRUE(o.edge);
    ASSERT_GE(int(o.vertices.size()), p.points);
    EXPECT_NEAR(shoelace(o.vertices), mask, 0.05 * mask);

    // Pushed out by 2 pixels: larger, and without loops or crossings.
    p.extend = 2;
    TracedOutline wide = trace_edge(plane, 64, 64, 2, p);
    ASSERT_GE(wide.vertices.size(), 10u);
    EXPECT_GT(shoelace(wide.vertices), shoelace(o.vertices));
    EXPECT_FALSE(self_intersects(wide.vertices));
    for (size_t i = 0; i < wide.vertices.size(); ++i)
        for (size_t j = i + 1; j < wide.vertices.size(); ++j)
            EXPECT_FALSE(wide.vertices[i].x == wide.vertices[j].x &&
                         wide.vertices[i].y == wide.vertices[j].y);
}

TEST(EdgeTracer, FlatSectionHasNoEdge) {
    Plane flat{128, 128, std::vector<float>(128 * 128, 30.0f)};
    AutoPolyParams p;
    p.method = 4;
    EXPECT_FALSE(trace_edge(flat, 64, 64, 0, p).edge);
}

TEST(EdgeTracer, PointOnSegment) {
    //              0  1  2  3  4   5
    const float xs[] = {2, 0, 4, 5, 2, 2};
    const float ys[] = {2, 0, 4, 0, 0, 5};
    float out[2] = {-1, -1};
    EXPECT_EQ(point_on_segment(xs, ys, 0, 1, 2, out), 1);  // the middle of 1 -> 2
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(point_on_segment(xs, ys, 0, 1, 3, out), 0);  // off the line
    EXPECT_EQ(point_on_segment(xs, ys, 2, 1, 0, out), 0);  // on the line past its end
    EXPECT_EQ(point_on_segment(xs, ys, 0, 4, 5, out), 1);  // on a vertical segment
    EXPECT_EQ(point_on_segment(xs, ys, 5, 4, 0, out), 0);  // beyond its end
}

TEST(EdgeTracer, LoopsAndDoubledPointsAreCut) {
    // A walk that ran on past a corner and came back across its own edge
    // 1 -> 2 (at (10, 9)): the loop 2-3-4 is cut off there.
    std::vector<float> xs = {0, 10, 10, 13, 13, 6, 0};
    std::vector<float> ys = {0, 0, 10, 10, 6, 13, 10};
    auto points = [&] {
        std::vector<FloatPoint> v;
        for (size_t i = 0; i < xs.size(); ++i) v.push_back({xs[i], ys[i]});
        return v;
    };
    ASSERT_TRUE(self_intersects(points()));
    cut_crossings(xs, ys);
    EXPECT_FALSE(self_intersects(points()));
    EXPECT_EQ(xs, (std::vector<float>{0, 10, 10, 6, 0}));
    EXPECT_EQ(ys, (std::vector<float>{0, 0, 9, 13, 10}));

    std::vector<float> dx = {0, 1, 2, 1, 3, 4}, dy = {0, 0, 0, 0, 0, 0};
    remove_doubled_points(dx, dy);  // 2 and 3 go with the second (1, 0)
    EXPECT_EQ(dx, (std::vector<float>{0, 1, 3, 4}));
}

// A spike on a round outline that runs out along a line and back along it,
// past the point where it left the outline: the segments of the spike are
// parallel, so only a vertex of one lying on another shows the crossing,
// and the spike is cut back to the outline.
TEST(EdgeTracer, SpikesAlongDoubledBackOutlinesAreCut) {
    std::vector<float> xs, ys;
    for (int k = 0; k < 60; ++k) {
        const double a = k * 6.0 * M_PI / 180;
        xs.push_back(float(50 + 20 * std::cos(a)));
        ys.push_back(float(50 + 20 * std::sin(a)));
        if (k == 0)  // from (70, 50) out to 76 and back to 60
            for (float x : {76, 75, 73, 72, 71, 67, 65, 64, 60}) {
                xs.push_back(x);
                ys.push_back(50);
            }
    }
    cut_crossings(xs, ys);
    EXPECT_EQ(*std::max_element(xs.begin(), xs.end()), 70.0f);
}

}  // namespace
