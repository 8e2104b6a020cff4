// The real three-dimensional entry points: both layouts against the exact
// transform with padded volumes, the worked impulse, bit identity of the
// buffered and plane-by-plane plans, checks, and 64-bit plane offsets.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fft.h"
#include "reference.hpp"

namespace {

using fft_test::Exact;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Selects the C functions for a precision, with u choosing the unpacked variant. Only the float
// and double specialisations are defined, so another type is a compile error.
template <class T>
struct Real3;
template <>
struct Real3<float> {
    static float* init(bool u, int nx, int ny, int nz, float* c) {
        return u ? sfft3dui(nx, ny, nz, c) : sfft3di(nx, ny, nz, c);
    }
    static int run(bool u, int job, int nx, int ny, int nz, float* a, int ld1, int ld2,
                   const float* c) {
        return u ? sfft3du(job, nx, ny, nz, a, ld1, ld2, c)
                 : sfft3d(job, nx, ny, nz, a, ld1, ld2, c);
    }
};
template <>
struct Real3<double> {
    static double* init(bool u, int nx, int ny, int nz, double* c) {
        return u ? dfft3dui(nx, ny, nz, c) : dfft3di(nx, ny, nz, c);
    }
    static int run(bool u, int job, int nx, int ny, int nz, double* a, int ld1, int ld2,
                   const double* c) {
        return u ? dfft3du(job, nx, ny, nz, a, ld1, ld2, c)
                 : dfft3d(job, nx, ny, nz, a, ld1, ld2, c);
    }
};

// Fills a table in storage owned by the returned vector, with one size used for both layouts. The
// failure check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
template <class T>
std::vector<T> coefficients(bool unpacked, int nx, int ny, int nz) {
    std::vector<T> c(nx + 3 * ny + 3 * nz + 150);
    EXPECT_EQ(Real3<T>::init(unpacked, nx, ny, nz, c.data()), c.data());
    return c;
}

// The packed half-complex layout of a real sequence's spectrum s (n values).
void pack_line(const std::vector<Exact>& s, std::vector<long double>& out) {
    const int n = static_cast<int>(s.size());
    // Also sets the length, so one output vector can be reused from line to line.
    out.assign(n, 0);
    out[0] = s[0].real();
    for (int k = 1; k < (n + 1) / 2; ++k) {
        out[2 * k - 1] = s[k].real();
        out[2 * k] = s[k].imag();
    }
    if (n % 2 == 0) out[n - 1] = s[n / 2].real();
}

// The spectrum X of a real volume (x fastest) in a layout: rows of `width`.
std::vector<long double> layout(const std::vector<Exact>& X, int nx, int ny, int nz,
                                bool unpacked) {
    // The unpacked layout stores kx from 0 to nx / 2 as complex pairs for every y and z; the other
    // frequencies are conjugates of stored ones.
    const int g = nx / 2 + 1;
    const int width = unpacked ? 2 * g : nx;
    std::vector<long double> out(static_cast<std::size_t>(width) * ny * nz);
    auto at = [&](int kx, int ky, int kz) { return X[kx + nx * (ky + ny * kz)]; };
    auto put = [&](int x, int y, int z, long double v) { out[x + width * (y + ny * z)] = v; };
    if (unpacked) {
        for (int z = 0; z < nz; ++z)
            for (int y = 0; y < ny; ++y)
                for (int k = 0; k < g; ++k) {
                    put(2 * k, y, z, at(k, y, z).real());
                    put(2 * k + 1, y, z, at(k, y, z).imag());
                }
        return out;
    }
    // Inner x frequencies are stored as full complex values for every y and z. In a 4x4x4 volume
    // they take x = 1 and 2, which is 32 of the 64 slots.
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int k = 1; k <= (nx - 1) / 2; ++k) {
                put(2 * k - 1, y, z, at(k, y, z).real());
                put(2 * k, y, z, at(k, y, z).imag());
            }
    std::vector<long double> line;
    // Handles the planes kx = 0 and kx = nx / 2, which are two-dimensional spectra of real data
    // and so are packed again along y. In a 4x4x4 volume each takes 16 slots: 8 for ky = 1 as
    // complex values, and 4 each for ky = 0 and ky = 2.
    auto real_x = [&](int x, int kx) {
        // Where ky is also 0 or ny / 2, the line along z is the spectrum of a real sequence, so
        // the symmetry is used a third time and nz reals are enough.
        auto real_y = [&](int y, int ky) {
            std::vector<Exact> s(nz);
            for (int z = 0; z < nz; ++z) s[z] = at(kx, ky, z);
            pack_line(s, line);
            for (int z = 0; z < nz; ++z) put(x, y, z, line[z]);
        };
        real_y(0, 0);
        for (int k = 1; k <= (ny - 1) / 2; ++k)
            for (int z = 0; z < nz; ++z) {
                put(x, 2 * k - 1, z, at(kx, k, z).real());
                put(x, 2 * k, z, at(kx, k, z).imag());
            }
        // Only an even ny has a middle frequency, and it goes to the last y position, which the
        // pairs above leave free.
        if (ny % 2 == 0) real_y(ny - 1, ny / 2);
    };
    real_x(0, 0);
    if (nx % 2 == 0) real_x(nx - 1, nx / 2);
    return out;
}

