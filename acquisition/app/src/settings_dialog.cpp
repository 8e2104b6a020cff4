// The settings dialog "K3DSettings": one tab manager with the Display,
// Files and Imaging tabs, then Illumination, Autofocus, Lasers and Misc as
// far as the hardware calls for them. Every field acts at once through its
// macro command, its settings key or its module; the refresh copies the
// program state back into every field.

#include "app/settings_dialog.h"

#include <X11/Intrinsic.h>
#include <Xm/Xm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "camera/cam_info.h"
#include "camera/lvcam.h"
#include "controller_client/filter_panel.h"
#include "controller_client/filters.h"
#include "controller_client/laser_path.h"
#include "controller_client/light_path.h"
#include "controller_client/shutters.h"
#include "controller_client/tirf.h"
#include "core/acq_commands.h"
#include "core/acq_modes.h"
#include "core/ccd_record.h"
#include "core/run_support.h"
#include "program_internal.hpp"
#include "core/image_files.h"
#include "core/keywords.h"
#include "app/main_window.h"
#include "app/settings_dialog_testing.h"
#include "core/status_area.h"
#include "experiment/experiment_actions.h"
#include "experiment/run_control.h"
#include "focus/focus.h"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "imwin/session.h"
#include "kinetics/pk_control.h"
#include "core/macro_run_state.h"
#include "stage/focus_hold.h"
#include "stage/stage_keywords.h"
#include "stage/stage_limits.h"
#include "stage/stage_view.h"
#include "stage/thumbnails.h"
#include "toolutils/talvanutils.h"

namespace {

constexpr int kDisplayGroup = 32;
constexpr int kCameraGroup = 64;
constexpr int kStatsGroup = 128;
constexpr int kFilesGroup = 0x10000;
constexpr int kFolderSize = 256;
constexpr int kComboText = 64;

const char* const kDisplayModes[] = {"None", "Scratch", "Auto Grayscale", "Auto Color",
                                     "Point Track"};
const char* const kMosaicNames[] = {"3x3", "5x5", "7x7", "9x9", "11x11"};
const int kMosaicFrames[] = {9, 25, 49, 81, 121};
const char* const kKCModes[] = {"Always Critical", "Always K\xf6hler", "Automatic"};
const char* const kThumbnailNames[] = {"Low", "Medium", "High"};

// Keeps the form library's layout position while the dialog is built.
struct LayoutScope {
    Widget form = current_form, row = xstart, last = left, above = top;
    ~LayoutScope() { current_form = form, xstart = row, left = last, top = above; }
};

// A list of texts that a combo box can take as char**.
struct TextList {
    std::vector<std::string> texts;
    std::vector<char*> pointers;
    void set(std::vector<std::string> t) {
        texts = std::move(t);
        pointers.clear();
        for (std::string& s : texts) pointers.push_back(s.data());
        if (pointers.empty()) pointers.push_back(const_cast<char*>(""));
    }
    char** items() { return pointers.data(); }
    int count() const { return int(texts.size()); }
};

struct LaserRow {
    int on = 0;
    float power = 0.0f, min_power = 0.0f, max_power = 100.0f;
    char status[21] = "";
    int index = 0;
    Widget toggle = nullptr, status_text = nullptr, power_field = nullptr;
};

struct Settings {
    int window = -1;
    Widget form = nullptr, tabs = nullptr;
    int current_page = 0;
    int page_count = 0;
    int page[SETTINGS_TAB_COUNT] = {-1, -1, -1, -1, -1, -1, -1};
    bool shown = false;
    std::map<std::string, Widget> widgets;

    // Display
    char mode_text[kComboText] = "";
    char window_text[kComboText] = "";
    char wave_text[kComboText] = "";
    int stats = 0, hist = 0, auto_range = 0, display = 0, decon = 0, autoscale = 0;
    int after_visit = 1, target = 0;
    bool stats_noted = false, autoscale_noted = false;
    TextList mode_list, window_list, wave_list;

    // Files
    char data_folder[kFolderSize] = "";
    char macro_folder[kFolderSize] = "";
    int temporary = 0, auto_version = 1, signed16 = 0;

    // Imaging
    char camera_text[kComboText] = "";
    char gain_text[kComboText] = "";
    char speed_text[kComboText] = "";
    int frames = 1;
    int photosensor = 0;
    int last_camera = -1;
    TextList camera_list, gain_list, speed_list;
    int camera_warning = 0, frames_warning = 0;

    // Illumination
    std::vector<Widget> lamp_age;
    int beam_conditioner = 0;
    int field_stop = 50;
    char kc_text[kComboText] = "";
    TextList kc_list;

    // Autofocus
    bool af_page = false;
    int af_automatic = 1;
    int af_channel = -1, af_method = 0;
    float af_step = 0.0f, af_range = 0.0f, af_offset = 0.0f;
    char af_channel_text[kComboText] = "";
    char af_method_text[kComboText] = "";
    TextList af_channel_list, af_method_list;

    // Lasers
    std::vector<LaserRow> lasers;
    char module_status[21] = "Off";
    int test_laser = -1;
    float duration = 0.01f;
    int spot_em = 0;
    char test_text[kComboText] = "";
    char spot_em_text[kComboText] = "";
    char expander_text[kComboText] = "";
    char spot_size[32] = "";
    char percent_change[11] = "";
    char background[11] = "";
    TextList test_list, spot_em_list, expander_list;
    int tirf_warning[3] = {0, 0, 0};
    Widget split_label = nullptr;

