#pragma once
// Scanora3D as a whole: one test's X server, session, install base with the
// system description, and a real mc770_lv on loopback. The program runs as a
// child with its output in a file; xdotool answers its dialogs.

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ct_test/arena_env.hpp"
#include "ct_test/controller_ini.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/process.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "ct_test/xvfb.hpp"
#include "formkit/formkit.h"
#include "imwin/session.h"
#include "imwin/session_core.h"
#include "imwin/window.h"
#include "runutils/ct_run_utils.h"
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// clang-format on

namespace program_test {

using namespace std::chrono_literals;

// The system description of the tests: the controller on the network.
inline std::string system_description(int port) {
    return "CCD_Cam_Name: lvcam\n"
           "MS_Number_Lenses: 2\n"
           "MS_Lens_Names: 10x 40x\n"
           "MS_Pixel_Sizes_1: 0.645 0.16\n"
           "ZFocus_Installed: yes\n"
           "XY_Stage_Installed: yes\n"
           "PC_Type: network\n"
           "PC_Port: " +
           std::to_string(port) +
           "\n"
           "Number_Illumination_Shutters: 2\n"
           "Illumination_Shutter_Names: Epi Trans\n"
           "Number_Camera_Shutters: 2\n"
           "Camera_Shutter_Names: Cam1 Cam2\n";
}

// A system description with the controller on the network at `port`, one
// lens (`lens`, `pixel` um), the stage and focus, two illumination shutters
// (`shutters`, two names) and no camera shutters.
inline std::string one_lens_description(int port, const char* lens, const char* pixel,
                                        const char* shutters) {
    return std::string("CCD_Cam_Name: network\nMS_Number_Lenses: 1\nMS_Lens_Names: ") + lens +
           "\nMS_Pixel_Sizes_1: " + pixel +
           "\nZFocus_Installed: yes\nXY_Stage_Installed: yes\nPC_Type: network\nPC_Port: " +
           std::to_string(port) +
           "\nNumber_Illumination_Shutters: 2\nIllumination_Shutter_Names: " + shutters +
           "\nNumber_Camera_Shutters: 0\n";
}

// One running Scanora3D. The fixture owns it (ProgramTest::program), so that
// it outlives the test body and TearDown can end what is still running.
struct Program {
    pid_t pid = -1;
    std::string log;      // standard output and error
    std::string dialogs;  // its dialog sink (WM_DIALOG_SINK), if any
    int status = -1;      // wait status once ended

