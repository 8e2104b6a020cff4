// The multi-file selection panel: a filter field, the folder's
// sub-directories and a multi-selection list of its matching files.
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/List.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/chooser_model.hpp"
#include "core/state.hpp"
#include "formkit/formkit.h"

namespace formkit {
namespace {

// Drives two Motif lists from one filter field. A scan splits the field's text into a directory
// and patterns, reads that directory, and refills both lists, remembering the text it used. The
// callbacks and the C entry points return to that scan when the text, the directory or the
// caller's predicate changes. All state sits in one heap object per form, reachable through the
// form's XmNuserData and deleted by its destroy callback. Selections are turned back into paths by
// list position, so the stored names and the visible file list have to change together.
struct Panel {
    Widget form = nullptr, filter = nullptr, dirs = nullptr, files = nullptr;
    // filter_entered and WMMultiFileSelectionBoxDoFilter compare the field with this to skip
    // needless scans.
    std::string scanned;  // the filter text of the last scan
    std::string directory;
    // Kept in the order of the Motif file list, whose position 1 is names[0].
    std::vector<std::string> names;  // file list entries
    WMCallback fn = nullptr;
    void* client = nullptr;
    // Called with the joined directory and name; a nonzero result keeps the file.
    int (*keep)(const char* path) = nullptr;  // NULL: every match
};

// Gives null for a null widget or one without user data. The cast is unchecked, so the widget has
// to be a form made by WMAddMultiFileSelectionBox.
Panel* panel_of(Widget w) {
    XtPointer p = nullptr;
    if (w) XtVaGetValues(w, XmNuserData, &p, nullptr);
    return static_cast<Panel*>(p);
}

// The text field hands out an allocated copy, which is released here once the std::string holds
// it.
std::string text_of(Widget w) {
    char* t = XmTextFieldGetString(w);
    std::string s = t ? t : "";
    XtFree(t);
    return s;
}

// Replaces the whole content of a list, which also drops its selection. The list keeps its own
// copies of the compound strings, so these are freed right after the call.
void set_items(Widget list, const std::vector<std::string>& items) {
    XmListDeleteAllItems(list);
    std::vector<XmString> strings;
    for (const std::string& i : items)
        strings.push_back(XmStringCreateLocalized(const_cast<char*>(i.c_str())));
    // Position 0 appends after the last item, which keeps the order of the vector.
    if (!strings.empty()) XmListAddItemsUnselected(list, strings.data(), int(strings.size()), 0);
    for (XmString s : strings) XmStringFree(s);
}

// The filter's directory (before the last "/" of its first pattern) and its
// patterns, each with the directory in front.
void split_filter(const std::string& filter, std::string* directory,
                  std::vector<std::string>* patterns) {
    std::vector<std::string> words = chooser::split_patterns(filter);
    *directory = ".";
    if (!words.empty()) {
        size_t slash = words[0].rfind('/');
        // A slash at index 0 means the root; substr(0, 0) would leave the directory empty.
        if (slash != std::string::npos) *directory = slash == 0 ? "/" : words[0].substr(0, slash);
    }
    patterns->clear();
    // A word with its own slash stays as typed. The root is joined without a second slash, just as
    // scan joins its paths, because the two strings are matched against each other.
    for (const std::string& w : words)
        patterns->push_back(w.find('/') == std::string::npos
                                ? (*directory == "/" ? "/" : *directory + "/") + w
                                : w);
}

// Rereads the field and the directory and rebuilds both lists; the widgets filter, dirs and files
// must exist by then.
void scan(Panel* p) {
    std::string filter = text_of(p->filter);
    p->scanned = filter;
    std::vector<std::string> patterns;
    split_filter(filter, &p->directory, &patterns);
    // These two entries come first even when the directory cannot be opened, so the user can still
    // move out of it.
    std::vector<std::string> dirs = {"./", "../"}, files;
    std::vector<std::string> subdirs;
    if (DIR* d = opendir(p->directory.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            // Already put at the head of the list by hand.
            if (name == "." || name == "..") continue;
            std::string full = (p->directory == "/" ? "/" : p->directory + "/") + name;
            struct stat st;
            // stat follows symbolic links, so a link to a directory is listed as a directory. An
            // entry whose stat fails, such as a dangling link, goes on to the pattern test as a
            // file.
            bool is_dir = stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            if (is_dir) {
                subdirs.push_back(name + "/");
                continue;
            }
            for (const std::string& pattern : patterns)
                if (fnmatch(pattern.c_str(), full.c_str(), FNM_PATHNAME | FNM_PERIOD) == 0) {
                    if (!p->keep || p->keep(full.c_str())) files.push_back(name);
                    break;
                }
        }
        closedir(d);
    }
    // Sorts by the collation order of the current locale rather than by byte value.
    auto collate = [](const std::string& a, const std::string& b) {
        return std::strcoll(a.c_str(), b.c_str()) < 0;
    };
    std::sort(subdirs.begin(), subdirs.end(), collate);
    std::sort(files.begin(), files.end(), collate);
    dirs.insert(dirs.end(), subdirs.begin(), subdirs.end());
    // Stored after sorting, so that indexes agree with the positions set_items is about to create.
    p->names = files;
    set_items(p->dirs, dirs);
    set_items(p->files, files);
}

// Runs on Enter and on loss of focus. Without the comparison, merely leaving the field would
// rebuild the file list and lose the selection.
void filter_entered(Widget, XtPointer client, XtPointer) {
    auto* p = static_cast<Panel*>(client);
    if (text_of(p->filter) != p->scanned) scan(p);
}

void directory_activated(Widget, XtPointer client, XtPointer call) {
    auto* p = static_cast<Panel*>(client);
    auto* cb = static_cast<XmListCallbackStruct*>(call);
    char* t = static_cast<char*>(XmStringUnparse(cb->item, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT,
                                                 nullptr, 0, XmOUTPUT_ALL));
    std::string item = t ? t : "";
    XtFree(t);
    std::string filter = text_of(p->filter);
    std::string directory;
    std::vector<std::string> patterns;
    split_filter(filter, &directory, &patterns);
    // The patterns keep their names, the directory changes.
    std::string rest;
    for (const std::string& w : chooser::split_patterns(filter)) {
        size_t slash = w.rfind('/');
        if (!rest.empty()) rest += ", ";
        rest += slash == std::string::npos ? w : w.substr(slash + 1);
    }
    std::string next = directory;
    if (item == "../") {
        // The result is handled as ending in a slash, which is dropped unless it is the whole
        // path.
        next = chooser::parent_of(directory);
        if (next.size() > 1) next.pop_back();
    } else if (item != "./") {
        // Entries of this list end in a slash, so "src/" is cut to "src" before joining.
        next = (directory == "/" ? "/" : directory + "/") + item.substr(0, item.size() - 1);
    }
    std::string text = (next == "/" ? "/" : next + "/") + rest;
    // Has to come before scan, which takes its filter from the field.
    XmTextFieldSetString(p->filter, const_cast<char*>(text.c_str()));
    scan(p);
}

// Only signals that the selection changed; the caller fetches the paths with
// WMMultiFileSelectionBoxGetSelections.
void files_selected(Widget, XtPointer client, XtPointer) {
    auto* p = static_cast<Panel*>(client);
    if (p->fn) p->fn(p->client);
}

// Stacks the label under `above`, or at the top of the form when that is null.
Widget label(Widget parent, const char* text, Widget above) {
    XmString s = XmStringCreateLocalized(const_cast<char*>(text));
    Widget l = XtVaCreateManagedWidget("label", xmLabelWidgetClass, parent, XmNlabelString, s,
                                       XmNleftAttachment, XmATTACH_FORM, nullptr);
    XmStringFree(s);
    if (above)
        XtVaSetValues(l, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, above, nullptr);
    else
        XtVaSetValues(l, XmNtopAttachment, XmATTACH_FORM, nullptr);
    name_window(l);
    return l;
}

// Returns the list widget, while its parent is the scrolled window that the form lays out.
// Attachments therefore go on the parent. A row count of zero or less becomes 8.
Widget list(Widget parent, const char* name, int rows, bool multi, Widget above) {
    Arg args[6];
    int n = 0;
    XtSetArg(args[n], XmNvisibleItemCount, rows > 0 ? rows : 8), n++;
    XtSetArg(args[n], XmNselectionPolicy, multi ? XmMULTIPLE_SELECT : XmSINGLE_SELECT), n++;
    Widget l = XmCreateScrolledList(parent, const_cast<char*>(name), args, n);
    XtVaSetValues(XtParent(l), XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                  XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, above, nullptr);
    XtManageChild(l);
    return l;
}

}  // namespace
}  // namespace formkit

