// The alignment numerics on small fixtures and on generated bead fields:
// focus selection, cleaning, bead location and pairing, models and
// resampling, the fits, the parameter file and its adaptation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "alignora/alignora.hpp"
#include "beads.hpp"
#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"

namespace {

using namespace alignora;

// Restores the process-wide bright-pixel quantile.
struct GridThreshold {
    // Sets the shared quantile for the enclosing scope; an ASSERT that returns early still runs
    // the destructor.
    explicit GridThreshold(double value) { gridThreshold() = value; }
    // Puts back the fixed 0.995, not the value found at construction, so a nested instance would
    // also end the outer one's setting.
    ~GridThreshold() { gridThreshold() = 0.995; }
};

// Noise-free Gaussian beads of sigma 1.5 on a background of 10.
std::vector<double> beadImage(int ny, int nx, const Points& at, double amplitude = 1000) {
    // Beads add up on one shared background, so a lone bead centred on a pixel peaks at 10 +
    // amplitude. In each point x is the column and y the row.
    std::vector<double> image(size_t(nx) * ny, 10.0);
    for (const auto& p : at)
        for (int r = 0; r < ny; ++r)
            for (int c = 0; c < nx; ++c) {
                const double d2 = (c - p.x) * (c - p.x) + (r - p.y) * (r - p.y);
                image[size_t(r) * nx + c] += amplitude * std::exp(-d2 / (2 * 1.5 * 1.5));
            }
    return image;
}

// Positions start 40 pixels inside the border, and the offsets 0.3 and -0.2 keep beads off pixel
// centres and off the midpoint between two, where peak pixels would tie. 256 x 256 with step 36
// gives 5 x 5 beads; dx and dy displace them all for a target image.
Points grid(int nx, int ny, int step, double dx = 0, double dy = 0) {
    Points out;
    for (int y = 40; y < ny - 40; y += step)
        for (int x = 40; x < nx - 40; x += step) out.push_back({x + 0.3 + dx, y - 0.2 + dy});
    return out;
}

// Each inner vector is one block's contrast per section, and the result is a section index.
TEST(FocusSelection, MiddleBlockMaximaDecide) {
    // One section: every block's best is 0.
    EXPECT_EQ(focusSectionFromContrasts(std::vector<std::vector<double>>(16, {5.0})), 0);
    // Fifteen blocks peak at 3 and one at 20: the outlier is dropped.
    std::vector<std::vector<double>> series(16, std::vector<double>(24, 0.0));
    for (int b = 0; b < 15; ++b) series[b][3] = 1;
    // A plain mean of the block maxima would be (15 * 3 + 20) / 16 = 4.06, so the expected 3 shows
    // that the outlier has no influence.
    series[15][20] = 1;
    EXPECT_EQ(focusSectionFromContrasts(series), 3);
    // Constant contrasts everywhere: the lowest section wins.
    EXPECT_EQ(focusSectionFromContrasts(std::vector<std::vector<double>>(16, {0, 0, 0})), 0);
}

TEST(FocusSelection, ConstantBlockHasNoContrast) {
    std::vector<double> image(64 * 64, 7.0);
    // 64 pixels over 4 blocks a side makes blocks of 16 x 16, so this varies block 0 and leaves
    // the other fifteen constant.
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) image[r * 64 + c] = (r * 16 + c) % 5;  // block 0 varies
    std::vector<double> contrasts;
    calculateSubRegionContrast(image.data(), 64, 64, 4, 4, contrasts);
    ASSERT_EQ(contrasts.size(), 16u);
    EXPECT_GT(contrasts[0], 0);
    for (int b = 1; b < 16; ++b) EXPECT_EQ(contrasts[b], 0) << b;
    // Under four rows every block is empty.
    contrasts.clear();
    calculateSubRegionContrast(image.data(), 3, 64, 4, 4, contrasts);
    for (double c : contrasts) EXPECT_EQ(c, 0);
}

TEST(FocusSelection, HistogramOfNormalisedValues) {
    std::vector<double> values = {1.0, 0.0, 0.5, 0.004, 0.006}, centres, counts;
    histgram(values, 100, centres, counts);
    EXPECT_NEAR(centres[0], 0.005, 1e-12);
    EXPECT_NEAR(centres[99], 0.995, 1e-12);
    EXPECT_EQ(counts[0], 3);  // 0 on the first edge, 0.004 and 0.006 in (0, 0.01]
    EXPECT_EQ(counts[1], 0);
    // Bins are closed at their upper edge: 0.5 is the edge between bins 49 and 50 and counts in
    // the lower one.
    EXPECT_EQ(counts[49], 1);  // 0.5 in (0.49, 0.5]
    EXPECT_EQ(counts[99], 1);
    EXPECT_EQ(values.front(), 0.0);  // sorted in place
}

