// The complex multi-vector and plane passes.
#include "passes.hpp"

#include <algorithm>

#include "complex_kernel.hpp"
#include "fftk_multidim.h"
#include "real_common.hpp"
#include "transpose.hpp"

namespace fft::multidim {

using std::ptrdiff_t;

// Transforms sets of complex vectors and whole 3D arrays by bringing each direction into
// contiguous form first. complex_planes does this with transpositions around calls to
// complex_multi, which runs the kernel once per vector and falls back on copy_pairs when elements
// are strided. Strides and distances count pairs here, so they are doubled wherever they become
// offsets into scalars. The C functions at the end read their sizes through pointers and forward
// to these templates or to the real row transforms.
template <class T>
void copy(ptrdiff_t n, const T* x, ptrdiff_t incx, T* y, ptrdiff_t incy) {
    if (n <= 0) return;
    // For a negative increment the start moves to the highest address. With n = 4 and incx = -2,
    // xs is x + 6 and the offsets read are 6, 4, 2, 0.
    const T* xs = incx < 0 ? x - (n - 1) * incx : x;
    T* ys = incy < 0 ? y - (n - 1) * incy : y;
    for (ptrdiff_t k = 0; k < n; ++k) ys[k * incy] = xs[k * incx];
}

template <class T>
void copy_pairs(ptrdiff_t n, const T* x, ptrdiff_t incx, T* y, ptrdiff_t incy) {
    if (n <= 0) return;
    // The shift is doubled because increments count pairs: n = 3 and incx = -1 start at x + 4 and
    // read the pairs at 4, 2 and 0.
    const T* xs = incx < 0 ? x - 2 * (n - 1) * incx : x;
    T* ys = incy < 0 ? y - 2 * (n - 1) * incy : y;
    for (ptrdiff_t k = 0; k < n; ++k) {
        ys[2 * k * incy] = xs[2 * k * incx];
        ys[2 * k * incy + 1] = xs[2 * k * incx + 1];
    }
}

namespace {

template <class T>
inline void kernel(int job, ptrdiff_t n, T* data, const T* coeff, T* work) {
    fft::kernels::complex_transform_job<T>(job, n, data, coeff, work);
}

}  // namespace

template <class T>
void complex_multi(int job, ptrdiff_t n, ptrdiff_t m, T* data, ptrdiff_t inc, ptrdiff_t dist,
                   const T* coeff, T* work) {
    // Contiguous vectors are transformed where they lie, so work serves purely as kernel scratch.
    if (inc == 1) {
        for (ptrdiff_t j = 0; j < m; ++j) kernel<T>(job, n, data + 2 * j * dist, coeff, work);
        return;
    }
    for (ptrdiff_t j = 0; j < m; ++j) {
        T* vec = data + 2 * j * dist;
        // The gathered vector fills the first 2 * n scalars of work and the kernel's scratch
        // follows it, which is why strided vectors need twice the work space.
        copy_pairs<T>(n, vec, inc, work, 1);
        kernel<T>(job, n, work, coeff, work + 2 * n);
        copy_pairs<T>(n, work, 1, vec, inc);
    }
}

ptrdiff_t planes_work(ptrdiff_t nx, ptrdiff_t ny, ptrdiff_t nz) {
    // Equal sides are transposed in place and need just one vector of scratch; otherwise a full
    // copy of the slice is added. For nx = 8, ny = 4, nz = 8, xy is 32 + 8 = 40 and xz is 8, so
    // the result is 40.
    const ptrdiff_t xy = nx == ny ? nx : nx * ny + std::max(nx, ny);
    const ptrdiff_t xz = nx == nz ? nz : nx * nz + nz;
    return std::max(xy, xz);
}

template <class T>
void complex_planes(int job, ptrdiff_t nx, ptrdiff_t ny, ptrdiff_t nz, T* a, ptrdiff_t lda,
                    ptrdiff_t ldb, const T* coeff, T* work) {
    const T* tx = coeff;
    // Each table takes 2 * (length + 15) scalars. With nx = 8 and ny = 4, ty starts at scalar 46
    // and tz at 84.
    const T* ty = tx + 2 * (nx + 15);
    const T* tz = ty + 2 * (ny + 15);
    const ptrdiff_t plane = lda * ldb;
    for (ptrdiff_t k = 0; k < nz; ++k) {
        T* p = a + 2 * k * plane;
        // A square plane is turned in place, so its y lines become contiguous columns lda apart;
        // the second transposition restores the order.
        if (nx == ny) {
            complex_multi<T>(job, nx, ny, p, 1, lda, tx, work);
            transpose_square<T>(nx, p, lda);
            complex_multi<T>(job, ny, nx, p, 1, lda, ty, work);
            transpose_square<T>(nx, p, lda);
        } else {
            // work starts with the transposed copy of nx * ny pairs, so the scratch must begin
            // behind it. planes_work reserves the larger of nx and ny there because both
            // directions use it.
            T* kwork = work + 2 * nx * ny;
            complex_multi<T>(job, nx, ny, p, 1, lda, tx, kwork);
            transpose_pairs<T>(nx, ny, p, 2 * lda, work, 2 * ny);
            complex_multi<T>(job, ny, nx, work, 1, ny, ty, kwork);
            transpose_pairs<T>(ny, nx, work, 2 * ny, p, 2 * lda);
        }
    }
    // A z line crosses every plane, so this loop takes one y at a time and treats the slice as an
    // nx by nz matrix whose columns are plane pairs apart.
    for (ptrdiff_t j = 0; j < ny; ++j) {
        T* s = a + 2 * j * lda;
        // This tests nx against nz, independently of the choice made for x and y, so one call may
        // use the in-place path in one phase and the copying path in the other.
        if (nx == nz) {
            transpose_square<T>(nx, s, plane);
            complex_multi<T>(job, nz, nx, s, 1, plane, tz, work);
            transpose_square<T>(nx, s, plane);
        } else {
            transpose_pairs<T>(nx, nz, s, 2 * plane, work, 2 * nz);
            complex_multi<T>(job, nz, nx, work, 1, nz, tz, work + 2 * nx * nz);
            transpose_pairs<T>(nz, nx, work, 2 * nz, s, 2 * plane);
        }
    }
}

// These instantiations supply the float and double code that other sources link to, since the
// header only declares the templates.
template void copy<float>(ptrdiff_t, const float*, ptrdiff_t, float*, ptrdiff_t);
template void copy<double>(ptrdiff_t, const double*, ptrdiff_t, double*, ptrdiff_t);
template void copy_pairs<float>(ptrdiff_t, const float*, ptrdiff_t, float*, ptrdiff_t);
template void copy_pairs<double>(ptrdiff_t, const double*, ptrdiff_t, double*, ptrdiff_t);
template void complex_multi<float>(int, ptrdiff_t, ptrdiff_t, float*, ptrdiff_t, ptrdiff_t,
                                   const float*, float*);
template void complex_multi<double>(int, ptrdiff_t, ptrdiff_t, double*, ptrdiff_t, ptrdiff_t,
                                    const double*, double*);
template void complex_planes<float>(int, ptrdiff_t, ptrdiff_t, ptrdiff_t, float*, ptrdiff_t,
                                    ptrdiff_t, const float*, float*);
template void complex_planes<double>(int, ptrdiff_t, ptrdiff_t, ptrdiff_t, double*, ptrdiff_t,
                                     ptrdiff_t, const double*, double*);

}  // namespace fft::multidim

