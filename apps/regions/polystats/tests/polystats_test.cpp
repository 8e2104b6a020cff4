// Region statistics on image files of a private session, against numpy over
// the same pixel mask.

#include <gtest/gtest.h>

#include "polystats/polystats.h"
#include "polystats/polystats_table.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "imwin/imfile.h"
#include "imwin/imwin.h"
#include "session/tests/session_fixture.hpp"

namespace {

class PolyStats : public session_test::Session {
  protected:
    // Polygons go first, while the session that holds their shared memory still exists. Forgetting
    // the section keeps a later test, which reuses stream 1 and section 0, from being served
    // pixels of this test's file.
    void TearDown() override {
        for (Polygon* p : made_) polygon_free(p);
        for (int s : open_) IMClose(s);
        PolyStatsForgetSection();
        Session::TearDown();
    }
    // A float file of nz sections nx x ny whose section s holds planes[s].
    void make_file(int stream, const std::string& path, int nx, int ny,
                   const std::vector<std::vector<float>>& planes, float dx = 1, float dy = 1,
                   float x0 = 0, float y0 = 0) {
        ASSERT_EQ(IMOpen(stream, path.c_str(), "new"), 0);
        ASSERT_EQ(IMCrHdr3(stream, nx, ny, int(planes.size()), 1, 1, 1, 0, 2), 0);
        IMAlDel2(stream, dx, dy, 1);
        IMAlOrig(stream, x0, y0, 0);
        // The header goes out before the pixels, with the spacing and origin already set in it.
        ASSERT_EQ(IMWrHdr2(stream, 0), 0);
        for (size_t s = 0; s < planes.size(); ++s) {
            ASSERT_EQ(IMPosnZWT(stream, int(s), 0, 0), 0);
            ASSERT_EQ(IMWrSec(stream, planes[s].data()), 0);
        }
        // Closing and opening again read-only makes the statistics work on what was stored in the
        // file. The stream stays open for the test, and TearDown closes it through open_.
        ASSERT_EQ(IMClose(stream), 0);
        ASSERT_EQ(IMOpen(stream, path.c_str(), "ro"), 0);
        open_.push_back(stream);
    }
    // Builds a polygon whose corners are in pixel coordinates counted from 0. The fixture owns the
    // result through made_, so tests must not free it.
    Polygon* region(int number, std::vector<std::pair<float, float>> pts) {
        Polygon* p = polygon_alloc();
        EXPECT_NE(p, nullptr);
        // The point array from polygon_alloc is replaced by one of exactly the needed size. It
        // comes from IWAlcSHM like the one released here with IWFreeSHM, and capacity and
        // pointCount must both follow it.
        IWFreeSHM(p->points);
        p->points = static_cast<PolygonPoint*>(IWAlcSHM(int(pts.size()), sizeof(PolygonPoint)));
        p->capacity = p->pointCount = int(pts.size());
        for (size_t i = 0; i < pts.size(); ++i) p->points[i] = {pts[i].first, pts[i].second, 0};
        p->number = number;
        made_.push_back(p);
        return p;
    }
    // numpy statistics of plane[mask] in the record's order, one per line.
    std::vector<double> numpy_stats(const std::vector<float>& plane, int nx,
                                    const std::vector<int>& mask, float dx, float dy, float x0,
                                    float y0) {
        std::string dir = env_.dir().path();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before python opens the file. The mask and the script below rely on the same.
        std::ofstream(dir + "/plane.f32", std::ios::binary)
            .write(reinterpret_cast<const char*>(plane.data()), plane.size() * 4);
        std::ofstream(dir + "/mask.i32", std::ios::binary)
            .write(reinterpret_cast<const char*>(mask.data()), mask.size() * 4);
        std::ostringstream py;
        // The mask holds flat indices y*nx+x, so with nx 40 index 204 is split into x = 204 % 40 =
        // 4 and y = 204 // 40 = 5. Sums are taken in double, the deviation divides by n-1 and is 0
        // for one pixel, and the centre of mass is 0 when the total is 0.
        py << "import numpy as np\n"
           << "d='" << dir << "'\n"
           << "v=np.fromfile(d+'/plane.f32',np.float32)[np.fromfile(d+'/mask.i32',np.int32)]\n"
           << "i=np.fromfile(d+'/mask.i32',np.int32); x=i%" << nx << "; y=i//" << nx << "\n"
           << "n=len(v); tot=v.astype(np.float64).sum()\n"
           << "sd=np.std(v.astype(np.float64),ddof=1) if n>1 else 0.0\n"
           << "mx=" << x0 << "+" << dx << "*(np.sum(x*v.astype(np.float64))/tot) if tot!=0 else 0\n"
           << "my=" << y0 << "+" << dy << "*(np.sum(y*v.astype(np.float64))/tot) if tot!=0 else 0\n"
           << "out=[n,n*" << dx << "*" << dy << ",v.min(),v.max(),tot/n,sd,tot,"
           << "x.mean()*" << dx << "+" << x0 << ",y.mean()*" << dy << "+" << y0 << ",mx,my]\n"
           << "open(d+'/ref.txt','w').write('\\n'.join(repr(float(a)) for a in out))\n";
        std::ofstream(dir + "/ref.py") << py.str();
        EXPECT_EQ(ct_test::run_program({"/usr/bin/python3", dir + "/ref.py"}, dir + "/py.log"), 0);
        std::vector<double> out;
        std::ifstream in(dir + "/ref.txt");
        // If the script fails before writing, the list stays empty and the size check in
        // expect_record reports it.
        for (double v; in >> v;) out.push_back(v);
        return out;
    }
    std::string file(const char* name) { return env_.file(name); }
    std::vector<Polygon*> made_;
    std::vector<int> open_;
};

// Compares a record with the eleven reference values in the order the script writes them. Fields
// stored as float are compared after rounding the reference to float.
void expect_record(const PolyStatsRecord& r, const std::vector<double>& ref) {
    // A fatal check, because the lines below index up to ref[10].
    ASSERT_EQ(ref.size(), 11u);
    EXPECT_EQ(r.pixels, int(ref[0]));
    EXPECT_FLOAT_EQ(r.area, float(ref[1]));
    EXPECT_FLOAT_EQ(r.minimum, float(ref[2]));
    EXPECT_FLOAT_EQ(r.maximum, float(ref[3]));
    EXPECT_FLOAT_EQ(r.mean, float(ref[4]));
    // The tolerance grows with the value but never falls below 1e-4; a reference of 300 allows
    // 0.0301.
    EXPECT_NEAR(r.sd, ref[5], 1e-4 * (1 + ref[5]));
    EXPECT_NEAR(r.total, ref[6], 1e-9 * std::fabs(ref[6]) + 1e-9);
    EXPECT_FLOAT_EQ(r.centroidX, float(ref[7]));
    EXPECT_FLOAT_EQ(r.centroidY, float(ref[8]));
    EXPECT_NEAR(r.massX, ref[9], 1e-5 * (1 + std::fabs(ref[9])));
    EXPECT_NEAR(r.massY, ref[10], 1e-5 * (1 + std::fabs(ref[10])));
}

TEST_F(PolyStats, RectangleOnePixelAndZeroAreaMatchNumpy) {
    const int nx = 40, ny = 30;
    // A fixed seed gives the same plane on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0, 1000);
    std::vector<float> plane(nx * ny);
    for (float& v : plane) v = u(rng);
    // The patch covers x 30..35 and y 20..25, one pixel more on all sides than the "all zero"
    // region, so that region sums to exactly 0.
    for (int y = 20; y < 26; ++y)
        for (int x = 30; x < 36; ++x) plane[y * nx + x] = 0;  // a dark patch
    // Different spacings and origins in x and y make a mix-up of the two axes show in the results.
    make_file(1, file("a.im"), nx, ny, {plane}, 0.25f, 0.5f, 3, -2);

    struct Case {
        const char* name;
        std::vector<std::pair<float, float>> pts;
        int x0, x1, y0, y1;  // the mask: bounding box, edges included
    };
    const Case cases[] = {
        {"rectangle", {{4, 5}, {17, 5}, {17, 12}, {4, 12}}, 4, 17, 5, 12},
        // Past the image corner only pixel (0, 0) is covered.
        {"one pixel", {{-3, -3}, {0, -3}, {0, 0}, {-3, 0}}, 0, 0, 0, 0},
        {"all zero", {{31, 21}, {34, 21}, {34, 24}, {31, 24}}, 31, 34, 21, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Polygon* p = region(3, c.pts);
        PolyStatsRecord r{};
        PolyStatsGenerateStatistics(1, p, 0, &r);
        std::vector<int> mask;
        // Builds the expected pixels without the polygon code. The rectangle gives 14 columns by 8
        // rows, 112 pixels, because pixels on its edges count.
        for (int y = c.y0; y <= c.y1; ++y)
            for (int x = c.x0; x <= c.x1; ++x) mask.push_back(y * nx + x);
        expect_record(r, numpy_stats(plane, nx, mask, 0.25f, 0.5f, 3, -2));
        EXPECT_EQ(r.id, 3);
        EXPECT_EQ(r.z, 0);
        EXPECT_EQ(p->fillCount, 0);  // no fill list kept between calls
        EXPECT_EQ(p->fillPixels, nullptr);
    }
    PolyStatsRecord one{};
    PolyStatsGenerateStatistics(1, region(1, {{-3, -3}, {0, -3}, {0, 0}, {-3, 0}}), 0, &one);
    EXPECT_EQ(one.pixels, 1);
    // One pixel leaves n-1 at 0, so the deviation has to be set to 0 and not divided.
    EXPECT_EQ(one.sd, 0.0f);
    EXPECT_EQ(one.mean, plane[0]);
    EXPECT_EQ(one.total, double(plane[0]));
    PolyStatsRecord dark{};
    PolyStatsGenerateStatistics(1, region(1, {{31, 21}, {34, 21}, {34, 24}, {31, 24}}), 0, &dark);
    // The centre of mass divides by the total, which is 0 here, so it is reported as 0 without the
    // origin being added.
    EXPECT_EQ(dark.massX, 0.0f);
    EXPECT_EQ(dark.massY, 0.0f);
    // The centroid depends on positions alone and stays valid for dark pixels: the mean x is 32.5,
    // which gives 3 + 32.5 * 0.25 = 11.125, above the 10.75 of the left edge.
    EXPECT_GT(dark.centroidX, 3 + 31 * 0.25f);
}

TEST_F(PolyStats, OriginAndSpacingPlaceTheCentroid) {
    std::vector<float> plane(6 * 8, 2.0f);
    make_file(1, file("o.im"), 6, 8, {plane}, 0.1f, 0.1f, 10, 20);
    PolyStatsRecord r{};
    // Of the box (5, 7)-(9, 11) only pixel (5, 7) lies in the 6 x 8 image.
    PolyStatsGenerateStatistics(1, region(-1, {{5, 7}, {9, 7}, {9, 11}, {5, 11}}), 0, &r);
    EXPECT_EQ(r.pixels, 1);
    // The position is index times spacing plus origin, with no half pixel added: 5 * 0.1 + 10 =
    // 10.5 and 7 * 0.1 + 20 = 20.7.
    EXPECT_FLOAT_EQ(r.centroidX, 10.5f);
    EXPECT_FLOAT_EQ(r.centroidY, 20.7f);
    EXPECT_EQ(r.id, -1);
}

TEST_F(PolyStats, SectionIsReadOncePerStreamImageAndSection) {
    std::vector<float> s0(8 * 8, 1.0f), s1(8 * 8, 5.0f), other(8 * 8, 9.0f);
    make_file(1, file("a.im"), 8, 8, {s0, s1});
    make_file(2, file("b.im"), 8, 8, {other, other});
    Polygon* a = region(1, {{1, 1}, {3, 1}, {3, 3}, {1, 3}});
    Polygon* b = region(2, {{4, 4}, {6, 4}, {6, 6}});
    PolyStatsRecord r{};
    // The counter keeps running across calls, so only differences from this value are tested.
    long before = PolyStatsSectionReads();
    PolyStatsGenerateStatistics(1, a, 0, &r);
    // A second region on the same section is served from the pixels already held, so the count
    // stays at one read.
    PolyStatsGenerateStatistics(1, b, 0, &r);
    EXPECT_EQ(PolyStatsSectionReads() - before, 1);
    EXPECT_EQ(r.mean, 1.0f);
    PolyStatsGenerateStatistics(1, a, 1, &r);
    EXPECT_EQ(PolyStatsSectionReads() - before, 2);
    EXPECT_EQ(r.mean, 5.0f);
    // The same section number on another stream is another image.
    PolyStatsGenerateStatistics(2, a, 1, &r);
    EXPECT_EQ(PolyStatsSectionReads() - before, 3);
    EXPECT_EQ(r.mean, 9.0f);
    // Stream and section are the same as in the call before; only forgetting the section causes
    // the fourth read.
    PolyStatsForgetSection();
    PolyStatsGenerateStatistics(2, a, 1, &r);
    EXPECT_EQ(PolyStatsSectionReads() - before, 4);
}

TEST_F(PolyStats, RegionPastTheEdgeReadsOnlyInsideTheImage) {
    std::vector<float> plane(6 * 5);
    // Each pixel holds its own flat index, so the extremes tell which pixels were read: the lowest
    // is 2 * 6 + 3 = 15 and the highest 4 * 6 + 5 = 29.
    for (int i = 0; i < 30; ++i) plane[i] = float(i);
    make_file(1, file("e.im"), 6, 5, {plane});
    PolyStatsRecord r{};
    // Covers x 3..9, y 2..8 of a 6 x 5 image: only x 3..5, y 2..4 exist.
    PolyStatsGenerateStatistics(1, region(4, {{3, 2}, {9, 2}, {9, 8}, {3, 8}}), 0, &r);
    EXPECT_EQ(r.pixels, 9);
    EXPECT_EQ(r.minimum, 15.0f);
    EXPECT_EQ(r.maximum, 29.0f);
}

TEST_F(PolyStats, EmptyRegionGivesTheStartingValues) {
    std::vector<float> plane(4 * 4, 1.0f);
    make_file(1, file("n.im"), 4, 4, {plane});
    PolyStatsRecord r{};
    // The triangle lies wholly outside the 4 x 4 image. No pixel replaces the extremes, which stay
    // at plus and minus the largest float, and the mean is 0 without a division by the count.
    PolyStatsGenerateStatistics(1, region(2, {{10, 10}, {12, 10}, {12, 12}}), 0, &r);
    EXPECT_EQ(r.pixels, 0);
    EXPECT_EQ(r.minimum, 3.4028235e38f);
    EXPECT_EQ(r.maximum, -3.4028235e38f);
    EXPECT_EQ(r.mean, 0.0f);
    EXPECT_EQ(r.total, 0.0);
}

// The statistics walk a region by runs of its fill; every field must equal,
// bit for bit, the plain walk of the fill list, pixel after pixel, also with
// zeros of both signs, infinities, NaN and regions past the image's edges.
TEST_F(PolyStats, RunSumsEqualTheFillListWalkBitForBit) {
    constexpr int nx = 61, ny = 47;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1000, 1000);
    // Zeros of both signs as the lowest values (section 2) and as the highest
    // (section 3): the extreme keeps the sign of the first one met.
    std::vector<std::vector<float>> planes(4, std::vector<float>(nx * ny));
    for (int i = 0; i < nx * ny; ++i) {
        // k picks the kind of value out of 20. In sections 2 and 3 the values below 15 give a zero
        // of random sign, so about three quarters of the pixels tie for the extreme.
        const unsigned k = rng() % 20;
        const float zero = rng() % 2 ? 0.0f : -0.0f;
        planes[0][size_t(i)] = k == 0 ? 0.0f : k == 1 ? -0.0f : u(rng);
        // One NaN or infinity inside a region spreads into its sums, so this section checks that
        // both walks carry them alike.
        planes[1][size_t(i)] = k == 0 ? NAN : k == 1 ? INFINITY : k == 2 ? -0.0f : u(rng);
        planes[2][size_t(i)] = k < 15 ? zero : std::fabs(u(rng));
        planes[3][size_t(i)] = k < 15 ? zero : -std::fabs(u(rng));
    }
    const float dx = 0.25f, dy = 0.5f, x0 = 3, y0 = -2;
    make_file(1, file("walk.im"), nx, ny, planes, dx, dy, x0, y0);
    // Compares the stored bits, since == calls 0.0 and -0.0 equal and a NaN unequal to itself. The
    // target starts at zero, so a 4-byte float leaves the other bytes defined.
    auto bits = [](auto v) {
        unsigned long long b = 0;
        std::memcpy(&b, &v, sizeof v);
        return b;
    };
    for (int shape = 0; shape < 60; ++shape) {
        std::vector<std::pair<float, float>> pts;
        // Gives 3 to 11 corners. They are placed at random, so outlines may cross themselves, and
        // their ranges reach past all four edges of the 61 x 47 image.
        const int n = 3 + int(rng() % 9);
        for (int i = 0; i < n; ++i) {
            if (shape % 3 == 0)  // whole pixels, many shared rows
                pts.push_back({float(int(rng() % 70) - 5), float(int(rng() % 56) - 5)});
            else
                pts.push_back({u(rng) * 0.04f + 30, u(rng) * 0.03f + 23});
        }
        Polygon* p = region(shape + 1, pts);
        for (int section = 0; section < 4; ++section) {
            PolyStatsRecord r{};
            PolyStatsGenerateStatistics(1, p, section, &r);
            // The plain walk of the fill list.
            polygon_bounding_box(p);
            // fillPixels now holds fillCount flat indices y*nx+x, already limited to the image.
            // The order of the list matters, since adding floating-point values in another order
            // can change the last bits.
            ASSERT_EQ(polygon_fill_pixels_section(p, nx, ny), 1);
            const std::vector<float>& v = planes[size_t(section)];
            const int count = p->fillCount;
            float vmin = FLT_MAX, vmax = -FLT_MAX;
            double total = 0, sx = 0, sy = 0, sxv = 0, syv = 0, ss = 0;
            for (int i = 0; i < count; ++i) {
                const int at = p->fillPixels[i], x = at % nx, y = at / nx;
                const float f = v[size_t(at)];
                // The strict comparison keeps the first of two equal zeros with its sign, and a
                // NaN compares false and so never becomes an extreme.
                if (f < vmin) vmin = f;
                if (f > vmax) vmax = f;
                total += f;
                sx += x;
                sy += y;
                // The product is rounded to float before it is added to the double sum.
                // Multiplying in double would give other bits than the record.
                sxv += float(x) * f;
                syv += float(y) * f;
            }
            // The mean is rounded to float before the deviations are taken, and the deviation and
            // its square are floats too. More precision here would break the equality.
            const float mean = count ? float(total / count) : 0;
            for (int i = 0; i < count; ++i) {
                const float d = v[size_t(p->fillPixels[i])] - mean;
                ss += d * d;
            }
            if (count > 1) ss /= double(count - 1);
            // The list is released by hand and the fields reset, so the polygon enters the next
            // section's call without a fill list and polygon_free finds no stale pointer.
            IWFreeSHM(p->fillPixels);
            p->fillPixels = nullptr;
            p->fillCount = 0;
            SCOPED_TRACE(testing::Message() << "shape " << shape << " section " << section);
            EXPECT_EQ(r.pixels, count);
            EXPECT_EQ(bits(r.minimum), bits(vmin));
            EXPECT_EQ(bits(r.maximum), bits(vmax));
            EXPECT_EQ(bits(r.total), bits(total));
            // An empty region has no mean or centroid to compare; its count, extremes and total
            // were checked above.
            if (count == 0) continue;
            EXPECT_EQ(bits(r.mean), bits(mean));
            EXPECT_EQ(bits(r.sd), bits(float(std::sqrt(ss))));
            EXPECT_EQ(bits(r.centroidX), bits(float((sx / count) * dx + x0)));
            EXPECT_EQ(bits(r.centroidY), bits(float((sy / count) * dy + y0)));
            // The centre of mass is defined only for a total other than 0. A NaN total also passes
            // this test, so its bits are compared as well.
            if (total != 0) {
                EXPECT_EQ(bits(r.massX), bits(float(x0 + dx * (sxv / total))));
                EXPECT_EQ(bits(r.massY), bits(float(y0 + dy * (syv / total))));
            }
        }
    }
}

// The table's cells hold printf's "%.2f" (and "%d") texts, also for the
// empty region's extremes, ties, tiny negatives and totals beyond a float.
TEST_F(PolyStats, TableCellsAreThePrintfTexts) {
    make_file(1, file("c.im"), 4, 4, {std::vector<float>(16, 1.0f)});
    // 512 characters leave ample room, since the largest float already prints 39 digits before the
    // point and 1e45 prints 46.
    auto printed = [](const char* f, double v) {
        char buf[512];
        std::snprintf(buf, sizeof buf, f, v);
        return std::string(buf);
    };
    // 0.125 and 0.375 are exact ties at two decimals, and -0.001 must keep its sign as "-0.00".
    const float floats[][4] = {{FLT_MAX, -FLT_MAX, 0.0f, -0.0f},
                               {0.125f, 0.375f, 2.675f, 0.005f},
                               {-0.001f, 1e-7f, 123456.789f, -98765.4321f},
                               {INFINITY, -INFINITY, NAN, 1e30f}};
    // 1e45 is beyond the range of float, so it shows whether the total stays a double up to its
    // text.
    const double totals[] = {0.0, 0.125, -0.005, 1e45, 4158.0, 2.5e-3};
    for (const auto& f : floats)
        for (double total : totals) {
            PolyStatsRecord r{};
            r.id = 77;
            r.z = 2;
            r.t = 0;
            r.minimum = f[0], r.maximum = f[1], r.mean = f[2], r.sd = f[3];
            r.area = f[2], r.centroidX = f[0], r.centroidY = f[1], r.massX = f[3], r.massY = f[2];
            r.total = total;
            const std::vector<std::string> c = polystats::row_cells(1, r, 528.6f);
            ASSERT_EQ(c.size(), size_t(polystats::kColumns));
            EXPECT_EQ(c[0], "77");
            // The record counts sections from 0 and the table from 1, so z = 2 is shown as "3".
            EXPECT_EQ(c[1], "3");
            // The wavelength is shown without decimals, 528.6 as "529".
            EXPECT_EQ(c[2], printed("%.0f", double(528.6f)));
            // Cells 5 to 8 follow this order, cell 9 is the total, and cells 10 to 14 follow the
            // order of the tail array below.
            const float in_order[] = {r.minimum, r.maximum, r.mean, r.sd};
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(c[size_t(5 + k)], printed("%.2f", double(in_order[k]))) << k;
            EXPECT_EQ(c[9], printed("%.2lf", total));
            const float tail[] = {r.area, r.centroidX, r.centroidY, r.massX, r.massY};
            for (int k = 0; k < 5; ++k)
                EXPECT_EQ(c[size_t(10 + k)], printed("%.2f", double(tail[k]))) << k;
        }
}

}  // namespace
