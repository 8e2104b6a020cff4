// DorvinPsfGauge in a launched session with the real engine: the run on a
// bead window, the width labels on its frames, the histogram on the screen,
// a cancelled run, refused inputs and the end when the window closes.
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <set>

#include "graph_screen.hpp"
#include "loccommon/loc_table.hpp"
#include "movie.hpp"
#include "program_session.hpp"
#include "formkit/window_lock.h"

namespace {

using namespace std::chrono_literals;

constexpr int kWindow = 5, kSize = 96, kFrames = 3;

class PsfGaugeSession : public loc_test::ProgramSession {
  protected:
    // Point-sampled Gaussian beads of sigma 1.5 pixels on a grid, Poisson
    // noise, 0.1 um pixels, 680 nm: a file, shown in the session's window.
    void beadWindow() {
        std::vector<std::vector<float>> frames;
        ASSERT_NE(open_window(kWindow, kSize, kSize, 1, 1, kFrames), nullptr);
        const float spacing[3] = {0.1f, 0.1f, 0.1f};
        ASSERT_EQ(IMAlDel(kWindow, spacing), 0);
        ASSERT_EQ(IMAlWav2(kWindow, 0, 680.0f), 0);
        std::mt19937_64 rng(123);
        std::uniform_real_distribution<double> offset(-0.5, 0.5);
        std::vector<std::pair<double, double>> beads;
        for (int r = 12; r < kSize - 8; r += 16)
            for (int c = 12; c < kSize - 8; c += 16)
                beads.push_back({r + offset(rng), c + offset(rng)});
        for (int t = 0; t < kFrames; ++t) {
            std::vector<uint16_t> plane(kSize * kSize);
            for (int r = 0; r < kSize; ++r)
                for (int c = 0; c < kSize; ++c) {
                    double mu = 10;
                    for (const auto& [br, bc] : beads)
                        mu += 30000 / (2 * M_PI * 2.25) *
                              std::exp(-((r - br) * (r - br) + (c - bc) * (c - bc)) / 4.5);
                    std::poisson_distribution<int> noise(mu);
                    plane[r * kSize + c] = static_cast<uint16_t>(std::min(noise(rng), 65535));
                }
            ASSERT_TRUE(write_plane(kWindow, kSize, kSize, 0, 0, t, plane));
            frames.emplace_back(plane.begin(), plane.end());
        }
        movie::Spec spec;
        spec.columns = spec.rows = kSize;
        spec.pixelSize = 0.1f;
        spec.wavelength = 680;
        file_ = env_.file("beads.lv");
        ASSERT_TRUE(movie::write(file_, spec, frames));
        ASSERT_EQ(IWAlFilename(kWindow, 0, file_.c_str()), 1);
    }
    std::string file_;

