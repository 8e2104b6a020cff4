// Golden experiment macro files: each design is filled here, written by the
// writer, compared with its file in the fixtures (the version in the header
// line normalised) and loaded by the macro loader, which must accept it with
// the expected focal planes, wavelengths, time points and loop type. Stage
// keywords are the stage module's own; other commands record their calls.
//
// Set EXPERIMENT_UPDATE_GOLDEN=1 to rewrite the fixtures after a reviewed
// change.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "controller_client/filters.h"
#include "controller_client/laser_path.h"
#include "controller_client/pctalk.h"
#include "controller_client/shutters.h"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/controller_ini.hpp"
#include "ct_test/process.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/wait.hpp"
#include "experiment/design_reader.h"
#include "focus/focus.h"
#include "hardware_rig.hpp"
#include "stage/stage_limits.h"
#include "writer_fixture.hpp"

// Sets the answer to whether the SLIO is there: the tests pass 1 for present and -1 to drop the
// answer again, so that a later test is not served this one's.
extern "C" void vSetSLIOPresenceForTests(int presence);

namespace {

using namespace writer_test;

// The road experiment's macro is shipped beside the demo, which runs it; the
// other designs live in the fixtures.
std::string golden_path(const std::string& name) {
    // The update mode writes through this path as well, so rewriting the fixtures also rewrites
    // the macro the demo runs.
    if (name == "road_fast_two_channel_stack")
        return std::string(EXPERIMENT_FIXTURES) + "/../../../../scripts/demo.d/" + name + ".exp";
    return std::string(EXPERIMENT_FIXTURES) + "/" + name + ".exp";
}

// fill sets only what differs from a fresh design; z, w, t and loop_type are what the loader must
// report for the written macro. The name serves as experiment name, file name, fixture name and
// test name, so it must be unique within its table and hold only letters, digits and underscores.
struct GoldenCase {
    const char* name;
    std::function<void(StandardDesign&)> fill;
    bool conventional_tlapse;  // K3D_ALWAYS_CONVENTIONAL_TLAPSE
    int z, w, t;
    const char* loop_type;
};

// Shared by the two z3 cases, so that the scan sequence is the only setting in which they differ.
void three_channels(StandardDesign& d) {
    set_sections(d, 5, 0.5f);
    set_channel(d.sChannel[0], 0, 0.1f);
    set_channel(d.sChannel[1], 1, 0.25f);
    set_channel(d.sChannel[2], 2, 0.5f);
}

// Two fast channels over 8 sections, 10 time points 4 s apart.
void fast_timelapse_4s(StandardDesign& d) {
    // Two cases use this design, one of them with K3D_ALWAYS_CONVENTIONAL_TLAPSE set. Apart from
    // the name, any difference between their fixtures therefore comes from that setting.
    set_sections(d, 8, 0.3f);
    set_channel(d.sChannel[0], 0, 0.05f);
    set_channel(d.sChannel[1], 1, 0.05f);
    d.iFastAcquisition = 1;
    d.iTimeLapse = 1;
    d.iTimePoints = 10;
    // Element 2 of iInterval holds the seconds.
    d.iInterval[2] = 4;
}

const GoldenCase kCases[] = {
    {"z3_wavelength_then_z",
     [](StandardDesign& d) {
         three_channels(d);
         // Sequence 1 must load as WZT and sequence 2, in the next case, as ZWT, with the same 5
         // sections and 3 wavelengths.
         d.iScanSequence = 1;
     },
     false, 5, 3, 1, "WZT"},
    {"z3_z_then_wavelength",
     [](StandardDesign& d) {
         three_channels(d);
         d.iScanSequence = 2;
     },
     false, 5, 3, 1, "ZWT"},
    {"timelapse_six_points",
     [](StandardDesign& d) {
         set_sections(d, 4, 0.5f);
         set_channel(d.sChannel[0], 1, 0.2f);
         d.iTimeLapse = 1;
         d.iTimePoints = 6;
         d.iInterval[2] = 30;
     },
     false, 4, 1, 6, "ZWT"},
    {"fast_timelapse_4s", fast_timelapse_4s, false, 8, 2, 10, "WZT"},
    {"fast_timelapse_4s_conventional", fast_timelapse_4s, true, 8, 2, 10, "WZT"},
    {"road_fast_two_channel_stack",
     [](StandardDesign& d) {
         // This design and the demo's macro belong together: a change here needs the shipped file
         // rewritten too.
         set_sections(d, 16, 0.2f);
         d.iApplyBacklash = 1;
         d.fBacklash = 25.0f;
         set_channel(d.sChannel[0], 0, 0.05f);
         set_channel(d.sChannel[1], 1, 0.1f);
         d.iFastAcquisition = 1;
     },
     false, 16, 2, 1, "WZT"},
    {"z_stack_reference_image",
     [](StandardDesign& d) {
         set_sections(d, 4, 0.5f);
         set_channel(d.sChannel[0], 1, 0.2f);
         d.iReferenceImage = 1;
         d.iRefZPosition = 1;
         // The reference image has a channel of its own and is not counted: the loader must still
         // report 4 sections and 1 wavelength.
         set_channel(d.sRefChannel[0], 0, 0.05f);
     },
     false, 4, 1, 1, "ZWT"},
    {"timelapse_autofocus_cell_tracking",
     [](StandardDesign& d) {
         set_sections(d, 3, 1.0f);
         set_channel(d.sChannel[0], 2, 0.1f);
         d.iTimeLapse = 1;
         d.iTimePoints = 3;
         d.iInterval[1] = 1;
         // The fixture carries the lens settings that SetUp fixes through vSetAutofocusSettings,
         // so changing those values there changes this case's expected file.
         d.iAutofocus = 1;
         d.iCellTracking = 1;
         d.iCellTrackChannel = 0;
         d.iCellTrackRoiPercent = 50;
         d.fCellTrackThreshold = 2.5f;
         snprintf(d.cCellTrackMethodName, sizeof d.cCellTrackMethodName, "%s", "Center of Shape");
         d.iLampsOff = 1;
     },
     false, 3, 1, 3, "ZWT"},
    {"actions_nested",
     [](StandardDesign& d) {
         // Without sectioning the loader must report a single focal plane, which is why z is 1 in
         // this case.
         d.iZSectioning = 0;
         set_channel(d.sChannel[0], 1, 0.2f);
         d.iTimeLapse = 1;
         d.iTimePoints = 4;
         d.iInterval[2] = 20;
         d.iPointVisiting = 1;
         snprintf(d.cVisitList, sizeof d.cVisitList, "1-3");
         add_action(d, 0, Pause, BeforeImaging, "2");
         ExperimentAction& wait = add_action(d, 1, Wait, DuringTimeLapse, "1-3", "1,2");
         wait.period = 5.0f;
         // options is cast to the struct that belongs to the kind given to add_action. A cast to
         // another kind's struct would still compile and write to the wrong fields, so the two
         // have to be changed together.
         static_cast<WaitAction*>(wait.options)->seconds = 2;
         ExperimentAction& note = add_action(d, 2, LogNote, AfterImaging, "all");
         static_cast<LogNoteAction*>(note.options)->use_run_note = 0;
         snprintf(static_cast<LogNoteAction*>(note.options)->note,
                  sizeof static_cast<LogNoteAction*>(note.options)->note, "%s", "after image");
     },
     false, 1, 1, 4, "WZT"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GoldenCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const GoldenCase& c, std::ostream* out) {
    *out << c.name;
}

class GoldenExp : public ::testing::TestWithParam<GoldenCase> {
  protected:
    void SetUp() override {
        rig_.set_up(rig_.dir.path());
        // The active lens's autofocus settings the fixtures carry: filter 0,
        // automatic method, 1 um steps over 10 um, no offset.
        vSetAutofocusSettings(0, 0, 1.0f, 10.0f, 0.0f);
    }
    // The autofocus settings live in the configuration, which outlasts the fixture, so they are
    // emptied here before the rig is taken down.
    void TearDown() override {
        for (const char* key : {"K3D_AF_LENS", "K3D_AF_EX_FILTER", "K3D_AF_ZSTEP",
                                "K3D_AF_ZRANGE_MAX", "K3D_AF_POST_OFFSET_Z", "K3D_AF_CALC_METHOD"})
            IWSetConfig(key, "");
        rig_.tear_down();
    }

    // The dialog records other than the fast acquisition notice.
    std::string unexpected_dialogs() const {
        std::string out;
        for (const auto& r : formkit::read_dialog_records(sink_)) {
            // rfind with a start position of 0 can match only at the beginning, so this is a
            // prefix test and the rest of the notice may vary.
            if (r.second.rfind("Warning: In Fast Acquisition Mode", 0) == 0) continue;
            out += r.first + ": " + r.second + "\n";
        }
        return out;
    }

    // rig_ has to be declared first, because the two references below are bound to its members.
    WriterRig rig_{"gold"};
    ct_test::WorkDir& dir_ = rig_.dir;
    const std::string& sink_ = rig_.sink;
};

TEST_P(GoldenExp, WritesTheFixtureAndLoads) {
    const GoldenCase& c = GetParam();
    if (c.conventional_tlapse) IWSetConfig("K3D_ALWAYS_CONVENTIONAL_TLAPSE", "True");
    StandardDesign& d = gsStandardDesign;
    fresh_design(d, c.name);
    c.fill(d);

    // The writer returns 1 on success, while the loader iRunExperimentMacro returns 0.
    ASSERT_EQ(iWriteExperimentMacro(0), 1) << unexpected_dialogs();
    EXPECT_EQ(unexpected_dialogs(), "");
    // The writer derives the file name from the experiment name that fresh_design has set, so the
    // path can be worked out from the case's name.
    const std::string path = dir_.file(std::string(c.name) + ".exp");
    const std::string written = normalise_version(ct_test::read_file(path));
    const std::string fixture = golden_path(c.name);
    const char* update = std::getenv("EXPERIMENT_UPDATE_GOLDEN");
    // The fixture is rewritten before the comparison, so in update mode the check below compares
    // the text with itself. The text is stored with its version already normalised, which is why
    // fixtures are read back without normalising.
    if (update && std::string(update) == "1") {
        ct_test::write_file(fixture, written);
    }
    EXPECT_EQ(written, ct_test::read_file(fixture)) << "fixture " << fixture;

    // The save sent UPDATEMAC; the loader then takes the file as it stands.
    EXPECT_NE(std::find(calls().begin(), calls().end(), "UPDATEMAC|-"), calls().end());
    // Saving has made the new file the current macro, before the loader is called.
    EXPECT_STREQ(gcDefaultMacroFile, path.c_str());
    ASSERT_EQ(iRunExperimentMacro(path.c_str()), 0) << unexpected_dialogs();
    // These counts are filled by the loader from the macro's text, so they check the file
    // independently of the design it was written from.
    EXPECT_EQ(*giNumZSecs, c.z);
    EXPECT_EQ(*giNumWaves, c.w);
    EXPECT_EQ(*giNumTimes, c.t);
    EXPECT_STREQ(reinterpret_cast<const char*>(cMacroLoopType), c.loop_type);
    EXPECT_EQ(unexpected_dialogs(), "");
}

// Each fixture read into a fresh design writes the same file again; the
// design blocks also agree field by field as a separate parser reads them.
TEST_P(GoldenExp, ReadsBackAndWritesTheSameFile) {
    const GoldenCase& c = GetParam();
    if (c.conventional_tlapse) IWSetConfig("K3D_ALWAYS_CONVENTIONAL_TLAPSE", "True");
    StandardDesign& d = gsStandardDesign;
    // The name differs from the case's on purpose of the check below: the right name can then only
    // have come from the file.
    fresh_design(d, "another_name");
    const std::string fixture = golden_path(c.name);
    ASSERT_EQ(iReadExperimentMacro(fixture.c_str()), 1) << unexpected_dialogs();
    EXPECT_STREQ(d.cExperimentName, c.name);

    ASSERT_EQ(iWriteExperimentMacro(0), 1) << unexpected_dialogs();
    EXPECT_EQ(unexpected_dialogs(), "");
    // The second file again carries the case's name, not "another_name", because the reader has
    // replaced the experiment name.
    const std::string path = dir_.file(std::string(c.name) + ".exp");
    EXPECT_EQ(normalise_version(ct_test::read_file(path)), ct_test::read_file(fixture));

    const std::string log = dir_.file("design_keys.log");
    // The script compares the design keys of both files and exits with 0 when they agree. Its
    // output is kept in the log so that a failure can show it.
    EXPECT_EQ(ct_test::run_program({"/usr/bin/python3", DESIGN_KEYS_SCRIPT, fixture, path}, log), 0)
        << ct_test::read_file(log);
}

// One action of every kind the menu offers with focus hold and lasers
// present, and Steadyline focus maintenance: the design written, read into a
// fresh design and written again gives the same file.
TEST(GoldenActions, EveryKindReadsBackToTheSameFile) {
    WriterRig rig("gact");
    rig.set_up(rig.dir.path());
    // vSetDesignSystem is given a pointer, so the object is static and does not end with the
    // scope. Members not assigned here stay zero from the braces.
    static const DesignSystem with_steadyline = [] {
        DesignSystem s{};
        s.steadyline_present = [] { return 1; };
        s.has_lasers = [] { return 1; };
        // Laser 1 is the 561 line and any other index gives 488. The laser event below uses index
        // 1 with the short name "561", so these have to agree.
        s.laser_wavelength = [](int laser) { return laser == 1 ? 561.0f : 488.0f; };
        return s;
    }();
    vSetDesignSystem(&with_steadyline);
    vSetSLIOPresenceForTests(1);
    StandardDesign& d = gsStandardDesign;
    fresh_design(d, "actions_each_kind");
    d.iZSectioning = 0;  // ratio images are 2-D
    set_channel(d.sChannel[0], 0, 0.1f);
    set_channel(d.sChannel[1], 1, 0.2f);
    d.iTimeLapse = 1;
    d.iTimePoints = 6;
    d.iInterval[2] = 30;
    d.iPointVisiting = 1;
    snprintf(d.cVisitList, sizeof d.cVisitList, "1-3");
    d.iSteadyline = 1;
    d.fSteadylineThreshold = 0.25f;
    d.iSteadylineIterations = 3;
    // The tracking settings belong to the design: the CellTrack action further down is added
    // without options of its own.
    d.iCellTrackChannel = 1;
    d.iCellTrackRoiPercent = 40;
    d.fCellTrackThreshold = 1.5f;
    snprintf(d.cCellTrackMethodName, sizeof d.cCellTrackMethodName, "%s", "Center of Shape");
    // Each add_action takes the next free row, so after the last one this holds the number of
    // actions, 11, which the count after reading must equal.
    int row = 0;
    add_action(d, row++, Pause, BeforeImaging, "2");
    ExperimentAction& wait = add_action(d, row++, Wait, DuringTimeLapse, "1-3", "1,2");
    wait.period = 5.0f;
    static_cast<WaitAction*>(wait.options)->seconds = 2;
    ExperimentAction& tlapse = add_action(d, row++, ChangeTimeLapse, AfterImaging, "3");
    static_cast<ChangeTimeLapseAction*>(tlapse.options)->interval = 12.5f;
    ExperimentAction& note = add_action(d, row++, LogNote, AfterImaging, "all");
    static_cast<LogNoteAction*>(note.options)->use_run_note = 0;
    // The comma has to come back as part of the note and must not split it into two fields.
    snprintf(static_cast<LogNoteAction*>(note.options)->note,
             sizeof static_cast<LogNoteAction*>(note.options)->note, "%s", "a note, with a comma");
    ExperimentAction& custom = add_action(d, row++, Custom, AfterImaging, "4");
    // The custom text has two lines, so the line break inside it must survive writing and reading.
    snprintf(static_cast<CustomAction*>(custom.options)->text,
             sizeof static_cast<CustomAction*>(custom.options)->text, "%s", "BEEP\nBEEP");
    ExperimentAction& ratio = add_action(d, row++, RatioImage, AfterImaging, "all");
    *static_cast<RatioImageAction*>(ratio.options) = RatioImageAction{1, 10.5f, 20.25f};
    add_action(d, row++, CellTrack, AfterImaging, "every 2");
    ExperimentAction& ttl = add_action(d, row++, TriggerTTL, BeforeImaging, "1");
    *static_cast<TriggerTTLAction*>(ttl.options) = TriggerTTLAction{2, 1, 50};
    ExperimentAction& af = add_action(d, row++, Autofocus, BeforeImaging, "5", "3");
    *static_cast<AutofocusAction*>(af.options) = AutofocusAction{1, 0, 0.5f, 10.0f, 2, 1.25f};
    ExperimentAction& sl = add_action(d, row++, Steadyline, BeforeImaging, "6");
    *static_cast<SteadylineAction*>(sl.options) = SteadylineAction{0.3f, 4};
    ExperimentAction& laser = add_action(d, row++, LaserEvent, AfterImaging, "2,4");
    auto* event = static_cast<LaserEventAction*>(laser.options);
    event->laser = 1;
    snprintf(event->short_name, sizeof event->short_name, "%s", "561");
    event->duration = 0.25f;
    event->pattern = 1;
    event->event_set = 2;
    event->number_of_events = 3;
    event->motion = 1;
    event->focus_point = 2;

    // Unlike the GoldenExp helper this leaves nothing out, since the design does not use fast
    // acquisition. The text serves the failure messages only.
    auto dialogs = [&rig] {
        std::string out;
        for (const auto& r : formkit::read_dialog_records(rig.sink))
            out += r.first + ": " + r.second + "\n";
        return out;
    };
    ASSERT_EQ(iWriteExperimentMacro(0), 1) << dialogs();
    const std::string path = rig.dir.file("actions_each_kind.exp");
    const std::string written = normalise_version(ct_test::read_file(path));
    const std::string fixture = golden_path("actions_each_kind");
    const char* update = std::getenv("EXPERIMENT_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") ct_test::write_file(fixture, written);
    EXPECT_EQ(written, ct_test::read_file(fixture));

    // Starting again from a fresh design means that whatever the second file contains has passed
    // through the reader, not been left over from the setup above.
    fresh_design(d, "another_name");
    ASSERT_EQ(iReadExperimentMacro(fixture.c_str()), 1) << dialogs();
    // Checked before writing again, so that an action lost in reading is told apart from one lost
    // in writing.
    EXPECT_EQ(iCountActiveActions(), row);
    ASSERT_EQ(iWriteExperimentMacro(0), 1) << dialogs();
    EXPECT_EQ(normalise_version(ct_test::read_file(path)), ct_test::read_file(fixture));
    const std::string log = rig.dir.file("design_keys.log");
    EXPECT_EQ(ct_test::run_program({"/usr/bin/python3", DESIGN_KEYS_SCRIPT, fixture, path}, log), 0)
        << ct_test::read_file(log);

    // Undone at the end because the setting is global and later tests ask a real controller.
    vSetSLIOPresenceForTests(-1);
    rig.tear_down();
}

// The case names become test names, so a single design can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Designs, GoldenExp, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) {
                             return std::string(info.param.name);
                         });

