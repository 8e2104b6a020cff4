// The localization design file: a golden file written from a design and
// read back into it, the reader's refusals and warnings, the save's
// refusals, and a failed save that leaves the old file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "controller_client/laser_path.h"
#include "controller_client/light_path.h"
#include "core/ccd_record.h"
#include "ct_test/unprivileged.hpp"
#include "experiment/experiment_dialog.h"
#include "experiment/loc_design.h"
#include "formkit/dialog_hook.h"
#include "imwin/session.h"
#include "controller_client/laser_module.h"
#include "link_fixture.hpp"
#include "core/macro_run_state.h"

#ifndef LOC_FIXTURES
#error LOC_FIXTURES names the folder of the golden design files
#endif

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class LocDesignFile : public link_test::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        set_transport("emulator", 0);
        IWSetConfig("K3D_LASER_EMULATION", "q6");
        IWSetConfig("K3D_HAS_EXTERNAL_TIRF", "true");
        IWSetConfig("LV_MACRO", work().path().c_str());
        char key[512];
        vCameraElectronsPerADUKey("", "", 1, 1, key, sizeof key);
        key_ = key;
        IWSetConfigFloat(key, 4, 0.8f);
        sink_ = work().file("dialogs");
        ASSERT_EQ(WMSetDialogHook(sink_.c_str()), 1);
        CCDStruct* r = ccdstruct;
        r->nexfilter = 3;
        r->exfiltername = ex_names_;
        r->nemfilter = 3;
        r->emfiltername = em_names_;
        r->iNumExShutters = 2;
        r->cExSysNames = ex_shutters_;
        r->iNumEmShutters = 1;
        r->cEmSysNames = em_shutters_;
        r->giCamNum = 1;
        ASSERT_GT(iPKControlGetNumLasers(), 3);
        vResetLocDesignForTesting();
    }
    void TearDown() override {
        WMSetDialogHook(nullptr);
        vResetLocDesignForTesting();
        for (const char* k : {"K3D_LASER_EMULATION", "K3D_HAS_EXTERNAL_TIRF", "LV_MACRO",
                              "K3D_LAST_EXP_MACRO", key_.c_str()})
            IWSetConfig(k, "");
        LinkFixture::TearDown();
    }
    // Two segments (488 nm and 568 nm) after imaging with 640 nm, switch-off
    // with three confirmation images, every field away from its default.
    void set_design() {
        vResetLocDesignForTesting();
        LocalizationDesign& d = *psLocDesign();
        std::snprintf(d.experiment_name, sizeof d.experiment_name, "blink");
        d.exposure = 0.03f;
        d.imaging_laser = 3;
        std::snprintf(d.imaging_channel_name, sizeof d.imaging_channel_name, "640Laser");
        d.em_filter = 2;
        std::snprintf(d.em_filter_name, sizeof d.em_filter_name, "Red");
        d.laser_power = 80.0f;
        d.ex_shutters[0] = 0;
        d.ex_shutters[1] = 1;
        d.em_shutters[0] = 1;
        d.continuous = 1;
        d.use_beam_concentrator = 1;
        d.repeats = 250;
        d.use_focus_hold = 1;
        d.focus_every = 3;
        d.focus_threshold = 0.25f;
        d.focus_iterations = 4;
        d.gsd_on = 1;
        d.gsd_power = 90;
        d.gsd_duration = 5.5f;
        d.gsd_settling = 0.5f;
        d.gsd_conf_images = 3;
        vResetLocDesignRows();
        vSetLocDesignRow(0, 1, 20.0f, 0.05f, 10);
        vSetLocDesignRow(1, 2, 35.0f, 0.2f, 5);
    }
    std::string dialogs() const {
        std::string out;
        for (const auto& [kind, text] : formkit::read_dialog_records(sink_))
            out += kind + ": " + text + "\n";
        return out;
    }
    void clear_dialogs() const { std::remove(sink_.c_str()); }

    std::string sink_, key_;
    char dapi_[8] = "DAPI", fitc_[8] = "FITC", tritc_[8] = "TRITC";
    char blue_[8] = "Blue", green_[8] = "Green", red_[8] = "Red";
    char lamp_[8] = "Lamp", laser_[8] = "Laser", camera_[8] = "Cam";
    char* ex_names_[3] = {dapi_, fitc_, tritc_};
    char* em_names_[3] = {blue_, green_, red_};
    char* ex_shutters_[2] = {lamp_, laser_};
    char* em_shutters_[1] = {camera_};
};

