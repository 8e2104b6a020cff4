// Colocalization as a child of a launched session under its own X server:
// refused inputs, and a scatter plot of a region's pixels.
#include "program_session.hpp"

#include <algorithm>
#include <cmath>

#include "formkit/dialog_hook.h"
#include "imwin/window.h"
#include "imwin/window_graphics.h"
#include "regions/polygon.h"

namespace {

using namespace std::chrono_literals;
using regions_test::kNx;
using regions_test::kNy;

// Stream and window number that the tests fill and type into the program. It also ends the name of
// the shared region block, 2D_POLYGON_LIST_5.
constexpr int kWindow = 5;

class ColocalizationGui : public regions_test::ProgramSession {
  protected:
    ColocalizationGui() : ProgramSession("Colocalization") {}
};

// The second channel is exactly 2 * first - 150, so the pixels lie on one straight line: pixel (1,
// 1) gives 111 and 72.
int two_channels(int w, int x, int y) {
    return w == 0 ? 100 + 10 * x + y : 50 + 20 * x + 2 * y;
}

// All the inputs go to one running program, so each refusal must also leave the field ready for
// the next. No window is made here, so 7 passes as a number and fails only when it is opened.
TEST_F(ColocalizationGui, InputsThatAreNoWindowsAreRefused) {
    start({});
    struct Case {
        const char* text;
        const char* kind;
        const char* message;
    } cases[] = {
        {"abc", "ERROR", "Colocalization analysis requires a Window as input"},
        {"0", "WARNING", "Window \"0\" is not valid"},
        {"100", "WARNING", "Window \"100\" is not valid"},
        {"7", "WARNING", "Could not open window 7"},
    };
    for (const Case& c : cases) {
        type_into("field:Input Window", c.text);
        EXPECT_TRUE(wait_text(c.kind, c.message)) << c.text << "\n" << ct_test::read_file(sink_);
    }
    EXPECT_EQ(quit(), 0);
}

TEST_F(ColocalizationGui, DoItPlotsTheRegionPixelsAndAPickMarksThem) {
    make_window(kWindow, 2, two_channels);
    // The plot's axes and the line's ends come from the channels' ranges.
    IMAlWavMMM(kWindow, 0, 100, 433, 250);
    IMAlWavMMM(kWindow, 1, 50, 716, 350);
    start({});
    type_into("field:Input Window", std::to_string(kWindow));
    // The program's region set of the window, once its context is open.
    const std::string block = "2D_POLYGON_LIST_" + std::to_string(kWindow);
    Polygon** heads = nullptr;
    // The program creates this block, so the lookup gives null until it has taken the window. Only
    // then is there a list to add a region to.
    ASSERT_TRUE(ct_test::wait_until([&] {
        heads = static_cast<Polygon**>(IWRtNamedSHMAdd(block.c_str()));
        return heads != nullptr;
    })) << output()
        << ct_test::read_file(sink_);
    // A closed triangle on section 0, as another editor of the set adds it.
    ASSERT_EQ(polygon_lock_acquire(kWindow), 1);
    Polygon* g = polygon_alloc();
    ASSERT_NE(g, nullptr);
    g->number = 1;
    g->pointCount = 3;
    g->points[0] = {4, 4, 0};
    g->points[1] = {20, 4, 0};
    g->points[2] = {4, 18, 0};
    g->closed = 1;
    heads[0] = g;
    polygon_lock_release(kWindow);

    click("Do It");
    // The plot window shows yellow points on its black graph.
    bool yellow = false;
    std::string plot;
    int px = 0, py = 0;
    // Each try takes a fresh search and fresh screenshots, since the window may not be there or
    // not yet drawn. An empty search result just leads to another try.
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            std::istringstream ids(
                xdotool("search --onlyvisible --name '^Colocalization Analysis$'"));
            for (std::string id; std::getline(ids, id) && !yellow;) {
                xdotool("windowmove --sync " + id + " 0 0");  // wholly on the screen
                monitor_test::Rgb shot = screenshot(std::stoul(id));
                for (int y = 0; y < shot.height && !yellow; ++y)
                    for (int x = 0; x < shot.width && !yellow; ++x)
                        if ((yellow = shot.is(x, y, 255, 255, 0))) {
                            plot = id;
                            // One pixel right and down of the hit, to aim the click into the
                            // point's mark and not at its edge.
                            px = x + 1;
                            py = y + 1;
                        }
            }
            return yellow;
        },
        30s))
        << output() << names();
    // The regression line is drawn in red over the points.
    {
        monitor_test::Rgb shot = screenshot(std::stoul(plot));
        int red = 0;
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x) red += shot.is(x, y, 255, 0, 0);
        // A count well above a few stray pixels, so that a line must have been drawn.
        EXPECT_GT(red, 100);
    }
    // Picking a point marks its pixels on the window.
    ASSERT_EQ(IKRtGraphicsListPtr(kWindow), nullptr);
    xdotool("mousemove --window " + plot + " " + std::to_string(px) + " " + std::to_string(py) +
            " click 1");
    EXPECT_TRUE(ct_test::wait_until([&] { return IKRtGraphicsListPtr(kWindow) != nullptr; }))
        << output();
    EXPECT_EQ(quit(), 0);
    EXPECT_TRUE(texts("ERROR").empty()) << ct_test::read_file(sink_);
}

