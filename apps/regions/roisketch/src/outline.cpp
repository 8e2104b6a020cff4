// Geometry and outline routines of the polygon editor.

#include "outline.hpp"

#include <algorithm>
#include <cmath>

namespace roisketch {

// Measures, picks and simplifies polygon outlines, and chooses where a guided point moves on a
// pixel patch. Thinning and the two removal routines edit the point array in place and lower
// pointCount, while smoothing moves vertices and keeps the count. Distances and slopes from the
// small helpers drive picking and point removal, and turning angles drive smoothing. Apart from
// the mean distance, the polygon routines expect a non-null polygon.
float point_distance(float x1, float y1, float x2, float y2) {
    float dx = x2 - x1, dy = y2 - y1;
    return std::sqrt(dx * dx + dy * dy);
}

float mean_vertex_distance(const Polygon* p, float x, float y) {
    if (!p || p->pointCount <= 0) return 0;
    float sum = 0;
    for (int i = 0; i < p->pointCount; ++i)
        sum += point_distance(p->points[i].x, p->points[i].y, x, y);
    return sum / float(p->pointCount);
}

float edge_slope(float x1, float y1, float x2, float y2) {
    if (y2 == y1) return 1000;
    return (x2 - x1) / (y2 - y1);
}

double turning_angle(const Polygon* p, int i) {
    int n = p->pointCount;
    if (n < 3) return 0;
    // Adding n before the modulo keeps the index non-negative when i is 0. The vertices (0,0),
    // (10,0), (10,10) give a turn of 90 at the middle one; a straight run gives 0.
    const PolygonPoint& a0 = p->points[(i + n - 1) % n];
    const PolygonPoint& a1 = p->points[i];
    const PolygonPoint& a2 = p->points[(i + 1) % n];
    double ax = int(a1.x) - int(a0.x), ay = int(a1.y) - int(a0.y);
    double bx = int(a2.x) - int(a1.x), by = int(a2.y) - int(a1.y);
    double la = std::sqrt(ax * ax + ay * ay), lb = std::sqrt(bx * bx + by * by);
    if (la == 0 || lb == 0) return 0;
    double c = (ax * bx + ay * by) / (la * lb);
    // Rounding can push the cosine just past 1, where acos would return NaN.
    c = std::clamp(c, -1.0, 1.0);
    return std::acos(c) * 180 / 3.14159;
}

float segment_distance(float px, float py, float x1, float y1, float x2, float y2) {
    float dx = x2 - x1, dy = y2 - y1;
    float l2 = dx * dx + dy * dy;
    if (l2 == 0) return -1;
    float u = ((px - x1) * dx + (py - y1) * dy) / l2;
    if (u < 0 || u > 1) return -1;
    // The cross product over the length carries the side in its sign: for the segment (0,0) to
    // (10,0), the point (5,3) gives -3 and (5,-3) gives 3.
    return (dx * (y1 - py) - dy * (x1 - px)) / std::sqrt(l2);
}

namespace {

bool holds(const Polygon* p, float x, float y) {
    int n = p->pointCount;
    if (n <= 0) return false;
    if (n == 1) return p->points[0].x == x && p->points[0].y == y;
    // A click exactly on a vertex counts as inside; atan2 has no meaningful angle for a zero
    // vector.
    for (int i = 0; i < n; ++i)
        if (p->points[i].x == x && p->points[i].y == y) return true;
    double px = std::trunc(p->points[n - 1].x) - x, py = std::trunc(p->points[n - 1].y) - y;
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        double qx = p->points[i].x - x, qy = p->points[i].y - y;
        // Adds the signed angle each edge spans as seen from the click. One full turn sums to
        // about 6.28 in either direction, and an outside point to about 0.
        sum += std::atan2(px * qy - py * qx, px * qx + py * qy);
        px = qx;
        py = qy;
    }
    // The sum truncates to 6 for one turn, so the cut at 4 leaves room for rounding and for the
    // truncated starting point.
    return std::abs(int(sum)) >= 4;
}

}  // namespace

