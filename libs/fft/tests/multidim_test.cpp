// The complex 2D and 3D entry points: checks and messages, accuracy against
// the exact transform with padded leading dimensions, bit identity of every
// plan under FFT_MAXMEM, 64-bit plane offsets and concurrent calls.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fft.h"
#include "fftk_multidim.h"
#include "reference.hpp"
#include "support.hpp"

namespace {

using fft_test::Exact;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Sets FFT_MAXMEM (null unsets it) for one scope.
using fft_test::direct_3d;

// Maps a scalar type to the complex struct and the four entry points of its precision, so the
// typed tests can be written once. The primary template has no definition, so a type without a
// specialisation fails to compile.
template <class T>
struct Complex;
template <>
struct Complex<float> {
    using C = FFTComplex32;
    // The initialisers hand back the library's pointer unchanged, which lets tests check it
    // against the array they passed.
    static C* init2(int nx, int ny, C* c) { return cfft2di(nx, ny, c); }
    static C* init3(int nx, int ny, int nz, C* c) { return cfft3di(nx, ny, nz, c); }
    static int t2(int job, int nx, int ny, C* a, int lda, const C* c) {
        return cfft2d(job, nx, ny, a, lda, c);
    }
    static int t3(int job, int nx, int ny, int nz, C* a, int ld1, int ld2, const C* c) {
        return cfft3d(job, nx, ny, nz, a, ld1, ld2, c);
    }
};
template <>
struct Complex<double> {
    using C = FFTComplex64;
    // The double specialisation must keep the same member names and argument order as the float
    // one, since the tests call both through the template.
    static C* init2(int nx, int ny, C* c) { return zfft2di(nx, ny, c); }
    static C* init3(int nx, int ny, int nz, C* c) { return zfft3di(nx, ny, nz, c); }
    static int t2(int job, int nx, int ny, C* a, int lda, const C* c) {
        return zfft2d(job, nx, ny, a, lda, c);
    }
    static int t3(int job, int nx, int ny, int nz, C* a, int ld1, int ld2, const C* c) {
        return zfft3d(job, nx, ny, nz, a, ld1, ld2, c);
    }
};

// The fixture holds no state; it only gives the typed tests their name and their type parameter.
template <class T>
class ComplexMultidim : public testing::Test {};
using Precisions = testing::Types<float, double>;
TYPED_TEST_SUITE(ComplexMultidim, Precisions);

// Every nx <= 6, ny <= 5, nz <= 5 in a padded array (ld1 = nx+3, ld2 = ny+1):
// the exact transform, padding untouched, and n times x after the round trip.
// The bound 0 sends 3D through the plane-by-plane path as well.
TYPED_TEST(ComplexMultidim, SmallVolumesMatchTheExactTransform) {
    using T = TypeParam;
    using C = typename Complex<T>::C;
    // These are relative limits for each precision; the round trip below allows 20 times as much.
    const double bound = sizeof(T) == 4 ? 5e-6 : 1e-13;
    // The marker is a small integer that float and double both hold exactly, so untouched padding
    // can be compared with ==.
    const T fill = T(-99);
    for (const char* maxmem : {static_cast<const char*>(nullptr), "0"}) {
        // The setting lasts for one pass of the outer loop, so the library must see the new bound
        // at the calls made inside it.
        fft_test::MaxMemBound b(maxmem);
        for (int nx = 1; nx <= 6; ++nx)
            for (int ny = 1; ny <= 5; ++ny)
                for (int nz = 1; nz <= 5; ++nz) {
                    SCOPED_TRACE(std::to_string(nx) + "x" + std::to_string(ny) + "x" +
                                 std::to_string(nz) + (maxmem ? " bound 0" : ""));
                    const int ld1 = nx + 3, ld2 = ny + 1;
                    // Each shape gets its own seed: nx stays below 7, and nx + 7 * ny spans only 8
                    // to 41, so adding 41 * nz causes no collisions.
                    const auto x = fft_test::signal(nx * ny * nz, nx + 7 * ny + 41 * nz);
                    std::vector<C> a(static_cast<std::size_t>(ld1) * ld2 * nz, C{fill, fill});
                    for (int k = 0; k < nz; ++k)
                        for (int j = 0; j < ny; ++j)
                            for (int i = 0; i < nx; ++i) {
                                const auto& v = x[i + nx * (j + ny * k)];
                                // x is dense and a is padded. For a 2 x 2 x 2 volume, ld1 is 5 and
                                // ld2 is 3, so element (1, 1, 1) moves from x[7] to a[21].
                                a[i + ld1 * (j + ld2 * k)] = C{T(v.real()), T(v.imag())};
                            }
                    // One table per dimension, each with the length plus 15 complex slots, which
                    // makes 45 extra in all.
                    std::vector<C> coeff(nx + ny + nz + 45);
                    ASSERT_EQ(Complex<T>::init3(nx, ny, nz, coeff.data()), coeff.data());
                    for (int job : {-1, 1}) {
                        const auto ref = direct_3d(x, nx, ny, nz, job);
                        auto v = a;
                        std::vector<C> got(x.size());
                        if (nz == 1 || nz == 2) {
                            // Plane by plane with the 2D entry point (the 3D
                            // array holds the 2D tables at its start).
                            for (int k = 0; k < nz; ++k) {
                                ASSERT_EQ(Complex<T>::t2(job, nx, ny, v.data() + k * ld1 * ld2, ld1,
                                                         coeff.data()),
                                          0);
                            }
                            // With nz = 2 only the return codes of the 2D calls are checked,
                            // because ref also includes the z transform. With a single plane the
                            // 2D and 3D results are the same, so the values can be compared.
                            if (nz == 1) {
                                for (int j = 0; j < ny; ++j)
                                    for (int i = 0; i < nx; ++i) got[i + nx * j] = v[i + ld1 * j];
                                EXPECT_LE(fft_test::relative_rms(&got[0].re, ref), bound);
                            }
                            // The 2D calls have changed v, so the 3D call needs the original input
                            // again.
                            v = a;
                        }
                        ASSERT_EQ(Complex<T>::t3(job, nx, ny, nz, v.data(), ld1, ld2, coeff.data()),
                                  0);
                        // The loops run over the leading dimensions, not the sizes, so they visit
                        // the padding as well as the data.
                        for (int k = 0; k < nz; ++k)
                            for (int j = 0; j < ld2; ++j)
                                for (int i = 0; i < ld1; ++i) {
                                    const C& e = v[i + ld1 * (j + ld2 * k)];
                                    if (i < nx && j < ny) {
                                        got[i + nx * (j + ny * k)] = e;
                                    } else {
                                        ASSERT_TRUE(e.re == fill && e.im == fill);
                                    }
                                }
                        EXPECT_LE(fft_test::relative_rms(&got[0].re, ref), bound);
                        // The opposite job runs on the output just checked. Neither direction
                        // normalises, so the result is nx * ny * nz times the input, for example
                        // 150 times for 6 x 5 x 5.
                        ASSERT_EQ(
                            Complex<T>::t3(-job, nx, ny, nz, v.data(), ld1, ld2, coeff.data()), 0);
                        const T scale = T(nx * ny * nz);
                        double err = 0;
                        for (int k = 0; k < nz; ++k)
                            for (int j = 0; j < ny; ++j)
                                for (int i = 0; i < nx; ++i) {
                                    const C& e = v[i + ld1 * (j + ld2 * k)];
                                    const C& o = a[i + ld1 * (j + ld2 * k)];
                                    // The largest error of a single component is kept, which is a
                                    // stricter measure than a root mean square and one reason for
                                    // the wider limit.
                                    err = std::max({err, std::abs(double(e.re / scale - o.re)),
                                                    std::abs(double(e.im / scale - o.im))});
                                }
                        EXPECT_LE(err, 20 * bound);
                    }
                }
    }
}

template <class C>
bool same_bits(const std::vector<C>& a, const std::vector<C>& b) {
    // Comparing bytes tells 0 from -0, which == would not. The sizes are compared first so that
    // memcmp stays within both arrays.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(C)) == 0;
}

// The square, whole, blocks and columns plans of 2D and the buffered and
// plane-by-plane plans of 3D give the same bits.
TYPED_TEST(ComplexMultidim, EveryPlanGivesTheSameBits) {
    using T = TypeParam;
    using C = typename Complex<T>::C;
    struct Shape {
        int nx, ny, nz, ld1, ld2;
    };
    // The shapes with nz = 1 go through the 2D entry points, the others through 3D. Some have
    // padding and some are dense, and 64 x 64 and 16 x 16 x 16 have equal sides.
    for (const Shape s :
         {Shape{100, 80, 1, 103, 80}, Shape{64, 64, 1, 64, 64}, Shape{36, 20, 12, 37, 21},
          Shape{16, 16, 16, 16, 16}, Shape{24, 24, 10, 25, 24}, Shape{30, 45, 30, 31, 45}}) {
        SCOPED_TRACE(std::to_string(s.nx) + "x" + std::to_string(s.ny) + "x" +
                     std::to_string(s.nz));
        // The signal fills the padding too, so a plan that disturbs scalars between the rows
        // differs from the others in the byte comparison.
        const auto x = fft_test::signal(s.ld1 * s.ld2 * s.nz, 3);
        std::vector<C> a(x.size());
        for (std::size_t k = 0; k < x.size(); ++k) a[k] = C{T(x[k].real()), T(x[k].imag())};
        std::vector<C> coeff(s.nx + s.ny + s.nz + 45);
        Complex<T>::init3(s.nx, s.ny, s.nz, coeff.data());
        for (int job : {-1, 1}) {
            std::vector<std::vector<C>> results;
            // The unset bound comes first and serves as the reference. The index in a failure
            // message counts through this list, so "bound 3" means the setting "1000".
            for (const char* maxmem :
                 {static_cast<const char*>(nullptr), "1000000000", "10000", "1000", "0", "-5"}) {
                fft_test::MaxMemBound b(maxmem);
                // Each bound starts from its own copy of the input, since the transform overwrites
                // it.
                auto v = a;
                if (s.nz == 1) {
                    ASSERT_EQ(Complex<T>::t2(job, s.nx, s.ny, v.data(), s.ld1, coeff.data()), 0);
                } else {
                    ASSERT_EQ(
                        Complex<T>::t3(job, s.nx, s.ny, s.nz, v.data(), s.ld1, s.ld2, coeff.data()),
                        0);
                }
                results.push_back(v);
            }
            for (std::size_t r = 1; r < results.size(); ++r) {
                EXPECT_TRUE(same_bits(results[0], results[r])) << "bound " << r;
            }
        }
    }
}

std::string job_message(const char* name) {
    // The space between the closing quote and the newline is part of the message, and the tests
    // compare the text exactly.
    return std::string("Error in \"") + name + "\" \n\"job\" should be +1 or -1\n";
}

TEST(ComplexMultidim, ChecksAndWarningsNameTheEntryPoint) {
    std::vector<FFTComplex32> a(64, FFTComplex32{1, 2});
    std::vector<FFTComplex32> coeff(4 + 4 + 4 + 45);
    cfft3di(4, 4, 4, coeff.data());
    const std::string sizes2 =
        "Error in \"NAME2D\" \n\"nx\" and \"ny\" should be strictly positive\n";
    CaptureStderr();
    // The checks do not stop at the first failure: each one prints its message, and the result is
    // minus their number. Here the job, the sizes and lda are wrong, hence -3; in the next call
    // only nx is, hence -1. A bad nx and a bad ny share one check.
    EXPECT_EQ(cfft2d(0, 0, 5, a.data(), 0, coeff.data()), -3);
    EXPECT_EQ(cfft2d(1, 0, 5, a.data(), 4, coeff.data()), -1);
    EXPECT_EQ(GetCapturedStderr(),
              job_message("NAME2D") + sizes2 +
                  "Error in \"NAME2D\" \n\"lda\" should be strictly positive\n" + sizes2);
    CaptureStderr();
    // The job, nz and ld1 are wrong here, again three failures. A negative leading dimension is
    // refused just like zero.
    EXPECT_EQ(cfft3d(5, 4, 4, 0, a.data(), -4, 4, coeff.data()), -3);
    EXPECT_EQ(GetCapturedStderr(),
              job_message("NAME3D") +
                  "Error in \"NAME3D\" \n\"nx\", \"ny\" and \"nz\" should be strictly positive\n"
                  "Error in \"NAME3D\" \n\"ld1\" should be strictly positive\n");
    // Rejected calls must return before they write to the data.
    for (const auto& v : a) ASSERT_TRUE(v.re == 1 && v.im == 2);
    CaptureStderr();
    // Zero and negative sizes both give a null result, so null does not always mean that memory
    // ran out.
    EXPECT_EQ(zfft2di(3, 0, nullptr), nullptr);
    EXPECT_EQ(zfft3di(3, 3, -1, nullptr), nullptr);
    EXPECT_EQ(GetCapturedStderr(),
              "Error in \"NAME2DI\" \n\"nx\" and \"ny\" should be strictly positive\n"
              "Error in \"NAME3DI\" \n\"nx\", \"ny\" and \"nz\" should be strictly positive\n");
    // Leading dimensions below the sizes warn and still transform: 2 x 2 rows
    // of 4 values overlap, which is the caller's business.
    CaptureStderr();
    // A leading dimension of 3 below nx = 4 warns but still returns 0. The second call has
    // equality, which is silent, so the captured text holds exactly one warning.
    EXPECT_EQ(cfft2d(-1, 4, 2, a.data(), 3, coeff.data()), 0);
    EXPECT_EQ(cfft2d(-1, 4, 2, a.data(), 4, coeff.data()), 0);
    EXPECT_EQ(GetCapturedStderr(),
              "Warning in \"NAME2D\" ABS(LDA=3) should be larger than (NX=4)\n");
    CaptureStderr();
    // Here ld2 is the short one. The expected text spells the size "Ny", unlike "NX" in the other
    // warnings.
    EXPECT_EQ(cfft3d(1, 4, 4, 2, a.data(), 4, 3, coeff.data()), 0);
    EXPECT_EQ(GetCapturedStderr(),
              "Warning in \"NAME3D\" ABS(LD2=3) should be larger than (Ny=4)\n");
    // The plane-by-plane path repeats the 2D warning for every plane.
    fft_test::MaxMemBound b("0");
    CaptureStderr();
    // Two planes give three lines: one from the 3D entry point and one for each 2D plane.
    EXPECT_EQ(cfft3d(1, 4, 2, 2, a.data(), 3, 2, coeff.data()), 0);
    EXPECT_EQ(GetCapturedStderr(),
              "Warning in \"NAME3D\" ABS(LD1=3) should be larger than (NX=4)\n"
              "Warning in \"NAME2D\" ABS(LDA=3) should be larger than (NX=4)\n"
              "Warning in \"NAME2D\" ABS(LDA=3) should be larger than (NX=4)\n");
}

TEST(ComplexMultidim, InitialisersCopyEqualTablesAndAllocate) {
    // Equal lengths are what allow one 1D table to serve as the reference for all three.
    const int nx = 12, ny = 12, nz = 12;
    std::vector<FFTComplex64> given(nx + ny + nz + 45, FFTComplex64{-1, -1});
    ASSERT_EQ(zfft3di(nx, ny, nz, given.data()), given.data());
    std::vector<FFTComplex64> one(nx + 15);
    zfft1di(nx, one.data());
    // That is 12 * 16 + 20 = 212 bytes of the 432 in a table. The comparison stops there because
    // the arrays start out with different contents, -1 against zero, and bytes the initialiser
    // leaves alone would not match.
    const std::size_t table_bytes =
        nx * sizeof(FFTComplex64) + 5 * 4;  // twiddles, n, nf, 3 factors
    for (int t = 0; t < 3; ++t) {
        // Table t starts at t * 27, because each one takes nx + 15 slots.
        EXPECT_EQ(std::memcmp(&given[t * (nx + 15)], one.data(), table_bytes), 0) << t;
    }
    // A null array asks the initialiser to allocate one, which the caller then releases with
    // std::free.
    FFTComplex32* own = cfft2di(100, 80, nullptr);
    ASSERT_NE(own, nullptr);
    std::vector<FFTComplex32> ty(80 + 15);
    cfft1di(80, ty.data());
    // The y table follows the x table at 100 + 15 = 115. Only its 80 twiddles are compared, not
    // the integers behind them.
    EXPECT_EQ(std::memcmp(own + 115, ty.data(), 80 * sizeof(FFTComplex32)), 0);
    std::free(own);
}

// A volume whose planes lie 2^31 complex values apart: every offset beyond
// the first plane needs 64 bits. Sparse memory, only the touched pages exist.
TYPED_TEST(ComplexMultidim, PlaneOffsetsBeyondThirtyTwoBits) {
    using T = TypeParam;
    using C = typename Complex<T>::C;
    const int nx = 3, ny = 2, nz = 3, ld1 = 1 << 16, ld2 = (1 << 15) + 1;
    // A plane takes 65536 * 32769 = 2^31 + 65536 elements, and the cast keeps that product out of
    // int arithmetic.
    const std::size_t plane = static_cast<std::size_t>(ld1) * ld2;
    const std::size_t bytes = plane * nz * sizeof(C);
    void* mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // Three planes need about 48 GiB of addresses in single precision and 96 GiB in double. A
    // system that refuses this skips the test instead of failing it.
    if (mem == MAP_FAILED) GTEST_SKIP() << "no address space for a sparse volume";
    C* a = static_cast<C*>(mem);
    const auto x = fft_test::signal(nx * ny * nz, 17);
    std::vector<C> coeff(nx + ny + nz + 45);
    Complex<T>::init3(nx, ny, nz, coeff.data());
    const auto ref = direct_3d(x, nx, ny, nz, -1);
    for (const char* maxmem : {static_cast<const char*>(nullptr), "0"}) {
        fft_test::MaxMemBound b(maxmem);
        // The input is written again for each bound, because the previous pass left its transform
        // in the mapping.
        for (int k = 0; k < nz; ++k)
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i) {
                    const auto& v = x[i + nx * (j + ny * k)];
                    // Only plane * k needs 64 bits, and plane is a size_t; i + ld1 * j stays below
                    // 2^17.
                    a[i + ld1 * j + plane * k] = C{T(v.real()), T(v.imag())};
                }
        ASSERT_EQ(Complex<T>::t3(-1, nx, ny, nz, a, ld1, ld2, coeff.data()), 0);
        std::vector<C> got(x.size());
        for (int k = 0; k < nz; ++k)
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i)
                    got[i + nx * (j + ny * k)] = a[i + ld1 * j + plane * k];
        EXPECT_LE(fft_test::relative_rms(&got[0].re, ref), sizeof(T) == 4 ? 5e-6 : 1e-13);
    }
    munmap(mem, bytes);
}

