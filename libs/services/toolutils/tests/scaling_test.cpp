/*
 * Checks the conversion of float pixels to display values, first on single pixels and tiny images
 * with known results, then on large random planes. The large tests write their input to a file,
 * run a Python script on it and compare its output with the library's byte for byte. They are
 * skipped when numpy is not installed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "toolutils/talvanutils.h"

namespace {

// Converts one pixel and widens the result to int, so that one table can cover all output types.
// Modes other than 0 and 6 are read as signed 16-bit. A result of 77 would mean that nothing was
// written.
int scale_one(float v, int mode, ScaleSpec spec, int scale = 1) {
    if (mode == 0) {
        uint8_t out = 77;
        vScaleImg(&v, &out, mode, 1, 1, &spec, scale);
        return out;
    }
    if (mode == 6) {
        uint16_t out = 77;
        vScaleImg(&v, &out, mode, 1, 1, &spec, scale);
        return out;
    }
    int16_t out = 77;
    vScaleImg(&v, &out, mode, 1, 1, &spec, scale);
    return out;
}

TEST(TalvanScaling, ValuesMapThroughRangeAndGamma) {
    struct Case {
        int mode;
        ScaleSpec spec;
        int scale;
        float v;
        int want;
    };
    // The value -3 at gamma 2 covers the sign test before the power: squared, it would come out
    // positive and land at the top instead of -32768.
    const Case cases[] = {
        {0, {100, 200, 0}, 1, 150, 127},
        {0, {100, 200, 0}, 1, 99, 0},
        {0, {100, 200, 1}, 1, 250, 255},
        {1, {0, 1, 0}, 1, 0, -32768},
        {1, {0, 1, 0}, 1, 1, 32767},
        {1, {0, 1, 2}, 1, 0, -32768},
        {1, {0, 1, 2}, 1, -3, -32768},
        {6, {0, 1, 0}, 0, 70000, 65535},
        {6, {0, 1, 0}, 0, -5, 0},
        {0, {0, 1, 0}, 0, 12.9f, 12},
        {-1, {0, 100, 0}, 1, -50, 0},
        {-1, {0, 100, 0}, 1, 100, 32767},
        {0, {0, 100, 0.5f}, 1, 25, 127},
        // An empty range: at or below it the bottom, above it the top.
        {0, {5, 5, 0}, 1, 5, 0},
        {0, {5, 5, 0}, 1, 5.5f, 255},
        {1, {5, 5, 2}, 1, 4, -32768},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scale_one(c.v, c.mode, c.spec, c.scale), c.want)
            << "mode " << c.mode << " v " << c.v << " gamma " << c.spec.gamma;
}

// A NaN pixel (a failed division upstream) shows as the bottom of the
// range on every path, never as whatever its conversion happens to give.
TEST(TalvanScaling, NanPixelGivesTheBottomOfTheRange) {
    const float nan = std::nanf("");
    struct Case {
        int mode;
        ScaleSpec spec;
        int scale;
        int want;
    } cases[] = {
        {0, {0, 1, 0}, 0, 0},        {0, {0, 1, 0}, 1, 0},      {0, {0, 1, 2}, 1, 0},
        {1, {0, 1, 0}, 0, -32768},   {1, {0, 1, 0}, 1, -32768}, {1, {0, 1, 2}, 1, -32768},
        {6, {0, 1, 0}, 1, 0},        {-1, {0, 1, 0}, 1, 0},     {1, {0, nan, 0}, 1, -32768},
        {1, {0, 1, nan}, 1, -32768},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scale_one(nan, c.mode, c.spec, c.scale), c.want)
            << "mode " << c.mode << " scale " << c.scale << " max " << c.spec.max << " gamma "
            << c.spec.gamma;

    const float values[] = {nan, nan, nan};
    // Five entries, because a wave number from 0 to 4 may index them. The gamma of 2 sends the
    // second channel through the power path while the others stay linear.
    ScaleSpec specs[5] = {{0, 255, 0}, {0, 255, 2}, {0, 255, 0}, {0, 1, 0}, {0, 1, 0}};
    const unsigned int waves[3] = {0, 1, 2};
    for (int scale : {0, 1}) {
        // Starts at 7 so that a byte left unwritten does not pass for a 0.
        unsigned char rgb[3] = {7, 7, 7};
        vScaleImgRGB(values, rgb, waves, 1, 1, 1, specs, scale);
        EXPECT_EQ(rgb[0], 0) << scale;
        EXPECT_EQ(rgb[1], 0) << scale;
        EXPECT_EQ(rgb[2], 0) << scale;
    }
}

TEST(TalvanScaling, UnsupportedModeWritesNothing) {
    float v[2] = {1, 2};
    uint8_t out[2] = {9, 9};
    ScaleSpec spec{0, 1, 0};
    // Capturing must start before the call, as the message is printed inside it.
    testing::internal::CaptureStderr();
    // Mode 2 has no case in the switch, so only the message appears and both bytes stay 9.
    vScaleImg(v, out, 2, 2, 1, &spec, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unsupported data type (2) requested for scaling.\n");
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(out[1], 9);
}

TEST(TalvanScaling, RgbUsesEachChannelsWavelengthAndBlanksHighWaves) {
    // Two pixels a plane; three planes; rows 2.
    const float values[] = {0, 255, 10, 20, 50, 100};
    // With a width of 2 and one row, the channels read 0 and 255, 10 and 20, and 50 and 100. Each
    // of the first two spans its own range exactly, so a mixed-up spec would show.
    ScaleSpec specs[5] = {{0, 255, 0}, {10, 20, 0}, {0, 100, 2}, {0, 1, 0}, {0, 1, 0}};
    // Wave 5 is above 4, so the third channel is written as 0 and specs[5], which does not exist,
    // is not read.
    unsigned int waves[3] = {0, 1, 5};
    unsigned char rgb[6];
    std::memset(rgb, 7, sizeof rgb);
    vScaleImgRGB(values, rgb, waves, 2, 1, 1, specs, 1);
    EXPECT_EQ(rgb[0], 0);
    // Output is interleaved: the second pixel starts at byte 3.
    EXPECT_EQ(rgb[3], 255);
    EXPECT_EQ(rgb[1], 0);
    EXPECT_EQ(rgb[4], 255);
    EXPECT_EQ(rgb[2], 0);
    EXPECT_EQ(rgb[5], 0);
    waves[2] = 2;
    vScaleImgRGB(values, rgb, waves, 2, 1, 1, specs, 1);
    // The exact value is 63.75, and the fraction is cut, not rounded.
    EXPECT_EQ(rgb[2], 63);  // 255 * 0.5^2
    // The logarithm and power may end just below 255, which is cut to 254, hence the tolerance.
    EXPECT_NEAR(rgb[5], 255, 1);
    vScaleImgRGB(values, rgb, waves, 2, 1, 1, specs, 0);
    // Without scaling the range and gamma no longer matter, so 50 stays 50.
    EXPECT_EQ(rgb[2], 50);
    EXPECT_EQ(rgb[3], 255);
}

// 512 x 512 random values against the numpy float32 reference.
class TalvanScalingReference : public testing::Test {
  protected:
    // Pixels in one plane. The input holds three planes for the RGB test; the other test uses only
    // the first.
    static constexpr int kN = 512 * 512;
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running.
        if (system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0)
            GTEST_SKIP() << "numpy is not installed";
        // The fixed seed gives the same input on each run. The values reach beyond both ends of
        // every range used below, so the clamping is tested too.
        std::mt19937 rng(117);
        std::uniform_real_distribution<float> d(-200.0f, 1200.0f);
        values_.resize(3 * kN);
        for (float& v : values_) v = d(rng);
        in_ = dir_.file("values.f32");
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the script opens it.
        std::ofstream(in_, std::ios::binary)
            .write(reinterpret_cast<const char*>(values_.data()), values_.size() * sizeof(float));
    }
    // Runs the script on the saved input, with args added at the end of the command, and returns
    // the raw bytes it wrote.
    std::vector<unsigned char> reference(const std::string& args) {
        std::string out = dir_.file("ref.bin");
        std::string cmd = std::string("/usr/bin/python3 ") + SCALE_REFERENCE_PY + " " + in_ + " " +
                          std::to_string(kN) + " " + out + " " + args;
        EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
        std::ifstream f(out, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), {}};
    }
    ct_test::WorkDir dir_{"tusc"};
    std::vector<float> values_;
    std::string in_;
};

TEST_F(TalvanScalingReference, PlanesMatchNumpy) {
    struct Case {
        int mode;
        ScaleSpec spec;
        // Size of one output value, 1 or 2; it sets the buffer length and must match the mode.
        size_t bytes;
    };
    const Case cases[] = {
        {0, {100, 900, 0}, 1},   {0, {100, 900, 0.5f}, 1}, {1, {-100, 1000, 1}, 2},
        {1, {0, 1000, 2.2f}, 2}, {6, {0, 1100, 0}, 2},     {6, {50, 800, 0.7f}, 2},
        {-1, {0, 1000, 0}, 2},   {-1, {10, 700, 1.8f}, 2},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> out(kN * c.bytes);
        vScaleImg(values_.data(), out.data(), c.mode, 512, 512, &c.spec, 1);
        char args[128];
        // Nine significant digits carry a float through text without loss, so the script works
        // with exactly the same range and gamma.
        std::snprintf(args, sizeof args, "%d %.9g %.9g %.9g", c.mode, c.spec.min, c.spec.max,
                      c.spec.gamma);
        std::vector<unsigned char> ref = reference(args);
        // Checked first, so that a failed script shows up as a wrong size and not as wrong pixels.
        ASSERT_EQ(ref.size(), out.size()) << args;
        // Comparing inside EXPECT_TRUE keeps a failure from printing the two buffers.
        EXPECT_TRUE(ref == out) << "mode/min/max/gamma " << args;
    }
}

TEST_F(TalvanScalingReference, RgbMatchesNumpy) {
    ScaleSpec specs[5] = {{0, 1000, 0}, {-50, 700, 0.5f}, {100, 900, 2}, {0, 1, 0}, {0, 1, 0}};
    // No channel uses the spec of its own number, so confusing the channel with its wave would
    // change the result.
    unsigned int waves[3] = {1, 2, 0};
    std::vector<unsigned char> out(3 * kN);
    // The plane height equals the row count here, so the three planes are converted whole.
    vScaleImgRGB(values_.data(), out.data(), waves, 512, 512, 512, specs, 1);
    std::string args = "rgb 1 2 0";
    // All five specs are passed on, including the two that no channel uses.
    for (const auto& s : specs) {
        char b[64];
        std::snprintf(b, sizeof b, " %.9g %.9g %.9g", s.min, s.max, s.gamma);
        args += b;
    }
    std::vector<unsigned char> ref = reference(args);
    ASSERT_EQ(ref.size(), out.size());
    EXPECT_TRUE(ref == out);
}

}  // namespace
