/*
 * Reduces the pixel pairs of two channels inside closed regions to six running sums, from which
 * the Pearson coefficient and the regression line are computed. collect reads both channels'
 * sections for each region list, has each region filled into pixel indices and passes these to
 * accumulate, which adds to one Sums for the whole run and can also record each kept pair with a
 * label. markers later turns such labels back into pixel centres. collect moves the stream's read
 * position and leaves its conversion setting as it found it.
 */
#include "coloc_core.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "imwin/imfile.h"
#include "imwin/imwin.h"
#include "imwin/window_pixels.h"

namespace coloc {

std::string channel_label(int stream, int w) {
    float value = 0;
    IMRtWav2(stream, w, &value);
    if (const char* tag = IWRtSpecialWavelengthTag(int(value))) return tag;
    double ex = 0, em = 0;
    char b[64];
    // For a value of 528, excitation 490 and emission 528 give "490/528"; equal numbers, or an
    // emission more than 1.1 away, give "528". The reads come first in the chain, so ex and em are
    // compared after both succeed.
    if (IMRtExHdrValueZWT(stream, 0, w, 0, 10, &ex) == 0 &&
        IMRtExHdrValueZWT(stream, 0, w, 0, 11, &em) == 0 && ex != em &&
        std::fabs(em - value) <= 1.1) {
        std::snprintf(b, sizeof b, "%.0f/%.0f", ex, em);
    } else {
        std::snprintf(b, sizeof b, "%.0f", value);
    }
    return b;
}

namespace {

typedef float Float4 __attribute__((vector_size(16)));
typedef double Double2 __attribute__((vector_size(16)));
// Comparing two Float4 gives one of these, with -1 in a lane where the test holds and 0 where it
// does not.
typedef int Int4 __attribute__((vector_size(16)));

Double2 low(Float4 v) {
    return Double2{double(v[0]), double(v[1])};
}
Double2 high(Float4 v) {
    return Double2{double(v[2]), double(v[3])};
}

// Four lanes, pixel i in lane i % 4 and the last count % 4 in lane 0; a
// pixel not kept adds zeros. Lanes 0 and 1 are the low half of each pair
// of sums, lanes 2 and 3 the high half.
template <bool kPoints>
void accumulate_lanes(const float* c1, const float* c2, const int* fill, int count,
                      long sectionSize, float t1, float t2, long labelBase, Sums& s,
                      std::vector<Point>* points) {
    long n = 0;
    Double2 sx[2] = {}, sy[2] = {}, sxx[2] = {}, syy[2] = {}, sxy[2] = {};
    // A pixel's values, zero when not kept.
    auto load = [&](int i, float& x, float& y) {
        const long p = fill[i];
        const bool inside = p >= 0 && p < sectionSize;
        // An index outside the section reads pixel 0 instead and is then dropped by keep, so the
        // section must have at least one pixel.
        const long q = inside ? p : 0;
        x = c1[q];
        y = c2[q];
        // A NaN value fails its comparison and is dropped like a value below the threshold.
        const bool keep = inside & (x >= t1) & (y >= t2);
        x = keep ? x : 0.0f;
        y = keep ? y : 0.0f;
        if (kPoints && keep) points->push_back({x, y, labelBase + p});
        n += keep;
    };
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        Float4 x, y;
        const long p0 = fill[i];
        // Indices such as 8, 9, 10, 11 inside the section take the short path. It is closed when
        // points are wanted, because those are recorded one pixel at a time in load.
        if (!kPoints && p0 >= 0 && p0 + 3 < sectionSize && fill[i + 1] == p0 + 1 &&
            fill[i + 2] == p0 + 2 && fill[i + 3] == p0 + 3) {
            // Four neighbours of a row: loaded together.
            std::memcpy(&x, c1 + p0, sizeof x);
            std::memcpy(&y, c2 + p0, sizeof y);
            const Int4 keep = (x >= t1) & (y >= t2);
            // Masking the bits with -1 keeps a value and with 0 makes it 0.0f, so rejected lanes
            // add nothing to the sums.
            x = reinterpret_cast<Float4>(reinterpret_cast<Int4>(x) & keep);
            y = reinterpret_cast<Float4>(reinterpret_cast<Int4>(y) & keep);
            // Kept lanes count as -1, so three kept lanes sum to -3 and subtracting raises n by 3.
            n -= long(keep[0]) + keep[1] + keep[2] + keep[3];
        } else {
            for (int k = 0; k < 4; ++k) {
                float a = 0, b = 0;
                load(i + k, a, b);
                x[k] = a;
                y[k] = b;
            }
        }
        // Products are rounded to float before they are widened. The tail loop multiplies in float
        // too, so a pixel contributes the same amount on either path.
        const Float4 xx = x * x, yy = y * y, xy = x * y;
        sx[0] += low(x);
        sx[1] += high(x);
        sy[0] += low(y);
        sy[1] += high(y);
        sxx[0] += low(xx);
        sxx[1] += high(xx);
        syy[0] += low(yy);
        syy[1] += high(yy);
        sxy[0] += low(xy);
        sxy[1] += high(xy);
    }
    for (; i < count; ++i) {
        float x = 0, y = 0;
        load(i, x, y);
        sx[0][0] += double(x);
        sy[0][0] += double(y);
        sxx[0][0] += double(x * x);
        syy[0][0] += double(y * y);
        sxy[0][0] += double(x * y);
    }
    // Floating-point addition depends on order; another grouping could change the last digits of
    // the results.
    auto total = [](const Double2* v) { return (v[0][0] + v[0][1]) + (v[1][0] + v[1][1]); };
    s.n += double(n);
    s.sx += total(sx);
    s.sy += total(sy);
    s.sxx += total(sxx);
    s.syy += total(syy);
    s.sxy += total(sxy);
}

}  // namespace

