// The stage view of a running Scanora3D against the real mc770_lv: shown
// at start-up, drawn with the current field, stepped by its arrow keys with
// the compensation after them.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/controller_ini.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/xwd.hpp"
#include "formkit/dialog_hook.h"
#include "imwin/window_tables.h"
#include "program_fixture.hpp"
// After gtest: Xlib defines None.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#undef None

namespace {

using namespace program_test;

class StageViewProgram : public PeerProgramTest {
  protected:
    // The stage view's multi-click time: a release within it of the last
    // one is a double-click (or one burst of plus_z).
    static constexpr unsigned long kMultiClickMs = 350;
    // xdotool, noting the X server's time once a click or release has gone.
    std::string xdotool(const std::vector<std::string>& args) {
        const std::string out = ProgramTest::xdotool(args);
        if (std::find_if(args.begin(), args.end(), [](const std::string& a) {
                return a == "click" || a == "mouseup";
            }) != args.end())
            last_release_ = server_time();
        return out;
    }
    // Waits until the server's clock is past the multi-click time after the
    // last release, so that the next click is one of its own.
    void past_multi_click() {
        EXPECT_TRUE(ct_test::wait_until(
            [&] { return ((server_time() - last_release_) & 0xffffffffUL) > kMultiClickMs; }));
    }
    unsigned long last_release_ = 0;

