#pragma once
// The camera module as the modules below it reach it: one image taken at
// once and a Z stack of single exposures. The camera module registers its
// functions before main wherever it is linked; without it a call does
// nothing and answers failure. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

typedef struct K3DCameraHooks {
    int (*acquire_image_fast)(const char* exposure);
    int (*get_simple_stack)(int stream, int sections, int ex, int em, int nd, int shutter,
                            float zstep, float zbacklash, float exposure, int shutter_type);
} K3DCameraHooks;

// Copies `hooks` (NULL: none); a NULL member does nothing.
void vSetCameraHooks(const K3DCameraHooks* hooks);

// iAcquireImageFast: 1, or -1 (also without the camera module).
int iCamAcquireImageFast(const char* exposure);
// K3DCamGetSimpleStack: 0, or non-zero (1 without the camera module).
int iCamGetSimpleStack(int stream, int sections, int ex, int em, int nd, int shutter, float zstep,
                       float zbacklash, float exposure, int shutter_type);

#ifdef __cplusplus
}
#endif
