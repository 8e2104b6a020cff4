// Entries of the packed-spectrum real kernels: thin forwarders to the shared
// passes and stage loops.
#include "real_kernels.hpp"
#include "real_passes.hpp"

namespace r = fft::kernels::real;

#define FFTK_PACKED(tag, T)                                                                        \
    void fftk_##tag##_forward(const int* n, T* data, const T* coeff, T* work) {                    \
        if (*n == 1) return;                                                                       \
        fftk_##tag##_forward_driver(n, data, work, coeff,                                          \
                                    reinterpret_cast<const int*>(coeff + *n));                     \
    }                                                                                              \
    void fftk_##tag##_backward(const int* n, T* data, const T* coeff, T* work) {                   \
        if (*n == 1) return;                                                                       \
        fftk_##tag##_backward_driver(n, data, work, coeff,                                         \
                                     reinterpret_cast<const int*>(coeff + *n));                    \
    }                                                                                              \
    void fftk_##tag##_forward_driver(const int* n, T* c, T* ch, const T* wa, const int* f) {       \
        r::forward_driver<T, false>(*n, c, ch, wa, f);                                             \
    }                                                                                              \
    void fftk_##tag##_backward_driver(const int* n, T* c, T* ch, const T* wa, const int* f) {      \
        r::backward_driver<T, false>(*n, c, ch, wa, f);                                            \
    }                                                                                              \
    void fftk_##tag##_forward_pass2(const int* ido, const int* l1, const T* cc, T* ch,             \
                                    const T* wa1) {                                                \
        r::forward_pass2<T, false>(*ido, *l1, cc, ch, wa1);                                        \
    }                                                                                              \
    void fftk_##tag##_forward_pass3(const int* ido, const int* l1, const T* cc, T* ch,             \
                                    const T* wa1, const T* wa2) {                                  \
        r::forward_pass3<T, false>(*ido, *l1, cc, ch, wa1, wa2);                                   \
    }                                                                                              \
    void fftk_##tag##_forward_pass4(const int* ido, const int* l1, const T* cc, T* ch,             \
                                    const T* wa1, const T* wa2, const T* wa3) {                    \
        r::forward_pass4<T, false>(*ido, *l1, cc, ch, wa1, wa2, wa3);                              \
    }                                                                                              \
    void fftk_##tag##_forward_pass5(const int* ido, const int* l1, const T* cc, T* ch,             \
                                    const T* wa1, const T* wa2, const T* wa3, const T* wa4) {      \
        r::forward_pass5<T, false>(*ido, *l1, cc, ch, wa1, wa2, wa3, wa4);                         \
    }                                                                                              \
    void fftk_##tag##_backward_pass2(const int* ido, const int* l1, const T* cc, T* ch,            \
                                     const T* wa1) {                                               \
        r::backward_pass2<T, false>(*ido, *l1, cc, ch, wa1);                                       \
    }                                                                                              \
    void fftk_##tag##_backward_pass3(const int* ido, const int* l1, const T* cc, T* ch,            \
                                     const T* wa1, const T* wa2) {                                 \
        r::backward_pass3<T, false>(*ido, *l1, cc, ch, wa1, wa2);                                  \
    }                                                                                              \
    void fftk_##tag##_backward_pass4(const int* ido, const int* l1, const T* cc, T* ch,            \
                                     const T* wa1, const T* wa2, const T* wa3) {                   \
        r::backward_pass4<T, false>(*ido, *l1, cc, ch, wa1, wa2, wa3);                             \
    }                                                                                              \
    void fftk_##tag##_backward_pass5(const int* ido, const int* l1, const T* cc, T* ch,            \
                                     const T* wa1, const T* wa2, const T* wa3, const T* wa4) {     \
        r::backward_pass5<T, false>(*ido, *l1, cc, ch, wa1, wa2, wa3, wa4);                        \
    }                                                                                              \
    /* cc, c1, c2 name one array and ch, ch2 the other. */                                         \
    void fftk_##tag##_forward_passg(const int* ido, const int* ip, const int* l1, const int* idl1, \
                                    T* cc, T*, T*, T* ch, T*, const T* wa) {                       \
        r::forward_passg<T>(*ido, *ip, *l1, *idl1, cc, ch, wa);                                    \
    }                                                                                              \
    void fftk_##tag##_backward_passg(const int* ido, const int* ip, const int* l1,                 \
                                     const int* idl1, T* cc, T*, T*, T* ch, T*, const T* wa) {     \
        r::backward_passg<T>(*ido, *ip, *l1, *idl1, cc, ch, wa);                                   \
    }

extern "C" {
FFTK_PACKED(f32, float)
FFTK_PACKED(d64, double)
}
