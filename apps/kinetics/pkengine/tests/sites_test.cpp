// Site finding, site regions and responses, and the sampling helpers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "imwin/imfile.h"
#include "pk_series.hpp"
#include "pk_test_support.hpp"
#include "pkengine/pk_image.h"

namespace {

// A record over a hand-made output image: 3 wavelengths, `nt` time points,
// the ratio at the first post-event time point (1) given.
class SitePlane : public testing::Test {
  protected:
    // Each test leaves stream 2 open so that the functions under test can read sections through
    // it. This closes it before dir_ and r_ are destroyed, since TearDown runs ahead of the
    // fixture's destructor.
    void TearDown() override { pktest::close_streams(); }

    // Fills the record by hand as if the profiles had already been extracted, so the tests can
    // call the site functions directly. The ASSERT inside only leaves this helper, not the calling
    // test.
    void make(int nx, int ny, const std::vector<float>& ratio, float dx = 0.2f, int nt = 3) {
        const std::string path = dir_.file("out.lv");
        ASSERT_EQ(IMOpen(2, path.c_str(), "new"), 0);
        IMAlCon(2, 1);
        IMCrHdr3(2, nx, ny, 1, 3, nt, 1, 2, 2);
        const float spacing[3] = {dx, dx, 1};
        IMAlDel(2, spacing);
        // One extended header entry per section: 3 wavelengths times nt time points.
        IMAlExHdrType(2, 4, 1, 3 * nt);
        std::vector<float> ones(size_t(nx) * size_t(ny), 1.0f);
        for (int w = 0; w < 3; ++w)
            for (int t = 0; t < nt; ++t) {
                // Slot 1 of each section's extended header holds its time, t - 1. With nt = 3 the
                // times are -1, 0 and 1, which CentralFractionPaintsAndCollects expects back in
                // `times`.
                IMAlExHdrValueZWT(2, 0, w, t, 1, t - 1.0);
                IMPosnZWT(2, 0, w, t);
                // Only wavelength 1 at time 1 carries the given plane. The same wavelength at
                // times 0 and 2 is flat 1.0, so a result that differs from 1.0 there would come
                // from reading the wrong section.
                IMWrSec(2, w == 1 && t == 1 ? ratio.data() : ones.data());
            }
        IMWrHdr2(2, 1);
        PKAnalysisOptions& o = r_.o;
        o.nx = nx;
        o.ny = ny;
        o.nt = nt;
        o.npix = nx * ny;
        // Time 0 is the single pre-event point, so the post-event range runs from index preCount =
        // 1 up to and including lastIndex.
        o.preCount = 1;
        o.lastIndex = nt - 1;
        o.dx = o.dy = dx;
        pkengine::fresh_floats(&o.planeB, o.npix);
        pkengine::fresh_floats(&o.averagePre, o.npix);
        // All PK_MAX_SITES slots get position arrays, not just those in use, because the site
        // count is chosen later by sites() and extra sites take further indices.
        for (int s = 0; s < PK_MAX_SITES; ++s) {
            pkengine::fresh_doubles(&o.siteX[s], nt, 0);
            pkengine::fresh_doubles(&o.siteY[s], nt, 0);
        }
        for (double** field : {&o.profileDepth, &o.profileBase, &o.profileAngle, &o.profileMerit,
                               &o.profileRadiusX, &o.profileRadiusY})
            pkengine::fresh_doubles(field, nt, 0);
    }
    // Adds NumExtraSites to the total, so a test with extra sites must set that field before
    // calling this. Type 0 asks for bleach sites and 2 for an automatic choice; every siteKind
    // entry starts at the same value.
    void sites(int count, int type) {
        r_.o.NumSites = count;
        r_.o.totalSites = count + r_.o.NumExtraSites;
        r_.o.SiteType = type;
        for (int& k : r_.o.siteKind) k = type;
    }
    // Positions are stored as lengths, not pixels. Dividing by the spacing gives the column, and
    // lround absorbs the small error of the float spacing. Only time 0 is looked at.
    int column(int s) const { return int(std::lround(r_.o.siteX[s][0] / r_.o.dx)); }
    int row(int s) const { return int(std::lround(r_.o.siteY[s][0] / r_.o.dy)); }

