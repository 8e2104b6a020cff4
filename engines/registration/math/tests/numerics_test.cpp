// Matrix utilities, cross-correlations, nearest-neighbour search and curve
// fitting, against their rules and against numpy/scipy.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>

#include "math/knnsearch.hpp"
#include "math/lsqcurvefit.hpp"
#include "math/matrix_utils.hpp"
#include "math/xcorr2.hpp"
#include "reference.hpp"

using math::Matrix;
using math::MatrixI;
using math::Vector;
using math::VectorI;

namespace {

// Distance that marks a neighbour slot with nothing in it. The index in such a slot is 0, which is
// also a valid row number, so only the distance tells the two apart.
const double kBig = std::numeric_limits<double>::max();

// Elements are read through m(r, c), so rows come out as rows whatever the storage order of Matrix
// is.
void save(const std::string& path, const Matrix& m) {
    std::vector<std::vector<double>> rows(size_t(m.rows()));
    for (Eigen::Index r = 0; r < m.rows(); ++r)
        for (Eigen::Index c = 0; c < m.cols(); ++c) rows[size_t(r)].push_back(m(r, c));
    regtest::writeRows(path, rows);
}

// Counterpart of save. The first row sets the column count, so all rows must have its length;
// without rows the result is 0 x 0.
Matrix load(const std::string& path) {
    auto rows = regtest::readRows(path);
    Matrix m(rows.size(), rows.empty() ? 0 : rows[0].size());
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c) m(long(r), long(c)) = rows[r][c];
    return m;
}

// Uniform values from a fixed seed, so a failing case can be repeated. They are drawn in storage
// order through data(); hi itself is excluded.
Matrix random(int rows, int cols, unsigned seed, double lo = -1, double hi = 1) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(lo, hi);
    Matrix m(rows, cols);
    for (Eigen::Index i = 0; i < m.size(); ++i) m.data()[i] = u(gen);
    return m;
}

// Runs a command of numerics_ref.py; false (test skipped) without scipy.
bool reference(const ct_test::WorkDir& dir, const std::vector<std::string>& args) {
    std::string out;
    int status = regtest::runReference("numerics_ref.py", args, dir, out);
    // A non-zero status is recorded as a failure of the running test, together with the text in
    // out. EXPECT does not leave the function, so callers test the result and return before they
    // load files that may not exist.
    EXPECT_EQ(status, 0) << out;
    return status == 0;
}

}  // namespace

TEST(MatrixUtils, IdentityGaussianAndSums) {
    EXPECT_EQ(math::eye(0).size(), 0);
    Matrix i3 = math::eye(3);
    EXPECT_EQ((i3.array() != 0).count(), 3);
    EXPECT_EQ(i3.trace(), 3);

    Matrix g;
    ASSERT_TRUE(math::gaussian(5, 1.0, g));
    // The peak is exactly 1, so the kernel is not scaled to unit sum. Element (0, 0) lies 2 rows
    // and 2 columns from the centre: exp(-(4 + 4) / 2) = exp(-4).
    EXPECT_EQ(g(2, 2), 1.0);
    EXPECT_DOUBLE_EQ(g(2, 3), std::exp(-0.5));
    EXPECT_DOUBLE_EQ(g(0, 0), std::exp(-4.0));
    ASSERT_TRUE(math::gaussian(4, 1.0, g));  // offsets -1 .. 2
    EXPECT_EQ(g(1, 1), 1.0);
    // An even size has no middle element; the centre sits at index 1. Row 3 is 2 away from it:
    // exp(-4 / 2) = exp(-2).
    EXPECT_DOUBLE_EQ(g(3, 1), std::exp(-2.0));

    Matrix a(2, 3);
    a << 1, 2, NAN, 4, 5, 6;
    // Of the values tried, dim 0 adds down the columns and gives 3 sums, while 1, 2 and -1 add
    // along the rows and give 2.
    for (int dim : {1, 2, -1}) EXPECT_EQ(math::sum(a, dim).size(), 2);
    EXPECT_EQ(math::sum(a, 0).size(), 3);
    EXPECT_TRUE(std::isnan(math::sum(a, 1)(0)));
    EXPECT_EQ(math::nansum(a, 1)(0), 3);
    // Column 2 holds NaN and 6, and nansum skips the NaN. A row of nothing but NaN sums to 0, not
    // to NaN.
    EXPECT_EQ(math::nansum(a, 0)(2), 6);
    Matrix nans = Matrix::Constant(1, 2, NAN);
    EXPECT_EQ(math::nansum(nans, 1)(0), 0);
}

