// The box: its circle spans and graphics on the image window, moved by the
// pointer and the arrow keys, drawn in select-box mode, and sized by the
// Columns/Rows fields.
#include <X11/keysym.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>

#include "formkit/formkit.h"
#include "formkit/window_lock.h"
#include "imwin/imfile.h"
#include "imwin/window_coords.h"
#include "imwin/window_interface.h"
#include "probe_app.hpp"

namespace pixelprobe {

// Spans depend on the box size and the circle flag, not on its position, so a plain move does not
// need this call.
void rebuild_spans() {
    App& a = app();
    a.spans = pixelprobe::ComputeCircleSpans(a.box.columns, a.box.rows, a.circle);
}

void draw_box_graphics() {
    App& a = app();
    if (!a.attached || section_pending()) return;
    // The old graphics go before the bounds test, so a box whose corner is outside the image
    // leaves nothing drawn.
    if (a.graphics_count) IWGrRmGrList(kStream, a.graphics, a.graphics_count);
    a.graphics_count = 0;
    if (a.box.x0 < 0 || a.box.x0 > a.nx || a.box.y0 < 0 || a.box.y0 > a.ny) return;
    // The circle takes the shorter side as its diameter: a 10 x 6 box at (20, 30) gets centre (25,
    // 33) and radius 3.
    if (a.circle)
        a.graphics[a.graphics_count++] =
            IWGrAddCir2D(kStream, 1, 6, a.box.x0 + a.box.columns / 2.0f,
                         a.box.y0 + a.box.rows / 2.0f, std::min(a.box.columns, a.box.rows) / 2.0f);
    a.graphics[a.graphics_count++] =
        IWGrAddBox2D(kStream, 1, 0, 6, float(a.box.x0), float(a.box.y0), float(a.box.columns),
                     float(a.box.rows));
    IWGrDisGrList(kStream, a.graphics, a.graphics_count);
}

void centre_box() {
    App& a = app();
    // Both halves are integer divisions: 33 columns on a 512 wide image start at 256 - 16 = 240
    // and end at 272, with 256 in the middle.
    a.box.x0 = a.nx / 2 - a.box.columns / 2;
    a.box.y0 = a.ny / 2 - a.box.rows / 2;
    pixelprobe::ClampBox(a.box, a.nx, a.ny);
}

void refresh_size_fields() {
    App& a = app();
    // Copies the box size into the variables behind the fields, which size_cb reads back when the
    // user edits one.
    a.columns = a.box.columns;
    a.rows = a.box.rows;
    WMUpdateField(a.columns_field);
    WMUpdateField(a.rows_field);
}

// After a release, an arrow key or a new size.
void box_changed() {
    rebuild_spans();
    draw_box_graphics();
    IWDisplay(kStream);
    MeasureBox();
}

namespace {

void pointer(XEvent* event, float& x, float& y, int* wave, int* time) {
    App& a = app();
    int window = 0;
    float data[3] = {};
    IWGetButPressInfo(event, &window, data, wave, time);
    // A drag can leave the image, so positions are held to valid pixels: x = 530 on a 512 wide
    // image becomes 511.
    x = std::clamp(data[0], 0.0f, float(a.nx - 1));
    y = std::clamp(data[1], 0.0f, float(a.ny - 1));
}

void MotionEvent(void*, XEvent* event) {
    App& a = app();
    if (section_pending()) return;
    float x, y;
    pointer(event, x, y, nullptr, nullptr);
    if (a.select_mode) {
        a.box.x0 = std::min(a.anchor_x, int(x));
        a.box.y0 = std::min(a.anchor_y, int(y));
        // Both end pixels count, hence the + 1: anchor 100 and pointer 89 give x0 = 89 and 12
        // columns. The floor of 4 keeps a tiny drag usable.
        int cw = std::max(std::abs(int(x) - a.anchor_x) + 1, 4);
        int ch = std::max(std::abs(int(y) - a.anchor_y) + 1, 4);
        if (a.circle) {
            // In circle mode an even size drops to the odd one below, so the circle has a middle
            // pixel: 12 becomes 11, and the minimum of 4 becomes 3.
            cw = std::max(cw % 2 ? cw : cw - 1, 3);
            ch = std::max(ch % 2 ? ch : ch - 1, 3);
        }
        a.box.columns = std::min(cw, a.nx);
        a.box.rows = std::min(ch, a.ny);
        pixelprobe::ClampBox(a.box, a.nx, a.ny);
        rebuild_spans();
        refresh_size_fields();
    } else {
        // Outside select mode the size is fixed, so the spans stay valid and only the position
        // follows the pointer.
        pixelprobe::CentreBox(a.box, int(x), int(y), a.nx, a.ny);
    }
    IWClearOverlay(kStream);
    draw_box_graphics();
}

void ButRelease(void*, XEvent* event) {
    App& a = app();
    // These two handlers exist only during a drag: ButPress adds them and they are removed here,
    // so motion without the button does not move the box.
    WMCancelEventHandler(kStream, ButtonMotionMask);
    WMCancelEventHandler(kStream, ButtonReleaseMask);
    float x, y;
    // The -1 values mark wave and time as not filled in; the header lookup below then uses the
    // displayed section's own.
    int wave = -1, time = -1;
    pointer(event, x, y, &wave, &time);
    if (a.select_mode) {
        a.box.x0 = std::min(a.anchor_x, int(x));
        a.box.y0 = std::min(a.anchor_y, int(y));
        a.box.columns = std::min(std::max(std::abs(int(x) - a.anchor_x) + 1, 4), a.nx);
        a.box.rows = std::min(std::max(std::abs(int(y) - a.anchor_y) + 1, 4), a.ny);
        pixelprobe::ClampBox(a.box, a.nx, a.ny);
        // Select mode covers one drag; the next press moves the box again unless select_cb turns
        // the mode back on.
        a.select_mode = false;
        refresh_size_fields();
    } else {
        pixelprobe::CentreBox(a.box, int(x), int(y), a.nx, a.ny);
    }
    int z = 0, w = 0, t = 0, p = 0;
    IWRtDisSec_ZWTP(kStream, &z, &w, &t, &p);
    float spacing[3] = {1, 1, 1};
    IMRtDel(kStream, spacing);
    double sx = 0, sy = 0;
    // If the first value cannot be read both offsets are 0; if only the second fails, x keeps its
    // value.
    if (IMRtExHdrValueZWTP(kStream, z, wave < 0 ? w : wave, time < 0 ? t : time, p, 2, &sx) != 0)
        sx = sy = 0;
    else if (IMRtExHdrValueZWTP(kStream, z, wave < 0 ? w : wave, time < 0 ? t : time, p, 3, &sy) !=
             0)
        sy = 0;
    // The position is that of the box corner, not its centre: a header value of 1000 with x0 = 50
    // and a spacing of 0.1 gives 1005.
    a.stage_x = float(sx + a.box.x0 * spacing[0]);
    a.stage_y = float(sy + a.box.y0 * spacing[1]);
    IWClearOverlay(kStream);
    IWEndOverlay(kStream);
    box_changed();
}

}  // namespace

void ButPress(void*, XEvent* event) {
    App& a = app();
    if (!event || event->xbutton.button != Button1 || section_pending()) return;
    float x, y;
    pointer(event, x, y, nullptr, nullptr);
    pixelprobe::CentreBox(a.box, int(x), int(y), a.nx, a.ny);
    // The anchor is the fixed corner of the selection; MotionEvent and ButRelease span the box
    // from it to the pointer.
    if (a.select_mode) a.anchor_x = int(x), a.anchor_y = int(y);
    WMAddEventHandler(kStream, ButtonReleaseMask, ButRelease, nullptr);
    WMAddEventHandler(kStream, ButtonMotionMask, MotionEvent, nullptr);
    // ButRelease ends the overlay started here, so the two calls must stay paired.
    IWStartOverlay(kStream, 2);
}

void KeyEvent(void*, XEvent* event) {
    App& a = app();
    const unsigned long key = IWXEvtToKeySym(event);
    int dx = 0, dy = 0;
    switch (key) {
        case XK_Left:
            dx = -1;
            break;
        case XK_Right:
            dx = 1;
            break;
        case XK_Up:
            dy = 1;
            break;
        case XK_Down:
            dy = -1;
            break;
        case XK_space:
        case XK_s:
            // Space and s record only without modifiers, and Caps Lock counts as one through
            // LockMask. Either way the box does not move.
            if (!(event->xkey.state & (ShiftMask | LockMask | ControlMask | Mod1Mask)))
                RecordMeasurement();
            return;
        default:
            return;
    }
    a.box.x0 += dx;
    a.box.y0 += dy;
    pixelprobe::ClampBox(a.box, a.nx, a.ny);
    box_changed();
}

void size_cb(void*) {
    App& a = app();
    if (!a.attached) return;
    // The inner max keeps the upper bound from falling below 2, since std::clamp needs ordered
    // bounds. A request for 600 columns on a 512 wide image gives a box of 512.
    a.box.columns = std::clamp(a.columns, 2, std::max(a.nx, 2));
    a.box.rows = std::clamp(a.rows, 2, std::max(a.ny, 2));
    pixelprobe::ClampBox(a.box, a.nx, a.ny);
    box_changed();
}

// The toggle has already changed a.circle when this runs, so refusing a change means setting the
// value back and updating the widget. That happens with no window attached, and when the circle is
// turned off while local background subtraction needs it.
void circle_cb(void*) {
    App& a = app();
    if (!a.attached) {
        a.circle = !a.circle;
        WMUpdateField(a.circle_toggle);
        return;
    }
    if (!a.circle && a.options.local_background) {
        WMConfirmError("%s", "Local background subtraction requires a circular constraint.");
        a.circle = 1;
        WMUpdateField(a.circle_toggle);
        return;
    }
    box_changed();
}

void select_cb(void*) {
    app().select_mode = !app().select_mode;
}

}  // namespace pixelprobe