// The fields a design file carries.
struct Fields {
    std::string name, channel, filter;
    int laser, filter_index, count, continuous, lbc, repeats, focus, every, iterations, gsd,
        gsd_power, gsd_images;
    float exposure, power, threshold, gsd_duration, gsd_settling;
    std::vector<int> ex, em;
    std::vector<std::string> rows;

    static Fields of(const LocalizationDesign& d) {
        Fields f{d.experiment_name,
                 d.imaging_channel_name,
                 d.em_filter_name,
                 d.imaging_laser,
                 d.em_filter,
                 d.count,
                 d.continuous,
                 d.use_beam_concentrator,
                 d.repeats,
                 d.use_focus_hold,
                 d.focus_every,
                 d.focus_iterations,
                 d.gsd_on,
                 d.gsd_power,
                 d.gsd_conf_images,
                 d.exposure,
                 d.laser_power,
                 d.focus_threshold,
                 d.gsd_duration,
                 d.gsd_settling,
                 {d.ex_shutters[0], d.ex_shutters[1]},
                 {d.em_shutters[0]},
                 {}};
        for (int r = 0; r < LOC_MAX_SEGMENTS; ++r) {
            const ActivationSegment& s = d.segments[r];
            char text[128];
            std::snprintf(text, sizeof text, "%d %s %d %.4f %.4f %s %d", d.row_on[r],
                          d.laser_name[r], s.channel, double(s.power), double(s.duration),
                          s.duration_text, s.images);
            if (d.row_on[r]) f.rows.push_back(text);
        }
        return f;
    }
    bool operator==(const Fields&) const = default;
};

void PrintTo(const Fields& f, std::ostream* os) {
    *os << f.name << " " << f.channel << " " << f.filter << " laser " << f.laser << " count "
        << f.count << " repeats " << f.repeats << " focus " << f.focus << "/" << f.every << "/"
        << f.iterations << " gsd " << f.gsd << "/" << f.gsd_power << "/" << f.gsd_images
        << " exposure " << f.exposure << " power " << f.power;
    for (const auto& r : f.rows) *os << " [" << r << "]";
}

TEST_F(LocDesignFile, GoldenFileIsWrittenAndReadBack) {
    set_design();
    const std::string path = work().file("blink.exp");
    ASSERT_EQ(iSaveLocDesignMacro(0), 1) << dialogs();
    EXPECT_EQ(slurp(path), slurp(std::string(LOC_FIXTURES) + "/two_segments_switch_off.exp"));
    EXPECT_STREQ(ccdstruct->gcDefaultMacroFile, path.c_str());
    EXPECT_EQ(iGetExperimentType(), kExperimentLocalization);
    EXPECT_EQ(iIsLocDesignModified(), 0);
    EXPECT_EQ(dialogs(), "");
    const Fields saved = Fields::of(*psLocDesign());

    vResetLocDesignForTesting();
    ASSERT_NE(Fields::of(*psLocDesign()), saved);
    ASSERT_EQ(iReadLocDesignMacro(path.c_str()), 1) << dialogs();
    EXPECT_EQ(Fields::of(*psLocDesign()), saved);
    EXPECT_STREQ(psLocDesign()->path, path.c_str());
    EXPECT_EQ(iGetExperimentType(), kExperimentLocalization);
    EXPECT_STREQ(IWGetConfig("K3D_LAST_EXP_MACRO"), path.c_str());
    EXPECT_EQ(dialogs(), "");

    // Focus hold off is written as every 0 and comes back with period 2.
    psLocDesign()->use_focus_hold = 0;
    ASSERT_EQ(iSaveLocDesignMacro(0), 1) << dialogs();
    EXPECT_NE(slurp(path).find("#KEY SL_FREQUENCY 0\n"), std::string::npos);
    ASSERT_EQ(iReadLocDesignMacro(path.c_str()), 1);
    EXPECT_EQ(psLocDesign()->use_focus_hold, 0);
    EXPECT_EQ(psLocDesign()->focus_every, 2);
}

