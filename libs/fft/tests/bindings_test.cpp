// The bindings: allocation sizes and result codes of the initialisers, the
// by-reference null-array message, results passed through, and concurrent
// plane transforms on one coefficient array.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fft_bindings.h"
#include "support.hpp"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

std::vector<std::size_t> requests;
bool refuse_all = false;

void* recording(std::size_t bytes) {
    requests.push_back(bytes);
    return refuse_all ? nullptr : std::malloc(bytes);
}

// Records the library's heap requests for one scope.
struct RecordedHeap {
    explicit RecordedHeap(bool refuse = false) {
        requests.clear();
        refuse_all = refuse;
        fft::detail::set_allocator(recording);
    }
    ~RecordedHeap() { fft::detail::set_allocator(nullptr); }
};

std::string null_message(const std::string& name) {
    return name +
           ": invalid workspace pointer. FORTRAN programs are responsible for allocating "
           "workspace memory.\n";
}

TEST(Bindings, ValueFormsAllocateTheirSizeOnceAndRefill) {
    FFTComplex32* c = nullptr;
    {
        RecordedHeap heap;
        EXPECT_EQ(FFT_c32_1di_val(8, &c), 0);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(requests, std::vector<std::size_t>{28 * sizeof(FFTComplex32)});
        FFTComplex32* before = c;
        std::memset(c, 0, 28 * sizeof(FFTComplex32));
        EXPECT_EQ(FFT_c32_1di_val(8, &c), 0);
        EXPECT_EQ(c, before);
        EXPECT_EQ(requests.size(), 1u);
    }
    std::vector<FFTComplex32> ref(8 + 15);
    cfft1di(8, ref.data());
    EXPECT_EQ(std::memcmp(c, ref.data(), 8 * sizeof(FFTComplex32) + 4 * 4), 0);
    std::free(c);
    float* f = nullptr;
    {
        RecordedHeap heap;
        EXPECT_EQ(FFT_f32_2di_val(64, 64, &f), 0);
        EXPECT_EQ(requests, std::vector<std::size_t>{301 * sizeof(float)});
    }
    std::free(f);
    struct Case {
        const char* name;
        std::size_t bytes;
        int (*call)(void**);
    };
    const Case cases[] = {
        {"FFT_z64_1di_val", 30 * 16,
         [](void** p) { return FFT_z64_1di_val(10, (FFTComplex64**)p); }},
        {"FFT_f32_1dui_val", 30 * 4, [](void** p) { return FFT_f32_1dui_val(10, (float**)p); }},
        {"FFT_d64_2dui_val", (10 + 12 + 60) * 8,
         [](void** p) { return FFT_d64_2dui_val(10, 6, (double**)p); }},
        {"FFT_f32_2dui_val", (10 + 12 + 60) * 4,
         [](void** p) { return FFT_f32_2dui_val(10, 6, (float**)p); }},
        {"FFT_z64_3di_val", (4 + 10 + 12 + 100) * 16,
         [](void** p) { return FFT_z64_3di_val(4, 5, 6, (FFTComplex64**)p); }},
        {"FFT_f32_3di_val", (4 + 15 + 18 + 150) * 4,
         [](void** p) { return FFT_f32_3di_val(4, 5, 6, (float**)p); }},
        {"FFT_d64_3dui_val", (4 + 10 + 12 + 100) * 8,
         [](void** p) { return FFT_d64_3dui_val(4, 5, 6, (double**)p); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        void* p = nullptr;
        RecordedHeap heap;
        EXPECT_EQ(k.call(&p), 0);
        EXPECT_NE(p, nullptr);
        EXPECT_EQ(requests, std::vector<std::size_t>{k.bytes});
        std::free(p);
    }
}

TEST(Bindings, InitialisersReportRejectionsAndFailures) {
    std::vector<FFTComplex32> given(32);
    FFTComplex32* pointer = given.data();
    CaptureStderr();
    EXPECT_EQ(FFT_c32_1di_val(0, &pointer), 1);
    EXPECT_EQ(pointer, given.data());
    EXPECT_EQ(GetCapturedStderr(), "Error in \"cfft1di\" \n\"n\" should be strictly positive\n");
    const int zero = 0;
    CaptureStderr();
    EXPECT_EQ(FFT_c32_1di(&zero, given.data()), 1);
    EXPECT_EQ(GetCapturedStderr(), "Error in \"cfft1di\" \n\"n\" should be strictly positive\n");
    // A rejected value form keeps no allocation and leaves the pointer null.
    float* f = nullptr;
    {
        RecordedHeap heap;
        CaptureStderr();
        EXPECT_EQ(FFT_f32_2dui_val(8, 0, &f), 1);
        EXPECT_EQ(FFT_f32_1di_val(3188646, &f), 1);
        GetCapturedStderr();
        EXPECT_EQ(f, nullptr);
    }
    double* d = nullptr;
    {
        RecordedHeap heap(true);
        CaptureStderr();
        EXPECT_EQ(FFT_d64_2dui_val(8, 8, &d), 3);
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_EQ(d, nullptr);
    }
    const int n = 8;
    CaptureStderr();
    EXPECT_EQ(FFT_f32_2dui(&n, &n, nullptr), 4);
    EXPECT_EQ(FFT_d64_2dui(&n, &n, nullptr), 4);
    EXPECT_EQ(FFT_z64_1di(&n, nullptr), 4);
    EXPECT_EQ(FFT_f32_1dui(&n, nullptr), 4);
    EXPECT_EQ(FFT_c32_3di(&n, &n, &n, nullptr), 4);
    EXPECT_EQ(FFT_f32_3dui(&n, &n, &n, nullptr), 4);
    EXPECT_EQ(FFT_d64_3dui(&n, &n, &n, nullptr), 4);
    EXPECT_EQ(GetCapturedStderr(), null_message("FFT_f32_2dui") + null_message("FFT_d64_2dui") +
                                       null_message("FFT_z64_1di") + null_message("FFT_f32_1dui") +
                                       null_message("FFT_c32_3di") + null_message("FFT_f32_3dui") +
                                       null_message("FFT_d64_3dui"));
}

TEST(Bindings, TransformsReturnTheEntryPointsResult) {
    FFTComplex32* c = nullptr;
    ASSERT_EQ(FFT_c32_1di_val(8, &c), 0);
    std::vector<FFTComplex32> a(8, FFTComplex32{1, 0});
    CaptureStderr();
    EXPECT_EQ(FFT_c32_1d_val(0, 8, a.data(), c), -1);
    const int job = 0, n = 8;
    EXPECT_EQ(FFT_c32_1d(&job, &n, a.data(), c), -1);
    EXPECT_EQ(GetCapturedStderr(),
              "Error in \"cfft1d\" \n\"job\" should be +1 or -1\n"
              "Error in \"cfft1d\" \n\"job\" should be +1 or -1\n");
    EXPECT_EQ(FFT_c32_1d_val(-1, 8, a.data(), c), 0);
    EXPECT_EQ(a[0].re, 8.0f);
    std::free(c);
    // The double forms tramblex uses, against the entry points.
    const int nx = 12, ny = 10, lda = 14, fwd = -1, bwd = 1;
    std::vector<double> dc(nx + 2 * ny + 60);
    EXPECT_EQ(FFT_d64_2dui(&nx, &ny, dc.data()), 0);
    std::vector<double> x(lda * ny), y;
    for (std::size_t k = 0; k < x.size(); ++k) x[k] = double(k % 7) - 3;
    y = x;
    EXPECT_EQ(FFT_d64_2du(&fwd, &nx, &ny, x.data(), &lda, dc.data()), 0);
    EXPECT_EQ(dfft2du(-1, nx, ny, y.data(), lda, dc.data()), 0);
    EXPECT_EQ(x, y);
    EXPECT_EQ(FFT_d64_2du(&bwd, &nx, &ny, x.data(), &lda, dc.data()), 0);
    std::vector<FFTComplex64> zc(n + 15);
    EXPECT_EQ(FFT_z64_1di(&n, zc.data()), 0);
    std::vector<FFTComplex64> z(n), w(n);
    for (int k = 0; k < n; ++k) z[k] = w[k] = {double(k), -0.5 * k};
    EXPECT_EQ(FFT_z64_1d(&bwd, &n, z.data(), zc.data()), 0);
    EXPECT_EQ(zfft1d(1, n, w.data(), 1, zc.data()), 0);
    EXPECT_EQ(std::memcmp(z.data(), w.data(), n * sizeof(FFTComplex64)), 0);
}

// Eight threads transform the planes of one volume with one coefficient
// array, as the deconvolution engine does, and reproduce the serial bits.
TEST(Bindings, ConcurrentPlaneTransformsReproduceTheSerialBits) {
    const int nx = 300, ny = 210, lda = 2 * (nx / 2 + 1), planes = 24;
    float* coeff = nullptr;
    ASSERT_EQ(FFT_f32_2dui_val(nx, ny, &coeff), 0);
    const std::size_t plane = static_cast<std::size_t>(lda) * ny;
    std::vector<float> volume(plane * planes);
    for (std::size_t k = 0; k < volume.size(); ++k) volume[k] = float(int(k * 40503u % 1999) - 999);
    auto serial = volume;
    for (int p = 0; p < planes; ++p) {
        ASSERT_EQ(FFT_f32_2du_val(-1, nx, ny, &serial[p * plane], lda, coeff), 0);
        ASSERT_EQ(FFT_f32_2du_val(1, nx, ny, &serial[p * plane], lda, coeff), 0);
    }
    std::vector<std::thread> threads;
    std::vector<int> results(planes, -99);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int p = t; p < planes; p += 8) {
                results[p] = FFT_f32_2du_val(-1, nx, ny, &volume[p * plane], lda, coeff);
                results[p] += FFT_f32_2du_val(1, nx, ny, &volume[p * plane], lda, coeff);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(results, std::vector<int>(planes, 0));
    EXPECT_EQ(std::memcmp(serial.data(), volume.data(), volume.size() * sizeof(float)), 0);
    std::free(coeff);
}

}  // namespace
