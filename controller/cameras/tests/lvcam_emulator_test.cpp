// The camera emulator through the dispatch functions: its two cameras, the
// computed images (uniform field, Gaussian spot, binning, gain, dark frames,
// rows), stored image files under the root's temp folder, hot pixels and the
// operations with limits.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "mc770/lvcam.h"
#include "mc770/lvcam_emulator.h"
#include "ct_test/work_dir.hpp"

namespace {

// Gives each test its own work folder and two freshly opened emulator cameras, so stored images
// and settings do not carry over from one test to the next.
class Emulator : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set before the cameras are opened, so that image files are looked up under this test's
        // folder.
        work_.setenv("mc770_lv", work_.path());
        // Two entries are filled and the rest of the array is zero, which gives the total of 2
        // checked below.
        int types[LVCAM_MAX_CAMERAS] = {3, 3};
        int total = 0;
        ASSERT_EQ(LVCamDrvOpen(&total, types), 0);
        ASSERT_EQ(total, 2);
        ASSERT_EQ(LVCamDrvSetExp(1, &frame_, 0.1f, 0), 0);  // hands out the frame
        // Large enough for the full 1610 by 1410 sensor. Smaller images fill only the front, and
        // what lies behind is left over from earlier shots.
        image_.assign(1610 * 1410, 0);
    }
    // Runs before work_ is destroyed, so the cameras are dropped while the folder still exists.
    void TearDown() override { LVCamDrvReset(); }

    // nx and ny count binned pixels: 800 by 700 with 2 by 2 binning covers 1600 by 1400 on the
    // sensor. A failed ASSERT here leaves only this helper, and the calling test goes on.
    void configure(int camera, int nx, int ny, float exposure, int bx = 1, int by = 1) {
        ASSERT_EQ(LVCamDrvConfig(camera, &frame_, nx, ny, 0, 0, bx, by, -1, exposure), 0);
    }

    // Exposes and reads camera 1 (or `camera`); returns the mean.
    float shoot(int camera = 1, int dark = 0) {
        if (dark)
            EXPECT_EQ(LVCamDrvDark(camera, &frame_, 0.0f, 0), 0);
        else
            EXPECT_EQ(LVCamDrvExpose(camera, &frame_, 0), 0);
        EXPECT_EQ(LVCamDrvGetStatus(camera), LVCAM_STATUS_READOUT_DONE);
        float high = 0, low = 0, mean = 0;
        int saturated = -1;
        // No dark image, slope image or bad pixel list is passed, so image_ receives the pixels
        // uncorrected. The 1 after the correction flag asks for the statistics.
        EXPECT_EQ(LVCamDrvRead(camera, &frame_, image_.data(), &high, &low, &mean, nullptr, nullptr,
                               nullptr, 0.0f, 0.0f, 0, nullptr, 0, 1, 0, &saturated, nullptr),
                  0);
        // The extremes describe the latest shot only, so a test has to check them before it calls
        // shoot() again.
        low_ = low;
        high_ = high;
        return mean;
    }

    // Zero-based and row by row, with the current width of camera 1: at 64 columns, (63, 63) is
    // element 4095. Do not use it on an image of camera 2 or after changing the width without a
    // new shot.
    uint16_t at(int column, int row) const {
        return image_[static_cast<size_t>(row) * LVCamGetNX(1) + column];
    }

    // Writes bare pixels without a header; the size is carried by the file name. The vector may be
    // shorter than nx * ny, which is how a test makes a truncated file. The mkdir result is
    // ignored because the folder exists on a second call.
    void store(int nx, int ny, const std::vector<uint16_t>& pixels) {
        mkdir((work_.path() + "/temp").c_str(), 0755);
        FILE* file = std::fopen(LVCamEmulatorImagePath(nx, ny).c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(pixels.data(), sizeof(uint16_t), pixels.size(), file);
        std::fclose(file);
    }

    ct_test::WorkDir work_{"emul", false, false};
    // Points to the buffer handed out by SetExp and Config; the fixture never frees it.
    void* frame_ = nullptr;
    std::vector<uint16_t> image_;
    float low_ = 0, high_ = 0;
};

