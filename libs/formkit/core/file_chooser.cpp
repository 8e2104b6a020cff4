// The system's file and folder chooser: directory box with recent and
// well-known places, sortable file list, name and pattern fields, and an
// image preview; modal use through WMInlineFileChooser, WMGetFile and
// WMGetFolder.
#include "core/file_chooser.hpp"

#include <Xm/ComboBox.h>
#include <Xm/DialogS.h>
#include <Xm/DrawingA.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/List.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Separator.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/chooser_preview.hpp"
#include "ct_platform/gear_widgets.h"
#include "core/notes.hpp"
#include "core/state.hpp"
#include "imwin/session.h"
#include "vaultex/vaultex_access.h"

namespace formkit::chooser {
namespace {

// Builds one Motif dialog and runs it either with a callback or inside its own event loop. The
// widget callbacks share a Chooser record, passed as client data, whose directory, pattern and
// sort order decide what relist shows. Navigation goes through change_directory, which updates the
// directory box and then the list. OK, Cancel and closing the window meet in finish_chooser, which
// fixes the result and reports it. The record outlives free_chooser until Xt destroys the dialog,
// because handlers may still be on the stack. The C functions at the end wrap this with remembered
// directories and one-shot settings.
const char* kSeparatorItem = "- - - - - - - - - - - - - - - - - -";

// One-shots of the next modal chooser.
struct OneShots {
    int fixed_directory = 0;
    int allow_database = 0;
};
// The static lives in a function, so it is constructed at first use whatever the start-up order of
// other files.
OneShots& one_shots() {
    static OneShots o;
    return o;
}

std::string home() {
    const char* h = std::getenv("HOME");
    return h ? h : "/";
}

// stat follows symbolic links, so a dangling link counts as missing.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A key is on only when the lookup itself returns 1 and the value is nonzero; an absent key
// therefore reads as false.
bool setting(const char* key) {
    int v = 0;
    return IWGetConfigBoolean(key, &v) == 1 && v;
}

// The caller owns the result and must release it with XmStringFree. The tag picks the font entry:
// relist passes "bold" for directories, and other callers get the default.
XmString make_string(const std::string& text, const char* tag = nullptr) {
    return XmStringGenerate(const_cast<char*>(text.c_str()), nullptr, XmCHARSET_TEXT,
                            const_cast<char*>(tag ? tag : XmFONTLIST_DEFAULT_TAG));
}

void set_label_text(Widget w, const std::string& text) {
    XmString s = make_string(text);
    // Motif copies the label string, so the local one can be freed straight after.
    XtVaSetValues(w, XmNlabelString, s, nullptr);
    XmStringFree(s);
}

std::string field_text(Widget w) {
    // The text field returns an allocated copy that the caller must release with XtFree, which
    // accepts NULL.
    char* t = XmTextFieldGetString(w);
    std::string s = t ? t : "";
    XtFree(t);
    return s;
}

void set_field(Widget w, const std::string& text) {
    // A null widget is skipped because folder mode has no pattern field, yet open_chooser sets the
    // pattern text in both modes.
    if (w) XmTextFieldSetString(w, const_cast<char*>(text.c_str()));
}

Widget button(Widget parent, const char* name, const char* label, const char* tip,
              XtCallbackProc cb, Chooser* c) {
    XmString s = make_string(label);
    Widget b =
        XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, parent, XmNlabelString, s, nullptr);
    XmStringFree(s);
    // The tip goes in as an argument rather than as the format, so a percent sign in it stays
    // literal.
    if (tip) WMAddToolTipToWidget(b, "%s", tip);
    if (cb) XtAddCallback(b, XmNactivateCallback, cb, c);
    name_window(b);
    return b;
}

Widget pixmap_button(Widget parent, const char* label, const char* file, const char* tip,
                     XtCallbackProc cb, Chooser* c) {
    Widget b = button(parent, label, label, tip, cb, c);
    Pixmap pixmap = 0, mask = 0;
    // The text label set by button() stays in place when the picture can't be loaded, so the
    // button remains usable.
    if (load_pixmap(b, file, true, &pixmap, &mask) && pixmap)
        XtVaSetValues(b, XmNlabelType, XmPIXMAP, XmNlabelPixmap, pixmap, nullptr);
    return b;
}

Widget label(Widget parent, const char* text, const char* tip = nullptr) {
    XmString s = make_string(text);
    Widget l = XtVaCreateManagedWidget("label", xmLabelWidgetClass, parent, XmNlabelString, s,
                                       XmNalignment, XmALIGNMENT_BEGINNING, nullptr);
    XmStringFree(s);
    if (tip) WMAddToolTipToWidget(l, "%s", tip);
    name_window(l);
    return l;
}

Widget row(Widget parent, const char* name = "row") {
    return XtVaCreateManagedWidget(name, xmRowColumnWidgetClass, parent, XmNorientation,
                                   XmHORIZONTAL, XmNmarginWidth, 0, XmNmarginHeight, 0, nullptr);
}

Widget column(Widget parent, const char* name = "column") {
    return XtVaCreateManagedWidget(name, xmRowColumnWidgetClass, parent, XmNorientation, XmVERTICAL,
                                   XmNmarginWidth, 0, XmNmarginHeight, 0, nullptr);
}

// ---- directory box ----

void fill_directory_box(Chooser* c) {
    // Lists the current directory and its ancestors first: "/data/run1/" gives "/data/run1",
    // "/data" and "/". The loop ends only at "/", so it relies on the trailing slash in current
    // and on parent_of climbing to the root.
    std::vector<std::string> items;
    std::string d = c->current;
    for (;;) {
        std::string shown = d.size() > 1 ? d.substr(0, d.size() - 1) : d;
        items.push_back(shown);
        if (d == "/") break;
        d = parent_of(d);
    }
    items.push_back(kSeparatorItem);
    for (int n = 2; n <= 4; n++) {
        const char* recent = IWGetRecentDirectory("std", n);
        // Recent directories that have since been removed are left out, so the box may show fewer
        // than three.
        if (recent && *recent && is_directory(recent)) {
            std::string r = recent;
            if (r.size() > 1 && r.back() == '/') r.pop_back();
            items.push_back(r);
        }
    }
    items.push_back(kSeparatorItem);
    items.push_back("<Home Folder>");
    for (const char* key : {"LV_DATA", "GM_DATA", "QU_DATA", "CT_DATA"}) {
        const char* v = IWGetConfig(key);
        if (v && *v) {
            // One entry stands for all the keys, hence the break at the first one set;
            // directory_chosen looks up the path when the entry is picked.
            items.push_back("<Current Data Folder>");
            break;
        }
    }
    if (exists(home() + "/.gnome-desktop")) items.push_back("<Gnome Desktop>");
    if (exists(home() + "/Desktop")) items.push_back("<KDE Desktop>");
    if (exists("/media/cdrecorder") || exists("/mnt/cdrom")) items.push_back("<CD/DVD Drive>");
    c->dir_items = items;
    std::vector<XmString> strings;
    for (const std::string& i : items) strings.push_back(make_string(i));
    XtVaSetValues(c->dir_box, XmNitems, strings.data(), XmNitemCount, int(strings.size()),
                  XmNvisibleItemCount, int(strings.size()), nullptr);
    // The combo box holds its own copies of the items, so these are released once the resource is
    // set.
    for (XmString s : strings) XmStringFree(s);
    Widget text = XtNameToWidget(c->dir_box, "*Text");
    // The first item is the current directory without its final slash, so the text part shows
    // where the list is.
    set_field(text, items.front());
}

}  // namespace

