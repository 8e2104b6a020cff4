// Names for test drivers: with WM_NAME_WINDOWS set in the environment, the X
// window of every label, button, toggle and toolbar tool carries its text as
// its name, and every text field "field:" and the text of the label placed
// before it in the same form (a file field after another field that took
// that label: its chooser button's label), so that a driver such as xdotool
// finds them by name. Menus too: each menu-bar cascade button and each
// pull-down item carries its label (items get their windows when their menu
// first maps and are named then), and each option menu's row-column (its
// button is a gadget) "option:" and the label placed before it, or its
// first item's text when there is none or another option menu took it; its
// items their text.
// With WM_NAME_CONTENTS set as well, what a driver cannot read otherwise is
// in names too: a scrolled list is "list:" and its items, one a line; a
// multi-line text "text:" and its text; a status bar (a scale) "scale:" and
// its title (a variable of its own, so that searches for a button's text
// find no text area holding it).
// Labels and buttons also carry "_FORMKIT_TEXT_WIDTH", the width their text
// needs, so that a check can tell a cut text.
// Widgets with a tool tip carry it in "_FORMKIT_TOOLTIP", captions and help
// buttons their help topic in "_FORMKIT_HELP".
// Without WM_NAME_WINDOWS nothing is named.

#include <Xm/Label.h>
#include <Xm/List.h>
#include <Xm/RowColumn.h>
#include <Xm/Scale.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>
#include <X11/Xatom.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "core/state.hpp"

