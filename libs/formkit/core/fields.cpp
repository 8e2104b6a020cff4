// The field registry, its group operations and the text fields.
#include <X11/IntrinsicP.h>
#include <Xm/DialogS.h>
#include <Xm/DragDrop.h>
#include <Xm/Label.h>
#include <Xm/Scale.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/state.hpp"
#include "imwin/session.h"

namespace formkit {

// Ties form widgets to the caller's variables through a linked list of field records. Input
// callbacks check what was typed, store it, run the caller's function and refresh the field's
// group; refresh_field goes the other way, from variable to widget. Both sides lean on the text
// last recorded as shown, which tells real edits from unchanged fields. The list ends in a blank
// record that the next field fills, and the variables stay with the caller, so they must outlive
// their records.
void reset_field_list() {
    State& s = state();
    // Records of earlier windows stay reachable only through the old list;
    // a new list starts with one blank record.
    s.head = s.tail = new Field;
}

// Fills the blank record at the tail and hangs a new blank behind it, so a record keeps its
// address until it is unlinked. The caller sets the rest of the members.
Field* add_field(Widget w, int kind) {
    State& s = state();
    if (!s.tail) reset_field_list();
    Field* f = s.tail;
    f->widget = w;
    f->kind = kind;
    Field* blank = new Field;
    blank->prev = f;
    f->next = blank;
    s.tail = blank;
    return f;
}

// Sets what the simpler kinds share. Length, count, limits and offsets are not touched, so a
// caller that needs them must set them before the first refresh.
Field* bind(Widget w, int kind, void* variable, WMCallback fn, void* client, int update, int mask) {
    Field* f = add_field(w, kind);
    f->variable = variable;
    f->fn = fn;
    f->client = client;
    f->update = update;
    f->mask = unsigned(mask);
    return f;
}

Field* find_field(Widget w) {
    if (!w) return nullptr;
    // Stops before the tail, which is the blank record and has no widget yet.
    for (Field* f = state().head; f && f != state().tail; f = f->next)
        if (f->widget == w) return f;
    return nullptr;
}

// Frees the record, so pointers to it are dead afterwards; code that runs caller functions should
// look the widget up again. The blank tail must not be passed, as add_field writes into it.
void unlink_field(Field* f) {
    State& s = state();
    if (f->prev)
        f->prev->next = f->next;
    else
        s.head = f->next;
    if (f->next) f->next->prev = f->prev;
    delete f;
}

namespace {

// Joins the values with single blanks and adds the field's offset: 0 and 4 with offset 1 read "1
// 5". Input subtracts the same offset again.
std::string int_text(const Field* f) {
    const int* v = static_cast<const int*>(f->variable);
    std::string text;
    char buf[24];
    for (int i = 0; i < f->count; i++) {
        std::snprintf(buf, sizeof buf, i ? " %d" : "%d", v[i] + f->ioffset);
        text += buf;
    }
    return text;
}

int decimals(const Field* f) {
    // A float field keeps its number of decimals where an int field keeps its step; a null pointer
    // or a negative number means none.
    return f->step && *f->step >= 0 ? *f->step : 0;
}

std::string float_text(const Field* f, const char* separator, bool trailing) {
    const float* v = static_cast<const float*>(f->variable);
    std::string text;
    char buf[64];
    for (int i = 0; i < f->count; i++) {
        std::snprintf(buf, sizeof buf, "%.*f", decimals(f), double(v[i] + f->foffset));
        if (i && !trailing) text += separator;
        text += buf;
        if (trailing) text += separator;
    }
    return text;
}

}  // namespace

// Notes the shell and copies the event before the caller's function runs; the toolkit's event is
// not kept beyond the callback, while WMRetLastButEvent hands out the copy later.
void before_callback(Widget w, XtPointer call) {
    State& s = state();
    if (Widget shell = WMshellparent(w)) s.recent_shell = shell;
    if (auto* cb = static_cast<XmAnyCallbackStruct*>(call); cb && cb->event)
        s.last_event = *cb->event;
}

void after_callback(Widget w) {
    // The widget is looked up afresh because the caller's function may have removed its record, as
    // WMAbandonDialog does.
    if (Field* again = find_field(w); again && again->update) WMUpdateGroup(int(again->mask));
}

namespace {

std::map<int, RefreshHook>& refresh_hooks() {
    // Built on first use, so a hook can be registered while other static objects are still being
    // set up.
    static std::map<int, RefreshHook> hooks;
    return hooks;
}

// Record and widget change together; if only the widget changed, the next refresh or input would
// compare with stale text.
void set_text(Field* f, const std::string& text) {
    f->shown = text;
    XmTextFieldSetString(f->widget, const_cast<char*>(text.c_str()));
}

const char* text_field_color() {
    static bool read = false;
    static std::string value = "white";
    if (!read) {
        // The setting is looked up once; when it is missing or empty, "white" stays.
        read = true;
        if (const char* v = IWGetConfig("CT_TEXT_FIELD_COLOR"); v && *v) value = v;
    }
    return value.c_str();
}

void apply_update(Field* f) {
    after_callback(f->widget);
}

std::string trimmed(const char* text) {
    std::string t = text ? text : "";
    // Strips blanks, control characters and bytes above 126 from both ends; those inside the text
    // stay.
    auto printable = [](unsigned char c) { return c >= 33 && c <= 126; };
    size_t b = 0, e = t.size();
    while (b < e && !printable(t[b])) b++;
    while (e > b && !printable(t[e - 1])) e--;
    return t.substr(b, e - b);
}

void char_input(Widget w, XtPointer, XtPointer call) {
    Field* f = find_field(w);
    if (!f) return;
    before_callback(w, call);
    char* raw = XmTextFieldGetString(w);
    std::string text = trimmed(raw);
    bool trim_changed = text != raw;
    XtFree(raw);
    char* buffer = static_cast<char*>(f->variable);
    // One byte of the buffer is left for the terminator: length 8 keeps at most 7 characters.
    if (text.size() > size_t(f->length - 1)) text.resize(f->length - 1);
    // The caller's function runs only when the buffer changes, so leaving the field after Enter
    // does not call it a second time.
    if (text != buffer) {
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        if (trim_changed) set_text(f, text);
        f->shown = text;
        if (f->fn) f->fn(f->client);
        apply_update(f);
    } else if (trim_changed) {
        set_text(f, text);
    }
}

// Reads the typed values of an int field; -1 when they are refused (the
// field then shows its variable again).
int int_input(Field* f) {
    char* raw = XmTextFieldGetString(f->widget);
    std::string text = raw ? raw : "";
    XtFree(raw);
    // Nothing was typed since the last display. This also stops focus loss after Enter from
    // storing the values and calling the function again.
    if (text == f->shown) return 0;
    auto refuse = [f] {
        refresh_field(f);
        return -1;
    };
    for (char c : text)
        if (!(std::isdigit((unsigned char)c) || c == ' ' || c == '\t' || c == '-')) {
            WMShowWarning("\"%s\" is unrecognized as input.\nInteger value%s expected",
                          text.c_str(), f->count > 1 ? "s" : "");
            // `shown` still holds the old text here, so refresh_field alone could find no
            // difference and leave the bad input standing.
            set_text(f, f->shown);
            return refuse();
        }
    // Recorded before parsing: a later refusal then makes refresh_field see a difference from the
    // variable and put the stored values back.
    f->shown = text;
    // A missing step or one below 1 counts as 1, which also keeps the remainder below from
    // dividing by zero.
    int step = f->step && *f->step >= 1 ? *f->step : 1;
    // Limits count only when both are given and differ; equal limits mean no range.
    bool ranged = f->imin && f->imax && *f->imin != *f->imax;
    // Values are gathered here first, so a refusal at the third number leaves the first two of the
    // variable as they were.
    std::vector<int> values(size_t(f->count));
    const char* p = text.c_str();
    for (int i = 0; i < f->count; i++) {
        while (*p == ' ' || *p == '\t' || *p == ',' || *p == ':') p++;
        // Too few numbers are refused without a warning. Numbers beyond the count are not looked
        // at.
        if (!*p) return refuse();
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(p, &end, 10);
        // A number past an int is refused as one that is no number.
        const long long shifted = static_cast<long long>(v) - f->ioffset;
        // The typed number and the number less its offset must both fit an int, since the cast
        // below relies on it.
        if (end == p || errno == ERANGE || v < INT_MIN || v > INT_MAX || shifted < INT_MIN ||
            shifted > INT_MAX) {
            while (*p && *p != ' ' && *p != '\t' && *p != ',' && *p != ':') p++;
            if (ranged)
                WMShowWarning("Value Out Of Range.\nValid Range is %d to %d", *f->imin + f->ioffset,
                              *f->imax + f->ioffset);
            else
                WMShowWarning("Unrecognized input.\nInteger value expected");
            return refuse();
        }
        p = end;
        int value = int(shifted);
        // The step applies to the stored value, counted from zero: with step 5 and no offset, 10
        // passes and 12 leaves 2 and is refused without a warning.
        if (value % step != 0) return refuse();
        // Limits are in stored terms and the message adds the offset. With limits 0 to 9 and
        // offset 1, typing 10 stores 9, while 11 becomes 10 and is refused as outside 1 to 10.
        if (ranged && (value < *f->imin || value > *f->imax)) {
            WMShowWarning("Value Out Of Range.\nValid Range is %d to %d", *f->imin + f->ioffset,
                          *f->imax + f->ioffset);
            return refuse();
        }
        values[size_t(i)] = value;
    }
    std::copy(values.begin(), values.end(), static_cast<int*>(f->variable));
    if (f->fn) f->fn(f->client);
    apply_update(f);
    return 0;
}

int float_input(Field* f) {
    char* raw = XmTextFieldGetString(f->widget);
    std::string typed = raw ? raw : "";
    XtFree(raw);
    if (typed == f->shown) return 0;
    auto refuse = [f] {
        refresh_field(f);
        return -1;
    };
    // Commas are read as decimal points, so unlike in an int field they cannot separate values;
    // the warning still quotes the text as typed.
    std::string text = typed;
    for (char& c : text)
        if (c == ',') c = '.';
    for (char c : text)
        if (!(std::isdigit((unsigned char)c) || c == ' ' || c == '\t' || c == '-' || c == '.')) {
            WMShowWarning("\"%s\" is unrecognized as input.\nFloating point value%s expected",
                          typed.c_str(), f->count > 1 ? "s" : "");
            set_text(f, f->shown);
            return refuse();
        }
    f->shown = text;
    bool ranged = f->fmin && f->fmax && *f->fmin != *f->fmax;
    auto warn = [f, ranged] {
        if (ranged)
            WMShowWarning("Value Out Of Range.\nValid Range is %.*f to %.*f", decimals(f),
                          double(*f->fmin + f->foffset), decimals(f),
                          double(*f->fmax + f->foffset));
        else
            WMShowWarning("Unrecognized input.\nFloating-point value expected");
    };
    std::vector<float> values(size_t(f->count));
    const char* p = text.c_str();
    for (int i = 0; i < f->count; i++) {
        while (*p == ' ' || *p == '\t' || *p == ':') p++;
        if (!*p) return refuse();
        char* end = nullptr;
        float v = std::strtof(p, &end);
        // Digits past a float's range read as infinity: refused.
        if (end == p || (*end && *end != ' ' && *end != '\t' && *end != ':') ||
            !std::isfinite(v - f->foffset)) {
            warn();
            return refuse();
        }
        p = end;
        v -= f->foffset;
        // As in int_input, the limits hold for the stored value, after the offset is taken off.
        if (ranged && (v < *f->fmin || v > *f->fmax)) {
            warn();
            return refuse();
        }
        values[size_t(i)] = v;
    }
    float* variable = static_cast<float*>(f->variable);
    std::copy(values.begin(), values.end(), variable);
    // Show the stored values in the field's own format ("1,5" shows 1.50).
    Widget w = f->widget;
    // Comes before the caller's function, which may change the variable or remove the field; the
    // widget was saved above for the same reason.
    refresh_field(f);
    if (f->ffn) f->ffn(f->client, variable);
    if (Field* again = find_field(w); again && again->update) WMUpdateGroup(int(again->mask));
    return 0;
}

void float_input_cb(Widget w, XtPointer, XtPointer call) {
    Field* f = find_field(w);
    if (!f) return;
    before_callback(w, call);
    float_input(f);
}

void int_input_cb(Widget w, XtPointer, XtPointer call) {
    Field* f = find_field(w);
    if (!f) return;
    before_callback(w, call);
    int_input(f);
}

void select_all(Widget w, XtPointer, XtPointer call) {
    auto* cb = static_cast<XmAnyCallbackStruct*>(call);
    // Claiming the selection needs a server time: the event's own when there is one, otherwise the
    // last one Xt has processed.
    Time t = cb && cb->event ? cb->event->xbutton.time : XtLastTimestampProcessed(XtDisplay(w));
    XmTextFieldSetSelection(w, 0, XmTextFieldGetLastPosition(w), t);
}

Widget text_field(const char* name, int columns, int max_length, bool editable) {
    // Fields can be created only while a form is open; the callers pass this null on and register
    // nothing.
    if (!current_form) return nullptr;
    Arg args[8];
    int n = 0;
    XtSetArg(args[n], XmNcolumns, columns);
    n++;
    if (max_length > 0) {
        XtSetArg(args[n], XmNmaxLength, max_length);
        n++;
    }
    XtSetArg(args[n], XmNeditable, editable ? True : False);
    n++;
    if (!editable) {
        XtSetArg(args[n], XmNtraversalOn, False);
        n++;
        XtSetArg(args[n], XmNcursorPositionVisible, False);
        n++;
    }
    Widget w =
        XtCreateWidget(const_cast<char*>(name), xmTextFieldWidgetClass, current_form, args, n);
    if (editable) {
        text_field_background(w);
        XtAddCallback(w, XmNfocusCallback, select_all, nullptr);
        Arg inactive;
        // Motif text fields are drop sites of their own; this switches that off for the editable
        // ones.
        XtSetArg(inactive, XmNdropSiteActivity, XmDROP_SITE_INACTIVE);
        XmDropSiteUpdate(w, &inactive, 1);
    }
    return w;
}

// The password field keeps the real text apart and shows one "*" per
// character; pasted text (more than one character at once) is refused.
bool setting_stars = false;

void password_verify(Widget w, XtPointer, XtPointer call) {
    auto* cb = static_cast<XmTextVerifyCallbackStruct*>(call);
    Field* f = find_field(w);
    // `setting_stars` marks changes made by show_stars; without it the stars would be taken for
    // typed characters and overwrite the kept text.
    if (!f || setting_stars || !cb->text) return;
    size_t from = size_t(std::max<XmTextPosition>(0, cb->startPos));
    size_t to = size_t(std::max<XmTextPosition>(cb->startPos, cb->endPos));
    // Stars and kept characters match one to one, so widget positions index the kept text; they
    // are clamped because erase throws on a start past the end.
    from = std::min(from, f->kept.size());
    to = std::min(to, f->kept.size());
    // Size after the edit. With "abcd" kept, typing x over positions 1 to 3 gives 4 - 2 + 1 = 3,
    // and the text becomes "axd".
    size_t after = f->kept.size() - (to - from) + size_t(cb->text->length);
    if (cb->text->length > 1 || after > size_t(f->length - 1)) {
        cb->doit = False;
        return;
    }
    f->kept.erase(from, to - from);
    if (cb->text->length == 1) {
        f->kept.insert(from, 1, cb->text->ptr[0]);
        // The widget inserts what the callback structure holds on return, so the character is
        // swapped for a star after it is kept.
        cb->text->ptr[0] = '*';
    }
}

void password_store(Field* f) {
    char* buffer = static_cast<char*>(f->variable);
    // At most length - 1 bytes are copied, which leaves room for the terminator.
    size_t n = std::min(f->kept.size(), size_t(f->length - 1));
    std::memcpy(buffer, f->kept.data(), n);
    buffer[n] = '\0';
}

void password_focus_out(Widget w, XtPointer, XtPointer call) {
    Field* f = find_field(w);
    if (!f) return;
    before_callback(w, call);
    // Leaving the field only stores the text; the caller's function and the group refresh wait for
    // Enter in password_activate.
    password_store(f);
}

void password_activate(Widget w, XtPointer, XtPointer call) {
    Field* f = find_field(w);
    if (!f) return;
    before_callback(w, call);
    password_store(f);
    if (f->fn) f->fn(f->client);
    apply_update(f);
}

void show_stars(Field* f) {
    setting_stars = true;
    // The temporary string lives until the end of the call, long enough for the widget to copy it.
    XmTextFieldSetString(f->widget, const_cast<char*>(std::string(f->kept.size(), '*').c_str()));
    setting_stars = false;
}

std::string buffer_text(const Field* f) {
    const char* buffer = static_cast<const char*>(f->variable);
    // Reads no further than the buffer's length, so an unterminated buffer is cut there.
    return std::string(buffer, strnlen(buffer, size_t(f->length)));
}

}  // namespace

void text_field_background(Widget w) {
    // One allocation per display and colormap serves every field.
    struct Allocated {
        Display* display;
        Colormap colormap;
        bool ok;
        Pixel pixel;
    };
    static std::vector<Allocated> allocated;
    Display* d = XtDisplay(w);
    Colormap cmap = DefaultColormapOfScreen(XtScreen(w));
    auto it = std::find_if(allocated.begin(), allocated.end(), [&](const Allocated& a) {
        return a.display == d && a.colormap == cmap;
    });
    if (it == allocated.end()) {
        XColor c, exact;
        bool ok = XAllocNamedColor(d, cmap, text_field_color(), &c, &exact) != 0;
        // A failed allocation is remembered too, so it is not tried again for each field; those
        // fields keep the toolkit's background.
        it = allocated.insert(allocated.end(), {d, cmap, ok, ok ? c.pixel : 0});
    }
    if (it->ok) XtVaSetValues(w, XmNbackground, it->pixel, nullptr);
}

void set_refresh_hook(int kind, RefreshHook hook) {
    refresh_hooks()[kind] = hook;
}

// Brings the widget in line with its variable. Text kinds compare with the text last shown, not
// with the widget's content, so half-typed input survives a group refresh as long as the variable
// has not changed.
void refresh_field(Field* f) {
    switch (f->kind) {
        case WM_INT_FIELD: {
            std::string text = int_text(f);
            if (text != f->shown) set_text(f, text);
            break;
        }
        case WM_FLOAT_FIELD: {
            std::string text = float_text(f, " ", false);
            if (text != f->shown) set_text(f, text);
            break;
        }
        case WM_CHAR_FIELD: {
            const char* buffer = static_cast<const char*>(f->variable);
            std::string text(buffer, strnlen(buffer, size_t(f->length)));
            if (text != f->shown) {
                set_text(f, text);
                XmTextFieldSetInsertionPosition(f->widget, XmTextPosition(text.size()));
            }
            break;
        }
        case WM_TEXT: {
            // A null buffer or a widget of another class leaves nothing to refresh.
            if (!f->variable || !XmIsTextField(f->widget)) break;
            const char* buffer = static_cast<const char*>(f->variable);
            std::string text(buffer, strnlen(buffer, size_t(f->length)));
            if (text != f->shown) {
                set_text(f, text);
                // Scrolls back to the start, so a long status shows its beginning.
                XmTextFieldShowPosition(f->widget, 0);
            }
            break;
        }
        case WM_TOGGLE:
        case WM_ON_OFF:
            if (f->variable)
                XmToggleButtonSetState(f->widget, *static_cast<int*>(f->variable) != 0, False);
            break;
        case WM_BUTTON: {
            if (!f->variable) break;
            std::string text = static_cast<const char*>(f->variable);
            if (text != f->shown) {
                f->shown = text;
                XmString t = XmStringCreateLocalized(const_cast<char*>(text.c_str()));
                // The label widget makes its own copy of the string, so it is freed right after.
                XtVaSetValues(f->widget, XmNlabelString, t, nullptr);
                XmStringFree(t);
            }
            break;
        }
        case WM_SLIDER: {
            if (!f->variable) break;
            int lo = 0, hi = 0, v = *static_cast<int*>(f->variable);
            XtVaGetValues(f->widget, XmNminimum, &lo, XmNmaximum, &hi, nullptr);
            // The value is clamped for display only, since a scale rejects values outside its
            // limits: 120 in a scale from 0 to 100 shows 100, and the variable keeps 120.
            XmScaleSetValue(f->widget, std::max(lo, std::min(hi, v)));
            break;
        }
        case WM_FILE_FIELD: {
            std::string text = buffer_text(f);
            if (text != f->shown) {
                set_text(f, text);
                XmTextFieldSetInsertionPosition(f->widget, XmTextPosition(text.size()));
            }
            struct stat st;
            // Checked even when the text is unchanged, as the directory may have appeared since. A
            // name that is no directory leaves the remembered one.
            if (!text.empty() && stat(text.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                f->directory = text;
            break;
        }
        case WM_PASSWORD_FIELD: {
            std::string text = buffer_text(f);
            // The widget holds only stars, so the comparison is with the kept text; a refresh
            // before the typed text is stored brings back the buffer's.
            if (text != f->kept) {
                f->kept = text;
                show_stars(f);
            }
            break;
        }
        default:
            // Kinds not handled here go to the function registered by set_refresh_hook; without
            // one the refresh does nothing.
            if (auto it = refresh_hooks().find(f->kind); it != refresh_hooks().end() && it->second)
                it->second(f);
            break;
    }
}

// Removes the records of a widget and everything below it, children before parents. The widgets
// themselves are not destroyed.
void forget_field_tree(Widget w) {
    if (XtIsComposite(w)) {
        WidgetList kids = nullptr;
        Cardinal n = 0;
        // Xt returns its own child array here, so it must not be freed.
        XtVaGetValues(w, XmNchildren, &kids, XmNnumChildren, &n, nullptr);
        for (Cardinal i = n; i-- > 0;) forget_field_tree(kids[i]);
    }
    // Popup children (dialog shells) belong to the tree too; gadgets (a
    // scale's title) have no popup list.
    if (XtIsWidget(w))
        for (Cardinal i = w->core.num_popups; i-- > 0;) forget_field_tree(w->core.popup_list[i]);
    if (Field* f = find_field(w)) unlink_field(f);
}

}  // namespace formkit

using namespace formkit;

extern "C" {

int WMUpdateField(Widget w) {
    Field* f = find_field(w);
    if (!f) return -1;
    refresh_field(f);
    if (state().display) XFlush(state().display);
    return 0;
}

// Tells whether the field holds text not yet taken over. After a successful input callback the
// text shown counts as taken, so the answer goes back to 0.
int WMFieldIsEdited(Widget w) {
    Field* f = find_field(w);
    if (!f || (f->kind != WM_INT_FIELD && f->kind != WM_FLOAT_FIELD && f->kind != WM_CHAR_FIELD) ||
        !XmIsTextField(f->widget))
        return 0;
    char* raw = XmTextFieldGetString(f->widget);
    const bool edited = (raw ? std::string(raw) : std::string()) != f->shown;
    XtFree(raw);
    return edited ? 1 : 0;
}

int WMUpdateGroup(int mask) {
    State& s = state();
    if (!s.head) return -1;
    for_group(unsigned(mask), refresh_field);
    if (s.display) XFlush(s.display);
    return 0;
}

// These two kinds consist of several widgets; the companions have no part in the lookup here and
// must follow the main one.
static void set_sensitive(Field* f, Boolean on) {
    XtSetSensitive(f->widget, on);
    if (f->kind == WM_FILE_FIELD || f->kind == WM_SAVE_RESTORE)
        for (Widget c : f->companions) XtSetSensitive(c, on);
}

void WMEnableField(Widget w) {
    if (Field* f = find_field(w)) set_sensitive(f, True);
}
void WMDisableField(Widget w) {
    if (Field* f = find_field(w)) set_sensitive(f, False);
}
void WMEnableGroup(int mask) {
    for_group(unsigned(mask), [](Field* f) { set_sensitive(f, True); });
}
void WMSensitiveGroup(int mask) {
    WMEnableGroup(mask);
}
void WMDisableGroup(int mask) {
    for_group(unsigned(mask), [](Field* f) { set_sensitive(f, False); });
}
void WMInsensitiveGroup(int mask) {
    WMDisableGroup(mask);
}

int WMSetSensitiveField(Widget w, int flag) {
    if (!w) return 1;
    if (Field* f = find_field(w)) {
        flag ? WMEnableField(f->widget) : WMDisableField(f->widget);
    } else {
        // A widget without a record, such as a plain container, is switched directly.
        XtSetSensitive(w, flag ? True : False);
    }
    return 0;
}

// Makes a field visible again with its companions; the record stays in the list while hidden, so
// its variable binding is not lost.
int WMPasteWidget(Widget w) {
    Field* f = find_field(w);
    if (!f) return -1;
    XtManageChild(f->widget);
    if (f->kind == WM_FILE_FIELD || f->kind == WM_SAVE_RESTORE)
        for (Widget c : f->companions) XtManageChild(c);
    f->hidden = 0;
    return 0;
}

int WMUnpasteWidget(Widget w) {
    Field* f = find_field(w);
    if (!f) return -1;
    XtUnmanageChild(f->widget);
    if (f->kind == WM_FILE_FIELD || f->kind == WM_SAVE_RESTORE)
        for (Widget c : f->companions) XtUnmanageChild(c);
    f->hidden = 1;
    return 0;
}

void WMAbandonDialog(Widget w) {
    if (!w) return;
    XtUnmanageChild(w);
    // From here on, refreshes no longer reach these fields, so the caller may release the
    // variables behind them.
    forget_field_tree(w);
    Widget shell = WMdialogshellparent(w);
    if (!shell) shell = WMshellparent(w);
    // The slot is emptied rather than erased, so the other windows keep their indexes.
    for (Widget& entry : state().windows)
        if (entry == shell) entry = nullptr;
}

XEvent* WMRetLastButEvent(void) {
    return &state().last_event;
}
int WMGetLastButNum(void) {
    // Meaningful only when the saved event was a button event.
    return int(state().last_event.xbutton.button);
}

void WMSetIntFieldOffset(int offset) {
    state().int_offset = offset;
}

Widget WMAddIntField(int* values, int count, int columns, int max_length, int* min, int* max,
                     int* step, WMCallback fn, void* client, int update, int mask) {
    if (!values || count <= 0) return nullptr;
    // Leaves room for one character more than is visible: 5 columns with a limit of 3 give 6.
    if (max_length < columns + 1) max_length = columns + 1;
    Widget w = text_field("int", columns, max_length, true);
    if (!w) return nullptr;
    Field* f = add_field(w, WM_INT_FIELD);
    f->variable = values;
    f->count = count;
    // Limits and step are kept as pointers and read at each input, so the caller can change them
    // later but must keep them alive.
    f->imin = min;
    f->imax = max;
    f->step = step;
    f->fn = fn;
    f->client = client;
    f->update = update;
    f->mask = unsigned(mask);
    // Copied at creation, so a later WMSetIntFieldOffset does not affect this field.
    f->ioffset = state().int_offset;
    f->length = max_length;
    std::string initial;
    // The starting text ends in a blank that int_text does not write, so the first refresh sets
    // the text once more.
    for (int i = 0; i < count; i++) initial += std::to_string(values[i] + f->ioffset) + " ";
    set_text(f, initial);
    XtAddCallback(w, XmNactivateCallback, int_input_cb, nullptr);
    XtAddCallback(w, XmNlosingFocusCallback, int_input_cb, nullptr);
    place_widget(w);
    return w;
}

void WMSetFloatFieldOffset(float offset) {
    state().float_offset = offset;
}

Widget WMAddFloatField(float* values, int count, int columns, int max_length, float* min,
                       float* max, int* decimals, WMFloatCallback fn, void* client, int update,
                       int mask) {
    if (!values || count <= 0) return nullptr;
    if (max_length < columns + 1) max_length = columns + 1;
    Widget w = text_field("float", columns, max_length, true);
    if (!w) return nullptr;
    Field* f = add_field(w, WM_FLOAT_FIELD);
    f->variable = values;
    f->count = count;
    f->fmin = min;
    f->fmax = max;
    f->step = decimals;
    f->ffn = fn;
    f->client = client;
    f->update = update;
    f->mask = unsigned(mask);
    f->foffset = state().float_offset;
    f->length = max_length;
    set_text(f, float_text(f, " ", true));
    // Losing the primary selection counts as an end of input too, besides Enter and loss of focus.
    for (const char* reason : {XmNactivateCallback, XmNlosingFocusCallback, XmNlosePrimaryCallback})
        XtAddCallback(w, reason, float_input_cb, nullptr);
    place_widget(w);
    return w;
}

Widget WMAddCharField(char* buffer, int length, int columns, WMCallback fn, void* client,
                      int update, int mask) {
    if (!buffer || length < 1) return nullptr;
    Widget w = text_field("char", columns, length - 1, true);
    if (!w) return nullptr;
    Field* f = bind(w, WM_CHAR_FIELD, buffer, fn, client, update, mask);
    // Must be set before the refresh, which reads the buffer up to this length.
    f->length = length;
    refresh_field(f);
    XtAddCallback(w, XmNactivateCallback, char_input, nullptr);
    XtAddCallback(w, XmNlosingFocusCallback, char_input, nullptr);
    place_widget(w);
    return w;
}

Widget WMAddPasswordField(char* buffer, int length, int columns, WMCallback fn, void* client,
                          int update, int mask) {
    if (!buffer || length < 1) return nullptr;
    Widget w = text_field("passwd", columns, length - 1, true);
    if (!w) return nullptr;
    Field* f = bind(w, WM_PASSWORD_FIELD, buffer, fn, client, update, mask);
    f->length = length;
    // Has to see each edit before it is shown, as it moves the real characters into the kept text.
    XtAddCallback(w, XmNmodifyVerifyCallback, password_verify, nullptr);
    XtAddCallback(w, XmNactivateCallback, password_activate, nullptr);
    XtAddCallback(w, XmNlosingFocusCallback, password_focus_out, nullptr);
    place_widget(w);
    return w;
}

void WMClearPasswordField(Widget w) {
    Field* f = find_field(w);
    if (!f || f->kind != WM_PASSWORD_FIELD) return;
    // The caller's buffer is left alone until the next Enter or focus loss stores the empty text.
    f->kept.clear();
    show_stars(f);
}

Widget WMAddText(char* buffer, int length, int mask) {
    // A read-only field without a length limit, at least one column wide; the buffer may be null,
    // and the text then stays empty.
    Widget w = text_field("status", length > 0 ? length : 1, 0, false);
    if (!w) return nullptr;
    Field* f = add_field(w, WM_TEXT);
    f->variable = buffer;
    f->length = length;
    f->mask = unsigned(mask);
    refresh_field(f);
    place_widget(w);
    return w;
}

}  // extern "C"
