// Helpers shared by the gear-widget sources of the form library.
#include <Xm/Xm.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/state.hpp"
#include "core/widgets.hpp"
#include "imwin/session.h"

namespace formkit {

// A null string gives empty text. Only the unparsed copy is freed; s stays with the caller.
std::string xm_text(XmString s) {
    if (!s) return "";
    char* t = static_cast<char*>(
        XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
    std::string text = t ? t : "";
    XtFree(t);
    return text;
}

// The widget keeps its own copy of the label, so the string is freed at once. Null text sets an
// empty label.
void set_label(Widget w, const char* text) {
    XmString s = XmStringCreateLtoR(const_cast<char*>(text ? text : ""),
                                    const_cast<char*>(XmFONTLIST_DEFAULT_TAG));
    XtVaSetValues(w, XmNlabelString, s, nullptr);
    XmStringFree(s);
}

void standard_background(Widget w) {
    // The setting is read at the first call and kept for the life of the process, even when there
    // is none. Without a colour, or when it cannot be allocated, the background stays as it is.
    static bool read = false;
    static std::string colour;
    if (!read) {
        read = true;
        if (const char* v = IWGetConfig("CT_STD_BKG_COLOR")) colour = v;
    }
    if (colour.empty()) return;
    XColor c, exact;
    if (XAllocNamedColor(XtDisplay(w), DefaultColormapOfScreen(XtScreen(w)), colour.c_str(), &c,
                         &exact))
        XtVaSetValues(w, XmNbackground, c.pixel, nullptr);
}

std::string format_text(const char* format, va_list ap) {
    if (!format) return "";
    // Longer results are cut to 500 characters plus the terminator.
    char buf[501];
    std::vsnprintf(buf, sizeof buf, format, ap);
    return buf;
}

Pixel scaled_colour(Widget w, Pixel pixel, double factor) {
    Colormap cmap = 0;
    XtVaGetValues(w, XmNcolormap, &cmap, nullptr);
    if (!cmap) cmap = DefaultColormapOfScreen(XtScreen(w));
    XColor c{};
    c.pixel = pixel;
    XQueryColor(XtDisplay(w), cmap, &c);
    auto scale = [factor](unsigned short v) {
        // Capped at the largest channel value: 50000 times 1.5 would be 75000 and wrap in an
        // unsigned short, so it becomes 65535. If no colour can be allocated, the original pixel
        // is returned.
        return (unsigned short)std::min(65535.0, double(v) * factor);
    };
    c.red = scale(c.red);
    c.green = scale(c.green);
    c.blue = scale(c.blue);
    c.flags = DoRed | DoGreen | DoBlue;
    if (!XAllocColor(XtDisplay(w), cmap, &c)) return pixel;
    return c.pixel;
}

// Taken before enter_form and given back to restore_cursor afterwards; otherwise later widgets
// would still be placed in the inner form.
LayoutCursor save_cursor() {
    return {current_form, xstart, left, top, state().new_row, state().first_widget};
}

void restore_cursor(const LayoutCursor& c) {
    current_form = c.form;
    xstart = c.xstart;
    left = c.left;
    top = c.top;
    state().new_row = c.new_row;
    state().first_widget = c.first_widget;
}

// The form itself becomes the reference for the first widget on every side, and placement starts
// on a new row.
void enter_form(Widget form) {
    current_form = xstart = left = top = form;
    state().new_row = true;
    state().first_widget = false;
}

}  // namespace formkit
