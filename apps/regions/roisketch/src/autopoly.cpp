/*
 * Finds the outline of an object in an image plane from a seed point inside it, and stores the
 * parameters for that as text. The radial way sends out rays at even angles, lets the chosen
 * method pick a distance on each, and pulls a distance that jumps too far back towards its
 * neighbour's. The tracing way finds one edge point by ray and walks along the edge from there,
 * then optionally pushes the outline outwards and cuts away the loops this causes. Both rely on
 * the line frame kept by linegeom: set_ray_frame must run before a point is computed, and the walk
 * moves the frame at each step.
 */
#include "autopoly.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "linegeom/linegeom.h"

namespace roisketch {

namespace {

bool inside(const Plane& plane, const IntPoint& q) {
    return q.x >= 0 && q.x <= plane.nx - 1 && q.y >= 0 && q.y <= plane.ny - 1;
}

float mean_at(const Plane& plane, const IntPoint& q, const AutoPolyParams& p,
              bool* found = nullptr) {
    return patch_mean(plane, q.x, q.y, p.sample, p.sense, found);
}

// Moves the vertex to distance + extend on the ray, inside the plane.
void extend_vertex(IntPoint& out, const Plane& plane, const Ray& ray, int distance, int extend) {
    // Without an extension the vertex stays exactly where the search put it. Otherwise it is
    // computed anew from the distance, and each axis is clamped by itself: in a plane 100 wide, x
    // = 103 becomes 99 while y is kept, so the vertex may leave its ray.
    if (extend == 0) return;
    out = ray_point(float(distance + extend), ray.azimuth);
    if (out.x < 0) out.x = 0;
    if (out.x > plane.nx - 1) out.x = plane.nx - 1;
    if (out.y < 0) out.y = 0;
    if (out.y > plane.ny - 1) out.y = plane.ny - 1;
}

// Runs the method's ray search.
int search(int method, Ray& ray, IntPoint& out, const Plane& plane, const AutoPolyParams& p,
           int minReach, int percent, float centre) {
    switch (method) {
        case 0:
            return ray_biggest_change(ray, out, plane, p, minReach, p.extend);
        case 1:
            return ray_percent_change(ray, out, plane, p, minReach, percent, p.extend);
        case 2:
            return ray_rate_of_change(ray, out, plane, p, minReach, p.extend);
        default:
            return ray_change_from_center(ray, out, plane, p, minReach, percent, centre,
                                          p.method < 4 ? p.extend : 0);
    }
}

}  // namespace

// The value reads as a strong change in the direction looked for, so a walk that leaves the image
// finds an edge there. With a reference of 200, sense 0 gives (100000 - 200) / 200, or 49900
// percent, and sense 1 gives 50100 percent.
float out_of_image_value(int sense) {
    if (sense == 0) return 100000.0f;
    if (sense == 1 || sense == 2) return -100000.0f;
    return 0.0f;
}

float patch_mean(const Plane& plane, int px, int py, int sample, int sense, bool* found) {
    // The patch needs a middle pixel, so an even size is reduced by one: 4 is measured as 3 by 3.
    // A size of 0 or less skips the loop and gives the out-of-image value.
    int n = sample % 2 == 0 ? sample - 1 : sample;
    while (n > 0) {
        int h = (n - 1) / 2;
        if (px - h >= 0 && py - h >= 0 && px + h <= plane.nx - 1 && py + h <= plane.ny - 1) {
            double sum = 0;
            for (int y = py - h; y <= py + h; ++y)
                for (int x = px - h; x <= px + h; ++x) sum += double(plane.at(x, y));
            if (found) *found = true;
            return float(sum / (double(n) * double(n)));
        }
        // Near a border the patch shrinks until it fits. At px = 1 a size of 5 would start at -1,
        // so 3 is used and covers columns 0 to 2. A centre outside the plane fits no size and ends
        // in the out-of-image value.
        n -= 2;
    }
    if (found) *found = false;
    return out_of_image_value(sense);
}

// v is the value being tested and r the reference. Sense 2 cuts the difference to a whole number
// before taking its size, so 10.9 against 10 counts as no change.
float change_measure(float v, float r, int sense) {
    if (sense == 0) return v - r;
    if (sense == 1) return r - v;
    if (sense == 2) return float(std::abs(int(std::trunc(v - r))));
    return 0.0f;
}

// The change is relative to the reference: 150 against 100 is 50 percent for sense 0 and -50 for
// sense 1, so a change in the wrong direction doesn't reach a positive threshold.
float change_percent(float v, float r, int sense) {
    return change_measure(v, r, sense) / r * 100.0f;
}

// The frame's axis runs along z through the seed. A direction 90 degrees off that axis lies in the
// image plane, which is why ray_point passes a fixed 90 and varies just the azimuth.
void set_ray_frame(int x, int y, int z) {
    const float start[3] = {float(x), float(y), float(z - 1)},
                end[3] = {float(x), float(y), float(z)};
    set_line_frame(start, end);
}

// Measures from the origin set by the last set_ray_frame call and rounds to the nearest pixel.
IntPoint ray_point(float d, float azimuth) {
    float q[3];
    frame_point_from_angles(q, d, 90.0f, azimuth);
    return {int(std::rint(q[0])), int(std::rint(q[1])), int(std::rint(q[2]))};
}

// Compares the patch at d with the one at d + sample, moving out a pixel at a time, and puts the
// vertex at the outer patch of the largest change. With a minimum reach of 0, a sample of 5 and a
// maximum reach of 20, the pairs run from 0 and 5 to 15 and 20.
int ray_biggest_change(Ray& ray, IntPoint& out, const Plane& plane, const AutoPolyParams& p,
                       int minReach, int extend) {
    const float s = float(p.sample);
    ray.distance = float(minReach);
    out = ray_point(ray.distance, ray.azimuth);
    float best = 0;
    int bestDistance = minReach;
    float previous = 0;
    while (previous < float(p.maxReach)) {
        float d = ray.distance;
        float m1 = mean_at(plane, ray_point(d, ray.azimuth), p);
        IntPoint q = ray_point(d + s, ray.azimuth);
        if (!inside(plane, q)) break;
        float m2 = mean_at(plane, q, p);
        float m = change_measure(m2, m1, p.sense);
        // The strict comparison keeps the nearest of equal changes. If no change is positive, the
        // vertex and the returned distance stay at the minimum reach.
        if (m > best) {
            best = m;
            out = q;
            bestDistance = int(std::trunc(d + s));
        }
        previous = d + s;
        ray.distance = d + 1;
    }
    // The extension moves the vertex but not the returned distance, so radial_outline compares
    // neighbouring rays by the edge itself.
    extend_vertex(out, plane, ray, bestDistance, extend);
    return bestDistance;
}

// Looks for the place where the slope breaks, using three patches a sample length apart, and puts
// the vertex at the middle one. Means of 10, 50 and 60 give 2 * 50 - 10 - 60 = 30: a rise of 40
// followed by one of only 10.
int ray_rate_of_change(Ray& ray, IntPoint& out, const Plane& plane, const AutoPolyParams& p,
                       int minReach, int extend) {
    const float s = float(p.sample);
    ray.distance = float(minReach);
    out = ray_point(ray.distance, ray.azimuth);
    float best = 0;
    int bestDistance = minReach;
    // The outermost patch must stay within the maximum reach. If it doesn't fit even at the start,
    // the result is the point at the minimum reach.
    while (ray.distance + 2 * s <= float(p.maxReach)) {
        float d = ray.distance;
        IntPoint q3 = ray_point(d + 2 * s, ray.azimuth);
        if (!inside(plane, q3)) break;
        IntPoint q2 = ray_point(d + s, ray.azimuth);
        float m1 = mean_at(plane, ray_point(d, ray.azimuth), p);
        float m2 = mean_at(plane, q2, p);
        float m3 = mean_at(plane, q3, p);
        float value = 0;
        if (p.sense == 0 || p.sense == 1)
            value = 2 * m2 - m1 - m3;
        else if (p.sense == 2)
            value = float(
                std::abs(std::abs(int(std::trunc(m2 - m1))) - std::abs(int(std::trunc(m3 - m2)))));
        if (value > best) {
            best = value;
            out = q2;
            bestDistance = int(std::trunc(d + s));
        }
        ray.distance = d + 1;
    }
    extend_vertex(out, plane, ray, bestDistance, extend);
    return bestDistance;
}

namespace {

// Steps 6 and 7: walks out until the change reaches the percent; with
// `centre` set the reference is the centre value, else the inner patch.
int percent_walk(Ray& ray, IntPoint& out, const Plane& plane, const AutoPolyParams& p, int minReach,
                 int percent, const float* centre, int extend) {
    const float s = float(p.sample);
    ray.distance = float(minReach);
    auto change = [&](float d, const IntPoint& q) {
        float m2 = mean_at(plane, q, p);
        float r = centre ? *centre : mean_at(plane, ray_point(d, ray.azimuth), p);
        return change_percent(m2, r, p.sense);
    };
    // The first position is measured before the loop and without a border test; outside the plane
    // patch_mean supplies its out-of-image value.
    out = ray_point(ray.distance + s, ray.azimuth);
    float pc = change(ray.distance, out);
    int distance = int(std::trunc(ray.distance + s));
    // A ray without an edge runs one pixel past the limit: with a maximum reach of 20 it returns
    // 21. Callers therefore take a result below the maximum as found.
    while (float(percent) > pc && distance <= p.maxReach) {
        ray.distance += 1;
        IntPoint q = ray_point(ray.distance + s, ray.azimuth);
        // At the border the walk ends with the last vertex inside, and distance still belongs to
        // that vertex because both are updated after this test.
        if (!inside(plane, q)) break;
        out = q;
        pc = change(ray.distance, q);
        distance = int(std::trunc(ray.distance + s));
    }
    extend_vertex(out, plane, ray, distance, extend);
    return distance;
}

}  // namespace

int ray_percent_change(Ray& ray, IntPoint& out, const Plane& plane, const AutoPolyParams& p,
                       int minReach, int percent, int extend) {
    return percent_walk(ray, out, plane, p, minReach, percent, nullptr, extend);
}

int ray_change_from_center(Ray& ray, IntPoint& out, const Plane& plane, const AutoPolyParams& p,
                           int minReach, int percent, float centre, int extend) {
    return percent_walk(ray, out, plane, p, minReach, percent, &centre, extend);
}

// Casts p.points rays around the seed and collects one vertex for each, leaving out repeats. The
// rays are handled in order because each length is checked against the one before it.
RadialOutline radial_outline(const Plane& plane, int x, int y, int z, const AutoPolyParams& p) {
    RadialOutline result;
    const int method = p.method;
    set_ray_frame(x, y, z);
    float centre = method == 3 ? patch_mean(plane, x, y, p.sample, p.sense) : 0.0f;
    float a0 = 0;
    // The threshold methods first look, in steps of 2 degrees, for a direction that does reach an
    // edge. The outline starts there, because the first ray has no neighbour to be checked against
    // and its length sets the measure for the next.
    if (method == 1 || method == 3) {
        bool found = false;
        for (int a = 0; a < 360 && !found; a += 2) {
            Ray ray{0, 90, float(a)};
            IntPoint out;
            if (search(method, ray, out, plane, p, p.minReach, p.percent, centre) < p.maxReach) {
                a0 = float(a);
                found = true;
            }
        }
        if (!found) return result;
    }
    result.started = true;
    const int n = p.points;
    int previous = 0;
    for (int i = 0; i < n; ++i) {
        // The rays share the full circle evenly: 36 points are 10 degrees apart, and with a0 at 40
        // the fourth ray points to 70 degrees.
        Ray ray{0, 90, float(i) * 360.0f / float(n)};
        if (method == 1 || method == 3) ray.azimuth += a0;
        IntPoint out;
        int r = search(method, ray, out, plane, p, p.minReach, p.percent, centre);
        // Each repair moves r towards the previous ray's length; the guard
        // only bounds a pathological plane.
        for (int guard = 0; i > 0 && std::abs(r - previous) > p.maxDiff && guard < 10000; ++guard) {
            if (method == 1 || method == 3) {
                // The percentage is loosened on a copy, so each ray starts again from the user's
                // value.
                int c = p.percent;
                for (; std::abs(r - previous) > p.maxDiff && guard < 10000; ++guard) {
                    if (c >= 2) {
                        // Too short a ray may have stopped at a detail inside the object, so the
                        // search resumes a sample length beyond it. Too long a ray may have missed
                        // a weak edge, so it starts over with a lower percentage: 20 goes to 14,
                        // 9, 6, 4, 2 and 1.
                        if (r < previous) {
                            r = search(method, ray, out, plane, p, r + p.sample, c, centre);
                        } else {
                            c = int(std::trunc(float(c) * 0.7f));
                            r = search(method, ray, out, plane, p, p.minReach, c, centre);
                        }
                    } else {
                        // Below 2 percent there is no threshold worth trying, so the ray takes its
                        // neighbour's length, which also ends the loop.
                        out = ray_point(float(previous), ray.azimuth);
                        r = previous;
                    }
                }
                break;
            }
            // Methods 0 and 2 have no threshold to lower, so a short ray is searched again from
            // one pixel further out. If that runs to the maximum reach, the short result is
            // accepted; setting previous to r makes the difference 0 and ends the loop.
            if (r < previous) {
                int again = search(method, ray, out, plane, p, r + 1, p.percent, centre);
                if (again >= p.maxReach) {
                    out = ray_point(float(r), ray.azimuth);
                    previous = r;
                } else {
                    r = again;
                }
            }
            // This is not an else branch, because the repeated search can overshoot. With a
            // previous length of 30, a ray of 20 that comes back as 45 is cut to 30 in the same
            // pass.
            if (r > previous) {
                out = ray_point(float(previous + p.extend), ray.azimuth);
                r = previous;
            }
        }
        bool duplicate = false;
        // The new vertex is compared with the whole outline, since rays close together can round
        // to the same pixel. The ray's length still serves as the measure for the next one when
        // its vertex is left out.
        for (const IntPoint& v : result.vertices)
            if (v.x == out.x && v.y == out.y) duplicate = true;
        if (!duplicate) result.vertices.push_back({out.x, out.y, z});
        previous = r;
    }
    return result;
}

// Tells whether vertex a lies on the segment from b to c, and copies it to out if so. The cross
// product must be exactly 0, and the steps b to a and a to c must not point in opposite
// directions: for b = 0 and c = 5 on a diagonal, a = 2 gives steps 2 and 3, while a = 7 gives 7
// and -2.
int point_on_segment(const float* xs, const float* ys, int a, int b, int c, float* out) {
    float dx1 = xs[a] - xs[b], dy1 = ys[a] - ys[b];
    float dx2 = xs[c] - xs[a], dy2 = ys[c] - ys[a];
    if (dx2 * dy1 != dx1 * dy2) return 0;
    // On a vertical line both x steps are 0, so the y steps decide. The last test then divides 0
    // by 0, and the resulting NaN compares as false and lets the point through.
    if (dx2 == 0 && dy2 * dy1 < 0) return 0;
    if (dy1 == 0 && dx2 * dx1 < 0) return 0;
    if (dx2 / dx1 < 0) return 0;
    out[0] = xs[a];
    out[1] = ys[a];
    return 1;
}

// Moves each vertex by extend along the outward normal of its corner. Results are cut to whole
// pixels and clamped to the plane, so vertices can coincide or edges cross afterwards, which
// trace_edge clears up next.
void push_outline(std::vector<float>& xs, std::vector<float>& ys, int seedX, int seedY, int extend,
                  int nx, int ny) {
    const size_t n = xs.size();
    if (n == 0) return;
    // The normals must come from the unmoved neighbours, so the loop reads these copies while it
    // overwrites the originals.
    const std::vector<float> px = xs, py = ys;
    auto unit = [](double x, double y, double* ux, double* uy) {
        double l = std::sqrt(x * x + y * y);
        // Coinciding points have length 0; dividing by 1 then leaves a zero vector.
        if (l == 0) l = 1;
        *ux = x / l;
        *uy = y / l;
    };
    double refX = 0, refY = 0;
    for (size_t i = 0; i < n; ++i) {
        size_t prev = i == 0 ? n - 1 : i - 1, next = i + 1 == n ? 0 : i + 1;
        double ax, ay, bx, by;
        unit(double(px[prev]) - px[i], double(py[prev]) - py[i], &ax, &ay);
        unit(double(px[next]) - px[i], double(py[next]) - py[i], &bx, &by);
        // The midpoint between two points set 10 pixels along either edge lies on the inner side
        // of the bend. The line from there to the vertex is the normal, whatever the lengths of
        // the edges.
        double mx = ((px[i] + 10.0 * ax) + (px[i] + 10.0 * bx)) * 0.5;
        double my = ((py[i] + 10.0 * ay) + (py[i] + 10.0 * by)) * 0.5;
        double nxv, nyv;
        if (mx != double(px[i]) || my != double(py[i])) {
            unit(px[i] - mx, py[i] - my, &nxv, &nyv);
        } else {
            // On a straight stretch the midpoint is the vertex itself and gives no direction, so
            // the perpendicular of the next edge is used.
            nxv = -by;
            nyv = bx;
        }
        // The first normal is turned away from the seed, and each later one to the side of the
        // normal before it, so concave parts follow too. For vertex (10, 0) on a vertical edge
        // with the next vertex above it and the seed at (0, 0), the perpendicular (-1, 0) is
        // flipped to (1, 0), and an extension of 3 moves it to x = 13.
        if (i == 0) {
            refX = double(px[0]) - seedX;
            refY = double(py[0]) - seedY;
        }
        if (refX * nxv + refY * nyv < 0) {
            nxv = -nxv;
            nyv = -nyv;
        }
        refX = nxv;
        refY = nyv;
        float x = std::trunc(float(px[i] + nxv * extend)),
              y = std::trunc(float(py[i] + nyv * extend));
        xs[i] = std::clamp(x, 0.0f, float(nx - 1));
        ys[i] = std::clamp(y, 0.0f, float(ny - 1));
    }
}

void remove_doubled_points(std::vector<float>& xs, std::vector<float>& ys) {
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
        size_t j = i + 1;
        while (j < xs.size()) {
            if (xs[j] == xs[i] && ys[j] == ys[i]) {
                // When the outline comes back to a point, the points in between go together with
                // the repeat, which removes a small loop: A B C A D becomes A D.
                xs.erase(xs.begin() + long(i) + 1, xs.begin() + long(j) + 1);
                ys.erase(ys.begin() + long(i) + 1, ys.begin() + long(j) + 1);
            }
            ++j;
        }
    }
}

