// The elliptical fit, the window measures, the frame statistics, the robust
// mean and the spot selection on small generated frames.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "bead_images.hpp"
#include "psf_gauge/elliptical_fit.hpp"
#include "psf_gauge/spot_finder.hpp"

namespace {

using namespace psf_gauge;

// An n x n window of the model with the given sigmas, centre in window
// coordinates (pixel k centred at k + 0.5).
std::vector<double> gaussianWindow(int n, double sigmaX, double sigmaY, double centreX,
                                   double centreY, double offset = 10, double amplitude = 100) {
    std::vector<double> w(static_cast<std::size_t>(n) * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double u = (j + 0.5 - centreX) / sigmaX, v = (i + 0.5 - centreY) / sigmaY;
            w[i * n + j] = offset + amplitude * std::exp(-0.5 * (u * u + v * v));
        }
    return w;
}

std::vector<double> toDouble(const std::vector<float>& v) {
    return std::vector<double>(v.begin(), v.end());
}

TEST(HalfMaximumWidth, ProfileCases) {
    const std::vector<double> x = {0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5};
    struct Case {
        const char* name;
        std::vector<double> y;
        double width;
    };
    const std::vector<Case> cases = {
        {"flat", {3, 3, 3, 3, 3, 3, 3}, -1.0},
        {"maximum last", {0, 1, 2, 3, 4, 5, 6}, -1.0},
        {"maximum second last", {0, 1, 2, 3, 4, 6, 5}, -1.0},
        // Crossings of 0.5 at 1.5 + 0.5 and 4.5 + 0.5: width 3.
        {"peak", {0, 0.25, 0.75, 1, 0.75, 0.25, 0}, 3.0},
        // First sample above half: the level is (0.4 + 1) / 2 = 0.7, crossed
        // at 1.5 + 2/3 and at 4.5 + 0.5.
        {"mid level", {0.6, 0.5, 0.8, 1, 0.9, 0.5, 0.4}, 5.0 - (1.5 + 2.0 / 3.0)},
    };
    for (const Case& c : cases) {
        std::vector<double> y = c.y;
        EXPECT_NEAR(fwhm2(y.data(), x.data(), 7), c.width, 1e-12) << c.name;
    }
}

TEST(EllipticalFit, RecoversWidthsAndCentre) {
    struct Case {
        double sigmaX, sigmaY, centreX, centreY;
    };
    // FWHM 2.3548 along X is sigma 1 by the fit's own divisor.
    for (const Case& c : {Case{2.3548 / 2.3548200450309493, 1.5, 4.5, 4.5},
                          Case{1.3, 1.3, 4.2, 4.9}, Case{1.2, 1.4, 4.7, 4.3}}) {
        const std::vector<double> w = gaussianWindow(9, c.sigmaX, c.sigmaY, c.centreX, c.centreY);
        double sx = 0, sy = 0, cx = 0, cy = 0;
        ASSERT_EQ(findPSFWidthROI(w.data(), 9, 9, sx, sy, cx, cy), 0);
        // The model's FWHM is 2 sqrt(2 ln 2) sigma; the fit divides by 2.3548.
        const double k = 2.3548200450309493 / 2.3548;
        EXPECT_NEAR(sx, c.sigmaX * k, 1e-3);
        EXPECT_NEAR(sy, c.sigmaY * k, 1e-3);
        EXPECT_NEAR(cx, c.centreX, 1e-3);
        EXPECT_NEAR(cy, c.centreY, 1e-3);
    }
}

TEST(EllipticalFit, NoStartValuesOnAFlatWindow) {
    const std::vector<double> w(81, 7.0);
    double sx = -5, sy = -5, cx = -5, cy = -5;
    EXPECT_EQ(findPSFWidthROI(w.data(), 9, 9, sx, sy, cx, cy), 1);
    EXPECT_EQ(sx, -5);  // outputs untouched
    EXPECT_EQ(cy, -5);
}

// On a background half the raw maximum lies near the background: one noisy
// sample above it next to the window's last leaves the row no trailing
// crossing at that level. The bead is still fitted from the width at half its
// height above the window's minimum; a brighter sample at the row's end still
// gives no start width.
TEST(EllipticalFit, StartWidthsOnABackground) {
    struct Case {
        const char* name;
        double raised;  // value of the centre row's sample at `column`
        int column;
        int result;
    };
    for (const Case& c : {Case{"noisy sample before the last", 150, 7, 0},
                          Case{"brighter sample at the end", 400, 8, 1}}) {
        SCOPED_TRACE(c.name);
        std::vector<double> w = gaussianWindow(9, 1.3, 1.3, 4.5, 4.5, 100, 190);
        w[4 * 9 + c.column] = c.raised;
        double sx = -5, sy = -5, cx = -5, cy = -5;
        ASSERT_EQ(findPSFWidthROI(w.data(), 9, 9, sx, sy, cx, cy), c.result);
        if (c.result != 0) {
            EXPECT_EQ(sx, -5);
            continue;
        }
        EXPECT_NEAR(sx, 1.3, 0.1);
        EXPECT_NEAR(sy, 1.3, 0.1);
        EXPECT_NEAR(cx, 4.5, 0.1);
        EXPECT_NEAR(cy, 4.5, 0.1);
    }
}

TEST(EllipticalFit, StartValuesAndResidualsUseTheWindowAxes) {
    // Brightest pixel at row 3, column 5; start centre at the whole indices.
    const std::vector<double> w = gaussianWindow(9, 1.2, 1.6, 5.5, 3.5);
    ObjectiveFunctionCalculationDataEntityElliptical data;
    double p[6];
    ASSERT_EQ(loadObjectiveFunctionCalculationDataElliptical(w.data(), 9, 9, data, p), 0);
    EXPECT_EQ(p[2], 5.0);
    EXPECT_EQ(p[3], 3.0);
    EXPECT_LT(p[4], p[5]);  // narrower along X
    // At the true parameters the residuals vanish.
    const double s = 2.3548200450309493;
    double truth[6] = {10, 100, 5.5, 3.5, 1.2 * s, 1.6 * s};
    std::vector<double> f(81);
    int m = 81, n = 6;
    calculateObjectiveFunctionElliptical(&m, &n, truth, f.data(), &data);
    for (double r : f) EXPECT_NEAR(r, 0.0, 1e-9);
    unloadObjectiveFunctionCalculationDataElliptical(data);
    EXPECT_EQ(data.value, nullptr);
}

TEST(EllipticalFit, NegativeWidthIsReportedByMagnitude) {
    // The model is even in each width: a solve started at negative widths
    // stays there and the sigma is its magnitude.
    const std::vector<double> w = gaussianWindow(9, 1.3, 1.3, 4.5, 4.5);
    ObjectiveFunctionCalculationDataEntityElliptical data;
    double p[6];
    ASSERT_EQ(loadObjectiveFunctionCalculationDataElliptical(w.data(), 9, 9, data, p), 0);
    p[4] = -p[4];
    p[5] = -p[5];
    std::vector<double> f(81), jac(81 * 6);
    const double tol[6] = {1e-4, 1e-4, 1e-4, 1e-4, 1e-4, 1e-4};
    ASSERT_EQ(nonLinearLeastSquareOptimizationElliptical(p, f.data(), jac.data(), tol, 81, 6, data),
              0);
    unloadObjectiveFunctionCalculationDataElliptical(data);
    EXPECT_NEAR(std::fabs(p[4]) / kFwhmPerSigma, 1.3 * 2.3548200450309493 / 2.3548, 1e-3);
    double sx = 0, sy = 0, cx = 0, cy = 0;
    ASSERT_EQ(findPSFWidthROI(w.data(), 9, 9, sx, sy, cx, cy), 0);
    EXPECT_GT(sx, 0);
    EXPECT_GT(sy, 0);
}

TEST(Sharpness, CentreAgainstNeighboursAndUsability) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, double>> set;  // index, value over a base of 1
        double sharpness;
        int usable;
    };
    const std::vector<Case> cases = {
        {"centre equals neighbour mean", {}, 0.0, 1},  // flat: brightest at 0
        {"peaked", {{40, 2.0}}, 0.5, 0},
        // Brightest of the middle row in column 0.
        {"column 0", {{40, 2.0}, {36, 3.0}}, 0.5, 1},
        {"second last of middle column", {{40, 2.0}, {67, 3.0}}, 0.5, 1},
    };
    for (const Case& c : cases) {
        std::vector<double> w(81, 1.0);
        for (auto [index, value] : c.set) w[index] = value;
        double s = -1;
        EXPECT_EQ(calculateSharpness(w.data(), 9, 9, 1, s), c.usable) << c.name;
        EXPECT_NEAR(s, c.sharpness, 1e-12) << c.name;
    }
}

