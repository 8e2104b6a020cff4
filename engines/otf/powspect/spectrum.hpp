#pragma once
// One-dimensional power spectra of a block of image data along X, Y and Z.

#include <cstddef>

namespace powspect {

constexpr int kMaxLength = 1024;  // room of one spectrum

// In-place complex transform of n values (re, im interleaved), n a power of
// two; sign +1 or -1 picks the exponent's sign. No normalisation.
void four1(float* data, int n, int sign);

// Adds `bin` adjacent entries together: entry g (g = 1 ... (n - 1) / bin)
// becomes the sum of entries (g - 1) bin + 1 ... g bin. Nothing below 2.
void binspect(double* spectrum, int n, int bin);

// The spectra of a block of mx x my x mz floats (x fastest): every line along
// an axis zero-padded to the next power of two L, transformed, its squared
// magnitudes summed; entries 1 ... L - 1 doubled, then binned. With sub the
// minimum is subtracted from the block first; with window each line is
// weighted by a triangle. work holds 2 * max(L) floats. Extents above
// kMaxLength are refused (false).
bool spectrumcalc(float* block, int mx, int my, int mz, float* work, double* sx, double* sy,
                  double* sz, bool sub, bool window, int bin, int& lx, int& ly, int& lz);

// The transform length for an extent: the smallest power of two >= n.
int transform_length(int n);

}  // namespace powspect
