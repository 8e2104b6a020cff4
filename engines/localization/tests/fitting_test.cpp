// Measures, peak finding, clustering, models, drivers and the fits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cmath>
#include <random>
#include <vector>

#include "localization/clusters.hpp"
#include "localization/events.hpp"
#include "localization/fits.hpp"
#include "localization/measures.hpp"
#include "localization/models.hpp"
#include "localization/peaks.hpp"
#include "localization/solvers.hpp"
#include "movie.hpp"
#include "numerics/trust_region.h"

namespace localization {
namespace {

// The expected sample counts can be checked by hand: squared offsets 0, 1, 2, 4 and 5 lie within
// 2.8 squared = 7.84 and give 1 + 4 + 4 + 4 + 8 = 21.
TEST(SpotMeasures, FitWindowSizesAndDisc) {
    struct Case {
        double base;
        int half, side, ones;
    };
    // Radius 2.8 keeps 21 samples within the disc; 1.8 is raised to side 9.
    const Case cases[] = {{1.4, 3, 7, 21}, {0.9, 4, 9, 9}, {2.0, 5, 11, 49}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        std::vector<int> mask;
        FitWindow w = createFitWindow(c.base, 2.0, mask);
        EXPECT_EQ(w.halfSize, c.half);
        EXPECT_EQ(w.side, c.side);
        // This must stop the test on failure, because the loops below index the mask by the
        // expected side.
        ASSERT_EQ(mask.size(), size_t(c.side * c.side));
        int ones = 0;
        for (int i = 0; i < c.side; ++i)
            for (int j = 0; j < c.side; ++j) {
                double d2 = (i - c.half) * (i - c.half) + (j - c.half) * (j - c.half);
                // A sample exactly on the circle counts as inside. For base 2.0 the limit is 16,
                // and the four samples at distance 4 make the count 49 instead of 45.
                EXPECT_EQ(mask[i * c.side + j], d2 <= 4 * c.base * c.base ? 1 : 0);
                ones += mask[i * c.side + j];
            }
        EXPECT_EQ(ones, c.ones);
    }
}

TEST(SpotMeasures, SharpnessAndEllipse) {
    // A bright centre on zeros: four contour points only.
    std::vector<double> dot(9, 0.0);
    dot[4] = 10.0;
    Ellipse none = fwhmElliptical(dot.data(), 3, 3, 10.0);
    // Zero axes are the result for "no ellipse", here because the contour has too few points to
    // fit.
    EXPECT_EQ(none.major, 0.0);
    EXPECT_EQ(none.minor, 0.0);
    EXPECT_DOUBLE_EQ(calculateSharpness(dot.data(), 3, 3, 1), 1.0);
    std::vector<double> flat(81, 0.0);
    // A window of zeros has no defined sharpness, and the result is NaN instead of 0, so a caller
    // comparing it with a threshold gets false.
    EXPECT_TRUE(std::isnan(calculateSharpness(flat.data(), 9, 9, 1)));

    movie::Spec spec;
    spec.columns = spec.rows = 11;
    spec.background = 0;
    spec.poisson = false;
    auto round = movie::expectedFrame(spec, {{5.0, 5.0, 5000}});
    Ellipse e = fwhmElliptical(round.data(), 11, 11, 11.0);
    // Zero axes would turn the ratio on the next line into 0/0, so the test stops here if no
    // ellipse was found.
    ASSERT_GT(e.major, 0.0);
    // The difference of the axes is taken relative to their mean. Axes of 2.0 and 1.9 give 0.2 /
    // 3.9 = 0.051, just over the limit.
    EXPECT_LT(std::fabs(2 * (e.minor - e.major) / (e.minor + e.major)), 0.05);
    EXPECT_NEAR(e.centreX, 5.0, 0.05);
    EXPECT_NEAR(e.centreY, 5.0, 0.05);
    // Two spots side by side: elongated along columns.
    auto pair = movie::expectedFrame(spec, {{5.0, 3.5, 5000}, {5.0, 6.5, 5000}});
    Ellipse p = fwhmElliptical(pair.data(), 11, 11, 11.0);
    EXPECT_GT(std::fabs(2 * (p.minor - p.major) / (p.minor + p.major)), 0.3);
    // The same ellipse refused by a limit below its major semi-axis.
    Ellipse limited = fwhmElliptical(pair.data(), 11, 11, p.major * 0.9);
    // An ellipse over the size limit is reported as zero axes, the same result as for a failed
    // fit.
    EXPECT_EQ(limited.major, 0.0);
}

// The outlier 100 must not pull the mean. In the last case the accepted values sum to 21, so the
// mean is 21 / 6 = 3.5, and the spread is the root of 19 / 2, about 3.08.
TEST(PeakFinding, RobustMean) {
    struct Case {
        std::vector<double> values;
        // -1 stands for "no value". In the first case four accepted values still give a mean but
        // no spread, while the empty input gives neither.
        double mean, spread;
        int count;
    };
    const Case cases[] = {
        {{1, 2, 3, 4, 100}, 2.5, -1.0, 4},
        {{}, -1.0, -1.0, 0},
        {{5, 5, 5, 5, 5, 5}, 5.0, 0.0, 6},
        // 100 is far outside; six accepted with deviations from median 4.
        {{1, 2, 3, 4, 5, 6, 100}, 3.5, std::sqrt((9 + 4 + 1 + 0 + 1 + 4) / 2.0), 6},
    };
    for (const Case& c : cases) {
        RobustMean r = robustMeanWrapper(c.values.data(), int(c.values.size()));
        EXPECT_DOUBLE_EQ(r.mean, c.mean);
        EXPECT_DOUBLE_EQ(r.spread, c.spread);
        EXPECT_EQ(r.count, c.count);
    }
}

// A constant frame has zero local spread, so this also covers the significance test where there is
// no noise to compare with.
TEST(PeakFinding, ConstantFrameAndEdgesGiveNoPeaks) {
    std::vector<double> flat(64 * 64, 20.0);
    EXPECT_TRUE(findPeaksFromLocalBkgd(flat.data(), 64, 64, 1.3, 0.15, 100, 0.05).empty());
    // A bright spot two pixels from the edge is significant but dropped.
    movie::Spec spec;
    spec.columns = spec.rows = 64;
    spec.poisson = false;
    auto edge = movie::expectedFrame(spec, {{2.0, 30.0, 2000}, {30.0, 30.0, 2000}});
    for (double& v : edge) v = std::round(v);  // counts: the far tails vanish
    auto peaks = findPeaksFromLocalBkgd(edge.data(), 64, 64, 1.3, 0.15, 100, 0.05);
    // The spot in row 2 has the same photons as the one in row 30, so a single peak here shows
    // that position and not brightness removed the other.
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_EQ(peaks[0].row, 30);
    EXPECT_EQ(peaks[0].column, 30);
    EXPECT_EQ(peaks[0].multipleCandidate, 0);
    EXPECT_NEAR(peaks[0].background, 10.0, 1e-9);
    // The background photons are the peak's photons scaled by the share of the background in the
    // peak value, so the three fields must stay consistent.
    EXPECT_NEAR(peaks[0].backgroundPhotons,
                peaks[0].background / peaks[0].peakValue * peaks[0].photons, 1e-9);
}

// Candidate 1 has a NaN smoothed value and candidate 2 an infinite mean. Comparisons with NaN are
// false, so a plain threshold test could let such a candidate through or drop it depending on how
// it is written.
TEST(PeakFinding, NonFiniteCandidatesAreDropped) {
    std::vector<double> smoothed = {5, NAN, 5}, mean = {1, 1, INFINITY}, spread = {1, 1, 1};
    auto maxima =
        generateLocalMaximumEntity({0, 1, 2}, smoothed.data(), mean.data(), spread.data(), 0.05, 3);
    ASSERT_EQ(maxima.size(), 1u);
    EXPECT_EQ(maxima[0].column, 0);
    // The p-value is the upper tail of a normal distribution: (5 - 1) / 1 = 4 standard deviations
    // gives about 3.2e-5, well below the 0.05 limit.
    EXPECT_NEAR(maxima[0].pValue, 0.5 * std::erfc(4 / std::sqrt(2.0)), 1e-15);
}

TEST(PeakClustering, FootprintsFormClusters) {
    std::vector<double> mask(121);
    GaussMask2D(11, 1.3, mask.data());
    // Index 60 is the centre, 5 * 11 + 5. The factors of the expected value cancel down to the
    // squared erf times 2 pi sigma squared, about 0.0897 * 10.62 = 0.952, so the centre weight is
    // slightly below 1.
    EXPECT_NEAR(mask[60],
                std::pow(std::erf(0.5 / (1.3 * std::sqrt(2.0))), 2) * 2 * M_PI * 1.3 * 1.3 / 4.0 *
                    4.0 / (2 * M_PI * 1.3 * 1.3) * 2 * M_PI * 1.3 * 1.3,
                1e-12);
    // Builds a peak from the three fields that these checks depend on.
    auto peak = [](int r, int c, double v) {
        PeakEntity p;
        p.row = r;
        p.column = c;
        p.peakValue = v;
        return p;
    };
    std::vector<PeakClusterEntity> none;
    clusterPeakEntity({}, none, 64, 64, mask.data(), 5);
    EXPECT_TRUE(none.empty());

    std::vector<PeakClusterEntity> one;
    clusterPeakEntity({peak(30, 30, 7.0)}, one, 64, 64, mask.data(), 5);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].peakCount, 1);
    EXPECT_LE(one[0].pixelCount, 121);
    // The amplitude is the peak value weighted by the mask centre, about 7 * 0.952 = 6.67, and not
    // the bare peak value.
    EXPECT_DOUBLE_EQ(one[0].peakAmplitude[0], 7.0 * mask[60]);
    // A footprint is the set of mask samples above 0.001. The corners of the 11 by 11 mask fall
    // below that, so the count is less than 121.
    int above = 0;
    for (double w : mask) above += w > 0.001;
    EXPECT_EQ(one[0].pixelCount, above);

