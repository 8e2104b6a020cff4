// Bead seeds, sub-pixel bead location by Gaussian fits and pairing of beads
// between two channels.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "alignora/alignora.hpp"
#include "solve.hpp"

namespace alignora {

// Finds matching beads in two channels and gives their positions to a fraction of a pixel.
// findCorrespondencePoint takes bright regional maxima of the reference image as seeds and runs
// fitPoint from the same seed in both images, keeping the pair only if both succeed. fitPoint
// refines in stages: centre of mass, a Gaussian along a row, one along a column, then a
// two-dimensional Gaussian, each starting from the estimates before it. The Gaussian fits hand
// residual callbacks to solveUnbounded, with the pixel data behind a void pointer.
void imageRegionalMax(const double* image, int ny, int nx, uint8_t* mask) {
    const long n = long(ny) * nx;
    const long offsets[8] = {-nx - 1, -nx, -nx + 1, -1, 1, nx - 1, nx, nx + 1};
    // A 1 means "not ruled out". Pixels are only ever cleared, so what is still 1 at the end is a
    // maximum.
    std::fill(mask, mask + n, uint8_t(1));
    std::vector<long> stack;
    for (long p = 0; p < n; ++p) {
        if (mask[p] != 1) continue;
        const double v = image[p];
        bool higher = false;
        for (long o : offsets) {
            const long q = p + o;
            if (q >= 0 && q < n && image[q] > v) {
                higher = true;
                break;
            }
        }
        // A pixel without a higher neighbour stays 1 for now, but its plateau may still fall. In a
        // row 5 5 7 the first 5 passes, the second sees the 7, and the flood below then clears
        // both.
        if (!higher) continue;
        mask[p] = 0;
        stack.push_back(p);
        while (!stack.empty()) {
            const long s = stack.back();
            stack.pop_back();
            for (long o : offsets) {
                const long q = s + o;
                // Clearing a pixel as it is pushed means it enters the stack at most once, which
                // bounds the flood.
                if (q >= 0 && q < n && mask[q] == 1 && image[q] == v) {
                    mask[q] = 0;
                    stack.push_back(q);
                }
            }
        }
    }
}

// Projects the window onto its columns and rows and takes the centre and spread of each
// projection. The mean in out[4] comes from the raw total, so negative pixels count there although
// negative projection sums are cut to 0.
void calculateCenterOfMass(const double* window, int h, int w, double out[5]) {
    std::vector<double> columns(w, 0.0), rows(h, 0.0);
    double total = 0;
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            const double v = window[size_t(i) * w + j];
            columns[j] += v;
            rows[i] += v;
            total += v;
        }
    // Positions count from 1; no positive weight gives the window's middle.
    auto moments = [](std::vector<double>& sums, int size, double& centre, double& spread) {
        double s = 0;
        for (double& v : sums) {
            v = std::max(v, 0.0);
            s += v;
        }
        if (s > 0) {
            double c = 0;
            // Sums of 1, 2, 1 give a centre of (1 + 4 + 3) / 4 = 2 and a variance of (1 + 0 + 1) /
            // 4 = 0.5.
            for (int k = 0; k < size; ++k) c += (k + 1) * sums[k] / s;
            double var = 0;
            for (int k = 0; k < size; ++k) var += ((k + 1) - c) * ((k + 1) - c) * sums[k] / s;
            centre = c;
            spread = std::sqrt(var);
        } else {
            centre = size * 0.5;
            spread = size;
        }
    };
    double comCol, sCol, comRow, sRow;
    moments(columns, w, comCol, sCol);
    moments(rows, h, comRow, sRow);
    out[0] = comRow;
    out[1] = comCol;
    out[2] = sRow;
    out[3] = sCol;
    out[4] = total / (double(h) * w);
}

