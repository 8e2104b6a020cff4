// The flat triangulation: its build from scattered points, location and the
// circumcircle search against a brute-force test of every circle.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "nn/nn.h"

namespace {

// Builds triangulations from seeded random points, lattices and tiny hand-made inputs, then checks
// their records and searches. The central check compares delaunay_circles_find, through Search,
// with BruteForce, which tests the circle of each triangle in turn. The build puts four corner
// points in front of the data, so data point i has index 4 + i in the tests below. Work areas hold
// the state of a search apart from the triangulation and may be reused between queries.
std::vector<point> RandomPoints(int n, unsigned seed, double lo = 0, double hi = 1000) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(lo, hi);
    std::vector<point> p(static_cast<size_t>(n));
    for (point& q : p) q = {u(rng), u(rng), u(rng)};
    return p;
}

// Collects indices in rising order, so the result compares directly with the sorted list from
// Search.
std::vector<int> BruteForce(delaunay* d, point* p) {
    std::vector<int> found;
    for (long i = 0; i < d->ntriangles; ++i)
        if (circle_contains(&d->circles[i], p)) found.push_back(int(i));
    return found;
}

std::vector<int> Search(delaunay* d, delaunaywork* w, point* p) {
    long n = 0;
    int* v = nullptr;
    delaunay_circles_find(d, w, p, &n, &v);
    // The list is copied out and v is not freed here. A search without hits leaves v null and n 0,
    // which makes an empty vector.
    std::vector<int> found(v, v + n);
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

TEST(NnDelaunay, OnePointGivesFourTrianglesAndFourBoundaryEdges) {
    point p{3, 4, 7};
    delaunay* d = delaunay_build(1, &p, 0, nullptr, 0, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->npoints, 5);
    EXPECT_EQ(d->ntriangles, 4);
    EXPECT_EQ(d->nedges, 4);
    EXPECT_EQ(d->xmin, 3);
    EXPECT_EQ(d->xmax, 3);
    // With a single point there is no extent to scale by, and the corners lie 512 from (3, 4) on
    // each axis.
    const double corners[4][2] = {{-509, -508}, {515, -508}, {515, 516}, {-509, 516}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d->points[i].x, corners[i][0]);
        EXPECT_EQ(d->points[i].y, corners[i][1]);
        EXPECT_EQ(d->points[i].z, 0);
        // Each corner touches two of the four triangles, and the data point in the middle touches
        // all four.
        EXPECT_EQ(d->n_point_triangles[i], 2);
    }
    EXPECT_EQ(d->points[4].z, 7);
    EXPECT_EQ(d->n_point_triangles[4], 4);
    for (long t = 0; t < d->ntriangles; ++t) {
        const triangle& tr = d->triangles[t];
        const point& a = d->points[tr.vids[0]];
        const point& b = d->points[tr.vids[1]];
        const point& c = d->points[tr.vids[2]];
        // Twice the signed area; a positive value means the vertices run anticlockwise.
        EXPECT_GT((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x), 0);
        for (int k = 0; k < 3; ++k) {
            long long n = d->neighbours[t].tids[k];
            if (n < 0) continue;
            // Mutual links.
            const long long* back = d->neighbours[n].tids;
            EXPECT_TRUE(back[0] == t || back[1] == t || back[2] == t);
        }
    }
    // An edge is stored as a triangle and the side of it that has no neighbour, so looking that
    // side up must give -1.
    for (long e = 0; e < d->nedges; ++e)
        EXPECT_EQ(d->neighbours[d->edges[2 * e]].tids[d->edges[2 * e + 1]], -1);
    delaunay_destroy(d);
}

