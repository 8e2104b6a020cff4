#pragma once
// The calibration dialogs the main window's Calibration menu opens. X
// thread only.

#ifdef __cplusplus
extern "C" {
#endif

// Builds (once) and shows the calibration dialog ("Make...").
void K3DShowCalibrationDialog(void);
// Reads a calibration table from a file chosen by the operator ("Read...").
void K3DReadCalibrationTable(void);
// The table manager ("Manage...").
void K3DShowCalibrationManager(void);

#ifdef __cplusplus
}
#endif
