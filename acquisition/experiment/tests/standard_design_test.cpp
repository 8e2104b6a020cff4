// The Standard design record without its form: program-start values, the
// option settings read into it, and the reset of its switches.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/ccd_record.h"
#include "ct_test/arena_env.hpp"
#include "experiment/standard_design.h"
#include "experiment/standard_designer.h"
#include "imwin/session.h"

// Sets the remembered answer to whether the focus-hold unit is present; -1 forgets it, so the next
// link is asked again.
extern "C" void vSetSLIOPresenceForTests(int presence);

namespace {

// Checks a local record filled by vSetStandardDesignDefaults and then the program's own
// gsStandardDesign. The fixture below puts the defaults back in its TearDown, so the second part
// holds in whatever order the cases run.
TEST(StandardDesignRecord, StartValuesAreConsistent) {
    StandardDesign d;
    vSetStandardDesignDefaults(&d);
    EXPECT_STREQ(d.cExperimentName, "Scanora3D");
    EXPECT_EQ(d.iZSectioning, 1);
    EXPECT_EQ(d.iNumSections, 64);
    // Thickness = sections x spacing; the end offset is -(thickness - spacing).
    EXPECT_NEAR(d.fSampleThickness, d.iNumSections * d.fSectionSpacing, 1e-4);
    // The scan ends at the last section, and n sections have n - 1 gaps. With a spacing of 0.2,
    // for example, 64 sections are 12.8 thick and the end offset is -12.6. The tolerance allows
    // for float rounding.
    EXPECT_NEAR(d.fZScanEndOffset, -(d.fSampleThickness - d.fSectionSpacing), 1e-4);
    EXPECT_EQ(d.iScanSequence, DESIGN_SEQ_WAVELENGTH_THEN_Z);
    EXPECT_EQ(d.iTimePoints, 1);
    EXPECT_EQ(d.iPanelOverlap, 1);
    EXPECT_EQ(d.iShowGrid, 1);
    EXPECT_EQ(d.iPlateRows, 1);
    EXPECT_EQ(d.iPlateCols, 1);
    EXPECT_FLOAT_EQ(d.fPlateSeparation, 10.0f);
    EXPECT_EQ(d.iPlateDoAutofocus, 1);
    EXPECT_EQ(d.iPlateAFMethod, 2);
    EXPECT_EQ(d.iPolychroic, -1);
    for (const DesignChannel& c : d.sChannel) {
        EXPECT_EQ(c.iEnabled, 0);
        EXPECT_EQ(c.iFrequency, 1);
        EXPECT_EQ(c.iWindow, -1);
        EXPECT_EQ(c.iWave, -1);
    }
    EXPECT_EQ(d.sRefChannel[4].iFrequency, 1);
    EXPECT_EQ(d.sActions[0].active, 0);
    // The program's record starts with the same values.
    EXPECT_STREQ(gsStandardDesign.cExperimentName, "Scanora3D");
    EXPECT_EQ(gsStandardDesign.iNumSections, 64);
}

// Settings read into the design, for a camera and controller link of a kind.
class DesignOptionSettings : public ::testing::Test {
  protected:
    // Starts each case from an empty system configuration, emptied settings and default design
    // values. An empty setting reads as its default, so a case that uses a new key must also add
    // it to the list below, or its value will carry over into later cases.
    void SetUp() override {
        ct_test::write_file(env_.base() + "/config/system.ctrc", "");
        // The settings store lives as long as the process: empty every key
        // an earlier case may have set.
        for (const char* key :
             {"Z_SCAN_START", "Z_SCAN_DIRECTION", "USE_FAST_ACQUIRE", "FAST_ACQUIRE_SHUTTER_METHOD",
              "FAST_ACQUIRE_SCAN_TYPE", "FAST_ACQUIRE_READOUT_MODE", "SCAN_SEQUENCE",
              "K3D_ALWAYS_CONVENTIONAL_TLAPSE", "EXP_DESIGN_USE_BACKLASH", "BACKLASH",
              "Z_SCAN_ADJUSTMENT", "EXP_DESIGN_DO_PLATE_SCAN_AF", "K3D_PLATE_AUTOFOCUS_METHOD",
              "K3D_PLATE_AUTOFOCUS_MODEL", "K3D_PLATE_INTRAWELL_SCAN_PATTERN",
              "MATRIX_LONG_AF_RANGE", "MATRIX_SHORT_AF_RANGE", "MATRIX_AF_EXP", "MATRIX_AF_BIN"})
            IWSetConfig(key, "");
        // gsStandardDesign is global, and loading can leave a field as it was (the scan direction
        // does so for an unknown word), so it has to start from known values.
        vSetStandardDesignDefaults(&gsStandardDesign);
        vSetSLIOPresenceForTests(-1);
        record_ = CCDStruct{};
        // The record points at the fixture's own array, whose entries stay null until a case calls
        // system().
        record_.gcCamNames = cameras_;
        ASSERT_EQ(iPublishProgramRecord(&record_), 0);
    }
    void TearDown() override {
        vSetSLIOPresenceForTests(-1);  // asked again of the next link
        vUnpublishProgramRecord();
        vSetStandardDesignDefaults(&gsStandardDesign);
    }
    // Names the camera and the controller link. The record keeps raw pointers, so the texts are
    // held in members that live as long as the fixture. A further call replaces the texts and sets
    // both pointers again, since assigning to a string may move its characters.
    void system(const char* camera, const char* link) {
        camera_ = camera;
        link_ = link;
        cameras_[0] = camera_.data();
        record_.gcPCType = link_.data();
    }
    // A failed ASSERT ends only this helper; the case goes on, and the message names the key that
    // could not be set.
    void set(const char* key, const char* value) { ASSERT_EQ(IWSetConfig(key, value), 1) << key; }

