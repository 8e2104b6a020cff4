// PixelProbe as a child of a launched session under its own X server,
// driven by xdotool through its named windows; the box is read from the
// window's graphics in the arena, dialogs from the dialog hook's sink.
#include "program_session.hpp"

#include <X11/Xlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>

#include "formkit/window_lock.h"
#include "imwin/imfile.h"
#include "imwin/window.h"
#include "imwin/session.h"
#include "imwin/window_graphics.h"

// After the test headers: Xlib's macros clash with theirs.
#include "field_text.hpp"

namespace {

using namespace std::chrono_literals;

int ramp(int, int x, int y) {
    return 100 + x + 10 * y;
}

// Consecutive values over the centred 19 x 19 box of a 32 x 24 image.
int consecutive(int, int x, int y) {
    return 100 + x + 19 * y;
}

// Numerator (wavelength 1) over denominator (wavelength 0): 2 + x / 100.
int ratio_pair(int w, int x, int) {
    return w == 0 ? 100 : 200 + x;
}

// One bright pixel at the centre of the box.
int one_peak(int, int x, int y) {
    return x == 16 && y == 12 ? 1100 : 100;
}

struct Box {
    int x, y, w, h;
    bool operator==(const Box&) const = default;
};

class PixelProbeGui : public regions_test::ProgramSession {
  protected:
    PixelProbeGui() : ProgramSession("PixelProbe") {}