TEST_F(LocDesignFile, ReaderRefusalsAndWarnings) {
    set_design();
    const Fields before = Fields::of(*psLocDesign());
    const std::string standard = work().file("standard.exp");
    ct_test::write_file(standard,
                        "OPF\nCLF\n#KEY EXPERIMENT_TYPE STANDARD\n#KEY PULSE_SEQ_REPEATS 9\n");
    vSetExperimentType(kExperimentStandard);
    EXPECT_EQ(iReadLocDesignMacro(standard.c_str()), 0);
    EXPECT_EQ(Fields::of(*psLocDesign()), before);
    EXPECT_EQ(iGetExperimentType(), kExperimentStandard);
    EXPECT_EQ(iReadLocDesignMacro(work().file("missing.exp").c_str()), 0);

    // No design lines: taken, with the warning, as a custom macro.
    const std::string plain = work().file("plain.exp");
    ct_test::write_file(plain, "OPF_DORVIN A1\n# a comment\nCLF_DORVIN A1\n");
    EXPECT_EQ(iReadLocDesignMacro(plain.c_str()), 1);
    EXPECT_EQ(iGetExperimentType(), kExperimentCustom);
    EXPECT_EQ(dialogs(),
              "WARNING: Experiment Macro has no Experiment Designer\ninformation. Although the "
              "experiment may still\nbe valid, the Design Experiment tab page will not\nreflect "
              "the experiment contents.\n\n(The macro file may have been edited.)\n\n");
    clear_dialogs();

    // A fourth segment line is ignored; a bad laser stops the reading.
    const std::string four = work().file("four.exp");
    ct_test::write_file(four,
                        "#KEY EXPERIMENT_TYPE DORVIN\n"
                        "#KEY PULSE_SEQ_SEGMENT 405,10.0000,0.0100,1\n"
                        "#KEY PULSE_SEQ_SEGMENT 488,20.0000,0.0200,2\n"
                        "#KEY PULSE_SEQ_SEGMENT 568,30.0000,0.0300,3\n"
                        "#KEY PULSE_SEQ_SEGMENT 640,40.0000,0.0400,4\n");
    ASSERT_EQ(iReadLocDesignMacro(four.c_str()), 1);
    EXPECT_EQ(psLocDesign()->count, 3);
    EXPECT_EQ(psLocDesign()->segments[2].images, 3);
    EXPECT_STREQ(psLocDesign()->experiment_name, "four");
    EXPECT_EQ(dialogs(), "");

    const std::string bad = work().file("bad.exp");
    ct_test::write_file(bad,
                        "#KEY EXPERIMENT_TYPE DORVIN\n"
                        "#KEY PULSE_SEQ_SEGMENT 488,20.0000,0.0200,2\n"
                        "#KEY PULSE_SEQ_SEGMENT 999,20.0000,0.0200,2\n"
                        "#KEY PULSE_SEQ_REPEATS 77\n");
    ASSERT_EQ(iReadLocDesignMacro(bad.c_str()), 1);
    EXPECT_EQ(psLocDesign()->count, 1);
    EXPECT_NE(psLocDesign()->repeats, 77);
    EXPECT_EQ(dialogs(),
              "WARNING: Bad PULSE_SEQ_SEGMENT keyword line in macro file. (Activation "
              "wavelength)\nExperiment macro may be invalid\n");
    clear_dialogs();

    // A design asking for the concentrator out while it is in is taken with
    // a warning.
    const std::string out = work().file("out.exp");
    ct_test::write_file(out, "#KEY EXPERIMENT_TYPE DORVIN\n#KEY USE_BEAM_CONCENTRATOR False\n");
    ASSERT_EQ(iGetLBCPosition(), 1);
    ASSERT_EQ(iReadLocDesignMacro(out.c_str()), 1);
    EXPECT_EQ(psLocDesign()->use_beam_concentrator, 0);
    EXPECT_EQ(dialogs(),
              "WARNING: The Localization experiment is requesting\nthat the Laser Beam "
              "Concentrator is Out,\nbut it is currently In. Please use the\nTIRF settings tool "
              "to set the state of the\nhardware properly or change the experiment design.\n");
    clear_dialogs();
    psLocDesign()->use_beam_concentrator = 1;

    // Numbers the page and the scan cannot take stop the reading at their
    // line; what came before is kept.
    struct BadNumber {
        const char* line;
        const char* warning;
    };
    const char* const kBadSegment =
        "WARNING: Bad PULSE_SEQ_SEGMENT keyword line in macro file.\nExperiment macro may be "
        "invalid\n";
    const char* const kBadChannel =
        "WARNING: Dorvin Experiment: Bad CHANNEL keyword line in macro file.\nExperiment "
        "macro may be invalid\n";
    const BadNumber bad_numbers[] = {
        {"#KEY PULSE_SEQ_SEGMENT 405,nan,0.0100,1\n", kBadSegment},
        {"#KEY PULSE_SEQ_SEGMENT 405,10.0000,inf,1\n", kBadSegment},
        {"#KEY PULSE_SEQ_SEGMENT 405,10.0000,0.0100,-3\n", kBadSegment},
        {"#KEY PULSE_SEQ_SEGMENT 405,10.0000,0.0100,99999999999\n", kBadSegment},
        {"#KEY CHANNEL nan,640Laser,Red,50.0,0\n", kBadChannel},
        {"#KEY CHANNEL 0.0300,640Laser,Red,1e99,0\n", kBadChannel},
    };
    for (const BadNumber& c : bad_numbers) {
        const std::string file = work().file("number.exp");
        ct_test::write_file(file, std::string("#KEY EXPERIMENT_TYPE DORVIN\n"
                                              "#KEY PULSE_SEQ_REPEATS 5\n") +
                                      c.line + "#KEY PULSE_SEQ_REPEATS 77\n");
        ASSERT_EQ(iReadLocDesignMacro(file.c_str()), 1) << c.line;
        EXPECT_EQ(dialogs(), c.warning) << c.line;
        EXPECT_EQ(psLocDesign()->repeats, 5) << c.line;
        EXPECT_EQ(psLocDesign()->count, 0) << c.line;
        EXPECT_TRUE(std::isfinite(psLocDesign()->exposure)) << c.line;
        EXPECT_TRUE(std::isfinite(psLocDesign()->laser_power)) << c.line;
        clear_dialogs();
    }

    const std::string short_line = work().file("short.exp");
    ct_test::write_file(short_line,
                        "#KEY EXPERIMENT_TYPE DORVIN\n#KEY CHANNEL 0.0300,640Laser,Red\n");
    ASSERT_EQ(iReadLocDesignMacro(short_line.c_str()), 1);
    EXPECT_EQ(dialogs(),
              "WARNING: Dorvin Experiment: Bad CHANNEL keyword line in macro file.\nExperiment "
              "macro may be invalid\n");
}

