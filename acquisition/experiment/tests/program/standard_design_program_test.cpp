// Scanora3D_emulator under Xvfb opens a saved Standard design through the
// experiment dialog (Open Last Used, as the user does it with xdotool): the
// designer shows the design's rows, and saving it under another name writes
// the same design block. Scanora3D against the real mc770_lv with the
// instrument's optional parts (a plate-wide stage, the polychroic turret,
// the laser module, the focus-hold unit and multiplexed sets) shows the
// pages those parts bring, each kept as a screenshot, saves what is typed
// into them by the field rules, and rebuilds its channel rows when another
// filter set is activated.

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "../hardware_rig.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/xwd.hpp"
#include "formkit/dialog_hook.h"
#include "laser_scan_env.hpp"
#include "program_fixture.hpp"
// After gtest: Xlib defines None.
#include <X11/Xlib.h>
#undef None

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

class StandardDesignProgram : public PeerProgramTest {
  protected:
    void SetUp() override {
        PeerProgramTest::SetUp();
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
        return window(name, timeout);
    }
    // Clicks the middle of the first visible window of that name.
    bool click(const std::string& name) {
        const std::string id = visible(name);
        if (id.empty()) return false;
        ProgramTest::click(id);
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
    // Registered once its start-up has shown every window: none takes the
    // keyboard from the main window after this.
    ASSERT_TRUE(registered(p, 60s)) << p.output();
    const std::string dialog = open_experiment_dialog(main);
    ASSERT_FALSE(dialog.empty()) << p.output();
    // The fresh design's Channels page: fewer rows than the file's three.
    ASSERT_TRUE(click("^Channels( \\* )?$")) << p.output();
    ASSERT_FALSE(visible("^EX Filter$").empty()) << p.output();
    const int fresh_rows = count_visible("^field:Frequency$");
    EXPECT_LT(fresh_rows, 3);

    ASSERT_TRUE(take_keyboard(dialog)) << p.output();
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

// A plate scan of a filter channel and a laser channel through the third
// polychroic; its "#KEY" lines as the designer writes them.
const char* const kPlateDesign =
    "# Created by Lumenvale Experiment Designer (version: X)\n"
    "# Experiment Macro Name: plate_lasers\n"
    "\n"
    "OPF2 all\n"
    "CLF2\n"
    "#\n"
    "#\n"
    "#KEY Experiment Designer Keys: Don't Modify\n"
    "#\n"
    "#KEY EXPERIMENT_TYPE STANDARD\n"
    "#KEY SCAN_SEQUENCE WZT\n"
    "#KEY DO_FAST_ACQUISITION F\n"
    "#KEY LAMPS_OFF_AT_END F\n"
    "#KEY DO_Z_SECTIONING T\n"
    "#KEY Z_APPLY_BACKLASH F\n"
    "#KEY Z_START_POSITION MIDDLE\n"
    "#KEY SECT_SPACING 0.5000\n"
    "#KEY NUM_Z_SECTIONS 4\n"
    "#KEY SAMPLE_THICKNESS 2.0000\n"
    "#KEY CHANNEL 0.100000,DAPI,DAPI,A,1\n"
    "#KEY EX_SHUTTERS 2,Laser=F,Lamp=T\n"
    "#KEY CHANNEL 0.200000,488Laser,FITC,A,1\n"
    "#KEY EX_SHUTTERS 2,Laser=T,Lamp=F\n"
    "#KEY POLYCHROIC Triple\n"
    "#KEY DO_REFERENCE_IMAGE F\n"
    "#KEY DO_CELL_TRACK F\n"
    "#KEY DO_AUTOFOCUS F\n"
    "#KEY DO_STEADYLINE F\n"
    "#KEY DO_ZXI_SCANNING F\n"
    "#KEY DO_TIME_LAPSE F\n"
    "#KEY DO_POINT_VISITING F\n"
    "#KEY DO_PANEL_COLLECTION F\n"
    "#KEY DO_MX_CHANNELS F\n"
    "#KEY DO_PLATE_SCAN T\n"
    "#KEY PLATE_MATRIX_ROWS 2\n"
    "#KEY PLATE_MATRIX_COLS 3\n"
    "#KEY PLATE_MATRIX_SCAN_PATTERN 1\n"
    "#KEY PLATE_MATRIX_SEPARATION 150.000\n"
    "#KEY PLATE_MATRIX_DO_AF 1\n"
    "#KEY PLATE_MATRIX_AF_METHOD 3\n"
    "#KEY PLATE_MATRIX_AF_MODE 2\n"
    "#\n"
    "#\n";

// The set's name is the excitation wheel's filter set, so that the real
// controller's set is multiplex capable.
const char* const kMultiplexSetup =
    "[Set 1]\nSet Name = DAPI-FITC\nEX1 = DAPI\nEX2 = FITC\nEM1 = DAPI\nEM2 = FITC\n"
    "Polychroic Name = Dual\nPolychroic Position = 2\nEX1 Shutter = Lamp\nEX2 Shutter = Lamp\n";

// What some cases add to the rig: controller sections and microscope keys,
// options of the simulated stage-motor controller, start-up macro lines
// (before its closing message) and the design file.
struct RigExtras {
    std::string ini, microscope, startup;
    std::vector<std::string> stage;
    const char* design = nullptr;
};

class HardwareDesignProgram : public StandardDesignProgram {
  protected:
    // The peers, the controller with the optional parts and the program
    // with the design as its last macro, waiting for its start-up macro.
    void start_session(Program& p, const RigExtras& extras = {}) {
        ASSERT_TRUE(board_.start()) << board_.error();
        const std::string state = stage_.folder() + "/stage.state";
        std::vector<std::string> stage_options = {
            "--wheel", "4=6:0.3:0.1:2:5", "--wheel",      "5=6:0.3:0.1:2",
            "--wheel", "6=6:0.3:0.1:2",   "--state-file", state};
        stage_options.insert(stage_options.end(), extras.stage.begin(), extras.stage.end());
        ASSERT_TRUE(stage_.start(stage_options)) << stage_.error();
        ASSERT_TRUE(module_.start()) << module_.error();
        ASSERT_TRUE(focus_.start({"--stage-state", state})) << focus_.error();
        ASSERT_TRUE(control_unit_.start({"--position", "3"})) << control_unit_.error();
        control_unit_.bind_com_port(2);

        namespace ini = ct_test::ini;
        const char* filters = "DAPI FITC TRITC Cy5 E F";
        const std::string lasers = laser_scan_test::instrument();
        ct_test::ControllerOptions options;
        options.args = {"-v"};
        options.microscope_keys = "Quietstep System = 103\n" + extras.microscope;
        options.ini_sections =
            hardware_rig::plate_stage() +
            "[Filter Wheel Configuration]\nNumber of ND Filter Wheels = 1\n"
            "Number of EX Filter Wheels = 1\nNumber of EM Filter Wheels = 1\n"
            "Number of EP Filter Wheels = 0\nNumber of Extra EX Filter Sets = 1\n"
            "Active EX Filter Set ID = 0\n" +
            ini::wheel("Excitation Filter Wheel", "EX", 4, "10002", filters,
                       "400 490 555 650 488 600", "Filter Set Name = DAPI-FITC\n") +
            "[Extra Excitation Filter Set 1]\nFilter Set Name = Standard\n"
            "Light Source Type = 100\nNumber of Filters = 6\nFilter Names = " +
            filters +
            "\nFilter Values 1 = 400 490 555 650 488 600\nFilter Pos = 0 1 2 3 4 5\n"
            "Home Position Offset = 0\n" +
            ini::wheel("Emission Filter Wheel", "EM", 5, "10003", filters) +
            ini::wheel("Neutral Density Filter Wheel", "ND", 6, "10001") + ini::emulated_cameras() +
            lasers.substr(lasers.find("[MIC]")) + hardware_rig::kTurret +
            "[Steadyline Auto Focus]\nType = 1\n" + extras.ini;
        ASSERT_TRUE(controller_.start(options)) << controller_.error();
        write_system_description(
            one_lens_description(controller_.port(), "10x", "0.645", "Laser Lamp"));
        ct_test::write_file(env_.base() + "/config/MXWSetup.ini", kMultiplexSetup);
        // The lasers are imaging channels behind an outside TIRF.
        IWSetConfig("K3D_HAS_EXTERNAL_TIRF", "True");

        design_ = macros_ + "/plate_lasers.exp";
        ct_test::write_file(design_, extras.design ? extras.design : kPlateDesign);
        // Two marked points for the plate scan to visit.
        ct_test::write_file(env_.file("Scanora3D_Startup.exp"),
                            "IC MP,-1000.0000,-1000.0000,0.0000,A01\n"
                            "IC MP,8000.0000,-1000.0000,0.0000,A02\n" +
                                extras.startup + "MESSAGE ready\n");
        // The controller's start asks to lower the objective turret.
        const std::string answers = env_.file("answers");
        ct_test::write_file(answers, "1\n1\n1\n1\n");
        auto vars = env_vars_;
        vars.emplace_back("WM_DIALOG_ANSWERS", answers);
        vars.emplace_back("LV_MACRO", macros_);
        vars.emplace_back("K3D_LAST_EXP_MACRO", design_);
        start(p, {"-d"}, "hardware", vars);
        ASSERT_TRUE(registered(p, 60s)) << p.output();
        ASSERT_TRUE(ct_test::wait_until(
            [&] { return p.printed("Updating Status Message: \"ready\""); }, 60s))
            << p.output() << "\n----\n"
            << controller_.console();
    }

    // The experiment dialog on the last macro, once the point list has
    // taken the marked points from the controller.
    std::string open_last(Program& p) {
        const std::string dialog = open_dialog(p);
        if (dialog.empty() || !open_last_file(dialog, "plate_lasers.exp")) return "";
        return dialog;
    }
    // The experiment dialog on the fresh design, once the point list has
    // taken the marked points from the controller.
    std::string open_dialog(Program& p) {
        const std::string main = visible("^K3DMain$", 60s);
        if (main.empty()) return "";
        if (!click("^point_list$")) return "";
        const std::string list = visible("^K3DPointList$");
        if (list.empty() || !controller_logged({"Client command: GP2,2"})) {
            ADD_FAILURE() << "no point list\n" << p.output();
            return "";
        }
        xdotool({"windowunmap", "--sync", list});  // out of the screenshots' way
        const std::string dialog = open_experiment_dialog(main);
        if (!dialog.empty()) xdotool({"windowfocus", "--sync", dialog});  // the keyboard
        return dialog;
    }
    // Open Last in the dialog; true once its title names `name`.
    bool open_last_file(const std::string& dialog, const std::string& name,
                        std::chrono::milliseconds timeout = 60s, bool report = true) {
        xdotool({"windowfocus", "--sync", dialog});
        xdotool({"mousemove", "--window", dialog, "20", "20"});
        xdotool({"key", "--clearmodifiers", "ctrl+l"});
        if (ct_test::wait_until(
                [&] { return dialog_title(dialog) == "Design/Run Experiment: " + name; }, timeout))
            return true;
        if (report) ADD_FAILURE() << dialog_title(dialog) << "\n" << dialogs();
        return false;
    }

    // The visible windows named as `name` (at least `count` of them, waited
    // for), top to bottom and left to right.
    std::vector<std::string> all_visible(const std::string& name, size_t count) {
        std::vector<std::string> ids;
        ct_test::wait_until(
            [&] {
                ids.clear();
                std::istringstream in(xdotool({"search", "--onlyvisible", "--name", name}));
                for (std::string line; std::getline(in, line);)
                    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
                        ids.push_back(line);
                return ids.size() >= count;
            },
            30s);
        std::vector<std::tuple<int, int, std::string>> placed;
        for (const std::string& id : ids) {
            int x = 0, y = 0;
            std::istringstream in(xdotool({"getwindowgeometry", "--shell", id}));
            for (std::string line; std::getline(in, line);) {
                if (line.rfind("X=", 0) == 0) x = std::atoi(line.c_str() + 2);
                if (line.rfind("Y=", 0) == 0) y = std::atoi(line.c_str() + 2);
            }
            placed.emplace_back(y, x, id);
        }
        std::sort(placed.begin(), placed.end());
        ids.clear();
        for (const auto& [y, x, id] : placed) ids.push_back(id);
        return ids;
    }
    // The stage view as the screen shows it, raised above the dialog (its
    // drawing area packs 24-bit pixels, so the screen is read).
    ct_test::XwdImage stage_view(const std::string& name) {
        ct_test::XwdImage image;
        const std::string view = visible("^K3DStageView$");
        if (view.empty()) {
            ADD_FAILURE() << "no stage view";
            return image;
        }
        xdotool({"windowraise", view});
        int x = 0, y = 0, w = 0, h = 0;
        std::istringstream in(xdotool({"getwindowgeometry", "--shell", view}));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("X=", 0) == 0) x = std::atoi(line.c_str() + 2);
            if (line.rfind("Y=", 0) == 0) y = std::atoi(line.c_str() + 2);
            if (line.rfind("WIDTH=", 0) == 0) w = std::atoi(line.c_str() + 6);
            if (line.rfind("HEIGHT=", 0) == 0) h = std::atoi(line.c_str() + 7);
        }
        unsigned long root = 0;
        if (Display* d = XOpenDisplay(xvfb_.display().c_str())) {
            root = DefaultRootWindow(d);
            XCloseDisplay(d);
        }
        ct_test::XwdImage screen;
        std::string error;
        const std::string dump = env_.file(name + ".xwd");
        if (!ct_test::grab_window(xvfb_.display(), root, dump, env_.file("xwd.log"), &screen,
                                  &error)) {
            ADD_FAILURE() << error;
            return image;
        }
        if (const char* keep = std::getenv("EXPERIMENT_SCREENSHOT_DIR"); keep && *keep)
            std::ofstream(std::string(keep) + "/" + name + ".xwd", std::ios::binary)
                << ct_test::read_file(dump);
        x = std::clamp(x, 0, screen.width);
        y = std::clamp(y, 0, screen.height);
        image.width = std::min(w, screen.width - x);
        image.height = std::min(h, screen.height - y);
        for (int row = 0; row < image.height; row++)
            for (int col = 0; col < image.width; col++)
                image.rgb.push_back(screen.rgb[size_t(y + row) * screen.width + x + col]);
        return image;
    }

