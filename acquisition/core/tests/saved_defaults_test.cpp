// SAVEDEF: the start-up macro and the emission filter set's macro written
// from a small program record.

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "controller_client/shutters.h"
#include "camera/acq_commands.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "core/keywords_testing.h"
#include "app/main_keywords.h"
#include "core/startup_macro.h"
#include "ct_test/file_size_limit.hpp"
#include "ct_test/work_dir.hpp"

namespace {

// The files of a folder.
std::vector<std::string> folder_entries(const std::string& path) {
    // A folder that cannot be opened gives the same empty list as an empty one. The list is a
    // plain value, so tests compare it whole with the files they expect.
    std::vector<std::string> out;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d))
            // (the session log's folder aside)
            if (std::string(e->d_name) != "." && std::string(e->d_name) != ".." &&
                std::string(e->d_name) != "celestor-logs")
                out.push_back(e->d_name);
        closedir(d);
    }
    // readdir promises no order; sorting makes the comparison with a written-out list stable.
    std::sort(out.begin(), out.end());
    return out;
}

// A small program record and the global tables a save reads. The record and gsCam point into the
// fixture's own arrays, so they are valid only while the fixture lives.
class SavedDefaults : public ::testing::Test {
  protected:
    void SetUp() override {
        vResetKeywordRegistry();
        vSetKeywordErrorSink([](const char*) {});
        r_.giCamNum = 1;
        r_.giNumCams = 2;
        r_.nx = 512;
        r_.ny = 256;
        r_.gfExposure = 0.125f;
        r_.giActiveBinning = 2;
        r_.giNumLenses = 2;
        // Lens and filter indices count from 0: lens 1 is lens_b_, written as "LENS 60x Oil", and
        // actexfilter 1 gives "EXFILTER FITC".
        r_.giActiveLens = 1;
        r_.gcLensNames = lenses_;
        r_.gfScopeMag = 1.5f;
        r_.gfGUI_XStep = 10.0f;
        r_.gfGUI_YStep = 20.0f;
        r_.gfGUI_ZStep = 0.5f;
        r_.autoscale = 1;
        r_.iCalcStats = 1;
        r_.giHistogram = 0;
        r_.giLaunchViewerFlag = 0;
        r_.haveexfilter = 1;
        r_.nexfilter = 2;
        r_.exfiltername = ex_names_;
        r_.actexfilter = 1;
        giAutoHistRange = 1;
        ASSERT_EQ(iPublishProgramRecord(&r_), 0);

        // Gain and speed indices go into the macro as stored, while the camera number counts from
        // 1: cams_[1] with 1 and 3 gives "GAIN2 2 1" and "SPEED2 2 3".
        cams_[0].gain_index = 2;
        cams_[0].speed_index = 1;
        cams_[1].gain_index = 1;
        cams_[1].speed_index = 3;
        gsCam[0] = &cams_[0];
        gsCam[1] = &cams_[1];

        ASSERT_EQ(iMakeAcqModeTable(2), 0);
        // The two modes differ in each value that reaches a GROUP line, so a swapped or repeated
        // field shows up against kChannels.
        AcqMode& a = *sAcqMode[0];
        a.exIndex = 0;
        a.emIndex = 1;
        a.ndIndex = 0;
        a.exposure = 0.05f;
        a.targetMaxIntensity = 3000.0f;
        a.illuminationShutters[0] = 1;
        a.cameraShutters[1] = 1;
        a.gainIndex[0] = 2;
        a.camera = 1;
        a.framesToAverage = 1;
        a.window = 21;
        a.displayOption = 0;
        AcqMode& b = *sAcqMode[1];
        b.exIndex = 1;
        b.emIndex = 0;
        b.ndIndex = 2;
        b.exposure = 1.5f;
        b.targetMaxIntensity = 2500.5f;
        b.illuminationShutters[2] = 1;
        b.gainIndex[0] = 1;
        b.camera = 2;
        b.framesToAverage = 4;
        b.window = 22;
        b.displayOption = 2;

        // The loaded and selected filter is what adds the SET_POLYCHROIC line; after
        // vFreeMTFilters the line is gone.
        iLoadMTFilters(1);
        vSelectMTFilter(2, 0);
    }
    void TearDown() override {
        vFreeMTFilters();
        vFreeAcqModeTable();
        // These globals point at cams_, which is destroyed with the fixture.
        gsCam[0] = gsCam[1] = nullptr;
        giAutoHistRange = 0;
        vResetKeywordRegistry();
        vUnpublishProgramRecord();  // r_ goes with the fixture
    }
    // Makes the second of two emission sets active under the given name. The name's pointer is
    // kept, not its text, so it must outlive the save; the tests pass literals.
    void two_emission_sets(const char* active_name) {
        set_names_[1] = const_cast<char*>(active_name);
        r_.giNumEmFilterWheelSets = 2;
        r_.giActiveEmFilterWheelSet = 1;
        r_.gcEmFilterWheelSetNames = set_names_;
        ASSERT_EQ(iPublishProgramRecord(&r_), 0);
    }

    // The filter indices are written counting from 1: exIndex 0, emIndex 1, ndIndex 0 become "1 2
    // 1". The shutters form one number: illumination shutter 0 gives 1 and camera shutter 1 gives
    // 32, together 33; illumination shutter 2 alone gives 4. Gain, camera, frames, window and
    // display option follow unchanged.
    static constexpr const char* kChannels =
        "GROUP 1 \"DAPI\" 1 2 1 0.050000 3000.00 33 2 1 1 21 0\n"
        "GROUP 2 \"FITC\" 2 1 3 1.500000 2500.50 4 1 2 4 22 2\n"
        "EXFILTER FITC\n";

