// The "Volume Viewer" window of a launched VoxelGlance under its own X
// server: "Do It" writes the series into the first free window and names an
// output window after its input; the interactive window avoids the output's
// number and turns with a mouse drag.
#include "program_session.hpp"

#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "formkit/notes.h"
#include "imwin/imfile.h"
#include "imwin/window.h"
#include "imwin/window_coords.h"
#include "imwin/window_graphics.h"
#include "imwin/window_tables.h"
#include "imwin/window_interface.h"
#include "imwin/window_pixels.h"
#include "ct_test/xwd.hpp"
#include "toolutils/talvanutils.h"
#include "tool_test.hpp"

namespace {

using namespace std::chrono_literals;

int ramp(int, int x, int y) {
    return 10 * x + y;
}

using regions_test::XWin;

class VoxelGlanceWindow : public regions_test::ProgramSession {
  protected:
    VoxelGlanceWindow() : ProgramSession("VoxelGlance") {}
    void SetUp() override {
        ProgramSession::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(::chdir(env_.home().c_str()), 0);
    }
    void renderWindowInput(const std::string& file, std::string& name, bool& copied) {
        using regions_test::kNx;
        using regions_test::kNy;
        const std::string input_name = env_.file(file);
        ASSERT_NE(open_window(1, kNx, kNy, 6, 1, 1), nullptr);
        for (int z = 0; z < 6; ++z) {
            std::vector<uint16_t> plane(size_t(kNx) * kNy);
            for (int i = 0; i < kNx * kNy; ++i) plane[size_t(i)] = uint16_t(40 * z + i % 50);
            ASSERT_TRUE(write_plane(1, kNx, kNy, z, 0, 0, plane));
        }
        IKAlFilename(1, 0, input_name.c_str());
        char host[256] = "";
        ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
        const std::string folder = env_.home() + "/.celestor_" + host;
        ::mkdir(folder.c_str(), 0755);
        const std::string notes = folder + "/color_blend_db";
        const float blend[3] = {0.5f, 1.5f, 2.5f};
        WMSetFloatNote(input_name.c_str(), 3, blend);
        ASSERT_EQ(WMCloseNoteFile(notes.c_str()), 1);
        start({"1", "-Output", "2"});
        click("Do It");
        // The final header's data fields hold the depth in place of the
        // number of projections.
        int type = 0, lens = 0, axis = 0, depth = 0;
        float step = 0, unused = 0;
        ASSERT_TRUE(ct_test::wait_until(
            [&] {
                if (IWIsWinExist(2) != 1 || IMOpen(7, "2", "ro") != 0) return false;
                IMRtDat(7, &type, &lens, &axis, &depth, &step, &unused);
                IMClose(7);
                return type == 1 && depth != 15;
            },
            30s))
            << output() << ct_test::read_file(sink_);
        char buffer[TALVAN_NAME_SIZE] = "";
        IWRtFilenameFromWin(2, 0, buffer);
        name = buffer;
        EXPECT_EQ(quit(), 0) << output();
        char expected[TALVAN_NAME_SIZE] = "";
        ASSERT_EQ(TalvanGenerateFileName(input_name.c_str(), "VOL", "lv", expected), 1);
        ASSERT_EQ(WMOpenNoteFile(notes.c_str()), 1);
        int count = 0;
        float got[3] = {};
        copied = WMGetFloatNote(expected, &count, got) == 1 && count == 3 && got[2] == 2.5f;
        WMCloseNoteFile(notes.c_str());
    }
    // The session's window 0 lies over the right of the form at its place;
    // the form is moved clear of it and of the image windows.
    void moveClear() {
        xdotool("windowmove " + find("Volume Viewer") + " 560 300");
        ASSERT_TRUE(ct_test::wait_until(
            [&] {
                return xdotool("getwindowgeometry " + find("Volume Viewer"))
                           .find("Position: 560,300") != std::string::npos;
            },
            30s));
    }
    // A window of 6 sections of unsigned 16-bit values 40 z + i % 50 and
    // the display scale 0 to 1000.
    void stackWindow(int window, int nx = regions_test::kNx, int ny = regions_test::kNy,
                     int nz = 6) {
        ASSERT_NE(open_window(window, nx, ny, nz, 1, 1), nullptr);
        for (int z = 0; z < nz; ++z) {
            std::vector<uint16_t> plane(size_t(nx) * ny);
            for (int i = 0; i < nx * ny; ++i) plane[size_t(i)] = uint16_t(40 * z + i % 50);
            ASSERT_TRUE(write_plane(window, nx, ny, z, 0, 0, plane));
        }
        IKAlFilename(window, 0, env_.file("stack.lv").c_str());
    }
    // Sends a display change of the window and returns once the session
    // has announced it to a watcher of ours, registered after the program:
    // the program has it queued before any later input.
    void announceDisplayChange(int window) {
        Display* d = XOpenDisplay(xvfb_.display().c_str());
        ASSERT_NE(d, nullptr);
        const ::Window client = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        XSync(d, False);
        ASSERT_EQ(IKRegDisChg(window, client), 1);
        ASSERT_EQ(IKSignalMonitor(window, 0, 0, 13), 1);
        bool told = false;
        ct_test::wait_until(
            [&] {
                while (XPending(d)) {
                    XEvent e;
                    XNextEvent(d, &e);
                    if (e.type == ClientMessage && e.xclient.data.s[2] == window) told = true;
                }
                return told;
            },
            30s);
        IKUnregDisChg(window, client);
        XCloseDisplay(d);
        EXPECT_TRUE(told);
    }
    // The projection written by "Do It" into `file` once its final header
    // is there (the depth replaces the count of projections).
    std::vector<float> finishedProjection(const std::string& file) {
        std::vector<float> plane;
        ct_test::wait_until(
            [&] {
                if (IMOpen(7, file.c_str(), "ro") != 0) return false;
                int type = 0, lens = 0, axis = 0, depth = 0;
                float step = 0, unused = 0;
                IMRtDat(7, &type, &lens, &axis, &depth, &step, &unused);
                IMClose(7);
                if (type != 1 || depth == 1) return false;
                plane = tool_test::read_section(file, 0, 0, 0);
                return !plane.empty();
            },
            30s);
        return plane;
    }
    // The pixels of a named window as the screen shows them.
    std::vector<uint32_t> pixels(const std::string& name) {
        const std::string id = find(name);
        ct_test::XwdImage image;
        std::string error;
        if (id.empty() ||
            !ct_test::grab_window(xvfb_.display(), std::stoul(id), env_.file("item.xwd"),
                                  env_.file("xwd.log"), &image, &error))
            return {};
        return image.rgb;
    }
    // Clicks the control, then "VolPack Options..." and waits for its dialog:
    // a menu the first click had posted would have taken the second.
    void clickThenOptions(const std::string& control) {
        click(control);
        click("VolPack Options...");
        ASSERT_FALSE(find("VolPack Rendering Options").empty()) << control << "\n" << names();
        click("Close");
        ASSERT_TRUE(ct_test::wait_until(
            [&] {
                return xdotool("search --onlyvisible --name '^VolPack Rendering Options$'").empty();
            },
            30s));
    }
    // The size of the output file once "Do It" has finished it.
    std::pair<int, int> finishedSize(const std::string& file) {
        if (finishedProjection(file).empty()) return {0, 0};
        int nx = 0, ny = 0;
        if (IMOpen(7, file.c_str(), "ro") != 0) return {0, 0};
        IMRtXY(7, &nx, &ny);
        IMClose(7);
        return {nx, ny};
    }
    // Whether some client of the X server selects pointer motion on the window.
    bool watchesMotion(unsigned long window) {
        Display* d = XOpenDisplay(xvfb_.display().c_str());
        if (!d) return false;
        XWindowAttributes attributes{};
        const bool watched = XGetWindowAttributes(d, window, &attributes) &&
                             (attributes.all_event_masks & PointerMotionMask);
        XCloseDisplay(d);
        return watched;
    }
    // The newest graphics object of the window when it is a box, in data
    // pixels x0, y0, x1, y1.
    std::vector<int> newestBox(int window) {
        auto* object = static_cast<GraphicsObject*>(IKRtGraphicsListPtr(window));
        if (!object || object->kind != IW_GR_BOX) return {};
        auto* box = reinterpret_cast<GraphicsBoxPart*>(reinterpret_cast<char*>(object) + 48);
        return {int(box->x), int(box->y), int(box->x + box->boxWidth) - 1,
                int(box->y + box->boxHeight) - 1};
    }
    std::string command(const std::string& line) {
        std::string out;
        if (FILE* p = ::popen((line + " 2>/dev/null").c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
            ::pclose(p);
        }
        return out;
    }
    std::string volume(int nw = 1) {
        tool_test::Image im;
        im.nx = 16;
        im.ny = 12;
        im.nz = 8;
        im.nw = nw;
        im.mode = 6;
        im.pixel = [](int x, int y, int z, int w, int, int) {
            return w == 0 ? 100.0 * z + 7 * x + y : 90.0 * (7 - z) + 3 * y + x;
        };
        const std::string path = env_.file("vol" + std::to_string(nw) + ".img");
        tool_test::write_image(path, im);
        return path;
    }
};

// Each row lies below the tallest widget of the row above, in the main
// window and its panels.
TEST_F(VoxelGlanceWindow, RowsDoNotOverlap) {
    start({volume(2)});
    const std::string main = find("Volume Viewer");
    ASSERT_FALSE(main.empty()) << names();
    EXPECT_EQ(overlaps(main, "Input ", "Do It"), std::vector<std::string>{});
    moveClear();
    click("Subset Z");
    const std::string subset = find("Section Subregion");
    ASSERT_FALSE(subset.empty()) << names();
    EXPECT_EQ(overlaps(subset, "Wave 1 Start/End", "Close"), std::vector<std::string>{});
    click("Interactive...");
    const std::string panel = find("Interactive Volume Viewer Parameters");
    ASSERT_FALSE(panel.empty()) << names();
    EXPECT_EQ(overlaps(panel, "Wavelengths", "Done"), std::vector<std::string>{});
    EXPECT_EQ(quit(), 0) << output();
}

TEST_F(VoxelGlanceWindow, DoItWritesTheSeriesIntoTheFirstFreeWindow) {
    make_window(1, 1, ramp);
    start({volume()});
    click("Do It");
    int nz = 0, nw = 0, nt = 0, np = 0, seq = 0;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            if (IWIsWinExist(2) != 1) return false;
            if (IMOpen(7, "2", "ro") != 0) return false;
            IMRtZWTP(7, &nz, &nw, &nt, &np, &seq);
            IMClose(7);
            return nz == 15;
        },
        30s))
        << output();
    EXPECT_EQ(nw, 1);
    EXPECT_EQ(seq, 0);
    EXPECT_TRUE(texts("WARNING").empty()) << ct_test::read_file(sink_);
    EXPECT_EQ(quit(), 0) << output();
}

