#pragma once
// Small matrix helpers of the calibration engine: identity, an unnormalised
// Gaussian kernel, histogram counts over bin centres, sums along a dimension
// and the SVD pseudo-inverse.

#include "math/matrix.hpp"

namespace math {

using VectorI = Eigen::VectorXi;

// n x n identity.
Matrix eye(int n);
// out becomes the n x n kernel exp(-x^2/(2 sigma^2)) exp(-y^2/(2 sigma^2)) over
// the offsets 1 - trunc((n + 1) / 2) ...; the element at offset (0, 0) is 1.
bool gaussian(int n, double sigma, Matrix& out);
// One count per centre; a value counts in the first bin whose upper edge
// (midpoint to the next centre, the largest double for the last) is not
// below it. NaN and +inf are not counted.
bool hist(const Vector& data, const Vector& centers, VectorI& counts);
// Sums of the columns (dim 0) or of the rows (any other dim).
Vector sum(const Matrix& a, int dim);
// As sum, NaN elements left out.
Vector nansum(const Matrix& a, int dim);
// Pseudo-inverse (cols x rows). A negative tol selects
// max(rows, cols) * max|a| * 2^-52; singular values at or below
// max(rows, cols) * tol * sigma0 are treated as zero.
Matrix pinv(const Matrix& a, double tol);

}  // namespace math

// Pseudo-inverse dropping singular values at or below
// max(rows, cols) * epsilon * sigma0.
math::Matrix pseudoInverse(const math::Matrix& a, double epsilon);
