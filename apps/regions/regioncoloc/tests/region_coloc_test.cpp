// Region sums, coefficient, line and product on generated channel pairs of
// known correlation, against numpy; and the small rules of a run.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "region_coloc.hpp"

namespace {

using regioncoloc::Line;

// What a whole run leaves behind: sums, points and range build up over every section, while
// product holds the full volume in the same order as the inputs.
struct Result {
    coloc::Sums sums;
    std::vector<coloc::Point> points;
    std::vector<float> product;
    regioncoloc::ProductRange range;
};

// Sections of nx x ny, nz Z and nt time points, in the result's order.
Result run(const std::vector<float>& a, const std::vector<float>& b, int nx, int ny, int nz, int nt,
           float t1, float t2, float s) {
    Result r;
    // Both inputs must hold nx * ny * nz * nt values, since the offsets below index them
    // unchecked.
    const long size = long(nx) * ny;
    // Sized before the loop because section writes through a raw pointer and cannot grow the
    // vector.
    r.product.resize(a.size());
    for (int t = 0; t < nt; ++t)
        for (int z = 0; z < nz; ++z) {
            const long off = size * (z + long(nz) * t);
            regioncoloc::section(a.data() + off, b.data() + off, size, t1, t2, s,
                                 regioncoloc::label_base(nx, ny, nz, z, t), r.sums, &r.points,
                                 r.product.data() + off);
            // Added once the section is written, so the zeros of rejected pixels count towards the
            // range as well.
            r.range.add(r.product.data() + off, size);
        }
    return r;
}

// Raw 32-bit floats with no header, which is the layout np.fromfile expects with dtype float32.
void save(const std::string& path, const std::vector<float>& v) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * sizeof(float)));
}

TEST(RegionColocStats, KnownCorrelationAgainstNumpy) {
    ct_test::WorkDir dir("regioncoloc");
    const int nx = 128, ny = 128, nz = 2, nt = 4;
    const size_t n = size_t(nx) * ny * nz * nt;
    struct Case {
        double rho;
        float t1, t2;
        bool checkRho;  // thresholds below every pixel keep the generated correlation
    };
    // With thresholds of 0 the pixels, centred on 1000 with deviation 100, sit ten deviations
    // above the cut, so practically all are kept. The last case cuts through the cloud and
    // exercises the rejection path.
    for (Case c : {Case{0.0, 0, 0, true}, Case{0.5, 0, 0, true}, Case{0.9, 0, 0, true},
                   Case{0.5, 1000, 950, false}}) {
        SCOPED_TRACE(c.rho);
        // Reseeded for each case, so all cases draw the same u and v and differ only in rho and
        // the thresholds.
        std::mt19937 rng(203);
        std::normal_distribution<double> g;
        std::vector<float> a(n), b(n);
        for (size_t i = 0; i < n; ++i) {
            double u = g(rng), v = g(rng);
            a[i] = float(1000 + 100 * u);
            // Mixing independent unit normals this way keeps b's deviation at 100 while giving it
            // correlation rho with a. For rho 0.9 the weights are 0.9 and about 0.436.
            b[i] = float(1000 + 100 * (c.rho * u + std::sqrt(1 - c.rho * c.rho) * v));
        }
        // 1500 * 1500 / 65535 is about 34.33. The six decimals of to_string are enough for the
        // script to recover the same float, as neighbouring floats there lie about 4e-6 apart.
        const float s = regioncoloc::product_scale(1500, 1500, 6);
        Result r = run(a, b, nx, ny, nz, nt, c.t1, c.t2, s);
        save(dir.file("a.f32"), a);
        save(dir.file("b.f32"), b);
        save(dir.file("p.f32"), r.product);
        // The script repeats the selection, fit and product independently from the saved arrays.
        // It joins file names straight onto d, so the directory text has to end in a slash. The
        // kept indices into the flat arrays serve as the expected labels.
        ct_test::write_file(
            dir.file("ref.py"),
            "import numpy as np\n"
            "d = '" +
                dir.file("") +
                "'\n"
                "a = np.fromfile(d + 'a.f32', dtype=np.float32)\n"
                "b = np.fromfile(d + 'b.f32', dtype=np.float32)\n"
                "p = np.fromfile(d + 'p.f32', dtype=np.float32)\n"
                "t1, t2, s = np.float32(" +
                std::to_string(c.t1) + "), np.float32(" + std::to_string(c.t2) + "), np.float32(" +
                std::to_string(s) +
                ")\n"
                "k = (a >= t1) & (b >= t2)\n"
                "x, y = a[k].astype(np.float64), b[k].astype(np.float64)\n"
                "r = np.corrcoef(x, y)[0, 1]\n"
                "m, q = np.polyfit(x, y, 1)\n"
                "ref = np.where(k, np.maximum((a - t1) * (b - t2) / s, 0), 0).astype(np.float32)\n"
                "bad = int(np.count_nonzero(np.abs(ref - p) > 1e-6 * np.maximum(1, np.abs(ref))))\n"
                "ids = np.nonzero(k)[0]\n"
                "open(d + 'ref.txt', 'w').write('%d %.17g %.17g %.17g %d %d %d\\n' % "
                "(k.sum(), r, m, q, bad, ids[0], ids[-1]))\n");
        ASSERT_EQ(
            ct_test::run_program({"/usr/bin/python3", dir.file("ref.py")}, dir.file("py.log")), 0);
        // These stay 0 if the reference file cannot be read, and the check on kept then stops the
        // test.
        long kept = 0, bad = 0, first = 0, last = 0;
        double rr = 0, slope = 0, intercept = 0;
        std::ifstream(dir.file("ref.txt")) >> kept >> rr >> slope >> intercept >> bad >> first >>
            last;
        ASSERT_GT(kept, 1000);
        EXPECT_EQ(long(r.sums.n), kept);
        // Fatal on mismatch, because front and back below need a non-empty vector.
        ASSERT_EQ(long(r.points.size()), kept);
        // Labels run over the region plane, then Z, then time.
        EXPECT_EQ(r.points.front().label, first);
        EXPECT_EQ(r.points.back().label, last);
        EXPECT_EQ(bad, 0);
        const double pr = coloc::pearson(r.sums);
        EXPECT_NEAR(pr, rr, 1e-9);
        // Over 131072 samples the standard error of the correlation is at most about 0.003, so
        // 0.01 leaves room for chance. The thresholded case is held to numpy's value only.
        if (c.checkRho) {
            EXPECT_NEAR(pr, c.rho, 0.01);
        }
        Line l = regioncoloc::regression(r.sums);
        ASSERT_TRUE(l.valid);
        // The tolerance is relative for magnitudes above 1 and absolute below, so a slope near 0,
        // as with rho 0, is not held to an impossibly small error.
        EXPECT_NEAR(l.slope, slope, 1e-6 * std::max(1.0, std::fabs(slope)));
        EXPECT_NEAR(l.intercept, intercept, 1e-6 * std::max(1.0, std::fabs(intercept)));
    }
}

