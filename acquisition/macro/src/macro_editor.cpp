// The experiment macro editor and its reference window, built once and
// then only mapped and unmapped.

#include "macro/macro_editor.h"

#include <Xm/ArrowB.h>
#include <Xm/CascadeB.h>
#include <Xm/FileSB.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/List.h>
#include <Xm/MainW.h>
#include <Xm/MessageB.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/SeparatoG.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/ccd_record.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "formkit/formkit.h"
#include "imwin/output_file.hpp"
#include "imwin/session.h"

namespace {

// File names are remembered cut to kFileNameSize - 1 characters, that is 255, which leaves room
// for a terminating null in a buffer of this size.
constexpr size_t kFileNameSize = 256;
// Longer command names are cut to this length before they reach the list, so the text inserted by
// a list choice and the name used for the usage lookup are both the cut form.
constexpr size_t kCommandNameMax = 49;

// The whole state of the module, kept in the single instance `ed`. The widgets stay null until
// build_editor has run, and the three choosers and the question dialog stay null until they are
// first shown, so a null pointer doubles as the "not built yet" test. Closing a window only unmaps
// it, which means the text, file name and modified flag outlive it.
struct Editor {
    Widget shell = nullptr, text = nullptr, out = nullptr, list = nullptr;
    Widget search = nullptr, replace = nullptr;
    Widget ref_shell = nullptr, ref_text = nullptr;
    Widget save_chooser = nullptr, open_chooser = nullptr, ref_chooser = nullptr;
    Widget question = nullptr;
    std::string file_name;
    bool modified = false;
    // Kept in the same order as the rows of the list widget: row n, counted from 1, is commands[n
    // - 1]. Reordering or refilling it after the list is built would make a click pick the wrong
    // command.
    std::vector<std::string> commands;
    // Set before the first attempt to read the help file, so a missing file is reported once and
    // not at every click in the list.
    bool help_tried = false;
    std::string help;  // the whole command-help file
};

Editor ed;

// ---- messages ----

void message(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Replaces the whole contents of the output area, so only the latest message is visible. Text
// beyond 1023 characters is cut off, and a message sent before the editor is built is dropped
// because there is no widget to hold it.
void message(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (ed.out) XmTextSetString(ed.out, text);
}

void bell() {
    WMRingBell(50, 0);
}

// ---- text of the editing area ----

std::string get_text(Widget w) {
    char* s = XmTextGetString(w);
    std::string text = s ? s : "";
    XtFree(s);
    return text;
}

// Sets the editing text; a load leaves it unmodified.
void set_editing_text(const std::string& text) {
    XmTextSetString(ed.text, const_cast<char*>(text.c_str()));
    XmTextSetInsertionPosition(ed.text, 0);
    // Must come last: XmTextSetString runs the value-changed callback, which sets the flag to true
    // even though the user typed nothing.
    ed.modified = false;
}

// ---- the command list ----

bool removed_word(const std::string& name) {
    static const char* const kRemoved[] = {"BITTEST", "CCDSHUT", "EM",    "EX",       "EXEM",
                                           "IPPOS",   "ND",      "NP",    "PC",       "PCEXIT",
                                           "ROT",     "STOP",    "SHADE", "UPDATEMAC"};
    for (const char* word : kRemoved)
        if (strcasecmp(name.c_str(), word) == 0) return true;
    return false;
}

void build_command_list() {
    ed.commands = macro_editor::command_names();
}

// ---- files ----

// Reads a regular file whole; false with errno set otherwise.
bool read_whole(const char* path, std::string& text, bool& short_read) {
    // The size from stat fixes how much is read. If fewer bytes arrive, the call still succeeds
    // with the text shortened to what was read and short_read set. An empty file gives an empty
    // string and no short read. On failure neither output is touched.
    struct stat st {};
    if (stat(path, &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        // stat succeeded here, so errno has to be set by hand for the caller's perror to print a
        // reason, for instance when the path is a directory.
        errno = EINVAL;
        return false;
    }
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    text.assign(size_t(st.st_size), '\0');
    const size_t got = std::fread(text.data(), 1, text.size(), f);
    std::fclose(f);
    short_read = got != text.size();
    text.resize(got);
    return true;
}

// The macro text without its design block (from the first "#KEY ").
std::string without_design_lines(std::string text) {
    // Everything from the match to the end is dropped, not just one line: "DO 3\n#KEY a\nENDDO"
    // becomes "DO 3\n". Text without the marker passes through unchanged.
    const size_t at = text.find("#KEY ");
    if (at != std::string::npos) text.resize(at);
    return text;
}

// Loads a macro into `target`; false (text unchanged) on failure.
bool load_macro(const char* path, Widget target) {
    std::string text;
    bool short_read = false;
    if (!read_whole(path, text, short_read)) {
        std::perror(path);
        WMConfirmError("Can't read %s.", path);
        return false;
    }
    text = without_design_lines(std::move(text));
    // Only the editing area has a modified flag and a cursor to reset; the reference text is
    // simply replaced.
    if (target == ed.text) {
        set_editing_text(text);
    } else {
        XmTextSetString(target, const_cast<char*>(text.c_str()));
    }
    // A short read still counts as loaded: the part that arrived is already in the widget, and the
    // user is warned instead of told that the file was loaded.
    if (short_read)
        message("Warning: did not read entire file!");
    else
        message("Loaded file %s.", path);
    return true;
}

// The configured folder wins, then the home directory, then the current directory, so the result
// is never null.
const char* macro_folder() {
    const char* folder = IWGetConfig("LV_MACRO");
    if (!folder) folder = std::getenv("HOME");
    return folder ? folder : ".";
}

// ---- the windows ----

void unmap(Widget shell) {
    if (shell && XtIsRealized(shell)) XtUnmapWidget(shell);
}

// Needs a realized shell, since XtWindow gives no window otherwise; build_editor realizes both
// shells before it returns.
void map_and_raise(Widget shell) {
    if (!shell) return;
    XtMapWidget(shell);
    XRaiseWindow(XtDisplay(shell), XtWindow(shell));
}

// Quitting the editor takes the reference window along with it.
void unmap_both() {
    unmap(ed.shell);
    unmap(ed.ref_shell);
}

// The shell to hide comes as client data, so one handler serves the close button of both windows.
void do_quit(void* client) {
    unmap(static_cast<Widget>(client));
}

// Runs for changes made by the program as well as for typing, so an inserted command marks the
// macro as modified too.
void vMacroTextChanged_cb(Widget, XtPointer, XtPointer) {
    ed.modified = true;
}

// One handler for the three choosers; the client data given at creation tells whether the path is
// opened for editing (0), opened as reference (1) or saved to (2). If no name can be extracted the
// path is empty, which the two open functions answer with a hint and the save function ignores.
void chooser_ok(Widget dialog, XtPointer client, XtPointer call) {
    auto* cbs = static_cast<XmFileSelectionBoxCallbackStruct*>(call);
    char* chosen = nullptr;
    if (cbs && cbs->value)
        chosen = static_cast<char*>(XmStringUnparse(cbs->value, nullptr, XmCHARSET_TEXT,
                                                    XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
    const std::string path = chosen ? chosen : "";
    XtFree(chosen);
    // The chooser goes away before the action runs, so error dialogs raised by the action don't
    // compete with it.
    XtUnmanageChild(dialog);
    const int which = int(reinterpret_cast<intptr_t>(client));
    if (which == 0) vMacroEditorOpenFile(path.c_str());
    if (which == 1) vMacroEditorOpenRefFile(path.c_str());
    if (which == 2) vMacroEditorSaveAs(path.c_str());
}

void chooser_cancel(Widget dialog, XtPointer, XtPointer) {
    XtUnmanageChild(dialog);
}

// A file chooser in the macro folder for "*.exp", made on first use.
void show_chooser(Widget& chooser, const char* name, int which) {
    if (!chooser) {
        Arg args[2];
        XmString pattern = XmStringCreateLocalized(const_cast<char*>("*.exp"));
        XmString folder = XmStringCreateLocalized(const_cast<char*>(macro_folder()));
        XtSetArg(args[0], XmNpattern, pattern);
        XtSetArg(args[1], XmNdirectory, folder);
        chooser = XmCreateFileSelectionDialog(ed.shell, const_cast<char*>(name), args, 2);
        // The dialog holds its own copies of both strings once it is created, so they can be freed
        // here.
        XmStringFree(pattern);
        XmStringFree(folder);
        XtAddCallback(chooser, XmNokCallback, chooser_ok,
                      reinterpret_cast<XtPointer>(intptr_t(which)));
        XtAddCallback(chooser, XmNcancelCallback, chooser_cancel, nullptr);
        XtUnmanageChild(XmFileSelectionBoxGetChild(chooser, XmDIALOG_HELP_BUTTON));
    }
    vPositionAtPointer(chooser, 0);
}

// Answers both buttons: Yes carries non-null client data, No carries null. After Yes the windows
// close only if the save returned 1. A failed save, or a macro without a name that first needs the
// save chooser, leaves the editor open with its text.
void question_answer(Widget, XtPointer client, XtPointer) {
    XtUnmanageChild(ed.question);
    if (client) {
        if (iSaveMacroText(ed.file_name.c_str()) == 1) unmap_both();
    } else {
        unmap_both();
    }
}

// Only shows the question and returns at once; the decision to save or close is made later in
// question_answer. Being application modal, the dialog keeps the user from editing on before
// answering.
void ask_save_changes() {
    if (!ed.question) {
        Arg args[4];
        XmString text = XmStringCreateLtoR(
            const_cast<char*>(
                "The Experiment Macro has been modified.\nDo you want to save the changes?"),
            const_cast<char*>(XmFONTLIST_DEFAULT_TAG));
        XmString yes = XmStringCreateLocalized(const_cast<char*>("Yes"));
        XmString no = XmStringCreateLocalized(const_cast<char*>("No"));
        XtSetArg(args[0], XmNmessageString, text);
        XtSetArg(args[1], XmNokLabelString, yes);
        XtSetArg(args[2], XmNcancelLabelString, no);
        XtSetArg(args[3], XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL);
        ed.question = XmCreateQuestionDialog(ed.shell, const_cast<char*>("check_save"), args, 4);
        XmStringFree(text);
        XmStringFree(yes);
        XmStringFree(no);
        // The title belongs to the dialog shell, which is the parent of the message box that the
        // create function returns.
        XtVaSetValues(XtParent(ed.question), XmNtitle, "Save Changes?", nullptr);
        XtUnmanageChild(XmMessageBoxGetChild(ed.question, XmDIALOG_HELP_BUTTON));
        XtAddCallback(ed.question, XmNokCallback, question_answer, reinterpret_cast<XtPointer>(1));
        XtAddCallback(ed.question, XmNcancelCallback, question_answer, nullptr);
    }
    vPositionAtPointer(ed.question, 0);
}

struct MenuItem {
    const char* label;
    char mnemonic;  // 0: a separator
    const char* accelerator;
    const char* accelerator_text;
};

// A pulldown of the menu bar; item i (separators not counted) calls `fn`
// with client data i.
void add_menu(Widget bar, const char* title, char mnemonic, const MenuItem* items, int count,
              XtCallbackProc fn) {
    Widget pulldown = XmCreatePulldownMenu(bar, const_cast<char*>(title), nullptr, 0);
    Widget cascade = XtVaCreateManagedWidget(title, xmCascadeButtonWidgetClass, bar, XmNsubMenuId,
                                             pulldown, XmNmnemonic, KeySym(mnemonic), nullptr);
    // Motif sets the menu bar's help widget apart from the other titles, so it has to be told
    // which cascade button that is.
    if (std::strcmp(title, "Help") == 0) XtVaSetValues(bar, XmNmenuHelpWidget, cascade, nullptr);
    // Counts only real buttons, and the callbacks switch on this number. In the File menu "Save"
    // is items[3] but gets number 2, because the separator before it is skipped. Adding or moving
    // an entry shifts the numbers after it, and the cases in the callback must follow.
    int number = 0;
    for (int i = 0; i < count; ++i) {
        const MenuItem& item = items[i];
        if (!item.mnemonic) {
            XtVaCreateManagedWidget("separator", xmSeparatorGadgetClass, pulldown, nullptr);
            continue;
        }
        Widget b = XtVaCreateManagedWidget(item.label, xmPushButtonWidgetClass, pulldown,
                                           XmNmnemonic, KeySym(item.mnemonic), nullptr);
        if (item.accelerator) XtVaSetValues(b, XmNaccelerator, item.accelerator, nullptr);
        // An accelerator without a display text still works; it is just not shown in the menu, as
        // with "Save".
        const char* shown = item.accelerator_text ? item.accelerator_text : nullptr;
        if (shown) {
            XmString s = XmStringCreateLocalized(const_cast<char*>(shown));
            XtVaSetValues(b, XmNacceleratorText, s, nullptr);
            XmStringFree(s);
        }
        XtAddCallback(b, XmNactivateCallback, fn, reinterpret_cast<XtPointer>(intptr_t(number)));
        ++number;
    }
}

void func_list_cb(Widget, XtPointer, XtPointer call);

// Returns the text widget, not the scrolled window around it. Layout attachments and work-window
// settings must go to XtParent of the result, since that is the direct child of `parent`. A
// read-only text also hides its cursor.
Widget scrolled_text(Widget parent, const char* name, int rows, int columns, bool editable) {
    Arg args[6];
    int n = 0;
    XtSetArg(args[n], XmNrows, rows), ++n;
    XtSetArg(args[n], XmNcolumns, columns), ++n;
    XtSetArg(args[n], XmNeditMode, XmMULTI_LINE_EDIT), ++n;
    XtSetArg(args[n], XmNeditable, editable ? True : False), ++n;
    XtSetArg(args[n], XmNcursorPositionVisible, editable ? True : False), ++n;
    Widget w = XmCreateScrolledText(parent, const_cast<char*>(name), args, n);
    XtManageChild(w);
    return w;
}

// Creates both windows and leaves them realized but hidden. It must run only once, which
// edit_macro ensures by testing ed.shell. The parts are built in dependency order: commands before
// the list that shows them, the output area and the list before the editing text that is attached
// to them.
void build_editor() {
    build_command_list();

    ed.shell = WMGetShellWidget("K3DMacroEditor");
    // Without this the shell would appear as soon as it is realized; showing it is left to
    // map_and_raise, after a file has been loaded.
    XtVaSetValues(ed.shell, XmNmappedWhenManaged, False, XmNtitle, "K3DMacroEditor", nullptr);
    WMSetMwmCloseCb(ed.shell, do_quit, ed.shell);
    Widget main = XmCreateMainWindow(ed.shell, const_cast<char*>("main"), nullptr, 0);
    Widget bar = XmCreateMenuBar(main, const_cast<char*>("menubar"), nullptr, 0);
    static const MenuItem file[] = {{"Open...", 'O', "Ctrl<Key>o", "Ctrl-O"},
                                    {"Open Reference Macro...", 'R', nullptr, nullptr},
                                    {"separator", 0, nullptr, nullptr},
                                    {"Save", 'S', "Ctrl<Key>s", nullptr},
                                    {"Save As...", 'a', "Ctrl<Key>a", nullptr},
                                    {"separator", 0, nullptr, nullptr},
                                    {"Save & Quit", 'v', "Meta<Key>q", "Alt+Q"},
                                    {"Quit", 'Q', "Ctrl<Key>q", "Ctrl-Q"}};
    static const MenuItem edit[] = {{"Cut", 'C', "Ctrl<Key>x", "Ctrl-X"},
                                    {"Copy", 'o', "Ctrl<Key>c", "Ctrl-C"},
                                    {"Paste", 'P', "Ctrl<Key>v", "Ctrl-V"},
                                    {"separator", 0, nullptr, nullptr},
                                    {"Clear", 'l', nullptr, nullptr}};
    static const MenuItem search[] = {{"Find Next", 'F', "Ctrl<Key>f", nullptr},
                                      {"Show All", 'S', nullptr, nullptr},
                                      {"Replace Text", 'R', nullptr, nullptr},
                                      {"separator", 0, nullptr, nullptr},
                                      {"Clear", 'C', nullptr, nullptr}};
    static const MenuItem help[] = {{"On Window", 'W', nullptr, nullptr}};
    add_menu(bar, "File", 'F', file, 8, file_cb);
    add_menu(bar, "Edit", 'E', edit, 5, cut_paste);
    add_menu(bar, "Search", 'S', search, 5, search_cb);
    add_menu(bar, "Help", 'H', help, 1, help_cb);
    XtManageChild(bar);

    Widget form = XmCreateForm(main, const_cast<char*>("form"), nullptr, 0);
    Widget row = XtVaCreateManagedWidget("search_row", xmRowColumnWidgetClass, form, XmNorientation,
                                         XmHORIZONTAL, XmNtopAttachment, XmATTACH_FORM,
                                         XmNleftAttachment, XmATTACH_FORM, nullptr);
    XtVaCreateManagedWidget("Search", xmLabelWidgetClass, row, nullptr);
    ed.search = XtVaCreateManagedWidget("search_text", xmTextFieldWidgetClass, row, XmNcolumns, 10,
                                        nullptr);
    XtVaCreateManagedWidget("Replace", xmLabelWidgetClass, row, nullptr);
    ed.replace = XtVaCreateManagedWidget("replace_text", xmTextFieldWidgetClass, row, XmNcolumns,
                                         10, nullptr);

    ed.out = scrolled_text(form, "text_out", 5, 70, false);
    XtVaSetValues(XtParent(ed.out), XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, row,
                  XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);

    // The command list and the insert row at the right of the editing text.
    Widget use_form = XtVaCreateManagedWidget(
        "use_form", xmRowColumnWidgetClass, form, XmNorientation, XmHORIZONTAL, XmNrightAttachment,
        XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM, nullptr);
    Widget arrow = XtVaCreateManagedWidget("use_arrow", xmArrowButtonWidgetClass, use_form,
                                           XmNarrowDirection, XmARROW_LEFT, nullptr);
    Widget use = XtVaCreateManagedWidget("use", xmPushButtonWidgetClass, use_form, nullptr);
    // The arrow and the "use" button do the same thing: insert the selected command at the cursor.
    XtAddCallback(arrow, XmNactivateCallback, use_cb, nullptr);
    XtAddCallback(use, XmNactivateCallback, use_cb, nullptr);

    std::vector<XmString> items;
    for (const std::string& c : ed.commands)
        items.push_back(XmStringCreateLocalized(const_cast<char*>(c.c_str())));
    Arg args[4];
    XtSetArg(args[0], XmNitems, items.data());
    XtSetArg(args[1], XmNitemCount, int(items.size()));
    XtSetArg(args[2], XmNvisibleItemCount, 15);
    XtSetArg(args[3], XmNselectionPolicy, XmSINGLE_SELECT);
    ed.list = XmCreateScrolledList(form, const_cast<char*>("scroll"), args, 4);
    // The list widget copies its items when it is created, so the strings must live until then and
    // can be freed right after.
    for (XmString s : items) XmStringFree(s);
    XtManageChild(ed.list);
    // A single click and a double click reach the same handler, which tells them apart by the
    // callback reason.
    XtAddCallback(ed.list, XmNsingleSelectionCallback, func_list_cb, nullptr);
    XtAddCallback(ed.list, XmNdefaultActionCallback, func_list_cb, nullptr);
    XtVaSetValues(XtParent(ed.list), XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget,
                  XtParent(ed.out), XmNrightAttachment, XmATTACH_FORM, XmNbottomAttachment,
                  XmATTACH_WIDGET, XmNbottomWidget, use_form, nullptr);

    ed.text = scrolled_text(form, "text_w", 15, 70, true);
    XtVaSetValues(XtParent(ed.text), XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget,
                  XtParent(ed.out), XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment,
                  XmATTACH_WIDGET, XmNrightWidget, XtParent(ed.list), XmNbottomAttachment,
                  XmATTACH_FORM, nullptr);
    XtAddCallback(ed.text, XmNvalueChangedCallback, vMacroTextChanged_cb, nullptr);
    XtManageChild(form);
    XtVaSetValues(main, XmNmenuBar, bar, XmNworkWindow, form, nullptr);
    XtManageChild(main);
    // Realizing creates the X windows that map_and_raise later maps and raises.
    XtRealizeWidget(ed.shell);

    // The reference window.
    ed.ref_shell = WMGetShellWidget("Reference Macro");
    XtVaSetValues(ed.ref_shell, XmNmappedWhenManaged, False, XmNtitle, "Reference Macro", nullptr);
    WMSetMwmCloseCb(ed.ref_shell, do_quit, ed.ref_shell);
    Widget ref_main = XmCreateMainWindow(ed.ref_shell, const_cast<char*>("ref_main"), nullptr, 0);
    Widget ref_bar = XmCreateMenuBar(ref_main, const_cast<char*>("menubar"), nullptr, 0);
    static const MenuItem ref_file[] = {{"Open...", 'O', "Ctrl<Key>o", "Ctrl-O"},
                                        {"separator", 0, nullptr, nullptr},
                                        {"Close", 'C', "Ctrl<Key>w", "Ctrl-W"}};
    static const MenuItem ref_edit[] = {{"Copy", 'o', "Ctrl<Key>c", "Ctrl-C"}};
    add_menu(ref_bar, "File", 'F', ref_file, 3, vRefFileMenu_cb);
    add_menu(ref_bar, "Edit", 'E', ref_edit, 1, vRefEditMenu_cb);
    XtManageChild(ref_bar);
    ed.ref_text = scrolled_text(ref_main, "text_w", 15, 70, false);
    XtVaSetValues(ref_main, XmNmenuBar, ref_bar, XmNworkWindow, XtParent(ed.ref_text), nullptr);
    XtManageChild(ref_main);
    XtRealizeWidget(ed.ref_shell);
}

// ---- searching ----

// The search field's pattern and the text, or false with the message.
bool search_input(std::string& text, std::string& pattern) {
    text = get_text(ed.text);
    if (text.empty()) {
        message("No text to search.");
        return false;
    }
    char* p = XmTextFieldGetString(ed.search);
    pattern = p ? p : "";
    XtFree(p);
    if (pattern.empty()) {
        message("Specify a search pattern.");
        return false;
    }
    return true;
}

void find_next() {
    std::string text, pattern;
    if (!search_input(text, pattern)) return;
    const size_t cursor = size_t(XmTextGetInsertionPosition(ed.text));
    // Starting one past the cursor keeps a repeated search from finding the match it already
    // stands on. In "abcab" with pattern "ab" and the cursor at 0, the first search finds 3; the
    // next finds nothing from 4 on, wraps to the start and finds 0. A sole match under the cursor
    // is found again through the wrap.
    size_t at = text.find(pattern, cursor + 1);
    if (at == std::string::npos) {
        at = text.find(pattern);
        if (at != std::string::npos && at > cursor) at = std::string::npos;
    }
    if (at == std::string::npos) {
        message("Pattern not found.");
        return;
    }
    XmTextSetInsertionPosition(ed.text, XmTextPosition(at));
    XmTextShowPosition(ed.text, XmTextPosition(at));
    message("Pattern found at position %ld.", long(at));
}

void show_all() {
    std::string text, pattern;
    if (!search_input(text, pattern)) return;
    int found = 0;
    // Advancing by one character counts overlapping matches: "aa" occurs twice in "aaa".
    // replace_all steps over whole matches and would make one replacement there.
    for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + 1)) {
        XmTextSetHighlight(ed.text, XmTextPosition(at), XmTextPosition(at + pattern.size()),
                           XmHIGHLIGHT_SELECTED);
        ++found;
    }
    if (found)
        message("Found %d occurrences.", found);
    else
        message("Pattern not found.");
}

void replace_all() {
    std::string text, pattern;
    if (!search_input(text, pattern)) return;
    char* r = XmTextFieldGetString(ed.replace);
    const std::string with = r ? r : "";
    XtFree(r);
    // The new text is built aside and set in one go, and inserted text is never searched again, so
    // replacing "a" with "aa" ends. For "aXbX" with X replaced by "YY", the first pass appends "a"
    // and "YY", the second "b" and "YY", giving "aYYbYY" and 2 replacements. An empty replacement
    // deletes the matches.
    std::string result;
    int made = 0;
    size_t from = 0;
    for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, from)) {
        result.append(text, from, at - from);
        result += with;
        from = at + pattern.size();
        ++made;
    }
    if (!made) {
        message("Pattern not found.");
        return;
    }
    // Adds what follows the last match, which the loop doesn't copy.
    result.append(text, from, std::string::npos);
    XmTextSetString(ed.text, const_cast<char*>(result.c_str()));
    ed.modified = true;
    message("Made %d replacements.", made);
}

// Resets the whole text to normal, and so undoes the marks of earlier searches as well as the
// latest one.
void clear_highlight() {
    XmTextSetHighlight(ed.text, 0, XmTextGetLastPosition(ed.text), XmHIGHLIGHT_NORMAL);
}

// Inserts the bare name with no space or newline around it. The value-changed callback then sets
// the modified flag.
void insert_command(const std::string& name) {
    XmTextInsert(ed.text, XmTextGetInsertionPosition(ed.text), const_cast<char*>(name.c_str()));
}

// A double click inserts the command at the cursor; a single click shows its usage in the output
// area. List positions count from 1, hence the range check and the subtraction.
void func_list_cb(Widget, XtPointer, XtPointer call) {
    auto* cbs = static_cast<XmListCallbackStruct*>(call);
    if (!cbs || cbs->item_position < 1 || size_t(cbs->item_position) > ed.commands.size()) return;
    const std::string& name = ed.commands[size_t(cbs->item_position - 1)];
    if (cbs->reason == XmCR_DEFAULT_ACTION) {
        insert_command(name);
        return;
    }
    const char* usage = cLookupMacroUsage(name.c_str());
    if (!usage) {
        message("No Usage Info For: %s", name.c_str());
        return;
    }
    // A copy is needed to trim trailing newlines, because the lookup returns a pointer into its
    // own stored string.
    std::string text = usage;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    message("Usage: %s %s", name.c_str(), text.c_str());
}

// Selection calls want the time of the triggering event so that the X server can order competing
// owners. Menu items can be chosen by key as well as by mouse; reading xbutton works for both
// because key and button events have the same layout up to the time field. Without an event it
// falls back to CurrentTime.
Time event_time(XtPointer call) {
    auto* cbs = static_cast<XmAnyCallbackStruct*>(call);
    return cbs && cbs->event ? cbs->event->xbutton.time : CurrentTime;
}

}  // namespace

