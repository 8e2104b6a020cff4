#pragma once
// Super-resolution images of localization events: a library of normalized
// Gaussian kernels, the geometry of the image over a camera region,
// rendering of a range of frames and scaling to 0..255.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace superres {

// One event in camera-pixel units.
struct TrackInfoEntity {
    int32_t startFrame = 0;
    int32_t count = 1;
    double timeStamp = 0;
    double y = 0;
    double x = 0;
    double photons = 0;
    double yPrecision = 0;
    double xPrecision = 0;
    double extra = 0;
    double backgroundPhotons = 0;
    int32_t track = 0;
    double psfWidth = 0;
    double precisionNm = 0;  // the larger precision, in nm of its own axis
};

// Entry k: the events of frame firstFrame + k, in row order.
using FrameEvents = std::vector<std::vector<TrackInfoEntity>>;

struct ImagePlotParameterEntity {
    int32_t rowStart = 0, rowEnd = 0, colStart = 0, colEnd = 0;
    int32_t imageRows = 0, imageCols = 0;
    double rowScale = 0, colScale = 0;
    double minPrecisionNm = 0, maxPrecisionNm = 0;
    double kernelSigmaMin = 0, kernelSigmaStep = 0;
};

// The camera region to render; a negative value means "not given".
struct RegionSettings {
    int xStart = -1, xEnd = -1, yStart = -1, yEnd = -1;
};

// Kernels for sigma = sigmaMin, sigmaMin + sigmaStep, ... <= sigmaMax (nm)
// at `pixelSize` nm: each (2R+1)^2 values, row-major, summing to 1.
void createGaussianLibrary(double pixelSize, double sigmaMin, double sigmaMax, double sigmaStep,
                           std::vector<double>& library, int& halfSize);

enum class GeometryStatus { Ok, InvalidCropping, TooLarge };

// The largest image side accepted.
constexpr int kMaxImageSide = 6000;

// Fills `plot` for a camera of rows x columns with the given pixel sizes
// (nm) rendered at `pixelSize` nm. A region with a negative value becomes
// the whole camera image (and `region` is set to it).
GeometryStatus setImagePlotParameterEntity(int cameraRows, int cameraCols, double yPixelSize,
                                           double xPixelSize, double minPrecisionNm,
                                           double maxPrecisionNm, double kernelSigmaMin,
                                           double kernelSigmaStep, double pixelSize,
                                           RegionSettings& region, ImagePlotParameterEntity& plot);

// The kernel index of an event of `precisionNm` (limited to 0 .. count - 1).
int kernelIndex(double precisionNm, const ImagePlotParameterEntity& plot, int count);

// Adds the kernels of the events of frames first..last (inclusive) to the
// image (imageRows x imageCols, row-major); kernel parts outside the image
// are dropped. Returns the number of events rendered (0: none qualified).
std::size_t reconSuperResolutionImage(const FrameEvents& frames, int first, int last,
                                      const std::vector<double>& library, int halfSize,
                                      const ImagePlotParameterEntity& plot, double* image);

// Rescales in place to 0..255: (v - min) * 64 * factor / (max - min),
// rounded and saturated at 255. An image of equal values becomes all 0.
void scaleSuperResolutionImage(double* image, std::size_t count, double factor);

}  // namespace superres