using namespace formkit;

extern "C" {

// Returns null when there is no current form. The form is created unmanaged and handed to
// place_widget once its children are complete.
Widget WMAddMultiFileSelectionBox(const char* directory, const char* pattern, int rows, int width,
                                  WMCallback fn, void* client, int mask) {
    if (!current_form) return nullptr;
    auto* p = new Panel;
    p->fn = fn;
    p->client = client;
    p->form = XtVaCreateWidget("multi_file_box", xmFormWidgetClass, current_form, XmNuserData, p,
                               nullptr);
    if (width > 0) XtVaSetValues(p->form, XmNwidth, width, nullptr);
    // Ties the Panel's life to the form's, so the other callbacks can hold the bare pointer.
    XtAddCallback(
        p->form, XmNdestroyCallback,
        [](Widget, XtPointer c, XtPointer) { delete static_cast<Panel*>(c); }, p);
    Widget filter_label = label(p->form, "Filter", nullptr);
    std::string dir = directory && *directory ? directory : ".";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::string text = (dir == "/" ? "/" : dir + "/") + (pattern && *pattern ? pattern : "*");
    p->filter = XtVaCreateManagedWidget("filter_text", xmTextFieldWidgetClass, p->form, XmNvalue,
                                        text.c_str(), XmNleftAttachment, XmATTACH_FORM,
                                        XmNrightAttachment, XmATTACH_FORM, XmNtopAttachment,
                                        XmATTACH_WIDGET, XmNtopWidget, filter_label, nullptr);
    name_window(p->filter);
    XtAddCallback(p->filter, XmNactivateCallback, filter_entered, p);
    XtAddCallback(p->filter, XmNlosingFocusCallback, filter_entered, p);
    Widget dirs_label = label(p->form, "Directories", p->filter);
    p->dirs = list(p->form, "dir_list", rows, false, dirs_label);
    XtAddCallback(p->dirs, XmNdefaultActionCallback, directory_activated, p);
    // Attached to the scrolled window, since a form attachment needs a sibling and the list itself
    // is one level deeper.
    Widget files_label = label(p->form, "Files", XtParent(p->dirs));
    p->files = list(p->form, "file_list", rows, true, files_label);
    XtAddCallback(p->files, XmNmultipleSelectionCallback, files_selected, p);
    add_field(p->form, WM_MULTI_FILE)->mask = unsigned(mask);
    place_widget(p->form);
    // Last, because it reads the filter field and fills both lists.
    scan(p);
    return p->form;
}

// A nonzero force rescans even with unchanged text, which picks up files added or removed on disk.
void WMMultiFileSelectionBoxDoFilter(Widget panel, int force) {
    Panel* p = panel_of(panel);
    if (p && (force || text_of(p->filter) != p->scanned)) scan(p);
}

// Scans unconditionally, since a new predicate can change the result while the text stays the
// same. Null lifts the restriction.
void WMMultiFileSelectionBoxSetFileFilter(Widget panel, int (*keep)(const char* path)) {
    Panel* p = panel_of(panel);
    if (!p) return;
    p->keep = keep;
    scan(p);
}

// On success the caller owns both the array and each string in it, and releases them with free.
// Without a selection it stores null and 0; with a null argument it stores nothing.
int WMMultiFileSelectionBoxGetSelections(Widget panel, char*** paths, int* count) {
    Panel* p = panel_of(panel);
    if (!p || !paths || !count) return 0;
    int* positions = nullptr;
    int n = 0;
    if (!XmListGetSelectedPos(p->files, &positions, &n) || n == 0) {
        *paths = nullptr;
        *count = 0;
        return 0;
    }
    char** out = static_cast<char**>(std::calloc(size_t(n), sizeof(char*)));
    int k = 0;
    for (int i = 0; out && i < n; i++) {
        // Motif counts list positions from 1.
        int at = positions[i] - 1;
        if (at < 0 || at >= int(p->names.size())) continue;
        std::string full = p->directory + "/" + p->names[size_t(at)];
        out[k++] = strdup(full.c_str());
    }
    // The positions come from the toolkit and go back through XtFree, unlike the result array from
    // calloc.
    XtFree(reinterpret_cast<char*>(positions));
    *paths = out;
    *count = k;
    return k > 0 ? 1 : 0;
}

void WMMultiFileSelectionBoxClearSelections(Widget panel) {
    if (Panel* p = panel_of(panel)) XmListDeselectAllItems(p->files);
}

}  // extern "C"
