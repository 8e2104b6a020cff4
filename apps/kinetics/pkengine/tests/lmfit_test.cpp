// The Gauss-Jordan solvers, the covariance expansion, the Levenberg-Marquardt
// steps, and parameter recovery through the steps as the fits drive them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "pk_test_support.hpp"
#include "pkengine/gauss_jordan.hpp"
#include "pkengine/pk_lmfit.h"
#include "pkengine/pk_models.h"

namespace {

// Checks numerical fitting code against closed forms, hand-worked numbers and results from an
// external reference run. For the reference tests, inputs go as flat binary files into a work
// directory, pktest::reference is run on it, and the result file is loaded and compared index by
// index, so the save order fixes the meaning of every element. The fitting tests build a Curve
// from known parameters, derive starting values from its samples, drive the step function from a
// negative lambda to a closing lambda of 0, and compare the parameters that come back. Solver and
// step messages on stderr are captured, either to be compared or to keep the test output quiet.
template <int L>
using Matrix = double[L][L];

// Runs one solver on an n x n block (row length L) and returns A's inverse.
template <int L, typename Solver>
std::vector<double> invert(const std::vector<double>& m, int n, Solver solver) {
    // The n x n block sits in the top left corner of an L x L array, because the solvers index
    // with a fixed row length. With n = 5 and L = 8, the remaining rows and columns stay zero.
    double a[L][L] = {}, b[L][L] = {};
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) a[i][j] = m[size_t(i * n + j)];
    // The solvers need a right-hand side. This column of ones only satisfies the call; its
    // solution is not returned.
    for (int i = 0; i < n; ++i) b[i][0] = 1.0;
    // The solver works in place: afterwards a holds the inverse, which is read back row by row
    // below.
    solver(a, n, b, 1);
    std::vector<double> out;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) out.push_back(a[i][j]);
    return out;
}

TEST(PkGaussJordan, SolversInvertLikeNumpy) {
    ct_test::WorkDir dir("pkgj");
    std::mt19937 random(7);
    std::normal_distribution<double> normal;
    struct Case {
        int solver, n;  // solver: 0 LGC, 1 FRAP, 2 FRAP_N, 3 GN
    };
    std::vector<Case> cases;
    // Three rounds of six give 18 random matrices. The pairs {2, 5} and {3, 3} are smaller than
    // their solver's row length of 8 and 9, so an index that confuses n with the row length shows
    // up here.
    for (int k = 0; k < 3; ++k)
        for (Case c : {Case{0, 4}, Case{1, 4}, Case{2, 8}, Case{3, 9}, Case{2, 5}, Case{3, 3}})
            cases.push_back(c);
    std::vector<int> sizes;
    std::vector<double> all;
    std::vector<std::vector<double>> matrices;
    for (const Case& c : cases) {
        std::vector<double> m(size_t(c.n * c.n));
        for (double& v : m) v = normal(random);
        matrices.push_back(m);
        sizes.push_back(c.n);
        all.insert(all.end(), m.begin(), m.end());
    }
    // A permutation matrix: every pivot off the diagonal.
    std::vector<double> p(16, 0.0);
    // Row 0 has its 2 in column 1, row 1 in column 3, row 2 in column 0 and row 3 in column 2. The
    // inverse is the transpose with 0.5 for each 2, so its row 0 has 0.5 in column 2.
    p[1] = p[4 + 3] = p[8 + 0] = p[12 + 2] = 2.0;
    cases.push_back({0, 4});
    matrices.push_back(p);
    sizes.push_back(4);
    all.insert(all.end(), p.begin(), p.end());
    // The matrices are saved as one flat run of numbers, so the sizes are needed to cut it up
    // again. Both must stay in the order of cases.
    pktest::save(dir.file("sizes.i4"), sizes);
    pktest::save(dir.file("matrices.f8"), all);
    ASSERT_TRUE(pktest::reference("inv", dir));
    const auto expected = pktest::load<double>(dir.file("inverses.f8"));
    // Offset of the current matrix in the flat list of inverses. It grows by n * n per case, so 16
    // after a first 4 x 4 matrix.
    size_t at = 0;
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        std::vector<double> got;
        // The template argument must equal the row length in the solver's array parameter, or the
        // call does not compile.
        switch (c.solver) {
            case 0:
                got = invert<4>(matrices[k], c.n, LGC_gaussj);
                break;
            case 1:
                got = invert<4>(matrices[k], c.n, FRAP_gaussj);
                break;
            case 2:
                got = invert<8>(matrices[k], c.n, FRAP_N_gaussj);
                break;
            default:
                got = invert<9>(matrices[k], c.n, GN_gaussj);
                break;
        }
        // Stops the test before the loop could read past the end of a short reference file.
        ASSERT_LE(at + got.size(), expected.size());
        // The tolerance is absolute up to magnitude 1 and relative above it: an element of 50 may
        // differ by 5e-9.
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], expected[at + i],
                        1e-10 * std::max(1.0, std::fabs(expected[at + i])))
                << "case " << k << " element " << i;
        at += got.size();
    }
}