    // The controller with the simulated stage and I/O board, so that the
    // stage is where its moves put it.
    void start_controller_with_stage() {
        static const char* const kWheel = "400 490 555 650 488 600";
        ASSERT_TRUE(board_.start()) << board_.error();
        ASSERT_TRUE(stage_.start()) << stage_.error();
        ct_test::ControllerOptions options = controller_options();
        options.ini_sections = ct_test::ini::stage_and_wheels(kWheel, kWheel, kWheel) +
                               ct_test::ini::emulated_cameras() +
                               ct_test::ini::board_with_two_shutters();
        ASSERT_TRUE(controller_.start(options)) << controller_.error();
        write_system_description(system_description(controller_.port()));
    }
    // Sends `command` ("AXY,1,2") through a client of its own, before the
    // program connects.
    void tell_controller(const std::string& command) {
        const int fd = ct_test::connect_loopback(controller_.port());
        ASSERT_GE(fd, 0);
        EXPECT_EQ(ct_test::init_handshake(fd), "\\");
        EXPECT_TRUE(ct_test::send_all(fd, command + ";\\"));
        EXPECT_EQ(ct_test::read_frame(fd, 30s), "\\") << command;
        close(fd);
    }
    void move_stage_to(double x, double y) {
        char command[64];
        std::snprintf(command, sizeof command, "AXY,%.1f,%.1f", x, y);
        tell_controller(command);
    }
    // Whether the program warned `text`.
    bool warned(const std::string& tag, const std::string& text) {
        const std::vector<std::string> all =
            formkit::read_dialog_texts(env_.file(tag + ".dialogs"), "WARNING");
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    std::string dialogs(const std::string& tag) {
        return ct_test::read_file(env_.file(tag + ".dialogs"));
    }

    void start_program(Program& p, const std::string& tag,
                       std::vector<std::pair<std::string, std::string>> extra = {}) {
        extra.emplace_back("WM_NAME_WINDOWS", "1");
        extra.emplace_back("WM_DIALOG_SINK", env_.file(tag + ".dialogs"));
        start(p, {"-d"}, tag, extra);
        ASSERT_TRUE(registered(p, 60s)) << p.output();
        ASSERT_TRUE(ct_test::wait_until([&] { return p.printed("Starting main loop...\n"); }))
            << p.output();
    }
    // Top-level window `id` on the screen.
    void geometry(const std::string& id, int* left, int* top, int* width, int* height) {
        std::istringstream shell(xdotool({"getwindowgeometry", "--shell", id}));
        for (std::string line; std::getline(shell, line);) {
            std::sscanf(line.c_str(), "X=%d", left);
            std::sscanf(line.c_str(), "Y=%d", top);
            std::sscanf(line.c_str(), "WIDTH=%d", width);
            std::sscanf(line.c_str(), "HEIGHT=%d", height);
        }
    }
    // The middle of the pixels within 12 of `rgb` in top-level window `id`
    // on the screen (false: none).
    bool middle_of(const std::string& id, uint32_t rgb, int* x, int* y) {
        int left = 0, top = 0, width = 0, height = 0;
        geometry(id, &left, &top, &width, &height);
        ct_test::XwdImage image;
        if (width <= 0 || pixels_near(id, rgb, &image) <= 0) return false;
        long sx = 0, sy = 0, n = 0;
        for (int j = std::max(top, 0); j < std::min(top + height, image.height); ++j)
            for (int i = std::max(left, 0); i < std::min(left + width, image.width); ++i)
                if (near(image.rgb[size_t(j) * size_t(image.width) + size_t(i)], rgb))
                    sx += i, sy += j, n++;
        if (n == 0) return false;
        *x = int(sx / n);
        *y = int(sy / n);
        return true;
    }
    static bool near(uint32_t px, uint32_t rgb) {
        const int dr = int((px >> 16) & 255) - int((rgb >> 16) & 255);
        const int dg = int((px >> 8) & 255) - int((rgb >> 8) & 255);
        const int db = int(px & 255) - int(rgb & 255);
        return std::abs(dr) <= 12 && std::abs(dg) <= 12 && std::abs(db) <= 12;
    }
    // The bounding box of the pixels within `reach` of (x, y) that differ
    // between `then` and `now`; false: none.
    static bool changed(const ct_test::XwdImage& then, const ct_test::XwdImage& now, int x, int y,
                        int reach, int* w, int* h) {
        if (then.width != now.width || then.height != now.height) return false;
        int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
        for (int j = std::max(y - reach, 0); j < std::min(y + reach, now.height); ++j)
            for (int i = std::max(x - reach, 0); i < std::min(x + reach, now.width); ++i) {
                const size_t at = size_t(j) * size_t(now.width) + size_t(i);
                if (then.rgb[at] != now.rgb[at])
                    x0 = std::min(x0, i), y0 = std::min(y0, j), x1 = std::max(x1, i),
                    y1 = std::max(y1, j);
            }
        if (x1 < 0) return false;
        *w = x1 - x0 + 1;
        *h = y1 - y0 + 1;
        return true;
    }
    // The width of the view's drawing area: the widest descendant window
    // below the top level.
    int drawing_area_width(const std::string& view) {
        int area_width = 0;
        const std::string out = env_.file("xwininfo.out");
        ct_test::run_program(
            {"/usr/bin/xwininfo", "-display", xvfb_.display(), "-tree", "-id", view}, out, 20s);
        std::istringstream tree(ct_test::read_file(out));
        int best = 0;
        for (std::string line; std::getline(tree, line);) {
            int w = 0, h = 0, x = 0, y = 0, ax = 0, ay = 0;
            const size_t at = line.find(": (");
            const size_t geometry = line.find(')', at == std::string::npos ? 0 : at);
            if (at == std::string::npos || geometry == std::string::npos) continue;
            if (std::sscanf(line.c_str() + geometry + 1, " %dx%d+%d+%d +%d+%d", &w, &h, &x, &y, &ax,
                            &ay) != 6)
                continue;
            if (h > 150 && w * h > best) best = w * h, area_width = w;
        }
        return area_width;
    }
    // The longest horizontal run of white in the view: the scale bar, 3
    // pixels high, is longer than any text stroke.
    int bar_pixels(const std::string& view) {
        ct_test::XwdImage image;
        if (pixels_near(view, 0xFFFFFF, &image) <= 0) return 0;
        int left = 0, top = 0, width = 0, height = 0;
        geometry(view, &left, &top, &width, &height);
        int best = 0;
        for (int j = std::max(top, 0); j < std::min(top + height, image.height); ++j)
            for (int i = std::max(left, 0), run = 0; i < std::min(left + width, image.width); ++i) {
                run = near(image.rgb[size_t(j) * size_t(image.width) + size_t(i)], 0xFFFFFF)
                          ? run + 1
                          : 0;
                best = std::max(best, run);
            }
        return best;
    }
    // Presses the view's Mark Point tool (the panel's one may lie covered)
    // until the controller has had `count` "MP" commands.
    bool mark_point(const std::string& view, size_t count) {
        auto marks = [&] {
            const std::string console = controller_.console();
            size_t n = 0;
            for (size_t at = console.find("Client command: MP\n"); at != std::string::npos;
                 at = console.find("Client command: MP\n", at + 1))
                n++;
            return n;
        };
        xdotool({"windowraise", view});
        std::istringstream tools(xdotool({"search", "--onlyvisible", "--name", "^Mark Point$"}));
        for (std::string tool; marks() < count && std::getline(tools, tool);) {
            xdotool({"windowraise", view});
            xdotool({"mousemove", "--window", tool, "4", "4"});
            xdotool({"click", "1"});
            ct_test::wait_until([&] { return marks() == count; }, 5s);
        }
        return marks() == count;
    }
    // The stage panel's plus_z arrow in top-level window `main`: arrows
    // carry no name, so the nearest sibling right of the "dZ" field.
    std::string plus_z(const std::string& main) {
        Display* d = XOpenDisplay(xvfb_.display().c_str());
        if (!d) return "";
        auto place = [&](Window w, int* x, int* y) {
            Window root = 0;
            unsigned width = 0, height = 0, border = 0, depth = 0;
            return XGetGeometry(d, w, &root, x, y, &width, &height, &border, &depth) != 0;
        };
        std::string found;
        std::vector<Window> todo = {Window(std::stoul(main))};
        while (!todo.empty() && found.empty()) {
            const Window w = todo.back();
            todo.pop_back();
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(d, w, &root, &parent, &children, &count)) continue;
            for (unsigned i = 0; i < count && found.empty(); i++) {
                char* name = nullptr;
                int fx = 0, fy = 0;
                if (XFetchName(d, children[i], &name) && name &&
                    std::string(name).rfind("field:", 0) == 0 &&
                    std::string(name).find("dZ") != std::string::npos &&
                    place(children[i], &fx, &fy)) {
                    int best = 1 << 30;
                    for (unsigned k = 0; k < count; k++) {
                        int x = 0, y = 0;
                        if (k != i && place(children[k], &x, &y) && y == fy && x > fx && x < best)
                            best = x, found = std::to_string(children[k]);
                    }
                }
                if (name) XFree(name);
                todo.push_back(children[i]);
            }
            if (children) XFree(children);
        }
        XCloseDisplay(d);
        return found;
    }
    // Pixels of the drawing area whose colour lies within 12 of `rgb`.
    int pixels_near(const std::string& id, uint32_t rgb, ct_test::XwdImage* shot = nullptr) {
        ct_test::XwdImage image;
        std::string error;
        // Other windows may cover it: screenshots read the screen. The
        // drawing area's visual packs 24-bit pixels, so the screen is read.
        xdotool({"windowraise", id});
        unsigned long root = 0;
        if (Display* d = XOpenDisplay(xvfb_.display().c_str())) {
            root = DefaultRootWindow(d);
            XCloseDisplay(d);
        }
        if (!ct_test::grab_window(xvfb_.display(), root, env_.file("view.xwd"),
                                  env_.file("xwd.log"), &image, &error)) {
            ADD_FAILURE() << error;
            return -1;
        }
        int n = 0;
        for (uint32_t px : image.rgb)
            if (near(px, rgb)) n++;
        if (shot) *shot = std::move(image);
        return n;
    }
};

TEST_F(StageViewProgram, ShowsAtStartUpAndStepsWithTheArrowKeys) {
    start_controller();
    Program& p = program();
    start_program(p, "view");
    const std::string view = window("^K3DStageView$");
    ASSERT_FALSE(view.empty()) << p.output();
    EXPECT_TRUE(controller_logged({"GET_LIM"})) << controller_.console();

    // The current field's outline in 0.53, 0.58, 0.92.
    EXPECT_TRUE(ct_test::wait_until([&] { return pixels_near(view, 0x8794EB) > 8; })) << p.output();

    // Focus in the drawing area (below the toolbar and the slider row),
    // then the arrow keys.
    xdotool({"mousemove", "--window", view, "40", "300"});
    xdotool({"click", "1"});
    xdotool({"key", "Left"});
    xdotool({"key", "Up"});
    // The steps move without compensation; it follows once the burst ends.
    EXPECT_TRUE(controller_logged({"RX,", ",0", "RY,-", ",0", "RXY,0.0,0.0,1"}))
        << controller_.console();

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The controller's "AXY,x,y,..." commands in its console, in order.
// Times `text` stands in `log`.
size_t count_of(const std::string& log, const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
    return n;
}

std::vector<std::pair<double, double>> xy_moves(const std::string& console) {
    std::vector<std::pair<double, double>> out;
    for (size_t at = console.find("AXY,"); at != std::string::npos;
         at = console.find("AXY,", at + 1)) {
        double x, y;
        if (std::sscanf(console.c_str() + at, "AXY,%lf,%lf", &x, &y) == 2) out.push_back({x, y});
    }
    return out;
}

TEST_F(StageViewProgram, SpiralMosaicWalksASquareSpiralAndReturns) {
    start_controller_with_stage();
    Program& p = program();
    start_program(p, "spiral", {{"K3D_SPIRALMOSAIC_FRAMES", "9"}});
    const std::string view = window("^K3DStageView$");
    const std::string tool = window("^spiral_mosaic$");
    ASSERT_FALSE(tool.empty()) << p.output();
    // The data-collection window may cover the view.
    xdotool({"windowraise", view});
    ct_test::XwdImage before;
    int field_x = 0, field_y = 0, field_w = 0, field_h = 0;
    ASSERT_TRUE(ct_test::wait_until([&] { return middle_of(view, 0x8794EB, &field_x, &field_y); }))
        << p.output();
    ASSERT_GT(pixels_near(view, 0x8794EB, &before), 0);
    {
        // The field outline's extent.
        int x0 = 1 << 30, x1 = -1, y0 = 1 << 30, y1 = -1;
        for (int j = 0; j < before.height; ++j)
            for (int i = 0; i < before.width; ++i)
                if (near(before.rgb[size_t(j) * size_t(before.width) + size_t(i)], 0x8794EB) &&
                    std::abs(i - field_x) < 200 && std::abs(j - field_y) < 200)
                    x0 = std::min(x0, i), x1 = std::max(x1, i), y0 = std::min(y0, j),
                    y1 = std::max(y1, j);
        field_w = x1 - x0 + 1;
        field_h = y1 - y0 + 1;
    }
    ASSERT_GT(field_w, 4);
    xdotool({"mousemove", "--window", tool, "3", "3"});
    xdotool({"click", "1"});
    std::vector<std::pair<double, double>> moves;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            moves = xy_moves(controller_.console());
            return moves.size() >= 9;
        },
        60s))
        << controller_.console();
    // Frames 1 to 8 around the start, then the start again; the steps are
    // those of frame 1 (one step in X) and frame 3 (one step in Y).
    const double x0 = moves[8].first, y0 = moves[8].second;
    const double sx = moves[0].first - x0, sy = moves[2].second - y0;
    EXPECT_GT(std::fabs(sx), 1) << controller_.console();
    const int u[8] = {1, 1, 0, -1, -1, -1, 0, 1}, v[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(moves[size_t(i)].first, x0 + u[i] * sx, 1e-3) << i;
        EXPECT_NEAR(moves[size_t(i)].second, y0 + v[i] * sy, 1e-3) << i;
    }
    EXPECT_NEAR(sx, sy, 1e-3) << "square images step alike";

    // Nine thumbnails tile a square of three fields a side around the start:
    // what changed near the start field spans it.
    const std::string last = "Client command: AXY,";
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            const std::string console = controller_.console();
            const size_t at = console.rfind(last);
            return at != std::string::npos &&
                   console.find("Client command: CAM_READ", at) != std::string::npos;
        },
        60s));
    // Each thumbnail spans 25/26 of its field and the outline's line
    // widens the field, so three of them span 2.4 to 3.2 outlines.
    int w = 0, h = 0, cells = 0;
    EXPECT_TRUE(ct_test::wait_until([&] {
        ct_test::XwdImage now;
        xdotool({"windowraise", view});
        if (pixels_near(view, 0x8794EB, &now) < 0 ||
            !changed(before, now, field_x, field_y, 3 * field_w, &w, &h))
            return false;
        // The middle of every cell of the 3 x 3 square changed.
        cells = 0;
        for (int v = -1; v <= 1; ++v)
            for (int u = -1; u <= 1; ++u) {
                const int i = field_x + u * w / 3, j = field_y + v * h / 3;
                const size_t at = size_t(j) * size_t(now.width) + size_t(i);
                if (at < now.rgb.size() && now.rgb[at] != before.rgb[at]) cells++;
            }
        return w >= 12 * field_w / 5 && w <= 16 * field_w / 5 && std::abs(w - h) <= 2 && cells == 9;
    })) << w
        << " x " << h << " changed for a field of " << field_w << " x " << field_h << ", " << cells
        << " cells";

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// Occurrences of the controller command `word` ("Client command: RX,")
// in the console, by their place.
std::vector<size_t> places(const std::string& console, const std::string& word) {
    std::vector<size_t> out;
    for (size_t at = console.find(word); at != std::string::npos; at = console.find(word, at + 1))
        out.push_back(at);
    return out;
}

