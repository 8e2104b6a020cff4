// The settings dialog "K3DSettings": one tab manager with the Display,
// Files and Imaging tabs, then Illumination, Autofocus, Lasers and Misc as
// far as the hardware calls for them. Every field acts at once through its
// macro command, its settings key or its module; the refresh copies the
// program state back into every field.

#include "app/settings_dialog.h"

#include "settings_internal.hpp"

namespace settings {

// Holds the one Settings state behind S(), builds the window on first use and copies program
// values into it on refresh. K3DShowSettingsDialog calls build while window is negative; widgets
// are recorded by name with remember, and later code reaches them through wSettingsDialogWidget,
// which gives null for a name that was not recorded. Macro commands go out as text lines through
// send and sendf. vRefreshSettingsDialog works the other way: it fills the state first, updates
// the widgets from it, and hands the laser rows to vRefreshLaserSettings.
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
Widget caption(const char* text, const char* tip) {
    Widget w = WMAddInfoButton(text, nullptr);
    if (tip) WMAddToolTip("%s", tip);
    return w;
}

// The items are given to the box again only when they changed; the text is
// shown again whenever it differs from what the box shows.
void set_combo(Widget combo, TextList& list, char* buffer) {
    if (!combo) return;
    // Keeps a copy of the items last given to a box, since the TextList itself may be changed in
    // place and could not be compared with its earlier content.
    struct Given {
        std::vector<std::string> items;
        char* buffer;
    };
    static std::map<Widget, Given> given;
    auto at = given.find(combo);
    if (at != given.end() && at->second.buffer == buffer && at->second.items == list.texts) {
        WMUpdateField(combo);
        return;
    }
    WMResetComboBox(combo, list.items(), list.count(), buffer, kComboText);
    given[combo] = {list.texts, buffer};
}

void copy_text(char* buffer, const std::string& text, size_t size) {
    std::snprintf(buffer, size, "%s", text.c_str());
}

// Takes kHz and switches the unit at 1000: 999 gives "999.00 kHz" and 2500 gives "2.50 MHz".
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
    // giCamNum counts from 1, the array from 0: camera 2 is gsLVCamInfo[1]. Zero, a negative
    // number or one above giNumberLVCams gives null.
    const int n = r->giCamNum;
    if (n < 1 || n > giNumberLVCams) return nullptr;
    return gsLVCamInfo[n - 1];
}

void set_sensitive(const char* name, bool on) {
    // A name with no widget is skipped, so callers can name fields of tabs that were not built for
    // this hardware.
    if (Widget w = wSettingsDialogWidget(name)) WMSetSensitiveField(w, on);
}

void set_label(const char* name, const char* text) {
    if (Widget w = wSettingsDialogWidget(name)) WMChangeText(w, "%s", text);
}

// ---- the frame ----

void page_cb(int page, void*) {
    S().current_page = page;
}

void done_cb(void*) {
    Settings& s = S();
    // The live preview is stopped before the window goes, as its stop button goes with it. The
    // label is put back because the window is only hidden and will be shown again with the same
    // widgets.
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
    s.tabs = WMAddTabManager(0, page_cb, nullptr);
    // The order of these calls matters: build_display and build_autofocus take page_count as their
    // page number and raise it, so an optional tab that is left out can change the numbers of
    // later ones. Look numbers up with iSettingsPageNumber.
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

    // The two arrays run in parallel and end in null, so a new keyword needs its handler at the
    // same position. They are static so that they outlive the call.
    static const char* const names[] = {"^UPDATESETTINGSGUI", nullptr};
    static const KeywordHandler handlers[] = {update_settings_gui_com, nullptr};
    K3DRegisterKeywords(rec(), names, handlers);
}

}  // namespace settings

using namespace settings;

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