    // Close peaks join (diagonally too); distant ones stay apart; listed in
    // row-major order of their first pixel.
    std::vector<PeakClusterEntity> mixed;
    // Peaks (40, 10) and (46, 16) lie 6 pixels apart on both axes, yet both footprints hold pixel
    // (43, 13), three steps from either centre, so they merge. The peak in row 10 comes second in
    // the input but first in the output.
    clusterPeakEntity({peak(40, 10, 1), peak(10, 40, 1), peak(46, 16, 1)}, mixed, 64, 64,
                      mask.data(), 5);
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_EQ(mixed[0].peakCount, 1);
    EXPECT_EQ(mixed[0].peakPixelIndex[0], 10 * 64 + 40);
    EXPECT_EQ(mixed[1].peakCount, 2);
    EXPECT_TRUE(std::is_sorted(mixed[1].pixelIndex.begin(), mixed[1].pixelIndex.end()));

    // Clipped at the frame edge.
    std::vector<PeakClusterEntity> corner;
    clusterPeakEntity({peak(1, 1, 1)}, corner, 64, 64, mask.data(), 5);
    ASSERT_EQ(corner.size(), 1u);
    EXPECT_LT(corner[0].pixelCount, above);
    // The footprint reaches column 1 + 5 = 6 at most. Clipping by linear index alone would let
    // column -1 wrap to column 63 of the row above, which this check would catch.
    for (int q : corner[0].pixelIndex) EXPECT_LE(q % 64, 6);
}

