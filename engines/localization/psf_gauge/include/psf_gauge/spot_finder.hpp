// Spot finding on one frame: frame statistics, the fit window, the pick
// loop with its fits and acceptance tests, width agreement by a robust mean
// and the isolation test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace psf_gauge {

// One kept spot, positions in frame pixels with pixel centres at whole
// numbers, row first.
struct SubResolutionFeatureEntity {
    double y = 0.0;
    double x = 0.0;
    double yPrecision = 0.0;
    double xPrecision = 0.0;  // equal to yPrecision
    double photons = 0.0;     // raw window sum inside the fit mask
    double sigmaY = 0.0;
    double sigmaX = 0.0;
    double backgroundPhotons = 0.0;

    // Euclidean distance of the two (y, x) positions.
    double dist(const SubResolutionFeatureEntity& other) const;
};

// The run's spot settings. psfWidth < 0 is derived by the first frame and
// kept from then on.
struct SpotSettings {
    double psfWidth = -1.0;
    double intensityThresholdFactor = 6.0;
    double overlapThreshold = 0.1;
};

// Processes one frame (rows x columns, row-major): appends its kept spots.
void automatedROIFitPSF(const double* frame, int rows, int columns, double wavelength,
                        double numericalAperture, double pixelSize, SpotSettings& settings,
                        std::vector<SubResolutionFeatureEntity>& features);

// The pick loop and the selection at PSF sigma `sigma` (pixels); the
// overlap threshold and the mean passed in are not used.
void findPeaksFromThresholdElliptical(const double* frame, int rows, int columns, double sigma,
                                      double windowFactor, double threshold,
                                      double overlapThreshold, double pixelSize, double resolution,
                                      double frameMean,
                                      std::vector<SubResolutionFeatureEntity>& features);

// Radius R = max(sigma * factor, 3), half width trunc(R) + 1, side 2h + 1;
// appends the side x side mask (1 within R of the centre).
void createFitWindow(double sigma, double factor, int& halfWidth, int& side,
                     std::vector<int>& mask);

// Mean of the column means, the frame's mode (the commonest column mode, the
// smallest on ties) and the brightest value with its position.
void statisticsImage(const double* frame, int rows, int columns, double& mean, double& mode,
                     double& peak, int& peakRow, int& peakColumn);
double calculateImageMean(const double* frame, int rows, int columns);
double calculateImageMode(const double* frame, int rows, int columns);
// The first value, column by column and top to bottom, above 0 and above
// every earlier one; 0 at (0, 0) when no value exceeds 0.
void calculateImagePeak(const double* frame, int rows, int columns, double& peak, int& peakRow,
                        int& peakColumn);

// Inliers within three robust standard deviations of the median: out[0]
// their mean, out[1] their deviation (-1 for 4 or fewer), out[2] their
// count; their positions appended in ascending order. -1, -1, 0 without one.
void robustMean(const std::vector<double>& values, double out[3],
                std::vector<std::uint64_t>& inliers);

// Sharpness range of the accepted spots for a pixel size in nm.
struct SharpnessRange {
    double lowest, highest;
};
SharpnessRange sharpnessRange(double pixelSize);

// What the pick loop did, for measuring it: every pick in order and the
// time spent in the window fits. Recorded by the calling thread's
// findPeaksFromThresholdElliptical while set; nullptr stops recording.
struct PickTrace {
    std::vector<int> rows, columns;
    std::size_t fits = 0;
    double fitSeconds = 0.0;
};
void tracePicks(PickTrace* trace);

// Writes a window and its fit to "TestData/feature_%03d.txt" for inspection;
// nothing when the file cannot be made.
void dumpWindow(const double* window, int rows, int columns, int feature, const double p[6]);

}  // namespace psf_gauge
