// The settings and snapshot dialogs of a running Scanora3D with the real
// controller, its emulated cameras and simulated wheels with named filters:
// Options > Settings... opens "K3DSettings", and the Snapshot tool's dialog
// saves one image per chosen channel into "<name>_snapshot_K3D.lv", its
// waves the channels' emission wavelengths, counting the name on, or the
// one image of the controller's ZXI scan.

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "settings_rig.hpp"
#include "imwin/window_coords.h"

namespace {

using namespace settings_test;

// Each viewable window below `w` that reaches outside `frame`, with its name.
void outside(Display* display, Window w, const Box& frame, std::vector<std::string>& out) {
    for (Window c : children_of(display, w)) {
        Box b;
        if (!viewable_box(display, c, b)) continue;
        if (b.x < frame.x || b.y < frame.y || b.x + b.width > frame.x + frame.width ||
            b.y + b.height > frame.y + frame.height) {
            char* name = nullptr;
            XFetchName(display, c, &name);
            out.push_back(std::string(name ? name : "(no name)") + " " + std::to_string(b.width) +
                          "x" + std::to_string(b.height) + "+" + std::to_string(b.x - frame.x) +
                          "+" + std::to_string(b.y - frame.y));
            if (name) XFree(name);
        }
        outside(display, c, frame, out);
    }
}

// Each pair of viewable sibling windows below `w` that overlap, by name.
void overlapping(Display* display, Window w, std::vector<std::string>& out) {
    std::vector<std::pair<Window, Box>> shown;
    for (Window c : children_of(display, w)) {
        Box b;
        if (viewable_box(display, c, b)) shown.emplace_back(c, b);
    }
    const auto name = [&](Window c) {
        char* text = nullptr;
        XFetchName(display, c, &text);
        std::string n = text ? text : "(no name)";
        if (text) XFree(text);
        return n;
    };
    for (size_t i = 0; i < shown.size(); i++)
        for (size_t j = i + 1; j < shown.size(); j++) {
            const Box& a = shown[i].second;
            const Box& b = shown[j].second;
            if (a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
                b.y < a.y + a.height)
                out.push_back(name(shown[i].first) + " / " + name(shown[j].first));
        }
    for (const auto& c : shown) overlapping(display, c.first, out);
}

TEST_F(SettingsAndSnapshot, SettingsOpenAndASnapshotSavesThreeChannelsCountingTheNameOn) {
    namespace fs = std::filesystem;
    start_microscope();
    const std::string data = env_.file("data");
    fs::create_directories(data);
    IWSetConfig("LV_DATA", data.c_str());
    Program& p = program();
    start_program(p, "snapshot");

    // Options > Settings... (the Settings tool has a test of its own).
    EXPECT_FALSE(choose(2, 3, "^K3DSettings$").empty()) << p.output();
    ASSERT_FALSE(open_with("^Snapshot$", "^Scanora3D Snapshot$").empty()) << p.output();
    const std::string name_field = window("^field:Image File Name$");
    ASSERT_FALSE(name_field.empty()) << p.output();
    enter_text(name_field, "cells");
    click(window("^Show Image$"));
    // Slots 2 and 3 join slot 1 (FITC and TRITC after the current DAPI).
    click(window("^2$"));
    click(window("^3$"));

    const std::string first = data + "/cells01_snapshot_K3D.lv";
    click(window("^Do It$"));
    ASSERT_TRUE(dialog_shown("POSTINFO", "Saved image file:\n" + first))
        << ct_test::read_file(sink_) << p.output();
    struct stat st;
    ASSERT_EQ(stat(first.c_str(), &st), 0);
    EXPECT_TRUE(controller_logged({"CAM_EXP2", "CAM_EXP2", "CAM_EXP2"})) << controller_.console();

    const int stream = 9002;
    ASSERT_EQ(IMOpen(stream, first.c_str(), "ro"), 0);
    int size[3] = {}, sampling[3] = {}, start_at[3] = {};
    IMRtSiz(stream, size, sampling, start_at);
    char titles[10 * IM_TITLE_BYTES] = {};
    int lines = 0;
    IMRtLab(stream, titles, &lines);
    int waves = 0;
    float wavelengths[10] = {};
    IMRtWav(stream, &waves, wavelengths);
    EXPECT_EQ(size[2], 3);
    ASSERT_EQ(waves, 3);
    // Slot 1 takes the current channel; slots 2 and 3 FITC and TRITC.
    EXPECT_GT(wavelengths[0], 400.0f);
    EXPECT_NEAR(wavelengths[1], 523.0f, 1.0f);
    EXPECT_NEAR(wavelengths[2], 594.0f, 1.0f);
    EXPECT_STREQ(titles, "Scanora3D Snapshot Image");
    IMClose(stream);

    // The name counted on: the next snapshot is number 02.
    click(window("^Do It$"));
    EXPECT_TRUE(dialog_shown("POSTINFO", "Saved image file:\n" + data + "/cells02_snapshot_K3D.lv"))
        << ct_test::read_file(sink_);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// A deconvolved snapshot keeps the frame as the data-collection window
// shows it, deconvolved, not the camera's raw frame.
TEST_F(SettingsAndSnapshot, ADeconvolvedSnapshotSavesTheDeconvolvedFrame) {
    start_microscope();
    const std::string data = env_.file("data");
    std::filesystem::create_directories(data);
    IWSetConfig("LV_DATA", data.c_str());
    Program& p = program();
    start_program(p, "decon");
    ASSERT_FALSE(open_with("^Snapshot$", "^Scanora3D Snapshot$").empty()) << p.output();
    const std::string name_field = window("^field:Image File Name$");
    ASSERT_FALSE(name_field.empty()) << p.output();
    enter_text(name_field, "decon");
    click(window("^Show Image$"));
    click(window("^Deconvolve \\(2D\\) Images$"));
    const std::string path = data + "/decon01_snapshot_K3D.lv";
    click(window("^Do It$"));
    ASSERT_TRUE(dialog_shown("POSTINFO", "Saved image file:\n" + path))
        << ct_test::read_file(sink_) << p.output();
    EXPECT_TRUE(p.printed("Deconvolved ")) << p.output();

    // The shown section of window 21.
    const int window_stream = 9005, file_stream = 9006;
    ASSERT_EQ(IMOpen(window_stream, "21", "ro"), 0);
    IMAlCon(window_stream, 0);
    int width = 0, height = 0, z = 0, w = 0, t = 0;
    IMRtXY(window_stream, &width, &height);
    IWRtDisSec_ZWT(window_stream, &z, &w, &t);
    std::vector<uint16_t> shown(size_t(std::max(width, 0)) * size_t(std::max(height, 0)));
    ASSERT_FALSE(shown.empty());
    ASSERT_EQ(IMPosnZWT(window_stream, z, w, t), 0);
    ASSERT_EQ(IMRdSec(window_stream, shown.data()), 0);
    IMClose(window_stream);

    ASSERT_EQ(IMOpen(file_stream, path.c_str(), "ro"), 0);
    IMAlCon(file_stream, 0);
    char titles[10 * IM_TITLE_BYTES] = {};
    int lines = 0;
    IMRtLab(file_stream, titles, &lines);
    EXPECT_STREQ(titles, "Scanora3D Snapshot Image (Deconvolved)");
    int nx = 0, ny = 0;
    IMRtXY(file_stream, &nx, &ny);
    ASSERT_EQ(nx, width);
    ASSERT_EQ(ny, height);
    std::vector<uint16_t> saved(shown.size());
    ASSERT_EQ(IMPosnZWT(file_stream, 0, 0, 0), 0);
    ASSERT_EQ(IMRdSec(file_stream, saved.data()), 0);
    IMClose(file_stream);
    EXPECT_TRUE(saved == shown) << "the saved frame is not the one shown";

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

TEST_F(SettingsAndSnapshot, TheSettingsToolOfTheMainWindowOpensTheDialog) {
    start_microscope();
    Program& p = program();
    start_program(p, "tool");
    const std::string main = window("^K3DMain$");
    ASSERT_FALSE(main.empty()) << p.output();
    // A click at the tool's centre shows the dialog the start-up built.
    std::string shown;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            if (!click_tool_of(main, "Settings")) return false;
            shown = window("^K3DSettings$", 3s);
            return !shown.empty();
        },
        60s))
        << p.output();

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// Whichever tab is current, its whole page lies inside the dialog.
TEST_F(SettingsAndSnapshot, EveryTabFitsTheDialog) {
    start_microscope(true);
    Program& p = program();
    start_program(p, "fits");
    const Window dialog = settings_window();
    ASSERT_NE(dialog, 0u) << p.output();
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    int tabs = 0;
    for (const char* tab :
         {"Display", "Files", "Imaging", "Illumination", "Autofocus", "Lasers", "Misc"}) {
        if (!named_descendant(display, dialog, tab)) continue;
        tabs++;
        ASSERT_TRUE(show_tab(display, dialog, tab)) << tab << "\n" << p.output();
        Box frame;
        ASSERT_TRUE(viewable_box(display, dialog, frame));
        std::vector<std::string> out;
        outside(display, dialog, frame, out);
        EXPECT_TRUE(out.empty()) << tab << ": " << ::testing::PrintToString(out);
        // A control under another takes no clicks.
        std::vector<std::string> over;
        overlapping(display, dialog, over);
        EXPECT_TRUE(over.empty()) << tab << ": " << ::testing::PrintToString(over);
    }
    XCloseDisplay(display);
    EXPECT_GE(tabs, 6);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The emulator's two cameras are listed alike; choosing the second in the
// Camera list sets up camera 2 unbinned.
TEST_F(SettingsAndSnapshot, TheSecondOfTwoEqualCamerasIsSetUp) {
    start_microscope();
    Program& p = program();
    start_program(p, "camera");
    const Window dialog = settings_window();
    ASSERT_NE(dialog, 0u) << p.output();
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(show_tab(display, dialog, "Imaging")) << p.output();
    Box box;
    ASSERT_NE(box_of(display, dialog, "Camera", box), 0u);
    XCloseDisplay(display);
    // The second line of the list.
    ASSERT_TRUE(pick_line(p, box, 1, "Internal Command: \"USECAM 2\"")) << p.output();
    const std::string setup = "Client command: CAM_SETUP,2,";
    ASSERT_TRUE(controller_logged({setup})) << controller_.console();
    // camera, exposure, columns, rows, binning x and y, byte order
    const std::string console = controller_.console();
    const size_t at = console.find(setup);
    std::vector<std::string> fields;
    std::istringstream line(console.substr(at + 16, console.find('\n', at) - at - 16));
    for (std::string f; std::getline(line, f, ',');) fields.push_back(f);
    ASSERT_GE(fields.size(), 7u) << console.substr(at, 80);
    EXPECT_EQ(fields[5], "1");
    EXPECT_EQ(fields[6], "1");

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The display mode and window rows: "Auto Grayscale" dispatches its mode,
// "Scratch" greys the window list (a click opens nothing), and window 25
// comes to exist once chosen.
TEST_F(SettingsAndSnapshot, DisplayModeAndWindowRowsAct) {
    start_microscope();
    Program& p = program();
    start_program(p, "display");
    const Window dialog = settings_window();
    ASSERT_NE(dialog, 0u) << p.output();
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    Box mode, window_box;
    ASSERT_NE(box_of(display, dialog, "Image display mode", mode), 0u);
    ASSERT_NE(box_of(display, dialog, "Window", window_box), 0u);
    const auto popups = [&] {
        int n = 0;
        for (Window w : children_of(display, DefaultRootWindow(display))) {
            XWindowAttributes a;
            n += XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable &&
                 a.override_redirect;
        }
        return n;
    };
    ASSERT_TRUE(pick_line(p, mode, 2, "Internal Command: \"DISPMODE 2\"")) << p.output();
    ASSERT_TRUE(pick_line(p, mode, 1, "Internal Command: \"DISPMODE 1\"")) << p.output();
    const int before = popups();
    move_pointer(window_box.x + window_box.width - 8, window_box.y + window_box.height / 2);
    xdotool({"click", "1"});
    // The mode list still opens after the click: the click has been handled.
    ASSERT_TRUE(pick_line(p, mode, 4, "Internal Command: \"DISPMODE 4\"")) << p.output();
    EXPECT_EQ(popups(), before);
    EXPECT_EQ(p.output().find("Internal Command: \"USEWIN"), std::string::npos) << p.output();

    // Line 4 of the window list is 25.
    ASSERT_TRUE(pick_line(p, window_box, 4, "Internal Command: \"USEWIN  25\"")) << p.output();
    EXPECT_TRUE(ct_test::wait_until([] { return IWIsWinExist(25) == 1; })) << p.output();
    XCloseDisplay(display);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The statistics toggle of the Display tab switches Auto intensity scale off
// with one note, and the saved start-up macro keeps both off.
TEST_F(SettingsAndSnapshot, StatisticsOffTurnsAutoScaleOffAndSavedDefaultsKeepBoth) {
    start_microscope();
    const std::string startup = env_.file("Scanora3D_Startup.exp");
    ct_test::write_file(startup, "AUTOSCALE ON\nSTATS ON\n");
    Program& p = program();
    start_program(p, "interlock");
    const std::string main = window("^K3DMain$");
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return click_tool_of(main, "Settings") && !window("^K3DSettings$", 3s).empty(); },
        60s))
        << p.output();
    const std::string stats = window("^Calculate statistics$");
    ASSERT_FALSE(stats.empty()) << p.output();
    const std::string note =
        "Statistics are necessary for Auto intensity scale.\nSwitching Auto intensity scale Off.";
    const auto notes = [&] {
        int n = 0;
        for (const auto& d : formkit::read_dialog_records(sink_))
            n += d.first == "POSTINFO" && d.second == note;
        return n;
    };
    const auto dispatched = [&](const std::string& line, int count) {
        return ct_test::wait_until([&] {
            int n = 0;
            const std::string out = p.output();
            for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
                n++;
            return n >= count;
        });
    };
    // Off, on (Auto stays off), off again: one note.
    click(stats);
    ASSERT_TRUE(dispatched("Internal Command: \"AUTOSCALE OFF\"", 1)) << p.output();
    EXPECT_EQ(notes(), 1);
    click(stats);
    ASSERT_TRUE(dispatched("Internal Command: \"STATS ON\"", 2)) << p.output();
    click(stats);
    ASSERT_TRUE(dispatched("Internal Command: \"STATS OFF\"", 2)) << p.output();
    EXPECT_EQ(notes(), 1) << ct_test::read_file(sink_);

    // Options > Save Settings.
    std::vector<std::string> keys = {"windowfocus", "--sync", main,   "key",   "--clearmodifiers",
                                     "--delay",     "150",    "F10",  "Right", "Right",
                                     "Down",        "Down",   "Down", "Down",  "Return"};
    std::string saved;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            xdotool(keys);
            return ct_test::wait_until(
                [&] {
                    saved = ct_test::read_file(startup);
                    return saved.find("SIZE ") != std::string::npos;
                },
                5s);
        },
        60s))
        << p.output();
    EXPECT_NE(saved.find("AUTOSCALE OFF\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("STATS OFF\n"), std::string::npos) << saved;

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The Gain and Transfer speed lists of the Imaging tab are those the
// controller reports for the emulated camera (gains 1, 4 and 0.5; speeds of
// 1000, 5000 and 20000 kHz): each line shows its value, dispatches its
// number and reaches the controller, and the lists end after the last.
TEST_F(SettingsAndSnapshot, GainAndSpeedListsAreTheCamerasOwn) {
    start_microscope();
    Program& p = program();
    start_program(p, "gains");
    EXPECT_TRUE(controller_logged({"Client command: CAM_GETINFO,1,3"})) << controller_.console();
    const Window dialog = settings_window();
    ASSERT_NE(dialog, 0u) << p.output();
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(show_tab(display, dialog, "Imaging")) << p.output();
    const struct {
        const char* caption;
        std::string command, sent;  // dispatched; what the controller is told
        std::vector<std::string> lines;
    } lists[] = {
        {"Gain", "GAIN2 1 ", "CAM_SETGAIN,1,", {"    1.00", "    4.00", "    0.50"}},
        {"Transfer speed", "SPEED2 1 ", "CAM_SETSPEED,1,", {"1.00 MHz", "5.00 MHz", "20.00 MHz"}}};
    for (const auto& list : lists) {
        Box box;
        const Window combo = box_of(display, dialog, list.caption, box);
        ASSERT_NE(combo, 0u) << list.caption;
        Window text = 0;
        for (Window c : children_of(display, combo)) {
            Box b;
            if (viewable_box(display, c, b)) {
                text = c;
                break;
            }
        }
        for (int line = int(list.lines.size()) - 1; line >= 0; line--) {
            const std::string command = list.command + std::to_string(line + 1);
            ASSERT_TRUE(pick_line(p, box, line, "Internal Command: \"" + command + "\""))
                << command << "\n"
                << p.output();
            if (!text) continue;
            EXPECT_EQ(field_text(display, std::to_string(text),
                                 [&](const std::vector<std::string>& a) { xdotool(a); }),
                      list.lines[size_t(line)])
                << list.caption << " line " << line;
        }
        EXPECT_NE(text, 0u) << list.caption;
        EXPECT_TRUE(controller_logged({"Client command: " + list.sent + "3",
                                       "Client command: " + list.sent + "2",
                                       "Client command: " + list.sent + "1"}))
            << controller_.console();
        // One line past the last stays on the last.
        ASSERT_TRUE(pick_line(
            p, box, int(list.lines.size()),
            "Internal Command: \"" + list.command + std::to_string(list.lines.size()) + "\""))
            << p.output();
        EXPECT_EQ(p.output().find(list.command + std::to_string(list.lines.size() + 1)),
                  std::string::npos)
            << p.output();
    }
    XCloseDisplay(display);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The Misc tab: the LMC toggle tells the stage controller at once, off and
// on again, and "7x7" stores a spiral mosaic of 49 frames.
TEST_F(SettingsAndSnapshot, LostMotionAndSpiralMosaicRowsAct) {
    start_microscope();
    Program& p = program();
    start_program(p, "misc");
    const Window dialog = settings_window();
    ASSERT_NE(dialog, 0u) << p.output();
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(show_tab(display, dialog, "Misc")) << p.output();
    const std::string lmc = window("^Allow Lost Motion Compensation \\(LMC\\)$");
    ASSERT_FALSE(lmc.empty()) << p.output();
    click(lmc);
    EXPECT_TRUE(controller_logged({"Client command: LMC,0"})) << controller_.console();
    click(lmc);
    EXPECT_TRUE(controller_logged({"Client command: LMC,0", "Client command: LMC,7"}))
        << controller_.console();

    Box mosaic;
    ASSERT_NE(box_of(display, dialog, "Spiral Mosaic", mosaic), 0u);
    const auto frames = [] {
        int n = 0;
        IWGetConfigInt2("K3D_SPIRALMOSAIC_FRAMES", &n, 0);
        return n;
    };
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            move_pointer(mosaic.x + mosaic.width - 8, mosaic.y + mosaic.height / 2);
            xdotool({"click", "1"});
            xdotool({"key", "--delay", "150", "ctrl+Home", "Down", "Down", "Return"});
            return ct_test::wait_until([&] { return frames() == 49; }, 5s);
        },
        40s))
        << frames();
    XCloseDisplay(display);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// Frames to average 3 (the Imaging tab) belongs to the current channel: the
// snapshot's slots of that channel each dispatch "AVG 3", a slot of another
// channel takes its own single exposure.
TEST_F(SettingsAndSnapshot, ASnapshotAveragesEachSlotAsSetUp) {
    start_microscope();
    const std::string data = env_.file("data");
    std::filesystem::create_directories(data);
    IWSetConfig("LV_DATA", data.c_str());
    Program& p = program();
    start_program(p, "average");
    const Window dialog = settings_window();
    ASSERT_NE(dialog, 0u) << p.output();
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(show_tab(display, dialog, "Imaging")) << p.output();
    XCloseDisplay(display);
    const std::string frames = window("^field:Frames to average\\*$");
    ASSERT_FALSE(frames.empty()) << p.output();
    enter_text(frames, "3");

    ASSERT_FALSE(open_with("^Snapshot$", "^Scanora3D Snapshot$").empty()) << p.output();
    const std::string name_field = window("^field:Image File Name$");
    ASSERT_FALSE(name_field.empty()) << p.output();
    enter_text(name_field, "avg");
    click(window("^Show Image$"));
    click(window("^2$"));
    click(window("^3$"));
    const size_t from = p.output().size();
    click(window("^Do It$"));
    ASSERT_TRUE(dialog_shown("POSTINFO", "Saved image file:\n" + data + "/avg01_snapshot_K3D.lv"))
        << ct_test::read_file(sink_) << p.output();
    // Each slot's exposure, in slot order: "AVG 3" or a single "CCD".
    const std::string out = p.output().substr(from);
    std::vector<std::string> taken;
    for (size_t at = out.find("Switching to acquisition mode index "); at != std::string::npos;
         at = out.find("Switching to acquisition mode index ", at + 1)) {
        const size_t avg = out.find("Internal Command: \"AVG ", at);
        const size_t ccd = out.find("Internal Command: \"CCD\"", at);
        const std::string mode = out.substr(at + 36, out.find('.', at + 36) - at - 36);
        if (avg == std::string::npos && ccd == std::string::npos) break;
        taken.push_back(mode + (avg < ccd
                                    ? " " + out.substr(avg + 19, out.find('"', avg + 19) - avg - 19)
                                    : " CCD"));
    }
    // Slot 1 is the current channel (FITC), whose frame count was set;
    // TRITC keeps its own single frame.
    EXPECT_EQ(taken, (std::vector<std::string>{"1 AVG 3", "1 AVG 3", "2 CCD"})) << out;

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// Names and slot choices the snapshot refuses: each shows its warning and
// writes nothing into the data folder.
TEST_F(SettingsAndSnapshot, ASnapshotRefusesBadNamesAndNoChannel) {
    start_microscope();
    const std::string data = env_.file("data");
    std::filesystem::create_directories(data);
    IWSetConfig("LV_DATA", data.c_str());
    Program& p = program();
    start_program(p, "refused");
    ASSERT_FALSE(open_with("^Snapshot$", "^Scanora3D Snapshot$").empty()) << p.output();
    const std::string name_field = window("^field:Image File Name$");
    ASSERT_FALSE(name_field.empty()) << p.output();
    const std::string first_slot = window("^1$");
    ASSERT_FALSE(first_slot.empty()) << p.output();
    const struct {
        std::string name;
        bool no_channel;
        const char* warning;
    } cases[] = {
        // With the counted-on "01" and the suffix, the path passes 255.
        {std::string(250 - data.size(), 'x'), false, "The file name is too long."},
        {"a b", false, "The file name must not contain spaces."},
        {"", false, "You must supply an Image File Name."},
        {"cells", true, "You must specify at least one channel"},
    };
    for (const auto& c : cases) {
        xdotool({"mousemove", "--window", name_field, "20", "10"});
        xdotool({"click", "1"});
        xdotool({"windowfocus", "--sync", name_field});
        xdotool({"key", "--clearmodifiers", "End"});
        xdotool({"key", "--clearmodifiers", "--delay", "2", "--repeat", "260", "BackSpace"});
        if (!c.name.empty()) xdotool({"type", "--delay", "2", c.name});
        xdotool({"key", "Return"});
        if (c.no_channel) click(first_slot);
        click(window("^Do It$"));
        EXPECT_TRUE(dialog_shown("WARNING", c.warning)) << c.warning << "\n"
                                                        << ct_test::read_file(sink_);
        EXPECT_TRUE(std::filesystem::is_empty(data)) << c.warning;
    }

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// A ZXI snapshot on the laser rig: a laser channel in a slot is refused
// with no file; with the first filter's channel, 6 um warns of an
// incomplete Z scan at its short exposure and the scan runs at the
// controller, saving its one image into the snapshot's file.
TEST_F(SettingsAndSnapshot, AZxiSnapshotRefusesALaserSlotAndScansIntoItsFile) {
    ASSERT_NO_FATAL_FAILURE(start_laser_microscope());
    const std::string data = env_.file("data");
    std::filesystem::create_directories(data);
    IWSetConfig("LV_DATA", data.c_str());
    // The first filter's channel exposes for 0.1 s.
    ct_test::write_file(env_.file("Scanora3D_Startup.exp"), "EXFILTER A\nEXP 0.1\n");
    Program& p = program();
    start_program(p, "zxi");
    const std::string snapshot = open_with("^Snapshot$", "^Scanora3D Snapshot$");
    ASSERT_FALSE(snapshot.empty()) << p.output();
    const std::string name_field = window("^field:Image File Name$");
    ASSERT_FALSE(name_field.empty()) << p.output();
    enter_text(name_field, "deep");
    click(window("^Show Image$"));
    click(window("^Do ZXI Scan$"));

    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    const Window dialog = Window(std::stoul(snapshot));
    Box slot;
    const Window list = box_of(display, dialog, "1", slot);
    ASSERT_NE(list, 0u);
    const auto run = [&](const std::vector<std::string>& args) { xdotool(args); };
    const auto slot_text = [&] {
        for (Window c : children_of(display, list)) {
            Box b;
            if (viewable_box(display, c, b)) return field_text(display, std::to_string(c), run);
        }
        return std::string();
    };
    // Six filters (A to F), then the lasers.
    ASSERT_TRUE(pick_line(slot, 6, [&] { return slot_text() == "488Laser"; })) << slot_text();
    const std::string do_it = window("^Do It$");
    click(do_it);
    EXPECT_TRUE(dialog_shown("WARNING", "ZXI Scans are not supported with laser illumination"))
        << ct_test::read_file(sink_);
    EXPECT_TRUE(std::filesystem::is_empty(data));

    ASSERT_TRUE(pick_line(slot, 0, [&] { return slot_text() == "A"; })) << slot_text();
    XCloseDisplay(display);
    const std::string thickness = window("^field:Thickness$");
    ASSERT_FALSE(thickness.empty()) << p.output();
    enter_text(thickness, "6");
    EXPECT_TRUE(dialog_shown(
        "WARNING",
        "When ZXI scanning is enabled, the exposure time specifies\nthe time allocated for the "
        "entire Z scan. The combination\nof a short exposure (0.100 secs) and a long Z scan "
        "(6.0 \xb5m)\ncan result in an incomplete Z scan.\n"))
        << ct_test::read_file(sink_);

    const size_t from = controller_.console().size();
    click(do_it);
    const std::string path = data + "/deep01_snapshot_K3D.lv";
    ASSERT_TRUE(dialog_shown("POSTINFO", "Saved image file:\n" + path))
        << ct_test::read_file(sink_) << p.output();
    EXPECT_TRUE(controller_logged({"Client command: CAM_SCANZXI2,6.000,"}))
        << controller_.console().substr(from);
    // Saved into file 9999900, the one the snapshot opened for the scan.
    EXPECT_NE(session_log().find("K3DSnapshot [ZXI]: SCANZXI2 1,6.0000,1,8.0000,1,"),
              std::string::npos)
        << session_log();
    const int stream = 9003;
    ASSERT_EQ(IMOpen(stream, path.c_str(), "ro"), 0);
    int nz = 0, nw = 0, nt = 0, sequence = 0;
    IMRtZWT(stream, &nz, &nw, &nt, &sequence);
    char titles[10 * IM_TITLE_BYTES] = {};
    int lines = 0;
    IMRtLab(stream, titles, &lines);
    IMClose(stream);
    EXPECT_EQ(nz * nw * nt, 1);
    EXPECT_STREQ(titles, "Scanora3D Snapshot Image (ZXI)");

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// A ZXI snapshot is refused while an experiment waits for its next time
// point: its warning, and no file.
TEST_F(SettingsAndSnapshot, AZxiSnapshotIsRefusedDuringARunningExperiment) {
    start_microscope();
    const std::string data = env_.file("data"), macros = env_.file("macros");
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(macros);
    IWSetConfig("LV_DATA", data.c_str());
    const std::string macro = macros + "/wait.exp";
    ct_test::write_file(macro, "DO 2\nMESSAGE point\nTLAPSE 600\nENDDO\n");
    Program& p = program();
    start_program(p, "zxi_run", "", {{"LV_MACRO", macros}, {"K3D_LAST_EXP_MACRO", macro}});
    const std::string snapshot = open_with("^Snapshot$", "^Scanora3D Snapshot$");
    ASSERT_FALSE(snapshot.empty()) << p.output();
    const std::string name_field = window("^field:Image File Name$");
    ASSERT_FALSE(name_field.empty()) << p.output();
    enter_text(name_field, "run");
    click(window("^Do ZXI Scan$"));
    // The experiment dialog has a Do It of its own.
    const std::string do_it = window("^Do It$");
    ASSERT_FALSE(do_it.empty());

    ASSERT_TRUE(start_last_experiment("wait.exp", "")) << p.output();
    ASSERT_TRUE(ct_test::wait_until([&] { return p.printed("... [TLAPSE]"); }, 60s)) << p.output();
    const std::string refused =
        "An ZXI Snapshot cannot be taken during\na running or paused experiment.";
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            xdotool({"windowraise", snapshot});
            click(do_it);
            return dialog_shown("WARNING", refused);
        },
        60s))
        << ct_test::read_file(sink_) << p.output();
    EXPECT_TRUE(std::filesystem::is_empty(data));
    EXPECT_EQ(controller_.console().find("CAM_SCANZXI2"), std::string::npos);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The Data folder field of the Files tab: a new folder answered Yes is
// created 0755 and stored; a folder answered No, one with a blank, a regular
// file and a path under it are refused and the field shows the stored
// folder again.
TEST_F(SettingsAndSnapshot, TheDataFolderFieldStoresOnlyAUsableFolder) {
    namespace fs = std::filesystem;
    start_microscope();
    const std::string data = env_.file("data");
    fs::create_directories(data);
    IWSetConfig("LV_DATA", data.c_str());
    const std::string plain = env_.file("plain");
    ct_test::write_file(plain, "x");
    Program& p = program();
    // The controller's turret question, then the two new folders.
    start_program(p, "folders", "1\n1\n0\n");
    const Window dialog = settings_window();
    ASSERT_NE(dialog, 0u) << p.output();
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(show_tab(display, dialog, "Files")) << p.output();
    Box box;
    const Window field = box_of(display, dialog, "Data folder", box);
    ASSERT_NE(field, 0u);
    const std::string id = std::to_string(field);
    const auto run = [&](const std::vector<std::string>& a) { xdotool(a); };
    const auto enter = [&](const std::string& text) { enter_text(id, text); };
    const auto stored = [] {
        const char* v = IWGetConfig("LV_DATA");
        return std::string(v ? v : "");
    };

    const std::string made = env_.file("made");
    enter(made);
    ASSERT_TRUE(dialog_shown("CONFIRM", "Folder doesn't exist. Create it?"))
        << ct_test::read_file(sink_);
    EXPECT_TRUE(ct_test::wait_until([&] { return stored() == made; })) << stored() << "\n"
                                                                       << ct_test::read_file(sink_);
    struct stat st;
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // Saved in the user's settings file too (just after the key is set).
    const char* settings = IWGetUserConfigDirectory();
    ASSERT_NE(settings, nullptr);
    const std::string user_file = std::string(settings) + "/user.ctrc";
    EXPECT_TRUE(ct_test::wait_until([&] {
        return ct_test::read_file(user_file).find(made) != std::string::npos;
    })) << user_file
        << ":\n"
        << ct_test::read_file(user_file);

    const struct {
        std::string typed;
        std::string kind, text;
    } refused[] = {
        {env_.file("declined"), "CONFIRM", "Folder doesn't exist. Create it?"},
        {env_.file("a b"), "ERROR", "Folder Name cannot contain spaces or strange characters"},
        {plain, "ERROR", plain + " is not a directory"},
        {plain + "/sub", "ERROR", "Couldn't get information about folder " + plain + "/sub"},
    };
    for (const auto& c : refused) {
        enter(c.typed);
        EXPECT_TRUE(dialog_shown(c.kind, c.text)) << c.text << "\n" << ct_test::read_file(sink_);
        EXPECT_TRUE(ct_test::wait_until([&] { return field_text(display, id, run) == made; }, 10s))
            << c.typed << ": " << field_text(display, id, run);
        EXPECT_EQ(stored(), made) << c.typed;
    }
    EXPECT_FALSE(fs::exists(env_.file("declined")));
    XCloseDisplay(display);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The Files tab's toggles: with "Data folder is temporary" on, a typed
// folder is stored as the session's K3D_DATA and the user's LV_DATA stays;
// signed 16-bit files are allowed on the 14-bit emulated camera.
TEST_F(SettingsAndSnapshot, TheFilesTogglesStoreTheirKeys) {
    namespace fs = std::filesystem;
    start_microscope();
    const std::string data = env_.file("data"), session = env_.file("session");
    fs::create_directories(data);
    fs::create_directories(session);
    IWSetConfig("LV_DATA", data.c_str());
    Program& p = program();
    start_program(p, "files");
    const Window dialog = settings_window();
    ASSERT_NE(dialog, 0u) << p.output();
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(show_tab(display, dialog, "Files")) << p.output();
    const auto config = [](const char* key) {
        const char* v = IWGetConfig(key);
        return std::string(v ? v : "");
    };
    const auto flag = [](const char* key) {
        int on = 0;
        IWGetConfigBoolean2(key, &on, 0);
        return on;
    };

    const std::string temporary = window("^Data folder is temporary$");
    ASSERT_FALSE(temporary.empty()) << p.output();
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            if (!flag("K3D_CAN_OVERRIDE_DATA_DIR")) click(temporary);
            return ct_test::wait_until([&] { return flag("K3D_CAN_OVERRIDE_DATA_DIR") != 0; }, 3s);
        },
        30s));
    Box box;
    const Window field = box_of(display, dialog, "Data folder", box);
    ASSERT_NE(field, 0u);
    enter_text(std::to_string(field), session);
    EXPECT_TRUE(ct_test::wait_until([&] { return config("K3D_DATA") == session; }))
        << config("K3D_DATA") << "\n"
        << ct_test::read_file(sink_);
    EXPECT_EQ(config("LV_DATA"), data);

    const std::string signed16 = window("^Convert to 2 byte signed integer$");
    ASSERT_FALSE(signed16.empty()) << p.output();
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            if (!flag("K3D_SAVE_SIGNED_16BIT")) click(signed16);
            return ct_test::wait_until([&] { return flag("K3D_SAVE_SIGNED_16BIT") != 0; }, 3s);
        },
        30s))
        << ct_test::read_file(sink_);
    for (const auto& d : formkit::read_dialog_records(sink_))
        EXPECT_EQ(d.second.find("2-byte Signed"), std::string::npos) << d.second;
    XCloseDisplay(display);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The Lasers tab on the four-laser module (two lasers fitted): toggling the
