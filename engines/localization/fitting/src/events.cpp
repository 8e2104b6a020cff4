// One frame from peaks to events; the overlap test.
#include "localization/events.hpp"

#include <cmath>

#include "localization/clusters.hpp"
#include "localization/fits.hpp"
#include "localization/models.hpp"
#include "localization/peaks.hpp"

namespace localization {

// Runs one frame from detection to a list of accepted emitter positions. Peaks are found and
// clustered, then fitted either by the single Gaussian path or by the multi Gaussian path, and the
// fitted features that pass range and precision tests are appended to events. When secondEmitters
// is given, it is extended in step with events, with 1 for emitters taken from the residual fit.
// setMultipleFlag is a separate test on finished events that reports whether two of them lie too
// close together.
void generateSubResolutionFeatureEntitySingleFrame(const double* frame, int rows, int columns,
                                                   const FrameSettings& s,
                                                   std::vector<SubResolutionFeatureEntity>& events,
                                                   const std::atomic<int>& multipleFound,
                                                   std::vector<unsigned char>* secondEmitters) {
    // resize fills only the new tail, so earlier flags stay. If events grew from 3 to 5 entries,
    // mark(1) keeps three flags and appends two ones.
    auto mark = [&](unsigned char second) {
        if (secondEmitters) secondEmitters->resize(events.size(), second);
    };
    const auto peaks = findPeaksFromLocalBkgd(frame, rows, columns, s.psfSigma, s.overlapThreshold,
                                              s.pixelNm, s.alphaLocalMax);
    // Neither output has changed yet, so leaving here keeps events and flags the same length as
    // before.
    if (peaks.empty()) return;
    std::vector<PeakClusterEntity> clusters;
    clusterPeakEntity(peaks, clusters, rows, columns, s.gaussMask, s.maskHalfSize);
    std::vector<FeatureClusterEntity> results;
    if (s.singleMode) {
        singleGaussianModelFittingPerFrame(clusters, frame, rows, columns, s.psfSigma, s.pixelNm,
                                           s.diffractionFactor, results, multipleFound);
        for (const FeatureClusterEntity& r : results)
            for (int k = 0; k < r.featureCount; ++k)
                if (r.fitFlag[k] == 0 && r.y[k] > 0 && r.y[k] < rows && r.x[k] > 0 &&
                    r.x[k] < columns && r.yPrecision[k] > 0 && r.xPrecision[k] > 0)
                    events.push_back({r.y[k], r.x[k], r.yPrecision[k], r.xPrecision[k],
                                      r.photons[k], r.backgroundPhotons[k]});
        mark(0);
        return;
    }
    multiGaussianModelFittingPerFrame(clusters, frame, rows, columns, s.psfSigma, s.alphaResidual,
                                      s.alphaAmplitude, s.alphaDistance, s.pixelNm,
                                      s.diffractionFactor, results, multipleFound);
    for (const FeatureClusterEntity& r : results) {
        // The smaller of the two sizes bounds the loop, so a feature count larger than the stored
        // positions cannot index past y.
        const std::size_t count = std::min<std::size_t>(r.featureCount, r.y.size());
        for (std::size_t k = 0; k < count; ++k)
            if (r.y[k] > EPS && r.x[k] > EPS && r.y[k] < rows && r.x[k] < columns &&
                r.yPrecision[k] > 0 && r.xPrecision[k] > 0)
                events.push_back({r.y[k], r.x[k], r.yPrecision[k], r.xPrecision[k], r.photons[k],
                                  r.backgroundPhotons[k]});
        // Has to run before the residual events are pushed; otherwise mark(1) would find the
        // vector already full length and they would keep flag 0.
        mark(0);
        for (std::size_t k = 0; k < r.residualY.size(); ++k)
            if (r.residualY[k] > EPS && r.residualYPrecision[k] > EPS)
                events.push_back({r.residualY[k], r.residualX[k], r.residualYPrecision[k],
                                  r.residualXPrecision[k], r.residualPhotons[k],
                                  r.residualBackgroundPhotons[k]});
        mark(1);
    }
}

// Positions are in pixels and diffractionFactor is in the unit of pixelNm. With pixelNm 100 and a
// factor of 250, events two pixels apart give 200 and the answer is 1. The search stops at the
// first such pair.
int setMultipleFlag(const std::vector<SubResolutionFeatureEntity>& events, double pixelNm,
                    double diffractionFactor) {
    if (events.size() < 2) return 0;
    for (std::size_t i = 0; i < events.size(); ++i)
        for (std::size_t j = i + 1; j < events.size(); ++j) {
            const double dy = events[i].y - events[j].y, dx = events[i].x - events[j].x;
            const double d = std::sqrt(dy * dy + dx * dx) * pixelNm;
            // A distance of exactly zero does not count as an overlap.
            if (d != 0.0 && d <= diffractionFactor) return 1;
        }
    return 0;
}

}  // namespace localization