TEST(PkGaussJordan, EitherTieRuleInverts) {
    // Every element has the same magnitude: the rules pick different
    // pivots and must agree on the inverse.
    for (auto tie : {pkengine::PivotTie::kFirstWins, pkengine::PivotTie::kLastWins}) {
        // Only column 0 of b is a right-hand side; the other two are zero padding. The equations
        // x+y+z=1, x-y+z=2 and x+y-z=3 give y=-0.5, z=-1 and x=2.5, the values expected in b
        // below.
        double a[3][3] = {{1, 1, 1}, {1, -1, 1}, {1, 1, -1}}, b[3][3] = {{1}, {2}, {3}};
        pkengine::gauss_jordan<3>(a, 3, b, 1, "T", "%s\n", tie);
        const double inverse[3][3] = {{0, 0.5, 0.5}, {0.5, -0.5, 0}, {0.5, 0, -0.5}};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(a[i][j], inverse[i][j], 1e-15) << i << j;
        EXPECT_NEAR(b[0][0], 2.5, 1e-15);
        EXPECT_NEAR(b[1][0], -0.5, 1e-15);
        EXPECT_NEAR(b[2][0], -1.0, 1e-15);
    }
}

TEST(PkGaussJordan, ZeroAndNaNMatrices) {
    // With n = 2, each of the two zero pivots is reported once, hence the doubled line. The solver
    // does not stop at a singular matrix: it goes on and leaves a finite 1e20 in the inverse.
    double a[4][4] = {}, b[4][4] = {};
    testing::internal::CaptureStderr();
    LGC_gaussj(a, 2, b, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "LGC_gaussj: Singular Matrix-2\nLGC_gaussj: Singular Matrix-2\n");
    EXPECT_EQ(a[0][0], 1e20);
    double g[9][9] = {}, h[9][9] = {};
    testing::internal::CaptureStderr();
    GN_gaussj(g, 2, h, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "GN_gaussj: Singular Matrix-2\nGN_gaussj: Singular Matrix-2\n");
    // No pivot at all: reported, and the right-hand side becomes zero.
    double n[8][8], r[8][8] = {};
    // Comparisons with NaN are false, so the search for the largest element never selects one.
    for (auto& row : n)
        for (double& v : row) v = std::nan("");
    // Nonzero values, so that the zeros expected afterwards can only have been written by the
    // solver.
    r[0][0] = r[1][0] = 5;
    testing::internal::CaptureStderr();
    FRAP_N_gaussj(n, 2, r, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "FRAP_N_gaussj: row, col search problem.\n");
    EXPECT_EQ(r[0][0], 0);
    EXPECT_EQ(r[1][0], 0);
    // g was changed by the zero-matrix call above, so it is filled completely again. GN_gaussj
    // words this failure differently from FRAP_N_gaussj and includes the row and column, both
    // still at -1.
    for (auto& row : g)
        for (double& v : row) v = std::nan("");
    testing::internal::CaptureStderr();
    GN_gaussj(g, 3, h, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "GN_gaussj: row, col search problem (-1, -1).\n");
}

TEST(PkGaussJordan, ExpandCovarianceZeroesHeldParameters) {
    double c[9][9] = {};
    const double block[3][3] = {{4, 1, 2}, {1, 5, 3}, {2, 3, 6}};
    // The lower triangle of the block stays zero here, so a value such as c[2][0] = 2 can only
    // come from mirroring c[0][2].
    for (int i = 0; i < 3; ++i)
        for (int j = i; j < 3; ++j) c[i][j] = block[i][j];  // upper triangle only
    // The nines stand for leftovers from earlier use of the array; the expansion has to overwrite
    // them and not assume zeros.
    for (int i = 0; i < 5; ++i) c[4][i] = c[i][4] = 9;      // stale held row and column
    // Five parameters of which the first three were fitted: rows and columns 3 and 4 must come
    // back as zero.
    GN_ExpandCovariance(c, 5, 3);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            const double want = i < 3 && j < 3 ? block[i][j] : 0.0;
            EXPECT_EQ(c[i][j], want) << i << "," << j;
        }
}

