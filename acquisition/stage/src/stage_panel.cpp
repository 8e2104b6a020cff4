// The main window's stage panel: tools, step fields, arrows, the position
// and the Z focus view.

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>
#include <Xm/Xm.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/ccd_record.h"
#include "core/keywords.h"
#include "core/focus_hooks.h"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "core/macro_run_state.h"
#include "stage/pending_moves.h"
#include "stage/stage_controls.h"
#include "stage/stage_keywords.h"
#include "stage/stage_limits.h"
#include "stage/stage_points.h"
#include "stage_internal.hpp"

namespace {

// Builds and refreshes the stage tools, step fields, arrows, position label and Z view of the main
// window, whose widgets are kept in one Panel. K3DStageCreateToolbar fills it; until then the
// pointers are null, and the refresh, lock and drawing functions skip them. The buttons call the
// stage's move, mark and visit functions, and vRefreshStageGUI comes back through refresh_panel to
// show the result. Pointer and key events of the Z view pass through zview_event to the zview
// functions, which keep their state in ZViewState. The lock and the sample marks together decide
// which visit buttons can be pressed.
struct Panel {
    Widget center = nullptr, mark = nullptr, ztop = nullptr, zbottom = nullptr;
    Widget visit_top = nullptr, visit_bottom = nullptr, middle = nullptr;
    Widget af = nullptr, acquire = nullptr;
    Widget xfield = nullptr, yfield = nullptr, zfield = nullptr;
    Widget arrows[6] = {};
    Widget position = nullptr;
    Widget zview = nullptr;
    GC gc = nullptr;
    bool locked = false;
    // What the position label and the Z view's tooltip last showed: a label
    // set anew costs a round trip to the server.
    std::string position_text, zview_tip;
};

Panel g_panel;

const char* const kZTip =
    "Z Focal Plane position\n(Up is toward the Slide,\n Down is toward the cover slip)\n+/- keys "
    "or mouse wheel zooms";

// Ignores null, so callers can pass widgets that were not built, such as the XY arrows on a system
// without an XY motor.
void sensitive(Widget w, bool on) {
    if (w) XtSetSensitive(w, on ? True : False);
}

// Each visit button depends on the mark its callback goes to: visit_bottom runs iVisitZTop and so
// needs the top mark, visit_top runs iVisitZBottom and needs the bottom one. The middle needs
// both. A locked panel disables all three whatever the marks are.
void follow_marks() {
    const bool top = fGetZTopMark() != FLT_MAX, bottom = fGetZBottomMark() != FLT_MAX;
    sensitive(g_panel.visit_bottom, !g_panel.locked && top);
    sensitive(g_panel.visit_top, !g_panel.locked && bottom);
    sensitive(g_panel.middle, !g_panel.locked && top && bottom);
}

// Takes parts from 0 to 1 and scales them to X's 16 bits, so 0.5 becomes 32767. When the colormap
// has no cell to give, black is used and drawing goes on.
unsigned long colour(Display* display, float r, float g, float b) {
    XColor c;
    c.red = static_cast<unsigned short>(r * 65535);
    c.green = static_cast<unsigned short>(g * 65535);
    c.blue = static_cast<unsigned short>(b * 65535);
    c.flags = DoRed | DoGreen | DoBlue;
    const Colormap map = DefaultColormap(display, DefaultScreen(display));
    return XAllocColor(display, map, &c) ? c.pixel : BlackPixel(display, DefaultScreen(display));
}

void zview_event(Widget, XtPointer, XEvent* event, Boolean*) {
    switch (event->type) {
        case EnterNotify:
            // Moving the pointer into the Z view takes over a step that was typed without Return,
            // so the fields and the record agree before the view is used.
            stage::commit_panel_fields();
            break;
        case Expose:
            stage::draw_zview();
            break;
        case ButtonPress:
            stage::zview_press(int(event->xbutton.button), event->xbutton.y);
            break;
        case MotionNotify:
            if (event->xmotion.state & Button1Mask) stage::zview_motion(event->xmotion.y);
            break;
        case ButtonRelease:
            stage::zview_release(int(event->xbutton.button), event->xbutton.y);
            break;
        case KeyRelease:
            // Index 0 asks for the key's unshifted symbol, so zview_key gets the same value with
            // and without Shift.
            stage::zview_key(XLookupKeysym(&event->xkey, 0));
            break;
        default:
            break;
    }
}

Widget tool(const char* name, const char* icon, const char* tip, WMCallback fn) {
    return WMAddToolbarTool(name, 0, icon, tip, 2, fn, nullptr);
}

}  // namespace

