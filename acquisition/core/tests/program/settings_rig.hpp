#pragma once
// The settings and snapshot dialogs' rig: Scanora3D with the real controller,
// its emulated cameras and simulated wheels with named filters (or the laser
// module), and the helpers that find, click and read the dialogs' controls.

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/controller_ini.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/xwd.hpp"
#include "formkit/dialog_hook.h"
#include "imwin/imfile.h"
#include "imwin/window.h"
#include "laser_scan_env.hpp"
#include "program_fixture.hpp"

// After the test headers: Xlib's macros clash with theirs.
#include <X11/Xlib.h>

#include "field_text.hpp"

namespace settings_test {

using namespace program_test;

// The window of `w` in root coordinates.
struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};
inline bool viewable_box(Display* display, Window w, Box& box) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, w, &a) || a.map_state != IsViewable) return false;
    Window child = 0;
    XTranslateCoordinates(display, w, a.root, 0, 0, &box.x, &box.y, &child);
    box.width = a.width + 2 * a.border_width;
    box.height = a.height + 2 * a.border_width;
    return true;
}
inline std::vector<Window> children_of(Display* display, Window w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::vector<Window> out;
    if (XQueryTree(display, w, &root, &parent, &children, &count))
        out.assign(children, children + count);
    if (children) XFree(children);
    return out;
}
inline Window parent_of(Display* display, Window w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, w, &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    return parent;
}
// Opens the settings dialog with the main window's tool; its window or 0.
class SettingsAndSnapshot : public PeerProgramTest {
  protected:
    // The controller with named EX/EM/ND wheels on the simulated stage
    // controller, the board's shutters and the emulated cameras; with
    // `illuminator`, a field stop, Kohler switch and beam conditioner too;
    // with `lamp`, the emulated arc lamp 1. `em_set_names` names the filters
    // of the second emission set (the first set's names when null);
    // `cameras` are the camera sections.
    void start_microscope(bool illuminator = false, bool lamp = false,
                          const char* em_set_names = nullptr,
                          const std::string& cameras = ct_test::ini::emulated_cameras()) {
        ASSERT_NO_FATAL_FAILURE(start_board_and_stage(
            illuminator ? ct_test::ini::illuminator_sim_options(8, 14) : std::vector<std::string>{},
            4));
        ct_test::ini::NamedWheels wheels = named_wheels();
        wheels.em_set_names = em_set_names;
        ct_test::ControllerOptions options;
        options.args = {"-v"};
        options.microscope_keys =
            lamp ? "Quietstep System = 103\nNumber of Lamps = 1" : "Quietstep System = 103";
        options.ini_sections = ct_test::ini::stage_and_named_wheels(wheels) + cameras +
                               ct_test::ini::board_with_two_shutters();
        if (illuminator) options.ini_sections += ct_test::ini::illuminator(8, 14);
        if (lamp) options.ini_sections += ct_test::ini::emulated_lamp(1, "Arc");
        ASSERT_TRUE(controller_.start(options)) << controller_.error();
        write_system_description(system_description(controller_.port()));
    }

    // The laser rig: the controller with the simulated laser module (two
    // lasers, Blue 488 nm and Red 640 nm), the laser and lamp shutters on the
    // board and the EX, EM and ND wheels. With `on_test_clock`, the
    // controller runs on a test clock that stands at 0 until the test moves
    // it (clock_). With `two_laser_module`, the same two lasers are the I/O
    // board's laser chassis, powered, and no laser module is started.
    void start_laser_microscope(bool on_test_clock = false, bool two_laser_module = false) {
        if (on_test_clock) {
            start_test_clock();
        }
        const std::vector<std::string> board =
            two_laser_module ? std::vector<std::string>{"--chassis-power", "1"}
                             : std::vector<std::string>{};
        ASSERT_NO_FATAL_FAILURE(start_board_and_stage({}, 3, board));
        if (!two_laser_module) {
            ASSERT_TRUE(module_.start()) << module_.error();
        }
        ct_test::ControllerOptions options;
        options.args = {"-v"};
        options.microscope_keys = "Quietstep System = 103\n";
        options.ini_sections =
            two_laser_module ? laser_scan_test::instrument("", ct_test::ini::emulated_cameras(),
                                                           laser_scan_test::kBoardLasers)
                             : laser_scan_test::instrument();
        ASSERT_TRUE(controller_.start(options)) << controller_.error();
        write_system_description(
            one_lens_description(controller_.port(), "60x", "0.125", "Laser Lamp"));
        IWSetConfig("K3D_HAS_EXTERNAL_TIRF", "true");
    }

