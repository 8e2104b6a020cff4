// FretMeter as a child of a launched session under its own X server, driven
// by xdotool through its named windows; dialogs are read from the dialog
// hook's sink, the result image with an independent reader.
#include "program_session.hpp"
// clang-format off
#include <X11/extensions/XTest.h>
// clang-format on

#include <signal.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "formkit/dialog_hook.h"
#include "formkit/window_lock.h"
#include "imwin/imfile.h"
#include "imwin/window.h"
#include "imwin/window_graphics.h"
#include "regions/polygon.h"

namespace {

using namespace std::chrono_literals;

using regions_test::kNx;
using regions_test::kNy;
constexpr int kWindow = 5;

class FretMeterGui : public regions_test::ProgramSession {
  protected:
    FretMeterGui() : ProgramSession("FretMeter") {}

    // Waits until the program holds the window's input.
    bool holds(int window) {
        return ct_test::wait_until([&] {
            char holder[64] = "";
            return WMDoesMonitorLockExist(window, 4, holder) == 1 &&
                   std::string(holder) == "FRET Calculator";
        });
    }
    // The window that shows the result once the results page holds its
    // input, else 0.
    int results_taken(const std::string& result) {
        for (int w = 1; w < IWRtMaxWin(); ++w) {
            char name[256] = "", holder[64] = "";
            if (IWIsWinExist(w) == 1 && IKRtFilename(w, 0, name) == 1 && result == name &&
                WMDoesMonitorLockExist(w, 4, holder) == 1 &&
                std::string(holder) == "FRET Calculator")
                return w;
        }
        return 0;
    }
};

int channel_value(int w, int x, int y) {
    return 100 * (w + 1) + x + y;
}

// The fixed header fields of an image file, read with Python's struct.
std::string header_facts(const std::string& path) {
    const std::string script =
        "import struct,sys\n"
        "b=open(sys.argv[1],'rb').read(1024)\n"
        "nx,ny,nz,mode=struct.unpack_from('<4i',b,0)\n"
        "nw=struct.unpack_from('<H',b,196)[0]\n"
        "waves=struct.unpack_from('<5h',b,198)\n"
        "nt=struct.unpack_from('<h',b,222)[0]\n"
        "print(nx,ny,nz,mode,nw,waves[0],waves[1],nt)\n"
        "for i in range(nt): print(b[224+80*i:304+80*i].split(b'\\0')[0].decode())\n";
    std::string out;
    if (FILE* p = ::popen(("python3 - '" + path + "' <<'EOF'\n" + script + "EOF\n").c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        ::pclose(p);
    }
    return out;
}

TEST_F(FretMeterGui, ChannelsFromTheCommandLineMakeTheResult) {
    make_window(kWindow, 3, channel_value, 2);
    // Donor is channel 2, acceptor 1, FRET 3 (1-based).
    start({"-i", std::to_string(kWindow), "-d", "2", "-a", "1", "-f", "3"});
    ASSERT_TRUE(holds(kWindow)) << output();
    click("Calculate FRET");
    click("Generate FRET Results Image");
    // The three zero-background warnings, then the viewer and the results page.
    const std::string result = env_.file("cells_FRET.lv");
    ASSERT_TRUE(wait_text("WARNING",
                          "FRET channel background intensity is\nzero. This "
                          "calculation may be very sensitive\nto background "
                          "measurement."))
        << output() << ct_test::read_file(sink_) << names();
    // The viewer shows the result as given, and the results page opens on
    // its window and takes its input.
    int shown = 0;
    ASSERT_TRUE(ct_test::wait_until([&] { return (shown = results_taken(result)) > 0; }, 60s))
        << output() << ct_test::read_file(sink_);
    EXPECT_FALSE(find("Copy Through Time").empty());

    std::istringstream facts(header_facts(result));
    int nx = 0, ny = 0, nz = 0, mode = 0, nw = 0, w0 = 0, w1 = 0, titles = 0;
    facts >> nx >> ny >> nz >> mode >> nw >> w0 >> w1 >> titles;
    EXPECT_EQ(nx, kNx);
    EXPECT_EQ(ny, kNy);
    EXPECT_EQ(nz, 4);  // one plane, two result wavelengths, two time points
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(nw, 2);
    EXPECT_EQ(w0, IWRtSpecialWavelengthValue("net_FRET"));
    EXPECT_EQ(w1, IWRtSpecialWavelengthValue("FRET_efficiency"));
    ASSERT_EQ(titles, 3) << facts.str();
    std::string line;
    std::getline(facts, line);
    std::vector<std::string> lines;
    while (std::getline(facts, line)) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "FretMeter: Input cells.lv");
    EXPECT_EQ(lines[1], "Donor Crosstalk: 0.0000  Acceptor Crosstalk 0.0000");
    EXPECT_EQ(lines[2], "Donor Bkg: 0  Acceptor Bkg: 0  FRET Bkg: 0");

    // Net is the FRET channel (index 2), efficiency 100 F / D with D index 1.
    ASSERT_EQ(IMOpen(20, result.c_str(), "ro"), 0);
    std::vector<float> net(size_t(kNx) * kNy), eff(net.size());
    IMAlCon(20, 1);
    IMPosnZWT(20, 0, 0, 0);
    IMRdSec(20, net.data());
    IMPosnZWT(20, 0, 1, 0);
    IMRdSec(20, eff.data());
    IMClose(20);
    for (int i : {0, 37, kNx * kNy - 1}) {
        int x = i % kNx, y = i / kNx;
        float f = float(channel_value(2, x, y)), d = float(channel_value(1, x, y));
        EXPECT_EQ(net[size_t(i)], f) << i;
        EXPECT_EQ(eff[size_t(i)], 100.0f * f / d) << i;
    }

    // A region on the result window, plotted from the results page in red.
    const std::string block = "2D_POLYGON_LIST_" + std::to_string(shown);
    Polygon** heads = nullptr;
    ASSERT_TRUE(ct_test::wait_until([&] {
        heads = static_cast<Polygon**>(IWRtNamedSHMAdd(block.c_str()));
        return heads != nullptr;
    }));
    // One triangle at each time point: a track of two points.
    ASSERT_EQ(IMOpen(21, std::to_string(shown).c_str(), "ro"), 0);
    ASSERT_EQ(polygon_lock_acquire(shown), 1);
    for (int t = 0; t < 2; ++t) {
        int list = 0;
        IMRtSecNum(21, 0, 0, t, &list);
        Polygon* g = polygon_alloc();
        ASSERT_NE(g, nullptr);
        g->number = t + 1;
        g->pointCount = 3;
        g->points[0] = {2, 2, 0};
        g->points[1] = {20, 2, 0};
        g->points[2] = {2, 16, 0};
        heads[list] = g;
    }
    polygon_lock_release(shown);
    IMClose(21);
    click("Plot Results...");
    click("Do It");
    bool red = false;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            std::istringstream ids(xdotool("search --onlyvisible --name '^FRET Results$'"));
            for (std::string id; std::getline(ids, id) && !red;) {
                xdotool("windowmove --sync " + id + " 0 0");  // wholly on the screen
                monitor_test::Rgb shot = screenshot(std::stoul(id));
                for (int y = 0; y < shot.height && !red; ++y)
                    for (int x = 0; x < shot.width && !red; ++x) red = shot.is(x, y, 255, 0, 0);
            }
            return red;
        },
        30s))
        << output() << names();
    EXPECT_EQ(quit(), 0);
    EXPECT_TRUE(texts("ERROR").empty()) << ct_test::read_file(sink_);
}

