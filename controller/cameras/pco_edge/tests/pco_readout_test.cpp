// Images through the driver against the simulated camera's pattern: every
// readout mode in both pixel formats after crop, binning and mirroring; the
// pixel offset map; the INI's hot pixels; statistics; the crop and bin
// rules of vBinFlipAndCrop on small records.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "pco_fixture.hpp"

namespace {

using pco_test::PcoCamera;
using pco_test::sim_pixel;

// The expected image: bx x by block means of the sensor pattern from
// sensor pixel (x0, y0), mirrored left to right for transform 2.
std::vector<std::uint16_t> expected_image(int nx, int ny, int bx, int by, int x0, int y0, long k,
                                          bool packed, int transform) {
    std::vector<std::uint16_t> out(static_cast<size_t>(nx) * ny);
    for (int r = 0; r < ny; ++r)
        for (int c = 0; c < nx; ++c) {
            const int block = transform == 2 ? nx - 1 - c : c;
            unsigned sum = 0;
            for (int j = 0; j < by; ++j)
                for (int i = 0; i < bx; ++i)
                    sum += sim_pixel(x0 + block * bx + i, y0 + r * by + j, k, packed);
            out[static_cast<size_t>(r) * nx + c] = static_cast<std::uint16_t>(sum / (bx * by));
        }
    return out;
}

size_t first_difference(const std::vector<std::uint16_t>& a, const std::vector<std::uint16_t>& b) {
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return i;
    return a.size();
}

TEST_F(PcoCamera, EveryReadoutModeAndPixelFormatReadsThePattern) {
    open();
    // 1000 x 1002 binned 2 x 2: the sensor ROI is 2048 x 2016 from column
    // 256, row 72 (0-based); the crop starts 24 columns and 6 rows in.
    const int nx = 1000, ny = 1002;
    for (int format : {5, 7}) {
        ASSERT_EQ(LVCamDrvSetSpeed(1, format == 7 ? 2 : 1), 0);
        for (int mode : {0x100, 0x200, 0x300, 0x400}) {
            ASSERT_EQ(LVCamDrvSetReadoutMode(1, mode), 0);
            ASSERT_EQ(LVCamDrvConfig(1, &frame_, nx, ny, 0, 0, 2, 2, 0, 0.01f), 0);
            ASSERT_EQ(pco_edge::state().dataFormat, static_cast<std::uint32_t>(format));
            for (int transform : {0, 2}) {
                std::vector<std::uint16_t> image = shoot(transform);
                auto want = expected_image(nx, ny, 2, 2, 256 + 24, 72 + 6, last_frame(),
                                           format == 7, transform);
                size_t at = first_difference(image, want);
                ASSERT_EQ(at, want.size()) << "format " << format << " mode " << std::hex << mode
                                           << std::dec << " transform " << transform << " pixel "
                                           << at << ": " << image[at] << " != " << want[at];
            }
        }
    }
    EXPECT_EQ(LVCamGetCCDArchitecture(1), 1);
}

TEST_F(PcoCamera, UnbinnedCropIsCopiedAsIs) {
    open();
    ASSERT_EQ(LVCamDrvConfig(1, &frame_, 2000, 1000, 0, 0, 1, 1, 0, 0.01f), 0);
    std::vector<std::uint16_t> image = shoot();
    // Sensor ROI 2048 x 1008 from (256, 576); crop 24 columns, 4 rows in.
    auto want = expected_image(2000, 1000, 1, 1, 256 + 24, 576 + 4, last_frame(), false, 0);
    EXPECT_EQ(first_difference(image, want), want.size());
}

// Writes `count` offsets (value: (5x + 3y) mod 3001 of the full sensor) as
// tab-separated lines of 100 values.
void write_offsets(const std::string& path, long count) {
    std::ofstream out(path);
    for (long i = 0; i < count; ++i) {
        const long x = i % 2560, y = i / 2560;
        out << (5 * x + 3 * y) % 3001 << ((i + 1) % 100 == 0 ? '\n' : '\t');
    }
}

std::uint16_t offset_of(int x, int y) {
    return static_cast<std::uint16_t>((5 * x + 3 * y) % 3001);
}

std::uint16_t less_offset(std::uint16_t v, int x, int y) {
    const int d = v - offset_of(x, y);
    return static_cast<std::uint16_t>(d < 0 ? 0 : d);
}

TEST_F(PcoCamera, OffsetMapIsSubtractedAndStopsAtZero) {
    write_offsets(root_.file("data/pixel_offset_list.txt"), 2560L * 2160);
    open();
    ASSERT_EQ(pco_edge::state().offsetSubtraction, 1);
    // Full sensor.
    std::vector<std::uint16_t> image = shoot();
    long k = last_frame();
    int zeros = 0;
    for (int y = 0; y < 2160; y += 3)
        for (int x = 0; x < 2560; x += 7) {
            const std::uint16_t want = less_offset(sim_pixel(x, y, k, false), x, y);
            ASSERT_EQ(image[static_cast<size_t>(y) * 2560 + x], want) << x << "," << y;
            zeros += want == 0;
        }
    EXPECT_GT(zeros, 0);  // offsets above the pixel value
    // A centred 2048 x 2048 ROI takes the map from column 256, row 56.
    ASSERT_EQ(LVCamDrvConfig(1, &frame_, 2048, 2048, 0, 0, 1, 1, 0, 0.01f), 0);
    image = shoot();
    k = last_frame();
    for (int y = 0; y < 2048; y += 5)
        for (int x = 0; x < 2048; x += 3)
            ASSERT_EQ(image[static_cast<size_t>(y) * 2048 + x],
                      less_offset(sim_pixel(256 + x, 56 + y, k, false), 256 + x, 56 + y))
                << x << "," << y;
}

TEST_F(PcoCamera, IncompleteOffsetListLeavesSubtractionOff) {
    write_offsets(root_.file("data/pixel_offset_list.txt"), 2560L * 2160 - 1);
    open();
    EXPECT_EQ(pco_edge::state().offsetSubtraction, 0);
    ASSERT_EQ(LVCamDrvConfig(1, &frame_, 256, 256, 0, 0, 1, 1, 0, 0.01f), 0);
    std::vector<std::uint16_t> image = shoot();
    EXPECT_EQ(image[0], sim_pixel(1152, 952, last_frame(), false));
}

TEST_F(PcoCamera, HotPixelsOfTheIniAreInterpolated) {
    ini_ = "[Camera 1]\nHot Pixels = 1, 5001,7000\n";
    testing::internal::CaptureStderr();
    open();
    std::string err = testing::internal::GetCapturedStderr();
    // The INI counts from 1: its 1 is index 0, below the valid range.
    EXPECT_NE(err.find("0 is an invalid hot pixel index. Valid range: 1-5529598. Setting to 1..."),
              std::string::npos)
        << err;
    const pco_edge::CameraState& c = pco_edge::camera_state(1);
    ASSERT_EQ(c.hotPixelCount, 3);
    EXPECT_EQ(c.hotPixels[0], 1);
    EXPECT_EQ(c.hotPixels[1], 5000);
    std::vector<std::uint16_t> image = shoot();
    const long k = last_frame();
    // Index 5000 of the 2560-wide work image: (2440, 1); index 1: (1, 0).
    EXPECT_EQ(image[5000], (sim_pixel(2439, 1, k, false) + sim_pixel(2441, 1, k, false)) / 2);
    EXPECT_EQ(image[1], (sim_pixel(0, 0, k, false) + sim_pixel(2, 0, k, false)) / 2);
    EXPECT_EQ(image[2], sim_pixel(2, 0, k, false));
}

TEST_F(PcoCamera, StatisticsReportSaturationOnlyWhenAsked) {
    open({"--hot", "1300:1100"});
    ASSERT_EQ(LVCamDrvConfig(1, &frame_, 512, 512, 0, 0, 1, 1, 0, 0.01f), 0);
    int saturated = -1;
    shoot(0, 1, &saturated);
    EXPECT_EQ(saturated, 1);
    EXPECT_EQ(high_, 65535.0f);
    shoot(0, 0, &saturated);
    EXPECT_EQ(saturated, 0);
}

TEST_F(PcoCamera, NoiseFollowsItsDocumentedFormula) {
    open({"--noise", "40"});
    ASSERT_EQ(LVCamDrvConfig(1, &frame_, 64, 64, 0, 0, 1, 1, 0, 0.01f), 0);
    std::vector<std::uint16_t> image = shoot();
    const long k = last_frame();
    int noisy = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const unsigned long sx = 1248 + x, sy = 1048 + y;
            const unsigned long h = (sx * 73856093UL) ^ (sy * 19349663UL) ^
                                    (static_cast<unsigned long>(k) * 83492791UL);
            const long n = static_cast<long>((h & 0x7FFFFFFFUL) % 41);
            const std::uint16_t want = static_cast<std::uint16_t>(
                (3L * static_cast<long>(sx) + 7L * static_cast<long>(sy) + 131L * k + 1000 + n) %
                65536);
            ASSERT_EQ(image[static_cast<size_t>(y) * 64 + x], want) << x << "," << y;
            noisy += n != 0;
        }
    EXPECT_GT(noisy, 0);
}