    bool holds(int window) {
        return ct_test::wait_until([&] {
            char holder[64] = "";
            return WMDoesMonitorLockExist(window, 4, holder) == 1 &&
                   std::string(holder) == "Pixel Probe";
        });
    }
    // The newest box the program drew on the window ({-1...} when none).
    Box newest_box(int window) {
        for (auto* o = static_cast<GraphicsObject*>(IKRtGraphicsListPtr(window)); o;
             o = o->nextObject) {
            if (o->kind != IW_GR_BOX || o->ownerPid != pid_) continue;
            auto* b = imwin::graphics_part<GraphicsBoxPart>(o);
            return {int(b->x), int(b->y), int(b->boxWidth), int(b->boxHeight)};
        }
        return {-1, -1, -1, -1};
    }
    // Objects of the program of that kind (and placement, colour when >= 0).
    int count(int window, int kind, int placement = -1, int colour = -1) {
        int n = 0;
        for (auto* o = static_cast<GraphicsObject*>(IKRtGraphicsListPtr(window)); o;
             o = o->nextObject)
            if (o->kind == kind && o->ownerPid == pid_ &&
                (placement < 0 || o->placement == placement) && (colour < 0 || o->color == colour))
                ++n;
        return n;
    }
    bool box_is(int window, const Box& want) {
        return ct_test::wait_until([&] { return newest_box(window) == want; });
    }
    // Presses button 1 at data pixel (x, y) and moves within it until the
    // box follows, then releases.
    bool click_data(int window, int x, int y, const Box& want) {
        int c = 0, r = 0;
        data_to_area(window, 0, x, y, c, r);
        const std::string overlay = std::to_string(scb_->windows[window].overlayWindow);
        xdotool("mousemove --window " + overlay + " " + std::to_string(c + 1) + " " +
                std::to_string(r - 1) + " mousedown 1");
        int step = 0;
        bool moved = ct_test::wait_until([&] {
            xdotool("mousemove --window " + overlay + " " + std::to_string(c + step++ % 2) + " " +
                    std::to_string(r - 1));
            return newest_box(window) == want;
        });
        xdotool("mouseup 1");
        return moved;
    }
    // The largest viewable descendant window of `top` (of that size when
    // given).
    unsigned long largest_child(unsigned long top, int width = 0, int height = 0) {
        Display* d = XOpenDisplay(xvfb_.display().c_str());
        if (!d) return 0;
        unsigned long best = 0;
        long best_area = 0;
        std::vector<Window> todo;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (XQueryTree(d, Window(top), &root, &parent, &children, &n)) {
            for (unsigned i = 0; i < n; ++i) todo.push_back(children[i]);
            if (children) XFree(children);
        }
        while (!todo.empty()) {
            Window w = todo.back();
            todo.pop_back();
            XWindowAttributes a;
            if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable &&
                long(a.width) * a.height > best_area && a.width < 1000 &&
                (width == 0 || (a.width == width && a.height == height))) {
                best = w;
                best_area = long(a.width) * a.height;
            }
            if (XQueryTree(d, w, &root, &parent, &children, &n)) {
                for (unsigned i = 0; i < n; ++i) todo.push_back(children[i]);
                if (children) XFree(children);
            }
        }
        XCloseDisplay(d);
        return best;
    }
    // Ctrl+S and the path typed into the dialog until the saved table's
    // first row starts with `first`; its lines.
    std::vector<std::string> save_until(const std::string& first) {
        return save_until([&](const std::vector<std::string>& lines) {
            return lines.size() > 4 && lines[3].rfind(first, 0) == 0;
        });
    }
    // The same until the saved table's lines satisfy `done`.
    std::vector<std::string> save_until(
        const std::function<bool(const std::vector<std::string>&)>& done) {
        const std::string main = find("5: Inspector");
        std::vector<std::string> lines;
        int saves = int(formkit::read_dialog_texts(sink_, "POSTINFO").size());
        ct_test::wait_until(
            [&] {
                xdotool("key --window " + main + " ctrl+s");
                const std::string dialog = find("Table Data Output File");
                if (dialog.empty()) return false;
                const std::string path = env_.file("table" + std::to_string(saves) + ".txt");
                xdotool("windowfocus --sync " + dialog +
                        " key --clearmodifiers --repeat 200 BackSpace");
                xdotool("type --delay 2 '" + path + "'");
                xdotool("key --clearmodifiers Return");
                ++saves;
                if (!ct_test::wait_until([&] {
                        return formkit::read_dialog_texts(sink_, "POSTINFO").size() ==
                               size_t(saves);
                    }))
                    return false;
                std::istringstream in(ct_test::read_file(path));
                lines.clear();
                for (std::string l; std::getline(in, l);) lines.push_back(l);
                return done(lines);
            },
            60s);
        return lines;
    }
    static uint32_t rgb(const monitor_test::Rgb& s, int x, int y) {
        const uint8_t* p = s.at(x, y);
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    void key(int window, const std::string& name) {
        const std::string overlay = std::to_string(scb_->windows[window].overlayWindow);
        int c = 0, r = 0;
        data_to_area(window, 0, regions_test::kNx / 2, regions_test::kNy / 2, c, r);
        xdotool("mousemove --window " + overlay + " " + std::to_string(c) + " " +
                std::to_string(r) + " key --window " + overlay + " " + name);
    }
    // Opens a menu of the menu bar and activates its item.
    void choose(const std::string& menu, const std::string& item) {
        click(menu);
        click(item);
    }
    // Whether the help viewer came up on the program's page; it is closed.
    bool help_page_shown() {
        const std::string viewer = find("PixelProbe: Pixel Value Inspector");
        if (viewer.empty()) return false;
        xdotool("windowkill " + viewer);
        return true;
    }
    // The text of the "Current Window:" field, blanks trimmed.
    std::string current_window_text() { return field_value("field:Current Window:"); }
    // The text of the field named `name`, blanks trimmed.
    std::string field_value(const std::string& name) {
        const std::string id = find(name);
        Display* d = XOpenDisplay(xvfb_.display().c_str());
        if (id.empty() || !d) return "<no field>";
        std::string text = program_test::field_text(d, id, [&](const std::vector<std::string>& a) {
            std::string args;
            for (const std::string& s : a) args += "'" + s + "' ";
            xdotool(args);
        });
        XCloseDisplay(d);
        const size_t first = text.find_first_not_of(' ');
        return first == std::string::npos
                   ? ""
                   : text.substr(first, text.find_last_not_of(' ') + 1 - first);
    }
    // The buttons side by side along the bottom of window `top` (the row
    // of at least three small windows lowest in it), left to right.
    std::vector<regions_test::XWin> bottom_buttons(const std::string& top) {
        std::map<int, std::vector<regions_test::XWin>> rows;
        for (const regions_test::XWin& w : tree_of(top))
            if (w.width > 10 && w.width < 300 && w.height > 10 && w.height < 60)
                rows[w.y].push_back(w);
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            if (it->second.size() < 3) continue;
            std::vector<regions_test::XWin> row = it->second;
            std::sort(
                row.begin(), row.end(),
                [](const regions_test::XWin& a, const regions_test::XWin& b) { return a.x < b.x; });
            return row;
        }
        return {};
    }
    // A screenshot that two takes in a row agree on.
    monitor_test::Rgb settled(unsigned long window) {
        monitor_test::Rgb shot = screenshot(window), again;
        ct_test::wait_until([&] {
            again = screenshot(window);
            std::swap(shot, again);
            return shot.width > 0 && shot.bytes == again.bytes;
        });
        return shot;
    }
};

TEST_F(PixelProbeGui, LockHeldByAnotherToolWarnsOnce) {
    make_window(3, 1, ramp);
    char holder[64] = "";
    const int slot = WMRequestMonitorLock("Region Tool", 3, 12, holder);
    ASSERT_GT(slot, 0);
    start({"3"});
    const std::string warning =
        "Warning from the \"Pixel Probe\" tool:\n\nThe \"Region Tool\" tool has control of input "
        "from this window.\nTo inspect data values in this window, you will need to close\nthe "
        "\"Region Tool\" tool.";
    ASSERT_TRUE(wait_text("WARNING", warning)) << output() << ct_test::read_file(sink_);
    // The refused number is taken out of the field.
    EXPECT_EQ(current_window_text(), "");
    type_into("field:Current Window:", "3");
    // F1's help comes after the typing is served: still one lock warning.
    xdotool("key --window " + find("3: Inspector") + " F1");
    ASSERT_TRUE(help_page_shown()) << ct_test::read_file(sink_);
    EXPECT_EQ(texts("WARNING"), (std::vector<std::string>{warning}));
    EXPECT_EQ(current_window_text(), "");
    // Once the lock is free, the same typing attaches; still one warning.
    WMReleaseMonitorLock(slot);
    type_into("field:Current Window:", "3");
    ASSERT_TRUE(holds(3)) << output() << ct_test::read_file(sink_) << names();
    EXPECT_EQ(texts("WARNING"), (std::vector<std::string>{warning}));
    EXPECT_EQ(current_window_text(), "3");
    EXPECT_EQ(quit(), 1) << output();
}

