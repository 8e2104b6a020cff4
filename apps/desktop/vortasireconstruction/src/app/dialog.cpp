// The SI reconstruction dialog's options area, its run-options and
// more-options windows, the per-channel value dialogs and the OTF groups.

#include "dialog.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "imwin/session.h"
#include "postprocess/vorta_utils.h"
#include "procdlg/procdlg.h"

namespace vortasi_app {

namespace {

// Limits of the fields; the form library keeps pointers to them.
float k0_min = -kK0Limit, k0_max = kK0Limit, wiener_min = kWienerMin, wiener_max = kWienerMax,
      bias_min = -kBiasLimit, bias_max = kBiasLimit, amp_min = -10, amp_max = 10;
// six, four and two go to the float fields and step1 to the integer fields. Several fields share
// each of them, so a changed value changes all of those fields.
int six = 6, four = 4, two = 2, step1 = 1;
// apo_min is -1 because that value selects the cosine method. The CPU field has only a lower limit
// here; its upper one is the processor count in State.
int drift_min = 1, drift_max = kDriftChannelMax, arrays_min = 1, arrays_max = 100, apo_min = -1,
    apo_max = 100, cpus_min = 1;

// Shared by the base OTF chooser and the chooser in each row of the OTF groups dialog.
char otf_dir[256] = "/usr/local", otf_pattern[64] = "*.otf";
// log_dir stays empty until the Run Options window is first built.
char log_dir[256] = "", log_pattern[64] = "*log", cmd_pattern[64] = "*.sh";

// True for directories too, and false whenever stat fails, for example when a parent directory
// cannot be searched.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void save_bool(const char* key, int value) {
    IWSetConfigBoolean(key, value);
    SaveSettings();
}

// The key depends on the mode, so the file is remembered under the key of the current mode.
void base_otf_changed(void*) {
    State& s = state();
    IWSetConfig(vortasi::BaseOtfKey(s.mode), s.base_otf);
    SaveSettings();
}

// The k0 label and field are usable only while the defaults are off, so the sensitivity must
// follow the saved flag.
void k0_defaults_changed(void*) {
    save_bool("VORTA_USE_k0_DEFAULTS", state().use_default_k0);
    UpdateSensitivity();
}

// One field holds all three angles, so all three are stored whichever was edited.
void k0_changed(void*, float*) {
    State& s = state();
    IWSetConfigFloat("VORTA_BASE_k0_DIR_1", 6, s.options.k0[0]);
    IWSetConfigFloat("VORTA_BASE_k0_DIR_2", 6, s.options.k0[1]);
    IWSetConfigFloat("VORTA_BASE_k0_DIR_3", 6, s.options.k0[2]);
    SaveSettings();
}

void wiener_changed(void*, float*) {
    IWSetConfigFloat("VORTA_WIENER_FILTER", 3, state().options.wiener);
    SaveSettings();
}

// Stored with two decimals, the count that the field and the per-channel bias values use as well.
void bias_changed(void*, float*) {
    IWSetConfigFloat("VORTA_BACKGROUND_INTENSITY", 2, state().options.bias);
    SaveSettings();
}

// The channel flags are not saved here; only the buttons they unlock are updated.
void toggles_changed(void*) {
    UpdateSensitivity();
}

// Four controls share this callback and it is not told which one changed, so it stores all four
// values.
void run_options_changed(void*) {
    State& s = state();
    IWSetConfigInt("LV_SI_RUN_METHOD", s.run_method);
    IWSetConfigBoolean("LV_SI_LOW_PRIORITY", s.low_priority);
    IWSetConfigBoolean("LV_SI_SHOW_LOG", s.show_log);
    IWSetConfigBoolean("LV_SI_VERBOSE_LOG", s.verbose);
    SaveSettings();
}

void cpus_changed(void*) {
    IWSetConfigInt("LV_RECON_NUM_CPUS", state().max_cpus);
    SaveSettings();
}

// Shared by controls that enable or disable one another, so the sensitivity is recomputed after
// the values are stored.
void more_changed(void*) {
    State& s = state();
    IWSetConfigBoolean("VORTA_REFINE_k0_TIME_LAPSE", s.refine_k0);
    IWSetConfigBoolean("VORTA_DO_NEGATIVE_DISCARD", s.discard_negative);
    IWSetConfigBoolean("LV_SI_DO_DRIFT_FIX", s.drift_fix);
    IWSetConfigBoolean("VORTA_DO_MOD_AMP", s.force_mod_amp);
    IWSetConfigInt("LV_SI_DRIFT_CHANNEL", s.options.drift_channel);
    SaveSettings();
    UpdateSensitivity();
}

// The client is the address of the menu number in State, read when the button is pressed. The menu
// is only hidden, so its number stays valid and the next opening shows it again without a rebuild.
void close_menu(void* client) {
    WMUndisplaySubMenu(*static_cast<int*>(client));
}

// The text is passed as an argument and not as the format, so a percent sign in it stays literal.
// Call this straight after adding the control it describes.
void tip(const char* text) {
    WMAddToolTip("%s", text);
}

}  // namespace

