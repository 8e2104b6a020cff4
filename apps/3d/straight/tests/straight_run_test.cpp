// Straight's object table, model points and the layouts of its methods.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "straight/straight_model.h"
#include "straight/straight_run.h"

using namespace straight;

namespace {

// Checks how traced models are read, from a text file and from linked frames in memory, and how
// output sizes, band rows, slice sums and bounding boxes follow from object tables and pixels. The
// file tests write a small model into a working directory, list its objects and then ask a reader
// for their points. The shared-model test links frames, objects and points by hand, and the layout
// tests fill their tables directly. write_model can hand its path straight to a reader because the
// temporary stream is closed at the end of its statement.
std::string write_model(ct_test::WorkDir& dir, const std::string& text) {
    const std::string path = dir.file("lines.MOD");
    std::ofstream(path) << text;
    return path;
}

TEST(StraightModelFile, ListAndPointsSkipOtherLines) {
    ct_test::WorkDir dir;
    // With the 28 characters before it, the label puts "point 9" at offset 123 of the same line. A
    // reader that split long lines there would take the rest as a new point at (50, 50, 50).
    const std::string label(95, 'x');
    const std::string path = write_model(dir,
                                         "#MODEL_FILE\n"
                                         "# object  obj_num  color  thickness  displayed\n"
                                         "wave 0 time 0\n"
                                         "object 4 1 1 1\n"
                                         "point 1 0.0 0.0 0.0 0 0\n"
                                         "point 2 0.0 0.0 0.0 0 0\n"
                                         "point 3 3.0 0.0 0.0 0 1 1.0 " +
                                             label +
                                             "point 9 50 50 50 0 0\n"
                                             "branch 3 3.0 1.0 0.0 0 0\n"
                                             "bp 1 3.0 2.0 0.0 0 0\n"
                                             "point 4 3.0 4.0 0.0 0 0\n"
                                             "dot 1 1 1\n"
                                             "object 7 2 1 1\n"
                                             "vert 1 1 1\n"
                                             "object 9 2 1 1\n"
                                             "point 1 1.0 1.0 1.0 0 0\n"
                                             "point 2 1.0 1.0 3.5 0 0\n"
                                             "end\n"
                                             "object 11 1 1 1\n");
    std::vector<ObjectEntry> table;
    // At a step of 0.5, object 4 has 3 / 0.5 + 4 / 0.5 = 6 + 8 = 14 slices and object 9 has 2.5 /
    // 0.5 = 5. Object 7 has no point lines, so it stays in the table with 0 slices, while object
    // 11 comes after "end" and is not listed.
    ASSERT_TRUE(read_model_object_list(path, 0.5f, table));
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].number, 4);
    EXPECT_EQ(table[0].slice_count, 14);  // 3 um then 4 um; branch lines skipped
    EXPECT_EQ(table[1].number, 7);
    EXPECT_EQ(table[1].slice_count, 0);
    EXPECT_EQ(table[2].slice_count, 5);
    // The model text gives neither value in these terms: a listed object starts out chosen and 13
    // wide.
    for (const ObjectEntry& e : table) {
        EXPECT_EQ(e.chosen, 1);
        EXPECT_EQ(e.width, 13);
    }

    ModelPointReader reader(path);
    // A point that repeats the one before it counts once; the main chain
    // goes on after a branch.
    EXPECT_EQ(reader.points(4), (std::vector<float>{0, 0, 0, 3, 0, 0, 3, 4, 0}));
    // An object without points gives an empty list, just as one that is not found does.
    EXPECT_TRUE(reader.points(7).empty());
    EXPECT_EQ(reader.points(9), (std::vector<float>{1, 1, 1, 1, 1, 3.5f}));
    EXPECT_TRUE(reader.points(11).empty());  // after "end"
    // The next request opens the file again.
    EXPECT_EQ(reader.points(9).size(), 6u);
    reader.close();

    // Starts as true so that the check below proves the call itself wrote false.
    bool opened = true;
    ModelPointReader missing(dir.file("none.MOD"));
    EXPECT_TRUE(missing.points(1, &opened).empty());
    EXPECT_FALSE(opened);
    EXPECT_FALSE(read_model_object_list(dir.file("none.MOD"), 0.5f, table));
}

