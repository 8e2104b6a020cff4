// Synthetic multi-channel bead Z stacks with known channel geometry, for the
// tests and the bench.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "alignora/alignora.hpp"

namespace beads {

using Map = std::function<alignora::AlignoraPoint2D(alignora::AlignoraPoint2D)>;

struct Channel {
    float wavelength = 500;
    int focus = 0;  // sharpest section
    Map map;        // reference position -> this channel's position
};

struct Spec {
    int nx = 512, ny = 512, nz = 9;
    float dx = 0.1f, dy = 0.1f, dz = 0.2f;
    double sigma = 1.5;      // in focus, pixels
    double depth = 1.2;      // sections over which the width grows by sqrt(2)
    double photons = 6000;   // per bead
    double background = 20;  // photons per pixel
    bool poisson = true;
    std::vector<Channel> channels;
    // Ints and floats 0 to 4 of a type-4 extended header per section.
    bool extendedHeader = true;
};

// `count` positions at least `spacing` apart and `margin` from the border.
std::vector<alignora::AlignoraPoint2D> scatter(int count, int nx, int ny, double margin,
                                               double spacing, uint64_t seed);

// One section of one channel: expected photons (pixel-integrated Gaussians
// plus background), Poisson counts when spec.poisson.
std::vector<float> section(const Spec& spec, int channel, int z,
                           const std::vector<alignora::AlignoraPoint2D>& positions, uint64_t seed);

// Writes every section (order Z, W, T; one time point) as 32-bit floats;
// extended-header float k of a section holds 10 * w + z + k / 10.
bool write(const std::string& path, const Spec& spec,
           const std::vector<alignora::AlignoraPoint2D>& positions, uint64_t seed);

// The similarity of the model about a centre: x' = c + t + s R (x - c).
Map similarity(double cx, double cy, double tx, double ty, double degrees, double scale);

}  // namespace beads
