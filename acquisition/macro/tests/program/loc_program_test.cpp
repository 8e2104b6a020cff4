// A localization experiment in a running Scanora3D: the program in a session
// under Xvfb, a real mc770_lv with its emulated cameras, the simulated stage,
// wheels, shutter board and laser module. Start Scan of the experiment dialog
// runs a DORVIN_MASR macro of two activation events: the per-event files get
// the frames the macro asks for, and the imaging monitor's counts, read back
// through its window, are the events a numpy finder sees in those frames.

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "imwin/imfile.h"
#include "imwin/window.h"
#include "laser_scan_env.hpp"
#include "program_fixture.hpp"

namespace {

using namespace program_test;

// Both events pulse laser 2 (channel 7, 640 nm) while laser 1 (channel 6)
// images through emission filter A: 2 sequences of 20 + 10 frames.
constexpr const char* kTags = "A1_640_R1_A,A2_640_R1_A";
constexpr const char* kScan =
    "DORVIN_MASR 1,-1,0,0,0,50,0,0.5,0.1,3,6,0,0,0.0100,1,0,2,2,7,50,0.0010,20,7,40,0.0010,10";

// The monitor's threshold in background SDs above the mean.
constexpr const char* kFactor = "1.5";

class LocProgram : public ProgramTest {
  protected:
    // The command-line window, opened from the View menu by the keyboard.
    std::string command_window() {
        const std::string main = window("^K3DMain$");
        if (main.empty()) return "";
        const std::vector<std::string> keys = {
            "windowfocus", "--sync", main,   "key",   "--clearmodifiers",
            "--delay",     "150",    "F10",  "Right", "Down",
            "Down",        "Down",   "Down", "Down",  "Down",
            "Return"};
        std::string entry;
        ct_test::wait_until(
            [&] {
                entry = window("^K3DCommandLine$", 1s);
                if (entry.empty()) xdotool(keys);
                return !entry.empty() || !(entry = window("^K3DCommandLine$", 2s)).empty();
            },
            30s);
        return entry;
    }
    // Types `lines` and then a status message `mark`; true once the program
    // has shown the mark.
    bool run_lines(Program& p, const std::string& entry, std::vector<std::string> lines,
                   const std::string& mark) {
        lines.push_back("MESSAGE " + mark);
        xdotool({"windowfocus", "--sync", entry});
        for (const std::string& line : lines) {
            xdotool({"type", line});
            xdotool({"key", "Return"});
        }
        return ct_test::wait_until(
            [&] { return p.printed("Updating Status Message: \"" + mark + "\""); }, 120s);
    }
    bool controller_got(const std::string& prefix) {
        return controller_.console().find("Client command: " + prefix) != std::string::npos;
    }
    std::string dialogs() const { return ct_test::read_file(sink_); }

    // The simulated devices, the controller on its test clock and the
    // program with both lasers powered; the command-line window in `entry`.
    void start_session(Program& p, std::string* entry) {
        ASSERT_TRUE(board_.start()) << board_.error();
        ASSERT_TRUE(stage_.start(
            {"--wheel", "4=6:0.3:0.1:2:5", "--wheel", "5=6:0.3:0.1:2", "--wheel", "6=6:0.3:0.1:2"}))
            << stage_.error();
        ASSERT_TRUE(module_.start()) << module_.error();
        clock_ = env_.file("clock");
        ct_test::write_file(clock_, "0");
        env_.dir().setenv("MC770_TEST_CLOCK", clock_);
        ct_test::ControllerOptions options;
        options.args = {"-v"};
        options.microscope_keys = "Quietstep System = 103\n";
        options.ini_sections = laser_scan_test::instrument();
        ASSERT_TRUE(controller_.start(options)) << controller_.error();
        write_system_description(
            "CCD_Cam_Name: network\nMS_Number_Lenses: 1\nMS_Lens_Names: 60x\n"
            "MS_Pixel_Sizes_1: 0.125\nZFocus_Installed: yes\nXY_Stage_Installed: yes\n"
            "PC_Type: network\nPC_Port: " +
            std::to_string(controller_.port()) +
            "\nNumber_Illumination_Shutters: 2\nIllumination_Shutter_Names: Laser Lamp\n"
            "Number_Camera_Shutters: 0\n");
        data_ = env_.file("data");
        ASSERT_EQ(mkdir(data_.c_str(), 0755), 0);
        const std::string macros = env_.file("macro");
        ASSERT_EQ(mkdir(macros.c_str(), 0755), 0);
        macro_ = macros + "/loc_two_events.exp";
        ct_test::write_file(macro_, std::string("OPF_DORVIN ") + kTags + "\n" + kScan +
                                        "\nCLF_DORVIN " + kTags + "\n");
        // Laser channels on the excitation list, the camera measured for
        // photon counting, and the macro the dialog opens last.
        IWSetConfig("K3D_HAS_EXTERNAL_TIRF", "true");
        // The emulated frames are flat noise: a low threshold finds events.
        IWSetConfig("K3D_DORVIN_MONITOR_BKG_FACTOR", kFactor);
        IWSetConfigFloat("K3D_CAMERA_EMULATOR_EMULATOR_GAIN_1_SPD_1", 4, 0.8f);
        IWSetConfig("LV_MACRO", macros.c_str());
        IWSetConfig("K3D_LAST_EXP_MACRO", macro_.c_str());
        ct_test::write_file(env_.file("Scanora3D_Startup.exp"), "SIZE 64 64\nMESSAGE ready\n");
        sink_ = env_.file("loc.dialogs");
        const std::string answers = env_.file("loc.answers");
        ct_test::write_file(answers, "1\n");
        start(p, {"-d"}, "loc",
              {{"WM_NAME_WINDOWS", "1"},
               {"WM_DIALOG_SINK", sink_},
               {"WM_DIALOG_ANSWERS", answers},
               {"LV_DATA", data_},
               {"LV_MACRO", macros}});
        ASSERT_TRUE(registered(p, 60s)) << p.output();
        ASSERT_TRUE(ct_test::wait_until(
            [&] { return p.printed("Updating Status Message: \"ready\""); }, 60s))
            << p.output();
        *entry = command_window();
        ASSERT_FALSE(entry->empty()) << p.output();
        // The chassis comes up; each laser gets power, warms up and is
        // ready after its power change delay.
        ct_test::write_file(clock_, "1000");
        ASSERT_TRUE(ct_test::wait_until([&] {
            for (const std::string& t : module_.texts())
                if (t == "wse,1") return true;
            return false;
        })) << module_.log_text();
        ASSERT_TRUE(run_lines(p, *entry, {"SETLASERPOWER 0,50", "SETLASERPOWER 1,50"}, "warming"))
            << p.output();
        ct_test::write_file(clock_, "110000");
        ASSERT_TRUE(run_lines(p, *entry, {"SETLASERPOWER 0,60", "SETLASERPOWER 1,60"}, "powered"))
            << p.output();
        for (int step = 1; step <= 4; step++) {
            ms_ += 5000;
            ct_test::write_file(clock_, std::to_string(ms_));
            ASSERT_TRUE(run_lines(p, *entry, {}, "tick " + std::to_string(step))) << p.output();
            std::this_thread::sleep_for(1s);  // a state poll or two on the new clock
        }
    }
    // Starts the last macro's run (`start_last_experiment`); false when its
    // scan did not reach the controller.
    bool start_scan(const std::string& name) {
        if (!start_last_experiment("loc_two_events", name)) return false;
        if (!ct_test::wait_until([&] { return controller_got("CAM_SCANDORVIN,"); }, 60s))
            return fail("no scan at the controller");
        return true;
    }

