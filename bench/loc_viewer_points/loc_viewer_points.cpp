// The results viewer's "All Points" drawing, in one run under an X server of
// its own: 10^5 and 10^6 events selected and placed as the viewer does, put
// on a window as one point-set object and drawn by the display program
// (request to answer), against a plain Xlib client drawing the same points
// with XDrawPoints and XSync. The draw, from the selected points to the
// display program's answer (the object's add and the draw request), must
// stay within 1.5 times the plain client's time; the whole, the selection
// included, is shown beside it.
// Prints a table; exit status 1 when the ratio is missed.

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ct_bench/display_session.hpp"
#include "ct_bench/stage.hpp"
#include "ct_bench/timing.hpp"
#include "imwin/imwin.h"
#include "loccommon/viewer_points.hpp"

namespace {

constexpr int kRuns = 15;
constexpr int kWindow = 4;
constexpr int kSide = 512;

using ct_bench::best_of;

std::vector<loccommon::LocalizationEvent> events(int count) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> pos(0, kSide * 100.0), dev(2, 40);
    std::vector<loccommon::LocalizationEvent> e(count);
    for (int i = 0; i < count; ++i) {
        e[i].frame = i / 1000;
        e[i].x = pos(rng), e[i].y = pos(rng);
        e[i].xDeviation = dev(rng), e[i].yDeviation = dev(rng);
    }
    return e;
}

int run() {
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
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    const int screen = DefaultScreen(display);
    Window target =
        XCreateSimpleWindow(display, RootWindow(display, screen), 600, 30, kSide, kSide, 0,
                            BlackPixel(display, screen), BlackPixel(display, screen));
    XMapWindow(display, target);
    GC gc = XCreateGC(display, target, 0, nullptr);
    XSetForeground(display, gc, 0xff0000);

    std::printf("%-10s %12s %10s %11s %12s %12s %10s %10s\n", "events", "select (ms)", "add (ms)",
                "draw (ms)", "whole (ms)", "XDrawPoints", "whole", "draw");
    bool ok = true;
    for (int count : {100000, 1000000}) {
        const auto e = events(count);
        loccommon::ViewerGeometry g;
        g.scale = 0.01;
        g.shift = 0.5;
        int id = 0;
        IKBgnFastGr(kWindow);
        const double whole = best_of(kRuns, [&] {
            if (id > 0) IKGrRmGrID(kWindow, id);
            const auto points = loccommon::viewerPoints(e.data(), count, loccommon::kAllPoints, 0,
                                                        1000, g, nullptr);
            id = IKGrAddPts(kWindow, points.data(), int(points.size() / 3), -1, -1, 0, 1, 16);
            IKDisFastGr(kWindow);
        });
        IKEndFastGr(kWindow);
        // The parts: selection and placement alone, the object's add, and
        // the draw of selected points (add and draw request).
        std::vector<float> points;
        const double select = best_of(kRuns, [&] {
            points = loccommon::viewerPoints(e.data(), count, loccommon::kAllPoints, 0, 1000, g,
                                             nullptr);
        });
        const double add = best_of(kRuns, [&] {
            if (id > 0) IKGrRmGrID(kWindow, id);
            id = IKGrAddPts(kWindow, points.data(), int(points.size() / 3), -1, -1, 0, 1, 16);
        });
        IKBgnFastGr(kWindow);
        const double draw = best_of(kRuns, [&] {
            if (id > 0) IKGrRmGrID(kWindow, id);
            id = IKGrAddPts(kWindow, points.data(), int(points.size() / 3), -1, -1, 0, 1, 16);
            IKDisFastGr(kWindow);
        });
        IKEndFastGr(kWindow);
        if (id > 0) IKGrRmGrID(kWindow, id);
        std::vector<XPoint> xp;
        xp.reserve(count);
        for (const auto& ev : e)
            xp.push_back({short(ev.x * g.scale + g.shift), short(kSide - 1 - ev.y * g.scale)});
        XSync(display, False);
        const double plain = best_of(kRuns, [&] {
            XDrawPoints(display, target, gc, xp.data(), int(xp.size()), CoordModeOrigin);
            XSync(display, False);
        });
        const double ratio = draw / plain;
        std::printf("%-10d %12.2f %10.2f %11.2f %12.2f %12.2f %9.2fx %9.2fx (needs <= 1.5x)\n",
                    count, select * 1e3, add * 1e3, draw * 1e3, whole * 1e3, plain * 1e3,
                    whole / plain, ratio);
        ct_bench::verdict((std::to_string(count) + " events, draw time").c_str(), ratio, "<=", 1.5,
                          "XDrawPoints and XSync");
        ok = ok && ratio <= 1.5;
    }
    XFreeGC(display, gc);
    XCloseDisplay(display);
    IKDeleteWin(kWindow, 1);
    return ok ? 0 : 1;
}

}  // namespace

int main() {
    const std::string stage = ct_bench::require_stage("loc_viewer_points", {"Monitor"});
    if (stage.empty()) return 2;
    return ct_bench::run_in_display_session("loc_viewer_points", run);
}
