// The polygon editor's drag of a large polygon, in one run under an X server
// of its own: 1000 pointer motions move a 2000-point polygon through the
// editor's move steps (outline redrawn by the display program each time),
// against a plain Xlib client drawing the same polyline with XDrawLines and
// XSync per event. Prints a table; exit status 1 when the editor needs more
// than 3 times the client's time per event.
//
// The session is made under the run's own identity (CT_IPC_UID, USER,
// LOGNAME, CT_BASE), so a running session of the user is never touched.

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ct_bench/display_session.hpp"
#include "ct_bench/stage.hpp"
#include "ct_bench/timing.hpp"
#include "editor.hpp"
#include "formkit/formkit.h"
#include "imwin/imwin.h"
#include "regions/polygon.h"

namespace {

constexpr int kPoints = 2000, kEvents = 1000, kWindow = 4, kSide = 512;

using ct_bench::seconds_since;

// Point i of a ring around the centre.
void ring(int i, float& x, float& y) {
    double a = 2 * M_PI * i / kPoints;
    x = float(256 + 150 * std::cos(a));
    y = float(256 + 150 * std::sin(a));
}

int run() {
    using namespace roisketch;
    {
        int window = kWindow;
        auto* info = static_cast<ImageWindowInfo*>(isimopen_(&window, "new"));
        if (!info) return 1;
        info->header.nx = info->header.ny = kSide;
        info->header.sectionCount = 1;
        info->header.waveCount = 1;
        info->header.pixelMode = 6;
        if (iscrial_(&window) != 1) return 1;
        ImageWindowRecord* rec = &IW_imwin_ptr->windows[kWindow];
        rec->zoom = 1;
        rec->winWidth = rec->winHeight = kSide + 14;
        rec->geometryChanged = 1;
        IKSignalMonitor(kWindow, 0, 0, 13);
        IKDisplay(kWindow);
    }
    if (!WMInit("RoiSketch")) return 1;
    Editor& e = ed();
    std::snprintf(e.windowText, sizeof e.windowText, "%d", kWindow);
    bind_window();
    if (!e.bound) return 1;

    // The polygon, selected, in the displayed section.
    Polygon* p = polygon_alloc();
    if (!p || !grow_points(p, kPoints)) return 1;
    for (int i = 0; i < kPoints; ++i) {
        ring(i, p->points[i].x, p->points[i].y);
        p->points[i].z = 0;
    }
    p->pointCount = kPoints;
    p->number = 1;
    append_to(p, e.displayed);
    e.current = p;
    e.currentSection = e.displayed;
    e.tool = 0;
    float x0 = p->points[0].x, y0 = p->points[0].y;
    {
        SetLock lock;
        press_at(x0 - 0.5f, y0 + 20, 0, 0);  // on the first edge: a move
    }
    if (!e.dragging) return 1;
    auto start = std::chrono::steady_clock::now();
    for (int k = 1; k <= kEvents; ++k) {
        float d = float(k % 40) - 20;
        motion_at(x0 - 0.5f + d, y0 + 20 + d / 2, Button1Mask);
        XSync(XtDisplay(topshell), False);
    }
    double ours = seconds_since(start) / kEvents;
    release_at();

    // A plain client: the same polyline, moved the same way, per event.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    int screen = DefaultScreen(display);
    Window target =
        XCreateSimpleWindow(display, RootWindow(display, screen), 600, 30, kSide, kSide, 0,
                            BlackPixel(display, screen), BlackPixel(display, screen));
    XMapWindow(display, target);
    GC gc = XCreateGC(display, target, 0, nullptr);
    XSetForeground(display, gc, 0xffff00);
    std::vector<XPoint> line(kPoints + 1);
    XSync(display, False);
    start = std::chrono::steady_clock::now();
    for (int k = 1; k <= kEvents; ++k) {
        short d = short(k % 40 - 20);
        for (int i = 0; i <= kPoints; ++i) {
            float x, y;
            ring(i % kPoints, x, y);
            line[size_t(i)] = {short(x + d), short(kSide - 1 - (y + d / 2))};
        }
        XClearWindow(display, target);
        XDrawLines(display, target, gc, line.data(), kPoints + 1, CoordModeOrigin);
        XSync(display, False);
    }
    double plain = seconds_since(start) / kEvents;
    XFreeGC(display, gc);
    XCloseDisplay(display);

    double ratio = ours / plain;
    std::printf("%-46s %14s\n", "measure", "value");
    std::printf("%-46s %14.1f\n", "editor drag step, microseconds per event", ours * 1e6);
    std::printf("%-46s %14.1f\n", "XDrawLines+XSync, microseconds per event", plain * 1e6);
    std::printf("%-46s %13.2fx (needs <= 3x)\n", "editor time / plain client time", ratio);
    ct_bench::verdict("drag time", ratio, "<=", 3, "XDrawLines and XSync");
    release_on_quit();
    IKDeleteWin(kWindow, 1);
    return ratio <= 3 ? 0 : 1;
}

}  // namespace

int main() {
    const std::string stage = ct_bench::require_stage("roisketch_drag", {"Monitor"});
    if (stage.empty()) return 2;
    return ct_bench::run_in_display_session("roisketch_drag", run);
}