TEST_F(PcoCamera, LastImageIsSavedWhenAsked) {
    ini_ = "[Camera 1]\nSave Last Image = 1\n";
    open();
    ASSERT_EQ(LVCamDrvConfig(1, &frame_, 64, 32, 0, 0, 1, 1, 0, 0.01f), 0);
    std::vector<std::uint16_t> image = shoot();
    std::string saved = ct_test::read_file(root_.file("data/lvcam_pco_edge.img"));
    ASSERT_EQ(saved.size(), image.size() * 2);
    EXPECT_EQ(std::memcmp(saved.data(), image.data(), saved.size()), 0);
}

// A record of a 6 x 4 sensor ROI cropped to columns 1..4, rows 1..2.
LVCamDrvInfo small_record(int bx, int by) {
    LVCamDrvInfo r{};
    r.mx = 6;
    r.my = 4;
    r.x1 = 1;
    r.x2 = 5;
    r.y1 = 1;
    r.y2 = 3;
    r.bx = bx;
    r.by = by;
    return r;
}

TEST(BinFlipAndCrop, MirroredBinningAveragesFromTheRight) {
    // Row y holds 10 y + x.
    std::vector<std::uint16_t> work(24);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            work[static_cast<size_t>(y * 6 + x)] = static_cast<std::uint16_t>(10 * y + x);
    std::uint16_t out[8] = {};
    LVCamDrvInfo r = small_record(2, 2);
    pco_edge::vBinFlipAndCrop(out, work.data(), &r, 2);
    // Crop columns 1..4 = crop columns 0..3: the mean of 3 and 2, then of 1 and 0.
    EXPECT_EQ(out[0], (14 + 13 + 24 + 23) / 4);
    EXPECT_EQ(out[1], (12 + 11 + 22 + 21) / 4);
    EXPECT_EQ(out[2], 0);
    testing::internal::CaptureStderr();
    r = small_record(1, 1);
    pco_edge::vBinFlipAndCrop(out, work.data(), &r, 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "vBinFlipAndCrop: 1 is an unsupported readout transform."),
              std::string::npos);
    EXPECT_EQ(out[0], 11);
    EXPECT_EQ(out[3], 14);
    EXPECT_EQ(out[4], 21);
}

}  // namespace
