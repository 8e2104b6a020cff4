/*
 * Resamples an XY section by a magnification, a rotation, a shift and an axis angle. The New
 * functions update the linked sizes, factors and centre in Options after one of them has changed,
 * and OutputSizeRefusal then tells whether the resulting size can be used. OutputHeader derives
 * the output's header and fills the matrix from input to output pixels. Resample applies that
 * matrix backwards, so it visits each output pixel once and looks up where it came from.
 */
#include "resample.hpp"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>

namespace planeresize {

namespace {
constexpr float kDegree = 0.01745329f;

// (int)(n x mag), truncated; a product past the int range is held at its end
// so that the output-size check refuses it.
int scaled(int n, float mag) {
    const double v = double(float(n) * mag);
    // NaN is the one value unequal to itself; it has no int, so it counts as 0.
    if (!(v == v)) return 0;
    if (v >= double(INT_MAX)) return INT_MAX;
    if (v <= double(INT_MIN)) return INT_MIN;
    return int(v);
}
}  // namespace

// Sizes and centre come from nx and ny, with the region adding only its start: an input 101 wide
// with x0 = 3 gets the centre 50 + 3 = 53.
void NewInput(Options& o, int nx, int ny, const Region& r, float gamma) {
    o.angle = gamma;
    o.outSize[0] = scaled(nx, o.mag[0]);
    o.outSize[1] = scaled(ny, o.mag[1]);
    o.centre[0] = float(nx / 2 + r.x0);
    o.centre[1] = float(ny / 2 + r.y0);
}

void NewArea(Options& o, const Region& r) {
    const int w = r.width(), h = r.height();
    o.outSize[0] = scaled(w, o.mag[0]);
    o.outSize[1] = scaled(h, o.mag[1]);
    o.centre[0] = float(r.x0 + w / 2);
    o.centre[1] = float(r.y0 + h / 2);
}

// Works the other way round from NewArea: the size is given and the factors follow, so 152 over a
// region 50 wide gives 3.04. The centre is left alone.
void NewDim(Options& o, const Region& r) {
    o.mag[0] = float(o.outSize[0]) / float(r.width());
    o.mag[1] = float(o.outSize[1]) / float(r.height());
    for (int i = 0; i < 2; ++i) o.reduction[i] = 1.0f / o.mag[i];
}

void NewMag(Options& o, const Region& r) {
    for (int i = 0; i < 2; ++i) {
        // A factor of 0 becomes 1 because its reciprocal is taken next.
        if (o.mag[i] == 0) o.mag[i] = 1;
        o.reduction[i] = 1.0f / o.mag[i];
    }
    NewArea(o, r);
}

void NewReduction(Options& o, const Region& r) {
    for (int i = 0; i < 2; ++i) {
        if (o.reduction[i] == 0) o.reduction[i] = 1;
        o.mag[i] = 1.0f / o.reduction[i];
    }
    NewArea(o, r);
}

std::string OutputSizeRefusal(const Options& o) {
    const int nx = o.outSize[0], ny = o.outSize[1];
    char text[200];
    if (nx < 1 || ny < 1) {
        std::snprintf(text, sizeof text,
                      "Output XY Size %d x %d is not valid: both sizes must be above 0.", nx, ny);
        return text;
    }
    // Widened before multiplying, as 100000 x 50000 = 5000000000 overflows an int. The sign test
    // has to come first, since two negative sizes have a positive product.
    if (int64_t(nx) * int64_t(ny) > kMaxOutputPixels) {
        std::snprintf(text, sizeof text,
                      "Output XY Size %d x %d is too large: a section holds at most %lld pixels.",
                      nx, ny, static_cast<long long>(kMaxOutputPixels));
        return text;
    }
    return "";
}

Header OutputHeader(const Options& o, const Header& in, Matrix& m) {
    Header out = in;
    // The pixel size is cell over sampling, not spacing, so the X and Y sampling must not be 0.
    const float sx = in.cell[0] / float(in.sampling[0]);
    const float sy = in.cell[1] / float(in.sampling[1]);
    const float ox = sx / o.mag[0], oy = sy / o.mag[1];
    if (!o.keepCell) {
        out.cell[0] = float(o.outSize[0]) * ox;
        out.cell[1] = float(o.outSize[1]) * oy;
        out.spacing[0] = in.spacing[0] / o.mag[0];
        out.spacing[1] = in.spacing[1] / o.mag[1];
    }
    out.cell[5] = o.angle;
    out.size[0] = o.outSize[0];
    out.size[1] = o.outSize[1];

    const float r = o.rotation * kDegree, g = o.angle * kDegree;
    const float cg = std::cos(g), sg = std::sin(g), cr = std::cos(r), sr = std::sin(r);
    // S, the input lattice; R, the rotation; T, the output lattice's inverse.
    const float s11 = sx, s12 = cg * sy, s21 = 0, s22 = sg * sy;
    const float rs11 = cr * s11 + sr * s21, rs12 = cr * s12 + sr * s22;
    const float rs21 = -sr * s11 + cr * s21, rs22 = -sr * s12 + cr * s22;
    const float t11 = ox != 0 ? 1.0f / ox : 1.0f;
    float t12 = 1.0f;
    if (sg * ox != 0) {
        t12 = cg / (sg * ox);
        if (t12 < 1e-7f) t12 = 0;
    }
    const float t22 = sg * oy != 0 ? 1.0f / (sg * oy) : 1.0f;
    // With magnification 2 in X, no rotation, 90 degrees and 0.1 per pixel, ox is 0.05, t11 is 20
    // and rs11 is 0.1, so m11 is 2.
    m.m11 = t11 * rs11 + t12 * rs21;
    m.m12 = t11 * rs12 + t12 * rs22;
    m.m21 = t22 * rs21;
    m.m22 = t22 * rs22;
    return out;
}

void Resample(const Options& o, const Matrix& m, const Region& r, const float* in, float* out,
              float stats[3]) {
    const int w = r.width(), h = r.height();
    const int onx = o.outSize[0], ony = o.outSize[1];
    const float cx = o.centre[0] - float(r.x0), cy = o.centre[1] - float(r.y0);
    const float det = m.m11 * m.m22 - m.m12 * m.m21;
    auto at = [&](int l, int n) { return in[size_t(n - 1) * size_t(w) + size_t(l - 1)]; };
    float low = 0, high = 0;
    double sum = 0;
    bool first = true;
    for (int i = 1; i <= ony; ++i) {
        const float dy = float(i) - (float(ony) * 0.5f + o.shift[1] + 1);
        for (int k = 1; k <= onx; ++k) {
            const float dx = float(k) - (float(onx) * 0.5f + o.shift[0] + 1);
            // The inverse of m takes the displacement back to the input, counted from 1. At
            // identity and width 32, k = 1 gives dx = 1 - 17 = -16 and, with cx = 16, X = 1.
            const float X = (m.m22 * dx - m.m12 * dy) / det + 1 + cx;
            const float Y = (-m.m21 * dx + m.m11 * dy) / det + 1 + cy;
            const float lr = std::round(X), nr = std::round(Y);
            float v = 0;
            // Compared as floats before the casts: an infinite or NaN position, as from a det of
            // 0, fails here and the pixel stays 0.
            if (lr >= 1 && lr <= float(w) && nr >= 1 && nr <= float(h)) {
                const int L = int(lr), N = int(nr);
                const float c = at(L, N);
                // At the region's border the edge pixel itself stands in for the missing
                // neighbour.
                const float u = at(L, N - 1 < 1 ? 1 : N - 1);
                const float d = at(L, N + 1 > h ? h : N + 1);
                const float le = at(L - 1 < 1 ? 1 : L - 1, N);
                const float ri = at(L + 1 > w ? w : L + 1, N);
                const float py = Y - float(N), px = X - float(L);
                // A parabola through three pixels along each axis, without a cross term. A column
                // 1, 4, 9 in equal rows at py = 0.5 and px = 0 gives 4 + 2 + 0.25 = 6.25.
                v = c + py * 0.5f * (d - u) + px * 0.5f * (ri - le) +
                    py * py * (0.5f * (u + d) - c) + px * px * (0.5f * (le + ri) - c);
            }
            out[size_t(i - 1) * size_t(onx) + size_t(k - 1)] = v;
            // The first pixel sets both ends; starting from 0 would pull 0 into the range of an
            // all-positive section.
            if (first || v < low) low = v;
            if (first || v > high) high = v;
            first = false;
            sum += v;
        }
    }
    if (!(high > low) || high - low < 0.001f) high = low + 0.001f;
    stats[0] = low;
    stats[1] = high;
    stats[2] = float(sum);
}

}  // namespace planeresize
