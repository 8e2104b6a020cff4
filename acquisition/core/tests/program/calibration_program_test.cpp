// Calibration tables in Scanora3D with the controller's emulated cameras
// (a non-square image, so the uniform field): Calibration > Make...,
// Calibrate (the frames of the longest series too), the four histograms on
// screen, Save under a name, the saved table read back by a reader of the
// file format of its own, unloading it from Manage..., loading it again
// through Read..., the choice of the table following the emission filter
// (UPDATECAL), the emulator's hot pixels excluded by a histogram bar and
// replaced in corrected reads, and the e-/ADU dialog: its refusal of a large
// field, its saturation test and a measurement series kept for debugging.

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/controller_ini.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/xwd.hpp"
#include "formkit/dialog_hook.h"
#include "imwin/imfile.h"
#include "program_fixture.hpp"
#include "ct_test/source_path.hpp"

namespace {

using namespace program_test;

class CalibrationProgram : public PeerProgramTest {
  protected:
    void start_program(Program& p, const std::string& data,
                       std::vector<std::pair<std::string, std::string>> extra = {},
                       const std::vector<std::string>& args = {"-d"}) {
        sink_ = env_.file("cal.dialogs");
        const std::string answers = env_.file("cal.answers");
        // The controller's start-up question, then the table name.
        ct_test::write_file(answers, "1\ncal1\n");
        extra.insert(extra.end(), {{"WM_NAME_WINDOWS", "1"},
                                   {"WM_NAME_CONTENTS", "1"},
                                   {"WM_DIALOG_SINK", sink_},
                                   {"WM_DIALOG_ANSWERS", answers},
                                   {"LV_DATA", data}});
        start(p, args, "cal", extra);
        ASSERT_TRUE(registered(p, 60s)) << p.output();
        // Without -v or -d the start-up macro's end shows only on screen.
        if (args.empty()) return;
        ASSERT_TRUE(ct_test::wait_until(
            [&] { return p.printed("Updating Status Message: \"ready\""); }, 60s))
            << p.output();
    }
    void click(const std::string& id, int x = 5, int y = 5) {
        xdotool({"mousemove", "--window", id, std::to_string(x), std::to_string(y)});
        xdotool({"click", "1"});
    }
    // The descendant of window `top` named `name` exactly (a button of a
    // dialog, not the main window's one of the same name), as a decimal ID.
    std::string window_in(const std::string& top, const std::string& name) {
        std::string found;
        ct_test::wait_until(
            [&] {
                const std::string out = env_.file("xwininfo.out");
                unlink(out.c_str());  // the log is appended to
                ct_test::run_program({"/usr/bin/xwininfo", "-tree", "-id", top}, out, 20s);
                const std::string tree = ct_test::read_file(out);
                const std::string key = "\"" + name + "\"";
                for (size_t at = tree.find(key); at != std::string::npos;
                     at = tree.find(key, at + 1)) {
                    const size_t line = tree.rfind('\n', at);
                    const size_t hex = tree.find("0x", line == std::string::npos ? 0 : line);
                    if (hex == std::string::npos || hex > at) continue;
                    found = std::to_string(std::stoul(tree.substr(hex), nullptr, 16));
                    return true;
                }
                return false;
            },
            30s);
        return found;
    }
    // The image file in `folder` whose name begins with `stem` (not its log).
    static std::string image_named(const std::string& folder, const std::string& stem) {
        std::string found;
        if (DIR* d = opendir(folder.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name.rfind(stem, 0) == 0 && name.find(".log") == std::string::npos)
                    found = folder + "/" + name;
            }
            closedir(d);
        }
        return found;
    }
    // Pixels of the window with exactly that colour.
    static int count_colour(const ct_test::XwdImage& image, uint32_t rgb) {
        int n = 0;
        for (uint32_t v : image.rgb) n += (v & 0xffffff) == rgb;
        return n;
    }

