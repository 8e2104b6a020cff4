// Acquisition services around an experiment run.

#include "core/run_support.h"

#include "core/ccd_record.h"

namespace {
// Holds the cell-tracking flag and passes the chosen camera and binning on to the shared record.
int cell_tracking = 0;
}

extern "C" {

void vStopContinuousAcquire(void) {}

void vStopContinuousIllumination(void) {}

// Cameras count from 1. A lower number returns 1 and changes nothing; 0 is returned even when
// there is no giCamNum to write.
int iUseCamera(int camera) {
    if (camera < 1) return 1;
    if (giCamNum) *giCamNum = camera;
    return 0;
}

int iSetBinning(int binning, int configure) {
    (void)configure;
    if (binning < 1) return 1;
    if (giActiveBinning) *giActiveBinning = binning;
    return 0;
}

int iGetCellTrackingActive(void) {
    return cell_tracking;
}

void vSetCellTrackingActive(int active) {
    // Any nonzero value is stored as 1.
    cell_tracking = active ? 1 : 0;
}

void vEndCellTracking(void) {
    cell_tracking = 0;
}

void K3DCommandUpdateScreen(int change_scale, int histogram) {
    (void)change_scale;
    (void)histogram;
}

}  // extern "C"
