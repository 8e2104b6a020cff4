#pragma once
// A camera library whose images the test scripts: every image of an
// exposure t is uniform at intensity(t). Camera 1 only.

#include <functional>
#include <vector>

#include "camera/cam_info.h"

namespace scripted {

struct Camera {
    CamInfo info{};
    std::function<double(double)> intensity = [](double) { return 0.0; };
    std::vector<float> exposed;  // exposure of each image, in order
    float exposure = 0.0f;
};

// Publishes a fresh camera 1 (16 x 16, 14 bits, 0.001 .. 120 s).
Camera& reset();
void forget();

}  // namespace scripted