TEST_F(FretMeterGui, DeletingTheInputWindowReleasesIt) {
    make_window(kWindow, 3, channel_value);
    start({"-i", std::to_string(kWindow)});
    ASSERT_TRUE(holds(kWindow)) << output();
    // The command line's input is checked before the first event is served:
    // a page shown means the check is complete.
    click("Calculate FRET");
    ASSERT_FALSE(find("Get Last Used Crosstalk Values").empty());
    const std::string input = find("field:FRET Input Image  "),
                      result = find("field:FRET Results Image");
    ASSERT_FALSE(input.empty() || result.empty()) << names();
    EXPECT_EQ(field_text(input), std::to_string(kWindow));
    EXPECT_NE(field_text(result), "");
    IMClose(kWindow);
    ASSERT_EQ(IKDeleteWin(kWindow, 1), 1);
    EXPECT_TRUE(ct_test::wait_until([&] {
        char holder[64] = "";
        return WMDoesMonitorLockExist(kWindow, 4, holder) == 0;
    })) << output();
    // Both names are cleared.
    EXPECT_TRUE(ct_test::wait_until([&] { return field_text(input).empty(); }));
    EXPECT_EQ(field_text(result), "");
    EXPECT_EQ(quit(), 0);
    EXPECT_TRUE(texts("WARNING").empty()) << ct_test::read_file(sink_);
}