TEST_F(PixelProbeGui, AFileNamedInTheWindowFieldIsRefused) {
    // An image file in the program's folder, of more wavelengths than a
    // window holds: the field takes windows only.
    ASSERT_EQ(::chdir(env_.dir().path().c_str()), 0);
    ASSERT_EQ(IMOpen(9, "a.im", "new"), 0);
    ASSERT_EQ(IMCrHdr3(9, 4, 4, 1, 8, 1, 1, 0, 2), 0);
    ASSERT_EQ(IMWrHdr2(9, 1), 0);
    const std::vector<float> plane(16, 1.0f);
    for (int w = 0; w < 8; ++w) {
        ASSERT_EQ(IMPosnZWT(9, 0, w, 0), 0);
        ASSERT_EQ(IMWrSec(9, plane.data()), 0);
    }
    ASSERT_EQ(IMClose(9), 0);
    start({});
    type_into("field:Current Window:", "a.im");
    ASSERT_TRUE(wait_text("ERROR", "Window \"a.im\" doesn't exist.")) << output();
    EXPECT_EQ(current_window_text(), "");
    EXPECT_EQ(quit(), 1) << output();
}

TEST_F(PixelProbeGui, SingleWindowRuleClicksKeysAndDeletion) {
    make_window(5, 1, ramp);
    // The first argument holds "-": no window number, the only window is taken.
    start({"-x", "5"});
    ASSERT_TRUE(holds(5)) << output();
    // The 19 x 19 box centred on the 32 x 24 image.
    ASSERT_TRUE(box_is(5, {7, 3, 19, 19})) << output();
    // A click near the corner centres the box there, clamped inside.
    ASSERT_TRUE(click_data(5, 1, 1, {0, 0, 19, 19})) << output();
    ASSERT_TRUE(box_is(5, {0, 0, 19, 19})) << output();
    // Left at x0 = 0 keeps 0: a Right after it gives 1.
    key(5, "Left");
    key(5, "Right");
    ASSERT_TRUE(box_is(5, {1, 0, 19, 19})) << output();
    key(5, "Up");
    ASSERT_TRUE(box_is(5, {1, 1, 19, 19})) << output();
    // The box is drawn before it is read: the window goes only once the
    // statistics show the box's values (111 to 309).
    std::string statistics;
    ASSERT_TRUE(ct_test::wait_until([&] {
        statistics = field_value("field:Statistics:");
        return statistics.rfind("111 / 309 / ", 0) == 0;
    })) << statistics
        << "\n"
        << output();
    // Deleting the window ends the program with status 0.
    IMClose(5);
    ASSERT_EQ(IKDeleteWin(5, 1), 1);
    const int status = ct_test::wait_child(pid_, 30s);
    pid_ = -1;
    ASSERT_TRUE(WIFEXITED(status)) << output();
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(PixelProbeGui, SelectBoxDragWithTheCircleAndRecords) {
    make_window(5, 1, ramp);
    start({"5"});
    ASSERT_TRUE(holds(5)) << output();
    ASSERT_TRUE(box_is(5, {7, 3, 19, 19})) << output();
    click("Constrain To Circle");
    ASSERT_TRUE(ct_test::wait_until([&] { return count(5, IW_GR_CIRCLE) == 1; })) << output();
    click("Select Box");
    // From (10, 2) to (11, 22): odd sizes of at least 3 while dragging,
    // at least 4 after the release.
    int c0 = 0, r0 = 0, c1 = 0, r1 = 0;
    data_to_area(5, 0, 10, 2, c0, r0);
    data_to_area(5, 0, 11, 22, c1, r1);
    const std::string overlay = std::to_string(scb_->windows[5].overlayWindow);
    xdotool("mousemove --window " + overlay + " " + std::to_string(c0 + 1) + " " +
            std::to_string(r0 - 1) + " mousedown 1");
    int step = 0;
    EXPECT_TRUE(ct_test::wait_until([&] {
        xdotool("mousemove --window " + overlay + " " + std::to_string(c1 + step++ % 2) + " " +
                std::to_string(r1 - 1));
        return newest_box(5) == Box{10, 2, 3, 21};
    })) << output();
    xdotool("mouseup 1");
    ASSERT_TRUE(box_is(5, {10, 2, 4, 21})) << output();

    // Space with no record file open marks the box on the displayed section.
    EXPECT_EQ(count(5, IW_GR_BOX, IW_GR_5D, 10), 0);
    key(5, "space");
    EXPECT_TRUE(ct_test::wait_until([&] { return count(5, IW_GR_BOX, IW_GR_5D, 10) == 1; }))
        << output();
    // Ctrl+Q quits with status 1.
    xdotool("key --window " + find("5: Inspector") + " ctrl+q");
    const int status = ct_test::wait_child(pid_, 30s);
    pid_ = -1;
    ASSERT_TRUE(WIFEXITED(status)) << output();
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST_F(PixelProbeGui, SpaceWritesRecordLinesUnderEachModesLayout) {
    make_window(5, 2, ratio_pair);
    scb_->windows[5].info->header.wavelength[0] = 340;
    scb_->windows[5].info->header.wavelength[1] = 380;
    start({"5"});
    ASSERT_TRUE(holds(5)) << output();
    ASSERT_TRUE(box_is(5, {7, 3, 19, 19})) << output();
    choose("File", "Save Statistics Record...");
    const std::string dialog = find("Statistics Record File");
    ASSERT_FALSE(dialog.empty()) << names() << output();
    const std::string path = env_.file("records.txt");
    xdotool("windowfocus --sync " + dialog + " key --clearmodifiers --repeat 200 BackSpace");
    xdotool("type --delay 2 '" + path + "'");
    xdotool("key --clearmodifiers Return");
    auto lines = [&] {
        std::istringstream in(ct_test::read_file(path));
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    };
    ASSERT_TRUE(ct_test::wait_until([&] { return lines().size() == 6; }))
        << ct_test::read_file(path) << output() << ct_test::read_file(sink_);
    EXPECT_EQ(lines()[0], "File Generated By Celestor PixelProbe");
    // The file name and the date of ctime(), with its own line end.
    EXPECT_EQ(lines()[1].rfind(path + "     ", 0), 0u) << lines()[1];
    EXPECT_EQ(lines()[2], "");

    // The box holds 361 pixels of 100 at 340 nm.
    key(5, "space");
    ASSERT_TRUE(ct_test::wait_until([&] { return lines().size() == 7; })) << output();
    const auto fields = [](const std::string& line) {
        std::istringstream in(line);
        std::vector<std::string> out;
        for (std::string f; in >> f;) out.push_back(f);
        return out;
    };
    auto record = fields(lines()[6]);
    ASSERT_EQ(record.size(), 11u) << lines()[6];
    EXPECT_EQ(record[0], "340");
    EXPECT_EQ(
        std::vector<std::string>(record.begin() + 3, record.end()),
        (std::vector<std::string>{"19", "19", "361", "100", "100", "100.0000", "36100", "0.0000"}));

    // In ratio mode (shown by the saved table), the next record comes under
    // the ratio layout: 380 nm (200 + x) over 340 nm (100).
    click("Ratio");
    ASSERT_GT(save_until("2.0700\t2.0800\t").size(), 4u) << output() << ct_test::read_file(sink_);
    key(5, "space");
    ASSERT_TRUE(ct_test::wait_until([&] { return lines().size() == 12; }))
        << ct_test::read_file(path);
    const auto all = lines();
    EXPECT_EQ(std::vector<std::string>(all.begin() + 3, all.begin() + 6),
              (std::vector<std::string>{
                  "   Report Format: 1.5", "",
                  "wave X Y spot_diameter box_width incl_points min max mean total_intensity "
                  "standard_deviation"}));
    EXPECT_EQ(std::vector<std::string>(all.begin() + 7, all.begin() + 11),
              (std::vector<std::string>{
                  "", "   Report Format: 1.0", "",
                  "wave1 wave2 X Y spot_diameter box_width incl_points mean1 mean2 bkg1 bkg2 "
                  "ratio_of_total sd_of_ratios mean_of_ratios"}));
    record = fields(all[11]);
    ASSERT_EQ(record.size(), 14u) << all[11];
    EXPECT_EQ(std::vector<std::string>(record.begin(), record.begin() + 2),
              (std::vector<std::string>{"380", "340"}));
    // 19 rows of 2.07 ... 2.25: the sample deviation is 0.01 x sqrt(19 x 570 / 360).
    EXPECT_EQ(std::vector<std::string>(record.begin() + 4, record.end()),
              (std::vector<std::string>{"19", "19", "361", "216.0000", "100.0000", "0", "0",
                                        "2.160000", "0.054848", "2.160000"}));
    EXPECT_EQ(quit(), 1) << output();
}

TEST_F(PixelProbeGui, SurfaceShowsTheLegendAndThePeakZone) {
    make_window(5, 1, one_peak);
    // The header range that the kept scale divides into 100, 200, ... 1100.
    scb_->windows[5].info->waveMin[0] = 0;
    scb_->windows[5].info->waveMax[0] = 1100;
    start({"5"});
    ASSERT_TRUE(holds(5)) << output();
    click("3D Graph");
    const std::string top = find("5: 3D Graph");
    ASSERT_FALSE(top.empty()) << names() << output();
    unsigned long area = 0;
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return (area = largest_child(std::stoul(top), 500, 400)) != 0; }));
    // The legend column: eleven swatch colours, neither white nor black;
    // the topmost (the top level) also where the peak is drawn.
    monitor_test::Rgb shot;
    std::vector<uint32_t> swatches;
    const bool drawn = ct_test::wait_until([&] {
        shot = screenshot(area);
        swatches.clear();
        if (shot.width < 200) return false;
        const int x = shot.width - 100;
        for (int y = 0; y < shot.height; ++y) {
            uint32_t c = rgb(shot, x, y);
            if (c != 0xffffff && c != 0 && (swatches.empty() || swatches.back() != c))
                swatches.push_back(c);
        }
        return swatches.size() == 11;
    });
    ASSERT_TRUE(drawn) << output() << " swatches " << swatches.size();
    EXPECT_EQ(std::set<uint32_t>(swatches.begin(), swatches.end()).size(), 11u);
    // The box's centre cell projects to the middle of the floor's width,
    // and its peak rises above the floor's upper corner.
    int top_zone = 0, lowest_zone = 0, floor_left = shot.width, floor_right = -1,
        floor_top = shot.height, peak_top = shot.height;
    long peak_x = 0;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width - 120; ++x) {
            if (rgb(shot, x, y) == swatches.front()) {
                ++top_zone;
                peak_x += x;
                peak_top = std::min(peak_top, y);
            }
            if (rgb(shot, x, y) == swatches.back()) {
                ++lowest_zone;
                floor_left = std::min(floor_left, x);
                floor_right = std::max(floor_right, x);
                floor_top = std::min(floor_top, y);
            }
        }
    ASSERT_GT(top_zone, 0);
    EXPECT_GT(lowest_zone, 10 * top_zone) << shot.width << "x" << shot.height;
    EXPECT_NEAR(double(peak_x) / top_zone, (floor_left + floor_right) / 2.0, 3.0)
        << floor_left << ".." << floor_right;
    EXPECT_LT(peak_top, floor_top);
    EXPECT_EQ(quit(), 1) << output();
}

