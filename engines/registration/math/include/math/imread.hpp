#pragma once
// Reading a raster image file (BMP, the PNM family, PFM, ASCII tables and the
// formats an external converter handles) into a row-major matrix.

#include <cstdint>

#include "math/matrix.hpp"

namespace math {

using MatrixU16 = Eigen::Matrix<uint16_t, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// out becomes height x width with out(y, x) = pixel (x, y) of the first slice
// and channel, loaded as 32-bit float (double form), unsigned 16-bit or
// unsigned 8-bit (int form). Always true: a file that cannot be opened or
// decoded throws CImg's I/O exception (cimg_library::CImgIOException) and
// leaves out untouched.
bool imread(const char* path, Matrix& out);
bool imread(const char* path, MatrixU16& out);
bool imread(const char* path, MatrixI& out);

}  // namespace math