    // Misc
    int lmc = 1;
    char mosaic_text[kComboText] = "";
    int trails = 1, thumbnails = 1, numbers = 1;
    char thumb_text[kComboText] = "";
    int thumb_warning = 0;
    TextList mosaic_list, thumb_list;
    char set_text[3][kComboText] = {"", "", ""};
    int set_choice[3] = {-1, -1, -1};
    TextList set_list[3];
    int sets_warning = 0;
    int pending = 1;
    char set_info[32] = "";
};

Settings& S() {
    static Settings s;
    return s;
}

CCDStruct* rec() {
    return ccdstruct;
}

void send(const char* line) {
    CCDSendCommand(line, 1);
}
void sendf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void sendf(const char* format, ...) {
    char line[KEYWORD_LINE_MAX + 2];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    send(line);
}

const char* on_off(int flag) {
    return flag ? "ON" : "OFF";
}

bool macro_running() {
    return iGetMacroRunning() != 0;
}
bool experiment_loaded() {
    return psMacroRunState()->command_count > 0;
}

void remember(const char* name, Widget w) {
    if (w) S().widgets[name] = w;
}

// A caption with its tooltip.
Widget caption(const char* text, const char* tip = nullptr) {
    Widget w = WMAddInfoButton(text, nullptr);
    if (tip) WMAddToolTip("%s", tip);
    return w;
}

void set_combo(Widget combo, TextList& list, char* buffer) {
    if (combo) WMResetComboBox(combo, list.items(), list.count(), buffer, kComboText);
}

void copy_text(char* buffer, const std::string& text, size_t size = kComboText) {
    std::snprintf(buffer, size, "%s", text.c_str());
}

std::string format_speed(int khz) {
    char text[32];
    if (khz < 1000)
        std::snprintf(text, sizeof text, "%.2f kHz", double(khz));
    else
        std::snprintf(text, sizeof text, "%.2f MHz", khz / 1000.0);
    return text;
}

CamInfo* current_camera() {
    CCDStruct* r = rec();
    if (!r || !gsLVCamInfo) return nullptr;
    const int n = r->giCamNum;
    if (n < 1 || n > giNumberLVCams) return nullptr;
    return gsLVCamInfo[n - 1];
}

// ---- Display ----

// The Window and Wave fields are greyed in "Scratch".
void scratch_sensitivity(int mode) {
    const bool on = mode != 1;
    for (const char* name : {"Window", "Wave", "Window:label", "Wave:label"})
        if (Widget w = wSettingsDialogWidget(name)) WMSetSensitiveField(w, on);
}

void display_mode_cb(int index, const char*, void*) {
    if (index < 0 || index >= CCD_DISPLAY_MODES) return;
    sendf("DISPMODE %d", index);
    scratch_sensitivity(index);
}

void window_cb(int index, const char* text, void*) {
    if (index < 0) return;
    sendf("USEWIN %s", text);
}

void wave_cb(int index, const char* text, void*) {
    if (index < 0) return;
    sendf("USEWAVE %s", text);
}

void stats_cb(void*) {
    Settings& s = S();
    sendf("STATS %s", on_off(s.stats));
    if (s.autoscale && !s.stats) {
        if (!s.stats_noted) {
            s.stats_noted = true;
            WMPostInfo(
                "Statistics are necessary for Auto intensity scale.\nSwitching Auto intensity "
                "scale Off.",
                0);
        }
        s.autoscale = 0;
        send("AUTOSCALE OFF");
        WMUpdateGroup(kStatsGroup);
    }
    send("UPDATESCR");
}

void autoscale_apply(int flag) {
    Settings& s = S();
    // The caller's command status survives the dispatches.
    const int32_t kept = cmd_status ? *cmd_status : 1;
    s.autoscale = flag ? 1 : 0;
    sendf("AUTOSCALE %s", on_off(s.autoscale));
    if (s.autoscale && !(rec() && rec()->iCalcStats)) {
        if (!s.autoscale_noted) {
            s.autoscale_noted = true;
            WMPostInfo(
                "Statistics are necessary for Auto intensity scale.\nSwitching Calculate "
                "statistics On.",
                0);
        }
        s.stats = 1;
        send("STATS ON");
        WMUpdateGroup(kStatsGroup);
    }
    send("UPDATESCR");
    if (cmd_status) *cmd_status = kept;
}

void autoscale_cb(void*) {
    autoscale_apply(S().autoscale);
}

void hist_cb(void*) {
    sendf("HIST %s", on_off(S().hist));
    send("UPDATESCR");
}

void auto_range_cb(void*) {
    sendf("AUTORANGE %s", on_off(S().auto_range));
    send("UPDATESCR");
}

void display_cb(void*) {
    sendf("DISPLAY %s", on_off(S().display));
}

void decon_cb(void*) {
    giDeconvolve2D = S().decon;
    IWSetConfigBoolean("K3D_DECONVOLVE_2D", S().decon);
}

void after_visit_cb(void*) {
    if (rec()) rec()->giTakeImageAfterVisitFlag = S().after_visit;
    IWSetConfigBoolean("K3D_ACQUIRE_AFTER_VISIT", S().after_visit);
}

void refresh_targets() {
    for (const char* name : {"Show alignment target (crosshairs)", "Show spot alignment target"})
        if (Widget w = wSettingsDialogWidget(name)) WMUpdateField(w);
}

void target_cb(void*) {
    Settings& s = S();
    if (PKCalibrateShowTarget(s.target) != 1) s.target = !s.target;
    refresh_targets();
}

void build_display() {
    Settings& s = S();
    s.page[SETTINGS_TAB_DISPLAY] = s.page_count++;
    remember("Display", WMStartTabPage("Display"));
    std::vector<std::string> modes(std::begin(kDisplayModes), std::end(kDisplayModes));
    s.mode_list.set(modes);
    std::vector<std::string> windows;
    char text[16];
    for (int i = 21; i <= 70; i++) {
        std::snprintf(text, sizeof text, "%3d", i);
        windows.push_back(text);
    }
    s.window_list.set(windows);
    std::vector<std::string> waves;
    for (int i = 1; i <= 3; i++) {
        std::snprintf(text, sizeof text, "%3d", i);
        waves.push_back(text);
    }
    s.wave_list.set(waves);

    WMStartTable(3, 2, 0);
    caption("Image display mode",
            "Options for how images are\ndisplayed in Data Collection Windows.\nSee the help "
            "page for full description");
    remember("Image display mode",
             WMAddComboBox(s.mode_text, s.mode_list.items(), s.mode_list.count(), kComboText, 16, 0,
                           display_mode_cb, nullptr, 0, 0));
    remember("Window:label", caption("Window", "Current Data Collection Window number for images"));
    remember("Window", WMAddComboBox(s.window_text, s.window_list.items(), s.window_list.count(),
                                     kComboText, 5, 0, window_cb, nullptr, 0, 0));
    remember("Wave:label", caption("Wave",
                                   "Current Wave (channel) for displaying\nimages in Data "
                                   "Collection Window"));
    remember("Wave", WMAddComboBox(s.wave_text, s.wave_list.items(), s.wave_list.count(),
                                   kComboText, 5, 0, wave_cb, nullptr, 0, 0));
    WMEndTable();
    WMNewRow();

    struct Toggle {
        const char* label;
        const char* tip;
        int* variable;
        WMCallback fn;
        int group;
    };
    const Toggle toggles[] = {
        {"Calculate statistics",
         "Calculate and display image Min/Max/Mean\nduring image collection", &s.stats, stats_cb,
         kStatsGroup},
        {"Calculate histogram",
         "Calculate and display image intensity histogram\nduring image collection", &s.hist,
         hist_cb, kStatsGroup},
        {"Auto histogram range", "Adjust histogram width with each image analyzed", &s.auto_range,
         auto_range_cb, kStatsGroup},
        {"Display images", "Show images in a Data Collection window while acquiring", &s.display,
         display_cb, kDisplayGroup},
        {"Deconvolve preview images", "Deconvolve (in 2D) images while acquiring", &s.decon,
         decon_cb, kDisplayGroup},
        {"Auto intensity scale",
         "Automatically calculate Display Min/Max\nfor each image collected", &s.autoscale,
         autoscale_cb, kStatsGroup},
        {"Acquire after point visit",
         "Acquire an image automatically after\nvisiting a point interactively", &s.after_visit,
         after_visit_cb, kStatsGroup},
        {"Show alignment target (crosshairs)", "Shows crosshairs in the Data Collection Window",
         &s.target, target_cb, 0},
    };
    for (const Toggle& t : toggles) {
        remember(t.label, WMAddToggleButton(t.label, t.variable, t.fn, nullptr, 0, t.group));
        WMAddToolTip("%s", t.tip);
        WMNewRow();
    }
    WMEndTabPage();
}

// ---- Files ----

const char* data_key() {
    int override = 0;
    IWGetConfigBoolean2("K3D_CAN_OVERRIDE_DATA_DIR", &override, 0);
    return override ? "K3D_DATA" : "LV_DATA";
}

void restore_field(char* field, const char* key) {
    const char* value = IWGetConfig(key);
    std::snprintf(field, kFolderSize, "%s", value ? value : "");
    WMUpdateGroup(kFilesGroup);
}

// The checks of a typed or chosen folder; true when it was stored.
// `macro`: the macro folder's variant (a created folder is taken at once,
// No leaves the field as typed).
bool check_folder(char* field, const char* key, bool macro) {
    const char* stored = IWGetConfig(key);
    if (std::strcmp(field, stored ? stored : "") == 0) return false;
    const int chars = iCheckFileNameChars(field);
    if (chars == 1 || chars == 2 || chars == 3) {
        if (chars != 3) WMConfirmError("Folder Name cannot contain spaces or strange characters");
        restore_field(field, key);
        return false;
    }
    const std::string path = field;
    struct stat st;
    bool created = false;
    if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            WMConfirmError("Couldn't get information about folder %s", path.c_str());
            restore_field(field, key);
            return false;
        }
        if (!WMConfirm("Folder doesn't exist. Create it?")) {
            if (!macro) restore_field(field, key);
            return false;
        }
        if (mkdir(path.c_str(), 0755) != 0) {
            WMConfirmError(
                "Could not create folder %s\n\nIt is likely that you don't have permission\nin "
                "this folder's parent folder.",
                path.c_str());
            restore_field(field, key);
            return false;
        }
        created = true;
    }
    if (!(created && macro)) {
        if (stat(path.c_str(), &st) != 0) {
            WMConfirmError("Couldn't get information about folder %s", path.c_str());
            restore_field(field, key);
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            WMConfirmError("%s is not a directory", path.c_str());
            restore_field(field, key);
            return false;
        }
        if (TalvanCheckDirectoryPermissions(path.c_str()) != 0) {
            WMConfirmError(
                "You do not have appropriate permissions\nto use folder\n%s\n\nYou need Read, "
                "Write, and Execute permissions",
                path.c_str());
            restore_field(field, key);
            return false;
        }
    }
    IWSetConfig(key, path.c_str());
    IWSaveUserConfig();
    return true;
}

void data_folder_cb(void*) {
    check_folder(S().data_folder, data_key(), false);
}

void macro_folder_cb(void*) {
    check_folder(S().macro_folder, "LV_MACRO", true);
}

void choose_folder(char* field, bool macro) {
    char chosen[kFolderSize * 4] = "";
    if (WMGetFolder(chosen, field) != 1) return;
    if (macro && iCheckFileNameChars(chosen) != 0) {
        WMConfirmError("Folder Name cannot contain spaces or strange characters");
        return;
    }
    std::snprintf(field, kFolderSize, "%s", chosen);
    WMUpdateGroup(kFilesGroup);
    if (macro)
        macro_folder_cb(nullptr);
    else
        data_folder_cb(nullptr);
}

void temporary_cb(void*) {
    Settings& s = S();
    IWSetConfigBoolean("K3D_CAN_OVERRIDE_DATA_DIR", s.temporary);
    IWSetConfig(s.temporary ? "K3D_DATA" : "LV_DATA", s.data_folder);
    IWSaveUserConfig();
}

void auto_version_cb(void*) {
    giAutoVersionNames = S().auto_version;
    IWSetConfigBoolean("K3D_AUTO_VERSION_NAMES", S().auto_version);
    IWSaveUserConfig();
    vApplyNextImageFileName();
}

void signed16_cb(void*) {
    Settings& s = S();
    CamInfo* cam = current_camera();
    if (s.signed16 && cam && cam->bits_per_pixel > 15) {
        WMShowWarning("You cannot use 2-byte Signed Integers\nwith a true 16-bit CCD camera");
        s.signed16 = 0;
        if (Widget w = wSettingsDialogWidget("Convert to 2 byte signed integer")) WMUpdateField(w);
    }
    IWSetConfigBoolean("K3D_SAVE_SIGNED_16BIT", s.signed16);
}

void build_files() {
    Settings& s = S();
    s.page[SETTINGS_TAB_FILES] = s.page_count++;
    remember("Files", WMStartTabPage("Files"));
    WMStartTable(2, 2, 0);
    remember(
        "Data folder:button",
        WMAddFuncButton(
            "Data folder", [](void*) { choose_folder(S().data_folder, false); }, nullptr, 0, 0));
    WMAddToolTip("Current destination folder (directory)\nfor image files");
    Widget data =
        WMAddCharField(s.data_folder, kFolderSize, 20, data_folder_cb, nullptr, 0, kFilesGroup);
    WMDropSiteRegister(data);
    remember("Data folder", data);
    remember("Experiment macros folder:button",
             WMAddFuncButton(
                 "Experiment macros folder", [](void*) { choose_folder(S().macro_folder, true); },
                 nullptr, 0, 0));
    WMAddToolTip("Folder (directory) where experiment\nmacro files are stored");
    Widget macro =
        WMAddCharField(s.macro_folder, kFolderSize, 20, macro_folder_cb, nullptr, 0, kFilesGroup);
    WMDropSiteRegister(macro);
    remember("Experiment macros folder", macro);
    WMEndTable();
    WMNewRow();
    remember("Data folder is temporary", WMAddToggleButton("Data folder is temporary", &s.temporary,
                                                           temporary_cb, nullptr, 0, kFilesGroup));
    WMAddToolTip(
        "If toggled On, the Data folder assignment\nmade here only lasts for this Scanora3D\n"
        "session. It will then revert to the Celestor\nData Directory specified in User "
        "Parameters");
    WMNewRow();
    remember("Auto-increment file names",
             WMAddToggleButton("Auto-increment file names", &s.auto_version, auto_version_cb,
                               nullptr, 0, kFilesGroup));
    WMAddToolTip(
        "If toggled On, Scanora3D will maintain\nimage file names for you by\nincrementing a "
        "version number");
    WMNewRow();
    remember("Convert to 2 byte signed integer",
             WMAddToggleButton("Convert to 2 byte signed integer", &s.signed16, signed16_cb,
                               nullptr, 0, kFilesGroup));
    WMAddToolTip(
        "If toggled On, Scanora3D always save images\nas signed 16-bit (the pre - 3.5.0 "
        "default).\nThis may help compatibility with older software.\nNOTE: This cannot be On "
        "for EMCCD cameras.");
    WMNewRow();
    WMEndTabPage();
}

// ---- Imaging ----

void set_temperature_labels() {
    CamInfo* cam = current_camera();
    Widget target = wSettingsDialogWidget("Target temperature:value");
    Widget current = wSettingsDialogWidget("Current temperature:value");
    if (target) {
        if (cam && cam->temperature_adjustable)
            WMChangeText(target, "%.2f", double(cam->temperature_set_point));
        else
            WMChangeText(target, "N/A");
    }
    if (current) {
        float t = 0.0f;
        // Only a camera that reports its temperature is asked.
        if (rec() && cam && cam->temperature_adjustable && LVCamGetTemp(rec()->giCamNum, &t) == 0)
            WMChangeText(current, "%.2f", double(t));
        else
            WMChangeText(current, "N/A");
    }
}