// Noiseless recovery data: t, y, sigma by the fits' rule.
struct Curve {
    // Parallel arrays: one index is one sample in all three. The curvature divides by sigma
    // squared, so no sigma may be zero.
    std::vector<double> t, y, sigma;
};

// Solves (1 - exp(-K)) / K = f0 for K by bisection, independently of FRAP_KFromFraction. The left
// side falls from 1 near K = 0 to about 1/60 at K = 60, so f0 must lie between those values;
// outside them the result ends up at a bound.
double exact_k(double f0) {
    double low = 1e-9, high = 60;
    // 200 halvings are more than a double can resolve, so no convergence test is needed.
    for (int i = 0; i < 200; ++i) {
        // The function decreases, so a value above f0 means K is too small and low moves up. For
        // f0 = 0.5 the first midpoint of 30 gives 0.033, so high becomes 30; the search ends near
        // 1.594.
        const double mid = (low + high) / 2;
        ((1 - std::exp(-mid)) / mid > f0 ? low : high) = mid;
    }
    return (low + high) / 2;
}

Curve recovery_curve(double f0, double mf, double tau, int points, double spacing) {
    Curve c;
    // The model takes K as a fourth parameter, though it is determined by f0. The precise root is
    // used so that the data carry no error from an approximate K.
    const double a[4] = {f0, mf, tau, exact_k(f0)};
    for (int i = 0; i < points; ++i) {
        const double t = i * spacing;
        double y;
        FRAP_Model(t, a, &y);
        c.t.push_back(t);
        c.y.push_back(y);
    }
    // A second pass, because the rule divides by the last time, which is known only once all
    // samples exist.
    for (double t : c.t) {
        // Sigma grows slowly with time, up to 0.01 at the last sample. The first sample has t = 0,
        // which would give a sigma of 0 and an infinite weight, so it gets 0.01 instead.
        double s = 0.01 * std::pow(t / c.t.back(), 0.1);
        c.sigma.push_back(s > 0 ? s : 0.01);
    }
    return c;
}

// Starting values of the single-component fit.
std::vector<double> recovery_start(const Curve& c) {
    const double f0 = c.y.front(), mf = c.y.back();
    // The middle of the time range stays as tau only if no sample lies below the halfway level.
    double tau = (c.t.front() + c.t.back()) / 2;
    // Each match overwrites the one before, so tau is the last time below halfway. With f0 = 0.4
    // and mf = 0.8 that is the last sample under 0.6, just before the crossing on a clean rising
    // curve.
    for (size_t i = 0; i < c.y.size(); ++i)
        if (c.y[i] < (f0 + mf) / 2) tau = c.t[i];
    return {f0, mf, tau, FRAP_KFromFraction(f0, 5e-5)};
}

// 30 steps from a negative lambda, then lambda 0, as the fits drive it.
std::vector<double> fit_recovery(const Curve& c, std::vector<double> a, double* merit = nullptr) {
    // These variables carry the fit from one step to the next, so they must outlive the loop. The
    // negative lambda tells the first step to initialise them.
    double covar[4][4] = {}, alpha[4][4] = {}, chisq = 0, lambda = -1;
    const int n = int(c.t.size());
    // The number of steps is fixed and there is no convergence test. Three parameters are fitted;
    // K in a[3] is recomputed from a[0] by the step.
    for (int step = 0; step < 30; ++step)
        FRAP_LMStep(c.t.data(), c.y.data(), c.sigma.data(), n, a.data(), 3, 3, covar, alpha, &chisq,
                    &lambda);
    // Lambda 0 is the closing call: it fills covar and leaves the parameters as they are.
    lambda = 0;
    FRAP_LMStep(c.t.data(), c.y.data(), c.sigma.data(), n, a.data(), 3, 3, covar, alpha, &chisq,
                &lambda);
    if (merit) *merit = chisq;
    return a;
}

