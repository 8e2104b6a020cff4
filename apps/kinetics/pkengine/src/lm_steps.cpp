// The Levenberg-Marquardt steps of the logistic and recovery models, their
// curvature builders, solvers and covariance expansions.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "pk_series.hpp"
#include "pkengine/gauss_jordan.hpp"
#include "pkengine/pk_lmfit.h"
#include "pkengine/pk_models.h"

namespace {

// What one instance keeps between steps. Steps are accepted on the
// weighted sum of squares the normal equations minimise; `merit` is the
// reported absolute-residual merit of the same vector.
template <int L>
struct StepWork {
    // The reported merit and the sum of squares belong to the last accepted vector; a rejected
    // step hands this merit back to the caller.
    double merit = 0;
    double squares = 0;
    // Right-hand side of the normal equations at the accepted vector, kept undamped for the next
    // attempt.
    double beta[L] = {};
    // One slot longer than L, because the recovery models keep K just behind up to L parameters.
    double trial[L + 1] = {};
    // Only column 0 is used; the square shape is what solve takes for its right-hand sides.
    double solution[L][L] = {};
    // Holds the parameter step first, then serves as the trial vector's beta once the step has
    // been added.
    double step[L] = {};
};

// This state outlives a call and is shared by all callers of a model, so the steps of two fits of
// one model must not be interleaved. A negative lambda starts a new fit.
StepWork<4> lgc_work, frap_work;
StepWork<8> frap_n_work;

enum class Family { kLogistic, kRecovery, kRecoveryN };

// The curvature builder of every instance; `n_components` only for FRAP_N.
template <int L>
void curvature(Family family, const double* t, const double* y, const double* sigma, int n,
               double* a, int ma, int n_components, int mfit, double (*alpha)[L], double* beta,
               double* chisq, double* squares = nullptr) {
    // Keeps the indices below inside the L-sized arrays.
    mfit = std::clamp(mfit, 0, L);
    // Only the lower triangle is cleared and summed in the point loop; the upper one is mirrored
    // from it at the end.
    for (int j = 0; j < mfit; ++j) {
        for (int k = 0; k <= j; ++k) alpha[j][k] = 0;
        beta[j] = 0;
    }
    double merit = 0, sum_squares = 0;
    // K follows from a[0], so it is worked out again for each vector and written into the caller's
    // array. For the recovery families a must therefore have room for ma + 1 values.
    if (family != Family::kLogistic) a[ma] = FRAP_KFromFraction(a[0], 0.0002);
    bool warned = false;
    double derivs[L] = {};
    // The one-component model and its forward differences share one K, and
    // F0 and Mf leave the series as it is: two series per point give the
    // four model values, each computed as FRAP_Model computes it.
    const bool one_component = family == Family::kRecovery && ma == 3;
    const pkengine::RecoverySeries series(one_component ? a[ma] : 0.0);
    for (int i = 0; i < n; ++i) {
        double model = 0;
        if (one_component) {
            const double h = 1e-6;
            const double s = series(t[i], a[2]);
            model = a[1] * s + (1.0 - a[1]) * a[0];
            // Each entry moves one parameter by h while K stays put. The model is linear in the
            // first two, so with a[0] = 0.2, a[1] = 0.8 and s = 0.5 their slopes come to 1 - 0.8 =
            // 0.2 and 0.5 - 0.2 = 0.3, up to rounding.
            const double moved[3] = {a[1] * s + (1.0 - a[1]) * (a[0] + h),
                                     (a[1] + h) * s + (1.0 - (a[1] + h)) * a[0],
                                     a[1] * series(t[i], a[2] + h) + (1.0 - a[1]) * a[0]};
            for (int j = 0; j < mfit && j < 3; ++j) derivs[j] = (moved[j] - model) / h;
        } else if (family == Family::kLogistic) {
            LGC_ModelDerivs(t[i], a, mfit, &model, derivs);
        } else if (family == Family::kRecovery) {
            FRAP_ModelDerivs(t[i], a, mfit, &model, derivs);
        } else {
            FRAP_N_ModelDerivs(t[i], a, n_components, mfit, &model, derivs);
        }
        // Sigma must not be zero. A sigma of 2 gives a weight of 0.25.
        const double w = 1.0 / (sigma[i] * sigma[i]);
        const double dy = y[i] - model;
        for (int j = 0; j < mfit; ++j) {
            const double wd = w * derivs[j];
            for (int k = 0; k <= j; ++k) alpha[j][k] += wd * derivs[k];
            beta[j] += wd * dy;
        }
        // The two sums weigh alike but differ in power: dy = -3 with sigma 2 adds 0.75 to the
        // merit and 2.25 to the squares.
        merit += std::fabs(dy) * w;
        sum_squares += dy * dy * w;
        // The test looks at the partial sums after each point and prints at most one line per
        // call; it changes no result.
        if (family == Family::kLogistic && !warned) {
            for (int j = 0; j < mfit; ++j) {
                if (std::fabs(beta[j]) < 1e-10) {
                    std::fputs("TEST CODE: Beta near zero\n", stderr);
                    warned = true;
                    break;
                }
            }
        }
    }
    for (int j = 1; j < mfit; ++j)
        for (int k = 0; k < j; ++k) alpha[k][j] = alpha[j][k];
    *chisq = merit;
    if (squares) *squares = sum_squares;
}

// Process-wide choice between the two pivoting variants, read by solve and GN_gaussj.
int solver_style = 0;

template <int L>
void solve(Family family, double (*a)[L], int n, double (*b)[L], int m) {
    const char* name = family == Family::kLogistic   ? "LGC_gaussj"
                       : family == Family::kRecovery ? "FRAP_gaussj"
                                                     : "FRAP_N_gaussj";
    // Style 1 breaks pivot ties in favour of the last candidate and reports under one common name;
    // otherwise the default tie rule and the model's own name apply.
    if (solver_style == 1) {
        pkengine::gauss_jordan<L>(a, n, b, m, "GAUSSJ", "%s: row, col search problem.\n",
                                  pkengine::PivotTie::kLastWins);
        return;
    }
    pkengine::gauss_jordan<L>(a, n, b, m, name, "%s: row, col search problem.\n");
}

// One attempt per call. The caller keeps a, alpha and lambda between calls, starts with a negative
// lambda, repeats while steps are wanted, and finishes with lambda 0 to get the covariance.
template <int L>
int lm_step(Family family, StepWork<L>& work, const double* t, const double* y, const double* sigma,
            int n, double* a, int ma, int n_components, int mfit, double (*covar)[L],
            double (*alpha)[L], double* chisq, double* lambda) {
    mfit = std::clamp(mfit, 0, L);
    ma = std::clamp(ma, mfit, L);
    // With ma = 3 a recovery model has four slots and K sits in a[3]; the logistic model has no
    // such slot.
    const int slots = family == Family::kLogistic ? ma : ma + 1;  // the K slot
    // The first call evaluates the starting vector, giving later trials an alpha, a beta and a sum
    // of squares to be compared with.
    if (*lambda < 0) {
        *lambda = 0.001;
        curvature<L>(family, t, y, sigma, n, a, ma, n_components, mfit, alpha, work.beta,
                     &work.merit, &work.squares);
        for (int j = 0; j < L; ++j) work.solution[j][0] = 0;
    }
    // The damping goes into the copy in covar, never into alpha, so a rejected step can be retried
    // from the same curvature. With lambda 0.001 a diagonal entry of 200 becomes 200.2.
    for (int j = 0; j < mfit; ++j) {
        for (int k = 0; k < mfit; ++k) covar[j][k] = alpha[j][k];
        covar[j][j] *= 1.0 + *lambda;
        work.solution[j][0] = work.beta[j];
    }
    solve<L>(family, covar, mfit, work.solution, 1);
    // Copied out because work.solution is filled afresh on each call.
    for (int j = 0; j < mfit; ++j) work.step[j] = work.solution[j][0];
    // The closing call solves the undamped system and spreads the result over all ma parameters.
    // It leaves a, alpha and chisq as they were.
    if (*lambda == 0) {
        pkengine::expand_covariance<L>(covar, ma, mfit);
        return 0;
    }
    // Copying all slots first carries the parameters beyond mfit, which are held fixed, into the
    // trial vector.
    for (int j = 0; j < slots; ++j) work.trial[j] = a[j];
    for (int j = 0; j < mfit; ++j) work.trial[j] = a[j] + work.step[j];
    // The logistic amplitude is kept at least 1e-25 away from zero with its sign preserved.
    if (family == Family::kLogistic && n > 0) {
        if (ma > 1 && std::fabs(work.trial[1]) < 1e-25)
            work.trial[1] = work.trial[1] < 0 ? -1e-25 : 1e-25;
        // The midpoint is held between the first and last times, which relies on t being in
        // ascending order.
        if (ma > 3) work.trial[3] = std::max(work.trial[3], t[0]);
        if (ma > 3) work.trial[3] = std::min(work.trial[3], t[n - 1]);
    }
    double squares = 0;
    // The trial's curvature and beta land in covar and work.step, whose earlier contents are no
    // longer needed, so accepting the step is a plain copy.
    curvature<L>(family, t, y, sigma, n, work.trial, ma, n_components, mfit, covar, work.step,
                 chisq, &squares);
    // The comparison is strict: an equal or NaN sum of squares counts as a rejection. From 0.001,
    // lambda goes to 0.0001 on success and to 0.01 on rejection.
    if (squares < work.squares) {
        if (family == Family::kLogistic)
            *lambda /= 10.0;
        else
            *lambda *= 0.1;
        work.merit = *chisq;
        work.squares = squares;
        for (int j = 0; j < mfit; ++j) {
            for (int k = 0; k < mfit; ++k) alpha[j][k] = covar[j][k];
            work.beta[j] = work.step[j];
        }
        // The K slot is copied too, so K keeps matching the accepted a[0].
        for (int j = 0; j < slots; ++j) a[j] = work.trial[j];
    } else {
        *lambda *= 10.0;
        *chisq = work.merit;
    }
    return 0;
}

}  // namespace