void rebuild_camera_lists() {
    Settings& s = S();
    CCDStruct* r = rec();
    CamInfo* cam = current_camera();
    std::vector<std::string> gains, speeds;
    if (cam) {
        char text[32];
        for (int i = 0; i < cam->number_of_gains && i < LVCAM_MAX_GAINS; i++) {
            std::snprintf(text, sizeof text, "%8.2f", double(cam->gains[i]));
            gains.push_back(text);
        }
        for (int i = 0; i < cam->number_of_speeds && i < LVCAM_MAX_SPEEDS; i++)
            speeds.push_back(format_speed(cam->speeds[i]));
    }
    s.gain_list.set(gains);
    s.speed_list.set(speeds);
    const int g = cam ? cam->gain_index - 1 : -1;
    const int v = cam ? cam->speed_index - 1 : -1;
    copy_text(s.gain_text, g >= 0 && g < int(gains.size()) ? gains[size_t(g)] : "");
    copy_text(s.speed_text, v >= 0 && v < int(speeds.size()) ? speeds[size_t(v)] : "");
    set_combo(wSettingsDialogWidget("Gain"), s.gain_list, s.gain_text);
    set_combo(wSettingsDialogWidget("Transfer speed"), s.speed_list, s.speed_text);
    const int n = r ? r->giCamNum : 0;
    copy_text(s.camera_text, n >= 1 && n <= s.camera_list.count()
                                 ? s.camera_list.texts[size_t(n - 1)]
                                 : std::string());
    set_combo(wSettingsDialogWidget("Camera"), s.camera_list, s.camera_text);
    set_temperature_labels();
    s.last_camera = n;
}

void camera_cb(int index, const char*, void*) {
    if (index < 0) return;
    sendf("USECAM %d", index + 1);
    sendf("BIN %d", 1);
    S().last_camera = -1;
    vRefreshSettingsDialog();
    if (experiment_loaded())
        WMShowWarningNA(&S().camera_warning,
                        "Changing Cameras may affect how\nan open Experiment collects images. You "
                        "may\nneed to re-save your current Experiment from the\nDesign/Run "
                        "Experiment tool..");
}

void frames_cb(void*) {
    Settings& s = S();
    if (rec()) rec()->iFramesToAvg = s.frames;
    const int mode = iGetCurrentAcqMode();
    if (sAcqMode && mode >= 0 && mode < iGetAcqModeCount())
        sAcqMode[mode]->framesToAverage = s.frames;
    if (experiment_loaded())
        WMShowWarningNA(&s.frames_warning,
                        "Changing Frame Averaging may affect how\nan open Experiment collects "
                        "images. You may\nneed to re-save your current Experiment from the\n"
                        "Design/Run Experiment tool..");
}

void gain_cb(int index, const char*, void*) {
    if (index >= 0 && rec()) sendf("GAIN2 %d %d", rec()->giCamNum, index + 1);
}

void speed_cb(int index, const char*, void*) {
    if (index >= 0 && rec()) sendf("SPEED2 %d %d", rec()->giCamNum, index + 1);
}

void photosensor_cb(void*) {
    Settings& s = S();
    CCDStruct* r = rec();
    if (!r) return;
    if (r->iPhotoSensorType == 0) {
        WMConfirmError("Unable to turn on the photosensor.");
        s.photosensor = 0;
        WMUpdateGroup(kCameraGroup);
        return;
    }
    r->iUsePhotoSensor = s.photosensor ? r->iPhotoSensorType : 0;
    send("UPDATEIMGSTATSGUI");
}

void build_imaging() {
    Settings& s = S();
    CCDStruct* r = rec();
    s.page[SETTINGS_TAB_IMAGING] = s.page_count++;
    remember("Imaging", WMStartTabPage("Imaging"));
    std::vector<std::string> cameras;
    const int count = r ? r->giNumCams : 0;
    for (int i = 0; i < count; i++) {
        CamInfo* cam = gsLVCamInfo && i < giNumberLVCams ? gsLVCamInfo[i] : nullptr;
        std::string name =
            cam ? cam->type_name : (r->gcCamNames && r->gcCamNames[i] ? r->gcCamNames[i] : "");
        std::string chip = cam ? cam->chip_name : "";
        cameras.push_back(name + " / " + chip);
    }
    s.camera_list.set(cameras);
    WMStartTable(8, 2, 0);
    caption("Camera", "Choose from list of installed cameras");
    remember("Camera", WMAddComboBox(s.camera_text, s.camera_list.items(), s.camera_list.count(),
                                     kComboText, 24, 0, camera_cb, nullptr, 0, 0));
    remember("Measure Camera e-/ADU...",
             WMAddFuncButton(
                 "Measure Camera e-/ADU...", [](void*) { send("CAMMEASUREPERF"); }, nullptr, 0,
                 kCameraGroup));
    WMAddToolTip(
        "Measure effective camera electrons/ADU conversion.\nUsed for Photon Counting in "
        "Localization experiments.");
    WMAddInfoButton(" ", nullptr);
    caption("Frames to average*",
            "If > 1, collect multiple frames and\naverage them to create "
            "each image");
    static int min_frames = 1, max_frames = 128, step = 1;
    remember("Frames to average*", WMAddIntField(&s.frames, 1, 5, 5, &min_frames, &max_frames,
                                                 &step, frames_cb, nullptr, 0, kCameraGroup));
    caption("Gain", "Choose from supported Gain settings");
    s.gain_list.set({});
    s.speed_list.set({});
    remember("Gain", WMAddComboBox(s.gain_text, s.gain_list.items(), 0, kComboText, 12, 0, gain_cb,
                                   nullptr, 0, kCameraGroup));
    caption("Transfer speed", "Choose from supported camera transfer speeds");
    remember("Transfer speed", WMAddComboBox(s.speed_text, s.speed_list.items(), 0, kComboText, 12,
                                             0, speed_cb, nullptr, 0, kCameraGroup));
    caption("Target temperature",
            "Temperature target set point.\n(N/A if set point is not adjustable)");
    remember("Target temperature:value", WMAddInfoButton("N/A", nullptr));
    caption("Current temperature",
            "Current temperature reported by the camera.\n(N/A if camera does not report "
            "temperature)");
    WMStartForm(0, nullptr);
    remember("Current temperature:value", WMAddInfoButton("N/A     ", nullptr));
    remember("Refresh:temperature", WMAddFuncButton(
                                        "Refresh",
                                        [](void*) {
                                            if (!macro_running()) set_temperature_labels();
                                        },
                                        nullptr, 0, 0));
    WMAddToolTip("Request the current camera temperature");
    WMEndForm();
    remember("Use photosensor", WMAddToggleButton("Use photosensor", &s.photosensor, photosensor_cb,
                                                  nullptr, 0, kCameraGroup));
    WMAddToolTip("Choose whether or not to use the\nphotosensor to sample illumination");
    WMAddInfoButton(" ", nullptr);
    WMEndTable();
    WMNewRow();
    WMAddInfoButton("(* Settings change based on Excitation Filter)", nullptr);
    WMEndTabPage();
}

// ---- Illumination ----

bool has_illumination() {
    return iGetNumLamps() > 0 || iHaveCVFilter() || iHaveFieldStop() || iHaveKCSwitch();
}

void refresh_lamp_age(int lamp) {
    if (lamp < 1 || lamp > int(S().lamp_age.size())) return;
    float age = 0.0f;
    if (iGetLampInfo(lamp, nullptr, nullptr, nullptr, &age))
        WMChangeText(S().lamp_age[size_t(lamp - 1)], "%.1f", double(age));
}

void reset_lamp(int lamp) {
    vResetBulbAge(lamp);
    refresh_lamp_age(lamp);
}

void field_stop_apply(bool image) {
    if (macro_running()) return;
    for (const char* name : {"Field Stop Aperture", "Field Stop Aperture:slider"})
        if (Widget w = wSettingsDialogWidget(name)) WMUpdateField(w);
    vSetFieldStop(S().field_stop);
    if (image) send("CCD2");
}

void kc_cb(int index, const char*, void*) {
    if (index < 0 || macro_running()) return;
    vSetKCSwitchingMode(index, 1);
}

void build_illumination() {
    Settings& s = S();
    s.page[SETTINGS_TAB_ILLUMINATION] = s.page_count++;
    remember("Illumination", WMStartTabPage("Illumination"));
    const int lamps = iGetNumLamps();
    s.lamp_age.assign(size_t(std::max(lamps, 0)), nullptr);
    if (lamps > 0) {
        WMStartTable(lamps, 4, 0);
        for (int n = 1; n <= lamps; n++) {
            char* name = nullptr;
            float age = 0.0f;
            iGetLampInfo(n, &name, nullptr, nullptr, &age);
            char text[128];
            if (name && *name)
                std::snprintf(text, sizeof text, "\"%s\" bulb age (hours)", name);
            else
                std::snprintf(text, sizeof text, "Lamp \"%d\" bulb age (hours)", n);
            std::free(name);
            WMAddInfoButton(text, nullptr);
            char age_text[32];
            std::snprintf(age_text, sizeof age_text, "%.1f", double(age));
            s.lamp_age[size_t(n - 1)] = WMAddBoldLabel(age_text);
            remember(("Lamp " + std::to_string(n) + ":age").c_str(), s.lamp_age[size_t(n - 1)]);
            remember(("Lamp " + std::to_string(n) + ":Refresh").c_str(),
                     WMAddFuncButton(
                         "Refresh",
                         [](void* c) {
                             if (!macro_running()) refresh_lamp_age(int(intptr_t(c)));
                         },
                         reinterpret_cast<void*>(intptr_t(n)), 0, kCameraGroup));
            WMAddToolTip("Refresh the bulb age information.");
            remember(("Lamp " + std::to_string(n) + ":Reset").c_str(),
                     WMAddFuncButton(
                         " Reset  ", [](void* c) { reset_lamp(int(intptr_t(c))); },
                         reinterpret_cast<void*>(intptr_t(n)), 0, kCameraGroup));
            WMAddToolTip("Reset the bulb age counter to zero\nafter changing bulb.");
        }
        WMEndTable();
        WMNewRow();
    }
    if (iHaveCVFilter()) {
        remember("Use Beam Conditioner", WMAddToggleButton(
                                             "Use Beam Conditioner", &s.beam_conditioner,
                                             [](void*) {
                                                 if (macro_running()) return;
                                                 iSetCVFilter(S().beam_conditioner);
                                                 S().beam_conditioner = iGetCVFilterInUse();
                                             },
                                             nullptr, 0, kCameraGroup));
        WMAddToolTip(
            "Use Beam Conditioner filter to improve cell viability.\nCaution: will block DAPI,CFP "
            "and similar blue excitation.");
        WMNewRow();
    }
    if (iHaveFieldStop()) {
        // A field in a plain row would cover the row under it.
        WMStartTable(1, 3, 0);
        WMAddInfoButton("Field Stop Aperture (Closed <-> Open)", nullptr);
        static int lo = 0, hi = 100, step = 1;
        remember("Field Stop Aperture",
                 WMAddIntField(
                     &s.field_stop, 1, 3, 3, &lo, &hi, &step, [](void*) { field_stop_apply(true); },
                     nullptr, 0, kCameraGroup));
        remember("Field Stop Aperture:slider", WMAddHorSlider(
                                                   nullptr, 180, 0, 100, &s.field_stop,
                                                   [](void*) { field_stop_apply(true); }, nullptr,
                                                   [](void*, void*) {
                                                       if (!macro_running())
                                                           vSetFieldStop(S().field_stop);
                                                   },
                                                   nullptr, 0, kCameraGroup));
        WMEndTable();
        WMNewRow();
    }
    if (iHaveKCSwitch()) {
        s.kc_list.set(std::vector<std::string>(std::begin(kKCModes), std::end(kKCModes)));
        WMStartTable(1, 2, 0);
        WMAddInfoButton("Critical/K\xf6hler illumination switching", nullptr);
        remember("Critical/K\xf6hler illumination switching",
                 WMAddComboBox(s.kc_text, s.kc_list.items(), s.kc_list.count(), kComboText, 16, 0,
                               kc_cb, nullptr, 0, kCameraGroup));
        WMEndTable();
        WMNewRow();
    }
    WMEndTabPage();
}

