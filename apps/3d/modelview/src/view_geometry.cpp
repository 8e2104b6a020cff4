/*
 * Computes the pixel rectangles and the tube, cube, tick and scale bar coordinates that the
 * drawing code passes to GL; the one piece of stored data besides the cube face table is a table
 * of ring angles filled at start-up. Tubes are built in layers: two axes across the tube, then a
 * ring of twelve points on them, then a far ring turned to line up with the near one. The caller
 * feeds each far ring back in as the next near ring. Cube faces and normals depend on the bit
 * numbering of the corners.
 */
#include "modelview/view_geometry.h"

#include <algorithm>
#include <cmath>

namespace modelview {

Rect square_viewport(int w, int h) {
    if (w < h) return {0, (h - w) / 2, w, w};
    return {(w - h) / 2, 0, h, h};
}

// Percentages count from the window centre, and 100 reaches the edge. At width 800, left 50 and
// right 100 give x = 400 - 200 = 200 and width 600.
Rect side_scissor(int w, int h, int clip_left, int clip_right, int clip_bottom, int clip_top) {
    int w2 = w / 2, h2 = h / 2;
    auto part = [](int percent, int half) { return int(percent / 100.0 * half); };
    return {w2 - part(clip_left, w2), h2 - part(clip_bottom, h2),
            part(clip_right, w2) + part(clip_left, w2), part(clip_top, h2) + part(clip_bottom, h2)};
}

// A positive shift moves both images towards the middle. For 800 x 600 and one step, the shift is
// 32, the side 400 and y 100, with x at 32 and 368.
std::array<Rect, 2> stereo_viewports(int w, int h, int shift_steps) {
    int shift = shift_steps * (w / 25);
    double half = w / 2.0;
    std::array<Rect, 2> r;
    if (half < h) {
        int y = int((h - half) / 2), side = int(half);
        r[0] = {shift, y, side, side};
        r[1] = {int(half - shift), y, side, side};
    } else {
        r[0] = {int(shift + (half - h) / 2), 0, h, h};
        r[1] = {int((half - shift) + (half - h) / 2), 0, h, h};
    }
    return r;
}

Vec3 sub(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

float dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec3 max_scaled(const Vec3& v) {
    float m = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
    if (m == 0) return v;
    return {v[0] / m, v[1] / m, v[2] / m};
}

namespace {

Vec3 unit(const Vec3& v) {
    float n = std::sqrt(dot(v, v));
    if (n == 0) return v;
    return {v[0] / n, v[1] / n, v[2] / n};
}

}  // namespace

// The cases avoid dividing by a zero component. In the general one t solves w0 + w1 + t * w2 = 0,
// which makes (1, 1, t) perpendicular to w. Reversing w keeps u and negates v; the tube rings rely
// on this to run in matching directions.
void perpendicular_frame(const Vec3& w, Vec3* u, Vec3* v) {
    if (w[0] == 0) {
        *u = {1, 0, 0};
    } else if (w[1] == 0) {
        *u = {0, 1, 0};
    } else if (w[2] != 0) {
        float t = -(w[0] + w[1]) / w[2];
        float n = std::sqrt(t * t + 2);
        *u = {1 / n, 1 / n, t / n};
    } else {
        *u = {0, 0, 1};
    }
    *v = unit(cross(*u, w));
}

namespace {

// cos and sin of the ring's azimuths 0, 30, ... 330 degrees.
struct Azimuths {
    float c[kTubeSides], s[kTubeSides];
    Azimuths() {
        for (int j = 0; j < kTubeSides; ++j) {
            double a = j * (2 * M_PI / kTubeSides);
            c[j] = float(std::cos(a));
            s[j] = float(std::sin(a));
        }
    }
};
const Azimuths kAzimuths;

}  // namespace

Ring tube_ring_around(const Vec3& origin, const Vec3& axis, float r, bool descending) {
    Vec3 u, v;
    perpendicular_frame(unit(axis), &u, &v);
    Ring ring;
    for (int j = 0; j < kTubeSides; ++j) {
        int step = descending ? kTubeSides - 1 - j : j;
        float c = kAzimuths.c[step], s = kAzimuths.s[step];
        for (int k = 0; k < 3; ++k) ring[j][k] = origin[k] + r * (c * u[k] + s * v[k]);
    }
    return ring;
}

// With p2 the ring stands across the line from p0 to p2, so it leans into the bend. On a straight
// tube end[11] lies directly opposite start[0], so best is 11 and the result begins end[11],
// end[0], end[1].
Ring tube_end_ring(const Ring& start, const Vec3& p0, const Vec3& p1, const Vec3* p2, float r) {
    Vec3 axis = p2 ? sub(*p2, p0) : sub(p1, p0);
    Ring end = tube_ring_around(p1, axis, r, true);
    Vec3 d = max_scaled(sub(p1, p0));
    float dn = std::sqrt(dot(d, d));
    // The smallest angle between d and E[j] - start[0] is the largest cosine
    // (the first on ties).
    int best = 0;
    double best_cos = -2;
    for (int j = 0; j < kTubeSides; ++j) {
        Vec3 e = max_scaled(sub(end[j], start[0]));
        double n = double(dn) * std::sqrt(dot(e, e));
        // Clamping absorbs rounding, and a ring point that coincides with start[0] counts as a
        // perfect match instead of dividing by zero.
        double c = n > 0 ? std::clamp(dot(d, e) / n, -1.0, 1.0) : 1.0;
        if (c > best_cos) {
            best_cos = c;
            best = j;
        }
    }
    Ring twisted;
    for (int m = 0; m < kTubeSides; ++m) twisted[m] = end[(best + m) % kTubeSides];
    return twisted;
}

const int kCubeFaces[6][4] = {{1, 3, 7, 5}, {0, 1, 3, 2}, {0, 2, 6, 4},
                              {4, 5, 7, 6}, {2, 3, 7, 6}, {0, 1, 5, 4}};

std::array<Vec3, 8> cube_corners(const Vec3& c, float s) {
    std::array<Vec3, 8> k;
    // Bit 4 of the index selects +x, bit 2 +y and bit 1 +z: corner 5 is (+s, -s, +s) from the
    // centre. kCubeFaces uses the same numbering.
    for (int i = 0; i < 8; ++i)
        k[i] = {c[0] + ((i & 4) ? s : -s), c[1] + ((i & 2) ? s : -s), c[2] + ((i & 1) ? s : -s)};
    return k;
}

std::array<Vec3, 6> cube_face_normals(const std::array<Vec3, 8>& k) {
    std::array<Vec3, 6> n;
    for (int f = 0; f < 6; ++f) {
        const int* c = kCubeFaces[f];
        Vec3 p = sub(k[c[0]], k[c[1]]), q = sub(k[c[2]], k[c[1]]);
        // The faces are not listed with one winding, so the order of the cross product is chosen
        // per face to keep the normals pointing inwards. Changing kCubeFaces means changing this
        // choice too.
        bool pq = f == 1 || f == 2 || f == 4;
        n[f] = max_scaled(pq ? cross(p, q) : cross(q, p));
    }
    return n;
}

std::array<Vec3, 10> tick_points(const Vec3& min_corner, const Vec3& dimension, int a) {
    std::array<Vec3, 10> t;
    // The dimension is a half size, so ten steps span the full edge: from -10 with dimension 10
    // the ticks are -10, -8, ... 8, with none at the far corner.
    float step = dimension[a] / 5;
    for (int k = 0; k < 10; ++k) {
        t[k] = min_corner;
        t[k][a] += k * step;
    }
    return t;
}

std::array<float, 4> scale_bar_rect(int x_percent, int y_percent, float length, float thickness,
                                    bool vertical, double view_half_size) {
    float px = 2.0f * x_percent / 100, py = 2.0f * y_percent / 100;
    float x0 = px - 1, y0 = py - 1;
    // The length is in model units and follows the zoom: 5 at half size 30 gives 0.167 of the 2
    // wide box. The thickness does not: 4 gives 0.008.
    float along = float(length / view_half_size), across = 2 * thickness * 0.001f;
    if (vertical) return {x0, y0, x0 + across, y0 + along};
    return {x0, y0, x0 + along, y0 + across};
}

}  // namespace modelview