// The link's messages.
std::vector<std::string> link_errors;
// The callbacks are filled in by position and must keep the order of PCLinkUi. The first two
// collect their texts in link_errors, the one with two texts answers 1 to whatever it is asked,
// and the host callback supplies the local machine, so nothing waits for a user.
const PCLinkUi kLinkUi = {
    [](const char* text) { link_errors.emplace_back(text); },
    [](const char* text) { link_errors.emplace_back(text); },
    [](const char*, int) {},
    [](const char*) {},
    [] {},
    [](const char*, const char*) { return 1; },
    [](int) {},
    [](char* host, const char*) {
        // The buffer passed in has to hold at least 257 bytes.
        snprintf(host, 257, "127.0.0.1");
        return 1;
    },
    [](const char*) {},
    [](const char*) {},
};

// Designs that use the instrument's optional parts: the real controller with
// a stage travel that holds a plate and a polychroic turret on the simulated
// control unit, and an "MXWSetup.ini" in the install's config folder.
const char* const kMultiplexSetup =
    "[Set 1]\nSet Name = DAPI-FITC\nEX1 = DAPI\nEX2 = FITC\nEM1 = DAPI\nEM2 = FITC\n"
    "Polychroic Name = Dual\nPolychroic Position = 2\nEX1 Shutter = Epi\nEX2 Shutter = Epi\n";

