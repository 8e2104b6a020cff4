// The 3D Graph window: the box's values as a surface with its drawing
// toggles, title and Z scale.
#include <X11/Intrinsic.h>
#include <X11/Xlib.h>
#include <Xm/RowColumn.h>
#include <Xm/Separator.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>

#include <algorithm>

#include "ct_platform/surface3d_widget.h"
#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "probe_app.hpp"

namespace pixelprobe {

// Shows the box's values as a 3D surface in a window that is built on first use and afterwards
// only popped up again. The surface reads the same App model as the main window's table, and the
// toggles beside it write straight to the widget's resources. The Z scale is the exception:
// apply_surface_scale derives it from the App state, and runs when the window is shown and when
// the keep-scale toggle changes. The widget must exist before any scale or flag can be set.
void apply_surface_scale() {
    App& a = app();
    if (!a.surface) return;
    // Both limits stay 0 while no window is attached. A negative wave index is read as the first
    // wavelength.
    float mn = 0, mx = 0;
    if (a.attached) IMRtWavMM(kStream, std::max(a.wave, 0), &mn, &mx);
    pixelprobe::SurfaceScale sc = pixelprobe::ComputeSurfaceScale(a.keep_scale, a.ratio, mn, mx);
    // Handing both limits back to the widget matters after a fixed scale, whose Z range would
    // otherwise stay in force.
    if (sc.automatic) {
        Xrt3dSetInt(a.surface, "xrt3dDistnMethod", XRT3D_DISTN_EVEN);
        Xrt3dSetInt(a.surface, "xrt3dZMinUseDefault", 1);
        Xrt3dSetInt(a.surface, "xrt3dZMaxUseDefault", 1);
        return;
    }
    // The level count is passed twice, with the table and as a resource, and both come from the
    // same vector so that they agree.
    Xrt3dSetDistnTable(a.surface, sc.levels.data(), int(sc.levels.size()));
    Xrt3dSetInt(a.surface, "xrt3dDistnMethod", XRT3D_DISTN_TABLE);
    Xrt3dSetInt(a.surface, "xrt3dNumDistnLevels", int(sc.levels.size()));
    Xrt3dSetFloat(a.surface, "xrt3dZMin", sc.z_min);
    Xrt3dSetFloat(a.surface, "xrt3dZMax", sc.z_max);
    // The limits set above count only once the defaults are switched off, which also undoes an
    // earlier automatic scale.
    Xrt3dSetInt(a.surface, "xrt3dZMinUseDefault", 0);
    Xrt3dSetInt(a.surface, "xrt3dZMaxUseDefault", 0);
}

namespace {

// Keeps surface_mapped in step with the window, whether it is closed by its button or by the
// window manager. Other structure events, such as a resize, leave the flag alone.
void GraphMapNotify_eh(Widget, XtPointer, XEvent* event, Boolean*) {
    App& a = app();
    if (event->type == MapNotify) a.surface_mapped = true;
    if (event->type == UnmapNotify) a.surface_mapped = false;
}

// One callback serves several toggles: the client data is the name of the resource to set, and the
// toggle's new state is its value.
void surface_flag_cb(Widget w, XtPointer resource, XtPointer) {
    App& a = app();
    Xrt3dSetInt(a.surface, static_cast<const char*>(resource), XmToggleButtonGetState(w));
}

void smooth_cb(Widget, XtPointer, XtPointer) {
    App& a = app();
    // Flips the widget's present value between 0 and 1 without looking at the toggle, so the two
    // agree only if they start out matched.
    Xrt3dSetInt(a.surface, "xrt3dZoneMethod", !Xrt3dGetInt(a.surface, "xrt3dZoneMethod"));
}

void bar_cb(Widget w, XtPointer, XtPointer) {
    Xrt3dSetInt(app().surface, "xrt3dType", XmToggleButtonGetState(w) ? 1 : 0);
}

void keep_cb(Widget, XtPointer, XtPointer) {
    App& a = app();
    // Flipped, not read from the toggle. The toggle was created from this same flag, so they start
    // equal.
    a.keep_scale = !a.keep_scale;
    apply_surface_scale();
}

void title_cb(Widget, XtPointer, XtPointer) {
    App& a = app();
    char answer[256] = "";
    // The prompt starts from the present title. Any result other than 1 removes the title instead
    // of keeping it.
    if (WMPromptString("Enter Optional Title String:                                     ", answer,
                       a.surface_title.c_str()) == 1)
        a.surface_title = answer;
    else
        a.surface_title.clear();
    const char* header[] = {a.surface_title.c_str()};
    // A count of 0 leaves the surface without a header line.
    Xrt3dSetLines(a.surface, "xrt3dHeaderStrings", header, a.surface_title.empty() ? 0 : 1);
}

}  // namespace

void ShowSurfaceWindow() {
    App& a = app();
    // A set shell means the window was built before. The scale is worked out again because the
    // mode or the header range may have changed since it was last shown.
    if (a.surface_shell) {
        apply_surface_scale();
        XtPopup(a.surface_shell, XtGrabNone);
        Xrt3dRedraw(a.surface);
        return;
    }
    Widget buttons = nullptr;
    // The address of a.surface is passed because the widget itself is created further down; the
    // Print button looks it up when pressed.
    Widget form = graph_window("3D Graph", "3DDataGraph", &a.surface, a.surface_shell, buttons);
    // The form is laid out from the edges inwards: button row, separator, toggle column, then the
    // surface in what remains. Each widget must exist before another can be attached to it.
    Widget sep =
        XtVaCreateManagedWidget("separator", xmSeparatorWidgetClass, form, XmNbottomAttachment,
                                XmATTACH_WIDGET, XmNbottomWidget, buttons, XmNleftAttachment,
                                XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);
    Widget rc = XtVaCreateManagedWidget("command_rc", xmRowColumnWidgetClass, form,
                                        XmNtopAttachment, XmATTACH_FORM, XmNrightAttachment,
                                        XmATTACH_FORM, XmNbottomAttachment, XmATTACH_WIDGET,
                                        XmNbottomWidget, sep, nullptr);
    toggle(rc, "Mesh", true, surface_flag_cb, XtPointer("xrt3dDrawMesh"));
    toggle(rc, "Shaded", true, surface_flag_cb, XtPointer("xrt3dDrawShaded"));
    toggle(rc, "Contours", true, surface_flag_cb, XtPointer("xrt3dDrawContours"));
    toggle(rc, "Zones", true, surface_flag_cb, XtPointer("xrt3dDrawZones"));
    toggle(rc, "Smooth Zones", true, smooth_cb, nullptr);
    toggle(rc, "Bar Chart", false, bar_cb, nullptr);
    XtVaCreateManagedWidget("separator", xmSeparatorWidgetClass, rc, nullptr);
    toggle(rc, "Legend", true, surface_flag_cb, XtPointer("xrt3dLegendShow"));
    XtVaCreateManagedWidget("separator", xmSeparatorWidgetClass, rc, nullptr);
    // The only toggle whose first state comes from the App and not from a constant.
    toggle(rc, "Keep Scale Constant", a.keep_scale, keep_cb, nullptr);
    XtVaCreateManagedWidget("separator", xmSeparatorWidgetClass, rc, nullptr);
    button(rc, "Add Optional Title...", title_cb, nullptr);
    Arg args[8];
    Cardinal n = 0;
    // XtSetArg is a macro that may evaluate its first argument twice, so n is raised in a separate
    // step. These eight settings fill the array; another one needs a larger size.
    XtSetArg(args[n], XmNwidth, 500), ++n;
    XtSetArg(args[n], XmNheight, 400), ++n;
    XtSetArg(args[n], XmNtopAttachment, XmATTACH_FORM), ++n;
    XtSetArg(args[n], XmNleftAttachment, XmATTACH_FORM), ++n;
    XtSetArg(args[n], XmNrightAttachment, XmATTACH_WIDGET), ++n;
    XtSetArg(args[n], XmNrightWidget, rc), ++n;
    XtSetArg(args[n], XmNbottomAttachment, XmATTACH_WIDGET), ++n;
    XtSetArg(args[n], XmNbottomWidget, sep), ++n;
    a.surface = Xrt3dCreateSurface(form, "3d", args, n);
    // Matches the toggles created as on above; creating a toggle does not run its callback.
    for (const char* r : {"xrt3dDrawMesh", "xrt3dDrawShaded", "xrt3dDrawContours", "xrt3dDrawZones",
                          "xrt3dLegendShow"})
        Xrt3dSetInt(a.surface, r, 1);
    Xrt3dSetText(a.surface, "xrt3dHeaderFont",
                 "-schumacher-clean-bold-r-normal-*-12-*-*-*-c-*-iso646.1991-irv");
    Xrt3dSetText(a.surface, "xrt3dLegendFont",
                 "-schumacher-clean-bold-r-normal-*-12-*-*-*-c-*-iso646.1991-irv");
    Xrt3dSetText(a.surface, "xrt3dFooterFont",
                 "-schumacher-clean-medium-r-normal-*-12-*-*-*-c-*-iso646.1991-irv");
    Xrt3dSetInt(a.surface, "xrt3dXAxisShow", 0);
    Xrt3dSetInt(a.surface, "xrt3dYAxisShow", 0);
    Xrt3dSetInt(a.surface, "xrt3dZoneMethod", XRT3D_ZONE_CONTOURED);
    // Keeps the surface in the box's proportions: 10 rows by 20 columns give 0.5. Without the
    // cast, integer division would give 0.
    Xrt3dSetFloat(a.surface, "xrt3dYScale", double(a.box.rows) / a.box.columns);
    const char* footer[] = {a.statistics};
    Xrt3dSetLines(a.surface, "xrt3dFooterStrings", footer, 1);
    XtManageChild(a.surface);
    Xrt3dSetModel(a.surface, &a.model);
    // Added before the popup so that the first MapNotify is seen.
    XtAddEventHandler(a.surface_shell, StructureNotifyMask, False, GraphMapNotify_eh, nullptr);
    // Needs a.surface, and runs before the popup so that the window first appears with the right
    // scale.
    apply_surface_scale();
    XtPopup(a.surface_shell, XtGrabNone);
}

}  // namespace pixelprobe
