#pragma once
// Focus hold (the Steadyline unit on the controller), the autofocus methods
// (the controller's hardware autofocus and the bright-field stack search)
// and the focus assist of Scanora3D. Everything is sent to mc770_lv through
// the IC keyword or the controller exchange. X thread only.
//
// iIsSLIOPresent, vGetDeferredSLIOMaintain and vFreeFocusSweepData are
// declared in focus/focus_hold.h. The modules below reach the focus module
// through core/focus_hooks.h, registered in src/focus_hooks.cpp.

#include "core/data_windows.h"  // iGetScanEvaluatingFlag, vSetScanEvaluatingFlag
#include "focus/focus_hold.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- focus hold ----

// 1 while SLFOCUS Enable is in force (read by the macro runner).
extern int giIsSLIOMaintenanceEnabled;
int iGetSLIOMaintenanceEnabled(void);

int iGetSLIONormalize(void);
// With `send`, "IC SLIO_SET_NORMALIZE,<flag>" goes out too.
void vSetSLIONormalize(int flag, int send);
// Factor applied to the lens's depth of field for the Calibrate step.
void vSetSLIOCalibrateStepFactor(float factor);

// The move threshold (0.1) and iteration count (1) of plate-viewer requests.
float fGetSLIOMaintainDefault(void);
int iGetSLIOMaintainCount(void);

// The look-up-table ID of the current lens, polychroic and plate type
// ("L<lens>_P_<polychroic>_M<plate>" or "..._M_slide"), at most 59
// characters; a static buffer overwritten by the next call.
const char* cGetSLIOLutId(void);
// 1 when the controller holds a sweep for the current ID, else 0.
int iSLIOFindLUT(void);

// Stores the line the macro runner issues before the next time point and
// its estimated duration (ms); replaces any earlier request.
void vSetDeferredSLIOMaintain(const char* command, int duration_ms);

// The worker of SLFOCUS: mode ("Calibrate", "Measure", "Maintain",
// "HoldAndMaintain", "Enable", "Disable", "CalibrateLUT", "EnableLUT",
// "MeasureLUT", "MoveLUT"; any case), point number (< 1: the point the
// stage stands at), max iterations, move threshold, iteration threshold.
// 0, or -1 after the mode's message.
int iSLIOFocusRequest(const char* mode, int point_number, int max_iterations, float move_threshold,
                      float iteration_threshold);
// The per-point correction of point and matrix scans: with `maintain` a
// maintain loop on set point 0, else a look-up-table move; `move_z_first`
// moves to `target_z` before. The new Z goes to `z_out` when given.
// 0, or 1 after a failure.
int iSLIOFocusAtPoint(int maintain, int max_iterations, int move_z_first, float* z_out,
                      float move_threshold, float iteration_threshold, float target_z);

// The modal "Steadyline Plate Calibration" dialog.
void vShowSLIOPlateCalibrationDialog(void);
// Home Stage Z: moves Z to 0, re-reads it and enables `start_button`
// (a Widget, NULL for none).
void vHomeStageZ_cb(void* start_button);

// ---- autofocus ----

// Method numbers of the autofocus settings.
#define AF_METHOD_AUTO 0
#define AF_METHOD_FLUORESCENCE 1
#define AF_METHOD_BRIGHTFIELD 2
#define AF_METHOD_BRIGHTFIELD_STACK 3

// The settings of the active lens (reloaded when unset or when the lens
// changed); any output may be NULL.
void vGetAutofocusSettings(int* ex_filter, float* z_step, float* z_range, int* method,
                           float* offset);
void vLoadAutofocusSettings(void);
// Stores and saves the settings for the active lens.
void vSetAutofocusSettings(int ex_filter, int method, float z_step, float z_range, float offset);
// The active lens's defaults; returns the depth of field at 500 nm.
double dGetDefaultAutofocusSettings(int* ex_filter, float* z_step, float* z_range, int* method,
                                    float* offset);
// The methods offered (3, or 4 with the bright-field stack enabled), their
// names and the default index.
void vGetBrightfieldAFSettings(int* count, const char* const** names, int* default_index);

// The autofocus of the settings dialog and the point list; 1 when it ran.
int iDoHardwareAutofocus(void);
// The autofocus at a matrix-scan position: channel, move to target Z
// first, binning, Z out, exposure, target Z, Z range. 0, or 1 on failure.
int K3DAutofocusDoMatrixSoftwareAF(int channel, int move_first, int binning, float* z_out,
                                   float exposure, float target_z, float z_range);

// The bright-field stack autofocus: 1 done, 0 failed.
int BrightFieldAF(void);
// The gradient-energy focus search on a Z stack file: the best section's
// offset from the first (index x Z spacing) goes to `best`. 0 found, 1
// failed.
int performBrightFieldAutoFocus(const char* path, float* best);
// Mode 3 only: the excitation position "POL" and the first emission
// position of wavelength -50; 1 when both exist.
int iFindDICPaths(int mode, int* polarizer, int* analyzer);

// The modal "Focus Assist" dialog.
void vShowFocusAssistDialog(void);

// ---- scan state kept beside the autofocus ----

// Excitation wavelength (nm) of the channel a localization scan acquires,
// 0 outside one.
int iGetScanExWavelength(void);
void vSetScanExWavelength(int wavelength);
// Stores megabytes per second as bytes per second and returns the bytes.
double dSetMaxDisplayRate(double megabytes_per_second);
// Bytes per second ("K3D_MAX_DISPLAY_RATE_MPS", default 2 MB/s).
double dGetMaxDisplayRate(void);

// Keyword handlers. AUTOFOCUS, AUTOFOCUS_EXP and SLFOCUS belong to the stage
// keyword table, which reaches them through core/focus_hooks.h.
void vDisplayRateMps_com(void* args);
void vAutofocus_com(void* args);
void vAutofocusExp_com(void* args);
void vSLFocus_com(void* args);

#ifdef __cplusplus
}
#endif
