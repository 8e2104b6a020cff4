#pragma once
// The geometry of the model view that needs no GL: viewports, the side
// clipping rectangle, tube rings, cube faces, ticks and the scale bar.

#include <array>

namespace modelview {

using Vec3 = std::array<float, 3>;

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

// The square viewport centred in a w x h window.
Rect square_viewport(int w, int h);

// The scissor rectangle of the side clipping percentages (0..200).
Rect side_scissor(int w, int h, int clip_left, int clip_right, int clip_bottom, int clip_top);

// The two viewports of a stereo pair in a w x h window; `shift` counts steps
// of w / 25 pixels.
std::array<Rect, 2> stereo_viewports(int w, int h, int shift);

Vec3 sub(const Vec3& a, const Vec3& b);
Vec3 cross(const Vec3& a, const Vec3& b);
float dot(const Vec3& a, const Vec3& b);
// Scaled so that its largest absolute component is 1; unchanged when zero.
Vec3 max_scaled(const Vec3& v);

// The unit vectors u, v perpendicular to the unit axis w.
void perpendicular_frame(const Vec3& w, Vec3* u, Vec3* v);

constexpr int kTubeSides = 12;
using Ring = std::array<Vec3, kTubeSides>;

// The ring of radius r around `origin` in the frame whose axis runs along
// `axis`, at azimuths 0, 30, ... 330 degrees (descending: 330, 300, ... 0).
Ring tube_ring_around(const Vec3& origin, const Vec3& axis, float r, bool descending);

// The ring around p1 that continues `start` (the ring around p0): bisecting
// the joint when p2 is given, rotated so that its first point matches the
// first point of `start`.
Ring tube_end_ring(const Ring& start, const Vec3& p0, const Vec3& p1, const Vec3* p2, float r);

// The six faces of a cube marker as corner indices, and their normals
// (pointing into the cube, largest component 1).
extern const int kCubeFaces[6][4];
std::array<Vec3, 8> cube_corners(const Vec3& centre, float half_size);
std::array<Vec3, 6> cube_face_normals(const std::array<Vec3, 8>& corners);

// The tick points along axis a of the box from `min_corner`.
std::array<Vec3, 10> tick_points(const Vec3& min_corner, const Vec3& dimension, int axis);

// The scale bar's rectangle in the -1..1 box: x0, y0, x1, y1.
std::array<float, 4> scale_bar_rect(int x_percent, int y_percent, float length, float thickness,
                                    bool vertical, double view_half_size);

}  // namespace modelview
