#pragma once
// TIRF illumination: one depth per laser of the laser module (and an All
// row), the controller's TIRF motor and per-laser stops, the back-aperture
// focus per lens, the window "TIRF Illumination Settings", and its
// continuous acquisition with optional continuous illumination. X thread
// only.

#ifdef __cplusplus
extern "C" {
#endif

// 0 when the depth tables exist or were just made, -1 without TIRF.
int iInitTIRFDepths(void);
int iTIRFDepthsReady(void);
// current, Block, marker, unused, Epifluorescence; each may be NULL. 0 or -1.
int iGetTIRFZInfo(float* current, float* block, float* marker, float* fourth, float* epi);
float fGetTIRFDepth(int laser);
float fGetTIRFZPosition(void);
// `row` -1: the active laser's; the All row is the laser count.
int iSetTIRFDepth(int row, int apply_to_all, int send, float depth);
int iSetTIRFDepthInRange(int laser, float depth);
int iSetActiveTIRFDepth(float depth);
// The All flag (one depth for every laser).
int iGetTIRFAll(void);
void vSetTIRFAll(int flag);
// A depth field's entry for `row`: cut to the step and applied.
void vTIRFDepthField_cb(int row, float value);
// A depth slider of `row` at step `value` (Block + value x 2.5): applied
// while dragged too; the image follows only the final change.
void vTIRFSlider_cb(int row, int value, int final_change);
// The window's buttons and toggles.
void vTIRFBlock_cb(void);
void vTIRFEpifluorescence_cb(void);
void vTIRFRestore_cb(void);
void vTIRFAllToggle_cb(void);
void vTIRFLaserToggle_cb(int laser);
void vTIRFAcquire_cb(void);
void vTIRFSettingsDone_cb(void);
int iTIRFAcquireWithLaser(int laser);
// The first laser chosen in the window, -1 none.
int iTIRFChosenLaser(void);
void vTIRFChooseLaser(int laser);

void vUpdateTIRFSettingsFields(void);
void vRefreshTIRFSettings(void);
// 1 when there is no TIRF or no laser, else 0 (window shown).
int iShowTIRFSettingsWindow(void);
void vUpdateLaserPathSplitLabels(int send);
int iGetLaserPathSplit(void);
void vSetLaserPathSplit(int percent);

// Back-aperture focus of the TIRF objective.
void vGetTIRFZMotorInfo(float* position, float* minimum, float* maximum);
void vInitBackApertureFocus(void);
float fGetBackApertureFocus(int lens_id);
void vSetBackApertureFocus(int lens_id, int move, float value);
int iGetBackApertureLocked(void);
void vTIRFBackApertureLock_cb(void);
// The window's back-aperture field entry (stores and moves the active lens).
void vTIRFBackApertureEntered(float value);

// Continuous acquisition of the TIRF window and continuous illumination.
int iTIRFStartContinuous(int laser);
void vTIRFContinuousAcquire_cb(void);
void vStopTIRFContinuousAcquire(void);
void vStopContinuousIllumination(void);
void vContinuousIllumination_cb(void);
int iContinuousIllumination_wp(void);
int iTIRFContinuousRunning(void);
int iGetContinuousIlluminationWanted(void);
void vSetContinuousIlluminationWanted(int flag);

// Forgets the tables, window state and loop (tests).
void vResetTIRFForTesting(void);

#ifdef __cplusplus
}
#endif
