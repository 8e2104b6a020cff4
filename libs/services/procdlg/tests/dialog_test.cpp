// The test program with its dialog up: the input taken from the displayed
// windows at start, the quit request of the session, the closing of the
// input window, and Do It interrupted from its own button.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>

#include "procdlg_fixture.hpp"
// After the fixture: Xlib and the test extension.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using procdlg_test::exists;
using procdlg_test::ProcdlgSession;
using procdlg_test::Shape;
using namespace std::chrono_literals;

constexpr int kGateFd = 10, kReadyFd = 11;

class ProcdlgDialog : public ProcdlgSession {
  protected:
    void SetUp() override {
        ProcdlgSession::SetUp();
        if (HasFatalFailure()) return;
        env_.dir().unsetenv("PROCDLG_TEST_BATCH");
        env_.dir().setenv("WM_NAME_WINDOWS", "1");
        calls_ = env_.file("calls.txt");
        env_.dir().setenv("PROCDLG_TEST_LOG", calls_);
        registry_ = "/tmp/.Celestor_PIDS_" + env_.user();
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            ct_test::wait_child(pid_, 30s);
        }
        if (display_) XCloseDisplay(display_);
        for (int fd : fds_) close(fd);
        std::remove(registry_.c_str());
        ProcdlgSession::TearDown();
    }

    // Starts the program; with `gated` its routine waits on the test's pipes.
    void start(const std::vector<std::string>& args, bool gated = false) {
        int gate[2] = {-1, -1}, ready[2] = {-1, -1};
        if (gated) {
            ASSERT_EQ(pipe(gate), 0);
            ASSERT_EQ(pipe(ready), 0);
            env_.dir().setenv("PROCDLG_TEST_GATE_FD", std::to_string(kGateFd));
            env_.dir().setenv("PROCDLG_TEST_READY_FD", std::to_string(kReadyFd));
        }
        std::vector<std::string> all{program()};
        all.insert(all.end(), args.begin(), args.end());
        const std::string log = env_.file("run.log");
        std::fflush(nullptr);
        pid_t parent = getpid();
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            ct_test::end_with_parent(parent);
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(out, 1);
            dup2(out, 2);
            if (gated) {
                dup2(gate[0], kGateFd);
                dup2(ready[1], kReadyFd);
            }
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (gated) {
            close(gate[0]);
            close(ready[1]);
            gate_ = gate[1];
            ready_ = ready[0];
            fds_ = {gate_, ready_};
        }
    }

    // The program runs its event loop once it is in the registry.
    bool registered() {
        const std::string entry = "^-1^" + std::to_string(pid_) + "\n";
        return ct_test::wait_until(
            [&] { return ct_test::read_file(registry_).find(entry) != std::string::npos; }, 30s);
    }

    // Exit status of the program, -1 when it did not end in time.
    int wait_exit() {
        int status = ct_test::wait_child(pid_, 30s);
        pid_ = -1;
        return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    int quit() {
        kill(pid_, SIGQUIT);
        return wait_exit();
    }

    std::string program_log() {
        return ct_test::read_file(env_.home() + "/celestor-logs/celestorlog.txt");
    }

    // The X window named `name` (WM_NAME_WINDOWS), 0 when none appears.
    Window find_window(const std::string& name, std::chrono::seconds bound = 20s) {
        Window found = 0;
        ct_test::wait_until(
            [&] {
                std::string cmd = "DISPLAY=" + xvfb_.display() +
                                  " xdotool search --onlyvisible --name '^" + name +
                                  "$' 2>/dev/null";
                FILE* pipe = popen(cmd.c_str(), "r");
                if (!pipe) return false;
                unsigned long id = 0;
                if (std::fscanf(pipe, "%lu", &id) == 1) found = id;
                pclose(pipe);
                return found != 0;
            },
            bound);
        return found;
    }

    // A click of button 1 in the middle of the window.
    void click(Window w) {
        if (!display_) display_ = XOpenDisplay(xvfb_.display().c_str());
        ASSERT_NE(display_, nullptr);
        // Without a window manager the session's windows may cover the
        // dialog: raise its top-level window first.
        Window top = w, root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        while (XQueryTree(display_, top, &root, &parent, &children, &count) && parent != root) {
            if (children) XFree(children);
            top = parent;
        }
        if (children) XFree(children);
        XRaiseWindow(display_, top);
        XSync(display_, False);
        XWindowAttributes a;
        ASSERT_TRUE(XGetWindowAttributes(display_, w, &a));
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(display_, w, DefaultRootWindow(display_), a.width / 2, a.height / 2,
                              &x, &y, &child);
        // The pointer is inside the button before xdotool moves and clicks:
        // a press right after entering from outside does not activate it.
        XTestFakeMotionEvent(display_, -1, x, y, 0);
        XSync(display_, False);
        const std::string out = env_.file("xdotool.out");
        std::string cmd = "DISPLAY=" + xvfb_.display() + " xdotool mousemove --window " +
                          std::to_string(w) + " 10 10 click 1 >" + out + " 2>&1";
        ASSERT_EQ(system(cmd.c_str()), 0) << ct_test::read_file(out);
        XSync(display_, False);
    }

    // Named windows of the top-level window holding `inside`, in reading
    // order (rows top to bottom, left to right).
    std::vector<Window> named_in(const std::string& pattern, Window inside) {
        std::vector<Window> found;
        if (!display_) display_ = XOpenDisplay(xvfb_.display().c_str());
        if (!display_) return found;
        std::string cmd = "DISPLAY=" + xvfb_.display() + " xdotool search --onlyvisible --name '" +
                          pattern + "' 2>/dev/null";
        FILE* pipe = popen(cmd.c_str(), "r");
        if (!pipe) return found;
        std::vector<std::pair<std::pair<int, int>, Window>> placed;
        unsigned long id = 0;
        const Window top = top_of(inside);
        while (std::fscanf(pipe, "%lu", &id) == 1) {
            if (top_of(id) != top) continue;
            int x = 0, y = 0;
            Window child;
            XTranslateCoordinates(display_, id, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
            placed.push_back({{y, x}, id});
        }
        pclose(pipe);
        std::sort(placed.begin(), placed.end());
        for (auto& p : placed) found.push_back(p.second);
        return found;
    }
    Window top_of(Window w) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        while (XQueryTree(display_, w, &root, &parent, &children, &count) && parent != root) {
            if (children) XFree(children);
            children = nullptr;
            w = parent;
        }
        if (children) XFree(children);
        return w;
    }

    // Chooses the item `down` places below the current one of an option
    // menu (a click posts it, then Down keys and Return) until the window
    // named `shows` appears. Keys that reach the menu before it follows the
    // keyboard leave the current item chosen; the menu is posted again then.
    bool choose_option(Window menu, const std::string& item, int down, const std::string& shows) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display_, menu, &a)) return false;
        int mx = 0, my = 0;
        Window child;
        XTranslateCoordinates(display_, menu, DefaultRootWindow(display_), a.width / 2,
                              a.height / 2, &mx, &my, &child);
        auto key = [&](KeySym k) {
            KeyCode code = XKeysymToKeycode(display_, k);
            XTestFakeKeyEvent(display_, code, True, 0);
            XTestFakeKeyEvent(display_, code, False, 0);
            XSync(display_, False);
        };
        for (int attempt = 0; attempt < 5; ++attempt) {
            // The button goes up once the menu shows.
            XTestFakeMotionEvent(display_, -1, mx, my, 0);
            XTestFakeButtonEvent(display_, 1, True, 0);
            XSync(display_, False);
            const bool posted = find_window(item) != 0;
            XTestFakeButtonEvent(display_, 1, False, 0);
            XSync(display_, False);
            if (!posted) return false;
            // A slow release may have chosen the item under the pointer.
            if (keyboard_held(true, 5s)) {
                for (int i = 0; i < down; ++i) key(XK_Down);
                key(XK_Return);
            }
            // The menu is down again once the keyboard is free.
            if (!keyboard_held(false, 10s)) {
                key(XK_Escape);
                if (!keyboard_held(false, 20s)) return false;
            }
            if (find_window(shows, 5s) != 0) return true;
        }
        return false;
    }

    // Waits until another client holds the keyboard (a posted menu) or, with
    // `held` false, until none does.
    bool keyboard_held(bool held, std::chrono::seconds bound) {
        return ct_test::wait_until(
            [&] {
                int grab = XGrabKeyboard(display_, DefaultRootWindow(display_), False,
                                         GrabModeAsync, GrabModeAsync, CurrentTime);
                if (grab == GrabSuccess) XUngrabKeyboard(display_, CurrentTime);
                XSync(display_, False);
                return grab == (held ? AlreadyGrabbed : GrabSuccess);
            },
            bound);
    }

    // Replaces the text of a field and activates it.
    void type_into(Window field, const std::string& text) {
        click(field);
        const std::string out = env_.file("xdotool.out");
        std::string cmd = "DISPLAY=" + xvfb_.display() +
                          " xdotool key Home shift+End BackSpace "
                          "type '" +
                          text + "' >" + out + " 2>&1 && DISPLAY=" + xvfb_.display() +
                          " xdotool key Return >>" + out + " 2>&1";
        ASSERT_EQ(system(cmd.c_str()), 0) << ct_test::read_file(out);
        XSync(display_, False);
    }

    // Waits until the output file holds a finished run (its title written).
    bool output_done(const std::string& in, const std::string& out, std::vector<int> xy,
                     std::vector<int> z, const std::string& waves, procdlg_test::Report* r) {
        return ct_test::wait_until(
            [&] {
                if (!exists(out)) return false;
                *r = check(in, out, "double", xy, z, {0, 0, 1}, waves);
                return r->count("title1") > 0 && (*r)["pixels"] == "ok";
            },
            20s);
    }

    // Ends the session as its launcher does, through CTShutDown, with `during`
    // run while the shutdown waits; then starts a fresh one for TearDown.
    void shut_down(const std::function<void()>& during) {
        IWDetach();
        int stopped = -1;
        std::thread stopper([&] { stopped = launcher("stop"); });
        during();
        stopper.join();
        EXPECT_EQ(stopped, 0) << ct_test::read_file(env_.file("launcher.log"));
        ASSERT_EQ(launcher("start"), 0) << ct_test::read_file(env_.file("launcher.log"));
        ASSERT_EQ(IWAttach(), 1);
        scb_ = IW_imwin_ptr;
    }

    // One section of the gated routine: waits until it starts, lets it run.
    bool section() { return wait_ready() && write(gate_, "g", 1) == 1; }
    bool wait_ready() {
        pollfd p{ready_, POLLIN, 0};
        char c;
        return poll(&p, 1, 20000) == 1 && read(ready_, &c, 1) == 1;
    }

    struct Box {
        int x = 0, y = 0, w = 0, h = 0;
    };
    // The window's rectangle in the coordinates of `top`.
    Box box_in(Window w, Window top) {
        Box b;
        XWindowAttributes a;
        if (!XGetWindowAttributes(display_, w, &a)) return b;
        Window child;
        XTranslateCoordinates(display_, w, top, 0, 0, &b.x, &b.y, &child);
        b.w = a.width;
        b.h = a.height;
        return b;
    }
    std::string name_of(Window w) {
        char* text = nullptr;
        std::string n = XFetchName(display_, w, &text) && text ? text : "?";
        if (text) XFree(text);
        return n;
    }

    // Every pair of displayed sibling windows below `w` that overlap, and
    // every displayed window cut off at the right by its parent, as text.
    std::vector<std::string> overlaps_below(Window w) {
        std::vector<std::string> found;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        XWindowAttributes own;
        if (!XGetWindowAttributes(display_, w, &own)) return found;
        if (!XQueryTree(display_, w, &root, &parent, &children, &count)) return found;
        std::vector<std::pair<Window, XWindowAttributes>> shown;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(display_, children[i], &a) && a.map_state == IsViewable)
                shown.push_back({children[i], a});
        }
        if (children) XFree(children);
        for (size_t i = 0; i < shown.size(); ++i) {
            const XWindowAttributes& a = shown[i].second;
            if (a.x + a.width + 2 * a.border_width > own.width)
                found.push_back(name_of(shown[i].first) + " is cut off by " + name_of(w));
            for (size_t j = i + 1; j < shown.size(); ++j) {
                const XWindowAttributes& b = shown[j].second;
                const int aw = a.width + 2 * a.border_width, ah = a.height + 2 * a.border_width;
                const int bw = b.width + 2 * b.border_width, bh = b.height + 2 * b.border_width;
                if (a.x < b.x + bw && b.x < a.x + aw && a.y < b.y + bh && b.y < a.y + ah)
                    found.push_back(name_of(shown[i].first) + " covers " + name_of(shown[j].first));
            }
            for (auto& more : overlaps_below(shown[i].first)) found.push_back(more);
        }
        return found;
    }

    // The pixels of a box of the screenshot, one string per row: '#' for the
    // black of enabled text, '.' for anything else.
    static std::vector<std::string> ink(const monitor_test::Rgb& shot, const Box& b) {
        std::vector<std::string> rows;
        for (int y = b.y; y < b.y + b.h && y < shot.height; ++y) {
            std::string row;
            for (int x = b.x; x < b.x + b.w && x < shot.width; ++x) {
                const uint8_t* p = shot.at(x, y);
                row += p[0] + p[1] + p[2] < 100 ? '#' : '.';
            }
            rows.push_back(row);
        }
        return rows;
    }
    // The glyphs of inked rows: each run of columns holding ink, its columns
    // one after the other.
    static std::vector<std::string> glyphs(const std::vector<std::string>& rows) {
        std::vector<std::string> found;
        std::string current;
        const size_t width = rows.empty() ? 0 : rows[0].size();
        for (size_t x = 0; x < width; ++x) {
            std::string column;
            for (auto& row : rows) column += row[x];
            if (column.find('#') != std::string::npos) {
                current += column;
            } else if (!current.empty()) {
                found.push_back(current);
                current.clear();
            }
        }
        if (!current.empty()) found.push_back(current);
        return found;
    }
    // The box's pixels, for comparing what two widgets show.
    static std::vector<uint8_t> pixels(const monitor_test::Rgb& shot, const Box& b) {
        std::vector<uint8_t> out;
        for (int y = b.y; y < b.y + b.h && y < shot.height; ++y)
            for (int x = b.x; x < b.x + b.w && x < shot.width; ++x)
                out.insert(out.end(), shot.at(x, y), shot.at(x, y) + 3);
        return out;
    }
    // Moves the pointer off every window: no shell of the program has the
    // keyboard focus, so no text field shows a blinking cursor.
    void pointer_away() {
        Screen* screen = DefaultScreenOfDisplay(display_);
        XTestFakeMotionEvent(display_, -1, WidthOfScreen(screen) - 1, HeightOfScreen(screen) - 1,
                             0);
        XSync(display_, False);
    }

    pid_t pid_ = -1;
    int gate_ = -1, ready_ = -1;
    std::vector<int> fds_;
    Display* display_ = nullptr;
    std::string calls_, registry_;
};

