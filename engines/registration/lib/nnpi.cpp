// Natural-neighbour point interpolator: Sibson weights by Watson's method or
// non-Sibsonian weights, the perturbation of points where weights cannot be
// computed, and extrapolation beyond the triangulation.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "nn_internal.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Measured relative to the circumradius: with a radius of 100, a vertex within 1e-6 of the query
// counts as the query itself.
constexpr double kCoincide = 1e-8;                   // coincidence of a vertex and the query
// After normalizing, such a vertex has a share of practically 1 and ordinary weights vanish beside
// it.
constexpr double kBigWeight = 1e100;                 // weight of a coinciding vertex
constexpr double kPerturb = 1e-5;                    // perturbation scale
constexpr double kRandStep = 4.656612873077393e-10;  // 2^-31
constexpr int kGrow = 10;
// Moves tried before a point is given up (no weights, value NaN); points of
// well-formed data succeed within a few.
constexpr int kMaxMoves = 100;

// The perturbation generator: 31-bit values, restarted for every query from
// the query's coordinates, so a value depends only on the point itself.
uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

void seed_random(nnpi* nn, const point* p) {
    uint64_t bx, by;
    // The bit patterns are hashed, not the numeric values, so 0.0 and -0.0 give different
    // sequences.
    std::memcpy(&bx, &p->x, 8);
    std::memcpy(&by, &p->y, 8);
    nn->random = mix(bx ^ mix(by + 0x9e3779b97f4a7c15ULL));
}

double next_random(nnpi* nn) {
    nn->random += 0x9e3779b97f4a7c15ULL;
    // Dropping 33 of the 64 bits leaves 31. Multiplied by kRandStep, the result lies in [0, 1).
    return double(mix(nn->random) >> 33);  // 0 .. 2^31 - 1
}

// Accumulates by vertex, because a neighbour gets a contribution from each triangle it belongs to.
// The search is linear, which suits the short list of neighbours. A new vertex is listed even when
// its weight is 0.
void add_weight(nnpi* nn, int vertex, double w) {
    for (long i = 0; i < nn->nvertices; ++i) {
        if (nn->vertices[i] == vertex) {
            nn->weights[i] += w;
            return;
        }
    }
    if (nn->nvertices == nn->nallocated) {
        long grown = nn->nallocated + kGrow;
        int* v = static_cast<int*>(std::realloc(nn->vertices, sizeof(int) * size_t(grown)));
        double* wt =
            static_cast<double*>(std::realloc(nn->weights, sizeof(double) * size_t(grown)));
        if (!v || !wt) nn_quit("out of memory\n");
        nn->vertices = v;
        nn->weights = wt;
        nn->nallocated = grown;
    }
    nn->vertices[nn->nvertices] = vertex;
    nn->weights[nn->nvertices] = w;
    nn->nvertices++;
}

void free_record(void* p) {
    std::free(p);
}

