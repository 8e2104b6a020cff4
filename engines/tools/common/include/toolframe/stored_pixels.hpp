#pragma once
// Sections handled in their stored 8- and 16-bit form where floats would
// carry the same values: statistics equal to IMCalcDen's on the widened
// pixels, taken while a rectangle is copied out.

#include <cstddef>
#include <cstdint>

namespace toolframe {

struct PixelStats {
    float min = 0, max = 0, mean = 0;
};

// True for pixel modes whose stored values a float holds exactly and writes
// back unchanged: 0 (unsigned 8 bits) and 6 (unsigned 16 bits). Mode 1 holds
// them too, but the writers clamp -32768 to -32767 (see storedClamps).
bool storedExact(int mode);
// True for mode 1: sections holding -32768 must be written from floats for
// the writers' clamping.
bool storedClamps(int mode);
// Bytes of one stored pixel of modes 0, 1 and 6.
size_t storedWidth(int mode);

// Copies the rectangle of columns x0..x1 and rows y0..y1 of a section of
// stored pixels (`row_length` per row) to `out`, packed, and returns its
// statistics as IMCalcDen computes them for the same values as floats.
// `out` may be `section` itself (rows move towards the front), or null to
// take statistics only.
PixelStats cropStored(const void* section, int mode, int row_length, int x0, int x1, int y0, int y1,
                      void* out);

// Widens `n` stored pixels of mode 0, 1 or 6 to floats.
void widenStored(const void* in, int mode, size_t n, float* out);

}  // namespace toolframe
