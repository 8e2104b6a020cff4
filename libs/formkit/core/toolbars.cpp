// Toolbars and their tools, pixmap buttons, shell icons and the emphasis
// colour.
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/state.hpp"
#include "core/widgets.hpp"
#include "ct_platform/gear_widgets.h"
#include "formkit/dnd.h"
#include "formkit/menus.h"
#include "imwin/session.h"

namespace formkit {
namespace {

// Builds toolbars one at a time and puts pictures and colours on tools, buttons and shells.
// WMStartToolbar places a toolbar, keeps the layout cursor and enters it; WMAddToolbarTool fills
// it, and WMEndToolbar restores the cursor. Each tool is registered as a field, and tool_pressed
// looks that field up again to reach the caller's function. The pixmap functions share load_pixmap
// and leave the widget's picture alone or clear it when loading fails.
Widget open_toolbar = nullptr;
// Holds a usable cursor only while open_toolbar is set; toolbars do not nest, so one slot is
// enough.
LayoutCursor before_toolbar{};

void tool_pressed(Widget w, XtPointer, XtPointer call) {
    Field* f = find_field(w);
    if (!f) return;
    before_callback(w, call);
    // A tool without a function still goes through before_callback and after_callback.
    if (f->fn) f->fn(f->client);
    after_callback(w);
}

}  // namespace
}  // namespace formkit

using namespace formkit;

extern "C" {

Widget WMStartToolbar(int horizontal) {
    if (open_toolbar) {
        std::fprintf(stderr, "WMMenu: Previous Toolbar must be ended before starting a new one\n");
        std::exit(-1);
    }
    if (!current_form) return nullptr;
    Widget toolbar = gear::CreateToolbar(current_form, "toolbar", horizontal != 0);
    place_widget(toolbar);
    // Saved before enter_form, so that WMEndToolbar returns to the form around the toolbar.
    before_toolbar = save_cursor();
    open_toolbar = toolbar;
    enter_form(toolbar);
    return toolbar;
}

void WMEndToolbar(void) {
    if (!open_toolbar) return;
    open_toolbar = nullptr;
    restore_cursor(before_toolbar);
}

Widget WMAddToolbarTool(const char* name, int with_name, const char* pixmap_file,
                        const char* tooltip, int spacing, WMCallback fn, void* client) {
    // With no toolbar open, a tool can still be added if the current form is itself a toolbar.
    Widget toolbar = open_toolbar ? open_toolbar : current_form;
    if (!gear::IsToolbar(toolbar)) return nullptr;
    int type = with_name ? gear::kLabelPixmapAndString : gear::kLabelPixmap;
    Widget tool = gear::ToolbarAddTool(toolbar, name ? name : "tool", type, None, spacing);
    if (!tool) return nullptr;
    WMEmphasizeColor(tool);
    Pixmap pixmap = XmUNSPECIFIED_PIXMAP, mask = XmUNSPECIFIED_PIXMAP;
    if (pixmap_file && load_pixmap(tool, pixmap_file, false, &pixmap, &mask))
        gear::ToolSetLabel(tool, type, pixmap);
    if (with_name && name) set_label(tool, name);
    Field* f = add_field(tool, WM_BUTTON);
    f->fn = fn;
    f->client = client;
    XtAddCallback(tool, XmNactivateCallback, tool_pressed, nullptr);
    if (tooltip && *tooltip) WM_addtooltip(tool, tooltip);
    name_window(tool);
    left = tool;
    return tool;
}

void WMResetToolbarTool(Widget tool, const char* pixmap_file, const char* tooltip, int with_name) {
    if (!tool) return;
    int type = with_name ? gear::kLabelPixmapAndString : gear::kLabelPixmap;
    Pixmap pixmap = None, mask = None;
    // A null file name or a failed load both end as None, which clears the tool's picture.
    if (pixmap_file && !load_pixmap(tool, pixmap_file, false, &pixmap, &mask)) pixmap = None;
    if (pixmap == XmUNSPECIFIED_PIXMAP) pixmap = None;
    gear::ToolSetLabel(tool, type, pixmap);
    if (tooltip) WM_addtooltip(tool, tooltip);
}

int WMGetPixmap(Widget w, const char* pixmap_file, int keep_colours, Pixmap* pixmap, Pixmap* mask) {
    return load_pixmap(w, pixmap_file, keep_colours != 0, pixmap, mask) ? 1 : 0;
}

int WMSetButtonPixmap(Widget button, const char* pixmap_file, int keep_colours) {
    Pixmap pixmap = XmUNSPECIFIED_PIXMAP, mask = XmUNSPECIFIED_PIXMAP;
    if (!button || !load_pixmap(button, pixmap_file, keep_colours != 0, &pixmap, &mask)) return 0;
    XtVaSetValues(button, XmNlabelType, XmPIXMAP, XmNlabelPixmap, pixmap, XmNmarginWidth, 0,
                  XmNmarginHeight, 0, nullptr);
    // The same pixmap serves both toggle states, and the indicator is turned off so that the
    // picture fills the button.
    if (XmIsToggleButton(button))
        XtVaSetValues(button, XmNselectPixmap, pixmap, XmNindicatorOn, XmINDICATOR_NONE, nullptr);
    return 1;
}

int WMAssignShellIcon(Widget shell, const char* pixmap_file) {
    Pixmap pixmap = XmUNSPECIFIED_PIXMAP, mask = XmUNSPECIFIED_PIXMAP;
    if (!shell || !load_pixmap(shell, pixmap_file, true, &pixmap, &mask)) return 0;
    XtVaSetValues(shell, XmNiconPixmap, pixmap, nullptr);
    // The mask is optional: it is set only when load_pixmap supplied one.
    if (mask != XmUNSPECIFIED_PIXMAP) XtVaSetValues(shell, XmNiconMask, mask, nullptr);
    return 1;
}

void WMEmphasizeColor(Widget w) {
    if (!w) return;
    static bool read = false;
    static std::string standout;
    // The setting is read on the first call only; a change made later in the run has no effect
    // here.
    if (!read) {
        read = true;
        if (const char* v = IWGetConfig("CT_STANDOUT_COLOR")) standout = v;
    }
    XColor c, exact;
    if (!standout.empty() && XAllocNamedColor(XtDisplay(w), DefaultColormapOfScreen(XtScreen(w)),
                                              standout.c_str(), &c, &exact)) {
        XmChangeColor(w, c.pixel);
        return;
    }
    // Reached when no colour is configured or the named one cannot be allocated: the widget's own
    // background is scaled by 1.15 instead.
    Pixel bg = 0;
    XtVaGetValues(w, XmNbackground, &bg, nullptr);
    XmChangeColor(w, scaled_colour(w, bg, 1.15));
}

}  // extern "C"