// Three bright shapes on a flat background take the three outcomes: the single pixel becomes 0,
// the blob keeps its value, and the large region is replaced by the image mean like the
// background.
TEST(FocusImage, CleaningKeepsBeadSizedSpotsOnly) {
    const int n = 100;
    std::vector<double> image(n * n, 10.0);
    auto set = [&](int r, int c) { image[r * n + c] = 100; };
    set(5, 5);                                                    // isolated pixel
    for (int k = 0; k < 20; ++k) set(20 + k / 5, 20 + k % 5);     // 4 x 5 blob
    for (int k = 0; k < 400; ++k) set(50 + k / 20, 50 + k % 20);  // 20 x 20 region
    // The 421 bright pixels are 4.2 percent of the image, so the 0.9 quantile is the background
    // value 10. At 0.995 it would be 100, the spots' own value.
    GridThreshold quantile(0.9);
    prepareFocusImage(image.data(), n, n);
    // This is the mean of the image before cleaning: 1 + 20 + 400 = 421 pixels at 100 and the rest
    // at 10 give 13.789.
    const double mean = (double(n * n - 421) * 10 + 421 * 100.0) / (n * n);
    EXPECT_EQ(image[5 * n + 5], 0);
    EXPECT_EQ(image[21 * n + 22], 100);
    EXPECT_NEAR(image[60 * n + 60], mean, 1e-9);
    EXPECT_NEAR(image[90 * n + 10], mean, 1e-9);
}

TEST(FocusImage, ComponentsStartOnAnyMarkButGrowOnOnes) {
    // The 2 is not reached from the 1 beside it, but starts a component of
    // its own that grows onto the 1 below it.
    const uint8_t mask[] = {1, 2, 0,  //
                            0, 1, 0,  //
                            0, 0, 1};
    std::vector<std::vector<int>> components;
    // Components come in scan order and hold flat indices, row * 3 + column.
    connectedComponentLabelingFour(mask, components, 3, 3);
    ASSERT_EQ(components.size(), 3u);
    EXPECT_EQ(components[0], std::vector<int>({0}));
    EXPECT_EQ(components[1], std::vector<int>({1, 4}));
    // Index 8 touches index 4 only at a corner, and with four neighbours that does not join them.
    EXPECT_EQ(components[2], std::vector<int>({8}));
}

TEST(Beads, RegionalMaximaAndPlateaus) {
    // A flat image is one plateau without a higher neighbour.
    std::vector<double> flat(20 * 20, 0.0);
    std::vector<uint8_t> mask(flat.size());
    imageRegionalMax(flat.data(), 20, 20, mask.data());
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 1), 400);
    // A plateau of two equal pixels: both marked.
    flat[5 * 20 + 5] = flat[5 * 20 + 6] = 3;
    flat[12 * 20 + 12] = 2;
    flat[12 * 20 + 13] = 1;
    imageRegionalMax(flat.data(), 20, 20, mask.data());
    // The three are the pair at 3 and the single 2. The 1 has the 2 beside it, and the zeros form
    // one connected plateau with higher neighbours, so it is rejected as a whole, even far from
    // the peaks. The count also shows that the 400 marks of the first call were overwritten.
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 1), 3);
    EXPECT_EQ(mask[5 * 20 + 5], 1);
    EXPECT_EQ(mask[5 * 20 + 6], 1);
    EXPECT_EQ(mask[12 * 20 + 12], 1);
}

// Columns 50 and 51 are both half a pixel from the centre. Each starts its own fit, both end on
// the same bead, and the duplicate pair is kept.
TEST(Beads, PlateauOfTwoGivesTwoPairs) {
    // A bead centred between two columns has two equal peak pixels.
    const std::vector<double> image = beadImage(100, 100, {{50.5, 50}});
    Points target, reference;
    // The same image serves as target and reference, so pairing cannot fail for lack of a partner.
    findCorrespondencePoint(image.data(), image.data(), 100, 100, target, reference);
    ASSERT_EQ(reference.size(), 2u);
    for (const auto& p : reference) {
        EXPECT_NEAR(p.x, 50.5, 0.02);
        EXPECT_NEAR(p.y, 50, 0.02);
    }
}

TEST(Beads, BrightPixelsOnlyInTheBorderGiveNoSeeds) {
    const int n = 40;  // all border
    std::vector<double> image(n * n, 1.0);
    for (int c = 0; c < n; ++c) image[c] = 500;  // first row only
    // The 40 bright pixels are 2.5 percent of 1600, so the 0.98 quantile is 500 and the remaining
    // pixels at 1 lie below it.
    GridThreshold quantile(0.98);
    // The candidate image is all zero, so every pixel is a maximum, but none
    // of them is bright.
    std::vector<double> candidates(n * n, 0.0);
    std::vector<uint8_t> mask(n * n);
    // Repeats the maximum search separately to show that seeds are plentiful here; the empty
    // result below must therefore come from the brightness test.
    imageRegionalMax(candidates.data(), n, n, mask.data());
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 1), n * n);
    Points target, reference;
    findCorrespondencePoint(image.data(), image.data(), n, n, target, reference);
    EXPECT_TRUE(reference.empty());
    EXPECT_TRUE(target.empty());
}