// Sibson's rule; 0 when p must be moved.
int sibson_weights(nnpi* nn, point* p, long ntids, const int* tids) {
    // Each triangle whose circumcircle holds p gives each of its corners a signed area, spanned by
    // the triangle's circumcentre and the centres of two circles through p. The signed pieces of
    // one vertex add up over the triangles to its share. All areas are doubled, which normalize
    // cancels.
    delaunay* d = nn->d;
    for (long i = 0; i < ntids; ++i) {
        const triangle& t = d->triangles[tids[i]];
        const circle& k = d->circles[tids[i]];
        circle cs[3];
        bool skip = false;
        for (int j = 0; j < 3 && !skip; ++j) {
            int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            point* q1 = &d->points[t.vids[j1]];
            point* q2 = &d->points[t.vids[j2]];
            // cs[j] passes through p and the edge opposite corner j. The build fails when the
            // three are collinear: p is then at an end of the edge, tested next, or elsewhere on
            // its line, where the centre stays NaN and is handled below.
            if (circle_build2(&cs[j], q1, q2, p)) continue;
            if ((std::fabs(q1->x - p->x) + std::fabs(q1->y - p->y)) / k.r < kCoincide) {
                add_weight(nn, int(t.vids[j1]), kBigWeight);
                skip = true;
            } else if ((std::fabs(q2->x - p->x) + std::fabs(q2->y - p->y)) / k.r < kCoincide) {
                add_weight(nn, int(t.vids[j2]), kBigWeight);
                skip = true;
            }
        }
        // Once p coincides with a corner, this triangle adds nothing but the big weight.
        if (skip) continue;
        for (int j = 0; j < 3; ++j) {
            int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            // Twice the signed area. With k at (0,0) and the two centres at (2,0) and (0,3), det
            // is 2*3 - 0*0 = 6 for an area of 3. An undefined centre turns it into NaN, including
            // one that circle_build2 blanked for too large a radius.
            double det = (cs[j1].x - k.x) * (cs[j2].y - k.y) - (cs[j2].x - k.x) * (cs[j1].y - k.y);
            if (std::isnan(det)) {
                // p lies on an edge of this triangle: the piece is completed
                // with the triangle on the other side of that edge.
                bool j1undefined = std::isnan(cs[j1].x);
                int corner = j1undefined ? j2 : j1;
                const circle& defined = j1undefined ? cs[j2] : cs[j1];
                // The key is ordered: the vertex that receives the weight, then the other end of
                // the edge. Both ends of one edge thus have separate records, and the triangle
                // across the edge arrives at the same two keys.
                int key[2] = {int(t.vids[j]), int(t.vids[corner])};
                if (!nn->bad) nn->bad = ht_create_i2(100);
                double* rec = static_cast<double*>(ht_find(nn->bad, key));
                if (!rec) {
                    rec = static_cast<double*>(std::malloc(sizeof(double) * 8));
                    if (!rec) nn_quit("out of memory\n");
                    rec[0] = defined.x;
                    rec[1] = defined.y;
                    rec[2] = k.x;
                    rec[3] = k.y;
                    ht_insert(nn->bad, key, rec);
                    // The first of the two triangles adds 0 and leaves its half waiting. The
                    // second one adds the whole piece.
                    det = 0;
                } else {
                    rec[4] = k.x;
                    rec[5] = k.y;
                    rec[6] = defined.x;
                    rec[7] = defined.y;
                    const double* a = rec;
                    // Twice the area of the quadrilateral formed by the first triangle's defined
                    // centre and circumcentre, then the second's circumcentre and defined centre.
                    // For (0,0), (2,0), (2,1), (0,1) the terms are 0, -4, 0 and 0, giving 4 for an
                    // area of 2. The order in which the record is filled sets the order of the
                    // corners, so it must not change.
                    det = std::fabs((a[0] + a[2]) * (a[1] - a[3]) + (a[2] + a[4]) * (a[3] - a[5]) +
                                    (a[4] + a[6]) * (a[5] - a[7]) + (a[6] + a[0]) * (a[7] - a[1]));
                    std::free(rec);
                    // Completed pairs leave the table, so what remains after the loop is exactly
                    // the unmatched halves.
                    ht_delete(nn->bad, key);
                }
            }
            add_weight(nn, int(t.vids[j]), det);
        }
    }
    // An unmatched half means that the triangle across the edge was not in the list, so the
    // weights are incomplete. The caller must reset them before trying a moved point.
    if (nn->bad && ht_getnentries(nn->bad) > 0) {
        ht_process(nn->bad, free_record);
        // The records are freed; the table goes with the next reset.
        ht_destroy(nn->bad);
        nn->bad = nullptr;
        return 0;
    }
    return 1;
}