TEST_F(ProcdlgDialog, TheSingleOrdinaryWindowBecomesTheInputAtStart) {
    ASSERT_NE(open_window(5, 32, 24), nullptr);
    place(5, 46, 38);
    ASSERT_EQ(IMOpen(8, "8", "scratch"), 0);
    IMWrHdr2(8, 1);
    start({});
    ASSERT_TRUE(registered()) << ct_test::read_file(env_.file("run.log"));
    EXPECT_EQ(ct_test::read_file(calls_), "input 5\n");
    EXPECT_EQ(quit(), 0);
    EXPECT_NE(program_log().find("procdlg_testprog: Exiting..."), std::string::npos);
}

TEST_F(ProcdlgDialog, TwoOrdinaryWindowsFillNoInput) {
    ASSERT_NE(open_window(5, 32, 24), nullptr);
    ASSERT_NE(open_window(6, 32, 24), nullptr);
    start({});
    ASSERT_TRUE(registered()) << ct_test::read_file(env_.file("run.log"));
    EXPECT_EQ(ct_test::read_file(calls_), "");
    EXPECT_EQ(quit(), 0);
}

TEST_F(ProcdlgDialog, ClosingTheInputWindowEndsTheProgram) {
    ASSERT_NE(open_window(5, 32, 24), nullptr);
    place(5, 46, 38);
    start({});
    ASSERT_TRUE(registered()) << ct_test::read_file(env_.file("run.log"));
    ASSERT_EQ(ct_test::read_file(calls_), "input 5\n");
    IWDeleteWin(5, 1);
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_NE(program_log().find("procdlg_testprog: Exiting because Input source was closed..."),
              std::string::npos)
        << program_log();
}

