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
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ct_test/arena_env.hpp"
#include "ct_test/process.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "ct_test/xvfb.hpp"
#include "imwin/imwin.h"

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

class MonitorSession : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
        env_.dir().setenv("CT_SIZE", "64");
        ASSERT_EQ(launcher("start"), 0) << ct_test::read_file(env_.file("launcher.log"));
        ASSERT_EQ(IWAttach(), 1);
        scb_ = IW_imwin_ptr;
    }
    void TearDown() override {
        IWDetach();
        EXPECT_EQ(launcher("stop"), 0) << ct_test::read_file(env_.file("launcher.log"));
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
        std::string dump = env_.file("shot.xwd"), log = env_.file("xwd.log");
        std::remove(dump.c_str());
        char id[32];
        std::snprintf(id, sizeof id, "0x%lx", x_window);
        Rgb shot;
        if (run_program(
                {"/usr/bin/xwd", "-display", xvfb_.display(), "-id", id, "-silent", "-out", dump},
                log) != 0) {
            ADD_FAILURE() << "xwd failed: " << ct_test::read_file(log);
            return shot;
        }
        std::ifstream in(dump, std::ios::binary);
        std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        auto word = [&](int i) {
            const uint8_t* p = file.data() + 4 * i;
            return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        };
        if (file.size() < 100) {
            ADD_FAILURE() << "short xwd dump";
            return shot;
        }
        uint32_t header = word(0), width = word(4), height = word(5), order = word(7);
        uint32_t bits = word(11), line = word(12), ncolors = word(19);
        uint32_t masks[3] = {word(14), word(15), word(16)};
        size_t start = header + 12 * size_t(ncolors);
        if (bits != 32 || file.size() < start + size_t(line) * height) {
            ADD_FAILURE() << "unexpected xwd dump: " << bits << " bits";
            return shot;
        }
        shot.width = int(width);
        shot.height = int(height);
        shot.bytes.resize(size_t(width) * height * 3);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* p = file.data() + start + size_t(y) * line + 4 * x;
                uint32_t v = order == 0 ? uint32_t(p[0]) | uint32_t(p[1]) << 8 |
                                              uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                                        : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 |
                                              uint32_t(p[2]) << 8 | p[3];
                for (int c = 0; c < 3; ++c) {
                    uint32_t m = masks[c], shift = 0;
                    while (m && !(m >> shift & 1)) ++shift;
                    shot.bytes[(size_t(y) * width + x) * 3 + c] = uint8_t((v & m) >> shift);
                }
            }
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
    ct_test::Xvfb xvfb_;
    SessionControlBlock* scb_ = nullptr;
};

}  // namespace monitor_test