    std::string output() const { return ct_test::read_file(log); }
    bool printed(const std::string& text) const { return output().find(text) != std::string::npos; }
    // Waits for the exit; the exit status, or -1 (killed or still running).
    int wait_exit(std::chrono::milliseconds timeout = 30s) {
        if (status < 0 && pid > 0) status = ct_test::wait_child(pid, timeout);
        pid = status >= 0 ? -1 : pid;
        return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

class ProgramTest : public ::testing::Test {
  protected:
    ProgramTest() = default;
    // A test on an X server started with `xvfb_args` (e.g. a screen size).
    explicit ProgramTest(const std::vector<std::string>& xvfb_args) : xvfb_(xvfb_args) {}
    void SetUp() override {
        ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
        env_.dir().setenv("CT_SIZE", "64");
        env_.dir().setenv("LV_CONTROLLER_HOST", "127.0.0.1");
        // What earlier tests of this process looked up belongs to their bases.
        CTAcctForgetPaths();
        imwin::forget_settings();
        ASSERT_EQ(CTAcctCreateEnvironment(), 0) << CTAcctGetLastErrorMessage();
        ASSERT_EQ(env_.session_launcher("start", env_.file("session.log")), 0)
            << ct_test::read_file(env_.file("session.log"));
        ASSERT_EQ(IWAttach(), 1);
        pid_file_ = "/tmp/.K3D_PIDS_" + env_.user();
    }

    void TearDown() override {
        for (Program& p : programs_) {
            if (p.pid > 0) {
                kill(p.pid, SIGKILL);
                ct_test::wait_child(p.pid, 10s);
            }
        }
        for (pid_t pid : strays_) kill(pid, SIGKILL);
        unlink(pid_file_.c_str());
        // A window the test made itself opened the application display on
        // this test's X server, which ends with the test: closed while the
        // server is still up, so the next test's window opens its own.
        if (IW_appl_display) XCloseDisplay(IW_appl_display);
        IW_appl_display = nullptr;
        IWDetach();
        env_.session_launcher("stop", env_.file("session.log"));
        // The next test has an install base and session of its own.
        CTAcctForgetPaths();
        imwin::forget_settings();
        // The controller ends before the simulated devices of the fixtures
        // below (their members go first): a stage that vanished under it
        // keeps a motor wait going until its silence bound.
        controller_.stop();
    }

    // A verbose controller (it logs each client command) with the two
    // emulated cameras the program opens.
    static ct_test::ControllerOptions controller_options() {
        ct_test::ControllerOptions options;
        options.args = {"-v"};
        options.ini_sections = ct_test::ini::emulated_cameras();
        return options;
    }

    // Starts the controller (verbose, so it logs each client command) and
    // writes the system description for its port.
    void start_controller() {
        ASSERT_TRUE(controller_.start(controller_options())) << controller_.error();
        write_system_description(system_description(controller_.port()));
    }

    void write_system_description(const std::string& text,
                                  const std::string& name = "Scanora3D.SYS") {
        ct_test::write_file(env_.base() + "/config/" + name, text);
    }

    // A new program slot, kept until TearDown has ended its process.
    Program& program() { return programs_.emplace_back(); }

    // Starts Scanora3D (or the program `binary` of the install base) with
    // `args` in `p` (from program()); its output goes to `<tag>.out`.
    void start(Program& p, const std::vector<std::string>& args, const std::string& tag,
               const std::vector<std::pair<std::string, std::string>>& extra_env = {},
               const std::string& binary = "Scanora3D") {
        p.log = env_.file(tag + ".out");
        for (const auto& [k, v] : extra_env)
            if (k == "WM_DIALOG_SINK") p.dialogs = v;
        std::vector<std::string> argv = {env_.base() + "/bin/x86_64/" + binary};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargs;
        for (std::string& a : argv) cargs.push_back(a.data());
        cargs.push_back(nullptr);
        std::fflush(nullptr);
        const pid_t parent = getpid();
        p.pid = fork();
        ASSERT_GE(p.pid, 0);
        if (p.pid == 0) {
            ct_test::end_with_parent(parent);
            for (const auto& [k, v] : extra_env) ::setenv(k.c_str(), v.c_str(), 1);
            const int fd = open(p.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            execv(cargs[0], cargs.data());
            _exit(127);
        }
    }

    // Runs xdotool with `args`; its standard output.
    std::string xdotool(const std::vector<std::string>& args) {
        const std::string out = env_.file("xdotool.out");
        unlink(out.c_str());
        std::vector<std::string> argv = {"/usr/bin/xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        ct_test::run_program(argv, out, 20s);
        return ct_test::read_file(out);
    }

    // Clicks the centre of a toolbar tool (its window holds the gap before
    // it too).
    void click_tool(const std::string& id) {
        const std::string shape = xdotool({"getwindowgeometry", "--shell", id});
        const auto value = [&](const char* key) {
            const size_t at = shape.find(key);
            return at == std::string::npos ? 0 : std::atoi(shape.c_str() + at + std::strlen(key));
        };
        xdotool({"mousemove", "--window", id, std::to_string(value("WIDTH=") / 2),
                 std::to_string(value("HEIGHT=") / 2)});
        xdotool({"click", "1"});
    }
    // Clicks the centre of the tool named `name` inside the top-level window
    // `top` with the pointer at root coordinates (the stage view has tools of
    // the same names, and it may lie under the main window); false when the
    // tool is not there.
    // Replaces the text of the text field `id` with `text` and presses
    // Return (the click puts the keyboard there, wherever it was).
    void enter_text(const std::string& id, const std::string& text) {
        xdotool({"mousemove", "--window", id, "20", "10"});
        xdotool({"click", "1"});
        xdotool({"windowfocus", "--sync", id});
        xdotool({"key", "--clearmodifiers", "End"});
        xdotool({"key", "--clearmodifiers", "--delay", "2", "--repeat", "120", "BackSpace"});
        xdotool({"type", "--delay", "2", text});
        xdotool({"key", "Return"});
    }

    // Presses Return on the first visible window named `name` (the default
    // button of a dialog); false when none showed within the timeout.
    bool press_return_on(const std::string& name, std::chrono::milliseconds timeout = 90s) {
        std::string id;
        if (!ct_test::wait_until(
                [&] {
                    id = xdotool({"search", "--onlyvisible", "--name", name});
                    return !id.empty() && id.find_first_of("0123456789") == 0;
                },
                timeout))
            return false;
        id = id.substr(0, id.find('\n'));
        // The keyboard goes to the dialog, not where the pointer happens to be.
        if (!take_keyboard(id)) return false;
        xdotool({"mousemove", "--window", id, "10", "10"});
        xdotool({"key", "--clearmodifiers", "Return"});
        return true;
    }

    // Waits until the controller's console holds every text in order.
    bool controller_logged(const std::vector<std::string>& texts,
                           std::chrono::milliseconds timeout = 30s) {
        return ct_test::wait_until(
            [&] {
                const std::string log = controller_.console();
                size_t at = 0;
                for (const std::string& t : texts) {
                    at = log.find(t, at);
                    if (at == std::string::npos) return false;
                    at += t.size();
                }
                return true;
            },
            timeout);
    }

    // Waits until `p` is in the session's program registry: its quit
    // handler is in place from then on (before, SIGQUIT would kill it).
    bool registered(const Program& p, std::chrono::milliseconds timeout = 30s) {
        const std::string entry = "^" + std::to_string(p.pid) + "\n";
        return ct_test::wait_until(
            [&] {
                return ct_test::read_file("/tmp/.Celestor_PIDS_" + env_.user()).find(entry) !=
                       std::string::npos;
            },
            timeout);
    }

    // The visible windows whose name matches `pattern` (xdotool's regex).
    std::vector<std::string> windows(const std::string& pattern) {
        std::vector<std::string> ids;
        std::istringstream in(xdotool({"search", "--onlyvisible", "--name", pattern}));
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
                ids.push_back(line);
        return ids;
    }
    // The first visible window whose name matches `pattern`, or "".
    std::string window(const std::string& pattern, std::chrono::milliseconds timeout = 30s) {
        std::vector<std::string> ids;
        ct_test::wait_until(
            [&] {
                ids = windows(pattern);
                return !ids.empty();
            },
            timeout);
        return ids.empty() ? std::string() : ids.front();
    }
    // True when window `id` lies within the window tree of `container`.
    bool descends_from(unsigned long id, unsigned long container) {
        Display* d = XOpenDisplay(xvfb_.display().c_str());
        if (!d) return false;
        bool inside = false;
        for (Window w = id; w != 0 && !inside;) {
            inside = w == container;
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int n = 0;
            if (!XQueryTree(d, w, &root, &parent, &children, &n)) break;
            if (children) XFree(children);
            w = parent == root ? 0 : parent;
        }
        XCloseDisplay(d);
        return inside;
    }
    // The visible window named as `pattern` inside `container` (tools of
    // several windows share names), or "".
    std::string window_in(const std::string& pattern, const std::string& container,
                          std::chrono::milliseconds timeout = 30s) {
        std::string found;
        ct_test::wait_until(
            [&] {
                for (const std::string& id : windows(pattern)) {
                    if (descends_from(std::stoul(id), std::stoul(container))) {
                        found = id;
                        return true;
                    }
                }
                return false;
            },
            timeout);
        return found;
    }
    // The command-line window, opened from the View menu by the keyboard
    // (F10 posts File; Right, six Downs, Return); "" when it did not open.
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
    // Types each of `lines` into the command-line window `entry`.
    void type_lines(const std::string& entry, const std::vector<std::string>& lines) {
        xdotool({"windowfocus", "--sync", entry});
        for (const std::string& line : lines) {
            xdotool({"type", line});
            xdotool({"key", "Return"});
        }
    }
    // Types `lines` and then a status message `mark`; true once the program
    // has shown the mark (every line before it has run).
    bool run_lines(Program& p, const std::string& entry, std::vector<std::string> lines,
                   const std::string& mark) {
        lines.push_back("MESSAGE " + mark);
        type_lines(entry, lines);
        return ct_test::wait_until(
            [&] { return p.printed("Updating Status Message: \"" + mark + "\""); }, 120s);
    }
    // The client commands the controller logged, in order.
    std::vector<std::string> client_commands() const { return controller_.client_commands(); }
    // The X server's time now: the time stamp of a property change on a
    // window of the test's own.
    unsigned long server_time() {
        Display* d = XOpenDisplay(xvfb_.display().c_str());
        if (!d) return 0;
        const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(d, w, PropertyChangeMask);
        XChangeProperty(d, w, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent event{};
        XWindowEvent(d, w, PropertyChangeMask, &event);
        const unsigned long now = event.xproperty.time;
        XDestroyWindow(d, w);
        XCloseDisplay(d);
        return now;
    }
    // Raises the top-level window `id` and gives it the keyboard (the
    // pointer's window does not decide where keys go); false when it did not
    // take it.
    bool take_keyboard(const std::string& id, std::chrono::milliseconds timeout = 30s) {
        // Raised, so that the pointer moved into it is in it: shortcuts
        // reach a window only with the pointer there.
        if (!id.empty()) xdotool({"windowraise", id});
        return !id.empty() && ct_test::wait_until(
                                  [&] {
                                      xdotool({"windowfocus", "--sync", id});
                                      const std::string focus = xdotool({"getwindowfocus"});
                                      return focus.substr(0, focus.find('\n')) == id;
                                  },
                                  timeout);
    }
    // Picks an item of the main window's menu bar by the keyboard (menus to
    // the right of File, items down from the top), once, and waits for
    // `shown`; "" when it did not appear.
    std::string choose(int rights, int downs, const std::string& shown) {
        const std::string main = window("^K3DMain$");
        if (!take_keyboard(main)) return "";
        std::vector<std::string> args = {"key", "--clearmodifiers", "--delay", "150", "F10"};
        for (int i = 0; i < rights; i++) args.push_back("Right");
        for (int i = 0; i < downs; i++) args.push_back("Down");
        args.push_back("Return");
        xdotool(args);
        return window(shown, 30s);
    }
    // Clicks window `id` (its middle); nothing for "".
    void click(const std::string& id) {
        if (id.empty()) return;
        int w = 0, h = 0;
        std::istringstream in(xdotool({"getwindowgeometry", "--shell", id}));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("WIDTH=", 0) == 0) w = std::atoi(line.c_str() + 6);
            if (line.rfind("HEIGHT=", 0) == 0) h = std::atoi(line.c_str() + 7);
        }
        xdotool({"mousemove", "--window", id, std::to_string(w / 2), std::to_string(h / 2)});
        xdotool({"click", "1"});
    }
    bool fail(const std::string& why) {
        ADD_FAILURE() << why;
        return false;
    }
    // Whether the state poll's last report of each of `lasers` (1-based) in
    // the program's `output` has it ready (state 2), after the program's
    // last power change.
    static bool lasers_ready(const std::string& output, const std::vector<int>& lasers) {
        const size_t power = output.rfind("Internal Command: \"SETLASERPOWER");
        const std::string token = "Got query response string:\n";
        for (int n : lasers) {
            const std::string z = "Z," + std::to_string(n) + ",";
            size_t last = std::string::npos;
            for (size_t at = output.find(token); at != std::string::npos;
                 at = output.find(token, at + 1)) {
                const size_t line = at + token.size();
                const std::string reply = output.substr(line, output.find('\n', line) - line);
                const size_t in = reply.find(z);
                if (in != std::string::npos) last = line + in;
            }
            if (last == std::string::npos || (power != std::string::npos && last < power) ||
                output.compare(last + z.size(), 2, "2,") != 0)
                return false;
        }
        return true;
    }
    // Gives the main window the keyboard and opens the experiment dialog with
    // its shortcut (ctrl+e); the dialog's window id, or "".
    std::string open_experiment_dialog(const std::string& main) {
        // Another window may have the keyboard: the main window takes it.
        if (!take_keyboard(main)) return "";
        xdotool({"mousemove", "--window", main, "20", "20"});
        xdotool({"key", "--clearmodifiers", "ctrl+e"});
        return window("^Design/Run Experiment", 60s);
    }
    // Opens the experiment dialog on its last macro (its title names
    // `macro`), presses Start Scan and answers the run's file name question
    // with `name` (none for a macro that writes no images: "").
    bool start_last_experiment(const std::string& macro, const std::string& name) {
        const std::string main = window("^K3DMain$", 60s);
        if (main.empty()) return fail("no main window");
        const std::string dialog = open_experiment_dialog(main);
        if (dialog.empty())
            return fail("no experiment dialog; the pointer's place: " +
                        xdotool({"getmouselocation", "--shell"}) + "the keyboard's window: " +
                        xdotool({"getwindowfocus"}) + "the main window: " + main);
        if (!take_keyboard(dialog)) return fail("the experiment dialog did not take the keyboard");
        xdotool({"mousemove", "--window", dialog, "20", "20"});
        xdotool({"key", "--clearmodifiers", "ctrl+l"});
        if (!ct_test::wait_until(
                [&] {
                    return xdotool({"getwindowname", dialog}).find(macro) != std::string::npos;
                },
                60s))
            return fail("the dialog did not open the macro");
        click(window("^Start Scan$"));
        return name.empty() || answer_image_file_name(name);
    }
    // Answers the run's file name question with `name`.
    bool answer_image_file_name(const std::string& name) {
        // The run's first file asks for the name its files are given: its
        // name field is the one inside the question (window searches ignore
        // case, and the Run page has a field "Image file name").
        const std::string shell = window("^K3DImageFile$", 60s);
        if (shell.empty()) return fail("no file name question");
        std::string field;
        if (!ct_test::wait_until(
                [&] { return !(field = descendant(shell, "field:Image File Name")).empty(); }, 30s))
            return fail("no name field in the file name question");
        const std::string ok = descendant(shell, "  OK  ");
        if (ok.empty()) return fail("no OK in the file name question");
        // The keys go once the question's shell holds the keyboard; a click
        // in the name field then puts the dialog's own focus there, wherever
        // it started.
        if (!take_keyboard(shell)) return fail("the file name question did not take the keyboard");
        const int taken = names_taken();
        const size_t said = dialogs_said();
        xdotool({"mousemove", "--window", field, "5", "5"});
        xdotool({"click", "1"});
        xdotool({"key", "--clearmodifiers", "End"});
        xdotool({"key", "--clearmodifiers", "--repeat", "40", "BackSpace"});
        xdotool({"type", "--delay", "5", name});
        // Return puts the name into the program; the click on the question's
        // OK comes after it in the program's event queue.
        xdotool({"key", "Return"});
        click(ok);
        // The program reports the name taken (with -d) or refuses it in a
        // message, or the question goes.
        return ct_test::wait_until(
                   [&] {
                       return names_taken() > taken || dialogs_said() > said ||
                              window("^K3DImageFile$", 0ms).empty();
                   },
                   30s) ||
               fail("the file name question took no answer");
    }
    // The viewable window named exactly `name` below window `top`, or "".
    std::string descendant(const std::string& top, const std::string& name) {
        const std::string out = env_.file("xwininfo.out");
        unlink(out.c_str());
        ct_test::run_program({"/usr/bin/xwininfo", "-id", top, "-tree"}, out, 20s);
        const std::string shown =
            "\n" + xdotool({"search", "--onlyvisible", "--name", "^" + name + "$"});
        std::istringstream in(ct_test::read_file(out));
        const std::string quoted = " \"" + name + "\": ";
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find(quoted), id = line.find("0x");
            if (at == std::string::npos || id == std::string::npos || id > at) continue;
            const std::string wid = std::to_string(std::stoul(line.substr(id), nullptr, 16));
            if (shown.find("\n" + wid + "\n") != std::string::npos) return wid;
        }
        return "";
    }
    // The bytes the programs' dialog sinks hold.
    size_t dialogs_said() const {
        size_t n = 0;
        for (const Program& p : programs_)
            if (!p.dialogs.empty()) n += ct_test::read_file(p.dialogs).size();
        return n;
    }
    // How often the programs reported a name taken from the file name
    // question (their debug output).
    int names_taken() const {
        const std::string mark = "get_image_filename_and_title: cNextImageFileName is ";
        int n = 0;
        for (const Program& p : programs_) {
            const std::string out = p.output();
            for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1))
                n++;
        }
        return n;
    }
    // The image file of `folder` whose name contains `part`, or "".
    std::string file_with(const std::string& folder, const std::string& part) {
        std::string found;
        if (DIR* d = opendir(folder.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string n = e->d_name;
                if (n.find(part) != std::string::npos && n.size() > 3 &&
                    n.compare(n.size() - 3, 3, ".lv") == 0)
                    found = folder + "/" + n;
            }
            closedir(d);
        }
        return found;
    }

