// Geometry of a region: bounding box, label centre, inside test, circle and
// box outlines and the fill-pixel list.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "imwin/imwin.h"
#include "regions/polygon_spans.hpp"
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

// The section rows and columns a fill may list, and the box's size; false
// when there is nothing to list.
struct FillBox {
    long long w = 0, room = 0;
    int y_first = 0, y_last = -1, x_first = 0, x_last = -1;
};

bool fill_box(const Polygon* p, int nx, int ny, FillBox& b) {
    if (p->pointCount <= 0 || nx <= 0) return false;
    b.w = static_cast<long long>(p->xMax) - p->xMin + 1;
    long long h = static_cast<long long>(p->yMax) - p->yMin + 1;
    if (b.w <= 0 || h <= 0) return false;
    b.y_first = p->yMin < 0 ? 0 : p->yMin;
    b.y_last = ny > 0 && p->yMax >= ny ? ny - 1 : p->yMax;
    b.x_first = p->xMin < 0 ? 0 : p->xMin;
    b.x_last = p->xMax >= nx ? nx - 1 : p->xMax;
    b.room = (b.y_last >= b.y_first && b.x_last >= b.x_first)
                 ? static_cast<long long>(b.y_last - b.y_first + 1) * (b.x_last - b.x_first + 1)
                 : 0;
    return b.room != 0;
}

struct Scratch {
    std::vector<int> xs, ys, vertexStart, vertexOrder, edgeStart, edgeOrder, marks, touched, active;
};

