// A localization experiment in a running Scanora3D: the program in a session
// under Xvfb, a real mc770_lv with its emulated cameras, the simulated stage,
// wheels, shutter board and laser module, and an illuminator with a TIRF
// motor. The Design page has the laser tabs; the Localization page saves its
// design and asks on close. Start Scan runs the DORVIN_MASR macro of two
// activation events the page saved: the per-event files get the frames the
// design asks for, the imaging monitor's counts, read back through its
// window, are the events a numpy finder sees in those frames, and a power
// changed on the activation panel reaches the controller.

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/xwd.hpp"
#include "imwin/imfile.h"
#include "imwin/window.h"
#include "laser_scan_env.hpp"
#include "program_fixture.hpp"

// After gtest: Xlib's macros clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace program_test;

// Both events pulse laser 2 (channel 7, 640 nm) for half a second while
// laser 1 (channel 6) images through emission filter A: 2 sequences of
// 20 + 10 frames.
constexpr const char* kTags = "A1_640_R1_A,A2_640_R1_A";
constexpr const char* kScan =
    "DORVIN_MASR 1,-1,0,0,0,50,0,0.5,0.1,3,6,0,0,0.0100,1,0,2,2,7,50,0.5000,20,7,50,0.5000,10";

// The monitor's threshold in background SDs above the mean.
constexpr const char* kFactor = "1.5";

// A type 4 illuminator with the TIRF motor and the half-wave motor of the
// laser path, full-step channels of the stage controller homed on their hard
// stops: the light path has TIRF and the laser path.
constexpr const char* kTirf =
    "[Fluorescence Illuminator]\nType = 4\n"
    "[Tirf Motor]\nDistance Per Revolution = 200\nSteps per Revolution = 200\n"
    "Motor Number = 9\nEncoder Counts per Revolution = 800\nHoming Move = -50\n"
    "Minimum Position = 0\nMaximum Position = 1000\n"
    "Minimum TIRF Position = 10\nMaximum TIRF Position = 900\n"
    "[Tirf Half Wave 1 Motor]\nDistance Per Revolution = 200\nSteps per Revolution = 200\n"
    "Motor Number = 10\nEncoder Counts per Revolution = 800\nHoming Move = -50\n"
    "Minimum Position = 0\nMaximum Position = 100\n";

// The same two events as the designer keeps them: imaging with laser 1
// ("488Laser") through filter A, each event a pulse of laser 2 at 50%.
constexpr const char* kDesignKeys =
    "#KEY Dorvin Experiment Designer Keys: Don't Modify\n"
    "#\n"
    "#KEY EXPERIMENT_TYPE DORVIN\n"
    "#KEY DORVIN_STYLE MASR\n"
    "#KEY SL_FREQUENCY 0\n"
    "#KEY SL_THRESHOLD 0.100000\n"
    "#KEY SL_ITERATIONS 3\n"
    "#KEY PULSE_SEQ_REPEATS 2\n"
    "#KEY DO_GSD False\n"
    "#KEY USE_BEAM_CONCENTRATOR False\n"
    "#KEY CHANNEL 0.0100,488Laser,A,50.0,0\n"
    "#KEY EX_SHUTTERS 2,Laser=T,Lamp=F\n"
    "#KEY PULSE_SEQ_SEGMENT 640,50.0000,0.5000,20\n"
    "#KEY PULSE_SEQ_SEGMENT 640,50.0000,0.5000,10\n"
    "#\n"
    "#\n";

// Geometry of a window in root coordinates.
struct Box {
    int x = 0, y = 0, w = 0, h = 0;
};

// The viewable windows under `top` that are `width` wide, with their
// positions in root coordinates.
void windows_of_width(Display* display, Window top, int width, std::vector<Box>* out,
                      std::vector<Window>* ids) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, top, &root, &parent, &children, &count)) return;
    for (unsigned i = 0; i < count; i++) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
        if (a.width == width) {
            int x = 0, y = 0;
            Window child = 0;
            XTranslateCoordinates(display, children[i], root, 0, 0, &x, &y, &child);
            out->push_back({x, y, a.width, a.height});
            ids->push_back(children[i]);
        }
        windows_of_width(display, children[i], width, out, ids);
    }
    if (children) XFree(children);
}

