// Fit window, sharpness and half-maximum ellipse of a spot window.
#include "localization/measures.hpp"

#include <lapacke.h>

#include <cmath>
#include <cstdio>
#include <utility>

namespace localization {

// Three independent measurements on a small spot window: a square window with a circular mask
// sized from a radius, a contrast figure for the brightest central pixel, and an ellipse fitted to
// the half-maximum contour. All windows are row-major, and the routines share no state. The
// ellipse fit collects the points where grid edges cross the half level, solves a least-squares
// conic through them, rotates it onto its axes and reads off centre and semi-axes.
FitWindow createFitWindow(double radiusBase, double factor, std::vector<int>& mask) {
    double radius = radiusBase * factor;
    FitWindow w;
    // A radius of 2.5 gives half size 3 and side 7. A radius of 1.5 gives 2, which is raised to 4,
    // so the side becomes 9.
    w.halfSize = static_cast<int>(radius) + 1;
    if (w.halfSize < 3) w.halfSize = 4;
    w.side = 2 * w.halfSize + 1;
    for (int i = 0; i < w.side; ++i)
        for (int j = 0; j < w.side; ++j) {
            double d2 = double(j - w.halfSize) * (j - w.halfSize) +
                        double(i - w.halfSize) * (i - w.halfSize);
            // Values are appended, so mask must arrive empty for i * side + j to address it.
            mask.push_back(d2 <= radius * radius ? 1 : 0);
        }
    return w;
}

// Contrast of the brightest pixel near the centre against the mean of its neighbours, relative to
// its own height. With half 1, a top of 10 and eight neighbours of 2, the result is (10 - 16 / 8)
// / 10 = 0.8. Half must be at least 1, and the central box must lie inside the window.
double calculateSharpness(const double* window, int rows, int columns, int half) {
    int cr = (rows - 1) / 2, cc = (columns - 1) / 2;
    int pr = cr - half, pc = cc - half;
    double top = window[pr * columns + pc];
    for (int c = cc - half; c <= cc + half; ++c)
        for (int r = cr - half; r <= cr + half; ++r)
            if (window[r * columns + c] > top) {
                top = window[r * columns + c];
                pr = r;
                pc = c;
            }
    double sum = 0.0;
    for (int r = pr - half; r <= pr + half; ++r)
        for (int c = pc - half; c <= pc + half; ++c)
            if (r >= 0 && r < rows && c >= 0 && c < columns) sum += window[r * columns + c];
    // The divisor stays the full box size, so neighbours beyond the window edge count as zero.
    int box = (2 * half + 1) * (2 * half + 1);
    return (top - (sum - top) / (box - 1)) / top;
}

Ellipse fwhmElliptical(const double* window, int rows, int columns, double limit) {
    double lo = window[0], hi = window[0];
    for (int k = 1; k < rows * columns; ++k) {
        lo = std::fmin(lo, window[k]);
        hi = std::fmax(hi, window[k]);
    }
    const double level = (hi + lo) / 2.0;
    std::vector<std::pair<double, double>> points;  // (x, y)
    // Finds where an edge from a to b meets the level, as a fraction of the way from a. With a =
    // 2, b = 6 and level 3 the fraction is 0.25. The strict comparison on the lower end keeps a -
    // b from being zero; an edge lying wholly on the level takes fraction 0.
    auto crossing = [&](double a, double b, double& fraction) {
        if ((a < level && level <= b) || (b < level && level <= a)) {
            fraction = (a - level) / (a - b);
            return true;
        }
        if (a == level && b == level) {
            fraction = 0.0;
            return true;
        }
        return false;
    };
    auto at = [&](int r, int c) { return window[r * columns + c]; };
    double t;
    for (int r = 0; r + 1 < rows; ++r) {
        for (int c = 0; c + 1 < columns; ++c) {
            if (crossing(at(r, c), at(r + 1, c), t)) points.emplace_back(c, r + t);
            if (crossing(at(r, c), at(r, c + 1), t)) points.emplace_back(c + t, r);
        }
        // The inner loop stops one column short, so the last column's vertical edges are handled
        // here and the last row's horizontal edges after the loop. Each grid edge is tested once.
        int c = columns - 1;
        if (crossing(at(r, c), at(r + 1, c), t)) points.emplace_back(c, r + t);
    }
    for (int c = 0; c + 1 < columns; ++c)
        if (crossing(at(rows - 1, c), at(rows - 1, c + 1), t)) points.emplace_back(c + t, rows - 1);
    Ellipse none;
    // The conic has five unknown coefficients, so fewer points cannot determine it.
    if (points.size() < 5) return none;

    // The conic is written with right-hand side 1 and so cannot pass through the origin. Shifting
    // to the mean of the contour points puts the origin inside the contour.
    double mx = 0.0, my = 0.0;
    for (auto& p : points) {
        mx += p.first;
        my += p.second;
    }
    mx /= points.size();
    my /= points.size();
    double normal[25] = {}, rhs[5] = {};
    for (auto& p : points) {
        double dx = p.first - mx, dy = p.second - my;
        double row[5] = {dx * dx, dx * dy, dy * dy, dx, dy};
        for (int i = 0; i < 5; ++i) {
            // Each point's target is 1, so the right-hand side of the normal equations is just the
            // sum of the rows.
            rhs[i] += row[i];
            for (int j = 0; j < 5; ++j) normal[i * 5 + j] += row[i] * row[j];
        }
    }
    lapack_int pivots[5];
    if (LAPACKE_dgesv(LAPACK_ROW_MAJOR, 5, 1, normal, 5, pivots, rhs, 1) != 0) {
        std::printf("Error in solving for ellipse\n");
        return none;
    }
    double k1 = rhs[0], k2 = rhs[1], k3 = rhs[2], k4 = rhs[3], k5 = rhs[4];
    double c = 1.0, s = 0.0;
    double x0 = mx, y0 = my;
    // Removes the cross term by rotating the axes, with tan(2 phi) = k2 / (k3 - k1). When k2 is
    // tiny against either square coefficient the ellipse counts as axis-aligned, and c = 1, s = 0
    // make the later rotation back do nothing.
    if (std::fmin(std::fabs(k2 / k3), std::fabs(k2 / k1)) > 0.001) {
        double phi = std::atan(k2 / (k3 - k1)) / 2.0;
        c = std::cos(phi);
        s = std::sin(phi);
        double r1 = k1 * c * c - k2 * c * s + k3 * s * s;
        double r3 = k1 * s * s + k2 * c * s + k3 * c * c;
        double r4 = k4 * c - k5 * s;
        double r5 = k4 * s + k5 * c;
        k1 = r1;
        k3 = r3;
        k4 = r4;
        k5 = r5;
        x0 = mx * c - my * s;
        y0 = mx * s + my * c;
    }
    // Coefficients of opposite sign describe a hyperbola. The negated test also turns away NaN.
    if (!(k1 * k3 > 0.0)) return none;
    if (k1 < 0.0) {
        k1 = -k1;
        k3 = -k3;
        k4 = -k4;
        k5 = -k5;
    }
    double cx = -k4 / (2.0 * k1) + x0;
    double cy = -k5 / (2.0 * k3) + y0;
    double F = k4 * k4 / (4.0 * k1) + 1.0 + k5 * k5 / (4.0 * k3);
    // These are semi-axes, not full widths: k1 = 0.25, k3 = 1 and no linear terms give F = 1, a =
    // 2 and b = 1.
    double a = std::sqrt(F / k1), b = std::sqrt(F / k3);
    Ellipse e;
    e.minor = std::fmin(a, b);
    e.major = std::fmax(a, b);
    // Turns the centre back from the rotated frame into window coordinates.
    e.centreX = cx * c + cy * s;
    e.centreY = cy * c - cx * s;
    if (e.major > limit) return none;
    return e;
}

}  // namespace localization