// The status widget shows the buffer in State, so the text is copied there, cut to fit, and then
// redrawn. Before SetMenu has made the widget, only the buffer changes.
void SetStatusLabel(const std::string& text) {
    State& s = state();
    std::snprintf(s.status_label, sizeof s.status_label, "%s", text.c_str());
    if (s.status_widget) WMUpdateField(s.status_widget);
}

// Shows the current group's name on the button, or the general label when there is none. Does
// nothing before the button exists.
void UpdateOtfButton() {
    State& s = state();
    if (!s.otf_button) return;
    if (s.otf_group[0])
        WMChangeText(s.otf_button, "Group: %s...", s.otf_group);
    else
        WMChangeText(s.otf_button, "Set Up OTF Groups...");
}

// Works out which controls are usable from State alone, so it can be called after any change and
// as often as needed. Controls not yet built are null and are skipped.
void UpdateSensitivity() {
    State& s = state();
    auto set = [](Widget w, bool on) {
        if (w) WMSetSensitiveField(w, on);
    };
    set(s.k0_label, !s.use_default_k0);
    set(s.k0_field, !s.use_default_k0);
    set(s.otf_button, s.channel_otf);
    set(s.k0_button, s.channel_k0);
    set(s.wiener_button, s.channel_wiener);
    set(s.bias_button, s.channel_bias);
    set(s.mod_amp_field, !s.mode.two_beam && s.force_mod_amp);
    // These controls exist only once the More Options window has been built; until then its number
    // is negative.
    if (s.more_menu >= 0) {
        // The whole group is switched first and single controls after it, because the group call
        // would undo them. With drift correction off, for example, the group call enables the
        // drift field and the last line disables it again. Discard and shift each disable the
        // other.
        if (s.mode.three_beam_2d)
            WMInsensitiveGroup(kNo2D3Group);
        else
            WMSensitiveGroup(kNo2D3Group);
        set(s.refine_toggle, !s.mode.three_beam_2d && !s.skip_k0);
        set(s.discard_toggle, !s.shift_negative);
        set(s.shift_toggle, !s.mode.three_beam_2d && !s.discard_negative);
        set(s.drift_field, s.drift_fix && !s.mode.three_beam_2d);
    }
}

// Copies State into the fields after it was changed from outside them. Windows not yet built are
// skipped.
void RefreshGroups() {
    State& s = state();
    WMUpdateGroup(kMainGroup);
    if (s.more_menu >= 0) WMUpdateGroup(kMoreGroup | kNo2D3Group);
    if (s.run_menu >= 0) WMUpdateGroup(kRunGroup);
    WMUpdateGroup(~0);
    // Comes last, as the refreshed flags decide which controls are usable.
    UpdateSensitivity();
}