// Each control form of the crosstalk page says what its region count is.
TEST_F(FretMeterGui, CrosstalkRegionCountsCarryTheirToolTip) {
    make_window(kWindow, 3, channel_value);
    start({"-i", std::to_string(kWindow)});
    ASSERT_TRUE(holds(kWindow)) << output();
    click("Calculate Crosstalk");
    ASSERT_EQ(all_named("Calculate Crosstalk:").size(), 2u) << names();
    std::vector<std::string> tips;
    for (const std::string& id : all_named("field:Number of ROIs"))
        tips.push_back(window_label(id, "_FORMKIT_TOOLTIP"));
    // The donor and the acceptor form each have one.
    EXPECT_EQ(std::count(tips.begin(), tips.end(), "Number of Regions Of Interest defined."), 2)
        << testing::PrintToString(tips);
    EXPECT_EQ(quit(), 0);
}

TEST_F(FretMeterGui, InputsThatCannotBeUsedAreRefused) {
    make_window(kWindow, 2, channel_value);
    start({"-i", std::to_string(kWindow)});
    EXPECT_TRUE(wait_text("ERROR",
                          "FRET Calculation requires an image with\nat least Donor, "
                          "Acceptor, and FRET channels."))
        << output() << ct_test::read_file(sink_);
    EXPECT_EQ(quit(), 0);
}

TEST_F(FretMeterGui, AWindowHeldByAnotherToolWarnsOnce) {
    make_window(kWindow, 3, channel_value);
    char holder[64] = "";
    int slot = WMRequestMonitorLock("Line Profile", kWindow, 12, holder);
    ASSERT_GT(slot, 0);
    start({"-i", std::to_string(kWindow)});
    const std::string warning =
        "Warning from the \"FRET Analysis\" tool:\n\nThe \"Line Profile\" tool has control of "
        "input from this window.\nTo use this window for FRET Analysis, you will need to "
        "close\nthe \"Line Profile\" tool.";
    ASSERT_TRUE(wait_text("WARNING", warning)) << output() << ct_test::read_file(sink_);
    EXPECT_EQ(quit(), 0);
    EXPECT_EQ(texts("WARNING").size(), 1u);
    WMReleaseMonitorLock(slot);
}

// A single-label donor control: the FRET channel holds 0.3 of the probe.
int donor_control(int w, int x, int y) {
    return w == 0 ? 10 * (x + y + 1) : w == 2 ? 3 * (x + y + 1) : 7;
}

// A single-label acceptor control: the FRET channel holds 0.1 of the probe.
int acceptor_control(int w, int x, int y) {
    return w == 1 ? 10 * (x + y + 1) : w == 2 ? x + y + 1 : 7;
}

// An input whose donor channel is 120 in the corner block and 900 elsewhere.
int patch_input(int w, int x, int y) {
    return w == 0 ? (x < 20 && y < 20 ? 120 : 900) : channel_value(w, x, y);
}

// The three titles of a result image.
std::vector<std::string> titles_of(const std::string& path) {
    std::istringstream facts(header_facts(path));
    std::string line;
    std::getline(facts, line);
    std::vector<std::string> lines;
    while (std::getline(facts, line)) lines.push_back(line);
    return lines;
}