    // Clicks window `id` (its middle).
    void click_id(const std::string& id) { ProgramTest::click(id); }
    // Replaces what field `id` holds by typing `text` and Return.
    void type_into(const std::string& id, const std::string& text) {
        click_id(id);
        xdotool({"key", "--clearmodifiers", "End"});
        xdotool({"key", "--clearmodifiers", "--repeat", "30", "BackSpace"});
        xdotool({"type", "--delay", "30", text});
        xdotool({"key", "--clearmodifiers", "Return"});
    }

    // A screenshot of the dialog showing a page: a picture of the window's
    // size with far more colours than a blank window, kept in
    // EXPERIMENT_SCREENSHOT_DIR when that names a folder.
    ct_test::XwdImage screenshot(const std::string& dialog, const std::string& name) {
        ct_test::XwdImage image;
        std::string error;
        const std::string dump = env_.file(name + ".xwd");
        EXPECT_TRUE(ct_test::grab_window(xvfb_.display(), std::stoul(dialog), dump,
                                         env_.file("xwd.log"), &image, &error))
            << name << ": " << error;
        EXPECT_GT(image.width, 200) << name;
        EXPECT_GT(image.height, 200) << name;
        std::set<uint32_t> colours(image.rgb.begin(), image.rgb.end());
        EXPECT_GT(colours.size(), 8u) << name;
        if (const char* keep = std::getenv("EXPERIMENT_SCREENSHOT_DIR"); keep && *keep)
            std::ofstream(std::string(keep) + "/" + name + ".xwd", std::ios::binary)
                << ct_test::read_file(dump);
        return image;
    }

