// The display program in a launched session under its own X server: the
// session's colour tables, a new window's state, the display list across
// map and unmap, the title, stepping, and what a window shows, read back
// from a screenshot (xwd) and checked with numpy against the colours the
// scaling table gives.

// gtest before Xlib, whose macros clash with its names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <fcntl.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../../imfile/hooks.hpp"
#include "ct_test/arena_env.hpp"
#include "ct_test/process.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "ct_test/xvfb.hpp"
#include "imwin/imwin.h"
#include "imwin/session_core.h"
#include "imwin/window.h"
#include "imwin/window_coords.h"

namespace {

using namespace std::chrono_literals;

// Reads an xwd dump of a true-colour window and checks listed pixels:
// argv 1 the dump, 2 the samples ("column row red green blue" with data
// values, -1 for a channel that must be 0), 3-6 the scaling. Each value's
// colour is the entry of the scaling table for unsigned 16-bit data with
// colour indices 0..255 over a grey ramp; within one level passes.
constexpr const char* kCheckScript = R"PY(
import sys
import numpy as np

dump = open(sys.argv[1], "rb").read()
head = np.frombuffer(dump[:100], dtype=">u4")
header_size, width, height = int(head[0]), int(head[4]), int(head[5])
byte_order, bits, line = int(head[7]), int(head[11]), int(head[12])
masks = [int(m) for m in head[14:17]]
ncolors = int(head[19])
assert bits == 32, "expected 32 bits a pixel, got %d" % bits
start = header_size + 12 * ncolors
pixels = np.frombuffer(dump[start:start + line * height], dtype="<u4" if byte_order == 0 else ">u4")
pixels = pixels.reshape(height, line // 4)[:, :width]

def channel(mask):
    shift = (mask & -mask).bit_length() - 1
    return (pixels >> np.uint32(shift)) & np.uint32(mask >> shift)

planes = [channel(m) for m in masks]

lo, hi, exponent, saturate = (float(v) for v in sys.argv[3:7])
lmin, lmax = 0, 255
e = exponent if abs(exponent) >= 0.0001 else 1.0
top = lmin if abs(saturate - 1) < 0.001 else lmax
m = int(np.sign(lo) * np.floor(abs(lo) + 0.5))
o = int(np.sign(hi) * np.floor(abs(hi) + 0.5))
if o <= m:
    o = m + 1
r = hi - lo if hi > lo else 1.0
span = lmax - lmin
k_factor = (span - 3) / r ** e if span > 3 else 0.0
first, last = m + 1, o - 1
table = np.full(65536, top, dtype=np.int64)
if first < 0:
    begin, end = 0, min(max(last, 0), 65536)
else:
    table[:first] = lmin
    begin, end = first, min(max(last, first), 65536)
k = np.arange(end - begin, dtype=np.float64)
ramp = k_factor * k + lmin + 1 if abs(e - 1) < 0.01 else k_factor * k ** e + lmin + 1
table[begin:end] = np.floor(ramp).astype(np.int64)

samples = np.loadtxt(sys.argv[2], dtype=np.int64, ndmin=2)
bad = 0
for column, row, *values in samples:
    for c, value in enumerate(values):
        want = 0 if value < 0 else table[value]
        got = int(planes[c][row, column])
        if abs(got - want) > 1:
            bad += 1
            if bad <= 10:
                print("pixel (%d, %d) channel %d: got %d, want %d for value %d"
                      % (column, row, c, got, want, value))
print("%d samples, %d wrong" % (len(samples), bad))
sys.exit(1 if bad else 0)
)PY";

// A child that has exited but has not been waited for still answers signal 0, so kill alone would
// report it as alive; the waitpid call reaps it and returns its pid. For a process that is not a
// child of this one waitpid returns -1, and the answer stays false until kill fails. A pid of 0 or
// less counts as gone and is kept away from kill, where it would address a process group.
bool gone(pid_t pid) {
    return pid <= 0 || kill(pid, 0) != 0 || waitpid(pid, nullptr, WNOHANG) == pid;
}

using ct_test::run_program;

// Fixture that gives each test its own X server and launched session. A test changes the shared
// window records directly, then sends a numbered request with IKSignalMonitor; a return of 1 means
// the request was answered, and most checks read the result right after that without waiting.
class MonitorDisplay : public testing::Test {
  protected:
    // The order matters: the server must run before anything opens a display, the settings must be
    // in place before the launcher starts the session, and only a started session can be attached
    // to. A failed ASSERT here skips the test body, but TearDown still runs, so it has to cope
    // with a half-made setup.
    void SetUp() override {
        ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
        env_.dir().setenv("CT_SIZE", "64");
        env_.dir().setenv("CT_MONITOR_TRACE", env_.file("trace.txt").c_str());
        ASSERT_EQ(launcher("start"), 0) << ct_test::read_file(env_.file("launcher.log"));
        ASSERT_EQ(IWAttach(), 1);
        scb_ = IW_imwin_ptr;
    }
    void TearDown() override {
        // The library opened the application display on this test's X
        // server, which ends with the test.
        if (IW_appl_display) XCloseDisplay(IW_appl_display);
        // Without this reset a later TearDown would find the old pointer and close the same
        // connection twice.
        IW_appl_display = nullptr;
        // Detaching ends this process's use of the session before the launcher stops it; scb_ is
        // not read after this point.
        IWDetach();
        EXPECT_EQ(launcher("stop"), 0) << ct_test::read_file(env_.file("launcher.log"));
        imwin::forget_settings();
    }
    int launcher(const char* command) {
        return env_.session_launcher(command, env_.file("launcher.log"));
    }