    // The drawing area (260 x 100) of the histogram panel titled `title` in
    // dialog `top`: the one right below the title.
    std::string histogram_area(const std::string& top, const std::string& title) {
        const std::string out = env_.file("xwininfo.out");
        unlink(out.c_str());
        ct_test::run_program({"/usr/bin/xwininfo", "-tree", "-id", top}, out, 20s);
        std::istringstream tree(ct_test::read_file(out));
        int title_x = -1, title_y = -1;
        struct Area {
            std::string id;
            int x, y;
        };
        std::vector<Area> areas;
        for (std::string line; std::getline(tree, line);) {
            const size_t hex = line.find("0x");
            const size_t size = line.rfind(')');
            if (hex == std::string::npos || size == std::string::npos) continue;
            int w = 0, h = 0, x = 0, y = 0, ax = 0, ay = 0;
            if (std::sscanf(line.c_str() + size + 1, " %dx%d+%d+%d +%d+%d", &w, &h, &x, &y, &ax,
                            &ay) != 6)
                continue;
            const std::string id = std::to_string(std::stoul(line.substr(hex), nullptr, 16));
            if (line.find("\"" + title + "\"") != std::string::npos && title_y < 0) {
                title_x = ax;
                title_y = ay;
            }
            if (w == 260 && h == 100) areas.push_back({id, ax, ay});
        }
        std::string best;
        int distance = 1 << 30;
        for (const Area& a : areas) {
            const int d = std::abs(a.x - title_x) + (a.y - title_y);
            if (title_y >= 0 && a.y > title_y && d < distance) {
                distance = d;
                best = a.id;
            }
        }
        return best;
    }
    // The bins, minimum and maximum the program printed for histogram `name`.
    static bool histogram_range(const std::string& output, const std::string& name, int* bins,
                                double* low, double* high) {
        const size_t at = output.rfind("name=" + name + ",ndiv=");
        return at != std::string::npos &&
               std::sscanf(output.c_str() + at + name.size() + 5, ",ndiv=%d,min=%lf,max=%lf", bins,
                           low, high) == 3;
    }

    // The name of the first visible window whose name matches `pattern`.
    std::string named_text(const std::string& pattern) {
        const std::string id = window(pattern);
        if (id.empty()) return "";
        std::string name = xdotool({"getwindowname", id});
        if (!name.empty() && name.back() == '\n') name.pop_back();
        return name;
    }
    // Types `line` into the command-line window `entry`.
    void enter(const std::string& entry, const std::string& line) {
        xdotool({"windowfocus", "--sync", entry});
        xdotool({"type", "--delay", "20", line});
        xdotool({"key", "Return"});
    }

    // Read...: picks the first (only) file of the multi-file panel and
    // loads it. The file list lies right below its label "Files": the
    // entry's line, inside the list's margins.
    void load_first_table(Program& p) {
        const std::string load = choose(3, 2, "^K3DSelectCalibrationFiles$");
        ASSERT_FALSE(load.empty()) << p.output();
        xdotool({"windowraise", load});
        const std::string files = window_in(load, "Files");
        ASSERT_FALSE(files.empty()) << p.output();
        const std::string geometry = xdotool({"getwindowgeometry", files});
        const size_t by = geometry.find('x', geometry.find("Geometry:"));
        ASSERT_NE(by, std::string::npos) << geometry;
        click(files, 30, std::stoi(geometry.substr(by + 1)) + 12);
        click(window_in(load, "OK"));
    }

    std::string sink_;
};

