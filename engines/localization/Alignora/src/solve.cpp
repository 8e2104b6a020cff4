/*
 * Runs a nonlinear least-squares fit through MKL's trust-region solvers, either unbounded or
 * inside limits. Each entry point initialises its own solver handle, then passes it with a table
 * of matching functions to one shared loop. There the solver asks for residuals or a Jacobian,
 * updates x in place and reports when to stop. The loop deletes the handle on each way out, and
 * success and failure both end by freeing MKL's buffers.
 */
#include "solve.hpp"

#include <cstdio>
#include <vector>

#include "numerics/kernel.h"

namespace alignora {

namespace {

const double kEps[6] = {0.0001, 0.0001, 0.0001, 0.0001, 0.0001, 0.0001};
const int kIterations = 1000;
const int kTrialIterations = 100;
const double kRadius = 100.0;

// The bounded and unbounded handles must be the same underlying type for both sets of functions to
// fit these pointers. The three strings are whole messages, printed as they stand.
struct Calls {
    int (*solve)(_TRNSP_HANDLE_t*, double*, double*, int*);
    int (*get)(_TRNSP_HANDLE_t*, int*, int*, double*, double*);
    int (*remove)(_TRNSP_HANDLE_t*);
    const char* solveName;
    const char* getName;
    const char* deleteName;
};

void fail(const char* message, bool bounded) {
    std::printf("%s\n", message);
    if (bounded) std::printf("Calibration may be inaccurate\n");
    std::fflush(stdout);
    mkl_free_buffers();
}

int loop(_TRNSP_HANDLE_t handle, const Calls& calls, bool bounded, USRFCNXD residuals, double* x,
         int n, int m, void* data) {
    std::vector<double> f(m, 0.0), jac(size_t(m) * n, 0.0);
    int request = 0;
    while (true) {
        if (calls.solve(&handle, f.data(), jac.data(), &request) != TR_SUCCESS) {
            calls.remove(&handle);
            fail(calls.solveName, bounded);
            return 1;
        }
        // MKL stops with -1 to -6, and -1 means the iteration limit was reached. That also leads
        // to a return of 0, so 0 does not prove convergence. A request of 0 matches no branch and
        // just calls the solver again.
        if (request >= -6 && request <= -1) break;
        if (request == 1) {
            residuals(&m, &n, x, f.data(), data);
        } else if (request == 2) {
            // The first stopping tolerance also serves as the precision of the numerical Jacobian.
            if (djacobix(residuals, &n, &m, jac.data(), x, &kEps[0], data) != TR_SUCCESS) {
                calls.remove(&handle);
                fail(calls.solveName, bounded);
                return 1;
            }
        }
    }
    int iterations = 0, criterion = 0;
    double r1 = 0, r2 = 0;
    if (calls.get(&handle, &iterations, &criterion, &r1, &r2) != TR_SUCCESS) {
        calls.remove(&handle);
        fail(calls.getName, bounded);
        return 1;
    }
    // By now x holds the final iterate, yet a failed delete still returns 1.
    if (calls.remove(&handle) != TR_SUCCESS) {
        fail(calls.deleteName, bounded);
        return 1;
    }
    mkl_free_buffers();
    return 0;
}

}  // namespace

int solveUnbounded(USRFCNXD residuals, double* x, int n, int m, void* data) {
    _TRNSP_HANDLE_t handle = nullptr;
    if (dtrnlsp_init(&handle, &n, &m, x, kEps, &kIterations, &kTrialIterations, &kRadius) !=
        TR_SUCCESS) {
        fail("error in dtrnlsp_init", false);
        return 1;
    }
    static const Calls calls{dtrnlsp_solve,          dtrnlsp_get,
                             dtrnlsp_delete,         "error in dtrnlsp_solve",
                             "error in dtrnlsp_get", "error in dtrnlsp_delete"};
    return loop(handle, calls, false, residuals, x, n, m, data);
}

int solveBounded(USRFCNXD residuals, double* x, const double* lower, const double* upper, int n,
                 int m, void* data) {
    _TRNSPBC_HANDLE_t handle = nullptr;
    if (dtrnlspbc_init(&handle, &n, &m, x, lower, upper, kEps, &kIterations, &kTrialIterations,
                       &kRadius) != TR_SUCCESS) {
        fail("Error in dtrnlspbc_init", true);
        return 1;
    }
    static const Calls calls{dtrnlspbc_solve,          dtrnlspbc_get,
                             dtrnlspbc_delete,         "Error in dtrnlspbc_solve",
                             "Error in dtrnlspbc_get", "Error in dtrnlspbc_delete"};
    return loop(handle, calls, true, residuals, x, n, m, data);
}

}  // namespace alignora
