// The upload of an experiment's files to the data-management server: the
// per-experiment entries of the upload context, their check against the
// file list, the setup dialog and the delayed start after a run. The
// transfer runs in the data-management utilities' worker.

#include "experiment/wds_upload.h"

#include <Xm/Xm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/image_files.h"
#include "core/status_area.h"
#include "core/test_points.h"
#include "experiment/experiment_dialog.h"
#include "experiment_dialog_internal.hpp"
#include "formkit/formkit.h"
#include "core/macro_run_state.h"
#include "postprocess/decon_experiment.h"
#include "vaultex/vaultex_access.h"
#include "vaultex/vaultex_utils.h"

namespace {

// Created the first time the setup dialog gets past its opening checks, then kept after the dialog
// closes, so a later opening finds the earlier settings. Only the test reset frees it, and most
// functions here treat null as "nothing set up yet".
VAULTEXUtilsContext* context = nullptr;
// Holds 0 or 1. The setup toggle is given its address, so it has to outlive the dialog.
int upload_switch = 0;
int edited_entry = 0;

// These handles are null whenever no dialog is open. setup_dialog also serves as the "already
// open" flag, so the handles must be cleared together when the shell goes away.
Widget setup_dialog = nullptr;
Widget setup_toggle = nullptr;
Widget setup_done = nullptr;
Widget connection_panel = nullptr;
Widget destination_panel = nullptr;
Widget entry_list = nullptr;

// active covers a running transfer, and waiting covers the time between retries while something
// else blocks the start. Either one keeps the setup dialog from opening.
bool active = false;
bool waiting = false;
// Last progress report shown. -1 matches no real percentage, so the first report of an upload,
// even 0%, gets through.
int last_percent = -1;
std::string last_text;

// An entry's fields (empty for none or the placeholder).
struct Entry {
    bool has_credential = false;
    std::string host, user, file, project, dataset, group, category, annotation;
};

// Takes ownership of text: it is copied before being freed, and null gives an empty string because
// free accepts null.
std::string take(char* text) {
    std::string s = text && !VAULTEXIsDummyString(text) ? text : "";
    free(text);
    return s;
}

// Copies one entry out of the file-level context, so that context must be the one to be read. On
// failure it returns false, frees whatever was handed out and leaves *e untouched.
bool read_entry(int index, Entry* e) {
    char *host = nullptr, *user = nullptr, *credential = nullptr, *file = nullptr,
         *project = nullptr, *dataset = nullptr, *group = nullptr, *category = nullptr,
         *annotation = nullptr;
    if (VAULTEXUtilsGetFileSpec(context, index, &host, &user, &credential, &file, &project,
                                &dataset, &group, &category, &annotation) != 1) {
        for (char* p :
             {host, user, credential, file, project, dataset, group, category, annotation})
            free(p);
        return false;
    }
    e->host = take(host);
    e->user = take(user);
    // Only whether there is one: the text itself is wiped at once.
    e->has_credential = credential && *credential;
    // Unlike a plain memset just before free, explicit_bzero is not dropped by the optimiser.
    if (credential) explicit_bzero(credential, std::strlen(credential));
    free(credential);
    e->file = take(file);
    e->project = take(project);
    e->dataset = take(dataset);
    e->group = take(group);
    e->category = take(category);
    e->annotation = take(annotation);
    return true;
}

std::vector<std::string> file_list() {
    std::vector<std::string> files;
    char** names = nullptr;
    const int n = iGetWDSFileList(&names);
    for (int i = 0; i < n; ++i) files.emplace_back(names[i]);
    if (names) {
        // The loop runs to n inclusive because the array has one slot past the names, which is
        // released too. With n at 0 that slot is the only one visited.
        for (int i = 0; i <= n; ++i) free(names[i]);
        free(names);
    }
    return files;
}

// Removes from the end, so the indexes of the entries that stay do not shift. With 5 entries and
// first at 2, entries 4, 3 and 2 go in that order.
void remove_entries_from(int first) {
    while (context && context->count > first)
        VAULTEXUtilsRemoveFileSpec(context, context->count - 1);
}

void set_panels_sensitive() {
    // Null handles are normal here: a single file gets a destination panel and no list, several
    // files get a list and no destination panel.
    for (Widget w : {connection_panel, destination_panel, entry_list})
        if (w) XtSetSensitive(w, upload_switch ? True : False);
}

void toggle_cb(void*) {
    vWDSUploadToggle_cb();
}
void done_cb(void*) {
    vWDSSetupDone_cb();
}

void clear_dialog_handles() {
    setup_dialog = setup_toggle = setup_done = nullptr;
    connection_panel = destination_panel = entry_list = nullptr;
}

// An Xt timeout fires once, so each further retry has to be armed again. Without an application
// context nothing is armed.
void arm_upload(unsigned long ms) {
    XtAppContext app = WMRetAppContext();
    if (!app) return;
    XtAppAddTimeOut(
        app, ms, [](XtPointer, XtIntervalId*) { vWDSUploadTimeout(); }, nullptr);
}

}  // namespace

