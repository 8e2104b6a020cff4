// Helpers the camera drivers share, on a camera's record: the read-out
// geometry on the sensor, element/sensor coordinate conversion, the read-out
// copy with its transforms and corrections, the default record, accessors,
// the camera report and the bad-pixel list file.

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <immintrin.h>

#include "mc770/controller.h"
#include "mc770/lvcam.h"
#include "lvcam_internal.h"

namespace {

// Record of a camera for the helpers that trust their caller's number;
// null with a message when the camera has none.
LVCamDrvInfo* record_of(int camera, const char* caller) {
    LVCamDrvInfo* record = LVCamDrvGetInfo(camera);
    if (!record) std::fprintf(stderr, "%s: camera %d has no camera record.\n", caller, camera);
    return record;
}

// Largest pixel value for a bit depth: 12 gives 4095. A depth outside 1..16 is taken as 16, so the
// result fits a 16-bit pixel and is at least 1.
int full_scale(int bits) {
    if (bits < 1 || bits > 16) bits = 16;
    return (1 << bits) - 1;
}

int clamp_pixel(int value, int top) {
    return value < 0 ? 0 : (value > top ? top : value);
}

// How a row copy changes each pixel: not at all, plus `amount` or minus
// `amount`, in either case limited to 0..full scale.
enum RowChange { kAsRead, kAdd, kSubtract };

// Copies one image row (reversed when `reverse`) and returns the largest raw
// value. Plain 16-bit loops, so that they vectorise; an addition never
// wraps (v <= top - amount), a subtraction stops at 0.
template <bool reverse, RowChange change>
__attribute__((always_inline)) inline uint16_t copy_row_body(const uint16_t* __restrict src,
                                                             uint16_t* __restrict dst, int n,
                                                             uint16_t amount, uint16_t top) {
    uint16_t largest = 0;
    // Needs amount <= top, which copy_row ensures. With top 4095 and amount 10 the limit is 4085:
    // a pixel of 4085 becomes 4095, and 4090 is set to 4095 without the sum being formed.
    const uint16_t below = change == kAdd ? static_cast<uint16_t>(top - amount) : 0;
    for (int i = 0; i < n; ++i) {
        uint16_t v = src[i];
        // Taken before the change, because saturation is judged on raw values.
        largest = v > largest ? v : largest;
        uint16_t out = v;
        if (change == kAdd) out = v <= below ? static_cast<uint16_t>(v + amount) : top;
        if (change == kSubtract) {
            out = v > amount ? static_cast<uint16_t>(v - amount) : 0;
            // A raw value above `top` can still exceed it after the subtraction: with top 4095 and
            // amount 10, 5000 becomes 4990 and then 4095.
            out = out < top ? out : top;
        }
        dst[reverse ? n - 1 - i : i] = out;
    }
    return largest;
}

// One function per kind of row, each built for AVX2 and for the baseline.
#define LVCAM_ROW_KERNEL(name, reverse, change)                                           \
    __attribute__((target_clones("avx2", "default"))) uint16_t name(                      \
        const uint16_t* __restrict src, uint16_t* __restrict dst, int n, uint16_t amount, \
        uint16_t top) {                                                                   \
        return copy_row_body<reverse, change>(src, dst, n, amount, top);                  \
    }
// target_clones picks the build that suits the processor at run time, so calling these kernels
// needs no AVX2 check.
LVCAM_ROW_KERNEL(row_as_read, false, kAsRead)
LVCAM_ROW_KERNEL(row_add, false, kAdd)
LVCAM_ROW_KERNEL(row_subtract, false, kSubtract)
LVCAM_ROW_KERNEL(row_reversed, true, kAsRead)
LVCAM_ROW_KERNEL(row_reversed_add, true, kAdd)
LVCAM_ROW_KERNEL(row_reversed_subtract, true, kSubtract)
#undef LVCAM_ROW_KERNEL

// Read-outs at least this large are written past the caches: the next user
// of a large frame (the network send) comes too late to find it there, and
// the cached writes would push out what the rest of the machine works on.
constexpr long kStreamBytes = 4L << 20;

// row_as_read with streaming stores; rows whose target is not 32-byte
// aligned, and machines without AVX2, take the plain kernel.
__attribute__((target("avx2"))) uint16_t row_as_read_streamed(const uint16_t* __restrict src,
                                                              uint16_t* __restrict dst, int n) {
    // _mm256_stream_si256 faults on a target that is not 32-byte aligned, so such a row goes
    // through the plain kernel. The source may have any alignment, since it is read with an
    // unaligned load.
    if ((reinterpret_cast<uintptr_t>(dst) & 31) != 0) return row_as_read(src, dst, n, 0, 0xFFFF);
    __m256i largest = _mm256_setzero_si256();
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        largest = _mm256_max_epu16(largest, v);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + i), v);
    }
    // Streaming stores are weakly ordered; the fence makes them visible before any store that
    // follows, such as one telling another thread that the image is ready.
    _mm_sfence();
    alignas(32) uint16_t lanes[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), largest);
    uint16_t top = 0;
    // Folds the sixteen lane maxima into one, then the loop below handles the rest of the row. A
    // row of 1000 pixels has 62 full vectors, 992 pixels, and 8 left over.
    for (uint16_t v : lanes) top = v > top ? v : top;
    for (; i < n; ++i) {
        dst[i] = src[i];
        top = src[i] > top ? src[i] : top;
    }
    return top;
}

