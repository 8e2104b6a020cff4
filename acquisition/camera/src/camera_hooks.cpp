// The camera module's functions as the lower modules' hooks, registered
// whenever the module is linked (its link options keep this file).

#include "camera/camera_module.h"
#include "camera/single_exposures.h"
#include "core/camera_hooks.h"
#include "camera/run_support.h"

namespace {

int camera_values(int camera, float* min_exposure, float* max_exposure, int* gain_index) {
    if (camera < 1 || camera > K3DCAM_MAX_CAMERAS || !gsCam[camera - 1]) return 0;
    const CamInfo* info = gsCam[camera - 1];
    if (min_exposure) *min_exposure = info->min_exposure;
    if (max_exposure) *max_exposure = info->max_exposure;
    if (gain_index) *gain_index = info->gain_index;
    return 1;
}

int register_hooks() {
    K3DCameraHooks hooks{};
    hooks.acquire_image_fast = iAcquireImageFast;
    hooks.get_simple_stack = K3DCamGetSimpleStack;
    hooks.camera_values = camera_values;
    hooks.configure = K3DCamConfigure;
    hooks.update_screen = K3DCommandUpdateScreen;
    vSetCameraHooks(&hooks);
    return 1;
}

}  // namespace

// Set before main; named so that the library's link options keep it.
extern "C" const int giCameraHooksRegistered = register_hooks();
