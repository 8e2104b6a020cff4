#pragma once
// Helpers shared by the menu, toolbar, tab, box, list and tooltip sources.
#include <X11/Intrinsic.h>
#include <Xm/Xm.h>

#include <cstdarg>
#include <string>
#include <vector>

namespace formkit {

// The text of a compound string ("" for NULL).
std::string xm_text(XmString s);
void set_label(Widget w, const char* text);
// The background of menu items (`CT_STD_BKG_COLOR`, when set).
void standard_background(Widget w);
// printf-style text of at most 500 characters.
std::string format_text(const char* format, va_list ap);
// The items of a menu pane in order (its tear-off control left out).
std::vector<Widget> pane_items(Widget pane);
// A colour's components scaled (each at most 65535); the pixel.
Pixel scaled_colour(Widget w, Pixel pixel, double factor);

// The layout cursor, saved while a toolbar or tab manager is open.
struct LayoutCursor {
    Widget form, xstart, left, top;
    bool new_row, first_widget;
};
LayoutCursor save_cursor();
void restore_cursor(const LayoutCursor& c);
// Makes a form the layout target, cursor at its start.
void enter_form(Widget form);

}  // namespace formkit

namespace formkit {
// The widget a tooltip for `w` goes on (a tab page form's tab button).
Widget tooltip_target(Widget w);
}  // namespace formkit

namespace formkit {
// Whether one-button pulldowns show their current choice.
int pulldown_show_choice();
}  // namespace formkit