    // `answers`: the scripted answers of its questions, one a line; `extra`:
    // more of its environment.
    void start_program(Program& p, const std::string& tag, const std::string& answers = "",
                       std::vector<std::pair<std::string, std::string>> extra = {}) {
        sink_ = env_.file(tag + ".dialogs");
        std::vector<std::pair<std::string, std::string>> vars = {{"WM_NAME_WINDOWS", "1"},
                                                                 {"WM_DIALOG_SINK", sink_}};
        vars.insert(vars.end(), extra.begin(), extra.end());
        if (!answers.empty()) {
            ct_test::write_file(env_.file(tag + ".answers"), answers);
            vars.emplace_back("WM_DIALOG_ANSWERS", env_.file(tag + ".answers"));
        }
        start(p, {"-d"}, tag, vars);
        ASSERT_TRUE(registered(p, 60s)) << p.output();
        ASSERT_TRUE(ct_test::wait_until([&] { return p.printed("Starting main loop...\n"); }))
            << p.output();
    }

    void click(const std::string& id) {
        xdotool({"mousemove", "--window", id, "5", "5"});
        xdotool({"click", "1"});
    }
    // Moves the pointer to (x, y) in root coordinates and waits until it is
    // there. xdotool's --sync waits for a move away from where the pointer
    // is, which never comes when it is there already (it gives up after 15 s).
    void move_pointer(int x, int y) {
        const std::string at = xdotool({"getmouselocation", "--shell"});
        if (at.find("X=" + std::to_string(x) + "\n") == 0 &&
            at.find("\nY=" + std::to_string(y) + "\n") != std::string::npos)
            return;
        xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
    }
    bool click_tool_of(const std::string& top, const std::string& name) {
        Display* display = XOpenDisplay(xvfb_.display().c_str());
        if (!display) return false;
        const Window tool = named_descendant(display, Window(std::stoul(top)), name);
        int x = 0, y = 0;
        Window child = 0;
        XWindowAttributes a;
        const bool found =
            tool && XGetWindowAttributes(display, tool, &a) && a.map_state == IsViewable &&
            XTranslateCoordinates(display, tool, a.root, a.width / 2, a.height / 2, &x, &y, &child);
        XCloseDisplay(display);
        if (!found) return false;
        move_pointer(x, y);
        xdotool({"click", "1"});
        return true;
    }
    // Clicks the tool named `tool` until the window `shown` appears; its id.
    std::string open_with(const std::string& tool, const std::string& shown) {
        const std::string id = window(tool);
        std::string opened;
        ct_test::wait_until(
            [&] {
                click_tool(id);
                opened = window(shown, 3s);
                return !opened.empty();
            },
            60s);
        return opened;
    }
    bool dialog_shown(const std::string& kind, const std::string& text) {
        return ct_test::wait_until([&] {
            for (const auto& d : formkit::read_dialog_records(sink_))
                if (d.first == kind && d.second == text) return true;
            return false;
        });
    }

