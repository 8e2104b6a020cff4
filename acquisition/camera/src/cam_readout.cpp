// The read-out step shared by every image: cut-out and orientation,
// saturation, dark and flat correction, bad-element replacement and
// statistics.

#include <cstring>

#include "camera/cam_info.h"

namespace {

// One source value into the destination, noting saturation.
struct Copier {
    uint16_t* destination;
    uint32_t saturation_level;
    int* saturated;
    void put(long to, uint16_t value) const {
        destination[to] = value;
        if (saturated && value >= saturation_level) *saturated = 1;
    }
};

// NaN (from an outside table) becomes 0.
uint16_t clamp_to_pixel(double value) {
    if (!(value >= 0.0)) return 0;
    if (value > 65535.0) return 65535;
    return static_cast<uint16_t>(value);
}

}  // namespace

extern "C" {

int iCopyImageOut(int camera, const uint16_t* buffer, uint16_t* destination, float* maximum,
                  float* minimum, float* mean, float offset, double* photosensor,
                  double* time_stamp, const float* dark, const float* flat, int number_bad,
                  const int* bad, int correct, int statistics, int orientation, int* saturated) {
    (void)time_stamp;
    CamInfo* c = gsLVCamInfo[camera - 1];
    const int bits = c->bits_per_pixel > 0 && c->bits_per_pixel <= 16 ? c->bits_per_pixel : 16;
    const uint32_t full = uint32_t(1) << bits;
    if (saturated) *saturated = 0;
    c->orientation = orientation;

    const int nx = c->nx, ny = c->ny;
    const long count = long(nx) * ny;
    const long stride = c->read_width;
    const uint16_t* first = buffer + long(c->skip_y_binned) * stride + c->skip_x_binned;
    const Copier out{destination, full - 1, saturated};
    switch (orientation) {
        case 1:  // transpose: source row i becomes destination column i
            for (int i = 0; i < ny; i++)
                for (int j = 0; j < nx; j++) out.put(i + long(j) * ny, first[i * stride + j]);
            break;
        case 2:
            for (int i = 0; i < ny; i++)
                for (int j = 0; j < nx; j++)
                    out.put(long(i) * nx + nx - 1 - j, first[i * stride + j]);
            break;
        case 3:
            for (int i = 0; i < ny; i++)
                for (int j = 0; j < nx; j++)
                    out.put(long(ny - 1 - i) * nx + j, first[i * stride + j]);
            break;
        case 4:
            for (int i = 0; i < ny; i++)
                for (int j = 0; j < nx; j++)
                    out.put(count - 1 - long(i) * nx - j, first[i * stride + j]);
            break;
        case 10:
            for (long k = 0; k < count; k++) out.put(k, buffer[k]);
            break;
        default:
            if (c->skip_x_binned == 0 && c->skip_y_binned == 0 && stride == nx) {
                std::memcpy(destination, buffer, size_t(count) * sizeof(uint16_t));
                if (saturated)
                    for (long k = 0; k < count && !*saturated; k++)
                        if (buffer[k] >= full - 1) *saturated = 1;
            } else {
                for (int i = 0; i < ny; i++)
                    for (int j = 0; j < nx; j++) out.put(long(i) * nx + j, first[i * stride + j]);
            }
            break;
    }

    if (correct == 1 && dark) {
        const double b = double(offset) + 0.5;
        if (flat) {
            for (long k = 0; k < count; k++)
                if (destination[k] < full - 1)
                    destination[k] =
                        clamp_to_pixel((double(destination[k]) - dark[k]) * flat[k] + b);
        } else {
            for (long k = 0; k < count; k++)
                destination[k] = clamp_to_pixel(double(destination[k]) - dark[k] + b);
        }
    }

    if (number_bad > 0 && bad) {
        for (int t = 0; t < number_bad; t++) {
            const int* triple = bad + 3 * t;
            if (triple[0] < 0 || triple[0] >= count || triple[1] < 0 || triple[1] >= count ||
                triple[2] < 0 || triple[2] >= count)
                continue;
            destination[triple[0]] =
                uint16_t((unsigned(destination[triple[1]]) + destination[triple[2]]) / 2);
        }
    }

    if (statistics == 1 && count > 0) {
        uint16_t low = destination[0], high = destination[0];
        double sum = 0.0;
        for (long k = 0; k < count; k++) {
            const uint16_t v = destination[k];
            if (v < low) low = v;
            if (v > high) high = v;
            sum += v;
        }
        if (minimum) *minimum = low;
        if (maximum) *maximum = high;
        if (mean) *mean = float(sum / double(count));
    }

    if (photosensor) *photosensor = gdLVCamPhotosensor;
    return 0;
}

}  // extern "C"