    // Saves the design under `name` (typed into the experiment name) and
    // returns its "#KEY" lines.
    std::vector<std::string> save_as(const std::string& dialog, const std::string& name) {
        EXPECT_TRUE(click("^field:Experiment name$"));
        xdotool({"key", "--clearmodifiers", "End"});
        xdotool({"key", "--clearmodifiers", "--repeat", "20", "BackSpace"});
        xdotool({"type", "--delay", "30", name});
        xdotool({"key", "--clearmodifiers", "Return"});
        xdotool({"key", "--clearmodifiers", "ctrl+s"});
        const std::string path = macros_ + "/" + name + ".exp";
        EXPECT_TRUE(ct_test::wait_until(
            [&] { return dialog_title(dialog) == "Design/Run Experiment: " + name + ".exp"; }, 30s))
            << dialog_title(dialog) << "\n"
            << dialogs();
        std::vector<std::string> keys;
        std::istringstream in(ct_test::read_file(path));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("#KEY ", 0) == 0) keys.push_back(line.substr(5));
        return keys;
    }
    static bool has(const std::vector<std::string>& keys, const std::string& line) {
        return std::find(keys.begin(), keys.end(), line) != keys.end();
    }
    static int starting(const std::vector<std::string>& keys, const std::string& prefix) {
        return int(std::count_if(keys.begin(), keys.end(),
                                 [&](const std::string& k) { return k.rfind(prefix, 0) == 0; }));
    }

    ct_test::SimPeer focus_{"sim_focus_hold"};
    ct_test::SimPeer control_unit_{"sim_control_unit"};
    std::string design_;
};