// A float stored in an int of the window kernel.
float bits(int value) {
    float f = 0;
    std::memcpy(&f, &value, sizeof f);
    return f;
}

// An RGB/Opacity series into a window overlays its three outputs in red,
// green and blue.
TEST_F(VoxelGlanceWindow, RGBOpacitySeriesWindowOverlaysRedGreenAndBlue) {
    tool_test::Image im;
    im.nx = 16;
    im.ny = 12;
    im.nz = 8;
    im.nw = 4;
    im.mode = 0;
    im.waves = {float(IWRtSpecialWavelengthValue("blend_red")),
                float(IWRtSpecialWavelengthValue("blend_green")),
                float(IWRtSpecialWavelengthValue("blend_blue")), 700};
    im.pixel = [](int x, int y, int z, int w, int, int) { return w == 3 ? 128 : 20 * z + x + y; };
    const std::string blended = env_.file("blended.img");
    tool_test::write_image(blended, im);
    make_window(1, 1, ramp);
    start({blended, "-Output", "2", "-Frames", "4", "-Method", "RGBopacity"});
    click("Do It");
    // The output window shows the three outputs in red, green and blue, in
    // colour mode 0, from its first projection on (the header it is made
    // with already looks like its final one).
    int codes[5] = {-1, -1, -1, -1, -1};
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            return IWIsWinExist(2) == 1 && IKRtImgColor(2, codes) == 1 && codes[0] == 1 &&
                   IKRtColorMode(2) == 0;
        },
        30s))
        << output() << ct_test::read_file(sink_);
    EXPECT_EQ(std::vector<int>(codes, codes + 5), (std::vector<int>{1, 2, 4, 0, 0}));
    EXPECT_EQ(quit(), 0) << output();
}

