// The image-math keywords on images in an in-process session: ratio and
// product values, saturation, offsets, the argument errors, the missing
// images, the centre-of-mass log and the noise of dark images.

#include "imagemath/image_math.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "camera_internal.hpp"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "core/keywords_testing.h"
#include "ct_test/arena_env.hpp"
#include "formkit/dialog_hook.h"
#include "imwin/imwin.h"
#include "imwin/session.h"
#include "imwin/session_core.h"
#include "tbkshmem/tbkshmem.h"

namespace {

// Sends keyword lines through CCDSendCommand and checks the outcome by several routes: the status
// in *cmd_status, the frames caught by record_display, the texts in g_status, the dialog records
// in the sink file and the log on disk. put_image stands in for the camera by filling gwLastPic
// and its statistics, and two calls in a row leave the earlier picture in gwLastPic2. A computed
// result becomes the last image itself, so a test that needs the same inputs again has to load
// them again. The fixture rebuilds the session, the registry and the globals for each test.
constexpr int kWidth = 4, kHeight = 3;

struct Shown {
    std::vector<uint16_t> pixels;
    float minimum, maximum, mean;
};
std::vector<Shown> g_shown;
std::vector<std::string> g_status;

int record_display(int, int, uint16_t* pixels, int width, int height, float minimum, float maximum,
                   float mean) {
    // The pixels are copied because the pointer belongs to the caller and its buffer may be reused
    // by the next image.
    g_shown.push_back(
        {std::vector<uint16_t>(pixels, pixels + width * height), minimum, maximum, mean});
    return 0;
}

// The dark images the test's DARK keyword delivers, in turn.
std::vector<std::vector<uint16_t>> g_darks;
// Counts every delivery and is reduced modulo the list size on use, so it also tells how many
// darks a command asked for.
size_t g_next_dark = 0;

// Needs at least one pixel, since the minimum and maximum start from pixels[0]. Fewer pixels than
// the frame holds leave the rest of the buffer as it was. A failed ASSERT returns from this helper
// only; the calling test carries on.
void put_image(const std::vector<uint16_t>& pixels) {
    // Must run before the copy: it makes the buffer and moves the previous picture back one place.
    ASSERT_EQ(k3dcam::ensure_last_pic(true), 0);
    std::copy(pixels.begin(), pixels.end(), gwLastPic);
    uint16_t low = pixels[0], high = pixels[0];
    double sum = 0;
    for (uint16_t v : pixels) {
        low = std::min(low, v);
        high = std::max(high, v);
        sum += v;
    }
    *gfMin = low;
    *gfMax = high;
    *gfMean = float(sum / double(pixels.size()));
}

void dark_command(void*) {
    put_image(g_darks[g_next_dark++ % g_darks.size()]);
}

// Names and handlers are parallel arrays matched by index, each closed by a null entry.
const char* const kDarkNames[] = {"DARK", nullptr};
const KeywordHandler kDarkHandlers[] = {dark_command, nullptr};

class ImageMath : public ::testing::Test {
  protected:
    // The session core comes first because the later steps use its shared state, and K3DMath comes
    // last so that the registry reset does not wipe what it registers.
    void SetUp() override {
        ASSERT_EQ(
            imwin::create_session_core(ct_test::ArenaEnv::kSessionHeap, nullptr, 0, 0, 1280, 1024),
            1);
        vResetKeywordRegistry();
        vK3DCamReset();
        record_.nx = kWidth;
        record_.ny = kHeight;
        record_.iCalcStats = 1;
        record_.diswid = 21;
        record_.disstream = 85;
        record_.giCamNum = 1;
        record_.giNumLenses = 1;
        record_.giActiveBinning = 1;
        record_.gfPixSizes = pixel_sizes_;
        record_.gfScopeMag = 1.0f;
        record_.xcoord = 10.5f;
        record_.ycoord = -20.25f;
        record_.zcoord = 3.0f;
        // The global points into the fixture, so TearDown sets it back to null before record_ goes
        // away.
        ccdstruct = &record_;
        iPublishProgramRecord(&record_);
        sink_ = env_.file("dialogs");
        ASSERT_EQ(WMSetDialogHook(sink_.c_str()), 1);
        IWSetConfig("K3D_CAN_OVERRIDE_DATA_DIR", "True");
        IWSetConfig("K3D_DATA", env_.home().c_str());
        vK3DMathSetDisplay(record_display);
        vK3DMathSetStatusSink([](const char* text) { g_status.emplace_back(text); });
        g_status.clear();
        g_shown.clear();
        g_darks.clear();
        g_next_dark = 0;
        ASSERT_EQ(K3DMath(), 0);
    }
    void TearDown() override {
        vK3DMathSetDisplay(nullptr);
        vK3DMathSetStatusSink(nullptr);
        WMSetDialogHook(nullptr);
        vResetKeywordRegistry();
        vK3DCamReset();
        ccdstruct = nullptr;
        IWConfigRemoveSemaphore();
        SMExit(&IW_arena_ptr, 1);
        IWDetach();
    }
    // Dispatches the line; its status.
    int run(const std::string& line) {
        CCDSendCommand(line.c_str(), 1);
        // The tests expect 1 for a command that succeeded and -1 for one that failed.
        return *cmd_status;
    }
    // Reads the whole sink again on each call, so the list grows over a test and the newest error
    // is at the back.
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const auto& [kind, text] : formkit::read_dialog_records(sink_))
            if (kind == "ERROR") out.push_back(text);
        return out;
    }
    // E then L as the last two images.
    void images(const std::vector<uint16_t>& earlier, const std::vector<uint16_t>& last) {
        put_image(earlier);
        put_image(last);
    }
    std::string log_path() const {
        const time_t now = std::time(nullptr);
        struct tm local {};
        localtime_r(&now, &local);
        char name[64];
        // tm_year counts from 1900 and %02d is only a minimum width, so the year 2025 prints as
        // 125. The month is 0-based in tm, hence the + 1.
        std::snprintf(name, sizeof name, "/cm%02d%02d%02d.log", local.tm_mon + 1, local.tm_mday,
                      local.tm_year);
        return env_.home() + name;
    }

    ct_test::ArenaEnv env_{"imath"};
    CCDStruct record_{};
    // Backs the gfPixSizes pointer of record_. With a magnification of 1 the centre-of-mass test
    // expects 0.5 per pixel.
    float pixel_sizes_[1] = {0.5f};
    std::string sink_;
};

