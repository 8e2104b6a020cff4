// Start Scan in a running Scanora3D: the program in a session under Xvfb
// with a real mc770_lv. The experiment dialog is opened from the main
// toolbar and its Start Scan clicked with xdotool. A macro that uses the
// Steadyline look-up table is refused while the controller has no sweep
// for it and runs once the sweep is there; one that uses the laser module
// is refused while the simulated module is locked or absent (off). A
// time-lapse wait shows its counter beside the dialog, clear of its
// toolbar. The Run page's Settings... and SS open their dialogs.
// A run whose file name is asked for at its start takes the log note's Do
// It and Cancel during its wait. A periodic exposure in a wait is timed by
// the controller's own stamps. A run that would replace a file still being
// deconvolved in the background is refused, and so is a localization run
// whose design wants the beam concentrator in while it is out. With the
// session's connector serving a server tree, "WDS Setup..." logs in and the
// run's file arrives whole after the run, once the database lock and the
// run's deconvolution have been given up; a dataset gone from the server
// fails the upload with its details, and an experiment larger than the
// server's space is refused. The trigger of a time point greys the stage
// and filter controls until the next long wait. A design channel whose mode
// averages four frames saves images with half the noise of single frames.

#include <crypt.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cctype>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/xwd.hpp"
#include "formkit/dialog_hook.h"
#include "laser_scan_env.hpp"
#include "program_fixture.hpp"
// After gtest: Xlib defines None.
#include "field_text.hpp"
#undef None

namespace {

using namespace program_test;

const char* const kNoTable =
    "Steadyline calibration information (LUT) for\nthe current Lens/Polychroic/Plate "
    "combination not found.\n\nChoose \"Calibrate Steadyline for plate scanning\"\nin the "
    "Scanora3D Settings Autofocus tab.";

// Done and Start Scan on upload entries that lack a field.
const char* const kSetupMissing =
    "To Save To WDS, you must provide:\n    Database Host Name,\n    User, Password,\n"
    "    Project, and Dataset\nfor each file that will be uploaded.\n\nIf a Category "
    "Group is specified,\na valid Category must also be chosen.";
const char* const kStartMissing =
    "To Save To WDS, you must connect to\nthe database (WDS Setup) and provide:\n    "
    "Database Host Name,\n    User, Password,\n    Project, and Dataset\nfor each "
    "file that will be uploaded.\n\nIf a Category Group is specified,\na valid "
    "Category must also be chosen.";

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    bool overlaps(const Box& o) const {
        return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
    }
};

