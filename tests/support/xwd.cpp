/*
 * Captures a window with the xwd program and decodes the dump into packed RGB pixels. grab_window
 * runs the tool and hands the dump file to read_xwd, which checks the sizes before it reads any
 * pixel. Both return false with a message in error when they fail.
 */
#include "ct_test/xwd.hpp"

#include <cstdio>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"

namespace ct_test {

namespace {

uint32_t be32(const unsigned char* p) {
    // The casts come before the shifts because a byte promoted to int could overflow into the sign
    // bit.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Counts the zero bits below the mask: 0xff00 gives 8. An empty mask gives 0 instead of looping
// forever.
int shift_of(uint32_t mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

}  // namespace

// The image is left untouched until the size checks have passed.
bool read_xwd(const std::string& path, XwdImage* image, std::string* error) {
    const std::string data = read_file(path);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    // The file header is 25 big-endian words, then the colour table.
    if (data.size() < 100) return *error = "short xwd file", false;
    auto field = [&](int index) { return be32(bytes + 4 * index); };
    const uint32_t header_size = field(0);
    const uint32_t width = field(4), height = field(5);
    const uint32_t byte_order = field(7);
    const uint32_t bits_per_pixel = field(11);
    const uint32_t bytes_per_line = field(12);
    const uint32_t red_mask = field(14), green_mask = field(15), blue_mask = field(16);
    const uint32_t ncolors = field(19);
    if (bits_per_pixel != 32 && bits_per_pixel != 24)
        return *error = "bits per pixel " + std::to_string(bits_per_pixel), false;
    const uint32_t pixel_bytes = bits_per_pixel / 8;
    // Pixels follow the header and 12 bytes per colour entry: a header of 107 bytes with 256
    // colours puts them at 3179.
    const size_t offset = header_size + size_t(ncolors) * 12;
    if (data.size() < offset + size_t(bytes_per_line) * height)
        return *error = "short pixels", false;
    image->width = int(width);
    image->height = int(height);
    image->rgb.resize(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Rows advance by bytes_per_line, not width times pixel size, because they may end in
            // padding.
            const unsigned char* p =
                bytes + offset + size_t(y) * bytes_per_line + size_t(pixel_bytes) * x;
            // Byte order 0 means lowest byte first: 33 22 11 00 in hex reads as 0x00112233.
            uint32_t v = 0;
            if (pixel_bytes == 3)
                v = byte_order == 0 ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16
                                    : uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2]);
            else
                v = byte_order == 0 ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                          uint32_t(p[3]) << 24
                                    : be32(p);
            // With a red mask of 0xff0000, 0x00112233 gives 0x11 for red.
            const uint32_t r = (v & red_mask) >> shift_of(red_mask);
            const uint32_t g = (v & green_mask) >> shift_of(green_mask);
            const uint32_t b = (v & blue_mask) >> shift_of(blue_mask);
            image->rgb[size_t(y) * width + x] = r << 16 | g << 8 | b;
        }
    }
    return true;
}

bool grab_window(const std::string& display, unsigned long window, const std::string& dump,
                 const std::string& log, XwdImage* image, std::string* error) {
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", window);
    if (run_program({"/usr/bin/xwd", "-display", display, "-id", id, "-silent", "-out", dump},
                    log) != 0)
        return *error = "xwd failed: " + read_file(log), false;
    return read_xwd(dump, image, error);
}

}  // namespace ct_test
