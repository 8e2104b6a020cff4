// The trust-region solver on small problems with known minima, its request
// sequence, bounds, refusals, and the central-difference Jacobian.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "numerics/trust_region.h"

namespace {

using Residuals = std::function<void(const double* x, double* f)>;

// A least-squares problem as the tests use it: n variables, m residuals, a start and the known
// minimum. solve() runs one through the request loop and records what happened; the tests then
// compare the point, the request sequence or the stop code. minimum stays empty where the answer
// is not known beforehand.
struct Problem {
    const char* name;
    int n, m;
    Residuals residuals;
    std::vector<double> start;
    std::vector<double> minimum;
};

// Tight enough that a run ends well within the 1e-6 the tests allow around the minimum.
const double kEps[6] = {1e-10, 1e-10, 1e-10, 1e-12, 1e-14, 1e-10};

// Fits a Residuals object to the C callback: data must point to one, and the sizes are ignored
// because the residuals know their own.
void callback(int*, int*, double* x, double* f, void* data) {
    (*static_cast<Residuals*>(data))(x, f);
}

// What one run leaves behind. requests holds each request in order with the stop code last;
// stopCode stays 0 if the loop never stopped.
struct SolveRun {
    std::vector<double> x;
    std::vector<int> requests;
    std::vector<double> f, fjac;
    int stopCode = 0;
};

// Drives the loop to its stop code; Jacobians by central differences.
SolveRun solve(const Problem& p, const double* lower = nullptr, const double* upper = nullptr,
               const std::function<void(const double*)>& onRequest = nullptr) {
    SolveRun run;
    run.x = p.start;
    run.f.assign(p.m, 0.0);
    run.fjac.assign(static_cast<size_t>(p.m) * p.n, 0.0);
    int iter1 = 1000, iter2 = 100;
    double rs = 100.0;
    _TRNSP_HANDLE_t h = nullptr;
    // A lower bound selects the bounded interface for the whole run; upper must then be given too.
    int status = lower ? dtrnlspbc_init(&h, &p.n, &p.m, run.x.data(), lower, upper, kEps, &iter1,
                                        &iter2, &rs)
                       : dtrnlsp_init(&h, &p.n, &p.m, run.x.data(), kEps, &iter1, &iter2, &rs);
    EXPECT_EQ(status, TR_SUCCESS);
    // A modifiable copy, because p is const and djacobix takes its data as a plain void pointer.
    Residuals residuals = p.residuals;
    const double jacEps = 1e-7;
    // The cap turns a solver that never stops into a test failure instead of a hang.
    for (int guard = 0; guard < 100000; ++guard) {
        // 99 is no valid request, so a call that fails to write one shows up in the recorded
        // sequence.
        int request = 99;
        status = lower ? dtrnlspbc_solve(&h, run.f.data(), run.fjac.data(), &request)
                       : dtrnlsp_solve(&h, run.f.data(), run.fjac.data(), &request);
        EXPECT_EQ(status, TR_SUCCESS);
        run.requests.push_back(request);
        if (request < 0) {
            run.stopCode = request;
            break;
        }
        // Sees the point before anything is evaluated there, for value and Jacobian requests
        // alike.
        if (onRequest && request > 0) onRequest(run.x.data());
        if (request == 1) residuals(run.x.data(), run.f.data());
        if (request == 2) {
            EXPECT_EQ(
                djacobix(callback, &p.n, &p.m, run.fjac.data(), run.x.data(), &jacEps, &residuals),
                TR_SUCCESS);
        }
    }
    EXPECT_EQ(lower ? dtrnlspbc_delete(&h) : dtrnlsp_delete(&h), TR_SUCCESS);
    // Delete must also clear the caller's handle.
    EXPECT_EQ(h, nullptr);
    return run;
}

// Tests pick problems by position (0 decay, 1 Gaussian, 2 Rosenbrock, 3 linear), so new ones
// belong at the end.
std::vector<Problem> problems() {
    std::vector<Problem> list;
    // y = a exp(-k t) + c sampled without noise.
    list.push_back({"exponential decay",
                    3,
                    20,
                    [](const double* x, double* f) {
                        for (int i = 0; i < 20; ++i) {
                            double t = 0.25 * i;
                            // Data made from the known parameters, so the residuals vanish at the
                            // minimum.
                            double y = 5.0 * std::exp(-0.7 * t) + 1.5;
                            f[i] = x[0] * std::exp(-x[1] * t) + x[2] - y;
                        }
                    },
                    {1.0, 0.1, 0.0},
                    {5.0, 0.7, 1.5}});
    // Circular Gaussian spot on a 9 x 9 grid: offset, amplitude, centre, sigma.
    list.push_back({"2D Gaussian",
                    5,
                    81,
                    [](const double* x, double* f) {
                        for (int i = 0; i < 9; ++i)
                            for (int j = 0; j < 9; ++j) {
                                // Model and data go through the same function, which makes the
                                // residual exactly zero at the listed minimum.
                                auto g = [&](double b, double a, double cy, double cx, double s) {
                                    double r2 = (i - cy) * (i - cy) + (j - cx) * (j - cx);
                                    return b + a * std::exp(-r2 / (2 * s * s));
                                };
                                f[i * 9 + j] =
                                    g(x[0], x[1], x[2], x[3], x[4]) - g(10, 200, 4.3, 3.6, 1.3);
                            }
                    },
                    {5.0, 150.0, 4.0, 4.0, 1.0},
                    {10.0, 200.0, 4.3, 3.6, 1.3}});
    list.push_back({"Rosenbrock",
                    2,
                    2,
                    [](const double* x, double* f) {
                        // At the start (-1.2, 1) the residuals are 10 * (1 - 1.44) = -4.4 and 2.2.
                        f[0] = 10.0 * (x[1] - x[0] * x[0]);
                        f[1] = 1.0 - x[0];
                    },
                    {-1.2, 1.0},
                    {1.0, 1.0}});
    // Overdetermined linear fit with a non-zero residual at the minimum.
    list.push_back({"linear",
                    2,
                    4,
                    [](const double* x, double* f) {
                        // The means are 1.5 and 2.75 and the slope is 5.5 / 5 = 1.1, so the
                        // intercept is 2.75 - 1.65 = 1.1. The squared residuals there add up to
                        // 2.7, so this run cannot end on a small ||f||.
                        const double t[4] = {0, 1, 2, 3}, y[4] = {1, 3, 2, 5};
                        for (int i = 0; i < 4; ++i) f[i] = x[0] + x[1] * t[i] - y[i];
                    },
                    {0.0, 0.0},
                    {1.1, 1.1}});
    return list;
}

TEST(TrustRegion, ReachesTheMinimumOfEachProblem) {
    for (const Problem& p : problems()) {
        SCOPED_TRACE(p.name);
        SolveRun run = solve(p);
        ASSERT_LT(run.stopCode, 0);
        // Compares the point rather than the stop code, since several stop tests may be the first
        // to hold near a minimum.
        for (int j = 0; j < p.n; ++j) EXPECT_NEAR(run.x[j], p.minimum[j], 1e-6);
    }
}

TEST(TrustRegion, AsksForValueThenJacobianAndReportsEachIteration) {
    for (const Problem& p : problems()) {
        SCOPED_TRACE(p.name);
        SolveRun run = solve(p);
        // The shortest possible run is value, Jacobian, stop.
        ASSERT_GE(run.requests.size(), 3u);
        EXPECT_EQ(run.requests[0], 1);
        EXPECT_EQ(run.requests[1], 2);
        int completed = 0;
        // Starts after the two opening requests and leaves out the final stop code, which also
        // keeps i + 1 inside the list.
        for (size_t i = 2; i + 1 < run.requests.size(); ++i) {
            int r = run.requests[i];
            EXPECT_TRUE(r == 0 || r == 1 || r == 2) << r;
            // A completed iteration follows the Jacobian of its accepted point.
            if (r == 0) {
                ++completed;
                EXPECT_EQ(run.requests[i - 1], 2);
            }
            if (r == 2) {
                // A Jacobian is asked for only after a trial value was accepted, and the report of
                // that iteration comes next.
                EXPECT_EQ(run.requests[i - 1], 1);
                EXPECT_EQ(run.requests[i + 1], 0);
            }
        }
        EXPECT_GT(completed, 0);
        EXPECT_GE(run.requests.back(), -6);
        EXPECT_LE(run.requests.back(), -1);
    }
}

TEST(TrustRegion, StopLeavesTheAcceptedResidualsAndJacobian) {
    Problem p = problems()[0];
    SolveRun run = solve(p);
    std::vector<double> f(p.m);
    p.residuals(run.x.data(), f.data());
    // Exact equality is meant: the same function at the same x gives the same bits, so any
    // difference shows that f belongs to another point, such as a rejected trial.
    for (int k = 0; k < p.m; ++k) EXPECT_EQ(run.f[k], f[k]);
    std::vector<double> jac(run.fjac.size());
    // Must equal the step used in solve(), or the exact comparison below would fail.
    const double jacEps = 1e-7;
    djacobix(callback, &p.n, &p.m, jac.data(), run.x.data(), &jacEps, &p.residuals);
    for (size_t k = 0; k < jac.size(); ++k) EXPECT_EQ(run.fjac[k], jac[k]);
}

TEST(TrustRegion, ZeroResidualAtTheStartStopsWithXUnchanged) {
    Problem p = problems()[2];
    p.start = {1.0, 1.0};
    SolveRun run = solve(p);
    EXPECT_EQ(run.stopCode, -3);
    EXPECT_EQ(run.x, p.start);
    // The stop tests run only once the Jacobian is in, so it is asked for even when f is already
    // zero, and no iteration is reported.
    EXPECT_EQ(run.requests, (std::vector<int>{1, 2, -3}));
}

TEST(TrustRegion, IterationLimitStops) {
    Problem p = problems()[2];
    std::vector<double> x = p.start, f(2), fjac(4);
    // Driven by hand because solve() fixes the iteration limit at 1000.
    int one = 1, trials = 100;
    double rs = 100.0;
    _TRNSP_HANDLE_t h;
    ASSERT_EQ(dtrnlsp_init(&h, &p.n, &p.m, x.data(), kEps, &one, &trials, &rs), TR_SUCCESS);
    const double jacEps = 1e-7;
    int request = 0, zeros = 0;
    while (true) {
        ASSERT_EQ(dtrnlsp_solve(&h, f.data(), fjac.data(), &request), TR_SUCCESS);
        if (request < 0) break;
        if (request == 0) ++zeros;
        if (request == 1) p.residuals(x.data(), f.data());
        if (request == 2)
            djacobix(callback, &p.n, &p.m, fjac.data(), x.data(), &jacEps, &p.residuals);
    }
    EXPECT_EQ(request, -1);
    // The single allowed iteration is reported first; the limit takes effect on the call after it.
    EXPECT_EQ(zeros, 1);
    int iterations = 0, criterion = 0;
    double r1 = 0, r2 = 0;
    ASSERT_EQ(dtrnlsp_get(&h, &iterations, &criterion, &r1, &r2), TR_SUCCESS);
    EXPECT_EQ(iterations, 1);
    EXPECT_EQ(criterion, 1);
    // A step is accepted only if it lowers the norm.
    EXPECT_LT(r2, r1);
    dtrnlsp_delete(&h);
}

TEST(TrustRegion, BoundedMinimumOutsideTheBoxEndsOnTheBound) {
    Problem p = problems()[0];
    // Free minimum has k = 0.7; the box allows at most 0.5.
    const double lower[3] = {0.0, 0.0, -10.0}, upper[3] = {20.0, 0.5, 10.0};
    // Clipping turns this into {20, 0, 0}.
    p.start = {30.0, -1.0, 0.0};  // outside: clipped before the first request
    bool inside = true;
    // Looks at each point the solver asks about, not just the last one.
    SolveRun run = solve(p, lower, upper, [&](const double* x) {
        for (int j = 0; j < 3; ++j) inside = inside && x[j] >= lower[j] && x[j] <= upper[j];
    });
    EXPECT_TRUE(inside);
    ASSERT_LT(run.stopCode, 0);
    // Clipping assigns the bound itself, so k should match it without a tolerance.
    EXPECT_DOUBLE_EQ(run.x[1], 0.5) << run.stopCode << " " << run.requests.size();
    for (int j = 0; j < 3; ++j) {
        EXPECT_GE(run.x[j], lower[j]);
        EXPECT_LE(run.x[j], upper[j]);
    }
    // Against a fit with k held at 0.5: a and c are linear there.
    Problem fixed{"fixed",
                  2,
                  20,
                  [&](const double* x, double* f) {
                      // Two unknowns, a and c, are spread over the three parameters with k held
                      // fixed.
                      double full[3] = {x[0], 0.5, x[1]};
                      p.residuals(full, f);
                  },
                  {1.0, 0.0},
                  {}};
    SolveRun ref = solve(fixed);
    EXPECT_NEAR(run.x[0], ref.x[0], 1e-6);
    // c is variable 2 in the full problem but variable 1 in the reduced one.
    EXPECT_NEAR(run.x[2], ref.x[1], 1e-6);
}

TEST(TrustRegion, BoundedMinimumInsideTheBoxIsTheFreeOne) {
    Problem p = problems()[1];
    // Both the start and the known minimum lie inside, so the bounds should not change the answer.
    const double lower[5] = {0, 0, 3, 3, 0.5}, upper[5] = {50, 500, 5, 5, 3};
    SolveRun run = solve(p, lower, upper);
    for (int j = 0; j < 5; ++j) EXPECT_NEAR(run.x[j], p.minimum[j], 1e-6);
}

TEST(TrustRegion, InitRefusesBadOptions) {
    struct Case {
        const char* what;
        int n, m;
        double eps0, rs;
        int iter1, iter2;
        double lower, upper;
    };
    // Each row breaks one option and keeps the rest valid, so a refusal can be traced to that
    // option.
    const Case cases[] = {
        {"n below 1", 0, 3, 1e-4, 100, 10, 10, 0, 1},
        {"m below n", 3, 2, 1e-4, 100, 10, 10, 0, 1},
        {"eps not positive", 2, 3, 0.0, 100, 10, 10, 0, 1},
        {"eps not a number", 2, 3, NAN, 100, 10, 10, 0, 1},
        {"step bound not positive", 2, 3, 1e-4, 0.0, 10, 10, 0, 1},
        {"iteration limit below 1", 2, 3, 1e-4, 100, 0, 10, 0, 1},
        {"trial limit below 1", 2, 3, 1e-4, 100, 10, 0, 0, 1},
        {"lower above upper", 2, 3, 1e-4, 100, 10, 10, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double x[3] = {0, 0, 0}, eps[6] = {c.eps0, 1, 1, 1, 1, 1};
        double lower[3] = {c.lower, c.lower, c.lower}, upper[3] = {c.upper, c.upper, c.upper};
        // A non-null marker, never dereferenced, which shows that a refused init really writes
        // null.
        _TRNSPBC_HANDLE_t h = reinterpret_cast<_TRNSPBC_HANDLE_t>(1);
        EXPECT_EQ(dtrnlspbc_init(&h, &c.n, &c.m, x, lower, upper, eps, &c.iter1, &c.iter2, &c.rs),
                  TR_INVALID_OPTION);
        EXPECT_EQ(h, nullptr);
        // The last row is wrong only in its bounds, which the unbounded init does not take and so
        // could not refuse.
        if (c.lower <= c.upper) {
            _TRNSP_HANDLE_t u = nullptr;
            EXPECT_EQ(dtrnlsp_init(&u, &c.n, &c.m, x, eps, &c.iter1, &c.iter2, &c.rs),
                      TR_INVALID_OPTION);
        }
    }
    int request = 0;
    double f = 0, j = 0;
    _TRNSP_HANDLE_t none = nullptr;
    EXPECT_EQ(dtrnlsp_solve(&none, &f, &j, &request), TR_INVALID_OPTION);
    EXPECT_EQ(dtrnlsp_delete(&none), TR_INVALID_OPTION);
}

TEST(Jacobian, CentralDifferencesMatchTheAnalyticJacobian) {
    Problem p = problems()[0];
    const double x[3] = {4.0, 0.6, 1.0};
    // 20 residuals by 3 variables, column after column: entry (i, j) is at j * 20 + i.
    std::vector<double> jac(60);
    const double eps = 1e-6;
    ASSERT_EQ(djacobix(callback, &p.n, &p.m, jac.data(), x, &eps, &p.residuals), TR_SUCCESS);
    for (int i = 0; i < 20; ++i) {
        double t = 0.25 * i, e = std::exp(-x[1] * t);
        EXPECT_NEAR(jac[0 * 20 + i], e, 1e-6);
        // The derivative of a exp(-k t) with respect to k is -a t exp(-k t).
        EXPECT_NEAR(jac[1 * 20 + i], -x[0] * t * e, 1e-6);
        EXPECT_NEAR(jac[2 * 20 + i], 1.0, 1e-6);
    }
    // A zero step would divide by zero, so it has to be refused.
    double bad = 0.0;
    EXPECT_EQ(djacobix(callback, &p.n, &p.m, jac.data(), x, &bad, &p.residuals), TR_INVALID_OPTION);
}

TEST(TrustRegion, ThreadsGiveTheSerialBits) {
    std::vector<Problem> list = problems();
    std::vector<SolveRun> serial;
    for (const Problem& p : list) serial.push_back(solve(p));
    // Sized before the threads start; each thread then appends only to its own entry, so no lock
    // is needed.
    std::vector<std::vector<SolveRun>> results(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // 8 threads, 20 rounds and 4 problems make 640 runs, with each thread reusing its
            // scratch for different problem sizes.
            for (int round = 0; round < 20; ++round)
                for (const Problem& p : list) results[t].push_back(solve(p));
        });
    for (auto& t : threads) t.join();
    for (const auto& perThread : results)
        for (size_t i = 0; i < perThread.size(); ++i) {
            const SolveRun& a = perThread[i];
            // Each round runs the problems in list order, so run 5 is compared with serial run 1.
            const SolveRun& b = serial[i % list.size()];
            // Exact comparison: a buffer shared between threads would show up as differing bits or
            // a different request sequence.
            EXPECT_EQ(a.x, b.x);
            EXPECT_EQ(a.requests, b.requests);
        }
}

}  // namespace