// The first profile falls to half its maximum at 1.5 and 3.5, hence the width 2.0. A width of -1
// means that the half maximum is not crossed on both sides or that the maximum lies too near the
// end.
TEST(Models, ProfileWidths) {
    struct Case {
        std::vector<double> y;
        double width;
    };
    const Case cases[] = {
        {{0, 0.5, 1, 0.5, 0}, 2.0},    {{0, 0, 0, 0, 0}, -1.0},
        {{0, 0.2, 0.4, 0.6, 1}, -1.0},  // maximum in the last sample
        {{0, 0.2, 0.4, 1, 0.6}, -1.0},  // in the last but one
        {{2, 2, 2, 2, 2}, -1.0},        // no crossing at all
    };
    const double x[5] = {0.5, 1.5, 2.5, 3.5, 4.5};
    for (const Case& c : cases) {
        std::vector<double> y = c.y;
        EXPECT_DOUBLE_EQ(fwhm2(y.data(), x, 5), c.width);
    }
}

TEST(Models, IntegratedGaussianAndAccumulatedSpot) {
    const int p = 3;
    double out;
    // The value is the integral of a Gaussian of height 1, not of area 1, over the pixel from 2.5
    // to 3.5: 2.5066 * 0.3829 = 0.95985. Amplitudes in the models are therefore heights.
    gaussianList1D(&p, 1, 1.0, 3.0, &out);
    EXPECT_NEAR(out, 0.95985, 1e-5);
    EXPECT_NEAR(out, std::sqrt(2 * M_PI) * std::erf(0.5 / std::sqrt(2.0)), 1e-15);
    std::vector<double> g(25, 0.0);
    customGaussianMultipleMax(5, 5, 1.0, 2.0, 10.0, 0, 0, g.data());
    // The repeated call shows that the function adds to the array instead of overwriting it: the
    // centre becomes 2 * (10 + 2) = 24, background included. A caller has to clear the array
    // first.
    customGaussianMultipleMax(5, 5, 1.0, 2.0, 10.0, 0, 0, g.data());
    // The centre sample is at (floor(2.5 + 0.5), same) = (3, 3).
    EXPECT_DOUBLE_EQ(g[3 * 5 + 3], 24.0);
    EXPECT_NEAR(g[0], 2 * (10 * std::exp(-9.0) + 2), 1e-12);
}