// While a series runs into a window, the window shows the section last
// written, scaled to that projection's range; closing the window ends the
// program with a message.
TEST_F(VoxelGlanceWindow, ASeriesWindowShowsEachProjectionAndClosingItExits) {
    // A deep stack, so that the series is still running when the test has
    // seen a projection shown and closes the window, even under load.
    stackWindow(1, 64, 64, 256);
    start({"1", "-Output", "2", "-Frames", "3000"});
    click("Do It");
    int shown = -1;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            if (IWIsWinExist(2) != 1 || !scb_->windows[2].exists) return false;
            int z = -1, w = -1, t = -1, mn = 0, mx = 0, mean = 0;
            float scale[4] = {};
            if (IKRtDisSec_ZWT(2, &z, &w, &t) != 1 || z < 1 ||
                IKRtZWTMMM(2, z, 0, 0, &mn, &mx, &mean) != 1 || IKRtScl(2, 0, scale) != 1)
                return false;
            shown = z;
            return bits(mx) > bits(mn) && scale[0] == bits(mn) && scale[1] == bits(mx);
        },
        30s))
        << "section shown " << shown << "\n"
        << output();
    IKDeleteWin(2, 1);
    int status = ct_test::wait_child(pid_, 60s);
    pid_ = -1;
    ASSERT_TRUE(WIFEXITED(status)) << output() << ct_test::read_file(sink_);
    EXPECT_EQ(WEXITSTATUS(status), 0) << output();
    EXPECT_TRUE(wait_text("WARNING", "Output window has been closed. Exiting..."))
        << ct_test::read_file(sink_);
}

TEST_F(VoxelGlanceWindow, DefaultOutputIsWindowOneWithNineteenWindowsOpen) {
    for (int k = 1; k <= 19; ++k) ASSERT_NE(open_window(k, 8, 8), nullptr) << k;
    start({volume()});
    moveClear();
    click("Do It");
    EXPECT_TRUE(wait_text("CONFIRM", "Window 1 exists. \nDo you want to overwrite it?"))
        << ct_test::read_file(sink_);
    EXPECT_EQ(quit(), 0) << output();
}

// A rectangle dragged on the input window after "Select Region" is the
// region rendered: "Original Size" gives its size, the header its start.
TEST_F(VoxelGlanceWindow, SelectRegionDragSetsTheRegion) {
    stackWindow(1);
    const std::string out = env_.file("region.img");
    start({"1", "-Output", out, "-Frames", "1"});
    moveClear();
    click("Select Region");
    // The press has the display process watch the pointer; the release
    // comes once the box shows the rectangle.
    int c0 = 0, r0 = 0, c1 = 0, r1 = 0;
    data_to_area(1, 0, 4, 5, c0, r0);
    data_to_area(1, 0, 20, 15, c1, r1);
    const unsigned long overlay = scb_->windows[1].overlayWindow;
    const std::string id = std::to_string(overlay);
    auto to = [&](int c, int r) {
        return "mousemove --window " + id + " " + std::to_string(c) + " " + std::to_string(r);
    };
    xdotool(to(c0, r0) + " mousedown 1");
    ASSERT_TRUE(ct_test::wait_until([&] { return watchesMotion(overlay); }, 30s)) << output();
    const std::vector<int> rectangle{4, 5, 20, 15};
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            xdotool(to(c1 - 1, r1));
            xdotool(to(c1, r1));
            return newestBox(1) == rectangle;
        },
        30s))
        << output();
    xdotool("mouseup 1");
    click("Original Size");
    click("Do It");
    EXPECT_EQ(finishedSize(out), std::make_pair(17, 11)) << output() << ct_test::read_file(sink_);
    int size[3] = {}, sampling[3] = {}, first[3] = {};
    ASSERT_EQ(IMOpen(7, out.c_str(), "ro"), 0);
    IMRtSiz(7, size, sampling, first);
    IMClose(7);
    EXPECT_EQ(first[0], 4);
    EXPECT_EQ(first[1], 5);
    EXPECT_EQ(quit(), 0) << output();
}

