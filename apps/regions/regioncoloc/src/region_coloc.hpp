#pragma once
// The region colocalization computations, free of X: the kept pixel pairs
// and product of one region section, the coefficient and the regression
// line in double precision, the product scale, time points, box sizes and
// the result window's third colour.

#include <vector>

#include "coloc_core.hpp"

namespace regioncoloc {

// Running minimum, maximum and sum of every product value written.
struct ProductRange {
    bool any = false;
    float min = 0, max = 0;
    double sum = 0;
    void add(const float* v, long count);
    // Display scaling of the product so far: a single value v gives 0 to v,
    // or 0 to 1 when v is 0.
    void scaling(float* lo, float* hi) const;
};

// One section of the region (a and b hold `size` pixels of channels 1 and
// 2): pixels reaching both thresholds add to the sums and, with their
// label labelBase + pixel index, to `points`; `product` gets
// (a - t1)(b - t2)/s for those, 0 for every other pixel.
void section(const float* a, const float* b, long size, float t1, float t2, float s, long labelBase,
             coloc::Sums& sums, std::vector<coloc::Point>* points, float* product);

// The label base of section (z, t) of a region nx x ny with nz sections.
long label_base(int nx, int ny, int nz, int z, int t);

struct Line {
    bool valid = false;  // false when n < 2 or Sxx = 0
    double slope = 0, intercept = 0;
};
Line regression(const coloc::Sums& s);

// Plot Max 1 x Plot Max 2 over the full scale of the pixel mode (255 for
// unsigned 8-bit, 32767 for signed 16-bit, 65535 for unsigned 16-bit).
float product_scale(float max1, float max2, int pixelMode);

// start, start + inc, ... while not beyond end; an increment below 1 counts
// as 1.
std::vector<int> time_points(int start, int end, int inc);

// 2 * (v / 2) + 1.
int odd_box(int v);

// The primary colour code (1, 2, 4) left over by the two channels' colours.
int third_colour(int first, int second);

}  // namespace regioncoloc