    // Opens the settings dialog with the main window's tool; its window or 0.
    Window settings_window() {
        const std::string main = window("^K3DMain$");
        std::string shown;
        if (!ct_test::wait_until(
                [&] {
                    if (!click_tool_of(main, "Settings")) return false;
                    shown = window("^K3DSettings$", 3s);
                    return !shown.empty();
                },
                60s))
            return 0;
        return Window(std::stoul(shown));
    }
    // Clicks the tab named `tab` of the dialog until its page shows; false
    // when the dialog has no such tab or the page stays hidden.
    bool show_tab(Display* display, Window dialog, const char* tab) {
        const Window button = named_descendant(display, dialog, tab);
        if (!button) return false;
        // The page of the tab is the manager's page form of the same place.
        const Window row = parent_of(display, button);
        const std::vector<Window> buttons = children_of(display, row);
        const size_t index =
            size_t(std::find(buttons.begin(), buttons.end(), button) - buttons.begin());
        std::vector<Window> parts = children_of(display, parent_of(display, row));
        parts.erase(std::remove(parts.begin(), parts.end(), row), parts.end());
        if (parts.size() != 1) return false;
        const std::vector<Window> pages = children_of(display, parts[0]);
        if (index >= pages.size()) return false;
        Box page;
        return ct_test::wait_until(
            [&] {
                click_tool_of(std::to_string(dialog), tab);
                return ct_test::wait_until(
                    [&] { return viewable_box(display, pages[index], page); }, 3s);
            },
            30s);
    }

    // The box right of the caption `caption` in its row, and its place.
    Window box_of(Display* display, Window dialog, const char* caption, Box& box) {
        const Window label_window = named_descendant(display, dialog, caption);
        Box label;
        if (!label_window || !viewable_box(display, label_window, label)) return 0;
        Window found = 0;
        for (Window w : children_of(display, parent_of(display, label_window))) {
            Box b;
            if (w == label_window || !viewable_box(display, w, b) || b.x < label.x + label.width ||
                b.y > label.y + label.height / 2 || b.y + b.height < label.y + label.height / 2)
                continue;
            if (!found || b.x < box.x) found = w, box = b;
        }
        return found;
    }
    // The first viewable window named `name` below `top`, or 0.
    static Window viewable_descendant(Display* display, Window top, const std::string& name) {
        for (Window c : children_of(display, top)) {
            Box b;
            if (!viewable_box(display, c, b)) continue;
            char* text = nullptr;
            const bool named = XFetchName(display, c, &text) && text && name == text;
            if (text) XFree(text);
            if (named) return c;
            if (const Window found = viewable_descendant(display, c, name)) return found;
        }
        return 0;
    }
    // The boxes right of the caption `caption` in its row, left to right.
    std::vector<std::pair<Window, Box>> row_of(Display* display, Window dialog,
                                               const char* caption) {
        std::vector<std::pair<Window, Box>> row;
        const Window label_window = viewable_descendant(display, dialog, caption);
        Box label;
        if (!label_window || !viewable_box(display, label_window, label)) return row;
        for (Window w : children_of(display, parent_of(display, label_window))) {
            Box b;
            if (w != label_window && viewable_box(display, w, b) && b.x >= label.x + label.width &&
                b.y <= label.y + label.height / 2 && b.y + b.height >= label.y + label.height / 2)
                row.emplace_back(w, b);
        }
        std::sort(row.begin(), row.end(),
                  [](const auto& a, const auto& b) { return a.second.x < b.second.x; });
        return row;
    }
    // Opens the list of the box with its arrow and picks line `line` (from
    // 0) with the keyboard, until the program prints `dispatched` anew (the
    // lines passed on the way are dispatched before it).
    bool pick_line(Program& p, const Box& box, int line, const std::string& dispatched) {
        const size_t from = p.output().size();
        return pick_line(box, line, [&] {
            const std::string out = p.output();
            return out.size() > from && out.find(dispatched, from) != std::string::npos;
        });
    }
    // The same until `seen` holds.
    bool pick_line(const Box& box, int line, const std::function<bool()>& seen) {
        std::vector<std::string> keys = {"key", "--delay", "150", "ctrl+Home"};
        for (int i = 0; i < line; i++) keys.push_back("Down");
        keys.push_back("Return");
        return ct_test::wait_until(
            [&] {
                if (seen()) return true;
                move_pointer(box.x + box.width - 8, box.y + box.height / 2);
                xdotool({"click", "1"});
                xdotool(keys);
                return ct_test::wait_until(seen, 5s);
            },
            40s);
    }

