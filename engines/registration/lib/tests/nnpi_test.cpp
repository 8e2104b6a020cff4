// Natural-neighbour interpolation: Sibson and non-Sibsonian weights against
// independent references, exactness cases, the caching interpolator, the
// admissible-weight limit and extrapolation beyond the triangulation.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "nn/nn.h"
#include "nn_internal.h"
#include "reference.hpp"

namespace {

using Weights = std::map<int, double>;

// Within one build a seed fixes the whole sequence: braces evaluate from left to right, so x is
// drawn before y. Two calls with equal arguments give identical points, which the perturbation
// test below relies on.
std::vector<point> RandomPoints(int n, unsigned seed, double lo, double hi) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(lo, hi);
    std::vector<point> p(static_cast<size_t>(n));
    for (point& q : p) q = {u(rng), u(rng), 0};
    return p;
}

double Plane(double x, double y) {
    return 0.002 * x - 0.003 * y + 0.5;
}

// A triangulation of random data with planar values, its work area and interpolator.
struct Fixture {
    std::vector<point> data;
    delaunay* d = nullptr;
    delaunaywork* w = nullptr;
    nnpi* nn = nullptr;

    // Overwrites whatever z the caller gave, so a query can be checked against Plane. The
    // triangulation comes first because both the work area and the interpolator are made from it.
    explicit Fixture(std::vector<point> pts) : data(std::move(pts)) {
        for (point& p : data) p.z = Plane(p.x, p.y);
        d = delaunay_build(long(data.size()), data.data(), 0, nullptr, 0, nullptr);
        w = delaunaywork_create(d);
        nn = nnpi_create(d, w);
    }
    // Reverse order of creation: the interpolator and the work area were made from d, so d goes
    // last.
    ~Fixture() {
        nnpi_destroy(nn);
        delaunaywork_destroy(w);
        delaunay_destroy(d);
    }
    // Copies the weights out of the interpolator, so the result outlives the next query. The map
    // is keyed by vertex index; a vertex listed twice would keep only its later weight.
    Weights weights(point p) {
        nnpi_calculate_weights(nn, &p);
        Weights result;
        for (int i = 0; i < nnpi_get_nvertices(nn); ++i)
            result[nnpi_get_vertices(nn)[i]] = nnpi_get_weights(nn)[i];
        return result;
    }
    // The result comes back in p.z and is NaN where the point has no admissible weights. The call
    // also leaves this query's vertices and weights in nn, which the verbose test reads
    // afterwards.
    double value(double x, double y) {
        point p{x, y, 0};
        nnpi_interpolate_point(nn, &p);
        return p.z;
    }
    // Rows come from the triangulation and not from data, so row i is the point that the weights
    // call vertex i, including any point the build adds itself.
    std::vector<std::vector<double>> allPoints() const {
        std::vector<std::vector<double>> rows;
        for (long i = 0; i < d->npoints; ++i) rows.push_back({d->points[i].x, d->points[i].y});
        return rows;
    }
};

// Each line of `path`: "index weight" pairs.
std::vector<Weights> ReadWeights(const std::string& path) {
    std::vector<Weights> result;
    for (const auto& row : regtest::readRows(path)) {
        Weights w;
        // A row "12 0.25 40 0.75" becomes {12: 0.25, 40: 0.75}. The bound i + 1 < size drops an
        // unpaired last number instead of reading past the row.
        for (size_t i = 0; i + 1 < row.size(); i += 2) w[int(row[i])] = row[i + 1];
        result.push_back(w);
    }
    return result;
}

