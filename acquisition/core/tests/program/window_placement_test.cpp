// Where a session's windows open: the stage view, the filter monitor, the
// data-collection window and the experiment dialog lie beside the main
// window, not under it, and each stays on the screen; the texts of the main
// window, the settings and the experiment dialog are whole.

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/layout_check.hpp"
#include "program_fixture.hpp"

// After the test headers: Xlib's macros clash with theirs.
#include <X11/Xlib.h>

#include "field_text.hpp"

namespace {

using namespace program_test;

// A top-level window's outer rectangle on the screen.
struct Placed {
    std::string name;
    Frame frame;
};

bool overlap(const Frame& a, const Frame& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

std::string describe(const Placed& p) {
    std::ostringstream out;
    out << p.name << " at " << p.frame.x << "," << p.frame.y << " " << p.frame.width << "x"
        << p.frame.height;
    return out.str();
}

// The screen's mapped top-level windows with their names and places.
std::string top_levels(Display* display) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::string out;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return out;
    for (unsigned i = 0; i < count; i++) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
        char* name = nullptr;
        XFetchName(display, children[i], &name);
        std::ostringstream line;
        line << (name ? name : "(no name)") << " at " << a.x << "," << a.y << " " << a.width << "x"
             << a.height << "\n";
        if (name) XFree(name);
        out += line.str();
    }
    if (children) XFree(children);
    return out;
}

class WindowPlacement : public ProgramTest {
  protected:
    WindowPlacement() = default;
    explicit WindowPlacement(const std::vector<std::string>& xvfb_args) : ProgramTest(xvfb_args) {}
    // The frames of data-collection windows 21 up to `last`, once all are
    // shown (empty when they are not).
    std::vector<Placed> data_windows(Display* display, int last) {
        std::vector<Placed> out;
        for (int n = 21; n <= last; n++) {
            const std::string pattern = "^Image window " + std::to_string(n) + "Data Collection$";
            if (windows(pattern).empty()) return {};
            out.push_back(placed(display, "data-collection window " + std::to_string(n), pattern));
        }
        return out;
    }
    void start_program(Program& p) {
        sink_ = env_.file("dialogs");
        start(p, {"-d"}, "placement", {{"WM_NAME_WINDOWS", "1"}, {"WM_DIALOG_SINK", sink_}});
        ASSERT_TRUE(registered(p, 60s)) << p.output();
        ASSERT_TRUE(ct_test::wait_until([&] { return p.printed("Starting main loop...\n"); }))
            << p.output();
    }
    // The frame of the first visible window named as `pattern`.
    Placed placed(Display* display, const std::string& name, const std::string& pattern) {
        const std::string id = window(pattern);
        return {name, frame_of(display, id.empty() ? 0 : Window(std::stoul(id)))};
    }
    // Every window of `windows` that leaves the screen, and every pair of
    // `apart` (indices into `windows`) that overlaps, one line each.
    static std::vector<std::string> faults(const std::vector<Placed>& windows,
                                           const std::vector<std::pair<int, int>>& apart, int width,
                                           int height) {
        std::vector<std::string> out;
        for (const Placed& w : windows) {
            const Frame& f = w.frame;
            if (!f.ok)
                out.push_back(w.name + " not found");
            else if (f.x < 0 || f.y < 0 || f.x + f.width > width || f.y + f.height > height)
                out.push_back("off the screen: " + describe(w));
        }
        for (const auto& [i, j] : apart) {
            const Placed &a = windows[size_t(i)], &b = windows[size_t(j)];
            if (a.frame.ok && b.frame.ok && overlap(a.frame, b.frame))
                out.push_back("overlap: " + describe(a) + " / " + describe(b));
        }
        return out;
    }
    std::string sink_;
};