TEST_F(VoxelGlanceWindow, OutputWindowTakesTheInputsNameAndColourNote) {
    std::string name;
    bool copied = false;
    renderWindowInput("cells.lv", name, copied);
    char expected[TALVAN_NAME_SIZE] = "";
    ASSERT_EQ(TalvanGenerateFileName(env_.file("cells.lv").c_str(), "VOL", "lv", expected), 1);
    EXPECT_EQ(name, expected) << output();
    EXPECT_TRUE(copied);
}

TEST_F(VoxelGlanceWindow, AnInputNamedAfterItsOwnWindowLeavesTheOutputNameAlone) {
    std::string name;
    bool copied = false;
    renderWindowInput("WIN1_scratch.lv", name, copied);
    EXPECT_EQ(name.find("WIN1_scratch"), std::string::npos) << name;
    EXPECT_FALSE(copied);
}

// Section 0 of a wavelength of window `window` as floats (empty when it
// cannot be read).
std::vector<float> windowSection(int window, int& nx, int& ny, int wave = 0) {
    const std::string name = std::to_string(window);
    nx = ny = 0;
    if (IWIsWinExist(window) != 1) return {};
    // A header read while the program rebuilds the window may fail to open
    // and still hold the stream.
    if (IMOpen(8, name.c_str(), "ro") != 0) {
        IMClose(8);
        return {};
    }
    IMRtXY(8, &nx, &ny);
    int nz = 0, nw = 0, nt = 0, np = 0, seq = 0;
    IMRtZWTP(8, &nz, &nw, &nt, &np, &seq);
    std::vector<float> plane(size_t(nx) * size_t(ny));
    IMAlCon(8, 1);
    const bool ok = wave < std::max(nw, 1) && IMPosnZWTP(8, 0, wave, 0, 0) == 0 &&
                    IMRdSec(8, plane.data()) == 0;
    IMClose(8);
    return ok ? plane : std::vector<float>{};
}

TEST_F(VoxelGlanceWindow, InteractiveWindowTurnsWithTheMouse) {
    const std::string input = volume();
    const std::string first = env_.file("first.img"), turned = env_.file("turned.img");
    ASSERT_EQ(
        tool_test::run(env_.home(), "VoxelGlance",
                       {input, "-NoMenu", "-Output", first, "-Quality", "Better", "-Frames", "1"})
            .status,
        0);
    ASSERT_EQ(tool_test::run(
                  env_.home(), "VoxelGlance",
                  {input, "-NoMenu", "-Output", turned, "-StartAngle", "0:20:0", "-Frames", "1"})
                  .status,
              0);
    start({input});
    moveClear();
    click("Interactive...");
    // The output is window 1, so the interactive window takes 2; its first
    // image uses nearest samples.
    const std::vector<float> near = tool_test::read_section(first, 0, 0, 0);
    int nx = 0, ny = 0;
    std::vector<float> shown;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            shown = windowSection(2, nx, ny);
            return shown == near;
        },
        30s))
        << "window 2 exists: " << IWIsWinExist(2) << ", " << shown.size() << " pixels\n"
        << output() << ct_test::read_file(sink_);
    EXPECT_FALSE(find("Interactive Volume Viewer Parameters").empty());
    // Ten pixels to the right turn the volume 20 degrees about the vertical;
    // after the release the image is the full-quality render.
    EXPECT_FALSE(xdotool("search --name 'Interactive Rendering'").empty()) << names();
    drag(2, 4, 10, 14, 10);
    const std::vector<float> best = tool_test::read_section(turned, 0, 0, 0);
    std::vector<float> now;
    size_t close = 0;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            now = windowSection(2, nx, ny);
            if (now.size() != best.size()) return false;
            close = 0;
            for (size_t i = 0; i < now.size(); ++i) close += std::fabs(now[i] - best[i]) <= 1;
            return close == now.size();
        },
        30s))
        << close << " of " << now.size() << (now == near ? " unturned" : " turned") << output();
    EXPECT_EQ(quit(), 0) << output();
}

