// The database page of the file chooser: browses the data-management server
// through the session's connector (projects and datasets, category groups
// and categories, or an annotation search), shows thumbnails and details,
// downloads an image in a worker thread and hands back a database path.
#include <Xm/ComboBox.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/List.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Scale.h>
#include <Xm/Separator.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/chooser_preview.hpp"
#include "core/database_names.hpp"
#include "core/file_chooser.hpp"
#include "core/notes.hpp"
#include "core/state.hpp"
#include "core/widgets.hpp"
#include "ct_platform/gear_widgets.h"
#include "formkit/formkit.h"
#include "formkit/snapshot.h"
#include "imwin/session.h"
#include "vaultex/vaultex_access.h"

namespace formkit::chooser {

// Keeps what follows the last slash, so "lab/day1/img.dv" gives "img.dv". A name ending in a
// slash, "." and ".." give an empty string, which download_pressed refuses, so the result names an
// entry directly inside the chosen folder.
std::string download_name(const std::string& server_name) {
    std::string name = server_name;
    size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    if (name.empty() || name == "." || name == "..") return "";
    return name;
}

// View 1 gives the cgci prefix and other values the pdi one: view 0 with "P", "D" and "a.dv"
// becomes "vaultex:pdi:/P/D/a.dv". The result is held to 255 bytes. Search results are passed with
// view 0, because they are located by project and dataset.
std::string database_path(int view, const std::string& first, const std::string& second,
                          const std::string& image) {
    std::string path = std::string(view == 1 ? "vaultex:cgci:/" : "vaultex:pdi:/") + first + "/" +
                       second + "/" + image;
    if (path.size() > 255) path.resize(255);
    return path;
}

// State of one chooser's database page. build_database_page allocates it and stores it in c->db;
// free_database deletes it. Widget callbacks, the poll timer and the preview loader hold plain
// pointers to it, so it must outlive them.
struct Database {
    Chooser* c = nullptr;
    VAULTEX_AccessContext* ctx = nullptr;
    bool connected = false;
    int view = 0;  // 0 projects and datasets, 1 category groups and categories
    bool search = false;
    // Empty means that the level has no choice, which build_images and choose_image test.
    std::string first, second;  // the chosen names of the two levels
    // Kept in the order of their widgets: position n, counted from 1, is element n - 1.
    std::vector<std::string> first_items, second_items, images;
    std::vector<std::string> found_in;  // search results: "project/dataset" of each image
    // The selected image, empty when there is none. Details, download and view test it before
    // doing anything.
    std::string image;
    bool own_format = false;
    int nz = 1, nt = 1;
    // Size reported with the preview information; the download uses it for its progress and its
    // final check.
    int64_t file_bytes = 0;
    std::string password;  // kept here only, for VAULTEX_AccessConnect
    // The pending timer, or 0 when none is pending.
    XtIntervalId poll = 0;
    // Set and read by the event-loop thread only. It stops the connection poll while the worker
    // thread is using ctx.
    bool downloading = false;
    Widget page = nullptr, connect = nullptr, view_box = nullptr;
    Widget first_label = nullptr, first_box = nullptr, first_owner = nullptr;
    Widget second_label = nullptr, second_box = nullptr, second_owner = nullptr;
    Widget search_field = nullptr, search_button = nullptr, image_list = nullptr;
    Widget details = nullptr, download = nullptr, view_button = nullptr;
    std::vector<Widget> controls;  // insensitive while not connected
};

namespace {

const char* kBusy = "The Database is busy. Please wait\nfor the current activity to finish.";

// The session-wide lock around one operation; `ok` tells whether it was had.
struct Lock {
    bool ok = false;
    // Both ways show their own warning on failure, so a caller only has to test ok and return.
    // With wait the constructor waits for the lock; without it, it gives up at once when another
    // process holds the lock. A lock held by this very process does not count as busy.
    explicit Lock(bool wait) {
        if (wait) {
            if (VAULTEX_AccessWaitForLock(20) != 1) {
                WMShowWarning("The database is currently busy");
                return;
            }
        } else if (VAULTEX_AccessTestLock() != 0 && VAULTEX_AccessTestLock() != getpid()) {
            WMShowWarning("%s", kBusy);
            return;
        }
        VAULTEX_AccessAcquireLock();
        ok = true;
    }
    ~Lock() {
        // A constructor that gave up acquired nothing, so nothing may be released here.
        if (ok) VAULTEX_AccessReleaseLock();
    }
};

// Shows the text and, when the connector has a non-empty error message, attaches that as the
// warning's details.
void server_warning(const char* text) {
    Widget w = WMShowWarning("%s", text);
    const char* details = VAULTEX_AccessGetLastErrorMessage();
    if (w && details && *details) WMAddWarningDetailsMessage(w, "%s", details);
}

void set_label(Widget w, const std::string& text) {
    XmString s = XmStringCreateLocalized(const_cast<char*>(text.c_str()));
    XtVaSetValues(w, XmNlabelString, s, nullptr);
    // The widget keeps its own copy of the string, so this one is freed here.
    XmStringFree(s);
}

std::string field_text(Widget w) {
    // Motif returns an allocated copy of the text, which has to be released with XtFree after it
    // is copied.
    char* t = XmTextFieldGetString(w);
    std::string s = t ? t : "";
    XtFree(t);
    return s;
}

// An unset key and an empty value both come back as "". enter_connected relies on this to
// recognise a session without a saved view.
std::string config(const char* key) {
    const char* v = IWGetConfig(key);
    return v ? v : "";
}

// Takes over the connector's list: copies the names, and the details if asked for, then frees the
// strings and the array. A null list gives no names. Null fields become empty strings, so names
// and details stay equally long and can be indexed together.
std::vector<std::string> take_names(VAULTEX_AccessItem* list, int count,
                                    std::vector<std::string>* details = nullptr) {
    std::vector<std::string> names;
    for (int i = 0; list && i < count; i++) {
        names.push_back(list[i].name ? list[i].name : "");
        if (details) details->push_back(list[i].detail ? list[i].detail : "");
    }
    // Runs one entry further than the copying loop: with count 3 it frees the fields of entries 0
    // to 3. The array must therefore hold count + 1 entries, the last with null or allocated
    // fields.
    for (int i = 0; list && i <= count; i++) {
        std::free(list[i].name);
        std::free(list[i].date);
        std::free(list[i].detail);
    }
    std::free(list);
    return names;
}

// Replaces a combo box's items and selects one. When items is not empty, selected must be a valid
// index from 0; for an empty list it is ignored.
void set_items(Widget box, const std::vector<std::string>& items, int selected) {
    std::vector<XmString> strings;
    for (const std::string& i : items)
        strings.push_back(XmStringCreateLocalized(const_cast<char*>(i.c_str())));
    XtVaSetValues(box, XmNitems, strings.data(), XmNitemCount, int(strings.size()), nullptr);
    if (!strings.empty()) {
        // The drop-down is as long as its list up to ten rows: 3 items show 3 rows, 25 items show
        // 10 and scroll.
        XtVaSetValues(box, XmNvisibleItemCount, std::min(int(strings.size()), 10), nullptr);
        XmComboBoxSelectItem(box, strings[size_t(selected)]);
    } else if (Widget text = XtNameToWidget(box, "*Text")) {
        // With nothing to select, the text part would go on showing the previous name, so it is
        // emptied directly.
        XmTextFieldSetString(text, const_cast<char*>(""));
    }
    for (XmString s : strings) XmStringFree(s);
}

void image_buttons(Database* d, bool on) {
    for (Widget w : {d->details, d->download, d->view_button}) XtSetSensitive(w, on);
}

// Brings the list widget, the vectors behind it, the selection and the buttons to the empty state
// together. The connector's own selection is not touched.
void clear_images(Database* d) {
    clear_preview(d->c);
    d->images.clear();
    d->found_in.clear();
    d->image.clear();
    XmListDeleteAllItems(d->image_list);
    image_buttons(d, false);
}

// Stores the names in the same order as the widget's rows, since image_selected turns a row
// position into an index. found_in is given only for search results and then runs parallel to
// names.
void list_images(Database* d, const std::vector<std::string>& names,
                 const std::vector<std::string>& found_in = {}) {
    d->images = names;
    d->found_in = found_in;
    std::vector<XmString> strings;
    for (const std::string& n : names)
        strings.push_back(XmStringCreateLocalized(const_cast<char*>(n.c_str())));
    XmListDeleteAllItems(d->image_list);
    // Position 0 appends at the end, which keeps the order of names.
    if (!strings.empty())
        XmListAddItemsUnselected(d->image_list, strings.data(), int(strings.size()), 0);
    for (XmString s : strings) XmStringFree(s);
}

// The owner caption of a level from the client's "^"-separated text.
void show_owner(Widget caption, char* info) {
    // Takes ownership of info, which may be null. The first word is skipped: "7^ann^lab" shows
    // "ann" as the caption and puts ann and lab in the tooltip.
    std::vector<std::string> words;
    std::string text = info ? info : "";
    std::free(info);
    size_t start = 0;
    // Yields at least one word, even for empty text. The last word is the one with no separator
    // behind it, and substr with npos takes all that is left.
    for (;;) {
        size_t end = text.find('^', start);
        words.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // With fewer than three words there is no owner and group pair, so the caption is blanked
    // instead of keeping the previous owner.
    if (words.size() < 3) {
        set_label(caption, "  ");
        return;
    }
    std::string owner = words[1].substr(0, 100), group = words[2].substr(0, 100);
    set_label(caption, owner);
    WMAddToolTipToWidget(caption, "Owner: %s\nGroup: %s", owner.c_str(), group.c_str());
}

// Lists the images of the level selected in the context, so the second level has to be selected
// there first. Without a second level the list just stays empty.
void build_images(Database* d) {
    clear_images(d);
    if (d->second.empty()) return;
    int count = 0;
    VAULTEX_AccessItem* list = nullptr;
    if (VAULTEX_AccessGetImages(d->ctx, d->view, &count, &list) != 0) {
        server_warning("Failed to get list of\nImages from the database");
        return;
    }
    list_images(d, take_names(list, count));
}

// Fills the second level, selects one entry and lists its images. The callers hold the lock, and
// the first level must already be selected in the context. The remembered name is a wish only: if
// the list lacks it, the first entry is taken.
void build_second(Database* d, const std::string& remembered) {
    clear_preview(d->c);
    d->second.clear();
    d->second_items.clear();
    set_items(d->second_box, {}, 0);
    int count = 0;
    VAULTEX_AccessItem* list = nullptr;
    bool categories = d->view == 1;
    int rc = categories ? VAULTEX_AccessGetCategories(d->ctx, &count, &list)
                        : VAULTEX_AccessGetDatasets(d->ctx, &count, &list);
    if (rc != 0) {
        server_warning(categories ? "Failed to get Category list\nfrom the database"
                                  : "Failed to get Dataset list\nfrom the database");
        return;
    }
    d->second_items = take_names(list, count);
    if (!d->second_items.empty()) {
        // Starts at the first entry, so a name that is not found falls back to it. With A, B, C,
        // remembering "B" gives 1 and remembering "X" gives 0.
        size_t at = 0;
        for (size_t i = 0; i < d->second_items.size(); i++)
            if (d->second_items[i] == remembered) at = i;
        d->second = d->second_items[at];
        set_items(d->second_box, d->second_items, int(at));
        if (categories) {
            // The context is told of the choice before the owner is asked for and before
            // build_images runs, as both calls work on the context's current selection.
            VAULTEX_AccessSelectCategory(d->ctx, d->second.c_str());
            IWSetConfig("^VAULTEX_CURRENT_CATEGORY", d->second.c_str());
            show_owner(d->second_owner, VAULTEX_AccessGetCurrentCategory(d->ctx));
        } else {
            VAULTEX_AccessSelectDataset(d->ctx, d->second.c_str());
            IWSetConfig("^VAULTEX_CURRENT_DATASET", d->second.c_str());
            show_owner(d->second_owner, VAULTEX_AccessGetCurrentDataset(d->ctx));
        }
    }
    // Also reached with an empty second level; build_images then clears the rows of the previous
    // choice.
    build_images(d);
}

// Rebuilds everything from the first level down: fetches projects or category groups, selects the
// remembered or the first one, then lets build_second do the same one level lower. The callers
// hold the lock.
void build_first(Database* d, const std::string& remembered) {
    clear_preview(d->c);
    d->first.clear();
    d->first_items.clear();
    set_items(d->first_box, {}, 0);
    int count = 0;
    VAULTEX_AccessItem* list = nullptr;
    bool groups = d->view == 1;
    int rc = groups ? VAULTEX_AccessGetCategoryGroups(d->ctx, &count, &list)
                    : VAULTEX_AccessGetProjects(d->ctx, &count, &list);
    const char* failed = groups ? "Failed to get Category Group list\nfrom the database"
                                : "Failed to get Project list\nfrom the database";
    if (rc != 0) {
        server_warning(failed);
        return;
    }
    d->first_items = take_names(list, count);
    // An empty first level is reported like a failed call, since nothing below it can be browsed.
    // An empty second level, by contrast, is accepted silently.
    if (d->first_items.empty()) {
        server_warning(failed);
        return;
    }
    size_t at = 0;
    for (size_t i = 0; i < d->first_items.size(); i++)
        if (d->first_items[i] == remembered) at = i;
    d->first = d->first_items[at];
    set_items(d->first_box, d->first_items, int(at));
    if (groups) {
        // Selecting comes before build_second, which lists the categories without naming a group
        // and so depends on the context's selection.
        VAULTEX_AccessSelectCategoryGroup(d->ctx, d->first.c_str());
        IWSetConfig("^VAULTEX_CURRENT_CAT_GROUP", d->first.c_str());
        show_owner(d->first_owner, VAULTEX_AccessGetCurrentCategoryGroup(d->ctx));
        // The saved category may belong to another group. In that case build_second does not find
        // it and takes the first one.
        build_second(d, config("^VAULTEX_CURRENT_CATEGORY"));
    } else {
        VAULTEX_AccessSelectProject(d->ctx, d->first.c_str());
        IWSetConfig("^VAULTEX_CURRENT_PROJECT", d->first.c_str());
        show_owner(d->first_owner, VAULTEX_AccessGetCurrentProject(d->ctx));
        build_second(d, config("^VAULTEX_CURRENT_DATASET"));
    }
}

void relabel_levels(Database* d) {
    set_label(d->first_label, d->view == 1 ? "Category Group" : "Project");
    set_label(d->second_label, d->view == 1 ? "Category" : "Dataset");
}

// Browsing and searching exclude each other: either the two level boxes or the search field and
// button are sensitive. Without a connection all four stay insensitive, so d->connected must be up
// to date before the call.
void search_mode(Database* d, bool on) {
    d->search = on;
    XtSetSensitive(d->first_box, !on && d->connected);
    XtSetSensitive(d->second_box, !on && d->connected);
    XtSetSensitive(d->search_field, on && d->connected);
    XtSetSensitive(d->search_button, on && d->connected);
}

// Lists the images whose annotations match the search field. The callers hold the lock. With ask
// false the question about "*" is skipped, which enter_connected uses when it repeats a saved
// search.
void run_search(Database* d, bool ask) {
    clear_images(d);
    std::string text = field_text(d->search_field);
    // The old results are already gone at this point, so an empty search text leaves an empty
    // list.
    if (!d->connected || text.empty()) return;
    // Only the bare "*" is questioned; a text such as "*a*" goes straight to the server.
    if (ask && text == "*" &&
        WMConfirm("This wildcard search may return a\nvery large number of matches. Are you\nsure "
                  "you want to perform this search?") != 1)
        return;
    int count = 0;
    VAULTEX_AccessItem* list = nullptr;
    if (VAULTEX_AccessSearchImages(nullptr, text.c_str(), &count, &list) != 0) {
        server_warning("Failed to get list of\nImages from the database");
        return;
    }
    std::vector<std::string> found_in;
    // The detail text of a search result is its "project/dataset", which found_where later takes
    // apart.
    std::vector<std::string> names = take_names(list, count, &found_in);
    list_images(d, names, found_in);
    // Saved only after a search that worked, so a failed one does not replace the text that the
    // next connection restores.
    IWSetConfig("^VAULTEX_SEARCH_STRING", text.c_str());
}

// Positions count from 0 here, unlike the callback's item_position, which counts from 1: 0 and 1
// are the two views and 2 is the search.
void set_view_box(Database* d, int position) {
    XtVaSetValues(d->view_box, XmNselectedPosition, position, nullptr);
}

// Switches the page to its connected state and restores the saved view or search. It runs at
// startup, after a login, and when the poll sees a new connection.
void enter_connected(Database* d) {
    Lock lock(true);
    // connected is still false here, so the poll sees the difference again and makes another
    // attempt.
    if (!lock.ok) return;
    // Set first, because search_mode and run_search below do nothing useful while it is false.
    d->connected = true;
    set_label(d->connect, "<<< Disconnect from the Database");
    // Turns on every control; search_mode then turns off the half that does not fit the mode.
    for (Widget w : d->controls) XtSetSensitive(w, True);
    std::string view = config("^VAULTEX_CURRENT_VIEW");
    int searching = 0;
    IWGetConfigBoolean("^VAULTEX_DOING_SEARCH", &searching);
    if (!view.empty()) {
        XmTextFieldSetString(d->search_field,
                             const_cast<char*>(config("^VAULTEX_SEARCH_STRING").c_str()));
        // Any value other than "CGCI" means projects and datasets. That includes "SEARCH", which
        // choose_image stores for a search result.
        d->view = view == "CGCI" ? 1 : 0;
        // The context has to know the view before the lists of that view are fetched.
        VAULTEX_AccessSetImageView(d->ctx, d->view);
        relabel_levels(d);
        set_view_box(d, searching ? 2 : d->view);
        search_mode(d, searching != 0);
        if (searching)
            run_search(d, false);
        else
            build_first(d, config(d->view == 1 ? "^VAULTEX_CURRENT_CAT_GROUP"
                                               : "^VAULTEX_CURRENT_PROJECT"));
        return;
    }
    // No view was saved yet: the current one is written down as the starting point and browsing
    // begins at the first entries.
    IWSetConfig("^VAULTEX_CURRENT_VIEW", d->view == 1 ? "CGCI" : "PDI");
    IWSetConfigBoolean("^VAULTEX_DOING_SEARCH", 0);
    search_mode(d, false);
    build_first(d, "");
}

// Changes the page only. The context belongs to the caller, and connect_button replaces it before
// coming here.
void enter_disconnected(Database* d) {
    d->connected = false;
    set_label(d->connect, ">>> Connect to the Database");
    for (Widget w : d->controls) XtSetSensitive(w, False);
    clear_images(d);
}

void poll_connection(XtPointer client, XtIntervalId*) {
    auto* d = static_cast<Database*>(client);
    // An Xt timeout fires once, so its id is dead by now. Clearing it keeps free_database from
    // removing a timer that no longer exists.
    d->poll = 0;
    // The worker thread uses the connector during a download, so the check is left out, but the
    // timer keeps running.
    if (!d->downloading) {
        bool now = VAULTEX_AccessConnected(nullptr, nullptr, nullptr) != 0;
        // Acts on a change only. This also catches a connection that was made or dropped without
        // this page's button.
        if (now != d->connected) {
            if (now)
                enter_connected(d);
            else
                enter_disconnected(d);
        }
    }
    // Armed again after the work, so two polls cannot overlap and the next comes 500 ms after this
    // one ends.
    d->poll = XtAppAddTimeOut(state().app, 500, poll_connection, d);
}

// ---- connecting ----

struct ConnectDialog {
    // Room for the 100 characters that the fields accept and the terminating null.
    char host[101] = "", user[101] = "", password[101] = "";
    int answer = 0;  // 1 connect, -1 cancel
};

// Serves both the Connect button and the password field, so activating that field also submits. It
// only records the answer; log_in's loop does the work.
void connect_pressed(void* client) {
    static_cast<ConnectDialog*>(client)->answer = 1;
}
void cancel_connect(void* client) {
    static_cast<ConnectDialog*>(client)->answer = -1;
}

// Asks for host, user and password and connects; true when connected.
bool log_in(Database* d) {
    ConnectDialog dialog;
    std::snprintf(dialog.host, sizeof dialog.host, "%s", config("CT_VAULTEX_HOST").c_str());
    std::snprintf(dialog.user, sizeof dialog.user, "%s", config("CT_VAULTEX_USER").c_str());
    // The dialog is laid out with the same global layout state as other forms. It is saved here
    // and put back on both ways out, so that a form under construction can continue where it was.
    LayoutCursor cursor = save_cursor();
    WMSetMostRecentShell(d->c->shell);
    Widget form = WMInitDialogBox("Connect to WDS Database", 1);
    if (!form) {
        restore_cursor(cursor);
        return false;
    }
    WMStartForm(1, "Database Connection");
    WMStartTable(2, 2, 1);
    WMAddInfoButton("Database Host Name", nullptr);
    WMAddToolTip("WDS Database Server's Host Name");
    Widget host = WMAddCharField(dialog.host, 100, 20, nullptr, nullptr, 0, 0);
    WMAddInfoButton("User / Password", nullptr);
    WMAddToolTip("Database Username and Password");
    WMStartForm(0, "login");
    Widget user = WMAddCharField(dialog.user, 100, 10, nullptr, nullptr, 0, 0);
    Widget password = WMAddPasswordField(dialog.password, 100, 10, connect_pressed, &dialog, 0, 0);
    WMEndForm();
    WMEndTable();
    WMEndForm();
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMAddFuncButton("Connect", connect_pressed, &dialog, 0, 0);
    WMAddToolTip("Connect to the WDS Database");
    WMAddDoneButton("Cancel", cancel_connect, &dialog, 0, 0);
    restore_cursor(cursor);
    WMDisplayDialogBox(form, 1);
    // The keyboard focus goes to the first field still to be filled: host, then user, and the
    // password when both are known from the configuration.
    XmProcessTraversal(!dialog.host[0]   ? host
                       : !dialog.user[0] ? user
                                         : password,
                       XmTRAVERSE_CURRENT);
    bool connected = false;
    // Each pass handles one press. "continue" leaves the dialog open for another try, "break"
    // gives up, and a successful attempt ends the loop.
    while (!connected) {
        // Without this reset a failed attempt would be repeated at once with the old answer.
        dialog.answer = 0;
        while (dialog.answer == 0) serve_next_event();
        if (dialog.answer < 0) break;
        // Lives for one pass only, so the lock is not held while the user is typing.
        Lock lock(false);
        if (!lock.ok) continue;
        if (VAULTEX_AccessAttachToSession() != 0) {
            WMShowWarning("Could not attach to VAULTEX_Connector");
            break;
        }
        char *h = nullptr, *u = nullptr, *p = nullptr;
        // The session may already be connected. Then its password is taken over, the three
        // returned strings are freed, and what was typed is neither used nor saved.
        if (VAULTEX_AccessConnected(&h, &u, &p)) {
            d->password = p ? p : "";
            std::free(h);
            std::free(u);
            std::free(p);
            connected = true;
            break;
        }
        std::string host_name = dialog.host, user_name = dialog.user;
        if (host_name.empty() || user_name.empty()) {
            WMShowWarning(
                "You must provide a Database Host Name\nand Username to access the database.");
            continue;
        }
        if (VAULTEX_AccessConnect(d->ctx, host_name.c_str(), user_name.c_str(), dialog.password) !=
            0) {
            server_warning("Failed to connect to the database");
            continue;
        }
        d->password = dialog.password;
        // Host and user are remembered only once they have worked. The password is not written to
        // the configuration.
        IWSetConfig("CT_VAULTEX_HOST", host_name.c_str());
        IWSetConfig("CT_VAULTEX_USER", user_name.c_str());
        IWSaveUserConfig();
        connected = true;
    }
    std::memset(dialog.password, 0, sizeof dialog.password);
    // The fields were created on the buffers of the local dialog variable, so the form has to go
    // before this function returns.
    WMAbandonDialog(form);
    XtDestroyWidget(XtParent(form));
    return connected;
}

// One button for both directions: disconnects when connected, otherwise asks for a login.
void connect_button(Widget, XtPointer client, XtPointer) {
    auto* d = static_cast<Database*>(client);
    // Only a test, since the lock itself is taken further down, by the disconnect branch or by
    // log_in for each attempt.
    if (VAULTEX_AccessTestLock() != 0 && VAULTEX_AccessTestLock() != getpid()) {
        WMShowWarning("%s", kBusy);
        return;
    }
    if (!d->ctx) d->ctx = VAULTEX_AccessGetContext();
    if (VAULTEX_AccessAttachToSession() != 0) {
        WMShowWarning("Could not attach to VAULTEX_Connector");
        return;
    }
    if (d->connected) {
        {
            // The block ends the lock before the context is replaced and the page is reset. Its
            // early returns release it as well.
            Lock lock(false);
            if (!lock.ok) return;
            if (VAULTEX_AccessDisconnect(d->ctx) != 0) {
                server_warning("Failed to disconnect from the database");
                return;
            }
        }
        // The characters are overwritten first because clear only sets the length and leaves the
        // buffer as it was.
        d->password.assign(d->password.size(), '\0');
        d->password.clear();
        VAULTEX_AccessFreeContext(d->ctx);
        // A new context follows at once, since later handlers pass d->ctx on without testing it.
        d->ctx = VAULTEX_AccessGetContext();
        enter_disconnected(d);
        return;
    }
    // log_in has released its lock by the time it returns, and enter_connected takes one of its
    // own.
    if (log_in(d)) enter_connected(d);
}

// ---- views and levels ----

int selected_position(XtPointer call) {
    auto* cb = static_cast<XmComboBoxCallbackStruct*>(call);
    return cb ? cb->item_position : 0;  // from 1; 0 for typed text
}

// Positions 1 and 2 choose view 0 and 1, position 3 the annotation search. A search leaves d->view
// alone, so the level captions and the saved view remain those of the last browsing mode.
void view_chosen(Widget, XtPointer client, XtPointer call) {
    auto* d = static_cast<Database*>(client);
    int position = selected_position(call);
    if (position < 1) return;
    bool searching = position == 3;
    if (!searching) {
        d->view = position - 1;
        relabel_levels(d);
        IWSetConfig("^VAULTEX_CURRENT_VIEW", d->view == 1 ? "CGCI" : "PDI");
    }
    IWSetConfigBoolean("^VAULTEX_DOING_SEARCH", searching);
    search_mode(d, searching);
    // The old context carries the selections of the previous view. The new one starts without them
    // and is given the view below, before anything is listed.
    if (d->ctx) VAULTEX_AccessFreeContext(d->ctx);
    d->ctx = VAULTEX_AccessGetContext();
    clear_images(d);
    // The mode is already saved at this point, so the next connection opens with it.
    if (!d->connected) return;
    Lock lock(true);
    if (!lock.ok) return;
    VAULTEX_AccessSetImageView(d->ctx, d->view);
    if (searching)
        run_search(d, true);
    else
        build_first(
            d, config(d->view == 1 ? "^VAULTEX_CURRENT_CAT_GROUP" : "^VAULTEX_CURRENT_PROJECT"));
}

void first_chosen(Widget, XtPointer client, XtPointer call) {
    auto* d = static_cast<Database*>(client);
    int position = selected_position(call);
    // Typed text arrives as position 0 and is ignored. The upper bound keeps the index inside the
    // vector.
    if (position < 1 || position > int(d->first_items.size()) || !d->connected) return;
    Lock lock(true);
    if (!lock.ok) return;
    // Goes from the image upwards and passes null for the lower levels before build_first selects
    // a new name at the top.
    VAULTEX_AccessSelectImage(d->ctx, nullptr);
    if (d->view == 1)
        VAULTEX_AccessSelectCategory(d->ctx, nullptr);
    else
        VAULTEX_AccessSelectDataset(d->ctx, nullptr);
    // The chosen name is passed as the remembered one, so the list is fetched afresh and the same
    // entry is selected again. If it has disappeared from the server, the first entry is taken.
    build_first(d, d->first_items[size_t(position - 1)]);
}

// Like first_chosen one level lower: the second list is fetched again, while the first level stays
// selected in the context.
void second_chosen(Widget, XtPointer client, XtPointer call) {
    auto* d = static_cast<Database*>(client);
    int position = selected_position(call);
    if (position < 1 || position > int(d->second_items.size()) || !d->connected) return;
    Lock lock(true);
    if (!lock.ok) return;
    build_second(d, d->second_items[size_t(position - 1)]);
}

// Called for the Search button and for Return in the search field.
void search_pressed(Widget, XtPointer client, XtPointer) {
    auto* d = static_cast<Database*>(client);
    Lock lock(true);
    if (lock.ok) run_search(d, true);
}

// ---- images ----

// The thumbnail of the shown section, decoded into the preview.
bool load_thumbnail(Database* d, Preview& p) {
    // Fetches a JPEG in a shared memory block, decodes it to RGB and passes it to show_picture. A
    // failure at any stage gives a warning and false, and the picture is left as it was.
    void* block = nullptr;
    int bytes = 0;
    // Limits the section to what exists: z 7 of 5 sections becomes 4, and a count of 0 still gives
    // section 0.
    int z = std::clamp(p.z, 0, std::max(p.nz - 1, 0)),
        t = std::clamp(p.t, 0, std::max(p.nt - 1, 0));
    if (VAULTEX_AccessGetImageThumbnail(d->ctx, kPreviewSide, kPreviewSide, z, t, &block, &bytes) !=
            0 ||
        !block) {
        server_warning("Failed to get image thumbnail from the database.");
        return false;
    }
    // Sized for the largest picture that can be asked for, with three bytes a pixel; the real
    // picture may be smaller.
    std::vector<unsigned char> rgb(size_t(kPreviewSide) * kPreviewSide * 3);
    int ok = WMDecodeJpegThumb(nullptr, static_cast<unsigned char*>(block), bytes, kPreviewSide,
                               kPreviewSide, 0, rgb.data());
    int width = 0, height = 0, components = 0;
    if (ok) jpeg_size(static_cast<unsigned char*>(block), bytes, &width, &height, &components);
    // The block is freed once both the decoder and jpeg_size have read it, and before the checks,
    // so the failure path does not leak it.
    IWFreeSHM(block);
    if (!ok || width < 1 || height < 1 || (components != 1 && components != 3)) {
        server_warning("Failed to get image thumbnail from the database.");
        return false;
    }
    size_t pixels = size_t(width) * height;
    // The grey values lie packed at the start of the same buffer, so they are spread from the end
    // backwards. Pixel 2 goes to bytes 6 to 8 while bytes 0 and 1 are still unread; going
    // forwards, pixel 0 would overwrite the values of pixels 1 and 2.
    if (components == 1)  // grey: the same value in the three channels
        for (size_t i = pixels; i-- > 0;) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = rgb[i];
    // Drops the unused tail, so the vector holds exactly width x height x 3 bytes.
    rgb.resize(pixels * 3);
    show_picture(d->c, rgb, width, height);
    return true;
}

// The project and dataset a search found the image in ("project/dataset").
bool found_where(const Database* d, size_t index, std::string* project, std::string* dataset) {
    // Splits at the first slash: "lab/day1" gives "lab" and "day1", and "lab" alone gives an empty
    // dataset. While browsing, found_in is empty, so the result is false and the output strings
    // stay untouched.
    if (index >= d->found_in.size()) return false;
    const std::string& where = d->found_in[index];
    size_t slash = where.find('/');
    *project = where.substr(0, slash);
    *dataset = slash == std::string::npos ? "" : where.substr(slash + 1);
    return true;
}

// Runs for each change in the list: selects the image in the context, shows its data, sets up the
// section range and loads the first thumbnail.
void image_selected(Widget, XtPointer client, XtPointer call) {
    auto* d = static_cast<Database*>(client);
    auto* cb = static_cast<XmListCallbackStruct*>(call);
    int position = cb->item_position;
    clear_preview(d->c);
    // In a single-selection list a second click on a row takes the selection away, which arrives
    // here with a count of 0.
    if (cb->selected_item_count == 0 || position < 1 || position > int(d->images.size())) {
        d->image.clear();
        image_buttons(d, false);
        return;
    }
    Lock lock(true);
    if (!lock.ok) return;
    d->image = d->images[size_t(position - 1)];
    std::string found_project, found_dataset;
    // Search results may come from different projects, so the context is first pointed to the
    // image's own project and dataset. Only then can the image be selected by its name.
    if (d->search && found_where(d, size_t(position - 1), &found_project, &found_dataset)) {
        VAULTEX_AccessSetImageView(d->ctx, 0);
        VAULTEX_AccessSelectProject(d->ctx, found_project.c_str());
        VAULTEX_AccessSelectDataset(d->ctx, found_dataset.c_str());
    }
    VAULTEX_AccessSelectImage(d->ctx, d->image.c_str());
    int own = 0, nx = 0, ny = 0, nz = 0, nw = 0, nt = 0;
    char *owner = nullptr, *group = nullptr, *created = nullptr, *modified = nullptr;
    char *project = nullptr, *dataset = nullptr, *cgroup = nullptr, *category = nullptr;
    void* annotation = nullptr;
    int64_t bytes = 0;
    if (VAULTEX_AccessGetPreviewInfo(d->ctx, &own, &nx, &ny, &nz, &nw, &nt, &owner, &group,
                                     &created, &modified, &bytes, &project, &dataset, &cgroup,
                                     &category, &annotation) != 0) {
        server_warning("Failed to get preview information\nfrom the database");
        return;
    }
    // The annotation comes in shared memory and needs IWFreeSHM, unlike the other strings, which
    // go through free below.
    if (annotation) IWFreeSHM(annotation);
    d->own_format = own != 0;
    // At least one section and one time point, so the preview's range is not empty. The
    // information label below still shows the counts as reported.
    d->nz = std::max(nz, 1);
    d->nt = std::max(nt, 1);
    d->file_bytes = bytes;
    char info[96];
    std::snprintf(info, sizeof info, "Z=%d W=%d T=%d", nz, nw, nt);
    show_information(d->c, created ? created : "", modified ? modified : "",
                     size_text(double(bytes)), info);
    for (char* s : {owner, group, created, modified, project, dataset, cgroup, category})
        std::free(s);
    image_buttons(d, true);
    Preview& p = d->c->preview;
    // The range and position are set before load_thumbnail, which reads them from p.
    p.nz = d->nz;
    p.nt = d->nt;
    p.t = 0;
    // A stack in the program's own format opens at its middle section: 5 sections give index 2.
    // With one or two sections, or another format, it starts at 0.
    p.z = d->own_format && d->nz > 2 ? d->nz / 2 : 0;
    if (!d->own_format) std::printf("LV Header is NULL\n");
    // The function captures d, so free_database removes it before d is deleted.
    p.loader = [d](Preview& preview) { return load_thumbnail(d, preview); };
    load_thumbnail(d, p);
}

// Shared end of the View button and a double click: checks the selection, builds the database
// path, saves where the user was and closes the chooser. Each early return leaves the chooser
// open.
void choose_image(Database* d) {
    if (d->image.empty()) {
        WMConfirmError("You must choose an image or Cancel");
        return;
    }
    if (!d->own_format) {
        WMShowWarning("Celestor can only open Celestor-formatted files.");
        return;
    }
    std::string path;
    // While browsing, the path comes from the two chosen levels. In search mode these do not
    // describe the image, so its place is taken from the search result.
    if (!d->search) {
        if (d->first.empty() || d->second.empty()) {
            WMConfirmError("You must choose an image or Cancel");
            return;
        }
        path = database_path(d->view, d->first, d->second, d->image);
        IWSetConfig("^VAULTEX_CURRENT_VIEW", d->view == 1 ? "CGCI" : "PDI");
        IWSetConfig(d->view == 1 ? "^VAULTEX_CURRENT_CAT_GROUP" : "^VAULTEX_CURRENT_PROJECT",
                    d->first.c_str());
        IWSetConfig(d->view == 1 ? "^VAULTEX_CURRENT_CATEGORY" : "^VAULTEX_CURRENT_DATASET",
                    d->second.c_str());
    } else {
        Lock lock(true);
        if (!lock.ok) return;
        std::string p, s;
        size_t index = 0;
        while (index < d->images.size() && d->images[index] != d->image) index++;
        found_where(d, index, &p, &s);
        // Also covers the case where found_where had no entry, as p and s are then still empty.
        if (p.empty()) {
            WMShowWarning("Could not determine Project for Image %s", d->image.c_str());
            return;
        }
        if (s.empty()) {
            WMShowWarning("Could not determine Dataset for Image %s", d->image.c_str());
            return;
        }
        path = database_path(0, p, s, d->image);
        // Read back as view 0 by enter_connected; whether the search itself is restored depends on
        // ^VAULTEX_DOING_SEARCH.
        IWSetConfig("^VAULTEX_CURRENT_VIEW", "SEARCH");
        IWSetConfig("^VAULTEX_CURRENT_PROJECT", p.c_str());
        IWSetConfig("^VAULTEX_CURRENT_DATASET", s.c_str());
    }
    std::string text = field_text(d->search_field);
    if (!text.empty()) IWSetConfig("^VAULTEX_SEARCH_STRING", text.c_str());
    d->c->chosen = path;
    // Marks chosen as a database path, so run_database_inline does not save the directory and
    // pattern for it.
    d->c->database_path = true;
    finish_chooser(d->c, true);
}

void view_pressed(Widget, XtPointer client, XtPointer) {
    choose_image(static_cast<Database*>(client));
}

void image_activated(Widget, XtPointer client, XtPointer) {
    choose_image(static_cast<Database*>(client));
}

void details_pressed(Widget, XtPointer client, XtPointer) {
    auto* d = static_cast<Database*>(client);
    if (d->image.empty()) return;
    int own = 0, nx = 0, ny = 0, nz = 0, nw = 0, nt = 0;
    char *owner = nullptr, *group = nullptr, *created = nullptr, *modified = nullptr;
    char *project = nullptr, *dataset = nullptr, *cgroup = nullptr, *category = nullptr;
    void* annotation = nullptr;
    int64_t bytes = 0;
    {
        // The lock covers only the query. It is released at the end of this block, before the
        // dialog waits for the user.
        Lock lock(true);
        if (!lock.ok) return;
        VAULTEX_AccessSelectImage(d->ctx, d->image.c_str());
        if (VAULTEX_AccessGetPreviewInfo(d->ctx, &own, &nx, &ny, &nz, &nw, &nt, &owner, &group,
                                         &created, &modified, &bytes, &project, &dataset, &cgroup,
                                         &category, &annotation) != 0) {
            server_warning("Could not get image details from the database.");
            return;
        }
    }
    auto text = [](const char* s) { return std::string(s ? s : ""); };
    char size[64];
    // Up to 1023 the size is shown in bytes, from 2^30 on in Gb, and in between in Mb: 1572864
    // gives "1.50 Mb" and 1073741824 gives "1.00 Gb".
    if (bytes <= 1023)
        std::snprintf(size, sizeof size, "%lld bytes", (long long)bytes);
    else if (bytes > (int64_t(1) << 30) - 1)
        std::snprintf(size, sizeof size, "%.2f Gb", double(bytes) / double(1 << 30));
    else
        std::snprintf(size, sizeof size, "%.2f Mb", double(bytes) / double(1 << 20));
    // The 11 rows match the size given to WMStartTable below; a new row needs both numbers
    // changed. Everything is copied into strings here, so the connector's memory can be freed
    // before the dialog opens.
    std::string rows[11][2] = {
        {"Owner", text(owner)},
        {"Group", text(group)},
        {"Creation or Acquisition Date", text(created)},
        {"Modification Date", text(modified)},
        {"Width, Height", std::to_string(nx) + ", " + std::to_string(ny)},
        {"Z-Sections, Channels, Time Points",
         std::to_string(nz) + ", " + std::to_string(nw) + ", " + std::to_string(nt)},
        {"File Size", size},
        {"Project", text(project)},
        {"Dataset", text(dataset)},
        {"Category Group", text(cgroup)},
        {"Category", text(category)},
    };
    std::string notes = annotation ? static_cast<const char*>(annotation) : "";
    if (annotation) IWFreeSHM(annotation);
    for (char* s : {owner, group, created, modified, project, dataset, cgroup, category})
        std::free(s);
    LayoutCursor cursor = save_cursor();
    WMSetMostRecentShell(d->c->shell);
    std::string title = "WDS Image Details: " + d->image;
    Widget form = WMInitDialogBox(title.c_str(), 1);
    if (!form) {
        restore_cursor(cursor);
        return;
    }
    WMStartTable(11, 2, 1);
    for (auto& r : rows) {
        WMAddInfoButton(r[0].c_str(), nullptr);
        if (r[0] == "Creation or Acquisition Date")
            WMAddToolTip(
                "Date the image was acquired\nor last created in the Database (older "
                "images)");
        if (r[0] == "Modification Date") WMAddToolTip("Date the image was a last modified.");
        WMAddInfoButton(r[1].c_str(), nullptr);
    }
    WMEndTable();
    WMNewRow();
    WMAddInfoButton("Image Annotations", nullptr);
    WMNewRow();
    Widget scrolled =
        XmCreateScrolledText(current_form, const_cast<char*>("annotations"), nullptr, 0);
    XtVaSetValues(scrolled, XmNeditable, False, XmNeditMode, XmMULTI_LINE_EDIT, XmNvalue,
                  notes.c_str(), nullptr);
    // XmCreateScrolledText returns the text widget; its parent is the scrolled window, which gets
    // the size and the place in the form.
    XtVaSetValues(XtParent(scrolled), XmNwidth, 400, XmNheight, 110, nullptr);
    XtManageChild(scrolled);
    place_widget(XtParent(scrolled));
    WMNewRow();
    // Static, because the callback is a lambda without captures and can reach it only that way. It
    // is reset for each dialog, as it still holds 1 from the last one.
    static int done = 0;
    done = 0;
    WMAddDoneButton(
        "Done", [](void*) { done = 1; }, nullptr, 0, 0);
    restore_cursor(cursor);
    WMDisplayDialogBox(form, 1);
    while (!done) serve_next_event();
    WMAbandonDialog(form);
    XtDestroyWidget(XtParent(form));
}

// ---- download ----

struct Download {
    // Shared by the worker thread, the cancel button and the progress bar. download_pressed
    // deletes it after the thread has been joined and the form has been given up.
    Database* d = nullptr;
    std::string target, temp, staged_prefix;
    int64_t expected = 0;
    // The worker stores result first and finished last, so a reader that sees finished also finds
    // the result in place.
    std::atomic<bool> finished{false};
    // Stays -1 when the worker is never started, which counts as not complete.
    std::atomic<int> result{-1};
    // Touched only by the event-loop thread, in the button's callback and in the waiting loop, so
    // it need not be atomic.
    bool cancelled = false;
    int percent = 0;
    Widget form = nullptr, bar = nullptr;
};

// The bytes written so far: the connector stages the copy beside the target
// under a name of its own before it takes the target's name.
int64_t written(const Download& dl) {
    struct stat st;
    // Takes the largest of the temporary file and the staged files. While the temporary file is
    // still empty and a staged one has 4 MB, the answer is 4 MB.
    int64_t best = stat(dl.temp.c_str(), &st) == 0 ? st.st_size : 0;
    std::string folder = dl.temp.substr(0, dl.temp.rfind('/'));
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            if (std::strncmp(e->d_name, dl.staged_prefix.c_str(), dl.staged_prefix.size()) != 0)
                continue;
            if (stat((folder + "/" + e->d_name).c_str(), &st) == 0)
                best = std::max<int64_t>(best, st.st_size);
        }
        closedir(dir);
    }
    return best;
}

// Body of the worker thread. It makes no widget calls and holds the session lock for the whole
// transfer.
void run_download(Download* dl) {
    VAULTEX_AccessAcquireLock();
    dl->result = VAULTEX_AccessDownloadCurrentFile(dl->d->ctx, dl->temp.c_str());
    VAULTEX_AccessReleaseLock();
    dl->finished = true;
}

// Asks for a folder, downloads to a temporary name there while serving events, and renames the
// file to its target only when it is complete. Until that rename an existing target stays
// unchanged.
void download_pressed(Widget, XtPointer client, XtPointer) {
    auto* d = static_cast<Database*>(client);
    if (d->image.empty()) return;
    if (VAULTEX_AccessTestLock() != 0 && VAULTEX_AccessTestLock() != getpid()) {
        WMShowWarning("%s", kBusy);
        return;
    }
    // Starts in the folder of the last download, or in the default directory if there was none.
    std::string start = config("^VAULTEX_LAST_DOWNLOAD_DIR");
    if (start.empty()) {
        char dir[256] = "", pat[256] = "";
        WMGetDefDirPat(dir, pat);
        start = dir;
    }
    WMSetMostRecentShell(d->c->shell);
    WMSetGetFileTitle("Choose Destination Folder");
    char folder[256] = "";
    if (WMGetFolder(folder, start.c_str()) != 1) return;
    std::string dir = folder;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    IWSetConfig("^VAULTEX_LAST_DOWNLOAD_DIR", dir.c_str());
    change_directory(d->c, dir);
    std::string name = download_name(d->image);
    if (name.empty()) {
        WMShowWarning("The image name\n%s\ncannot be used as a file name.", d->image.c_str());
        return;
    }
    // A root folder is replaced by an empty prefix, giving "/img.dv" and not "//img.dv".
    std::string target = (dir == "/" ? "" : dir) + "/" + name;
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        // The old file is replaced only when the new one is complete.
        char question[600];
        std::snprintf(question, sizeof question,
                      "Output File\n   %s\nExists. Do you want to Overwrite it?", target.c_str());
        if (WMQuestion(question, "Overwrite", nullptr) != 1) return;
    }
    if (access(dir.c_str(), W_OK) != 0) {
        WMShowWarning("You do not have permission to create file:\n%s", target.c_str());
        return;
    }
    auto* dl = new Download;
    dl->d = d;
    dl->target = target;
    dl->expected = d->file_bytes;
    // In the same folder as the target, so that the final rename stays within one file system and
    // replaces the target in one step.
    dl->temp = (dir == "/" ? "" : dir) + "/." + name + ".download.XXXXXX";
    // Fills in the six X characters in the string itself and creates the file, so the name is
    // taken from here on. Only the name is needed, and the descriptor is closed again.
    int fd = mkstemp(dl->temp.data());
    if (fd < 0) {
        WMShowWarning("You do not have permission to create file:\n%s", target.c_str());
        delete dl;
        return;
    }
    close(fd);
    // For the temporary name ".img.dv.download.Ab12Cd" the staged files start with
    // "..img.dv.download.Ab12Cd.part.", which written looks for.
    dl->staged_prefix = "." + dl->temp.substr(dl->temp.rfind('/') + 1) + ".part.";

