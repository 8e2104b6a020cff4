// The task builder panel: run options, the ten task rows with their "+" and
// "-" buttons, the copy destination with its checks, and the chain's
// validation before submission.

#include "postprocess/task_builder.h"

#include <Xm/ScrolledW.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "imwin/session.h"
#include "messages.hpp"
#include "postprocess/task_chain.h"
#include "task_internal.hpp"
#include "vaultex/vaultex_access.h"

extern "C" {
// The row labels: "+" for a link not in use, "-" for one in use.
char gcLinkSelectString[TASK_CHAIN_LINKS][15];
}

namespace {

// The option menu is bound to the address of choice in build_rows, so row_menu_cb and
// row_button_cb read the picked kind from here. The rows live in the static panel, which keeps
// that address valid after the build functions return.
struct Row {
    Widget button = nullptr;
    Widget menu = nullptr;
    Widget options = nullptr;
    int choice = TASK_DECONVOLUTION;  // the kind the menu shows
};

// The widgets of the one panel, null until vBuildTaskBuilderPanel fills them. A null form tells
// vHideTaskBuilderRows and vShowTaskBuilderRows that there is nothing to draw yet, and cpus
// decides whether the CPU limit field is built.
struct Panel {
    Widget form = nullptr;
    Widget scroller = nullptr;
    Widget auto_run = nullptr;
    Widget choose = nullptr;
    Widget folder = nullptr;
    Row rows[TASK_CHAIN_LINKS];
    int cpus = 1;
};

Panel panel;
char* task_labels[TASK_KIND_COUNT];

void show(Widget w, bool on) {
    if (!w) return;
    if (on)
        XtManageChild(w);
    else
        XtUnmanageChild(w);
}

// The text is kept both in the global label buffer the button was created with and on the widget,
// so the two agree. The buffer holds 14 characters and the terminator.
void set_label(int r, const char* label) {
    std::snprintf(gcLinkSelectString[r], sizeof gcLinkSelectString[r], "%s", label);
    WMChangeText(panel.rows[r].button, "%s", label);
}

// Shows row r as a row in use: its menu and options button (the first row's
// are only made sensitive), the next row's "+" and the previous row's button
// insensitive, so that only the last row in use can be removed.
void show_in_use(int r) {
    Row& row = panel.rows[r];
    set_label(r, "-");
    if (r == 0) {
        XtSetSensitive(row.menu, True);
        XtSetSensitive(row.options, True);
    } else {
        show(row.menu, true);
        show(row.options, true);
    }
    // The last row has no successor, hence the bound. With rows 0 and 1 in use, adding row 2
    // brings up the "+" of row 3, scrolls it into view and locks the "-" of row 1.
    if (r + 1 < TASK_CHAIN_LINKS) {
        show(panel.rows[r + 1].button, true);
        if (panel.scroller) XmScrollVisible(panel.scroller, panel.rows[r + 1].button, 0, 0);
    }
    if (r > 0) XtSetSensitive(panel.rows[r - 1].button, False);
}

// Undoes show_in_use for the last row in use. Removing row 2 hides the button of row 3 and unlocks
// the "-" of row 1, so the chain shrinks one row at a time from its end. The first row stays on
// screen with its menu greyed out, as the place where a new chain starts.
void show_unused(int r) {
    Row& row = panel.rows[r];
    set_label(r, "+");
    if (r == 0) {
        XtSetSensitive(row.menu, False);
        XtSetSensitive(row.options, False);
    } else {
        show(row.menu, false);
        show(row.options, false);
    }
    if (r + 1 < TASK_CHAIN_LINKS) show(panel.rows[r + 1].button, false);
    if (r > 0) XtSetSensitive(panel.rows[r - 1].button, True);
}

// One button both adds and removes: the link's in_use flag decides which, not the label. The row
// index travels inside the client pointer, as packed by build_rows.
void row_button_cb(void* client) {
    const int r = static_cast<int>(reinterpret_cast<intptr_t>(client));
    TaskLink* link = &gsChainLinks[r];
    if (link->in_use) {
        // A link in the middle must stay, because the chain is read from link 0 up to the first
        // unused one and a gap would cut off the rest.
        if (r + 1 < TASK_CHAIN_LINKS && gsChainLinks[r + 1].in_use) return;
        // This replaces the options with fresh defaults but also sets in_use to 1, so the flag has
        // to be cleared after the call and not before it.
        vSetChainLinkTask(link, panel.rows[r].choice);
        link->in_use = 0;
        show_unused(r);
        return;
    }
    vSetChainLinkTask(link, panel.rows[r].choice);
    show_in_use(r);
}

void row_menu_cb(void* client) {
    const int r = static_cast<int>(reinterpret_cast<intptr_t>(client));
    Row& row = panel.rows[r];
    // The refused kind is already in choice at this point, so choice is turned back first, the
    // menu redrawn from it and the link set to match. The warning comes last, when panel and chain
    // agree again.
    if (row.choice == TASK_SAVE_TO_WDS && !VAULTEX_AccessEnabled()) {
        row.choice = TASK_DECONVOLUTION;
        WMUpdateField(row.menu);
        vSetChainLinkTask(&gsChainLinks[r], row.choice);
        postprocess::warn("WDS Database Access is not enabled on this computer.");
        return;
    }
    // The option record of the former kind is freed here and a default one takes its place, so
    // settings made earlier for this row are gone.
    vSetChainLinkTask(&gsChainLinks[r], row.choice);
}

// The option dialogs of the tasks come with their own module.
void row_options_cb(void* client) {
    const int r = static_cast<int>(reinterpret_cast<intptr_t>(client));
    if (r >= 0 && r < TASK_CHAIN_LINKS && gsChainLinks[r].in_use)
        postprocess::show_task_dialog(&gsChainLinks[r]);
}

// Saves the user configuration at once, so a changed setting does not wait for the end of the
// session. The 16 bytes are enough for a 32-bit int, whose longest form takes 11 characters with
// its sign.
void save_setting(const char* key, int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    IWSetConfig(key, text);
    IWSaveUserConfig();
}

// The toggle is bound to auto_run_queue, so the value is taken from the run options and not from
// the widget. The next two callbacks work alike, and psGetTaskRunOptions reads the same three keys
// back on its first call.
void auto_run_cb(void*) {
    save_setting("TASK_BUILDER_AUTO_RUN_QUEUE", psGetTaskRunOptions()->auto_run_queue);
}
void nice_cb(void*) {
    save_setting("TASK_BUILDER_RUN_NICE", psGetTaskRunOptions()->run_nice);
}
void cpus_cb(void*) {
    save_setting("TASK_BUILDER_NUM_CPUS", psGetTaskRunOptions()->max_cpus);
}

// isalnum is defined for unsigned char values, so the parameter type matters: a negative char
// would lie outside its range.
bool folder_char_ok(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '/' || c == '_';
}

// An empty name passes, so callers test for that first. "/data/run_1" is accepted, while
// "/data/run 1" fails at the space.
bool folder_chars_ok(const char* folder) {
    for (const char* p = folder; *p; ++p)
        if (!folder_char_ok(static_cast<unsigned char>(*p))) return false;
    return true;
}

void clear_folder() {
    psGetTaskRunOptions()->copy_destination[0] = '\0';
    WMUpdateField(panel.folder);
}

// The existence, creation and permission steps of a chosen or typed folder.
void check_folder_exists() {
    char* folder = psGetTaskRunOptions()->copy_destination;
    struct stat st {};
    if (stat(folder, &st) != 0) {
        if (WMConfirm("Folder %s doesn't exist.\nCreate it?", folder) != 1) {
            clear_folder();
            return;
        }
        // mkdir makes a single level: for /data/a/b the folder /data/a has to exist already. The
        // umask may narrow the mode further.
        if (mkdir(folder, 0755) != 0) {
            postprocess::warn(
                "Could not create folder %s\n\nIt is likely that you don't have permission\nin "
                "this folder's parent folder.",
                folder);
            clear_folder();
            return;
        }
    }
    // Reached for a folder that was there before as well as for a new one. Whether the path is a
    // directory is tested in iValidateTaskChain.
    if (access(folder, W_OK) != 0) {
        postprocess::warn("You do not have permission to create files in folder\n%s", folder);
        clear_folder();
    }
}

// A null path leaves the destination as it was. With copying off, the name is stored and shown
// without a look at the disk; if copying is on at submission, iValidateTaskChain checks it then.
void folder_chosen(const char* path, const char*, const char*, void*) {
    TaskRunOptions* o = psGetTaskRunOptions();
    if (!path) return;
    std::snprintf(o->copy_destination, sizeof o->copy_destination, "%s", path);
    WMUpdateField(panel.folder);
    if (!o->copy_inputs) return;
    if (!o->copy_destination[0]) {
        postprocess::warn("Please provide a folder name");
        return;
    }
    check_folder_exists();
}

void choose_folder_cb(void*) {
    const char* start = psGetTaskRunOptions()->copy_destination;
    WMShowFileChooser("Choose Folder", *start ? start : "/", "*", 256, 0, nullptr, 1, folder_chosen,
                      nullptr, nullptr);
}

// The tests on the text come before those on the disk, so that check_folder_exists never offers to
// create a folder whose typed name is relative, such as "data/run1", or holds refused characters.
// With copying off nothing is checked.
void folder_typed_cb(void*) {
    TaskRunOptions* o = psGetTaskRunOptions();
    if (!o->copy_inputs) return;
    const char* folder = o->copy_destination;
    if (!folder[0]) {
        postprocess::warn("Please provide a folder name");
        return;
    }
    if (folder[0] != '/') {
        postprocess::warn(
            "You must provide a full folder path name\nbeginning with a \"/\" character.");
        clear_folder();
        return;
    }
    if (!folder_chars_ok(folder)) {
        postprocess::warn("The folder name may not contain\nspaces or strange characters.");
        clear_folder();
        return;
    }
    check_folder_exists();
}

// Also called directly at the end of build_options to give both widgets their starting state, so
// they must have been created by then.
void copy_toggle_cb(void*) {
    const bool on = psGetTaskRunOptions()->copy_inputs != 0;
    XtSetSensitive(panel.choose, on ? True : False);
    XtSetSensitive(panel.folder, on ? True : False);
}

void build_options() {
    TaskRunOptions* o = psGetTaskRunOptions();
    WMStartForm(1, "Processing Options");
    panel.auto_run = WMAddToggleButton("Automatically Run the Queue", &o->auto_run_queue,
                                       auto_run_cb, nullptr, 0, 0);
    WMAddToolTip("Start the queue running as soon as a job is submitted");
    WMNewRow();
    WMAddToggleButton("Run at Low Priority", &o->run_nice, nice_cb, nullptr, 0, 0);
    WMAddToolTip("Run the tasks at a lower priority to\npreserve system interactivity.");
    if (panel.cpus > 1) {
        // The field receives the addresses of these three, and statics outlive this function. The
        // upper limit is refreshed at each build from the CPU count.
        static int one = 1, step = 1, most = 1;
        most = panel.cpus;
        WMNewRow();
        postprocess::start_row();
        WMAddBoldLabel("Maximum Number of CPUs to use");
        WMAddToolTip(
            "This is a multi-processor machine.\nYou may want to limit CPU usage if\nyou are "
            "working interactively");
        WMAddIntField(&o->max_cpus, 1, 4, 4, &one, &most, &step, cpus_cb, nullptr, 0, 0);
        WMEndForm();
    }
    WMNewRow();
    WMAddToggleButton("Copy Input Files Before Processing", &o->copy_inputs, copy_toggle_cb,
                      nullptr, 0, 0);
    WMAddToolTip(
        "Copy the input files before processing starts.\nAll output files will be in the new "
        "folder as well.");
    WMNewRow();
    panel.choose = WMAddFuncButton("Choose Folder...", choose_folder_cb, nullptr, 0, 0);
    WMAddToolTip(
        "Choose a destination folder for the copied\ninput files and the newly-created files.");
    panel.folder = WMAddCharField(o->copy_destination, sizeof o->copy_destination, 34,
                                  folder_typed_cb, nullptr, 0, 0);
    copy_toggle_cb(nullptr);
    WMEndForm();
}

void build_rows() {
    WMStartForm(1, "Processing Tasks");
    WMStartToolbar(1);
    WMAddToolbarTool(
        "Open Chain", 0, "mon_open_icon.xpm", "Open saved Process Chain", 0,
        [](void*) { vOpenTaskChain(); }, nullptr);
    WMAddToolbarTool(
        "Open Last", 0, "mon_open_last_icon.xpm", "Open last saved Process Chain", 0,
        [](void*) { vOpenLastTaskChain(); }, nullptr);
    WMAddToolbarTool(
        "Save Chain", 0, "mon_save_icon.xpm", "Save current Process Chain", 0,
        [](void*) { vSaveTaskChain(); }, nullptr);
    WMEndToolbar();
    WMNewRow();
    panel.scroller = WMStartScrolledWindow(400, 200);
    // One table row more than there are links, for the headings. The loop then adds button, menu
    // and options for each link in the order of the columns.
    WMStartTable(TASK_CHAIN_LINKS + 1, 3, 0);
    WMAddBoldLabel(" ");
    WMAddBoldLabel("Task");
    WMAddBoldLabel("Options");
    for (int r = 0; r < TASK_CHAIN_LINKS; ++r) {
        Row& row = panel.rows[r];
        void* client = reinterpret_cast<void*>(static_cast<intptr_t>(r));
        // Set before the menu that is bound to it is created. All labels start as "+";
        // vShowTaskBuilderRows later turns those of the links in use into "-".
        row.choice = gsChainLinks[r].in_use ? gsChainLinks[r].kind : TASK_DECONVOLUTION;
        std::snprintf(gcLinkSelectString[r], sizeof gcLinkSelectString[r], "+");
        row.button = WMAddFuncButton(gcLinkSelectString[r], row_button_cb, client, 0, 0);
        WMAddToolTip("Add or remove a task from the processing chain");
        row.menu =
            WMAddOptionMenu(task_labels, TASK_KIND_COUNT, &row.choice, row_menu_cb, client, 0, 0);
        row.options = WMAddFuncButton("  ...  ", row_options_cb, client, 0, 0);
        WMAddToolTip("Options for the selected Task");
    }
    WMEndTable();
    WMEndScrolledWindow();
    WMEndForm();
}

}  // namespace