// second laser (Red, 640 nm) on sets its power line at the controller; its
// power field, once the laser is ready, sets and keeps its power.
TEST_F(SettingsAndSnapshot, ALaserToggleAndItsPowerActAtTheController) {
    ASSERT_NO_FATAL_FAILURE(start_laser_microscope(true));
    Program& p = program();
    start_program(p, "lasers");
    // Past the lasers' minute of warm-up they are off until given power.
    ct_test::write_file(clock_, "110000");
    ASSERT_TRUE(controller_logged({"New laser status available (Z,2,0,"}, 60s))
        << controller_.console();
    const Window dialog = settings_window();
    ASSERT_NE(dialog, 0u) << p.output();
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(show_tab(display, dialog, "Lasers")) << p.output();
    XCloseDisplay(display);
    const std::string toggle = window("^Red$");
    ASSERT_FALSE(toggle.empty()) << p.output();
    // The toggle takes clicks now that the laser has warmed up.
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            click(toggle);
            return controller_logged({"Client command: SET_LASER_POWER,2,"}, 3s);
        },
        60s))
        << p.output() << controller_.console();
    // Turned on at its power (the module's 50%).
    EXPECT_TRUE(controller_logged({"Client command: SET_LASER_POWER,2,50.00"}))
        << controller_.console();

    // Types into the innermost window of `field` (a number field holds its
    // text box).
    const auto type_into = [&](Window field, const std::string& text) {
        for (bool deeper = true; deeper;) {
            deeper = false;
            for (Window c : children_of(display, field)) {
                Box b;
                if (viewable_box(display, c, b)) {
                    field = c;
                    deeper = true;
                    break;
                }
            }
        }
        const std::string id = std::to_string(field);
        xdotool({"mousemove", "--window", id, "10", "8"});
        xdotool({"click", "1"});
        xdotool({"windowfocus", "--sync", id});
        xdotool({"key", "--clearmodifiers", "End"});
        xdotool({"key", "--clearmodifiers", "--repeat", "12", "BackSpace"});
        xdotool({"type", "--delay", "5", text});
        xdotool({"key", "Return"});
    };
    display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    // Its power is taken once it is ready, past the power change delay that
    // switching it on started.
    ASSERT_TRUE(controller_logged({"New laser status available (Z,2,3,"})) << controller_.console();
    ct_test::write_file(clock_, "120000");
    ASSERT_TRUE(ct_test::wait_until([&] { return p.printed("\"Laser 2, Ready.\""); }, 60s))
        << p.output();
    const auto powers = row_of(display, dialog, "Power (%)");
    ASSERT_EQ(powers.size(), 2u);
    // The status poll rewrites the field with the laser's power: typing that
    // a rewrite met before its Return is typed again.
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            type_into(powers[1].first, "30");
            return controller_logged({"Client command: SET_LASER_POWER,2,30.00"}, 5s);
        },
        60s))
        << ct_test::read_file(sink_) << p.output();
    const auto power = [] {
        const char* v = IWGetConfig("K3D_LASER_640_POWER");
        return std::string(v ? v : "");
    };
    EXPECT_TRUE(ct_test::wait_until([&] { return power() == "30.00"; })) << power();
    // The power is set in the session before the user file is written.
    std::string saved;
    EXPECT_TRUE(ct_test::wait_until([&] {
        saved.clear();
        for (const auto& e : std::filesystem::recursive_directory_iterator(
                 std::filesystem::path(env_.base()).parent_path()))
            if (e.path().filename() == "user.ctrc") saved += ct_test::read_file(e.path().string());
        return saved.find("K3D_LASER_640_POWER") != std::string::npos;
    })) << saved;
    EXPECT_EQ(IWGetConfig("K3D_LASER_488_POWER"), nullptr);

    XCloseDisplay(display);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The Lasers tab on the two-laser module (the I/O board's chassis), which
// lights one laser at a time: toggling the second laser (Red) makes it the
// controller's active laser, with no per-laser switching.
TEST_F(SettingsAndSnapshot, ALaserToggleOfTheTwoLaserModuleMakesItActive) {
    ASSERT_NO_FATAL_FAILURE(start_laser_microscope(false, true));
    Program& p = program();
    start_program(p, "active_laser");
    const Window dialog = settings_window();
    ASSERT_NE(dialog, 0u) << p.output();
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(show_tab(display, dialog, "Lasers")) << p.output();
    // This module has no "Connect" button.
    EXPECT_EQ(named_descendant(display, dialog, "Connect"), 0u);
    XCloseDisplay(display);
    const std::string toggle = window("^Red$");
    ASSERT_FALSE(toggle.empty()) << p.output();
    const size_t from = controller_.console().size();
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            click(toggle);
            return controller_logged({"Client command: SET_ACTIVE_LASER,2\n"}, 3s);
        },
        60s))
        << ct_test::read_file(sink_) << controller_.console().substr(from);
    // The controller took it: laser 2 is active.
    EXPECT_TRUE(
        controller_logged({"Client command: SET_ACTIVE_LASER,2\n", "Response to client: 2\n"}))
        << controller_.console().substr(from);
    const std::string after = controller_.console().substr(from);
    EXPECT_EQ(after.find("Client command: LASER_ON_OFF"), std::string::npos) << after;
    for (const auto& d : formkit::read_dialog_records(sink_))
        EXPECT_EQ(d.second.find("Could not activate laser"), std::string::npos) << d.second;

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The filter monitor's laser row: its symbol and each laser's button open
// the settings on the Lasers tab, whichever tab was shown last.
TEST_F(SettingsAndSnapshot, TheFilterMonitorsLaserButtonsOpenTheLasersTab) {
    ASSERT_NO_FATAL_FAILURE(start_laser_microscope());
    Program& p = program();
    start_program(p, "laserrow");
    const std::string monitor = window("^K3DFilterMonitor$");
    ASSERT_FALSE(monitor.empty()) << p.output();
    const std::string symbol = window_in("^laser_symbol$", monitor);
    ASSERT_FALSE(symbol.empty()) << p.output();
    const auto lasers_tab_shown = [&] {
        const std::string dialog = window("^K3DSettings$", 3s);
        return !dialog.empty() && !window_in("^Flashtrace Response$", dialog, 3s).empty();
    };
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            // The monitor may lie under another window.
            xdotool({"windowraise", monitor});
            click(symbol);
            return lasers_tab_shown();
        },
        60s))
        << p.output();

    // Another tab, then the first laser's button (its text is the laser's
    // state): the Lasers tab again.
    const Window dialog = Window(std::stoul(window("^K3DSettings$")));
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(show_tab(display, dialog, "Imaging")) << p.output();
    XCloseDisplay(display);
    ASSERT_TRUE(window_in("^Flashtrace Response$", std::to_string(dialog), 0ms).empty());
    const std::string first = window_in("^Laser ", monitor);
    ASSERT_FALSE(first.empty()) << p.output();
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            xdotool({"windowraise", monitor});
            click(first);
            return lasers_tab_shown();
        },
        60s))
        << p.output();

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The Lasers tab's two test pages keep their controls apart; a test laser
// that is off is refused with its warning and the lists keep the laser they
// had.
TEST_F(SettingsAndSnapshot, TheLaserTestPagesRefuseALaserThatIsOff) {
    ASSERT_NO_FATAL_FAILURE(start_laser_microscope(true));
    Program& p = program();
    start_program(p, "testlaser");
    // Past the lasers' warm-up they are off until given power.
    ct_test::write_file(clock_, "110000");
    ASSERT_TRUE(controller_logged({"New laser status available (Z,2,0,"}, 60s))
        << controller_.console();
    const Window dialog = settings_window();
    ASSERT_NE(dialog, 0u) << p.output();
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(show_tab(display, dialog, "Lasers")) << p.output();
    for (const char* page : {"^Flashtrace Response$", "^Spot Alignment$"}) {
        const std::string tab = window(page);
        ASSERT_FALSE(tab.empty()) << page;
        click(tab);
        ASSERT_FALSE(
            window(page == std::string("^Flashtrace Response$") ? "^Do Test$" : "^Continuous$")
                .empty());
        std::vector<std::string> over;
        overlapping(display, dialog, over);
        EXPECT_TRUE(over.empty()) << page << ": " << ::testing::PrintToString(over);
    }

    const auto row = row_of(display, dialog, "Test Laser");
    ASSERT_FALSE(row.empty()) << p.output();
    const auto warned = [&] {
        for (const auto& d : formkit::read_dialog_records(sink_))
            if (d.second == "Laser 640 is Off") return true;
        return false;
    };
    EXPECT_TRUE(pick_line(row[0].second, 1, warned)) << ct_test::read_file(sink_);
    // The list still shows the first laser, the one the page opened with.
    const auto run = [&](const std::vector<std::string>& args) { xdotool(args); };
    std::vector<std::string> texts;
    for (Window c : children_of(display, row[0].first))
        texts.push_back(field_text(display, std::to_string(c), run));
    EXPECT_EQ(texts, std::vector<std::string>{"488"});
    XCloseDisplay(display);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The Autofocus tab's Test runs one autofocus at the controller.
TEST_F(SettingsAndSnapshot, TheAutofocusTestFocusesAtTheController) {
    start_microscope();
    Program& p = program();
    start_program(p, "autofocus");
    const Window dialog = settings_window();
    ASSERT_NE(dialog, 0u) << p.output();
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(show_tab(display, dialog, "Autofocus")) << p.output();
    XCloseDisplay(display);
    const std::string test = window("^Test$");
    ASSERT_FALSE(test.empty()) << p.output();
    click(test);
    EXPECT_TRUE(controller_logged({"Client command: AUTOFOCUS,"}, 60s))
        << ct_test::read_file(sink_) << controller_.console();

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The Misc tab's filter-wheel sets: the controller's second emission set
// picked is pending, and the wizard's OK activates it at the controller.
// The controller's next poll reply reports the change: the filter monitor
// shows a filter of the new set and the set's macro runs.
TEST_F(SettingsAndSnapshot, TheWizardActivatesThePickedEmissionSet) {
    start_microscope(false, false, "CFP YFP mCherry POL Open Blank");
    ct_test::write_file(env_.file("Scanora3D_FW_set-two.exp"), "MESSAGE set-two is active\n");
    Program& p = program();
    start_program(p, "wizard");
    const Window dialog = settings_window();
    ASSERT_NE(dialog, 0u) << p.output();
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(show_tab(display, dialog, "Misc")) << p.output();
    const auto row = row_of(display, dialog, "Emission filter wheel");
    XCloseDisplay(display);
    ASSERT_FALSE(row.empty()) << p.output();
    ASSERT_TRUE(pick_line(row[0].second, 1, [&] {
        return !xdotool({"search", "--onlyvisible", "--name", "^<<< Pending Activation$"}).empty();
    })) << p.output();
    const std::string activate = window("^Activate Filter Sets...$");
    ASSERT_FALSE(activate.empty());
    std::string ok;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            click(activate);
            return !(ok = window("^OK$", 3s)).empty();
        },
        30s))
        << p.output();
    click(ok);
    // -1 keeps the set of a wheel that has none.
    EXPECT_TRUE(controller_logged({"Client command: SET_ACTV_FILT_SET,-1,1,"}, 60s))
        << controller_.console();
    EXPECT_TRUE(ct_test::wait_until([&] {
        return xdotool({"search", "--onlyvisible", "--name", "^<<< Pending Activation$"}).empty();
    }));

    EXPECT_TRUE(ct_test::wait_until(
        [&] { return p.printed("Updating Status Message: \"set-two is active\""); }, 60s))
        << p.output();
    EXPECT_NE(session_log().find("Detected filter wheel set change. \n    Old EM set name: "
                                 "Standard, New EM set name: set-two"),
              std::string::npos)
        << session_log();
    EXPECT_FALSE(window("^EM = (CFP|YFP|mCherry)$").empty()) << p.output();
    // The panel's emission box shows a filter of the new set too.
    const std::string main = window("^K3DMain$");
    ASSERT_FALSE(main.empty());
    xdotool({"windowraise", main});
    Display* panel = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(panel, nullptr);
    Box box;
    const Window combo = box_of(panel, Window(std::stoul(main)), "Emission", box);
    ASSERT_NE(combo, 0u);
    const std::vector<Window> parts = children_of(panel, combo);
    ASSERT_FALSE(parts.empty());
    const std::string shown = field_text(panel, std::to_string(parts[0]),
                                         [&](const std::vector<std::string>& a) { xdotool(a); });
    XCloseDisplay(panel);
    EXPECT_TRUE(shown == "CFP" || shown == "YFP" || shown == "mCherry") << shown;

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The Illumination tab on a microscope with a field stop and a Kohler
// switch: a typed aperture goes to the controller and takes one image;
// "Always Köhler" sets the switch and is stored.
TEST_F(SettingsAndSnapshot, TheIlluminationRowsActAtTheController) {
    start_microscope(true);
    Program& p = program();
    start_program(p, "illumination");
    const Window dialog = settings_window();
    ASSERT_NE(dialog, 0u) << p.output();
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(show_tab(display, dialog, "Illumination")) << p.output();
    const auto stop = row_of(display, dialog, "Field Stop Aperture (Closed <-> Open)");
    const auto kc = row_of(display, dialog, "Critical/K\xf6hler illumination switching");
    XCloseDisplay(display);
    ASSERT_FALSE(stop.empty()) << p.output();
    ASSERT_FALSE(kc.empty()) << p.output();

    const size_t before = controller_.console().size();
    const std::string field = window("^field:Field Stop Aperture");
    ASSERT_FALSE(field.empty());
    xdotool({"mousemove", "--window", field, "10", "8"});
    xdotool({"click", "1"});
    xdotool({"windowfocus", "--sync", field});
    xdotool({"key", "--clearmodifiers", "End"});
    xdotool({"key", "--clearmodifiers", "--repeat", "6", "BackSpace"});
    xdotool({"type", "--delay", "5", "40"});
    xdotool({"key", "Return"});
    const std::string aperture = "Client command: SET_FSTOP_APERTURE,40\n";
    EXPECT_TRUE(controller_logged({aperture}, 60s)) << controller_.console().substr(before);
    EXPECT_TRUE(ct_test::wait_until([&] {
        const std::string log = controller_.console();
        const size_t at = log.find(aperture, before);
        return at != std::string::npos &&
               log.find("Client command: CAM_EXP2,", at) != std::string::npos;
    })) << controller_.console().substr(before);

    const auto key = [] {
        const char* v = IWGetConfig("K3D_CRITICAL_KOHLER_SWITCHING");
        return std::string(v ? v : "");
    };
    ASSERT_TRUE(pick_line(kc[0].second, 1, [&] {
        return controller_.console().find("Client command: SET_KC_POS,1") != std::string::npos;
    })) << controller_.console().substr(before);
    EXPECT_TRUE(ct_test::wait_until([&] { return key() == "1"; })) << key();

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The bulb-age Reset of the Illumination tab when the desktop's root prompt
// grants no administrator rights (a stand-in prompt that is refused): the
// warning shows, nothing is asked and the controller gets no new bulb.
TEST_F(SettingsAndSnapshot, TheBulbAgeResetWithoutAdministratorRightsWarnsAndSendsNothing) {
    start_microscope(true, true);
    const std::string tools = env_.file("tools"), asked = env_.file("prompted");
    ASSERT_TRUE(std::filesystem::create_directories(tools));
    ct_test::write_file(tools + "/kdesu", "#!/bin/sh\necho \"$@\" >> '" + asked + "'\nexit 2\n");
    chmod((tools + "/kdesu").c_str(), 0755);
    const char* path = std::getenv("PATH");
    Program& p = program();
    start_program(p, "bulb", "",
                  {{"PATH", tools + ":" + (path && *path ? path : "/usr/bin:/bin")}});
    const Window dialog = settings_window();
    ASSERT_NE(dialog, 0u) << p.output();
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(show_tab(display, dialog, "Illumination")) << p.output();
    const bool has_age = viewable_descendant(display, dialog, "\"Arc\" bulb age (hours)") != 0;
    XCloseDisplay(display);
    ASSERT_TRUE(has_age) << p.output();

    const size_t before = controller_.console().size();
    ASSERT_TRUE(click_tool_of(std::to_string(dialog), " Reset  "));
    EXPECT_TRUE(
        dialog_shown("WARNING", "You must have administrator \npermissions to reset the bulb age."))
        << ct_test::read_file(sink_);
    EXPECT_NE(ct_test::read_file(asked).find("suprobe"), std::string::npos);
    for (const auto& d : formkit::read_dialog_records(sink_)) EXPECT_NE(d.first, "CONFIRM");
    // Refresh asks the age after the Reset: the controller has read all
    // that came before.
    ASSERT_TRUE(click_tool_of(std::to_string(dialog), "Refresh"));
    ASSERT_TRUE(ct_test::wait_until([&] {
        return controller_.console().find("Client command: LAMP_GETAGE,1", before) !=
               std::string::npos;
    })) << controller_.console().substr(before);
    EXPECT_EQ(controller_.console().find("LAMP_NEWBULB", before), std::string::npos)
        << controller_.console().substr(before);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// Pictures of every tab, on a microscope with a lamp, the illuminator and
// the wheels: each labelled control is drawn, none is cut off.
TEST_F(SettingsAndSnapshot, EveryTabDrawsAllItsControls) {
    start_microscope(true, true);
    Program& p = program();
    start_program(p, "pictures");
    const Window dialog = settings_window();
    ASSERT_NE(dialog, 0u) << p.output();
    int tabs = 0;
    const std::vector<std::string> problems = screenshot_problems(p, dialog, tabs);
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    EXPECT_GE(tabs, 6);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The same on the laser rig, whose Lasers tab holds the laser toggles.
TEST_F(SettingsAndSnapshot, EveryTabOfTheLaserRigDrawsAllItsControls) {
    ASSERT_NO_FATAL_FAILURE(start_laser_microscope());
    Program& p = program();
    start_program(p, "laser_pictures");
    const Window dialog = settings_window();
    ASSERT_NE(dialog, 0u) << p.output();
    int tabs = 0;
    const std::vector<std::string> problems = screenshot_problems(p, dialog, tabs);
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    EXPECT_NE(named_descendant(display, dialog, "Lasers"), 0u);
    XCloseDisplay(display);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

}  // namespace
