#pragma once
// Full two-dimensional cross-correlation in the spatial domain (output rows
// spread over OpenMP threads in static blocks, so the bits never depend on
// the thread count) and the normalised cross-correlation, whose sums are
// taken in one pass in the same order, so its bits equal those of three
// xcorr2 calls.

#include "math/matrix.hpp"

namespace math {

// c becomes (Ma + Mb - 1) x (Na + Nb - 1); c(v, j) sums b(p, q) * a(p + v -
// Mb + 1, q + j - Nb + 1) over the overlap, b not mirrored.
bool xcorr2(const Matrix& a, const Matrix& b, Matrix& c);

// z becomes the correlation coefficient of the template t with the image a
// under every placement of xcorr2's size, in [-1, 1]. Placements whose
// denominator vanishes (at most 2^-26 of the largest of z) give 0. An empty
// template writes one line to standard error and returns false.
bool normxcorr2(const Matrix& t, const Matrix& a, Matrix& z);

}  // namespace math
