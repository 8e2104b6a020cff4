// Kernel library, image geometry, rendering and scaling.
#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <numeric>
#include <random>
#include <vector>

#include "superres/render.hpp"

namespace {

using superres::GeometryStatus;
using superres::ImagePlotParameterEntity;
using superres::RegionSettings;

// Checks kernel building, image geometry, event drawing and grey scaling by comparing each result
// with numbers worked out in the test itself. The kernel tests call the library builder directly,
// while the drawing tests take a ready library, its radius R and a plot from a fresh Scene.
// Kernels lie one after another in a flat array, so kernel k begins at k * side * side with side =
// 2 * R + 1. Images are row-major. Exact equality is asked for where the same doubles must come
// out, and a tolerance where sums may round.
TEST(GaussianLibrary, KernelsSumToOneAndMatchTheGaussian) {
    std::vector<double> library;
    int R = 0;
    superres::createGaussianLibrary(10.0, 1, 100, 1, library, R);
    // R counts image pixels: 4 times the largest sigma over the pixel size is 4 * 100 / 10 = 40,
    // so one kernel holds 81 * 81 = 6561 values.
    ASSERT_EQ(R, 40);
    const int side = 2 * R + 1, size = side * side;
    ASSERT_EQ(library.size(), 100u * size);
    for (int k = 0; k < 100; ++k) {
        const double sigma = k + 1.0;
        const double* kernel = library.data() + k * size;
        // Independent form: exp(-d^2 / (2 sigma^2)), normalised in long double.
        long double sum = 0;
        // The sum runs over the cut-off square, not the infinite plane, so a wide kernel that
        // loses its tails at R still has to total 1.
        for (int i = -R; i <= R; ++i)
            for (int j = -R; j <= R; ++j)
                sum += std::exp(-((i * 10.0) * (i * 10.0) + (j * 10.0) * (j * 10.0)) /
                                (2 * sigma * sigma));
        double total = 0, worst = 0;
        for (int i = -R; i <= R; ++i)
            for (int j = -R; j <= R; ++j) {
                const double v = kernel[(i + R) * side + (j + R)];
                const double expected = static_cast<double>(
                    std::exp(-((i * 10.0) * (i * 10.0) + (j * 10.0) * (j * 10.0)) /
                             (2 * sigma * sigma)) /
                    sum);
                worst = std::max(worst, std::fabs(v - expected));
                total += v;
                // A row mirror here and a swap of axes on the next line together imply the column
                // mirror as well.
                EXPECT_EQ(v, kernel[(R - i) * side + (j + R)]);  // exactly symmetric
                EXPECT_EQ(v, kernel[(j + R) * side + (i + R)]);
            }
        EXPECT_NEAR(total, 1.0, 1e-12) << "sigma " << sigma;
        EXPECT_LT(worst, 1e-12) << "sigma " << sigma;
    }
}

// A pixel size so small that the kernel's side squared passes the int range
// is a failed allocation, not an overflowed size.
TEST(GaussianLibrary, KernelsNoIntIndexesAreAFailedAllocation) {
    std::vector<double> library;
    int R = 0;
    // 400 over this pixel size is 29999.5, so R is near 30000 and the side near 60000; its square,
    // about 3.6e9, is above the int limit of 2147483647.
    EXPECT_THROW(superres::createGaussianLibrary(400.0 / 29999.5, 1, 100, 1, library, R),
                 std::bad_alloc);
    EXPECT_TRUE(library.empty());
}

TEST(ImageGeometry, SizesLimitsAndRegions) {
    struct Case {
        int rows, cols;
        RegionSettings region;
        GeometryStatus status;
        int imageRows, imageCols;
    };
    // A region reads x start, x end, y start, y end, with inclusive ends. In the last case columns
    // 10 to 109 are 100 and give 1000, and rows 20 to 255 are 236 and give 2360. At scale 10, 600
    // rows make 6000 and are accepted, 601 are refused.
    const std::vector<Case> cases = {
        {256, 256, {}, GeometryStatus::Ok, 2560, 2560},
        {601, 256, {}, GeometryStatus::TooLarge, 0, 0},
        {600, 256, {}, GeometryStatus::Ok, 6000, 2560},
        {1, 256, {}, GeometryStatus::InvalidCropping, 0, 0},
        {256, 256, {10, 10, 0, 100}, GeometryStatus::InvalidCropping, 0, 0},  // one column
        {256, 256, {10, 109, 20, 500}, GeometryStatus::Ok, 2360, 1000},       // end past the camera
    };
    for (const Case& c : cases) {
        // The call can write to the region, as the default region further down shows, so it gets a
        // copy of the const case.
        RegionSettings region = c.region;
        ImagePlotParameterEntity plot;
        EXPECT_EQ(superres::setImagePlotParameterEntity(c.rows, c.cols, 100, 100, 5, 100, 1, 1,
                                                        10.0, region, plot),
                  c.status)
            << c.rows;
        // The zero sizes in the refused cases are fillers, so the plot is compared only after Ok.
        if (c.status != GeometryStatus::Ok) continue;
        EXPECT_EQ(plot.imageRows, c.imageRows);
        EXPECT_EQ(plot.imageCols, c.imageCols);
        EXPECT_DOUBLE_EQ(plot.rowScale, 10.0);
        EXPECT_DOUBLE_EQ(plot.colScale, 10.0);
    }
    // A default region comes back filled in with the whole camera image: 200 rows end at index
    // 199, 300 columns at 299.
    RegionSettings none;
    ImagePlotParameterEntity plot;
    superres::setImagePlotParameterEntity(200, 300, 100, 100, 5, 100, 1, 1, 10.0, none, plot);
    EXPECT_EQ(none.yStart, 0);
    EXPECT_EQ(none.yEnd, 199);
    EXPECT_EQ(none.xStart, 0);
    EXPECT_EQ(none.xEnd, 299);
}

// Setup for the drawing tests: 20 by 20 camera pixels at scale 10, hence the 200 by 200 images
// below, and kernels of sigma 1 to 100.
struct Scene {
    std::vector<double> library;
    int R = 0;
    ImagePlotParameterEntity plot;
    Scene() {
        superres::createGaussianLibrary(10.0, 1, 100, 1, library, R);
        RegionSettings region;
        superres::setImagePlotParameterEntity(20, 20, 100, 100, 5, 100, 1, 1, 10.0, region, plot);
    }
    // Takes y before x, both in camera pixels; fields not set here keep their defaults.
    superres::TrackInfoEntity event(double y, double x, double precisionNm) const {
        superres::TrackInfoEntity e;
        e.y = y;
        e.x = x;
        e.precisionNm = precisionNm;
        return e;
    }
};

TEST(Rendering, KernelChoiceAndSelection) {
    Scene s;
    struct Case {
        double precision;
        int kernel;
    };
    // The precision is held to 5..100 and loses its fraction, and kernel k has sigma k + 1: 23.7
    // becomes 23 and index 22, while 3 is raised to 5 and index 4.
    for (Case c : {Case{100, 99}, Case{23.7, 22}, Case{3, 4}, Case{5, 4}, Case{250, 99}})
        EXPECT_EQ(superres::kernelIndex(c.precision, s.plot, 100), c.kernel) << c.precision;

    std::vector<double> image(200 * 200, 0.0);
    superres::FrameEvents frames = {{s.event(10, 10, 100.5), s.event(25, 10, 10)},
                                    {s.event(10, 10, 100)}};
    EXPECT_EQ(
        superres::reconSuperResolutionImage(frames, 0, 0, s.library, s.R, s.plot, image.data()),
        0u);  // too imprecise, and outside the camera region
    EXPECT_EQ(
        superres::reconSuperResolutionImage(frames, 1, 0, s.library, s.R, s.plot, image.data()),
        0u);  // first frame after the last
    // The frame range includes both ends. Of the three events only the one with precision exactly
    // 100 counts. The earlier calls must have left the image at zero, or the total below would not
    // be 1.
    EXPECT_EQ(
        superres::reconSuperResolutionImage(frames, 0, 1, s.library, s.R, s.plot, image.data()),
        1u);
    const int side = 2 * s.R + 1;
    const double* kernel99 = s.library.data() + 99 * side * side;
    // Camera position 10 lands on image pixel 100, and 60 to 140 lies inside 0..199, so the whole
    // kernel is drawn.
    EXPECT_EQ(image[100 * 200 + 100], kernel99[s.R * side + s.R]);
    EXPECT_NEAR(std::accumulate(image.begin(), image.end(), 0.0), 1.0, 1e-12);
}

TEST(Rendering, EventOnTheBorderKeepsOnlyItsInsidePart) {
    Scene s;
    std::vector<double> image(200 * 200, 0.0);
    superres::FrameEvents frames = {{s.event(0, 0, 20)}};
    ASSERT_EQ(
        superres::reconSuperResolutionImage(frames, 0, 0, s.library, s.R, s.plot, image.data()),
        1u);
    const int side = 2 * s.R + 1;
    const double* kernel = s.library.data() + 19 * side * side;
    double inside = 0;
    // Only offsets from the centre onward fall inside the image. They hold about 0.36 of the
    // total, more than a quarter, because the central row and column belong to them.
    for (int i = s.R; i < side; ++i)
        for (int j = s.R; j < side; ++j) inside += kernel[i * side + j];
    EXPECT_NEAR(std::accumulate(image.begin(), image.end(), 0.0), inside, 1e-12);
    EXPECT_EQ(image[0], kernel[s.R * side + s.R]);
    EXPECT_EQ(image[199 * 200 + 199], 0.0);  // nothing wraps around
}

// Overlapping kernels of many events, over the borders too, sum in event
// order: the image equals a plain pass over the events bit for bit.
TEST(Rendering, OverlappingEventsSumInEventOrder) {
    Scene s;
    std::mt19937_64 rng(5);
    // Both ranges overstep what gets drawn, so some events are rejected; about 0.74 of the 450,
    // near 335, should remain.
    std::uniform_real_distribution<double> where(-0.5, 20.5), precision(1, 110);
    superres::FrameEvents frames(3);
    for (auto& frame : frames)
        for (int n = 0; n < 150; ++n)
            frame.push_back(s.event(where(rng), where(rng), precision(rng)));
    std::vector<double> image(200 * 200, 0.0), plain(image.size(), 0.0);
    image[7] = plain[7] = 0.25;  // the image is added to, not cleared
    const size_t rendered =
        superres::reconSuperResolutionImage(frames, 0, 2, s.library, s.R, s.plot, image.data());
    const int side = 2 * s.R + 1;
    size_t kept = 0;
    for (const auto& frame : frames)
        for (const superres::TrackInfoEntity& e : frame) {
            // The negated comparison also drops a NaN precision. The upper limit is the last pixel
            // index, so 19.2 is out although the camera has 20 rows.
            if (!(e.precisionNm <= 100) || e.y < 0 || e.y > 19 || e.x < 0 || e.x > 19) continue;
            // Rounds to the nearest image pixel, halves upward: 1.94 gives 19.4 and row 19.
            const int row = static_cast<int>(std::floor(e.y * 10 + 0.5));
            const int col = static_cast<int>(std::floor(e.x * 10 + 0.5));
            const double* kernel =
                s.library.data() + superres::kernelIndex(e.precisionNm, s.plot, 100) * side * side;
            ++kept;
            for (int dr = -s.R; dr <= s.R; ++dr)
                for (int dc = -s.R; dc <= s.R; ++dc)
                    if (row + dr >= 0 && row + dr < 200 && col + dc >= 0 && col + dc < 200)
                        plain[(row + dr) * 200 + col + dc] += kernel[(dr + s.R) * side + dc + s.R];
        }
    // Keeps the comparison from passing merely because hardly any event was drawn.
    ASSERT_GT(kept, 300u);
    EXPECT_EQ(rendered, kept);
    size_t differing = 0;
    for (size_t i = 0; i < image.size(); ++i) differing += image[i] != plain[i];
    EXPECT_EQ(differing, 0u);
}

TEST(Scaling, SaturatesAboveFourFifthsOfTheRange) {
    std::vector<double> image;
    for (int i = 0; i <= 1000; ++i) image.push_back(2.0 + i * 0.001);  // range 2 .. 3
    superres::scaleSuperResolutionImage(image.data(), image.size(), 5.0);
    EXPECT_EQ(image.front(), 0.0);
    EXPECT_EQ(image.back(), 255.0);
    for (int i = 0; i <= 1000; ++i) {
        const double fraction = i * 0.001;
        // Steps 796 to 798 fall between the two limits: they round to 255 without being clipped,
        // as 0.797 * 320 = 255.04. The exact formula after the branches covers them.
        if (fraction > 255.5 / 320) {
            EXPECT_EQ(image[i], 255.0) << i;
        } else if (fraction < 254.5 / 320) {
            EXPECT_LT(image[i], 255.0) << i;
        }
        EXPECT_EQ(image[i], std::min(255.0, std::floor(fraction * 320 + 0.5))) << i;
    }
    // A flat image has a range of zero to divide by; it must come out as zeros, not NaN.
    std::vector<double> flat(16, 7.0);
    superres::scaleSuperResolutionImage(flat.data(), flat.size(), 5.0);
    for (double v : flat) EXPECT_EQ(v, 0.0);
}

}  // namespace