TEST_F(PixelProbeGui, HistogramShowsSixtyFourBars) {
    make_window(5, 1, consecutive);
    start({"5"});
    ASSERT_TRUE(holds(5)) << output();
    click("Histogram");
    const std::string top = find("5: Histogram");
    ASSERT_FALSE(top.empty()) << names() << output();
    unsigned long graph = 0;
    ASSERT_TRUE(ct_test::wait_until([&] { return (graph = largest_child(std::stoul(top))) != 0; }));
    // 361 consecutive values in 64 bins: no bin is empty, so some row of
    // the graph crosses 64 separate bars of the session's graphics colour 1.
    std::string name(IW_color_names[1], strnlen(IW_color_names[1], sizeof IW_color_names[1]));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    Display* d = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(d, nullptr);
    XColor exact{}, screen{};
    ASSERT_TRUE(XLookupColor(d, DefaultColormap(d, 0), name.c_str(), &exact, &screen)) << name;
    XCloseDisplay(d);
    const uint32_t bar = uint32_t(exact.red >> 8) << 16 | uint32_t(exact.green >> 8) << 8 |
                         uint32_t(exact.blue >> 8);
    int most = 0;
    monitor_test::Rgb shot;
    ct_test::wait_until([&] {
        shot = screenshot(graph);
        most = 0;
        for (int y = 0; y < shot.height; ++y) {
            int runs = 0;
            bool in = false;
            for (int x = 0; x < shot.width; ++x) {
                bool on = rgb(shot, x, y) == bar;
                runs += on && !in;
                in = on;
            }
            most = std::max(most, runs);
        }
        return most == 64;
    });
    EXPECT_EQ(most, 64) << output() << " colour " << name;
    EXPECT_EQ(quit(), 1) << output();
}

