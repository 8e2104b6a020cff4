/* Trust-region nonlinear least squares with reverse communication, and the
 * central-difference Jacobian. Minimises ||f(x)||^2 over x (n variables,
 * m >= n residuals), optionally inside a box.
 *
 * The caller owns x, f and fjac; the solver keeps pointers to none of them
 * between calls except x, which it was given at init and rewrites with each
 * point it asks about. Each solve call returns a request:
 *    1  fill f (m values) at x;
 *    2  fill fjac (m x n, column-major: (k, p) at p*m + k) at x;
 *    0  an iteration completed; x, f, fjac hold the accepted iterate;
 *   <0  stopped, x, f, fjac hold the last accepted iterate:
 *       -1 iteration limit, -2 trust radius < eps[0], -3 ||f|| < eps[1],
 *       -4 every Jacobian column norm < eps[2], -5 ||step|| < eps[3],
 *       -6 ||f|| - ||f + J step|| < eps[4].
 * eps[5] is the trial-step precision (> 0); the step itself is solved to
 * MINPACK's own accuracy. Every function returns TR_SUCCESS or an error. */
#ifndef NUMERICS_TRUST_REGION_H
#define NUMERICS_TRUST_REGION_H

#ifdef __cplusplus
extern "C" {
#endif

enum { TR_SUCCESS = 1501, TR_INVALID_OPTION = 1502, TR_OUT_OF_MEMORY = 1503 };

typedef struct ct_trust_region* _TRNSP_HANDLE_t;
typedef struct ct_trust_region* _TRNSPBC_HANDLE_t;

/* Objective in the callback form: pointers to m and n, x (n), f (m) out. */
typedef void (*USRFCNXD)(int* m, int* n, double* x, double* f, void* data);

/* Starts a solve at x (kept and rewritten by solve). Refuses n < 1, m < n,
 * any eps <= 0 or not finite, iter1 or iter2 < 1, rs <= 0: TR_INVALID_OPTION,
 * handle set to null. iter1 caps the iterations, iter2 the trial steps of one
 * iteration; rs scales the first trust radius (rs * ||D x||, or rs at x = 0). */
int dtrnlsp_init(_TRNSP_HANDLE_t* handle, const int* n, const int* m, double* x, const double* eps,
                 const int* iter1, const int* iter2, const double* rs);
/* One step of the loop; *request as above. A null handle is refused. */
int dtrnlsp_solve(_TRNSP_HANDLE_t* handle, double* f, double* fjac, int* request);
/* Iterations done, stop criterion (1 to 6 for -1 to -6, 0 while running),
 * ||f|| at the start and at the last accepted iterate. */
int dtrnlsp_get(_TRNSP_HANDLE_t* handle, int* iterations, int* criterion, double* initialNorm,
                double* finalNorm);
/* Frees the handle and sets it to null; a null handle is refused. */
int dtrnlsp_delete(_TRNSP_HANDLE_t* handle);

/* The same with bounds lower[i] <= x[i] <= upper[i]; lower > upper (or a NaN
 * bound) is refused. x is clipped into the box before the first request and
 * every point asked about lies inside it. A variable on a bound whose
 * gradient points out of the box stays fixed for that step. */
int dtrnlspbc_init(_TRNSPBC_HANDLE_t* handle, const int* n, const int* m, double* x,
                   const double* lower, const double* upper, const double* eps, const int* iter1,
                   const int* iter2, const double* rs);
int dtrnlspbc_solve(_TRNSPBC_HANDLE_t* handle, double* f, double* fjac, int* request);
int dtrnlspbc_get(_TRNSPBC_HANDLE_t* handle, int* iterations, int* criterion, double* initialNorm,
                  double* finalNorm);
int dtrnlspbc_delete(_TRNSPBC_HANDLE_t* handle);

/* Central differences: column j from fcn at x +- h_j e_j with
 * h_j = eps * max(|x_j|, 1), on a private copy of x (x is not changed).
 * fjac is m x n column-major. TR_INVALID_OPTION for n < 1, m < 1, eps <= 0;
 * TR_OUT_OF_MEMORY when scratch cannot be had. */
int djacobix(USRFCNXD fcn, const int* n, const int* m, double* fjac, const double* x,
             const double* eps, void* data);

#ifdef __cplusplus
}
#endif

#endif
