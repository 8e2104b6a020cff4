// The form state file: the Save and Restore buttons write every field's
// kind, hidden flag and values in creation order, and one displayed flag per
// window; restoring reads them back into the program's variables.
#include <Xm/PushB.h>
#include <Xm/Xm.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/state.hpp"
#include "formkit/formkit.h"
#include "formkit/twins.h"
#include "imwin/output_file.hpp"

namespace formkit {
namespace {

constexpr int kLineLimit = 78;

// Set once by WMAddSaveButton. The save-and-restore field points into this string, so giving it a
// new value later could leave that pointer dangling.
std::string& save_path() {
    static std::string p;
    return p;
}
// Set when the button pair is made and not cleared again, so a process has one pair and one state
// file.
bool& have_button() {
    static bool b = false;
    return b;
}

// Records carry no names and are matched to fields by position alone, so saving and restoring must
// both walk the list through here. The walk stops before the tail.
std::vector<Field*> fields() {
    std::vector<Field*> out;
    for (Field* f = state().head; f && f != state().tail; f = f->next) out.push_back(f);
    return out;
}

// Drops blanks and control characters, which are the bytes up to 32, from the end only.
std::string cut_trailing(const std::string& text) {
    size_t n = text.size();
    while (n > 0 && (unsigned char)text[n - 1] <= ' ') n--;
    return text.substr(0, n);
}

// A positive length bounds the read even without a terminator; with any other length the buffer
// must be a terminated string.
std::string buffer_text(const Field* f) {
    const char* b = static_cast<const char*>(f->variable);
    if (!b) return "";
    return f->length > 0 ? std::string(b, strnlen(b, size_t(f->length))) : std::string(b);
}

// Gives one entry for each row, with an empty string where the button or its label is missing, so
// the number and order of the labels match the rows. Both the label obtained from the widget and
// its unparsed text are copies to be freed here.
std::vector<std::string> function_labels(const Field* f) {
    std::vector<std::string> labels;
    for (Widget row : f->companions) {
        Widget b = XtNameToWidget(row, "func_button");
        XmString s = nullptr;
        if (b) XtVaGetValues(b, XmNlabelString, &s, nullptr);
        char* t = s ? static_cast<char*>(XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT,
                                                         nullptr, 0, XmOUTPUT_ALL))
                    : nullptr;
        labels.push_back(t ? t : "");
        XtFree(t);
        if (s) XmStringFree(s);
    }
    return labels;
}

// Each record starts with a line for kind and hidden flag, and the kind decides which lines
// follow. read_records expects the same lines in the same order, so a change here needs the same
// change there.
void write_records(FILE* out) {
    for (Field* f : fields()) {
        std::fprintf(out, "WM_FIELD_TYPE_UNMAP = %d %d\n", f->kind, f->hidden);
        switch (f->kind) {
            case WM_FLOAT_FIELD: {
                auto* v = static_cast<const float*>(f->variable);
                // Limits or a step that the field lacks are written as 0 to keep four numbers on
                // the line. The count at the end lets read_records tell whether the field still
                // has the same size.
                std::fprintf(out, "%f %f %d %d\n", f->fmin ? double(*f->fmin) : 0.0,
                             f->fmax ? double(*f->fmax) : 0.0, f->step ? *f->step : 0, f->count);
                for (int i = 0; v && i < f->count; i++) std::fprintf(out, "%f\n", double(v[i]));
                break;
            }
            case WM_INT_FIELD: {
                auto* v = static_cast<const int*>(f->variable);
                std::fprintf(out, "%d %d %d %d\n", f->imin ? *f->imin : 0, f->imax ? *f->imax : 0,
                             f->step ? *f->step : 0, f->count);
                for (int i = 0; v && i < f->count; i++) std::fprintf(out, "%d\n", v[i]);
                break;
            }
            case WM_CHAR_FIELD:
            case WM_BUTTON:
            case WM_FILE_FIELD:
                std::fprintf(out, "%s\n", buffer_text(f).c_str());
                break;
            case WM_TOGGLE:
            case WM_PULLDOWN:
            case WM_SLIDER:
                std::fprintf(out, "%d\n", f->variable ? *static_cast<const int*>(f->variable) : 0);
                break;
            case WM_TEXT:
                std::fprintf(out, "%s\n", f->shown.c_str());
                break;
            case WM_FUNC_LIST: {
                std::vector<std::string> labels = function_labels(f);
                std::fprintf(out, "%d\n", int(labels.size()));
                for (const std::string& l : labels) std::fprintf(out, "%s\n", l.c_str());
                break;
            }
            default:
                break;
        }
    }
    // The flags follow the last record without a heading or count; the reader takes as many as the
    // form has windows.
    for (int shown : state().displayed) std::fprintf(out, "%d\n", shown);
}

// The values are taken from the fields at the moment the button is pressed.
void save(Widget, XtPointer, XtPointer) {
    imwin::writeWholeFile(save_path(), [](FILE* out) {
        write_records(out);
        return true;
    });
}

// The file read back line by line, each at most 78 characters (the rest of
// a longer line is the next line).
struct Lines {
    // Borrowed: restore opens and closes it.
    FILE* file;
    // False means the end of the file with nothing read. An empty line gives true with empty text,
    // and a last line without a newline is still delivered.
    bool next(std::string* line) {
        line->clear();
        int c;
        while (line->size() < size_t(kLineLimit) && (c = std::fgetc(file)) != EOF) {
            if (c == '\n') return true;
            line->push_back(char(c));
        }
        // At the limit one character is looked at ahead. The newline after exactly 78 characters
        // is swallowed, or it would show up as an extra empty line; another character is put back,
        // so a line of 80 arrives as 78 and then 2.
        if (line->size() == size_t(kLineLimit)) {
            c = std::fgetc(file);
            if (c != '\n' && c != EOF) std::ungetc(c, file);
            return true;
        }
        return !line->empty();
    }
};

// One field's part of the file.
struct Record {
    int kind = 0, hidden = 0;
    // Minimum, maximum and step, in the order of the file.
    double limits[3] = {0, 0, 0};
    // Doubles serve integer and float fields alike, as a double holds each 32-bit integer exactly.
    std::vector<double> values;
    std::string text;
    std::vector<std::string> labels;
};

// Reads any number, with or without a fraction, and ignores what follows it: "12 x" gives 12.
// Without a number at the start it returns false and leaves the target as it was.
bool parse_int(const std::string& s, double* v) {
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (end == s.c_str()) return false;
    *v = d;
    return true;
}

// Reads the whole file against the form: every record must have the kind of
// the field at its place and, for number fields, its value count; false
// when it does not.
bool read_records(FILE* file, const std::vector<Field*>& form, std::vector<Record>* records,
                  std::vector<int>* shown) {
    // Nothing in the form is touched while reading. The records are only collected, so a file that
    // fails halfway leaves the program's variables as they were.
    Lines in{file};
    std::string line;
    for (Field* f : form) {
        Record r;
        if (!in.next(&line) ||
            std::sscanf(line.c_str(), "WM_FIELD_TYPE_UNMAP = %d %d", &r.kind, &r.hidden) != 2 ||
            r.kind != f->kind)
            return false;
        switch (f->kind) {
            case WM_FLOAT_FIELD:
            case WM_INT_FIELD: {
                double count = 0;
                if (!in.next(&line) ||
                    std::sscanf(line.c_str(), "%lf %lf %lf %lf", &r.limits[0], &r.limits[1],
                                &r.limits[2], &count) != 4 ||
                    int(count) != f->count)
                    return false;
                for (int i = 0; i < f->count; i++) {
                    double v;
                    if (!in.next(&line) || !parse_int(line, &v)) return false;
                    r.values.push_back(v);
                }
                break;
            }
            case WM_CHAR_FIELD:
            case WM_BUTTON:
            case WM_FILE_FIELD:
            case WM_TEXT:
                // A line missing at the end of the file counts as empty text, whereas a missing
                // number makes the whole file unfit.
                if (!in.next(&line)) line.clear();
                r.text = line;
                break;
            case WM_TOGGLE:
            case WM_PULLDOWN:
            case WM_SLIDER: {
                double v;
                if (!in.next(&line) || !parse_int(line, &v)) return false;
                r.values.push_back(v);
                break;
            }
            case WM_FUNC_LIST: {
                double n;
                // The count comes from the file, so it is checked before the loop relies on it: -1
                // and 100001 are both refused.
                if (!in.next(&line) || !parse_int(line, &n) || n < 0 || n > 100000) return false;
                for (int i = 0; i < int(n); i++) {
                    if (!in.next(&line)) return false;
                    r.labels.push_back(line.substr(0, 79));
                }
                break;
            }
            default:
                break;
        }
        records->push_back(std::move(r));
    }
    // Too few flags make the file unfit; anything after the last expected flag is not looked at.
    for (size_t i = 0; i < state().displayed.size(); i++) {
        double v;
        if (!in.next(&line) || !parse_int(line, &v)) return false;
        shown->push_back(int(v));
    }
    return true;
}

// Stores one record into its field; true when a value changed and the
// field's callback is due.
bool store(Field* f, const Record& r, int* function_list) {
    // Buttons, fixed texts and function lists return false even when they were updated, so
    // restoring them runs no callback of the program.
    switch (f->kind) {
        case WM_FLOAT_FIELD: {
            // Limits and step go straight into the program's variables, ahead of the values and
            // thus before the refresh. A change in them alone does not count as a change of the
            // field.
            if (f->fmin) *f->fmin = float(r.limits[0]);
            if (f->fmax) *f->fmax = float(r.limits[1]);
            if (f->step) *f->step = int(r.limits[2]);
            auto* v = static_cast<float*>(f->variable);
            bool changed = false;
            // The whole array is stored before the one refresh, so the field is not redrawn with a
            // mixture of old and new values.
            for (int i = 0; v && i < f->count; i++) {
                float x = float(r.values[size_t(i)]);
                if (v[i] != x) changed = true;
                v[i] = x;
            }
            if (changed) refresh_field(f);
            return changed;
        }
        case WM_INT_FIELD: {
            if (f->imin) *f->imin = int(r.limits[0]);
            if (f->imax) *f->imax = int(r.limits[1]);
            if (f->step) *f->step = int(r.limits[2]);
            auto* v = static_cast<int*>(f->variable);
            bool changed = false;
            for (int i = 0; v && i < f->count; i++) {
                // The conversion drops a fraction, so 3.7 in the file becomes 3.
                int x = int(r.values[size_t(i)]);
                if (v[i] != x) changed = true;
                v[i] = x;
            }
            if (changed) refresh_field(f);
            return changed;
        }
        case WM_CHAR_FIELD:
        case WM_FILE_FIELD: {
            std::string text = cut_trailing(r.text);
            // Equal text ends here, so the callback runs only for a real change.
            if (!f->variable || text == buffer_text(f)) return false;
            char* b = static_cast<char*>(f->variable);
            // One byte is kept for the terminator: a length of 8 takes 7 characters.
            size_t n = f->length > 0 ? std::min(text.size(), size_t(f->length - 1)) : text.size();
            std::memcpy(b, text.data(), n);
            b[n] = '\0';
            refresh_field(f);
            return true;
        }
        case WM_TOGGLE: {
            auto* v = static_cast<int*>(f->variable);
            int x = int(r.values[0]);
            if (!v) return false;
            // Only the step between zero and nonzero changes the toggle. Going from 1 to 2 stores
            // the 2 but needs no redraw and no callback.
            if ((*v != 0) == (x != 0)) {
                *v = x;  // both set: the value without a callback
                return false;
            }
            *v = x;
            refresh_field(f);
            return true;
        }
        case WM_PULLDOWN:
        case WM_SLIDER: {
            auto* v = static_cast<int*>(f->variable);
            int x = int(r.values[0]);
            if (!v || *v == x) return false;
            *v = x;
            refresh_field(f);
            return true;
        }
        case WM_BUTTON:
            if (f->variable && r.text != buffer_text(f)) {
                // The maximum keeps a negative length from turning into a huge size in the cast;
                // with size 1 only the terminator is written.
                std::snprintf(static_cast<char*>(f->variable), size_t(std::max(f->length, 1)), "%s",
                              r.text.c_str());
                refresh_field(f);
            }
            return false;
        case WM_TEXT:
            // The saved text is not put back. Its line was read to keep the place in the file, and
            // here the field is only redrawn.
            f->shown.clear();
            refresh_field(f);
            return false;
        case WM_FUNC_LIST: {
            std::vector<char*> labels;
            for (const std::string& l : r.labels) labels.push_back(const_cast<char*>(l.c_str()));
            // Function lists are addressed by their number among the function lists and not by
            // widget, so the counter moves on with each one restored. The labels point into the
            // record, which restore keeps until it returns.
            WMUpdateFuncList((*function_list)++, labels.data(), nullptr, int(labels.size()),
                             f->update);
            return false;
        }
        default:
            return false;
    }
}

// Works in stages: read and check the whole file, store the values with their callbacks, then show
// or hide the windows, and last paste or unpaste the fields.
void restore(Widget, XtPointer, XtPointer) {
    FILE* in = std::fopen(save_path().c_str(), "r");
    // With nothing saved yet there is nothing to restore, and no message appears.
    if (!in) return;
    std::vector<Field*> form = fields();
    std::vector<Record> records;
    std::vector<int> shown;
    bool fits = read_records(in, form, &records, &shown);
    std::fclose(in);
    if (!fits) {
        WMShowWarning("The file\n%s\ndoes not hold the state of this form.\nNothing was restored.",
                      save_path().c_str());
        return;
    }
    // Widgets are remembered: a callback may remove fields.
    std::vector<Widget> widgets;
    for (Field* f : form) widgets.push_back(f->widget);
    int function_list = 0;
    for (size_t i = 0; i < form.size(); i++) {
        // A callback of an earlier field may have removed this one, so the pointers collected in
        // form are not used past the loop above.
        Field* f = find_field(widgets[i]);
        if (!f) continue;
        if (!store(f, records[i], &function_list)) continue;
        // Copied before the callback, after which f may no longer exist.
        unsigned mask = f->mask;
        // The callback that takes the float values goes before the plain one. A field with neither
        // was stored but does not update its group.
        if (f->ffn)
            f->ffn(f->client, static_cast<float*>(f->variable));
        else if (f->fn)
            f->fn(f->client);
        else
            continue;
        WMUpdateGroup(int(mask));
    }
    // Both sizes are checked because a callback may have changed the number of windows since the
    // file was read.
    for (size_t i = 0; i < shown.size() && i < state().displayed.size(); i++) {
        if (shown[i])
            WMDisplaySubMenu(int(i));
        else
            WMUndisplaySubMenu(int(i));
    }
    // Widgets and records share the index of the original list, so a removed field is skipped
    // without shifting the ones after it.
    for (size_t i = 0; i < widgets.size(); i++) {
        if (!find_field(widgets[i])) continue;
        if (records[i].hidden)
            WMUnpasteWidget(widgets[i]);
        else
            WMPasteWidget(widgets[i]);
    }
}

}  // namespace
}  // namespace formkit