// Multi-emitter record of a square of pixels with two Gaussians on it.
struct MultiFixture {
    movie::Spec spec;
    std::vector<double> frame;
    LocalMaximumClusterEntity cluster;
    // Filled by the load call in the constructor and released in the destructor, so the record
    // lives exactly as long as the fixture.
    ObjectiveFunctionCalculationDataEntity data;
    std::vector<double> truth;
    MultiFixture() {
        spec.columns = spec.rows = 20;
        spec.background = 5;
        spec.poisson = false;
        // The layout is x, y, amplitude for one emitter after the other and then one shared
        // background, which makes 3K + 1 = 7 values for K = 2. x is the column and comes before y,
        // the row.
        truth = {7.3, 8.1, 300, 11.6, 10.4, 200, 5};
        frame.assign(400, 5.0);
        for (int r = 0; r < 20; ++r)
            for (int c = 0; c < 20; ++c)
                for (int e = 0; e < 2; ++e) {
                    double gx, gy;
                    gaussianList1D(&c, 1, 1.3, truth[3 * e], &gx);
                    gaussianList1D(&r, 1, 1.3, truth[3 * e + 1], &gy);
                    frame[r * 20 + c] += truth[3 * e + 2] * gx * gy;
                }
        // Rows 3 to 15 and columns 2 to 16 give 13 * 15 = 195 pixels, listed in row-major order.
        // The unequal ranges let a swap of rows and columns show up in the bounding box.
        for (int r = 3; r < 16; ++r)
            for (int c = 2; c < 17; ++c) cluster.pixelIndex.push_back(r * 20 + c);
        cluster.pixelCount = int(cluster.pixelIndex.size());
        loadObjectiveFunctionCalculationData(cluster, frame.data(), 20, 1.3, data);
    }
    ~MultiFixture() { unloadObjectiveFunctionCalculationData(data); }
};

TEST(Models, MultiGaussianObjectiveAndJacobian) {
    MultiFixture fx;
    // The box is stored as first and last column, then first and last row, both ends included.
    EXPECT_EQ(fx.data.boundingBox[0], 2);
    EXPECT_EQ(fx.data.boundingBox[1], 16);
    EXPECT_EQ(fx.data.boundingBox[2], 3);
    EXPECT_EQ(fx.data.boundingBox[3], 15);
    // The sizes go in by pointer because the callbacks have the signature that the trust region
    // solver expects, with the record passed as untyped user data.
    int m = fx.data.pixelCount, n = 7;
    std::vector<double> f(m);
    calculateObjectiveFunction(&m, &n, fx.truth.data(), f.data(), &fx.data);
    for (double v : f) EXPECT_NEAR(v, 0.0, 1e-10);

    // The point is moved off the truth so that the derivatives are compared where the residuals
    // are not zero.
    std::vector<double> x = {7.0, 8.4, 250, 11.9, 10.0, 230, 6};
    std::vector<double> analytic(size_t(m) * n), numeric(size_t(m) * n);
    calculateJacobianMatrix(&m, &n, x.data(), analytic.data(), &fx.data);
    const double eps = 1e-6;
    // The solver library's own numeric differentiation serves as the reference, so the analytic
    // derivatives are checked without relying on their own formulas.
    ASSERT_EQ(
        djacobix(calculateObjectiveFunction, &n, &m, numeric.data(), x.data(), &eps, &fx.data),
        TR_SUCCESS);
    // The tolerance is relative for entries above 1 in size and absolute below, since amplitude
    // and position derivatives differ widely in scale.
    for (size_t k = 0; k < analytic.size(); ++k)
        EXPECT_NEAR(analytic[k], numeric[k], 1e-6 * std::max(1.0, std::fabs(analytic[k])));
}

