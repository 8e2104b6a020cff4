/*
 * Holds the one Settings object that the whole dialog works on, reached through S(), and the
 * helpers that the tabs share. Each tab's build step creates widgets directly on fields of
 * Settings, records its page number and stores the widgets by name. Callbacks then find the edited
 * value already in Settings, and refresh steps write new values there before redrawing the
 * widgets. Because widgets keep working on these fields, the fields must stay at the same address
 * while the dialog exists.
 */
#pragma once
// Shared by the settings dialog's frame and its tabs: the dialog's state,
// the layout helpers and each tab's build and refresh steps.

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
#include "camera/acq_commands.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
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
#include "controller_client/laser_module.h"
#include "kinetics/pk_spot_preview.h"
#include "core/macro_run_state.h"
#include "focus/focus_hold.h"
#include "stage/stage_keywords.h"
#include "stage/stage_limits.h"
#include "stage/stage_view.h"
#include "stage/thumbnails.h"
#include "toolutils/talvanutils.h"

namespace settings {

// Group numbers given to the WMAdd calls. WMUpdateGroup takes the same number to redraw the fields
// of a group after code has changed their values, so a widget in the wrong group would miss its
// redraw.
constexpr int kDisplayGroup = 32;
constexpr int kCameraGroup = 64;
constexpr int kStatsGroup = 128;
constexpr int kFilesGroup = 0x10000;
// The size in bytes of each folder buffer, terminator included, so a path holds at most 255
// characters.
constexpr int kFolderSize = 256;
// The size of the combo box buffers, terminator included. copy_text uses it by default, so a
// buffer of another size has to pass its own.
constexpr int kComboText = 64;

const char* const kDisplayModes[] = {"None", "Scratch", "Auto Grayscale", "Auto Color",
                                     "Point Track"};
const char* const kMosaicNames[] = {"3x3", "5x5", "7x7", "9x9", "11x11"};
// Runs parallel to kMosaicNames: entry 2 is 7x7 and 49 frames. A change to one array must be made
// in the other.
const int kMosaicFrames[] = {9, 25, 49, 81, 121};
// The position is the mode number that kc_cb sends and refresh_illumination reads. That refresh
// tests against a literal 3, which must follow the number of entries.
const char* const kKCModes[] = {"Always Critical", "Always K\xf6hler", "Automatic"};
const char* const kThumbnailNames[] = {"Low", "Medium", "High"};

// Keeps the form library's layout position while the dialog is built.
struct LayoutScope {
    // The member initialisers save the library's four layout globals on construction, and the
    // destructor puts them back on every way out of the block. It has to be a named local; an
    // unnamed temporary would restore them at once.
    Widget form = current_form, row = xstart, last = left, above = top;
    ~LayoutScope() { current_form = form, xstart = row, left = last, top = above; }
};

// A list of texts that a combo box can take as char**.
struct TextList {
    // texts owns the characters and pointers points into them. A copied TextList would still point
    // into the original's strings, so lists are passed by reference.
    std::vector<std::string> texts;
    std::vector<char*> pointers;
    // The pointers are rebuilt after the move, since they must refer to the strings in their final
    // place. Each call invalidates what items() returned earlier, so a combo box using the list
    // has to be given it again.
    void set(std::vector<std::string> t) {
        texts = std::move(t);
        pointers.clear();
        for (std::string& s : texts) pointers.push_back(s.data());
        // An empty list keeps one pointer to an empty text, so items() isn't null. count() looks
        // at texts and still returns 0.
        if (pointers.empty()) pointers.push_back(const_cast<char*>(""));
    }
    char** items() { return pointers.data(); }
    int count() const { return int(texts.size()); }
};

// One laser's column in the status table. Its widgets are given the addresses of on, status, power
// and the two limits, so the vector of rows must not grow or be reassigned while they exist.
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
    // -1 marks a tab that was not built, and refresh steps test for it. One initialiser is needed
    // per tab: a missing one would become 0, which is a real page number.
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
    // Counts from 0, with -1 for no laser chosen; spot_checks refuses to go on in that case.
    int test_laser = -1;
    // In seconds. The duration fields of the Flashtrace Response and Spot Alignment pages both
    // edit this one value.
    float duration = 0.01f;
    int spot_em = 0;
    char test_text[kComboText] = "";
    char spot_em_text[kComboText] = "";
    char expander_text[kComboText] = "";
    char spot_size[32] = "";
    char percent_change[11] = "";
    char background[11] = "";
    TextList test_list, spot_em_list, expander_list;
    // One slot for each action that calls spot_checks: 0 for a single spot image, 1 for the
    // continuous preview, 2 for the response test.
    int tirf_warning[3] = {0, 0, 0};
    // Stays null unless the system has both TIRF and a light path, so test it before use.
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

// Helpers.
Settings& S();
CCDStruct* rec();
void send(const char* line);
// The attribute lets the compiler check the arguments against the format string, as it does for
// printf.
void sendf(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* on_off(int flag);
bool macro_running();
bool experiment_loaded();
void remember(const char* name, Widget w);
Widget caption(const char* text, const char* tip = nullptr);
void set_combo(Widget combo, TextList& list, char* buffer);
void copy_text(char* buffer, const std::string& text, size_t size = kComboText);
std::string format_speed(int khz);
CamInfo* current_camera();
void set_sensitive(const char* name, bool on);
void set_label(const char* name, const char* text);

// Display.
void scratch_sensitivity(int mode);
void autoscale_apply(int flag);
void target_cb(void*);
void build_display();

// Files.
const char* data_key();
void build_files();

// Imaging.
void rebuild_camera_lists();
void build_imaging();

// Illumination.
bool has_illumination();
void refresh_lamp_age(int lamp);
void build_illumination();
void refresh_illumination();

// Autofocus.
void af_load(bool store_defaults);
void build_autofocus();

// Lasers.
int module_type3();
void set_test_laser(int laser);
void build_lasers();

// Misc.
void build_misc();
void refresh_sets();

// The frame.
void build();

}  // namespace settings
