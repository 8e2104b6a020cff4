// Least-squares drivers and fit statistics.
#include "localization/solvers.hpp"

#include <atomic>
#include <cmath>
#include <cstdio>

#include "numerics/kernel.h"
#include "numerics/trust_region.h"

namespace localization {
namespace {

// Drives MKL's trust-region least-squares solvers by reverse communication: the solver returns a
// request, the loop here fills f or the Jacobian, and this repeats until a stop code or the step
// limit. The two single-Gaussian entry points share one template that differentiates numerically,
// while the bounded solve has its own loop and calls a separate Jacobian function. Each solve ends
// by releasing MKL's buffers unless this process-wide flag is off. The remaining functions compute
// standard deviations, a likelihood statistic and a circular mask.
std::atomic<bool> releaseBuffers{true};

constexpr int kIterations = 1000;
constexpr int kTrialIterations = 100;
constexpr double kStepBound = 100.0;
constexpr int kStepLimit = 100;

// Relaxed order is enough because the flag guards no other data.
void release() {
    if (releaseBuffers.load(std::memory_order_relaxed)) mkl_free_buffers();
}

int fail(const char* diagnostic, const char* line) {
    std::fputs(diagnostic, stderr);
    std::puts(line);
    std::fflush(stdout);
    release();
    return 1;
}

// A result of 0 means that no solver call failed, not that the fit converged: running into the
// step limit also ends in 0.
template <class Record>
int unbounded(USRFCNXD objective, double* x, double* f, double* fjac, const double* eps, int m,
              int n, Record& data) {
    _TRNSP_HANDLE_t handle = nullptr;
    if (dtrnlsp_init(&handle, &n, &m, x, eps, &kIterations, &kTrialIterations, &kStepBound) !=
        TR_SUCCESS)
        return fail("Error in dtrnlsp_init\n", "Error In Optimization_Init");
    int request = 0, steps = 0;
    // The first tolerance doubles as the precision of the finite-difference Jacobian, so changing
    // eps[0] alters both.
    const double jacobianPrecision = eps[0];
    while (true) {
        if (dtrnlsp_solve(&handle, f, fjac, &request) != TR_SUCCESS) {
            dtrnlsp_delete(&handle);
            return fail("Error in dtrnlsp_solve\n", "Error In Optimization_Solve");
        }
        // Requests -6 to -1 are stop codes; 1 asks for residuals at x, 2 for the Jacobian, and 0
        // reports a finished step.
        bool end = request >= -6 && request <= -1;
        if (request == 1) {
            objective(&m, &n, x, f, &data);
        } else if (request == 2) {
            if (djacobix(objective, &n, &m, fjac, x, &jacobianPrecision, &data) != TR_SUCCESS) {
                dtrnlsp_delete(&handle);
                return fail("Error in djacobix\n", "Error In Optimization_Solve");
            }
        }
        if (request == 0) ++steps;
        // With a limit of 100 the loop leaves at the 101st finished step.
        if (steps > kStepLimit || end) break;
    }
    int iterations, criterion;
    double r1, r2;
    if (dtrnlsp_get(&handle, &iterations, &criterion, &r1, &r2) != TR_SUCCESS) {
        dtrnlsp_delete(&handle);
        return fail("Error in dtrnlsp_get\n", "Error In Optimization_Get");
    }
    if (dtrnlsp_delete(&handle) != TR_SUCCESS)
        return fail("Error in dtrnlsp_delete\n", "Error In Optimization_Delete");
    release();
    return 0;
}

}  // namespace

void setReleaseSolverBuffers(bool on) {
    releaseBuffers.store(on);
}

int nonLinearLeastSquareOptimizationSingleGaussian(
    double* x, double* f, double* fjac, const double* eps, int m, int n,
    ObjectiveFunctionCalculationDataEntitySingleGaussian& data) {
    return unbounded(calculateObjectiveFunctionSingleGaussian, x, f, fjac, eps, m, n, data);
}

int nonLinearLeastSquareOptimizationSingleGaussianResidual(
    double* x, double* f, double* fjac, const double* eps, int m, int n,
    ObjectiveFunctionCalculationDataEntitySingleGaussianResidual& data) {
    return unbounded(calculateObjectiveFunctionSingleGaussianResidual, x, f, fjac, eps, m, n, data);
}

int nonLinearLeastSquareOptimization(double* x, double* f, double* fjac, const double* lower,
                                     const double* upper, const double* eps, int m, int n,
                                     ObjectiveFunctionCalculationDataEntity& data) {
    _TRNSPBC_HANDLE_t handle = nullptr;
    if (dtrnlspbc_init(&handle, &n, &m, x, lower, upper, eps, &kIterations, &kTrialIterations,
                       &kStepBound) != TR_SUCCESS) {
        release();
        return 1;
    }
    int request = 0, steps = 0, result = 0;
    while (true) {
        if (dtrnlspbc_solve(&handle, f, fjac, &request) != TR_SUCCESS) {
            // Leaves the loop instead of returning, so that the handle is still deleted and the
            // buffers are released below.
            result = 1;
            break;
        }
        bool end = request >= -6 && request <= -1;
        if (request == 1) calculateObjectiveFunction(&m, &n, x, f, &data);
        if (request == 2) calculateJacobianMatrix(&m, &n, x, fjac, &data);
        if (request == 0) ++steps;
        if (steps > kStepLimit || end) break;
    }
    int iterations, criterion;
    double r1, r2;
    if (result == 0 && dtrnlspbc_get(&handle, &iterations, &criterion, &r1, &r2) != TR_SUCCESS)
        result = 1;
    if (dtrnlspbc_delete(&handle) != TR_SUCCESS) result = 1;
    release();
    return result;
}

int calculateSolutionStd(const double* covariance, double* out, int n) {
    for (int i = 0; i < n; ++i) {
        double d = covariance[i * n + i];
        // The negated test refuses NaN as well as negative variances. Entries before the refused
        // one are already in out.
        if (!(d >= 0.0)) return 1;
        out[i] = std::sqrt(d);
    }
    return 0;
}

double maximumLikelihoodEstimator(const double* a, const double* b, int m) {
    double sum = 0.0;
    for (int k = 0; k < m; ++k) {
        // Values not above 0, NaN included, become 0.001 to keep the division and the logarithm
        // finite. Equal inputs add 0; a = 1 and b = 2 add 1 - ln 2, about 0.307, which is doubled
        // on return.
        double ak = a[k] > 0.0 ? a[k] : 0.001, bk = b[k] > 0.0 ? b[k] : 0.001;
        sum += (bk - ak) - ak * std::log(bk / ak);
    }
    return m < 1 ? 0.0 : 2.0 * sum;
}

// Appends rows * columns entries in row-major order without clearing mask. Squared distances are
// compared and the rim counts as inside: radius 1 and factor 2 give R = 4, so offset (2, 0) is in
// and (1, 2), at 5, is out.
void createResidualFitWindow(double radius, double factor, double rowCentre, double columnCentre,
                             int rows, int columns, std::vector<int>& mask) {
    const double R = (radius * factor) * (radius * factor);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j)
            mask.push_back(
                (i - rowCentre) * (i - rowCentre) + (j - columnCentre) * (j - columnCentre) <= R
                    ? 1
                    : 0);
}

}  // namespace localization