// The Channels page offers the polychroic turret and a laser channel, the
// Plate page the plate scan with the focus-hold unit's autofocus method,
// the Time-lapse page Steadyline; the Multiplexed page applies the set of
// "MXWSetup.ini" on the real link, where the filter set is multiplex
// capable. Saving shows what each page held.
TEST_F(HardwareDesignProgram, PagesOfTheOptionalPartsShowAndSaveTheirChoices) {
    Program& p = program();
    start_session(p);
    ASSERT_FALSE(HasFatalFailure());
    const std::string dialog = open_last(p);
    ASSERT_FALSE(dialog.empty()) << p.output();
    // Every filter, the laser channel and the polychroic were found.
    EXPECT_EQ(dialogs().find("not found"), std::string::npos) << dialogs();
    if (!visible("^Standard$", 5s).empty()) {
        ASSERT_TRUE(click("^Standard$"));
    }
    // The controller drives no lamp: no lamp toggle.
    EXPECT_EQ(count_visible("^Lamps? Off when finished$"), 0);

    ASSERT_TRUE(click("^Channels( \\* )?$")) << p.output();
    ASSERT_TRUE(click("^Conventional$")) << p.output();
    ASSERT_FALSE(visible("^Polychroic$").empty()) << p.output();
    EXPECT_TRUE(ct_test::wait_until([&] { return count_visible("^field:Frequency$") == 2; }, 30s))
        << count_visible("^field:Frequency$");
    const ct_test::XwdImage channels = screenshot(dialog, "channels_page");

    ASSERT_TRUE(click("^Plate( \\* )?$")) << p.output();
    ASSERT_FALSE(visible("^Do Microtiter Plate Scanning$").empty()) << p.output();
    EXPECT_FALSE(visible("^Autofocus Method$").empty()) << p.output();
    const ct_test::XwdImage plate = screenshot(dialog, "plate_page");
    EXPECT_NE(plate.rgb, channels.rgb);
    // The page's viewer button opens the plate viewer.
    ASSERT_TRUE(click("^Microtiter Plate Viewer$")) << p.output();
    const std::string viewer = visible("^Scanora3D Microtiter Plate Viewer$");
    ASSERT_FALSE(viewer.empty()) << dialogs() << p.output();
    screenshot(viewer, "plate_viewer");
    xdotool({"windowunmap", "--sync", viewer});

    ASSERT_TRUE(click("^Time-lapse( \\* )?$")) << p.output();
    EXPECT_FALSE(visible("^Maintain Focus with Steadyline$").empty()) << p.output();
    screenshot(dialog, "time_lapse_page");

    const std::vector<std::string> saved = save_as(dialog, "reread");
    EXPECT_TRUE(has(saved, "POLYCHROIC Triple")) << ::testing::PrintToString(saved);
    EXPECT_EQ(starting(saved, "CHANNEL "), 2) << ::testing::PrintToString(saved);
    EXPECT_EQ(starting(saved, "CHANNEL 0.200000,488Laser,FITC,"), 1)
        << ::testing::PrintToString(saved);
    for (const char* line : {"DO_PLATE_SCAN T", "PLATE_MATRIX_ROWS 2", "PLATE_MATRIX_COLS 3",
                             "PLATE_MATRIX_AF_METHOD 3", "PLATE_MATRIX_AF_MODE 2"})
        EXPECT_TRUE(has(saved, line)) << line << "\n" << ::testing::PrintToString(saved);

    // Multiplexed imaging takes the set's rows in place of the channels.
    ASSERT_TRUE(click("^Channels( \\* )?$")) << p.output();
    ASSERT_TRUE(click("^Multiplexed$")) << p.output();
    ASSERT_TRUE(click("^Do Multiplexed Channel Imaging$")) << p.output();
    EXPECT_TRUE(ct_test::wait_until([&] { return count_visible("^field:Frequency$") == 0; }, 30s))
        << count_visible("^field:Frequency$");
    const ct_test::XwdImage multiplexed = screenshot(dialog, "multiplexed_page");
    EXPECT_NE(multiplexed.rgb, channels.rgb);
    const std::vector<std::string> mx = save_as(dialog, "multiplexed");
    EXPECT_TRUE(has(mx, "DO_MX_CHANNELS T")) << ::testing::PrintToString(mx);
    EXPECT_EQ(starting(mx, "MX_CHANNEL 1,"), 1) << ::testing::PrintToString(mx);
    EXPECT_EQ(starting(mx, "MX_CHANNEL 2,"), 1) << ::testing::PrintToString(mx);
    EXPECT_EQ(starting(mx, "CHANNEL "), 0) << ::testing::PrintToString(mx);
    EXPECT_EQ(dialogs().find("not Multiplex capable"), std::string::npos) << dialogs();
}

