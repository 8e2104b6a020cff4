// C++ forms of the complex mixed-radix kernel and its tables, shared by the
// interface and by the multi-vector and plane passes. Offsets, lengths and
// leading dimensions are 64-bit; S is the direction sign (-1 forward, +1
// backward). Instantiated in complex_kernel.cpp and complex_tables.cpp for
// float and double.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fft::kernels {

template <class T>
struct Split;

// Fills the twiddle pairs (2n scalars) and the factor table (n, nf, factors,
// 32-bit integers at `factors`, which need not be aligned) for length n >= 2.
template <class T>
void complex_init_tables(std::ptrdiff_t n, T* twiddles, void* factors);

// Fills a whole coefficient segment: tables at coeff and the factor table at
// scalar 2n. n = 1 writes nothing.
template <class T>
void complex_init(std::ptrdiff_t n, T* coeff);

// Word `index` of a factor table: 0 holds n, 1 the factor count, 2.. the
// factors in the order the passes run.
inline std::int32_t factor_word(const void* factors, std::ptrdiff_t index) {
    std::int32_t value;
    std::memcpy(&value, static_cast<const char*>(factors) + 4 * index, 4);
    return value;
}

// The radix and ido (n / (p_1 ... p_f)) of every stage of a factor table,
// formed without division; returns the stage count. Both arrays hold 64.
inline int stage_shapes(const void* factors, std::ptrdiff_t* radix, std::ptrdiff_t* ido_of) {
    const int nf = factor_word(factors, 1);
    std::ptrdiff_t rest = 1;
    for (int f = nf - 1; f >= 0; --f) {
        radix[f] = factor_word(factors, 2 + f);
        ido_of[f] = rest;
        rest *= radix[f];
    }
    return nf;
}

// One transform of n contiguous complex values in place; work holds n complex
// values. n = 1 returns at once.
template <class T, int S>
void complex_transform(std::ptrdiff_t n, T* data, const T* coeff, T* work);

// The stage loop: c the data, ch the work array, wa the twiddles, factors the
// factor table.
template <class T, int S>
void complex_driver(std::ptrdiff_t n, T* c, T* ch, const T* wa, const void* factors);

// Radix-P pass (P = 2..5): ido complex values per run, l1 earlier product;
// w[j-1] is twiddle row j. cc and ch do not overlap.
template <class T, int S, int P>
void complex_pass(std::ptrdiff_t ido, std::ptrdiff_t l1, const T* cc, T* ch, const T* const* w);

// General odd radix p >= 7 with rotations in slot 0 of each row of wa.
// Returns true when the stage result lies in h, false when it is back in c.
template <class T, int S>
bool complex_pass_odd(std::ptrdiff_t ido, std::ptrdiff_t p, std::ptrdiff_t l1, T* c, T* h,
                      const T* wa);

// The transforms of length n of Split<T>::W adjacent complex columns in
// place, side by side in lanes (lanes.hpp): element r of column c is the
// pair at block + 2c + r*ld. a and b hold n lanes each. Every column gets
// the bits of complex_transform. Only lengths for which
// complex_lanes_take(n, coeff) holds (n >= 2, factors 2 to 5).
template <class T>
bool complex_lanes_take(std::ptrdiff_t n, const T* coeff);
template <class T, int S>
void complex_lanes(std::ptrdiff_t n, T* block, std::ptrdiff_t ld, Split<T>* a, Split<T>* b,
                   const T* coeff);

// Direction by job code: -1 forward, anything else backward.
template <class T>
inline void complex_transform_job(int job, std::ptrdiff_t n, T* data, const T* coeff, T* work) {
    if (job == -1) {
        complex_transform<T, -1>(n, data, coeff, work);
    } else {
        complex_transform<T, +1>(n, data, coeff, work);
    }
}

extern template void complex_init_tables<float>(std::ptrdiff_t, float*, void*);
extern template void complex_init_tables<double>(std::ptrdiff_t, double*, void*);
extern template void complex_init<float>(std::ptrdiff_t, float*);
extern template void complex_init<double>(std::ptrdiff_t, double*);
extern template void complex_transform<float, -1>(std::ptrdiff_t, float*, const float*, float*);
extern template void complex_transform<float, +1>(std::ptrdiff_t, float*, const float*, float*);
extern template void complex_transform<double, -1>(std::ptrdiff_t, double*, const double*, double*);
extern template void complex_transform<double, +1>(std::ptrdiff_t, double*, const double*, double*);

}  // namespace fft::kernels
