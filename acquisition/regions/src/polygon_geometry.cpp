// Geometry of a region: bounding box, label centre, inside test, circle and
// box outlines and the fill-pixel list.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imwin/imwin.h"
#include "regions_internal.hpp"

namespace {

int trunc_int(float v) {
    return static_cast<int>(v);
}

// Replaces the point block with one of k points; false when the arena is full.
bool replace_points(Polygon* p, int k) {
    auto* points = static_cast<PolygonPoint*>(IWAlcSHM(k, sizeof(PolygonPoint)));
    if (!points) return false;
    size_t ids = size_t(2) * size_t(k);
    if (size_t(p->graphicCount) > ids) ids = size_t(p->graphicCount);
    void* grown = IWRealcSHM(p->graphicIds, ids * sizeof(int32_t));
    if (!grown) {
        IWFreeSHM(points);
        return false;
    }
    p->graphicIds = static_cast<int32_t*>(grown);
    IWFreeSHM(p->points);
    p->points = points;
    p->pointCount = k;
    p->capacity = k;
    return true;
}

// Toggle and set of the boundary marks.
void toggle(int& mark) {
    mark = mark == -1 ? 1 : -1;
}
void set_boundary(int& mark) {
    if (mark != -1) mark = 1;
}

int fill(Polygon* p, int nx, int ny) {
    p->fillPixels = nullptr;
    p->fillCount = 0;
    int n = p->pointCount;
    if (n <= 0 || nx <= 0) return 1;
    long long w = static_cast<long long>(p->xMax) - p->xMin + 1;
    long long h = static_cast<long long>(p->yMax) - p->yMin + 1;
    if (w <= 0 || h <= 0) return 1;
    // Only the part of the box inside the section can be listed.
    int y_first = p->yMin < 0 ? 0 : p->yMin;
    int y_last = ny > 0 && p->yMax >= ny ? ny - 1 : p->yMax;
    int x_first = p->xMin < 0 ? 0 : p->xMin;
    int x_last = p->xMax >= nx ? nx - 1 : p->xMax;
    long long room = (y_last >= y_first && x_last >= x_first)
                         ? static_cast<long long>(y_last - y_first + 1) * (x_last - x_first + 1)
                         : 0;
    if (room == 0) return 1;
    if (room > 0x7fffffffLL) return 0;
    auto* out = static_cast<int32_t*>(IWAlcSHM(int(room), sizeof(int32_t)));
    if (!out) return 0;
    std::vector<int> xs(static_cast<size_t>(n)), ys(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        xs[size_t(i)] = trunc_int(p->points[i].x);
        ys[size_t(i)] = trunc_int(p->points[i].y);
    }
    // Indices lie at most two turns below [0, n) and less than one above:
    // wrapped without the division the per-row edge walks would pay.
    auto at = [n](int i) {
        while (i < 0) i += n;
        while (i >= n) i -= n;
        return size_t(i);
    };
    std::vector<int> marks(static_cast<size_t>(w));
    int count = 0;
    for (int y = y_first; y <= y_last; ++y) {
        std::fill(marks.begin(), marks.end(), 0);
        auto mark = [&](int x) -> int* {
            long long i = static_cast<long long>(x) - p->xMin;
            return i >= 0 && i < w ? &marks[size_t(i)] : nullptr;
        };
        for (int j = 0; j < n; ++j) {
            size_t pj = at(j - 1);
            if (ys[pj] != y) continue;
            int a = ys[at(j - 2)], b = y, c = ys[at(j)];
            int* m = mark(xs[pj]);
            long long product = static_cast<long long>(a - b) * (c - b);
            if (c == b) {
                int x0 = xs[pj], x1 = xs[at(j)];
                int step = x1 > x0 ? 1 : -1;
                for (int x = x0; x != x1; x += step)
                    if (int* mx = mark(x)) set_boundary(*mx);
                continue;
            }
            if (!m) continue;
            if (product < 0) {
                toggle(*m);
            } else if (product > 0) {
                set_boundary(*m);
            } else {
                int o = b;
                for (int k = 1; k <= n; ++k) {
                    int yk = ys[at(j - 1 - k)];
                    if (yk != b) {
                        o = yk;
                        break;
                    }
                }
                if (static_cast<long long>(o - b) * (c - b) < 1)
                    toggle(*m);
                else
                    set_boundary(*m);
            }
        }
        for (int j = 0; j < n; ++j) {
            size_t prev = at(j - 1), cur = size_t(j);
            int y0 = ys[prev], y1 = ys[cur];
            if (static_cast<long long>(y0 - y) * (y1 - y) >= 0) continue;
            double t = double(y - y0) / double(y1 - y0);
            int x = xs[prev] + static_cast<int>(double(xs[cur] - xs[prev]) * t);
            if (int* m = mark(x)) *m = *m == -1 ? 0 : -1;
        }
        bool inside = false;
        for (int x = p->xMin; x <= p->xMax; ++x) {
            int m = marks[size_t(x - p->xMin)];
            if ((inside || m != 0) && x >= x_first && x <= x_last) out[count++] = y * nx + x;
            if (m == -1) inside = !inside;
        }
    }
    p->fillPixels = out;
    p->fillCount = count;
    return 1;
}

}  // namespace

