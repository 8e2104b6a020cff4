/*
 * Builds a perpendicular axis pair around a direction and uses it to place points in space. One
 * process-wide frame carries state between calls: set_line_frame overwrites it, and
 * frame_point_from_angles and line_frame_current read it, so set the frame first.
 * plane_sample_grid works out its own axes and leaves that frame alone. Both paths normalise the
 * direction to w, pick u by testing for zero components, then take v from cross_unit.
 */
#include "linegeom/linegeom.h"

#include <cmath>

namespace {

LineFrame g_frame = {{0, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 0, 1}};

// Degrees to radians as the callers have always converted them.
constexpr float kRadiansPerDegree = 0.0174532775f;

void unit(const float* in, float* out) {
    float n = std::sqrt(in[0] * in[0] + in[1] * in[1] + in[2] * in[2]);
    for (int i = 0; i < 3; ++i) out[i] = in[i] / n;
}

// u = (1, 1, k) / sqrt(k^2 + 2) with k = -(w.x + w.y) / w.z: perpendicular to w.
void slanted_axis(const float* w, float* u) {
    float k = -(w[0] + w[1]) / w[2];
    float s = std::sqrt(k * k + 2.0f);
    u[0] = 1.0f / s;
    u[1] = 1.0f / s;
    u[2] = k / s;
}

void set3(float* out, float x, float y, float z) {
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

}  // namespace

extern "C" {

int cross_unit(const float* a, float* out, const float* b) {
    // The product is held in a local until it is complete, so out may be the same array as a or b.
    float c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    unit(c, out);
    return 1;
}

int set_line_frame(const float* start, const float* end) {
    LineFrame& f = g_frame;
    float d[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
    for (int i = 0; i < 3; ++i) f.origin[i] = end[i];
    unit(d, f.w);
    // The order of the tests decides u when two components are zero: (1,0,0) gives u = (0,1,0)
    // here, but (0,0,1) in plane_sample_grid, which tests z first. slanted_axis divides by w.z, so
    // it is reached only when that is nonzero.
    if (f.w[0] == 0.0f)
        set3(f.u, 1, 0, 0);
    else if (f.w[1] == 0.0f)
        set3(f.u, 0, 1, 0);
    else if (f.w[2] != 0.0f)
        slanted_axis(f.w, f.u);
    else
        set3(f.u, 0, 0, 1);
    cross_unit(f.u, f.v, f.w);
    return 1;
}

int frame_point_from_angles(float* out, float r, float polar, float azimuth) {
    const LineFrame& f = g_frame;
    float theta = polar * kRadiansPerDegree;
    float phi = azimuth * kRadiansPerDegree;
    float sin_theta = float(std::sin(double(theta)));
    float l[3] = {r * sin_theta * std::cos(phi), r * sin_theta * std::sin(phi),
                  r * std::cos(theta)};
    for (int i = 0; i < 3; ++i)
        out[i] = f.origin[i] + l[0] * f.u[i] + l[1] * f.v[i] + l[2] * f.w[i];
    return 1;
}

int plane_sample_grid(const float* centre, const float* direction, int nx, int ny, float* out,
                      float step) {
    float w[3], u[3], v[3];
    unit(direction, w);
    if (w[2] == 0.0f)
        set3(u, 0, 0, 1);
    else if (w[0] == 0.0f)
        set3(u, 1, 0, 0);
    else if (w[1] == 0.0f)
        set3(u, 0, 1, 0);
    else
        slanted_axis(w, u);
    cross_unit(u, v, w);
    // Integer halves put centre exactly on sample (nx/2, ny/2): 5 columns run from -2 to 2 steps,
    // 4 columns from -2 to 1.
    int hx = nx / 2, hy = ny / 2;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            float a = float(i - hx) * step, b = float(j - hy) * step;
            float* p = out + (size_t(j) * size_t(nx) + size_t(i)) * 3;
            for (int k = 0; k < 3; ++k) p[k] = centre[k] + a * u[k] + b * v[k];
        }
    return 1;
}

LineFrame line_frame_current(void) {
    return g_frame;
}

}  // extern "C"
