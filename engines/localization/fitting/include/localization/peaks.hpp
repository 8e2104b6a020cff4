// Candidate emitters of one frame: local maxima of the PSF-smoothed frame that
// stand significantly above a robust local background, with a shape test
// that marks spots that may hold more than one emitter.
#pragma once

#include <vector>

namespace localization {

struct LocalMaximumEntity {
    int row = 0;
    int column = 0;
    double smoothedValue = 0.0;
    double background = 0.0;
    double pValue = 0.0;
};

struct PeakEntity {
    int multipleCandidate = 0;
    int row = 0;
    int column = 0;
    double peakValue = 0.0;
    double background = 0.0;
    double photons = 0.0;
    double backgroundPhotons = 0.0;
};

struct RobustMean {
    double mean = -1.0;
    double spread = -1.0;
    int count = 0;
};

// Mean and spread of the values within three robust standard deviations of
// their median; spread -1 with four or fewer accepted; all -1 and count 0
// for no values.
RobustMean robustMean(std::vector<double>& values);
RobustMean robustMeanWrapper(const double* values, int count);

// Candidates whose upper-tail probability under the local background is
// below alpha; a candidate with a non-finite value, mean or spread is dropped.
std::vector<LocalMaximumEntity> generateLocalMaximumEntity(const std::vector<int>& candidates,
                                                           const double* smoothed,
                                                           const double* mean, const double* spread,
                                                           double alphaLocalMax, int columns);

// Frame of rows x columns photons; needs at least 21 rows and columns and
// more than ceil(3 psfSigma) of each.
std::vector<PeakEntity> findPeaksFromLocalBkgd(const double* frame, int rows, int columns,
                                               double psfSigma, double overlapThreshold,
                                               double pixelNm, double alphaLocalMax);

}  // namespace localization
