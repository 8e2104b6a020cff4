// The drift-correction engine: settings, time windows, the Gaussian fit of
// the correlation peak and the frame drift.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "superres/render.hpp"

namespace drift {

using superres::FrameEvents;
using superres::TrackInfoEntity;

struct Settings {
    int CenterOfMassDriftCorrectionMode = 1;  // 0: Gaussian fit of the peak
    double TeskarPixelSize = 10.0;            // nm
    double TimeInterval = 30.0;               // s
    bool hasDriftFile = false;
    std::string pathDriftFile;
};
Settings& settings();

// Time since the first row -> frame (relative to the first row's frame).
using TimeFrameMap = std::map<double, int>;

// The most frames from the first row's frame to the last row's. Every frame
// of the span holds a list (24 bytes even when empty) and an interpolated
// drift (17 bytes), about 410 MB at this bound; ten million frames are more
// than a day of acquisition at 100 frames/s.
inline constexpr long long kMaxFrameSpan = 10'000'000;

// Events in row order -> one list per frame from the first row's frame to
// the last row's, and the time map. False, with nothing filled, when the
// span exceeds kMaxFrameSpan.
bool prepareCollectionTrackInfoEntityMultiFrame(const std::vector<TrackInfoEntity>& events,
                                                FrameEvents& frames, TimeFrameMap& times);

// Windows of `length` seconds over the map's segments (a pause of more than
// 2 s starts a new one): first and last frame of each, inclusive. False,
// with no windows, when there would be more windows than times in the map:
// then a window holds no event time, and its image could not be rendered.
bool groupFrames(double length, const TimeFrameMap& times, std::vector<int>& firstFrames,
                 std::vector<int>& lastFrames);

// Width at half maximum of a profile (peak 1); -1 when a crossing is missing.
double fwhm(const double* values, const double* positions, int count);

// The fit data: the search window and its coordinates.
struct ObjectiveFunctionCalculationDataEntity {
    int windowSize = 0;
    int pointCount = 0;
    std::vector<double> coordinates;
    std::vector<double> values;
};

// Copies the search window of the shifted correlation and estimates the six
// peak parameters (base, amplitude, row, column, row and column widths).
int loadObjectiveFunctionCalculationData(const double* correlation, int Ny, int Nx, int w,
                                         int prevRow, int prevCol,
                                         ObjectiveFunctionCalculationDataEntity& data,
                                         double parameters[6]);

// Residuals of the peak model at the parameters, in the solver's form.
void calculateObjectiveFunction(int* m, int* n, double* parameters, double* residuals, void* data);

// The trust-region fit; 0, or 1 after its messages when the solver failed.
int nonLinearLeastSquareOptimization(double parameters[6], double* residuals, double* jacobian,
                                     const double criteria[6], int m, int n,
                                     ObjectiveFunctionCalculationDataEntity& data);

// The displacement from a Gaussian fit of the peak; 0 when the fit ran to
// its end (outputs set), 1 when the solver failed.
int calculateAbsoluteDrift(const double* correlation, int Ny, int Nx, int w, int prevRow,
                           int prevCol, double& rowDrift, double& colDrift);

// Window drift -> drift of each of `frameCount` frames, interpolated
// between window centres spread evenly over the frames; a frame next to an
// invalid window is invalid ('0', drift 0).
void interpolateDrift(const std::vector<double>& windowY, const std::vector<double>& windowX,
                      const std::vector<char>& windowValid, int windowCount, int frameCount,
                      std::vector<double>& frameY, std::vector<double>& frameX,
                      std::vector<char>& frameValid);

}  // namespace drift
