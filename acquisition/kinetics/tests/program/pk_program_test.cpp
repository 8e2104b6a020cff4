// A Flashtrace scan in a running Scanora3D: the program in a session under
// Xvfb, a real mc770_lv with its emulated cameras, the simulated stage,
// wheels, shutter board and laser module. SCANPK typed into the command-line
// window waits for the laser it asks for, uploads the centre point as the
// event list and fills the current file with the pre- and post-event images,
// spaced by the lens's pixel size.

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <string>
#include <vector>

#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "imwin/imfile.h"
#include "laser_scan_env.hpp"
#include "program_fixture.hpp"

namespace {

using namespace program_test;

// Exposure 0.01 s, the lamp shutter, EX 0, EM 1, ND 0, laser 1 for 0.125 s
// on event list 1; 2 pre- and 3 post-event images 0.125 s apart.
constexpr const char* kScan =
    "0.010000,2,0,3,0,1,0,0,1,-1.000,0.125000,1,3,1,2,3,1.000,0.250,4,0,0.125,1,0.000";

class PKProgram : public ProgramTest {
  protected:
    std::string window(const std::string& pattern, std::chrono::milliseconds timeout = 30s) {
        std::string found;
        ct_test::wait_until(
            [&] {
                const std::string out = xdotool({"search", "--onlyvisible", "--name", pattern});
                for (size_t at = 0; at < out.size();) {
                    size_t end = out.find('\n', at);
                    if (end == std::string::npos) end = out.size();
                    const std::string line = out.substr(at, end - at);
                    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
                        found = line;
                        return true;
                    }
                    at = end + 1;
                }
                return false;
            },
            timeout);
        return found;
    }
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
    // has shown the mark (every line before it has run).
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
    // The client commands the controller logged, in order.
    std::vector<std::string> client_commands() {
        std::vector<std::string> out;
        const std::string console = controller_.console();
        const std::string mark = "Client command: ";
        for (size_t at = console.find(mark); at != std::string::npos;
             at = console.find(mark, at + 1)) {
            const size_t start = at + mark.size();
            out.push_back(console.substr(start, console.find('\n', start) - start));
        }
        return out;
    }
    bool scan_sent() {
        for (const std::string& c : client_commands())
            if (c.rfind("CAM_SCANPK,", 0) == 0) return true;
        return false;
    }

    // Starts the simulated devices, the controller on its test clock and
    // the program; leaves the command-line window in `entry`.
    void start_session(Program& p, std::string* entry) {
        ASSERT_TRUE(board_.start()) << board_.error();
        ASSERT_TRUE(stage_.start(
            {"--wheel", "4=6:0.3:0.1:2:5", "--wheel", "5=6:0.3:0.1:2", "--wheel", "6=6:0.3:0.1:2"}))
            << stage_.error();
        ASSERT_TRUE(module_.start()) << module_.error();
        // The controller runs on a test clock that the test moves past the
        // chassis start and the lasers' warm-up; its sleeps add their time.
        clock_ = env_.file("clock");
        ct_test::write_file(clock_, "0");
        env_.dir().setenv("MC770_TEST_CLOCK", clock_);
        ct_test::ControllerOptions options;
        options.args = {"-v"};
        options.microscope_keys = "Quietstep System = 103\n";
        options.ini_sections = laser_scan_test::instrument();
        ASSERT_TRUE(controller_.start(options)) << controller_.error();
        write_system_description(
            "CCD_Cam_Name: network\nMS_Number_Lenses: 1\nMS_Lens_Names: 10x\n"
            "MS_Pixel_Sizes_1: 0.645\nZFocus_Installed: yes\nXY_Stage_Installed: yes\n"
            "PC_Type: network\nPC_Port: " +
            std::to_string(controller_.port()) +
            "\nNumber_Illumination_Shutters: 2\nIllumination_Shutter_Names: Laser Lamp\n"
            "Number_Camera_Shutters: 0\n");
        data_ = env_.file("data");
        ASSERT_EQ(mkdir(data_.c_str(), 0755), 0);
        ct_test::write_file(env_.file("Scanora3D_Startup.exp"), "SIZE 64 64\nMESSAGE ready\n");
        sink_ = env_.file("pk.dialogs");
        const std::string answers = env_.file("pk.answers");
        ct_test::write_file(answers, "1\n");
        start(p, {"-d"}, "pk",
              {{"WM_NAME_WINDOWS", "1"},
               {"WM_DIALOG_SINK", sink_},
               {"WM_DIALOG_ANSWERS", answers},
               {"LV_DATA", data_},
               {"LV_MACRO", data_}});
        ASSERT_TRUE(registered(p, 60s)) << p.output();
        ASSERT_TRUE(ct_test::wait_until(
            [&] { return p.printed("Updating Status Message: \"ready\""); }, 60s))
            << p.output();
        *entry = command_window();
        ASSERT_FALSE(entry->empty()) << p.output();
        // The chassis comes up; the laser is off until it has power and then
        // warms up.
        ct_test::write_file(clock_, "1000");
        ASSERT_TRUE(ct_test::wait_until([&] {
            for (const std::string& t : module_.texts())
                if (t == "wse,1") return true;
            return false;
        })) << module_.log_text();
        ASSERT_TRUE(run_lines(p, *entry, {"SETLASERPOWER 0,50"}, "warming")) << p.output();
        ct_test::write_file(clock_, "110000");
        // Past the chassis warm-up, a power change readies the laser after
        // its power change delay; the program then applies its own power,
        // which takes that delay again.
        ASSERT_TRUE(run_lines(p, *entry, {"SETLASERPOWER 0,60"}, "powered")) << p.output();
    }
    // Types SCANPK until the program sends it, moving the clock on before
    // each try: it is refused while the state poll reports the laser not
    // ready. Then waits for the last of its `images`.
    void scan_when_ready(Program& p, const std::string& entry, const std::string& file,
                         int images) {
        for (int attempt = 0; attempt < 20 && !scan_sent(); attempt++) {
            ms_ += 5000;
            ct_test::write_file(clock_, std::to_string(ms_));
            ASSERT_TRUE(run_lines(p, entry, {std::string("SCANPK ") + kScan},
                                  "tried " + std::to_string(attempt)))
                << p.output();
        }
        ASSERT_TRUE(scan_sent()) << controller_.console() << "\n----\n"
                                 << ct_test::read_file(sink_);
        // The command window stays live during the scan: the next lines run
        // only once the last image is saved.
        const std::string saved =
            "Updating Status Message: \"Saved " + file + " # " + std::to_string(images) + "\"";
        ASSERT_TRUE(ct_test::wait_until([&] { return p.printed(saved); }, 120s)) << p.output();
    }
    std::string clock_, data_, sink_;
    long ms_ = 110000;
    ct_test::UsbioSim board_;
    ct_test::SimPeer stage_{"sim_stage_motor", false};
    ct_test::SimPeer module_{"sim_laser_module"};
};