extern "C" {

// inc and ld count complex values, matching complex_multi.
void fftk_c32_multi(const int* job, const int* n, const int* m, float* data, const int* inc,
                    const int* ld, const float* coeff, float* work) {
    fft::multidim::complex_multi<float>(*job, *n, *m, data, *inc, *ld, coeff, work);
}

void fftk_z64_multi(const int* job, const int* n, const int* m, double* data, const int* inc,
                    const int* ld, const double* coeff, double* work) {
    fft::multidim::complex_multi<double>(*job, *n, *m, data, *inc, *ld, coeff, work);
}

// The int arguments widen to 64 bits at the call, so the product lda * ldb is formed without int
// overflow.
void fftk_c32_3d_planes(const int* job, const int* nx, const int* ny, const int* nz, float* a,
                        const int* lda, const int* ldb, const float* coeff, float* work) {
    fft::multidim::complex_planes<float>(*job, *nx, *ny, *nz, a, *lda, *ldb, coeff, work);
}

void fftk_z64_3d_planes(const int* job, const int* nx, const int* ny, const int* nz, double* a,
                        const int* lda, const int* ldb, const double* coeff, double* work) {
    fft::multidim::complex_planes<double>(*job, *nx, *ny, *nz, a, *lda, *ldb, coeff, work);
}

// The increment argument is accepted but ignored: real rows are taken as contiguous, with ld as
// the distance between them.
void fftk_f32_multi(const int* job, const int* n, const int* m, float* data, const int*,
                    const int* ld, const float* coeff, float* work) {
    fft::detail::real_rows<float, false>(*job, *n, *m, data, *ld, coeff, work);
}

void fftk_d64_multi(const int* job, const int* n, const int* m, double* data, const int*,
                    const int* ld, const double* coeff, double* work) {
    fft::detail::real_rows<double, false>(*job, *n, *m, data, *ld, coeff, work);
}

// Same as the packed form, but each row holds its spectrum in the unpacked layout, so a row needs
// 2 * (n / 2) + 2 scalars.
void fftk_f32u_multi(const int* job, const int* n, const int* m, float* data, const int*,
                     const int* ld, const float* coeff, float* work) {
    fft::detail::real_rows<float, true>(*job, *n, *m, data, *ld, coeff, work);
}

void fftk_d64u_multi(const int* job, const int* n, const int* m, double* data, const int*,
                     const int* ld, const double* coeff, double* work) {
    fft::detail::real_rows<double, true>(*job, *n, *m, data, *ld, coeff, work);
}
}
