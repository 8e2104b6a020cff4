// Combo boxes, spin boxes and progress bars.
#include <Xm/Frame.h>
#include <Xm/List.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/state.hpp"
#include "core/widgets.hpp"
#include "ct_platform/gear_widgets.h"
#include "formkit/menus.h"

namespace formkit {
namespace {

// Creates combo boxes, spin boxes and progress bars in the current form and ties each to a
// variable of the program through a Field. User input travels from widget to variable: a handler
// stores the new value and runs the program's callback between before_callback and after_callback.
// The other way, the refresh hooks set by register_hooks copy the variable back into the widget.
// Combo items and callbacks sit in a separate list keyed by widget, whose entries go when the
// combo is destroyed. Picks and focus losses finish in work procedures, which look the field up
// again because the form may have changed meanwhile.
constexpr int kNoItem = -999;

// ---- combo box ----
// Field use: variable = buffer, length = buffer length, shown = remembered
// text, count = shown index, companions = {text child}; the items are kept
// in the combo's own record below.

struct ComboItems {
    std::vector<std::string> items;
    WMComboCallback fn = nullptr;
};
std::vector<std::pair<Widget, ComboItems>> combos;

// The pointer leads into the combos vector, so it must not be kept across the creation or
// destruction of a combo.
ComboItems* combo_items(Widget combo) {
    for (auto& [w, c] : combos)
        if (w == combo) return &c;
    return nullptr;
}

void forget_combo(Widget w, XtPointer, XtPointer) {
    combos.erase(
        std::remove_if(combos.begin(), combos.end(), [w](const auto& p) { return p.first == w; }),
        combos.end());
}

// The read stops at length, so a buffer without a terminator is not overrun. A null buffer or a
// length of 0 or less reads as empty.
std::string buffer_text(const Field* f) {
    const char* b = static_cast<const char*>(f->variable);
    return b ? std::string(b, strnlen(b, size_t(std::max(f->length, 0)))) : std::string();
}

// Copies at most length - 1 characters and the terminator into the buffer.
void store_buffer(Field* f, const std::string& text) {
    char* b = static_cast<char*>(f->variable);
    if (!b || f->length <= 0) return;
    size_t n = std::min(text.size(), size_t(f->length - 1));
    std::memcpy(b, text.data(), n);
    b[n] = '\0';
    // Remembers the text as stored, not as given: with length 5, "Monday" becomes "Mond" in both
    // places, and refresh_combo then sees no change.
    f->shown.assign(b, n);
}

// The last item equal to the buffer, or no item.
void select_shown(Field* f) {
    ComboItems* c = combo_items(f->widget);
    std::string text = buffer_text(f);
    int index = kNoItem;
    if (c && !text.empty())
        for (int i = int(c->items.size()) - 1; i >= 0; i--)
            if (c->items[size_t(i)] == text) {
                index = i;
                break;
            }
    // The field records -999 for no match, while the widget is told -1. With items A, B, A and the
    // buffer "A", both get 2.
    f->count = index;
    gear::ComboBoxSelect(f->widget, index == kNoItem ? -1 : index);
}

void show_buffer(Field* f) {
    f->shown = buffer_text(f);
    gear::ComboBoxSetText(f->widget, f->shown.c_str());
    select_shown(f);
}

void refresh_combo(Field* f) {
    // Only a buffer that the program changed is shown again; otherwise a refresh would overwrite
    // what the user is still typing.
    if (buffer_text(f) == f->shown) return;
    show_buffer(f);
}

void combo_typed(Widget text, XtPointer client, XtPointer call);

// Losing the focus is looked at once the event has been handled: when the
// focus went to the box's own list, a pick follows instead.
Boolean focus_lost(XtPointer client) {
    Widget combo = static_cast<Widget>(client);
    if (Field* f = find_field(combo); f && !f->companions.empty())
        combo_typed(f->companions[0], combo, nullptr);
    // True makes Xt drop the work procedure, so it runs once for each loss of focus.
    return True;
}

void combo_focus_out(Widget, XtPointer client, XtPointer) {
    Widget combo = static_cast<Widget>(client);
    XtAppAddWorkProc(XtWidgetToApplicationContext(combo), focus_lost, combo);
}

void combo_typed(Widget text, XtPointer client, XtPointer call) {
    Widget combo = static_cast<Widget>(client);
    Field* f = find_field(combo);
    // While the list is open the text is left alone, since a pick may still replace it.
    if (!f || gear::ComboBoxListShown(combo)) return;
    char* raw = XmTextFieldGetString(text);
    std::string typed = raw ? raw : "";
    XtFree(raw);
    // Enter followed by leaving the field calls this twice. The second call finds the text already
    // stored and does not run the callback again.
    if (typed == buffer_text(f)) return;
    before_callback(combo, call);
    store_buffer(f, typed);
    select_shown(f);
    ComboItems* c = combo_items(combo);
    // The index -1 tells the program that the text was typed, even when it equals an item; the
    // matching index is in the field's count.
    if (c && c->fn) c->fn(-1, static_cast<const char*>(f->variable), f->client);
    after_callback(combo);
}

// Allocated by combo_picked and deleted by run_pick. It carries the widget rather than the Field,
// so the field can be looked up afresh.
struct PendingPick {
    Widget combo;
    int index;
};

Boolean run_pick(XtPointer client) {
    auto* p = static_cast<PendingPick*>(client);
    if (Field* f = find_field(p->combo)) {
        ComboItems* c = combo_items(p->combo);
        if (c && c->fn) c->fn(p->index, static_cast<const char*>(f->variable), f->client);
        after_callback(p->combo);
    }
    // Freed even when the field is no longer found and the callback is skipped.
    delete p;
    return True;
}

// First half of a pick: the buffer is stored now, so the program's callback already sees the new
// text. The matching after_callback comes in run_pick.
void combo_picked(Widget combo, int index, const char* text, void*) {
    Field* f = find_field(combo);
    if (!f) return;
    before_callback(combo, nullptr);
    store_buffer(f, text);
    // Keeps the index actually picked, whereas select_shown would choose the last of several equal
    // items.
    f->count = index;
    // The program's callback runs once the list has closed.
    XtAppAddWorkProc(XtWidgetToApplicationContext(combo), run_pick, new PendingPick{combo, index});
}

// ---- spin box ----
// Field (on the text child): variable = value, imin/imax = limits,
// companions = {spin box}.

Widget spin_of(const Field* f) {
    return f->companions.empty() ? nullptr : f->companions[0];
}

// The limits are read through their pointers at each refresh, so the program can change them at
// any time; a missing limit counts as 0. The range is set first, so that the position is applied
// under the new limits.
void refresh_spin(Field* f) {
    Widget spin = spin_of(f);
    if (!spin) return;
    int lo = f->imin ? *f->imin : 0, hi = f->imax ? *f->imax : 0;
    gear::SpinBoxSetRange(spin, lo, hi);
    if (f->variable) gear::SpinBoxSetPosition(spin, *static_cast<int*>(f->variable));
}

// The client data is the text child, because the Field is registered on that and not on the spin
// box.
void spin_arrow(Widget spin, int position, void* client) {
    Widget text = static_cast<Widget>(client);
    Field* f = find_field(text);
    if (!f) return;
    before_callback(spin, nullptr);
    if (f->variable) *static_cast<int*>(f->variable) = position;
    if (f->fn) f->fn(f->client);
    after_callback(text);
}

void spin_typed(Widget text, XtPointer, XtPointer call) {
    Field* f = find_field(text);
    if (!f || !f->variable) return;
    Widget spin = spin_of(f);
    int* value = static_cast<int*>(f->variable);
    char* raw = XmTextFieldGetString(text);
    std::string typed = raw ? raw : "";
    XtFree(raw);
    char* end = nullptr;
    // strtol reports overflow only through errno and never clears it, so an old error would
    // otherwise reject a good number.
    errno = 0;
    long v = std::strtol(typed.c_str(), &end, 10);
    while (end && (*end == ' ' || *end == '\t')) end++;
    // Accepts " 42 " but not "", "4x" or a number too large for long.
    bool number = end != typed.c_str() && end && !*end && errno == 0;
    int lo = f->imin ? *f->imin : 0, hi = f->imax ? *f->imax : 0;
    // The comparison is made on the long, before the cast to int, so a huge number can't wrap into
    // the range. With limits 1 to 10, typing "12" restores the old value and does not run the
    // callback.
    if (!number || v < lo || v > hi) {
        gear::SpinBoxSetPosition(spin, *value);
        char shown[24];
        // Shows the position read back from the spin box, so the text agrees with the widget.
        std::snprintf(shown, sizeof shown, "%d", gear::SpinBoxPosition(spin));
        XmTextFieldSetString(text, shown);
        return;
    }
    // Both are compared because the program may have changed the variable since the box last
    // showed it. When they agree, leaving the field after Enter does not run the callback twice.
    if (int(v) == *value && gear::SpinBoxPosition(spin) == *value) return;
    before_callback(text, call);
    *value = int(v);
    gear::SpinBoxSetPosition(spin, *value);
    if (f->fn) f->fn(f->client);
    after_callback(text);
}

// ---- progress bar ----

void refresh_progress(Field* f) {
    if (f->variable) gear::ProgressBarSetValue(f->widget, *static_cast<int*>(f->variable));
}

// Hooks belong to a kind of field, not to a widget, so one registration serves all boxes. Each
// WMAdd function here calls this before it adds its field.
void register_hooks() {
    static bool done = false;
    if (done) return;
    done = true;
    set_refresh_hook(WM_COMBO_BOX, refresh_combo);
    set_refresh_hook(WM_SPIN_BOX, refresh_spin);
    set_refresh_hook(WM_PROGRESS_BAR, refresh_progress);
}

void set_items(Widget combo, char** items, int count) {
    ComboItems* c = combo_items(combo);
    if (!c) return;
    c->items.clear();
    // The strings are copied, so the caller's array is not needed afterwards. A null entry becomes
    // an empty item, which keeps later indexes in step with the caller's.
    for (int i = 0; i < count; i++) c->items.emplace_back(items && items[i] ? items[i] : "");
    std::vector<const char*> raw;
    // The pointers are collected only after the last item is added, since a growing vector moves
    // its strings.
    for (const std::string& item : c->items) raw.push_back(item.c_str());
    gear::ComboBoxSetItems(combo, raw.data(), int(raw.size()));
}

}  // namespace
}  // namespace formkit