    WMInstallWaitCursor(nullptr);
    LayoutCursor cursor = save_cursor();
    WMSetMostRecentShell(d->c->shell);
    dl->form = WMInitDialogBox("Download from WDS", 1);
    WMSetOffset(10, 10, 10, 10);
    WMAddInfoButton("Downloading File: ", nullptr);
    WMAddInfoButton(name.c_str(), nullptr);
    WMNewRow();
    dl->bar = WMAddStatusBar("", 500, 100, &dl->percent, 0, 0);
    if (dl->bar) XtVaSetValues(dl->bar, XmNheight, 30, nullptr);
    WMNewRow();
    Widget cancel = WMAddFuncButton(
        "Cancel Download",
        [](void* p) {
            auto* x = static_cast<Download*>(p);
            // The flag covers a cancel before the worker has started; the call asks the connector
            // to stop a transfer already under way. The form stays until the loop below has ended.
            x->cancelled = true;
            VAULTEX_AccessCancelDownload(x->d->ctx);
        },
        dl, 0, 0);
    Dimension w = 0;
    XtVaGetValues(cancel, XmNwidth, &w, nullptr);
    // Centres the button under the 500 wide bar: a width of 120 gives an offset of 190. A button
    // wider than the bar starts at 0.
    XtVaSetValues(cancel, XmNleftOffset, std::max(0, 250 - int(w) / 2), nullptr);
    WMSetOffset(0, 0, 0, 0);
    restore_cursor(cursor);
    WMDisplayDialogBox(dl->form, 1);

