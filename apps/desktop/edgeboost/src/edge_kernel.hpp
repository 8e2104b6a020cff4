#pragma once
// The edge-enhancement kernel: a lookup table over the wavelength's
// intensity range, the 2D or 3D gradient of the mapped planes, and the
// weighting out = in x (f + (1 - f) x G). Planes come and go through the
// caller's routines, so the kernel knows nothing of files or windows.

#include <functional>

namespace edgeboost {

constexpr int kMaxSide = 1024;
constexpr int kLutSize = 4096;

struct Lut {
    float entry[kLutSize] = {};
    float min = 0, scale = 0;
    bool empty = true;  // a range whose minimum is not below its maximum maps to 0
};

void BuildLut(Lut& lut, float min, float max, bool arctangent);
float Lookup(const Lut& lut, float v);

struct PlaneIO {
    // Reads region plane k (nx x ny floats); false when it cannot be read.
    std::function<bool(int k, float* plane)> read;
    // Takes the weighted output plane k.
    std::function<void(int k, const float* plane)> write;
    // Called after each middle plane of a stack: true stops the run.
    std::function<bool()> interrupted;
    // Called when one more plane counts as done for the status bar.
    std::function<void()> advance;
};

struct Result {
    enum End { kDone, kInterrupted, kReadFailed } end = kDone;
    int plane = -1;  // the plane that could not be read
};

// Runs over nzp planes of nx x ny (each at most kMaxSide); zratio is the Z
// spacing over the X spacing, f the fraction. Buffers are allocated once.
Result Enhance(int nx, int ny, int nzp, float zratio, float f, const Lut& lut, const PlaneIO& io);

}  // namespace edgeboost
