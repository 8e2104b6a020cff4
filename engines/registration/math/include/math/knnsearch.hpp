#pragma once
// k-nearest-neighbour search: for every row of y the k nearest
// rows of x by Euclidean distance, ties in row order. Options: "" (k = 1)
// or name/value tokens split at every ',' and ' ' ("k,10", "k 3").

#include <string>

#include "math/matrix.hpp"

namespace math {

// Both results become rows(y) x k; slots beyond rows(x) hold row 0 and the
// largest double. False, with one line on standard error and the results
// untouched, for a column mismatch or a bad option string.
bool knnsearch(const Matrix& x, const Matrix& y, std::string options, MatrixI& idx, Matrix& dist);
bool knnsearch(const Matrix& x, const Matrix& y, std::string options, MatrixI& idx);
bool knnsearch(const Matrix& x, const Matrix& y, std::string options, Matrix& dist);

}  // namespace math
