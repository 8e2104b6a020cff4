// The camera measurement on the emulated cameras, whose model is the
// ground truth: conversion gain, read noise and the appended report.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "camera/cam_info.h"
#include "camera/lvcam.h"
#include "ct_test/work_dir.hpp"

namespace {

// Runs the library's performance measurement on an emulated camera and compares the result with
// the numbers the emulator generates its noise from. measure() fixes the gain and window, runs the
// measurement with both output streams captured, and leaves the text in out_ and errors_. Each run
// replaces those strings, so a test must look at them before it measures again.
class EmulatedMeasurement : public ::testing::Test {
  protected:
    void SetUp() override {
        int count = 0;
        ASSERT_EQ(LVCamOpen(&count), 0);
    }
    void TearDown() override {
        LVCamClose(1, &buffer_);
        LVCamClose(2, &buffer_);
        vLVCamReset();
    }
    // Mode 1 on a 320 x 256 image at gain 1; the result.
    int measure(int camera, const char* folder, float* gain, float* noise) {
        EXPECT_EQ(LVCamSetGain(camera, 1), 0);
        EXPECT_EQ(LVCamConfig(camera, &buffer_, 320, 256, 0, 0, 0.1f, 1, 1, CORNER_CCD_ROI), 0);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The result is kept so that both captures end before the return; a capture left open
        // would make the next measure() call fail.
        const int rc =
            LVCamMeasurePerformance(camera, &buffer_, 1, gain, noise, folder, 0.1f, nullptr);
        out_ = testing::internal::GetCapturedStdout();
        errors_ = testing::internal::GetCapturedStderr();
        return rc;
    }

    ct_test::WorkDir work_{"perf"};
    uint16_t* buffer_ = nullptr;
    std::string out_, errors_;
};

TEST_F(EmulatedMeasurement, GainAndReadNoiseMatchTheModel) {
    struct Case {
        int camera;
        double electrons, read_noise, dark_current;
    };
    for (const Case c : {Case{1, 7, 8, 0.09}, Case{2, 10, 11, 0.13}}) {
        float gain = 0, noise = 0;
        ASSERT_EQ(measure(c.camera, nullptr, &gain, &noise), 0) << errors_ << out_;
        EXPECT_NEAR(gain, c.electrons, 0.1 * c.electrons) << out_;
        // Camera 1 gives about 8 / 7 = 1.143 counts and camera 2 about 11 / 10 = 1.1; the dark
        // current over 0.001 s hardly matters.
        const double model =
            std::sqrt(c.read_noise * c.read_noise + 0.001 * c.dark_current) / c.electrons;
        EXPECT_NEAR(noise, model, 0.05 * model) << out_;
        // The measurement stores its gain in the camera's record, replacing the model's value
        // there.
        EXPECT_FLOAT_EQ(gsLVCamInfo[c.camera - 1]->electrons_per_count, gain);
        EXPECT_NE(out_.find("Acquiring exposure 8 of 8"), std::string::npos) << out_;
        EXPECT_NE(out_.find("Camera Gain="), std::string::npos);
    }
}

TEST_F(EmulatedMeasurement, ReportIsAppendedToTheRecordFile) {
    float gain = 0, noise = 0;
    ASSERT_EQ(measure(1, work_.path().c_str(), &gain, &noise), 0) << errors_;
    const std::string path = work_.file("Camera_performance_record_Emulator_Emulator");
    EXPECT_NE(out_.find(path + "\n"), std::string::npos) << out_;
    // The second run must add to the file and keep the first report, hence two separators below.
    ASSERT_EQ(measure(1, work_.path().c_str(), &gain, &noise), 0) << errors_;
    const std::string text = ct_test::read_file(path);
    size_t separators = 0;
    for (size_t at = 0;
         (at = text.find("======================================== ", at)) != std::string::npos;
         at++)
        separators++;
    EXPECT_EQ(separators, 2u) << text;
    // Searching backwards from position 0 can match only at the very start, so the file has to
    // begin with a separator.
    EXPECT_EQ(text.rfind("======================================== ", 0), 0u);
    EXPECT_NE(text.find("Signal and Noise Statistics:\n"), std::string::npos);
    EXPECT_NE(text.find("Variance versus Signal Data:\n"), std::string::npos);
    EXPECT_NE(text.find("Signal\tNoise2\tAvgDiff\n"), std::string::npos);
    EXPECT_NE(text.find("(n=8)"), std::string::npos) << text;
}

}  // namespace