class StartScanProgram : public PeerProgramTest {
  protected:
    // Root position and size of window `id`.
    Box geometry(const std::string& id) {
        Box b;
        std::istringstream in(xdotool({"getwindowgeometry", "--shell", id}));
        for (std::string line; std::getline(in, line);) {
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = line.substr(0, eq);
            const int v = std::atoi(line.c_str() + eq + 1);
            if (key == "X") b.x = v;
            if (key == "Y") b.y = v;
            if (key == "WIDTH") b.w = v;
            if (key == "HEIGHT") b.h = v;
        }
        return b;
    }
    // Whether window `id` lies inside window `ancestor`.
    bool descends(const std::string& id, const std::string& ancestor) {
        Display* d = XOpenDisplay(xvfb_.display().c_str());
        if (!d) return false;
        Window w = std::strtoul(id.c_str(), nullptr, 10);
        const Window top = std::strtoul(ancestor.c_str(), nullptr, 10);
        bool found = false;
        while (w && !found) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int n = 0;
            if (!XQueryTree(d, w, &root, &parent, &children, &n)) break;
            if (children) XFree(children);
            found = parent == top;
            w = parent == root ? 0 : parent;
        }
        XCloseDisplay(d);
        return found;
    }
    bool visible(const std::string& pattern) {
        const std::string out = xdotool({"search", "--onlyvisible", "--name", pattern});
        return !out.empty() && std::isdigit(static_cast<unsigned char>(out[0]));
    }
    // The first visible window named by `pattern`, "" when none showed.
    std::string window(const std::string& pattern, std::chrono::milliseconds timeout = 60s) {
        std::string found;
        ct_test::wait_until(
            [&] {
                const std::string out = xdotool({"search", "--onlyvisible", "--name", pattern});
                if (out.empty() || !std::isdigit(static_cast<unsigned char>(out[0]))) return false;
                found = out.substr(0, out.find('\n'));
                return true;
            },
            timeout);
        return found;
    }
    bool click(const std::string& pattern) {
        const std::string id = window(pattern);
        if (id.empty()) return false;
        xdotool({"mousemove", "--window", id, "3", "3"});
        xdotool({"click", "1"});
        return true;
    }
    std::string title(const std::string& id) {
        std::string name = xdotool({"getwindowname", id});
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        return name;
    }
    std::vector<std::string> errors() const { return formkit::read_dialog_texts(sink_, "ERROR"); }
    // How often the program reached the test point `name`.
    int reached(const std::string& name) const {
        std::istringstream in(ct_test::read_file(points_));
        int n = 0;
        for (std::string line; std::getline(in, line);) n += line == name;
        return n;
    }
    // The arguments of the controller's logged SLIO_LUT_FIND commands.
    std::vector<std::string> table_queries() {
        std::vector<std::string> ids;
        const std::string mark = "SLIO_LUT_FIND,";
        for (const std::string& c : client_commands())
            if (c.rfind(mark, 0) == 0) ids.push_back(c.substr(mark.size()));
        return ids;
    }

    // Starts Scanora3D with `macro` as the last experiment macro and
    // waits for its start-up macro (`startup` before its message) and its
    // main loop.
    void start_program(Program& p, const std::string& macro, const std::string& startup = "") {
        ct_test::write_file(env_.file("Scanora3D_Startup.exp"), startup + "MESSAGE ready\n");
        sink_ = env_.file("dialogs.txt");
        start(p, {"-d"}, "scan",
              {{"WM_NAME_WINDOWS", "1"},
               {"WM_DIALOG_SINK", sink_},
               {"K3D_TEST_POINTS", points_},
               {"LV_DATA", env_.dir().path()},
               {"LV_MACRO", macro.substr(0, macro.rfind('/'))},
               {"K3D_LAST_EXP_MACRO", macro}});
        ASSERT_TRUE(registered(p, 60s)) << p.output();
        ASSERT_TRUE(ct_test::wait_until(
            [&] { return p.printed("Updating Status Message: \"ready\""); }, 60s))
            << p.output();
        // The menus' shortcuts (the experiment dialog's ctrl+e) hold from
        // the main loop on; the startup macro ends before it.
        ASSERT_TRUE(ct_test::wait_until([&] { return p.printed("Starting main loop...\n"); }, 60s))
            << p.output();
    }
    // Opens the experiment dialog from the main toolbar and loads the last
    // macro with Open Last.
    void open_macro(const std::string& name) {
        ASSERT_TRUE(click("^Experiment$"));
        const std::string dialog = window("^Design/Run Experiment");
        ASSERT_FALSE(dialog.empty());
        ASSERT_TRUE(take_keyboard(dialog));
        xdotool({"mousemove", "--window", dialog, "20", "60"});
        xdotool({"key", "--clearmodifiers", "ctrl+l"});
        ASSERT_TRUE(ct_test::wait_until(
            [&] { return title(dialog) == "Design/Run Experiment: " + name; }, 30s))
            << title(dialog) << "\n"
            << ct_test::read_file(sink_);
    }
    std::string write_macro(const std::string& name, const std::string& text) {
        const std::string macros = env_.file("macros");
        mkdir(macros.c_str(), 0755);
        ct_test::write_file(macros + "/" + name, text);
        return macros + "/" + name;
    }
    // Starts the controller and, in `p`, the program with the macro `text`
    // written as `name`, and loads it into the experiment dialog.
    void open_experiment(Program& p, const std::string& name, const std::string& text,
                         const std::string& startup = "") {
        start_controller();
        const std::string macro = write_macro(name, text);
        ASSERT_NO_FATAL_FAILURE(start_program(p, macro, startup));
        ASSERT_NO_FATAL_FAILURE(open_macro(name));
    }
    bool refused_with(const char* text) {
        return ct_test::wait_until(
            [&] {
                const std::vector<std::string> e = errors();
                return !e.empty() && e.back() == text;
            },
            60s);
    }
    bool run_started() {
        return session_log().find("Starting Experiment Macro") != std::string::npos;
    }

    // The laser rig: I/O board, stage with its wheels, the controller on a
    // test clock with the first excitation filter named for the laser, and
    // the program on a macro that uses that filter. The module, when one
    // is wanted, is started by the test before.
    void start_laser_rig() {
        ASSERT_NO_FATAL_FAILURE(start_board_and_stage());
        start_test_clock();
        ct_test::ControllerOptions options;
        options.args = {"-v"};
        options.microscope_keys = "Quietstep System = 103\n";
        options.ini_sections = laser_scan_test::instrument();
        const size_t names = options.ini_sections.find("A B C D E F");
        ASSERT_NE(names, std::string::npos);
        options.ini_sections.replace(names, 1, "LaserA");
        ASSERT_TRUE(controller_.start(options)) << controller_.error();
        write_system_description(
            one_lens_description(controller_.port(), "10x", "0.645", "Laser Lamp"));
        const std::string macro = write_macro("laser.exp", "REF_IMG ref,LaserA,A,A\nMESSAGE ran\n");
        start_program(program(), macro);
    }
    // Presses Start Scan on the laser macro: refused with `text`, no run.
    void press_laser_start(const char* text) {
        open_macro("laser.exp");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(click("^Start Scan$"));
        EXPECT_TRUE(refused_with(text)) << ct_test::read_file(sink_) << programs_.back().output();
        EXPECT_FALSE(run_started()) << session_log();
    }

    // During the run's TLAPSE 600 wait: the counter shows, the log note's
    // Do It writes the note into the file's log at once and Cancel ends the
    // run (the controller is handed back to local control).
    void expect_wait_takes_note_and_cancel(Program& p) {
        // The wait shows its counter while the run goes on, and the Run page
        // takes Cancel: the run ends long before its wait would.
        const std::string counter = window("^Time Lapse Counter$", 60s);
        ASSERT_FALSE(counter.empty()) << session_log() << ct_test::read_file(sink_) << p.output();
        EXPECT_FALSE(visible("^K3DImageFile$"));

        // The log note's Do It during the wait writes the note into the run's
        // file log at once.
        const std::string note_field = window("^field:Add note to log$");
        ASSERT_FALSE(note_field.empty());
        const Box field_box = geometry(note_field);
        std::string do_it;  // the Do It on the note's row
        std::istringstream ids(xdotool({"search", "--onlyvisible", "--name", "^Do It$"}));
        for (std::string id; std::getline(ids, id);)
            if (!id.empty() && std::abs(geometry(id).y - field_box.y) < field_box.h) do_it = id;
        ASSERT_FALSE(do_it.empty());
        ProgramTest::click(note_field);
        xdotool({"type", "--delay", "5", "noted in the wait"});
        ProgramTest::click(do_it);
        std::string log_path;
        EXPECT_TRUE(ct_test::wait_until(
            [&] {
                log_path = file_with(env_.dir().path(), "named");
                if (log_path.empty()) return false;
                return ct_test::read_file(log_path + ".log").find("noted in the wait\n") !=
                       std::string::npos;
            },
            30s))
            << ct_test::read_file(log_path + ".log") << "\n"
            << p.output();
        EXPECT_TRUE(visible("^Time Lapse Counter$"));

        const size_t before_cancel = controller_.console().size();
        ASSERT_TRUE(click("^Cancel$"));
        EXPECT_TRUE(ct_test::wait_until(
            [&] {
                return session_log().find("Requesting Cancellation of Experiment") !=
                       std::string::npos;
            },
            60s))
            << session_log();
        EXPECT_TRUE(ct_test::wait_until(
            [&] { return session_log().find("Finished Running Experiment") != std::string::npos; },
            60s))
            << session_log();
        EXPECT_FALSE(p.printed("Updating Status Message: \"done\""));
        // The cancelled run hands the controller back to local control.
        EXPECT_TRUE(ct_test::wait_until(
            [&] {
                return controller_.console().find("Client command: LOCAL", before_cancel) !=
                       std::string::npos;
            },
            30s))
            << controller_.console();
    }

    // Types `name` into the Run page's image file name field of `dialog`.
    void enter_image_name(const std::string& dialog, const std::string& name) {
        const std::string field = window("^field:Image file name$");
        ASSERT_FALSE(field.empty());
        xdotool({"windowraise", dialog});
        ProgramTest::click(field);
        xdotool({"key", "--clearmodifiers", "End"});
        xdotool({"key", "--clearmodifiers", "--repeat", "40", "BackSpace"});
        if (!name.empty()) xdotool({"type", "--delay", "5", name});
        xdotool({"key", "Return"});
    }
    size_t runs_started() {
        const std::string log = session_log();
        size_t n = 0;
        for (size_t at = log.find("Starting Experiment Macro"); at != std::string::npos;
             at = log.find("Starting Experiment Macro", at + 1))
            ++n;
        return n;
    }
    bool run_finished(size_t runs = 1) {
        return ct_test::wait_until(
            [&] {
                const std::string log = session_log();
                size_t n = 0;
                for (size_t at = log.find("Finished Running Experiment"); at != std::string::npos;
                     at = log.find("Finished Running Experiment", at + 1))
                    ++n;
                return n >= runs;
            },
            60s);
    }
    // The install base's programs as links into the stage, with velquor a
    // script that notes each start in `calls` and runs until `release`
    // exists: a deconvolution job stays in the list meanwhile.
    void hold_deconvolution(const std::string& calls, const std::string& release) {
        namespace fs = std::filesystem;
        const fs::path bin = env_.base() + "/bin";
        const fs::path stage = fs::read_symlink(bin);
        fs::remove(bin);
        for (const fs::directory_entry& e : fs::directory_iterator(stage)) {
            if (e.path().filename() != "x86_64") {
                fs::create_symlink(e.path(), bin / e.path().filename());
                continue;
            }
            fs::create_directories(bin / "x86_64");
            for (const fs::directory_entry& p : fs::directory_iterator(e.path()))
                if (p.path().filename() != "velquor")
                    fs::create_symlink(p.path(), bin / "x86_64" / p.path().filename());
        }
        const std::string stub = (bin / "x86_64" / "velquor").string();
        ct_test::write_file(stub, "#!/bin/sh\necho \"$1\" >> '" + calls + "'\nwhile [ ! -e '" +
                                      release + "' ]; do sleep 0.1; done\nexit 1\n");
        chmod(stub.c_str(), 0755);
        // An OTF for whatever lens the files name.
        IWSetConfig("LV_OTF", env_.dir().path().c_str());
        ct_test::write_file(env_.file("lens.otf"), "otf");
        for (const char* key : {"LENS_0_OTF", "LENS_10140_OTF", "LENS_10612_OTF"})
            IWSetConfig(key, "lens.otf");
    }

    // The concentrator rig: the wheel rig with the illuminator and its beam
    // concentrator.
    void start_concentrator_rig() { start_wheel_rig(true); }
    // The wheel rig: the named wheels (and with `illuminator` the
    // illuminator with its beam concentrator) on the simulated stage, the
    // board's shutters and the emulated cameras.
    void start_wheel_rig(bool illuminator) {
        ASSERT_NO_FATAL_FAILURE(start_board_and_stage(
            illuminator ? ct_test::ini::illuminator_sim_options(8, 14) : std::vector<std::string>{},
            4));
        ct_test::ini::NamedWheels wheels = named_wheels();
        ct_test::ControllerOptions options;
        options.args = {"-v"};
        options.microscope_keys = "Quietstep System = 103";
        options.ini_sections = ct_test::ini::stage_and_named_wheels(wheels) +
                               ct_test::ini::emulated_cameras() +
                               ct_test::ini::board_with_two_shutters() +
                               (illuminator ? ct_test::ini::illuminator(8, 14) : std::string());
        ASSERT_TRUE(controller_.start(options)) << controller_.error();
        write_system_description(system_description(controller_.port()));
    }

    // The windows named `pattern` inside the set-up window `setup`.
    std::vector<std::string> setup_windows(const std::string& setup, const std::string& pattern) {
        std::vector<std::string> found;
        std::istringstream ids(xdotool({"search", "--onlyvisible", "--name", pattern}));
        for (std::string id; std::getline(ids, id);)
            if (descends(id, setup)) found.push_back(id);
        return found;
    }
    // Presses the Done of the set-up window `setup`.
    void press_setup_done(const std::string& setup) {
        std::vector<std::string> done;
        ASSERT_TRUE(
            ct_test::wait_until([&] { return !(done = setup_windows(setup, "^Done$")).empty(); }));
        xdotool({"windowraise", setup});
        ProgramTest::click(done.back());
    }
    // Presses the set-up's Done and waits for it to close.
    void accept_setup(const std::string& setup) {
        ASSERT_NO_FATAL_FAILURE(press_setup_done(setup));
        ASSERT_TRUE(ct_test::wait_until([&] { return !visible("^WDS Destination Setup$"); }, 30s))
            << ct_test::read_file(sink_);
    }
    // Start-up macro lines marking `n` points at the controller.
    static std::string marked_points(int n) {
        std::string marks;
        for (int i = 1; i <= n; i++)
            marks += "IC MP," + std::to_string(100 * i) + ".0000,0.0000,0.0000,P" +
                     std::to_string(i) + "\n";
        return marks;
    }
    // The point list takes the `n` marked points from the controller and is
    // put out of the dialog's way.
    void load_points(Program& p, int n) {
        click("^point_list$");
        const std::string list = window("^K3DPointList$");
        ASSERT_FALSE(list.empty()) << p.output();
        ASSERT_TRUE(controller_logged({"Client command: GP2," + std::to_string(n)}))
            << controller_.console();
        xdotool({"windowunmap", "--sync", list});
    }
    // The Run page's four time labels (Start, Current, Elapsed, Estimated
    // Finish): the label below each caption in its column.
    std::vector<Window> time_labels() {
        std::vector<Window> values;
        Display* d = XOpenDisplay(xvfb_.display().c_str());
        if (!d) return values;
        for (const char* caption :
             {"Start Time", "Current Time", "Elapsed Time", "Estimated Finish"}) {
            const Frame c = frame_of(
                d, std::strtoul(window(std::string("^") + caption + "$").c_str(), nullptr, 10));
            Window root = 0, parent = 0, *children = nullptr, below = 0;
            unsigned n = 0;
            if (c.ok && XQueryTree(d, c.parent, &root, &parent, &children, &n)) {
                int best = 0;
                for (unsigned i = 0; i < n; i++) {
                    const Frame f = frame_of(d, children[i]);
                    if (!f.ok || f.y < c.y + c.height || f.x + f.width <= c.x ||
                        c.x + c.width <= f.x)
                        continue;
                    if (!below || f.y < best) below = children[i], best = f.y;
                }
                if (children) XFree(children);
            }
            values.push_back(below);
        }
        XCloseDisplay(d);
        return values;
    }
    // The texts of `labels` by their window names, read until two readings
    // agree (the run timer renames them one by one).
    std::vector<std::string> run_times(const std::vector<Window>& labels) {
        Display* d = XOpenDisplay(xvfb_.display().c_str());
        if (!d) return {};
        auto read = [&] {
            std::vector<std::string> texts;
            for (Window w : labels) {
                char* text = nullptr;
                texts.emplace_back(w && XFetchName(d, w, &text) && text ? text : "");
                if (text) XFree(text);
            }
            return texts;
        };
        std::vector<std::string> texts = read(), again = read();
        for (int i = 0; i < 20 && texts != again; i++) texts = std::exchange(again, read());
        XCloseDisplay(d);
        return texts;
    }
    // A time label's text for `when`, as the run timer writes it.
    static std::string clock_text(long when) {
        const time_t t = when;
        struct tm local {};
        localtime_r(&t, &local);
        char text[32];
        std::strftime(text, sizeof text, "%e %b %T", &local);
        return text;
    }
    // The second within [from, to] that `text` shows, or -1.
    static long time_of(const std::string& text, long from, long to) {
        for (long t = from; t <= to; t++)
            if (clock_text(t) == text) return t;
        return -1;
    }
    static long now() { return static_cast<long>(std::time(nullptr)); }
    // The picture of window `id` of the experiment dialog, raised over the
    // others.
    std::vector<uint32_t> picture(const std::string& id, const std::string& tag) {
        xdotool({"windowraise", window("^Design/Run Experiment")});
        ct_test::XwdImage image;
        std::string error;
        EXPECT_TRUE(ct_test::grab_window(xvfb_.display(), std::strtoul(id.c_str(), nullptr, 10),
                                         env_.file(tag + ".xwd"), env_.file("xwd.log"), &image,
                                         &error))
            << error;
        return image.rgb;
    }

    std::string sink_;
    std::string points_ = env_.file("points");
};

