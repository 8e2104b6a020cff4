// Region rules, the PSF sigma table and the drift time windows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "loccommon/drift_windows.hpp"
#include "loccommon/psf_sigma.hpp"
#include "loccommon/region.hpp"
#include "ct_test/work_dir.hpp"

using namespace loccommon;

// Rectangles hold inclusive corners, left, top, right, bottom, so 10 to 73 is 64 pixels wide. A
// side below 64 grows to 64, and the start moves back where it would pass the image edge: 500
// becomes 512 - 64 = 448. In a 40 pixel image the start stops at 0 and the region stays 64 wide,
// larger than the image.
TEST(LocalizationRegion, DraggedAndTypedRegions) {
    struct Case {
        const char* name;
        int rect[4];
        int nx, ny;
        int x0, y0, w, h;
    } cases[] = {
        {"small box at the edge", {500, 20, 509, 29}, 512, 512, 448, 20, 64, 64},
        {"wide enough", {10, 10, 73, 100}, 512, 512, 10, 10, 64, 91},
        {"63 wide is widened", {0, 0, 62, 62}, 512, 512, 0, 0, 64, 64},
        {"image under 64 pixels", {30, 5, 35, 9}, 40, 40, 0, 0, 64, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Widening changes the corners in place, so each case works on a copy of its constant
        // rectangle.
        int r[4] = {c.rect[0], c.rect[1], c.rect[2], c.rect[3]};
        widenDraggedRectangle(r, c.nx, c.ny);
        Region g;
        regionFromRectangle(g, r);
        EXPECT_EQ(g.x0, c.x0);
        EXPECT_EQ(g.y0, c.y0);
        EXPECT_EQ(g.width, c.w);
        EXPECT_EQ(g.height, c.h);
    }

    // Clamping keeps the start and cuts the size to what is left of the image: 512 - 100 = 412.
    // The height of 10 already fits and stays.
    Region g;
    g.nx = g.ny = 512;
    g.nz = 1;
    g.x0 = 100;
    g.width = 600;
    g.height = 10;
    clampRegion(g);
    EXPECT_EQ(g.width, 412);
    EXPECT_EQ(g.height, 10);

    // With true the region covers the whole image; t1 is the last frame, inclusive, hence 1999 for
    // 2000 frames.
    resetRegion(g, true, 256, 256, 1, 2000);
    EXPECT_EQ(g.x0, 0);
    EXPECT_EQ(g.width, 256);
    EXPECT_EQ(g.t1, 1999);
    EXPECT_EQ(g.tIncrement, 1);
    // The region still holds the full image here, so the zeros show that false clears it. The
    // increment stays 1 even for an empty region.
    resetRegion(g, false, 256, 256, 1, 2000);
    EXPECT_EQ(g.width, 0);
    EXPECT_EQ(g.t1, 0);
    EXPECT_EQ(g.tIncrement, 1);
}

// The pixel size picks the row, and the wavelength picks the column through the ranges in the
// header comments, in their order. A result of 0 means that no sigma was found.
TEST(LocalizationPsfSigma, TableLookUp) {
    ct_test::WorkDir dir("lps");
    const std::string t = dir.file("sigma.txt");
    ct_test::write_file(t,
                        "# supported sigmas\n#GREEN 500-560\n#RED 600-700\n#IR 720-800\n"
                        "0.13 1.1 1.2 1.3\n0.15 2.1 2.2 2.3\n0.20 3.1\n");
    struct Case {
        double pixel, wavelength, expected;
    } cases[] = {
        {0.16, 520, 2.1},  // 0.15 lies within a tenth, 0.13 does not
        {0.13, 560, 1.1},  // bounds included
        {0.15, 650, 2.2}, {0.15, 800, 2.3}, {0.15, 580, 0},  // between the ranges
        {0.20, 520, 0},                                      // a row with fewer numbers is no row
        {0.50, 520, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixel);
        SCOPED_TRACE(c.wavelength);
        EXPECT_DOUBLE_EQ(defaultPsfSigma(t, c.pixel, c.wavelength), c.expected);
    }
    // A missing table gives 0, the same answer as a table without a match.
    EXPECT_EQ(defaultPsfSigma(dir.file("none.txt"), 0.15, 520), 0);
    const char* stage = std::getenv("CT_STAGE");
    // The installed table is checked only when the environment names a stage; otherwise this part
    // is skipped without failing.
    if (stage) {
        EXPECT_GT(defaultPsfSigmaAt(stage, 0.1, 600), 0);
    }
    // The factor falls back to a neutral 1.0 when it is switched off, too small or not finite.
    EXPECT_EQ(usablePhotonFactor(true, 0.0005), 1.0);
    EXPECT_EQ(usablePhotonFactor(false, 3.0), 1.0);
    EXPECT_EQ(usablePhotonFactor(true, 0.5), 0.5);
    EXPECT_EQ(usablePhotonFactor(true, std::numeric_limits<double>::infinity()), 1.0);
    EXPECT_EQ(usablePhotonFactor(true, std::numeric_limits<double>::quiet_NaN()), 1.0);
}

// Mode 1 derives the count from the length, mode 0 the length from the count. The result is 0 for
// even coverage, 1 when gaps were left out and -1 when the times give no usable span.
TEST(LocalizationDriftWindows, EstimateCases) {
    std::vector<float> even, blocks, single(20, 3.0f);
    for (int i = 0; i <= 2000; ++i) even.push_back(i * 0.05f);
    for (int i = 0; i <= 2000; ++i) {
        const float t = i * 0.05f;
        // Removing the times between 40 and 60 leaves two stretches of 40, so windows of length 10
        // number 80 / 10 = 8 instead of 10.
        if (t <= 40.0f || t >= 60.0f) blocks.push_back(t);
    }
    int count = 0;
    double length = 10;
    EXPECT_EQ(estimateWindows(even, 1, count, length, false), 0);
    EXPECT_EQ(count, 10);
    EXPECT_EQ(windowLabel(count, false), " (10 windows)");
    EXPECT_EQ(estimateWindows(blocks, 1, count, length, false), 1);
    EXPECT_EQ(count, 8);
    EXPECT_EQ(windowLabel(count, true), " (8 windows, excl. gaps)");
    EXPECT_EQ(estimateWindows(single, 1, count, length, false), -1);
    // The length still holds 10 from the calls above; mode 0 overwrites it with 100 / 13, about
    // 7.69.
    count = 13;
    EXPECT_EQ(estimateWindows(even, 0, count, length, false), 0);
    EXPECT_NEAR(length, 100.0 / 13, 1e-4);
    // Time stamps that cannot size the bins are no time information.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const std::vector<float>& bad :
         {std::vector<float>{0, 5, nan}, std::vector<float>{nan, 0, 5}, std::vector<float>{0, inf},
          std::vector<float>{0, 1e9f}}) {
        // Both values are set again for each input, so the count of 7 afterwards shows that a
        // refused estimate leaves it alone.
        count = 7;
        length = 10;
        EXPECT_EQ(estimateWindows(bad, 1, count, length, false), -1);
        EXPECT_EQ(count, 7);
    }
}