// Copies a row adding k (any sign) limited to 0..top; returns the number of
// raw values at top. `stream` writes an unchanged forward row past the caches.
long copy_row(bool reverse, const uint16_t* src, uint16_t* dst, int n, int k, int top,
              bool stream = false) {
    // Tested once per process. row_as_read_streamed is built for AVX2 alone, so calling it without
    // this check would be an illegal instruction on an older processor.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    const auto full = static_cast<uint16_t>(top);
    uint16_t largest = 0;
    if (k == 0 && !reverse && stream && avx2) {
        largest = row_as_read_streamed(src, dst, n);
    } else if (k == 0) {
        largest = (reverse ? row_reversed : row_as_read)(src, dst, n, 0, full);
    } else if (k > 0) {
        // Limiting the amount to `top` keeps top - amount in the kernel from wrapping. A larger
        // shift would give `top` for all pixels anyway.
        const auto amount = static_cast<uint16_t>(k < top ? k : top);
        largest = (reverse ? row_reversed_add : row_add)(src, dst, n, amount, full);
    } else {
        // 65535 is the most a 16-bit amount holds, and it already takes any 16-bit pixel to 0.
        const auto amount = static_cast<uint16_t>(-k < 65535 ? -k : 65535);
        largest = (reverse ? row_reversed_subtract : row_subtract)(src, dst, n, amount, full);
    }
    // The kernel's maximum spares rows without a full-scale pixel this second pass. The count
    // reads `src`, so the offset applied to `dst` has no influence on it.
    if (largest < top) return 0;
    long at_top = 0;
    for (int i = 0; i < n; ++i) at_top += src[i] >= top;
    return at_top;
}

// Offset for images that were not written through copy_row. The sum is formed in int, so it cannot
// wrap before it is limited to 0..top.
void add_offset(uint16_t* image, long count, int k, int top) {
    for (long e = 0; e < count; ++e)
        image[e] = static_cast<uint16_t>(clamp_pixel(image[e] + k, top));
}

// The name has no directory, so the list is looked up in the working directory of the process.
std::string bad_pixel_file(int camera) {
    return "ccd_element_" + std::to_string(camera) + ".pix";
}

}  // namespace

