// The flat triangulation of the interpolation library, built from the
// incremental Delaunay triangulation over a rectangle enclosing the data,
// and its point location and circumcircle search.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "math/delaunay.hpp"
#include "nn/nn.h"

namespace {

constexpr double kMargin = 512.0;
constexpr int kExhaustiveLimit = 20;

template <typename T>
T* alloc_array(size_t n, bool zero = false) {
    void* p = zero ? std::calloc(n ? n : 1, sizeof(T)) : std::malloc(sizeof(T) * (n ? n : 1));
    if (!p) nn_quit("out of memory\n");
    return static_cast<T*>(p);
}

// Gives each site that coincides with an earlier point that point's value:
// a repeated site keeps the value it was first given.
void merge_values(const delaunay* d, double* z) {
    for (long k = 0; k < d->nmerged; ++k) z[d->merged[2 * k]] = z[d->merged[2 * k + 1]];
}

// Pairs (site, the first kept site equal to it) for the data sites the
// triangulation refused: candidates come from the cells of a grid as fine
// as the equality tolerance, so that only neighbouring cells are compared;
// sites too far out for the grid are compared with every one.
std::vector<long> coinciding(const std::vector<math::Point2d>& sites, const int* used) {
    const long n = long(sites.size());
    constexpr double kCell = 1e-6, kReach = 1e6;
    auto onGrid = [&](long i) {
        return std::fabs(sites[i].x) < kReach && std::fabs(sites[i].y) < kReach;
    };
    auto cell = [&](double v) { return (long long)std::floor(v / kCell); };
    auto key = [](long long cx, long long cy) {
        return uint64_t(cx) * 0x9E3779B97F4A7C15ull ^ uint64_t(cy);
    };
    std::vector<long> refused;
    for (long i = 4; i < n; ++i)
        if (used[i] == 0) refused.push_back(i);
    std::vector<long> pairs;
    if (refused.empty()) return pairs;
    std::unordered_map<uint64_t, std::vector<long>> cells;
    std::vector<long> offGrid;
    for (long j = 4; j < n; ++j) {
        if (used[j] == 0) continue;
        if (onGrid(j))
            cells[key(cell(sites[j].x), cell(sites[j].y))].push_back(j);
        else
            offGrid.push_back(j);
    }
    for (long i : refused) {
        long best = -1;
        auto consider = [&](long j) {
            if ((best < 0 || j < best) && j != i && sites[j] == sites[i]) best = j;
        };
        if (onGrid(i)) {
            const long long cx = cell(sites[i].x), cy = cell(sites[i].y);
            for (long long dx = -1; dx <= 1; ++dx)
                for (long long dy = -1; dy <= 1; ++dy) {
                    auto it = cells.find(key(cx + dx, cy + dy));
                    if (it != cells.end())
                        for (long j : it->second) consider(j);
                }
            for (long j : offGrid) consider(j);
        } else {
            for (long j = 4; j < n; ++j)
                if (used[j] > 0) consider(j);
        }
        if (best >= 0) {
            pairs.push_back(i);
            pairs.push_back(best);
        }
    }
    return pairs;
}

}  // namespace