TEST(Beads, LocatesWithSubPixelPrecisionWithinReach) {
    const std::vector<double> image = beadImage(80, 100, {{60.3, 40.7}});
    double row, column;
    // fitPoint takes and returns row before column, while points hold x, the column, first. The
    // seed here is 2.3 columns and 0.3 rows from the bead.
    ASSERT_EQ(fitPoint(image.data(), 80, 100, 41, 58, row, column), 0);
    EXPECT_NEAR(row, 40.7, 1e-3);
    EXPECT_NEAR(column, 60.3, 1e-3);
    // 20 columns from the seed the bead is out of reach: the window goes to
    // a dimmer bead within reach.
    std::vector<double> two = beadImage(80, 100, {{45.2, 40.7}}, 300);
    // Subtracting 10 keeps the background from being counted twice when the images are added.
    for (size_t k = 0; k < two.size(); ++k) two[k] += image[k] - 10;
    // From column 40 the bright bead lies 20.3 columns away and the dim one 5.2, so the result
    // must be the dim one although the other is over three times as strong.
    ASSERT_EQ(fitPoint(two.data(), 80, 100, 41, 40, row, column), 0);
    EXPECT_NEAR(column, 45.2, 0.05);
    // A bead on the last row and column stays inside the image.
    const std::vector<double> corner = beadImage(40, 40, {{39, 39}});
    // Only about a quarter of this bead lies in the image, hence the much wider tolerance.
    ASSERT_EQ(fitPoint(corner.data(), 40, 40, 39, 39, row, column), 0);
    EXPECT_NEAR(row, 39, 0.2);
    EXPECT_NEAR(column, 39, 0.2);
}

// Without any positive weight the result falls back to the middle of the window, followed by its
// full height and width.
TEST(Beads, CentreOfMassWithoutPositiveWeight) {
    const std::vector<double> window = {0, -1, 0, -2, 0, 0, -3, 0, 0, 0, 0, 0};  // 3 x 4
    double out[5];
    calculateCenterOfMass(window.data(), 3, 4, out);
    EXPECT_EQ(out[0], 1.5);  // h * 0.5
    EXPECT_EQ(out[1], 2.0);  // w * 0.5
    EXPECT_EQ(out[2], 3.0);
    EXPECT_EQ(out[3], 4.0);
    // The fifth value is the plain mean of the window, (-1 - 2 - 3) / 12.
    EXPECT_NEAR(out[4], -0.5, 1e-12);
}

TEST(Models, SimilarityMapAndResamplingAgreeWithThePolarForm) {
    // Cubic convolution reproduces a linear ramp, so each resampled pixel
    // is the ramp at the polar map's position.
    const int ny = 48, nx = 64;
    std::vector<double> ramp(ny * nx), out(ny * nx);
    // Rows weigh twice as much as columns, so swapped coordinates would change the expected value.
    for (int r = 0; r < ny; ++r)
        for (int c = 0; c < nx; ++c) ramp[r * nx + c] = c + 2.0 * r;
    // startModel takes the width first, while imageTransform takes the height first; with 48 x 64
    // a mix-up would show.
    Model p = startModel(nx, ny, 0);
    p[2] = 1.01, p[3] = 0.03, p[4] = 0.7, p[5] = -0.4;
    imageTransform(ramp.data(), p.data(), ny, nx, 0, 1, out.data());
    int inside = 0;
    for (int r = 0; r < ny; ++r)
        for (int c = 0; c < nx; ++c) {
            Points m;
            fradial({{double(c), double(r)}}, p.data(), m);
            // Near the border the 4 x 4 neighbourhood of the cubic is incomplete, and the ramp is
            // no longer reproduced exactly.
            if (m[0].x < 1 || m[0].x > nx - 2 || m[0].y < 1 || m[0].y > ny - 2) continue;
            ++inside;
            ASSERT_NEAR(out[r * nx + c], m[0].x + 2 * m[0].y, 1e-9) << r << "," << c;
        }
    // Guards against a map that sends most pixels outside, which would leave the loop with little
    // to check.
    EXPECT_GT(inside, ny * nx / 2);
    // The affine model with its polynomial goes through changeHigh.
    Model q = startModel(nx, ny, 1);
    // Entries 8 to 13 are the polynomial added to x and 14 to 19 the one added to y, so this
    // touches both.
    q[2] = 0.99, q[4] = 0.02, q[6] = 1.5, q[8] = 0.2, q[13] = 1e-4, q[17] = -2e-3;
    imageTransform(ramp.data(), q.data(), ny, nx, 1, 1, out.data());
    Points m;
    changeHigh({{30, 20}}, q.data(), m, 1);
    EXPECT_NEAR(out[20 * nx + 30], m[0].x + 2 * m[0].y, 1e-9);
}

TEST(Models, EdgesOutsideAndThreads) {
    const int ny = 40, nx = 50;
    std::vector<double> image(ny * nx), one(ny * nx), many(ny * nx);
    std::mt19937 rng(5);
    for (double& v : image) v = rng() % 1000;
    Model p = startModel(nx, ny, 1);
    p[6] = 1.0;  // x' = x + 1: the last output column samples past the edge
    imageTransform(image.data(), p.data(), ny, nx, 1, 0, one.data());
    // With 50 columns, output column 48 samples column 49, the last one, and must copy it exactly;
    // column 49 samples 50, outside the image, and must be 0.
    for (int r = 0; r < ny; ++r) {
        EXPECT_EQ(one[r * nx + nx - 1], 0);
        EXPECT_EQ(one[r * nx + nx - 2], image[r * nx + nx - 1]);  // exactly on the last column
    }
    // Fractional shifts and a shear replace the whole-pixel shift, so that the thread comparison
    // runs through real interpolation.
    p[6] = 0.37, p[7] = -0.61, p[4] = 0.01;
    transformThreads() = 1;
    imageTransform(image.data(), p.data(), ny, nx, 1, 0, one.data());
    // 7 does not divide the 40 rows, so the threads cannot all get equal shares.
    transformThreads() = 7;
    imageTransform(image.data(), p.data(), ny, nx, 1, 0, many.data());
    // The setting is shared by the whole process, so it must not stay at 7 for later tests.
    transformThreads() = 0;
    // Exact equality on purpose: the number of threads may not change even the last bit.
    EXPECT_EQ(one, many);
}