    ct_test::WorkDir home_{"sdf"};
    CCDStruct r_{};
    CamInfo cams_[2]{};
    char lens_a_[8] = "10x", lens_b_[8] = "60x Oil";
    char* lenses_[2] = {lens_a_, lens_b_};
    char ex_a_[8] = "DAPI", ex_b_[8] = "FITC";
    char* ex_names_[2] = {ex_a_, ex_b_};
    char set_a_[8] = "Std";
    char* set_names_[2] = {set_a_, nullptr};
};

TEST_F(SavedDefaults, StartupMacroHoldsTheStateInItsOrder) {
    // SetUp emptied the keyword registry, so SAVEDEF must be registered before it can be sent; the
    // other tests call iSaveDefaults directly.
    ASSERT_EQ(K3DRegisterMainKeywords(), 1);
    EXPECT_EQ(CCDSendCommand("SAVEDEF", 1), 1);
    EXPECT_EQ(ct_test::read_file(home_.file("Scanora3D_Startup.exp")),
              std::string("USECAM 1\n"
                          "SIZE 512 256\n"
                          "EXP 0.125000\n"
                          "BIN 2\n"
                          "LENS 60x Oil\n"
                          "GAIN2 1 2\n"
                          "SPEED2 1 1\n"
                          "GAIN2 2 1\n"
                          "SPEED2 2 3\n"
                          "USECAM 1\n"
                          "MAG ON\n"
                          "XSTEP 10.000000\n"
                          "YSTEP 20.000000\n"
                          "ZSTEP 0.500000\n"
                          "AUTOSCALE ON\n"
                          "AUTORANGE ON\n"
                          "STATS ON\n"
                          "HIST OFF\n"
                          "AUTOVIEW OFF\n") +
                  kChannels + "SET_POLYCHROIC GFP/mCherry\n");
    // Written through a renamed temporary: nothing else is left.
    EXPECT_EQ(folder_entries(home_.path()), std::vector<std::string>{"Scanora3D_Startup.exp"});

    // A second save replaces the first.
    r_.gfScopeMag = 1.0f;
    // The record is changed in place without publishing it again, so the save must read its
    // present values. Without an excitation filter the GROUP and EXFILTER lines drop out.
    r_.haveexfilter = 0;
    vFreeMTFilters();
    EXPECT_EQ(iSaveDefaults(), 1);
    const std::string again = ct_test::read_file(home_.file("Scanora3D_Startup.exp"));
    EXPECT_NE(again.find("USECAM 1\nMAG OFF\n"), std::string::npos) << again;
    EXPECT_EQ(again.find("GROUP"), std::string::npos) << again;
    // "AUTOVIEW OFF" and its newline are 13 characters: nothing follows them once the filters are
    // gone.
    EXPECT_EQ(again.substr(again.size() - 13), "AUTOVIEW OFF\n");
}

TEST_F(SavedDefaults, TwoEmissionSetsPutTheChannelsIntoTheSetMacroOnly) {
    two_emission_sets("FRET");
    EXPECT_EQ(iSaveDefaults(), 1);
    const std::string startup = ct_test::read_file(home_.file("Scanora3D_Startup.exp"));
    EXPECT_EQ(startup.find("GROUP"), std::string::npos) << startup;
    EXPECT_EQ(startup.find("EXFILTER"), std::string::npos) << startup;
    EXPECT_NE(startup.find("SET_POLYCHROIC GFP/mCherry\n"), std::string::npos) << startup;
    // The set's macro takes the active set's name and holds the channel lines alone.
    EXPECT_EQ(ct_test::read_file(home_.file("Scanora3D_FW_FRET.exp")), kChannels);
}

TEST_F(SavedDefaults, SetNameNeverLeadsOutOfTheHomeFolder) {
    two_emission_sets("../escape");
    // The start-up macro is written all the same; the refused set name makes the save as a whole
    // return 0.
    EXPECT_EQ(iSaveDefaults(), 0);
    EXPECT_EQ(folder_entries(home_.path()), std::vector<std::string>{"Scanora3D_Startup.exp"});
}

TEST_F(SavedDefaults, HomeThatCannotBeWrittenWritesNothingSilently) {
    const std::string missing = home_.file("gone");
    // HOME now names a folder that was not made. The save must not make it either, which the empty
    // listing at the end shows.
    home_.setenv("HOME", missing);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(iSaveDefaults(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(folder_entries(home_.path()).empty());
}

TEST_F(SavedDefaults, WriteThatFailsKeepsTheOldMacro) {
    const std::string path = home_.file("Scanora3D_Startup.exp");
    ct_test::write_file(path, "EXP 0.5\n");
    {
        // The macro is longer than 64 bytes, so the write breaks off part way. The limit object
        // ends with this block, before the old text is read back.
        ct_test::FileSizeLimit full_disk(64);
        ASSERT_TRUE(full_disk.active());
        EXPECT_EQ(iSaveDefaults(), 0);
    }
    EXPECT_EQ(ct_test::read_file(path), "EXP 0.5\n");
    EXPECT_EQ(folder_entries(home_.path()), std::vector<std::string>{"Scanora3D_Startup.exp"});
}

}  // namespace