// The histogram window's "Options..." opens the calculation options; with
// automatic settings their minimum field follows each measurement.
TEST_F(PixelProbeGui, HistogramOptionsFollowTheMeasuredBox) {
    make_window(5, 1, consecutive);
    start({"5"});
    ASSERT_TRUE(holds(5)) << output();
    ASSERT_TRUE(box_is(5, {7, 3, 19, 19})) << output();
    click("Histogram");
    const std::string top = find("5: Histogram");
    ASSERT_FALSE(top.empty()) << names() << output();
    // The window's buttons carry no window names: "Options..." is the
    // fourth of the five along its bottom (Close, Help, Print..., Options...,
    // Graph Properties...).
    std::vector<regions_test::XWin> row;
    ASSERT_TRUE(ct_test::wait_until([&] { return (row = bottom_buttons(top)).size() == 5; }))
        << row.size();
    press(std::to_string(std::stoul(row[3].id, nullptr, 16)));
    ASSERT_FALSE(find("Histogram Calculation Options").empty()) << names() << output();
    // The automatic fields are insensitive, so they are compared as drawn.
    const std::string field = find("field:Minimum bin value");
    ASSERT_FALSE(field.empty()) << names();
    const monitor_test::Rgb before = settled(std::stoul(field));
    ASSERT_GT(before.width, 0);
    // One column to the right: the box's values run from 165.
    key(5, "Right");
    ASSERT_TRUE(box_is(5, {8, 3, 19, 19})) << output();
    // The new minimum shows in the field.
    monitor_test::Rgb measured;
    EXPECT_TRUE(ct_test::wait_until([&] {
        measured = settled(std::stoul(field));
        return measured.bytes != before.bytes;
    })) << "the minimum field still shows the old box";
    // Switching automatic off and on again redraws the field from the
    // settings: it shows what the measurement left there.
    click("Auto minimum bin");
    EXPECT_TRUE(ct_test::wait_until([&] {
        return settled(std::stoul(field)).bytes != measured.bytes;
    })) << "the field did not become sensitive";
    click("Auto minimum bin");
    EXPECT_TRUE(ct_test::wait_until([&] {
        return settled(std::stoul(field)).bytes == measured.bytes;
    })) << "the field after the measurement differs from its refreshed text";
    EXPECT_EQ(quit(), 1) << output();
}

