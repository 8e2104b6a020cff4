#pragma once
// The pixel loops of the section transfers: byte reversal, widening of stored
// pixels to floats, narrowing of floats to stored pixels with the writers'
// clamping and rounding, and a copy whose speed does not depend on how far
// apart its buffers lie within a page.

#include <cstddef>
#include <cstdint>

namespace imfile {

// In-place widening writes runs at least this many pixels long with
// streaming stores: the floats go to memory without their cache lines being
// read first.
constexpr size_t kStreamingPixels = size_t(1) << 16;

// Reverses the bytes of `pixels` stored pixels of `mode` in place: 2-byte
// units for modes 1 and 6, 4-byte units for 2, 7 and both parts of mode 4,
// 8-byte units for mode 8; other modes are left alone.
void swap_pixels(void* data, size_t pixels, int mode);
// The same from `src` into `dst` (which may be `src`); mode 0 is copied as
// it is.
void swap_copy(void* dst, const void* src, size_t pixels, int mode);
// The same into another buffer with streaming stores, for long runs read
// from a file.
void swap_copy_streaming(void* dst, const void* src, size_t pixels, int mode);

// Widens `n` stored pixels of mode 0, 1, 6 or 7 to floats in another buffer,
// reversing their bytes first when `swapped` (which may leave `src`
// reversed); other modes convert nothing.
void widen_to(const void* src, float* dst, size_t n, int mode, bool swapped);

// Widens `n` stored pixels of mode 0, 1, 6 or 7 at the start of `data` to
// floats in place (the buffer holds n floats); other modes are left alone.
void widen_in_place(void* data, size_t n, int mode);

// Complex pixels (real, imaginary) to their magnitudes, and doubles to
// floats; `out` may not overlap the input.
void magnitudes(const float* pairs, float* out, size_t n);
void doubles_to_floats(const double* in, float* out, size_t n);

// Floats to stored pixels of `mode` (0, 1, 2, 4, 6, 7, 8; others store
// nothing). NaN stores 0. With `round` modes 0 and 6 take x + 0.5 truncated,
// else every mode truncates toward zero; values beyond the mode's range are
// clamped to it (modes 1 and 7 to +-32767 and [-2^31, 2^31 - 1]) and counted
// in `high` and `low`. Modes 2 and 4 copy, mode 8 widens to doubles.
void narrow_from_floats(const float* in, void* out, size_t n, int mode, bool round, int& high,
                        int& low);

// memcpy of non-overlapping buffers at any relative alignment.
void copy_bytes(void* dst, const void* src, size_t n);
// The same with streaming stores, for pieces of long runs read from a file.
void copy_bytes_streaming(void* dst, const void* src, size_t n);

}  // namespace imfile
