// Plot drawing throughput, in one run under an X server of its own:
//  - 10^5 points added to a plot with repainting off, then drawn and synced,
//    against a plain Xlib client filling the same 2 x 2 markers with
//    XFillRectangles and XSync (needs >= 0.7 of its rate);
//  - a box selection over those points, dragged with XTest and mirrored
//    into two plots (reported; aim: under 100 ms).
// Prints a table; exit status 1 when the ratio is missed.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ct_bench/stage.hpp"
#include "ct_bench/timing.hpp"
#include "ct_test/xvfb.hpp"
#include "ct_platform/graph_widget.h"
#include "formkit/formkit.h"
#include "plot/jwcplot.h"

namespace {

// Both rates divide this count by a time, so the two clients must draw the same number of markers.
constexpr int kPoints = 100000;
constexpr int kRuns = 5;
constexpr int kWidth = 800, kHeight = 600;

using ct_bench::best_of;
using ct_bench::Clock;
using ct_bench::seconds_since;

// XSync makes the server handle what was sent and brings its events into the queue; the loop then
// dispatches them until none is left. False keeps queued events instead of discarding them.
void pump(Display* d) {
    XSync(d, False);
    while (WMProcEvent(0) > 0) {
    }
}

struct Data {
    std::vector<float> xy;
    std::vector<int> ids, sets;
    // Ids run from 1 to kPoints and all points belong to set 9.
    Data() : xy(2 * kPoints), ids(kPoints), sets(kPoints, 9) {
        for (int i = 0; i < kPoints; ++i) {
            // Multiplying and taking the remainder scatters the points over 0 to 99.9 in steps of
            // 0.1: i = 1 gives x = 91.9 and y = 72.9. Both repeat after 1000 points, so there are
            // 1000 positions with 100 points each.
            xy[2 * i] = float((i * 7919) % 1000) / 10;
            // The LL is needed: 99999 * 104729 is about 1.05e10 and overflows a 32-bit int, while
            // the product for x stays below 8e8.
            xy[2 * i + 1] = float((i * 104729LL) % 1000) / 10;
            ids[i] = i + 1;
        }
    }
};

// The plain client: one window, the markers as 2 x 2 rectangles.
double xlib_rate(Display* d, const Data& data) {
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, kWidth, kHeight, 0, 0,
                                   WhitePixel(d, DefaultScreen(d)));
    XMapWindow(d, w);
    XSync(d, False);
    GC gc = XCreateGC(d, w, 0, nullptr);
    std::vector<XRectangle> rects(kPoints);
    double t = best_of(
        kRuns,
        [&] {
            XClearWindow(d, w);
            // Scaling to pixels is part of the timed work. The largest value, 99.9, lands at x =
            // 759 and y = 539, so the markers stay within the 800 x 600 window.
            for (int i = 0; i < kPoints; ++i)
                rects[i] = {short(60 + data.xy[2 * i] * 7), short(40 + data.xy[2 * i + 1] * 5), 2,
                            2};
            // Rectangles take 8 bytes each, so 32000 of them make 256000 bytes and stay under the
            // core protocol's request limit of 262140. 100000 points go out as three full batches
            // and one of 4000.
            for (size_t i = 0; i < rects.size(); i += 32000)
                XFillRectangles(d, w, gc, rects.data() + i,
                                int(std::min<size_t>(32000, rects.size() - i)));
            // Drawing requests are only queued on the client side. Without the sync the time would
            // leave out the server's drawing.
            XSync(d, False);
        },
        true);
    XFreeGC(d, gc);
    XDestroyWindow(d, w);
    return kPoints / t;
}

double plot_rate(Display* d, int h, const Data& data) {
    return kPoints / best_of(
                         kRuns,
                         [&] {
                             // Each run starts from an empty plot, or the points would pile up
                             // from run to run. After the last run the plot still holds one full
                             // set, which run() uses for the box selection.
                             JWCClearGraph(h);
                             // Redraw stays off while the points go in, so the plot is painted
                             // once when it is switched on again and the sync waits for that
                             // painting.
                             JWCSetGraphRedraw(h, 0);
                             JWCAddPointsToGraph(h, data.xy.data(), data.ids.data(),
                                                 data.sets.data(), kPoints);
                             JWCSetGraphRedraw(h, 1);
                             XSync(d, False);
                         },
                         true);
}

// Polls up to 1000 times, handling events in between so the toolkit can finish mapping the window.
// It returns silently if the window never becomes viewable.
void wait_viewable(Display* d, Widget w) {
    for (int i = 0; i < 1000; ++i) {
        pump(d);
        XWindowAttributes a;
        if (XGetWindowAttributes(d, XtWindow(w), &a) && a.map_state == IsViewable) return;
    }
}