// The deepest viewable window at root point (x, y).
Window window_at(Display* display, int x, int y) {
    Window from = DefaultRootWindow(display), at = from;
    for (;;) {
        int cx = 0, cy = 0;
        Window child = 0;
        if (!XTranslateCoordinates(display, DefaultRootWindow(display), from, x, y, &cx, &cy,
                                   &child) ||
            child == 0)
            return at;
        at = from = child;
    }
}

class LocProgram : public PeerProgramTest {
  protected:
    void TearDown() override {
        // A scan held at its gate runs on, so the controller can stop.
        gate_.release();
        PeerProgramTest::TearDown();
    }
    Box geometry(const std::string& id) {
        Box b;
        std::istringstream in(xdotool({"getwindowgeometry", "--shell", id}));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("X=", 0) == 0) b.x = std::atoi(line.c_str() + 2);
            if (line.rfind("Y=", 0) == 0) b.y = std::atoi(line.c_str() + 2);
            if (line.rfind("WIDTH=", 0) == 0) b.w = std::atoi(line.c_str() + 6);
            if (line.rfind("HEIGHT=", 0) == 0) b.h = std::atoi(line.c_str() + 7);
        }
        return b;
    }
    // Opens the experiment dialog from the main window; its window id.
    std::string open_dialog() {
        const std::string main = window("^K3DMain$", 60s);
        if (main.empty()) return "";
        return open_experiment_dialog(main);
    }
    // Sends a key chord to the dialog.
    void dialog_key(const std::string& dialog, const std::string& keys) {
        xdotool({"windowfocus", "--sync", dialog});
        xdotool({"mousemove", "--window", dialog, "20", "20"});
        xdotool({"key", "--clearmodifiers", keys});
    }
    // Replaces the text of the visible field named `name` and enters it.
    bool type_into(const std::string& name, const std::string& text) {
        const std::string field = window("^field:" + name + "$", 20s);
        if (field.empty()) return fail("no field " + name);
        click(field);
        xdotool({"key", "--clearmodifiers", "End"});
        xdotool({"key", "--clearmodifiers", "--repeat", "20", "BackSpace"});
        xdotool({"type", "--delay", "20", text});
        xdotool({"key", "--clearmodifiers", "Return"});
        return true;
    }
    bool controller_got(const std::string& prefix) {
        return controller_.console().find("Client command: " + prefix) != std::string::npos;
    }
    std::string dialogs() const { return ct_test::read_file(sink_); }

    // The simulated devices, the controller on its test clock and the
    // program with both lasers powered; the command-line window in `entry`.
    void start_session(Program& p, std::string* entry) {
        ASSERT_NO_FATAL_FAILURE(
            start_laser_peers({"--full-step", "9=-20:2000", "--full-step", "10=-30:500"}));
        gate_.attach(env_.dir());
        ASSERT_NO_FATAL_FAILURE(start_peer_controller(laser_scan_test::instrument(kTirf)));
        write_system_description(
            one_lens_description(controller_.port(), "60x", "0.125", "Laser Lamp"));
        data_ = env_.file("data");
        ASSERT_EQ(mkdir(data_.c_str(), 0755), 0);
        const std::string macros = env_.file("macro");
        ASSERT_EQ(mkdir(macros.c_str(), 0755), 0);
        macro_ = macros + "/loc_two_events.exp";
        ct_test::write_file(macro_, std::string("OPF_DORVIN ") + kTags + "\n" + kScan +
                                        "\nCLF_DORVIN " + kTags + "\n#\n#\n" + kDesignKeys);
        // Laser channels on the excitation list, the camera measured for
        // photon counting, and the macro the dialog opens last.
        IWSetConfig("K3D_HAS_EXTERNAL_TIRF", "true");
        // The emulated frames are flat noise: a low threshold finds events.
        IWSetConfig("K3D_DORVIN_MONITOR_BKG_FACTOR", kFactor);
        IWSetConfigFloat("K3D_CAMERA_EMULATOR_EMULATOR_GAIN_1_SPD_1", 4, 0.8f);
        IWSetConfig("LV_MACRO", macros.c_str());
        IWSetConfig("K3D_LAST_EXP_MACRO", macro_.c_str());
        sink_ = env_.file("loc.dialogs");
        ASSERT_NO_FATAL_FAILURE(start_on_command_line(p, "loc", data_, macros, entry));
        // The chassis comes up; each laser gets power, warms up and is
        // ready after its power change delay.
        ASSERT_NO_FATAL_FAILURE(warm_lasers(p, *entry, {0, 1}));
        ASSERT_NO_FATAL_FAILURE(wait_lasers_ready(p, *entry));
    }
    // Moves the clock on until the state poll's last report of both lasers
    // has them ready (state 2), after the program's last power change.
    void wait_lasers_ready(Program& p, const std::string& entry) {
        const auto ready = [&] { return lasers_ready(p.output(), {1, 2}); };
        for (int step = 1; step <= 20 && !ready(); step++) {
            ms_ += 5000;
            ct_test::write_file(clock_, std::to_string(ms_));
            ASSERT_TRUE(run_lines(p, entry, {}, "tick " + std::to_string(step))) << p.output();
            // The state poll reports on the new clock.
            ct_test::wait_until(ready, 2s);
        }
        ASSERT_TRUE(ready()) << p.output();
    }
    // Starts the last macro's run (`start_last_experiment`); false when its
    // scan did not reach the controller.
    bool start_scan(const std::string& name) {
        if (!start_last_experiment("loc_two_events", name)) return false;
        if (!ct_test::wait_until([&] { return controller_got("CAM_SCANDORVIN,"); }, 60s))
            return fail("no scan at the controller");
        return true;
    }

    // True when a run log in the data folder holds `text`.
    bool run_logged(const std::string& text) const {
        // The program writes files while the walk runs: errors end the walk
        // instead of throwing.
        std::error_code ec;
        for (std::filesystem::recursive_directory_iterator it(data_, ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string path = it->path().string();
            if (path.size() > 4 && path.compare(path.size() - 4, 4, ".log") == 0 &&
                ct_test::read_file(path).find(text) != std::string::npos)
                return true;
        }
        return false;
    }

    std::string data_, macro_, sink_;
    laser_scan_test::ScanGate gate_;
    long ms_ = 110000;
};