TEST(PkLMStep, FirstStepLambdaAndTheClosingCall) {
    Curve c = recovery_curve(0.4, 0.8, 3.0, 40, 0.5);
    std::vector<double> a = recovery_start(c);
    double covar[4][4] = {}, alpha[4][4] = {}, chisq = 0, lambda = -1;
    FRAP_LMStep(c.t.data(), c.y.data(), c.sigma.data(), 40, a.data(), 3, 3, covar, alpha, &chisq,
                &lambda);
    // Lambda starts at 0.001 and changes tenfold with each trial: down to 1e-4 when accepted, up
    // to 1e-2 when rejected. Either is valid for this start.
    EXPECT_TRUE(std::fabs(lambda - 1e-4) < 1e-18 || std::fabs(lambda - 1e-2) < 1e-16) << lambda;
    // Started at the truth, every trial is worse: rejected, 10 x 0.001.
    std::vector<double> exact = {0.4, 0.8, 3.0, 0};
    double merit = 0;
    lambda = -1;
    FRAP_LMStep(c.t.data(), c.y.data(), c.sigma.data(), 40, exact.data(), 3, 3, covar, alpha,
                &merit, &lambda);
    EXPECT_DOUBLE_EQ(lambda, 1e-2);
    EXPECT_EQ(exact[0], 0.4);
    EXPECT_NEAR(exact[3], FRAP_KFromFraction(0.4, 0.0002), 0);  // K follows F0
    const std::vector<double> before = exact;
    double alpha_before[4][4];
    // Keeps alpha as it was before the closing call, for the product check below. The 4 x 4 array
    // is contiguous, so 16 values cover it.
    std::copy(&alpha[0][0], &alpha[0][0] + 16, &alpha_before[0][0]);
    lambda = 0;
    FRAP_LMStep(c.t.data(), c.y.data(), c.sigma.data(), 40, exact.data(), 3, 3, covar, alpha,
                &merit, &lambda);
    EXPECT_EQ(exact, before);
    EXPECT_EQ(lambda, 0);
    // covar is alpha's inverse, symmetric.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double product = 0;
            // The product reads all of alpha_before, so both triangles must be filled. It is the
            // identity only if the closing call inverted the matrix without damping.
            for (int k = 0; k < 3; ++k) product += alpha_before[i][k] * covar[k][j];
            EXPECT_NEAR(product, i == j ? 1.0 : 0.0, 1e-6) << i << j;
            EXPECT_DOUBLE_EQ(covar[i][j], covar[j][i]);
        }
}

TEST(PkLMStep, OneComponentOfTheMultiStepIsTheSingleStep) {
    const Curve c = recovery_curve(0.35, 0.75, 2.0, 40, 0.4);
    std::vector<double> single = recovery_start(c);
    std::vector<double> multi = single;
    // The matrices are deliberately left uninitialised: the first step, with its negative lambda,
    // has to fill them before reading them. Each fit has its own merit and lambda, since the two
    // alternate in the loop.
    double c4[4][4], a4[4][4], c8[8][8], a8[8][8], chisq4 = 0, chisq8 = 0;
    double lambda4 = -1, lambda8 = -1;
    for (int step = 0; step < 30; ++step) {
        FRAP_LMStep(c.t.data(), c.y.data(), c.sigma.data(), 40, single.data(), 3, 3, c4, a4,
                    &chisq4, &lambda4);
        FRAP_N_LMStep(c.t.data(), c.y.data(), c.sigma.data(), 40, multi.data(), 3, 1, 3, c8, a8,
                      &chisq8, &lambda8);
    }
    // Lambda moves by a factor of ten on each trial, so equal values after 30 steps mean equal
    // numbers of accepted and rejected trials.
    EXPECT_DOUBLE_EQ(lambda4, lambda8);
    // With one component, both parameter lists have the same layout, so the comparison includes K
    // at index 3.
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(single[size_t(j)], multi[size_t(j)], 1e-9) << j;
    EXPECT_NEAR(chisq4, chisq8, 1e-9 * chisq4);
}

