// PCOEdgeDriver: Read and its corrections (pixel offset map, hot pixels),
// crop, binning and mirroring, statistics and the last-image file.

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mc770/controller.h"
#include "pco_edge_driver.h"

using namespace pco_edge;

namespace pco_edge {

// Turns a finished grabber picture into the caller's image and holds the correction data for that.
// The hot-pixel list and offset map are loaded beforehand into shared camera and driver state.
// Read then waits for the picture, has it placed row by row in the work buffer with offsets
// subtracted on the way, repairs hot pixels there, and crops, bins and mirrors the result into the
// caller's buffer. Statistics and the optional dump use that final image. The corrections must
// come before the crop, since their indexes refer to the uncropped frame.
void vParseHotPixList(int index, const char* text) {
    LVCamDrvInfo* record = nullptr;
    if (LVCamDrvCheckCamera(camera_number(index), &record, "vParseHotPixList") != 0) return;
    CameraState& c = camera_state(index);
    std::vector<int> values;
    // strtok writes terminators into its input, so it works on a private copy; null text becomes
    // an empty list.
    std::string copy = text ? text : "";
    for (char* token = std::strtok(copy.data(), " ,\n"); token;
         token = std::strtok(nullptr, " ,\n")) {
        int value = 0;
        // A token that is not a number abandons the parse before the old list is freed, so the
        // camera keeps the list it had.
        if (std::sscanf(token, "%d", &value) != 1) return;  // no list at all
        // The text counts pixels from 1 and the work buffer from 0: "5, 100" is stored as 4 and
        // 99.
        values.push_back(value - 1);
    }
    // From here the old list is gone. The count is zeroed with the pointer, so an empty text or a
    // failed allocation leaves a consistent empty list.
    std::free(c.hotPixels);
    c.hotPixels = nullptr;
    c.hotPixelCount = 0;
    if (values.empty()) return;
    c.hotPixels = static_cast<int*>(std::malloc(values.size() * sizeof(int)));
    if (!c.hotPixels) return;
    c.hotPixelCount = static_cast<int>(values.size());
    std::memcpy(c.hotPixels, values.data(), values.size() * sizeof(int));
    // The repair reads the pixels before and after the hot one, so the first and last pixel of the
    // usable frame are ruled out. For 2560 x 2160 the highest stored index is 5529598.
    const long upper = static_cast<long>(record->maxUsableCols) * record->maxUsableRows - 2;
    if (record->maxUsableCols <= 0 || record->maxUsableRows <= 0) return;
    for (int i = 0; i < c.hotPixelCount; ++i) {
        if (c.hotPixels[i] < 1 || c.hotPixels[i] > upper) {
            std::fprintf(stderr,
                         "%d is an invalid hot pixel index. Valid range: 1-%ld. Setting to 1...\n",
                         c.hotPixels[i], upper);
            // A bad index is replaced rather than removed, so the count still matches the text.
            c.hotPixels[i] = 1;
        }
    }
}

// Reads decimal offsets into `map` in file order, row after row of the full sensor. Subtraction is
// switched on only when exactly 2560 * 2160 = 5529600 values were found, because the readout finds
// an offset purely by its position. A null map or a file that does not open counts as zero values.
void vLoadPixelOffsetList(int, const char* path, std::uint16_t* map) {
    const int verbose = LVCamDrvGetVerbose();
    FILE* file = map ? std::fopen(path, "r") : nullptr;
    long values = 0;
    if (file) {
        // Tokens are split at tabs and line ends, which may fall anywhere.
        std::string token;
        int ch;
        // Ends the current token and stores its value. Empty tokens are ignored, so doubled tabs
        // or a CR LF pair add no value.
        auto flush = [&] {
            if (token.empty()) return;
            long v = 0;
            for (char d : token) {
                // Conversion stops at the first character that is not a digit: "12.7" gives 12,
                // and "-3" gives 0 but still takes a place in the map.
                if (d < '0' || d > '9') break;
                v = v * 10 + (d - '0');
            }
            // Values beyond the map's capacity are dropped and no longer counted, so a long file
            // cannot write past the end.
            if (values < kOffsetMapValues) map[values] = static_cast<std::uint16_t>(v);
            if (values < kOffsetMapValues) ++values;
            token.clear();
        };
        while ((ch = std::fgetc(file)) != EOF) {
            if (ch == '\t' || ch == '\n' || ch == '\r')
                flush();
            else
                token.push_back(static_cast<char>(ch));
        }
        // The last value may have no line end behind it.
        flush();
        std::fclose(file);
    }
    if (values == kFullSensorOffsets) {
        state().offsetSubtraction = 1;
        if (verbose >= 3) {
            std::printf("Total number of pixel offsets parsed: %ld\n", values);
            std::printf("Pixel offset subtraction: enabled!\n");
        }
    } else if (verbose >= 3) {
        std::printf("Number of pixel offsets parsed is not equal to: %d\n", kFullSensorOffsets);
        std::printf("Pixel offset subtraction: disabled.\n");
    }
}

// Returns 0 with the picture in `work`, or 1 on failure. In a grab sequence the grabber is left
// running; a single acquisition is stopped before its image is extracted.
int iReadSingleImageFromME4(LVCamDrvInfo* record, int index, std::uint16_t* work, RowHook hook,
                            void* context) {
    DriverState& s = state();
    CPco_me4& fg = grabber(index);
    int number = s.sequenceImage;
    // The exposure is cut to whole seconds and two are added: 0.5 s waits up to 2, 3.7 s up to 5.
    const int timeout = static_cast<int>(record->exposure) + 2;
    std::uint32_t err = fg.Wait_For_Image(&number, timeout);
    if (err) {
        vPrintPcoError("iReadSingleImageFromME4:", "grabber->Wait_For_Image", err);
        return 1;
    }
    const int last = number;
    // The wait may have moved `number` on to the newest completed picture. It is set back so that
    // the address fetched is that of the picture due next, and the difference shows how far
    // reading lags behind.
    number = s.sequenceImage;
    void* address = nullptr;
    vPrintPcoError("iReadSingleImageFromME4:", "grabber->Get_Framebuffer_adr",
                   fg.Get_Framebuffer_adr(number, &address));
    if (LVCamDrvGetVerbose() > 2 && last - number > 14)
        std::printf("iReadSingleImageFromME4: image num %d/last completed %d/address %p\n", number,
                    last, address);
    if (!s.sequenceRunning) {
        err = fg.Stop_Aquire();
        vPrintPcoError("iReadSingleImageFromME4:", "grabber->Stop_Aquire", err);
        if (err) return 1;
    }
    // An error from the address call is only printed; the null address is what decides between
    // extraction and the test pattern.
    if (address) {
        fg.Extract_Image(work, address, record->mx, record->my, hook, context);
        return 0;
    }
    std::printf(
        "iReadSingleImageFromME4: null image buffer pointer. Filling image with gradient "
        "pattern...\n");
    const long pixels = static_cast<long>(record->mx) * record->my;
    // The pattern repeats 0 to my - 1 along the buffer. The inner test avoids a division by zero.
    for (long i = 0; i < pixels; ++i)
        work[i] = static_cast<std::uint16_t>(i % (record->my > 0 ? record->my : 1));
    return 1;
}

// Writes the crop area x1..x2 - 1, y1..y2 - 1 of `work` to `destination` without gaps. Transform 0
// keeps the column order and 2 mirrors it. Binned pixels are block averages rounded down, so they
// stay within 16 bits.
void vBinFlipAndCrop(std::uint16_t* destination, const std::uint16_t* work,
                     const LVCamDrvInfo* record, int transform) {
    const int width = record->mx, height = record->my;
    const int cx1 = record->x1, cx2 = record->x2, cy1 = record->y1, cy2 = record->y2;
    const int bx = record->bx, by = record->by;
    if (transform != 0 && transform != 2) {
        std::fprintf(stderr, "vBinFlipAndCrop: %d is an unsupported readout transform.\n",
                     transform);
        transform = 0;
    }
    std::uint16_t* out = destination;
    const bool binned = bx > 1 || by > 1;
    if (transform == 0 && !binned) {
        // A crop that covers the whole frame needs one copy instead of one per row.
        if (cy1 < 1 && cy2 >= height && cx1 <= 0 && cx2 >= width) {
            std::memcpy(out, work, static_cast<std::size_t>(width) * height * sizeof *out);
            return;
        }
        for (int y = cy1; y < cy2; ++y) {
            std::memcpy(out, work + static_cast<long>(y) * width + cx1,
                        static_cast<std::size_t>(cx2 - cx1) * sizeof *out);
            out += cx2 - cx1;
        }
        return;
    }
    if (transform == 2 && !binned) {
        for (int y = cy1; y < cy2; ++y) {
            const std::uint16_t* row = work + static_cast<long>(y) * width;
            for (int x = cx2 - 1; x >= cx1; --x) *out++ = row[x];
        }
        return;
    }
    // Block columns: from crop x1 rightwards, or (mirrored) from crop x2 - 1
    // leftwards; each block's sum is gathered row by row.
    int blocks = 0;
    if (transform == 0)
        for (int x = cx1; x < cx2; x += bx) ++blocks;
    else
        for (int x = cx2 - 1; x > cx1 - 2 + bx; x -= bx) ++blocks;
    // The mirrored blocks, from the right, are the forward blocks of the
    // columns from `base`, in reverse.
    const int base = transform == 0 ? cx1 : cx2 - blocks * bx;
    // The buffer is kept between calls, one per thread, and only grows, so steady readout does not
    // allocate for each frame.
    static thread_local std::vector<std::uint32_t> sums;
    if (sums.size() < static_cast<std::size_t>(blocks))
        sums.resize(static_cast<std::size_t>(blocks));
    std::uint32_t* acc = sums.data();
    const unsigned area = static_cast<unsigned>(bx * by);
    // For the mirrored case with x1 = 0, x2 = 10 and bx = 4, only whole blocks count: there are 2
    // and base is 2. Columns 6-9 then give the first output pixel and columns 2-5 the second.
    for (int y = cy1; y < cy2; y += by) {
        if (bx == 2 && by == 2) {  // the common case in one pass
            const std::uint16_t* p = work + static_cast<long>(y) * width + base;
            const std::uint16_t* q = p + width;
            if (transform == 0)
                for (int c = 0; c < blocks; ++c)
                    out[c] = static_cast<std::uint16_t>(
                        (p[2 * c] + p[2 * c + 1] + q[2 * c] + q[2 * c + 1]) / 4u);
            else
                for (int c = 0; c < blocks; ++c)
                    out[blocks - 1 - c] = static_cast<std::uint16_t>(
                        (p[2 * c] + p[2 * c + 1] + q[2 * c] + q[2 * c + 1]) / 4u);
            out += blocks;
            continue;
        }
        // The sums start afresh for each output row. 32 bits hold 65537 pixels of 65535, far above
        // usual block sizes.
        std::fill(acc, acc + blocks, 0u);
        for (int j = 0; j < by; ++j) {
            const std::uint16_t* p = work + static_cast<long>(y + j) * width + base;
            if (bx == 2) {
                for (int c = 0; c < blocks; ++c)
                    acc[c] += static_cast<std::uint32_t>(p[2 * c]) + p[2 * c + 1];
            } else {
                for (int c = 0; c < blocks; ++c)
                    for (int i = 0; i < bx; ++i) acc[c] += p[c * bx + i];
            }
        }
        if (transform == 0)
            for (int c = 0; c < blocks; ++c) *out++ = static_cast<std::uint16_t>(acc[c] / area);
        else
            for (int c = blocks - 1; c >= 0; --c)
                *out++ = static_cast<std::uint16_t>(acc[c] / area);
    }
}

// A count of zero or less leaves the results untouched, and a null result pointer is skipped. A
// pixel counts as saturated only at 65535, so averaging in a binned image can hide single
// saturated pixels.
void iImageStats(const std::uint16_t* image, long count, float* minimum, float* maximum,
                 float* mean, int* saturated) {
    if (count <= 0) return;
    std::uint16_t lo = 65535, hi = 0;
    double sum = 0;
    long at_top = 0;
    for (long i = 0; i < count; ++i) {
        const std::uint16_t v = image[i];
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
        sum += v;
        at_top += v == 65535;
    }
    if (minimum) *minimum = lo;
    if (maximum) *maximum = hi;
    if (mean) *mean = static_cast<float>(sum / static_cast<double>(count));
    if (saturated) *saturated = at_top > INT_MAX ? INT_MAX : static_cast<int>(at_top);
}

}  // namespace pco_edge

