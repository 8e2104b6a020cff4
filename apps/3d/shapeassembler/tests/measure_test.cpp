// Polygon and object statistics, the table rows and the object list text.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "shapeassembler/measure.h"

using namespace shapeassembler;

namespace {

// z differs from x and y, so a mix-up with the section spacing would show in the expected rows.
const float kSpacing[3] = {0.1f, 0.1f, 0.2f};

// Compares measure_polygon() with sums built up separately over a disc of pixels.
TEST(ShapeMeasure, PolygonStatisticsMatchTheMaskedPixels) {
    const int nx = 32, ny = 24;
    std::vector<float> section(size_t(nx * ny));
    // Whole values from 0 to 12 that vary across the image, so weighted and plain sums differ.
    for (int i = 0; i < nx * ny; ++i) section[size_t(i)] = float((i * 7) % 13);
    std::vector<int> pixels;
    double n = 0, I = 0, xs = 0, ys = 0, xv = 0, yv = 0;
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
            if ((x - 12.3) * (x - 12.3) + (y - 9.6) * (y - 9.6) <= 30) {
                // Pixels are row-major indices: x = 12, y = 10 is 10 * 32 + 12 = 332. The loop
                // order makes the list ascending.
                pixels.push_back(y * nx + x);
                const double v = section[size_t(y * nx + x)];
                n += 1;
                I += v;
                xs += x;
                ys += y;
                xv += x * v;
                yv += y * v;
            }
    PolygonStats s = measure_polygon(pixels, section.data(), nx);
    EXPECT_EQ(s.pixels, int(n));
    EXPECT_NEAR(s.sum, I, 1e-3);
    // x and y are plain coordinate sums, while xv and yv are weighted by the pixel value. None is
    // divided by the count yet.
    EXPECT_NEAR(s.x, xs, 1e-3);
    EXPECT_NEAR(s.y, ys, 1e-3);
    EXPECT_NEAR(s.xv, xv, 1e-2);
    EXPECT_NEAR(s.yv, yv, 1e-2);
    // A negative index is counted and adds nothing.
    PolygonStats with_gap = measure_polygon({-1, 0}, section.data(), nx);
    EXPECT_EQ(with_gap.pixels, 2);
    EXPECT_EQ(with_gap.sum, section[0]);
}

TEST(ShapeMeasure, TableRows) {
    // A 2 x 2 square of 10 at x 3..4, y 5..6.
    std::vector<float> section(100, 0.0f);
    // In a 10-wide image 53 is x = 3, y = 5 and 64 is x = 4, y = 6.
    std::vector<int> px = {53, 54, 63, 64};
    for (int i : px) section[size_t(i)] = 10;
    PolygonStats s = measure_polygon(px, section.data(), 10);
    // The area is 4 * 0.1 * 0.1 = 0.04 and the centre is 3.5 * 0.1 = 0.35 by 5.5 * 0.1 = 0.55.
    // With equal values the weighted centre is the same.
    EXPECT_EQ(table2d_row(2, 1, s, kSpacing),
              "  3   1      4           40    0.04    0.35  0.55    0.35  0.55\n");
    // The member is given as z, section, polygon. Its volume is 4 * 0.1 * 0.1 * 0.2 = 0.008 and
    // its z is 2 * 0.2 = 0.40.
    BuiltObject one{7, {{2, 2, 1}}};
    ObjectSums sums = object_sums({&one}, [&](int, int) { return &s; });
    // One section: the volume is n dx dy dz.
    EXPECT_EQ(table3d_row(7, sums, kSpacing),
              "  7        4           40     0.008    0.35  0.55  0.40    0.35  0.55  0.40 \n");
}

TEST(ShapeMeasure, SectionsBetweenMembersAreInterpolated) {
    PolygonStats a, b;
    a.pixels = 100;
    a.sum = 100;
    b.pixels = 40;
    b.sum = 40;
    // Section numbers 12 and 14 differ from z = 2 and 4, so the test tells apart looking up by
    // section and interpolating over z.
    BuiltObject o{1, {{2, 12, 1}, {4, 14, 1}}};
    ObjectSums s = object_sums({&o}, [&](int section, int) { return section == 12 ? &a : &b; });
    // The skipped z = 3 counts as the mean of its neighbours, (100 + 40) / 2 = 70, which makes 100
    // + 70 + 40 = 210.
    EXPECT_EQ(s.pixels, 210);
    const double centroid_z = s.z / double(s.pixels);
    EXPECT_NEAR(centroid_z, (2 * 100 + 3 * 70 + 4 * 40) / 210.0, 1e-9);
    // The centroid is 570 / 210, about 2.71: the larger lower member pulls it below the middle.
    EXPECT_LT(centroid_z, 3);
}

TEST(ShapeMeasure, ObjectListRoundTripsWithItsZStart) {
    ObjectLists lists;
    // Object 4 has no members and does not come back, hence the count of 3 below and the two
    // objects for the first pair.
    lists[{0, 0}] = {BuiltObject{1, {{0, 0, 1}, {1, 1, 2}}}, BuiltObject{3, {{1, 1, 1}}},
                     BuiltObject{4, {}}};
    lists[{1, 0}] = {BuiltObject{2, {{2, 12, 1}}}};
    const std::vector<PairKey> pairs = {{0, 0}, {1, 0}, {2, 0}};
    // Wave 1 starts at section 10, so z = 2 there is section 12. The text carries z and the
    // polygon number, and reading gets the section back through this function.
    auto section_of = [](int z, int w, int) { return z + 10 * w; };
    // The offset is added on writing and taken off on reading: member z = 1 with polygon 2 is
    // written as "section 1 2", then as "section 5 2", and reads back as 1 both times.
    for (int z_start : {0, 4}) {
        const std::string text = write_object_list(pairs, lists, z_start);
        EXPECT_EQ(object_list_kind(text), ListKind::Object);
        EXPECT_NE(text.find("section " + std::to_string(1 + z_start) + " 2\n"), std::string::npos)
            << text;
        // A pair without objects still gets its heading.
        EXPECT_NE(text.find("wave 2 time 0\nend\n"), std::string::npos) << text;
        ObjectLists read;
        EXPECT_EQ(read_object_list(text, z_start, section_of, read), 3);
        ASSERT_EQ(read[PairKey(0, 0)].size(), 2u);
        for (int k = 0; k < 2; ++k) {
            const BuiltObject& got = read[PairKey(0, 0)][size_t(k)];
            const BuiltObject& want = lists[PairKey(0, 0)][size_t(k)];
            EXPECT_EQ(got.number, want.number);
            ASSERT_EQ(got.members.size(), want.members.size());
            for (size_t m = 0; m < got.members.size(); ++m) {
                EXPECT_EQ(got.members[m].z, want.members[m].z);
                EXPECT_EQ(got.members[m].section, want.members[m].section);
                EXPECT_EQ(got.members[m].polygon, want.members[m].polygon);
            }
        }
        ASSERT_EQ(read[PairKey(1, 0)].size(), 1u);
        EXPECT_EQ(read[PairKey(1, 0)][0].members[0].section, 12);
        EXPECT_TRUE(read[PairKey(2, 0)].empty());
    }
}

TEST(ShapeMeasure, ListKindsAndRepeatedSections) {
    EXPECT_EQ(object_list_kind("#POLYGON_FILE\n"), ListKind::Polygon);
    EXPECT_EQ(object_list_kind("#MODEL_FILE\n"), ListKind::Model);
    // A wave line alone does not identify the file; the kind depends on the identifier.
    EXPECT_EQ(object_list_kind("wave 0 time 0\n"), ListKind::Unknown);
    ObjectLists read;
    // Sections arrive as 3, 1, 3, so this covers both the sorting by z and the repeat of a section
    // within one object.
    const std::string text =
        "#OBJECT_FILE\nwave 0 time 0\nobject 5\nsection 3 1\nsection 1 2\nsection 3 4\nend\n";
    EXPECT_EQ(read_object_list(
                  text, 0, [](int z, int, int) { return z; }, read),
              1);
    const auto& members = read[PairKey(0, 0)][0].members;
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].z, 1);
    EXPECT_EQ(members[1].z, 3);
    EXPECT_EQ(members[1].polygon, 4);  // the later member of section 3 replaces the first
}

}  // namespace