extern "C" {

// Entry point for showing the editor. The window is built on the first call only, and must be
// built before the load, which writes into its widgets. An empty or null path leaves the present
// text and shows a hint.
void edit_macro(const char* path) {
    if (!ed.shell) build_editor();
    vMacroEditorOpenFile(path ? path : "");
    map_and_raise(ed.shell);
}

void vMacroEditorOpenFile(const char* path) {
    if (!path || !*path) {
        message("Use File->Open to choose a file.");
        return;
    }
    ed.file_name.assign(path, std::min(std::strlen(path), kFileNameSize - 1));
    load_macro(path, ed.text);
}

void vMacroEditorOpenRefFile(const char* path) {
    if (!path || !*path) {
        message("Use File->Open to choose a file.");
        return;
    }
    // The reference window appears only after a successful load; on failure it stays as it was.
    if (load_macro(path, ed.ref_text)) map_and_raise(ed.ref_shell);
}

// The name is checked before the suffix is added, and a rejected name leaves the macro unsaved
// with the reason in the output area.
void vMacroEditorSaveAs(const char* name) {
    if (!name || !*name) return;
    switch (iCheckFileNameChars(name)) {
        case 1:
            message("The file name must not contain spaces.\nPlease try again.");
            bell();
            return;
        case 2:
            message("The file name can't contain any strange characters.\nPlease try again.");
            bell();
            return;
        case 3:
            message("The name must have at least one character.\nPlease try again.");
            bell();
            return;
        default:
            break;
    }
    std::string path = name;
    // "scan" becomes "scan.exp", while "scan.exp" is left alone.
    if (path.find(".exp") == std::string::npos) path += ".exp";
    iSaveMacroText(path.c_str());
}

// Returns 1 only after the new file is in place, and 0 in every other case; callers close the
// windows only on 1. With no path it opens the save chooser and returns 0 straight away, and the
// actual save then comes through chooser_ok and vMacroEditorSaveAs.
int iSaveMacroText(const char* path) {
    if (!path || !*path) {
        show_chooser(ed.save_chooser, "SaveMacro", 2);
        message("No current file name, use Save As");
        return 0;
    }
    // The new text goes to a temporary file beside the old one and replaces
    // it only when written whole, so a failed save keeps the old file; a
    // destination that is not a regular file (a symbolic link) is refused.
    const std::string refusal = imwin::outputPathRefusal(path);
    if (!refusal.empty()) {
        std::fprintf(stderr, "%s\n", refusal.c_str());
        WMConfirmError("Can't save to %s.", path);
        return 0;
    }
    struct stat old {};
    // An existing file's permission bits are carried over to its replacement; a path that can't be
    // examined, such as a new file, gets 0666.
    const unsigned mode = stat(path, &old) == 0 ? unsigned(old.st_mode & 07777) : 0666u;
    imwin::TemporaryFile temporary;
    int fd = -1;
    if (!temporary.create(path, &fd)) {
        std::perror(path);
        WMConfirmError("Can't save to %s.", path);
        return 0;
    }

    std::string text = get_text(ed.text);
    // Ends the last line with a newline, so "DO" is saved as "DO\n". An empty text stays an empty
    // file.
    if (!text.empty() && text.back() != '\n') text += '\n';
    size_t written = 0;
    // write may take only part of the data, so the loop continues from where it stopped. An
    // interrupted call is repeated; any other error or a zero result ends the loop, and the length
    // check below turns that into a failed save.
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += size_t(n);
    }
    // Both fsync and close can report errors that write didn't, so both must succeed before the
    // old file is replaced.
    const bool whole = written == text.size() && fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    if (!whole || !closed) {
        temporary.discard();
        message("Warning: did not write entire file!");
        return 0;
    }
    const std::string failure = temporary.commit(mode);
    if (!failure.empty()) {
        std::fprintf(stderr, "%s: %s\n", path, failure.c_str());
        WMConfirmError("Can't save to %s.", path);
        return 0;
    }
    message("Saved file %s.", path);
    // The flag, the remembered name and the default macro file change only now, after the commit,
    // so a failed save leaves the macro marked as modified under its former name.
    ed.modified = false;
    ed.file_name.assign(path, std::min(std::strlen(path), kFileNameSize - 1));
    if (gcDefaultMacroFile)
        std::snprintf(gcDefaultMacroFile, CCD_MACRO_FILE_SIZE, "%s", ed.file_name.c_str());
    // Sent last, when the file is in place and the default macro file name, if there is a buffer
    // for it, already holds the new path.
    CCDSendCommand("UPDATEMAC", 1);
    return 1;
}