TEST_F(PixelProbeGui, CtrlSSavesTheGridTableWithItsHistogram) {
    make_window(5, 1, consecutive);
    start({"5"});
    ASSERT_TRUE(holds(5)) << output();
    ASSERT_TRUE(box_is(5, {7, 3, 19, 19})) << output();
    xdotool("key --window " + find("5: Inspector") + " ctrl+s");
    const std::string dialog = find("Table Data Output File");
    ASSERT_FALSE(dialog.empty()) << names() << output();
    // The selection field has the focus; Return is OK.
    const std::string path = env_.file("box.txt");
    xdotool("key --window " + dialog + " ctrl+a");
    xdotool("windowfocus --sync " + dialog + " key --clearmodifiers --repeat 200 BackSpace");
    xdotool("type --delay 2 '" + path + "'");
    xdotool("key --clearmodifiers Return");
    ASSERT_TRUE(ct_test::wait_until([&] {
        return !formkit::read_dialog_texts(sink_, "POSTINFO").empty();
    })) << output()
        << ct_test::read_file(sink_);
    std::istringstream in(ct_test::read_file(path));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_GT(lines.size(), 3u + 19u + 4u + 64u) << ct_test::read_file(path);
    EXPECT_EQ(lines[0], "Pixel Intensity Table (Image: " + env_.file("cells.lv") + "):");
    EXPECT_EQ(lines[2], "Image Coordinates: 8,4");
    // Box row 0 is image row 3: 100 + 7 + 57 = 164 onwards.
    EXPECT_EQ(lines[3].substr(0, 8), "164\t165\t");
    EXPECT_EQ(lines[24], "Intensity Histogram (Number of Bins=64, Bin Width=5.625000).");
    EXPECT_EQ(lines[26], "Bin#\tValue\tCounts");
    EXPECT_EQ(lines.size(), 27u + 64u);
    EXPECT_EQ(formkit::read_dialog_texts(sink_, "POSTINFO"),
              std::vector<std::string>{"Table File Saved."});
    EXPECT_EQ(quit(), 1) << output();
}

TEST_F(PixelProbeGui, RatioModeTableHasFourDecimals) {
    make_window(5, 2, ratio_pair);
    start({"5"});
    ASSERT_TRUE(holds(5)) << output();
    ASSERT_TRUE(box_is(5, {7, 3, 19, 19})) << output();
    click("Ratio");
    const std::string main = find("5: Inspector");
    // The table file shows the ratios once the mode has switched.
    std::vector<std::string> lines;
    int saves = 0;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            xdotool("key --window " + main + " ctrl+s");
            const std::string dialog = find("Table Data Output File");
            if (dialog.empty()) return false;
            const std::string path = env_.file("ratio" + std::to_string(saves) + ".txt");
            xdotool("windowfocus --sync " + dialog +
                    " key --clearmodifiers --repeat 200 BackSpace");
            xdotool("type --delay 2 '" + path + "'");
            xdotool("key --clearmodifiers Return");
            ++saves;
            if (!ct_test::wait_until([&] {
                    return formkit::read_dialog_texts(sink_, "POSTINFO").size() == size_t(saves);
                }))
                return false;
            std::istringstream in(ct_test::read_file(path));
            lines.clear();
            for (std::string l; std::getline(in, l);) lines.push_back(l);
            return lines.size() > 4 && lines[3].rfind("2.0700\t2.0800\t", 0) == 0;
        },
        60s))
        << output() << ct_test::read_file(sink_);
    // 19 lines of 19 values with four decimals, then the histogram.
    for (int r = 0; r < 19; ++r) {
        std::istringstream cells(lines[3 + size_t(r)]);
        int n = 0;
        for (std::string c; std::getline(cells, c, '\t'); ++n) EXPECT_EQ(c.size(), 6u) << c;
        EXPECT_EQ(n, 19) << "row " << r;
    }
    EXPECT_EQ(lines[24].rfind("Intensity Histogram (Number of Bins=64", 0), 0u) << lines[24];
    EXPECT_EQ(quit(), 1) << output();
}