void refresh_illumination() {
    Settings& s = S();
    if (s.page[SETTINGS_TAB_ILLUMINATION] < 0) return;
    s.beam_conditioner = iHaveCVFilter() ? iGetCVFilterInUse() : 0;
    if (iHaveFieldStop()) s.field_stop = iGetFieldStop();
    if (iHaveKCSwitch()) {
        const int mode = iGetKCSwitchingMode();
        if (mode >= 0 && mode < 3) {
            copy_text(s.kc_text, kKCModes[mode]);
            set_combo(wSettingsDialogWidget("Critical/K\xf6hler illumination switching"), s.kc_list,
                      s.kc_text);
        }
    }
    const bool on = !macro_running();
    for (const char* name : {"Field Stop Aperture", "Field Stop Aperture:slider"})
        if (Widget w = wSettingsDialogWidget(name)) {
            WMUpdateField(w);
            WMSetSensitiveField(w, on);
        }
}

// ---- Autofocus ----

void af_store() {
    Settings& s = S();
    vSetAutofocusSettings(s.af_channel, s.af_method, s.af_step, s.af_range, s.af_offset);
    vAutofocusSettingsChanged();
}

void af_show() {
    Settings& s = S();
    CCDStruct* r = rec();
    if (r && s.af_channel >= 0 && s.af_channel < s.af_channel_list.count())
        copy_text(s.af_channel_text, s.af_channel_list.texts[size_t(s.af_channel)]);
    else
        s.af_channel_text[0] = 0;
    if (s.af_method >= 0 && s.af_method < s.af_method_list.count())
        copy_text(s.af_method_text, s.af_method_list.texts[size_t(s.af_method)]);
    set_combo(wSettingsDialogWidget("Channel for Autofocus"), s.af_channel_list, s.af_channel_text);
    set_combo(wSettingsDialogWidget("Contrast calculation method"), s.af_method_list,
              s.af_method_text);
    for (const char* name :
         {"Autofocus Z test step", "Maximum Z test range", "Post-autofocus Z offset"})
        if (Widget w = wSettingsDialogWidget(name)) WMUpdateField(w);
}

void af_sensitivity() {
    Settings& s = S();
    const bool on = !s.af_automatic;
    for (const char* name :
         {"Channel for Autofocus", "Contrast calculation method", "Autofocus Z test step",
          "Maximum Z test range", "Post-autofocus Z offset"})
        if (Widget w = wSettingsDialogWidget(name)) WMSetSensitiveField(w, on);
    int polarizer = -1, analyzer = -1;
    if (on && iFindDICPaths(s.af_method, &polarizer, &analyzer))
        if (Widget w = wSettingsDialogWidget("Channel for Autofocus")) WMSetSensitiveField(w, 0);
}

// Loads the defaults (automatic) or the stored settings into the fields.
void af_load(bool store_defaults) {
    Settings& s = S();
    CCDStruct* r = rec();
    if (s.af_automatic) {
        dGetDefaultAutofocusSettings(&s.af_channel, &s.af_step, &s.af_range, &s.af_method,
                                     &s.af_offset);
        if (store_defaults)
            vSetAutofocusSettings(s.af_channel, s.af_method, s.af_step, s.af_range, s.af_offset);
    } else {
        vGetAutofocusSettings(&s.af_channel, &s.af_step, &s.af_range, &s.af_method, &s.af_offset);
    }
    const int filters = r ? r->nexfilter : 0;
    if (s.af_channel >= filters) s.af_channel = 0;
    if (s.af_channel < 0) s.af_channel = r ? r->actexfilter : 0;
    af_show();
    af_sensitivity();
}

void af_method_cb(int index, const char*, void*) {
    Settings& s = S();
    if (index < 0) return;
    s.af_method = index;
    int polarizer = -1, analyzer = -1;
    if (iFindDICPaths(index, &polarizer, &analyzer)) s.af_channel = polarizer;
    af_show();
    af_sensitivity();
    af_store();
}

void build_autofocus() {
    Settings& s = S();
    CCDStruct* r = rec();
    s.page[SETTINGS_TAB_AUTOFOCUS] = s.page_count++;
    s.af_page = true;
    remember("Autofocus", WMStartTabPage("Autofocus"));
    int channel = -1, method = 0;
    float step = 0, range = 0, offset = 0;
    dGetDefaultAutofocusSettings(&channel, &step, &range, &method, &offset);
    s.af_automatic = method == 0 ? 1 : 0;
    int count = 0, default_index = 0;
    const char* const* names = nullptr;
    vGetBrightfieldAFSettings(&count, &names, &default_index);
    std::vector<std::string> methods;
    for (int i = 0; i < count && names; i++) methods.push_back(names[i]);
    s.af_method_list.set(methods);
    std::vector<std::string> channels;
    for (int i = 0; r && i < r->nexfilter; i++)
        channels.push_back(r->exfiltername && r->exfiltername[i] ? r->exfiltername[i] : "");
    s.af_channel_list.set(channels);

    WMStartForm(1, "Image Contrast Software Autofocus");
    remember("Automatically determine parameters",
             WMAddToggleButton(
                 "Automatically determine parameters", &s.af_automatic,
                 [](void*) {
                     af_load(true);
                     vAutofocusSettingsChanged();
                 },
                 nullptr, 0, 0));
    remember("Test", WMAddFuncButton(
                         "Test",
                         [](void*) {
                             WMInstallWaitCursor(nullptr);
                             iDoHardwareAutofocus();
                             WMResetCursor(nullptr);
                         },
                         nullptr, 0, 0));
    WMAddToolTip("Perform autofocus to test parameters");
    WMAddSeparator();
    static float lo = 0.0f, hi = 100.0f, off_lo = -100.0f;
    static int decimals = 2;
    char label[64];
    WMStartTable(5, 2, 0);
    WMAddInfoButton("Channel for Autofocus", nullptr);
    remember("Channel for Autofocus", WMAddComboBox(
                                          s.af_channel_text, s.af_channel_list.items(),
                                          s.af_channel_list.count(), kComboText, 16, 0,
                                          [](int index, const char*, void*) {
                                              if (index < 0) return;
                                              S().af_channel = index;
                                              af_store();
                                          },
                                          nullptr, 0, 0));
    WMAddInfoButton("Contrast calculation method", nullptr);
    remember("Contrast calculation method",
             WMAddComboBox(s.af_method_text, s.af_method_list.items(), s.af_method_list.count(),
                           kComboText, 22, 0, af_method_cb, nullptr, 0, 0));
    auto float_cb = [](void*, float*) { af_store(); };
    std::snprintf(label, sizeof label, "Autofocus Z test step (%cm)", char(181));
    WMAddInfoButton(label, nullptr);
    remember("Autofocus Z test step",
             WMAddFloatField(&s.af_step, 1, 8, 8, &lo, &hi, &decimals, float_cb, nullptr, 0, 0));
    std::snprintf(label, sizeof label, "Maximum Z test range (%cm)", char(181));
    WMAddInfoButton(label, nullptr);
    remember("Maximum Z test range",
             WMAddFloatField(&s.af_range, 1, 8, 8, &lo, &hi, &decimals, float_cb, nullptr, 0, 0));
    std::snprintf(label, sizeof label, "Post-autofocus Z offset (%cm)", char(181));
    WMAddInfoButton(label, nullptr);
    remember("Post-autofocus Z offset", WMAddFloatField(&s.af_offset, 1, 8, 8, &off_lo, &hi,
                                                        &decimals, float_cb, nullptr, 0, 0));
    WMEndTable();
    WMEndForm();
    WMNewRow();
    if (iIsSLIOPresent() && iStageCanHoldPlate()) {
        WMStartForm(1, "Steadyline Hardware");
        remember("Calibrate Steadyline for plate scanning...",
                 WMAddFuncButton(
                     "Calibrate Steadyline for plate scanning...",
                     [](void*) {
                         if (iSLIOFindLUT() == 1 &&
                             WMQuestion("The current combination of\nPlate Geometry, Polychroic, "
                                        "and Lens is\nalready calibrated.\n\nAre you sure you want "
                                        "to Continue?",
                                        "Continue", nullptr) != 1)
                             return;
                         vShowSLIOPlateCalibrationDialog();
                     },
                     nullptr, 0, 0));
        WMAddToolTip(
            "Calibrate for the current combination of\nLens, Polychroic, and Plate Model for\n"
            "plate scanning and browsing.");
        WMEndForm();
        WMNewRow();
    }
    WMEndTabPage();
    af_load(false);
}

// ---- Lasers ----

int module_type3() {
    return iPKControlIsModuleType3();
}