// A 3 x 3 patch at (4..6, 4..6) whose pixels lie far apart on the plot.
int patch(int, int x, int y) {
    // The channel is ignored, so both channels agree and the points lie on the diagonal. The nine
    // values run from 1000 to 9000 in steps of 1000: (6, 4) gives 3000, (4, 5) gives 4000.
    return x >= 4 && x <= 6 && y >= 4 && y <= 6 ? 1000 + 1000 * (x - 4) + 3000 * (y - 4) : 0;
}

TEST_F(ColocalizationGui, OnePickedPointShowsItsTimePointAndMarksThePixelCentre) {
    make_window(kWindow, 2, patch, 2);
    start({});
    type_into("field:Input Window", std::to_string(kWindow));
    const std::string block = "2D_POLYGON_LIST_" + std::to_string(kWindow);
    Polygon** heads = nullptr;
    ASSERT_TRUE(ct_test::wait_until([&] {
        heads = static_cast<Polygon**>(IWRtNamedSHMAdd(block.c_str()));
        return heads != nullptr;
    })) << output();
    // A closed triangle over the patch on time point 1 only.
    ASSERT_EQ(IMOpen(21, std::to_string(kWindow).c_str(), "ro"), 0);
    int list = 0;
    IMRtSecNum(21, 0, 0, 1, &list);
    IMClose(21);
    ASSERT_EQ(polygon_lock_acquire(kWindow), 1);
    Polygon* g = polygon_alloc();
    ASSERT_NE(g, nullptr);
    g->number = 1;
    g->pointCount = 3;
    // The long side is x + y = 13, so the patch corner (6, 6) is still inside. Pixels of the
    // triangle outside the patch are 0 in both channels and share one place on the plot.
    g->points[0] = {3, 3, 0};
    g->points[1] = {10, 3, 0};
    g->points[2] = {3, 10, 0};
    g->closed = 1;
    heads[list] = g;
    polygon_lock_release(kWindow);
    int z = -1, w = -1, t = -1;
    IKRtDisSec_ZWT(kWindow, &z, &w, &t);
    // The window starts at time 0, so finding it at time 1 later can only come from the pick.
    ASSERT_EQ(t, 0);

    click("Do It");
    std::string plot;
    int px = 0, py = 0;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            std::istringstream ids(
                xdotool("search --onlyvisible --name '^Colocalization Analysis$'"));
            for (std::string id; std::getline(ids, id) && plot.empty();) {
                xdotool("windowmove --sync " + id + " 0 0");
                monitor_test::Rgb shot = screenshot(std::stoul(id));
                for (int y = 0; y < shot.height && plot.empty(); ++y)
                    for (int x = 0; x < shot.width && plot.empty(); ++x)
                        if (shot.is(x, y, 255, 255, 0)) {
                            plot = id;
                            px = x + 1;
                            py = y + 1;
                        }
            }
            return !plot.empty();
        },
        30s))
        << output() << names();
    xdotool("mousemove --window " + plot + " " + std::to_string(px) + " " + std::to_string(py) +
            " click 1");
    // One point: the window moves to its time point and marks the centre of
    // its pixel there.
    ASSERT_TRUE(ct_test::wait_until([&] {
        IKRtDisSec_ZWT(kWindow, &z, &w, &t);
        return t == 1;
    })) << output();
    EXPECT_EQ(z, 0);
    // The head of the graphics list is taken as the latest mark. Its kind is asserted before the
    // part is read as a point set.
    auto* newest = static_cast<GraphicsObject*>(IKRtGraphicsListPtr(kWindow));
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(newest->time, 1);
    ASSERT_EQ(newest->kind, IW_GR_POINT_SET);
    const auto* part = imwin::graphics_part<GraphicsPointSetPart>(newest);
    ASSERT_EQ(part->pointCount, 1);
    const float mx = part->points[0], my = part->points[1];
    // Pixel 4 spans 4 to 5 and has its centre at 4.5, so a fraction of one half means a centre.
    EXPECT_EQ(mx - std::floor(mx), 0.5f);
    EXPECT_EQ(my - std::floor(my), 0.5f);
    // The patch centres are 4.5, 5.5 and 6.5; a zero pixel beside the patch, such as (3, 3), would
    // fail these bounds.
    EXPECT_GE(mx, 4.0f);
    EXPECT_LE(mx, 7.0f);
    EXPECT_GE(my, 4.0f);
    EXPECT_LE(my, 7.0f);
    EXPECT_EQ(quit(), 0) << output();
    EXPECT_TRUE(texts("ERROR").empty()) << ct_test::read_file(sink_);
}