TEST_F(Emulator, OpensTwo1600By1400Cameras) {
    for (int camera = 1; camera <= 2; ++camera) {
        const LVCamDrvInfo* r = LVCamDrvGetInfo(camera);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->typeCode, camera - 1);
        EXPECT_STREQ(r->cameraName, "Emulator");
        EXPECT_EQ(r->nx, 1600);
        EXPECT_EQ(r->ny, 1400);
        // Two values are packed into one number: 1610 * 10000 + 1410. The same trick below gives
        // x1 = 1 and x2 = 1600 as 11600, and the three binning methods 1, 2 and 1 as 121.
        EXPECT_EQ(r->maxCols * 10000 + r->maxRows, 16101410);
        EXPECT_EQ(r->maxUsableCols * 10000 + r->maxUsableRows, 16001400);
        EXPECT_EQ(r->maxBinX, 16);
        EXPECT_EQ(r->bitsPerPixel, 14);
        EXPECT_EQ(r->bytesPerPixel, 2);
        EXPECT_EQ(r->roiType, LVCAM_ROI_CORNER);
        EXPECT_EQ(r->x1 * 10000 + r->x2, 11600);
        EXPECT_FLOAT_EQ(r->exposure, 0.1f);
        EXPECT_EQ(r->binMethod * 100 + r->swBinMethod * 10 + r->txBinMethod, 121);
        EXPECT_FLOAT_EQ(r->readNoise, 3.0f * camera + 5.0f);
        EXPECT_FLOAT_EQ(r->conversionGain, 3.0f * camera + 4.0f);
        // Both depths equal 16384 times twice the conversion gain: 16384 * 14 for camera 1 and
        // 16384 * 20 for camera 2.
        EXPECT_FLOAT_EQ(r->wellDepth, camera == 1 ? 229376.0f : 327680.0f);
        EXPECT_NEAR(r->darkCurrent, camera == 1 ? 0.09 : 0.13, 1e-6);
        float shortest = 0, longest = 0;
        EXPECT_EQ(LVCamDrvGetMinMaxExpTime(camera, &shortest, &longest), 0);
        EXPECT_FLOAT_EQ(shortest, 0.001f);
        EXPECT_FLOAT_EQ(longest, 120.0f);
    }
}

TEST_F(Emulator, UniformFieldLevelFollowsExposureAndGain) {
    // The level is 50 + 1000 * exposure, so 0.1 gives 150 and 1.0 gives 1050. Averaging over two
    // million pixels lets the tolerance be far smaller than the noise.
    EXPECT_NEAR(shoot(), 150.0, 1.0);
    EXPECT_GT(high_ - low_, 10.0f);  // there is noise
    EXPECT_NEAR(shoot(2), 150.0, 1.0);
    configure(1, 1600, 1400, 1.0f);
    EXPECT_NEAR(shoot(), 1050.0, 1.5);
    // Gain 2 (factor 4) scales the model and then the image again.
    configure(1, 1600, 1400, 0.1f);
    ASSERT_EQ(LVCamDrvSetGain(1, 2), 0);
    // The model gives 50 + 100 * 4 = 450, and scaling the image by 4 again gives 1800.
    EXPECT_NEAR(shoot(), 450.0 * 4.0, 8.0);
    // ... limited to full scale.
    configure(1, 1600, 1400, 5.0f);
    shoot();
    // The minimum is checked, so every pixel has to be at the limit. It also shows that the gain
    // survives configure: at factor 1 the level would be only 5050.
    EXPECT_EQ(low_, 16383.0f);
    // Gain 3 (0.5) lowers the model only.
    ASSERT_EQ(LVCamDrvSetGain(1, 3), 0);
    configure(1, 1600, 1400, 0.2f);
    // The model gives 50 + 200 * 0.5 = 150. A second scaling, as with gain 2, would give 75.
    EXPECT_NEAR(shoot(), 150.0, 1.0);
}