// Edges lie midway between centres, and a value on an edge goes to the lower bin. Centres 1, 2, 3
// give edges 1.5 and 2.5, so 1.5 counts in the first bin, 2.5 in the second, 2.6 and 10 in the
// third. NaN is not counted. The infinities differ: with the single centre 5, -INFINITY, 0 and
// 1e300 make the 3, and +INFINITY is left out.
TEST(MatrixUtils, HistogramCountsOnEdgesLow) {
    struct Case {
        std::vector<double> data, centres;
        std::vector<int> counts;
    } cases[] = {
        {{1.5, 2.5, 2.6, 10, NAN}, {1, 2, 3}, {1, 1, 2}},
        {{-INFINITY, 0, 1e300, INFINITY, NAN}, {5}, {3}},
        {{-INFINITY, 2, 2.0000001}, {1, 3}, {2, 1}},
        {{}, {1, 2}, {0, 0}},
    };
    for (const Case& c : cases) {
        Vector data = Eigen::Map<const Vector>(c.data.data(), long(c.data.size()));
        Vector centres = Eigen::Map<const Vector>(c.centres.data(), long(c.centres.size()));
        // Starts with a wrong size and non-zero content, so hist has to resize and clear the
        // counts itself, also when data is empty.
        VectorI counts = VectorI::Constant(7, 9);
        ASSERT_TRUE(math::hist(data, centres, counts));
        ASSERT_EQ(counts.size(), long(c.counts.size()));
        for (size_t i = 0; i < c.counts.size(); ++i) EXPECT_EQ(counts(long(i)), c.counts[i]);
    }
}

TEST(MatrixUtils, PseudoInverseShapesAndTolerance) {
    Matrix a = random(2, 3, 1);
    EXPECT_EQ(math::pinv(a, -1).rows(), 3);
    EXPECT_EQ(math::pinv(a, -1).cols(), 2);
    // Adding 4 on the diagonal keeps those entries at 3 or more against neighbours of magnitude 1
    // at most, which makes the plain inverse a usable yardstick.
    Matrix sq = random(4, 4, 2) + 4 * math::eye(4);
    EXPECT_LT((math::pinv(sq, -1) - sq.inverse()).cwiseAbs().maxCoeff(), 1e-12);
    EXPECT_EQ(math::pinv(Matrix::Zero(3, 2), -1), Matrix::Zero(2, 3));

    // All negative and singular: the default tolerance comes from the largest
    // magnitude, so the zero singular value is dropped, not inverted.
    Matrix neg(2, 2);
    neg << -1, -2, -2, -4;
    Matrix p = math::pinv(neg, -1);
    EXPECT_TRUE(p.allFinite());
    // The singular values are 5 and 0, so no ordinary inverse exists. neg * p * neg = neg still
    // holds for a pseudo-inverse, and no expected matrix has to be written down.
    EXPECT_LT((neg * p * neg - neg).cwiseAbs().maxCoeff(), 1e-12);

    // An explicit tolerance enters relative to the largest singular value.
    Matrix d = Matrix::Zero(2, 2);
    d(0, 0) = 1;
    d(1, 1) = 1e-3;
    EXPECT_EQ(math::pinv(d, 1e-3)(1, 1), 0);  // threshold 2 * 1e-3 * 1
    // The threshold is 2 * 4e-4 * 1 = 8e-4, below the singular value 1e-3, which is therefore kept
    // and inverted to 1000.
    EXPECT_EQ(pseudoInverse(d, 4e-4)(1, 1), 1000);
    EXPECT_EQ(pseudoInverse(d, 5e-4)(1, 1), 0);  // at the threshold: dropped
}

TEST(MatrixUtils, PseudoInverseMatchesNumpy) {
    ct_test::WorkDir dir("pinv");
    // A tall, a wide and a square matrix, given as rows, columns and seed.
    for (auto [rows, cols, seed] : {std::tuple{6, 4, 3}, {3, 7, 4}, {5, 5, 5}}) {
        Matrix a = random(rows, cols, unsigned(seed), -5, 5);
        save(dir.file("a"), a);
        if (!reference(dir, {"pinv", dir.file("a"), dir.file("p")})) return;
        Matrix expected = load(dir.file("p"));
        EXPECT_LT((math::pinv(a, -1) - expected).cwiseAbs().maxCoeff(), 1e-10)
            << rows << "x" << cols;
    }
    // Rank 2 of 4 columns: numpy and the relative threshold agree on the rank.
    Matrix low = random(6, 2, 7) * random(2, 4, 8);
    save(dir.file("a"), low);
    if (!reference(dir, {"pinv", dir.file("a"), dir.file("p")})) return;
    EXPECT_LT((math::pinv(low, 1e-10) - load(dir.file("p"))).cwiseAbs().maxCoeff(), 1e-8);
}

