// Interactive selection of a rectangle in an image window under the
// window's input lock.

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdint>

#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/window_interface.h"
#include "region.hpp"
#include "toolutils/talvanutils.h"

namespace {

namespace rg = talvan::region;

// The values equal Xlib's button press, button release, enter window, leave window and pointer
// motion masks.
constexpr long kPress = 4, kRelease = 8, kEnter = 16, kLeave = 32, kMotion = 64;

// One selection serves the whole process, and the event handlers share it. A box or slot of 0
// means there is none; `data` holds image pixels and `win` window pixels, both with inclusive
// corners.
struct Selection {
    int box = 0;
    int slot = 0;
    int wave = 0;
    TalvanRegionFn callback = nullptr;
    rg::Rect data, win;
    int state = rg::kNone;
    int anchor[2] = {0, 0};
} g;

// The handlers' client pointer carries the stream number itself, so it must not be dereferenced
// and there is nothing to free.
int stream_of(void* client) {
    return static_cast<int>(reinterpret_cast<intptr_t>(client));
}
void* client_of(int stream) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(stream));
}

// Event coordinates are relative to the drawing area, whose height (not the
// bordered window's) flips them to window pixels.
void pointer(int stream, int ex, int ey, int* px, int* py) {
    int x = 0, y = 0, w = 0, h = 0;
    // With a height of 100, event row 0 at the top becomes 99 and row 99 becomes 0.
    IWRtDisArea(stream, &x, &y, &w, &h);
    *px = ex;
    *py = h - ey - 1;
}

void notify() {
    // The callback gets a local array that is gone after the call, so it must copy what it wants
    // to keep.
    int rect[4] = {g.data.x0, g.data.y0, g.data.x1, g.data.y1};
    if (g.callback) g.callback(rect);
}

void draw_box(int stream) {
    if (g.box) IWGrRmGrID(stream, g.box);
    // Corners are inclusive, hence the + 1: 10 to 14 is 5 pixels wide.
    g.box = IWGrAddBox2D(stream, 1, 1, 1, float(g.data.x0), float(g.data.y0),
                         float(g.data.x1 - g.data.x0 + 1), float(g.data.y1 - g.data.y0 + 1));
    // A negative id is stored as 0, so that the tests of g.box elsewhere read it as no box.
    if (g.box < 0) g.box = 0;
}

void on_motion(void* client, XEvent* ev) {
    int stream = stream_of(client);
    int size[3] = {0, 0, 0}, sampling[3], start[3];
    IMRtSiz(stream, size, sampling, start);
    int px, py;
    pointer(stream, ev->xmotion.x, ev->xmotion.y, &px, &py);
    rg::motion(g.state, g.anchor, g.win, px, py);
    if (g.box) {
        IWGrRmGrID(stream, g.box);
        g.box = 0;
    }
    // A pointer dragged off the drawing area stops at its edge: beyond it
    // the conversion would wrap into the next tile.
    int ax = 0, ay = 0, aw = 0, ah = 0;
    IWRtDisArea(stream, &ax, &ay, &aw, &ah);
    // std::clamp needs its upper bound at or above the lower one, so an area without size leaves
    // the value alone.
    auto inside = [](int v, int n) { return n > 0 ? std::clamp(v, 0, n - 1) : v; };
    // Only this copy is clamped. g.win keeps the real pointer position, so a drag that leaves the
    // area and comes back goes on from the right place.
    int wp[4] = {inside(g.win.x0, aw), inside(g.win.y0, ah), inside(g.win.x1, aw),
                 inside(g.win.y1, ah)};
    int dp[4] = {0, 0, 0, 0};
    IWWinToData(stream, g.wave, wp, dp, 2);
    g.data = {dp[0], dp[1], dp[2], dp[3]};
    // Shift is read at each motion, so pressing or releasing it during a drag takes effect with
    // the next one.
    rg::shape(g.data, (ev->xmotion.state & ShiftMask) != 0, size[0], size[1]);
    draw_box(stream);
    IWDisplay(stream);
    notify();
}

void on_release(void* client, XEvent* ev) {
    if (ev->xbutton.button != Button1) return;
    int stream = stream_of(client);
    // Both handlers live only from press to release; left in place, moving the pointer with no
    // button down would still reshape the box.
    WMCancelEventHandler(stream, kMotion | kRelease);
    g.state = rg::kDone;
    draw_box(stream);
    notify();
    IWDisplay(stream);
}

