// RegionColoc as a child of a launched session under its own X server:
// refused inputs, a run into a result window read back section by section,
// and a picked plot point marking its pixels on the result window.
#include "program_session.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "ct_test/file_size_limit.hpp"
#include "imwin/imfile.h"
#include "imwin/imwin.h"
#include "imwin/window.h"
#include "imwin/window_graphics.h"

namespace {

using namespace std::chrono_literals;
using regions_test::kNx;
using regions_test::kNy;

constexpr int kWindow = 5, kResult = 3, kTimes = 3;

class RegionColocGui : public regions_test::ProgramSession {
  protected:
    RegionColocGui() : ProgramSession("RegionColoc") {}
    // 0 the input field; 1 the output field, which follows the input's
    // caption and is named by its chooser button.
    void type_field(int index, const std::string& text) {
        std::vector<std::string> fields = all_named(index == 0 ? "field: Input " : "field:Output");
        ASSERT_EQ(fields.size(), size_t(1)) << names();
        type_into_window(fields[0], text);
    }
};

int channel(int w, int x, int y) {
    if (w == 0) return 100 + 10 * x + y;
    if (w == 1) return 50 + 20 * x + 7 * (y % 5);
    return 9;
}

TEST_F(RegionColocGui, RefusedInputs) {
    make_window(kWindow, 1, channel);
    // Two wavelengths, but two panels.
    make_window(7, 2, channel);
    scb_->windows[7].info->panels = 2;
    start({});
    struct Case {
        const char* text;
        const char* kind;
        const char* message;
    } cases[] = {
        {"abc", "ERROR", "Colocalization analysis requires a Window as input"},
        {"5", "WARNING",
         "You must have an image with at least\ntwo wavelengths for Colocalization analysis"},
        {"7", "WARNING", "This tool is not compatible with\nimages containing panels."},
    };
    for (const Case& c : cases) {
        type_field(0, c.text);
        EXPECT_TRUE(wait_text(c.kind, c.message)) << c.text << "\n"
                                                  << ct_test::read_file(sink_) << names();
    }
    click("  Do It  ");
    EXPECT_TRUE(wait_text("ERROR", "Provide a valid file name\nor window number for Image 1."));
    // A two-wavelength window as its own output.
    make_window(6, 2, channel);
    type_field(0, "6");
    type_field(1, "6");
    click("  Do It  ");
    EXPECT_TRUE(wait_text("ERROR", "The output image must be different from the input"))
        << ct_test::read_file(sink_);
    EXPECT_EQ(quit(), 0);
}

TEST_F(RegionColocGui, RunWritesTheResultWindowAndAPickMarksIt) {
    make_window(kWindow, 3, channel, kTimes);
    // The plot bounds, and so the product's scale, come from these.
    ASSERT_EQ(IMAlWavMM(kWindow, 0, 100, 433), 0);
    ASSERT_EQ(IMAlWavMM(kWindow, 1, 50, 698), 0);
    start({});
    type_field(0, std::to_string(kWindow));
    type_field(1, std::to_string(kResult));
    click("  Do It  ");
    // The product's statistics are the last thing a run writes.
    const float s = 433.0f * 698.0f / 65535.0f;
    int stream = 0;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            float lo = 0, hi = 0, mean = 0;
            if (IMOpen(9, std::to_string(kResult).c_str(), "ro") != 0) return false;
            if (IMRtWavMMM(9, 2, &lo, &hi, &mean) == 0 && hi > 0) return (stream = 9) > 0;
            IMClose(9);
            return false;
        },
        30s))
        << output() << ct_test::read_file(sink_) << names();
    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0;
    IMRtXY(stream, &nx, &ny);
    IMRtZWT2(stream, &nz, &nw, &nt);
    EXPECT_EQ(nx, kNx);
    EXPECT_EQ(ny, kNy);
    EXPECT_EQ(nz, 1);
    EXPECT_EQ(nw, 3);
    EXPECT_EQ(nt, kTimes);
    float product = 0;
    IMRtWav2(stream, 2, &product);
    EXPECT_EQ(int(product), IWRtSpecialWavelengthValue("product"));
    IMAlCon(stream, 1);
    std::vector<float> plane(size_t(kNx) * kNy);
    double sum = 0;
    float top = 0;
    for (int t = 0; t < kTimes; ++t)
        for (int w = 0; w < 3; ++w) {
            ASSERT_EQ(IMPosnZWT(stream, 0, w, t), 0);
            ASSERT_EQ(IMRdSec(stream, plane.data()), 0);
            for (int y = 0; y < kNy; ++y)
                for (int x = 0; x < kNx; ++x) {
                    const float a = float(channel(0, x, y)), b = float(channel(1, x, y));
                    const float want = w == 0 ? a : w == 1 ? b : a * b / s;
                    const float got = plane[size_t(y) * kNx + x];
                    // Written back in the input's unsigned 16-bit pixels.
                    ASSERT_NEAR(got, want, w == 2 ? 1.0f : 0.0f) << x << " " << y << " " << w;
                    if (w == 2) {
                        sum += got;
                        top = std::max(top, want);
                    }
                }
        }
    // The product's header statistics cover every pixel written.
    float lo = 0, hi = 0, mean = 0;
    IMRtWavMMM(stream, 2, &lo, &hi, &mean);
    // A new result is not saved: closing it asks first.
    EXPECT_EQ(IWRtWinSavedFlag(stream), 0);
    EXPECT_NEAR(lo, 100.0f * 50 / s, 1.0f);
    EXPECT_NEAR(hi, top, 1.0f);
    EXPECT_NEAR(mean, sum / (double(kNx) * kNy * kTimes), 1.0);
    IMClose(stream);

    // Picking a yellow plot point marks its pixel centres on the result.
    bool yellow = false;
    std::string plot;
    int px = 0, py = 0;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            std::istringstream ids(
                xdotool("search --onlyvisible --name '^Colocalization Analysis$'"));
            for (std::string id; std::getline(ids, id) && !yellow;) {
                xdotool("windowmove --sync " + id + " 0 0");
                monitor_test::Rgb shot = screenshot(std::stoul(id));
                for (int y = 0; y < shot.height && !yellow; ++y)
                    for (int x = 0; x < shot.width && !yellow; ++x)
                        if ((yellow = shot.is(x, y, 255, 255, 0))) {
                            plot = id;
                            px = x + 1;
                            py = y + 1;
                        }
            }
            return yellow;
        },
        30s))
        << output() << names();
    ASSERT_EQ(IKRtGraphicsListPtr(kResult), nullptr);
    xdotool("mousemove --window " + plot + " " + std::to_string(px) + " " + std::to_string(py) +
            " click 1");
    EXPECT_TRUE(ct_test::wait_until([&] { return IKRtGraphicsListPtr(kResult) != nullptr; }))
        << output();
    EXPECT_EQ(quit(), 0);
    EXPECT_TRUE(texts("ERROR").empty()) << ct_test::read_file(sink_);
}

