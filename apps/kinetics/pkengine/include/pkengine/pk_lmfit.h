#pragma once
// One Levenberg-Marquardt step per call for the logistic (LGC), one-component
// (FRAP) and N-component (FRAP_N) recovery models, their curvature builders,
// Gauss-Jordan solvers and covariance expansions, and those of the Gaussian
// profile (GN). Matrices are stored in rows of 4 (LGC, FRAP), 8 (FRAP_N) or
// 9 (GN) doubles. Each instance keeps its work storage at module level: one
// fit at a time per instance, one thread.
//
// A fit calls the step with *lambda < 0 to start, then repeatedly with the
// lambda it returned, then once with lambda 0, which leaves the covariance
// in covar and `a` untouched. The merit (*chisq) is the sum of
// |y - model| / sigma^2. FRAP and FRAP_N vectors have one more slot, at
// index ma, holding K, which follows a[0] and is never adjusted.

#ifdef __cplusplus
extern "C" {
#endif

int LGC_LMStep(const double* t, const double* y, const double* sigma, int n, double* a, int ma,
               int mfit, double covar[][4], double alpha[][4], double* chisq, double* lambda);
int FRAP_LMStep(const double* t, const double* y, const double* sigma, int n, double* a, int ma,
                int mfit, double covar[][4], double alpha[][4], double* chisq, double* lambda);
int FRAP_N_LMStep(const double* t, const double* y, const double* sigma, int n, double* a, int ma,
                  int N, int mfit, double covar[][8], double alpha[][8], double* chisq,
                  double* lambda);

// alpha's mfit x mfit block (symmetric), beta[0..mfit-1] and the merit for
// vector a. 0.
int LGC_LMCurvature(const double* t, const double* y, const double* sigma, int n, double* a, int ma,
                    int mfit, double alpha[][4], double* beta, double* chisq);
int FRAP_LMCurvature(const double* t, const double* y, const double* sigma, int n, double* a,
                     int ma, int mfit, double alpha[][4], double* beta, double* chisq);
int FRAP_N_LMCurvature(const double* t, const double* y, const double* sigma, int n, double* a,
                       int ma, int N, int mfit, double alpha[][8], double* beta, double* chisq);

// On return A holds its inverse and B the solutions (m right-hand sides).
void LGC_gaussj(double A[][4], int n, double B[][4], int m);
void FRAP_gaussj(double A[][4], int n, double B[][4], int m);
void FRAP_N_gaussj(double A[][8], int n, double B[][8], int m);
int GN_gaussj(double A[][9], int n, double B[][9], int m);

// Selects the Gauss-Jordan variant of every step: 0 (the default) the
// photo-kinetic one, messages under each instance's name and the first of
// equal pivots kept; 1 the FRAP-only engine's, messages under "GAUSSJ" and
// the last of equal pivots kept. Returns the previous variant.
int PK_SetSolverStyle(int style);

void LGC_ExpandCovariance(double covar[][4], int ma, int mfit);
void FRAP_ExpandCovariance(double covar[][4], int ma, int mfit);
void FRAP_N_ExpandCovariance(double covar[][8], int ma, int mfit);
void GN_ExpandCovariance(double covar[][9], int ma, int mfit);

#ifdef __cplusplus
}
#endif