void cut_crossings(std::vector<float>& xs, std::vector<float>& ys) {
    for (int k = 1; k <= int(xs.size()); ++k) {
        // The count is taken anew for each segment because a cut shortens the outline. Below four
        // vertices there is nothing left to cut.
        const int n = int(xs.size());
        if (n < 4) return;
        const int s0 = k - 1, s1 = s0 == n - 1 ? 0 : k;
        // The segments 5 to 2 places ahead are tried farthest first, so the largest loop within
        // that range goes in one cut.
        for (int off : {5, 4, 3, 2}) {
            const int m = (s0 + off) % n, m1 = (m + 1) % n;
            // On outlines of fewer than 7 vertices the offsets wrap onto S or
            // a neighbour of it, which shares an end with S and would always
            // count as crossing.
            if (m == s0 || m == s1 || m1 == s0) continue;
            const float ax = xs[size_t(s0)], ay = ys[size_t(s0)];
            const float dxS = xs[size_t(s1)] - ax, dyS = ys[size_t(s1)] - ay;
            const float px = xs[size_t(m)], py = ys[size_t(m)];
            const float qx = xs[size_t(m1)], qy = ys[size_t(m1)];
            const float dxT = qx - px, dyT = qy - py;
            const float denominator = dyT * dxS - dxT * dyS;
            // Parallel lines meet nowhere: only a vertex of one segment on
            // the other makes a crossing, as on an outline that doubles back.
            float X[2] = {0, 0};
            bool crossing = false;
            if (denominator != 0) {
                const float t = (dxT * (ay - py) - dyT * (ax - px)) / denominator;
                X[0] = ax + t * dxS;
                X[1] = ay + t * dyS;
                crossing = (X[0] - px) * (X[0] - qx) <= 0 && (X[1] - py) * (X[1] - qy) <= 0;
            }
            if (!crossing)
                crossing = point_on_segment(xs.data(), ys.data(), s0, m, m1, X) ||
                           point_on_segment(xs.data(), ys.data(), s1, m, m1, X) ||
                           point_on_segment(xs.data(), ys.data(), m, s0, s1, X) ||
                           point_on_segment(xs.data(), ys.data(), m1, s0, s1, X);
            if (!crossing) continue;
            xs[size_t(s1)] = X[0];
            ys[size_t(s1)] = X[1];
            int q = m1;
            // If the cut falls exactly on the next kept vertex, that vertex is skipped, or it
            // would appear twice.
            if (X[0] == xs[size_t(q)] && X[1] == ys[size_t(q)]) q = (q + 1) % n;
            std::vector<float> kx, ky;
            // The vertices strictly between s1 and q form the loop and are left out. With 10
            // vertices, s1 = 3 and q = 6 keep 0 to 3 and 6 to 9. When the loop runs over the end
            // of the list, as with s1 = 9 and q = 2, the part from 2 to 9 is kept.
            if (s1 < q) {
                for (int i = 0; i < n; ++i)
                    if (i <= s1 || i >= q) {
                        kx.push_back(xs[size_t(i)]);
                        ky.push_back(ys[size_t(i)]);
                    }
            } else {
                for (int i = q; i <= s1; ++i) {
                    kx.push_back(xs[size_t(i)]);
                    ky.push_back(ys[size_t(i)]);
                }
            }
            xs = std::move(kx);
            ys = std::move(ky);
            // The remaining offsets were worked out for the old list, so the search moves on to
            // the next segment.
            break;
        }
    }
}

