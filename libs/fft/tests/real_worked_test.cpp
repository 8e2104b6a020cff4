// Worked values of the real kernels: closed forms of the short lengths, the
// general pass on one radix-7 butterfly, and edge values that pin down the
// constants and the order of operations in each precision.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "real_support.hpp"

namespace {

using real_test::Layout;
using real_test::same_bits;

template <class T>
std::vector<T> run_forward(Layout layout, std::vector<T> x) {
    // The length must be taken before x is padded below, as it is given only by the number of
    // samples.
    const int n = static_cast<int>(x.size());
    const auto coeff = real_test::table<T>(n);
    // The padding gives the unpacked kernel room for its whole spectrum and one element more; the
    // packed kernel has the same room but fills n.
    x.resize(real_test::unpacked_size(n) + 1, T(-7));
    std::vector<T> work(x.size());
    real_test::forward(layout, n, x.data(), coeff.data(), work.data());
    // Trimming leaves exactly the elements of the chosen layout, as expect_bits also compares
    // sizes.
    x.resize(layout == Layout::Packed ? n : real_test::unpacked_size(n));
    return x;
}

// The caller passes n because the size of an unpacked spectrum does not determine it: six elements
// can belong to n = 4 or n = 5.
template <class T>
std::vector<T> run_backward(Layout layout, int n, std::vector<T> spectrum) {
    const auto coeff = real_test::table<T>(n);
    std::vector<T> work(spectrum.size() + 2);
    real_test::backward(layout, n, spectrum.data(), coeff.data(), work.data());
    // The signal occupies the first n elements, so the rest of the input spectrum is cut off here.
    spectrum.resize(n);
    return spectrum;
}

template <class T>
void expect_bits(const std::vector<T>& got, const std::vector<T>& want, const char* what) {
    // A size mismatch ends this helper before the loop could index past want. It does not end the
    // calling test, which goes on to its next check.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t k = 0; k < got.size(); ++k) {
        // Comparing bits separates +0 from -0 and accepts no rounding difference, so the expected
        // formulas must round in the same order as the kernel.
        EXPECT_TRUE(same_bits(got[k], want[k]))
            << what << ", element " << k << ": " << got[k] << " instead of " << want[k];
    }
}

template <class T>
class RealClosedForms : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(RealClosedForms, Precisions);

TYPED_TEST(RealClosedForms, ShortForwardTransformsFollowTheirFormulas) {
    using T = TypeParam;
    // These values are short binary fractions, so their sums and differences are exact in both
    // precisions and rounding enters only through taui.
    const T a = T(0.75), b = T(-1.375), c = T(2.0625), d = T(0.4375);
    const T taur = T(-0.5);
    const T taui = static_cast<T>(sizeof(T) == 4 ? 0.866025388240814208984375 : 0.8660254037844386);
    expect_bits(run_forward<T>(Layout::Packed, {a, b}), {a + b, a - b}, "n = 2");
    // Here b + c = 0.6875, giving 1.4375 and 0.40625 for the first two elements, and the third is
    // taui * 3.4375. The third is Im X1, whose minus sign is absorbed by taking c - b.
    expect_bits(run_forward<T>(Layout::Packed, {a, b, c}),
                {a + (b + c), a + taur * (b + c), taui * (c - b)}, "n = 3");
    // With b + d = -0.9375 and a + c = 2.8125 the result is {1.875, -1.3125, 1.8125, 3.75}: X0, Re
    // X1, Im X1 and X2.
    expect_bits(run_forward<T>(Layout::Packed, {a, b, c, d}),
                {(b + d) + (a + c), a - c, d - b, (a + c) - (b + d)}, "n = 4");
    // The values are those of the packed case with +0 inserted at elements 1 and n + 1, here
    // {-0.625, 0, 2.125, 0}.
    expect_bits(run_forward<T>(Layout::Unpacked, {a, b}), {a + b, T(0), a - b, T(0)},
                "unpacked n = 2");
    expect_bits(run_forward<T>(Layout::Unpacked, {a, b, c, d}),
                {(b + d) + (a + c), T(0), a - c, d - b, (a + c) - (b + d), T(0)}, "unpacked n = 4");
    expect_bits(run_forward<T>(Layout::Unpacked, {a}), {a, T(0)}, "unpacked n = 1");
}