TEST_F(CalibrationProgram, MeasuresShowsAndSavesATable) {
    start_controller();
    const std::string data = env_.file("data");
    ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
    ct_test::write_file(env_.file("Scanora3D_Startup.exp"), "SIZE 512 384\nEXP 1.0\nOPF " + data +
                                                                "/raw\nCCD\nWRT\nCLF\n"
                                                                "MESSAGE ready\n");
    Program& p = program();
    start_program(p, data);

    const std::string dialog = choose(3, 1, "^K3DCalibration$");
    ASSERT_FALSE(dialog.empty()) << p.output();
    const std::string calibrate = window_in(dialog, "Calibrate");
    ASSERT_FALSE(calibrate.empty()) << p.output();
    xdotool({"windowraise", dialog});
    click(calibrate);
    // The Correlation histogram is the last one built.
    ASSERT_TRUE(ct_test::wait_until([&] { return p.printed("name=Corr,ndiv="); }, 120s))
        << xdotool({"getwindowgeometry", dialog}) << xdotool({"getwindowgeometry", calibrate})
        << p.output();
    // Four dark images at 1 s, then the series through AVG and CCD.
    EXPECT_TRUE(controller_logged({"CAM_EXP2,1,1.000000,0", "CAM_EXP2,1,1.000000,0",
                                   "CAM_EXP2,1,1.000000,0", "CAM_EXP2,1,1.000000,0",
                                   "CAM_EXP2,1,0.100000,1", "CAM_EXP2,1,1.000000,1"}))
        << controller_.console();

    // The four histograms in their colours.
    ct_test::XwdImage image;
    std::string error;
    bool coloured = false;
    ct_test::wait_until(
        [&] {
            if (!ct_test::grab_window(xvfb_.display(), std::stoul(dialog), env_.file("cal.xwd"),
                                      env_.file("xwd.log"), &image, &error))
                return false;
            coloured = count_colour(image, 0xffff00) > 0 && count_colour(image, 0x00ff00) > 0 &&
                       count_colour(image, 0xff00ff) > 0 && count_colour(image, 0x00ffff) > 0;
            return coloured;
        },
        30s);
    EXPECT_TRUE(coloured) << error << " yellow " << count_colour(image, 0xffff00) << " green "
                          << count_colour(image, 0x00ff00) << " magenta "
                          << count_colour(image, 0xff00ff) << " cyan "
                          << count_colour(image, 0x00ffff);

    click(window_in(dialog, "Save"));
    const std::string table = data + "/cal1.cal";
    struct stat st;
    ASSERT_TRUE(ct_test::wait_until([&] { return ::stat(table.c_str(), &st) == 0; }, 30s))
        << p.output() << ct_test::read_file(sink_);
    // Saving applied the table: an exposure now reads corrected.
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return p.printed("Saved calibration file as:\n   " + table); }, 30s))
        << p.output();
    const std::string entry = choose(1, 6, "^K3DCommandLine$");
    ASSERT_FALSE(entry.empty()) << p.output();
    for (const std::string& line :
         {"OPF " + data + "/applied", std::string("CCD"), std::string("WRT"), std::string("CLF")}) {
        xdotool({"windowfocus", "--sync", entry});
        xdotool({"type", "--delay", "20", line});
        xdotool({"key", "Return"});
    }
    const std::string raw = image_named(data, "raw");
    ASSERT_FALSE(raw.empty()) << p.output();
    std::string applied;
    ASSERT_TRUE(
        ct_test::wait_until([&] { return !(applied = image_named(data, "applied")).empty(); }, 60s))
        << p.output();

    const std::string script = ct_test::source_dir(__FILE__) + "check_calibration_file.py";
    const std::string out = env_.file("cal.check");
    // The corrected file is complete once the program has closed it.
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            return ct_test::run_program(
                       {"/usr/bin/python3", script, table, "512", "384", raw, applied}, out, 60s) ==
                   0;
        },
        60s))
        << ct_test::read_file(out);
    // Without excluded pixels there is no bad-element map.
    EXPECT_NE(::stat((data + "/cal1.pix").c_str(), &st), 0);

    // Manage...: the saved table is listed active, selected and described;
    // unloading it turns correction off.
    const std::string tables = choose(3, 3, "^K3DCalibrationTables$");
    ASSERT_FALSE(tables.empty()) << p.output();
    EXPECT_FALSE(window_in(tables, "list:cal1 (active)").empty());
    const std::string description = named_text("^text:Size: ");
    EXPECT_TRUE(std::regex_match(description,
                                 std::regex("text:Size: 512x384, Bin 1\nLens: 10x, Gain: 1\\.00, "
                                            "Mag: 1\\.0\nExcitation: [0-9]+, Emission: [0-9]+\n"
                                            "Camera Number 1, Speed: [0-9]+\n")))
        << description;
    click(window_in(tables, "Unload Selected Table"));
    EXPECT_TRUE(
        ct_test::wait_until([&] { return p.printed("Deleting calibration table cal1\n"); }, 30s))
        << p.output();

    // Read...: the data folder's tables in the multi-file panel; the saved
    // one, picked and loaded, is the selected table of Manage... again.
    ASSERT_NO_FATAL_FAILURE(load_first_table(p));
    // Manage... again (its dialog is still open, so the menu item is picked
    // once more to refresh it): the loaded table is selected and unloads.
    const std::string main = window("^K3DMain$");
    xdotool({"windowfocus", "--sync", main, "key", "--clearmodifiers", "--delay", "150", "F10",
             "Right", "Right", "Right", "Down", "Down", "Down", "Return"});
    const std::string deleted = "Deleting calibration table cal1\n";
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            click(window_in(tables, "Unload Selected Table"));
            const std::string out = p.output();
            const size_t first = out.find(deleted);
            return first != std::string::npos && out.find(deleted, first + 1) != std::string::npos;
        },
        30s))
        << p.output() << ct_test::read_file(sink_);
    // Done hides the manager.
    xdotool({"windowraise", tables});
    click(window_in(tables, "Done"));
    EXPECT_TRUE(
        ct_test::wait_until([&] { return windows("^K3DCalibrationTables$").empty(); }, 30s));

    // The e-/ADU dialog: the 10x lens's field of 330 um is too large.
    const std::string measure = choose(3, 4, "^Measure Camera e-/ADU Conversion Factor$");
    ASSERT_FALSE(measure.empty()) << p.output();
    xdotool({"windowmove", "--sync", measure, "0", "0"});
    xdotool({"windowraise", measure});
    click(window_in(measure, "Measure e-/ADU"));
    const std::string fov = "The Field of View for Localization experiments\ncannot exceed 60.0";
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            for (const std::string& text : formkit::read_dialog_texts(sink_, "WARNING"))
                if (text.rfind(fov, 0) == 0) return true;
            return false;
        },
        30s))
        << ct_test::read_file(sink_);

    kill(p.pid, SIGQUIT);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The longest series: 0.1 to 3.0 s in 12 exposures (a deeper data-collection
// window keeps the dialog's default of 12). Each exposure is taken as AVG of
// round(3.0 / t) frames (at most 16), a single CCD from two frames down.
// Read... lists only the tables not loaded yet: after the first of two is
// loaded, the first entry of the list is the second table, and it loads.
TEST_F(CalibrationProgram, ReadOffersOnlyTablesNotLoaded) {
    start_controller();
    const std::string data = env_.file("data");
    ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
    // Two 16 x 16 tables (offset and inverse slope planes).
    for (const char* name : {"first", "second"}) {
        const std::string path = data + "/" + name + ".cal";
        int stream = 0;
        ASSERT_EQ(IMOpen2(&stream, path.c_str(), "new"), 0) << path;
        ASSERT_EQ(IMCrHdr2(stream, 16, 16, 2, 1, 1, 0, 2), 0);
        IMAlCon(stream, 1);
        std::vector<float> plane(16 * 16, 1.0f);
        for (int section = 0; section < 2; section++) {
            ASSERT_EQ(IMPosn(stream, section, 0), 0);
            ASSERT_EQ(IMWrSec(stream, plane.data()), 0);
        }
        ASSERT_EQ(IMWrHdr2(stream, 1), 0);
        IMClose(stream);
    }
    ct_test::write_file(env_.file("Scanora3D_Startup.exp"), "MESSAGE ready\n");
    Program& p = program();
    start_program(p, data);

    ASSERT_NO_FATAL_FAILURE(load_first_table(p));
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return p.printed("Loading Calibration file: " + data + "/first.cal\n"); }, 30s))
        << p.output();
    ASSERT_NO_FATAL_FAILURE(load_first_table(p));
    EXPECT_TRUE(ct_test::wait_until(
        [&] { return p.printed("Loading Calibration file: " + data + "/second.cal\n"); }, 30s))
        << p.output() << ct_test::read_file(sink_);

    const std::string tables = choose(3, 3, "^K3DCalibrationTables$");
    ASSERT_FALSE(tables.empty()) << p.output();
    // Both are listed; the second of the same set-up is the active one.
    EXPECT_EQ(named_text("^list:first "), "list:first (inactive)\nsecond (active)");

    kill(p.pid, SIGQUIT);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

