// The emulated cameras: settings, configuration, the synthesised images
// (spot, uniform field, image file, binning, gain, hot pixels) and dark
// images, with the frame statistics checked against the model in numpy.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "camera/cam_info.h"
#include "camera/lvcam.h"
#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"

namespace {

// Each test opens the emulator through the public camera calls, and the fixture closes and resets
// it afterwards. The usual path sets gain, window, binning and exposure, exposes into the shared
// buffer_, then copies the frame into a vector sized from the camera's record. Frames are compared
// pixel by pixel, reduced to statistics in place, or dumped as raw 16-bit values for an external
// numpy script. The camera records, the image folder and the buffer outlive single calls, so the
// order of calls matters and every test has to leave them reset.
class EmulatedCamera : public ::testing::Test {
  protected:
    void SetUp() override {
        int count = 0;
        ASSERT_EQ(LVCamOpen(&count), 0);
        ASSERT_EQ(count, 2);
    }
    // Both closes take the same pointer; a close sets it to null, so the second one sees null if
    // the first camera was still open. Clearing the image folder keeps a test that uses an image
    // file from changing the synthesised images of the next test.
    void TearDown() override {
        LVCamClose(1, &buffer_);
        LVCamClose(2, &buffer_);
        vLVCamReset();
        vLVCamSetEmulatorImageFolder(nullptr);
    }
    // Camera numbers start at 1 and the record array at 0. The entry becomes null once its camera
    // is closed, so don't dereference the result after LVCamClose.
    CamInfo* camera(int n) { return gsLVCamInfo[n - 1]; }
    // Configures camera `n` (ROI from chip column and row 1) and takes one
    // image at `exposure` with the gain number `gain`.
    std::vector<uint16_t> image(int n, int nx, int ny, float exposure, int gain = 1, int bin = 1) {
        // EXPECT is used because the ASSERT macros return without a value and can't stand in a
        // function that returns a vector. A failed step is therefore reported and the following
        // steps still run.
        EXPECT_EQ(LVCamSetGain(n, gain), 0);
        // The 0.5 s given here is only a placeholder, which the LVCamSetExp call below replaces.
        // The corner window starts at chip column and row 1, so at binning 1 chip pixel (80, 100)
        // is image column 79, row 99.
        EXPECT_EQ(LVCamConfig(n, &buffer_, nx, ny, 0, 0, 0.5f, bin, bin, CORNER_CCD_ROI), 0);
        EXPECT_EQ(LVCamSetExp(n, &buffer_, 1, exposure), 0);
        EXPECT_EQ(LVCamExpose(n, &buffer_, 1), 0);
        return read(n);
    }
    // The size comes from the camera's current record, so the camera must have been configured and
    // exposed with that same record before the call.
    std::vector<uint16_t> read(int n) {
        std::vector<uint16_t> out(size_t(camera(n)->nx) * size_t(camera(n)->ny));
        float maximum = 0, minimum = 0, mean = 0;
        double photosensor = 0, stamp = 0;
        EXPECT_EQ(LVCamRead(n, &buffer_, out.data(), &maximum, &minimum, &mean, 100.0f,
                            &photosensor, &stamp, nullptr, nullptr, 0, nullptr, 0, 1, 0, nullptr),
                  0);
        EXPECT_GT(stamp, 0.0);
        return out;
    }
    // Writes bare 16-bit values in the machine's byte order without a header, so a reader has to
    // be told the width and height. A failed assertion leaves only this function, not the test
    // that called it.
    void dump(const std::vector<uint16_t>& pixels, const std::string& path) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(pixels.data(), 2, pixels.size(), f), pixels.size());
        std::fclose(f);
    }
    // Runs the numpy checker on a dumped frame.
    void check(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"/usr/bin/python3", EMULATOR_FRAME_CHECKER};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string log = work_.file("checker.out");
        // Removing the old log keeps the failure message from showing the output of an earlier
        // run.
        std::remove(log.c_str());
        EXPECT_EQ(ct_test::run_program(argv, log), 0) << ct_test::read_file(log);
    }

    ct_test::WorkDir work_{"emu"};
    // Must start as null: the first configuration warns on stderr about a pointer that is already
    // set. Configuration provides the buffer and LVCamClose sets the pointer back to null.
    uint16_t* buffer_ = nullptr;
};

