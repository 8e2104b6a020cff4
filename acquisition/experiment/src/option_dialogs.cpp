// The Standard designer's option dialogs: "Z Scan Options", "Fast
// Acquisition Options", "Steadyline Options", "Cell Tracking Options" and
// "Plate Autofocus Settings", the settings they write, and the buttons that
// open the settings dialog and the plate viewer.

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "core/ccd_record.h"
#include "camera/cell_tracking.h"
#include "core/window_hooks.h"
#include "designer_dialogs_internal.hpp"
#include "experiment/design_fragments.h"
#include "experiment/experiment_dialog.h"
#include "experiment/standard_designer.h"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "imwin/session.h"
#include "stage/plate_viewer.h"
#include "stage/stage_keywords.h"
#include "stage/stage_limits.h"

namespace designer_dialogs {

namespace {
// Indexed by the integer value of Control. A slot stays null until the builder that creates the
// control stores it, so a null slot means "not on screen in any form" and readers must test for
// it.
Widget g_controls[int(Control::kCount)] = {};
}  // namespace

// Returns the widget it was given, so a creation call can be wrapped in place. Passing null
// empties the slot, which vResetPlateAutofocusChannel relies on before it destroys the plate
// dialog.
Widget keep(Control which, Widget w) {
    g_controls[int(which)] = w;
    return w;
}

// The argument must be a real control below kCount, since the index is not checked. The result is
// null for a control that was never built or has been reset.
Widget control(Control which) {
    return g_controls[int(which)];
}

// The format must hold exactly one %c, which receives 181, the micro sign in Latin-1: "Backlash
// Distance (%cm)" becomes "Backlash Distance (µm)". The result is a single-byte string, not UTF-8,
// and is cut at 79 characters.
std::string micro(const char* format) {
    char text[80];
    snprintf(text, sizeof text, format, 181);
    return text;
}

Widget label(const char* text, const char* tooltip) {
    Widget w = WMAddInfoButton(text, nullptr);
    // The tooltip call names no widget, so it has to follow directly after the button it belongs
    // to. Passing the text through "%s" keeps a percent sign in it from being read as a format.
    if (tooltip) WMAddToolTip("%s", tooltip);
    return w;
}

// Each of these helpers stores one value and then writes the user configuration. A handler with
// several values to store sets them directly and saves once, as vPlateAutofocusValuesChanged_cb
// does.
void save_setting_int(const char* key, int value) {
    IWSetConfigInt(key, value);
    IWSaveUserConfig();
}

void save_setting_bool(const char* key, int value) {
    IWSetConfigBoolean(key, value);
    IWSaveUserConfig();
}

void save_setting_float(const char* key, int decimals, float value) {
    IWSetConfigFloat(key, decimals, value);
    IWSaveUserConfig();
}

}  // namespace designer_dialogs

using namespace designer_dialogs;

