#pragma once
// The camera module as the modules below it reach it: one image taken at
// once, a Z stack of single exposures, a camera's exposure range and gain,
// the configuration of a camera and the screen update after an image. The
// camera module registers its functions before main wherever it is linked;
// without it a call does nothing and answers failure. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

typedef struct K3DCameraHooks {
    int (*acquire_image_fast)(const char* exposure);
    int (*get_simple_stack)(int stream, int sections, int ex, int em, int nd, int shutter,
                            float zstep, float zbacklash, float exposure, int shutter_type);
    int (*camera_values)(int camera, float* min_exposure, float* max_exposure, int* gain_index);
    int (*configure)(int camera);
    void (*update_screen)(int change_scale, int histogram);
} K3DCameraHooks;

// Copies `hooks` (NULL: none); a NULL member does nothing.
void vSetCameraHooks(const K3DCameraHooks* hooks);

// iAcquireImageFast: 1, or -1 (also without the camera module).
int iCamAcquireImageFast(const char* exposure);
// K3DCamGetSimpleStack: 0, or non-zero (1 without the camera module).
int iCamGetSimpleStack(int stream, int sections, int ex, int em, int nd, int shutter, float zstep,
                       float zbacklash, float exposure, int shutter_type);
// The exposure range (s) and 1-based gain index of 1-based camera `camera`
// (NULL outputs skipped): 1, or 0 when the module keeps no record for it
// (also without the camera module; the outputs are then left alone).
int iCamGetCameraValues(int camera, float* min_exposure, float* max_exposure, int* gain_index);
// K3DCamConfigure: 0, or 1 (also without the camera module).
int iCamConfigure(int camera);
// K3DCommandUpdateScreen (nothing without the camera module).
void vCamUpdateScreen(int change_scale, int histogram);

#ifdef __cplusplus
}
#endif