TEST_F(CalibrationProgram, TakesTwelveExposuresFromTheShortestToTheLongest) {
    start_controller();
    const std::string data = env_.file("data");
    ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
    ct_test::write_file(env_.file("Scanora3D_Startup.exp"),
                        "SIZE 512 384\nEXP 3.0\nMESSAGE ready\n");
    Program& p = program();
    start_program(p, data, {{"K3D_WIN_DEPTH", "16"}});

    const std::string dialog = choose(3, 1, "^K3DCalibration$");
    ASSERT_FALSE(dialog.empty()) << p.output();
    xdotool({"windowraise", dialog});
    click(window_in(dialog, "Calibrate"));
    ASSERT_TRUE(ct_test::wait_until([&] { return p.printed("name=Corr,ndiv="); }, 240s))
        << p.output();

    // Four dark frames at the longest exposure, then the series.
    std::vector<std::string> expected(4, "CAM_EXP2,1,3.000000,0");
    const std::vector<std::pair<std::string, int>> series = {
        {"0.100000", 16}, {"0.100000", 16}, {"0.422222", 7}, {"0.422222", 7},
        {"0.744444", 4},  {"1.066667", 3},  {"1.388889", 2}, {"1.711111", 2},
        {"2.033333", 1},  {"2.355556", 1},  {"2.677778", 1}, {"3.000000", 1}};
    for (const auto& [exposure, frames] : series)
        for (int i = 0; i < frames; i++) expected.push_back("CAM_EXP2,1," + exposure + ",1");
    EXPECT_TRUE(controller_logged(expected)) << controller_.console();
    // No frame more than these.
    const std::string console = controller_.console();
    size_t frames = 0;
    for (size_t at = console.find("CAM_EXP2,"); at != std::string::npos;
         at = console.find("CAM_EXP2,", at + 1))
        frames++;
    EXPECT_EQ(frames, expected.size()) << console;

    kill(p.pid, SIGQUIT);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// With filter wheels: a table measured under one emission filter stops being
// used once another filter is chosen (UPDATECAL finds no table for it) and is
// used again when the filter comes back; the e-/ADU dialog's Test shows the
// saturation test for the chosen ND filter.
TEST_F(CalibrationProgram, FollowsTheEmissionFilterAndTestsSaturation) {
    start_wheel_controller();
    const std::string data = env_.file("data");
    ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
    ct_test::write_file(env_.file("Scanora3D_Startup.exp"),
                        "SIZE 512 384\nEXP 1.0\nMESSAGE ready\n");
    Program& p = program();
    start_program(p, data);

    const std::string dialog = choose(3, 1, "^K3DCalibration$");
    ASSERT_FALSE(dialog.empty()) << p.output();
    xdotool({"windowraise", dialog});
    click(window_in(dialog, "Calibrate"));
    ASSERT_TRUE(ct_test::wait_until([&] { return p.printed("name=Corr,ndiv="); }, 120s))
        << p.output();
    click(window_in(dialog, "Save"));
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return p.printed("Saved calibration file as:\n   " + data + "/cal1.cal"); }, 30s))
        << p.output() << ct_test::read_file(sink_);

    const std::string entry = choose(1, 6, "^K3DCommandLine$");
    ASSERT_FALSE(entry.empty()) << p.output();
    // Under the filter it was measured with (the rig starts on FITC, 523 nm),
    // the table is found.
    enter(entry, "UPDATECAL");
    ASSERT_TRUE(ct_test::wait_until([&] { return p.printed("Found:  Ex=475, Em=523."); }, 30s))
        << p.output();
    enter(entry, "EMFILTER TRITC");
    enter(entry, "UPDATECAL");
    enter(entry, "MESSAGE switched");
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return p.printed("Updating Status Message: \"switched\""); }, 30s))
        << p.output();
    // No table is active: Manage... selects none, so Unload removes nothing.
    const std::string tables = choose(3, 3, "^K3DCalibrationTables$");
    ASSERT_FALSE(tables.empty()) << p.output();
    const std::string unload = window_in(tables, "Unload Selected Table");
    click(unload);
    enter(entry, "MESSAGE unloaded");
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return p.printed("Updating Status Message: \"unloaded\""); }, 30s))
        << p.output();
    EXPECT_FALSE(p.printed("Deleting calibration table cal1\n")) << p.output();

    // Back under FITC the table is active again and is the one unloaded.
    enter(entry, "EMFILTER FITC");
    enter(entry, "UPDATECAL");
    const std::string main = window("^K3DMain$");
    xdotool({"windowfocus", "--sync", main, "key", "--clearmodifiers", "--delay", "150", "F10",
             "Right", "Right", "Right", "Down", "Down", "Down", "Return"});
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            click(unload);
            return p.printed("Deleting calibration table cal1\n");
        },
        30s))
        << p.output();

    // e-/ADU: Test reads one image under the chosen ND filter.
    const std::string measure = choose(3, 4, "^Measure Camera e-/ADU Conversion Factor$");
    ASSERT_FALSE(measure.empty()) << p.output();
    xdotool({"windowmove", "--sync", measure, "0", "0"});
    xdotool({"windowraise", measure});
    const std::string test = window_in(measure, "Test");
    ASSERT_FALSE(test.empty()) << p.output();
    click(test);
    EXPECT_FALSE(window("^Saturation Test$").empty()) << p.output();
    // Its status bar: the image's maximum of the 14-bit camera's 16383.
    const std::string bar = named_text("^scale:Max: ");
    int maximum = -1, level = 0, percent = -1;
    ASSERT_EQ(
        std::sscanf(bar.c_str(), "scale:Max: %d of %d counts (%d%%)", &maximum, &level, &percent),
        3)
        << bar;
    EXPECT_EQ(level, 16383);
    EXPECT_GT(maximum, 0);
    EXPECT_EQ(percent, int(float(maximum) / float(level) * 100.0f));
    EXPECT_FALSE(
        named_text("^text:The maximum signal \\(" + std::to_string(maximum) + "\\) is below")
            .empty());

    kill(p.pid, SIGQUIT);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The emulator's five hot pixels lie at chip columns 80 to 700 and rows 100
