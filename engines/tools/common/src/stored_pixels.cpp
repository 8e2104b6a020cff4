// Statistics of whole-number pixels in integer arithmetic. IMCalcDen sums
// whole values below 2^24 exactly, so an exact integer sum, divided the way
// it divides, gives its mean bit for bit.
#include "toolframe/stored_pixels.hpp"

#include <algorithm>
#include <cstring>

namespace toolframe {

namespace {

// One row: minimum, maximum and the exact sum. Blocks of at most 2^15
// pixels keep the 32-bit partial sums of 16-bit values from overflowing.
template <typename T>
__attribute__((target_clones("avx2", "default"))) void row_stats(const T* row, int n, int& lo,
                                                                 int& hi, long long& sum) {
    int l = lo, h = hi;
    long long total = 0;
    for (int start = 0; start < n; start += 1 << 15) {
        const int end = std::min(n, start + (1 << 15));
        // At most 32768 values of up to 65535 add up to 2147450880, just under the 2147483647 an
        // int32_t holds; a larger block could overflow.
        int32_t part = 0;
        for (int x = start; x < end; ++x) {
            const int v = row[x];
            l = std::min(l, v);
            h = std::max(h, v);
            part += v;
        }
        total += part;
    }
    lo = l;
    hi = h;
    sum += total;
}

// Copies and measures row by row. Bounds are inclusive, so columns 2..5 give n = 4, and the
// rectangle needs at least one pixel for the division at the end.
template <typename T>
PixelStats crop_of(const T* section, int row_length, int x0, int x1, int y0, int y1, T* out) {
    const int n = x1 - x0 + 1;
    // Both start outside what 8- and 16-bit pixels can hold, so the first pixel replaces them.
    int lo = 1 << 30, hi = -(1 << 30);
    long long sum = 0;
    for (int y = y0; y <= y1; ++y) {
        const T* row = section + ptrdiff_t(y) * row_length + x0;
        if (out) {
            T* to = out + ptrdiff_t(y - y0) * n;
            // In place, source and target of a row can overlap, hence memmove. Rows go in
            // ascending order: a packed row ends no later than the next source row begins, so
            // unread rows stay intact.
            if (to != row) std::memmove(to, row, size_t(n) * sizeof(T));
            // The statistics must come from the copy, since moving columns 2..5 to 0..3 in place
            // has already overwritten part of the source row.
            row = to;
        }
        row_stats(row, n, lo, hi, sum);
    }
    PixelStats s;
    s.min = float(lo);
    s.max = float(hi);
    // The count is multiplied as doubles, so a large rectangle cannot overflow an int, and the
    // mean is narrowed to float only once.
    s.mean = float(double(sum) / (double(n) * double(y1 - y0 + 1)));
    return s;
}

}  // namespace

bool storedExact(int mode) {
    return mode == 0 || mode == 6;
}

bool storedClamps(int mode) {
    return mode == 1;
}

size_t storedWidth(int mode) {
    return mode == 0 ? 1 : 2;
}

PixelStats cropStored(const void* section, int mode, int row_length, int x0, int x1, int y0, int y1,
                      void* out) {
    switch (mode) {
        case 0:
            return crop_of(static_cast<const uint8_t*>(section), row_length, x0, x1, y0, y1,
                           static_cast<uint8_t*>(out));
        case 1:
            return crop_of(static_cast<const int16_t*>(section), row_length, x0, x1, y0, y1,
                           static_cast<int16_t*>(out));
        // Mode 6 lands here; the bits 0xFFFF read as 65535, where mode 1 reads -1.
        default:
            return crop_of(static_cast<const uint16_t*>(section), row_length, x0, x1, y0, y1,
                           static_cast<uint16_t*>(out));
    }
}

// `out` needs room for n floats and must not overlap `in`, because each float written covers more
// bytes than the pixel it came from.
void widenStored(const void* in, int mode, size_t n, float* out) {
    switch (mode) {
        case 0:
            for (size_t i = 0; i < n; ++i) out[i] = float(static_cast<const uint8_t*>(in)[i]);
            break;
        case 1:
            for (size_t i = 0; i < n; ++i) out[i] = float(static_cast<const int16_t*>(in)[i]);
            break;
        default:
            for (size_t i = 0; i < n; ++i) out[i] = float(static_cast<const uint16_t*>(in)[i]);
            break;
    }
}

}  // namespace toolframe
