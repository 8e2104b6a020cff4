// Visits of the sample marks, the near-limit warning, the protocol moves
// and centring on a picked pixel.

#include "stage/stage_controls.h"

#include <sys/time.h>

#include <cfloat>
#include <cmath>

#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "core/data_windows.h"
#include "core/main_window.h"
#include "core/status_area.h"
#include "formkit/formkit.h"
#include "macro/macro_run_state.h"
#include "stage/stage_keywords.h"
#include "stage/stage_limits.h"
#include "stage_internal.hpp"

namespace {

double wall_clock() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return double(tv.tv_sec) + double(tv.tv_usec) * 1e-6;
}

double (*g_clock)() = wall_clock;
double g_last_warning = -1e30;

int lmc_state() {
    int state = 1;
    K3DGetCurrentLMCState(&state);
    return state;
}

int visit_z(float target) {
    if (iPCIsEmulator()) {
        stage::z() = target;
        vDoLMC(0);
    } else {
        stage::controller("AZ,%.3f,%d", double(target), lmc_state());
        vResetSectionZStart();
    }
    vApplyActiveShutters();
    stage::send("CCD");
    return 1;
}

}  // namespace

extern "C" {

int iVisitZTop(void) {
    const float top = fGetZTopMark();
    if (top == FLT_MAX) {
        vRefreshStageGUI();
        return 0;
    }
    return visit_z(top);
}

int iVisitZBottom(void) {
    const float bottom = fGetZBottomMark();
    if (bottom == FLT_MAX) {
        vRefreshStageGUI();
        return 0;
    }
    return visit_z(bottom);
}

int iMoveZToSampleMiddle(void) {
    const float top = fGetZTopMark(), bottom = fGetZBottomMark();
    if (top == FLT_MAX || bottom == FLT_MAX) {
        vRefreshStageGUI();
        return 0;
    }
    return visit_z(std::fmin(top, bottom) + std::fabs(bottom - top) / 2);
}

void vSetStageControlsClock(double (*clock)(void)) {
    g_clock = clock ? clock : wall_clock;
    g_last_warning = -1e30;
}

int iCheckStageZNearLimit(void) {
    const float lower = fGetStageZLowerLimit(), upper = fGetStageZUpperLimit();
    const float margin = 0.05f * (upper - lower);
    const float z = stage::z();
    if (z <= upper - margin && z >= lower + margin) return 0;
    const double now = g_clock();
    if (now - g_last_warning < 30.0) return 0;
    g_last_warning = now;
    WMShowWarning(
        "Warning: The current stage Z coordinate is near one\nof the stage's Z travel limits. "
        "Consider using the\n\"Zero the Stage Z\" procedure from the Options Menu\nto put the "
        "stage in its optimal working range.");
    return 1;
}

void vCenterStageXY(void) {
    stage::controller("AXY,0.0,0.0,1");
    if (iPCIsEmulator()) {
        stage::x() = 0;
        stage::y() = 0;
    }
    stage::notify("UPDATESTAGEGUI");
}

void vZeroStageZ(void) {
    stage::controller("AZ,0.0,1");
    if (iPCIsEmulator()) stage::z() = 0;
    stage::notify("UPDATESTAGEGUI");
}

int iCenterStageOnPixel(int px, int py, int width, int height) {
    const float p = fGetPixelSizeUm();
    const float dx = p * float(width / 2 - px), dy = p * float(height / 2 - py);
    float x = 0, y = 0;
    int ok;
    if (iGetShownImagePosition(nullptr, &x, &y, nullptr))
        ok = stage::controller("AXY,%.3f,%.3f,%d", double(x + dx), double(y + dy), lmc_state());
    else
        ok = stage::controller("RXY,%.3f,%.3f,%d", double(dx), double(dy), lmc_state());
    vSetMainStatusf("Done.\n");
    return ok;
}

}  // extern "C"