TEST_F(StartScanProgram, ASteadylineMacroWaitsForTheControllersSweep) {
    start_controller();
    const std::string macro = write_macro("lut.exp", "SLFOCUS LUT\nMESSAGE ran\n");
    Program& p = program();
    start_program(p, macro);
    ASSERT_FALSE(HasFatalFailure());
    open_macro("lut.exp");
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_TRUE(click("^Start Scan$"));
    ASSERT_TRUE(refused_with(kNoTable)) << ct_test::read_file(sink_) << p.output();
    const std::vector<std::string> asked = table_queries();
    ASSERT_EQ(asked.size(), 1u) << controller_.console();
    EXPECT_FALSE(run_started()) << session_log();

    // With the sweep on the controller the run starts.
    ct_test::write_file(controller_.root() + "/data/slio/" + asked[0] + "W.csv",
                        "0,1,2,3,4,5,6,7,8,9,10\n");
    const size_t refusals = errors().size();
    ASSERT_TRUE(click("^Start Scan$"));
    EXPECT_TRUE(ct_test::wait_until([&] { return run_started(); }, 60s))
        << session_log() << ct_test::read_file(sink_);
    EXPECT_EQ(table_queries().size(), 2u);
    EXPECT_EQ(errors().size(), refusals) << ct_test::read_file(sink_);
}

// The laser rig: I/O board, stage with its wheels, the laser module when
// `module` is given (with its options), the controller on a test clock
// with a laser-named excitation filter, and the program on `macro`.
TEST_F(StartScanProgram, ALaserMacroIsRefusedWhileTheModuleIsLocked) {
    ct_test::SimPeer module{"sim_laser_module"};
    ASSERT_TRUE(module.start({"--not-ready"})) << module.error();
    start_laser_rig();
    ASSERT_FALSE(HasFatalFailure());
    // Once its clock runs the controller asks the module, which stays not
    // ready; the program's state poll reports it locked.
    ct_test::write_file(clock_, "1000");
    ASSERT_TRUE(ct_test::wait_until([&] {
        for (const std::string& t : module.texts())
            if (t == "ris") return true;
        return false;
    })) << module.log_text();
    press_laser_start("This experiment uses the Laser\nModule, but it appears to be Locked.");
}

TEST_F(StartScanProgram, ALaserMacroIsRefusedWhileTheModuleIsOff) {
    // No module answers the controller: it reads as off.
    start_laser_rig();
    ASSERT_FALSE(HasFatalFailure());
    ct_test::write_file(clock_, "1000");
    press_laser_start("This experiment uses the Laser\nModule, but it appears to be Off.");
}

TEST_F(StartScanProgram, TheTimeLapseCounterShowsBesideTheDialog) {
    Program& p = program();
    ASSERT_NO_FATAL_FAILURE(
        open_experiment(p, "lapse.exp", "DO 2\nMESSAGE point\nTLAPSE 6\nENDDO\n"));
    const std::string dialog_window = window("^Design/Run Experiment");
    ASSERT_FALSE(dialog_window.empty());
    const Box dialog = geometry(dialog_window);
    ASSERT_TRUE(click("^Start Scan$"));

    const std::string counter = window("^Time Lapse Counter$", 60s);
    ASSERT_FALSE(counter.empty()) << session_log() << ct_test::read_file(sink_);
    const Box box = geometry(counter);
    int screen_w = 0, screen_h = 0;
    std::istringstream(xdotool({"getdisplaygeometry"})) >> screen_w >> screen_h;
    ASSERT_GT(box.w, 0);
    ASSERT_GT(screen_w, 0);
    // Beside the dialog (its toolbar, Start Scan and Cancel stay clear) and
    // on the screen.
    EXPECT_FALSE(box.overlaps(dialog))
        << dialog.x << "," << dialog.y << " " << dialog.w << "x" << dialog.h << " under " << box.x
        << "," << box.y << " " << box.w << "x" << box.h;
    EXPECT_TRUE(std::abs(box.x - (dialog.x + dialog.w)) <= 10 ||
                std::abs(box.y - (dialog.y + dialog.h)) <= 10)
        << box.x << "," << box.y;
    EXPECT_GE(box.x, 0);
    EXPECT_GE(box.y, 0);
    EXPECT_LE(box.x + box.w, screen_w);
    EXPECT_LE(box.y + box.h, screen_h);

    // One step of the countdown: message, icon and bar drawn.
    ct_test::XwdImage image;
    std::string error;
    ASSERT_TRUE(ct_test::grab_window(xvfb_.display(), std::strtoul(counter.c_str(), nullptr, 10),
                                     env_.file("counter.xwd"), env_.file("xwd.log"), &image,
                                     &error))
        << error;
    EXPECT_EQ(image.width, box.w);
    EXPECT_EQ(image.height, box.h);
    EXPECT_GT(std::set<uint32_t>(image.rgb.begin(), image.rgb.end()).size(), 4u);

    // Hidden at the trigger; the run goes on to its end.
    EXPECT_TRUE(ct_test::wait_until([&] { return !visible("^Time Lapse Counter$"); }, 60s));
    EXPECT_TRUE(
        ct_test::wait_until([&] { return p.printed("Updating Status Message: \"point\""); }, 60s))
        << p.output();
}

TEST_F(StartScanProgram, TheRunPagesSettingsAndSnapshotButtonsOpenTheirDialogs) {
    Program& p = program();
    ASSERT_NO_FATAL_FAILURE(open_experiment(p, "short.exp", "MESSAGE point\n"));
    // Start Scan turns to the Run page.
    ASSERT_TRUE(click("^Start Scan$"));
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return session_log().find("Finished Running Experiment") != std::string::npos; },
        60s))
        << session_log();
    const std::string dialog = window("^Design/Run Experiment");
    ASSERT_FALSE(dialog.empty());

    // "SS" shows the snapshot dialog, "Settings..." the settings on their
    // Files page (the experiment dialog raised again between the two).
    const std::string snapshot_tool = window("^SS$");
    ASSERT_FALSE(snapshot_tool.empty());
    ProgramTest::click(snapshot_tool);
    EXPECT_FALSE(window("^Scanora3D Snapshot$").empty()) << p.output();
    xdotool({"windowraise", dialog});
    ProgramTest::click(window("^Settings\\.\\.\\.$"));
    EXPECT_FALSE(window("^K3DSettings$").empty()) << p.output();
    EXPECT_FALSE(window("^Data folder is temporary$").empty());
}

TEST_F(StartScanProgram, ARunStartedThroughTheFileNameQuestionShowsItsCounterAndTakesCancel) {
    start_controller();
    const std::string macro = write_macro(
        "named.exp", "OPF\nDO 3\nMESSAGE point\nTLAPSE 600\nENDDO\nCLF\nMESSAGE done\n");
    Program& p = program();
    start_program(p, macro);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(start_last_experiment("named.exp", "named")) << p.output();

    expect_wait_takes_note_and_cancel(p);
}

TEST_F(StartScanProgram, ARunWhoseFirstFileNameWasRefusedTakesCancelInItsWait) {
    start_controller();
    const std::string macro = write_macro(
        "named.exp", "OPF\nDO 3\nMESSAGE point\nTLAPSE 600\nENDDO\nCLF\nMESSAGE done\n");
    Program& p = program();
    start_program(p, macro);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(start_last_experiment("named.exp", "bad name")) << p.output();
    ASSERT_TRUE(refused_with("The File Name cannot contain spaces or strange characters"))
        << ct_test::read_file(sink_);
    // The question stays up: the name is mended there and OK pressed once
    // (a click after Return would land on what lies under the gone question).
    ASSERT_FALSE(window("^K3DImageFile$").empty());
    ASSERT_TRUE(answer_image_file_name("named")) << p.output();
    ASSERT_TRUE(ct_test::wait_until([&] { return !visible("^K3DImageFile$"); }, 30s))
        << ct_test::read_file(sink_);
    expect_wait_takes_note_and_cancel(p);
}

// The exposure start times the controller stamps into its image headers,
// as the program's camera layer reports them, in order.
std::vector<double> exposure_stamps(const std::string& output) {
    std::vector<double> out;
    const std::string mark = "time-stamp=";
    for (size_t at = output.find(mark); at != std::string::npos; at = output.find(mark, at + 1))
        out.push_back(std::strtod(output.c_str() + at + mark.size(), nullptr));
    return out;
}