// Relative error over the meaningful part of the volume, skipping padding in both x and y. It
// becomes an absolute error if the reference is all zero, which avoids a division by zero.
template <class T>
double rms(const std::vector<T>& a, int ld1, int ld2, const std::vector<long double>& ref,
           int width, int ny, int nz) {
    long double err = 0, norm = 0;
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < width; ++x) {
                const long double r = ref[x + width * (y + ny * z)];
                // ld2 is widened before the multiplication so that the offset of a plane is
                // computed in size_t rather than int.
                const long double d = a[x + ld1 * (y + static_cast<std::size_t>(ld2) * z)] - r;
                err += d * d;
                norm += r * r;
            }
    return static_cast<double>(norm == 0 ? std::sqrt(err) : std::sqrt(err / norm));
}

template <class T>
class RealVolumes : public testing::Test {};
using Precisions = testing::Types<float, double>;
TYPED_TEST_SUITE(RealVolumes, Precisions);

// Every nx <= 6, ny <= 5, nz <= 5 with ld1 = nx + 3, ld2 = ny + 1, both
// plans: the forward spectrum, the backward transform of the exact
// spectrum, and the padding untouched.
TYPED_TEST(RealVolumes, SmallVolumesMatchTheExactTransform) {
    using T = TypeParam;
    const double bound = sizeof(T) == 4 ? 5e-6 : 1e-13;
    const T fill = T(-99);
    for (const char* maxmem : {static_cast<const char*>(nullptr), "0"}) {
        // The bound has to hold for the whole iteration, so the object is given a name and lives
        // to the end of the loop body.
        fft_test::MaxMemBound b(maxmem);
        for (bool unpacked : {false, true})
            for (int nx = 1; nx <= 6; ++nx)
                for (int ny = 1; ny <= 5; ++ny)
                    for (int nz = 1; nz <= 5; ++nz) {
                        SCOPED_TRACE(std::to_string(nx) + "x" + std::to_string(ny) + "x" +
                                     std::to_string(nz) + (unpacked ? " unpacked" : " packed") +
                                     (maxmem ? " bound 0" : ""));
                        // Both strides leave room to detect stray writes: at least one value after
                        // each row in either layout, and one unused row after each plane.
                        const int ld1 = nx + 3, ld2 = ny + 1;
                        const int width = unpacked ? 2 * (nx / 2 + 1) : nx;
                        auto x = fft_test::signal(nx * ny * nz, nx + 11 * ny + 37 * nz);
                        // The reference must come from real input, since layout() keeps only the
                        // part of the spectrum that conjugate symmetry does not determine.
                        for (auto& v : x) v = Exact(v.real(), 0);
                        const auto ref =
                            layout(fft_test::direct_3d(x, nx, ny, nz, -1), nx, ny, nz, unpacked);
                        const auto coeff = coefficients<T>(unpacked, nx, ny, nz);
                        std::vector<T> a(static_cast<std::size_t>(ld1) * ld2 * nz, fill);
                        auto index = [&](int i, int j, int k) { return i + ld1 * (j + ld2 * k); };
                        // Unpacked rows keep the fill value in the columns from nx to width - 1,
                        // so the forward check also shows that those columns are not read as
                        // input.
                        for (int k = 0; k < nz; ++k)
                            for (int j = 0; j < ny; ++j)
                                for (int i = 0; i < nx; ++i)
                                    a[index(i, j, k)] = T(x[i + nx * (j + ny * k)].real());
                        ASSERT_EQ(Real3<T>::run(unpacked, -1, nx, ny, nz, a.data(), ld1, ld2,
                                                coeff.data()),
                                  0);
                        EXPECT_LE(rms(a, ld1, ld2, ref, width, ny, nz), bound);
                        // Covers the whole allocation, including the spare row of each plane.
                        // Columns from nx to width - 1 belong to the unpacked result and are
                        // therefore not treated as padding.
                        for (int k = 0; k < nz; ++k)
                            for (int j = 0; j < ld2; ++j)
                                for (int i = 0; i < ld1; ++i) {
                                    if (i >= width || j >= ny) {
                                        ASSERT_EQ(a[index(i, j, k)], fill);
                                    }
                                }
                        // Starting again from the reference keeps the two directions independent:
                        // a forward error within the bound does not add to the backward one.
                        for (int k = 0; k < nz; ++k)
                            for (int j = 0; j < ny; ++j)
                                for (int i = 0; i < width; ++i)
                                    a[index(i, j, k)] = T(ref[i + width * (j + ny * k)]);
                        ASSERT_EQ(Real3<T>::run(unpacked, 1, nx, ny, nz, a.data(), ld1, ld2,
                                                coeff.data()),
                                  0);
                        std::vector<long double> scaled(x.size());
                        for (std::size_t k = 0; k < x.size(); ++k) {
                            // The backward transform is not normalised, so each sample comes back
                            // multiplied by the number of points.
                            scaled[k] = x[k].real() * nx * ny * nz;
                        }
                        EXPECT_LE(rms(a, ld1, ld2, scaled, nx, ny, nz), bound);
                    }
    }
}