TEST_F(ProcdlgDialog, AQuitRequestDuringARunEndsAfterTheSection) {
    Shape s;
    const std::string in = env_.file("a.lv"), out = env_.file("a_PDT.lv");
    write_input(in, s);
    env_.dir().setenv("PROCDLG_TEST_ROUTINE", "gate");
    start({in, out}, true);
    ASSERT_TRUE(registered()) << ct_test::read_file(env_.file("run.log"));
    Window do_it = find_window("  Do It  ");
    ASSERT_NE(do_it, 0u);
    click(do_it);
    ASSERT_TRUE(wait_ready());
    kill(pid_, SIGQUIT);
    ASSERT_EQ(write(gate_, "g", 1), 1);
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_NE(program_log().find("procdlg_testprog: Exiting..."), std::string::npos);
    EXPECT_EQ(ct_test::read_file(calls_).find("section in 1 "), std::string::npos)
        << "a second section ran";
}

TEST_F(ProcdlgDialog, AnInterruptKeepsTheCompleteWavelengths) {
    Shape s;
    s.nz = 2;
    s.waves = {528, 617, 685};
    const std::string in = env_.file("a.lv"), out = env_.file("a_PDT.lv");
    write_input(in, s);
    ct_test::write_file(env_.file("answers.txt"), "1\n");
    env_.dir().setenv("WM_DIALOG_ANSWERS", env_.file("answers.txt"));
    env_.dir().setenv("PROCDLG_TEST_ROUTINE", "gate");
    start({in, out}, true);
    ASSERT_TRUE(registered()) << ct_test::read_file(env_.file("run.log"));
    Window do_it = find_window("  Do It  ");
    ASSERT_NE(do_it, 0u);
    click(do_it);
    ASSERT_TRUE(section());
    ASSERT_TRUE(section());
    // The first section of the second wavelength: interrupt while it runs.
    ASSERT_TRUE(wait_ready());
    click(do_it);
    ASSERT_EQ(write(gate_, "g", 1), 1);
    const std::string truncated = "Output Image was truncated due to Interrupt request.";
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            auto posted = dialogs("POSTINFO");
            return std::find(posted.begin(), posted.end(), truncated) != posted.end();
        },
        20s))
        << ct_test::read_file(sink_);
    auto confirms = dialogs("CONFIRM");
    EXPECT_EQ(confirms, std::vector<std::string>{"Are You Sure?"});
    EXPECT_EQ(quit(), 0);
    auto r = check(in, out, "double", {0, 0, 32, 24}, {0, 1, 1}, {0, 0, 1}, "0");
    EXPECT_EQ(r["nw"], "1") << r["all"];
    EXPECT_EQ(r["waves"], "528");
    EXPECT_EQ(r["pixels"], "ok") << r["all"];
    EXPECT_EQ(r["title1"], "X:(1 32) Y:(1 24) Z:(1 2 1) T:(1 1 1)") << r["all"];
}

