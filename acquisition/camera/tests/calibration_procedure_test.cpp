// The calibration procedure against a played camera: DARK, CCD and AVG
// answer with images of a generated chip (per-pixel gain and offset, hot
// pixels growing with the square of the exposure), then the histograms,
// their bars, the bad elements and saving the table with its prompts.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "calibration_internal.hpp"
#include "camera/calibration.h"
#include "camera/camera_module.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "formkit/dialog_hook.h"
#include "imwin/session.h"
#include "link_fixture.hpp"

namespace {

constexpr int kWidth = 24, kHeight = 16;
const int kHot[][2] = {{5, 3}, {0, 7}, {12, 12}};

struct Chip {
    std::vector<uint16_t> image = std::vector<uint16_t>(kWidth * kHeight);
    std::vector<std::string> commands;
    std::vector<float> exposures;
    bool flat = false;  // no response to light

    void expose(const std::string& command, bool dark) {
        commands.push_back(command);
        const float t = gfExposure ? *gfExposure : 0.0f;
        exposures.push_back(t);
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++) {
                const double gain = 0.8 + 0.4 * ((x * 7 + y * 3) % 11) / 10.0;
                const double offset = 95 + (x + y) % 10;
                double v = offset + (dark || flat ? 0.0 : gain * 800.0 * t);
                image[size_t(y * kWidth + x)] = uint16_t(v + 0.5);
            }
        for (const auto& hot : kHot)
            image[size_t(hot[1] * kWidth + hot[0])] = uint16_t(2000 + 400.0 * t * t);
        gwLastPic = image.data();
        if (ccdstruct) ccdstruct->gwLastPic = image.data();
    }
} g_chip;

const char* const kNames[] = {"DARK", "CCD", "AVG", nullptr};
const KeywordHandler kHandlers[] = {
    [](void*) { g_chip.expose("DARK", true); }, [](void*) { g_chip.expose("CCD", false); },
    [](void* args) {
        g_chip.expose(std::string("AVG ") + (args ? static_cast<const char*>(args) : ""), false);
    },
    nullptr};

int32_t kLensIDs[] = {10612};
const char* const kLensNames[] = {"60x Oil"};

class CalibrationProcedure : public link_test::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        vK3DCamReset();
        vResetCalibrationTables();
        g_chip = Chip{};
        sink_ = work().path() + "/dialogs";
        ASSERT_EQ(WMSetDialogHook(sink_.c_str()), 1);
        IWSetConfig("K3D_CAN_OVERRIDE_DATA_DIR", "True");
        IWSetConfig("K3D_DATA", work().path().c_str());
        std::memset(&camera_, 0, sizeof camera_);
        camera_.gain_index = camera_.speed_index = 1;
        camera_.min_exposure = 0.01f;
        gsCam[0] = &camera_;
        CCDStruct* r = ccdstruct;
        r->nx = kWidth;
        r->ny = kHeight;
        r->giCamNum = 1;
        r->giActiveBinning = 1;
        r->gfScopeMag = 1.0f;
        r->gfExposure = 0.4f;
        r->giScrWinDepth = 20;
        r->wavelength = 525;
        r->giNumLenses = 1;
        r->giLensIDs = kLensIDs;
        r->gcLensNames = const_cast<char**>(kLensNames);
        r->iRmBadPix = 1;
        r->maxncorf = CCD_MAX_CORF;
        r->actcorf = CCD_MAX_CORF;
        ASSERT_EQ(K3DRegisterKeywords(ccdstruct, kNames, kHandlers), 1);
        calibration::State& s = calibration::state();
        s = calibration::State{};
    }
    void TearDown() override {
        calibration::leave();
        calibration::state() = calibration::State{};
        gwLastPic = nullptr;
        ccdstruct->gwLastPic = nullptr;
        vResetCalibrationTables();
        WMSetDialogHook(nullptr);
        vK3DCamReset();
        LinkFixture::TearDown();
    }
    std::vector<std::string> texts(const char* kind) const {
        return formkit::read_dialog_texts(sink_, kind);
    }
    // A calibration from 0.1 to 0.4 s in 5 exposures.
    void calibrate() {
        ASSERT_TRUE(calibration::prepare_dialog());
        calibration::State& s = calibration::state();
        s.shortest = 0.1f;
        s.longest = 0.4f;
        s.exposures = 5;
        calibration::rebuild_list(true);
        ASSERT_EQ(calibration::collect_data(), 0);
    }

    std::string sink_;
    CamInfo camera_;
};

