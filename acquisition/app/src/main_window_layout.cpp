// The main window's menus, toolbar, camera and lens row, statistics, scale
// row and popup menu, Acquire and the lock and refresh keywords of these
// controls.

#include <X11/Xlib.h>
#include <Xm/DrawingA.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Separator.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera/calibration_dialog.h"
#include "camera/camera_module.h"
#include "camera/image_sizes.h"
#include "camera/acq_commands.h"
#include "core/acquisition_helpers.h"
#include "controller_client/shutters.h"
#include "core/ccd_record.h"
#include "core/data_windows.h"
#include "core/keywords.h"
#include "app/main_window.h"
#include "app/program.h"
#include "app/settings_dialog.h"
#include "core/status_area.h"
#include "experiment/experiment_dialog.h"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "imwin/session.h"
#include "imwin/window.h"
#include "core/macro_run_state.h"
#include "main_window_internal.hpp"
#include "stage/stage_limits.h"

namespace k3d {

// Builds the controls of the main window and connects them to the acquisition commands. Menu
// entries, toolbar buttons and popup items end in callbacks that open a dialog or send a command
// line, and the keyword handlers lock or refresh the same widgets. What they share is the single
// MainWindow from main_window(), which holds widget handles and the values bound to fields, and
// the record ccdstruct, which holds the acquisition settings. Widgets may be null until their row
// is built, so the refresh code tests them first. The menus and toolbar are built by one entry
// point and the remaining rows by another.
void TextList::set(std::vector<std::string> list) {
    texts = std::move(list);
    pointers.clear();
    // The pointers lead into the strings held in texts, so they are rebuilt after each change of
    // the list and would dangle if texts were altered alone. The closing nullptr is not counted by
    // count(): for "1x1" and "2x2" there are three pointers and a count of 2.
    for (std::string& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
}

MainWindow& main_window() {
    // One instance, created at the first call and kept until the program ends. Widgets are given
    // the addresses of its members, such as size_text and calibrate, so it must stay in one place.
    static MainWindow window;
    return window;
}

void dispatch_quietly(const char* line) {
    // The command writes its own result to cmd_status, so the value is saved before and put back
    // after. If SIZE left -1 there, it is still -1 after the refresh.
    const int32_t kept = cmd_status ? *cmd_status : 1;
    CCDSendCommand(line, 1);
    if (cmd_status) *cmd_status = kept;
}

}  // namespace k3d

namespace {

using k3d::main_window;

char* text(const char* s) {
    return const_cast<char*>(s);
}

// ---- menus ----

int file_choice = -1, view_choice = -1, options_choice = -1, calibration_choice = -1,
    help_choice = -1;

// The index in file_choice counts the separators of file_labels too. They take 4 and 6, which is
// why Experiment is 5 and Quit is 7. A label added in the middle shifts the cases after it.
void file_menu_cb(void*) {
    switch (file_choice) {
        case 0:
            vAcquire_cb(nullptr);
            break;
        case 1:
            k3d::show_continuous_acquire_dialog();
            break;
        case 2:
            vSnapshot_cb(nullptr);
            break;
        case 3:
            k3d::show_scratch_file_dialog();
            break;
        case 5:
            K3DShowExperimentDialog();
            break;
        case 7:
            vRequestQuit(1);
            break;
        default:
            break;
    }
}

void view_menu_cb(void*) {
    static const char* const lines[] = {"SHOWPOINTLIST", "CLEARSTAGETRAILS", "CLEARSTAGEGLYPHS",
                                        "RESTORE_STAGE_VIEW", "BLANKSCREEN"};
    // The first five entries of the View menu map straight onto lines, so that array has to follow
    // the order of view_labels. Entry 5 opens a window instead of sending a command, and the
    // initial -1 does nothing.
    if (view_choice >= 0 && view_choice < 5)
        CCDSendCommand(lines[view_choice], 1);
    else if (view_choice == 5)
        k3d::show_command_line_window();
}

void options_menu_cb(void*) {
    // The separator takes index 3, so Save Settings arrives as 4.
    switch (options_choice) {
        case 0:
            vShowZeroStageZDialog();
            break;
        case 1:
            vShowCenterStageXYDialog();
            break;
        case 2:
            K3DShowSettingsDialog(-1);
            break;
        case 4:
            CCDSendCommand("SAVEDEF ", 1);
            IWSaveUserConfig();
            break;
        default:
            break;
    }
}

void calibration_menu_cb(void*) {
    // As in the Options menu, the separator takes index 3 and the camera measurement is 4.
    switch (calibration_choice) {
        case 0:
            K3DShowCalibrationDialog();
            break;
        case 1:
            K3DReadCalibrationTable();
            break;
        case 2:
            K3DShowCalibrationManager();
            break;
        case 4:
            CCDSendCommand("CAMMEASUREPERF", 1);
            break;
        default:
            break;
    }
}

void help_menu_cb(void*) {
    switch (help_choice) {
        case 0:
            WMToggleToolTips();
            break;
        case 1:
            WMPresentHelp("Scanora3D");
            break;
        case 2:
            k3d::show_software_versions_dialog();
            break;
        default:
            break;
    }
}

void build_menus() {
    // A window built before this one (the stage view) leaves the layout
    // cursor's row flags mid-row: the menu bar starts a row of its own, so
    // that the toolbar's row goes below it.
    WMNewRow();
    // The label, mnemonic and accelerator arrays are parallel, with nullptr where an entry has
    // none, and the 8 in the call below is their common length. They are static, so their
    // addresses stay valid after this function returns.
    static char* file_labels[] = {text("Acquire Image"), text("Continuous Acquire..."),
                                  text("Snapshot..."),   text("Scratch File..."),
                                  text("separator"),     text("Experiment..."),
                                  text("separator"),     text("Quit")};
    static char* file_mnemonics[] = {text("A"), text("C"), text("n"), text("S"),
                                     nullptr,   text("E"), nullptr,   text("Q")};
    // These strings are the key bindings; file_accelerator_texts holds the matching wording for
    // the menu, so a changed key has to be changed in both.
    static char* file_accelerators[] = {text("<Key>F1"), nullptr,           nullptr,
                                        nullptr,         nullptr,           text("Ctrl<Key>e"),
                                        nullptr,         text("Ctrl<Key>q")};
    static char* file_accelerator_texts[] = {text("F1"), nullptr,        nullptr, nullptr,
                                             nullptr,    text("Ctrl+E"), nullptr, text("Ctrl+Q")};
    Widget file =
        WMAddPulldownMenu(nullptr, "File", "F", file_labels, file_mnemonics, file_accelerators,
                          file_accelerator_texts, 8, &file_choice, file_menu_cb, nullptr, 0, 0);
    // The File menu is made with no parent given, and the menu bar is then found as the parent of
    // what came back. The other menus are added to that bar, so File has to be built first. The
    // test keeps XtParent from being called on null.
    Widget bar = file ? XtParent(file) : nullptr;

    static char* view_labels[] = {
        text("Point List..."), text("Clear Stage Trails"), text("Clear Stage Thumbnails"),
        text("Stage View..."), text("Blank Screen"),       text("Command Line Interface...")};
    static char* view_mnemonics[] = {text("P"), text("C"), text("T"),
                                     text("S"), text("B"), text("o")};
    WMAddPulldownMenu(bar, "View", "V", view_labels, view_mnemonics, nullptr, nullptr, 6,
                      &view_choice, view_menu_cb, nullptr, 0, 0);

    static char* options_labels[] = {text("Zero the Stage Z"), text("Center the Stage XY"),
                                     text("Settings..."), text("separator"), text("Save Settings")};
    static char* options_mnemonics[] = {text("Z"), text("C"), text("S"), nullptr, text("a")};
    WMAddPulldownMenu(bar, "Options", "O", options_labels, options_mnemonics, nullptr, nullptr, 5,
                      &options_choice, options_menu_cb, nullptr, 0, 0);

    static char* calibration_labels[] = {text("Make..."), text("Read..."), text("Manage..."),
                                         text("separator"), text("Measure Camera e-/ADU...")};
    static char* calibration_mnemonics[] = {text("M"), text("R"), text("a"), nullptr, text("C")};
    WMAddPulldownMenu(bar, "Calibration", "C", calibration_labels, calibration_mnemonics, nullptr,
                      nullptr, 5, &calibration_choice, calibration_menu_cb, nullptr, 0, 0);

    static char* help_labels[] = {text("Turn ToolTips On/Off"), text("On Window"), text("Version")};
    static char* help_mnemonics[] = {text("T"), text("W"), text("V")};
    Widget help = WMAddPulldownMenu(bar, "Help", "H", help_labels, help_mnemonics, nullptr, nullptr,
                                    3, &help_choice, help_menu_cb, nullptr, 0, 0);
    if (help) WMSetMenuHelpWidget(help);
}

void build_toolbar() {
    k3d::MainWindow& mw = main_window();
    WMNewRow();
    WMStartToolbar(1);
    // The handles of the acquire, continuous, snapshot and experiment tools are kept because
    // main_gui_state_command greys them out. Stage View and Settings are added without keeping a
    // handle, so that command leaves them usable.
    mw.acquire_tool =
        WMAddToolbarTool("Acquire", 0, "camera_big.xpm", "Acquire Image", 2, vAcquire_cb, nullptr);
    mw.continuous_tool = WMAddToolbarTool(
        "Continuous Acquire", 0, "continuous_big.xpm", "Continuous Acquire", 2,
        [](void*) { k3d::show_continuous_acquire_dialog(); }, nullptr);
    mw.snapshot_tool =
        WMAddToolbarTool("Snapshot", 0, "sshot_big.xpm", "Save Snapshot", 2, vSnapshot_cb, nullptr);
    mw.experiment_tool = WMAddToolbarTool(
        "Experiment", 0, "experiment_big.xpm", "Design/Select/Run Experiment", 20,
        [](void*) { K3DShowExperimentDialog(); }, nullptr);
    WMAddToolbarTool(
        "Stage View", 0, "stage_view.xpm", "Bring Stage View window to the front", 20,
        [](void*) { CCDSendCommand("RESTORE_STAGE_VIEW", 1); }, nullptr);
    // The plate viewer only where the stage's travel holds a plate.
    if (iStageCanHoldPlate())
        mw.plate_tool = WMAddToolbarTool(
            "MicrotiterPlate", 0, "microtiter_icon.xpm", "Show Microtiter Plate Viewer", 2,
            [](void*) { K3DShowPlateViewer(0); }, nullptr);
    WMAddToolbarTool(
        "Settings", 0, "settings_big.xpm", "Change Settings", 20,
        [](void*) { K3DShowSettingsDialog(-1); }, nullptr);
    WMEndToolbar();
    WMNewRow();
}

// ---- camera and lens row ----

void select_size(int index, const char*, void*) {
    k3d::MainWindow& mw = main_window();
    if (index < 0) return;
    // The last index is "Other...", which has no size of its own here. With a size_count of 5,
    // indexes 0 to 3 send a SIZE command and 4 opens the dialog for a custom size.
    if (index >= mw.size_count - 1) {
        k3d::show_custom_size_dialog();
        return;
    }
    char line[64];
    std::snprintf(line, sizeof line, "SIZE %d %d", mw.widths[index], mw.heights[index]);
    CCDSendCommand(line, 1);
    mw.size_index = index;
    // The new size is sent before these refreshes, so that they run with it in place. They go
    // through dispatch_quietly to keep the status that SIZE left. The CCD command at the end is
    // the one vAcquire_cb uses for a single frame, and it is sent directly.
    k3d::dispatch_quietly("UPDATESTAGEGUI");
    k3d::dispatch_quietly("UPDATEEXPDESIGNFSIZE");
    vUpdateExperimentFileSize();
    CCDSendCommand("CCD", 1);
}

void select_lens(int index, const char*, void*) {
    CCDStruct* r = ccdstruct;
    // The index is checked against the record as it is now, not against the list the combo box was
    // filled with.
    if (!r || index < 0 || index >= r->giNumLenses || !r->gcLensNames) return;
    selectlens(nullptr, r->gcLensNames[index]);
}

void select_bin(int index, const char*, void*) {
    vSelectBin_cb(index);
}

void calibrate_toggled(void*) {
    // The toggle is bound to the calibrate member of the main window and not to the record, so the
    // value is copied over here. The Auto toggle works the same way through
    // vSetAutoIntensityScale.
    if (ccdstruct) ccdstruct->usecorf = main_window().calibrate;
}

void aux_mag_toggled(void*) {
    toggle_scopemag(nullptr);
}

void auto_scale_toggled(void*) {
    vSetAutoIntensityScale(main_window().auto_scale);
}

void build_size_items(k3d::MainWindow& mw) {
    // Camera numbers start at 1 and gsCam at 0, so camera 2 is read from gsCam[1]. An unset or
    // non-positive number is treated as camera 1. A number above K3DCAM_MAX_CAMERAS, or a camera
    // without an entry, gives no information, and the sizes are then built for 512 x 512.
    const int camera = giCamNum && *giCamNum > 0 ? *giCamNum : 1;
    const CamInfo* c = camera <= K3DCAM_MAX_CAMERAS ? gsCam[camera - 1] : nullptr;
    const int w = c && c->max_columns > 0 ? c->max_columns : 512;
    const int h = c && c->max_rows > 0 ? c->max_rows : 512;
    vBuildImageSizeList(w, h, &mw.size_count, mw.widths, mw.heights);
    std::vector<std::string> items;
    // The loop stops one short of size_count, because the last place in the list is shown as
    // "Other..." and not with its numbers.
    for (int i = 0; i + 1 < mw.size_count; i++)
        items.push_back(std::to_string(mw.widths[i]) + "x" + std::to_string(mw.heights[i]));
    items.push_back("Other...");
    mw.size_items.set(std::move(items));
    // "Other..." is the starting assumption, and the loop replaces it when a listed size equals
    // the record's nx and ny. A custom size that matches none of them therefore stays on
    // "Other...".
    mw.size_index = mw.size_count - 1;
    for (int i = 0; i + 1 < mw.size_count; i++)
        if (ccdstruct && mw.widths[i] == ccdstruct->nx && mw.heights[i] == ccdstruct->ny)
            mw.size_index = i;
}

void build_camera_row() {
    k3d::MainWindow& mw = main_window();
    CCDStruct* r = ccdstruct;
    build_size_items(mw);
    std::vector<std::string> lenses;
    // A missing name becomes an empty text instead of being skipped. This keeps the position in
    // the combo box equal to the lens index that select_lens uses, and a std::string must not be
    // built from a null pointer.
    for (int i = 0; r && r->gcLensNames && i < r->giNumLenses; i++)
        lenses.emplace_back(r->gcLensNames[i] ? r->gcLensNames[i] : "");
    mw.lens_items.set(std::move(lenses));
    const int camera = giCamNum && *giCamNum > 0 ? *giCamNum : 1;
    const CamInfo* c = camera <= K3DCAM_MAX_CAMERAS ? gsCam[camera - 1] : nullptr;
    // Binning choices run from 1x1 up to the camera's limit, with 64 as the ceiling: a max_bin_x
    // of 4 gives four entries and 100 gives 64. Without camera information, 1x1 is the sole
    // choice.
    const int largest = c && c->max_bin_x > 0 ? std::min(c->max_bin_x, 64) : 1;
    std::vector<std::string> bins;
    for (int b = 1; b <= largest; b++) bins.push_back(std::to_string(b) + "x" + std::to_string(b));
    mw.bin_items.set(std::move(bins));

    // The texts and flags are filled before the widgets below are created with their addresses.
    // Without a record they keep the empty and zero defaults of MainWindow.
    if (r) {
        std::snprintf(mw.size_text, sizeof mw.size_text, "%dx%d", r->nx, r->ny);
        std::snprintf(mw.lens_text, sizeof mw.lens_text, "%s",
                      r->gcLensNames && r->giActiveLens >= 0 && r->giActiveLens < r->giNumLenses
                          ? r->gcLensNames[r->giActiveLens]
                          : "");
        std::snprintf(mw.bin_text, sizeof mw.bin_text, "%dx%d", r->giActiveBinning,
                      r->giActiveBinning);
        mw.calibrate = r->usecorf;
        // The small margin keeps a factor that is 1 apart from rounding from switching the toggle
        // on: 1.001 shows as off and 1.5 as on.
        mw.aux_mag = r->gfScopeMag > 1.005f;
    }

    WMAddSeparator();
    WMNewRow();
    WMStartTable(1, 12, 0);
    WMAddBoldLabel("Image size");
    WMAddToolTip("Image Width x Height (pixels)");
    mw.size_combo = WMAddComboBox(mw.size_text, mw.size_items.items(), mw.size_items.count(),
                                  int(sizeof mw.size_text), 9, 0, select_size, nullptr, 1, 8);
    WMAddToggleButton("Calibrate", &mw.calibrate, calibrate_toggled, nullptr, 1, 8);
    WMAddToolTip("Toggle applying of\nCalibration On/Off");
    WMAddBoldLabel("Lens");
    WMAddToolTip("Current Objective Lens in place\n(You need to set this manually)");
    mw.lens_combo = WMAddComboBox(mw.lens_text, mw.lens_items.items(), mw.lens_items.count(),
                                  int(sizeof mw.lens_text), 8, 0, select_lens, nullptr, 1, 8);
    WMAddFuncButton(
        "Info...", [](void*) { k3d::start_lens_info(); }, nullptr, 0, 2);
    WMAddToolTip("Get information about current lens");
    WMAddBoldLabel("Bin");
    WMAddToolTip("Number of pixels to average into 1 pixel");
    mw.bin_combo = WMAddComboBox(mw.bin_text, mw.bin_items.items(), mw.bin_items.count(),
                                 int(sizeof mw.bin_text), 5, 0, select_bin, nullptr, 1, 8);
    mw.aux_toggle = WMAddToggleButton("Aux. Mag.", &mw.aux_mag, aux_mag_toggled, nullptr, 1, 8);
    WMAddToolTip(
        "Toggle this On if the microscope's\nAuxiliary Magnification (Optivar) is engaged");
    WMAddBoldLabel("Pixel size");
    WMAddToolTip("Size of each pixel in microns");
    // As wide as the widest size the label shows ("%6.4f %cm" below
    // 100 um), then the first text.
    char widest[16];
    std::snprintf(widest, sizeof widest, "00.0000 %cm", 181);
    mw.pixel_label = WMAddBoldLabel(widest);
    WMChangeText(mw.pixel_label, "%s", "0.668 um");
    // The ten blanks give the label some width until vSetChamberTempLabel supplies a text.
    mw.temp_label = WMAddBoldLabel("          ");
    WMEndTable();
    WMNewRow();
}

// ---- statistics, histogram and scale row ----

void setscale_changed(void*, float*) {
    // The arguments are ignored because the two scale fields are bound directly to gfDispSclMin
    // and gfDispSclMax in the record.
    setscale_cb();
}

void build_statistics_and_scale() {
    k3d::MainWindow& mw = main_window();
    CCDStruct* r = ccdstruct;
    WMStartForm(1, "Image Statistics");
    WMAddBoldLabel("Min");
    mw.min_label = WMAddBoldLabel("00000");
    WMAddToolTip("Image minimum intensity value");
    WMAddBoldLabel("Max");
    mw.max_label = WMAddBoldLabel("00000");
    WMAddToolTip("Image maximum intensity value");
    WMAddBoldLabel("Mean");
    mw.mean_label = WMAddBoldLabel("00000.0");
    WMAddToolTip("Image mean intensity value");
    // The label and the drawing area are created when the photosensor is in use at this moment.
    // Otherwise both handles stay null, and update_image_stats_command passes over them later.
    if (r && r->iUsePhotoSensor) {
        mw.io_label = WMAddBoldLabel("Io");
        mw.indicator = WMAddDrawingArea(30, 30);
        if (mw.indicator)
            XtAddCallback(
                mw.indicator, XmNexposeCallback,
                [](Widget, XtPointer, XtPointer) { vDrawPhotosensorIndicator(); }, nullptr);
        WMAddToolTip("Photosensor Indicator\nRed=Invalid Reading\nGreen=Valid Reading");
    }
    WMNewRow();
    WMStartForm(1, "");
    mw.histogram = k3d::build_histogram_area();
    WMAddToolTip("Histogram of image intensity values");
    WMEndForm();
    WMNewRow();

    // Both scale fields are given the addresses of these limits, so they are static and outlive
    // this function. They allow 0 to 65535, the range of an unsigned 16-bit value.
    static float low = 0.0f, high = 65535.0f;
    static int decimals = 0;
    mw.auto_scale = r ? r->autoscale : 0;
    WMAddBoldLabel("Scale Min");
    WMAddToolTip("Minimum intensity for scaling display");
    WMAddFloatField(r ? &r->gfDispSclMin : nullptr, 1, 5, 5, &low, &high, &decimals,
                    setscale_changed, nullptr, 1, 16);
    WMAddBoldLabel(" Max");
    WMAddToolTip("Maximum intensity for scaling (high cutoff)");
    WMAddFloatField(r ? &r->gfDispSclMax : nullptr, 1, 5, 5, &low, &high, &decimals,
                    setscale_changed, nullptr, 1, 16);
    WMAddToggleButton("Auto", &mw.auto_scale, auto_scale_toggled, nullptr, 1, 16);
    WMAddToolTip("Automatically calculate Display Min/Max\nfor each image collected");
    WMEndForm();
    WMNewRow();
}

// ---- popup ----

void popup_pressed(Widget, XtPointer client, XEvent* event, Boolean*) {
    Widget menu = static_cast<Widget>(client);
    // The handler is called for presses of other buttons as well, so everything except button 3 is
    // turned away here. The menu is positioned from the event before it is managed, since managing
    // it is what makes it appear.
    if (!menu || !event || event->type != ButtonPress || event->xbutton.button != Button3) return;
    XmMenuPosition(menu, &event->xbutton);
    XtManageChild(menu);
}

void popup_item(Widget, XtPointer client, XtPointer) {
    // The client data is a small number packed into a pointer, not an address. Its values are
    // given out in vCreateMainPopupMenu and must agree with these cases.
    switch (static_cast<int>(reinterpret_cast<intptr_t>(client))) {
        case 0:
            vAcquirePopup_cb(nullptr);
            break;
        case 1:
            vSnapshotPopup_cb(nullptr);
            break;
        case 2:
            CCDSendCommand("RECORD", 1);
            break;
        case 3:
            CCDSendCommand("REPLACEPOINT", 1);
            break;
        case 4:
            CCDSendCommand("BLANKSCREEN", 1);
            break;
        default:
            break;
    }
}

// ---- lock and refresh keywords ----

bool word_is_off(const char* word) {
    // Only "off", in upper or lower case, locks the controls. A null or empty argument, or another
    // word, counts as on and unlocks them.
    return word && strcasecmp(word, "off") == 0;
}

void set_sensitive(std::initializer_list<Widget> widgets, bool on) {
    // Handles that are still null are skipped; popup_acquire, for one, is null until
    // vCreateMainWindowPopup has run.
    for (Widget w : widgets)
        if (w) XtSetSensitive(w, on ? True : False);
}

}  // namespace

void main_gui_state_command(void* args) {
    k3d::MainWindow& mw = main_window();
    set_sensitive({mw.acquire_tool, mw.continuous_tool, mw.snapshot_tool, mw.experiment_tool,
                   mw.popup_acquire},
                  !word_is_off(static_cast<const char*>(args)));
    *cmd_status = 1;
}

void cam_lens_gui_state_command(void* args) {
    k3d::MainWindow& mw = main_window();
    set_sensitive({mw.size_combo, mw.lens_combo, mw.bin_combo, mw.aux_toggle},
                  !word_is_off(static_cast<const char*>(args)));
    *cmd_status = 1;
}

namespace {

// Changes a statistics label only when its text changes: the refresh runs
// more than once per image, and each change waits for the label's redraw.
void show_statistic(Widget label, const char* format, double value) {
    struct Shown {
        Widget label;
        std::string text;
    };
    // One entry per label, remembered between calls. A new entry starts with an empty text, which
    // differs from the formatted number, so the first call does write the label. Later calls
    // compare the formatted text and not the value: with "%.1f", 12.34 followed by 12.31 is "12.3"
    // both times and causes no redraw. Code that changed such a label directly would leave this
    // memory out of date.
    static std::vector<Shown> shown;
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    auto it =
        std::find_if(shown.begin(), shown.end(), [&](const Shown& s) { return s.label == label; });
    if (it == shown.end()) it = shown.insert(shown.end(), Shown{label, std::string()});
    if (it->text == text) return;
    it->text = text;
    WMChangeText(label, "%s", text);
}

}  // namespace

void update_image_stats_command(void*) {
    k3d::MainWindow& mw = main_window();
    CCDStruct* r = ccdstruct;
    *cmd_status = 1;
    if (!r) return;
    // The member bound to the Auto toggle is brought up to date before the group is refreshed. The
    // group number 16 is the one given to the toggle and the two scale fields when they were
    // created.
    mw.auto_scale = r->autoscale;
    WMUpdateGroup(16);
    if (mw.min_label) show_statistic(mw.min_label, "%.0f", double(r->gfMin));
    if (mw.max_label) show_statistic(mw.max_label, "%.0f", double(r->gfMax));
    if (mw.mean_label) show_statistic(mw.mean_label, "%.1f", double(r->gfMean));
    if (mw.indicator) {
        const bool in_use = r->iUsePhotoSensor != 0;
        // The "Io" label and the indicator appear and disappear together, following the record's
        // current flag. The drawing comes after this loop, once the indicator has been managed.
        for (Widget w : {mw.io_label, mw.indicator}) {
            if (!w) continue;
            if (in_use)
                XtManageChild(w);
            else
                XtUnmanageChild(w);
        }
        if (in_use) vDrawPhotosensorIndicator();
    }
}

namespace k3d {

void build_menus_and_toolbar() {
    build_menus();
    build_toolbar();
}

void build_main_rows() {
    // These calls fix the order of the rows from top to bottom. The lens and camera refresh comes
    // last, when the widgets of these rows exist.
    build_camera_row();
    build_statistics_and_scale();
    vCreateMainStatusWindow();
    iUpdateLensCamGui(nullptr);
}

}  // namespace k3d

extern "C" {

void vAcquire_cb(void*) {
    CCDStruct* r = ccdstruct;
    if (!r) return;
    // The flag is saved so that it can be forced to 1 for this acquisition and put back at the
    // end. A return added between the two would leave the setting changed for good.
    const int32_t display = r->giDisplayImagesFlag;
    // Asked before the shutters, the window or the display flag are touched, so a refusal changes
    // nothing here. The exposure is rounded to the nearest whole number and increased by one: 0.2
    // is passed as 1 and 2.6 as 4.
    if (!iExperimentAllowsRequest(int(r->gfExposure + 1.5f), 1)) return;
    vApplyActiveShutters();
    // The image window may not exist yet or may have been closed, so it is opened at the record's
    // present size when needed.
    if (!IWIsWinExist(r->diswid)) iOpenDisWindow(r->diswid, r->disstream, r->nx, r->ny);
    r->giDisplayImagesFlag = 1;
    // Zero or one frame is taken as a plain single image. With 4 frames and an exposure of 0.5 the
    // line becomes "AVG 4,0.500000".
    if (r->iFramesToAvg < 2) {
        CCDSendCommand("CCD", 1);
    } else {
        char line[64];
        std::snprintf(line, sizeof line, "AVG %d,%.6f", r->iFramesToAvg, double(r->gfExposure));
        CCDSendCommand(line, 1);
    }
    r->giDisplayImagesFlag = display;
}

void vAcquirePopup_cb(void* data) {
    vAcquire_cb(data);
}

void vSnapshot_cb(void*) {
    K3DShowSnapshotDialog();
}

void vSnapshotPopup_cb(void*) {
    K3DShowSnapshotDialog();
}

void vCreateMainPopupMenu(Widget widget, Widget* acquire_item) {
    if (!widget) return;
    Widget menu = XmCreatePopupMenu(widget, text("popup"), nullptr, 0);
    static const char* const labels[] = {"Acquire", "Snapshot...", "Mark Point", "Replace Point"};
    // The loop index becomes the item's code for popup_item, so these labels must keep the order
    // of its cases 0 to 3. The Acquire item is handed back to the caller when a place for it is
    // given, so that it can be locked later.
    for (int i = 0; i < 4; i++) {
        Widget item = XmCreatePushButton(menu, text(labels[i]), nullptr, 0);
        XtAddCallback(item, XmNactivateCallback, popup_item,
                      reinterpret_cast<XtPointer>(intptr_t(i)));
        XtManageChild(item);
        if (i == 0 && acquire_item) *acquire_item = item;
    }
    XtManageChild(XmCreateSeparator(menu, text("sep"), nullptr, 0));
    Widget blank = XmCreatePushButton(menu, text("Blank Screen"), nullptr, 0);
    // The separator takes no code in this menu, unlike in the pulldown menus, so Blank Screen
    // carries on with 4.
    XtAddCallback(blank, XmNactivateCallback, popup_item, reinterpret_cast<XtPointer>(intptr_t(4)));
    XtManageChild(blank);
    // The menu travels as client data to popup_pressed, which needs it for placing and showing.
    XtAddEventHandler(widget, ButtonPressMask, False, popup_pressed, menu);
}

void vCreateMainWindowPopup(void) {
    k3d::MainWindow& mw = main_window();
    // The stored Acquire item also marks the popup as built. A second call does nothing; without
    // this test it would add another menu and another press handler to the form.
    if (mw.form && !mw.popup_acquire) vCreateMainPopupMenu(mw.form, &mw.popup_acquire);
}

void vSetChamberTempLabel(const char* label) {
    k3d::MainWindow& mw = main_window();
    // A null label clears the text. The label is passed through "%s", so a percent sign in it is
    // shown as it is.
    if (mw.temp_label) WMChangeText(mw.temp_label, "%s", label ? label : "");
}

}  // extern "C"