TEST(LocalizationDriftWindows, DriftTableAndFiducialCurves) {
    ct_test::WorkDir dir("ldt");
    const std::string t = dir.file("d.table");
    ct_test::write_file(t, "# index time x y n\n0 5.0 1.5 -2.0 40\n1 15.0 3.0 -4.0 60\n9\n");
    DriftGraphData d;
    ASSERT_TRUE(readDriftTable(t, 10, d));
    // The curve starts with an added point at the origin, so three rows give four points and row n
    // is at index n + 1. The row holding only 9 adds a point but no count.
    ASSERT_EQ(d.x.size(), 4u);
    EXPECT_EQ(d.x[0].x, 0);
    EXPECT_EQ(d.x[0].y, 0);
    EXPECT_FLOAT_EQ(d.x[2].x, 15);
    EXPECT_FLOAT_EQ(d.y[2].y, -4);
    EXPECT_FLOAT_EQ(d.x[3].y, 3);  // a short row repeats the point before
    EXPECT_EQ(d.counts.size(), 2u);
    EXPECT_FALSE(d.indexOnly);
    EXPECT_FLOAT_EQ(symmetricBound(d.minValue, d.maxValue), 6);
    // Rows of three numbers carry no time, so the time is the index times the window length passed
    // in: index 1 gives 1 * 10 = 10.
    ct_test::write_file(t, "0 1.0 2.0\n1 3.0 4.0\n");
    ASSERT_TRUE(readDriftTable(t, 10, d));
    EXPECT_TRUE(d.indexOnly);
    EXPECT_FLOAT_EQ(d.x[2].x, 10);
    EXPECT_FLOAT_EQ(d.y[2].y, 4);
    // Lines past a hundred characters stay one row each: a long comment and
    // a row with trailing fields add no point of their own.
    ct_test::write_file(t, "# drift of the windows of " + std::string(150, '-') + " 7 8 9\n" +
                               "0 5.0 1.5 -2.0 40" + std::string(120, ' ') + "7 8 9\n" +
                               "1 15.0 3.0 -4.0 60\n");
    // The same data object is read into again; three points instead of the earlier four show that
    // old points are dropped.
    ASSERT_TRUE(readDriftTable(t, 10, d));
    ASSERT_EQ(d.x.size(), 3u);
    EXPECT_FALSE(d.indexOnly);
    EXPECT_FLOAT_EQ(d.x[1].x, 5);
    EXPECT_FLOAT_EQ(d.y[1].y, -2);
    EXPECT_FLOAT_EQ(d.x[2].x, 15);
    EXPECT_FLOAT_EQ(d.maxTime, 15);
    EXPECT_EQ(d.counts.size(), 2u);

    // Each of the twelve tracks has constant deviations equal to plus and minus its number, so a
    // curve's value tells which track it came from.
    std::vector<LocalizationEvent> ev;
    for (int track = 1; track <= 12; ++track)
        for (int k = 0; k < 3; ++k) {
            LocalizationEvent e;
            e.track = track;
            e.time = static_cast<float>(k);
            e.xDeviation = track;
            e.yDeviation = -track;
            ev.push_back(e);
        }
    FiducialGraphData f;
    fiducialCurves(ev.data(), static_cast<int>(ev.size()), f);
    // Only ten of the twelve tracks become curves. Index 2 holds track 3, hence the y value of -3.
    EXPECT_EQ(f.fiducials, 10);
    EXPECT_EQ(f.x[2].size(), 3u);
    EXPECT_FLOAT_EQ(f.y[2][0].y, -3);
    // Picks count from 1 and curves from 0, so 3 gives index 2; 11 lies past the ten curves and
    // gives -1.
    EXPECT_EQ(pickedFiducial(5, 3), 2);
    EXPECT_EQ(pickedFiducial(5, 11), -1);
}