TEST(Models, SymmetricWindowStartsAtTheCentre) {
    movie::Spec spec;
    spec.columns = spec.rows = 9;
    spec.background = 3;
    spec.poisson = false;
    auto w = movie::expectedFrame(spec, {{4.0, 4.0, 1000}});
    ObjectiveFunctionCalculationDataEntitySingleGaussian record;
    double guess[6];
    ASSERT_EQ(loadObjectiveFunctionCalculationDataSingleGaussian(w.data(), 9, 9, record, guess), 0);
    // The start values are ordered background, amplitude, two centre coordinates, two widths. On a
    // symmetric window the widths must agree, and the amplitude is the centre sample, index 4 * 9
    // + 4 = 40, less the minimum.
    EXPECT_EQ(guess[2], 4.0);
    EXPECT_EQ(guess[3], 4.0);
    EXPECT_DOUBLE_EQ(guess[4], guess[5]);
    EXPECT_DOUBLE_EQ(guess[0], *std::min_element(w.begin(), w.end()));
    EXPECT_DOUBLE_EQ(guess[1], w[40] - guess[0]);
    EXPECT_EQ(record.coordinate[0], 0.5);
    unloadObjectiveFunctionCalculationDataSingleGaussian(record);
    // Unloading also clears the pointer, so the record does not keep an address that is no longer
    // valid.
    EXPECT_EQ(record.value, nullptr);
}

TEST(FitStatistics, StdDevianceAndResidualWindow) {
    // The -7 entries are markers that reveal which outputs were written.
    double out[3] = {-7, -7, -7};
    const double neg[9] = {4, 0, 0, 0, -1, 0, 0, 0, 9};
    // The deviations are the roots of the diagonal, at indices 0, 4 and 8. The negative variance
    // at index 4 ends the work with status 1, so the valid 9 behind it is not reached and the last
    // output keeps its marker.
    EXPECT_EQ(calculateSolutionStd(neg, out, 3), 1);
    EXPECT_EQ(out[0], 2.0);
    EXPECT_EQ(out[1], -7.0);
    EXPECT_EQ(out[2], -7.0);
    const double zero[9] = {4, 0, 0, 0, 0, 0, 0, 0, 9};
    EXPECT_EQ(calculateSolutionStd(zero, out, 3), 0);
    EXPECT_EQ(out[1], 0.0);
    EXPECT_EQ(out[2], 3.0);
    const double nan[1] = {NAN};
    // NaN counts as a failure too, which a bare "less than zero" test would miss.
    EXPECT_EQ(calculateSolutionStd(nan, out, 1), 1);

    const double a[3] = {1, 0, 5}, b[3] = {1, 0, 5}, c[3] = {2, 0, 5};
    EXPECT_EQ(maximumLikelihoodEstimator(a, b, 3), 0.0);
    // The first array holds the data and the second the model: 2 * ((2 - 1) + 1 * ln(1 / 2)) =
    // 0.614. The pair of zeros must add nothing, although its logarithm is undefined.
    EXPECT_NEAR(maximumLikelihoodEstimator(a, c, 3), 2 * (1 - std::log(2.0)), 1e-15);
    EXPECT_EQ(maximumLikelihoodEstimator(a, c, 0), 0.0);

    std::vector<int> mask;
    createResidualFitWindow(1, 2, 4, 4, 9, 9, mask);
    ASSERT_EQ(mask.size(), 81u);
    int ones = 0;
    for (int v : mask) ones += v;
    // A disc of radius 2 holds 1 + 4 + 4 + 4 = 13 samples.
    EXPECT_EQ(ones, 13);
}

TEST(SingleFit, PrecisionFormula) {
    // The expected value agrees with sqrt((1 + 1/12) / 1000 + 4 sqrt(pi) * 10 / 1000^2) = 0.03397:
    // a photon term with the pixel size added to the variance, plus a background term.
    EXPECT_NEAR(localizationPrecision(2.35482 / 2.35482, 1000, 10), 0.03397, 5e-6);
    EXPECT_NEAR(2 * M_PI * 2.25 * 100, 1413.7, 0.05);
}