// The parts are brought up in order of dependence: the simulated control unit, the controller that
// talks to it, the link, and only then the stage limits, turret filters and multiplex setup. Each
// step is asserted, so a broken environment shows up here and not as a difference in a fixture.
class GoldenHardware : public ::testing::TestWithParam<GoldenCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(control_unit_.start({"--position", "3"})) << control_unit_.error();
        control_unit_.bind_com_port(2);
        ct_test::ControllerOptions options;
        // The two sections give the controller the stage and the turret that the assertions
        // further down rely on.
        options.ini_sections = hardware_rig::plate_stage() + hardware_rig::kTurret;
        ASSERT_TRUE(controller_.start(options)) << controller_.error();

        rig_.set_up(rig_.dir.path());
        // The link fields are filled in after the rig has prepared the record and before iPCInit
        // needs them, and the record is then published again.
        rig_.record.gcPCType = transport_;
        rig_.record.giPCPort = controller_.port();
        rig_.record.giPCPortSpeed = 9600;
        ASSERT_EQ(iPublishProgramRecord(&rig_.record), 0);
        link_errors.clear();
        vPCSetLinkUi(&kLinkUi);
        vPCSetShutdown([] { return 1; });
        // _Exit does not flush the standard streams, so without the fflush the output explaining a
        // fatal exit could be lost.
        vPCSetFatalExit([](int status) {
            std::fflush(nullptr);
            std::_Exit(status);
        });
        IWSetConfig("LV_CONTROLLER_HOST", "127.0.0.1");
        ASSERT_EQ(iPCInit("network"), 0) << controller_.errors();
        // A failed assertion leaves SetUp early, yet TearDown still runs. The flag lets it close
        // the link only if one was opened.
        linked_ = true;

        // Limits kept from an earlier controller must not answer the question on the next line.
        vResetStageLimits();
        ASSERT_EQ(iStageCanHoldPlate(), 1) << controller_.console();
        ASSERT_EQ(iLoadMTFilters(0), 1) << controller_.errors();
        ASSERT_EQ(iMTPositionKnown(), 1);
        ASSERT_EQ(iGetNumMTFilters(), 3);
        // The filter reported as 1 is the one kMultiplexSetup calls "Dual" and puts at polychroic
        // position 2.
        ASSERT_EQ(iGetCurrentMTFilter(), 1);  // "Dual"

        ASSERT_EQ(mkdir(rig_.dir.file("config").c_str(), 0755), 0);
        ct_test::write_file(rig_.dir.file("config/MXWSetup.ini"), kMultiplexSetup);
        // The old value is kept before CT_BASE is redirected. An unset value is stored as an empty
        // string, so an empty optional means only that SetUp never got this far.
        const char* base = IWGetConfig("CT_BASE");
        base_ = base ? base : "";
        IWSetConfig("CT_BASE", rig_.dir.path().c_str());
        // Cleared before the file is read, so that no state from an earlier test stands in for the
        // setup written above.
        vSetMultiplexedSetupPresent(0);
        vReadMXWSetup();
        ASSERT_EQ(cGetMXWSetupPath(), 1);
    }
    void TearDown() override {
        // The link is closed while its callbacks are still installed, and they are removed
        // afterwards. The error list is checked last so that messages from closing count as well.
        if (base_) IWSetConfig("CT_BASE", base_->c_str());
        vSetMultiplexedSetupPresent(0);
        vFreeMTFilters();
        vResetStageLimits();
        vSetSLIOPresenceForTests(-1);  // asked of this controller
        if (linked_) vPCCloseLink();
        vPCSetLinkUi(nullptr);
        vPCSetShutdown(nullptr);
        vPCSetFatalExit(nullptr);
        rig_.tear_down();
        EXPECT_TRUE(link_errors.empty()) << link_errors.front();
    }

    std::string dialogs() const {
        std::string out;
        for (const auto& r : formkit::read_dialog_records(rig_.sink)) {
            if (r.second.rfind("Warning: In Fast Acquisition Mode", 0) == 0) continue;
            out += r.first + ": " + r.second + "\n";
        }
        return out;
    }

    // Members are destroyed in reverse order, so the controller goes before its folder and before
    // the control unit it talks to.
    ct_test::SimPeer control_unit_{"sim_control_unit"};
    ct_test::WorkDir controller_dir_{"ghwmc"};
    ct_test::ControllerLauncher controller_{controller_dir_.file("mc770")};
    WriterRig rig_{"ghw"};
    // The record keeps a pointer to this text, so it is a member and lives as long as the record
    // in rig_.
    char transport_[8] = "network";
    bool linked_ = false;
    std::optional<std::string> base_;  // CT_BASE before the test
};

