// The image and buffer helpers both engines use.

#include "pkengine/image_support.hpp"

#include <cstdlib>

#include "imwin/imfile.h"
#include "imwin/window_interface.h"
#include "imwin/window_pixels.h"

namespace pkengine {

int read_plane(int stream, int z, int wave, int t, float* plane) {
    if (int rc = IMPosnZWT(stream, z, wave, t)) return rc;
    return IMRdSec(stream, plane);
}

int read_plane(int stream, int wave, int t, float* plane) {
    return read_plane(stream, 0, wave, t, plane);
}

int write_plane(int stream, int wave, int t, const float* plane) {
    if (int rc = IMPosnZWT(stream, 0, wave, t)) return rc;
    return IMWrSec(stream, plane);
}

bool is_window(int stream) {
    return IMRtWID(stream) > 0;
}

bool names_window(const char* name) {
    if (!name || !*name) return false;
    for (const char* c = name; *c; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

void scale_window(int stream, int wave, float min, float max) {
    const float scale[4] = {min, max, 1.0f, 0.0f};
    IWAlScl(stream, wave, scale);
}

void set_section_stats(int stream, int wave, int t, double min, double max, double mean) {
    IMAlExHdrValueZWT(stream, 0, wave, t, 5, min);
    IMAlExHdrValueZWT(stream, 0, wave, t, 6, max);
    IMAlExHdrValueZWT(stream, 0, wave, t, 7, mean);
}

bool fresh_doubles(double** field, int count, double value) {
    std::free(*field);
    *field = static_cast<double*>(std::malloc(sizeof(double) * size_t(count > 0 ? count : 1)));
    if (!*field) return false;
    for (int i = 0; i < count; ++i) (*field)[i] = value;
    return true;
}

bool fresh_floats(float** field, long long count) {
    std::free(*field);
    *field = static_cast<float*>(std::calloc(size_t(count > 0 ? count : 1), sizeof(float)));
    return *field != nullptr;
}

}  // namespace pkengine