    // Shows each tab of the settings dialog in turn and reads its picture:
    // every named control of the page lies whole inside the dialog (and the
    // windows that hold it) and has
    // ink (pixels other than its own background). The problems, by tab and
    // control; `tabs` counts the tabs shown.
    std::vector<std::string> screenshot_problems(Program& p, Window dialog, int& tabs) {
        std::vector<std::string> problems;
        Display* display = XOpenDisplay(xvfb_.display().c_str());
        if (!display) return {"no display"};
        tabs = 0;
        for (const char* tab :
             {"Display", "Files", "Imaging", "Illumination", "Autofocus", "Lasers", "Misc"}) {
            if (!named_descendant(display, dialog, tab)) continue;
            tabs++;
            if (!show_tab(display, dialog, tab)) {
                problems.push_back(std::string(tab) + ": not shown\n" + p.output());
                continue;
            }
            XSync(display, False);
            Box frame;
            ct_test::XwdImage image;
            std::string error;
            // Grabbed once the page has been drawn: twice the same picture.
            std::vector<uint32_t> last;
            const bool grabbed = ct_test::wait_until([&] {
                if (!viewable_box(display, dialog, frame) ||
                    !ct_test::grab_window(xvfb_.display(), dialog,
                                          env_.file(std::string(tab) + ".xwd"),
                                          env_.file("xwd.log"), &image, &error))
                    return false;
                const bool same = image.rgb == last;
                last = image.rgb;
                return same;
            });
            if (!grabbed || image.width < frame.width || image.height < frame.height) {
                problems.push_back(std::string(tab) + ": no picture " + error);
                continue;
            }
            std::vector<Control> controls;
            named_controls(display, dialog, frame, controls);
            for (const Control& c : controls) {
                const Box& b = c.box;
                const int x0 = b.x - frame.x, y0 = b.y - frame.y;
                const std::string where = std::string(tab) + ": " + c.name + " " +
                                          std::to_string(b.width) + "x" + std::to_string(b.height) +
                                          "+" + std::to_string(x0) + "+" + std::to_string(y0);
                if (!c.whole) {
                    problems.push_back(where + " cut off");
                    continue;
                }
                // The most common colour of its box is its background; ink is any
                // other.
                std::vector<uint32_t> pixels;
                for (int y = y0; y < y0 + b.height; y++)
                    for (int x = x0; x < x0 + b.width; x++)
                        pixels.push_back(image.rgb[size_t(y) * size_t(image.width) + size_t(x)]);
                std::vector<uint32_t> sorted = pixels;
                std::sort(sorted.begin(), sorted.end());
                size_t best = 0;
                for (size_t i = 0; i < sorted.size();) {
                    size_t j = i;
                    while (j < sorted.size() && sorted[j] == sorted[i]) j++;
                    best = std::max(best, j - i);
                    i = j;
                }
                if (best == pixels.size()) problems.push_back(where + " has no ink");
            }
        }
        XCloseDisplay(display);
        return problems;
    }
    // The viewable windows below `w` with a name that is not blank, their
    // boxes and whether each lies whole inside `clip` and every window
    // between (the part of it that can be seen).
    struct Control {
        std::string name;
        Box box;
        bool whole = true;
    };
    static void named_controls(Display* display, Window w, const Box& clip,
                               std::vector<Control>& out) {
        for (Window c : children_of(display, w)) {
            Box b;
            if (!viewable_box(display, c, b)) continue;
            const bool whole = b.x >= clip.x && b.y >= clip.y &&
                               b.x + b.width <= clip.x + clip.width &&
                               b.y + b.height <= clip.y + clip.height;
            char* text = nullptr;
            if (XFetchName(display, c, &text) && text &&
                std::string(text).find_first_not_of(" \t\n") != std::string::npos)
                out.push_back({text, b, whole});
            if (text) XFree(text);
            Box inner;
            inner.x = std::max(b.x, clip.x);
            inner.y = std::max(b.y, clip.y);
            inner.width = std::max(0, std::min(b.x + b.width, clip.x + clip.width) - inner.x);
            inner.height = std::max(0, std::min(b.y + b.height, clip.y + clip.height) - inner.y);
            named_controls(display, c, inner, out);
        }
    }

    std::string sink_;
};

}  // namespace settings_test
