// The read-out step shared by every image: cut-out and orientation,
// saturation, dark and flat correction, bad-element replacement and
// statistics.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "camera/cam_info.h"

namespace {

// Turns a camera's raw buffer into a finished image in one pass through iCopyImageOut. The pixels
// are first copied into the destination in the wanted orientation, and the later steps work there
// in place, so their order matters: saturation is judged on the values as read, the correction
// comes before bad elements are averaged from their neighbours, and the statistics describe the
// end result. pixel_stats does the measuring and can copy in the same pass. Its first result is
// kept and reused when no later step touched the pixels.
typedef uint16_t Pixels8 __attribute__((vector_size(16)));
typedef uint32_t Words4 __attribute__((vector_size(16)));

// Lowest and highest value and the exact sum of `count` pixels, eight at
// a time.
struct PixelStats {
    uint16_t low = 65535, high = 0;
    uint64_t sum = 0;
};

// The statistics of `count` pixels of `p`, copied to `copy` on the way when
// it is given: the pixels are read once.
PixelStats pixel_stats(const uint16_t* p, long count, uint16_t* copy = nullptr) {
    PixelStats s;
    Pixels8 low, high;
    for (int i = 0; i < 8; i++) low[i] = 65535, high[i] = 0;
    long k = 0;
    // A block's lanes take 1024 values each, within 32 bits.
    constexpr long kBlock = 4096;
    while (count - k >= 8) {
        // Ends a block at 4096 pixels or at the last full group of eight. With count 5003 the
        // blocks end at 4096 and 5000, and the loop at the end takes the remaining 3 pixels.
        const long end = k + std::min(kBlock, (count - k) / 8 * 8);
        Words4 part = {0, 0, 0, 0};
        for (; k < end; k += 8) {
            Pixels8 v;
            // Copying through memcpy lets p and copy have any pixel alignment, which a direct
            // vector load would not allow.
            std::memcpy(&v, p + k, sizeof v);
            if (copy) std::memcpy(copy + k, &v, sizeof v);
            low = v < low ? v : low;
            high = v > high ? v : high;
            Words4 w;
            std::memcpy(&w, &v, sizeof w);
            // Adds the lower and the upper pixel of each 32-bit word: 0x00050003 adds 3 + 5 = 8. A
            // lane reaches at most 1024 * 65535 = 67107840 before the block's sum moves to 64
            // bits.
            part += (w & 0xFFFFu) + (w >> 16);
        }
        s.sum += uint64_t(part[0]) + part[1] + part[2] + part[3];
    }
    for (int i = 0; i < 8; i++) {
        s.low = std::min(s.low, uint16_t(low[i]));
        s.high = std::max(s.high, uint16_t(high[i]));
    }
    for (; k < count; k++) {
        if (copy) copy[k] = p[k];
        s.low = std::min(s.low, p[k]);
        s.high = std::max(s.high, p[k]);
        s.sum += p[k];
    }
    return s;
}

// NaN (from an outside table) becomes 0.
uint16_t clamp_to_pixel(double value) {
    // The negated test catches negative values and NaN together, since any comparison with NaN is
    // false. The cast below then gets a value in range, and it truncates, so callers add 0.5 to
    // round.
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
    // A depth outside 1 to 16 counts as 16 bits. For 12 bits full is 4096, so 4095 is the
    // saturated value; for 16 bits full is 65536, which needs the 32-bit type.
    const int bits = c->bits_per_pixel > 0 && c->bits_per_pixel <= 16 ? c->bits_per_pixel : 16;
    const uint32_t full = uint32_t(1) << bits;
    if (saturated) *saturated = 0;
    c->orientation = orientation;

    const int nx = c->nx, ny = c->ny;
    const long count = long(nx) * ny;
    const long stride = c->read_width;
    // The cut-out starts skip_y_binned whole read rows and skip_x_binned pixels into the buffer.
    // With a stride of 1024 and skips of x 10 and y 20 that is 20 * 1024 + 10 = 20490.
    const uint16_t* first = buffer + long(c->skip_y_binned) * stride + c->skip_x_binned;
    const auto out = [destination](long to, uint16_t value) { destination[to] = value; };
    // The copy holds the read values as they came: saturated when its
    // highest reaches the top of the camera's range.
    PixelStats copied;
    const bool measured = (saturated || statistics == 1) && count > 0;
    const bool contiguous = c->skip_x_binned == 0 && c->skip_y_binned == 0 && stride == nx;
    bool copied_measured = false;
    switch (orientation) {
        case 1:  // transpose: source row i becomes destination column i
            for (int i = 0; i < ny; i++)
                for (int j = 0; j < nx; j++) out(i + long(j) * ny, first[i * stride + j]);
            break;
        case 2:
            for (int i = 0; i < ny; i++)
                for (int j = 0; j < nx; j++) out(long(i) * nx + nx - 1 - j, first[i * stride + j]);
            break;
        case 3:
            for (int i = 0; i < ny; i++)
                for (int j = 0; j < nx; j++) out(long(ny - 1 - i) * nx + j, first[i * stride + j]);
            break;
        case 4:
            for (int i = 0; i < ny; i++)
                for (int j = 0; j < nx; j++)
                    out(count - 1 - long(i) * nx - j, first[i * stride + j]);
            break;
        case 10:
            // Takes the first count values as they lie in the buffer, without the skips and the
            // stride.
            for (long k = 0; k < count; k++) out(k, buffer[k]);
            break;
        default:
            if (contiguous && measured) {
                copied = pixel_stats(buffer, count, destination);
                copied_measured = true;
            } else if (contiguous) {
                std::memcpy(destination, buffer, size_t(count) * sizeof(uint16_t));
            } else {
                for (int i = 0; i < ny; i++)
                    std::memcpy(destination + long(i) * nx, first + i * stride,
                                size_t(nx) * sizeof(uint16_t));
            }
            break;
    }
    // The other paths copy without measuring, so the destination is measured before the correction
    // changes it. Orientation moves pixels but keeps their values, so the result is the same.
    if (measured && !copied_measured) copied = pixel_stats(destination, count);
    if (saturated && measured) *saturated = copied.high >= full - 1;
    bool changed = false;

    if (correct == 1 && dark) {
        changed = true;
        const double b = double(offset) + 0.5;
        if (flat) {
            // Saturated pixels keep their value so that they still show as saturated. Otherwise
            // 1000 with dark 100, flat 1.5 and offset 100 gives 900 * 1.5 + 100.5 = 1450.5, stored
            // as 1450.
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
        changed = true;
        for (int t = 0; t < number_bad; t++) {
            // A triple holds the element to replace and the two whose mean it takes, as indexes
            // into the oriented destination. Triples run in list order, so a later one can read an
            // element replaced earlier. The mean rounds down: 101 and 102 give 101.
            const int* triple = bad + 3 * t;
            if (triple[0] < 0 || triple[0] >= count || triple[1] < 0 || triple[1] >= count ||
                triple[2] < 0 || triple[2] >= count)
                continue;
            destination[triple[0]] =
                uint16_t((unsigned(destination[triple[1]]) + destination[triple[2]]) / 2);
        }
    }

    if (statistics == 1 && count > 0) {
        const PixelStats s = changed ? pixel_stats(destination, count) : copied;
        if (minimum) *minimum = s.low;
        if (maximum) *maximum = s.high;
        // The sum is exact in a double too.
        if (mean) *mean = float(double(s.sum) / double(count));
    }

    if (photosensor) *photosensor = gdLVCamPhotosensor;
    return 0;
}

}  // extern "C"
