// The elliptical Gaussian fit of a spot window and its sharpness.
#include "psf_gauge/elliptical_fit.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "localization/solvers.hpp"

namespace psf_gauge {
namespace {

// The fitting library's single-Gaussian model is this model with the two
// axes swapped: [offset, amplitude, row centre, column centre, row FWHM,
// column FWHM].
void toRowFirst(const double* p, double* q) {
    q[0] = p[0];
    q[1] = p[1];
    q[2] = p[3];
    q[3] = p[2];
    q[4] = p[5];
    q[5] = p[4];
}

// Position of the first value above `floor` and above every earlier one of
// `count` values `stride` apart; -1 when there is none.
int firstBrightest(const double* values, int count, int stride, double floor) {
    int position = -1;
    double best = floor;
    for (int k = 0; k < count; ++k)
        if (values[static_cast<std::size_t>(k) * stride] > best) {
            best = values[static_cast<std::size_t>(k) * stride];
            position = k;
        }
    return position;
}

// Start width of one window profile. The half-maximum level is taken on the
// raw samples; on a background it lies close to the background, and a noisy
// sample above it near the window's edge leaves no trailing crossing. Such a
// profile is measured again at half its height above the window's minimum;
// a flat profile or one peaking at its end still has no width.
double startWidth(std::vector<double>& profile, const double* coordinate, double minimum) {
    const int n = static_cast<int>(profile.size());
    std::vector<double> raised(profile);
    const double width = fwhm2(profile.data(), coordinate, n);
    if (width != -1.0) return width;
    for (double& v : raised) v -= minimum;
    return fwhm2(raised.data(), coordinate, n);
}

}  // namespace

int loadObjectiveFunctionCalculationDataElliptical(
    const double* window, int rows, int /*columns*/,
    ObjectiveFunctionCalculationDataEntityElliptical& data, double* p) {
    const int n = rows;
    data.side = n;
    data.valueCount = n * n;
    data.coordinate = new double[n];
    data.value = new double[data.valueCount];
    for (int k = 0; k < n; ++k) data.coordinate[k] = k + 0.5;
    std::memcpy(data.value, window, sizeof(double) * data.valueCount);

    double minimum = window[0];
    for (int k = 1; k < data.valueCount; ++k)
        if (window[k] < minimum) minimum = window[k];

    // The brightest of the central half of the column-major walk.
    const int q = static_cast<int>(std::floor(n * n * 0.25));
    const int first = q - 1 < 0 ? 0 : q - 1;
    const int last = 3 * q - 1 < data.valueCount ? 3 * q - 1 : data.valueCount - 1;
    double top = -std::numeric_limits<double>::infinity();
    int topRow = first % n, topColumn = first / n;
    for (int k = first; k <= last; ++k) {
        const int row = k % n, column = k / n;
        const double v = window[row * n + column];
        if (v > top) {
            top = v;
            topRow = row;
            topColumn = column;
        }
    }

    std::vector<double> profile(n);
    std::memcpy(profile.data(), window + static_cast<std::size_t>(topRow) * n, sizeof(double) * n);
    const double widthX = startWidth(profile, data.coordinate, minimum);
    if (widthX == -1.0) return 1;
    for (int r = 0; r < n; ++r) profile[r] = window[r * n + topColumn];
    const double widthY = startWidth(profile, data.coordinate, minimum);
    if (widthY == -1.0) return 1;

    p[0] = minimum;
    p[1] = top - minimum;
    p[2] = topColumn;
    p[3] = topRow;
    p[4] = widthX;
    p[5] = widthY;
    return 0;
}

void unloadObjectiveFunctionCalculationDataElliptical(
    ObjectiveFunctionCalculationDataEntityElliptical& data) {
    localization::unloadObjectiveFunctionCalculationDataSingleGaussian(data);
}

void calculateObjectiveFunctionElliptical(int* m, int* n, double* p, double* residual, void* data) {
    double q[kParameterCount];
    toRowFirst(p, q);
    localization::ObjectiveFunctionCalculationDataEntitySingleGaussian& record =
        *static_cast<ObjectiveFunctionCalculationDataEntityElliptical*>(data);
    localization::calculateObjectiveFunctionSingleGaussian(m, n, q, residual, &record);
}

int nonLinearLeastSquareOptimizationElliptical(
    double* p, double* residual, double* jacobian, const double* tolerances, int m, int n,
    ObjectiveFunctionCalculationDataEntityElliptical& data) {
    // Solved in the library's parameter order; the solver's steps do not
    // depend on the order of the unknowns.
    double q[kParameterCount], t[kParameterCount];
    toRowFirst(p, q);
    toRowFirst(tolerances, t);
    localization::ObjectiveFunctionCalculationDataEntitySingleGaussian& record = data;
    if (localization::nonLinearLeastSquareOptimizationSingleGaussian(q, residual, jacobian, t, m, n,
                                                                     record) != 0)
        return 1;
    toRowFirst(q, p);
    return 0;
}

int findPSFWidthROI(const double* window, int rows, int columns, double& sigmaX, double& sigmaY,
                    double& centreX, double& centreY) {
    ObjectiveFunctionCalculationDataEntityElliptical data;
    double p[kParameterCount];
    if (loadObjectiveFunctionCalculationDataElliptical(window, rows, columns, data, p) != 0) {
        unloadObjectiveFunctionCalculationDataElliptical(data);
        return 1;
    }
    const int m = data.valueCount;
    std::vector<double> residual(m), jacobian(static_cast<std::size_t>(m) * kParameterCount);
    double tolerances[kParameterCount];
    for (double& e : tolerances) e = kFitTolerance;
    const int solved = nonLinearLeastSquareOptimizationElliptical(
        p, residual.data(), jacobian.data(), tolerances, m, kParameterCount, data);
    unloadObjectiveFunctionCalculationDataElliptical(data);
    if (solved != 0) return 1;
    sigmaX = std::fabs(p[4]) / kFwhmPerSigma;
    sigmaY = std::fabs(p[5]) / kFwhmPerSigma;
    centreX = p[2];
    centreY = p[3];
    return 0;
}

int calculateSharpness(const double* window, int rows, int columns, int radius, double& sharpness) {
    if (columns < 1) {
        sharpness = std::numeric_limits<double>::quiet_NaN();
        return 1;
    }
    const int ra = (rows - 1) / 2, cb = (columns - 1) / 2;
    double sum = 0.0;
    for (int i = ra - radius; i <= ra + radius; ++i)
        for (int j = cb - radius; j <= cb + radius; ++j) sum += window[i * columns + j];
    const double centre = window[ra * columns + cb];
    const int side = 2 * radius + 1;
    sharpness = (centre - (sum - centre) / (side * side - 1)) / centre;
    const int alongRow =
        firstBrightest(window + static_cast<std::size_t>(ra) * columns, columns, 1, -1.0);
    const int alongColumn = firstBrightest(window + cb, rows, columns, -1.0);
    const bool rowInside = alongRow >= 1 && alongRow <= rows - 3;
    const bool columnInside = alongColumn >= 1 && alongColumn <= columns - 3;
    return rowInside && columnInside ? 0 : 1;
}

}  // namespace psf_gauge