// Threads transforming the planes of one volume with one coefficient array
// reproduce the serial bits.
TEST(ComplexMultidim, ConcurrentPlanesReproduceTheSerialBits) {
    // Sixteen planes are shared out among eight threads, two for each.
    const int nx = 96, ny = 75, planes = 16;
    const auto x = fft_test::signal(nx * ny * planes, 9);
    std::vector<FFTComplex32> a(x.size());
    for (std::size_t k = 0; k < x.size(); ++k) a[k] = {float(x[k].real()), float(x[k].imag())};
    // The table is built once before the threads start; the transforms take it as a pointer to
    // const, so sharing it needs no lock.
    FFTComplex32* coeff = cfft2di(nx, ny, nullptr);
    auto serial = a;
    for (int p = 0; p < planes; ++p) cfft2d(-1, nx, ny, &serial[p * nx * ny], nx, coeff);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Thread t takes planes t and t + 8, for example 3 and 11, so no two threads write to
            // the same plane.
            for (int p = t; p < planes; p += 8) cfft2d(-1, nx, ny, &a[p * nx * ny], nx, coeff);
        });
    }
    // All threads must finish before a is compared, and also before the locals they captured by
    // reference go out of scope.
    for (auto& t : threads) t.join();
    EXPECT_TRUE(same_bits(serial, a));
    std::free(coeff);
}

}  // namespace