// Loads the help file at the first call and searches the kept text from then on. Returns null for
// a null name, an unknown command or an unreadable file. After a short read the part that arrived
// is still searched.
const char* cLookupMacroUsage(const char* name) {
    if (!ed.help_tried) {
        ed.help_tried = true;
        char base[1024] = {0};
        IWRetBaseDirectory(base);
        char path[1200];
        std::snprintf(path, sizeof path, "%s/help/K3DMacroDescriptions", base);
        bool short_read = false;
        if (!read_whole(path, ed.help, short_read)) {
            std::perror(path);
            WMConfirmError("Can't read file:\n%s", path);
            ed.help.clear();
        } else if (short_read) {
            message("Warning: did not read entire file!");
        } else {
            message("Loaded file %s.", path);
        }
    }
    if (!name || ed.help.empty()) return nullptr;
    // The returned pointer refers to this string, so it stays valid only until the next successful
    // lookup; callers that keep the text must copy it.
    static std::string usage;
    return macro_editor::find_usage(ed.help, name, &usage) ? usage.c_str() : nullptr;
}

// Shows the dialog centred on the pointer, or on the screen if centre_on_screen is nonzero, with
// its left and top edges at least 50 pixels in. A dialog 400 wide with the pointer at x = 600
// starts at 400; with the pointer at x = 100 the result would be -100 and becomes 50.
void vPositionAtPointer(Widget dialog, int centre_on_screen) {
    if (!dialog) return;
    Widget shell = XtParent(dialog);
    // Managing comes first so that the dialog has been laid out before the shell is asked for its
    // size.
    XtManageChild(dialog);
    Display* display = XtDisplay(dialog);
    const int screen = DefaultScreen(display);
    int x = DisplayWidth(display, screen) / 2, y = DisplayHeight(display, screen) / 2;
    if (!centre_on_screen) {
        Window root = 0, child = 0;
        int wx = 0, wy = 0;
        unsigned mask = 0;
        // Overwrites x and y, which held the screen centre, with the pointer's position on the
        // root window.
        XQueryPointer(display, RootWindow(display, screen), &root, &child, &x, &y, &wx, &wy, &mask);
    }
    Dimension width = 0, height = 0;
    XtVaGetValues(shell, XmNwidth, &width, XmNheight, &height, nullptr);
    const int left = std::max(50, x - int(width) / 2);
    const int top = std::max(50, y - int(height) / 2);
    XtVaSetValues(shell, XmNx, Position(left), XmNy, Position(top), nullptr);
    // Brings a dialog that is already open to the front when it is requested again.
    if (XtIsRealized(shell)) {
        XtMapWidget(shell);
        XRaiseWindow(display, XtWindow(shell));
    }
}