// Non-Sibsonian rule; 0 when p must be moved (dx, dy then set).
int laplace_weights(nnpi* nn, point* p, long ntids, const int* tids) {
    delaunay* d = nn->d;
    std::vector<int> v;
    v.reserve(size_t(ntids) * 3);
    for (long i = 0; i < ntids; ++i)
        for (int k = 0; k < 3; ++k) v.push_back(int(d->triangles[tids[i]].vids[k]));
    // Sorting brings repeated vertices together for unique, and makes the reference entry v[0] the
    // lowest vertex number.
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    const int m = int(v.size());
    const point* pts = d->points;
    // Three vertices or fewer need no sorting: any order runs around p one way or the other, and
    // reversing it flips the sign of each weight, which normalize cancels.
    if (m >= 4) {
        const point& r = pts[v[0]];
        auto s = [&](const point& q, const point& u) {
            return (p->x - q.x) * (u.y - q.y) - (p->y - q.y) * (u.x - q.x) > 0;
        };
        // a before b around p, starting from the reference entry.
        auto before = [&](int ia, int ib) {
            const point& a = pts[ia];
            const point& b = pts[ib];
            if (s(a, b)) return !(s(a, r) && !s(b, r));
            return s(b, r) && !s(a, r);
        };
        // Insertion sort around p. Entry 0 stays in place as the reference, hence the start at 2
        // and the bound j > 1.
        for (int i = 2; i < m; ++i) {
            int key = v[i];
            int j = i;
            for (; j > 1 && before(key, v[j - 1]); --j) v[j] = v[j - 1];
            v[j] = key;
        }
    }
    for (int i = 0; i < m; ++i) {
        const point& A = pts[v[i]];
        const point& B = pts[v[(i + 1) % m]];
        const point& E = pts[v[(i + m - 1) % m]];
        // Each determinant is 0 when p is in line with A and that neighbour. The weight divides by
        // both, so these cases are settled first.
        double detB = (A.x - p->x) * (B.y - p->y) - (A.y - p->y) * (B.x - p->x);
        double detE = (A.x - p->x) * (E.y - p->y) - (A.y - p->y) * (E.x - p->x);
        if (detB == 0) {
            if (p->x == A.x && p->y == A.y) {
                add_weight(nn, v[i], kBigWeight);
                // Returning early is enough: whatever was added before is negligible beside the
                // big weight.
                return 1;
            }
            if (p->x != B.x || p->y != B.y) {
                // p lies on the line through A and B, so the step is set at right angles to it.
                // For A (0,0) and B (100,0) it becomes dx = 0, dy = -0.001.
                nn->dx = (B.y - A.y) * kPerturb;
                nn->dy = -(B.x - A.x) * kPerturb;
                return 0;
            }
            add_weight(nn, v[(i + 1) % m], kBigWeight);
            return 1;
        }
        if (detE == 0) {
            if (p->x != E.x || p->y != E.y) {
                nn->dx = (E.y - A.y) * kPerturb;
                nn->dy = -(E.x - A.x) * kPerturb;
                return 0;
            }
            add_weight(nn, v[(i + m - 1) % m], kBigWeight);
            return 1;
        }
        // Up to a common sign, this is the sum of the cotangents of the angles at B and E in the
        // triangles they form with A and p. With p at (0,0) and neighbours at distance 1 on both
        // axes, each weight is 1 + 1 = 2, which normalizes to 0.25.
        double w = ((A.x - B.x) * (B.x - p->x) + (B.y - p->y) * (A.y - B.y)) / detB -
                   ((E.x - p->x) * (A.x - E.x) + (E.y - p->y) * (A.y - E.y)) / detE;
        add_weight(nn, v[i], w);
    }
    return 1;
}

// Raw weights at p; 0 when p must be moved.
int raw_weights(nnpi* nn, point* p) {
    long n = 0;
    int* tids = nullptr;
    delaunay_circles_find(nn->d, nn->w, p, &n, &tids);
    nn->ncircles = n;
    // No circle holds p. This counts as success with an empty list, which later becomes the value
    // NaN, since moving the point is not asked for.
    if (n == 0) return 1;
    if (nn_rule == 0) return sibson_weights(nn, p, n, tids);
    if (nn_rule == 1) return laplace_weights(nn, p, n, tids);
    // nn_quit ends the process, so no return value is needed here.
    nn_quit("programming error");
}

// Makes the weights sum to 1. An empty list is left alone. A sum of 0 yields NaN for zero weights,
// which nnpi_weighted_value turns into a NaN result.
void normalize(nnpi* nn) {
    double sum = 0;
    for (long i = 0; i < nn->nvertices; ++i) sum += nn->weights[i];
    for (long i = 0; i < nn->nvertices; ++i) nn->weights[i] /= sum;
}

