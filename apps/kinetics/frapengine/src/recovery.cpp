// The recovery fits of a site (one or N components), their residual
// statistics and the ordering of the components.

#include <algorithm>
#include <cmath>
#include <vector>

#include "frap_internal.hpp"
#include "pkengine/pk_lmfit.h"
#include "pkengine/fit_terms.hpp"
#include "pkengine/pk_models.h"

namespace {

using frapengine::message;

// Parallel arrays with one entry per post-bleach point, entry 0 being the first point after the
// bleach. The fits hand their data pointers straight to the solver steps, so the three must stay
// equally long. starting_values reads entry 0 and entry n - 1 without a check, and recovery_points
// returns true only with at least one point stored.
struct Points {
    std::vector<double> t, y, sigma;
};

// The post-bleach points through the last time index; false after the
// message when there are none.
bool recovery_points(FrapEngineOptions* o, Points& p) {
    if (o->verbose) message(o, FRAP_MSG_INFO, "Fitting the recovery data...\n");
    // Both ends are inclusive and the upper one is held inside the arrays: preCount 2, lastIndex
    // 39 and nt 40 give indices 2 to 39, 38 points.
    const int from = o->preCount, to = std::min(o->lastIndex, o->nt - 1);
    if (!o->times || !o->recovery || to < from) {
        message(o, FRAP_MSG_INFO, "No points found for FRAP curve-fitting.\n");
        return false;
    }
    const double last = o->times[to];
    for (int i = from; i <= to; ++i) {
        // Sigma grows slowly with time, so early points weigh more: with a last time of 100, a
        // point at time 1 gets 0.01 * 0.01^0.1, about 0.0063, and the last one gets 0.01. A time
        // of 0 gives sigma 0 and a negative one NaN; the next line turns both into 0.01, as a zero
        // sigma would divide by zero in the fit.
        double s = 0.01 * std::pow(o->times[i] / last, 0.1);
        if (!(s > 0) || !std::isfinite(s)) s = 0.01;
        p.t.push_back(o->times[i]);
        p.y.push_back(o->recovery[i]);
        p.sigma.push_back(s);
    }
    return true;
}

// F(0), final fraction and time constant from the points.
void starting_values(const Points& p, double* a) {
    const size_t n = p.t.size();
    a[0] = p.y[0];
    a[1] = p.y[n - 1];
    a[2] = (p.t[0] + p.t[n - 1]) / 2;
    const double half = (p.y[0] + p.y[n - 1]) / 2;
    // Later hits overwrite earlier ones, so the last point below the half level sets the time
    // constant: values 0.2, 0.4, 0.6, 0.8 have the half level 0.5 and give the time of 0.4. With
    // no point below it, the middle of the time range stays.
    for (size_t i = 0; i < n; ++i)
        if (p.y[i] < half) a[2] = p.t[i];
    // A time constant of 0 would make every model value undefined.
    if (!(a[2] > 0)) a[2] = std::max((p.t[0] + p.t[n - 1]) / 2, 1e-3);
}

void set_component(FrapEngineOptions* o, int k, double f, double tau) {
    o->mobileFraction[k] = f;
    o->timeConstant[k] = tau;
    // The terms depend on the stored postBleachFraction, so set_common has to run before this for
    // the same fit.
    const pkengine::ComponentTerms terms =
        pkengine::component_terms(o->postBleachFraction, tau, o->beamRadiusX, o->beamRadiusY);
    o->halfTimeRatio[k] = terms.halfTimeRatio;
    o->halfTime[k] = terms.halfTime;
    o->diffusionCoeff[k] = terms.diffusion;
    o->diffusion3D[k] = 99999.0;
}

void set_common(FrapEngineOptions* o, double F0) {
    o->postBleachFraction = F0;
    o->bleachedFraction = 1 - F0;
    // K is derived from F(0) and not fitted on its own; the tolerance is the one the fits use for
    // their starting K.
    o->K = FRAP_KFromFraction(F0, 5e-5);
}

void clear_results(FrapEngineOptions* o) {
    o->fitValid = 0;
    o->postBleachFraction = o->bleachedFraction = o->K = o->chiSquared = 0;
    // Both component slots are cleared whatever the model, so a one-component fit leaves nothing
    // behind from an earlier second component.
    for (int k = 0; k < 2; ++k) {
        o->mobileFraction[k] = o->timeConstant[k] = o->halfTimeRatio[k] = 0;
        o->halfTime[k] = o->diffusionCoeff[k] = o->diffusion3D[k] = 0;
    }
    o->avgError = o->avgErrorSD = o->avgAbsError = o->avgAbsErrorSD = 0;
}

int statistics(FrapEngineOptions* o) {
    const int from = o->preCount, to = std::min(o->lastIndex, o->nt - 1);
    double errors[4] = {0, 0, 0, 0};
    // The residuals come from FRAP_dModelValue, which reads the parameters out of the record. The
    // fit must therefore have stored its results before this is called.
    pkengine::residual_statistics(
        o->times, o->recovery, from, to, [o](double t) { return FRAP_dModelValue(o, t); }, errors);
    o->avgAbsError = errors[0];
    o->avgAbsErrorSD = errors[1];
    o->avgError = errors[2];
    o->avgErrorSD = errors[3];
    return to < from || !o->times || !o->recovery ? 1 : 0;
}

}  // namespace