namespace {

struct Profile {
    const double* values;
};

// Writes model minus data for each sample. Sigma enters only as a square, so a fit may end with a
// negative one; fitPoint checks the sign before using it.
void gaussian1d(int* m, int*, double* p, double* f, void* data) {
    const double* values = static_cast<Profile*>(data)->values;
    const double k = 1.0 / (2 * p[1] * p[1]);
    for (int u = 0; u < *m; ++u) {
        const double d = u - p[0];
        f[u] = p[2] * std::exp(-d * d * k) + p[3] - values[u];
    }
}

// Carries the window's shape, since the callback needs rows and columns separately. It only
// borrows the pixels, which must outlive the solve.
struct Window {
    const double* values;
    int h, w;
};

// The exponent splits into a row part, computed once per row, and a column part. Residuals are
// written row by row, h * w in all, matching the count given to the solver.
void gaussian2d(int*, int*, double* p, double* f, void* data) {
    const Window& win = *static_cast<Window*>(data);
    const double kr = 1.0 / (2 * p[1] * p[1]), kc = 1.0 / (2 * p[3] * p[3]);
    for (int i = 0; i < win.h; ++i) {
        const double dr = (i - p[0]) * (i - p[0]) * kr;
        for (int j = 0; j < win.w; ++j) {
            const double dc = (j - p[2]) * (j - p[2]) * kc;
            const size_t k = size_t(i) * win.w + j;
            f[k] = p[4] * std::exp(-dr - dc) + p[5] - win.values[k];
        }
    }
}

// Halves go up, also below zero: 2.5 gives 3, -0.5 gives 0 and -0.6 gives -1. A fitted centre thus
// passes the window tests from -0.5 up to, but not including, size - 0.5.
long roundHalfUp(double x) {
    return long(std::floor(x + 0.5));
}

}  // namespace

// p holds the starting values on entry and the fitted ones afterwards.
int fitGaussianOneDimension(double p[4], const double* profile, int m) {
    Profile data{profile};
    return solveUnbounded(gaussian1d, p, 4, m, &data);
}

int fitGaussianTwoDimension(double p[6], const double* window, int h, int w) {
    Window data{window, h, w};
    return solveUnbounded(gaussian2d, p, 6, h * w, &data);
}

// Returns a position in whole-image pixels. On failure row and column are left untouched, so
// callers must not read them.
int fitPoint(const double* image, int rows, int columns, int seedRow, int seedColumn, double& row,
             double& column) {
    int pr = seedRow, pc = seedColumn;
    double peak = -1.0;
    // Moves from the seed to the brightest pixel within 15 pixels, which lets a seed from one
    // channel find a shifted bead in the other. Among equal pixels the first in row order wins.
    for (int r = std::max(seedRow - 15, 0); r <= std::min(seedRow + 15, rows - 1); ++r)
        for (int c = std::max(seedColumn - 15, 0); c <= std::min(seedColumn + 15, columns - 1); ++c)
            if (image[size_t(r) * columns + c] > peak) {
                peak = image[size_t(r) * columns + c];
                pr = r;
                pc = c;
            }
    // A 19 x 19 window around the peak, cut at the image border: a peak in row 4 gives rows 0 to
    // 13, so h is 14.
    const int row0 = std::max(pr - 9, 0), row1 = std::min(pr + 9, rows - 1);
    const int col0 = std::max(pc - 9, 0), col1 = std::min(pc + 9, columns - 1);
    const int h = row1 - row0 + 1, w = col1 - col0 + 1;
    std::vector<double> window(size_t(h) * w);
    double maximum = -1.0;
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            const double v = image[size_t(row0 + i) * columns + col0 + j];
            window[size_t(i) * w + j] = v;
            maximum = std::max(maximum, v);
        }
    double com[5];
    calculateCenterOfMass(window.data(), h, w, com);
    double rowCentre = com[0], columnCentre = com[1], rowSpread = com[2], columnSpread = com[3];
    // Starting amplitude and background: the window's mean stands for the background and the
    // maximum's height above it for the amplitude.
    const double a0 = maximum - com[4], b0 = com[4];

    // The centre of mass counts from 1 and may point one past the window.
    auto inWindow = [](long index, int size) { return std::clamp<long>(index, 0, size - 1); };

    std::vector<double> profile(w);
    const long profileRow = inWindow(roundHalfUp(rowCentre), h);
    for (int j = 0; j < w; ++j) profile[j] = window[size_t(profileRow) * w + j];
    double q[4] = {columnCentre, columnSpread, a0, b0};
    if (fitGaussianOneDimension(q, profile.data(), w) != 0) return 1;
    // A fit can converge to a centre outside the window or to an implausible width; each value is
    // checked separately and the earlier estimate stays if it fails.
    if (roundHalfUp(q[0]) >= 0 && roundHalfUp(q[0]) <= w - 1) columnCentre = q[0];
    if (q[1] > 0 && q[1] <= 10) columnSpread = q[1];

    // Uses the column centre just refined, so the row profile has to be fitted first. The profile
    // then runs closer to the bead's middle.
    const long profileColumn = inWindow(roundHalfUp(columnCentre), w);
    profile.assign(h, 0.0);
    for (int i = 0; i < h; ++i) profile[i] = window[size_t(i) * w + profileColumn];
    double s[4] = {rowCentre, rowSpread, a0, b0};
    if (fitGaussianOneDimension(s, profile.data(), h) != 0) return 1;
    if (roundHalfUp(s[0]) >= 0 && roundHalfUp(s[0]) <= h - 1) rowCentre = s[0];
    if (s[1] > 0 && s[1] <= 10) rowSpread = s[1];
    const double a1 = s[2];

    // Starts from the accepted centres and widths and the second profile's amplitude; the
    // background is still the window mean. Only the two centres are used from the result.
    double g[6] = {rowCentre, rowSpread, columnCentre, columnSpread, a1, b0};
    if (fitGaussianTwoDimension(g, window.data(), h, w) != 0) return 1;
    if (roundHalfUp(g[0]) >= 0 && roundHalfUp(g[0]) <= h - 1) rowCentre = g[0];
    if (roundHalfUp(g[2]) >= 0 && roundHalfUp(g[2]) <= w - 1) columnCentre = g[2];
    // Adds the window's origin: row0 = 91 and a centre of 9.3 give row 100.3.
    row = row0 + rowCentre;
    column = col0 + columnCentre;
    return 0;
}

