// The scattered-data interpolant: sample counts, extrapolation, method
// names, replacement values, parallel evaluation and refused input.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "math/scattered_interpolant.hpp"

using math::Matrix;
using math::Vector;

namespace {

// One sample per column in 1 x n matrices when filled by RandomSamples; queries elsewhere are also
// passed as n x 1 columns.
struct Samples {
    Matrix x, y, v;
};

// The values lie on the plane 0.5x - 0.25y + 3, which linear interpolation reproduces, so the
// expected result is known without a second implementation: at (40, 40) it is 20 - 10 + 3 = 13.
// The fixed seed makes runs repeatable.
Samples RandomSamples(int n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0, 100);
    Samples s{Matrix(1, n), Matrix(1, n), Matrix(1, n)};
    for (int i = 0; i < n; ++i) {
        s.x(0, i) = u(rng);
        s.y(0, i) = u(rng);
        s.v(0, i) = 0.5 * s.x(0, i) - 0.25 * s.y(0, i) + 3;
    }
    return s;
}

Matrix Column(std::initializer_list<double> values) {
    Matrix m(values.size(), 1);
    int i = 0;
    for (double v : values) m(i++, 0) = v;
    return m;
}

// Compares bytes, with no tolerance: 0.0 and -0.0 differ, while identical NaNs are equal. The
// sizes are compared first so that memcmp stays inside both vectors.
bool SameBits(const Vector& a, const Vector& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

}  // namespace

TEST(ScatteredInterpolant, UsesTheSmallestSampleCount) {
    Samples s = RandomSamples(60, 1);
    Matrix v = s.v;
    // Index 50 is the first sample past the 50 columns of x. Were it used, the results would leave
    // the plane and differ from g, which is built from exactly 50 samples.
    v(0, 50) = 1e6;  // beyond the 50 samples used
    Matrix x = s.x.leftCols(50);
    math::SIFunc f = math::scatteredInterpolant(x, s.y, v, "natural", "linear");
    math::SIFunc g = math::scatteredInterpolant(x, s.y.leftCols(50), s.v.leftCols(50), "", "");
    // Three x and four y coordinates: the evaluation also takes the smaller count, so 99 is
    // ignored and the result has 3 values.
    Matrix xq = Column({40, 50, 61.5}), yq = Column({40, 55, 38, 99});
    Vector a = f(xq, yq), b = g(xq, yq);
    ASSERT_EQ(a.size(), 3);
    EXPECT_TRUE(SameBits(a, b));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], 0.5 * xq(i, 0) - 0.25 * yq(i, 0) + 3, 1e-9);
}

TEST(ScatteredInterpolant, MethodNamesSelectNothingAndOutsideIsNeverNaN) {
    Samples s = RandomSamples(200, 2);
    math::SIFunc natural = math::scatteredInterpolant(s.x, s.y, s.v, "natural", "linear");
    math::SIFunc other = math::scatteredInterpolant(s.x, s.y, s.v, "nearest", "none", 5.0);
    // Float values round a sample below 64 by at most about 2e-6, which is why c is compared with
    // a to 1e-5 and not bit for bit.
    math::SIFunc single = math::scatteredInterpolantF(s.x, s.y, s.v.cast<float>());
    std::mt19937_64 rng(3);
    // The samples fill 0 to 100, so nearly all of these queries fall outside them and test
    // extrapolation.
    std::uniform_real_distribution<double> u(-6000, 6000);
    Matrix xq(1, 500), yq(1, 500);
    for (int i = 0; i < 500; ++i) {
        xq(0, i) = u(rng);
        yq(0, i) = u(rng);
    }
    Vector a = natural(xq, yq), b = other(xq, yq);
    EXPECT_TRUE(SameBits(a, b));
    Vector c = single(xq, yq);
    for (int i = 0; i < 500; ++i) {
        // Needed besides SameBits, which would accept the same NaN in both results.
        EXPECT_FALSE(std::isnan(a[i])) << xq(0, i) << ", " << yq(0, i);
        EXPECT_NEAR(c[i], a[i], 1e-5);
    }
}