    ct_test::ArenaEnv env_{"do"};
    CCDStruct record_{};
    std::string camera_, link_;
    char* cameras_[CCD_MAX_CAMERAS] = {};
};

// The settings are the same for each row, and only the two names decide. Case is ignored, so
// "Network" and "NETWORK" are of one kind, while "network" with "serial" or "emulator" with
// "network" are not. Without a match the stored fast-acquisition values are passed over as well.
TEST_F(DesignOptionSettings, FastAcquisitionNeedsCameraAndLinkOfOneKind) {
    struct Case {
        const char* camera;
        const char* link;
        int fast;
        int sequence;
    };
    const Case cases[] = {
        {"emulator", "emulator", 1, 2},
        {"Network", "NETWORK", 1, 2},
        {"network", "serial", 0, 1},
        {"emulator", "network", 0, 1},
    };
    set("USE_FAST_ACQUIRE", "True");
    set("SCAN_SEQUENCE", "2");
    set("FAST_ACQUIRE_READOUT_MODE", "3");
    set("K3D_ALWAYS_CONVENTIONAL_TLAPSE", "True");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.camera) + "/" + c.link);
        // Without this, values loaded for a matching pair could still be in the design when the
        // next row is checked.
        vSetStandardDesignDefaults(&gsStandardDesign);
        system(c.camera, c.link);
        vLoadDesignOptionSettings();
        EXPECT_EQ(gsStandardDesign.iFastAcquisition, c.fast);
        // The stored sequence 2 is taken only together with fast acquisition; otherwise the design
        // gets 1. The readout mode 3 and the time-lapse switch below follow the same rule.
        EXPECT_EQ(gsStandardDesign.iScanSequence, c.sequence);
        EXPECT_EQ(gsStandardDesign.iFastReadoutMode, c.fast ? 3 : 0);
        EXPECT_EQ(gsStandardDesign.iAlwaysConventionalTLapse, c.fast);
    }
}