namespace {

// An allocator that fails at each call, to be installed with set_allocator.
void* refuse(std::size_t) {
    return nullptr;
}

// A failed scratch allocation returns -10 with the data untouched.
TEST(MultidimScratch, FailureLeavesTheDataAndReturnsMinusTen) {
    const int nx = 100, ny = 80, nz = 4;
    // The coefficient arrays are created before the allocator is replaced, so the refusals below
    // can only concern scratch memory.
    FFTComplex32* cc = cfft3di(nx, ny, nz, nullptr);
    float* rc = sfft3dui(nx, ny, nz, nullptr);
    std::vector<FFTComplex32> a(nx * ny * nz, FFTComplex32{1, 2});
    // An unpacked row of 100 reals needs 2 * (100 / 2) + 2 = 102 scalars, which is also the
    // leading dimension passed below.
    std::vector<float> r(102 * ny * nz, 3.0f);
    fft::detail::set_allocator(refuse);
    CaptureStderr();
    EXPECT_EQ(cfft2d(-1, nx, ny, a.data(), nx, cc), -10);
    EXPECT_EQ(cfft3d(-1, nx, ny, nz, a.data(), nx, ny, cc), -10);
    // The table made for 3D also serves the 2D call, which uses only the x and y tables at its
    // start.
    EXPECT_EQ(sfft2du(-1, nx, ny, r.data(), 102, rc), -10);
    EXPECT_EQ(sfft3du(1, nx, ny, nz, r.data(), 102, ny, rc), -10);
    const std::string err = GetCapturedStderr();
    // The override ends before the assertions, so a fatal failure below cannot leave it in force
    // for later tests.
    fft::detail::set_allocator(nullptr);
    EXPECT_EQ(err,
              "Error in \"NAME2D\" \nunable to allocate 64800 bytes of scratch memory\n"
              "Error in \"NAME3D\" \nunable to allocate 65448 bytes of scratch memory\n"
              "Error in \"sfft2du\" \nunable to allocate 33280 bytes of scratch memory\n"
              "Error in \"sfft3du\" \nunable to allocate 33280 bytes of scratch memory\n");
    for (const auto& v : a) ASSERT_TRUE(v.re == 1 && v.im == 2);
    for (float v : r) ASSERT_EQ(v, 3.0f);
    std::free(cc);
    std::free(rc);
}

// A heap that grants `grants` allocations and refuses the rest.
std::atomic<int> grants{0};
void* grant_some(std::size_t bytes) {
    // fetch_sub returns the old value: with grants = 1 the first request sees 1 and succeeds, the
    // second sees 0 and is refused. Refusals also count down, so the tests set grants afresh
    // before each run.
    return grants.fetch_sub(1) > 0 ? std::malloc(bytes) : nullptr;
}

// The plane-by-plane plans take one scratch for every plane and the z pass
// before touching the data: a refused heap leaves the volume as it was (also
// backward, where the z pass comes first), and a heap that grants a single
// allocation is enough for the whole transform.
TEST(MultidimScratch, PlaneByPlaneFailureLeavesTheWholeVolume) {
    // ld1 = 66 is 2 * (64 / 2) + 2, the unpacked row length, so a single leading dimension suits
    // all five entry points.
    const int nx = 64, ny = 48, nz = 3, ld1 = 66;
    fft_test::MaxMemBound b("10000");
    FFTComplex32* cc = cfft3di(nx, ny, nz, nullptr);
    FFTComplex64* zc = zfft3di(nx, ny, nz, nullptr);
    float* sc = sfft3di(nx, ny, nz, nullptr);
    float* uc = sfft3dui(nx, ny, nz, nullptr);
    double* dc = dfft3di(nx, ny, nz, nullptr);
    // A case pairs the name expected in the message with a call that takes an untyped pointer, so
    // one loop can run float, double, real and complex volumes over the same bytes.
    struct Case {
        const char* name;
        std::function<int(int job, void* a)> run;
    };
    // The calls capture the coefficient pointers by reference, so the arrays are freed only after
    // the loop.
    const std::vector<Case> cases = {
        {"NAME3D",
         [&](int job, void* a) {
             return cfft3d(job, nx, ny, nz, static_cast<FFTComplex32*>(a), ld1, ny, cc);
         }},
        {"NAME3D",
         [&](int job, void* a) {
             return zfft3d(job, nx, ny, nz, static_cast<FFTComplex64*>(a), ld1, ny, zc);
         }},
        {"sfft3d",
         [&](int job, void* a) {
             return sfft3d(job, nx, ny, nz, static_cast<float*>(a), ld1, ny, sc);
         }},
        {"sfft3du",
         [&](int job, void* a) {
             return sfft3du(job, nx, ny, nz, static_cast<float*>(a), ld1, ny, uc);
         }},
        {"dfft3d",
         [&](int job, void* a) {
             return dfft3d(job, nx, ny, nz, static_cast<double*>(a), ld1, ny, dc);
         }},
    };
    // Room for the largest element (a double complex value) everywhere.
    const std::size_t bytes = std::size_t{16} * ld1 * ny * nz;
    std::vector<unsigned char> input(bytes);
    for (std::size_t k = 0; k < bytes; k += 4) {
        // The remainder lies in 0 to 2000, so the values run from -1000/512 to 1000/512, about
        // +/-1.95. Read in pairs as doubles, these bits still form finite numbers, which is enough
        // because results are only compared with results.
        const float v = float(int(k * 2654435761u % 2001) - 1000) / 512;
        std::memcpy(&input[k], &v, 4);
    }
    for (const Case& c : cases)
        for (int job : {-1, 1}) {
            SCOPED_TRACE(std::string(c.name) + (job == -1 ? " forward" : " backward"));
            auto expected = input;
            // The reference comes from the default allocator, before any refusals are set up.
            ASSERT_EQ(c.run(job, expected.data()), 0);
            auto a = input;
            // With no grants even the first request fails, and the call must return before it
            // changes a.
            grants = 0;
            fft::detail::set_allocator(grant_some);
            CaptureStderr();
            const int refused = c.run(job, a.data());
            const std::string err = GetCapturedStderr();
            grants = 1;
            // This run continues on the same a, without a fresh copy. It matches expected only if
            // the refused call left the volume alone, so the final memcmp checks both calls at
            // once.
            const int granted = c.run(job, a.data());
            fft::detail::set_allocator(nullptr);
            EXPECT_EQ(refused, -10);
            // The refused request equals the bound of 10000 bytes set above, in each precision and
            // for each entry point.
            EXPECT_EQ(err, "Error in \"" + std::string(c.name) +
                               "\" \nunable to allocate 10000 bytes of scratch memory\n");
            EXPECT_EQ(granted, 0);
            EXPECT_EQ(std::memcmp(a.data(), expected.data(), bytes), 0);
        }
    std::free(cc);
    std::free(zc);
    std::free(sc);
    std::free(uc);
    std::free(dc);
}

}  // namespace