TEST_F(LocProgram, StartScanFillsTheEventFilesAndTheMonitorCountsTheirEvents) {
    Program& p = program();
    std::string entry;
    ASSERT_NO_FATAL_FAILURE(start_session(p, &entry));
    // The run's macro comes from the designer: 3 repeats saved on the
    // Localization page over the file's 2.
    const std::string dialog = open_dialog();
    ASSERT_FALSE(dialog.empty()) << p.output();
    dialog_key(dialog, "ctrl+l");
    ASSERT_FALSE(window("^Sequence repeats$", 60s).empty()) << dialogs();
    ASSERT_TRUE(type_into("Sequence repeats", "3"));
    dialog_key(dialog, "ctrl+s");
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            return ct_test::read_file(macro_).find(
                       ",3,2,7,50.0000,0.5000,20,7,50.0000,0.5000,10\n") != std::string::npos;
        },
        30s))
        << ct_test::read_file(macro_) << "\n----\n"
        << dialogs();
    // The controller stops after the first event until the panel's change
    // has been clicked.
    gate_.hold_after(1);
    ASSERT_TRUE(start_scan("loc")) << p.output() << "\n----\n" << dialogs();

    // The activation panel: a row per event, each named by its laser; a
    // change of the first row's power reaches the controller once.
    const std::string panel = window("^Activation Power / Duration$", 60s);
    ASSERT_FALSE(panel.empty()) << p.output();
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            std::istringstream in(xdotool({"search", "--onlyvisible", "--name", "^640$"}));
            int n = 0;
            for (std::string line; std::getline(in, line);) n += !line.empty();
            return n == 2;
        },
        10s));
    // The first row's power slider is the topmost of the left column of
    // 150-pixel sliders; a click in its trough left of the thumb pages it
    // down by a tenth.
    std::string clicked;  // where the click went, for a failure's message
    {
        Display* display = XOpenDisplay(xvfb_.display().c_str());
        ASSERT_NE(display, nullptr);
        const Window shell = Window(std::stoul(panel));
        // Each slider's trough is a scroll bar, shorter than the slider.
        const auto locate = [&](Box* box, Window* id) {
            std::vector<Box> boxes;
            std::vector<Window> ids;
            windows_of_width(display, shell, 150, &boxes, &ids);
            size_t first = boxes.size();
            for (size_t i = 0; i < boxes.size(); i++) {
                if (boxes[i].h >= 30) continue;
                if (first == boxes.size() || boxes[i].x < boxes[first].x ||
                    (boxes[i].x == boxes[first].x && boxes[i].y < boxes[first].y))
                    first = i;
            }
            if (first == boxes.size()) return false;
            *box = boxes[first];
            *id = ids[first];
            return true;
        };
        // The panel may still be laid out, and windows the scan maps after
        // it (the monitor, the image window) may cover it: the click waits
        // for a trough that kept its place since the last look, with the
        // panel on top and the trough the window at the point.
        Box trough, last{-1, -1, -1, -1};
        Window id = 0, top = 0;
        const bool ready = ct_test::wait_until(
            [&] {
                XRaiseWindow(display, shell);
                XSync(display, False);
                if (!locate(&trough, &id)) return false;
                const bool kept = trough.x == last.x && trough.y == last.y && trough.w == last.w &&
                                  trough.h == last.h;
                last = trough;
                top = window_at(display, trough.x + 8, trough.y + trough.h / 2);
                return kept && top == id;
            },
            30s);
        char where[160];
        std::snprintf(where, sizeof where, "trough 0x%lx at %d,%d %dx%d; window at the click 0x%lx",
                      id, trough.x, trough.y, trough.w, trough.h, top);
        clicked = where;
        // Pointer and button on this connection: once it has synced, the
        // click waits in the program's queue.
        if (ready) {
            XTestFakeMotionEvent(display, -1, trough.x + 8, trough.y + trough.h / 2, CurrentTime);
            XTestFakeButtonEvent(display, 1, True, CurrentTime);
            XTestFakeButtonEvent(display, 1, False, CurrentTime);
            XSync(display, False);
        }
        XCloseDisplay(display);
        ASSERT_TRUE(ready) << "the power slider cannot be clicked: " << clicked;
    }
    // One more event: the program reads its frames after the click, takes
    // the change and sends it, while the controller waits before it reads
    // the next request.
    gate_.hold_after(2);
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return run_logged("Changed power for Activation channel 640 from 50% to 40%"); },
        120s))
        << "the click on the power slider (" << clicked << ") changed nothing\n"
        << controller_.console() << "\n----\n"
        << p.output();
    gate_.release();
    // 90 frames: minutes in a sanitizer build on a busy machine.
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            return session_log().find("Scanora3D: Finished Running Experiment") !=
                   std::string::npos;
        },
        300s))
        << p.output() << "\n----\n"
        << dialogs();
    {
        // One adjustment of any kind, and it is the page down to 40%.
        std::istringstream console(controller_.console());
        std::vector<std::string> adjusted;
        for (std::string line; std::getline(console, line);)
            if (line.find(" - adjusting activation channel ") != std::string::npos)
                adjusted.push_back(line);
        ASSERT_EQ(adjusted.size(), 1u) << controller_.console();
        EXPECT_NE(adjusted[0].find(" - adjusting activation channel 0 to new 40 percent power."),
                  std::string::npos)
            << adjusted[0];
    }

    // One file per event, in the folder of the file name: 3 x 20 and 3 x 10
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
                  {"/usr/bin/python3", LOC_EVENTS_CHECKER, kFactor, first, "60", second, "30"},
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

