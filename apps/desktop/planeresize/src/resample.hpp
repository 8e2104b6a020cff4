#pragma once
// 2D resampling of XY sections: the options of the dialog, the rules that
// keep sizes, magnifications and reductions in step, the output header and
// transform, and the per-section quadratic interpolation.

#include <cstdint>
#include <string>

namespace planeresize {

// The most pixels of an output section: its floats stay within the int range
// of bytes that image windows keep for a section.
constexpr int64_t kMaxOutputPixels = INT32_MAX / 4;

struct Options {
    float rotation = 0;  // degrees about the centre
    int keepCell = 0;
    float shift[2] = {0, 0};  // output pixels
    float angle = 90;         // between the axes, degrees
    float mag[2] = {1, 1};
    float reduction[2] = {1, 1};
    float centre[2] = {0, 0};  // input pixels, zero-based
    int outSize[2] = {0, 0};
};

// Maps a displacement in input pixels to one in output pixels (by rows).
struct Matrix {
    float m11 = 1, m12 = 0, m21 = 0, m22 = 1;
};

struct Region {
    int x0, x1, y0, y1;
    int width() const { return x1 - x0 + 1; }
    int height() const { return y1 - y0 + 1; }
};

// A new input of nx x ny with the cell angle gamma, region starting at x0, y0.
void NewInput(Options& o, int nx, int ny, const Region& r, float gamma);
void NewArea(Options& o, const Region& r);
void NewDim(Options& o, const Region& r);
void NewMag(Options& o, const Region& r);
void NewReduction(Options& o, const Region& r);

// "" when the output size can be resampled into; else the message that
// refuses the run (a size not above 0, or a section past kMaxOutputPixels).
std::string OutputSizeRefusal(const Options& o);

struct Header {
    int size[3];
    int sampling[3];
    float cell[6];     // a, b, c, alpha, beta, gamma
    float spacing[3];  // dx, dy, dz
};

// The output header from the input's and the transform used by Resample.
Header OutputHeader(const Options& o, const Header& in, Matrix& m);

// Resamples one w x h region section into out (outSize[0] x outSize[1]);
// stats gets minimum, maximum and the sum of the output.
void Resample(const Options& o, const Matrix& m, const Region& r, const float* in, float* out,
              float stats[3]);

}  // namespace planeresize