TEST_F(LocDesignFile, SaveRefusals) {
    struct Case {
        const char* name;
        void (*change)(LocalizationDesign&);
        const char* dialog;
    };
    const Case cases[] = {
        {"same laser at two powers",
         [](LocalizationDesign& d) {
             vSetLocDesignRow(1, 1, 60.0f, 0.2f, 5);
             d.segments[0].power = 50.0f;
         },
         "ERROR: Multiple Activations with the same\nlaser must use the same power setting.\n"},
        {"continuous activation with two segments",
         [](LocalizationDesign& d) { d.segments[1].duration = 0; },
         "ERROR: Continuous Activation cannot be used\nfor multi-Activation experiments. "
         "Choose\na valid, non-zero pulse duration for all Activations.\n"},
        {"continuous activation without continuous illumination",
         [](LocalizationDesign& d) {
             vResetLocDesignRows();
             vSetLocDesignRow(0, 1, 20.0f, 0, 10);
             d.continuous = 0;
         },
         "ERROR: Continuous Activation can only be used\nalong with Continuous Illumination.\n"},
        {"100 images x 656 repeats",
         [](LocalizationDesign& d) {
             d.segments[0].images = 100;
             d.repeats = 656;
         },
         "ERROR: The Number of Images per Sequence segment\ntimes the Number of Sequence "
         "repeats\ncannot exceed 65535.\n"},
        {"the reporter laser as activation source",
         [](LocalizationDesign& d) { d.segments[1].channel = 3 + d.imaging_laser; },
         "ERROR: A laser used for Reporter Imaging can not\nalso be used as an Activation "
         "source.\n"},
        {"no segment", [](LocalizationDesign&) { vResetLocDesignRows(); },
         "ERROR: You must define at least one\nActivation Pulse / Imaging Sequence\n"},
    };
    const std::string path = work().file("blink.exp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_design();
        std::remove(path.c_str());
        clear_dialogs();
        c.change(*psLocDesign());
        EXPECT_EQ(iSaveLocDesignMacro(0), 0);
        EXPECT_EQ(dialogs(), c.dialog);
        EXPECT_NE(access(path.c_str(), F_OK), 0);
    }
    // Equal powers and 655 repeats may be saved.
    set_design();
    clear_dialogs();
    vSetLocDesignRow(1, 1, 20.0f, 0.2f, 5);
    psLocDesign()->segments[0].images = 100;
    psLocDesign()->repeats = 655;
    EXPECT_EQ(iSaveLocDesignMacro(0), 1) << dialogs();

    // A 405 nm imaging laser that is not ready: No to the question ends the
    // save.
    int state = -1;
    ASSERT_EQ(PKControlGetLaserState(0, &state), 0);
    ASSERT_EQ(PKControlSetLaserState(0, 1), 0);
    set_design();
    psLocDesign()->imaging_laser = 0;
    std::remove(path.c_str());
    clear_dialogs();
    WMPushDialogAnswer(0);
    EXPECT_EQ(iSaveLocDesignMacro(0), 0);
    EXPECT_EQ(dialogs(),
              "CONFIRM: Requested imaging laser (405) is not ready \nfor use. If you continue, "
              "you will \nneed to activate laser 405 before \nrunning the experiment.\n\nDo you "
              "want to continue?\n");
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    PKControlSetLaserState(0, state);
    set_design();

    // An unmeasured camera is refused with its warning.
    IWSetConfig(key_.c_str(), "");
    clear_dialogs();
    EXPECT_EQ(iSaveLocDesignMacro(0), 0);
    EXPECT_EQ(dialogs().rfind("WARNING: Localization experiments require the\ncamera", 0), 0u)
        << dialogs();
}