TEST_F(LocProgram, DesignPageHasTheLaserTabsAndTheLocalizationPageSavesItsDesign) {
    Program& p = program();
    std::string entry;
    ASSERT_NO_FATAL_FAILURE(start_session(p, &entry));
    const std::string dialog = open_dialog();
    ASSERT_FALSE(dialog.empty()) << p.output();

    // The Design page's inner tabs, each tab's face showing its label.
    for (const char* tab : {"Standard", "Flashtrace", "Localization"}) {
        const std::string id = window(std::string("^") + tab + "$", 10s);
        ASSERT_FALSE(id.empty()) << tab << "\n" << p.output();
        ct_test::XwdImage shot;
        std::string error;
        ASSERT_TRUE(ct_test::grab_window(xvfb_.display(), std::stoul(id),
                                         env_.file(std::string(tab) + ".xwd"), env_.file("xwd.log"),
                                         &shot, &error))
            << error << ct_test::read_file(env_.file("xwd.log"));
        const Box b = geometry(id);
        ASSERT_EQ(shot.width, b.w) << tab;
        ASSERT_EQ(shot.height, b.h) << tab;
        // The label's ink: a colour of its own in the middle rows.
        std::map<uint32_t, int> colours;
        for (int y = b.h / 4; y < b.h * 3 / 4; y++)
            for (int x = 0; x < b.w; x++) colours[shot.rgb[size_t(y) * size_t(b.w) + size_t(x)]]++;
        EXPECT_GE(colours.size(), 2u) << tab;
    }

    // Open Last Used reads the design into the Localization page; a changed
    // repeat count saved there rewrites the macro (the file exists: the
    // overwrite question is answered yes).
    dialog_key(dialog, "ctrl+l");
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            return xdotool({"getwindowname", dialog}).find("loc_two_events") != std::string::npos;
        },
        60s))
        << dialogs();
    ASSERT_FALSE(window("^Sequence repeats$", 20s).empty()) << dialogs();
    ASSERT_TRUE(type_into("Sequence repeats", "3"));
    dialog_key(dialog, "ctrl+s");
    auto saved_with = [&](int repeats) {
        return ct_test::wait_until(
            [&] {
                const std::string text = ct_test::read_file(macro_);
                return text.find("#KEY PULSE_SEQ_REPEATS " + std::to_string(repeats) + "\n") !=
                       std::string::npos;
            },
            30s);
    };
    ASSERT_TRUE(saved_with(3)) << ct_test::read_file(macro_) << "\n----\n" << dialogs();
    const std::string text = ct_test::read_file(macro_);
    EXPECT_NE(text.find(std::string("OPF_DORVIN ") + kTags + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("DORVIN_MASR 1,-1,"), std::string::npos) << text;
    EXPECT_NE(text.find(",3,2,7,50.0000,0.5000,20,7,50.0000,0.5000,10\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find(std::string("CLF_DORVIN ") + kTags + "\n"), std::string::npos) << text;
    EXPECT_EQ(dialogs().find("Localization experiment design changes"), std::string::npos);

    // Closing with a change asks, and its yes saves the change.
    ASSERT_TRUE(type_into("Sequence repeats", "4"));
    dialog_key(dialog, "ctrl+w");
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            return dialogs().find(
                       "QUESTION\tDo you want to save your\\nLocalization experiment "
                       "design changes?") != std::string::npos;
        },
        30s))
        << dialogs();
    EXPECT_TRUE(saved_with(4)) << ct_test::read_file(macro_);
    EXPECT_TRUE(
        ct_test::wait_until([&] { return window("^Design/Run Experiment", 1s).empty(); }, 30s));
}

}  // namespace
