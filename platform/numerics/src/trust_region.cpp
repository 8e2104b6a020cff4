// Trust-region least squares on MINPACK's pivoted QR (qrfac) and
// Levenberg-Marquardt step (lmpar), turned into a reverse-communication loop,
// with optional bounds; and the central-difference Jacobian.
#include "numerics/trust_region.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "scratch.hpp"

extern "C" {
// Exported by libcminpack though declared among its internal routines.
void qrfac(int m, int n, double* a, int lda, int pivot, int* ipvt, int lipvt, double* rdiag,
           double* acnorm, double* wa);
// lmpar keeps R's upper triangle but overwrites what lies below the diagonal, so Q^T f must be
// formed from the Householder vectors before the first call. par is both starting guess and
// result.
void lmpar(int n, double* r, int ldr, const int* ipvt, const double* diag, const double* qtb,
           double delta, double* par, double* x, double* sdiag, double* wa1, double* wa2);
}

namespace ct_numerics {
namespace {
// One buffer per thread, so Jacobians taken on several threads at once need no lock.
thread_local std::vector<double> scratch;
}
std::vector<double>& threadScratch(std::size_t count) {
    // Grows but does not shrink, and old values stay in it. A resize may move the data, which ends
    // pointers from an earlier call, or throw std::bad_alloc, which djacobix catches.
    if (scratch.size() < count) scratch.resize(count);
    return scratch;
}
void releaseThreadScratch() {
    // clear() would keep the capacity; the swap hands it to a temporary that frees it. A second
    // call finds nothing to free.
    std::vector<double>().swap(scratch);
}
}  // namespace ct_numerics

namespace {

// Divides by the largest magnitude so far, so that squares do not overflow or vanish. For {3, 4}:
// scale 3 and sum 1, then sum 1 + 9/16 = 1.5625 and scale 4, giving 4 * 1.25 = 5. With no non-zero
// entry the result is 0; a NaN or infinite entry makes it non-finite.
double norm2(const double* v, int count) {
    double scale = 0.0, sum = 1.0;
    for (int i = 0; i < count; ++i) {
        double a = std::fabs(v[i]);
        if (a == 0.0) continue;
        if (scale < a) {
            sum = 1.0 + sum * (scale / a) * (scale / a);
            scale = a;
        } else {
            sum += (a / scale) * (a / scale);
        }
    }
    return scale * std::sqrt(sum);
}

// What the next solve call has to deal with: each phase is set together with the request that the
// caller answers before calling again.
enum class Phase { start, valueAtStart, jacobian, iterate, trialValue, stopped };

}  // namespace

// Everything that must survive between two solve calls. The accepted iterate lives in accepted,
// residual and jac, apart from the caller's arrays, so a rejected trial can be dropped and stop
// can restore the last good point.
struct ct_trust_region {
    int n = 0, m = 0;
    bool bounded = false;
    double* x = nullptr;  // the caller's point, rewritten with each request
    double eps[6] = {};
    int iterationLimit = 0, trialLimit = 0;
    double radiusFactor = 0.0;

    std::vector<double> lower, upper;
    std::vector<double> accepted;  // x of the last accepted iterate
    std::vector<double> residual;  // f there
    std::vector<double> jac;       // J there, m x n column-major
    std::vector<double> qr;        // factor of the free columns
    // diag, step and trial are indexed by variable; diagFree and qtf by position among the free
    // columns, which freeIndex maps back to a variable. work has m entries, like predicted.
    std::vector<double> diag, diagFree, qtf, step, trial, work;
    std::vector<double> rdiag, acnorm, sdiag, wa1, wa2, wa3, predicted;
    std::vector<int> ipvt, freeIndex;
    int freeCount = 0;

    Phase phase = Phase::start;
    bool firstJacobian = true;
    double fnorm = 0.0, initialNorm = 0.0;
    double delta = 0.0, par = 0.0;
    // Set by propose and read one call later, when f at the trial point arrives. The last two are
    // relative to ||f||^2.
    double trialStepScaled = 0.0, trialPredicted = 0.0, trialDirectional = 0.0;
    int iterations = 0, trials = 0, criterion = 0;
};

