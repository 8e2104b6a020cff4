// The stage module behind function pointers it registers.

#include "core/stage_hooks.h"

namespace {

// Forwards stage calls to registered function pointers, testing each pointer first. Without one,
// the call does nothing, or returns 0 when fetching a point.
K3DStageHooks g_hooks{};

}  // namespace

extern "C" {

// Copies the table, so the caller's struct may go away afterwards; null unregisters every hook.
void vSetStageHooks(const K3DStageHooks* hooks) {
    g_hooks = hooks ? *hooks : K3DStageHooks{};
}

void vStageClearPointList(void) {
    if (g_hooks.clear_point_list) g_hooks.clear_point_list();
}

int iStageFetchPoint(int number, int replace) {
    return g_hooks.fetch_point ? g_hooks.fetch_point(number, replace) : 0;
}

void vStageRemovePoint(int number) {
    if (g_hooks.remove_point) g_hooks.remove_point(number);
}

void vStageResetPlateFocusHold(void) {
    if (g_hooks.reset_plate_focus_hold) g_hooks.reset_plate_focus_hold();
}

}  // extern "C"