namespace stage {

void draw_zview() {
    Widget w = g_panel.zview;
    // Before it is realized the widget has no window to draw in. Refreshes can come that early,
    // since the toolbar code itself ends with one.
    if (!w || !XtIsRealized(w)) return;
    Display* d = XtDisplay(w);
    const Window win = XtWindow(w);
    // Made once, as it needs an existing window, and then reused by later redraws.
    if (!g_panel.gc) g_panel.gc = XCreateGC(d, win, 0, nullptr);
    GC gc = g_panel.gc;
    ZViewState& v = zview();
    Dimension width = 0, height = 0;
    XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, nullptr);
    // A size of 0 is not taken over: the last good height stays, and the division by v.height
    // below remains valid.
    if (width && height) {
        v.width = width;
        v.height = height;
    }
    // Has to come before the scale is worked out, because it may shift the top that y_of reads.
    zview_fit();
    // Microns per pixel. With the start values, range 35 over 115 pixels is about 0.304; with top
    // at -17.5, Z -10 lies 7.5 um below the upper edge and lands on row 25.
    const float per = v.range / float(v.height);
    auto y_of = [&](float z) { return int(std::lround((z - v.top) / per)); };
    // Takes a percentage of the width, so the drawing follows the widget's size: at 20 pixels
    // wide, 20 gives 4 and 80 gives 16.
    auto x_of = [&](float at) { return int(std::lround(at / 100 * float(v.width))); };
    XSetForeground(d, gc, BlackPixel(d, DefaultScreen(d)));
    XFillRectangle(d, win, gc, 0, 0, v.width, v.height);
    const float top = fGetZTopMark(), bottom = fGetZBottomMark();
    if (top != FLT_MAX && bottom != FLT_MAX) {
        XSetForeground(d, gc, colour(d, 0.81f * 0.5f, 0.76f * 0.5f, 0.55f * 0.5f));
        // Marks closer together than one pixel would give a height of 0, and marks in reverse
        // order a negative one, which turns huge as unsigned. At least one row is drawn instead.
        XFillRectangle(d, win, gc, x_of(20), y_of(top), unsigned(x_of(80) - x_of(20)),
                       unsigned(std::max(1, y_of(bottom) - y_of(top))));
    }
    XSetLineAttributes(d, gc, 3, LineSolid, CapButt, JoinMiter);
    XSetForeground(d, gc, colour(d, 0.81f, 0.76f, 0.55f));
    for (float mark : {top, bottom})
        if (mark != FLT_MAX) XDrawLine(d, win, gc, x_of(20), y_of(mark), x_of(82), y_of(mark));
    // FLT_MAX means that there is no drag line; converted to a pixel row it would be out of range.
    if (v.line != FLT_MAX) {
        XSetForeground(d, gc, colour(d, 0.8f, 0, 0));
        XDrawLine(d, win, gc, 0, y_of(v.line), v.width, y_of(v.line));
    }
    // Drawn after the band, the marks and the drag line, so the current Z stays visible where they
    // coincide.
    XSetForeground(d, gc, colour(d, 0.53f, 0.58f, 0.92f));
    XDrawLine(d, win, gc, 0, y_of(stage::z()), v.width, y_of(stage::z()));
    XSetLineAttributes(d, gc, 2, LineSolid, CapButt, JoinMiter);
    XSetForeground(d, gc, colour(d, 0.81f, 0.76f, 0.55f));
    XDrawLine(d, win, gc, x_of(50), v.height, x_of(50), y_of(stage::z()));
}