Polygon* pick_polygon(Polygon* head, float x, float y) {
    Polygon* best = nullptr;
    float best_distance = 0;
    for (Polygon* p = head; p; p = p->next) {
        if (!p->closed || !holds(p, x, y)) continue;
        float d = mean_vertex_distance(p, x, y);
        // The strict comparison keeps the earlier polygon in the list on a tie.
        if (!best || d < best_distance) {
            best = p;
            best_distance = d;
        }
    }
    return best;
}

void thin_polygon_points(Polygon* p, float zoom) {
    if (p->pointCount <= 9) return;
    float s = std::max(1.0f, 8.0f / (zoom > 0 ? zoom : 1));
    while (s > 1 && float(p->pointCount) / s < 10) s -= 1;
    // Steps of 1 can overshoot: 12 points at zoom 3 take s from 2.67 to 1.67 to 0.67, which is
    // raised back to 1.
    if (s < 1) s = 1;
    int kept = 1;
    for (int i = 1; i < p->pointCount; ++i) {
        // Spacing is measured from the last kept point, so short steps add up until one is far
        // enough. Since kept never exceeds i, writing in place cannot overwrite an unread point.
        const PolygonPoint& last = p->points[kept - 1];
        if (point_distance(last.x, last.y, p->points[i].x, p->points[i].y) >= s) {
            p->points[kept].x = p->points[i].x;
            p->points[kept].y = p->points[i].y;
            ++kept;
        }
    }
    p->pointCount = kept;
}

namespace {

void remove_at(Polygon* p, int i, int n) {
    for (int k = i; k + n < p->pointCount; ++k) {
        p->points[k].x = p->points[k + n].x;
        p->points[k].y = p->points[k + n].y;
    }
    p->pointCount -= n;
}

}  // namespace

void remove_collinear_points(Polygon* p, float zoom) {
    float near = 1 / (zoom > 0 ? zoom : 1);
    int i = 1;
    // The first point and the last two are never removed. After a removal i stays put, so the
    // point that slid into its place is tested against the same predecessor.
    while (i < p->pointCount - 2) {
        const PolygonPoint &a = p->points[i - 1], &b = p->points[i], &c = p->points[i + 1];
        if (std::abs(edge_slope(a.x, a.y, b.x, b.y) - edge_slope(b.x, b.y, c.x, c.y)) < 0.07f ||
            point_distance(a.x, a.y, b.x, b.y) < near || point_distance(b.x, b.y, c.x, c.y) < near)
            remove_at(p, i, 1);
        else
            ++i;
    }
}

void remove_zigzags(Polygon* p) {
    if (p->pointCount < 6) return;
    auto slope = [p](int i, int j) {
        return edge_slope(p->points[i].x, p->points[i].y, p->points[j].x, p->points[j].y);
    };
    auto length = [p](int i, int j) {
        return point_distance(p->points[i].x, p->points[i].y, p->points[j].x, p->points[j].y);
    };
    for (int i = 2; i < p->pointCount - 3; ++i) {
        // Matches two identical steps in a row, with exact comparisons. For (0,0), (1,0), (1,1),
        // (2,1), (2,2) the three middle points go, leaving a straight edge; the next test then
        // starts from its far end.
        if (slope(i - 2, i) == slope(i, i + 2) && slope(i - 2, i - 1) == slope(i, i + 1) &&
            length(i - 2, i - 1) == length(i, i + 1) && slope(i - 1, i) == slope(i + 1, i + 2) &&
            length(i - 1, i) == length(i + 1, i + 2))
            remove_at(p, i - 1, 3);
    }
}

double smooth_threshold(const Polygon* p) {
    return p->pointCount < 20 ? 60 : 45;
}

