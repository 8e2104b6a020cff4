#pragma once
// A camera library whose images the test scripts: every image of an
// exposure t is at intensity(t), uniform unless `spread` is given. Camera 1
// only.

#include <functional>
#include <vector>

#include "camera/cam_info.h"

namespace scripted {

struct Camera {
    CamInfo info{};
    std::function<double(double)> intensity = [](double) { return 0.0; };
    // Amplitude a of the pair k taken after the last dark image (images 2k
    // and 2k + 1): pixels alternate between intensity - a and + a, in
    // opposite phase in the two images of the pair, so their differences
    // are +-2a.
    std::function<int(int)> spread;
    int after_dark = -1;  // images since the last dark image, -1 before one
    bool in_dark = false;
    std::vector<float> exposed;  // exposure of each image, in order
    float exposure = 0.0f;
};

// Publishes a fresh camera 1 (16 x 16, 14 bits, 0.001 .. 120 s).
Camera& reset();
void forget();

}  // namespace scripted