TEST_F(WindowPlacement, StartWindowsAndTheExperimentDialogLieBesideTheMainWindow) {
    start_controller();
    Program& p = program();
    start_program(p);
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    const int width = DisplayWidth(display, DefaultScreen(display));
    const int height = DisplayHeight(display, DefaultScreen(display));
    const std::string main = window("^K3DMain$");
    ASSERT_FALSE(main.empty());
    ASSERT_FALSE(open_experiment_dialog(main).empty()) << p.output();
    std::vector<Placed> shown = {placed(display, "main window", "^K3DMain$"),
                                 placed(display, "stage view", "^K3DStageView$"),
                                 placed(display, "filter monitor", "^K3DFilterMonitor$"),
                                 placed(display, "experiment dialog", "^Design/Run Experiment"),
                                 placed(display, "data-collection window", "Data Collection")};
    std::string all;
    for (const Placed& w : shown) all += describe(w) + "\n";
    all += top_levels(display);
    // The stage view and the filter monitor lie beside the main window and
    // each other; the experiment dialog beside the data-collection window.
    // (On this screen the main window leaves no room for a window of the
    // data-collection window's or the dialog's size beside it.)
    const std::vector<std::pair<int, int>> apart = {{0, 1}, {0, 2}, {1, 2}, {3, 4}, {1, 4}, {2, 4}};
    EXPECT_EQ(faults(shown, apart, width, height), std::vector<std::string>()) << all;
    XCloseDisplay(display);
    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// Data-collection windows opened later do not open over the first at the
// screen's corner: each lies on the screen at a place of its own.
TEST_F(WindowPlacement, LaterDataCollectionWindowsOpenAtPlacesOfTheirOwn) {
    start_controller();
    Program& p = program();
    start_program(p);
    const std::string entry = command_window();
    ASSERT_FALSE(entry.empty()) << p.output();
    ASSERT_TRUE(run_lines(p, entry, {"USEWIN 22", "USEWIN 23"}, "opened")) << p.output();
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    std::vector<Placed> shown;
    ASSERT_TRUE(ct_test::wait_until([&] {
        shown = data_windows(display, 23);
        return shown.size() == 3;
    })) << top_levels(display);
    std::string all;
    for (const Placed& w : shown) all += describe(w) + "\n";
    all += top_levels(display);
    // On this screen beside the main window there is no room for them apart.
    EXPECT_EQ(faults(shown, {}, DisplayWidth(display, DefaultScreen(display)),
                     DisplayHeight(display, DefaultScreen(display))),
              std::vector<std::string>())
        << all;
    for (size_t i = 0; i < shown.size(); i++)
        for (size_t j = i + 1; j < shown.size(); j++)
            EXPECT_FALSE(shown[i].frame.x == shown[j].frame.x &&
                         shown[i].frame.y == shown[j].frame.y)
                << all;
    XCloseDisplay(display);
    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

class WindowPlacementWideScreen : public WindowPlacement {
  protected:
    WindowPlacementWideScreen() : WindowPlacement({"-screen", "0", "1920x1200x24"}) {}
};

// Where the screen has room, a second data-collection window lies beside
// the first and clear of the session's other windows.
TEST_F(WindowPlacementWideScreen, ASecondDataCollectionWindowLiesBesideTheFirstAndTheOthers) {
    start_controller();
    Program& p = program();
    start_program(p);
    const std::string entry = command_window();
    ASSERT_FALSE(entry.empty()) << p.output();
    ASSERT_TRUE(run_lines(p, entry, {"USEWIN 22"}, "opened")) << p.output();
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    std::vector<Placed> shown;
    ASSERT_TRUE(ct_test::wait_until([&] {
        shown = data_windows(display, 22);
        return shown.size() == 2;
    })) << top_levels(display);
    for (const auto& [name, pattern] :
         std::vector<std::pair<std::string, std::string>>{{"main window", "^K3DMain$"},
                                                          {"stage view", "^K3DStageView$"},
                                                          {"filter monitor", "^K3DFilterMonitor$"},
                                                          {"command line", "^K3DCommandLine$"}})
        shown.push_back(placed(display, name, pattern));
    std::string all;
    for (const Placed& w : shown) all += describe(w) + "\n";
    all += top_levels(display);
    // The later window (second) apart from every other.
    EXPECT_EQ(faults(shown, {{0, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}}, 1920, 1200),
              std::vector<std::string>())
        << all;
    XCloseDisplay(display);
    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The top-level window (a child of the root) that holds window `id`.
Window top_level_of(Display* display, Window id) {
    Window root = 0, parent = 0, *children = nullptr, w = id;
    unsigned count = 0;
    while (w && XQueryTree(display, w, &root, &parent, &children, &count)) {
        if (children) XFree(children);
        if (parent == root) return w;
        w = parent;
    }
    return 0;
}

// The emulator build started without a system description runs on the
// emulated microscope; its start-up question stands clear of the wait box
// and Return answers it.
TEST_F(WindowPlacement, EmulatorStartsWithoutASystemDescriptionAndReturnAnswersItsQuestion) {
    Program& p = program();
    start(p, {"-d"}, "emulator", {{"WM_NAME_WINDOWS", "1"}}, "Scanora3D_emulator");
    std::string button;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            button = window("^question_popup$", 1s);
            return !button.empty() || p.printed("unable to read the configuration file");
        },
        90s))
        << p.output();
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    ASSERT_FALSE(button.empty()) << p.output();
    const Window question = top_level_of(display, Window(std::stoul(button)));
    ASSERT_NE(question, 0u);
    // No other window of the program lies over or under the question.
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ASSERT_TRUE(XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count));
    const Frame asked = frame_of(display, question);
    std::vector<std::string> covering;
    for (unsigned i = 0; i < count; i++) {
        XWindowAttributes a;
        if (children[i] == question || !XGetWindowAttributes(display, children[i], &a) ||
            a.map_state != IsViewable)
            continue;
        const Frame f = frame_of(display, children[i]);
        if (f.width > 1 && f.height > 1 && overlap(asked, f))
            covering.push_back(std::to_string(f.x) + "," + std::to_string(f.y) + " " +
                               std::to_string(f.width) + "x" + std::to_string(f.height));
    }
    if (children) XFree(children);
    EXPECT_EQ(covering, std::vector<std::string>()) << top_levels(display);
    XCloseDisplay(display);
    // The user presses Return where the question is.
    xdotool({"mousemove", "--window", std::to_string(question), "20", "20"});
    xdotool({"key", "Return"});
    ASSERT_TRUE(ct_test::wait_until([&] { return p.printed("Starting main loop...\n"); }, 90s))
        << p.output();
    EXPECT_FALSE(window("^K3DMain$").empty());
    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