TEST(NnDelaunay, LocationStopsAtTheDataBoundsButTheSearchGoesOn) {
    std::vector<point> pts = RandomPoints(200, 3, 100, 900);
    delaunay* d = delaunay_build(long(pts.size()), pts.data(), 0, nullptr, 0, nullptr);
    ASSERT_NE(d, nullptr);
    delaunaywork* w = delaunaywork_create(d);
    point onMax{d->xmax, (d->ymin + d->ymax) / 2, 0};
    // The next double above xmax: one rounding step decides between a triangle and -1.
    point beyond{std::nextafter(d->xmax, 2000.0), onMax.y, 0};
    int t = delaunay_xytoi(d, &onMax, 0);
    ASSERT_GE(t, 0);
    EXPECT_EQ(delaunay_xytoi(d, &beyond, t), -1);
    // The last triangle's circle still holds the point, and so would the
    // previous result or the full scan.
    EXPECT_EQ(Search(d, w, &onMax), BruteForce(d, &onMax));
    std::vector<int> found = Search(d, w, &beyond);
    EXPECT_FALSE(found.empty());
    EXPECT_EQ(found, BruteForce(d, &beyond));
    point far{d->xmax + 400, d->ymax + 400, 0};
    EXPECT_EQ(Search(d, w, &far), BruteForce(d, &far));
    point outside{1e6, 1e6, 0};
    long n = 5;
    // n and v start with values that cannot be a result, so the checks show that the call itself
    // writes 0 and null. The pointer is only a non-null filler and is never followed.
    int* v = reinterpret_cast<int*>(&n);
    delaunay_circles_find(d, w, &outside, &n, &v);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(v, nullptr);
    delaunaywork_destroy(w);
    delaunay_destroy(d);
}

TEST(NnDelaunay, CircleSearchFindsEveryCircleHoldingThePoint) {
    std::vector<point> pts = RandomPoints(2000, 11, 0, 1000);
    delaunay* d = delaunay_build(long(pts.size()), pts.data(), 0, nullptr, 0, nullptr);
    ASSERT_NE(d, nullptr);
    // n points inside a four-cornered hull give 2n + 2 triangles: 4002 here, and 4 for the single
    // point above.
    EXPECT_EQ(d->ntriangles, 2 * 2000 + 2);
    EXPECT_EQ(d->nedges, 4);
    // Queries over the data, the rectangle beyond it and past the rectangle.
    std::vector<point> queries = RandomPoints(10000, 12, -600, 1600);
    // One work area serves all the queries and so carries over what earlier searches left in it,
    // while the other is new each time. Both must match, so the starting state may not influence
    // the result.
    delaunaywork* reused = delaunaywork_create(d);
    // Counted instead of checked in the loop, so a broken search reports one number rather than
    // thousands of failures.
    int mismatches = 0;
    for (point& q : queries) {
        std::vector<int> expected = BruteForce(d, &q);
        delaunaywork* fresh = delaunaywork_create(d);
        if (Search(d, reused, &q) != expected) ++mismatches;
        if (Search(d, fresh, &q) != expected) ++mismatches;
        delaunaywork_destroy(fresh);
    }
    EXPECT_EQ(mismatches, 0);
    // The search leaves every mark cleared.
    EXPECT_EQ(std::count(reused->flags, reused->flags + d->ntriangles, 0), d->ntriangles);
    delaunaywork_destroy(reused);
    delaunay_destroy(d);
}

TEST(NnDelaunay, ReplacementValuesLiveInTheWorkArea) {
    std::vector<point> pts = RandomPoints(10, 5);
    delaunay* d = delaunay_build(long(pts.size()), pts.data(), 0, nullptr, 0, nullptr);
    delaunaywork* w = delaunaywork_create(d);
    EXPECT_EQ(w->z, nullptr);
    std::vector<double> z(10);
    for (int i = 0; i < 10; ++i) z[size_t(i)] = 100 + i;
    // The new values come in input order without the corners; the work area stores 0 for the four
    // corners and then the ten values.
    delaunay_replace_z(d, w, z.data());
    ASSERT_NE(w->z, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(w->z[i], 0);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(w->z[4 + i], 100 + i);
        // The triangulation keeps its own z, so the replacement affects only users of this work
        // area.
        EXPECT_EQ(d->points[4 + i].z, pts[size_t(i)].z);
    }
    delaunaywork_destroy(w);
    delaunay_destroy(d);
}