// Turns image size, binning, skip and region type into the area read from the sensor, in 1-based
// inclusive coordinates, and stores it in the record. lvcam_element_to_xy and lvcam_copy_readout
// rely on these fields. An area off the sensor gives LVCAM_REFUSED and leaves the record as it
// was.
int lvcam_setup_ccd_coords(LVCamDrvInfo* r, int nx, int ny, int bx, int by, int sx, int sy,
                           int type) {
    // The new sizes are written to the record before the area is checked, so a refusal needs the
    // old state to go back to.
    const LVCamDrvInfo saved = *r;
    if (bx < 1 || by < 1) {
        std::fprintf(stderr, "LVCamSetupCCDCoords: bin size must be greater than 0.\n");
        r->bx = r->by = 1;
        return LVCAM_FAILURE;
    }
    // An unknown type is not an error: it is reported and handled as the central region.
    if (type != LVCAM_ROI_CENTRAL && type != LVCAM_ROI_CORNER && type != LVCAM_ROI_CONST_ORIGIN) {
        std::fprintf(stderr,
                     "LVCamSetupCCDCoords: invalid CCD ROI type (%d). Using CENTRAL_CCD_ROI.\n",
                     type);
        type = LVCAM_ROI_CENTRAL;
    }
    r->nx = nx;
    r->ny = ny;
    r->bx = bx;
    r->by = by;
    r->roiType = type;
    // Extents in 64 bits: sizes times binnings must not wrap into a small
    // area that passes the sensor check.
    long long sxb = sx / bx, syb = sy / by;
    long long sxu = 0, syu = 0, mx = 0, my = 0, x1 = 0, y1 = 0, xc = 0, yc = 0;
    if (type == LVCAM_ROI_CENTRAL) {
        // A skip smaller than one bin is rounded up to a whole bin here: sx = 3 with bx = 4
        // becomes 1 bin, or 4 sensor pixels. The other two types drop it to 0.
        if (sx >= 1 && sxb < 1) sxb = 1;
        if (sy >= 1 && syb < 1) syb = 1;
        sxu = sxb * bx;
        syu = syb * by;
        mx = static_cast<long long>(nx) * bx + sxu;
        my = static_cast<long long>(ny) * by + syu;
        // Centres the area on the sensor. With maxCols = 1024, nx = 512, bx = 2 and no skip, mx is
        // 1024, xc 513 and x1 513 - 512 = 1, so x2 is 1024 and the area just fits.
        xc = r->maxCols / 2 + 1;
        yc = r->maxRows / 2 + 1;
        x1 = xc - mx / 2;
        y1 = yc - my / 2;
    } else if (type == LVCAM_ROI_CORNER) {
        sxu = sxb * bx;
        syu = syb * by;
        mx = bx * (nx + sxb);
        my = by * (ny + syb);
        x1 = 1;
        y1 = 1;
        xc = mx / 2;
        yc = my / 2;
    } else {
        sxu = sxb * bx;
        syu = syb * by;
        // The area starts ahead of the origin by the skip, so the first pixel kept lies on it: ox
        // = 100, sx = 8 and bx = 4 give x1 = 92. If that falls before the sensor, the start is
        // moved to 1.
        x1 = r->ox - sxu;
        y1 = r->oy - syu;
        if (x1 < 1) x1 = 1;
        if (y1 < 1) y1 = 1;
        mx = static_cast<long long>(nx) * bx + sxu;
        my = static_cast<long long>(ny) * by + syu;
        xc = mx / 2;
        yc = my / 2;
    }
    const long long x2 = x1 + mx - 1, y2 = y1 + my - 1;
    int result = LVCAM_OK;
    // The tests for x2 < x1 and y2 < y1 catch sizes of zero or less, whose extent would otherwise
    // look like a valid position.
    if (x1 < 1 || x1 > r->maxCols || x2 < x1 || x2 > r->maxCols || y1 < 1 || y1 > r->maxRows ||
        y2 < y1 || y2 > r->maxRows) {
        // The whole record goes back, including size, binning and region type, so that its fields
        // keep describing one and the same area.
        std::fprintf(stderr,
                     "LVCamSetupCCDCoords: inappropriate combination of image size and binning.\n");
        *r = saved;
        result = LVCAM_REFUSED;
    } else {
        // Inside the sensor every value fits an int.
        r->nx0 = static_cast<int>(nx + sxb);
        r->ny0 = static_cast<int>(ny + syb);
        // The skip is kept in two units: sx and sy in sensor pixels for coordinates, sxBinned and
        // syBinned in binned pixels for finding the image inside the raw buffer.
        r->sx = static_cast<int>(sxu);
        r->sxBinned = static_cast<int>(sxb);
        r->sy = static_cast<int>(syu);
        r->syBinned = static_cast<int>(syb);
        r->mx = static_cast<int>(mx);
        r->my = static_cast<int>(my);
        r->x1 = static_cast<int>(x1);
        r->y1 = static_cast<int>(y1);
        r->x2 = static_cast<int>(x2);
        r->y2 = static_cast<int>(y2);
        r->xc = static_cast<int>(xc);
        r->yc = static_cast<int>(yc);
    }
    // Printed from the record, so after a refusal it shows the restored area and not the one asked
    // for.
    if (LVCamDrvGetVerbose()) {
        std::printf("LVCam: ROI =(%d,%d) (%d,%d), Type=%d\n", r->x1, r->y1, r->x2, r->y2,
                    r->roiType);
        std::printf(" xc ,yc =%5d,%5d/", r->xc, r->yc);
        std::printf(" nx ,ny =%5d,%5d/", r->nx, r->ny);
        std::printf(" nx0,ny0=%5d,%5d/", r->nx0, r->ny0);
        std::printf(" mx ,my =%5d,%5d/", r->mx, r->my);
        std::printf(" bx ,by =%d,%d/", r->bx, r->by);
        std::printf(" sx ,sy =%d,%d/", r->sx, r->sy);
        std::printf(" ox ,oy =%d,%d/", r->ox, r->oy);
        std::printf("\n");
    }
    return result;
}

