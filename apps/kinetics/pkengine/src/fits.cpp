// Recovery, activation and logistic fits of a site's response, and the
// model curves for graphs.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pk_internal.hpp"
#include "pkengine/pk_lmfit.h"
#include "pkengine/fit_terms.hpp"
#include "pkengine/pk_models.h"
#include "pkengine/pk_results.h"

namespace {

using pkengine::message;

// The recovery and activation results back to their defaults.
void reset_recovery_results(PKAnalysisOptions* o) {
    // A scratch record supplies the defaults, and only the result fields are copied back. Running
    // PK_InitOptions on the caller's record itself would set its names and arrays to NULL and lose
    // the series being fitted.
    PKAnalysisOptions d{};
    PK_InitOptions(&d);
    o->fitDone = d.fitDone;
    o->postBleachFraction = d.postBleachFraction;
    o->bleachedFraction = d.bleachedFraction;
    o->bleachK = d.bleachK;
    o->activationAtT0 = d.activationAtT0;
    for (int k = 0; k < 2; ++k) {
        o->mobileFraction[k] = d.mobileFraction[k];
        o->timeConstant[k] = d.timeConstant[k];
        o->halfTimeRatio[k] = d.halfTimeRatio[k];
        o->halfTime[k] = d.halfTime[k];
        o->diffusionCoeff[k] = d.diffusionCoeff[k];
        o->componentMark[k] = d.componentMark[k];
        o->activationFinal[k] = d.activationFinal[k];
        o->activatedFraction[k] = d.activatedFraction[k];
    }
    o->fitMerit = d.fitMerit;
    for (int k = 0; k < 4; ++k) o->fitErrors[k] = d.fitErrors[k];
}

// Touches the logistic results only, so recovery numbers already in the record survive a logistic
// fit.
void reset_logistic_results(PKAnalysisOptions* o) {
    PKAnalysisOptions d{};
    PK_InitOptions(&d);
    o->lgcBase = d.lgcBase;
    o->lgcRate1 = d.lgcRate1;
    o->lgcRate2 = d.lgcRate2;
    o->lgcHalfTime = d.lgcHalfTime;
    o->lgcMerit = d.lgcMerit;
    for (int k = 0; k < 4; ++k) o->lgcErrors[k] = d.lgcErrors[k];
}

// Parallel arrays of one length: entry i of each describes the same time point.
struct Points {
    std::vector<double> x, y, sigma;
};

// The post-event points of a recovery or activation fit; an activation
// site first settles MaxActFactor (raise: 1.05 single, 1.01 multi).
bool recovery_points(PKAnalysisOptions* o, int site, double raise, Points& p) {
    // At least one point is guaranteed to the caller on success, which starting_values relies on
    // when it reads the first and last entries. The sum check keeps the reads below from running
    // past the nt entries of times and response.
    const int n = o->postCount;
    if (n < 1 || !o->times || !o->response || o->preCount + n > o->nt) {
        message(o, PK_MSG_INFO, "No points found for FRAP curve-fitting.\n");
        return false;
    }
    // An allocation failure becomes a message and a false return here, so that no exception leaves
    // through the C interface of the fits.
    try {
        p.x.resize(size_t(n));
        p.y.resize(size_t(n));
        p.sigma.resize(size_t(n));
    } catch (const std::bad_alloc&) {
        message(o, PK_MSG_INFO, "Unable to allocate memory for FRAP curve-fitting.\n");
        return false;
    }
    const bool activation = o->siteKind[site] == 1;
    const double first = o->response[o->preCount];
    if (activation) {
        // A factor below 1.01 counts as not set and becomes four times the first post-event
        // response: 2.0 gives 8.0. A set factor below that response is lifted just above it: with
        // 2.5 set and a response of 3.0, the single fit stores 3.15. The value stays in the record
        // because derive_activation must undo the transform with the same factor.
        if (o->MaxActFactor < 1.01) o->MaxActFactor = 4.0 * first;
        if (first > o->MaxActFactor) o->MaxActFactor = first * raise;
    }
    // The clamp makes lastIndex a valid index whatever its value; the time found there is the
    // scale for the sigmas.
    const int last = std::clamp(o->lastIndex, 0, o->nt - 1);
    for (int i = 0; i < n; ++i) {
        const double r = o->response[o->preCount + i];
        p.x[size_t(i)] = o->times[o->preCount + i];
        // Activation responses are mapped onto the recovery scale so that one model fits both
        // kinds of site. A response of zero or less skips the transform and enters as 0.
        p.y[size_t(i)] =
            activation ? (r > 0 ? PA_ActivationTransform(1, r, o->MaxActFactor) : 0.0) : r;
        // Times just before the event or a last time of 0 give no number.
        const double s = 0.01 * std::pow(p.x[size_t(i)] / o->times[last], 0.1);
        // Sigma grows slowly with time, so early points weigh more: a point at the last time gets
        // 0.01, one at 1/1024 of it gets 0.005. A point exactly at time 0 would get a sigma of
        // zero, which the fit cannot divide by, hence the test for s > 0.
        p.sigma[size_t(i)] = std::isfinite(s) && s > 0 ? s : 0.01;
    }
    return true;
}

// F0, f1, tau1 from the points.
void starting_values(const Points& p, double* a) {
    // The last point below the midway level sets tau, since the loop does not stop at the first.
    // Responses 0.2, 0.4, 0.6, 0.8 at times 0, 1, 2, 3 have a midway level of 0.5 and give tau 1.
    // Without such a point, as on a flat curve, the middle of the time range stays.
    const size_t n = p.x.size();
    a[0] = p.y[0];
    a[1] = p.y[n - 1];
    a[2] = (p.x[0] + p.x[n - 1]) / 2;
    const double half = (a[0] + a[1]) / 2;
    for (size_t i = 0; i < n; ++i)
        if (p.y[i] < half) a[2] = p.x[i];
}

// Reads postBleachFraction and the beam radii from the record, so accept_common has to store the
// fitted F0 before this is called.
void set_component(PKAnalysisOptions* o, int k, double f, double tau) {
    o->mobileFraction[k] = f;
    o->timeConstant[k] = tau;
    const pkengine::ComponentTerms terms =
        pkengine::component_terms(o->postBleachFraction, tau, o->BeamRadiusX, o->BeamRadiusY);
    o->halfTimeRatio[k] = terms.halfTimeRatio;
    o->halfTime[k] = terms.halfTime;
    o->diffusionCoeff[k] = terms.diffusion;
    o->componentMark[k] = 99999.0;
}

// The reported K is recomputed from the fitted F0; the one used during the fit came from the
// estimated F0.
void accept_common(PKAnalysisOptions* o, double F0) {
    o->fitDone = 1;
    o->postBleachFraction = F0;
    o->bleachedFraction = 1 - F0;
    o->bleachK = FRAP_KFromFraction(F0, 5e-5);
}

// Does nothing for sites that are not activation sites. It takes F0 back to the activation scale,
// then lets each component decay from there towards 1 by its mobile fraction: a start of 3.0 with
// a fraction of 0.8 ends at 3.0 - 0.8 * 2.0 = 1.4.
void derive_activation(PKAnalysisOptions* o, int site, int N) {
    if (o->siteKind[site] != 1) return;
    o->activationAtT0 = PA_ActivationTransform(-1, o->postBleachFraction, o->MaxActFactor);
    for (int k = 0; k < N; ++k) {
        o->activatedFraction[k] = o->mobileFraction[k];
        o->activationFinal[k] = o->activationAtT0 - o->mobileFraction[k] * (o->activationAtT0 - 1);
    }
}

void print_components(const PKAnalysisOptions* o, int N) {
    for (int k = 0; k < N; ++k)
        message(o, PK_MSG_INFO, "%d: %.3e %.2f %.2f\n", k + 1, o->diffusionCoeff[k], o->halfTime[k],
                o->mobileFraction[k]);
}

// The two pre-event points of a generated recovery curve and its x grid.
void recovery_grid(double* x, int count, double start, double end) {
    // A start of -10 gives pre-event points at -10 and -1e-5; a start of 0 puts both at -1e-5.
    // Both stay negative, ahead of the model points, which begin at 0.
    x[0] = start < 0 ? start : -1e-5;
    x[1] = std::fabs(start) + x[0] < 0 ? std::fabs(start) + x[0] : -1e-5;
    // With end 60 and count 62 the step is 1 and the model points run from 0 to 59. The count must
    // exceed 2, which the callers ensure by asking allocate_curve for a minimum of 4.
    const double step = std::fabs(end) / (count - 2);
    for (int i = 2; i < count; ++i) x[i] = (i - 2) * step;
}

// On success the caller owns both arrays and releases them with free. A count or pointer that is
// refused leaves *x and *y as they were; a failed allocation sets both to NULL.
bool allocate_curve(const PKAnalysisOptions* o, const char* name, int count, int minimum,
                    double** x, double** y) {
    if (count < minimum) {
        message(o, PK_MSG_WARNING, "%s: at least %d data points are required.\n", name, minimum);
        return false;
    }
    if (!x || !y) {
        // Only the logistic generator's name starts with L, and its message also prints the two
        // pointers.
        if (name[0] == 'L')
            message(o, PK_MSG_WARNING, "%s: invalid data pointers (%ld/%ld).\n", name, long(x),
                    long(y));
        else
            message(o, PK_MSG_WARNING, "%s: invalid data pointers.\n", name);
        return false;
    }
    *x = static_cast<double*>(std::malloc(sizeof(double) * size_t(count)));
    *y = static_cast<double*>(std::malloc(sizeof(double) * size_t(count)));
    // One of the two allocations may have succeeded, so both are freed; free accepts NULL.
    if (!*x || !*y) {
        std::free(*x);
        std::free(*y);
        *x = *y = nullptr;
        message(o, PK_MSG_WARNING, "%s: unable to allocate memory.\n", name);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

// Estimates F0, Mf and tau from the points, refines them in up to ten rounds of 30
// Levenberg-Marquardt steps, then stores the derived results, the fit statistics and the report
// section. A fit that does not converge still writes its section and returns 0; only missing
// points or memory return 1.
int PK_FitResponse(PKAnalysisOptions* o, int site) {
    site = std::clamp(site, 0, PK_MAX_SITES - 1);
    if (o->Verbose) message(o, PK_MSG_INFO, "Fitting the response data...\n");
    reset_recovery_results(o);
    Points p;
    if (!recovery_points(o, site, 1.05, p)) return 1;
    const int n = int(p.x.size());
    double a[4];
    starting_values(p, a);
    a[3] = FRAP_KFromFraction(a[0], 5e-5);
    double covar[4][4] = {}, alpha[4][4] = {};
    double lambda = -1;
    bool accepted = false;
    for (int failed = 0; failed < 10 && !accepted;) {
        lambda = -1;
        bool moved = false;
        for (int step = 0; step < 30; ++step) {
            // A negative lambda marks the start of a round and is compared as 0.001. A lambda that
            // drops during a step is taken as the sign that the step improved the fit.
            const double before = lambda < 0 ? 0.001 : lambda;
            FRAP_LMStep(p.x.data(), p.y.data(), p.sigma.data(), n, a, 3, 3, covar, alpha,
                        &o->fitMerit, &lambda);
            moved = moved || lambda < before;
        }
        if (!moved) break;  // still the starting values; another attempt repeats it
        // A fraction above 10 is rejected as a runaway fit. The next round goes on from the
        // current parameters with lambda started afresh.
        if (a[1] <= 10.0) {
            accepted = true;
            accept_common(o, a[0]);
            set_component(o, 0, a[1], a[2]);
            derive_activation(o, site, 1);
        } else {
            ++failed;
        }
    }
    // The closing call with lambda 0 gets a copy of the merit, so the reported fitMerit stays that
    // of the fit.
    lambda = 0;
    double merit = o->fitMerit;
    FRAP_LMStep(p.x.data(), p.y.data(), p.sigma.data(), n, a, 3, 3, covar, alpha, &merit, &lambda);
    if (!accepted) {
        message(o, PK_MSG_WARNING, "Recovery fit of site %d did not converge.\n", site + 1);
        // Clears the merit the steps wrote into the record, so that the section shows defaults and
        // not the remains of a failed fit.
        reset_recovery_results(o);
    }
    FRAP_FitErrors(o, site);
    if (o->siteKind[site] == 1)
        PA_WriteResults(o, site);
    else
        FRAP_WriteResults(o, site);
    return 0;
}

int FRAP_N_FitRecovery(PKAnalysisOptions* o, int site) {
    site = std::clamp(site, 0, PK_MAX_SITES - 1);
    if (o->Verbose) message(o, PK_MSG_INFO, "Fitting the recovery data...\n");
    const int N = o->siteComponents[site];
    // Four or more components stop here, since 2 * 4 + 1 = 9; three give 7 and are refused by the
    // next check. The result arrays of the record hold two components.
    if (2 * N + 1 >= 9) {
        message(o, PK_MSG_ERROR, "Internal CT error. Too many multi-component FRAP parameters.\n");
        return 1;
    }
    if (N < 1 || N > 2) {
        message(o, PK_MSG_ERROR, "%d is an invalid number of diffusion components.\n", N);
        return 1;
    }
    reset_recovery_results(o);
    Points p;
    if (!recovery_points(o, site, 1.01, p)) return 1;
    const int n = int(p.x.size()), ma = 2 * N + 1;
    double a[8] = {};
    starting_values(p, a);
    // The parameters lie as F0, f1, tau1, f2, tau2, K. The second component starts slightly off
    // the first, for example 0.8 and 10 s against 0.762 and 10.5 s, because identical components
    // have identical derivatives and the fit could not separate them.
    for (int k = 2; k <= N; ++k) {
        a[2 * k - 1] = a[1] / (1 + 0.05 * (k - 1));
        a[2 * k] = a[2] * (1 + 0.05 * (k - 1));
    }
    a[ma] = FRAP_KFromFraction(a[0], 5e-5);
    double covar[8][8] = {}, alpha[8][8] = {};
    double lambda = -1;
    bool accepted = false;
    for (int failed = 0; failed < 10 && !accepted;) {
        lambda = -1;
        bool moved = false;
        for (int step = 0; step < 30; ++step) {
            const double before = lambda < 0 ? 0.001 : lambda;
            FRAP_N_LMStep(p.x.data(), p.y.data(), p.sigma.data(), n, a, ma, N, ma, covar, alpha,
                          &o->fitMerit, &lambda);
            moved = moved || lambda < before;
        }
        if (!moved) break;
        if (a[1] <= 10.0) {
            accepted = true;
            accept_common(o, a[0]);
            for (int k = 0; k < N; ++k) set_component(o, k, a[2 * k + 1], a[2 * k + 2]);
            // Sorting must come before derive_activation: the activation fields are not among
            // those the sort swaps, so they have to be derived from components already in their
            // final order.
            FRAP_SortComponents(o, site);
            derive_activation(o, site, N);
        } else {
            ++failed;
        }
    }
    lambda = 0;
    double merit = o->fitMerit;
    FRAP_N_LMStep(p.x.data(), p.y.data(), p.sigma.data(), n, a, ma, N, ma, covar, alpha, &merit,
                  &lambda);
    if (!accepted) {
        message(o, PK_MSG_WARNING, "Recovery fit of site %d did not converge.\n", site + 1);
        reset_recovery_results(o);
    }
    FRAP_N_FitErrors(o, site);
    if (o->siteKind[site] == 1)
        PA_N_WriteResults(o, site);
    else
        FRAP_N_WriteResults(o, site);
    return 0;
}

// The six arrays are swapped together so that one index keeps meaning one component. The strict
// comparison leaves equal coefficients in place.
int FRAP_SortComponents(PKAnalysisOptions* o, int site) {
    site = std::clamp(site, 0, PK_MAX_SITES - 1);
    const int N = std::clamp(o->siteComponents[site], 1, 2);
    if (o->Verbose) {
        message(o, PK_MSG_INFO, "Before sort:\n");
        print_components(o, N);
    }
    for (int pass = 0; pass < N * N; ++pass)
        for (int i = 0; i < N; ++i)
            for (int j = i + 1; j < N; ++j)
                if (o->diffusionCoeff[j] > o->diffusionCoeff[i])
                    for (double* field : {o->mobileFraction, o->diffusionCoeff, o->componentMark,
                                          o->halfTimeRatio, o->timeConstant, o->halfTime})
                        std::swap(field[i], field[j]);
    if (o->Verbose) {
        message(o, PK_MSG_INFO, "After sort:\n");
        print_components(o, N);
    }
    return 0;
}

// Unlike the recovery fits, this one uses the pre-event points too and adds one artificial point
// at the event, hence count + 1 entries.
int LGC_FitResponse(PKAnalysisOptions* o, int site) {
    site = std::clamp(site, 0, PK_MAX_SITES - 1);
    if (o->Verbose) message(o, PK_MSG_INFO, "Fitting the response data...\n");
    reset_logistic_results(o);
    const int pre = o->preCount, count = o->preCount + o->postCount;
    if (count < 1 || pre < 0 || count > o->nt || !o->times || !o->response) {
        message(o, PK_MSG_INFO, "No points found for LGC curve-fitting.\n");
        return 1;
    }
    const int n = count + 1;
    std::vector<double> x, y, sigma;
    try {
        x.resize(size_t(n));
        y.resize(size_t(n));
        sigma.resize(size_t(n));
    } catch (const std::bad_alloc&) {
        message(o, PK_MSG_INFO, "Unable to allocate memory for LGC curve-fitting.\n");
        return 1;
    }
    double pre_sum = 0;
    for (int j = 0; j < pre; ++j) pre_sum += o->response[j];
    // Times are shifted by 100, and index pre takes the artificial point at 100 with the mean
    // pre-event response. From there j runs one behind i. Two pre-event points at -2 and -1
    // followed by one at 0.5 become 98, 99, 100, 100.5. Without pre-event points the first
    // response stands in for the mean.
    for (int i = 0, j = 0; i < n; ++i) {
        if (i == pre) {
            x[size_t(i)] = 100.0;
            y[size_t(i)] = pre > 0 ? pre_sum / pre : o->response[0];
        } else {
            x[size_t(i)] = o->times[j] + 100.0;
            y[size_t(i)] = o->response[j];
            ++j;
        }
        // A smaller sigma pulls the curve harder: strongest for the pre-event points and the
        // artificial one, less for the next nine, least for the rest. With pre = 5 these are
        // indices 0 to 5, 6 to 14, and 15 onwards.
        sigma[size_t(i)] = i <= pre ? 2e-5 : i <= pre + 9 ? 7e-5 : 1e-4;
    }
    size_t low = 0, high = 0;
    for (size_t i = 1; i < size_t(n); ++i) {
        if (y[i] < y[low]) low = i;
        if (y[i] > y[high]) high = i;
    }
    // The half-time estimate is the time of the point nearest the middle of the range, the
    // earliest one on a tie.
    const double mid = y[low] + (y[high] - y[low]) * 0.5;
    size_t closest = 0;
    for (size_t i = 1; i < size_t(n); ++i)
        if (std::fabs(y[i] - mid) < std::fabs(y[closest] - mid)) closest = i;
    const double T = x[closest];
    double R1 = (y[high] - y[low]) * 0.01, R2 = 0.01;
    // A peak before the minimum means a falling curve. Both rates change sign, so their ratio, the
    // amplitude, stays positive: a fall from 1.0 to 0.2 gives R1 = -0.008, R2 = -0.01 and
    // amplitude 0.8.
    if (high < low) {
        R1 = -R1;
        R2 = -0.01;
    }
    double a[4] = {y[low], R1 / R2, R1, T};
    if (o->Verbose) {
        std::printf("LGC Parameter Estimates:");
        std::printf("  Base    %.2f\n", a[0]);
        std::printf("  R1 in   %.6e\n", R1);
        std::printf("  R2 out  %.6e\n", R2);
        std::printf("  T1/2    %.2f\n", T);
    }
    auto print_step = [o, &a](int attempt, int step, double lambda) {
        if (o->Verbose)
            std::printf("%2d %3d L=%5.1e Base=%6.4lf K=%6.4lf R1=%6.4lf T1/2 %6.4f x2=%6.4e\n",
                        attempt, step, lambda, a[0], a[1], a[2], a[3], o->lgcMerit);
    };
    double covar[4][4] = {}, alpha[4][4] = {};
    double lambda = -1;
    bool accepted = false;
    int attempt = 0;
    for (int failed = 0; failed < 10 && !accepted;) {
        ++attempt;
        lambda = -1;
        bool moved = false;
        for (int step = 1; step <= 30; ++step) {
            const double before = lambda < 0 ? 0.001 : lambda;
            LGC_LMStep(x.data(), y.data(), sigma.data(), n, a, 4, 4, covar, alpha, &o->lgcMerit,
                       &lambda);
            moved = moved || lambda < before;
            print_step(attempt, step, lambda);
        }
        if (!moved) break;
        // The test applies to the shifted time scale, so a half-time somewhat before the event
        // still passes.
        if (a[3] >= 1e-8) {
            accepted = true;
            o->fitDone = 1;
            // Keeps the division for lgcRate2 away from zero while preserving the sign of the
            // amplitude.
            if (std::fabs(a[1]) < 1e-25) a[1] = a[1] < 0 ? -1e-25 : 1e-25;
            o->lgcBase = a[0];
            o->lgcRate1 = a[2];
            o->lgcRate2 = a[2] / a[1];
            // Takes the shift of 100 off again: a fitted 130 is reported as 30 s after the event.
            o->lgcHalfTime = a[3] - 100;
        } else {
            // The retry moves only the half-time, to 10% beyond its estimate on the shifted scale
            // (130 becomes 143); the other parameters keep their current values.
            a[3] = 1.1 * T;
            ++failed;
        }
    }
    lambda = 0;
    double merit = o->lgcMerit;
    LGC_LMStep(x.data(), y.data(), sigma.data(), n, a, 4, 4, covar, alpha, &merit, &lambda);
    print_step(attempt, 31, lambda);
    if (!accepted) {
        message(o, PK_MSG_WARNING, "Logistic fit of site %d did not converge.\n", site + 1);
        reset_logistic_results(o);
    }
    LGC_FitErrors(o, site);
    LGC_WriteResults(o, site);
    return 0;
}

int FRAP_iGenModelRecoveryData(const PKAnalysisOptions* o, const double* D, const double* f, int N,
                               int count, double** x, double** y, double wx, double wy, double F0,
                               double start, double end) {
    if (!allocate_curve(o, "FRAP_iGenModelRecoveryData", count, 4, x, y)) return 1;
    recovery_grid(*x, count, start, end);
    // K depends on F0 alone, so one search serves the whole curve.
    const double K = FRAP_KFromFraction(F0, 5e-5);
    (*y)[0] = (*y)[1] = 1.0;
    for (int i = 2; i < count; ++i) {
        if (N < 2)
            FRAP_EvalRecovery(wx, wy, D[0], f[0], F0, K, (*x)[i], &(*y)[i]);
        else
            FRAP_N_EvalRecovery(D, f, N, wx, wy, F0, K, (*x)[i], &(*y)[i]);
    }
    return 0;
}

int PA_iGenModelRecoveryData(const PKAnalysisOptions* o, const double* D, const double* f, int N,
                             int count, double** x, double** y, double wx, double wy, double A0,
                             double M, double start, double end) {
    if (!allocate_curve(o, "PA_iGenModelRecoveryData", count, 4, x, y)) return 1;
    // K is defined for a post-bleach fraction, so the activation level A0 is first mapped to its
    // recovery equivalent. The model itself still receives A0.
    const double K = FRAP_KFromFraction(PA_ActivationTransform(1, A0, M), 5e-5);
    recovery_grid(*x, count, start, end);
    (*y)[0] = (*y)[1] = 1.0;
    for (int i = 2; i < count; ++i) {
        if (N < 2)
            PA_EvalActivation(wx, wy, D[0], f[0], A0, K, M, (*x)[i], &(*y)[i]);
        else
            PA_N_EvalActivation(D, f, N, wx, wy, A0, K, M, (*x)[i], &(*y)[i]);
    }
    return 0;
}

int LGC_iGenModelRecoveryData(const PKAnalysisOptions* o, int count, double** x, double** y,
                              double base, double R1, double R2, double halfTime, double start,
                              double end) {
    if (!allocate_curve(o, "LGC_iGenModelRecoveryData", count, 2, x, y)) return 1;
    // This curve has no separate pre-event pair, and both ends are included: 0 to 100 with 101
    // points gives a step of 1. The minimum of 2 points keeps the divisor above zero.
    const double step = std::fabs(end - start) / (count - 1);
    for (int i = 0; i < count; ++i) {
        (*x)[i] = start + i * step;
        LGC_EvalResponse(base, R1, R2, halfTime, (*x)[i], &(*y)[i]);
    }
    return 0;
}

}  // extern "C"