// Values typed into the fields are saved as the field rules give them, the
// stage view draws the typed panel grid while the Panels page is shown, and
// Open Last of the saved file refills every field: saved again under
// another name, its design block is the same.
TEST_F(HardwareDesignProgram, TypedValuesAreSavedByTheRulesAndOpenLastRefillsThem) {
    Program& p = program();
    start_session(p);
    ASSERT_FALSE(HasFatalFailure());
    const std::string dialog = open_dialog(p);
    ASSERT_FALSE(dialog.empty()) << p.output();
    if (!visible("^Standard$", 5s).empty()) {
        ASSERT_TRUE(click("^Standard$"));
    }

    // Spacing 0.2 to 0.3 over the 12.8 um of the fresh design.
    ASSERT_TRUE(click("^Sectioning( \\* )?$")) << p.output();
    type_into(visible("^field:Optical section spacing"), "0.3");
    // Eleven time points 30 s apart.
    ASSERT_TRUE(click("^Time-lapse( \\* )?$")) << p.output();
    // The tab, the toggle and the interval row's caption share the name.
    const std::vector<std::string> lapse = all_visible("^Time-lapse$", 3);
    ASSERT_EQ(lapse.size(), 3u);
    click_id(lapse[1]);
    const std::vector<std::string> interval = all_visible("^field:Time-lapse$", 4);
    ASSERT_EQ(interval.size(), 4u);
    type_into(interval[2], "30");  // seconds
    type_into(visible("^field:Time Points$"), "11");
    // The panel corners, which take input once panels are collected.
    ASSERT_TRUE(click("^Panels( \\* )?$")) << p.output();
    ASSERT_TRUE(click("^Collect Panels$")) << p.output();
    type_into(visible("^field:Start Coordinates$"), "100 -200");
    type_into(visible("^field:End Coordinates$"), "400 300");

    const std::string typed = macros_ + "/typed.exp";
    const std::vector<std::string> keys = save_as(dialog, "typed");
    for (const char* line :
         {"SECT_SPACING 0.3000", "NUM_Z_SECTIONS 42", "SAMPLE_THICKNESS 12.8000", "DO_TIME_LAPSE T",
          "NUM_TIME_POINTS 11", "TIME_LAPSE 0,0,30,0", "TOTAL_TIME 0,5,0,0",
          "DO_PANEL_COLLECTION T", "PANEL_START_X 100.0000", "PANEL_START_Y -200.0000",
          "PANEL_END_X 400.0000", "PANEL_END_Y 300.0000"})
        EXPECT_TRUE(has(keys, line)) << line << "\n"
                                     << ::testing::PrintToString(keys) << "\n"
                                     << dialogs();

    // The stage view draws the designed panel grid (its lines green) only
    // while the Panels page is shown.
    auto grid_pixels = [](const ct_test::XwdImage& image) {
        int n = 0;
        for (uint32_t px : image.rgb) {
            const int r = int((px >> 16) & 255), g = int((px >> 8) & 255), b = int(px & 255);
            n += g > 150 && r < 80 && b < 100;
        }
        return n;
    };
    EXPECT_TRUE(ct_test::wait_until(
        [&] { return grid_pixels(stage_view("stage_view_panels_page")) > 50; }, 30s));
    ASSERT_TRUE(click("^Sectioning( \\* )?$")) << p.output();
    EXPECT_TRUE(ct_test::wait_until(
        [&] { return grid_pixels(stage_view("stage_view_sectioning_page")) == 0; }, 30s));
    ASSERT_TRUE(click("^Panels( \\* )?$")) << p.output();
    EXPECT_TRUE(ct_test::wait_until(
        [&] { return grid_pixels(stage_view("stage_view_panels_again")) > 50; }, 30s));

    // Another design first, then the typed one again.
    IWSetConfig("K3D_LAST_EXP_MACRO", design_.c_str());
    ASSERT_TRUE(open_last_file(dialog, "plate_lasers.exp"));
    // The read stores its own file as the last macro, maybe after the title
    // has changed: the typed file is named again until Open Last takes it.
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            IWSetConfig("K3D_LAST_EXP_MACRO", typed.c_str());
            return open_last_file(dialog, "typed.exp", 5s, false);
        },
        60s))
        << dialog_title(dialog) << "\n"
        << dialogs();
    save_as(dialog, "typed_again");
    const std::string log = env_.file("design_keys.log");
    EXPECT_EQ(
        ct_test::run_program(
            {"/usr/bin/python3", DESIGN_KEYS_SCRIPT, typed, macros_ + "/typed_again.exp"}, log),
        0)
        << ct_test::read_file(log);
}