    // Opens a new window with an nx x ny header of `sections` unsigned
    // 16-bit sections and `waves` wavelengths.
    ImageWindowRecord* open_window(int window, int nx, int ny, int sections, int waves) {
        // The library call takes the window number by address. The header it returns is filled in
        // before iscrial_ is called, which therefore sees the final sizes; a failure of either
        // call gives a null record.
        auto* info = static_cast<ImageWindowInfo*>(isimopen_(&window, "new"));
        if (!info) return nullptr;
        info->header.nx = nx;
        info->header.ny = ny;
        // This is the total over all wavelengths, not the number of z positions: two wavelengths
        // of one z position each need sections = 2 and waves = 2.
        info->header.sectionCount = sections;
        info->header.waveCount = int16_t(waves);
        info->header.pixelMode = 6;
        if (iscrial_(&window) != 1) return nullptr;
        // The record is an element of the session block's window array and is not owned by the
        // caller. Its address does not depend on the window being open, so a test can still read
        // the fields after a delete.
        return &scb_->windows[window];
    }
    // Writes one whole plane. The data must hold nx * ny values row by row, with point (x, y) at
    // index y * nx + x. Arguments go by address, hence the local copies.
    bool write_plane(int window, int nx, int ny, int z, int w, const std::vector<uint16_t>& data) {
        // The bounds are inclusive: a plane 64 wide runs from x0 = 0 to x1 = 63.
        int columns = nx, rows = ny, x0 = 0, x1 = nx - 1, y0 = 0, y1 = ny - 1;
        int t = 0, p = 0, keep = 1, display = 0;
        return isiwrpas_(&window, data.data(), &columns, &rows, &x0, &x1, &y0, &y1, &z, &w, &t, &p,
                         &keep, &display) == 1;
    }
    // Places the window at a fixed size so that every zoom fits.
    void place(int window, int width, int height) {
        // The size and the flag go into the record first, as request 13 carries no geometry of its
        // own. An ASSERT in this helper returns only from the helper: the test is marked as failed
        // but carries on after the call.
        ImageWindowRecord& rec = scb_->windows[window];
        rec.posX = 20;
        rec.posY = 30;
        rec.winWidth = width;
        rec.winHeight = height;
        rec.geometryChanged = 1;
        ASSERT_EQ(IKSignalMonitor(window, 0, 0, 13), 1);
    }
    // Screenshot of the window's drawing area checked against the samples.
    std::string check_screenshot(const ImageWindowRecord& rec, const std::string& samples,
                                 const char* scaling[4]) {
        // Returns an empty string when the samples match and the log's text otherwise, so callers
        // compare with "" and a failure prints the wrong pixels. The samples give X columns and
        // rows, counted from the top left of imageWindow, not of the shell window around it.
        std::string dump = env_.file("shot.xwd");
        std::string log = env_.file("check.log");
        // Text left by an earlier call in the same test must not turn up in this result.
        std::remove(log.c_str());
        char id[32];
        // The cast fits the id to the %llx format whatever integer type the record uses; xwd
        // accepts the id in hexadecimal.
        std::snprintf(id, sizeof id, "0x%llx", static_cast<unsigned long long>(rec.imageWindow));
        if (run_program(
                {"/usr/bin/xwd", "-display", xvfb_.display(), "-id", id, "-silent", "-out", dump},
                log) != 0)
            return "xwd failed: " + ct_test::read_file(log);
        std::string script = env_.file("check.py");
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before python opens it. The samples file below relies on the same.
        std::ofstream(script) << kCheckScript;
        std::string samples_file = env_.file("samples.txt");
        std::ofstream(samples_file) << samples;
        // The four scaling strings must repeat the minimum, maximum, exponent and saturate values
        // stored in the window's info, since the script builds its own table from them and never
        // sees the record.
        int rc = run_program({"/usr/bin/python3", script, dump, samples_file, scaling[0],
                              scaling[1], scaling[2], scaling[3]},
                             log);
        return rc == 0 ? std::string() : ct_test::read_file(log);
    }