namespace {

// Returns the global design by reference. The builders hand addresses of its fields to the
// widgets, so edits land in the design itself and the object must not move while a dialog exists.
StandardDesign& design() {
    return gsStandardDesign;
}

// For fields bound directly to the design: the value is already stored when this runs, so only the
// modified flag remains to be set.
void modified(void*) {
    vSetDesignModified(1);
}
// Same job as modified(), with the signature that float fields require. Both arguments are ignored
// because the bound variable already holds the new value.
void modified_float(void*, float*) {
    vSetDesignModified(1);
}

// The option dialogs, built once.
struct Dialogs {
    // A null dialog pointer means "not built yet" and makes the matching show function build it.
    Widget z_scan = nullptr;
    Widget backlash_label = nullptr;
    Widget fast = nullptr;
    // Menu position 0..2, one less than the design's iFastShutterMethod. It lives here because the
    // menu needs a variable that outlasts the builder.
    int shutter_choice = 0;
    // Menu position, not the readout mode; readout_swap converts in both directions.
    int readout_choice = 0;
    int very_fast_warned = 0;  // the caution's "don't show again" flag
    Widget steadyline = nullptr;
    Widget cell_tracking = nullptr;
    // The channel menu edits this copy, and cell_channel_picked carries it into the design.
    int cell_channel_choice = 0;
    Widget plate = nullptr;
};
Dialogs g_dialogs;

void show(Widget dialog) {
    WMDisplayDialogBox(dialog, 1);
}

// Readout menu positions 0..4 hold modes 0, 4, 3, 2, 1; the mapping is its
// own inverse.
int readout_swap(int value) {
    // Mode 4 gives position 1 and position 1 gives mode 4; 2 and 3 swap likewise. Zero maps to
    // itself, and anything outside 0..4, such as 7, falls back to 0, the "Normal" entry.
    return value <= 0 || value > 4 ? 0 : 5 - value;
}

// Skipping null slots lets callers redraw controls that may not exist, such as the fast
// acquisition menus when that mode was not allowed at build time.
void redraw(Control which) {
    if (Widget w = control(which)) WMUpdateField(w);
}

// ---- Z scan ----

void set_backlash_sensitivity() {
    // Reduces the flag to 0 or 1, then applies it to both the label and the distance field so the
    // two grey out together. Either may still be missing, hence the tests.
    const int on = design().iApplyBacklash ? 1 : 0;
    if (g_dialogs.backlash_label) WMSetSensitiveField(g_dialogs.backlash_label, on);
    if (Widget w = control(Control::kBacklashDistance)) WMSetSensitiveField(w, on);
}

void build_z_scan() {
    StandardDesign& d = design();
    // Static because the float field is given the addresses of these limits, which outlive this
    // call.
    static float minimum = 0.0f, maximum = 0.0f;
    static int two = 2;
    // The largest backlash is a tenth of the stage's Z travel: limits of -100 and 100 give 20. It
    // is computed only when the dialog is built, so a later change of the stage limits does not
    // reach this field.
    maximum = 0.1f * (fGetStageZUpperLimit() - fGetStageZLowerLimit());
    // Reversed stage limits would make the product negative and put the maximum below the minimum
    // of 0.
    if (maximum < 0.0f) maximum = 0.0f;
    g_dialogs.z_scan = keep(Control::kZScanDialog, WMInitDialogBox("Z Scan Options", 0));
    keep(Control::kBacklashToggle,
         WMAddToggleButton("Apply Backlash Removal", &d.iApplyBacklash,
                           vExpDesignerOptionsApplyBacklash_cb, nullptr, 0, 0));
    WMNewRow();
    g_dialogs.backlash_label = label(micro("Backlash Distance (%cm)").c_str());
    keep(Control::kBacklashDistance, WMAddFloatField(&d.fBacklash, 1, 8, 10, &minimum, &maximum,
                                                     &two, modified_float, nullptr, 0, 0));
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    // The dialog itself travels as client data, which lets one close callback serve several
    // dialogs.
    WMAddDoneButton("Done", vCloseOptionsDialog_cb, g_dialogs.z_scan, 0, 0);
    WMAddHelpButton("backlashRemoval");
}

// ---- fast acquisition ----

void build_fast() {
    StandardDesign& d = design();
    // The order matters: position plus one is the stored shutter method, so "Entire Scan" at
    // position 2 is stored as 3.
    static const char* const shutter_items[] = {"Exposure", "Z Scan", "Entire Scan"};
    // The order must agree with readout_swap: "Very Fast/Aggressive" at position 1 is mode 4, and
    // "Slow/Careful" at position 4 is mode 1.
    static const char* const readout_items[] = {"Normal", "Very Fast/Aggressive", "Fast/Aggressive",
                                                "Medium", "Slow/Careful"};
    g_dialogs.fast = keep(Control::kFastDialog, WMInitDialogBox("Fast Acquisition Options", 0));
    // Tested once, at build time. When fast acquisition is not allowed, the dialog holds only the
    // Done and Help buttons and the three control slots stay null.
    if (iFastAcquisitionAllowed()) {
        WMStartTable(2, 2, 0);
        label("Open Shutter For Each",
              "See online help for assistance in\nselecting the proper shutter behavior.");
        keep(Control::kShutterMethod,
             WMAddOptionMenu(const_cast<char**>(shutter_items), 3, &g_dialogs.shutter_choice,
                             vShutterMethodChanged_cb, nullptr, 0, 0));
        label("Camera Readout Mode",
              "More aggressive can cause artifacts\nin imaging with high numbers of photons");
        keep(Control::kReadoutMode,
             WMAddOptionMenu(const_cast<char**>(readout_items), 5, &g_dialogs.readout_choice,
                             vReadoutModeChanged_cb, nullptr, 0, 0));
        WMEndTable();
        WMNewRow();
        keep(Control::kConventionalToggle,
             WMAddToggleButton("Use Conventional Time-lapse", &d.iAlwaysConventionalTLapse,
                               vConventionalTimeLapseToggled_cb, nullptr, 0, 0));
        WMAddToolTip(
            "Always use \"Conventional\" mode for\nfor time-lapse. Allows for use of "
            "Actions\neven with Fast ZW scanning.\n");
        WMNewRow();
    }
    WMAddSeparator();
    WMNewRow();
    WMAddDoneButton("Done", vCloseOptionsDialog_cb, g_dialogs.fast, 0, 0);
    WMAddHelpButton("K3DFastAcquireOptions");
}

// ---- Steadyline ----

void build_steadyline() {
    StandardDesign& d = design();
    // The limits are static for the same reason as in build_z_scan. Both Steadyline values are
    // edited in the design directly and, unlike the fast acquisition choices, are not written to
    // the user configuration here.
    static float threshold_min = 0.01f, threshold_max = 2.0f;
    static int iterations_min = 1, iterations_max = 10, three = 3;
    g_dialogs.steadyline =
        keep(Control::kSteadylineDialog, WMInitDialogBox("Steadyline Options", 0));
    WMStartTable(2, 2, 0);
    label(micro("Move Threshold (%cm)").c_str(),
          "Maximum measured focus error before\na corrective move is made");
    keep(Control::kSteadylineThreshold,
         WMAddFloatField(&d.fSteadylineThreshold, 1, 8, 10, &threshold_min, &threshold_max, &three,
                         modified_float, nullptr, 0, 0));
    label("Maximum Iterations", "Maximum measure/move sequences\nallowed to reach Move Threshold");
    keep(Control::kSteadylineIterations,
         WMAddIntField(&d.iSteadylineIterations, 1, 4, 4, &iterations_min, &iterations_max, nullptr,
                       modified, nullptr, 0, 0));
    WMEndTable();
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMAddDoneButton("Done", vCloseOptionsDialog_cb, g_dialogs.steadyline, 0, 0);
    WMAddHelpButton("K3DSteadylineOptions");
}

// ---- cell tracking ----

void cell_method_picked(void*) {
    StandardDesign& d = design();
    int count = 0;
    const char* const* names = nullptr;
    vGetCellTrackingMethods(&count, &names, nullptr);
    // The menu has already stored the new index, and this keeps the method name in the design in
    // step with it. An index outside the list leaves the old name alone; a long name is truncated
    // to fit.
    if (names && d.iCellTrackMethod >= 0 && d.iCellTrackMethod < count)
        snprintf(d.cCellTrackMethodName, sizeof d.cCellTrackMethodName, "%s",
                 names[d.iCellTrackMethod]);
    vSetDesignModified(1);
}

void cell_channel_picked(void*) {
    design().iCellTrackChannel = g_dialogs.cell_channel_choice;
    vSetDesignModified(1);
}

void build_cell_tracking() {
    StandardDesign& d = design();
    // Labels count from 1 while the stored channel counts from 0, so picking "3" stores 2.
    static const char* const channel_items[] = {"1", "2", "3", "4", "5"};
    static float threshold_min = 0.0f, threshold_max = 1000.0f;
    static int three = 3;
    int count = 0, current = 0;
    const char* const* names = nullptr;
    vGetCellTrackingMethods(&count, &names, &current);
    // Negative design values count as unset and are filled from the tracker's current settings
    // before any widget is made, so the fields open with usable values. A method index past the
    // end of the list is replaced too. Filling in these defaults does not mark the design
    // modified.
    if (d.iCellTrackMethod < 0 || d.iCellTrackMethod >= count) d.iCellTrackMethod = current;
    if (d.iCellTrackChannel < 0) d.iCellTrackChannel = iGetCellTrackingChannel();
    // Also covers a channel the tracker itself reports outside the design's range.
    d.iCellTrackChannel = std::clamp(d.iCellTrackChannel, 0, DESIGN_NUM_CHANNELS - 1);
    if (d.fCellTrackThreshold < 0.0f) d.fCellTrackThreshold = fGetCellTrackingMinMove();
    g_dialogs.cell_channel_choice = d.iCellTrackChannel;

    g_dialogs.cell_tracking =
        keep(Control::kCellTrackingDialog, WMInitDialogBox("Cell Tracking Options", 0));
    WMStartTable(4, 2, 0);
    label("Tracking Method");
    keep(Control::kCellTrackingMethod,
         WMAddOptionMenu(const_cast<char**>(names), count, &d.iCellTrackMethod, cell_method_picked,
                         nullptr, 0, 0));
    label("Reference Channel");
    keep(Control::kCellTrackingChannel,
         WMAddOptionMenu(const_cast<char**>(channel_items), 5, &g_dialogs.cell_channel_choice,
                         cell_channel_picked, nullptr, 0, 0));
    label(micro("Move Threshold (%cm)").c_str(),
          "Maximum allowable X-Y movement before an\nadjustment is made.");
    keep(Control::kCellTrackingThreshold,
         WMAddFloatField(&d.fCellTrackThreshold, 1, 8, 10, &threshold_min, &threshold_max, &three,
                         modified_float, nullptr, 0, 0));
    label("ROI Percent");
    WMSliderShowValue(1);
    WMAddHorSlider("", 150, 0, 100, &d.iCellTrackRoiPercent, modified, nullptr, nullptr, nullptr, 0,
                   0);
    WMEndTable();
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMAddDoneButton("Done", vCloseOptionsDialog_cb, g_dialogs.cell_tracking, 0, 0);
    WMAddHelpButton("K3DCellTrackingOptions");
}

// ---- plate autofocus ----

// Channel of the plate autofocus when not yet set: the first enabled
// channel's acquisition mode, else the active excitation filter.
int default_plate_channel() {
    const StandardDesign& d = design();
    int channel = -1;
    // The search stops at the first enabled channel even if its iAcqMode is negative. In that case
    // the active excitation filter is used, not the next enabled channel, and 0 is the last
    // resort.
    for (const DesignChannel& c : d.sChannel)
        if (c.iEnabled) {
            channel = c.iAcqMode;
            break;
        }
    if (channel < 0) channel = psGetDesignSystem()->active_ex_filter();
    return channel < 0 ? 0 : channel;
}

// Only flags the design; the chosen channel is not among the values saved to the user
// configuration.
void plate_channel_picked(void*) {
    vSetDesignModified(1);
}

// This and the next function adapt the two field callback signatures to one handler, which saves
// the ranges, exposure and binning together.
void plate_value_changed(void*, float*) {
    vPlateAutofocusValuesChanged_cb(nullptr);
}
void plate_binning_changed(void*) {
    vPlateAutofocusValuesChanged_cb(nullptr);
}

void build_plate() {
    StandardDesign& d = design();
    static float exposure_min = 0.001f, exposure_max = 10.0f;
    static float range_min = 0.0f, range_max = 100.0f;
    static int binning_min = 1, binning_max = 4, two = 2, three = 3;
    // One-entry list for when ccdstruct is null or reports no excitation filters, so the menu
    // still gets a valid array and a count of 1.
    static char* no_filters[] = {const_cast<char*>("")};
    if (d.iPlateAFChannel < 0) d.iPlateAFChannel = default_plate_channel();
    int filters = ccdstruct ? ccdstruct->nexfilter : 0;
    char** names = ccdstruct && filters > 0 ? ccdstruct->exfiltername : no_filters;
    if (filters <= 0) filters = 1;
    // Must follow the default and the filter count: a stored channel of 5 with 4 filters would
    // point past the menu, so it drops to 0.
    if (d.iPlateAFChannel >= filters) d.iPlateAFChannel = 0;

    g_dialogs.plate =
        keep(Control::kPlateAutofocusDialog, WMInitDialogBox("Plate Autofocus Settings", 0));
    WMStartForm(1, "Software Autofocus Options");
    WMAddBoldLabel("Software Autofocus Options");
    WMNewRow();
    WMStartTable(5, 2, 0);
    label("Channel for Autofocus");
    keep(Control::kPlateAutofocusChannel,
         WMAddOptionMenu(names, filters, &d.iPlateAFChannel, plate_channel_picked, nullptr, 0, 0));
    label("Autofocus Exposure",
          "This exposure will be divided by (binning*binning)\nfor actual exposure time. It "
          "will be limited by a\na minimum value determined by the Instrument Controller "
          "software.");
    keep(Control::kPlateAutofocusExposure,
         WMAddFloatField(&d.fPlateAFExposure, 1, 8, 10, &exposure_min, &exposure_max, &three,
                         plate_value_changed, nullptr, 0, 0));
    label("Plate Scan Focus Binning", "Camera binning for autofocus");
    keep(Control::kPlateAutofocusBinning,
         WMAddIntField(&d.iPlateAFBinning, 1, 4, 4, &binning_min, &binning_max, nullptr,
                       plate_binning_changed, nullptr, 0, 0));
    label("Plate Scan Long Focus Range", "Z Range for well-to-well autofocus");
    keep(Control::kPlateAutofocusLongRange,
         WMAddFloatField(&d.fPlateAFLongRange, 1, 8, 10, &range_min, &range_max, &two,
                         plate_value_changed, nullptr, 0, 0));
    label("Plate Scan Short Focus Range", "Z Range for panel-to-panel (within a well) autofocus");
    keep(Control::kPlateAutofocusShortRange,
         WMAddFloatField(&d.fPlateAFShortRange, 1, 8, 10, &range_min, &range_max, &two,
                         plate_value_changed, nullptr, 0, 0));
    WMEndTable();
    WMEndForm();
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    // Passes no dialog pointer. The callback looks up g_dialogs.plate when clicked, because this
    // dialog can be destroyed and rebuilt.
    WMAddDoneButton("Close", vClosePlateAutofocusSettings_cb, nullptr, 0, 0);
    WMAddHelpButton("K3DPlateAutoFocusOptions");
}

}  // namespace