TYPED_TEST(RealClosedForms, ShortBackwardTransformsFollowTheirFormulas) {
    using T = TypeParam;
    const T x1 = T(0.75), x2 = T(-1.375), x3 = T(2.0625), x4 = T(0.4375);
    const T taui = static_cast<T>(sizeof(T) == 4 ? 0.866025388240814208984375 : 0.8660254037844386);
    expect_bits(run_backward<T>(Layout::Packed, 2, {x1, x2}), {x1 + x2, x1 - x2}, "n = 2");
    // The terms of X1 are doubled because the bin that mirrors it is its conjugate and is not
    // stored. For these inputs A = 0.75 + 0.5 * 2.75 = 2.125 and F = taui * 4.125.
    const T A = x1 + T(-0.5) * (x2 + x2);
    const T F = taui * (x3 + x3);
    expect_bits(run_backward<T>(Layout::Packed, 3, {x1, x2, x3}), {x1 + (x2 + x2), A - F, A + F},
                "n = 3");
    // The inputs are X0, Re X1, Im X1 and X2; X2 has no mirror and is not doubled. The result is
    // {-1.5625, -3.8125, 3.9375, 4.4375}.
    expect_bits(run_backward<T>(Layout::Packed, 4, {x1, x2, x3, x4}),
                {(x1 + x4) + (x2 + x2), (x1 - x4) - (x3 + x3), (x1 + x4) - (x2 + x2),
                 (x1 - x4) + (x3 + x3)},
                "n = 4");
    const T nan = std::numeric_limits<T>::quiet_NaN();
    // NaN stands in the imaginary slots of X0 and X2, so equality with the packed result also
    // shows that they have no influence.
    expect_bits(run_backward<T>(Layout::Unpacked, 4, {x1, nan, x2, x3, x4, nan}),
                run_backward<T>(Layout::Packed, 4, {x1, x2, x3, x4}), "unpacked n = 4");
}

TYPED_TEST(RealClosedForms, ImpulseSpectraGiveCosinesAndAlternatingSigns) {
    using T = TypeParam;
    for (int n : {6, 8, 15, 16, 49}) {
        std::vector<T> dc(n, T(0)), one(n, T(0)), nyquist(n, T(0));
        dc[0] = 1;
        one[1] = 1;
        // Packed element n - 1 is Re X(n/2) only for even n. For odd n it is the imaginary part of
        // the last bin, so that result is checked for even lengths only.
        nyquist[n - 1] = 1;
        const auto x0 = run_backward<T>(Layout::Packed, n, dc);
        const auto x1 = run_backward<T>(Layout::Packed, n, one);
        const auto xn = run_backward<T>(Layout::Packed, n, nyquist);
        const double tol = sizeof(T) == 4 ? 2e-6 : 1e-14;
        for (int j = 0; j < n; ++j) {
            // A lone X0 of 1 adds 1 to each sample and everything else is zero, so equality can be
            // exact.
            EXPECT_EQ(x0[j], T(1)) << "n = " << n << ", j = " << j;
            // X1 and its unstored conjugate together contribute twice the cosine. Twiddles and
            // constants are rounded here, hence the tolerance.
            EXPECT_NEAR(x1[j], 2 * std::cos(6.283185307179586 * j / n), tol) << "n = " << n;
            if (n % 2 == 0) {
                EXPECT_EQ(xn[j], j % 2 ? T(-1) : T(1)) << "n = " << n << ", j = " << j;
            }
        }
    }
}