TEST(FitWindow, SizesAndMask) {
    struct Case {
        double sigma;
        int half, side, inside;
    };
    for (const Case& c : {Case{1.0, 4, 9, 29}, Case{0.5, 4, 9, 29}, Case{2.0, 5, 11, 49}}) {
        int h = 0, n = 0;
        std::vector<int> mask;
        createFitWindow(c.sigma, 2.0, h, n, mask);
        EXPECT_EQ(h, c.half) << c.sigma;
        EXPECT_EQ(n, c.side) << c.sigma;
        ASSERT_EQ(mask.size(), std::size_t(n * n));
        int inside = 0;
        for (int v : mask) inside += v;
        EXPECT_EQ(inside, c.inside) << c.sigma;
        EXPECT_EQ(mask[h * n + h], 1);
        EXPECT_EQ(mask[0], 0);
    }
}

TEST(SharpnessRange, PixelSizeBands) {
    struct Case {
        double pixel, low, high;
    };
    for (const Case& c : {Case{150.1, 0.225, 0.8}, Case{150, 0.15, 0.75}, Case{100.5, 0.15, 0.75},
                          Case{100, 0.075, 0.65}, Case{60.5, 0.075, 0.65}, Case{60, 0.05, 0.4}}) {
        const SharpnessRange r = sharpnessRange(c.pixel);
        EXPECT_EQ(r.lowest, c.low) << c.pixel;
        EXPECT_EQ(r.highest, c.high) << c.pixel;
    }
}