extern "C" {

int iGetWDSUploadEnabled(void) {
    return upload_switch;
}
void vSetWDSUploadEnabled(int on) {
    upload_switch = on ? 1 : 0;
    // The toggle does not notice a change made to its variable from code, so an open dialog is
    // refreshed by hand, and the panels follow.
    if (setup_toggle) WMUpdateField(setup_toggle);
    set_panels_sensitive();
}
VAULTEXUtilsContext* psGetWDSUploadContext(void) {
    return context;
}

void vResetWDSUploadForTests(void) {
    // Frees the context but only forgets the widgets, without destroying them.
    if (context) VAULTEXUtilsFreeContext(context);
    context = nullptr;
    upload_switch = 0;
    edited_entry = 0;
    setup_dialog = setup_toggle = setup_done = nullptr;
    connection_panel = destination_panel = entry_list = nullptr;
    active = waiting = false;
    last_percent = -1;
    last_text.clear();
}

// The caller owns the array and its strings. *names is cleared first so that the caller can test
// it even if no list is produced.
int iGetWDSFileList(char*** names) {
    *names = nullptr;
    return K3DMacroGenerateFileList(experiment_dialog::image_file_buffer(), names);
}

int iWDSEntriesShareDestination(VAULTEXUtilsContext* c, int* count) {
    // read_entry works on the file-level context, so c is swapped in for the loop and the saved
    // one put back before returning.
    VAULTEXUtilsContext* saved = context;
    context = c;
    const int n = c ? c->count : 0;
    if (count) *count = n;
    int same = 1;
    Entry before;
    for (int i = 0; i < n && same; ++i) {
        Entry e;
        if (!read_entry(i, &e)) break;
        // Each entry is compared with the one before it, which is enough because equality carries
        // along the chain. Host, user and file name are not compared; zero or one entry counts as
        // shared.
        if (i > 0 && (e.project != before.project || e.dataset != before.dataset ||
                      e.group != before.group || e.category != before.category ||
                      e.annotation != before.annotation))
            same = 0;
        before = e;
    }
    context = saved;
    return same;
}

// Renames entries to match the file list by position and adds the ones that are lacking. Surplus
// entries are not removed here, so callers trim first. With 2 entries and 3 files, entries 0 and 1
// are renamed, then entry 2 is added and takes its settings from entry 1.
void vSyncWDSUploadEntries(void) {
    if (!context) return;
    const std::vector<std::string> files = file_list();
    int last_existing = -1;
    for (size_t i = 0; i < files.size(); ++i) {
        const int index = static_cast<int>(i);
        if (index < context->count) {
            VAULTEXUtilsUpdateFileName(context, index, files[i].c_str());
            last_existing = index;
        } else {
            const int added = VAULTEXUtilsAddFileSpec(context, files[i].c_str());
            // last_existing stays -1 if there were no entries to begin with, and new ones then get
            // only their file name.
            if (added >= 0 && last_existing >= 0)
                VAULTEXUtilsCopyFileSpec(context, last_existing, added, 0);
        }
    }
}

// Returns 0 when the settings are usable or uploading is off, 1 when something required is absent,
// and 2 when entries and files do not match. It is not a pure check: it may trim, rename and add
// entries.
int iValidateWDSUploadSettings(void) {
    if (!upload_switch) return 0;
    if (!context) return 1;
    const std::vector<std::string> files = file_list();
    const int n = static_cast<int>(files.size());
    if (context->count != n) {
        // A changed count can be repaired only if all entries agree, since it is then irrelevant
        // which ones are dropped or copied. Otherwise the entries are left as they were.
        if (!iWDSEntriesShareDestination(context, nullptr)) return 2;
        remove_entries_from(n);
    }
    vSyncWDSUploadEntries();
    for (int i = 0; i < n; ++i) {
        Entry e;
        if (i >= context->count || !read_entry(i, &e)) return 1;
        if (e.file.empty() || e.file != files[static_cast<size_t>(i)]) return 2;
        if (e.host.empty() || e.user.empty() || !e.has_credential || e.project.empty() ||
            e.dataset.empty())
            return 1;
        // A group is optional, but once given it needs a category.
        if (!e.group.empty() && e.category.empty()) return 1;
    }
    return 0;
}

void vShowWDSDestinationSetup(void) {
    if (iIsWDSUploadActive()) {
        WMShowWarning(
            "You need to wait until the current\nupload is finished before changing WDS\n"
            "parameters.");
        return;
    }
    if (VAULTEX_AccessTestLock()) {
        WMShowWarning(
            "The Database is busy. Please wait\nfor the current activity to finish\nbefore "
            "starting the new experiment.");
        return;
    }
    if (!experiment_dialog::image_file_buffer()[0]) {
        WMConfirmError("You must provide an Image file name.");
        return;
    }
    if (setup_dialog) return;  // already shown
    bool fresh = false;
    if (!context) {
        if (VAULTEXUtilsCreateContext(&context) != 1 || !context) {
            context = nullptr;
            WMConfirmError("Unable to create connection to the WDS Database");
            return;
        }
        // Uploading is switched on only along with a new context; reopening the dialog keeps the
        // user's choice.
        upload_switch = 1;
        fresh = true;
    }
    const std::vector<std::string> files = file_list();
    if (files.empty()) return;
    const int n = static_cast<int>(files.size());
    if (!fresh) {
        if (context->count == n) {
            vSyncWDSUploadEntries();
        } else if (iWDSEntriesShareDestination(context, nullptr)) {
            remove_entries_from(n);
            vSyncWDSUploadEntries();
        } else {
            WMConfirmError(
                "The number of files to upload has\nchanged since you last assigned\nvarious WDS "
                "settings to the files\nto upload.  It was necessary to\nre-initialize the "
                "settings.");
            // Entries with differing destinations cannot be matched to a new number of files, so
            // all are dropped and rebuilt below with file names only.
            remove_entries_from(0);
            fresh = true;
        }
    }
    if (fresh)
        for (const std::string& f : files) VAULTEXUtilsAddFileSpec(context, f.c_str());
    edited_entry = 0;

    const int id = iGetExperimentDialogId();
    if (id >= 0) WMSetMostRecentShell(WMRtSubMenuShell(id));
    if (n > 1) WMSetShellResize(1);
    setup_dialog = WMInitDialogBox("WDS Destination Setup", 0);
    if (!setup_dialog) {
        WMSetShellResize(0);
        return;
    }
    WMInstallWaitCursor(setup_dialog);
    // The toggle works on upload_switch directly; its callback never writes the switch and only
    // brings the panels into line with it.
    setup_toggle = WMAddToggleButton("Upload files to Database after collection", &upload_switch,
                                     toggle_cb, nullptr, 0, 0);
    WMNewRow();
    connection_panel = VAULTEXUtilsAddConnectionPanel(context, -1, -1, -1, -1);
    WMNewRow();
    if (n == 1) {
        destination_panel = VAULTEXUtilsAddFileSpecPanel(context, edited_entry, -1, -1, -1, -1);
        WMNewRow();
        setup_done = WMAddDoneButton("Done", done_cb, nullptr, 0, 0);
    } else {
        entry_list = VAULTEXUtilsAddFileSpecList(context, -1, -1, -1, -1);
        setup_done = WMAddDoneButton("Done", done_cb, nullptr, 0, 0);
    }
    if (VAULTEXUtilsCheckConnected(context, 0))
        VAULTEXEnableFileSpecPanel(context);
    else
        VAULTEXDisableFileSpecPanel(context);
    // Has to follow the creation of the panels, as it acts on their stored handles.
    set_panels_sensitive();
    WMResetCursor(setup_dialog);
    WMDisplayDialogBox(setup_dialog, 1);
}

void vWDSUploadToggle_cb(void) {
    set_panels_sensitive();
}

void vWDSSetupDone_cb(void) {
    // Codes 1 and 2 leave the dialog open for correction. With uploading off the result is 0, so
    // incomplete settings do not stop it from closing.
    switch (iValidateWDSUploadSettings()) {
        case 1:
            WMShowWarning(
                "To Save To WDS, you must provide:\n    Database Host Name,\n    User, Password,\n"
                "    Project, and Dataset\nfor each file that will be uploaded.\n\nIf a Category "
                "Group is specified,\na valid Category must also be chosen.");
            return;
        case 2:
            WMShowWarning(
                "There is a mismatch between\nthe list of images to upload to\nthe WDS and the "
                "images to be\ncreated by this experiment.");
            return;
        default:
            break;
    }
    if (!setup_dialog) return;
    // The parent has to be fetched while setup_dialog is still a valid widget; the shell is
    // destroyed last, after the handles have been cleared.
    Widget shell = XtParent(setup_dialog);
    WMUndisplayDialogBox(setup_dialog);
    WMDestroyShell(setup_dialog);
    clear_dialog_handles();
    XtDestroyWidget(shell);
}

void vScheduleWDSUpload(void) {
    if (!context || !upload_switch || iMacroHasMatrixScan()) return;
    arm_upload(100);
}

// Runs from the timer and either starts the transfer or puts it off by 1000 ms, repeating until
// the database lock is free and no deconvolution jobs remain.
void vWDSUploadTimeout(void) {
    const char* delay = nullptr;
    if (VAULTEX_AccessTestLock())
        delay = "Delaying WDS Upload...Database Busy";
    else if (iGetNumDeconJobs() > 0)
        delay = "Delaying WDS Upload...Deconvolving";
    if (delay) {
        vSetMainStatusf("%s", delay);
        vReachTestPoint("wds upload delayed");
        waiting = true;
        arm_upload(1000);
        return;
    }
    // Set before the call so that a completion report arriving during it can clear the flag. If
    // the call fails with active still set, no report came, and the code below makes one itself.
    active = true;
    waiting = false;
    last_percent = -1;
    last_text.clear();
    if (!VAULTEXUtilsUploadAll(context, cGetValidDataDirectory(), vWDSUploadProgress_cb,
                               vWDSUploadDone_cb) &&
        active) {
        // Refused before its worker started, without a report.
        const char* error = VAULTEX_AccessGetLastErrorMessage();
        vWDSUploadDone_cb(-1, error ? error : "");
    }
}

void vWDSUploadProgress_cb(int percent, const char* text) {
    const std::string t = text ? text : "";
    // Skips a repeat only if both percentage and text are unchanged, so a new text at the same
    // percentage is still shown.
    if (percent == last_percent && t == last_text) return;
    vSetMainStatusf("%3d%% done: %s", percent, t.c_str());
    last_percent = percent;
    last_text = t;
}

// Any nonzero failed means failure, including the -1 passed when the upload never started. Both
// outcomes end by clearing active, which lets the setup dialog open again.
void vWDSUploadDone_cb(int failed, const char* details) {
    if (failed) {
        vSetMainStatusf("WDS File Upload Failed");
        Widget warning = WMShowWarning("WDS File Upload failed.");
        // Under the dialog hook there is no dialog: the details follow its record.
        if (details && *details) WMAddWarningDetailsMessage(warning, "%s", details);
    } else {
        vSetMainStatusf("WDS File Upload Complete");
    }
    active = false;
}

int iIsWDSUploadActive(void) {
    return active || waiting ? 1 : 0;
}

// Null is returned for an unknown name as well as for a known widget while the dialog is closed.
void* pGetWDSSetupWidget(const char* name) {
    if (!name) return nullptr;
    if (!std::strcmp(name, "dialog")) return setup_dialog;
    if (!std::strcmp(name, "toggle")) return setup_toggle;
    if (!std::strcmp(name, "done")) return setup_done;
    return nullptr;
}

}  // extern "C"
