// Section matrix and quadratic resampling of channel alignment.
#include "section_transform.hpp"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kRadiansPerDegree = 0.01745329f;

}  // namespace

void vMultiply2x2(float* result, const float* a, const float* b) {
    const float r0 = a[0] * b[0] + a[2] * b[1];
    const float r1 = a[1] * b[0] + a[3] * b[1];
    const float r2 = a[0] * b[2] + a[2] * b[3];
    const float r3 = a[1] * b[2] + a[3] * b[3];
    result[0] = r0;
    result[1] = r1;
    result[2] = r2;
    result[3] = r3;
}

void vBuildSectionMatrix(float px, float py, float rotation, float alpha, float px2, float py2,
                         float* m) {
    const float theta = rotation * kRadiansPerDegree;
    const float axis = alpha * kRadiansPerDegree;
    // An axis within float rounding of 90 degrees is square: the cosine of
    // the rounded angle (about 2e-7) would shear the section just enough to
    // round exact half-pixel shifts one way above the centre row and the
    // other way below it.
    float cos_a = std::cos(axis);
    if (std::fabs(cos_a) < 1e-6f) cos_a = 0.0f;
    const float sin_a = std::sin(axis);
    const float b[4] = {px, 0.0f, py * cos_a, py * sin_a};
    const float r[4] = {std::cos(theta), -std::sin(theta), std::sin(theta), std::cos(theta)};
    const float a = px2 != 0.0f ? 1.0f / px2 : 1.0f;
    const float divisor = px2 * sin_a;
    float shear = divisor != 0.0f ? cos_a / divisor : 1.0f;
    if (shear < 1e-7f) shear = 0.0f;
    const float d = py2 * sin_a != 0.0f ? 1.0f / (py2 * sin_a) : 1.0f;
    const float a_inverse[4] = {a, 0.0f, shear, d};
    float rb[4];
    vMultiply2x2(rb, r, b);
    vMultiply2x2(m, a_inverse, rb);
}

void vTransformSection(const float* source, float* result, int sw, int sh, int rw, int rh, float cx,
                       float cy, float sx, float sy, float scale, const float* m) {
    const double det = double(m[0]) * m[3] - double(m[2]) * m[1];
    const double i0 = m[3] / det, i1 = -m[1] / det, i2 = -m[2] / det, i3 = m[0] / det;
    const double u0 = rw * 0.5 + sx + 1.0, v0 = rh * 0.5 + sy + 1.0;
    auto at = [&](int x, int y) {  // 1-based, held inside the source
        x = std::clamp(x, 1, sw);
        y = std::clamp(y, 1, sh);
        return double(source[size_t(y - 1) * size_t(sw) + size_t(x - 1)]);
    };
    for (int j = 1; j <= rh; ++j) {
        const double v = j - v0;
        float* row = result + size_t(j - 1) * size_t(rw);
        for (int i = 1; i <= rw; ++i) {
            const double u = i - u0;
            const double x = i0 * u + i2 * v + cx + 1.0;
            const double y = i1 * u + i3 * v + cy + 1.0;
            const double rx = std::round(x), ry = std::round(y);
            // A position that is not a number lies outside as well.
            if (!(rx >= 1 && rx <= sw && ry >= 1 && ry <= sh)) {
                row[i - 1] = 0.0f;
                continue;
            }
            const int ix = int(rx), iy = int(ry);
            const double dx = x - rx, dy = y - ry;
            const double c = at(ix, iy), l = at(ix - 1, iy), r = at(ix + 1, iy);
            const double b = at(ix, iy - 1), t = at(ix, iy + 1);
            row[i - 1] = float(scale * (c + (r - l) / 2 * dx + ((r + l) / 2 - c) * dx * dx +
                                        (t - b) / 2 * dy + ((t + b) / 2 - c) * dy * dy));
        }
    }
}
