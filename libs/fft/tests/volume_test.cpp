// Real 3D transforms of large volumes against FFTW's double transform (its
// in-place r2c rows are our unpacked layout). Run serially: the
// double transform of the 2048 x 2048 x 81 stack needs about 5.5 GB.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "fft.h"

namespace {

// The double reference of a padded volume, planned with FFTW_ESTIMATE.
double* reference(int nx, int ny, int nz, const float* x, std::size_t size) {
    double* r = fftw_alloc_real(size);
    fftw_plan p =
        fftw_plan_dft_r2c_3d(nz, ny, nx, r, reinterpret_cast<fftw_complex*>(r), FFTW_ESTIMATE);
    for (std::size_t k = 0; k < size; ++k) r[k] = x[k];
    fftw_execute(p);
    fftw_destroy_plan(p);
    return r;
}

template <class T>
double rms(const T* got, const double* ref, std::size_t size) {
    double err = 0, norm = 0;
    for (std::size_t k = 0; k < size; ++k) {
        const double d = static_cast<double>(got[k]) - ref[k];
        err += d * d;
        norm += ref[k] * ref[k];
    }
    return std::sqrt(err / norm);
}

// The test volume: rows of nx values, exact in float, padded to ld1 with zeros.
template <class T>
void fill(int nx, int ld1, std::size_t rows, T* a) {
    for (std::size_t r = 0; r < rows; ++r)
        for (int i = 0; i < ld1; ++i) {
            const std::size_t k = i + ld1 * r;
            a[k] = i < nx ? static_cast<T>(static_cast<int>((k * 2654435761u) % 4001) - 2000) / 2048
                          : T(0);
        }
}

void check_volume(int nx, int ny, int nz, bool with_double) {
    const int ld1 = 2 * (nx / 2 + 1);
    const std::size_t size = static_cast<std::size_t>(ld1) * ny * nz;
    std::vector<float> a(size);
    fill(nx, ld1, static_cast<std::size_t>(ny) * nz, a.data());
    double* ref = reference(nx, ny, nz, a.data(), size);
    if (with_double) {
        std::vector<double> d(a.begin(), a.end());
        double* dc = dfft3dui(nx, ny, nz, nullptr);
        ASSERT_EQ(dfft3du(-1, nx, ny, nz, d.data(), ld1, ny, dc), 0);
        EXPECT_LE(rms(d.data(), ref, size), 1e-13);
        std::free(dc);
    }
    float* sc = sfft3dui(nx, ny, nz, nullptr);
    const std::vector<float> x = a;
    ASSERT_EQ(sfft3du(-1, nx, ny, nz, a.data(), ld1, ny, sc), 0);
    EXPECT_LE(rms(a.data(), ref, size), 5e-6);
    fftw_free(ref);
    ASSERT_EQ(sfft3du(1, nx, ny, nz, a.data(), ld1, ny, sc), 0);
    const float scale = static_cast<float>(nx) * ny * nz;
    double worst = 0;
    for (std::size_t r = 0; r < static_cast<std::size_t>(ny) * nz; ++r)
        for (int i = 0; i < nx; ++i) {
            const std::size_t k = i + ld1 * r;
            worst = std::max(worst, std::abs(double(a[k] / scale) - double(x[k])));
        }
    EXPECT_LE(worst, 1e-4);
    std::free(sc);
}

TEST(LargeVolumes, Cube256MatchesFftw) {
    check_volume(256, 256, 256, true);
}

// The double transform of the stack alone (about 5.5 GB).
TEST(LargeVolumes, Stack2048By2048By81MatchesFftwInDouble) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "about 5.5 GB; not run under the address sanitizer";
#endif
    const int nx = 2048, ny = 2048, nz = 81, ld1 = 2 * (nx / 2 + 1);
    const std::size_t size = static_cast<std::size_t>(ld1) * ny * nz;
    // FFTW_ESTIMATE plans without touching the array.
    double* ref = fftw_alloc_real(size);
    fftw_plan p =
        fftw_plan_dft_r2c_3d(nz, ny, nx, ref, reinterpret_cast<fftw_complex*>(ref), FFTW_ESTIMATE);
    fill(nx, ld1, static_cast<std::size_t>(ny) * nz, ref);
    fftw_execute(p);
    fftw_destroy_plan(p);
    double* d = fftw_alloc_real(size);
    fill(nx, ld1, static_cast<std::size_t>(ny) * nz, d);
    double* dc = dfft3dui(nx, ny, nz, nullptr);
    EXPECT_EQ(dfft3du(-1, nx, ny, nz, d, ld1, ny, dc), 0);
    EXPECT_LE(rms(d, ref, size), 1e-13);
    std::free(dc);
    fftw_free(d);
    fftw_free(ref);
}

TEST(LargeVolumes, Stack2048By2048By81MatchesFftw) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "about 4 GB; not run under the address sanitizer";
#endif
    // Single precision; the double transform has its own test.
    check_volume(2048, 2048, 81, false);
}

}  // namespace
