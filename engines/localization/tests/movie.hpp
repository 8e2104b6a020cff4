// Synthetic movies of pixel-integrated Gaussian spots for the engine's
// tests and bench, written as unsigned 16-bit image files.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace movie {

struct Spot {
    double row = 0, column = 0;  // pixel centres at whole numbers
    double photons = 0;
};

struct Spec {
    int columns = 64, rows = 64;
    float pixelSize = 0.1f;  // micrometres, both axes unless pixelSizeY set
    float pixelSizeY = 0.0f;
    float wavelength = 600.0f;
    double sigma = 1.3;
    double background = 10.0;  // photons per pixel
    bool poisson = true;
    double photonConversion = 0.0;  // stored as code 13 when not 0
    bool timeStamps = false;        // code 1 = 0.5 s per time point
    // Each spot's Gaussian taken at the pixel centres rather than over the
    // pixels: the model the PSF width engine fits.
    bool pointSampled = false;
};

// Expected photons of each pixel: background plus each spot's integral.
std::vector<double> expectedFrame(const Spec& spec, const std::vector<Spot>& spots);

// One frame of counts (Poisson when spec.poisson), clipped to 0..65535.
std::vector<float> renderFrame(const Spec& spec, const std::vector<Spot>& spots,
                               std::mt19937_64& rng);

// Writes the frames (rows x columns each) as time points of one plane and
// channel; false on a library error.
bool write(const std::string& path, const Spec& spec,
           const std::vector<std::vector<float>>& frames);

// Spots on a grid `spacing` apart, at uniform sub-pixel offsets.
std::vector<Spot> gridSpots(const Spec& spec, int spacing, int margin, double photons,
                            std::mt19937_64& rng);

}  // namespace movie
