// The main window of a running Scanora3D: its tools and rows, Acquire by F1
// with the statistics it shows, the command-line window and the software
// versions reached through the menu bar, and the lens information program.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>
#include <tuple>
#include <vector>

#include "formkit/dialog_hook.h"
#include "ct_test/xwd.hpp"
#include "imwin/imfile.h"
#include "imwin/window.h"
#include "imwin/window_coords.h"
#include "program_fixture.hpp"

// After the test headers: Xlib's macros clash with theirs.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "field_text.hpp"

namespace {

using namespace program_test;

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class MainWindow : public ProgramTest {
  protected:
    // Starts the program with named windows and its dialogs in the sink,
    // and waits for the end of its start-up.
    void start_program(Program& p, const std::string& tag,
                       std::vector<std::pair<std::string, std::string>> extra = {}) {
        sink_ = env_.file(tag + ".dialogs");
        extra.emplace_back("WM_NAME_WINDOWS", "1");
        extra.emplace_back("WM_DIALOG_SINK", sink_);
        start(p, {"-d"}, tag, extra);
        ASSERT_TRUE(registered(p, 60s)) << p.output();
        ASSERT_TRUE(ct_test::wait_until([&] { return p.printed("Starting main loop...\n"); }))
            << p.output();
    }

    void click(const std::string& id) {
        xdotool({"mousemove", "--window", id, "3", "3"});
        xdotool({"click", "1"});
    }
    std::vector<std::pair<std::string, std::string>> dialogs() const {
        return formkit::read_dialog_records(sink_);
    }
    bool dialog_shown(const std::string& text) {
        return ct_test::wait_until([&] {
            for (const auto& d : dialogs())
                if (d.second == text) return true;
            return false;
        });
    }
    int controller_count(const std::string& text) const {
        const std::string log = controller_.console();
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
        return n;
    }
    // Waits until the last exposure the program announced has ended.
    static bool exposure_ended(const Program& p) {
        return ct_test::wait_until([&] {
            const std::string out = p.output();
            const size_t acquiring = out.rfind("Updating Status Message: \"Acquiring image...\"");
            return acquiring != std::string::npos &&
                   out.find("Updating Status Message: \"Done.\"", acquiring) != std::string::npos;
        });
    }

    // Opens the scratch file through its dialog (from the File menu), the
    // name answered in the file name question.
    void open_scratch_file(const Program& p, const std::string& name) {
        ASSERT_FALSE(choose(0, 4, "^Scratch File$").empty()) << p.output();
        click(window("^Open Scratch File$"));
        const std::string name_field = window("^field:Image File Name$");
        ASSERT_FALSE(name_field.empty()) << p.output();
        // The keyboard may be elsewhere (F1 went to the Acquire tool).
        enter_text(name_field, name);
        click(window("^  OK  $"));
        ASSERT_FALSE(window("^Close Scratch File$").empty()) << ct_test::read_file(sink_);
    }

    std::string sink_;
};

// The first window of `width` x `height` under `top`, depth first.
Window window_of_size(Display* display, Window top, int width, int height) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, top, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; i++) {
        XWindowAttributes a;
        if (XGetWindowAttributes(display, children[i], &a) && a.width == width &&
            a.height == height && a.map_state == IsViewable)
            found = children[i];
        else
            found = window_of_size(display, children[i], width, height);
    }
    if (children) XFree(children);
    return found;
}

// The height of the filled histogram in each column of a `width` x
// `height` area: the polygon of the image's counts in `bins` bins over
// [lo, hi], each smoothed over five bins and drawn as its square root,
// evaluated where the server samples the column (its left edge).
std::vector<double> histogram_heights(const std::vector<uint16_t>& image, int bins, int width,
                                      int height, int lo, int hi) {
    std::vector<long> e(548, 0);
    for (int i = 0; i <= bins + 31; i++) e[size_t(i)] = 1;
    const double s = double(bins) / (double(std::max(bins, hi - lo)) + 1.0);
    for (uint16_t v : image) e[size_t(std::clamp(int((double(v) - lo) * s) + 32, 0, 547))]++;
    e[32] = long(std::sqrt(double(e[32])));
    long m = e[32];
    for (int i = 33; i <= bins + 31; i++) {
        long sum = 0;
        for (int k = i - 2; k <= i + 2; k++) sum += e[size_t(k)];
        e[size_t(i)] = long(std::sqrt(double(sum / 5)));
        m = std::max(m, e[size_t(i)]);
    }
    const double u = double(width - 20) / bins, v = m < 2 ? 1.0 : double(height) / double(m - 1);
    std::vector<std::pair<double, double>> top = {{10, height - 1}};
    for (int k = 1; k <= bins; k++)
        top.emplace_back(int((k - 1) * u + 10.5), height - int((e[size_t(31 + k)] - 1) * v + 0.5));
    top.emplace_back(int(u * bins + 10.5), height - 1);
    std::vector<double> heights(size_t(width), 0.0);
    for (int x = 0; x < width; x++) {
        const double at = x;
        for (size_t k = 0; k + 1 < top.size(); k++) {
            const auto [ax, ay] = top[k];
            const auto [bx, by] = top[k + 1];
            if (ax <= at && at < bx) {
                const double y = ay + (by - ay) * (at - ax) / (bx - ax);
                heights[size_t(x)] = std::max(0.0, (height - 1) - y);
            }
        }
    }
    return heights;
}

