// Gear widgets built from Motif 2.3 widgets. Each composite keeps its own
// record, found by widget and dropped when the widget is destroyed.
#include "ct_platform/gear_widgets.h"

#include <X11/IntrinsicP.h>
#include <X11/CoreP.h>
#include <Xm/ComboBox.h>
#include <Xm/DrawingA.h>
#include <Xm/Form.h>
#include <Xm/List.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/SpinB.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <map>
#include <vector>

namespace gear {

namespace {

enum class Kind { kCombo, kSpin, kTabs, kToolbar, kProgress };

struct Record {
    Kind kind;
    // Combo box.
    ComboPickFn pick = nullptr;
    void* pick_client = nullptr;
    std::vector<XmString> items;
    // Spin box.
    Widget text = nullptr;
    int minimum = 0, maximum = 0;
    SpinFn arrow = nullptr;
    void* arrow_client = nullptr;
    // Tab manager.
    bool tabs_left = false;
    Widget tab_box = nullptr, page_area = nullptr;
    std::vector<Widget> tabs, pages;
    int current = -1;
    PageFn page_fn = nullptr;
    void* page_client = nullptr;
    // Toolbar.
    bool horizontal = true;
    Widget last_tool = nullptr;
    // Progress bar.
    int value = 0;
    GC gc = nullptr;
    Pixel fill = 0;
};

std::map<Widget, Record>& records() {
    static std::map<Widget, Record> table;
    return table;
}

Record* find(Widget w, Kind kind) {
    auto it = records().find(w);
    if (it == records().end() || it->second.kind != kind) return nullptr;
    return &it->second;
}

void forget(Widget w, XtPointer, XtPointer) {
    auto it = records().find(w);
    if (it == records().end()) return;
    if (it->second.gc) XtReleaseGC(w, it->second.gc);
    for (XmString s : it->second.items) XmStringFree(s);
    records().erase(it);
}

Record& add(Widget w, Kind kind) {
    XtAddCallback(w, XmNdestroyCallback, forget, nullptr);
    Record& r = records()[w];
    r = Record{};
    r.kind = kind;
    return r;
}

XmString xms(const char* text) {
    return XmStringCreateLocalized(const_cast<char*>(text ? text : ""));
}

// ---- combo box ----

// The box's own selection callback: a pick from the list (typed text in
// the editable box arrives there too and is left to the caller's text
// callbacks).
void combo_selected(Widget combo, XtPointer, XtPointer call) {
    Record* r = find(combo, Kind::kCombo);
    auto* cb = static_cast<XmComboBoxCallbackStruct*>(call);
    if (!r || !r->pick || !cb) return;
    Widget text = ComboBoxText(combo);
    if (cb->event && text && XtIsRealized(text) && cb->event->xany.window == XtWindow(text)) return;
    Widget list = ComboBoxList(combo);
    XmStringTable items = nullptr;
    int count = 0;
    XtVaGetValues(list, XmNitems, &items, XmNitemCount, &count, nullptr);
    int index = cb->item_position;  // 0-based here
    // The box gives the first item equal to the pick; the list knows which
    // of equal items it was.
    int* selected = nullptr;
    int n = 0;
    if (index >= 0 && index < count && XmListGetSelectedPos(list, &selected, &n) && n > 0 &&
        selected[0] >= 1 && selected[0] <= count &&
        XmStringCompare(items[selected[0] - 1], items[index]))
        index = selected[0] - 1;
    XtFree(reinterpret_cast<char*>(selected));
    if (index < 0 || index >= count) return;
    char* chosen = static_cast<char*>(XmStringUnparse(items[index], nullptr, XmCHARSET_TEXT,
                                                      XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
    r->pick(combo, index, chosen ? chosen : "", r->pick_client);
    XtFree(chosen);
}

// ---- spin box ----

void spin_changed(Widget spin, XtPointer, XtPointer call) {
    Record* r = find(spin, Kind::kSpin);
    auto* cb = static_cast<XmSpinBoxCallbackStruct*>(call);
    if (!r || !cb) return;
    if (cb->reason != XmCR_OK && cb->reason != XmCR_SPIN_NEXT && cb->reason != XmCR_SPIN_PRIOR &&
        cb->reason != XmCR_SPIN_FIRST && cb->reason != XmCR_SPIN_LAST)
        return;
    if (r->arrow) r->arrow(spin, SpinBoxPosition(spin), r->arrow_client);
}

// ---- tab manager ----

void tab_pressed(Widget tab, XtPointer client, XtPointer) {
    Widget manager = static_cast<Widget>(client);
    Record* r = find(manager, Kind::kTabs);
    if (!r) return;
    auto it = std::find(r->tabs.begin(), r->tabs.end(), tab);
    if (it != r->tabs.end()) TabManagerSetPage(manager, int(it - r->tabs.begin()), true);
}

// ---- progress bar ----

void draw_progress(Widget bar) {
    Record* r = find(bar, Kind::kProgress);
    if (!r || !XtIsRealized(bar)) return;
    Dimension w = 0, h = 0;
    Pixel bg = 0;
    XtVaGetValues(bar, XmNwidth, &w, XmNheight, &h, XmNbackground, &bg, nullptr);
    if (!r->gc) {
        XGCValues v{};
        r->gc = XtGetGC(bar, 0, &v);
    }
    Display* d = XtDisplay(bar);
    int filled = int(w) * r->value / 100;
    XSetForeground(d, r->gc, r->fill);
    if (filled > 0) XFillRectangle(d, XtWindow(bar), r->gc, 0, 0, unsigned(filled), h);
    XSetForeground(d, r->gc, bg);
    if (int(w) > filled) XFillRectangle(d, XtWindow(bar), r->gc, filled, 0, w - filled, h);
}

void progress_expose(Widget bar, XtPointer, XtPointer) {
    draw_progress(bar);
}

}  // namespace

// ---- combo box ----

Widget CreateComboBox(Widget parent, const char* name, bool editable, ArgList args, Cardinal n) {
    std::vector<Arg> all(args, args + n);
    Arg a;
    XtSetArg(a, XmNcomboBoxType, editable ? XmDROP_DOWN_COMBO_BOX : XmDROP_DOWN_LIST);
    all.push_back(a);
    Widget combo =
        XmCreateComboBox(parent, const_cast<char*>(name), all.data(), Cardinal(all.size()));
    add(combo, Kind::kCombo);
    Widget text = ComboBoxText(combo);
    // Callers look the text child up by this name.
    if (text) text->core.xrm_name = XrmPermStringToQuark(kComboTextName);
    XtAddCallback(combo, XmNselectionCallback, combo_selected, nullptr);
    return combo;
}

bool IsComboBox(Widget w) {
    return w && find(w, Kind::kCombo);
}

Widget ComboBoxText(Widget combo) {
    Widget text = nullptr;
    if (IsComboBox(combo)) XtVaGetValues(combo, XmNtextField, &text, nullptr);
    return text;
}

Widget ComboBoxList(Widget combo) {
    Widget list = nullptr;
    if (IsComboBox(combo)) XtVaGetValues(combo, XmNlist, &list, nullptr);
    return list;
}

void ComboBoxSetItems(Widget combo, const char* const* items, int count) {
    Widget list = ComboBoxList(combo);
    if (!list) return;
    Record* r = find(combo, Kind::kCombo);
    std::vector<XmString> strings;
    for (int i = 0; i < count; i++) strings.push_back(xms(items[i]));
    XtVaSetValues(combo, XmNitems, strings.empty() ? nullptr : strings.data(), XmNitemCount,
                  int(strings.size()), nullptr);
    // The box may go on using the table it was given.
    for (XmString s : r->items) XmStringFree(s);
    r->items = std::move(strings);
}

void ComboBoxSelect(Widget combo, int index) {
    Widget list = ComboBoxList(combo);
    if (!list) return;
    int count = 0;
    XtVaGetValues(list, XmNitemCount, &count, nullptr);
    XmListDeselectAllItems(list);
    if (index >= 0 && index < count) XmListSelectPos(list, index + 1, False);
}

bool ComboBoxListShown(Widget combo) {
    Widget list = ComboBoxList(combo);
    Widget shell = list;
    while (shell && !XtIsShell(shell)) shell = XtParent(shell);
    if (!shell || !XtIsRealized(shell)) return false;
    XWindowAttributes a{};
    return XGetWindowAttributes(XtDisplay(shell), XtWindow(shell), &a) && a.map_state != IsUnmapped;
}

void ComboBoxSetText(Widget combo, const char* text) {
    Widget field = ComboBoxText(combo);
    if (!field) return;
    XmTextFieldSetString(field, const_cast<char*>(text ? text : ""));
}

void ComboBoxOnPick(Widget combo, ComboPickFn fn, void* client) {
    if (Record* r = find(combo, Kind::kCombo)) {
        r->pick = fn;
        r->pick_client = client;
    }
}

// ---- spin box ----

Widget CreateSpinBox(Widget parent, const char* name, ArrowLayout layout, int columns,
                     Widget* text_out) {
    unsigned char arrows = layout == ArrowLayout::kSplit       ? XmARROWS_SPLIT
                           : layout == ArrowLayout::kBeginning ? XmARROWS_BEGINNING
                                                               : XmARROWS_END;
    Widget spin =
        XtVaCreateWidget(name, xmSpinBoxWidgetClass, parent, XmNarrowLayout, arrows, nullptr);
    Record& r = add(spin, Kind::kSpin);
    r.text = XtVaCreateManagedWidget("spinText", xmTextFieldWidgetClass, spin, XmNspinBoxChildType,
                                     XmNUMERIC, XmNpositionType, XmPOSITION_VALUE, XmNwrap, False,
                                     XmNincrementValue, 1, XmNminimumValue, 0, XmNmaximumValue, 0,
                                     XmNposition, 0, XmNcolumns, columns, nullptr);
    XtAddCallback(spin, XmNvalueChangedCallback, spin_changed, nullptr);
    if (text_out) *text_out = r.text;
    return spin;
}

void SpinBoxSetRange(Widget spin, int minimum, int maximum) {
    Record* r = find(spin, Kind::kSpin);
    if (!r) return;
    if (maximum < minimum) maximum = minimum;
    int position = std::clamp(SpinBoxPosition(spin), minimum, maximum);
    r->minimum = minimum;
    r->maximum = maximum;
    XtVaSetValues(r->text, XmNminimumValue, minimum, XmNmaximumValue, maximum, XmNposition,
                  position, nullptr);
}

void SpinBoxSetPosition(Widget spin, int position) {
    Record* r = find(spin, Kind::kSpin);
    if (!r) return;
    XtVaSetValues(r->text, XmNposition, std::clamp(position, r->minimum, r->maximum), nullptr);
}

int SpinBoxPosition(Widget spin) {
    Record* r = find(spin, Kind::kSpin);
    if (!r) return 0;
    int position = 0;
    XtVaGetValues(r->text, XmNposition, &position, nullptr);
    return position;
}

void SpinBoxOnArrow(Widget spin, SpinFn fn, void* client) {
    if (Record* r = find(spin, Kind::kSpin)) {
        r->arrow = fn;
        r->arrow_client = client;
    }
}

// ---- tab manager ----

Widget CreateTabManager(Widget parent, const char* name, bool tabs_left) {
    Widget manager = XtVaCreateWidget(name, xmFormWidgetClass, parent, nullptr);
    Record& r = add(manager, Kind::kTabs);
    r.tabs_left = tabs_left;
    r.tab_box = XtVaCreateManagedWidget("tabs", xmRowColumnWidgetClass, manager, XmNorientation,
                                        tabs_left ? XmVERTICAL : XmHORIZONTAL, XmNpacking,
                                        XmPACK_TIGHT, XmNspacing, 0, XmNmarginWidth, 0,
                                        XmNmarginHeight, 0, XmNtopAttachment, XmATTACH_FORM,
                                        XmNleftAttachment, XmATTACH_FORM, nullptr);
    r.page_area = XtVaCreateManagedWidget(
        "pages", xmFormWidgetClass, manager, XmNshadowThickness, 2, XmNshadowType, XmSHADOW_OUT,
        XmNrightAttachment, XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM, nullptr);
    if (tabs_left)
        XtVaSetValues(r.page_area, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment,
                      XmATTACH_WIDGET, XmNleftWidget, r.tab_box, nullptr);
    else
        XtVaSetValues(r.page_area, XmNleftAttachment, XmATTACH_FORM, XmNtopAttachment,
                      XmATTACH_WIDGET, XmNtopWidget, r.tab_box, nullptr);
    return manager;
}

bool IsTabManager(Widget w) {
    return w && find(w, Kind::kTabs);
}

Widget TabManagerAddPage(Widget manager, const char* label) {
    Record* r = find(manager, Kind::kTabs);
    if (!r) return nullptr;
    XmString t = xms(label);
    Widget tab =
        XtVaCreateManagedWidget(r->tabs_left ? "left_tab_label" : "top_tab_label",
                                xmPushButtonWidgetClass, r->tab_box, XmNlabelString, t, nullptr);
    XmStringFree(t);
    if (r->tabs_left)
        XtVaSetValues(tab, XmNmarginWidth, 0, XmNmarginHeight, 0, XmNshadowThickness, 0,
                      XmNhighlightThickness, 0, XmNalignment, XmALIGNMENT_BEGINNING, nullptr);
    XtAddCallback(tab, XmNactivateCallback, tab_pressed, manager);
    // Every page stays managed, so that the page area takes the size of the
    // largest one; only the current page is mapped.
    Widget page = XtVaCreateManagedWidget(
        "tabPageForm", xmFormWidgetClass, r->page_area, XmNtopAttachment, XmATTACH_FORM,
        XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, XmNbottomAttachment,
        XmATTACH_FORM, XmNtopOffset, 2, XmNleftOffset, 2, XmNrightOffset, 2, XmNbottomOffset, 2,
        XmNmappedWhenManaged, XtArgVal(r->current < 0), nullptr);
    r->tabs.push_back(tab);
    r->pages.push_back(page);
    if (r->current < 0) r->current = 0;
    return page;
}

int TabManagerPageCount(Widget manager) {
    Record* r = find(manager, Kind::kTabs);
    return r ? int(r->pages.size()) : 0;
}

int TabManagerCurrentPage(Widget manager) {
    Record* r = find(manager, Kind::kTabs);
    return r ? r->current : -1;
}

Widget TabManagerTab(Widget manager, int page) {
    Record* r = find(manager, Kind::kTabs);
    if (!r || page < 0 || page >= int(r->tabs.size())) return nullptr;
    return r->tabs[size_t(page)];
}

bool TabManagerFindPage(Widget page_form, Widget* manager, int* page) {
    if (!page_form || !XtParent(page_form)) return false;
    Widget candidate = XtParent(XtParent(page_form));
    Record* r = candidate ? find(candidate, Kind::kTabs) : nullptr;
    if (!r) return false;
    auto it = std::find(r->pages.begin(), r->pages.end(), page_form);
    if (it == r->pages.end()) return false;
    if (manager) *manager = candidate;
    if (page) *page = int(it - r->pages.begin());
    return true;
}

bool TabManagerSetPage(Widget manager, int page, bool notify) {
    Record* r = find(manager, Kind::kTabs);
    if (!r || page < 0 || page >= int(r->pages.size())) return false;
    if (page != r->current) {
        Widget hidden = r->current >= 0 ? r->pages[size_t(r->current)] : nullptr;
        if (hidden) XtSetMappedWhenManaged(hidden, False);
        r->current = page;
        XtSetMappedWhenManaged(r->pages[size_t(page)], True);
        // The keyboard focus leaves the hidden page for the new page's tab.
        Widget focus = hidden ? XmGetFocusWidget(manager) : nullptr;
        while (focus && focus != hidden) focus = XtParent(focus);
        if (focus) XmProcessTraversal(r->tabs[size_t(page)], XmTRAVERSE_CURRENT);
    }
    if (notify && r->page_fn) r->page_fn(manager, page, r->page_client);
    return true;
}

void TabManagerOnPage(Widget manager, PageFn fn, void* client) {
    if (Record* r = find(manager, Kind::kTabs)) {
        r->page_fn = fn;
        r->page_client = client;
    }
}

// ---- toolbar ----

Widget CreateToolbar(Widget parent, const char* name, bool horizontal) {
    Widget toolbar = XtVaCreateWidget(name, xmFormWidgetClass, parent, XmNmarginWidth, 0,
                                      XmNmarginHeight, 0, nullptr);
    add(toolbar, Kind::kToolbar).horizontal = horizontal;
    return toolbar;
}

bool IsToolbar(Widget w) {
    return w && find(w, Kind::kToolbar);
}

Widget ToolbarAddTool(Widget toolbar, const char* name, int label_type, Pixmap pixmap,
                      int spacing) {
    Record* r = find(toolbar, Kind::kToolbar);
    if (!r) return nullptr;
    Widget tool = XtVaCreateWidget(name, xmPushButtonWidgetClass, toolbar, nullptr);
    ToolSetLabel(tool, label_type, pixmap);
    const char* along = r->horizontal ? XmNleftAttachment : XmNtopAttachment;
    const char* along_widget = r->horizontal ? XmNleftWidget : XmNtopWidget;
    const char* along_offset = r->horizontal ? XmNleftOffset : XmNtopOffset;
    const char* across = r->horizontal ? XmNtopAttachment : XmNleftAttachment;
    if (r->last_tool)
        XtVaSetValues(tool, along, XmATTACH_WIDGET, along_widget, r->last_tool, along_offset,
                      spacing, across, XmATTACH_FORM, nullptr);
    else
        XtVaSetValues(tool, along, XmATTACH_FORM, along_offset, spacing, across, XmATTACH_FORM,
                      nullptr);
    r->last_tool = tool;
    XtManageChild(tool);
    return tool;
}

void ToolSetLabel(Widget tool, int label_type, Pixmap pixmap) {
    if (pixmap != None) XtVaSetValues(tool, XmNlabelPixmap, pixmap, nullptr);
    if (label_type == kLabelPixmapAndString)
        XtVaSetValues(tool, XmNlabelType, XmPIXMAP_AND_STRING, XmNpixmapPlacement, XmPIXMAP_TOP,
                      nullptr);
    else
        XtVaSetValues(tool, XmNlabelType, XmPIXMAP, nullptr);
}

// ---- progress bar ----

Widget CreateProgressBar(Widget parent, const char* name, int width, int height) {
    Widget bar = XtVaCreateWidget(name, xmDrawingAreaWidgetClass, parent, XmNwidth, width,
                                  XmNheight, height, XmNresizePolicy, XmRESIZE_NONE, XmNmarginWidth,
                                  0, XmNmarginHeight, 0, nullptr);
    Record& r = add(bar, Kind::kProgress);
    Pixel select = 0;
    XtVaGetValues(bar, XmNforeground, &select, nullptr);
    XColor c, exact;
    if (XAllocNamedColor(XtDisplay(bar), DefaultColormapOfScreen(XtScreen(bar)), "#1e50b4", &c,
                         &exact))
        select = c.pixel;
    r.fill = select;
    XtAddCallback(bar, XmNexposeCallback, progress_expose, nullptr);
    XtAddCallback(bar, XmNresizeCallback, progress_expose, nullptr);
    return bar;
}

bool IsProgressBar(Widget w) {
    return w && find(w, Kind::kProgress);
}

void ProgressBarSetValue(Widget bar, int value) {
    Record* r = find(bar, Kind::kProgress);
    if (!r) return;
    value = std::clamp(value, 0, 100);
    if (value == r->value) return;
    r->value = value;
    draw_progress(bar);
}

}  // namespace gear
