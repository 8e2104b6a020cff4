// The kernels against a plain scalar transcription of the butterfly, twiddle
// and odd-radix formulas, compared bit for bit: packing, unrolling and the
// compiler must not change a single rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fftk.h"
#include "reference.hpp"

namespace {

template <class T>
struct Z {
    T re, im;
};

template <class T>
struct K;
template <>
struct K<float> {
    static constexpr float s60 = 0.8660254f, tr11 = 0.309017f, tr12 = -0.809017f, s72 = 0.95105654f,
                           s36 = 0.58778524f;
};
template <>
struct K<double> {
    static constexpr double s60 = 0.8660254037844386, tr11 = 0.30901699437494745,
                            tr12 = -0.8090169943749475, s72 = 0.9510565162951535,
                            s36 = 0.5877852522924731;
};

template <class T, int S>
Z<T> twiddle(Z<T> d, Z<T> w) {
    if (S > 0) return {w.re * d.re - w.im * d.im, w.re * d.im + w.im * d.re};
    return {w.re * d.re + w.im * d.im, w.re * d.im - w.im * d.re};
}

template <class T, int S>
void fixed_pass(int p, long ido, long l1, const Z<T>* cc, Z<T>* ch, const Z<T>* wa) {
    for (long k = 0; k < l1; ++k) {
        for (long i = 0; i < ido; ++i) {
            Z<T> a[5], y[5];
            for (int m = 0; m < p; ++m) a[m] = cc[i + ido * (m + p * k)];
            if (p == 2) {
                y[0] = {a[0].re + a[1].re, a[0].im + a[1].im};
                y[1] = {a[0].re - a[1].re, a[0].im - a[1].im};
            } else if (p == 3) {
                const T taur = T(-0.5), taui = S * K<T>::s60;
                const T tr2 = a[1].re + a[2].re, ti2 = a[1].im + a[2].im;
                const T cr2 = a[0].re + taur * tr2, ci2 = a[0].im + taur * ti2;
                y[0] = {a[0].re + tr2, a[0].im + ti2};
                const T cr3 = taui * (a[1].re - a[2].re), ci3 = taui * (a[1].im - a[2].im);
                y[1] = {cr2 - ci3, ci2 + cr3};
                y[2] = {cr2 + ci3, ci2 - cr3};
            } else if (p == 4) {
                const T tr1 = a[0].re - a[2].re, tr2 = a[0].re + a[2].re;
                const T ti1 = a[0].im - a[2].im, ti2 = a[0].im + a[2].im;
                const T tr3 = a[1].re + a[3].re, ti3 = a[1].im + a[3].im;
                const T tr4 = S > 0 ? a[3].im - a[1].im : a[1].im - a[3].im;
                const T ti4 = S > 0 ? a[1].re - a[3].re : a[3].re - a[1].re;
                y[0] = {tr2 + tr3, ti2 + ti3};
                y[2] = {tr2 - tr3, ti2 - ti3};
                y[1] = {tr1 + tr4, ti1 + ti4};
                y[3] = {tr1 - tr4, ti1 - ti4};
            } else {
                const T ti11 = S * K<T>::s72, ti12 = S * K<T>::s36;
                const T tr11 = K<T>::tr11, tr12 = K<T>::tr12;
                const T tr2 = a[1].re + a[4].re, tr5 = a[1].re - a[4].re;
                const T ti2 = a[1].im + a[4].im, ti5 = a[1].im - a[4].im;
                const T tr3 = a[2].re + a[3].re, tr4 = a[2].re - a[3].re;
                const T ti3 = a[2].im + a[3].im, ti4 = a[2].im - a[3].im;
                y[0] = {a[0].re + tr2 + tr3, a[0].im + ti2 + ti3};
                const T cr2 = a[0].re + tr11 * tr2 + tr12 * tr3;
                const T ci2 = a[0].im + tr11 * ti2 + tr12 * ti3;
                const T cr3 = a[0].re + tr12 * tr2 + tr11 * tr3;
                const T ci3 = a[0].im + tr12 * ti2 + tr11 * ti3;
                const T cr5 = ti11 * tr5 + ti12 * tr4, ci5 = ti11 * ti5 + ti12 * ti4;
                const T cr4 = ti12 * tr5 - ti11 * tr4, ci4 = ti12 * ti5 - ti11 * ti4;
                y[1] = {cr2 - ci5, ci2 + cr5};
                y[4] = {cr2 + ci5, ci2 - cr5};
                y[2] = {cr3 - ci4, ci3 + cr4};
                y[3] = {cr3 + ci4, ci3 - cr4};
            }
            ch[i + ido * k] = y[0];
            for (int j = 1; j < p; ++j) {
                ch[i + ido * (k + l1 * j)] =
                    ido == 1 ? y[j] : twiddle<T, S>(y[j], wa[(j - 1) * ido + i]);
            }
        }
    }
}

// Returns true when the result lies in h.
template <class T, int S>
bool odd_pass(long p, long ido, long l1, Z<T>* c, Z<T>* h, const Z<T>* wa) {
    const long q = (p - 1) / 2, col = ido * l1;
    auto out = [&](Z<T>* base, long i, long k, long j) -> Z<T>& {
        return base[i + ido * (k + l1 * j)];
    };
    for (long k = 0; k < l1; ++k) {
        for (long i = 0; i < ido; ++i) {
            const Z<T>* a = c + i + ido * p * k;
            out(h, i, k, 0) = a[0];
            for (long j = 1; j <= q; ++j) {
                const Z<T> x = a[ido * j], y = a[ido * (p - j)];
                out(h, i, k, j) = {x.re + y.re, x.im + y.im};
                out(h, i, k, p - j) = {x.re - y.re, x.im - y.im};
            }
        }
    }
    for (long l = 1; l <= q; ++l) {
        const Z<T> r = wa[(l - 1) * ido];
        for (long x = 0; x < col; ++x) {
            const Z<T> h0 = h[x], h1 = h[col + x], hp = h[(p - 1) * col + x];
            c[l * col + x] = {h0.re + r.re * h1.re, h0.im + r.re * h1.im};
            c[(p - l) * col + x] = {S * r.im * hp.re, S * r.im * hp.im};
        }
        long m = l;
        for (long j = 2; j <= q; ++j) {
            m += l;
            if (m > p) m -= p;
            const Z<T> rm = wa[(m - 1) * ido];
            for (long x = 0; x < col; ++x) {
                Z<T>& cl = c[l * col + x];
                Z<T>& clc = c[(p - l) * col + x];
                const Z<T> hj = h[j * col + x], hjc = h[(p - j) * col + x];
                cl = {cl.re + rm.re * hj.re, cl.im + rm.re * hj.im};
                clc = {clc.re + S * rm.im * hjc.re, clc.im + S * rm.im * hjc.im};
            }
        }
    }
    for (long j = 1; j <= q; ++j) {
        for (long x = 0; x < col; ++x)
            h[x] = {h[x].re + h[j * col + x].re, h[x].im + h[j * col + x].im};
    }
    for (long j = 1; j <= q; ++j) {
        for (long x = 0; x < col; ++x) {
            const Z<T> a = c[j * col + x], b = c[(p - j) * col + x];
            h[j * col + x] = {a.re - b.im, a.im + b.re};
            h[(p - j) * col + x] = {a.re + b.im, a.im - b.re};
        }
    }
    if (ido == 1) return true;
    for (long x = 0; x < col; ++x) c[x] = h[x];
    for (long j = 1; j < p; ++j) {
        for (long k = 0; k < l1; ++k) {
            out(c, 0, k, j) = out(h, 0, k, j);
            for (long i = 1; i < ido; ++i) {
                out(c, i, k, j) = twiddle<T, S>(out(h, i, k, j), wa[(j - 1) * ido + i]);
            }
        }
    }
    return false;
}

template <class T, int S>
void scalar_kernel(int n, T* data, const T* coeff) {
    if (n == 1) return;
    std::vector<Z<T>> work(n);
    Z<T>* c = reinterpret_cast<Z<T>*>(data);
    const Z<T>* wa = reinterpret_cast<const Z<T>*>(coeff);
    int head[2];
    std::memcpy(head, coeff + 2 * n, sizeof head);
    std::vector<int> factors(head[1]);
    std::memcpy(factors.data(), reinterpret_cast<const char*>(coeff + 2 * n) + 8,
                factors.size() * sizeof(int));
    bool in_work = false;
    long l1 = 1, t = 0;
    for (int p : factors) {
        const long ido = n / (l1 * p);
        Z<T>* src = in_work ? work.data() : c;
        Z<T>* dst = in_work ? c : work.data();
        if (p <= 5) {
            fixed_pass<T, S>(p, ido, l1, src, dst, wa + t);
            in_work = !in_work;
        } else if (odd_pass<T, S>(p, ido, l1, src, dst, wa + t)) {
            in_work = !in_work;
        }
        l1 *= p;
        t += (p - 1) * ido;
    }
    if (in_work) std::memcpy(c, work.data(), sizeof(Z<T>) * n);
}

template <class T, class Table, class Fwd, class Bwd>
void compare(int n, Table table, Fwd fwd, Bwd bwd) {
    const auto t = table(n);
    auto x = fft_test::interleaved<T>(fft_test::signal(n, 500 + n));
    x[0] = -T(0);
    std::vector<T> w(2 * n), got = x, want = x;
    fwd(&n, got.data(), t.data(), w.data());
    scalar_kernel<T, -1>(n, want.data(), t.data());
    EXPECT_EQ(0, std::memcmp(got.data(), want.data(), got.size() * sizeof(T)))
        << "forward, n = " << n;
    got = want = x;
    bwd(&n, got.data(), t.data(), w.data());
    scalar_kernel<T, +1>(n, want.data(), t.data());
    EXPECT_EQ(0, std::memcmp(got.data(), want.data(), got.size() * sizeof(T)))
        << "backward, n = " << n;
}

TEST(KernelArithmetic, EqualsTheScalarFormulasBitForBit) {
    std::vector<int> lengths;
    for (int n = 1; n <= 300; ++n) lengths.push_back(n);
    for (int n : {539, 1001, 1024, 2160, 3125, 4096, 4099}) lengths.push_back(n);
    for (int n : lengths) {
        compare<float>(n, fft_test::table_c32, fftk_c32_forward, fftk_c32_backward);
        compare<double>(n, fft_test::table_z64, fftk_z64_forward, fftk_z64_backward);
    }
}

}  // namespace
