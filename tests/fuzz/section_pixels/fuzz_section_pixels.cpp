// Pixel data from outside through the section transfers of the image-file
// library, each result checked against the scalar rules (a difference
// aborts). The input is
//   byte 0   the mode: 0, 1, 6, 7, 2 or 8 (the byte modulo 6)
//   byte 1   bit 0 the file in the other byte order, bit 1 the line writer
//            (IMWrSecl) instead of the section writer, bit 2 a section of
//            more than a megabyte (the input's pixels repeated), bits 3-7
//            the caller's buffer 0-62 bytes past a page boundary
//   rest     the pixels: as stored for the read, as floats for the write.
// The file is one temporary per process, unlinked at once.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_input_file.hpp"
#include "imwin/imwin.h"

namespace {

constexpr int kStream = 1;
constexpr int kModes[] = {0, 1, 6, 7, 2, 8};

ct_fuzz::InputFile& file() {
    static ct_fuzz::InputFile made("section_pixels");
    return made;
}

int file_fd() {
    return file().fd();
}

const char* file_path() {
    return file().path().c_str();
}

int bytes_of(int mode) {
    return mode == 0 ? 1 : mode == 1 || mode == 6 ? 2 : mode == 8 ? 8 : 4;
}

void check(bool ok) {
    if (!ok) std::abort();
}

// Scratch buffers, kept from one input to the next so that no input pays
// for fresh pages; none grows past the largest section (a few megabytes).
enum Scratch { kStored, kBytes, kFloats, kNative, kWant, kGot, kPlacedFloats, kPlacedRaw, kCount };

unsigned char* scratch(Scratch which, size_t bytes) {
    static std::vector<unsigned char> blocks[kCount];
    std::vector<unsigned char>& b = blocks[which];
    if (b.size() < bytes) b.resize(bytes);
    return b.data();
}

// `bytes` of scratch that begin `place` bytes past a page boundary.
unsigned char* placed(Scratch which, size_t bytes, size_t place) {
    unsigned char* block = scratch(which, bytes + 8192);
    auto at = reinterpret_cast<uintptr_t>(block);
    return block + ((4096 - (at & 4095)) & 4095) + place;
}

// Fills `size` bytes of `out` with copies of the `count` bytes at `from`.
void tile(unsigned char* out, size_t size, const uint8_t* from, size_t count) {
    for (size_t done = 0; done < size; done += count)
        std::memcpy(out + done, from, std::min(count, size - done));
}

void reverse(unsigned char* p, int width) {
    for (int i = 0; i < width / 2; ++i) std::swap(p[i], p[width - 1 - i]);
}

// A one-section file of `mode`, its pixels the `stored` bytes as they are,
// its header in the other byte order when `swapped`.
void make_file(int mode, int nx, int ny, const unsigned char* stored, bool swapped) {
    check(IMOpen(kStream, file_path(), "new_follow") == 0);
    check(IMCrHdr3(kStream, nx, ny, 1, 1, 1, 1, 2, mode) == 0);
    check(IMAlExHdrInfo(kStream, 0, 0, 0, 0) == 0);
    check(IMWrHdr2(kStream, 0) == 0);
    check(IMWrSec(kStream, stored) == 0);
    check(IMClose(kStream) == 0);
    if (!swapped) return;
    unsigned char header[1024];
    check(::pread(file_fd(), header, sizeof header, 0) == ssize_t(sizeof header));
    BSUtilsSwapHeader(header);
    check(::pwrite(file_fd(), header, sizeof header, 0) == ssize_t(sizeof header));
}

// The stored pixels read back as floats and as stored.
void read_back(int mode, int nx, int ny, const unsigned char* stored, bool swapped, size_t place) {
    const size_t n = size_t(nx) * ny, width = size_t(bytes_of(mode));
    check(IMOpen(kStream, file_path(), "ro") == 0);
    check(IMAlCon(kStream, 1) == 0);
    auto* floats = reinterpret_cast<float*>(placed(kPlacedFloats, n * 4, place & ~size_t(3)));
    check(IMRdSec(kStream, floats) == 0);
    check(IMPosn(kStream, 0, 0) == 0);
    check(IMAlCon(kStream, 0) == 0);
    unsigned char* raw = placed(kPlacedRaw, n * width, place);
    check(IMRdSec(kStream, raw) == 0);
    check(IMClose(kStream) == 0);

    unsigned char* native = scratch(kNative, n * width);
    std::memcpy(native, stored, n * width);
    if (swapped && mode != 0)
        for (size_t i = 0; i < n; ++i) reverse(native + i * width, int(width));
    check(std::memcmp(raw, native, n * width) == 0);
    auto* want = reinterpret_cast<float*>(scratch(kWant, n * 4));
    const unsigned char* v = native;
    for (size_t i = 0; i < n; ++i, v += width) {
        if (mode == 0) {
            want[i] = float(v[0]);
        } else if (mode == 1) {
            int16_t x;
            std::memcpy(&x, v, 2);
            want[i] = float(x);
        } else if (mode == 6) {
            uint16_t x;
            std::memcpy(&x, v, 2);
            want[i] = float(x);
        } else if (mode == 7) {
            int32_t x;
            std::memcpy(&x, v, 4);
            want[i] = float(x);
        } else if (mode == 8) {
            double x;
            std::memcpy(&x, v, 8);
            want[i] = float(x);
        } else {
            std::memcpy(&want[i], v, 4);
        }
    }
    check(std::memcmp(floats, want, n * 4) == 0);
}

// What the writers store for x (modes 0, 1, 6, 7).
double stored_for(float x, int mode, bool lines) {
    double v = x;
    if (v != v) v = 0;
    if (lines && (mode == 0 || mode == 6)) v = std::trunc(v + 0.5);
    const double lo = mode == 0 || mode == 6 ? 0 : mode == 1 ? -32767 : -2147483648.0;
    const double hi = mode == 0 ? 255 : mode == 6 ? 65535 : mode == 1 ? 32767 : 2147483647.0;
    return v < lo ? lo : v > hi ? hi : std::trunc(v);
}

// Floats stored by the section or line writer, and the stored bytes checked.
void write_floats(int mode, int nx, int ny, const float* in, bool swapped, bool lines,
                  size_t place) {
    const size_t n = size_t(nx) * ny, width = size_t(bytes_of(mode));
    check(IMOpen(kStream, file_path(), "old") == 0);
    check(IMAlCon(kStream, 1) == 0);
    auto* floats = reinterpret_cast<float*>(placed(kPlacedFloats, n * 4, place & ~size_t(3)));
    std::memcpy(floats, in, n * 4);
    check((lines ? IMWrSecl(kStream, floats, ny) : IMWrSec(kStream, floats)) == 0);
    check(IMClose(kStream) == 0);

    unsigned char* got = scratch(kGot, n * width);
    unsigned char* want = scratch(kWant, n * width);
    check(::pread(file_fd(), got, n * width, 1024) == ssize_t(n * width));
    unsigned char* v = want;
    for (size_t i = 0; i < n; ++i, v += width) {
        const double x = stored_for(in[i], mode, lines);
        if (mode == 0) {
            v[0] = uint8_t(x);
        } else if (mode == 1) {
            int16_t t = int16_t(x);
            std::memcpy(v, &t, 2);
        } else if (mode == 6) {
            uint16_t t = uint16_t(x);
            std::memcpy(v, &t, 2);
        } else {
            int32_t t = int32_t(x);
            std::memcpy(v, &t, 4);
        }
        if (swapped && mode != 0) reverse(v, int(width));
    }
    check(std::memcmp(got, want, n * width) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 65536 + 2) return 0;
    const int mode = kModes[data[0] % 6];
    const bool swapped = data[1] & 1, lines = data[1] & 2, large = data[1] & 4;
    const size_t place = size_t(data[1] >> 3) * 2;
    const int width = bytes_of(mode);
    const size_t given = size - 2;
    if (given < size_t(width)) return 0;

    // The section: the input's pixels, repeated past a megabyte when large.
    const size_t pixels = given / size_t(width);
    const int nx = large ? 1024 : int(pixels);
    const int ny = large ? int((size_t(1) << 20) / (1024 * size_t(width)) + 1) : 1;
    const size_t n = size_t(nx) * size_t(ny);
    unsigned char* stored = scratch(kStored, n * size_t(width));
    tile(stored, n * size_t(width), data + 2, pixels * size_t(width));

    IMAlPrt(0);  // clamped pixels are not reported
    make_file(mode, nx, ny, stored, swapped);
    read_back(mode, nx, ny, stored, swapped, place);
    if (mode == 0 || mode == 1 || mode == 6 || mode == 7) {
        // The same bytes as floats, each from four bytes, most significant first.
        unsigned char* bytes = scratch(kBytes, n * 4);
        tile(bytes, n * 4, data + 2, given);
        auto* floats = reinterpret_cast<float*>(scratch(kFloats, n * 4));
        for (size_t i = 0; i < n; ++i) {
            const unsigned char* b = bytes + 4 * i;
            uint32_t bits =
                uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
            std::memcpy(&floats[i], &bits, 4);
        }
        write_floats(mode, nx, ny, floats, swapped, lines, place);
    }
    return 0;
}