    ct_test::WorkDir dir_{"pksite"};
    pktest::Record r_;
};

// A plane of 1.0 with Gaussian dips (negative depth: a rise).
std::vector<float> dips(int nx, int ny, const std::vector<pktest::Spot>& spots) {
    // Row-major plane, pixel (x, y) at y * nx + x. Overlapping spots add up, and a lone spot of
    // depth 0.6 leaves about 0.4 at its centre. The fifth value of a Spot is not used here.
    std::vector<float> plane(size_t(nx) * size_t(ny));
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            double v = 1.0;
            for (const auto& s : spots)
                v -= s.depth * std::exp(-((x - s.x) * (x - s.x) + (y - s.y) * (y - s.y)) /
                                        (2 * s.width * s.width));
            plane[size_t(y * nx + x)] = float(v);
        }
    return plane;
}

// Runs extraction and then site finding on a whole written series, first with the automatic type
// and then as bleach sites. It uses its own directory and record because the output image must
// come from PK_ExtractProfiles, not from make().
TEST(PkSites, ThreeSpotsOfABleachSeriesAreFound) {
    ct_test::WorkDir dir("pkfind");
    pktest::SeriesSpec spec;
    spec.spots = {{16, 18, 0.7, 2.0, 30}, {45, 21, 0.6, 2.0, 30}, {30, 47, 0.5, 2.0, 30}};
    pktest::write_series(dir.file("series.lv"), spec);
    pktest::Record r;
    pkengine::replace_text(&r.o.Input, dir.file("series.lv").c_str());
    pkengine::replace_text(&r.o.Output, dir.file("out").c_str());
    // The event and bias are taken from the spec that wrote the series, so the analysis agrees
    // with the data.
    r.o.T0_Offset = spec.event;
    r.o.Bias = spec.bias;
    r.o.NumSites = r.o.totalSites = 3;
    r.o.SiteType = 2;
    ASSERT_EQ(PK_ExtractProfiles(&r.o), 0);
    ASSERT_EQ(PK_FindSites(&r.o), 0);
    EXPECT_EQ(r.o.NumSites, 3);
    for (int s = 0; s < 3; ++s) {
        EXPECT_EQ(r.o.siteKind[s], 1) << "auto compares the sum, not a mean, with 1.0";
        r.o.siteKind[s] = 0;
    }
    // As bleach sites, by depth.
    r.o.SiteType = 0;
    ASSERT_EQ(PK_FindSites(&r.o), 0);
    for (int s = 0; s < 3; ++s) {
        EXPECT_EQ(r.o.siteKind[s], 0);
        // The spots are listed from deepest to shallowest (0.7, 0.6, 0.5), so site s must be spot
        // s. A position may be off by one pixel.
        EXPECT_NEAR(r.o.siteX[s][0] / r.o.dx, spec.spots[s].x, 1.0) << s;
        EXPECT_NEAR(r.o.siteY[s][0] / r.o.dy, spec.spots[s].y, 1.0) << s;
        // One search sets the position for the whole series: the first and last time points must
        // hold the same value.
        EXPECT_EQ(r.o.siteX[s][0], r.o.siteX[s][r.o.nt - 1]);
    }
    pktest::close_streams();
}

