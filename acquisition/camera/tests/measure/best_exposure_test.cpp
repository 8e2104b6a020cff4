// The exposure search and the line fit over a scripted camera.

#include <gtest/gtest.h>

#include <string>

#include "../../src/lvcam_measure.hpp"
#include "camera/lvcam.h"
#include "scripted_camera.hpp"

namespace {

class ScriptedCamera : public ::testing::Test {
  protected:
    void SetUp() override { camera_ = &scripted::reset(); }
    void TearDown() override {
        std::free(buffer_);
        scripted::forget();
    }
    scripted::Camera* camera_ = nullptr;
    uint16_t* buffer_ = nullptr;
};

struct SearchCase {
    const char* name;
    double offset, slope;  // intensity = offset + slope x t
    float target, exposure1, exposure2, longest;
    int result;
    float found;  // the exposure stored, or -1 when none is stored
    const char* message;
};

class BestExposure : public ScriptedCamera, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(BestExposure, FindsTheExposureOnTheLine) {
    const SearchCase p = GetParam();
    camera_->intensity = [&](double t) { return p.offset + p.slope * t; };
    ASSERT_EQ(LVCamConfig(1, &buffer_, 16, 16, 0, 0, 0.1f, 1, 1, 1), 0);
    float found = -1.0f;
    testing::internal::CaptureStderr();
    const int rc =
        LVCamFindBestExp(1, &buffer_, &found, p.target, p.exposure1, p.exposure2, p.longest);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), p.message);
    EXPECT_EQ(rc, p.result);
    EXPECT_NEAR(found, p.found, 1e-4);
    if (p.result != 1) {
        ASSERT_EQ(camera_->exposed.size(), 2u);
        EXPECT_LT(camera_->exposed[0], camera_->exposed[1]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BestExposure,
    ::testing::Values(
        SearchCase{"OnTheLine", 500, 5000, 8000, 0.1f, 0.5f, 5, 0, 1.5f, ""},
        SearchCase{"ExposuresSwapped", 500, 5000, 8000, 0.5f, 0.1f, 5, 0, 1.5f, ""},
        SearchCase{"TooLittleResponse", 998.75, 12.5, 8000, 0.1f, 0.5f, 5, -422, -1.0f,
                   "LVCamFindBestExp: failure due to insufficient detector response (12.5 "
                   "counts/sec).\n"},
        SearchCase{"NegativeBecomesExposure1", 500, 5000, 100, 0.1f, 0.5f, 5, 0, 0.1f, ""},
        SearchCase{"RangeTooNarrow", 500, 5000, 8000, 0.1f, 0.101f, 5, 1, -1.0f,
                   "LVCamFindBestExp: error with exposure range.\n"},
        SearchCase{"TooShort", 0, 5000, 5, 0.1f, 0.5f, 5, -421, 0.001f,
                   "LVCamFindBestExp: required exposure too short.\n"},
        SearchCase{"TooLong", 500, 5000, 16000, 0.1f, 0.5f, 2, -420, 3.1f,
                   "LVCamFindBestExp: required exposure too long.\n"},
        SearchCase{"TargetAboveFullScale", 500, 5000, 16384, 0.1f, 0.5f, 5, 1, -1.0f,
                   "LVCamFindBestExp: the target intensity must be less than 16383.000000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinearFit, LineAndDegenerateData) {
    const double x[] = {1, 2, 3, 4}, y[] = {3, 5, 7, 9};
    double slope = 0, intercept = 0, r = 0;
    EXPECT_EQ(iLinearFit(x, y, 4, &slope, &intercept, &r), 0);
    EXPECT_DOUBLE_EQ(slope, 2.0);
    EXPECT_DOUBLE_EQ(intercept, 1.0);
    EXPECT_DOUBLE_EQ(r, 1.0);
    const double same[] = {2, 2, 2, 2};
    for (auto [xs, ys] : {std::pair{same, y}, std::pair{x, same}}) {
        EXPECT_EQ(iLinearFit(xs, ys, 4, &slope, &intercept, &r), 1);
        EXPECT_DOUBLE_EQ(slope, 0.0001);
        EXPECT_DOUBLE_EQ(intercept, 0.0);
        EXPECT_DOUBLE_EQ(r, 0.0);
    }
}

TEST(LinearFit, FitStopsWhereTheNoiseStopsRising) {
    const double levelling[] = {10, 20, 30, 30.2, 31};
    EXPECT_EQ(lvcam::fit_point_count(levelling, 5), 3);
    const double rising[] = {10, 20, 30, 40, 50};
    EXPECT_EQ(lvcam::fit_point_count(rising, 5), 5);
    EXPECT_EQ(lvcam::fit_point_count(levelling, 2), 2);
}

TEST_F(ScriptedCamera, PrimingExposureOfZeroBecomesATenth) {
    camera_->info.min_exposure = 0.0f;
    camera_->intensity = [](double t) { return 100 + 1000 * t; };
    float gain = -1, noise = -1;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(LVCamMeasurePerformance(1, &buffer_, 0, &gain, &noise, nullptr, 0.0f, nullptr), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "LVCamMeasurePerformance: invalid priming exposure. Setting to 0.100 secs\n");
    EXPECT_NE(out.find("Acquiring exposure 1 of 1 (0.100 secs)...\n"), std::string::npos) << out;
    EXPECT_FLOAT_EQ(camera_->exposed.back(), 0.1f);
    EXPECT_FLOAT_EQ(gain, -1.0f);     // mode 0 measures no gain
    EXPECT_FLOAT_EQ(noise, 0.0001f);  // identical dark images
}

TEST_F(ScriptedCamera, NoiselessSeriesKeepsTheRecordedGain) {
    // Uniform images: every pair has no noise, so the fit is degenerate.
    camera_->info.electrons_per_count = 3.5f;
    camera_->intensity = [](double t) { return 50 + 10000 * t; };
    float gain = -1, noise = -1;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(LVCamMeasurePerformance(1, &buffer_, 1, &gain, &noise, nullptr, 0.1f, nullptr), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors, "");
    EXPECT_NE(out.find("Acquiring exposure 8 of 8"), std::string::npos) << out;
    EXPECT_EQ(out.find("Acquiring exposure 9"), std::string::npos) << out;
    EXPECT_FLOAT_EQ(gain, 0.0f);
    EXPECT_FLOAT_EQ(camera_->info.electrons_per_count, 3.5f);
    EXPECT_NE(out.find("Camera Gain=0.00 electrons/count"), std::string::npos) << out;
    // The last exposure reaches half of full scale.
    EXPECT_NEAR(camera_->exposed.back(), (8191.5 - 50) / 10000, 1e-3);
}

}  // namespace
