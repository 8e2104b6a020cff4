/*
 * These tests drive the plot library through a live X display and judge it by what comes out:
 * window dumps, screen grabs, JPEG files, PostScript pages and the arguments handed to lp. Each
 * test passes its body to in_child, builds a graph there, usually with three_sets, and compares
 * pixels or text at places computed from data coordinates. Outside programs run through output_of,
 * whose log file is read back as a string. Message boxes are checked through the text file named
 * to WMSetDialogHook, so that call has to come before the action whose message is expected.
 * Anything that depends on the X server is polled with wait_until and drain rather than read once.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <X11/Xutil.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "ct_test/xwd.hpp"
#include "imwin/session.h"
#include "plot_fixture.hpp"

namespace {

using formkit_test::FormTest;
using namespace plot_test;

// A file that can't be opened gives an empty string, the same as an empty file, so a check that
// expects text fails on a missing file without a separate test.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Any failure of stat counts as absent, including a missing parent folder or a link that points
// nowhere.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A program's standard output (and error) through a file.
std::string output_of(const std::vector<std::string>& argv, const std::string& log,
                      int* status = nullptr) {
    // Several calls share one log name, so the old log goes first and the text returned can only
    // come from this run.
    unlink(log.c_str());
    int rc = ct_test::run_program(argv, log);
    if (status) *status = rc;
    return slurp(log);
}

// The top-level shell whose window has that title, or NULL.
Widget shell_titled(Display* d, const char* title) {
    // Only direct children of the root window are looked at, so a shell whose window has been
    // reparented into a frame would not be found.
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    Widget found = nullptr;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) return nullptr;
    for (unsigned i = 0; i < n && !found; ++i) {
        char* name = nullptr;
        // XtWindowToWidget gives NULL for a window that belongs to no widget of this process; the
        // search then goes on to the next window with the same title.
        if (XFetchName(d, kids[i], &name) && name && std::string(name) == title)
            found = XtWindowToWidget(d, kids[i]);
        // The name is allocated by Xlib for each window, matching or not, so it is released on
        // every round.
        if (name) XFree(name);
    }
    if (kids) XFree(kids);
    return found;
}

// Accepts NULL and unrealized shells, so the result of shell_titled can be passed straight in.
// IsViewable is stricter than mapped: all ancestors must be mapped too.
bool viewable(Widget shell) {
    XWindowAttributes a;
    return shell && XtWindow(shell) &&
           XGetWindowAttributes(XtDisplay(shell), XtWindow(shell), &a) && a.map_state == IsViewable;
}

class PlotOutput : public FormTest {
  protected:
    // Stubs of lp (records its arguments and a copy of the file) and, when
    // asked, of convert (fails with status 1), first on PATH.
    std::string stubs(bool failing_convert, int lp_status = 0) {
        // The return value is a PATH string and nothing is set here. A test has to put it into the
        // environment itself before the library starts lp or convert.
        std::string dir = env_.file("stubs");
        mkdir(dir.c_str(), 0755);
        std::ofstream lp(dir + "/lp");
        // The script writes one argument per line, so a test can match argument borders by
        // newlines. The loop leaves the last argument in "last", which is taken as the file to
        // print, and the copy can still be read after the caller has removed its own file.
        lp << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << env_.file("lp.args") << "\n"
           << "for a; do last=$a; done\ncp \"$last\" " << env_.file("lp.ps") << "\nexit "
           << lp_status << "\n";
        // Closing flushes the script to disk and ends the write access before the file is made
        // executable.
        lp.close();
        chmod((dir + "/lp").c_str(), 0755);
        // Without this stub the search falls through to whatever convert the rest of PATH offers.
        if (failing_convert) {
            std::ofstream c(dir + "/convert");
            c << "#!/bin/sh\nexit 1\n";
            c.close();
            chmod((dir + "/convert").c_str(), 0755);
        }
        return dir + ":" + std::getenv("PATH");
    }
    // The log is read afresh on each call, so a result shows the messages written up to that
    // moment. Before the first message it is empty.
    std::string dialogs() { return slurp(env_.file("dialogs")); }
};

// Three sets in their default styles, a legend and a label.
int three_sets() {
    // Several tests depend on these literals: the pixel checks on the points, the property editor
    // on the titles and bounds, and the print tests on the 400 x 300 size.
    int h = JWCCreateGraph(400, 300, 1);
    // Coordinates are x, y pairs, giving (1, 1) to set 1, (2, 3) to set 2 and (3, 2) to set 3.
    // With one point per set, the colour at a point identifies its set.
    float xy[6] = {1, 1, 2, 3, 3, 2};
    int ids[3] = {1, 2, 3}, sets[3] = {1, 2, 3};
    JWCAddPointsToGraph(h, xy, ids, sets, 3);
    // Fixed bounds keep the mapping from data to pixels independent of how the widget would choose
    // a range.
    JWCSetAxisBounds(h, 0, 4, 0, 4);
    JWCSetDataSetLabel(h, 1, "first");
    JWCSetDataSetLabel(h, 2, "second");
    JWCSetDataSetLabel(h, 3, "third");
    JWCShowLegend(h, 1);
    JWCSetTitles(h, "Header Line", nullptr, "Time", "Counts", 0);
    mapped(h);
    return h;
}

// Pixels are stored row by row, so in a 400 wide image (10, 2) is entry 2 * 400 + 10 = 810. There
// is no range check; callers keep x and y inside the image.
uint32_t at(const ct_test::XwdImage& im, int x, int y) {
    return im.rgb[size_t(y) * size_t(im.width) + size_t(x)];
}

TEST_F(PlotOutput, DefaultStylesLegendAndBarsInTheDump) {
    in_child([this] {
        int h = three_sets();
        Widget g = JWCGetGraphWidget(h);
        std::string dump = env_.file("graph.xwd");
        FILE* f = std::fopen(dump.c_str(), "w");
        char error[128];
        CHECK_EQ(XrtOutputXwd(g, f, error, sizeof error), 0);
        // The dump goes through a buffered stream, so it must be closed before read_xwd opens the
        // same path.
        std::fclose(f);
        ct_test::XwdImage im;
        std::string why;
        CHECK(ct_test::read_xwd(dump, &im, &why));
        CHECK_EQ(im.width, 400);
        CHECK_EQ(im.height, 300);
        // The expected colours of sets 1, 2 and 3 as 0xRRGGBB: red, blue and yellow.
        const uint32_t colours[3] = {0xff0000, 0x0000ff, 0xffff00};
        const double pts[3][2] = {{1, 1}, {2, 3}, {3, 2}};
        int right = 0;
        for (int i = 0; i < 3; ++i) {
            int px, py;
            pixel_of(g, pts[i][0], pts[i][1], &px, &py);
            CHECK_EQ(at(im, px, py), colours[i]);
            right = std::max(right, px);
        }
        // The legend, right of the graph area, shows each set's colour.
        int x4, y4;
        // (4, 4) is the upper right corner of the axis bounds, so scanning from two pixels past x4
        // leaves out the plotted points and finds only colours drawn beside the graph area.
        XrtDataToPixel(g, 4, 4, &x4, &y4);
        for (uint32_t c : colours) {
            bool seen = false;
            for (int y = 0; y < im.height && !seen; ++y)
                for (int x = x4 + 2; x < im.width && !seen; ++x) seen = at(im, x, y) == c;
            CHECK(seen);
        }
        // The mapped window shows the same.
        ct_test::XwdImage win;
        CHECK(ct_test::grab_window(DisplayString(XtDisplay(g)), XtWindow(g), env_.file("win.xwd"),
                                   env_.file("xwd.log"), &win, &why));
        // The comparison is exact over the whole image: drawing to the screen and drawing to a
        // dump must agree in every pixel.
        CHECK(win.rgb == im.rgb);
        // Y2 bars beside the primary points.
        float bx[2] = {0.5f, 3.5f}, by[2] = {5, 10};
        JWCAddPointsToSecondaryGraph(h, bx, by, 2);
        JWCSetSecondaryGraphOptions(h, "green", "Area", "bars", 10);
        f = std::fopen(dump.c_str(), "w");
        CHECK_EQ(XrtOutputXwd(g, f, error, sizeof error), 0);
        std::fclose(f);
        CHECK(ct_test::read_xwd(dump, &im, &why));
        int px, py;
        // (3.5, 0.2) in primary coordinates lies just above the X axis at the second bar's
        // position. No primary point is near it, so green there comes from the bar.
        pixel_of(g, 3.5, 0.2, &px, &py);
        CHECK_EQ(at(im, px, py), 0x00ff00u);
        pixel_of(g, 2, 3, &px, &py);
        // Set 2's point at (2, 3) must keep its blue after the secondary data has been added.
        CHECK_EQ(at(im, px, py), 0x0000ffu);
        // A covered or unmapped graph still dumps.
        JWCHideGraph(h);
        drain();
        f = std::fopen(dump.c_str(), "w");
        CHECK_EQ(XrtOutputXwd(g, f, error, sizeof error), 0);
        std::fclose(f);
        ct_test::XwdImage hidden;
        CHECK(ct_test::read_xwd(dump, &hidden, &why));
        // Hiding the graph must not change the dump; it is compared with the last one taken while
        // the graph was mapped.
        CHECK(hidden.rgb == im.rgb);
    });
}

// Square markers, few (one rectangle each) or dense enough for the bitmap,
// odd and even sizes, some cut by the graph area's edge: the dump and the
// screen show exactly the squares around the mapped points and nothing else.
TEST_F(PlotOutput, SquareMarkersCoverExactlyTheirSquares) {
    in_child([this] {
        int h = JWCCreateGraph(400, 300, 1);
        Widget g = JWCGetGraphWidget(h);
        JWCSetAxisBounds(h, 0, 100, 0, 100);
        mapped(h);
        // Each case varies the number of points, the marker style and the square's side in pixels.
        struct Case {
            int count, style, size;  // style as the library numbers it: 1 dot, 13 square
        } cases[] = {{300, 1, 3}, {9000, 1, 3}, {9000, 13, 4}, {6000, 1, 9}, {6000, 13, 16}};
        for (const Case& c : cases) {
            std::vector<float> xy;
            std::vector<int> sets(size_t(c.count), 1);
            // Both multipliers are prime and share no factor with 10600, so below 10600 points no
            // x and no y value repeats. Values run from -3 to 102.99: i = 0 gives (-3, -3), and i
            // = 1 gives (76.19, 90.29), from the remainders 7919 and 9329.
            for (int i = 0; i < c.count; ++i) {
                // Spread a little past the bounds, so some squares are cut.
                xy.push_back(float(-3 + (i * 7919 % 10600) / 100.0));
                xy.push_back(float(-3 + (i * 104729LL % 10600) / 100.0));
            }
            // One graph serves all cases, so the previous points are dropped first and the style
            // is set again in each round.
            JWCClearGraph(h);
            JWCAddPointsToGraph(h, xy.data(), nullptr, sets.data(), c.count);
            JWCSetDataStyle(h, 1, 0, 1, "black", c.style, c.size, "red");
            drain();
            std::string why;
            ct_test::XwdImage im, win;
            FILE* f = std::fopen(env_.file("g.xwd").c_str(), "w");
            char error[64];
            CHECK_EQ(XrtOutputXwd(g, f, error, sizeof error), 0);
            std::fclose(f);
            CHECK(ct_test::read_xwd(env_.file("g.xwd"), &im, &why));
            CHECK(ct_test::grab_window(DisplayString(XtDisplay(g)), XtWindow(g),
                                       env_.file("win.xwd"), env_.file("xwd.log"), &win, &why));
            CHECK(win.rgb == im.rgb);
            int left, bottom, right, top;
            // Pixel rows grow downwards, so bottom is the larger row number and top the smaller
            // one.
            XrtDataToPixel(g, 0, 0, &left, &bottom);
            XrtDataToPixel(g, 100, 100, &right, &top);
            // The expected picture, built without the drawing code: one flag per pixel, set where
            // at least one square lies. Overlapping squares simply set it again.
            std::vector<char> covered(im.rgb.size(), 0);
            for (int i = 0; i < c.count; ++i) {
                int px, py;
                XrtDataToPixel(g, xy[2 * i], xy[2 * i + 1], &px, &py);
                // A square starts size / 2 pixels before its point. Size 3 covers py - 1 to py +
                // 1, while size 4 covers py - 2 to py + 1, so even sizes reach one pixel further
                // up and left.
                for (int y = py - c.size / 2; y < py - c.size / 2 + c.size; ++y)
                    for (int x = px - c.size / 2; x < px - c.size / 2 + c.size; ++x)
                        if (x >= 0 && y >= 0 && x < im.width && y < im.height)
                            covered[size_t(y) * size_t(im.width) + size_t(x)] = 1;
            }
            // Inside the border: red exactly where a square lies.
            int wrong = 0, red = 0;
            // The background is sampled in one corner of the graph area, or in the opposite corner
            // if a marker has made the first one red.
            const uint32_t background = at(im, left + 1, top + 1) == 0xff0000u
                                            ? at(im, right - 1, bottom - 1)
                                            : at(im, left + 1, top + 1);
            for (int y = top + 1; y < bottom; ++y)
                for (int x = left + 1; x < right; ++x) {
                    const bool on = covered[size_t(y) * size_t(im.width) + size_t(x)];
                    red += on;
                    // Counts both kinds of error: a covered pixel that isn't red and an uncovered
                    // one that differs from the background.
                    wrong += at(im, x, y) != (on ? 0xff0000u : background);
                }
            // The comparison is made on strings so that a failure names the case and its count,
            // for instance "300 of size 3: 12 wrong" against "300 of size 3: 0 wrong".
            const std::string what = std::to_string(c.count) + " of size " + std::to_string(c.size);
            CHECK_EQ(what + ": " + std::to_string(wrong) + " wrong", what + ": 0 wrong");
            // Guards against a vacuous pass: with no square inside the area, an empty plot would
            // match an empty mask.
            CHECK(red > 0);
            // Outside the area no marker colour at all.
            int outside = 0;
            // The border lines belong to neither check: the loop above stays strictly inside them
            // and this one strictly outside.
            for (int y = 0; y < im.height; ++y)
                for (int x = 0; x < im.width; ++x)
                    if ((x < left || x > right || y < top || y > bottom) &&
                        at(im, x, y) == 0xff0000u)
                        ++outside;
            CHECK_EQ(outside, 0);
        }
    });
}

TEST_F(PlotOutput, BarsAreasAndLogAxesWithAMarker) {
    in_child([this] {
        int h = JWCCreateGraph(400, 300, 1);
        Widget g = JWCGetGraphWidget(h);
        // The x values 1, 10 and 100 are one decade apart and so are the y values 1, 10 and 100,
        // which makes the spacing on logarithmic axes easy to predict.
        float xy[6] = {1, 1, 10, 100, 100, 10};
        int sets[3] = {1, 1, 1};
        JWCAddPointsToGraph(h, xy, nullptr, sets, 3);
        JWCSetAxisBounds(h, 0, 0, 0, 0);
        mapped(h);
        // Writes the graph as it is now and returns the picture by value, so each result stays
        // valid when the shared file g.xwd is overwritten by the next call.
        auto dump = [&] {
            FILE* f = std::fopen(env_.file("g.xwd").c_str(), "w");
            char error[64];
            CHECK_EQ(XrtOutputXwd(g, f, error, sizeof error), 0);
            std::fclose(f);
            ct_test::XwdImage im;
            std::string why;
            CHECK(ct_test::read_xwd(env_.file("g.xwd"), &im, &why));
            return im;
        };
        struct Case {
            int type;
            double x, y;  // a point below the second data point, inside the bar or area
        } cases[] = {{2, 10, 20}, {5, 10, 20}};
        // The probe (10, 20) is well below the data point (10, 100), so red there means the shape
        // is filled down from the point and not merely outlined or marked.
        for (const Case& c : cases) {
            XrtSetInt(g, "xrtType", c.type);
            ct_test::XwdImage im = dump();
            int px, py;
            XrtDataToPixel(g, c.x, c.y, &px, &py);
            CHECK_EQ(at(im, px, py), 0xff0000u);
        }
        XrtSetInt(g, "xrtType", 1);
        XrtSetInt(g, "xrtXAxisLogarithmic", 1);
        XrtSetInt(g, "xrtYAxisLogarithmic", 1);
        // The names follow the x value of each point, not the y value: y10 is the row of y = 100
        // and y100 the row of y = 10. Hence y1 - y100 spans the decade 1 to 10, and y100 - y10 the
        // decade 10 to 100.
        int x1, y1, x10, y10, x100, y100;
        XrtDataToPixel(g, 1, 1, &x1, &y1);
        XrtDataToPixel(g, 10, 100, &x10, &y10);
        XrtDataToPixel(g, 100, 10, &x100, &y100);
        // One pixel of slack allows for rounding, since each position is a whole pixel.
        CHECK(std::abs((x10 - x1) - (x100 - x10)) <= 1);  // equal decades
        CHECK(std::abs((y1 - y100) - (y100 - y10)) <= 1);
        XrtSetInt(g, "xrtXMarkerShow", 1);
        XrtSetFloat(g, "xrtXMarker", 30);
        ct_test::XwdImage im = dump();
        // At x = 30 a line through the last two points would pass at about y = 33 on log axes, so
        // both probes lie below it: one at y = 3, the other halfway in pixels between 1.5 and 60,
        // about y = 9.5. Black there belongs to the marker.
        int mx, my, ly, hy;
        XrtDataToPixel(g, 30, 3, &mx, &my);
        XrtDataToPixel(g, 30, 1.5, &mx, &ly);
        XrtDataToPixel(g, 30, 60, &mx, &hy);
        CHECK_EQ(at(im, mx, my), 0u);
        CHECK_EQ(at(im, mx, (ly + hy) / 2), 0u);
        // Three pixels to the side must not be black, which tells a thin line from a black area.
        CHECK(at(im, mx + 3, my) != 0u);
    });
}

TEST_F(PlotOutput, KeysZoomAndReset) {
    in_child([] {
        int h = JWCCreateGraph(400, 300, 1);
        Widget g = JWCGetGraphWidget(h);
        float xy[4] = {0, 0, 10, 10};
        JWCAddPointsToGraph(h, xy, nullptr, nullptr, 2);
        JWCSetAxisBounds(h, 0, 0, 0, 0);
        mapped(h);
        double a0, a1, b0, b1;
        // The range before zooming is kept, because the reset has to bring back exactly these four
        // values.
        XrtGetAxisRange(g, &a0, &a1, &b0, &b1);
        int x0, y0, x1, y1;
        pixel_of(g, 2, 2, &x0, &y0);
        pixel_of(g, 5, 6, &x1, &y1);
        // Drags from (2, 2) to (5, 6) with Alt held, so the X range should become about 2 to 5 and
        // the Y range about 2 to 6.
        drag(g, 1, x0, y0, x1, y1, XK_Alt_L);
        double z0, z1, w0, w1;
        XrtGetAxisRange(g, &z0, &z1, &w0, &w1);
        // The drag's ends are whole pixels, so the new bounds only come near the requested values;
        // 0.2 data units absorb the rounding.
        CHECK(std::fabs(z0 - 2) < 0.2 && std::fabs(z1 - 5) < 0.2);
        CHECK(std::fabs(w0 - 2) < 0.2 && std::fabs(w1 - 6) < 0.2);
        activate(JWCGetShellWidget(h), "Reset Axes To Default");
        XrtGetAxisRange(g, &z0, &z1, &w0, &w1);
        CHECK(z0 == a0 && z1 == a1 && w0 == b0 && w1 == b1);
        // Ctrl+P opens the print dialog, Ctrl+W hides the window.
        Display* d = XtDisplay(g);
        move_to(g, 200, 150);
        // The keys are sent through the server and go to the window with the focus, so the shell
        // is given it explicitly instead of relying on a window manager.
        XSetInputFocus(d, XtWindow(JWCGetShellWidget(h)), RevertToParent, CurrentTime);
        drain();
        // Control is pressed before the letter and released after it, so both letter events carry
        // the modifier.
        key(d, XK_Control_L, true);
        key(d, XK_p, true);
        key(d, XK_p, false);
        key(d, XK_Control_L, false);
        drain();
        Widget print = nullptr;
        // The dialog appears only after events have gone to the server and back, so each poll
        // drains the queue and looks the shell up again.
        CHECK(ct_test::wait_until([&] {
            drain();
            print = shell_titled(d, "Print Graph");
            return viewable(print);
        }));
        // The print dialog is up now and may have the focus, so the graph's shell gets it back
        // before the next shortcut.
        XSetInputFocus(d, XtWindow(JWCGetShellWidget(h)), RevertToParent, CurrentTime);
        drain();
        key(d, XK_Control_L, true);
        key(d, XK_w, true);
        key(d, XK_w, false);
        key(d, XK_Control_L, false);
        CHECK(ct_test::wait_until([&] {
            drain();
            return !viewable(JWCGetShellWidget(h));
        }));
    });
}

TEST_F(PlotOutput, TheDragBoxIsDrawnOverThePlotAndErased) {
    in_child([this] {
        int h = JWCCreateGraph(400, 300, 1);
        Widget g = JWCGetGraphWidget(h);
        Display* d = XtDisplay(g);
        float xy[4] = {1, 1, 3, 3};
        int sets[2] = {1, 1};
        JWCAddPointsToGraph(h, xy, nullptr, sets, 2);
        JWCSetAxisBounds(h, 0, 4, 0, 4);
        mapped(h);
        // Grabs what is really on the screen. A dump made by the library would not show whether
        // the box had been left in the window.
        auto grab = [&] {
            ct_test::XwdImage win;
            std::string why;
            CHECK(ct_test::grab_window(DisplayString(d), XtWindow(g), env_.file("win.xwd"),
                                       env_.file("xwd.log"), &win, &why));
            return win;
        };
        const ct_test::XwdImage before = grab();
        int x0, y0, x1, y1;
        // The box runs from (0.5, 3.5) to (2, 2), clear of the data points (1, 1) and (3, 3), so
        // black on its edges can't be mistaken for a marker, which is red.
        pixel_of(g, 0.5, 3.5, &x0, &y0);
        pixel_of(g, 2, 2, &x1, &y1);
        move_to(g, x0, y0);
        XTestFakeButtonEvent(d, 1, True, 0);
        XSync(d, False);
        drain();
        // The button stays down while the pointer moves in three steps, so the box is redrawn
        // along the way. Multiplying before dividing makes the third step land exactly on (x1,
        // y1).
        for (int step = 1; step <= 3; ++step)
            move_to(g, x0 + (x1 - x0) * step / 3, y0 + (y1 - y0) * step / 3);
        // The box's edges show, the points stay where they were.
        ct_test::XwdImage during = grab();
        // The middle of the box: paired with y0 it gives a point on the top edge and with x1 one
        // on the right edge, away from the corners.
        const int mx = (x0 + x1) / 2, my = (y0 + y1) / 2;
        CHECK_EQ(at(during, mx, y0), 0u);
        CHECK_EQ(at(during, x1, my), 0u);
        // The inside is unchanged, so the box is an outline and not a filled area.
        CHECK_EQ(at(during, mx, my), at(before, mx, my));
        int px, py;
        pixel_of(g, 3, 3, &px, &py);
        CHECK_EQ(at(during, px, py), 0xff0000u);
        XTestFakeButtonEvent(d, 1, False, 0);
        XSync(d, False);
        drain();
        // Released: no box is left, and the dump of the graph never had one.
        CHECK(grab().rgb == before.rgb);
        FILE* f = std::fopen(env_.file("g.xwd").c_str(), "w");
        char error[64];
        CHECK_EQ(XrtOutputXwd(g, f, error, sizeof error), 0);
        std::fclose(f);
        ct_test::XwdImage dump;
        std::string why;
        CHECK(ct_test::read_xwd(env_.file("g.xwd"), &dump, &why));
        CHECK(dump.rgb == before.rgb);
    });
}

TEST_F(PlotOutput, JpegMatchesTheGraph) {
    in_child([this] {
        int h = three_sets();
        Widget g = JWCGetGraphWidget(h);
        std::string jpg = env_.file("plot.jpg");
        CHECK_EQ(JWCSaveAsJPEG(h, jpg.c_str(), 0), 1);
        CHECK_EQ(
            output_of({"/usr/bin/identify", "-format", "%m %w %h %Q", jpg}, env_.file("id.log")),
            std::string("JPEG 400 300 95"));
        // Pixels against a dump of the mapped graph.
        ct_test::XwdImage win;
        std::string why;
        CHECK(ct_test::grab_window(DisplayString(XtDisplay(g)), XtWindow(g), env_.file("win.xwd"),
                                   env_.file("xwd.log"), &win, &why));
        std::string rgb = env_.file("plot.rgb");
        int rc = 0;
        // Decodes the JPEG to bare 8-bit RGB triples without a header, so byte i * 3 + c is
        // channel c of pixel i and the size must be 400 * 300 * 3 = 360000.
        output_of({"/usr/bin/convert", jpg, "-depth", "8", "rgb:" + rgb}, env_.file("c.log"), &rc);
        CHECK_EQ(rc, 0);
        std::string bytes = slurp(rgb);
        CHECK_EQ(bytes.size(), size_t(400 * 300 * 3));
        double sum = 0;
        for (size_t i = 0; i < win.rgb.size(); ++i)
            for (int c = 0; c < 3; ++c) {
                // Takes red, green and blue in turn: c = 0 shifts by 16, c = 1 by 8 and c = 2 by
                // 0.
                int a = int((win.rgb[i] >> (16 - 8 * c)) & 0xff);
                // The cast to unsigned char keeps values above 127 from turning negative where
                // char is signed.
                int b = int(static_cast<unsigned char>(bytes[i * 3 + size_t(c)]));
                sum += std::abs(a - b);
            }
        // JPEG is lossy, so the pictures can't be equal; the mean difference per channel must stay
        // under 3 of 255 steps.
        CHECK(sum / double(win.rgb.size() * 3) < 3.0);
        // Names that convert would read as coders or pipes are plain files.
        CHECK_EQ(chdir(env_.home().c_str()), 0);
        for (const char* name : {"|touch pwned", "ps:odd.jpg"}) {
            JWCSaveAsJPEG(h, name, 0);
            CHECK(exists(env_.file(name)));
        }
        CHECK(!exists(env_.file("pwned")));
        // No dump is left behind.
        char priv[4096];
        CHECK(IWGetPrivateDirectory(priv, sizeof priv));
        // ls -A also lists names that begin with a dot. The log takes the error output too, so a
        // failing ls can't pass for an empty folder.
        CHECK_EQ(output_of({"/bin/ls", "-A", priv}, env_.file("ls.log")), std::string(""));
    });
}

TEST_F(PlotOutput, AFailedConvertWarnsAndKeepsTheOldFile) {
    std::string path = stubs(true);
    in_child([this, path] {
        setenv("PATH", path.c_str(), 1);
        CHECK(WMSetDialogHook(env_.file("dialogs").c_str()));
        int h = three_sets();
        std::string jpg = env_.file("keep.jpg");
        // The temporary stream is destroyed at the end of the statement, so "old" is on disk
        // before the save begins.
        std::ofstream(jpg) << "old";
        JWCSaveAsJPEG(h, jpg.c_str(), 0);
        CHECK_EQ(slurp(jpg), std::string("old"));
        CHECK(dialogs().find("WARNING\tconvert failed with exit status 1") != std::string::npos);
        // The save must leave no work file with .jwc_plot in its name beside the target, even
        // though convert failed.
        CHECK_EQ(output_of({"/bin/ls", "-A", env_.home()}, env_.file("ls.log")).find(".jwc_plot"),
                 std::string::npos);
    });
}

TEST_F(PlotOutput, AskingProposesTheHomeFile) {
    in_child([this] {
        CHECK(WMInit("tool") != nullptr);
        int h = three_sets();
        // The chooser is modal: look at it from a time-out inside its loop.
        static std::string seen;
        // Static, as is the string before it, so that the time-out function can use them without a
        // capture; a lambda with captures would not convert to the plain function pointer Xt
        // takes.
        static Widget graph_shell;
        graph_shell = JWCGetShellWidget(h);
        static XtTimerCallbackProc look = [](XtPointer, XtIntervalId*) {
            Widget dialog = named(graph_shell, "file_chooser");
            // The chooser may hang below the graph's shell or below the program's top shell, so
            // both are searched.
            if (!dialog) dialog = named(topshell, "file_chooser");
            if (!dialog || !XtIsManaged(dialog)) {
                // An Xt time-out fires once, so the function registers itself again every 20 ms
                // until the chooser is managed.
                XtAppAddTimeOut(WMRetAppContext(), 20, look, nullptr);
                return;
            }
            seen = formkit_test::text_of(XtNameToWidget(dialog, "*name_field"));
            // Runs the Cancel button's callbacks directly, which ends the modal loop and lets
            // JWCSaveAsJPEG return.
            XtCallCallbacks(XtNameToWidget(dialog, "*cancel"), XmNactivateCallback, nullptr);
        };
        // This has to be registered before the save: that call doesn't return while the chooser is
        // open, so nothing after it could close the chooser.
        XtAppAddTimeOut(WMRetAppContext(), 0, look, nullptr);
        CHECK_EQ(JWCSaveAsJPEG(h, nullptr, 1), 1);
        CHECK(seen.find("graph_plot.jpg") != std::string::npos);
        // The chooser was cancelled, so the proposed name must not have become a file, although
        // the call returned 1.
        CHECK(!exists(env_.file("graph_plot.jpg")));
    });
}

// Widgets named `name` below `root`, in creation order.
void all_named(Widget root, const char* name, std::vector<Widget>* out) {
    // The root itself counts, and each widget is added before its children. Callers pick entries
    // by position, so this order matters.
    if (std::strcmp(XtName(root), name) == 0) out->push_back(root);
    if (XtIsComposite(root)) {
        // The array belongs to the widget and must not be freed. It lists normal children only, so
        // pop-up shells below root are not visited.
        WidgetList kids = nullptr;
        Cardinal n = 0;
        XtVaGetValues(root, XtNchildren, &kids, XtNnumChildren, &n, nullptr);
        for (Cardinal i = 0; i < n; ++i) all_named(kids[i], name, out);
    }
}

TEST_F(PlotOutput, ThePropertyEditorThroughTheScreen) {
    in_child([this] {
        int h = three_sets();
        Widget g = JWCGetGraphWidget(h), shell = JWCGetShellWidget(h);
        Display* d = XtDisplay(g);
        // Graph > Properties... with the pointer.
        click_on(named(shell, "Graph"));
        Widget item = named(shell, "Properties...");
        // The menu item exists before its menu is shown, so the test waits until it is viewable
        // before clicking on it.
        CHECK(ct_test::wait_until([&] {
            drain();
            return viewable(item);
        }));
        click_on(item);
        Widget editor = nullptr;
        CHECK(ct_test::wait_until([&] {
            drain();
            editor = shell_titled(d, "Graph Properties");
            return viewable(editor);
        }));
        std::vector<Widget> fields, toggles;
        all_named(editor, "text", &fields);
        all_named(editor, "toggle", &toggles);
        // The tests below address fields and toggles by index, so a changed count would shift what
        // each index means.
        CHECK_EQ(fields.size(), size_t(8));
        CHECK_EQ(toggles.size(), size_t(3));
        // It shows the graph's settings: header, X and Y titles, X and Y
        // bounds, background; X and Y defaults off, the legend on.
        const char* shown[] = {"Header Line", "Time", "Counts", "0", "4", "0", "4", "Cornsilk"};
        for (size_t i = 0; i < fields.size(); ++i)
            CHECK_EQ(formkit_test::text_of(fields[i]), std::string(shown[i]));
        CHECK(!XmToggleButtonGetState(toggles[0]) && !XmToggleButtonGetState(toggles[1]));
        CHECK(XmToggleButtonGetState(toggles[2]));
        // Typed and clicked as a user does, then "Apply".
        type_over(fields[0], "rates");
        // Index 1 is the X title, 4 the upper X bound and 7 the background. The fields not typed
        // into must keep their values through Apply.
        type_over(fields[1], "seconds");
        type_over(fields[4], "8");
        type_over(fields[7], "white");
        click_on(toggles[2]);
        click_on(named(editor, "Apply"));
        CHECK_EQ(XrtGetLineCount(g), 1);
        CHECK_EQ(std::string(XrtGetLine(g, 0)), std::string("rates"));
        CHECK_EQ(std::string(XrtGetText(g, "xrtXTitle")), std::string("seconds"));
        CHECK_EQ(std::string(XrtGetText(g, "xrtYTitle")), std::string("Counts"));
        CHECK_EQ(XrtGetInt(g, "xrtLegendShow"), 0);
        double x0, x1, y0, y1;
        XrtGetAxisRange(g, &x0, &x1, &y0, &y1);
        CHECK(x0 == 0 && x1 == 8 && y0 == 0 && y1 == 4);
        // The window shows it: the point (3, 2) where the new range puts
        // it, on the new background.
        ct_test::XwdImage win;
        std::string why;
        CHECK(ct_test::grab_window(DisplayString(d), XtWindow(g), env_.file("win.xwd"),
                                   env_.file("xwd.log"), &win, &why));
        int px, py, bx, by;
        // Under the new X range of 0 to 8 the point (3, 2) moves left. The position is computed
        // after Apply, and the yellow of set 3 must be found there.
        pixel_of(g, 3, 2, &px, &py);
        pixel_of(g, 7, 3.5, &bx, &by);
        CHECK_EQ(at(win, px, py), 0xffff00u);
        CHECK_EQ(at(win, bx, by), 0xffffffu);
        // "X Use Default" lets the widget choose again.
        click_on(toggles[0]);
        click_on(named(editor, "Apply"));
        XrtGetAxisRange(g, &x0, &x1, &y0, &y1);
        // The data end at x = 3, so a range chosen by the widget must stop short of the 8 typed
        // before.
        CHECK(x1 < 8);
        click_on(named(editor, "Close"));
        CHECK(ct_test::wait_until([&] {
            drain();
            return !viewable(editor);
        }));
    });
}

// Print dialog helpers.
struct PrintTo {
    // Found by title after JWCPrintGraph. The tests print several times through one object, so its
    // widgets must outlive a press of Print.
    Widget shell;
    explicit PrintTo(Widget graph) {
        JWCPrintGraph(graph);
        drain();
        shell = shell_titled(XtDisplay(graph), "Print Graph");
        CHECK(shell != nullptr);
    }
    // Passing True as the last argument makes Motif run the toggle's callbacks, as a click would.
    // The name is copied by XmTextFieldSetString, so the temporary's lifetime doesn't matter; the
    // cast only satisfies its char* parameter.
    void file(const std::string& name) {
        XmToggleButtonSetState(named(shell, "Print To File"), True, True);
        XmTextFieldSetString(named(shell, "file"), const_cast<char*>(name.c_str()));
        activate(shell, "Print");
    }
    // An empty name is allowed and means that no printer is named.
    void printer(const std::string& name) {
        XmToggleButtonSetState(named(shell, "Print To Printer"), True, True);
        XmTextFieldSetString(named(shell, "printer"), const_cast<char*>(name.c_str()));
        activate(shell, "Print");
    }
};

// "%%BoundingBox: a b c d" of a PostScript text.
std::vector<int> bbox(const std::string& ps) {
    // The four values stay -1 if the comment is missing or not followed by numbers, so later
    // comparisons fail instead of reading garbage. In the sscanf format each %% stands for one
    // percent sign.
    std::vector<int> v(4, -1);
    size_t at = ps.find("%%BoundingBox:");
    if (at != std::string::npos)
        std::sscanf(ps.c_str() + at, "%%%%BoundingBox: %d %d %d %d", &v[0], &v[1], &v[2], &v[3]);
    return v;
}

// Ghostscript's view of a PostScript file: whether it renders, the bounding
// box of what it draws, its text and its pixels.
struct Ghostscript {
    // Folder for the logs and the rendered page; it must exist before the first run.
    std::string dir;
    std::string run(const std::vector<std::string>& args, int* rc) const {
        // -dBATCH and -dNOPAUSE make Ghostscript exit after the last page instead of waiting for
        // input, and -q keeps its banner out of the text that is searched.
        std::vector<std::string> argv{"/usr/bin/gs", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-q"};
        argv.insert(argv.end(), args.begin(), args.end());
        return output_of(argv, dir + "/gs.log", rc);
    }
    // The nullpage device interprets the whole file without producing a page. Both signs of
    // trouble are checked: a non-zero status and an error message in the log.
    bool renders(const std::string& ps) const {
        int rc = -1;
        std::string out = run({"-sDEVICE=nullpage", ps}, &rc);
        return rc == 0 && out.find("Error") == std::string::npos;
    }
    // "%%HiResBoundingBox" of the drawn marks, in points of the page.
    std::vector<double> drawn_box(const std::string& ps) const {
        int rc = -1;
        // The bbox device prints its result on the error stream, which works here because the log
        // takes both streams.
        std::string out = run({"-sDEVICE=bbox", ps}, &rc);
        std::vector<double> v(4, -1);
        size_t at = out.find("%%HiResBoundingBox:");
        if (rc == 0 && at != std::string::npos)
            std::sscanf(out.c_str() + at, "%%%%HiResBoundingBox: %lf %lf %lf %lf", &v[0], &v[1],
                        &v[2], &v[3]);
        return v;
    }
    std::string text(const std::string& ps) const {
        int rc = -1;
        std::string out = output_of({"/usr/bin/ps2ascii", ps}, dir + "/ps2ascii.log", &rc);
        // A failure gives an empty text, so the searches for words in it fail.
        return rc == 0 ? out : std::string();
    }
    // The letter page rendered at 36 dpi (306 x 396) as RGB triples.
    std::vector<uint32_t> pixels(const std::string& ps) const {
        // At 36 dpi one pixel covers two points, so the 612 x 792 point letter page becomes 306 x
        // 396 pixels.
        std::string ppm = dir + "/page.ppm";
        int rc = -1;
        run({"-sDEVICE=ppmraw", "-sPAPERSIZE=letter", "-r36", "-sOutputFile=" + ppm, ps}, &rc);
        std::vector<uint32_t> out;
        if (rc != 0) return out;
        std::string b = slurp(ppm);
        // Header: "P6", width, height, maximum, with "#" comments between.
        std::vector<int> head;
        // Starts behind "P6", because its digit would otherwise be read as the width.
        size_t at = 2;
        while (head.size() < 3 && at < b.size()) {
            if (b[at] == '#')
                at = b.find('\n', at);
            else if (std::isdigit(static_cast<unsigned char>(b[at]))) {
                size_t end = at;
                // stoi sets end to the number of digits it read. For "306 396" it stores 306 and
                // moves on by 3, and the continue leaves the next character to the following
                // round.
                head.push_back(std::stoi(b.substr(at), &end));
                at += end;
                continue;
            }
            // A comment without a line end leaves at as npos; adding one would wrap it to 0 and
            // read the header again from the start.
            if (at != std::string::npos) ++at;
        }
        if (b.rfind("P6", 0) != 0 || head.size() < 3) return out;
        ++at;  // the one blank after the maximum
        size_t n = size_t(head[0]) * size_t(head[1]);
        // A truncated file gives an empty result rather than a partial page.
        if (b.size() < at + n * 3) return out;
        for (size_t i = 0; i < n; ++i, at += 3)
            out.push_back(uint32_t(uint8_t(b[at])) << 16 | uint32_t(uint8_t(b[at + 1])) << 8 |
                          uint8_t(b[at + 2]));
        return out;
    }
};

// Grey means three equal channels, so black and white count as well.
bool grey(uint32_t p) {
    return (p >> 16 & 0xff) == (p >> 8 & 0xff) && (p >> 8 & 0xff) == (p & 0xff);
}

// Allows for small deviations in rendering: 0xff0000 passes, a half-tone such as 0xff8080 doesn't.
bool reddish(uint32_t p) {
    return (p >> 16 & 0xff) > 200 && (p >> 8 & 0xff) < 60 && (p & 0xff) < 60;
}

TEST_F(PlotOutput, PostScriptToAFile) {
    in_child([this] {
        CHECK(WMSetDialogHook(env_.file("dialogs").c_str()));
        int h = three_sets();
        PrintTo p(JWCGetGraphWidget(h));
        std::string out = env_.file("plot.ps");
        p.file(out);
        // The log holds the message's line end as a backslash and an n, hence the doubled
        // backslash.
        CHECK(dialogs().find("POSTINFO\tFile Saved As " + out + "\\n") != std::string::npos);
        std::string ps = slurp(out);
        // rfind with position 0 can only match at the start, so this is a "begins with" test.
        CHECK(ps.rfind("%!PS-Adobe-3.0", 0) == 0);
        CHECK(ps.find("(Header Line) ") != std::string::npos);
        CHECK(ps.find("(Time) ") != std::string::npos);
        CHECK(ps.find("(Counts) ") != std::string::npos);
        CHECK(ps.find("/Helvetica-Narrow-Bold findfont 15") != std::string::npos);
        // Landscape letter, one inch from the left and the bottom of the
        // turned page, the plot reaching the margin with its aspect kept.
        std::vector<int> b = bbox(ps);
        // The page is printed turned, so the bottom offset of 72 points is measured from the
        // sheet's right side (612 - 72 = 540) and the left offset from its lower edge.
        CHECK_EQ(b[2], 612 - 72);
        CHECK_EQ(b[1], 72);
        CHECK(b[0] >= 18 && b[3] <= 792 - 18);
        // The graph grows until one direction meets the 18 point margin. Here the factor is
        // min(702 / 400, 522 / 300) = 1.74, the height becomes 522, and b[0] is 540 - 522 = 18;
        // the width of 696 ends at 768, short of 774.
        CHECK(b[3] == 792 - 18 || b[0] == 18);
        // "auto" prints in colour: the red points.
        CHECK(ps.find("1.000 0.000 0.000 setrgbcolor") != std::string::npos);
        if (access("/usr/bin/gs", X_OK) == 0) {
            int rc = 0;
            output_of(
                {"/usr/bin/gs", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=nullpage", "-q", out},
                env_.file("gs.log"), &rc);
            CHECK_EQ(rc, 0);
        }
        // An existing file is overwritten only when confirmed.
        WMPushDialogAnswer(0);
        // The answer is queued before printing, because the question is asked while p.file runs.
        // The first print needed none, as the file didn't exist yet.
        std::ofstream(out) << "old";
        p.file(out);
        CHECK_EQ(slurp(out), std::string("old"));
        WMPushDialogAnswer(1);
        p.file(out);
        CHECK(slurp(out).rfind("%!PS", 0) == 0);
        // Neither the refused nor the confirmed print may leave a work file with .print. in its
        // name.
        CHECK_EQ(output_of({"/bin/ls", "-A", env_.home()}, env_.file("ls.log")).find(".print."),
                 std::string::npos);
        // An output folder that does not exist.
        p.file(env_.file("none/plot.ps"));
        CHECK(dialogs().find("ERROR\tCouldn't Open Output File For Printing") != std::string::npos);
    });
}

TEST_F(PlotOutput, GhostscriptReadsThePrintedPage) {
    in_child([this] {
        CHECK(WMSetDialogHook(env_.file("dialogs").c_str()));
        Ghostscript gs{env_.home()};
        int h = three_sets();
        Widget g = JWCGetGraphWidget(h);
        PrintTo p(g);
        std::string out = env_.file("plot.ps");
        p.file(out);
        CHECK(gs.renders(out));
        // Default layout: landscape letter (the turned page 792 x 612
        // points), 1 inch offsets, a 0.25 inch margin, the 400 x 300 graph
        // scaled to the free area with its aspect kept.
        const double s = std::min((792.0 - 18 - 72) / 400, (612.0 - 18 - 72) / 300);
        // Maps a widget pixel to page points, turning it by 90 degrees. With s = 1.74 the lower
        // left pixel (0, 300) goes to (540, 72), the top left (0, 0) to (18, 72) and the lower
        // right (400, 300) to (540, 768).
        auto page = [s](int px, int py, double* x, double* y) {
            *x = 612 - (72 + (300 - py) * s);
            *y = 72 + px * s;
        };
        // Lower left from the widget's top left, upper right from its bottom right.
        double x0, y0, x1, y1;
        page(0, 0, &x0, &y0);
        page(400, 300, &x1, &y1);
        std::vector<double> box = gs.drawn_box(out);
        // The marks must lie within the widget's rectangle, with half a point of slack for line
        // widths and rounding.
        CHECK(box[0] >= x0 - 0.5 && box[1] >= y0 - 0.5);
        CHECK(box[2] <= x1 + 0.5 && box[3] <= y1 + 0.5);
        // The graph area's corners lie where the layout puts them.
        int gx0, gy0, gx1, gy1;
        pixel_of(g, 0, 0, &gx0, &gy0);
        pixel_of(g, 4, 4, &gx1, &gy1);
        double ax0, ay0, ax1, ay1;
        // Because of the turn, the graph's top left corner becomes the lower left on the page, so
        // gx0 is paired with gy1.
        page(gx0, gy1, &ax0, &ay0);
        page(gx1, gy0, &ax1, &ay1);
        CHECK(ax0 < ax1 && ay0 < ay1);
        CHECK(box[0] <= ax0 + 1 && box[1] <= ay0 + 1 && box[2] >= ax1 - 1 && box[3] >= ay1 - 1);
        // The header, the axis titles and the legend are text.
        std::string text = gs.text(out);
        for (const char* word : {"Header Line", "Time", "Counts", "first", "second", "third"})
            CHECK(text.find(word) != std::string::npos);
        // Rendered at 36 dpi: "auto" on a colour screen shows the red point
        // of set 1 at (1, 1); "mono" renders greys only, "color" red again.
        int rx, ry;
        pixel_of(g, 1, 1, &rx, &ry);
        double qx, qy;
        page(rx, ry, &qx, &qy);
        // Halves the point position for 36 dpi and flips it, since image rows start at the top of
        // the page. Five red pixels out of the nine around the point suffice, which tolerates a
        // shift by a fraction of a pixel.
        auto red_at_point = [&](const std::vector<uint32_t>& px) {
            CHECK_EQ(px.size(), size_t(306 * 396));
            int cx = int(qx / 2), cy = int((792 - qy) / 2), hits = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    hits += reddish(px[size_t(cy + dy) * 306 + size_t(cx + dx)]);
            return hits >= 5;
        };
        CHECK(red_at_point(gs.pixels(out)));
        JWCPrintGraphOptions();
        drain();
        Widget prefs = shell_titled(XtDisplay(g), "Graph Print Preferences");
        CHECK(prefs != nullptr);
        XmToggleButtonSetState(named(prefs, "Monochrome"), True, True);
        // Apply leaves the preferences open, so the same dialog is used again below to switch to
        // colour.
        activate(prefs, "Apply");
        p.file(env_.file("mono.ps"));
        std::vector<uint32_t> mono = gs.pixels(env_.file("mono.ps"));
        // all_of is true for an empty range, so a failed rendering would otherwise pass as
        // monochrome. The any_of check rules out a blank page in the same way.
        CHECK(!mono.empty());
        CHECK(std::all_of(mono.begin(), mono.end(), grey));
        CHECK(std::any_of(mono.begin(), mono.end(), [](uint32_t c) { return c != 0xffffff; }));
        XmToggleButtonSetState(named(prefs, "Color"), True, True);
        activate(prefs, "OK");
        p.file(env_.file("color.ps"));
        CHECK(red_at_point(gs.pixels(env_.file("color.ps"))));
    });
}

TEST_F(PlotOutput, PrintingToAPrinterThroughLp) {
    std::string path = stubs(false);
    in_child([this, path] {
        setenv("PATH", path.c_str(), 1);
        CHECK(WMSetDialogHook(env_.file("dialogs").c_str()));
        int h = three_sets();
        PrintTo p(JWCGetGraphWidget(h));
        p.printer("lab-printer");
        std::string args = slurp(env_.file("lp.args"));
        // One argument per line: the options -c and -d, then the printer's name as an argument of
        // its own.
        CHECK(args.rfind("-c\n-d\nlab-printer\n", 0) == 0);
        // The stub's copy is examined because the spooled file itself should be gone, as checked
        // at the end.
        CHECK(slurp(env_.file("lp.ps")).rfind("%!PS-Adobe-3.0", 0) == 0);
        CHECK(Ghostscript{env_.home()}.renders(env_.file("lp.ps")));
        CHECK(dialogs().find("POSTINFO\tFile Spooled To Printer lab-printer\\n") !=
              std::string::npos);
        p.printer("");
        // The stub overwrites lp.args on each run, so this shows the second call alone, where no
        // -d may appear.
        args = slurp(env_.file("lp.args"));
        CHECK(args.rfind("-c\n", 0) == 0);
        CHECK(args.find("-d") == std::string::npos);
        // Nothing of the plot is left in the private folder.
        char priv[4096];
        CHECK(IWGetPrivateDirectory(priv, sizeof priv));
        CHECK_EQ(output_of({"/bin/ls", "-A", priv}, env_.file("ls.log")), std::string(""));
    });
}

TEST_F(PlotOutput, AFailingLpWarns) {
    // The stub still records its arguments and copies the page, then exits with 2, so only the
    // status tells this run from a good one.
    std::string path = stubs(false, 2);
    in_child([this, path] {
        setenv("PATH", path.c_str(), 1);
        CHECK(WMSetDialogHook(env_.file("dialogs").c_str()));
        int h = three_sets();
        PrintTo p(JWCGetGraphWidget(h));
        p.printer("lab-printer");
        CHECK(dialogs().find("WARNING\tlp failed with exit status 2") != std::string::npos);
        // A failure must not also be reported as a successful spooling.
        CHECK(dialogs().find("POSTINFO") == std::string::npos);
    });
}

TEST_F(PlotOutput, PreferencesDefaultAndStoredForTheNextProgram) {
    std::vector<int> before;
    in_child([this, &before] {
        CHECK(WMSetDialogHook(env_.file("dialogs").c_str()));
        int h = three_sets();
        JWCPrintGraphOptions();
        drain();
        Widget prefs = shell_titled(XtDisplay(JWCGetGraphWidget(h)), "Graph Print Preferences");
        CHECK(prefs != nullptr);
        // The defaults are letter paper in inches, shown with four decimals.
        CHECK_EQ(formkit_test::text_of(named(prefs, "page_width")), std::string("8.5000"));
        CHECK_EQ(formkit_test::text_of(named(prefs, "page_height")), std::string("11.0000"));
        CHECK_EQ(formkit_test::text_of(named(prefs, "page_margin")), std::string("0.2500"));
        CHECK(XmToggleButtonGetState(named(prefs, "Landscape")));
        CHECK(XmToggleButtonGetState(named(prefs, "Inches")));
        CHECK(XmToggleButtonGetState(named(prefs, "Auto detect")));
        // Two settings are changed so that the later page shows both: the offset in its position
        // and the colour mode in its operators.
        XmTextFieldSetString(named(prefs, "from_left"), const_cast<char*>("2"));
        XmToggleButtonSetState(named(prefs, "Monochrome"), True, True);
        activate(prefs, "OK");
        // OK must take the dialog down before activate returns; there is no polling here.
        CHECK(!viewable(prefs));
    });
    // This second run sets no preference itself, so the offset and the colour mode it prints with
    // have to come from what the first run stored.
    in_child([this] {
        CHECK(WMSetDialogHook(env_.file("dialogs").c_str()));
        int h = three_sets();
        PrintTo p(JWCGetGraphWidget(h));
        p.file(env_.file("later.ps"));
        std::string ps = slurp(env_.file("later.ps"));
        std::vector<int> b = bbox(ps);
        // Two inches at 72 points each are 144, in place of the 72 of the default layout.
        CHECK_EQ(b[1], 144);  // two inches from the left of the turned page
        // What Ghostscript draws moved with it (one inch further than the
        // default's 72 plus the graph's blank edge).
        std::vector<double> drawn = Ghostscript{env_.home()}.drawn_box(env_.file("later.ps"));
        // The lower limit allows half a point of rounding, the upper one 20 points for the blank
        // strip between the widget's edge and its first mark.
        CHECK(drawn[1] >= 143.5 && drawn[1] < 144 + 20);
        // Monochrome must change the operators in the file itself: grey levels only, with no
        // colour set anywhere.
        CHECK(ps.find("setrgbcolor") == std::string::npos);
        CHECK(ps.find("setgray") != std::string::npos);
    });
}

}  // namespace