// The last pair, 16383 over 1, drives the ratio past 16 bits, and the zero at the start of kLast
// brings in the + 1 on both sides of the ratio.
const std::vector<uint16_t> kEarlier = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 16383};
const std::vector<uint16_t> kLast = {0, 5, 10, 20, 20, 21, 30, 35, 40, 1, 200, 1};

TEST_F(ImageMath, RatioWithoutOffsetsAndItsRange) {
    images(kEarlier, kLast);
    uint16_t* last = gwLastPic;
    // "5,5" has three characters: no argument.
    ASSERT_EQ(run("RATIO 5,5"), 1) << ::testing::PrintToString(errors());
    ASSERT_EQ(g_shown.size(), 1u);
    std::vector<uint16_t> expected;
    double low = 1e9, high = -1e9, sum = 0;
    for (size_t i = 0; i < kLast.size(); i++) {
        // Adding 1 to both sides avoids a division by zero. Pixel 1 gives 11 / 6, stored as 183
        // after scaling by 100 and rounding.
        const double r = (kEarlier[i] + 1.0f) / (kLast[i] + 1.0f);  // the last minimum is 0
        low = std::min(low, r);
        high = std::max(high, r);
        sum += r;
        expected.push_back(uint16_t(std::min(r * 100 + 0.5, 65535.0)));
    }
    EXPECT_EQ(g_shown[0].pixels, expected);
    EXPECT_EQ(expected.back(), 65535);  // 16384 / 2 x 100 held at the top
    // The statistics describe the ratio before it is held at 65535: the maximum is 819200 although
    // the stored pixel is 65535.
    EXPECT_NEAR(g_shown[0].minimum, low * 100, 1e-3);
    EXPECT_NEAR(g_shown[0].maximum, high * 100, 1e-2);
    EXPECT_NEAR(g_shown[0].mean, sum / 12 * 100, 1e-2);
    // The result is the last image, L the one before it.
    EXPECT_EQ(gwLastPic2, last);
    EXPECT_EQ(std::vector<uint16_t>(gwLastPic, gwLastPic + 12), expected);
    EXPECT_EQ(*wavelength, -10);
    EXPECT_EQ(iUnsavedImages, 1);

    // A last image without zeros: the plain ratio; statistics off: 0..400.
    std::vector<uint16_t> bright = kLast;
    // Raises the minimum to 1, so nothing is added to either image: pixel 1 becomes 10 / 6, stored
    // as 167.
    for (uint16_t& v : bright) v += 1;
    images(kEarlier, bright);
    *iCalcStats = 0;
    ASSERT_EQ(run("RATIO"), 1);
    EXPECT_EQ(g_shown[1].pixels[1], uint16_t(10.0f / 6.0f * 100 + 0.5));
    EXPECT_EQ(g_shown[1].minimum, 0);
    EXPECT_EQ(g_shown[1].maximum, 400);
    EXPECT_EQ(g_shown[1].mean, 100);
}