namespace {

// Where the work image's rows meet the full-sensor offset map.
struct OffsetRows {
    std::uint16_t* work;
    const std::uint16_t* map;
    // x0 and y0 are the sensor column and row of the work image's first pixel.
    int width, x0, y0;
};

// Subtracts the offsets from one work row; an offset above the pixel value
// gives 0, not a wrapped value.
void subtract_offsets(void* context, int y) {
    const OffsetRows& o = *static_cast<const OffsetRows*>(context);
    std::uint16_t* row = o.work + static_cast<long>(y) * o.width;
    // The map always has 2560 columns, whatever the ROI width. With mx = 2048 and my = 1080, x0 is
    // 256 and y0 is 540, so work row 0 starts at map value 540 * 2560 + 256 = 1382656.
    const std::uint16_t* offsets = o.map + static_cast<long>(o.y0 + y) * 2560 + o.x0;
    for (int x = 0; x < o.width; ++x)
        row[x] = static_cast<std::uint16_t>(row[x] > offsets[x] ? row[x] - offsets[x] : 0);
}

}  // namespace

int PCOEdgeDriver::Read(int index, void**, uint16_t* image, float* maximum, float* minimum,
                        float* mean, void*, const float*, const float*, float, float, int,
                        const int*, int, int statistics, int transform, int* saturated, void*) {
    DriverState& s = state();
    LVCamDrvInfo* r = GetCamRecord(index);
    std::uint16_t* work = s.work;
    // The offset map is subtracted from each row as it is placed.
    OffsetRows rows{work, s.offsetMap, r->mx, (2560 - r->mx) / 2, (2160 - r->my) / 2};
    // The hook gets the address of `rows`, a local that stays alive for the whole call. Without
    // subtraction the hook is null and the rows are placed unchanged.
    if (iReadSingleImageFromME4(r, index, work, s.offsetSubtraction ? subtract_offsets : nullptr,
                                &rows) != 0)
        return 1;
    const CameraState& c = camera_state(index);
    for (int i = 0; i < c.hotPixelCount; ++i) {
        const int p = c.hotPixels[i];
        // The pixel becomes the mean of its left and right neighbours, rounded down: 101 and 104
        // give 102. Repairs are made in place and in list order, so the second of two adjacent hot
        // pixels already uses the repaired first.
        work[p] = static_cast<std::uint16_t>((work[p - 1] + work[p + 1]) / 2);
    }
    vBinFlipAndCrop(image, work, r, transform);
    // Cleared here because the statistics may be switched off and would otherwise leave the
    // caller's value standing.
    if (saturated) *saturated = 0;
    if (statistics)
        iImageStats(image, static_cast<long>(r->nx) * r->ny, minimum, maximum, mean, saturated);
    if (s.saveLastImage) {
        const std::string path = data_path("lvcam_pco_edge.img");
        UTL_WholeFile whole;
        // The dump is optional: if it fails, the image is still returned as good. The file is
        // committed only after all pixels were written.
        if (whole.open(path)) {
            std::printf("Saving last image to C:\\mc770_lv\\data\\lvcam_pco_edge.img...\n");
            const std::size_t pixels = static_cast<std::size_t>(r->nx) * r->ny;
            if (std::fwrite(image, sizeof *image, pixels, whole.stream()) != pixels)
                std::printf("Error writting file %d. \n", std::ferror(whole.stream()));
            else
                whole.commit();
        }
    }
    // Moves on only after a successful read, so a failed one waits for the same picture again.
    // Single acquisitions leave the number alone.
    if (s.sequenceRunning) ++s.sequenceImage;
    return 0;
}