// Compares the candidate lists printed in verbose mode, 60 bleach and 60 activation entries, with
// a ranking computed by the reference script. Equal sums must come out in the same order too, as x
// and y are compared exactly at each rank.
TEST_F(SitePlane, RankedCandidatesMatchNumpyTiesIncluded) {
    const int nx = 40, ny = 32;
    // Plateaus of exactly representable values give many equal box sums.
    std::vector<float> plane(size_t(nx * ny), 1.0f);
    // A fixed seed makes the plane the same on each run. The noisy corner takes the five values
    // 0.90 to 0.94, next to the flat 0.5, 1.0 and 1.5 areas that produce the ties.
    std::mt19937 random(5);
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            if (x >= 8 && x < 20 && y >= 6 && y < 14) plane[size_t(y * nx + x)] = 0.5f;
            if (x >= 24 && y >= 18) plane[size_t(y * nx + x)] = 1.5f;
            if (x < 6 && y > 22) plane[size_t(y * nx + x)] = float(0.9 + 0.01 * (random() % 5));
        }
    make(nx, ny, plane);
    sites(60, 0);
    r_.o.Verbose = 1;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_EQ(PK_FindSites(&r_.o), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    int bw = 0, bh = 0;
    // The box size comes from the library, so the reference sums over the same box. Outputs that
    // are not wanted are passed as null.
    PK_SiteBox(&r_.o, 0, 1, nullptr, nullptr, nullptr, nullptr, &bw, &bh, nullptr, nullptr);
    std::FILE* f = std::fopen(dir_.file("params.txt").c_str(), "w");
    std::fprintf(f, "nx %d\nny %d\nbw %d\nbh %d\nn %d\n", nx, ny, bw, bh, 60);
    std::fclose(f);
    pktest::save(dir_.file("plane.f4"), plane);
    ASSERT_TRUE(pktest::reference("sites", dir_));
    const auto ranked = pktest::load<double>(dir_.file("ranked.f8"));
    // Two lists of 60 candidates with three doubles each: sum, x, y. The bleach list comes first.
    ASSERT_EQ(ranked.size(), 2u * 60 * 3);
    std::istringstream lines(out);
    int seen[2] = {0, 0};
    for (std::string line; std::getline(lines, line);) {
        int k, x, y;
        double sum;
        // 0 is the bleach list, 1 the activation list, and -1 some other output line. The "A:"
        // test below also drops lines that share the prefix but are not candidate entries.
        int list = line.rfind("Blch Site", 0) == 0 ? 0 : line.rfind("Actv Site", 0) == 0 ? 1 : -1;
        if (list < 0 || line.find("A:") == std::string::npos) continue;
        // Both prefixes are 9 characters long, so the rank number starts at offset 9.
        ASSERT_EQ(std::sscanf(line.c_str() + 9, "%dA: %d %d %lf", &k, &x, &y, &sum), 4) << line;
        // The printed rank k counts from 1. The first activation candidate, list 1 and k 1, is at
        // (60 + 0) * 3 = 180.
        const double* want = &ranked[size_t((list * 60 + k - 1) * 3)];
        EXPECT_EQ(x, int(want[1])) << line;
        EXPECT_EQ(y, int(want[2])) << line;
        // The sum has passed through printed text, so it needs a tolerance; the coordinates are
        // integers and must match exactly.
        EXPECT_NEAR(sum, want[0], 6e-4) << line;
        ++seen[list];
    }
    // Without these counts, a changed output format would match no line and the loop would pass
    // without checking anything.
    EXPECT_EQ(seen[0], 60);
    EXPECT_EQ(seen[1], 60);
}

TEST_F(SitePlane, CloseSpotsGiveOneSiteAndTheNextFarEnough) {
    const int nx = 64, ny = 64;
    // Two equal dips 4 px apart (closer than the separation of 7 px) and
    // a shallower one far away.
    make(nx, ny, dips(nx, ny, {{20, 20, 0.6, 2, 0}, {24, 20, 0.6, 2, 0}, {44, 44, 0.3, 2, 0}}));
    sites(2, 0);
    int sep = 0;
    // Asks for the separation first, so that a change in the default sizes fails here and not as a
    // puzzling site position.
    PK_SiteBox(&r_.o, 0, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &sep, nullptr);
    ASSERT_EQ(sep, 7);
    ASSERT_EQ(PK_FindSites(&r_.o), 0);
    EXPECT_EQ(r_.o.NumSites, 2);
    // The two dips merge into one trough centred between columns 20 and 24, so any column in that
    // range is accepted. Both lie on row 20, which leaves the row exact.
    EXPECT_NEAR(column(0), 22, 2);
    EXPECT_EQ(row(0), 20);
    EXPECT_EQ(column(1), 44);
    EXPECT_EQ(row(1), 44);
}

