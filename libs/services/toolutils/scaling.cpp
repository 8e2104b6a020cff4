// Float pixels to 8- and 16-bit display values through a range and a gamma.

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "toolutils/talvanutils.h"

namespace {

// x within [lo, hi]; a NaN gives lo, so that no conversion sees one.
inline float clampf(float x, float lo, float hi) {
    // A NaN fails the comparison and so takes lo; written as x < lo ? lo : x, it would slip
    // through both tests.
    x = x >= lo ? x : lo;
    return x > hi ? hi : x;
}

// lo and hi are the bottom and top of the output, and spec.min to spec.max is stretched onto them.
// Both must fit in T, since every result is clamped to them before the cast.
template <typename T>
void scale_plane(const float* __restrict in, T* __restrict out, long n, const ScaleSpec& spec,
                 int scale, float lo, float hi) {
    // Without scaling the spec is ignored: a value is clamped and its fraction cut, so 12.9 gives
    // 12.
    if (!scale) {
        for (long i = 0; i < n; ++i)
            out[i] = static_cast<T>(static_cast<int32_t>(clampf(in[i], lo, hi)));
        return;
    }
    const float mn = spec.min;
    // Handled before any factor is formed, because both factors below divide by max - min.
    if (spec.max == spec.min) {
        for (long i = 0; i < n; ++i) out[i] = static_cast<T>(in[i] <= mn ? lo : hi);
        return;
    }
    const float range = hi - lo;
    // A gamma of 0 means linear, like 1, and must not reach the division by g below.
    if (spec.gamma == 0.0f || spec.gamma == 1.0f) {
        // For 100 to 200 onto 0 to 255, k is 2.55, so 150 gives 127.5, cut to 127.
        const float k = range / (spec.max - spec.min);
        for (long i = 0; i < n; ++i)
            out[i] = static_cast<T>(static_cast<int32_t>(clampf(lo + (in[i] - mn) * k, lo, hi)));
        return;
    }
    const float g = spec.gamma;
    const float lr = std::log(range);
    // The exp term is range^(1/g - 1), so spec.max gives x = range^(1/g) and the power brings it
    // back to range. With 0 to 100, gamma 0.5 and range 255, a value of 25 gives x = 16256.25,
    // whose root 127.5 is cut to 127.
    const float k = range / (spec.max - spec.min) * std::exp(lr / g - lr);
    for (long i = 0; i < n; ++i) {
        float x = (in[i] - mn) * k;
        // A negative base under a fractional power would give NaN, so only a positive x reaches
        // pow.
        out[i] = static_cast<T>(x > 0.0f ? clampf(lo + std::pow(x, g), lo, hi) : lo);
    }
}

// Writes every third byte from rgb on; the caller shifts the pointer to choose the channel.
void scale_channel(const float* in, unsigned char* rgb, long n, const ScaleSpec& spec, int scale) {
    if (!scale) {
        for (long i = 0; i < n; ++i) rgb[3 * i] = static_cast<unsigned char>(clampf(in[i], 0, 255));
        return;
    }
    const float mn = spec.min, mx = spec.max;
    if (mx == mn) {
        for (long i = 0; i < n; ++i) rgb[3 * i] = in[i] <= mn ? 0 : 255;
        return;
    }
    if (spec.gamma == 0.0f || spec.gamma == 1.0f) {
        const float k = 255.0f / (mx - mn);
        for (long i = 0; i < n; ++i)
            rgb[3 * i] = static_cast<unsigned char>(clampf((in[i] - mn) * k, 0, 255));
        return;
    }
    const float g = spec.gamma;
    const float lr = std::log(255.0f);
    const float k = 255.0f / (mx - mn) * std::exp(lr / g - lr);
    for (long i = 0; i < n; ++i) {
        // Clamping the input first keeps x between 0 and 255^(1/g).
        float x = (clampf(in[i], mn, mx) - mn) * k;
        rgb[3 * i] = x > 0.0f ? static_cast<unsigned char>(clampf(std::pow(x, g), 0, 255)) : 0;
    }
}

}  // namespace

extern "C" {

void vScaleImg(const float* values, void* out, int mode, int nx, int ny, const ScaleSpec* spec,
               int scale) {
    if (!values || !out || !spec || nx <= 0 || ny <= 0) return;
    long n = static_cast<long>(nx) * ny;
    switch (mode) {
        case 0:
            scale_plane(values, static_cast<uint8_t*>(out), n, *spec, scale, 0.0f, 255.0f);
            break;
        case 1:
            scale_plane(values, static_cast<int16_t*>(out), n, *spec, scale, -32768.0f, 32767.0f);
            break;
        case 6:
            scale_plane(values, static_cast<uint16_t*>(out), n, *spec, scale, 0.0f, 65535.0f);
            break;
        // Same output type as mode 1, but only its non-negative half is used.
        case -1:
            scale_plane(values, static_cast<int16_t*>(out), n, *spec, scale, 0.0f, 32767.0f);
            break;
        default:
            std::fprintf(stderr, "Unsupported data type (%d) requested for scaling.\n", mode);
    }
}

void vScaleImgRGB(const float* values, unsigned char* rgb, const unsigned int* waves, int width,
                  int planeHeight, int rows, const ScaleSpec* specs, int scale) {
    if (!values || !rgb || !waves || !specs || width <= 0 || rows <= 0) return;
    long n = static_cast<long>(width) * rows;
    // Planes lie planeHeight rows apart although only `rows` rows of each are converted, so the
    // two counts may differ.
    long plane = static_cast<long>(width) * planeHeight;
    for (int k = 0; k < 3; ++k) {
        // The index is unsigned, so a negative number stored in it also blanks the channel.
        // Indexes 0 to 4 read specs, which therefore needs five entries if they all may occur.
        if (waves[k] > 4) {
            for (long i = 0; i < n; ++i) rgb[3 * i + k] = 0;
            continue;
        }
        scale_channel(values + k * plane, rgb + k, n, specs[waves[k]], scale);
    }
}

}  // extern "C"
