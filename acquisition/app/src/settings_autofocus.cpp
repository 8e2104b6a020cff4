// The settings dialog's Autofocus tab.

#include "settings_internal.hpp"

namespace settings {

// Builds the Autofocus page and moves its five parameters between the shared Settings state, the
// autofocus module and the widgets. build_autofocus must run first, because it fills the name
// lists and records the widgets that af_show and af_sensitivity look up by name. af_load then
// brings values in from the module, and edits in the fields go back through af_store, which also
// announces the change. While af_automatic is set, the values are the module's defaults and the
// parameter fields are greyed.
void af_store() {
    Settings& s = S();
    vSetAutofocusSettings(s.af_channel, s.af_method, s.af_step, s.af_range, s.af_offset);
    vAutofocusSettingsChanged();
}

// Both numbers are checked against their lists before indexing, so the lists must be set before
// this runs. A channel out of range, or a null rec(), shows as blank; a method out of range leaves
// the previous method text standing.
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
    // When iFindDICPaths succeeds, the method dictates the channel (see af_method_cb), so the
    // channel box is greyed again. This must follow the loop, which would otherwise enable it.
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
        // Only the toggle asks for this store. The build and the refresh pass false, so showing
        // the page does not write the defaults.
        if (store_defaults)
            vSetAutofocusSettings(s.af_channel, s.af_method, s.af_step, s.af_range, s.af_offset);
    } else {
        vGetAutofocusSettings(&s.af_channel, &s.af_step, &s.af_range, &s.af_method, &s.af_offset);
    }
    const int filters = r ? r->nexfilter : 0;
    // Keeps the channel inside the filter list: with 4 filters, channel 6 becomes 0, and -1
    // becomes the active filter. Without a record filters is 0, so any channel ends up as 0.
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
    // The polarizer number serves as the channel index. It is set before af_show and af_store so
    // that the box and the stored settings both get the forced channel.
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
    // A default method of 0 starts the page in automatic mode, any other in manual mode; af_load
    // at the end follows this choice.
    s.af_automatic = method == 0 ? 1 : 0;
    int count = 0, default_index = 0;
    const char* const* names = nullptr;
    vGetBrightfieldAFSettings(&count, &names, &default_index);
    std::vector<std::string> methods;
    for (int i = 0; i < count && names; i++) methods.push_back(names[i]);
    s.af_method_list.set(methods);
    std::vector<std::string> channels;
    // A filter without a name still gets an empty entry, because the list position is used as the
    // filter number in af_channel.
    for (int i = 0; r && i < r->nexfilter; i++)
        channels.push_back(r->exfiltername && r->exfiltername[i] ? r->exfiltername[i] : "");
    s.af_channel_list.set(channels);

    WMStartForm(1, "Image Contrast Software Autofocus");
    remember("Automatically determine parameters",
             WMAddToggleButton(
                 "Automatically determine parameters", &s.af_automatic,
                 [](void*) {
                     // Switching on loads the defaults and stores them; switching off reads the
                     // stored settings back. af_load does not announce a change itself, so the
                     // callback does.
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
    // Static because the fields are given their addresses, which must outlive this function. Step
    // and range run from 0 to 100, the offset from -100 to 100.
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
    // Code 181 is the micro sign in Latin-1, so the unit reads as micrometres. The fields are
    // remembered under names without the unit, and lookups must use those.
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
                         // The question appears only when iSLIOFindLUT returns 1; otherwise the &&
                         // stops there and the calibration dialog opens at once. Any answer but 1
                         // cancels.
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

}  // namespace settings