void fake_drag(Display* d, Widget g, int x0, int y0, int x1, int y1) {
    Window child;
    int rx, ry;
    // Callers give positions within the widget, but XTest moves the pointer in root window
    // coordinates.
    XTranslateCoordinates(d, XtWindow(g), DefaultRootWindow(d), x0, y0, &rx, &ry, &child);
    XTestFakeMotionEvent(d, -1, rx, ry, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    // The press is dispatched before the pointer moves on, so the plot sees press, motion and
    // release as separate steps.
    pump(d);
    XTranslateCoordinates(d, XtWindow(g), DefaultRootWindow(d), x1, y1, &rx, &ry, &child);
    XTestFakeMotionEvent(d, -1, rx, ry, 0);
    pump(d);
    XTestFakeButtonEvent(d, 1, False, 0);
    pump(d);
}

int run() {
    Data data;
    // This shell is created just to get at the toolkit's display connection, which both clients
    // then share.
    Widget probe = WMGetShellWidget("probe");
    if (!probe) return 1;
    Display* d = XtDisplay(probe);
    const double reference = xlib_rate(d, data);
    int a = JWCCreateGraph(kWidth, kHeight, 0);
    int b = JWCCreateGraph(kWidth, kHeight, 0);
    XtVaSetValues(JWCGetShellWidget(b), XmNx, 0, XmNy, 0, nullptr);
    // Fixed bounds match the data's range of 0 to 99.9 and give both plots the same scale.
    for (int h : {a, b}) JWCSetAxisBounds(h, 0, 100, 0, 100);
    JWCDisplayGraph(a);
    wait_viewable(d, JWCGetGraphWidget(a));
    const double ours = plot_rate(d, a, data);
    JWCDisplayGraph(b);
    JWCAddPointsToGraph(b, data.xy.data(), data.ids.data(), data.sets.data(), kPoints);
    // Both shells are put at the same corner, and a is displayed again after b. X sends pointer
    // events to the window on top at that spot, and the drag is meant for a.
    XtVaSetValues(JWCGetShellWidget(a), XmNx, 0, XmNy, 0, nullptr);
    JWCDisplayGraph(a);
    Widget g = JWCGetGraphWidget(a);
    wait_viewable(d, g);
    wait_viewable(d, JWCGetGraphWidget(b));
    int x0, y0, x1, y1;
    XrtDataToPixel(g, 20, 20, &x0, &y0);
    XrtDataToPixel(g, 60, 60, &x1, &y1);
    double box = 1e30;
    int count = 0;
    int* ids = nullptr;
    for (int i = 0; i < kRuns; ++i) {
        Clock::time_point start = Clock::now();
        fake_drag(d, g, x0, y0, x1, y1);
        // The time runs from the first fake motion until the events after the release are handled;
        // the best of the runs is kept.
        box = std::min(box, seconds_since(start));
        // The previous list is freed before the pointer is overwritten, and the last one after the
        // loop. On the first pass the pointer is null, which free accepts.
        std::free(ids);
        // The drag happens in a but the list is read from b, so the count printed later shows that
        // the selection was mirrored.
        JWCGetSelectedList(b, &count, &ids);
    }
    std::free(ids);
    const double ratio = ours / reference;
    std::printf("%-44s %14s\n", "case", "value");
    std::printf("%-44s %11.0f /s\n", "plain Xlib markers, XFillRectangles + XSync", reference);
    std::printf("%-44s %11.0f /s\n", "plot: add 1e5 points, draw, sync", ours);
    std::printf("%-44s %14.2f  (needs >= 0.70)\n", "ratio plot / Xlib", ratio);
    std::printf("%-44s %11.1f ms  (%d points in the second plot; aim < 100 ms)\n",
                "box selection mirrored into two plots", box * 1e3, count);
    ct_bench::verdict("plot rate", ratio, ">=", 0.7, "XFillRectangles and XSync");
    // Only the drawing ratio decides the status; the selection time is reported alone.
    return ratio >= 0.7 ? 0 : 1;
}

}  // namespace

int main() {
    // A missing stage gives status 2, which tells it apart from a missed ratio or a failed start,
    // both 1.
    const std::string stage = ct_bench::require_stage("plot_points", {});
    if (stage.empty()) return 2;
    ct_test::Xvfb xvfb;
    if (!xvfb.running()) {
        std::fprintf(stderr, "plot_points: Xvfb did not start: %s\n", xvfb.error().c_str());
        return 1;
    }
    return run();
}