    // Set before events are served again, so that the poll keeps away from the connector.
    d->downloading = true;
    std::thread worker;
    bool started = false;
    // The worker starts half a second after the dialog shows.
    auto begin = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    // Does not block on events, because the end of the worker and the progress arrive without one.
    // The pause at the bottom keeps it from spinning.
    while (!started || !dl->finished) {
        WMServePendingEvents();
        if (!started && std::chrono::steady_clock::now() >= begin) {
            // Cancelled during the first half second: no thread is started, and the loop ends with
            // result still -1.
            if (dl->cancelled) {
                dl->finished = true;
                started = true;
                continue;
            }
            worker = std::thread(run_download, dl);
            started = true;
        }
        // Without a known size there is no percentage to show, and the division would be by zero.
        if (dl->expected > 0) {
            // Computed in 64 bits and limited to 100: 3000000 of 12000000 bytes gives 25.
            int percent = int(std::min<int64_t>(100, written(*dl) * 100 / dl->expected));
            if (percent != dl->percent) {
                dl->percent = percent;
                if (dl->bar) WMUpdateField(dl->bar);
            }
        }
        usleep(5000);
    }
    // The thread uses dl until it ends, so it is joined before dl is examined and deleted. After
    // an early cancel there is no thread to join.
    if (worker.joinable()) worker.join();
    d->downloading = false;
    WMResetCursor(nullptr);
    // A good return code is not enough: the file must also have the expected size, if one is
    // known, and the user must not have cancelled.
    bool complete = dl->result == 0 && !dl->cancelled && stat(dl->temp.c_str(), &st) == 0 &&
                    (dl->expected <= 0 || st.st_size == dl->expected);
    // A failed rename counts as a failed download, so the temporary file is removed and the user
    // is told.
    if (complete && std::rename(dl->temp.c_str(), dl->target.c_str()) != 0) complete = false;
    if (!complete) unlink(dl->temp.c_str());
    relist(d->c);
    WMAbandonDialog(dl->form);
    XtDestroyWidget(XtParent(dl->form));
    // Worked out before dl is deleted. A cancelled download ends without a warning.
    bool failed = !complete && !dl->cancelled;
    delete dl;
    if (failed) server_warning("Failed to download file\nfrom the database");
}