extern "C" {

Widget vBuildTaskBuilderPanel(void) {
    for (int k = 0; k < TASK_KIND_COUNT; ++k) task_labels[k] = const_cast<char*>(gcTaskNames[k]);
    const long cpus = sysconf(_SC_NPROCESSORS_CONF);
    // Forgets the widgets of an earlier build. This has to come before cpus is set and before the
    // build functions store their widgets, or it would wipe them.
    panel = Panel{};
    panel.cpus = cpus > 1 ? static_cast<int>(cpus) : 1;
    TaskRunOptions* o = psGetTaskRunOptions();
    // The destination starts empty at each build, unlike the queue, priority and CPU settings,
    // which come from the configuration.
    o->copy_destination[0] = '\0';
    panel.form = WMStartForm(0, "taskBuilderPanel");
    build_options();
    WMNewRow();
    build_rows();
    WMEndForm();
    // build_rows creates every row in full. Hiding first reduces them to the look of an empty
    // chain, and showing then opens one row for each link in use.
    vHideTaskBuilderRows();
    vShowTaskBuilderRows();
    return panel.form;
}

// Changes the look of the rows and leaves gsChainLinks alone. The buttons are made sensitive again
// because show_in_use locks those of earlier rows.
void vHideTaskBuilderRows(void) {
    if (!panel.form) return;
    for (int r = TASK_CHAIN_LINKS - 1; r >= 0; --r) {
        Row& row = panel.rows[r];
        set_label(r, "+");
        XtSetSensitive(row.button, True);
        if (r == 0) {
            XtSetSensitive(row.menu, False);
            XtSetSensitive(row.options, False);
        } else {
            show(row.button, false);
            show(row.menu, false);
            show(row.options, false);
        }
    }
}

// Opens rows but closes none, so it expects the state vHideTaskBuilderRows leaves. The kind is
// copied to choice before the menu is redrawn from it.
void vShowTaskBuilderRows(void) {
    if (!panel.form) return;
    for (int r = 0; r < TASK_CHAIN_LINKS && gsChainLinks[r].in_use; ++r) {
        panel.rows[r].choice = gsChainLinks[r].kind;
        WMUpdateField(panel.rows[r].menu);
        show_in_use(r);
    }
}

// Returns 1 if the chain may be submitted, or 0 with the reason in message. A null message or a
// size of 0 just drops the text. The call can change the run options, since it adds a closing
// slash to the destination.
int iValidateTaskChain(char* message, int size) {
    auto refuse = [&](const char* text) {
        if (message && size > 0) std::snprintf(message, size_t(size), "%s", text);
        return 0;
    };
    if (message && size > 0) message[0] = '\0';
    // Every user id below 100 is refused, not just 0: id 99 is turned away and id 100 goes on.
    if (getuid() < 100)
        return refuse("You can not add jobs to the queue\nif you are logged in as the root user.");
    TaskRunOptions* o = psGetTaskRunOptions();
    if (o->copy_inputs) {
        char* dest = o->copy_destination;
        if (!dest[0])
            return refuse(
                "You have requested that the input files be copied\nbefore processing, but not "
                "provided a destination.");
        const size_t n = std::strlen(dest);
        // A name that fills the field leaves no room for the slash the
        // script's paths are joined with.
        const bool slash_fits = dest[n - 1] == '/' || n + 1 < sizeof o->copy_destination;
        // Needs two free bytes, for the slash and the new terminator. "/data/run1" has n = 10, so
        // the slash goes to index 10 and the terminator to 11. In a field of 256 bytes a name of
        // 254 characters would still fit and one of 255 would not.
        if (dest[n - 1] != '/' && slash_fits) {
            dest[n] = '/';
            dest[n + 1] = '\0';
        }
        if (!slash_fits || !folder_chars_ok(dest))
            return refuse(
                "You have requested that the input files be copied\nto a destination that is "
                "not valid. The folder name\nmay not contain spaces or strange characters.");
        struct stat st {};
        // The disk is asked again here because the folder may have changed since the panel's own
        // checks, or copying may have been switched on after the name was chosen.
        if (stat(dest, &st) != 0 || !S_ISDIR(st.st_mode))
            return refuse(
                "You have requested that the input files be copied\nbefore processing, but "
                "provided an invalid destination.");
        if (access(dest, W_OK) != 0)
            return refuse(
                "You have requested that the input files be copied\nbefore processing, but you "
                "do not have permission\nto create files at the destination provided.");
    }
    // An empty chain is accepted when copying is on, as the copy is then the whole job.
    if (iGetTaskChainLength() == 0)
        return o->copy_inputs ? 1 : refuse("There are no tasks defined in the\nprocessing chain.");
    // A null result means that no link has a problem; otherwise its text becomes the refusal.
    if (const char* problem = postprocess::chain_task_problem()) return refuse(problem);
    return 1;
}

}  // extern "C"

// The toggle is null until the panel has been built, so the option may be changed earlier without
// harm.
void postprocess::sync_auto_run_toggle() {
    if (panel.auto_run) WMUpdateField(panel.auto_run);
}