// Builds the main options area and keeps in State the widgets that later updates need. The
// controls are laid out in the order they are added, and WMNewRow ends a row.
void SetMenu() {
    State& s = state();
    s.mode_widget = WMAddBoldLabel(s.mode_label);
    tip("Acquisition characteristics of input image");
    WMNewRow();
    WMStartForm(1, "Vorta SI Reconstruction Options");
    // Called ahead of the chooser it belongs to, as for the other choosers below; keep the two
    // calls together.
    WMSetGetFileSrc("VORTA_OTF_DIR", "VORTA_OTF_FILE_EXT:");
    // The size is that of the State buffer the chosen path is written to, so it must follow that
    // buffer if it changes.
    WMAddGetFile("Vorta Base OTF File", otf_dir, otf_pattern, sizeof s.base_otf, 30, s.base_otf,
                 base_otf_changed, nullptr, 1, kMainGroup);
    tip("Specifies the OTF file to use for reconstruction.");
    WMNewRow();
    WMAddToggleButton("Use program defaults for k0", &s.use_default_k0, k0_defaults_changed,
                      nullptr, 1, kMainGroup);
    tip("When selected, applies the k0 angles in the\nconfiguration file for reconstruction.  "
        "When\nnot selected, the three values specified below\nare applied.");
    WMNewRow();
    s.k0_label = WMAddInfoButton("k0 Angles", nullptr);
    tip("Defines the expected location of the three angles\n(in radians) of the structured "
        "illumination pattern.");
    s.k0_field = WMAddFloatField(s.options.k0, 3, 10, 14, &k0_min, &k0_max, &six, k0_changed,
                                 nullptr, 1, kMainGroup);
    WMNewRow();
    WMAddInfoButton("Wiener Filter Constant", nullptr);
    tip("Defines the amount of smoothing to apply during\nreconstruction.  Typical values range "
        "from 0.001\nto 0.005, with higher values used for noisier data.");
    WMAddFloatField(&s.options.wiener, 1, 8, 12, &wiener_min, &wiener_max, &four, wiener_changed,
                    nullptr, 1, kMainGroup);
    WMNewRow();
    WMAddInfoButton("Bias Offset", nullptr);
    tip("Defines the number of counts that will be subtracted\nprior to reconstruction - should "
        "be set below the minimum\ncamera dark count value.");
    WMAddFloatField(&s.options.bias, 1, 8, 12, &bias_min, &bias_max, &two, bias_changed, nullptr, 1,
                    kMainGroup);
    WMNewRow();

    // One table row: a toggle, the button it unlocks and the place in State where that button's
    // widget is stored. UpdateSensitivity finds the button through that place.
    struct Pair {
        const char* toggle;
        int* flag;
        const char* toggle_tip;
        const char* button;
        WMCallback open;
        const char* button_tip;
        Widget* widget;
    };
    // The flags and widget places point into State, which outlives this function; the table itself
    // is needed only for the loop below. The k0 button's label depends on the mode.
    const Pair pairs[] = {
        {"Use Channel-Specific OTFs", &s.channel_otf,
         "When selected, specifies a different OTF to use\nfor each channel.  Optimizes "
         "reconstruction results\nwhen the OTF wavelength matches the channel wavelength.",
         "Set Up OTF Groups...", ShowOtfGroups, "Defines which OTF to use on a per-channel basis.",
         &s.otf_button},
        {"Use Channel-Specific k0 Angles", &s.channel_k0,
         "When selected, specifies different k0 angles for each\nchannel.  Optimizes "
         "reconstruction results when the\nk0 angle estimates are near the k0 angle of the "
         "input channel",
         vortasi::K0ButtonLabel(s.mode.mode), ShowChannelK0,
         "Defines the k0 angles on a per-channel basis.", &s.k0_button},
        {"Use Channel-Specific Wiener Filters", &s.channel_wiener,
         "When selected, specifies different Wiener Filter values for\neach channel.  Use this "
         "option to set higher Wiener Filter\nconstants for noisier channels.",
         "Set Up Wiener Filters...", ShowChannelWiener,
         "Defines the Wiener Filter values on a per-channel basis.", &s.wiener_button},
        {"Use Channel-Specific Bias Offset", &s.channel_bias,
         "When selected, specifies different Bias Offsets which will be\nsubtracted from each "
         "channel.  Use only to account for camera\nbias differences between channels.",
         "Set Up Bias Offsets...", ShowChannelBias,
         "Defines the Bias Offset values on a per-channel basis.", &s.bias_button},
    };
    // Each toggle is followed by its button on the same row. The button is always created, and
    // UpdateSensitivity decides whether it can be used.
    for (const Pair& p : pairs) {
        WMAddToggleButton(p.toggle, p.flag, toggles_changed, nullptr, 1, kMainGroup);
        tip(p.toggle_tip);
        *p.widget = WMAddFuncButton(p.button, p.open, nullptr, 0, 0);
        tip(p.button_tip);
        WMNewRow();
    }
    WMAddFuncButton("Run Options...", ShowRunOptions, nullptr, 0, 0);
    tip("Defines various options for executing reconstruction");
    WMAddFuncButton("More Options...", ShowMoreOptions, nullptr, 0, 0);
    tip("Defines additional/advanced reconstruction settings.");
    WMAddToggleButton("Show image when finished", &s.show_image, nullptr, nullptr, 1, kMainGroup);
    tip("Show the result image in an image window after reconstruction");
    WMEndForm();
    WMNewRow();
    WMStartForm(1, "status");
    // The widget is tied to the status buffer, so SetStatusLabel changes the buffer and then asks
    // for a redraw.
    s.status_widget = WMAddText(s.status_label, 60, kMainGroup);
    WMEndForm();
    // The button was created with the general label, so a group already in State has to be put on
    // it now.
    UpdateOtfButton();
    // Needs the widgets stored above, so it runs after all of them have been built.
    UpdateSensitivity();
}

