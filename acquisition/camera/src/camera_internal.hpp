#pragma once
// What the camera module's source files share: the module's message sinks,
// the last set exposure, the last-image buffer and the record accessors.

#include <stdint.h>

#include <cmath>

#include "camera/camera_module.h"
#include "camera/last_image.hpp"
#include "core/ccd_record.h"
#include "core/keywords.h"

namespace k3dcam {

inline bool debug_on() {
    return iDebugFlag && *iDebugFlag > 0;
}
inline bool verbose_on() {
    return verbose && *verbose;
}
inline void set_status(int value) {
    if (cmd_status) *cmd_status = value;
}

// Dispatches a line and keeps the caller's status.
inline void dispatch(const char* line) {
    const int32_t saved = cmd_status ? *cmd_status : 1;
    CCDSendCommand(line, 1);
    if (cmd_status) *cmd_status = saved;
}

inline int camera_number() {
    return giCamNum ? *giCamNum : 1;
}

inline const CamInfo* camera_record() {
    const int n = camera_number();
    return n >= 1 && n <= K3DCAM_MAX_CAMERAS ? gsCam[n - 1] : nullptr;
}

// The current camera's largest pixel value, 2^bits - 1.
inline float saturation_level() {
    const CamInfo* cam = camera_record();
    if (!cam) return 4095.0f;
    if (cam->saturation_value > 0) return cam->saturation_value;
    return float(std::ldexp(1.0, cam->bits_per_pixel > 0 ? cam->bits_per_pixel : 12) - 1.0);
}

inline float current_exposure() {
    return gfExposure ? *gfExposure : 0.0f;
}

// Dialogs through the module's sinks (the form library without them).
void error(const char* text);
void warning(const char* text);
void post_info(const char* text, int seconds);

// The exposure the single exposures last handed to the camera library
// (seconds; negative before the first).
float last_set_exposure();
void set_last_set_exposure(float exposure);

// The last image went to a data window, which frees it.
void mark_last_pic_shown();

// The find-exposure dialog's target range (25 .. 2^bits - 1 of the current
// camera, refreshed by each configuration of it).
void target_range(float* minimum, float* maximum);

// The dialog's OK with `target`: the exposure search over the first pair
// and, while the detector responds too little, the further pairs; warns
// of the outcome. The last search result, or -2 when the target is out of
// range (after the range warning).
int find_exposure_from_dialog(float target);

}  // namespace k3dcam