TEST(ScatteredInterpolant, ReplacementValuesServeOneEvaluation) {
    Samples s = RandomSamples(100, 4);
    math::SIFunc f = math::scatteredInterpolant(s.x, s.y, s.v, "natural", "linear");
    Matrix xq = Column({30, 45, 70}), yq = Column({60, 20, 51});
    Vector before = f(xq, yq);
    Matrix doubled = 2 * s.v;
    // The third argument stands in for the sample values in this one call. The result is linear in
    // the values, so doubling them doubles it; the next check shows that f still holds its own
    // values.
    Vector replaced = f(xq, yq, doubled);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(replaced[i], 2 * before[i], 1e-9);
    EXPECT_TRUE(SameBits(f(xq, yq), before));
    // 99 values for 100 sites must throw, not be cut to the smaller count as in construction.
    Matrix tooFew = s.v.leftCols(99);
    EXPECT_THROW(f(xq, yq, tooFew), math::Exception);
}

TEST(ScatteredInterpolant, ParallelEvaluationsMatchOneThreadBitForBit) {
    Samples s = RandomSamples(2000, 5);
    // Values that are not a plane, so that every weight matters.
    for (int i = 0; i < s.v.cols(); ++i)
        s.v(0, i) = std::sin(s.x(0, i) / 7) * std::cos(s.y(0, i) / 11);
    math::SIFunc f = math::scatteredInterpolant(s.x, s.y, s.v, "natural", "linear");
    // kThreads must divide kQueries: 8000 / 8 gives blocks of 1000, and a remainder would go
    // unchecked.
    constexpr int kQueries = 8000, kThreads = 8;
    std::mt19937_64 rng(6);
    std::uniform_real_distribution<double> u(-20, 120);
    Matrix xq(kQueries, 1), yq(kQueries, 1);
    for (int i = 0; i < kQueries; ++i) {
        xq(i, 0) = u(rng);
        yq(i, 0) = u(rng);
    }
    // A few queries on sample positions and between two samples.
    for (int i = 0; i < 16; ++i) {
        // Queries 0 to 15 sit on samples and are compared with the sample values at the end; 16 to
        // 31 lie halfway between consecutive samples.
        xq(i, 0) = s.x(0, i);
        yq(i, 0) = s.y(0, i);
        xq(16 + i, 0) = (s.x(0, i) + s.x(0, i + 1)) / 2;
        yq(16 + i, 0) = (s.y(0, i) + s.y(0, i + 1)) / 2;
    }
    // One call over all the queries is the reference for the threaded results.
    Vector whole = f(xq, yq);
    // Each thread takes one block of the queries, in reverse order.
    std::vector<Vector> parts(kThreads);
    std::vector<std::thread> threads;
    constexpr int kBlock = kQueries / kThreads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            Matrix bx(kBlock, 1), by(kBlock, 1);
            for (int i = 0; i < kBlock; ++i) {
                // Thread 0 starts at 7 * 1000 + 999 = 7999 and thread 7 ends at 0. The reversal
                // means that a result depending on earlier queries would show up as a difference.
                int k = (kThreads - 1 - t) * kBlock + (kBlock - 1 - i);
                bx(i, 0) = xq(k, 0);
                by(i, 0) = yq(k, 0);
            }
            // No lock is needed: parts has its full size before the threads start, each thread
            // assigns its own element, and the elements are read after the joins.
            parts[t] = f(bx, by);
        });
    for (std::thread& th : threads) th.join();
    int differing = 0;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kBlock; ++i) {
            // The same mapping as in the threads, to find the query that part t holds at i.
            int k = (kThreads - 1 - t) * kBlock + (kBlock - 1 - i);
            double a = parts[t][i], b = whole[k];
            if (std::memcmp(&a, &b, sizeof a) != 0) ++differing;
        }
    EXPECT_EQ(differing, 0);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(whole[i], s.v(0, i), 1e-12);
}