// Compares over the union of both vertex sets, with an absent vertex counting as weight 0. At
// tolerance 1e-9, ours {3: 1e-12, 5: 1} matches a reference of {5: 1}, while a missing neighbour
// of weight 0.1 fails. The first loop covers the reference's vertices, the second those found only
// in ours.
void ExpectSameWeights(const Weights& ours, const Weights& reference, double tolerance,
                       const point& q) {
    for (const auto& [k, v] : reference) {
        auto it = ours.find(k);
        double mine = it == ours.end() ? 0 : it->second;
        EXPECT_NEAR(mine, v, tolerance) << "vertex " << k << " of query " << q.x << ", " << q.y;
    }
    for (const auto& [k, v] : ours)
        if (!reference.count(k)) {
            EXPECT_NEAR(v, 0, tolerance) << "vertex " << k;
        }
}

// nn_rule is global to the library, so a test that changes it must put it back for the tests that
// follow. The destructor does so also when a failed ASSERT leaves the test early.
class RuleGuard {
  public:
    explicit RuleGuard(int rule) : saved_(nn_rule) { nn_rule = rule; }
    ~RuleGuard() { nn_rule = saved_; }

  private:
    int saved_;
};

}  // namespace

// Both sides work on the same point list: the triangulation's points and the queries go out as
// text, the script writes one line of weights per query, and the lines are matched to the queries
// by position.
TEST(NaturalNeighbours, SibsonWeightsAreTheStolenVoronoiAreas) {
    if (!regtest::haveScipy()) GTEST_SKIP() << "numpy and scipy are not installed";
    Fixture f(RandomPoints(300, 21, 0, 1000));
    // The queries keep to the middle of the 0 to 1000 data range, away from the border of the
    // triangulation.
    std::vector<point> queries = RandomPoints(40, 22, 300, 700);
    std::vector<std::vector<double>> rows;
    for (const point& q : queries) rows.push_back({q.x, q.y});
    ct_test::WorkDir dir("tsib", false, false);
    regtest::writeRows(dir.file("points.txt"), f.allPoints());
    regtest::writeRows(dir.file("queries.txt"), rows);
    std::string output;
    ASSERT_EQ(regtest::runReference("nn_reference.py",
                                    {"sibson", dir.file("points.txt"), dir.file("queries.txt"),
                                     dir.file("weights.txt")},
                                    dir, output),
              0)
        << output;
    std::vector<Weights> reference = ReadWeights(dir.file("weights.txt"));
    // Must stop the test on a mismatch, since the loop below indexes reference by query number.
    ASSERT_EQ(reference.size(), queries.size());
    for (size_t i = 0; i < queries.size(); ++i) {
        Weights ours = f.weights(queries[i]);
        double sum = 0;
        for (const auto& [k, v] : ours) sum += v;
        // Needs no reference: the weights must be a partition of unity by themselves, or constants
        // would not be reproduced.
        EXPECT_NEAR(sum, 1, 1e-12);
        ExpectSameWeights(ours, reference[i], 1e-9, queries[i]);
    }
}

TEST(NaturalNeighbours, NonSibsonianWeightsFollowTheirFormula) {
    if (!regtest::haveScipy()) GTEST_SKIP() << "numpy and scipy are not installed";
    // Declared before the fixture and so destroyed after it: rule 1 holds for every query made
    // here.
    RuleGuard rule(1);
    Fixture f(RandomPoints(300, 31, 0, 1000));
    std::vector<point> queries = RandomPoints(40, 32, 200, 800);
    std::vector<std::vector<double>> rows;
    for (const point& q : queries) rows.push_back({q.x, q.y});
    ct_test::WorkDir dir("tlap", false, false);
    regtest::writeRows(dir.file("points.txt"), f.allPoints());
    regtest::writeRows(dir.file("queries.txt"), rows);
    std::string output;
    ASSERT_EQ(regtest::runReference("nn_reference.py",
                                    {"laplace", dir.file("points.txt"), dir.file("queries.txt"),
                                     dir.file("weights.txt")},
                                    dir, output),
              0)
        << output;
    std::vector<Weights> reference = ReadWeights(dir.file("weights.txt"));
    ASSERT_EQ(reference.size(), queries.size());
    for (size_t i = 0; i < queries.size(); ++i) {
        ExpectSameWeights(f.weights(queries[i]), reference[i], 1e-9, queries[i]);
        // Both rules reproduce a plane.
        EXPECT_NEAR(f.value(queries[i].x, queries[i].y), Plane(queries[i].x, queries[i].y), 1e-9);
    }
}