TEST(PkLMStep, LogisticTrialsAreKeptInTheTimeRangeAndEqualMeritsRejected) {
    std::vector<double> t, y, sigma;
    const double truth[4] = {0.2, 0.5, 0.6, 97.0};  // half-time before the data
    for (int i = 0; i < 12; ++i) {
        t.push_back(100.0 + i);
        double v;
        LGC_Model(t.back(), truth, &v);
        y.push_back(v);
        sigma.push_back(1e-3);
    }
    // The samples start at t = 100 and the true half-time is 97, so the fit pulls a[3] from 101
    // down across the lower limit.
    std::vector<double> a = {0.2, 0.5, 0.6, 101.0};
    double covar[4][4], alpha[4][4], chisq = 0, lambda = -1;
    bool clamped = false;
    testing::internal::CaptureStderr();
    // Stops at the first step that lands exactly on the limit. No step on the way may leave a[3]
    // below it.
    for (int step = 0; step < 10 && !clamped; ++step) {
        LGC_LMStep(t.data(), y.data(), sigma.data(), 12, a.data(), 4, 4, covar, alpha, &chisq,
                   &lambda);
        EXPECT_GE(a[3], t.front());
        clamped = a[3] == t.front();
    }
    EXPECT_TRUE(clamped) << a[3];
    // On its own curve every step is zero: the trial's merit equals the
    // accepted one and is rejected.
    std::vector<double> exact = {0.2, 0.5, 0.6, 104.0};
    // Overwrites the samples with the curve for half-time 104, inside the range, so the limit
    // plays no part in this second half.
    for (size_t i = 0; i < t.size(); ++i) LGC_Model(t[i], exact.data(), &y[i]);
    // A negative lambda restarts the fit, which is why the matrices and merit of the first half
    // can be reused.
    lambda = -1;
    LGC_LMStep(t.data(), y.data(), sigma.data(), 12, exact.data(), 4, 4, covar, alpha, &chisq,
               &lambda);
    testing::internal::GetCapturedStderr();
    // Had the equal merit been accepted, lambda would be 1e-4.
    EXPECT_DOUBLE_EQ(lambda, 1e-2);
    EXPECT_EQ(chisq, 0.0);
    EXPECT_EQ(exact[3], 104.0);
}

TEST(PkLMStep, MeritUsesTheAbsoluteResidual) {
    const double t[2] = {0, 1}, y[2] = {0.5, 0.5}, sigma[2] = {1, 0.5};
    double a[4] = {0.5, 0.0, 1.0, 10.0};  // flat logistic at 0.5 + 0
    double alpha[4][4], beta[4], chisq = 0;
    // The model is flat at 0.5 and the samples are -1.5 and 0.75. The merit sums |residual| /
    // sigma^2, so 2/1 + 0.25/0.25 = 3; with squared residuals it would be 4.25.
    double y2[2] = {y[0] - 2.0, y[1] + 0.25};  // residuals -2 (sigma 1) and 0.25 (sigma 0.5)
    testing::internal::CaptureStderr();
    LGC_LMCurvature(t, y2, sigma, 2, a, 4, 4, alpha, beta, &chisq);
    testing::internal::GetCapturedStderr();
    EXPECT_DOUBLE_EQ(chisq, 2.0 + 0.25 / 0.25);
    double f[4] = {0.5, 0.0, 1.0, 0.0};
    FRAP_LMCurvature(t, y2, sigma, 2, f, 3, 3, alpha, beta, &chisq);
    EXPECT_DOUBLE_EQ(chisq, 3.0);
    // A tolerance of 0 demands the identical double: the curvature has replaced the 0 in f[3] by
    // the K for F0 = 0.5.
    EXPECT_NEAR(f[3], FRAP_KFromFraction(0.5, 0.0002), 0);
}

TEST(PkLMStep, RecoveryCurvatureIsBuiltFromTheModelDerivatives) {
    const Curve c = recovery_curve(0.4, 0.7, 2.0, 25, 0.3);
    // Values away from the truth, so that residuals and beta are not zero. K starts at 0 and is
    // set by the curvature call; the derivatives below read it from a, so they must be taken after
    // that call.
    double a[4] = {0.42, 0.66, 2.3, 0};
    double alpha[4][4] = {}, beta[4] = {}, chisq = 0;
    FRAP_LMCurvature(c.t.data(), c.y.data(), c.sigma.data(), 25, a, 3, 3, alpha, beta, &chisq);
    EXPECT_EQ(a[3], FRAP_KFromFraction(0.42, 0.0002));
    double want_alpha[3][3] = {}, want_beta[3] = {}, merit = 0;
    for (int i = 0; i < 25; ++i) {
        double model, d[3];
        FRAP_ModelDerivs(c.t[size_t(i)], a, 3, &model, d);
        const double w = 1 / (c.sigma[size_t(i)] * c.sigma[size_t(i)]);
        const double dy = c.y[size_t(i)] - model;
        // The same sums as in the curvature, lower triangle only. Beta uses the signed residual
        // while the merit uses its magnitude. The results are compared to within a few units in
        // the last place, so reordering these products can fail the test.
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k <= j; ++k) want_alpha[j][k] += w * d[j] * d[k];
            want_beta[j] += w * d[j] * dy;
        }
        merit += std::fabs(dy) * w;
    }
    EXPECT_DOUBLE_EQ(chisq, merit);
    for (int j = 0; j < 3; ++j) {
        EXPECT_DOUBLE_EQ(beta[j], want_beta[j]) << j;
        for (int k = 0; k <= j; ++k) {
            EXPECT_DOUBLE_EQ(alpha[j][k], want_alpha[j][k]) << j << k;
            // The upper triangle must be an exact copy of the lower one, not a separately rounded
            // sum.
            EXPECT_EQ(alpha[k][j], alpha[j][k]);
        }
    }
}