TEST_F(CalibrationProcedure, SeriesRunsDarkAveragedAndSingleExposures) {
    calibrate();
    EXPECT_EQ(g_chip.commands, (std::vector<std::string>{"DARK", "DARK", "DARK", "DARK", "AVG 4",
                                                         "AVG 4", "AVG 2", "AVG 2", "CCD"}));
    const std::vector<float> expected{0.4f, 0.4f, 0.4f, 0.4f, 0.1f, 0.1f, 0.25f, 0.25f, 0.4f};
    ASSERT_EQ(g_chip.exposures.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++)
        EXPECT_NEAR(g_chip.exposures[i], expected[i], 1e-6);
    EXPECT_FLOAT_EQ(*gfExposure, 0.4f);  // restored
    EXPECT_EQ(*iRmBadPix, 1);

    calibration::State& s = calibration::state();
    EXPECT_TRUE(s.calibrated);
    EXPECT_TRUE(s.active);
    // The dark plane spans 95 .. 2000 (hot pixels): 240 bins stay.
    EXPECT_EQ(s.panels[calibration::kDark].bins, 240);
    int total = 0;
    for (int c : s.panels[calibration::kSlope].counts) total += c;
    EXPECT_EQ(total, kWidth * kHeight);
    // The ordinary pixels' offsets are their dark values.
    EXPECT_NEAR(s.offset[1], 96.0, 0.6);
    EXPECT_TRUE(texts("ERROR").empty());
}

TEST_F(CalibrationProcedure, BarsExcludeHotPixelsWhichSaveAsBadElements) {
    calibrate();
    calibration::State& s = calibration::state();
    // The hot pixels respond with the square of the exposure: their
    // inverse slopes lie outside those of the others. Bars at the ordinary
    // pixels' first and last bins exclude exactly them.
    calibration::Histogram& slope = s.panels[calibration::kSlope];
    int low = slope.bins, high = -1;
    std::vector<int> hot_bins;
    for (int i = 0; i < kWidth * kHeight; i++) {
        const int bin = slope.bin_of(s.inv_slope[i]);
        bool hot = false;
        for (const auto& h : kHot) hot |= h[0] + kWidth * h[1] == i;
        if (hot) {
            hot_bins.push_back(bin);
        } else {
            low = std::min(low, bin);
            high = std::max(high, bin);
        }
    }
    for (int bin : hot_bins) EXPECT_TRUE(bin < low || bin > high) << bin;
    slope.set_bars(low, high);
    EXPECT_EQ(slope.excluded, 3);

    // A name with a blank is asked again, then an existing file refused,
    // then a free name.
    std::FILE* f = std::fopen((work().path() + "/taken.cal").c_str(), "w");
    std::fclose(f);
    WMPushDialogString("my cal");
    WMPushDialogString("taken");
    WMPushDialogAnswer(0);  // do not overwrite
    WMPushDialogString("cal1");
    ASSERT_EQ(calibration::find_bad_pixels(), 0);
    EXPECT_EQ(texts("ERROR"),
              std::vector<std::string>{"The file name may not contain spaces.\nPlease try again."});
    EXPECT_EQ(texts("CONFIRM"), std::vector<std::string>{"Overwrite existing file (" +
                                                         work().path() + "/taken.cal)?"});
    EXPECT_EQ(texts("PROMPT").size(), 3u);

    ASSERT_EQ(*ncorf, 1);
    const CorrectionTable& t = corf[0];
    EXPECT_STREQ(t.name, "cal1");
    EXPECT_EQ(*actcorf, 0);
    EXPECT_EQ(*usecorf, 1);
    ASSERT_EQ(t.num_bad, 3);
    for (int i = 0; i < 3; i++) {
        const int element = t.bad[3 * i];
        const int x0 = element % kWidth, y0 = element / kWidth;
        bool hot = false;
        for (const auto& h : kHot) hot |= h[0] == x0 && h[1] == y0;
        EXPECT_TRUE(hot) << x0 << "," << y0;
    }
    struct stat st;
    EXPECT_EQ(stat((work().path() + "/cal1.cal").c_str(), &st), 0);
    EXPECT_EQ(stat((work().path() + "/cal1.pix").c_str(), &st), 0);
    EXPECT_TRUE(s.saved);
    EXPECT_FALSE(s.calibrated);
    EXPECT_EQ(s.inv_slope, nullptr);  // the table owns the planes

    // The saved table reads back with the same planes and elements.
    CorrectionTable back{};
    ASSERT_EQ(iReadCalibrationTableFiles((work().path() + "/cal1.cal").c_str(), &back), 1);
    EXPECT_EQ(back.num_bad, 3);
    EXPECT_EQ(back.emwave, 525);
    EXPECT_EQ(back.exwave, 500);
    EXPECT_EQ(back.lens, 10612);
    for (int i = 0; i < kWidth * kHeight; i++) ASSERT_EQ(back.offset[i], t.offset[i]);
    vClearCorrectionTable(&back);
}