// One radix-7 butterfly (ido = 1, l1 = 1) of the general passes.
TEST(RealGeneralPass, SevenPointButterfliesGiveTheirCosinesAndSines) {
    const double theta = 6.283185307179586 / 7;
    // With one group and ido = 1, idl1, the product of ido and l1, is 1 as well.
    const int ido = 1, ip = 7, l1 = 1, idl1 = 1;
    {
        // Forward: the input is read from the second array, the result is in the first.
        double p[7], q[7] = {0, 1, 0, 0, 0, 0, 0};
        const double* wa = nullptr;
        // Each array is passed several times, as the pass takes differently shaped views of the
        // same storage. Twiddles belong to columns beyond the first, so with ido = 1 a null
        // pointer is enough.
        fftk_d64_forward_passg(&ido, &ip, &l1, &idl1, p, p, p, q, q, wa);
        // An impulse at sample 1 turns bin k into cos(k * theta) - i * sin(k * theta). The list is
        // in packed order: X0, then the pairs of X1 to X3.
        const double want[7] = {1,
                                std::cos(theta),
                                -std::sin(theta),
                                std::cos(2 * theta),
                                -std::sin(2 * theta),
                                std::cos(3 * theta),
                                -std::sin(3 * theta)};
        for (int k = 0; k < 7; ++k) EXPECT_NEAR(p[k], want[k], 1e-15) << k;
        const double printed[7] = {1, 0.62349, -0.78183, -0.22252, -0.97493, -0.90097, -0.43388};
        // The printed values have five decimals, so half a unit of the last place is the
        // tolerance.
        for (int k = 0; k < 7; ++k) EXPECT_NEAR(p[k], printed[k], 5e-6) << k;
        float pf[7], qf[7] = {0, 1, 0, 0, 0, 0, 0};
        fftk_f32_forward_passg(&ido, &ip, &l1, &idl1, pf, pf, pf, qf, qf, nullptr);
        for (int k = 0; k < 7; ++k) EXPECT_NEAR(pf[k], want[k], 1e-6) << k;
    }
    {
        // Backward: the input is in the first array, the result in the second.
        double re[7] = {0, 1, 0, 0, 0, 0, 0}, im[7] = {0, 0, 1, 0, 0, 0, 0}, y[7];
        fftk_d64_backward_passg(&ido, &ip, &l1, &idl1, re, re, re, y, y, nullptr);
        const double cosines[7] = {2, 1.24698, -0.44504, -1.80194, -1.80194, -0.44504, 1.24698};
        for (int t = 0; t < 7; ++t) {
            EXPECT_NEAR(y[t], 2 * std::cos(t * theta), 1e-15) << t;
            EXPECT_NEAR(y[t], cosines[t], 5e-6) << t;
        }
        fftk_d64_backward_passg(&ido, &ip, &l1, &idl1, im, im, im, y, y, nullptr);
        const double sines[7] = {0, -1.56366, -1.94986, -0.86777, 0.86777, 1.94986, 1.56366};
        for (int t = 0; t < 7; ++t) {
            // An imaginary part of 1 and its conjugate mirror sum to -2 * sin(t * theta); for t =
            // 1 that is -1.56366.
            EXPECT_NEAR(y[t], -2 * std::sin(t * theta), 1e-15) << t;
            EXPECT_NEAR(y[t], sines[t], 5e-6) << t;
        }
    }
}

// Edge values of the unpacked kernels, to the bit. Single precision keeps its
// own constants; double precision holds the nearest doubles throughout.
TEST(RealEdgeValues, LengthFourBackwardIsExact) {
    const float nanf = std::numeric_limits<float>::quiet_NaN();
    const double nand = std::numeric_limits<double>::quiet_NaN();
    // The spectrum is X0 = 1, X1 = 2 + 3i, X2 = 4. The samples are (1 + 4) + 4 = 9, (1 - 4) - 6 =
    // -9, (1 + 4) - 4 = 1 and (1 - 4) + 6 = 3, with no rounding anywhere.
    expect_bits(run_backward<float>(Layout::Unpacked, 4, {1, nanf, 2, 3, 4, nanf}), {9, -9, 1, 3},
                "single");
    expect_bits(run_backward<double>(Layout::Unpacked, 4, {1, nand, 2, 3, 4, nand}), {9, -9, 1, 3},
                "double");
}

TEST(RealEdgeValues, LengthThree) {
    // The sum is 6, Re X1 is 1 - 0.5 * 5 = -1.5, and Im X1 is the constant times 3 - 2, which
    // exposes its bits.
    expect_bits(run_forward<float>(Layout::Unpacked, {1, 2, 3}),
                {6, 0, -1.5f, 0.866025388240814208984375f}, "single forward");
    expect_bits(run_forward<double>(Layout::Unpacked, {1, 2, 3}), {6, 0, -1.5, 0.8660254037844386},
                "double forward");
    auto x = run_forward<double>(Layout::Unpacked, {0, 0, 1});
    EXPECT_EQ(x[2], -0.5);
    EXPECT_EQ(x[3], 0.8660254037844386);
    const float nanf = std::numeric_limits<float>::quiet_NaN();
    const double nand = std::numeric_limits<double>::quiet_NaN();
    // With Re X1 = 1 the samples are 0 + 2 and twice 0 - 0.5 * 2. The imaginary part is zero, so
    // the sine constant adds nothing.
    expect_bits(run_backward<float>(Layout::Unpacked, 3, {0, nanf, 1, 0}), {2, -1, -1},
                "single backward");
    expect_bits(run_backward<double>(Layout::Unpacked, 3, {0, nand, 1, 0}), {2, -1, -1},
                "double backward");
    // Twice the constant is 1.7320507764816284. Subtracting it from 1 is exact, but adding it
    // gives a sum that does not fit the coarser float spacing above 2 and rounds to
    // 2.732050895690918.
    expect_bits(run_backward<float>(Layout::Unpacked, 3, {1, nanf, 0, 1}),
                {1, -0.7320507764816284f, 2.732050895690918f}, "single backward");
    expect_bits(run_backward<double>(Layout::Unpacked, 3, {1, nand, 0, 1}),
                {1, -0.7320508075688772, 2.732050807568877}, "double backward");
}