// Finds a first edge point by ray, then steps along the edge in lengths of p.step, comparing each
// candidate with the mean at the seed. Without a first edge point, edge stays false and there are
// no vertices.
TracedOutline trace_edge(const Plane& plane, int x, int y, int z, const AutoPolyParams& p) {
    TracedOutline result;
    set_ray_frame(x, y, z);
    const float centre = patch_mean(plane, x, y, p.sample, p.sense);
    float a0 = 0;
    IntPoint edge;
    bool found = false;
    for (int a = 0; a < 360 && !found; a += 2) {
        Ray ray{0, 90, float(a)};
        if (ray_change_from_center(ray, edge, plane, p, p.minReach, p.percent, centre, 0) <
            p.maxReach) {
            a0 = float(a);
            found = true;
        }
    }
    if (!found) return result;
    result.edge = true;
    std::vector<IntPoint> walk{{edge.x, edge.y, z}};
    // The walk sets off at a right angle to the ray that found the edge, so it runs along the edge
    // and not across it.
    float heading = a0 + 90;
    IntPoint current = edge;
    const float step = float(p.step);
    // Candidates are cut towards zero to whole pixels, unlike ray_point, which rounds.
    auto truncated = [](float d, float azimuth) {
        float q[3];
        frame_point_from_angles(q, d, 90.0f, azimuth);
        return IntPoint{int(q[0]), int(q[1]), int(q[2])};
    };
    for (int i = 0;; ++i) {
        // The walk may close once it has made p.points steps and is less than two step lengths
        // from its start. Before that, being near the start says nothing, as the first steps are
        // always close to it.
        if (i >= p.points) {
            int dx = current.x - edge.x, dy = current.y - edge.y, dz = current.z - edge.z;
            if (std::sqrt(float(dx * dx + dy * dy + dz * dz)) < 2 * step) break;
        }
        // Bounds a walk that doesn't come back to its start.
        if (i == 250) break;
        // Directions are measured from the current position, so the frame moves along before the
        // candidates are computed.
        set_ray_frame(current.x, current.y, current.z);
        bool moved = false;
        // The turns are tried from one side to the other, starting with the one towards the
        // object. With a first ray at 0 degrees the heading is 90, and adding 90 points to 180,
        // back at the seed. Taking the first direction that passes the threshold keeps the walk
        // close to the object.
        for (int o : {90, 70, 50, 30, 10, -10, -30, -50, -70, -90, -110}) {
            IntPoint c = truncated(step, heading + float(o));
            float mean = patch_mean(plane, c.x, c.y, p.sample, p.sense);
            if (change_percent(mean, centre, p.sense) >= float(p.percent)) {
                current = c;
                heading += float(o);
                moved = true;
                break;
            }
        }
        // If no candidate passes, the walk goes straight on, to pick up the edge again from the
        // next position.
        if (!moved) current = truncated(step, heading);
        while (heading >= 360) heading -= 360;
        // A position visited before is not stored twice, but the walk still continues from it.
        bool duplicate = false;
        for (const IntPoint& v : walk)
            if (v.x == current.x && v.y == current.y) duplicate = true;
        if (!duplicate) walk.push_back({current.x, current.y, z});
    }
    std::vector<float> xs, ys;
    for (const IntPoint& v : walk) {
        xs.push_back(float(v.x));
        ys.push_back(float(v.y));
    }
    if (p.extend != 0) {
        // The order matters: pushing can put several vertices on one pixel, and these are merged
        // before the crossings between segments are looked for.
        push_outline(xs, ys, x, y, p.extend, plane.nx, plane.ny);
        remove_doubled_points(xs, ys);
        cut_crossings(xs, ys);
    }
    for (size_t i = 0; i < xs.size(); ++i) result.vertices.push_back({xs[i], ys[i]});
    return result;
}