// A read that fails in the second time point ends the run after its error;
// the output keeps the first time point only, whose sections were written.
TEST_F(ProcdlgDialog, AFailedReadKeepsTheTimePointsBeforeIt) {
    Shape s;
    s.nz = 2;
    s.nt = 3;
    const std::string in = env_.file("cut.lv"), out = env_.file("cut_PDT.lv");
    write_input(in, s);
    // Time point 1 and a part of the first plane of time point 2 are left.
    const auto size = std::filesystem::file_size(in);
    ASSERT_EQ(truncate(in.c_str(), off_t(size) - 32 * 24 * 2 * 4 + 100), 0);
    start({in, out});
    ASSERT_TRUE(registered()) << ct_test::read_file(env_.file("run.log"));
    Window do_it = find_window("  Do It  ");
    ASSERT_NE(do_it, 0u);
    click(do_it);
    const std::string error = "Could not read input slot 1 at Z 1 Wave 1 Time 2 Panel 1: ";
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            for (const std::string& e : dialogs("ERROR"))
                if (e.rfind(error, 0) == 0) return true;
            return false;
        },
        20s))
        << ct_test::read_file(sink_);
    EXPECT_EQ(quit(), 0);
    ASSERT_EQ(IMOpen(41, out.c_str(), "ro"), 0);
    int nz = 0, nw = 0, nt = 0, np = 0;
    EXPECT_EQ(IMRtZWTP2(41, &nz, &nw, &nt, &np), 0);
    IMClose(41);
    EXPECT_EQ(nz, 2);
    EXPECT_EQ(nt, 1);
}

// An earlier file under the output name stays as it was when the run that
// was to replace it fails or is ended by a quit request; a quit leaves no
// part of a new output either.
TEST_F(ProcdlgDialog, AFailedOrQuitRunLeavesTheEarlierOutputAsItWas) {
    struct Case {
        const char* name;
        bool earlier;  // a file under the output name before the run
        bool quit;     // the session's quit request during the run, else a failed read
    };
    const Case cases[] = {
        {"failed read over an earlier file", true, false},
        {"quit over an earlier file", true, true},
        {"quit on a new name", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shape s;
        s.nz = 2;
        s.nt = 3;
        const std::string in = env_.file("cut.lv"), out = env_.file("cut_PDT.lv");
        std::remove(out.c_str());
        std::remove(sink_.c_str());
        write_input(in, s);
        if (!c.quit) {
            // The read of the second time point fails.
            const auto size = std::filesystem::file_size(in);
            ASSERT_EQ(truncate(in.c_str(), off_t(size) - 32 * 24 * 2 * 4 + 100), 0);
        }
        std::string before;
        if (c.earlier) {
            Shape earlier;
            earlier.nx = 8;
            write_input(out, earlier);
            before = ct_test::read_file(out);
        }
        if (c.quit) {
            env_.dir().setenv("PROCDLG_TEST_ROUTINE", "gate");
        } else {
            env_.dir().unsetenv("PROCDLG_TEST_ROUTINE");
            env_.dir().unsetenv("PROCDLG_TEST_GATE_FD");
            env_.dir().unsetenv("PROCDLG_TEST_READY_FD");
        }
        start({in, out}, c.quit);
        ASSERT_TRUE(registered()) << ct_test::read_file(env_.file("run.log"));
        Window do_it = find_window("  Do It  ");
        ASSERT_NE(do_it, 0u);
        click(do_it);
        if (c.quit) {
            ASSERT_TRUE(wait_ready());
            kill(pid_, SIGQUIT);
            ASSERT_EQ(write(gate_, "g", 1), 1);
            EXPECT_EQ(wait_exit(), 0);
            for (int fd : fds_) close(fd);
            fds_.clear();
        } else {
            const std::string error = "Could not read input slot 1 at Z 1 Wave 1 Time 2 Panel 1: ";
            ASSERT_TRUE(ct_test::wait_until(
                [&] {
                    for (const std::string& e : dialogs("ERROR"))
                        if (e.rfind(error, 0) == 0) return true;
                    return false;
                },
                20s))
                << ct_test::read_file(sink_);
            EXPECT_EQ(quit(), 0);
        }
        if (c.earlier)
            EXPECT_TRUE(ct_test::read_file(out) == before) << "the earlier output changed";
        else
            EXPECT_FALSE(exists(out)) << "a part of the output was left";
        for (const auto& e : std::filesystem::directory_iterator(env_.home()))
            EXPECT_NE(e.path().filename().string().rfind(".cut_PDT.lv.", 0), 0u)
                << "a temporary was left: " << e.path();
    }
}

// The progress row of the mapped dialog follows the run: the section under
// way shows in the field below the status bar, blanks once the run is done.
TEST_F(ProcdlgDialog, TheProgressRowShowsTheSectionUnderWay) {
    Shape s;
    s.nz = 3;
    const std::string in = env_.file("a.lv"), out = env_.file("a_PDT.lv");
    write_input(in, s);
    env_.dir().setenv("PROCDLG_TEST_ROUTINE", "gate");
    env_.dir().setenv("WM_NAME_CONTENTS", "1");  // names the status bar "scale:"
    start({in, out}, true);
    ASSERT_TRUE(registered()) << ct_test::read_file(env_.file("run.log"));
    Window do_it = find_window("  Do It  ");
    ASSERT_NE(do_it, 0u);
    auto scales = named_in("^scale:$", do_it);
    ASSERT_EQ(scales.size(), 1u);
    const Window top = top_of(do_it);
    const Box bar = box_in(scales[0], top);
    Window field = 0;
    for (Window w : named_in("^field:", do_it))
        if (box_in(w, top).y > bar.y) {
            field = w;
            break;
        }
    ASSERT_NE(field, 0u);
    pointer_away();
    // The inked pixels inside the field's border.
    auto inked = [&] {
        Box b = box_in(field, top);
        b = {b.x + 4, b.y + 4, b.w - 8, b.h - 8};
        int n = 0;
        for (auto& row : ink(screenshot(top), b)) n += int(std::count(row.begin(), row.end(), '#'));
        return n;
    };
    const int idle = inked();
    click(do_it);
    ASSERT_TRUE(section());
    // The second section waits in the routine; the first one's events are done.
    ASSERT_TRUE(wait_ready());
    EXPECT_GT(inked(), idle + 20);
    ASSERT_EQ(write(gate_, "g", 1), 1);
    ASSERT_TRUE(section());
    procdlg_test::Report r;
    EXPECT_TRUE(output_done(in, out, {0, 0, 32, 24}, {0, 2, 1}, "0", &r)) << r["all"];
    EXPECT_TRUE(ct_test::wait_until([&] { return inked() == idle; }, 20s));
    EXPECT_EQ(quit(), 0);
}

TEST_F(ProcdlgDialog, TheWavelengthTogglesShowTheInputAndPickTheOutputs) {
    Shape s;
    s.nz = 2;
    s.waves = {528, 617, 685};
    const std::string in = env_.file("a.lv"), out = env_.file("a_PDT.lv");
    write_input(in, s);
    start({in, out});
    ASSERT_TRUE(registered()) << ct_test::read_file(env_.file("run.log"));
    Window do_it = find_window("  Do It  ");
    ASSERT_NE(do_it, 0u);
    for (const char* wave : {"528", "617", "685"}) EXPECT_NE(find_window(wave), 0u) << wave;
    EXPECT_EQ(named_in("^---$", do_it).size(), 2u);

    // The dialog and its Region Details as drawn.
    auto dialog = screenshot(top_of(do_it));
    EXPECT_GT(dialog.width, 100);
    EXPECT_GT(dialog.height, 100);
    Window details_button = find_window("Details...");
    ASSERT_NE(details_button, 0u);
    click(details_button);
    Window details = find_window("Region Details");
    ASSERT_NE(details, 0u);
    auto shot = screenshot(details);
    bool dark = false, light = false;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            const uint8_t* p = shot.at(x, y);
            dark |= p[0] + p[1] + p[2] < 100;
            light |= p[0] + p[1] + p[2] > 400;
        }
    EXPECT_TRUE(dark && light) << "Region Details drew no text";
    // X, Y, width, height; Z and T with their steps.
    EXPECT_EQ(named_in("^field:X/Y/Width/Height$", details).size(), 4u);
    EXPECT_EQ(named_in("^field:Z .Start/End/Inc.$", details).size(), 3u);

    // The second wavelength switched off: the output holds the other two.
    click(find_window("617"));
    click(do_it);
    procdlg_test::Report r;
    EXPECT_TRUE(output_done(in, out, {0, 0, 32, 24}, {0, 1, 1}, "0,2", &r)) << r["all"];
    EXPECT_EQ(r["waves"], "528,685") << r["all"];
    EXPECT_EQ(quit(), 0);
}