// Every pixel of every time point shares one value pair but one pixel of
// the last time point: picking that lone plot point shows its time point.
TEST_F(RegionColocGui, PickingALonePointShowsItsTimePoint) {
    ASSERT_NE(open_window(kWindow, kNx, kNy, 1, 3, kTimes), nullptr);
    constexpr int kX = 7, kY = 5;
    for (int t = 0; t < kTimes; ++t)
        for (int w = 0; w < 3; ++w) {
            std::vector<uint16_t> plane(size_t(kNx) * kNy, uint16_t(w == 0   ? 120
                                                                    : w == 1 ? 80
                                                                             : 9));
            if (t == kTimes - 1 && w < 2) plane[size_t(kY) * kNx + kX] = w == 0 ? 400 : 600;
            ASSERT_TRUE(write_plane(kWindow, kNx, kNy, 0, w, t, plane));
        }
    IKAlFilename(kWindow, 0, env_.file("cells.lv").c_str());
    place(kWindow, kNx * 2 + 14, kNy * 2 + 14, 2);
    ASSERT_EQ(IMAlWavMM(kWindow, 0, 100, 433), 0);
    ASSERT_EQ(IMAlWavMM(kWindow, 1, 50, 698), 0);
    start({});
    type_field(0, std::to_string(kWindow));
    type_field(1, std::to_string(kResult));
    click("  Do It  ");
    // The lone point lies right of the shared one: the rightmost yellow
    // pixel of the plot.
    std::string plot;
    int px = -1, py = -1;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            std::istringstream ids(
                xdotool("search --onlyvisible --name '^Colocalization Analysis$'"));
            for (std::string id; std::getline(ids, id);) {
                xdotool("windowmove --sync " + id + " 0 0");
                monitor_test::Rgb shot = screenshot(std::stoul(id));
                int left = shot.width, right = -1;
                for (int y = 0; y < shot.height; ++y)
                    for (int x = 0; x < shot.width; ++x)
                        if (shot.is(x, y, 255, 255, 0)) {
                            left = std::min(left, x);
                            if (x > right) {
                                right = x;
                                py = y;
                            }
                        }
                // Two points apart, not one.
                if (right - left > 20) {
                    plot = id;
                    px = right;
                    return true;
                }
            }
            return false;
        },
        30s))
        << output() << names();
    // The run leaves its last time point shown: show the first.
    for (int wave = 0; wave < 3; ++wave) ASSERT_EQ(IKAlDisSec_ZWT(kResult, 0, wave, 0), 1);
    int z = -1, w = -1, t = -1;
    xdotool("mousemove --window " + plot + " " + std::to_string(px - 1) + " " +
            std::to_string(py + 1) + " click 1");
    EXPECT_TRUE(ct_test::wait_until([&] {
        return IKRtDisSec_ZWT(kResult, &z, &w, &t) == 1 && t == kTimes - 1 && z == 0;
    })) << output()
        << " t=" << t;
    EXPECT_NE(IKRtGraphicsListPtr(kResult), nullptr);
    EXPECT_EQ(quit(), 0);
}