namespace {

using State = ct_trust_region;

bool positiveFinite(double v) {
    return std::isfinite(v) && v > 0.0;
}

int create(State** out, int n, int m, double* x, const double* lower, const double* upper,
           const double* eps, int iter1, int iter2, double rs) {
    *out = nullptr;
    // m < n is refused because the QR factor needs at least as many rows as columns.
    if (n < 1 || m < n || !x || !eps || iter1 < 1 || iter2 < 1 || !positiveFinite(rs))
        return TR_INVALID_OPTION;
    for (int i = 0; i < 6; ++i)
        if (!positiveFinite(eps[i])) return TR_INVALID_OPTION;
    // Bounds come as a pair or not at all. Infinite bounds pass, which leaves that side open; NaN
    // needs its own test because it compares false with everything.
    if (lower || upper) {
        if (!lower || !upper) return TR_INVALID_OPTION;
        for (int i = 0; i < n; ++i)
            if (std::isnan(lower[i]) || std::isnan(upper[i]) || lower[i] > upper[i])
                return TR_INVALID_OPTION;
    }
    State* s = new (std::nothrow) State;
    if (!s) return TR_OUT_OF_MEMORY;
    // The vectors may throw, and an exception must not leave through the C interface.
    try {
        s->n = n;
        s->m = m;
        s->x = x;
        std::copy(eps, eps + 6, s->eps);
        s->iterationLimit = iter1;
        s->trialLimit = iter2;
        s->radiusFactor = rs;
        if (lower) {
            s->bounded = true;
            s->lower.assign(lower, lower + n);
            s->upper.assign(upper, upper + n);
        }
        // Widened before multiplying: 50000 x 50000 entries would overflow an int.
        const auto N = static_cast<std::size_t>(n), M = static_cast<std::size_t>(m);
        s->accepted.resize(N);
        s->residual.resize(M);
        s->jac.resize(M * N);
        s->qr.resize(M * N);
        // The zeros in diag matter: factor takes a zero there as a variable not scaled yet.
        for (auto* v : {&s->diag, &s->diagFree, &s->qtf, &s->step, &s->trial, &s->rdiag, &s->acnorm,
                        &s->sdiag, &s->wa1, &s->wa2, &s->wa3})
            v->assign(N, 0.0);
        s->work.resize(M);
        s->predicted.resize(M);
        s->ipvt.resize(N);
        s->freeIndex.resize(N);
    } catch (const std::bad_alloc&) {
        delete s;
        return TR_OUT_OF_MEMORY;
    }
    *out = s;
    return TR_SUCCESS;
}

// Ends the loop at the last accepted iterate.
int stop(State* s, int code, double* f, double* fjac, int* request) {
    // After a rejected trial the caller's x and f hold the trial's values, so all three arrays are
    // written back from the saved iterate.
    std::copy(s->accepted.begin(), s->accepted.end(), s->x);
    std::copy(s->residual.begin(), s->residual.end(), f);
    std::copy(s->jac.begin(), s->jac.end(), fjac);
    s->criterion = -code;
    s->phase = Phase::stopped;
    *request = code;
    return TR_SUCCESS;
}

// Factors the free columns of J and forms Q^T f; updates the scaling.
void factor(State* s) {
    const int m = s->m, n = s->n;
    const double* f = s->residual.data();
    s->freeCount = 0;
    for (int j = 0; j < n; ++j) {
        if (s->bounded) {
            double gradient = 0.0;
            const double* column = &s->jac[static_cast<std::size_t>(j) * m];
            // J_j . f is half the derivative of ||f||^2. Descent moves against it, so a positive
            // value at the lower bound would push the variable out of the box.
            for (int k = 0; k < m; ++k) gradient += column[k] * f[k];
            double xj = s->accepted[j];
            if ((xj <= s->lower[j] && gradient > 0.0) || (xj >= s->upper[j] && gradient < 0.0))
                continue;
        }
        s->freeIndex[s->freeCount++] = j;
    }
    const int nf = s->freeCount;
    // Works on a copy because qrfac overwrites its input, while propose and stop still need J
    // itself.
    for (int c = 0; c < nf; ++c)
        std::copy_n(&s->jac[static_cast<std::size_t>(s->freeIndex[c]) * m], m,
                    &s->qr[static_cast<std::size_t>(c) * m]);
    if (nf == 0) return;
    qrfac(m, nf, s->qr.data(), m, 1, s->ipvt.data(), nf, s->rdiag.data(), s->acnorm.data(),
          s->wa1.data());
    if (s->firstJacobian) {
        // Variables are scaled by their column norms; a zero column gets 1 so that the scaling
        // stays non-zero.
        for (int c = 0; c < nf; ++c)
            s->diag[s->freeIndex[c]] = s->acnorm[c] == 0.0 ? 1.0 : s->acnorm[c];
        // Variables held on a bound at the first Jacobian were not scaled above. They start at 1
        // and may grow once they are free.
        for (int j = 0; j < n; ++j)
            if (s->diag[j] == 0.0) s->diag[j] = 1.0;
        double xnorm = 0.0;
        for (int j = 0; j < n; ++j) s->wa3[j] = s->diag[j] * s->accepted[j];
        xnorm = norm2(s->wa3.data(), n);
        // With rs = 100 and ||D x|| = 2 the first radius is 200; at x = 0 it is rs itself, since a
        // zero radius would allow no step.
        s->delta = xnorm == 0.0 ? s->radiusFactor : s->radiusFactor * xnorm;
        s->firstJacobian = false;
    } else {
        for (int c = 0; c < nf; ++c) {
            double& d = s->diag[s->freeIndex[c]];
            // The scaling may grow but not fall, so a column that shrinks for a while does not
            // loosen the trust region for its variable.
            d = std::max(d, s->acnorm[c]);
        }
    }
    for (int c = 0; c < nf; ++c) s->diagFree[c] = s->diag[s->freeIndex[c]];
    // Q^T f from the Householder vectors, then R's diagonal back in place.
    std::copy_n(f, m, s->work.data());
    // Applies the reflections in the order qrfac made them: work -= v (v . work) / v_c, with v
    // stored from the diagonal down. A zero leading entry marks a column without a reflection.
    for (int c = 0; c < nf; ++c) {
        double* column = &s->qr[static_cast<std::size_t>(c) * m];
        if (column[c] != 0.0) {
            double sum = 0.0;
            for (int k = c; k < m; ++k) sum += column[k] * s->work[k];
            double t = -sum / column[c];
            for (int k = c; k < m; ++k) s->work[k] += column[k] * t;
        }
        // The diagonal slot held the reflection's leading entry, so R's diagonal can go in only
        // after that reflection has been applied.
        column[c] = s->rdiag[c];
        s->qtf[c] = s->work[c];
    }
}

// Computes the next trial point inside the trust radius and asks for f
// there, or stops.
int propose(State* s, double* f, double* fjac, int* request) {
    const int m = s->m, n = s->n, nf = s->freeCount;
    // With each variable held by its bound, no step is left to take.
    if (nf == 0) return stop(s, -5, f, fjac, request);
retry:
    if (s->delta < s->eps[0]) return stop(s, -2, f, fjac, request);
    // wa1 receives the step in free-column order. par carries over from the previous trial as the
    // starting guess.
    lmpar(nf, s->qr.data(), m, s->ipvt.data(), s->diagFree.data(), s->qtf.data(), s->delta, &s->par,
          s->wa1.data(), s->sdiag.data(), s->wa2.data(), s->wa3.data());
    std::copy(s->accepted.begin(), s->accepted.end(), s->trial.begin());
    bool clipped = false;
    for (int c = 0; c < nf; ++c) {
        int j = s->freeIndex[c];
        // lmpar solves J p = f in the least-squares sense, so the step that reduces f is -p.
        double v = s->accepted[j] - s->wa1[c];
        if (s->bounded) {
            // With an upper bound of 0.5, v = 0.8 becomes 0.5 and marks the step as clipped.
            double inside = std::clamp(v, s->lower[j], s->upper[j]);
            clipped = clipped || inside != v;
            v = inside;
        }
        s->trial[j] = v;
    }
    // Taken from the final point, so that clipping and rounding are part of the step judged below.
    for (int j = 0; j < n; ++j) s->step[j] = s->trial[j] - s->accepted[j];
    if (norm2(s->step.data(), n) < s->eps[3]) return stop(s, -5, f, fjac, request);
    // J s, the reduction it predicts, and the step's scaled length.
    std::fill(s->predicted.begin(), s->predicted.end(), 0.0);
    // Uses J itself, not lmpar's own figures, because a clipped step is no longer the one lmpar
    // solved for.
    for (int j = 0; j < n; ++j) {
        double sj = s->step[j];
        if (sj == 0.0) continue;
        const double* column = &s->jac[static_cast<std::size_t>(j) * m];
        for (int k = 0; k < m; ++k) s->predicted[k] += column[k] * sj;
    }
    double jsNorm = norm2(s->predicted.data(), m);
    for (int k = 0; k < m; ++k) s->work[k] = s->residual[k] + s->predicted[k];
    double modelNorm = norm2(s->work.data(), m);
    // Passing this test means ||f|| exceeds the model's norm by at least eps[4] > 0, so with
    // finite norms the divisions by fnorm below are defined and the predicted reduction is
    // positive.
    if (s->fnorm - modelNorm < s->eps[4]) {
        // A step cut at the box may promise little where a shorter one does not.
        if (clipped && ++s->trials < s->trialLimit) {
            // Each retry counts as a trial, which bounds the loop, and the radius test at retry
            // can end it sooner.
            s->delta *= 0.25;
            goto retry;
        }
        return stop(s, -6, f, fjac, request);
    }
    for (int j = 0; j < n; ++j) s->wa3[j] = s->diag[j] * s->step[j];
    s->trialStepScaled = norm2(s->wa3.data(), n);
    double ratioModel = modelNorm / s->fnorm;
    // Relative reduction of ||f||^2: with ||f|| = 10 and a model norm of 6 it is 1 - 0.36 = 0.64.
    s->trialPredicted = 1.0 - ratioModel * ratioModel;
    double t1 = jsNorm / s->fnorm;
    double t2 = std::sqrt(s->par) * s->trialStepScaled / s->fnorm;
    // Slope of the squared norm along the step in the same relative units; trialValue uses it to
    // choose how far to shrink the radius.
    s->trialDirectional = -(t1 * t1 + t2 * t2);
    std::copy(s->trial.begin(), s->trial.end(), s->x);
    ++s->trials;
    s->phase = Phase::trialValue;
    *request = 1;
    return TR_SUCCESS;
}

// State machine behind both interfaces. Each call takes up the answer to the previous request,
// moves on until it needs a new value or has something to report, and returns.
int solve(State** handle, double* f, double* fjac, int* request) {
    if (!handle || !*handle || !f || !fjac || !request) return TR_INVALID_OPTION;
    State* s = *handle;
    const int m = s->m, n = s->n;
    switch (s->phase) {
        case Phase::start:
            if (s->bounded)
                for (int j = 0; j < n; ++j) s->x[j] = std::clamp(s->x[j], s->lower[j], s->upper[j]);
            // The clipped start counts as accepted, and its residuals are taken without a test in
            // the next phase.
            std::copy_n(s->x, n, s->accepted.begin());
            s->phase = Phase::valueAtStart;
            *request = 1;
            return TR_SUCCESS;

        case Phase::valueAtStart:
            std::copy_n(f, m, s->residual.begin());
            s->fnorm = s->initialNorm = norm2(f, m);
            // Written again so that the Jacobian is asked for at the accepted point even if the
            // caller has changed x.
            std::copy(s->accepted.begin(), s->accepted.end(), s->x);
            s->phase = Phase::jacobian;
            *request = 2;
            return TR_SUCCESS;

        case Phase::jacobian:
            std::copy_n(fjac, static_cast<std::size_t>(m) * n, s->jac.begin());
            // The Jacobian at the start belongs to no finished iteration, so the first pass goes
            // straight on to the stop tests without reporting 0.
            if (!s->firstJacobian) {
                // Report the iteration; the next call goes on from here.
                s->phase = Phase::iterate;
                *request = 0;
                return TR_SUCCESS;
            }
            [[fallthrough]];
        case Phase::iterate: {
            if (s->fnorm < s->eps[1]) return stop(s, -3, f, fjac, request);
            bool allSmall = true;
            for (int j = 0; j < n && allSmall; ++j)
                allSmall = norm2(&s->jac[static_cast<std::size_t>(j) * m], m) < s->eps[2];
            if (allSmall) return stop(s, -4, f, fjac, request);
            // Tested after the report, so a limit of 1 gives one request 0 and then -1 on the next
            // call.
            if (s->iterations >= s->iterationLimit) return stop(s, -1, f, fjac, request);
            factor(s);
            s->trials = 0;
            return propose(s, f, fjac, request);
        }

        case Phase::trialValue: {
            double fnew = norm2(f, m);
            // -1 stands for a failed trial: f is not finite or at least ten times the old norm.
            double actual = -1.0;
            if (std::isfinite(fnew) && 0.1 * fnew < s->fnorm) {
                double r = fnew / s->fnorm;
                actual = 1.0 - r * r;
            }
            // Achieved over predicted reduction. With norm 10, model 6 and a new norm of 8: 0.36 /
            // 0.64 = 0.5625, so the step is accepted, and the radius stays as it is unless par is
            // 0.
            double ratio = s->trialPredicted != 0.0 ? actual / s->trialPredicted : 0.0;
            if (ratio <= 0.25) {
                // A poor step shrinks the radius: by half if f still fell, else to the minimum of
                // a parabola through the slope and the new value. Slope -1 and actual -1 give t =
                // 0.5 / 1.5 = 0.33.
                double t = 0.5;
                if (actual < 0.0)
                    t = 0.5 * s->trialDirectional / (s->trialDirectional + 0.5 * actual);
                // No cut goes below a tenth. The negated comparison also catches a NaN t.
                if (0.1 * fnew >= s->fnorm || !(t >= 0.1)) t = 0.1;
                // Measured from at most ten times the step: with radius 200, step length 3 and t =
                // 0.5 the new radius is 15, where halving 200 would leave the same step allowed.
                s->delta = t * std::min(s->delta, s->trialStepScaled / 0.1);
                s->par /= t;
            } else if (s->par == 0.0 || ratio >= 0.75) {
                // A good step, or a full one with par = 0, sets the radius to twice the step's
                // length.
                s->delta = s->trialStepScaled / 0.5;
                s->par *= 0.5;
            }
            // Acceptance is separate from the radius update: a ratio of 0.1 shrinks the radius and
            // still moves the iterate.
            if (ratio >= 1e-4) {
                std::copy(s->trial.begin(), s->trial.end(), s->accepted.begin());
                std::copy_n(f, m, s->residual.begin());
                s->fnorm = fnew;
                ++s->iterations;
                std::copy(s->accepted.begin(), s->accepted.end(), s->x);
                s->phase = Phase::jacobian;
                *request = 2;
                return TR_SUCCESS;
            }
            // Running out of trials reports the same code as the iteration limit.
            if (s->trials >= s->trialLimit) return stop(s, -1, f, fjac, request);
            // The factorisation still belongs to the accepted point, so only the radius and par
            // differ in the new attempt.
            return propose(s, f, fjac, request);
        }

        case Phase::stopped:
            *request = -s->criterion;
            return TR_SUCCESS;
    }
    return TR_INVALID_OPTION;
}

int get(State** handle, int* iterations, int* criterion, double* initialNorm, double* finalNorm) {
    if (!handle || !*handle) return TR_INVALID_OPTION;
    const State* s = *handle;
    // Any output may be null if the caller does not want it. Both norms are 0 until the first
    // residuals have arrived.
    if (iterations) *iterations = s->iterations;
    if (criterion) *criterion = s->criterion;
    if (initialNorm) *initialNorm = s->initialNorm;
    if (finalNorm) *finalNorm = s->fnorm;
    return TR_SUCCESS;
}

int destroy(State** handle) {
    if (!handle || !*handle) return TR_INVALID_OPTION;
    // x belongs to the caller and is not freed.
    delete *handle;
    *handle = nullptr;
    return TR_SUCCESS;
}

}  // namespace

