// Multi-Gaussian fit of a cluster: emitters are added at the largest
// residual while the fit improves significantly, and dropped when their
// amplitude or separation is insignificant or they end on a bound.
#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <cmath>

#include "localization/fits.hpp"
#include "localization/models.hpp"
#include "localization/solvers.hpp"
#include "numerics/kernel.h"

namespace localization {
namespace {

// Distribution functions that answer NaN instead of raising on a bad
// argument (degrees of freedom not positive, a value not a number).
using Quiet = boost::math::policies::policy<
    boost::math::policies::domain_error<boost::math::policies::ignore_error>,
    boost::math::policies::overflow_error<boost::math::policies::ignore_error>,
    boost::math::policies::evaluation_error<boost::math::policies::ignore_error>>;

// Fits a cluster with a growing number of fixed-width Gaussians and turns the result into
// positions, photon counts and precisions. grow starts from the detected peaks, refits with one
// emitter more at a time, and keeps the last set that survives the variance, amplitude, separation
// and bound tests. The cluster routine refits that set within tighter bounds, checks it again, and
// chooses between it and the single Gaussian result. The frame routine runs the single fit first
// for each cluster because its result is an input to the multi fit.
double fisherCdf(double d1, double d2, double value) {
    if (!(d1 > 0 && d2 > 0 && std::isfinite(value) && value >= 0)) return NAN;
    return boost::math::cdf(boost::math::fisher_f_distribution<double, Quiet>(d1, d2), value);
}

// 1 - the t distribution at t; 0.5 at t = 0.
double upperT(double dof, double t) {
    if (t == 0.0) return 0.5;
    // NaN is the answer for an unusable statistic, and comparisons with it are false: in the
    // amplitude test the emitter is not kept, in the separation test the pair is never picked for
    // removal.
    if (!(dof > 0 && std::isfinite(t))) return NAN;
    return 1.0 - boost::math::cdf(boost::math::students_t_distribution<double, Quiet>(dof), t);
}

const double kPrecisions[6] = {1e-4, 1e-4, 1e-4, 1e-4, 1e-4, 1e-4};
// A parameter closer than this to one of its limits is treated as resting on the bound rather than
// as a found minimum.
constexpr double kBoundGap = 1e-4;

// Outermost pixel centres of the cluster in frame coordinates, both ends inclusive.
struct Box {
    double minColumn, maxColumn, minRow, maxRow;
};

// One solver run. params holds the starting values before solve and the solution after it, as x, y
// and amplitude per emitter with the background last. jac keeps m consecutive values per
// parameter.
struct Fit {
    std::vector<double> params, f, jac, lower, upper;
};

// V = (J^T J)^-1 * scale, J m x n column-major; false when J^T J is singular.
bool covariance(const std::vector<double>& jac, int m, int n, double scale,
                std::vector<double>& V) {
    V.assign(static_cast<std::size_t>(n) * n, 0.0);
    // The column-major m x n Jacobian, read as row-major, is its own n x m transpose. Multiplying
    // it by its transpose in this layout therefore gives J^T J without copying.
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, n, m, 1.0, jac.data(), m, jac.data(), m,
                0.0, V.data(), n);
    std::vector<lapack_int> pivots(n);
    if (LAPACKE_dgetrf(LAPACK_ROW_MAJOR, n, n, V.data(), n, pivots.data()) != 0) return false;
    if (LAPACKE_dgetri(LAPACK_ROW_MAJOR, n, V.data(), n, pivots.data()) != 0) return false;
    cblas_dscal(n * n, scale, V.data(), 1);
    return true;
}

// Solves one bounded fit; false on a solver failure.
bool solve(Fit& fit, int m, ObjectiveFunctionCalculationDataEntity& data) {
    // n follows from params, so lower and upper must already have been sized by setBounds.
    const int n = static_cast<int>(fit.params.size());
    fit.f.assign(m, 0.0);
    fit.jac.assign(static_cast<std::size_t>(m) * n, 0.0);
    return nonLinearLeastSquareOptimization(fit.params.data(), fit.f.data(), fit.jac.data(),
                                            fit.lower.data(), fit.upper.data(), kPrecisions, m, n,
                                            data) == 0;
}

// Reads params as starting values, so it has to run before solve overwrites them. Positions may
// move by reach but not leave the box: x = 10.2 with reach 2.6 allows 7.6 to 12.8 at most.
// Amplitudes and background range from EPS to twice their start, so the starts must be positive.
void setBounds(Fit& fit, const Box& box, double reach, bool wholeBoxForLast) {
    const int n = static_cast<int>(fit.params.size()), K = (n - 1) / 3;
    fit.lower.assign(n, 0.0);
    fit.upper.assign(n, 0.0);
    for (int e = 0; e < K; ++e) {
        const double x = fit.params[3 * e], y = fit.params[3 * e + 1], A = fit.params[3 * e + 2];
        fit.lower[3 * e] = std::max(box.minColumn, x - reach);
        fit.upper[3 * e] = std::min(box.maxColumn, x + reach);
        fit.lower[3 * e + 1] = std::max(box.minRow, y - reach);
        fit.upper[3 * e + 1] = std::min(box.maxRow, y + reach);
        fit.lower[3 * e + 2] = EPS;
        fit.upper[3 * e + 2] = 2.0 * A;
    }
    // The last emitter is only a guess placed on one pixel, so it may travel over the whole box.
    if (wholeBoxForLast && K > 0) {
        fit.lower[3 * (K - 1)] = box.minColumn;
        fit.upper[3 * (K - 1)] = box.maxColumn;
        fit.lower[3 * (K - 1) + 1] = box.minRow;
        fit.upper[3 * (K - 1) + 1] = box.maxRow;
    }
    fit.lower[n - 1] = EPS;
    fit.upper[n - 1] = 2.0 * fit.params[n - 1];
}

double sumOfSquares(const std::vector<double>& f) {
    double s = 0.0;
    for (double v : f) s += v * v;
    return s;
}

// The emitters of the growth loop's accepted result, or empty when the
// cluster fails.
std::vector<double> grow(std::vector<double> params, int m, const Box& box, double sigma,
                         double alphaResidual, double alphaAmplitude, double alphaDistance,
                         ObjectiveFunctionCalculationDataEntity& data, Fit& stored, bool& failed) {
    // Stays empty until one pass has survived all the tests. Later passes replace it, and when a
    // larger model brings nothing the previous set is returned.
    std::vector<double> accepted;
    double s2prev = 0.0, dofprev = 0.0;
    failed = false;
    for (int pass = 1;; ++pass) {
        const int n = static_cast<int>(params.size()), K = (n - 1) / 3;
        // Pixels minus free parameters: 30 pixels and two emitters leave 30 - 6 - 1 = 23. Running
        // out on the first pass fails the cluster; on a later pass it only ends the growth.
        const double dof = m - 3.0 * K - 1.0;
        if (dof < 1.0) {
            failed = pass == 1;
            return accepted;
        }
        Fit fit;
        fit.params = params;
        setBounds(fit, box, 2.0 * sigma, pass > 1);
        if (!solve(fit, m, data)) {
            failed = true;
            return {};
        }
        const double rss = sumOfSquares(fit.f), s2 = rss / dof;
        if (pass > 1) {
            // Lower-tail probability of the ratio of residual variances. It is small only when the
            // extra emitter cut the variance clearly; a ratio near 1 gives roughly one half. The
            // negated test below also stops the growth on NaN.
            double p = fisherCdf(dof, dofprev, s2 / s2prev);
            if (!(p < alphaResidual)) return accepted;
        }
        // Saved once the variance test has passed but before the later tests, so after a return it
        // can belong to a newer pass, with more emitters, than accepted.
        stored = fit;
        std::vector<double> V, sd(n);
        if (!covariance(fit.jac, m, n, rss / dof, V)) {
            failed = true;
            return {};
        }
        if (calculateSolutionStd(V.data(), sd.data(), n) != 0) return accepted;

        // Amplitude test.
        std::vector<int> keep;
        for (int e = 0; e < K; ++e) {
            const double A = fit.params[3 * e + 2], sA = sd[3 * e + 2];
            // The amplitude is weighed against its own error and the residual noise together. With
            // A = 50, sA = 6 and s2 = 64 the denominator is 10 and t is 5.
            if (upperT(dof, A / std::sqrt(sA * sA + s2)) < alphaAmplitude) keep.push_back(e);
        }
        if (keep.empty()) return accepted;
        std::vector<int> index;  // parameter indices of the survivors and b
        for (int e : keep)
            for (int c = 0; c < 3; ++c) index.push_back(3 * e + c);
        // The background is not tested and stays last. With three emitters and the middle one
        // dropped, index is 0, 1, 2, 6, 7, 8, 9.
        index.push_back(n - 1);
        const int nr = static_cast<int>(index.size()), Kr = (nr - 1) / 3;
        std::vector<double> x(nr), Vr(static_cast<std::size_t>(nr) * nr);
        for (int i = 0; i < nr; ++i) {
            // Survivors keep their fitted values and the matching covariance entries; there is no
            // refit after a drop within this pass.
            x[i] = fit.params[index[i]];
            for (int j = 0; j < nr; ++j)
                Vr[i * nr + j] = V[static_cast<std::size_t>(index[i]) * n + index[j]];
        }

        // Separation test.
        std::vector<int> alive(Kr);
        for (int e = 0; e < Kr; ++e) alive[e] = e;
        if (Kr >= 2) {
            std::vector<double> p(static_cast<std::size_t>(Kr) * Kr, 0.0);
            auto v = [&](int i, int j) { return Vr[i * nr + j]; };
            for (int a = 0; a < Kr; ++a)
                for (int b = a + 1; b < Kr; ++b) {
                    const int xa = 3 * a, ya = xa + 1, xb = 3 * b, yb = xb + 1;
                    const double dx = x[xb] - x[xa], dy = x[yb] - x[ya];
                    const double D = std::sqrt(dx * dx + dy * dy);
                    // Q / D^2 is the variance of the distance D propagated from the position
                    // covariances, so D / (sqrt(Q) / D) is the distance in units of its own error.
                    // A large p means the two emitters cannot be told apart.
                    const double Q = (v(xb, xb) + v(xa, xa) - 2 * v(xb, xa)) * dx * dx +
                                     (v(yb, yb) + v(ya, ya) - 2 * v(yb, ya)) * dy * dy +
                                     2 * dx * dy * (v(xb, yb) - v(xb, ya) - v(yb, xa) + v(xa, ya));
                    p[a * Kr + b] = upperT(dof, D / (std::sqrt(Q) / D));
                }
            std::vector<bool> removed(Kr, false);
            int remaining = Kr;
            // Removes one emitter at a time, starting with the least separated pair, because a
            // single removal can settle several pairs. If pairs (0, 1) and (1, 2) both fail and
            // emitter 1 is the dimmest, dropping it clears both and 0 and 2 remain.
            while (remaining > 1) {
                double largest = 0.0;
                int ba = -1, bb = -1;
                for (int a = 0; a < Kr; ++a)
                    for (int b = a + 1; b < Kr; ++b)
                        if (p[a * Kr + b] > largest) {
                            largest = p[a * Kr + b];
                            ba = a;
                            bb = b;
                        }
                if (ba < 0 || largest <= alphaDistance) break;
                // The dimmer of the two goes; on equal amplitudes it is the one with the lower
                // index.
                const int gone = x[3 * ba + 2] <= x[3 * bb + 2] ? ba : bb;
                removed[gone] = true;
                --remaining;
                for (int o = 0; o < Kr; ++o) {
                    // Only entries with a < b are ever read, hence the min and max. Zeroing them
                    // keeps a removed emitter from being chosen again.
                    p[std::min(o, gone) * Kr + std::max(o, gone)] = 0.0;
                }
            }
            alive.clear();
            for (int e = 0; e < Kr; ++e)
                if (!removed[e]) alive.push_back(e);
        }

        // Bound filter against the stored fit's bounds at the same position.
        std::vector<double> next;
        const int storedK = (static_cast<int>(stored.params.size()) - 1) / 3;
        for (int k = 0; k < static_cast<int>(alive.size()); ++k) {
            if (k >= storedK) break;
            bool clear = true;
            for (int c = 0; c < 3; ++c) {
                const double value = x[3 * alive[k] + c];
                clear = clear && value - stored.lower[3 * k + c] >= kBoundGap &&
                        stored.upper[3 * k + c] - value >= kBoundGap;
            }
            if (clear)
                for (int c = 0; c < 3; ++c) next.push_back(x[3 * alive[k] + c]);
        }
        if (next.empty()) return accepted;
        next.push_back(fit.params[n - 1]);
        accepted = next;

        // One emitter more, at the largest residual (data minus model).
        int at = 0;
        // fit.f is model minus data, so negating it makes the largest value the pixel with the
        // most unexplained light.
        for (int k = 1; k < m; ++k)
            if (-fit.f[k] > -fit.f[at]) at = k;
        const int Ka = (static_cast<int>(accepted.size()) - 1) / 3;
        double meanA = 0.0;
        for (int e = 0; e < Ka; ++e) meanA += accepted[3 * e + 2];
        meanA /= Ka;
        // Drops the background so that the new emitter can go in before it. The newcomer has to be
        // the last emitter, because setBounds widens the range of that one only. It starts at the
        // mean amplitude: 80 and 120 give 100.
        params.assign(accepted.begin(), accepted.end() - 1);
        params.push_back(data.pixelColumn[at]);
        params.push_back(data.pixelRow[at]);
        params.push_back(meanA);
        params.push_back(accepted.back());
        // The next pass is compared with this fit as solved, before any emitters were dropped from
        // it.
        s2prev = s2;
        dofprev = dof;
    }
}

}  // namespace

