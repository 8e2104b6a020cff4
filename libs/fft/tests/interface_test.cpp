// The complex one-dimensional entry points: checks and messages, strides,
// split storage, scratch failure and the FFT_MAXMEM reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "fft.h"
#include "maxmem.hpp"
#include "reference.hpp"
#include "support.hpp"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

std::string job_message(const std::string& name) {
    return "Error in \"" + name + "\" \n\"job\" should be +1 or -1\n";
}
std::string n_message(const std::string& name) {
    return "Error in \"" + name + "\" \n\"n\" should be strictly positive\n";
}
std::string inc_message(const std::string& name) {
    return "Error in \"" + name + "\" \n\"inc\" should be strictly positive\n";
}

// Calls one entry point by name with the given job, n and inc.
int call(const std::string& name, int job, int n, int inc) {
    static FFTComplex32 cs[64];
    static FFTComplex64 zs[64];
    static float fs[64];
    static double ds[64];
    if (name == "cfft1d") return cfft1d(job, n, cs, inc, cs);
    if (name == "zfft1d") return zfft1d(job, n, zs, inc, zs);
    if (name == "csfft1d") return csfft1d(job, n, fs, 1, inc, cs);
    return zdfft1d(job, n, ds, 1, inc, zs);
}

TEST(ComplexInterface, InvalidArgumentsAreCountedWithOneMessageEach) {
    for (std::string name : {"cfft1d", "zfft1d", "csfft1d", "zdfft1d"}) {
        SCOPED_TRACE(name);
        CaptureStderr();
        EXPECT_EQ(call(name, 0, 0, 0), -3);
        EXPECT_EQ(GetCapturedStderr(), job_message(name) + n_message(name) + inc_message(name));
        CaptureStderr();
        EXPECT_EQ(call(name, 2, -1, 0), -3);
        EXPECT_EQ(GetCapturedStderr(), job_message(name) + n_message(name) + inc_message(name));
        CaptureStderr();
        EXPECT_EQ(call(name, 0, 4, 1), -1);
        EXPECT_EQ(GetCapturedStderr(), job_message(name));
        CaptureStderr();
        EXPECT_EQ(call(name, 1, 4, -2), -1);
        EXPECT_EQ(GetCapturedStderr(), inc_message(name));
    }
}

TEST(ComplexInterface, InvalidArgumentsLeaveTheDataUntouched) {
    FFTComplex64 coeff[8 + 15];
    ASSERT_EQ(zfft1di(8, coeff), coeff);
    std::vector<FFTComplex64> a(8, FFTComplex64{1.5, -2.5});
    CaptureStderr();
    EXPECT_EQ(zfft1d(3, 8, a.data(), 1, coeff), -1);
    GetCapturedStderr();
    for (const auto& v : a) EXPECT_TRUE(v.re == 1.5 && v.im == -2.5);
}

TEST(ComplexInterface, InitialisersRejectNonPositiveLengths) {
    for (int n : {0, -1}) {
        CaptureStderr();
        EXPECT_EQ(cfft1di(n, nullptr), nullptr);
        EXPECT_EQ(zfft1di(n, nullptr), nullptr);
        EXPECT_EQ(GetCapturedStderr(), n_message("cfft1di") + n_message("zfft1di"));
    }
}

TEST(ComplexInterface, InitialiserAllocatesWhenGivenNoArray) {
    FFTComplex32* own = cfft1di(360, nullptr);
    ASSERT_NE(own, nullptr);
    std::vector<FFTComplex32> given(360 + 15);
    EXPECT_EQ(cfft1di(360, given.data()), given.data());
    // Twiddles, then n, nf = 5 and the factors 2, 3, 3, 4, 5.
    EXPECT_EQ(0, std::memcmp(own, given.data(), 360 * sizeof(FFTComplex32) + 7 * sizeof(int)));
    std::free(own);
}

TEST(ComplexInterface, StrideChangesOnlyTheAddressedPositions) {
    const int n = 4, inc = 3;
    FFTComplex32 coeff[n + 15];
    cfft1di(n, coeff);
    std::vector<FFTComplex32> a(n * inc);
    for (int k = 0; k < n * inc; ++k) a[k] = {static_cast<float>(k), static_cast<float>(-k)};
    const auto before = a;
    ASSERT_EQ(cfft1d(-1, n, a.data(), inc, coeff), 0);
    std::vector<FFTComplex32> packed(n);
    for (int k = 0; k < n; ++k) packed[k] = before[k * inc];
    ASSERT_EQ(cfft1d(-1, n, packed.data(), 1, coeff), 0);
    for (int k = 0; k < n * inc; ++k) {
        const FFTComplex32 expected = k % inc == 0 ? packed[k / inc] : before[k];
        EXPECT_EQ(0, std::memcmp(&a[k], &expected, sizeof expected)) << "position " << k;
    }
}