// A full render of the interactive window shows "Rendering image..." over
// the window until the render's redraw clears it.
TEST_F(VoxelGlanceWindow, ReRenderShowsItsHintUntilTheRedraw) {
    tool_test::Image im;
    im.nx = im.ny = 128;
    im.nz = 8;
    im.mode = 6;
    im.pixel = [](int x, int y, int z, int, int, int) { return 20.0 * z + x + y; };
    const std::string input = env_.file("wide.img");
    tool_test::write_image(input, im);
    env_.dir().setenv("VOXELGLANCE_HOLD_HINT", "1");
    start({input});
    moveClear();
    click("Interactive...");
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            int nx = 0, ny = 0;
            return !windowSection(2, nx, ny).empty();
        },
        30s))
        << output();
    int red[12], green[12], blue[12];
    ASSERT_EQ(IWRtGrLut(red, green, blue), 1);
    const int r = red[1], g = green[1], b = blue[1];
    ASSERT_FALSE(r == g && g == b) << "a grey hint colour cannot be told from the image";
    auto hint_pixels = [&] {
        monitor_test::Rgb shot = screenshot(scb_->windows[2].overlayWindow);
        int n = 0;
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x) n += shot.is(x, y, r, g, b) ? 1 : 0;
        return n;
    };
    EXPECT_EQ(hint_pixels(), 0);
    // The panel clear of the image windows, so that its button takes the click.
    const std::string panel = find("Interactive Volume Viewer Parameters");
    ASSERT_FALSE(panel.empty()) << names();
    xdotool("windowmove --sync " + panel + " 900 600 windowraise " + panel);
    std::string reset;
    for (const XWin& w : tree_of(panel))
        if (w.name == "Reset") reset = w.id;
    ASSERT_FALSE(reset.empty()) << names();
    press(reset);
    ASSERT_TRUE(held()) << output();
    EXPECT_GT(hint_pixels(), 20);
    ::kill(pid_, SIGCONT);
    EXPECT_TRUE(ct_test::wait_until([&] { return hint_pixels() == 0; }, 30s));
    EXPECT_EQ(quit(), 0) << output();
}

// Every 5th ray of a nearest-sample render, the rays between filled in
// linearly along the computed rows, then between them; the strips past
// the last computed ray are left out.
std::vector<float> everyFifthRay(const std::vector<float>& nearest, int W, int H) {
    std::vector<float> out(nearest.size(), -1.0f);
    const int last_x = 1 + (W - 3) / 5 * 5, last_y = 1 + (H - 3) / 5 * 5;
    auto at = [&](int x, int y) { return size_t(y) * size_t(W) + size_t(x); };
    for (int y = 1; y <= last_y; y += 5)
        for (int x = 1; x <= last_x; ++x) {
            const int left = 1 + (x - 1) / 5 * 5, k = x - left;
            out[at(x, y)] = k == 0 ? nearest[at(x, y)]
                                   : nearest[at(left, y)] * (1 - k / 5.0f) +
                                         nearest[at(left + 5, y)] * (k / 5.0f);
        }
    for (int y = 1; y < last_y; ++y) {
        const int upper = 1 + (y - 1) / 5 * 5, k = y - upper;
        if (k == 0) continue;
        for (int x = 1; x <= last_x; ++x)
            out[at(x, y)] = out[at(x, upper)] * (1 - k / 5.0f) + out[at(x, upper + 5)] * (k / 5.0f);
    }
    return out;
}

TEST_F(VoxelGlanceWindow, LowResolutionDragRendersEveryFifthRay) {
    const std::string input = volume();
    const std::string turned = env_.file("turned.img");
    ASSERT_EQ(tool_test::run(env_.home(), "VoxelGlance",
                             {input, "-NoMenu", "-Output", turned, "-Quality", "Better",
                              "-StartAngle", "0:20:0", "-Frames", "1"})
                  .status,
              0);
    const std::vector<float> nearest = tool_test::read_section(turned, 0, 0, 0);
    tool_test::Info info;
    ASSERT_TRUE(tool_test::read_info(turned, info));
    int nx = info.nx, ny = info.ny;
    start({input});
    moveClear();
    click("Interactive...");
    int w = 0, h = 0;
    ASSERT_TRUE(ct_test::wait_until([&] { return !windowSection(2, w, h).empty(); }, 30s))
        << output();
    const std::string panel = find("Interactive Volume Viewer Parameters");
    ASSERT_FALSE(panel.empty()) << names();
    xdotool("windowmove " + panel + " 960 40");
    choose("option:Resolution During Move:", "Low");
    if (HasFatalFailure()) return;
    // The button stays down: the window keeps the coarse render. The move
    // waits until the press has had the display process watch the pointer.
    int c0 = 0, r0 = 0, c1 = 0, r1 = 0;
    data_to_area(2, 0, 4, 10, c0, r0);
    data_to_area(2, 0, 14, 10, c1, r1);
    const unsigned long overlay = scb_->windows[2].overlayWindow;
    const std::string id = std::to_string(overlay);
    xdotool("mousemove --window " + id + " " + std::to_string(c0) + " " + std::to_string(r0) +
            " mousedown 1");
    ASSERT_TRUE(ct_test::wait_until([&] { return watchesMotion(overlay); }, 30s)) << output();
    xdotool("mousemove --window " + id + " " + std::to_string(c1) + " " + std::to_string(r1));
    const std::vector<float> expected = everyFifthRay(nearest, nx, ny);
    std::vector<float> shown;
    size_t wrong = 0;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            int w = 0, h = 0;
            shown = windowSection(2, w, h);
            if (shown.size() != expected.size()) return false;
            wrong = 0;
            for (size_t i = 0; i < shown.size(); ++i)
                wrong += expected[i] >= 0 && std::fabs(shown[i] - expected[i]) > 1;
            return wrong == 0;
        },
        30s))
        << wrong << " of " << shown.size() << " pixels differ\n"
        << output();
    // Not the full render of the same view.
    EXPECT_NE(shown, nearest);
    xdotool("mouseup 1");
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            int w = 0, h = 0;
            const std::vector<float> now = windowSection(2, w, h);
            return !now.empty() && now != shown;
        },
        30s));
    EXPECT_EQ(quit(), 0) << output();
}