// An impulse at the origin has the spectrum 1 everywhere, so every real slot is 1 and every
// imaginary slot is 0. This makes the expected array a map of the packed layout.
TEST(RealVolumes, FourCubedImpulse) {
    const auto coeff = coefficients<float>(false, 4, 4, 4);
    std::vector<float> a(64, 0.0f);
    a[0] = 1;
    ASSERT_EQ(sfft3d(-1, 4, 4, 4, a.data(), 4, 4, coeff.data()), 0);
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                float expected;
                // Columns 1 and 2 are the real and imaginary parts of kx = 1. The outer columns
                // are packed along y: rows 1 and 2 are the parts of ky = 1, while rows 0 and 3 are
                // packed along z, with their only imaginary part at z = 2.
                if (x == 1) {
                    expected = 1;
                } else if (x == 2) {
                    expected = 0;
                } else if (y == 0 || y == 3) {
                    expected = z == 2 ? 0.0f : 1.0f;
                } else {
                    expected = y == 1 ? 1.0f : 0.0f;
                }
                EXPECT_EQ(a[x + 4 * (y + 4 * z)], expected) << x << "," << y << "," << z;
            }
}

// The 2D transform of the same layout; the 3D arrays start with the 2D ones.
int plane_2d(bool u, int job, int nx, int ny, float* a, int lda, const float* c) {
    return u ? sfft2du(job, nx, ny, a, lda, c) : sfft2d(job, nx, ny, a, lda, c);
}
int plane_2d(bool u, int job, int nx, int ny, double* a, int lda, const double* c) {
    return u ? dfft2du(job, nx, ny, a, lda, c) : dfft2d(job, nx, ny, a, lda, c);
}

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// The buffered plan and the plane-by-plane plan give the same bits, packed
// and unpacked, both directions; nz = 1 equals the 2D transform.
TYPED_TEST(RealVolumes, EveryPlanGivesTheSameBits) {
    using T = TypeParam;
    struct Shape {
        int nx, ny, nz;
    };
    // The shapes mix even and odd sides. With nx = 2 the packed layout has no inner x frequencies,
    // and nz = 1 allows the comparison with the plane transform.
    for (const Shape s :
         {Shape{48, 30, 20}, Shape{33, 17, 40}, Shape{2, 9, 12}, Shape{64, 50, 1}}) {
        for (bool unpacked : {false, true}) {
            SCOPED_TRACE(std::to_string(s.nx) + "x" + std::to_string(s.ny) + "x" +
                         std::to_string(s.nz) + (unpacked ? " unpacked" : " packed"));
            // For nx = 48 this is 51 against an unpacked width of 50, with two spare rows per
            // plane. The padding is filled and compared as well, so every plan has to leave it in
            // the same state.
            const int ld1 = 2 * (s.nx / 2 + 1) + 1, ld2 = s.ny + 2;
            std::vector<T> a(static_cast<std::size_t>(ld1) * ld2 * s.nz);
            for (std::size_t k = 0; k < a.size(); ++k)
                a[k] = T(int(k * 2654435761u % 2001) - 1000) / 512;
            const auto coeff = coefficients<T>(unpacked, s.nx, s.ny, s.nz);
            // Both directions start from the same arbitrary values; for job 1 they need not form a
            // spectrum, as only agreement between plans is tested.
            for (int job : {-1, 1}) {
                std::vector<std::vector<T>> results;
                for (const char* maxmem : {static_cast<const char*>(nullptr), "1000", "0"}) {
                    fft_test::MaxMemBound b(maxmem);
                    // A fresh copy for each plan, because the transform overwrites its input.
                    auto v = a;
                    ASSERT_EQ(Real3<T>::run(unpacked, job, s.nx, s.ny, s.nz, v.data(), ld1, ld2,
                                            coeff.data()),
                              0);
                    results.push_back(std::move(v));
                }
                // The plane transform is added as result 3, after the three memory bounds, so
                // "plan 3" in a failure message points to it.
                if (s.nz == 1) {
                    auto v = a;
                    const int r = plane_2d(unpacked, job, s.nx, s.ny, v.data(), ld1, coeff.data());
                    ASSERT_EQ(r, 0);
                    results.push_back(std::move(v));
                }
                for (std::size_t r = 1; r < results.size(); ++r) {
                    EXPECT_TRUE(same_bits(results[0], results[r])) << "plan " << r;
                }
            }
        }
    }
}

