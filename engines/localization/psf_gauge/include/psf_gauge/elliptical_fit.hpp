// The elliptical Gaussian fit of one square spot window and the window's
// sharpness: offset, amplitude, centre and a full width at half maximum per
// axis, solved by the numerics layer's trust-region solver.
#pragma once

#include "localization/models.hpp"

namespace psf_gauge {

// The window handed to the residual function: side n, n * n samples, the
// pixel centres 0.5 ... n - 0.5 (both axes) and a row-major copy of the
// samples. Owns both arrays.
struct ObjectiveFunctionCalculationDataEntityElliptical
    : localization::ObjectiveFunctionCalculationDataEntitySingleGaussian {};

// Parameters: offset, amplitude, X centre, Y centre (window coordinates,
// pixel k spans [k, k + 1)), full width at half maximum along X and along Y.
constexpr int kParameterCount = 6;
constexpr double kFitTolerance = 0.0001;
// FWHM = kFwhmPerSigma * sigma.
constexpr double kFwhmPerSigma = 2.3548;

// Fills the record from the window (taken as square with side `rows`) and
// p with start values: 0, or 1 when a half-maximum width cannot be found on
// the brightest central pixel's row or column. The record is filled in
// either case and must be unloaded.
int loadObjectiveFunctionCalculationDataElliptical(
    const double* window, int rows, int columns,
    ObjectiveFunctionCalculationDataEntityElliptical& data, double* p);
// Frees whichever of the record's arrays exists.
void unloadObjectiveFunctionCalculationDataElliptical(
    ObjectiveFunctionCalculationDataEntityElliptical& data);

// residual[i * n + j] = sample(i, j) - model(p) at column j + 0.5, row i + 0.5.
void calculateObjectiveFunctionElliptical(int* m, int* n, double* p, double* residual, void* data);

// Trust-region solve from the start values in p (fitted values out): 0, or
// 1 after the failed call's two lines when a solver call fails.
int nonLinearLeastSquareOptimizationElliptical(
    double* p, double* residual, double* jacobian, const double* tolerances, int m, int n,
    ObjectiveFunctionCalculationDataEntityElliptical& data);

// Fits the window: 0 with the sigmas (|FWHM| / 2.3548) and the centres in
// window coordinates, 1 (outputs untouched) when there are no start values
// or the solve fails.
int findPSFWidthROI(const double* window, int rows, int columns, double& sigmaX, double& sigmaY,
                    double& centreX, double& centreY);

// Half-maximum width of a profile; rescales y in place; -1 when there is no
// leading or trailing crossing.
using localization::fwhm2;

// Sharpness of the window's centre: the centre value less the mean of the
// rest of the (2 radius + 1)^2 block, over the centre value. Written in every
// case; returns 1 (not usable) when the brightest pixel of the middle row or
// of the middle column is at the first position or in one of the last two,
// or when columns < 1; 0 otherwise.
int calculateSharpness(const double* window, int rows, int columns, int radius, double& sharpness);

}  // namespace psf_gauge
