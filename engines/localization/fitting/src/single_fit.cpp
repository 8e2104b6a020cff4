// Single-Gaussian fit of each peak of a cluster, with the search for a
// second emitter in the residual.
#include <algorithm>
#include <cmath>

#include "localization/fits.hpp"
#include "localization/models.hpp"
#include "localization/solvers.hpp"

namespace localization {
namespace {

// Converts a fitted width into the sigma that localizationPrecision expects.
constexpr double kWidthToSigma = 2.35482;
constexpr double kFourSqrtPi = 7.0898154036220635;
constexpr double kTwelfth = 0.08333333333333333;
const double kPrecisions[6] = {1e-4, 1e-4, 1e-4, 1e-4, 1e-4, 1e-4};

// The append helpers keep the result's arrays parallel: on each path a peak adds one entry to
// every main and residual array, so index k means the same peak throughout. An added early exit
// must keep to this.
void appendMain(FeatureClusterEntity& r, double y, double x, double yp, double xp, double amplitude,
                double photons, double backgroundPhotons) {
    r.y.push_back(y);
    r.x.push_back(x);
    r.yPrecision.push_back(yp);
    r.xPrecision.push_back(xp);
    r.peakAmplitude.push_back(amplitude);
    r.photons.push_back(photons);
    r.backgroundPhotons.push_back(backgroundPhotons);
}

// One precision serves both axes, since the second emitter's precision is computed from the larger
// of its two widths.
void appendResidual(FeatureClusterEntity& r, double y, double x, double p, double photons,
                    double backgroundPhotons) {
    r.residualY.push_back(y);
    r.residualX.push_back(x);
    r.residualYPrecision.push_back(p);
    r.residualXPrecision.push_back(p);
    r.residualPhotons.push_back(photons);
    r.residualBackgroundPhotons.push_back(backgroundPhotons);
}

void appendAll(FeatureClusterEntity& r, double v) {
    appendMain(r, v, v, v, v, v, v, v);
    appendResidual(r, v, v, v, v, v);
}

}  // namespace

// Precision in the units of sigma, here pixels; photons must be above zero. The one twelfth is the
// variance of a position spread evenly over one pixel. Sigma 1 with 1000 photons and 10 background
// photons gives about 0.034.
double localizationPrecision(double sigma, double photons, double backgroundPhotons) {
    return std::sqrt((sigma * sigma + kTwelfth) / photons +
                     kFourSqrtPi * sigma * sigma * sigma * backgroundPhotons / (photons * photons));
}

// Fits each peak in turn, then looks for a second emitter in what the fit leaves behind. Peaks
// flagged as multiple get fitFlag 1 and zeros; failed fits get -1 in the main and residual fields.
// Failures are recorded per peak, so the return value is 0 either way.
int singleGaussianModelFittingPerPeakCluster(const PeakClusterEntity& cluster, const double* frame,
                                             int rows, int columns, double psfSigma, double pixelNm,
                                             double diffractionFactor, FeatureClusterEntity& result,
                                             const std::atomic<int>& multipleFound) {
    // With psfSigma 1.3 the formula gives 3 and the minimum raises it to 4, so side is 9, m is 81
    // and half is 4.5.
    const int h = std::max(static_cast<int>(2.0 * psfSigma) + 1, 4);
    const int side = 2 * h + 1, m = side * side;
    const double half = side * 0.5;
    std::vector<double> params(6), window(m), residual(m), f(m), fjac(6 * m), comparison(m),
        secondModel(m);
    result.featureCount = cluster.peakCount;
    for (int k = 0; k < cluster.peakCount; ++k) {
        if (cluster.multipleCandidate[k] != 0) {
            result.fitFlag.push_back(1);
            result.peakRow.push_back(0);
            result.peakColumn.push_back(0);
            appendAll(result, 0.0);
            continue;
        }
        const int row = cluster.peakPixelIndex[k] / columns;
        const int column = cluster.peakPixelIndex[k] % columns;
        result.fitFlag.push_back(0);
        result.peakRow.push_back(row);
        result.peakColumn.push_back(column);
        // The whole window must lie inside the frame before it is copied; a peak nearer the edge
        // is recorded as failed.
        if (row - h < 0 || row + h >= rows || column - h < 0 || column + h >= columns) {
            appendAll(result, -1.0);
            continue;
        }
        for (int i = 0; i < side; ++i)
            std::copy_n(frame + static_cast<std::size_t>(row - h + i) * columns + (column - h),
                        side, &window[static_cast<std::size_t>(i) * side]);
        ObjectiveFunctionCalculationDataEntitySingleGaussian record;
        // A failed load skips the optimiser. The record is unloaded on this path as on the other
        // exits, whichever of the two calls failed.
        if (loadObjectiveFunctionCalculationDataSingleGaussian(window.data(), side, side, record,
                                                               params.data()) != 0 ||
            nonLinearLeastSquareOptimizationSingleGaussian(params.data(), f.data(), fjac.data(),
                                                           kPrecisions, m, 6, record) != 0) {
            unloadObjectiveFunctionCalculationDataSingleGaussian(record);
            appendAll(result, -1.0);
            continue;
        }
        const double wy = params[4], wx = params[5];
        // Fitted centres are relative to the window, so a centre equal to half maps back to the
        // peak pixel itself.
        const double dy = params[2] - half, dx = params[3] - half;
        const double y = row + dy, x = column + dx;
        // Written as a negated conjunction so that a NaN width or offset fails the test too.
        if (!(wy > 0.0 && wx > 0.0 && -half <= dy && dy <= half && -half <= dx && dx <= half)) {
            unloadObjectiveFunctionCalculationDataSingleGaussian(record);
            appendAll(result, -1.0);
            continue;
        }
        // Photon counts come from the cluster, not from the fit, which supplies just position and
        // width here.
        const double N = cluster.photons[k], B = cluster.backgroundPhotons[k];
        appendMain(result, y, x, localizationPrecision(wy / kWidthToSigma, N, B),
                   localizationPrecision(wx / kWidthToSigma, N, B), cluster.peakAmplitude[k], N, B);
        // The flag is read again for each peak, so setting it during a run stops the second search
        // from the next check on, while main fits continue. Relaxed order is enough because no
        // other data is read on the strength of it.
        if (multipleFound.load(std::memory_order_relaxed) != 0) {
            unloadObjectiveFunctionCalculationDataSingleGaussian(record);
            appendResidual(result, -1, -1, -1, -1, -1);
            continue;
        }

        // Second emitter in the residual of the first fit.
        int mm = m, six = 6;
        // This must run before the second load, which overwrites params, and before the record is
        // unloaded.
        calculateObjectiveFunctionSingleGaussian(&mm, &six, params.data(), residual.data(),
                                                 &record);
        unloadObjectiveFunctionCalculationDataSingleGaussian(record);
        ObjectiveFunctionCalculationDataEntitySingleGaussianResidual second;
        bool fitted = loadObjectiveFunctionCalculationDataSingleGaussianResidual(
                          residual.data(), side, side, second, params.data()) == 0 &&
                      nonLinearLeastSquareOptimizationSingleGaussianResidual(
                          params.data(), f.data(), fjac.data(), kPrecisions, m, 6, second) == 0;
        unloadObjectiveFunctionCalculationDataSingleGaussianResidual(second);
        const double wy2 = params[4], wx2 = params[5], y02 = params[2], x02 = params[3];
        // The second centre may lie at most 3 pixels from half on each axis. Values read from
        // params after a failed fit are discarded by the first test.
        if (!fitted || !(wy2 > 0.0 && wx2 > 0.0 && std::fabs(y02 - half) <= 3.0 &&
                         std::fabs(x02 - half) <= 3.0)) {
            appendResidual(result, -1, -1, -1, -1, -1);
            continue;
        }
        const double s2 = std::max(wy2 / kWidthToSigma, wx2 / kWidthToSigma);
        const double y2 = row + y02 - half, x2 = column + x02 - half;
        // Recovers the second fitted curve, provided the solver leaves data minus model in f.
        for (int q = 0; q < m; ++q) secondModel[q] = residual[q] - f[q];
        std::vector<int> mask;
        createResidualFitWindow(s2, 2.0, y02, x02, side, side, mask);
        if (!(s2 < 2.0 * psfSigma && y02 > 0.0 && x02 > 0.0 && y02 < side - 1 && x02 < side - 1)) {
            appendResidual(result, -1, -1, -1, -1, -1);
            continue;
        }
        double S = 0.0;
        for (int q = 0; q < m; ++q) S += mask[q] * residual[q];
        std::fill(comparison.begin(), comparison.end(), 0.0);
        const auto [lo, hi] = std::minmax_element(secondModel.begin(), secondModel.end());
        // Builds a reference spot with the expected psfSigma over the same value range and centre,
        // so the estimator compares the fitted curve with it.
        customGaussianMultipleMax(side, side, psfSigma, *lo, *hi, y02 - std::ceil(half),
                                  x02 - std::ceil(half), comparison.data());
        const double L = maximumLikelihoodEstimator(secondModel.data(), comparison.data(), m);
        // Shrinks the masked signal as the mismatch L grows: S = 300 and L = 100 give 225. The
        // next test requires at least one whole photon and also rejects NaN.
        const double N2 = S / (L + S) * S;
        if (!(std::floor(N2) > 0.0)) {
            appendResidual(result, -1, -1, -1, -1, -1);
            continue;
        }
        const double precision = localizationPrecision(s2, N2, B);
        const double D = std::sqrt((y - y2) * (y - y2) + (x - x2) * (x - x2));
        // Precision and distance are converted from pixels to nanometres, so diffractionFactor is
        // a length in nanometres. At 100 nm per pixel, a separation of 1.5 pixels counts as 150.
        if (!(std::ceil(pixelNm * precision) <= diffractionFactor &&
              pixelNm * D <= diffractionFactor)) {
            appendResidual(result, -1, -1, -1, -1, -1);
            continue;
        }
        appendResidual(result, y2, x2, precision, N2, B);
    }
    return 0;
}

// Appends one record per cluster, in cluster order, without clearing results first. A fresh record
// is needed each time because the fit adds to its arrays.
void singleGaussianModelFittingPerFrame(const std::vector<PeakClusterEntity>& clusters,
                                        const double* frame, int rows, int columns, double psfSigma,
                                        double pixelNm, double diffractionFactor,
                                        std::vector<FeatureClusterEntity>& results,
                                        const std::atomic<int>& multipleFound) {
    for (const PeakClusterEntity& cluster : clusters) {
        FeatureClusterEntity record;
        singleGaussianModelFittingPerPeakCluster(cluster, frame, rows, columns, psfSigma, pixelNm,
                                                 diffractionFactor, record, multipleFound);
        results.push_back(std::move(record));
    }
}

}  // namespace localization