// d goes to the callback as client data. A button whose callback needs something else, such as
// Cancel, passes a null cb and adds its own.
Widget button(Widget parent, const char* label, const char* tip, XtCallbackProc cb, Database* d) {
    XmString s = XmStringCreateLocalized(const_cast<char*>(label));
    Widget b = XtVaCreateManagedWidget("button", xmPushButtonWidgetClass, parent, XmNlabelString, s,
                                       nullptr);
    XmStringFree(s);
    // Passed through "%s", so a percent sign in the tip is not read as a format.
    if (tip) WMAddToolTipToWidget(b, "%s", tip);
    if (cb) XtAddCallback(b, XmNactivateCallback, cb, d);
    name_window(b);
    return b;
}

Widget caption(Widget parent, const char* text, const char* tip = nullptr) {
    XmString s = XmStringCreateLocalized(const_cast<char*>(text));
    Widget l = XtVaCreateManagedWidget("caption", xmLabelWidgetClass, parent, XmNlabelString, s,
                                       XmNalignment, XmALIGNMENT_BEGINNING, nullptr);
    XmStringFree(s);
    if (tip) WMAddToolTipToWidget(l, "%s", tip);
    name_window(l);
    return l;
}

Widget combo(Widget parent, const char* name, XtCallbackProc cb, Database* d) {
    Widget box = XtVaCreateManagedWidget(name, xmComboBoxWidgetClass, parent, XmNcomboBoxType,
                                         XmDROP_DOWN_LIST, XmNcolumns, 24, nullptr);
    XtAddCallback(box, XmNselectionCallback, cb, d);
    return box;
}

}  // namespace