    // Members are destroyed in reverse order, so the X server ends before the environment whose
    // directory holds the logs and dumps.
    ct_test::ArenaEnv env_{"mon"};
    ct_test::Xvfb xvfb_;
    // Borrowed from the library's global pointer; set only once SetUp has attached.
    SessionControlBlock* scb_ = nullptr;
};

TEST_F(MonitorDisplay, SessionColourTablesAndNamesAreMade) {
    EXPECT_EQ(scb_->lutMinIndex, 0);
    EXPECT_EQ(scb_->lutMaxIndex, 255);
    const char* ramps[3] = {"IW_MON_LUT_RED", "IW_MON_LUT_GREEN", "IW_MON_LUT_BLUE"};
    for (const char* name : ramps) {
        auto* table = static_cast<const int32_t*>(IWRtNamedSHMAdd(name));
        ASSERT_NE(table, nullptr) << name;
        // The monitor ramps are expected to be the identity, checked at both ends and around the
        // middle.
        for (int i : {0, 1, 128, 255}) EXPECT_EQ(table[i], i) << name;
    }
    auto* red = static_cast<const int32_t*>(IWRtNamedSHMAdd("IW_GR_LUT_RED"));
    auto* green = static_cast<const int32_t*>(IWRtNamedSHMAdd("IW_GR_LUT_GREEN"));
    auto* blue = static_cast<const int32_t*>(IWRtNamedSHMAdd("IW_GR_LUT_BLUE"));
    ASSERT_TRUE(red && green && blue);
    struct {
        int colour, r, g, b;
    } colours[] = {{0, 0, 0, 0}, {1, 255, 0, 0}, {4, 0, 0, 255}, {7, 255, 255, 255}};
    for (auto c : colours) {
        EXPECT_EQ(red[c.colour], c.r) << c.colour;
        EXPECT_EQ(green[c.colour], c.g) << c.colour;
        EXPECT_EQ(blue[c.colour], c.b) << c.colour;
    }
    // The block holds pointers rather than text, and they are followed directly, so they must be
    // valid addresses in this process too.
    auto* names = static_cast<char* const*>(IWRtNamedSHMAdd("ColorName"));
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names[0], "Black");
    EXPECT_STREQ(names[10], "Light Grey");
    EXPECT_STREQ(names[11], "Purple");
}

