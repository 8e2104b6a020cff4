// Gaussian PSF models, their loaders and objective functions.
#include "localization/models.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace localization {
namespace {

// Holds the Gaussian spot models that the least-squares solver evaluates, with the code that fills
// and frees their data records. One family fits a single elliptical Gaussian with free widths on a
// square window; the other fits several emitters of fixed width plus a shared background on an
// arbitrary set of pixels, with an analytic Jacobian. A load function allocates the record and
// must be paired with its unload function after the fit. Residual signs differ: the single model
// returns data minus model, the multi-emitter model returns model minus data.
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kSqrt2Pi = 2.5066282746310002;

// The calling thread's work arrays for one evaluation.
struct Scratch {
    std::vector<double> values;
    // The buffer only grows and its old contents are not cleared. A later, larger request may move
    // it, so pointers from an earlier take must not be used after another take.
    double* take(std::size_t count) {
        if (values.size() < count) values.resize(count);
        return values.data();
    }
};
// One buffer per thread lets fits run in parallel without locks and saves an allocation at each
// evaluation.
thread_local Scratch scratch;

// The widths wy and wx are full widths at half maximum: half a width from the centre u is 0.5 and
// exp2(-1) gives one half. The Gaussian is separable, so n exponentials per axis replace n * n per
// evaluation.
void singleGaussianResiduals(const ObjectiveFunctionCalculationDataEntitySingleGaussian& d,
                             const double* x, double* f) {
    const int n = d.side;
    const double b = x[0], A = x[1], y0 = x[2], x0 = x[3], wy = x[4], wx = x[5];
    double gy[64], gx[64];
    std::vector<double> heap;
    double* py = gy;
    double* px = gx;
    // Windows of up to 64 pixels a side use the stack arrays; larger ones take both profiles from
    // one heap block.
    if (n > 64) {
        heap.resize(2 * static_cast<std::size_t>(n));
        py = heap.data();
        px = py + n;
    }
    for (int k = 0; k < n; ++k) {
        double u = (d.coordinate[k] - y0) / wy, v = (d.coordinate[k] - x0) / wx;
        py[k] = std::exp2(-4.0 * u * u);
        px[k] = std::exp2(-4.0 * v * v);
    }
    for (int i = 0; i < n; ++i) {
        const double ay = A * py[i];
        const double* row = d.value + static_cast<std::size_t>(i) * n;
        double* out = f + static_cast<std::size_t>(i) * n;
        for (int j = 0; j < n; ++j) out[j] = row[j] - (b + ay * px[j]);
    }
}

// Copies the window into a new record and derives starting values from its minimum, its central
// maximum and two half-maximum widths. The window must be square, because side and the coordinate
// array come from rows alone yet serve both axes. A return of 1 means a width could not be
// measured; the arrays are already allocated by then and still have to be unloaded.
template <class Record>
int loadWindow(const double* window, int rows, int columns, Record& record, double* guess,
               bool residual) {
    const int n = rows;
    record.side = n;
    record.valueCount = rows * columns;
    record.coordinate = new double[n];
    record.value = new double[record.valueCount];
    // Pixel k covers k to k + 1, so its centre is at k + 0.5.
    for (int k = 0; k < n; ++k) record.coordinate[k] = k + 0.5;
    std::memcpy(record.value, window, sizeof(double) * record.valueCount);
    double ymin = window[0];
    if (!residual)
        for (int k = 1; k < record.valueCount; ++k) ymin = std::min(ymin, window[k]);
    // For a residual window the baseline is taken as zero, and starting at the smallest positive
    // normal double lets only positive pixels become the maximum.
    double best = residual ? DBL_MIN : ymin;
    int rmax = 0, cmax = 0;
    const int s = static_cast<int>(std::ceil(n * 0.5));
    // Only the middle of the window is searched, so a bright neighbour at the rim is not taken for
    // the spot. For n = 9, s is 5 and the search covers 2 to 6, or 1 to 7 for a residual, both
    // centred on pixel 4.
    const int from = residual ? s - 4 : s - 3, to = residual ? s + 2 : s + 1;
    for (int c = std::max(from, 0); c <= std::min(to, columns - 1); ++c)
        for (int r = std::max(from, 0); r <= std::min(to, rows - 1); ++r)
            if (window[r * columns + c] > best) {
                best = window[r * columns + c];
                rmax = r;
                cmax = c;
            }
    std::vector<double> profile(std::max(rows, columns));
    // fwhm2 overwrites the profile it is given, so it gets a copy and the window stays intact.
    std::copy_n(window + static_cast<std::size_t>(rmax) * columns, columns, profile.begin());
    double w1 = fwhm2(profile.data(), record.coordinate, columns);
    for (int r = 0; r < rows; ++r) profile[r] = window[r * columns + cmax];
    double w2 = fwhm2(profile.data(), record.coordinate, rows);
    if (w1 == -1.0 || w2 == -1.0) return 1;
    if (residual) {
        const double g[6] = {0.0, best, double(rmax), double(cmax), w1, w2};
        std::copy_n(g, 6, guess);
    } else {
        const double g[6] = {ymin, best - ymin, double(cmax), double(rmax), w1, w2};
        std::copy_n(g, 6, guess);
    }
    return 0;
}

}  // namespace