// Builds the widgets and the Database behind them, with everything but Connect, Help and Cancel
// insensitive. No connector call is made here; start_database gets the context and starts the
// poll.
void build_database_page(Chooser* c, Widget page) {
    auto* d = new Database;
    d->c = c;
    c->db = d;
    d->page = page;
    Widget col = XtVaCreateManagedWidget(
        "database", xmRowColumnWidgetClass, page, XmNorientation, XmVERTICAL, XmNtopAttachment,
        XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
        XmNbottomAttachment, XmATTACH_FORM, nullptr);
    d->connect = button(col, ">>> Connect to the Database", nullptr, connect_button, d);
    // In a horizontal RowColumn the four "columns" are rows. The twelve children fill them three
    // at a time in the order of creation, which is why the first row ends with a blank caption.
    Widget table = XtVaCreateManagedWidget("table", xmRowColumnWidgetClass, col, XmNorientation,
                                           XmHORIZONTAL, XmNpacking, XmPACK_COLUMN, XmNnumColumns,
                                           4, XmNisAligned, False, nullptr);
    caption(table, "Database View", "Choose How to View The Database Hierarchies");
    d->view_box = combo(table, "view_box", view_chosen, d);
    set_items(
        d->view_box,
        {"Project / Dataset / Image", "CategoryGroup / Category / Image", "Search Annotations"}, 0);
    caption(table, " ");
    d->first_label = caption(table, "Project");
    d->first_box = combo(table, "first_level", first_chosen, d);
    d->first_owner = caption(table, "<owner>");
    d->second_label = caption(table, "Dataset");
    d->second_box = combo(table, "second_level", second_chosen, d);
    d->second_owner = caption(table, "<owner>");
    caption(table, "Search Annotations For",
            "Wildcards are \"*\" (any characters)\nand \"?\" (single character). \nExample: "
            "*mitotic*   would select all images\nwith the word \"mitotic\" in any of their "
            "annotations.");
    d->search_field = XtVaCreateManagedWidget("search_text", xmTextFieldWidgetClass, table,
                                              XmNcolumns, 20, XmNmaxLength, 100, nullptr);
    name_window(d->search_field);
    XtAddCallback(d->search_field, XmNactivateCallback, search_pressed, d);
    d->search_button = button(table, "     Search       ", nullptr, search_pressed, d);
    caption(col, "Available Images");
    Arg args[3];
    int n = 0;
    XtSetArg(args[n], XmNvisibleItemCount, 8), n++;
    XtSetArg(args[n], XmNselectionPolicy, XmSINGLE_SELECT), n++;
    d->image_list = XmCreateScrolledList(col, const_cast<char*>("image_list"), args, n);
    XtVaSetValues(XtParent(d->image_list), XmNwidth, 400, nullptr);
    XtManageChild(d->image_list);
    XtAddCallback(d->image_list, XmNsingleSelectionCallback, image_selected, d);
    XtAddCallback(d->image_list, XmNdefaultActionCallback, image_activated, d);
    Widget buttons = XtVaCreateManagedWidget("buttons", xmRowColumnWidgetClass, col, XmNorientation,
                                             XmHORIZONTAL, nullptr);
    d->details = button(buttons, "Details...", "Get detailed information about the selected image",
                        details_pressed, d);
    d->download =
        button(buttons, " Download... ", "Download a copy of this image\nto the local file system.",
               download_pressed, d);
    d->view_button = button(buttons, "View", "View this image in an Image Window", view_pressed, d);
    Widget help = button(buttons, "  Help ", nullptr, nullptr, d);
    XtAddCallback(
        help, XmNactivateCallback,
        [](Widget, XtPointer, XtPointer) { WMPresentHelp("WDSFileChooser"); }, nullptr);
    Widget cancel = button(buttons, " Cancel ", nullptr, nullptr, d);
    // Receives the Chooser, not the Database that the other callbacks get.
    XtAddCallback(
        cancel, XmNactivateCallback,
        [](Widget, XtPointer p, XtPointer) { finish_chooser(static_cast<Chooser*>(p), false); }, c);
    // Connect, Help and Cancel are not in this list, as they must work without a connection. The
    // image buttons follow the selection instead.
    d->controls = {d->view_box,     d->first_box,     d->second_box,
                   d->search_field, d->search_button, d->image_list};
    for (Widget w : d->controls) XtSetSensitive(w, False);
    image_buttons(d, false);
}