// EACH 2 with a short exposure in a TLAPSE 8 wait: by the controller's own
// stamps the action exposes three times, each at least 2 s after the one
// before (the first 2 s after the exposure ahead of the wait), all before
// the exposure after the trigger, which comes about 8 s after the start.
// An EACH 9 beside it is refused.
TEST_F(StartScanProgram, APeriodicExposureRunsEveryPeriodByTheControllersStamps) {
    Program& p = program();
    ASSERT_NO_FATAL_FAILURE(open_experiment(p, "each.exp",
                                            "EXP 0.05\nCCD\nEACH 2\nCCD\nENDEACH\nEACH "
                                            "9\nCCD\nENDEACH\nTLAPSE 8\nCCD\nMESSAGE after\n"));
    const size_t skip = p.output().size();
    ASSERT_TRUE(click("^Start Scan$"));
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return session_log().find("Finished Running Experiment") != std::string::npos; },
        60s))
        << session_log();
    EXPECT_TRUE(p.printed("Updating Status Message: \"after\"")) << p.output();
    const std::vector<double> stamps = exposure_stamps(p.output().substr(skip));
    ASSERT_EQ(stamps.size(), 5u) << p.output().substr(skip);
    for (size_t i = 1; i < 4; ++i) EXPECT_GE(stamps[i] - stamps[i - 1], 2.0) << i;
    EXPECT_LT(stamps[3], stamps[4]);
    // The trigger is armed early by the seed adjustment (0.02 s) and the
    // first exposure follows the time-lapse zero.
    EXPECT_GE(stamps[4] - stamps[0], 7.9);
    // The action of 9 s does not fit the wait: refused, it never exposes.
    const std::vector<std::string> warnings = formkit::read_dialog_texts(sink_, "WARNING");
    EXPECT_EQ(
        std::count(warnings.begin(), warnings.end(),
                   "Warning: Time Lapse is shorter than\nAction Periodicity. Not adding Action."),
        1)
        << ct_test::read_file(sink_);
}

// A plate scan with no plate point list is refused before anything moves.
TEST_F(StartScanProgram, APlateScanWithoutPointsIsRefused) {
    Program& p = program();
    ASSERT_NO_FATAL_FAILURE(open_experiment(
        p, "plate.exp",
        "OPF\n"
        "MATRIX_SCAN 1,2,100.0000,100.0000,1,0,0,0,0.000000,0,0.0000,0.0000,1,-0.5000,"
        "-1.0000,1,1,0,2,0,0,0,0.050000,17,1,1,0,0.100000,17\n"
        "CLF\n"));
    const size_t skip = controller_.console().size();
    ASSERT_TRUE(click("^Start Scan$"));
    EXPECT_TRUE(refused_with(
        "You must generate a Plate Point List to scan a Plate.\n\n(Choose the Microtiter Plate "
        "Viewer, select \n wells, and choose \"Generate Plate Point List\")"))
        << ct_test::read_file(sink_) << p.output();
    EXPECT_FALSE(run_started()) << session_log();
    const std::string after = controller_.console().substr(skip);
    for (const char* word : {"Client command: AXY", "Client command: CAM_", "Client command: VP"})
        EXPECT_EQ(after.find(word), std::string::npos) << word << "\n" << after;
}

// After a run the Run page's "WDS Setup..." needs an image file name; with
// one it shows the destination set-up, whose Done keeps it open while the
// entries lack their fields, and Start Scan refuses the upload so set and
// while another process holds the database lock.
TEST_F(StartScanProgram, WdsSetupNeedsANameAndCompleteEntries) {
    ASSERT_EQ(IWSetConfigBoolean("LV_ENABLE_VAULTEX", 1), 1);
    start_controller();
    const std::string macro = write_macro("wds.exp", "OPF\nCCD\nCLF\nMESSAGE done\n");
    Program& p = program();
    start_program(p, macro);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(start_last_experiment("wds.exp", "cells")) << p.output();
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return session_log().find("Finished Running Experiment") != std::string::npos; },
        60s))
        << session_log();
    const std::string dialog = window("^Design/Run Experiment");
    ASSERT_FALSE(dialog.empty());
    ASSERT_FALSE(window("^field:Image file name$").empty()) << p.output();
    enter_image_name(dialog, "");
    ASSERT_TRUE(click("^WDS Setup\\.\\.\\.$"));
    EXPECT_TRUE(refused_with("You must provide an Image file name.")) << ct_test::read_file(sink_);
    EXPECT_FALSE(visible("^WDS Destination Setup$"));

    enter_image_name(dialog, "cells");
    ASSERT_TRUE(click("^WDS Setup\\.\\.\\.$"));
    const std::string setup = window("^WDS Destination Setup$");
    ASSERT_FALSE(setup.empty()) << ct_test::read_file(sink_) << p.output();

    // Done without a host, user, project or dataset keeps the set-up open.
    press_setup_done(setup);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(ct_test::wait_until([&] {
        const std::vector<std::string> w = formkit::read_dialog_texts(sink_, "WARNING");
        return std::find(w.begin(), w.end(), kSetupMissing) != w.end();
    })) << ct_test::read_file(sink_);
    EXPECT_TRUE(visible("^WDS Destination Setup$"));

    // The upload now on with its entries incomplete, Start Scan refuses.
    const size_t skip = controller_.console().size();
    xdotool({"windowraise", dialog});
    ASSERT_TRUE(click("^Start Scan$"));
    EXPECT_TRUE(refused_with(kStartMissing)) << ct_test::read_file(sink_);

    // The database lock held by another process (this one): refused first.
    ASSERT_EQ(IWSetConfigInt("^VAULTEX_LOCK_IN_USE", int(getpid())), 1);
    ASSERT_TRUE(click("^Start Scan$"));
    EXPECT_TRUE(
        refused_with("The Database is busy. Please wait\nfor the current activity to "
                     "finish\nbefore starting the new experiment."))
        << ct_test::read_file(sink_);
    IWSetConfigInt("^VAULTEX_LOCK_IN_USE", 0);
    EXPECT_EQ(controller_.console().find("Client command: CAM_", skip), std::string::npos)
        << controller_.console().substr(skip);
}

// During a time-lapse wait the stage controls work: a step from the stage
// view reaches the controller while the counter shows.
TEST_F(StartScanProgram, TheStageViewStepsDuringATimeLapseWait) {
    Program& p = program();
    ASSERT_NO_FATAL_FAILURE(
        open_experiment(p, "wait.exp", "DO 2\nMESSAGE point\nTLAPSE 600\nENDDO\nMESSAGE done\n"));
    ASSERT_TRUE(click("^Start Scan$"));
    ASSERT_FALSE(window("^Time Lapse Counter$", 60s).empty())
        << session_log() << ct_test::read_file(sink_);
    const std::string view = window("^K3DStageView$");
    ASSERT_FALSE(view.empty());
    const size_t skip = controller_.console().size();
    xdotool({"windowraise", view});
    xdotool({"mousemove", "--window", view, "40", "300"});
    xdotool({"click", "1"});
    xdotool({"windowfocus", "--sync", view});
    xdotool({"key", "Down"});
    EXPECT_TRUE(ct_test::wait_until([&] {
        return controller_.console().find("Client command: RY,", skip) != std::string::npos;
    })) << controller_.console().substr(skip);
    EXPECT_TRUE(visible("^Time Lapse Counter$"));

    ASSERT_TRUE(click("^Cancel$"));
    EXPECT_TRUE(ct_test::wait_until(
        [&] { return session_log().find("Finished Running Experiment") != std::string::npos; },
        60s))
        << session_log();
    EXPECT_FALSE(p.printed("Updating Status Message: \"done\""));
}

// With "Deconvolve during experiment" on, a run's time points go to the
// deconvolution; while that job still runs after the run, Start Scan
// refuses a run that would write the same file, and starts once it ended.
TEST_F(StartScanProgram, AFileStillBeingDeconvolvedIsNotReplaced) {
    const std::string calls = env_.file("velquor.calls"), release = env_.file("release");
    hold_deconvolution(calls, release);
    start_controller();
    const std::string macro = write_macro(
        "decon.exp", "OPF\nFIRST_T\nDO 2\nCCD\nWRT\nTLAPSE 2\nNEXT_T\nENDDO\nCLF\nMESSAGE done\n");
    Program& p = program();
    start_program(p, macro);
    ASSERT_FALSE(HasFatalFailure());
    open_macro("decon.exp");
    ASSERT_FALSE(HasFatalFailure());
    const std::string dialog = window("^Design/Run Experiment");
    ProgramTest::click(window("^Run$"));
    const std::string toggle = window("^Deconvolve during experiment$");
    ASSERT_FALSE(toggle.empty());
    ProgramTest::click(toggle);
    ASSERT_TRUE(click("^Start Scan$"));
    ASSERT_TRUE(answer_image_file_name("cells")) << p.output();
    ASSERT_TRUE(run_finished()) << session_log() << ct_test::read_file(sink_);
    EXPECT_TRUE(p.printed("Updating Status Message: \"done\"")) << p.output();
    ASSERT_TRUE(ct_test::wait_until([&] { return !ct_test::read_file(calls).empty(); }))
        << ct_test::read_file(sink_) << p.output();
    EXPECT_TRUE(errors().empty()) << ct_test::read_file(sink_);

    // The same name again while the job runs: refused before anything moves.
    enter_image_name(dialog, "cells");
    const size_t skip = controller_.console().size();
    ASSERT_TRUE(click("^Start Scan$"));
    EXPECT_TRUE(refused_with(
        "An image file with this name is currently\nbeing deconvolved in the background. "
        "Replacing\nthe file during processing may corrupt the image file."))
        << ct_test::read_file(sink_) << p.output();
    EXPECT_EQ(runs_started(), 1u) << session_log();
    EXPECT_EQ(controller_.console().find("Client command: CAM_EXP", skip), std::string::npos)
        << controller_.console().substr(skip);

    // Once the job has ended the run starts.
    ct_test::write_file(release, "");
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            xdotool({"windowraise", dialog});
            click("^Start Scan$");
            return ct_test::wait_until([&] { return runs_started() == 2; }, 3s);
        },
        60s))
        << session_log() << ct_test::read_file(sink_);
}