    std::string clock_, data_, macro_, sink_;
    long ms_ = 110000;
    ct_test::UsbioSim board_;
    ct_test::SimPeer stage_{"sim_stage_motor", false};
    ct_test::SimPeer module_{"sim_laser_module"};
};

TEST_F(LocProgram, StartScanFillsTheEventFilesAndTheMonitorCountsTheirEvents) {
    Program& p = program();
    std::string entry;
    ASSERT_NO_FATAL_FAILURE(start_session(p, &entry));
    ASSERT_TRUE(start_scan("loc")) << p.output() << "\n----\n" << dialogs();
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            return session_log().find("Scanora3D: Finished Running Experiment") !=
                   std::string::npos;
        },
        180s))
        << p.output() << "\n----\n"
        << dialogs();

    // One file per event, in the folder of the file name: 2 x 20 and 2 x 10
    // frames.
    std::string folder;
    if (DIR* d = opendir(data_.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind("loc", 0) == 0) folder = data_ + "/" + e->d_name;
        closedir(d);
    }
    const std::string first = file_with(folder, "_A1_640_R1_A");
    const std::string second = file_with(folder, "_A2_640_R1_A");
    ASSERT_FALSE(first.empty()) << p.output();
    ASSERT_FALSE(second.empty()) << p.output();
    const std::string report = env_.file("events.out");
    ASSERT_EQ(ct_test::run_program(
                  {"/usr/bin/python3", LOC_EVENTS_CHECKER, kFactor, first, "40", second, "20"},
                  report, 120s),
              0)
        << ct_test::read_file(report);
    std::map<std::string, long> found;
    {
        std::istringstream in(ct_test::read_file(report));
        std::string path;
        long n = 0;
        while (in >> path >> n) found[path] = n;
    }
    ASSERT_EQ(found.size(), 2u) << ct_test::read_file(report);

    // The monitor: the one window besides the data-collection windows, a
    // float section per event holding its counts.
    int count = 0;
    std::vector<int> list(size_t(IWRtMaxWin() > 0 ? IWRtMaxWin() : 100));
    ASSERT_EQ(IWRtAllWin(&count, list.data()), 1);
    int monitor = -1;
    for (int i = 0; i < count; i++)
        if (list[size_t(i)] < 21 || list[size_t(i)] > 30) monitor = list[size_t(i)];
    ASSERT_GT(monitor, 0) << p.output();
    const int stream = 9;
    ASSERT_EQ(IMOpen(stream, std::to_string(monitor).c_str(), "ro"), 0) << monitor;
    int nz = 0, nw = 0, nt = 0, sequence = 0, mode = -1;
    IMRtZWT(stream, &nz, &nw, &nt, &sequence);
    IMRtMode(stream, &mode);
    EXPECT_EQ(nw, 2);
    EXPECT_EQ(mode, 2);
    int size[3] = {}, sampling[3] = {}, start_at[3] = {};
    IMRtSiz(stream, size, sampling, start_at);
    ASSERT_EQ(size[0], 64);
    ASSERT_EQ(size[1], 64);
    IMAlCon(stream, 0);
    double counted[2] = {0, 0};
    for (int w = 0; w < 2 && w < nw; w++) {
        std::vector<float> counts(64 * 64);
        ASSERT_EQ(IMPosnZWT(stream, 0, w, 0), 0);
        ASSERT_EQ(IMRdSec(stream, counts.data()), 0);
        for (float v : counts) counted[w] += v;
    }
    IMClose(stream);
    EXPECT_GT(found[first], 0) << ct_test::read_file(report);
    EXPECT_GT(found[second], 0) << ct_test::read_file(report);
    EXPECT_EQ(long(counted[0]), found[first]);
    EXPECT_EQ(long(counted[1]), found[second]);
}

}  // namespace
