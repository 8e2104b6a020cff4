// Kernel thread count, per-thread scratch release and vector functions.
#include "numerics/kernel.h"

#include <cblas.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "scratch.hpp"

// Thread-count and scratch calls pass straight to OpenBLAS and the per-thread buffer, while the
// vector functions are plain element loops.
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

extern "C" void vdExp(int n, const double* a, double* y) {
    for (int i = 0; i < n; ++i) y[i] = std::exp(a[i]);
}

extern "C" void vzMulByConj(int n, const MKL_Complex16* a, const MKL_Complex16* b,
                            MKL_Complex16* y) {
    for (int i = 0; i < n; ++i) {
        // Copied first because y may be a or b; writing y[i].real would otherwise change an input
        // of the imaginary part.
        const double ar = a[i].real, ai = a[i].imag, br = b[i].real, bi = b[i].imag;
        y[i].real = ar * br + ai * bi;
        y[i].imag = ai * br - ar * bi;
    }
}

extern "C" void ct_numerics_without_kernel_threads(char** argv) {
    const char* count = std::getenv("OPENBLAS_NUM_THREADS");
    // Also ends the cycle: the re-executed program finds "1" here and returns.
    if (count && std::strcmp(count, "1") == 0) return;
    if (setenv("OPENBLAS_NUM_THREADS", "1", 1) != 0) return;
    // execv keeps the environment just set and comes back only on failure.
    execv("/proc/self/exe", argv);
}