    // The 600 x 400 graph below the shell's window.
    Window graphWindow(Window top) {
        const auto found = graph_screen::windows_sized(xvfb_.display(), top, 600, 400);
        return found.empty() ? 0 : found[0];
    }
    void click_window(Window w, int dx, int dy) {
        Display* d = XOpenDisplay(xvfb_.display().c_str());
        ASSERT_NE(d, nullptr);
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(d, w, DefaultRootWindow(d), dx, dy, &x, &y, &child);
        XCloseDisplay(d);
        xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    }
    // Makes the base's bin folder a folder of links to the stage's programs
    // (once), so that one program can be replaced.
    std::string own_bin() {
        namespace fs = std::filesystem;
        const fs::path bin = env_.base() + "/bin";
        if (fs::is_symlink(bin)) {
            const fs::path stage = fs::read_symlink(bin);
            fs::remove(bin);
            fs::create_directories(bin / "x86_64");
            for (const auto& e : fs::directory_iterator(stage / "x86_64"))
                fs::create_symlink(e.path(), bin / "x86_64" / e.path().filename());
        }
        return (bin / "x86_64").string();
    }
    std::string privateFile(const char* stem) {
        return env_.home() + "/.celestor_private/" + stem + std::to_string(pid_) + ".txt";
    }
    // The label texts and places on the window, as "text x y".
    std::multiset<std::string> labels() {
        std::multiset<std::string> out;
        for (const auto* o : objects(kWindow, IW_GR_STRING, pid_)) {
            const auto* s = imwin::graphics_part<GraphicsStringPart>(o);
            char line[96];
            std::snprintf(line, sizeof line, "%s %.1f %.1f", s->chars, s->x, s->y);
            out.insert(line);
        }
        return out;
    }
    // The labels the table's events of a frame should have.
    static std::multiset<std::string> expected(const std::string& table, int frame) {
        std::multiset<std::string> out;
        loccommon::LocalizationEvent* events = nullptr;
        int count = 0;
        if (loccommon::loadEvents(table.c_str(), &events, &count) != 0) return out;
        for (int i = 0; i < count; ++i) {
            if (events[i].frame != frame) continue;
            char line[96];
            std::snprintf(line, sizeof line, "%.3f %.1f %.1f", events[i].psfWidth,
                          events[i].x / 100.0 + 2, events[i].y / 100.0 + 2);
            out.insert(line);
        }
        std::free(events);
        return out;
    }
};

TEST_F(PsfGaugeSession, FitsTheBeadsOfAWindowAndLabelsThem) {
    beadWindow();
    start("DorvinPsfGauge", {"-input", std::to_string(kWindow)});
    const std::string table = privateFile("psfgaugeout_");
    click("  Do It  ");
    ASSERT_FALSE(find("Localization PSF Analysis finished", 120s).empty())
        << output() << dialogs() << names();
    // 680 nm x 0.21 / NA 1.0 / 100 nm gives a starting sigma of 1.428.
    EXPECT_NE(output().find("\nPsfGauge Command and Args: \n" + env_.base() +
                            "/bin/x86_64/PsfGauge " + file_ + " " + table +
                            " -numericalAperture 1.00000 -psfSigma 1.42800 -overlapThreshold "
                            "0.10000 -intensityThresholdFactor 6.00000 -statusFile " +
                            privateFile("PsfGauge_stat_") + " -X 0:95 -Y 0:95 -T 0:2:1 \n\n" +
                            "Output File will be " + table + "\n"),
              std::string::npos)
        << output();
    // The log and status files went with the run.
    struct stat st;
    EXPECT_NE(::stat(privateFile("PsfGauge_stat_").c_str(), &st), 0);
    EXPECT_NE(
        ::stat((env_.home() + "/.celestor_private/psf_gauge_" + std::to_string(pid_) + "_LOG.txt")
                   .c_str(),
               &st),
        0);

    // The widths of the shown frame stand next to its beads, and follow a
    // change of frame.
    const auto frame0 = expected(table, 0);
    ASSERT_GE(frame0.size(), 20u);
    EXPECT_TRUE(ct_test::wait_until([&] { return labels() == frame0; }));
    ASSERT_EQ(IWAlDisSec_ZWT(kWindow, 0, 0, 1), 1);
    ASSERT_EQ(IWDisplay(kWindow), 1);
    const auto frame1 = expected(table, 1);
    EXPECT_TRUE(ct_test::wait_until([&] { return labels() == frame1; })) << output();

    // A click into the graph marks a width: blue bars and the red marker.
    const std::string shell = find("PSF Width");
    ASSERT_FALSE(shell.empty()) << names();
    const Window graph = graphWindow(std::stoul(shell));
    ASSERT_NE(graph, 0u);
    // A bar's pixel, where a click lies inside the widths' range.
    int bx = -1, by = -1;
    ASSERT_TRUE(ct_test::wait_until([&] {
        const monitor_test::Rgb shot = screenshot(graph);
        for (int y = 0; y < shot.height && bx < 0; ++y)
            for (int x = 0; x < shot.width && bx < 0; ++x)
                if (shot.is(x, y, 0, 0, 255)) bx = x, by = y;
        return bx >= 0;
    }));
    click_window(graph, bx, by + 2);
    EXPECT_TRUE(ct_test::wait_until([&] {
        const monitor_test::Rgb shot = screenshot(graph);
        bool red = false;
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x) red = red || shot.is(x, y, 255, 0, 0);
        return red;
    }));
    EXPECT_TRUE(ct_test::wait_until([&] {
        return names().find("Graph PSF Size Factor ") != std::string::npos;
    })) << names();

    // A cancelled run keeps the labels of the last result.
    const std::string bin = own_bin();
    std::filesystem::remove(bin + "/PsfGauge");
    ct_test::write_file(bin + "/PsfGauge", "#!/bin/sh\nexit 2\n");
    ::chmod((bin + "/PsfGauge").c_str(), 0755);
    click("  Do It  ");
    ASSERT_FALSE(find("Localization PSF Analysis canceled", 60s).empty()) << output() << names();
    EXPECT_EQ(labels(), frame1);