std::string lines(const std::vector<std::string>& faults) {
    std::string out;
    for (const std::string& f : faults) out += f + "\n";
    return out;
}

// Every label, button and tab of the main window, the settings pages and
// the experiment dialog shows its text whole, and no two controls lie on
// each other.
TEST_F(WindowPlacement, MainWindowSettingsAndExperimentDialogShowTheirTextsWhole) {
    start_controller();
    Program& p = program();
    start_program(p);
    const std::string main = window("^K3DMain$");
    ASSERT_FALSE(main.empty());
    // The pixel size of the first lens, whole.
    EXPECT_FALSE(window("^0\\.6450 ").empty());
    EXPECT_EQ(lines(ct_test::layout_faults(xvfb_.display(), std::stoul(main))), "");
    const std::string dialog = open_experiment_dialog(main);
    ASSERT_FALSE(dialog.empty()) << p.output();
    EXPECT_EQ(lines(ct_test::layout_faults(xvfb_.display(), std::stoul(dialog))), "");
    const std::string settings = choose(2, 3, "^K3DSettings$");
    ASSERT_FALSE(settings.empty()) << p.output();
    EXPECT_EQ(lines(ct_test::layout_faults(xvfb_.display(), std::stoul(settings))), "");
    // The pages' tabs stand in a row above the pages, each as tall as a
    // button, not stacked in strips beside them.
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    const std::string display_tab = window_in("^Display$", settings);
    const std::string files_tab = window_in("^Files$", settings);
    const std::string done = window_in("^Done$", settings);
    ASSERT_FALSE(display_tab.empty() || files_tab.empty() || done.empty());
    const Frame first = frame_of(display, Window(std::stoul(display_tab)));
    const Frame second = frame_of(display, Window(std::stoul(files_tab)));
    const Frame button = frame_of(display, Window(std::stoul(done)));
    EXPECT_EQ(first.y, second.y);
    EXPECT_GE(second.x, first.x + first.width);
    EXPECT_GE(first.height, button.height);
    XCloseDisplay(display);
    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

}  // namespace
