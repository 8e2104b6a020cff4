// A point file from outside read as the interpolation library reads one
// ("x y z" lines); small point sets are then triangulated and interpolated
// at the data points, between them and beyond them, with both weighting
// rules and linearly.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "nn/nn.h"
#include "points_internal.h"

namespace {

constexpr int kMaxTriangulated = 32;

void Interpolate(delaunay* d, point* data, int n) {
    delaunaywork* w = delaunaywork_create(d);
    nnpi* nn = nnpi_create(d, w);
    lpi* l = lpi_build(d, w);
    for (int rule = 0; rule < 2; ++rule) {
        nn_rule = rule;
        for (int i = 0; i < n; ++i) {
            const point& a = data[i];
            const point& b = data[(i + 1) % n];
            point queries[3] = {
                a, {(a.x + b.x) / 2, (a.y + b.y) / 2, 0}, {2 * a.x - b.x, 2 * a.y - b.y, 0}};
            for (point& q : queries) {
                point p = q;
                nnpi_interpolate_point(nn, &p);
                if (std::isnan(p.z)) delaunay_extrapolate(d, nn, &q);
                p = q;
                lpi_interpolate_point(l, &p);
            }
        }
    }
    nn_rule = 0;
    lpi_destroy(l);
    nnpi_destroy(nn);
    delaunaywork_destroy(w);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!f) return 0;
    int n = 0;
    point* points = nullptr;
    points_read_stream(f, 3, &n, &points);
    std::fclose(f);
    if (n > 0 && n <= kMaxTriangulated) {
        delaunay* d = delaunay_build(n, points, 0, nullptr, 0, nullptr);
        if (d) Interpolate(d, points, n);
        delaunay_destroy(d);
    }
    std::free(points);
    return 0;
}