TEST_F(ProcdlgDialog, RegionFieldsCountFromOneAndAStartBeyondTheWidthResets) {
    Shape s;
    const std::string in = env_.file("a.lv"), out = env_.file("a_PDT.lv");
    const std::string again = env_.file("b_PDT.lv");
    write_input(in, s);
    start({in, out});
    ASSERT_TRUE(registered()) << ct_test::read_file(env_.file("run.log"));
    Window do_it = find_window("  Do It  ");
    ASSERT_NE(do_it, 0u);
    click(find_window("Details..."));
    Window details = find_window("Region Details");
    ASSERT_NE(details, 0u);
    auto fields = named_in("^field:X/Y/Width/Height$", details);
    ASSERT_EQ(fields.size(), 4u);
    // Start column 5 and width 10 are data columns 4 to 13.
    type_into(fields[0], "5");
    type_into(fields[2], "10");
    click(do_it);
    procdlg_test::Report r;
    EXPECT_TRUE(output_done(in, out, {4, 0, 10, 24}, {0, 2, 1}, "0", &r))
        << r["all"] << ct_test::read_file(sink_) << ct_test::read_file(env_.file("run.log"));
    EXPECT_EQ(r["title1"], "X:(5 14) Y:(1 24) Z:(1 3 1) T:(1 1 1)") << r["all"];

    // Column 40 of 32: X and Y are the whole input again.
    type_into(fields[0], "40");
    Window output_field = named_in("^field:Output$", do_it).at(0);
    type_into(output_field, again);
    click(do_it);
    EXPECT_TRUE(output_done(in, again, {0, 0, 32, 24}, {0, 2, 1}, "0", &r)) << r["all"];
    EXPECT_EQ(quit(), 0);
}

TEST_F(ProcdlgDialog, TheSessionsShutdownEndsTheProgramIdleAndDuringARun) {
    for (bool running : {false, true}) {
        SCOPED_TRACE(running ? "during a run" : "idle");
        Shape s;
        const std::string in = env_.file("a.lv"), out = env_.file("a_PDT.lv");
        write_input(in, s);
        std::remove(calls_.c_str());
        const std::string closes = env_.file("closes.txt");
        std::remove(closes.c_str());
        env_.dir().setenv("PROCDLG_TEST_CLOSE_LOG", closes);
        const size_t mark = program_log().size();
        auto logged = [&](const std::string& line) {
            return program_log().find(line, mark) != std::string::npos;
        };
        env_.dir().setenv("PROCDLG_TEST_ROUTINE", running ? "gate" : "double");
        start({in, out}, running);
        ASSERT_TRUE(registered()) << ct_test::read_file(env_.file("run.log"));
        if (running) {
            Window do_it = find_window("  Do It  ");
            ASSERT_NE(do_it, 0u);
            click(do_it);
            ASSERT_TRUE(wait_ready());
        }
        shut_down([&] {
            if (!running) return;
            // The quit request is noted while the section runs; the
            // section then ends and no other starts.
            EXPECT_TRUE(ct_test::wait_until(
                [&] { return logged("Sending Quit Message to program procdlg_testprog"); }, 20s))
                << program_log();
            EXPECT_EQ(write(gate_, "g", 1), 1);
        });
        EXPECT_EQ(wait_exit(), 0);
        EXPECT_TRUE(logged("procdlg_testprog: Exiting...")) << program_log();
        // The open input was closed on the way out.
        EXPECT_EQ(ct_test::read_file(closes), "closed\n");
        EXPECT_EQ(ct_test::read_file(calls_).find("section in 1 "), std::string::npos);
        for (int fd : fds_) close(fd);
        fds_.clear();
    }
}