// A wavelength switched on in the panel makes a window of both wavelengths;
// the panel stays, and the first switched off leaves the second alone.
TEST_F(VoxelGlanceWindow, PanelTogglesRebuildTheWindowWithTheirWavelengths) {
    const std::string input = volume(2), both = env_.file("both.img");
    ASSERT_EQ(
        tool_test::run(env_.home(), "VoxelGlance",
                       {input, "-NoMenu", "-Output", both, "-Quality", "Better", "-Frames", "1"})
            .status,
        0);
    const std::vector<float> first = tool_test::read_section(both, 0, 0, 0),
                             second = tool_test::read_section(both, 0, 1, 0);
    ASSERT_NE(first, second);
    start({input});
    moveClear();
    click("Interactive...");
    int nx = 0, ny = 0;
    ASSERT_TRUE(ct_test::wait_until([&] { return windowSection(2, nx, ny) == first; }, 30s))
        << output();
    EXPECT_TRUE(windowSection(2, nx, ny, 1).empty());
    const std::string panel = find("Interactive Volume Viewer Parameters");
    ASSERT_FALSE(panel.empty()) << names();
    xdotool("windowmove " + panel + " 960 40");
    std::string on, off;
    for (const XWin& w : tree_of(panel)) {
        if (w.name == "510") on = w.id;
        if (w.name == "500") off = w.id;
    }
    ASSERT_FALSE(on.empty()) << names();
    ASSERT_FALSE(off.empty()) << names();
    auto waves = [] {
        std::vector<float> values(5, 0.0f);
        int count = 0;
        if (IMOpen(7, "2", "ro") == 0) IMRtWav(7, &count, values.data());
        IMClose(7);
        values.resize(size_t(std::clamp(count, 0, 5)));
        return values;
    };
    press(on);
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            return windowSection(2, nx, ny, 0) == first && windowSection(2, nx, ny, 1) == second;
        },
        30s))
        << output();
    EXPECT_EQ(waves(), (std::vector<float>{500, 510}));
    press(off);
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            return windowSection(2, nx, ny, 0) == second && windowSection(2, nx, ny, 1).empty();
        },
        30s))
        << output();
    EXPECT_EQ(waves(), std::vector<float>{510});
    EXPECT_FALSE(
        xdotool("search --onlyvisible --name '^Interactive Volume Viewer Parameters$'").empty());
    EXPECT_EQ(quit(), 0) << output();
}

TEST_F(VoxelGlanceWindow, VolPackOptionsDialogOpensAgainAfterClose) {
    start({volume(), "-Method", "VolPack"});
    moveClear();
    click("VolPack Options...");
    const std::string dialog = find("VolPack Rendering Options");
    ASSERT_FALSE(dialog.empty()) << names() << output();
    click("Defaults");
    click("Close");
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            return xdotool("search --onlyvisible --name '^VolPack Rendering Options$'").empty();
        },
        30s));
    click("VolPack Options...");
    EXPECT_EQ(find("VolPack Rendering Options"), dialog);
    EXPECT_EQ(quit(), 0) << output();
}

TEST_F(VoxelGlanceWindow, VolPackDefaultsShowInTheDialogsFields) {
    start({volume(), "-Method", "VolPack"});
    moveClear();
    click("VolPack Options...");
    ASSERT_FALSE(find("VolPack Rendering Options").empty()) << names() << output();
    const std::string ambient = find("field:Ambient Lighting");
    ASSERT_FALSE(ambient.empty()) << names();
    const std::string shown = field_text(ambient);
    ASSERT_FALSE(shown.empty());
    type_into_window(ambient, "0.90");
    EXPECT_EQ(field_text(ambient), "0.90");
    click("Defaults");
    EXPECT_TRUE(ct_test::wait_until([&] { return field_text(ambient) == shown; }, 10s))
        << field_text(ambient) << " where the default is " << shown;
    EXPECT_EQ(quit(), 0) << output();
}

TEST_F(VoxelGlanceWindow, WindowInputsOfOneSectionOrDataCollectionAreRefused) {
    make_window(1, 1, ramp);
    // A data-collection window: a scratch window with its ring of planes.
    ASSERT_EQ(IMOpen(5, "3", "scratch"), 0);
    IMClose(5);
    ASSERT_EQ(IWIsWinExist(3), 1);
    start({"1"});
    EXPECT_TRUE(wait_text("WARNING", "An image with a single Z is\nnot valid input to this tool."))
        << ct_test::read_file(sink_);
    EXPECT_EQ(quit(), 0) << output();
    std::remove(sink_.c_str());
    start({"3"});
    EXPECT_TRUE(wait_text(
        "WARNING", "A Data Collection (\"scratch\") window is\nnot valid input to this tool."))
        << ct_test::read_file(sink_);
    EXPECT_EQ(quit(), 0) << output();
}

