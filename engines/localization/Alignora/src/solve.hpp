// The trust-region drivers of the calibration: fixed stopping criteria,
// iteration limits and first trust radius, numerical Jacobian.
#pragma once

#include "numerics/trust_region.h"

namespace alignora {

// 0 with the last iterate in x; 1 after "error in <call>" on a failure.
int solveUnbounded(USRFCNXD residuals, double* x, int n, int m, void* data);
// The same inside [lower, upper]; a failure prints "Error in <call>" and
// "Calibration may be inaccurate".
int solveBounded(USRFCNXD residuals, double* x, const double* lower, const double* upper, int n,
                 int m, void* data);

}  // namespace alignora