// A stored value that is no finite number, or lies outside what the menus
// and fields offer, reads as the default: these values move the stage, set
// the camera and pick menu entries.
TEST_F(DesignOptionSettings, StoredValuesTheDesignCannotUseReadAsTheirDefaults) {
    system("emulator", "emulator");
    const std::pair<const char*, const char*> stored[] = {
        {"Z_SCAN_START", "nan"},
        {"BACKLASH", "inf"},
        {"Z_SCAN_ADJUSTMENT", "-nan"},
        {"FAST_ACQUIRE_SHUTTER_METHOD", "9"},
        {"FAST_ACQUIRE_READOUT_MODE", "-1"},
        {"SCAN_SEQUENCE", "3"},
        {"K3D_PLATE_AUTOFOCUS_MODEL", "0"},
        {"K3D_PLATE_INTRAWELL_SCAN_PATTERN", "2"},
        {"MATRIX_LONG_AF_RANGE", "1e30"},
        {"MATRIX_SHORT_AF_RANGE", "nan"},
        {"MATRIX_AF_EXP", "0"},
        {"MATRIX_AF_BIN", "1000"},
    };
    // Common number parsing such as strtod accepts "nan" and "inf" as numbers, and each ordering
    // comparison with nan is false. A range check therefore has to be written so that nan fails
    // it, or be joined by a test for finite values.
    for (const auto& [key, value] : stored) set(key, value);
    vLoadDesignOptionSettings();
    // A reference, not a copy, so the checks after the second load below see the new values.
    const StandardDesign& d = gsStandardDesign;
    EXPECT_FLOAT_EQ(d.fZScanStartOffset, 0.0f);
    EXPECT_FLOAT_EQ(d.fBacklash, 25.0f);
    // The unusable backlash does not switch the correction off: it stays on with the default of
    // 25.
    EXPECT_EQ(d.iApplyBacklash, 1);
    EXPECT_FLOAT_EQ(d.fZScanAdjustment, 0.0f);
    EXPECT_EQ(d.iFastShutterMethod, 1);
    EXPECT_EQ(d.iFastReadoutMode, 0);
    EXPECT_EQ(d.iScanSequence, 1);
    EXPECT_EQ(d.iPlateAFModel, 1);
    EXPECT_EQ(d.iPlatePattern, 0);
    // 1e30 is a finite number, so here it is the range that rejects it, while the short range
    // below fails as nan. Both fall back to 40.
    EXPECT_FLOAT_EQ(d.fPlateAFLongRange, 40.0f);
    EXPECT_FLOAT_EQ(d.fPlateAFShortRange, 40.0f);
    EXPECT_FLOAT_EQ(d.fPlateAFExposure, 0.5f);
    EXPECT_EQ(d.iPlateAFBinning, 2);
    // Values within range are taken as stored.
    set("BACKLASH", "12.5");
    set("MATRIX_AF_BIN", "4");
    set("Z_SCAN_START", "-3");
    // The other unusable values are still stored; only these three keys have changed.
    vLoadDesignOptionSettings();
    EXPECT_FLOAT_EQ(d.fBacklash, 12.5f);
    EXPECT_EQ(d.iPlateAFBinning, 4);
    EXPECT_FLOAT_EQ(d.fZScanStartOffset, -3.0f);
}

// With every key emptied by SetUp, this pins the defaults themselves. The case above expects the
// same ones for values that it rejects, so a changed default has to be changed in both.
TEST_F(DesignOptionSettings, DefaultsWithoutSettings) {
    system("emulator", "emulator");
    vLoadDesignOptionSettings();
    const StandardDesign& d = gsStandardDesign;
    EXPECT_EQ(d.iFastAcquisition, 0);
    EXPECT_EQ(d.iFastShutterMethod, 1);
    EXPECT_EQ(d.iFastScanType, 1);
    EXPECT_EQ(d.iFastReadoutMode, 0);
    EXPECT_EQ(d.iScanSequence, 1);
    EXPECT_EQ(d.iApplyBacklash, 1);
    EXPECT_FLOAT_EQ(d.fBacklash, 25.0f);
    EXPECT_FLOAT_EQ(d.fZScanStartOffset, 0.0f);
    EXPECT_FLOAT_EQ(d.fZScanDirection, -1.0f);
    EXPECT_EQ(d.iPlateDoAutofocus, 1);
    EXPECT_EQ(d.iPlateAFMethod, 2);
    EXPECT_EQ(d.iPlateAFModel, 1);
    EXPECT_EQ(d.iPlatePattern, 0);
    EXPECT_FLOAT_EQ(d.fPlateAFLongRange, 40.0f);
    EXPECT_FLOAT_EQ(d.fPlateAFShortRange, 40.0f);
    EXPECT_FLOAT_EQ(d.fPlateAFExposure, 0.5f);
    EXPECT_EQ(d.iPlateAFBinning, 2);
}

