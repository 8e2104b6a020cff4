#pragma once
// The stage's travel (read by the controller link) and the dialogs and
// windows of the stage controls that the main window opens. X thread only.

#include "controller_client/stage_travel.h"

#ifdef __cplusplus
extern "C" {
#endif

// Adds the stage toolbar and its step fields to the form being built; 0,
// non-zero on failure.
int K3DStageCreateToolbar(void);
// The microtiter plate viewer (stage/plate_viewer.h): select mode when
// `mode` is non-zero, else visit mode.
int K3DShowPlateViewer(int mode);
// The "Zero the Stage Z" and "Center the Stage XY" dialogs.
void vShowZeroStageZDialog(void);
void vShowCenterStageXYDialog(void);

#ifdef __cplusplus
}
#endif