// The design filled here is written, compared with its fixture and loaded,
// then read into a fresh design and written again: the same file, field by
// field as well.
TEST_P(GoldenHardware, WritesTheFixtureAndReadsBackTheSameFile) {
    // conventional_tlapse is not read in this test, so setting it in a hardware case would have no
    // effect.
    const GoldenCase& c = GetParam();
    StandardDesign& d = gsStandardDesign;
    fresh_design(d, c.name);
    c.fill(d);
    ASSERT_EQ(iWriteExperimentMacro(0), 1) << dialogs();
    EXPECT_EQ(dialogs(), "");
    const std::string path = rig_.dir.file(std::string(c.name) + ".exp");
    const std::string written = normalise_version(ct_test::read_file(path));
    const std::string fixture = golden_path(c.name);
    const char* update = std::getenv("EXPERIMENT_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") ct_test::write_file(fixture, written);
    EXPECT_EQ(written, ct_test::read_file(fixture)) << "fixture " << fixture;
    // The loader is given the file just written, before any read-back, so its counts are those of
    // the filled design.
    ASSERT_EQ(iRunExperimentMacro(path.c_str()), 0) << dialogs();
    EXPECT_EQ(*giNumZSecs, c.z);
    EXPECT_EQ(*giNumWaves, c.w);
    EXPECT_EQ(*giNumTimes, c.t);
    EXPECT_STREQ(reinterpret_cast<const char*>(cMacroLoopType), c.loop_type);
    EXPECT_EQ(dialogs(), "");

    ASSERT_EQ(unlink(path.c_str()), 0);  // else the save asks to overwrite it
    fresh_design(d, "another_name");
    // The fixture is read, not the file from the first save, so the stored text itself is shown to
    // be readable.
    ASSERT_EQ(iReadExperimentMacro(fixture.c_str()), 1) << dialogs();
    EXPECT_STREQ(d.cExperimentName, c.name);
    ASSERT_EQ(iWriteExperimentMacro(0), 1) << dialogs();
    EXPECT_EQ(dialogs(), "");
    EXPECT_EQ(normalise_version(ct_test::read_file(path)), ct_test::read_file(fixture));
    const std::string log = rig_.dir.file("design_keys.log");
    EXPECT_EQ(ct_test::run_program({"/usr/bin/python3", DESIGN_KEYS_SCRIPT, fixture, path}, log), 0)
        << ct_test::read_file(log);
}