void refresh_panel() {
    follow_marks();
    if (g_panel.xfield) WMUpdateField(g_panel.xfield);
    if (g_panel.yfield) WMUpdateField(g_panel.yfield);
    if (g_panel.zfield) WMUpdateField(g_panel.zfield);
    if (g_panel.position) {
        char text[96];
        std::snprintf(text, sizeof text, "%.2f %.2f %.2f", double(stage::x()), double(stage::y()),
                      double(stage::z()));
        // The comparison is on the formatted text, so a change that two decimals do not show, such
        // as 1.001 to 1.003, leaves the label alone.
        if (g_panel.position_text != text) {
            g_panel.position_text = text;
            WMChangeText(g_panel.position, "%s", text);
        }
    }
    if (g_panel.zview) {
        const float top = fGetZTopMark(), bottom = fGetZBottomMark();
        char tip[400];
        // The thickness is shown only when both marks are set, as FLT_MAX would otherwise enter
        // the difference. Marks at 2 and 14.5 give 12.50 microns.
        if (top != FLT_MAX && bottom != FLT_MAX)
            std::snprintf(tip, sizeof tip, "Marked Thickness %.2f microns.\n%s, c centers",
                          double(std::fabs(bottom - top)), kZTip);
        else
            std::snprintf(tip, sizeof tip, "%s, c centers", kZTip);
        if (g_panel.zview_tip != tip) {
            g_panel.zview_tip = tip;
            WMAddToolTipToWidget(g_panel.zview, "%s", tip);
        }
    }
    draw_zview();
}

// Runs the fields' activate callbacks, the ones Return triggers. They get null as call data, so a
// callback added to these fields must not read an event from it.
void commit_panel_fields() {
    for (Widget w : {g_panel.xfield, g_panel.yfield, g_panel.zfield})
        if (w) XtCallCallbacks(w, XmNactivateCallback, nullptr);
}

void lock_panel(bool off) {
    // Stored first because follow_marks reads it at the end. When the panel is unlocked, the visit
    // buttons come back only as far as marks are set, which is why they are not in the list below.
    g_panel.locked = off;
    for (Widget w : {g_panel.center, g_panel.mark, g_panel.ztop, g_panel.zbottom, g_panel.af,
                     g_panel.acquire, g_panel.xfield, g_panel.yfield, g_panel.zfield})
        sensitive(w, !off);
    for (Widget w : g_panel.arrows) sensitive(w, !off);
    follow_marks();
}

}  // namespace stage