// Frames taken within one second carry independent noise: the mean of four
// has half the scatter of one, and dark frames and rows differ too.
TEST_F(Emulator, SuccessiveFramesDrawFreshNoise) {
    // The size must not be square, or the Gaussian spot would dominate the spread and hide the
    // noise.
    configure(1, 400, 300, 0.1f);
    const size_t pixels = 400 * 300;
    std::vector<double> sum(pixels, 0.0);
    std::vector<uint16_t> first;
    for (int frame = 0; frame < 4; ++frame) {
        EXPECT_NEAR(shoot(), 150.0, 1.0);
        if (frame == 0) first.assign(image_.begin(), image_.begin() + long(pixels));
        for (size_t i = 0; i < pixels; ++i) sum[i] += image_[i];
    }
    // Standard deviation from the mean square minus the squared mean. Taking a function of the
    // pixel index lets it serve both one frame and the average of four.
    auto spread = [&](auto value) {
        double m = 0, m2 = 0;
        for (size_t i = 0; i < pixels; ++i) {
            const double v = value(i);
            m += v;
            m2 += v * v;
        }
        m /= double(pixels);
        return std::sqrt(m2 / double(pixels) - m * m);
    };
    const double single = spread([&](size_t i) { return double(first[i]); });
    const double averaged = spread([&](size_t i) { return sum[i] / 4.0; });
    // Without noise the ratio below would divide by zero or mean nothing, so the test stops here.
    ASSERT_GT(single, 1.0);
    // Averaging four independent frames divides the scatter by sqrt(4). Four identical frames
    // would give a ratio of 1.
    EXPECT_NEAR(averaged / single, 0.5, 0.05) << single << " " << averaged;

    shoot(1, 1);
    first.assign(image_.begin(), image_.begin() + long(pixels));
    shoot(1, 1);
    EXPECT_FALSE(std::equal(first.begin(), first.end(), image_.begin())) << "dark frames";

    std::vector<uint16_t> row(400), again(400);
    ASSERT_EQ(LVCamDrvReadRow(1, row.data(), 0), 0);
    ASSERT_EQ(LVCamDrvReadRow(1, again.data(), 0), 0);
    EXPECT_NE(row, again) << "rows";
}

TEST_F(Emulator, SquareImageIsAGaussianSpotOverFifty) {
    configure(1, 512, 512, 0.5f);
    shoot();
    const double centre = at(256, 256), corner = at(0, 0);
    // The corner is about 4.3 sigma from the centre, where the spot adds less than 0.1, so it
    // shows the base of 50 plus a little noise.
    EXPECT_NEAR(corner, 51.5, 1.5);
    EXPECT_NEAR(centre - corner, 500.0, 12.0);
    // Half way to the edge (2 sigma on the x axis) the spot is down to e^-2.
    const double two_sigma = at(256 + 170, 256) - corner;
    // With sigma 85, the expected value is 500 * e^-2, about 67.7. The row stays at the centre, so
    // only the column distance counts.
    EXPECT_NEAR(two_sigma, 500.0 * std::exp(-170.0 * 170.0 / (2.0 * 85 * 85)), 12.0);
}

TEST_F(Emulator, BinningMakesBlocksOfOneValue) {
    configure(1, 800, 700, 0.1f, 2, 2);
    EXPECT_NEAR(shoot(), 150.0, 1.0);
    for (int block = 0; block < 20; ++block) {
        // Doubling makes both coordinates even, so they start a 2 by 2 block; an odd start would
        // straddle two blocks. The last block tried is at (494, 266), well inside the 800 by 700
        // image.
        int c = 2 * (block * 13 % 399), r = 2 * (block * 7 % 349);
        EXPECT_EQ(at(c, r), at(c + 1, r)) << c << "," << r;
        EXPECT_EQ(at(c, r), at(c, r + 1)) << c << "," << r;
        EXPECT_EQ(at(c, r), at(c + 1, r + 1)) << c << "," << r;
    }
    const LVCamDrvInfo* r = LVCamDrvGetInfo(1);
    EXPECT_EQ(r->mx, 1600);
    EXPECT_EQ(r->nx0, 800);
}

TEST_F(Emulator, StoredImageIsReturnedAsStoredAndScaledByGain) {
    std::vector<uint16_t> ramp(64 * 64);
    // Each pixel has its own value, so a shifted or transposed image would not match. The largest,
    // 2 * 4095 = 8190, still fits in 14 bits.
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint16_t>(2 * i);
    store(64, 64, ramp);
    configure(1, 64, 64, 0.01f, 1, 1);
    shoot();
    EXPECT_TRUE(std::equal(ramp.begin(), ramp.end(), image_.begin()));
    // Binning is not simulated on a stored image.
    configure(1, 64, 64, 0.01f, 2, 2);
    shoot();
    EXPECT_TRUE(std::equal(ramp.begin(), ramp.end(), image_.begin()));
    // The gain factor applies, limited to 14 bits.
    configure(1, 64, 64, 0.01f, 1, 1);
    ASSERT_EQ(LVCamDrvSetGain(1, 2), 0);
    shoot();
    // Pixel 3 holds 6, and 6 * 4 = 24. The last pixel would become 8190 * 4 = 32760 and is cut to
    // 16383.
    EXPECT_EQ(at(3, 0), 24);
    EXPECT_EQ(at(63, 63), 16383);
    // A file shorter than the image is not used.
    store(32, 16, std::vector<uint16_t>(100, 7));
    configure(1, 32, 16, 0.01f);
    shoot();
    // Gain 2 is still set, so a pixel taken from the short file would read 28 and not 7.
    EXPECT_NE(at(0, 0), 7 * 4);
}