TEST_F(SitePlane, TooFewCandidatesLowerTheSiteCount) {
    // Every scan position (and the unfilled entries at -1, -1) lies
    // within the separation of the first.
    make(16, 16, dips(16, 16, {{8, 8, 0.5, 2, 0}}));
    // 1.2 at a spacing of 0.2 is a beam radius of 6 px, which is large for a 16 px image.
    r_.o.BeamRadiusX = r_.o.BeamRadiusY = 1.2;
    // Set before sites(), which adds it to the total: 3 sites are requested, 2 found by search and
    // 1 extra.
    r_.o.NumExtraSites = 1;
    r_.o.extraX[0] = 1.0;
    r_.o.extraY[0] = 2.0;
    sites(2, 0);
    r_.o.AutoRun = 1;
    testing::internal::CaptureStderr();
    // A shortfall is not an error: the call still returns 0, prints one line and lowers NumSites
    // to 1 and totalSites to 2.
    ASSERT_EQ(PK_FindSites(&r_.o), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unable to find all requested PK sites (1/2)\n");
    EXPECT_EQ(r_.o.NumSites, 1);
    EXPECT_EQ(r_.o.totalSites, 2);
    EXPECT_EQ(column(0), 8);
    // The extra site moves to the first free index, at its position.
    EXPECT_EQ(r_.o.siteModel[1], 7);
    EXPECT_EQ(r_.o.siteX[1][2], 1.0);
    EXPECT_EQ(r_.o.siteY[1][0], 2.0);
}

TEST_F(SitePlane, ImageTooSmallForTheScan) {
    // bw = 2: a 8-pixel image (<= 2 bw + 4) has no scan position.
    make(8, 8, dips(8, 8, {{4, 4, 0.5, 1, 0}}));
    // The scan limit is 2 * 2 + 4 = 8, so an 8 px image just fails it. The site then takes the
    // position of an unfilled candidate, pixel (-1, -1), at all times.
    sites(1, 2);
    ASSERT_EQ(PK_FindSites(&r_.o), 0);
    EXPECT_EQ(r_.o.siteKind[0], 0);  // an auto site without candidates is a bleach site
    EXPECT_DOUBLE_EQ(r_.o.siteX[0][0], -1.0 * r_.o.dx);
    EXPECT_DOUBLE_EQ(r_.o.siteY[0][2], -1.0 * r_.o.dy);
}

// Checks PK_SiteMean for the three region shapes, 0 a box, 1 a disc and 2 a pixel list, against
// masks built by the reference script from the same centre, half-sizes and radius.
TEST_F(SitePlane, RegionMeansMatchNumpyMasks) {
    const int nx = 30, ny = 24;
    std::vector<float> plane(size_t(nx * ny));
    std::mt19937 random(11);
    for (float& v : plane) v = float(std::uniform_real_distribution<double>(0.2, 1.4)(random));
    make(nx, ny, plane);
    r_.o.BeamRadiusX = 0.9;
    r_.o.BeamRadiusY = 0.6;
    r_.o.SiteROISize = 1.3;
    // 0.2f is slightly above 0.2, so in double precision 13 * 0.2 / dx falls just below 13 and
    // must be rounded, not cut, to give column 13. The row is about 9.25 and gives 9.
    r_.o.siteX[0][1] = 13 * 0.2;
    r_.o.siteY[0][1] = 9 * 0.2 + 0.05;
    int cx, cy, hx, hy;
    double radius;
    PK_SiteBox(&r_.o, 0, 1, &cx, &cy, &hx, &hy, nullptr, nullptr, nullptr, &radius);
    EXPECT_EQ(cx, 13);
    EXPECT_EQ(cy, 9);
    EXPECT_EQ(hx, 6);  // int(1.3 * 0.9 / 0.2 + 1)
    // 1.3 * 0.6 / 0.2 + 1 = 4.9, cut to 4.
    EXPECT_EQ(hy, 4);
    // The disc radius, about 5.85 px, follows the X beam radius alone and is not rounded.
    EXPECT_DOUBLE_EQ(radius, 1.3 * 0.9 / 0.2f);
    // Five x, y pairs, including the two opposite corners (0, 0) and (29, 23) of the image.
    std::vector<int> pixels = {3, 4, 10, 11, 29, 23, 0, 0, 15, 7};
    // The lists are handed to the record and not freed here. regionCount must match the length of
    // both.
    r_.o.regionX = static_cast<int*>(std::malloc(5 * sizeof(int)));
    r_.o.regionY = static_cast<int*>(std::malloc(5 * sizeof(int)));
    r_.o.regionCount = 5;
    for (int i = 0; i < 5; ++i) {
        r_.o.regionX[i] = pixels[size_t(2 * i)];
        r_.o.regionY[i] = pixels[size_t(2 * i + 1)];
    }
    std::FILE* f = std::fopen(dir_.file("params.txt").c_str(), "w");
    // 17 significant digits carry the double through the text file unchanged, so both sides use
    // the same disc edge.
    std::fprintf(f, "nx %d\nny %d\ncx %d\ncy %d\nhx %d\nhy %d\nr %.17g\n", nx, ny, cx, cy, hx, hy,
                 radius);
    std::fclose(f);
    pktest::save(dir_.file("plane.f4"), plane);
    pktest::save(dir_.file("pixels.i4"), pixels);
    ASSERT_TRUE(pktest::reference("masks", dir_));
    const auto means = pktest::load<double>(dir_.file("means.f8"));
    for (int shape = 0; shape < 3; ++shape) {
        r_.o.siteRegion[0] = shape;
        EXPECT_NEAR(PK_SiteMean(&r_.o, 0, 1, plane.data(), nx, ny), means[size_t(shape)], 1e-12)
            << shape;
    }
    // siteRegion is still 2 from the loop, so this is an empty pixel list: the mean is 0, not a
    // division by zero.
    r_.o.regionCount = 0;
    EXPECT_EQ(PK_SiteMean(&r_.o, 0, 1, plane.data(), nx, ny), 0.0);
}

TEST_F(SitePlane, BoxNearTheEdgeMovesInside) {
    // hx = 5 (1.0 / 0.25 + 1): a site 2 px from the left edge samples
    // columns 0 to 10.
    const int nx = 30, ny = 30;
    // Each pixel holds its own column number, so the mean of a symmetric region is its centre
    // column and shows directly where the region was placed.
    std::vector<float> columns(size_t(nx * ny));
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) columns[size_t(y * nx + x)] = float(x);
    make(nx, ny, columns, 0.25f);
    r_.o.BeamRadiusX = r_.o.BeamRadiusY = 1.0;
    r_.o.siteRegion[0] = 0;
    r_.o.siteX[0][0] = 2 * 0.25;
    r_.o.siteY[0][0] = 15 * 0.25;
    int cx, hx;
    PK_SiteBox(&r_.o, 0, 0, &cx, nullptr, &hx, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(hx, 5);
    EXPECT_EQ(cx, 5);
    // Columns 0 to 10 average to 5. A box cut off at the edge, without being moved, would give a
    // smaller mean.
    EXPECT_DOUBLE_EQ(PK_SiteMean(&r_.o, 0, 0, columns.data(), nx, ny), 5.0);
    // A disc below one pixel still samples its centre.
    r_.o.siteRegion[0] = 1;
    r_.o.SiteROISize = 0.01;
    double radius = 0;
    PK_SiteBox(&r_.o, 0, 0, &cx, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &radius);
    // 0.01 * 1.0 / 0.25 = 0.04 px is raised to a radius of 1 px.
    EXPECT_EQ(radius, 1.0);
    EXPECT_DOUBLE_EQ(PK_SiteMean(&r_.o, 0, 0, columns.data(), nx, ny), double(cx));

    // A beam far wider than any image covers the whole plane, box or disc;
    // a position that is not a number counts as 0.
    r_.o.SiteROISize = 1.0;
    r_.o.BeamRadiusX = r_.o.BeamRadiusY = 1e300;
    for (int shape : {0, 1}) {
        r_.o.siteRegion[0] = shape;
        // The mean of columns 0 to 29 is 14.5. The huge radius would not fit in an int, so it has
        // to be limited before any conversion.
        EXPECT_DOUBLE_EQ(PK_SiteMean(&r_.o, 0, 0, columns.data(), nx, ny), 14.5) << shape;
    }
    r_.o.BeamRadiusX = r_.o.BeamRadiusY = 1.0;
    r_.o.siteRegion[0] = 0;
    r_.o.siteX[0][0] = std::nan("");
    PK_SiteBox(&r_.o, 0, 0, &cx, nullptr, &hx, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Position 0 would put half of the box outside the image, so the centre moves in to hx.
    EXPECT_EQ(cx, hx);
}

TEST_F(SitePlane, ThresholdRegionAndItsFallback) {
    const int nx = 40, ny = 40;
    make(nx, ny, dips(nx, ny, {{20, 20, 0.6, 2, 0}}));
    sites(1, 0);
    r_.o.siteRegion[0] = 2;
    r_.o.siteX[0][1] = 20 * 0.2;
    r_.o.siteY[0][1] = 20 * 0.2;
    ASSERT_EQ(PK_ThresholdRegion(&r_.o, 0, 1), 0);
    int expected = 0;
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            const double r2 = (x - 20.0) * (x - 20.0) + (y - 20.0) * (y - 20.0);
            // The limit 0.7 lies halfway between the dip's floor of 0.4 and the background of 1.0.
            // It admits squared distances up to 5 (at 5 the value is about 0.68), which makes 21
            // pixels.
            if (1.0 - 0.6 * std::exp(-r2 / 8) < 0.7) ++expected;
        }
    EXPECT_EQ(r_.o.regionCount, expected);
    // An activation site on a dip takes nothing: the single centre pixel
    // of the search box (20 +- 20 px, cut to the image).
    r_.o.siteKind[0] = 1;
    ASSERT_EQ(PK_ThresholdRegion(&r_.o, 0, 1), 0);
    ASSERT_EQ(r_.o.regionCount, 1);
    EXPECT_EQ(r_.o.regionX[0], (0 + 39) / 2);
    EXPECT_EQ(r_.o.regionY[0], (0 + 39) / 2);
}

TEST_F(SitePlane, ThresholdRegionStaysInTheImageForAnySpacing) {
    const int nx = 40, ny = 40;
    make(nx, ny, dips(nx, ny, {{20, 20, 0.6, 2, 0}}));
    sites(1, 0);
    r_.o.siteRegion[0] = 2;
    // The dip's pixels taken over the columns and rows [lo, hi).
    auto taken = [&](int lo, int hi) {
        int n = 0;
        for (int y = lo; y < hi; ++y)
            for (int x = lo; x < hi; ++x) {
                const double r2 = (x - 20.0) * (x - 20.0) + (y - 20.0) * (y - 20.0);
                if (1.0 - 0.6 * std::exp(-r2 / 8) < 0.7) ++n;
            }
        return n;
    };
    const double nan = std::nan(""), inf = INFINITY;
    // Spacing and half-size share one length unit, so their quotient is the half-width of the
    // search box in pixels: 0.25 / 0.25 is one pixel each way.
    struct Case {
        float spacing;
        double halfSize;
        int count;
    };
    const std::vector<Case> cases = {
        {1e-30f, 4.0, taken(0, 39)},   // a box far wider than the image: cut to it
        {0.25f, 0.25, taken(19, 22)},  // one pixel each way
        {0.25f, -4.0, taken(19, 22)},  // a negative half-size: one pixel
        {0.25f, nan, taken(19, 22)},
        {0.25f, inf, taken(19, 22)},
        // No usable spacing: the box sits at the corner, away from the dip,
        // and the list is its centre pixel.
        {0.0f, 4.0, 1},
        {-0.2f, 4.0, 1},
        {float(nan), 4.0, 1},
        {float(inf), 4.0, 1},
    };
    for (const Case& c : cases) {
        // Only the record's spacing changes; the image written by make() stays the same for all
        // cases.
        r_.o.dx = r_.o.dy = c.spacing;
        r_.o.regionHalfSize = c.halfSize;
        // Scaling the position with the spacing keeps the site on column and row 20 whenever the
        // spacing is usable.
        r_.o.siteX[0][1] = r_.o.siteY[0][1] = 20 * double(c.spacing);
        ASSERT_EQ(PK_ThresholdRegion(&r_.o, 0, 1), 0);
        // A list must exist even in the fallback cases, and the loop below indexes it.
        ASSERT_NE(r_.o.regionX, nullptr) << c.spacing << " " << c.halfSize;
        EXPECT_EQ(r_.o.regionCount, c.count) << c.spacing << " " << c.halfSize;
        for (int k = 0; k < r_.o.regionCount; ++k) {
            EXPECT_TRUE(r_.o.regionX[k] >= 0 && r_.o.regionX[k] < nx);
            EXPECT_TRUE(r_.o.regionY[k] >= 0 && r_.o.regionY[k] < ny);
        }
    }
}

TEST_F(SitePlane, CentralFractionPaintsAndCollects) {
    const int nx = 40, ny = 40;
    make(nx, ny, dips(nx, ny, {{20, 20, 0.5, 3, 0}}), 0.2f, 3);
    sites(1, 0);
    for (int t = 0; t < 3; ++t) {
        r_.o.siteX[0][t] = 20 * 0.2;
        r_.o.siteY[0][t] = 20 * 0.2;
    }
    // For each time the region is updated first, as PK_CentralFraction then averages and paints
    // over it.
    for (int t = 0; t < 3; ++t) {
        PK_UpdateSiteRegion(&r_.o, 0, t);
        PK_CentralFraction(&r_.o, 0, t);
    }
    // make() does not allocate this array, so it must have been created during the loop above.
    ASSERT_NE(r_.o.response, nullptr);
    EXPECT_EQ(r_.o.times[0], -1.0);
    EXPECT_EQ(r_.o.times[2], 1.0);
    EXPECT_EQ(r_.o.responseSigma[1], 0.001);
    // Before the event: the ratio section's mean (value 7, not set here).
    double section_mean = -1;
    IMRtExHdrValueZWT(2, 0, 1, 0, 7, &section_mean);
    EXPECT_EQ(r_.o.response[0], section_mean);
    std::vector<float> ratio = dips(nx, ny, {{20, 20, 0.5, 3, 0}});
    // The expected mean is taken from a fresh copy of the plane, independent of what was read from
    // the stream.
    const double disc = PK_SiteMean(&r_.o, 0, 1, ratio.data(), nx, ny);
    EXPECT_NEAR(r_.o.response[1], disc, 1e-12);
    EXPECT_LT(r_.o.response[1], 0.8);
    EXPECT_NEAR(r_.o.response[2], 1.0, 1e-12);  // a flat plane at t 2
    EXPECT_DOUBLE_EQ(r_.o.profileRadiusX[1], 3 * double(0.2f));
    // The region is painted at its value into the region-of-interest plane.
    std::vector<float> roi(size_t(nx * ny));
    // Wavelength 2 at time 1 is the region-of-interest plane for the event. The centre pixel must
    // hold the region's mean, and the far corner keeps the 1.0 written by make().
    IMPosnZWT(2, 0, 2, 1);
    IMRdSec(2, roi.data());
    EXPECT_FLOAT_EQ(roi[size_t(20 * nx + 20)], float(disc));
    EXPECT_EQ(roi[0], 1.0f);
}

TEST(PkSampling, LineFitMatchesPolyfit) {
    ct_test::WorkDir dir("pkline");
    const std::vector<double> x = {0.5, 1.0, 2.0, 3.5, 4.0, 6.0};
    const std::vector<double> y = {1.1, 1.4, 2.2, 2.9, 3.6, 4.4};
    // One file holds all x values followed by all y values. The reference returns slope, intercept
    // and correlation in that order.
    std::vector<double> xy = x;
    xy.insert(xy.end(), y.begin(), y.end());
    pktest::save(dir.file("xy.f8"), xy);
    ASSERT_TRUE(pktest::reference("polyfit", dir));
    const auto want = pktest::load<double>(dir.file("line.f8"));
    double slope, intercept, correlation;
    PK_LineFit(x.data(), y.data(), 6, &slope, &intercept, &correlation);
    EXPECT_NEAR(slope, want[0], 1e-12);
    EXPECT_NEAR(intercept, want[1], 1e-12);
    EXPECT_NEAR(correlation, want[2], 1e-12);
    // Constant y has no variance, which leaves the correlation undefined. The function then gives
    // fixed values: the intercept is 0 and not the 2 a true fit would find.
    const double flat[3] = {2, 2, 2};
    PK_LineFit(x.data(), flat, 3, &slope, &intercept, &correlation);
    EXPECT_EQ(slope, 0.0001);
    EXPECT_EQ(intercept, 0);
    EXPECT_EQ(correlation, 0);
}

TEST(PkSampling, ProfileRadiusAtTimeZeroAndStatistics) {
    pktest::Record r;
    PKAnalysisOptions& o = r.o;
    o.nt = 5;
    // Indices 2 to 4 are the post-event points, which gives three samples at times 1, 2 and 3.
    o.preCount = 2;
    o.lastIndex = 4;
    for (double** field : {&o.times, &o.profileRadiusX, &o.profileRadiusY, &o.profileAngle})
        pkengine::fresh_doubles(field, 5, 0);
    const double radii[3] = {1.0, 1.1, 1.2};
    for (int i = 0; i < 3; ++i) {
        o.times[2 + i] = 1.0 + i;
        o.profileRadiusX[2 + i] = radii[i];
        o.profileRadiusY[2 + i] = 1.4 - 0.1 * i;  // falling: keeps the first value
        o.profileAngle[2 + i] = 0.1 * i;
    }
    ASSERT_EQ(PK_ProfileStats(&o), 0);
    // The X radii 1.0, 1.1, 1.2 rise by 0.1 per unit of time, so the line reaches 0.9 at time 0.
    // The falling Y radii would reach 1.5 there, but the first value, 1.4, is kept.
    EXPECT_NEAR(o.profileStats[6], 0.9, 1e-12);
    EXPECT_EQ(o.profileStats[7], 1.4);
    EXPECT_NEAR(o.profileStats[2], 1.1, 1e-12);
    // Sample deviation with divisor n - 1: the squared differences sum to 0.02, and sqrt(0.02 / 2)
    // = 0.1.
    EXPECT_NEAR(o.profileStats[3], 0.1, 1e-12);
    EXPECT_NEAR(o.profileStats[0], (1.1 + 1.3) / 2, 1e-12);
    EXPECT_NEAR(o.profileStats[8], 0.1, 1e-12);
    // One post-event point: means, deviations untouched.
    o.lastIndex = 2;
    // A marker to show that the deviation is not written: with a single point, n - 1 is zero.
    o.profileStats[3] = -1;
    ASSERT_EQ(PK_ProfileStats(&o), 0);
    EXPECT_EQ(o.profileStats[2], 1.0);
    EXPECT_EQ(o.profileStats[3], -1);
    // lastIndex now lies before the first post-event index, 2, so there is nothing to average and
    // the call returns 1.
    o.lastIndex = 1;
    EXPECT_EQ(PK_ProfileStats(&o), 1);
}

TEST(PkSampling, SmoothingOfSizeThreeAndSmallPlanes) {
    const int w = 5, h = 4;
    std::vector<float> in(size_t(w * h)), out(size_t(w * h), -1.0f);
    // A scattered pattern without a gradient, so a window shifted by a pixel is likely to give a
    // different mean.
    for (int i = 0; i < w * h; ++i) in[size_t(i)] = float((i * 37) % 11);
    PK_Smooth3x3(out.data(), in.data(), w, h, 3);
    auto at = [&](int x, int y) { return double(in[size_t(y * w + x)]); };
    // Expected value for one output pixel, with both bounds inclusive. At the edges the window is
    // cut to the image and the divisor is the number of pixels left.
    auto mean = [&](int x0, int x1, int y0, int y1) {
        double s = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) s += at(x, y);
        return s / ((x1 - x0 + 1) * (y1 - y0 + 1));
    };
    EXPECT_FLOAT_EQ(out[size_t(1 * w + 2)], float(mean(1, 3, 0, 2)));  // interior
    EXPECT_FLOAT_EQ(out[size_t(0 * w + 2)], float(mean(1, 3, 0, 1)));  // first row: 6 pixels
    EXPECT_FLOAT_EQ(out[size_t(2 * w + 4)], float(mean(3, 4, 1, 3)));  // last column
    EXPECT_FLOAT_EQ(out[size_t(3 * w + 0)], float(mean(0, 1, 2, 3)));  // corner: 2 x 2
    std::vector<float> untouched(out);
    // Size 0 must leave the output alone, not copy the input into it.
    PK_Smooth3x3(out.data(), in.data(), w, h, 0);
    EXPECT_EQ(out, untouched);
    const float tiny[2] = {1.0f, 3.0f};
    float smoothed[2] = {0, 0};
    // A plane smaller than the window in both directions: each output is the mean of the two
    // pixels, (1 + 3) / 2.
    PK_Smooth3x3(smoothed, tiny, 2, 1, 3);
    EXPECT_EQ(smoothed[0], 2.0f);
    EXPECT_EQ(smoothed[1], 2.0f);
}