// A burst of steps moves without compensation; one compensating move and
// one exposure follow once it ends.
TEST_F(StageViewProgram, AStepBurstIsCompensatedOnceAndThenImaged) {
    start_controller();
    Program& p = program();
    start_program(p, "burst");
    const std::string view = window("^K3DStageView$");
    ASSERT_FALSE(view.empty()) << p.output();
    xdotool({"windowraise", view});
    xdotool({"mousemove", "--window", view, "40", "300"});
    xdotool({"click", "1"});
    const size_t before = controller_.console().size();
    xdotool({"key", "--delay", "30", "Right", "Right", "Right"});
    std::string console;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            console = controller_.console().substr(before);
            const std::vector<size_t> lmc = places(console, "Client command: RXY,0.0,0.0,1");
            return !lmc.empty() &&
                   !places(console.substr(lmc[0]), "Client command: CAM_EXP").empty();
        },
        30s))
        << controller_.console();
    const std::vector<size_t> steps = places(console, "Client command: RX,");
    const std::vector<size_t> lmc = places(console, "Client command: RXY,0.0,0.0,1");
    ASSERT_EQ(steps.size(), 3u) << console;
    ASSERT_EQ(lmc.size(), 1u) << console;
    EXPECT_LT(steps.back(), lmc[0]);
    for (size_t at : steps) EXPECT_EQ(console.compare(console.find('\n', at) - 2, 2, ",0"), 0);
    EXPECT_TRUE(places(console.substr(0, lmc[0]), "Client command: CAM_EXP").empty())
        << "no image before the compensation";

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// Controller commands of `console` that start with one of `words`, as
// their texts ("RZ,-0.500,0"), in order.
std::vector<std::string> commands(const std::string& console,
                                  std::initializer_list<const char*> words) {
    std::vector<std::string> out;
    const std::string mark = "Client command: ";
    for (size_t at = console.find(mark); at != std::string::npos; at = console.find(mark, at + 1)) {
        const size_t from = at + mark.size();
        const std::string line = console.substr(from, console.find('\n', from) - from);
        for (const char* w : words)
            if (line.rfind(w, 0) == 0) out.push_back(w == std::string("CAM_EXP") ? w : line);
    }
    return out;
}

using Commands = std::vector<std::string>;
const char* const kUp = "RZ,-0.500,0";  // plus_z by dZ 0.5, no compensation
const char* const kZLMC = "RZ,0.0,1";

// Three clicks of plus_z within 350 ms move three times without
// compensation, then compensate and expose once; a click well after the
// burst is compensated and imaged on its own.
TEST_F(StageViewProgram, APlusZBurstIsCompensatedOnceAndThenImaged) {
    start_controller_with_stage();
    Program& p = program();
    start_program(p, "zburst");
    const std::string main = window("^K3DMain$");
    ASSERT_FALSE(main.empty()) << p.output();
    // The arrow once the main window's controls are laid out.
    std::string up;
    ASSERT_TRUE(ct_test::wait_until([&] { return !(up = plus_z(main)).empty(); }, 30s))
        << "no plus_z arrow";
    const size_t skip = controller_.console().size();
    auto seen = [&] { return commands(controller_.console().substr(skip), {"RZ,", "CAM_EXP"}); };
    xdotool({"windowraise", main});
    xdotool({"mousemove", "--window", up, "4", "4"});
    xdotool({"click", "--repeat", "3", "--delay", "60", "1"});
    const Commands burst = {kUp, kUp, kUp, kZLMC, "CAM_EXP"};
    ASSERT_TRUE(ct_test::wait_until([&] { return seen().size() >= burst.size(); }, 30s))
        << controller_.console().substr(skip);
    EXPECT_EQ(seen(), burst) << controller_.console().substr(skip);

    // Well after the compensation (its exposure answered, then half a
    // second), one more click starts a burst of its own.
    ASSERT_TRUE(ct_test::wait_until([&] {
        const std::string console = controller_.console().substr(skip);
        const size_t at = console.find("Client command: CAM_EXP");
        return at != std::string::npos &&
               console.find("Client command: CAM_READ", at) != std::string::npos;
    })) << controller_.console().substr(skip);
    past_multi_click();
    xdotool({"windowraise", main});
    xdotool({"mousemove", "--window", up, "4", "4"});
    xdotool({"click", "1"});
    Commands both = burst;
    both.insert(both.end(), {kUp, kZLMC, "CAM_EXP"});
    ASSERT_TRUE(ct_test::wait_until([&] { return seen().size() >= both.size(); }, 30s))
        << controller_.console().substr(skip);
    EXPECT_EQ(seen(), both) << controller_.console().substr(skip);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// With "Allow Lost Motion Compensation (LMC)" off in the settings, each
// click of plus_z exposes at once, and nothing compensates.
TEST_F(StageViewProgram, WithLMCOffEachPlusZClickExposesAtOnce) {
    start_controller_with_stage();
    Program& p = program();
    start_program(p, "zlmcoff");
    const std::string main = window("^K3DMain$");
    ASSERT_FALSE(main.empty()) << p.output();
    // The arrow once the main window's controls are laid out.
    std::string up;
    ASSERT_TRUE(ct_test::wait_until([&] { return !(up = plus_z(main)).empty(); }, 30s))
        << "no plus_z arrow";
    // Options > Settings..., its Misc page, the LMC toggle off.
    const std::string settings = choose(2, 3, "^K3DSettings$");
    ASSERT_FALSE(settings.empty()) << p.output();
    const std::string misc = window("^Misc$");
    ASSERT_FALSE(misc.empty()) << p.output();
    const char* const toggle = "^Allow Lost Motion Compensation \\(LMC\\)$";
    std::string lmc;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            lmc = xdotool({"search", "--onlyvisible", "--name", toggle});
            if (!lmc.empty() && std::isdigit(static_cast<unsigned char>(lmc[0]))) return true;
            xdotool({"windowraise", settings});
            xdotool({"mousemove", "--window", misc, "5", "5"});
            xdotool({"click", "1"});
            return false;
        },
        30s))
        << p.output();
    lmc = lmc.substr(0, lmc.find('\n'));
    xdotool({"mousemove", "--window", lmc, "5", "5"});
    xdotool({"click", "1"});
    ASSERT_TRUE(controller_logged({"Client command: LMC,0\n"})) << controller_.console();

    const size_t skip = controller_.console().size();
    auto seen = [&] { return commands(controller_.console().substr(skip), {"RZ,", "CAM_EXP"}); };
    xdotool({"windowraise", main});
    xdotool({"mousemove", "--window", up, "4", "4"});
    xdotool({"click", "--repeat", "3", "--delay", "60", "1"});
    const Commands each = {kUp, "CAM_EXP", kUp, "CAM_EXP", kUp, "CAM_EXP"};
    ASSERT_TRUE(ct_test::wait_until([&] { return seen().size() >= each.size(); }, 30s))
        << controller_.console().substr(skip);
    // Half a second on, one more click: no compensation came in between.
    past_multi_click();
    xdotool({"mousemove", "--window", up, "4", "4"});
    xdotool({"click", "1"});
    Commands all = each;
    all.insert(all.end(), {kUp, "CAM_EXP"});
    ASSERT_TRUE(ct_test::wait_until([&] { return seen().size() >= all.size(); }, 30s))
        << controller_.console().substr(skip);
    EXPECT_EQ(seen(), all) << controller_.console().substr(skip);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The stage X and Y of the controller's last answer to "C".