TEST_F(ImageMath, RatioOffsetsLeaveZeroWhereTheLastImageIsAtOrBelowItsOffset) {
    images(kEarlier, kLast);
    // Statistics on and an offset above the last minimum: every pixel at or
    // below 20 has no ratio.
    ASSERT_EQ(run("RATIO 10,20"), 1) << ::testing::PrintToString(errors());
    ASSERT_EQ(g_shown.size(), 1u);
    for (size_t i = 0; i < kLast.size(); i++) {
        const float below = float(kLast[i]) - 20;
        const float r = below > 0 ? (float(kEarlier[i]) - 10) / below : 0.0f;
        // The + 0.5 rounds to nearest once the value is cut to an integer. The test for v > 0
        // keeps a negative value out of the unsigned conversion, which would be undefined.
        const double v = double(r) * 100 + 0.5;
        EXPECT_EQ(g_shown[0].pixels[i], v > 0 ? uint16_t(v) : 0) << i;
    }
    EXPECT_EQ(g_shown[0].pixels[3], 0);     // L = 20
    EXPECT_EQ(g_shown[0].pixels[5], 4000);  // (50 - 10) / 1
}

TEST_F(ImageMath, ProductWithBackgroundsAndScale) {
    images(kEarlier, kLast);
    ASSERT_EQ(run("MULTIPLY 10,20,0.5"), 1) << ::testing::PrintToString(errors());
    ASSERT_EQ(g_shown.size(), 1u);
    double sum = 0;
    for (size_t i = 0; i < kLast.size(); i++) {
        // The first background belongs to the last image and the second to the earlier one, the
        // reverse of RATIO, whose first offset goes with the earlier image.
        const long a = long(kLast[i]) - 10, b = long(kEarlier[i]) - 20;
        // Both factors must be positive. Otherwise pixel 0, with -10 and -20, would turn two dark
        // values into a product of 200.
        const double p = a >= 1 && b >= 1 ? double(a * b) : 0.0;
        sum += p;
        // Pixel 10 gives 190 x 80 x 0.5 = 7600. Every product here is even, so halving leaves no
        // fraction and rounding is not exercised.
        EXPECT_EQ(g_shown[0].pixels[i], uint16_t(0.5 * p)) << i;
    }
    EXPECT_NEAR(g_shown[0].mean, 0.5 * sum / 12, 1e-3);
    EXPECT_EQ(*wavelength, -11);
    // Without backgrounds the product of 16-bit values is held at the top.
    images(kEarlier, kLast);
    ASSERT_EQ(run("MULTIPLY"), 1);
    // Without arguments the scale is 1 and nothing is subtracted: 200 x 100.
    EXPECT_EQ(g_shown[1].pixels[10], 20000);
    // The product 3600000000 exceeds even a signed 32-bit integer. Only pixel 0 is loaded, so only
    // pixel 0 is checked.
    images({60000}, {60000});
    ASSERT_EQ(run("MULTIPLY 0,0,1"), 1);
    EXPECT_EQ(g_shown[2].pixels[0], 65535);
}

TEST_F(ImageMath, ArgumentErrorsFailTheCommand) {
    // Both images are present, so the syntax is the only thing that can be refused.
    images(kEarlier, kLast);
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        {"RATIO ab,cd", "Syntax error, use: RATIO OFFSET1,OFFSET2"},
        {"MULTIPLY 10,20",
         "Syntax error, use: MULTIPLY BACKGROUND1 BACKGROUND2 SCALE [MARK] [THRESHOLD]"},
    };
    size_t seen = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.line), -1) << c.line;
        const auto texts = errors();
        // Exactly one new error per line: the count rises by one with each case.
        ASSERT_EQ(texts.size(), ++seen) << c.line;
        EXPECT_EQ(texts.back(), c.error);
    }
    EXPECT_TRUE(g_shown.empty());
}

TEST_F(ImageMath, CommandsWithoutImagesSayWhatIsMissing) {
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        {"RATIO", "No images available for ratio calculation."},
        {"MULTIPLY", "No images available for product calculation."},
        {"CMASS", "No image available for Center-of-Mass calculation."},
        {"NOISECALC", "No images available for noise calculation."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.line), -1) << c.line;
        const auto texts = errors();
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), c.error);
    }
    EXPECT_TRUE(g_shown.empty());
}

