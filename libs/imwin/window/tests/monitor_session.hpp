#pragma once
// A launched session under its own X server for the tests of what the
// display program draws, captures and forwards: windows of 16-bit data,
// their placement and xwd screenshots read back as red, green, blue bytes.

// gtest before Xlib, whose macros clash with its names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
// clang-format on
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ct_test/arena_env.hpp"
#include "ct_test/process.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "ct_test/xvfb.hpp"
#include "ct_test/xwd.hpp"
#include "imwin/imwin.h"
#include "imwin/session_core.h"

namespace monitor_test {

using namespace std::chrono_literals;

using ct_test::run_program;

// An image as red, green, blue bytes, rows top to bottom.
struct Rgb {
    int width = 0, height = 0;
    std::vector<uint8_t> bytes;
    const uint8_t* at(int x, int y) const { return bytes.data() + (size_t(y) * width + x) * 3; }
    bool is(int x, int y, int r, int g, int b) const {
        const uint8_t* p = at(x, y);
        return p[0] == r && p[1] == g && p[2] == b;
    }
};

// Tag for the tests whose program code opens a display through the form
// library, which keeps the connection for the process: they share the
// process's one X server (ct_test::process_xvfb) and count only the windows
// and dialogs of their own.
struct ProcessXServer {};

class MonitorSession : public testing::Test {
  protected:
    MonitorSession() : xvfb_(own_xvfb_.emplace()) {}
    // The X server started with these extra arguments.
    explicit MonitorSession(const std::vector<std::string>& xvfb_args)
        : xvfb_(own_xvfb_.emplace(xvfb_args)) {}
    explicit MonitorSession(ProcessXServer) : xvfb_(ct_test::process_xvfb()) {}
    void SetUp() override {
        ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
        env_.dir().setenv("DISPLAY", xvfb_.display());
        // The process's display connection of an earlier case went with its
        // server.
        IW_appl_display = nullptr;
        env_.dir().setenv("CT_SIZE", "64");
        ASSERT_EQ(launcher("start"), 0) << ct_test::read_file(env_.file("launcher.log"));
        ASSERT_EQ(IWAttach(), 1);
        scb_ = IW_imwin_ptr;
    }
    void TearDown() override {
        // The library keeps one application display for the process: the one
        // on this test's X server, which ends with the test, is forgotten so
        // that the next test opens its own.
        IW_appl_display = nullptr;
        IWDetach();
        // A program under test registers this process with the session, and
        // the stop quits every registered program: this one stays.
        struct sigaction ignore = {};
        struct sigaction kept = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGQUIT, &ignore, &kept);
        EXPECT_EQ(launcher("stop"), 0) << ct_test::read_file(env_.file("launcher.log"));
        sigaction(SIGQUIT, &kept, nullptr);
        imwin::forget_settings();
    }
    int launcher(const char* command) {
        return env_.session_launcher(command, env_.file("launcher.log"));
    }

    // Opens window (and stream) `window` with an nx x ny header of unsigned
    // 16-bit sections: z sections of `waves` wavelengths and `times` points.
    ImageWindowRecord* open_window(int window, int nx, int ny, int z = 1, int waves = 1,
                                   int times = 1) {
        auto* info = static_cast<ImageWindowInfo*>(isimopen_(&window, "new"));
        if (!info) return nullptr;
        info->header.nx = nx;
        info->header.ny = ny;
        info->header.sectionCount = z * waves * times;
        info->header.waveCount = int16_t(waves);
        info->header.timeCount16 = int16_t(times);
        info->header.pixelMode = 6;
        if (iscrial_(&window) != 1) return nullptr;
        // Stream `window` on the window, for the stream-based calls.
        if (IMOpen(window, std::to_string(window).c_str(), "old") != 0) return nullptr;
        ImageWindowRecord* rec = &scb_->windows[window];
        for (int w = 0; w < waves; ++w) {
            rec->info->scaleMin[w] = 0;
            rec->info->scaleMax[w] = 1000;
            rec->info->scaleExponent[w] = 1;
            rec->info->scaleSaturate[w] = 0;
        }
        return rec;
    }
    // Fills plane (z, w, t) of the window with the values.
    bool write_plane(int window, int nx, int ny, int z, int w, int t,
                     const std::vector<uint16_t>& data) {
        int columns = nx, rows = ny, x0 = 0, x1 = nx - 1, y0 = 0, y1 = ny - 1;
        int p = 0, keep = 1, display = 0;
        return isiwrpas_(&window, data.data(), &columns, &rows, &x0, &x1, &y0, &y1, &z, &w, &t, &p,
                         &keep, &display) == 1;
    }
    // Places the window at a fixed position and size (frame included).
    void place(int window, int width, int height, float zoom = 1) {
        ImageWindowRecord& rec = scb_->windows[window];
        rec.zoom = zoom;
        rec.posX = 20;
        rec.posY = 30;
        rec.winWidth = width;
        rec.winHeight = height;
        rec.geometryChanged = 1;
        ASSERT_EQ(IKSignalMonitor(window, 0, 0, 13), 1);
        ASSERT_EQ(IKSignalMonitor(window, 0, 0, 1), 1);
    }
    // The X window's pixels as xwd dumps them (24-bit true colour).
    Rgb screenshot(unsigned long x_window) {
        Rgb shot;
        ct_test::XwdImage image;
        std::string error;
        const std::string dump = env_.file("shot.xwd");
        std::remove(dump.c_str());
        if (!ct_test::grab_window(xvfb_.display(), x_window, dump, env_.file("xwd.log"), &image,
                                  &error)) {
            ADD_FAILURE() << error;
            return shot;
        }
        shot.width = image.width;
        shot.height = image.height;
        shot.bytes.resize(image.rgb.size() * 3);
        for (size_t i = 0; i < image.rgb.size(); ++i)
            for (int c = 0; c < 3; ++c)
                shot.bytes[i * 3 + size_t(c)] = uint8_t(image.rgb[i] >> (16 - 8 * c));
        return shot;
    }
    // Where data point (x, y) of the wavelength lands in the drawing area,
    // as X column and row.
    void data_to_area(int window, int wave, int x, int y, int& column, int& row) {
        column = row = -1;
        int data[2] = {x, y}, at[2] = {0, 0};
        ASSERT_EQ(IKDataToWin(window, wave, at, data, 1), 1);
        column = at[0];
        row = scb_->windows[window].areaHeight - 1 - at[1];
    }

    ct_test::ArenaEnv env_{"mong"};
    std::optional<ct_test::Xvfb> own_xvfb_;  // a server of this test's own
    ct_test::Xvfb& xvfb_;
    SessionControlBlock* scb_ = nullptr;
};

}  // namespace monitor_test
