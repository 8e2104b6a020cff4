// Response models, K from the post-bleach fraction, the half-time ratio,
// the angle helper and the residual statistics of a fitted curve.

#include <algorithm>
#include <cmath>

#include "pk_series.hpp"
#include "pkengine/fit_terms.hpp"
#include "pkengine/pk_models.h"

namespace {

constexpr double kTwoPi = 6.283185307;

// For wx = 2, wy = 3 and D = 0.5 this is 6 / 2 = 3. D must not be zero.
double tau_of(double wx, double wy, double D) {
    return wx * wy / (4.0 * D);
}

// Forward differences of `model` over the first mfit parameters; a zero
// step gives a zero derivative.
template <typename Model, typename Step>
void forward_differences(Model model, const double* a, int count, int mfit, double base, Step step,
                         double* derivs) {
    // The model runs on this copy, so count has to cover every index it reads, K included.
    double copy[16];
    for (int i = 0; i < count && i < 16; ++i) copy[i] = a[i];
    for (int j = 0; j < mfit && j < 16; ++j) {
        const double h = step(j);
        // A zero step marks a parameter to be held, and skipping it also avoids dividing by zero.
        if (h == 0) {
            derivs[j] = 0;
            continue;
        }
        copy[j] += h;
        derivs[j] = (model(copy) - base) / h;
        // Restored from a, not by subtracting h, so no rounding error carries over to the next
        // parameter.
        copy[j] = a[j];
    }
}

}  // namespace

