// The main window's and the dialogs' functions as the lower modules' hooks.

#include "app/main_window.h"
#include "app/settings_dialog.h"
#include "core/window_hooks.h"
#include "program_internal.hpp"

namespace k3d {

// Fills one table with the window and dialog functions and hands it over in a single
// vSetWindowHooks call. iScanoraMain runs this before attaching to Celestor, so the hooks are set
// before any window is built.
void register_window_hooks() {
    // Value-initialized, so a hook not assigned below stays null.
    K3DWindowHooks hooks{};
    hooks.stop_continuous_acquire = stop_continuous_acquire;
    hooks.draw_hist_threshold_bars = vDrawHistThresholdBars;
    hooks.set_pixel_size_label = vSetPixelSizeLabel;
    hooks.refresh_spot_emission_combo = vRefreshSpotEmissionCombo;
    hooks.refresh_autofocus_channel_combo = vRefreshAutofocusChannelCombo;
    hooks.refresh_snapshot_channels = vRefreshSnapshotChannels;
    hooks.show_settings_dialog = K3DShowSettingsDialog;
    hooks.settings_page_number = iSettingsPageNumber;
    hooks.settings_autofocus_automatic = iSettingsAutofocusAutomatic;
    hooks.show_snapshot_dialog = K3DShowSnapshotDialog;
    // Adapts a two-argument function to a hook that passes just the form.
    hooks.create_image_popup = [](Widget form) { vCreateMainPopupMenu(form, nullptr); };
    vSetWindowHooks(&hooks);
}

}  // namespace k3d
