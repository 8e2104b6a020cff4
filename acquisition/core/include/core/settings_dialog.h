#pragma once
// The settings dialog and the snapshot dialog as the main window opens
// them. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// Shows the settings dialog: page -1 on its current tab, 0 and above on
// that tab; -2 only builds it. This build has no settings dialog yet: any
// page from -1 up says so.
void K3DShowSettingsDialog(int page);
// The auto intensity scale switch: "AUTOSCALE ON|OFF"; switching it on
// with statistics off switches statistics on ("STATS ON", noted once a
// session); then "UPDATESCR".
void vSetAutoIntensityScale(int flag);
// Builds (once) and shows the snapshot dialog; 1.
int K3DShowSnapshotDialog(void);

#ifdef __cplusplus
}
#endif
