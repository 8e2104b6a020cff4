// The designer's field rules without a display: the file-size estimate
// against the formula, the exposure limits of the camera and shutters, the
// cross-option checks of fast acquisition time-lapse and plate scanning,
// and the point-visit specification against the marked points.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "camera/cam_info.h"
#include "camera/camera_module.h"
#include "experiment/design_reader.h"
#include "experiment/design_rules.h"
#include "experiment/standard_designer.h"
#include "experiment_dialog_internal.hpp"
#include "stage/scan_overlays.h"
#include "writer_fixture.hpp"

namespace {

using namespace writer_test;

// The rules read the global design, the rig's record and the global camera table, so the fixture
// must undo whatever a test puts there.
class DesignRules : public ::testing::Test {
  protected:
    void SetUp() override {
        rig_.set_up(rig_.dir.path());
        vResetExperimentDialogForTests();
        fresh_design(gsStandardDesign, "rules");
    }
    void TearDown() override {
        // The exposure test points this entry at a local variable, which is gone once the test
        // body returns.
        gsCam[0] = nullptr;
        vSetPointVisitClockForTests(nullptr);
        rig_.tear_down();
    }
    // Keeps just the second part of each record, so tests can compare a message exactly and count
    // the dialogs by the vector's size.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& r : formkit::read_dialog_records(rig_.sink)) out.push_back(r.second);
        return out;
    }
    // The sink grows with each dialog. Emptying it between loop rounds lets every round count its
    // own messages.
    void forget_dialogs() { ct_test::write_file(rig_.sink, ""); }
    void image_size(int width, int height) {
        rig_.record.nx = width;
        rig_.record.ny = height;
    }

    WriterRig rig_{"rules"};
};

// The estimate recomputed here from its definition: 16-bit sections, two
// 1024-byte headers and 160 bytes of extended header per section.
double expected_mb(double sections, int width, int height) {
    const double mb = 1024.0 * 1024.0;
    // The two headers are 2048 bytes, which is 2/1024 of a megabyte. Starting the product with the
    // double keeps the pixel count out of int arithmetic.
    return sections * width * height * 2 / mb + 2.0 / 1024 + sections * 160 / mb;
}

// Two decimals, as in the designer's text, so both sides are rounded alike.
std::string mb_text(double value) {
    char text[32];
    snprintf(text, sizeof text, "%.2f Mb", value);
    return text;
}

TEST_F(DesignRules, EstimateFollowsSectionsChannelsAndTimePoints) {
    StandardDesign& d = gsStandardDesign;
    set_sections(d, 64, 0.2f);
    set_channel(d.sChannel[0], 0, 0.1f);
    set_channel(d.sChannel[1], 1, 0.1f);
    d.iTimeLapse = 1;
    d.iTimePoints = 10;
    image_size(512, 512);
    vUpdateDesignFileSize();
    // 64 sections, 2 channels and 10 time points make 1280 sections of 0.5 Mb: 640 Mb, plus about
    // 0.195 for the extended headers and 0.002 for the headers, shown as 640.20. This line checks
    // the helper; the next one checks the designer.
    EXPECT_EQ(mb_text(expected_mb(64 * 2 * 10, 512, 512)), "640.20 Mb");
    EXPECT_STREQ(cGetDesignFileSizeText(), "640.20 Mb");

    fresh_design(d, "single");
    // With Z sectioning off a single section is counted. At 1024 x 1024 it takes 2 Mb, and the
    // headers vanish in the rounding.
    d.iZSectioning = 0;
    set_channel(d.sChannel[0], 0, 0.1f);
    image_size(1024, 1024);
    vUpdateDesignFileSize();
    EXPECT_EQ(mb_text(expected_mb(1, 1024, 1024)), "2.00 Mb");
    EXPECT_STREQ(cGetDesignFileSizeText(), "2.00 Mb");
    // Tests for a leading parenthesis alone, since the free space depends on the disk that the
    // test runs on.
    EXPECT_EQ(std::string(cGetDesignFreeSpaceText()).rfind("(", 0), 0u);
}

