// The analysis of one frame into localization events, and the overlap test.
#pragma once

#include <atomic>
#include <vector>

namespace localization {

struct SubResolutionFeatureEntity {
    double y = 0.0;  // row in the processed region, pixel centres at integers
    double x = 0.0;
    double yPrecision = 0.0;
    double xPrecision = 0.0;
    double photons = 0.0;
    double backgroundPhotons = 0.0;
};

struct FrameSettings {
    bool singleMode = false;  // else multi-emitter fitting
    double psfSigma = 1.0;
    double overlapThreshold = 0.15;
    double pixelNm = 100.0;
    double diffractionFactor = 250.0;
    double photonConversionFactor = 1.0;
    double alphaResidual = 0.05;
    double alphaAmplitude = 0.05;
    double alphaDistance = 0.05;
    double alphaLocalMax = 0.05;
    const double* gaussMask = nullptr;  // 11 x 11
    int maskHalfSize = 5;
};

// Appends the frame's events. `secondEmitters`, when given, grows with
// `events`: 1 for an event of the single fit's residual (second-emitter)
// analysis, which a set multiple-found flag skips, else 0.
void generateSubResolutionFeatureEntitySingleFrame(
    const double* frame, int rows, int columns, const FrameSettings& settings,
    std::vector<SubResolutionFeatureEntity>& events, const std::atomic<int>& multipleFound,
    std::vector<unsigned char>* secondEmitters = nullptr);

// 1 when two events of the list lie a non-zero distance of at most the
// diffraction factor (nm) apart.
int setMultipleFlag(const std::vector<SubResolutionFeatureEntity>& events, double pixelNm,
                    double diffractionFactor);

}  // namespace localization