TEST_F(LocDesignFile, ExistingFilesAndFailedSaves) {
    set_design();
    const std::string path = work().file("blink.exp");
    ct_test::write_file(path, "old contents\n");
    // The overwrite question's No keeps the file.
    WMPushDialogAnswer(0);
    EXPECT_EQ(iSaveLocDesignMacro(0), 0);
    EXPECT_EQ(slurp(path), "old contents\n");

    // The default experiment name overwrites without asking.
    std::snprintf(psLocDesign()->experiment_name, 257, "scanora3dSMS");
    const std::string named = work().file("scanora3dSMS.exp");
    ct_test::write_file(named, "old contents\n");
    clear_dialogs();
    EXPECT_EQ(iSaveLocDesignMacro(0), 1) << dialogs();
    EXPECT_EQ(dialogs(), "");
    EXPECT_NE(slurp(named), "old contents\n");

    // A symbolic link in the file's place is refused; what it points to stays.
    const std::string target = work().file("elsewhere.txt");
    ct_test::write_file(target, "keep me\n");
    ASSERT_EQ(std::remove(named.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), named.c_str()), 0);
    clear_dialogs();
    EXPECT_EQ(iSaveLocDesignMacro(0), 0);
    EXPECT_EQ(dialogs(), "ERROR: Couldn't create macro file " + named + "!\n");
    EXPECT_EQ(slurp(target), "keep me\n");
    struct stat link_stat {};
    ASSERT_EQ(lstat(named.c_str(), &link_stat), 0);
    EXPECT_TRUE(S_ISLNK(link_stat.st_mode));
    ASSERT_EQ(std::remove(named.c_str()), 0);

    // A folder that cannot be written keeps the old file byte for byte.
    if (!ct_test::can_run_unprivileged()) GTEST_SKIP() << "no unprivileged user";
    const std::string folder = ct_test::make_shared_folder("locro");
    const std::string inside = folder + "/scanora3dSMS.exp";
    ct_test::write_file(inside, "old contents\n");
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    const int rc = ct_test::run_unprivileged([&] {
        char sink[] = "/tmp/locdlgXXXXXX";
        if (!mkdtemp(sink)) return 10;
        const std::string records = std::string(sink) + "/dialogs";
        if (WMSetDialogHook(records.c_str()) != 1) return 11;
        IWSetConfig("LV_MACRO", folder.c_str());
        const int saved = iSaveLocDesignMacro(0);
        std::string said;
        for (const auto& [kind, text] : formkit::read_dialog_records(records))
            said += kind + ": " + text + "\n";
        std::remove(records.c_str());
        rmdir(sink);
        if (saved != 0) return 1;
        if (slurp(inside) != "old contents\n") return 2;
        if (said != "ERROR: Couldn't create macro file " + inside + "!\n") return 3;
        return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(slurp(inside), "old contents\n");
    chmod(folder.c_str(), 0755);
    std::remove(inside.c_str());
    rmdir(folder.c_str());
}

}  // namespace
