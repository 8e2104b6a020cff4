// SlicePlot as a child of a launched session under its own X server, driven
// by xdotool; the canvas is read back with xwd, dialogs from the dialog
// hook's sink.
#include "program_session.hpp"

#include <X11/Xlib.h>
#include <sys/wait.h>

#include <array>
#include <cmath>
#include <filesystem>

#include "formkit/window_lock.h"
#include "imwin/window.h"
#include "imwin/window_graphics.h"

namespace {

using namespace std::chrono_literals;

constexpr int kWindow = 5;

int peak(int, int x, int) {
    return int(100 + 1000 * std::exp(-(x - 16) * (x - 16) / 8.0));
}

int ramps(int w, int x, int) {
    return w == 0 ? 100 + 10 * x : 400 - 10 * x;
}

class SlicePlotGui : public regions_test::ProgramSession {
  protected:
    SlicePlotGui() : ProgramSession("SlicePlot") {}

    bool holds(int window) {
        return ct_test::wait_until([&] {
            char holder[64] = "";
            return WMDoesMonitorLockExist(window, 4, holder) == 1 &&
                   std::string(holder) == "Arbitray Line Profile";
        });
    }
    // The child window of `top` of that size.
    unsigned long child_of_size(unsigned long top, int width, int height) {
        Display* d = XOpenDisplay(xvfb_.display().c_str());
        if (!d) return 0;
        unsigned long found = 0;
        std::vector<Window> todo = {Window(top)};
        while (!todo.empty() && !found) {
            Window w = todo.back();
            todo.pop_back();
            XWindowAttributes a;
            if (XGetWindowAttributes(d, w, &a) && a.width == width && a.height == height &&
                a.map_state == IsViewable)
                found = w;
            Window root = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            if (XQueryTree(d, w, &root, &parent, &children, &n)) {
                for (unsigned i = 0; i < n; ++i) todo.push_back(children[i]);
                if (children) XFree(children);
            }
        }
        XCloseDisplay(d);
        return found;
    }
    // The end points of the newest line the program drew ({-1...} when none).
    std::array<float, 4> newest_line() {
        for (auto* o = static_cast<GraphicsObject*>(IKRtGraphicsListPtr(kWindow)); o;
             o = o->nextObject) {
            if (o->kind != IW_GR_LINE || o->ownerPid != pid_) continue;
            auto* l = imwin::graphics_part<GraphicsLinePart>(o);
            return {l->x1, l->y1, l->x2, l->y2};
        }
        return {-1, -1, -1, -1};
    }
    // Drags a mostly horizontal line from data pixel (x0, y0) to (x1, y1):
    // moves at the end until the line reaches it, then releases.
    bool line(int x0, int y0, int x1, int y1) {
        int c0 = 0, r0 = 0, c1 = 0, r1 = 0;
        data_to_area(kWindow, 0, x0, y0, c0, r0);
        data_to_area(kWindow, 0, x1, y1, c1, r1);
        const std::string overlay = std::to_string(scb_->windows[kWindow].overlayWindow);
        xdotool("mousemove --window " + overlay + " " + std::to_string(c0 + 1) + " " +
                std::to_string(r0 - 1) + " mousedown 1");
        int step = 0;
        // The program may still hold moves made after the one it shows, so
        // every move keeps the end column; the rows differ by at most one.
        const bool drawn = ct_test::wait_until([&] {
            xdotool("mousemove --window " + overlay + " " + std::to_string(c1 + 1) + " " +
                    std::to_string(r1 - 1 - step++ % 2));
            const auto l = newest_line();
            return int(l[0]) == x0 && int(l[1]) == y0 && int(l[2]) == x1 && int(l[3]) == y1;
        });
        xdotool("mouseup 1");
        return drawn;
    }
    // Write To File... and the path typed into its file chooser.
    void write_to(const std::string& path) {
        click("Write To File...");
        click("field:File name");
        xdotool("key --clearmodifiers End");
        xdotool("key --clearmodifiers --delay 0 --repeat 300 BackSpace");
        xdotool("type --delay 5 '" + path + "'");
        xdotool("key --clearmodifiers Return");
    }
};

std::vector<std::string> lines_of(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

TEST_F(SlicePlotGui, LockHeldByAnotherToolEndsTheStart) {
    make_window(kWindow, 1, ramps);
    char holder[64] = "";
    const int slot = WMRequestMonitorLock("Pixel Probe", kWindow, 12, holder);
    ASSERT_GT(slot, 0);
    start({std::to_string(kWindow)}, false);
    const int status = ct_test::wait_child(pid_, 60s);
    pid_ = -1;
    ASSERT_TRUE(WIFEXITED(status)) << output();
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_EQ(texts("ERROR"),
              std::vector<std::string>{
                  "Error from the \"Arbitrary Profile\" tool:\n\nThe \"Pixel Probe\" tool has "
                  "control of input from this window.\nTo look at profiles in this window, you "
                  "will need to close\nthe \"Pixel Probe\" tool."});
    WMReleaseMonitorLock(slot);
}

TEST_F(SlicePlotGui, UsageNeedsOneWindowNumber) {
    // 2^32 + 5 is no window number, though its low 32 bits name window 5.
    make_window(kWindow, 1, ramps);
    const std::vector<std::vector<std::string>> cases = {{"5", "6"}, {"4294967301"}, {"5x"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0]);
        std::remove(sink_.c_str());
        start(args, false);
        const int status = ct_test::wait_child(pid_, 60s);
        pid_ = -1;
        ASSERT_TRUE(WIFEXITED(status)) << output();
        EXPECT_EQ(WEXITSTATUS(status), 255);
        const auto errors = texts("ERROR");
        ASSERT_EQ(errors.size(), 1u) << output();
        EXPECT_EQ(errors[0].rfind("Usage: ", 0), 0u) << errors[0];
        EXPECT_NE(errors[0].find("SlicePlot window_number"), std::string::npos) << errors[0];
    }
}

TEST_F(SlicePlotGui, ProfilesInTheWavelengthColoursAndSettingsWrittenBack) {
    make_window(kWindow, 2, ramps);
    // Both wavelengths shown, in red and green.
    const int colours[5] = {1, 2, 0, 0, 0};
    IKAlColorMode(kWindow, 0);
    ASSERT_EQ(IKAlImgColor(kWindow, colours), 1);
    int codes[5] = {};
    ASSERT_EQ(IKRtImgColor(kWindow, codes), 1);
    start({std::to_string(kWindow)});
    ASSERT_TRUE(holds(kWindow)) << output();
    const std::string top = find("Arbitrary Line Profile");
    ASSERT_FALSE(top.empty()) << names() << output();
    unsigned long canvas = 0;
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return (canvas = child_of_size(std::stoul(top), 500, 200)) != 0; }, 30s));

    // A horizontal line over columns 2 ... 29 of row 10: 28 samples rising
    // (wavelength 0, 120 ... 390) and falling (wavelength 1, 380 ... 110).
    int c0 = 0, r0 = 0, c1 = 0, r1 = 0;
    data_to_area(kWindow, 0, 2, 10, c0, r0);
    data_to_area(kWindow, 0, 29, 10, c1, r1);
    // Inside the zoomed pixels rather than on their edges.
    c0 += 1, c1 += 1, r0 -= 1, r1 -= 1;
    const std::string overlay = std::to_string(scb_->windows[kWindow].overlayWindow);
    xdotool("mousemove --window " + overlay + " " + std::to_string(c0) + " " + std::to_string(r0) +
            " mousedown 1");
    auto rgb_of = [](int code) -> std::array<int, 3> {
        switch (code) {
            case 1:
                return {255, 0, 0};
            case 2:
                return {0, 255, 0};
            case 3:
                return {255, 255, 0};
            case 4:
                return {0x66, 0x66, 0xff};
            case 5:
                return {255, 0, 255};
            case 6:
                return {0, 255, 255};
            default:
                return {255, 255, 255};
        }
    };
    // Autoscale 110 ... 390 on 200 rows: scale 200 / 280, base 78; sample 14
    // lies at column 14 x 500 / 28 = 250.
    const int y0 = 200 + 78 - int(200.0 / 280 * 260), y1 = 200 + 78 - int(200.0 / 280 * 240);
    const auto rgb0 = rgb_of(codes[0]), rgb1 = rgb_of(codes[1]);
    monitor_test::Rgb shot;
    // The motion handler is armed by the press: move within the end pixel
    // until the profiles show.
    int step = 0;
    const bool drawn = ct_test::wait_until(
        [&] {
            xdotool("mousemove --window " + overlay + " " + std::to_string(c1 - step++ % 2) + " " +
                    std::to_string(r1));
            shot = screenshot(canvas);
            return shot.width == 500 && shot.is(250, y0, rgb0[0], rgb0[1], rgb0[2]) &&
                   shot.is(250, y1, rgb1[0], rgb1[1], rgb1[2]);
        },
        30s);
    xdotool("mouseup 1");
    ASSERT_TRUE(drawn) << output() << " codes " << codes[0] << "," << codes[1];
    // The background elsewhere.
    EXPECT_TRUE(shot.is(250, 160, 0x20, 0x20, 0x20));

    // Both options are written to the user's settings.
    click("Show Peak FWHM");
    auto user_file = [&] {
        std::string text;
        std::string cmd = "cat " + env_.home() + "/.celestor_*/user.ctrc 2>/dev/null";
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            char b[256];
            while (std::fgets(b, sizeof b, p)) text += b;
            ::pclose(p);
        }
        return text;
    };
    EXPECT_TRUE(ct_test::wait_until(
        [&] { return user_file().find("CT_APROF_FWHM") != std::string::npos; }, 30s))
        << user_file();
    EXPECT_EQ(user_file().find("CT_APROF_SCALE_AUTO"), std::string::npos);
    EXPECT_EQ(quit(), 0) << output();
}