TEST(PkSampling, ExtraSitesKeepTheirPositions) {
    pktest::Record r;
    PKAnalysisOptions& o = r.o;
    o.nt = 4;
    o.NumSites = 2;
    o.NumExtraSites = 2;
    o.extraX[0] = 3.5;
    o.extraY[1] = 7.25;
    // Covers the 2 ordinary and 2 extra sites. The fill value 9 shows which positions the call
    // overwrites.
    for (int s = 0; s < 4; ++s) {
        pkengine::fresh_doubles(&o.siteX[s], 4, 9);
        pkengine::fresh_doubles(&o.siteY[s], 4, 9);
    }
    ASSERT_EQ(PK_SetExtraSites(&o), 0);
    for (int t = 0; t < 4; ++t) {
        // Extra site i goes to index NumSites + i, at every time point: extraX[0] lands in site 2
        // and extraY[1] in site 3. The ordinary site 1 keeps its 9.
        EXPECT_EQ(o.siteX[2][t], 3.5);
        EXPECT_EQ(o.siteY[3][t], 7.25);
        EXPECT_EQ(o.siteX[1][t], 9);
    }
    EXPECT_EQ(o.siteModel[2], 7);
    EXPECT_EQ(o.siteModel[3], 7);
    EXPECT_EQ(o.siteModel[1], 1);
}

}  // namespace
