// Single- and multi-Gaussian fitting of the peak clusters of one frame.
#pragma once

#include <atomic>
#include <vector>

#include "localization/clusters.hpp"

namespace localization {

// Fit results of one cluster, one entry per peak (or fitted emitter).
// -1.0 marks a peak not localized (or no second emitter), 0.0 a skipped one.
struct FeatureClusterEntity {
    int featureCount = 0;
    std::vector<int> peakRow;
    std::vector<int> peakColumn;
    std::vector<int> fitFlag;
    std::vector<double> y, x, yPrecision, xPrecision;
    std::vector<double> peakAmplitude, photons, backgroundPhotons;
    std::vector<double> residualY, residualX, residualYPrecision, residualXPrecision,
        residualPhotons, residualBackgroundPhotons;
};

// The one-dimensional localization precision for width sigma, N photons and
// B background photons (pixel size 1).
double localizationPrecision(double sigma, double photons, double backgroundPhotons);

int singleGaussianModelFittingPerPeakCluster(const PeakClusterEntity& cluster, const double* frame,
                                             int rows, int columns, double psfSigma, double pixelNm,
                                             double diffractionFactor, FeatureClusterEntity& result,
                                             const std::atomic<int>& multipleFound);
void singleGaussianModelFittingPerFrame(const std::vector<PeakClusterEntity>& clusters,
                                        const double* frame, int rows, int columns, double psfSigma,
                                        double pixelNm, double diffractionFactor,
                                        std::vector<FeatureClusterEntity>& results,
                                        const std::atomic<int>& multipleFound);

// M stays empty when the cluster fails; nothing is thrown.
void multiGaussianModelFittingPerPeakCluster(const PeakClusterEntity& cluster, const double* frame,
                                             int rows, int columns, double psfSigma,
                                             double alphaResidual, double alphaAmplitude,
                                             double alphaDistance,
                                             const FeatureClusterEntity& single,
                                             FeatureClusterEntity& result);
void multiGaussianModelFittingPerFrame(const std::vector<PeakClusterEntity>& clusters,
                                       const double* frame, int rows, int columns, double psfSigma,
                                       double alphaResidual, double alphaAmplitude,
                                       double alphaDistance, double pixelNm,
                                       double diffractionFactor,
                                       std::vector<FeatureClusterEntity>& results,
                                       const std::atomic<int>& multipleFound);

}  // namespace localization