TEST_F(VoxelGlanceWindow, DisplayScaleChangeOfTheInputWindowRescales) {
    stackWindow(1);
    const std::string out = env_.file("out.img");
    start({"1", "-Output", out, "-Frames", "1"});
    click("Do It");
    const std::vector<float> before = finishedProjection(out);
    ASSERT_FALSE(before.empty()) << output() << ct_test::read_file(sink_);
    // Values reach 249: a tenth of the display range before the change,
    // beyond it after.
    const float first = *std::max_element(before.begin(), before.end());
    EXPECT_GT(first, 20.0f);
    EXPECT_LT(first, 70.0f);
    scb_->windows[1].info->scaleMax[0] = 100;
    announceDisplayChange(1);
    std::remove(out.c_str());
    // A click while the program still takes in the change can be lost:
    // "Do It" again, which is only there (by that name) while no run goes.
    std::vector<float> after;
    for (int attempt = 0; attempt < 3 && after.empty(); ++attempt) {
        click("Do It");
        after = finishedProjection(out);
    }
    ASSERT_FALSE(after.empty()) << output() << ct_test::read_file(sink_);
    EXPECT_GE(*std::max_element(after.begin(), after.end()), std::min(255.0f, 5 * first));
    EXPECT_EQ(quit(), 0) << output();
}

TEST_F(VoxelGlanceWindow, DeletingTheInputWindowDuringASeriesExits) {
    stackWindow(1, 64, 64, 32);
    start({"1", "-Output", "2", "-Frames", "3000"});
    click("Do It");
    ASSERT_TRUE(ct_test::wait_until([] { return IWIsWinExist(2) == 1; }, 30s)) << output();
    IKDeleteWin(1, 1);
    int status = ct_test::wait_child(pid_, 60s);
    pid_ = -1;
    ASSERT_TRUE(WIFEXITED(status)) << output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << output();
    EXPECT_TRUE(wait_text("WARNING", "Input Window has been closed. Exiting..."))
        << ct_test::read_file(sink_);
}

TEST_F(VoxelGlanceWindow, InteractiveWindowDeletedFromOutsideClosesThePanel) {
    start({volume()});
    moveClear();
    click("Interactive...");
    ASSERT_TRUE(ct_test::wait_until([] { return IWIsWinExist(2) == 1; }, 30s)) << output();
    ASSERT_FALSE(find("Interactive Volume Viewer Parameters").empty());
    IKDeleteWin(2, 1);
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            return xdotool("search --onlyvisible --name '^Interactive Volume Viewer Parameters$'")
                .empty();
        },
        30s));
    // Opened again, it makes a new window; the panel's done button deletes it.
    click("Interactive...");
    ASSERT_TRUE(ct_test::wait_until([] { return IWIsWinExist(2) == 1; }, 30s)) << output();
    const std::string panel = find("Interactive Volume Viewer Parameters");
    ASSERT_FALSE(panel.empty());
    std::string done;
    std::istringstream tree(command("DISPLAY=" + xvfb_.display() + " xwininfo -tree -id " + panel));
    for (std::string line; std::getline(tree, line);)
        if (line.find("\"Done\"") != std::string::npos) {
            std::istringstream words(line);
            words >> done;
            break;
        }
    ASSERT_FALSE(done.empty());
    press(done);
    EXPECT_TRUE(ct_test::wait_until([] { return IWIsWinExist(2) != 1; }, 30s)) << output();
    EXPECT_EQ(quit(), 0) << output();
}

TEST_F(VoxelGlanceWindow, CustomRotationShowsItsPanelAndKeepsTheStep) {
    const std::string out = env_.file("custom.img");
    start({volume(), "-Output", out, "-Rotation", "5:0:0", "-Frames", "2"});
    ASSERT_FALSE(find("Custom Rotation").empty()) << names();
    click("Close");
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return xdotool("search --onlyvisible --name '^Custom Rotation$'").empty(); }, 30s));
    moveClear();
    click("Do It");
    ASSERT_FALSE(finishedProjection(out).empty()) << output() << ct_test::read_file(sink_);
    int type = 0, lens = 0, axis = 0, depth = 0;
    float step = 0, unused = 0;
    ASSERT_EQ(IMOpen(7, out.c_str(), "ro"), 0);
    IMRtDat(7, &type, &lens, &axis, &depth, &step, &unused);
    IMClose(7);
    EXPECT_EQ(axis, 1);
    EXPECT_FLOAT_EQ(step, 5.0f);
    EXPECT_EQ(quit(), 0) << output();
}

TEST_F(VoxelGlanceWindow, RegionDetailsKeepAtLeastFourSections) {
    start({volume()});
    moveClear();
    click("Details...");
    ASSERT_FALSE(find("Region Details").empty()) << names() << output();
    type_into("field:Z Start/End", "0 8");
    EXPECT_TRUE(wait_text("WARNING", "The first Z section must be at least 1."))
        << ct_test::read_file(sink_);
    type_into("field:Z Start/End", "7 8");
    EXPECT_TRUE(wait_text("WARNING", "At least 4 sections are required for volume rendering."))
        << ct_test::read_file(sink_);
    EXPECT_EQ(quit(), 0) << output();
}

TEST_F(VoxelGlanceWindow, VolPackGreysTheInteractiveButtonUntilAnotherMethod) {
    start({volume(), "-Method", "VolPack"});
    moveClear();
    // The insensitive button does nothing; the options dialog opening after
    // it shows that its click was served.
    click("Interactive...");
    click("VolPack Options...");
    ASSERT_FALSE(find("VolPack Rendering Options").empty()) << names() << output();
    EXPECT_NE(IWIsWinExist(2), 1);
    click("Close");
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            return xdotool("search --onlyvisible --name '^VolPack Rendering Options$'").empty();
        },
        30s));
    choose("option:Method", "Max Intensity");
    if (HasFatalFailure()) return;
    click("Interactive...");
    EXPECT_TRUE(ct_test::wait_until([] { return IWIsWinExist(2) == 1; }, 30s)) << output();
    EXPECT_EQ(quit(), 0) << output();
}

