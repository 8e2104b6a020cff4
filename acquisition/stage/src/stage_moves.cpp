// Manual stage steps and their deferred lost-motion compensation.

#include <X11/Intrinsic.h>

#include <cstdio>

#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "controller_client/shutters.h"
#include "formkit/formkit.h"
#include "core/macro_run_state.h"
#include "stage/pending_moves.h"
#include "stage/stage_keywords.h"
#include "stage/stage_limits.h"
#include "stage_internal.hpp"

namespace {

// Makes manual stage steps and puts off lost-motion compensation and exposure until a burst of
// steps has ended. A step asks whether the experiment allows it, cancels its axis group's pending
// time-out, moves, refreshes the GUI and calls after_step. That starts a new time-out, which later
// runs vDoXYLMC or vDoZLMC, or exposes at once when compensation is off. XtCall carries a plain
// callback through Xt until the trampoline frees it. The timer functions sit in g_timer and can be
// replaced.
struct XtCall {
    void (*fn)(void*);
    void* data;
};

void xt_trampoline(XtPointer client, XtIntervalId*) {
    XtCall* call = static_cast<XtCall*>(client);
    // An Xt time-out fires once, so the record is freed here. It is copied first because the
    // callback runs after the delete.
    const XtCall copy = *call;
    delete call;
    copy.fn(copy.data);
}

unsigned long xt_add(unsigned long ms, void (*fn)(void*), void* data) {
    XtAppContext app = WMRetAppContext();
    // Without an application context no time-out can be made; 0 tells after_step to act at once.
    if (!app) return 0;
    return XtAppAddTimeOut(app, ms, xt_trampoline, new XtCall{fn, data});
}

void xt_remove(unsigned long id) {
    // A removed time-out never runs; its small call record is left.
    if (id) XtRemoveTimeOut(static_cast<XtIntervalId>(id));
}

const StageTimer kXtTimer = {xt_add, xt_remove};
StageTimer g_timer = kXtTimer;

unsigned long g_xy_timeout = 0;  // giDoXY_LMC_timeout
unsigned long g_z_timeout = 0;   // giDoZ_LMC_timeout

bool lmc_on() {
    int state = 1;
    K3DGetCurrentLMCState(&state);
    return state != 0;
}

void expose() {
    vApplyActiveShutters();
    stage::send("CCD");
}

void cancel(unsigned long& id) {
    if (id) g_timer.remove(id);
    id = 0;
}

void run_xy(void*) {
    g_xy_timeout = 0;
    vDoXYLMC();
}

void run_z(void*) {
    g_z_timeout = 0;
    vDoZLMC();
}

// After a step: expose now, or compensate and expose once the burst ends.
void after_step(unsigned long& id, void (*fn)(void*)) {
    if (!lmc_on()) {
        expose();
        return;
    }
    id = g_timer.add(STAGE_LMC_DELAY_MS, fn, nullptr);
    // No timer was started, so compensation and exposure run now instead of being lost.
    if (!id) fn(nullptr);
}

void step_z(float delta) {
    if (!iExperimentAllowsRequest(2, 1)) return;
    cancel(g_z_timeout);
    if (iPCIsEmulator()) {
        stage::z() += delta;
    } else {
        // The last field 0 leaves out the compensation, which follows from the time-out through
        // vDoLMC.
        stage::controller("RZ,%.3f,0", double(delta));
        stage::notify("GETZ");
        vResetSectionZStart();
    }
    vRefreshStageGUI();
    after_step(g_z_timeout, run_z);
}

}  // namespace

extern "C" {

void vSetStageTimer(const StageTimer* timer) {
    g_timer = timer ? *timer : kXtTimer;
    // Ids mean something only to the timer that issued them, so none is carried over to the new
    // one.
    g_xy_timeout = 0;
    g_z_timeout = 0;
}

// Compensates early but does not expose. If both are pending, the single XY call serves for both.
// Returns 1 when anything was pending.
int iFlushPendingLMC(void) {
    const bool xy = g_xy_timeout != 0, z = g_z_timeout != 0;
    if (xy) {
        cancel(g_xy_timeout);
        vDoLMC(1);
    }
    if (z) {
        cancel(g_z_timeout);
        if (!xy) vDoLMC(0);
    }
    return xy || z;
}

void vMoveStageXYStep(int direction) {
    if (!iExperimentAllowsRequest(2, 1)) return;
    cancel(g_xy_timeout);
    const float xstep = gfGUI_XStep ? *gfGUI_XStep : 0, ystep = gfGUI_YStep ? *gfGUI_YStep : 0;
    float dx = 0, dy = 0;
    switch (direction) {
        case 0:
            dy = -ystep;
            break;
        case 1:
            dy = ystep;
            break;
        case 2:
            dx = -xstep;
            break;
        case 3:
            dx = xstep;
            break;
        default:
            return;
    }
    // Checked before anything is sent, on the position the step would reach, not the present one.
    if (!iXYInsideStageLimits(stage::x() + dx, stage::y() + dy)) {
        WMShowWarning("Requested location is outside of the stage boundaries.");
        return;
    }
    if (iPCIsEmulator()) {
        stage::x() += dx;
        stage::y() += dy;
    } else {
        if (direction < 2)
            stage::controller("RY,%.3f,0", double(dy));
        else
            stage::controller("RX,%.3f,0", double(dx));
        stage::notify("GETXYZ");
    }
    vRefreshStageGUI();
    after_step(g_xy_timeout, run_xy);
}

void vMoveStageZUp(void) {
    step_z(-(gfGUI_ZStep ? *gfGUI_ZStep : 0));
}

void vMoveStageZDown(void) {
    step_z(gfGUI_ZStep ? *gfGUI_ZStep : 0);
}

void vDoXYLMC(void) {
    g_xy_timeout = 0;
    vDoLMC(1);
    expose();
}

void vDoZLMC(void) {
    g_z_timeout = 0;
    vDoLMC(0);
    expose();
}

void vTakeStageImage(void) {
    const float exposure = gfExposure ? *gfExposure : 0;
    // The exposure is passed rounded to whole units: 2.4 gives 2 and 2.5 gives 3.
    if (!iExperimentAllowsRequest(static_cast<int>(exposure + 0.5f), 1)) return;
    vApplyActiveShutters();
    int32_t* display = giDisplayImagesFlag;
    const int32_t kept = display ? *display : 0;
    // Forces the display on for this one image; the user's setting is put back below.
    if (display) *display = 1;
    const int frames = iFramesToAvg ? *iFramesToAvg : 1;
    if (frames < 2)
        stage::send("CCD");
    else
        stage::send("AVG %d,%.6f", frames, double(exposure));
    if (display) *display = kept;
}

}  // extern "C"