// Data point (i, j) is element j * 11 + i, at x = 100i + 0.01j and y = 100j + 0.02i. The small
// skew keeps the four corners of a cell off a common circle: the cell's sides (100, 0.02) and
// (0.01, 100) have the dot product 1 + 2 = 3, so it is no rectangle and its Delaunay diagonal is
// unambiguous.
TEST(NaturalNeighbours, ExactCasesOfSibsonsRule) {
    // A grid of data, so that queries can sit on data points and on edges.
    std::vector<point> grid;
    for (int j = 0; j <= 10; ++j)
        for (int i = 0; i <= 10; ++i)
            grid.push_back({100.0 * i + 0.01 * j, 100.0 * j + 0.02 * i, 0});
    Fixture f(grid);
    std::mt19937_64 rng(41);
    std::uniform_real_distribution<double> u(200, 800);
    for (int k = 0; k < 200; ++k) {
        double x = u(rng), y = u(rng);
        EXPECT_NEAR(f.value(x, y), Plane(x, y), 1e-9) << x << ", " << y;
    }
    // On a data point: its value.
    const point& p = f.data[5 * 11 + 4];
    // This is i = 4, j = 5, the point (400.05, 500.08) with the value 0.8001 - 1.50024 + 0.5 =
    // -0.20014.
    EXPECT_NEAR(f.value(p.x, p.y), p.z, 1e-12);
    // On the segment between two neighbouring data points: finite and planar.
    const point& a = f.data[3 * 11 + 3];
    const point& b = f.data[3 * 11 + 4];
    // The neighbours are (300.03, 300.06) and (400.03, 300.08), so the query is (350.03, 300.07),
    // where the plane is 0.29985. The bound below is looser than for points inside a triangle.
    double x = (a.x + b.x) / 2, y = (a.y + b.y) / 2;
    double v = f.value(x, y);
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_NEAR(v, Plane(x, y), 1e-6);
    // Outside every circumcircle: no value.
    EXPECT_TRUE(std::isnan(f.value(1e6, 1e6)));
}

TEST(NaturalNeighbours, PerturbedValuesDependOnlyOnThePoint) {
    // On a side of the enclosing rectangle neither rule has weights (an
    // edge with one triangle; two neighbours in line with the point), so the
    // point is moved; its value must not depend on earlier queries.
    for (int rule : {0, 1}) {
        SCOPED_TRACE(rule);
        RuleGuard guard(rule);
        // Two separate interpolators over identical data, so that each can go through the queries
        // in its own order without sharing state.
        Fixture first(RandomPoints(300, 42, 0, 1000)), second(RandomPoints(300, 42, 0, 1000));
        // The enclosing rectangle lies 512 beyond the data's range, so this is the y of its lower
        // side.
        const double bottom = first.d->ymin - 512;
        std::vector<double> xs = {-300, 0.25, 333.3, 612, 1200};
        std::vector<double> forward, backward(xs.size());
        for (double x : xs) forward.push_back(first.value(x, bottom));
        EXPECT_NE(first.nn->dx, 0);  // the perturbation ran
        // Runs from the last query to the first, so 0.25 follows -300 in one interpolator and
        // 333.3 in the other. The test in the loop head compares before it decrements, which lets
        // an unsigned index reach 0 and stop.
        for (size_t i = xs.size(); i-- > 0;) backward[i] = second.value(xs[i], bottom);
        for (size_t i = 0; i < xs.size(); ++i) {
            EXPECT_TRUE(std::isfinite(forward[i])) << xs[i];
            // Compared exactly and not within a tolerance: any trace of an earlier query in the
            // perturbation would change the last bits.
            EXPECT_EQ(forward[i], backward[i]) << xs[i];
            // Next to corners of value 0 the data weigh almost nothing.
            EXPECT_NEAR(forward[i], 0, 1e-3) << xs[i];
        }
    }
}