namespace {

// The by-address passes: z vectors through fftk_c32_multi (stride one
// plane) equal the plane pass; m = 0 touches nothing; the unpacked row pass
// with n = 1 zeroes the second real of each row.
TEST(MultidimPasses, ByAddressEntriesAgreeWithThePlanePass) {
    const int nx = 5, ny = 4, nz = 6, lda = 7, ldb = 5, job = -1;
    std::vector<FFTComplex32> coeff(nx + ny + nz + 45);
    cfft3di(nx, ny, nz, coeff.data());
    // The signal also fills the padding, 7 * 5 * 6 = 210 complex values in all, so the byte
    // comparison covers scalars outside the volume too.
    const auto x = fft_test::signal(lda * ldb * nz, 4);
    std::vector<float> a = fft_test::interleaved<float>(x), b = a;
    std::vector<float> work(2 * 200);
    const float* c = &coeff[0].re;
    fftk_c32_3d_planes(&job, &nx, &ny, &nz, a.data(), &lda, &ldb, c, work.data());
    // Planes through the 2D entry point, then z vectors column by column.
    for (int k = 0; k < nz; ++k) {
        // The offset counts complex values, 35 for each plane, hence the cast before the addition.
        ASSERT_EQ(cfft2d(job, nx, ny, reinterpret_cast<FFTComplex32*>(b.data()) + k * lda * ldb,
                         lda, coeff.data()),
                  0);
    }
    const int plane = lda * ldb;
    for (int i = 0; i < nx; ++i) {
        // Each call handles ny z vectors for one i. Their elements lie one plane apart and the
        // vectors lda apart, both counted in complex values. The z table starts behind the x and y
        // tables, at 20 + 19 = 39 complex slots or 78 floats.
        fftk_c32_multi(&job, &nz, &ny, b.data() + 2 * i, &plane, &lda,
                       c + 2 * ((nx + 15) + (ny + 15)), work.data());
    }
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
    const int zero = 0, one = 1;
    auto before = a;
    // A count of zero vectors must leave the array as it is, although length, stride and data are
    // all valid.
    fftk_c32_multi(&job, &nz, &zero, a.data(), &plane, &lda, c, work.data());
    EXPECT_EQ(std::memcmp(a.data(), before.data(), a.size() * sizeof(float)), 0);
    // Two rows of three floats. The transform of length 1 keeps the first value, sets the second,
    // the imaginary part, to 0, and leaves the third, which is padding, at 9.
    std::vector<float> rows = {1.5f, 9, 9, -2, 9, 9};
    std::vector<float> rc(16);
    sfft1di(1, rc.data());
    const int three = 3, two = 2;
    // The arguments give length 1, two rows, stride 1 within a row and a distance of 3 between
    // rows.
    fftk_f32u_multi(&job, &one, &two, rows.data(), &one, &three, rc.data(), work.data());
    EXPECT_EQ(rows, (std::vector<float>{1.5f, 0, 9, -2, 0, 9}));
}

}  // namespace