TEST_F(CalibrationProcedure, FlatSeriesIsRefusedAndNothingIsSaved) {
    g_chip.flat = true;
    ASSERT_TRUE(calibration::prepare_dialog());
    calibration::state().shortest = calibration::state().longest = 0.4f;
    calibration::rebuild_list(true);
    EXPECT_EQ(calibration::collect_data(), 1);
    EXPECT_FALSE(calibration::state().calibrated);
    EXPECT_EQ(calibration::find_bad_pixels(), 1);
    EXPECT_EQ(texts("ERROR"),
              (std::vector<std::string>{
                  "The exposure series shows no change in signal; no calibration table was "
                  "computed.",
                  "The calibration table has not yet been generated.\nPress the 'Calibrate' "
                  "button first."}));
    EXPECT_EQ(*ncorf, 0);
    EXPECT_TRUE(texts("PROMPT").empty());
}

// The name is asked until a usable one comes; when the answers run out
// the refused name is offered again as it stands and the prompt ends as
// cancelled; nothing is saved.
TEST_F(CalibrationProcedure, SavingEndsWhenTheNameAnswersRunOut) {
    calibrate();
    WMPushDialogString("my cal");
    EXPECT_EQ(calibration::find_bad_pixels(), 1);
    EXPECT_EQ(texts("PROMPT").size(), 3u);
    EXPECT_EQ(texts("ERROR"), std::vector<std::string>(
                                  2, "The file name may not contain spaces.\nPlease try again."));
    EXPECT_EQ(*ncorf, 0);
    EXPECT_FALSE(calibration::state().saved);
    EXPECT_EQ(WMDialogAnswersLeft(), 0);
}

TEST_F(CalibrationProcedure, FullListRefusesTheNewTable) {
    calibrate();
    ccdstruct->ncorf = CCD_MAX_CORF;  // as if 32 tables were loaded
    WMPushDialogString("cal33");
    EXPECT_EQ(calibration::find_bad_pixels(), 0);
    EXPECT_EQ(texts("ERROR"), std::vector<std::string>{"No more room for calibration tables.\n"
                                                       "Delete a calibration table and try "
                                                       "again."});
    ccdstruct->ncorf = 0;
    struct stat st;
    EXPECT_NE(stat((work().path() + "/cal33.cal").c_str(), &st), 0);
}

TEST_F(CalibrationProcedure, BarsFollowThePointer) {
    calibration::Histogram h;
    h.bins = 10;
    std::vector<float> plane(20);
    for (int i = 0; i < 20; i++) plane[size_t(i)] = float(i);
    ASSERT_TRUE(h.build(plane.data(), 5, 4));
    EXPECT_EQ(h.low, 0);
    EXPECT_EQ(h.high, 9);
    const int width = 120;  // 100 pixels for 10 bins
    struct Move {
        int x, low, high, excluded;
    } moves[] = {{35, 2, 9, 3},    // near the low bar
                 {95, 2, 8, 6},    // near the high bar
                 {5, 0, 8, 3},     // left of the area: bin 0
                 {300, 0, 9, 0}};  // right of it: the last bin
    for (const Move& m : moves) {
        h.move_bar(m.x, width);
        EXPECT_EQ(h.low, m.low) << m.x;
        EXPECT_EQ(h.high, m.high) << m.x;
        EXPECT_EQ(h.excluded, m.excluded) << m.x;
    }
    EXPECT_FLOAT_EQ(h.value_of_bin(9), 19.0f);
}

}  // namespace
