// The stage's travel limits read from the controller, and the stage
// controls this build does not carry yet (the stage toolbar, the plate
// viewer and the zero-Z and centre-XY dialogs), which say so.

#include "stage/stage_limits.h"

#include <cstdio>

#include "controller_client/pctalk.h"
#include "formkit/formkit.h"
#include "stage_internal.hpp"

namespace {

constexpr float kPlateWidthUm = 102208.0f;
constexpr float kPlateHeightUm = 68384.0f;

int plate_answer = -1;  // -1 until the limits were asked for

void not_available(const char* item) {
    WMShowWarning("%s is not available in this build.", item);
}

}  // namespace

extern "C" {

int iStageLimitsHoldPlate(const char* reply) {
    float limits[6] = {};
    if (!reply || std::sscanf(reply, "%f,%f,%f,%f,%f,%f", &limits[0], &limits[1], &limits[2],
                              &limits[3], &limits[4], &limits[5]) != 6)
        return 0;
    return limits[1] - limits[0] >= kPlateWidthUm && limits[3] - limits[2] >= kPlateHeightUm;
}

int iStageCanHoldPlate(void) {
    if (plate_answer >= 0) return plate_answer;
    plate_answer = 0;
    if (iPCIsEmulator()) return plate_answer;
    const int kept = stage::status();
    if (stage::controller("GET_LIM")) plate_answer = iStageLimitsHoldPlate(stage::response());
    stage::set_status(kept);
    return plate_answer;
}

void vResetStageLimits(void) {
    plate_answer = -1;
}

int K3DStageCreateToolbar(void) {
    return 0;
}

void K3DShowPlateViewer(int) {
    not_available("Microtiter Plate Viewer");
}

void vShowZeroStageZDialog(void) {
    not_available("Zero the Stage Z");
}

void vShowCenterStageXYDialog(void) {
    not_available("Center the Stage XY");
}

}  // extern "C"