// A noise-free spot of full width 3.0 on a flat background in a frame.
std::vector<double> spotFrame(double row, double column, int size = 48) {
    const double w = 3.0;
    std::vector<double> frame(size * size);
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c) {
            double u = (r - row) / w, v = (c - column) / w;
            // The exponent has base 2, so the spot falls to half at w / 2: 1.5 pixels from the
            // centre u is 0.5 and the value is 10 + 500 / 2 = 260.
            frame[r * size + c] = 10 + 500 * std::exp2(-4 * (u * u + v * v));
        }
    return frame;
}

// Builds a cluster by hand so that the fits can be tested without peak finding. The per-peak
// vectors must stay equally long, as they are read by the same index; amplitude and background
// match the scale of spotFrame.
PeakClusterEntity clusterAt(std::vector<std::pair<int, int>> peaks, int columns,
                            std::vector<int> pixels = {}) {
    PeakClusterEntity c;
    for (auto [r, q] : peaks) {
        c.multipleCandidate.push_back(0);
        c.peakPixelIndex.push_back(r * columns + q);
        c.peakAmplitude.push_back(400);
        c.background.push_back(10);
        c.photons.push_back(1000);
        c.backgroundPhotons.push_back(10);
    }
    c.peakCount = int(peaks.size());
    c.pixelIndex = pixels;
    c.pixelCount = int(pixels.size());
    return c;
}

TEST(SingleFit, NoiseFreeSpotAndItsEdgeCases) {
    auto frame = spotFrame(20.25, 30.75);
    // A flag that starts at 1 means an overlap is already known, and the residual results then
    // stay at -1.
    std::atomic<int> found{1};
    FeatureClusterEntity r;
    // The three peaks take three different paths: a good fit one fraction of a pixel away, a peak
    // too near the edge, and one marked as a multiple candidate.
    auto cluster = clusterAt({{20, 31}, {2, 30}, {40, 40}}, 48);
    cluster.multipleCandidate[2] = 1;
    singleGaussianModelFittingPerPeakCluster(cluster, frame.data(), 48, 48, 1.3, 100, 250, r,
                                             found);
    ASSERT_EQ(r.featureCount, 3);
    EXPECT_NEAR(r.y[0], 20.25, 1e-3);
    EXPECT_NEAR(r.x[0], 30.75, 1e-3);
    EXPECT_EQ(r.fitFlag[0], 0);
    EXPECT_EQ(r.residualY[0], -1.0);  // the overlap flag is set
    // Three pixels from the edge: -1.0 with its place kept.
    EXPECT_EQ(r.peakRow[1], 2);
    EXPECT_EQ(r.y[1], -1.0);
    EXPECT_EQ(r.residualBackgroundPhotons[1], -1.0);
    // A multiple candidate: skipped, zeros.
    EXPECT_EQ(r.fitFlag[2], 1);
    EXPECT_EQ(r.peakRow[2], 0);
    EXPECT_EQ(r.photons[2], 0.0);
    // Skipped and failed peaks keep their places, so index i means the same peak in the cluster
    // and in every one of these vectors.
    for (auto* v : {&r.y, &r.x, &r.yPrecision, &r.residualX, &r.residualPhotons})
        EXPECT_EQ(v->size(), 3u);
}

TEST(MultiFit, TwoEmittersAreSeparated) {
    MultiFixture fx;
    std::atomic<int> found{0};
    PeakClusterEntity cluster = clusterAt({{8, 7}, {10, 12}}, 20, fx.cluster.pixelIndex);
    // The start amplitudes are deliberately off the true 300 and 200, so the fit has to move them.
    cluster.peakAmplitude = {250, 180};
    cluster.background = {5, 5};
    FeatureClusterEntity single, multi;
    // The single fit must run first, because the multi-emitter fit takes its result as input.
    singleGaussianModelFittingPerPeakCluster(cluster, fx.frame.data(), 20, 20, 1.3, 100, 250,
                                             single, found);
    multiGaussianModelFittingPerPeakCluster(cluster, fx.frame.data(), 20, 20, 1.3, 0.05, 0.05, 0.05,
                                            single, multi);
    ASSERT_EQ(multi.featureCount, 2);
    EXPECT_EQ(multi.peakRow.size(), 2u);
    EXPECT_EQ(multi.fitFlag[0], 1);
    EXPECT_NEAR(multi.x[0], 7.3, 1e-3);
    EXPECT_NEAR(multi.y[0], 8.1, 1e-3);
    EXPECT_NEAR(multi.x[1], 11.6, 1e-3);
    EXPECT_NEAR(multi.y[1], 10.4, 1e-3);
    // Photons are the volume under the Gaussian, 2 pi sigma squared times the amplitude: 10.62 *
    // 300 is about 3186.
    EXPECT_NEAR(multi.photons[0], 2 * M_PI * 1.69 * 300, 0.5);
}

