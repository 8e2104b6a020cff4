// Gaussian fit of the correlation peak in the search window.
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "drift.hpp"
#include "numerics/kernel.h"
#include "numerics/trust_region.h"
#include "superres/correlation.hpp"

namespace drift {

namespace {

// Zero has a sign of its own, so a sample of exactly 0.5 counts as a crossing: going from 0.4 to
// 0.5, the interpolation in fwhm lands on that sample's position.
int sign(double t) {
    return t < 0 ? -1 : (t > 0 ? 1 : 0);
}

}  // namespace

// Interpolates linearly between the samples on either side of the half level. Values 0.2, 0.4, 1,
// 0.4, 0.2 at positions 0.5 to 4.5 cross at 1.667 and 3.333, a width of 1.667. The divisions are
// by nonzero steps, since the two samples differ in sign about 0.5.
double fwhm(const double* y, const double* x, int n) {
    int c = 0;
    // A profile that starts below half is taken as a peak and centred on its maximum, otherwise as
    // a dip centred on its minimum. The right-hand search starts from this centre.
    if (y[0] < 0.5) {
        for (int i = 1; i < n; ++i)
            if (y[i] > y[c]) c = i;
    } else {
        for (int i = 1; i < n; ++i)
            if (y[i] < y[c]) c = i;
    }
    bool left = false, right = false;
    double xL = 0, xR = 0;
    for (int k = 0; k <= n - 2; ++k)
        if (sign(y[k] - 0.5) != sign(y[k + 1] - 0.5)) {
            xL = x[k] + (x[k + 1] - x[k]) * (0.5 - y[k]) / (y[k + 1] - y[k]);
            left = true;
            break;
        }
    for (int j = c + 1; j <= n - 2; ++j)
        if (sign(y[j - 1] - 0.5) != sign(y[j] - 0.5)) {
            xR = x[j - 1] + (x[j] - x[j - 1]) * (0.5 - y[j - 1]) / (y[j] - y[j - 1]);
            right = true;
            break;
        }
    if (!left || !right) return -1;
    return xR - xL;
}

int loadObjectiveFunctionCalculationData(const double* correlation, int Ny, int Nx, int w,
                                         int prevRow, int prevCol,
                                         ObjectiveFunctionCalculationDataEntity& data,
                                         double p[6]) {
    data.windowSize = w;
    data.pointCount = w * w;
    data.coordinates.resize(w);
    // Positions are pixel centres, the same r + 0.5 and c + 0.5 that the model uses.
    for (int k = 0; k < w; ++k) data.coordinates[k] = k + 0.5;
    data.values.resize(static_cast<size_t>(w) * w);
    superres::copySearchWindow(correlation, Ny, Nx, w, prevRow, prevCol, data.values.data());
    double largest = DBL_MIN, smallest = DBL_MAX;
    int maxRow = 0, maxCol = 0;
    for (int r = 0; r < w; ++r)
        for (int c = 0; c < w; ++c) {
            const double v = data.values[r * w + c];
            if (v > largest) {
                largest = v;
                maxRow = r;
                maxCol = c;
            }
            if (v < smallest) smallest = v;
        }
    std::vector<double> profile(w);
    // The row through the largest value, scaled so that its peak is 1 and the half level in fwhm
    // is 0.5. Its width is the starting value for both axes.
    for (int c = 0; c < w; ++c) profile[c] = data.values[maxRow * w + c] / largest;
    const double width = fwhm(profile.data(), data.coordinates.data(), w);
    p[0] = smallest;
    p[1] = largest - smallest;
    p[2] = maxRow;  // window indices
    p[3] = maxCol;
    p[4] = p[5] = width;
    return 0;
}

// The exponent makes p[4] and p[5] full widths at half maximum: with a width of 6, a point 3
// pixels from the centre has u = 0.5, and 2 to the power -4 * 0.25 is one half. Only squares of u
// and v enter, so the sign of a width has no effect, and a start of -1 acts like 1.
void calculateObjectiveFunction(int*, int*, double* p, double* residuals, void* opaque) {
    const auto& data = *static_cast<const ObjectiveFunctionCalculationDataEntity*>(opaque);
    const int w = data.windowSize;
    for (int r = 0; r < w; ++r) {
        const double u = ((r + 0.5) - p[2]) / p[4];
        for (int c = 0; c < w; ++c) {
            const double v = ((c + 0.5) - p[3]) / p[5];
            residuals[r * w + c] =
                p[0] + p[1] * std::exp2(-4.0 * (u * u + v * v)) - data.values[r * w + c];
        }
    }
}

// The solver works by requests: each dtrnlsp_solve call says what it needs next, and this loop
// supplies it in the shared arrays. The parameters are updated in place, so they hold the result
// on return.
int nonLinearLeastSquareOptimization(double p[6], double* residuals, double* jacobian,
                                     const double criteria[6], int m, int n,
                                     ObjectiveFunctionCalculationDataEntity& data) {
    auto fail = [](const char* log, const char* line) {
        std::fputs(log, stderr);
        std::printf("%s\n", line);
        std::fflush(stdout);
        std::fflush(stderr);
        mkl_free_buffers();
        return 1;
    };
    _TRNSP_HANDLE_t handle = nullptr;
    const int iterations = 1000, trialIterations = 100;
    const double stepBound = 100.0;
    if (dtrnlsp_init(&handle, &n, &m, p, criteria, &iterations, &trialIterations, &stepBound) !=
        TR_SUCCESS)
        return fail("Error in dtrnlsp_init\n", "Error In Optimization_Init");
    int completed = 0;
    bool done = false;
    while (!done) {
        int request = 0;
        if (dtrnlsp_solve(&handle, residuals, jacobian, &request) != TR_SUCCESS) {
            dtrnlsp_delete(&handle);
            return fail("Error in dtrnlsp_solve\n", "Error In Optimization_Solve");
        }
        // These codes are the solver's stopping reasons, and each of them counts as a finished
        // fit.
        if (request <= -1 && request >= -6) {
            done = true;
        } else if (request == 1) {
            calculateObjectiveFunction(&m, &n, p, residuals, &data);
        } else if (request == 2) {
            const double precision = criteria[0];
            // The Jacobian is built numerically by calling the model at shifted parameters, which
            // is why calculateObjectiveFunction takes its data through an untyped pointer.
            if (djacobix(calculateObjectiveFunction, &n, &m, jacobian, p, &precision, &data) !=
                TR_SUCCESS) {
                dtrnlsp_delete(&handle);
                return fail("Error in djacobix\n", "Error In Optimization_Jacobian");
            }
        } else if (request == 0) {
            // Request 0 reports a completed iteration. The 101st ends the loop with the parameters
            // reached so far, and that is still returned as success.
            if (++completed > 100) done = true;
        }
    }
    int done_iterations = 0, reason = 0;
    double r1 = 0, r2 = 0;
    if (dtrnlsp_get(&handle, &done_iterations, &reason, &r1, &r2) != TR_SUCCESS) {
        dtrnlsp_delete(&handle);
        return fail("Error in dtrnlspbc_get\n", "Error In Optimization_Get");
    }
    if (dtrnlsp_delete(&handle) != TR_SUCCESS)
        return fail("Error in dtrnlspbc_delete\n", "Error In Optimization_Delete");
    mkl_free_buffers();
    return 0;
}

// The outputs are written only when the fit succeeds; otherwise they keep the caller's values.
int calculateAbsoluteDrift(const double* correlation, int Ny, int Nx, int w, int prevRow,
                           int prevCol, double& rowDrift, double& colDrift) {
    ObjectiveFunctionCalculationDataEntity data;
    double p[6];
    loadObjectiveFunctionCalculationData(correlation, Ny, Nx, w, prevRow, prevCol, data, p);
    // One residual per window pixel against six parameters; the solver needs at least as many
    // residuals as parameters, so w must be 3 or more.
    const int m = w * w, n = 6;
    std::vector<double> residuals(m), jacobian(static_cast<size_t>(m) * n);
    const double criteria[6] = {1e-4, 1e-4, 1e-4, 1e-4, 1e-4, 1e-4};
    const int rc = nonLinearLeastSquareOptimization(p, residuals.data(), jacobian.data(), criteria,
                                                    m, n, data);
    if (rc == 0) {
        const int half = w / 2;
        // Turns the fitted position in the window into a displacement with the sign reversed,
        // undoing the previous shift. With w = 20, a previous row of 3 and a fitted row of 12,
        // this is -(12 - 10 - 3 - 1.5) = 2.5.
        rowDrift = -(p[2] - half - prevRow - 1.5);
        colDrift = -(p[3] - half - prevCol - 1.5);
        std::printf("FWHM: %.4f\n", p[4]);
    }
    return rc;
}

}  // namespace drift