TEST_F(SlicePlotGui, PeakFwhmShowsWhenSwitchedOn) {
    make_window(kWindow, 1, peak);
    const int colours[5] = {1, 0, 0, 0, 0};
    ASSERT_EQ(IKAlImgColor(kWindow, colours), 1);
    start({std::to_string(kWindow)});
    ASSERT_TRUE(holds(kWindow)) << output();
    const std::string top = find("Arbitrary Line Profile");
    ASSERT_FALSE(top.empty()) << names();
    unsigned long canvas = 0;
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return (canvas = child_of_size(std::stoul(top), 500, 200)) != 0; }, 30s));
    int c0 = 0, r0 = 0, c1 = 0, r1 = 0;
    data_to_area(kWindow, 0, 2, 10, c0, r0);
    data_to_area(kWindow, 0, 29, 10, c1, r1);
    const std::string overlay = std::to_string(scb_->windows[kWindow].overlayWindow);
    xdotool("mousemove --window " + overlay + " " + std::to_string(c0 + 1) + " " +
            std::to_string(r0 - 1) + " mousedown 1");
    // Red pixels in the upper left corner are the FWHM text: the curve lies
    // at the bottom there.
    auto text_pixels = [&](const monitor_test::Rgb& shot) {
        int n = 0;
        for (int y = 0; y < 20 && y < shot.height; ++y)
            for (int x = 0; x < 150 && x < shot.width; ++x) n += shot.is(x, y, 255, 0, 0);
        return n;
    };
    int step = 0;
    monitor_test::Rgb shot;
    // The peak's curve reaches the top of the canvas in its middle.
    ASSERT_TRUE(ct_test::wait_until([&] {
        xdotool("mousemove --window " + overlay + " " + std::to_string(c1 - step++ % 2) + " " +
                std::to_string(r1));
        shot = screenshot(canvas);
        for (int x = 200; x < 300 && shot.width == 500; ++x)
            if (shot.is(x, 0, 255, 0, 0) || shot.is(x, 1, 255, 0, 0)) return true;
        return false;
    })) << output();
    xdotool("mouseup 1");
    EXPECT_EQ(text_pixels(shot), 0);
    click("Show Peak FWHM");
    EXPECT_TRUE(ct_test::wait_until([&] { return text_pixels(screenshot(canvas)) > 20; }))
        << output();
    EXPECT_EQ(quit(), 0) << output();
}