// Appends to both lists without clearing them; entries at the same index form a pair.
void findCorrespondencePoint(const double* target, const double* reference, int ny, int nx,
                             Points& targetPoints, Points& referencePoints) {
    const size_t n = size_t(nx) * ny;
    if (n == 0) return;
    std::vector<double> sorted(reference, reference + n);
    // Rank of the threshold: 1000 pixels and a quantile of 0.75 give index 750. The cap keeps the
    // index valid, and nth_element places that one value without a full sort, on a copy because it
    // reorders.
    size_t at = std::min(size_t(std::floor(double(n) * gridThreshold())), n - 1);
    std::nth_element(sorted.begin(), sorted.begin() + long(at), sorted.end());
    const double thr = sorted[at];
    std::vector<double> candidates(n, 0.0);
    // The margin of 30 exceeds the 15-pixel search plus the 9-pixel half window, so no seed's
    // window is cut by the border in either image. An image under 61 pixels in either direction
    // yields no seeds.
    for (int r = 30; r <= ny - 31; ++r)
        for (int c = 30; c <= nx - 31; ++c)
            if (reference[size_t(r) * nx + c] > thr)
                candidates[size_t(r) * nx + c] = reference[size_t(r) * nx + c];
    std::vector<uint8_t> mask(n);
    imageRegionalMax(candidates.data(), ny, nx, mask.data());
    for (size_t p = 0; p < n; ++p) {
        if (!mask[p]) continue;
        const int seedRow = int(p / nx), seedColumn = int(p % nx);
        // Only bright pixels are beads: without them the candidate image is
        // one flat plateau whose every pixel is a maximum.
        if (seedRow < 30 || seedRow > ny - 31 || seedColumn < 30 || seedColumn > nx - 31 ||
            !(reference[p] > thr))
            continue;
        double row, column;
        if (fitPoint(reference, ny, nx, seedRow, seedColumn, row, column) != 0) continue;
        // Saved before the second call overwrites row and column; x takes the column and y the
        // row.
        const AlignoraPoint2D ref{column, row};
        if (fitPoint(target, ny, nx, seedRow, seedColumn, row, column) != 0) continue;
        // Both points are added only after both fits succeeded, which keeps the lists in step.
        referencePoints.push_back(ref);
        targetPoints.push_back({column, row});
    }
}

}  // namespace alignora