TEST_F(ImageMath, CentreOfMassIsLoggedWithItsNineFields) {
    // Weight only in column 3 of row 1 and column 1 of row 2.
    std::vector<uint16_t> pixels(12, 0);
    // Pixels are stored row by row, so the index is row x width + column.
    pixels[1 * kWidth + 3] = 300;
    pixels[2 * kWidth + 1] = 100;
    put_image(pixels);
    ASSERT_EQ(run("CMASS -1"), 1);
    // CMASS -1 writes the heading alone, with no measurement below it.
    EXPECT_EQ(ct_test::read_file(log_path()), "Xc,Yc,X,Y,Z,Min,Max,Mean,Time(sec)\n");
    ASSERT_EQ(run("CMASS"), 1) << ::testing::PrintToString(errors());
    const std::string text = ct_test::read_file(log_path());
    const std::string line = text.substr(text.find('\n') + 1);
    double f[9];
    ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf", &f[0], &f[1], &f[2],
                          &f[3], &f[4], &f[5], &f[6], &f[7], &f[8]),
              9)
        << line;
    // The weighted mean column is 1000 / 400 = 2.5 and the row 500 / 400 = 1.25, which give 2.25
    // and 1.625.
    const double xc = 0.5 * (3 * 300 + 1 * 100) / 400.0 + 1, yc = 0.5 * (300 + 2 * 100) / 400.0 + 1;
    EXPECT_NEAR(f[0], xc, 0.001);
    EXPECT_NEAR(f[1], yc, 0.001);
    EXPECT_NEAR(f[2], 10.5, 0.001);
    EXPECT_NEAR(f[3], -20.25, 0.001);
    EXPECT_NEAR(f[4], 3.0, 0.001);
    EXPECT_EQ(f[5], 0);
    EXPECT_EQ(f[6], 300);
    EXPECT_LT(f[8], 86400);
    // A fraction above 1 is 1: every weight is 0 and the centre is logged.
    ASSERT_EQ(run("CMASS 2"), 1);
    const std::string all = ct_test::read_file(log_path());
    // The search starts before the final newline, so it finds the one that ends the previous line
    // and leaves the last record.
    const std::string third = all.substr(all.rfind('\n', all.size() - 2) + 1);
    // Column 2 and row 1 under the same conversion: 0.5 x 2 + 1 and 0.5 x 1 + 1. rfind from
    // position 0 acts as a starts-with test.
    EXPECT_EQ(third.rfind("2.000,1.500,", 0), 0u) << third;
}

// Values above 32767 would turn negative in a signed 16-bit variable; 40000 would read as -25536
// and compare wrongly with the threshold.
TEST_F(ImageMath, CentreOfMassThresholdAboveSixteenBitsSignedLeavesNoWeight) {
    // The fraction 1 of a range up to 60000 puts every pixel at or below the
    // threshold: the image centre is logged.
    std::vector<uint16_t> pixels(12, 40000);
    pixels[0] = 100;
    pixels[11] = 60000;
    put_image(pixels);
    ASSERT_EQ(run("CMASS 1"), 1) << ::testing::PrintToString(errors());
    const std::string line = ct_test::read_file(log_path());
    // The record opens the file: without a preceding CMASS -1 there is no heading line to skip.
    EXPECT_EQ(line.rfind("2.000,1.500,", 0), 0u) << line;
}

TEST_F(ImageMath, CentreOfMassLogThatCannotBeWrittenFails) {
    // An image has to exist, or the command would fail earlier with the missing-image error.
    put_image(std::vector<uint16_t>(12, 7));
    ASSERT_EQ(mkdir(log_path().c_str(), 0755), 0);  // a folder where the log would be
    EXPECT_EQ(run("CMASS"), -1);
    const auto texts = errors();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "Unable to write the center-of-mass log\n" + log_path());
}

TEST_F(ImageMath, NoiseOfThreeDarkImages) {
    ASSERT_EQ(K3DRegisterKeywords(ccdstruct, kDarkNames, kDarkHandlers), 1);
    // The last two darks differ by +2 and -2 alternately: SD of d = 2 x
    // sqrt(12/11), noise = that over sqrt(2).
    std::vector<uint16_t> a(12, 50), b(12, 50);
    // The squared differences sum to 12 x 4 = 48; over 11 and rooted that is 2.089, and divided by
    // sqrt(2) the noise is 1.477.
    for (size_t i = 0; i < 12; i++) b[i] = uint16_t(i % 2 ? 52 : 48);
    g_darks = {a, a, b};
    ASSERT_EQ(run("NOISECALC"), 1);
    EXPECT_EQ(g_next_dark, 3u);
    char expected[64];
    std::snprintf(expected, sizeof expected, "Noise = %.3f counts (RMS).\n",
                  2.0 * std::sqrt(12.0 / 11.0) / std::sqrt(2.0));
    EXPECT_EQ(g_status, (std::vector<std::string>{"Measuring 3 dark images...\n",
                                                  "Calculating noise...\n", expected}));
    // Identical darks give 0.
    g_darks = {a};
    ASSERT_EQ(run("NOISECALC"), 1);
    EXPECT_EQ(g_status.back(), "Noise = 0.000 counts (RMS).\n");
    EXPECT_TRUE(errors().empty());
}

}  // namespace