TEST_F(FretMeterGui, BackgroundAndCrosstalkReachTheResult) {
    // The input is made last so that it lies above the control.
    constexpr int kControl = 6, kAcceptorControl = 7;
    make_window(kControl, 3, donor_control);
    make_window(kAcceptorControl, 3, acceptor_control);
    make_window(kWindow, 3, patch_input);
    start({"-i", std::to_string(kWindow)});
    ASSERT_TRUE(holds(kWindow)) << output();

    // Crosstalk: a triangle on each control, as another editor adds it.
    std::vector<std::string> calculate = all_named("Calculate Crosstalk:");
    ASSERT_EQ(calculate.size(), 2u) << names();
    struct Side {
        const char* field;
        int window;
        const char* key;
        float factor;
    } sides[] = {{"field:Donor Window", kControl, "LAST_FRET_DONOR_XTALK", 0.3f},
                 {"field:Acceptor Window", kAcceptorControl, "LAST_FRET_ACCEPTOR_XTALK", 0.1f}};
    for (size_t k = 0; k < 2; ++k) {
        const Side& side = sides[k];
        type_into(side.field, std::to_string(side.window));
        const std::string block = "2D_POLYGON_LIST_" + std::to_string(side.window);
        Polygon** heads = nullptr;
        ASSERT_TRUE(ct_test::wait_until([&] {
            heads = static_cast<Polygon**>(IWRtNamedSHMAdd(block.c_str()));
            return heads != nullptr;
        })) << output()
            << ct_test::read_file(sink_);
        ASSERT_EQ(polygon_lock_acquire(side.window), 1);
        Polygon* g = polygon_alloc();
        ASSERT_NE(g, nullptr);
        g->number = 1;
        g->pointCount = 3;
        g->points[0] = {2, 2, 0};
        g->points[1] = {20, 2, 0};
        g->points[2] = {2, 16, 0};
        heads[0] = g;
        polygon_lock_release(side.window);
        press(calculate[k]);
        float factor = 0;
        ASSERT_TRUE(ct_test::wait_until([&] {
            return IWGetConfigFloat(side.key, &factor) == 1 && factor > 0;
        })) << side.key
            << "\n"
            << output() << ct_test::read_file(sink_);
        EXPECT_NEAR(factor, side.factor, 1e-6) << side.key;
    }

    // Background: the donor " Get " and a drag that ends on pixel (10, 10).
    click("Calculate FRET");
    std::vector<std::string> get = all_named(" Get ");
    ASSERT_EQ(get.size(), 3u) << names();
    press(get[0]);
    // The drag outline shows once the press reached the program; a press
    // sent before its handler was in place is tried again.
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    auto move = [&](int x, int y) {
        int column = 0, row = 0, rx = 0, ry = 0;
        data_to_area(kWindow, 0, x, y, column, row);
        Window child;
        XTranslateCoordinates(display, Window(scb_->windows[kWindow].overlayWindow),
                              DefaultRootWindow(display), column, row, &rx, &ry, &child);
        XTestFakeMotionEvent(display, -1, rx, ry, 0);
        XSync(display, False);
    };
    auto button = [&](bool down) {
        XTestFakeButtonEvent(display, 1, down, 0);
        XSync(display, False);
    };
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            move(4, 4);
            button(true);
            move(10, 12);
            move(10, 10);
            if (ct_test::wait_until([&] { return IKRtGraphicsListPtr(kWindow) != nullptr; }, 200ms))
                return true;
            button(false);
            return false;
        },
        30s))
        << output();
    move(10, 10);
    button(false);
    XCloseDisplay(display);
    ASSERT_TRUE(ct_test::wait_until([&] { return IKRtGraphicsListPtr(kWindow) == nullptr; }));
    click("Generate FRET Results Image");
    const std::string result = env_.file("cells_FRET.lv");
    std::vector<std::string> titles;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            titles = titles_of(result);
            return titles.size() == 3 && results_taken(result) > 0;
        },
        60s))
        << output() << ct_test::read_file(sink_);
    // The 9 x 9 box around (10, 10) lies in the donor's corner block.
    EXPECT_EQ(titles[1], "Donor Crosstalk: 0.3000  Acceptor Crosstalk 0.1000");
    EXPECT_EQ(titles[2], "Donor Bkg: 120  Acceptor Bkg: 0  FRET Bkg: 0");
    EXPECT_EQ(quit(), 0);

    // A new run recalls the factor; generating again asks before overwriting.
    std::remove(sink_.c_str());
    start({"-i", std::to_string(kWindow)});
    ASSERT_TRUE(holds(kWindow)) << output();
    click("Calculate FRET");
    click("Get Last Used Crosstalk Values");
    click("Generate FRET Results Image");
    ASSERT_TRUE(
        wait_text("CONFIRM", "Result Image " + result + " Exists.\nDo you want to Overwrite it?"))
        << output() << ct_test::read_file(sink_);
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            titles = titles_of(result);
            return titles.size() == 3 &&
                   titles[1] == "Donor Crosstalk: 0.3000  Acceptor Crosstalk 0.1000";
        },
        60s))
        << output() << ct_test::read_file(sink_) << (titles.size() > 1 ? titles[1] : "");
    EXPECT_EQ(quit(), 0);
}