TEST_F(SlicePlotGui, DeletingTheWindowEndsTheProgram) {
    make_window(kWindow, 1, ramps);
    start({std::to_string(kWindow)});
    ASSERT_TRUE(holds(kWindow)) << output();
    IMClose(kWindow);
    ASSERT_EQ(IKDeleteWin(kWindow, 1), 1);
    const int status = ct_test::wait_child(pid_, 30s);
    pid_ = -1;
    ASSERT_TRUE(WIFEXITED(status)) << output();
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SlicePlotGui, SavedProfilesWrittenThroughTheChooserAndNoKeepsTheOldFile) {
    make_window(kWindow, 1, ramps);
    // The first overwrite question is answered No, later ones Yes.
    const std::string answers = env_.file("answers.txt");
    ct_test::write_file(answers, "0\n");
    env_.dir().setenv("WM_DIALOG_ANSWERS", answers);
    const std::string folder = env_.file("out");
    std::filesystem::create_directory(folder);
    const std::string path = folder + "/profiles.slk";
    start({std::to_string(kWindow)});
    ASSERT_TRUE(holds(kWindow)) << output();

    // Columns 2 ... 29 of row 10: 28 samples of 100 + 10 x.
    ASSERT_TRUE(line(2, 10, 29, 10)) << output();
    click("Save");
    write_to(path);
    std::string first;
    ASSERT_TRUE(ct_test::wait_until([&] {
        first = ct_test::read_file(path);
        return !first.empty();
    })) << output()
        << ct_test::read_file(sink_);
    auto lines = lines_of(first);
    ASSERT_GT(lines.size(), 3u);
    EXPECT_EQ(lines[0], "ID;PCelestor Line Profile");
    EXPECT_EQ(lines[1], "B;Y35;X8");
    EXPECT_EQ(lines.back(), "E");
    EXPECT_NE(first.find("C;X1;Y7;K\"120.000000\"\nC;X2;Y7;K\"2\"\nC;X3;Y7;K\"10\"\n"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("C;X1;Y34;K\"390.000000\"\nC;X2;Y34;K\"29\"\n"), std::string::npos);
    EXPECT_TRUE(texts("CONFIRM").empty());

    // The written records were cleared; a new one, and No at the question
    // leaves the file and its folder as they were.
    ASSERT_TRUE(line(4, 12, 13, 12)) << output();
    click("Save");
    write_to(path);
    const std::string question = "File already exists.\nDo you want to Overwrite it?";
    ASSERT_TRUE(wait_text("CONFIRM", question)) << output() << ct_test::read_file(sink_);
    EXPECT_EQ(ct_test::read_file(path), first);
    std::vector<std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        entries.push_back(e.path().filename());
    EXPECT_EQ(entries, std::vector<std::string>{"profiles.slk"});

    // The record stayed: Yes writes it in place of the old file.
    write_to(path);
    std::string second;
    ASSERT_TRUE(ct_test::wait_until([&] {
        second = ct_test::read_file(path);
        return second != first;
    })) << output()
        << ct_test::read_file(sink_);
    EXPECT_EQ(texts("CONFIRM").size(), 2u);
    lines = lines_of(second);
    ASSERT_GT(lines.size(), 3u);
    EXPECT_EQ(lines[1], "B;Y17;X8");
    EXPECT_NE(second.find("C;X1;Y7;K\"140.000000\"\nC;X2;Y7;K\"4\"\nC;X3;Y7;K\"12\"\n"),
              std::string::npos)
        << second;
    EXPECT_TRUE(texts("WARNING").empty()) << ct_test::read_file(sink_);
    EXPECT_EQ(quit(), 0) << output();
}

TEST_F(SlicePlotGui, AFileThatCannotBeCreatedIsNamedAndTheRecordsStay) {
    make_window(kWindow, 1, ramps);
    // A path below a regular file: no user, root included, can create it.
    const std::string plain = env_.file("plain");
    ct_test::write_file(plain, "not a folder");
    const std::string bad = plain + "/profiles.slk";
    start({std::to_string(kWindow)});
    ASSERT_TRUE(holds(kWindow)) << output();

    ASSERT_TRUE(line(2, 10, 29, 10)) << output();
    click("Save");
    write_to(bad);
    ASSERT_TRUE(wait_text("WARNING", "Couldn't write the file " + bad + ":\nNot a directory"))
        << output() << ct_test::read_file(sink_);
    EXPECT_EQ(ct_test::read_file(plain), "not a folder");
    EXPECT_TRUE(texts("CONFIRM").empty());

    // The record is still there: the next export writes it.
    const std::string good = env_.file("profiles.slk");
    write_to(good);
    std::string text;
    ASSERT_TRUE(ct_test::wait_until([&] {
        text = ct_test::read_file(good);
        return !text.empty();
    })) << output()
        << ct_test::read_file(sink_);
    const auto lines = lines_of(text);
    ASSERT_GT(lines.size(), 3u);
    EXPECT_EQ(lines[1], "B;Y35;X8");
    EXPECT_NE(text.find("C;X1;Y7;K\"120.000000\"\nC;X2;Y7;K\"2\"\nC;X3;Y7;K\"10\"\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(texts("WARNING").size(), 1u) << ct_test::read_file(sink_);
    EXPECT_EQ(quit(), 0) << output();
}

}  // namespace
