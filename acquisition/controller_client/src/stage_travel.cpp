// The stage's travel limits read from the controller.

#include "controller_client/stage_travel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "controller_client/pctalk.h"
#include "record_access.hpp"

namespace {

// Asks the controller for the stage's travel with "IC GET_LIM" and answers from it whether a plate
// fits and whether an XY position is reachable. Two values are cached separately: the plate answer
// and the six limits. iReadStageLimits can refresh both, while iStageCanHoldPlate fills the plate
// answer alone, so the limit getters give the initial values until iReadStageLimits has run.
// vResetStageLimits puts both back to their starting state.
constexpr float kPlateWidthUm = 102208.0f;
constexpr float kPlateHeightUm = 68384.0f;

int plate_answer = -1;  // -1 until the limits were asked for

// X min, X max, Y min, Y max, Z lower, Z upper.
float g_travel[6] = {0, 0, 0, 0, -500, 500};

}  // namespace

extern "C" {

int iStageLimitsHoldPlate(const char* reply) {
    float limits[6] = {};
    if (!reply || std::sscanf(reply, "%f,%f,%f,%f,%f,%f", &limits[0], &limits[1], &limits[2],
                              &limits[3], &limits[4], &limits[5]) != 6)
        return 0;
    // The spans count, not the end points, and fabs accepts limits given in either order. X from
    // -49600 to 65000 spans 114600 and Y from -45000 to 45000 spans 90000, so such a stage holds
    // the plate.
    return std::fabs(limits[1] - limits[0]) >= kPlateWidthUm &&
           std::fabs(limits[3] - limits[2]) >= kPlateHeightUm;
}

int iStageCanHoldPlate(void) {
    if (plate_answer >= 0) return plate_answer;
    // Stored before asking, so an emulator or a failed command is remembered as "no" and the
    // controller is not asked on each call.
    plate_answer = 0;
    if (iPCIsEmulator()) return plate_answer;
    if (pcrec::dispatch("IC GET_LIM")) plate_answer = iStageLimitsHoldPlate(pcrec::response());
    return plate_answer;
}

void vResetStageLimits(void) {
    plate_answer = -1;
    const float initial[6] = {0, 0, 0, 0, -500, 500};
    std::copy(initial, initial + 6, g_travel);
}

int iReadStageLimits(void) {
    if (iPCIsEmulator()) {
        const float emulated[6] = {-49600, 65000, -45000, 45000, -500, 500};
        std::copy(emulated, emulated + 6, g_travel);
        return 1;
    }
    const int ok = pcrec::dispatch("IC GET_LIM");
    if (ok) {
        float read[6] = {};
        if (const char* reply = pcrec::response())
            std::sscanf(reply, "%f,%f,%f,%f,%f,%f", &read[0], &read[1], &read[2], &read[3],
                        &read[4], &read[5]);
        std::copy(read, read + 6, g_travel);
        plate_answer = iStageLimitsHoldPlate(pcrec::response());
    }
    return ok;
}

void vGetStageXYLimits(float* xMin, float* xMax, float* yMin, float* yMax) {
    if (xMin) *xMin = g_travel[0];
    if (xMax) *xMax = g_travel[1];
    if (yMin) *yMin = g_travel[2];
    if (yMax) *yMax = g_travel[3];
}

// Both ends count as inside. Before any read, X and Y limits are all 0 and only (0, 0) passes.
int iXYInsideStageLimits(float x, float y) {
    return x >= g_travel[0] && x <= g_travel[1] && y >= g_travel[2] && y <= g_travel[3];
}

float fGetStageZLowerLimit(void) {
    return g_travel[4];
}

float fGetStageZUpperLimit(void) {
    return g_travel[5];
}

}  // extern "C"