TEST(FrameStatistics, MeanModeAndPeakOrder) {
    // 3 rows x 4 columns, row-major.
    const std::vector<double> f = {1, 2, 9, 9,  //
                                   1, 2, 2, 5,  //
                                   3, 9, 2, 5};
    double mean, mode, peak;
    int r, q;
    statisticsImage(f.data(), 3, 4, mean, mode, peak, r, q);
    EXPECT_NEAR(mean, 50.0 / 12.0, 1e-12);
    // Column modes 1, 2, 2, 5 (ties in column 1 and 2 take the smaller).
    EXPECT_EQ(mode, 2.0);
    // Columns scanned from the left: the 9 of column 1 comes first.
    EXPECT_EQ(peak, 9.0);
    EXPECT_EQ(r, 2);
    EXPECT_EQ(q, 1);
    const std::vector<double> none = {0, -1, -2, 0};
    calculateImagePeak(none.data(), 2, 2, peak, r, q);
    EXPECT_EQ(peak, 0.0);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(q, 0);
}

TEST(RobustMean, OutlierAndDegenerateLists) {
    double out[3];
    std::vector<std::uint64_t> in;
    robustMean({1.0, 1.1, 1.0, 5.0, 1.05}, out, in);
    EXPECT_EQ(in, (std::vector<std::uint64_t>{0, 1, 2, 4}));
    EXPECT_NEAR(out[0], 4.15 / 4, 1e-12);
    EXPECT_EQ(out[1], -1.0);  // four inliers: no deviation
    EXPECT_EQ(out[2], 4.0);

    in.clear();
    robustMean({}, out, in);
    EXPECT_EQ(out[0], -1.0);
    EXPECT_EQ(out[2], 0.0);
    EXPECT_TRUE(in.empty());

    // Equal values: the spread is 0 and every value is an inlier, a NaN not.
    in.clear();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    robustMean({2, 2, 2, 2, 2, nan}, out, in);
    EXPECT_EQ(in.size(), 5u);
    EXPECT_EQ(out[0], 2.0);
    EXPECT_EQ(out[1], 0.0);
}

class Frames : public ::testing::Test {
  protected:
    beads::ImageSpec spec;
    std::vector<psf_gauge::SubResolutionFeatureEntity> run(const std::vector<beads::Bead>& list,
                                                           double background = 100,
                                                           double sigma = 1.3) {
        const std::vector<double> frame = toDouble(beads::expectedFrame(spec, list, background));
        SpotSettings s;
        s.psfWidth = sigma;
        std::vector<SubResolutionFeatureEntity> out;
        automatedROIFitPSF(frame.data(), spec.rows, spec.columns, 520, 1.4, 100, s, out);
        return out;
    }
    beads::Bead at(double row, double column, double sy = 1.3, double sx = 1.3) {
        beads::Bead b;
        b.row = row;
        b.column = column;
        b.sigmaY = sy;
        b.sigmaX = sx;
        return b;
    }
};

TEST_F(Frames, DerivedSigmaIsRaisedToOne) {
    spec.rows = spec.columns = 64;
    const std::vector<double> frame = toDouble(beads::expectedFrame(spec, {at(32, 32)}, 100));
    SpotSettings s;
    std::vector<SubResolutionFeatureEntity> out;
    automatedROIFitPSF(frame.data(), 64, 64, 520, 1.4, 80, s, out);
    EXPECT_EQ(s.psfWidth, 1.0);  // 0.21 * 520 / 1.4 / 80 = 0.975
    s.psfWidth = -1;
    automatedROIFitPSF(frame.data(), 64, 64, 520, 1.4, 40, s, out);
    EXPECT_NEAR(s.psfWidth, 1.95, 1e-12);
    const double kept = s.psfWidth;
    automatedROIFitPSF(frame.data(), 64, 64, 700, 1.4, 40, s, out);
    EXPECT_EQ(s.psfWidth, kept);  // set once
}