TEST_F(DesignRules, EstimateTextsForGigabytesFilesAndReferenceImages) {
    char text[32];
    // Gigabytes begin at 1000 Mb, yet the division is by 1024, so 1000 Mb reads 0.98 Gb. The
    // number of files is added when there is more than one.
    struct Case {
        double mb;
        int files;
        const char* text;
    } cases[] = {{999.994, 1, "999.99 Mb"},
                 {1000.0, 1, "0.98 Gb"},
                 {2048.0, 6, "2.00 Gb in 6 files"},
                 {12.5, 3, "12.50 Mb in 3 files"}};
    for (const Case& c : cases) {
        vFormatDesignFileSize(c.mb, c.files, text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
    vFormatFreeSpace(512.0, text, sizeof text);
    EXPECT_STREQ(text, "(512.00 Mb Available)");
    vFormatFreeSpace(4096.0, text, sizeof text);
    EXPECT_STREQ(text, "(4.00 Gb Available)");

    // Three visited points make three files; one reference section per
    // point and time point joins them.
    StandardDesign d;
    // Supplies the starting values of this local design; the fields set below override them, so
    // the call has to come first.
    vSetStandardDesignDefaults(&d);
    set_sections(d, 4, 0.5f);
    set_channel(d.sChannel[0], 0, 0.1f);
    d.iTimeLapse = 1;
    d.iTimePoints = 5;
    d.iPointVisiting = 1;
    d.iNumVisitPoints = 3;
    d.iReferenceImage = 1;
    int files = 0;
    const double mb = dEstimateDesignFileSize(&d, 256, 256, &files);
    const double section = 256.0 * 256 * 2 / (1024.0 * 1024);
    // For each of the 3 points: five extended headers of 160 bytes, one 1024-byte header, and five
    // sections of 0.125 Mb. The pixel data comes to 15 sections, or 1.875 Mb.
    const double reference = 3 * (5 * 160 / (1024.0 * 1024)) + 3 / 1024.0 + section * 3 * 5;
    // Reference images add to the size but not to the number of files.
    EXPECT_EQ(files, 3);
    // Each point's file holds 4 sections at 5 time points, 20 in all, so the data part is three
    // times the estimate for 20 sections.
    EXPECT_NEAR(mb, expected_mb(4 * 5, 256, 256) * 3 + reference, 1e-9);
}

TEST_F(DesignRules, ExposureOutsideTheCameraLimitsIsRefused) {
    CamInfo camera{};
    camera.min_exposure = 0.05f;  // above the shutters' default 0.035 s
    camera.max_exposure = 20.0f;
    gsCam[0] = &camera;
    DesignChannel c{};
    c.fExposure = 0.2f;
    // The member "stored" serves twice, as the expected return value and as the expected edited
    // mark. The limits themselves, 0.05 and 20, are accepted.
    struct Case {
        float typed;
        int stored;
        float kept;
        const char* message;
    } cases[] = {
        {0.01f, 0, 0.2f, "The exposure must be greater\nthan or equal to 0.050000 seconds."},
        {25.0f, 0, 0.2f, "The exposure must be less than\nor equal to 20 seconds."},
        {0.05f, 1, 0.05f, nullptr},
        {20.0f, 1, 20.0f, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.typed);
        // Starts each round from the same exposure, so that a refused value is seen to leave 0.2
        // and not a leftover of the round before.
        c.fExposure = 0.2f;
        c.iExposureEdited = 0;
        forget_dialogs();
        EXPECT_EQ(iCheckChannelExposure(&c, k.typed), k.stored);
        EXPECT_FLOAT_EQ(c.fExposure, k.kept);
        EXPECT_EQ(c.iExposureEdited, k.stored);
        if (k.message) {
            ASSERT_EQ(texts().size(), 1u);
            EXPECT_EQ(texts()[0], k.message);
        } else {
            EXPECT_TRUE(texts().empty());
        }
    }
}

// Fast acquisition time-lapse over 40 s: 11 time points leave 4 s each,
// too short to stop for a feature; 9 leave exactly 5 s.
TEST_F(DesignRules, FeaturesNeedFiveSecondsPerFastTimePoint) {
    struct Feature {
        const char* name;
        // A pointer to member lets one loop set and read a different switch of the design for each
        // feature.
        int StandardDesign::*flag;
        void (*toggled)(void*);
        const char* refusal;
    } features[] = {
        {"reference image", &StandardDesign::iReferenceImage, vReferenceImageToggled_cb,
         "Reference Images cannot be used with Fast\nAcquisition Time-lapse < 5.0 seconds."},
        {"autofocus", &StandardDesign::iAutofocus, vAutofocusToggled_cb,
         "Autofocus cannot be used with Fast\nAcquisition Time-lapse < 5.0 seconds."},
        {"cell tracking", &StandardDesign::iCellTracking, vCellTrackingToggled_cb,
         "Cell Tracking cannot be used with Fast\nAcquisition Time-lapse < 5.0 seconds."},
        {"Steadyline", &StandardDesign::iSteadyline, vSteadylineToggled_cb,
         "Steadyline cannot be used with Fast\nAcquisition Time-lapse < 5.0 seconds."},
    };
    for (const Feature& f : features) {
        // The time is shared among the gaps between points: 40 / (11 - 1) = 4 s is refused, and 40
        // / (9 - 1) = 5 s is allowed because the limit is "less than 5".
        for (const int points : {11, 9}) {
            SCOPED_TRACE(std::string(f.name) + " at " + std::to_string(points));
            StandardDesign& d = gsStandardDesign;
            fresh_design(d, "fast");
            set_sections(d, 5, 0.5f);
            set_channel(d.sChannel[0], 0, 0.1f);
            d.iFastAcquisition = 1;
            d.iTimeLapse = 1;
            d.iTimePoints = points;
            d.iTotalTime[2] = 40;
            forget_dialogs();
            // The switch is set before the callback runs, as a click would leave it; the callback
            // then looks at the whole design and takes the switch back if it must.
            d.*f.flag = 1;
            f.toggled(nullptr);
            const std::vector<std::string> shown = texts();
            if (points == 11) {
                EXPECT_EQ(d.*f.flag, 0);
                ASSERT_EQ(shown.size(), 1u);
                // Compares the beginning alone, so the message may go on after the refusal.
                EXPECT_EQ(shown[0].rfind(f.refusal, 0), 0u) << shown[0];
            } else {
                EXPECT_EQ(d.*f.flag, 1);
                EXPECT_TRUE(shown.empty()) << shown[0];
            }
        }
    }
}

TEST_F(DesignRules, AutofocusNeedsTheScanToStartInTheMiddle) {
    StandardDesign& d = gsStandardDesign;
    set_sections(d, 5, 0.5f);
    d.iZStartPosition = DESIGN_Z_BOTTOM;
    d.iAutofocus = 1;
    vAutofocusToggled_cb(nullptr);
    // A refusal shows its message and also clears the switch, so the design does not keep an
    // option that cannot work.
    EXPECT_EQ(d.iAutofocus, 0);
    ASSERT_EQ(texts().size(), 1u);
    EXPECT_EQ(texts()[0],
              "The Start Z Position in Z Sectioning\nneeds to be set to Middle of Sample\nfor "
              "Autofocus to work.");
}

TEST_F(DesignRules, CellTrackingIsRefusedWithPanels) {
    StandardDesign& d = gsStandardDesign;
    d.iPanels = 1;
    d.iCellTracking = 1;
    vCellTrackingToggled_cb(nullptr);
    EXPECT_EQ(d.iCellTracking, 0);
    ASSERT_EQ(texts().size(), 1u);
    EXPECT_EQ(texts()[0], "Cell Tracking cannot be used with Panel collection");
}

TEST_F(DesignRules, PlateScanningSwitchesOffWhatItCannotDo) {
    StandardDesign& d = gsStandardDesign;
    for (int StandardDesign::*flag : {&StandardDesign::iPointVisiting, &StandardDesign::iPanels,
                                      &StandardDesign::iReferenceImage, &StandardDesign::iAutofocus,
                                      &StandardDesign::iCellTracking, &StandardDesign::iSteadyline})
        d.*flag = 1;
    // Something other than the default, so that the return to "all" can be seen.
    snprintf(d.cVisitList, sizeof d.cVisitList, "%s", "1-3");
    d.iPlateScan = 1;
    vPlateScanToggled_cb(nullptr);
    for (int StandardDesign::*flag : {&StandardDesign::iPointVisiting, &StandardDesign::iPanels,
                                      &StandardDesign::iReferenceImage, &StandardDesign::iAutofocus,
                                      &StandardDesign::iCellTracking, &StandardDesign::iSteadyline})
        EXPECT_EQ(d.*flag, 0);
    EXPECT_STREQ(d.cVisitList, "all");
    // The other options give way to plate scanning; the scan itself stays on and the design counts
    // as modified.
    EXPECT_EQ(d.iPlateScan, 1);
    EXPECT_EQ(iIsDesignModified(), 1);
}

// 500 µm panels 10 µm apart in the 3600 µm square wells of a 384-well
// plate: seven fit across, eight overscan.
TEST_F(DesignRules, PlateScanOverscansTheWellOfTheCurrentPlateType) {
    const std::string base = rig_.dir.file("base");
    std::filesystem::create_directories(base + "/config");
    ct_test::write_file(base + "/config/scan_overlays_standard_db.txt",
                        "Type Number = 384\nName = Standard 384\nOrigin X = 12130\n"
                        "Origin Y = 8990\nSize X = 3600\nSize Y = 3600\nSpacing X = 4500\n"
                        "Spacing Y = 4500\nColumns = 24\nRows = 16\nLabel = 1\n");
    ct_test::write_file(base + "/config/scan_overlays.txt", "Format = 2\nType Number = 384\n");
    // The base folder is given both as an environment variable and as a setting, so either way of
    // looking it up leads to the test's folder.
    rig_.dir.setenv("CT_BASE", base);
    IWSetConfig("CT_BASE", base.c_str());
    // Drops overlays that an earlier test may have loaded, so the check without a plate type
    // really starts without one.
    vResetScanOverlays();

    // 1000 pixels of 0.5 µm at binning 1 make the 500 µm panel.
    float pixel_sizes[] = {0.5f};
    rig_.record.gfPixSizes = pixel_sizes;
    rig_.record.giNumLenses = 1;
    rig_.record.giActiveBinning = 1;
    image_size(1000, 1000);
    StandardDesign& d = gsStandardDesign;
    d.iPlateRows = 7;
    d.iPlateCols = 7;
    d.fPlateSeparation = 10.0f;
    float width = 0, height = 0;
    vGetPlateScanArea(&d, &width, &height);
    // Seven panels and six gaps: 7 * 500 + 6 * 10 = 3560 µm, inside the 3600 µm well.
    EXPECT_FLOAT_EQ(width, 3560.0f);
    EXPECT_FLOAT_EQ(height, 3560.0f);
    // With no plate type there is no well to compare with, and the scan counts as fitting.
    EXPECT_EQ(iPlateScanFitsWell(&d), 1) << "without a plate type";

    ASSERT_EQ(iLoadScanOverlays(), 1);
    ASSERT_EQ(iSetCurrentPlateIndex(0), 1);
    EXPECT_EQ(iPlateScanFitsWell(&d), 1);
    // Eight columns take 8 * 500 + 7 * 10 = 4070 µm, wider than the well. The rows still fit, so
    // one direction is enough to fail.
    d.iPlateCols = 8;
    EXPECT_EQ(iPlateScanFitsWell(&d), 0);
    vResetScanOverlays();
    // The record must not keep a pointer to the local array after this test returns.
    rig_.record.gfPixSizes = nullptr;
}

}  // namespace