void laser_colour(Widget w, float wavelength) {
    float red = 0, green = 0, blue = 0;
    vWavelengthToRGB(0, &red, &green, &blue, wavelength);
    char colour[32];
    std::snprintf(colour, sizeof colour, "#%04x%04x%04x", unsigned(red * 65535.0f),
                  unsigned(green * 65535.0f), unsigned(blue * 65535.0f));
    WMSetColor(w, colour);
}

void set_test_laser(int laser) {
    Settings& s = S();
    s.test_laser = laser;
    if (laser >= 0) {
        float seconds = 0.0f;
        s.duration = PKControlGetLaserDuration(laser, &seconds) == 0 ? seconds : 0.01f;
    }
}

bool spot_checks(bool imaging, int action) {
    Settings& s = S();
    if (s.test_laser < 0) {
        WMShowWarning("Choose a valid laser to test");
        return false;
    }
    if (imaging && s.duration > 2.0f) {
        WMShowWarning("Duration must be less than %.2f for spot imaging", 2.0);
        return false;
    }
    if (!iPKControlCheckLaserUsable(s.test_laser, 0)) return false;
    if (iPKControlHasLightPath() && PKControlGetBlenderPosition() > 85)
        WMShowWarningNA(&s.tirf_warning[action],
                        "The laser illumination is primarily going to\nthe TIRF path. You may need "
                        "to adjust the\nLaser Path Splitter to see an image of the spot");
    return true;
}

// The beam concentrator out of the laser path (its move refreshes the TIRF
// settings).
void beam_conditioner_out(bool message) {
    if (iHaveLBC() && iGetLBCPosition() != 0 && iSetLBCPosition(0) == 0 && message)
        vSetMainStatusText("Turned Beam Concentrator Off");
}

void activate_test_laser() {
    Settings& s = S();
    if (module_type3() && iPKControlGetActiveLaser() != s.test_laser)
        PKControlActivateLaser(s.test_laser, 1, 0);
}

void image_spot_cb(void*) {
    Settings& s = S();
    if (!spot_checks(true, 0)) return;
    activate_test_laser();
    beam_conditioner_out(true);
    PKCalibrateSingleImageSpot(s.test_laser, s.spot_em, s.duration);
    vRefreshLaserSettings();
}

void continuous_cb(void*) {
    Settings& s = S();
    if (!iPKLiveSpotPreviewActive()) beam_conditioner_out(true);
    if (!iPKLiveSpotPreviewActive() && !spot_checks(true, 1)) return;
    activate_test_laser();
    iPKStartLiveSpotPreview(s.test_laser, s.spot_em, s.duration);
    vRefreshLaserSettings();
}

bool current_mode_is_laser() {
    CCDStruct* r = rec();
    return r && iGetCurrentAcqMode() >= r->nexfilter;
}

void do_test_cb(void*) {
    Settings& s = S();
    if (current_mode_is_laser()) {
        WMShowWarning(
            "Testing the Flashtrace response\nwith Laser Illumination (TIRF) \nimaging is not "
            "currently supported.");
        return;
    }
    if (!spot_checks(false, 2)) return;
    if (iHaveCVFilter() && iGetCVFilterInUse() == 1) iSetCVFilter(0);
    WMInstallWaitCursor(nullptr);
    float percent = 0.0f, value = 0.0f;
    const int ok = iPKMeasureLaserBleach(s.test_laser, &percent, &value, s.duration);
    WMResetCursor(nullptr);
    if (ok != 0) {
        std::snprintf(s.percent_change, sizeof s.percent_change, "Fail");
        s.background[0] = 0;
    } else {
        std::snprintf(s.percent_change, sizeof s.percent_change, "%.2f", double(percent));
        std::snprintf(s.background, sizeof s.background, "%.2f", double(value));
    }
    for (const char* name : {"% Change:value", "Background:value"})
        if (Widget w = wSettingsDialogWidget(name)) WMUpdateField(w);
}

void laser_toggle_cb(void* client) {
    Settings& s = S();
    const int i = int(intptr_t(client));
    LaserRow& row = s.lasers[size_t(i)];
    vPKStopLiveSpotPreview();
    vStopContinuousAcquire();
    vStopContinuousIllumination();
    if (module_type3()) {
        WMInstallWaitCursor(nullptr);
        iPKControlLaserOnOff(i, row.on);
        WMResetCursor(nullptr);
    } else if (row.on) {
        if (PKControlActivateLaser(i, 1, 0) != 0) {
            WMShowWarning("Could not activate laser %d", i + 1);
            row.on = 0;
            WMUpdateField(row.toggle);
            return;
        }
        for (LaserRow& other : s.lasers)
            if (&other != &row) {
                other.on = 0;
                WMUpdateField(other.toggle);
            }
        set_test_laser(i);
        if (PKControlGetModuleType() == 2 && current_mode_is_laser()) iSelectExFilterForEPFilter();
    }
    vRefreshLaserSettings();
}

void laser_power_cb(void* client, float*) {
    Settings& s = S();
    const int i = int(intptr_t(client));
    LaserRow& row = s.lasers[size_t(i)];
    if (PKControlSetLaserPower(i, row.power) == 0) {
        char key[48];
        std::snprintf(key, sizeof key, "K3D_LASER_%.0f_POWER",
                      double(fPKControlGetLaserWavelength(i)));
        IWSetConfigFloat(key, 2, row.power);
        IWSaveUserConfig();
    }
}

void test_laser_cb(int index, const char*, void*) {
    if (index < 0) return;
    if (iPKControlCheckLaserUsable(index, 1)) {
        set_test_laser(index);
    }
    vRefreshLaserSettings();
}

void duration_cb(void*, float*) {
    Settings& s = S();
    if (s.test_laser >= 0 && PKControlSetLaserDuration(s.test_laser, s.duration) != 0)
        WMShowWarning("Unable to set laser duration for laser %d\n", s.test_laser + 1);
    vRefreshLaserSettings();
}

// A label and its field, two cells of a table: a taller field in a plain row
// would cover the row under it.
void build_test_laser_list(const char* name) {
    Settings& s = S();
    if (!module_type3()) return;
    WMAddInfoButton("Test Laser", nullptr);
    WMAddToolTip("Laser to test");
    remember(name, WMAddComboBox(s.test_text, s.test_list.items(), s.test_list.count(), kComboText,
                                 6, 0, test_laser_cb, nullptr, 0, 0));
}

void build_duration(const char* name, const char* tip) {
    Settings& s = S();
    static float lo = 0.001f, hi = 20.0f;
    static int decimals = 3;
    WMAddInfoButton("Pulse Duration", nullptr);
    WMAddToolTip("%s", tip);
    remember(name, WMAddFloatField(&s.duration, 1, 8, 8, &lo, &hi, &decimals, duration_cb, nullptr,
                                   0, 0));
}

