// Helpers of the real-kernel tests: coefficient segments, the kernels of
// both precisions and layouts behind one name, and exact reference spectra.
#pragma once

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "real_kernels.hpp"
#include "reference.hpp"

namespace real_test {

using fft_test::Exact;

// A segment of n scalars and room for the factor table behind them; every
// slot starts as NaN so that unwritten slots show.
template <class T>
std::vector<T> segment(int n) {
    return std::vector<T>(static_cast<std::size_t>(n) + 32, std::numeric_limits<T>::quiet_NaN());
}

template <class T>
void init(int n, T* coeff) {
    if constexpr (sizeof(T) == 4)
        fftk_f32_init(&n, coeff);
    else
        fftk_d64_init(&n, coeff);
}

template <class T>
std::vector<T> table(int n) {
    auto t = segment<T>(n);
    init(n, t.data());
    return t;
}

// Words 0 .. 2 + nf of the factor table of a segment.
template <class T>
std::vector<int> factor_table(const std::vector<T>& seg, int n) {
    int head[2];
    std::memcpy(head, seg.data() + n, sizeof head);
    std::vector<int> words(2 + head[1]);
    std::memcpy(words.data(), seg.data() + n, words.size() * sizeof(int));
    return words;
}

enum class Layout { Packed, Unpacked };

template <class T>
void forward(Layout layout, int n, T* data, const T* coeff, T* work) {
    if constexpr (sizeof(T) == 4) {
        (layout == Layout::Packed ? fftk_f32_forward : fftk_f32u_forward)(&n, data, coeff, work);
    } else {
        (layout == Layout::Packed ? fftk_d64_forward : fftk_d64u_forward)(&n, data, coeff, work);
    }
}

template <class T>
void backward(Layout layout, int n, T* data, const T* coeff, T* work) {
    if constexpr (sizeof(T) == 4) {
        (layout == Layout::Packed ? fftk_f32_backward : fftk_f32u_backward)(&n, data, coeff, work);
    } else {
        (layout == Layout::Packed ? fftk_d64_backward : fftk_d64u_backward)(&n, data, coeff, work);
    }
}

// Elements of an unpacked spectrum: 2 * (n / 2) + 2.
inline int unpacked_size(int n) {
    return 2 * (n / 2) + 2;
}

// The unpacked spectrum of a packed one (zeros at 1 and, for even n, n + 1).
template <class T>
std::vector<T> unpack(const T* packed, int n) {
    std::vector<T> out(unpacked_size(n), T(0));
    out[0] = packed[0];
    for (int e = 1; e < n; ++e) out[e + 1] = packed[e];
    return out;
}

// n real samples with 16-bit mantissas, exact in both precisions.
inline std::vector<long double> samples(int n, unsigned seed) {
    const auto c = fft_test::signal(n, seed);
    std::vector<long double> x(n);
    for (int j = 0; j < n; ++j) x[j] = c[j].real();
    return x;
}

// X0 .. X(n/2) of real samples, exactly.
inline std::vector<Exact> exact_spectrum(const std::vector<long double>& x) {
    std::vector<Exact> c(x.begin(), x.end());
    auto full = fft_test::direct_dft(c, -1);
    full.resize(x.size() / 2 + 1);
    return full;
}

// A random Hermitian half spectrum (zero imaginary parts where they must be)
// and its exact backward transform, real.
struct Spectrum {
    std::vector<Exact> half;          // X0 .. X(n/2)
    std::vector<long double> signal;  // the n real values
};

inline Spectrum random_spectrum(int n, unsigned seed) {
    auto half = fft_test::signal(n / 2 + 1, seed);
    half[0] = Exact(half[0].real(), 0);
    if (n % 2 == 0) half[n / 2] = Exact(half[n / 2].real(), 0);
    std::vector<Exact> full(n);
    for (int k = 0; k < n; ++k) full[k] = k <= n / 2 ? half[k] : std::conj(half[n - k]);
    const auto x = fft_test::direct_dft(full, +1);
    std::vector<long double> re(n);
    for (int j = 0; j < n; ++j) re[j] = x[j].real();
    return {half, re};
}

template <class T>
std::vector<T> unpacked_of(const std::vector<Exact>& half, int n) {
    std::vector<T> out(unpacked_size(n));
    for (std::size_t k = 0; k < half.size(); ++k) {
        out[2 * k] = static_cast<T>(half[k].real());
        out[2 * k + 1] = static_cast<T>(half[k].imag());
    }
    return out;
}

// sqrt(sum (got - ref)^2 / sum ref^2) over real values.
template <class T>
double relative_rms(const T* got, const std::vector<long double>& ref) {
    long double err = 0, norm = 0;
    for (std::size_t k = 0; k < ref.size(); ++k) {
        const long double d = static_cast<long double>(got[k]) - ref[k];
        err += d * d;
        norm += ref[k] * ref[k];
    }
    return static_cast<double>(norm == 0 ? std::sqrt(err) : std::sqrt(err / norm));
}

template <class T>
bool same_bits(T a, T b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

}  // namespace real_test