// Direction 0 turns an image element, counted from 0, into a 1-based sensor position; direction 1
// does the reverse. A failed conversion stores 1,1 or element 0. Any other direction changes
// nothing and returns LVCAM_OK.
int lvcam_element_to_xy(const LVCamDrvInfo* r, int* element, int* point, int direction) {
    if (!element || !point) return LVCAM_FAILURE;
    if (direction == 0) {
        int e = *element;
        // The product is formed in long so that a large image cannot overflow int. The test of nx
        // also protects the division and remainder below.
        if (e < 0 || r->nx < 1 || static_cast<long>(e) >= static_cast<long>(r->nx) * r->ny) {
            point[0] = point[1] = 1;
            return LVCAM_FAILURE;
        }
        // With nx = 512, binning 2, x1 = y1 = 1 and no skip, element 513 is column 1 of row 1 and
        // gives the position 3,3, the first sensor pixel of its bin.
        int x = r->sx + (e % r->nx) * r->bx + r->x1;
        int y = (e / r->nx) * r->by + r->y1 + r->sy;
        std::printf("XY=%d,%d\n", x, y);
        if (x < 1 || x > r->maxCols || y < 1 || y > r->maxRows) {
            point[0] = point[1] = 1;
            return LVCAM_FAILURE;
        }
        point[0] = x;
        point[1] = y;
        return LVCAM_OK;
    }
    // The inverse: with the numbers above, position 3,3 gives column 1 and row 1, hence 1 * 512 +
    // 1 = 513.
    if (direction == 1) {
        // A binning of 0 in the record counts as 1, which keeps the divisions below defined.
        int bx = r->bx > 0 ? r->bx : 1, by = r->by > 0 ? r->by : 1;
        int column = (point[0] - r->x1 - r->sx) / bx;
        int row = (point[1] - r->y1 - r->sy) / by;
        if (column < 0 || column >= r->nx || row < 0 || row >= r->ny) {
            *element = 0;
            return LVCAM_FAILURE;
        }
        *element = row * r->nx + column;
        return LVCAM_OK;
    }
    return LVCAM_OK;
}

