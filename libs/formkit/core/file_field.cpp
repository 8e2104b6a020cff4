// The file-name field (a chooser button and a text field that takes dropped
// file names), the chooser it opens and the remembered chooser defaults.
#include <Xm/DragDrop.h>
#include <Xm/PushB.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "core/notes.hpp"
#include "core/state.hpp"
#include "formkit/dnd.h"

namespace formkit {
namespace {

// Strips bytes outside 33 to 126 from both ends only, so blanks inside a name survive: "  a b "
// becomes "a b". Text with no such byte left gives an empty string.
std::string trimmed(const std::string& t) {
    auto printable = [](unsigned char c) { return c >= 33 && c <= 126; };
    size_t b = 0, e = t.size();
    while (b < e && !printable(t[b])) b++;
    while (e > b && !printable(t[e - 1])) e--;
    return t.substr(b, e - b);
}

// strnlen stops at the field's length, so a buffer that the program filled without a terminator is
// not read past its end.
std::string buffer_of(const Field* f) {
    const char* b = static_cast<const char*>(f->variable);
    return std::string(b, strnlen(b, size_t(f->length)));
}

// The length counts the terminator: with length 10 at most 9 characters are kept and the rest is
// cut. The length must be at least 1, which WMAddGetFile checks for the fields it makes.
void store(Field* f, const std::string& text) {
    char* b = static_cast<char*>(f->variable);
    size_t n = std::min(text.size(), size_t(f->length - 1));
    std::memcpy(b, text.data(), n);
    b[n] = '\0';
}

// The keys serve one field. WMAddGetFile copies them into the field it makes and then comes here,
// so a pair set by WMSetGetFileSrc does not carry over to the next field.
void reset_keys() {
    State& s = state();
    s.dir_key = "QEN_DEF_DIR:";
    s.pat_key = "QEN_DEF_FILE_EXT:";
}

// ---- the field ----

void file_chosen(const char* path, const char* directory, const char* pattern, void* client) {
    // The client is the text widget and not the Field, so the field is looked up afresh and one
    // removed while the chooser was open is simply not found.
    Widget w = static_cast<Widget>(client);
    Field* f = find_field(w);
    // Directory and pattern are remembered before the path is looked at, so they are kept even
    // when no file name comes back.
    if (f && !f->dir_key.empty()) save_def_dir_pat(f->dir_key, f->pat_key, directory, pattern);
    if (f && path && *path) {
        store(f, path);
        refresh_field(f);
        XmTextFieldSetInsertionPosition(w, XmTextFieldGetLastPosition(w));
        if (directory && *directory) f->directory = directory;
        if (pattern && *pattern) f->pattern = pattern;
        // Nothing uses f after this call, as the program's callback may remove the field;
        // after_callback gets the widget instead.
        if (f->fn) f->fn(f->client);
        after_callback(w);
    }
    reset_keys();
}

void chooser_button(Widget button, XtPointer client, XtPointer call) {
    Widget w = static_cast<Widget>(client);
    Field* f = find_field(w);
    if (!f) return;
    before_callback(button, call);
    std::string dir, pat;
    // A field with a key starts from the remembered directory and pattern, or from HOME and "*"
    // when there are none. A field without a key uses the pair it carries itself, which
    // file_chosen updates after each choice.
    if (!f->dir_key.empty()) {
        if (!get_def_dir_pat(f->dir_key, f->pat_key, &dir, &pat)) {
            const char* home = std::getenv("HOME");
            dir = home ? home : "";
            pat = "*";
        }
    } else {
        dir = f->directory;
        pat = f->pattern.empty() ? "*" : f->pattern;
    }
    std::string start = buffer_of(f);
    // The text widget travels as client data and comes back as the last argument of file_chosen.
    WMShowFileChooser(f->title.empty() ? "Select File" : f->title.c_str(), dir.c_str(), pat.c_str(),
                      256, 14, start.c_str(), 0, file_chosen, w, nullptr);
}

// Runs both on Return and on loss of focus. After Return has stored the text, leaving the field
// finds the buffer equal and does not run the program's callback a second time.
void typed(Widget w, XtPointer, XtPointer call) {
    Field* f = find_field(w);
    if (!f) return;
    before_callback(w, call);
    char* raw = XmTextFieldGetString(w);
    std::string text = trimmed(raw ? raw : "");
    // Has to be worked out before XtFree, since it still reads the widget's string.
    bool trim_changed = text != (raw ? raw : "");
    XtFree(raw);
    // Cut before the comparison, because the buffer can only hold the cut text; a longer one would
    // count as changed at every event.
    if (text.size() > size_t(f->length - 1)) text.resize(size_t(f->length - 1));
    if (text != buffer_of(f)) {
        store(f, text);
        refresh_field(f);
        if (f->fn) f->fn(f->client);
        after_callback(w);
    } else if (trim_changed) {
        // The value is the same but the widget still shows the blanks that were trimmed, so the
        // field is redrawn without a callback.
        f->shown.clear();
        refresh_field(f);
    }
}

// ---- Motif drops ----

std::string uri_decoded(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        // A percent sign counts as an escape only with two hex digits after it: "a%20b" becomes "a
        // b", while "50%" and "%zz" stay as they are.
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit((unsigned char)s[i + 1]) &&
            std::isxdigit((unsigned char)s[i + 2])) {
            out += char(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

Atom uri_list_atom(Display* d) {
    return XInternAtom(d, "text/uri-list", False);
}

// Receives the data that drop_proc asked for. The value belongs to this procedure, so it is copied
// by its length, which needs no terminator, and then freed.
void transfer_proc(Widget, XtPointer client, Atom*, Atom* type, XtPointer value,
                   unsigned long* length, int*) {
    Widget target = static_cast<Widget>(client);
    if (!value || !length) return;
    std::string text(static_cast<const char*>(value), *length);
    XtFree(static_cast<char*>(value));
    // Only a URI list is decoded; in the plain text types a percent sign is part of the name.
    if (*type == uri_list_atom(XtDisplay(target))) text = uri_decoded(text);
    drop_file_name(target, text.c_str());
}

void drop_proc(Widget w, XtPointer, XtPointer call) {
    auto* ds = static_cast<XmDropProcCallbackStruct*>(call);
    Display* d = XtDisplay(w);
    Atom* exported = nullptr;
    Cardinal count = 0;
    XtVaGetValues(ds->dragContext, XmNexportTargets, &exported, XmNnumExportTargets, &count,
                  nullptr);
    Atom want[] = {uri_list_atom(d), XInternAtom(d, "text/plain", False), XA_STRING};
    Atom chosen = None;
    // The order of want is the order of preference. A source that offers both a string and a URI
    // list is asked for the URI list, wherever that stands in its own list.
    for (Atom a : want) {
        for (Cardinal i = 0; i < count && chosen == None; i++)
            if (exported[i] == a) chosen = a;
        if (chosen != None) break;
    }
    Arg args[4];
    int n = 0;
    // A refused drop must also be answered: the transfer is started with failure status and no
    // entries, which ends the drag for the source.
    if (ds->dropAction != XmDROP || chosen == None) {
        XtSetArg(args[n], XmNtransferStatus, XmTRANSFER_FAILURE), n++;
        XtSetArg(args[n], XmNnumDropTransfers, 0), n++;
    } else {
        // The transfer goes on after this handler returns, so the entry is static and not on the
        // stack.
        static XmDropTransferEntryRec entry;
        entry.client_data = reinterpret_cast<XtPointer>(w);
        entry.target = chosen;
        XtSetArg(args[n], XmNdropTransfers, &entry), n++;
        XtSetArg(args[n], XmNnumDropTransfers, 1), n++;
        XtSetArg(args[n], XmNtransferProc, transfer_proc), n++;
    }
    XmDropTransferStart(ds->dragContext, args, n);
}

// Files dragged from a desktop or file manager arrive by XDND.
void xdnd_file_drop(const char* text, void* field) {
    formkit::drop_file_name(static_cast<Widget>(field), text);
}

}  // namespace

// Both drop paths, Motif and XDND, end here. The text is reduced to a plain path and then stored
// through the field, or put straight into a widget that has no suitable field.
void drop_file_name(Widget w, const char* dropped) {
    std::string text = dropped ? dropped : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Line ends at the tail are already gone, so a newline found here separates two names.
    if (text.find('\n') != std::string::npos) {
        WMShowWarning("Only a single file icon can be\ndropped in a text field");
        return;
    }
    if (text.compare(0, 5, "file:") == 0) text.erase(0, 5);
    size_t slashes = 0;
    while (slashes < text.size() && text[slashes] == '/') slashes++;
    if (slashes > 1) text.erase(0, slashes - 1);
    if (text.size() > 256) text.resize(256);
    auto printable = [](unsigned char c) { return c >= 33 && c <= 126; };
    while (!text.empty() && !printable((unsigned char)text.back())) text.pop_back();
    Field* f = find_field(w);
    if (!f || !f->variable || (f->kind != WM_FILE_FIELD && f->kind != WM_CHAR_FIELD)) {
        XmTextFieldSetString(w, const_cast<char*>(text.c_str()));
        // The activate action needs an event, so a key press is made up for it. The widget's own
        // activate callbacks then run as if the user had typed the name and pressed Return.
        XEvent ev{};
        ev.xkey.type = KeyPress;
        ev.xkey.display = XtDisplay(w);
        ev.xkey.window = XtWindow(w);
        XtCallActionProc(w, const_cast<char*>("activate"), &ev, nullptr, 0);
        return;
    }
    // A name that does not fit is refused and not cut as store() would do, since a shortened path
    // would name a different file.
    if (text.size() > size_t(f->length - 1)) {
        WMShowWarning(
            "Icon path name:\n\n%s\n\nis longer than the space\nprovided in the text field (%d).",
            text.c_str(), f->length - 1);
        return;
    }
    store(f, text);
    refresh_field(f);
    if (f->fn) f->fn(f->client);
    // Looked up again because the callback may have removed the field; the old pointer must not be
    // used after it.
    if ((f = find_field(w))) WMUpdateGroup(int(f->mask));
}

}  // namespace formkit

using namespace formkit;

extern "C" {

// Held until the next WMAddGetFile, which moves it into its field. Without a title the chooser is
// headed "Select File".
void WMSetGetFileTitle(const char* title) {
    state().chooser_title = title ? title : "";
}

// Zero makes the next field keep its own directory and pattern; otherwise it shares the remembered
// ones under the current keys. WMAddGetFile sets the flag back to 1.
void WMSetGetFileUseCurrent(int flag) {
    state().use_current = flag;
}

void WMSetGetFileSrc(const char* dir_key, const char* pat_key) {
    state().dir_key = dir_key ? dir_key : "";
    state().pat_key = pat_key ? pat_key : "";
}

Widget WMAddGetFile(const char* label, char* directory, char* pattern, int length, int columns,
                    char* file, WMCallback fn, void* client, int update, int mask) {
    State& s = state();
    // The length includes the terminator, hence the minimum of 1 and the widget's limit of length
    // - 1.
    if (!current_form || !file || length < 1) return nullptr;
    XmString t = XmStringCreateLocalized(const_cast<char*>(label ? label : ""));
    Widget button = XtVaCreateWidget("func_button", xmPushButtonWidgetClass, current_form,
                                     XmNlabelString, t, nullptr);
    XmStringFree(t);
    fixed_font_size(button, label);
    place_widget(button);
    Widget w = XtVaCreateWidget("char", xmTextFieldWidgetClass, current_form, XmNcolumns, columns,
                                XmNmaxLength, length - 1, nullptr);
    text_field_background(w);
    Field* f = bind(w, WM_FILE_FIELD, file, fn, client, update, mask);
    f->length = length;
    f->companions.push_back(button);
    if (!s.chooser_title.empty()) {
        f->title = s.chooser_title;
        s.chooser_title.clear();
    }
    // Null arguments count as empty. With the shared defaults this pair is only a seed: it is
    // saved when nothing is remembered under the keys and both parts are given.
    std::string dir = directory ? directory : "", pat = pattern ? pattern : "";
    if (s.use_current) {
        f->dir_key = s.dir_key;
        f->pat_key = s.pat_key;
        std::string d0, p0;
        if (!remembered_dir_pat(f->dir_key, f->pat_key, &d0, &p0) && !dir.empty() && !pat.empty())
            save_def_dir_pat(f->dir_key, f->pat_key, dir, pat);
    } else {
        f->directory = dir;
        f->pattern = pat;
    }
    // The settings made for this field end here, after they were copied into it; resetting them
    // earlier would lose them.
    reset_keys();
    s.use_current = 1;
    // The modal chooser's one-shots end here too.
    WMSetGetFileFixedDirectory(0);
    WMSetAllowInlineChooserVAULTEXAccess(0);
    refresh_field(f);
    XtAddCallback(button, XmNactivateCallback, chooser_button, w);
    XtAddCallback(w, XmNactivateCallback, typed, nullptr);
    XtAddCallback(w, XmNlosingFocusCallback, typed, nullptr);
    place_widget(w);
    name_file_field(w, label);
    WMDropSiteRegister(w);
    WMMakeWidgetXDNDAware(w, xdnd_file_drop, w);
    return w;
}

// Offers the same three types that drop_proc looks for, so the two lists must be changed together.
// A Motif text field is a drop site from its creation, which is why the site is updated and not
// registered.
void WMDropSiteRegister(Widget w) {
    if (!w) return;
    Display* d = XtDisplay(w);
    static Atom targets[3];
    targets[0] = XA_STRING;
    targets[1] = XInternAtom(d, "text/plain", False);
    targets[2] = uri_list_atom(d);
    Arg args[4];
    int n = 0;
    XtSetArg(args[n], XmNimportTargets, targets), n++;
    XtSetArg(args[n], XmNnumImportTargets, 3), n++;
    XtSetArg(args[n], XmNdropSiteOperations, XmDROP_COPY), n++;
    XtSetArg(args[n], XmNdropProc, drop_proc), n++;
    XmDropSiteUpdate(w, args, n);
}

}  // extern "C"
