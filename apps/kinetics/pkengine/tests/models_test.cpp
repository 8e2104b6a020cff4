// Response models, K from the post-bleach fraction, the activation
// transform, the angle helper and the residual statistics.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "pk_test_support.hpp"
#include "pkengine/pk_models.h"

namespace {

// Checks the response models numerically: against values from a reference run, against a second
// form of the same model, against difference quotients, and against results worked out by hand.
// The helper maps K to the fraction (1 - exp(-K)) / K, the inverse of what FRAP_KFromFraction
// solves, so a returned K can be put back and compared with the fraction asked for. Argument order
// differs between forms: FRAP_Model takes a vector of F0, Mf, tau, K, while FRAP_EvalRecovery
// takes Mf before F0. The tests share no state.
double fraction_of(double K) {
    // K must not be 0, where this is 0 / 0 although the limit is 1.
    return (1 - std::exp(-K)) / K;
}

TEST(PkModels, RecoverySeriesMatchesADirectSum) {
    ct_test::WorkDir dir("pks");
    std::vector<double> rows;
    for (double t : {0.0, 0.3, 2.0, 17.5, 400.0})
        for (double K : {0.0, 0.1, 1.59357, 4.2, 9.99})
            for (double tau : {0.05, 1.0, 30.0}) rows.insert(rows.end(), {t, K, tau});
    // Has to be saved before the reference runs on the folder: 5 times, 5 K and 3 tau give 75
    // triples, 225 doubles.
    pktest::save(dir.file("series_in.f8"), rows);
    ASSERT_TRUE(pktest::reference("series", dir));
    auto expected = pktest::load<double>(dir.file("series_out.f8"));
    // One result per triple; with more results than that, the loop would index past the end of
    // rows.
    ASSERT_EQ(expected.size() * 3, rows.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const double s = FRAP_RecoverySeries(rows[3 * i], rows[3 * i + 1], rows[3 * i + 2]);
        // The bound is absolute up to magnitude 1 and relative above it, as rounding error grows
        // with the size of the sum.
        EXPECT_NEAR(s, expected[i], 1e-14 * std::max(1.0, std::fabs(expected[i])))
            << rows[3 * i] << " " << rows[3 * i + 1] << " " << rows[3 * i + 2];
    }
}

TEST(PkModels, RecoveryFormsAgree) {
    // K 0: the series is 1 everywhere, the model Mf + (1 - Mf) F0.
    const double flat[4] = {0.4, 0.7, 5.0, 0.0};
    double v = 0;
    for (double t : {0.0, 3.0, 100.0}) {
        FRAP_Model(t, flat, &v);
        EXPECT_NEAR(v, 0.7 + 0.3 * 0.4, 1e-15);
    }
    const double wx = 0.6, wy = 0.4, D = 0.03, K = 1.3;
    // 0.24 / 0.12 = 2. The vector forms take tau directly, the explicit form gets the radii and D
    // instead.
    const double tau = wx * wy / (4 * D);
    const double a[4] = {0.45, 0.8, tau, K};
    double model = 0, explicit_form = 0, n_form = 0;
    FRAP_Model(2.5, a, &model);
    FRAP_EvalRecovery(wx, wy, D, 0.8, 0.45, K, 2.5, &explicit_form);
    const double an[4] = {0.45, 0.8, tau, K};
    FRAP_N_Model(2.5, an, 1, &n_form);
    EXPECT_DOUBLE_EQ(model, explicit_form);
    EXPECT_DOUBLE_EQ(model, n_form);
    const double Ds[2] = {0.03, 0.3}, fs[2] = {0.5, 0.2};
    double two = 0, two_vector = 0;
    FRAP_N_EvalRecovery(Ds, fs, 2, wx, wy, 0.45, K, 2.5, &two);
    // Each component adds a pair of fraction and tau between F0 and the shared K: here 0.5 with
    // tau 2, then 0.2 with tau 0.2.
    const double a2[6] = {0.45, 0.5, wx * wy / (4 * 0.03), 0.2, wx * wy / (4 * 0.3), K};
    FRAP_N_Model(2.5, a2, 2, &two_vector);
    EXPECT_DOUBLE_EQ(two, two_vector);
    // Without components nothing recovers, so F0 has to come back exactly.
    FRAP_N_EvalRecovery(Ds, fs, 0, wx, wy, 0.45, K, 2.5, &two);
    EXPECT_EQ(two, 0.45);
}

TEST(PkModels, KFromFractionMeetsItsTolerance) {
    // Fractions 0.10 to 0.95. A fraction of 0.05 would need K near 20, beyond the 10.0 returned at
    // the low end.
    for (int i = 2; i <= 19; ++i) {
        const double f0 = 0.05 * i;
        for (double tol : {2e-4, 5e-5, 1e-5}) {
            const double K = FRAP_KFromFraction(f0, tol);
            EXPECT_LE(std::fabs(fraction_of(K) - f0), tol) << f0 << " " << tol;
            // The first grid point that passes: one step less does not (at
            // 0.95 the table's start already passes).
            if (i < 19) {
                // The fraction falls as K grows, so the smaller K must overshoot f0 by more than
                // tol; 1e-12 absorbs rounding. At 0.95 the start K 0.10346 already gives about
                // 0.9500088, within even the 1e-5 tolerance.
                EXPECT_GT(fraction_of(K - 2e-6) - f0, tol - 1e-12) << f0;
            }
        }
    }
    EXPECT_NEAR(fraction_of(FRAP_KFromFraction(0.5, 5e-5)), 0.5, 5e-5);
    // Fractions out of range give the K at the matching end of the range; a NaN is handled like
    // one that is too low.
    EXPECT_EQ(FRAP_KFromFraction(-0.1, 5e-5), 10.0);
    EXPECT_EQ(FRAP_KFromFraction(1.2, 5e-5), 0.10346);
    EXPECT_EQ(FRAP_KFromFraction(std::nan(""), 5e-5), 10.0);
    // A start whose f already lies below F0 is returned unrefined.
    EXPECT_EQ(FRAP_KFromFraction(0.96, 1e-9), 0.10346);
}

TEST(PkModels, HalfTimeRatio) {
    // Time 0 is a case of its own: with v = 0 the quotient of sums below would be about 1.2, not
    // 1.
    EXPECT_EQ(FRAP_HalfTimeRatio(0.5, 0.0, 1.0, 5e-5), 1.0);
    const double K = FRAP_KFromFraction(0.5, 5e-5);
    const double v = 2.0;  // t = tau
    double sum = 0, weighted = 0;
    // Nine terms, to match the routine: for K near 1.59 the tenth is about 9e-7, far more than the
    // 1e-12 allowed below.
    for (int n = 1; n <= 9; ++n) {
        const double term = std::pow(-K, n) / (std::tgamma(n + 1.0) * ((1 + v) * n + 1));
        sum += term;
        weighted += 2.0 * n / (n + 1.0) * term;
    }
    EXPECT_NEAR(FRAP_HalfTimeRatio(0.5, 3.0, 3.0, 5e-5), sum / weighted, 1e-12);
}

TEST(PkModels, ActivationTransform) {
    EXPECT_EQ(PA_ActivationTransform(1, 1.0, 4.0), 1.0);
    // At or above the maximum factor the result is a tiny positive floor instead of 0 or a
    // negative number.
    EXPECT_EQ(PA_ActivationTransform(1, 4.0, 4.0), 1e-20);
    EXPECT_EQ(PA_ActivationTransform(1, 5.0, 4.0), 1e-20);
    EXPECT_NEAR(PA_ActivationTransform(-1, 0.0, 4.0), 4.0, 1e-15);
    for (double a : {1.0, 1.7, 2.5, 3.9}) {
        const double x = PA_ActivationTransform(1, a, 4.0);
        // Direction 1 maps 1..max onto 1..0, and -1 undoes it: 2.5 gives 1.5 / 3 = 0.5, and 4 -
        // 0.5 * 3 is 2.5 again.
        EXPECT_NEAR(x, (4.0 - a) / 3.0, 1e-14);
        EXPECT_NEAR(PA_ActivationTransform(-1, x, 4.0), a, 1e-12);
    }
    // The activation curve is a recovery of the transformed factor.
    double v = 0;
    PA_EvalActivation(0.5, 0.5, 0.1, 0.6, 2.5, 0.0, 4.0, 3.0, &v);
    // 2.5 transforms to 0.5; K 0 makes the series 1, so the recovery is 0.6 + 0.4 * 0.5 = 0.8,
    // which maps back to 4 - 2.4 = 1.6.
    EXPECT_NEAR(v, PA_ActivationTransform(-1, 0.4 * 0.5 + 0.6, 4.0), 1e-14);
    double none = 0;
    // A count of 0 must leave the null arrays unread and return the starting factor.
    PA_N_EvalActivation(nullptr, nullptr, 0, 0.5, 0.5, 2.5, 1.0, 4.0, 3.0, &none);
    EXPECT_NEAR(none, 2.5, 1e-14);
}

TEST(PkModels, LogisticShape) {
    const double a[4] = {0.2, 0.6, 1.5, 10.0};
    double v = 0;
    LGC_Model(10.0, a, &v);
    EXPECT_DOUBLE_EQ(v, 0.2 + 0.3);
    // x is rate times (half time - t): 1.5 * (10 - 60) = -75 gives base plus full amplitude, and t
    // = -30 gives 60 and the base alone.
    LGC_Model(60.0, a, &v);
    EXPECT_DOUBLE_EQ(v, 0.8);  // x < -40
    LGC_Model(-30.0, a, &v);
    EXPECT_DOUBLE_EQ(v, 0.2);  // x > 40
    // The explicit form: amplitude R1 / R2, rate R1.
    double e = 0;
    LGC_EvalResponse(0.2, 1.5, 2.5, 10.0, 11.0, &e);
    const double b[4] = {0.2, 1.5 / 2.5, 1.5, 10.0};
    LGC_Model(11.0, b, &v);
    EXPECT_NEAR(e, v, 1e-15);
}

TEST(PkModels, GaussianDerivativesAgainstFiniteDifferences) {
    const double a[5] = {0.3, 1.2, 4.0, -2.0, 0.25};
    double d[5];
    GN_ModelDerivs(4.0, -2.0, a, d);
    EXPECT_EQ(d[0], 1.0);
    EXPECT_EQ(d[1], 1.0);
    EXPECT_EQ(d[2], 0.0);
    EXPECT_EQ(d[3], 0.0);
    EXPECT_EQ(d[4], 0.0);
    for (auto [x, y] : {std::pair{5.0, -1.0}, {2.5, -3.5}, {4.2, 0.1}}) {
        GN_ModelDerivs(x, y, a, d);
        for (int j = 0; j < 5; ++j) {
            double up[5], down[5];
            std::copy(a, a + 5, up);
            std::copy(a, a + 5, down);
            // Central differences: each parameter moves alone, both ways, in fresh copies of a.
            const double h = 1e-6;
            up[j] += h;
            down[j] -= h;
            double vu, vd;
            GN_Model(x, y, up, &vu);
            GN_Model(x, y, down, &vd);
            EXPECT_NEAR(d[j], (vu - vd) / (2 * h), 1e-7) << j;
        }
    }
    const double zero_peak[5] = {0.3, 0.0, 4.0, -2.0, 0.25};
    GN_ModelDerivs(5.0, -1.0, zero_peak, d);
    EXPECT_EQ(d[0], 1.0);
    // With a zero peak the derivative by the peak has to be 0 as well, not the value of the
    // exponential.
    EXPECT_EQ(d[1] + d[2] + d[3] + d[4], 0.0);
    const double far[5] = {0.3, 1.0, 0.0, 0.0, 1.0};
    double v = 0;
    GN_Model(10.0, 0.0, far, &v);
    EXPECT_EQ(v, 0.3);  // arg 100
    GN_ModelDerivs(10.0, 0.0, far, d);
    // exp(-100) is about 4e-44, not 0, so this exact comparison needs the routine's cut-off.
    EXPECT_EQ(d[1], 0.0);
}

TEST(PkModels, ForwardDifferenceDerivatives) {
    const double frap[4] = {0.4, 0.7, 5.0, 1.6};
    double value = 0, d[4];
    // The count 3 leaves out K, the last parameter; value receives the model at the unshifted
    // parameters.
    FRAP_ModelDerivs(3.0, frap, 3, &value, d);
    for (int j = 0; j < 3; ++j) {
        double up[4];
        std::copy(frap, frap + 4, up);
        up[j] += 1e-6;
        double vu;
        FRAP_Model(3.0, up, &vu);
        EXPECT_DOUBLE_EQ(d[j], (vu - value) / 1e-6);
    }
    const double lgc[4] = {0.2, 0.6, 1.5, 10.0};
    LGC_ModelDerivs(9.0, lgc, 4, &value, d);
    // These steps must equal the routine's own, parameter by parameter: the comparison allows a
    // few units in the last place, and another step would change the quotient by more.
    const double steps[4] = {1e-4, 1e-5, 1e-5, 1e-4};
    for (int j = 0; j < 4; ++j) {
        double up[4];
        std::copy(lgc, lgc + 4, up);
        up[j] += steps[j];
        double vu;
        LGC_Model(9.0, up, &vu);
        EXPECT_DOUBLE_EQ(d[j], (vu - value) / steps[j]);
    }
    EXPECT_NEAR(d[0], 1.0, 1e-9);
}

TEST(PkModels, NormalizeAngle) {
    // Angles are folded by half turns. The constant is pi rounded to nine decimals, 4e-10 off, so
    // a routine using full pi would miss the 1e-12 bound.
    EXPECT_NEAR(PK_NormalizeAngle(3.0), 3.0 - 3.141592654, 1e-12);
    EXPECT_NEAR(PK_NormalizeAngle(-3.0), -3.0 + 3.141592654, 1e-12);
    EXPECT_EQ(PK_NormalizeAngle(1.0), 1.0);
    EXPECT_NEAR(PK_NormalizeAngle(1.0 + 6.283185307), 1.0, 1e-9);
}

TEST(PkModels, FitErrorsOverThePostEventPoints) {
    pktest::Record r;
    PKAnalysisOptions& o = r.o;
    o.nt = 6;
    o.preCount = 2;
    o.lastIndex = 5;
    pkengine::fresh_doubles(&o.times, 6, 0);
    pkengine::fresh_doubles(&o.response, 6, 0);
    o.lgcBase = 0.5;
    o.lgcRate1 = 1.0;
    o.lgcRate2 = 1.0;
    o.lgcHalfTime = 1000;  // far after: the model is the base
    // Points 2 to 5 count, both ends included; the two 9s before the event would swamp the means
    // if they leaked in.
    const double residuals[6] = {9, 9, 0.1, -0.3, 0.2, -0.2};
    for (int t = 0; t < 6; ++t) {
        o.times[t] = t;
        o.response[t] = 0.5 + residuals[t];
    }
    EXPECT_EQ(LGC_FitErrors(&o, 0), 0);
    // Slot 0 is the mean absolute residual, 0.8 / 4; slot 2 the signed mean, -0.2 / 4. Slots 1 and
    // 3 hold their deviations, divided by n - 1 = 3.
    EXPECT_NEAR(o.lgcErrors[0], 0.2, 1e-12);
    EXPECT_NEAR(o.lgcErrors[2], -0.05, 1e-12);
    const double abs_dev = std::sqrt((0.01 + 0.01 + 0 + 0) / 3);
    const double dev = std::sqrt((0.0225 + 0.0625 + 0.0625 + 0.0225) / 3);
    EXPECT_NEAR(o.lgcErrors[1], abs_dev, 1e-12);
    EXPECT_NEAR(o.lgcErrors[3], dev, 1e-12);
    // One point: both means, status 1, deviations untouched.
    o.lastIndex = 2;
    // A marker value, to show that the deviations are not written when n - 1 is 0.
    o.lgcErrors[1] = o.lgcErrors[3] = -7;
    EXPECT_EQ(LGC_FitErrors(&o, 0), 1);
    EXPECT_NEAR(o.lgcErrors[0], 0.1, 1e-12);
    EXPECT_EQ(o.lgcErrors[1], -7);
    o.lastIndex = 1;  // none
    EXPECT_EQ(LGC_FitErrors(&o, 0), 1);
    EXPECT_EQ(o.lgcErrors[0], 0);

    // The recovery twins read the fitted values of the record.
    o.lastIndex = 5;
    o.postBleachFraction = 0.4;
    o.mobileFraction[0] = 0.7;
    o.diffusionCoeff[0] = 0.05;
    // The responses below are generated with this same K, so the residuals vanish however coarsely
    // K was solved. The literal radii there must agree with those in the record.
    o.bleachK = FRAP_KFromFraction(0.4, 5e-5);
    for (int t = 0; t < 6; ++t)
        FRAP_EvalRecovery(0.5, 0.5, 0.05, 0.7, 0.4, o.bleachK, t, &o.response[t]);
    EXPECT_EQ(FRAP_FitErrors(&o, 0), 0);
    EXPECT_NEAR(o.fitErrors[0], 0, 1e-15);
    EXPECT_EQ(FRAP_N_FitErrors(&o, 0), 0);
    EXPECT_NEAR(o.fitErrors[0], 0, 1e-15);
}

}  // namespace