TEST(RealVolumes, ChecksAndWarnings) {
    std::vector<float> a(512, 2.0f);
    const auto coeff = coefficients<float>(true, 4, 4, 4);
    CaptureStderr();
    // Two errors, the job and the sizes, give -2; a zero nz is enough to trigger the message that
    // names all three sizes.
    EXPECT_EQ(sfft3d(5, 4, 4, 0, a.data(), 4, 4, coeff.data()), -2);
    EXPECT_EQ(dfft3dui(1, 0, 1, nullptr), nullptr);
    EXPECT_EQ(sfft3di(3188646, 1, 1, nullptr), nullptr);
    EXPECT_EQ(GetCapturedStderr(),
              "Error in \"sfft3d\" \n\"job\" should be +1 or -1\n"
              "Error in \"sfft3d\" \n\"nx\", \"ny\" and \"nz\" should be strictly positive\n"
              "Error in \"dfft3dui\" \n\"nx\", \"ny\" and \"nz\" should be strictly positive\n"
              "Error in \"sfft3di\" \n\"nx\" = 3188646 has more than 13 factors\n");
    // Checked before the calls below, which only warn and then do overwrite the array.
    for (float v : a) ASSERT_EQ(v, 2.0f);
    CaptureStderr();
    // Both strides are too short, yet the call runs and returns 0. Each gives one warning under
    // the name of the three-dimensional function: LD1 needs 6 values for 4 unpacked reals, and LD2
    // needs ny = 4.
    EXPECT_EQ(sfft3du(-1, 4, 4, 2, a.data(), 5, 3, coeff.data()), 0);
    EXPECT_EQ(GetCapturedStderr(),
              "Warning in \"sfft3du\" for (NX=4) LD1=5 should be larger than (6)\n"
              "Warning in \"sfft3du\" ABS(LD2=3) should be larger than (NY=4)\n");
    // Stays in force until the end of the test. With this bound the two-dimensional warning is
    // also expected, once for each of the two planes, whereas the unbounded call above printed
    // none.
    fft_test::MaxMemBound b("0");
    CaptureStderr();
    EXPECT_EQ(sfft3du(-1, 4, 4, 2, a.data(), 5, 4, coeff.data()), 0);
    EXPECT_EQ(GetCapturedStderr(),
              "Warning in \"sfft3du\" for (NX=4) LD1=5 should be larger than (6)\n"
              "Warning in \"sfft2du\" : For size 4, LDA=5 should be larger than (6)\n"
              "Warning in \"sfft2du\" : For size 4, LDA=5 should be larger than (6)\n");
}