TEST_F(ProcdlgDialog, AnInputWithoutIdentifierIsRefusedEachTimeItIsGiven) {
    const std::string fifo = env_.file("fifo.lv"), other = env_.file("other.lv");
    for (const std::string& name : {fifo, other}) {
        ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
        int held = open(name.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(held, 0);
        fds_.push_back(held);
    }
    const std::string text = "Could Not Find ID in Input File\nIs this a Celestor file?";
    auto shown = [&](size_t times) {
        return ct_test::wait_until(
            [&] {
                auto errors = dialogs("ERROR");
                return size_t(std::count(errors.begin(), errors.end(), text)) == times;
            },
            20s);
    };
    start({fifo, env_.file("o")});
    ASSERT_TRUE(registered()) << ct_test::read_file(env_.file("run.log"));
    EXPECT_TRUE(shown(1)) << ct_test::read_file(sink_);
    // A second such name typed into the field is refused the same way.
    Window do_it = find_window("  Do It  ");
    ASSERT_NE(do_it, 0u);
    auto input = named_in("^field:Input$", do_it);
    ASSERT_EQ(input.size(), 1u);
    type_into(input[0], other);
    EXPECT_TRUE(shown(2)) << ct_test::read_file(sink_);
    EXPECT_EQ(quit(), 0);
}

}  // namespace

TEST_F(ProcdlgDialog, CurrentSectionRunsTheDisplayedPlaneIntoAScratchWindow) {
    const int nx = 32, ny = 24;
    ASSERT_NE(open_window(5, nx, ny, 3), nullptr);
    place(5, 46, 38);
    double expected = 0;
    for (int z = 0; z < 3; ++z) {
        std::vector<uint16_t> plane(size_t(nx) * ny);
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) plane[size_t(y) * nx + x] = uint16_t(z * 100 + x % 7 + y);
        ASSERT_TRUE(write_plane(5, nx, ny, z, 0, 0, plane));
        if (z == 2)
            for (uint16_t v : plane) expected += 2.0 * v + 1;
    }
    expected /= double(nx) * ny;
    ASSERT_EQ(IWAlDisSec_ZWTP(5, 2, 0, 0, 0), 1);
    start({"5", "18"});
    ASSERT_TRUE(registered()) << ct_test::read_file(env_.file("run.log"));
    Window do_it = find_window("  Do It  ");
    ASSERT_NE(do_it, 0u);
    auto menus = named_in("^option:", do_it);
    ASSERT_EQ(menus.size(), 1u);
    ASSERT_TRUE(choose_option(menus[0], "Current Section", 1, "Do Section"));
    Window do_section = find_window("Do Section");
    ASSERT_NE(do_section, 0u);
    click(do_section);
    float min = 0, max = 0, mean = 0;
    int nz = 0, nw = 0, nt = 0, np = 0;
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            if (IWIsWinExist(18) != 1 || IMOpen(18, "18", "ro") != 0) return false;
            bool done = IMRtZWTP2(18, &nz, &nw, &nt, &np) == 0 &&
                        IMRtWavMMM(18, 0, &min, &max, &mean) == 0 && mean > 0;
            IMClose(18);
            return done;
        },
        20s))
        << ct_test::read_file(sink_) << ct_test::read_file(calls_) << program_log();
    EXPECT_EQ(nz, 1);
    EXPECT_EQ(nw, 1);
    EXPECT_NEAR(mean, expected, 1e-3 * expected);
    EXPECT_EQ(min, 2 * 200 + 1);
    // One routine call, on the displayed plane.
    const std::string calls = ct_test::read_file(calls_);
    EXPECT_EQ(calls.find("section "), calls.rfind("section ")) << calls;
    EXPECT_NE(calls.find("section in 2 0 0 0"), std::string::npos) << calls;
    EXPECT_EQ(quit(), 0);
    // The scratch output goes with the program.
    EXPECT_TRUE(ct_test::wait_until([] { return IWIsWinExist(18) != 1; }, 20s));
}

TEST_F(ProcdlgDialog, ASelectRegionDragFillsTheRegion) {
    const int nx = 64, ny = 48;
    ASSERT_NE(open_window(5, nx, ny), nullptr);
    place(5, nx + 14, ny + 14);
    ASSERT_TRUE(write_plane(5, nx, ny, 0, 0, 0, std::vector<uint16_t>(size_t(nx) * ny, 300)));
    const std::string out = env_.file("sel_PDT.lv");
    start({"5", out});
    ASSERT_TRUE(registered()) << ct_test::read_file(env_.file("run.log"));
    Window do_it = find_window("  Do It  ");
    ASSERT_NE(do_it, 0u);
    click(find_window("Select Region"));
    auto root_of = [&](int x, int y, int& rx, int& ry) {
        int column = -1, row = -1;
        data_to_area(5, 0, x, y, column, row);
        Window child;
        XTranslateCoordinates(display_, Window(scb_->windows[5].overlayWindow),
                              DefaultRootWindow(display_), column, row, &rx, &ry, &child);
    };
    int fx = 0, fy = 0, tx = 0, ty = 0;
    root_of(10, 8, fx, fy);
    root_of(14, 16, tx, ty);
    auto drawn = [&](const std::string& line) {
        const std::string calls = ct_test::read_file(calls_);
        size_t last = calls.rfind("drawn ");
        return last != std::string::npos && calls.compare(last, line.size() + 1, line + "\n") == 0;
    };
    const size_t before = ct_test::read_file(calls_).size();
    XTestFakeMotionEvent(display_, -1, 2, 2, 0);
    XTestFakeMotionEvent(display_, -1, fx, fy, 0);
    XTestFakeButtonEvent(display_, 1, True, 0);
    XSync(display_, False);
    // The motions reach the program once the press has armed the drag: move
    // to and fro until one is seen, then settle on the target.
    int step = 0;
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            XTestFakeMotionEvent(display_, -1, step++ % 2 ? tx : tx - 1, ty, 0);
            XSync(display_, False);
            return ct_test::read_file(calls_).find("drawn ", before) != std::string::npos;
        },
        20s))
        << ct_test::read_file(env_.file("run.log"));
    XTestFakeMotionEvent(display_, -1, tx, ty, 0);
    XSync(display_, False);
    EXPECT_TRUE(ct_test::wait_until([&] { return drawn("drawn 10 8 14 16"); }, 20s))
        << ct_test::read_file(calls_);
    const size_t released = ct_test::read_file(calls_).size();
    XTestFakeButtonEvent(display_, 1, False, 0);
    XSync(display_, False);
    EXPECT_TRUE(ct_test::wait_until(
        [&] { return ct_test::read_file(calls_).size() > released && drawn("drawn 10 8 14 16"); },
        20s))
        << ct_test::read_file(calls_);
    click(do_it);
    int size[3] = {}, sampling[3] = {}, origin[3] = {};
    std::string title;
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            if (!exists(out) || IMOpen(40, out.c_str(), "ro") != 0) return false;
            char titles[10 * 80 + 1] = {};
            int count = 0;
            IMRtSiz(40, size, sampling, origin);
            // The run's title comes last.
            if (IMRtLab(40, titles, &count) == 0 && count >= 1 && count <= 10)
                title.assign(titles + 80 * (count - 1), strnlen(titles + 80 * (count - 1), 80));
            IMClose(40);
            return !title.empty();
        },
        20s))
        << ct_test::read_file(sink_) << ct_test::read_file(calls_) << program_log();
    EXPECT_EQ(size[0], 5);
    EXPECT_EQ(size[1], 9);
    EXPECT_EQ(title.substr(0, title.find_last_not_of(' ') + 1),
              "X:(11 15) Y:(9 17) Z:(1 1 1) T:(1 1 1)");
    EXPECT_EQ(quit(), 0);
}