extern "C" {

void polygon_bounding_box(Polygon* p) {
    if (!p || p->pointCount <= 0) return;
    p->xMin = p->xMax = trunc_int(p->points[0].x);
    p->yMin = p->yMax = trunc_int(p->points[0].y);
    for (int i = 1; i < p->pointCount; ++i) {
        int x = trunc_int(p->points[i].x), y = trunc_int(p->points[i].y);
        if (x < p->xMin) p->xMin = x;
        if (x > p->xMax) p->xMax = x;
        if (y < p->yMin) p->yMin = y;
        if (y > p->yMax) p->yMax = y;
    }
}

void polygon_centroid(const Polygon* p, int* x, int* y) {
    int sx = 0, sy = 0;
    int n = p ? p->pointCount : 0;
    for (int i = 0; i < n; ++i) {
        sx = trunc_int(float(sx) + p->points[i].x);
        sy = trunc_int(float(sy) + p->points[i].y);
    }
    if (x) *x = n > 0 ? sx / n : 0;
    if (y) *y = n > 0 ? sy / n : 0;
}

int polygon_contains_point(const float* point, const Polygon* p) {
    if (!p || !point || p->pointCount <= 0) return 0;
    float px = point[0], py = point[1];
    const PolygonPoint* v = p->points;
    int n = p->pointCount;
    if (n == 1) return px == v[0].x && py == v[0].y ? 1 : 0;
    float lx = float(trunc_int(v[n - 1].x)), ly = float(trunc_int(v[n - 1].y));
    if (px - lx == 0.0f && py - ly == 0.0f) return 1;
    float prevx = px - lx, prevy = py - ly;
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) {
        float dx = px - v[i].x, dy = py - v[i].y;
        if (dx == 0.0f && dy == 0.0f) return 1;
        sum += std::atan2(prevx * dy - prevy * dx, prevx * dx + prevy * dy);
        prevx = dx;
        prevy = dy;
    }
    return std::abs(trunc_int(std::fabs(sum))) >= 4 ? 1 : 0;
}

int polygon_fill_pixels(Polygon* p, int nx) {
    return p ? fill(p, nx, 0) : 0;
}

int polygon_fill_pixels_section(Polygon* p, int nx, int ny) {
    if (!p) return 0;
    if (ny <= 0) {
        p->fillPixels = nullptr;
        p->fillCount = 0;
        return 1;
    }
    return fill(p, nx, ny);
}

int polygon_make_circle(Polygon* p) {
    if (!p || p->kind != POLYGON_CIRCLE || !p->shape) return 0;
    const auto* s = static_cast<const CircleShape*>(p->shape);
    int k = trunc_int(s->radius * 0.5f);
    if (k < 10) k = 10;
    if (k > 100) k = 100;
    if (!replace_points(p, k)) return 0;
    float step = 6.283185308f / float(k);
    float theta = 0.0f;
    for (int i = 0; i < k; ++i) {
        p->points[i] = {s->cx + s->radius * std::cos(theta), s->cy + s->radius * std::sin(theta),
                        s->cz};
        theta += step;
    }
    return 1;
}

int polygon_make_box(Polygon* p) {
    if (!p || p->kind != POLYGON_BOX || !p->shape) return 0;
    const auto* b = static_cast<const BoxShape*>(p->shape);
    if (!replace_points(p, 4)) return 0;
    p->points[0] = {b->x0, b->y0, b->z0};
    p->points[1] = {b->x1, b->y0, b->z0};
    p->points[2] = {b->x1, b->y1, b->z0};
    p->points[3] = {b->x0, b->y1, b->z0};
    return 1;
}

}  // extern "C"