TEST(PkLMStep, BetaNearZeroIsWrittenOncePerBuild) {
    std::vector<double> t, y, sigma;
    const double a0[4] = {0.2, 0.5, 0.8, 110};
    for (int i = 0; i < 20; ++i) {
        t.push_back(100 + i);
        double v;
        LGC_Model(t.back(), a0, &v);
        y.push_back(v);
        sigma.push_back(1e-4);
    }
    // The same parameters that produced the samples, so every residual and all four elements of
    // beta are zero. The message must still appear once, not once per parameter or sample.
    double a[4] = {0.2, 0.5, 0.8, 110}, alpha[4][4], beta[4], chisq;
    testing::internal::CaptureStderr();
    LGC_LMCurvature(t.data(), y.data(), sigma.data(), 20, a, 4, 4, alpha, beta, &chisq);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "TEST CODE: Beta near zero\n");
}

TEST(PkLMStep, NoiselessRecoveryCurvesComeBack) {
    // Sampled over ten time constants. (A mobile fraction of 1 leaves F0
    // without a gradient: its derivative ignores K, which follows F0.)
    for (double f0 : {0.3, 0.5, 0.7})
        for (double mf : {0.5, 0.9})
            for (double tau : {1.0, 3.0, 8.0}) {
                // A spacing of tau / 6 over 60 samples ends at about 9.8 tau, so the last sample,
                // which starts the mobile fraction, lies close to the plateau.
                const Curve c = recovery_curve(f0, mf, tau, 60, tau / 6);
                const auto a = fit_recovery(c, recovery_start(c));
                // Allows half a percent of each true value, for example 0.0015 for an f0 of 0.3.
                EXPECT_NEAR(a[0], f0, 5e-3 * f0) << f0 << " " << mf << " " << tau;
                EXPECT_NEAR(a[1], mf, 5e-3 * mf) << f0 << " " << mf << " " << tau;
                EXPECT_NEAR(a[2], tau, 5e-3 * tau) << f0 << " " << mf << " " << tau;
            }
}

struct Spread {
    // mean_error is the signed bias, standard_error the uncertainty of the mean estimate, and rms
    // the typical distance of one estimate from the truth, bias included.
    double mean_error = 0, standard_error = 0, rms = 0;
};

Spread spread_of(const std::vector<double>& estimates, double truth) {
    Spread s;
    const double n = double(estimates.size());
    double mean = 0;
    for (double e : estimates) mean += e;
    mean /= n;
    double var = 0, sq = 0;
    for (double e : estimates) {
        var += (e - mean) * (e - mean);
        sq += (e - truth) * (e - truth);
    }
    s.mean_error = mean - truth;
    // The sample variance uses n - 1 and is divided by n again for the error of the mean, so at
    // least two estimates are needed. Estimates 1 and 3 with truth 1 give a mean error of 1, a
    // standard error of 1 and an rms of about 1.41.
    s.standard_error = std::sqrt(var / (n - 1) / n);
    s.rms = std::sqrt(sq / n);
    return s;
}