void build_lasers() {
    Settings& s = S();
    const int n = iPKControlGetNumLasers();
    s.page[SETTINGS_TAB_LASERS] = s.page_count++;
    remember("Lasers", WMStartTabPage("Lasers"));
    s.lasers.assign(size_t(n), LaserRow{});
    std::vector<std::string> short_names;
    for (int i = 0; i < n; i++) short_names.push_back(PKLaserShortName(i));
    s.test_list.set(short_names);
    const int columns = std::max(n + 1, 3);
    WMStartForm(1, "Laser Status");
    WMStartTable(4, columns, 0);
    WMAddInfoButton("Module Status", nullptr);
    remember("Module Status", WMAddText(s.module_status, 10, 0));
    int used = 2;
    if (module_type3()) {
        remember("Connect", WMAddFuncButton(
                                "Connect",
                                [](void*) {
                                    if (iPKControlHasLasers()) {
                                        S().test_laser = -1;
                                        S().test_text[0] = 0;
                                    }
                                    if (iPKControlConnectLaser() != 0)
                                        WMShowWarning("Failed to re-connect to Laser Module");
                                    vRefreshLaserSettings();
                                },
                                nullptr, 0, 0));
        WMAddToolTip("Reconnect to the laser chassis if\nafter it has been powered On.");
        used++;
    }
    for (; used < columns; used++) WMAddInfoButton(" ", nullptr);
    WMAddInfoButton("Laser", nullptr);
    WMAddToolTip("%s", module_type3() ? "Use to toggle Lasers On/Off"
                                      : "Choose a laser as the \"active\" one");
    for (int i = 0; i < n; i++) {
        LaserRow& row = s.lasers[size_t(i)];
        row.index = i;
        char* name = nullptr;
        char* description = nullptr;
        float wavelength = 0, min_percent = 0, max_percent = 100;
        PKControlGetLaserInfo(i, &name, &description, &wavelength, nullptr, nullptr, &min_percent,
                              &max_percent, nullptr, nullptr, nullptr);
        row.min_power = min_percent;
        row.max_power = max_percent > min_percent ? max_percent : 100.0f;
        row.toggle = WMAddToggleButton(name ? name : "", &row.on, laser_toggle_cb,
                                       reinterpret_cast<void*>(intptr_t(i)), 0, 0);
        if (description) WMAddToolTip("%s", description);
        laser_colour(row.toggle, wavelength);
        remember(("Laser " + std::to_string(i + 1)).c_str(), row.toggle);
        std::free(name);
        std::free(description);
    }
    for (int c = n + 1; c < columns; c++) WMAddInfoButton(" ", nullptr);
    WMAddInfoButton("Status", nullptr);
    WMAddToolTip("Reports the state of the lasers");
    for (int i = 0; i < n; i++) {
        s.lasers[size_t(i)].status_text = WMAddText(s.lasers[size_t(i)].status, 11, 0);
        remember(("Laser " + std::to_string(i + 1) + ":status").c_str(),
                 s.lasers[size_t(i)].status_text);
    }
    for (int c = n + 1; c < columns; c++) WMAddInfoButton(" ", nullptr);
    WMAddInfoButton("Power (%)", nullptr);
    WMAddToolTip(
        "Set the laser's relative power (0-100).\nUse this in place of %%T (neutral density)\n"
        "when doing laser excitation imaging.");
    static int one_decimal = 1;
    for (int i = 0; i < n; i++) {
        LaserRow& row = s.lasers[size_t(i)];
        float mw = 0;
        PKControlGetLaserPower(i, &row.power, &mw);
        row.power_field =
            WMAddFloatField(&row.power, 1, 10, 10, &row.min_power, &row.max_power, &one_decimal,
                            laser_power_cb, reinterpret_cast<void*>(intptr_t(i)), 0, 0);
        remember(("Laser " + std::to_string(i + 1) + ":power").c_str(), row.power_field);
    }
    for (int c = n + 1; c < columns; c++) WMAddInfoButton(" ", nullptr);
    WMEndTable();
    remember("Laser Status:table", left);
    WMEndForm();
    WMNewRow();

    const int positions = iPKControlGetNumBeamExpanders();
    if (positions > 1) {
        WMAddSeparator();
        std::vector<std::string> items;
        for (int p = 1; p <= positions; p++) items.push_back(std::to_string(p));
        s.expander_list.set(items);
        WMStartTable(1, 5, 0);
        WMAddInfoButton("Beam expander", nullptr);
        WMAddToolTip("Reports the position of the beam expander");
        Widget list = WMAddComboBox(
            s.expander_text, s.expander_list.items(), s.expander_list.count(), kComboText, 4, 0,
            [](int index, const char*, void*) {
                if (index >= 0) iPKControlSetBeamExpander(index);
                vRefreshLaserSettings();
            },
            nullptr, 0, 0);
        remember("Beam expander", list);
        if (PKControlHasBeamExpander()) WMSetSensitiveField(list, 0);
        WMAddInfoButton("  Size", nullptr);
        WMAddToolTip("Calculated laser spot radius (microns)\nat the imaging plane");
        remember("Size", WMAddText(s.spot_size, 8, 0));
        remember("Spot Sizes...",
                 WMAddFuncButton(
                     "Spot Sizes...", [](void*) { vShowLaserSpotSizesDialog(); }, nullptr, 0, 0));
        WMAddToolTip(
            "Access the table of back-aperture beam size\nand corresponding spot size estimates");
        WMEndTable();
        WMNewRow();
    }

    if (iPKControlHasLasers()) {
        WMAddTabManager(1, nullptr, nullptr);
        const int test_rows = module_type3() ? 1 : 0;
        remember("Flashtrace Response", WMStartTabPage("Flashtrace Response"));
        WMStartTable(test_rows + 1, 2, 0);
        build_test_laser_list("Test Laser:flashtrace");
        build_duration("Pulse Duration:flashtrace",
                       "Laser pulse duration (seconds) \nfor the Flashtrace response test");
        WMEndTable();
        WMNewRow();
        WMStartTable(2, 3, 0);
        WMAddInfoButton("% Change", nullptr);
        WMAddToolTip("100 x (Signal After / Signal Before)");
        WMAddInfoButton("Background", nullptr);
        WMAddToolTip("Signal after maximum bleaching or activation");
        remember("Do Test", WMAddFuncButton("Do Test", do_test_cb, nullptr, 0, 0));
        WMAddToolTip(
            "Do a PK response test with current\nPower and Duration settings\nusing current "
            "imaging parameters");
        remember("% Change:value", WMAddText(s.percent_change, 10, 0));
        remember("Background:value", WMAddText(s.background, 10, 0));
        WMAddInfoButton(" ", nullptr);
        WMEndTable();
        WMEndTabPage();

        remember("Spot Alignment", WMStartTabPage("Spot Alignment"));
        WMStartTable(test_rows + 2, 2, 0);
        build_test_laser_list("Test Laser:spot");
        WMAddInfoButton("Emission", nullptr);
        WMAddToolTip("EM filter for imaging the spot");
        remember("Emission", WMAddComboBox(
                                 s.spot_em_text, s.spot_em_list.items(), 0, kComboText, 12, 0,
                                 [](int index, const char*, void*) {
                                     if (index >= 0) S().spot_em = index;
                                     vRefreshLaserSettings();
                                 },
                                 nullptr, 0, 0));
        build_duration("Pulse Duration:spot",
                       module_type3() ? "Laser pulse duration for imaging the spot"
                                      : "Laser pulse duration for imaging the\nspot (in seconds)");
        WMEndTable();
        WMNewRow();
        remember("Image The Spot", WMAddFuncButton("Image The Spot", image_spot_cb, nullptr, 0, 0));
        WMAddToolTip("Opens the laser shutter and acquires\nand image of the laser spot");
        remember("Continuous", WMAddFuncButton("Continuous", continuous_cb, nullptr, 0, 0));
        WMAddToolTip("Continuously image the laser spot");
        WMNewRow();
        remember(
            "Show spot alignment target",
            WMAddToggleButton("Show spot alignment target", &s.target, target_cb, nullptr, 0, 0));
        WMAddToolTip("Shows crosshairs in the Data Collection Window");
        WMEndTabPage();
        WMEndTabManager();
        WMNewRow();
    }
    if (iHaveTIRF()) {
        WMStartForm(1, "TIRF");
        remember("TIRF Illumination Settings...",
                 WMAddFuncButton(
                     "TIRF Illumination Settings...", [](void*) { iShowTIRFSettingsWindow(); },
                     nullptr, 0, 0));
        WMAddToolTip("Settings tool for adjusting TIRF illumination");
        if (iPKControlHasLightPath()) {
            s.split_label = WMAddBoldLabel("(Laser Path:  100% PK <-> 0% TIRF)");
            WMAddToolTip(
                "Current Value for the Laser Path splitter.\nModify in TIRF Illumination "
                "Settings");
        }
        WMEndForm();
    }
    WMEndTabPage();
    vRefreshSpotEmissionCombo();
}

void set_sensitive(const char* name, bool on) {
    if (Widget w = wSettingsDialogWidget(name)) WMSetSensitiveField(w, on);
}

void set_label(const char* name, const char* text) {
    if (Widget w = wSettingsDialogWidget(name)) WMChangeText(w, "%s", text);
}

// ---- Misc ----

CCDStruct* wheel_record() {
    return rec();
}

int wheel_sets(int wheel) {
    CCDStruct* r = wheel_record();
    if (!r) return 0;
    return wheel == 0   ? r->giNumExFilterWheelSets
           : wheel == 1 ? r->giNumEmFilterWheelSets
                        : r->giNumEpFilterWheelSets;
}
int active_set(int wheel) {
    CCDStruct* r = wheel_record();
    if (!r) return -1;
    return wheel == 0   ? r->giActiveExFilterWheelSet
           : wheel == 1 ? r->giActiveEmFilterWheelSet
                        : r->giActiveEpFilterWheelSet;
}
char** set_names(int wheel) {
    CCDStruct* r = wheel_record();
    if (!r) return nullptr;
    return wheel == 0   ? r->gcExFilterWheelSetNames
           : wheel == 1 ? r->gcEmFilterWheelSetNames
                        : r->gcEpFilterWheelSetNames;
}

const char* const kWheelLabels[3] = {"Excitation filter wheel", "Emission filter wheel",
                                     "Eyepiece filter wheel"};

void set_chosen_cb(int index, const char*, void* client) {
    Settings& s = S();
    const int wheel = int(intptr_t(client));
    if (index < 0) return;
    s.set_choice[wheel] = index;
    if (s.pending) {
        std::snprintf(s.set_info, sizeof s.set_info, "<<< Pending Activation");
        set_label("Filter Wheel Sets:info", s.set_info);
        s.pending = 0;
    }
    set_sensitive("Activate Filter Sets...", true);
}

void activate_sets() {
    Settings& s = S();
    vSetMainStatusText("Requesting new Filter Wheel Set selection...");
    WMInstallWaitCursor(nullptr);
    int chosen[3];
    for (int w = 0; w < 3; w++) chosen[w] = s.set_choice[w] >= 0 ? s.set_choice[w] : active_set(w);
    iSetActiveFilterSets(chosen[0], chosen[1], chosen[2]);
    s.set_info[0] = 0;
    set_label("Filter Wheel Sets:info", " ");
    s.pending = 1;
    set_sensitive("Activate Filter Sets...", false);
    vSetMainStatusText("Done.");
    WMResetCursor(nullptr);
}

// The activation wizard's state while it is open.
struct Wizard {
    Widget form = nullptr, display = nullptr, info = nullptr, next = nullptr, skip = nullptr;
    int step = 0;
    bool done = false;
};
Wizard wizard;

const MXWSet* chosen_mxw_set() {
    Settings& s = S();
    const int ex = s.set_choice[0] >= 0 ? s.set_choice[0] : active_set(0);
    char** names = set_names(0);
    const char* name = names && ex >= 0 && ex < wheel_sets(0) ? names[ex] : nullptr;
    for (int i = 0; name && gsMXWSets && i < giNumMXWSets; i++)
        if (gsMXWSets[i] && gsMXWSets[i]->setName && std::strcmp(gsMXWSets[i]->setName, name) == 0)
            return gsMXWSets[i];
    return nullptr;
}

void wizard_close() {
    if (wizard.form) WMAbandonDialog(wizard.form);
    wizard = Wizard{};
    wizard.done = true;
}

void wizard_finish(void*) {
    activate_sets();
    wizard_close();
    if (experiment_loaded())
        WMShowWarningNA(&S().sets_warning,
                        "Changing Filter Wheel Sets may have invalidated\nthe filter selections of "
                        "an open Experiment. You may\nwant to review and re-save your current "
                        "Experiment \nfrom the Design/Run Experiment tool.");
}

void wizard_next(void*) {
    const MXWSet* set = chosen_mxw_set();
    char text[512];
    wizard.step++;
    if (wizard.step == 1 && set) {
        std::snprintf(text, sizeof text,
                      "Insert the %s filter into the appropriate slot of the secondary excitation "
                      "tube.",
                      set->ex2 ? set->ex2 : "");
    } else if (wizard.step == 1 || wizard.step == 2) {
        wizard.step = 2;
        std::snprintf(text, sizeof text,
                      "Move the MPX beam combiner to position %d (%s)                        ",
                      set ? set->beamCombinerPosition : 1,
                      set && set->beamCombiner ? set->beamCombiner : "Normal");
    } else if (wizard.step == 3) {
        std::snprintf(text, sizeof text,
                      "Move the polychroic turret to position %d (%s).                     ",
                      set ? set->polychroicPosition : 1,
                      set && set->polychroicName ? set->polychroicName : "Standard");
        WMSetSensitiveField(wizard.next, 0);
        WMChangeText(wizard.skip, "Finish");
        WMChangeText(wizard.info, "Push the Finish button to activate the new sets.");
    } else {
        std::fprintf(stderr,
                     "activate_filter_set_wizard_next_cb: invalid wizard state detected, %d.\n",
                     wizard.step);
        WMConfirmError("An internal error occurred and this wizard will close.");
        wizard_close();
        return;
    }
    WMUpdateMultiLineText(wizard.display, text);
}

