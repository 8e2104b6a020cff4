// The exposure search and the line fit over a scripted camera.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "../../src/lvcam_measure.hpp"
#include "camera/lvcam.h"
#include "scripted_camera.hpp"

namespace {

// Runs the exposure search and the gain and noise measurement against a simulated camera whose
// brightness is a function of exposure time. SetUp resets that camera and TearDown forgets it, so
// a test has to set intensity, and spread where image pairs should be noisy, before it calls a
// measuring function. The camera logs its exposures, and the tests compare these with the stored
// results and the printed text. The line fit is also tested alone, and the noise series uses it to
// work out the expected gain.
class ScriptedCamera : public ::testing::Test {
  protected:
    void SetUp() override { camera_ = &scripted::reset(); }
    void TearDown() override {
        // The buffer is allocated by the camera functions through its address; free also accepts
        // the null left when a test stops before that.
        std::free(buffer_);
        scripted::forget();
    }
    scripted::Camera* camera_ = nullptr;
    uint16_t* buffer_ = nullptr;
};

// A result of 0 is success and 1 a refused request. With -420 and -421 the computed exposure is
// still stored, with -422 it is not.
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
    // The function refers to p, so it may be called only while this test body is running.
    camera_->intensity = [&](double t) { return p.offset + p.slope * t; };
    ASSERT_EQ(LVCamConfig(1, &buffer_, 16, 16, 0, 0, 0.1f, 1, 1, 1), 0);
    // Still -1 after the call means that the search stored no exposure.
    float found = -1.0f;
    testing::internal::CaptureStderr();
    const int rc =
        LVCamFindBestExp(1, &buffer_, &found, p.target, p.exposure1, p.exposure2, p.longest);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), p.message);
    EXPECT_EQ(rc, p.result);
    EXPECT_NEAR(found, p.found, 1e-4);
    // Outside the refused requests the search takes exactly two exposures, the shorter one first
    // even when the caller passes them swapped.
    if (p.result != 1) {
        ASSERT_EQ(camera_->exposed.size(), 2u);
        EXPECT_LT(camera_->exposed[0], camera_->exposed[1]);
    }
}

// The exposure sought is (target - offset) / slope: (8000 - 500) / 5000 = 1.5. A target of 100
// gives -0.08, which exposure1 replaces. A target of 16000 needs 3.1, beyond the longest of 2, and
// 5 / 5000 = 0.001 is reported as too short. The range from 0.1 to 0.101 is refused as too narrow
// to draw a line through.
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
    // The points lie exactly on y = 2x + 1.
    const double x[] = {1, 2, 3, 4}, y[] = {3, 5, 7, 9};
    double slope = 0, intercept = 0, r = 0;
    EXPECT_EQ(iLinearFit(x, y, 4, &slope, &intercept, &r), 0);
    EXPECT_DOUBLE_EQ(slope, 2.0);
    EXPECT_DOUBLE_EQ(intercept, 1.0);
    EXPECT_DOUBLE_EQ(r, 1.0);
    const double same[] = {2, 2, 2, 2};
    // Equal x values leave no slope to compute, and equal y values no correlation. Either way the
    // fit returns 1 and stores the fixed values 0.0001, 0 and 0.
    for (auto [xs, ys] : {std::pair{same, y}, std::pair{x, same}}) {
        EXPECT_EQ(iLinearFit(xs, ys, 4, &slope, &intercept, &r), 1);
        EXPECT_DOUBLE_EQ(slope, 0.0001);
        EXPECT_DOUBLE_EQ(intercept, 0.0);
        EXPECT_DOUBLE_EQ(r, 0.0);
    }
}

TEST(LinearFit, FitStopsWhereTheNoiseStopsRising) {
    const double levelling[] = {10, 20, 30, 30.2, 31};
    // 30.2 is not above 30 x 1.02 = 30.6, so the count stops at 3. The 31 after it is not
    // considered, although it is more than 2 % above 30.2.
    EXPECT_EQ(lvcam::fit_point_count(levelling, 5), 3);
    const double rising[] = {10, 20, 30, 40, 50};
    EXPECT_EQ(lvcam::fit_point_count(rising, 5), 5);
    // The count passed in is a limit: later values in the array have no influence.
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
    // The corrected exposure must reach the camera and not just the message.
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
    // A degenerate fit returns a gain of 0, but that must not overwrite the 3.5 recorded for the
    // camera.
    EXPECT_FLOAT_EQ(gain, 0.0f);
    EXPECT_FLOAT_EQ(camera_->info.electrons_per_count, 3.5f);
    EXPECT_NE(out.find("Camera Gain=0.00 electrons/count"), std::string::npos) << out;
    // The last exposure reaches half of full scale.
    EXPECT_NEAR(camera_->exposed.back(), (8191.5 - 50) / 10000, 1e-3);
}