extern "C" {

// Sets up the series anew on each call; the one-component curvature builder instead keeps a single
// series for all its points.
double FRAP_RecoverySeries(double t, double K, double tau) {
    return pkengine::RecoverySeries(K)(t, tau);
}

// The order is F0, mobile fraction, tau, K. With F0 = 0.2, a fraction of 0.5 and a series value of
// 0.8 the result is 0.4 + 0.1 = 0.5.
int FRAP_Model(double t, const double* a, double* value) {
    *value = a[1] * FRAP_RecoverySeries(t, a[3], a[2]) + (1.0 - a[1]) * a[0];
    return 0;
}

// F0 comes first, then a fraction and tau pair per component, then K. For N = 2 the fractions are
// a[1] and a[3], the taus a[2] and a[4], and K is a[5].
int FRAP_N_Model(double t, const double* a, int N, double* value) {
    // Without components the response stays at F0, and K is not read.
    if (N < 1) return *value = a[0], 0;
    const double K = a[2 * N + 1];
    double fractions = 0, recovery = 0;
    for (int c = 0; c < N; ++c) {
        const double f = a[1 + 2 * c];
        fractions += f;
        recovery += f * FRAP_RecoverySeries(t, K, a[2 + 2 * c]);
    }
    *value = (1.0 - fractions) * a[0] + recovery;
    return 0;
}

int FRAP_EvalRecovery(double wx, double wy, double D, double Mf, double F0, double K, double t,
                      double* value) {
    const double a[4] = {F0, Mf, tau_of(wx, wy, D), K};
    return FRAP_Model(t, a, value);
}

int FRAP_N_EvalRecovery(const double* D, const double* f, int N, double wx, double wy, double F0,
                        double K, double t, double* value) {
    if (N < 1) return *value = F0, 0;
    double fractions = 0, recovery = 0;
    for (int c = 0; c < N; ++c) {
        fractions += f[c];
        recovery += f[c] * FRAP_RecoverySeries(t, K, tau_of(wx, wy, D[c]));
    }
    *value = (1.0 - fractions) * F0 + recovery;
    return 0;
}

// The mobile and immobile parts are mixed on the transformed scale, where the recovery series
// applies, and the sum is then turned back into an activation.
int PA_EvalActivation(double wx, double wy, double D, double f, double A0, double K, double M,
                      double t, double* value) {
    const double x = (1.0 - f) * PA_ActivationTransform(1, A0, M) +
                     f * FRAP_RecoverySeries(t, K, tau_of(wx, wy, D));
    *value = PA_ActivationTransform(-1, x, M);
    return 0;
}

int PA_N_EvalActivation(const double* D, const double* f, int N, double wx, double wy, double A0,
                        double K, double M, double t, double* value) {
    double fractions = 0, recovery = 0;
    for (int c = 0; c < N; ++c) {
        fractions += f[c];
        recovery += f[c] * FRAP_RecoverySeries(t, K, tau_of(wx, wy, D[c]));
    }
    const double x = (1.0 - fractions) * PA_ActivationTransform(1, A0, M) + recovery;
    *value = PA_ActivationTransform(-1, x, M);
    return 0;
}

// At t = a[3] the exponent is zero and the value is a[0] + a[1] / 2. Beyond 40 either way the
// curve has practically reached its level, and the cut keeps exp from overflowing.
int LGC_Model(double t, const double* a, double* value) {
    const double x = -a[2] * (t - a[3]);
    if (x < -40)
        *value = a[0] + a[1];
    else if (x > 40)
        *value = a[0];
    else
        *value = a[0] + a[1] / (std::exp(x) + 1.0);
    return 0;
}

// The LGC_Model curve with amplitude R1 / R2 and rate R1, so R2 must not be zero. R1 = 0.5 and R2
// = 0.25 climb from base to base + 2.
int LGC_EvalResponse(double base, double R1, double R2, double halfTime, double t, double* value) {
    const double x = -R1 * (t - halfTime);
    if (x < -40)
        *value = base + R1 / R2;
    else if (x > 40)
        *value = base;
    else
        *value = base + R1 / ((std::exp(x) + 1.0) * R2);
    return 0;
}

// A peak of height a[1] over the base a[0], centred at (a[2], a[3]); a[4] multiplies the squared
// distance. Where the exponent reaches 40 in size, only the base is returned.
int GN_Model(double x, double y, const double* a, double* value) {
    const double r2 = (x - a[2]) * (x - a[2]) + (y - a[3]) * (y - a[3]);
    const double arg = r2 * a[4];
    *value = std::fabs(arg) < 40 ? a[0] + a[1] * std::exp(-arg) : a[0];
    return 0;
}

// K in a[3] is taken as given: moving F0 does not work it out again, so the first derivative is at
// constant K.
int FRAP_ModelDerivs(double t, const double* a, int mfit, double* value, double* derivs) {
    FRAP_Model(t, a, value);
    auto model = [t](const double* v) {
        double y;
        FRAP_Model(t, v, &y);
        return y;
    };
    forward_differences(
        model, a, 4, mfit, *value, [](int) { return 1e-6; }, derivs);
    return 0;
}

// Parameters from index 5 on get a zero step and so a zero derivative. With two components that
// holds K, which sits at index 5.
int FRAP_N_ModelDerivs(double t, const double* a, int N, int mfit, double* value, double* derivs) {
    FRAP_N_Model(t, a, N, value);
    auto model = [t, N](const double* v) {
        double y;
        FRAP_N_Model(t, v, N, &y);
        return y;
    };
    forward_differences(
        model, a, 2 * (N > 0 ? N : 0) + 2, mfit, *value, [](int j) { return j < 5 ? 1e-6 : 0.0; },
        derivs);
    return 0;
}

int LGC_ModelDerivs(double t, const double* a, int mfit, double* value, double* derivs) {
    LGC_Model(t, a, value);
    auto model = [t](const double* v) {
        double y;
        LGC_Model(t, v, &y);
        return y;
    };
    static const double kSteps[4] = {1e-4, 1e-5, 1e-5, 1e-4};
    forward_differences(
        model, a, 4, mfit, *value, [](int j) { return j < 4 ? kSteps[j] : 0.0; }, derivs);
    return 0;
}

// Closed-form derivatives of GN_Model with the same cut at 40, so value and slopes agree in the
// flat region. A zero height takes that branch too, because derivs[1] divides by a[1].
int GN_ModelDerivs(double x, double y, const double* a, double derivs[5]) {
    const double r2 = (x - a[2]) * (x - a[2]) + (y - a[3]) * (y - a[3]);
    const double arg = r2 * a[4];
    if (!(std::fabs(arg) < 40) || a[1] == 0) {
        derivs[0] = 1;
        derivs[1] = derivs[2] = derivs[3] = derivs[4] = 0;
        return 0;
    }
    const double g = a[1] * std::exp(-arg);
    derivs[0] = 1;
    derivs[1] = g / a[1];
    derivs[2] = 2 * a[4] * (x - a[2]) * g;
    derivs[3] = 2 * a[4] * (y - a[3]) * g;
    derivs[4] = -r2 * g;
    return 0;
}

// Direction 1 maps a to (M - a) / (M - 1), other directions map back. With M = 5, a = 2 gives d =
// 4/3 and the result 0.75; going back, q = 4/3 and (20/3 - 4) / (4/3) = 2.
double PA_ActivationTransform(int direction, double a, double M) {
    if (direction > 0) {
        // An activation at or above M has no positive image, so a tiny positive value stands for
        // it.
        if (!(M > a)) return 1e-20;
        const double d = (a - 1.0) / (M - a) + 1.0;
        return d == 0 ? 1.0 : 1.0 / d;
    }
    // Values of zero or less would break the reciprocal; with 1e20 in its place the result is
    // practically M.
    const double q = a > 0 ? 1.0 / a : 1e20;
    return (q * M - M + 1.0) / q;
}

// Solves (1 - exp(-K)) / K = F0 for K. The table gives a start for every 0.05 of F0, and the
// search then moves upward from it in steps of 2e-6.
double FRAP_KFromFraction(double F0, double tolerance) {
    static const double kTable[20] = {10.0,    9.99855, 6.65766, 4.96486, 3.92052, 3.19694, 2.65652,
                                      2.23154, 1.88467, 1.59357, 1.34395, 1.12622, 0.93366, 0.7614,
                                      0.60583, 0.46419, 0.33432, 0.21453, 0.10346, 0.10346};
    // Must come before the conversion to int, which is undefined for NaN.
    if (std::isnan(F0)) return 10.0;
    const double x = 20.0 * F0;
    double K;
    if (x >= 20.0) {
        K = 0.10346;
    } else {
        // For F0 = 0.23, x is 4.6 and i is 4, so K starts at 3.92052 + 0.6 * (3.19694 - 3.92052),
        // about 3.48637. The conversion drops the fraction towards zero, so the index turns
        // negative only from F0 = -0.05 downwards.
        const int i = int(x);
        if (i < 0) return 10.0;
        K = kTable[i];
        if (i <= 17) K += (x - i) * (kTable[i + 1] - kTable[i]);
    }
    // The climb by 2e-6 stops at the first grid point whose f is within the
    // tolerance (or below F0), or at K = 10. f falls with K, so the stop
    // test is monotone along the grid: Newton's method (from the left on a
    // convex f, so it never passes the root) finds where f meets
    // F0 + tolerance, and a few tests settle the grid point.
    constexpr double kStep = 2e-6;
    // K must not be zero here; the smallest start, 0.10346, sees to that.
    auto f = [](double k) { return (1.0 - std::exp(-k)) / k; };
    auto stops = [&](double k) {
        const double v = f(k);
        return !(std::fabs(F0 - v) > tolerance && v > F0 && k < 10.0);
    };
    if (stops(K)) return K;
    const double start = K;
    auto at = [&](long long j) { return start + double(j) * kStep; };
    // Lies at or past K = 10, where the stop test holds, which bounds the upward walk.
    const long long last = (long long)std::ceil((10.0 - start) / kStep) + 1;
    double root = start;
    for (int i = 0; i < 8 && root < 10.0; ++i) {
        const double e = std::exp(-root);
        const double slope = (e * (root + 1.0) - 1.0) / (root * root);
        const double next = root - ((1.0 - e) / root - (F0 + tolerance)) / slope;
        // Written as a negation so that a NaN ends the loop as well as a step that no longer
        // advances.
        if (!(next > root)) break;
        const bool settled = next - root < 0.1 * kStep;
        root = next;
        if (settled) break;
    }
    // The start itself has already failed the stop test, so the search begins at grid point 1.
    // Rounding can put the estimate slightly off, so one loop walks up to a stopping point and the
    // other back to the first one.
    long long j = std::clamp((long long)std::ceil((root - start) / kStep), 1LL, last);
    while (j < last && !stops(at(j))) ++j;
    while (j > 1 && stops(at(j - 1))) --j;
    return at(j);
}

// The ratio of two nine-term sums that differ only in the weight 2n / (n + 1). That weight is 1
// for n = 1 and 1.5 for n = 3.
double FRAP_HalfTimeRatio(double F0, double tau, double t, double tolerance) {
    // A vanishing tau would make v blow up, so the ratio is set to 1.
    if (tau < 1e-30) return 1.0;
    const double v = 2.0 * t / tau;
    const double K = FRAP_KFromFraction(F0, tolerance);
    double power = 1, factorial = 1, sum = 0, weighted = 0;
    for (int n = 1; n <= 9; ++n) {
        // Power and factorial are carried from term to term, holding (-K)^n and n!.
        power *= -K;
        factorial *= n;
        const double term = power / (factorial * ((1.0 + v) * n + 1.0));
        sum += term;
        weighted += (2.0 * n / (n + 1.0)) * term;
    }
    return sum / weighted;
}

// Drops whole turns, then shifts by at most one half turn, since an axis looks the same after one.
// 7.0 becomes about 0.7168, and 3.0 becomes about -0.1416.
double PK_NormalizeAngle(double angle) {
    const double q = std::trunc(angle / kTwoPi);
    // Angles within one turn skip this, which spares them the rounding of a division and
    // multiplication.
    if (q != 0) angle = (angle / kTwoPi - q) * kTwoPi;
    if (angle > 1.570796327)
        angle -= 3.141592654;
    else if (angle < -1.570796327)
        angle += 3.141592654;
    return angle;
}

}  // extern "C"

