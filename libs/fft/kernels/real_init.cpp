// Tables of the real kernels: the factorisation of n (a single 2 first, then
// the 4s, 3s, 5s and larger primes) and the twiddle slots of every factor but
// the last, with each angle formed as ((2*pi / n) * ld) * m in the table's
// own precision.
#include <bit>
#include <cmath>
#include <cstdint>

#include "real_kernels.hpp"

namespace fft::kernels::real {
namespace {

template <class T>
constexpr T two_pi();
template <>
constexpr float two_pi<float>() {
    return std::bit_cast<float>(std::uint32_t{0x40C90FDB});
}
template <>
constexpr double two_pi<double>() {
    return std::bit_cast<double>(std::uint64_t{0x401921FB54442D18});
}

void factorise(int n, int* f) {
    int r = n;
    int nf = 0;
    int d = 4;
    int next = 0;  // index into the first trial divisors 4, 2, 3, 5
    static constexpr int first[] = {4, 2, 3, 5};
    for (;;) {
        while (r % d == 0) {
            ++nf;
            f[nf + 1] = d;
            r /= d;
            if (d == 2 && nf != 1) {
                for (int w = nf; w >= 2; --w) f[w + 1] = f[w];
                f[2] = 2;
            }
            if (r == 1) {
                f[0] = n;
                f[1] = nf;
                return;
            }
        }
        if (next < 3) {
            d = first[++next];
        } else {
            d += 2;
        }
    }
}

}  // namespace

template <class T>
void fill_twiddles(std::ptrdiff_t n, const int* f, T* wa) {
    const int nf = f[1];
    const T argh = two_pi<T>() / static_cast<T>(n);
    std::ptrdiff_t s = 0;
    std::ptrdiff_t l1 = 1;
    for (int k = 1; k <= nf - 1; ++k) {
        const std::ptrdiff_t ip = f[k + 1];
        const std::ptrdiff_t l2 = l1 * ip;
        const std::ptrdiff_t ido = n / l2;
        std::ptrdiff_t ld = 0;
        for (std::ptrdiff_t j = 1; j <= ip - 1; ++j) {
            ld += l1;
            const T argld = static_cast<T>(ld) * argh;
            T fi = 0;
            for (std::ptrdiff_t m = 1; m <= (ido - 1) / 2; ++m) {
                fi = fi + T(1);
                const T theta = fi * argld;
                wa[s + 2 * m - 2] = std::cos(theta);
                wa[s + 2 * m - 1] = std::sin(theta);
            }
            s += ido;
        }
        l1 = l2;
    }
}

template void fill_twiddles<float>(std::ptrdiff_t, const int*, float*);
template void fill_twiddles<double>(std::ptrdiff_t, const int*, double*);

}  // namespace fft::kernels::real

using fft::kernels::real::factorise;
using fft::kernels::real::fill_twiddles;

extern "C" {

void fftk_f32_init_tables(const int* n, float* twiddles, int* factors) {
    factorise(*n, factors);
    fill_twiddles<float>(*n, factors, twiddles);
}

void fftk_d64_init_tables(const int* n, double* twiddles, int* factors) {
    factorise(*n, factors);
    fill_twiddles<double>(*n, factors, twiddles);
}

void fftk_f32_init(const int* n, float* coeff) {
    if (*n == 1) return;
    fftk_f32_init_tables(n, coeff, reinterpret_cast<int*>(coeff + *n));
}

void fftk_d64_init(const int* n, double* coeff) {
    if (*n == 1) return;
    fftk_d64_init_tables(n, coeff, reinterpret_cast<int*>(coeff + *n));
}
}
