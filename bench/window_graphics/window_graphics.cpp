// Graphics drawing throughput, in one run under an X server of its own:
//  - 10^4 line objects added to a window inside one fast-graphics bracket
//    (the add rate is reported);
//  - their drawing by the display program through the collect request (27),
//    request to answer, against a plain Xlib client drawing the same
//    segments with XDrawSegments and XSync (needs >= 50 % of its rate).
// Prints a table; exit status 1 when the ratio is missed.
//
// The session is made under the run's own identity (CT_IPC_UID, USER,
// LOGNAME, CT_BASE), so a running session of the user is never touched.

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ct_bench/display_session.hpp"
#include "ct_bench/stage.hpp"
#include "ct_bench/timing.hpp"
#include "imwin/imwin.h"

namespace {

constexpr int kLines = 10000;
constexpr int kRuns = 7;
constexpr int kWindow = 4;
constexpr int kSide = 512;

using ct_bench::best_of;
using ct_bench::seconds_since;
// A line's end points in data pixels of a kSide x kSide image.
void line(int i, float* p) {
    p[0] = float(i * 37 % kSide);
    p[1] = float(i * 91 % kSide);
    p[2] = float((i * 53 + 100) % kSide);
    p[3] = float((i * 29 + 200) % kSide);
}

int run() {
    ImageWindowRecord* rec = nullptr;
    {
        int window = kWindow;
        auto* info = static_cast<ImageWindowInfo*>(isimopen_(&window, "new"));
        if (!info) return 1;
        info->header.nx = info->header.ny = kSide;
        info->header.sectionCount = 1;
        info->header.waveCount = 1;
        info->header.pixelMode = 6;
        if (iscrial_(&window) != 1) return 1;
        rec = &IW_imwin_ptr->windows[kWindow];
        rec->zoom = 1;
        rec->winWidth = rec->winHeight = kSide + 14;
        rec->geometryChanged = 1;
        IKSignalMonitor(kWindow, 0, 0, 13);
        IKDisplay(kWindow);
    }

    // Adding, in one bracket; the objects are drawn once per run.
    IKBgnFastGr(kWindow);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kLines; ++i) {
        float p[4];
        line(i, p);
        if (IKGrAddLn(kWindow, -1, -1, 1, 0, 1 + i % 6, p[0], p[1], -1, p[2], p[3], -1, 2) < 0)
            return 1;
    }
    double add = seconds_since(start);
    double collect = best_of(kRuns, [] { IKDisFastGr(kWindow); });
    IKEndFastGr(kWindow);

    // A plain client: the same segments in the same colours, into a window
    // of the same size.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    int screen = DefaultScreen(display);
    Window target =
        XCreateSimpleWindow(display, RootWindow(display, screen), 600, 30, kSide, kSide, 0,
                            BlackPixel(display, screen), BlackPixel(display, screen));
    XMapWindow(display, target);
    GC gc = XCreateGC(display, target, 0, nullptr);
    std::vector<std::vector<XSegment>> by_colour(6);
    for (int i = 0; i < kLines; ++i) {
        float p[4];
        line(i, p);
        by_colour[i % 6].push_back(
            {short(p[0]), short(kSide - 1 - p[1]), short(p[2]), short(kSide - 1 - p[3])});
    }
    const unsigned long colours[6] = {0xff0000, 0x00ff00, 0xffff00, 0x0000ff, 0xff00ff, 0x00ffff};
    XSync(display, False);
    double plain = best_of(kRuns, [&] {
        for (int c = 0; c < 6; ++c) {
            XSetForeground(display, gc, colours[c]);
            XDrawSegments(display, target, gc, by_colour[c].data(), int(by_colour[c].size()));
        }
        XSync(display, False);
    });
    XFreeGC(display, gc);
    XCloseDisplay(display);

    double ratio = plain / collect;
    std::printf("%-44s %14s\n", "measure", "value");
    std::printf("%-44s %14.0f\n", "line objects added per second", kLines / add);
    std::printf("%-44s %14.0f\n", "lines drawn per second, request 27", kLines / collect);
    std::printf("%-44s %14.0f\n", "lines drawn per second, XDrawSegments+XSync", kLines / plain);
    std::printf("%-44s %13.0f%% (needs >= 50%%)\n", "request 27 rate / plain client rate",
                100 * ratio);
    ct_bench::verdict("drawing rate", ratio, ">=", 0.5, "XDrawSegments and XSync");
    IKDeleteWin(kWindow, 1);
    return ratio >= 0.5 ? 0 : 1;
}

}  // namespace

int main() {
    const std::string stage = ct_bench::require_stage("window_graphics", {"Monitor"});
    if (stage.empty()) return 2;
    return ct_bench::run_in_display_session("window_graphics", run);
}
