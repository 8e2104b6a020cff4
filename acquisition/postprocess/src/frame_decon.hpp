#pragma once
// The single-frame deconvolution engine inside: its radial filter tables,
// exposed for the tests.

#include <vector>

namespace frame_decon {

enum BlurType { kProjectionBlur = 2, kDiffractionBlur = 3 };

// Geometry and optics of one frame size.
struct FrameOptics {
    int work_x = 0, work_y = 0;  // frame size cut to multiples of 8
    float dx = 0, dy = 0;        // pixel spacing, micrometres
    float na = 0, rfi = 0;       // numerical aperture, refractive index
    float wavelength_nm = 0;
    int blur = kDiffractionBlur;
    float max_gain = 3.0f;
};

// Working size of a frame side: cut to a multiple of 8 (17096 to 17088).
int working_size(int n);
// Radial frequency step (cycles per micrometre) of one filter table index.
double bins_per_frequency(const FrameOptics& o, int table_size);
// Start and end sizes of the raised-cosine cut-off, micrometres.
void cutoff_sizes(const FrameOptics& o, double* start_um, double* end_um);
// The blur filter inverted and gain limited, before the cut-off.
std::vector<float> inverse_filter(const FrameOptics& o);
// The whole radial table: inverse filter with the cut-off applied.
std::vector<float> frame_filter(const FrameOptics& o);
// The gain limit of one inverted entry.
float limit_gain(float w, float max_gain, int blur);

}  // namespace frame_decon