TEST_F(MonitorDisplay, NewWindowIsShownMappedAndListedAndDeleteTakesItAway) {
    ImageWindowRecord* rec = open_window(5, 16, 16, 1, 1);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->zoom, 1.0f);
    EXPECT_EQ(rec->colorMode, 1);
    EXPECT_EQ(rec->currentWave, 0);
    ASSERT_NE(rec->waveState[0], nullptr);
    EXPECT_EQ(rec->waveState[0]->mapped, 1);
    EXPECT_NE(rec->scaleBar, nullptr);
    // The graphics lock exists and is free once the first drawing is done.
    EXPECT_TRUE(ct_test::wait_until([&] { return semctl(rec->graphicsSemId, 0, GETVAL) == 1; }))
        << semctl(rec->graphicsSemId, 0, GETVAL);
    // The window's X id is also published in a named block, which has to agree with the record and
    // has to vanish with the window.
    auto* xwindow = static_cast<const uint64_t*>(IWRtNamedSHMAdd("WIN_5_XWINDOW"));
    ASSERT_NE(xwindow, nullptr);
    EXPECT_EQ(*xwindow, rec->shellWindow);
    // A list of one has the same window at both ends.
    EXPECT_EQ(scb_->displayListTop, 5);
    EXPECT_EQ(scb_->displayListLast, 5);
    EXPECT_EQ(scb_->displayedCount, 1);

    // The query goes through this process's own connection, so it shows what the X server holds,
    // not what the record claims. IsViewable also requires every ancestor to be mapped.
    Display* display = IWGetAppXDisplay();
    ASSERT_NE(display, nullptr);
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(display, Window(rec->shellWindow), &attributes));
    EXPECT_EQ(attributes.map_state, IsViewable);

    // Unknown codes are answered; the trace shows each handled request.
    EXPECT_EQ(IKSignalMonitor(5, 11, 22, 99), 1);
    // The first two numbers of the call appear as the words and the last one as the request code.
    // The file is read without waiting, so the trace line must be written by the time the request
    // is answered.
    EXPECT_NE(ct_test::read_file(env_.file("trace.txt"))
                  .find("request 99 window 5 argument 0 "
                        "words 11 22\n"),
              std::string::npos);

    // Both values are saved now because the delete is expected to clear the record, and they are
    // needed to check the process and the semaphore afterwards.
    pid_t monitor = rec->monitorPid;
    int sem = rec->graphicsSemId;
    EXPECT_EQ(IKDeleteWin(5, 1), 1);
    EXPECT_TRUE(ct_test::wait_until([&] { return gone(monitor); }, 10s));
    EXPECT_EQ(rec->exists, 0);
    EXPECT_EQ(rec->monitorPid, 0);
    EXPECT_EQ(rec->info, nullptr);
    EXPECT_EQ(scb_->displayListTop, -1);
    EXPECT_EQ(scb_->displayedCount, 0);
    EXPECT_EQ(IWRtNamedSHMAdd("WIN_5_XWINDOW"), nullptr);
    // A semaphore's value is never negative, so -1 can only mean that the call failed, here
    // because the id no longer exists.
    EXPECT_EQ(semctl(sem, 0, GETVAL), -1);
}

