// The LVCam operations of a scripted camera: uniform images at the
// intensity the test gives for each exposure.

#include "scripted_camera.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "camera/lvcam.h"

namespace scripted {

namespace {
// Backs the LVCam calls with one global camera record, so a test decides what each exposure
// yields. reset() publishes the record's info through gsLVCamInfo, LVCamSetExp stores an exposure,
// LVCamExpose turns it into pixels, and LVCamRead passes them to iCopyImageOut. Call reset()
// first, then LVCamConfig, because LVCamExpose writes nx by ny pixels without checking the buffer.
Camera g_camera;
CamInfo* g_table[1] = {nullptr};
}  // namespace

Camera& reset() {
    g_camera = Camera{};
    CamInfo& c = g_camera.info;
    c.nx = c.ny = c.read_width = c.read_height = 16;
    c.max_columns = c.max_rows = 2048;
    c.bin_x = c.bin_y = 1;
    c.bits_per_pixel = 14;
    c.bytes_per_pixel = 2;
    c.min_exposure = 0.001f;
    c.max_exposure = 120.0f;
    std::strcpy(c.type_name, "Scripted");
    g_table[0] = &c;
    gsLVCamInfo = g_table;
    giNumberLVCams = 1;
    return g_camera;
}

void forget() {
    gsLVCamInfo = nullptr;
    giNumberLVCams = 0;
}

}  // namespace scripted

using scripted::g_camera;

extern "C" {

int LVCamConfig(int camera, uint16_t** buffer, int, int, int, int, float, int, int, int) {
    if (LVCamCheckCamera(camera, nullptr, "LVCamConfig") != 0) return 1;
    const size_t n = size_t(g_camera.info.nx) * size_t(g_camera.info.ny);
    // The old buffer must be null or come from the malloc family. The new size is taken from info,
    // not from the arguments.
    std::free(*buffer);
    *buffer = static_cast<uint16_t*>(std::calloc(n, sizeof(uint16_t)));
    return *buffer ? 0 : 1;
}

int LVCamSetExp(int, uint16_t**, int, float exposure) {
    g_camera.exposure = exposure;
    return 0;
}

int LVCamExpose(int, uint16_t** buffer, int) {
    g_camera.exposed.push_back(g_camera.exposure);
    const double v = std::clamp(g_camera.intensity(g_camera.exposure), 0.0, 16383.0);
    int a = 0, phase = 0;
    if (g_camera.in_dark) {
        g_camera.after_dark = 0;
    } else if (g_camera.after_dark >= 0) {
        // Images 0 and 1 after a dark form pair 0; image 5 is pair 2 with phase 1.
        if (g_camera.spread) a = g_camera.spread(g_camera.after_dark / 2);
        phase = g_camera.after_dark % 2;
        g_camera.after_dark++;
    }
    const size_t n = size_t(g_camera.info.nx) * size_t(g_camera.info.ny);
    // With v = 1000 and a = 5, phase 0 gives 995, 1005, ... and phase 1 gives 1005, 995, ...
    for (size_t i = 0; i < n; i++)
        (*buffer)[i] = uint16_t(std::clamp(v + ((i + phase) % 2 ? a : -a), 0.0, 16383.0));
    return 0;
}

int LVCamDark(int camera, uint16_t** buffer, int mode, float) {
    const float kept = g_camera.exposure;
    g_camera.exposure = 0.0f;
    // Makes LVCamExpose restart the pair count, so the next light image opens pair 0.
    g_camera.in_dark = true;
    LVCamExpose(camera, buffer, mode);
    g_camera.in_dark = false;
    g_camera.exposure = kept;
    return 0;
}

int LVCamRead(int camera, uint16_t** buffer, uint16_t* destination, float* maximum, float* minimum,
              float* mean, float offset, double* photosensor, double* time_stamp, const float* dark,
              const float* flat, int number_bad, const int* bad, int correct, int statistics,
              int orientation, int* saturated) {
    return iCopyImageOut(camera, *buffer, destination, maximum, minimum, mean, offset, photosensor,
                         time_stamp, dark, flat, number_bad, bad, correct, statistics, orientation,
                         saturated);
}

}  // extern "C"