// The same filter name goes to excitation and emission. The exposure is kept as a number and as
// text, and both must agree: 0.25 becomes "0.2500".
void multiplex_row(DesignMultiplexRow& row, const char* filter, float exposure) {
    row.fExposure = exposure;
    snprintf(row.cExposureText, sizeof row.cExposureText, "%6.4f", double(exposure));
    snprintf(row.cExName, sizeof row.cExName, "%s", filter);
    snprintf(row.cEmName, sizeof row.cEmName, "%s", filter);
    snprintf(row.cNdName, sizeof row.cNdName, "%s", "100%");
    snprintf(row.cSource, sizeof row.cSource, "%s", "Epi");
}

const GoldenCase kHardwareCases[] = {
    {"plate_scan_two_channels",
     [](StandardDesign& d) {
         set_sections(d, 4, 0.5f);
         set_channel(d.sChannel[0], 0, 0.05f);
         set_channel(d.sChannel[1], 1, 0.1f);
         d.iPlateScan = 1;
         // The plate and its visit list do not add to the counts: the loader must still report 4
         // sections, 2 wavelengths and 1 time point.
         snprintf(d.cVisitList, sizeof d.cVisitList, "%s", "all");
         d.iPlateRows = 2;
         d.iPlateCols = 3;
         d.iPlatePattern = 1;
         d.fPlateSeparation = 150.0f;
         d.iPlateDoAutofocus = 1;
         d.iPlateAFMethod = 2;
         d.iPlateAFModel = 1;
         d.iPlateAFChannel = 1;
         d.fPlateAFExposure = 0.02f;
         d.iPlateAFBinning = 2;
         d.fPlateAFLongRange = 200.0f;
         d.fPlateAFShortRange = 20.0f;
     },
     false, 4, 2, 1, "WZT"},
    {"multiplexed_pair",
     [](StandardDesign& d) {
         set_sections(d, 3, 0.5f);
         // No sChannel is filled here; the 2 expected wavelengths come from the two sMultiplex
         // rows.
         d.iMultiplexed = 1;
         d.iMultiplexSet = 0;
         // The row names must match EX1 and EX2 of the set in kMultiplexSetup, the only one there,
         // which is selected by index 0.
         multiplex_row(d.sMultiplex[0], "DAPI", 0.25f);
         multiplex_row(d.sMultiplex[1], "FITC", 0.5f);
     },
     false, 3, 2, 1, "WZT"},
    {"polychroic_choice",
     [](StandardDesign& d) {
         set_sections(d, 2, 1.0f);
         set_channel(d.sChannel[0], 2, 0.2f);
         // This chooses a filter other than "Dual", where the turret stands after SetUp.
         d.iPolychroic = 2;
         snprintf(d.cPolychroicName, sizeof d.cPolychroicName, "%s", "Triple");
     },
     false, 2, 1, 1, "ZWT"},
};

