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

#ifdef __cplusplus
}
#endif

#endif