TEST_F(MainWindow, ToolsAndRowsWithoutThePlateToolOnASmallStage) {
    start_controller();
    Program& p = program();
    start_program(p, "layout");

    // Six tools: the emulated stage cannot hold a plate.
    for (const char* tool :
         {"Acquire", "Continuous Acquire", "Snapshot", "Experiment", "Stage View", "Settings"})
        EXPECT_FALSE(window(std::string("^") + tool + "$").empty()) << tool;
    EXPECT_TRUE(windows("^MicrotiterPlate$").empty());
    for (const char* label : {"Image size", "Calibrate", "Lens", "Info...", "Bin", "Aux. Mag.",
                              "Pixel size", "Min", "Max", "Mean", "Scale Min", " Max", "Auto"})
        EXPECT_FALSE(window(std::string("^") + label + "$").empty()) << label;
    // The pixel size of the first lens (0.645 um) replaced the initial text.
    EXPECT_FALSE(window("^0\\.6450 ").empty()) << p.output();

    // The menu bar (the File cascade's parent) ends above the toolbar row,
    // and the toolbar above the stage panel's tools.
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    const auto frame = [&](const std::string& name) {
        const std::string id = window(name);
        return frame_of(display, id.empty() ? 0 : Window(std::stoul(id)));
    };
    const Frame file = frame("^File$");
    const Frame bar = frame_of(display, file.parent);
    const Frame continuous = frame("^Continuous Acquire$"), stage_view = frame("^Stage View$");
    const Frame toolbar = frame_of(display, continuous.parent);
    const Frame stage_tool = frame("^Center$");
    ASSERT_TRUE(file.ok && bar.ok && continuous.ok && toolbar.ok && stage_view.ok && stage_tool.ok);
    EXPECT_LE(bar.y + bar.height, toolbar.y)
        << "menu bar " << bar.y << "+" << bar.height << ", toolbar at " << toolbar.y;
    EXPECT_LE(toolbar.y, continuous.y);
    EXPECT_EQ(stage_view.y, continuous.y);
    EXPECT_LE(continuous.y + continuous.height, stage_tool.y);
    XCloseDisplay(display);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

TEST_F(MainWindow, F1AcquiresOnceAndShowsTheImageStatistics) {
    start_controller();
    Program& p = program();
    start_program(p, "acquire");
    const int before = controller_count("Client command: CAM_EXP2");
    const std::string tool = window("^Acquire$");
    ASSERT_FALSE(tool.empty());
    xdotool({"windowfocus", "--sync", tool});
    xdotool({"key", "F1"});
    ASSERT_TRUE(ct_test::wait_until([&] {
        return controller_count("Client command: CAM_EXP2") == before + 1;
    })) << controller_.console();
    // The mean label (the only one with one decimal) leaves the texts it
    // shows before the first image.
    double mean = NAN;
    ASSERT_TRUE(ct_test::wait_until([&] {
        for (const std::string& id : windows("^[0-9]+\\.[0-9]$")) {
            const std::string name = xdotool({"getwindowname", id});
            if (name != "00000.0\n" && name != "0.0\n") mean = std::atof(name.c_str());
        }
        return !std::isnan(mean);
    })) << p.output();

    const int stream = 9000;
    ASSERT_EQ(IMOpen(stream, "21", "ro"), 0);
    IMAlCon(stream, 0);
    int width = 0, height = 0;
    IMRtXY(stream, &width, &height);
    std::vector<uint16_t> pixels(size_t(width) * size_t(height));
    ASSERT_EQ(IMPosnZWT(stream, 0, 0, 0), 0);
    ASSERT_EQ(IMRdSec(stream, pixels.data()), 0);
    IMClose(stream);
    ASSERT_FALSE(pixels.empty());
    double sum = 0;
    for (uint16_t v : pixels) sum += v;
    EXPECT_NEAR(mean, sum / double(pixels.size()), 0.051);
    const auto [low, high] = std::minmax_element(pixels.begin(), pixels.end());
    EXPECT_FALSE(window("^" + std::to_string(*low) + "$").empty()) << *low;
    EXPECT_FALSE(window("^" + std::to_string(*high) + "$").empty()) << *high;
    // Still one exposure.
    EXPECT_EQ(controller_count("Client command: CAM_EXP2"), before + 1);

    // The histogram area (300 x 80) shows this image's histogram over the
    // default range: each column's yellow height within a pixel of the
    // polygon's, away from the two threshold bars.
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    const Window area = window_of_size(display, Window(std::stoul(window("^K3DMain$"))), 300, 80);
    XCloseDisplay(display);
    ASSERT_NE(area, 0u);
    ct_test::XwdImage shot;
    std::string error;
    ASSERT_TRUE(ct_test::grab_window(xvfb_.display(), area, env_.file("histogram.xwd"),
                                     env_.file("xwd.log"), &shot, &error))
        << error;
    ASSERT_EQ(shot.width, 300);
    ASSERT_EQ(shot.height, 80);
    const std::vector<double> expected = histogram_heights(pixels, 420, 300, 80, 0, 4095);
    int compared = 0;
    double tallest = 0;
    for (int x = 11; x < 289; x++) {
        int yellow = 0;
        bool bar = false;
        for (int y = 0; y < 80; y++) {
            const uint32_t rgb = shot.rgb[size_t(y) * 300 + size_t(x)];
            yellow += rgb == 0xcec38c;
            bar = bar || rgb == 0x747fc7;
        }
        if (bar) continue;
        compared++;
        tallest = std::max(tallest, expected[size_t(x)]);
        EXPECT_NEAR(yellow, expected[size_t(x)], 1.0) << "column " << x;
    }
    EXPECT_GT(compared, 250);
    EXPECT_GT(tallest, 40);  // a histogram, not an empty area

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

TEST_F(MainWindow, CommandLineVersionsAndLensInfo) {
    start_controller();
    // A LensInfo that records its arguments, beside links to the stage's
    // programs (the stage itself stays untouched).
    namespace fs = std::filesystem;
    const fs::path bin = env_.base() + "/bin";
    const fs::path stage_programs = fs::read_symlink(bin) / "x86_64";
    fs::remove(bin);
    fs::create_directories(bin / "x86_64");
    for (const auto& entry : fs::directory_iterator(stage_programs))
        fs::create_symlink(entry.path(), bin / "x86_64" / entry.path().filename());
    const std::string argv_file = env_.file("lensinfo.args");
    const std::string lens_info = (bin / "x86_64" / "LensInfo").string();
    ct_test::write_file(lens_info,
                        "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " + argv_file + "\n");
    chmod(lens_info.c_str(), 0755);
    Program& p = program();
    start_program(p, "commands");

    // Info... starts the lens information program with the active lens.
    const std::string info = window("^Info\\.\\.\\.$");
    ASSERT_FALSE(info.empty());
    click(info);
    ASSERT_TRUE(ct_test::wait_until([&] { return !ct_test::read_file(argv_file).empty(); }))
        << p.output();
    EXPECT_EQ(ct_test::read_file(argv_file), "-c\n0\n-r\n");

    const std::string entry = choose(1, 6, "^K3DCommandLine$");
    ASSERT_FALSE(entry.empty()) << p.output();
    xdotool({"windowfocus", "--sync", entry});
    xdotool({"type", "FOO"});
    xdotool({"key", "Return"});
    EXPECT_TRUE(dialog_shown("FOO is an unrecognized command.")) << p.output();
    // The registry holds hidden keywords without their "^".
    xdotool({"type", "^CLEARSTAGETRAILS"});
    xdotool({"key", "Return"});
    EXPECT_TRUE(dialog_shown("^CLEARSTAGETRAILS is an unrecognized command.")) << p.output();
    xdotool({"type", "MESSAGE hi"});
    xdotool({"key", "Return"});
    EXPECT_TRUE(ct_test::wait_until([&] { return p.printed("Updating Status Message: \"hi\""); }))
        << p.output();
    // ACTIVE without its word keeps its own warning.
    xdotool({"type", "ACTIVE"});
    xdotool({"key", "Return"});
    EXPECT_TRUE(dialog_shown("ACTIVE requires ON or OFF as an argument")) << p.output();

    ASSERT_FALSE(choose(4, 3, "^Software Versions$").empty()) << p.output();
    // No package manager here: each package line is empty; the controller
    // line shows the version the controller gave.
    const std::string controller = window("^field:Instrument Controller:$");
    ASSERT_FALSE(controller.empty()) << p.output();
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    const auto run = [&](const std::vector<std::string>& args) { xdotool(args); };
    const char* version = IWGetConfig("CT_RECENT_IC_VERSION");
    ASSERT_NE(version, nullptr);
    EXPECT_STRNE(version, "");
    EXPECT_EQ(field_text(display, controller, run), version);
    for (const char* package : {"Base:", "Acquisition:", "Analysis:", "WDS Client:", "Help:"}) {
        const std::string field = window(std::string("^field:") + package + "$");
        ASSERT_FALSE(field.empty()) << package;
        EXPECT_EQ(field_text(display, field, run), "") << package;
    }
    XCloseDisplay(display);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The pixel-size label is refreshed with every image but set only when its
// text changes: a lens change and the change back both show.
TEST_F(MainWindow, PixelSizeLabelFollowsTheLens) {
    start_controller();
    Program& p = program();
    start_program(p, "lens");
    ASSERT_FALSE(window("^0\\.6450 ").empty()) << p.output();
    const std::string entry = choose(1, 6, "^K3DCommandLine$");
    ASSERT_FALSE(entry.empty()) << p.output();
    xdotool({"windowfocus", "--sync", entry});
    for (const auto& [lens, shown, gone] :
         {std::tuple{"40x", "^0\\.1600 ", "^0\\.6450 "}, {"10x", "^0\\.6450 ", "^0\\.1600 "}}) {
        xdotool({"type", std::string("LENS ") + lens});
        xdotool({"key", "Return"});
        EXPECT_FALSE(window(shown).empty()) << lens << "\n" << p.output();
        EXPECT_TRUE(windows(gone).empty()) << lens;
    }
    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

TEST_F(MainWindow, PopupAcquireExposesOnce) {
    start_controller();
    Program& p = program();
    start_program(p, "popup");
    const int exposures = controller_count("Client command: CAM_EXP2");
    const std::string main = window("^K3DMain$");
    ASSERT_FALSE(main.empty());
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    const auto shown = [&] {
        std::vector<Window> out;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
            for (unsigned i = 0; i < count; i++) {
                XWindowAttributes a;
                if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable)
                    out.push_back(children[i]);
            }
        if (children) XFree(children);
        return out;
    };
    const std::vector<Window> before = shown();
    // Clicked on the form itself (right of the statistics, away from any
    // control), button 3 posts the menu at the pointer (a new top window); a
    // click on its first item, "Acquire", chooses it. The menu may let the first click after
    // it shows pass: click again while it stays.
    xdotool({"mousemove", "--window", main, "700", "230"});
    xdotool({"click", "3"});
    Window menu = 0;
    ASSERT_TRUE(ct_test::wait_until([&] {
        for (Window w : shown())
            if (std::find(before.begin(), before.end(), w) == before.end()) menu = w;
        return menu != 0;
    }));
    const auto posted = [&] {
        const std::vector<Window> now = shown();
        return std::find(now.begin(), now.end(), menu) != now.end();
    };
    for (int attempt = 0; attempt < 5 && posted(); attempt++) {
        xdotool({"mousemove", "--window", std::to_string(menu), "20", "10"});
        xdotool({"click", "3"});
        ct_test::wait_until([&] { return !posted(); }, 2s);
    }
    EXPECT_FALSE(posted());
    XCloseDisplay(display);
    ASSERT_TRUE(ct_test::wait_until([&] {
        return controller_count("Client command: CAM_EXP2") == exposures + 1;
    })) << p.output();

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
    EXPECT_EQ(controller_count("Client command: CAM_EXP2"), exposures + 1);
}

TEST_F(MainWindow, ContinuousAcquisitionRepeatsUntilStoppedAndCountsItsFrames) {
    start_controller();
    Program& p = program();
    start_program(p, "continuous");
    click_tool(window("^Continuous Acquire$"));
    const std::string start_button = window("^Start Acquiring Images$");
    ASSERT_FALSE(start_button.empty()) << p.output();
    const int before = controller_count("Client command: CAM_EXP2");
    click(start_button);
    ASSERT_TRUE(ct_test::wait_until([&] {
        return controller_count("Client command: CAM_EXP2") >= before + 3;
    })) << controller_.console();
    // The same button now stops.
    EXPECT_FALSE(window("Stop ----  $").empty()) << p.output();
    click(start_button);
    std::smatch m;
    const std::regex finished(
        "Updating Status Message: \"Finished Continuous Acquire \\(([0-9]+) frames\\)\"");
    std::string out;  // the match refers into it
    ASSERT_TRUE(ct_test::wait_until([&] {
        out = p.output();
        return std::regex_search(out, m, finished);
    })) << p.output();
    // The frames counted are the exposures the controller took.
    const int frames = std::stoi(m[1].str());
    EXPECT_GE(frames, 3);
    EXPECT_EQ(controller_count("Client command: CAM_EXP2"), before + frames);
    EXPECT_FALSE(window("^Start Acquiring Images$").empty());

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// Live view shows every frame whatever the "display images" choice, and a
// choice made while it runs is the one left afterwards, either way.
TEST_F(MainWindow, ADisplayChoiceMadeDuringContinuousAcquisitionStays) {
    start_controller();
    Program& p = program();
    start_program(p, "choice");
    const std::string entry = command_window();
    ASSERT_FALSE(entry.empty()) << p.output();
    click_tool(window("^Continuous Acquire$"));
    const std::string start_button = window("^Start Acquiring Images$");
    ASSERT_FALSE(start_button.empty()) << p.output();
    // Each image shown in the data-collection window says so at debug level.
    const auto shown = [&] { return count_of(p.output(), "Top Image for all waves:"); };
    const std::string exposure = "Client command: CAM_EXP2";
    int round = 0;
    for (const bool display : {false, true}) {
        SCOPED_TRACE(display ? "DISPLAY ON" : "DISPLAY OFF");
        const std::string mark = "chosen" + std::to_string(++round);
        click(start_button);
        ASSERT_TRUE(ct_test::wait_until([&] { return !window("Stop ----  $", 0ms).empty(); }))
            << p.output();
        ASSERT_TRUE(run_lines(p, entry, {display ? "DISPLAY ON" : "DISPLAY OFF"}, mark))
            << p.output();
        // Frames after the choice are still shown.
        const int frames = controller_count(exposure), images = shown();
        ASSERT_TRUE(ct_test::wait_until([&] { return controller_count(exposure) >= frames + 2; }))
            << controller_.console();
        EXPECT_TRUE(ct_test::wait_until([&] { return shown() > images; })) << p.output();
        click(start_button);
        ASSERT_TRUE(ct_test::wait_until([&] {
            return count_of(p.output(), "Status Message: \"Finished Continuous Acquire") == round;
        })) << p.output();
        // A fast exposure from the command line follows the choice.
        const int before = shown();
        ASSERT_TRUE(run_lines(p, entry, {"CCD2"}, mark + "taken")) << p.output();
        EXPECT_EQ(shown(), before + (display ? 1 : 0))
            << p.output().substr(p.output().size() - 2000);
    }

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

TEST_F(MainWindow, ContinuousAcquisitionWaitsTheSetDelayAfterEachFrame) {
    start_controller();
    ct_test::write_file(env_.file("Scanora3D_Startup.exp"), "EXP 0.01\n");
    Program& p = program();
    const std::string points = env_.file("delay.points");
    start_program(p, "delay", {{"K3D_TEST_POINTS", points}});
    click_tool(window("^Continuous Acquire$"));
    const std::string start_button = window("^Start Acquiring Images$");
    ASSERT_FALSE(start_button.empty()) << p.output();
    // The delay slider's scroll bar (the dialog's only window at least 150
    // pixels wide and under 30 high): a press on its thumb (at 0, the left
    // end) gives it the keyboard, and each Right adds a step.
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    std::vector<Window> all;
    const std::function<void(Window)> collect = [&](Window w) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, w, &root, &parent, &children, &count)) return;
        for (unsigned i = 0; i < count; i++) {
            all.push_back(children[i]);
            collect(children[i]);
        }
        if (children) XFree(children);
    };
    collect(Window(std::stoul(window("^Continuous Acquire$"))));
    Window bar = 0;
    Frame bar_frame;
    for (Window w : all) {
        const Frame f = frame_of(display, w);
        XWindowAttributes a;
        if (f.ok && f.width >= 150 && f.height < 30 && XGetWindowAttributes(display, w, &a) &&
            a.map_state == IsViewable) {
            EXPECT_EQ(bar, 0u) << "two slider bars";
            bar = w;
            bar_frame = f;
        }
    }
    ASSERT_NE(bar, 0u);
    xdotool(
        {"mousemove", "--window", std::to_string(bar), "8", std::to_string(bar_frame.height / 2)});
    xdotool({"click", "1"});
    xdotool({"key", "--repeat", "5", "Right"});
    XCloseDisplay(display);

    const std::string command = "Client command: CAM_EXP2";
    const int before = controller_count(command);
    click(start_button);
    const bool taken =
        ct_test::wait_until([&] { return controller_count(command) >= before + 5; }, 60s);
    click(start_button);
    EXPECT_TRUE(ct_test::wait_until([&] {
        return p.printed("Updating Status Message: \"Finished Continuous Acquire");
    })) << p.output();
    ASSERT_TRUE(taken) << controller_.console();
    // The program's stamps of each frame's beginning and end: the delay is
    // 0.5 s after each frame (the timer rounds to the millisecond).
    std::vector<std::pair<long long, long long>> frames;
    std::istringstream in(ct_test::read_file(points));
    for (std::string line; std::getline(in, line);) {
        long long began = 0, ended = 0;
        if (std::sscanf(line.c_str(), "continuous frame %lld %lld", &began, &ended) == 2)
            frames.emplace_back(began, ended);
    }
    ASSERT_GE(frames.size(), 5u);
    for (size_t i = 1; i < frames.size(); i++)
        EXPECT_GE(frames[i].first - frames[i - 1].second, 499)
            << "frames " << i << " and " << i + 1;

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

TEST_F(MainWindow, ScratchFileTakesTheSavedImagesAndClosesOnDone) {
    start_controller();
    namespace fs = std::filesystem;
    const std::string data = env_.file("data");
    fs::create_directories(data);
    IWSetConfig("LV_DATA", data.c_str());
    Program& p = program();
    start_program(p, "scratch");
    const int before = controller_count("Client command: CAM_EXP2");
    const std::string tool = window("^Acquire$");
    xdotool({"windowfocus", "--sync", tool});
    xdotool({"key", "F1"});
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return controller_count("Client command: CAM_EXP2") == before + 1; }));
    // Keys that reach the main window while the program exposes are not
    // taken, so the menu waits for the exposure's end.
    ASSERT_TRUE(exposure_ended(p)) << p.output();

    open_scratch_file(p, "scratch");
    const std::string save = window("^Save Current Image$");
    for (int i = 0; i < 3; i++) click(save);
    click(window("^Done$"));
    // Done asks before closing; the dialog sink answers yes.
    EXPECT_TRUE(dialog_shown("Close Scratch File?")) << p.output();

    std::string path;
    ASSERT_TRUE(ct_test::wait_until([&] {
        for (const auto& entry : fs::directory_iterator(data))
            if (entry.path().extension() == ".lv") path = entry.path().string();
        return !path.empty() && p.printed("UPDATESCRATCHFILEDIALOG CLOSED");
    })) << p.output();
    const int stream = 9001;
    ASSERT_EQ(IMOpen(stream, path.c_str(), "ro"), 0) << path;
    int size[3] = {}, sampling[3] = {}, start_at[3] = {};
    IMRtSiz(stream, size, sampling, start_at);
    IMClose(stream);
    EXPECT_EQ(size[2], 3) << path;

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

TEST_F(MainWindow,
       ScratchFileRefusesThe251stImageFollowsACloseByCommandAndRefusesASaveWithoutAFile) {
    start_controller();
    namespace fs = std::filesystem;
    const std::string data = env_.file("data");
    fs::create_directories(data);
    IWSetConfig("LV_DATA", data.c_str());
    ct_test::write_file(env_.file("Scanora3D_Startup.exp"), "SIZE 32 32\nCCD\n");
    Program& p = program();
    start_program(p, "full");
    ASSERT_TRUE(ct_test::wait_until([&] { return controller_count("Client command: CAM_EXP2"); }));
    open_scratch_file(p, "full");

    // 250 images fill it; the next is refused.
    const std::string save = window("^Save Current Image$");
    ASSERT_FALSE(save.empty());
    xdotool({"mousemove", "--window", save, "10", "8"});
    xdotool({"click", "--repeat", "250", "--delay", "20", "1"});
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return p.printed("Updating Status Message: \"Saved full"); }, 10s))
        << p.output();
    const std::regex saved_250("Updating Status Message: \"Saved full[^\"]* # 250\"");
    ASSERT_TRUE(ct_test::wait_until([&] { return std::regex_search(p.output(), saved_250); }, 120s))
        << p.output();
    const std::string full = "No more than 250 frames can be\nsaved in a Scratch File";
    for (const auto& d : dialogs()) EXPECT_NE(d.second, full);
    click(save);
    EXPECT_TRUE(dialog_shown(full)) << ct_test::read_file(sink_);
    EXPECT_FALSE(p.printed("# 251\"")) << p.output();

    // CLF closes it behind the dialog's back: the dialog follows.
    const std::string entry = choose(1, 6, "^K3DCommandLine$");
    ASSERT_FALSE(entry.empty()) << p.output();
    xdotool({"windowfocus", "--sync", entry});
    xdotool({"type", "CLF 9999998"});
    xdotool({"key", "Return"});
    EXPECT_FALSE(window("^Open Scratch File$").empty()) << p.output();
    std::string path;
    for (const auto& entry : fs::directory_iterator(data))
        if (entry.path().extension() == ".lv") path = entry.path().string();
    const int stream = 9003;
    ASSERT_EQ(IMOpen(stream, path.c_str(), "ro"), 0) << path;
    int size[3] = {}, sampling[3] = {}, start_at[3] = {};
    IMRtSiz(stream, size, sampling, start_at);
    IMClose(stream);
    EXPECT_EQ(size[2], 250) << path;

    // Only a report that a file is open, with none open, lets a save reach
    // the missing file: it is refused.
    xdotool({"windowfocus", "--sync", entry});
    xdotool({"type", "--delay", "20", "UPDATESCRATCHFILEDIALOG OPEN"});
    xdotool({"key", "Return"});
    ASSERT_FALSE(window("^Close Scratch File$").empty()) << p.output();
    xdotool({"windowraise", window("^Scratch File$")});
    click(save);
    EXPECT_TRUE(dialog_shown("Scratch File is not open")) << ct_test::read_file(sink_);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