void file_cb(Widget, XtPointer client, XtPointer) {
    switch (int(reinterpret_cast<intptr_t>(client))) {
        case 0:
            show_chooser(ed.open_chooser, "OpenMacro", 0);
            break;
        case 1:
            show_chooser(ed.ref_chooser, "OpenMacro", 1);
            break;
        case 2:
            iSaveMacroText(ed.file_name.c_str());
            break;
        case 3:
            show_chooser(ed.save_chooser, "SaveMacro", 2);
            break;
        case 4:
            // Saves even if nothing was changed, and keeps the windows open when the save doesn't
            // succeed.
            if (iSaveMacroText(ed.file_name.c_str()) == 1) unmap_both();
            break;
        case 5:
            if (ed.modified)
                ask_save_changes();
            else
                unmap_both();
            break;
        default:
            break;
    }
}

void cut_paste(Widget, XtPointer client, XtPointer call) {
    const Time when = event_time(call);
    // Stays true for the clear entry, which has no result to report, so only a failed cut, copy or
    // paste produces the "no selection" message.
    Boolean done = True;
    switch (int(reinterpret_cast<intptr_t>(client))) {
        case 0:
            done = XmTextCut(ed.text, when);
            break;
        case 1:
            done = XmTextCopy(ed.text, when);
            break;
        case 2:
            done = XmTextPaste(ed.text);
            break;
        case 3:
            // Drops the selection without deleting any text.
            XmTextClearSelection(ed.text, when);
            break;
        default:
            break;
    }
    if (done)
        message("%s", "");
    else
        message("There is no selection.");
}