TEST(PkLMStep, NoisyRecoveryMatchesCurveFit) {
    ct_test::WorkDir dir("pkfit");
    const double truth[3] = {0.45, 0.8, 4.0};
    const Curve clean = recovery_curve(truth[0], truth[1], truth[2], 60, truth[2] / 6);
    std::mt19937 random(20261219);
    std::vector<double> ys, starts;
    std::vector<double> estimates[3];
    constexpr int kDraws = 200;
    for (int d = 0; d < kDraws; ++d) {
        Curve c = clean;
        // Every sample gets noise of the size its own sigma states, so the weights in the fit
        // match the data. A new distribution object per sample keeps no state from the previous
        // one.
        for (size_t i = 0; i < c.y.size(); ++i)
            c.y[i] += std::normal_distribution<double>(0, c.sigma[i])(random);
        // The start is taken from the noisy curve and saved too, so that both fits can begin from
        // the same point.
        const auto start = recovery_start(c);
        const auto a = fit_recovery(c, start);
        for (int j = 0; j < 3; ++j) estimates[j].push_back(a[size_t(j)]);
        ys.insert(ys.end(), c.y.begin(), c.y.end());
        // Only F0, mobile fraction and tau are saved; K follows from F0.
        starts.insert(starts.end(), start.begin(), start.begin() + 3);
    }
    pktest::save(dir.file("t.f8"), clean.t);
    pktest::save(dir.file("sigma.f8"), clean.sigma);
    pktest::save(dir.file("y.f8"), ys);
    pktest::save(dir.file("start.f8"), starts);
    ASSERT_TRUE(pktest::reference("recovery", dir));
    const auto reference = pktest::load<double>(dir.file("fit.f8"));
    // Three values per draw, stored draw after draw: parameter j of draw d is at 3 * d + j.
    ASSERT_EQ(reference.size(), size_t(3 * kDraws));
    for (int j = 0; j < 3; ++j) {
        std::vector<double> theirs;
        for (int d = 0; d < kDraws; ++d) theirs.push_back(reference[size_t(3 * d + j)]);
        const Spread ours = spread_of(estimates[j], truth[j]);
        const Spread scipy = spread_of(theirs, truth[j]);
        // Least squares is itself slightly biased on these curves: the mean
        // estimate must lie within three standard errors of curve_fit's.
        EXPECT_LE(std::fabs(ours.mean_error - scipy.mean_error), 3 * ours.standard_error)
            << "parameter " << j << " mean error " << ours.mean_error << " scipy "
            << scipy.mean_error << " (" << scipy.standard_error << ")";
        // The mean alone could agree while single estimates scatter widely, so the rms error is
        // limited as well.
        EXPECT_LE(ours.rms, 1.5 * scipy.rms)
            << "parameter " << j << " rms " << ours.rms << " scipy " << scipy.rms;
    }
}

// Logistic data on the fits' shifted time axis with their sigma rule.
Curve logistic_curve(const double* a, int pre, int points) {
    Curve c;
    for (int i = 0; i < points; ++i) {
        // The sample at index pre falls on t = 100. With pre = 5 and 60 points, the times run from
        // 95 to 154.
        const double t = 100.0 + (i - pre) * 1.0;
        double y;
        LGC_Model(t, a, &y);
        c.t.push_back(t);
        c.y.push_back(y);
        const int after = i - pre;
        // Sigma has three levels: 2e-5 up to and including t = 100, 7e-5 for the next nine
        // samples, and 1e-4 after that.
        c.sigma.push_back(after <= 0 ? 2e-5 : (after < 10 ? 7e-5 : 1e-4));
    }
    return c;
}

std::vector<double> logistic_start(const Curve& c) {
    // Strict comparisons keep the first index among equal values. The order of the two indices
    // later tells a rising curve from a falling one.
    size_t low = 0, high = 0;
    for (size_t i = 0; i < c.y.size(); ++i) {
        if (c.y[i] < c.y[low]) low = i;
        if (c.y[i] > c.y[high]) high = i;
    }
    const double smallest = c.y[low], largest = c.y[high];
    const double mid = smallest + (largest - smallest) * 0.5;
    size_t closest = 0;
    for (size_t i = 0; i < c.y.size(); ++i)
        if (std::fabs(c.y[i] - mid) < std::fabs(c.y[closest] - mid)) closest = i;
    // r1 / r2 is the full height of the curve, and r1 alone serves as a small starting rate.
    double r1 = (largest - smallest) * 0.01, r2 = 0.01;
    // Both signs flip together, so the amplitude stays positive and only the rate turns negative.
    // A fall from 1.0 to 0.6 gives base 0.6, amplitude 0.4 and rate -0.004.
    if (high < low) r1 = -r1, r2 = -0.01;
    return {smallest, r1 / r2, r1, c.t[closest]};
}

