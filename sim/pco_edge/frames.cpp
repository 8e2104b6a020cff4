// Frames of the simulated camera: the pixel pattern, the raw line order of
// the sCMOS readout modes and the 12-bit packing.

#include <algorithm>
#include <cstring>

#include "pco_sim.hpp"

namespace pco_sim {

namespace {

// Hashes column, row and frame number, so a given pixel of a given frame gets the same noise each
// time. The result lies in 0..noise inclusive; the caller asks for it only when noise is above 0,
// which keeps the divisor from being zero.
long noise_of(const Camera& camera, int x, int y, long k) {
    const unsigned long h = (static_cast<unsigned long>(x) * 73856093UL) ^
                            (static_cast<unsigned long>(y) * 19349663UL) ^
                            (static_cast<unsigned long>(k) * 83492791UL);
    return static_cast<long>((h & 0x7FFFFFFFUL) %
                             static_cast<unsigned long>(camera.options.noise + 1));
}

// Sensor row y from column x0 (0-based), `width` pixels, of frame k, in
// the pattern main.cpp describes.
void fill_row(const Camera& camera, int x0, int y, long k, int width, std::uint16_t* row) {
    // Values wrap at 12 bits for the packed format, because pack_group does not mask every pixel
    // and a wider one would spill into its neighbours.
    const unsigned mask = (camera.dataFormat & 0xF) == 7 ? 0xFFF : 0xFFFF;
    long v = 3L * x0 + 7L * y + 131L * k + 1000;
    if (camera.options.noise > 0) {
        for (int c = 0; c < width; ++c, v += 3)
            row[c] = static_cast<std::uint16_t>((v + noise_of(camera, x0 + c, y, k)) & mask);
    } else {
        for (int c = 0; c < width; ++c, v += 3) row[c] = static_cast<std::uint16_t>(v & mask);
    }
    // Runs after the pattern so that hot pixels override it with full scale, 4095 or 65535.
    for (const auto& hot : camera.options.hotPixels)
        if (hot.second == y && hot.first >= x0 && hot.first < x0 + width)
            row[hot.first - x0] = static_cast<std::uint16_t>(mask);
}

// Sensor row (0-based in the ROI) of input line `line`.
int row_of_line(int mode, int height, int line) {
    const int i = line / 2;
    const bool second = line % 2 == 1;
    switch (mode) {
        case 0x100:
            return second ? height - 1 - i : i;
        case 0x200:
            return second ? height / 2 + i : height / 2 - 1 - i;
        case 0x300:
            return second ? height - 1 - i : height / 2 - 1 - i;
        case 0x400:
            return second ? height / 2 + i : i;
    }
    return line;
}

// Packs eight 12-bit pixels into three little-endian 32-bit words.
void pack_group(const std::uint16_t* p, unsigned char* out) {
    // The pixels run high bits first through 16-bit halves, the low half of each word coming
    // first: 0x123, 0x456, 0x789 give 0x1234 then 0x5678, so a is 0x56781234.
    const std::uint32_t a = (static_cast<std::uint32_t>(p[0]) << 4) | (p[1] >> 8) |
                            (static_cast<std::uint32_t>(p[2] >> 4) << 16) |
                            (static_cast<std::uint32_t>(p[1] & 0xFF) << 24);
    const std::uint32_t b = p[3] | (static_cast<std::uint32_t>(p[2] & 0xF) << 12) |
                            (static_cast<std::uint32_t>(p[5] >> 8) << 16) |
                            (static_cast<std::uint32_t>(p[4]) << 20);
    const std::uint32_t c = (p[6] >> 4) | (static_cast<std::uint32_t>(p[5] & 0xFF) << 8) |
                            (static_cast<std::uint32_t>(p[7]) << 16) |
                            (static_cast<std::uint32_t>(p[6] & 0xF) << 28);
    std::memcpy(out, &a, 4);
    std::memcpy(out + 4, &b, 4);
    std::memcpy(out + 8, &c, 4);
}

}  // namespace

// k selects the pattern, while picture, counted from 1, selects the slot: with four slots, picture
// 5 reuses the first.
void write_frame(const Camera& camera, Ring& ring, long k, long picture) {
    if (!ring.base || ring.count < 1) return;
    const int width = camera.x1 - camera.x0 + 1, height = camera.y1 - camera.y0 + 1;
    const int format = camera.dataFormat & 0xF;
    const int mode = camera.interfaceFormat & 0xFF00;
    const std::size_t line_bytes = format == 7 ? static_cast<std::size_t>(width) * 12 / 16 * 2
                                               : static_cast<std::size_t>(width) * 2;
    unsigned char* slot =
        ring.base + static_cast<std::size_t>((picture - 1) % ring.count) * ring.slot;
    // A slot too small for the whole image gets only the lines that fit.
    const int lines = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(height), ring.slot / line_bytes));
    std::vector<std::uint16_t> row(static_cast<std::size_t>(width) + 8, 0);
    const int paired_lines = mode ? height / 2 * 2 : height;
    for (int line = 0; line < lines && line < paired_lines; ++line) {
        const int r = row_of_line(mode, height, line);
        const int y = camera.y0 - 1 + r;
        fill_row(camera, camera.x0 - 1, y, k, width, row.data());
        unsigned char* out = slot + static_cast<std::size_t>(line) * line_bytes;
        if (format == 7) {
            for (int g = 0; g * 8 < width; ++g) {
                // Stops before a partial group overruns the line: width 20 gives 30 bytes, and a
                // third group would end at 36.
                if (static_cast<std::size_t>(g + 1) * 12 > line_bytes) break;
                pack_group(row.data() + 8 * g, out + 12 * g);
            }
        } else {
            std::memcpy(out, row.data(), line_bytes);
        }
    }
}

// Takes the longer of exposure and readout, not their sum. At pixelRate 100000000 a row takes
// 0.02624 ms, so 2000 rows, swept as two halves at once, need 26.24 ms; a 10 ms exposure does not
// lengthen that.
double frame_ms(const Camera& camera) {
    static const double kBaseMs[] = {1e-6, 1e-3, 1.0};
    const double exposure = camera.exposure * kBaseMs[camera.exposureBase % 3];
    const int height = camera.y1 - camera.y0 + 1;
    const double row_ms = 2624.0 / (camera.pixelRate / 1000.0);
    const double sweep = height / 2 * row_ms;
    return std::max(exposure, sweep);
}

}  // namespace pco_sim
