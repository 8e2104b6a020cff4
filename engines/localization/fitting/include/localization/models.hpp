// Gaussian PSF models, their fit records and loaders, the objective
// functions in the solver's callback form and the multi-emitter Jacobian.
// Everything works on the data handed in, so it runs in many threads.
#pragma once

#include <vector>

namespace localization {

constexpr double EPS = 2.220446049250313e-16;

// Square window of odd side: coordinates k + 0.5, values row-major.
struct ObjectiveFunctionCalculationDataEntitySingleGaussian {
    int side = 0;
    int valueCount = 0;
    double* coordinate = nullptr;
    double* value = nullptr;
};
struct ObjectiveFunctionCalculationDataEntitySingleGaussianResidual
    : ObjectiveFunctionCalculationDataEntitySingleGaussian {};

// The pixel set of one cluster fitted with K Gaussians of fixed sigma.
struct ObjectiveFunctionCalculationDataEntity {
    double psfSigma = 0.0;
    int pixelCount = 0;
    int columnCount = 0;
    int rowCount = 0;
    double* pixelValue = nullptr;
    int* pixelColumn = nullptr;
    int* pixelRow = nullptr;
    int* boundingBox = nullptr;  // minCol, maxCol, minRow, maxRow
    int* columnList = nullptr;
    int* rowList = nullptr;
    int* pixelColumnIndex = nullptr;
    int* pixelRowIndex = nullptr;
};

struct LocalMaximumClusterEntity {
    int peakCount = 0;
    int pixelCount = 0;
    std::vector<int> peakPixelIndex;
    std::vector<double> peakAmplitude;
    std::vector<int> pixelIndex;
};

// f = data - model of [b, A, y0, x0, wy, wx] (full widths at half maximum).
void calculateObjectiveFunctionSingleGaussian(int* m, int* n, double* x, double* f, void* data);
void calculateObjectiveFunctionSingleGaussianResidual(int* m, int* n, double* x, double* f,
                                                      void* data);
// f = model - data of [x1, y1, A1, ..., b], pixel-integrated Gaussians.
void calculateObjectiveFunction(int* m, int* n, double* x, double* f, void* data);
// Analytic Jacobian of that model, m x n column-major.
void calculateJacobianMatrix(int* m, int* n, double* x, double* fjac, void* data);

void gaussianList1D(const int* positions, int count, double sigma, double centre, double* out);
void psfValue1D(const double* positions, int count, double sigma, double centre, double* out);
// Adds amplitude * Gaussian + offset to out (accumulates).
void customGaussianMultipleMax(int rows, int columns, double sigma, double offset, double amplitude,
                               double rowShift, double columnShift, double* out);
// Width at half height of a peaked profile (y is normalised in place);
// -1.0 for a zero maximum or no right crossing before the last pair.
double fwhm2(double* y, const double* x, int n);

// 0 and a guess [b, A, y0, x0, wy, wx], or 1 when a width cannot be measured
// (the record stays allocated for the unload call). Unloading frees the
// owned arrays and clears their pointers.
int loadObjectiveFunctionCalculationDataSingleGaussian(
    const double* window, int rows, int columns,
    ObjectiveFunctionCalculationDataEntitySingleGaussian& record, double* guess);
int loadObjectiveFunctionCalculationDataSingleGaussianResidual(
    const double* window, int rows, int columns,
    ObjectiveFunctionCalculationDataEntitySingleGaussianResidual& record, double* guess);
int loadObjectiveFunctionCalculationData(const LocalMaximumClusterEntity& cluster,
                                         const double* frame, int frameColumns, double psfSigma,
                                         ObjectiveFunctionCalculationDataEntity& record);

void unloadObjectiveFunctionCalculationData(ObjectiveFunctionCalculationDataEntity& record);
void unloadObjectiveFunctionCalculationDataSingleGaussian(
    ObjectiveFunctionCalculationDataEntitySingleGaussian& record);
void unloadObjectiveFunctionCalculationDataSingleGaussianResidual(
    ObjectiveFunctionCalculationDataEntitySingleGaussianResidual& record);

}  // namespace localization