TEST_F(MainWindow, ImageSizeFromTheComboSetsUpTheCameraAndExposesOnce) {
    start_controller();
    Program& p = program();
    start_program(p, "sizes");
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    const std::string caption_id = window("^Image size$");
    ASSERT_FALSE(caption_id.empty());
    Frame box;
    const Window combo = combo_right_of(display, Window(std::stoul(caption_id)), &box);
    XCloseDisplay(display);
    ASSERT_NE(combo, 0u);

    // The arrow posts the list; each Down there picks the next size, down
    // to 256 x 256.
    const auto sizes = [&] {
        int n = 0;
        const std::string out = p.output();
        for (size_t at = out.find("Internal Command: \"SIZE "); at != std::string::npos;
             at = out.find("Internal Command: \"SIZE ", at + 1))
            n++;
        return n;
    };
    // The posted list is a new override-redirect window on the root.
    const auto posted = [&] { return program_test::posted_menus(xvfb_.display()); };
    const int before_click = posted();
    xdotool({"mousemove", "--window", std::to_string(combo), std::to_string(box.width - 10),
             std::to_string(box.height / 2)});
    xdotool({"click", "1"});
    // The keys go to the list once it is up.
    ASSERT_TRUE(ct_test::wait_until([&] { return posted() > before_click; })) << p.output();
    bool reached = p.printed("Internal Command: \"SIZE 256 256\"");
    for (int press = 0; press < 30 && !reached; press++) {
        const int before = sizes();
        xdotool({"key", "Down"});
        ASSERT_TRUE(ct_test::wait_until([&] { return sizes() > before; })) << p.output();
        reached = p.printed("Internal Command: \"SIZE 256 256\"");
    }
    ASSERT_TRUE(reached) << p.output();
    xdotool({"key", "Escape"});
    // The camera is set up for 256 x 256, then exposes once.
    const std::string setup = "Client command: CAM_SETUP,";
    std::string log;
    ASSERT_TRUE(ct_test::wait_until([&] {
        log = controller_.console();
        const size_t last = log.rfind(setup);
        return last != std::string::npos &&
               log.find("Client command: CAM_EXP2", last) != std::string::npos;
    })) << controller_.console();
    const size_t last = log.rfind(setup);
    const std::string line = log.substr(last, log.find('\n', last) - last);
    EXPECT_NE(line.find(",256,256,"), std::string::npos) << line;
    // No second exposure came with the choice, up to the program's end.
    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
    log = controller_.console();
    const size_t after = log.rfind(setup);
    int exposures = 0;
    for (size_t at = log.find("Client command: CAM_EXP2", after); at != std::string::npos;
         at = log.find("Client command: CAM_EXP2", at + 1))
        exposures++;
    EXPECT_EQ(exposures, 1) << log.substr(after);
}