TEST(Models, EveryPixelIsTheBicubicOfItsNeighbourhood) {
    // An odd width leaves columns past the last group of four.
    const int ny = 37, nx = 61;
    std::vector<double> image(ny * nx), out(ny * nx);
    std::mt19937 rng(9);
    // Dividing by 7 gives values without a short binary form, so a different order of arithmetic
    // is likely to show in the last bits.
    for (double& v : image) v = double(rng() % 4096) / 7;
    Model p = startModel(nx, ny, 1);
    p[2] = 1.013, p[3] = 0.991, p[4] = 0.012, p[5] = -0.017, p[6] = 0.37, p[7] = -0.61;
    p[8] = 0.05, p[12] = 1e-4, p[19] = -2e-4;
    int interior = 0;
    for (int polynomialOn : {0, 1}) {
        imageTransform(image.data(), p.data(), ny, nx, 1, polynomialOn, out.data());
        for (int r = 0; r < ny; ++r)
            for (int c = 0; c < nx; ++c) {
                Points m;
                if (polynomialOn)
                    changeHigh({{double(c), double(r)}}, p.data(), m, 1);
                else
                    change({{double(c), double(r)}}, p.data(), m);
                const double x = m[0].x, y = m[0].y;
                // The bicubic reads columns ix - 1 to ix + 2. With 61 columns x < 59 keeps ix at
                // 58 or less and the last column read at 60. Written as a negation, the test also
                // skips NaN.
                if (!(x >= 1 && x < nx - 2 && y >= 1 && y < ny - 2)) continue;
                const int ix = int(x), iy = int(y);
                // Whole coordinates are left out, so that both fractions are real interpolation.
                if (x == ix || y == iy) continue;
                double s[16];
                for (int i = 0; i < 4; ++i)
                    for (int j = 0; j < 4; ++j)
                        s[i * 4 + j] = image[(iy - 1 + i) * nx + ix - 1 + j];
                ++interior;
                // Compared bit for bit with the scalar function, not within a tolerance; any
                // faster path in imageTransform must keep the same arithmetic.
                ASSERT_EQ(out[r * nx + c], bicubicInterpolation(s, x - ix, y - iy))
                    << polynomialOn << " " << r << "," << c;
            }
    }
    // The two passes offer at most twice 2257 pixels, so more than half of them must have been
    // compared.
    EXPECT_GT(interior, ny * nx);
}

TEST(Models, InverseParametersUndoTheMap) {
    // Two of the points lie outside the 256 x 200 image, since the inverse belongs to the map and
    // not to the pixels.
    const Points in = {{10, 20}, {300, 50}, {-4, 7}};
    for (int affine : {0, 1}) {
        Model p = startModel(256, 200, affine);
        if (affine) {
            p[2] = 1.01, p[3] = 0.98, p[4] = 0.02, p[5] = -0.01, p[6] = 3, p[7] = -2;
        } else {
            p[2] = 1.003, p[3] = 0.01, p[4] = 3, p[5] = -2;
        }
        // The inverse is again a model of the same kind, so the same function applies it.
        const Model q = inverseParameters(p.data(), affine);
        Points fwd, back;
        if (affine) {
            change(in, p.data(), fwd);
            change(fwd, q.data(), back);
        } else {
            fradial(in, p.data(), fwd);
            fradial(fwd, q.data(), back);
        }
        for (size_t k = 0; k < in.size(); ++k) {
            // The affine inverse is exact only up to the cross terms.
            EXPECT_NEAR(back[k].x, in[k].x, affine ? 0.2 : 1e-9);
            EXPECT_NEAR(back[k].y, in[k].y, affine ? 0.2 : 1e-9);
        }
    }
}

// Few pairs are a normal case: a single pair gives NaN for the error instead of failing, and two
// pairs give a mean but no spread.
TEST(Errors, TrimmedMeanAndTooFewPairs) {
    double e1, e2;
    calculateError({{0, 0}}, {{1, 0}}, e1, e2);
    EXPECT_TRUE(std::isnan(e1));
    calculateError({{0, 0}, {0, 0}}, {{1, 0}, {2, 0}}, e1, e2);
    // The distances are 1 and 2; trimming leaves only index 1 of the sorted list, which is 2.
    EXPECT_EQ(e1, 2);  // lo = hi = 1
    EXPECT_TRUE(std::isnan(e2));
    Points b(10, {0, 0}), d;
    for (int k = 0; k < 10; ++k) d.push_back({double(k), 0});
    calculateError(b, d, e1, e2);
    // The smallest distance, 0, is trimmed away: 45 / 9 = 5, where all ten values would give 4.5.
    EXPECT_NEAR(e1, 5.0, 1e-12);  // distances 1 to 9
}