TEST(CrossCorrelation, SmallCasesByRule) {
    Matrix a(1, 1), b(1, 1), c;
    a << 3;
    b << -2;
    ASSERT_TRUE(math::xcorr2(a, b, c));
    ASSERT_EQ(c.size(), 1);
    EXPECT_EQ(c(0, 0), -6);

    // With ones everywhere each element counts the overlapping cells: 1 at a corner, 2 along an
    // edge, 4 where the 2 x 2 template lies wholly inside. The size is 3 + 2 - 1 = 4 each way.
    ASSERT_TRUE(math::xcorr2(Matrix::Ones(3, 3), Matrix::Ones(2, 2), c));
    Matrix expected(4, 4);
    expected << 1, 2, 2, 1, 2, 4, 4, 2, 2, 4, 4, 2, 1, 2, 2, 1;
    EXPECT_EQ(c, expected);

    // The template is not mirrored: C(0, 0) = A(0, 0) B(last, last).
    Matrix a2(2, 2), b2(2, 2);
    a2 << 1, 2, 3, 4;
    b2 << 5, 6, 7, 8;
    ASSERT_TRUE(math::xcorr2(a2, b2, c));
    // At (0, 0) only the template's last element, 8, meets the image's first, 1. At (1, 1) the two
    // coincide and give 70; at (2, 2) only 4 and 5 meet.
    EXPECT_EQ(c(0, 0), 8);
    EXPECT_EQ(c(1, 1), 1 * 5 + 2 * 6 + 3 * 7 + 4 * 8);
    EXPECT_EQ(c(2, 2), 4 * 5);
}

TEST(CrossCorrelation, MatchesScipyAndIgnoresThreadCount) {
    ct_test::WorkDir dir("xcorr");
    // Image rows and columns, then template rows and columns. The second template is larger than
    // its image both ways, the third taller than a one-row image.
    for (auto [ma, na, mb, nb] : {std::tuple{40, 33, 9, 9}, {5, 4, 7, 9}, {1, 17, 3, 2}}) {
        Matrix a = random(ma, na, 11), b = random(mb, nb, 12);
        save(dir.file("a"), a);
        save(dir.file("b"), b);
        if (!reference(dir, {"xcorr", dir.file("a"), dir.file("b"), dir.file("c")})) return;
        Matrix c;
        math::xcorr2(a, b, c);
        Matrix expected = load(dir.file("c"));
        // The sizes are asserted first because Eigen can only subtract matrices of equal
        // dimensions.
        ASSERT_EQ(c.rows(), ma + mb - 1);
        ASSERT_EQ(c.cols(), na + nb - 1);
        EXPECT_LT((c - expected).cwiseAbs().maxCoeff(), 1e-12);
    }
    Matrix a = random(301, 257, 13), b = random(17, 17, 14), one, many;
    // The thread count is a setting that outlives the test, so it is put back once both results
    // exist.
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    math::xcorr2(a, b, one);
    omp_set_num_threads(15);
    math::xcorr2(a, b, many);
    omp_set_num_threads(saved);
    ASSERT_EQ(one.size(), many.size());
    // Compares bits, not values within a tolerance: a sum whose order of additions depended on the
    // number of threads could differ in the last digit.
    EXPECT_EQ(std::memcmp(one.data(), many.data(), size_t(one.size()) * sizeof(double)), 0);
}