namespace formkit {

namespace {

bool naming_on() {
    static const bool on = [] {
        const char* v = std::getenv("WM_NAME_WINDOWS");
        return v && *v && std::strcmp(v, "0") != 0;
    }();
    return on;
}

std::string label_text(Widget w) {
    unsigned char type = XmSTRING;
    XmString s = nullptr;
    XtVaGetValues(w, XmNlabelType, &type, XmNlabelString, &s, nullptr);
    std::string out;
    if (s) {
        char* text = nullptr;
        if (XmStringGetLtoR(s, const_cast<char*>(XmFONTLIST_DEFAULT_TAG), &text) && text)
            out = text;
        XtFree(text);
        XmStringFree(s);
    }
    if (out.empty() || type == XmPIXMAP) out = XtName(w);
    return out;
}

// A label's or button's window also carries the width it needs to show its
// text whole (text, margins, shadow and highlight), for layout checks.
void store_text_width(Widget w) {
    const int text = text_width(w);
    if (text <= 0) return;
    Dimension margin = 0, shadow = 0, highlight = 0, margin_left = 0, margin_right = 0;
    XtVaGetValues(w, XmNmarginWidth, &margin, XmNshadowThickness, &shadow, XmNhighlightThickness,
                  &highlight, XmNmarginLeft, &margin_left, XmNmarginRight, &margin_right, nullptr);
    long needed = text + 2 * (margin + shadow + highlight) + margin_left + margin_right;
    Display* d = XtDisplay(w);
    XChangeProperty(d, XtWindow(w), XInternAtom(d, "_FORMKIT_TEXT_WIDTH", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&needed), 1);
}

void store_name(Widget w, const char* name) {
    if (!XtIsRealized(w)) return;
    XStoreName(XtDisplay(w), XtWindow(w), name);
    if (XmIsLabel(w)) store_text_width(w);
}

// Names the window when it is mapped (widgets are realized late, some only
// when their page is first shown).
void name_on_map(Widget w, XtPointer client, XEvent* event, Boolean*) {
    if (event->type == MapNotify) store_name(w, static_cast<const char*>(client));
}

// The name each named widget carries, for renaming after a text change.
std::unordered_map<Widget, char*>& kept_names() {
    static std::unordered_map<Widget, char*> names;
    return names;
}

void give_name(Widget w, const std::string& name) {
    char* kept = strdup(name.c_str());  // lives as long as the widget
    XtAddEventHandler(w, StructureNotifyMask, False, name_on_map, kept);
    kept_names()[w] = kept;
    store_name(w, kept);
}

// The text of an option menu's first item ("" when it has none).
std::string first_item(Widget menu) {
    Widget pane = nullptr;
    XtVaGetValues(menu, XmNsubMenuId, &pane, nullptr);
    WidgetList items = nullptr;
    Cardinal count = 0;
    if (pane) XtVaGetValues(pane, XmNchildren, &items, XmNnumChildren, &count, nullptr);
    for (Cardinal i = 0; i < count; ++i)
        if (XmIsLabel(items[i])) return label_text(items[i]);
    return "";
}

// The text of the last plain label placed, and the form it was placed in.
// A caption names the first text field and the first option menu placed
// after it; a later file field takes its button's label instead, a later
// option menu its first item's text.
std::string last_caption;
Widget last_caption_form = nullptr;
int caption_fields = 0, caption_options = 0;  // named after it so far
Widget late_field = nullptr;                  // the last field named after a caption already taken

}  // namespace

void name_window(Widget w) {
    if (!naming_on() || !w) return;
    if (XmIsTextField(w)) {
        const std::string caption = XtParent(w) == last_caption_form ? last_caption : "";
        late_field = !caption.empty() && caption_fields++ > 0 ? w : nullptr;
        give_name(w, "field:" + caption);
        return;
    }
    if (XmIsRowColumn(w)) {
        unsigned char type = XmWORK_AREA;
        XtVaGetValues(w, XmNrowColumnType, &type, nullptr);
        if (type == XmMENU_OPTION) {
            std::string caption = XtParent(w) == last_caption_form ? last_caption : "";
            if (caption.empty() || caption_options++ > 0) caption = first_item(w);
            give_name(w, "option:" + caption);
        }
        return;
    }
    if (!XmIsLabel(w)) return;
    const std::string text = label_text(w);
    if (XtClass(w) == xmLabelWidgetClass) {
        last_caption = text;
        last_caption_form = XtParent(w);
        caption_fields = caption_options = 0;
    }
    give_name(w, text);
}

namespace {
void replace_name(Widget w, const std::string& name) {
    auto it = kept_names().find(w);
    if (it != kept_names().end())
        XtRemoveEventHandler(w, StructureNotifyMask, False, name_on_map, it->second);
    give_name(w, name);
}
}  // namespace

void name_contents(Widget w) {
    static const bool contents = [] {
        const char* v = std::getenv("WM_NAME_CONTENTS");
        return v && *v && std::strcmp(v, "0") != 0;
    }();
    if (!naming_on() || !contents || !w) return;
    std::string name;
    if (XmIsList(w)) {
        XmStringTable items = nullptr;
        int count = 0;
        XtVaGetValues(w, XmNitems, &items, XmNitemCount, &count, nullptr);
        name = "list:";
        for (int i = 0; i < count && items; i++) {
            char* text = nullptr;
            if (i > 0) name += '\n';
            if (XmStringGetLtoR(items[i], const_cast<char*>(XmFONTLIST_DEFAULT_TAG), &text) && text)
                name += text;
            XtFree(text);
        }
    } else if (XmIsText(w)) {
        char* text = XmTextGetString(w);
        name = std::string("text:") + (text ? text : "");
        XtFree(text);
    } else if (XmIsScale(w)) {
        XmString title = nullptr;
        XtVaGetValues(w, XmNtitleString, &title, nullptr);
        char* text = nullptr;
        name = "scale:";
        if (title && XmStringGetLtoR(title, const_cast<char*>(XmFONTLIST_DEFAULT_TAG), &text) &&
            text)
            name += text;
        XtFree(text);
        if (title) XmStringFree(title);
    } else {
        return;
    }
    // Long lists name only their first part.
    if (name.size() > 4096) name.resize(4096);
    auto it = kept_names().find(w);
    char* old = it != kept_names().end() ? it->second : nullptr;
    replace_name(w, name);
    std::free(old);  // its map handler is gone
}

void name_menu_item(Widget w, const char* title) {
    if (!naming_on() || !w || !XmIsLabel(w)) return;
    give_name(w, title && *title ? std::string(title) : label_text(w));
}

void rename_window(Widget w) {
    if (!naming_on() || !w || !XmIsLabel(w)) return;
    replace_name(w, label_text(w));
}

void name_file_field(Widget w, const char* label) {
    if (!naming_on() || !w) return;
    // A caption placed before the field keeps its name, unless an earlier
    // field took it and the field's button has a label.
    auto it = kept_names().find(w);
    const bool late = w == late_field && label && *label;
    if (it != kept_names().end() && std::strcmp(it->second, "field:") != 0 && !late) return;
    replace_name(w, std::string("field:") + (label ? label : ""));
}

namespace {
struct KeptProperty {
    std::string atom, value;
};

void store_property(Widget w, const KeptProperty& p) {
    if (!XtIsRealized(w)) return;
    Display* d = XtDisplay(w);
    XChangeProperty(d, XtWindow(w), XInternAtom(d, p.atom.c_str(), False), XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(p.value.data()),
                    int(p.value.size()));
}

void property_on_map(Widget w, XtPointer client, XEvent* event, Boolean*) {
    if (event->type == MapNotify) store_property(w, *static_cast<const KeptProperty*>(client));
}
}  // namespace

void label_property(Widget w, const char* atom, const char* value) {
    if (!naming_on() || !w || !value) return;
    // One record per widget and property, living as long as the program.
    static std::unordered_map<Widget, std::unordered_map<std::string, KeptProperty*>> kept;
    KeptProperty*& p = kept[w][atom];
    if (!p) {
        p = new KeptProperty{atom, ""};
        XtAddEventHandler(w, StructureNotifyMask, False, property_on_map, p);
    }
    p->value = value;
    store_property(w, *p);
}

}  // namespace formkit
