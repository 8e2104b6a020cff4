// The settings dialog's Display tab.

#include "settings_internal.hpp"

namespace settings {

// The Window and Wave fields are greyed in "Scratch".
void scratch_sensitivity(int mode) {
    // Mode 1 greys the captions along with the boxes, which is why build_display remembers the
    // captions under their own ":label" names.
    const bool on = mode != 1;
    for (const char* name : {"Window", "Wave", "Window:label", "Wave:label"})
        if (Widget w = wSettingsDialogWidget(name)) WMSetSensitiveField(w, on);
}

void display_mode_cb(int index, const char*, void*) {
    if (index < 0 || index >= CCD_DISPLAY_MODES) return;
    sendf("DISPMODE %d", index);
    // Greys the fields at once instead of waiting for the next refresh.
    scratch_sensitivity(index);
}

void window_cb(int index, const char* text, void*) {
    if (index < 0) return;
    // The text is sent and not the index, because the list starts at window 21: index 0 stands for
    // 21.
    sendf("USEWIN %s", text);
}

void wave_cb(int index, const char* text, void*) {
    if (index < 0) return;
    sendf("USEWAVE %s", text);
}

void stats_cb(void*) {
    Settings& s = S();
    sendf("STATS %s", on_off(s.stats));
    // Auto intensity scale needs the statistics, so switching them off takes it off as well. The
    // notice is posted once and then remembered in stats_noted; the switch itself happens each
    // time.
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
    // The reverse of the rule in stats_cb: scaling on forces statistics on. A null rec() counts as
    // statistics off, so the command is sent then too.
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
    // Two places get the value: the global that the refresh reads back, and the settings key that
    // keeps the choice.
    giDeconvolve2D = S().decon;
    IWSetConfigBoolean("K3D_DECONVOLVE_2D", S().decon);
}

void after_visit_cb(void*) {
    // Without a record only the settings key is written.
    if (rec()) rec()->giTakeImageAfterVisitFlag = S().after_visit;
    IWSetConfigBoolean("K3D_ACQUIRE_AFTER_VISIT", S().after_visit);
}

void refresh_targets() {
    for (const char* name : {"Show alignment target (crosshairs)", "Show spot alignment target"})
        if (Widget w = wSettingsDialogWidget(name)) WMUpdateField(w);
}

void target_cb(void*) {
    Settings& s = S();
    // Any result but 1 means the target did not change over, so the toggle is flipped back before
    // both target buttons are updated.
    if (PKCalibrateShowTarget(s.target) != 1) s.target = !s.target;
    refresh_targets();
}

void build_display() {
    Settings& s = S();
    // Takes the current count as this page's number and then raises it; build calls this first, so
    // Display gets the lowest number.
    s.page[SETTINGS_TAB_DISPLAY] = s.page_count++;
    remember("Display", WMStartTabPage("Display"));
    std::vector<std::string> modes(std::begin(kDisplayModes), std::end(kDisplayModes));
    s.mode_list.set(modes);
    std::vector<std::string> windows;
    char text[16];
    // Offers windows 21 to 70, 50 entries. The "%3d" format has to stay the same as in
    // vRefreshSettingsDialog, so that the shown text equals a list entry.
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

    // One row for each toggle. The label is also the name under which the widget is remembered, so
    // changing a label means changing the lookups too, such as the one for "Auto intensity scale"
    // in vSetAutoIntensityScale.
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
    // The group ties a toggle to others that WMUpdateGroup updates together; the target toggle has
    // group 0 and is updated by name in refresh_targets instead.
    for (const Toggle& t : toggles) {
        remember(t.label, WMAddToggleButton(t.label, t.variable, t.fn, nullptr, 0, t.group));
        // The tip goes through "%s" so that a percent sign in it would be shown as it stands.
        WMAddToolTip("%s", t.tip);
        WMNewRow();
    }
    WMEndTabPage();
}

}  // namespace settings