void show_wizard(void*) {
    LayoutScope keep;
    wizard = Wizard{};
    wizard.form = WMInitDialogBox("Activate Filter Set Wizard", 1);
    wizard.display =
        WMAddMultiLineText("Are the selected filter wheels currently installed?", 0, 60, 4, 0);
    WMNewRow();
    const bool mxw = cGetMXWSetupPath() == 1;
    wizard.info = WMAddInfoButton(
        mxw ? "Use \"Skip\" to immediately activate the selected sets." : " ", nullptr);
    WMNewRow();
    if (mxw) {
        wizard.next = WMAddFuncButton("Next >>>", wizard_next, nullptr, 0, 0);
        WMAddToolTip("Go to Next instruction");
        wizard.skip = WMAddFuncButton("Skip", wizard_finish, nullptr, 0, 0);
        WMAddToolTip("Skip instructions and activate selected filter sets immediately");
    } else {
        wizard.skip = WMAddFuncButton("OK", wizard_finish, nullptr, 0, 0);
        WMAddToolTip("Activate the requested filter set now");
    }
    WMAddDoneButton(
        "Cancel", [](void*) { wizard_close(); }, nullptr, 0, 0);
    WMAddToolTip("Cancel request to activate selected filter sets");
    WMAddHelpButton("ActivateFilterSetWizard");
    S().widgets["Wizard:display"] = wizard.display;
    S().widgets["Wizard:info"] = wizard.info;
    if (wizard.next) S().widgets["Wizard:Next >>>"] = wizard.next;
    S().widgets["Wizard:finish"] = wizard.skip;
    WMDisplayDialogBox(wizard.form, 1);
}

void build_misc() {
    Settings& s = S();
    s.page[SETTINGS_TAB_MISC] = s.page_count++;
    remember("Misc", WMStartTabPage("Misc"));
    WMStartForm(1, "Stage Motion");
    K3DGetCurrentLMCState(&s.lmc);
    s.lmc = s.lmc ? 1 : 0;
    remember("Allow Lost Motion Compensation (LMC)",
             WMAddToggleButton(
                 "Allow Lost Motion Compensation (LMC)", &s.lmc,
                 [](void*) { K3DSetCurrentLMCState(S().lmc, 1); }, nullptr, 0, 0));
    WMAddToolTip(
        "LMC is necessary for proper stage motion.\nIt normally should not be disabled. If "
        "turned\nOff, it will be reset On when Scanora3D is restarted");
    WMEndForm();
    WMNewRow();

    WMStartForm(1, "Stage View Options");
    s.mosaic_list.set(std::vector<std::string>(std::begin(kMosaicNames), std::end(kMosaicNames)));
    int frames = 0;
    IWGetConfigInt2("K3D_SPIRALMOSAIC_FRAMES", &frames, 25);
    int mosaic = 1;
    for (int i = 0; i < 5; i++)
        if (kMosaicFrames[i] == frames) mosaic = i;
    copy_text(s.mosaic_text, kMosaicNames[mosaic]);
    // Labelled lists go in tables: a list in a plain row would cover the row
    // under it.
    WMStartTable(1, 2, 0);
    WMAddInfoButton("Spiral Mosaic", nullptr);
    remember("Spiral Mosaic",
             WMAddComboBox(
                 s.mosaic_text, s.mosaic_list.items(), s.mosaic_list.count(), kComboText, 6, 0,
                 [](int index, const char*, void*) {
                     if (index < 0 || index > 4) return;
                     IWSetConfigInt("K3D_SPIRALMOSAIC_FRAMES", kMosaicFrames[index]);
                 },
                 nullptr, 0, 0));
    WMEndTable();
    WMNewRow();
    s.trails = iShowStageTrails();
    s.thumbnails = iShowStageThumbnails();
    s.numbers = iShowStagePointNumbers();
    remember("Show stage trails",
             WMAddToggleButton(
                 "Show stage trails", &s.trails, [](void*) { vSetStageShowTrails(S().trails); },
                 nullptr, 0, 0));
    WMAddToolTip("Toggle the display of stage motion\ntrails On and Off");
    WMNewRow();
    remember("Show stage thumbnails",
             WMAddToggleButton(
                 "Show stage thumbnails", &s.thumbnails,
                 [](void*) { vSetStageShowThumbnails(S().thumbnails); }, nullptr, 0, 0));
    WMAddToolTip("Toggle the display of stage thumbnail\nimages On and Off");
    WMAddInfoButton("     Resolution", nullptr);
    WMAddToolTip(
        "Set the rendering resolution of the thumbnail\nimages on the stage view. Higher "
        "resolution \nmay be slower to draw.");
    s.thumb_list.set(
        std::vector<std::string>(std::begin(kThumbnailNames), std::end(kThumbnailNames)));
    const int resolution = iGetThumbnailResolution();
    copy_text(s.thumb_text, kThumbnailNames[resolution >= 0 && resolution < 3 ? resolution : 0]);
    remember("Resolution",
             WMAddComboBox(
                 s.thumb_text, s.thumb_list.items(), s.thumb_list.count(), kComboText, 8, 0,
                 [](int index, const char*, void*) {
                     if (index < 0) return;
                     vSetThumbnailResolution(index);
                     if (index > 0)
                         WMShowWarningNA(&S().thumb_warning,
                                         "Increasing the thumbnail rendering resolution\nmay "
                                         "impact the drawing performance of the Stage View.");
                 },
                 nullptr, 0, 0));
    WMNewRow();
    remember("Show point numbers",
             WMAddToggleButton(
                 "Show point numbers", &s.numbers, [](void*) { vSetStageShowNumbers(S().numbers); },
                 nullptr, 0, 0));
    WMAddToolTip("Toggle the display of the numbers of\nmarked point locations On and Off");
    WMEndForm();
    WMNewRow();

    if (wheel_sets(0) > 1 || wheel_sets(1) > 1 || wheel_sets(2) > 1) {
        static const char* const tips[3] = {"Select the currently installed\nEX filter wheel set",
                                            "Select the currently installed\nEM filter wheel set",
                                            "Select the currently installed\nEP filter wheel set"};
        WMStartForm(1, "Filter Wheel Sets");
        int rows = 0;
        for (int w = 0; w < 3; w++) rows += wheel_sets(w) > 1;
        WMStartTable(rows, 2, 0);
        for (int w = 0; w < 3; w++) {
            if (wheel_sets(w) <= 1) continue;
            std::vector<std::string> names;
            char** list = set_names(w);
            for (int i = 0; i < wheel_sets(w); i++) names.push_back(list && list[i] ? list[i] : "");
            s.set_list[w].set(names);
            WMAddInfoButton(kWheelLabels[w], nullptr);
            WMAddToolTip("%s", tips[w]);
            remember(kWheelLabels[w],
                     WMAddComboBox(s.set_text[w], s.set_list[w].items(), s.set_list[w].count(),
                                   kComboText, 16, 0, set_chosen_cb,
                                   reinterpret_cast<void*>(intptr_t(w)), 0, 0));
        }
        WMEndTable();
        WMNewRow();
        Widget activate = WMAddFuncButton("Activate Filter Sets...", show_wizard, nullptr, 0, 0);
        WMAddToolTip(
            "Once the EX, EM, and EP filter sets\nhave been selected and identified by\nthe "
            "settings above, choose this to activate\nthe selections.");
        remember("Activate Filter Sets...", activate);
        WMSetSensitiveField(activate, 0);
        remember("Filter Wheel Sets:info", WMAddInfoButton("                        ", nullptr));
        WMEndForm();
    }
    WMEndTabPage();
}

void refresh_sets() {
    Settings& s = S();
    for (int w = 0; w < 3; w++) {
        Widget list = wSettingsDialogWidget(kWheelLabels[w]);
        if (!list) continue;
        const int a = active_set(w);
        copy_text(s.set_text[w], a >= 0 && a < s.set_list[w].count()
                                     ? s.set_list[w].texts[size_t(a)]
                                     : std::string());
        s.set_choice[w] = a;
        set_combo(list, s.set_list[w], s.set_text[w]);
        WMSetSensitiveField(list, !macro_running());
    }
}

// ---- the frame ----

void page_cb(int page, void*) {
    S().current_page = page;
}

void done_cb(void*) {
    Settings& s = S();
    if (iPKLiveSpotPreviewActive()) vPKStopLiveSpotPreview();
    set_label("Continuous", "Continuous");
    if (s.window >= 0) WMUndisplaySubMenu(s.window);
    s.shown = false;
}

void update_settings_gui_com(void*) {
    vRefreshSettingsDialog();
}

void build() {
    k3d::register_window_hooks();
    Settings& s = S();
    LayoutScope keep;
    s.window = WMInitSubMenu("K3DSettings");
    s.form = current_form;
    s.tabs = WMAddTabManager(1, page_cb, nullptr);
    build_display();
    build_files();
    build_imaging();
    if (has_illumination()) build_illumination();
    build_autofocus();
    if (iPKControlGetNumLasers() > 0) build_lasers();
    build_misc();
    WMEndTabManager();
    WMAddSeparator();
    remember("Done", WMAddDoneButton("Done", done_cb, nullptr, 0, 0));
    remember("Save Settings", WMAddFuncButton(
                                  "Save Settings",
                                  [](void*) {
                                      send("SAVEDEF");
                                      IWSaveUserConfig();
                                  },
                                  nullptr, 0, 0));
    WMAddToolTip("Save current settings and filter groupings");
    WMAddHelpButton("K3DSettings");
    if (rec()) TalvanPositionNextToImage(rec()->diswid, s.form);

    static const char* const names[] = {"^UPDATESETTINGSGUI", nullptr};
    static const KeywordHandler handlers[] = {update_settings_gui_com, nullptr};
    K3DRegisterKeywords(rec(), names, handlers);
}

}  // namespace

Widget wSettingsDialogWidget(const char* name) {
    auto it = S().widgets.find(name ? name : "");
    return it == S().widgets.end() ? nullptr : it->second;
}

int iSettingsCurrentPage(void) {
    return S().window < 0 ? -1 : S().current_page;
}

int iSettingsDialogShown(void) {
    return S().shown ? 1 : 0;
}

const char* cSettingsFilterSetInfo(void) {
    return S().set_info;
}