TEST(StraightModelFile, ObjectOfSixHundredPointsUsesFirstFiveHundred) {
    ct_test::WorkDir dir;
    std::string text = "#MODEL_FILE\nobject 1 1 1 1\n";
    // The points lie 1 apart along x, from 0 to 599, so that an index and its coordinate agree.
    for (int i = 0; i < 600; ++i)
        text += "point " + std::to_string(i + 1) + " " + std::to_string(i) + ".0 0.0 0.0 0 0\n";
    text += "object 2 1 1 1\npoint 1 0 0 0 0 0\npoint 2 0 2 0 0 0\n";
    const std::string path = write_model(dir, text);
    std::vector<ObjectEntry> table;
    ASSERT_TRUE(read_model_object_list(path, 1.0f, table));
    ASSERT_EQ(table.size(), 2u);
    // 500 points span 499 steps of length 1; all 600 would give 599.
    EXPECT_EQ(table[0].slice_count, 499);
    ModelPointReader reader(path);
    std::vector<float> pts = reader.points(1);
    // Three floats a point: 500 * 3 = 1500. The x of the last point kept, at index 3 * 499, is
    // 499.
    ASSERT_EQ(pts.size(), 1500u);
    EXPECT_EQ(pts[3 * 499], 499.0f);
    // The 100 points left over from object 1 must be passed by without being counted as part of
    // object 2.
    EXPECT_EQ(reader.points(2).size(), 6u);
}

TEST(StraightModelFile, SharedModelListsTracedObjectsOnly) {
    std::vector<ModelFrame> frames(2);
    std::vector<ModelObject> objects(3);
    std::vector<ModelPoint> points(5);
    // Links that are not set below stay null and so end their lists.
    std::memset(frames.data(), 0, sizeof(ModelFrame) * frames.size());
    std::memset(objects.data(), 0, sizeof(ModelObject) * objects.size());
    std::memset(points.data(), 0, sizeof(ModelPoint) * points.size());
    frames[0].next_frame = &frames[1];
    frames[0].first_object = &objects[0];
    objects[0].next_object = &objects[1];
    frames[1].first_object = &objects[2];
    objects[0] = {};
    objects[0].kind = 1;
    objects[0].number = 3;
    // Set again because the assignment of {} above cleared the link made earlier.
    objects[0].next_object = &objects[1];
    objects[1].kind = 4;
    objects[1].number = 5;
    objects[2].kind = 2;
    objects[2].number = 8;
    // The third point repeats the second. The path is 2 + 3 = 5 long, so 5 slices at a step of 1,
    // and the repeat is dropped from the point list.
    const float xyz[5][3] = {{0, 0, 0}, {2, 0, 0}, {2, 0, 0}, {2, 3, 0}, {1, 1, 1}};
    for (int i = 0; i < 5; ++i) {
        points[size_t(i)].x = xyz[i][0];
        points[size_t(i)].y = xyz[i][1];
        points[size_t(i)].z = xyz[i][2];
    }
    points[0].next = &points[1];
    points[1].next = &points[2];
    points[2].next = &points[3];
    objects[0].first_point = &points[0];
    objects[1].first_point = &points[4];
    std::vector<ObjectEntry> table = shared_model_objects(frames.data(), 1.0f);
    // The kind 4 object is left out of the table; kinds 1 and 2 are listed, the latter from the
    // second frame and with no points at all.
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].number, 3);
    EXPECT_EQ(table[0].slice_count, 5);
    EXPECT_EQ(table[1].number, 8);
    EXPECT_EQ(table[1].slice_count, 0);
    EXPECT_EQ(shared_model_points(frames.data(), 3),
              (std::vector<float>{0, 0, 0, 2, 0, 0, 2, 3, 0}));
    // Object 5 does have a point linked to it, yet as a kind 4 object it yields none.
    EXPECT_TRUE(shared_model_points(frames.data(), 5).empty());
}

