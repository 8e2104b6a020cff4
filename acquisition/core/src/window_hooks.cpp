// The top module's windows behind function pointers it registers.

#include "core/window_hooks.h"

// Holds the main shell and lets the core reach the windows through function pointers registered
// with vSetWindowHooks. Each call tests its own pointer, so a partly filled table works: a missing
// entry makes the call do nothing or return a fixed default.
Widget gwMainShell = nullptr;

namespace {

K3DWindowHooks g_hooks{};

}  // namespace

extern "C" {

// The table is copied, so later changes to the caller's struct have no effect until it is
// registered again. Null clears every hook.
void vSetWindowHooks(const K3DWindowHooks* hooks) {
    g_hooks = hooks ? *hooks : K3DWindowHooks{};
}

void vStopContinuousAcquire(void) {
    if (g_hooks.stop_continuous_acquire) g_hooks.stop_continuous_acquire();
}

void vUiDrawHistThresholdBars(void) {
    if (g_hooks.draw_hist_threshold_bars) g_hooks.draw_hist_threshold_bars();
}

void vUiSetPixelSizeLabel(float microns) {
    if (g_hooks.set_pixel_size_label) g_hooks.set_pixel_size_label(microns);
}

void vUiRefreshSpotEmissionCombo(void) {
    if (g_hooks.refresh_spot_emission_combo) g_hooks.refresh_spot_emission_combo();
}

void vUiRefreshAutofocusChannelCombo(void) {
    if (g_hooks.refresh_autofocus_channel_combo) g_hooks.refresh_autofocus_channel_combo();
}

void vUiRefreshSnapshotChannels(void) {
    if (g_hooks.refresh_snapshot_channels) g_hooks.refresh_snapshot_channels();
}

void vUiShowSettingsDialog(int page) {
    if (g_hooks.show_settings_dialog) g_hooks.show_settings_dialog(page);
}

// Without a hook the answer is -1, unlike the 0 of the other calls that return a value.
int iUiSettingsPageNumber(int tab) {
    return g_hooks.settings_page_number ? g_hooks.settings_page_number(tab) : -1;
}

int iUiSettingsAutofocusAutomatic(void) {
    return g_hooks.settings_autofocus_automatic ? g_hooks.settings_autofocus_automatic() : 0;
}

int iUiShowSnapshotDialog(void) {
    return g_hooks.show_snapshot_dialog ? g_hooks.show_snapshot_dialog() : 0;
}

// A null form is dropped here and never reaches the hook.
void vUiCreateImagePopupMenu(Widget form) {
    if (g_hooks.create_image_popup && form) g_hooks.create_image_popup(form);
}

}  // extern "C"
