// The camera module's functions as the lower modules' hooks, registered
// whenever the module is linked (its link options keep this file).

#include "camera/single_exposures.h"
#include "core/camera_hooks.h"

namespace {

int register_hooks() {
    K3DCameraHooks hooks{};
    hooks.acquire_image_fast = iAcquireImageFast;
    hooks.get_simple_stack = K3DCamGetSimpleStack;
    vSetCameraHooks(&hooks);
    return 1;
}

}  // namespace

// Set before main; named so that the library's link options keep it.
extern "C" const int giCameraHooksRegistered = register_hooks();