TEST(StraightLayout, MethodSizes) {
    std::vector<ObjectEntry> two(2);
    two[0].width = 13;
    two[0].slice_count = 40;
    two[1].width = 7;
    two[1].slice_count = 25;
    const Size3 input{64, 48, 10};
    // The bands are stacked with the gap between them: 13 + 3 + 7 = 23. The length is that of the
    // longest object, max(40, 25) = 40, and the depth that of the widest, 13. The tunnel layout
    // swaps length and depth, and the cookie layout keeps the input's size.
    struct Case {
        int method;
        Size3 expected;
    } cases[] = {{kStraight, {40, 23, 13}},
                 {kStraight2D, {40, 23, 1}},
                 {kTunnel, {13, 23, 40}},
                 {kCookie, {64, 48, 10}}};
    for (const Case& c : cases) {
        Size3 got = method_size(c.method, two, 3, input);
        EXPECT_EQ(got.nx, c.expected.nx) << c.method;
        EXPECT_EQ(got.ny, c.expected.ny) << c.method;
        EXPECT_EQ(got.nz, c.expected.nz) << c.method;
    }
    std::vector<ObjectEntry> three(3);
    // An object that is not chosen adds neither its width nor a gap: the height stays 23, not 21 +
    // 3 + 23 = 47.
    three[0].chosen = 0;
    three[0].width = 21;
    three[1] = two[0];
    three[2] = two[1];
    EXPECT_EQ(method_size(kStraight, three, 3, input).ny, 23);
    // A single object has no gap, and its width is the default of 13.
    std::vector<ObjectEntry> one(1);
    one[0].slice_count = 40;
    EXPECT_EQ(method_size(kStraight, one, 3, input).nx, 40);
    EXPECT_EQ(method_size(kStraight, one, 3, input).nz, 13);
    EXPECT_EQ(method_size(kTunnel, one, 3, input).nz, 40);
}

// One 40 x 40 section. vol() hands out a pointer into data, so the Plane must outlive the Volume
// and data must not be resized meanwhile.
struct Plane {
    int nx = 40, ny = 40;
    std::vector<float> data = std::vector<float>(1600);
    Volume vol() const {
        Volume v;
        v.nx = nx;
        v.ny = ny;
        v.nz = 1;
        v.sections = {data.data()};
        return v;
    }
};

