// The runner's image counts and checks of the optical-axis, photo-kinetic
// and localization scans, with the scans' own description parsers and the
// emulated laser module, and the checks a localization run must pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "controller_client/filters.h"
#include "controller_client/laser_path.h"
#include "controller_client/light_path.h"
#include "controller_client/tirf.h"
#include "controller_client/shutters.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "core/keywords_testing.h"
#include "experiment/experiment_dialog.h"
#include "experiment/loc_design.h"
#include "formkit/dialog_hook.h"
#include "imwin/session.h"
#include "controller_client/laser_module.h"
#include "link_fixture.hpp"
#include "macro/macro_program.h"
#include "core/macro_run_state.h"

namespace {

// Stands in as the handler of every keyword registered here, so the tests exercise the counting
// and checking of macros while running a command does nothing.
void ignore(void*) {}

// At file level because the folder source is a plain function pointer and cannot reach the
// fixture. The pointer data_folder returns holds until folder is next assigned.
std::string folder;
const char* data_folder() {
    return folder.c_str();
}

const char* const kWords[] = {"OPF",         "CLF",       "OPF_DORVIN", "CLF_DORVIN", "DORVIN_MASR",
                              "DORVIN_SAMR", "SCANPK",    "SCANZXI2",   "SCANZXI",    "BEEP",
                              "FILTERS",     "KBW_EVENT", "EXFILTER",   nullptr};
// Matched to kWords by position: 13 handlers for 13 words, with the null that ends the words
// having no partner. A new keyword needs an entry in both tables.
const KeywordHandler kHandlers[] = {ignore, ignore, ignore, ignore, ignore, ignore, ignore,
                                    ignore, ignore, ignore, ignore, ignore, ignore};

// A SCANPK description: imaging channel ex, laser number (1-based), event
// list, images before and after the event and repeats.
std::string scanpk(int ex, int laser, int list, int pre, int post, int repeats) {
    // For example, scanpk(0, 4, 0, 2, 3, 5) gives "SCANPK
    // 0.05,1,0,0,0,1,0,0,4,50,0.25,0,0,1,2,3,0,0,0,0,0,5,0": laser 4, no event list, and 2 + 3
    // images repeated 5 times.
    char text[256];
    std::snprintf(text, sizeof text,
                  "SCANPK 0.05,1,0,0,%d,1,0,0,%d,50,0.25,%d,0,1,%d,%d,0,0,0,0,0,%d,0", ex, laser,
                  list, pre, post, repeats);
    return text;
}

// Two segments on the 488 and 568 nm lasers after imaging with 640 nm,
// three confirmation frames, 250 repeats of 10 + 5 images.
const char* const kMasr =
    "DORVIN_MASR 1,4,90,5.5000,3,80.0,3,0.0000,0.2500,4,6,2,0,0.0300,18,1,250,2,"
    "4,20.0000,0.0500,10,5,35.0000,0.2000,5";

// Runs the macro parser in the test process, without a form. Dialogs go to a file that dialogs()
// reads, and the run state, keyword registry, laser states and configuration are global, so SetUp
// and TearDown put them back around each test.
class RunnerCounts : public link_test::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        set_transport("emulator", 0);
        IWSetConfig("K3D_LASER_EMULATION", "q6");
        IWSetConfig("K3D_HAS_EXTERNAL_TIRF", "true");
        sink_ = work().file("dialogs");
        ASSERT_EQ(WMSetDialogHook(sink_.c_str()), 1);
        CCDStruct* r = ccdstruct;
        r->nexfilter = 3;
        r->exfiltername = ex_names_;
        r->nemfilter = 3;
        r->emfiltername = em_names_;
        r->nndfilter = 1;
        r->ndfiltername = nd_names_;
        r->giCamNum = 1;
        // The name tables are published as copies of the record's pointers.
        ASSERT_EQ(iPublishProgramRecord(r), 0);
        // The loop below saves and sets lasers 0 to 3, so at least four must exist.
        ASSERT_GT(iPKControlGetNumLasers(), 3);
        for (int l = 0; l < 4; ++l) {
            ASSERT_EQ(PKControlGetLaserState(l, &states_[l]), 0);
            // State 2 is what the localization check accepts for an activation laser. Tests lower
            // laser 1 to state 1 or 0 to provoke a refusal.
            PKControlSetLaserState(l, 2);
        }
        folder = work().path();
        vSetMacroDataFolderSource(data_folder);
        vResetKeywordRegistry();
        // The registry is emptied first, so that these 13 words are registered from a known start
        // whatever an earlier test left behind.
        ASSERT_EQ(K3DRegisterKeywords(r, kWords, kHandlers), 1);
        vResetMacroRunState();
        vResetLocDesignForTesting();
    }
    void TearDown() override {
        // Done while the laser emulation is still configured, so the saved states go back to the
        // same emulated lasers they came from.
        for (int l = 0; l < 4; ++l) PKControlSetLaserState(l, states_[l]);
        vSetMacroDataFolderSource(nullptr);
        vFreeMacroLists();
        vResetKeywordRegistry();
        vResetMacroRunState();
        WMSetDialogHook(nullptr);
        for (const char* k : {"K3D_LASER_EMULATION", "K3D_HAS_EXTERNAL_TIRF", "K3D_LOC_MAX_FOV"})
            IWSetConfig(k, "");
        // The key has a value only in tests that called measure_camera; clearing it stops one
        // test's camera measurement from satisfying the next test's check.
        if (!key_.empty()) IWSetConfig(key_.c_str(), "");
        LinkFixture::TearDown();
    }
    // Writes the text to a new file per call (m1.exp, m2.exp, ...) and puts its path in the run
    // state, which is where the parser finds it. Call it after vResetMacroRunState, not before,
    // when a fresh state is wanted. Returns 1 for a macro that is taken and 0 for one that is
    // refused.
    int parse(const std::string& text) {
        const std::string path = work().file("m" + std::to_string(++serial_) + ".exp");
        ct_test::write_file(path, text);
        std::snprintf(psMacroRunState()->macro_path, sizeof psMacroRunState()->macro_path, "%s",
                      path.c_str());
        return iParseExperimentMacro();
    }
    // Returns the texts of the dialogs since the last call, in order, and deletes the file. Tests
    // therefore also call it just to drop messages they do not compare.
    std::vector<std::string> dialogs() {
        std::vector<std::string> out;
        for (const auto& [kind, text] : formkit::read_dialog_records(sink_)) out.push_back(text);
        std::remove(sink_.c_str());
        return out;
    }
    // Stores an electrons-per-ADU figure under the key the program itself builds, which is what
    // makes the camera count as measured for localization runs.
    void measure_camera() {
        char key[512];
        vCameraElectronsPerADUKey("", "", 1, 1, key, sizeof key);
        key_ = key;
        IWSetConfigFloat(key, 4, 0.8f);
    }

    std::string sink_, key_;
    int serial_ = 0;
    int states_[4] = {};
    char dapi_[8] = "DAPI", fitc_[8] = "FITC", tritc_[8] = "TRITC";
    char blue_[8] = "Blue", green_[8] = "Green", red_[8] = "Red", nd0_[8] = "ND0";
    char* ex_names_[3] = {dapi_, fitc_, tritc_};
    char* em_names_[3] = {blue_, green_, red_};
    char* nd_names_[1] = {nd0_};
};