bool last_position(const std::string& console, double* x, double* y) {
    const std::string asked = "Client command: C\nResponse to client: ";
    const size_t at = console.rfind(asked);
    return at != std::string::npos &&
           std::sscanf(console.c_str() + at + asked.size(), "%lf,%lf", x, y) == 2;
}

// A drag of the field with Shift keeps the stage X, one with Control the
// stage Y; the other coordinate follows the drop.
TEST_F(StageViewProgram, AModifierDragKeepsOneCoordinate) {
    start_controller();
    Program& p = program();
    start_program(p, "drag");
    const std::string view = window("^K3DStageView$");
    ASSERT_FALSE(view.empty()) << p.output();
    struct Case {
        const char* key;
        bool keeps_x;
    };
    // The field starts at the origin; each drop lies down and right of it
    // on the screen: a higher Y and a lower X.
    double from_x = 0, from_y = 0;
    for (const Case& c : {Case{"shift", true}, Case{"ctrl", false}}) {
        SCOPED_TRACE(c.key);
        int x = 0, y = 0;
        ASSERT_TRUE(ct_test::wait_until([&] { return middle_of(view, 0x8794EB, &x, &y); }))
            << p.output();
        // A release within 350 ms of the last one counts as a double-click.
        past_multi_click();
        const size_t skip = controller_.console().size();
        // The drag starts from where the controller last said the stage is.
        ASSERT_TRUE(last_position(controller_.console(), &from_x, &from_y));
        xdotool({"mousemove", std::to_string(x), std::to_string(y)});
        xdotool({"keydown", c.key});
        xdotool({"mousedown", "1"});
        xdotool({"mousemove", std::to_string(x + 30), std::to_string(y + 25)});
        xdotool({"mousemove", std::to_string(x + 40), std::to_string(y + 30)});
        xdotool({"mouseup", "1"});
        xdotool({"keyup", c.key});
        std::vector<std::pair<double, double>> moves;
        ASSERT_TRUE(ct_test::wait_until(
            [&] {
                moves = xy_moves(controller_.console().substr(skip));
                return !moves.empty();
            },
            30s))
            << controller_.console();
        ASSERT_EQ(moves.size(), 1u);
        if (c.keeps_x) {
            EXPECT_NEAR(moves[0].first, from_x, 1e-3);
            EXPECT_GT(moves[0].second, from_y + 1);
        } else {
            EXPECT_NEAR(moves[0].second, from_y, 1e-3);
            EXPECT_LT(moves[0].first, from_x - 1);
        }
    }

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The scale bar: the longest step of 1000, 500, 400, 300, 200, 100, 50 ...
// µm that spans at most 100 screen pixels, from the pixel size (0.645 µm),
// the zoom and the drawing area's width; the mouse wheel zooms it.
float expected_bar(float um_per_pixel) {
    for (float length : {1000.f, 500.f, 400.f, 300.f, 200.f, 100.f, 50.f, 40.f, 30.f, 20.f, 10.f})
        if (length / um_per_pixel <= 100) return length;
    return 0;
}

TEST_F(StageViewProgram, TheScaleBarFollowsTheWheel) {
    start_controller();
    Program& p = program();
    start_program(p, "wheel");
    const std::string view = window("^K3DStageView$");
    ASSERT_FALSE(view.empty()) << p.output();
    const int area_width = drawing_area_width(view);
    ASSERT_GT(area_width, 100) << "no drawing area";

    const float per_pixel = 5376.0f * 0.645f / float(area_width);
    for (const float zoom : {1.0f, 3.0f}) {
        SCOPED_TRACE(zoom);
        const float bar = expected_bar(per_pixel / zoom);
        ASSERT_GT(bar, 0);
        const int want = int(std::lround(bar / (per_pixel / zoom)));
        int got = 0;
        EXPECT_TRUE(ct_test::wait_until([&] {
            got = bar_pixels(view);
            return std::abs(got - want) <= 2;
        })) << got
            << " pixels, " << want << " wanted for " << bar << " um";
        // Two clicks down take the wheel from 1 to 3.
        xdotool({"mousemove", "--window", view, "40", "300"});
        xdotool({"click", "5"});
        xdotool({"click", "5"});
    }

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// An image taken from the view leaves its thumbnail (grey: the emulated
// camera has no wavelength) where the field is; "c" clears it, gone at
// the next redraw (a wheel step).
TEST_F(StageViewProgram, TheCKeyClearsTheThumbnails) {
    start_controller();
    Program& p = program();
    start_program(p, "thumbs");
    const std::string view = window("^K3DStageView$");
    ASSERT_FALSE(view.empty()) << p.output();
    // Grey pixels, neither black nor the white of the texts and scale bar,
    // in the view.
    auto greys = [&] {
        ct_test::XwdImage image;
        if (pixels_near(view, 0x8794EB, &image) < 0) return -1;
        int left = 0, top = 0, width = 0, height = 0;
        geometry(view, &left, &top, &width, &height);
        int n = 0;
        for (int j = std::max(top, 0); j < std::min(top + height, image.height); ++j)
            for (int i = std::max(left, 0); i < std::min(left + width, image.width); ++i) {
                const uint32_t px = image.rgb[size_t(j) * size_t(image.width) + size_t(i)];
                const int r = int((px >> 16) & 255), g = int((px >> 8) & 255), b = int(px & 255);
                if (r == g && g == b && r > 8 && r < 240) n++;
            }
        return n;
    };
    ASSERT_TRUE(ct_test::wait_until([&] { return pixels_near(view, 0x8794EB) > 8; })) << p.output();
    const int before = greys();
    ASSERT_GE(before, 0);

    xdotool({"windowraise", view});
    xdotool({"mousemove", "--window", view, "40", "300"});
    xdotool({"click", "1"});
    const size_t skip = controller_.console().size();
    xdotool({"key", "Return"});
    ASSERT_TRUE(ct_test::wait_until([&] {
        return controller_.console().find("Client command: CAM_READ", skip) != std::string::npos;
    })) << controller_.console();
    int with = 0;
    EXPECT_TRUE(ct_test::wait_until([&] {
        with = greys();
        return with > before + 100;
    })) << before
        << " grey pixels before, " << with << " after the image";

    xdotool({"key", "c"});
    xdotool({"click", "4"});
    xdotool({"click", "5"});
    int after = 0;
    EXPECT_TRUE(ct_test::wait_until([&] {
        after = greys();
        return after <= before + 20;
    })) << before
        << " grey pixels before, " << with << " with the thumbnail, " << after << " after c";

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// A double-click in the view visits the point closer than 10 pixels to
// it, and none 15 pixels away.
TEST_F(StageViewProgram, ADoubleClickVisitsTheNearbyPoint) {
    start_controller_with_stage();
    Program& p = program();
    start_program(p, "visit");
    const std::string view = window("^K3DStageView$");
    ASSERT_FALSE(view.empty()) << p.output();
    ASSERT_TRUE(mark_point(view, 1)) << controller_.console();
    // Point 1, the current one, in cyan amid the field.
    int x = 0, y = 0;
    ASSERT_TRUE(ct_test::wait_until([&] { return middle_of(view, 0x00FCFC, &x, &y); }))
        << p.output();
    past_multi_click();
    struct Case {
        int offset;
        bool visits;
    };
    for (const Case& c : {Case{15, false}, Case{8, true}}) {
        SCOPED_TRACE(c.offset);
        const size_t skip = controller_.console().size();
        xdotool({"mousemove", std::to_string(x - c.offset), std::to_string(y)});
        xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
        // Something after the clicks shows they were handled: a step.
        past_multi_click();
        const std::string visit = "Client command: VP,1,1\n";
        if (c.visits) {
            EXPECT_TRUE(ct_test::wait_until([&] {
                return controller_.console().find(visit, skip) != std::string::npos;
            })) << controller_.console().substr(skip);
        } else {
            // The next command the program sends comes after the clicks.
            xdotool({"key", "Down"});
            ASSERT_TRUE(ct_test::wait_until([&] {
                return controller_.console().find("Client command: RY,", skip) != std::string::npos;
            })) << controller_.console().substr(skip);
            EXPECT_EQ(controller_.console().find("Client command: VP,", skip), std::string::npos)
                << controller_.console().substr(skip);
            // Back onto point 1.
            xdotool({"key", "Up"});
            ASSERT_TRUE(ct_test::wait_until([&] {
                return places(controller_.console().substr(skip), "Client command: RY,").size() ==
                       2;
            })) << controller_.console().substr(skip);
            past_multi_click();
        }
    }

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The Options menu's two protocol dialogs move the stage to the middle of
// its range: "Center Stage XY" in X and Y, "Zero Stage Z" in Z.
TEST_F(StageViewProgram, TheProtocolDialogsCentreXYAndZeroZ) {
    start_controller();
    Program& p = program();
    start_program(p, "protocols");
    const std::string main = window("^K3DMain$");
    ASSERT_FALSE(main.empty()) << p.output();
    struct Case {
        int item;  // down from the top of the Options menu
        const char *title, *button, *command;
    };
    for (const Case& c :
         {Case{1, "Zero the Stage Z", "Zero Stage Z", "Client command: AZ,0.0,1\n"},
          Case{2, "Center the Stage XY", "Center Stage XY", "Client command: AXY,0.0,0.0,1\n"}}) {
        SCOPED_TRACE(c.title);
        // Options lies two menus right of File; picked by the keyboard.
        std::vector<std::string> keys = {
            "windowfocus", "--sync", main,  "key",   "--clearmodifiers",
            "--delay",     "150",    "F10", "Right", "Right"};
        for (int i = 0; i < c.item; ++i) keys.push_back("Down");
        keys.push_back("Return");
        std::string dialog;
        ASSERT_TRUE(ct_test::wait_until(
            [&] {
                dialog = xdotool(
                    {"search", "--onlyvisible", "--name", std::string("^") + c.title + "$"});
                if (!dialog.empty() && std::isdigit(static_cast<unsigned char>(dialog[0])))
                    return true;
                xdotool(keys);
                return false;
            },
            60s))
            << p.output();
        dialog = dialog.substr(0, dialog.find('\n'));
        xdotool({"windowraise", dialog});
        const size_t skip = controller_.console().size();
        std::string button;
        std::istringstream ids(
            xdotool({"search", "--onlyvisible", "--name", std::string("^") + c.button + "$"}));
        // The dialog's button, not the dialog's own title bar.
        for (std::string id; std::getline(ids, id);)
            if (id != dialog) button = id;
        ASSERT_FALSE(button.empty()) << p.output();
        xdotool({"mousemove", "--window", button, "5", "5"});
        xdotool({"click", "1"});
        EXPECT_TRUE(ct_test::wait_until([&] {
            return controller_.console().find(c.command, skip) != std::string::npos;
        })) << controller_.console().substr(skip);
    }

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

const char* const kOutsideTravel = "Requested location is outside of the stage boundaries.";

// A drop of the field beyond the travel (X from -5000 µm) is refused with
// its warning and moves nothing.
TEST_F(StageViewProgram, ADropBeyondTheTravelIsRefused) {
    start_controller_with_stage();
    move_stage_to(-4800, 0);
    Program& p = program();
    start_program(p, "travel");
    const std::string view = window("^K3DStageView$");
    ASSERT_FALSE(view.empty()) << p.output();
    double from_x = 0, from_y = 0;
    ASSERT_TRUE(ct_test::wait_until([&] {
        return last_position(controller_.console(), &from_x, &from_y);
    })) << controller_.console();
    EXPECT_NEAR(from_x, -4800, 1e-3);
    // Zoomed out to about 17 mm a view (the wheel from 1 to -80), so that a
    // fifth of the view, 3.3 mm, lies beyond the limit 200 µm away.
    xdotool({"windowraise", view});
    xdotool({"mousemove", "--window", view, "40", "300"});
    xdotool({"click", "--repeat", "81", "--delay", "20", "4"});
    int left = 0, top = 0, width = 0, height = 0;
    geometry(view, &left, &top, &width, &height);
    int x = 0, y = 0;
    // Stage X grows leftwards on the screen: the field keeps to the right.
    ASSERT_TRUE(ct_test::wait_until([&] {
        return middle_of(view, 0x8794EB, &x, &y) && x < left + width * 7 / 10;
    })) << x
        << " in " << left << "+" << width;
    past_multi_click();
    const size_t skip = controller_.console().size();
    xdotool({"mousemove", std::to_string(x), std::to_string(y)});
    xdotool({"mousedown", "1"});
    xdotool({"mousemove", std::to_string(x + width / 10), std::to_string(y)});
    xdotool({"mousemove", std::to_string(x + width / 5), std::to_string(y)});
    xdotool({"mouseup", "1"});
    EXPECT_TRUE(ct_test::wait_until([&] { return warned("travel", kOutsideTravel); }))
        << dialogs("travel");
    // A step after the drop: what the program sent in between came first.
    xdotool({"key", "Down"});
    ASSERT_TRUE(controller_logged({"Client command: RY,"})) << controller_.console();
    EXPECT_TRUE(xy_moves(controller_.console().substr(skip)).empty())
        << controller_.console().substr(skip);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// Started 10 µm inside the low X limit, the spiral's frames 1 to 3 lie
// inside the travel and frame 4, one step lower in X, beyond it: the walk
// stops with its warning and returns to the start.
TEST_F(StageViewProgram, SpiralMosaicStopsAtATargetBeyondTheTravel) {
    start_controller_with_stage();
    move_stage_to(-4990, 0);
    Program& p = program();
    start_program(p, "spiral_limit", {{"K3D_SPIRALMOSAIC_FRAMES", "9"}});
    const std::string view = window("^K3DStageView$");
    const std::string tool = window("^spiral_mosaic$");
    ASSERT_FALSE(tool.empty()) << p.output();
    const std::string stopped =
        "Spiral Mosaic stopped because\na location outside of the stage\nboundary was requested.";
    double x0 = 0, y0 = 0;
    ASSERT_TRUE(
        ct_test::wait_until([&] { return last_position(controller_.console(), &x0, &y0); }));
    EXPECT_NEAR(x0, -4990, 1e-3);
    const size_t skip = controller_.console().size();
    auto finished = [&] { return count_of(p.output(), "Internal Command: \"UPDATESETTINGSGUI\""); };
    const size_t walks = finished();
    xdotool({"windowraise", view});
    xdotool({"mousemove", "--window", tool, "3", "3"});
    xdotool({"click", "1"});
    ASSERT_TRUE(ct_test::wait_until([&] { return warned("spiral_limit", stopped); }, 60s))
        << dialogs("spiral_limit") << controller_.console().substr(skip);
    std::vector<std::pair<double, double>> moves;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            moves = xy_moves(controller_.console().substr(skip));
            return moves.size() >= 4;
        },
        60s))
        << controller_.console().substr(skip);
    // The walk's last act, the settings' refresh, follows all its moves.
    ASSERT_TRUE(ct_test::wait_until([&] { return finished() > walks; }, 60s)) << p.output();
    moves = xy_moves(controller_.console().substr(skip));
    ASSERT_EQ(moves.size(), 4u) << controller_.console().substr(skip);
    const int u[3] = {1, 1, 0}, v[3] = {0, 1, 1};
    const double step = moves[0].first - x0;
    EXPECT_GT(step, 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(moves[size_t(i)].first, x0 + u[i] * step, 1e-3) << i;
        EXPECT_NEAR(moves[size_t(i)].second, y0 + v[i] * step, 1e-3) << i;
    }
    EXPECT_NEAR(moves[3].first, x0, 1e-3);
    EXPECT_NEAR(moves[3].second, y0, 1e-3);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// Three points marked along four arrow steps: one screenshot shows the
// field's outline, the trail along the path, each point's number beside
// it in the point's colour and the scale bar.
TEST_F(StageViewProgram, TheViewDrawsTheTrailThePointNumbersAndTheScaleBar) {
    // No thumbnails: nothing else in the view is drawn in the points' grey.
    ASSERT_EQ(IWSetConfigBoolean("K3D_STAGE_SHOW_THUMBNAILS", 0), 1);
    ASSERT_EQ(IWSetConfigBoolean("K3D_STAGE_SHOW_TRAILS", 1), 1);
    ASSERT_EQ(IWSetConfigBoolean("K3D_STAGE_SHOW_NUMBERS", 1), 1);
    start_controller_with_stage();
    Program& p = program();
    start_program(p, "trail");
    const std::string view = window("^K3DStageView$");
    ASSERT_FALSE(view.empty()) << p.output();
    const int area_width = drawing_area_width(view);
    ASSERT_GT(area_width, 100) << "no drawing area";
    // Steps of 150 µm (from 10), so that the points lie apart on the screen.
    const std::string main = window("^K3DMain$");
    for (const char* name : {"^field: *dX$", "^field: *dY$"}) {
        const std::string field = window(name);
        ASSERT_FALSE(field.empty()) << name;
        xdotool({"windowraise", main});
        xdotool({"mousemove", "--window", field, "5", "5"});
        xdotool({"click", "1"});
        xdotool({"key", "End"});
        xdotool({"key", "--repeat", "12", "BackSpace"});
        xdotool({"type", "150"});
        xdotool({"key", "Tab"});
    }
    ct_test::XwdImage before;
    ASSERT_TRUE(ct_test::wait_until([&] { return pixels_near(view, 0x8794EB, &before) > 8; }))
        << p.output();

    const std::string compensation = "Client command: RXY,0.0,0.0,1\n";
    // The stage where the controller last said it is, once `n`
    // compensations have been sent and answered.
    auto settled = [&](size_t n, std::pair<double, double>* at) {
        return ct_test::wait_until([&] {
            const std::string console = controller_.console();
            const std::vector<size_t> done = places(console, compensation);
            if (done.size() != n) return false;
            const size_t from = n ? done.back() : 0;
            return console.find("Client command: C\n", from) != std::string::npos &&
                   last_position(console.substr(from), &at->first, &at->second);
        });
    };
    auto steps = [&](const char* key) {
        past_multi_click();
        xdotool({"windowraise", view});
        xdotool({"mousemove", "--window", view, "40", "300"});
        xdotool({"click", "1"});
        xdotool({"key", "--delay", "30", key, key});
    };
    std::vector<std::pair<double, double>> points(3);
    ASSERT_TRUE(settled(0, &points[0])) << controller_.console();
    ASSERT_TRUE(mark_point(view, 1)) << controller_.console();
    steps("Left");
    ASSERT_TRUE(settled(1, &points[1])) << controller_.console();
    ASSERT_TRUE(mark_point(view, 2)) << controller_.console();
    steps("Up");
    ASSERT_TRUE(settled(2, &points[2])) << controller_.console();
    ASSERT_TRUE(mark_point(view, 3)) << controller_.console();
    EXPECT_NEAR(std::fabs(points[1].first - points[0].first), 300, 1e-3);
    EXPECT_NEAR(std::fabs(points[2].second - points[1].second), 300, 1e-3);

    // Screen places from the field's middle (the current point) and the
    // scale: stage X grows leftwards, stage Y downwards.
    const float zoom = 1 + 1 / 101.0f;  // the wheel's start, 1
    const double per_pixel = 5376.0 * 0.645 / area_width / zoom;
    auto near_any = [](uint32_t px, std::initializer_list<uint32_t> colours) {
        for (uint32_t c : colours)
            if (near(px, c)) return true;
        return false;
    };
    // Label pixels (grey, or cyan for the current point) in the digit's
    // box just above and right of a point, clear of its 4-pixel dot.
    auto label_pixels = [&](const ct_test::XwdImage& image, int x, int y) {
        int n = 0;
        for (int j = std::max(y - 14, 0); j < std::min(y - 2, image.height); ++j)
            for (int i = std::max(x - 1, 0); i < std::min(x + 13, image.width); ++i)
                if (near_any(image.rgb[size_t(j) * size_t(image.width) + size_t(i)],
                             {0xE5E5E5, 0x00FCFC}))
                    n++;
        return n;
    };
    // A trail pixel: the trail's sand colour at any brightness.
    auto trail = [](uint32_t px) {
        const double r = (px >> 16) & 255, g = (px >> 8) & 255, b = px & 255;
        return r > 30 && g / r > 0.85 && g / r < 0.99 && b / r > 0.55 && b / r < 0.8;
    };
    int field_x = 0, field_y = 0;
    std::vector<std::pair<int, int>> screen(3);
    std::string why;
    const int bar_want = int(std::lround(expected_bar(float(per_pixel)) / per_pixel));
    EXPECT_TRUE(ct_test::wait_until([&] {
        ct_test::XwdImage now;
        if (!middle_of(view, 0x8794EB, &field_x, &field_y) || pixels_near(view, 0, &now) < 0)
            return false;
        std::ostringstream out;
        bool ok = true;
        for (size_t k = 0; k < 3; ++k) {
            screen[k] = {
                field_x - int(std::lround((points[k].first - points[2].first) / per_pixel)),
                field_y + int(std::lround((points[k].second - points[2].second) / per_pixel))};
            const int with = label_pixels(now, screen[k].first, screen[k].second);
            const int without = label_pixels(before, screen[k].first, screen[k].second);
            out << "point " << k + 1 << " at " << screen[k].first << "," << screen[k].second << ": "
                << without << " -> " << with << " label pixels; ";
            ok = ok && with >= without + 5;
        }
        // The trail along both legs: at the middle of each, within 3 pixels.
        for (size_t k = 0; k < 2; ++k) {
            const int x = (screen[k].first + screen[k + 1].first) / 2,
                      y = (screen[k].second + screen[k + 1].second) / 2;
            int found = 0;
            for (int j = y - 3; j <= y + 3; ++j)
                for (int i = x - 3; i <= x + 3; ++i)
                    if (j >= 0 && i >= 0 && j < now.height && i < now.width &&
                        trail(now.rgb[size_t(j) * size_t(now.width) + size_t(i)]))
                        found++;
            out << "leg " << k + 1 << ": " << found << " trail pixels; ";
            ok = ok && found > 0;
        }
        const int bar = bar_pixels(view);
        out << "bar " << bar << " of " << bar_want;
        why = out.str();
        return ok && std::abs(bar - bar_want) <= 2;
    })) << why;

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The stage panel's Z marks: the visit tools send nothing until their
// marks exist, then "AZ" to the mark, the middle tool to halfway between
// the two marks. Z is moved from the command-line window.
TEST_F(StageViewProgram, TheZVisitToolsFollowTheirMarks) {
    start_controller_with_stage();
    Program& p = program();
    start_program(p, "zmarks");
    const std::string view = window("^K3DStageView$");
    const std::string main = window("^K3DMain$");
    ASSERT_FALSE(main.empty()) << p.output();
    const std::string entry = command_window();
    ASSERT_FALSE(entry.empty()) << p.output();
    auto move_z = [&](const char* z) {
        const size_t skip = controller_.console().size();
        xdotool({"windowfocus", "--sync", entry});
        // The entry keeps the line before.
        xdotool({"key", "End"});
        xdotool({"key", "--repeat", "30", "BackSpace"});
        xdotool({"type", std::string("IC AZ,") + z});
        xdotool({"key", "Return"});
        ASSERT_TRUE(ct_test::wait_until([&] {
            return controller_.console().find(std::string("Client command: AZ,") + z, skip) !=
                   std::string::npos;
        })) << controller_.console().substr(skip);
    };
    // Clicks every window named `tool` (the panel's and the view's); the
    // "AZ" targets sent, once a step sent after the clicks arrived.
    auto press = [&](const char* tool) {
        const size_t skip = controller_.console().size();
        xdotool({"windowraise", main});
        std::istringstream ids(
            xdotool({"search", "--onlyvisible", "--name", std::string("^") + tool + "$"}));
        for (std::string id; std::getline(ids, id);) {
            xdotool({"mousemove", "--window", id, "4", "4"});
            xdotool({"click", "1"});
        }
        past_multi_click();
        xdotool({"windowraise", view});
        xdotool({"mousemove", "--window", view, "40", "300"});
        xdotool({"click", "1"});
        xdotool({"windowfocus", "--sync", view});
        xdotool({"key", "Down"});
        std::vector<double> targets;
        EXPECT_TRUE(ct_test::wait_until([&] {
            return controller_.console().find("Client command: RY,", skip) != std::string::npos;
        })) << controller_.console().substr(skip);
        const std::string console = controller_.console().substr(skip);
        const std::string mark = "Client command: AZ,";
        for (size_t at = console.find(mark); at != std::string::npos;
             at = console.find(mark, at + 1))
            targets.push_back(std::strtod(console.c_str() + at + mark.size(), nullptr));
        past_multi_click();
        return targets;
    };
    using Targets = std::vector<double>;
    for (const char* tool : {"Visit Z Top", "Visit Z Bottom", "Middle"})
        EXPECT_EQ(press(tool), Targets{}) << tool;

    move_z("20");
    EXPECT_EQ(press("ZTop"), Targets{});
    // One mark: its visit tool goes there, the other and the middle not.
    const Targets top = press("Visit Z Bottom"), bottom = press("Visit Z Top");
    EXPECT_EQ(top, Targets{20}) << "the tool visiting the top mark";
    EXPECT_EQ(bottom, Targets{});
    EXPECT_EQ(press("Middle"), Targets{});

    move_z("-10");
    EXPECT_EQ(press("ZBottom"), Targets{});
    const Targets a = press("Visit Z Top"), b = press("Visit Z Bottom");
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    // The marks are kept in order, whichever tool set which.
    EXPECT_EQ(std::min(a[0], b[0]), -10);
    EXPECT_EQ(std::max(a[0], b[0]), 20);
    EXPECT_EQ(press("Middle"), Targets{5});

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// Z within 5 % of the travel's end (±300 µm here) warns once at start-up;
// the refreshes of the next steps do not warn again.
TEST_F(StageViewProgram, TheZNearLimitWarningShowsOnce) {
    start_controller_with_stage();
    tell_controller("AZ,280");
    Program& p = program();
    start_program(p, "zlimit");
    const std::string view = window("^K3DStageView$");
    ASSERT_FALSE(view.empty()) << p.output();
    const std::string text =
        "Warning: The current stage Z coordinate is near one\nof the stage's Z travel limits. "
        "Consider using the\n\"Zero the Stage Z\" procedure from the Options Menu\nto put the "
        "stage in its optimal working range.";
    auto shown = [&] {
        const std::vector<std::string> all =
            formkit::read_dialog_texts(env_.file("zlimit.dialogs"), "WARNING");
        return std::count(all.begin(), all.end(), text);
    };
    EXPECT_TRUE(ct_test::wait_until([&] { return shown() == 1; })) << dialogs("zlimit");
    xdotool({"windowraise", view});
    xdotool({"mousemove", "--window", view, "40", "300"});
    xdotool({"click", "1"});
    xdotool({"windowfocus", "--sync", view});
    const size_t skip = controller_.console().size();
    xdotool({"key", "--delay", "500", "Down", "Up", "Down"});
    ASSERT_TRUE(ct_test::wait_until([&] {
        return places(controller_.console().substr(skip), "Client command: RXY,0.0,0.0,1").size() >=
                   1 &&
               places(controller_.console().substr(skip), "Client command: RY,").size() == 3;
    })) << controller_.console().substr(skip);
    // One more step and its compensation: the refreshes before it are done.
    const size_t last = controller_.console().size();
    xdotool({"key", "Up"});
    ASSERT_TRUE(ct_test::wait_until([&] {
        const std::string console = controller_.console().substr(last);
        const size_t step = console.find("Client command: RY,");
        return step != std::string::npos &&
               console.find("Client command: RXY,0.0,0.0,1", step) != std::string::npos;
    })) << controller_.console().substr(skip);
    EXPECT_EQ(shown(), 1) << dialogs("zlimit");

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// Center, then a click in data-collection window 21 (its image shown at
// zoom 1): the stage moves to put the clicked pixel in the middle. Center
// cancelled leaves a click in the window without effect.
TEST_F(StageViewProgram, CentringOnAClickedPixelMovesTheStage) {
    start_controller_with_stage();
    Program& p = program();
    start_program(p, "centre");
    const std::string view = window("^K3DStageView$");
    ASSERT_FALSE(view.empty()) << p.output();
    // An image in window 21, taken from the view.
    xdotool({"windowraise", view});
    xdotool({"mousemove", "--window", view, "40", "300"});
    xdotool({"click", "1"});
    xdotool({"windowfocus", "--sync", view});
    xdotool({"key", "Return"});
    ASSERT_TRUE(controller_logged({"Client command: CAM_READ"})) << controller_.console();
    const unsigned long image = IW_imwin_ptr ? IW_imwin_ptr->windows[21].imageWindow : 0;
    ASSERT_NE(image, 0u);
    const std::string image_id = std::to_string(image);
    double x = 0, y = 0;
    ASSERT_TRUE(last_position(controller_.console(), &x, &y));
    auto showing = [&](const char* pattern) {
        const std::string out = xdotool({"search", "--onlyvisible", "--name", pattern});
        return !out.empty() && std::isdigit(static_cast<unsigned char>(out[0]));
    };
    auto centre_tool = [&] {
        std::istringstream ids(xdotool({"search", "--onlyvisible", "--name", "^Center$"}));
        for (std::string id; std::getline(ids, id);) {
            xdotool({"windowraise", window("^K3DMain$")});
            xdotool({"mousemove", "--window", id, "4", "4"});
            xdotool({"click", "1"});
            if (ct_test::wait_until([&] { return showing("^Center Object$"); }, 5s)) return true;
        }
        return false;
    };
    // Window pixel (i, j) shows image pixel (i, 511 - j), rows bottom-up;
    // the pixel clicked comes to the middle (256, 256), 0.645 µm a pixel.
    // A pixel's slack: the pointer's hot spot.
    const int clicks[2][2] = {{100, 60}, {180, 140}};
    for (const auto& c : clicks) {
        SCOPED_TRACE(c[0]);
        ASSERT_TRUE(centre_tool()) << p.output();
        const size_t skip = controller_.console().size();
        xdotool({"windowraise", image_id});
        xdotool({"mousemove", "--window", image_id, std::to_string(c[0]), std::to_string(c[1])});
        xdotool({"click", "1"});
        std::vector<std::pair<double, double>> moves;
        std::string after;
        ASSERT_TRUE(ct_test::wait_until([&] {
            after = controller_.console().substr(skip);
            moves = xy_moves(after);
            // The new image, taken where the move put the stage.
            return !moves.empty() && after.find("Client command: CAM_READ") != std::string::npos;
        })) << controller_.console().substr(skip);
        ASSERT_EQ(moves.size(), 1u) << after;
        EXPECT_NEAR(moves[0].first, x + 0.645 * (256 - c[0]), 0.645 * 1.5);
        EXPECT_NEAR(moves[0].second, y + 0.645 * (256 - (511 - c[1])), 0.645 * 1.5);
        x = moves[0].first;
        y = moves[0].second;
        EXPECT_TRUE(ct_test::wait_until([&] { return !showing("^Center Object$"); }))
            << "the request ends with the click";
    }

    // Cancelled, a click in the window moves nothing.
    ASSERT_TRUE(centre_tool()) << p.output();
    const std::string dialog = window("^Center Object$");
    std::string cancel;
    {
        std::istringstream ids(xdotool({"search", "--onlyvisible", "--name", "^Cancel$"}));
        for (std::string id; std::getline(ids, id);) cancel = id;
    }
    ASSERT_FALSE(cancel.empty());
    xdotool({"windowraise", dialog});
    xdotool({"mousemove", "--window", cancel, "4", "4"});
    xdotool({"click", "1"});
    EXPECT_TRUE(ct_test::wait_until([&] { return !showing("^Center Object$"); }));
    EXPECT_TRUE(ct_test::wait_until([&] {
        return p.printed("Updating Status Message: \"Canceled.\"");
    })) << p.output();
    const size_t skip = controller_.console().size();
    xdotool({"windowraise", image_id});
    xdotool({"mousemove", "--window", image_id, "100", "60"});
    xdotool({"click", "1"});
    past_multi_click();
    xdotool({"windowraise", view});
    xdotool({"mousemove", "--window", view, "40", "300"});
    xdotool({"click", "1"});
    xdotool({"windowfocus", "--sync", view});
    xdotool({"key", "Down"});
    ASSERT_TRUE(ct_test::wait_until([&] {
        return controller_.console().find("Client command: RY,", skip) != std::string::npos;
    })) << controller_.console().substr(skip);
    EXPECT_TRUE(xy_moves(controller_.console().substr(skip)).empty())
        << controller_.console().substr(skip);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The stage panel's Z view (35 µm over its height, the current Z in the
// middle): a drag of the current Z line by 8 µm moves 5 µm, the most a drag
// moves; a click above the line steps up by dZ.
TEST_F(StageViewProgram, TheZViewDragsAndStepsTheFocus) {
    start_controller_with_stage();
    Program& p = program();
    start_program(p, "zview");
    const std::string main = window("^K3DMain$");
    ASSERT_FALSE(main.empty()) << p.output();
    // The Z view: the main window's one drawing area 20 pixels wide.
    std::string zview;
    int height = 0;
    {
        const std::string out = env_.file("xwininfo.out");
        ct_test::run_program(
            {"/usr/bin/xwininfo", "-display", xvfb_.display(), "-tree", "-id", main}, out, 20s);
        std::istringstream tree(ct_test::read_file(out));
        for (std::string line; std::getline(tree, line);) {
            unsigned long id = 0;
            int w = 0, h = 0;
            const size_t at = line.find(": (");
            const size_t geometry = line.find(')', at == std::string::npos ? 0 : at);
            if (at == std::string::npos || geometry == std::string::npos ||
                std::sscanf(line.c_str(), " 0x%lx", &id) != 1 ||
                std::sscanf(line.c_str() + geometry + 1, " %dx%d", &w, &h) != 2)
                continue;
            if (w == 20 && h >= 100) zview = std::to_string(id), height = h;
        }
    }
    ASSERT_FALSE(zview.empty()) << p.output();
    const double per_pixel = 35.0 / height;
    const int line = int(std::lround(17.5 / per_pixel));  // Z 0
    xdotool({"windowraise", main});
    const size_t skip = controller_.console().size();
    xdotool({"mousemove", "--window", zview, "10", std::to_string(line)});
    xdotool({"mousedown", "1"});
    xdotool({"mousemove", "--window", zview, "10", std::to_string(line + 10)});
    xdotool({"mousemove", "--window", zview, "10",
             std::to_string(line + int(std::lround(8 / per_pixel)))});
    xdotool({"mouseup", "1"});
    EXPECT_TRUE(controller_logged({"Client command: RZ,5.0000,1\n"})) << controller_.console();

    // Above the line (lower Z): one step up by dZ (0.5), without compensation.
    past_multi_click();
    xdotool({"mousemove", "--window", zview, "10", "4"});
    xdotool({"click", "1"});
    EXPECT_TRUE(ct_test::wait_until([&] {
        return controller_.console().find("Client command: RZ,-0.500,0\n", skip) !=
               std::string::npos;
    })) << controller_.console().substr(skip);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

}  // namespace