extern "C" {

double FRAP_dModelValue(const FrapEngineOptions* o, double t) {
    double value = 0;
    if (o->model == 3) {
        // The clamp keeps the indices below inside a[6]: two components fill a[1] to a[4] and put
        // K at a[5], in the same order as FRAP_iFitRecoveryN lays them out.
        const int N = std::clamp(o->components, 1, 2);
        double a[6] = {o->postBleachFraction};
        for (int k = 0; k < N; ++k) {
            a[1 + 2 * k] = o->mobileFraction[k];
            a[2 + 2 * k] = o->timeConstant[k];
        }
        a[2 * N + 1] = o->K;
        FRAP_N_Model(t, a, N, &value);
    } else {
        const double a[4] = {o->postBleachFraction, o->mobileFraction[0], o->timeConstant[0], o->K};
        FRAP_Model(t, a, &value);
    }
    return value;
}

// Fits F(0), the mobile fraction and the time constant, with K carried in a[3] behind the three
// fitted values. It returns 1 only when there are no points or no memory; a fit that is not
// accepted still stores its values, with fitValid 0, and returns 0.
int FRAP_iFitRecovery(FrapEngineOptions* o) {
    frapengine::SolverStyle style;
    clear_results(o);
    Points p;
    try {
        if (!recovery_points(o, p)) return 1;
    } catch (const std::bad_alloc&) {
        message(o, FRAP_MSG_INFO, "Unable to allocate memory for FRAP curve-fitting.\n");
        return 1;
    }
    const int n = int(p.t.size());
    double a[4];
    starting_values(p, a);
    a[3] = FRAP_KFromFraction(a[0], 5e-5);
    double covar[4][4] = {}, alpha[4][4] = {};
    double lambda = -1, chi2 = 0;
    bool accepted = false;
    // Each pass makes 30 steps and goes on from the parameters the last one reached; only the
    // damping starts afresh. A NaN fraction fails the test against 10 and so counts as not
    // accepted.
    for (int failed = 0; failed < 10 && !accepted;) {
        lambda = -1;
        bool moved = false;
        for (int step = 0; step < 30; ++step) {
            // A negative lambda asks the step to initialise itself, and 0.001 stands for the
            // damping it starts from. A lambda that falls marks a step that improved the fit.
            const double before = lambda < 0 ? 0.001 : lambda;
            FRAP_LMStep(p.t.data(), p.y.data(), p.sigma.data(), n, a, 3, 3, covar, alpha, &chi2,
                        &lambda);
            moved = moved || lambda < before;
        }
        if (a[1] <= 10.0)
            accepted = true;
        else if (!moved)
            break;  // another pass would repeat this one
        else
            ++failed;
    }
    lambda = 0;
    // The closing call with lambda 0 gets a copy of chi-squared, so the value stored below stays
    // that of the last pass.
    double last = chi2;
    FRAP_LMStep(p.t.data(), p.y.data(), p.sigma.data(), n, a, 3, 3, covar, alpha, &last, &lambda);
    o->fitValid = accepted;
    o->chiSquared = chi2;
    set_common(o, a[0]);
    set_component(o, 0, a[1], a[2]);
    if (!accepted)
        message(o, FRAP_MSG_WARNING, "Recovery fit of site %d did not converge.\n",
                o->currentSite + 1);
    FRAP_iFitStatistics(o);
    FRAP_iReportSingle(o);
    return 0;
}

int FRAP_iFitRecoveryN(FrapEngineOptions* o) {
    frapengine::SolverStyle style;
    const int N = o->components;
    if (N < 1 || N > 2) {
        message(o, FRAP_MSG_ERROR, "%d is an invalid number of diffusion components.\n", N);
        return 1;
    }
    const int ma = 2 * N + 1;
    // Keeps ma within the 8 by 8 matrices and a[ma] within the nine entries below. Two components
    // give 5; a limit of four components would give 9 and be refused here.
    if (ma > 8) {
        message(o, FRAP_MSG_ERROR,
                "Internal CT error. Too many multi-component FRAP parameters.\n");
        return 1;
    }
    clear_results(o);
    Points p;
    try {
        if (!recovery_points(o, p)) return 1;
    } catch (const std::bad_alloc&) {
        message(o, FRAP_MSG_INFO, "Unable to allocate memory for FRAP curve-fitting.\n");
        return 1;
    }
    const int n = int(p.t.size());
    double a[9] = {};
    starting_values(p, a);
    // Two components that start equal stay equal (a singular step): the
    // second starts slightly apart.
    for (int k = 2; k <= N; ++k) {
        // A starting fraction of 0.8 and time constant of 10 give the second component about 0.762
        // and 10.5.
        a[2 * k - 1] = a[1] / (1 + 0.05 * (k - 1));
        a[2 * k] = a[2] * (1 + 0.05 * (k - 1));
    }
    a[ma] = FRAP_KFromFraction(a[0], 5e-5);
    double covar[8][8] = {}, alpha[8][8] = {};
    double lambda = -1, chi2 = 0;
    bool accepted = false;
    for (int failed = 0; failed < 10 && !accepted;) {
        lambda = -1;
        bool moved = false;
        for (int step = 0; step < 30; ++step) {
            const double before = lambda < 0 ? 0.001 : lambda;
            FRAP_N_LMStep(p.t.data(), p.y.data(), p.sigma.data(), n, a, ma, N, ma, covar, alpha,
                          &chi2, &lambda);
            moved = moved || lambda < before;
        }
        if (a[1] <= 10.0)
            accepted = true;
        else if (!moved)
            break;
        else
            ++failed;
    }
    lambda = 0;
    double last = chi2;
    FRAP_N_LMStep(p.t.data(), p.y.data(), p.sigma.data(), n, a, ma, N, ma, covar, alpha, &last,
                  &lambda);
    o->fitValid = accepted;
    o->chiSquared = chi2;
    set_common(o, a[0]);
    for (int k = 0; k < N; ++k) set_component(o, k, a[2 * k + 1], a[2 * k + 2]);
    // Sorting waits until each component has its diffusion coefficient, and precedes the
    // statistics and the report, so both see the final order.
    FRAP_iSortComponents(o);
    if (!accepted)
        message(o, FRAP_MSG_WARNING, "Recovery fit of site %d did not converge.\n",
                o->currentSite + 1);
    FRAP_iFitStatisticsN(o);
    FRAP_iReportMulti(o);
    return 0;
}

int FRAP_iFitStatistics(FrapEngineOptions* o) {
    return statistics(o);
}

int FRAP_iFitStatisticsN(FrapEngineOptions* o) {
    return statistics(o);
}

int FRAP_iSortComponents(FrapEngineOptions* o) {
    const int N = std::clamp(o->components, 1, 2);
    auto print = [&](const char* title) {
        if (!o->verbose) return;
        message(o, FRAP_MSG_INFO, "%s", title);
        for (int k = 0; k < N; ++k)
            message(o, FRAP_MSG_INFO, "%d: %.3e %.2f %.2f\n", k + 1, o->diffusionCoeff[k],
                    o->halfTime[k], o->mobileFraction[k]);
    };
    print("Before sort:\n");
    // The faster component goes first: coefficients 0.5 and 2.0 become 2.0 and 0.5. The six
    // per-component arrays have to be swapped together, or a fraction would end up beside the
    // other component's time constant. Equal coefficients keep their order.
    if (N == 2 && o->diffusionCoeff[1] > o->diffusionCoeff[0]) {
        std::swap(o->mobileFraction[0], o->mobileFraction[1]);
        std::swap(o->timeConstant[0], o->timeConstant[1]);
        std::swap(o->halfTimeRatio[0], o->halfTimeRatio[1]);
        std::swap(o->halfTime[0], o->halfTime[1]);
        std::swap(o->diffusionCoeff[0], o->diffusionCoeff[1]);
        std::swap(o->diffusion3D[0], o->diffusion3D[1]);
    }
    print("After sort:\n");
    return 0;
}

}  // extern "C"