TEST_F(Frames, IsolationAndBorder) {
    // Sigma 1.3: D = 6.5 px. Noise spreads the widths as in a real frame, so
    // the width agreement keeps the isolated beads.
    const std::vector<beads::Bead> isolated = {at(30, 30), at(30, 64), at(30, 98),
                                               at(98, 30), at(98, 64), at(98, 98)};
    struct Case {
        const char* name;
        std::vector<beads::Bead> extra;
        std::size_t kept;
    };
    const std::vector<Case> cases = {
        {"apart", {at(64, 40), at(64, 80)}, 8},
        {"two closer than 5 sigma", {at(64, 60), at(64, 66)}, 6},
        {"5 sigma apart", {at(64, 60), at(64, 66.6)}, 8},
        {"one near the border", {at(64, 5.5)}, 6},
        {"brightest pixel within h of the border", {at(64, 2)}, 6},
    };
    for (const Case& c : cases) {
        std::vector<beads::Bead> list = isolated;
        list.insert(list.end(), c.extra.begin(), c.extra.end());
        for (beads::Bead& b : list) b.photons = 10000;  // every start value found
        std::mt19937_64 rng(7);
        const std::vector<double> frame = toDouble(beads::noisyFrame(spec, list, 100, rng));
        SpotSettings s;
        s.psfWidth = 1.3;
        std::vector<SubResolutionFeatureEntity> out;
        automatedROIFitPSF(frame.data(), spec.rows, spec.columns, 520, 1.4, 100, s, out);
        EXPECT_EQ(out.size(), c.kept) << c.name;
        for (const auto& f : out) {
            double nearest = 1e9;
            for (const auto& b : list)
                nearest = std::min(nearest, std::hypot(f.y - b.row, f.x - b.column));
            EXPECT_LT(nearest, 0.3) << c.name;
        }
    }
}

TEST_F(Frames, WidthDifferenceDroppedUnlessAlone) {
    // 1.1 against 1.5: |2 (1.1 - 1.5) / 2.6| = 0.31.
    auto spots = run({at(40, 40), at(40, 80, 1.1, 1.5), at(90, 60)});
    ASSERT_EQ(spots.size(), 2u);
    for (const auto& s : spots) EXPECT_GT(std::fabs(s.x - 80), 5);
    spots = run({at(40, 80, 1.1, 1.5)});
    ASSERT_EQ(spots.size(), 1u);
    EXPECT_NEAR(spots[0].sigmaX, 1.5 * 2.3548200450309493 / 2.3548, 2e-3);
    EXPECT_NEAR(spots[0].sigmaY, 1.1 * 2.3548200450309493 / 2.3548, 2e-3);
    EXPECT_NEAR(spots[0].x, 80, 1e-3);
    EXPECT_NEAR(spots[0].y, 40, 1e-3);
}

TEST_F(Frames, ZeroModeGivesNoBackgroundPhotons) {
    const auto spots = run({at(40, 40), at(90, 80)}, 0.0);
    ASSERT_EQ(spots.size(), 2u);
    for (const auto& s : spots) {
        EXPECT_EQ(s.backgroundPhotons, 0.0);
        EXPECT_NEAR(s.yPrecision, std::sqrt((1.3 * 1.3 + 1.0 / 12) / s.photons), 1e-12);
        EXPECT_EQ(s.xPrecision, s.yPrecision);
    }
}

TEST_F(Frames, DegenerateFramesEndThePickLoop) {
    SpotSettings s;
    s.psfWidth = 1.3;
    std::vector<SubResolutionFeatureEntity> out;
    struct Case {
        const char* name;
        double value;
    };
    for (const Case& c : {Case{"constant", 100.0}, Case{"zero", 0.0}, Case{"negative", -3.0}}) {
        const std::vector<double> frame(64 * 64, c.value);
        automatedROIFitPSF(frame.data(), 64, 64, 520, 1.4, 100, s, out);
        EXPECT_TRUE(out.empty()) << c.name;
    }
    // Below the threshold: nothing is picked.
    spec.rows = spec.columns = 64;
    auto spots = run({at(32, 32)}, 100);
    EXPECT_EQ(spots.size(), 1u);
    std::vector<double> flat(64 * 64, 100.0);
    flat[32 * 64 + 32] = 100.5;
    flat[10] = 99.5;
    SpotSettings strict;
    strict.psfWidth = 1.3;
    strict.intensityThresholdFactor = 100;
    automatedROIFitPSF(flat.data(), 64, 64, 520, 1.4, 100, strict, out);
    EXPECT_TRUE(out.empty());
}

}  // namespace