TEST_F(PKProgram, TypedScanWaitsForTheLaserAndFillsTheFile) {
    Program& p = program();
    std::string entry;
    ASSERT_NO_FATAL_FAILURE(start_session(p, &entry));
    const std::string data = data_;
    ASSERT_TRUE(run_lines(p, entry, {"OPF " + data + "/bleach"}, "open")) << p.output();
    ASSERT_NO_FATAL_FAILURE(scan_when_ready(p, entry, "bleach_K3D.lv", 5));
    ASSERT_TRUE(run_lines(p, entry, {"CLF"}, "closed")) << p.output();

    // Without drawn points the event is the centre point; then the scan.
    const std::vector<std::string> commands = client_commands();
    size_t at = 0;
    while (at < commands.size() && commands[at].rfind("SET_PK_EVENT,", 0) != 0) at++;
    ASSERT_LT(at + 1, commands.size()) << controller_.console();
    EXPECT_EQ(commands[at], "SET_PK_EVENT,1,1,0,0,1");
    while (at < commands.size() && commands[at].rfind("SET_PK_POINT,", 0) != 0) at++;
    ASSERT_LT(at, commands.size());
    EXPECT_EQ(commands[at], "SET_PK_POINT,1,1,1,0.0000,0.0000,0.0000,1,1");
    while (at < commands.size() && commands[at].rfind("CAM_SCANPK,", 0) != 0) at++;
    ASSERT_LT(at, commands.size());
    EXPECT_EQ(commands[at], std::string("CAM_SCANPK,1,") + kScan);

    // The file: 2 + 3 time points of one plane and wavelength, spaced by the
    // lens's pixel size.
    std::string file;
    if (DIR* d = opendir(data.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.rfind("bleach", 0) == 0 && name.find(".log") == std::string::npos)
                file = data + "/" + name;
        }
        closedir(d);
    }
    ASSERT_FALSE(file.empty()) << p.output();
    const int stream = 7;
    ASSERT_EQ(IMOpen(stream, file.c_str(), "ro"), 0) << file;
    int nz = 0, nw = 0, nt = 0, sequence = 0;
    IMRtZWT(stream, &nz, &nw, &nt, &sequence);
    EXPECT_EQ(nz, 1);
    EXPECT_EQ(nw, 1);
    EXPECT_EQ(nt, 5);
    float spacing[3] = {0, 0, 0};
    IMRtDel(stream, spacing);
    EXPECT_NEAR(spacing[0], 0.645f, 1e-4f);
    EXPECT_NEAR(spacing[1], 0.645f, 1e-4f);
    IMClose(stream);
}

}  // namespace