extern "C" {

int dtrnlsp_init(_TRNSP_HANDLE_t* handle, const int* n, const int* m, double* x, const double* eps,
                 const int* iter1, const int* iter2, const double* rs) {
    // These are dereferenced in the call below; create checks x and eps itself.
    if (!handle || !n || !m || !iter1 || !iter2 || !rs) return TR_INVALID_OPTION;
    return create(handle, *n, *m, x, nullptr, nullptr, eps, *iter1, *iter2, *rs);
}
int dtrnlsp_solve(_TRNSP_HANDLE_t* handle, double* f, double* fjac, int* request) {
    return solve(handle, f, fjac, request);
}
int dtrnlsp_get(_TRNSP_HANDLE_t* handle, int* iterations, int* criterion, double* initialNorm,
                double* finalNorm) {
    return get(handle, iterations, criterion, initialNorm, finalNorm);
}
int dtrnlsp_delete(_TRNSP_HANDLE_t* handle) {
    return destroy(handle);
}

int dtrnlspbc_init(_TRNSPBC_HANDLE_t* handle, const int* n, const int* m, double* x,
                   const double* lower, const double* upper, const double* eps, const int* iter1,
                   const int* iter2, const double* rs) {
    // Null bounds must be refused here, because create would take two null pointers as an
    // unbounded solve.
    if (!handle || !n || !m || !iter1 || !iter2 || !rs || !lower || !upper)
        return TR_INVALID_OPTION;
    return create(handle, *n, *m, x, lower, upper, eps, *iter1, *iter2, *rs);
}
int dtrnlspbc_solve(_TRNSPBC_HANDLE_t* handle, double* f, double* fjac, int* request) {
    return solve(handle, f, fjac, request);
}
int dtrnlspbc_get(_TRNSPBC_HANDLE_t* handle, int* iterations, int* criterion, double* initialNorm,
                  double* finalNorm) {
    return get(handle, iterations, criterion, initialNorm, finalNorm);
}
int dtrnlspbc_delete(_TRNSPBC_HANDLE_t* handle) {
    return destroy(handle);
}

int djacobix(USRFCNXD fcn, const int* n, const int* m, double* fjac, const double* x,
             const double* eps, void* data) {
    if (!fcn || !n || !m || !fjac || !x || !eps) return TR_INVALID_OPTION;
    int nn = *n, mm = *m;
    if (nn < 1 || mm < 1 || !positiveFinite(*eps)) return TR_INVALID_OPTION;
    const auto N = static_cast<std::size_t>(nn), M = static_cast<std::size_t>(mm);
    double* point;
    double* plus;
    double* minus;
    try {
        // One block holds the point and both residual vectors: n = 3 and m = 20 take 43 doubles.
        auto& buffer = ct_numerics::threadScratch(N + 2 * M);
        point = buffer.data();
        plus = point + N;
        minus = plus + M;
    } catch (const std::bad_alloc&) {
        return TR_OUT_OF_MEMORY;
    }
    std::copy_n(x, N, point);
    for (int j = 0; j < nn; ++j) {
        // Relative for large x, absolute near zero: with eps = 1e-6, x = 4 gives h = 4e-6 and x =
        // 0.5 gives 1e-6.
        double h = *eps * std::max(std::fabs(x[j]), 1.0);
        point[j] = x[j] + h;
        fcn(&mm, &nn, point, plus, data);
        point[j] = x[j] - h;
        fcn(&mm, &nn, point, minus, data);
        // Put back so that the next column varies its own variable alone.
        point[j] = x[j];
        double* column = fjac + static_cast<std::size_t>(j) * M;
        double inverse = 1.0 / (2.0 * h);
        for (int k = 0; k < mm; ++k) column[k] = (plus[k] - minus[k]) * inverse;
    }
    return TR_SUCCESS;
}

}  // extern "C"