namespace {

// The residual statistics of response - model over the analysed post-event
// points.
template <typename Model>
int residual_statistics(const PKAnalysisOptions* o, Model model, double errors[4]) {
    return pkengine::residual_statistics(o->times, o->response, o->preCount, o->lastIndex, model,
                                         errors);
}

}  // namespace

extern "C" {

int FRAP_FitErrors(PKAnalysisOptions* o, int site) {
    // The range tests come first so that siteKind is not read out of bounds; a site outside the
    // range is treated as recovery.
    const bool activation = site >= 0 && site < PK_MAX_SITES && o->siteKind[site] == 1;
    return residual_statistics(
        o,
        [o, activation](double t) {
            double y;
            if (activation)
                PA_EvalActivation(o->BeamRadiusX, o->BeamRadiusY, o->diffusionCoeff[0],
                                  o->mobileFraction[0], o->activationAtT0, o->bleachK,
                                  o->MaxActFactor, t, &y);
            else
                FRAP_EvalRecovery(o->BeamRadiusX, o->BeamRadiusY, o->diffusionCoeff[0],
                                  o->mobileFraction[0], o->postBleachFraction, o->bleachK, t, &y);
            return y;
        },
        o->fitErrors);
}

int FRAP_N_FitErrors(PKAnalysisOptions* o, int site) {
    int n = site >= 0 && site < PK_MAX_SITES ? o->siteComponents[site] : 1;
    // Limits the count to one or two components: a stored 0 becomes 1 and a stored 5 becomes 2.
    n = n < 1 ? 1 : (n > 2 ? 2 : n);
    return residual_statistics(
        o,
        [o, n](double t) {
            double y;
            FRAP_N_EvalRecovery(o->diffusionCoeff, o->mobileFraction, n, o->BeamRadiusX,
                                o->BeamRadiusY, o->postBleachFraction, o->bleachK, t, &y);
            return y;
        },
        o->fitErrors);
}

// The site is ignored, and the results go to lgcErrors, so they do not overwrite the fitErrors of
// the other two models.
int LGC_FitErrors(PKAnalysisOptions* o, int) {
    return residual_statistics(
        o,
        [o](double t) {
            double y;
            LGC_EvalResponse(o->lgcBase, o->lgcRate1, o->lgcRate2, o->lgcHalfTime, t, &y);
            return y;
        },
        o->lgcErrors);
}

}  // extern "C"
