#pragma once
// Post-processing of Scanora3D as the rest of the program sees it: the
// options of deconvolution during an experiment and the preview deconvolution
// of single frames. X thread only.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Deconvolution methods.
enum DeconMethod {
    DECON_ADDITIVE = 1,
    DECON_RATIO = 2,
    DECON_ENHANCED_ADDITIVE = 3,
    DECON_ENHANCED_RATIO = 4
};

// Options of deconvolution during an experiment (made on first use).
typedef struct DeconTimeParams {
    int32_t menu_position;  // option-menu position 0..3
    int32_t method;         // DeconMethod
    int32_t cycles;
    int32_t apply_correction;
    int32_t normalize_intensity;
    int32_t bleach_correction;
    int32_t zline_correction;
    int32_t zline_smoothing;
    int32_t use_photosensor;
    int32_t camera_offset;  // camera intensity offset
    int32_t projected;      // projected sections ("-2D"), set per job
    float smoothing;
    float wiener_smoothing;
    int32_t smoothing_interval;
    float wiener_enhancement;
    float prefilter[2];
    float intensity_scale;
} DeconTimeParams;

// The record, made on first call: method from "LV_DECON_DEFAULT_METHOD"
// ("additive", "ratio", "enhancedadditive", "enhancedratio", any case),
// else enhanced ratio; cycles from "LV_DECON_NO_CYCLES" (10), photosensor use
// from "CORRECT_USE_PHOTOSENSOR" (on), camera offset from
// "CAMERA_INTENSITY_OFFSET" (50). Also reached through gsTimeDeconParams.
DeconTimeParams* psGetTimeDeconParams(void);
// Choice callback of the "Deconvolution Method" menu: the method code from
// the stored menu position (0 ratio, 1 enhanced ratio, 2 additive,
// 3 enhanced additive); another position changes nothing.
void vDeconMethod_cb(DeconTimeParams* params);
extern DeconTimeParams* gsTimeDeconParams;

// Deconvolves one 16-bit frame (row stride nx) in place over its size cut
// to multiples of 8 and returns the result's statistics; 0, or -1 (the frame
// untouched, a warning shown) when it cannot be deconvolved. Spacings in
// micrometres, emission in nm; `projection` selects the blur of an
// optical-axis-integration scan. Frames below 128 x 128 are refused.
int iDeconvolveFrame2D(uint16_t* pixels, int nx, int ny, float dx, float dy, int lens_id,
                       int projection, float emission, float* minimum, float* maximum, float* mean);
// The hint that a refused frame may be too small shows again (tests).
void vResetFrameDeconWarning(void);

#ifdef __cplusplus
}
#endif