extern "C" {

// Builds on first use, then redraws on every opening, since the design may have changed while the
// dialog was hidden. The label and field sensitivity depends on the same flag and is refreshed
// before display.
void vShowZScanOptions_cb(void*) {
    if (!g_dialogs.z_scan) build_z_scan();
    if (!g_dialogs.z_scan) return;
    redraw(Control::kBacklashToggle);
    redraw(Control::kBacklashDistance);
    set_backlash_sensitivity();
    show(g_dialogs.z_scan);
}

void vShowFastAcquisitionOptions_cb(void*) {
    const StandardDesign& d = design();
    // Both menu positions are derived before build_fast so that newly made menus start on the
    // right entry. A shutter method of 0 gives -1 and is clamped to the first entry; 3 gives 2.
    g_dialogs.shutter_choice = std::clamp(d.iFastShutterMethod - 1, 0, 2);
    g_dialogs.readout_choice = readout_swap(d.iFastReadoutMode);
    if (!g_dialogs.fast) build_fast();
    if (!g_dialogs.fast) return;
    redraw(Control::kShutterMethod);
    redraw(Control::kReadoutMode);
    redraw(Control::kConventionalToggle);
    show(g_dialogs.fast);
}

void vShowSteadylineOptions_cb(void*) {
    if (!g_dialogs.steadyline) build_steadyline();
    if (!g_dialogs.steadyline) return;
    redraw(Control::kSteadylineThreshold);
    redraw(Control::kSteadylineIterations);
    show(g_dialogs.steadyline);
}

void vShowCellTrackingOptions(void) {
    if (!g_dialogs.cell_tracking) build_cell_tracking();
    if (!g_dialogs.cell_tracking) return;
    // Taken from the design on each opening, so a channel changed elsewhere shows up. The clamp
    // matches the five menu entries and affects only the menu copy, not the design.
    g_dialogs.cell_channel_choice = std::clamp(design().iCellTrackChannel, 0, 4);
    redraw(Control::kCellTrackingMethod);
    redraw(Control::kCellTrackingChannel);
    redraw(Control::kCellTrackingThreshold);
    show(g_dialogs.cell_tracking);
}

void vShowCellTrackingOptions_cb(void*) {
    vShowCellTrackingOptions();
}

void vShowPlateAutofocusSettings_cb(void*) {
    if (!g_dialogs.plate) build_plate();
    if (!g_dialogs.plate) return;
    for (Control c : {Control::kPlateAutofocusChannel, Control::kPlateAutofocusExposure,
                      Control::kPlateAutofocusBinning, Control::kPlateAutofocusLongRange,
                      Control::kPlateAutofocusShortRange})
        redraw(c);
    show(g_dialogs.plate);
}

// The client data must be the dialog to hide; null is ignored. The dialog is only hidden, so the
// next opening reuses it.
void vCloseOptionsDialog_cb(void* client) {
    if (client) WMUndisplayDialogBox(static_cast<Widget>(client));
}

void vClosePlateAutofocusSettings_cb(void*) {
    if (g_dialogs.plate) WMUndisplayDialogBox(g_dialogs.plate);
}

void vShowAutofocusSettings_cb(void*) {
    vUiShowSettingsDialog(iSettingsAutofocusPageIndex());
}

void vShowMiscSettings_cb(void*) {
    vUiShowSettingsDialog(iSettingsMiscPageIndex());
}

void vShowPlateViewer_cb(void*) {
    K3DShowPlateViewer(1);
}

// Discards the plate dialog so that the next build reads the excitation filter names again from
// ccdstruct. Without a built dialog it returns at once and leaves the stored channel alone;
// build_plate checks that channel's range itself.
void vResetPlateAutofocusChannel(void) {
    if (!g_dialogs.plate) return;
    design().iPlateAFChannel = 0;
    Widget form = g_dialogs.plate;
    // The shell and the managed state have to be read now, while the form still exists.
    Widget shell = WMdialogshellparent(form);
    if (!shell) shell = WMshellparent(form);
    const bool shown = XtIsManaged(form) != 0;
    // Empties the slots of the dialog and its controls, so that redraw and control() cannot reach
    // destroyed widgets.
    for (Control c : {Control::kPlateAutofocusDialog, Control::kPlateAutofocusChannel,
                      Control::kPlateAutofocusExposure, Control::kPlateAutofocusBinning,
                      Control::kPlateAutofocusLongRange, Control::kPlateAutofocusShortRange})
        keep(c, nullptr);
    // Null is what makes vShowPlateAutofocusSettings_cb build a fresh dialog below.
    g_dialogs.plate = nullptr;
    WMAbandonDialog(form);
    // Destroying the shell also destroys the form and controls beneath it.
    if (shell) XtDestroyWidget(shell);
    // Reopens the dialog only if it was on screen, so a reset never pops up a window the user had
    // closed.
    if (shown) vShowPlateAutofocusSettings_cb(nullptr);
}

// Brings an existing dialog in line with the backlash flag without displaying it. An unbuilt one
// needs nothing, because opening it redraws the controls.
void vRefreshZScanOptions(void) {
    if (!g_dialogs.z_scan) return;
    redraw(Control::kBacklashToggle);
    set_backlash_sensitivity();
}

// The toggle has already written iApplyBacklash. The new state is used three ways: to enable the
// distance field, as the saved user setting and as a change to the design.
void vExpDesignerOptionsApplyBacklash_cb(void*) {
    set_backlash_sensitivity();
    save_setting_bool("EXP_DESIGN_USE_BACKLASH", design().iApplyBacklash);
    vSetDesignModified(1);
}

void vShutterMethodChanged_cb(void*) {
    StandardDesign& d = design();
    // Inverse of the conversion made on opening: positions 0..2 become methods 1..3.
    d.iFastShutterMethod = std::clamp(g_dialogs.shutter_choice, 0, 2) + 1;
    vSetDesignModified(1);
    save_setting_int("FAST_ACQUIRE_SHUTTER_METHOD", d.iFastShutterMethod);
}

void vReadoutModeChanged_cb(void*) {
    StandardDesign& d = design();
    const int mode = readout_swap(g_dialogs.readout_choice);
    // Mode 4 is menu position 1, "Very Fast/Aggressive". The caution does not block the choice:
    // the mode is stored below whatever the user does with the message.
    if (mode == 4)
        WMShowWarningNA(&g_dialogs.very_fast_warned,
                        "Caution: Very Fast acquisition may lead to a\ncondition where a residual "
                        "image is superimposed\non the subsequent image. This readout mode "
                        "works\nbest with very faint objects and/or when acquisition\nspeed is "
                        "more important than image quality.");
    d.iFastReadoutMode = mode;
    vSetDesignModified(1);
    save_setting_int("FAST_ACQUIRE_READOUT_MODE", mode);
}

void vConventionalTimeLapseToggled_cb(void*) {
    save_setting_bool("K3D_ALWAYS_CONVENTIONAL_TLAPSE", design().iAlwaysConventionalTLapse);
    // Runs after the toggle has changed the design, so the check sees the new time-lapse setting.
    iCheckFastAcquisitionConflicts();
    vSetDesignModified(1);
}

// Stores all four values whichever one changed, then writes the configuration once.
void vPlateAutofocusValuesChanged_cb(void*) {
    const StandardDesign& d = design();
    IWSetConfigFloat("MATRIX_LONG_AF_RANGE", 2, d.fPlateAFLongRange);
    IWSetConfigFloat("MATRIX_SHORT_AF_RANGE", 2, d.fPlateAFShortRange);
    // Exposure gets four decimals where the ranges get two: the field accepts 0.001, which two
    // decimals would round to 0.00.
    IWSetConfigFloat("MATRIX_AF_EXP", 4, d.fPlateAFExposure);
    IWSetConfigInt("MATRIX_AF_BIN", d.iPlateAFBinning);
    IWSaveUserConfig();
    vSetDesignModified(1);
}

}  // extern "C"