// Planes 2^31 reals apart in a sparse mapping, through both plans.
TYPED_TEST(RealVolumes, PlaneOffsetsBeyondThirtyTwoBits) {
    using T = TypeParam;
    // The plane size is 65536 * 32769 = 2147549184, just over the largest 32-bit int. Even the
    // second plane therefore starts at an offset that an int cannot hold.
    const int nx = 4, ny = 3, nz = 3, ld1 = 1 << 16, ld2 = (1 << 15) + 1;
    // The cast must come before the multiplication, as the product of the two ints would overflow.
    const std::size_t plane = static_cast<std::size_t>(ld1) * ld2;
    const std::size_t bytes = plane * nz * sizeof(T);
    // The mapping spans about 26 GB in float and 52 GB in double. Without reservation, memory is
    // used only for the pages that are touched, and those are few because only 3 rows in each of 3
    // planes hold data.
    void* mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mem == MAP_FAILED) GTEST_SKIP() << "no address space for a sparse volume";
    T* a = static_cast<T*>(mem);
    auto x = fft_test::signal(nx * ny * nz, 23);
    for (auto& v : x) v = Exact(v.real(), 0);
    for (bool unpacked : {false, true}) {
        const auto coeff = coefficients<T>(unpacked, nx, ny, nz);
        const auto ref = layout(fft_test::direct_3d(x, nx, ny, nz, -1), nx, ny, nz, unpacked);
        // The same as 2 * (nx / 2 + 1), since nx is even here.
        const int width = unpacked ? nx + 2 : nx;
        for (const char* maxmem : {static_cast<const char*>(nullptr), "0"}) {
            fft_test::MaxMemBound b(maxmem);
            // The samples are stored anew for each plan because the previous run left its spectrum
            // in the mapping.
            for (int k = 0; k < nz; ++k)
                for (int j = 0; j < ny; ++j)
                    for (int i = 0; i < nx; ++i)
                        a[i + ld1 * j + plane * k] = T(x[i + nx * (j + ny * k)].real());
            ASSERT_EQ(Real3<T>::run(unpacked, -1, nx, ny, nz, a, ld1, ld2, coeff.data()), 0);
            long double err = 0, norm = 0;
            for (int k = 0; k < nz; ++k)
                for (int j = 0; j < ny; ++j)
                    for (int i = 0; i < width; ++i) {
                        const long double r = ref[i + width * (j + ny * k)];
                        const long double d = a[i + ld1 * j + plane * k] - r;
                        err += d * d;
                        norm += r * r;
                    }
            EXPECT_LE(std::sqrt(err / norm), sizeof(T) == 4 ? 5e-6 : 1e-13);
        }
    }
    // The length must be the one that was mapped. The volume is shared by all layouts and plans
    // above, so it is released only after the last of them.
    munmap(mem, bytes);
}

}  // namespace
