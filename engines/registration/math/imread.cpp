// Image files into matrices through CImg's generic loader.
#include "math/imread.hpp"

// Reads an image with CImg and copies it into a matrix; this macro must precede the include to
// take effect.
#define cimg_display 0
#include <CImg.h>

namespace math {

namespace {

template <typename Load, typename Out>
bool load(const char* path, Out& out) {
    cimg_library::CImg<Load> image;
    image.load(path);
    const int width = image.width(), height = image.height();
    Out result(height, width);
    // Keeps only the first channel of the first slice.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) result(y, x) = typename Out::Scalar(image(x, y, 0, 0));
    // Swapping last leaves out unchanged if loading throws.
    out.swap(result);
    return true;
}

}  // namespace

bool imread(const char* path, Matrix& out) {
    return load<float>(path, out);
}
bool imread(const char* path, MatrixU16& out) {
    return load<uint16_t>(path, out);
}
bool imread(const char* path, MatrixI& out) {
    return load<uint8_t>(path, out);
}

}  // namespace math