// The method number is part of the name, so each method has its own file; in a given folder,
// method 3 uses auto_poly_3_params.txt. Without a folder the path lies under the home directory
// and includes the host name if there is one.
std::string auto_params_path(int method, const std::string& folder) {
    char name[64];
    std::snprintf(name, sizeof name, "auto_poly_%d_params.txt", method);
    if (!folder.empty()) return folder + "/" + name;
    const char* home = std::getenv("HOME");
    std::string h = home ? home : "";
    // The buffer starts zeroed and its last byte is withheld from the call, so the name is
    // terminated even if it was cut short.
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) != 0 || !host[0]) return h + "/.celestor_" + name;
    return h + "/.celestor_" + host + "/" + name;
}

bool write_auto_params(const std::string& path, const AutoPolyParams& p) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    // One number per line, in the order in which parse_auto_params reads them back. The two lists
    // must change together. The method is not among them, as the file name carries it.
    for (int v : {p.sense, p.points, p.percent, p.sample, p.minReach, p.maxReach, p.maxDiff,
                  p.extend, p.smooth})
        std::fprintf(f, "%d\n", v);
    std::fclose(f);
    return true;
}

// Reads up to nine whole numbers in the order they were written and returns how many it took. It
// stops at the first field that is missing, malformed or too large; fields before that are already
// stored, and the rest keep their values.
int parse_auto_params(const std::string& text, AutoPolyParams& p) {
    int* fields[9] = {&p.sense,    &p.points,  &p.percent, &p.sample, &p.minReach,
                      &p.maxReach, &p.maxDiff, &p.extend,  &p.smooth};
    size_t at = 0;
    int taken = 0;
    for (int* field : fields) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        size_t start = at;
        if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
        size_t digits = at;
        // The wider type and the bound in the loop keep the sum from overflowing on a long run of
        // digits. The bound is one above INT_MAX so that -2147483648 can still be read.
        long long v = 0;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) &&
               v <= INT_MAX + 1LL)
            v = v * 10 + (text[at++] - '0');
        // Digits left over mean that the loop stopped at its bound: of 99999999999, ten digits are
        // taken and the eleventh rejects the field.
        if (at == digits ||
            (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))))
            break;
        if (text[start] == '-') v = -v;
        // Catches what the loop lets through, such as 2147483648 without a minus sign.
        if (v < INT_MIN || v > INT_MAX) break;
        *field = int(v);
        ++taken;
    }
    return taken;
}

// Returns true once the file could be opened, even if fewer than nine values were read. The length
// limit keeps a wrong, very large file from being loaded whole.
bool read_auto_params(const std::string& path, AutoPolyParams& p) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    std::string text;
    char buf[256];
    size_t n;
    while (text.size() < 4096 && (n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    parse_auto_params(text, p);
    return true;
}

}  // namespace roisketch