// The runs of listed pixels, row by row from the top, each row's from the
// left. A row's marks come from the vertices on it (in outline order) and
// then from the edges crossing it; a sweep over the marks alone gives the
// runs. Vertices are bucketed by row and crossing edges kept in an active
// list, so a row costs its own vertices and edges, not the whole outline.
void fill_spans(const Polygon* p, const FillBox& b, std::vector<PolygonSpan>& spans) {
    const int n = p->pointCount;
    // Working rows kept between calls: many small fills pay no allocations.
    thread_local Scratch scratch;
    std::vector<int>&xs = scratch.xs, &ys = scratch.ys;
    xs.resize(static_cast<size_t>(n));
    ys.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        xs[size_t(i)] = trunc_int(p->points[i].x);
        ys[size_t(i)] = trunc_int(p->points[i].y);
    }
    // Indices lie at most two turns below [0, n) and less than one above:
    // wrapped without a division.
    auto at = [n](long long i) {
        while (i < 0) i += n;
        while (i >= n) i -= n;
        return size_t(i);
    };
    const int rows = b.y_last - b.y_first + 1;
    // Vertices by row, in the order the outline walk meets them: n - 1 first.
    std::vector<int>&vertex_start = scratch.vertexStart, &vertex_order = scratch.vertexOrder;
    vertex_start.assign(size_t(rows) + 1, 0);
    // Edges by the first row they cross strictly, ending before their far end.
    std::vector<int>&edge_start = scratch.edgeStart, &edge_order = scratch.edgeOrder;
    edge_start.assign(size_t(rows) + 1, 0);
    auto vertex_row = [&](int v) { return ys[size_t(v)] - b.y_first; };
    auto edge_first_row = [&](int e) {
        int y0 = ys[at(e - 1)], y1 = ys[size_t(e)];
        long long lo = std::min(y0, y1), hi = std::max(y0, y1);
        if (hi - lo < 2 || hi - 1 < b.y_first || lo + 1 > b.y_last) return -1LL;
        return std::max(lo + 1, static_cast<long long>(b.y_first)) - b.y_first;
    };
    for (int j = 0; j < n; ++j) {
        int v = int(at(j - 1));
        int r = vertex_row(v);
        if (r >= 0 && r < rows) ++vertex_start[size_t(r)];
        long long e = edge_first_row(j);
        if (e >= 0) ++edge_start[size_t(e)];
    }
    // Each bucket's end, then filled from the back: each end becomes the
    // bucket's start and the walk order is kept.
    for (int r = 1; r <= rows; ++r) {
        vertex_start[size_t(r)] += vertex_start[size_t(r) - 1];
        edge_start[size_t(r)] += edge_start[size_t(r) - 1];
    }
    vertex_order.resize(size_t(vertex_start[size_t(rows)]));
    edge_order.resize(size_t(edge_start[size_t(rows)]));
    for (int j = n - 1; j >= 0; --j) {
        int r = vertex_row(int(at(j - 1)));
        if (r >= 0 && r < rows) vertex_order[size_t(--vertex_start[size_t(r)])] = j;
        long long e = edge_first_row(j);
        if (e >= 0) edge_order[size_t(--edge_start[size_t(e)])] = j;
    }

    std::vector<int>& marks = scratch.marks;
    marks.assign(static_cast<size_t>(b.w), 0);
    std::vector<int>&touched = scratch.touched, &active = scratch.active;
    active.clear();
    auto mark = [&](int x) -> int* {
        long long i = static_cast<long long>(x) - p->xMin;
        if (i < 0 || i >= b.w) return nullptr;
        touched.push_back(int(i));
        return &marks[size_t(i)];
    };
    for (int r = 0; r < rows; ++r) {
        const int y = b.y_first + r;
        touched.clear();
        for (int q = vertex_start[size_t(r)]; q < vertex_start[size_t(r) + 1]; ++q) {
            const int j = vertex_order[size_t(q)];
            size_t pj = at(j - 1);
            int a = ys[at(j - 2)], c = ys[at(j)];
            if (c == y) {
                int x0 = xs[pj], x1 = xs[at(j)];
                int step = x1 > x0 ? 1 : -1;
                for (int x = x0; x != x1; x += step)
                    if (int* mx = mark(x)) set_boundary(*mx);
                continue;
            }
            int* m = mark(xs[pj]);
            if (!m) continue;
            long long product = static_cast<long long>(a - y) * (c - y);
            if (product < 0) {
                toggle(*m);
            } else if (product > 0) {
                set_boundary(*m);
            } else {
                int o = y;
                for (int k = 1; k <= n; ++k) {
                    int yk = ys[at(static_cast<long long>(j) - 1 - k)];
                    if (yk != y) {
                        o = yk;
                        break;
                    }
                }
                if (static_cast<long long>(o - y) * (c - y) < 1)
                    toggle(*m);
                else
                    set_boundary(*m);
            }
        }
        for (size_t q = 0; q < active.size();) {
            int j = active[q];
            if (std::max(ys[at(j - 1)], ys[size_t(j)]) <= y) {
                active[q] = active.back();
                active.pop_back();
            } else {
                ++q;
            }
        }
        for (int q = edge_start[size_t(r)]; q < edge_start[size_t(r) + 1]; ++q)
            active.push_back(edge_order[size_t(q)]);
        for (int j : active) {
            size_t prev = at(j - 1), cur = size_t(j);
            int y0 = ys[prev], y1 = ys[cur];
            double t = double(y - y0) / double(y1 - y0);
            int x = xs[prev] + static_cast<int>(double(xs[cur] - xs[prev]) * t);
            if (int* m = mark(x)) *m = *m == -1 ? 0 : -1;
        }
        // The sweep: a pixel is listed inside a run or where it holds a mark;
        // a -1 mark starts or ends a run.
        std::sort(touched.begin(), touched.end());
        touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
        auto emit = [&](long long x0, long long x1) {
            if (x0 < b.x_first) x0 = b.x_first;
            if (x1 > b.x_last) x1 = b.x_last;
            if (x0 > x1) return;
            if (!spans.empty() && spans.back().y == y && spans.back().x1 + 1 == x0)
                spans.back().x1 = int(x1);
            else
                spans.push_back({y, int(x0), int(x1)});
        };
        bool inside = false;
        long long run = p->xMin;
        for (int i : touched) {
            int m = marks[size_t(i)];
            marks[size_t(i)] = 0;
            if (m == 0) continue;
            long long x = static_cast<long long>(p->xMin) + i;
            if (inside) emit(run, x - 1);
            emit(x, x);
            if (m == -1) inside = !inside;
            run = x + 1;
        }
        if (inside) emit(run, p->xMax);
    }
}

int fill(Polygon* p, int nx, int ny) {
    p->fillPixels = nullptr;
    p->fillCount = 0;
    FillBox b;
    if (!fill_box(p, nx, ny, b)) return 1;
    if (b.room > 0x7fffffffLL) return 0;
    std::vector<PolygonSpan> spans;
    long long count = 0;
    try {
        fill_spans(p, b, spans);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (const PolygonSpan& s : spans) count += s.x1 - s.x0 + 1;
    auto* out = static_cast<int32_t*>(IWAlcSHM(count > 0 ? int(count) : 1, sizeof(int32_t)));
    if (!out) return 0;
    int32_t* o = out;
    for (const PolygonSpan& s : spans) {
        const int32_t base = s.y * nx;
        for (int x = s.x0; x <= s.x1; ++x) *o++ = base + x;
    }
    p->fillPixels = out;
    p->fillCount = int(count);
    return 1;
}

}  // namespace

namespace regions {

bool polygon_fill_spans(const Polygon* p, int nx, int ny, std::vector<PolygonSpan>& spans) {
    spans.clear();
    if (!p || ny <= 0) return true;
    FillBox b;
    if (!fill_box(p, nx, ny, b)) return true;
    if (b.room > 0x7fffffffLL) return false;
    try {
        fill_spans(p, b, spans);
    } catch (const std::bad_alloc&) {
        spans.clear();
        return false;
    }
    return true;
}

}  // namespace regions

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
