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
} DeconTimeParams;

// The record, made on first call: method from "LV_DECON_DEFAULT_METHOD"
// ("additive", "ratio", "enhancedadditive", "enhancedratio", any case),
// else enhanced ratio. Also reached through gsTimeDeconParams.
DeconTimeParams* psGetTimeDeconParams(void);
extern DeconTimeParams* gsTimeDeconParams;

// Deconvolves one 16-bit frame in place and returns its statistics; 0, or
// -1 (the frame untouched) when it cannot be deconvolved.
int iDeconvolveFrame2D(uint16_t* pixels, int nx, int ny, float dx, float dy, float dz, int lens_id,
                       int scan_evaluating, float emission, float* minimum, float* maximum,
                       float* mean);

// 1 when time points are deconvolved during the experiment.
int iGetDeconDuringExperiment(void);

#ifdef __cplusplus
}
#endif