// Under VolPack the Quality and Z Resolution menus do not post, their
// captions are drawn greyed and "Original Size" does not toggle; another
// method gives all of them back.
TEST_F(VoxelGlanceWindow, VolPackGreysQualityOriginalSizeAndZResolution) {
    const std::string out = env_.file("greyed.img");
    start({volume(), "-Method", "VolPack", "-Output", out, "-Frames", "1"});
    moveClear();
    const std::vector<uint32_t> quality = pixels("Quality"), zres = pixels("Z Resolution");
    ASSERT_FALSE(quality.empty());
    ASSERT_FALSE(zres.empty());
    clickThenOptions("option:Quality");
    EXPECT_TRUE(xdotool("search --onlyvisible --name '^Better$'").empty());
    clickThenOptions("option:Z Resolution");
    EXPECT_TRUE(xdotool("search --onlyvisible --name '^High$'").empty());
    click("Original Size");
    click("Do It");
    // The square of the volume's diagonal, not the 16 x 12 view.
    const std::pair<int, int> square = finishedSize(out);
    EXPECT_EQ(square.first, square.second) << output() << ct_test::read_file(sink_);
    EXPECT_GT(square.first, 16);
    std::remove(out.c_str());

    choose("option:Method", "Max Intensity");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(ct_test::wait_until(
        [&] { return pixels("Quality") != quality && pixels("Z Resolution") != zres; }, 30s));
    click("option:Quality");
    EXPECT_FALSE(find("Better").empty()) << names();
    xdotool("key --clearmodifiers Escape");
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return xdotool("search --onlyvisible --name '^Better$'").empty(); }, 30s));
    click("Original Size");
    click("Do It");
    EXPECT_EQ(finishedSize(out), std::make_pair(16, 12)) << output() << ct_test::read_file(sink_);
    EXPECT_EQ(quit(), 0) << output();
}

TEST_F(VoxelGlanceWindow, QuitDeletesTheInteractiveWindow) {
    start({volume()});
    moveClear();
    click("Interactive...");
    ASSERT_TRUE(ct_test::wait_until([] { return IWIsWinExist(2) == 1; }, 30s)) << output();
    EXPECT_EQ(quit(), 0) << output();
    EXPECT_TRUE(ct_test::wait_until([] { return IWIsWinExist(2) != 1; }, 30s));
}

TEST_F(VoxelGlanceWindow, MixedMethodsSetAMethodPerWavelength) {
    const std::string input = volume(2);
    const std::string additive = env_.file("additive.img"), maximum = env_.file("max.img");
    for (const auto& [out, method] : {std::pair{additive, "Additive"}, {maximum, "MaxIntensity"}})
        ASSERT_EQ(
            tool_test::run(env_.home(), "VoxelGlance",
                           {input, "-NoMenu", "-Output", out, "-Method", method, "-Frames", "1"})
                .status,
            0);
    ASSERT_NE(tool_test::read_section(additive, 0, 0, 0),
              tool_test::read_section(maximum, 0, 0, 0));
    const std::string out = env_.file("mixed.img");
    start({input, "-Output", out, "-Frames", "1"});
    moveClear();
    choose("option:Method", "Mixed...");
    if (HasFatalFailure()) return;
    const std::string panel = find("Mixed Methods");
    ASSERT_FALSE(panel.empty()) << names();
    // Clear of the main window.
    xdotool("windowmove " + panel + " 40 40");
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            return xdotool("getwindowgeometry " + panel).find("Position: 40,40") !=
                   std::string::npos;
        },
        30s));
    // Both wavelengths start at Max Intensity; the first becomes Additive.
    choose("option:Wave  500:", "Additive");
    if (HasFatalFailure()) return;
    click("Do It");
    ASSERT_FALSE(finishedProjection(out).empty()) << output() << ct_test::read_file(sink_);
    EXPECT_EQ(tool_test::read_section(out, 0, 0, 0), tool_test::read_section(additive, 0, 0, 0));
    EXPECT_EQ(tool_test::read_section(out, 0, 1, 0), tool_test::read_section(maximum, 0, 1, 0));
    EXPECT_EQ(quit(), 0) << output();
}

TEST_F(VoxelGlanceWindow, AnotherInputLeavesTheInteractiveWindowOnScreen) {
    start({volume()});
    moveClear();
    click("Interactive...");
    ASSERT_TRUE(ct_test::wait_until([] { return IWIsWinExist(2) == 1; }, 30s)) << output();
    ASSERT_FALSE(find("Interactive Volume Viewer Parameters").empty());
    type_into("field:Input ", volume(2));
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            return xdotool("search --onlyvisible --name '^Interactive Volume Viewer Parameters$'")
                .empty();
        },
        30s));
    EXPECT_EQ(IWIsWinExist(2), 1);
    EXPECT_EQ(quit(), 0) << output();
    // No longer the program's, it outlives it.
    EXPECT_EQ(IWIsWinExist(2), 1);
}

}  // namespace
