// Kernel thread count, per-thread scratch release and vector functions.
#include "numerics/kernel.h"

#include <cblas.h>

#include "scratch.hpp"

extern "C" void mkl_set_num_threads(int count) {
    openblas_set_num_threads(count < 1 ? 1 : count);
}

extern "C" int mkl_get_max_threads(void) {
    return openblas_get_num_threads();
}

extern "C" void mkl_free_buffers(void) {
    ct_numerics::releaseThreadScratch();
}

extern "C" void vdSqr(int n, const double* a, double* y) {
    for (int i = 0; i < n; ++i) y[i] = a[i] * a[i];
}
