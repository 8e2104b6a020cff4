// Scanora3D_emulator under Xvfb opens a saved Standard design through the
// experiment dialog (Open Last Used, as the user does it with xdotool): the
// designer shows the design's rows, and saving it under another name writes
// the same design block.

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

#include "formkit/dialog_hook.h"
#include "program_fixture.hpp"

namespace {

using namespace program_test;

// Three imaging channels over five sections (the second through the
// transmitted-light shutter), six time points 30 s apart, the second
// polychroic of the emulated turret.
const char* const kDesign =
    "# Created by Lumenvale Experiment Designer (version: X)\n"
    "# Experiment Macro Name: three_rows\n"
    "\n"
    "OPF\n"
    "CLF\n"
    "#\n"
    "#\n"
    "#KEY Experiment Designer Keys: Don't Modify\n"
    "#\n"
    "#KEY EXPERIMENT_TYPE STANDARD\n"
    "#KEY SCAN_SEQUENCE ZWT\n"
    "#KEY DO_FAST_ACQUISITION F\n"
    "#KEY LAMPS_OFF_AT_END F\n"
    "#KEY DO_Z_SECTIONING T\n"
    "#KEY Z_APPLY_BACKLASH F\n"
    "#KEY Z_START_POSITION MIDDLE\n"
    "#KEY SECT_SPACING 0.5000\n"
    "#KEY NUM_Z_SECTIONS 5\n"
    "#KEY SAMPLE_THICKNESS 2.5000\n"
    "#KEY CHANNEL 0.100000,DAPI,DAPI,100%,1\n"
    "#KEY EX_SHUTTERS 4,SSI=T,TRANS=F,LASER=F,PK=F\n"
    "#KEY EM_SHUTTERS 1,CCD1=F\n"
    "#KEY CHANNEL 0.200000,FITC,FITC,50%,2\n"
    "#KEY EX_SHUTTERS 4,SSI=F,TRANS=T,LASER=F,PK=F\n"
    "#KEY EM_SHUTTERS 1,CCD1=F\n"
    "#KEY CHANNEL 0.300000,TRITC,TRITC,10%,1\n"
    "#KEY EX_SHUTTERS 4,SSI=T,TRANS=F,LASER=F,PK=F\n"
    "#KEY EM_SHUTTERS 1,CCD1=F\n"
    "#KEY POLYCHROIC CFP/YFP\n"
    "#KEY DO_REFERENCE_IMAGE F\n"
    "#KEY DO_CELL_TRACK F\n"
    "#KEY DO_AUTOFOCUS F\n"
    "#KEY DO_STEADYLINE F\n"
    "#KEY DO_ZXI_SCANNING F\n"
    "#KEY DO_TIME_LAPSE T\n"
    "#KEY NUM_TIME_POINTS 6\n"
    "#KEY TIME_LAPSE 0,0,30,0\n"
    "#KEY TOTAL_TIME 0,2,30,0\n"
    "#KEY DO_POINT_VISITING F\n"
    "#KEY DO_PANEL_COLLECTION F\n"
    "#KEY DO_MX_CHANNELS F\n"
    "#\n"
    "#\n";

class StandardDesignProgram : public ProgramTest {
  protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (HasFatalFailure()) return;
        write_system_description(
            "CCD_Cam_Name: emulator\nMS_Number_Lenses: 1\nMS_Lens_Names: 10x\n"
            "MS_Pixel_Sizes_1: 0.645\nZFocus_Installed: yes\nXY_Stage_Installed: yes\n"
            "PC_Type: emulator\nNumber_Illumination_Shutters: 2\n"
            "Illumination_Shutter_Names: Arc Lamp\nNumber_Camera_Shutters: 0\n");
        const std::string data = env_.file("data");
        ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
        macros_ = env_.file("macro");
        ASSERT_EQ(mkdir(macros_.c_str(), 0755), 0);
        env_vars_ = {{"LV_DATA", data}, {"WM_DIALOG_SINK", dialogs_}, {"WM_NAME_WINDOWS", "1"}};
    }