// A localization macro whose design asks for the beam concentrator while it
// is out is refused before anything moves.
TEST_F(StartScanProgram, ALocalizationMacroNeedsTheConcentratorWhereItsDesignAsks) {
    start_concentrator_rig();
    ASSERT_FALSE(HasFatalFailure());
    // Imaging on the FITC and activation on the TRITC filter: no laser.
    const std::string macro =
        write_macro("loc.exp",
                    "OPF_DORVIN A1_TRITC_R1_A\n"
                    "DORVIN_MASR 1,-1,0,0,0,50,0,0.5,0.1,3,1,0,0,0.0100,1,0,2,1,2,50,0.5000,20\n"
                    "CLF_DORVIN A1_TRITC_R1_A\n#\n#\n"
                    "#KEY Dorvin Experiment Designer Keys: Don't Modify\n#\n"
                    "#KEY EXPERIMENT_TYPE DORVIN\n#KEY DORVIN_STYLE MASR\n"
                    "#KEY USE_BEAM_CONCENTRATOR True\n#\n#\n");
    // The camera measured for photon counting.
    IWSetConfigFloat("K3D_CAMERA_EMULATOR_EMULATOR_GAIN_1_SPD_1", 4, 0.8f);
    Program& p = program();
    // A field small enough for the concentrator.
    start_program(p, macro, "SIZE 64 64\n");
    ASSERT_FALSE(HasFatalFailure());
    open_macro("loc.exp");
    ASSERT_FALSE(HasFatalFailure());
    const size_t skip = controller_.console().size();
    ASSERT_TRUE(click("^Start Scan$"));
    EXPECT_TRUE(refused_with(
        "The Localization experiment is requesting\nthat the Laser Beam Concentrator is In,\nbut "
        "it is currently Out. Please use the\nTIRF settings tool to set the state of the\n"
        "hardware properly or change the experiment design."))
        << ct_test::read_file(sink_) << p.output();
    EXPECT_FALSE(run_started()) << session_log();
    const std::string after = controller_.console().substr(skip);
    for (const char* word : {"Client command: FI_SET_LBC_POS", "Client command: CAM_SCANDORVIN",
                             "Client command: CAM_EXP"})
        EXPECT_EQ(after.find(word), std::string::npos) << word << "\n" << after;
}

// The pixels of a picture drawn (near) black.
long dark_pixels(const std::vector<uint32_t>& rgb) {
    return std::count_if(rgb.begin(), rgb.end(), [](uint32_t c) {
        return ((c >> 16) & 0xff) < 0x40 && ((c >> 8) & 0xff) < 0x40 && (c & 0xff) < 0x40;
    });
}

// A time label without a value.
bool dashes(const std::string& text) {
    return !text.empty() && text.find_first_not_of('-') == std::string::npos;
}
std::string elapsed_text(long seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%.2ld:%.2ld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    return text;
}

// Two time points 5 s apart: too short a run for a fixed end, so the finish
// is estimated from the images taken. Before the first image (in the wait
// ahead of the time points) it shows dashes; after the first of two, start
// plus twice the elapsed time. At the end Start, Current and Estimated
// Finish show dashes, Elapsed its last value. Cancel is drawn sensitive
// only while the run goes on.
TEST_F(StartScanProgram, TheRunTimesEstimateTheFinishFromTheImagesTaken) {
    Program& p = program();
    ASSERT_NO_FATAL_FAILURE(open_experiment(
        p, "est.exp", "OPF\nWAIT 10\nFIRST_T\nDO 2\nCCD\nWRT\nTLAPSE 5\nNEXT_T\nENDDO\nCLF\n"));
    ProgramTest::click(window("^Run$"));
    const std::string cancel = window("^Cancel$");
    ASSERT_FALSE(cancel.empty());
    xdotool({"mousemove", "0", "0"});  // no tool highlighted
    const std::vector<uint32_t> idle = picture(cancel, "idle");
    const std::vector<Window> labels = time_labels();
    for (const std::string& t : run_times(labels)) EXPECT_TRUE(dashes(t)) << t;

    const long before = now();
    ASSERT_TRUE(click("^Start Scan$"));
    ASSERT_TRUE(answer_image_file_name("est")) << p.output();
    ASSERT_TRUE(ct_test::wait_until([&] { return p.printed("... [WAIT]"); }, 60s)) << p.output();
    std::vector<std::string> t = run_times(labels);
    ASSERT_EQ(t.size(), 4u);
    const long start = time_of(t[0], before, now());
    EXPECT_GE(start, 0) << t[0];
    EXPECT_TRUE(dashes(t[3])) << "no image yet: " << t[3];
    xdotool({"mousemove", "0", "0"});
    const std::vector<uint32_t> running = picture(cancel, "running");

    // In the time-lapse wait, one image of two taken.
    ASSERT_TRUE(ct_test::wait_until([&] { return p.printed("... [TLAPSE]"); }, 60s)) << p.output();
    t = run_times(labels);
    EXPECT_EQ(t[0], clock_text(start));
    const long current = time_of(t[1], start, now());
    ASSERT_GE(current, start) << t[1];
    EXPECT_EQ(t[2], elapsed_text(current - start));
    EXPECT_EQ(t[3], clock_text(start + 2 * (current - start)));

    ASSERT_TRUE(run_finished()) << session_log();
    std::vector<std::string> end;
    EXPECT_TRUE(ct_test::wait_until([&] {
        end = run_times(labels);
        return end.size() == 4 && dashes(end[0]) && dashes(end[1]) && dashes(end[3]);
    })) << end[0]
        << "|" << end[1] << "|" << end[3];
    ASSERT_EQ(end.size(), 4u);
    // The run took the wait and the time lapse: 14 s and more.
    EXPECT_FALSE(dashes(end[2]));
    EXPECT_GE(end[2], elapsed_text(14)) << end[2];
    xdotool({"mousemove", "0", "0"});
    const std::vector<uint32_t> after = picture(cancel, "after");
    // Sensitive, its text is drawn black; insensitive, grey.
    EXPECT_LT(2 * dark_pixels(idle), dark_pixels(running));
    EXPECT_LT(2 * dark_pixels(after), dark_pixels(running));
}

// Two time points 6 s apart fix the end at start plus 6 s; a first wait as
// long as the time lapse leaves that end where it is.
TEST_F(StartScanProgram, ARunOfSixSecondsShowsItsFixedEnd) {
    Program& p = program();
    ASSERT_NO_FATAL_FAILURE(open_experiment(
        p, "fixed.exp", "OPF\nWAIT 6\nFIRST_T\nDO 2\nCCD\nWRT\nTLAPSE 6\nNEXT_T\nENDDO\nCLF\n"));
    ProgramTest::click(window("^Run$"));
    const std::vector<Window> labels = time_labels();
    const long before = now();
    ASSERT_TRUE(click("^Start Scan$"));
    ASSERT_TRUE(answer_image_file_name("fixed")) << p.output();
    for (const char* stage : {"... [WAIT]", "... [TLAPSE]"}) {
        ASSERT_TRUE(ct_test::wait_until([&] { return p.printed(stage); }, 60s)) << p.output();
        const std::vector<std::string> t = run_times(labels);
        ASSERT_EQ(t.size(), 4u);
        const long start = time_of(t[0], before, now());
        ASSERT_GE(start, 0) << t[0];
        EXPECT_EQ(t[3], clock_text(start + 6)) << stage;
    }
    EXPECT_TRUE(run_finished()) << session_log();
}

// "Deconvolve during experiment" on a time lapse that visits 11 points switches
// itself off with the limit of 10 in its warning: a second click turns it
// on again and is refused the same way.
TEST_F(StartScanProgram, DeconvolvingElevenPointsSwitchesItselfOff) {
    start_controller();
    const std::string macro =
        write_macro("points.exp",
                    "OPF2 1-11\nFIRST_T\nDO 2\nDO PointList\nCCD\nWRT\nENDDO\nTLAPSE "
                    "60\nNEXT_T\nENDDO\nCLF2\n");
    Program& p = program();
    start_program(p, macro, marked_points(11));
    ASSERT_FALSE(HasFatalFailure());
    load_points(p, 11);
    ASSERT_FALSE(HasFatalFailure());
    open_macro("points.exp");
    ASSERT_FALSE(HasFatalFailure());
    ProgramTest::click(window("^Run$"));
    const std::string toggle = window("^Deconvolve during experiment$");
    ASSERT_FALSE(toggle.empty());
    const char* const limit =
        "Due to system limitations on the number\nof simultaneously opened files, automatic\n"
        "Deconvolution of time-lapse experiments with\ngreater than 10 visited points is not "
        "supported.";
    for (long refusals = 1; refusals <= 2; refusals++) {
        ProgramTest::click(toggle);
        EXPECT_TRUE(ct_test::wait_until([&] {
            const std::vector<std::string> w = formkit::read_dialog_texts(sink_, "WARNING");
            return std::count(w.begin(), w.end(), limit) == refusals;
        })) << ct_test::read_file(sink_)
            << p.output();
    }
}

