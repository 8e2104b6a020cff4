// Post-processing state of Scanora3D: the options record of deconvolution
// during an experiment and the post-processing switch.

#include "postprocess/postprocess.h"

#include <strings.h>

#include "imwin/session.h"

extern "C" {

DeconTimeParams* gsTimeDeconParams = nullptr;
}

namespace {

DeconTimeParams params;

int method_from_setting() {
    const char* name = IWGetConfig("LV_DECON_DEFAULT_METHOD");
    if (!name) return DECON_ENHANCED_RATIO;
    if (!strcasecmp(name, "additive")) return DECON_ADDITIVE;
    if (!strcasecmp(name, "ratio")) return DECON_RATIO;
    if (!strcasecmp(name, "enhancedadditive")) return DECON_ENHANCED_ADDITIVE;
    if (!strcasecmp(name, "enhancedratio")) return DECON_ENHANCED_RATIO;
    return DECON_ENHANCED_RATIO;
}

// Option-menu position of a method: ratio, enhanced ratio, additive,
// enhanced additive.
int menu_position(int method) {
    switch (method) {
        case DECON_RATIO:
            return 0;
        case DECON_ENHANCED_RATIO:
            return 1;
        case DECON_ADDITIVE:
            return 2;
        case DECON_ENHANCED_ADDITIVE:
            return 3;
        default:
            return 1;
    }
}

}  // namespace

extern "C" {

DeconTimeParams* psGetTimeDeconParams(void) {
    if (!gsTimeDeconParams) {
        params = DeconTimeParams{};
        params.method = method_from_setting();
        params.menu_position = menu_position(params.method);
        IWGetConfigInt2("LV_DECON_NO_CYCLES", &params.cycles, 10);
        params.apply_correction = 1;
        params.normalize_intensity = 1;
        params.bleach_correction = 1;
        params.zline_correction = 1;
        params.zline_smoothing = 1;
        params.use_photosensor = 1;
        IWGetConfigBoolean2("CORRECT_USE_PHOTOSENSOR", &params.use_photosensor, 1);
        IWGetConfigInt2("CAMERA_INTENSITY_OFFSET", &params.camera_offset, 50);
        params.smoothing = 0.15f;
        params.wiener_smoothing = 0.8f;
        params.smoothing_interval = 5;
        params.wiener_enhancement = 0.9f;
        params.prefilter[0] = 0.2f;
        params.prefilter[1] = 0.05f;
        params.intensity_scale = 1.0f;
        gsTimeDeconParams = &params;
    }
    return gsTimeDeconParams;
}

}  // extern "C"