    // The first visible window whose name matches, or "".
    std::string visible(const std::string& name, std::chrono::milliseconds timeout = 30s) {
        std::string id;
        const bool found = ct_test::wait_until(
            [&] {
                id = xdotool({"search", "--onlyvisible", "--name", name});
                id = id.substr(0, id.find('\n'));
                return !id.empty() && id.find_first_not_of("0123456789") == std::string::npos;
            },
            timeout);
        return found ? id : "";
    }
    // Clicks the middle of the first visible window of that name.
    bool click(const std::string& name) {
        const std::string id = visible(name);
        if (id.empty()) return false;
        int w = 0, h = 0;
        std::istringstream in(xdotool({"getwindowgeometry", "--shell", id}));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("WIDTH=", 0) == 0) w = std::atoi(line.c_str() + 6);
            if (line.rfind("HEIGHT=", 0) == 0) h = std::atoi(line.c_str() + 7);
        }
        xdotool({"mousemove", "--window", id, std::to_string(w / 2), std::to_string(h / 2)});
        xdotool({"click", "1"});
        return true;
    }
    // Visible windows of that name.
    int count_visible(const std::string& name) {
        std::istringstream in(xdotool({"search", "--onlyvisible", "--name", name}));
        int n = 0;
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) ++n;
        return n;
    }
    std::string dialogs() const {
        std::string out;
        for (const auto& [kind, text] : formkit::read_dialog_records(dialogs_))
            out += kind + ": " + text + "\n";
        return out;
    }
    std::string dialog_title(const std::string& id) {
        std::string name = xdotool({"getwindowname", id});
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        return name;
    }

    std::string macros_;
    std::string dialogs_ = env_.file("dialogs");
    std::vector<std::pair<std::string, std::string>> env_vars_;
};

TEST_F(StandardDesignProgram, OpenLastShowsTheRowsAndSavesTheSameDesign) {
    const std::string saved = macros_ + "/three_rows.exp";
    ct_test::write_file(saved, kDesign);
    IWSetConfig("LV_MACRO", macros_.c_str());
    IWSetConfig("K3D_LAST_EXP_MACRO", saved.c_str());
    Program& p = program();
    start(p, {"-d"}, "emulator", env_vars_, "Scanora3D_emulator");
    const std::string main = visible("^K3DMain$", 90s);
    ASSERT_FALSE(main.empty()) << p.output();
    xdotool({"mousemove", "--window", main, "20", "20"});
    xdotool({"key", "--clearmodifiers", "ctrl+e"});
    const std::string dialog = visible("^Design/Run Experiment", 60s);
    ASSERT_FALSE(dialog.empty()) << p.output();
    // The fresh design's Channels page: fewer rows than the file's three.
    ASSERT_TRUE(click("^Channels$")) << p.output();
    ASSERT_FALSE(visible("^EX Filter$").empty()) << p.output();
    const int fresh_rows = count_visible("^field:Frequency$");
    EXPECT_LT(fresh_rows, 3);

    xdotool({"mousemove", "--window", dialog, "20", "20"});
    xdotool({"key", "--clearmodifiers", "ctrl+l"});
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return dialog_title(dialog) == "Design/Run Experiment: three_rows.exp"; }, 60s))
        << dialog_title(dialog) << "\n"
        << dialogs();
    // One row per channel of the file, each with its frequency field.
    EXPECT_TRUE(ct_test::wait_until([&] { return count_visible("^field:Frequency$") == 3; }, 30s))
        << count_visible("^field:Frequency$");
    // Every filter was found; the emulated light path has the beam
    // conditioner in, which the DAPI row meets.
    EXPECT_EQ(dialogs().find("not found"), std::string::npos) << dialogs();
    EXPECT_NE(dialogs().find("WARNING: Warning: DAPI excitation may be incompatible\nwith the Beam "
                             "Conditioner."),
              std::string::npos)
        << dialogs();

    // Saved under another name, the design block is the file's.
    ASSERT_TRUE(click("^field:Experiment name$")) << p.output();
    xdotool({"key", "--clearmodifiers", "End"});
    xdotool({"key", "--clearmodifiers", "--repeat", "20", "BackSpace"});
    xdotool({"type", "--delay", "30", "reread"});
    xdotool({"key", "--clearmodifiers", "Return"});
    xdotool({"key", "--clearmodifiers", "ctrl+s"});
    const std::string again = macros_ + "/reread.exp";
    ASSERT_TRUE(ct_test::wait_until([&] { return !ct_test::read_file(again).empty(); }, 30s))
        << dialogs() << p.output();
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return dialog_title(dialog) == "Design/Run Experiment: reread.exp"; }, 30s))
        << dialog_title(dialog);
    const std::string log = env_.file("design_keys.log");
    EXPECT_EQ(ct_test::run_program({"/usr/bin/python3", DESIGN_KEYS_SCRIPT, saved, again}, log), 0)
        << ct_test::read_file(log) << "\n"
        << ct_test::read_file(again);
}

}  // namespace