void on_press(void* client, XEvent* ev) {
    if (ev->xbutton.button != Button1) return;
    int stream = stream_of(client);
    // The window corners are worked out again from the data rectangle, which UpdateSelectRegion
    // may have replaced since the last drag.
    int dp[4] = {g.data.x0, g.data.y0, g.data.x1, g.data.y1}, wp[4] = {0, 0, 0, 0};
    IWDataToWin(stream, g.wave, wp, dp, 2);
    g.win = {wp[0], wp[1], wp[2], wp[3]};
    int px, py;
    pointer(stream, ev->xbutton.x, ev->xbutton.y, &px, &py);
    rg::press(g.state, g.anchor, g.win, px, py);
    WMAddEventHandler(stream, kMotion, on_motion, client);
    WMAddEventHandler(stream, kRelease, on_release, client);
}

void on_leave(void* client, XEvent* ev) {
    // Other modes mark crossings caused by a pointer grab or its end, where the pointer has not
    // really left the window.
    if (ev->xcrossing.mode != NotifyNormal) return;
    int stream = stream_of(client);
    // Leaving the window ends the selection and gives up the input lock, but the box and its
    // rectangle stay. The slot is cleared so that the lock is not released twice.
    WMCancelEventHandler(stream, kLeave | kPress);
    if (g.slot) {
        WMReleaseMonitorLock(g.slot);
        g.slot = 0;
    }
    IWAlClrBkg(stream, 1);
}

void on_enter(void* client, XEvent*) {
    int stream = stream_of(client);
    // Leaving counts only after the pointer has been inside, so a selection started with the
    // pointer elsewhere is not ended at once. This handler then removes itself.
    WMAddEventHandler(stream, kLeave, on_leave, client);
    WMCancelEventHandler(stream, kEnter);
}

}  // namespace

extern "C" {

void SelectRegion(int stream, TalvanRegionFn callback) {
    int window = IWRtWID(stream);
    char holder[32] = "";
    // A slot of 0 is a refusal, and the warning then takes the other tool's name from `holder`.
    int slot = WMRequestMonitorLock("Select Region", window, 12, holder);
    if (slot == 0) {
        WMShowWarning(
            "Warning from the \"Select Region\" tool:\n\nThe \"%s\" tool has control of input "
            "from\nImage Window %d. To select a region in this window,\nyou will need to close "
            "the \"%s\" tool.",
            holder, window, holder);
        return;
    }
    g.slot = slot;
    WMEnableIMWINEvent();
    // Takes the first of waves 0 to 4 that is mapped. With none, the error is shown and selection
    // goes on with wave 0.
    g.wave = -1;
    for (int w = 0; w < 5 && g.wave < 0; ++w)
        if (IWIsWaveMap(stream, w) == 1) g.wave = w;
    if (g.wave < 0) {
        g.wave = 0;
        WMConfirmError("No valid wavelengths found in the window.");
    }
    g.callback = callback;
    // A box still on display keeps its state and rectangles, so that it can be adjusted further.
    if (!g.box) {
        g.state = rg::kNone;
        g.data = rg::Rect{};
        g.win = rg::Rect{};
    }
    WMAddEventHandler(stream, kPress, on_press, client_of(stream));
    WMAddEventHandler(stream, kEnter, on_enter, client_of(stream));
}

// Does not call the callback, so a callback may correct the rectangle through this function
// without calling itself again.
void UpdateSelectRegion(int stream, const int* rect) {
    if (!rect) return;
    if (g.box) {
        IWGrRmGrID(stream, g.box);
        g.box = 0;
    }
    g.data = {rect[0], rect[1], rect[2], rect[3]};
    draw_box(stream);
    IWDisplay(stream);
}

void CancelSelectRegion(int stream) {
    if (g.box) {
        IWGrRmGrID(stream, g.box);
        g.box = 0;
        IWDisplay(stream);
    }
    WMCancelEventHandler(stream, kEnter | kPress);
}

// The trailing underscore and the arguments passed by address follow the usual Fortran calling
// convention; a null stream is ignored.
void selectregion_(int* stream, TalvanRegionFn callback) {
    if (stream) SelectRegion(*stream, callback);
}
void updateselectregion_(int* stream, const int* rect) {
    if (stream) UpdateSelectRegion(*stream, rect);
}
void cancelselectregion_(int* stream) {
    if (stream) CancelSelectRegion(*stream);
}

}  // extern "C"