TEST_F(Emulator, HotPixelsGrowWithTheSquareOfTheExposure) {
    // A flat stored image has no noise, so the added hot pixel counts can be checked exactly.
    store(1600, 1400, std::vector<uint16_t>(1600 * 1400, 100));
    configure(1, 1600, 1400, 3.0f);
    shoot();
    // The addition is factor * exposure squared: 10 * 9 = 90 on top of 100. Sensor positions count
    // from 1 and at() from 0, hence (79, 99) for (80, 100).
    EXPECT_EQ(at(79, 99), 190);    // sensor (80, 100), factor 10
    EXPECT_EQ(at(389, 119), 208);  // sensor (390, 120), factor 12
    EXPECT_EQ(at(699, 639), 262);  // factor 18
    EXPECT_EQ(at(80, 99), 100);
    configure(1, 1600, 1400, 0.9f);
    shoot();
    // At exposure 0.9 the formula would still add about 8, yet nothing is expected: short
    // exposures carry no hot pixels at all.
    EXPECT_EQ(at(79, 99), 100);
    EXPECT_EQ(high_, 100.0f);
    // Dark frames carry them too; without them they stay within 32..95.
    configure(1, 1600, 1400, 2.0f);
    shoot(1, 1);
    // Factor 10 at exposure 2 adds 40 to a dark level of 32 to 95. The stored image would give
    // 140, above the upper bound of 135, so a dark frame does not come from the file.
    EXPECT_EQ(at(79, 99) >= 32 + 40 && at(79, 99) <= 95 + 40, true) << at(79, 99);
    configure(1, 64, 32, 0.5f);
    shoot(1, 1);
    EXPECT_GE(low_, 32.0f);
    EXPECT_LE(high_, 95.0f);
}

TEST_F(Emulator, HotPixelsOutsideTheImageAreLeftOut) {
    store(64, 64, std::vector<uint16_t>(64 * 64, 100));
    configure(1, 64, 64, 3.0f);
    shoot();
    // The hot pixels checked in the test above start at column 80, beyond this 64 by 64 image. At
    // exposure 3 a misplaced one would raise the maximum well over 100.
    EXPECT_EQ(high_, 100.0f);
}

TEST_F(Emulator, RefusedGeometryKeepsTheCameraAsItWas) {
    testing::internal::CaptureStderr();
    // 1700 columns exceed the sensor's 1610. The next call fails on binning, as 1600 columns of 2
    // need 3200.
    EXPECT_EQ(LVCamDrvConfig(1, &frame_, 1700, 1400, 0, 0, 1, 1, 1, 0.1f), 1);
    EXPECT_EQ(LVCamDrvConfig(1, &frame_, 1600, 1400, 0, 0, 2, 1, 1, 0.1f), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Invalid CCD coordinates. Check:\n"
                       "  CCD array size, image size, binning, and skip size.\n"),
              std::string::npos)
        << err;
    const LVCamDrvInfo* r = LVCamDrvGetInfo(1);
    EXPECT_EQ(r->nx, 1600);
    EXPECT_EQ(r->bx, 1);
    EXPECT_NEAR(shoot(), 150.0, 1.0);
}

TEST_F(Emulator, RowsFollowTheExposureUnlessDark) {
    std::vector<uint16_t> row(1600);
    configure(1, 1600, 1400, 0.05f);
    ASSERT_EQ(LVCamDrvReadRow(1, row.data(), 0), 0);
    double sum = 0;
    for (uint16_t v : row) sum += v;
    // One row averages only 1600 pixels, so the tolerance is wider than for a whole frame.
    EXPECT_NEAR(sum / row.size(), 250.0, 2.0);
    ASSERT_EQ(LVCamDrvStartRowMode(1, 0, nullptr, 0, 0.0), 0);
    ASSERT_EQ(LVCamDrvReadRow(1, row.data(), 0), 0);
    sum = 0;
    for (uint16_t v : row) sum += v;
    // Row mode started with 0 as its second argument gives dark rows, so only the base of 50 is
    // left until FinishRowMode.
    EXPECT_NEAR(sum / row.size(), 50.0, 2.0);
    ASSERT_EQ(LVCamDrvFinishRowMode(1, 0, 0), 0);
    ASSERT_EQ(LVCamDrvReadRow(1, row.data(), 0), 0);
    // A single pixel is noisy, so the limit lies midway between the dark level of 50 and the
    // exposed level of 250.
    EXPECT_GT(row[0], 150);
}