// A display program whose X server went away removes its window's
// semaphore, as no delete request will come for the window.
TEST_F(MonitorDisplay, LosingTheXServerRemovesTheWindowsSemaphore) {
    ImageWindowRecord* rec = open_window(5, 16, 16, 1, 1);
    ASSERT_NE(rec, nullptr);
    // The semaphore must exist and the first drawing must be over before the server goes;
    // otherwise the test could meet a display program that is still starting.
    ASSERT_TRUE(ct_test::wait_until([&] { return semctl(rec->graphicsSemId, 0, GETVAL) == 1; }));
    const pid_t monitor = rec->monitorPid;
    const int sem = rec->graphicsSemId;
    // This process's own connection goes before the server does.
    if (IW_appl_display) XCloseDisplay(IW_appl_display);
    // The null pointer also makes TearDown skip its own close.
    IW_appl_display = nullptr;
    // Xlib by default ends a process whose connection breaks, so a connection still open here
    // could take the test program down when it is next used.
    xvfb_.stop();
    EXPECT_TRUE(ct_test::wait_until([&] { return gone(monitor); }, 10s));
    // System V semaphores outlive the processes that use them. The result is kept first and a
    // leftover is then removed, so that a failing run does not leave one on the machine.
    const bool left = semctl(sem, 0, GETVAL) != -1;
    if (left) semctl(sem, 0, IPC_RMID);
    EXPECT_FALSE(left);
}

// Follows the doubly linked display list, in which -1 marks no neighbour: 5, 6 at first, then 6
// alone, then 6, 5, and finally 5 alone.
TEST_F(MonitorDisplay, MapAndUnmapKeepTheDisplayList) {
    ImageWindowRecord* five = open_window(5, 8, 8, 1, 1);
    ImageWindowRecord* six = open_window(6, 8, 8, 1, 1);
    ASSERT_TRUE(five && six);
    EXPECT_EQ(scb_->displayListTop, 5);
    EXPECT_EQ(five->nextDisplayed, 6);
    EXPECT_EQ(six->prevDisplayed, 5);
    EXPECT_EQ(scb_->displayedCount, 2);

    Display* display = IWGetAppXDisplay();
    auto map_state = [&](const ImageWindowRecord* rec) {
        XWindowAttributes attributes;
        XGetWindowAttributes(display, Window(rec->shellWindow), &attributes);
        return attributes.map_state;
    };
    // Request 26 acts as a toggle: it unmaps window 5 here, and the same request maps it again
    // below.
    ASSERT_EQ(IKSignalMonitor(5, 0, 0, 26), 1);
    EXPECT_EQ(map_state(five), IsUnmapped);
    EXPECT_EQ(scb_->displayListTop, 6);
    EXPECT_EQ(scb_->displayListLast, 6);
    EXPECT_EQ(six->prevDisplayed, -1);
    EXPECT_EQ(five->prevDisplayed, -1);
    EXPECT_EQ(five->nextDisplayed, -1);
    EXPECT_EQ(scb_->displayedCount, 1);

    ASSERT_EQ(IKSignalMonitor(5, 0, 0, 26), 1);
    EXPECT_EQ(map_state(five), IsViewable);
    // A window mapped again joins at the end of the list and does not get its old place back, so 6
    // stays on top.
    EXPECT_EQ(scb_->displayListTop, 6);
    EXPECT_EQ(scb_->displayListLast, 5);
    EXPECT_EQ(six->nextDisplayed, 5);
    EXPECT_EQ(five->prevDisplayed, 6);
    EXPECT_EQ(scb_->displayedCount, 2);

    // Deleting the first window leaves the second alone on the list.
    EXPECT_EQ(IKDeleteWin(6, 1), 1);
    EXPECT_EQ(scb_->displayListTop, 5);
    EXPECT_EQ(scb_->displayListLast, 5);
    EXPECT_EQ(five->prevDisplayed, -1);
    EXPECT_EQ(scb_->displayedCount, 1);
}