// to 640; a 728 x 608 image at binning 2 around the chip's centre holds all
// five. Measured with 3 s darks they stand far above the dark level, so the
// Dark panel's high bar dragged below them excludes exactly those five; the
// Slope panel's low bar excludes the fastest of them again, which the saved
// map holds once. It maps the five with their replacement pairs, and a
// corrected read replaces them. The table's planes agree with a dark image
// and with an uncorrected read of the same exposure.
TEST_F(CalibrationProgram, ExcludesTheHotPixelsAndReplacesThemInReads) {
    start_controller();
    // Bad elements are replaced only on a chip with a list of its own (one
    // entry here, off the image).
    ct_test::write_file(env_.base() + "/config/ccd_element_1.pix", "1   5 5   6 5   4 5\n");
    const std::string data = env_.file("data");
    ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
    ct_test::write_file(env_.file("Scanora3D_Startup.exp"),
                        "SIZE 728 608\nBIN 2\nEXP 3.0\nOPF " + data +
                            "/dark\nDARK\nWRT\nCLF\n"
                            "OPF " +
                            data + "/raw\nCCD\nWRT\nCLF\nMESSAGE ready\n");
    Program& p = program();
    start_program(p, data, {{"K3D_WIN_DEPTH", "16"}});

    const std::string dialog = choose(3, 1, "^K3DCalibration$");
    ASSERT_FALSE(dialog.empty()) << p.output();
    xdotool({"windowraise", dialog});
    click(window_in(dialog, "Calibrate"));
    ASSERT_TRUE(ct_test::wait_until([&] { return p.printed("name=Corr,ndiv="); }, 240s))
        << p.output();

    // The high bar from its end down to 109 counts, between the dark level
    // (64 +- 32) and the weakest hot pixel (at least 90 above it).
    int bins = 0;
    double low = 0, high = 0;
    ASSERT_TRUE(histogram_range(p.output(), "Dark", &bins, &low, &high)) << p.output();
    ASSERT_GT(high, 150.0) << "no hot pixels in the dark plane: " << low << " to " << high;
    const int cut = int((109.0 - low) * bins / (high - low) + 0.5);
    const int target = 10 + (cut * 240 + bins - 1) / bins;
    const std::string area = histogram_area(dialog, "Dark Current");
    ASSERT_FALSE(area.empty()) << xdotool({"getwindowgeometry", dialog});
    xdotool({"windowraise", dialog});
    xdotool({"mousemove", "--window", area, "249", "50"});
    xdotool({"mousedown", "1"});
    for (int x = 244; x > target; x -= 4)
        xdotool({"mousemove", "--window", area, std::to_string(x), "50"});
    xdotool({"mousemove", "--window", area, std::to_string(target), "50"});
    xdotool({"mouseup", "1"});

    // The hot pixels also respond faster: their inverse slopes lie below the
    // others, which spread evenly around 1. The Slope panel's low bar goes
    // from its end up to half as far again below 1 as the largest lies above
    // (it takes the three fastest hot pixels).
    ASSERT_TRUE(histogram_range(p.output(), "Slope", &bins, &low, &high)) << p.output();
    ASSERT_GT(high, 1.0);
    const double slope_cut = 1.0 - 1.5 * (high - 1.0);
    ASSERT_GT(slope_cut, low) << "no fast pixels: " << low << " to " << high;
    const int slope_bin = int((slope_cut - low) * bins / (high - low) + 0.5);
    const int slope_target = 10 + (slope_bin * 240 + bins - 1) / bins;
    const std::string slope_area = histogram_area(dialog, "Slope");
    ASSERT_FALSE(slope_area.empty());
    xdotool({"mousemove", "--window", slope_area, "10", "50"});
    xdotool({"mousedown", "1"});
    for (int x = 14; x < slope_target; x += 4)
        xdotool({"mousemove", "--window", slope_area, std::to_string(x), "50"});
    xdotool({"mousemove", "--window", slope_area, std::to_string(slope_target), "50"});
    xdotool({"mouseup", "1"});

    click(window_in(dialog, "Save"));
    const std::string table = data + "/cal1.cal";
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return p.printed("Saved calibration file as:\n   " + table); }, 60s))
        << p.output() << ct_test::read_file(sink_);
    const std::string entry = choose(1, 6, "^K3DCommandLine$");
    ASSERT_FALSE(entry.empty()) << p.output();
    for (const std::string& line :
         {"OPF " + data + "/applied", std::string("CCD"), std::string("WRT"), std::string("CLF")})
        enter(entry, line);
    std::string applied;
    ASSERT_TRUE(
        ct_test::wait_until([&] { return !(applied = image_named(data, "applied")).empty(); }, 60s))
        << p.output();

    // The image's place on the chip, from the controller's last set-up.
    const std::string console = controller_.console();
    const size_t roi = console.rfind("LVCam: ROI =(");
    ASSERT_NE(roi, std::string::npos) << console;
    int x1 = 0, y1 = 0;
    ASSERT_EQ(std::sscanf(console.c_str() + roi, "LVCam: ROI =(%d,%d)", &x1, &y1), 2);
    const std::string out = env_.file("bad.check");
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            unlink(out.c_str());
            return ct_test::run_program(
                       {"/usr/bin/python3", CHECK_BAD_ELEMENTS, table, "728", "608",
                        std::to_string(x1), std::to_string(y1), "2", image_named(data, "dark"),
                        image_named(data, "raw"), applied},
                       out, 60s) == 0;
        },
        60s))
        << ct_test::read_file(out) << console.substr(roi, 200);

    kill(p.pid, SIGQUIT);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// e-/ADU on the filter-wheel rig: the 40x lens and a 256 x 256 image keep the