// Shifts of 3 pixels are recovered, while shifts of 60 stop at the bound of 50, in both signs and
// for both models.
TEST(ModelFit, ShiftsAndTheirBound) {
    const Points b = grid(512, 512, 40);
    struct Case {
        int affine;
        double shift;
        double expected;
    } cases[] = {{0, 3, 3}, {1, 3, 3}, {0, 60, 50}, {1, -60, -50}};
    for (const Case& c : cases) {
        Points target;
        for (const auto& q : b) target.push_back({q.x + c.shift, q.y + c.shift});
        Model p = startModel(512, 512, c.affine);
        // The solver reports to standard output; capturing keeps the test log clear. The capture
        // must be ended before the next case starts another.
        testing::internal::CaptureStdout();
        ASSERT_EQ(fitModelToPairs(b, target, 512, 512, c.affine, p.data()), 0);
        testing::internal::GetCapturedStdout();
        // The centre and the shift trade off: the map decides.
        Points m;
        if (c.affine)
            change({{256, 256}}, p.data(), m);
        else
            fradial({{256, 256}}, p.data(), m);
        // The shift begins at p[6] in the affine model and at p[4] in the similarity.
        const int tx = c.affine ? 6 : 4;
        // At the bound the parameters themselves are fixed, so they can be compared directly and
        // tightly. Below it, only the mapped image centre is determined.
        if (std::fabs(c.expected) == 50) {
            EXPECT_NEAR(p[tx], c.expected, 1e-9) << c.affine;
            EXPECT_NEAR(p[tx + 1], c.expected, 1e-9) << c.affine;
        } else {
            EXPECT_NEAR(m[0].x - 256, c.expected, 1e-3) << c.affine;
            EXPECT_NEAR(m[0].y - 256, c.expected, 1e-3) << c.affine;
        }
    }
}

// Both images are the same, so the first step already finds an error under the 0.5 limit and the
// remaining four are not run.
TEST(ChannelCalibration, IdenticalChannelsStopAfterOneStep) {
    const std::vector<double> image = beadImage(200, 200, grid(200, 200, 30));
    Model p = startModel(200, 200, 0);
    // Starting at -1 makes an error value that was never written fail the comparison with 0.
    double e1 = -1, e2 = -1;
    testing::internal::CaptureStdout();
    performCalibrationPerChannel(image.data(), image.data(), 200, 200, 5, 0.5, 0, 0, p.data(), e1,
                                 e2);
    const std::string log = testing::internal::GetCapturedStdout();
    // The number printed counts down from the allowed steps, so 5 marks the first of five.
    EXPECT_EQ(log, "Iteration 5\n");
    EXPECT_NEAR(e1, 0, 1e-9);
    // Exact comparison: a perfect match may not move the parameters at all.
    EXPECT_EQ(p, startModel(200, 200, 0));
}

TEST(ChannelCalibration, ShiftIsFoundInOneStep) {
    const Points at = grid(256, 256, 36);
    const std::vector<double> reference = beadImage(256, 256, at);
    // The same beads moved by 3 pixels in x and y, so the expected parameters are simply the
    // shift.
    const std::vector<double> target = beadImage(256, 256, grid(256, 256, 36, 3, 3));
    for (int affine : {0, 1}) {
        Model p = startModel(256, 256, affine);
        double e1 = -1, e2 = -1;
        testing::internal::CaptureStdout();
        performCalibrationPerChannel(target.data(), reference.data(), 256, 256, 1, 0.5, affine, 0,
                                     p.data(), e1, e2);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Iteration 1\n");
        EXPECT_NEAR(p[affine ? 6 : 4], 3, 0.02);
        EXPECT_NEAR(p[affine ? 7 : 5], 3, 0.02);
        EXPECT_LT(e1, 0.02);
    }
}

// Runs the two steps by hand first, then checks that the calibration returns the model and errors
// of the better one.
TEST(ChannelCalibration, WorseSecondStepKeepsTheFirst) {
    // Noise-free beads scaled about the centre: the first step locates them
    // exactly, the second measures them in a resampled image.
    const Points at = beads::scatter(60, 256, 256, 31, 24, 5);
    Points scaled;
    // Scaling stays within the image: a bead at the margin of 31 moves to 128 - 1.08 * 97 = 23.2,
    // and one at 224 to 231.7.
    for (const auto& q : at) scaled.push_back({128 + 1.08 * (q.x - 128), 128 + 1.08 * (q.y - 128)});
    const std::vector<double> reference = beadImage(256, 256, at);
    const std::vector<double> target = beadImage(256, 256, scaled);
    for (int affine : {0, 1}) {
        testing::internal::CaptureStdout();
        Model first = startModel(256, 256, affine), second;
        double e1 = -1, e2 = -1;
        fittingProcess(target.data(), reference.data(), 256, 256, affine, first.data(), e1, e2);
        const double firstErr1 = e1, firstErr2 = e2;
        std::vector<double> working(target.size());
        // Resamples the original target with the first model, which is the image the second step
        // has to measure.
        imageTransform(target.data(), first.data(), 256, 256, affine, 0, working.data());
        // The second step refines the first model, so it must start from a copy and leave the
        // first for the comparisons.
        second = first;
        fittingProcess(working.data(), reference.data(), 256, 256, affine, second.data(), e1, e2);
        testing::internal::GetCapturedStdout();
        // Without a clearly worse second step the comparisons below would say nothing about which
        // result is kept.
        ASSERT_GT(e1, 10 * firstErr1) << affine;  // the fixture's premise
        ASSERT_NE(second, first) << affine;

        Model p = startModel(256, 256, affine);
        e1 = e2 = -1;
        testing::internal::CaptureStdout();
        // The limit of 1e-9 is small enough that the first step's error does not end the run, so
        // both steps take place.
        performCalibrationPerChannel(target.data(), reference.data(), 256, 256, 2, 1e-9, affine, 0,
                                     p.data(), e1, e2);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Iteration 2\nIteration 1\n");
        // Equality is exact because the kept model must be the first one itself, not a new fit
        // close to it.
        EXPECT_EQ(p, first) << affine;
        EXPECT_EQ(e1, firstErr1) << affine;
        EXPECT_EQ(e2, firstErr2) << affine;
    }
}