// Needs the page from build_database_page and does nothing for a chooser without one.
void start_database(Chooser* c) {
    Database* d = c->db;
    if (!d) return;
    d->ctx = VAULTEX_AccessGetContext();
    // With a session already connected, the chooser opens on the database page with its lists
    // filled.
    if (VAULTEX_AccessConnected(nullptr, nullptr, nullptr)) {
        gear::TabManagerSetPage(c->tabs, 1, false);
        enter_connected(d);
    }
    d->poll = XtAppAddTimeOut(state().app, 500, poll_connection, d);
}

void free_database(Chooser* c) {
    Database* d = c->db;
    if (!d) return;
    // The timer holds a pointer to d, so it is removed before d is deleted.
    if (d->poll) XtRemoveTimeOut(d->poll);
    if (d->ctx) VAULTEX_AccessFreeContext(d->ctx);
    d->password.assign(d->password.size(), '\0');
    c->preview.loader = nullptr;
    delete d;
    // A second call then finds nothing to free.
    c->db = nullptr;
}

// Runs the chooser to its end before returning: 1 with the path in out, or 0 with an empty string
// when it was cancelled or could not be opened. out may be null.
int run_database_inline(const char* title, const char* directory, const char* pattern,
                        int path_length, int rows, const char* start_path, char* out) {
    Chooser* c = open_chooser(title, directory, pattern, path_length, rows, start_path, false,
                              nullptr, nullptr, true);
    if (!c) {
        if (out) out[0] = '\0';
        return 0;
    }
    c->inline_mode = true;
    while (!c->finished) serve_next_event();
    int chosen = c->result && !c->chosen.empty();
    // out must have room for path_length bytes, or for 256 when path_length is not positive. A
    // longer path is cut to fit, with its terminating null.
    if (out)
        std::snprintf(out, size_t(path_length > 0 ? path_length : 256), "%s",
                      chosen ? c->chosen.c_str() : "");
    // Only a file chosen from the file system updates the remembered directory and pattern.
    if (chosen && !c->database_path) {
        State& s = state();
        remember_dir_pat(s.dir_key, s.pat_key, c->current, c->pattern);
    }
    // Comes last, since chosen, current and pattern are read from c above.
    free_chooser(c);
    return chosen;
}

}  // namespace formkit::chooser

using namespace formkit::chooser;

// Returns at once, unlike run_database_inline: the chooser gets fn and client to report with. The
// return value is 0 even if no chooser was opened; in that case *context is null.
extern "C" int WMShowVAULTEXFileChooser(const char* title, const char* directory,
                                        const char* pattern, int path_length, int rows,
                                        const char* start_path, WMFileChooserCallback fn,
                                        void* client, void** context) {
    Chooser* c = open_chooser(title, directory, pattern, path_length, rows, start_path, false, fn,
                              client, true);
    if (context) *context = c ? c->dialog : nullptr;
    return 0;
}
