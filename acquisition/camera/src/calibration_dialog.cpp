// The calibration dialogs of the Calibration menu. This build does not
// carry them yet: each says so.

#include "camera/calibration_dialog.h"

#include "formkit/formkit.h"

extern "C" {

void K3DShowCalibrationDialog(void) {
    WMShowWarning("Make Calibration is not available in this build.");
}

void K3DReadCalibrationTable(void) {
    WMShowWarning("Read Calibration is not available in this build.");
}

void K3DShowCalibrationManager(void) {
    WMShowWarning("Manage Calibration is not available in this build.");
}

}  // extern "C"
