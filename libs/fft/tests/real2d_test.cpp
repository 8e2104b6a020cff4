// The real two-dimensional entry points: worked impulses, both layouts
// against the exact transform with padded rows, bit identity of the plans
// under FFT_MAXMEM, FFTW at image sizes, checks and concurrent planes.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fft.h"
#include "reference.hpp"

namespace {

using fft_test::Exact;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Maps a precision to its C entry points so the tests can be written once for float and double.
// The flag u picks the unpacked function of each pair. The primary template is only declared, so
// any other type fails to compile.
template <class T>
struct Real2;
template <>
struct Real2<float> {
    static float* init(bool u, int nx, int ny, float* c) {
        return u ? sfft2dui(nx, ny, c) : sfft2di(nx, ny, c);
    }
    static int run(bool u, int job, int nx, int ny, float* a, int lda, const float* c) {
        return u ? sfft2du(job, nx, ny, a, lda, c) : sfft2d(job, nx, ny, a, lda, c);
    }
};
template <>
struct Real2<double> {
    static double* init(bool u, int nx, int ny, double* c) {
        return u ? dfft2dui(nx, ny, c) : dfft2di(nx, ny, c);
    }
    static int run(bool u, int job, int nx, int ny, double* a, int lda, const double* c) {
        return u ? dfft2du(job, nx, ny, a, lda, c) : dfft2d(job, nx, ny, a, lda, c);
    }
};

// Builds a table in caller-supplied storage. The size covers the larger, packed arrangement: nx +
// 15 values for the rows, ny + 15 for the real columns and 2 * ny + 15 for the complex ones, which
// adds up to nx + 3 * ny + 45. The unpacked table has no real-column part and also fits.
template <class T>
std::vector<T> coefficients(bool unpacked, int nx, int ny) {
    std::vector<T> c(nx + 3 * ny + 45);
    // An initialiser given storage must hand back the same pointer. EXPECT is needed here because
    // the ASSERT macros return void and cannot be used in a function that returns a value.
    EXPECT_EQ(Real2<T>::init(unpacked, nx, ny, c.data()), c.data());
    return c;
}

// The spectrum X (nx x ny, x fastest) in a layout: row y of `width` values.
std::vector<long double> layout(const std::vector<Exact>& X, int nx, int ny, bool unpacked) {
    // Real input gives a conjugate-symmetric spectrum, so kx from 0 to nx / 2 carries all of it.
    // With nx = 4 that is 3 complex values per row, or 6 reals unpacked against 4 packed.
    const int g = nx / 2 + 1;
    const int width = unpacked ? 2 * g : nx;
    std::vector<long double> out(static_cast<std::size_t>(width) * ny);
    auto at = [&](int kx, int ky) { return X[kx + nx * ky]; };
    if (unpacked) {
        for (int y = 0; y < ny; ++y)
            for (int k = 0; k < g; ++k) {
                out[2 * k + width * y] = at(k, y).real();
                out[2 * k + 1 + width * y] = at(k, y).imag();
            }
        return out;
    }
    // Columns kx = 0 and kx = nx / 2 are transforms of real sequences along y, so half of each is
    // redundant and the rest fits in ny reals. With ny = 4 the rows hold X(0), Re X(1), Im X(1),
    // X(2); with ny = 1 only row 0 is written.
    auto real_column = [&](int c, int kx) {
        out[c] = at(kx, 0).real();
        for (int k = 1; k < (ny + 1) / 2; ++k) {
            out[c + width * (2 * k - 1)] = at(kx, k).real();
            out[c + width * (2 * k)] = at(kx, k).imag();
        }
        if (ny % 2 == 0) out[c + width * (ny - 1)] = at(kx, ny / 2).real();
    };
    real_column(0, 0);
    // The inner columns have no such symmetry along y, so every row keeps a full complex value.
    // With nx = 4 only k = 1 occurs, in columns 1 and 2; with nx = 1 or 2 the loop is empty.
    for (int y = 0; y < ny; ++y)
        for (int k = 1; k <= (nx - 1) / 2; ++k) {
            out[2 * k - 1 + width * y] = at(k, y).real();
            out[2 * k + width * y] = at(k, y).imag();
        }
    // Only an even nx has a middle frequency; it takes the last column, which the loop above
    // leaves free.
    if (nx % 2 == 0) real_column(nx - 1, nx / 2);
    return out;
}

// Root-mean-square error relative to the reference. The two arrays have different strides, lda and
// width, and values beyond width are not measured. An all-zero reference would divide by zero, so
// the absolute error is returned then.
template <class T>
double rms(const T* a, int lda, const std::vector<long double>& ref, int width, int ny) {
    long double err = 0, norm = 0;
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < width; ++x) {
            const long double d = a[x + lda * y] - ref[x + width * y];
            err += d * d;
            norm += ref[x + width * y] * ref[x + width * y];
        }
    return static_cast<double>(norm == 0 ? std::sqrt(err) : std::sqrt(err / norm));
}