TEST_F(RunnerCounts, ScanLinesCountAndLayOutTheirImages) {
    measure_camera();
    struct Case {
        const char* name;
        std::string macro;
        // The counts are compared for accepted macros alone; in the refused cases they are
        // fillers, and the result and dialogs are what is tested.
        int result, planned, z, waves, times;
        std::vector<std::string> said;
    };
    // The second value is the step, checked as 6.0 below. The sixth is the channel: 0 is a filter,
    // while the 3 in the refused case is the first number after the three filters, where the laser
    // channels begin.
    const std::string zxi = "SCANZXI2 1,6.0,1,-1,1,0,2,0,0.2,1,3,1,3";
    // Worked totals: the photo-kinetic lines give 5 * (2 + 3) + 1 * (2 + 3) = 30 images, and the
    // localization line gives 250 * (10 + 5) + 3 confirmation frames = 3753.
    const std::vector<Case> cases = {
        {"optical-axis scan over 3 time points", "OPF a\n" + zxi + "\nCLF\n", 1, 3, 1, 1, 3, {}},
        {"optical-axis scan on a laser channel",
         "OPF a\nSCANZXI2 1,6.0,1,-1,1,3,2,0,0.2,1,3,1,3\nCLF\n",
         0,
         0,
         1,
         1,
         1,
         {"ZXI Scans are not supported with laser illumination"}},
        // The first line's 5 repeats are its own: the second counts 5 images.
        {"two photo-kinetic scans",
         "OPF a\n" + scanpk(0, 4, 0, 2, 3, 5) + "\n" + scanpk(0, 4, 0, 2, 3, 1) + "\nCLF\n",
         1,
         30,
         1,
         1,
         30,
         {}},
        {"localization scan with its confirmation frames",
         std::string("OPF_DORVIN A1,A2,GSD\n") + kMasr + "\nCLF_DORVIN A1,A2\n",
         1,
         3753,
         1,
         2,
         3753,
         {}},
        {"localization scan without activation",
         "OPF_DORVIN A1\nDORVIN_MASR 1,-1,0,0,0,80.0,0,0,0.25,4,6,2,0,0.03,18,1,250,0\n"
         "CLF_DORVIN A1\n",
         0,
         0,
         1,
         1,
         1,
         {"A localization experiment requires at least\none Activation channel to be "
          "specified."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty run state and counts of 1, so a total cannot carry over
        // from the case before it.
        vResetMacroRunState();
        *giNumZSecs = *giNumWaves = *giNumTimes = 1;
        EXPECT_EQ(parse(c.macro), c.result);
        // Read in each pass, also where no dialog is expected, so that a stray message fails the
        // case that caused it.
        EXPECT_EQ(dialogs(), c.said);
        if (c.result != 1) continue;
        EXPECT_EQ(psMacroRunState()->planned_pictures, c.planned);
        EXPECT_EQ(*giNumZSecs, c.z);
        EXPECT_EQ(*giNumWaves, c.waves);
        EXPECT_EQ(*giNumTimes, c.times);
    }
    EXPECT_FLOAT_EQ(*gfMacro_ZStep, 0.0f);  // the localization scan's, last
    vResetMacroRunState();
    // Parsed again by itself because the step and the flags would otherwise be those of the last
    // cases in the table.
    ASSERT_EQ(parse("OPF a\n" + zxi + "\nCLF\n"), 1);
    EXPECT_FLOAT_EQ(*gfMacro_ZStep, 6.0f);
    EXPECT_EQ(psMacroRunState()->has_scanzxi, 1);
    EXPECT_EQ(psMacroRunState()->fast_time_lapse, 1);
}

TEST_F(RunnerCounts, PhotoKineticScanFlagsAndEventLists) {
    ASSERT_EQ(
        parse("OPF a\n" + scanpk(0, 4, 0, 2, 3, 1) + "\n" + scanpk(0, 4, 0, 2, 3, 1) + "\nCLF\n"),
        1);
    EXPECT_EQ(psMacroRunState()->has_scanpk, 1);
    EXPECT_EQ(psMacroRunState()->uses_laser, 1);
    EXPECT_EQ(psMacroRunState()->scanpk_time_points, 2);
    // The scans above pass 0 for the event list, which requests none, so an empty list is no
    // reason for a warning.
    EXPECT_EQ(psMacroRunState()->laser_event_list_missing, 0);

    // An event list without events warns (in the count and the loop
    // analysis) and sets its flag; the macro is still taken.
    vResetMacroRunState();
    EXPECT_EQ(parse("OPF a\n" + scanpk(0, 4, 1, 2, 3, 1) + "\nCLF\n"), 1);
    const std::string missing =
        "A laser event list has been requested\nbut no events are currently defined. Please\n"
        "revise the experiment.";
    EXPECT_EQ(dialogs(), (std::vector<std::string>{missing, missing}));
    EXPECT_EQ(psMacroRunState()->laser_event_list_missing, 1);

    // So does a laser event line's list; one without a list does not.
    vResetMacroRunState();
    // The third value tells whether a list is requested: 0 here, 1 in the line below. Both lines
    // count as using a laser.
    EXPECT_EQ(parse("OPF a\nKBW_EVENT 4,0,0\nCLF\n"), 1);
    EXPECT_TRUE(dialogs().empty());
    EXPECT_EQ(psMacroRunState()->laser_event_list_missing, 0);
    EXPECT_EQ(psMacroRunState()->uses_laser, 1);
    vResetMacroRunState();
    EXPECT_EQ(parse("OPF a\nKBW_EVENT 4,0,1,2\nCLF\n"), 1);
    EXPECT_EQ(dialogs(), std::vector<std::string>{missing});
    EXPECT_EQ(psMacroRunState()->laser_event_list_missing, 1);
}

TEST_F(RunnerCounts, LocalizationScanNeedsReadyActivationLasers) {
    // Laser 1 is the 488 nm one that the first segment activates with; SetUp had put it in the
    // accepted state.
    ASSERT_EQ(PKControlSetLaserState(1, 1), 0);
    EXPECT_EQ(parse(std::string("OPF_DORVIN A1,A2\n") + kMasr + "\nCLF_DORVIN A1,A2\n"), 0);
    // The camera is not measured in this test, yet the laser message is the sole one: the laser
    // check refuses the macro before the camera is looked at.
    EXPECT_EQ(dialogs(), (std::vector<std::string>{
                             "Activation laser 488 is not ready for use.\nYou must enable it "
                             "before running this experiment."}));
}

TEST_F(RunnerCounts, LocalizationRunsNeedAMeasuredCameraAndASmallEnoughField) {
    // Setting the flag by hand lets the run check be tested alone, without a macro having been
    // parsed.
    psMacroRunState()->has_dorvin_scan = 1;
    EXPECT_EQ(iCheckLocalizationRun(), -1);
    const std::vector<std::string> said = dialogs();
    ASSERT_EQ(said.size(), 1u);
    // rfind from position 0 compares the start of the message, leaving the rest of its wording
    // free.
    EXPECT_EQ(said[0].rfind("Localization experiments require the\ncamera", 0), 0u) << said[0];

    measure_camera();
    EXPECT_EQ(iCheckLocalizationRun(), 0);
    // 512 pixels of 0.125 um are 64 um: too wide with the concentrator.
    float sizes[1] = {0.125f};
    ccdstruct->gfScopeMag = 1.0f;
    ccdstruct->giNumLenses = 1;
    ccdstruct->giActiveLens = 0;
    ccdstruct->gfPixSizes = sizes;
    ccdstruct->giActiveBinning = 1;
    ccdstruct->nx = 512;
    ccdstruct->ny = 256;
    // The width limit holds while the concentrator is in use, so the test asserts that it is
    // before relying on a refusal.
    psLocDesign()->use_beam_concentrator = 1;
    ASSERT_EQ(iUseBeamConcentrator(), 1);
    EXPECT_EQ(iCheckLocalizationRun(), -1);
    EXPECT_EQ(dialogs(), (std::vector<std::string>{
                             "The Field of View for Localization experiments\ncannot exceed "
                             "60.0 microns due to illumination\nfield flatness requirements. "
                             "Please choose a\nsmaller image size or deselect Use Beam "
                             "Concentrator."}));
    // 480 * 0.125 um is exactly 60 um: the limit itself is still allowed.
    ccdstruct->nx = 480;
    EXPECT_EQ(iCheckLocalizationRun(), 0);
    // The limit is read from the configuration at each check, so the same 60 um field is now too
    // wide for 50.
    IWSetConfig("K3D_LOC_MAX_FOV", "50");
    EXPECT_EQ(iCheckLocalizationRun(), -1);
    // Drops the second width message, which would otherwise appear in the comparison for the time
    // points below.
    dialogs();
    psLocDesign()->use_beam_concentrator = 0;
    EXPECT_EQ(iCheckLocalizationRun(), 0);
    // The table is a local of this test, so the record must let go of it before the test returns.
    ccdstruct->gfPixSizes = nullptr;

    // Without a localization scan only the time points are limited.
    psMacroRunState()->has_dorvin_scan = 0;
    *giNumTimes = 65536;
    EXPECT_EQ(iCheckLocalizationRun(), -1);
    EXPECT_EQ(dialogs(),
              (std::vector<std::string>{
                  "No more than 65535 time points can be specified\nin an experiment."}));
    *giNumTimes = 1;
}

TEST_F(RunnerCounts, FiltersOnALaserChannelNeedAUsableLaser) {
    // The emulated shutters include the laser's, so laser channels are
    // offered: "405Laser" ... "640Laser".
    CCDStruct* r = ccdstruct;
    // The shutter lists come first: the laser channel names are offered on the strength of a laser
    // shutter being among them.
    init_shutter_lists(1);
    vBuildLaserChannelNames();
    int count = 0;
    char** names = nullptr;
    vGetLaserChannelNames(&count, &names);
    ASSERT_GE(count, 2);
    ASSERT_STREQ(names[1], "488Laser");
    // The channel lookup and the excitation list know the same names.
    EXPECT_EQ(iFindChannelByName("488Laser", 0), r->nexfilter + 1);
    int listed = 0, longest = 0;
    char** ex_names = nullptr;
    ASSERT_EQ(iGetExChannelNameList(&listed, &ex_names, &longest), r->nexfilter + count);
    EXPECT_STREQ(ex_names[r->nexfilter + 1], "488Laser");
    // The combined list belongs to the caller and is freed with the count it was returned with;
    // the names from vGetLaserChannelNames are left alone.
    vFreeStringList(listed, ex_names);

    const std::string macro = "OPF a\nFILTERS 488Laser,Red,ND0\nCCD 0.1\nCLF\n";
    EXPECT_EQ(parse(macro), 1);
    EXPECT_EQ(dialogs(), std::vector<std::string>{});
    EXPECT_EQ(psMacroRunState()->uses_laser, 1);
    // An excitation line may name a laser channel too.
    vResetMacroRunState();
    EXPECT_EQ(parse("OPF a\nEXFILTER 488Laser\nCCD 0.1\nCLF\n"), 1);
    EXPECT_EQ(dialogs(), std::vector<std::string>{});
    EXPECT_EQ(psMacroRunState()->uses_laser, 1);
    EXPECT_EQ(parse("OPF a\nFILTERS 999Laser,Red,ND0\nCCD 0.1\nCLF\n"), 0);
    dialogs();
    // The macro text is the one accepted above, so the laser's state is the sole cause of the
    // refusal.
    ASSERT_EQ(PKControlSetLaserState(1, 0), 0);
    EXPECT_EQ(parse(macro), 0);
    const std::vector<std::string> said = dialogs();
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(),
              "Macro command:\n\n   FILTERS 488Laser,Red,ND0 \n\nrefers to an unavailable "
              "filter\nor inactive laser.");
}

TEST_F(RunnerCounts, AnUnavailableFilterOnATirfSystemMayBeAnInactiveLaser) {
    // A light path with TIRF and no photo-kinetic path: the lasers serve the
    // TIRF alone, so the module offers none of its own, while laser channels
    // are offered.
    work().setenv("K3D_TEST_TIRF_ONLY", "true");
    // The light path, laser module and TIRF state are reset after the variable is set, so that
    // they are worked out anew from it; the end of the test does the same after removing it.
    vResetLightPath();
    vPKControlResetForTesting();
    vResetTIRFForTesting();
    init_shutter_lists(1);
    vBuildLaserChannelNames();
    // These three values are the combination under test. If one differed, the message below could
    // come from another path.
    EXPECT_EQ(iHaveTIRF(), 1);
    EXPECT_EQ(iPKControlHasLasers(), 0);
    EXPECT_EQ(iLaserChannelsEnabled(), 1);
    // "Purple" is not among the emission names. The message mentions an inactive laser even though
    // the line names none.
    EXPECT_EQ(parse("OPF a\nFILTERS DAPI,Purple,ND0\nCCD 0.1\nCLF\n"), 0);
    EXPECT_EQ(dialogs(), std::vector<std::string>{
                             "Macro command:\n\n   FILTERS DAPI,Purple,ND0 \n\nrefers to an "
                             "unavailable filter\nor inactive laser."});
    work().unsetenv("K3D_TEST_TIRF_ONLY");
    vResetLightPath();
    vPKControlResetForTesting();
    vResetTIRFForTesting();
}

TEST_F(RunnerCounts, OpeningALocalizationMacroChecksTheCamera) {
    const std::string macro = std::string("OPF_DORVIN A1,A2\n") + kMasr + "\nCLF_DORVIN A1,A2\n";
    EXPECT_EQ(parse(macro), 0);
    const std::vector<std::string> said = dialogs();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].rfind("Localization experiments require the\ncamera", 0), 0u) << said[0];
    // The same text is refused before this and taken after it, so the measurement alone decides.
    measure_camera();
    EXPECT_EQ(parse(macro), 1);
    EXPECT_EQ(psMacroRunState()->has_dorvin_scan, 1);
}

TEST_F(RunnerCounts, OpenedLocalizationMacroIsReadIntoTheDesign) {
    measure_camera();
    vResetLocDesignForTesting();
    const std::string path = work().file("blink.exp");
    ct_test::write_file(
        path, ct_test::read_file(std::string(LOC_FIXTURES) + "/two_segments_switch_off.exp"));
    // Goes through the opening of a macro by path and not through parse(), since reading the file
    // into the design is part of that route.
    ASSERT_EQ(iRunExperimentMacro(path.c_str()), 0);
    EXPECT_EQ(psLocDesign()->count, 2);
    EXPECT_EQ(psLocDesign()->repeats, 250);
    EXPECT_STREQ(psLocDesign()->path, path.c_str());
    EXPECT_EQ(iGetExperimentType(), kExperimentLocalization);
    EXPECT_EQ(*giNumTimes, 3753);
}

}  // namespace
