// Plane point operations and the 1-D linear resampling.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "math/point2d.hpp"

using math::Matrix;
using math::Point2d;

// The tolerance applies to the distance between the points, not to each coordinate: 8e-7 in both x
// and y is below it separately, yet the points count as different.
TEST(Point2d, EqualityToleranceIsOneMillionth) {
    struct Case {
        Point2d a, b;
        bool equal;
    };
    const Case cases[] = {
        {{1, 1}, {1 + 5e-7, 1}, true},
        {{1, 1}, {1, 1 - 2e-6}, false},
        {{0, 0}, {6e-7, 6e-7}, true},   // 8.5e-7 apart
        {{0, 0}, {8e-7, 8e-7}, false},  // 1.13e-6 apart
    };
    for (const Case& c : cases) EXPECT_EQ(c.a == c.b, c.equal) << c.a << " " << c.b;
}

// Returns the length from before the scaling. (3, 4) gives 5 and becomes (0.6, 0.8), while a
// vector as short as 1e-7 reports its length but keeps its coordinates.
TEST(Point2d, NoralizeScalesOnlyLongVectors) {
    Point2d p(3, 4);
    EXPECT_DOUBLE_EQ(p.noralize(), 5);
    EXPECT_DOUBLE_EQ(p.x, 0.6);
    EXPECT_DOUBLE_EQ(p.y, 0.8);
    Point2d q(1e-7, 0);
    EXPECT_DOUBLE_EQ(q.noralize(), 1e-7);
    EXPECT_EQ(q.x, 1e-7);
    EXPECT_EQ(q.y, 0);
}

TEST(Point2d, ArithmeticAndText) {
    Point2d a(1, 2), b(3, -5);
    // The operator | is the dot product: 1 * 3 + 2 * (-5) = -7.
    EXPECT_EQ((a | b), -7);
    Point2d s = a + b, d = a - b, m = 2.0 * a, q = b / 2.0;
    EXPECT_EQ(s.x, 4);
    EXPECT_EQ(s.y, -3);
    EXPECT_EQ(d.x, -2);
    EXPECT_EQ(d.y, 7);
    EXPECT_EQ(m.y, 4);
    EXPECT_EQ(q.y, -2.5);
    std::ostringstream out;
    // Points are printed with the precision set on the stream, so 1 / 3 appears as 0.333.
    out.precision(3);
    out << Point2d(0.5, 1.0 / 3) << Point2d(-2, 1e10);
    EXPECT_EQ(out.str(), "(0.5, 0.333)(-2, 1e+10)");
}

namespace {

Matrix rows(std::initializer_list<std::pair<double, double>> values) {
    Matrix m(values.size(), 2);
    int r = 0;
    for (auto [x, y] : values) {
        m(r, 0) = x;
        m(r, 1) = y;
        ++r;
    }
    return m;
}

}  // namespace

// The result runs from the floor of the first abscissa to the floor of the last: 2.5 to 4.2 gives
// 2, 3, 4, and -1.5 to -1.2 gives just -2. There the slope 1 / 0.3 is followed back by 0.5, to 4 -
// 0.5 / 0.3. At a step the later sample counts, so x = 1 yields 5.
TEST(LinearInterpolate, ResamplesAtEveryIntegerAbscissa) {
    struct Case {
        Matrix samples;
        Matrix expected;
    };
    const Case cases[] = {
        // The last row, which no segment reaches, continues the last segment.
        {rows({{0, 0}, {3, 3}}), rows({{0, 0}, {1, 1}, {2, 2}, {3, 3}})},
        // x = 2 lies left of the first sample and is extrapolated along it.
        {rows({{2.5, 1}, {4.2, 2}}),
         rows({{2, 1 - 0.5 / 1.7}, {3, 1 + 0.5 / 1.7}, {4, 1 + 1.5 / 1.7}})},
        {rows({{0, 0}, {1, 10}, {3, 0}}), rows({{0, 0}, {1, 10}, {2, 5}, {3, 0}})},
        // Equal abscissas (a step) and samples within one integer cell.
        {rows({{0, 0}, {1, 1}, {1, 5}, {2, 7}}), rows({{0, 0}, {1, 5}, {2, 7}})},
        {rows({{-1.5, 4}, {-1.2, 5}}), rows({{-2, 4 - 0.5 / 0.3}})},
    };
    for (const Case& c : cases) {
        Matrix result;
        ASSERT_TRUE(math::linearInterpolate(c.samples, result));
        ASSERT_EQ(result.rows(), c.expected.rows()) << c.samples;
        ASSERT_EQ(result.cols(), 2);
        for (int r = 0; r < result.rows(); ++r) {
            // Abscissas are whole numbers and compared exactly; only the interpolated values get a
            // tolerance.
            EXPECT_EQ(result(r, 0), c.expected(r, 0));
            EXPECT_NEAR(result(r, 1), c.expected(r, 1), 1e-12) << "row " << r << "\n" << c.samples;
        }
    }
}

// The range test looks at the ends, so a NaN first abscissa reports no range, whereas a NaN or a
// descent in between is reported as not ascending.
TEST(LinearInterpolate, RefusesBadSamplesAndKeepsTheResult) {
    struct Case {
        Matrix samples;
        const char* message;
    };
    Matrix threeColumns(3, 3);
    threeColumns.setZero();
    const Case cases[] = {
        {rows({{1, 1}}), "Invalid input size"},
        {threeColumns, "Invalid input size"},
        {Matrix(0, 2), "Invalid input size"},
        {rows({{5, 0}, {3, 1}}), "Invalid data, no range"},
        {rows({{NAN, 0}, {3, 1}}), "Invalid data, no range"},
        {rows({{0, 0}, {1e12, 1}}), "Invalid data, no range"},
        // Descending inside the range would write rows outside the result.
        {rows({{0, 0}, {8, 1}, {2, 2}, {9, 3}}), "Invalid data, not ascending"},
        {rows({{0, 0}, {NAN, 1}, {9, 3}}), "Invalid data, not ascending"},
    };
    for (const Case& c : cases) {
        // A recognisable old result, which has to survive the exception unchanged.
        Matrix result = rows({{7, 7}});
        try {
            math::linearInterpolate(c.samples, result);
            // Reached only if the call returns normally; without it a missing exception would go
            // unnoticed.
            ADD_FAILURE() << "no exception for\n" << c.samples;
        } catch (const math::Exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(result, rows({{7, 7}}));
    }
}
