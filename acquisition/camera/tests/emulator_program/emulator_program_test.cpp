// Scanora3D_emulator as a whole under Xvfb with the controller link in
// emulator mode and no controller: two emulated cameras, a Z / wavelength
// scan from the start-up macro and from Start Scan of the experiment dialog
// into an image file, then the read noise of
// dark images; and the image math of a Start Scan macro.

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <sstream>

#include "formkit/dialog_hook.h"
#include "program_fixture.hpp"

namespace {

using namespace program_test;

// Camera 1 and channel 2, 5 planes of 0.5 um, two channels at 0.1 s.
constexpr const char* kScan = "1,0,1,5,0.5,1,0,2,0,1,0,0.1,1,0,1,1,2,0,0.1,1,0,1,1,0";

class EmulatorProgram : public ProgramTest {
  protected:
    // Starts the emulator build with its dialogs answered by the hook.
    void start_emulator(Program& p, const std::vector<std::pair<std::string, std::string>>& env) {
        start(p, {"-d"}, "emulator", env, "Scanora3D_emulator");
    }

    // The emulator's system description, the data folder and a viewer that
    // does nothing.
    void prepare() {
        write_system_description(
            "CCD_Cam_Name: emulator\nMS_Number_Lenses: 1\nMS_Lens_Names: 10x\n"
            "MS_Pixel_Sizes_1: 0.645\nZFocus_Installed: yes\nXY_Stage_Installed: yes\n"
            "PC_Type: emulator\nNumber_Illumination_Shutters: 2\n"
            "Illumination_Shutter_Names: Arc Lamp\nNumber_Camera_Shutters: 0\n");
        data_ = env_.file("data");
        ASSERT_EQ(mkdir(data_.c_str(), 0755), 0);
        const std::string tools = env_.file("tools");
        ASSERT_EQ(mkdir(tools.c_str(), 0755), 0);
        ct_test::write_file(tools + "/LVview", "#!/bin/sh\n");
        chmod((tools + "/LVview").c_str(), 0755);
        const char* path = std::getenv("PATH");
        env_vars_ = {{"LV_DATA", data_},
                     {"WM_DIALOG_SINK", dialogs_},
                     {"WM_NAME_WINDOWS", "1"},
                     {"PATH", tools + ":" + (path ? path : "/usr/bin:/bin")}};
    }
    // Waits for NOISECALC's status line; its value, or -1.
    double noise(const Program& p) {
        const std::regex noise_line("Noise = ([0-9.]+) counts \\(RMS\\)\\.");
        double value = -1;
        ct_test::wait_until(
            [&] {
                const std::string out = p.output();
                std::smatch match;
                if (!std::regex_search(out, match, noise_line)) return false;
                value = std::stod(match[1].str());
                return true;
            },
            90s);
        return value;
    }
    // The scan's file checked by the numpy reader.
    void check_scan_file() {
        const std::string report = env_.file("reader.out");
        EXPECT_EQ(
            ct_test::run_program(
                {"/usr/bin/python3", EMULATED_SCAN_CHECKER, data_ + "/cells_K3D.lv"}, report, 60s),
            0)
            << ct_test::read_file(report);
    }
    // The first visible window whose name matches, or "".
    std::string visible(const std::string& name, std::chrono::milliseconds timeout) {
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
        const std::string id = visible(name, 30s);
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
    // Opens the macro in the experiment dialog (Open Last Used) and runs it
    // with Start Scan to its end.
    void start_scan(Program& p, const std::string& name, const std::string& text) {
        const std::string macro_dir = env_.file("macro");
        ASSERT_EQ(mkdir(macro_dir.c_str(), 0755), 0);
        const std::string macro = macro_dir + "/" + name + ".exp";
        ct_test::write_file(macro, text);
        IWSetConfig("LV_MACRO", macro_dir.c_str());
        IWSetConfig("K3D_LAST_EXP_MACRO", macro.c_str());
        start_emulator(p, env_vars_);
        const std::string main = visible("^K3DMain$", 90s);
        ASSERT_FALSE(main.empty()) << p.output();
        // The menus' shortcuts hold from the main loop on.
        ASSERT_TRUE(ct_test::wait_until([&] { return p.printed("Starting main loop...\n"); }, 90s))
            << p.output();
        // The command-line window has the keyboard: the main window takes it.
        const std::string dialog = open_experiment_dialog(main);
        ASSERT_FALSE(dialog.empty()) << p.output();
        xdotool({"windowfocus", "--sync", dialog});
        xdotool({"mousemove", "--window", dialog, "20", "20"});
        xdotool({"key", "--clearmodifiers", "ctrl+l"});
        ASSERT_TRUE(ct_test::wait_until(
            [&] {
                return xdotool({"getwindowname", dialog}).find(name) != std::string::npos;
            },
            60s))
            << xdotool({"getwindowname", dialog});
        ASSERT_TRUE(click("^Start Scan$")) << p.output();
        ASSERT_TRUE(ct_test::wait_until(
            [&] {
                return session_log().find("Scanora3D: Finished Running Experiment") !=
                       std::string::npos;
            },
            120s))
            << p.output() << "\n----\n"
            << session_log() << "\n----\n"
            << ct_test::read_file(dialogs_);
    }
    // Today's centre-of-mass log in the data folder.
    std::string centre_of_mass_log() const {
        const time_t now = std::time(nullptr);
        struct tm local {};
        localtime_r(&now, &local);
        char name[64];
        std::snprintf(name, sizeof name, "/cm%02d%02d%02d.log", local.tm_mon + 1, local.tm_mday,
                      local.tm_year);
        return data_ + name;
    }
    void check_image_math(Program& p, const std::string& first, const std::string& last);
    // Quits the program with SIGQUIT once it has registered.
    void quit(Program& p) {
        ASSERT_TRUE(ct_test::wait_until(
            [&] { return session_log().find("Registered program Scanora3D") != std::string::npos; },
            60s));
        ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
        EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
    }

    std::string data_;
    std::string dialogs_ = env_.file("dialogs");
    std::vector<std::pair<std::string, std::string>> env_vars_;
};

// Dark images of 0.01 s (no gain applied), truncated.
double dark_noise() {
    const double sigma = std::sqrt(0.01 * 0.09 + 64.0) / 7.0;
    return std::sqrt(sigma * sigma + 1.0 / 12.0);
}

const std::string kMacro = std::string("OPF cells\nSCANZWT ") + kScan + "\nCLF\nNOISECALC\n";

TEST_F(EmulatorProgram, ScansIntoAFileAndMeasuresTheNoiseWithoutAController) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    ct_test::write_file(env_.file("Scanora3D_Startup.exp"), kMacro);
    Program& p = program();
    start_emulator(p, env_vars_);
    const double measured = noise(p);
    ASSERT_GE(measured, 0) << p.output() << "\n----\n"
                           << session_log() << "\n----\n"
                           << ct_test::read_file(dialogs_);

