// Real-data kernels of the FFT library: the real initialisers, the packed
// kernels (spectrum in n values: X0, Re X1, Im X1, ..., [Re X(n/2)]) and the
// unpacked kernels (X0 .. X(n/2) as 2*(n/2)+2 interleaved values, both zero
// imaginary parts stored). Every argument is given by address, integers are
// 32-bit, nothing is returned, checked, reported or allocated; transforms are
// in place and unscaled, forward with exp(-2*pi*i*jk/n).
//
// A coefficient segment for real length n holds n scalars of twiddles and
// then the factor table (n, nf, factors) as 32-bit integers: n + 2 + nf words
// of room. Scratch: n scalars for the packed kernels, 2*(n/2)+2 for the
// unpacked forward kernel, n for the unpacked backward kernel.
#pragma once

#include <cstddef>

extern "C" {

// Tables. n = 1 writes nothing.
void fftk_f32_init(const int* n, float* coeff);
void fftk_d64_init(const int* n, double* coeff);
void fftk_f32_init_tables(const int* n, float* twiddles, int* factors);
void fftk_d64_init_tables(const int* n, double* twiddles, int* factors);

// Packed spectrum. Elements from n on are not touched.
void fftk_f32_forward(const int* n, float* data, const float* coeff, float* work);
void fftk_f32_backward(const int* n, float* data, const float* coeff, float* work);
void fftk_d64_forward(const int* n, double* data, const double* coeff, double* work);
void fftk_d64_backward(const int* n, double* data, const double* coeff, double* work);

void fftk_f32_forward_driver(const int* n, float* c, float* ch, const float* wa,
                             const int* factors);
void fftk_f32_backward_driver(const int* n, float* c, float* ch, const float* wa,
                              const int* factors);
void fftk_d64_forward_driver(const int* n, double* c, double* ch, const double* wa,
                             const int* factors);
void fftk_d64_backward_driver(const int* n, double* c, double* ch, const double* wa,
                              const int* factors);

// Radix passes: forward cc(ido, l1, ip) -> ch(ido, ip, l1), backward
// cc(ido, ip, l1) -> ch(ido, l1, ip); cc and ch do not overlap.
#define FFTK_REAL_PASSES(tag, T)                                                                  \
    void fftk_##tag##_pass2(const int* ido, const int* l1, const T* cc, T* ch, const T* wa1);     \
    void fftk_##tag##_pass3(const int* ido, const int* l1, const T* cc, T* ch, const T* wa1,      \
                            const T* wa2);                                                        \
    void fftk_##tag##_pass4(const int* ido, const int* l1, const T* cc, T* ch, const T* wa1,      \
                            const T* wa2, const T* wa3);                                          \
    void fftk_##tag##_pass5(const int* ido, const int* l1, const T* cc, T* ch, const T* wa1,      \
                            const T* wa2, const T* wa3, const T* wa4);                            \
    void fftk_##tag##_passg(const int* ido, const int* ip, const int* l1, const int* idl1, T* cc, \
                            T* c1, T* c2, T* ch, T* ch2, const T* wa);
FFTK_REAL_PASSES(f32_forward, float)
FFTK_REAL_PASSES(f32_backward, float)
FFTK_REAL_PASSES(d64_forward, double)
FFTK_REAL_PASSES(d64_backward, double)
#undef FFTK_REAL_PASSES

// Unpacked spectrum. Forward writes exactly 2*(n/2)+2 elements; backward
// never reads Im X0 and Im X(n/2) and leaves elements from n on unchanged.
void fftk_f32u_forward(const int* n, float* data, const float* coeff, float* work);
void fftk_f32u_backward(const int* n, float* data, const float* coeff, float* work);
void fftk_d64u_forward(const int* n, double* data, const double* coeff, double* work);
void fftk_d64u_backward(const int* n, double* data, const double* coeff, double* work);

void fftk_f32u_forward_driver(const int* n, float* c, float* ch, const float* wa,
                              const int* factors);
void fftk_f32u_backward_driver(const int* n, float* c, float* ch, const float* wa,
                               const int* factors);
void fftk_d64u_forward_driver(const int* n, double* c, double* ch, const double* wa,
                              const int* factors);
void fftk_d64u_backward_driver(const int* n, double* c, double* ch, const double* wa,
                               const int* factors);

// The radix passes of the unpacked kernels: the packed passes, except that
// with l1 <= 1 the forward pass writes the unpacked spectrum and the backward
// pass reads it.
#define FFTK_UNPACKED_PASSES(tag, T)                                                           \
    void fftk_##tag##_radix2(const int* ido, const int* l1, const T* cc, T* ch, const T* wa1); \
    void fftk_##tag##_radix3(const int* ido, const int* l1, const T* cc, T* ch, const T* wa1,  \
                             const T* wa2);                                                    \
    void fftk_##tag##_radix4(const int* ido, const int* l1, const T* cc, T* ch, const T* wa1,  \
                             const T* wa2, const T* wa3);                                      \
    void fftk_##tag##_radix5(const int* ido, const int* l1, const T* cc, T* ch, const T* wa1,  \
                             const T* wa2, const T* wa3, const T* wa4);
FFTK_UNPACKED_PASSES(f32u_forward, float)
FFTK_UNPACKED_PASSES(f32u_backward, float)
FFTK_UNPACKED_PASSES(d64u_forward, double)
FFTK_UNPACKED_PASSES(d64u_backward, double)
#undef FFTK_UNPACKED_PASSES
}

namespace fft::kernels {
template <class T>
struct Lanes;
}

namespace fft::kernels::real {

// Lanes<T>::W transforms of length n >= 2 side by side (lanes.hpp): lane l of
// data[e] is element e of transform l, in the layout of the packed or (U)
// unpacked kernel. data and work hold 2*(n/2)+2 lanes each. Returns the
// array that holds the result: each lane has the bits the kernel of its
// layout gives. Only lengths for which lanes_take(n, coeff) holds.
template <class T>
bool lanes_take(std::ptrdiff_t n, const T* coeff);
template <class T, bool U>
Lanes<T>* forward_lanes(std::ptrdiff_t n, Lanes<T>* data, Lanes<T>* work, const T* coeff);
template <class T, bool U>
Lanes<T>* backward_lanes(std::ptrdiff_t n, Lanes<T>* data, Lanes<T>* work, const T* coeff);

// Fills the twiddle slots of length n for the factor table at `factors`
// (n, nf, factors in pass order); the tables' own factorisation is one such
// list, and any other ordering of the factors gets its own layout.
template <class T>
void fill_twiddles(std::ptrdiff_t n, const int* factors, T* twiddles);

}  // namespace fft::kernels::real