void accumulate(const float* c1, const float* c2, const int* fill, int count, long sectionSize,
                float t1, float t2, long labelBase, Sums& s, std::vector<Point>* points) {
    if (count <= 0 || sectionSize <= 0) return;
    if (points)
        accumulate_lanes<true>(c1, c2, fill, count, sectionSize, t1, t2, labelBase, s, points);
    else
        accumulate_lanes<false>(c1, c2, fill, count, sectionSize, t1, t2, labelBase, s, nullptr);
}

Sums collect(int stream, Polygon** heads, int lists, int ch1, int ch2, float t1, float t2,
             std::vector<Point>* points) {
    Sums s;
    if (!heads) return s;
    int nx = 0, ny = 0, nz = 1, nw = 1, nt = 1;
    IMRtXY(stream, &nx, &ny);
    IMRtZWT2(stream, &nz, &nw, &nt);
    const long size = long(nx) * ny;
    std::vector<float> a(size_t(size > 0 ? size : 0)), b(a.size());
    int convert = 0;
    // The setting is saved, set to 1 for the reads into float buffers and put back after the loop.
    // Skipped lists use continue, so they reach that restore too.
    IMRtCon(stream, &convert);
    IMAlCon(stream, 1);
    polygon_set_stream(stream);
    for (int j = 0; j < lists; ++j) {
        if (!heads[j]) continue;
        int z = 0, w = 0, t = 0;
        polygon_section_zwt(j, &z, &w, &t);
        // A section that cannot be read adds nothing rather than the values
        // of the one read before it.
        if (IMPosnZWT(stream, z, ch1, t) != 0 || IMRdSec(stream, a.data()) != 0 ||
            IMPosnZWT(stream, z, ch2, t) != 0 || IMRdSec(stream, b.data()) != 0)
            continue;
        // With 8000 pixels a section, nz 5, z 2 and t 1, the base is 8000 x 7 = 56000.
        const long base = size * (long(z) + long(t) * nz);
        // Each region is added on its own, so a pixel under two overlapping regions counts twice.
        for (Polygon* g = heads[j]; g; g = g->next) {
            if (!g->closed || g->pointCount <= 0) continue;
            polygon_bounding_box(g);
            // The old fill is discarded first, so the count tested below belongs to this fill and
            // not to an earlier one.
            IWFreeSHM(g->fillPixels);
            g->fillPixels = nullptr;
            g->fillCount = 0;
            polygon_fill_pixels_section(g, nx, ny);
            if (g->fillCount > 0)
                accumulate(a.data(), b.data(), g->fillPixels, g->fillCount, size, t1, t2, base, s,
                           points);
            IWFreeSHM(g->fillPixels);
            g->fillPixels = nullptr;
            g->fillCount = 0;
        }
    }
    IMAlCon(stream, convert);
    return s;
}

// The common factor 1/n cancels and is left out. The pairs (1,2), (2,4), (3,6) give sxx 2, syy 8,
// sxy 4 and so 4 / sqrt(16) = 1. With n 0 the result is NaN.
double pearson(const Sums& s) {
    double sxx = s.sxx - s.sx * s.sx / s.n;
    double syy = s.syy - s.sy * s.sy / s.n;
    double sxy = s.sxy - s.sx * s.sy / s.n;
    return sxy / std::sqrt(syy * sxx);
}

void regression(const Sums& s, float* slope, float* intercept) {
    float sxx = float(s.sxx - s.sx * s.sx / s.n);
    float sxy = float(s.sxy - s.sx * s.sy / s.n);
    float b = sxy / sxx;
    // The line passes through the two means: slope 2 with means 2 and 4 gives intercept 0.
    float a = float(s.sy / s.n) - b * float(s.sx / s.n);
    if (slope) *slope = b;
    if (intercept) *intercept = a;
}

std::map<std::pair<int, int>, std::vector<Marker>> markers(const std::vector<long>& labels, int nx,
                                                           int ny, int nz) {
    std::map<std::pair<int, int>, std::vector<Marker>> out;
    const long size = long(nx) * ny;
    if (size <= 0 || nz <= 0) return out;
    for (long e : labels) {
        // Undoes the label sum: on 100 x 80 pixels with nz 5, label 56250 is section 7, pixel 250,
        // so t 1, z 2 and centre (50.5, 2.5).
        long s = e / size, p = e % size;
        int t = int(s / nz), z = int(s % nz);
        out[{t, z}].push_back({float(p % nx) + 0.5f, float(p / nx) + 0.5f, float(z)});
    }
    return out;
}

}  // namespace coloc