// Typed suites are registered under names with an index suffix, such as RealPlanes/0, which lets
// the plain TEST cases below use the name RealPlanes as well.
template <class T>
class RealPlanes : public testing::Test {};
using Precisions = testing::Types<float, double>;
TYPED_TEST_SUITE(RealPlanes, Precisions);

// Every nx <= 6, ny <= 5 with lda = nx + 3: the forward spectrum in both
// layouts, the backward transform of the exact spectrum, the padding.
TYPED_TEST(RealPlanes, SmallPlanesMatchTheExactTransform) {
    using T = TypeParam;
    const double bound = sizeof(T) == 4 ? 5e-6 : 1e-13;
    const T fill = T(-99);
    for (const char* maxmem : {static_cast<const char*>(nullptr), "0"}) {
        // This must be a named object: a temporary would be destroyed at the end of the statement,
        // before any transform of this iteration runs.
        fft_test::MaxMemBound b(maxmem);
        for (bool unpacked : {false, true})
            for (int nx = 1; nx <= 6; ++nx)
                for (int ny = 1; ny <= 5; ++ny) {
                    SCOPED_TRACE(std::to_string(nx) + "x" + std::to_string(ny) +
                                 (unpacked ? " unpacked" : " packed") + (maxmem ? " bound 0" : ""));
                    // Leaves padding in both layouts: three values per packed row, and one or two
                    // per unpacked row. For nx = 6 the unpacked width is 8 and lda is 9; for nx =
                    // 5 they are 6 and 8.
                    const int lda = nx + 3;
                    const int width = unpacked ? 2 * (nx / 2 + 1) : nx;
                    auto x = fft_test::signal(nx * ny, 3 * nx + ny);
                    // Dropping the imaginary parts makes the input real, which gives the reference
                    // the symmetry that layout() relies on when it keeps only half of the
                    // spectrum.
                    for (auto& v : x) v = Exact(v.real(), 0);
                    const auto ref =
                        layout(fft_test::direct_3d(x, nx, ny, 1, -1), nx, ny, unpacked);
                    const auto coeff = coefficients<T>(unpacked, nx, ny);
                    std::vector<T> a(static_cast<std::size_t>(lda) * ny, fill);
                    // In an unpacked row the columns from nx to width - 1 still hold the fill
                    // value here, so a match also shows that the forward transform ignores what
                    // they contain on entry.
                    for (int y = 0; y < ny; ++y)
                        for (int i = 0; i < nx; ++i) a[i + lda * y] = T(x[i + nx * y].real());
                    ASSERT_EQ(Real2<T>::run(unpacked, -1, nx, ny, a.data(), lda, coeff.data()), 0);
                    EXPECT_LE(rms(a.data(), lda, ref, width, ny), bound);
                    for (int y = 0; y < ny; ++y)
                        for (int i = width; i < lda; ++i) ASSERT_EQ(a[i + lda * y], fill);
                    // Backward from the exact spectrum gives nx * ny * x.
                    for (int y = 0; y < ny; ++y)
                        for (int i = 0; i < width; ++i) a[i + lda * y] = T(ref[i + width * y]);
                    ASSERT_EQ(Real2<T>::run(unpacked, 1, nx, ny, a.data(), lda, coeff.data()), 0);
                    std::vector<long double> scaled(static_cast<std::size_t>(nx) * ny);
                    for (std::size_t k = 0; k < scaled.size(); ++k) {
                        scaled[k] = x[k].real() * nx * ny;
                    }
                    // Compared over nx columns only: after a backward transform the extra unpacked
                    // columns hold no samples. The padding check below still starts at width for
                    // that reason.
                    EXPECT_LE(rms(a.data(), lda, scaled, nx, ny), bound);
                    for (int y = 0; y < ny; ++y)
                        for (int i = width; i < lda; ++i) ASSERT_EQ(a[i + lda * y], fill);
                }
    }
}