TEST(NormalizedCrossCorrelation, Rules) {
    Matrix t = random(5, 7, 21), z;
    ASSERT_TRUE(math::normxcorr2(t, t, z));
    EXPECT_EQ(z.rows(), 9);
    EXPECT_EQ(z.cols(), 13);
    // The two copies coincide at (rows - 1, cols - 1) = (4, 6), where a pattern correlates
    // perfectly with itself.
    EXPECT_NEAR(z(4, 6), 1.0, 1e-12);

    Matrix image = random(20, 20, 22, 0, 10);
    const Matrix before = image;
    // A constant template has nothing left once its mean is subtracted. Every score must then be
    // 0, not the NaN of 0 / 0, and the image must stay as it was.
    ASSERT_TRUE(math::normxcorr2(Matrix::Constant(3, 3, 2.5), image, z));
    EXPECT_EQ(z.cwiseAbs().maxCoeff(), 0);
    EXPECT_EQ(image, before);

    // A scaled and shifted copy of the template at rows 6.., cols 8..
    Matrix t2 = random(4, 4, 23);
    for (double factor : {3.0, -0.5}) {
        Matrix img = random(20, 20, 24);
        // The score ignores gain and offset, so the added 7 has no effect and the factor
        // contributes its sign alone: 3 gives a peak of 1, -0.5 one of -1.
        img.block(6, 8, 4, 4) = (factor * t2).array() + 7;
        math::normxcorr2(t2, img, z);
        // A placement is indexed by the image position under the template's last element. A 4 x 4
        // copy starting at (6, 8) therefore peaks at (9, 11).
        EXPECT_NEAR(z(6 + 3, 8 + 3), factor > 0 ? 1 : -1, 1e-9) << factor;
    }

    // Over a constant image the full-overlap placements have no variance.
    ASSERT_TRUE(math::normxcorr2(t2, Matrix::Constant(10, 10, 4), z));
    // A 4 x 4 template fits wholly inside a 10 x 10 image at 7 x 7 placements, the first at (3,
    // 3). Partial placements around them may score non-zero, so only their bound is checked.
    EXPECT_EQ(z.block(3, 3, 7, 7).cwiseAbs().maxCoeff(), 0);
    EXPECT_LE(z.cwiseAbs().maxCoeff(), 1);

    // An empty template is refused with false.
    EXPECT_FALSE(math::normxcorr2(Matrix(0, 3), image, z));
}

TEST(NormalizedCrossCorrelation, SaturatedPlateauStaysBounded) {
    // A saturated plateau with a single dimmer pixel: the placements that see
    // almost nothing but the plateau have tiny denominators.
    Matrix img = random(40, 40, 31, 0, 100);
    img.block(10, 10, 15, 15).setConstant(65535);
    // The dim pixel is 1e-6 below its surroundings, so the true squared spread of a 9 x 9 window
    // around it is about 1e-12. The sum of squares there is near 3.5e11, where neighbouring
    // doubles are about 6e-5 apart. A variance taken as a difference of such sums is pure rounding
    // error, and an unguarded quotient could land far outside [-1, 1].
    img(17, 17) = 65534.999999;
    Matrix t, z;
    math::gaussian(9, 1.5, t);
    math::normxcorr2(t, img, z);
    EXPECT_LE(z.maxCoeff(), 1.0);
    EXPECT_GE(z.minCoeff(), -1.0);
    // Checked separately, since comparisons with NaN are false and a NaN could slip past the
    // minimum and maximum.
    EXPECT_TRUE(z.allFinite());
}

TEST(NormalizedCrossCorrelation, MatchesNumpyTranscriptionAndTemplateMatching) {
    ct_test::WorkDir dir("ncc");
    Matrix img = random(30, 26, 41, 0, 50);
    img.block(0, 0, 6, 6).setConstant(12);  // flat corner: partial placements
    Matrix t;
    math::gaussian(7, 1.2, t);
    save(dir.file("t"), t);
    save(dir.file("a"), img);
    if (!reference(dir, {"ncc", dir.file("t"), dir.file("a"), dir.file("z"), dir.file("full")}))
        return;
    Matrix z;
    math::normxcorr2(t, img, z);
    Matrix steps = load(dir.file("z")), full = load(dir.file("full"));
    ASSERT_EQ(steps.rows(), z.rows());
    // This comparison covers all placements, partial ones included; the one with full below covers
    // the wholly overlapping ones.
    EXPECT_LT((z - steps).cwiseAbs().maxCoeff(), 1e-9);
    // Full-overlap placements start at (rows(T) - 1, cols(T) - 1); the flat
    // corner's placements are left out (undefined there).
    for (Eigen::Index r = 0; r < full.rows(); ++r)
        for (Eigen::Index c = 0; c < full.cols(); ++c)
            if (!(r < 6 && c < 6) && std::isfinite(full(r, c))) {
                // full counts from the first whole overlap, hence the shift by 7 - 1 = 6 rows and
                // columns.
                EXPECT_NEAR(z(r + 6, c + 6), full(r, c), 1e-9) << r << "," << c;
            }
}