// The window is built at the first opening and kept; later openings only refresh its fields and
// show it.
void ShowRunOptions(void*) {
    State& s = state();
    if (s.run_menu < 0) {
        s.run_menu = WMInitSubMenu("SI Reconstruction Run Options...");
        // The LV_DATA setting wins; without it the region's data folder is the starting directory.
        const char* data = IWGetConfig("LV_DATA");
        std::snprintf(log_dir, sizeof log_dir, "%s", data ? data : region->dataFolder);
        // Static because the chooser still uses the buffer after this function has returned. It is
        // a separate copy, so the log and command choosers do not share one directory buffer.
        static char cmd_dir[256];
        std::snprintf(cmd_dir, sizeof cmd_dir, "%s", log_dir);
        WMSetGetFileSrc("QEN_DEF_DIR:", "LOG_FILE_EXT:");
        WMAddGetFile("Log File    ", log_dir, log_pattern, sizeof s.log, 40, s.log, nullptr,
                     nullptr, 1, kRunGroup);
        WMNewRow();
        WMSetGetFileSrc("QEN_DEF_DIR:", "CMD_FILE_EXT:");
        WMAddGetFile("Command File", cmd_dir, cmd_pattern, sizeof s.command, 40, s.command, nullptr,
                     nullptr, 1, kRunGroup);
        WMNewRow();
        WMAddInfoButton("Run Options", const_cast<char*>("SIReconstruction RunOptions"));
        // run_method holds the position in this list: 0 runs now, 1 later and 2 adds to the queue.
        // Changing the order would change the meaning of saved settings.
        static char* methods[] = {const_cast<char*>("Run Now"), const_cast<char*>("Run Later"),
                                  const_cast<char*>("Add To Queue")};
        WMAddOptionMenu(methods, 3, &s.run_method, run_options_changed, nullptr, 1, kRunGroup);
        WMNewRow();
        WMAddToggleButton("Run at Low Priority", &s.low_priority, run_options_changed, nullptr, 1,
                          kRunGroup);
        WMAddToggleButton("Show Output Log", &s.show_log, run_options_changed, nullptr, 1,
                          kRunGroup);
        WMAddToggleButton("Verbose Logging", &s.verbose, run_options_changed, nullptr, 1,
                          kRunGroup);
        WMNewRow();
        // With one processor there is nothing to limit. Otherwise the field accepts 1 up to the
        // processor count.
        if (s.processors > 1) {
            WMAddInfoButton("Maximum Number of CPUs to use", nullptr);
            tip("This is a multi-processor machine.\nYou may want to limit CPU usage "
                "if\nyou are working interactively");
            WMAddIntField(&s.max_cpus, 1, 4, 6, &cpus_min, &s.processors, &step1, cpus_changed,
                          nullptr, 1, kRunGroup);
            WMNewRow();
        }
        WMAddDoneButton("Close", close_menu, &s.run_menu, 0, 0);
    }
    // Runs at every opening, as State may have changed while the window was hidden.
    WMUpdateGroup(kRunGroup);
    WMDisplaySubMenu(s.run_menu);
}