TEST_F(ProcdlgDialog, AppendsTypedIntoTheOutputFieldAreRefused) {
    Shape s;
    s.waves = {528, 617};
    const std::string in = env_.file("a.lv");
    write_input(in, s);
    // Four wavelengths already, and one of two planes only.
    ASSERT_NE(open_window(9, s.nx, s.ny, s.nz, 4), nullptr);
    ASSERT_NE(open_window(10, s.nx, s.ny, 2, 1), nullptr);
    ct_test::write_file(env_.file("answers.txt"), "2\n2\n");
    env_.dir().setenv("WM_DIALOG_ANSWERS", env_.file("answers.txt"));
    start({in});
    ASSERT_TRUE(registered()) << ct_test::read_file(env_.file("run.log"));
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return ct_test::read_file(calls_).find("input ") != std::string::npos; }, 20s));
    Window do_it = find_window("  Do It  ");
    ASSERT_NE(do_it, 0u);
    auto output = named_in("^field:Output$", do_it);
    ASSERT_EQ(output.size(), 1u);
    auto posted = [&](const char* kind, const std::string& text) {
        return ct_test::wait_until(
            [&] {
                auto texts = dialogs(kind);
                return std::find(texts.begin(), texts.end(), text) != texts.end();
            },
            20s);
    };
    // Do It takes the typed name.
    type_into(output[0], "9");
    click(do_it);
    EXPECT_TRUE(posted("ERROR",
                       "You can have no more than 5 wavelengths\nin the output Window or "
                       "File."))
        << ct_test::read_file(sink_);
    type_into(output[0], "10");
    click(do_it);
    EXPECT_TRUE(posted("WARNING", "Appending Failed Due To Incompatible Region"))
        << ct_test::read_file(sink_);
    // Neither window was changed.
    int nz = 0, nw = 0, nt = 0, np = 0;
    IMClose(9);
    ASSERT_EQ(IMOpen(9, "9", "ro"), 0);
    ASSERT_EQ(IMRtZWTP2(9, &nz, &nw, &nt, &np), 0);
    EXPECT_EQ(nw, 4);
    IMClose(10);
    ASSERT_EQ(IMOpen(10, "10", "ro"), 0);
    ASSERT_EQ(IMRtZWTP2(10, &nz, &nw, &nt, &np), 0);
    EXPECT_EQ(nw, 1);
    EXPECT_EQ(quit(), 0);
}

// No widget of the dialog's form covers another: each row hangs under the
// tallest widget of the row above (a file row's text field, the wavelength
// toggles, the Apply To menu), not under the shorter caption starting it.
TEST_F(ProcdlgDialog, TheRowsOfTheDialogDoNotOverlap) {
    Shape s;
    const std::string in = env_.file("a.lv");
    write_input(in, s);
    start({in});
    ASSERT_TRUE(registered()) << ct_test::read_file(env_.file("run.log"));
    Window do_it = find_window("  Do It  ");
    ASSERT_NE(do_it, 0u);
    if (!display_) display_ = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display_, nullptr);
    Window root = 0, form = 0, *children = nullptr;
    unsigned count = 0;
    ASSERT_TRUE(XQueryTree(display_, do_it, &root, &form, &children, &count));
    if (children) XFree(children);
    ASSERT_TRUE(XQueryTree(display_, form, &root, &form, &children, &count));
    struct Box {
        Window w;
        int x0, y0, x1, y1;
    };
    std::vector<Box> boxes;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display_, children[i], &a) || a.map_state != IsViewable) continue;
        boxes.push_back({children[i], a.x, a.y, a.x + a.width + 2 * a.border_width,
                         a.y + a.height + 2 * a.border_width});
    }
    if (children) XFree(children);
    auto name = [&](Window w) {
        char* text = nullptr;
        std::string n = XFetchName(display_, w, &text) && text ? text : "?";
        if (text) XFree(text);
        return n;
    };
    ASSERT_GE(boxes.size(), 10u);
    for (size_t i = 0; i < boxes.size(); ++i)
        for (size_t j = i + 1; j < boxes.size(); ++j) {
            const Box &a = boxes[i], &b = boxes[j];
            bool overlap = a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
            EXPECT_FALSE(overlap) << name(a.w) << " (" << a.x0 << "," << a.y0 << ")-(" << a.x1
                                  << "," << a.y1 << ") and " << name(b.w) << " (" << b.x0 << ","
                                  << b.y0 << ")-(" << b.x1 << "," << b.y1 << ")";
        }
    EXPECT_EQ(quit(), 0);
}