// An impulse at the origin has X = 1 everywhere, so the zeros in the first result mark the
// imaginary slots: column 2, and row 2 of columns 0 and 3. An impulse at x = 1 gives 1, -i and -1
// for kx = 0, 1 and 2 in each row, hence the first row 1, 0, -1, -1. These values are exact in
// float, so no tolerance is needed.
TEST(RealPlanes, FourByFourImpulses) {
    const auto coeff = coefficients<float>(false, 4, 4);
    std::vector<float> a(16, 0.0f);
    a[0] = 1;
    ASSERT_EQ(sfft2d(-1, 4, 4, a.data(), 4, coeff.data()), 0);
    EXPECT_EQ(a, (std::vector<float>{1, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0, 1}));
    std::fill(a.begin(), a.end(), 0.0f);
    a[1] = 1;
    ASSERT_EQ(sfft2d(-1, 4, 4, a.data(), 4, coeff.data()), 0);
    EXPECT_EQ(a, (std::vector<float>{1, 0, -1, -1, 1, 0, -1, -1, 0, 0, -1, 0, 1, 0, -1, -1}));
}

// nx = 1 and ny = 1 reduce to one-dimensional transforms.
TYPED_TEST(RealPlanes, SingleRowsAndColumnsAreOneDimensionalTransforms) {
    using T = TypeParam;
    const int n = 12;
    std::vector<T> c1(n + 15);
    // Two values more than n, because the unpacked result of 12 reals is 7 complex values, or 14
    // reals.
    std::vector<T> x(n + 2);
    for (int j = 0; j < n; ++j) x[j] = T(j % 5) - T(1.5);
    // The branch must be chosen at compile time: c1 holds T, and the call for the other precision
    // would not accept its pointer.
    if constexpr (sizeof(T) == 4) {
        sfft1di(n, c1.data());
    } else {
        dfft1di(n, c1.data());
    }
    // Takes the vector by value, so the in-place transform works on a copy and x can serve again
    // for each layout and for the column case.
    auto one = [&](bool unpacked, std::vector<T> v) {
        if constexpr (sizeof(T) == 4) {
            unpacked ? sfft1du(-1, n, v.data(), 1, c1.data())
                     : sfft1d(-1, n, v.data(), 1, c1.data());
        } else {
            unpacked ? dfft1du(-1, n, v.data(), 1, c1.data())
                     : dfft1d(-1, n, v.data(), 1, c1.data());
        }
        return v;
    };
    for (bool unpacked : {false, true}) {
        const auto ref = one(unpacked, x);
        const auto row = coefficients<T>(unpacked, n, 1);
        auto v = x;
        ASSERT_EQ(Real2<T>::run(unpacked, -1, n, 1, v.data(), n + 2, row.data()), 0);
        // A single row must match bit for bit. The packed layout defines only the first n values,
        // so the two spare ones are left out of the comparison.
        EXPECT_EQ(0, std::memcmp(v.data(), ref.data(), (unpacked ? n + 2 : n) * sizeof(T)));
    }
    // nx = 1 packed: the column is a packed real transform with stride lda.
    const auto column = coefficients<T>(false, 1, n);
    // The samples sit three apart and the gaps hold 7, so a transform that wrote to the
    // neighbouring column would be noticed.
    std::vector<T> v(3 * n, T(7));
    for (int j = 0; j < n; ++j) v[3 * j] = x[j];
    ASSERT_EQ(Real2<T>::run(false, -1, 1, n, v.data(), 3, column.data()), 0);
    const auto ref = one(false, x);
    for (int j = 0; j < n; ++j) {
        EXPECT_EQ(v[3 * j], ref[j]);
        EXPECT_EQ(v[3 * j + 1], T(7));
    }
}