extern "C" {

int iSettingsPageNumber(int tab) {
    if (tab < 0 || tab >= SETTINGS_TAB_COUNT) return -1;
    return S().page[tab];
}

int iSettingsPageCount(void) {
    return S().page_count;
}

int iSettingsAutofocusAutomatic(void) {
    return S().af_page ? S().af_automatic : 0;
}

void K3DShowSettingsDialog(int page) {
    Settings& s = S();
    if (s.window < 0) build();
    if (page >= 0 && page < s.page_count && WMTabManagerSetPage(s.tabs, page))
        s.current_page = page;
    if (s.page[SETTINGS_TAB_LASERS] >= 0) set_test_laser(iPKControlGetActiveLaser());
    vRefreshSettingsDialog();
    if (!macro_running())
        for (int n = 1; n <= int(s.lamp_age.size()); n++) refresh_lamp_age(n);
    if (page >= -1) {
        WMDisplaySubMenu(s.window);
        s.shown = true;
    }
}

void vRefreshSettingsDialog(void) {
    Settings& s = S();
    CCDStruct* r = rec();
    // A refresh that dispatches a refresh of its own does not recurse.
    static bool refreshing = false;
    if (s.window < 0 || !r || refreshing) return;
    struct Guard {
        Guard() { refreshing = true; }
        ~Guard() { refreshing = false; }
    } guard;
    // Display
    const int mode = sAutoDisplayMode.mode;
    copy_text(s.mode_text, mode >= 0 && mode < CCD_DISPLAY_MODES ? kDisplayModes[mode] : "");
    std::snprintf(s.window_text, sizeof s.window_text, "%3d", r->diswid);
    std::snprintf(s.wave_text, sizeof s.wave_text, "%3d", r->diswave + 1);
    set_combo(wSettingsDialogWidget("Image display mode"), s.mode_list, s.mode_text);
    set_combo(wSettingsDialogWidget("Window"), s.window_list, s.window_text);
    set_combo(wSettingsDialogWidget("Wave"), s.wave_list, s.wave_text);
    scratch_sensitivity(mode);
    // Imaging
    if (s.last_camera != r->giCamNum) rebuild_camera_lists();
    s.frames = r->iFramesToAvg;
    s.hist = r->giHistogram ? 1 : 0;
    s.stats = r->iCalcStats ? 1 : 0;
    s.display = r->giDisplayImagesFlag ? 1 : 0;
    s.auto_range = giAutoHistRange ? 1 : 0;
    s.autoscale = r->autoscale ? 1 : 0;
    s.after_visit = r->giTakeImageAfterVisitFlag ? 1 : 0;
    s.decon = giDeconvolve2D ? 1 : 0;
    s.photosensor = r->iUsePhotoSensor ? 1 : 0;
    // Files
    int flag = 0;
    IWGetConfigBoolean2("K3D_CAN_OVERRIDE_DATA_DIR", &flag, 0);
    s.temporary = flag;
    const char* folder = IWGetConfig(data_key());
    std::snprintf(s.data_folder, sizeof s.data_folder, "%s", folder ? folder : "");
    folder = IWGetConfig("LV_MACRO");
    std::snprintf(s.macro_folder, sizeof s.macro_folder, "%s", folder ? folder : "");
    s.auto_version = giAutoVersionNames ? 1 : 0;
    flag = 0;
    IWGetConfigBoolean2("K3D_SAVE_SIGNED_16BIT", &flag, 0);
    s.signed16 = flag;
    refresh_sets();
    refresh_illumination();
    // Greyed while an experiment runs.
    const bool idle = !macro_running();
    if (idle)
        WMEnableGroup(kCameraGroup);
    else
        WMDisableGroup(kCameraGroup);
    set_sensitive("Allow Lost Motion Compensation (LMC)", idle);
    WMUpdateGroup(kStatsGroup);
    WMUpdateGroup(kDisplayGroup);
    WMUpdateGroup(kCameraGroup);
    WMUpdateGroup(kFilesGroup);
    if (Widget w = wSettingsDialogWidget("Use photosensor"))
        WMSetSensitiveField(w, idle && r->iPhotoSensorType != 0);
    vRefreshLaserSettings();
    if (s.af_page) af_load(false);
    s.thumbnails = iShowStageThumbnails();
    if (Widget w = wSettingsDialogWidget("Show stage thumbnails")) WMUpdateField(w);
}

void vRefreshLaserSettings(void) {
    Settings& s = S();
    if (s.page[SETTINGS_TAB_LASERS] < 0 || s.lasers.empty()) return;
    const bool on = iPKControlIsModuleOn() != 0;
    const bool locked = iPKControlIsLocked() != 0;
    set_sensitive("Connect", !on);
    std::snprintf(s.module_status, sizeof s.module_status, "%s",
                  on ? (locked ? "Locked" : "On") : "Off");
    const bool live = iPKLiveSpotPreviewActive() != 0;
    set_label("Continuous", live ? "Stop Imaging" : "Continuous");
    set_sensitive("Image The Spot", !live);
    const bool running = macro_running();
    const int active = iPKControlGetActiveLaser();
    for (size_t i = 0; i < s.lasers.size(); i++) {
        LaserRow& row = s.lasers[i];
        int state = 0;
        PKControlGetLaserState(int(i), &state);
        const int before = row.on;
        if (module_type3())
            row.on = on && (state == 2 || state == 3);
        else
            row.on = on && int(i) == active;
        if (!module_type3() && row.on && !before && s.test_laser != int(i)) set_test_laser(int(i));
        bool toggle_on = false, power_on = false;
        if (!on) {
            std::snprintf(row.status, sizeof row.status, "%s", i == 0 ? "Inactive" : "");
        } else if (locked) {
            std::snprintf(row.status, sizeof row.status, "%s", i == 0 ? "Locked" : "");
        } else if (state == 1 || state == 3) {
            std::snprintf(row.status, sizeof row.status, "%s",
                          state == 1 ? "Warming Up" : "Stabilizing");
        } else if (state == 2) {
            std::snprintf(row.status, sizeof row.status, "Ready");
            toggle_on = power_on = true;
        } else {
            std::snprintf(row.status, sizeof row.status, "Off");
            toggle_on = true;
        }
        // A power the user is typing is left for the user to finish.
        const bool typing = WMFieldIsEdited(row.power_field) != 0;
        float mw = 0;
        if (!typing) PKControlGetLaserPower(int(i), &row.power, &mw);
        if (running) toggle_on = power_on = false;
        WMSetSensitiveField(row.toggle, toggle_on);
        WMSetSensitiveField(row.power_field, power_on);
        WMUpdateField(row.toggle);
        WMUpdateField(row.status_text);
        if (!typing) WMUpdateField(row.power_field);
    }
    if (Widget w = wSettingsDialogWidget("Module Status")) WMUpdateField(w);
    if (s.split_label) {
        const int blender = PKControlGetBlenderPosition();
        WMChangeText(s.split_label, "(Laser Path:  %d%% PK <-> %d%% TIRF)", 100 - blender, blender);
    }
    if (iPKControlGetNumBeamExpanders() > 1) {
        const int position = iPKControlGetBeamExpander();
        if (position >= 0)
            std::snprintf(s.expander_text, sizeof s.expander_text, "%d", position + 1);
        else
            std::snprintf(s.expander_text, sizeof s.expander_text, "-?-");
        set_combo(wSettingsDialogWidget("Beam expander"), s.expander_list, s.expander_text);
        const CCDStruct* r = rec();
        const int lens =
            r && r->giLensIDs && r->giActiveLens >= 0 ? r->giLensIDs[r->giActiveLens] : 0;
        const float radius =
            position >= 0 ? fPKControlCalcSpotRadius(active, position + 1, lens) : 0.0f;
        if (radius > 1e-5f)
            std::snprintf(s.spot_size, sizeof s.spot_size, "%.2f", double(radius));
        else
            s.spot_size[0] = 0;
        if (Widget w = wSettingsDialogWidget("Size")) WMUpdateField(w);
    }
    for (const char* name : {"Test Laser:flashtrace", "Test Laser:spot", "Do Test",
                             "Image The Spot", "Continuous", "TIRF Illumination Settings..."})
        if (running) set_sensitive(name, false);
    if (!running) {
        for (const char* name : {"Test Laser:flashtrace", "Test Laser:spot", "Do Test",
                                 "Continuous", "TIRF Illumination Settings..."})
            set_sensitive(name, true);
        if (!live) set_sensitive("Image The Spot", true);
    }
    copy_text(s.test_text, s.test_laser >= 0 && s.test_laser < s.test_list.count()
                               ? s.test_list.texts[size_t(s.test_laser)]
                               : std::string());
    set_combo(wSettingsDialogWidget("Test Laser:flashtrace"), s.test_list, s.test_text);
    set_combo(wSettingsDialogWidget("Test Laser:spot"), s.test_list, s.test_text);
    for (const char* name : {"Pulse Duration:flashtrace", "Pulse Duration:spot"})
        if (Widget w = wSettingsDialogWidget(name)) WMUpdateField(w);
    CCDSendCommand("UPDATEFILTERGUI", 1);
    vRefreshTIRFSettings();
}

void vRefreshSpotEmissionCombo(void) {
    Settings& s = S();
    CCDStruct* r = rec();
    Widget list = wSettingsDialogWidget("Emission");
    if (!list || !r || s.lasers.empty()) return;
    std::vector<std::string> names;
    int first = -1;
    for (int i = 0; i < r->nemfilter; i++) {
        names.push_back(r->emfiltername && r->emfiltername[i] ? r->emfiltername[i] : "");
        if (first < 0 && r->emwavelength && r->emwavelength[i] >= 1) first = i;
    }
    if (first < 0) first = 0;
    s.spot_em_list.set(names);
    if (s.spot_em >= int(names.size())) s.spot_em = int(names.size()) - 1;
    if (s.spot_em < first) s.spot_em = first;
    copy_text(s.spot_em_text, s.spot_em >= 0 && s.spot_em < int(names.size())
                                  ? names[size_t(s.spot_em)]
                                  : std::string());
    set_combo(list, s.spot_em_list, s.spot_em_text);
}

void vRefreshAutofocusChannelCombo(void) {
    Settings& s = S();
    CCDStruct* r = rec();
    Widget list = wSettingsDialogWidget("Channel for Autofocus");
    if (!list || !r || !r->haveexfilter) return;
    std::vector<std::string> names;
    for (int i = 0; i < r->nexfilter; i++)
        names.push_back(r->exfiltername && r->exfiltername[i] ? r->exfiltername[i] : "");
    s.af_channel_list.set(names);
    s.af_channel = r->actexfilter >= 0 && r->actexfilter < r->nexfilter ? r->actexfilter : 0;
    copy_text(s.af_channel_text,
              s.af_channel < int(names.size()) ? names[size_t(s.af_channel)] : std::string());
    set_combo(list, s.af_channel_list, s.af_channel_text);
}

void vSetAutoIntensityScale(int flag) {
    autoscale_apply(flag);
    if (Widget w = wSettingsDialogWidget("Auto intensity scale")) WMUpdateField(w);
}

}  // extern "C"
