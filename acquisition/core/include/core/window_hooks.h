#pragma once
// The main window and the dialogs of the top module as the modules below it
// reach them. The top module registers its functions when it starts (and
// when it builds one of these windows); until then each call does nothing
// and each query answers as the window would before it is built. X thread
// only.

#include <X11/Intrinsic.h>

#ifdef __cplusplus
extern "C" {
#endif

// The top-level shell of the main window (NULL before it is built).
extern Widget gwMainShell;

// The settings dialog's tabs, for iUiSettingsPageNumber.
enum SettingsTab {
    SETTINGS_TAB_DISPLAY = 0,
    SETTINGS_TAB_FILES,
    SETTINGS_TAB_IMAGING,
    SETTINGS_TAB_ILLUMINATION,
    SETTINGS_TAB_AUTOFOCUS,
    SETTINGS_TAB_LASERS,
    SETTINGS_TAB_MISC,
    SETTINGS_TAB_COUNT
};

typedef struct K3DWindowHooks {
    // Continuous acquisition of the main window: stops it when it runs.
    void (*stop_continuous_acquire)(void);
    // The histogram's threshold bars from the display scale.
    void (*draw_hist_threshold_bars)(void);
    // The main window's pixel-size label.
    void (*set_pixel_size_label)(float microns);
    // The settings and snapshot dialogs' channel lists after a filter change.
    void (*refresh_spot_emission_combo)(void);
    void (*refresh_autofocus_channel_combo)(void);
    void (*refresh_snapshot_channels)(void);
    // The settings dialog: shown at `page`, a tab's page number (-1 before
    // the build), whether its autofocus runs automatically.
    void (*show_settings_dialog)(int page);
    int (*settings_page_number)(int tab);
    int (*settings_autofocus_automatic)(void);
    // The snapshot dialog shown.
    int (*show_snapshot_dialog)(void);
    // The image popup menu (Acquire, Snapshot..., Mark Point, ...) attached
    // to a form.
    void (*create_image_popup)(Widget form);
} K3DWindowHooks;

// Copies `hooks` (NULL: none); a NULL member does nothing.
void vSetWindowHooks(const K3DWindowHooks* hooks);

// Stops the main window's continuous acquisition when it runs.
void vStopContinuousAcquire(void);
void vUiDrawHistThresholdBars(void);
void vUiSetPixelSizeLabel(float microns);
void vUiRefreshSpotEmissionCombo(void);
void vUiRefreshAutofocusChannelCombo(void);
void vUiRefreshSnapshotChannels(void);
void vUiShowSettingsDialog(int page);
int iUiSettingsPageNumber(int tab);
int iUiSettingsAutofocusAutomatic(void);
int iUiShowSnapshotDialog(void);
void vUiCreateImagePopupMenu(Widget form);

#ifdef __cplusplus
}
#endif
