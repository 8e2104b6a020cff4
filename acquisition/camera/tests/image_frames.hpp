#pragma once
// Images as the controller sends them: the 128-byte header and the pixels
// in either byte order.

#include <cstdint>
#include <string>
#include <vector>

#include "camera/lvcam.h"

namespace camera_test {

// The 128-byte image header in the given byte order.
inline std::string image_header(int nx, int ny, uint32_t count, uint16_t scale, uint32_t seconds,
                                uint32_t nanoseconds, bool big_endian) {
    std::string h(LVCAM_IMAGE_HEADER_SIZE, '\0');
    auto put = [&](size_t at, uint32_t value, int width) {
        for (int b = 0; b < width; b++) {
            const int shift = big_endian ? 8 * (width - 1 - b) : 8 * b;
            h[at + size_t(b)] = char((value >> shift) & 0xFF);
        }
    };
    put(0, uint32_t(nx), 2);
    put(2, uint32_t(ny), 2);
    put(4, count, 4);
    put(8, scale, 2);
    put(16, seconds, 4);
    put(20, nanoseconds, 4);
    return h;
}

inline std::string pixel_bytes(const std::vector<uint16_t>& pixels, bool big_endian) {
    std::string out;
    for (uint16_t v : pixels) {
        const char hi = char(v >> 8), lo = char(v & 0xFF);
        out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
}

}  // namespace camera_test