// Built once and then reused, like the Run Options window.
void ShowMoreOptions(void*) {
    State& s = state();
    if (s.more_menu < 0) {
        s.more_menu = WMInitSubMenu("More SI Options...");
        WMStartForm(1, "SI Reconstruction Options");
        // Controls in kNo2D3Group are disabled together in the three_beam_2d mode, while those in
        // kMoreGroup stay under their own rules. The group given to a control here therefore
        // decides its behaviour in UpdateSensitivity.
        WMAddToggleButton("Skip k0 angle refinement search", &s.skip_k0, more_changed, nullptr, 1,
                          kMoreGroup);
        tip("When selected, no optimization of the specified k0 angles\nor linespacing occurs "
            "based on signal from input data.");
        WMNewRow();
        // The widget is kept because it has a further rule: refining is also off while the k0
        // search is skipped.
        s.refine_toggle = WMAddToggleButton("Refine k0 for each time point", &s.refine_k0,
                                            more_changed, nullptr, 1, kNo2D3Group);
        tip("When selected, optimizes the k0 angle and linespacing of each\ntimepoint.  If not "
            "selected, optimization from the initial\ntimepoint is applied for all timepoints.");
        WMNewRow();
        // Turning this on disables the shift toggle below and the other way round, as both deal
        // with negative values.
        s.discard_toggle = WMAddToggleButton("Discard negative intensities", &s.discard_negative,
                                             more_changed, nullptr, 1, kMoreGroup);
        tip("When selected, sets all negative intensity values in the\nreconstructed image to "
            "zero.");
        WMNewRow();
        s.shift_toggle =
            WMAddToggleButton("Shift to eliminate negative intensities", &s.shift_negative,
                              more_changed, nullptr, 1, kNo2D3Group);
        tip("When selected, shifts the intensity values so the minimum\nnegative intensity of "
            "the reconstructed image becomes zero.");
        WMNewRow();
        WMAddToggleButton("Do drift correction", &s.drift_fix, more_changed, nullptr, 1,
                          kNo2D3Group);
        tip("Rotary stage systems only.  When selected, calculates and\ncorrects for sample "
            "drift between the three SI angles.");
        WMNewRow();
        WMAddInfoButton("Channel to use for drift correction", nullptr);
        tip("When 'Do drift correction' is selected, specifies which\nchannel of the input data "
            "is used to calculate the drift.\nThe drift is then corrected in all channels.");
        // Channels count from 1 here, and the field is usable only while drift correction is on.
        s.drift_field = WMAddIntField(&s.options.drift_channel, 1, 3, 4, &drift_min, &drift_max,
                                      &step1, more_changed, nullptr, 1, kNo2D3Group);
        WMNewRow();
        WMAddInfoButton("Section equalization method", nullptr);
        tip("Specifies the method for correcting intensity variation\ndue to illumination and "
            "bleaching. Typical method is 'Each Z'.");
        // The position is what is stored: 0 for None, 1 for Each Z and 2 for All Z.
        static char* equalize[] = {const_cast<char*>("None"), const_cast<char*>("Each Z"),
                                   const_cast<char*>("All Z")};
        WMAddOptionMenu(equalize, 3, &s.options.equalize, nullptr, nullptr, 1, kNo2D3Group);
        WMNewRow();
        WMAddInfoButton("Recalculate overlapping arrays (# of times)", nullptr);
        tip("Specifies the number of iterations performed to optimize\nthe k0 angles and "
            "linespacing values.  Typical value is 1.");
        WMAddIntField(&s.options.recalc_arrays, 1, 4, 5, &arrays_min, &arrays_max, &step1, nullptr,
                      nullptr, 1, kNo2D3Group);
        WMNewRow();
        WMAddToggleButton("Force modulation amplitude", &s.force_mod_amp, more_changed, nullptr, 1,
                          kMoreGroup);
        tip("When selected, a constant modulation amplitude is used\ninstead of that calculated "
            "from the input data.\nTypically this setting is turned off as it will "
            "not\nperform modulation amplitude optimization. This option\ncan be helpful for "
            "images with noisy data or high background.");
        WMNewRow();
        WMAddInfoButton("Modulation amplitude factors", nullptr);
        tip("Specifies the first and second order modulation values\nto use for 3D, 3-beam "
            "reconstructions. Typical values are\nideal modulation amplitudes of 1.0 and 1.0.");
        // Two values in one field, each from -10 to 10. The field is usable only with forced
        // amplitudes and outside the two_beam mode.
        s.mod_amp_field = WMAddFloatField(s.options.mod_amp, 2, 8, 12, &amp_min, &amp_max, &four,
                                          nullptr, nullptr, 1, kMoreGroup);
        WMNewRow();
        WMAddInfoButton("Input apodize (# of pixels, -1=cosine)", nullptr);
        tip("Specifies the number of pixels to use when apodizing\n(removing edge effects of) "
            "the input data. Typical value is 4.");
        WMAddIntField(&s.options.input_apodize, 1, 4, 5, &apo_min, &apo_max, &step1, nullptr,
                      nullptr, 1, kNo2D3Group);
        WMNewRow();
        WMAddInfoButton("Output apodize method", nullptr);
        tip("Specifies the method of apodizing (removing edge effects of)\nthe output data.  "
            "Typical method is 'Triangle'.");
        // The position is stored here too: 0 for None, 1 for Standard and 2 for Triangle.
        static char* apodize[] = {const_cast<char*>("None"), const_cast<char*>("Standard"),
                                  const_cast<char*>("Triangle")};
        WMAddOptionMenu(apodize, 3, &s.options.output_apodize, nullptr, nullptr, 1, kNo2D3Group);
        WMEndForm();
        WMNewRow();
        WMAddHelpButton("MoreSIReconstructionOptions");
        WMAddDoneButton("Close", close_menu, &s.more_menu, 0, 0);
    }
    WMUpdateGroup(kMoreGroup | kNo2D3Group);
    // The menu number is set by now, so this call also reaches the controls just built.
    UpdateSensitivity();
    WMDisplaySubMenu(s.more_menu);
}

// ---- per-channel value dialogs ----