// Keys typed into a field of the main window while an exposure runs reach
// that field once the exposure is over: nothing reads them off meanwhile.
TEST_F(MainWindow, KeysTypedDuringAnExposureReachTheirField) {
    start_controller();
    // Without the automatic scale, the image leaves the scale fields alone.
    ct_test::write_file(env_.file("Scanora3D_Startup.exp"), "EXP 4.0\nAUTOSCALE OFF\n");
    Program& p = program();
    start_program(p, "keys");
    const std::string min_field = window("^field:Scale Min$");
    ASSERT_FALSE(min_field.empty());
    // The keyboard in the field, F1 acquires, and the typing follows.
    xdotool({"mousemove", "--window", min_field, "10", "8"});
    xdotool({"click", "1"});
    const int before = controller_count("Client command: CAM_EXP2");
    xdotool({"key", "F1"});
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return controller_count("Client command: CAM_EXP2") == before + 1; }));
    xdotool({"key", "--clearmodifiers", "End"});
    xdotool({"key", "--clearmodifiers", "--repeat", "8", "BackSpace"});
    xdotool({"type", "--delay", "5", "4321"});
    xdotool({"key", "Return"});
    ASSERT_TRUE(exposure_ended(p)) << p.output();
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    const auto run = [&](const std::vector<std::string>& args) { xdotool(args); };
    std::string shown;
    EXPECT_TRUE(ct_test::wait_until([&] {
        shown = field_text(display, min_field, run);
        return shown == "4321";
    })) << shown;
    XCloseDisplay(display);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

