#pragma once
// The settings dialog "K3DSettings" (tabs Display, Files, Imaging and, as
// the hardware has them, Illumination, Autofocus, Lasers, Misc) and the
// snapshot dialog "Scanora3D Snapshot". X thread only.

#include "core/window_hooks.h"

#ifdef __cplusplus
extern "C" {
#endif

// Builds the dialog when needed, selects tab `page` when it exists,
// refreshes every field and shows the window for page -1 (current tab) and
// above; -2 only builds and refreshes (and registers ^UPDATESETTINGSGUI).
void K3DShowSettingsDialog(int page);
// The page number the dialog gave a tab when it was built; -1 before the
// build and for a tab the hardware does not call for.
int iSettingsPageNumber(int tab);
// Number of pages (0 before the build).
int iSettingsPageCount(void);
// The Autofocus page's "Automatically determine parameters" flag; 0 while
// the page does not exist.
int iSettingsAutofocusAutomatic(void);
// Refreshes every field from the program state (^UPDATESETTINGSGUI).
void vRefreshSettingsDialog(void);
// The auto intensity scale switch: "AUTOSCALE ON|OFF"; switching it on
// with statistics off switches statistics on ("STATS ON", noted once a
// session); then "UPDATESCR".
void vSetAutoIntensityScale(int flag);
// Rebuild the spot-alignment emission list and the autofocus channel list
// after the filter names changed; nothing while they do not exist.
void vRefreshSpotEmissionCombo(void);
void vRefreshAutofocusChannelCombo(void);
// Refreshes the Lasers tab; nothing without it.
void vRefreshLaserSettings(void);

// Builds (once) and shows the snapshot dialog; 1.
int K3DShowSnapshotDialog(void);
// Rebuilds the snapshot dialog's five channel lists; nothing before it is
// built.
void vRefreshSnapshotChannels(void);

#ifdef __cplusplus
}
#endif
