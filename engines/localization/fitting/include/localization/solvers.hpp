// Least-squares drivers over the numerics layer's trust-region solver, and
// the small statistics of the fits.
#pragma once

#include <vector>

#include "localization/models.hpp"

namespace localization {

// When set (frames in the calling thread), every driver releases the
// kernel's buffers before it returns. On by default.
void setReleaseSolverBuffers(bool release);

// 0 with the solution in x and the last residuals and Jacobian in f and
// fjac; 1 on a solver failure (after its messages).
int nonLinearLeastSquareOptimizationSingleGaussian(
    double* x, double* f, double* fjac, const double* eps, int m, int n,
    ObjectiveFunctionCalculationDataEntitySingleGaussian& data);
int nonLinearLeastSquareOptimizationSingleGaussianResidual(
    double* x, double* f, double* fjac, const double* eps, int m, int n,
    ObjectiveFunctionCalculationDataEntitySingleGaussianResidual& data);
int nonLinearLeastSquareOptimization(double* x, double* f, double* fjac, const double* lower,
                                     const double* upper, const double* eps, int m, int n,
                                     ObjectiveFunctionCalculationDataEntity& data);

// out[i] = sqrt of the diagonal; 1 at the first negative or NaN element.
int calculateSolutionStd(const double* covariance, double* out, int n);
// Poisson deviance of a against the expectation b (values <= 0 as 0.001).
double maximumLikelihoodEstimator(const double* a, const double* b, int m);
void createResidualFitWindow(double radius, double factor, double rowCentre, double columnCentre,
                             int rows, int columns, std::vector<int>& mask);

}  // namespace localization
