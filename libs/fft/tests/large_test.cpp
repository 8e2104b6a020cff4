// Offsets beyond 32 bits: strided transforms and transpositions whose last
// elements lie more than 2^31 scalars into a sparse mapping.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "fft.h"
#include "fftk_multidim.h"
#include "reference.hpp"

namespace {

// A sparse anonymous mapping: only the pages touched become real.
class Sparse {
  public:
    // A failed mapping is kept as MAP_FAILED instead of being reported here, so callers must check
    // ok() before using as().
    explicit Sparse(std::size_t bytes) : bytes_(bytes) {
        base_ = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    }
    ~Sparse() {
        // MAP_FAILED is not a null pointer, so it needs its own test before unmapping.
        if (base_ != MAP_FAILED) munmap(base_, bytes_);
    }
    bool ok() const { return base_ != MAP_FAILED; }
    template <class T>
    T* as() const {
        // The pointer stays owned by this object and dies with it; users keep the Sparse alive for
        // as long as they read.
        return static_cast<T*>(base_);
    }

  private:
    std::size_t bytes_;
    void* base_;
};

TEST(LargeOffsets, StridedTransformReachesBeyondTwoToThe31Scalars) {
    const int n = 3;
    const int inc = (1 << 29) + 3;  // element 2 starts 2^31 + 12 floats in
    // The last element starts at (n - 1) * inc and takes two scalars. The cast comes first because
    // 2 * (2 * inc + 1) = 2^31 + 14 no longer fits an int.
    const std::size_t scalars = 2 * (static_cast<std::size_t>(n - 1) * inc + 1);
    const auto x = fft_test::signal(n, 77);
    const auto exact = fft_test::direct_dft(x, -1);
    {
        // The mapping spans a little over 8 GiB of addresses, and the enclosing block releases it
        // before the double version maps twice as much.
        Sparse map(scalars * sizeof(float));
        ASSERT_TRUE(map.ok());
        auto* a = map.as<FFTComplex32>();
        for (int k = 0; k < n; ++k) {
            a[static_cast<std::size_t>(k) * inc] = {static_cast<float>(x[k].real()),
                                                    static_cast<float>(x[k].imag())};
        }
        FFTComplex32 coeff[n + 15];
        cfft1di(n, coeff);
        ASSERT_EQ(cfft1d(-1, n, a, inc, coeff), 0);
        std::vector<float> got(2 * n);
        // The strided elements are gathered into a dense array, since the comparison takes
        // consecutive pairs.
        for (int k = 0; k < n; ++k) {
            got[2 * k] = a[static_cast<std::size_t>(k) * inc].re;
            got[2 * k + 1] = a[static_cast<std::size_t>(k) * inc].im;
        }
        EXPECT_LE(fft_test::relative_rms(got.data(), exact), 5e-6);
        // Fresh anonymous pages read as zero, so a transform that wrongly stepped by 1 instead of
        // inc would leave a nonzero value here.
        EXPECT_EQ(a[1].re, 0.0f);  // untouched between the elements
    }
    {
        Sparse map(scalars * sizeof(double));
        ASSERT_TRUE(map.ok());
        auto* a = map.as<FFTComplex64>();
        for (int k = 0; k < n; ++k) {
            a[static_cast<std::size_t>(k) * inc] = {static_cast<double>(x[k].real()),
                                                    static_cast<double>(x[k].imag())};
        }
        FFTComplex64 coeff[n + 15];
        zfft1di(n, coeff);
        ASSERT_EQ(zfft1d(-1, n, a, inc, coeff), 0);
        std::vector<double> got(2 * n);
        for (int k = 0; k < n; ++k) {
            got[2 * k] = a[static_cast<std::size_t>(k) * inc].re;
            got[2 * k + 1] = a[static_cast<std::size_t>(k) * inc].im;
        }
        EXPECT_LE(fft_test::relative_rms(got.data(), exact), 1e-14);
    }
}

TEST(LargeOffsets, SplitTransformReachesBeyondTwoToThe31Scalars) {
    const int n = 3;
    // The stride counts real scalars in the split form, so element 2 starts at 2^31 + 10 and its
    // imaginary part follows one scalar later.
    const int inc = (1 << 30) + 5;  // real position 2*inc > 2^31
    const std::size_t scalars = static_cast<std::size_t>(n - 1) * inc + 2;
    const auto x = fft_test::signal(n, 78);
    Sparse map(scalars * sizeof(double));
    ASSERT_TRUE(map.ok());
    double* a = map.as<double>();
    for (int k = 0; k < n; ++k) {
        a[static_cast<std::size_t>(k) * inc] = static_cast<double>(x[k].real());
        a[static_cast<std::size_t>(k) * inc + 1] = static_cast<double>(x[k].imag());
    }
    FFTComplex64 coeff[n + 15];
    zfft1di(n, coeff);
    // The arguments 1 and inc say that the imaginary part lies one scalar behind the real part and
    // that elements are inc scalars apart. Job 1 is the backward sign, hence the +1 in the
    // reference below.
    ASSERT_EQ(zdfft1d(1, n, a, 1, inc, coeff), 0);
    std::vector<double> got(2 * n);
    for (int k = 0; k < n; ++k) {
        got[2 * k] = a[static_cast<std::size_t>(k) * inc];
        got[2 * k + 1] = a[static_cast<std::size_t>(k) * inc + 1];
    }
    EXPECT_LE(fft_test::relative_rms(got.data(), fft_test::direct_dft(x, 1)), 1e-14);
}

TEST(LargeOffsets, TranspositionWithLeadingDimensionBeyondTwoToThe31) {
    int m = 2, n = 3;
    int lda = (1 << 29) + 7;  // column 2 starts 2^31 + 28 floats in
    int ldb = 3;
    // The size covers n - 1 full columns and the m complex values of the last one, not a whole
    // final column of lda.
    Sparse map((2 * static_cast<std::size_t>(n - 1) * lda + 2 * m) * sizeof(float));
    ASSERT_TRUE(map.ok());
    float* a = map.as<float>();
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < m; ++i) {
            float* p = a + 2 * (i + static_cast<std::size_t>(j) * lda);
            // The value encodes its place, so element (1, 2) is 12. The negated imaginary part
            // exposes exchanged or conjugated components.
            p[0] = static_cast<float>(10 * i + j);
            p[1] = -p[0];
        }
    }
    // Column i of b receives row i of a, so ldb = 3 matches n and b holds m = 2 columns.
    std::vector<float> b(2 * ldb * m, -1.0f);
    fftk_c32_transpose(&m, &n, a, &lda, b.data(), &ldb);
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) {
            EXPECT_EQ(b[2 * (j + i * ldb)], static_cast<float>(10 * i + j));
            EXPECT_EQ(b[2 * (j + i * ldb) + 1], -static_cast<float>(10 * i + j));
        }
    }
    // The square in-place form with the same kind of leading dimension.
    int order = 2, ld = 1 << 30;
    // Column 1 starts 2 * 2^30 = 2^31 doubles in; the extra 4 make room for its two complex
    // values.
    Sparse square((2 * static_cast<std::size_t>(ld) + 4) * sizeof(double));
    ASSERT_TRUE(square.ok());
    double* s = square.as<double>();
    s[2] = 1;                                 // element (1, 0)
    s[2 * static_cast<std::size_t>(ld)] = 2;  // element (0, 1)
    fftk_z64_transpose_square(&order, s, &ld);
    // The two off-diagonal elements trade places, which proves that the far one was both read and
    // written at its full offset.
    EXPECT_EQ(s[2], 2);
    EXPECT_EQ(s[2 * static_cast<std::size_t>(ld)], 1);
}

}  // namespace