extern "C" {

int LGC_LMStep(const double* t, const double* y, const double* sigma, int n, double* a, int ma,
               int mfit, double covar[][4], double alpha[][4], double* chisq, double* lambda) {
    return lm_step<4>(Family::kLogistic, lgc_work, t, y, sigma, n, a, ma, 0, mfit, covar, alpha,
                      chisq, lambda);
}

// Limiting ma to 3 keeps K within the four values of a.
int FRAP_LMStep(const double* t, const double* y, const double* sigma, int n, double* a, int ma,
                int mfit, double covar[][4], double alpha[][4], double* chisq, double* lambda) {
    return lm_step<4>(Family::kRecovery, frap_work, t, y, sigma, n, a, std::min(ma, 3), 0, mfit,
                      covar, alpha, chisq, lambda);
}

// The model reads K from a[2N + 1] while the builder writes it to a[ma], so ma has to be 2N + 1:
// for two components ma is 5 and K is a[5].
int FRAP_N_LMStep(const double* t, const double* y, const double* sigma, int n, double* a, int ma,
                  int N, int mfit, double covar[][8], double alpha[][8], double* chisq,
                  double* lambda) {
    return lm_step<8>(Family::kRecoveryN, frap_n_work, t, y, sigma, n, a, std::min(ma, 7), N, mfit,
                      covar, alpha, chisq, lambda);
}

int LGC_LMCurvature(const double* t, const double* y, const double* sigma, int n, double* a, int ma,
                    int mfit, double alpha[][4], double* beta, double* chisq) {
    curvature<4>(Family::kLogistic, t, y, sigma, n, a, ma, 0, mfit, alpha, beta, chisq);
    return 0;
}

// Here ma is not limited, and a[ma] is overwritten with K.
int FRAP_LMCurvature(const double* t, const double* y, const double* sigma, int n, double* a,
                     int ma, int mfit, double alpha[][4], double* beta, double* chisq) {
    curvature<4>(Family::kRecovery, t, y, sigma, n, a, ma, 0, mfit, alpha, beta, chisq);
    return 0;
}

int FRAP_N_LMCurvature(const double* t, const double* y, const double* sigma, int n, double* a,
                       int ma, int N, int mfit, double alpha[][8], double* beta, double* chisq) {
    curvature<8>(Family::kRecoveryN, t, y, sigma, n, a, ma, N, mfit, alpha, beta, chisq);
    return 0;
}

void LGC_gaussj(double A[][4], int n, double B[][4], int m) {
    solve<4>(Family::kLogistic, A, n, B, m);
}
void FRAP_gaussj(double A[][4], int n, double B[][4], int m) {
    solve<4>(Family::kRecovery, A, n, B, m);
}
void FRAP_N_gaussj(double A[][8], int n, double B[][8], int m) {
    solve<8>(Family::kRecoveryN, A, n, B, m);
}
// Returns the style in force before, so a caller can put it back. Any value other than 1 selects
// style 0.
int PK_SetSolverStyle(int style) {
    const int previous = solver_style;
    solver_style = style == 1 ? 1 : 0;
    return previous;
}

int GN_gaussj(double A[][9], int n, double B[][9], int m) {
    if (solver_style == 1) {
        pkengine::gauss_jordan<9>(A, n, B, m, "GAUSSJ", "%s: row, col search problem (%d, %d).\n",
                                  pkengine::PivotTie::kLastWins);
        return 0;
    }
    pkengine::gauss_jordan<9>(A, n, B, m, "GN_gaussj", "%s: row, col search problem (%d, %d).\n");
    return 0;
}

void LGC_ExpandCovariance(double covar[][4], int ma, int mfit) {
    pkengine::expand_covariance<4>(covar, ma, mfit);
}
void FRAP_ExpandCovariance(double covar[][4], int ma, int mfit) {
    pkengine::expand_covariance<4>(covar, ma, mfit);
}
void FRAP_N_ExpandCovariance(double covar[][8], int ma, int mfit) {
    pkengine::expand_covariance<8>(covar, ma, mfit);
}
void GN_ExpandCovariance(double covar[][9], int ma, int mfit) {
    pkengine::expand_covariance<9>(covar, ma, mfit);
}

}  // extern "C"