TEST(NaturalNeighbours, CachingInterpolatorAgreesAndSeesModifiedData) {
    Fixture f(RandomPoints(100, 51, 0, 1000));
    // Shares the triangulation and the work area with f.nn, so a changed data value is seen by
    // both. It has to be destroyed before the fixture goes.
    nnhpi* h = nnhpi_create(f.d, f.w, 31);
    std::vector<point> queries = RandomPoints(20, 52, 100, 900);
    for (const point& q : queries) {
        // Interpolation writes z into its argument, hence one copy for each call.
        point once = q, twice = q;
        nnhpi_interpolate(h, &once);
        nnhpi_interpolate(h, &twice);  // from the cache
        EXPECT_EQ(once.z, twice.z);
        EXPECT_NEAR(once.z, f.value(q.x, q.y), 1e-12);
    }
    // A new value for one data point reaches cached and new queries alike.
    point changed = f.d->points[10];
    // Only z changes: the x and y copied from the data point are what nnhpi_modify_data matches
    // on.
    changed.z += 100;
    nnhpi_modify_data(h, &changed);
    EXPECT_EQ(f.d->points[10].z, changed.z);
    for (const point& q : queries) {
        point cached = q;
        nnhpi_interpolate(h, &cached);
        // The data are no longer planar after the change, so the interpolator without a cache is
        // the reference here and not Plane.
        EXPECT_NEAR(cached.z, f.value(q.x, q.y), 1e-12);
    }
    point nowhere{-1e9, 5, 77};
    nnhpi_modify_data(h, &nowhere);  // matches no data point: nothing changes
    nnhpi_destroy(h);
}

TEST(NaturalNeighbours, SmallestAdmissibleWeight) {
    Fixture f(RandomPoints(100, 61, 0, 1000));
    // A limit of 0 is stored as -1e-6, which leaves room for weights that rounding pushes just
    // below zero.
    nnpi_setwmin(f.nn, 0);
    EXPECT_EQ(f.nn->wmin, -1e-6);
    nnpi_setwmin(f.nn, 0.25);
    EXPECT_EQ(f.nn->wmin, 0.25);
    // A query between several neighbours has weights below 0.25.
    EXPECT_TRUE(std::isnan(f.value(500.5, 500.5)));
    nnpi_setwmin(f.nn, -1);
    EXPECT_FALSE(std::isnan(f.value(500.5, 500.5)));

    nnhpi* h = nnhpi_create(f.d, f.w, 7);
    nnhpi_setwmin(h, 0);
    // Set through the caching interpolator, the limit 0 arrives as exactly 0, unlike the -1e-6
    // above.
    EXPECT_EQ(h->nnpi_->wmin, 0);
    nnhpi_destroy(h);
}