TEST(HighOrder, DifferencesAtOrAboveTheCutAreZero) {
    const Points at = grid(256, 256, 36);
    const std::vector<double> reference = beadImage(256, 256, at);
    struct Case {
        double shift, expected;
    } cases[] = {{0, 0}, {0.3, 0.3}, {0.9, 0}};
    for (const Case& c : cases) {
        // Beads move in x only, so the constant term p[8] should take the whole shift and the y
        // polynomial should stay at 0.
        const std::vector<double> target = beadImage(256, 256, grid(256, 256, 36, c.shift, 0));
        Model p = startModel(256, 256, 1);
        double e1 = 7, e2 = 7;
        testing::internal::CaptureStdout();
        fittingProcessHighOrder(target.data(), reference.data(), 256, 256, 1, p.data(), e1, e2);
        testing::internal::GetCapturedStdout();
        EXPECT_NEAR(p[8], c.expected, 1e-3) << c.shift;
        // These terms are multiplied by coordinates or their products, so even a small error would
        // grow across the image; they get a tighter tolerance than p[8].
        for (int k = 9; k <= 13; ++k) EXPECT_NEAR(p[k], 0, 1e-5) << c.shift << " p" << k;
        for (int k = 14; k <= 19; ++k) EXPECT_NEAR(p[k], 0, 1e-5) << c.shift << " p" << k;
        EXPECT_NE(e1, 7);  // re-measured on the resampled image
    }
}

// Compares the fit with an independent solver on the same points, passed through text files.
TEST(PolynomialFit, MatchesLeastSquaresOfNumpy) {
    ct_test::WorkDir dir("poly");
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(-200, 200);
    // 5 points are fewer than the 6 coefficients, so many fits are exact and the result must be
    // the one the reference picks; 40 points give an ordinary overdetermined fit.
    for (int n : {5, 40}) {
        std::vector<double> x(n), y(n), z(n);
        std::ostringstream text;
        // 17 digits carry a double through text without loss, so both solvers see identical input.
        text.precision(17);
        for (int k = 0; k < n; ++k) {
            x[k] = u(rng), y[k] = u(rng);
            // A quadratic surface plus noise of at most 0.01, so the 40 points do not fit exactly
            // and the least-squares choice matters.
            z[k] = 0.3 + 1e-3 * x[k] - 2e-3 * y[k] + 4e-6 * x[k] * y[k] + 0.01 * u(rng) / 200;
            text << x[k] << ' ' << y[k] << ' ' << z[k] << '\n';
        }
        const std::string points = dir.file("p" + std::to_string(n)), out = points + ".out";
        ct_test::write_file(points, text.str());
        // A shell is needed for the redirection of the script's output.
        ASSERT_EQ(ct_test::run_program(
                      {"/bin/sh", "-c",
                       std::string("/usr/bin/python3 ") + PY_LSTSQ + " " + points + " > " + out},
                      dir.file("log")),
                  0)
            << ct_test::read_file(dir.file("log"));
        std::istringstream expected(ct_test::read_file(out));
        double c[6] = {};
        ASSERT_EQ(fit2dPolySVD(x.data(), y.data(), z.data(), 2, c, n, 6), 0);
        for (int k = 0; k < 6; ++k) {
            double e;
            ASSERT_TRUE(expected >> e);
            // The tolerance is relative for coefficients above 1 and absolute below, where a
            // relative one would be too strict for terms near 0.
            EXPECT_NEAR(c[k], e, 1e-9 * std::max(1.0, std::fabs(e))) << n << " term " << k;
        }
    }
    // No points, or all-zero values: refused, coefficients untouched.
    double c[6] = {9, 9, 9, 9, 9, 9};
    const double x[2] = {1, 2}, y[2] = {3, 4}, zero[2] = {0, 0};
    // The all-zero values are refused even though the two points are usable; the second call has
    // usable values but a count of 0.
    EXPECT_EQ(fit2dPolySVD(x, y, zero, 2, c, 2, 6), 1);
    EXPECT_EQ(fit2dPolySVD(x, y, x, 2, c, 0, 6), 1);
    EXPECT_EQ(c[0], 9);
}