INSTANTIATE_TEST_SUITE_P(Designs, GoldenHardware, ::testing::ValuesIn(kHardwareCases),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) {
                             return std::string(info.param.name);
                         });

// The stage lines of every golden file, the hardware ones included, run
// through the stage module's own handlers against the real controller with
// its simulated stage.
TEST(GoldenStageLines, RunAgainstTheController) {
    ct_test::WorkDir dir("gstage");
    ct_test::ControllerLauncher controller(dir.file("mc770"));
    ct_test::ControllerOptions options;
    options.args = {"-v"};  // logs each client command
    ASSERT_TRUE(controller.start(options)) << controller.error();

    TestSystem system;
    CCDStruct record{};
    system.fill(record);
    // The record holds a plain pointer to this text, so the array has to outlast the link.
    char transport[] = "network";
    record.gcPCType = transport;
    record.giPCPort = controller.port();
    record.giPCPortSpeed = 9600;
    // The handlers and the checks below must look at the same record, as the test reads the
    // position from record.zcoord.
    ccdstruct = &record;
    ASSERT_EQ(iPublishProgramRecord(&record), 0);
    vResetKeywordRegistry();
    vPCSetLinkUi(&kLinkUi);
    vPCSetShutdown([] { return 1; });
    vPCSetFatalExit([](int status) {
        std::fflush(nullptr);
        std::_Exit(status);
    });
    // Keyword errors go to the same list as link errors, so one check at the end covers both.
    vSetKeywordErrorSink([](const char* text) { link_errors.emplace_back(text); });
    IWSetConfig("LV_CONTROLLER_HOST", "127.0.0.1");
    ASSERT_EQ(iPCInit("network"), 0) << controller.errors();
    // This must follow both the registry reset, which would wipe the stage keywords, and iPCInit,
    // since the handlers need the link.
    ASSERT_EQ(K3DStageInit(), 0);

    int moves = 0, hardware_moves = 0;
    // The flag marks the hardware cases, so that their moves can be counted separately as well as
    // in the total.
    std::vector<std::pair<const GoldenCase*, bool>> goldens;
    for (const GoldenCase& c : kCases) goldens.emplace_back(&c, false);
    for (const GoldenCase& c : kHardwareCases) goldens.emplace_back(&c, true);
    for (const auto& [golden, hardware] : goldens) {
        const GoldenCase& c = *golden;
        // A file that cannot be opened simply yields no lines here; the minimum counts after the
        // loop are what would reveal it.
        std::ifstream in(golden_path(c.name));
        std::string line;
        while (std::getline(in, line)) {
            const size_t first = line.find_first_not_of(' ');
            if (first == std::string::npos) continue;
            const std::string command = line.substr(first);
            // The space belongs to the prefix, so longer keywords that merely begin with one of
            // these words are skipped.
            if (command.rfind("FOCUS ", 0) != 0 && command.rfind("SECTIONZ ", 0) != 0) continue;
            const float before = record.zcoord;
            EXPECT_EQ(CCDSendCommand(command.c_str(), 1), 1) << c.name << ": " << command;
            float step = 0.0f;
            // The first number after the keyword is the distance of the move. A line such as
            // "SECTIONZ 0.5" must therefore raise zcoord by 0.5, within 0.01, by the time
            // CCDSendCommand returns.
            ASSERT_EQ(sscanf(command.c_str() + command.find(' '), "%f", &step), 1);
            EXPECT_NEAR(record.zcoord - before, step, 0.01f) << c.name << ": " << command;
            ++moves;
            hardware_moves += hardware;
        }
    }
    // These are lower limits, not exact counts, so designs can be added without touching them,
    // while a loop that finds no stage lines still fails.
    EXPECT_GE(moves, 10);
    EXPECT_GE(hardware_moves, 6);  // the multiplexed and polychroic stacks
    EXPECT_TRUE(link_errors.empty()) << link_errors.front();
    // The record alone could change without any traffic, so the controller's own log must show the
    // command. That log comes from another process and may lag, hence the wait of up to 10
    // seconds.
    EXPECT_TRUE(ct_test::wait_until(
        [&] { return controller.console().find("Client command: RZ") != std::string::npos; },
        std::chrono::seconds(10)))
        << controller.console();

    vPCCloseLink();
    vPCSetLinkUi(nullptr);
    vPCSetShutdown(nullptr);
    vPCSetFatalExit(nullptr);
    vSetKeywordErrorSink(nullptr);
    vResetKeywordRegistry();
    // The record is a local variable, so it must be unpublished before the test returns.
    vUnpublishProgramRecord();
    vSetSLIOPresenceForTests(-1);
}

}  // namespace