// Another excitation filter set activated from the settings dialog
// rebuilds the designer's channel rows as a fresh form shows them: the
// first row only.
TEST_F(HardwareDesignProgram, AFilterSetChangeRebuildsTheChannelRows) {
    Program& p = program();
    start_session(p);
    ASSERT_FALSE(HasFatalFailure());
    const std::string dialog = open_last(p);
    ASSERT_FALSE(dialog.empty()) << p.output();
    if (!visible("^Standard$", 5s).empty()) {
        ASSERT_TRUE(click("^Standard$"));
    }
    ASSERT_TRUE(click("^Channels( \\* )?$")) << p.output();
    ASSERT_TRUE(click("^Multiplexed$")) << p.output();
    ASSERT_TRUE(click("^Settings...$")) << p.output();
    // The set's choice stands right of its label; its arrow at the end.
    const std::string label = visible("^Excitation filter wheel$");
    ASSERT_FALSE(label.empty()) << p.output();
    int x = 0, y = 0, w = 0, h = 0;
    std::istringstream in(xdotool({"getwindowgeometry", "--shell", label}));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("X=", 0) == 0) x = std::atoi(line.c_str() + 2);
        if (line.rfind("Y=", 0) == 0) y = std::atoi(line.c_str() + 2);
        if (line.rfind("WIDTH=", 0) == 0) w = std::atoi(line.c_str() + 6);
        if (line.rfind("HEIGHT=", 0) == 0) h = std::atoi(line.c_str() + 7);
    }
    const std::string settings = visible("^K3DSettings$");
    ASSERT_FALSE(settings.empty());
    EXPECT_EQ(count_visible("^field:Frequency$"), 0);  // the Multiplexed page
    // The second set ("Standard") is chosen from the list.
    xdotool({"mousemove", std::to_string(x + w + 145), std::to_string(y + h / 2 + 6)});
    xdotool({"click", "1"});
    xdotool({"key", "Down"});
    xdotool({"key", "Escape"});
    ASSERT_FALSE(visible("^<<< Pending Activation$").empty()) << p.output();
    screenshot(settings, "settings_filter_sets");
    ASSERT_TRUE(click("^Activate Filter Sets...$")) << p.output();
    ASSERT_TRUE(click("^Skip$")) << p.output();
    EXPECT_TRUE(controller_logged({"Client command: SET_ACTV_FILT_SET,1,"}))
        << controller_.console();
    xdotool({"windowunmap", "--sync", settings});

    ASSERT_TRUE(click("^Conventional$")) << p.output();
    EXPECT_TRUE(ct_test::wait_until([&] { return count_visible("^field:Frequency$") == 1; }, 30s))
        << count_visible("^field:Frequency$") << "\n"
        << dialogs();
    screenshot(dialog, "channels_after_set_change");
}