// normxcorr2 written out as plain loops in the order the library adds: every
// sum starts at 0 and takes the overlapping terms row by row, column by
// column. The library must reproduce these bits at any thread count.
Matrix plainNormxcorr2(const Matrix& t, const Matrix& a) {
    const long mt = t.rows(), nt = t.cols(), ma = a.rows(), na = a.cols();
    // inv is multiplied into each term of s1 below. Summing first and dividing by n afterwards can
    // round differently, and the comparison is bit for bit.
    const double n = double(t.size()), mean = t.sum() / n, inv = 1.0 / n;
    const Matrix t0 = t.array() - mean;
    const double e = t0.array().square().sum();
    Matrix num(ma + mt - 1, na + nt - 1), r(num.rows(), num.cols());
    double largest = 0;
    for (long v = 0; v < num.rows(); ++v)
        for (long j = 0; j < num.cols(); ++j) {
            double s = 0, s1 = 0, s2 = 0;
            for (long p = 0; p < mt; ++p)
                for (long q = 0; q < nt; ++q) {
                    // Image position under template element (p, q). At v = 0 the template's last
                    // row, p = mt - 1, lies on image row 0. Positions outside the image are
                    // skipped, which equals padding with zeros.
                    const long y = p + v - (mt - 1), x = q + j - (nt - 1);
                    if (y < 0 || y >= ma || x < 0 || x >= na) continue;
                    const double w = a(y, x);
                    s += t0(p, q) * w;
                    s1 += inv * w;
                    s2 += 1.0 * (w * w);
                }
            num(v, j) = s;
            // s1 is the window mean over all n template cells, so s2 - n * s1 * s1 is the window's
            // squared spread. Over a flat window rounding can push it below zero, and the root is
            // then NaN.
            r(v, j) = std::sqrt(e * (s2 - n * s1 * s1));
            // The argument order matters: std::max returns its first argument when the comparison
            // with NaN is false, so a NaN root never becomes the maximum.
            largest = std::max(largest, r(v, j));
        }
    // The cut-off is relative to the largest denominator, so it needs the finished first pass. If
    // all denominators are 0 the cut-off is 0 too, and the strict comparison below still rejects
    // them.
    const double floor = largest * 1.4901161193847656e-08;
    for (long i = 0; i < num.size(); ++i) {
        double q = num.data()[i] / r.data()[i];
        // Written as a negated > so that a NaN denominator is rejected as well. It must come
        // before the clamp, because std::clamp passes NaN through.
        if (std::isnan(q) || !(r.data()[i] > floor)) q = 0;
        num.data()[i] = std::clamp(q, -1.0, 1.0);
    }
    return num;
}

TEST(NormalizedCrossCorrelation, BitsOfPlainLoopsAtAnyThreadCount) {
    struct Case {
        int ma, na, mt, nt;
    };
    // Wide and narrow images, templates wider or taller than the image, odd
    // widths that leave partial vector blocks.
    const Case cases[] = {{70, 91, 17, 17}, {33, 40, 5, 9}, {9, 7, 11, 4},
                          {6, 5, 3, 12},    {1, 50, 1, 13}, {45, 2, 7, 1}};
    const int saved = omp_get_max_threads();
    unsigned seed = 51;
    for (const Case& c : cases) {
        Matrix a = random(c.ma, c.na, seed++, 0, 4000), t = random(c.mt, c.nt, seed++, -3, 9);
        // A flat quarter in the images larger than 4 each way produces denominators that are zero
        // or rounding noise, so the cut-off is compared too.
        if (c.ma > 4 && c.na > 4) a.block(0, 0, c.ma / 2, c.na / 2).setConstant(1234.5);
        const Matrix expected = plainNormxcorr2(t, a);
        // 15 threads exceed the output rows of the small cases; 1 x 50 by 1 x 13 has a single one.
        for (int threads : {1, 4, 15}) {
            omp_set_num_threads(threads);
            Matrix z;
            ASSERT_TRUE(math::normxcorr2(t, a, z));
            ASSERT_EQ(z.rows(), expected.rows());
            ASSERT_EQ(z.cols(), expected.cols());
            EXPECT_EQ(std::memcmp(z.data(), expected.data(), size_t(z.size()) * sizeof(double)), 0)
                << c.ma << "x" << c.na << " by " << c.mt << "x" << c.nt << ", " << threads
                << " threads";
        }
    }
    omp_set_num_threads(saved);

    // The result may replace the image or the template.
    Matrix a = random(30, 28, 71, 0, 100), t = random(5, 6, 72);
    const Matrix expected = plainNormxcorr2(t, a);
    Matrix same = a;
    // The output, 34 x 33, is larger than the 30 x 28 image it replaces. Resizing it before the
    // last read of the input would destroy that input.
    ASSERT_TRUE(math::normxcorr2(t, same, same));
    EXPECT_EQ(same, expected);
    same = t;
    ASSERT_TRUE(math::normxcorr2(same, a, same));
    EXPECT_EQ(same, expected);
}