TEST_F(MonitorDisplay, TitleComesFromFileNameAndSuffix) {
    ImageWindowRecord* rec = open_window(5, 8, 8, 1, 1);
    ASSERT_NE(rec, nullptr);
    // The name is written straight into the shared header; the title changes only when request 7
    // is handled.
    std::snprintf(rec->info->fileName[0], 256, "cells.dv");
    ASSERT_EQ(IKSignalMonitor(5, 0, 0, 7), 1);
    Display* display = IWGetAppXDisplay();
    // XFetchName allocates the string, so it is copied before XFree. A window without a name gives
    // an empty text.
    auto title = [&] {
        char* name = nullptr;
        std::string text;
        if (XFetchName(display, Window(rec->shellWindow), &name) && name) text = name;
        if (name) XFree(name);
        return text;
    };
    EXPECT_EQ(title(), "cells.dv");
    // The suffix with its closing zero takes 7 of the 8 bytes.
    auto* suffix = static_cast<char*>(IWAlcNamedSHM(1, 8, "MON_IMAGE_WINDOW_SUFFIX"));
    ASSERT_NE(suffix, nullptr);
    std::strcpy(suffix, " [z 3]");
    ASSERT_EQ(IKSignalMonitor(5, 0, 0, 47), 1);
    EXPECT_EQ(title(), "cells.dv [z 3]");
    IWFreeNamedSHM(suffix);
}

TEST_F(MonitorDisplay, SectionStepsFollowTheStepMode) {
    ImageWindowRecord* rec = open_window(5, 8, 8, 3, 1);
    ASSERT_NE(rec, nullptr);
    rec->stepMode = 1;
    rec->stepSize = 1;
    // Each row starts from the section the row before it left, so the order counts. With sections
    // 0 to 2, request 19 steps forward and stays at 2 when repeated, 18 steps back, 21 goes to the
    // first section and 20 to the last.
    struct {
        int request, z;
    } steps[] = {{19, 1}, {19, 2}, {19, 2}, {18, 1}, {21, 0}, {20, 2}};
    for (auto s : steps) {
        ASSERT_EQ(IKSignalMonitor(5, 0, 0, s.request), 1);
        EXPECT_EQ(rec->waveState[0]->shownZ, s.z) << "after request " << s.request;
    }
}

constexpr int kNx = 64, kNy = 48;

// One row further adds about 25.6 to the value, some six grey levels under the 100 to 1100
// scaling, so a picture shifted by a row exceeds the script's tolerance of one level. The ends lie
// outside the scaling range, which brings both clamped colours into the test.
uint16_t ramp(int x, int y) {
    return uint16_t(20 + (y * kNx + x) * 2 / 5);  // 20 .. 1248
}

// The parameter is the zoom factor.
class MonitorScreenshot : public MonitorDisplay, public testing::WithParamInterface<int> {};

TEST_P(MonitorScreenshot, RampShowsTheScaledGreyWhereDataPixelsLand) {
    ImageWindowRecord* rec = open_window(5, kNx, kNy, 1, 1);
    ASSERT_NE(rec, nullptr);
    std::vector<uint16_t> data(kNx * kNy);
    for (int y = 0; y < kNy; ++y)
        for (int x = 0; x < kNx; ++x) data[y * kNx + x] = ramp(x, y);
    ASSERT_TRUE(write_plane(5, kNx, kNy, 0, 0, data));
    // These must agree with the strings in the scaling array below. With 100 to 1100 and exponent
    // 1 the slope is 252 / 1000 = 0.252: value 101 gives level 1, value 600 gives floor(0.252 *
    // 499 + 1) = 126, values up to 100 give 0 and values from 1099 give 255.
    rec->info->scaleMin[0] = 100;
    rec->info->scaleMax[0] = 1100;
    rec->info->scaleExponent[0] = 1;
    rec->info->scaleSaturate[0] = 0;
    rec->zoom = float(GetParam());
    // The size is the same for both parameters and leaves room for the image at zoom 2, which is
    // 128 by 96 pixels.
    place(5, 2 * kNx + 40, 2 * kNy + 40);
    ASSERT_EQ(IKSignalMonitor(5, 0, 0, 1), 1);

    // Every third data pixel both ways, corners included.
    std::vector<int> points;
    for (int y = 0; y < kNy; y += 3)
        for (int x = 0; x < kNx; x += 3) points.insert(points.end(), {x, y});
    // The grid ends at row 45, so the corners in row 47 have to be added by hand. A point listed
    // twice does no harm.
    points.insert(points.end(), {kNx - 1, 0, 0, kNy - 1, kNx - 1, kNy - 1});
    int n = int(points.size()) / 2;
    std::vector<int> at(points.size());
    // Positions come back in the layout of the points, x and y alternating, so n counts pairs, not
    // integers.
    ASSERT_EQ(IKDataToWin(5, 0, at.data(), points.data(), n), 1);
    std::string samples;
    for (int i = 0; i < n; ++i) {
        // Window y counts from the bottom of the drawing area.
        int column = at[2 * i], row = rec->areaHeight - 1 - at[2 * i + 1];
        // A negative index would not fail in numpy but count from the far edge and read another
        // pixel, so the range is checked here.
        ASSERT_TRUE(column >= 0 && column < rec->areaWidth && row >= 0 && row < rec->areaHeight);
        int v = ramp(points[2 * i], points[2 * i + 1]);
        // Grey means the same value is expected in all three channels.
        samples += std::to_string(column) + " " + std::to_string(row) + " " + std::to_string(v) +
                   " " + std::to_string(v) + " " + std::to_string(v) + "\n";
    }
    const char* scaling[4] = {"100", "1100", "1", "0"};
    EXPECT_EQ(check_screenshot(*rec, samples, scaling), "");

    // Clearing blackens the whole area, under the overlay window too.
    ASSERT_EQ(IKSignalMonitor(5, 0, 0, 6), 1);
    // The samples cover the whole drawing area, not just the image, and -1 asks for a dark channel
    // without consulting the scaling table.
    std::string black;
    for (int y = 0; y < rec->areaHeight; y += 7)
        for (int x = 0; x < rec->areaWidth; x += 7)
            black += std::to_string(x) + " " + std::to_string(y) + " -1 -1 -1\n";
    EXPECT_EQ(check_screenshot(*rec, black, scaling), "");
}

