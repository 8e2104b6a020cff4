// Entries of the unpacked-spectrum real kernels: the packed passes and stage
// loops with the unpacked index map at the stage l1 = 1.
#include "real_kernels.hpp"
#include "real_passes.hpp"

namespace r = fft::kernels::real;

// Generates the C-callable entries for one scalar type: whole transforms, stage drivers and single
// radix passes, all thin calls into the templates in r. A whole transform hands its arguments to
// the driver in another order (work before coeff) and finds the factor list in the same table, as
// ints starting n scalars into coeff. For n = 1 no stage runs: forward only sets data[1] to zero,
// so data needs room for two scalars even then, and backward leaves data as it is. The radix
// entries choose the index map by l1: values up to 1 run the unpacked pass with l1 fixed at 1,
// larger ones the ordinary pass with the caller's l1.
#define FFTK_UNPACKED(tag, T)                                                                   \
    void fftk_##tag##_forward(const int* n, T* data, const T* coeff, T* work) {                 \
        if (*n == 1) {                                                                          \
            data[1] = T(0);                                                                     \
            return;                                                                             \
        }                                                                                       \
        fftk_##tag##_forward_driver(n, data, work, coeff,                                       \
                                    reinterpret_cast<const int*>(coeff + *n));                  \
    }                                                                                           \
    void fftk_##tag##_backward(const int* n, T* data, const T* coeff, T* work) {                \
        if (*n == 1) return;                                                                    \
        fftk_##tag##_backward_driver(n, data, work, coeff,                                      \
                                     reinterpret_cast<const int*>(coeff + *n));                 \
    }                                                                                           \
    void fftk_##tag##_forward_driver(const int* n, T* c, T* ch, const T* wa, const int* f) {    \
        r::forward_driver<T, true>(*n, c, ch, wa, f);                                           \
    }                                                                                           \
    void fftk_##tag##_backward_driver(const int* n, T* c, T* ch, const T* wa, const int* f) {   \
        r::backward_driver<T, true>(*n, c, ch, wa, f);                                          \
    }                                                                                           \
    void fftk_##tag##_forward_radix2(const int* ido, const int* l1, const T* cc, T* ch,         \
                                     const T* wa1) {                                            \
        if (*l1 <= 1)                                                                           \
            r::forward_pass2<T, true>(*ido, 1, cc, ch, wa1);                                    \
        else                                                                                    \
            r::forward_pass2<T, false>(*ido, *l1, cc, ch, wa1);                                 \
    }                                                                                           \
    void fftk_##tag##_forward_radix3(const int* ido, const int* l1, const T* cc, T* ch,         \
                                     const T* wa1, const T* wa2) {                              \
        if (*l1 <= 1)                                                                           \
            r::forward_pass3<T, true>(*ido, 1, cc, ch, wa1, wa2);                               \
        else                                                                                    \
            r::forward_pass3<T, false>(*ido, *l1, cc, ch, wa1, wa2);                            \
    }                                                                                           \
    void fftk_##tag##_forward_radix4(const int* ido, const int* l1, const T* cc, T* ch,         \
                                     const T* wa1, const T* wa2, const T* wa3) {                \
        if (*l1 <= 1)                                                                           \
            r::forward_pass4<T, true>(*ido, 1, cc, ch, wa1, wa2, wa3);                          \
        else                                                                                    \
            r::forward_pass4<T, false>(*ido, *l1, cc, ch, wa1, wa2, wa3);                       \
    }                                                                                           \
    void fftk_##tag##_forward_radix5(const int* ido, const int* l1, const T* cc, T* ch,         \
                                     const T* wa1, const T* wa2, const T* wa3, const T* wa4) {  \
        if (*l1 <= 1)                                                                           \
            r::forward_pass5<T, true>(*ido, 1, cc, ch, wa1, wa2, wa3, wa4);                     \
        else                                                                                    \
            r::forward_pass5<T, false>(*ido, *l1, cc, ch, wa1, wa2, wa3, wa4);                  \
    }                                                                                           \
    void fftk_##tag##_backward_radix2(const int* ido, const int* l1, const T* cc, T* ch,        \
                                      const T* wa1) {                                           \
        if (*l1 <= 1)                                                                           \
            r::backward_pass2<T, true>(*ido, 1, cc, ch, wa1);                                   \
        else                                                                                    \
            r::backward_pass2<T, false>(*ido, *l1, cc, ch, wa1);                                \
    }                                                                                           \
    void fftk_##tag##_backward_radix3(const int* ido, const int* l1, const T* cc, T* ch,        \
                                      const T* wa1, const T* wa2) {                             \
        if (*l1 <= 1)                                                                           \
            r::backward_pass3<T, true>(*ido, 1, cc, ch, wa1, wa2);                              \
        else                                                                                    \
            r::backward_pass3<T, false>(*ido, *l1, cc, ch, wa1, wa2);                           \
    }                                                                                           \
    void fftk_##tag##_backward_radix4(const int* ido, const int* l1, const T* cc, T* ch,        \
                                      const T* wa1, const T* wa2, const T* wa3) {               \
        if (*l1 <= 1)                                                                           \
            r::backward_pass4<T, true>(*ido, 1, cc, ch, wa1, wa2, wa3);                         \
        else                                                                                    \
            r::backward_pass4<T, false>(*ido, *l1, cc, ch, wa1, wa2, wa3);                      \
    }                                                                                           \
    void fftk_##tag##_backward_radix5(const int* ido, const int* l1, const T* cc, T* ch,        \
                                      const T* wa1, const T* wa2, const T* wa3, const T* wa4) { \
        if (*l1 <= 1)                                                                           \
            r::backward_pass5<T, true>(*ido, 1, cc, ch, wa1, wa2, wa3, wa4);                    \
        else                                                                                    \
            r::backward_pass5<T, false>(*ido, *l1, cc, ch, wa1, wa2, wa3, wa4);                 \
    }

extern "C" {
// Each use defines twelve functions, the tag pasted into their names, as in fftk_f32u_forward. The
// macro sets no linkage itself, so it must be expanded inside this extern "C" block to keep those
// names unmangled. The whole-transform entries call drivers defined further down in the same
// expansion, so the drivers must already be declared by an included header, with matching
// signatures. T also fixes where the factor ints begin: for n = 8 they start 32 bytes into coeff
// with float and 64 bytes with double, so a table built for one precision cannot be passed to the
// other.
FFTK_UNPACKED(f32u, float)
FFTK_UNPACKED(d64u, double)
}