// Adapter to the solver's callback signature. The data pointer carries no type, so it must point
// to exactly this record type.
void calculateObjectiveFunctionSingleGaussian(int*, int*, double* x, double* f, void* data) {
    singleGaussianResiduals(
        *static_cast<ObjectiveFunctionCalculationDataEntitySingleGaussian*>(data), x, f);
}

void calculateObjectiveFunctionSingleGaussianResidual(int*, int*, double* x, double* f,
                                                      void* data) {
    singleGaussianResiduals(
        *static_cast<ObjectiveFunctionCalculationDataEntitySingleGaussianResidual*>(data), x, f);
}

// Integral over each pixel, from p - 0.5 to p + 0.5, of a Gaussian whose peak height is 1. With
// sigma 1 and a pixel on the centre the value is about 0.96, so a fitted amplitude stays close to
// the spot's height above background.
void gaussianList1D(const int* positions, int count, double sigma, double centre, double* out) {
    const double s = sigma * kSqrt2;
    for (int i = 0; i < count; ++i) {
        double p = positions[i];
        out[i] = 0.5 * sigma * kSqrt2Pi *
                 (std::erfc(-(p - centre + 0.5) / s) - std::erfc(-(p - centre - 0.5) / s));
    }
}

// Point values of the same unit-height Gaussian. Taken at pixel edges, their differences are the
// derivatives of gaussianList1D with respect to the centre.
void psfValue1D(const double* positions, int count, double sigma, double centre, double* out) {
    for (int i = 0; i < count; ++i) {
        double d = positions[i] - centre;
        out[i] = std::exp(-d * d / (2.0 * sigma * sigma));
    }
}

// Parameters are x, y and amplitude for each emitter, followed by one background, so n = 7 means
// two emitters. Profiles are computed once per bounding-box column and row, and each pixel then
// needs only lookups and products.
void calculateObjectiveFunction(int*, int* n, double* x, double* f, void* data) {
    const auto& d = *static_cast<ObjectiveFunctionCalculationDataEntity*>(data);
    const int K = (*n - 1) / 3, nc = d.columnCount, nr = d.rowCount;
    // Each emitter owns a run of nc column values followed by nr row values, which is why the row
    // factor is read at nc + v.
    double* profiles = scratch.take(static_cast<std::size_t>(K) * (nc + nr));
    for (int e = 0; e < K; ++e) {
        gaussianList1D(d.columnList, nc, d.psfSigma, x[3 * e],
                       profiles + static_cast<std::size_t>(e) * (nc + nr));
        gaussianList1D(d.rowList, nr, d.psfSigma, x[3 * e + 1],
                       profiles + static_cast<std::size_t>(e) * (nc + nr) + nc);
    }
    const double b = x[3 * K];
    for (int k = 0; k < d.pixelCount; ++k) {
        const int u = d.pixelColumnIndex[k], v = d.pixelRowIndex[k];
        double mu = 0.0;
        for (int e = 0; e < K; ++e) {
            const double* gx = profiles + static_cast<std::size_t>(e) * (nc + nr);
            mu += x[3 * e + 2] * gx[u] * gx[nc + v];
        }
        f[k] = mu + b - d.pixelValue[k];
    }
}

