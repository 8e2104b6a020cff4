// Plot windows: the handle table, data sets and styles, titles and axes,
// selection mirrored into every graph of the process, and point labels.
#include <Xm/CascadeB.h>
#include <Xm/Form.h>
#include <Xm/MainW.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Separator.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ct_platform/graph_widget.h"
#include "formkit/formkit.h"
#include "plot_internal.h"

namespace jwcplot {

// Builds Motif windows around an Xrt graph widget and keeps their state in a process-wide table,
// where an integer handle is the index of an entry. Public calls and menu callbacks turn the
// handle back into an entry through graph_of, then change the widget and the entry together. Added
// points get a record with id, set and index, and selecting a point plots a copy of it in a
// separate marker set whose position the record remembers. Batch changes switch xrtRepaint off
// first, and the shared redraw flag decides in several of them whether it comes back on.
// JWCCreateGraph must run first, since other calls ignore or reject an unknown handle.
GraphList gsGraphList;
// Shared by all graphs in the process; its redraw field is what the point-adding and clearing
// calls consult before they turn repainting back on.
Interaction gsState;

namespace {

// Valid set numbers start out as 0 to 24; JWCSetDataStyle grows the data when a higher one is
// styled.
constexpr int kSets = 25;
// Marks an entry in a graph's label list whose text has been destroyed. The entry stays in the
// list, so code walking it must skip this id.
constexpr int kFreeLabel = -999;

struct DefaultStyle {
    int line_pattern;
    const char* line_color;
    int line_width;
    int point_style;
    const char* point_color;
    int point_size;
};

// Row number equals set number, so the order matters. Rows 0 to 18 are applied at creation; sets
// 19 to 24 get no style from here. Rows 10, 11, 12 and 14 are the selection markers, drawn at size
// 11 so that they stand out over the smaller data points, and row 6 is the style for points shown
// as deleted.
const DefaultStyle kDefaults[19] = {
    {1, "white", 1, 5, "black", 2},     {1, "white", 1, 11, "red", 5},
    {1, "white", 1, 11, "blue", 5},     {1, "white", 1, 11, "yellow", 5},
    {1, "white", 1, 11, "magenta", 5},  {1, "white", 1, 15, "red", 7},
    {2, "white", 1, 9, "red", 5},       {1, "white", 1, 4, "red", 5},
    {1, "white", 1, 12, "#009900", 5},  {1, "white", 1, 2, "black", 2},
    {1, "red", 3, 10, "magenta", 11},   {1, "white", 1, 10, "red", 11},
    {1, "white", 1, 10, "#009900", 11}, {1, "white", 1, 1, "black", 1},
    {1, "white", 1, 10, "gray", 11},    {2, "red", 1, 1, "white", 0},
    {2, "blue", 1, 1, "white", 0},      {2, "black", 1, 1, "white", 0},
    {2, "green", 1, 1, "white", 0},
};

const char* const kHeaderFont = "-adobe-helvetica-bold-r-normal--12-120-75-75-p-70-iso8859-1";
const char* const kAxisFont = "-adobe-helvetica-medium-r-normal--12-120-75-75-p-67-iso8859-1";

// The initialiser is positional, so its order has to follow the fields of XrtDataStyle; the
// literal 1 fills the second field.
void style(Widget g, int set, const DefaultStyle& s) {
    XrtDataStyle st{s.line_pattern, 1,           s.line_color, s.line_width, s.point_style,
                    s.point_color,  s.point_size};
    XrtSetDataStyle(g, XRT_DATA, set, &st);
}

// Chooses the set that holds the selection copy of a point. Sets 7, 8 and 13 have their own marker
// sets, and the rest share 10: a point in set 8 is marked in 12, one in set 3 in 10.
// JWCUnselectAllPoints and JWCShowPointAsDeleted list the same four results by hand, so a new
// marker set must be added there too.
int marker_set(int set) {
    switch (set) {
        case 7:
            return 11;
        case 8:
            return 12;
        case 13:
            return 14;
        default:
            return 10;
    }
}

// A font that can't be set is only reported on stderr; window creation carries on.
void set_font(Widget g, const char* resource, const char* name) {
    if (!XrtSetText(g, resource, name))
        std::fprintf(stderr, "Conversion of %s to XmFontList failed!\n", name);
}

// Menus.
Widget menu_item(Widget pulldown, const char* label, char mnemonic, XtCallbackProc fn, void* data,
                 const char* accel = nullptr, const char* accel_text = nullptr) {
    XmString s = XmStringCreateLocalized(const_cast<char*>(label));
    // Room for six, while at most four are used: label, mnemonic, accelerator and accelerator
    // text.
    Arg args[6];
    Cardinal n = 0;
    XtSetArg(args[n], XmNlabelString, s), ++n;
    XtSetArg(args[n], XmNmnemonic, KeySym(mnemonic)), ++n;
    XmString at = accel_text ? XmStringCreateLocalized(const_cast<char*>(accel_text)) : nullptr;
    // The accelerator text is passed on only together with an accelerator, so accel_text alone has
    // no visible effect.
    if (accel) {
        XtSetArg(args[n], XmNaccelerator, accel), ++n;
        XtSetArg(args[n], XmNacceleratorText, at), ++n;
    }
    Widget b = XmCreatePushButton(pulldown, const_cast<char*>(label), args, n);
    // Motif widgets keep their own copy of a compound string resource, so both strings can be
    // freed once the button exists.
    XmStringFree(s);
    if (at) XmStringFree(at);
    XtAddCallback(b, XmNactivateCallback, fn, data);
    XtManageChild(b);
    return b;
}

// Creates the menu pane and the cascade button that opens it, and returns the pane so that items
// can be added to it.
Widget pulldown(Widget bar, const char* label, char mnemonic, bool help = false) {
    Widget pd = XmCreatePulldownMenu(bar, const_cast<char*>("pulldown"), nullptr, 0);
    XmString s = XmStringCreateLocalized(const_cast<char*>(label));
    Widget c = XtVaCreateManagedWidget(label, xmCascadeButtonWidgetClass, bar, XmNlabelString, s,
                                       XmNmnemonic, KeySym(mnemonic), XmNsubMenuId, pd, nullptr);
    XmStringFree(s);
    // Tells the menu bar which button is its help entry, which Motif places apart at the far end
    // of the bar.
    if (help) XtVaSetValues(bar, XmNmenuHelpWidget, c, nullptr);
    return pd;
}

// Reverses the cast made in make_menus and JWCCreateGraph, where the handle itself travels as the
// client data pointer. Handle 0 therefore arrives as a null pointer and is a valid value, so
// callbacks must not treat null as missing data.
int handle_of(XtPointer data) {
    return int(reinterpret_cast<intptr_t>(data));
}

void cb_save(Widget, XtPointer d, XtPointer) {
    JWCSaveAsJPEG(handle_of(d), nullptr, 1);
}
void cb_setup(Widget, XtPointer, XtPointer) {
    JWCPrintGraphOptions();
}
void cb_print(Widget, XtPointer d, XtPointer) {
    JWCPrintGraph(JWCGetGraphWidget(handle_of(d)));
}
void cb_close(Widget, XtPointer d, XtPointer) {
    JWCHideGraph(handle_of(d));
}
// Closing from the window manager only unmaps the shell. Points, titles and the handle survive,
// and JWCDisplayGraph can bring the window back.
void close_handler(void* d) {
    JWCHideGraph(handle_of(d));
}

void cb_optional_title(Widget, XtPointer d, XtPointer) {
    JWCGraph* g = graph_of(handle_of(d));
    if (!g) return;
    char buffer[256] = "";
    // The current optional title is offered as the starting text. Any result other than 1 leaves
    // the titles alone, and the null arguments below keep the header and axis titles.
    if (WMPromptString("Enter Optional Title String:                                     ", buffer,
                       g->optional.c_str()) == 1)
        JWCSetTitles(handle_of(d), nullptr, buffer, nullptr, nullptr, 0);
}
void cb_reset_axes(Widget, XtPointer d, XtPointer) {
    // Equal bounds ask JWCSetAxisBounds for the default range, so four zeros reset both axes.
    JWCSetAxisBounds(handle_of(d), 0, 0, 0, 0);
}
void cb_properties(Widget, XtPointer d, XtPointer) {
    if (Widget w = JWCGetGraphWidget(handle_of(d))) XrtShowPropertyEditor(w);
}
void cb_show_labels(Widget w, XtPointer d, XtPointer) {
    JWCGraph* g = graph_of(handle_of(d));
    if (!g) return;
    g->labels_shown = XmToggleButtonGetState(w) ? 1 : 0;
    // Switching the toggle off also destroys the labels already on the graph; switching it on
    // again doesn't bring them back.
    if (!g->labels_shown) JWCDeleteAllDataLabels(handle_of(d));
}
void cb_remove_labels(Widget, XtPointer d, XtPointer) {
    JWCDeleteAllDataLabels(handle_of(d));
}

void make_menus(Widget bar, int h) {
    XtPointer d = reinterpret_cast<XtPointer>(intptr_t(h));
    Widget file = pulldown(bar, "File", 'F');
    menu_item(file, "Save As JPEG...", 'S', cb_save, d);
    menu_item(file, "Print Setup...", 'r', cb_setup, d);
    menu_item(file, "Print", 'P', cb_print, d, "Ctrl<Key>p,Mod2 Ctrl<Key>p", "Ctrl+P");
    XtManageChild(XmCreateSeparator(file, const_cast<char*>("sep"), nullptr, 0));
    menu_item(file, "Close", 'C', cb_close, d, "Ctrl<Key>w,Mod2 Ctrl<Key>w", "Ctrl+W");
    Widget graph = pulldown(bar, "Graph", 'G');
    menu_item(graph, "Add Optional Title...", 'T', cb_optional_title, d);
    menu_item(graph, "Reset Axes To Default", 'R', cb_reset_axes, d);
    menu_item(graph, "Properties...", 'P', cb_properties, d);
    Widget labels = pulldown(bar, "Point Labels", 'P');
    XmString s = XmStringCreateLocalized(const_cast<char*>("Show Labels"));
    Widget t = XtVaCreateManagedWidget("toggle", xmToggleButtonWidgetClass, labels, XmNlabelString,
                                       s, XmNmnemonic, KeySym('S'), XmNset, XmSET, nullptr);
    XmStringFree(s);
    XtAddCallback(t, XmNvalueChangedCallback, cb_show_labels, d);
    menu_item(labels, "Remove All Labels", 'A', cb_remove_labels, d);
    Widget help = pulldown(bar, "Help", 'H', true);
    Widget on_window = menu_item(help, "On Window", 'W', WMHelpCB, nullptr);
    // menu_item has already registered WMHelpCB with null data. That entry is removed first, or
    // the help callback would run twice, once without its topic.
    XtRemoveAllCallbacks(on_window, XmNactivateCallback);
    XtAddCallback(on_window, XmNactivateCallback, WMHelpCB,
                  const_cast<char*>(static_cast<const char*>("JWCPlot")));
}

// Merged over the widget's own bindings by #override. Alt with button 1 zooms and Alt with button
// 2 scales, while button 3 and Ctrl without Shift on buttons 1 and 2 are bound to NoAction. The
// handler added with XtAddEventHandler is independent of this table and still receives those
// button events.
const char* const kTranslations =
    "#override\n\t~Shift Ctrl <Btn1Down>:\tNoAction()\n    ~Shift Ctrl <Btn2Down>: NoAction()\n  "
    "  <Btn3Down>: NoAction()\n    Alt <Btn1Down>: ModifyStart(Zoom)\n    Alt <Btn1Up>: ZoomEnd() "
    "ModifyEnd(Zoom) \n    Alt <Btn1Motion>: ZoomUpdate()\n    Alt <Btn2Down>: "
    "ModifyStart(Scale)\n    Alt <Btn2Motion>: ScaleUpdate()\n    Alt <Btn2Up>: ModifyEnd(Scale)";

// Splits text at newlines into `lines` until it holds 16.
void split_into(const std::string& text, std::vector<std::string>& lines) {
    size_t at = 0;
    while (lines.size() < 16) {
        size_t nl = text.find('\n', at);
        // The sixteenth line takes all the remaining text, newlines included, so nothing is
        // dropped. With 14 lines present, "a\nb\nc" adds "a" and then "b\nc". Empty text still
        // adds one blank line.
        if (nl == std::string::npos || lines.size() == 15) {
            lines.push_back(text.substr(at));
            return;
        }
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
}

void refresh(JWCGraph* g) {
    if (g && g->graph) XrtRedraw(g->graph);
}

}  // namespace

// Maps a handle to its entry, or to null when it is out of range. A graph that went through
// JWCDestroyGraph still has an entry but with null widgets, which is why callers also test shell
// or graph.
JWCGraph* graph_of(int h) {
    if (h < 0 || h >= gsGraphList.count) return nullptr;
    return gsGraphList.graphs[size_t(h)];
}

JWCGraph* graph_with_data(int h) {
    JWCGraph* g = graph_of(h);
    return g && g->graph && g->has_data ? g : nullptr;
}

// Packs the set into the upper 32 bits and the index into the lower: set 1, index 5 gives
// 4294967301. The unsigned cast stops a negative index from spreading its sign bits over the set.
long long point_key(int set, int index) {
    return (static_cast<long long>(set) << 32) | static_cast<unsigned>(index);
}

// Looks a point up by set and index through a map that is filled lazily: only records added since
// the last lookup are entered, so appending stays cheap. The returned pointer goes into g->points
// and is invalid once that vector grows or is cleared.
PointRecord* find_point(JWCGraph* g, int index, int set) {
    for (; g->indexed < g->points.size(); ++g->indexed) {
        const PointRecord& p = g->points[g->indexed];
        // emplace keeps an existing entry, so if two records share a set and index, the earlier
        // one is found.
        g->point_at.emplace(point_key(p.set, p.index), int(g->indexed));
    }
    auto it = g->point_at.find(point_key(set, index));
    return it == g->point_at.end() ? nullptr : &g->points[size_t(it->second)];
}

void unselect_one(JWCGraph* g, PointRecord* p) {
    if (p->marker_index >= 0)
        XrtDataMove(g->graph, p->marker_set, p->marker_index, XrtHoleValue(), XrtHoleValue());
    p->selected = 0;
}

// Ids come out in the order the points were added, not the order they were selected.
std::vector<int> selected_ids(JWCGraph* g) {
    std::vector<int> ids;
    for (const PointRecord& p : g->points)
        if (p.selected) ids.push_back(p.id);
    return ids;
}

// Runs the registered callback even when nothing is selected; it then receives a count of 0 and a
// null id list.
void call_pick(int h) {
    JWCGraph* g = graph_of(h);
    if (!g || !g->pick_fn) return;
    JWCSelection sel{nullptr, 0};
    JWCGetSelectedList(h, &sel.count, &sel.ids);
    g->pick_fn(h, g->pick_data, &sel);
}

}  // namespace jwcplot

using namespace jwcplot;

extern "C" {

int JWCCreateGraph(int width, int height, int show) {
    auto& list = gsGraphList;
    // Capacity grows in steps of five: the first graph reserves 5 slots, the sixth reserves 10.
    if (list.count % 5 == 0) list.graphs.reserve(size_t(list.count) + 5);
    auto* g = new JWCGraph{};
    // The new handle is the current count, but graph_of doesn't accept it until the entry is
    // stored at the end. Handlers set up before then carry a number that resolves to null while
    // the window is being built.
    const int h = list.count;
    XtPointer d = reinterpret_cast<XtPointer>(intptr_t(h));
    WMSetShellResize(1);
    g->shell = WMGetShellWidget("CT Graph");
    WMSetMwmCloseCb(g->shell, close_handler, d);
    Widget mainw = XmCreateMainWindow(g->shell, const_cast<char*>("mainw"), nullptr, 0);
    Widget bar = XmCreateMenuBar(mainw, const_cast<char*>("menuBar"), nullptr, 0);
    make_menus(bar, h);
    XtManageChild(bar);
    Widget form = XmCreateForm(mainw, const_cast<char*>("form"), nullptr, 0);
    XtVaSetValues(mainw, XmNmenuBar, bar, XmNworkWindow, form, nullptr);
    Arg args[8];
    Cardinal n = 0;
    XtSetArg(args[n], XmNwidth, width), ++n;
    XtSetArg(args[n], XmNheight, height), ++n;
    XtSetArg(args[n], XmNtopAttachment, XmATTACH_FORM), ++n;
    XtSetArg(args[n], XmNbottomAttachment, XmATTACH_FORM), ++n;
    XtSetArg(args[n], XmNleftAttachment, XmATTACH_FORM), ++n;
    XtSetArg(args[n], XmNrightAttachment, XmATTACH_FORM), ++n;
    g->graph = XrtCreateGraph(form, "ratio_graph", args, n);
    Widget w = g->graph;
    // Repainting stays off while the resources, data and styles are set, and is switched on once
    // the shell is realized.
    XrtSetInt(w, "xrtRepaint", 0);
    XrtSetInt(w, "xrtYTitleRotation", 2);
    XrtSetInt(w, "xrtXOriginPlacement", 2);
    XrtSetInt(w, "xrtYOriginPlacement", 2);
    XrtSetInt(w, "xrtGraphBorder", 1);
    XrtSetInt(w, "xrtLegendShow", 0);
    XrtSetText(w, "xrtGraphBackgroundColor", "Cornsilk");
    XtOverrideTranslations(w, XtParseTranslationTable(kTranslations));
    XrtSetInt(w, "xrtType2", 2);
    XrtSetInt(w, "xrtY2AxisMinUseDefault", 1);
    XrtSetInt(w, "xrtY2AxisMaxUseDefault", 1);
    XrtSetInt(w, "xrtY2TitleRotation", 2);
    XrtSetInt(w, "xrtDataStyles2UseDefault", 1);
    XrtSetInt(w, "xrtBarClusterWidth", 100);
    XrtSetFloat(w, "xrtXAxisMin", g->xmin);
    XrtSetFloat(w, "xrtXAxisMax", g->xmax);
    XrtSetFloat(w, "xrtYAxisMin", g->ymin);
    XrtSetFloat(w, "xrtYAxisMax", g->ymax);
    // The data block has to exist before the styles below are applied to its sets.
    XrtDataCreate(w, XRT_DATA, kSets);
    g->has_data = true;
    XrtAddPickCallback(w, pick_handler, d);
    XrtEnablePropertyEditor(w, "Graph Properties");
    XtAddEventHandler(w, ButtonPressMask | ButtonReleaseMask, False, button_handler, d);
    for (int s = 0; s < 19; ++s) style(w, s, kDefaults[s]);
    set_font(w, "xrtHeaderFont", kHeaderFont);
    set_font(w, "xrtLegendFont", kHeaderFont);
    set_font(w, "xrtAxisFont", kAxisFont);
    XtManageChild(g->graph);
    XtManageChild(form);
    XtManageChild(mainw);
    // Print options are initialised just once, with the first graph of the process.
    if (h == 0) JWCPrintInitGraphOptions();
    // Realizing creates the X windows, which must exist before the shell can be mapped.
    XtRealizeWidget(g->shell);
    XrtSetInt(w, "xrtRepaint", 1);
    if (show) XtMapWidget(g->shell);
    list.graphs.push_back(g);
    list.count = h + 1;
    return h;
}

int JWCDisplayGraph(int h) {
    JWCGraph* g = graph_of(h);
    if (!g || !g->shell) return 1;
    XtMapWidget(g->shell);
    XRaiseWindow(XtDisplay(g->shell), XtWindow(g->shell));
    return 0;
}

int JWCHideGraph(int h) {
    JWCGraph* g = graph_of(h);
    if (!g || !g->shell) return 1;
    XtUnmapWidget(g->shell);
    return 0;
}

// Hiding and clearing work through the shell and graph pointers, so both come before these are set
// to null. The entry keeps its place in the table, so other handles don't shift and this one isn't
// given out again.
void JWCDestroyGraph(int h) {
    JWCGraph* g = graph_of(h);
    if (!g || !g->shell) return;
    JWCHideGraph(h);
    JWCClearGraph(h);
    g->shell = nullptr;
    g->graph = nullptr;
}

Widget JWCGetShellWidget(int h) {
    JWCGraph* g = graph_of(h);
    return g ? g->shell : nullptr;
}

Widget JWCGetGraphWidget(int h) {
    JWCGraph* g = graph_of(h);
    return g ? g->graph : nullptr;
}

int JWCSetWindowTitle(int h, const char* title) {
    JWCGraph* g = graph_of(h);
    if (!g || !g->shell) return 1;
    XtVaSetValues(g->shell, XmNtitle, title ? title : "", nullptr);
    return 0;
}

// Header and optional title are stored and the heading is rebuilt from both each time, so changing
// one keeps the other. A null argument means unchanged, while an empty string is stored and shows
// as a blank line. For example, header "A\nB" with optional "C" gives three lines.
int JWCSetTitles(int h, const char* header, const char* optional, const char* xtitle,
                 const char* ytitle, int align) {
    JWCGraph* g = graph_of(h);
    if (!g || !g->graph) return 1;
    std::vector<std::string> lines;
    if (header) {
        g->header = header;
        g->has_header = true;
    }
    if (g->has_header) split_into(g->header, lines);
    // A header that already fills 16 lines leaves no room, and a new optional title is then not
    // stored either.
    if (lines.size() < 16) {
        if (optional) {
            g->optional = optional;
            g->has_optional = true;
        }
        if (g->has_optional) split_into(g->optional, lines);
    }
    if (xtitle) XrtSetText(g->graph, "xrtXTitle", xtitle);
    if (ytitle) XrtSetText(g->graph, "xrtYTitle", ytitle);
    // Pointers are collected only after the list of lines is complete, because a growing vector
    // can move its strings and leave earlier pointers dangling.
    std::vector<const char*> ptrs;
    for (const auto& l : lines) ptrs.push_back(l.c_str());
    XrtSetLines(g->graph, "xrtHeaderStrings", ptrs.data(), int(ptrs.size()));
    // The alignment isn't remembered between calls: 1 and 2 pass through, and any other value, 0
    // included, becomes 3.
    XrtSetInt(g->graph, "xrtHeaderAdjust", align == 1 || align == 2 ? align : 3);
    return 0;
}

// Handles the two axes separately: equal limits return that axis to its default range, different
// limits are set as given. So (0, 10, 0, 0) fixes x at 0 to 10 and leaves y to the widget.
int JWCSetAxisBounds(int h, float xmin, float xmax, float ymin, float ymax) {
    JWCGraph* g = graph_of(h);
    if (!g || !g->graph) return 1;
    Widget w = g->graph;
    if (xmin != xmax) {
        XrtSetFloat(w, "xrtXAxisMin", xmin);
        XrtSetFloat(w, "xrtXAxisMax", xmax);
    } else {
        XrtSetInt(w, "xrtXAxisMinUseDefault", 1);
        XrtSetInt(w, "xrtXAxisMaxUseDefault", 1);
    }
    if (ymin != ymax) {
        XrtSetFloat(w, "xrtYAxisMin", ymin);
        XrtSetFloat(w, "xrtYAxisMax", ymax);
    } else {
        XrtSetInt(w, "xrtYAxisMinUseDefault", 1);
        XrtSetInt(w, "xrtYAxisMaxUseDefault", 1);
    }
    g->xmin = xmin, g->xmax = xmax, g->ymin = ymin, g->ymax = ymax;
    return 0;
}

void JWCSetSecondaryGraphAxisBounds(int h, float y2min, float y2max) {
    JWCGraph* g = graph_of(h);
    if (!g || !g->graph) return;
    // Creation left the second y axis on its defaults, so these are switched off before the limits
    // are set. Unlike JWCSetAxisBounds, equal values are not taken as a reset.
    XrtSetInt(g->graph, "xrtY2AxisMinUseDefault", 0);
    XrtSetInt(g->graph, "xrtY2AxisMaxUseDefault", 0);
    XrtSetFloat(g->graph, "xrtY2AxisMin", y2min);
    XrtSetFloat(g->graph, "xrtY2AxisMax", y2max);
}

void JWCShowLegend(int h, int show) {
    if (JWCGraph* g = graph_of(h); g && g->graph) XrtSetInt(g->graph, "xrtLegendShow", show);
}

void JWCSetGraphColors(int h, const char* graph_bg, const char* graph_fg, const char* bg,
                       const char* fg) {
    JWCGraph* g = graph_of(h);
    if (!g || !g->graph) return;
    if (graph_bg) XrtSetText(g->graph, "xrtGraphBackgroundColor", graph_bg);
    if (graph_fg) XrtSetText(g->graph, "xrtGraphForegroundColor", graph_fg);
    if (bg) XrtSetText(g->graph, "xrtBackgroundColor", bg);
    if (fg) XrtSetText(g->graph, "xrtForegroundColor", fg);
}

void JWCSetGraphRedraw(int h, int on) {
    // The flag applies to the whole process and is stored even for an unknown handle, while
    // xrtRepaint changes only on the graph named here.
    gsState.redraw = on;
    if (JWCGraph* g = graph_of(h); g && g->graph) XrtSetInt(g->graph, "xrtRepaint", on);
}

// Returns 1 when the graph was drawn and 0 when it has no data, the reverse of calls such as
// JWCHideGraph, where 0 means success.
int JWCFlushDisplay(int h) {
    JWCGraph* g = graph_with_data(h);
    if (!g) return 0;
    XrtRedraw(g->graph);
    XFlush(XtDisplay(g->graph));
    return 1;
}

int JWCAddPointsToGraph(int h, const float* xy, const int* ids, const int* sets, int count) {
    JWCGraph* g = graph_of(h);
    if (!g || !g->graph) return 1;
    // JWCClearGraph destroys the data block, so the first points added afterwards have to create
    // it again.
    if (!g->has_data) {
        XrtDataCreate(g->graph, XRT_DATA, kSets);
        g->has_data = true;
    }
    if (count <= 0 || !xy) return 0;
    XrtSetInt(g->graph, "xrtRepaint", 0);
    std::vector<int> index(static_cast<size_t>(count));
    // Fills index with the position each point received; the records below need it to find the
    // point again by set and index.
    XrtDataAppendMany(g->graph, xy, sets, count, index.data());
    const size_t first = g->points.size();
    g->points.resize(first + size_t(count));
    for (int i = 0; i < count; ++i) {
        PointRecord& p = g->points[first + size_t(i)];
        // Without ids the points get -1, and JWCShowPointAsSelected refuses ids below 1, so such
        // points are plotted but can't be selected. Without sets they are recorded in set 0.
        p.id = ids ? ids[i] : -1;
        p.set = sets ? sets[i] : 0;
        p.index = index[size_t(i)];
    }
    // With the shared flag off, repainting stays off, so a caller can add several batches and
    // redraw once at the end.
    if (gsState.redraw) XrtSetInt(g->graph, "xrtRepaint", 1);
    return 0;
}

int JWCAddPointsToSecondaryGraph(int h, const float* x, const float* y, int count) {
    JWCGraph* g = graph_of(h);
    if (!g || !g->graph) return 1;
    // The second data block holds a single set and is created on first use, even if the arrays
    // passed are null.
    if (!g->has_data2) {
        XrtDataCreate(g->graph, XRT_DATA2, 1);
        g->has_data2 = true;
    }
    XrtSetInt(g->graph, "xrtRepaint", 0);
    if (x && y && count >= 0) XrtDataSetArray(g->graph, x, y, count);
    if (gsState.redraw) XrtSetInt(g->graph, "xrtRepaint", 1);
    return 0;
}

// Null strings and a cluster width of 0 or less leave the current setting as it is.
void JWCSetSecondaryGraphOptions(int h, const char* color, const char* y2title, const char* label,
                                 int cluster_width) {
    JWCGraph* g = graph_of(h);
    if (!g || !g->graph) return;
    if (color) XrtSetColor(g->graph, XRT_DATA2, 0, color);
    if (y2title) XrtSetText(g->graph, "xrtY2Title", y2title);
    if (label) XrtSetSetLabel(g->graph, XRT_DATA2, 0, label);
    if (cluster_width > 0) XrtSetInt(g->graph, "xrtBarClusterWidth", cluster_width);
}

int JWCSetDataStyle(int h, int set, int line_pattern, int line_width, const char* line_color,
                    int point_style, int point_size, const char* point_color) {
    if (set < 0) return 0;
    JWCGraph* g = graph_of(h);
    if (!g || !g->graph) return 1;
    // Sets are numbered from 0, so styling set 30 needs 31 of them.
    if (set > 24 && g->has_data) XrtDataGrow(g->graph, XRT_DATA, set + 1);
    // Accepted patterns 1 to 6 become 2 to 7 and anything else becomes 1. Point styles work the
    // same way: 1 to 15 become 2 to 16, so 15 gives 16 but 16 gives 1.
    XrtDataStyle st{line_pattern >= 1 && line_pattern <= 6 ? line_pattern + 1 : 1,
                    1,
                    line_color,
                    line_width,
                    point_style >= 1 && point_style <= 15 ? point_style + 1 : 1,
                    point_color,
                    point_size};
    XrtSetDataStyle(g->graph, XRT_DATA, set, &st);
    return 1;
}

void JWCSetDataSetLabel(int h, int set, const char* label) {
    if (JWCGraph* g = graph_of(h); g && g->graph) XrtSetSetLabel(g->graph, XRT_DATA, set, label);
}

int JWCClearGraph(int h) {
    JWCGraph* g = graph_with_data(h);
    if (!g) return 1;
    XrtSetInt(g->graph, "xrtRepaint", 0);
    // Labels and set names go first, while the data they belong to still exists.
    JWCDeleteAllDataLabels(h);
    for (int s = 0; s < XrtDataSetCount(g->graph, XRT_DATA); ++s)
        XrtSetSetLabel(g->graph, XRT_DATA, s, "");
    XrtSetSetLabel(g->graph, XRT_DATA2, 0, "");
    XrtDataDestroy(g->graph, XRT_DATA);
    XrtDataDestroy(g->graph, XRT_DATA2);
    g->has_data = g->has_data2 = false;
    // The records, the lookup map and its progress counter must be reset together. A leftover map
    // entry would point past the end of the emptied list, and a leftover counter would keep new
    // points out of the map.
    g->points.clear();
    g->point_at.clear();
    g->indexed = 0;
    XrtSetInt(g->graph, "xrtRepaint", gsState.redraw);
    return 0;
}

// Plots a copy of the point in its marker set and notes the copy's position for later removal.
// Returns 0 only when the graph has no data; a point that is unknown, has no usable id or is
// already selected also gives 1 and changes nothing.
int JWCShowPointAsSelected(int h, int index, int set) {
    JWCGraph* g = graph_with_data(h);
    if (!g) return 0;
    if (index < 0) return 1;
    PointRecord* p = find_point(g, index, set);
    if (!p || p->id < 1 || p->selected) return 1;
    double x, y;
    if (!XrtDataGet(g->graph, XRT_DATA, set, index, &x, &y)) return 1;
    const int ms = marker_set(set);
    p->marker_index = XrtDataAppend(g->graph, ms, x, y);
    p->marker_set = ms;
    p->selected = 1;
    // JWCUnselectAllPoints hides the marker sets, so the set must be shown again here.
    XrtSetSetShown(g->graph, ms, 1);
    return 1;
}

int JWCUnselectAllPoints(int h) {
    JWCGraph* g = graph_with_data(h);
    if (!g) return 0;
    // The previous repaint state is saved so that a caller who had already switched it off doesn't
    // get it switched back on.
    const int repaint = XrtGetInt(g->graph, "xrtRepaint");
    XrtSetInt(g->graph, "xrtRepaint", 0);
    for (int ms : {10, 11, 12, 14}) {
        // Removes from the last point down, so the indexes still to be removed don't change.
        for (int n = XrtDataPointCount(g->graph, XRT_DATA, ms); n > 0; --n)
            XrtDataRemove(g->graph, ms, n - 1);
        XrtSetSetShown(g->graph, ms, 0);
    }
    // The marker sets are now empty, so stored marker positions are cleared too; otherwise they
    // could later refer to some other point's marker.
    for (PointRecord& p : g->points) p.selected = 0, p.marker_index = -1, p.marker_set = -1;
    if (repaint) XrtSetInt(g->graph, "xrtRepaint", 1);
    return 1;
}

int JWCShowPointAsDeleted(int h, int index, int set) {
    JWCGraph* g = graph_with_data(h);
    if (!g) return 0;
    double x, y;
    // Coordinates are read before the point leaves its set, because the copy placed in set 6 needs
    // them.
    if (!XrtDataGet(g->graph, XRT_DATA, set, index, &x, &y)) return 1;
    XrtDataAppend(g->graph, 6, x, y);
    XrtDataRemove(g->graph, set, index);
    for (int ms : {10, 11, 12, 14})
        if (XrtDataPointCount(g->graph, XRT_DATA, ms) > 0) XrtDataRemove(g->graph, ms, 0);
    if (PointRecord* p = find_point(g, index, set); p && p->selected) {
        p->selected = 0;
        if (p->marker_index >= 0)
            XrtDataMove(g->graph, p->marker_set, p->marker_index, XrtHoleValue(), XrtHoleValue());
    }
    refresh(g);
    return 1;
}

// Both outputs are cleared first, so a return of 0 always leaves a count of 0 and a null list. On
// 1 the list is a malloc'ed copy that no graph entry refers to, so it is released with free.
int JWCGetSelectedList(int h, int* count, int** ids) {
    *count = 0;
    *ids = nullptr;
    JWCGraph* g = graph_of(h);
    if (!g) return 0;
    std::vector<int> sel = selected_ids(g);
    if (sel.empty()) return 0;
    *ids = static_cast<int*>(std::malloc(sel.size() * sizeof(int)));
    if (!*ids) return 0;
    std::memcpy(*ids, sel.data(), sel.size() * sizeof(int));
    *count = int(sel.size());
    return 1;
}

void JWCDeleteAllDataLabels(int h) {
    JWCGraph* g = graph_of(h);
    if (!g || !g->graph) return;
    for (LabelEntry& e : g->labels) {
        // Entries already freed are skipped, which keeps a text from being destroyed twice and
        // makes repeated calls harmless.
        if (e.id == kFreeLabel) continue;
        XrtTextDestroy(g->graph, e.text);
        e.id = kFreeLabel;
        e.text = -1;
    }
}

// A graph holds one pick callback: a later call replaces it, and a null function turns it off,
// since call_pick checks for that.
void JWCAddPickCallback(int h, JWCPickCallback fn, void* client) {
    if (JWCGraph* g = graph_of(h)) g->pick_fn = fn, g->pick_data = client;
}

// Also a single slot per graph, so a new function and its client data replace the earlier pair.
void JWCAddLabelCallback(int h, JWCLabelCallback fn, void* client) {
    if (JWCGraph* g = graph_of(h)) g->label_fn = fn, g->label_data = client;
}

}  // extern "C"