TEST(ScatteredInterpolant, RefusedAndOddInput) {
    Matrix none(0, 0);
    testing::internal::CaptureStderr();
    try {
        math::scatteredInterpolant(none, none, none, "natural", "linear");
        ADD_FAILURE() << "no exception";
    } catch (const math::Exception& e) {
        EXPECT_STREQ(e.what(), "degenerate triangulation");
    }
    // Ends the capture and drops its text; gtest allows just one stderr capture at a time, so it
    // must end before the next begins.
    testing::internal::GetCapturedStderr();
    // Duplicate and collinear samples: messages at most, and values.
    Matrix x = Column({0, 10, 20, 30, 10}), y = Column({0, 10, 20, 30, 10});
    // The fifth sample repeats (10, 10) with value 5. At (15, 15) the first value gives (2 + 3) /
    // 2 = 2.5, whereas the repeat would give (5 + 3) / 2 = 4.
    Matrix v = Column({1, 2, 3, 4, 5});
    testing::internal::CaptureStderr();
    math::SIFunc line = math::scatteredInterpolant(x, y, v, "natural", "linear");
    std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("Duplicate point\n"), std::string::npos) << messages;
    // Queries between samples at (15, 15) and (5, 5), and one well off the line at (40, -40).
    Vector on = line(Column({15, 5, 40}), Column({15, 5, -40}));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isfinite(on[i]));
    // (10, 10) holds its first sample, 2; the rectangle corners (value 0)
    // are neighbours too.
    EXPECT_NEAR(on[0], 2.5, 1e-3);

    // A sample that rounding leaves just off the segment of two others: a
    // flat triangle, which has no circumcircle.
    const double ax = 180.50787428018907, ay = 600.56100921014195;
    // In exact arithmetic the third point is the midpoint of the first two; these coordinates are
    // chosen so that rounding moves it off the segment.
    Matrix fx = Column({ax, ax + 1, ax + 0.5}), fy = Column({ay, ay + 2.5, ay + 1.25});
    testing::internal::CaptureStderr();
    try {
        math::scatteredInterpolant(fx, fy, Column({1, 2, 3}), "natural", "linear");
        ADD_FAILURE() << "no exception";
    } catch (const math::Exception& e) {
        EXPECT_STREQ(e.what(), "degenerate triangulation");
    }
    messages = testing::internal::GetCapturedStderr();
    // The exception text is the same as for empty input, so the message on stderr is what shows
    // that the flat triangle was met.
    EXPECT_NE(messages.find("Bad Triangle: "), std::string::npos) << messages;
}

// A pair of functions gives each one's own values bit for bit, with the
// weights shared when the sites are the same and apart when they are not,
// beyond the samples (extrapolated) as well as among them.
TEST(ScatteredInterpolant, PairGivesEachFunctionsOwnValues) {
    // Both sets have 300 samples, so the other-sites case differs from f in positions and not in
    // count.
    Samples s = RandomSamples(300, 4), other = RandomSamples(300, 5);
    Matrix w(1, 300);
    // Values off the plane, so that a result computed from the wrong function's values cannot
    // match by chance.
    for (int i = 0; i < 300; ++i) w(0, i) = std::sin(0.1 * s.x(0, i)) * s.y(0, i);
    std::mt19937_64 rng(6);
    std::uniform_real_distribution<double> u(-700, 800);
    Matrix xq(1, 2000), yq(1, 2000);
    for (int i = 0; i < 2000; ++i) {
        xq(0, i) = u(rng);
        yq(0, i) = u(rng);
    }
    const math::SIFunc f = math::scatteredInterpolant(s.x, s.y, s.v, "natural", "linear");
    const math::SIFunc g = math::scatteredInterpolant(s.x, s.y, w, "natural", "linear");
    const math::SIFunc h = math::scatteredInterpolant(other.x, other.y, w, "natural", "linear");
    struct Case {
        const char* name;
        // A reference, so the cases use g and h themselves; both outlive the loop.
        const math::SIFunc& second;
    };
    for (const Case& c : {Case{"same sites", g}, Case{"other sites", h}}) {
        SCOPED_TRACE(c.name);
        Vector a, b;
        // a takes the values of f and b those of the second function; separate evaluations are the
        // reference for both.
        f.EvaluatePair(c.second, xq, yq, a, b);
        EXPECT_TRUE(SameBits(a, f(xq, yq)));
        EXPECT_TRUE(SameBits(b, c.second(xq, yq)));
    }
}