TEST_F(MainWindow, DraggingTheHighBarSetsTheScaleMaximum) {
    start_controller();
    Program& p = program();
    start_program(p, "drag");
    const int before = controller_count("Client command: CAM_EXP2");
    const std::string tool = window("^Acquire$");
    ASSERT_FALSE(tool.empty());
    xdotool({"windowfocus", "--sync", tool});
    xdotool({"key", "F1"});
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return controller_count("Client command: CAM_EXP2") == before + 1; }));
    const std::string max_field = window("^field: Max$");
    ASSERT_FALSE(max_field.empty()) << p.output();
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    const auto run = [&](const std::vector<std::string>& args) { xdotool(args); };
    // The automatic scale put the maximum at the image's: wait for it.
    std::string shown;
    ASSERT_TRUE(ct_test::wait_until([&] {
        shown = field_text(display, max_field, run);
        return !shown.empty() && std::atof(shown.c_str()) != 65535.0;
    })) << shown;
    const Window area = window_of_size(display, Window(std::stoul(window("^K3DMain$"))), 300, 80);
    ASSERT_NE(area, 0u);
    // The high bar is the rightmost blue column of the area.
    ct_test::XwdImage shot;
    std::string error;
    ASSERT_TRUE(ct_test::grab_window(xvfb_.display(), area, env_.file("bars.xwd"),
                                     env_.file("xwd.log"), &shot, &error))
        << error;
    int high_x = -1;
    for (int x = 0; x < shot.width; x++)
        if (shot.rgb[size_t(x)] == 0x747fc7) high_x = x;
    ASSERT_GT(high_x, 10);
    ASSERT_LT(high_x, 200);

    // Over the default range 0-4095, a pixel of the 280 between the margins
    // is 4095 / 280 counts: the bar dropped at x sets 4095 / 280 (x - 10).
    const int target = 200;
    const std::string id = std::to_string(area);
    xdotool({"mousemove", "--window", id, std::to_string(high_x), "40"});
    xdotool({"mousedown", "1"});
    for (int x = high_x + 10; x < target; x += 10)
        xdotool({"mousemove", "--window", id, std::to_string(x), "40"});
    xdotool({"mousemove", "--window", id, std::to_string(target), "40"});
    xdotool({"mouseup", "1"});
    const double expected = 4095.0 / 280.0 * (target - 10);
    ASSERT_TRUE(ct_test::wait_until([&] {
        shown = field_text(display, max_field, run);
        return std::fabs(std::atof(shown.c_str()) - expected) <= 0.5;
    })) << shown
        << " for " << expected;

    // Values outside 0-65535 are refused by the field: the scale keeps its
    // values (the section's scale below).
    const std::string min_field = window("^field:Scale Min$");
    ASSERT_FALSE(min_field.empty());
    std::string kept_min;
    ASSERT_TRUE(ct_test::wait_until([&] {
        kept_min = field_text(display, min_field, run);
        return !kept_min.empty();
    }));
    struct Case {
        std::string field, typed;
    };
    for (const Case& c : {Case{max_field, "70000"}, Case{min_field, "65536"}}) {
        SCOPED_TRACE(c.typed);
        const size_t warnings = dialogs().size();
        xdotool({"mousemove", "--window", c.field, "10", "8"});
        xdotool({"click", "1"});
        xdotool({"key", "--clearmodifiers", "End"});
        xdotool({"key", "--clearmodifiers", "--repeat", "8", "BackSpace"});
        xdotool({"type", "--delay", "5", c.typed});
        xdotool({"key", "Return"});
        ASSERT_TRUE(ct_test::wait_until([&] { return dialogs().size() > warnings; }))
            << ct_test::read_file(sink_);
        EXPECT_EQ(dialogs().back().second, "Value Out Of Range.\nValid Range is 0 to 65535");
    }
    XCloseDisplay(display);

    // The shown section of window 21 carries the scale.
    const int stream = 9002;
    ASSERT_EQ(IMOpen(stream, "21", "ro"), 0);
    int z = 0, w = 0, t = 0, waves = 0;
    float wavelengths[8] = {};
    IWRtDisSec_ZWT(stream, &z, &w, &t);
    IMRtWav(stream, &waves, wavelengths);
    float scale[4] = {};
    ASSERT_TRUE(ct_test::wait_until([&] {
        return IKRtSecScl(21, z * std::max(waves, 1) + w, scale) == 1 &&
               std::fabs(scale[1] - expected) < 0.01;
    })) << scale[1]
        << " for " << expected;
    EXPECT_FLOAT_EQ(scale[0], std::stof(kept_min));
    IMClose(stream);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