// Calibration error against the propagation of the bead localisation error
// through the similarity's least-squares design, over independent fields.
TEST(Quality, RegistrationErrorFollowsLocalisationError) {
    GridThreshold quantile(0.98);
    double treSum = 0, predictedSum = 0;
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        beads::Spec spec;
        const beads::Map truth = beads::similarity(256, 256, 3.2, -2.1, 0.4, 1.003);
        // Channel 0 is the reference without a map. The sections taken below, 3 and 5, are the
        // focus sections, so both images are at their sharpest.
        spec.channels = {{525, 3, nullptr}, {600, 5, truth}};
        const Points at = beads::scatter(110, 512, 512, 36, 32, seed);
        // scatter may return fewer points than asked for, and the statistics need a well-filled
        // field.
        ASSERT_GE(at.size(), 100u);
        const std::vector<float> s0 = beads::section(spec, 0, 3, at, seed);
        const std::vector<float> s1 = beads::section(spec, 1, 5, at, seed);
        std::vector<double> reference(s0.begin(), s0.end()), target(s1.begin(), s1.end());
        prepareFocusImage(reference.data(), 512, 512);
        prepareFocusImage(target.data(), 512, 512);

        double fleSum = 0;
        int fleCount = 0;
        for (const auto& q : at) {
            double r, c;
            // Starts at the true bead position, so this measures the localisation alone and not
            // the search for seeds.
            if (fitPoint(reference.data(), 512, 512, int(std::lround(q.y)), int(std::lround(q.x)),
                         r, c) != 0)
                continue;
            fleSum += (c - q.x) * (c - q.x) + (r - q.y) * (r - q.y);
            // Each bead adds one error in x and one in y, so the quotient is the variance per
            // coordinate.
            fleCount += 2;
        }
        const double fle2 = fleSum / fleCount;

        Model p = startModel(512, 512, 0);
        double e1 = -1, e2 = -1;
        testing::internal::CaptureStdout();
        performCalibrationPerChannel(target.data(), reference.data(), 512, 512, 5, 0.5, 0, 0,
                                     p.data(), e1, e2);
        testing::internal::GetCapturedStdout();

        // Normal matrix of x' = a x - b y + tx, y' = b x + a y + ty.
        double n[4][8] = {};
        // Each bead contributes two rows, one for x' and one for y', over the unknowns a, b, tx
        // and ty.
        for (const auto& q : at) {
            const double rows[2][4] = {{q.x, -q.y, 1, 0}, {q.y, q.x, 0, 1}};
            for (const auto& row : rows)
                for (int i = 0; i < 4; ++i)
                    for (int j = 0; j < 4; ++j) n[i][j] += row[i] * row[j];
        }
        // The right half starts as the identity and holds the inverse once the left half has been
        // reduced.
        for (int i = 0; i < 4; ++i) n[i][4 + i] = 1;
        for (int c = 0; c < 4; ++c) {
            // Gauss-Jordan elimination without row swaps, which works because a normal matrix of
            // spread-out points is positive definite and its pivots are above 0. The pivot is
            // copied first since the division overwrites it.
            const double d = n[c][c];
            for (int j = 0; j < 8; ++j) n[c][j] /= d;
            for (int r = 0; r < 4; ++r)
                if (r != c) {
                    // Taken before the loop, because the step j = c sets this entry to 0.
                    const double f = n[r][c];
                    for (int j = 0; j < 8; ++j) n[r][j] -= f * n[c][j];
                }
        }
        int points = 0;
        // 60 to 452 in steps of 28 makes 15 values per axis, the 225 points per seed used in the
        // printed figures.
        for (double y = 60; y <= 452; y += 28)
            for (double x = 60; x <= 452; x += 28) {
                Points m;
                fradial({{x, y}}, p.data(), m);
                const AlignoraPoint2D t = truth({x, y});
                treSum += (m[0].x - t.x) * (m[0].x - t.x) + (m[0].y - t.y) * (m[0].y - t.y);
                const double g[2][4] = {{x, -y, 1, 0}, {y, x, 0, 1}};
                for (const auto& row : g)
                    for (int i = 0; i < 4; ++i)
                        for (int j = 0; j < 4; ++j)
                            predictedSum += 2 * fle2 * row[i] * n[i][4 + j] * row[j];
                // At this point both sums have the same grid point: the squared distance from the
                // true map, and the variance expected for it. The factor 2 in the latter stands
                // for the localisation errors of both images.
                ++points;
            }
        (void)points;
    }
    // Both sums cover the same points, so dividing by their number would not change the
    // comparison; it is done only for the printout.
    const double tre = std::sqrt(treSum), predicted = std::sqrt(predictedSum);
    std::printf("registration error %.5f px, propagated localisation error %.5f px (RMS)\n",
                tre / std::sqrt(6.0 * 225), predicted / std::sqrt(6.0 * 225));
    // One-sided: registration may be better than predicted, but at most 20 percent worse.
    EXPECT_LE(tre, 1.2 * predicted);
}