TEST_F(Emulator, OperationsWithLimits) {
    struct Case {
        const char* name;
        int result;
        int expected;
    };
    float value = 0;
    testing::internal::CaptureStderr();
    // The calls run while this array is being filled, and a braced list is evaluated from first to
    // last. The order therefore fixes both the captured messages and the temperature and speed
    // checked further down.
    const Case cases[] = {
        {"SetTemp -70", LVCamDrvSetTemp(1, -70.0f), 1},
        {"SetTemp 61", LVCamDrvSetTemp(1, 61.0f), 1},
        {"SetTemp -20", LVCamDrvSetTemp(1, -20.0f), 0},
        {"SetReadoutMode 5", LVCamDrvSetReadoutMode(1, 5), 1},
        {"SetReadoutMode -1", LVCamDrvSetReadoutMode(1, -1), 1},
        {"SetReadoutMode 4", LVCamDrvSetReadoutMode(1, 4), 0},
        {"SetSpeed 0", LVCamDrvSetSpeed(1, 0), 1},
        {"SetSpeed 4", LVCamDrvSetSpeed(1, 4), 1},
        {"SetSpeed 3", LVCamDrvSetSpeed(1, 3), 0},
        {"SetGain 4", LVCamDrvSetGain(2, 4), 1},
        {"GetGain 0", LVCamDrvGetGain(2, 0, &value), 1},
        {"ReadNext",
         LVCamDrvReadNext(1, &frame_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          0, 0, 0, nullptr, 0, 0, 0, nullptr, nullptr),
         1},
        {"Dark without frame", LVCamDrvDark(1, nullptr, 0.1f, 0), 1},
    };
    const std::string err = testing::internal::GetCapturedStderr();
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
    // The whole text is compared, so the refused SetTemp, SetSpeed, SetGain and GetGain calls must
    // print nothing.
    EXPECT_EQ(err,
              "SetReadoutMode: invalid readout mode.\n"
              "SetReadoutMode: invalid readout mode.\n"
              "ReadNext: not yet implemented in lvcam_emulator.\n"
              "Dark: invalid image pointer.\n");
    // GetGain for gain 0 reports failure but still stores 1.0 in its output, which started at 0.
    EXPECT_FLOAT_EQ(value, 1.0f);
    float temperature = 0;
    EXPECT_EQ(LVCamDrvGetTemp(1, &temperature), 0);
    EXPECT_FLOAT_EQ(temperature, -20.0f);
    EXPECT_EQ(LVCamDrvGetInfo(1)->currentSpeed, 3);
    int pre = 0, cycles = 0, post = 0;
    EXPECT_EQ(LVCamDrvGetClear(1, &pre, &cycles, &post), 0);
    EXPECT_EQ(pre * 100 + cycles * 10 + post, 121);
    int gains = 0;
    EXPECT_EQ(LVCamDrvGetNumGains(1, &gains), 0);
    EXPECT_EQ(gains, 3);
    EXPECT_EQ(LVCamDrvGetGain(1, 2, &value), 0);
    EXPECT_FLOAT_EQ(value, 4.0f);
    // GetStatus is always read-out complete, so Wait returns at once.
    EXPECT_EQ(LVCamDrvGetStatus(2), LVCAM_STATUS_READOUT_DONE);
    EXPECT_EQ(LVCamDrvGetDriver(1)->Wait(1, 2), 0);
    // Reserved is called on the concrete class. The cast is unchecked and relies on SetUp having
    // opened emulator cameras.
    EXPECT_EQ(static_cast<EmulatorDriver*>(LVCamDrvGetDriver(1))->Reserved(1), 0);
}

TEST_F(Emulator, GeneratorIsFifteenBits) {
    // A fixed seed repeats the same sequence on each run. With 200000 draws over 32768 values,
    // each value is expected about six times, enough to meet both ends of the range.
    LVCamEmulatorSeed(12345);
    // Both start values lie outside the generator's range, so the first draw replaces them.
    int low = 1 << 20, high = -1;
    for (int i = 0; i < 200000; ++i) {
        int r = LVCamEmulatorRandom();
        low = r < low ? r : low;
        high = r > high ? r : high;
    }
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 32767);
    EXPECT_EQ(LVCamEmulatorImagePath(64, 64), work_.path() + "/temp/64_64.CamEmulImage");
}

}  // namespace