// Stricter than comparing with ==: a zero and a negative zero count as different here.
template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// The whole plan and the blocked plan at several bounds give the same bits.
TYPED_TEST(RealPlanes, EveryPlanGivesTheSameBits) {
    using T = TypeParam;
    struct Shape {
        int nx, ny;
    };
    // A large power-of-two plane, an odd nx with no middle column, and nx = 2, where both packed
    // columns are real and there are no inner ones.
    for (const Shape s : {Shape{2048, 2048}, Shape{99, 70}, Shape{2, 30}}) {
        for (bool unpacked : {false, true}) {
            SCOPED_TRACE(std::to_string(s.nx) + "x" + std::to_string(s.ny) +
                         (unpacked ? " unpacked" : " packed"));
            // One value more than the unpacked width, for example 2051 for nx = 2048. The padding
            // gets data too and the whole arrays are compared, so a plan that disturbed it would
            // differ.
            const int lda = 2 * (s.nx / 2 + 1) + 1;
            std::vector<T> a(static_cast<std::size_t>(lda) * s.ny);
            // A repeatable scatter of values from -1000 to 1000 over 1024, exact in both
            // precisions. The cast to int comes before the subtraction, which would otherwise wrap
            // around in unsigned arithmetic.
            for (std::size_t k = 0; k < a.size(); ++k)
                a[k] = T(int(k * 2654435761u % 2001) - 1000) / 1024;
            const auto coeff = coefficients<T>(unpacked, s.nx, s.ny);
            // The backward run gets the same arbitrary data rather than a spectrum. That is
            // enough, since the plans are compared only with each other.
            for (int job : {-1, 1}) {
                std::vector<std::vector<T>> results;
                for (const char* maxmem :
                     {static_cast<const char*>(nullptr), "1000000000", "10000", "1000", "0"}) {
                    fft_test::MaxMemBound b(maxmem);
                    auto v = a;
                    ASSERT_EQ(Real2<T>::run(unpacked, job, s.nx, s.ny, v.data(), lda, coeff.data()),
                              0);
                    results.push_back(std::move(v));
                }
                // Result 0 comes from the null entry and is the baseline; the number in a failure
                // message is the position in the list above, so bound 2 means "10000".
                for (std::size_t r = 1; r < results.size(); ++r) {
                    EXPECT_TRUE(same_bits(results[0], results[r])) << "bound " << r;
                }
            }
        }
    }
}