using namespace formkit;

extern "C" {

// Returns null when no form is open. The buffer is kept by pointer, not copied, so it must outlive
// the widget or be replaced through WMResetComboBox.
Widget WMAddComboBox(char* buffer, char** items, int count, int length, int columns, int editable,
                     WMComboCallback fn, void* client, int update, int mask) {
    if (!current_form) return nullptr;
    register_hooks();
    Widget combo = gear::CreateComboBox(current_form, "comboBox", editable != 0, nullptr, 0);
    // The record must exist before set_items runs, which does nothing for a combo it can't find.
    combos.push_back({combo, ComboItems{}});
    combo_items(combo)->fn = fn;
    XtAddCallback(combo, XmNdestroyCallback, forget_combo, nullptr);
    set_items(combo, items, count);
    Widget text = gear::ComboBoxText(combo);
    if (text) {
        XtVaSetValues(text, XmNmarginWidth, 3, XmNmarginHeight, 3, nullptr);
        if (columns > 0) XtVaSetValues(text, XmNcolumns, columns, nullptr);
        text_field_background(text);
        if (editable) {
            XtAddCallback(text, XmNactivateCallback, combo_typed, combo);
            XtAddCallback(text, XmNlosingFocusCallback, combo_focus_out, combo);
        }
    }
    if (Widget list = gear::ComboBoxList(combo)) text_field_background(list);
    WMEmphasizeColor(combo);
    if (text) text_field_background(text);
    gear::ComboBoxOnPick(combo, combo_picked, nullptr);
    place_widget(combo);
    Field* f = add_field(combo, WM_COMBO_BOX);
    f->variable = buffer;
    f->length = length;
    f->client = client;
    f->update = update;
    f->mask = unsigned(mask);
    // focus_lost takes the text child from here; without one it does nothing.
    if (text) f->companions.push_back(text);
    show_buffer(f);
    return combo;
}

// Returns 1 on success and 0 for a widget that is not a combo box. The callback and its client
// data stay as they were.
int WMResetComboBox(Widget combo, char** items, int count, char* buffer, int length) {
    Field* f = find_field(combo);
    if (!f || f->kind != WM_COMBO_BOX || !gear::IsComboBox(combo)) {
        std::fprintf(stderr, "WMMenu: Widget is not a combo box!\n");
        return 0;
    }
    set_items(combo, items, count);
    f->variable = buffer;
    f->length = length;
    // Comes after the new items and buffer are in place, because it looks the text up among them.
    show_buffer(f);
    return 1;
}

// Returns the text child, not the spin box, since the Field hangs on it and later lookups need
// that widget.
Widget WMAddSpinBox(int* value, int* minimum, int* maximum, int split_arrows, WMCallback fn,
                    void* client, int update, int mask) {
    if (!current_form) return nullptr;
    register_hooks();
    int hi = maximum ? *maximum : 0;
    // A maximum of 99 gives 2 columns, 100 gives 3, 9999 gives 4 and 10000 gives 8. The width is
    // chosen once and does not follow later changes of the maximum.
    int columns = hi < 100 ? 2 : hi < 1000 ? 3 : hi < 10000 ? 4 : 8;
    Widget text = nullptr;
    Widget spin = gear::CreateSpinBox(
        current_form, "spinBox", split_arrows ? gear::ArrowLayout::kSplit : gear::ArrowLayout::kEnd,
        columns, &text);
    text_field_background(text);
    gear::SpinBoxOnArrow(spin, spin_arrow, text);
    XtAddCallback(text, XmNactivateCallback, spin_typed, nullptr);
    XtAddCallback(text, XmNlosingFocusCallback, spin_typed, nullptr);
    place_widget(spin);
    Field* f = add_field(text, WM_SPIN_BOX);
    f->variable = value;
    f->imin = minimum;
    f->imax = maximum;
    f->fn = fn;
    f->client = client;
    f->update = update;
    f->mask = unsigned(mask);
    f->companions.push_back(spin);
    refresh_spin(f);
    return text;
}

// The frame is what gets placed in the form, but the bar inside it carries the Field and is
// returned.
Widget WMAddProgressBar(int width, int height, int* value, int update, int mask) {
    if (!current_form) return nullptr;
    register_hooks();
    Widget frame = XtVaCreateWidget("ProgressBarFrame", xmFrameWidgetClass, current_form,
                                    XmNshadowType, XmSHADOW_IN, nullptr);
    Widget bar = gear::CreateProgressBar(frame, "ProgressBar", width, height);
    XtManageChild(bar);
    place_widget(frame);
    Field* f = add_field(bar, WM_PROGRESS_BAR);
    f->variable = value;
    f->update = update;
    f->mask = unsigned(mask);
    refresh_progress(f);
    return bar;
}

}  // extern "C"