INSTANTIATE_TEST_SUITE_P(Zoom, MonitorScreenshot, testing::Values(1, 2));

TEST_F(MonitorDisplay, TwoWavelengthsInColourModeZeroShowRedPlusGreen) {
    ImageWindowRecord* rec = open_window(5, kNx, kNy, 2, 2);
    ASSERT_NE(rec, nullptr);
    // Red rises along x, green along y.
    std::vector<uint16_t> across(kNx * kNy), down(kNx * kNy);
    for (int y = 0; y < kNy; ++y)
        for (int x = 0; x < kNx; ++x) {
            // Red runs from 50 to 1121 and green from 50 to 1084. As they depend on different
            // axes, swapped channels or swapped axes would show.
            across[y * kNx + x] = uint16_t(50 + x * 17);
            down[y * kNx + x] = uint16_t(50 + y * 22);
        }
    ASSERT_TRUE(write_plane(5, kNx, kNy, 0, 0, across));
    ASSERT_TRUE(write_plane(5, kNx, kNy, 0, 1, down));
    for (int w = 0; w < 2; ++w) {
        rec->info->scaleMin[w] = 100;
        rec->info->scaleMax[w] = 1100;
        rec->info->scaleExponent[w] = 1;
        rec->info->scaleSaturate[w] = 0;
        rec->waveState[w]->mapped = 1;
    }
    // The samples below expect colour 1 in the red channel and colour 2 in the green one.
    rec->imageColor[0] = 1;
    rec->imageColor[1] = 2;
    place(5, kNx + 40, kNy + 40);
    ASSERT_EQ(IKSignalMonitor(5, 0, 0, 1), 1);  // wavelength 0 alone, in grey

    std::vector<int> points;
    for (int y = 0; y < kNy; y += 4)
        for (int x = 0; x < kNx; x += 4) points.insert(points.end(), {x, y});
    int n = int(points.size()) / 2;
    std::vector<int> at(points.size());
    ASSERT_EQ(IKDataToWin(5, 0, at.data(), points.data(), n), 1);
    std::string samples;
    for (int i = 0; i < n; ++i) {
        int x = points[2 * i], y = points[2 * i + 1];
        // Red is taken from wavelength 0, green from wavelength 1, and blue must stay dark.
        samples += std::to_string(at[2 * i]) + " " +
                   std::to_string(rec->areaHeight - 1 - at[2 * i + 1]) + " " +
                   std::to_string(across[y * kNx + x]) + " " + std::to_string(down[y * kNx + x]) +
                   " -1\n";
    }
    const char* scaling[4] = {"100", "1100", "1", "0"};
    // The grey picture has to fail these samples, or the match further down would prove nothing.
    // At x = 32 the value 594 gives level 125 in blue as well, where 0 is wanted.
    EXPECT_NE(check_screenshot(*rec, samples, scaling), "");
    // The new colour mode is drawn once the request is answered, unasked.
    ASSERT_EQ(IKSignalMonitor(5, 0, 0, 22), 1);
    EXPECT_EQ(rec->colorMode, 0);
    // Keeps the log of the latest attempt, so that a timeout reports the pixels that were still
    // wrong. Each attempt takes a new screenshot, and an empty log ends the wait.
    std::string last;
    EXPECT_TRUE(ct_test::wait_until(
        [&] { return (last = check_screenshot(*rec, samples, scaling)).empty(); }, 15s))
        << last;
}