// The dialog and Region Details of a 3-wavelength input as drawn: three
// enabled toggles showing the wavelengths, two disabled "---", region fields
// counting from 1, and no widget of Region Details covering another.
TEST_F(ProcdlgDialog, TheDialogAndRegionDetailsShowAThreeWavelengthInput) {
    Shape s;
    s.nz = 2;
    s.waves = {528, 617, 685};
    const std::string in = env_.file("a.lv"), list = env_.file("list.txt");
    write_input(in, s);
    env_.dir().setenv("PROCDLG_TEST_LIST", list);
    start({in});
    ASSERT_TRUE(registered()) << ct_test::read_file(env_.file("run.log"));
    EXPECT_EQ(ct_test::read_file(list), "528 617 685 |\n");
    Window do_it = find_window("  Do It  ");
    ASSERT_NE(do_it, 0u);
    display_ = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display_, nullptr);
    const Window dialog = top_of(do_it);
    pointer_away();
    const auto shot = screenshot(dialog);

    auto toggles = named_in("^(528|617|685|---)$", do_it);
    ASSERT_EQ(toggles.size(), 5u);
    std::vector<std::string> names;
    std::vector<Box> boxes;
    for (Window t : toggles) {
        names.push_back(name_of(t));
        boxes.push_back(box_in(t, dialog));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"528", "617", "685", "---", "---"}));
    for (size_t i = 0; i < boxes.size(); ++i) {
        const Box& b = boxes[i];
        EXPECT_TRUE(b.x >= 0 && b.y >= 0 && b.x + b.w <= shot.width && b.y + b.h <= shot.height)
            << names[i] << " lies outside the dialog";
        EXPECT_EQ(b.y, boxes[0].y) << names[i];
        if (i > 0) {
            EXPECT_GE(b.x, boxes[i - 1].x + boxes[i - 1].w) << names[i];
        }
    }
    // Enabled toggles draw their label in black, three glyphs each, the same
    // digit the same way: the 8 of 528 and 685, the 6 of 617 and 685, the 5
    // of 528 and 685.
    std::vector<std::vector<std::string>> drawn;
    for (size_t i = 0; i < 3; ++i) {
        drawn.push_back(glyphs(ink(shot, boxes[i])));
        ASSERT_EQ(drawn[i].size(), 3u) << names[i];
    }
    EXPECT_EQ(drawn[0][2], drawn[2][1]);
    EXPECT_EQ(drawn[1][0], drawn[2][0]);
    EXPECT_EQ(drawn[0][0], drawn[2][2]);
    EXPECT_NE(drawn[0][0], drawn[0][1]);
    EXPECT_NE(drawn[1][1], drawn[1][2]);
    // The disabled ones draw nothing black and look alike.
    for (size_t i = 3; i < 5; ++i) EXPECT_TRUE(glyphs(ink(shot, boxes[i])).empty()) << i;
    EXPECT_TRUE(pixels(shot, boxes[3]) == pixels(shot, boxes[4])) << "the two --- differ";

    click(find_window("Details..."));
    Window details = find_window("Region Details");
    ASSERT_NE(details, 0u);
    pointer_away();
    const auto panel = screenshot(details);
    for (auto& o : overlaps_below(details)) ADD_FAILURE() << o;
    auto xy = named_in("^field:X/Y/Width/Height$", details);
    auto z = named_in("^field:Z .Start/End/Inc.$", details);
    auto t = named_in("^field:Time .Start/End/Inc.$", details);
    ASSERT_EQ(xy.size(), 4u);
    ASSERT_EQ(z.size(), 3u);
    ASSERT_EQ(t.size(), 3u);
    auto shows = [&](Window w) { return pixels(panel, box_in(w, details)); };
    // dz shows its value as it is (1); x0, y0 and z0, all 0, show the same 1.
    const auto one = shows(z[2]);
    EXPECT_EQ(glyphs(ink(panel, box_in(z[2], details))).size(), 1u);
    EXPECT_TRUE(shows(xy[0]) == one) << "x0 does not show 1";
    EXPECT_TRUE(shows(xy[1]) == one) << "y0 does not show 1";
    EXPECT_TRUE(shows(z[0]) == one) << "z0 does not show 1";
    // z1 (plane 1 of 0 and 1) shows 2; the width 32 and height 24 differ.
    EXPECT_TRUE(shows(z[1]) != one) << "z1 shows 1";
    EXPECT_TRUE(shows(xy[2]) != one) << "the width shows 1";
    EXPECT_TRUE(shows(xy[2]) != shows(xy[3])) << "width and height look alike";
    // The time fields of a single time point are disabled: nothing black.
    for (Window f : t) EXPECT_TRUE(glyphs(ink(panel, box_in(f, details))).empty());
    EXPECT_EQ(quit(), 0);
}

// The scanner product's Region Details: its three rows of a table, the data
// type, nothing of Z, time or header labels; its outputs are ".gm" files.
TEST_F(ProcdlgDialog, TheScannerLayoutShowsItsThreeRowsAndNamesGmFiles) {
    IWSetConfig("CT_APPLICATION", "gridmora");
    Shape s;
    const std::string in = env_.file("a.lv"), out = env_.home() + "/result_PDT.gm";
    write_input(in, s);
    start({in, "result"});
    ASSERT_TRUE(registered()) << ct_test::read_file(env_.file("run.log"));
    Window do_it = find_window("  Do It  ");
    ASSERT_NE(do_it, 0u);
    display_ = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display_, nullptr);
    click(find_window("Details..."));
    Window details = find_window("Region Details");
    ASSERT_NE(details, 0u);
    pointer_away();
    const auto panel = screenshot(details);
    for (auto& o : overlaps_below(details)) ADD_FAILURE() << o;
    std::vector<Box> rows;
    for (const char* caption : {"Image Rows/Cols", "Start Col/Row", "Width/Height"}) {
        auto found = named_in(std::string("^") + caption + "$", details);
        ASSERT_EQ(found.size(), 1u) << caption;
        rows.push_back(box_in(found[0], details));
        auto fields = named_in(std::string("^field:") + caption + "$", details);
        ASSERT_EQ(fields.size(), 2u) << caption;
        for (Window f : fields) {
            const Box b = box_in(f, details);
            EXPECT_EQ(b.y, rows.back().y) << caption;
            EXPECT_GT(b.x, rows.back().x) << caption;
            EXPECT_FALSE(glyphs(ink(panel, b)).empty()) << caption << " shows nothing";
        }
        if (rows.size() > 1) {
            EXPECT_GT(rows.back().y, rows[rows.size() - 2].y) << caption;
        }
    }
    EXPECT_EQ(named_in("^Data Type:$", details).size(), 1u);
    for (const char* absent :
         {"Z .Start/End/Inc.", "Time .Start/End/Inc.", "Header Label", "Dimensions .XYZT."})
        EXPECT_TRUE(named_in(std::string("^(field:)?") + absent + "$", details).empty()) << absent;
    // Start column and row show 1 alike; 32 columns and 24 rows differ.
    auto start_fields = named_in("^field:Start Col/Row$", details);
    auto texts = named_in("^field:Image Rows/Cols$", details);
    ASSERT_EQ(start_fields.size(), 2u);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(pixels(panel, box_in(start_fields[0], details)) ==
                pixels(panel, box_in(start_fields[1], details)));
    EXPECT_TRUE(pixels(panel, box_in(texts[0], details)) !=
                pixels(panel, box_in(texts[1], details)));

    click(do_it);
    procdlg_test::Report r;
    EXPECT_TRUE(output_done(in, out, {0, 0, 32, 24}, {0, 2, 1}, "0", &r))
        << r["all"] << ct_test::read_file(sink_) << ct_test::read_file(env_.file("run.log"));
    EXPECT_EQ(quit(), 0);
}