TEST_F(EmulatedCamera, OpensTwoCamerasWithTheirModels) {
    const CamInfo* c1 = camera(1);
    const CamInfo* c2 = camera(2);
    EXPECT_STREQ(c1->type_name, "Emulator");
    EXPECT_STREQ(c1->chip_name, "Emulator");
    EXPECT_EQ(c1->nx, 2038);
    EXPECT_EQ(c1->ny, 2030);
    EXPECT_FLOAT_EQ(c1->exposure, 0.1f);
    EXPECT_EQ(c1->binning_method[0], 1);
    EXPECT_EQ(c1->binning_method[1], 2);
    EXPECT_EQ(c1->binning_method[2], 1);
    EXPECT_FLOAT_EQ(c1->read_noise, 8.0f);
    EXPECT_FLOAT_EQ(c1->electrons_per_count, 7.0f);
    // 229376 electrons is 7 electrons per count times 32768 counts.
    EXPECT_FLOAT_EQ(c1->full_well, 229376.0f);
    EXPECT_FLOAT_EQ(c2->read_noise, 11.0f);
    EXPECT_FLOAT_EQ(c2->electrons_per_count, 10.0f);
    EXPECT_NEAR(c2->dark_current, 0.13f, 1e-6);
    char version[64];
    EXPECT_STREQ(LVCamGetVersion(version), "4.00, Build: 25, Type: Emulator 2.00");
    float value = 0;
    EXPECT_EQ(LVCamGetGain(1, 2, &value), 0);
    EXPECT_FLOAT_EQ(value, 4.0f);
    // Gain number 4 is past the last one. The value still holds 4.0 from the call before, so
    // reading 1.0 shows that the refused call writes a default.
    EXPECT_EQ(LVCamGetGain(1, 4, &value), 1);
    EXPECT_FLOAT_EQ(value, 1.0f);
}