TEST(ComplexInterface, SplitStorageWithImaginaryPartsAfterRealPartsEqualsInterleaved) {
    for (int n : {1, 6, 7, 100}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        const auto x = fft_test::signal(n, 21);
        std::vector<FFTComplex32> c32(n + 15);
        cfft1di(n, c32.data());
        std::vector<FFTComplex64> c64(n + 15);
        zfft1di(n, c64.data());
        for (int job : {-1, 1}) {
            const auto inter = fft_test::interleaved<float>(x);
            std::vector<float> split(2 * n), ref = inter;
            for (int k = 0; k < n; ++k) {
                split[k] = inter[2 * k];
                split[n + k] = inter[2 * k + 1];
            }
            ASSERT_EQ(csfft1d(job, n, split.data(), n, 1, c32.data()), 0);
            ASSERT_EQ(cfft1d(job, n, reinterpret_cast<FFTComplex32*>(ref.data()), 1, c32.data()),
                      0);
            for (int k = 0; k < n; ++k) {
                EXPECT_EQ(split[k], ref[2 * k]);
                EXPECT_EQ(split[n + k], ref[2 * k + 1]);
            }
            const auto dinter = fft_test::interleaved<double>(x);
            std::vector<double> dsplit(2 * n), dref = dinter;
            for (int k = 0; k < n; ++k) {
                dsplit[k] = dinter[2 * k];
                dsplit[n + k] = dinter[2 * k + 1];
            }
            ASSERT_EQ(zdfft1d(job, n, dsplit.data(), n, 1, c64.data()), 0);
            ASSERT_EQ(zfft1d(job, n, reinterpret_cast<FFTComplex64*>(dref.data()), 1, c64.data()),
                      0);
            for (int k = 0; k < n; ++k) {
                EXPECT_EQ(dsplit[k], dref[2 * k]);
                EXPECT_EQ(dsplit[n + k], dref[2 * k + 1]);
            }
        }
    }
}

TEST(ComplexInterface, SplitStorageWithZeroOffsetKeepsTheImaginaryPart) {
    const int n = 5;
    std::vector<FFTComplex32> coeff(n + 15);
    cfft1di(n, coeff.data());
    std::vector<float> a = {1, 2, 3, 4, 5};
    // With ioff = 0 each value is (a_k, a_k); its transform has equal real
    // and imaginary input, and the imaginary part is written last.
    std::vector<float> ref(2 * n);
    for (int k = 0; k < n; ++k) ref[2 * k] = ref[2 * k + 1] = a[k];
    ASSERT_EQ(cfft1d(-1, n, reinterpret_cast<FFTComplex32*>(ref.data()), 1, coeff.data()), 0);
    ASSERT_EQ(csfft1d(-1, n, a.data(), 0, 1, coeff.data()), 0);
    for (int k = 0; k < n; ++k) EXPECT_EQ(a[k], ref[2 * k + 1]) << "position " << k;
}

TEST(ComplexInterface, RoundTripMultipliesByTheLength) {
    const int n = 5;
    std::vector<FFTComplex32> c32(n + 15);
    cfft1di(n, c32.data());
    std::vector<FFTComplex32> a = {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}};
    ASSERT_EQ(cfft1d(-1, n, a.data(), 1, c32.data()), 0);
    ASSERT_EQ(cfft1d(1, n, a.data(), 1, c32.data()), 0);
    for (int k = 0; k < n; ++k) {
        EXPECT_NEAR(a[k].re, 5.0f * (k + 1), 1e-5);
        EXPECT_NEAR(a[k].im, 0.0f, 1e-5);
    }
    std::vector<FFTComplex64> c64(n + 15);
    zfft1di(n, c64.data());
    std::vector<double> d = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0};
    ASSERT_EQ(zdfft1d(-1, n, d.data(), 1, 2, c64.data()), 0);
    ASSERT_EQ(zdfft1d(1, n, d.data(), 1, 2, c64.data()), 0);
    for (int k = 0; k < n; ++k) {
        EXPECT_NEAR(d[2 * k], 5.0 * (k + 1), 1e-12);
        EXPECT_NEAR(d[2 * k + 1], 0.0, 1e-12);
    }
}

