#include "reference.hpp"

#include <cmath>

#include "fftk.h"

namespace fft_test {

std::vector<Exact> direct_dft(const std::vector<Exact>& x, int sign) {
    const long n = static_cast<long>(x.size());
    const long double two_pi = 6.283185307179586476925286766559L;
    std::vector<Exact> roots(n);
    for (long m = 0; m < n; ++m) {
        const long double angle =
            two_pi * static_cast<long double>(m) / static_cast<long double>(n);
        roots[m] = Exact(cosl(angle), sign * sinl(angle));
    }
    std::vector<Exact> out(n);
    for (long k = 0; k < n; ++k) {
        long double re = 0, im = 0;
        long index = 0;  // j*k mod n
        for (long j = 0; j < n; ++j) {
            const Exact& r = roots[index];
            re += x[j].real() * r.real() - x[j].imag() * r.imag();
            im += x[j].real() * r.imag() + x[j].imag() * r.real();
            index += k;
            if (index >= n) index -= n;
        }
        out[k] = Exact(re, im);
    }
    return out;
}

std::vector<Exact> direct_3d(const std::vector<Exact>& x, int nx, int ny, int nz, int sign) {
    std::vector<Exact> a = x;
    const int dims[3] = {nx, ny, nz};
    const long strides[3] = {1, nx, static_cast<long>(nx) * ny};
    for (int d = 0; d < 3; ++d) {
        const int n = dims[d];
        if (n == 1) continue;
        std::vector<Exact> line(n);
        for (long base = 0; base < static_cast<long>(a.size()); ++base) {
            if ((base / strides[d]) % n != 0) continue;
            for (int k = 0; k < n; ++k) line[k] = a[base + k * strides[d]];
            const auto out = direct_dft(line, sign);
            for (int k = 0; k < n; ++k) a[base + k * strides[d]] = out[k];
        }
    }
    return a;
}

std::vector<Exact> signal(int n, std::uint32_t seed) {
    std::uint64_t state =
        0x9E3779B97F4A7C15ull ^ (static_cast<std::uint64_t>(seed) * 0xD1B54A32D192ED03ull);
    auto next = [&state]() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const auto bits = static_cast<std::int32_t>((state >> 33) & 0xFFFF) - 32768;
        return static_cast<long double>(bits) / 32768.0L;
    };
    std::vector<Exact> x(n);
    for (auto& v : x) {
        const long double re = next();
        v = Exact(re, next());
    }
    return x;
}

bool smooth_235(long n) {
    for (long p : {2L, 3L, 5L}) {
        while (n % p == 0) n /= p;
    }
    return n == 1;
}

double error_bound(bool is_double, long n) {
    if (is_double) return smooth_235(n) ? 1e-14 : 1e-13;
    return smooth_235(n) ? 5e-6 : 5e-5;
}

std::vector<float> table_c32(int n) {
    std::vector<float> t(2 * (static_cast<std::size_t>(n) + 15));
    fftk_c32_init(&n, t.data());
    return t;
}

std::vector<double> table_z64(int n) {
    std::vector<double> t(2 * (static_cast<std::size_t>(n) + 15));
    fftk_z64_init(&n, t.data());
    return t;
}

}  // namespace fft_test
