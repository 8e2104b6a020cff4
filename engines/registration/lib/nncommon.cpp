// Settings, the fatal exit and the circles of the interpolation library.

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "nn/nn.h"

extern "C" {

int nn_rule = 0;
int nn_verbose = 0;
long nn_test_vertice = -1;

void nn_quit(const char* format, ...) {
    std::fflush(stdout);
    std::fprintf(stderr, "  error: libnn: ");
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
    std::exit(1);
}

static int circle_build(circle* c, point* p1, point* p2, point* p3, bool limit) {
    double x2 = p2->x - p1->x, y2 = p2->y - p1->y;
    double x3 = p3->x - p1->x, y3 = p3->y - p1->y;
    double det = x2 * y3 - y2 * x3;
    if (det == 0) {
        c->x = c->y = c->r = std::numeric_limits<double>::quiet_NaN();
        return 0;
    }
    double t = ((x2 - x3) * x2 + (y2 - y3) * y2) / det;
    double cx = (t * y3 + x3) / 2.0;
    double cy = (y3 - t * x3) / 2.0;
    c->r = std::hypot(cx, cy);
    c->x = p1->x + cx;
    c->y = p1->y + cy;
    if (limit && c->r > 1e7 * (std::fabs(x2) + std::fabs(x3) + std::fabs(y2) + std::fabs(y3)))
        c->x = c->y = std::numeric_limits<double>::quiet_NaN();
    return 1;
}

int circle_build1(circle* c, point* p1, point* p2, point* p3) {
    return circle_build(c, p1, p2, p3, false);
}

int circle_build2(circle* c, point* p1, point* p2, point* p3) {
    return circle_build(c, p1, p2, p3, true);
}

int circle_contains(circle* c, point* p) {
    const double dx = c->x - p->x, dy = c->y - p->y, r = c->r;
    // Squares far from the radius's square decide as the distance would;
    // the distance itself only near the circle (and for extreme radii).
    if (r > 1e-100 && r < 1e100) {
        const double d2 = dx * dx + dy * dy, r2 = r * r;
        if (d2 < r2 * (1 - 1e-10)) return 1;
        if (d2 > r2 * (1 + 1e-10)) return 0;
    }
    return std::hypot(dx, dy) <= r;
}

}  // extern "C"