// Options are name and value pairs split by a comma or a space. Names are case sensitive, the last
// k wins, and text that is no number reads as 0, which is refused. With k = 5 and three reference
// rows the result still has 5 columns.
TEST(NearestNeighbours, OptionStrings) {
    Matrix x(3, 1), y(1, 1);
    x << 0, 1, 2;
    y << 0;
    struct Case {
        const char* options;
        int k;  // 0: refused
        const char* message;
    } cases[] = {
        {"", 1, ""},
        {"k,2", 2, ""},
        {"k 3", 3, ""},
        {"k,2,k,5", 5, ""},
        {"k, 10", 0, "Error: Invalid option string: k, 10\n"},
        {"K,2", 0, "Error: Invalid option: K\n"},
        {"k,0", 0, "Error: Invalid k value: 0\n"},
        {"k,abc", 0, "Error: Invalid k value: 0\n"},
        {"k", 0, "Error: Invalid option string: k\n"},
    };
    for (const Case& c : cases) {
        // The 42 shows whether a refused call left the output alone.
        MatrixI idx = MatrixI::Constant(1, 1, 42);
        testing::internal::CaptureStderr();
        bool ok = math::knnsearch(x, y, c.options, idx);
        // Successful calls are covered too: their expected message is empty, so nothing may be
        // printed.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.options;
        EXPECT_EQ(ok, c.k > 0) << c.options;
        if (c.k > 0) {
            ASSERT_EQ(idx.cols(), c.k) << c.options;
            EXPECT_EQ(idx(0, 0), 0);
        } else {
            EXPECT_EQ(idx(0, 0), 42) << c.options;
        }
    }
    Matrix two(1, 2);
    testing::internal::CaptureStderr();
    MatrixI idx;
    EXPECT_FALSE(math::knnsearch(x, two, "", idx));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "x and y should have the same number of columns\n");
}

TEST(NearestNeighbours, TiesNanAndMissingSlots) {
    Matrix x(4, 2), y(3, 2);
    x << 1, 0, -1, 0, 0, 1, 5, 5;
    y << 0, 0, NAN, 0, 5, 5;
    MatrixI idx;
    Matrix dist;
    ASSERT_TRUE(math::knnsearch(x, y, "k,6", idx, dist));
    // Reference rows at equal distance come in ascending row order.
    EXPECT_EQ(idx.row(0).head(3), (Eigen::RowVector3i(0, 1, 2)));  // three at distance 1
    EXPECT_EQ(idx(0, 3), 3);
    for (int i = 0; i < 6; ++i) {
        // A query with a NaN coordinate has no neighbours at all, so its six slots are all marked
        // empty.
        EXPECT_EQ(idx(1, i), 0);
        EXPECT_EQ(dist(1, i), kBig);
    }
    EXPECT_EQ(dist(2, 0), 0);
    EXPECT_EQ(idx(2, 4), 0);  // only four reference rows
    EXPECT_EQ(dist(2, 5), kBig);

    ASSERT_TRUE(math::knnsearch(x, Matrix(0, 2), "k,2", idx, dist));
    EXPECT_EQ(idx.rows(), 0);
    EXPECT_EQ(dist.rows(), 0);
}

namespace {

// Every reference row tried for every query: the k smallest (distance, row)
// pairs, distances computed as the search computes them.
void ExhaustiveNearest(const Matrix& x, const Matrix& y, int k, MatrixI& idx, Matrix& dist) {
    idx.resize(y.rows(), k);
    dist.resize(y.rows(), k);
    for (Eigen::Index q = 0; q < y.rows(); ++q) {
        std::vector<std::pair<double, int>> all;
        for (Eigen::Index r = 0; r < x.rows(); ++r) {
            double s = 0;
            for (Eigen::Index c = 0; c < x.cols(); ++c) {
                const double d = x(r, c) - y(q, c);
                s += d * d;
            }
            const double d = std::sqrt(s);
            // False for NaN and for infinity, so rows with such coordinates drop out here and a
            // NaN query leaves the list empty.
            if (d < kBig) all.emplace_back(d, int(r));
        }
        // Pairs compare by distance first and row second, which settles ties in favour of the
        // lower row.
        std::sort(all.begin(), all.end());
        for (int i = 0; i < k; ++i) {
            idx(q, i) = size_t(i) < all.size() ? all[size_t(i)].second : 0;
            dist(q, i) = size_t(i) < all.size() ? all[size_t(i)].first : kBig;
        }
    }
}

}  // namespace

