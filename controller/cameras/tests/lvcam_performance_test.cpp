// The best-exposure search and its refusals on a driver whose frames are an
// exact function of the exposure.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "fake_driver.hpp"
#include "mc770/lvcam.h"

namespace {

using lvcam_test::DriverLog;
using lvcam_test::FakeDriver;

// Frames of 20 pixels: `values(exposure)` gives them.
class ResponseDriver : public FakeDriver {
  public:
    ResponseDriver(DriverLog* log, std::function<std::vector<uint16_t>(float)> values)
        : FakeDriver("response", log), values_(std::move(values)) {}
    int SetExp(int, void**, float exposure, int) override {
        exposure_ = exposure;
        return 0;
    }
    int Read(int, void**, uint16_t* image, float* maximum, float* minimum, float* mean, void*,
             const float*, const float*, float, float, int, const int*, int, int, int, int*,
             void*) override {
        std::vector<uint16_t> v = values_(exposure_);
        double sum = 0;
        *maximum = 0, *minimum = 65535;
        for (size_t i = 0; i < v.size(); ++i) {
            image[i] = v[i];
            sum += v[i];
            *maximum = std::max<float>(*maximum, v[i]);
            *minimum = std::min<float>(*minimum, v[i]);
        }
        *mean = static_cast<float>(sum / v.size());
        return 0;
    }

  private:
    std::function<std::vector<uint16_t>(float)> values_;
    float exposure_ = 0;
};

class BestExposure : public ::testing::Test {
  protected:
    void TearDown() override { LVCamDrvReset(); }
    void open(std::function<std::vector<uint16_t>(float)> values, int bits = 16) {
        LVCamDrvInstallDriver(1, new ResponseDriver(&log_, std::move(values)));
        int total = 0;
        ASSERT_EQ(LVCamDrvOpen(&total, nullptr), 0);
        LVCamDrvInfo* r = LVCamDrvGetInfo(1);
        r->nx = 20, r->ny = 1, r->bitsPerPixel = bits, r->minExp = 0.001f;
    }
    // Constant frames at 0.1 s and 0.6 s, the second with `low` of its 20
    // pixels one count lower.
    static std::function<std::vector<uint16_t>(float)> two_levels(uint16_t first, uint16_t second,
                                                                  int low = 0) {
        return [=](float t) {
            std::vector<uint16_t> v(20, t < 0.3f ? first : second);
            for (int i = 0; i < low && t >= 0.3f; ++i) --v[i];
            return v;
        };
    }
    ct_test::WorkDir work_{"lvbest", false, false};
    DriverLog log_;
    void* frame_ = nullptr;
};

TEST_F(BestExposure, SlopeOfTwentyCountsPerSecondIsTheLeastAccepted) {
    open(two_levels(100, 110));
    float best = 0;
    EXPECT_EQ(LVCamFindBestExp(1, &frame_, 150.0f, 0.1f, 0.6f, 10.0f, &best), 0);
    EXPECT_NEAR(best, 2.6f, 1e-3);  // (150 - 98) / 20

    LVCamDrvReset();
    open(two_levels(100, 110, 1));  // mean 109.95: 19.9 counts/s
    testing::internal::CaptureStderr();
    EXPECT_EQ(LVCamFindBestExp(1, &frame_, 150.0f, 0.6f, 0.1f, 10.0f, &best),
              LVCAM_BEST_EXP_FAILED_3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "LVCamFindBestExp: failure due to insufficient detector response (19.9 "
              "counts/sec).\n");
}

TEST_F(BestExposure, RefusalsAndLimits) {
    struct Case {
        float target, e1, e2, maximum;
        int bits;
        int result;
        const char* message;
    } cases[] = {
        {20000, 0.1f, 0.6f, 10, 14, 1,
         "LVCamFindBestExp: the target intensity must be less than 16383.000000"},
        {150, 0.1f, 0.1015f, 10, 16, 1,
         "LVCamFindBestExp: error with exposure range (0.100,0.101,0.001).\n"},
        {150, 0.1f, 0.6f, 2.0f, 16, LVCAM_BEST_EXP_FAILED_1,
         "LVCamFindBestExp: required exposure too long.\n"},
        // Best exposure 0.0001 s: too short, and above a maximum of 0.
        {98.002f, 0.1f, 0.6f, 0.0f, 16, LVCAM_BEST_EXP_FAILED_1,
         "LVCamFindBestExp: required exposure too short.\n"
         "LVCamFindBestExp: required exposure too long.\n"},
    };
    for (const Case& c : cases) {
        open(two_levels(100, 110), c.bits);
        float best = -1;
        testing::internal::CaptureStderr();
        EXPECT_EQ(LVCamFindBestExp(1, &frame_, c.target, c.e1, c.e2, c.maximum, &best), c.result)
            << c.message;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        LVCamDrvReset();
    }
}

TEST(LinearFit, DegenerateDataAndAKnownLine) {
    const double y[] = {1, 2, 3, 4}, x[] = {3, 5, 7, 9};
    double slope = 0, intercept = 0, r = 0;
    EXPECT_EQ(LVCamLinearFit(y, x, 4, &slope, &intercept, &r), 0);
    EXPECT_DOUBLE_EQ(slope, 2.0);
    EXPECT_DOUBLE_EQ(intercept, 1.0);
    EXPECT_DOUBLE_EQ(r, 1.0);
    const double flat[] = {2, 2, 2, 2};
    EXPECT_EQ(LVCamLinearFit(flat, x, 4, &slope, &intercept, &r), 1);
    EXPECT_DOUBLE_EQ(slope, 0.0001);
    EXPECT_EQ(r, 0);
}

}  // namespace
