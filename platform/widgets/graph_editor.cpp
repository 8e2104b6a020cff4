// The graph's property editor: header, titles, ranges, legend and
// background in a window of its own.
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "graph_record.hpp"

using namespace xrt_graph;

namespace {

// State of one editor window, allocated by XrtShowPropertyEditor and passed as client data to the
// button callbacks. It keeps the graph widget rather than its Record, so each button callback
// looks the record up again through find and does nothing when there is none.
struct Editor {
    Widget graph;
    Widget header, xtitle, ytitle, xmin, xmax, ymin, ymax, xdef, ydef, legend, background;
    // Window names for test drivers (WM_NAME_WINDOWS): each field "field:"
    // and its label, labels, toggles and buttons their text.
    std::vector<std::pair<Widget, std::string>> names;
};

// Set to anything but an empty string or exactly "0" counts as on, so "no" turns naming on too.
bool naming_windows() {
    const char* v = std::getenv("WM_NAME_WINDOWS");
    return v && *v && std::strcmp(v, "0") != 0;
}

// A name can only be stored on an existing X window, so this has to run after XtPopup has realized
// the shell; widgets without a window are skipped.
void name_windows(const Editor& e) {
    if (!naming_windows()) return;
    for (const auto& [w, name] : e.names)
        if (XtIsRealized(w)) XStoreName(XtDisplay(w), XtWindow(w), name.c_str());
}

// Builds a row of label and text field and returns only the text field, which is what editor_apply
// later reads. The column count sets the visible width and does not limit the length of the text.
Widget field(Editor& e, Widget parent, const char* label, const std::string& value) {
    Widget row = XtVaCreateManagedWidget("row", xmRowColumnWidgetClass, parent, XmNorientation,
                                         XmHORIZONTAL, nullptr);
    XmString s = XmStringCreateLocalized(const_cast<char*>(label));
    Widget l =
        XtVaCreateManagedWidget("label", xmLabelWidgetClass, row, XmNlabelString, s, nullptr);
    // The label widget keeps its own copy of the compound string, so this one is freed as soon as
    // the widget exists.
    XmStringFree(s);
    Widget t =
        XtVaCreateManagedWidget("text", xmTextFieldWidgetClass, row, XmNcolumns, 24, nullptr);
    XmTextFieldSetString(t, const_cast<char*>(value.c_str()));
    e.names.emplace_back(l, label);
    e.names.emplace_back(t, std::string("field:") + label);
    return t;
}

Widget toggle(Editor& e, Widget parent, const char* label, bool on) {
    XmString s = XmStringCreateLocalized(const_cast<char*>(label));
    Widget t = XtVaCreateManagedWidget("toggle", xmToggleButtonWidgetClass, parent, XmNlabelString,
                                       s, XmNset, on ? XmSET : XmUNSET, nullptr);
    XmStringFree(s);
    e.names.emplace_back(t, label);
    return t;
}

// XmTextFieldGetString hands over allocated memory that the caller must release with XtFree, so
// the text is copied into a std::string first.
std::string get(Widget t) {
    char* v = XmTextFieldGetString(t);
    std::string s = v ? v : "";
    XtFree(v);
    return s;
}

// Copies the window's fields back into the record and repaints. The window stays open, so Apply
// can be pressed repeatedly.
void editor_apply(Widget, XtPointer client, XtPointer) {
    auto* e = static_cast<Editor*>(client);
    Record* r = find(e->graph);
    if (!r) return;
    std::vector<std::string> lines;
    std::string h = get(e->header);
    // Splits the header at each bar: "A|B" yields "A" and then "B", and "A||B" has an empty line
    // in the middle. The piece after the last bar is stored before the loop ends.
    for (size_t at = 0;;) {
        size_t nl = h.find('|', at);
        lines.push_back(h.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    // Splitting an empty string still yields one empty line, for which layout would reserve
    // height, so an empty field is stored as no lines at all.
    r->header = h.empty() ? std::vector<std::string>{} : lines;
    r->texts["xrtXTitle"] = get(e->xtitle);
    r->texts["xrtYTitle"] = get(e->ytitle);
    bool xd = XmToggleButtonGetState(e->xdef), yd = XmToggleButtonGetState(e->ydef);
    // One toggle stands for both bounds of an axis. It is shown set only if both were default, so
    // applying with just one default bound and the toggle untouched fixes both at the values in
    // the fields.
    r->x.min_default = r->x.max_default = xd;
    r->y.min_default = r->y.max_default = yd;
    // Fields hold plain data values even on a log axis, as choose does the conversion. Text that
    // does not start with a number reads as 0. With the toggle set the fields are ignored and the
    // stored bounds stay.
    if (!xd) r->x.min = std::atof(get(e->xmin).c_str()), r->x.max = std::atof(get(e->xmax).c_str());
    if (!yd) r->y.min = std::atof(get(e->ymin).c_str()), r->y.max = std::atof(get(e->ymax).c_str());
    r->ints["xrtLegendShow"] = XmToggleButtonGetState(e->legend);
    std::string bg = get(e->background);
    // An empty field keeps the previous colour, whereas an empty title above is stored and removes
    // the title.
    if (!bg.empty()) r->texts["xrtGraphBackgroundColor"] = bg;
    paint(*r, true);
}

// Only hides the shell. The widgets and the Editor live on until the shell is destroyed.
void editor_close(Widget, XtPointer client, XtPointer) {
    auto* e = static_cast<Editor*>(client);
    if (Record* r = find(e->graph); r && r->editor) XtPopdown(r->editor);
}

// Runs as the shell's destroy callback, which ties the Editor's lifetime to the window; nothing
// else deletes it.
void editor_free(Widget, XtPointer client, XtPointer) {
    delete static_cast<Editor*>(client);
}

// The address of e is stored as client data, so the Editor must stay at the same place for as long
// as the button can be pressed. That is why it lives on the heap.
Widget button(Editor& e, Widget parent, const char* label, XtCallbackProc fn) {
    XmString s = XmStringCreateLocalized(const_cast<char*>(label));
    Widget b =
        XtVaCreateManagedWidget(label, xmPushButtonWidgetClass, parent, XmNlabelString, s, nullptr);
    XmStringFree(s);
    XtAddCallback(b, XmNactivateCallback, fn, &e);
    e.names.emplace_back(b, label);
    return b;
}

}  // namespace

extern "C" {

// A null or empty title disables the editor, because XrtShowPropertyEditor returns null without a
// title.
void XrtEnablePropertyEditor(Widget graph, const char* title) {
    if (Record* r = find(graph)) r->editor_title = title ? title : "";
}

Widget XrtShowPropertyEditor(Widget graph) {
    Record* r = find(graph);
    if (!r || r->editor_title.empty()) return nullptr;
    // The range fields below show the bounds that layout computes, so it must run before they are
    // filled.
    layout(*r);
    if (r->editor) XtDestroyWidget(r->editor);
    Widget shell = XtVaCreatePopupShell(r->editor_title.c_str(), topLevelShellWidgetClass, graph,
                                        XmNtitle, r->editor_title.c_str(), nullptr);
    r->editor = shell;
    auto* e = new Editor{};
    e->graph = graph;
    XtAddCallback(shell, XmNdestroyCallback, editor_free, e);
    Widget box = XtVaCreateManagedWidget("editor", xmRowColumnWidgetClass, shell, nullptr);
    std::string header;
    // Joins the lines with bars, the reverse of the split in editor_apply: lines "A" and "B" show
    // as "A|B".
    for (size_t i = 0; i < r->header.size(); ++i) header += (i ? "|" : "") + r->header[i];
    // %g keeps six significant digits, so 0.1234567 is shown as 0.123457.
    auto num = [](double v) {
        char b[32];
        std::snprintf(b, sizeof b, "%g", v);
        return std::string(b);
    };
    e->header = field(*e, box, "Header:", header);
    e->xtitle = field(*e, box, "X Title:", tget(*r, "xrtXTitle"));
    e->ytitle = field(*e, box, "Y Title:", tget(*r, "xrtYTitle"));
    // On a log axis the computed bound is an exponent, so it is raised back to a data value: 2 is
    // shown as 100.
    e->xmin = field(*e, box, "X Min:", num(r->x.log ? std::pow(10, r->sxmin) : r->sxmin));
    e->xmax = field(*e, box, "X Max:", num(r->x.log ? std::pow(10, r->sxmax) : r->sxmax));
    e->xdef = toggle(*e, box, "X Use Default", r->x.min_default && r->x.max_default);
    e->ymin = field(*e, box, "Y Min:", num(r->y.log ? std::pow(10, r->symin) : r->symin));
    e->ymax = field(*e, box, "Y Max:", num(r->y.log ? std::pow(10, r->symax) : r->symax));
    e->ydef = toggle(*e, box, "Y Use Default", r->y.min_default && r->y.max_default);
    e->legend = toggle(*e, box, "Show Legend", iget(*r, "xrtLegendShow", 0) != 0);
    e->background = field(*e, box, "Background:", tget(*r, "xrtGraphBackgroundColor"));
    Widget row = XtVaCreateManagedWidget("buttons", xmRowColumnWidgetClass, box, XmNorientation,
                                         XmHORIZONTAL, nullptr);
    button(*e, row, "Apply", editor_apply);
    button(*e, row, "Close", editor_close);
    XtPopup(shell, XtGrabNone);
    name_windows(*e);
    return shell;
}

}  // extern "C"