TEST(NearestNeighbours, LatticeTiesAndUnusableRowsAsTheExhaustiveSearch) {
    // Lattice points give many equal distances, repeated rows equal ones at
    // zero; rows with NaN or infinite coordinates never count.
    std::mt19937 gen(5);
    std::uniform_int_distribution<int> cell(0, 20);
    std::uniform_real_distribution<double> u(-3, 23);
    for (int dims : {2, 3}) {
        Matrix x(1500, dims), y(400, dims);
        // Two thirds of the rows are lattice points. In the plane these 1000 rows share 21 * 21 =
        // 441 positions, so repeats are certain.
        for (Eigen::Index r = 0; r < x.rows(); ++r)
            for (int c = 0; c < dims; ++c) x(r, c) = r % 3 ? double(cell(gen)) : u(gen);
        x.row(7) = x.row(3);
        x(11, 0) = NAN;
        x(12, dims - 1) = INFINITY;
        for (Eigen::Index r = 0; r < y.rows(); ++r)
            for (int c = 0; c < dims; ++c) y(r, c) = r % 2 ? double(cell(gen)) : u(gen);
        y(5, 1) = NAN;
        // 1600 exceeds the 1498 usable reference rows, so at least 102 slots per query must be
        // marked empty.
        for (int k : {1, 10, 1600}) {
            MatrixI idx, want;
            Matrix dist, wantDist;
            ASSERT_TRUE(math::knnsearch(x, y, "k," + std::to_string(k), idx, dist));
            ExhaustiveNearest(x, y, k, want, wantDist);
            EXPECT_EQ(idx, want) << dims << " columns, k " << k;
            EXPECT_EQ(dist, wantDist) << dims << " columns, k " << k;
        }
    }
}

TEST(NearestNeighbours, MatchesBruteForceNumpy) {
    ct_test::WorkDir dir("knn");
    // Integer positions: many equal distances.
    std::mt19937 gen(51);
    std::uniform_int_distribution<int> u(0, 12);
    Matrix x(150, 2), y(60, 2);
    for (Eigen::Index i = 0; i < x.size(); ++i) x.data()[i] = u(gen);
    for (Eigen::Index i = 0; i < y.size(); ++i) y.data()[i] = u(gen);
    save(dir.file("x"), x);
    save(dir.file("y"), y);
    if (!reference(dir, {"knn", dir.file("x"), dir.file("y"), "10", dir.file("i"), dir.file("d")}))
        return;
    MatrixI idx;
    Matrix dist;
    ASSERT_TRUE(math::knnsearch(x, y, "k,10", idx, dist));
    // Exact equality of the indices also requires both sides to break ties alike.
    EXPECT_EQ(idx.cast<double>(), load(dir.file("i")));
    EXPECT_LT((dist - load(dir.file("d"))).cwiseAbs().maxCoeff(), 1e-12);
}

namespace {

// p holds the offset, the amplitude, the centre along columns 0 and 1 of d, and one width shared
// by both directions. At the centre the value is p(0) + p(1).
Vector gauss_model(const Vector& p, const Matrix& d) {
    Vector y(d.rows());
    for (Eigen::Index i = 0; i < d.rows(); ++i)
        y(i) = p(0) + p(1) * std::exp(-0.5 * std::pow((d(i, 0) - p(2)) / p(4), 2)) *
                          std::exp(-0.5 * std::pow((d(i, 1) - p(3)) / p(4), 2));
    return y;
}

Vector line_model(const Vector& p, const Matrix& d) {
    return p(0) + p(1) * d.col(0).array();
}

// Counts down the calls until throwing_model fails: 1 fails at once, 4 after three successful
// calls. It is a global because a model receives only p and d, and it has to be set again before
// each fit.
int throw_after = 0;
Vector throwing_model(const Vector& p, const Matrix& d) {
    if (--throw_after <= 0) throw std::runtime_error("model failed");
    return line_model(p, d);
}

struct GaussData {
    Matrix positions;
    Vector values;
};

// An 11 x 11 grid with noise of standard deviation 3. Row i * 11 + j holds (i, j), so row 60 is
// (5, 5), where the noise-free value is 100 + 400 * exp(-0.0459), about 482.
GaussData noisy_gauss(unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise(0, 3);
    GaussData g;
    g.positions.resize(121, 2);
    Vector truth(5);
    truth << 100, 400, 5.3, 4.7, 1.4;
    for (int i = 0; i < 11; ++i)
        for (int j = 0; j < 11; ++j) g.positions.row(i * 11 + j) << i, j;
    g.values = gauss_model(truth, g.positions);
    for (Eigen::Index i = 0; i < g.values.size(); ++i) g.values(i) += noise(gen);
    return g;
}

}  // namespace

