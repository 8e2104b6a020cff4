// The complex kernel's stage loop and radix-2 to radix-5 passes on lanes of
// several transforms at once: each value is a Split<T> holding one complex
// value of every lane, and the butterflies and twiddle products are those of
// the single-vector kernel, so every lane gets that kernel's bits. The first
// stage reads the columns where they lie and the last writes them there.
#include <cstring>
#include <utility>

#include "complex_butterfly.hpp"
#include "complex_kernel.hpp"
#include "lanes.hpp"

namespace fft::kernels {
namespace {

using std::ptrdiff_t;

// Where a pass reads and writes: an array of lanes, or the W adjacent
// complex columns of a block (element e at p + e*ld, interleaved).
template <class T>
struct LaneArray {
    Split<T>* p;
    Split<T> load(ptrdiff_t e) const { return Split<T>::load(p + e); }
    void store(ptrdiff_t e, const Split<T>& v) const { v.store(p + e); }
};
template <class T>
struct ColumnBlock {
    T* p;
    ptrdiff_t ld;
    Split<T> load(ptrdiff_t e) const { return Split<T>::gather(p + e * ld); }
    void store(ptrdiff_t e, const Split<T>& v) const { v.scatter(p + e * ld); }
};

// Radix-P pass: cc(ido, P, l1) -> ch(ido, l1, P); row j of the twiddles
// (j = 1 .. P-1) at w + 2*ido*(j-1), one pair per position, multiplied at
// every position when ido > 1. cc and ch do not overlap.
template <class T, int S, int P, class In, class Out>
void lanes_pass(ptrdiff_t ido, ptrdiff_t l1, In cc, Out ch, const T* __restrict w) {
    using V = Split<T>;
    if (ido == 1) {
        for (ptrdiff_t k = 0; k < l1; ++k) {
            V a[P];
            V y[P];
#pragma GCC unroll 8
            for (int m = 0; m < P; ++m) a[m] = cc.load(m + P * k);
            butterfly<S, P>(a, y);
#pragma GCC unroll 8
            for (int j = 0; j < P; ++j) ch.store(k + l1 * j, y[j]);
        }
        return;
    }
    auto step = [&](ptrdiff_t i, ptrdiff_t k, const V* wv) __attribute__((always_inline)) {
        V a[P];
        V y[P];
#pragma GCC unroll 8
        for (int m = 0; m < P; ++m) a[m] = cc.load(i + ido * (m + P * k));
        butterfly<S, P>(a, y);
        ch.store(i + ido * k, y[0]);
#pragma GCC unroll 8
        for (int j = 1; j < P; ++j) {
            ch.store(i + ido * (k + l1 * j), V::template twiddle<S>(y[j], wv[j - 1]));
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

template <class T, int S, class In, class Out>
void lanes_stage(ptrdiff_t p, ptrdiff_t ido, ptrdiff_t l1, In cc, Out ch, const T* w) {
    switch (p) {
        case 2:
            lanes_pass<T, S, 2>(ido, l1, cc, ch, w);
            break;
        case 3:
            lanes_pass<T, S, 3>(ido, l1, cc, ch, w);
            break;
        case 4:
            lanes_pass<T, S, 4>(ido, l1, cc, ch, w);
            break;
        default:
            lanes_pass<T, S, 5>(ido, l1, cc, ch, w);
            break;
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
void complex_lanes(ptrdiff_t n, T* block, ptrdiff_t ld, Split<T>* a, Split<T>* b, const T* coeff) {
    const void* factors = coeff + 2 * n;
    ptrdiff_t radix[64];
    ptrdiff_t ido_of[64];
    const int nf = stage_shapes(factors, radix, ido_of);
    const ColumnBlock<T> columns{block, ld};
    if (nf == 1) {
        // One stage cannot read and write the block: through the lanes.
        for (ptrdiff_t e = 0; e < n; ++e) a[e] = columns.load(e);
        lanes_stage<T, S>(n, 1, 1, LaneArray<T>{a}, columns, coeff);
        return;
    }
    // The first stage gathers from the block, the last scatters into it.
    lanes_stage<T, S>(radix[0], ido_of[0], 1, columns, LaneArray<T>{a}, coeff);
    ptrdiff_t l1 = radix[0];
    ptrdiff_t t = (radix[0] - 1) * ido_of[0];  // first twiddle slot of the stage
    for (int f = 1; f < nf; ++f) {
        const ptrdiff_t p = radix[f];
        const ptrdiff_t ido = ido_of[f];
        const T* stage = coeff + 2 * t;
        if (f == nf - 1) {
            lanes_stage<T, S>(p, ido, l1, LaneArray<T>{a}, columns, stage);
        } else {
            lanes_stage<T, S>(p, ido, l1, LaneArray<T>{a}, LaneArray<T>{b}, stage);
            std::swap(a, b);
        }
        l1 *= p;
        t += (p - 1) * ido;
    }
}

#define FFT_LANES_INSTANTIATE(T, S) \
    template void complex_lanes<T, S>(ptrdiff_t, T*, ptrdiff_t, Split<T>*, Split<T>*, const T*);

template bool complex_lanes_take<float>(ptrdiff_t, const float*);
template bool complex_lanes_take<double>(ptrdiff_t, const double*);
FFT_LANES_INSTANTIATE(float, -1)
FFT_LANES_INSTANTIATE(float, +1)
FFT_LANES_INSTANTIATE(double, -1)
FFT_LANES_INSTANTIATE(double, +1)
#undef FFT_LANES_INSTANTIATE

}  // namespace fft::kernels