// With a lamp on the controller the designer offers to switch it off when
// the run ends; the design then ends its command part with LAMPS_OFF.
TEST_F(HardwareDesignProgram, WithALampTheToggleShowsAndTheRunEndsWithLampsOff) {
    Program& p = program();
    RigExtras extras;
    extras.microscope = "Number of Lamps = 1\n";
    extras.ini =
        "[Lamp 1]\nInterface = Quietstep\nQuietstep Channel = 13\nNo Shutoff Time = 2\n"
        "No Restrike Time = 3\n";
    extras.stage = {"--lamp", "13"};
    start_session(p, extras);
    ASSERT_FALSE(HasFatalFailure());
    const std::string dialog = open_dialog(p);
    ASSERT_FALSE(dialog.empty()) << p.output();
    if (!visible("^Standard$", 5s).empty()) {
        ASSERT_TRUE(click("^Standard$"));
    }
    EXPECT_EQ(count_visible("^Lamps Off when finished$"), 0);
    ASSERT_TRUE(click("^Lamp Off when finished$")) << p.output() << "\n" << dialogs();
    const std::vector<std::string> keys = save_as(dialog, "lamps");
    EXPECT_TRUE(has(keys, "LAMPS_OFF_AT_END T")) << ::testing::PrintToString(keys);
    const std::string text = ct_test::read_file(macros_ + "/lamps.exp");
    EXPECT_NE(text.find("\n# Turn lamps off\nLAMPS_OFF\nBEEP\n"), std::string::npos) << text;
}

// A type 3 illuminator with field stop, Kohler/critical switch, TIRF and
// TIRF Z motors and the beam concentrator.
const char* const kIlluminator =
    "[Fluorescence Illuminator]\nType = 3\n"
    "[Field Stop Motor]\nDistance Per Revolution = 200\nSteps per Revolution = 200\n"
    "Motor Number = 7\nMinimum Position = 0\nMaximum Position = 200\nHoming Move = -300\n"
    "[Kohler Critical Motor]\nDistance Per Revolution = 200\nSteps per Revolution = 200\n"
    "Motor Number = 8\nMinimum Position = -50\nMaximum Position = 0\nHoming Move = 300\n"
    "[Tirf Motor]\nDistance Per Revolution = 200\nSteps per Revolution = 200\n"
    "Motor Number = 9\nEncoder Counts per Revolution = 800\nHoming Move = -50\n"
    "Minimum Position = 0\nMaximum Position = 1000\nMinimum TIRF Position = 10\n"
    "Maximum TIRF Position = 900\n"
    "[Tirf Z Motor]\nDistance Per Revolution = 200\nSteps per Revolution = 200\n"
    "Motor Number = 10\nEncoder Counts per Revolution = 800\nHoming Move = -50\n"
    "Minimum Position = 0\nMaximum Position = 100\n"
    "[Beam Concentrator]\nMotor Number = 14\nDelay = 150\n";