TEST_F(PixelProbeGui, ShowingAnotherZOrWavelengthMeasuresAgain) {
    // Two sections of two wavelengths: Z 1 holds 200 more than Z 0.
    using regions_test::kNx, regions_test::kNy;
    ASSERT_NE(open_window(5, kNx, kNy, 2, 2), nullptr);
    for (int z = 0; z < 2; ++z)
        for (int w = 0; w < 2; ++w) {
            std::vector<uint16_t> plane(size_t(kNx) * kNy);
            for (int y = 0; y < kNy; ++y)
                for (int x = 0; x < kNx; ++x)
                    plane[size_t(y) * kNx + x] = uint16_t(ratio_pair(w, x, y) + 200 * z);
            ASSERT_TRUE(write_plane(5, kNx, kNy, z, w, 0, plane));
        }
    IKAlFilename(5, 0, env_.file("cells.lv").c_str());
    place(5, kNx * 2 + 14, kNy * 2 + 14, 2);
    start({"5"});
    ASSERT_TRUE(holds(5)) << output();
    auto lines = save_until("100\t100\t");
    ASSERT_GT(lines.size(), 4u) << output() << ct_test::read_file(sink_);
    // The window shows Z 1, then wavelength 1 there: each notice makes the
    // box measure what is shown.
    ASSERT_EQ(IKAlDisSec_ZWTP(5, 1, 0, 0, 0), 1);
    ASSERT_EQ(IKDisplay(5), 1);
    lines = save_until("300\t300\t");
    ASSERT_GT(lines.size(), 4u) << output() << ct_test::read_file(sink_);
    ASSERT_EQ(IKAlDisSec_ZWTP(5, 1, 1, 0, 0), 1);
    ASSERT_EQ(IKDisplay(5), 1);
    lines = save_until("407\t408\t");
    ASSERT_GT(lines.size(), 4u) << output() << ct_test::read_file(sink_);
    EXPECT_EQ(quit(), 1) << output();
}

TEST_F(PixelProbeGui, OptionDialogsFromTheMenuShapeTheSavedTable) {
    make_window(5, 1, consecutive);
    start({"5"});
    ASSERT_TRUE(holds(5)) << output();
    ASSERT_TRUE(box_is(5, {7, 3, 19, 19})) << output();
    // One wavelength: Ratio is insensitive, so this click changes nothing
    // and the table below still holds intensities.
    click("Ratio");
    choose("Options", "Table Saving...");
    ASSERT_FALSE(find("Table Saving Options").empty()) << names() << output();
    click("Save As Vertical Table");
    choose("Options", "Histogram...");
    ASSERT_FALSE(find("Histogram Calculation Options").empty()) << names() << output();
    type_into("field:Number of bins", "32");
    // The bins typed after the toggle: once they show, both took effect.
    const auto lines = save_until([](const std::vector<std::string>& l) {
        return std::find(l.begin(), l.end(),
                         "Intensity Histogram (Number of Bins=32, Bin Width=11.250000).") !=
               l.end();
    });
    ASSERT_GT(lines.size(), 3u + 361u) << output() << ct_test::read_file(sink_);
    EXPECT_EQ(lines[2], "Column\tRow\tIntensity");
    // Column, row and value of each box pixel, row by row: 164 ... 524.
    EXPECT_EQ(lines[3], "8\t4\t164.000000");
    EXPECT_EQ(lines[3 + 360], "26\t22\t524.000000");
    EXPECT_EQ(lines[3 + 361], "");
    EXPECT_EQ(lines[3 + 361 + 2], "Intensity Histogram (Number of Bins=32, Bin Width=11.250000).");
    EXPECT_EQ(lines.size(), 3u + 361u + 5u + 32u);

    // F1 reaches the help item: the viewer shows the program's page.
    xdotool("key --window " + find("5: Inspector") + " F1");
    EXPECT_TRUE(help_page_shown()) << ct_test::read_file(sink_);
    EXPECT_EQ(quit(), 1) << output();
}

// The marks drawn inside the ratio graph's framed Cornsilk area: their
// count of black pixels and the centre of their extent, with the frame.
struct GraphMarks {
    int left = -1, top = -1, right = -1, bottom = -1;
    int pixels = 0;
    double x = -1, y = -1;
};

GraphMarks graph_marks(const monitor_test::Rgb& shot) {
    GraphMarks g;
    int x0 = shot.width, y0 = shot.height, x1 = -1, y1 = -1;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
            if (shot.is(x, y, 0xff, 0xf8, 0xdc))
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x),
                y1 = std::max(y1, y);
    // The frame lies around the area's outermost pixels, all in the shot.
    if (x1 < 0 || x0 < 1 || y0 < 1 || x1 + 1 >= shot.width || y1 + 1 >= shot.height ||
        !shot.is(x1 + 1, (y0 + y1) / 2, 0, 0, 0) || !shot.is((x0 + x1) / 2, y1 + 1, 0, 0, 0))
        return g;
    g.left = x0 - 1, g.top = y0 - 1, g.right = x1 + 1, g.bottom = y1 + 1;
    int mx0 = shot.width, my0 = shot.height, mx1 = -1, my1 = -1;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (shot.is(x, y, 0, 0, 0)) {
                ++g.pixels;
                mx0 = std::min(mx0, x), my0 = std::min(my0, y), mx1 = std::max(mx1, x),
                my1 = std::max(my1, y);
            }
    if (g.pixels) g.x = (mx0 + mx1) / 2.0, g.y = (my0 + my1) / 2.0;
    return g;
}