void multiGaussianModelFittingPerPeakCluster(const PeakClusterEntity& cluster, const double* frame,
                                             int /*rows*/, int columns, double psfSigma,
                                             double alphaResidual, double alphaAmplitude,
                                             double alphaDistance, const FeatureClusterEntity& S,
                                             FeatureClusterEntity& M) {
    // M is emptied first, so a return after a failed step leaves a result without features.
    M = FeatureClusterEntity();
    const int K0 = cluster.peakCount;
    if (K0 < 1) return;
    // A lone peak not marked as a multiple candidate, with a usable single fit, takes that fit
    // over and skips the costlier growth.
    if (K0 == 1 && cluster.multipleCandidate[0] == 0 && !S.y.empty() && S.y[0] != -1.0) {
        M.peakRow = S.peakRow;
        M.peakColumn = S.peakColumn;
        M.fitFlag = S.fitFlag;
        M.y = S.y;
        M.x = S.x;
        M.yPrecision = S.yPrecision;
        M.xPrecision = S.xPrecision;
        M.peakAmplitude = S.peakAmplitude;
        M.photons = S.photons;
        M.backgroundPhotons = S.backgroundPhotons;
        if (!S.residualY.empty() && S.residualY[0] > 0.0) {
            M.residualY = S.residualY;
            M.residualX = S.residualX;
            M.residualYPrecision = S.residualYPrecision;
            M.residualXPrecision = S.residualXPrecision;
            M.residualPhotons = S.residualPhotons;
            M.residualBackgroundPhotons = S.residualBackgroundPhotons;
        }
        M.featureCount = 1;
        return;
    }

    double b0 = 0.0;
    for (double b : cluster.background) b0 += b;
    // The model has a single background for the whole cluster, so the peaks' values are averaged
    // into one start.
    b0 /= K0;
    LocalMaximumClusterEntity pixels;
    pixels.peakCount = K0;
    pixels.pixelCount = cluster.pixelCount;
    pixels.peakPixelIndex = cluster.peakPixelIndex;
    pixels.peakAmplitude = cluster.peakAmplitude;
    pixels.pixelIndex = cluster.pixelIndex;
    ObjectiveFunctionCalculationDataEntity data;
    loadObjectiveFunctionCalculationData(pixels, frame, columns, psfSigma, data);
    const int m = data.pixelCount;
    const Box box{double(data.boundingBox[0]), double(data.boundingBox[1]),
                  double(data.boundingBox[2]), double(data.boundingBox[3])};
    std::vector<double> start;
    for (int i = 0; i < K0; ++i) {
        // The frame is row-major: with 512 columns, index 1030 is column 6 and row 2. The column
        // goes first because the model's parameters start with x.
        start.push_back(cluster.peakPixelIndex[i] % columns);
        start.push_back(cluster.peakPixelIndex[i] / columns);
        start.push_back(cluster.peakAmplitude[i]);
    }
    start.push_back(b0);

    Fit stored;
    bool failed = false;
    std::vector<double> accepted = grow(start, m, box, psfSigma, alphaResidual, alphaAmplitude,
                                        alphaDistance, data, stored, failed);
    // grow leaves the record loaded, so each way out from here on has to release it once.
    if (failed || accepted.empty()) {
        unloadObjectiveFunctionCalculationData(data);
        return;
    }

    // Final fit inside +- sigma of the accepted positions.
    Fit final;
    final.params = accepted;
    // Reach is one sigma here against two during growth, since the positions are already close.
    setBounds(final, box, psfSigma, false);
    const int n = static_cast<int>(accepted.size()), Kf = (n - 1) / 3;
    const double dof = m - 3.0 * Kf - 1.0;
    bool ok = dof >= 1.0 && solve(final, m, data);
    // Residuals and Jacobian live in the Fit's own vectors, so the record can go before the result
    // is judged.
    unloadObjectiveFunctionCalculationData(data);
    if (!ok) return;
    const double rss = sumOfSquares(final.f);
    std::vector<double> V, sd(n);
    if (!std::isfinite(rss) || !covariance(final.jac, m, n, rss / dof, V) ||
        calculateSolutionStd(V.data(), sd.data(), n) != 0)
        return;
    const int storedK = (static_cast<int>(stored.params.size()) - 1) / 3;
    for (int e = 0; e < Kf; ++e)
        for (int c = 0; c < 3; ++c) {
            // Compares the final values with the bounds of the stored growth fit, not with those
            // of the final fit. One parameter on a bound discards the whole cluster, not just that
            // emitter.
            if (e >= storedK) return;
            const double v = final.params[3 * e + c];
            if (std::fabs(v - stored.lower[3 * e + c]) < kBoundGap ||
                std::fabs(stored.upper[3 * e + c] - v) < kBoundGap)
                return;
        }

    int notSkipped = 0;
    for (int r : S.peakRow)
        if (r > 0) ++notSkipped;
    // If the single fits kept more emitters than the growth, they win: three usable single results
    // against Kf = 2 are copied over, while Kf = 3 uses the multi fit.
    if (Kf < notSkipped) {
        for (std::size_t i = 0; i < S.peakRow.size(); ++i) {
            if (S.peakRow[i] <= 0) continue;
            M.peakRow.push_back(S.peakRow[i]);
            M.peakColumn.push_back(S.peakColumn[i]);
            M.fitFlag.push_back(S.fitFlag[i]);
            M.y.push_back(S.y[i]);
            M.x.push_back(S.x[i]);
            M.yPrecision.push_back(S.yPrecision[i]);
            M.xPrecision.push_back(S.xPrecision[i]);
            M.peakAmplitude.push_back(S.peakAmplitude[i]);
            M.photons.push_back(S.photons[i]);
            M.backgroundPhotons.push_back(S.backgroundPhotons[i]);
            ++M.featureCount;
        }
    } else {
        // One entry per detected peak, while the feature vectors below get one per fitted emitter.
        // The lengths differ when a peak was split or dropped, so they must not be indexed
        // together.
        for (int i = 0; i < K0; ++i) {
            M.peakRow.push_back(cluster.peakPixelIndex[i] / columns);
            M.peakColumn.push_back(cluster.peakPixelIndex[i] % columns);
        }
        // Area under a unit-height Gaussian, which turns an amplitude into photons: sigma 1.3
        // gives about 10.6, so an amplitude of 100 is about 1062 photons. B is the background over
        // the same area.
        const double area = 2.0 * M_PI * psfSigma * psfSigma;
        const double B = area * final.params[n - 1];
        for (int e = 0; e < Kf; ++e) {
            const double A = final.params[3 * e + 2], N = area * A;
            // Squared localisation error in pixels; 1/12 is the variance of a position spread
            // evenly over one pixel. With sigma 1, amplitude 100 and background 1, N is about 628
            // and B about 6.3, which gives a precision near 0.043 pixel.
            const double q = (psfSigma * psfSigma + 1.0 / 12.0) / N +
                             4.0 * std::sqrt(M_PI) * psfSigma * psfSigma * psfSigma * B / (N * N);
            // -1 marks a precision that cannot be computed, and the event step drops features
            // whose precision is not positive.
            const double precision = q > 0.0 ? std::sqrt(q) : -1.0;
            // Multi-fit features carry flag 1, whereas copied single results keep their own flag.
            M.fitFlag.push_back(1);
            M.y.push_back(final.params[3 * e + 1]);
            M.x.push_back(final.params[3 * e]);
            M.yPrecision.push_back(precision);
            M.xPrecision.push_back(precision);
            M.peakAmplitude.push_back(A);
            M.photons.push_back(N);
            M.backgroundPhotons.push_back(B);
            ++M.featureCount;
        }
    }
    // Residual emitters come from the single fits whichever branch was taken above; entries
    // without a positive row are skipped.
    for (std::size_t i = 0; i < S.residualY.size(); ++i) {
        if (!(S.residualY[i] > 0.0)) continue;
        M.residualY.push_back(S.residualY[i]);
        M.residualX.push_back(S.residualX[i]);
        M.residualYPrecision.push_back(S.residualYPrecision[i]);
        M.residualXPrecision.push_back(S.residualXPrecision[i]);
        M.residualPhotons.push_back(S.residualPhotons[i]);
        M.residualBackgroundPhotons.push_back(S.residualBackgroundPhotons[i]);
    }
}

void multiGaussianModelFittingPerFrame(const std::vector<PeakClusterEntity>& clusters,
                                       const double* frame, int rows, int columns, double psfSigma,
                                       double alphaResidual, double alphaAmplitude,
                                       double alphaDistance, double pixelNm,
                                       double diffractionFactor,
                                       std::vector<FeatureClusterEntity>& results,
                                       const std::atomic<int>& multipleFound) {
    for (const PeakClusterEntity& cluster : clusters) {
        FeatureClusterEntity single, multi;
        singleGaussianModelFittingPerPeakCluster(cluster, frame, rows, columns, psfSigma, pixelNm,
                                                 diffractionFactor, single, multipleFound);
        multiGaussianModelFittingPerPeakCluster(cluster, frame, rows, columns, psfSigma,
                                                alphaResidual, alphaAmplitude, alphaDistance,
                                                single, multi);
        // Each cluster adds one entry, even an empty one, so results stay in cluster order.
        results.push_back(std::move(multi));
    }
}

}  // namespace localization