    // The session log's text.
    std::string session_log() const {
        return ct_test::read_file(std::string(WMGetLogDirName()) + "/celestorlog.txt");
    }

    ct_test::ArenaEnv env_{"k3"};
    ct_test::Xvfb xvfb_;
    ct_test::ControllerLauncher controller_{env_.file("mc770")};
    std::string pid_file_;
    std::deque<Program> programs_;  // stable references for program()
    std::vector<pid_t> strays_;
};

// The fixture with the controller's simulated peers: the I/O board, whose
// USB socket folder the stage and the laser module share, and the
// controller's test clock.
class PeerProgramTest : public ProgramTest {
  protected:
    // The stage's options for `wheels` wheels on channels 4 on (3: EX, EM
    // and ND; 4: the eyepiece's too), then `extra`.
    static std::vector<std::string> wheel_options(int wheels,
                                                  const std::vector<std::string>& extra = {}) {
        std::vector<std::string> options = {"--wheel",       "4=6:0.3:0.1:2:5", "--wheel",
                                            "5=6:0.3:0.1:2", "--wheel",         "6=6:0.3:0.1:2"};
        if (wheels > 3) options.insert(options.end(), {"--wheel", "7=6:0.3:0.1:2"});
        options.insert(options.end(), extra.begin(), extra.end());
        return options;
    }
    // Starts the board (with `board_options`) and the stage with `wheels`
    // wheels and the `extra` stage options.
    void start_board_and_stage(const std::vector<std::string>& extra = {}, int wheels = 3,
                               const std::vector<std::string>& board_options = {}) {
        ASSERT_TRUE(board_.start(board_options)) << board_.error();
        ASSERT_TRUE(stage_.start(wheel_options(wheels, extra))) << stage_.error();
    }
    // The named filters of the four wheels: EX, EM and eyepiece DAPI, FITC,
    // TRITC, POL, Open, Blank; ND 100% down to Block.
    static ct_test::ini::NamedWheels named_wheels() {
        return {"DAPI FITC TRITC POL Open Blank", "390 475 542 0 0 0",
                "DAPI FITC TRITC POL Open Blank", "435 523 594 0 0 0",
                "100% 50% 10% 1% 0.1% Block",     "0 0.3 1 2 3 7",
                "DAPI FITC TRITC POL Open Blank", "435 523 594 0 0 0"};
    }
    // The controller with the named wheels on the board and stage, the
    // board's two shutters, the emulated cameras and arc lamp; then the
    // system description for its port.
    void start_wheel_controller() {
        ASSERT_NO_FATAL_FAILURE(start_board_and_stage({}, 4));
        ct_test::ControllerOptions options;
        options.args = {"-v"};
        options.microscope_keys = "Quietstep System = 103\nNumber of Lamps = 1";
        options.ini_sections = ct_test::ini::stage_and_named_wheels(named_wheels()) +
                               ct_test::ini::emulated_cameras() +
                               ct_test::ini::board_with_two_shutters() +
                               ct_test::ini::emulated_lamp(1, "Arc");
        ASSERT_TRUE(controller_.start(options)) << controller_.error();
        write_system_description(system_description(controller_.port()));
    }
    // The board, the stage (as above), the laser module and the test clock
    // at 0, which the controller started after it runs on.
    void start_laser_peers(const std::vector<std::string>& extra = {}) {
        ASSERT_NO_FATAL_FAILURE(start_board_and_stage(extra));
        ASSERT_TRUE(module_.start()) << module_.error();
        start_test_clock();
    }
    // The test clock at 0: a controller started from now on runs on it
    // (its sleeps add their time) until the test moves it.
    void start_test_clock() {
        clock_ = env_.file("clock");
        set_clock(0);
        env_.dir().setenv("MC770_TEST_CLOCK", clock_);
    }
    // A verbose controller on the simulated stage-motor system with `ini`.
    void start_peer_controller(const std::string& ini) {
        ct_test::ControllerOptions options;
        options.args = {"-v"};
        options.microscope_keys = "Quietstep System = 103\n";
        options.ini_sections = ini;
        ASSERT_TRUE(controller_.start(options)) << controller_.error();
    }
    // Starts the program with -d on a start-up macro that sizes the image
    // 64 x 64, its windows named, its dialogs in `<tag>.dialogs` (p.dialogs)
    // with the controller's start-up question answered 1, and LV_DATA and
    // LV_MACRO as given; waits for the macro's end and leaves the
    // command-line window in `entry`.
    void start_on_command_line(Program& p, const std::string& tag, const std::string& data,
                               const std::string& macros, std::string* entry) {
        ct_test::write_file(env_.file("Scanora3D_Startup.exp"), "SIZE 64 64\nMESSAGE ready\n");
        const std::string answers = env_.file(tag + ".answers");
        ct_test::write_file(answers, "1\n");
        start(p, {"-d"}, tag,
              {{"WM_NAME_WINDOWS", "1"},
               {"WM_DIALOG_SINK", env_.file(tag + ".dialogs")},
               {"WM_DIALOG_ANSWERS", answers},
               {"LV_DATA", data},
               {"LV_MACRO", macros}});
        ASSERT_TRUE(registered(p, 60s)) << p.output();
        ASSERT_TRUE(ct_test::wait_until(
            [&] { return p.printed("Updating Status Message: \"ready\""); }, 60s))
            << p.output();
        *entry = command_window();
        ASSERT_FALSE(entry->empty()) << p.output();
    }
    void set_clock(long ms) { ct_test::write_file(clock_, std::to_string(ms)); }
    // Whether the laser module logged the line.
    bool module_sent(const std::string& line) const {
        for (const std::string& t : module_.texts())
            if (t == line) return true;
        return false;
    }
    // Through the program's command line: the chassis comes up, each of
    // `lasers` (0-based) gets power and warms up, and past the warm-up a
    // second power change readies it after its power change delay.
    void warm_lasers(Program& p, const std::string& entry, const std::vector<int>& lasers) {
        set_clock(1000);
        ASSERT_TRUE(ct_test::wait_until([&] { return module_sent("wse,1"); }))
            << module_.log_text();
        std::vector<std::string> warming, powered;
        for (int n : lasers) {
            warming.push_back("SETLASERPOWER " + std::to_string(n) + ",50");
            powered.push_back("SETLASERPOWER " + std::to_string(n) + ",60");
        }
        ASSERT_TRUE(run_lines(p, entry, warming, "warming")) << p.output();
        set_clock(110000);
        ASSERT_TRUE(run_lines(p, entry, powered, "powered")) << p.output();
    }

    ct_test::UsbioSim board_;                           // owns the USB socket folder
    ct_test::SimPeer stage_{"sim_stage_motor", false};  // shares it
    ct_test::SimPeer module_{"sim_laser_module"};       // and so does the laser module
    std::string clock_;
};

}  // namespace program_test
