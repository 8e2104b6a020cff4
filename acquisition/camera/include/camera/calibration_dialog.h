#pragma once
// The calibration dialogs the main window's Calibration menu opens. X
// thread only.

#include <X11/Intrinsic.h>

#ifdef __cplusplus
extern "C" {
#endif

// Builds (once) and shows the calibration dialog ("Make...").
void K3DShowCalibrationDialog(void);
// Loads calibration tables chosen by the operator ("Read...").
void K3DReadCalibrationTable(void);
// The table manager ("Manage...").
void K3DShowCalibrationManager(void);

// The calibration dialog's buttons "Calibrate", "Save" and "Done".
void vCollectData(void);
void vSaveCalibration_cb(void);
void vCalibrationDone_cb(void);
// "K3DSelectCalibrationFiles": loads tables chosen in the data folder.
void vShowCalibrationLoadDialog(void);
// Whether the load dialog lists `path`: a sub-folder, or a ".cal" file whose
// name (every trailing ".cal" removed) is not that of a loaded table.
int iCalibrationFileFilter(const char* path);
// "K3DCalibrationTables": lists, describes, activates and unloads tables.
void vShowCalibrationTablesDialog(void);
// Callback of a selection dialog of the tables ("name WxHxB-Ex-Em"): OK
// writes the table the chosen text's first word names into the data folder.
void wrtcorf(Widget dialog, XtPointer data, XtPointer selection);

#ifdef __cplusplus
}
#endif