// The same curve with a positive rate: a falling step may come back as
// base + amplitude, -amplitude, -rate.
std::vector<double> canonical(std::vector<double> a) {
    // The two forms describe the same curve because a logistic with its rate negated is 1 minus
    // the original. {0.6, 0.4, -0.25, 115} becomes {1.0, -0.4, 0.25, 115}. The new list is
    // complete before it is assigned, so each element is computed from the old values.
    if (a[2] < 0) a = {a[0] + a[1], -a[1], -a[2], a[3]};
    return a;
}

std::vector<double> fit_logistic(const Curve& c, std::vector<double> a) {
    double covar[4][4] = {}, alpha[4][4] = {}, chisq = 0, lambda = -1;
    const int n = int(c.t.size());
    // GoogleTest allows one stderr capture at a time, so a caller must not have one open.
    testing::internal::CaptureStderr();
    // Unlike the recovery fit, all four parameters are fitted here.
    for (int step = 0; step < 30; ++step)
        LGC_LMStep(c.t.data(), c.y.data(), c.sigma.data(), n, a.data(), 4, 4, covar, alpha, &chisq,
                   &lambda);
    lambda = 0;
    LGC_LMStep(c.t.data(), c.y.data(), c.sigma.data(), n, a.data(), 4, 4, covar, alpha, &chisq,
               &lambda);
    testing::internal::GetCapturedStderr();
    return a;
}

TEST(PkLMStep, LogisticCurvesComeBack) {
    const double shapes[3][4] = {
        {0.3, 0.5, 0.4, 110.0}, {1.0, -0.4, 0.25, 115.0}, {0.5, 0.2, 0.15, 120.0}};
    for (const auto& truth : shapes) {
        const Curve c = logistic_curve(truth, 5, 60);
        // The falling shape starts with a negative rate, so the fit can reach the other form of
        // the same curve. Without canonical, a correct result would differ from the truth in three
        // parameters.
        const auto a = canonical(fit_logistic(c, logistic_start(c)));
        const auto want = canonical({truth[0], truth[1], truth[2], truth[3]});
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(a[size_t(j)], want[size_t(j)], 5e-3 * std::fabs(want[size_t(j)])) << j;
    }
    ct_test::WorkDir dir("pklgc");
    // This shape rises, so the start has a positive rate and the estimates below are compared
    // without canonical.
    const double truth[4] = {0.3, 0.5, 0.4, 110.0};
    const Curve clean = logistic_curve(truth, 5, 60);
    std::mt19937 random(1219);
    std::vector<double> ys, starts, estimates[4];
    constexpr int kDraws = 200;
    for (int d = 0; d < kDraws; ++d) {
        Curve c = clean;
        for (size_t i = 0; i < c.y.size(); ++i)
            c.y[i] += std::normal_distribution<double>(0, c.sigma[i])(random);
        const auto start = logistic_start(c);
        const auto a = fit_logistic(c, start);
        for (int j = 0; j < 4; ++j) estimates[j].push_back(a[size_t(j)]);
        ys.insert(ys.end(), c.y.begin(), c.y.end());
        starts.insert(starts.end(), start.begin(), start.end());
    }
    pktest::save(dir.file("t.f8"), clean.t);
    pktest::save(dir.file("sigma.f8"), clean.sigma);
    pktest::save(dir.file("y.f8"), ys);
    pktest::save(dir.file("start.f8"), starts);
    ASSERT_TRUE(pktest::reference("logistic", dir));
    const auto reference = pktest::load<double>(dir.file("fit.f8"));
    // Four values per draw here, so 800 in all, with parameter j of draw d at 4 * d + j.
    ASSERT_EQ(reference.size(), size_t(4 * kDraws));
    for (int j = 0; j < 4; ++j) {
        std::vector<double> theirs;
        for (int d = 0; d < kDraws; ++d) theirs.push_back(reference[size_t(4 * d + j)]);
        const Spread ours = spread_of(estimates[j], truth[j]);
        const Spread scipy = spread_of(theirs, truth[j]);
        // Least squares is itself slightly biased on these curves: the mean
        // estimate must lie within three standard errors of curve_fit's.
        EXPECT_LE(std::fabs(ours.mean_error - scipy.mean_error), 3 * ours.standard_error)
            << "parameter " << j << " mean error " << ours.mean_error << " scipy "
            << scipy.mean_error << " (" << scipy.standard_error << ")";
        EXPECT_LE(ours.rms, 1.5 * scipy.rms)
            << "parameter " << j << " rms " << ours.rms << " scipy " << scipy.rms;
    }
}

}  // namespace