    // An input that does not exist is refused, and so is a run of it; the
    // last table stays.
    std::filesystem::remove(bin + "/PsfGauge");
    std::filesystem::create_symlink(std::string(std::getenv("CT_STAGE")) + "/bin/x86_64/PsfGauge",
                                    bin + "/PsfGauge");
    click("  Do It  ");
    // The third run has started and ended once the button reads "  Do It  "
    // again (its status line then shows the picked width).
    auto runs = [&] {
        int n = 0;
        const std::string out = output();
        for (std::size_t at = 0; (at = out.find("Output File will be", at)) != std::string::npos;
             ++at)
            ++n;
        return n;
    };
    ASSERT_TRUE(ct_test::wait_until([&] { return runs() == 3; })) << output();
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            const std::string n = names();
            return n.find("Cancel\n") == std::string::npos &&
                   n.find("  Do It  ") != std::string::npos;
        },
        120s))
        << names();
    EXPECT_EQ(::stat(table.c_str(), &st), 0);
    type_into("field: Input", env_.file("none.lv"));
    EXPECT_TRUE(wait_record("ERROR", "\"" + env_.file("none.lv") + "\" is not a valid input."))
        << dialogs() << names();
    click("  Do It  ");
    EXPECT_TRUE(wait_record("WARNING", "Can not access the Image Data file.")) << dialogs();
    EXPECT_EQ(::stat(table.c_str(), &st), 0);

    // An image with panels, and a window showing a database image.
    const std::string panels = env_.file("panels.lv");
    {
        const int s = 8473;
        ASSERT_EQ(IMOpen(s, panels.c_str(), "new"), 0);
        ASSERT_EQ(IMCrHdr3(s, 16, 16, 1, 1, 1, 2, 0, 6), 0);
        std::vector<float> plane(16 * 16, 1.0f);
        for (int i = 0; i < 2; ++i) ASSERT_EQ(IMWrSec(s, plane.data()), 0);
        ASSERT_EQ(IMWrHdr(s, "panels", 0, 1, 1, 1), 0);
        ASSERT_EQ(IMClose(s), 0);
    }
    type_into("field: Input", panels);
    EXPECT_TRUE(
        wait_record("WARNING", "This tool is not compatible with\nimages containing panels."))
        << dialogs();
    ASSERT_NE(open_window(6, 16, 16), nullptr);
    ASSERT_EQ(IWAlFilename(6, 0, "vaultex:pdi:/project/beads/beads_01"), 1);
    type_into("field: Input", "6");
    EXPECT_TRUE(wait_record("WARNING",
                            "An image being viewed from the database\ncannot be analyzed "
                            "directly. You must\ndownload the image from the database to\nthe "
                            "local computer for SI Reconstruction to work."))
        << dialogs();
    EXPECT_EQ(::kill(pid_, 0), 0);
}

TEST_F(PsfGaugeSession, ADraggedRegionIsWidenedTo64) {
    beadWindow();
    place(kWindow, 2 * kSize + 14, 2 * kSize + 14, 2);
    ASSERT_EQ(IKDisplay(kWindow), 1);
    start("DorvinPsfGauge", {"-input", std::to_string(kWindow)});
    click("Select Region");
    // The drag waits for the tool to hold the window's pointer input.
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            char holder[64] = "";
            return WMDoesMonitorLockExist(kWindow, 4, holder) == 1 &&
                   std::string(holder) == "Select Region";
        },
        30s))
        << dialogs();
    // A 20 x 20 drag from data (10, 10).
    ImageWindowRecord* rec = &scb_->windows[kWindow];
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    auto screen = [&](int x, int y) {
        int column = 0, row = 0, sx = 0, sy = 0;
        data_to_area(kWindow, 0, x, y, column, row);
        Window child = 0;
        XTranslateCoordinates(display, rec->imageWindow, DefaultRootWindow(display), column, row,
                              &sx, &sy, &child);
        return std::to_string(sx) + " " + std::to_string(sy);
    };
    const std::string away = screen(60, 60), from = screen(10, 10), middle = screen(20, 20),
                      to = screen(29, 29);
    XCloseDisplay(display);
    xdotool("mousemove " + away);
    xdotool("mousemove " + from + " mousedown 1");
    xdotool("mousemove " + middle);
    xdotool("mousemove " + to + " mouseup 1");
    click("  Do It  ");
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return output().find("Output File will be") != std::string::npos; }, 60s))
        << output();
    EXPECT_NE(output().find(" -X 10:73 -Y 10:73 "), std::string::npos) << output();
}

TEST_F(PsfGaugeSession, ClosingTheWindowEndsTheProgram) {
    beadWindow();
    start("DorvinPsfGauge", {"-input", std::to_string(kWindow)});
    // A pick before any run has nothing to show.
    const std::string shell = find("PSF Width");
    ASSERT_FALSE(shell.empty()) << names();
    const Window graph = graphWindow(std::stoul(shell));
    ASSERT_NE(graph, 0u);
    click_window(graph, 300, 200);
    EXPECT_TRUE(wait_record("WARNING", "Range is too large for histogram calculation"))
        << dialogs();
    ASSERT_EQ(IWDeleteWin(kWindow, 1), 1);
    EXPECT_EQ(wait_exit(), 0) << output();
}

TEST_F(PsfGaugeSession, WithoutASessionQuitsWithOne) {
    ASSERT_EQ(launcher("stop"), 0);
    start("DorvinPsfGauge", {}, false);
    EXPECT_EQ(wait_exit(), 1);
    EXPECT_NE(output().find("Error: Celestor must be active to run the Localization PSF Tool.\n"),
              std::string::npos)
        << output();
    ASSERT_EQ(launcher("start"), 0);
}

}  // namespace