namespace {

// Selects the settings key, the number of decimals and the number of values per row for the one
// dialog that serves all three.
enum class Kind { kBias, kWiener, kK0 };

// Bias and Wiener rows use only values[0]; k0 rows use all three, one per direction. The fields
// write straight into values, so a row must not move while the window is open.
struct ChannelRow {
    std::string name, wavelength;  // "----" for a row left over
    float values[3] = {0, 0, 0};
};

// menu is -1 while no window is open. The rows live here and not in the function that builds the
// window, because its fields go on writing to them.
struct ValueDialog {
    int menu = -1;
    Kind kind = Kind::kBias;
    std::vector<ChannelRow> rows;
};

// There is a single instance, so opening one kind of dialog replaces whichever was open.
ValueDialog& value_dialog() {
    static ValueDialog d;
    return d;
}

// The table's rows: configured channels of a wavelength above 0, then "----".
std::vector<ChannelRow> channel_rows() {
    // Padding keeps the table's height at the number of configured channels: with five channels of
    // which three have a wavelength, two rows of dashes follow.
    std::vector<ChannelRow> rows;
    for (const ConfiguredChannel& c : state().channels)
        if (c.value > 0) rows.push_back({c.name, c.wavelength, {0, 0, 0}});
    while (rows.size() < state().channels.size()) rows.push_back({"----", "----", {0, 0, 0}});
    return rows;
}

// direction runs from 1 to 3 and matters only for k0, whose key also includes the mode.
std::string key_of(Kind kind, const ChannelRow& row, int direction) {
    switch (kind) {
        case Kind::kBias:
            return vortasi::BiasKey(row.name, row.wavelength);
        case Kind::kWiener:
            return vortasi::WienerKey(row.name, row.wavelength);
        case Kind::kK0:
            return vortasi::K0Key(state().mode.mode, row.name, row.wavelength, direction);
    }
    return {};
}

// Also the Cancel action: edits exist only in the rows, so closing without a save drops them. The
// window is abandoned and not hidden, since the next opening builds a new one. A second call does
// nothing.
void value_dialog_close(void*) {
    ValueDialog& d = value_dialog();
    if (d.menu >= 0) WMAbandonSubMenu(d.menu);
    d.menu = -1;
}

void value_dialog_ok(void*) {
    ValueDialog& d = value_dialog();
    // Bias is stored with 2 decimals, Wiener with 4 and k0 with 6, matching what the fields show.
    const int decimals = d.kind == Kind::kBias ? 2 : d.kind == Kind::kWiener ? 4 : 6;
    for (const ChannelRow& row : d.rows) {
        if (row.wavelength == "----") continue;
        // With angles 0.1, 0 and 0.3, for example, nothing is written and the three old settings
        // stay.
        if (d.kind == Kind::kK0) {
            // A triple is stored only whole.
            if (row.values[0] == 0 || row.values[1] == 0 || row.values[2] == 0) continue;
            for (int i = 0; i < 3; ++i)
                IWSetConfigFloat(key_of(d.kind, row, i + 1).c_str(), decimals, row.values[i]);
        } else if (row.values[0] != 0) {
            // A value of 0 is never stored: the old one stays.
            IWSetConfigFloat(key_of(d.kind, row, 0).c_str(), decimals, row.values[0]);
        }
    }
    // Saved once after the loop, so that all rows go out together.
    SaveSettings();
    value_dialog_close(nullptr);
}

void show_value_dialog(Kind kind) {
    ValueDialog& d = value_dialog();
    // The old window must go before the rows are replaced, because its fields point into them.
    value_dialog_close(nullptr);
    d.kind = kind;
    d.rows = channel_rows();
    const int values = kind == Kind::kK0 ? 3 : 1;
    for (ChannelRow& row : d.rows) {
        if (row.wavelength == "----") continue;
        for (int i = 0; i < values; ++i) {
            // Starts at 0, the value that OK treats as not set, in case the call leaves it
            // untouched.
            float v = 0;
            // The direction is passed for all kinds; key_of ignores it for bias and Wiener.
            IWGetConfigFloat2(key_of(kind, row, i + 1).c_str(), &v, 0);
            row.values[i] = v;
        }
    }
    const char* title = kind == Kind::kBias     ? "Vorta Channel Bias Options"
                        : kind == Kind::kWiener ? "Vorta Channel Wiener Filter Options"
                                                : "Vorta Channel k0 Options";
    d.menu = WMInitSubMenu(title);
    if (kind == Kind::kK0) {
        WMAddBoldLabel(state().mode.mode == 4 ? "k0 Angles: TIRF SI" : "k0 Angles: 3D/2D SI");
        WMNewRow();
    }
    WMAddBoldLabel("Channel");
    WMAddBoldLabel("Wavelength");
    if (kind == Kind::kK0) {
        WMAddBoldLabel("k0 Dir 1");
        WMAddBoldLabel("k0 Dir 2");
        WMAddBoldLabel("k0 Dir 3");
    } else {
        WMAddBoldLabel(kind == Kind::kBias ? "Bias Offset" : "Wiener Constant");
    }
    WMNewRow();
    // By reference, because the address of row.values is handed to the field; a copy would be gone
    // after each pass.
    for (ChannelRow& row : d.rows) {
        WMAddBoldLabel(row.name.c_str());
        WMAddBoldLabel(row.wavelength.c_str());
        Widget w = nullptr;
        if (kind == Kind::kBias)
            w = WMAddFloatField(row.values, 1, 10, 14, &bias_min, &bias_max, &two, nullptr, nullptr,
                                1, 0);
        else if (kind == Kind::kWiener)
            w = WMAddFloatField(row.values, 1, 10, 14, &wiener_min, &wiener_max, &four, nullptr,
                                nullptr, 1, 0);
        else
            w = WMAddFloatField(row.values, 3, 10, 14, &k0_min, &k0_max, &six, nullptr, nullptr, 1,
                                0);
        // Rows of dashes have no channel to store a value for, so their fields are shown but take
        // no input.
        if (row.wavelength == "----" && w) WMDisableField(w);
        WMNewRow();
    }
    WMAddFuncButton("OK", value_dialog_ok, nullptr, 1, 0);
    WMAddFuncButton("Cancel", value_dialog_close, nullptr, 0, 0);
    WMDisplaySubMenu(d.menu);
}

}  // namespace

