// PSF conditioning: sizes, median, smoothing, squaring, background, roll-off,
// window, Z mirror and half copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "psf_test_util.hpp"

using otf::PsfSizes;
using psf_test::Capture;
using psf_test::Volume;

TEST(PsfSizes, RegionIsPaddedToEvenSizes) {
    struct Case {
        int nxs, ny0, nz0;
        int nxp, ny, nz, nxr, nr;
    };
    const Case cases[] = {
        {64, 64, 33, 66, 64, 34, 64, 33},
        {63, 63, 31, 66, 64, 32, 64, 33},
        {31, 128, 64, 34, 128, 64, 32, 64},
        {1, 1, 1, 4, 2, 2, 2, 2},
    };
    for (const Case& c : cases) {
        PsfSizes s = PsfSizes::from_region(c.nxs, c.ny0, c.nz0);
        SCOPED_TRACE(testing::Message() << c.nxs << "x" << c.ny0 << "x" << c.nz0);
        EXPECT_EQ(s.nxp, c.nxp);
        EXPECT_EQ(s.ny, c.ny);
        EXPECT_EQ(s.nz, c.nz);
        EXPECT_EQ(s.nxr(), c.nxr);
        EXPECT_EQ(s.nr(), c.nr);
    }
}

TEST(PsfMedian, SmallListsAndKnownValues) {
    struct Case {
        std::vector<double> x;
        bool found;
        double median;
    };
    const Case cases[] = {
        {{}, false, 0},
        {{4, 1}, false, 0},
        {{3, 1, 2}, true, 2},
        {{5, 5, 1}, true, 5},
        {{1, 2, 3, 4}, true, 2.5},
        {{1, 2, 3, 4, 10}, true, 3},
        {{7, 7, 7, 7, 7, 7}, true, 7},
        {{9, 1, 8, 2, 7, 3, 6}, true, 6},
        {{1, 5, 5, 6, 0, 9}, true, 5},  // the estimate repeats in the middle
        {{1, 5, 5, 5, 9}, true, 5},
    };
    for (const Case& c : cases) {
        double m = -99;
        SCOPED_TRACE(testing::Message() << "n=" << c.x.size());
        ASSERT_EQ(otf::median(c.x.data(), int(c.x.size()), m), c.found);
        if (c.found) {
            EXPECT_DOUBLE_EQ(m, c.median);
        }
        int n = int(c.x.size()), found = -1;
        double twin = -99;
        median_(c.x.data(), &n, &twin, &found);
        EXPECT_EQ(found, c.found ? 1 : 0);
        if (c.found) {
            EXPECT_DOUBLE_EQ(twin, c.median);
        }
    }
}

TEST(PsfMedian, IterativeEstimateAgreesWithSortedLists) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> value(-100, 100);
    std::uniform_int_distribution<int> few(0, 3);
    int found[2] = {0, 0};
    for (int trial = 0; trial < 1000; ++trial) {
        const int n = 4 + trial % 17;
        std::vector<double> x(n);
        // Half the lists draw from four values, so that values repeat.
        for (double& v : x) v = trial % 2 ? value(rng) : double(few(rng));
        double m = 0;
        if (!otf::median(x.data(), n, m)) continue;
        ++found[trial % 2];
        std::vector<double> sorted = x;
        std::sort(sorted.begin(), sorted.end());
        const double expected = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
        ASSERT_DOUBLE_EQ(m, expected) << "trial " << trial << " n=" << n;
    }
    // Distinct values always settle; repeated ones may give no result.
    EXPECT_EQ(found[1], 500);
    EXPECT_GT(found[0], 250);
}

// Plane means after smoothing, for planes whose voxels all equal `means`.
static std::vector<double> smoothed_means(const std::vector<double>& means) {
    Volume vol(6, 4, int(means.size()));
    vol.fill([&](int, int, int z) { return means[z - 1]; });
    // The padded columns hold zeros: plane means are scaled by nxs/nxp.
    Capture out;
    EXPECT_TRUE(otf::smoothzsections(vol.data(), vol.s, 3, 3, out.file()));
    EXPECT_EQ(out.text(), "");
    std::vector<double> result;
    for (int z = 1; z <= vol.s.nz; ++z) result.push_back(vol.at(1, 1, z));
    return result;
}

TEST(PsfSmoothing, MedianRemovesASpikeAndEndsKeepTheirOwnMeans) {
    // A bright plane in the middle is brought back to its neighbours.
    std::vector<double> spike = smoothed_means({4, 4, 40, 4, 4, 4});
    for (int z = 0; z < 6; ++z) EXPECT_NEAR(spike[z], 4, 1e-12) << "plane " << z + 1;

    // An end plane's median window holds two means: its own mean stands, and
    // the mean step averages it with its neighbour's median.
    std::vector<double> end = smoothed_means({20, 4, 4, 4});
    EXPECT_NEAR(end[0], 12.0, 1e-9);
    EXPECT_NEAR(end[1], 28.0 / 3, 1e-9);
    EXPECT_NEAR(end[3], 4, 1e-9);
}