TEST(RegionColocStats, ThresholdsAboveEveryPixel) {
    std::vector<float> a(6 * 5, 10.f), b(6 * 5, 20.f);
    // The one pixel that differs; the threshold of 11 further down keeps it alone, giving n = 1.
    a[7] = 11;
    Result r = run(a, b, 6, 5, 1, 1, 100, 100, 1);
    EXPECT_EQ(r.sums.n, 0);
    EXPECT_TRUE(r.points.empty());
    for (float v : r.product) EXPECT_EQ(v, 0.f);
    EXPECT_FALSE(regioncoloc::regression(r.sums).valid);
    // A single kept pixel, and pixels all of one value, give no line either.
    EXPECT_FALSE(regioncoloc::regression(run(a, b, 6, 5, 1, 1, 11, 0, 1).sums).valid);
    std::vector<float> flat(30, 3.f);
    // All x equal 3, so Sxx = 270 - 90 * 90 / 30 = 0 and no slope can be formed.
    EXPECT_FALSE(regioncoloc::regression(run(flat, b, 6, 5, 1, 1, 0, 0, 1).sums).valid);
    // Started at -1 so that the expected 0 and 1 can only come from scaling.
    float lo = -1, hi = -1;
    r.range.scaling(&lo, &hi);
    EXPECT_EQ(lo, 0.f);
    EXPECT_EQ(hi, 1.f);
    EXPECT_EQ(r.range.sum, 0.0);
}

// The range is used in two steps: a single repeated value widens to 0 to 4, then further values
// replace that with the true 1 to 9. The sum runs on across both calls, 8 + 10 = 18.
TEST(RegionColocStats, ProductRangeAndScale) {
    regioncoloc::ProductRange range;
    const float one[] = {4, 4};
    range.add(one, 2);
    float lo = 0, hi = 0;
    range.scaling(&lo, &hi);
    EXPECT_EQ(lo, 0.f);
    EXPECT_EQ(hi, 4.f);
    const float more[] = {1, 9};
    range.add(more, 2);
    range.scaling(&lo, &hi);
    EXPECT_EQ(lo, 1.f);
    EXPECT_EQ(hi, 9.f);
    EXPECT_EQ(range.sum, 18.0);
    struct Case {
        int mode;
        float scale;
    };
    // Mode 2 has no full scale of its own and takes the default branch, leaving 200 * 100
    // undivided.
    for (Case c : {Case{0, 200.f * 100 / 255}, Case{1, 200.f * 100 / 32767},
                   Case{6, 200.f * 100 / 65535}, Case{2, 20000.f}})
        EXPECT_FLOAT_EQ(regioncoloc::product_scale(200, 100, c.mode), c.scale) << c.mode;
}

TEST(RegionColocRules, TimePointsBoxesAndColours) {
    EXPECT_EQ(regioncoloc::time_points(0, 9, 3), (std::vector<int>{0, 3, 6, 9}));
    EXPECT_EQ(regioncoloc::time_points(4, 4, 3), (std::vector<int>{4}));
    EXPECT_EQ(regioncoloc::time_points(1, 3, 0), (std::vector<int>{1, 2, 3}));
    // The end need not be hit: after 6 the next step would be 10, beyond 8.
    EXPECT_EQ(regioncoloc::time_points(2, 8, 4), (std::vector<int>{2, 6}));
    // Even sizes round up to the next odd one, odd sizes stay, and 0 becomes 1.
    for (auto [in, out] : {std::pair{4, 5}, {5, 5}, {0, 1}, {9, 9}, {10, 11}})
        EXPECT_EQ(regioncoloc::odd_box(in), out) << in;
    struct Case {
        int first, second, third;
    };
    // All six ordered pairs of different codes; the three codes add up to 7, so the third is 7
    // minus the other two.
    for (Case c :
         {Case{1, 2, 4}, Case{1, 4, 2}, Case{2, 1, 4}, Case{2, 4, 1}, Case{4, 2, 1}, Case{4, 1, 2}})
        EXPECT_EQ(regioncoloc::third_colour(c.first, c.second), c.third)
            << c.first << " " << c.second;
}

}  // namespace
