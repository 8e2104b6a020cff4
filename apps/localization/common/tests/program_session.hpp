#pragma once
// A localization program started in a launched session under its own X
// server: its output in a log, its dialogs in the sink, driven by xdotool
// through its named windows, and the image windows' graphics read from the
// arena.
#include "monitor_session.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "formkit/dialog_hook.h"
#include "imwin/window_coords.h"
#include "imwin/window_graphics.h"
#include "imwin/window_interface.h"

namespace loc_test {

using namespace std::chrono_literals;

class ProgramSession : public monitor_test::MonitorSession {
  protected:
    void SetUp() override {
        MonitorSession::SetUp();
        if (HasFatalFailure()) return;
        sink_ = env_.file("dialogs.txt");
        env_.dir().setenv("WM_DIALOG_SINK", sink_);
        env_.dir().setenv("WM_NAME_WINDOWS", "1");
        registry_ = "/tmp/.Celestor_PIDS_" + env_.user();
    }
    void TearDown() override {
        stop();
        std::remove(registry_.c_str());
        MonitorSession::TearDown();
    }

    // Starts the stage's program with the arguments; with `registers` waits
    // until it is in the program registry.
    void start(const std::string& program, const std::vector<std::string>& args,
               bool registers = true) {
        std::vector<std::string> all{env_.base() + "/bin/x86_64/" + program};
        all.insert(all.end(), args.begin(), args.end());
        log_ = env_.file(program + ".log");
        std::fflush(nullptr);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            ct_test::end_with_parent(parent);
            if (::chdir(env_.file(".").c_str()) != 0) ::_exit(126);
            const int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(out, 1);
            ::dup2(out, 2);
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (!registers) return;
        const std::string entry = "^" + std::to_string(pid_) + "\n";
        ASSERT_TRUE(ct_test::wait_until(
            [&] { return ct_test::read_file(registry_).find(entry) != std::string::npos; }, 30s))
            << output();
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ct_test::wait_child(pid_, 30s);
        pid_ = -1;
    }
    // The program's exit status once it ends, -1 when it does not in time.
    int wait_exit(std::chrono::milliseconds timeout = 30s) {
        int status = -1;
        if (pid_ > 0) {
            const int st = ct_test::wait_child(pid_, timeout);
            status = st >= 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            pid_ = -1;
        }
        return status;
    }

    std::string output() const { return ct_test::read_file(log_); }
    std::string dialogs() const { return ct_test::read_file(sink_); }
    bool has_record(const std::string& kind, const std::string& text) const {
        for (const auto& [k, t] : formkit::read_dialog_records(sink_))
            if (k == kind && t == text) return true;
        return false;
    }
    bool wait_record(const std::string& kind, const std::string& text,
                     std::chrono::milliseconds timeout = 30s) const {
        return ct_test::wait_until([&] { return has_record(kind, text); }, timeout);
    }

    std::string xdotool(const std::string& args) {
        const std::string cmd = "DISPLAY=" + xvfb_.display() + " xdotool " + args + " 2>/dev/null";
        std::string out;
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
            ::pclose(p);
        }
        return out;
    }
    static std::string pattern(const std::string& name) {
        std::string out;
        for (char c : name) {
            if (std::strchr("()[]{}.*+?^$|\\", c)) out += '\\';
            out += c;
        }
        return out;
    }
    // The visible window of that exact name (the `index`th of them), ""
    // when none appears.
    std::string find(const std::string& name, std::chrono::milliseconds timeout = 30s,
                     int index = 0) {
        std::vector<std::string> ids;
        ct_test::wait_until(
            [&] {
                std::istringstream in(
                    xdotool("search --onlyvisible --name '^" + pattern(name) + "$'"));
                ids.clear();
                for (std::string id; std::getline(in, id);) ids.push_back(id);
                return static_cast<int>(ids.size()) > index;
            },
            timeout);
        return static_cast<int>(ids.size()) > index ? ids[index] : std::string();
    }
    // The width of a window, 0 when it is gone.
    int width(const std::string& id) {
        Display* display = XOpenDisplay(xvfb_.display().c_str());
        if (!display) return 0;
        XWindowAttributes a{};
        const int w = XGetWindowAttributes(display, std::stoul(id), &a) ? a.width : 0;
        XCloseDisplay(display);
        return w;
    }
    // Every window name, for failure messages.
    std::string names() {
        std::string all;
        std::istringstream ids(xdotool("search --name '.'"));
        for (std::string id; std::getline(ids, id);) all += xdotool("getwindowname " + id);
        return all;
    }
    // Clicks the named window at (dx, dy), raising its top-level first.
    void click(const std::string& name, int dx = 4, int dy = 4, int index = 0) {
        const std::string id = find(name, 30s, index);
        ASSERT_FALSE(id.empty()) << name << "\n" << output() << names();
        click_window(id, dx, dy);
    }
    // Clicks window `id` at (dx, dy) on the screen, from the server (a
    // window's place inside its parent counts once), with it and its
    // top-level raised first, above any window opened beside it.
    void click_window(const std::string& id, int dx = 4, int dy = 4) {
        Display* display = XOpenDisplay(xvfb_.display().c_str());
        ASSERT_NE(display, nullptr);
        for (Window w = std::stoul(id);;) {
            XRaiseWindow(display, w);
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(display, w, &root, &parent, &children, &count)) break;
            if (children) XFree(children);
            if (parent == root) break;
            w = parent;
        }
        XSync(display, False);
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display, std::stoul(id), DefaultRootWindow(display), dx, dy, &x, &y,
                              &child);
        XCloseDisplay(display);
        xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    }
    // Replaces the text of the named field (or of window `id`) and enters it.
    void type_into(const std::string& field, const std::string& text, int index = 0) {
        click(field, 4, 4, index);
        type_here(text);
    }
    void type_into_window(const std::string& id, const std::string& text) {
        click_window(id);
        type_here(text);
    }
    // Replaces the text of the field with the keyboard and enters it.
    void type_here(const std::string& text) {
        xdotool("key --clearmodifiers End shift+Home BackSpace");
        xdotool("type --delay 5 '" + text + "'");
        xdotool("key --clearmodifiers Return");
    }

    // The graphics objects of a kind on the window's stream, of one owner
    // when `owner` is above 0.
    static std::vector<const GraphicsObject*> objects(int stream, int kind, int owner = 0) {
        std::vector<const GraphicsObject*> out;
        for (auto* o = static_cast<const GraphicsObject*>(IWRtGraphicsListPtr(stream)); o;
             o = o->nextObject)
            if (o->kind == kind && (owner <= 0 || o->ownerPid == owner)) out.push_back(o);
        return out;
    }

    std::string sink_, registry_, log_;
    pid_t pid_ = -1;
};

}  // namespace loc_test