TEST(PsfSmoothing, DarkPlanesStayAndTargetsAreFloored) {
    // The zero extra plane (33 sections padded to 34) is left alone; a
    // negative plane too.
    std::vector<double> means(33, 5.0);
    means[10] = -2;
    Volume vol(6, 4, 33);
    vol.fill([&](int, int, int z) { return means[z - 1]; });
    Capture out;
    ASSERT_TRUE(otf::smoothzsections(vol.data(), vol.s, 3, 3, out.file()));
    EXPECT_EQ(vol.at(1, 1, 34), 0.0);
    EXPECT_EQ(vol.at(1, 1, 11), -2.0);

    // Tiny positive means are raised to the 0.1 floor.
    Volume faint(6, 4, 4);
    faint.fill([](int, int, int) { return 0.001; });
    ASSERT_TRUE(otf::smoothzsections(faint.data(), faint.s, 3, 3, out.file()));
    const double plane_mean = 0.001 * 6 / 8;
    EXPECT_NEAR(faint.at(1, 1, 2), 0.001 * 0.1 / plane_mean, 1e-12);
}

TEST(PsfSquaring, DividesByTheMaximumButNeverByLessThanOne) {
    struct Case {
        double peak, other;
        double peak_after, other_after;
    };
    const Case cases[] = {
        {0.5, 0.25, 0.25, 0.0625},  // maximum below 1: divide by 1.0
        {4.0, 2.0, 4.0, 1.0},
        {-3.0, -1.0, 9.0, 1.0},  // all negative: divided by 1.0
    };
    for (const Case& c : cases) {
        Volume vol(2, 2, 2);
        std::fill(vol.v.begin(), vol.v.end(), std::min(c.other, 0.0));
        vol.at(1, 1, 1) = c.peak;
        vol.at(2, 1, 1) = c.other;
        otf::squarepsf(vol.data(), vol.s);
        EXPECT_DOUBLE_EQ(vol.at(1, 1, 1), c.peak_after);
        EXPECT_DOUBLE_EQ(vol.at(2, 1, 1), c.other_after);
    }
}

TEST(PsfBackground, BeadOnAFlatBackgroundGetsThatBackground) {
    Volume vol(32, 32, 16);
    vol.gaussian(16.5, 16.5, 8.5, 1.0, 1000, 37.0);
    const double b = otf::findandsubbkg(vol.data(), vol.s, 60.0);
    EXPECT_NEAR(b, 37.0, 1e-6);
    EXPECT_NEAR(vol.at(1, 1, 1), 0.0, 1e-6);
    EXPECT_NEAR(vol.at(vol.s.nxp, 1, 1), -37.0, 1e-6);  // every voxel, padding too
}

TEST(PsfBackground, BrightBorderFallsBackToTheMeanLessAConstant) {
    // 62 columns pad to 64: 64 * 64 * 32 voxels, so the constant is 4.
    Volume vol(62, 64, 32);
    vol.fill([&](int x, int y, int z) {
        bool border = x == 1 || x == 62 || y == 1 || y == 64 || z == 1 || z == 32;
        return border ? 200.0 : 100.0;
    });
    double mn, mx, mean;
    otf::calcstats(vol.data(), vol.s, mn, mx, mean);
    const double before = vol.at(30, 30, 10);
    const double b = otf::findandsubbkg(vol.data(), vol.s, mean);
    EXPECT_NEAR(b, mean - 524288.0 / (64 * 64 * 32), 1e-9);
    EXPECT_NEAR(vol.at(30, 30, 10), before - b, 1e-9);

    // A small volume makes that estimate negative: nothing is subtracted.
    Volume small(6, 8, 8);
    small.fill([](int x, int, int) { return x == 1 ? 50.0 : 10.0; });
    otf::calcstats(small.data(), small.s, mn, mx, mean);
    const std::vector<double> untouched = small.v;
    const double b_small = otf::findandsubbkg(small.data(), small.s, mean);
    EXPECT_NEAR(b_small, mean - 524288.0 / (8 * 8 * 8), 1e-9);
    EXPECT_LT(b_small, 0);
    EXPECT_EQ(small.v, untouched);
}

TEST(PsfRolloff, WeightsFallTowardEveryFace) {
    Volume vol(14, 8, 12);  // nxp 16
    std::fill(vol.v.begin(), vol.v.end(), 1.0);
    otf::rolloff(vol.data(), vol.s, 2);
    // Rows of a plane of 8 rows, away from the other faces.
    const double rows[8] = {1.0 / 3, 0.5, 1, 1, 1, 1, 0.5, 1.0 / 3};
    for (int y = 1; y <= 8; ++y) EXPECT_DOUBLE_EQ(vol.at(8, y, 6), rows[y - 1]) << "row " << y;
    // Columns count their high side on the padded row length.
    EXPECT_DOUBLE_EQ(vol.at(14, 4, 6), 1.0);
    EXPECT_DOUBLE_EQ(vol.at(15, 4, 6), 0.5);
    EXPECT_DOUBLE_EQ(vol.at(16, 4, 6), 1.0 / 3);
    EXPECT_DOUBLE_EQ(vol.at(8, 4, 12), 1.0 / 3);
    // A corner gets the product of its weights.
    EXPECT_DOUBLE_EQ(vol.at(1, 2, 12), 1.0 / 3 * 0.5 * 1.0 / 3);

    const std::vector<double> before = vol.v;
    otf::rolloff(vol.data(), vol.s, 0);
    EXPECT_EQ(vol.v, before);
}