TEST_F(MonitorDisplay, TilesOfStyleThreeShowOneWavelengthEach) {
    ImageWindowRecord* rec = open_window(5, kNx, kNy, 2, 2);
    ASSERT_NE(rec, nullptr);
    std::vector<uint16_t> across(kNx * kNy), down(kNx * kNy);
    for (int y = 0; y < kNy; ++y)
        for (int x = 0; x < kNx; ++x) {
            across[y * kNx + x] = uint16_t(50 + x * 17);
            down[y * kNx + x] = uint16_t(50 + y * 22);
        }
    ASSERT_TRUE(write_plane(5, kNx, kNy, 0, 0, across));
    ASSERT_TRUE(write_plane(5, kNx, kNy, 0, 1, down));
    for (int w = 0; w < 2; ++w) {
        rec->info->scaleMin[w] = 100;
        rec->info->scaleMax[w] = 1100;
        rec->info->scaleExponent[w] = 1;
        rec->info->scaleSaturate[w] = 0;
    }
    // The tile layout and style are set before placing and drawing, and the window is made wide
    // enough for two images side by side.
    rec->tileColumns = 2;
    rec->tileRows = 1;
    rec->multiDisplayStyle = 3;
    place(5, 2 * kNx + 40, kNy + 40);
    ASSERT_EQ(IKSignalMonitor(5, 0, 0, 1), 1);

    // Two columns share the drawing area equally, so the tile of wavelength w starts at column w *
    // tile_width.
    int tile_width = rec->areaWidth / 2;
    std::string samples;
    for (int w = 0; w < 2; ++w) {
        std::vector<int> points;
        for (int y = 0; y < kNy; y += 5)
            for (int x = 0; x < kNx; x += 5) points.insert(points.end(), {x, y});
        int n = int(points.size()) / 2;
        std::vector<int> at(points.size());
        // The position is relative to the wavelength's own tile; the tile's offset is added when
        // the sample is written.
        ASSERT_EQ(IKDataToWin(5, w, at.data(), points.data(), n), 1);
        const std::vector<uint16_t>& plane = w == 0 ? across : down;
        for (int i = 0; i < n; ++i) {
            // Each tile is expected in grey from its own plane alone, so one value serves all
            // three channels, unlike the mixed colours of mode 0.
            std::string v = std::to_string(plane[points[2 * i + 1] * kNx + points[2 * i]]);
            samples += std::to_string(w * tile_width + at[2 * i]) + " " +
                       std::to_string(rec->areaHeight - 1 - at[2 * i + 1]) + " " + v + " " + v +
                       " " + v + "\n";
        }
    }
    const char* scaling[4] = {"100", "1100", "1", "0"};
    EXPECT_EQ(check_screenshot(*rec, samples, scaling), "");
}

}  // namespace