// Fills fjac column by column, M values per parameter, in the same parameter order as the
// residuals. The signs suit model minus data and would have to flip if calculateObjectiveFunction
// changed its sign.
void calculateJacobianMatrix(int* m, int* n, double* x, double* fjac, void* data) {
    const auto& d = *static_cast<ObjectiveFunctionCalculationDataEntity*>(data);
    const int K = (*n - 1) / 3, nc = d.columnCount, nr = d.rowCount, M = *m;
    // Per emitter: Gx (nc), Gy (nr), Ex (nc + 1), Ey (nr + 1).
    const std::size_t stride = 2 * static_cast<std::size_t>(nc + nr) + 2;
    // Everything comes from a single take, because a second one could move the buffer under the
    // first pointers. The extra nc + nr + 2 values hold the pixel edges shared by the emitters.
    double* work = scratch.take(stride * K + nc + nr + 2);
    double* edgesX = work + stride * K;
    double* edgesY = edgesX + nc + 1;
    // Pixels are centred on integers here, so the edges lie half a pixel off: a box starting at
    // column 10 with three columns has edges 9.5, 10.5, 11.5 and 12.5.
    for (int j = 0; j <= nc; ++j) edgesX[j] = d.boundingBox[0] - 0.5 + j;
    for (int j = 0; j <= nr; ++j) edgesY[j] = d.boundingBox[2] - 0.5 + j;
    for (int e = 0; e < K; ++e) {
        double* gx = work + stride * e;
        double* gy = gx + nc;
        double* ex = gy + nr;
        double* ey = ex + nc + 1;
        gaussianList1D(d.columnList, nc, d.psfSigma, x[3 * e], gx);
        gaussianList1D(d.rowList, nr, d.psfSigma, x[3 * e + 1], gy);
        psfValue1D(edgesX, nc + 1, d.psfSigma, x[3 * e], ex);
        psfValue1D(edgesY, nr + 1, d.psfSigma, x[3 * e + 1], ey);
    }
    for (int e = 0; e < K; ++e) {
        const double* gx = work + stride * e;
        const double* gy = gx + nc;
        const double* ex = gy + nr;
        const double* ey = ex + nc + 1;
        const double A = x[3 * e + 2];
        double* dx = fjac + static_cast<std::size_t>(3 * e) * M;
        double* dy = dx + M;
        double* dA = dy + M;
        for (int k = 0; k < M; ++k) {
            const int u = d.pixelColumnIndex[k], v = d.pixelRowIndex[k];
            // Moving the centre changes a pixel's integral by the Gaussian at its left edge minus
            // that at its right edge, which makes this exact, not a finite difference.
            dx[k] = A * (ex[u] - ex[u + 1]) * gy[v];
            dy[k] = A * (ey[v] - ey[v + 1]) * gx[u];
            dA[k] = gx[u] * gy[v];
        }
    }
    double* db = fjac + static_cast<std::size_t>(3 * K) * M;
    // The background enters each pixel with weight one.
    for (int k = 0; k < M; ++k) db[k] = 1.0;
}

// Adds to out, so several calls build up several spots on an array the caller has initialised. The
// offset is added again on each call.
void customGaussianMultipleMax(int rows, int columns, double sigma, double offset, double amplitude,
                               double rowShift, double columnShift, double* out) {
    const double r0 = std::floor(rows * 0.5 + 0.5), c0 = std::floor(columns * 0.5 + 0.5);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) {
            double u = (i - r0 - rowShift) / sigma, v = (j - c0 - columnShift) / sigma;
            out[i * columns + j] += amplitude * std::exp(-0.5 * (u * u + v * v)) + offset;
        }
}

// Full width at half maximum of a sampled profile by linear interpolation, or -1 when it cannot be
// measured. y is rescaled in place to a peak of 1.
double fwhm2(double* y, const double* x, int n) {
    if (n < 2) return -1.0;
    int p = 0;
    for (int i = 1; i < n; ++i)
        if (y[i] > y[p]) p = i;
    const double top = y[p];
    if (top == 0.0) return -1.0;
    for (int i = 0; i < n; ++i) y[i] /= top;
    // Dividing by a negative top reverses the order of the samples, so the peak has to be located
    // again.
    p = 0;
    for (int i = 1; i < n; ++i)
        if (y[i] > y[p]) p = i;
    double ymin = y[0];
    for (int i = 1; i < n; ++i) ymin = std::min(ymin, y[i]);
    double h;
    // On a high baseline the profile may never fall to 0.5, so the level moves halfway between
    // minimum and peak: a minimum of 0.6 gives 0.8.
    if (ymin > 0.5 || y[0] >= 0.5)
        h = (1.0 - ymin) * 0.5 + ymin;
    else
        h = 0.5;
    // True when the two samples lie on opposite sides of the level or exactly one lies on it.
    // Leaving out the case of both on it keeps the interpolation from dividing by zero.
    auto crosses = [h](double a, double b) {
        double da = a - h, db = b - h;
        bool bothPositive = da > 0 && db > 0, bothNegative = da < 0 && db < 0,
             bothZero = da == 0 && db == 0;
        return !bothPositive && !bothNegative && !bothZero;
    };
    int i = 0;
    while (i + 1 < n && !crosses(y[i], y[i + 1])) ++i;
    if (i + 1 >= n) return -1.0;
    // With x 1.5 and 2.5, y 0.25 and 0.75 and level 0.5, the left crossing is at 2.0.
    const double left = x[i] + (x[i + 1] - x[i]) * (h - y[i]) / (y[i + 1] - y[i]);
    // The falling edge is sought from the peak onwards and must be found before the last sample; a
    // profile that drops only in its final interval yields -1.
    if (p + 1 >= n - 1) return -1.0;
    int c = p + 1;
    while (c < n - 1 && !crosses(y[c - 1], y[c])) ++c;
    if (c >= n - 1) return -1.0;
    const double right = x[c - 1] + (x[c] - x[c - 1]) * (h - y[c - 1]) / (y[c] - y[c - 1]);
    return right - left;
}