TEST_F(PixelProbeGui, RatioChannelsAndTheRatioGraphFromTheMenus) {
    make_window(5, 2, ratio_pair);
    start({"5"});
    ASSERT_TRUE(holds(5)) << output();
    ASSERT_TRUE(box_is(5, {7, 3, 19, 19})) << output();
    // With Ratio off the View menu's ratio graph says what it needs and
    // opens no window.
    choose("View", "Ratio Graph...");
    ASSERT_TRUE(wait_text(
        "POSTINFO", "The ratio graph plots records made in Ratio mode:\nswitch Ratio on first."))
        << ct_test::read_file(sink_);
    EXPECT_TRUE(xdotool("search --onlyvisible --name '^5: Ratio Graph$'").empty());
    // With Ratio on it opens, empty.
    click("Ratio");
    choose("View", "Ratio Graph...");
    const std::string graph = find("5: Ratio Graph");
    ASSERT_FALSE(graph.empty()) << names() << output();
    unsigned long area = 0;
    ASSERT_TRUE(
        ct_test::wait_until([&] { return (area = largest_child(std::stoul(graph))) != 0; }));
    // On top and wholly on the screen.
    auto graph_now = [&] {
        xdotool("windowmove " + graph + " 0 0 windowraise " + graph);
        return graph_marks(settled(area));
    };
    GraphMarks marks = graph_now();
    ASSERT_GT(marks.right - marks.left, 100) << output();
    EXPECT_EQ(marks.pixels, 0);
    // A record in intensity mode marks the box and adds no point.
    xdotool("windowraise " + find("5: Inspector"));
    click("Ratio");
    key(5, "space");
    ASSERT_TRUE(ct_test::wait_until([&] { return count(5, IW_GR_BOX, IW_GR_5D, 10) == 1; }))
        << output();
    marks = graph_now();
    EXPECT_GT(marks.right - marks.left, 100);
    EXPECT_EQ(marks.pixels, 0);

    xdotool("windowraise " + find("5: Inspector"));
    click("Ratio");
    choose("Options", "Ratio Channels...");
    const std::string dialog = find("Ratio Channels");
    ASSERT_FALSE(dialog.empty()) << names() << output();
    // One row per channel: its numerator toggle, then its denominator one.
    std::vector<regions_test::XWin> toggles;
    ASSERT_TRUE(ct_test::wait_until([&] {
        toggles.clear();
        for (const auto& w : tree_of(dialog))
            if (w.name == "----") toggles.push_back(w);
        return toggles.size() == 10;
    })) << toggles.size();
    std::sort(toggles.begin(), toggles.end(),
              [](const auto& a, const auto& b) { return std::tie(a.y, a.x) < std::tie(b.y, b.x); });
    // Wavelength 0 over wavelength 1 instead of 1 over 0: 100 / (200 + x).
    press(toggles[0].id);
    press(toggles[3].id);
    auto lines = save_until("0.4831\t0.4808\t");
    ASSERT_GT(lines.size(), 4u) << output() << ct_test::read_file(sink_);

    // A record in ratio mode adds the point (log of the channels' mean,
    // log of the mean ratio) over columns 7 ... 25, on the plot's default
    // bounds X -1.0001 ... 5.0001 and Y -3.0001 ... 2.0001.
    key(5, "space");
    ASSERT_TRUE(ct_test::wait_until([&] { return count(5, IW_GR_BOX, IW_GR_5D, 10) == 2; }))
        << output();
    double ratios = 0;
    for (int x = 7; x <= 25; ++x) ratios += 100.0 / (200 + x);
    const double lx = std::log10((100 + 216) / 2.0), ly = std::log10(ratios / 19);
    ASSERT_TRUE(ct_test::wait_until([&] { return (marks = graph_now()).pixels > 0; })) << output();
    const double want_x = marks.left + (lx + 1.0001) / 6.0002 * (marks.right - marks.left);
    const double want_y = marks.bottom - (ly + 3.0001) / 5.0002 * (marks.bottom - marks.top);
    EXPECT_NEAR(marks.x, want_x, 1.0) << marks.left << ".." << marks.right;
    EXPECT_NEAR(marks.y, want_y, 1.0) << marks.top << ".." << marks.bottom;
    // One small mark.
    EXPECT_LE(marks.pixels, 9);
    EXPECT_EQ(quit(), 1) << output();
}

TEST_F(PixelProbeGui, BackgroundConstantsFromTheMenuReachTheRecord) {
    make_window(5, 2, ratio_pair);
    scb_->windows[5].info->header.wavelength[0] = 340;
    scb_->windows[5].info->header.wavelength[1] = 380;
    start({"5"});
    ASSERT_TRUE(holds(5)) << output();
    click("Ratio");
    choose("Options", "Background Subtraction...");
    ASSERT_FALSE(find("Background Subtraction Options \\(Ratio Mode Only\\)").empty())
        << names() << output();
    // A numerator constant above every numerator value (200 ... 231): no
    // pixel counts, so the record names the denominator's channel and marks
    // nothing.
    type_into("field: Numerator:", "500");
    key(5, "space");
    const std::string below = "Intensity of 340 nm channel below background.";
    ASSERT_TRUE(wait_text("POSTINFO", below)) << output() << ct_test::read_file(sink_);
    EXPECT_EQ(count(5, IW_GR_BOX, IW_GR_5D, 10), 0);
    // Back to 0: the record is made and marks the box.
    type_into("field: Numerator:", "0");
    key(5, "space");
    EXPECT_TRUE(ct_test::wait_until([&] { return count(5, IW_GR_BOX, IW_GR_5D, 10) == 1; }))
        << output();
    EXPECT_EQ(texts("POSTINFO"), std::vector<std::string>{below});
    EXPECT_EQ(quit(), 1) << output();
}

}  // namespace
