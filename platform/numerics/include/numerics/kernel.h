/* The math kernel's thread count, its per-thread buffers and vector
 * functions. BLAS and LAPACK come from <cblas.h> and <lapacke.h>. */
#ifndef NUMERICS_KERNEL_H
#define NUMERICS_KERNEL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the number of threads BLAS and LAPACK calls may use (at least 1). */
void mkl_set_num_threads(int count);
/* Threads BLAS and LAPACK calls may use now. */
int mkl_get_max_threads(void);
/* Frees the scratch the calling thread's solves and Jacobians keep for
 * reuse; other threads' scratch is untouched. */
void mkl_free_buffers(void);
/* Call first in main of a program that handles signals on threads of its
 * own: OpenBLAS starts its thread pool when it is loaded, and those threads
 * would take signals the program blocks elsewhere. Unless the pool is
 * already off, the program is executed again with it off (the same argv);
 * returns only when it is off or the new start failed. */
void ct_numerics_without_kernel_threads(char** argv);
/* y[i] = a[i] * a[i] for i < n; a and y may be the same array. */
void vdSqr(int n, const double* a, double* y);
/* y[i] = exp(a[i]) for i < n; a and y may be the same array. */
void vdExp(int n, const double* a, double* y);

/* A double complex value as the vector functions take it. */
typedef struct {
    double real;
    double imag;
} MKL_Complex16;
/* y[i] = a[i] * conj(b[i]) for i < n; y may be a or b. */
void vzMulByConj(int n, const MKL_Complex16* a, const MKL_Complex16* b, MKL_Complex16* y);

#ifdef __cplusplus
}
#endif

#endif