int loadObjectiveFunctionCalculationDataSingleGaussian(
    const double* window, int rows, int columns,
    ObjectiveFunctionCalculationDataEntitySingleGaussian& record, double* guess) {
    return loadWindow(window, rows, columns, record, guess, false);
}

int loadObjectiveFunctionCalculationDataSingleGaussianResidual(
    const double* window, int rows, int columns,
    ObjectiveFunctionCalculationDataEntitySingleGaussianResidual& record, double* guess) {
    return loadWindow(window, rows, columns, record, guess, true);
}

// Coordinates stay in frame pixels, while the index arrays are relative to the cluster's bounding
// box. The record owns the eight arrays allocated here, and loading it again without an unload
// would lose them.
int loadObjectiveFunctionCalculationData(const LocalMaximumClusterEntity& cluster,
                                         const double* frame, int frameColumns, double psfSigma,
                                         ObjectiveFunctionCalculationDataEntity& record) {
    const int m = cluster.pixelCount;
    record.psfSigma = psfSigma;
    record.pixelCount = m;
    record.pixelValue = new double[m];
    record.pixelColumn = new int[m];
    record.pixelRow = new int[m];
    record.boundingBox = new int[4];
    // With no pixels these starting values give row and column counts of 0, so the lists are
    // empty.
    int minC = 0, maxC = -1, minR = 0, maxR = -1;
    for (int k = 0; k < m; ++k) {
        const int q = cluster.pixelIndex[k];
        record.pixelColumn[k] = q % frameColumns;
        record.pixelRow[k] = q / frameColumns;
        record.pixelValue[k] = frame[q];
        if (k == 0) {
            minC = maxC = record.pixelColumn[k];
            minR = maxR = record.pixelRow[k];
        }
        minC = std::min(minC, record.pixelColumn[k]);
        maxC = std::max(maxC, record.pixelColumn[k]);
        minR = std::min(minR, record.pixelRow[k]);
        maxR = std::max(maxR, record.pixelRow[k]);
    }
    record.boundingBox[0] = minC;
    record.boundingBox[1] = maxC;
    record.boundingBox[2] = minR;
    record.boundingBox[3] = maxR;
    record.columnCount = maxC - minC + 1;
    record.rowCount = maxR - minR + 1;
    record.columnList = new int[std::max(record.columnCount, 0)];
    record.rowList = new int[std::max(record.rowCount, 0)];
    for (int j = 0; j < record.columnCount; ++j) record.columnList[j] = minC + j;
    for (int j = 0; j < record.rowCount; ++j) record.rowList[j] = minR + j;
    record.pixelColumnIndex = new int[m];
    record.pixelRowIndex = new int[m];
    for (int k = 0; k < m; ++k) {
        // Offset into the per-column profile: with minC = 10, pixel column 12 reads entry 2.
        record.pixelColumnIndex[k] = record.pixelColumn[k] - minC;
        record.pixelRowIndex[k] = record.pixelRow[k] - minR;
    }
    return 0;
}

// Clearing each pointer makes a second unload harmless, since delete[] on null does nothing. The
// counts keep their old values.
void unloadObjectiveFunctionCalculationData(ObjectiveFunctionCalculationDataEntity& r) {
    delete[] r.pixelValue;
    r.pixelValue = nullptr;
    delete[] r.pixelColumn;
    r.pixelColumn = nullptr;
    delete[] r.pixelRow;
    r.pixelRow = nullptr;
    delete[] r.boundingBox;
    r.boundingBox = nullptr;
    delete[] r.columnList;
    r.columnList = nullptr;
    delete[] r.rowList;
    r.rowList = nullptr;
    delete[] r.pixelColumnIndex;
    r.pixelColumnIndex = nullptr;
    delete[] r.pixelRowIndex;
    r.pixelRowIndex = nullptr;
}

// Also needed after the loader has returned 1, because its arrays exist by then.
void unloadObjectiveFunctionCalculationDataSingleGaussian(
    ObjectiveFunctionCalculationDataEntitySingleGaussian& r) {
    delete[] r.coordinate;
    r.coordinate = nullptr;
    delete[] r.value;
    r.value = nullptr;
}

void unloadObjectiveFunctionCalculationDataSingleGaussianResidual(
    ObjectiveFunctionCalculationDataEntitySingleGaussianResidual& r) {
    delete[] r.coordinate;
    r.coordinate = nullptr;
    delete[] r.value;
    r.value = nullptr;
}

}  // namespace localization