TEST(MultiFit, TooFewPixelsFailOnlyThatCluster) {
    // Cluster 1 has exactly 3K + 1 = 4 pixels; cluster 2 is a normal spot whose
    // single fit failed, so it is fitted by the multi-emitter path too.
    auto frame = spotFrame(20.0, 20.0);
    std::vector<int> tiny = {2 * 48 + 2, 2 * 48 + 3, 3 * 48 + 2, 3 * 48 + 3};
    std::vector<int> square;
    for (int r = 14; r <= 26; ++r)
        for (int c = 14; c <= 26; ++c) square.push_back(r * 48 + c);
    std::vector<PeakClusterEntity> clusters = {clusterAt({{2, 2}}, 48, tiny),
                                               clusterAt({{20, 20}}, 48, square)};
    clusters[1].peakAmplitude = {450};
    std::atomic<int> found{0};
    std::vector<FeatureClusterEntity> results;
    // The width 3.0 / 2.35482 = 1.274 is the standard deviation of the spot that spotFrame draws
    // with a full width of 3.0.
    multiGaussianModelFittingPerFrame(clusters, frame.data(), 48, 48, 3.0 / 2.35482, 0.05, 0.05,
                                      0.05, 100, 250, results, found);
    // A cluster that cannot be fitted still occupies its place in the results, with a count of 0
    // and empty vectors, so results and clusters share their index.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].featureCount, 0);
    EXPECT_TRUE(results[0].y.empty());
    ASSERT_EQ(results[1].featureCount, 1);
    EXPECT_NEAR(results[1].y[0], 20.0, 0.01);
    EXPECT_NEAR(results[1].x[0], 20.0, 0.01);
}

// Distances are in pixels times 100 nm and are compared with 230 nm. A distance of zero does not
// count as an overlap, so two identical events leave the flag at 0.
TEST(FrameEvents, OverlapTest) {
    using E = SubResolutionFeatureEntity;
    struct Case {
        std::vector<E> events;
        int answer;
    };
    const Case cases[] = {
        {{}, 0},
        {{{10, 10, 1, 1, 1, 1}}, 0},
        {{{10, 10, 1, 1, 1, 1}, {10, 10, 1, 1, 1, 1}}, 0},    // same place
        {{{10, 10, 1, 1, 1, 1}, {10, 10.5, 1, 1, 1, 1}}, 1},  // 50 nm
        {{{10, 10, 1, 1, 1, 1}, {10, 12.4, 1, 1, 1, 1}}, 0},  // 240 nm
    };
    for (const Case& c : cases) EXPECT_EQ(setMultipleFlag(c.events, 100, 230), c.answer);
}

TEST(FrameEvents, SingleModeSkipsCandidatesAndTheFirstRow) {
    movie::Spec spec;
    spec.columns = spec.rows = 64;
    spec.poisson = false;
    auto frame = movie::expectedFrame(spec, {{20.3, 20.6, 3000}, {40.0, 44.0, 3000}});
    std::vector<double> mask(121);
    GaussMask2D(11, 1.3, mask.data());
    FrameSettings s;
    s.singleMode = true;
    s.psfSigma = 1.3;
    // The settings refer to the vector's storage, so the mask must stay alive and keep its size
    // until the last call that uses them.
    s.gaussMask = mask.data();
    std::vector<SubResolutionFeatureEntity> events;
    std::atomic<int> found{0};
    generateSubResolutionFeatureEntitySingleFrame(frame.data(), 64, 64, s, events, found);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NEAR(events[0].y, 20.3, 0.02);
    EXPECT_NEAR(events[0].x, 20.6, 0.02);
    EXPECT_NEAR(events[1].y, 40.0, 0.02);
    // The same frame goes through the multi-emitter mode into a fresh vector, and well separated
    // spots must again give one event apiece.
    s.singleMode = false;
    std::vector<SubResolutionFeatureEntity> multi;
    generateSubResolutionFeatureEntitySingleFrame(frame.data(), 64, 64, s, multi, found);
    ASSERT_EQ(multi.size(), 2u);
    EXPECT_NEAR(multi[1].x, 44.0, 0.02);
}

}  // namespace
}  // namespace localization