void ShowChannelBias(void*) {
    show_value_dialog(Kind::kBias);
}
void ShowChannelWiener(void*) {
    show_value_dialog(Kind::kWiener);
}
void ShowChannelK0(void*) {
    show_value_dialog(Kind::kK0);
}

// ---- OTF groups ----

namespace {

// path is a fixed buffer because the file chooser writes into it. "----" or an empty text means no
// file for this channel.
struct OtfRow {
    std::string name, wavelength;
    char path[256] = "";
};

// labels holds pointers into the strings of groups, so the two must be rebuilt together. choice is
// an index into both.
struct OtfDialog {
    int menu = -1;
    std::vector<OtfRow> rows;
    std::vector<std::string> groups;
    std::vector<char*> labels;
    int choice = 0;
    Widget combo = nullptr;
};

OtfDialog& otf_dialog() {
    static OtfDialog d;
    return d;
}

// Reads the group names afresh, which also picks up a group just created. A count of zero or less
// leaves both lists empty.
void list_groups() {
    OtfDialog& d = otf_dialog();
    char** names = nullptr;
    int n = iListOTFGroups(&names);
    d.groups.clear();
    for (int i = 0; i < n; ++i)
        if (names && names[i]) d.groups.push_back(names[i]);
    d.labels.clear();
    // Taken only after groups is complete: adding a string can move the others and leave earlier
    // pointers dangling.
    for (std::string& g : d.groups) d.labels.push_back(g.data());
}

// The key depends on the mode, so the name is remembered for the current mode.
void store_group_name() {
    State& s = state();
    IWSetConfig(cGetSIOTFGroupKey(s.mode.mode), s.otf_group);
    SaveSettings();
    UpdateOtfButton();
}

// Loads the current group into the rows; a group matching no row stops
// being current.
void load_group() {
    State& s = state();
    OtfDialog& d = otf_dialog();
    // Cleared first, so that a channel the group does not cover shows dashes and not the file of
    // the previous group.
    for (OtfRow& r : d.rows) std::snprintf(r.path, sizeof r.path, "----");
    if (!s.otf_group[0]) return;
    char** paths = nullptr;
    int* waves = nullptr;
    int n = iReadOTFGroup(s.otf_group, &paths, &waves);
    bool matched = false;
    // Wavelengths are compared as text, so 525 matches only a row that reads exactly "525". Two
    // rows with the same wavelength both receive the file.
    for (int i = 0; i < n; ++i)
        for (OtfRow& r : d.rows)
            if (waves && paths && paths[i] && r.wavelength == std::to_string(waves[i])) {
                std::snprintf(r.path, sizeof r.path, "%s", paths[i]);
                matched = true;
            }
    // Happens also when the group cannot be read or is empty, since no row is filled then.
    if (!matched) {
        s.otf_group[0] = '\0';
        UpdateOtfButton();
    }
}

// Writes the rows under the current group name. Each path is checked before anything is written,
// so a missing file leaves the stored group as it was. A false result means the user has already
// been warned.
bool save_group() {
    State& s = state();
    OtfDialog& d = otf_dialog();
    std::vector<std::string> paths;
    std::vector<int> waves;
    for (const OtfRow& r : d.rows) {
        std::string p = r.path;
        // Channels without a file are left out of the group; load_group shows them as dashes
        // again.
        if (p.empty() || p == "----" || r.wavelength == "----") continue;
        if (!exists(p)) {
            WMShowWarning("File:\n    %s\ndoes not exist. Unable to save the OTF Group.",
                          p.c_str());
            return false;
        }
        paths.push_back(p);
        // The reverse of the comparison in load_group, which turns the number back into text.
        waves.push_back(std::atoi(r.wavelength.c_str()));
    }
    std::vector<char*> ptrs;
    // Taken after the loop has filled paths, for the same reason as the labels in list_groups.
    for (std::string& p : paths) ptrs.push_back(p.data());
    if (iWriteOTFGroup(s.otf_group, int(ptrs.size()), ptrs.data(), waves.data()) != 0) {
        WMShowWarning("Unable to save the OTF Group");
        return false;
    }
    return true;
}

// Only the window goes; the rows stay, and build_otf_dialog relies on that when it rebuilds the
// window around them.
void otf_close(void*) {
    OtfDialog& d = otf_dialog();
    if (d.menu >= 0) WMAbandonSubMenu(d.menu);
    d.menu = -1;
}

void otf_ok(void*) {
    State& s = state();
    if (s.otf_group[0]) {
        // When saving fails the window stays open, so the user can correct the path and try again.
        if (!save_group()) return;
        store_group_name();
        otf_close(nullptr);
    } else if (WMConfirm("No OTF Group Name has been specified.\nAre you sure you want to close "
                         "this?")) {
        otf_close(nullptr);
    }
}

void otf_group_chosen(void*) {
    State& s = state();
    OtfDialog& d = otf_dialog();
    // The menu sets choice before this runs; an index outside the list is ignored.
    if (d.choice < 0 || d.choice >= int(d.groups.size())) return;
    std::snprintf(s.otf_group, sizeof s.otf_group, "%s", d.groups[size_t(d.choice)].c_str());
    load_group();
    // The row fields belong to no named group, so everything is refreshed to show the new paths.
    WMUpdateGroup(~0);
    // Runs after load_group, so a group that matched no row is stored as an empty name.
    store_group_name();
}

// Declared early because otf_new and build_otf_dialog refer to each other.
void build_otf_dialog();

// Creates a group from the files now in the rows, under a name the user gives. A cancelled prompt
// or an empty name changes nothing.
void otf_new(void*) {
    State& s = state();
    OtfDialog& d = otf_dialog();
    char name[256] = "";
    // Asks again until the name differs from all listed groups; the comparison is exact, so case
    // counts.
    for (;;) {
        if (WMPromptString("Name for new OTF group:", name, "") != 1 || !name[0]) return;
        bool taken = false;
        for (const std::string& g : d.groups) taken = taken || g == name;
        if (!taken) break;
        WMShowWarning("This group name already exists.\nPlease provide a unique group name.");
        name[0] = '\0';
    }
    // Set before saving, because save_group takes the name from State.
    std::snprintf(s.otf_group, sizeof s.otf_group, "%s", name);
    if (save_group()) store_group_name();
    // Rebuilt so that the combo box holds the new group.
    build_otf_dialog();
}

void build_otf_dialog() {
    State& s = state();
    OtfDialog& d = otf_dialog();
    std::vector<OtfRow> keep = d.rows;
    // Closed before the lists are rebuilt, since the old menu still points at the labels and its
    // choice.
    otf_close(nullptr);
    list_groups();
    // Falls back to the first entry when the current group is not listed. With groups A and B and
    // B current, choice becomes 1.
    d.choice = 0;
    for (size_t i = 0; i < d.groups.size(); ++i)
        if (d.groups[i] == s.otf_group) d.choice = int(i);
    d.menu = WMInitSubMenu("Vorta Channel OTF Groups");
    WMAddInfoButton("OTF Groups:", nullptr);
    // Without groups there is nothing to choose from, so only the New button is offered.
    if (!d.labels.empty())
        d.combo = WMAddOptionMenu(d.labels.data(), int(d.labels.size()), &d.choice,
                                  otf_group_chosen, nullptr, 1, 0);
    WMAddFuncButton("New...", otf_new, nullptr, 0, 0);
    WMNewRow();
    WMAddBoldLabel("Channel");
    WMAddBoldLabel("Wavelength");
    WMAddBoldLabel("OTF File");
    WMNewRow();
    // By reference, so that each chooser writes into the row kept in the dialog, where save_group
    // reads it.
    for (OtfRow& r : d.rows) {
        WMAddBoldLabel(r.name.c_str());
        WMAddBoldLabel(r.wavelength.c_str());
        WMSetGetFileSrc("VORTA_OTF_DIR", "VORTA_OTF_FILE_EXT:");
        WMAddGetFile("...", otf_dir, otf_pattern, sizeof r.path, 30, r.path, nullptr, nullptr, 1,
                     0);
        WMNewRow();
    }
    WMAddFuncButton("OK", otf_ok, nullptr, 1, 0);
    WMAddFuncButton("Cancel", otf_close, nullptr, 0, 0);
    WMDisplaySubMenu(d.menu);
}

}  // namespace

// Starts from fresh rows at each opening, so unsaved edits from an earlier opening are gone.
void ShowOtfGroups(void*) {
    OtfDialog& d = otf_dialog();
    // Closed before the rows are cleared, because an open window's fields point into them.
    otf_close(nullptr);
    d.rows.clear();
    for (const ChannelRow& c : channel_rows()) {
        OtfRow r;
        r.name = c.name;
        r.wavelength = c.wavelength;
        d.rows.push_back(r);
    }
    // Loaded before the window is built, so that its fields start with the group's files and a
    // group that was dropped is not preselected.
    load_group();
    build_otf_dialog();
}

}  // namespace vortasi_app