// Image sizes against FFTW's double transform (in-place r2c rows are our
// unpacked layout), and the round trip.
TYPED_TEST(RealPlanes, ImageSizesMatchFftw) {
    using T = TypeParam;
    struct Shape {
        int nx, ny;
    };
    for (const Shape s : {Shape{512, 512}, Shape{1024, 1024}, Shape{2048, 2048}, Shape{1392, 1040},
                          Shape{2560, 2160}, Shape{101, 97}}) {
        SCOPED_TRACE(std::to_string(s.nx) + "x" + std::to_string(s.ny));
        // No padding beyond the unpacked width, so every element is part of the spectrum and the
        // error loop can run straight over the whole array.
        const int lda = 2 * (s.nx / 2 + 1);
        const std::size_t size = static_cast<std::size_t>(lda) * s.ny;
        double* ref = fftw_alloc_real(size);
        std::vector<T> a(size, T(0));
        for (int y = 0; y < s.ny; ++y)
            for (int x = 0; x < s.nx; ++x) {
                const std::size_t k = x + static_cast<std::size_t>(lda) * y;
                a[k] = T(int((k * 2654435761u) % 4001) - 2000) / 2048;
            }
        // FFTW takes the slowest-varying dimension first, hence ny before nx. The input is stored
        // after planning because FFTW planning may overwrite the arrays, depending on its flags.
        fftw_plan plan = fftw_plan_dft_r2c_2d(s.ny, s.nx, ref, reinterpret_cast<fftw_complex*>(ref),
                                              FFTW_ESTIMATE);
        for (std::size_t k = 0; k < size; ++k) ref[k] = a[k];
        fftw_execute(plan);
        fftw_destroy_plan(plan);
        const auto coeff = coefficients<T>(true, s.nx, s.ny);
        auto v = a;
        ASSERT_EQ(Real2<T>::run(true, -1, s.nx, s.ny, v.data(), lda, coeff.data()), 0);
        long double err = 0, norm = 0;
        for (std::size_t k = 0; k < size; ++k) {
            err += (v[k] - ref[k]) * static_cast<long double>(v[k] - ref[k]);
            norm += ref[k] * static_cast<long double>(ref[k]);
        }
        const bool smooth = fft_test::smooth_235(s.nx) && fft_test::smooth_235(s.ny);
        // In single precision the limit is ten times wider when either side fails smooth_235;
        // double precision uses one limit for all shapes.
        EXPECT_LE(std::sqrt(err / norm), sizeof(T) == 8 ? 1e-13 : (smooth ? 5e-6 : 5e-5));
        fftw_free(ref);
        ASSERT_EQ(Real2<T>::run(true, 1, s.nx, s.ny, v.data(), lda, coeff.data()), 0);
        // The round trip is unnormalised. The largest product, 2560 * 2160 = 5529600, is below
        // 2^24, so the scale is exact even in float.
        const T scale = T(s.nx) * T(s.ny);
        double worst = 0;
        for (int y = 0; y < s.ny; ++y)
            for (int x = 0; x < s.nx; ++x) {
                const std::size_t k = x + static_cast<std::size_t>(lda) * y;
                worst = std::max(worst, std::abs(double(v[k] / scale) - double(a[k])));
            }
        EXPECT_LE(worst, sizeof(T) == 8 ? 1e-12 : 1e-4);
    }
}