// Checks the exact layout of the text and what the reader accepts.
TEST(ParameterFile, FieldsAndReadBack) {
    ParameterLine a{}, b{};
    a[0] = 1234567.12345678;
    a[1] = 0.5;
    a[26] = -3.25;
    b[0] = 600;
    const std::string text = formatAlignmentParameter({a, b});
    // 7 digits, the point and 8 decimals make 16 characters, so the field grows past 14 instead of
    // being cut.
    EXPECT_EQ(text.substr(0, 17), "1234567.12345678 ");
    EXPECT_EQ(text.substr(16, 16), "     0.50000000 ");  // separator, then 14 wide
    // The first field takes 16 characters; each of the other 26 takes a space and 14.
    EXPECT_EQ(text.find('\n'), size_t(16 + 26 * 15));
    EXPECT_NE(text.back(), '\n');
    std::vector<ParameterLine> lines;
    ASSERT_TRUE(parseAlignmentParameter(text, lines));
    ASSERT_EQ(lines.size(), 2u);
    // Reading goes through float, which near 1234567 has steps of 0.125, so the value comes back
    // as 1234567.125.
    EXPECT_EQ(lines[0][0], double(1234567.12345678f));
    EXPECT_EQ(lines[0][26], -3.25);
    EXPECT_EQ(lines[1][0], 600);

    std::string values26;
    for (int k = 0; k < 26; ++k) values26 += " 1";
    struct Case {
        std::string text;
        size_t lines;  // 0: refused
    } cases[] = {{text, 2},
                 {text + "\n", 0},
                 {text + " ", 0},
                 {"", 0},
                 {values26, 0},
                 {values26 + " x", 0},
                 {values26 + "\n\n 5", 1},  // grouped by count, not by line
                 {values26 + " 1" + values26, 0}};
    // The last case shows that one complete group does not save a text whose second group has 26
    // values.
    for (const Case& c : cases) {
        // A new vector for each case, since the reader appends. Its content is not checked after a
        // refusal, because complete groups may already be in it.
        std::vector<ParameterLine> read;
        EXPECT_EQ(parseAlignmentParameter(c.text, read), c.lines > 0) << c.text;
        if (c.lines) {
            EXPECT_EQ(read.size(), c.lines);
        }
    }
}

TEST(ParameterFile, LinesScaleTheMarkedFields) {
    Model p = startModel(512, 400, 0);
    p[4] = 3, p[5] = -2;
    // The three spacings differ, so a field multiplied by the wrong one gives a wrong number: 0.2
    // * 0.1 = 0.02 and 0.2 * 0.2 = 0.04.
    const ParameterLine sim = channelLine(600, 0, 0.2, 0.1, 2, p.data(), 0.1, 0.2, 0.25);
    EXPECT_NEAR(sim[2], 0.02, 1e-12);
    EXPECT_NEAR(sim[3], 0.04, 1e-12);
    EXPECT_NEAR(sim[6], 0.5, 1e-12);
    // The start model's centre is half the image size: 256 * 0.1 = 25.6, and 200 * 0.2 = 40.
    EXPECT_NEAR(sim[7], 25.6, 1e-12);
    EXPECT_NEAR(sim[8], 40.0, 1e-12);
    EXPECT_NEAR(sim[11], 0.3, 1e-12);
    EXPECT_NEAR(sim[12], -0.4, 1e-12);
    // No pair: start model, -1 errors times the spacings.
    const Model start = startModel(512, 400, 1);
    const ParameterLine none = channelLine(600, 1, -1, -1, 0, start.data(), 0.1, 0.2, 0.25);
    EXPECT_NEAR(none[2], -0.1, 1e-12);
    EXPECT_NEAR(none[5], -0.2, 1e-12);
    // Fields 9 and 10 hold p[2] and p[3], which are ratios and carry no spacing.
    EXPECT_EQ(none[9], 1);
    EXPECT_EQ(none[10], 1);
    EXPECT_EQ(none[1], 1);
}

TEST(Correction, ModelAdaptsToSizeAndSpacing) {
    // Calibrated on 512 x 512 at 0.1 um; centre at column 260, shift 3 px.
    Model p = startModel(512, 512, 0);
    p[0] = 260, p[4] = 3, p[5] = -1;
    // The line with the calibration size must come last, as in a written file.
    const std::vector<ParameterLine> file = {
        channelLine(600, 0, 0.1, 0.1, 2, p.data(), 0.1, 0.1, 0.2),
        referenceLine(525, 0, 512, 512, 0.1, 0.1, 0.2)};
    struct Case {
        double dx, centre, shift;
    } cases[] = {{0.1, 132, 3}, {0.2, 130, 1.5}};
    for (const Case& c : cases) {
        // Adaptation changes the lines in place, so every case starts from a copy.
        std::vector<ParameterLine> lines = file;
        adaptAlignmentParameter(lines, 256, 256, c.dx, c.dx, 0.2);
        EXPECT_NEAR(lines[0][7], c.centre, 1e-9) << c.dx;
        EXPECT_NEAR(lines[0][11], c.shift, 1e-9) << c.dx;
        EXPECT_NEAR(lines[0][12], -c.shift / 3, 1e-9) << c.dx;
        EXPECT_NEAR(lines[0][6], 2, 1e-9);
        // The reference line still describes the calibration image afterwards, not the new one.
        EXPECT_EQ(lines[1], file[1]);
    }
}

TEST(Correction, ZRangeHonoursEveryOffset) {
    std::vector<int> first, last;
    EXPECT_EQ(cropSections({2, -1, 0}, 20, first, last), 17);
    EXPECT_EQ(first, std::vector<int>({3, 0, 1}));
    EXPECT_EQ(last, std::vector<int>({19, 16, 17}));
    struct Case {
        std::vector<int> offsets;
        // Offsets 5 apart in 5 sections leave no common section, as do 9 apart; a single section
        // is never cropped.
        int nz;
    } whole[] = {{{0, 5}, 5}, {{0, 9}, 5}, {{0, 1}, 1}};
    for (const Case& c : whole) {
        // The vectors still hold the previous ranges, so this also checks that they are resized
        // and reset.
        EXPECT_EQ(cropSections(c.offsets, c.nz, first, last), c.nz);
        for (size_t k = 0; k < c.offsets.size(); ++k) {
            EXPECT_EQ(first[k], 0);
            EXPECT_EQ(last[k], c.nz - 1);
        }
    }
}

}  // namespace
