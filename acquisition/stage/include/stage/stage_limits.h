#pragma once
// The stage's travel as the controller reports it, and the dialogs and
// windows of the stage controls that the main window opens. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// 1 when the stage's X travel is at least 102208 um and its Y travel at
// least 68384 um (a microtiter plate fits), else 0 (also when the limits
// cannot be read, or the controller is emulated). Read once with
// "IC GET_LIM"; later calls return the first answer.
int iStageCanHoldPlate(void);
// Parses a GET_LIM reply "xmin,xmax,ymin,ymax,zmin,zmax" (um) into the
// answer of iStageCanHoldPlate; 0 for a reply that does not hold six numbers.
int iStageLimitsHoldPlate(const char* reply);
// Forgets the first answer (tests).
void vResetStageLimits(void);

// Adds the stage toolbar and its step fields to the form being built; 0,
// non-zero on failure.
int K3DStageCreateToolbar(void);
// The microtiter plate viewer (flag kept for the viewer).
void K3DShowPlateViewer(int flag);
// The "Zero the Stage Z" and "Center the Stage XY" dialogs.
void vShowZeroStageZDialog(void);
void vShowCenterStageXYDialog(void);

#ifdef __cplusplus
}
#endif