TEST(RealPlanes, ChecksAndWarnings) {
    std::vector<float> a(64, 3.0f);
    const auto coeff = coefficients<float>(true, 4, 4);
    const std::string sizes = "\"nx\" and \"ny\" should be strictly positive\n";
    CaptureStderr();
    // The return value is minus the number of errors, and checking goes on after the first: job,
    // sizes and lda make -3. One bad size or two count once, since they share a message.
    EXPECT_EQ(sfft2d(0, 0, 4, a.data(), 0, coeff.data()), -3);
    EXPECT_EQ(sfft2du(1, 4, -1, a.data(), 6, coeff.data()), -1);
    EXPECT_EQ(dfft2di(0, 4, nullptr), nullptr);
    // The unpacked initialisers report size errors under the packed name, so this call is expected
    // to print "dfft2di" and the next one "sfft2di".
    EXPECT_EQ(dfft2dui(0, 4, nullptr), nullptr);
    EXPECT_EQ(sfft2dui(4, 0, nullptr), nullptr);
    EXPECT_EQ(GetCapturedStderr(),
              "Error in \"sfft2d\" \n\"job\" should be +1 or -1\n"
              "Error in \"sfft2d\" \n" +
                  sizes +
                  "Error in \"sfft2d\" \n\"lda\" should be strictly positive\n"
                  "Error in \"sfft2du\" \n" +
                  sizes + "Error in \"dfft2di\" \n" + sizes + "Error in \"dfft2di\" \n" + sizes +
                  "Error in \"sfft2di\" \n" + sizes);
    // Rejected calls must not have touched the data. This has to come before the calls below,
    // which do run and overwrite the array.
    for (float v : a) ASSERT_EQ(v, 3.0f);
    CaptureStderr();
    // A short lda only warns: the call still runs and returns 0. Four reals need 6 values per
    // unpacked row, so 5 warns, 6 is silent, and the packed call warns at 3. The results are not
    // examined.
    EXPECT_EQ(sfft2du(-1, 4, 4, a.data(), 5, coeff.data()), 0);
    EXPECT_EQ(sfft2du(-1, 4, 4, a.data(), 6, coeff.data()), 0);
    EXPECT_EQ(sfft2d(-1, 4, 4, a.data(), 3, coeff.data()), 0);
    EXPECT_EQ(GetCapturedStderr(),
              "Warning in \"sfft2du\" : For size 4, LDA=5 should be larger than (6)\n"
              "Warning in \"sfft2d\" ABS(LDA=3) should be larger than (NX=4)\n");
    // 2 * 3^13 has more than 13 factors: refused in single precision only.
    CaptureStderr();
    EXPECT_EQ(sfft2dui(4, 3188646, nullptr), nullptr);
    // The factor error alone counts towards the -1; the lda warning is printed in the same call
    // but not counted. 3188648 is 2 * (3188646 / 2 + 1).
    EXPECT_EQ(sfft2du(-1, 3188646, 1, a.data(), 8, coeff.data()), -1);
    EXPECT_EQ(GetCapturedStderr(),
              "Error in \"sfft2di\" \n\"ny\" = 3188646 has more than 13 factors\n"
              "Error in \"sfft2du\" \n\"nx\" = 3188646 has more than 13 factors\n"
              "Warning in \"sfft2du\" : For size 3188646, LDA=8 should be larger than (3188648)\n");
}

// Equal sizes are needed here: one reference table for the rows is compared with the column table
// too, which works only while nx == ny.
TEST(RealPlanes, InitialisersLayTheTablesOut) {
    const int nx = 40, ny = 40;
    // With a null table the initialiser allocates one, and the caller releases it with free.
    float* packed = sfft2di(nx, ny, nullptr);
    float* unpacked = sfft2dui(nx, ny, nullptr);
    ASSERT_TRUE(packed && unpacked);
    // Unwritten slots of the real table keep what they held: compare with a
    // table filled over a copy of the allocated one.
    std::vector<float> real(packed, packed + nx + 15), complex(2 * ny + 30);
    sfft1di(nx, real.data());
    std::memcpy(unpacked, packed, (nx + 15) * sizeof(float));
    ASSERT_EQ(sfft2dui(nx, ny, unpacked), unpacked);
    cfft1di(ny, reinterpret_cast<FFTComplex32*>(complex.data()));
    const std::size_t real_bytes = nx * 4 + 5 * 4, complex_bytes = 2 * ny * 4 + 5 * 4;
    EXPECT_EQ(std::memcmp(packed, real.data(), real_bytes), 0);
    EXPECT_EQ(std::memcmp(packed + nx + 15, real.data(), real_bytes), 0);
    // The packed table holds rows, real columns, then complex columns, at offsets 0, 55 and 110
    // for size 40. The unpacked one goes from the rows straight to the complex columns, at offset
    // 55.
    EXPECT_EQ(std::memcmp(packed + nx + ny + 30, complex.data(), complex_bytes), 0);
    EXPECT_EQ(std::memcmp(unpacked, real.data(), real_bytes), 0);
    EXPECT_EQ(std::memcmp(unpacked + nx + 15, complex.data(), complex_bytes), 0);
    std::free(packed);
    std::free(unpacked);
}

}  // namespace