TEST(CurveFit, MatchesScipyLeastsq) {
    ct_test::WorkDir dir("fit");
    GaussData g = noisy_gauss(61);
    Vector x0(5);
    x0 << 90, 300, 5, 5, 1;
    Matrix table(g.values.size(), 3);
    table << g.positions, g.values;
    save(dir.file("data"), table);
    save(dir.file("x0"), x0.transpose());
    if (!reference(dir, {"gauss_fit", dir.file("data"), dir.file("x0"), dir.file("p")})) return;
    // One row: the five parameters, then the residual norm at 5 and the status code at 6.
    Matrix ref = load(dir.file("p"));

    double resnorm = 0, unused = -7;
    int info = -1;
    Vector none;
    Vector p = math::lsqcurvefit(gauss_model, x0, g.positions, g.values, none, none,
                                 math::optimoptions("lsqcurvefit", nullptr), resnorm, unused, info);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(p(i), ref(0, i), 1e-8 * std::abs(ref(0, i))) << i;
    EXPECT_NEAR(resnorm, ref(0, 5), 1e-8 * ref(0, 5));
    EXPECT_EQ(info, int(ref(0, 6)));
    // The start value -7 survives, so this output argument is not written.
    EXPECT_EQ(unused, -7);
    // resnorm is the Euclidean norm of the residuals, not its square.
    EXPECT_NEAR(resnorm, (g.values - gauss_model(p, g.positions)).norm(), 1e-9);
    EXPECT_EQ(math::minpackRegistrations(), 0u);

    // Options change nothing.
    double resnorm2 = 0;
    int info2 = -1;
    Vector p2 = math::lsqcurvefit(
        gauss_model, x0, g.positions, g.values, none, none,
        math::optimoptions("lsqcurvefit", "TolFun", "1e-6", "Display", "off", nullptr), resnorm2,
        unused, info2);
    // Exact equality: the tolerance given as an option must not alter even the last digit.
    EXPECT_EQ(p2, p);
    EXPECT_EQ(resnorm2, resnorm);
    EXPECT_EQ(info2, info);
}

TEST(CurveFit, BoundsIgnoredTooFewResidualsAndThrowingModel) {
    Matrix d(4, 1);
    d << 0, 1, 2, 3;
    Vector y(4);
    y << 10, 12, 14, 16;
    Vector x0 = Vector::Zero(2), lo = Vector::Zero(2), hi = Vector::Ones(2);
    double resnorm = 0, unused = 0;
    int info = -1;
    // The data lie on 10 + 2 x, so the unbounded optimum (10, 2) is outside the box from 0 to 1
    // that is passed in.
    Vector p = math::lsqcurvefit(line_model, x0, d, y, lo, hi, {}, resnorm, unused, info);
    EXPECT_NEAR(p(0), 10, 1e-6);  // above the upper bound
    EXPECT_NEAR(p(1), 2, 1e-6);
    EXPECT_GE(info, 1);
    EXPECT_LE(info, 4);

    // Five parameters against four residuals: the fit reports 0 and returns the start vector
    // unchanged.
    Vector x3 = Vector::Ones(5);
    p = math::lsqcurvefit(line_model, x3, d, y, lo, hi, {}, resnorm, unused, info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(p, x3);

    for (int after : {1, 4}) {
        throw_after = after;
        EXPECT_THROW(math::lsqcurvefit(throwing_model, x0, d, y, lo, hi, {}, resnorm, unused, info),
                     std::runtime_error);
        // The count must be back at zero even when the fit is left by an exception, whether on the
        // first model call or later.
        EXPECT_EQ(math::minpackRegistrations(), 0u);
    }
}

TEST(CurveFit, OptionList) {
    auto one = math::optimoptions("lsqcurvefit", nullptr);
    EXPECT_EQ(one, (math::OptionList{{"solver", "lsqcurvefit"}}));
    // A repeated name replaces the earlier value instead of adding an entry, and this includes the
    // solver entry made from the first argument. The list ends at nullptr.
    auto two = math::optimoptions("s", "TolFun", "1e-6", "TolFun", "1e-3", "solver", "x", nullptr);
    EXPECT_EQ(two, (math::OptionList{{"solver", "x"}, {"TolFun", "1e-3"}}));
}
