// PSF measurements: fixed fields, statistics, centroid, peak, interpolation,
// symmetry indices, the report block and the half-maximum widths.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "psf_test_util.hpp"
#include "ct_test/work_dir.hpp"

using otf::PsfSizes;
using psf_test::Capture;
using psf_test::Volume;

// A negative fraction may drop its leading zero to fit: -0.75 needs five characters, so width 4
// gets "-.75". For -1.0 there is no zero to drop, and the field turns to asterisks.
TEST(PsfFixedField, RightAlignsAndFillsTooNarrowFieldsWithAsterisks) {
    struct Case {
        double value;
        int width, decimals;
        const char* text;
    };
    // 12345.00 takes eight characters and overflows width 7 by one. NaN fills its field with
    // asterisks as well, so the column width holds for any of these inputs.
    const Case cases[] = {
        {0.25, 4, 2, "0.25"},       {-0.75, 4, 2, "-.75"},       {-1.0, 4, 2, "****"},
        {1.0, 4, 2, "1.00"},        {0.0, 4, 2, "0.00"},         {3.14159, 7, 3, "  3.142"},
        {12345.0, 7, 2, "*******"}, {-12.345, 8, 1, "   -12.3"}, {1e300, 16, 1, "****************"},
        {NAN, 6, 4, "******"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(otf::fixed(c.value, c.width, c.decimals), c.text) << c.value;
    }
    // Integers follow the same rule: padded on the left, asterisks when the digits do not fit.
    EXPECT_EQ(otf::fixed_int(5, 2), " 5");
    EXPECT_EQ(otf::fixed_int(123, 2), "**");
    EXPECT_EQ(otf::fixed_int(-7, 3), " -7");
}

TEST(PsfStatistics, SkipTheTwoPaddingColumns) {
    Volume vol(6, 4, 2);  // nxp 8: columns 7 and 8 are not counted
    vol.fill([](int x, int, int) { return double(x); });
    // One extreme value in each padding column: if either were counted, max would read 1000 or min
    // -1000.
    vol.at(7, 1, 1) = 1000;
    vol.at(8, 2, 2) = -1000;
    double mn, mx, mean;
    otf::calcstats(vol.data(), vol.s, mn, mx, mean);
    EXPECT_EQ(mn, 1.0);
    EXPECT_EQ(mx, 6.0);
    // The counted columns hold 1 to 6 in every row, so the mean is 21 / 6 = 3.5.
    EXPECT_DOUBLE_EQ(mean, 3.5);
}

// The good bead must also leave the output empty, since the warning is the one sign a caller gets
// of a fallback.
TEST(PsfCentroid, FindsABeadAndFallsBackWithAWarning) {
    Volume bead(30, 32, 16);
    bead.gaussian(14.0, 17.0, 9.0, 1.5, 500);
    Capture out;
    double cx, cy, cz, ci;
    otf::calccent(bead.data(), bead.s, cx, cy, cz, ci, out.file());
    EXPECT_EQ(out.text(), "");
    EXPECT_NEAR(cx, 14.0, 1e-3);
    EXPECT_NEAR(cy, 17.0, 1e-3);
    EXPECT_NEAR(cz, 9.0, 1e-3);
    EXPECT_NEAR(ci, 500, 0.1);

    // All voxels <= 0 (weight 0) and a bead near a corner both fall back to
    // the centre voxel.
    Volume dark(30, 32, 16);
    // Negative voxels weigh 0, so the sums are 0 and the centroid comes out as (0, 0, 0), below
    // the lower limits of 8, 8 and 4.
    dark.fill([](int, int, int) { return -1.0; });
    Volume corner(30, 32, 16);
    // The centroid lands near 3 on each axis, again below 8, 8 and 4, although the bead itself is
    // bright enough.
    corner.gaussian(3, 3, 3, 1.0, 100);
    for (Volume* vol : {&dark, &corner}) {
        Capture warn;
        otf::calccent(vol->data(), vol->s, cx, cy, cz, ci, warn.file());
        EXPECT_EQ(warn.text(), "WARNING: unable to calculate the image centroid.\n");
        // nxp is 32 here, not 30, so the centre column is 32 / 2 + 1 = 17.
        EXPECT_EQ(cx, 17);
        EXPECT_EQ(cy, 17);
        EXPECT_EQ(cz, 9);
    }
}

// The error comes from fitting a parabola to a Gaussian. At sigma 1.5 and offset 0.3 the three
// samples are about 0.687, 0.980 and 0.897 of the peak, which gives an offset of 0.279, well
// within the 0.05 allowed. A constant background cancels out of both slope and curvature.
TEST(PsfPeak, RefinesAnOffGridGaussianToAFractionOfAVoxel) {
    const double offsets[][3] = {{0.3, 0.3, 0.3}, {-0.3, 0.2, -0.3}, {0.0, -0.3, 0.1}};
    for (const auto& o : offsets) {
        Volume vol(64, 64, 32);
        const double cx = 33 + o[0], cy = 32 + o[1], cz = 17 + o[2];
        vol.gaussian(cx, cy, cz, 1.5, 1000, 5);
        double px, py, pz, pi;
        otf::findpeak1(vol.data(), vol.s, px, py, pz, pi);
        SCOPED_TRACE(testing::Message() << o[0] << "," << o[1] << "," << o[2]);
        EXPECT_NEAR(px, cx, 0.05);
        EXPECT_NEAR(py, cy, 0.05);
        EXPECT_NEAR(pz, cz, 0.05);
        EXPECT_NEAR(pi, 1005, 25);  // the parabola under-reads a narrow peak
    }
}

TEST(PsfPeak, WalksFromTheBoxToABeadOutsideIt) {
    // The search box holds only the bead's flank; refinement climbs to it.
    Volume vol(64, 64, 16);  // box half-width 4 about (33, 32)
    // The best sum in the box is at its edge, x = 37. From there findpeak2 steps through 38 and 39
    // to 40, where the fitted maximum is less than a voxel away.
    vol.gaussian(40.2, 32, 8, 3.0, 1000);
    double px, py, pz, pi;
    otf::findpeak1(vol.data(), vol.s, px, py, pz, pi);
    EXPECT_NEAR(px, 40.2, 0.1);
    EXPECT_NEAR(py, 32, 0.1);
    EXPECT_NEAR(pz, 8, 0.1);
}

TEST(PsfPeak, FallsBackToTheCentreAndNeverLeavesTheVolume) {
    double px, py, pz, pi;
    // No positive 7-point sum in the box.
    Volume dark(30, 24, 16);
    // Each 7-point sum is -21, which never exceeds the starting best of 0. The box spans columns
    // 12 to 20, clear of the padding.
    dark.fill([](int, int, int) { return -3.0; });
    otf::findpeak1(dark.data(), dark.s, px, py, pz, pi);
    EXPECT_EQ(px, 17);
    EXPECT_EQ(py, 13);
    EXPECT_EQ(pz, 9);

    // Two planes: no box at all.
    Volume thin(30, 24, 2);
    // The search runs over planes 2 to nz - 1, an empty range for two planes, so even a real bead
    // on plane 1 is not found and pz becomes 2 / 2 + 1 = 2.
    thin.gaussian(10, 10, 1, 2, 100);
    otf::findpeak1(thin.data(), thin.s, px, py, pz, pi);
    EXPECT_EQ(px, 17);
    EXPECT_EQ(py, 13);
    EXPECT_EQ(pz, 2);

    // A ramp rising toward the high-x face pulls the refinement outward; the
    // integer peak stops at nxp - 1.
    Volume ramp(30, 24, 16);
    // Filled by hand up to nxp, as the ramp has to go on through the padding columns; zeros there
    // would make a false edge before the last voxel allowed.
    for (int z = 1; z <= ramp.s.nz; ++z)
        for (int y = 1; y <= ramp.s.ny; ++y)
            for (int x = 1; x <= ramp.s.nxp; ++x)
                ramp.at(x, y, z) = 10.0 * x * x + 100 - (y - 12) * (y - 12) - (z - 8) * (z - 8);
    // Calls findpeak2 directly from a chosen start. The x fit has g = 10, never a maximum, so each
    // pass steps +1: 11 steps from 20 to 31, within the 20 passes.
    int ix = 20, iy = 12, iz = 8;
    otf::findpeak2(ramp.data(), ramp.s, ix, iy, iz, px, py, pz, pi);
    EXPECT_EQ(ix, ramp.s.nxp - 1);
    EXPECT_LE(ix, ramp.s.nxp - 1);
    // Bounds for the refined position: half a voxel beyond the integer range 2 to nxp - 1.
    EXPECT_GE(px, 1.5);
    EXPECT_LE(px, ramp.s.nxp - 0.5);
    EXPECT_TRUE(std::isfinite(pi));
}

TEST(PsfInterpolation, QuadraticInsideAndZeroOutside) {
    Volume vol(10, 10, 10);
    // Has no products between axes, so the sum of three one-axis parabolas reproduces it exactly
    // and the tolerance can be tight.
    auto q = [](double x, double y, double z) {
        return 3 + 0.5 * x - 0.25 * (y - 5) * (y - 5) + 2 * z;
    };
    vol.fill([&](int x, int y, int z) { return q(x, y, z); });
    EXPECT_NEAR(otf::calci(vol.data(), vol.s, 5.3, 4.8, 6.1), q(5.3, 4.8, 6.1), 1e-12);
    // Covers rounding up on x and z: 4.6 uses voxel 5 with delta -0.4, and 3.5 uses voxel 4 with
    // delta -0.5.
    EXPECT_NEAR(otf::calci(vol.data(), vol.s, 4.6, 6.4, 3.5), q(4.6, 6.4, 3.5), 1e-12);
    // Far enough out that the neighbours are outside too; right beside a face, a neighbour inside
    // could still contribute.
    EXPECT_EQ(otf::calci(vol.data(), vol.s, -5, 4, 4), 0.0);
    EXPECT_EQ(otf::calci(vol.data(), vol.s, 4, 4, 40), 0.0);
    // Next to a face the missing neighbour counts as 0.
    const double v = vol.at(1, 5, 5), vp = vol.at(2, 5, 5);
    // With the left neighbour 0, f = vp / 2 and g = vp / 2 - v; the offset of 0.25 gives the
    // factors 0.25 and 0.0625. The y and z offsets are 0 and add nothing.
    EXPECT_NEAR(otf::calci(vol.data(), vol.s, 1.25, 5, 5),
                v + (vp / 2) * 0.25 + ((vp / 2) - v) * 0.0625, 1e-12);
}

TEST(PsfSymmetry, SymmetricPsfGivesOneForBothIndices) {
    // Planes constant laterally, mirror-symmetric about plane 16.
    Volume vol(62, 64, 32);
    // The peak plane is 16 and nz / 16 = 2, so the mirror index pairs planes 15 with 17 and 14
    // with 18. No value falls below 100, which keeps the floors of 1 in both indices out of play.
    vol.fill([](int, int, int z) { return 100 + 900 * std::exp(-(z - 16.0) * (z - 16.0) / 8); });
    Capture out;
    EXPECT_NEAR(otf::calcaxialsymm(vol.data(), vol.s, 32, 32, 16), 1.0, 1e-12);
    EXPECT_NEAR(otf::calcradialsymm(vol.data(), vol.s, 32, 32, 16, out.file()), 1.0, 1e-12);
    EXPECT_EQ(out.text(), "");
}

TEST(PsfSymmetry, AsymmetryLowersTheMatchingIndex) {
    // Brighter above the peak plane than below: mirror index drops, the
    // rotational one does not.
    Volume tilted(62, 64, 32);
    // Each pair compares 1000 with 300 and scores about 0.24. Every plane is still constant, so
    // its rings have no scatter.
    tilted.fill([](int, int, int z) { return z > 16 ? 1000.0 : 300.0; });
    Capture out;
    const double mirror = otf::calcaxialsymm(tilted.data(), tilted.s, 32, 32, 16);
    EXPECT_LT(mirror, 0.5);
    EXPECT_NEAR(otf::calcradialsymm(tilted.data(), tilted.s, 32, 32, 16, out.file()), 1.0, 1e-12);

    // A lateral gradient breaks the rotation about the axis, not the mirror.
    Volume skewed(62, 64, 32);
    // Planes are identical, so mirrored voxels match exactly. Across the box, columns 28 to 36 run
    // from 600 to 1400, so voxels at one radius differ and the rotational score drops.
    skewed.fill([](int x, int, int) { return 1000.0 + 100.0 * (x - 32); });
    EXPECT_NEAR(otf::calcaxialsymm(skewed.data(), skewed.s, 32, 32, 16), 1.0, 1e-12);
    EXPECT_LT(otf::calcradialsymm(skewed.data(), skewed.s, 32, 32, 16, out.file()), 0.95);
}

// Compares the whole block as one string, so a change to spacing, line order or rounding shows up
// here. The symmetry values are set by hand, which keeps this test independent of how they are
// measured.
TEST(PsfReport, PrintsTheStatisticsBlock) {
    otf::PsfStep step;
    step.cx = 33.25;
    step.cy = 32.5;
    step.cz = 17.126;
    step.ci = 987.66;
    step.px = 33.3;
    step.py = 32.0;
    step.pz = 17.0;
    step.pi = 1004.96;
    step.min = -1.5;
    step.max = 1005;
    step.mean = 2.26;
    // With one decimal this takes 20 characters, so the total line must show 16 asterisks rather
    // than push the layout out.
    step.total = 1e17;  // does not fit its 16 characters
    step.radial_symmetry = 0.98766;
    step.axial_symmetry = 1.0;
    Capture out;
    otf::report(2, "Measured PSF Statistics", step, out.file());
    EXPECT_EQ(out.text(),
              "\n"
              "Measured PSF Statistics\n"
              " ------------------------------------ step # 2\n"
              "  - centroid coordinates: [  33.25,  32.50,  17.13]\n"
              "  - peak coordinates:     [  33.30,  32.00,  17.00]\n"
              "  - centroid intensity:       987.7\n"
              "  - peak intensity:          1005.0\n"
              "  - min, max, & mean:          -1.5,  1005.0,     2.3\n"
              "  - total I = ****************\n"
              "  - radial symmetry index (0-1): 0.9877\n"
              "  - axial  symmetry index (0-1): 1.0000\n"
              "\n");
}

TEST(PsfHalfMax, WidthsOfKnownProfiles) {
    // A triangle on a zero background: half maximum two samples either side.
    const double triangle[17] = {0, 0, 0, 0, 0, 2, 4, 6, 8, 6, 4, 2, 0, 0, 0, 0, 0};
    // The peak is 8 on a background of 0, so half is 4, reached at samples 6 and 10 around the
    // peak at sample 8. Widths are in samples.
    otf::HalfMax h = otf::calculatehmax(triangle, 17);
    EXPECT_DOUBLE_EQ(h.neg, 2.0);
    EXPECT_DOUBLE_EQ(h.pos, 2.0);
    EXPECT_DOUBLE_EQ(h.full, 4.0);

    // The same on a background of 1 with an asymmetric fall.
    const double lopsided[17] = {1, 1, 1, 1, 1, 1, 1, 5, 9, 7, 5, 3, 1, 1, 1, 1, 1};
    // Half is (9 + 1) / 2, midway between peak and background rather than half of 9. The value 5
    // occurs one sample before the peak and two after.
    h = otf::calculatehmax(lopsided, 17);  // half = 5
    EXPECT_DOUBLE_EQ(h.neg, 1.0);
    EXPECT_DOUBLE_EQ(h.pos, 2.0);

    // Fewer than 8 samples leave no background: every width is 0.
    const double short_profile[7] = {0, 1, 5, 9, 5, 1, 0};
    h = otf::calculatehmax(short_profile, 7);
    EXPECT_EQ(h.neg, 0.0);
    EXPECT_EQ(h.pos, 0.0);
    EXPECT_EQ(h.full, 0.0);

    // No fall below half: 0 on that side.
    const double ramp[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The largest value is the last sample, so nothing follows it on the positive side.
    h = otf::calculatehmax(ramp, 9);
    EXPECT_EQ(h.pos, 0.0);
}

TEST(PsfHalfMax, GaussianBeadWidthsMatchTheirSigma) {
    const double sigma = 1.5, dx = 0.1, dz = 0.2;
    Volume vol(128, 128, 64);
    vol.gaussian(65.3, 64.7, 33.3, sigma, 1000, 2);
    otf::HalfMax h[otf::kHalfMaxDirections];
    Capture profiles;
    otf::measurehmax(vol.data(), vol.s, 65.3, 64.7, 33.3, 0, dx, dx, dz, profiles.file(), h);
    // 2.3548 is 2 * sqrt(2 ln 2), the full width at half maximum of a Gaussian in sigmas: about
    // 0.353 laterally and 0.706 along z.
    const double lateral = 2.3548 * sigma * dx, axial = 2.3548 * sigma * dz;
    // A round bead has one lateral width, so the diagonals agree only if their samples are spaced
    // sqrt(2) * dx apart.
    for (int d = otf::kDeg0; d <= otf::kDeg135; ++d) {
        EXPECT_NEAR(h[d].full, lateral, 0.05 * lateral) << "direction " << d;
    }
    EXPECT_NEAR(h[otf::kDirZ].full, axial, 0.05 * axial);
    EXPECT_NEAR(h[otf::kDeg0].neg, h[otf::kDeg0].full / 2, 0.15 * lateral);

    // Away from the peak plane there is no Z profile.
    Capture none;
    // Five planes up, the bead is only about 3.9 above its background of 2, but a Gaussian slice
    // keeps its lateral width. The array h is reused, so the 0 for Z also shows that the earlier
    // width was overwritten.
    otf::measurehmax(vol.data(), vol.s, 65.3, 64.7, 38.3, 5, dx, dx, dz, nullptr, h);
    EXPECT_EQ(h[otf::kDirZ].full, 0.0);
    EXPECT_NEAR(h[otf::kDeg0].full, lateral, 0.1 * lateral);
}

TEST(PsfHalfMax, ProfilesBlockLayout) {
    Volume vol(34, 34, 40);  // L = min(15, 15, 18) = 15
    vol.gaussian(18, 18, 20, 1.5, 1000);
    otf::HalfMax h[otf::kHalfMaxDirections];
    Capture file;
    otf::measurehmax(vol.data(), vol.s, 18, 18, 20, 0, 0.1, 0.1, 0.25, file.file(), h);
    std::istringstream lines(file.text());
    std::vector<std::string> l;
    for (std::string s; std::getline(lines, s);) l.push_back(s);
    ASSERT_EQ(l.size(), 3u + 5 * (4 + 15));
    EXPECT_EQ(l[0], "");
    EXPECT_EQ(l[1], std::string(52, '='));
    EXPECT_EQ(l[2], "Central Position (   18.00,   18.00,    0.00)");
    EXPECT_EQ(l[3], "");
    EXPECT_EQ(l[4], std::string(52, '-'));
    EXPECT_EQ(l[5], "XY:   0 Degrees {" + otf::fixed(h[0].neg, 6, 3) + "  " +
                        otf::fixed(h[0].pos, 6, 3) + "  " + otf::fixed(h[0].full, 6, 3) + "}");
    EXPECT_EQ(l[6], "");
    // Sample 8 is the centre, so sample 1 lies 7 steps before it: 7 * 0.1 = 0.7. The diagonal step
    // is sqrt(2) times longer, giving 0.9899, and the Z step of 0.25 gives 1.75.
    EXPECT_EQ(l[7], "   1   -0.7000       0.0");
    EXPECT_EQ(l[14], "   8    0.0000    1000.0");
    EXPECT_EQ(l[3 + 19 + 2].substr(0, 17), "XY:  45 Degrees {");
    EXPECT_EQ(l[3 + 19 + 4].substr(0, 14), "   1   -0.9899");
    EXPECT_EQ(l[3 + 4 * 19 + 2].substr(0, 17), "Z:              {");
    EXPECT_EQ(l[3 + 4 * 19 + 4].substr(0, 14), "   1   -1.7500");
}

// The Z offsets shown on the console, in order.
static std::vector<std::string> console_offsets(const std::string& text) {
    // Takes the four characters after each heading as they stand, since an offset may be asterisks
    // and not a number.
    std::vector<std::string> z;
    const std::string key = " - Half-Max Measurements at Z=";
    for (size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1)) {
        z.push_back(text.substr(p + key.size(), 4));
    }
    return z;
}

TEST(PsfHalfMax, OffsetsFollowThePlaneSpacing) {
    ct_test::WorkDir dir("hmax");
    struct Case {
        int nz0;
        double dz;
        std::vector<std::string> offsets;
    };
    // Offsets are rounded to whole planes, which can repeat them: at 0.5 spacing, both -0.50
    // entries are one plane. At 0.2 spacing a half step goes outward, 2.5 planes to 3, or 0.60. An
    // offset of -1.00 does not fit four characters.
    const Case cases[] = {
        {8, 0.25, {"-.75", "-.50", "-.25", "0.00", "0.25", "0.50", "0.75"}},
        {64, 0.2, {"****", "-.80", "-.60", "-.20", "0.00", "0.20", "0.60", "0.80", "1.00"}},
        {32, 0.5, {"****", "****", "-.50", "-.50", "0.00", "0.50", "0.50", "1.00", "1.00"}},
    };
    for (const Case& c : cases) {
        Volume vol(30, 30, c.nz0);
        vol.gaussian(16, 16, c.nz0 / 2 + 1, 1.5, 1000);
        const std::string psf = dir.file("bead.lv");
        Capture out;
        ASSERT_TRUE(otf::halfmax_measurements(vol.data(), vol.s, 16, 16, c.nz0 / 2 + 1, 0.1, 0.1,
                                              c.dz, psf, out.file()));
        SCOPED_TRACE(testing::Message() << "dz " << c.dz);
        EXPECT_EQ(console_offsets(out.text()), c.offsets);
        // One Z line, for the peak plane.
        const std::string text = out.text();
        // Each heading holds one Z, and the extra one is the Z width line.
        EXPECT_EQ(std::count(text.begin(), text.end(), 'Z'), long(c.offsets.size()) + 1);
        EXPECT_NE(text.find("     XY AVG: {"), std::string::npos);
        const std::string file = ct_test::read_file(psf + "_psf_profiles.txt");
        EXPECT_EQ(file.substr(0, psf.size() + 1), psf + "\n");
        size_t blocks = 0;
        for (size_t p = file.find("Central Position ("); p != std::string::npos;
             p = file.find("Central Position (", p + 1))
            ++blocks;
        // The profiles file gets one block per console heading, repeated offsets included.
        EXPECT_EQ(blocks, c.offsets.size());
    }
}

TEST(PsfHalfMax, ConsoleSummaryOfOneOffset) {
    ct_test::WorkDir dir("hsum");
    Volume vol(30, 30, 2);
    vol.gaussian(16, 16, 1, 1.5, 1000);
    Capture out;
    ASSERT_TRUE(otf::halfmax_measurements(vol.data(), vol.s, 16, 16, 1, 0.1, 0.1, 1.0,
                                          dir.file("p.lv"), out.file()));
    // Two planes and dz = 1 um: only offsets rounding to the peak plane are
    // measured (three of them); profiles of one sample give 0.
    const std::string block =
        " - Half-Max Measurements at Z=0.00 (um) {Neg, Pos, Full}:\n"
        "     XY   0: {  0.000,  0.000,  0.000} (um)\n"
        "     XY  45: {  0.000,  0.000,  0.000} (um)\n"
        "     XY  90: {  0.000,  0.000,  0.000} (um)\n"
        "     XY 135: {  0.000,  0.000,  0.000} (um)\n"
        "     XY AVG: {  0.000,  0.000,  0.000 +/-  0.0000} (um)\n"
        "     Z     : {  0.000,  0.000,  0.000} (um)\n"
        "\n";
    // The three offsets land on the same plane, so their blocks must be identical.
    EXPECT_EQ(out.text(), block + block + block);
}

TEST(PsfHalfMax, ProfilesNameKeepsLongNamesWhole) {
    ct_test::WorkDir dir("hlong");
    // The folder, a separator and the filler add up to exactly 128 characters.
    const std::string psf = dir.file(std::string(128 - dir.path().size() - 1, 'p'));
    ASSERT_EQ(psf.size(), 128u);
    // Trailing blanks are dropped before the suffix goes on; the name itself is not shortened.
    EXPECT_EQ(otf::profiles_name(psf + "   "), psf + "_psf_profiles.txt");
    Volume vol(30, 30, 8);
    vol.gaussian(16, 16, 5, 1.5, 1000);
    Capture out;
    ASSERT_TRUE(
        otf::halfmax_measurements(vol.data(), vol.s, 16, 16, 5, 0.1, 0.1, 0.25, psf, out.file()));
    // 129 characters are the 128 of the name and the line end, so a shortened name would fail
    // here.
    EXPECT_EQ(ct_test::read_file(psf + "_psf_profiles.txt").substr(0, 129), psf + "\n");

    // An unwritable folder: a warning, the console summary, nothing left.
    Capture warn;
    // The call reports failure for the file alone; the measurements still reach the console.
    EXPECT_FALSE(otf::halfmax_measurements(vol.data(), vol.s, 16, 16, 5, 0.1, 0.1, 0.25,
                                           dir.file("missing/psf.lv"), warn.file()));
    EXPECT_EQ(warn.text().rfind("WARNING: unable to create the profiles file ", 0), 0u);
    EXPECT_NE(warn.text().find(" - Half-Max Measurements at Z=0.00"), std::string::npos);
}