bool smooth_pass(Polygon* p, double threshold) {
    int n = p->pointCount;
    if (n < 3) return false;
    int best = -1;
    double best_angle = threshold;
    for (int i = 0; i < n; ++i) {
        double a = turning_angle(p, i);
        // Starting from the threshold and comparing strictly means ties go to the lowest index.
        if (a > best_angle) {
            best_angle = a;
            best = i;
        }
    }
    if (best < 0) return false;
    const PolygonPoint& a = p->points[(best + n - 1) % n];
    const PolygonPoint& b = p->points[(best + 1) % n];
    // Integer division keeps the vertex on whole coordinates: neighbours at 10 and 13 give 11.
    p->points[best].x = float((int(a.x) + int(b.x)) / 2);
    p->points[best].y = float((int(a.y) + int(b.y)) / 2);
    return true;
}

int smooth_full(Polygon* p) {
    double threshold = smooth_threshold(p);
    int passes = 0;
    // Each move changes the neighbours' angles, so all are measured again; the starting point
    // count bounds the loop.
    for (int k = p->pointCount; k > 0; --k, ++passes)
        if (!smooth_pass(p, threshold)) break;
    return passes;
}

int guide_box(int box) {
    return box % 2 == 0 ? box + 1 : box;
}

int guide_half(int box) {
    return (guide_box(box) + 1) / 2;
}

bool guide_offset(const std::vector<float>& patch, const GuideSettings& s, int* dx, int* dy) {
    // For a box of 7, m is 9 and h is 4, which is both the half width and the index of the centre
    // pixel.
    const int b = guide_box(s.box), m = b + 2, h = guide_half(s.box);
    if (patch.size() != size_t(m) * size_t(m) || (s.method != 0 && s.method != 1)) return false;
    // Medians are read from patch and written to q, so filtered values never feed later ones. The
    // outer ring keeps its raw values.
    std::vector<double> q(patch.begin(), patch.end());
    for (int r = 1; r < m - 1; ++r)
        for (int c = 1; c < m - 1; ++c) {
            float v[9];
            int k = 0;
            for (int rr = -1; rr <= 1; ++rr)
                for (int cc = -1; cc <= 1; ++cc) v[k++] = patch[size_t((r + rr) * m + c + cc)];
            std::nth_element(v, v + 4, v + 9);
            q[size_t(r * m + c)] = v[4];
        }
    for (int r = 0; r < m; ++r)
        for (int c = 0; c < m; ++c) {
            double& v = q[size_t(r * m + c)];
            v += 10;
            // The factor falls from 1 at the centre to 0.85 at the patch corners. The 10 added
            // first lets the weight act on zero pixels too.
            if (s.weight) v *= 1 - 0.15 * double(std::abs(c - h) + std::abs(r - h)) / double(2 * h);
        }
    int best_r = h, best_c = h;
    double best = s.method == 0 ? -1.0 : 0;
    bool first = true;
    // Searching 1 to b leaves out the outer ring, so each candidate has all eight neighbours; a
    // box of 7 moves at most 3 either way.
    for (int r = 1; r <= b; ++r)
        for (int c = 1; c <= b; ++c) {
            double v = q[size_t(r * m + c)];
            if (s.method == 0) {
                double g = 0;
                for (int rr = -1; rr <= 1; ++rr)
                    for (int cc = -1; cc <= 1; ++cc)
                        if (rr || cc) g += std::abs(v - q[size_t((r + rr) * m + c + cc)]);
                if (g > best) {
                    best = g;
                    best_r = r;
                    best_c = c;
                }
            } else {
                // The threshold gets the same 10 that was added to the pixels, or the two would
                // not be comparable.
                double d = std::abs(v - (10 + double(s.threshold)));
                if (first || d < best) {
                    best = d;
                    best_r = r;
                    best_c = c;
                    first = false;
                }
            }
        }
    *dx = best_c - h;
    *dy = best_r - h;
    return true;
}

}  // namespace roisketch
