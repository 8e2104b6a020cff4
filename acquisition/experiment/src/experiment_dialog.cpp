// The experiment dialog: its window, menus and toolbar, the Design and Run
// pages, the current experiment and its type, the Standard design's
// modified state and file path, Open, Open Last, Save and Close, and the
// dialog's hidden keywords.

#include "experiment/experiment_dialog.h"

#include <Xm/Xm.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "controller_client/laser_path.h"
#include "core/ccd_record.h"
#include "core/image_files.h"
#include "core/image_logs.h"
#include "controller_client/progress_graph.h"
#include "core/window_hooks.h"
#include "core/keywords.h"
#include "experiment/loc_design.h"
#include "experiment/loc_designer.h"
#include "experiment/macro_writer.h"
#include "experiment/post_processing.h"
#include "core/window_places.h"
#include "experiment/run_control.h"
#include "experiment/standard_design.h"
#include "experiment/standard_designer.h"
#include "experiment/wds_upload.h"
#include "experiment_dialog_internal.hpp"
#include "formkit/formkit.h"
#include "imwin/session.h"
#include "controller_client/laser_module.h"
#include "kinetics/pk_designer.h"
#include "kinetics/pk_macro.h"
#include "macro/macro_editor.h"
#include "macro/macro_program.h"
#include "macro/macro_run.h"
#include "core/macro_run_state.h"
#include "postprocess/decon_experiment.h"
#include "postprocess/postprocess.h"
#include "stage/stage_keywords.h"
#include "toolutils/talvanutils.h"
#include "vaultex/vaultex_access.h"

// Holds the index last picked in each of the five design combo rows. vDesignComboChanged_cb writes
// it, taking the row number from its client data.
int giDesignRowChoice[5] = {0, 0, 0, 0, 0};

