// The camera module behind function pointers it registers.

#include "core/camera_hooks.h"

namespace {

// Forwards camera calls to functions registered at run time, through one static table of pointers.
// While a pointer is null its call gives a fixed answer: -1 for the fast acquire, 1 for the stack
// and configure calls, 0 for the camera values, and nothing for the screen update.
K3DCameraHooks g_hooks{};

}  // namespace

extern "C" {

void vSetCameraHooks(const K3DCameraHooks* hooks) {
    // Copied, so the caller's struct may go after the call; NULL clears the whole table.
    g_hooks = hooks ? *hooks : K3DCameraHooks{};
}

int iCamAcquireImageFast(const char* exposure) {
    return g_hooks.acquire_image_fast ? g_hooks.acquire_image_fast(exposure) : -1;
}

int iCamGetSimpleStack(int stream, int sections, int ex, int em, int nd, int shutter, float zstep,
                       float zbacklash, float exposure, int shutter_type) {
    return g_hooks.get_simple_stack
               ? g_hooks.get_simple_stack(stream, sections, ex, em, nd, shutter, zstep, zbacklash,
                                          exposure, shutter_type)
               : 1;
}

int iCamGetCameraValues(int camera, float* min_exposure, float* max_exposure, int* gain_index) {
    return g_hooks.camera_values
               ? g_hooks.camera_values(camera, min_exposure, max_exposure, gain_index)
               : 0;
}

int iCamConfigure(int camera) {
    return g_hooks.configure ? g_hooks.configure(camera) : 1;
}

void vCamUpdateScreen(int change_scale, int histogram) {
    if (g_hooks.update_screen) g_hooks.update_screen(change_scale, histogram);
}

}  // extern "C"