// The stage's programs, with LVview replaced by one that never shows the
// file (it ends on its own after 90 s); it writes its process id to
// `pid_file`.
void hang_the_viewer(const std::string& base, const std::string& pid_file) {
    namespace fs = std::filesystem;
    const fs::path bin = fs::path(base) / "bin";
    const fs::path stage = fs::read_symlink(bin);
    fs::remove(bin);
    fs::create_directories(bin / "x86_64");
    for (const fs::directory_entry& e : fs::directory_iterator(stage / "x86_64"))
        if (e.path().filename() != "LVview")
            fs::create_symlink(e.path(), bin / "x86_64" / e.path().filename());
    const fs::path viewer = bin / "x86_64" / "LVview";
    std::ofstream(viewer) << "#!/bin/sh\necho $$ > '" << pid_file << "'\nexec sleep 90\n";
    fs::permissions(viewer, fs::perms::owner_all);
}

TEST_F(FretMeterGui, AViewerThatNeverLoadsTheResultWarnsAndLeavesThePage) {
    make_window(kWindow, 3, channel_value);
    const std::string viewer_pid = env_.file("viewer.pid");
    hang_the_viewer(env_.base(), viewer_pid);
    // The program's clock is a test clock that stands until the test moves it.
    const std::string clock = env_.file("clock");
    ct_test::write_file(clock, "0");
    env_.dir().setenv("MC770_TEST_CLOCK", clock);
    start({"-i", std::to_string(kWindow)});
    ASSERT_TRUE(holds(kWindow)) << output();
    click("Calculate FRET");
    click("Generate FRET Results Image");
    const std::string result = env_.file("cells_FRET.lv");
    // The wait for the viewer is bounded at a minute: each look moves the
    // clock on by more than that.
    long ms = 0;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            ms += 61000;
            ct_test::write_file(clock, std::to_string(ms));
            for (const std::string& t : texts("WARNING"))
                if (t == "The viewer did not load " + result) return true;
            return false;
        },
        120s))
        << output() << ct_test::read_file(sink_);
    // The result was written; the results page did not open on any window.
    EXPECT_EQ(titles_of(result).size(), 3u);
    EXPECT_EQ(results_taken(result), 0);
    EXPECT_EQ(quit(), 0);
    // The viewer the program gave up on does not outlive the test.
    pid_t viewer = 0;
    ASSERT_TRUE(ct_test::wait_until([&] {
        viewer = pid_t(std::atol(ct_test::read_file(viewer_pid).c_str()));
        return viewer > 0;
    }));
    EXPECT_EQ(kill(viewer, SIGKILL), 0);
}

// The lines of a text file.
std::vector<std::string> lines_of(const std::string& path) {
    std::istringstream in(ct_test::read_file(path));
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The comma-separated cells of a line.
std::vector<std::string> cells_of(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string c; std::getline(in, c, ',');) out.push_back(c);
    return out;
}