// SET_TIRF_DEPTH in a macro (here the start-up macro) sets the first
// laser's depth: the controller moves the TIRF motor there and the depth
// it reached becomes that laser's TIRF stop.
TEST_F(HardwareDesignProgram, SetTirfDepthInAMacroMovesTheTirfMotor) {
    Program& p = program();
    RigExtras extras;
    extras.ini = kIlluminator;
    extras.stage = {
        "--full-step", "7=-500:1500:-100:x", "--full-step", "8=-500:500:x:200", "--full-step",
        "9=-20:2000",  "--full-step",        "10=-30:500",  "--concentrator",   "14"};
    extras.startup = "SET_TIRF_DEPTH 0,500\n";
    start_session(p, extras);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(controller_logged(
        {"Client command: SET_TIRF_DEPTH,500.00", "Client command: SET_TIRF_STOP,1,500"}))
        << controller_.console();
    std::string last;
    for (const std::string& line : stage_.texts())
        if (line.rfind("MA,9,", 0) == 0) last = line;
    ASSERT_FALSE(last.empty()) << ::testing::PrintToString(stage_.texts());
    EXPECT_NEAR(std::atof(last.c_str() + 5), 500.0, 1.0) << last;
    EXPECT_EQ(p.output().find("SET_TIRF_DEPTH is not available"), std::string::npos) << p.output();
}

// A time-lapse with a laser event after imaging on the four-laser module:
// the event's log note names the wavelength of its laser.
const char* const kLaserActionDesign =
    "# Created by Lumenvale Experiment Designer (version: X)\n"
    "# Experiment Macro Name: plate_lasers\n"
    "\n"
    "OPF\n"
    "CLF\n"
    "#\n"
    "#\n"
    "#KEY Experiment Designer Keys: Don't Modify\n"
    "#\n"
    "#KEY EXPERIMENT_TYPE STANDARD\n"
    "#KEY SCAN_SEQUENCE WZT\n"
    "#KEY DO_FAST_ACQUISITION F\n"
    "#KEY LAMPS_OFF_AT_END F\n"
    "#KEY DO_Z_SECTIONING F\n"
    "#KEY CHANNEL 0.100000,DAPI,DAPI,A,1\n"
    "#KEY EX_SHUTTERS 2,Laser=F,Lamp=T\n"
    "#KEY DO_REFERENCE_IMAGE F\n"
    "#KEY DO_CELL_TRACK F\n"
    "#KEY DO_AUTOFOCUS F\n"
    "#KEY DO_STEADYLINE F\n"
    "#KEY DO_ZXI_SCANNING F\n"
    "#KEY DO_TIME_LAPSE T\n"
    "#KEY NUM_TIME_POINTS 3\n"
    "#KEY TIME_LAPSE 0,0,30,0\n"
    "#KEY TOTAL_TIME 0,1,0,0\n"
    "#KEY DO_POINT_VISITING F\n"
    "#KEY DO_PANEL_COLLECTION F\n"
    "#KEY DO_MX_CHANNELS F\n"
    "#KEY DO_PLATE_SCAN F\n"
    "#KEY ACTION LASER AFTER,\"all\"\n"
    "#KEY ACTION_LASER_PARAMS 0,0.250000,0,0,1,0,0\n"
    "#\n"
    "#\n";

TEST_F(HardwareDesignProgram, LaserEventNotesNameTheLasersWavelength) {
    Program& p = program();
    RigExtras extras;
    extras.design = kLaserActionDesign;
    start_session(p, extras);
    ASSERT_FALSE(HasFatalFailure());
    const std::string dialog = open_last(p);
    ASSERT_FALSE(dialog.empty()) << p.output();
    save_as(dialog, "laser_event");
    const std::string text = ct_test::read_file(macros_ + "/laser_event.exp");
    EXPECT_NE(text.find("LOGNOTE_CUR_PT Note: Performing Laser Event (Laser 488 nm, Duration "
                        "0.250 sec, Number of Events 1)\n"),
              std::string::npos)
        << text << "\n"
        << dialogs();
    EXPECT_NE(text.find("KBW_EVENT 1,0.250000,0,1,1,"), std::string::npos) << text;
}

}  // namespace