// Extrapolation is checked against anchors found by the reference script. For each query it
// returns two points; the values there come from our own interpolator and are continued along a
// straight line to the query.
TEST(NaturalNeighbours, ExtrapolationFromTheNearestBoundary) {
    if (!regtest::haveScipy()) GTEST_SKIP() << "numpy is not installed";
    Fixture f(RandomPoints(200, 71, 0, 1000));
    std::vector<std::vector<double>> edges;
    for (long e = 0; e < f.d->nedges; ++e) {
        // Boundary edges are stored as pairs of a triangle and a corner number k. The edge is the
        // side opposite corner k, so k = 2 means the side between corners 0 and 1.
        const triangle& t = f.d->triangles[f.d->edges[2 * e]];
        long long k = f.d->edges[2 * e + 1];
        const point& a = f.d->points[t.vids[(k + 1) % 3]];
        const point& b = f.d->points[t.vids[(k + 2) % 3]];
        edges.push_back({a.x, a.y, b.x, b.y});
    }
    const double x0 = f.d->xmin - 512, x1 = f.d->xmax + 512;
    const double y0 = f.d->ymin - 512, y1 = f.d->ymax + 512;
    // Beyond each side, and diagonally beyond each corner, past every
    // circumcircle (a boundary triangle's circle reaches far out).
    std::vector<std::vector<double>> queries = {{500, y1 + 3000},       {x1 + 2500, 200},
                                                {300, y0 - 2600},       {x0 - 4000, 900},
                                                {x1 + 2500, y1 + 2700}, {x0 - 2900, y0 - 2500},
                                                {x1 + 3000, y0 - 4000}, {x0 - 2600, y1 + 2600}};
    ct_test::WorkDir dir("text", false, false);
    regtest::writeRows(dir.file("edges.txt"), edges);
    regtest::writeRows(dir.file("queries.txt"), queries);
    std::string output;
    ASSERT_EQ(regtest::runReference("nn_reference.py",
                                    {"anchors", dir.file("edges.txt"), dir.file("queries.txt"),
                                     dir.file("anchors.txt")},
                                    dir, output),
              0)
        << output;
    auto anchors = regtest::readRows(dir.file("anchors.txt"));
    ASSERT_EQ(anchors.size(), queries.size());
    for (size_t i = 0; i < queries.size(); ++i) {
        point p{queries[i][0], queries[i][1], 0};
        // A precondition of the comparison: the query must have no interpolated value, otherwise
        // it would not test extrapolation.
        ASSERT_TRUE(std::isnan(f.value(p.x, p.y)));
        double zq = f.value(anchors[i][0], anchors[i][1]);
        double zq2 = f.value(anchors[i][2], anchors[i][3]);
        // The value at the first anchor plus the slope between the anchors times the distance to
        // the query. With zq = 2, zq2 = 1.5, anchors 10 apart and a query 100 away, this is 2 +
        // 0.5 * 100 / 10 = 7.
        double expected =
            zq + (zq - zq2) * std::hypot(p.x - anchors[i][0], p.y - anchors[i][1]) /
                     std::hypot(anchors[i][0] - anchors[i][2], anchors[i][1] - anchors[i][3]);
        // Coinciding anchors give 0 / 0 above; without a slope, the value at the first anchor is
        // carried out unchanged.
        if (std::isnan(expected)) expected = zq;
        EXPECT_NEAR(delaunay_extrapolate(f.d, f.nn, &p), expected, 1e-12) << p.x << ", " << p.y;
    }
}

TEST(NaturalNeighbours, DataBeyondTheNumbersGiveNoValueButEnd) {
    // An infinite coordinate makes the enclosing rectangle infinite, and
    // moving a query that cannot be weighted never helps: it must end.
    std::vector<point> data = {{0, 0, 1}, {10, 0, 2}, {0, 10, 3}, {4, -INFINITY, 4}};
    testing::internal::CaptureStderr();
    delaunay* d = delaunay_build(long(data.size()), data.data(), 0, nullptr, 0, nullptr);
    testing::internal::GetCapturedStderr();
    // A refusal to triangulate such data is accepted as well, and there is then nothing to query.
    if (!d) return;
    delaunaywork* w = delaunaywork_create(d);
    nnpi* nn = nnpi_create(d, w);
    for (int rule : {0, 1}) {
        RuleGuard guard(rule);
        for (point q : {point{2, 2, 0}, point{5, 0, 0}, point{1e9, 1e9, 0}}) {
            // The results are deliberately not checked. The test passes when both calls return for
            // each query and rule; a perturbation loop without an end would hang here.
            nnpi_interpolate_point(nn, &q);
            delaunay_extrapolate(d, nn, &q);
        }
    }
    nnpi_destroy(nn);
    delaunaywork_destroy(w);
    delaunay_destroy(d);
}