TEST(PsfWindow, KeepsThePeakAndClearsHalfASizeAway) {
    Volume vol(30, 24, 16);  // nxp 32: half-widths 16, 12, 8
    std::fill(vol.v.begin(), vol.v.end(), 2.0);
    Capture out;
    otf::applywindow(vol.data(), vol.s, 12, 10, 7, out.file());
    EXPECT_EQ(out.text(), " - applying 3D window...\n");
    EXPECT_DOUBLE_EQ(vol.at(12, 10, 7), 2.0);
    EXPECT_DOUBLE_EQ(vol.at(28, 10, 7), 0.0);   // 16 columns away
    EXPECT_DOUBLE_EQ(vol.at(12, 22, 7), 0.0);   // 12 rows away
    EXPECT_DOUBLE_EQ(vol.at(12, 10, 15), 0.0);  // 8 planes away
    EXPECT_DOUBLE_EQ(vol.at(12, 10, 16), 0.0);  // further still
    EXPECT_DOUBLE_EQ(vol.at(20, 4, 3), 2.0 * 0.5 * 0.5 * 0.5);
}

TEST(PsfFlip, MovesTheZeroPlaneToTheFront) {
    Volume vol(4, 4, 33);
    vol.fill([](int, int, int z) { return double(z); });
    otf::flippsf(vol.data(), vol.s);
    EXPECT_EQ(vol.at(2, 2, 1), 0.0);
    EXPECT_EQ(vol.at(2, 2, 2), 33.0);
    EXPECT_EQ(vol.at(2, 2, 34), 1.0);
    EXPECT_EQ(vol.at(2, 2, 17), 18.0);
}

// Planes of a linear pattern, so that interpolation between voxels is exact.
static Volume half_copy_volume() {
    Volume vol(14, 12, 8);
    vol.fill([](int x, int y, int z) { return 1000.0 * z + x + 20.0 * y; });
    return vol;
}

TEST(PsfHalfCopy, PeakOnTheFirstPlaneRebuildsNothing) {
    for (otf::HalfCopy which : {otf::HalfCopy::top, otf::HalfCopy::bottom}) {
        Volume vol = half_copy_volume();
        const std::vector<double> before = vol.v;
        otf::copyhalfpsf(vol.data(), vol.s, 1, which, 8, 6);
        EXPECT_EQ(vol.v, before);
    }
}

TEST(PsfHalfCopy, RebuildsMirrorPlanesReflectedThroughThePeakAxis) {
    struct Case {
        otf::HalfCopy which;
        std::vector<std::pair<int, int>> rebuilt;  // target, source
        std::vector<int> kept;
    };
    const Case cases[] = {
        {otf::HalfCopy::bottom, {{2, 4}, {1, 5}}, {3, 4, 5, 6, 7, 8}},
        {otf::HalfCopy::top, {{4, 2}, {5, 1}}, {1, 2, 3, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        Volume vol = half_copy_volume();
        const Volume original = vol;
        const double px = 8.3, py = 6.0;
        otf::copyhalfpsf(vol.data(), vol.s, 3, c.which, px, py);
        for (auto [target, source] : c.rebuilt) {
            SCOPED_TRACE(testing::Message() << "plane " << target << " from " << source);
            // Interior voxels: the source at (2 px - x, 2 py - y).
            for (int y = 3; y <= 9; ++y) {
                for (int x = 4; x <= 12; ++x) {
                    const double expected = 1000.0 * source + (2 * px - x) + 20.0 * (2 * py - y);
                    EXPECT_NEAR(vol.at(x, y, target), expected, 1e-9) << x << "," << y;
                }
            }
            // Reflected positions outside the plane give 0.
            EXPECT_EQ(vol.at(16, 6, target), 0.0);  // 2 px - 16 = 0.6 < 1
            EXPECT_EQ(vol.at(8, 12, target), 0.0);  // 2 py - 12 = 0 < 1
        }
        for (int z : c.kept) {
            for (int y = 1; y <= vol.s.ny; ++y)
                for (int x = 1; x <= vol.s.nxp; ++x)
                    ASSERT_EQ(vol.v[size_t(vol.s.index(x, y, z))],
                              original.v[size_t(vol.s.index(x, y, z))])
                        << "plane " << z;
        }
    }
}