void search_cb(Widget, XtPointer client, XtPointer) {
    switch (int(reinterpret_cast<intptr_t>(client))) {
        case 0:
            find_next();
            break;
        case 1:
            show_all();
            break;
        case 2:
            replace_all();
            break;
        case 3:
            clear_highlight();
            break;
        default:
            break;
    }
}

void help_cb(Widget, XtPointer, XtPointer) {
    WMPresentHelp("K3DMacroEditor");
}

void vRefFileMenu_cb(Widget, XtPointer client, XtPointer) {
    const int choice = int(reinterpret_cast<intptr_t>(client));
    if (choice == 0) show_chooser(ed.ref_chooser, "OpenMacro", 1);
    if (choice == 1) unmap(ed.ref_shell);
}

void vRefEditMenu_cb(Widget, XtPointer, XtPointer call) {
    XmTextCopy(ed.ref_text, event_time(call));
}

// Uses the first selected row, though the list allows just one. The position array is allocated by
// the list call, so the value is taken out before the array is freed.
void use_cb(Widget, XtPointer, XtPointer) {
    int* positions = nullptr;
    int count = 0;
    if (!XmListGetSelectedPos(ed.list, &positions, &count) || count < 1) {
        message("No Selected Item");
        bell();
        return;
    }
    const int first = positions[0];
    XtFree(reinterpret_cast<char*>(positions));
    if (first >= 1 && size_t(first) <= ed.commands.size())
        insert_command(ed.commands[size_t(first - 1)]);
}