TEST(NaturalNeighbours, NoExtrapolationFromBeyondTheLargestFloat) {
    Fixture f(RandomPoints(50, 72, 0, 1000));
    point far{1e39, 1e39, 0};  // every boundary vertex farther than 3.4e38
    EXPECT_TRUE(std::isnan(delaunay_extrapolate(f.d, f.nn, &far)));
    // Its y lies between the ends of the right side, so the perpendicular from the point meets
    // that side, and the distance to the vertices does not decide.
    point beside{1e39, 500, 0};  // the right side still faces it
    EXPECT_FALSE(std::isnan(delaunay_extrapolate(f.d, f.nn, &beside)));
}

TEST(NaturalNeighbours, VerboseOutputListsWeightsLargestFirst) {
    Fixture f(RandomPoints(30, 73, 0, 100));
    nn_verbose = 1;
    testing::internal::CaptureStderr();
    double v = f.value(50.5, 40.25);
    std::string text = testing::internal::GetCapturedStderr();
    nn_test_vertice = 7;
    testing::internal::CaptureStderr();
    // A second interpolator, so that f.nn keeps the vertices and weights of the first query for
    // the checks below.
    nnpi* other = nnpi_create(f.d, f.w);
    point p{50.5, 40.25, 0};
    nnpi_interpolate_point(other, &p);
    std::string one = testing::internal::GetCapturedStderr();
    nnpi_destroy(other);
    // Both globals are reset before the first ASSERT, which could otherwise leave the test with
    // the output still switched on.
    nn_test_vertice = -1;
    nn_verbose = 0;
    EXPECT_EQ(p.z, v);

    char head[256];
    // x is printed with ten digits but y in a field ten wide, so 40.25 appears with five leading
    // spaces.
    std::snprintf(head, sizeof head, "weights:\n  0: (%.10g, %10g)\n  %4s %15s %15s %15s %15s\n",
                  50.5, 40.25, "id", "x", "y", "z", "w");
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    // One line per neighbour, weights not increasing.
    std::vector<double> weights;
    size_t at = std::strlen(head);
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        long id;
        double x, y, z, w;
        ASSERT_EQ(std::sscanf(text.c_str() + at, "%ld %lf %lf %lf %lf", &id, &x, &y, &z, &w), 5);
        weights.push_back(w);
        at = end + 1;
    }
    EXPECT_EQ(int(weights.size()), nnpi_get_nvertices(f.nn));
    for (size_t i = 1; i < weights.size(); ++i) EXPECT_GE(weights[i - 1], weights[i]);

    // Stays 0 when vertex 7 is no neighbour of the query, and the expected line then ends in 0.
    double w7 = 0;
    for (int i = 0; i < nnpi_get_nvertices(f.nn); ++i)
        if (nnpi_get_vertices(f.nn)[i] == 7) w7 = nnpi_get_weights(f.nn)[i];
    char expected[128];
    std::snprintf(expected, sizeof expected, "weight of vertex 7:\n  (%.10g, %.10g): %.7g\n", 50.5,
                  40.25, w7);
    EXPECT_EQ(one, expected);
}

TEST(NaturalNeighbours, UnknownRuleIsAProgrammingError) {
    // Built under a valid rule: the rule is looked up at query time, so changing it afterwards is
    // enough. EXPECT_EXIT runs its block in a child process, so nn_rule needs no restoring here.
    Fixture f(RandomPoints(30, 81, 0, 100));
    EXPECT_EXIT(
        {
            nn_rule = 2;
            f.value(50, 50);
        },
        testing::ExitedWithCode(1), "^  error: libnn: programming error$");
}