// Two channels over three sections, 0.5 s each: DAPI's mode averages four
// frames (the start-up macro's GROUP line), FITC's takes single frames.
const char* const kAveragingDesign =
    "# Created by Lumenvale Experiment Designer (version: X)\n"
    "# Experiment Macro Name: averaged\n"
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
    "#KEY NUM_Z_SECTIONS 3\n"
    "#KEY SAMPLE_THICKNESS 1.5000\n"
    "#KEY CHANNEL 0.500000,DAPI,DAPI,100%,1\n"
    "#KEY EX_SHUTTERS 2,Arc=T,Lamp=F\n"
    "#KEY CHANNEL 0.500000,FITC,FITC,100%,1\n"
    "#KEY EX_SHUTTERS 2,Arc=T,Lamp=F\n"
    "#KEY DO_REFERENCE_IMAGE F\n"
    "#KEY DO_CELL_TRACK F\n"
    "#KEY DO_AUTOFOCUS F\n"
    "#KEY DO_STEADYLINE F\n"
    "#KEY DO_ZXI_SCANNING F\n"
    "#KEY DO_TIME_LAPSE F\n"
    "#KEY DO_POINT_VISITING F\n"
    "#KEY DO_PANEL_COLLECTION F\n"
    "#KEY DO_MX_CHANNELS F\n"
    "#\n"
    "#\n";

// A design whose first channel's mode averages four frames writes AVG 4 for
// it, and the run's images of that channel are averages: on the emulated
// camera's uniform field (a non-square image below 1 s, so no hot pixels)
// their noise is half that of the single frames of the second channel.
TEST_F(StartScanProgram, AnAveragingChannelSavesImagesWithHalfTheNoise) {
    ASSERT_NO_FATAL_FAILURE(start_wheel_rig(false));
    const std::string macro = write_macro("averaged.exp", kAveragingDesign);
    Program& p = program();
    ASSERT_NO_FATAL_FAILURE(
        start_program(p, macro, "SIZE 256 128\nGROUP 1 \"DAPI\" 1 1 1 0.5 0 0 1 1 4\n"));
    ASSERT_NO_FATAL_FAILURE(open_macro("averaged.exp"));
    const std::string dialog = window("^Design/Run Experiment");
    ASSERT_FALSE(dialog.empty());

    // Saved, the design's command part acquires through its channels' modes.
    ASSERT_TRUE(take_keyboard(dialog));
    xdotool({"mousemove", "--window", dialog, "20", "60"});
    xdotool({"key", "--clearmodifiers", "ctrl+s"});
    std::string text;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            text = ct_test::read_file(macro);
            return text.find("\nCLF\n") != std::string::npos &&
                   text.find("WRT") != std::string::npos;
        },
        30s))
        << text << "\n"
        << ct_test::read_file(sink_) << p.output();
    EXPECT_NE(text.find("AVG 4,0.500000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("CCD 0.500000\n"), std::string::npos) << text;

    ASSERT_TRUE(click("^Start Scan$"));
    ASSERT_TRUE(answer_image_file_name("noise")) << p.output();
    ASSERT_TRUE(run_finished()) << session_log() << ct_test::read_file(sink_);
    const std::string image = file_with(env_.dir().path(), "noise");
    ASSERT_FALSE(image.empty()) << session_log() << p.output();
    const std::string out = env_.file("noise.check");
    EXPECT_EQ(
        ct_test::run_program({"/usr/bin/python3", AVERAGED_CHANNELS_CHECKER, image}, out, 60s), 0)
        << ct_test::read_file(out) << "\n"
        << text;
    EXPECT_TRUE(errors().empty()) << ct_test::read_file(sink_);
}

// The upload rig: a session whose connector serves a server tree with one
// user and the project P with its dataset D (with `free_kb` the space the
// server reports), the session's destination keys on P and D and the
// user's host and user names filled in.
class StartScanUpload : public StartScanProgram {
  protected:
    static constexpr const char* kUser = "alice";
    static constexpr const char* kPassword = "Tr0ub4dor-and-3";

    void SetUp() override {
        namespace fs = std::filesystem;
        root_ = env_.file("vault");
        fs::create_directories(root_ + "/projects/P/D");
        struct crypt_data data {};
        const char* hash = crypt_r(kPassword, "$6$fixturesalt$", &data);
        ASSERT_NE(hash, nullptr);
        ct_test::write_file(root_ + "/users", std::string(kUser) + " " + hash + "\n");
        env_.dir().setenv("CT_VAULTEX_ROOT", root_);
        if (free_kb_ >= 0) env_.dir().setenv("CT_VAULTEX_FREE_KB", std::to_string(free_kb_));
        // Uploads slow enough for their progress to show.
        env_.dir().setenv("CT_VAULTEX_CHUNK_DELAY_MS", "400");
        // The session starts its connector.
        env_.dir().setenv("LV_ENABLE_VAULTEX", "true");
        StartScanProgram::SetUp();
        if (HasFatalFailure()) return;
        IWSetConfig("CT_VAULTEX_HOST", "localhost");
        IWSetConfig("CT_VAULTEX_USER", kUser);
        IWSetConfig("^VAULTEX_CURRENT_PROJECT", "P");
        IWSetConfig("^VAULTEX_CURRENT_DATASET", "D");
    }

    // With the experiment dialog on its macro: names the image file, opens
    // "WDS Setup...", logs in through its connection panel and closes it
    // with Done (the destinations follow the session's keys).
    void set_up_upload(const std::string& dialog, const std::string& name) {
        std::string setup;
        connect_upload(dialog, name, &setup);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NO_FATAL_FAILURE(accept_setup(setup));
    }
    // The steps of set_up_upload before Done; the set-up's window in `setup`.
    void connect_upload(const std::string& dialog, const std::string& name, std::string* setup) {
        ProgramTest::click(window("^Run$"));
        enter_image_name(dialog, name);
        ASSERT_TRUE(click("^WDS Setup\\.\\.\\.$"));
        *setup = window("^WDS Destination Setup$");
        ASSERT_FALSE(setup->empty()) << ct_test::read_file(sink_);
        ASSERT_TRUE(click("^>>> Connect to the Database$"));
        // Host and user come filled in: the password field has the keyboard.
        const std::string login = window("^Connect to WDS Database$");
        ASSERT_FALSE(login.empty()) << ct_test::read_file(sink_);
        xdotool({"windowfocus", "--sync", login});
        xdotool({"type", "--delay", "5", kPassword});
        xdotool({"key", "Return"});
        ASSERT_FALSE(window("^<<< Disconnect from the Database$").empty())
            << ct_test::read_file(sink_);
    }
    // A session with three marked points on the macro "two.exp" visiting
    // two of them ("three.exp" beside it visits all three): the upload set
    // up as set_up_upload does, its set-up (two entries) left open in `setup`.
    void start_two_points_upload(Program& p, std::string* setup) {
        start_controller();
        auto visits = [](int n) {
            return "OPF2 1-" + std::to_string(n) +
                   "\nFIRSTPOINT\nDO PointList\nCCD\nWRT2\nNEXTPOINT\nENDDO\nCLF2\n";
        };
        const std::string two = write_macro("two.exp", visits(2));
        three_ = write_macro("three.exp", visits(3));
        start_program(p, two, marked_points(3) + "SIZE 64 64\n");
        ASSERT_FALSE(HasFatalFailure());
        load_points(p, 3);
        ASSERT_FALSE(HasFatalFailure());
        open_macro("two.exp");
        ASSERT_FALSE(HasFatalFailure());
        connect_upload(window("^Design/Run Experiment"), "cells", setup);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(setup_windows(*setup, "^Setup\\.\\.\\.$").size(), 2u);
    }
    // Opens "three.exp" and names its image file as before; the dialog.
    std::string grow_to_three_points() {
        IWSetConfig("K3D_LAST_EXP_MACRO", three_.c_str());
        open_macro("three.exp");
        const std::string dialog = window("^Design/Run Experiment");
        ProgramTest::click(window("^Run$"));
        enter_image_name(dialog, "cells");
        return dialog;
    }
    static std::string bytes_of(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::string root_;
    std::string three_;
    long free_kb_ = -1;
};

// The run's file goes to the server's dataset whole after the run, with
// the upload's progress on the status line; while another process holds
// the database lock the upload waits and sends nothing.
TEST_F(StartScanUpload, TheRunsFileWaitsForTheLockAndArrivesWhole) {
    Program& p = program();
    ASSERT_NO_FATAL_FAILURE(open_experiment(
        p, "wds.exp", "OPF\nFIRST_T\nDO 2\nCCD\nWRT\nTLAPSE 15\nNEXT_T\nENDDO\nCLF\nMESSAGE done\n",
        "SIZE 1024 1024\n"));
    const std::string dialog = window("^Design/Run Experiment");
    set_up_upload(dialog, "cells");
    ASSERT_FALSE(HasFatalFailure());
    xdotool({"windowraise", dialog});
    ASSERT_TRUE(click("^Start Scan$"));
    // The Run page holds the name: the run asks for none.
    // Early in the run another process (this one) takes the lock.
    ASSERT_TRUE(ct_test::wait_until([&] { return run_started(); }, 60s)) << session_log();
    ASSERT_EQ(IWSetConfigInt("^VAULTEX_LOCK_IN_USE", int(getpid())), 1);
    ASSERT_TRUE(run_finished()) << session_log() << ct_test::read_file(sink_);
    EXPECT_EQ(names_taken(), 0) << p.output();
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            return p.printed("Updating Status Message: \"Delaying WDS Upload...Database Busy\"");
        },
        30s))
        << p.output();
    const std::string local = file_with(env_.dir().path(), "cells");
    ASSERT_FALSE(local.empty());
    const std::string name = local.substr(local.rfind('/') + 1);
    const std::string remote = root_ + "/projects/P/D/" + name;
    // A few of its re-checks: nothing sent.
    const int delayed = reached("wds upload delayed");
    EXPECT_TRUE(
        ct_test::wait_until([&] { return reached("wds upload delayed") >= delayed + 2; }, 30s));
    EXPECT_FALSE(std::filesystem::exists(remote));
    EXPECT_FALSE(p.printed("WDS File Upload Complete"));

    IWSetConfigInt("^VAULTEX_LOCK_IN_USE", 0);
    EXPECT_TRUE(ct_test::wait_until(
        [&] { return p.printed("Updating Status Message: \"WDS File Upload Complete\""); }, 60s))
        << p.output() << ct_test::read_file(sink_);
    const std::string sent = bytes_of(remote);
    EXPECT_GT(sent.size(), 1024u * 1024u * 2u * 2u);
    EXPECT_TRUE(sent == bytes_of(local)) << sent.size() << " bytes of " << name;
    EXPECT_TRUE(p.printed("% done: ")) << p.output();
}