TEST(ComplexInterface, LengthOneWritesNoTableAndKeepsTheValue) {
    std::vector<FFTComplex32> coeff(16, FFTComplex32{std::nanf(""), std::nanf("")});
    ASSERT_EQ(cfft1di(1, coeff.data()), coeff.data());
    for (const auto& v : coeff) EXPECT_TRUE(std::isnan(v.re) && std::isnan(v.im));
    std::vector<FFTComplex64> zcoeff(16, FFTComplex64{std::nan(""), std::nan("")});
    ASSERT_EQ(zfft1di(1, zcoeff.data()), zcoeff.data());
    for (const auto& v : zcoeff) EXPECT_TRUE(std::isnan(v.re) && std::isnan(v.im));
    for (int job : {-1, 1}) {
        FFTComplex32 a[3] = {{1.25f, -3.5f}, {7, 7}, {8, 8}};
        EXPECT_EQ(cfft1d(job, 1, a, 1, coeff.data()), 0);
        EXPECT_EQ(cfft1d(job, 1, a, 2, coeff.data()), 0);
        EXPECT_TRUE(a[0].re == 1.25f && a[0].im == -3.5f);
        EXPECT_TRUE(a[1].re == 7 && a[2].re == 8);
        float s[2] = {0.5f, -0.75f};
        EXPECT_EQ(csfft1d(job, 1, s, 1, 1, coeff.data()), 0);
        EXPECT_TRUE(s[0] == 0.5f && s[1] == -0.75f);
        FFTComplex64 z = {2.5, 9.0};
        EXPECT_EQ(zfft1d(job, 1, &z, 1, zcoeff.data()), 0);
        EXPECT_TRUE(z.re == 2.5 && z.im == 9.0);
    }
}

void* refuse(std::size_t) {
    return nullptr;
}

// Restores the library's allocator at the end of a test.
struct FailingHeap {
    FailingHeap() { fft::detail::set_allocator(refuse); }
    ~FailingHeap() { fft::detail::set_allocator(nullptr); }
};

TEST(ComplexInterface, ScratchFailureLeavesTheDataAndReturnsMinusTen) {
    const int n = 4096;
    std::vector<FFTComplex64> coeff(n + 15);
    zfft1di(n, coeff.data());
    std::vector<FFTComplex64> a(2 * n, FFTComplex64{1, 2});
    std::vector<float> s(2 * n, 3.0f);
    std::vector<FFTComplex32> c32(n + 15);
    cfft1di(n, c32.data());
    FailingHeap heap;
    CaptureStderr();
    EXPECT_EQ(zfft1d(-1, n, a.data(), 1, coeff.data()), -10);
    EXPECT_EQ(zfft1d(-1, n, a.data(), 2, coeff.data()), -10);
    EXPECT_EQ(csfft1d(1, n, s.data(), n, 1, c32.data()), -10);
    EXPECT_EQ(GetCapturedStderr(),
              "Error in \"zfft1d\" \nunable to allocate 65536 bytes of scratch memory\n"
              "Error in \"zfft1d\" \nunable to allocate 131072 bytes of scratch memory\n"
              "Error in \"csfft1d\" \nunable to allocate 65536 bytes of scratch memory\n");
    for (const auto& v : a) EXPECT_TRUE(v.re == 1 && v.im == 2);
    for (float v : s) EXPECT_EQ(v, 3.0f);
    // Invalid arguments are reported before any memory is sought.
    CaptureStderr();
    EXPECT_EQ(zfft1d(0, n, a.data(), 1, coeff.data()), -1);
    EXPECT_EQ(GetCapturedStderr(), job_message("zfft1d"));
}

TEST(ComplexInterface, InitialiserHeapFailureReturnsNull) {
    FailingHeap heap;
    CaptureStderr();
    EXPECT_EQ(cfft1di(64, nullptr), nullptr);
    EXPECT_EQ(zfft1di(64, nullptr), nullptr);
    const std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("Error in \"cfft1di\""), std::string::npos);
    EXPECT_NE(err.find("Error in \"zfft1di\""), std::string::npos);
}

TEST(MemoryBound, ReadsTheLeadingDecimalInteger) {
    const struct {
        const char* value;  // null: unset
        long long bytes;
    } cases[] = {
        {nullptr, 10000000},
        {"  +5000x", 5000},
        {"-3", -3},
        {"abc", 10000000},
        {"30000000000", 30000000000LL},
        {"", 10000000},
        {"+", 10000000},
        {"0", 0},
        {"99999999999999999999999", 9223372036854775807LL},
    };
    ct_test::WorkDir dir("fftmem");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(fft::parse_maxmem(c.value), c.bytes);
        if (c.value) {
            dir.setenv("FFT_MAXMEM", c.value);
        } else {
            dir.unsetenv("FFT_MAXMEM");
        }
        EXPECT_EQ(fft::maxmem_bytes(), c.bytes);
    }
}

}  // namespace