// Works in a fixed order: copy with transform, offset or dark correction, bad pixels, statistics.
// Each step sees the result of the one before, except the saturation count, which is taken from
// the raw values. `image` must hold nx * ny pixels.
int lvcam_copy_readout(LVCamDrvInfo* r, void** image_buffer, uint16_t* image, float* maximum,
                       float* minimum, float* mean, const float* dark, const float* slope,
                       float bias, float offset, int bad_count, const int* bad_list, int correct,
                       int statistics, int transform, int* saturated) {
    if (saturated) *saturated = 0;
    r->lastTransform = transform;
    if (!image_buffer || !*image_buffer || !image) {
        std::fprintf(stderr, "LVCamCopyReadout: invalid image pointer.\n");
        return LVCAM_FAILURE;
    }
    const int nx = r->nx, ny = r->ny;
    // An empty image is not an error, but the statistics outputs are left as the caller had them.
    if (nx < 1 || ny < 1) return LVCAM_OK;
    const long pixels = static_cast<long>(nx) * ny;
    const uint16_t* raw = static_cast<const uint16_t*>(*image_buffer);
    const int top = full_scale(r->bitsPerPixel);
    const bool dark_correction = correct == 1 && dark;
    double shift = static_cast<double>(offset) - bias + 0.5;
    if (!(shift > -65536.0)) shift = -65536.0;  // NaN too
    // The limits keep the conversion to int defined. A shift of 65536 already exceeds the whole
    // 16-bit range, so a larger one would change nothing more.
    if (shift > 65536.0) shift = 65536.0;
    // The dark correction applies bias and offset itself, in floating point; a nonzero k would
    // apply them twice.
    const int k = dark_correction ? 0 : static_cast<int>(shift);

    // These four transforms exchange rows and columns, which fits an nx by ny image only when the
    // sides are equal.
    bool square_only = transform == 1 || (transform >= 5 && transform <= 7);
    if (square_only && nx != ny) {
        std::fprintf(stderr,
                     "LVCamCopyReadout: read-out transform %d needs a square image, not %dx%d; "
                     "image copied as read.\n",
                     transform, nx, ny);
        transform = 0;
        square_only = false;
    }

    long hit = 0;  // raw values at full scale
    bool offset_done = false;
    // Streamed only when nothing here reads the image again.
    const bool stream = pixels * 2 >= kStreamBytes && !dark_correction && statistics != 1;
    // Raw rows are nx0 pixels wide, with the skipped rows and columns in front of the image. With
    // nx = 512 and sxBinned = 4, nx0 is 516 and image row r begins at pixel 4 of raw row syBinned
    // + r.
    const uint16_t* block = raw + static_cast<long>(r->syBinned) * r->nx0 + r->sxBinned;
    const long pitch = r->nx0;
    if (transform == 10) {
        // Takes nx * ny raw pixels as one run from the start of the buffer, without stepping over
        // skipped rows or columns.
        hit = copy_row(false, raw, image, static_cast<int>(pixels), k, top, stream);
        offset_done = true;
    } else if (transform == 20) {
        // Copies nothing and only counts saturation in the raw buffer. The later steps work on
        // what `image` already holds, so the caller must have filled it.
        for (long e = 0; e < pixels; ++e) hit += raw[e] >= top;
    } else if (square_only) {
        const int n = nx;
        for (int row = 0; row < n; ++row) {
            const uint16_t* src = block + row * pitch;
            for (int c = 0; c < n; ++c) {
                uint16_t v = src[c];
                hit += v >= top;
                long at = 0;
                // The top row becomes the left column for 1 and 7 and the right column for 5 and
                // 6. The top left pixel goes to the top left for 1, the top right for 5, the
                // bottom right for 6 and the bottom left for 7; so 5 turns the image clockwise and
                // 7 counterclockwise.
                switch (transform) {
                    case 1:
                        at = static_cast<long>(c) * n + row;
                        break;
                    case 5:
                        at = static_cast<long>(c) * n + (n - 1 - row);
                        break;
                    case 6:
                        at = static_cast<long>(n - 1 - c) * n + (n - 1 - row);
                        break;
                    default:
                        at = static_cast<long>(n - 1 - c) * n + row;
                        break;
                }
                image[at] = v;
            }
        }
    } else {
        // 2 reverses the columns, 3 the rows, and 4 both, which is a half turn. The other values
        // that get here, 0 among them, copy straight.
        const bool mirror_x = transform == 2 || transform == 4;
        const bool mirror_y = transform == 3 || transform == 4;
        for (int row = 0; row < ny; ++row) {
            int to = mirror_y ? ny - 1 - row : row;
            hit += copy_row(mirror_x, block + row * pitch, image + static_cast<long>(to) * nx, nx,
                            k, top, stream);
        }
        offset_done = true;
    }
    // With the saturation check switched off, the output stays at the 0 stored on entry. The count
    // is limited because it is kept in a long and returned in an int.
    if (saturated && LVCamGetSaturationCheck())
        *saturated = hit > INT_MAX ? INT_MAX : static_cast<int>(hit);

    if (dark_correction) {
        // The added 0.5 makes the later cut to int round to nearest. A pixel of 1000 with bias
        // 100, dark 50, slope 1.1 and offset 10 gives 935 + 10.5 = 945.5, stored as 945.
        const float off = offset + 0.5f;
        const float limit = static_cast<float>(top) + 0.001f;
        for (long e = 0; e < pixels; ++e) {
            float v = 0.0f;
            if (!slope) {
                v = static_cast<float>(image[e]) - bias - dark[e] + off;
            } else {
                // With a slope, a saturated pixel keeps its full-scale value: its true signal is
                // unknown, and scaling it could make it look like a valid measurement.
                if (image[e] >= top) continue;
                v = (static_cast<float>(image[e]) - bias - dark[e]) * slope[e] + off;
            }
            // Written as a negated comparison so that NaN becomes 0 too; converting NaN to int
            // would be undefined.
            if (!(v > 0.0f)) v = 0.0f;
            if (v > limit) v = limit;
            image[e] = static_cast<uint16_t>(static_cast<int>(v));
        }
    } else if (k != 0 && !offset_done) {
        // Only the transforms that bypass copy_row, namely 1, 5, 6, 7 and 20, come here with the
        // offset still to be added.
        add_offset(image, pixels, k, top);
    }

    if (bad_count > 0 && bad_list) {
        for (int t = 0; t < bad_count; ++t) {
            // The list holds triples: the element to replace and the two whose mean it takes. They
            // index the image after its transform. A triple with an index outside the image is
            // skipped.
            int b = bad_list[3 * t], n1 = bad_list[3 * t + 1], n2 = bad_list[3 * t + 2];
            if (b < 0 || n1 < 0 || n2 < 0 || b >= pixels || n1 >= pixels || n2 >= pixels) continue;
            // The mean is cut to a whole number, so 100 and 103 give 101. Triples are handled in
            // list order, so one may use a pixel repaired by an earlier one.
            image[b] = static_cast<uint16_t>((image[n1] + image[n2]) >> 1);
        }
    }

    // Describes the finished image, after offset, correction and repair. The sum is 64 bits wide
    // because 32 bits can overflow after 65537 full-scale pixels.
    if (statistics == 1) {
        int low = 65535, high = 0;
        unsigned long long sum = 0;
        for (long e = 0; e < pixels; ++e) {
            int v = image[e];
            low = v < low ? v : low;
            high = v > high ? v : high;
            sum += static_cast<unsigned>(v);
        }
        if (minimum) *minimum = static_cast<float>(low);
        if (maximum) *maximum = static_cast<float>(high);
        if (mean)
            *mean = static_cast<float>(static_cast<double>(sum) / static_cast<double>(pixels));
    }
    return LVCAM_OK;
}

