// The Localization page of the experiment dialog: fields bound to the
// localization design, the segment rows that are added in order and
// removed from the end, and the save question when the page is left.

#include "experiment/loc_designer.h"

#include <Xm/Xm.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "controller_client/filter_panel.h"
#include "controller_client/filters.h"
#include "controller_client/laser_path.h"
#include "controller_client/light_path.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "core/window_hooks.h"
#include "experiment/experiment_dialog.h"
#include "experiment/loc_design.h"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "controller_client/laser_module.h"
#include "loc_design_internal.hpp"
#include "core/macro_run_state.h"
#include "focus/focus_hold.h"
#include "stage/stage_keywords.h"

using namespace locdesign;

namespace {

// Group number shared by the page's bound fields, so that one WMUpdateGroup(kGroup) in
// refresh_fields updates them together.
constexpr int kGroup = 0x100000;
// Sizes the per-row arrays below. kRowLabels has three texts, so a larger LOC_MAX_SEGMENTS needs
// more labels here, or the added rows get a null one.
constexpr int kRowCount = LOC_MAX_SEGMENTS;
const char* const kRowLabels[kRowCount] = {"1st", "2nd", "3rd"};
// "Continuous" must stay at index 0, because duration_cb takes index 0 to mean a duration of 0.
// The other entries lie inside the 0.005 to 1.0 range that duration_cb clamps to.
const char* const kDurations[] = {"Continuous", "0.0050", "0.0100", "0.0250", "0.0500", "0.0800",
                                  "0.1000",     "0.1500", "0.2000", "0.2500", "0.3000", "0.4000",
                                  "0.5000",     "0.6000", "0.8000", "1.0000"};
constexpr int kDurationCount = int(sizeof kDurations / sizeof kDurations[0]);

// Holds the widgets and the memory that they are given by address: item arrays, text buffers and
// field limits. It has to outlive build_page, so these values cannot become locals there.
struct Page {
    bool built = false;
    int window = -1;
    Widget name = nullptr, exposure = nullptr, laser = nullptr, filter = nullptr, power = nullptr,
           em_shutter = nullptr, repeats = nullptr, total = nullptr, focus_toggle = nullptr,
           focus_table = nullptr;
    Widget row_label[kRowCount]{}, button[kRowCount]{}, laser_combo[kRowCount]{},
        power_field[kRowCount]{}, duration[kRowCount]{}, images[kRowCount]{};
    // Each names list is paired with an items list of pointers into its strings. Changing a names
    // list ends the pointers in its partner until fill_items runs again.
    std::vector<std::string> laser_names;  // short names
    std::vector<char*> laser_items;
    std::vector<std::string> channel_names;  // laser channel names
    std::vector<char*> channel_items;
    std::vector<std::string> filter_names;
    std::vector<char*> filter_items;
    std::vector<std::string> em_shutter_names;
    std::vector<char*> em_shutter_items;
    // Combo box texts kept apart from the names in the design. refresh_fields copies the design's
    // names into them, cutting each to 15 characters and the terminator.
    char laser_text[LOC_MAX_SEGMENTS][16]{};
    char channel_text[16]{};
    char filter_text[16]{};
    // The imaging limits follow the selected laser, while the segment limits stay at 0 to 100 and
    // a laser's narrower range leads just to a warning.
    float power_min = 0, power_max = 100, segment_min = 0, segment_max = 100;
    float duration_min = 0.005f, duration_max = 1.0f;
    int images_min = 1, images_max = 100, repeats_min = 1, repeats_max = 10000;
    int iterations_min = 1, iterations_max = 5;
    int every_min = -1000000000, every_max = 1000000000;
    float threshold_min = 0, threshold_max = 10.0f;
    int decimals1 = 1, decimals3 = 3;
    int step = 1;
};

// The one page instance. Its widgets are null until build_page makes them, which is why many
// helpers test a widget before using it.
Page g_page;

bool debugging() {
    return iDebugFlag && *iDebugFlag;
}

// Call this after the names vector is complete. A short string may keep its characters inside the
// string object, so a later push that moves the strings would leave the collected pointers
// dangling.
void fill_items(std::vector<std::string>& names, std::vector<char*>& items) {
    items.clear();
    for (std::string& n : names) items.push_back(n.data());
}

// Rebuilds all four lists in place, so item pointers taken earlier end here. Positions matter as
// much as names: the callbacks use a combo box index directly as a laser, filter or shutter
// number.
void load_lists() {
    Page& p = g_page;
    p.laser_names.clear();
    const int lasers = iPKControlGetNumLasers();
    for (int l = 0; l < lasers; ++l) {
        const char* n = PKLaserShortName(l);
        // A missing name becomes an empty entry and is not skipped, since skipping would shift the
        // numbers of all lasers after it.
        p.laser_names.emplace_back(n ? n : "");
    }
    fill_items(p.laser_names, p.laser_items);
    p.channel_names.clear();
    int count = 0;
    char** names = nullptr;
    vGetLaserChannelNames(&count, &names);
    // The channel list ends at the first null name, even when count is larger.
    for (int j = 0; names && j < count && names[j]; ++j) p.channel_names.emplace_back(names[j]);
    fill_items(p.channel_names, p.channel_items);
    p.filter_names.clear();
    for (int i = 0; emfiltername && nemfilter && i < *nemfilter; ++i)
        p.filter_names.emplace_back(emfiltername[i] ? emfiltername[i] : "");
    fill_items(p.filter_names, p.filter_items);
    p.em_shutter_names.clear();
    // The size of this list bounds the later loops over d.em_shutters, so the cap at
    // LOC_MAX_SHUTTERS limits those too.
    const int shutters = std::min(iNumEmShutters ? *iNumEmShutters : 0, LOC_MAX_SHUTTERS);
    for (int i = 0; ccdstruct && ccdstruct->cEmSysNames && i < shutters; ++i)
        p.em_shutter_names.emplace_back(ccdstruct->cEmSysNames[i] ? ccdstruct->cEmSysNames[i] : "");
    fill_items(p.em_shutter_names, p.em_shutter_items);
}

// The emission filter's combo box in the filter's wavelength.
void colour_filter() {
    const LocalizationDesign& d = *psLocDesign();
    // With no combo box, no wavelength table or a filter number outside 0 to *nemfilter - 1, the
    // colour is left as it was.
    if (!g_page.filter || !emwavelength || !nemfilter || d.em_filter < 0 ||
        d.em_filter >= *nemfilter)
        return;
    vColorWidgetByWavelength(g_page.filter, float(emwavelength[d.em_filter]));
}

// The emission shutter choice shows the last emission shutter that is set.
void show_em_shutter() {
    LocalizationDesign& d = *psLocDesign();
    const auto& names = g_page.em_shutter_names;
    // For shutters set as 1, 0, 1 the loop ends with last = 2 and the third name is shown. With
    // none set, last stays -1 and the text becomes empty.
    int last = -1;
    for (size_t i = 0; i < names.size(); ++i)
        if (d.em_shutters[i]) last = int(i);
    copy_text(d.em_shutter_text, sizeof d.em_shutter_text,
              last >= 0 ? names[size_t(last)].c_str() : "");
}

// The larger of the camera's and the shutter's minimum, in seconds: a camera minimum of 0.01 and a
// shutter minimum of 0.03 give 0.03. Camera numbers count from 1, hence gsCam[n - 1], and a number
// out of range leaves just the shutter's limit.
float exposure_minimum() {
    const int n = giCamNum ? *giCamNum : 1;
    const CamInfo* cam = n >= 1 && n <= K3DCAM_MAX_CAMERAS ? gsCam[n - 1] : nullptr;
    return std::max(cam ? cam->min_exposure : 0.0f, fGetShutterMinTime());
}

float exposure_maximum() {
    const int n = giCamNum ? *giCamNum : 1;
    const CamInfo* cam = n >= 1 && n <= K3DCAM_MAX_CAMERAS ? gsCam[n - 1] : nullptr;
    // Never below the minimum, so the range cannot be reversed. Without camera data both limits
    // come out equal.
    return std::max(exposure_minimum(), cam ? cam->max_exposure : 0.0f);
}

// Safe to call before the page exists: the total's label is null until build_page has added it.
void recount() {
    Page& p = g_page;
    if (p.total) WMChangeText(p.total, "%d", iLocDesignTotalImages());
}

// While the page is being built, built is still false, so a callback that runs then does not mark
// the design as modified.
void mark_modified() {
    if (g_page.built) vSetLocDesignModified(1);
    recount();
}

// Carries the design to the screen. Laser, channel and filter names are first copied to the page's
// own buffers, because the group update shows what those buffers hold. Exposure, duration and
// emission shutter texts are bound to the design itself and need no copy.
void refresh_fields() {
    if (!g_page.built) return;
    LocalizationDesign& d = *psLocDesign();
    for (int r = 0; r < kRowCount; ++r)
        std::snprintf(g_page.laser_text[r], sizeof g_page.laser_text[r], "%s", d.laser_name[r]);
    std::snprintf(g_page.channel_text, sizeof g_page.channel_text, "%s", d.imaging_channel_name);
    std::snprintf(g_page.filter_text, sizeof g_page.filter_text, "%s", d.em_filter_name);
    WMUpdateGroup(kGroup);
    recount();
}

// Shows row r's state: its fields, its button and the neighbours' buttons.
void show_row(int r) {
    Page& p = g_page;
    LocalizationDesign& d = *psLocDesign();
    const bool on = d.row_on[r] != 0;
    Widget fields[] = {p.laser_combo[r], p.power_field[r], p.duration[r], p.images[r]};
    // Sets just the button's text. Whether a row has a visible button at all depends on its
    // neighbours and is decided in show_buttons.
    if (p.button[r]) WMChangeText(p.button[r], on ? "-" : "+");
    for (Widget w : fields) {
        if (!w) continue;
        // The first row stays on the page and is greyed when off, while the fields of later rows
        // are taken off the page.
        if (r == 0) {
            WMSetSensitiveField(w, on ? 1 : 0);
        } else if (on) {
            WMPasteWidget(w);
        } else {
            WMUnpasteWidget(w);
        }
    }
}

// Offers just the changes that vToggleLocSegmentRow accepts. With rows on, on, off, the first has
// no button, the second gets "-" and the third "+". With all rows on, the last one alone has a
// button.
void show_buttons() {
    Page& p = g_page;
    LocalizationDesign& d = *psLocDesign();
    for (int r = 0; r < kRowCount; ++r) {
        if (!p.button[r]) continue;
        // Only the last row on and the first row off have a button.
        const bool last_on = d.row_on[r] && (r + 1 == kRowCount || !d.row_on[r + 1]);
        const bool first_off = !d.row_on[r] && (r == 0 || d.row_on[r - 1]);
        if (last_on || first_off) {
            WMPasteWidget(p.button[r]);
            WMSetSensitiveField(p.button[r], 1);
            WMAddToolTipToWidget(p.button[r], last_on ? "Remove this segment" : "Add a segment");
        } else {
            WMUnpasteWidget(p.button[r]);
        }
    }
}

void row_button_cb(void* client) {
    // The client value is the row counted from 0, while vToggleLocSegmentRow counts from 1.
    vToggleLocSegmentRow(int(reinterpret_cast<intptr_t>(client)) + 1);
}

// Accepts a typed or picked exposure within the limits of the current camera and shutter. A
// refused value leaves d.exposure alone.
void exposure_cb(int, const char* text, void*) {
    LocalizationDesign& d = *psLocDesign();
    const float value = float(std::atof(text ? text : ""));
    const float lo = exposure_minimum(), hi = exposure_maximum();
    if (value > hi) {
        WMConfirmError("The exposure must be less than\nor equal to %.0f seconds.", double(hi));
    } else if (!(value >= lo)) {  // also a text that is no number at all ("nan")
        WMConfirmError("The exposure must be greater\nthan or equal to %.6f seconds.", double(lo));
    } else {
        d.exposure = value;
    }
    // Runs after a refusal too, so the rejected entry is replaced by the last accepted value. An
    // accepted 0.05 is shown as "0.0500".
    std::snprintf(d.exposure_text, sizeof d.exposure_text, "%6.4f", double(d.exposure));
    mark_modified();
    refresh_fields();
}

// Choosing the imaging laser also brings in the filter and exposure of that laser's acquisition
// mode, then its power range and shutters. Several later steps work from the design, so
// d.imaging_laser is set first.
void imaging_laser_cb(int index, const char*, void*) {
    if (index < 0) return;
    LocalizationDesign& d = *psLocDesign();
    d.imaging_laser = index;
    if (size_t(index) < g_page.channel_names.size())
        copy_text(d.imaging_channel_name, sizeof d.imaging_channel_name,
                  g_page.channel_names[size_t(index)].c_str());
    // Laser modes follow the excitation filter modes: with 4 excitation filters, laser index 2 is
    // mode 6.
    const int mode = ex_filter_count() + index;
    if (sAcqMode && mode < iGetAcqModeCount() && sAcqMode[mode]) {
        const AcqMode& m = *sAcqMode[mode];
        d.em_filter = m.emIndex;
        // The cast turns a negative index into a huge number, so this one comparison rejects both
        // ends of the range.
        if (size_t(m.emIndex) < g_page.filter_names.size())
            copy_text(d.em_filter_name, sizeof d.em_filter_name,
                      g_page.filter_names[size_t(m.emIndex)].c_str());
        d.exposure = m.exposure;
        std::snprintf(d.exposure_text, sizeof d.exposure_text, "%6.4f", double(d.exposure));
    }
    read_power_range(d);
    // The power field was given the addresses of the page's limits, so the new range has to be
    // copied there as well as being held in the design.
    g_page.power_min = d.power_min;
    g_page.power_max = d.power_max;
    // The shutters are copied before show_em_shutter, which derives its text from d.em_shutters.
    copy_channel_shutters(d);
    show_em_shutter();
    if (g_page.laser) vColorWidgetByWavelength(g_page.laser, fPKControlGetLaserWavelength(index));
    colour_filter();
    mark_modified();
    refresh_fields();
}

// Overrides the filter alone. Exposure, power and shutters keep the values that the laser choice
// gave them.
void filter_cb(int index, const char*, void*) {
    if (index < 0) return;
    LocalizationDesign& d = *psLocDesign();
    d.em_filter = index;
    if (size_t(index) < g_page.filter_names.size())
        copy_text(d.em_filter_name, sizeof d.em_filter_name,
                  g_page.filter_names[size_t(index)].c_str());
    colour_filter();
    mark_modified();
    refresh_fields();
}

// One emission shutter on, the others off.
void em_shutter_cb(int index, const char*, void*) {
    LocalizationDesign& d = *psLocDesign();
    const int shutters = int(g_page.em_shutter_names.size());
    if (index < 0 || index >= shutters) return;
    // Picking index 1 of three shutters stores 0, 1, 0. The displayed text is then derived again
    // from these flags.
    for (int i = 0; i < shutters; ++i) d.em_shutters[i] = i == index ? 1 : 0;
    show_em_shutter();
    mark_modified();
    refresh_fields();
}

void segment_laser_cb(int index, const char*, void* client) {
    if (index < 0) return;
    const int r = int(reinterpret_cast<intptr_t>(client));
    LocalizationDesign& d = *psLocDesign();
    // The segment stores a mode number and not a bare laser index, as in imaging_laser_cb.
    // segment_power_cb subtracts the same offset to get back to the laser.
    d.segments[r].channel = ex_filter_count() + index;
    if (size_t(index) < g_page.laser_names.size())
        copy_text(d.laser_name[r], sizeof d.laser_name[r],
                  g_page.laser_names[size_t(index)].c_str());
    float lo = 0, hi = 100;
    // A power outside the laser's range causes a warning but is neither changed nor refused. If
    // the laser's info cannot be read, there is no warning.
    if (PKControlGetLaserInfo(index, nullptr, nullptr, nullptr, nullptr, nullptr, &lo, &hi, nullptr,
                              nullptr, nullptr) == 0 &&
        (d.segments[r].power < lo || d.segments[r].power > hi)) {
        // One flag serves all rows. The warning in segment_power_cb has a flag of its own.
        static int silenced = 0;
        WMShowWarningNA(&silenced,
                        "This laser will only provide activation energy\nwhen the power is "
                        "between %.0f and %.0f percent",
                        double(lo), double(hi));
    }
    mark_modified();
    refresh_fields();
}

// Reads the power from the design, to which the field is bound, and not from the float argument.
void segment_power_cb(void* client, float*) {
    const int r = int(reinterpret_cast<intptr_t>(client));
    LocalizationDesign& d = *psLocDesign();
    // A channel below the excitation filter count gives a negative number. That is no laser, so
    // the range check is skipped.
    const int laser = d.segments[r].channel - ex_filter_count();
    float lo = 0, hi = 100;
    if (laser >= 0 &&
        PKControlGetLaserInfo(laser, nullptr, nullptr, nullptr, nullptr, nullptr, &lo, &hi, nullptr,
                              nullptr, nullptr) == 0 &&
        (d.segments[r].power < lo || d.segments[r].power > hi)) {
        static int silenced = 0;
        WMShowWarningNA(&silenced,
                        "This laser will only provide activation energy when\nthe power is set "
                        "to at least %.0f%%.\n\nThe interactive Activation Power adjuster may "
                        "be used\nto raise the value after the experiment starts.",
                        double(lo));
    }
    mark_modified();
}

// Stores 0 for "Continuous" and otherwise a number of seconds from 0.005 to 1.0. Unlike the
// exposure, a value out of range is clamped without a message: "0.002" becomes 0.005 and "3"
// becomes 1.0.
void duration_cb(int index, const char* text, void* client) {
    const int r = int(reinterpret_cast<intptr_t>(client));
    ActivationSegment& s = psLocDesign()->segments[r];
    if (index == 0) {
        s.duration = 0;
    } else {
        float value = float(std::atof(text ? text : ""));
        // Written as a negated comparison because every comparison with NaN is false, so NaN also
        // ends up at the minimum.
        if (!(value > 0.005f)) value = 0.005f;  // also a text that is no number
        if (value > 1.0f) value = 1.0f;
        s.duration = value;
    }
    // Rewrites the text from the stored value, so that after a clamp the field shows what will be
    // used, such as "1.0000" for a typed 3.
    set_duration_text(s);
    mark_modified();
    refresh_fields();
}

// Shared by fields bound to a design value by address, so there is nothing to store here, just the
// modified mark and the total.
void field_cb(void*) {
    mark_modified();
}

void float_field_cb(void*, float*) {
    mark_modified();
}

void focus_toggle_cb(void*) {
    // The Steadyline settings can be edited just while the toggle is on.
    if (g_page.focus_table) WMSetSensitiveField(g_page.focus_table, psLocDesign()->use_focus_hold);
    mark_modified();
}

void settings_cb(void*) {
    vUiShowSettingsDialog(iSettingsLasersPageIndex());
}

Widget label_with_tip(const char* text, const char* tip) {
    Widget w = WMAddBoldLabel(text);
    // The tip goes through "%s" so that a percent sign in it is not read as a format.
    if (tip) WMAddToolTipToWidget(w, "%s", tip);
    return w;
}

// Adds the widgets in display order. Tables are filled cell by cell, so headings and fields must
// be added in the same column order, and adding a column means changing the table's size, its
// heading and its field together. Lists are loaded first because the combo boxes take their item
// arrays.
void build_page() {
    Page& p = g_page;
    LocalizationDesign& d = *psLocDesign();
    load_lists();
    WMAddBoldLabel("Experiment name");
    p.name = WMAddCharField(d.experiment_name, 256, 20, field_cb, nullptr, 0, kGroup);
    WMAddFuncButton("Laser Module Settings...", settings_cb, nullptr, 0, 0);
    WMAddToolTip("Access the Settings dialog Laser Module page");
    WMNewRow();
    WMAddSeparator();
    WMNewRow();

    // A choice needs at least two shutters. This flag governs the column count, the heading and
    // the combo box, and the three must agree or the cells shift.
    const bool em_shutters = p.em_shutter_names.size() >= 2;
    WMStartForm(1, "Reporter Imaging Setup");
    WMStartTable(2, em_shutters ? 5 : 4, 0);
    label_with_tip("Exp", "Exposure time for pulse sequence imaging\n(seconds)");
    label_with_tip("EX Laser", "TIRF excitation source for pulse sequence imaging");
    label_with_tip("EM Filter", "Emission filter for pulse sequence imaging");
    label_with_tip("Power", "Laser Power for TIRF imaging.");
    if (em_shutters) label_with_tip("EM Shutter", "Emission Shutter");
    int preset_count = 0;
    const char* const* presets = nullptr;
    vGetExposureList(&preset_count, &presets);
    p.exposure = WMAddComboBox(d.exposure_text, const_cast<char**>(presets), preset_count, 10, 5, 1,
                               exposure_cb, nullptr, 0, kGroup);
    p.laser = WMAddComboBox(p.channel_text, p.channel_items.data(), int(p.channel_items.size()), 16,
                            8, 0, imaging_laser_cb, nullptr, 0, kGroup);
    p.filter = WMAddComboBox(p.filter_text, p.filter_items.data(), int(p.filter_items.size()), 16,
                             8, 0, filter_cb, nullptr, 0, kGroup);
    // The limits are read before the power field is added, so it starts with the range of the
    // current laser and a power clamped to it.
    read_power_range(d);
    p.power_min = d.power_min;
    p.power_max = d.power_max;
    p.power = WMAddFloatField(&d.laser_power, 1, 5, 8, &p.power_min, &p.power_max, &p.decimals1,
                              float_field_cb, nullptr, 0, kGroup);
    copy_channel_shutters(d);
    show_em_shutter();
    if (em_shutters)
        p.em_shutter = WMAddComboBox(d.em_shutter_text, p.em_shutter_items.data(),
                                     int(p.em_shutter_items.size()), 10, 9, 0, em_shutter_cb,
                                     nullptr, 0, kGroup);
    WMEndTable();
    WMNewRow();
    WMAddToggleButton("Continuous Illumination", &d.continuous, field_cb, nullptr, 0, kGroup);
    WMAddToolTip("Laser Excitation Shutter behavior");
    if (iHaveLBC()) {
        WMAddToggleButton("Use Beam Concentrator", &d.use_beam_concentrator, field_cb, nullptr, 0,
                          kGroup);
        WMAddToolTip("Use the Laser Beam Concentrator for this experiment");
    }
    WMEndForm();
    WMNewRow();

    WMStartForm(1, "Activation / Imaging Sequence");
    // Four rows are the headings plus three segments, so the 4 has to follow kRowCount. Each row
    // fills seven cells, including the blank one before the image count.
    WMStartTable(4, 7, 0);
    WMAddBoldLabel(" ");
    label_with_tip(" ", "Toggle Row On to add an Activation/Imaging segment");
    label_with_tip("Activation", "Activation wavelength");
    label_with_tip("Power", "Initial Activation power");
    label_with_tip("Duration", "Activation event duration (seconds)");
    WMAddBoldLabel(" ");
    label_with_tip("Images", "Number of images to follow this Activation event");
    // The counter is an intptr_t so that it can pass through the callbacks' void* client and be
    // cast back unchanged.
    for (intptr_t r = 0; r < kRowCount; ++r) {
        ActivationSegment& s = d.segments[r];
        std::snprintf(p.laser_text[r], sizeof p.laser_text[r], "%s", d.laser_name[r]);
        p.row_label[r] = WMAddBoldLabel(kRowLabels[r]);
        p.button[r] = WMAddFuncButton("+", row_button_cb, reinterpret_cast<void*>(r), 0, 0);
        WMAddToolTip("Add an Activation / Imaging Sequence segment");
        p.laser_combo[r] =
            WMAddComboBox(p.laser_text[r], p.laser_items.data(), int(p.laser_items.size()), 16, 5,
                          0, segment_laser_cb, reinterpret_cast<void*>(r), 0, kGroup);
        p.power_field[r] =
            WMAddFloatField(&s.power, 1, 5, 8, &p.segment_min, &p.segment_max, &p.decimals1,
                            segment_power_cb, reinterpret_cast<void*>(r), 0, kGroup);
        p.duration[r] =
            WMAddComboBox(s.duration_text, const_cast<char**>(kDurations), kDurationCount, 16, 10,
                          1, duration_cb, reinterpret_cast<void*>(r), 0, kGroup);
        WMAddBoldLabel(" ");
        p.images[r] = WMAddIntField(&s.images, 1, 5, 8, &p.images_min, &p.images_max, &p.step,
                                    field_cb, nullptr, 0, kGroup);
    }
    WMEndTable();
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    label_with_tip("Sequence repeats",
                   "A Pulse Sequence consists of one\nor more Activation / Imaging Sequence "
                   "segments");
    p.repeats = WMAddIntField(&d.repeats, 1, 8, 8, &p.repeats_min, &p.repeats_max, &p.step,
                              field_cb, nullptr, 0, kGroup);
    label_with_tip("Total number of images",
                   "Number of Sequence repeats times the\nNumber of Images per Activation "
                   "Sequence segment");
    p.total = WMAddBoldLabel("------");
    WMEndForm();
    WMNewRow();

    WMStartForm(1, "Steadyline Setup");
    p.focus_toggle =
        WMAddToggleButton("Use Steadyline", &d.use_focus_hold, focus_toggle_cb, nullptr, 0, kGroup);
    WMAddToolTip("Use the Steadyline (tm) hardware to\nperiodically check and correct Z focus");
    WMNewRow();
    // Two rows of three: first the labels, then the fields in the same order. The handle is kept
    // so that the whole table can be greyed at once.
    p.focus_table = WMStartTable(2, 3, 0);
    label_with_tip("Steadyline every",
                   "Do an Steadyline check every\n\"Nth\" Activation Sequence segment.");
    char threshold_caption[40];
    std::snprintf(threshold_caption, sizeof threshold_caption, "Move threshold (%cm)", char(181));
    label_with_tip(threshold_caption,
                   "Steadyline will not move Z if\nit the correction is less than this");
    label_with_tip("Maximum iterations",
                   "Steadyline will iterate up to\nthis number of times to make a correction");
    WMAddIntField(&d.focus_every, 1, 5, 8, &p.every_min, &p.every_max, &p.step, field_cb, nullptr,
                  0, kGroup);
    WMAddFloatField(&d.focus_threshold, 1, 5, 8, &p.threshold_min, &p.threshold_max, &p.decimals3,
                    float_field_cb, nullptr, 0, kGroup);
    WMAddIntField(&d.focus_iterations, 1, 5, 8, &p.iterations_min, &p.iterations_max, &p.step,
                  field_cb, nullptr, 0, kGroup);
    WMEndTable();
    WMEndForm();
    WMNewRow();

    const bool focus = iIsSLIOPresent() != 0;
    WMSetSensitiveField(p.focus_toggle, focus ? 1 : 0);
    // The table needs both the hardware and the toggle, while the toggle itself depends on the
    // hardware alone.
    if (p.focus_table) WMSetSensitiveField(p.focus_table, focus && d.use_focus_hold ? 1 : 0);
    if (p.laser) vColorWidgetByWavelength(p.laser, fPKControlGetLaserWavelength(d.imaging_laser));
    colour_filter();
}

}  // namespace

