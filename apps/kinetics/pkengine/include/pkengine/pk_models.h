#pragma once
// Response models of the photo-kinetic engine: FRAP recovery (one and N
// components), photo-activation, logistic compartment and the symmetric 2-D
// Gaussian; the bleach parameter K, the half-time ratio, the angle helper
// and the fit-quality statistics. Every model returns 0 and its value
// through the out-argument.

#include "pkengine/pk_options.h"

#ifdef __cplusplus
extern "C" {
#endif

// sum_{n=0}^{9} ((-K)^n / n!) / (1 + n (1 + 2t/tau)).
double FRAP_RecoverySeries(double t, double K, double tau);

// a = (F0, Mf, tau, K).
int FRAP_Model(double t, const double* a, double* value);
// a = (F0, f1, tau1, ..., fN, tauN, K).
int FRAP_N_Model(double t, const double* a, int N, double* value);
int FRAP_EvalRecovery(double wx, double wy, double D, double Mf, double F0, double K, double t,
                      double* value);
int FRAP_N_EvalRecovery(const double* D, const double* f, int N, double wx, double wy, double F0,
                        double K, double t, double* value);
int PA_EvalActivation(double wx, double wy, double D, double f, double A0, double K, double M,
                      double t, double* value);
int PA_N_EvalActivation(const double* D, const double* f, int N, double wx, double wy, double A0,
                        double K, double M, double t, double* value);
// a = (base, amplitude, rate, half-time).
int LGC_Model(double t, const double* a, double* value);
int LGC_EvalResponse(double base, double R1, double R2, double halfTime, double t, double* value);
// a = (base, peak, x0, y0, s).
int GN_Model(double x, double y, const double* a, double* value);

// Forward differences of the vector forms over the first mfit parameters
// (steps 1e-6; 1e-6 for the first five of FRAP_N, 0 beyond; 1e-4, 1e-5,
// 1e-5, 1e-4 for LGC). value receives the model at a.
int FRAP_ModelDerivs(double t, const double* a, int mfit, double* value, double* derivs);
int FRAP_N_ModelDerivs(double t, const double* a, int N, int mfit, double* value, double* derivs);
int LGC_ModelDerivs(double t, const double* a, int mfit, double* value, double* derivs);
// d/d(base, peak, x0, y0, s) of GN_Model.
int GN_ModelDerivs(double x, double y, const double* a, double derivs[5]);

// direction > 0: T(a); otherwise T^-1(a); M the maximum activation factor.
double PA_ActivationTransform(int direction, double a, double M);
// K with (1 - e^-K) / K = F0 within the tolerance (climbing from the
// table's start value on a 2e-6 grid).
double FRAP_KFromFraction(double F0, double tolerance);
double FRAP_HalfTimeRatio(double F0, double tau, double t, double tolerance);
double PK_NormalizeAngle(double angle);

// Residual statistics of the site's fitted curve over the analysed
// post-event points into fitErrors (lgcErrors for LGC). 0, or 1 with fewer
// than two points.
int FRAP_FitErrors(PKAnalysisOptions* options, int site);
int FRAP_N_FitErrors(PKAnalysisOptions* options, int site);
int LGC_FitErrors(PKAnalysisOptions* options, int site);

#ifdef __cplusplus
}
#endif