// A server with 20000 kB free and an experiment of 400 images of 512 x 512:
// Start Scan refuses with both figures.
class StartScanSmallServer : public StartScanUpload {
  protected:
    StartScanSmallServer() { free_kb_ = 20000; }
};

TEST_F(StartScanSmallServer, AnExperimentLargerThanTheServersSpaceIsRefused) {
    Program& p = program();
    ASSERT_NO_FATAL_FAILURE(open_experiment(
        p, "big.exp", "OPF\nFIRST_T\nDO 400\nCCD\nWRT\nNEXT_T\nENDDO\nCLF\n", "SIZE 512 512\n"));
    const std::string dialog = window("^Design/Run Experiment");
    set_up_upload(dialog, "cells");
    ASSERT_FALSE(HasFatalFailure());
    const size_t skip = controller_.console().size();
    xdotool({"windowraise", dialog});
    ASSERT_TRUE(click("^Start Scan$"));
    // One file of 400 sections with their headers and extended headers.
    const double bytes = 512.0 * 512.0 * 400 * 2.0 + 1024.0 + 400 * 160.0 + 1024.0;
    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "The total amount of data that the\nexperiment will generate is greater\nthan "
                  "the WDS Server has available.\n\nThe experiment will generate %.3f "
                  "Gigabytes.\nThe Server has only %.3f Gigabytes available.",
                  bytes / 1024.0 / 1048576.0, 20000 / 1048576.0);
    EXPECT_TRUE(refused_with(expected)) << ct_test::read_file(sink_) << p.output();
    EXPECT_FALSE(run_started()) << session_log();
    EXPECT_EQ(controller_.console().find("Client command: CAM_EXP", skip), std::string::npos)
        << controller_.console().substr(skip);
}

// A dataset removed from the server after the set-up: the upload fails with
// its warning and the connector's reason in the warning's details.
TEST_F(StartScanUpload, AFailedUploadWarnsWithTheConnectorsDetails) {
    Program& p = program();
    ASSERT_NO_FATAL_FAILURE(
        open_experiment(p, "wds.exp", "OPF\nCCD\nWRT\nCLF\nMESSAGE done\n", "SIZE 64 64\n"));
    const std::string dialog = window("^Design/Run Experiment");
    set_up_upload(dialog, "cells");
    ASSERT_FALSE(HasFatalFailure());
    std::filesystem::remove_all(root_ + "/projects/P/D");
    xdotool({"windowraise", dialog});
    ASSERT_TRUE(click("^Start Scan$"));
    // The Run page holds the name: the run asks for none.
    ASSERT_TRUE(run_finished()) << session_log() << ct_test::read_file(sink_);
    EXPECT_EQ(names_taken(), 0) << p.output();
    std::vector<std::pair<std::string, std::string>> records;
    size_t at = 0;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            records = formkit::read_dialog_records(sink_);
            for (at = 0; at < records.size(); ++at)
                if (records[at].first == "WARNING" &&
                    records[at].second == "WDS File Upload failed.")
                    return true;
            return false;
        },
        60s))
        << ct_test::read_file(sink_) << p.output();
    ASSERT_LT(at + 1, records.size());
    EXPECT_EQ(records[at + 1].first, "DETAILS");
    EXPECT_FALSE(records[at + 1].second.empty());
    EXPECT_TRUE(p.printed("Updating Status Message: \"WDS File Upload Failed\"")) << p.output();
    EXPECT_FALSE(p.printed("WDS File Upload Complete"));
    EXPECT_FALSE(std::filesystem::exists(root_ + "/projects/P/D"));
}

// The filter and stage controls take input during a long time-lapse wait;
// the trigger makes them insensitive, and a wait of 3 s or less leaves them
// so while the program waits in its event loop: there their text is drawn
// grey, in the long wait and after the run black.
TEST_F(StartScanProgram, TheTriggerTakesTheStageAndFilterControlsAway) {
    Program& p = program();
    ASSERT_NO_FATAL_FAILURE(open_experiment(
        p, "gui.exp", "MESSAGE first\nTLAPSE 8\nMESSAGE second\nTLAPSE 3.9\nMESSAGE third\n"));
    std::vector<std::string> controls;
    for (const char* name : {"^field:Illumination$", "^field: dX$"}) {
        controls.push_back(window(name));
        ASSERT_FALSE(controls.back().empty()) << name;
    }
    const std::string main = window("^K3DMain$");
    // The controls' pictures, the main window raised over the others.
    auto grab = [&](const std::string& tag) {
        std::vector<std::vector<uint32_t>> out;
        for (size_t i = 0; i < controls.size(); ++i) {
            ct_test::XwdImage image;
            std::string error;
            EXPECT_TRUE(ct_test::grab_window(
                xvfb_.display(), std::strtoul(controls[i].c_str(), nullptr, 10),
                env_.file(tag + std::to_string(i) + ".xwd"), env_.file("xwd.log"), &image, &error))
                << error;
            out.push_back(image.rgb);
        }
        return out;
    };
    // During a wait: once the countdown has shown a count after the raise,
    // the program has drawn what the raise uncovered and the controls'
    // state set before it.
    auto pictures = [&](const std::string& tag) {
        xdotool({"windowraise", main});
        const int shown = reached("tlapse countdown");
        EXPECT_TRUE(ct_test::wait_until([&] { return reached("tlapse countdown") > shown; }, 30s))
            << p.output();
        return grab(tag);
    };
    ASSERT_TRUE(click("^Start Scan$"));
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            return p.printed("Updating Status Message: \"first\"") &&
                   visible("^Time Lapse Counter$");
        },
        60s))
        << p.output();
    const auto waiting = pictures("waiting");
    ASSERT_FALSE(p.printed("Updating Status Message: \"second\"")) << "the long wait ended";

    ASSERT_TRUE(
        ct_test::wait_until([&] { return p.printed("Updating Status Message: \"second\""); }, 60s))
        << p.output();
    const auto triggered = pictures("triggered");
    ASSERT_FALSE(p.printed("Updating Status Message: \"third\"")) << "the short wait ended";

    ASSERT_TRUE(run_finished()) << session_log();
    // After the run nothing counts: the controls are drawn black again.
    xdotool({"windowraise", main});
    std::vector<std::vector<uint32_t>> after;
    ct_test::wait_until(
        [&] {
            after = grab("after");
            for (size_t i = 0; i < controls.size(); ++i)
                if (2 * dark_pixels(triggered[i]) >= dark_pixels(after[i])) return false;
            return true;
        },
        30s);
    // Sensitive fields draw their text black, insensitive ones grey.
    for (size_t i = 0; i < controls.size(); ++i) {
        EXPECT_LT(2 * dark_pixels(triggered[i]), dark_pixels(waiting[i])) << "control " << i;
        EXPECT_LT(2 * dark_pixels(triggered[i]), dark_pixels(after[i])) << "control " << i;
    }
}

// With "Deconvolve during experiment" on, the upload waits for the run's
// deconvolution job and starts once the job has ended: the raw file
// arrives whole (the stand-in deconvolution leaves no result to send).
TEST_F(StartScanUpload, TheUploadWaitsForTheDeconvolution) {
    const std::string calls = env_.file("velquor.calls"), release = env_.file("release");
    hold_deconvolution(calls, release);
    Program& p = program();
    ASSERT_NO_FATAL_FAILURE(open_experiment(
        p, "decon.exp",
        "OPF\nFIRST_T\nDO 2\nCCD\nWRT\nTLAPSE 2\nNEXT_T\nENDDO\nCLF\nMESSAGE done\n",
        "SIZE 64 64\n"));
    const std::string dialog = window("^Design/Run Experiment");
    set_up_upload(dialog, "cells");
    ASSERT_FALSE(HasFatalFailure());
    xdotool({"windowraise", dialog});
    const std::string toggle = window("^Deconvolve during experiment$");
    ASSERT_FALSE(toggle.empty());
    ProgramTest::click(toggle);
    ASSERT_TRUE(click("^Start Scan$"));
    // The Run page holds the name: the run asks for none.
    ASSERT_TRUE(run_finished()) << session_log() << ct_test::read_file(sink_);
    EXPECT_EQ(names_taken(), 0) << p.output();
    ASSERT_TRUE(ct_test::wait_until([&] { return !ct_test::read_file(calls).empty(); }))
        << ct_test::read_file(sink_) << p.output();
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            return p.printed("Updating Status Message: \"Delaying WDS Upload...Deconvolving\"");
        },
        30s))
        << p.output();
    const std::string local = file_with(env_.dir().path(), "cells");
    ASSERT_FALSE(local.empty());
    const std::string remote = root_ + "/projects/P/D/" + local.substr(local.rfind('/') + 1);
    // A few of its re-checks: nothing sent.
    const int delayed = reached("wds upload delayed");
    EXPECT_TRUE(
        ct_test::wait_until([&] { return reached("wds upload delayed") >= delayed + 2; }, 30s));
    EXPECT_FALSE(std::filesystem::exists(remote));

    EXPECT_FALSE(p.printed("% done: ")) << p.output();

    ct_test::write_file(release, "");
    EXPECT_TRUE(ct_test::wait_until(
        [&] { return bytes_of(remote) == bytes_of(local) && !bytes_of(local).empty(); }, 60s))
        << p.output() << ct_test::read_file(sink_);
}