// field inside the localization limit; debugging keeps the measurement file.
TEST_F(CalibrationProgram, MeasuresTheCameraConversionFactor) {
    start_wheel_controller();
    const std::string data = env_.file("data");
    ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
    const std::string tmp = env_.file("tmp");
    ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
    ct_test::write_file(env_.file("Scanora3D_Startup.exp"),
                        "SIZE 256 256\nLENS 40x\nEXFILTER FITC\nEXP 0.1\nMESSAGE ready\n");
    Program& p = program();
    start_program(p, data, {{"LV_TMP", tmp}});

    const std::string measure = choose(3, 4, "^Measure Camera e-/ADU Conversion Factor$");
    ASSERT_FALSE(measure.empty()) << p.output();
    xdotool({"windowmove", "--sync", measure, "0", "0"});
    xdotool({"windowraise", measure});
    click(window_in(measure, "Measure e-/ADU"));
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return p.printed("iAnalyzeGainMeasureImage: Measured gain"); }, 120s))
        << p.output() << ct_test::read_file(sink_) << controller_.console();

    // Two dark images, then two at each ND filter from the next-to-last
    // (0.1%) up to the selected one (100%).
    std::vector<std::string> series(2, "CAM_EXP2,1,0.100000,0");
    for (int nd = 4; nd >= 0; nd--) {
        series.push_back("ND," + std::to_string(nd));
        series.insert(series.end(), 2, "CAM_EXP2,1,0.100000,1");
    }
    EXPECT_TRUE(controller_logged(series)) << controller_.console();

    // Debugging keeps the file in its private folder.
    std::string file;
    if (DIR* d = opendir(tmp.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strncmp(e->d_name, "CamMeasure_", 11) == 0)
                file = image_named(tmp + "/" + e->d_name, "CamMeasure_");
        closedir(d);
    }
    ASSERT_FALSE(file.empty()) << p.output();
    const std::string out = env_.file("gain.check");
    ASSERT_EQ(
        ct_test::run_program({"/usr/bin/python3", CHECK_GAIN_MEASURE, file, "2", "6"}, out, 60s), 0)
        << ct_test::read_file(out);
    double factor = -1;
    ASSERT_EQ(std::sscanf(ct_test::read_file(out).c_str(), "factor %lf", &factor), 1);

    // The program's factor is the file's: refused outside (0, 50], else shown.
    char measured[64];
    std::snprintf(measured, sizeof measured, "Measured gain %.4f e-/ADU", factor);
    EXPECT_TRUE(p.printed(measured)) << measured << "\n" << p.output();
    const bool failed = [&] {
        for (const std::string& text : formkit::read_dialog_texts(sink_, "WARNING"))
            if (text.rfind("Camera e- / ADU measurement failed.", 0) == 0) return true;
        return false;
    }();
    if (factor <= 0 || factor > 50) {
        EXPECT_TRUE(failed) << factor << "\n" << ct_test::read_file(sink_);
    } else {
        EXPECT_FALSE(failed) << factor;
        char shown[32];
        std::snprintf(shown, sizeof shown, "%.4f e- / ADU", factor);
        EXPECT_FALSE(window_in(measure, shown).empty()) << shown;
    }

    kill(p.pid, SIGQUIT);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// Without debugging (no -v or -d) the measurement's private folder is gone
