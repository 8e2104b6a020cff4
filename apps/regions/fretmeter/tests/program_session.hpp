#pragma once
// A region tool as a child of a launched session under its own X server,
// driven by xdotool through its named windows; dialogs come from the
// dialog hook's sink.
#include "monitor_session.hpp"

#include <X11/Xatom.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <sstream>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "ct_test/xwd.hpp"
#include "formkit/dialog_hook.h"
#include "imwin/window.h"

namespace regions_test {

using namespace std::chrono_literals;

constexpr int kNx = 32, kNy = 24;

// An X window as xwininfo lists it: name and absolute geometry.
struct XWin {
    std::string id, name;
    int x = 0, y = 0, width = 0, height = 0;
};

class ProgramSession : public monitor_test::MonitorSession {
  protected:
    explicit ProgramSession(std::string program) : program_(std::move(program)) {}
    ProgramSession(std::string program, const std::vector<std::string>& xvfb_args)
        : MonitorSession(xvfb_args), program_(std::move(program)) {}
    ProgramSession(std::string program, monitor_test::ProcessXServer shared)
        : MonitorSession(shared), program_(std::move(program)) {}
    void SetUp() override {
        // Cases that work in their own folder go back to this one after.
        if (char* cwd = ::getcwd(nullptr, 0)) {
            cwd_ = cwd;
            std::free(cwd);
        }
        MonitorSession::SetUp();
        if (HasFatalFailure()) return;
        sink_ = env_.file("dialogs.txt");
        env_.dir().setenv("WM_DIALOG_SINK", sink_);
        env_.dir().setenv("WM_NAME_WINDOWS", "1");
        env_.dir().setenv("LV_DATA", env_.home());
        registry_ = "/tmp/.Celestor_PIDS_" + env_.user();
    }
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ct_test::wait_child(pid_, 30s);
        }
        std::remove(registry_.c_str());
        if (!cwd_.empty() && ::chdir(cwd_.c_str()) != 0) ADD_FAILURE() << "chdir " << cwd_;
        MonitorSession::TearDown();
    }

    // A window of `waves` wavelengths; wavelength w holds value(w, x, y).
    // Every time point holds the same planes.
    void make_window(int window, int waves, int (*value)(int w, int x, int y), int times = 1) {
        ASSERT_NE(open_window(window, kNx, kNy, 1, waves, times), nullptr);
        for (int t = 0; t < times; ++t)
            for (int w = 0; w < waves; ++w) {
                std::vector<uint16_t> plane(size_t(kNx) * kNy);
                for (int y = 0; y < kNy; ++y)
                    for (int x = 0; x < kNx; ++x)
                        plane[size_t(y) * kNx + x] = uint16_t(value(w, x, y));
                ASSERT_TRUE(write_plane(window, kNx, kNy, 0, w, t, plane));
            }
        IKAlFilename(window, 0, env_.file("cells.lv").c_str());
        place(window, kNx * 2 + 14, kNy * 2 + 14, 2);
    }

    // Starts the program as a child; waits until it has registered.
    void start(const std::vector<std::string>& args, bool wait_registered = true) {
        std::vector<std::string> all{env_.base() + "/bin/x86_64/" + program_};
        all.insert(all.end(), args.begin(), args.end());
        log_ = env_.file("run.log");
        std::fflush(nullptr);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            ct_test::end_with_parent(parent);
            const int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(out, 1);
            ::dup2(out, 2);
            if (before_exec_) before_exec_();
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (!wait_registered) return;
        const std::string entry = "^" + std::to_string(pid_) + "\n";
        ASSERT_TRUE(ct_test::wait_until(
            [&] { return ct_test::read_file(registry_).find(entry) != std::string::npos; }, 30s))
            << output();
    }
    // Waits until the program stops itself (SIGSTOP), as its test seams
    // hold it; false when it ended instead or ran on past the bound.
    bool held(std::chrono::milliseconds timeout = 60s) {
        bool stopped = false;
        ct_test::wait_until(
            [&] {
                int status = 0;
                if (::waitpid(pid_, &status, WUNTRACED | WNOHANG) != pid_) return false;
                if (WIFSTOPPED(status)) return stopped = true;
                pid_ = -1;  // ended and reaped
                return true;
            },
            timeout);
        return stopped;
    }
    int quit() {
        ::kill(pid_, SIGQUIT);
        int status = ct_test::wait_child(pid_, 30s);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string output() { return ct_test::read_file(log_); }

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
    std::string find(const std::string& name, std::chrono::milliseconds timeout = 30s) {
        std::string id;
        ct_test::wait_until(
            [&] {
                id = xdotool("search --onlyvisible --name '^" + name + "$'");
                return !id.empty();
            },
            timeout);
        return id.substr(0, id.find('\n'));
    }
    void click(const std::string& name) {
        const std::string id = find(name);
        ASSERT_FALSE(id.empty()) << name << "\n" << output();
        press(id);
    }
    // A click at the middle of the window, or in its middle column at
    // pixel row `row`.
    void press(const std::string& id, int row = -1) {
        std::istringstream g(xdotool("getwindowgeometry --shell " + id));
        int width = 8, height = 8;
        for (std::string line; std::getline(g, line);) {
            if (line.rfind("WIDTH=", 0) == 0) width = std::stoi(line.substr(6));
            if (line.rfind("HEIGHT=", 0) == 0) height = std::stoi(line.substr(7));
        }
        xdotool("mousemove --window " + id + " " + std::to_string(width / 2) + " " +
                std::to_string(row < 0 ? height / 2 : row) + " click 1");
    }
    void type_into(const std::string& field, const std::string& text) {
        const std::string id = find(field);
        ASSERT_FALSE(id.empty()) << field << "\n" << output();
        type_into_window(id, text);
    }
    // The same for the text field of that X window.
    void type_into_window(const std::string& id, const std::string& text) {
        press(id);
        xdotool("key --clearmodifiers End");
        xdotool("key --clearmodifiers --repeat 40 BackSpace");
        if (!text.empty()) xdotool("type --delay 5 '" + text + "'");
        xdotool("key --clearmodifiers Return");
    }
    // The text of a text field: selected there, read as the primary
    // selection.
    std::string field_text(const std::string& id) {
        press(id);
        xdotool("key --clearmodifiers End shift+Home");
        return primary_text();
    }
    // The text of a field that takes no keys (an output field): its line
    // selected by a triple click.
    std::string output_text(const std::string& id) {
        xdotool("mousemove --window " + id + " 4 4 click --repeat 3 --delay 80 1");
        return primary_text();
    }
    // The primary selection's text.
    std::string primary_text() {
        Display* display = XOpenDisplay(xvfb_.display().c_str());
        if (!display) return "";
        const Window own =
            XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        const Atom property = XInternAtom(display, "FIELD_TEXT", False);
        XConvertSelection(display, XA_PRIMARY, XA_STRING, property, own, CurrentTime);
        XFlush(display);
        std::string text;
        ct_test::wait_until([&] {
            XEvent event;
            while (XCheckTypedWindowEvent(display, own, SelectionNotify, &event)) {
                if (event.xselection.property == None) return true;
                Atom type = None;
                int format = 0;
                unsigned long count = 0, left = 0;
                unsigned char* data = nullptr;
                if (XGetWindowProperty(display, own, property, 0, 1024, True, AnyPropertyType,
                                       &type, &format, &count, &left, &data) == Success &&
                    data) {
                    text.assign(reinterpret_cast<char*>(data), count);
                    XFree(data);
                }
                return true;
            }
            return false;
        });
        XDestroyWindow(display, own);
        XCloseDisplay(display);
        return text;
    }
    // The text the form library keeps in a widget window's property: its
    // tool tip ("_FORMKIT_TOOLTIP") or help topic ("_FORMKIT_HELP"); empty
    // when it has none.
    std::string window_label(const std::string& id, const char* atom) {
        Display* display = XOpenDisplay(xvfb_.display().c_str());
        if (!display || id.empty()) {
            if (display) XCloseDisplay(display);
            return "";
        }
        Atom type = None;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        std::string text;
        // Ids come in decimal (xdotool) or hexadecimal (xwininfo); a window
        // gone meanwhile has no text.
        XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        if (XGetWindowProperty(display, std::stoul(id, nullptr, 0),
                               XInternAtom(display, atom, False), 0, 4096, False, XA_STRING, &type,
                               &format, &count, &left, &data) == Success &&
            data) {
            text.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
        }
        XSync(display, False);
        XSetErrorHandler(previous);
        XCloseDisplay(display);
        return text;
    }
    // Those of `expected` ("tip:" and a tool tip, or "help:" and a help
    // topic) that no window below `id` carries.
    std::vector<std::string> missing_labels(const std::string& id,
                                            const std::vector<std::string>& expected) {
        std::vector<std::string> carried;
        for (const XWin& w : tree_of(id)) {
            const std::string tip = window_label(w.id, "_FORMKIT_TOOLTIP");
            const std::string help = window_label(w.id, "_FORMKIT_HELP");
            if (!tip.empty()) carried.push_back("tip:" + tip);
            if (!help.empty()) carried.push_back("help:" + help);
        }
        std::vector<std::string> missing;
        for (const std::string& e : expected)
            if (std::find(carried.begin(), carried.end(), e) == carried.end()) missing.push_back(e);
        return missing;
    }
    // The visible windows of that name, top to bottom, then left to right.
    std::vector<std::string> all_named(const std::string& name) {
        find(name);
        std::vector<std::tuple<int, int, std::string>> found;
        std::istringstream ids(xdotool("search --onlyvisible --name '^" + name + "$'"));
        for (std::string id; std::getline(ids, id);) {
            std::istringstream g(xdotool("getwindowgeometry --shell " + id));
            int x = 0, y = 0;
            for (std::string line; std::getline(g, line);) {
                if (line.rfind("X=", 0) == 0) x = std::stoi(line.substr(2));
                if (line.rfind("Y=", 0) == 0) y = std::stoi(line.substr(2));
            }
            found.emplace_back(y, x, id);
        }
        std::sort(found.begin(), found.end());
        std::vector<std::string> out;
        for (auto& f : found) out.push_back(std::get<2>(f));
        return out;
    }
    // A drag with button 1 over data pixels of the window's wavelength 0.
    void drag(int window, int x0, int y0, int x1, int y1) {
        int c0 = 0, r0 = 0, c1 = 0, r1 = 0;
        data_to_area(window, 0, x0, y0, c0, r0);
        data_to_area(window, 0, x1, y1, c1, r1);
        const std::string overlay = std::to_string(scb_->windows[window].overlayWindow);
        xdotool("mousemove --window " + overlay + " " + std::to_string(c0) + " " +
                std::to_string(r0) + " mousedown 1 mousemove --window " + overlay + " " +
                std::to_string(c1) + " " + std::to_string(r1) + " mouseup 1");
    }
    // The windows below `id`, parents before children.
    std::vector<XWin> tree_of(const std::string& id) {
        std::vector<XWin> out;
        const std::string cmd = "DISPLAY=" + xvfb_.display() + " xwininfo -tree -id " + id;
        FILE* p = ::popen(cmd.c_str(), "r");
        if (!p) return out;
        static const std::regex line(
            R"re(^\s*(0x[0-9a-f]+) (?:"(.*)"|\(has no name\)): \(.*\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+))re");
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, p)) {
            std::cmatch m;
            if (!std::regex_search(buffer, m, line)) continue;
            out.push_back(
                {m[1], m[2], std::stoi(m[5]), std::stoi(m[6]), std::stoi(m[3]), std::stoi(m[4])});
        }
        ::pclose(p);
        return out;
    }
    // "a / b" for each two named windows below `id` that overlap, of those
    // from the top of the window named `first` to the bottom of `last`.
    std::vector<std::string> overlaps(const std::string& id, const std::string& first,
                                      const std::string& last) {
        const std::vector<XWin> all = tree_of(id);
        int top = 0, bottom = 0;
        for (const XWin& w : all) {
            if (w.name == first) top = w.y;
            if (w.name == last) bottom = w.y + w.height;
        }
        std::vector<XWin> named;
        for (const XWin& w : all)
            if (!w.name.empty() && w.y >= top && w.y + w.height <= bottom) named.push_back(w);
        std::vector<std::string> out;
        for (size_t i = 0; i < named.size(); ++i)
            for (size_t k = i + 1; k < named.size(); ++k) {
                const XWin &a = named[i], &b = named[k];
                if (a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
                    b.y < a.y + a.height)
                    out.push_back(a.name + " / " + b.name);
            }
        return out;
    }
    // Every window name, for failure messages.
    std::string names() {
        std::string all;
        std::istringstream ids(xdotool("search --name '.'"));
        for (std::string id; std::getline(ids, id);) all += xdotool("getwindowname " + id);
        return all;
    }
    // The colour at an item's corner, where an armed menu entry draws its
    // shadow.
    uint32_t corner(const std::string& id) {
        ct_test::XwdImage image;
        std::string error;
        if (!ct_test::grab_window(xvfb_.display(), std::stoul(id), env_.file("item.xwd"),
                                  env_.file("xwd.log"), &image, &error) ||
            image.rgb.empty())
            return 0xffffffffu;
        return image.rgb[0];
    }
    // Chooses an entry of an option menu: posts it, points at the entry
    // until it shows armed, takes it with Return and waits for the menu to
    // go. The menu is clicked at its middle, or at pixel row `row` when the
    // widget of the row above covers its upper part.
    void choose(const std::string& menu, const std::string& label, int row = -1) {
        choose_in([&] { return find(menu); }, label, row);
    }
    // The same for the option menu of X window `id`, for menus without a
    // name of their own.
    void choose_window(const std::string& id, const std::string& label, int row = -1) {
        choose_in([&] { return id; }, label, row);
    }
    void choose_in(const std::function<std::string()>& menu, const std::string& label, int row) {
        constexpr uint32_t kNoGrab = 0xffffffffu;
        const bool armed = ct_test::wait_until(
            [&] {
                const std::string id = menu();
                if (id.empty()) return false;
                press(id, row);
                const std::string item = find(label, 2s);
                if (item.empty()) return false;
                const uint32_t plain = corner(item);
                auto lit_up = [&] {
                    xdotool("mousemove --window " + item + " 4 4 mousemove --window " + item +
                            " 6 5");
                    const uint32_t now = corner(item);
                    return now != plain && now != kNoGrab;
                };
                // A failed grab tells nothing of the entry.
                const bool lit = plain != kNoGrab && ct_test::wait_until(lit_up, 2s);
                if (!lit) xdotool("key --clearmodifiers Escape");
                return lit;
            },
            60s);
        ASSERT_TRUE(armed) << label << "\n" << names();
        xdotool("key --clearmodifiers Return");
        ASSERT_TRUE(ct_test::wait_until([&] {
            return xdotool("search --onlyvisible --name '^" + label + "$'").empty();
        })) << label;
    }
    std::vector<std::string> texts(const char* kind) {
        return formkit::read_dialog_texts(sink_, kind);
    }
    bool wait_text(const char* kind, const std::string& text) {
        return ct_test::wait_until([&] {
            for (const std::string& t : texts(kind))
                if (t == text) return true;
            return false;
        });
    }

    std::string program_, sink_, registry_, log_, cwd_;
    pid_t pid_ = -1;
    // Runs in the program's child process just before exec.
    void (*before_exec_)() = nullptr;
};

}  // namespace regions_test
