#pragma once
// Line frames and section grids: a local frame on a line segment, points at a
// distance and two angles in it, and a grid of sample points on the plane
// perpendicular to a direction. Points are three floats (x, y, z).

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LineFrame {
    float origin[3];  // the segment's end point
    float u[3];       // first axis, perpendicular to w
    float v[3];       // unit(u x w)
    float w[3];       // unit vector from start to end
} LineFrame;

// out = (a x b) / |a x b|; a zero cross product is not guarded. Returns 1.
int cross_unit(const float* a, float* out, const float* b);
// Sets the process's frame on the segment start -> end. Returns 1.
int set_line_frame(const float* start, const float* end);
// The world point at distance r, polar angle and azimuth (degrees) in the
// current frame. Returns 1.
int frame_point_from_angles(float* out, float r, float polar, float azimuth);
// nx x ny points, row by row, on the plane through centre perpendicular to
// direction, `step` apart, point (i, j) at centre + (i - nx/2) step u +
// (j - ny/2) step v. Returns 1.
int plane_sample_grid(const float* centre, const float* direction, int nx, int ny, float* out,
                      float step);
// The current frame.
LineFrame line_frame_current(void);

#ifdef __cplusplus
}
#endif