// A scripted series whose pair noise rises and then levels: the fit takes
// the points up to where the noise stops rising by 2 %, and the gain is the
// slope over those points.
struct SeriesCase {
    const char* name;
    std::vector<int> spread;  // amplitude of each pair of the series
    int fitted;
};

class NoiseSeries : public ScriptedCamera, public ::testing::WithParamInterface<SeriesCase> {};

TEST_P(NoiseSeries, FitsThePointsWhileTheNoiseRises) {
    const SeriesCase& c = GetParam();
    camera_->intensity = [](double t) { return 50 + 10000 * t; };
    // at throws when the measurement asks for more pairs than the case lists, so a longer series
    // fails instead of reading past the vector.
    camera_->spread = [&](int k) { return c.spread.at(size_t(k)); };
    FILE* record = std::tmpfile();
    ASSERT_NE(record, nullptr);
    float gain = -1, noise = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(LVCamMeasurePerformance(1, &buffer_, 1, &gain, &noise, nullptr, 0.1f, record), 0);
    testing::internal::GetCapturedStdout();
    // The position after the measurement's last write is the length of the text. The rewind that
    // follows is also needed because C requires repositioning between writing and reading the same
    // stream.
    std::string text(size_t(std::ftell(record)), '\0');
    std::rewind(record);
    ASSERT_EQ(std::fread(text.data(), 1, text.size(), record), text.size());
    std::fclose(record);

    double slope = 0, intercept = 0, r = 0;
    int n = 0;
    const size_t fit = text.find("\t\tSlope=");
    ASSERT_NE(fit, std::string::npos) << text;
    ASSERT_EQ(std::sscanf(text.c_str() + fit,
                          "\t\tSlope=%lf (e-/count)\n\t\tIntercept=%lf (counts)\n\t\tR=%lf (n=%d)",
                          &slope, &intercept, &r, &n),
              4)
        << text;
    EXPECT_EQ(n, c.fitted) << text;
    // The table: every pair of the series, noise^2 = (2a)^2 x 256 / 255 / 2.
    std::istringstream table(text.substr(text.find("Signal\tNoise2\tAvgDiff\n") + 22));
    std::vector<double> signal, noise2;
    // Reading ends at the first text that is not three numbers, which keeps anything printed after
    // the table out of the vectors.
    for (double s, v, d; table >> s >> v >> d;) {
        signal.push_back(s);
        noise2.push_back(v);
    }
    ASSERT_EQ(noise2.size(), c.spread.size()) << text;
    // For an amplitude of 2 this is 2 x 4 x 256 / 255 = 8.03.
    for (size_t k = 0; k < noise2.size(); k++)
        EXPECT_NEAR(noise2[k], 2.0 * c.spread[k] * c.spread[k] * 256 / 255, 1e-3) << k;
    double want_slope = 0, want_intercept = 0, want_r = 0;
    // Noise squared is x and signal is y, so the slope is the gain in electrons per count. Only
    // the first fitted points go in; the levelled ones would change the slope.
    iLinearFit(noise2.data(), signal.data(), c.fitted, &want_slope, &want_intercept, &want_r);
    EXPECT_NEAR(slope, want_slope, 1e-4 * std::abs(want_slope)) << text;
    // The points used must lie near a line, otherwise the slope compared below would say little.
    ASSERT_GT(want_r, 0.8);
    EXPECT_NEAR(gain, want_slope, 1e-4 * std::abs(want_slope));
    // Unlike in the noiseless series, a usable fit replaces the gain recorded for the camera.
    EXPECT_FLOAT_EQ(camera_->info.electrons_per_count, gain);
    EXPECT_FLOAT_EQ(noise, 0.0001f);  // identical dark images
}

// Noise squared grows with the square of the amplitude, so 2, 3, 4, 4 behaves as 4, 9, 16, 16 and
// stops after three pairs. In the second case the repeated 5 ends the fit, and the later 6 and 7
// do not resume it.
INSTANTIATE_TEST_SUITE_P(
    Levels, NoiseSeries,
    ::testing::Values(SeriesCase{"LevelsAfterThree", {2, 3, 4, 4, 4, 4, 4, 4}, 3},
                      SeriesCase{"LevelsAfterFive", {1, 2, 3, 4, 5, 5, 6, 7}, 5},
                      SeriesCase{"RisesThroughout", {1, 2, 3, 4, 5, 6, 7, 8}, 8},
                      // 41^2 = 1681 is above 40^2 x 1.02 = 1632: still rising.
                      SeriesCase{"JustAboveTwoPercent", {10, 20, 30, 40, 41, 41, 42, 43}, 5}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