// Values set by delaunay_replace_z take precedence over those stored in the points, so the same
// weights can serve other data.
double value_of(const nnpi* nn, int vertex) {
    return nn->w->z ? nn->w->z[vertex] : nn->d->points[vertex].z;
}

}  // namespace

extern "C" {

nnpi* nnpi_create(delaunay* d, delaunaywork* w) {
    nnpi* nn = static_cast<nnpi*>(std::calloc(1, sizeof(nnpi)));
    if (!nn) nn_quit("out of memory\n");
    nn->d = d;
    nn->w = w;
    // Admits all finite weights until a limit is set.
    nn->wmin = -std::numeric_limits<double>::max();
    nn->nallocated = kGrow;
    nn->vertices = static_cast<int*>(std::calloc(kGrow, sizeof(int)));
    nn->weights = static_cast<double*>(std::calloc(kGrow, sizeof(double)));
    if (!nn->vertices || !nn->weights) nn_quit("out of memory\n");
    return nn;
}

void nnpi_destroy(nnpi* nn) {
    if (!nn) return;
    std::free(nn->vertices);
    std::free(nn->weights);
    ht_destroy(nn->bad);
    std::free(nn);
}

// Keeps the arrays with their capacity, and also dx and dy: the retry loops reset after a failed
// try and then still use the step that try has set.
void nnpi_reset(nnpi* nn) {
    nn->nvertices = 0;
    nn->ncircles = 0;
    ht_destroy(nn->bad);
    nn->bad = nullptr;
}

void nnpi_setwmin(nnpi* nn, double wmin) {
    // A limit of 0 is relaxed slightly, so that a weight of -1e-12 left by rounding does not
    // reject the point.
    nn->wmin = (wmin == 0) ? -1e-6 : wmin;
}

int nnpi_get_nvertices(nnpi* nn) {
    return int(nn->nvertices);
}
// This array and the weights stay owned by the interpolator. Only the first nvertices entries
// count, and the next calculation overwrites or moves them.
int* nnpi_get_vertices(nnpi* nn) {
    return nn->vertices;
}
double* nnpi_get_weights(nnpi* nn) {
    return nn->weights;
}

// Leaves normalized weights in nn, or an empty list. If p itself cannot be handled, the weights
// are taken at a slightly moved point and at its mirror image about p, then averaged.
void nnpi_calculate_weights(nnpi* nn, point* p) {
    nnpi_reset(nn);
    if (raw_weights(nn, p)) {
        normalize(nn);
        return;
    }
    seed_random(nn, p);
    delaunay* d = nn->d;
    // A data extent of 0 on an axis would leave the point in place; the
    // enclosing rectangle's extent is taken instead.
    double ex = d->xmax - d->xmin, ey = d->ymax - d->ymin;
    // With all data on one vertical line, ex becomes the rectangle's width, 512 + 512 = 1024, and
    // the first step 0.01024.
    if (!(ex > 0)) ex = d->points[1].x - d->points[0].x;
    if (!(ey > 0)) ey = d->points[3].y - d->points[0].y;

    nnpi_reset(nn);
    // Replaces any step left by the failed try at p itself. A later failure under the
    // non-Sibsonian rule sets its own step again.
    nn->dx = ex * kPerturb;
    nn->dy = ey * kPerturb;
    point pp = {p->x + nn->dx, p->y + nn->dy, 0};
    int moves = 0;
    while (!raw_weights(nn, &pp)) {
        nnpi_reset(nn);
        // Giving up after the reset leaves no vertices, so the point's value becomes NaN.
        if (++moves > kMaxMoves) return;
        // Each try starts from p again, so the moves do not add up. The offset is a random
        // fraction of the current step and stays below it.
        pp.x = p->x + nn->dx * next_random(nn) * kRandStep;
        pp.y = p->y + nn->dy * next_random(nn) * kRandStep;
    }
    normalize(nn);
    // Copied because the second pass reuses the same arrays.
    std::vector<int> firstVertices(nn->vertices, nn->vertices + nn->nvertices);
    std::vector<double> firstWeights(nn->weights, nn->weights + nn->nvertices);

    nnpi_reset(nn);
    // p is the midpoint of the two points, so first-order errors of the moves cancel in the
    // average. For p = (5,5) and pp = (5.01,5.02) the mirror is (4.99,4.98). This no longer holds
    // exactly once a retry below draws a new point.
    point mirror = {2 * p->x - pp.x, 2 * p->y - pp.y, 0};
    moves = 0;
    // Unlike the first pass, this one also retries when no neighbours are found.
    while (!raw_weights(nn, &mirror) || nn->nvertices == 0) {
        nnpi_reset(nn);
        if (++moves > kMaxMoves) return;
        mirror.x = p->x + nn->dx * next_random(nn) * kRandStep;
        mirror.y = p->y + nn->dy * next_random(nn) * kRandStep;
    }
    normalize(nn);

    // Two halves again sum to 1: a vertex weighing 0.4 in one set and 0.6 in the other ends at
    // 0.5. If the first set is empty, the second is already normalized and stands alone.
    if (!firstVertices.empty()) {
        for (long i = 0; i < nn->nvertices; ++i) nn->weights[i] /= 2;
        for (size_t i = 0; i < firstVertices.size(); ++i)
            add_weight(nn, firstVertices[i], firstWeights[i] / 2);
    }
}

void nnpi_interpolate_point(nnpi* nn, point* p) {
    nnpi_calculate_weights(nn, p);
    delaunay* d = nn->d;
    if (nn_verbose) {
        if (nn_test_vertice == -1) {
            if (nn->n == 0) std::fprintf(stderr, "weights:\n");
            std::fprintf(stderr, "  %ld: (%.10g, %10g)\n", nn->n, p->x, p->y);
            std::fprintf(stderr, "  %4s %15s %15s %15s %15s\n", "id", "x", "y", "z", "w");
            std::vector<long> order(size_t(nn->nvertices));
            for (long i = 0; i < nn->nvertices; ++i) order[size_t(i)] = i;
            // Lists the heaviest neighbours first. Indices are sorted rather than the arrays,
            // whose entries must stay paired.
            std::stable_sort(order.begin(), order.end(),
                             [&](long a, long b) { return nn->weights[a] > nn->weights[b]; });
            for (long i : order) {
                const point& v = d->points[nn->vertices[i]];
                std::fprintf(stderr, "  %5ld %15.10g %15.10g %15.10g %15f\n", long(nn->vertices[i]),
                             v.x, v.y, v.z, nn->weights[i]);
            }
        } else {
            if (nn->n == 0) std::fprintf(stderr, "weight of vertex %ld:\n", nn_test_vertice);
            double w = 0;
            for (long i = 0; i < nn->nvertices; ++i)
                if (nn->vertices[i] == nn_test_vertice) w = nn->weights[i];
            std::fprintf(stderr, "  (%.10g, %.10g): %.7g\n", p->x, p->y, w);
        }
    }
    // Counted after the printout, so numbering starts at 0 and the heading appears once.
    nn->n++;
    p->z = nnpi_weighted_value(nn, nn);
}

// Weights come from nn, while the data values and the limit come from values. One weight
// calculation can thus serve several data sets, provided both use the same vertex numbering.
double nnpi_weighted_value(const nnpi* nn, const nnpi* values) {
    if (nn->nvertices == 0) return kNaN;
    double z = 0;
    for (long i = 0; i < nn->nvertices; ++i) {
        double w = nn->weights[i];
        if (w < values->wmin || std::isnan(w)) return kNaN;
        z += w * value_of(values, nn->vertices[i]);
    }
    return z;
}

void nnpi_interpolate_points(long nin, point pin[], double wmin, long nout, point pout[]) {
    delaunay* d = delaunay_build(nin, pin, 0, nullptr, 0, nullptr);
    if (!d) {
        // Without a triangulation, for no input points or a flat triangle, the outputs are still
        // all defined, as NaN.
        for (long i = 0; i < nout; ++i) pout[i].z = kNaN;
        return;
    }
    delaunaywork* w = delaunaywork_create(d);
    nnpi* nn = nnpi_create(d, w);
    nnpi_setwmin(nn, wmin);
    if (nn_verbose) {
        std::fprintf(stderr, "xytoi:\n");
        // Prints -1 for points outside the bounds of the data.
        for (long i = 0; i < nout; ++i)
            std::fprintf(stderr, "(%.7g,%.7g) -> %d\n", pout[i].x, pout[i].y,
                         delaunay_xytoi(d, &pout[i], 0));
    }
    for (long i = 0; i < nout; ++i) nnpi_interpolate_point(nn, &pout[i]);
    if (nn_verbose) {
        std::fprintf(stderr, "output:\n");
        for (long i = 0; i < nout; ++i)
            std::fprintf(stderr, "  %ld:%15.7g %15.7g %15.7g\n", i, pout[i].x, pout[i].y,
                         pout[i].z);
    }
    nnpi_destroy(nn);
    delaunay_destroy(d);
    delaunaywork_destroy(w);
}

int delaunay_extrapolation_points(delaunay* d, point* p, point* q_out, point* q2_out) {
    // Picks an anchor q on or near the outer boundary and a second point 0.1 further along the
    // line from p through q. The first boundary edge facing p ends the search. Otherwise the
    // nearest end of a boundary edge is taken.
    double best = 3.4028234663852886e38;
    point q = {kNaN, kNaN, kNaN};
    bool anchored = false;
    for (long e = 0; e < d->nedges; ++e) {
        // Edges are stored as pairs: a triangle, and the corner opposite its open side. The edge
        // therefore joins the other two corners.
        long long tid = d->edges[2 * e];
        long long k = d->edges[2 * e + 1];
        NND_REQUIRE(k < 3 && k >= 0, "edge<3 && edge>=0");
        const triangle& t = d->triangles[tid];
        const point& a = d->points[t.vids[(k + 1) % 3]];
        const point& b = d->points[t.vids[(k + 2) % 3]];
        // Zero or negative when p is on the edge's line or on its outer side, the side on which
        // walk_to would leave the triangle.
        double s = (b.x - a.x) * (p->y - a.y) - (b.y - a.y) * (p->x - a.x);
        if (std::min(a.x, b.x) <= p->x && p->x <= std::max(a.x, b.x) && s <= 0) {
            // Projects p onto an edge parallel to the x axis. For a = (100,10), b = (0,10) and p =
            // (30,12), s is -200 and q is (30,10), after which q2 becomes (30,9.9).
            q = {p->x, (a.y + b.y) / 2, 0};
            anchored = true;
            break;
        }
        if (std::min(a.y, b.y) <= p->y && p->y <= std::max(a.y, b.y) && s <= 0) {
            q = {(a.x + b.x) / 2, p->y, 0};
            anchored = true;
            break;
        }
        // Remembered only as a fallback: a later edge that faces p still replaces it.
        for (const point* c : {&a, &b}) {
            double dist = std::hypot(p->x - c->x, p->y - c->y);
            if (dist < best) {
                q = *c;
                best = dist;
                anchored = true;
            }
        }
    }
    if (!anchored) return 0;
    double len = std::hypot(q.x - p->x, q.y - p->y);
    *q2_out = {q.x + 0.1 * (q.x - p->x) / len, q.y + 0.1 * (q.y - p->y) / len, 0};
    *q_out = q;
    return 1;
}

// Continues the slope between q2 and q in a straight line out to p. With values 5 at q and 4.8 at
// q2, 0.1 apart, a p at distance 2 gets 5 + 0.2 * 2 / 0.1 = 9.
double delaunay_extrapolate(delaunay* d, nnpi* nn, point* p) {
    point q, q2;
    if (!delaunay_extrapolation_points(d, p, &q, &q2)) return kNaN;
    // Both calls overwrite z, including the one copied from a corner, and each raises nn's point
    // counter.
    nnpi_interpolate_point(nn, &q);
    nnpi_interpolate_point(nn, &q2);
    double r = q.z + (q.z - q2.z) * std::hypot(p->x - q.x, p->y - q.y) /
                         std::hypot(q.x - q2.x, q.y - q2.y);
    // Falls back to the anchor's own value when no slope can be formed, for example when q2 has no
    // value.
    return std::isnan(r) ? q.z : r;
}

}  // extern "C"