// Time points 1 to 10 by 3 (counted from 1) give four result time points,
// and the header label becomes a title line of the result.
TEST_F(RegionColocGui, TimeRangeByDetailsAndHeaderLabel) {
    constexpr int kAll = 10;
    make_window(kWindow, 2, channel, kAll);
    for (int t = 0; t < kAll; ++t)
        ASSERT_TRUE(write_plane(kWindow, kNx, kNy, 0, 0, t,
                                std::vector<uint16_t>(size_t(kNx) * kNy, uint16_t(200 + t))));
    ASSERT_EQ(IMAlWavMM(kWindow, 0, 200, 209), 0);
    ASSERT_EQ(IMAlWavMM(kWindow, 1, 50, 698), 0);
    start({});
    type_field(0, std::to_string(kWindow));
    click("Details...");
    ASSERT_FALSE(find("Region Details").empty()) << names();
    std::vector<std::string> times = all_named("field:Time \\(Start/End/Inc\\)");
    ASSERT_EQ(times.size(), 3u) << names();
    type_into_window(times[2], "3");
    type_into("field:Header Label", "cells at 37C");
    type_field(1, std::to_string(kResult));
    click("  Do It  ");
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            float lo = 0, hi = 0, mean = 0;
            if (IMOpen(9, std::to_string(kResult).c_str(), "ro") != 0) return false;
            if (IMRtWavMMM(9, 2, &lo, &hi, &mean) == 0 && hi > 0) return true;
            IMClose(9);
            return false;
        },
        30s))
        << output() << ct_test::read_file(sink_) << names();
    int nz = 0, nw = 0, nt = 0;
    IMRtZWT2(9, &nz, &nw, &nt);
    EXPECT_EQ(nt, 4);
    IMAlCon(9, 1);
    std::vector<float> plane(size_t(kNx) * kNy);
    for (int i = 0; i < nt; ++i) {
        ASSERT_EQ(IMPosnZWT(9, 0, 0, i), 0);
        ASSERT_EQ(IMRdSec(9, plane.data()), 0);
        EXPECT_EQ(plane[0], float(200 + 3 * i)) << i;
    }
    char titles[10 * 80 + 1] = {};
    int count = 0;
    IMRtLab(9, titles, &count);
    ASSERT_GE(count, 1);
    EXPECT_EQ(std::string(titles + (count - 1) * 80, 12), "cells at 37C");
    IMClose(9);
    EXPECT_EQ(quit(), 0);
}