extern "C" {

// Returns -1 when there is no laser module, else 0. The page is built once, and later calls just
// bring the total up to date.
int iBuildLocDesignTab(int window) {
    if (!iHaveTIRF()) {
        WMShowWarning("Laser Module is not available.");
        return -1;
    }
    Page& p = g_page;
    if (!p.built) {
        p.window = window;
        build_page();
        // The rows are reset before show_row and show_buttons draw them, since both work from
        // row_on.
        vResetLocDesignRows();
        vSetLocDesignRefresh(refresh_fields);
        for (int r = 0; r < kRowCount; ++r) show_row(r);
        show_buttons();
    }
    recount();
    // Set last: until then mark_modified leaves the modified flag alone and refresh_fields returns
    // at once.
    p.built = true;
    return 0;
}

int iLocDesignTabBuilt(void) {
    return g_page.built ? 1 : 0;
}

// Takes the row counted from 1 and ignores a request that would leave a gap. With rows 1 and 2 on,
// row 1 cannot be removed, removing row 2 gives a count of 1, and adding row 3 gives a count of 3.
void vToggleLocSegmentRow(int row) {
    const int r = row - 1;
    if (r < 0 || r >= kRowCount) return;
    LocalizationDesign& d = *psLocDesign();
    // Rows are on from the first without gaps.
    if (!d.row_on[r] && r > 0 && !d.row_on[r - 1]) return;
    if (d.row_on[r] && r + 1 < kRowCount && d.row_on[r + 1]) return;
    d.row_on[r] = d.row_on[r] ? 0 : 1;
    // Counted afresh from row_on, so that count equals the number of leading rows that are on.
    d.count = 0;
    while (d.count < kRowCount && d.row_on[d.count]) ++d.count;
    show_row(r);
    show_buttons();
    // Called directly and not through mark_modified, so the change counts even when the page is
    // not built.
    vSetLocDesignModified(1);
    recount();
}

// Returns 0 in one case: the page is being left with unsaved changes and the question was answered
// with neither Yes nor No. Every other path returns 1.
int iLocDesignTabShown(int shown) {
    if (!iHaveTIRF()) return 1;
    LocalizationDesign& d = *psLocDesign();
    if (shown) {
        // Coming back to the page makes the design's file the current macro again, unless it
        // already is, the design has no file or a macro is running. Path and experiment type are
        // set before the update command is sent.
        if (debugging()) std::printf("Dorvin Designer Tab is now showing\n");
        if (d.path[0] && !iGetMacroRunning() && ccdstruct &&
            std::strcmp(ccdstruct->gcDefaultMacroFile, d.path) != 0) {
            copy_text(ccdstruct->gcDefaultMacroFile, sizeof ccdstruct->gcDefaultMacroFile, d.path);
            vSetExperimentType(kExperimentLocalization);
            CCDSendCommand("UPDATEMAC", 1);
        }
        return 1;
    }
    if (debugging()) std::printf("Dorvin Designer Tab is now hidden\n");
    if (!d.modified) return 1;
    const int answer = WMQuestion(
        "Do you want to save your\nLocalization experiment design changes?", "Yes", "No");
    // Answers are numbered in the order of the buttons: 1 is "Yes" and saves, 2 is "No" and drops
    // the changes.
    if (answer == 1) {
        iSaveLocDesignMacro(1);
        return 1;
    }
    if (answer == 2) {
        vRevertLocDesign();
        return 1;
    }
    return 0;
}

// Brings the page in line with the current lasers, channels and filters. The lists are reloaded
// first, then the design's choices are adjusted, and refresh_fields comes last because it copies
// the adjusted names to the combo box texts.
void vRefreshLocDesignChannels(void) {
    if (!iHaveTIRF() || !g_page.built) return;
    Page& p = g_page;
    LocalizationDesign& d = *psLocDesign();
    load_lists();
    if (nexfilter && *nexfilter > 0) {
        const int mode = sAcqMode ? iGetCurrentAcqMode() : -1;
        // Turns the current mode back into a laser index: with 4 excitation filters, mode 6 is
        // laser 2. A filter mode such as 3, or having no modes, selects laser 0.
        d.imaging_laser = mode >= ex_filter_count() ? mode - ex_filter_count() : 0;
        if (size_t(d.imaging_laser) < p.channel_names.size())
            copy_text(d.imaging_channel_name, sizeof d.imaging_channel_name,
                      p.channel_names[size_t(d.imaging_laser)].c_str());
        if (p.laser) {
            // The reload replaced the strings behind the old items, so the combo box is given the
            // new array.
            WMResetComboBox(p.laser, p.channel_items.data(), int(p.channel_items.size()),
                            p.channel_text, sizeof p.channel_text);
            vColorWidgetByWavelength(p.laser, fPKControlGetLaserWavelength(d.imaging_laser));
        }
        for (int r = 0; r < kRowCount; ++r) {
            // Segment rows are matched by laser name. A row whose name is gone falls back to the
            // first laser, whose channel is the excitation filter count plus 0. With no lasers
            // listed, the row is left alone.
            const bool kept = std::find(p.laser_names.begin(), p.laser_names.end(),
                                        std::string(d.laser_name[r])) != p.laser_names.end();
            if (!kept && !p.laser_names.empty()) {
                copy_text(d.laser_name[r], sizeof d.laser_name[r], p.laser_names[0].c_str());
                d.segments[r].channel = ex_filter_count();
            }
            if (p.laser_combo[r])
                WMResetComboBox(p.laser_combo[r], p.laser_items.data(), int(p.laser_items.size()),
                                p.laser_text[r], sizeof p.laser_text[r]);
        }
    }
    if (nemfilter && *nemfilter > 0) {
        // Follows the active emission filter, or filter 0 when none is known.
        d.em_filter = actemfilter ? *actemfilter : 0;
        if (size_t(d.em_filter) < p.filter_names.size())
            copy_text(d.em_filter_name, sizeof d.em_filter_name,
                      p.filter_names[size_t(d.em_filter)].c_str());
        if (p.filter)
            WMResetComboBox(p.filter, p.filter_items.data(), int(p.filter_items.size()),
                            p.filter_text, sizeof p.filter_text);
        colour_filter();
    }
    copy_channel_shutters(d);
    show_em_shutter();
    // The refresh counts as a change just when the design has a file and localization is the
    // current experiment type.
    if (d.path[0] && iGetExperimentType() == kExperimentLocalization) vSetLocDesignModified(1);
    refresh_fields();
}

void vRefreshLocDesignSensitivity(int locked) {
    if (!iHaveTIRF() || !g_page.built) return;
    Page& p = g_page;
    LocalizationDesign& d = *psLocDesign();
    // When the dialog is not locked, a first row that is off has its fields greyed again. Later
    // rows need no such step, because show_row takes their fields off the page.
    if (!locked && !d.row_on[0]) {
        for (Widget w : {p.laser_combo[0], p.power_field[0], p.duration[0], p.images[0]})
            if (w) WMSetSensitiveField(w, 0);
    }
    if (iIsSLIOPresent()) {
        if (p.focus_table) WMSetSensitiveField(p.focus_table, d.use_focus_hold ? 1 : 0);
    } else {
        if (p.focus_toggle) WMSetSensitiveField(p.focus_toggle, 0);
        if (p.focus_table) WMSetSensitiveField(p.focus_table, 0);
    }
}

// Looks a widget up by name. Row widgets have a row digit counted from 1, so "button2" gives
// button[1]. Returns null for an unknown name, before the page is built, or for a widget that was
// not added, such as the shutter choice with fewer than two shutters.
void* pGetLocDesignWidget(const char* name) {
    if (!name || !g_page.built) return nullptr;
    const Page& p = g_page;
    const std::string n = name;
    if (n == "name") return p.name;
    if (n == "exposure") return p.exposure;
    if (n == "filter") return p.filter;
    if (n == "em_shutter") return p.em_shutter;
    if (n == "repeats") return p.repeats;
    if (n == "total") return p.total;
    if (n.size() > 1) {
        // A last character other than a digit from 1 to kRowCount falls outside the range test
        // below: '0' gives -1 and a letter gives a number that is too large.
        const int r = n.back() - '1';
        const std::string base = n.substr(0, n.size() - 1);
        if (r >= 0 && r < kRowCount) {
            if (base == "button") return p.button[r];
            if (base == "laser") return p.laser_combo[r];
            if (base == "power") return p.power_field[r];
            if (base == "duration") return p.duration[r];
            if (base == "images") return p.images[r];
        }
    }
    return nullptr;
}

}  // extern "C"