TEST_F(DesignOptionSettings, ScanDirectionBacklashAndPlateFocus) {
    system("emulator", "emulator");
    set("Z_SCAN_START", "2.5");
    set("Z_SCAN_DIRECTION", "Backwards");  // the first 8 characters count
    set("EXP_DESIGN_USE_BACKLASH", "True");
    set("BACKLASH", "0");
    set("Z_SCAN_ADJUSTMENT", "0.5");
    set("K3D_PLATE_AUTOFOCUS_METHOD", "3");  // no Steadyline unit: always 2
    set("K3D_PLATE_AUTOFOCUS_MODEL", "2");
    set("EXP_DESIGN_DO_PLATE_SCAN_AF", "False");
    set("MATRIX_AF_BIN", "4");
    // An emulated controller without the focus-hold unit.
    setenv("K3D_TEST_NO_SLIO", "true", 1);
    // The variable is read during this call, because SetUp has made the program forget whether the
    // unit is present. It is removed straight afterwards, as the environment is shared by the
    // whole process.
    vLoadDesignOptionSettings();
    unsetenv("K3D_TEST_NO_SLIO");
    const StandardDesign& d = gsStandardDesign;
    // "Backwards" matches on "Backward". It turns the direction from -1 to 1 and with it the sign
    // of the stored offset, so 2.5 becomes -2.5.
    EXPECT_FLOAT_EQ(d.fZScanStartOffset, -2.5f);
    EXPECT_FLOAT_EQ(d.fZScanDirection, 1.0f);
    // A backlash of 0 switches the correction off even though EXP_DESIGN_USE_BACKLASH is "True".
    EXPECT_EQ(d.iApplyBacklash, 0);
    EXPECT_FLOAT_EQ(d.fZScanAdjustment, 0.5f);
    EXPECT_EQ(d.iPlateAFMethod, 2);
    EXPECT_EQ(d.iPlateAFModel, 2);
    EXPECT_EQ(d.iPlateDoAutofocus, 0);
    EXPECT_EQ(d.iPlateAFBinning, 4);

    // Another direction word keeps a valid direction and the offset's sign.
    set("Z_SCAN_DIRECTION", "forward");
    set("Z_SCAN_START", "not a number");
    // The second load works on the design left by the first, so the 1.0 below is the direction set
    // by "Backwards"; after a fresh start with the key empty it would be -1.0. The text that is no
    // number reads as offset 0.
    vLoadDesignOptionSettings();
    EXPECT_FLOAT_EQ(gsStandardDesign.fZScanDirection, 1.0f);
    EXPECT_FLOAT_EQ(gsStandardDesign.fZScanStartOffset, 0.0f);
}

TEST_F(DesignOptionSettings, ResetTurnsSectioningOnAndTheOtherSwitchesOff) {
    StandardDesign& d = gsStandardDesign;
    // Each switch starts at the opposite of what the reset should give, so a switch that the reset
    // leaves out shows up as a failure.
    d.iZSectioning = 0;
    d.iPointVisiting = d.iTimeLapse = d.iPanels = d.iPlateScan = 1;
    d.iReferenceImage = 1;
    vResetStandardDesign();
    EXPECT_EQ(d.iZSectioning, 1);
    EXPECT_EQ(d.iPointVisiting, 0);
    EXPECT_EQ(d.iTimeLapse, 0);
    EXPECT_EQ(d.iPanels, 0);
    EXPECT_EQ(d.iPlateScan, 0);
    EXPECT_EQ(d.iReferenceImage, 1);  // not one of the reset switches
}

}  // namespace