TEST_F(MainWindow, OtherSizeRefusedBySizeKeepsTheDialogAndTheCamera) {
    start_controller();
    ct_test::write_file(env_.file("Scanora3D_Startup.exp"), "BIN 2\n");
    Program& p = program();
    start_program(p, "other");
    ASSERT_TRUE(ct_test::wait_until([&] { return p.printed("Internal Command: \"BIN 2\""); }));
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    const std::string caption_id = window("^Image size$");
    ASSERT_FALSE(caption_id.empty());
    Frame box;
    const Window combo = combo_right_of(display, Window(std::stoul(caption_id)), &box);
    XCloseDisplay(display);
    ASSERT_NE(combo, 0u);
    // The list posted and closed leaves the keyboard on the combo (and takes
    // the current size again: one exposure); its last entry is "Other...".
    const int before = controller_count("Client command: CAM_EXP2");
    xdotool({"mousemove", "--window", std::to_string(combo), std::to_string(box.width - 10),
             std::to_string(box.height / 2)});
    xdotool({"click", "1"});
    xdotool({"key", "Escape"});
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return controller_count("Client command: CAM_EXP2") == before + 1; }));
    xdotool({"key", "ctrl+End"});
    ASSERT_FALSE(window("^Custom Image Size$").empty()) << p.output();
    // The buttons' row lies below the fields.
    display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    const Frame width_field = frame_of(display, Window(std::stoul(window("^field:Width$"))));
    const Frame ok = frame_of(display, Window(std::stoul(window("^OK$"))));
    XCloseDisplay(display);
    ASSERT_TRUE(width_field.ok && ok.ok);
    EXPECT_LE(width_field.y + width_field.height, ok.y);
    const auto sizes = [&](const std::string& text) {
        int n = 0;
        const std::string out = p.output();
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) n++;
        return n;
    };
    const int size_commands = sizes("Internal Command: \"SIZE ");
    const auto enter = [&](const std::string& pattern, const std::string& value) {
        const std::string field = window(pattern);
        ASSERT_FALSE(field.empty()) << pattern;
        xdotool({"mousemove", "--window", field, "10", "8"});
        xdotool({"click", "1"});
        xdotool({"key", "--clearmodifiers", "End"});
        xdotool({"key", "--clearmodifiers", "--repeat", "8", "BackSpace"});
        xdotool({"type", "--delay", "5", value});
        xdotool({"key", "Tab"});
    };
    const int setups = controller_count("Client command: CAM_SETUP,");
    const int exposures = controller_count("Client command: CAM_EXP2");

    // 1000 x 1000 fits the chip (1600 x 1400) but not at bin 2: SIZE says so,
    // and the dialog stays with the camera as it was.
    enter("^field:Width$", "1000");
    enter("^field:   Height$", "1000");
    // Tab left the keyboard on OK.
    xdotool({"key", "space"});
    EXPECT_TRUE(
        dialog_shown("The X image size (1000) is too large for the current bin size "
                     "(2).\nThe image size multiplied by the bin size must be less "
                     "than 1600."))
        << ct_test::read_file(sink_);
    EXPECT_EQ(sizes("Internal Command: \"SIZE 1000 1000\""), 1) << p.output();
    EXPECT_EQ(sizes("Internal Command: \"SIZE "), size_commands + 1);
    EXPECT_FALSE(window("^Custom Image Size$", 2s).empty());
    EXPECT_EQ(controller_count("Client command: CAM_SETUP,"), setups);
    EXPECT_EQ(controller_count("Client command: CAM_EXP2"), exposures);

    // A size that fits sets the camera up, exposes once and closes the dialog.
    enter("^field:Width$", "600");
    enter("^field:   Height$", "400");
    xdotool({"key", "space"});
    ASSERT_TRUE(ct_test::wait_until([&] {
        return controller_count("Client command: CAM_EXP2") == exposures + 1;
    })) << p.output();
    const std::string log = controller_.console();
    const size_t last = log.rfind("Client command: CAM_SETUP,");
    ASSERT_NE(last, std::string::npos);
    EXPECT_NE(log.substr(last, log.find('\n', last) - last).find(",600,400,"), std::string::npos)
        << log.substr(last);
    EXPECT_TRUE(ct_test::wait_until([&] { return window("^Custom Image Size$", 0ms).empty(); }));

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
    EXPECT_EQ(controller_count("Client command: CAM_EXP2"), exposures + 1);
}

}  // namespace