extern "C" {

int LVCamSetupCCDCoords(int camera, int nx, int ny, int bin_x, int bin_y, int skip_x, int skip_y,
                        int roi_type) {
    LVCamDrvInfo* r = record_of(camera, "LVCamSetupCCDCoords");
    if (!r) return LVCAM_FAILURE;
    return lvcam_setup_ccd_coords(r, nx, ny, bin_x, bin_y, skip_x, skip_y, roi_type);
}

int LVCamElementToXY(int camera, int* element, int* point, int direction) {
    const LVCamDrvInfo* r = record_of(camera, "LVCamElementToXY");
    if (!r) return LVCAM_FAILURE;
    return lvcam_element_to_xy(r, element, point, direction);
}

int LVCamXYListToElements(int camera, int* count, int n, int* elements, const int* points) {
    int stored = 0;
    for (int k = 0; k < 3 * n && points && elements; ++k) {
        int point[2] = {points[2 * k], points[2 * k + 1]};
        int element = 0;
        if (LVCamElementToXY(camera, &element, point, 1) == 0) elements[stored++] = element;
    }
    if (count) *count = stored;
    return LVCAM_OK;
}

int LVCamCopyReadout(int camera, void** image_buffer, uint16_t* image, float* maximum,
                     float* minimum, float* mean, void*, const float* dark, const float* slope,
                     float bias, float offset, int bad_count, const int* bad_list, int correct,
                     int statistics, int transform, int* saturated) {
    // Cleared before the record lookup, so the caller finds a defined count even when the camera
    // has no record.
    if (saturated) *saturated = 0;
    LVCamDrvInfo* r = record_of(camera, "LVCamCopyReadout");
    if (!r) return LVCAM_FAILURE;
    return lvcam_copy_readout(r, image_buffer, image, maximum, minimum, mean, dark, slope, bias,
                              offset, bad_count, bad_list, correct, statistics, transform,
                              saturated);
}

// Puts neutral defaults into a record for a driver to refine: a 1x1 image and sensor, one speed,
// one gain and 12 bits. The record is not cleared first, so a field not assigned here, such as
// tempAdjustable, keeps its content.
int LVCamInitInfo(LVCamDrvInfo* r) {
    if (!r) return LVCAM_FAILURE;
    r->typeCode = 0;
    std::snprintf(r->cameraName, sizeof r->cameraName, "Unknown");
    std::snprintf(r->ccdName, sizeof r->ccdName, "Unknown");
    r->ccdArchitecture = 1;
    r->nx = r->ny = 1;
    // The raw size and the area corners stay 0 until lvcam_setup_ccd_coords works them out.
    r->nx0 = r->ny0 = 0;
    r->mx = r->my = 1;
    r->maxCols = r->maxRows = 1;
    r->maxUsableCols = r->maxUsableRows = 1;
    r->ccdCols = r->ccdRows = 1;
    r->sx = r->sxBinned = r->sy = r->syBinned = 0;
    r->x1 = r->y1 = r->x2 = r->y2 = 0;
    r->xc = r->yc = 0;
    r->ox = r->oy = 0;
    r->roiType = 1;
    r->bx = r->by = 1;
    r->maxBin = r->maxBinX = r->maxBinY = 1;
    r->binMethod = 0;
    r->swBinMethod = 2;
    r->txBinMethod = 2;
    r->currentSpeed = 1;
    r->numSpeeds = 1;
    r->speeds[0] = 1000.0;
    r->numGains = 1;
    r->gains[0] = 1.0f;
    r->currentGain = 1;
    r->maxGainSetting = 1;
    r->emGain = 0;
    r->emGainCeiling = 100.0f;
    r->virtualCamera = 0;
    r->lastTransform = 0;
    r->temperature = r->temperatureSetPoint = 0.0f;
    r->tempMin = r->tempMax = 0.0f;
    r->exposure = 0.1f;
    r->minExp = 0.001f;
    r->maxExp = 10.0f;
    r->shutterOpenDelay = r->shutterCloseDelay = 0.0f;
    r->pixelSizeX = r->pixelSizeY = 1.0f;
    r->bitsPerPixel = 12;
    r->bytesPerPixel = 2;
    r->readNoise = 10.0f;
    r->conversionGain = 10.0f;
    r->wellDepth = 10000.0f;
    r->darkCurrent = 1.0f;
    return LVCAM_OK;
}

// An invalid camera yields 1, which is also a possible size or binning, so the value alone does
// not reveal a failure. LVCamGetSizes reports it separately.
#define LVCAM_RECORD_VALUE(name, field)                            \
    int name(int camera) {                                         \
        LVCamDrvInfo* r = nullptr;                                 \
        if (LVCamDrvCheckCamera(camera, &r, #name) != 0) return 1; \
        return r->field;                                           \
    }
LVCAM_RECORD_VALUE(LVCamGetNX, nx)
LVCAM_RECORD_VALUE(LVCamGetNY, ny)
LVCAM_RECORD_VALUE(LVCamGetBinX, bx)
LVCAM_RECORD_VALUE(LVCamGetBinY, by)
LVCAM_RECORD_VALUE(LVCamGetCCDArchitecture, ccdArchitecture)
#undef LVCAM_RECORD_VALUE

int LVCamGetSizes(int camera, int* nx, int* ny, int* bin_x, int* bin_y) {
    LVCamDrvInfo* r = nullptr;
    if (LVCamDrvCheckCamera(camera, &r, "LVCamGetSizes") != 0) return LVCAM_INVALID_CAMERA;
    // Each output is optional; a null pointer skips it.
    if (nx) *nx = r->nx;
    if (ny) *ny = r->ny;
    if (bin_x) *bin_x = r->bx;
    if (bin_y) *bin_y = r->by;
    return LVCAM_OK;
}

// Hands out a copy of the whole record, so later changes to the camera do not show in it and
// changes to the copy do not reach the camera. Valid numbers run from 1 to the count of open
// cameras.
int LVCamGetCamInfo(int camera, LVCamDrvInfo* record) {
    int open = LVCamDrvNumOpenCameras();
    if (camera < 1 || camera > open) {
        std::fprintf(stderr, "LVCamGetCamInfo: camera number is %d, but must be >0 and <%d,\n",
                     camera, open);
        return LVCAM_FAILURE;
    }
    if (!record) {
        std::fprintf(stderr, "LVCamGetCamInfo: invalid pointer.\n");
        return LVCAM_FAILURE;
    }
    const LVCamDrvInfo* r = record_of(camera, "LVCamGetCamInfo");
    if (!r) return LVCAM_FAILURE;
    *record = *r;
    return LVCAM_OK;
}

int LVCamSetConstOrigin(int camera, int ox, int oy) {
    LVCamDrvInfo* r = nullptr;
    if (LVCamDrvCheckCamera(camera, &r, "LVCamSetConstOrigin") != 0) return LVCAM_FAILURE;
    // The origin is 1-based and must lie within both the usable and the nominal size of the
    // sensor.
    if (ox < 1 || ox > r->maxUsableCols || ox > r->ccdCols || oy < 1 || oy > r->maxUsableRows ||
        oy > r->ccdRows) {
        std::fprintf(stderr, "LVCamSetConstOrigin: invalid origin.\n");
        return LVCAM_FAILURE;
    }
    // Only remembered here. It takes effect at the next lvcam_setup_ccd_coords with the
    // constant-origin type; the present area is not recomputed.
    r->ox = ox;
    r->oy = oy;
    return LVCAM_OK;
}

int LVCamGetShutterCloseDelayMs(int camera, int* milliseconds) {
    float delay = 0.0f;
    int result = LVCamDrvGetShutterCloseDelay(camera, &delay);
    // Converts seconds to milliseconds and drops the fraction, so 0.0125 s gives 12. The value is
    // stored whatever the driver call returns, and `delay` starts at 0 for that case.
    if (milliseconds) *milliseconds = static_cast<int>(delay * 1000.0f);
    return result;
}

int LVCamGetShutterOpenDelayMs(int camera, int* milliseconds) {
    float delay = 0.0f;
    int result = LVCamDrvGetShutterOpenDelay(camera, &delay);
    if (milliseconds) *milliseconds = static_cast<int>(delay * 1000.0f);
    return result;
}

int LVCamReportCamInfo(int camera, FILE* out) {
    LVCamDrvInfo* r = nullptr;
    if (LVCamDrvCheckCamera(camera, &r, "LVCamReportCamInfo") != 0 || !out) return LVCAM_FAILURE;
    std::fprintf(out, "LV Camera %d\n", camera);
    std::fprintf(out, "============\n");
    std::fprintf(out, "Type:             %s\n", r->cameraName);
    std::fprintf(out, "CCD:              %s\n", r->ccdName);
    std::fprintf(out, "CCD Cols (nom):   %d\n", r->ccdCols);
    std::fprintf(out, "CCD Rows (nom):   %d\n", r->ccdRows);
    std::fprintf(out, "Max Cols:         %d\n", r->maxCols);
    std::fprintf(out, "Max Rows:         %d\n", r->maxRows);
    std::fprintf(out, "Max Usable Cols:  %d\n", r->maxUsableCols);
    std::fprintf(out, "Max Usable Rows:  %d\n", r->maxUsableRows);
    std::fprintf(out, "Max Bin X:        %d\n", r->maxBinX);
    std::fprintf(out, "Max Bin Y:        %d\n", r->maxBinY);
    std::fprintf(out, "ROI Type:         %d\n", r->roiType);
    std::fprintf(out, "Speeds (KHz):     ");
    // Limited by the array size as well as by the record's count, so a count that is too large
    // cannot read past the array. The gains below are handled likewise.
    for (int s = 0; s < r->numSpeeds && s < LVCAM_MAX_SPEEDS; ++s)
        std::fprintf(out, "%.3f ", r->speeds[s]);
    std::fprintf(out, "\n");
    std::fprintf(out, "Gains:            ");
    for (int g = 0; g < r->numGains && g < LVCAM_MAX_GAINS; ++g)
        std::fprintf(out, "%.2f ", r->gains[g]);
    std::fprintf(out, "\n");
    std::fprintf(out, "Temp Adjustable:  %s\n", r->tempAdjustable ? "yes" : "no");
    std::fprintf(out, "Temp Range:       %.2f -> %.2f C\n", r->tempMin, r->tempMax);
    std::fprintf(out, "Exp  Range:       %.3f -> %.3f secs\n", r->minExp, r->maxExp);
    std::fprintf(out, "Pixel Size:       %.1f x %.1f um\n", r->pixelSizeX, r->pixelSizeY);
    std::fprintf(out, "Bits per Pixel:   %d (%d bytes)\n", r->bitsPerPixel, r->bytesPerPixel);
    std::fprintf(out, "Well Depth:       %.0f e-\n", r->wellDepth);
    return LVCAM_OK;
}

int LVCamWriteBadPixList(int camera, int count, const int* entries) {
    const std::string name = bad_pixel_file(camera);
    const bool verbose = LVCamDrvGetVerbose() != 0;
    // Removing a file needs write permission only on its directory, so without this test a
    // write-protected list could still be deleted. A file that does not exist yet passes.
    if (access(name.c_str(), F_OK) == 0 && access(name.c_str(), W_OK) != 0) {
        std::fprintf(stderr, "Unable to save %s, check write privileges.\n", name.c_str());
        return LVCAM_FAILURE;
    }
    // An empty list is stored as no file at all, which LVCamReadBadPixList reads back as success
    // with a count of 0.
    if (count <= 0) {
        if (verbose) std::printf("Removing ccd element list (%s)...\n", name.c_str());
        std::remove(name.c_str());
        return LVCAM_OK;
    }
    if (!entries) return LVCAM_FAILURE;
    if (verbose) std::printf("Saving ccd element list (%s)...\n", name.c_str());
    // Written whole, never through a link, so a list is whole or absent.
    UTL_WholeFile whole;
    if (!whole.open(name)) {
        std::fprintf(stderr, "LVCamWriteBadPixList: unable to open file (%s).\n", name.c_str());
        return LVCAM_OK;
    }
    FILE* file = whole.stream();
    bool good = true;
    // Writes a line number from 1 and then the six values of the entry, the seven fields
    // LVCamReadBadPixList expects. The loop ends at the first failed write, and commit is then not
    // called.
    for (int i = 0; i < count && good; ++i) {
        const int* e = entries + 6 * i;
        good = std::fprintf(file, "%10d   %5d %5d   %5d %5d   %5d %5d\n", i + 1, e[0], e[1], e[2],
                            e[3], e[4], e[5]) > 0;
    }
    if (!good || !whole.commit())
        std::fprintf(stderr, "LVCamWriteBadPixList: unable to open file (%s).\n", name.c_str());
    return LVCAM_OK;
}

// Returns the entries as one calloc block of six ints each, which the caller must release with
// free. A missing file is success with no entries; an empty file or lack of memory is a failure.
// Both outputs are reset first, so they are defined on each return.
int LVCamReadBadPixList(int camera, int* count, int** entries) {
    const std::string name = bad_pixel_file(camera);
    const bool verbose = LVCamDrvGetVerbose() != 0;
    if (verbose) std::printf("Loading ccd element list (%s)...\n", name.c_str());
    if (count) *count = 0;
    if (entries) *entries = nullptr;
    FILE* file = std::fopen(name.c_str(), "r");
    if (!file) return LVCAM_OK;
    // The longest line LVCamWriteBadPixList can write, with all numbers at full width, is 89
    // characters with its newline, so it is read in one piece. A longer line would be counted in
    // parts.
    char line[100];
    int lines = 0;
    while (std::fgets(line, sizeof line, file)) ++lines;
    if (lines == 0) {
        std::fclose(file);
        return LVCAM_FAILURE;
    }
    std::rewind(file);
    // Sized from the first pass over the file, six ints to a line, and zeroed, so slots not filled
    // by the second pass hold 0.
    int* list = static_cast<int*>(std::calloc(static_cast<size_t>(lines) * 6, sizeof(int)));
    if (!list) {
        std::fclose(file);
        return LVCAM_FAILURE;
    }
    if (verbose) std::printf(" - %d ccd elements listed for replacement.\n", lines);
    int done = 0;
    // Reading stops at the first line without seven numbers, and the entries before it are kept.
    // The bound on `done` keeps the second pass inside the block if the file has grown meanwhile.
    while (done < lines && std::fgets(line, sizeof line, file)) {
        int number = 0;
        int* e = list + 6 * done;
        if (std::sscanf(line, "%d   %d %d   %d %d   %d %d", &number, &e[0], &e[1], &e[2], &e[3],
                        &e[4], &e[5]) != 7)
            break;
        if (verbose) {
            std::printf("Bad CCD Coord %3d: ", done + 1);
            for (int v = 0; v < 6; ++v) std::printf(" %d ", e[v]);
            std::printf("\n - # %d OK.\n", number);
        }
        ++done;
    }
    if (verbose) std::printf("Finished loading.\n");
    std::fclose(file);
    // Reports the entries actually parsed, which can be fewer than the lines counted and announced
    // above.
    if (count) *count = done;
    if (entries)
        *entries = list;
    else
        std::free(list);
    return LVCAM_OK;
}

}  // extern "C"
