// The real one-dimensional entry points: worked spectra in both layouts,
// strides, checks and messages, and the 13-factor limit of single precision.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fft.h"
#include "reference.hpp"

namespace {

using fft_test::Exact;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// One precision's six entry points behind one name.
template <class T>
struct Real;
template <>
struct Real<float> {
    static constexpr const char* suffix = "s";
    static float* init(int n, float* c) { return sfft1di(n, c); }
    static int packed(int job, int n, float* a, int inc, const float* c) {
        return sfft1d(job, n, a, inc, c);
    }
    static int unpacked(int job, int n, float* a, int inc, const float* c) {
        return sfft1du(job, n, a, inc, c);
    }
};
template <>
struct Real<double> {
    static constexpr const char* suffix = "d";
    static double* init(int n, double* c) { return dfft1di(n, c); }
    static int packed(int job, int n, double* a, int inc, const double* c) {
        return dfft1d(job, n, a, inc, c);
    }
    static int unpacked(int job, int n, double* a, int inc, const double* c) {
        return dfft1du(job, n, a, inc, c);
    }
};

// Builds a coefficient table in caller storage and checks that the initialiser returns that same
// pointer. EXPECT is used because ASSERT cannot appear in a function that returns a value.
template <class T>
std::vector<T> table(int n) {
    // The first n slots are for twiddles. In single precision the other 15 hold ints: n, the
    // factor count and up to 13 factors.
    std::vector<T> c(n + 15);
    EXPECT_EQ(Real<T>::init(n, c.data()), c.data());
    return c;
}

template <class T>
class RealInterface : public testing::Test {};
using Precisions = testing::Types<float, double>;
TYPED_TEST_SUITE(RealInterface, Precisions);

TYPED_TEST(RealInterface, WorkedSpectraInBothLayouts) {
    using T = TypeParam;
    struct Case {
        std::vector<T> x, packed, unpacked;
    };
    // For 1, 2, 3, 4 the spectrum is X0 = 10, X1 = -2 + 2i, X2 = -2. Packed drops the imaginary
    // parts of X0 and X2, which are zero, and so fits in n slots; unpacked stores them and needs n
    // + 2.
    const std::vector<Case> cases = {
        {{2.5}, {2.5}, {2.5, 0}},
        {{3, 1}, {4, 2}, {4, 0, 2, 0}},
        {{1, 2, 3, 4}, {10, -2, 2, -2}, {10, 0, -2, 2, -2, 0}},
    };
    for (const auto& c : cases) {
        const int n = static_cast<int>(c.x.size());
        SCOPED_TRACE("n = " + std::to_string(n));
        const auto coeff = table<T>(n);
        auto a = c.x;
        ASSERT_EQ(Real<T>::packed(-1, n, a.data(), 1, coeff.data()), 0);
        EXPECT_EQ(a, c.packed);
        ASSERT_EQ(Real<T>::packed(1, n, a.data(), 1, coeff.data()), 0);
        // Neither direction scales, so the round trip multiplies by n: 1, 2, 3, 4 comes back as 4,
        // 8, 12, 16.
        for (int j = 0; j < n; ++j) EXPECT_EQ(a[j], n * c.x[j]);
        // The slots past the n inputs start as NaN, which compares unequal to everything, so the
        // forward call must overwrite them and must not read them as data.
        std::vector<T> u(c.unpacked.size(), std::numeric_limits<T>::quiet_NaN());
        std::copy(c.x.begin(), c.x.end(), u.begin());
        ASSERT_EQ(Real<T>::unpacked(-1, n, u.data(), 1, coeff.data()), 0);
        EXPECT_EQ(u, c.unpacked);
    }
}

TYPED_TEST(RealInterface, LengthOneBackwardUnpackedReadsOnlyTheRealPart) {
    using T = TypeParam;
    const auto coeff = table<T>(1);
    T a[2] = {1.5, std::numeric_limits<T>::quiet_NaN()};
    ASSERT_EQ(Real<T>::unpacked(1, 1, a, 1, coeff.data()), 0);
    EXPECT_EQ(a[0], T(1.5));
    // With stride 2 the real part sits at index 0 and the imaginary part at index 2. Indices 1 and
    // 3 lie outside the stride and must keep their 7 and 9.
    T s[4] = {-2, 7, std::numeric_limits<T>::quiet_NaN(), 9};
    ASSERT_EQ(Real<T>::unpacked(1, 1, s, 2, coeff.data()), 0);
    EXPECT_EQ(s[0], T(-2));
    EXPECT_EQ(s[1], T(7));
    EXPECT_EQ(s[3], T(9));
}

// The layouts against the exact transform, for even and odd lengths, with
// unit and larger strides; forward then backward gives n times the input.
TYPED_TEST(RealInterface, LayoutsMatchTheExactSpectrumAndRoundTrip) {
    using T = TypeParam;
    const double bound = sizeof(T) == 4 ? 5e-6 : 1e-13;
    for (int n : {2, 3, 5, 6, 7, 12, 16, 30, 49, 60, 97, 120, 256, 1000}) {
        const auto coeff = table<T>(n);
        auto x = fft_test::signal(n, 5 + n);
        // Dropping the imaginary parts makes the spectrum conjugate symmetric, so its first n/2 +
        // 1 values determine the rest.
        for (auto& v : x) v = Exact(v.real(), 0);
        const auto ref = fft_test::direct_dft(x, -1);
        // Count of complex values kept: 3 for n = 5 and 4 for n = 6.
        const int half = n / 2 + 1;
        for (int inc : {1, 3, 4}) {
            SCOPED_TRACE("n = " + std::to_string(n) + " inc = " + std::to_string(inc));
            // Marks positions the transforms have no business writing: the gaps between strided
            // elements and three extra elements at the end.
            const T fill = T(-77);
            // Packed.
            std::vector<T> a(static_cast<std::size_t>(n) * inc + 3, fill);
            for (int j = 0; j < n; ++j) a[j * inc] = static_cast<T>(x[j].real());
            ASSERT_EQ(Real<T>::packed(-1, n, a.data(), inc, coeff.data()), 0);
            // Rearranges the packed result into re, im pairs for comparison with the reference.
            // For n = 6, X1 and X2 come from packed slots 1 to 4 and the real X3 from slot 5. For
            // n = 5, slots 1 to 4 are X1 and X2 and nothing follows. Imaginary parts that packed
            // omits stay at the initial zero.
            std::vector<T> got(2 * half, 0);
            got[0] = a[0];
            for (int k = 1; k < (n + 1) / 2; ++k) {
                got[2 * k] = a[(2 * k - 1) * inc];
                got[2 * k + 1] = a[2 * k * inc];
            }
            if (n % 2 == 0) got[2 * (n / 2)] = a[(n - 1) * inc];
            std::vector<Exact> half_ref(ref.begin(), ref.begin() + half);
            EXPECT_LE(fft_test::relative_rms(got.data(), half_ref), bound);
            ASSERT_EQ(Real<T>::packed(1, n, a.data(), inc, coeff.data()), 0);
            double err = 0;
            for (int j = 0; j < n; ++j)
                err = std::max(err, std::abs(a[j * inc] / n - double(x[j].real())));
            EXPECT_LE(err, 50 * bound);
            for (std::size_t p = 0; p < a.size(); ++p) {
                // The second condition catches tail positions that happen to be multiples of the
                // stride: for n = 5 and inc = 3, position 15 is one, yet the data ends at 12.
                if (p % inc != 0 || p >= static_cast<std::size_t>(n) * inc) {
                    EXPECT_EQ(a[p], fill);
                }
            }
            // Unpacked.
            std::vector<T> u(static_cast<std::size_t>(2 * half) * inc + 3, fill);
            for (int j = 0; j < n; ++j) u[j * inc] = static_cast<T>(x[j].real());
            ASSERT_EQ(Real<T>::unpacked(-1, n, u.data(), inc, coeff.data()), 0);
            // The stride counts reals, not complex pairs, so Xk has its real part at 2k * inc and
            // its imaginary part at (2k + 1) * inc.
            for (int k = 0; k < 2 * half; ++k) got[k] = u[k * inc];
            EXPECT_LE(fft_test::relative_rms(got.data(), half_ref), bound);
            EXPECT_EQ(got[1], T(0));
            if (n % 2 == 0) {
                // For even n the last pair is X(n/2), at slots n and n + 1. Its imaginary part
                // must be zero exactly, not merely within the bound.
                EXPECT_EQ(got[n + 1], T(0));
            }
            for (std::size_t p = 0; p < u.size(); ++p) {
                if (p % inc != 0 || p >= static_cast<std::size_t>(2 * half) * inc) {
                    EXPECT_EQ(u[p], fill);
                }
            }
            // The backward transform ignores the imaginary slots of X0 and X(n/2).
            auto v = u;
            v[inc] = std::numeric_limits<T>::quiet_NaN();
            if (n % 2 == 0) v[(n + 1) * inc] = std::numeric_limits<T>::infinity();
            ASSERT_EQ(Real<T>::unpacked(1, n, u.data(), inc, coeff.data()), 0);
            ASSERT_EQ(Real<T>::unpacked(1, n, v.data(), inc, coeff.data()), 0);
            for (int j = 0; j < n; ++j) {
                // Compares bytes, so a poisoned slot that affected the result even by a rounding
                // would show.
                EXPECT_EQ(std::memcmp(&u[j * inc], &v[j * inc], sizeof(T)), 0) << "j = " << j;
                // err still holds the packed round trip's maximum, so the check below covers both
                // layouts.
                err = std::max(err, std::abs(u[j * inc] / n - double(x[j].real())));
            }
            EXPECT_LE(err, 50 * bound);
        }
    }
}

// Five inputs give X0 to X2, six reals at positions 0, 3, 6, 9, 12 and 15. Position 15 held no
// input, so the caller must provide room beyond the data: (n + 1) * inc slots cover it for odd n.
TEST(RealInterface, OddLengthWithStrideThreeTouchesSixPositions) {
    const int n = 5, inc = 3;
    const auto coeff = table<float>(n);
    std::vector<float> a(20, -1.0f);
    for (int j = 0; j < n; ++j) a[j * inc] = static_cast<float>(j + 1);
    ASSERT_EQ(sfft1du(-1, n, a.data(), inc, coeff.data()), 0);
    // X0 is the plain sum 1 + 2 + 3 + 4 + 5, and position 3 holds its zero imaginary part.
    EXPECT_EQ(a[0], 15.0f);
    EXPECT_EQ(a[3], 0.0f);
    for (int p = 0; p < 20; ++p) {
        if (p % inc != 0 || p > 15) {
            EXPECT_EQ(a[p], -1.0f) << "position " << p;
        }
    }
}

// Builds the expected text for one bad argument. A call with several bad arguments prints one such
// message for each, so the tests concatenate them.
std::string message(const std::string& name, const std::string& what) {
    return "Error in \"" + name + "\" \n\"" + what + "\" should be " +
           (what == "job" ? "+1 or -1\n" : "strictly positive\n");
}

TEST(RealInterface, InvalidArgumentsAreCountedAndLeaveTheData) {
    // These tables are never initialised: each transform call in this test has a bad argument and
    // must be refused before the coefficients matter.
    float fc[32] = {};
    double dc[32] = {};
    for (std::string name : {"sfft1d", "dfft1d", "sfft1du", "dfft1du"}) {
        SCOPED_TRACE(name);
        float f[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        double d[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        // Picks the entry point by name and passes the array of matching precision. The arrays are
        // captured by reference, so the check at the end of the loop sees any write.
        auto call = [&](int job, int n, int inc) {
            if (name == "sfft1d") return sfft1d(job, n, f, inc, fc);
            if (name == "dfft1d") return dfft1d(job, n, d, inc, dc);
            if (name == "sfft1du") return sfft1du(job, n, f, inc, fc);
            return dfft1du(job, n, d, inc, dc);
        };
        CaptureStderr();
        // The return value is minus the number of bad arguments. Checking does not stop at the
        // first: all three are reported, in the order job, n, inc.
        EXPECT_EQ(call(0, 0, 0), -3);
        EXPECT_EQ(GetCapturedStderr(),
                  message(name, "job") + message(name, "n") + message(name, "inc"));
        CaptureStderr();
        EXPECT_EQ(call(2, 4, 1), -1);
        // A negative stride is an error here, not a request to walk backwards.
        EXPECT_EQ(call(1, 4, -1), -1);
        EXPECT_EQ(GetCapturedStderr(), message(name, "job") + message(name, "inc"));
        for (int j = 0; j < 8; ++j) EXPECT_TRUE(f[j] == j + 1 && d[j] == j + 1);
    }
    CaptureStderr();
    // A bad length yields null, the same result whether or not the caller would have wanted an
    // allocation.
    EXPECT_EQ(sfft1di(0, nullptr), nullptr);
    EXPECT_EQ(dfft1di(-4, nullptr), nullptr);
    EXPECT_EQ(GetCapturedStderr(), message("sfft1di", "n") + message("dfft1di", "n"));
}

TEST(RealInterface, InitialiserAllocatesTheSameTable) {
    const int n = 120;
    // Passing null makes the initialiser allocate the table; the caller then owns it and releases
    // it with std::free.
    float* own = sfft1di(n, nullptr);
    ASSERT_NE(own, nullptr);
    // Unwritten twiddle slots keep whatever they held: start from a copy.
    std::vector<float> given(own, own + n + 15);
    ASSERT_EQ(sfft1di(n, given.data()), given.data());
    // Twiddles, then n, nf = 4 and the factors 2, 4, 3, 5.
    EXPECT_EQ(std::memcmp(own, given.data(), n * sizeof(float) + 6 * 4), 0);
    int words[6];
    // The ints lie inside a float array, so they are copied out rather than read through a cast
    // pointer.
    std::memcpy(words, own + n, sizeof words);
    EXPECT_EQ(std::vector<int>(words, words + 6), (std::vector<int>{120, 4, 2, 4, 3, 5}));
    std::free(own);
}

// 2 * 3^13 has 14 factors: single-precision tables have no room for it.
TEST(RealInterface, SinglePrecisionRefusesMoreThanThirteenFactors) {
    const int n = 3188646;
    const std::string refused = "\"n\" = 3188646 has more than 13 factors\n";
    // Sixteen floats are far too few for a table of this length, so the refusal has to come before
    // anything is written. The loop below confirms that the contents are unchanged.
    std::vector<float> c(16, -5.0f);
    CaptureStderr();
    EXPECT_EQ(sfft1di(n, c.data()), nullptr);
    EXPECT_EQ(sfft1di(n, nullptr), nullptr);
    EXPECT_EQ(GetCapturedStderr(),
              "Error in \"sfft1di\" \n" + refused + "Error in \"sfft1di\" \n" + refused);
    for (float v : c) EXPECT_EQ(v, -5.0f);
    float a[4] = {1, 2, 3, 4};
    CaptureStderr();
    // The transforms apply the limit to n themselves, since c holds no table here. Too many
    // factors counts as one error, and together with a bad job the result is -2, with the job
    // message first.
    EXPECT_EQ(sfft1d(-1, n, a, 1, c.data()), -1);
    EXPECT_EQ(sfft1du(0, n, a, 1, c.data()), -2);
    EXPECT_EQ(GetCapturedStderr(), "Error in \"sfft1d\" \n" + refused + message("sfft1du", "job") +
                                       "Error in \"sfft1du\" \n" + refused);
    EXPECT_TRUE(a[0] == 1 && a[1] == 2 && a[2] == 3 && a[3] == 4);
}

// Relative RMS error over count complex values: the root of the summed squared differences divided
// by the summed squared reference. got is interleaved re, im. The sums use long double to keep
// their own rounding small over millions of terms. A reference of all zeros would divide by zero.
double rms_against(const double* got, const fftw_complex* ref, long count) {
    long double err = 0, norm = 0;
    for (long k = 0; k < count; ++k) {
        const long double dr = got[2 * k] - ref[k][0], di = got[2 * k + 1] - ref[k][1];
        err += dr * dr + di * di;
        norm += static_cast<long double>(ref[k][0]) * ref[k][0] +
                static_cast<long double>(ref[k][1]) * ref[k][1];
    }
    return static_cast<double>(std::sqrt(err / norm));
}

// Lengths beyond 13 factors work in double and complex precision; 3^13 has
// exactly 13 and works in single.
TEST(RealInterface, LongFactorListsMatchFftw) {
    const int n = 3188646;
    const long half = n / 2 + 1;
    std::vector<double> x(n);
    // The product reaches about 2.5e10, beyond a 32-bit int, hence the long constant.
    for (int j = 0; j < n; ++j) x[j] = std::sin(0.001 * j) + ((j * 7919L) % 1000) * 1e-3;
    fftw_complex* ref = fftw_alloc_complex(n);
    // Planning with FFTW_ESTIMATE leaves x untouched, so it can be filled first. A real-to-complex
    // plan writes only the first n/2 + 1 outputs, so each comparison with ref stops at half.
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, x.data(), ref, FFTW_ESTIMATE);
    std::vector<double> keep = x;
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    double* dc = dfft1di(n, nullptr);
    ASSERT_NE(dc, nullptr);
    // n is even, so the unpacked result takes n + 2 reals; the last two are not input.
    std::vector<double> u(n + 2);
    std::copy(keep.begin(), keep.end(), u.begin());
    ASSERT_EQ(dfft1du(-1, n, u.data(), 1, dc), 0);
    EXPECT_LE(rms_against(u.data(), ref, half), 1e-13);
    std::free(dc);
    FFTComplex64* zc = zfft1di(n, nullptr);
    ASSERT_NE(zc, nullptr);
    std::vector<FFTComplex64> z(n);
    // The complex transform gets the same real signal with zero imaginary parts, so the first half
    // of its output must match the real spectrum.
    for (int j = 0; j < n; ++j) z[j] = {keep[j], 0};
    ASSERT_EQ(zfft1d(-1, n, z.data(), 1, zc), 0);
    // Reads the complex array as interleaved doubles, which relies on re and im being adjacent
    // with no padding.
    EXPECT_LE(rms_against(&z[0].re, ref, half), 1e-13);
    std::free(zc);
    FFTComplex32* cc = cfft1di(n, nullptr);
    ASSERT_NE(cc, nullptr);
    std::vector<FFTComplex32> c(n);
    for (int j = 0; j < n; ++j) c[j] = {static_cast<float>(keep[j]), 0};
    ASSERT_EQ(cfft1d(-1, n, c.data(), 1, cc), 0);
    // rms_against takes doubles, so the single-precision result is widened first, which loses
    // nothing.
    std::vector<double> widened(2 * half);
    for (long k = 0; k < half; ++k) {
        widened[2 * k] = c[k].re;
        widened[2 * k + 1] = c[k].im;
    }
    // The input was rounded to float: allow for it beside the kernel's error.
    EXPECT_LE(rms_against(widened.data(), ref, half), 5e-6);
    std::free(cc);
    fftw_free(ref);

    const int m = 1594323;  // 3^13
    float* sc = sfft1di(m, nullptr);
    ASSERT_NE(sc, nullptr);
    std::vector<double> y(m);
    // The reference input is rounded to float as well, so both sides transform identical values
    // and the bound measures the transform alone.
    for (int j = 0; j < m; ++j) y[j] = static_cast<float>(keep[j]);
    fftw_complex* yref = fftw_alloc_complex(m);
    plan = fftw_plan_dft_r2c_1d(m, y.data(), yref, FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    // m is odd, so m / 2 + 1 = 797162 complex values take m + 1 reals.
    std::vector<float> s(m + 1);
    for (int j = 0; j < m; ++j) s[j] = static_cast<float>(y[j]);
    ASSERT_EQ(sfft1du(-1, m, s.data(), 1, sc), 0);
    std::vector<double> got(s.begin(), s.end());
    EXPECT_LE(rms_against(got.data(), yref, m / 2 + 1), 5e-6);
    std::free(sc);
    fftw_free(yref);
}

}  // namespace