TEST_F(FretMeterGui, CopiedRegionsFillTheTableThatTheFileMenuExports) {
    // A result window of 2 planes and 3 time points: net FRET 50, efficiency
    // 20 everywhere.
    constexpr int kPlanes = 2, kTimes = 3;
    ASSERT_NE(open_window(kWindow, kNx, kNy, kPlanes, 2, kTimes), nullptr);
    for (int t = 0; t < kTimes; ++t)
        for (int z = 0; z < kPlanes; ++z)
            for (int w = 0; w < 2; ++w)
                ASSERT_TRUE(write_plane(kWindow, kNx, kNy, z, w, t,
                                        std::vector<uint16_t>(size_t(kNx) * kNy, w ? 20 : 50)));
    IKAlFilename(kWindow, 0, env_.file("cells_FRET.lv").c_str());
    place(kWindow, kNx * 2 + 14, kNy * 2 + 14, 2);
    start({});
    click("Analyze Results");
    type_into("field:FRET Results Window", std::to_string(kWindow));
    const std::string block = "2D_POLYGON_LIST_" + std::to_string(kWindow);
    Polygon** heads = nullptr;
    ASSERT_TRUE(ct_test::wait_until([&] {
        heads = static_cast<Polygon**>(IWRtNamedSHMAdd(block.c_str()));
        return heads != nullptr;
    })) << output()
        << ct_test::read_file(sink_);
    // One closed triangle on plane 0 of time point 0, selected on the window.
    ASSERT_EQ(polygon_lock_acquire(kWindow), 1);
    Polygon* g = polygon_alloc();
    ASSERT_NE(g, nullptr);
    g->number = 1;
    g->pointCount = 3;
    g->points[0] = {2, 2, 0};
    g->points[1] = {20, 2, 0};
    g->points[2] = {2, 16, 0};
    g->closed = 1;
    heads[0] = g;
    polygon_lock_release(kWindow);
    click("S");  // select mode
    int cx = 0, cy = 0;
    data_to_area(kWindow, 0, 5, 5, cx, cy);
    const std::string overlay = std::to_string(scb_->windows[kWindow].overlayWindow);
    auto count_lists = [&] {
        int n = 0;
        if (polygon_lock_acquire(kWindow) != 1) return -1;
        for (int j = 0; j < kPlanes * kTimes; ++j)
            for (Polygon* p = heads[j]; p; p = p->next) ++n;
        polygon_lock_release(kWindow);
        return n;
    };
    // The copy waits for the selection: press until the copies appear.
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            xdotool("mousemove --window " + overlay + " " + std::to_string(cx) + " " +
                    std::to_string(cy) + " click 1");
            click("Copy Through Time");
            return ct_test::wait_until([&] { return count_lists() == kTimes; }, 500ms);
        },
        30s))
        << output() << count_lists();
    // Copy Through Z copies the selected region to the other plane of its
    // time point.
    click("Copy Through Z");
    ASSERT_TRUE(ct_test::wait_until([&] { return count_lists() == kTimes + 1; }))
        << output() << count_lists();

    // File > Save Results As CSV... through the chooser.
    const std::string csv = env_.file("table.csv");
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            click("File");
            click("Save Results As CSV...");
            click("field:File name");
            xdotool("key --clearmodifiers End");
            xdotool("key --clearmodifiers --delay 0 --repeat 300 BackSpace");
            xdotool("type --delay 5 '" + csv + "'");
            xdotool("key --clearmodifiers Return");
            return ct_test::wait_until([&] { return lines_of(csv).size() >= 5; }, 5s);
        },
        30s))
        << output() << ct_test::read_file(sink_);
    const std::vector<std::string> lines = lines_of(csv);
    ASSERT_GE(lines.size(), 5u) << ct_test::read_file(csv);
    std::vector<std::string> labels = cells_of(lines[0]);
    ASSERT_EQ(labels.size(), 19u) << lines[0];
    EXPECT_EQ(labels[2], "Time Pt");
    EXPECT_EQ(labels[6], "FRET Mean");
    // Four measured rows: plane 1 at time points 1-3, plane 2 at time point 1.
    std::multiset<std::pair<std::string, std::string>> sections;
    for (size_t i = 1; i < 5; ++i) {
        const std::vector<std::string> c = cells_of(lines[i]);
        ASSERT_EQ(c.size(), 19u) << lines[i];
        sections.insert({c[1], c[2]});
        EXPECT_EQ(c[4], "50.0000") << lines[i];   // FRET Min
        EXPECT_EQ(c[5], "50.0000") << lines[i];   // FRET Max
        EXPECT_EQ(c[6], "50.0000") << lines[i];   // FRET Mean
        EXPECT_EQ(c[7], "0.00") << lines[i];      // FRET SD
        EXPECT_EQ(c[11], "20.0000") << lines[i];  // %E Mean
        // Total and area agree: 50 per pixel.
        EXPECT_DOUBLE_EQ(std::stod(c[8]), 50 * std::stod(c[14])) << lines[i];
    }
    const std::multiset<std::pair<std::string, std::string>> expected{
        {"1", "1"}, {"1", "2"}, {"1", "3"}, {"2", "1"}};
    EXPECT_EQ(sections, expected);
    // The rest of the table's ten rows come out empty.
    ASSERT_EQ(lines.size(), 11u) << ct_test::read_file(csv);
    for (size_t i = 5; i < lines.size(); ++i) EXPECT_EQ(lines[i], std::string(18, ',')) << i;
    EXPECT_EQ(quit(), 0);
    EXPECT_TRUE(texts("ERROR").empty()) << ct_test::read_file(sink_);
}

// Bad command lines and a missing session end with status 255 and a message.
TEST(FretMeterAlone, BadStartsEndWith255) {
    ct_test::ArenaEnv env("frm");
    const std::string program = std::string(std::getenv("CT_STAGE")) + "/bin/x86_64/FretMeter";
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"-x"}, "Unknown command line option\n"},
        {{}, "Celestor must be running to start the FRET Calculator.\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const std::string log = env.file("log.txt");
        std::remove(log.c_str());
        EXPECT_EQ(ct_test::run_program(argv, log), 255) << c.message;
        EXPECT_NE(ct_test::read_file(log).find(c.message), std::string::npos) << c.message;
    }
}

}  // namespace