TEST(NnDelaunay, RefusedInput) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(delaunay_build(0, nullptr, 0, nullptr, 0, nullptr), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    // Repeated points are reported by the triangulation and left out.
    point twice[3] = {{1, 1, 1}, {5, 2, 2}, {1, 1, 3}};
    testing::internal::CaptureStderr();
    delaunay* d = delaunay_build(3, twice, 0, nullptr, 0, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Duplicate point\n");
    ASSERT_NE(d, nullptr);
    // Two distinct points remain, and 2 * 2 + 2 = 6. The repeated third point keeps its index 4 +
    // 2 = 6 but belongs to no triangle.
    EXPECT_EQ(d->ntriangles, 6);
    EXPECT_EQ(d->n_point_triangles[6], 0);
    EXPECT_EQ(d->point_triangles[6], nullptr);
    delaunay_destroy(d);
    delaunay_destroy(nullptr);
    delaunaywork_destroy(nullptr);
}

namespace {

// Every record of a triangulation, the circles' bits included.
std::vector<long long> Records(const delaunay* d) {
    std::vector<long long> out = {d->ntriangles, d->nedges, d->nmerged};
    // Compares doubles by their bits: 0.0 and -0.0 count as different, and a NaN equals an
    // identical NaN, which == would deny.
    auto bits = [&](double v) {
        long long b;
        std::memcpy(&b, &v, sizeof b);
        out.push_back(b);
    };
    for (long t = 0; t < d->ntriangles; ++t) {
        for (int k = 0; k < 3; ++k) out.push_back(d->triangles[t].vids[k]);
        for (int k = 0; k < 3; ++k) out.push_back(d->neighbours[t].tids[k]);
        bits(d->circles[t].x);
        bits(d->circles[t].y);
        bits(d->circles[t].r);
    }
    for (long i = 0; i < d->npoints; ++i) {
        // The length goes in before the list, so entries moving from one point's list to the next
        // cannot leave the record unchanged.
        out.push_back(d->n_point_triangles[i]);
        for (int j = 0; j < d->n_point_triangles[i]; ++j) out.push_back(d->point_triangles[i][j]);
        bits(d->points[i].z);
    }
    out.insert(out.end(), d->edges, d->edges + 2 * d->nedges);
    out.insert(out.end(), d->merged, d->merged + 2 * d->nmerged);
    return out;
}

}  // namespace

// The records are filled on the caller's threads: any count gives the same
// triangulation, down to the circles' bits and the order of every list.
TEST(NnDelaunay, RecordsAreTheSameAtAnyThreadCount) {
    // A warped lattice in raster order with a few sites given twice, and
    // scattered sites.
    std::vector<point> lattice;
    // The shifts are at most 0.02 on a spacing of 1, so lattice sites stay distinct and the only
    // repeats are the 50 appended below.
    for (int i = 0; i < 120; ++i)
        for (int j = 0; j < 120; ++j)
            lattice.push_back(
                {i + 0.02 * std::sin(0.1 * j), j + 0.01 * std::cos(0.07 * i), double(i * 120 + j)});
    for (int k = 0; k < 50; ++k) lattice.push_back(lattice[size_t(k * 97)]);
    const std::vector<point> inputs[] = {lattice, RandomPoints(20000, 21)};
    // The thread count is global to the process, so it is put back after the loop.
    const int saved = omp_get_max_threads();
    for (const std::vector<point>& input : inputs) {
        std::vector<std::vector<long long>> seen;
        for (int threads : {1, 4, 7}) {
            omp_set_num_threads(threads);
            std::vector<point> pts = input;
            // Swallows the messages about repeated points, which would otherwise fill the test
            // output on each build.
            testing::internal::CaptureStderr();
            delaunay* d = delaunay_build(long(pts.size()), pts.data(), 0, nullptr, 0, nullptr);
            testing::internal::GetCapturedStderr();
            ASSERT_NE(d, nullptr);
            seen.push_back(Records(d));
            delaunay_destroy(d);
        }
        // The single-threaded run is the reference for those with 4 and 7 threads.
        EXPECT_EQ(seen[1], seen[0]);
        EXPECT_EQ(seen[2], seen[0]);
    }
    omp_set_num_threads(saved);
}