TEST(StraightLayout, BandsAndSliceDataOfTwoObjectsIn2D) {
    Plane plane;
    // The value is 1 + x + y % 7, which is above 0 everywhere, so a 0 in the output can stand for
    // a pixel that was not written.
    for (int i = 0; i < 1600; ++i) plane.data[size_t(i)] = float(1 + (i % 40) + (i / 40) % 7);
    std::vector<ObjectEntry> table(2);
    table[0].number = 1;
    table[0].width = 13;
    table[1].number = 2;
    table[1].width = 7;
    const std::vector<float> a = {5, 10, 0, 9, 10, 0}, b = {5, 25, 0, 9, 25, 0};  // 5 slices
    table[0].slice_count = path_slice_count(a.data(), 2, 1.0f);
    table[1].slice_count = path_slice_count(b.data(), 2, 1.0f);
    ASSERT_EQ(table[0].slice_count, 4);
    PointSource pts = [&](const ObjectEntry& e) { return e.number == 1 ? a : b; };
    WorldMap map;
    for (int action : {1, 2}) {
        Size3 size = method_size(kStraight2D, table, 3, {40, 40, 1});
        // Room for the fifth slice: the grouping rounds it off.
        size.nx = 5;
        std::vector<std::vector<float>> out(1, std::vector<float>(size_t(size.nx * size.ny), 0.0f));
        RunStats stats;
        SliceDataOptions opts{action, 2.0f, 0};
        std::string text;
        run_band_wave(kStraight2D, table, 3, pts, plane.vol(), map, 1.0f, size, out, stats, opts,
                      &text);
        // Relies on the output having been filled with zeros before the run.
        auto row_filled = [&](int r) {
            for (int x = 0; x < size.nx; ++x)
                if (out[0][size_t(r * size.nx + x)] == 0) return false;
            return true;
        };
        // Rows 0 to 12 hold the first band, 13 to 15 the gap and 16 to 22 the second band.
        for (int r = 0; r < 23; ++r) EXPECT_EQ(row_filled(r), r < 13 || r >= 16) << r;
        // The second band's middle row is the line y = 25.
        EXPECT_FLOAT_EQ(out[0][size_t(19 * size.nx + 0)], plane.data[25 * 40 + 5]);
        // Grouped column sums of each band, as the output holds them: two
        // groups of two slices, the fifth slice's partial group left out.
        size_t at = 0;
        for (int obj = 0; obj < 2; ++obj) {
            // The second band starts at 13 + 3 = 16.
            const int y0 = obj == 0 ? 0 : 16, w = obj == 0 ? 13 : 7;
            double col[5] = {};
            for (int x = 0; x < 5; ++x)
                for (int r = 0; r < w; ++r) col[x] += out[0][size_t((y0 + r) * size.nx + x)];
            // Action 1 reports the sum of a group; action 2 divides it by the pixels in it, two
            // slices times the band's width, which gives the mean.
            const double div = action == 2 ? 2.0 * w : 1.0;
            const double e1 = (col[0] + col[1]) / div, e2 = (col[2] + col[3]) / div;
            char head[32];
            std::snprintf(head, sizeof head, "object %d\n\n", obj + 1);
            ASSERT_EQ(text.compare(at, std::strlen(head), head), 0) << text;
            at += std::strlen(head);
            double g1 = 0, g2 = 0;
            int used = 0;
            // %n stores how many characters the two numbers took, so that the text can be followed
            // exactly from one object to the next.
            ASSERT_EQ(std::sscanf(text.c_str() + at, "%lf\n%lf%n", &g1, &g2, &used), 2) << text;
            at += size_t(used);
            // The second value's newline, then the object's "\n\n".
            ASSERT_EQ(text.compare(at, 3, "\n\n\n"), 0) << text;
            at += 3;
            EXPECT_NEAR(g1, e1, 1e-3 * std::fabs(e1));
            EXPECT_NEAR(g2, e2, 1e-3 * std::fabs(e2));
        }
        // Nothing may follow the second object's block.
        EXPECT_EQ(at, text.size());
    }
}

TEST(StraightLayout, CookieBoxCoversEveryWavelength) {
    const int nx = 6, ny = 5;
    std::vector<std::vector<std::vector<float>>> waves(
        2, std::vector<std::vector<float>>(4, std::vector<float>(30, 0.0f)));
    Box none = cookie_box(waves, nx, ny);
    EXPECT_TRUE(none.empty());
    // This is x 3, y 2 in section 1, and the next is x 1, y 4 in section 3 of the other
    // wavelength. Neither alone gives the box expected below.
    waves[0][1][2 * nx + 3] = 1;
    waves[1][3][4 * nx + 1] = 2;
    // Counting this pixel would pull the minimum of x and y down to 0.
    waves[1][2][0] = -5;  // not above 0
    Box b = cookie_box(waves, nx, ny);
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b.min[0], 1);
    EXPECT_EQ(b.max[0], 3);
    EXPECT_EQ(b.min[1], 2);
    EXPECT_EQ(b.max[1], 4);
    EXPECT_EQ(b.min[2], 1);
    EXPECT_EQ(b.max[2], 3);
    // Both ends belong to the box, so sections 1 to 3 make a size of 3.
    EXPECT_EQ(b.size(2), 3);
}

}  // namespace
