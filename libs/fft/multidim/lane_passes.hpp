// The row and column passes of the real multi-dimensional transforms: groups
// of rows, and blocks of adjacent complex columns, run side by side in the
// lanes of the kernels (lanes.hpp); what the lanes do not take runs one
// vector at a time. Every vector gets the bits of its single-vector kernel
// either way. Sizes, strides and offsets are 64-bit and count scalars.
#pragma once

#include <cstddef>

namespace fft::multidim {

// The real transforms of length n (packed, or with Unpacked the unpacked
// layout) of m rows in place, row j at data + j*ld; job -1 forward, anything
// else backward. coeff is the real table for n; buffer holds `reals` scalars,
// at least one row's kernel scratch. Groups of rows run in lanes when the
// buffer holds them, the rows do not overlap and every factor of n is 2 to 5.
template <class T, bool Unpacked>
void real_row_pass(int job, int n, std::ptrdiff_t m, T* data, std::ptrdiff_t ld, const T* coeff,
                   T* buffer, std::ptrdiff_t reals);

// The complex transforms of length n of `count` complex columns: element r
// of column c is the pair at first + 2c + r*ld. table is the complex table
// for n; buffer holds `reals` >= 4n scalars. Blocks of adjacent columns run
// in lanes when the buffer holds them, the columns do not overlap and every
// factor of n is 2 to 5; the other columns go through the buffer by tiled
// transposition, a cache-sized group at a time (at most (reals - 2n) / 2n
// columns).
template <class T>
void complex_column_pass(int job, std::ptrdiff_t n, std::ptrdiff_t count, T* first,
                         std::ptrdiff_t ld, const T* table, T* buffer, std::ptrdiff_t reals);

}  // namespace fft::multidim
