// Linear interpolation on the triangles of the triangulation.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "nn_internal.h"

namespace {

// Fits one plane per triangle up front, so a query only locates its triangle and evaluates a*x +
// b*y + c. The coefficients come from the point values at build time; later changes to those
// values do not reach them. The work area's last triangle carries over from one query to the next
// as the start of the search.
struct plane {
    double a, b, c;  // value a*x + b*y + c
};

}  // namespace

struct lpi {
    delaunay* d;      // borrowed
    delaunaywork* w;  // borrowed; its last triangle starts every location
    plane* planes;    // one per triangle
};

extern "C" {

lpi* lpi_build(delaunay* d, delaunaywork* w) {
    lpi* l = static_cast<lpi*>(std::malloc(sizeof(lpi)));
    if (!l) nn_quit("out of memory\n");
    l->d = d;
    l->w = w;
    // Room for at least one plane, since malloc(0) may return null and would be mistaken for
    // running out of memory.
    l->planes =
        static_cast<plane*>(std::malloc(sizeof(plane) * size_t(d->ntriangles ? d->ntriangles : 1)));
    if (!l->planes) nn_quit("out of memory\n");
    for (long i = 0; i < d->ntriangles; ++i) {
        const triangle& t = d->triangles[i];
        const point& p0 = d->points[t.vids[0]];
        const point& p1 = d->points[t.vids[1]];
        const point& p2 = d->points[t.vids[2]];
        // Taking differences from p2 removes c and leaves two equations in a and b.
        double x0 = p0.x - p2.x, y0 = p0.y - p2.y, z0 = p0.z - p2.z;
        double x1 = p1.x - p2.x, y1 = p1.y - p2.y, z1 = p1.z - p2.z;
        plane& pl = l->planes[i];
        // Eliminates b by dividing by y1. With points (1,0), (0,1), (0,0) and values 5, 7, 3, k is
        // 0, a = 2, b = 4 and c = 3.
        if (y1 != 0) {
            double k = y0 / y1;
            pl.a = (z0 - z1 * k) / (x0 - x1 * k);
            pl.b = (z1 - x1 * pl.a) / y1;
        } else {
            // With y1 zero, x1 is non-zero unless p1 and p2 coincide, so the elimination divides
            // by x1 instead.
            double k = x0 / x1;
            pl.b = (z0 - z1 * k) / (y0 - y1 * k);
            pl.a = (z1 - y1 * pl.b) / x1;
        }
        pl.c = p2.z - pl.a * p2.x - pl.b * p2.y;
    }
    return l;
}

void lpi_destroy(lpi* l) {
    if (!l) return;
    std::free(l->planes);
    std::free(l);
}

void lpi_interpolate_point(lpi* l, point* p) {
    int t = delaunay_xytoi(l->d, p, l->w->last_tri);
    // Returning before the update keeps the last triangle found as the next starting point.
    if (t < 0) {
        p->z = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    l->w->last_tri = t;
    const plane& pl = l->planes[t];
    p->z = p->x * pl.a + p->y * pl.b + pl.c;
}

void lpi_interpolate_points(long nin, point pin[], long nout, point pout[]) {
    delaunay* d = delaunay_build(nin, pin, 0, nullptr, 0, nullptr);
    // Without a triangulation every output value becomes NaN and nothing needs freeing.
    if (!d) {
        for (long i = 0; i < nout; ++i) pout[i].z = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    delaunaywork* w = delaunaywork_create(d);
    lpi* l = lpi_build(d, w);
    if (nn_verbose) {
        std::fprintf(stderr, "xytoi:\n");
        for (long i = 0; i < nout; ++i)
            std::fprintf(stderr, "(%.7g,%.7g) -> %d\n", pout[i].x, pout[i].y,
                         delaunay_xytoi(d, &pout[i], 0));
    }
    // Consecutive outputs that lie close together make for short searches, as each starts where
    // the last successful one ended.
    for (long i = 0; i < nout; ++i) lpi_interpolate_point(l, &pout[i]);
    if (nn_verbose) {
        std::fprintf(stderr, "output:\n");
        for (long i = 0; i < nout; ++i)
            std::fprintf(stderr, "  %ld:%15.7g %15.7g %15.7g\n", i, pout[i].x, pout[i].y,
                         pout[i].z);
    }
    lpi_destroy(l);
    delaunay_destroy(d);
    delaunaywork_destroy(w);
}

}  // extern "C"