extern "C" {

void delaunay_destroy(delaunay* d) {
    if (!d) return;
    std::free(d->point_triangles_block);
    std::free(d->point_triangles);
    for (circle* c : d->corner_circles) std::free(c);
    std::free(d->n_point_triangles);
    std::free(d->triangles);
    std::free(d->circles);
    std::free(d->neighbours);
    std::free(d->edges);
    std::free(d->merged);
    std::free(d->points);
    std::free(d);
}

delaunay* delaunay_build(long np, point points[], int ns, int segments[], int nh, double holes[]) {
    (void)ns;
    (void)segments;
    (void)nh;
    (void)holes;
    if (np < 1) {
        std::fprintf(stderr, "delaunay_build: %ld points, at least 1 expected\n", np);
        return nullptr;
    }
    delaunay* d = static_cast<delaunay*>(std::calloc(1, sizeof(delaunay)));
    if (!d) nn_quit("out of memory\n");
    d->xmin = d->ymin = std::numeric_limits<double>::max();
    d->xmax = d->ymax = -std::numeric_limits<double>::max();
    for (long i = 0; i < np; ++i) {
        const point& p = points[i];
        if (p.x < d->xmin) d->xmin = p.x;
        if (p.x > d->xmax) d->xmax = p.x;
        if (p.y < d->ymin) d->ymin = p.y;
        if (p.y > d->ymax) d->ymax = p.y;
    }

    d->npoints = np + 4;
    d->points = alloc_array<point>(size_t(d->npoints));
    d->points[0] = {d->xmin - kMargin, d->ymin - kMargin, 0.0};
    d->points[1] = {d->xmax + kMargin, d->ymin - kMargin, 0.0};
    d->points[2] = {d->xmax + kMargin, d->ymax + kMargin, 0.0};
    d->points[3] = {d->xmin - kMargin, d->ymax + kMargin, 0.0};
    std::memcpy(d->points + 4, points, sizeof(point) * size_t(np));

    std::vector<math::Point2d> scratch(size_t(d->npoints));
    for (long i = 0; i < d->npoints; ++i) scratch[i] = {d->points[i].x, d->points[i].y};
    const math::Point2d* base = scratch.data();
    {
        // Built first with the quick checks; only when one of them fails,
        // a message was due or the result is not consistent, again with
        // every check and its messages. Both give the same triangles.
        std::unique_ptr<math::Delaunay> built;
        {
            math::QuickChecks quick;
            built = std::make_unique<math::Delaunay>(&scratch[0], &scratch[1], &scratch[2],
                                                     &scratch[3]);
            built->Reserve(uint64_t(np));
            for (long i = 4; i < d->npoints; ++i) built->InsertSite(&scratch[i]);
            if (quick.doubt() || !built->Consistent()) built.reset();
        }
        if (!built) {
            built = std::make_unique<math::Delaunay>(&scratch[0], &scratch[1], &scratch[2],
                                                     &scratch[3]);
            built->Reserve(uint64_t(np));
            for (long i = 4; i < d->npoints; ++i) built->InsertSite(&scratch[i]);
        }
        const math::Delaunay& tri = *built;

        long nt = long(tri.NumTriangles());
        d->ntriangles = nt;
        // Triangle numbers: list positions. No triangle is removed while
        // building, so a triangle's identifier is its position; the map
        // serves only if that ever stops holding.
        bool byIndex = true;
        for (long i = 0; i < nt && byIndex; ++i) byIndex = tri.GetTriangle(i)->index == uint64_t(i);
        std::unordered_map<const math::DTriangle*, long> numbers;
        if (!byIndex)
            for (long i = 0; i < nt; ++i) numbers[tri.GetTriangle(i)] = i;
        auto number = [&](const math::DTriangle* t) -> long long {
            if (!t) return -1;
            if (byIndex) return static_cast<long long>(t->index);
            auto it = numbers.find(t);
            return it == numbers.end() ? -1 : it->second;
        };

        if (nt > 0) {
            d->triangles = alloc_array<triangle>(size_t(nt));
            d->neighbours = alloc_array<triangle_neighbours>(size_t(nt));
            d->circles = alloc_array<circle>(size_t(nt));
            d->n_point_triangles = alloc_array<int>(size_t(d->npoints), true);
            d->point_triangles = alloc_array<int*>(size_t(d->npoints), true);
        }
        // Each triangle's record on its own, on the caller's threads; the
        // messages and the refusal follow in triangle order.
        constexpr char kRepeated = 1, kFlat = 2;
        std::vector<char> bad(size_t(nt), 0);
#pragma omp parallel for schedule(static) if (nt > 8192)
        for (long i = 0; i < nt; ++i) {
            const math::DTriangle* t = tri.GetTriangle(uint64_t(i));
            triangle& tr = d->triangles[i];
            for (int k = 0; k < 3; ++k) tr.vids[k] = t->vertex[k] - base;
            if (tr.vids[0] == tr.vids[1] || tr.vids[1] == tr.vids[2] || tr.vids[2] == tr.vids[0])
                bad[size_t(i)] |= kRepeated;
            for (int k = 0; k < 3; ++k) d->neighbours[i].tids[k] = number(t->neighbor[k]);
            if (!circle_build1(&d->circles[i], &d->points[tr.vids[0]], &d->points[tr.vids[1]],
                               &d->points[tr.vids[2]]))
                bad[size_t(i)] |= kFlat;
        }
        std::vector<long long> edges;
        for (long i = 0; i < nt; ++i) {
            const math::DTriangle* t = tri.GetTriangle(uint64_t(i));
            if (bad[size_t(i)]) {
                if (bad[size_t(i)] & kRepeated) std::cerr << "Bad Triangle: " << *t << std::endl;
                if (bad[size_t(i)] & kFlat) {
                    std::cerr << "Bad Triangle: " << *t << std::endl;
                    delaunay_destroy(d);
                    return nullptr;
                }
            }
            for (int k = 0; k < 3; ++k) {
                if (!t->neighbor[k]) {
                    edges.push_back(i);
                    edges.push_back(k);
                }
                d->n_point_triangles[d->triangles[i].vids[k]]++;
            }
        }
        // The lists of every point in one block, each ascending.
        if (nt > 0) {
            d->point_triangles_block = alloc_array<int>(size_t(nt) * 3);
            long long offset = 0;
            for (long i = 0; i < d->npoints; ++i) {
                if (d->n_point_triangles[i] == 0) continue;
                d->point_triangles[i] = d->point_triangles_block + offset;
                offset += d->n_point_triangles[i];
            }
            std::vector<int> filled(size_t(d->npoints), 0);
            for (long i = 0; i < nt; ++i)
                for (int k = 0; k < 3; ++k) {
                    long long v = d->triangles[i].vids[k];
                    d->point_triangles[v][filled[v]++] = int(i);
                }
        }
        // A corner takes part in a triangle of every boundary edge; a search
        // that reaches one tests these circles in a row.
        for (int k = 0; k < 4 && nt > 0; ++k) {
            const int count = d->n_point_triangles[k];
            if (count == 0) continue;
            d->corner_circles[k] = alloc_array<circle>(size_t(count));
            for (int j = 0; j < count; ++j)
                d->corner_circles[k][j] = d->circles[d->point_triangles[k][j]];
        }
        d->nedges = long(edges.size() / 2);
        if (d->nedges > 0) {
            d->edges = alloc_array<long long>(edges.size());
            std::memcpy(d->edges, edges.data(), sizeof(long long) * edges.size());
        }
        // A site the triangulator refused as a duplicate of an earlier one
        // is recorded with that point, whose value stays the first one.
        std::vector<long> merged;
        if (nt > 0) merged = coinciding(scratch, d->n_point_triangles);
        d->nmerged = long(merged.size() / 2);
        if (d->nmerged > 0) {
            d->merged = alloc_array<long>(merged.size());
            std::memcpy(d->merged, merged.data(), sizeof(long) * merged.size());
            std::vector<double> z(size_t(d->npoints));
            for (long i = 0; i < d->npoints; ++i) z[size_t(i)] = d->points[i].z;
            merge_values(d, z.data());
            for (long i = 0; i < d->npoints; ++i) d->points[i].z = z[size_t(i)];
        }
    }
    return d;
}

delaunaywork* delaunaywork_create(delaunay* d) {
    delaunaywork* w = static_cast<delaunaywork*>(std::calloc(1, sizeof(delaunaywork)));
    if (!w) nn_quit("out of memory\n");
    w->flags = alloc_array<int>(size_t(d->ntriangles), true);
    w->last_tri = -1;
    return w;
}

void delaunaywork_destroy(delaunaywork* w) {
    if (!w) return;
    std::free(w->flags);
    istack_destroy(w->t_in);
    istack_destroy(w->t_out);
    std::free(w->flagids);
    std::free(w->z);
    std::free(w);
}

// The triangle holding p, walking from seed; -1 when the walk leaves the
// triangulation, with *last the triangle it left from.
static long walk_to(const delaunay* d, const point* p, long seed, long* last) {
    long t = (seed >= 0 && seed < d->ntriangles) ? seed : 0;
    *last = -1;
    if (d->ntriangles == 0) return -1;
    // A walk longer than the triangle count runs in a circle (degenerate
    // input); on a Delaunay triangulation it never does.
    long steps = 0;
    for (int i = 0; i < 3;) {
        const triangle& tr = d->triangles[t];
        const point& a = d->points[tr.vids[i]];
        const point& b = d->points[tr.vids[(i + 1) % 3]];
        if ((b.x - p->x) * (a.y - p->y) > (a.x - p->x) * (b.y - p->y)) {
            const long next = long(d->neighbours[t].tids[(i + 2) % 3]);
            if (next < 0) *last = t;
            if (next < 0 || ++steps > d->ntriangles) return -1;
            t = next;
            i = 0;
        } else {
            ++i;
        }
    }
    return t;
}

int delaunay_xytoi(delaunay* d, point* p, long seed) {
    if (p->x < d->xmin || p->x > d->xmax || p->y < d->ymin || p->y > d->ymax) return -1;
    long last;
    return int(walk_to(d, p, seed, &last));
}

static void mark(delaunaywork* w, int t) {
    w->flags[t] = 1;
    if (w->nflags == w->nflagsallocated) {
        w->nflagsallocated += 100;
        int* grown =
            static_cast<int*>(std::realloc(w->flagids, sizeof(int) * size_t(w->nflagsallocated)));
        if (!grown) nn_quit("out of memory\n");
        w->flagids = grown;
    }
    w->flagids[w->nflags++] = t;
}

// Sorts the result ascending, so that it never depends on where the search
// started.
static void sort_result(istack* s) {
    int* v = s->v;
    for (int i = 1; i < s->n; ++i) {
        int key = v[i];
        int j = i;
        for (; j > 0 && v[j - 1] > key; --j) v[j] = v[j - 1];
        v[j] = key;
    }
}

void delaunay_circles_find(delaunay* d, delaunaywork* w, point* p, long* n, int** out) {
    if (!w->t_in) {
        w->t_in = istack_create();
        w->t_out = istack_create();
    }
    if (d->ntriangles <= kExhaustiveLimit) {
        istack_reset(w->t_out);
        for (long i = 0; i < d->ntriangles; ++i)
            if (circle_contains(&d->circles[i], p)) istack_push(w->t_out, int(i));
        *n = w->t_out->n;
        *out = w->t_out->v;
        return;
    }

    long start;
    bool known = false;
    if (w->last_tri >= 0 && circle_contains(&d->circles[w->last_tri], p)) {
        start = w->last_tri;
    } else {
        start = delaunay_xytoi(d, p, w->last_tri);
        w->last_tri = start;
        if (start >= 0) {
            known = true;
        } else {
            // Beyond the data bounds: the triangle holding p, or the one the
            // walk left the triangulation from, when its circle holds p.
            long last;
            const long t = walk_to(d, p, w->t_out->n > 0 ? w->t_out->v[0] : 0, &last);
            const long near = t >= 0 ? t : last;
            if (near >= 0 && circle_contains(&d->circles[near], p)) start = near;
            for (int i = 0; i < w->t_out->n && start < 0; ++i)
                if (circle_contains(&d->circles[w->t_out->v[i]], p)) start = w->t_out->v[i];
            for (long i = 0; i < d->ntriangles && start < 0; ++i)
                if (circle_contains(&d->circles[i], p)) start = i;
            if (start < 0) {
                istack_reset(w->t_out);
                *n = 0;
                *out = nullptr;
                return;
            }
            w->last_tri = start;
        }
    }

    istack_reset(w->t_in);
    istack_reset(w->t_out);
    istack_push(w->t_in, int(start));
    mark(w, int(start));
    bool cornerDone[4] = {false, false, false, false};
    while (w->t_in->n > 0) {
        int t = istack_pop(w->t_in);
        if (!((known && t == start) || circle_contains(&d->circles[t], p))) continue;
        istack_push(w->t_out, t);
        for (int k = 0; k < 3; ++k) {
            long long v = d->triangles[t].vids[k];
            int count = d->n_point_triangles[v];
            const int* list = d->point_triangles[v];
            if (v < 4 && d->corner_circles[v]) {
                // Thousands of triangles far apart in memory: only those
                // whose circles hold p are taken, as the search would keep,
                // and once, since a second pass would find them all marked.
                if (cornerDone[v]) continue;
                cornerDone[v] = true;
                const circle* circles = d->corner_circles[v];
                for (int j = 0; j < count; ++j) {
                    if (!circle_contains(const_cast<circle*>(&circles[j]), p)) continue;
                    int nb = list[j];
                    if (w->flags[nb]) continue;
                    istack_push(w->t_in, nb);
                    mark(w, nb);
                }
                continue;
            }
            for (int j = 0; j < count; ++j) {
                int nb = list[j];
                if (w->flags[nb]) continue;
                istack_push(w->t_in, nb);
                mark(w, nb);
            }
        }
    }
    sort_result(w->t_out);
    *n = w->t_out->n;
    *out = w->t_out->v;
    for (int i = 0; i < w->nflags; ++i) w->flags[w->flagids[i]] = 0;
    w->nflags = 0;
}

void delaunay_replace_z(delaunay* d, delaunaywork* w, const double* z) {
    if (!w->z) w->z = alloc_array<double>(size_t(d->npoints));
    for (int i = 0; i < 4; ++i) w->z[i] = d->points[i].z;
    std::memcpy(w->z + 4, z, sizeof(double) * size_t(d->npoints - 4));
    merge_values(d, w->z);
}

}  // extern "C"