// Null until edit_macro has built the windows; the same holds for the reference shell.
Widget wMacroEditorShell(void) {
    return ed.shell;
}

Widget wReferenceMacroShell(void) {
    return ed.ref_shell;
}

int iMacroEditorModified(void) {
    return ed.modified ? 1 : 0;
}

// The pointer refers to the stored name and is good only until another file is opened or saved. It
// is an empty string when no file has been named.
const char* cMacroEditorFileName(void) {
    return ed.file_name.c_str();
}

}  // extern "C"

namespace macro_editor {

// Merges the keywords not marked hidden with a fixed set of control words, filters and shortens
// them, and sorts the result. The filter covers both sources, so "STOP" from the fixed set is
// dropped as well. Duplicates are not removed.
std::vector<std::string> command_names() {
    std::vector<std::string> names;
    for (const KeywordNode* n = psKeywordListHead(); n; n = n->next)
        if (!n->hidden) names.emplace_back(n->keyword);
    for (const char* word :
         {"DO", "ENDDO", "WAIT", "UWAIT", "STOP", "TLAPSE", "PAUSE", "IF", "ENDIF"})
        names.emplace_back(word);
    std::vector<std::string> commands;
    for (std::string& name : names) {
        if (removed_word(name)) continue;
        if (name.size() > kCommandNameMax) name.resize(kCommandNameMax);
        commands.push_back(name);
    }
    std::sort(commands.begin(), commands.end());
    return commands;
}

bool find_usage(const std::string& help, const char* name, std::string* usage) {
    if (!name) return false;
    std::vector<std::string> fields;
    size_t from = 0;
    while (from <= help.size()) {
        size_t at = help.find('\\', from);
        if (at == std::string::npos) at = help.size();
        // Empty fields, such as the one before a leading backslash, are skipped. The pairing
        // therefore depends on every name having a usage that isn't empty.
        if (at > from) fields.push_back(help.substr(from, at - from));
        // When no separator is left, `at` equals the size, so this moves `from` past the end and
        // stops the loop.
        from = at + 1;
    }
    // Looks at names only, at even indexes; a last name without a usage is ignored.
    for (size_t i = 0; i + 1 < fields.size(); i += 2)
        if (fields[i] == name) {
            if (usage) *usage = fields[i + 1];
            return true;
        }
    return false;
}

}  // namespace macro_editor