TEST_F(EmulatedCamera, CameraNumbersOutsideTheCountAreRefusedWithTheCallersName) {
    uint16_t* none = nullptr;
    float f = 0;
    const std::vector<std::pair<std::string, std::function<int(int)>>> ops = {
        {"LVCamSetGain", [](int n) { return LVCamSetGain(n, 1); }},
        {"LVCamSetSpeed", [](int n) { return LVCamSetSpeed(n, 1); }},
        {"LVCamSetTemp", [](int n) { return LVCamSetTemp(n, 0.0f); }},
        {"LVCamGetTemp", [&](int n) { return LVCamGetTemp(n, &f); }},
        {"LVCamSetExp", [&](int n) { return LVCamSetExp(n, &none, 1, 1.0f); }},
        {"LVCamConfig", [&](int n) { return LVCamConfig(n, &none, 64, 64, 0, 0, 0.1f, 1, 1, 1); }},
        {"LVCamDark", [&](int n) { return LVCamDark(n, &none, 0, 0.1f); }},
        {"LVCamSetNameAndChip", [](int n) { return LVCamSetNameAndChip(n, "a", "b"); }},
    };
    // These are copies, while camera() points at the live records. Comparing all bytes at the end
    // shows that no refused call changed any field of either camera.
    const CamInfo before1 = *camera(1), before2 = *camera(2);
    for (const auto& [name, op] : ops)
        for (int number : {0, -1, 3}) {
            testing::internal::CaptureStderr();
            EXPECT_EQ(op(number), 1) << name << " " << number;
            EXPECT_EQ(testing::internal::GetCapturedStderr(), name + ": camera number is " +
                                                                  std::to_string(number) +
                                                                  ", but must be >0 and <2,\n");
        }
    // An exposure cannot fail: a bad camera gives 0 and no image.
    testing::internal::CaptureStderr();
    EXPECT_EQ(LVCamExpose(3, &none, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "iCreateImage: camera number is 3, but must be >0 and <2,\n");
    EXPECT_EQ(std::memcmp(&before1, camera(1), sizeof before1), 0);
    EXPECT_EQ(std::memcmp(&before2, camera(2), sizeof before2), 0);
    // LVCamConfig, LVCamSetExp, LVCamDark and LVCamExpose all received this pointer, and none of
    // them may provide a buffer for a camera that doesn't exist.
    EXPECT_EQ(none, nullptr);
}

TEST_F(EmulatedCamera, SettingsOutsideTheirRangesAreRefused) {
    testing::internal::CaptureStderr();
    // 0 and 4 lie just outside the valid gain numbers 1 to 3; the stored number must stay at its
    // initial 1.
    for (int gain : {0, 4}) {
        EXPECT_EQ(LVCamSetGain(1, gain), 1);
        EXPECT_EQ(camera(1)->gain_index, 1);
    }
    EXPECT_EQ(LVCamSetGain(1, 3), 0);
    EXPECT_EQ(camera(1)->gain_index, 3);
    EXPECT_EQ(LVCamSetSpeed(1, 4), 1);
    EXPECT_EQ(camera(1)->speed_index, 1);
    // Both limits are themselves valid, and the emulated chip reaches the set point at once,
    // without a cooling delay.
    for (float t : {-60.0f, 60.0f}) {
        EXPECT_EQ(LVCamSetTemp(1, t), 0);
        float read = 0;
        EXPECT_EQ(LVCamGetTemp(1, &read), 0);
        EXPECT_FLOAT_EQ(read, t);
        EXPECT_FLOAT_EQ(camera(1)->temperature_set_point, t);
    }
    // Half a degree below the lower limit is refused, and the temperature stays at 60, the last
    // value the loop set.
    EXPECT_EQ(LVCamSetTemp(1, -60.5f), 1);
    EXPECT_FLOAT_EQ(camera(1)->ccd_temperature, 60.0f);
    EXPECT_EQ(LVCamSetReadoutMode(1, 4), 0);
    EXPECT_EQ(LVCamSetReadoutMode(1, 5), 1);
    testing::internal::GetCapturedStderr();
}

TEST_F(EmulatedCamera, ConfigurationKeepsTheExposureAtTheMinimumAndIgnoresSkips) {
    ASSERT_EQ(LVCamConfig(1, &buffer_, 512, 256, 8, 8, 0.001f, 2, 2, CENTRAL_CCD_ROI), 0);
    EXPECT_FLOAT_EQ(camera(1)->exposure, 0.1f);
    EXPECT_EQ(camera(1)->skip_x_ccd, 0);
    EXPECT_EQ(camera(1)->read_width, 512);
    // 512 pixels at binning 2 span 1024 chip columns. Half of that span, 512, lies before column
    // 1025, so the window starts at column 513.
    EXPECT_EQ(camera(1)->origin_x, 1025 - 512);
    ASSERT_EQ(LVCamConfig(1, &buffer_, 512, 256, 0, 0, 0.25f, 1, 1, CENTRAL_CCD_ROI), 0);
    EXPECT_FLOAT_EQ(camera(1)->exposure, 0.25f);
    // Negative values keep what is stored.
    ASSERT_EQ(LVCamConfig(1, &buffer_, -1, -1, 0, 0, -1.0f, -1, -1, -1), 0);
    EXPECT_EQ(camera(1)->nx, 512);
    EXPECT_EQ(camera(1)->roi_type, CENTRAL_CCD_ROI);
}

TEST_F(EmulatedCamera, AWindowThatDoesNotFitLeavesTheWholeRecord) {
    ASSERT_EQ(LVCamConfig(1, &buffer_, 256, 256, 0, 0, 0.2f, 1, 1, CORNER_CCD_ROI), 0);
    const CamInfo before = *camera(1);
    testing::internal::CaptureStderr();
    // 2048 x 2040 pixels at binning 2 would need 4096 x 4080 chip pixels. The exposure and binning
    // of the refused call are valid by themselves, but they must not be stored either.
    EXPECT_EQ(LVCamConfig(1, &buffer_, 2048, 2040, 0, 0, 0.7f, 2, 2, CORNER_CCD_ROI), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "LVCamSetupCCDCoords: inappropriate combination of image size and binning.\n"
              "Invalid CCD coordinates. Check:\n"
              "  CCD array size, image size, binning, and skip size.\n");
    EXPECT_EQ(std::memcmp(&before, camera(1), sizeof before), 0);
    // The buffer still fits the image the record describes.
    EXPECT_EQ(LVCamExpose(1, &buffer_, 0), 0);
    EXPECT_EQ(read(1).size(), 256u * 256u);
}

TEST_F(EmulatedCamera, FirstConfigurationWarnsAboutABufferAlreadyHeld) {
    // The block stands for a buffer from elsewhere. Only the first configuration warns about it;
    // the second gets a pointer that is set as well and must stay silent.
    uint16_t* held = static_cast<uint16_t*>(std::malloc(4));
    uint16_t* given = held;
    testing::internal::CaptureStderr();
    ASSERT_EQ(LVCamConfig(1, &given, 64, 64, 0, 0, 0.1f, 1, 1, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "LVCamConfig: warning, camera buffer pointer should be NULL the first time.\n");
    testing::internal::CaptureStderr();
    ASSERT_EQ(LVCamConfig(1, &given, 32, 32, 0, 0, 0.1f, 1, 1, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    LVCamClose(1, &given);
    EXPECT_EQ(given, nullptr);
    EXPECT_EQ(gsLVCamInfo[0], nullptr);
    // Closing one camera removes its record but leaves the count, so a number within the count can
    // still have a null record.
    EXPECT_EQ(giNumberLVCams, 2);
}

TEST_F(EmulatedCamera, BinningLeavesEachBlockAtItsMean) {
    const auto pixels = image(1, 6, 6, 0.1f, 1, 2);
    for (int by = 0; by < 3; by++)
        for (int bx = 0; bx < 3; bx++) {
            // The first pixel of each 2 x 2 block is the reference for all four. The 6 x 6 image
            // has 3 x 3 blocks, and the middle one starts at column 2, row 2.
            const uint16_t v = pixels[size_t(2 * by) * 6 + 2 * bx];
            for (int y = 2 * by; y < 2 * by + 2; y++)
                for (int x = 2 * bx; x < 2 * bx + 2; x++)
                    EXPECT_EQ(pixels[size_t(y) * 6 + x], v) << x << "," << y;
        }
    // The centre block holds the spot: brighter than the corners.
    EXPECT_GT(pixels[2 * 6 + 2], pixels[0]);
}

// An image file in the emulator's folder: the file's values plus the hot
// pixels on the image, with no binning simulation.
struct FileCase {
    int bin;
    float exposure;
};

class EmulatorImageFile : public EmulatedCamera, public ::testing::WithParamInterface<FileCase> {};

TEST_P(EmulatorImageFile, ImageIsTheFilePlusHotPixels) {
    const FileCase p = GetParam();
    std::vector<uint16_t> file(512 * 512);
    // 7919 and 15000 share no factor, so values repeat only every 15000 pixels and a shifted or
    // transposed image would not match. The maximum of 14999 leaves room below full scale at
    // 16383.
    for (size_t i = 0; i < file.size(); i++) file[i] = uint16_t((i * 7919) % 15000);
    // A bright element under the hot pixel at chip (80, 100).
    const int hot = p.bin == 1 ? 99 * 512 + 79 : 49 * 512 + 39;
    file[size_t(hot)] = 16000;
    dump(file, work_.file("512_512.CamEmulImage"));
    vLVCamSetEmulatorImageFolder((work_.path() + "/").c_str());

    const auto pixels = image(1, 512, 512, p.exposure, 1, p.bin);
    std::vector<uint16_t> expected = file;
    // Hot pixels grow with the whole part of the squared exposure: 100 at 10 s, 10000 at 100 s and
    // 0 at 0.1 s, where the image must equal the file.
    const double gain = std::floor(double(p.exposure) * p.exposure);
    const int points[5][3] = {
        {80, 100, 10}, {390, 120, 12}, {650, 500, 14}, {450, 600, 16}, {700, 640, 18}};
    for (const auto& point : points) {
        // Chip coordinates count from 1. Point (650, 500) is column 649 at binning 1, outside the
        // image, but column 324, row 249 at binning 2. So two points count at binning 1 and all
        // five at binning 2.
        const int column = (point[0] - 1) / p.bin, row = (point[1] - 1) / p.bin;
        if (column >= 512 || row >= 512) continue;
        uint16_t& v = expected[size_t(row) * 512 + column];
        // The limit is applied in double before the conversion: at 100 s the first point adds
        // 100000, which would wrap in 16 bits.
        v = uint16_t(std::min(double(v) + gain * point[2], 16383.0));
    }
    if (p.exposure == 10.0f) {
        EXPECT_EQ(pixels[size_t(hot)], 16383);  // 16000 + 1000, held at full scale
    }
    EXPECT_EQ(pixels, expected);
}

INSTANTIATE_TEST_SUITE_P(Emulator, EmulatorImageFile,
                         ::testing::Values(FileCase{1, 10.0f}, FileCase{2, 10.0f},
                                           FileCase{1, 100.0f}, FileCase{1, 0.1f}),
                         [](const auto& info) {
                             // Test names can't contain a decimal point, so the exposure is given
                             // in tenths of a second: 0.1 s becomes 1 and 10 s becomes 100.
                             return "Bin" + std::to_string(info.param.bin) + "At" +
                                    std::to_string(int(info.param.exposure * 10)) + "Tenths";
                         });

TEST_F(EmulatedCamera, HotPixelGainsAThousandAtTenSeconds) {
    std::vector<uint16_t> file(512 * 512, 1200);
    dump(file, work_.file("512_512.CamEmulImage"));
    vLVCamSetEmulatorImageFolder((work_.path() + "/").c_str());
    auto pixels = image(1, 512, 512, 10.0f);
    // 1200 from the file plus 100 x 10 for this hot pixel.
    EXPECT_EQ(pixels[99 * 512 + 79], 2200);
    pixels = image(1, 512, 512, 100.0f);
    EXPECT_EQ(pixels[99 * 512 + 79], 16383);  // held at full scale, never wrapped
    EXPECT_EQ(pixels[119 * 512 + 389], 16383);
    EXPECT_EQ(pixels[0], 1200);
}

TEST_F(EmulatedCamera, DarkImageNeedsABuffer) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(LVCamDark(1, nullptr, 0, 0.1f), 1);
    uint16_t* none = nullptr;
    // A pointer to a null buffer is refused like a null pointer: a dark image doesn't allocate, so
    // LVCamConfig has to come first.
    EXPECT_EQ(LVCamDark(1, &none, 0, 0.1f), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "LVCamDark: invalid image pointer.\nLVCamDark: invalid image pointer.\n");
}

TEST_F(EmulatedCamera, DarkImageIsTheReadNoiseAroundFifty) {
    ASSERT_EQ(LVCamConfig(1, &buffer_, 320, 256, 0, 0, 0.1f, 1, 1, 1), 0);
    ASSERT_EQ(LVCamDark(1, &buffer_, 0, 0.01f), 0);
    const auto pixels = read(1);
    double sum = 0, squares = 0;
    for (uint16_t v : pixels) sum += v;
    const double mean = sum / double(pixels.size());
    for (uint16_t v : pixels) squares += (v - mean) * (v - mean);
    const double sd = std::sqrt(squares / double(pixels.size() - 1));
    // Read noise of 8 electrons, squared, plus dark current of 0.09 electrons per second over 0.01
    // s, at 7 electrons per count: about 1.143 counts.
    const double sigma = std::sqrt(0.01 * 0.09 + 64.0) / 7.0;
    EXPECT_NEAR(mean, 50.0, 0.05);  // 50.5 truncated
    // Truncation to whole counts adds a variance of 1/12, which raises the expected deviation to
    // about 1.179.
    EXPECT_NEAR(sd, std::sqrt(sigma * sigma + 1.0 / 12.0), 0.03);
}

TEST_F(EmulatedCamera, UniformFieldMatchesTheNoiseModel) {
    const auto pixels = image(1, 2038, 2030, 0.1f);
    dump(pixels, work_.file("field.raw"));
    // The signal of 100 counts is 700 electrons, whose shot noise variance is also 700. With read
    // noise and dark current that makes 764.009, or about 3.95 counts. The mean passed to the
    // checker is 150, the signal on top of the offset of 50.
    const double sigma = std::sqrt(1000.0 * 0.1 * 7 + 64.0 + 0.1 * 0.09) / 7.0;
    check({"field", work_.file("field.raw"), "2038", "2030", "150", std::to_string(sigma)});
}

// The amplitude already includes the gain: gain number 2 multiplies by 4 and gives 400 at 0.1 s,
// while number 3 halves and gives 50.
struct SpotCase {
    int gain_number;
    double amplitude;   // gain x t x 1000
    double final_gain;  // the multiplication of the last step
};

class EmulatedSpot : public EmulatedCamera, public ::testing::WithParamInterface<SpotCase> {};

TEST_P(EmulatedSpot, SpotMatchesTheModel) {
    const SpotCase p = GetParam();
    const auto pixels = image(1, 512, 512, 0.1f, p.gain_number);
    dump(pixels, work_.file("spot.raw"));
    check({"spot", work_.file("spot.raw"), "512", std::to_string(p.amplitude), "7",
           std::to_string(p.final_gain)});
    if (p.gain_number == 1) {
        const uint16_t centre = pixels[256 * 512 + 256];
        EXPECT_GE(centre, 151);
        // The bound is about 155.3, so the centre may read 151 to 155 counts.
        EXPECT_LE(centre, 151.5 + std::sqrt(101.5 / 7.0));
        for (size_t corner : {size_t(0), size_t(511), size_t(511 * 512), size_t(512 * 512 - 1)}) {
            EXPECT_TRUE(pixels[corner] == 51 || pixels[corner] == 52) << pixels[corner];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Emulator, EmulatedSpot,
                         ::testing::Values(SpotCase{1, 100.0, 1.0}, SpotCase{2, 400.0, 4.0},
                                           SpotCase{3, 50.0, 1.0}),
                         [](const auto& info) {
                             return "GainNumber" + std::to_string(info.param.gain_number);
                         });

}  // namespace