TEST_F(ColocalizationGui, GetPicksOnTheWindowWithABoxWhileHeld) {
    make_window(kWindow, 2, two_channels);
    start({});
    type_into("field:Input Window", std::to_string(kWindow));
    // The region block serves as the sign that the program has opened the window; a press before
    // that could come too early.
    ASSERT_TRUE(ct_test::wait_until([&] {
        return IWRtNamedSHMAdd(("2D_POLYGON_LIST_" + std::to_string(kWindow)).c_str()) != nullptr;
    })) << output();
    const std::vector<std::string> gets = all_named(" Get ");
    ASSERT_EQ(gets.size(), 2u) << names();
    // Both buttons carry the same name, so they are told apart by position: index 1 belongs to the
    // second channel.
    press(gets[1]);
    // The second channel's pick: the box follows the press and goes at release.
    int cx = 0, cy = 0;
    // Pressing the button brings the window to channel 1. Waiting for that keeps the mouse press
    // below from landing on the other channel.
    ASSERT_TRUE(ct_test::wait_until([&] {
        int z = 0, w = 0, t = 0;
        IKRtDisSec_ZWT(kWindow, &z, &w, &t);
        return w == 1;
    })) << output();
    // Turns data pixel (10, 12) of channel 1 into the window coordinates that xdotool needs.
    data_to_area(kWindow, 1, 10, 12, cx, cy);
    const std::string overlay = std::to_string(scb_->windows[kWindow].overlayWindow);
    // Button down without release, so that the box can be seen while held. The release is sent
    // separately once it has appeared.
    xdotool("mousemove --window " + overlay + " " + std::to_string(cx) + " " + std::to_string(cy) +
            " mousedown 1");
    EXPECT_TRUE(ct_test::wait_until([&] { return IKRtGraphicsListPtr(kWindow) != nullptr; }))
        << output();
    xdotool("mouseup 1");
    EXPECT_TRUE(ct_test::wait_until([&] { return IKRtGraphicsListPtr(kWindow) == nullptr; }))
        << output();
    EXPECT_EQ(quit(), 0);
    EXPECT_TRUE(texts("ERROR").empty()) << ct_test::read_file(sink_);
}

// Without a session the program says so and ends with status 255.
TEST(ColocalizationAlone, NoSessionEndsWith255) {
    ct_test::ArenaEnv env("col");
    const std::string program = std::string(std::getenv("CT_STAGE")) + "/bin/x86_64/Colocalization";
    const std::string log = env.file("log.txt");
    // An exit status keeps only its low eight bits, so 255 is also what an exit with -1 shows.
    EXPECT_EQ(ct_test::run_program({program}, log), 255);
    EXPECT_NE(ct_test::read_file(log).find("Celestor must be running to start Colocalization.\n"),
              std::string::npos);
}

}  // namespace
