/*
 * Turns two channels' pixels into the sums, plot points and product of a colocalization run, one
 * section per call. The section step adds to sums and points that the caller owns, so they build
 * up across sections, and the line fit then needs nothing but those sums. Apart from ProductRange,
 * which carries its state between calls, the rest is stateless arithmetic.
 */
#include "region_coloc.hpp"

#include <algorithm>
#include <cmath>

namespace regioncoloc {

void ProductRange::add(const float* v, long count) {
    for (long i = 0; i < count; ++i) {
        float x = v[i];
        // The first value seeds both ends; otherwise the initial zeros would count as data.
        if (!any) {
            min = max = x;
            any = true;
        } else {
            min = std::min(min, x);
            max = std::max(max, x);
        }
        sum += x;
    }
}

void ProductRange::scaling(float* lo, float* hi) const {
    *lo = min;
    *hi = max;
    if (min == max) {
        *lo = 0;
        *hi = max != 0 ? max : 1;
    }
}

void section(const float* a, const float* b, long size, float t1, float t2, float s, long labelBase,
             coloc::Sums& sums, std::vector<coloc::Point>* points, float* product) {
    for (long p = 0; p < size; ++p) {
        const float x = a[p], y = b[p];
        // Written as a negation so that a NaN in either channel is also dropped.
        if (!(x >= t1 && y >= t2)) {
            product[p] = 0;
            continue;
        }
        const float v = (x - t1) * (y - t2) / s;
        // A pixel exactly on a threshold gets product 0 yet still counts in the sums.
        product[p] = v > 0 ? v : 0;
        sums.n += 1;
        sums.sx += x;
        sums.sy += y;
        sums.sxx += double(x) * x;
        sums.syy += double(y) * y;
        sums.sxy += double(x) * y;
        if (points) points->push_back({x, y, labelBase + p});
    }
}

long label_base(int nx, int ny, int nz, int z, int t) {
    // Z runs fastest: 6 x 5 with nz 2, z 1, t 2 gives 30 * (1 + 4) = 150.
    return long(nx) * ny * (long(z) + long(nz) * t);
}

Line regression(const coloc::Sums& s) {
    Line l;
    if (s.n < 2) return l;
    const double sxx = s.sxx - s.sx * s.sx / s.n;
    const double sxy = s.sxy - s.sx * s.sy / s.n;
    if (!(sxx != 0) || !std::isfinite(sxx)) return l;
    l.slope = sxy / sxx;
    l.intercept = s.sy / s.n - l.slope * s.sx / s.n;
    l.valid = std::isfinite(l.slope) && std::isfinite(l.intercept);
    return l;
}

float product_scale(float max1, float max2, int pixelMode) {
    float s = max1 * max2;
    switch (pixelMode) {
        case 0:
            return s / 255;
        case 1:
            return s / 32767;
        case 6:
            return s / 65535;
        default:
            return s;
    }
}

std::vector<int> time_points(int start, int end, int inc) {
    std::vector<int> out;
    // A zero step would never end the loop.
    if (inc < 1) inc = 1;
    for (int t = start; t <= end; t += inc) out.push_back(t);
    return out;
}

int odd_box(int v) {
    return 2 * (v / 2) + 1;
}

int third_colour(int first, int second) {
    switch (first) {
        case 1:
            return second == 2 ? 4 : 2;
        case 2:
            return second == 1 ? 4 : 1;
        case 4:
            return second == 2 ? 1 : 2;
        default:
            return 2;
    }
}

}  // namespace regioncoloc