// A region cut from the window into a result file, read by an independent
// reader of the header and sections.
TEST_F(RegionColocGui, RegionIntoAResultFile) {
    make_window(kWindow, 2, channel, 2);
    ASSERT_EQ(IMAlWavMM(kWindow, 0, 100, 433), 0);
    ASSERT_EQ(IMAlWavMM(kWindow, 1, 50, 698), 0);
    start({});
    type_field(0, std::to_string(kWindow));
    click("Details...");
    std::vector<std::string> box = all_named("field:X/Y/Width/Height");
    ASSERT_EQ(box.size(), 4u) << names();
    type_into_window(box[2], "10");
    type_into_window(box[3], "8");
    type_into_window(box[0], "4");
    type_into_window(box[1], "3");
    const std::string dir = env_.file("out");
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    type_field(1, dir + "/res.lv");
    click("  Do It  ");
    std::string path;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            for (const char* name : {"res_CLC.lv", "res.lv"}) {
                const std::string p = dir + "/" + name;
                float lo = 0, hi = 0, mean = 0;
                if (IMOpen(9, p.c_str(), "ro") != 0) continue;
                bool done = IMRtWavMMM(9, 2, &lo, &hi, &mean) == 0 && hi > 0;
                IMClose(9);
                if (done) path = p;
                return done;
            }
            return false;
        },
        30s))
        << output() << ct_test::read_file(sink_) << names();
    EXPECT_EQ(quit(), 0);
    const float s = 433.0f * 698.0f / 65535.0f;
    ct_test::write_file(
        env_.file("read.py"),
        "import struct, sys\n"
        "d = open(sys.argv[1], 'rb').read()\n"
        "nx, ny, ns, mode, x0, y0, z0 = struct.unpack_from('<7i', d, 0)\n"
        "ext, = struct.unpack_from('<i', d, 92)\n"
        "nt, = struct.unpack_from('<H', d, 180)\n"
        "nw, = struct.unpack_from('<H', d, 196)\n"
        "waves = struct.unpack_from('<3h', d, 198)\n"
        "lo, hi = struct.unpack_from('<2f', d, 144)\n"
        "size = nx * ny * 2\n"
        "s = " +
            std::to_string(s) +
            "\n"
            "bad = 0\n"
            "for w in range(3):\n"
            "    for t in range(nt):\n"
            "        k = t + nt * w\n"
            "        v = struct.unpack_from('<%dH' % (nx * ny), d, 1024 + ext + k * size)\n"
            "        for j in range(ny):\n"
            "            for i in range(nx):\n"
            "                x, y = i + 3, j + 2\n"
            "                a, b = 100 + 10 * x + y, 50 + 20 * x + 7 * (y % 5)\n"
            "                want = [a, b, a * b / s][w]\n"
            "                bad += abs(v[j * nx + i] - want) > 1\n"
            "print(nx, ny, ns, mode, x0, y0, z0, nt, nw, waves[2], int(hi), bad)\n");
    const std::string out = env_.file("read.txt");
    ASSERT_EQ(ct_test::run_program({"/usr/bin/python3", env_.file("read.py"), path}, out), 0)
        << ct_test::read_file(out);
    const int a = 100 + 10 * 12 + 9, b = 50 + 20 * 12 + 7 * 4;
    std::ostringstream want;
    want << "10 8 6 6 3 2 0 2 3 " << IWRtSpecialWavelengthValue("product") << " "
         << int(float(a) * b / s) << " 0\n";
    EXPECT_EQ(ct_test::read_file(out), want.str());
}

// A result file that cannot take the sections (the program's files may not
// grow past 3000 bytes, so the second section's write fails) ends the run
// with the error.
TEST_F(RegionColocGui, AResultFileThatCannotBeWrittenFailsTheRun) {
    make_window(kWindow, 2, channel, 2);
    before_exec_ = [] {
        // Kept for the program that this child becomes.
        new ct_test::FileSizeLimit(3000);
    };
    start({});
    type_field(0, std::to_string(kWindow));
    const std::string result = env_.file("full.lv");
    type_field(1, result);
    click("  Do It  ");
    // The name may have gained the result's suffix.
    const std::string error = "Unable to write " + env_.file("full");
    ASSERT_TRUE(ct_test::wait_until([&] {
        for (const std::string& t : texts("ERROR"))
            if (t.rfind(error, 0) == 0) return true;
        return false;
    })) << output()
        << ct_test::read_file(sink_);
    EXPECT_EQ(quit(), 0);
}

// Without a session the program says so and ends with status 255.
TEST(RegionColocAlone, NoSessionEndsWith255) {
    ct_test::ArenaEnv env("rcol");
    const std::string program = std::string(std::getenv("CT_STAGE")) + "/bin/x86_64/RegionColoc";
    const std::string log = env.file("log.txt");
    EXPECT_EQ(ct_test::run_program({program}, log), 255);
    EXPECT_NE(ct_test::read_file(log).find("Celestor must be running to start Colocalization.\n"),
              std::string::npos);
}

}  // namespace