TEST(RealEdgeValues, LengthFive) {
    // Forward of an impulse at 1: (1, 0, cos 72, -sin 72, cos 144, -sin 144).
    expect_bits(run_forward<float>(Layout::Unpacked, {0, 1, 0, 0, 0}),
                {1, 0, 0.309017002582550048828125f, -0.951056540012359619140625f,
                 -0.809017002582550048828125f, -0.587785243988037109375f},
                "single impulse");
    expect_bits(
        run_forward<double>(Layout::Unpacked, {0, 1, 0, 0, 0}),
        {1, 0, 0.30901699437494745, -0.9510565162951535, -0.8090169943749475, -0.5877852522924731},
        "double impulse");
    // An impulse at sample 0 gives 1 in every bin. The imaginary parts must be +0, which the
    // comparison by bits tells from -0.
    expect_bits(run_forward<float>(Layout::Unpacked, {1, 0, 0, 0, 0}), {1, 0, 1, 0, 1, 0},
                "single unit");
    expect_bits(run_forward<double>(Layout::Unpacked, {1, 0, 0, 0, 0}), {1, 0, 1, 0, 1, 0},
                "double unit");
    // The single-precision -2.4999997... shows every product and sum rounded
    // on its own: a fused multiply-add gives -2.5.
    expect_bits(run_forward<float>(Layout::Unpacked, {1, 2, 3, 4, 5}),
                {15, 0, -2.4999997615814208984375f, 3.4409549236297607421875f,
                 -2.4999997615814208984375f, 0.812299191951751708984375f},
                "single ramp");
    // The pairs 2 + 5 and 3 + 4 both sum to 7, so the real parts are ideally 1 - 7 / 2 = -2.5. In
    // double the separately rounded steps do reach that value.
    expect_bits(run_forward<double>(Layout::Unpacked, {1, 2, 3, 4, 5}),
                {15, 0, -2.5, 3.4409548011779334, -2.5, 0.8122992405822659}, "double ramp");

    const float nanf = std::numeric_limits<float>::quiet_NaN();
    const double nand = std::numeric_limits<double>::quiet_NaN();
    // Re X1 = 1 gives twice the cosines of multiples of 72 degrees. Doubling is exact, so
    // 0.618034... here is precisely twice the 0.309017... of the forward impulse.
    expect_bits(run_backward<float>(Layout::Unpacked, 5, {0, nanf, 1, 0, 0, 0}),
                {2, 0.61803400516510009765625f, -1.61803400516510009765625f,
                 -1.61803400516510009765625f, 0.61803400516510009765625f},
                "single real part");
    // Im X1 = 1 gives -2 * sin(72 degrees) at sample 1; samples 4 and 3 mirror samples 1 and 2
    // with opposite sign.
    expect_bits(run_backward<float>(Layout::Unpacked, 5, {0, nanf, 0, 1, 0, 0}),
                {0, -1.90211308002471923828125f, -1.17557048797607421875f, 1.17557048797607421875f,
                 1.90211308002471923828125f},
                "single imaginary part");
    expect_bits(run_backward<double>(Layout::Unpacked, 5, {0, nand, 1, 0, 0, 0}),
                {2, 0.6180339887498949, -1.618033988749895, -1.618033988749895, 0.6180339887498949},
                "double real part");
    expect_bits(run_backward<double>(Layout::Unpacked, 5, {0, nand, 0, 1, 0, 0}),
                {0, -1.902113032590307, -1.1755705045849463, 1.1755705045849463, 1.902113032590307},
                "double imaginary part");
    // Element 1 holds an ordinary 7 in place of NaN. The output is 3 throughout, so the value is
    // disregarded and not merely filtered for NaN.
    expect_bits(run_backward<double>(Layout::Unpacked, 5, {3, 7, 0, 0, 0, 0}), {3, 3, 3, 3, 3},
                "Im X0 ignored");
}

