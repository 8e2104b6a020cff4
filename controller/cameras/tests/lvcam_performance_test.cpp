// The best-exposure search and its refusals on a driver whose frames are an
// exact function of the exposure, and the gain fit of the performance
// measurement on pairs of frames scripted to give an exact correlation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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

// The fit regresses x on y: the photon-transfer gain (electrons per count)
// is the slope of the signal (x) over the noise squared (y). Data without
// spread in either fails with a correlation of 0, which no gain passes.
TEST(LinearFit, FitsXOverYAndFailsWithoutSpread) {
    struct Case {
        const char* what;
        std::vector<double> y, x;
        int result;
        double slope, intercept, r;
    } cases[] = {
        {"shot noise of 2.5 e-/count", {40, 80, 160, 320}, {100, 200, 400, 800}, 0, 2.5, 0, 1},
        {"falling", {1, 2, 3}, {5, 3, 1}, 0, -2, 7, -1},
        {"flat x", {1, 2, 3, 4}, {5, 5, 5, 5}, 1, 0.0001, 0, 0},
        {"one point", {3}, {7}, 1, 0.0001, 0, 0},
        {"no points", {}, {}, 1, 0.0001, 0, 0},
    };
    for (const Case& c : cases) {
        double slope = -1, intercept = -1, r = -1;
        EXPECT_EQ(LVCamLinearFit(c.y.data(), c.x.data(), static_cast<int>(c.y.size()), &slope,
                                 &intercept, &r),
                  c.result)
            << c.what;
        EXPECT_DOUBLE_EQ(slope, c.slope) << c.what;
        EXPECT_DOUBLE_EQ(intercept, c.intercept) << c.what;
        EXPECT_NEAR(r, c.r, 1e-12) << c.what;
    }
}

// A camera of five pixels for the gain measurement: flat frames of 100 +
// 5000 counts/s before the dark frames (the exposure search), dark frames
// at 100 with one count of pair noise, then pairs whose signal and pair
// noise are scripted exactly: pixels 0 and 1 carry +t and -t in the first
// frame of a pair and the reverse in the second, so that the pair noise
// is t and the mean the pair's level.
class PairDriver : public FakeDriver {
  public:
    struct Point {
        uint16_t level, t;
    };
    PairDriver(DriverLog* log, std::vector<Point> points)
        : FakeDriver("pairs", log), points_(std::move(points)) {}
    int SetExp(int, void**, float exposure, int) override {
        exposure_ = exposure;
        return 0;
    }
    int Dark(int, void**, float, int) override {
        dark_ = true;
        return 0;
    }
    int Read(int, void**, uint16_t* image, float* maximum, float* minimum, float* mean, void*,
             const float*, const float*, float, float, int, const int*, int, int, int, int*,
             void*) override {
        std::vector<uint16_t> v(5);
        int level = 0, t = 0, sign = 1;
        if (dark_) {
            level = 100, t = 1, sign = darks_++ % 2 ? -1 : 1;
            dark_ = false;
        } else if (darks_ == 0) {
            level = static_cast<int>(100 + 5000 * exposure_ + 0.5f);
        } else {
            const size_t k = std::min(pairReads_ / 2, points_.size() - 1);
            level = points_[k].level, t = points_[k].t, sign = pairReads_++ % 2 ? -1 : 1;
        }
        for (auto& p : v) p = static_cast<uint16_t>(level);
        v[0] = static_cast<uint16_t>(level + sign * t);
        v[1] = static_cast<uint16_t>(level - sign * t);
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
    std::vector<Point> points_;
    float exposure_ = 0;
    bool dark_ = false;
    int darks_ = 0;
    size_t pairReads_ = 0;
};

// The variance-versus-signal fit of four pairs (their noise 2, 3, 4 and 7
// over a read noise of 1: n2 = 3, 8, 15, 48; a fifth pair as noisy as the
// fourth ends the fit): a correlation of exactly 0.8 leaves the gain unset,
// one above it sets the gain to the fit's slope.
TEST(PerformanceMeasurement, GainOnlyForACorrelationAboveEightTenths) {
    struct Case {
        double signal3;
        bool set;
    } cases[] = {{1072, false}, {1100, true}};
    for (const Case& c : cases) {
        const double n2[] = {3, 8, 15, 48}, signal[] = {100, 756, 688, c.signal3};
        double slope = 0, intercept = 0, r = 0;
        ASSERT_EQ(LVCamLinearFit(n2, signal, 4, &slope, &intercept, &r), 0);
        if (c.set) {
            ASSERT_GT(r, 0.8);
        } else {
            ASSERT_EQ(r, 0.8);  // the double nearest 0.8, as the code's constant
        }
        std::vector<PairDriver::Point> points;
        const uint16_t t[] = {2, 3, 4, 7};
        for (int k = 0; k < 4; ++k)
            points.push_back({static_cast<uint16_t>(100 + signal[k]), t[k]});
        DriverLog log;
        LVCamDrvInstallDriver(1, new PairDriver(&log, points));
        int total = 0;
        ASSERT_EQ(LVCamDrvOpen(&total, nullptr), 0);
        LVCamDrvInfo* info = LVCamDrvGetInfo(1);
        info->nx = 5, info->ny = 1, info->bitsPerPixel = 16;
        info->minExp = 0.001f, info->maxExp = 20.0f, info->conversionGain = 7.0f;
        ct_test::WorkDir work("lvperf", false, false);
        void* frame = nullptr;
        float gain = -1, read_noise = 0;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        LVCamMeasurePerformance(1, &frame, 1.0f, 1, &gain, &read_noise, work.path().c_str(),
                                nullptr);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "");
        EXPECT_FLOAT_EQ(read_noise, 1.0f);
        const std::string record = ct_test::read_file(work.file("Camera_performance_record"));
        char fit[96];
        std::snprintf(fit, sizeof fit, "\t\tR=%f (n=4)\n", r);
        EXPECT_NE(record.find(fit), std::string::npos) << record;
        EXPECT_FLOAT_EQ(gain, c.set ? static_cast<float>(slope) : 0.0f) << out;
        EXPECT_FLOAT_EQ(info->conversionGain, c.set ? static_cast<float>(slope) : 7.0f);
        LVCamDrvReset();
    }
}

// Pairs as noisy as each other (noise 3 over a read noise of 1: n2 = 8 at
// every signal) give the fit nothing to measure: its placeholder slope
// sets no gain.
TEST(PerformanceMeasurement, FlatNoiseSeriesLeavesTheGainUnset) {
    DriverLog log;
    LVCamDrvInstallDriver(1, new PairDriver(&log, {{300, 3}, {600, 3}, {900, 3}}));
    int total = 0;
    ASSERT_EQ(LVCamDrvOpen(&total, nullptr), 0);
    LVCamDrvInfo* info = LVCamDrvGetInfo(1);
    info->nx = 5, info->ny = 1, info->bitsPerPixel = 16;
    info->minExp = 0.001f, info->maxExp = 20.0f, info->conversionGain = 7.0f;
    ct_test::WorkDir work("lvperf", false, false);
    void* frame = nullptr;
    float gain = -1, read_noise = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    LVCamMeasurePerformance(1, &frame, 1.0f, 1, &gain, &read_noise, work.path().c_str(), nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(gain, 0.0f);
    EXPECT_EQ(info->conversionGain, 7.0f);
    const std::string record = ct_test::read_file(work.file("Camera_performance_record"));
    EXPECT_NE(record.find("\t\tR=0.000000 (n=2)\n"), std::string::npos) << record;
    LVCamDrvReset();
}

}  // namespace
