// C++ forms of the complex multi-vector and plane passes, and the strided
// copy they use. Sizes, strides, leading dimensions and offsets are 64-bit
// and count complex values (pairs of T) unless said otherwise; job -1 selects
// the forward kernel, anything else the backward one.
#pragma once

#include <algorithm>
#include <cstddef>

namespace fft::multidim {

// y(k) = x(k) for k < n, elements of T, with BLAS semantics: a negative
// increment starts its vector at the far end.
template <class T>
void copy(std::ptrdiff_t n, const T* x, std::ptrdiff_t incx, T* y, std::ptrdiff_t incy);

// The same for complex values (pairs of T), increments in pairs.
template <class T>
void copy_pairs(std::ptrdiff_t n, const T* x, std::ptrdiff_t incx, T* y, std::ptrdiff_t incy);

// Transforms m vectors of length n: vector k starts at complex position
// k * dist of data, its elements inc apart. work holds n complex values when
// inc = 1, else 2n.
template <class T>
void complex_multi(int job, std::ptrdiff_t n, std::ptrdiff_t m, T* data, std::ptrdiff_t inc,
                   std::ptrdiff_t dist, const T* coeff, T* work);

// How many complex columns of length n to move through a transposition
// buffer at a time so that the block stays in cache: at least one cache line
// of each row.
template <class T>
inline std::ptrdiff_t cached_columns(std::ptrdiff_t n) {
    constexpr std::ptrdiff_t pair = 2 * sizeof(T);
    return std::max<std::ptrdiff_t>(64 / pair, 32768 / (pair * n));
}

// Scratch of the plane pass in complex values.
std::ptrdiff_t planes_work(std::ptrdiff_t nx, std::ptrdiff_t ny, std::ptrdiff_t nz);

// The whole complex 3D transform of a (element (i, j, k) at i + j*lda +
// k*lda*ldb): along x and y plane by plane, then along z for each y. coeff
// holds the tables for nx, ny and nz one after the other (n+15 complex values
// each); work holds planes_work(nx, ny, nz) complex values.
template <class T>
void complex_planes(int job, std::ptrdiff_t nx, std::ptrdiff_t ny, std::ptrdiff_t nz, T* a,
                    std::ptrdiff_t lda, std::ptrdiff_t ldb, const T* coeff, T* work);

}  // namespace fft::multidim