extern "C" {

int K3DStageCreateToolbar(void) {
    // Needs an application context and an open form to add widgets to. Without them nothing is
    // built, g_panel keeps its null pointers, and the result is still 0.
    if (!WMRetAppContext() || !current_form) return 0;
    WMNewRow();
    WMStartToolbar(1);
    g_panel.center =
        tool("Center", "stage_center_object_icon.xpm",
             "Center microscope's field of view on an object", [](void*) { vCenterObject_cb(); });
    // The widget is not kept in g_panel, so lock_panel leaves this button usable during an
    // experiment.
    tool("point_list", "stage_pt_list_icon.xpm", "Marked points list",
         [](void*) { CCDSendCommand("SHOWPOINTLIST", 1); });
    g_panel.mark =
        tool("Mark Point", "stage_mark_point_icon.xpm",
             "Mark the current stage coordinate to add\nit to the Marked Points list", [](void*) {
                 // The button asks for permission itself, whereas the RECORD keyword calls
                 // iMarkPoint directly.
                 if (iExperimentAllowsRequest(2, 1)) iMarkPoint();
             });
    g_panel.ztop = tool("ZTop", "stage_mark_z_end_icon.xpm",
                        "Mark Top of Sample for use in Experiment Designer", [](void*) {
                            fMarkZTop();
                            follow_marks();
                        });
    g_panel.zbottom = tool("ZBottom", "stage_mark_z_start_icon.xpm",
                           "Mark Bottom of Sample for use in Experiment Designer", [](void*) {
                               fMarkZBottom();
                               follow_marks();
                           });
    g_panel.visit_bottom =
        tool("Visit Z Bottom", "stage_visit_z_end_icon.xpm",
             "Visit Marked Top of Sample scan region.", [](void*) { iVisitZTop(); });
    g_panel.visit_top = tool("Visit Z Top", "stage_visit_z_start_icon.xpm",
                             "Visit Marked Bottom of Sample.", [](void*) { iVisitZBottom(); });
    g_panel.middle = tool("Middle", "stage_visit_z_middle_icon.xpm",
                          "Visit the Z coordinate in the middle of the scan region",
                          [](void*) { iMoveZToSampleMiddle(); });
    g_panel.af = tool("AF", "autofocus.xpm", "Autofocus", [](void*) {
        WMInstallWaitCursor(nullptr);
        iFocusDoHardwareAutofocus();
        WMResetCursor(nullptr);
    });
    g_panel.acquire =
        tool("Acquire", "camera.xpm", "Acquire Image", [](void*) { vTakeStageImage(); });
    WMEndToolbar();
    follow_marks();

    WMNewRow();
    // Static because the fields are given the addresses of these limits, which have to stay valid
    // after this function returns.
    static float xy_min = 0.01f, xy_max = 3501, z_min = 0.01f, z_max = 50;
    static int decimals = 2;
    // The flag and both step fields are pointers into the record and may be null. Without an XY
    // motor, the fields and the first four arrows are left out and their places in g_panel stay
    // null.
    if (havexymotor && *havexymotor && gfGUI_XStep && gfGUI_YStep) {
        WMAddBoldLabel(" dX");
        WMAddToolTip("X step size in microns");
        g_panel.xfield = WMAddFloatField(gfGUI_XStep, 1, 7, 10, &xy_min, &xy_max, &decimals,
                                         nullptr, nullptr, 0, 0);
        WMAddBoldLabel(" dY");
        WMAddToolTip("Y step size in microns");
        g_panel.yfield = WMAddFloatField(gfGUI_YStep, 1, 7, 10, &xy_min, &xy_max, &decimals,
                                         nullptr, nullptr, 0, 0);
        struct Arrow {
            int shape, direction;
            const char* tip;
        };
        // The second number is the direction for vMoveStageXYStep: 0 and 1 are -dY and +dY, 2 and
        // 3 are -dX and +dX. The first only selects the arrow's shape.
        const Arrow arrows[4] = {{2, 3, "Move stage dX microns in\nthe X direction"},
                                 {0, 0, "Move stage dY microns in\nthe Y direction"},
                                 {1, 1, "Move stage dY microns in\nthe Y direction"},
                                 {3, 2, "Move stage dX microns in\nthe X direction"}};
        for (int i = 0; i < 4; ++i) {
            // The direction travels inside the data pointer itself and is cast back in the
            // callback, so there is no storage that must outlive the loop or be freed.
            g_panel.arrows[i] = WMAddArrowButton(
                arrows[i].shape,
                [](void* d) { vMoveStageXYStep(int(reinterpret_cast<intptr_t>(d))); },
                reinterpret_cast<void*>(intptr_t(arrows[i].direction)));
            if (g_panel.arrows[i]) WMAddToolTipToWidget(g_panel.arrows[i], "%s", arrows[i].tip);
        }
    }
    if (gfGUI_ZStep) {
        WMAddBoldLabel(" dZ");
        WMAddToolTip("Z step size in microns");
        g_panel.zfield = WMAddFloatField(gfGUI_ZStep, 1, 7, 10, &z_min, &z_max, &decimals, nullptr,
                                         nullptr, 0, 0);
        // Slots 4 and 5 belong to Z and follow the four XY arrows; lock_panel goes over all six.
        g_panel.arrows[4] = WMAddArrowButton(
            0, [](void*) { vMoveStageZUp(); }, nullptr);
        if (g_panel.arrows[4])
            WMAddToolTipToWidget(g_panel.arrows[4], "Move focal plane Up by dZ microns");
        g_panel.arrows[5] = WMAddArrowButton(
            1, [](void*) { vMoveStageZDown(); }, nullptr);
        if (g_panel.arrows[5])
            WMAddToolTipToWidget(g_panel.arrows[5], "Move focal plane Down by dZ microns");
    }
    char caption[32];
    // Character 181 is the micro sign in Latin-1, so the caption ends in the unit of the numbers
    // beside it.
    std::snprintf(caption, sizeof caption, "XYZ (%cm)", char(181));
    WMAddBoldLabel(caption);
    WMAddToolTip("XYZ position of the stage in microns");
    g_panel.position = WMAddBoldLabel("0.00 0.00 0.00");
    g_panel.zview = WMAddDrawingArea(stage::zview().width, stage::zview().height);
    if (g_panel.zview) {
        // Motion is selected only with button 1 held, and zview_event checks the same button. An
        // event type added to its switch needs its mask here as well, or the X server will not
        // report it.
        XtAddEventHandler(g_panel.zview,
                          ExposureMask | ButtonPressMask | ButtonReleaseMask | Button1MotionMask |
                              KeyReleaseMask | EnterWindowMask,
                          False, zview_event, nullptr);
        WMAddToolTipToWidget(g_panel.zview, "%s", kZTip);
    }
    WMNewRow();
    // Replaces the placeholder position and sets the full tooltip: the remembered texts start
    // empty, so both differ from what is now formatted. It also disables the visit buttons whose
    // marks are unset.
    stage::refresh_panel();
    return 0;
}

}  // extern "C"