    // Two cameras, each set to its second speed and gain.
    const std::string log = session_log();
    EXPECT_NE(log.find("Setting CoolSnapHQ (cam 1) to 4.000X gain"), std::string::npos) << log;
    EXPECT_NE(log.find("Setting CoolSnapHQ (cam 2) to 4.000X gain"), std::string::npos) << log;
    EXPECT_NE(ct_test::read_file(dialogs_).find("Note: the CCD camera is being emulated."),
              std::string::npos)
        << ct_test::read_file(dialogs_);
    EXPECT_NEAR(measured, dark_noise(), 0.05 * dark_noise());
    check_scan_file();
    quit(p);
}

// The experiment dialog opens the macro (Open Last Used) and Start Scan runs
// it, as a user would.
TEST_F(EmulatorProgram, StartScanRunsTheExperimentMacro) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    Program& p = program();
    ASSERT_NO_FATAL_FAILURE(start_scan(p, "emulated_stack", kMacro));
    EXPECT_NEAR(noise(p), dark_noise(), 0.05 * dark_noise());
    check_scan_file();
    quit(p);
}

// Two exposures saved into one file, then RATIO, MULTIPLY and CMASS from a
// macro run by Start Scan, each result saved into a file of its own and
// recomputed by an independent numpy reader from the saved inputs.
void EmulatorProgram::check_image_math(Program& p, const std::string& first,
                                       const std::string& last) {
    ASSERT_NO_FATAL_FAILURE(start_scan(p, "image_math",
                                       first +
                                           "OPF pair\nCCD 0.3\nWRT\nCCD 0.1\nWRT\nCLF\n"
                                           "OPF ratio\nRATIO\nWRT\nCLF\n"
                                           "OPF product\nMULTIPLY 100,100,0.01\nWRT\nCLF\n"
                                           "CMASS -1\nCMASS\n" +
                                           last));
    // The debug output names the pixel size CMASS used.
    const std::regex pixel_line("CMASS: pixel size = ([0-9.]+)");
    std::smatch match;
    const std::string out = p.output();
    ASSERT_TRUE(std::regex_search(out, match, pixel_line)) << out;
    EXPECT_FLOAT_EQ(std::stof(match[1].str()), 0.645f);
    const std::string report = env_.file("math.out");
    EXPECT_EQ(ct_test::run_program({"/usr/bin/python3", IMAGE_MATH_CHECKER, data_ + "/pair_K3D.lv",
                                    data_ + "/ratio_K3D.lv", data_ + "/product_K3D.lv",
                                    centre_of_mass_log(), match[1].str()},
                                   report, 60s),
              0)
        << ct_test::read_file(report);
    const std::string shown = ct_test::read_file(dialogs_);
    EXPECT_EQ(shown.find("ERROR"), std::string::npos) << shown;
}

TEST_F(EmulatorProgram, ImageMathOfAStartScanMacroMatchesTheSavedImages) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    Program& p = program();
    ASSERT_NO_FATAL_FAILURE(check_image_math(p, "", ""));
    quit(p);
}

// With image display off no image gets a buffer of its own: the math still
// takes the last two images, and NOISECALC after a bright image measures its
// own dark images.
TEST_F(EmulatorProgram, ImageMathWithDisplayOffTakesTheLastTwoImages) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    Program& p = program();
    ASSERT_NO_FATAL_FAILURE(check_image_math(p, "DISPLAY OFF\n", "CCD 0.3\nNOISECALC\n"));
    EXPECT_NEAR(noise(p), dark_noise(), 0.05 * dark_noise());
    quit(p);
}

}  // namespace
