#pragma once
// Geometry and outline routines of the polygon editor, free of X and of the
// session: distances, turning angles, picking, thinning, smoothing and the
// guide-point choice on a pixel patch.

#include <vector>

#include "regions/polygon_layout.h"

namespace roisketch {

float point_distance(float x1, float y1, float x2, float y2);
// Mean distance of the polygon's points from (x, y); 0 without points.
float mean_vertex_distance(const Polygon* p, float x, float y);
// (x2 - x1) / (y2 - y1); 1000 for a horizontal segment.
float edge_slope(float x1, float y1, float x2, float y2);
// Degrees of turn at vertex i of the outline taken as closed, on truncated
// coordinates.
double turning_angle(const Polygon* p, int i);
// Signed distance of (px, py) from the segment, or -1 when the point's
// projection falls outside it.
float segment_distance(float px, float py, float x1, float y1, float x2, float y2);
// The closed polygon of the list that holds the click, the one whose points
// are nearest on average when several do; null when none.
Polygon* pick_polygon(Polygon* head, float x, float y);

// Drop points closer than the spacing max(1, 8 / zoom) (lowered until at
// least ten points stay); polygons of 9 points or fewer are left.
void thin_polygon_points(Polygon* p, float zoom);
void remove_collinear_points(Polygon* p, float zoom);
void remove_zigzags(Polygon* p);
// One smoothing pass: the vertex with the largest turn above the threshold
// moves to its neighbours' midpoint. false when none turns that much.
bool smooth_pass(Polygon* p, double threshold);
// The full smoothing loop (at most point-count passes); the passes made.
int smooth_full(Polygon* p);
double smooth_threshold(const Polygon* p);

struct GuideSettings {
    int method = 0;  // 0 maximum gradient, 1 threshold
    int box = 7;     // 3 to 25
    int weight = 1;  // weight the centre of the box more
    float threshold = 0;
};
// The guide box actually searched: an even box is searched one larger.
int guide_box(int box);
// Half width h of the patch for a guide box.
int guide_half(int box);
// The move (dx, dy) that guiding picks on an m x m patch (m = guide_box + 2,
// rows top to bottom as read, centred on the point). false for an unknown
// method (no move).
bool guide_offset(const std::vector<float>& patch, const GuideSettings& s, int* dx, int* dy);

}  // namespace roisketch
