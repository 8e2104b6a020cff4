// Linear interpolation on the triangulation against scipy's
// LinearNDInterpolator on the same points.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <random>
#include <vector>

#include "nn/nn.h"
#include "reference.hpp"

// Interpolates scattered values linearly over a Delaunay triangulation and checks the results
// three ways: against a reference script, against an exact plane, and in the text printed in
// verbose mode. The first test goes through the separate build, work area and interpolator
// objects, the others through the batch call that needs only arrays. Locations outside the bounds
// of the data are expected to give NaN.
TEST(LinearInterpolation, MatchesLinearNDInterpolator) {
    if (!regtest::haveScipy()) GTEST_SKIP() << "numpy and scipy are not installed";
    std::mt19937_64 rng(101);
    std::uniform_real_distribution<double> u(0, 1000), value(-5, 5);
    std::vector<point> data(500);
    for (point& p : data) p = {u(rng), u(rng), value(rng)};
    delaunay* d = delaunay_build(long(data.size()), data.data(), 0, nullptr, 0, nullptr);
    delaunaywork* w = delaunaywork_create(d);
    lpi* l = lpi_build(d, w);

    std::vector<std::vector<double>> points, queries, ours;
    // Takes the points of the triangulation rather than the input, so the reference also gets the
    // corner points that the build adds around the data.
    for (long i = 0; i < d->npoints; ++i)
        points.push_back({d->points[i].x, d->points[i].y, d->points[i].z});
    std::uniform_real_distribution<double> inside(d->xmin, d->xmax), insideY(d->ymin, d->ymax);
    for (int i = 0; i < 2000; ++i) queries.push_back({inside(rng), insideY(rng)});
    // Data points, and just outside the data bounds (still inside the rectangle).
    for (int i = 0; i < 5; ++i) queries.push_back({data[size_t(i)].x, data[size_t(i)].y});
    // nextafter gives the closest double past the bound, so the smallest possible step outside
    // must already yield NaN.
    queries.push_back({std::nextafter(d->xmax, 1e9), 500});
    queries.push_back({500, std::nextafter(d->ymin, -1e9)});
    for (const auto& q : queries) {
        point p{q[0], q[1], 0};
        lpi_interpolate_point(l, &p);
        ours.push_back({p.z});
    }
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(ours[2000 + size_t(i)][0], data[size_t(i)].z, 1e-12);
    EXPECT_TRUE(std::isnan(ours[2005][0]));
    EXPECT_TRUE(std::isnan(ours[2006][0]));

    ct_test::WorkDir dir("tlpi", false, false);
    regtest::writeRows(dir.file("points.txt"), points);
    // The first 2005 rows are the random queries and the five data points; the two outside queries
    // were checked above and are held back.
    regtest::writeRows(dir.file("queries.txt"),
                       std::vector<std::vector<double>>(queries.begin(), queries.begin() + 2005));
    std::string output;
    ASSERT_EQ(
        regtest::runReference(
            "lpi_reference.py",
            {dir.file("points.txt"), dir.file("queries.txt"), dir.file("values.txt")}, dir, output),
        0)
        << output;
    auto reference = regtest::readRows(dir.file("values.txt"));
    ASSERT_EQ(reference.size(), 2005u);
    for (size_t i = 0; i < reference.size(); ++i)
        EXPECT_NEAR(ours[i][0], reference[i][0], 1e-9) << queries[i][0] << ", " << queries[i][1];

    // Released in reverse order of creation, as the interpolator was built from the other two.
    lpi_destroy(l);
    delaunaywork_destroy(w);
    delaunay_destroy(d);
}

TEST(LinearInterpolation, BatchReproducesAPlane) {
    std::mt19937_64 rng(102);
    std::uniform_real_distribution<double> u(0, 100);
    std::vector<point> data(100), out(30);
    for (point& p : data) {
        p = {u(rng), u(rng), 0};
        p.z = 3 * p.x - p.y;
    }
    // Queries stay within 25 to 75 while the data fill 0 to 100. Nearer the edge a triangle may
    // use an added corner, whose z of 0 does not lie on the plane.
    for (point& p : out) p = {25 + u(rng) / 2, 25 + u(rng) / 2, 0};
    lpi_interpolate_points(long(data.size()), data.data(), long(out.size()), out.data());
    for (const point& p : out) EXPECT_NEAR(p.z, 3 * p.x - p.y, 1e-9);
}

TEST(LinearInterpolation, VerboseBatchListsLocationsAndValues) {
    point data[3] = {{0, 0, 0}, {10, 0, 10}, {0, 10, 20}};
    point out[2] = {{2, 3, 0}, {50, 50, 0}};
    nn_verbose = 1;
    testing::internal::CaptureStderr();
    lpi_interpolate_points(3, data, 2, out);
    std::string text = testing::internal::GetCapturedStderr();
    // A global switch, set back before the checks so that a failed one cannot leave later tests
    // verbose.
    nn_verbose = 0;
    // The three data points define z = x + 2y, so (2, 3) gives 8.
    EXPECT_NEAR(out[0].z, 2 + 2 * 3, 1e-12);
    EXPECT_TRUE(std::isnan(out[1].z));
    char expected[256];
    // Formatted from the computed values, so the NaN is spelled the way this C library prints it.
    std::snprintf(expected, sizeof expected,
                  "output:\n  0:%15.7g %15.7g %15.7g\n  1:%15.7g %15.7g %15.7g\n", 2.0, 3.0,
                  out[0].z, 50.0, 50.0, out[1].z);
    // rfind with position 0 tests for a prefix. The triangle number that follows is left open,
    // while the point outside must show -1.
    ASSERT_EQ(text.rfind("xytoi:\n(2,3) -> ", 0), 0u) << text;
    EXPECT_NE(text.find("\n(50,50) -> -1\noutput:\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.find("output:\n")), expected);
}