// The radix-4 passes' last column (even ido) carries the square-root constants.
TEST(RealEdgeValues, RadixFourLastColumnUsesSquareRootTwo) {
    // Backward, n = 16, only Re X2: the first stage (ido = 4) writes 2, sqrt 2,
    // 0 and -sqrt 2 at elements 3, 7, 11, 15 of its output, whatever the twiddles.
    auto check_backward = [](auto zero, double root2) {
        using T = decltype(zero);
        // cc is an unpacked spectrum for n = 16, with 18 elements. ch starts at -9, so an element
        // that the pass does not write fails the check.
        std::vector<T> cc(18, T(0)), ch(16, T(-9));
        // Element 4 is Re X2; elements 1 and 17 below are the imaginary parts of X0 and X8, which
        // the pass must not use.
        cc[4] = 1;
        cc[1] = cc[17] = std::numeric_limits<T>::quiet_NaN();
        // Three rows of four twiddles with an arbitrary value.
        std::vector<T> wa(12, T(0.5));
        const int ido = 4, l1 = 1;
        if constexpr (sizeof(T) == 4) {
            fftk_f32u_backward_radix4(&ido, &l1, cc.data(), ch.data(), wa.data(), wa.data() + 4,
                                      wa.data() + 8);
        } else {
            fftk_d64u_backward_radix4(&ido, &l1, cc.data(), ch.data(), wa.data(), wa.data() + 4,
                                      wa.data() + 8);
        }
        for (int e = 0; e < 16; ++e) {
            // Elements 3, 7, 11 and 15 are the last column of the four output rows and follow 2 *
            // cos(45 degrees * row): 2, sqrt 2, 0, -sqrt 2. All remaining elements must be +0 to
            // the bit.
            const T want = e == 3 ? T(2) : e == 7 ? T(root2) : e == 15 ? T(-root2) : T(0);
            EXPECT_TRUE(same_bits(ch[e], want))
                << sizeof(T) << " bytes, element " << e << ": " << ch[e];
        }
    };
    // The single-precision constant is passed as a double that a float holds exactly, so the
    // conversion to T changes nothing.
    check_backward(0.0f, 1.4142135381698608);
    check_backward(0.0, 1.4142135623730951);

    // Forward, ido = 4, only cc(ido, 1, 2) = 1: ch(ido, 1, 1) is sqrt 2 / 2.
    auto check_forward = [](auto zero, double half_root2) {
        using T = decltype(zero);
        const int ido = 4, l1 = 2;
        std::vector<T> cc(32, T(0)), ch(32, T(-9)), wa(12, T(0.25));
        // The index is 3 + 4 * (0 + 2 * 1) = 11: last column, first of two groups, second radix
        // input.
        cc[(ido - 1) + ido * (0 + l1 * 1)] = 1;  // cc(4, 1, 2)
        if constexpr (sizeof(T) == 4) {
            fftk_f32_forward_pass4(&ido, &l1, cc.data(), ch.data(), wa.data(), wa.data() + 4,
                                   wa.data() + 8);
        } else {
            fftk_d64_forward_pass4(&ido, &l1, cc.data(), ch.data(), wa.data(), wa.data() + 4,
                                   wa.data() + 8);
        }
        // Group 0 of the output is contiguous, so rows 1, 2 and 4 of it start at elements 0, 4 and
        // 12. The input 1 appears there multiplied by the constant, with a minus sign in the last
        // two.
        EXPECT_TRUE(same_bits(ch[ido - 1], T(half_root2))) << ch[ido - 1];
        EXPECT_TRUE(same_bits(ch[ido], T(0) - T(half_root2)));      // ch(1, 2, 1)
        EXPECT_TRUE(same_bits(ch[3 * ido], T(0) - T(half_root2)));  // ch(1, 4, 1)
    };
    check_forward(0.0f, 0.707106769084930419921875);
    check_forward(0.0, 0.7071067811865476);
}

TEST(RealEdgeValues, SubtractionsFromZeroGivePositiveZero) {
    // All-zero input: the last column of an even-ido radix-4 stage and the
    // radix-2 Nyquist term are +0, not -0.
    for (int n : {8, 16, 32, 64}) {
        const auto f = run_forward<float>(Layout::Unpacked, std::vector<float>(n, 0.0f));
        const auto d = run_forward<double>(Layout::Unpacked, std::vector<double>(n, 0.0));
        for (int e = 0; e < real_test::unpacked_size(n); ++e) {
            // An ordinary comparison with zero would accept -0, so the sign bit itself is tested,
            // over the inserted imaginary zeros as well.
            EXPECT_FALSE(std::signbit(f[e])) << "single, n = " << n << ", element " << e;
            EXPECT_FALSE(std::signbit(d[e])) << "double, n = " << n << ", element " << e;
        }
    }
}

}  // namespace
