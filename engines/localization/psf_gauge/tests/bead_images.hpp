// Synthetic bead images for the PSF fit engine's tests and bench: elliptical
// Gaussians sampled at pixel centres over a flat background, with Poisson
// noise, written as image files.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace beads {

struct Bead {
    double row = 0, column = 0;  // pixel centres at whole numbers
    double sigmaY = 1.3, sigmaX = 1.3;
    double photons = 2000;
};

struct ImageSpec {
    int columns = 128, rows = 128;
    float pixelSizeX = 0.1f, pixelSizeY = 0.1f;  // micrometres
    float wavelength = 520.0f;
    int mode = 2;             // pixel type of the file
    bool timeStamps = false;  // extended-header value 1 = 0.25 s per frame
};

// Expected value of every pixel: background plus each bead.
std::vector<float> expectedFrame(const ImageSpec& spec, const std::vector<Bead>& beads,
                                 double background);
// The same with Poisson noise.
std::vector<float> noisyFrame(const ImageSpec& spec, const std::vector<Bead>& beads,
                              double background, std::mt19937_64& rng);

// Beads on a jittered grid `spacing` apart, `margin` from the border.
std::vector<Bead> gridBeads(const ImageSpec& spec, int spacing, int margin, double sigmaY,
                            double sigmaX, std::mt19937_64& rng);

// Writes the frames as time points of plane 0, wavelength 0; false on error.
bool write(const std::string& path, const ImageSpec& spec,
           const std::vector<std::vector<float>>& frames);

}  // namespace beads
