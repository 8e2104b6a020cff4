// The stage module's functions as the lower modules' hooks, registered
// whenever the module is linked (its link options keep this file).

#include "core/stage_hooks.h"
#include "stage/plate_viewer.h"
#include "stage/stage_points.h"

namespace {

void remove_point(int number) {
    const int position = iFindStagePointByNumber(number);
    if (position >= 0) vRemoveStagePoint(position);
}

int register_hooks() {
    K3DStageHooks hooks{};
    hooks.clear_point_list = vClearPointListWidget;
    hooks.fetch_point = iFetchPointFromController;
    hooks.remove_point = remove_point;
    hooks.reset_plate_focus_hold = vResetPlateFocusHoldState;
    vSetStageHooks(&hooks);
    return 1;
}

}  // namespace

// Set before main; named so that the library's link options keep it.
extern "C" const int giStageHooksRegistered = register_hooks();
