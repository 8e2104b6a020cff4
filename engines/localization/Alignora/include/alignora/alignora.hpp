// Channel alignment from bead images: focus section selection and
// cleaning, bead location and pairing, the similarity and affine models with
// their optional second-order polynomial, resampling through a model, the
// per-channel calibration fit and the alignment parameter file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace alignora {

// A position in pixels: x along columns, y along rows, from 0.
struct AlignoraPoint2D {
    double x = 0;
    double y = 0;
};
using Points = std::vector<AlignoraPoint2D>;

// Images are row-major arrays of ny rows of nx doubles.

// Quantile of the pixel values above which pixels count as bright; in (0, 1).
double& gridThreshold();
// Threads imageTransform may use; 0 (the default) means every core.
int& transformThreads();

// ---- focus section and its cleaning ----------------------------------

// Sorts `values` ascending and fills `bins` centres and counts.
void histgram(std::vector<double>& values, int bins, std::vector<double>& centres,
              std::vector<double>& counts);
// Appends one contrast per block of a gridRows x gridCols grid, row-major.
void calculateSubRegionContrast(const double* image, int ny, int nx, int gridRows, int gridCols,
                                std::vector<double>& contrasts);
// The focus section from each block's contrast series (blocks x sections).
int focusSectionFromContrasts(const std::vector<std::vector<double>>& series);
// Reads every section of `channel` at `timePoint` from `stream` and returns
// the focus section in `index`. "" on success, else the failure's diagnostic.
std::string getFocusImageIndexPerChannel(int stream, int channel, int timePoint, int nz, int ny,
                                         int nx, int gridRows, int gridCols, int& index);
// The same, then reads the focus section into `section` (nx * ny floats).
std::string getFocusImagePerChannel(int stream, int channel, int timePoint, int nz, int ny, int nx,
                                    int gridRows, int gridCols, std::vector<float>& section,
                                    int& index);
// Keeps bead-sized bright spots, sets large bright regions and the
// background to the mean and small specks and halos to 0, in place.
void prepareFocusImage(double* image, int ny, int nx);
// Appends the pixel indices of each 4-connected component of `mask`.
void connectedComponentLabelingFour(const uint8_t* mask, std::vector<std::vector<int>>& components,
                                    int rows, int columns);

// ---- beads --------------------------------------------------------------

// Marks regional maxima (plateaus without a higher 8-neighbour) with 1.
void imageRegionalMax(const double* image, int ny, int nx, uint8_t* mask);
// comRow, comCol, sRow, sCol, mean of an h x w window.
void calculateCenterOfMass(const double* window, int h, int w, double out[5]);
// Least-squares Gaussian fits (residual = model - data); 0 or 1 on failure.
// 1-D: p = (centre, sigma, amplitude, background) over coordinates 0..m-1.
int fitGaussianOneDimension(double p[4], const double* profile, int m);
// 2-D: p = (row centre, row sigma, column centre, column sigma, amplitude,
// background) over an h x w window.
int fitGaussianTwoDimension(double p[6], const double* window, int h, int w);
// Locates the bead near (seedRow, seedColumn); 0 when located, 1 when a fit
// failed.
int fitPoint(const double* image, int rows, int columns, int seedRow, int seedColumn, double& row,
             double& column);
// Pairs beads of the two images from the reference image's bright seeds.
void findCorrespondencePoint(const double* target, const double* reference, int ny, int nx,
                             Points& targetPoints, Points& referencePoints);

// ---- models -------------------------------------------------------------

constexpr int kModelParameters = 20;
using Model = std::array<double, kModelParameters>;

// The identity: centre at half the size, unit scales.
Model startModel(int nx, int ny, int affine);
void change(const Points& in, const double* p, Points& out);
void fradial(const Points& in, const double* p, Points& out);
void changeHigh(const Points& in, const double* p, Points& out, int affine);
// Parameters that map back through change (affine) or fradial (similarity).
Model inverseParameters(const double* p, int affine);
double cubicInterpolation(const double s[4], double t);
double bicubicInterpolation(const double s[16], double fx, double fy);
// dst(r, c) = src sampled at the model image of (c, r); 0 outside.
void imageTransform(const double* src, const double* p, int ny, int nx, int affine, int polynomial,
                    double* dst);
// Trimmed mean and standard deviation of the distances.
void calculateError(const Points& reference, const Points& mapped, double& err1, double& err2);
// One pairing and bounded model fit; p, err1, err2 in/out.
// The bounded fit of the model to pairs: reference points `reference` onto
// target points `target`, started at and written to p; 0 or 1 on a solver
// failure.
int fitModelToPairs(const Points& reference, const Points& target, int ny, int nx, int affine,
                    double* p);
void fittingProcess(const double* working, const double* reference, int ny, int nx, int affine,
                    double* p, double& err1, double& err2);
// 0 on success; 1 on no points or all-zero x, y or z values; the
// decomposition's code when it does not converge.
int fit2dPolySVD(const double* x, const double* y, const double* z, int order, double* coefficients,
                 int n, int count);
void fittingProcessHighOrder(const double* target, const double* reference, int ny, int nx,
                             int affine, double* p, double& err1, double& err2);
// The iterative fit of one channel; prints "Iteration %d" per step.
void performCalibrationPerChannel(const double* target, const double* reference, int ny, int nx,
                                  int iterations, double maxResidual, int affine, int highOrder,
                                  double* p, double& err1, double& err2);

// ---- alignment parameter file ---------------------------------------------

constexpr int kLineValues = 27;
using ParameterLine = std::array<double, kLineValues>;

// A non-reference channel's line from its calibration.
ParameterLine channelLine(double wavelength, int affine, double err1, double err2, int focusOffset,
                          const double* p, double dx, double dy, double dz);
// The reference line: wavelength, model flag and the calibration geometry.
ParameterLine referenceLine(double wavelength, int affine, int nx, int ny, double dx, double dy,
                            double dz);
// The file's text: "%14.8f" fields, one blank apart, lines joined by "\n".
std::string formatAlignmentParameter(const std::vector<ParameterLine>& lines);
// Groups of 27 numbers, each read as a float; false for an empty text, a
// count that is no multiple of 27, a word that is no number, or anything
// after the last number.
bool parseAlignmentParameter(const std::string& text, std::vector<ParameterLine>& lines);

// ---- correction ----------------------------------------------------------

// A value of the file cut to an integer, saturated at the int range (0 for
// a value that is not a number).
int cutToInt(double value);

// Rewrites every line but the last (the reference line, which gives the
// calibration geometry) for an image of nx x ny pixels at dx, dy, dz: the
// model centre relative to the image centre, shifts in pixels, the focus
// offset in sections.
void adaptAlignmentParameter(std::vector<ParameterLine>& lines, int nx, int ny, double dx,
                             double dy, double dz);
// Per channel offset (sections) the first and last input section used, and
// the output section count: the Z range every offset leaves, or the whole
// stack when the offsets span nz or more or there is one section.
int cropSections(const std::vector<int>& offsets, int nz, std::vector<int>& first,
                 std::vector<int>& last);

}  // namespace alignora
