// The by-address real 3D passes: the buffered passes with buffers of exactly
// their stated size equal the plane-by-plane composition (2D transform per
// plane, the real-column z pass, the half-spectrum pass) bit for bit; the
// real-column and half-spectrum passes against the direct DFT and on their
// edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fft.h"
#include "fftk.h"
#include "fftk_multidim.h"
#include "real_kernels.hpp"
#include "reference.hpp"

namespace {

using fft_test::Exact;

template <class T>
struct Passes;
template <>
struct Passes<float> {
    static float* init(bool u, int nx, int ny, int nz, float* c) {
        return u ? sfft3dui(nx, ny, nz, c) : sfft3di(nx, ny, nz, c);
    }
    static int plane(bool u, int job, int nx, int ny, float* a, int lda, const float* c) {
        return u ? sfft2du(job, nx, ny, a, lda, c) : sfft2d(job, nx, ny, a, lda, c);
    }
    static void buffered(bool u, int job, const int* nx, const int* ny, const int* nz, float* a,
                         const int* ld1, const int* ld2, const float* c, float* b) {
        if (u) {
            (job == -1 ? fftk_f32u_3d_forward : fftk_f32u_3d_backward)(nx, ny, nz, a, ld1, ld2, c,
                                                                       b);
        } else {
            (job == -1 ? fftk_f32_3d_forward : fftk_f32_3d_backward)(nx, ny, nz, a, ld1, ld2, c, b);
        }
    }
    static constexpr auto direct = fftk_f32_3d_direct;
    static constexpr auto multi_packed = fftk_c32_multi_packed;
    static constexpr auto real_init = fftk_f32_init;
    static constexpr auto complex_init = fftk_c32_init;
};
template <>
struct Passes<double> {
    static double* init(bool u, int nx, int ny, int nz, double* c) {
        return u ? dfft3dui(nx, ny, nz, c) : dfft3di(nx, ny, nz, c);
    }
    static int plane(bool u, int job, int nx, int ny, double* a, int lda, const double* c) {
        return u ? dfft2du(job, nx, ny, a, lda, c) : dfft2d(job, nx, ny, a, lda, c);
    }
    static void buffered(bool u, int job, const int* nx, const int* ny, const int* nz, double* a,
                         const int* ld1, const int* ld2, const double* c, double* b) {
        if (u) {
            (job == -1 ? fftk_d64u_3d_forward : fftk_d64u_3d_backward)(nx, ny, nz, a, ld1, ld2, c,
                                                                       b);
        } else {
            (job == -1 ? fftk_d64_3d_forward : fftk_d64_3d_backward)(nx, ny, nz, a, ld1, ld2, c, b);
        }
    }
    static constexpr auto direct = fftk_d64_3d_direct;
    static constexpr auto multi_packed = fftk_z64_multi_packed;
    static constexpr auto real_init = fftk_d64_init;
    static constexpr auto complex_init = fftk_z64_init;
};

template <class T>
class VolumePasses : public testing::Test {};
using Precisions = testing::Types<float, double>;
TYPED_TEST_SUITE(VolumePasses, Precisions);

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// The z steps of the plane-by-plane composition, by address.
template <class T>
void z_steps(bool unpacked, int job, int nx, int ny, int nz, T* a, int ld1, int ld2,
             const T* coeff) {
    std::vector<T> scratch(4 * nz);
    if (unpacked) {
        const int p = nx / 2 + 1;
        Passes<T>::multi_packed(&job, &nz, &ny, &p, a, &ld1, &ld2, coeff + nx + 2 * ny + 45,
                                scratch.data());
        return;
    }
    const T* real_z = coeff + nx + 3 * ny + 60;
    const int p = (nx - 1) / 2;
    Passes<T>::direct(&job, &nz, &ny, a, &ld1, &ld2, real_z, scratch.data());
    Passes<T>::multi_packed(&job, &nz, &ny, &p, a + 1, &ld1, &ld2, real_z + nz + 15,
                            scratch.data());
    if (nx % 2 == 0)
        Passes<T>::direct(&job, &nz, &ny, a + nx - 1, &ld1, &ld2, real_z, scratch.data());
}

// Both layouts and directions on padded volumes: buffered pass (buffer of
// the stated size) == 2D per plane + z steps, padding untouched, and
// forward then backward gives nx*ny*nz times the input.
TYPED_TEST(VolumePasses, BufferedPassesEqualThePlaneByPlaneComposition) {
    using T = TypeParam;
    struct Shape {
        int nx, ny, nz;
    };
    const T fill = T(-7);
    for (const Shape s : {Shape{1, 3, 4}, Shape{2, 2, 3}, Shape{5, 4, 3}, Shape{6, 5, 2},
                          Shape{4, 1, 1}, Shape{12, 10, 9}, Shape{7, 6, 16}}) {
        for (bool unpacked : {false, true}) {
            SCOPED_TRACE(std::to_string(s.nx) + "x" + std::to_string(s.ny) + "x" +
                         std::to_string(s.nz) + (unpacked ? " unpacked" : " packed"));
            const int nx = s.nx, ny = s.ny, nz = s.nz;
            const int width = unpacked ? 2 * (nx / 2 + 1) : nx;
            const int ld1 = width + 2, ld2 = ny + 1;
            std::vector<T> coeff(nx + 3 * ny + 3 * nz + 150);
            ASSERT_EQ(Passes<T>::init(unpacked, nx, ny, nz, coeff.data()), coeff.data());
            const std::size_t buffer = unpacked ? 2 * (nx / 2 + 2) * std::max(ny, nz)
                                                : (nx < 3 ? 4 : nx + 1) * std::max(ny + 1, nz);
            std::vector<T> input(static_cast<std::size_t>(ld1) * ld2 * nz, fill);
            auto at = [&](int i, int j, int k) { return i + ld1 * (j + ld2 * k); };
            const auto x = fft_test::signal(nx * ny * nz, nx + 5 * ny + 17 * nz);
            for (int k = 0; k < nz; ++k)
                for (int j = 0; j < ny; ++j)
                    for (int i = 0; i < nx; ++i)
                        input[at(i, j, k)] = T(x[i + nx * (j + ny * k)].real());
            std::vector<T> a = input, b = input;
            std::vector<T> buf(buffer);
            Passes<T>::buffered(unpacked, -1, &nx, &ny, &nz, a.data(), &ld1, &ld2, coeff.data(),
                                buf.data());
            for (int k = 0; k < nz; ++k) {
                ASSERT_EQ(Passes<T>::plane(unpacked, -1, nx, ny, b.data() + at(0, 0, k), ld1,
                                           coeff.data()),
                          0);
            }
            z_steps<T>(unpacked, -1, nx, ny, nz, b.data(), ld1, ld2, coeff.data());
            EXPECT_TRUE(same_bits(a, b)) << "forward";
            for (int k = 0; k < nz; ++k)
                for (int j = 0; j < ld2; ++j)
                    for (int i = 0; i < ld1; ++i)
                        if (i >= width || j >= ny) {
                            ASSERT_EQ(a[at(i, j, k)], fill);
                        }

            Passes<T>::buffered(unpacked, 1, &nx, &ny, &nz, a.data(), &ld1, &ld2, coeff.data(),
                                buf.data());
            z_steps<T>(unpacked, 1, nx, ny, nz, b.data(), ld1, ld2, coeff.data());
            for (int k = 0; k < nz; ++k) {
                ASSERT_EQ(Passes<T>::plane(unpacked, 1, nx, ny, b.data() + at(0, 0, k), ld1,
                                           coeff.data()),
                          0);
            }
            EXPECT_TRUE(same_bits(a, b)) << "backward";
            const double n = double(nx) * ny * nz;
            const double tolerance = (sizeof(T) == 4 ? 1e-5 : 1e-13) * n;
            for (int k = 0; k < nz; ++k)
                for (int j = 0; j < ny; ++j)
                    for (int i = 0; i < nx; ++i)
                        ASSERT_NEAR(a[at(i, j, k)], n * double(input[at(i, j, k)]), tolerance);
        }
    }
}

// The real-column z pass on one x position of a wider array: real lines at
// y = 0 (and y = ny-1 for even ny), complex lines from pairs, against the
// direct DFT; other x positions untouched; nz = 1 changes nothing; every
// job but -1 runs backward.
TYPED_TEST(VolumePasses, RealColumnPassAgainstTheDirectTransform) {
    using T = TypeParam;
    const double bound = sizeof(T) == 4 ? 5e-6 : 1e-13;
    const int ld1 = 3, x0 = 1;
    for (int nz : {1, 5, 8})
        for (int ny : {1, 2, 3, 4, 5}) {
            SCOPED_TRACE("ny " + std::to_string(ny) + " nz " + std::to_string(nz));
            const int ld2 = ny + 1;
            std::vector<T> coeff(3 * nz + 45);
            Passes<T>::real_init(&nz, coeff.data());
            Passes<T>::complex_init(&nz, coeff.data() + nz + 15);
            const auto x = fft_test::signal(ld1 * ld2 * nz, 3 * ny + nz);
            std::vector<T> a = fft_test::interleaved<T>(x);
            a.resize(ld1 * ld2 * nz);
            const std::vector<T> input = a;
            std::vector<T> scratch(4 * nz);
            const int forward = -1;
            Passes<T>::direct(&forward, &nz, &ny, a.data() + x0, &ld1, &ld2, coeff.data(),
                              scratch.data());
            auto at = [&](int y, int z) { return x0 + ld1 * (y + ld2 * z); };
            for (std::size_t k = 0; k < a.size(); ++k) {
                const bool column = k % ld1 == x0 && (k / ld1) % ld2 < std::size_t(ny);
                if (!column || nz == 1) {
                    ASSERT_EQ(a[k], input[k]) << k;
                }
            }
            // Expected lines.
            auto line = [&](int y) {
                std::vector<Exact> v(nz);
                for (int z = 0; z < nz; ++z) v[z] = Exact(input[at(y, z)], 0);
                return v;
            };
            long double err = 0, norm = 0;
            auto compare = [&](T got, long double want) {
                err += (got - want) * (got - want);
                norm += want * want;
            };
            auto real_line = [&](int y) {
                const auto s = fft_test::direct_dft(line(y), -1);
                compare(a[at(y, 0)], s[0].real());
                for (int k = 1; k < (nz + 1) / 2; ++k) {
                    compare(a[at(y, 2 * k - 1)], s[k].real());
                    compare(a[at(y, 2 * k)], s[k].imag());
                }
                if (nz % 2 == 0) compare(a[at(y, nz - 1)], s[nz / 2].real());
            };
            real_line(0);
            for (int q = 1; q <= (ny - 1) / 2; ++q) {
                auto v = line(2 * q - 1);
                const auto im = line(2 * q);
                for (int z = 0; z < nz; ++z) v[z] = Exact(v[z].real(), im[z].real());
                const auto s = fft_test::direct_dft(v, -1);
                for (int z = 0; z < nz; ++z) {
                    compare(a[at(2 * q - 1, z)], s[z].real());
                    compare(a[at(2 * q, z)], s[z].imag());
                }
            }
            if (ny % 2 == 0) real_line(ny - 1);
            EXPECT_LE(std::sqrt(err / norm), bound);
            // Backward with +1 and with 7: the same bits, nz times the input.
            std::vector<T> b = a;
            const int backward = 1, other = 7;
            Passes<T>::direct(&backward, &nz, &ny, a.data() + x0, &ld1, &ld2, coeff.data(),
                              scratch.data());
            Passes<T>::direct(&other, &nz, &ny, b.data() + x0, &ld1, &ld2, coeff.data(),
                              scratch.data());
            EXPECT_TRUE(same_bits(a, b));
            for (int y = 0; y < ny; ++y)
                for (int z = 0; z < nz; ++z)
                    ASSERT_NEAR(a[at(y, z)], nz * double(input[at(y, z)]), bound * 10 * nz);
        }
}

// The half-spectrum pass: vectors of pairs along the third index against
// the direct DFT; p = 0 or q = 0 touches nothing; n = 1 changes nothing.
TYPED_TEST(VolumePasses, HalfSpectrumPassAgainstTheDirectTransform) {
    using T = TypeParam;
    const int lda = 9, ldb = 4, n = 6, q = 3, p = 3;
    std::vector<T> coeff(2 * n + 30);
    Passes<T>::complex_init(&n, coeff.data());
    const auto x = fft_test::signal(lda * ldb * n, 41);
    std::vector<T> a(lda * ldb * n);
    for (std::size_t k = 0; k < a.size(); ++k) a[k] = T(x[k].real());
    const std::vector<T> input = a;
    std::vector<T> scratch(4 * n);
    const int job = -1, zero = 0, one = 1;
    Passes<T>::multi_packed(&job, &n, &q, &zero, a.data() + 1, &lda, &ldb, coeff.data(),
                            scratch.data());
    Passes<T>::multi_packed(&job, &n, &zero, &p, a.data() + 1, &lda, &ldb, coeff.data(),
                            scratch.data());
    Passes<T>::multi_packed(&job, &one, &q, &p, a.data() + 1, &lda, &ldb, coeff.data(),
                            scratch.data());
    EXPECT_TRUE(same_bits(a, input));
    Passes<T>::multi_packed(&job, &n, &q, &p, a.data() + 1, &lda, &ldb, coeff.data(),
                            scratch.data());
    const int s = lda * ldb;
    for (int j = 0; j < ldb; ++j)
        for (int i = 0; i < lda; ++i) {
            const bool covered = j < q && i >= 1 && i < 1 + 2 * p;
            if (!covered) {
                for (int k = 0; k < n; ++k)
                    ASSERT_EQ(a[i + lda * j + s * k], input[i + lda * j + s * k]);
                continue;
            }
            if ((i - 1) % 2 != 0) continue;
            std::vector<Exact> v(n);
            for (int k = 0; k < n; ++k) {
                v[k] = Exact(input[i + lda * j + s * k], input[i + 1 + lda * j + s * k]);
            }
            const auto ref = fft_test::direct_dft(v, -1);
            std::vector<T> got(2 * n);
            for (int k = 0; k < n; ++k) {
                got[2 * k] = a[i + lda * j + s * k];
                got[2 * k + 1] = a[i + 1 + lda * j + s * k];
            }
            EXPECT_LE(fft_test::relative_rms(got.data(), ref), sizeof(T) == 4 ? 5e-6 : 1e-14);
        }
}

}  // namespace