// once it has ended (here with the emulator's refused factor).
TEST_F(CalibrationProgram, MeasurementWithoutDebuggingLeavesNoFolder) {
    start_wheel_controller();
    const std::string data = env_.file("data");
    ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
    const std::string tmp = env_.file("tmp");
    ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
    ct_test::write_file(env_.file("Scanora3D_Startup.exp"),
                        "SIZE 256 256\nLENS 40x\nEXFILTER FITC\nEXP 0.1\nCCD\n");
    Program& p = program();
    start_program(p, data, {{"LV_TMP", tmp}}, {});
    // The start-up macro's last line.
    ASSERT_TRUE(controller_logged({"CAM_EXP2,1,0.100000,1"}, 60s)) << controller_.console();

    const std::string measure = choose(3, 4, "^Measure Camera e-/ADU Conversion Factor$");
    ASSERT_FALSE(measure.empty()) << p.output();
    xdotool({"windowmove", "--sync", measure, "0", "0"});
    xdotool({"windowraise", measure});
    click(window_in(measure, "Measure e-/ADU"));
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            for (const std::string& text : formkit::read_dialog_texts(sink_, "WARNING"))
                if (text.rfind("Camera e- / ADU measurement failed.", 0) == 0) return true;
            return false;
        },
        120s))
        << ct_test::read_file(sink_) << controller_.console();
    // The whole series was taken.
    EXPECT_TRUE(
        controller_logged({"ND,4", "ND,0", "CAM_EXP2,1,0.100000,1", "CAM_EXP2,1,0.100000,1"}))
        << controller_.console();
    // Once the cursor is back, nothing of the measurement is left.
    std::vector<std::string> left;
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            left.clear();
            if (DIR* d = opendir(tmp.c_str())) {
                while (dirent* e = readdir(d))
                    if (e->d_name[0] != '.') left.push_back(e->d_name);
                closedir(d);
            }
            return left.empty();
        },
        30s))
        << left.front();

    kill(p.pid, SIGQUIT);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

}  // namespace