TEST(NaturalNeighbours, BatchInterpolation) {
    std::vector<point> data = RandomPoints(200, 91, 0, 1000);
    // The batch call builds its own triangulation from data, so no Fixture sets the planar values.
    for (point& p : data) p.z = Plane(p.x, p.y);
    std::vector<point> out = RandomPoints(50, 92, 300, 700);
    nnpi_interpolate_points(long(data.size()), data.data(), 0, long(out.size()), out.data());
    for (const point& p : out) EXPECT_NEAR(p.z, Plane(p.x, p.y), 1e-9);
}

TEST(NaturalNeighbours, ARepeatedSiteKeepsItsFirstValue) {
    // Site 7 of a planar data set is measured three times with errors of
    // +0.3, -0.1 and +0.4: the interpolant sees the first of them at the
    // site and around it, also for values replaced in a work area.
    std::vector<point> base = RandomPoints(40, 5, 0, 100);
    for (point& p : base) p.z = Plane(p.x, p.y);
    const point site = base[7];
    const double errors[3] = {0.3, -0.1, 0.4};
    // The first entry goes to index 7, the second to index 20 and the third to the end, index 41.
    // The first errors are 0.3 and then 0.4; the mean is 0.2 in both orders and the last errors
    // are 0.4 and -0.1, so averaging, or keeping the last or the largest value, would fail in at
    // least one order.
    const int orders[2][3] = {{0, 1, 2}, {2, 0, 1}};
    for (const auto& order : orders) {
        const double first = errors[order[0]];
        std::vector<point> data = base;
        data[7].z = site.z + errors[order[0]];
        data.insert(data.begin() + 20, point{site.x, site.y, site.z + errors[order[1]]});
        data.push_back(point{site.x, site.y, site.z + errors[order[2]]});
        testing::internal::CaptureStderr();
        delaunay* d = delaunay_build(long(data.size()), data.data(), 0, nullptr, 0, nullptr);
        testing::internal::GetCapturedStderr();
        ASSERT_NE(d, nullptr);
        delaunaywork* w = delaunaywork_create(d);
        nnpi* nn = nnpi_create(d, w);
        // Truth near the site: the plane plus the first error times the
        // site's weight there.
        const point near{site.x + 0.7, site.y - 0.4, 0};
        // At the site the full first error must show. Near it the planar part is reproduced, so
        // the deviation is the error times the site's weight: 0.3 at weight 0.5 gives 0.15.
        auto check = [&](double offset, const char* what) {
            point p{site.x, site.y, 0};
            nnpi_interpolate_point(nn, &p);
            EXPECT_NEAR(p.z, Plane(site.x, site.y) + offset + first, 1e-9) << what;
            point q = near;
            nnpi_calculate_weights(nn, &q);
            double weight = 0;
            for (int i = 0; i < nnpi_get_nvertices(nn); ++i) {
                const point& v = d->points[nnpi_get_vertices(nn)[i]];
                // Matched by coordinates, since any of the three copies may be the vertex that the
                // triangulation uses.
                if (v.x == site.x && v.y == site.y) weight += nnpi_get_weights(nn)[i];
            }
            // Guards against an empty check: with a weight near 0, a wrong value at the site would
            // go unnoticed.
            EXPECT_GT(weight, 0.05) << what;
            q = near;
            nnpi_interpolate_point(nn, &q);
            EXPECT_NEAR(q.z, Plane(near.x, near.y) + offset + weight * first, 1e-9) << what;
        };
        check(0, "built");
        // New values: the plane moved up by 1, the repeated site as before.
        std::vector<double> z;
        // One value per input point, repeats included, in the order given to delaunay_build.
        for (const point& p : data) z.push_back(p.z + 1);
        delaunay_replace_z(d, w, z.data());
        // The interpolator made before the replacement must see the new values without being
        // created again.
        check(1, "replaced");
        nnpi_destroy(nn);
        delaunaywork_destroy(w);
        delaunay_destroy(d);
    }
}
