// Factor and twiddle tables of the complex transforms.
#include <bit>
#include <cmath>
#include <cstring>

#include "complex_kernel.hpp"
#include "fftk.h"

namespace fft::kernels {
namespace {

template <class T>
constexpr T two_pi();
template <>
constexpr float two_pi<float>() {
    return std::bit_cast<float>(0x40C90FDBu);
}
template <>
constexpr double two_pi<double>() {
    return std::bit_cast<double>(0x401921FB54442D18ull);
}

void put_word(void* factors, std::ptrdiff_t index, std::int32_t value) {
    std::memcpy(static_cast<char*>(factors) + index * 4, &value, 4);
}

}  // namespace

template <class T>
void complex_init_tables(std::ptrdiff_t n, T* wa, void* ifac) {
    // Factorisation: trial divisors 3, 4, 2, 5, then 7, 9, 11, ...; a 2 found
    // after other factors moves to the front.
    static constexpr std::int32_t first_divisors[4] = {3, 4, 2, 5};
    std::int32_t factors[64];
    int nf = 0;
    std::int64_t r = n;
    std::int64_t d = 0;
    for (int trial = 0; r != 1; ++trial) {
        d = trial < 4 ? first_divisors[trial] : d + 2;
        // What is left is prime once d*d exceeds it; the odd trials would
        // reach it as their next divisor.
        if (trial >= 4 && d * d > r) d = r;
        while (r % d == 0) {
            factors[nf++] = static_cast<std::int32_t>(d);
            r /= d;
            if (d == 2 && nf != 1) {
                for (int i = nf - 1; i > 0; --i) factors[i] = factors[i - 1];
                factors[0] = 2;
            }
            if (r == 1) break;
        }
    }
    put_word(ifac, 0, static_cast<std::int32_t>(n));
    put_word(ifac, 1, nf);
    for (int i = 0; i < nf; ++i) put_word(ifac, 2 + i, factors[i]);

    // Twiddles: angles formed as (2pi / n) * ld, then * fi, each rounded to T.
    const T argh = two_pi<T>() / static_cast<T>(n);
    std::ptrdiff_t i = 0;
    std::ptrdiff_t l1 = 1;
    for (int k = 0; k < nf; ++k) {
        const std::ptrdiff_t ip = factors[k];
        const std::ptrdiff_t l2 = l1 * ip;
        const std::ptrdiff_t ido = n / l2;
        for (std::ptrdiff_t j = 1; j < ip; ++j) {
            const std::ptrdiff_t i1 = i;
            wa[2 * i] = T(1);
            wa[2 * i + 1] = T(0);
            const T argld = static_cast<T>(j * l1) * argh;
            for (std::ptrdiff_t m = 1; m <= ido; ++m) {
                ++i;
                // The counter 1, 2, 3, ... as a T: exact wherever T holds m.
                const T fi = static_cast<T>(m);
                const T theta = fi * argld;
                wa[2 * i] = std::cos(theta);
                wa[2 * i + 1] = std::sin(theta);
            }
            if (ip > 5) {
                wa[2 * i1] = wa[2 * i];
                wa[2 * i1 + 1] = wa[2 * i + 1];
            }
        }
        l1 = l2;
    }
}

template <class T>
void complex_init(std::ptrdiff_t n, T* coeff) {
    if (n <= 1) return;
    complex_init_tables<T>(n, coeff, coeff + 2 * n);
}

template void complex_init_tables<float>(std::ptrdiff_t, float*, void*);
template void complex_init_tables<double>(std::ptrdiff_t, double*, void*);
template void complex_init<float>(std::ptrdiff_t, float*);
template void complex_init<double>(std::ptrdiff_t, double*);

}  // namespace fft::kernels

using namespace fft::kernels;

extern "C" {

void fftk_c32_init(const int* n, float* coeff) {
    complex_init<float>(*n, coeff);
}
void fftk_z64_init(const int* n, double* coeff) {
    complex_init<double>(*n, coeff);
}

void fftk_c32_init_tables(const int* n, float* twiddles, int* factors) {
    complex_init_tables<float>(*n, twiddles, factors);
}

void fftk_z64_init_tables(const int* n, double* twiddles, int* factors) {
    complex_init_tables<double>(*n, twiddles, factors);
}
}
