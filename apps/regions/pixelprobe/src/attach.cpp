// Attaching to an image window under its input lock, following its display
// changes, and the wavelength toggles of the shown section.
#include <X11/Intrinsic.h>
#include <X11/Xlib.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "formkit/formkit.h"
#include "formkit/window_lock.h"
#include "imwin/imfile.h"
#include "imwin/window.h"
#include "imwin/window_coords.h"
#include "imwin/window_interface.h"
#include "imwin/window_pixels.h"
#include "probe_app.hpp"

namespace pixelprobe {

namespace {

constexpr int kLockKinds = 12;
// DisChange compares this with the sixth short of a ClientMessage's data; a match while attached
// ends the process.
constexpr int kWindowDeleted = 681;

}  // namespace

// True only while attached, with a scratch size above 0 and the displayed z at or past the
// location reported for its wave. Drawing, pointer handling and display changes are skipped while
// it holds.
bool section_pending() {
    App& a = app();
    if (IWRtScratchSize(kStream) <= 0) return false;
    int z = 0, w = 0, t = 0, p = 0;
    IWRtDisSec_ZWTP(kStream, &z, &w, &t, &p);
    return z >= IWRtTopImgLoc(kStream, w) && a.attached;
}

namespace {

void label_toggles() {
    App& a = app();
    int count = 0;
    float waves[IM_MAX_WAVES] = {};
    IMRtWav(kStream, &count, waves);
    for (int i = 0; i < 5; ++i) {
        std::string text = "---";
        if (i < count) {
            const char* tag = IWRtSpecialWavelengthTag(int(waves[i]));
            char b[32];
            std::snprintf(b, sizeof b, "%.0f", waves[i]);
            text = tag && *tag ? tag : (waves[i] > 0 ? b : "---");
        }
        XmString s = XmStringCreateLocalized(S(text.c_str()));
        XtVaSetValues(a.toggle_w[i], XmNlabelString, s, nullptr);
        // The label widget keeps its own copy of the string, so this one has to be freed on each
        // pass.
        XmStringFree(s);
        a.toggles[i] = i == a.wave;
        WMUpdateField(a.toggle_w[i]);
        XtManageChild(a.toggle_w[i]);
    }
}

// Returns at once when the lock is already held, so it can be called on every pointer entry. After
// a refusal the warning is shown once, and a.warned holds back repeats until a lock is granted.
bool request_lock() {
    App& a = app();
    if (a.lock > 0) return true;
    char holder[64] = "";
    a.lock = WMRequestMonitorLock("Pixel Probe", a.window, kLockKinds, holder);
    if (a.lock > 0) {
        a.warned = false;
        return true;
    }
    // Any result that is not positive is stored as 0, because DetachWindow releases whatever is
    // nonzero.
    a.lock = 0;
    if (!a.warned) {
        const char* who = holder[0] ? holder : "another";
        WMShowWarning(
            "Warning from the \"Pixel Probe\" tool:\n\nThe \"%s\" tool has control of input from "
            "this window.\nTo inspect data values in this window, you will need to close\nthe "
            "\"%s\" tool.",
            who, who);
        a.warned = true;
    }
    return false;
}

void EnterWindow(void*, XEvent*) {
    if (app().attached) request_lock();
}

void DisChange(void*, XEvent* event) {
    App& a = app();
    if (event && event->type == ClientMessage && event->xclient.data.s[5] == kWindowDeleted &&
        a.attached) {
        // Detaching comes first so that handlers, graphics and lock are given up before the
        // process exits; nothing below runs in this case.
        DetachWindow();
        a.field[0] = 0;
        WMUpdateField(a.field_w);
        std::exit(0);
    }
    // Returning before a.z, a.w, a.t and a.p are updated keeps the old section on record, so a
    // later event still sees the difference.
    if (section_pending()) return;
    int z = 0, w = 0, t = 0, p = 0;
    IWRtDisSec_ZWTP(kStream, &z, &w, &t, &p);
    // With a scratch size above 0 the box is measured again even if the section indices are
    // unchanged.
    if (IWRtScratchSize(kStream) > 0 || z != a.z || w != a.w || t != a.t || p != a.p) {
        a.z = z, a.w = w, a.t = t, a.p = p;
        a.wave = w;
        label_toggles();
        apply_surface_scale();
        MeasureBox();
    }
    int size[3], sampling[3], start[3];
    IMRtSiz(kStream, size, sampling, start);
    // A new image size can leave the box too large: 64 columns on an image now 40 wide become 40.
    // The size is reduced before the spans are rebuilt and the box centred, as both depend on it.
    if (size[0] != a.nx || size[1] != a.ny) {
        a.nx = size[0], a.ny = size[1];
        a.box.columns = std::min(a.box.columns, a.nx);
        a.box.rows = std::min(a.box.rows, a.ny);
        rebuild_spans();
        centre_box();
        MeasureBox();
        draw_box_graphics();
    }
}

}  // namespace

// Does nothing when no window is attached. Handlers are cancelled and graphics removed while the
// stream is still open, and the lock is released before the stream is closed.
void DetachWindow() {
    App& a = app();
    if (!a.attached) return;
    WMCancelDisplayChange(kStream);
    WMCancelEventHandler(kStream, EnterWindowMask);
    WMCancelEventHandler(kStream, KeyPressMask);
    WMCancelEventHandler(kStream, ButtonPressMask);
    IWGrRmProc(kStream);
    // The ids died with IWGrRmProc; a count left above 0 would make draw_box_graphics remove them
    // again after the next attach.
    a.graphics_count = 0;
    if (a.lock) WMReleaseMonitorLock(a.lock);
    a.lock = 0;
    WMDisableIMWINEvent();
    IWDisplay(kStream);
    IMClose(kStream);
    a.attached = false;
    for (Widget t : a.toggle_w) XtUnmanageChild(t);
}

// Returns the window number, or 0 on failure with the stream closed again. Empty text leaves the
// current attachment alone, but any other text detaches it first, so a failed attempt ends with no
// window attached.
int AttachWindow(const char* text) {
    App& a = app();
    if (!text || !*text) return 0;
    if (a.attached) DetachWindow();
    // Only an image window: a file has no display, graphics or input lock.
    if (IMOpen(kStream, text, "ro") != 0) {
        WMConfirmError("Window \"%s\" doesn't exist.", text);
        return 0;
    }
    // Stored before request_lock, which passes a.window on in its request.
    a.window = IWRtWID(kStream);
    if (a.window <= 0) {
        IMClose(kStream);
        WMConfirmError("Window \"%s\" doesn't exist.", text);
        return 0;
    }
    if (!request_lock()) {
        IMClose(kStream);
        return 0;
    }
    // Set before the handlers are added and the box is drawn, because draw_box_graphics and
    // section_pending both test it.
    a.attached = true;
    WMEnableIMWINEvent();
    WMProcDisplayChange(kStream, DisChange, nullptr);
    WMAddEventHandler(kStream, ButtonPressMask, ButPress, nullptr);
    WMAddEventHandler(kStream, KeyPressMask, KeyEvent, nullptr);
    WMAddEventHandler(kStream, EnterWindowMask, EnterWindow, nullptr);
    IMAlPrt(0);
    IMAlCon(kStream, 1);
    int size[3], sampling[3], start[3];
    IMRtSiz(kStream, size, sampling, start);
    a.nx = size[0], a.ny = size[1], a.sections = size[2];
    int count = 0;
    float waves[IM_MAX_WAVES] = {};
    IMRtWav(kStream, &count, waves);
    IWRtDisSec_ZWTP(kStream, &a.z, &a.w, &a.t, &a.p);
    a.wave = a.w;
    label_toggles();
    // A ratio needs two waves, so with fewer it is switched off and its toggle disabled, even if
    // it was on for the previous window.
    if (count < 2) {
        a.ratio = 0;
        WMUpdateField(a.ratio_toggle);
        WMDisableField(a.ratio_toggle);
    } else {
        WMEnableField(a.ratio_toggle);
    }
    if (a.ratio)
        WMEnableField(a.ratio_button);
    else
        WMDisableField(a.ratio_button);
    // The box is cut to the image before its size is shown, its spans are built and it is centred,
    // as each of those steps reads the new size.
    a.box.columns = std::min(a.box.columns, a.nx);
    a.box.rows = std::min(a.box.rows, a.ny);
    a.column_max = a.nx;
    a.row_max = a.ny;
    refresh_size_fields();
    rebuild_spans();
    centre_box();
    if (MeasureBox()) {
        draw_box_graphics();
        IWDisplay(kStream);
    }
    update_ratio_label();
    return a.window;
}

void attach_win_cb(void*) {
    App& a = app();
    int w = AttachWindow(a.field);
    if (w <= 0) {
        a.field[0] = 0;
        WMUpdateField(a.field_w);
    }
}

// Makes the five toggles act as a radio group; client carries the index of the one clicked. A
// toggle found off here was the active one, so it is put back on and a wave always stays selected.
void wave_cb(void* client) {
    App& a = app();
    const int i = int(reinterpret_cast<intptr_t>(client));
    if (!a.attached) return;
    if (!a.toggles[i]) {
        a.toggles[i] = 1;
        WMUpdateField(a.toggle_w[i]);
        return;
    }
    int count = 0;
    float waves[IM_MAX_WAVES] = {};
    IMRtWav(kStream, &count, waves);
    // The image may have fewer waves than there are toggles: with 2 waves, a click on index 3 is
    // undone and the display stays as it was.
    if (i >= count) {
        a.toggles[i] = 0;
        WMUpdateField(a.toggle_w[i]);
        return;
    }
    for (int k = 0; k < 5; ++k)
        if (k != i) a.toggles[k] = 0, WMUpdateField(a.toggle_w[k]);
    int z = 0, w = 0, t = 0, p = 0;
    IWRtDisSec_ZWTP(kStream, &z, &w, &t, &p);
    w = i;
    // Only the wave changes; z, t and p are written back as just read. a.w is left alone, so if a
    // display change event follows, DisChange still sees a new section.
    IWAlDisSec_ZWTP(kStream, z, w, t, p);
    a.wave = i;
    IWDisplay(kStream);
    MeasureBox();
}

void AutoAttachSingleWindow() {
    App& a = app();
    int found = 0, count = 0;
    for (int w = IWRtTopDLWin(); w > 0; w = IWRtNextDLWin(w))
        if (IWIsWinExist(w) == 1) found = w, ++count;
    // With no window or several there is no clear choice, so nothing is attached. With one, its
    // number goes into the field and takes the same path as typed input.
    if (count != 1) return;
    std::snprintf(a.field, sizeof a.field, "%d", std::clamp(found, 0, 9999));
    WMUpdateField(a.field_w);
    attach_win_cb(nullptr);
}

}  // namespace pixelprobe