using namespace formkit;

extern "C" {

// Returns null without a current form or a path, or when the pair already exists. A relative path
// is taken from HOME: "form.sav" with HOME=/home/u gives /home/u/form.sav.
Widget WMAddSaveButton(const char* path) {
    if (!current_form || have_button() || !path) return nullptr;
    std::string p = path;
    if (p.empty() || p[0] != '/') {
        const char* home = std::getenv("HOME");
        p = std::string(home ? home : "") + "/" + p;
    }
    save_path() = p;
    auto make = [](const char* label) {
        XmString t = XmStringCreateLocalized(const_cast<char*>(label));
        Widget b = XtVaCreateWidget("func_button", xmPushButtonWidgetClass, current_form,
                                    XmNlabelString, t, nullptr);
        XmStringFree(t);
        fixed_font_size(b, label);
        return b;
    };
    Widget save_button = make("Save");
    place_widget(save_button);
    // Restore sits right beside Save.
    State& s = state();
    // The offsets belong to the caller's layout. They are zero just for Restore and then put back,
    // so widgets added later are spaced as before.
    int left_offset = s.off_left, right_offset = s.off_right;
    s.off_left = s.off_right = 0;
    Widget restore_button = make("Restore");
    place_widget(restore_button);
    s.off_left = left_offset;
    s.off_right = right_offset;
    // One field stands for both buttons, with Restore as companion. It has no case of its own in
    // write_records, so its record is the heading line alone.
    Field* f = add_field(save_button, WM_SAVE_RESTORE);
    f->variable = save_path().data();
    f->companions.push_back(restore_button);
    XtAddCallback(save_button, XmNactivateCallback, save, nullptr);
    XtAddCallback(restore_button, XmNactivateCallback, restore, nullptr);
    have_button() = true;
    return save_button;
}

// Takes a path padded with blanks and cuts it in the caller's own array, which must therefore be
// writable and terminated: "a.sav   " becomes "a.sav".
Widget wmaddsavebutton_(char* path) {
    if (!path) return nullptr;
    size_t n = std::strlen(path);
    while (n > 0 && (unsigned char)path[n - 1] <= ' ') n--;
    path[n] = '\0';
    return WMAddSaveButton(path);
}

}  // extern "C"