namespace experiment_dialog {

// Placeholder for the run time labels. build_run_page creates them with it, and
// K3DShowExperimentDialog puts it back when no macro is running.
const char* const kDashes = "------------";

namespace {

// Indexed directly by the experiment type number, so the order is fixed: 0 gives "(None)", 1
// "Standard", 4 "Custom". A new type needs an entry here and a wider range check in
// cExperimentTypeName.
const char* const kTypeNames[] = {"(None)", "Standard", "Flashtrace", "Localization", "Custom"};
const char* const kTitleFormat = "Design/Run Experiment: %s";
const char* const kModifiedMark = " * (modified)";
const char* const kSaveQuestion = "Do you want to save your\nexperiment design changes?";
const char* const kPKSaveQuestion = "Do you want to save your\nPK experiment design changes?";

// Tab numbers follow the order in which build() starts the pages, Design first and Run second.
// Swapping the pages there means swapping these numbers too.
constexpr int kDesignPage = 0;
constexpr int kRunPage = 1;
constexpr int kStandardPage = 0;
// The design pages after Standard, numbered in the order they are built
// (-1 absent): Flashtrace with lasers, then Localization with TIRF.
int flashtrace_page = -1;
// Set even when the Localization designer fails to build, since the tab still takes a page number.
// Code that needs a working designer therefore tests localization_tab as well.
int localization_page = -1;

// The Design page's inner tabs (with lasers or TIRF), else NULL.
Widget design_tabs = nullptr;
// The Localization page is built (TIRF).
bool localization_tab = false;

// State of the one experiment dialog. Form fields are created with the addresses of several of
// these members, so the object has to stay at one address for as long as the widgets exist;
// dialog() ensures that by keeping it static.
struct Dialog {
    // Submenu id; a negative value means the window has not been built, which is what built()
    // tests.
    int id = -1;
    int shown = 0;
    int type = 0;
    char current_text[41] = "(None)";
    int modified = 0;
    // True once design_path holds a usable path. It is kept apart from the modified flag so that
    // vSetDesignModified derives a default path only when none has been set.
    bool path_set = false;
    char design_path[260] = "";
    // Design type of the latest save request, or -1 before the first. design_to_save falls back on
    // it when the Run page is shown and no design is modified.
    int last_saved_type = -1;
    int main_page = -1;
    int design_page = -1;
    // Design page that was current when the user last moved away from it, to another design tab or
    // to the Run page. It is the last resort of design_to_save.
    int page_left = -1;
    // Set to 1 by the run GUI state keyword with "OFF" and to 0 with other text;
    // iIsDesignSideLocked reports it.
    int locked = 0;
    std::string title;
    // Run page buffers
    char image_file[256] = "";
    // Sized like the text field that edits it: 81 characters, the terminating zero included.
    char image_title[81] = "";
    char log_note[81] = "";
    float next_tlapse = 0.0f;
    int show_pk = 1;
    int decon = 0;
    int postproc = 0;
    char intensity[21] = "None";
    int action_laser_dialog_open = 0;
    // More Run Options
    Widget more_box = nullptr;
    // The values from here to hyper_cap match the defaults that vShowMoreRunOptions passes when it
    // reads the configuration, so they are the same before and after the first opening if nothing
    // is configured.
    int show_monitor = 1;
    int skip_frames = 0;
    int update_freq = 1;
    float bkg_factor = 4.0f;
    int hyper_cap = 0;
};

// Created on first use and kept until the program ends, which keeps the addresses handed to the
// form fields valid.
Dialog& dialog() {
    static Dialog d;
    return d;
}

// Returns what follows the last slash: "/data/run1.exp" gives "run1.exp" and "run1.exp" is
// returned whole. A null or empty path, or one ending in a slash, gives an empty string.
std::string base_name(const char* path) {
    if (!path || !*path) return "";
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Returns the shared macro path buffer itself, not a copy, so the text behind the pointer changes
// with the next set_current_macro. An absent buffer reads as an empty path, which spares callers a
// null test.
const char* current_macro() {
    return gcDefaultMacroFile ? gcDefaultMacroFile : "";
}

// Overwrites the shared macro path, cutting it to CCD_MACRO_FILE_SIZE - 1 characters to leave room
// for the terminator. A null or empty path clears it. memmove is used because the given path may
// lie inside the same buffer, where memcpy would be undefined.
void set_current_macro(const char* path) {
    if (!gcDefaultMacroFile) return;
    const size_t n = path ? std::min(std::strlen(path), size_t(CCD_MACRO_FILE_SIZE - 1)) : 0;
    if (n) std::memmove(gcDefaultMacroFile, path, n);
    gcDefaultMacroFile[n] = '\0';
}

bool macro_running() {
    return iGetMacroRunning() != 0;
}

// stat follows symbolic links, so a link to a regular file passes. Null, empty and nonexistent
// paths give false, which lets callers pass a configuration value without testing it first.
bool is_regular_file(const char* path) {
    struct stat st;
    return path && *path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const char* path) {
    struct stat st;
    return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Prefers the LV_MACRO setting, then HOME, then an empty string, so the result is never null. The
// setting is not checked against the disk here; iOpenExperimentMacro_cb makes that check itself.
const char* macro_folder() {
    const char* folder = IWGetConfig("LV_MACRO");
    if (folder && *folder) return folder;
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

void send(const char* command) {
    CCDSendCommand(command, 1);
}

// Caches the title and touches the window only when the text differs, so frequent calls cost no
// window update or sync. The cache is also what cGetExperimentDialogTitle returns. Changing the
// shell's title elsewhere would leave the cache stale and make a later call return early.
void set_title(const std::string& title) {
    Dialog& d = dialog();
    if (title == d.title) return;
    d.title = title;
    if (widgets().shell) {
        XtVaSetValues(widgets().shell, XmNtitle, d.title.c_str(), nullptr);
        WMSync();
    }
}

// Writes the Standard design asking for a name unless the current macro is
// the default file, which is written in place.
int write_standard_design_from_question() {
    const int ask = current_macro_base_name() == "Scanora3D.exp" ? 0 : 1;
    return iWriteExperimentMacro(ask);
}

// The three keyword_ functions drop the int result of the public handlers, because the
// KeywordHandler table takes functions that return nothing.
void keyword_update_run_macro_gui(void* args) {
    iUpdateRunMacroGui(args);
}
void keyword_set_run_macro_gui_state(void* args) {
    iSetRunMacroGuiState(args);
}
void keyword_change_tlapse(void* args) {
    iChangeTlapseCommand(args);
}

void register_keywords() {
    // Names and handlers are paired by position, so both lists must keep the same order. The null
    // entry ends the name list; the handler list has no such end mark and must supply one function
    // for each name.
    static const char* const names[] = {"^UPDATERUNMACROGUI", "^SETRUNMACROGUISTATE",
                                        "^CHANGE_TLAPSE", nullptr};
    static const KeywordHandler handlers[] = {
        keyword_update_run_macro_gui, keyword_set_run_macro_gui_state, keyword_change_tlapse};
    K3DRegisterKeywords(ccdstruct, names, handlers);
}

// ---- callbacks of the window ----

int file_menu_choice = -1;
// The menu was given the address of file_menu_choice, and the picked entry's index is read from
// there, since the callback itself receives no index.
void file_menu_cb(void*) {
    vExperimentFileMenu_cb(file_menu_choice);
}
int help_menu_choice = -1;
void help_menu_cb(void*) {
    vExperimentHelp_cb();
}
void close_cb(void*) {
    iCloseExperimentDialog();
}
// Records which main tab is shown. Moving from Design to another page also saves the design page
// in page_left, so that a later Save from the Run page can still tell which design was meant. A
// repeated call for the same page leaves page_left alone.
void main_page_cb(int page, void*) {
    Dialog& d = dialog();
    if (d.main_page == kDesignPage && page != kDesignPage) d.page_left = d.design_page;
    d.main_page = page;
}
void tool_open_cb(void*) {
    iOpenExperimentMacro_cb();
}
void tool_open_last_cb(void*) {
    vOpenLastExperimentMacro_cb();
}
void tool_save_cb(void*) {
    iSaveExperimentDesign(0);
}
void tool_edit_cb(void*) {
    edit_macro(current_macro());
}
void tool_snapshot_cb(void*) {
    iUiShowSnapshotDialog();
}
void settings_cb(void*) {
    vUiShowSettingsDialog(iSettingsFilesPageIndex());
}
void wds_setup_cb(void*) {
    vShowWDSDestinationSetup();
}
void decon_changed_cb(void*) {
    vDeconDuringExperimentChanged_cb();
}
void decon_options_cb(void*) {
    vShowDeconOptionsDialog();
}
// "Enable Post-Acquisition Processing" and "Processing Tasks...".
void postproc_toggle_cb(void*) {
    // The toggle has already stored its new state in the dialog. It is passed on first, and the
    // button then follows what iPostProcessingEnabled reports rather than the toggle itself.
    vSetPostProcessingSensitive(dialog().postproc);
    WMSetSensitiveField(widgets().tasks_button, iPostProcessingEnabled());
}
void tasks_button_cb(void*) {
    iShowPostProcessingOptions();
}
void tool_start_cb(void*) {
    iStartScan_cb(widgets().tool_start);
}
void tool_cancel_cb(void*) {
    vCancelExperiment_cb();
}
void image_file_cb(void*);
void image_title_cb(void*) {
    // The field edits the dialog's own buffer, so the text is copied to the shared next-image
    // title here. Only then are the Run page fields refreshed and the settings GUI told to update.
    std::snprintf(cNextImageTitle, sizeof cNextImageTitle, "%s", dialog().image_title);
    WMUpdateGroup(kRunGroup);
    send("UPDATESETTINGSGUI");
}
void note_do_it_cb(void*) {
    iAddLogNotef("%s", dialog().log_note);
}
void tlapse_do_it_cb(void*) {
    vChangeTimeLapseOnTheFly(dialog().next_tlapse);
}
void show_images_cb(void*) {
    send("UPDATESETTINGSGUI");
}
// "None" disables the intensity graph; the others plot the maximum or the
// mean.
void intensity_cb(int index, const char*, void*) {
    if (index == 1)
        vSetProgressGraphHidden(1, PROGRESS_GRAPH_MAX);
    else if (index == 2)
        vSetProgressGraphHidden(1, PROGRESS_GRAPH_MEAN);
    else
        vSetProgressGraphHidden(0, 0);
}
void more_options_cb(void*) {
    vShowMoreRunOptions();
}

// Limits and steps are passed to the numeric fields by address, so they live at file scope, where
// they remain valid as long as the fields do. Several fields share them; changing one value
// changes the limits of each field that uses it.
int int_zero = 0, int_one = 1, int_max_short = 65535, int_max = 2147483647, step_one = 1;
float float_zero = 0.0f, float_tlapse_max = 10000.0f, float_bkg_min = 0.1f, float_bkg_max = 10.0f;
int two_decimals = 2, one_decimal = 1;

// WMAddToolTip takes no widget, so the tip has to be added straight after its label. Passing the
// text through "%s" keeps a percent sign in it from being read as a format.
Widget label_with_tip(const char* text, const char* tip) {
    Widget w = WMAddBoldLabel(text);
    if (tip) WMAddToolTip("%s", tip);
    return w;
}

void build_menus() {
    // The separator counts as an entry, which puts "Close Window" at index 6. The labels,
    // mnemonics and both accelerator arrays run in parallel with seven entries each, and the
    // switch in vExperimentFileMenu_cb uses the same indices, so an inserted entry has to be added
    // in all of them.
    static char* labels[] = {(char*)"Open...",     (char*)"Open Last Used", (char*)"Save",
                             (char*)"Save As...",  (char*)"Edit...",        (char*)"separator",
                             (char*)"Close Window"};
    static char* mnemonics[] = {(char*)"O", (char*)"L", (char*)"S", (char*)"a",
                                (char*)"E", nullptr,    (char*)"W"};
    static char* accelerators[] = {(char*)"Ctrl<Key>o", (char*)"Ctrl<Key>l", (char*)"Ctrl<Key>s",
                                   (char*)"Ctrl<Key>a", (char*)"Ctrl<Key>e", nullptr,
                                   (char*)"Ctrl<Key>w"};
    static char* accelerator_texts[] = {(char*)"Ctrl+O", (char*)"Ctrl+L", (char*)"Ctrl+S",
                                        (char*)"Ctrl+A", (char*)"Ctrl+E", nullptr,
                                        (char*)"Ctrl+W"};
    Widget file =
        WMAddPulldownMenu(nullptr, "File", "F", labels, mnemonics, accelerators, accelerator_texts,
                          7, &file_menu_choice, file_menu_cb, nullptr, 0, 0);
    static char* help_labels[] = {(char*)"On Window"};
    static char* help_mnemonics[] = {(char*)"W"};
    // Help is attached to the parent of the File menu, so that both sit in the same menu bar.
    WMAddPulldownMenu(XtParent(file), "Help", "H", help_labels, help_mnemonics, nullptr, nullptr, 1,
                      &help_menu_choice, help_menu_cb, nullptr, 0, 0);
    WMNewRow();
}

void build_toolbar() {
    Widgets& w = widgets();
    WMStartToolbar(1);
    w.tool_open = WMAddToolbarTool("Open", 1, "expt_open_icon.xpm",
                                   "Open saved experiment macro file", 2, tool_open_cb, nullptr);
    w.tool_open_last =
        WMAddToolbarTool("Open Last", 1, "expt_open_last_icon.xpm",
                         "Open last used experiment macro file", 2, tool_open_last_cb, nullptr);
    w.tool_save = WMAddToolbarTool("Save", 1, "expt_save_icon.xpm", "Save current experiment", 2,
                                   tool_save_cb, nullptr);
    // The snapshot dialog joins with its module.
    w.tool_edit = WMAddToolbarTool("Edit", 1, "expt_edit_icon.xpm", "Edit current experiment", 20,
                                   tool_edit_cb, nullptr);
    w.tool_snapshot =
        WMAddToolbarTool("SS", 1, "sshot_big.xpm", "Save a Simple Snapshot for reference", 20,
                         tool_snapshot_cb, nullptr);
    w.tool_start = WMAddToolbarTool("Start Scan", 1, "expt_run_icon.xpm", "Start Scan", 20,
                                    tool_start_cb, nullptr);
    w.tool_cancel = WMAddToolbarTool("Cancel", 1, "expt_cancel_icon.xpm",
                                     "Cancel Running Experiment", 2, tool_cancel_cb, nullptr);
    WMEndToolbar();
    WMNewRow();
}

// Builds the Run page from top to bottom in the order shown on screen. Each table is filled cell
// by cell in call order, so a control added or left out shifts the ones after it.
void build_run_page() {
    Widgets& w = widgets();
    Dialog& d = dialog();
    const int g = kRunGroup;
    // The shared image name and title are copied in before the fields are created, so the fields
    // open with the current values.
    std::snprintf(d.image_file, sizeof d.image_file, "%s", cNextImageFileName);
    std::snprintf(d.image_title, sizeof d.image_title, "%s", cNextImageTitle);

    // Four rows of four cells. Rows with fewer controls are filled up with empty labels: the title
    // row has a label and a field, so it needs two. Without them the next row's controls would
    // move up.
    WMStartTable(4, 4, 0);
    w.image_file_label = label_with_tip(
        "Image file name", "File Name for the image that\nthis Experiment will create");
    w.image_file_field = WMAddCharField(d.image_file, 128, 25, image_file_cb, nullptr, 0, g);
    WMDropSiteRegister(w.image_file_field);
    // The settings dialog and the upload set-up join with their modules.
    w.settings_button = WMAddFuncButton("Settings...", settings_cb, nullptr, 0, g);
    WMAddToolTip("Go to File settings");
    w.wds_button = WMAddFuncButton("WDS Setup...", wds_setup_cb, nullptr, 0, g);
    WMAddToolTip("Set up WDS Database destination\nfor acquired images");
    if (!VAULTEX_AccessEnabled()) WMSetSensitiveField(w.wds_button, 0);

    w.title_label =
        label_with_tip("Image title", "Optional title or label to put in\nthe image file header");
    w.title_field = WMAddCharField(d.image_title, 81, 25, image_title_cb, nullptr, 0, g);
    WMAddBoldLabel("");
    WMAddBoldLabel("");

    label_with_tip("Add note to log", "Text of a note to add to the\nExperiment log file");
    w.note_field = WMAddCharField(d.log_note, 81, 20, nullptr, nullptr, 0, g);
    w.note_do_it = WMAddFuncButton("Do It", note_do_it_cb, nullptr, 0, g);
    WMAddToolTip("Add this note to the log file now");
    WMAddBoldLabel("");

    label_with_tip("Change next time lapse",
                   "New time lapse value (seconds).\nWill be used for the next time lapse.");
    w.tlapse_field = WMAddFloatField(&d.next_tlapse, 1, 20, 20, &float_zero, &float_tlapse_max,
                                     &two_decimals, nullptr, nullptr, 0, g);
    w.tlapse_do_it = WMAddFuncButton("Do It", tlapse_do_it_cb, nullptr, 0, g);
    WMAddToolTip("Change time lapse for next time point now");
    WMAddBoldLabel("");
    WMEndTable();
    WMNewRow();

    WMStartTable(1, 3, 0);
    w.show_images = WMAddToggleButton("Show images during acquisition", giDisplayImagesFlag,
                                      show_images_cb, nullptr, 0, g);
    WMAddToolTip("Show preview images in the Data\nCollection Window during acquisition");
    w.launch_viewer = WMAddToggleButton("Launch viewer after experiment", giLaunchViewerFlag,
                                        nullptr, nullptr, 0, g);
    WMAddToolTip(
        "View the image in a standard Image Window\nafter the experiment has finished. The "
        "viewer\nwill not be launched if there are greater than\nthree points visited in the "
        "experiment.");
    w.decon_toggle = WMAddToggleButton("Deconvolve during experiment", &d.decon, decon_changed_cb,
                                       nullptr, 0, g);
    WMAddToolTip("Automatically Deconvolve time-lapse\ndata as it is being acquired");
    // Starts disabled because no macro has been examined yet. iUpdateRunMacroGui enables it for a
    // macro that has at least two time points and none of the scan kinds that exclude it.
    WMSetSensitiveField(w.decon_toggle, 0);
    WMEndTable();
    WMNewRow();
    // Without lasers this toggle is not created and w.show_pk stays null, which is why
    // iUpdateRunMacroGui tests it before use.
    if (iPKControlHasLasers() > 0) {
        w.show_pk = WMAddToggleButton("Show PK progress graph", &d.show_pk, nullptr, nullptr, 0, g);
        WMAddToolTip("Show and update a preliminary results graph\nof a Flashtrace experiment");
        WMSetSensitiveField(w.show_pk, 0);
        WMNewRow();
    }

    WMStartTable(2, 4, 0);
    label_with_tip("Show intensity graph",
                   "Display a graph of intensities during\ntime lapse experiments");
    static char* graphs[] = {(char*)"None", (char*)"Maximum Intensity", (char*)"Mean Intensity"};
    // The choice shows the graph as it stands: on for the maximum unless a
    // run or an earlier dialog changed it.
    const int statistic = iGetProgressGraphStatistic();
    // The combo shows the text in d.intensity, so the graph's present statistic has to be turned
    // into one of the labels before the combo is created. The label order also fixes the indices
    // that intensity_cb receives: 1 for maximum, 2 for mean.
    snprintf(d.intensity, sizeof d.intensity, "%s",
             statistic == PROGRESS_GRAPH_MAX    ? graphs[1]
             : statistic == PROGRESS_GRAPH_MEAN ? graphs[2]
                                                : graphs[0]);
    w.intensity_combo = WMAddComboBox(d.intensity, graphs, 3, sizeof d.intensity, 16, 0,
                                      intensity_cb, nullptr, 0, g);
    w.more_options = WMAddFuncButton("More Run Options...", more_options_cb, nullptr, 0, 0);
    WMAddToolTip("More Runtime Options");
    w.decon_options = WMAddFuncButton("Deconvolution Options...", decon_options_cb, nullptr, 0, g);
    WMAddToolTip("Deconvolution Options");
    WMSetSensitiveField(w.decon_options, 0);

    w.postproc_toggle = WMAddToggleButton("Enable Post-Acquisition Processing", &d.postproc,
                                          postproc_toggle_cb, nullptr, 0, g);
    WMAddToolTip("Toggle On to perform tasks after\neach image file is acquired");
    w.tasks_button = WMAddFuncButton("Processing Tasks...", tasks_button_cb, nullptr, 0, g);
    WMAddToolTip(
        "Create Processing Tasks (Deconvolve,\nVolume Rendering, etc.) to run in the queue "
        "after\neach image file is acquired.");
    WMAddBoldLabel("");
    WMAddBoldLabel("");
    WMEndTable();
    WMNewRow();

    // The read-only texts and the progress bar are tied to this static record. Run code changes
    // the display by writing the record and updating the widgets, so the record must outlive them.
    RunTexts& r = run_texts();
    WMStartTable(3, 2, 0);
    WMAddBoldLabel("Images acquired / requested:");
    w.images_text = WMAddText(r.images, sizeof r.images, g);
    WMAddBoldLabel("Disk space required:");
    w.disk_text = WMAddText(r.disk, sizeof r.disk, g);
    WMAddBoldLabel("Current command:");
    w.command_text = WMAddText(r.command, sizeof r.command, g);
    WMEndTable();
    WMNewRow();

    WMStartTable(2, 4, 0);
    WMAddBoldLabel("Start Time");
    WMAddBoldLabel("Current Time");
    WMAddBoldLabel("Elapsed Time");
    WMAddBoldLabel("Estimated Finish");
    for (Widget& label : w.time_labels) label = WMAddBoldLabel(kDashes);
    WMEndTable();
    WMNewRow();
    w.progress = WMAddProgressBar(300, 20, &r.percent, 0, g);
    WMNewRow();
}

// Creates the window once: menus, toolbar, current experiment line, then the Design and Run tabs.
// If the submenu cannot be created, the id stays negative and the function returns, so a later
// K3DShowExperimentDialog tries again. From the moment the id is set built() is true, although
// most widgets are still null; code reached during building must allow for that.
void build() {
    Dialog& d = dialog();
    Widgets& w = widgets();
    WMSetShellResize(0);
    d.id = WMInitSubMenu("K3DExperiment");
    if (d.id < 0) return;
    w.shell = WMRtSubMenuShell(d.id);
    WMSetMwmCloseCb(w.shell, close_cb, nullptr);

    build_menus();
    build_toolbar();

    label_with_tip("Current experiment:",
                   "Name and type of experiment that will be run\n(last saved experiment viewed)");
    w.current_text = WMAddText(d.current_text, sizeof d.current_text, 0);
    WMNewRow();

    w.main_tabs = WMAddTabManager(0, main_page_cb, nullptr);
    w.design_page = WMStartTabPage("Design");
    const bool lasers = iPKControlHasLasers() != 0, tirf = iHaveTIRF() == 1;
    // Inner design tabs are made only when there is something beside the Standard design to show.
    // Otherwise design_tabs stays null, and other functions take that to mean that Standard is the
    // only design.
    if (lasers || tirf) {
        design_tabs = WMAddTabManager(
            0, [](int page, void*) { vDesignTabChanged_cb(page, 0); }, nullptr);
        Widget standard = WMStartTabPage("Standard");
        WMAddToolTip("Design a standard data collection experiment");
        vCreateStandardDesignerTab(standard);
        WMEndTabPage();
        // Page numbers are handed out as tabs are made. With lasers and TIRF, Flashtrace becomes 1
        // and Localization 2; with TIRF alone, Localization becomes 1 and Flashtrace stays -1.
        int next = kStandardPage + 1;
        if (lasers) {
            Widget flashtrace = WMStartTabPage("Flashtrace");
            WMAddToolTip("Design a Flashtrace experiment");
            vCreatePKDesignerTab(flashtrace);
            WMEndTabPage();
            flashtrace_page = next++;
        }
        if (tirf) {
            WMStartTabPage("Localization");
            WMAddToolTip(
                "Design a single-molecule switching \nexperiment for localization imaging");
            // Only a result of 0 marks the designer as usable. The tab and its page number exist
            // either way.
            if (iBuildLocDesignTab(d.id) == 0) localization_tab = true;
            WMEndTabPage();
            localization_page = next++;
        }
        WMEndTabManager();
    } else {
        // Without lasers the Design page holds the Standard form alone.
        vCreateStandardDesignerTab(w.design_page);
    }
    WMEndTabPage();
    w.run_page = WMStartTabPage("Run");
    WMAddToolTip("Collect images by executing\nan Experiment Macro");
    build_run_page();
    WMEndTabPage();
    WMEndTabManager();
    d.main_page = kDesignPage;

    d.design_page = kStandardPage;
    register_keywords();
    if (diswid) TalvanPositionNextToImage(*diswid, w.shell);
    vRefreshCurrentExperimentText();
    // set_title ignores a title equal to the cached one. Emptying the cache first makes sure that
    // the new shell gets its title.
    d.title.clear();
    vUpdateExperimentDialogTitle(d.modified);
}

}  // namespace

// Static storage starts the widget pointers as null, and the null tests throughout rely on that
// for code that runs before the window is built.
Widgets& widgets() {
    static Widgets w;
    return w;
}

RunTexts& run_texts() {
    static RunTexts r;
    return r;
}

bool built() {
    return dialog().id >= 0;
}

// Changes a label only if its text differs, so steady values cause no redraw. XtVaGetValues
// returns a copy of the label string and XmStringGetLtoR allocates the plain text, so both are
// freed on either path. A null label is ignored; text must not be null, because strcmp reads it.
void set_label(Widget label, const char* text) {
    if (!label) return;
    char* old = nullptr;
    XmString current = nullptr;
    XtVaGetValues(label, XmNlabelString, &current, nullptr);
    if (current && XmStringGetLtoR(current, const_cast<char*>(XmFONTLIST_DEFAULT_TAG), &old) &&
        old && std::strcmp(old, text) == 0) {
        XtFree(old);
        XmStringFree(current);
        return;
    }
    if (old) XtFree(old);
    if (current) XmStringFree(current);
    WMChangeText(label, "%s", text);
}

std::string current_macro_base_name() {
    return base_name(current_macro());
}

char* image_file_buffer() {
    return dialog().image_file;
}

namespace {
void image_file_cb(void*) {
    vApplyNextImageFileName();
}
}  // namespace

}  // namespace experiment_dialog

using namespace experiment_dialog;

extern "C" {

// Returns null for a number outside 0 to 4, so callers must test the result before printing it.
const char* cExperimentTypeName(int type) {
    return type >= 0 && type <= 4 ? kTypeNames[type] : nullptr;
}

// Shows the dialog, building it on the first call. On later calls the design page is re-entered by
// force, because the page number has not changed and vDesignTabChanged_cb would otherwise return
// without waking the designer.
void K3DShowExperimentDialog(void) {
    Dialog& d = dialog();
    const bool first = !built();
    if (first) {
        build();
        if (!built()) return;
    } else {
        vDesignTabChanged_cb(d.design_page, 1);
    }
    Widgets& w = widgets();
    // With no macro running, figures left from an earlier run are cleared and Cancel is disabled.
    // During a run they are left alone, so reopening the window does not wipe live progress.
    if (!macro_running()) {
        for (Widget label : w.time_labels) set_label(label, kDashes);
        vUpdateRunProgress(0, "", 0, 0);
        WMSetSensitiveField(w.tool_cancel, 0);
    }
    // Closing the dialog sends the same remove command, so each showing has to ask for the
    // graphics again. Removal goes first so that the rebuild does not follow an existing set.
    send("REMOVEPKEVENTGRAPHICS");
    send("REBUILDPKEVENTGRAPHICS");
    WMDisplaySubMenu(d.id);
    // Beside the data-collection window as it stands now, off the main
    // window where the screen has room: its size is known once shown.
    int image[4], main[4];
    // Done on the first showing only, so a window the user has moved is not put back later.
    // iShellRect fills main while the arguments are evaluated, and its result tells
    // vPlaceShellBeside whether main holds a usable rectangle.
    if (first && diswid && iDataWindowRect(*diswid, image))
        vPlaceShellBeside(w.shell, image, main, iShellRect(gwMainShell, main));
    d.shown = 1;
}

// Stores the type before refreshing the text, because vRefreshCurrentExperimentText reads it from
// the dialog. That refresh decides the final wording and replaces the bare type name written just
// above it.
void vSetExperimentType(int type) {
    Dialog& d = dialog();
    d.type = type;
    if (const char* name = cExperimentTypeName(type)) {
        std::snprintf(d.current_text, sizeof d.current_text, "%s", name);
        if (widgets().current_text) WMUpdateField(widgets().current_text);
    }
    vRefreshCurrentExperimentText();
}

int iGetExperimentType(void) {
    return dialog().type;
}

// Builds the "Current experiment" line from the macro's file name and the type: run1.exp with type
// 1 gives "run1.exp (Standard)". Type 0 shows "(None)" whatever the macro path is, and an empty
// path shows "[unnamed]".
void vRefreshCurrentExperimentText(void) {
    Dialog& d = dialog();
    if (d.type == 0) {
        std::snprintf(d.current_text, sizeof d.current_text, "(None)");
    } else {
        std::string name = current_macro_base_name();
        if (name.empty()) name = "[unnamed]";
        const char* type = cExperimentTypeName(d.type);
        // At most 39 characters are kept, so text and terminator take up to 40 of the buffer's 41
        // bytes. With a long file name the type at the end is what gets cut off.
        const std::string text = (name + " (" + (type ? type : "") + ")").substr(0, 39);
        std::memcpy(d.current_text, text.c_str(), text.size() + 1);
    }
    if (widgets().current_text) WMUpdateField(widgets().current_text);
}

const char* cGetCurrentExperimentText(void) {
    return dialog().current_text;
}

void vUpdateExperimentDialogTitle(int modified) {
    if (!built()) return;
    char title[512];
    std::snprintf(title, sizeof title, kTitleFormat, current_macro_base_name().c_str());
    std::string text = title;
    if (modified) text += kModifiedMark;
    set_title(text);
    vRefreshCurrentExperimentText();
}

const char* cGetExperimentDialogTitle(void) {
    return dialog().title.c_str();
}

// Central switch for the Standard design's modified state. A real change also makes the design's
// file the current macro and the type Standard, unless a macro is running, whose path must not be
// replaced under it. Setting the state it already has returns at once, so field callbacks can call
// this on each edit.
void vSetDesignModified(int modified) {
    Dialog& d = dialog();
    if (modified == d.modified) return;
    if (!d.path_set) {
        // With neither a design path nor a current macro there is no file to name yet, so only the
        // title and the flag change. The path is left unset and can still be derived on a later
        // change.
        if (!*current_macro()) {
            vUpdateExperimentDialogTitle(modified);
            d.modified = modified;
            return;
        }
        // The cut to 255 characters leaves exactly enough room: 255 plus the 4 of ".exp" plus the
        // terminator fills the 260 bytes of design_path. The extension therefore survives even for
        // the longest name.
        const std::string path =
            (std::string(macro_folder()) + "/" + gsStandardDesign.cExperimentName).substr(0, 255);
        std::snprintf(d.design_path, sizeof d.design_path, "%s.exp", path.c_str());
        d.path_set = true;
    }
    if (!macro_running()) {
        set_current_macro(d.design_path);
        vSetExperimentType(1);
    }
    // Comes after set_current_macro, because the title takes its name from the current macro.
    vUpdateExperimentDialogTitle(modified);
    d.modified = modified;
}

void vMarkDesignModified(int modified) {
    vSetDesignModified(modified);
}

int iIsDesignModified(void) {
    return dialog().modified;
}

void vDesignFieldChanged_cb(void*) {
    vSetDesignModified(1);
}

// The client data is the row number itself cast to a pointer, not an address. A row outside 0 to 4
// stores nothing, but the design still counts as modified.
void vDesignComboChanged_cb(int index, const char*, void* client_data) {
    const long row = reinterpret_cast<long>(client_data);
    if (row >= 0 && row < 5) giDesignRowChoice[row] = index;
    vSetDesignModified(1);
}

// Gives an empty string, never null, while no path is set.
const char* cGetStandardDesignPath(void) {
    return dialog().path_set ? dialog().design_path : "";
}

// A null or empty path clears path_set, so the next change of the modified state derives a path
// from the macro folder and the design's name again. Longer paths are cut to 259 characters.
void vSetStandardDesignPath(const char* path) {
    Dialog& d = dialog();
    std::snprintf(d.design_path, sizeof d.design_path, "%s", path ? path : "");
    d.path_set = d.design_path[0] != '\0';
}

namespace {

// The design type of a design page (kExperimentNone for none).
int type_of_page(int page) {
    if (page == kStandardPage) return kExperimentStandard;
    // Absent pages are numbered -1, and so is "no page". Without the test for page >= 0, asking
    // for -1 on a system without lasers would match and answer Flashtrace.
    if (page >= 0 && page == flashtrace_page) return kExperimentFlashtrace;
    if (localization_tab && page >= 0 && page == localization_page) return kExperimentLocalization;
    return kExperimentNone;
}

// The design Save writes: the shown design page's; from the Run page the
// modified design (Standard, Localization, Flashtrace), else the type saved
// last, else the design page left last; kExperimentNone when none applies.
int design_to_save() {
    const Dialog& d = dialog();
    if (!design_tabs) return kExperimentStandard;
    // While the Design tab is in front, the page on view decides, even if another design has
    // unsaved changes. On the Run page shown is -1 and the choice passes to the fallbacks below.
    const int shown = d.main_page == kDesignPage ? d.design_page : -1;
    if (shown >= 0) {
        const int type = type_of_page(shown);
        if (type != kExperimentNone) return type;
    }
    if (d.modified) return kExperimentStandard;
    if (localization_tab && iIsLocDesignModified()) return kExperimentLocalization;
    if (flashtrace_page >= 0 && iPKDesignChanged()) return kExperimentFlashtrace;
    // The range test relies on the type constants running from Standard to Localization without a
    // gap. It also rejects the initial -1.
    if (d.last_saved_type >= kExperimentStandard && d.last_saved_type <= kExperimentLocalization)
        return d.last_saved_type;
    if (d.main_page == kRunPage) return type_of_page(d.page_left);
    return kExperimentNone;
}

}  // namespace

// Saves whichever design design_to_save picks, through that designer's own writer. Returns 1 only
// if the writer returned 1; a running macro, an undetermined type, or any other writer result
// gives 0. A nonzero ask_name, as used by Save As, is handed on to the writer.
int iSaveExperimentDesign(int ask_name) {
    if (macro_running()) {
        WMShowWarning("An experiment can not be saved\nwhile another is running.");
        return 0;
    }
    const int type = design_to_save();
    if (type == kExperimentNone) {
        WMShowWarning(
            "Can't determine type of experiment\nto be saved. Choose one of the Design\n"
            "Experiment Tabs, then Save");
        return 0;
    }
    dialog().last_saved_type = type;
    if (type == kExperimentLocalization) return iSaveLocDesignMacro(ask_name) == 1 ? 1 : 0;
    if (type == kExperimentFlashtrace) return iPKSaveExperimentMacro(ask_name) == 1 ? 1 : 0;
    return iWriteExperimentMacro(ask_name) == 1 ? 1 : 0;
}

// Closes the dialog, or returns 0 and leaves it open when the user backs out or a save does not
// succeed. A running macro is cancelled without a save question. Otherwise the Localization
// designer is asked to leave if its page is the current one; failing that, the question is about a
// modified Standard design, then a changed Flashtrace design.
int iCloseExperimentDialog(void) {
    Dialog& d = dialog();
    if (macro_running()) {
        vCancelExperiment();
    } else if (localization_tab && d.design_page == localization_page) {
        if (!iLocDesignTabShown(0)) return 0;
    } else if (d.modified) {
        // Answer 1 is Yes and 2 is No. Any other result counts as backing out, so the window stays
        // open with the edits kept. No resets the designer, which discards the edits.
        switch (WMQuestion(kSaveQuestion, "Yes", "No")) {
            case 1:
                if (write_standard_design_from_question() != 1) return 0;
                break;
            case 2:
                vResetStandardDesigner();
                break;
            default:
                return 0;
        }
    } else if (flashtrace_page >= 0 && iPKDesignChanged()) {
        switch (WMQuestion(kPKSaveQuestion, "Yes", "No")) {
            case 1:
                if (iPKSaveExperimentMacro(1) != 1) return 0;
                break;
            case 2:
                vPKResetDesigner();
                break;
            default:
                return 0;
        }
    }
    send("SUSPENDPKEDITING");
    send("REMOVEPKEVENTGRAPHICS");
    if (built()) WMUndisplaySubMenu(d.id);
    d.shown = 0;
    return 1;
}

namespace {
// Receives the chooser's result; an empty choice changes nothing. The path is copied to the shared
// buffer first, and that buffer is what iRunExperimentMacro gets, so both use the same, possibly
// shortened, path.
void macro_chosen(const char* path, const char*, const char*, void*) {
    if (!path || !*path) return;
    set_current_macro(path);
    iRunExperimentMacro(current_macro());
}
}  // namespace

// Starts the chooser in the LV_MACRO folder if that exists, else in HOME. The chosen file arrives
// through macro_chosen, and the return value of 1 says nothing about whether one was picked.
int iOpenExperimentMacro_cb(void) {
    const char* folder = IWGetConfig("LV_MACRO");
    if (!is_folder(folder)) folder = std::getenv("HOME");
    WMSetGetFileUseCurrent(0);
    if (widgets().shell) WMSetMostRecentShell(widgets().shell);
    WMShowFileChooser("Choose Experiment Macro File", folder ? folder : "", "*.exp", 256, 0,
                      nullptr, 0, macro_chosen, nullptr, nullptr);
    return 1;
}

void vOpenLastExperimentMacro_cb(void) {
    const char* last = IWGetConfig("K3D_LAST_EXP_MACRO");
    // Covers an unset entry as well as a file that has since been deleted or moved, since the
    // check fails for null and for nonexistent paths.
    if (!is_regular_file(last)) {
        WMShowWarning(
            "Could not open last used experiment macro.\n\nChoose Open... to select a macro file "
            "or design\nand save a new experiment.");
        return;
    }
    set_current_macro(last);
    iRunExperimentMacro(current_macro());
}

// Carries out a File menu entry by its index in build_menus; 5 is the separator and falls to the
// default. During a run the whole menu does nothing, Close Window included, whereas the window
// frame's close button goes straight to iCloseExperimentDialog and cancels the run.
void vExperimentFileMenu_cb(int choice) {
    if (macro_running()) return;
    switch (choice) {
        case 0:
            iOpenExperimentMacro_cb();
            break;
        case 1:
            vOpenLastExperimentMacro_cb();
            break;
        case 2:
            iSaveExperimentDesign(0);
            break;
        case 3:
            iSaveExperimentDesign(1);
            break;
        case 4:
            edit_macro(current_macro());
            break;
        case 6:
            iCloseExperimentDialog();
            break;
        default:
            break;
    }
}

// Moves between design pages. The designer being left is told first and may refuse; only after it
// agrees does design_page change and the new designer get told it is shown. With force, the same
// page can be left and entered again, which K3DShowExperimentDialog uses when it reopens the
// window.
void vDesignTabChanged_cb(int page, int force) {
    Dialog& d = dialog();
    if (page == d.design_page && !force) return;
    if (widgets().shell) WMSetMostRecentShell(widgets().shell);
    d.page_left = d.design_page;
    // Only the designer of the current page is asked, because each test compares the page number
    // before making its call. The Flashtrace and Localization tests also need their page to exist.
    if ((d.design_page == kStandardPage && !iStandardDesignerTabShown(0)) ||
        (flashtrace_page >= 0 && d.design_page == flashtrace_page && !iPKDesignerTabShown(0)) ||
        (localization_tab && d.design_page == localization_page && !iLocDesignTabShown(0))) {
        // The designer's save question was cancelled: stay on its page.
        if (design_tabs) WMTabManagerSetPage(design_tabs, d.design_page);
        return;
    }
    d.design_page = page;
    if (page == kStandardPage) iStandardDesignerTabShown(1);
    if (flashtrace_page >= 0 && page == flashtrace_page) iPKDesignerTabShown(1);
    if (localization_tab && page == localization_page) iLocDesignTabShown(1);
}

void vShowStandardDesignTab(void) {
    // With inner tabs the page change callback takes the page.
    if (design_tabs)
        WMTabManagerSetPage(design_tabs, kStandardPage);
    else
        dialog().design_page = kStandardPage;
}
void vShowFlashtraceDesignTab(void) {
    if (design_tabs && flashtrace_page >= 0) WMTabManagerSetPage(design_tabs, flashtrace_page);
}
void vShowLocalizationDesignTab(void) {
    if (design_tabs && localization_tab) WMTabManagerSetPage(design_tabs, localization_page);
}

// Calls main_page_cb itself, so that main_page is right as soon as this returns, whether or not
// the tab manager also reports the change. A second call for the same page does no harm.
void vShowRunPage(void) {
    if (!built() || !widgets().main_tabs) return;
    WMTabManagerSetPage(widgets().main_tabs, kRunPage);
    main_page_cb(kRunPage, nullptr);
}

void vShowDesignPage(void) {
    if (!built() || !widgets().main_tabs) return;
    WMTabManagerSetPage(widgets().main_tabs, kDesignPage);
    main_page_cb(kDesignPage, nullptr);
}

int iGetExperimentMainPage(void) {
    return dialog().main_page;
}

int iGetExperimentDesignPage(void) {
    return dialog().design_page;
}

void vExperimentHelp_cb(void) {
    // The Design page has no inner design tabs on this system.
    WMPresentHelp("K3DExperiment");
}

namespace {
void more_done_cb(void*) {
    WMUndisplayDialogBox(dialog().more_box);
}
// Each of the store_ callbacks writes one option to the configuration as soon as its field
// changes, so the Done button only has to hide the box.
void store_show_monitor(void*) {
    IWSetConfigBoolean("K3D_SHOW_DORVIN_MONITOR", dialog().show_monitor);
}
void store_skip_frames(void*) {
    IWSetConfigInt("K3D_DORVIN_MONITOR_SKIP_FRAMES", dialog().skip_frames);
}
void store_update_freq(void*) {
    IWSetConfigInt("K3D_DORVIN_MONITOR_UPDATE_FREQ", dialog().update_freq);
}
void store_bkg_factor(void*, float*) {
    IWSetConfigFloat("K3D_DORVIN_MONITOR_BKG_FACTOR", 2, dialog().bkg_factor);
}
void store_hyper_cap(void*) {
    IWSetConfigInt("K3D_HYPER_UPDATE_CAP", dialog().hyper_cap);
}
}  // namespace

// Creates the options box on first use and only shows it afterwards. The configuration is read
// just before the fields are made, so they open with the stored values; later openings show what
// the dialog holds in memory. If the box cannot be created, more_box stays null and the next call
// tries again.
void vShowMoreRunOptions(void) {
    Dialog& d = dialog();
    if (!built()) return;
    if (!d.more_box) {
        IWGetConfigBoolean2("K3D_SHOW_DORVIN_MONITOR", &d.show_monitor, 1);
        IWGetConfigInt2("K3D_DORVIN_MONITOR_SKIP_FRAMES", &d.skip_frames, 0);
        IWGetConfigInt2("K3D_DORVIN_MONITOR_UPDATE_FREQ", &d.update_freq, 1);
        IWGetConfigFloat2("K3D_DORVIN_MONITOR_BKG_FACTOR", &d.bkg_factor, 4.0f);
        IWGetConfigInt2("K3D_HYPER_UPDATE_CAP", &d.hyper_cap, 0);
        WMSetMostRecentShell(widgets().shell);
        d.more_box = WMInitDialogBox("More Run Options", 0);
        if (!d.more_box) return;
        WMStartForm(1, "Localization Imaging Monitor");
        WMAddBoldLabel("Localization Imaging Monitor");
        WMNewRow();
        WMAddToggleButton("Show monitor", &d.show_monitor, store_show_monitor, nullptr, 0, 0);
        WMAddToolTip(
            "Control whether or not to show the\nLocalization Imaging Monitor during "
            "collection");
        WMNewRow();
        WMAddBoldLabel("Skip frames before monitoring");
        WMAddToolTip(
            "The Progress Monitor won't start accumulating results\nuntil at least this "
            "many frames have been collected");
        WMAddIntField(&d.skip_frames, 1, 5, 5, &int_zero, &int_max_short, &step_one,
                      store_skip_frames, nullptr, 0, 0);
        WMNewRow();
        WMAddBoldLabel("Monitor update frequency");
        WMAddToolTip(
            "Limit the Progress Monitor (and Data Collection Window)\nto updating at a "
            "certain frequency");
        // The lower limit is 1 here, unlike the 0 allowed for the skipped frames above and the
        // frame increment below.
        WMAddIntField(&d.update_freq, 1, 5, 5, &int_one, &int_max_short, &step_one,
                      store_update_freq, nullptr, 0, 0);
        WMNewRow();
        WMAddBoldLabel("Monitor detection sensitivity");
        WMAddToolTip("Adjust the location sensitivity for the Progress Monitor");
        WMAddFloatField(&d.bkg_factor, 1, 5, 5, &float_bkg_min, &float_bkg_max, &one_decimal,
                        store_bkg_factor, nullptr, 0, 0);
        WMEndForm();
        WMNewRow();
        WMStartForm(1, "Fast Acquisition Display");
        WMAddBoldLabel("Fast Acquisition Display");
        WMNewRow();
        WMAddBoldLabel("Maximum frame increment");
        WMAddToolTip(
            "The maximum number of frames to skip when\nacquiring as fast as possible "
            "with Display Images On.");
        WMAddIntField(&d.hyper_cap, 1, 5, 5, &int_zero, &int_max, &step_one, store_hyper_cap,
                      nullptr, 0, 0);
        WMEndForm();
        WMAddSeparator();
        WMAddDoneButton("Done", more_done_cb, nullptr, 0, 0);
    }
    WMDisplayDialogBox(d.more_box, 1);
}

// Brings the Run page into line with the current macro. Buffers and sensitivities are settled
// first and the whole group is redrawn at the end. If the window is not built, only the command
// status is set.
int iUpdateRunMacroGui(void*) {
    *cmd_status = 1;
    Dialog& d = dialog();
    if (!built()) return 0;
    Widgets& w = widgets();
    // The title is replaced only when the macro file exists on disk. It is written without the
    // modified mark.
    if (is_regular_file(current_macro())) {
        char title[512];
        std::snprintf(title, sizeof title, kTitleFormat, current_macro_base_name().c_str());
        set_title(title);
    }
    std::snprintf(d.image_file, sizeof d.image_file, "%s", cNextImageFileName);
    std::snprintf(d.image_title, sizeof d.image_title, "%s", cNextImageTitle);
    // A matrix scan rules out the viewer and the WDS upload, and switches the launch and PK graph
    // choices off rather than just greying them. Returning to another macro makes the controls
    // available again but does not turn those choices back on.
    const bool plate = iMacroHasMatrixScan() != 0;
    if (plate) {
        if (giLaunchViewerFlag) *giLaunchViewerFlag = 0;
        WMSetSensitiveField(w.launch_viewer, 0);
        WMSetSensitiveField(w.wds_button, 0);
        if (w.show_pk) {
            d.show_pk = 0;
            WMSetSensitiveField(w.show_pk, 0);
        }
    } else {
        WMSetSensitiveField(w.launch_viewer, 1);
        WMSetSensitiveField(w.wds_button, VAULTEX_AccessEnabled() ? 1 : 0);
        if (w.show_pk) WMSetSensitiveField(w.show_pk, iMacroHasScanPK() ? 1 : 0);
    }
    // An absent time point count is treated as 0, which puts the macro in the same class as a
    // single time point.
    const int times = giNumTimes ? *giNumTimes : 0;
    // Deconvolution during the run needs a plain time lapse. One time point rules it out; five
    // time points allow it unless the macro has panels, fast time lapse, a matrix scan, a Dorvin
    // scan or a PK scan.
    const bool no_decon = times < 2 || iMacroHasPanels() || iMacroHasFastTimeLapse() || plate ||
                          iMacroHasDorvinScan() || iMacroHasScanPK();
    if (no_decon) {
        d.decon = 0;
        WMUpdateField(w.decon_toggle);
        WMSetSensitiveField(w.decon_toggle, 0);
        WMSetSensitiveField(w.decon_options, 0);
    } else if (!iGetMacroRunning()) {
        WMSetSensitiveField(w.decon_toggle, 1);
        WMSetSensitiveField(w.decon_options, 1);
    }
    // Same conditions as for deconvolution, except that fast time lapse is allowed: such a macro
    // loses the deconvolution choice but keeps the intensity graph.
    const bool no_graph =
        times < 2 || iMacroHasPanels() || plate || iMacroHasDorvinScan() || iMacroHasScanPK();
    d.postproc = iPostProcessingEnabled();
    WMSetSensitiveField(w.tasks_button, d.postproc);
    WMSetSensitiveField(w.intensity_combo, no_graph ? 0 : 1);
    // Must stay after the buffer changes above, since the fields show new values only once they
    // are refreshed.
    WMUpdateGroup(kRunGroup);
    return 0;
}

// Takes "OFF" in any letter case as the request to lock the Run page for a run. Any other text,
// and also a null argument, unlocks it.
int iSetRunMacroGuiState(void* args) {
    *cmd_status = 1;
    Dialog& d = dialog();
    const char* text = static_cast<const char*>(args);
    const bool off = text && strcasecmp(text, "OFF") == 0;
    d.locked = off ? 1 : 0;
    Widgets& w = widgets();
    if (built()) {
        if (off) {
            // The whole group is disabled first and the few controls that stay useful during a run
            // are enabled again one by one. In the reverse order the group call would undo them.
            WMDisableGroup(kRunGroup);
            for (Widget field : {w.launch_viewer, w.show_images, w.note_field, w.note_do_it,
                                 w.tlapse_do_it, w.images_text, w.disk_text, w.command_text})
                WMSetSensitiveField(field, 1);
            for (Widget label : w.time_labels) WMSetSensitiveField(label, 1);
            // The group call has disabled this button too. It comes back only where WDS access is
            // enabled and the macro has no matrix scan.
            if (VAULTEX_AccessEnabled() && !iMacroHasMatrixScan())
                WMSetSensitiveField(w.wds_button, 1);
        } else {
            WMEnableGroup(kRunGroup);
            for (Widget field : {w.launch_viewer, w.show_images, w.note_do_it})
                WMSetSensitiveField(field, 1);
            // The time lapse can be changed on the fly only during a run, so its button goes off
            // again after the group was enabled.
            WMSetSensitiveField(w.tlapse_do_it, 0);
            // Controls of modules that are not on this system stay off.
            WMSetSensitiveField(w.decon_toggle, 0);
            WMSetSensitiveField(w.decon_options, 0);
            if (!VAULTEX_AccessEnabled()) WMSetSensitiveField(w.wds_button, 0);
        }
        // With fewer than two time points there is no next time lapse to change. This comes after
        // both branches so that it overrides what they enabled.
        if (!giNumTimes || *giNumTimes < 2) {
            WMSetSensitiveField(w.tlapse_field, 0);
            WMSetSensitiveField(w.tlapse_do_it, 0);
        }
    }
    vSetDesignGroupsEnabled(d.locked);
    vPKSetEditingEnabled(d.locked);
    return 0;
}

// Reads the argument as seconds, so "12.5" passes 12.5 on to vChangeTimeLapseOnTheFly, as the Run
// page's Do It button does with its field. A null or empty argument changes nothing.
int iChangeTlapseCommand(void* args) {
    *cmd_status = 1;
    const char* text = static_cast<const char*>(args);
    if (text && *text) vChangeTimeLapseOnTheFly(static_cast<float>(std::atof(text)));
    return 0;
}

int iIsDesignSideLocked(void) {
    return dialog().locked;
}

int iGetExperimentDialogId(void) {
    return dialog().id;
}
int iIsExperimentDialogShown(void) {
    return dialog().shown;
}
int iShowPKProgressGraph(void) {
    return dialog().show_pk;
}
int iGetDeconDuringExperiment(void) {
    return dialog().decon;
}
// Stores any nonzero value as 1 and refreshes the toggle if it exists, so this may be called
// before the window is built.
void vSetDeconDuringExperiment(int on) {
    dialog().decon = on ? 1 : 0;
    if (widgets().decon_toggle) WMUpdateField(widgets().decon_toggle);
}
const char* cGetLogNoteText(void) {
    return dialog().log_note;
}
int iIsActionLaserDialogOpen(void) {
    return dialog().action_laser_dialog_open;
}
void vSetActionLaserDialogOpen(int open) {
    dialog().action_laser_dialog_open = open ? 1 : 0;
}
int iGetMultiplexChannelSet(void) {
    return gsStandardDesign.iMultiplexSet;
}

// Puts the dialog state and run texts back to their initial values. The id becomes -1 again, so
// built() reports false and the next showing builds the window.
void vResetExperimentDialogForTests(void) {
    dialog() = Dialog{};
    run_texts() = RunTexts{};
}

void vSetExperimentDialogShownForTests(int shown) {
    dialog().shown = shown ? 1 : 0;
}

// Finds a widget by its exact name. Null comes back for a null or unknown name, and also for a
// known widget that has not been created, such as "show_pk" without lasers. The table is filled on
// each call, so it reflects the widgets as they are now.
Widget wExperimentDialogWidget(const char* name) {
    if (!name) return nullptr;
    Widgets& w = widgets();
    const struct {
        const char* name;
        Widget widget;
    } table[] = {
        {"shell", w.shell},
        {"main_tabs", w.main_tabs},
        {"design_page", w.design_page},
        {"run_page", w.run_page},
        {"current_text", w.current_text},
        {"tool_open", w.tool_open},
        {"tool_open_last", w.tool_open_last},
        {"tool_save", w.tool_save},
        {"tool_edit", w.tool_edit},
        {"tool_start", w.tool_start},
        {"tool_cancel", w.tool_cancel},
        {"image_file_field", w.image_file_field},
        {"title_field", w.title_field},
        {"note_field", w.note_field},
        {"note_do_it", w.note_do_it},
        {"tlapse_field", w.tlapse_field},
        {"tlapse_do_it", w.tlapse_do_it},
        {"show_images", w.show_images},
        {"intensity_combo", w.intensity_combo},
        {"show_pk", w.show_pk},
        {"launch_viewer", w.launch_viewer},
        {"wds_button", w.wds_button},
        {"images_text", w.images_text},
        {"command_text", w.command_text},
        {"progress", w.progress},
    };
    for (const auto& entry : table)
        if (std::strcmp(entry.name, name) == 0) return entry.widget;
    return nullptr;
}

}  // extern "C"