// A page of 0 and up switches to that tab, -1 shows the dialog on its present tab, and anything
// lower builds and refreshes without displaying the window. A page past the last one still shows
// the dialog, on the tab it had.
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
    // The destructor clears the flag on every way out of the function, so a later refresh is not
    // locked out.
    struct Guard {
        Guard() { refreshing = true; }
        ~Guard() { refreshing = false; }
    } guard;
    // Display
    const int mode = sAutoDisplayMode.mode;
    copy_text(s.mode_text, mode >= 0 && mode < CCD_DISPLAY_MODES ? kDisplayModes[mode] : "");
    std::snprintf(s.window_text, sizeof s.window_text, "%3d", r->diswid);
    // diswave counts from 0 while the box counts from 1, so 0 shows as 1. The width of 3 matches
    // the list texts made in build_display.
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
    // Cleared again so that the previous key's value can't show up here if the call leaves flag
    // untouched.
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
        // The earlier value is kept to spot the moment a laser goes on. It then becomes the test
        // laser; while it merely stays on, a test laser picked by the user is left alone. Type 3
        // modules are excepted, as more than one laser can count as on there.
        const int before = row.on;
        // On a type 3 module a laser counts as on by its own state, 2 or 3; otherwise only the
        // active laser does.
        if (module_type3())
            row.on = on && (state == 2 || state == 3);
        else
            row.on = on && int(i) == active;
        if (!module_type3() && row.on && !before && s.test_laser != int(i)) set_test_laser(int(i));
        bool toggle_on = false, power_on = false;
        // Conditions of the whole module come first and are written in the first row only, with
        // the other rows blank. Of the laser states, only 2 opens the power field; 1 and 3 lock
        // the toggle as well until the laser is ready.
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
        // The blender position is the TIRF share in percent: 30 reads as 70% PK and 30% TIRF.
        const int blender = PKControlGetBlenderPosition();
        WMChangeText(s.split_label, "(Laser Path:  %d%% PK <-> %d%% TIRF)", 100 - blender, blender);
    }
    if (iPKControlGetNumBeamExpanders() > 1) {
        const int position = iPKControlGetBeamExpander();
        // Positions count from 0 and are shown from 1, so 0 gives "1"; a negative position shows
        // as "-?-".
        if (position >= 0)
            std::snprintf(s.expander_text, sizeof s.expander_text, "%d", position + 1);
        else
            std::snprintf(s.expander_text, sizeof s.expander_text, "-?-");
        set_combo(wSettingsDialogWidget("Beam expander"), s.expander_list, s.expander_text);
        const CCDStruct* r = rec();
        const int lens =
            r && r->giLensIDs && r->giActiveLens >= 0 && r->giActiveLens < r->giNumLenses
                ? r->giLensIDs[r->giActiveLens]
                : 0;
        // The position is passed counting from 1. A negative position skips the call and gives 0,
        // which the test below, like any radius up to 1e-5, turns into a blank field.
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
    // Continuous stays usable during a live preview because it is then the button that stops it;
    // Image The Spot must wait until the preview ends.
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
    // first is the first filter with a wavelength of at least 1, or 0 if there is none. The choice
    // is cut to the last filter and then raised to first: with 5 filters and first at 1, 7 becomes
    // 4 and 0 becomes 1.
    if (first < 0) first = 0;
    s.spot_em_list.set(names);
    if (s.spot_em >= int(names.size())) s.spot_em = int(names.size()) - 1;
    if (s.spot_em < first) s.spot_em = first;
    // With no filters the choice has gone to -1 and then to 0, so the index is checked once more
    // before a name is read.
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
    // The box follows the active filter, or 0 when that number is out of range. With no filters
    // index 0 has no name, so an empty text is shown.
    s.af_channel = r->actexfilter >= 0 && r->actexfilter < r->nexfilter ? r->actexfilter : 0;
    copy_text(s.af_channel_text,
              s.af_channel < int(names.size()) ? names[size_t(s.af_channel)] : std::string());
    set_combo(list, s.af_channel_list, s.af_channel_text);
}

void vSetAutoIntensityScale(int flag) {
    // No click has changed the toggle on this path, so its field is updated by hand after
    // autoscale_apply has set the value.
    autoscale_apply(flag);
    if (Widget w = wSettingsDialogWidget("Auto intensity scale")) WMUpdateField(w);
}

}  // extern "C"
