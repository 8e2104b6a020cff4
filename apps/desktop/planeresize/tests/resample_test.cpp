// The resampling against an independent numpy version of its transform and
// quadratic rule, the output header, and the rules that keep sizes and
// factors in step.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "resample.hpp"

namespace {

using planeresize::Header;
using planeresize::Matrix;
using planeresize::Options;
using planeresize::Region;

// X and Y steps differ, so mixing up the axes changes the result. Cell over sampling agrees with
// spacing in both, because OutputHeader takes the pixel size from the cell but scales the spacing
// separately.
Header input_header(int nx, int ny) {
    Header h{};
    h.size[0] = nx;
    h.size[1] = ny;
    h.size[2] = 1;
    h.sampling[0] = nx;
    h.sampling[1] = ny;
    h.sampling[2] = 1;
    // 0.1 x 0.12 per pixel by cell.
    h.cell[0] = 0.1f * float(nx);
    h.cell[1] = 0.12f * float(ny);
    h.cell[2] = 1;
    h.cell[3] = h.cell[4] = h.cell[5] = 90;
    h.spacing[0] = 0.1f;
    h.spacing[1] = 0.12f;
    // Need not agree with cell[2]: OutputHeader copies the Z values without calculating with them.
    h.spacing[2] = 0.3f;
    return h;
}

// Waves plus a sawtooth of 0 to 10, which gives neighbouring pixels uneven steps. Values stay at
// 60 or above (100 - 40 + 0), so a pixel from inside the section is never mistaken for the 0
// written outside it.
std::vector<float> smooth_section(int w, int h) {
    std::vector<float> v(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            v[size_t(y) * size_t(w) + size_t(x)] =
                100.0f + 40.0f * std::sin(0.21f * float(x)) * std::cos(0.17f * float(y)) +
                float((x * 13 + y * 7) % 11);
    return v;
}

struct Resampled {
    std::vector<float> out;
    float stats[3] = {0, 0, 0};
};

// OutputHeader has to run first because it fills the matrix; its header is dropped here. The
// section holds only the region's pixels, width x height of them, not the whole input.
Resampled resample(const Options& o, const Header& in, const Region& r,
                   const std::vector<float>& section) {
    Matrix m;
    planeresize::OutputHeader(o, in, m);
    Resampled res;
    // Filled with -1, which neither the sections used here nor the outside zeros produce, so a
    // pixel that Resample fails to write shows up in the comparisons.
    res.out.assign(size_t(o.outSize[0]) * size_t(o.outSize[1]), -1.0f);
    planeresize::Resample(o, m, r, section.data(), res.out.data(), res.stats);
    return res;
}

// Passes the section to the Python script as raw floats in a file and reads the result back the
// same way. The arguments repeat what Resample works from, including the centre relative to the
// region's start.
std::vector<float> reference(const Options& o, const Header& in, const Region& r,
                             const std::vector<float>& section) {
    ct_test::WorkDir dir{"rsp"};
    const std::string src = dir.file("in.raw"), dst = dir.file("out.raw");
    FILE* fp = std::fopen(src.c_str(), "wb");
    std::fwrite(section.data(), sizeof(float), section.size(), fp);
    std::fclose(fp);
    char cmd[1400];
    // Nine significant digits bring a float back exactly, so both sides compute from the same
    // inputs.
    std::snprintf(cmd, sizeof cmd,
                  "/usr/bin/python3 %s %s %s %d %d %d %d %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g "
                  "%.9g %.9g",
                  RESAMPLE_REFERENCE_PY, src.c_str(), dst.c_str(), r.width(), r.height(),
                  o.outSize[0], o.outSize[1], double(in.cell[0] / float(in.sampling[0])),
                  double(in.cell[1] / float(in.sampling[1])), double(o.mag[0]), double(o.mag[1]),
                  double(o.rotation), double(o.angle), double(o.shift[0]), double(o.shift[1]),
                  double(o.centre[0] - float(r.x0)), double(o.centre[1] - float(r.y0)));
    EXPECT_EQ(std::system(cmd), 0) << cmd;
    std::vector<float> ref(size_t(o.outSize[0]) * size_t(o.outSize[1]));
    fp = std::fopen(dst.c_str(), "rb");
    // The empty vector makes the caller's size comparison fail instead of comparing pixels that
    // were never read.
    if (!fp) return {};
    size_t got = std::fread(ref.data(), sizeof(float), ref.size(), fp);
    std::fclose(fp);
    EXPECT_EQ(got, ref.size());
    return ref;
}

TEST(PlaneResize, SectionsMatchTheNumpyReference) {
    struct Case {
        const char* what;
        Region region;
        float rotation, angle, magx, magy, shiftx, shifty;
    };
    // The cases add one difficulty after another: rotation, unequal factors, a region away from
    // the origin with skewed axes, and odd sizes. In the last one 31 x 1.25 = 38.75 is cut to 38
    // columns and 27 x 0.9 = 24.3 to 24 rows.
    const Case cases[] = {
        {"rotation 30, magnification 1.5", {0, 63, 0, 47}, 30, 90, 1.5f, 1.5f, 0, 0},
        {"magnification 2 in X", {0, 39, 0, 29}, 0, 90, 2, 1, 0, 0},
        {"reduction, shift and skewed axes", {5, 54, 3, 44}, -12.5f, 75, 0.7f, 0.8f, 3.3f, -2.1f},
        {"odd region, rotation -60", {2, 32, 1, 27}, -60, 90, 1.25f, 0.9f, -1.4f, 0.6f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Header in = input_header(80, 60);
        Options o;
        o.rotation = c.rotation;
        o.angle = c.angle;
        o.mag[0] = c.magx;
        o.mag[1] = c.magy;
        o.shift[0] = c.shiftx;
        o.shift[1] = c.shifty;
        // Comes after the factors are set, since it derives outSize and centre from them; both
        // resample and reference read these.
        planeresize::NewMag(o, c.region);
        const std::vector<float> section = smooth_section(c.region.width(), c.region.height());
        Resampled got = resample(o, in, c.region, section);
        std::vector<float> ref = reference(o, in, c.region, section);
        ASSERT_EQ(ref.size(), got.out.size());
        int bad = 0;
        double sum = 0;
        for (size_t i = 0; i < ref.size(); ++i) {
            sum += got.out[i];
            // Relative for large values and at least 1e-4 absolute, so the zeros outside the
            // region do not demand exact equality. The count goes up on each mismatch, but only
            // the first four are printed.
            if (std::fabs(got.out[i] - ref[i]) > 1e-4f * std::max(std::fabs(ref[i]), 1.0f) &&
                ++bad < 5)
                ADD_FAILURE() << "pixel " << i << ": " << got.out[i] << " vs " << ref[i];
        }
        EXPECT_EQ(bad, 0);
        // Checks the reported sum against the pixels actually written, not against the reference.
        EXPECT_NEAR(got.stats[2], sum, 1e-3 * std::fabs(sum));
    }
}

TEST(PlaneResize, IdentityReproducesAnEvenRegion) {
    // Even sizes matter here: the centre uses the integer half of the width and Resample the float
    // half. Both are 16 for 32, but 15 and 15.5 for 31, which would move each pixel by half a
    // pixel.
    const Region r{4, 35, 2, 25};  // 32 x 24
    Options o;
    planeresize::NewArea(o, r);
    ASSERT_EQ(o.outSize[0], 32);
    ASSERT_EQ(o.outSize[1], 24);
    const std::vector<float> section = smooth_section(32, 24);
    Resampled got = resample(o, input_header(64, 48), r, section);
    // Every output pixel lands on its input pixel up to the single-precision
    // cosine of 90 degrees (about 4e-8), so only rounding remains.
    ASSERT_EQ(got.out.size(), section.size());
    for (size_t i = 0; i < section.size(); ++i)
        ASSERT_NEAR(got.out[i], section[i], 1e-5f * section[i]) << "pixel " << i;
}

// The corner at (-20, -20) from the centre turns to a coordinate 20 x (0.866 + 0.5) = 27.3 away,
// past the 20 pixels the region reaches, so it must stay 0.
TEST(PlaneResize, RotationLeavesTheOutsideCornersZero) {
    const Region r{0, 39, 0, 39};
    Options o;
    o.rotation = 30;
    planeresize::NewArea(o, r);
    std::vector<float> section(40 * 40, 500.0f);
    Resampled got = resample(o, input_header(40, 40), r, section);
    const int n = o.outSize[0];
    for (size_t i :
         {size_t(0), size_t(n - 1), size_t(n) * size_t(n - 1), size_t(n) * size_t(n) - 1})
        EXPECT_EQ(got.out[i], 0.0f) << "corner " << i;
    // Index n / 2 is k = 21, where dx and dy are 0. It lands on the centre, and in a constant
    // section all the difference terms vanish, so the value is exact.
    EXPECT_EQ(got.out[size_t(n / 2) * size_t(n) + size_t(n / 2)], 500.0f);
}

TEST(PlaneResize, ConstantSectionReportsARangeOfAThousandth) {
    const Region r{0, 15, 0, 15};
    Options o;
    planeresize::NewArea(o, r);
    // With equal neighbours the interpolation adds nothing and each output pixel is exactly 7. The
    // sum 7 x 256 = 1792 is exact in a float too, which allows the equality checks below.
    std::vector<float> section(16 * 16, 7.0f);
    Resampled got = resample(o, input_header(16, 16), r, section);
    EXPECT_EQ(got.stats[0], 7.0f);
    EXPECT_EQ(got.stats[1], 7.0f + 0.001f);
    EXPECT_EQ(got.stats[2], 7.0f * 256);
}

TEST(PlaneResize, MagnificationSetsSizeSpacingAndCell) {
    const Region r{0, 99, 0, 49};
    const Header in = input_header(100, 50);
    Options o;
    // Only X is doubled: 200 pixels of 0.05 still span 10, so the spacing halves while the cell
    // length stays.
    o.mag[0] = 2;
    planeresize::NewMag(o, r);
    EXPECT_EQ(o.outSize[0], 200);
    EXPECT_EQ(o.outSize[1], 50);
    EXPECT_EQ(o.reduction[0], 0.5f);
    Matrix m;
    Header out = planeresize::OutputHeader(o, in, m);
    EXPECT_EQ(out.size[0], 200);
    EXPECT_EQ(out.size[1], 50);
    EXPECT_FLOAT_EQ(out.spacing[0], in.spacing[0] / 2);
    EXPECT_FLOAT_EQ(out.spacing[1], in.spacing[1]);
    EXPECT_FLOAT_EQ(out.cell[0], in.cell[0]);
    EXPECT_FLOAT_EQ(m.m11, 2.0f);
    EXPECT_FLOAT_EQ(m.m22, 1.0f);
    EXPECT_NEAR(m.m12, 0.0f, 1e-5f);

    // Keep Cell Dimensions leaves cell and spacing; gamma follows the dialog.
    o.keepCell = 1;
    o.angle = 80;
    out = planeresize::OutputHeader(o, in, m);
    EXPECT_EQ(out.spacing[0], in.spacing[0]);
    EXPECT_EQ(out.cell[0], in.cell[0]);
    EXPECT_EQ(out.cell[5], 80.0f);
}

// One Options goes through all the steps, and each step starts from what the one before left
// behind, so their order is part of the test.
TEST(PlaneResize, FactorsAndSizesStayInStep) {
    const Region r{10, 59, 20, 59};  // 50 x 40
    Options o;
    o.reduction[0] = 0;
    o.reduction[1] = 4;
    planeresize::NewReduction(o, r);
    EXPECT_EQ(o.reduction[0], 1.0f);
    EXPECT_EQ(o.mag[0], 1.0f);
    EXPECT_EQ(o.mag[1], 0.25f);
    EXPECT_EQ(o.outSize[0], 50);
    EXPECT_EQ(o.outSize[1], 10);
    // 10 + 50 / 2 = 35 and 20 + 40 / 2 = 40: the middle of the region in coordinates of the whole
    // input.
    EXPECT_EQ(o.centre[0], 35.0f);
    EXPECT_EQ(o.centre[1], 40.0f);

    o.mag[0] = 0;
    planeresize::NewMag(o, r);
    EXPECT_EQ(o.mag[0], 1.0f);

    o.outSize[0] = 152;
    o.outSize[1] = 40;
    planeresize::NewDim(o, r);
    EXPECT_EQ(o.mag[0], 152.0f / 50.0f);
    EXPECT_EQ(o.mag[1], 1.0f);
    EXPECT_EQ(o.reduction[0], 1.0f / (152.0f / 50.0f));

    // The factor 3.04 from NewDim survives a new input: 101 x 3.04 = 307.04 is cut to 307. The
    // centre follows the input's 101 x 77, not the region's 48 x 57.
    planeresize::NewInput(o, 101, 77, Region{3, 50, 4, 60}, 88.5f);
    EXPECT_EQ(o.angle, 88.5f);
    EXPECT_EQ(o.outSize[0], int(101 * (152.0f / 50.0f)));
    EXPECT_EQ(o.centre[0], float(50 + 3));
    EXPECT_EQ(o.centre[1], float(38 + 4));
}

}  // namespace

namespace {

// Magnifications whose sizes pass the int range are held at its ends, and
// only sizes above 0 whose section fits are resampled into.
TEST(PlaneResize, OutputSizesOutsideTheSaneRangeAreRefused) {
    // At 100 x 50 the factors turn directly into the sizes listed: 231.7 x 100 and 463.4 x 50 are
    // both 23170. Its square is 536848900, within the limit, while 23171 squared is 536895241.
    const Region r{0, 99, 0, 49};
    struct Case {
        float mag[2];
        int size[2];
        bool refused;
    } cases[] = {
        {{1, 1}, {100, 50}, false},
        {{-2, 1}, {-200, 50}, true},
        {{0.001f, 1}, {0, 50}, true},
        {{1e30f, 1}, {INT32_MAX, 50}, true},
        {{-1e30f, 1}, {INT32_MIN, 50}, true},
        {{1000, 1000}, {100000, 50000}, true},
        // 536870911 pixels at most: 23170 x 23170 fits, 23171 x 23171 does not.
        {{231.7f, 463.4f}, {23170, 23170}, false},
        {{231.71f, 463.42f}, {23171, 23171}, true},
    };
    for (const Case& c : cases) {
        Options o;
        o.mag[0] = c.mag[0];
        o.mag[1] = c.mag[1];
        // NewMag replaces only a factor of 0, so negative and huge ones reach the size, and
        // OutputSizeRefusal has to catch them there.
        planeresize::NewMag(o, r);
        EXPECT_EQ(o.outSize[0], c.size[0]) << c.mag[0];
        EXPECT_EQ(o.outSize[1], c.size[1]) << c.mag[1];
        EXPECT_EQ(!planeresize::OutputSizeRefusal(o).empty(), c.refused) << c.mag[0];
    }
}

}  // namespace
