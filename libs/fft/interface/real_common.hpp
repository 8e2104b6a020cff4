// The real kernels of both precisions behind one name, for the real entry
// points of every dimension.
#pragma once

#include <cstddef>

#include "real_kernels.hpp"

namespace fft::detail {

template <class T>
struct RealKernels;

template <>
struct RealKernels<float> {
    // Single-precision tables have room for 13 factors.
    static constexpr bool bounded_factors = true;
    static void init(const int* n, float* c) { fftk_f32_init(n, c); }
    static void forward(const int* n, float* d, const float* c, float* w) {
        fftk_f32_forward(n, d, c, w);
    }
    static void backward(const int* n, float* d, const float* c, float* w) {
        fftk_f32_backward(n, d, c, w);
    }
    static void forward_u(const int* n, float* d, const float* c, float* w) {
        fftk_f32u_forward(n, d, c, w);
    }
    static void backward_u(const int* n, float* d, const float* c, float* w) {
        fftk_f32u_backward(n, d, c, w);
    }
};

template <>
struct RealKernels<double> {
    static constexpr bool bounded_factors = false;
    static void init(const int* n, double* c) { fftk_d64_init(n, c); }
    static void forward(const int* n, double* d, const double* c, double* w) {
        fftk_d64_forward(n, d, c, w);
    }
    static void backward(const int* n, double* d, const double* c, double* w) {
        fftk_d64_backward(n, d, c, w);
    }
    static void forward_u(const int* n, double* d, const double* c, double* w) {
        fftk_d64u_forward(n, d, c, w);
    }
    static void backward_u(const int* n, double* d, const double* c, double* w) {
        fftk_d64u_backward(n, d, c, w);
    }
};

// One real transform of n contiguous reals in place, packed or unpacked.
template <class T, bool Unpacked>
inline void real_transform(int job, const int* n, T* data, const T* coeff, T* work) {
    if constexpr (Unpacked) {
        if (job == -1) {
            RealKernels<T>::forward_u(n, data, coeff, work);
        } else {
            RealKernels<T>::backward_u(n, data, coeff, work);
        }
    } else {
        if (job == -1) {
            RealKernels<T>::forward(n, data, coeff, work);
        } else {
            RealKernels<T>::backward(n, data, coeff, work);
        }
    }
}

// The row pass: m rows of length n, row j at data + j*ld, in place; work
// holds n reals (packed) or 2*(n/2+1) reals (unpacked).
template <class T, bool Unpacked>
inline void real_rows(int job, int n, std::ptrdiff_t m, T* data, std::ptrdiff_t ld, const T* coeff,
                      T* work) {
    for (std::ptrdiff_t j = 0; j < m; ++j) {
        real_transform<T, Unpacked>(job, &n, data + j * ld, coeff, work);
    }
}

}  // namespace fft::detail
