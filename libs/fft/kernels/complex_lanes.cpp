// The complex kernel's stage loop and radix-2 to radix-5 passes on lanes of
// several transforms at once: each value is a Split<T> holding one complex
// value of every lane, and the butterflies and twiddle products are those of
// the single-vector kernel, so every lane gets that kernel's bits.
#include <cstring>
#include <utility>

#include "complex_butterfly.hpp"
#include "complex_kernel.hpp"
#include "lanes.hpp"

namespace fft::kernels {
namespace {

using std::ptrdiff_t;

// Radix-P pass: cc(ido, P, l1) -> ch(ido, l1, P); row j of the twiddles
// (j = 1 .. P-1) at w + 2*ido*(j-1), one pair per position, multiplied at
// every position when ido > 1.
template <class T, int S, int P>
void lanes_pass(ptrdiff_t ido, ptrdiff_t l1, const Split<T>* __restrict cc, Split<T>* __restrict ch,
                const T* __restrict w) {
    using V = Split<T>;
    if (ido == 1) {
        for (ptrdiff_t k = 0; k < l1; ++k) {
            V a[P];
            V y[P];
#pragma GCC unroll 8
            for (int m = 0; m < P; ++m) a[m] = V::load(cc + m + P * k);
            butterfly<S, P>(a, y);
#pragma GCC unroll 8
            for (int j = 0; j < P; ++j) y[j].store(ch + k + l1 * j);
        }
        return;
    }
    auto step = [&](ptrdiff_t i, ptrdiff_t k, const V* wv) __attribute__((always_inline)) {
        V a[P];
        V y[P];
#pragma GCC unroll 8
        for (int m = 0; m < P; ++m) a[m] = V::load(cc + i + ido * (m + P * k));
        butterfly<S, P>(a, y);
        y[0].store(ch + i + ido * k);
#pragma GCC unroll 8
        for (int j = 1; j < P; ++j) {
            V::template twiddle<S>(y[j], wv[j - 1]).store(ch + i + ido * (k + l1 * j));
        }
    };
    auto twiddles = [&](ptrdiff_t i, V * wv) __attribute__((always_inline)) {
#pragma GCC unroll 8
        for (int j = 1; j < P; ++j) wv[j - 1] = V::broadcast(w + 2 * (ido * (j - 1) + i));
    };
    if (ido < l1) {
        // Short runs, many groups: position outer, its twiddles broadcast once.
        for (ptrdiff_t i = 0; i < ido; ++i) {
            V wv[P - 1];
            twiddles(i, wv);
            for (ptrdiff_t k = 0; k < l1; ++k) step(i, k, wv);
        }
        return;
    }
    for (ptrdiff_t k = 0; k < l1; ++k) {
        for (ptrdiff_t i = 0; i < ido; ++i) {
            V wv[P - 1];
            twiddles(i, wv);
            step(i, k, wv);
        }
    }
}

}  // namespace

template <class T>
bool complex_lanes_take(ptrdiff_t n, const T* coeff) {
    if (n < 2) return false;
    const void* factors = coeff + 2 * n;
    const int nf = factor_word(factors, 1);
    for (int f = 0; f < nf; ++f) {
        const int p = factor_word(factors, 2 + f);
        if (p < 2 || p > 5) return false;
    }
    return true;
}

template <class T, int S>
Split<T>* complex_lanes(ptrdiff_t n, Split<T>* data, Split<T>* work, const T* coeff) {
    const void* factors = coeff + 2 * n;
    const int nf = factor_word(factors, 1);
    ptrdiff_t radix[64];
    ptrdiff_t ido_of[64];
    ptrdiff_t rest = 1;
    for (int f = nf - 1; f >= 0; --f) {
        radix[f] = factor_word(factors, 2 + f);
        ido_of[f] = rest;
        rest *= radix[f];
    }
    Split<T>* src = data;
    Split<T>* dst = work;
    ptrdiff_t l1 = 1;
    ptrdiff_t t = 0;  // first twiddle slot of the stage
    for (int f = 0; f < nf; ++f) {
        const ptrdiff_t p = radix[f];
        const ptrdiff_t ido = ido_of[f];
        const T* stage = coeff + 2 * t;
        switch (p) {
            case 2:
                lanes_pass<T, S, 2>(ido, l1, src, dst, stage);
                break;
            case 3:
                lanes_pass<T, S, 3>(ido, l1, src, dst, stage);
                break;
            case 4:
                lanes_pass<T, S, 4>(ido, l1, src, dst, stage);
                break;
            default:
                lanes_pass<T, S, 5>(ido, l1, src, dst, stage);
                break;
        }
        std::swap(src, dst);
        l1 *= p;
        t += (p - 1) * ido;
    }
    return src;
}

#define FFT_LANES_INSTANTIATE(T, S) \
    template Split<T>* complex_lanes<T, S>(ptrdiff_t, Split<T>*, Split<T>*, const T*);

template bool complex_lanes_take<float>(ptrdiff_t, const float*);
template bool complex_lanes_take<double>(ptrdiff_t, const double*);
FFT_LANES_INSTANTIATE(float, -1)
FFT_LANES_INSTANTIATE(float, +1)
FFT_LANES_INSTANTIATE(double, -1)
FFT_LANES_INSTANTIATE(double, +1)
#undef FFT_LANES_INSTANTIATE

}  // namespace fft::kernels
