#pragma once
// What a simulated camera sees: a flat field of a set photon rate with
// Poisson shot noise, a conversion gain, Gaussian read noise, a bias, dark
// current and hot pixels. Frames are a pure function of the scene, the
// read-out geometry, the exposure and a frame seed, so a test can make the
// same frame again.

#include <cstdint>
#include <vector>

namespace sim {

struct HotPixel {
    int x, y;             // 0-based sensor pixel
    std::uint16_t value;  // counts
};

struct Scene {
    double photonRate = 0;      // electrons per second per sensor pixel (light)
    double conversionGain = 1;  // electrons per count
    double readNoise = 0;       // electrons (rms) per read-out pixel
    double bias = 0;            // counts
    double darkCurrent = 0;     // electrons per second per sensor pixel
    int fullScale = 65535;
    std::vector<HotPixel> hot;
};

// One read-out area: 0-based first column and row, size in read-out pixels,
// binning.
struct Readout {
    int x0 = 0, y0 = 0;
    int columns = 0, rows = 0;
    int binX = 1, binY = 1;
};

// Fills `out` (columns x rows, row-major) with one frame of `exposure`
// seconds; `light` false makes a dark frame (the shutter closed).
void render_frame(const Scene& scene, const Readout& readout, double exposure, bool light,
                  std::uint64_t seed, std::uint16_t* out);

// Reads "key=value" words (rate, gain, read, bias, dark, hot=X:Y:V) into the
// scene; false for an unknown key.
bool parse_scene_word(Scene* scene, const char* word);

}  // namespace sim