void change_directory(Chooser* c, const std::string& directory) {
    // Must come first, since fill_directory_box and relist both read current. with_slash keeps the
    // rule that current ends in "/", which lets other code append a name directly.
    c->current = with_slash(directory);
    // In folder mode the name belongs to the directory being left. In file mode a typed name is
    // kept, so it can be used in another directory.
    if (c->folder_mode && c->name_field) set_field(c->name_field, "");
    clear_preview(c);
    fill_directory_box(c);
    relist(c);
}

namespace {

void directory_chosen(Widget, XtPointer client, XtPointer call) {
    auto* c = static_cast<Chooser*>(client);
    auto* cb = static_cast<XmComboBoxCallbackStruct*>(call);
    std::string item;
    if (cb && cb->item_or_text) {
        char* t = static_cast<char*>(XmStringUnparse(cb->item_or_text, nullptr, XmCHARSET_TEXT,
                                                     XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
        item = t ? t : "";
        XtFree(t);
    }
    // A separator is no destination; refilling the box puts the current directory back into its
    // text.
    if (item.empty() || item == kSeparatorItem) {
        fill_directory_box(c);
        return;
    }
    // Text that matches none of the bracketed entries is taken as the path itself.
    std::string target = item;
    if (item == "<Home Folder>") target = home();
    if (item == "<Gnome Desktop>") target = home() + "/.gnome-desktop";
    if (item == "<KDE Desktop>") target = home() + "/Desktop";
    if (item == "<CD/DVD Drive>")
        target = exists("/mnt/cdrom") ? "/mnt/cdrom" : "/media/cdrecorder";
    if (item == "<Current Data Folder>") {
        // The first nonempty key in this order wins: with GM_DATA and CT_DATA set, GM_DATA gives
        // the directory.
        for (const char* key : {"LV_DATA", "GM_DATA", "QU_DATA", "PX_DATA", "CT_DATA"}) {
            const char* v = IWGetConfig(key);
            if (v && *v) {
                target = v;
                break;
            }
        }
    }
    change_directory(c, target);
}

// ---- file list ----

}  // namespace

// Reads the folder again and rebuilds the titles, the rows and c->items together. Rows and items
// must keep the same order, because entry_at turns a list position straight into an index.
// Pointers into the old items are invalid afterwards.
void relist(Chooser* c) {
    set_label_text(c->date_button, date_title(c->order));
    set_label_text(c->name_button, name_title(c->order));
    Listing l = list_folder(c->current, split_patterns(c->pattern), c->folder_mode, c->order);
    c->items.clear();
    std::vector<XmString> strings;
    std::string name = c->name_field ? field_text(c->name_field) : "";
    // List positions start at 1, so 0 can mean that nothing is to be selected.
    int select = 0;
    for (Entry& e : l.directories) {
        strings.push_back(make_string(item_text(e), "bold"));
        // The row has just been added, so the size is its position: the third directory gives 3.
        // The name has to be compared before the entry is moved away below.
        if (e.name == name) select = int(strings.size());
        c->items.push_back(std::move(e));
    }
    for (Entry& e : l.files) {
        strings.push_back(make_string(item_text(e)));
        c->items.push_back(std::move(e));
    }
    XmListDeleteAllItems(c->list);
    // Position 0 appends at the end. The list copies the strings, so they are freed next.
    if (!strings.empty()) XmListAddItemsUnselected(c->list, strings.data(), int(strings.size()), 0);
    for (XmString s : strings) XmStringFree(s);
    // False selects the row without calling item_selected, so listing again doesn't overwrite the
    // name field or the dates shown.
    if (select) XmListSelectPos(c->list, select, False);
}

namespace {

// Writes the three keys that open_chooser reads, so the next chooser starts with this order, then
// sorts the present list by it.
void store_order(Chooser* c) {
    IWSetConfigBoolean("CT_FILE_CHOOSER_SORT_DATE", c->order.by_date);
    IWSetConfigBoolean("CT_FILE_CHOOSER_SORT_DIR", c->order.descending);
    IWSetConfigBoolean("CT_FILE_CHOOSER_CASE_SENS", c->order.case_sensitive);
    relist(c);
}

void date_clicked(Widget, XtPointer client, XtPointer) {
    auto* c = static_cast<Chooser*>(client);
    // Sorted by name, the first click only switches to dates and keeps the direction; a further
    // click reverses it. name_clicked mirrors this.
    if (c->order.by_date)
        c->order.descending = !c->order.descending;
    else
        c->order.by_date = true;
    store_order(c);
}

void name_clicked(Widget, XtPointer client, XtPointer) {
    auto* c = static_cast<Chooser*>(client);
    if (c->order.by_date)
        c->order.by_date = false;
    else
        c->order.descending = !c->order.descending;
    store_order(c);
}

// Converts a list position, counted from 1, to its entry; position 3 is items[2]. Out of range
// gives nullptr. The pointer holds only until the next relist.
const Entry* entry_at(Chooser* c, int position) {
    if (position < 1 || position > int(c->items.size())) return nullptr;
    return &c->items[size_t(position - 1)];
}

void finish(Chooser* c, bool chosen);
void ok_pressed(Widget, XtPointer client, XtPointer);

void item_selected(Widget, XtPointer client, XtPointer call) {
    auto* c = static_cast<Chooser*>(client);
    auto* cb = static_cast<XmListCallbackStruct*>(call);
    const Entry* e = entry_at(c, cb->item_position);
    if (!e) return;
    std::string path = c->current + e->name;
    if (!e->directory) {
        // ok_pressed builds its path from this field, so the selection takes effect through the
        // text, which the user may still edit.
        set_field(c->name_field, e->name);
        c->chosen = path;
        show_preview(c, path);
        return;
    }
    // In file mode a selected directory leaves the file name alone; in folder mode it is itself
    // the candidate.
    if (c->folder_mode) set_field(c->name_field, e->name);
    show_dates(c, path);
}

void item_activated(Widget w, XtPointer client, XtPointer call) {
    auto* c = static_cast<Chooser*>(client);
    auto* cb = static_cast<XmListCallbackStruct*>(call);
    const Entry* e = entry_at(c, cb->item_position);
    if (!e) return;
    if (e->directory) {
        // run_inline greys the directory box for a fixed directory, and this test makes a double
        // click obey the same restriction.
        if (!XtIsSensitive(c->dir_box)) return;
        // The sum is a new string, built before the call, so it survives relist clearing the items
        // that e points into.
        change_directory(c, c->current + e->name);
        return;
    }
    // Fills the name field first, because ok_pressed takes the name from there.
    item_selected(w, client, call);
    ok_pressed(w, client, nullptr);
}

void pattern_entered(Widget, XtPointer client, XtPointer) {
    auto* c = static_cast<Chooser*>(client);
    c->pattern = field_text(c->pattern_field);
    // An emptied pattern field means every file, not none.
    if (c->pattern.empty()) c->pattern = "*";
    relist(c);
}

// ---- buttons ----

void refresh_pressed(Widget, XtPointer client, XtPointer) {
    relist(static_cast<Chooser*>(client));
}

void up_pressed(Widget, XtPointer client, XtPointer) {
    auto* c = static_cast<Chooser*>(client);
    // The root has no parent to go to.
    if (c->current == "/") return;
    change_directory(c, parent_of(c->current));
}

// Makes the directory; false with the message shown.
bool make_directory(Chooser* c, const std::string& name, std::string* made) {
    // The name is checked before the disk is touched; a nonempty answer is the message to show.
    std::string problem = new_directory_problem(c->current, name);
    if (!problem.empty()) {
        WMShowWarning("%s", problem.c_str());
        return false;
    }
    std::string path = c->current + name;
    // Creates a single level, with the mode further reduced by the process's umask.
    if (mkdir(path.c_str(), 0755) != 0) {
        WMShowWarning("Could not create directory.\nError was:\n\n%s", std::strerror(errno));
        return false;
    }
    *made = path;
    return true;
}

void new_pressed(Widget, XtPointer client, XtPointer) {
    auto* c = static_cast<Chooser*>(client);
    char answer[256] = "";
    // Cancelling the prompt and entering nothing both end here without a message.
    if (WMPromptString("Name of new directory:", answer, "") != 1 || !answer[0]) return;
    std::string made;
    if (!make_directory(c, answer, &made)) return;
    // When choosing a folder, the chooser stays in the parent and offers the new one as the name;
    // when choosing a file, it moves into the new directory.
    if (c->folder_mode) {
        relist(c);
        // Trailing slashes go first, then everything up to the last slash: "runs/new/" would leave
        // "new".
        std::string n = answer;
        while (n.size() > 1 && n.back() == '/') n.pop_back();
        size_t slash = n.rfind('/');
        set_field(c->name_field, slash == std::string::npos ? n : n.substr(slash + 1));
        return;
    }
    change_directory(c, made);
}

void ok_pressed(Widget, XtPointer client, XtPointer) {
    auto* c = static_cast<Chooser*>(client);
    std::string name = field_text(c->name_field);
    if (!c->folder_mode) {
        if (name.empty()) {
            // The dialog stays open after this message, since finish isn't reached.
            WMConfirmError("You must make a selection from the list or Cancel");
            return;
        }
        // An absolute name overrides the current directory; otherwise "/data/" and "a.txt" give
        // "/data/a.txt". Existence isn't tested, so the caller may receive the name of a file
        // still to be written.
        c->chosen = name[0] == '/' ? name : c->current + name;
        finish(c, true);
        return;
    }
    std::string dir = c->current.size() > 1 ? c->current.substr(0, c->current.size() - 1) : "/";
    size_t slash = dir.rfind('/');
    std::string last = slash == std::string::npos ? dir : dir.substr(slash + 1);
    // An empty name, or the name of the current folder, means that folder itself. In
    // "/data/run1/", both "" and "run1" give "/data/run1", while "a" gives "/data/run1/a".
    std::string path = name.empty() || name == last ? dir : c->current + name;
    if (!exists(path)) {
        // Declining, or a failed creation below, returns with the chooser still open.
        if (WMConfirm("Folder %s doesn't exist.\nCreate it?", path.c_str()) != 1) return;
        std::string made;
        if (!make_directory(c, name, &made)) return;
        path = made;
    } else if (!is_directory(path)) {
        // The name belongs to something that isn't a directory, so the folder holding it is
        // chosen: "/data/a.txt" becomes "/data".
        path = parent_of(path);
        if (path.size() > 1) path.pop_back();
    }
    c->chosen = path;
    finish(c, true);
}

void cancel_pressed(Widget, XtPointer client, XtPointer) {
    finish(static_cast<Chooser*>(client), false);
}

void help_pressed(Widget, XtPointer, XtPointer) {
    WMPresentHelp("FileChooser");
}

void finish(Chooser* c, bool chosen) {
    finish_chooser(c, chosen);
}

void closed_by_window_manager(void* client) {
    // Closing the window counts as Cancel, so a waiting run_inline loop ends too.
    finish(static_cast<Chooser*>(client), false);
}

// The dialog keeps its first height; its width may grow, not shrink.
void fix_size(Widget shell) {
    Dimension w = 0, h = 0;
    XtVaGetValues(shell, XmNwidth, &w, XmNheight, &h, nullptr);
    // The sizes are usable only once the dialog has been laid out, so open_chooser calls this
    // after place_dialog; zero sizes set no limits.
    if (w && h) XtVaSetValues(shell, XmNminWidth, w, XmNminHeight, h, XmNmaxHeight, h, nullptr);
}

}  // namespace

void finish_chooser(Chooser* c, bool chosen) {
    // Only the first ending counts, so the callback can't run twice for one chooser.
    if (c->finished) return;
    c->finished = true;
    c->result = chosen;
    std::string dir = c->current, pat = c->pattern;
    if (!chosen) c->chosen.clear();
    // path_length includes the terminating null: with 256, at most 255 characters are kept.
    if (c->path_length > 0 && c->chosen.size() > size_t(c->path_length - 1))
        c->chosen.resize(size_t(c->path_length - 1));
    // A database path doesn't lie in the current directory, so it adds nothing to the "std" recent
    // list that fill_directory_box reads.
    if (chosen && !c->database_path) {
        IWSetRecentDirectory(c->current.c_str(), 4, "std");
        IWSaveUserConfig();
    }
    XtUnmanageChild(c->dialog);
    // fn gets a null path on Cancel. Its strings are valid only during the call, so it must copy
    // what it wants to keep.
    if (c->fn) c->fn(chosen ? c->chosen.c_str() : nullptr, dir.c_str(), pat.c_str(), c->client);
    // An inline chooser is left for run_inline, which still reads the result and frees it.
    // Otherwise the record may be gone after this line.
    if (!c->inline_mode) free_chooser(c);
}

Chooser* open_chooser(const char* title, const char* directory, const char* pattern,
                      int path_length, int rows, const char* start_path, bool folder_mode,
                      WMFileChooserCallback fn, void* client, bool database) {
    State& s = state();
    // The dialog hangs on the most recent shell, then the base shell, then one obtained by name;
    // with none of them no record is allocated.
    Widget parent = s.recent_shell ? s.recent_shell : baseshell;
    if (!parent) parent = WMGetShellWidget("Confirm");
    if (!parent) return nullptr;
    auto* c = new Chooser;
    c->fn = fn;
    c->client = client;
    c->path_length = path_length > 0 ? path_length : 256;
    c->folder_mode = folder_mode;
    c->order.by_date = setting("CT_FILE_CHOOSER_SORT_DATE");
    c->order.descending = setting("CT_FILE_CHOOSER_SORT_DIR");
    c->order.case_sensitive = setting("CT_FILE_CHOOSER_CASE_SENS");

    Arg args[4];
    int n = 0;
    XtSetArg(args[n], XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL), n++;
    // By default a Motif bulletin board may unmanage itself when a button is activated; here
    // finish_chooser decides when the dialog goes.
    XtSetArg(args[n], XmNautoUnmanage, False), n++;
    XmString t = make_string(title ? title : (folder_mode ? "Choose Folder" : "Select File"));
    XtSetArg(args[n], XmNdialogTitle, t), n++;
    c->dialog = XmCreateFormDialog(parent, const_cast<char*>("file_chooser"), args, n);
    XmStringFree(t);
    c->shell = XtParent(c->dialog);
    XtVaSetValues(c->shell, XmNallowShellResize, True, nullptr);
    XtAddCallback(
        c->dialog, XmNdestroyCallback,
        [](Widget, XtPointer p, XtPointer) {
            auto* ch = static_cast<Chooser*>(p);
            // A preview timer still pending would fire with a deleted record, so it is removed
            // before the delete.
            if (ch->preview.repeat) XtRemoveTimeOut(ch->preview.repeat);
            // The record is deleted here only if free_chooser has given it up.
            if (ch->freed) delete ch;
        },
        c);

    Widget body = row(c->dialog, "chooser_body");
    XtVaSetValues(body, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM,
                  XmNrightAttachment, XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM,
                  XmNmarginWidth, 6, XmNmarginHeight, 6, nullptr);
    if (!folder_mode) build_preview_panel(c, body, database);

    Widget files_parent = body;
    if (database) {
        c->tabs = gear::CreateTabManager(body, "tabManager", false);
        XtManageChild(c->tabs);
        files_parent = gear::TabManagerAddPage(c->tabs, "Files");
    }
    Widget main = column(files_parent, "chooser_main");
    Widget frame = XtVaCreateManagedWidget("frame", xmFrameWidgetClass, main, nullptr);
    Widget dir_column = column(frame);
    label(dir_column, "Directory");
    Widget dir_row = row(dir_column);
    c->dir_box = XtVaCreateManagedWidget("dirname", xmComboBoxWidgetClass, dir_row, XmNcomboBoxType,
                                         XmDROP_DOWN_COMBO_BOX, XmNcolumns, 30, nullptr);
    if (Widget text = XtNameToWidget(c->dir_box, "*Text"))
        XtVaSetValues(text, XmNmaxLength, 256, nullptr);
    XtAddCallback(c->dir_box, XmNselectionCallback, directory_chosen, c);
    pixmap_button(dir_row, "Refresh", "refresh.xpm", "Refresh view", refresh_pressed, c);
    c->up = pixmap_button(dir_row, "Up", "folder_up.xpm", "Up to parent directory", up_pressed, c);
    c->new_dir = pixmap_button(dir_row, "New", "folder_new.xpm", "Create new directory (folder)",
                               new_pressed, c);
    pixmap_button(dir_row, "Help", "help.xpm", "Help for the File Chooser", help_pressed, c);
    XtVaCreateManagedWidget("separator", xmSeparatorWidgetClass, main, nullptr);

    Widget titles = row(main, "titles");
    c->date_button =
        button(titles, "date_title", "        Date        ",
               "Click to sort by date,\nclick again to reverse order", date_clicked, c);
    c->name_button = button(titles, "name_title", "File Name",
                            "Click to sort alphabetically by file name,\nclick again to reverse "
                            "the sort order",
                            name_clicked, c);
    n = 0;
    XtSetArg(args[n], XmNvisibleItemCount, rows > 0 ? rows : 14), n++;
    XtSetArg(args[n], XmNselectionPolicy, XmSINGLE_SELECT), n++;
    XtSetArg(args[n], XmNscrollBarDisplayPolicy, XmSTATIC), n++;
    c->list = XmCreateScrolledList(main, const_cast<char*>("file_list"), args, n);
    XtVaSetValues(XtParent(c->list), XmNwidth, 180, nullptr);
    XtManageChild(c->list);
    XtAddCallback(c->list, XmNsingleSelectionCallback, item_selected, c);
    // A double click or Return on a row enters a directory or accepts a file, while the callback
    // above only selects.
    XtAddCallback(c->list, XmNdefaultActionCallback, item_activated, c);

    Widget first = row(main, "name_row");
    label(first, folder_mode ? "Folder name" : "File name");
    c->name_field = XtVaCreateManagedWidget("name_field", xmTextFieldWidgetClass, first, XmNcolumns,
                                            36, nullptr);
    name_window(c->name_field);
    // Return in the name field works like pressing OK.
    XtAddCallback(c->name_field, XmNactivateCallback, ok_pressed, c);
    c->ok = button(first, "ok", "OK", nullptr, ok_pressed, c);
    Widget second = row(main, "pattern_row");
    if (!folder_mode) {
        label(second, "File Types");
        c->pattern_field = XtVaCreateManagedWidget("pattern_field", xmTextFieldWidgetClass, second,
                                                   XmNcolumns, 36, nullptr);
        name_window(c->pattern_field);
        XtAddCallback(c->pattern_field, XmNactivateCallback, pattern_entered, c);
    } else {
        label(second, " ");
        label(second, " ");
    }
    c->cancel = button(second, "cancel", "  Cancel  ", nullptr, cancel_pressed, c);
    // Motif activates this button on the Escape key.
    XtVaSetValues(c->dialog, XmNcancelButton, c->cancel, nullptr);

    // Start values.
    std::string start = start_path ? start_path : "";
    std::string dir = directory && *directory ? directory : home();
    // Folder mode opens one level higher, with the folder itself as the name: "/data/run1" gives
    // current "/data/" and the name "run1".
    c->current = with_slash(folder_mode ? parent_of(dir) : dir);
    if (folder_mode) {
        std::string d = with_slash(dir);
        // Adding a slash and then dropping it treats "/data/run1" and "/data/run1/" alike.
        d.pop_back();
        size_t slash = d.rfind('/');
        set_field(c->name_field, slash == std::string::npos ? d : d.substr(slash + 1));
    } else if (!start.empty() && start.back() != '/' && !is_directory(start)) {
        size_t slash = start.rfind('/');
        // Only the last component is used; the directory comes from the directory argument.
        set_field(c->name_field, slash == std::string::npos ? start : start.substr(slash + 1));
        c->name_given = true;
    }
    c->pattern = pattern && *pattern ? pattern : "*";
    set_field(c->pattern_field, c->pattern);

    if (database) build_database_page(c, gear::TabManagerAddPage(c->tabs, "WDS Database"));

    WMSetMwmCloseCb(c->shell, closed_by_window_manager, c);
    fill_directory_box(c);
    // Needs current, pattern, order and the name field set above; the name lets it highlight the
    // starting folder.
    relist(c);
    place_dialog(c->dialog);
    fix_size(c->shell);
    if (database) start_database(c);
    return c;
}

void free_chooser(Chooser* c) {
    if (!c) return;
    // The database part goes first, while the record and its widgets still exist.
    if (c->db) free_database(c);
    if (!c->shell) {
        delete c;
        return;
    }
    // The record goes with the dialog: Xt destroys widgets at the end of the
    // current dispatch (at once outside one), whoever serves events meanwhile.
    Widget shell = c->shell;
    c->shell = nullptr;
    // Must be set before the destroy call, which may run the dialog's destroy callback at once;
    // that callback reads the flag.
    c->freed = true;
    // Uses the local copy, and nothing may touch c afterwards, since it may already be deleted.
    XtDestroyWidget(shell);
}

}  // namespace formkit::chooser

using namespace formkit;
using namespace formkit::chooser;

namespace {

// Opens a chooser without a callback and serves events until it has finished, so other windows'
// handlers can run meanwhile. Returns 1 with the path in out, or 0 with out empty.
int run_inline(const char* title, const char* directory, const char* pattern, int path_length,
               int rows, const char* start_path, char* out, int fixed, int folder_mode) {
    Chooser* c = open_chooser(title, directory, pattern, path_length, rows, start_path,
                              folder_mode != 0, nullptr, nullptr);
    if (!c) {
        if (out) out[0] = '\0';
        return 0;
    }
    // Has to be set before any event is served; otherwise finish_chooser would free the record
    // this function goes on to read.
    c->inline_mode = true;
    if (fixed) {
        // Greys every control that leads to another directory; item_activated tests the box for
        // double clicks.
        XtSetSensitive(c->dir_box, False);
        XtSetSensitive(c->up, False);
        XtSetSensitive(c->new_dir, False);
    }
    while (!c->finished) serve_next_event();
    int chosen = c->result && !c->chosen.empty();
    if (out) {
        // The same default as in open_chooser, so the path already fits. out must have room for
        // this many bytes.
        size_t room = size_t(path_length > 0 ? path_length : 256);
        std::snprintf(out, room, "%s", chosen ? c->chosen.c_str() : "");
    }
    if (chosen && !folder_mode) {
        State& s = state();
        // Stores where the user ended up, not the directory passed in, under the keys WMGetFile
        // looks up.
        remember_dir_pat(s.dir_key, s.pat_key, c->current, c->pattern);
    }
    // Comes last because c->chosen, current and pattern are read above.
    free_chooser(c);
    return chosen;
}

}  // namespace

extern "C" {

// Returns at once with the chooser still open; the answer comes later through fn. The return value
// is 0 even if no chooser could be opened, which shows as a null *context.
int WMShowFileChooser(const char* title, const char* directory, const char* pattern,
                      int path_length, int rows, const char* start_path, int folder_mode,
                      WMFileChooserCallback fn, void* client, void** context) {
    Chooser* c = open_chooser(title, directory, pattern, path_length, rows, start_path,
                              folder_mode != 0, fn, client);
    if (context) *context = c ? c->dialog : nullptr;
    return 0;
}

int WMInlineFileChooser(const char* title, const char* directory, const char* pattern,
                        int path_length, int rows, const char* start_path, char* out, int fixed,
                        int folder_mode, int allow_database) {
    if (allow_database) {
        // While the database is busy no chooser opens at all, not even the plain one.
        if (VAULTEX_AccessTestLock() != 0) {
            WMShowWarning("The Database is busy. Please wait\nfor the current activity to finish.");
            if (out) out[0] = '\0';
            return 0;
        }
        // The tests run left to right, so attaching is tried only in file mode with the setting
        // on. If any of them fails, the plain chooser opens instead.
        if (!folder_mode && setting("LV_ENABLE_VAULTEX") && VAULTEX_AccessAttachToSession() == 0)
            return run_database_inline(title, directory, pattern, path_length, rows + 3, start_path,
                                       out);
    }
    return run_inline(title, directory, pattern, path_length, rows, start_path, out, fixed,
                      folder_mode);
}

void WMSetGetFileFixedDirectory(int flag) {
    // Holds for the next WMGetFile only.
    one_shots().fixed_directory = flag;
}

void WMSetAllowInlineChooserVAULTEXAccess(int flag) {
    one_shots().allow_database = flag;
}

// out is read as the starting name and then overwritten with the result, so it must hold a valid
// string or be null on entry and have room for 256 bytes.
int WMGetFile(char* out, const char* directory, const char* pattern) {
    State& s = state();
    int fixed = one_shots().fixed_directory;
    // Cleared before the chooser runs, so a WMGetFile called from an event served meanwhile
    // doesn't inherit it.
    one_shots().fixed_directory = 0;
    std::string dir = directory ? directory : "", pat = pattern ? pattern : "";
    // Without use_current the keys are emptied and the caller's directory and pattern are used as
    // given.
    if (!s.use_current) {
        s.dir_key.clear();
        s.pat_key.clear();
    } else {
        std::string d, p;
        if (!remembered_dir_pat(s.dir_key, s.pat_key, &d, &p)) {
            // Nothing is remembered yet, so the caller's values become the first remembered pair,
            // provided both are nonempty.
            if (!dir.empty() && !pat.empty()) remember_dir_pat(s.dir_key, s.pat_key, dir, pat);
        } else if (!get_def_dir_pat(s.dir_key, s.pat_key, &dir, &pat)) {
            // Remembered values exist but can't be fetched, so it starts from home with all files.
            dir = home();
            pat = "*";
        }
    }
    std::string title = s.chooser_title.empty() ? "Select File" : s.chooser_title;
    std::string start = out ? out : "";
    int chosen = WMInlineFileChooser(title.c_str(), dir.c_str(), pat.c_str(), 256, 14,
                                     start.c_str(), out, fixed, 0, one_shots().allow_database);
    // The keys, title and flags apply to one call. They are reset only now because run_inline uses
    // the keys when it stores the final directory.
    s.dir_key = "QEN_DEF_DIR:";
    s.pat_key = "QEN_DEF_FILE_EXT:";
    s.chooser_title.clear();
    one_shots().allow_database = 0;
    s.use_current = 1;
    return chosen ? 1 : -1;
}

int WMGetFolder(char* out, const char* start) {
    State& s = state();
    std::string title = s.chooser_title.empty() ? "Choose Folder" : s.chooser_title;
    // Cleared before the chooser opens, so the title serves this call alone.
    s.chooser_title.clear();
    std::string dir = start && *start ? start : home();
    // Goes straight to run_inline, so neither the one-shots nor the database chooser apply. The
    // empty pattern turns into "*" in open_chooser, and out needs room for 256 bytes.
    int chosen = run_inline(title.c_str(), dir.c_str(), "", 256, 10, dir.c_str(), out, 0, 1);
    return chosen ? 1 : -1;
}

}  // extern "C"