// The session's destination with a category group that holds no category:
// Done keeps the set-up open with its warning and Start Scan refuses the run.
TEST_F(StartScanUpload, ACategoryGroupWithoutACategoryIsRefused) {
    std::filesystem::create_directories(root_ + "/categories/G");
    IWSetConfig("^VAULTEX_CURRENT_CAT_GROUP", "G");
    Program& p = program();
    ASSERT_NO_FATAL_FAILURE(open_experiment(p, "wds.exp", "OPF\nCCD\nWRT\nCLF\nMESSAGE done\n"));
    const std::string dialog = window("^Design/Run Experiment");
    std::string setup;
    connect_upload(dialog, "cells", &setup);
    ASSERT_FALSE(HasFatalFailure());
    press_setup_done(setup);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(ct_test::wait_until([&] {
        const std::vector<std::string> w = formkit::read_dialog_texts(sink_, "WARNING");
        return std::find(w.begin(), w.end(), kSetupMissing) != w.end();
    })) << ct_test::read_file(sink_)
        << p.output();
    EXPECT_TRUE(visible("^WDS Destination Setup$"));

    const size_t skip = controller_.console().size();
    xdotool({"windowraise", dialog});
    ASSERT_TRUE(click("^Start Scan$"));
    EXPECT_TRUE(refused_with(kStartMissing)) << ct_test::read_file(sink_);
    EXPECT_FALSE(run_started()) << session_log();
    EXPECT_EQ(controller_.console().find("Client command: CAM_", skip), std::string::npos)
        << controller_.console().substr(skip);
}

// Upload entries for a two-point experiment share the session's
// destination; the experiment grown to three points gets its third entry
// with that destination, and after the run all three files arrive whole.
TEST_F(StartScanUpload, AThirdFileTakesTheSharedDestination) {
    Program& p = program();
    std::string setup;
    start_two_points_upload(p, &setup);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NO_FATAL_FAILURE(accept_setup(setup));

    const std::string dialog = grow_to_three_points();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(click("^WDS Setup\\.\\.\\.$"));
    setup = window("^WDS Destination Setup$");
    ASSERT_FALSE(setup.empty()) << ct_test::read_file(sink_);
    EXPECT_EQ(setup_windows(setup, "^Setup\\.\\.\\.$").size(), 3u);
    // Every entry complete: Done closes the set-up.
    ASSERT_NO_FATAL_FAILURE(accept_setup(setup));

    xdotool({"windowraise", dialog});
    ASSERT_TRUE(click("^Start Scan$"));
    // The Run page holds the name: the run asks for none.
    ASSERT_TRUE(run_finished()) << session_log() << ct_test::read_file(sink_);
    EXPECT_EQ(names_taken(), 0) << p.output();
    EXPECT_TRUE(ct_test::wait_until(
        [&] { return p.printed("Updating Status Message: \"WDS File Upload Complete\""); }, 60s))
        << p.output() << ct_test::read_file(sink_);
    // One file a point, each on the server as written.
    for (int point = 1; point <= 3; point++) {
        const std::string local =
            file_with(env_.dir().path(), "_" + std::to_string(point) + "_K3D");
        ASSERT_FALSE(local.empty()) << point;
        const std::string name = local.substr(local.rfind('/') + 1);
        EXPECT_FALSE(bytes_of(local).empty()) << name;
        EXPECT_TRUE(bytes_of(root_ + "/projects/P/D/" + name) == bytes_of(local)) << name;
    }
}

// The second entry of a two-point upload sent to another project: grown to
// three points, Start Scan refuses with the mismatch and "WDS Setup..."
// starts the entries afresh with its message.
TEST_F(StartScanUpload, GrowingEntriesOfDifferentDestinationsIsRefusedAndReset) {
    std::filesystem::create_directories(root_ + "/projects/Q/E");
    Program& p = program();
    std::string setup;
    start_two_points_upload(p, &setup);
    ASSERT_FALSE(HasFatalFailure());
    // The lower entry's Setup...: the project after P in its list.
    std::vector<std::string> entries = setup_windows(setup, "^Setup\\.\\.\\.$");
    ASSERT_EQ(entries.size(), 2u);
    std::sort(entries.begin(), entries.end(), [&](const std::string& a, const std::string& b) {
        return geometry(a).y < geometry(b).y;
    });
    ProgramTest::click(entries[1]);
    const std::string parameters = window("^WDS Destination Parameters$");
    ASSERT_FALSE(parameters.empty()) << ct_test::read_file(sink_);
    const std::vector<std::string> caption = setup_windows(parameters, "^Project$");
    ASSERT_EQ(caption.size(), 1u);
    {
        Display* d = XOpenDisplay(xvfb_.display().c_str());
        ASSERT_NE(d, nullptr);
        Frame box;
        const Window combo = combo_right_of(d, std::strtoul(caption[0].c_str(), nullptr, 10), &box);
        XCloseDisplay(d);
        ASSERT_NE(combo, 0u);
        xdotool({"windowraise", parameters});
        xdotool({"mousemove", "--window", std::to_string(combo), std::to_string(box.width - 10),
                 std::to_string(box.height / 2)});
        xdotool({"click", "1"});
        xdotool({"key", "Down"});
        xdotool({"key", "Escape"});
    }
    press_setup_done(parameters);
    ASSERT_TRUE(ct_test::wait_until([&] { return !visible("^WDS Destination Parameters$"); }, 30s))
        << ct_test::read_file(sink_);
    ASSERT_NO_FATAL_FAILURE(accept_setup(setup));

    const std::string dialog = grow_to_three_points();
    ASSERT_FALSE(HasFatalFailure());
    const size_t skip = controller_.console().size();
    xdotool({"windowraise", dialog});
    ASSERT_TRUE(click("^Start Scan$"));
    EXPECT_TRUE(refused_with(
        "There is a mismatch between\nthe list of images to upload to\nthe WDS and the images "
        "to be\ncreated by this experiment.\nChoose WDS Setup to configure\nthe upload "
        "settings."))
        << ct_test::read_file(sink_) << p.output();
    EXPECT_FALSE(run_started()) << session_log();
    EXPECT_EQ(controller_.console().find("Client command: CAM_", skip), std::string::npos)
        << controller_.console().substr(skip);

    ASSERT_TRUE(click("^WDS Setup\\.\\.\\.$"));
    EXPECT_TRUE(refused_with(
        "The number of files to upload has\nchanged since you last assigned\nvarious WDS "
        "settings to the files\nto upload.  It was necessary to\nre-initialize the settings."))
        << ct_test::read_file(sink_);
    setup = window("^WDS Destination Setup$");
    ASSERT_FALSE(setup.empty()) << ct_test::read_file(sink_);
    EXPECT_EQ(setup_windows(setup, "^Setup\\.\\.\\.$").size(), 3u);
}

// A plate scan run with the upload set up sends nothing: the next run's
// files are the only ones on the server.
TEST_F(StartScanUpload, APlateScanRunUploadsNothing) {
    Program& p = program();
    std::string setup;
    start_two_points_upload(p, &setup);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NO_FATAL_FAILURE(accept_setup(setup));
    const std::string plate = write_macro(
        "plate.exp",
        "OPF2 1-2\nFIRSTPOINT\nDO PointList\n"
        "MATRIX_SCAN 1,2,100.0000,100.0000,1,0,0,0,0.000000,0,0.0000,0.0000,1,-0.5000,"
        "-1.0000,1,1,0,2,0,0,0,0.050000,17,1,1,0,0.100000,17\nNEXTPOINT\nENDDO\nCLF2\n");
    IWSetConfig("K3D_LAST_EXP_MACRO", plate.c_str());
    open_macro("plate.exp");
    ASSERT_FALSE(HasFatalFailure());
    const std::string dialog = window("^Design/Run Experiment");
    ProgramTest::click(window("^Run$"));
    enter_image_name(dialog, "plate");
    xdotool({"windowraise", dialog});
    ASSERT_TRUE(click("^Start Scan$"));
    // The Run page holds the name: the run asks for none.
    ASSERT_TRUE(run_finished()) << session_log() << ct_test::read_file(sink_);
    EXPECT_EQ(names_taken(), 0) << p.output();
    // The scan closed its files (one a point) and the run ended as planned.
    EXPECT_TRUE(p.printed("plate01_P2_K3D.lv")) << p.output();
    EXPECT_FALSE(p.printed("Requesting Cancellation")) << p.output();

    // The two-point macro again, under another name: its upload follows.
    IWSetConfig("K3D_LAST_EXP_MACRO", env_.file("macros/two.exp").c_str());
    open_macro("two.exp");
    ASSERT_FALSE(HasFatalFailure());
    ProgramTest::click(window("^Run$"));
    enter_image_name(dialog, "after");
    xdotool({"windowraise", dialog});
    ASSERT_TRUE(click("^Start Scan$"));
    // The Run page holds the name: the run asks for none.
    ASSERT_TRUE(run_finished(2)) << session_log() << ct_test::read_file(sink_);
    EXPECT_EQ(names_taken(), 0) << p.output();
    EXPECT_TRUE(ct_test::wait_until(
        [&] { return p.printed("Updating Status Message: \"WDS File Upload Complete\""); }, 60s))
        << p.output() << ct_test::read_file(sink_);
    // One upload, the second run's.
    const std::string out = p.output();
    const std::string status = "Updating Status Message: \"WDS File Upload";
    size_t uploads = 0;
    for (size_t at = out.find(status); at != std::string::npos; at = out.find(status, at + 1))
        ++uploads;
    EXPECT_EQ(uploads, 1u) << out;
    std::vector<std::string> sent;
    for (const auto& e : std::filesystem::directory_iterator(root_ + "/projects/P/D"))
        sent.push_back(e.path().filename().string());
    std::sort(sent.begin(), sent.end());
    ASSERT_EQ(sent.size(), 2u) << ::testing::PrintToString(sent);
    for (const std::string& name : sent) EXPECT_EQ(name.rfind("after", 0), 0u) << name;
}

}  // namespace
