// Point-array utilities and the library's fatal exit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "nn/nn.h"
#include "reference.hpp"

namespace {

// Owns an array that the library allocates or replaces through &n and &p. It is released with
// free, so arrays made by a test must come from malloc and not from new; a null p is harmless.
struct Points {
    int n = 0;
    point* p = nullptr;
    ~Points() { std::free(p); }
};

}  // namespace

TEST(PointsRead, LinesTokensAndSkips) {
    ct_test::WorkDir dir("tpts", false, false);
    const std::string path = dir.file("points.txt");
    ct_test::write_file(path,
                        "1,2;3\n"
                        "# 9 9 9\n"
                        "x 4 5\n"
                        "4\t5 6 extra\n"
                        "7\n"
                        "\n"
                        "8e0 ,  9.5abc\n");
    Points two;
    // Three lines have two leading numbers: "1,2;3", the tabbed one and the last. The comment, the
    // line starting with x, the lone 7 and the empty line are skipped.
    points_read(const_cast<char*>(path.c_str()), 2, &two.n, &two.p);
    ASSERT_EQ(two.n, 3);
    EXPECT_EQ(two.p[0].x, 1);
    EXPECT_EQ(two.p[0].y, 2);
    // With two dimensions asked for, the third number on the line is ignored and z is marked as
    // not given.
    EXPECT_TRUE(std::isnan(two.p[0].z));
    EXPECT_EQ(two.p[1].x, 4);
    EXPECT_EQ(two.p[2].x, 8);
    EXPECT_EQ(two.p[2].y, 9.5);

    Points three;
    points_read(const_cast<char*>(path.c_str()), 3, &three.n, &three.p);
    ASSERT_EQ(three.n, 2);  // the 8, 9.5 line has no z
    EXPECT_EQ(three.p[0].z, 3);
    EXPECT_EQ(three.p[1].z, 6);

    Points none;
    points_read(const_cast<char*>(path.c_str()), 4, &none.n, &none.p);
    EXPECT_EQ(none.n, 0);
    EXPECT_EQ(none.p, nullptr);
    ct_test::write_file(path, "# nothing\n");
    // Reuses the same holder, which is fine because the call before left p null and nothing is
    // lost.
    points_read(const_cast<char*>(path.c_str()), 2, &none.n, &none.p);
    EXPECT_EQ(none.n, 0);
    EXPECT_EQ(none.p, nullptr);
}

// Each EXPECT_EXIT runs in a child process, so the exit does not end the test program. The
// patterns are anchored at both ends and so cover the whole of the error output.
TEST(PointsRead, UnreadableFileEndsTheProcess) {
    std::string missing = "/nonexistent-folder/points.txt";
    EXPECT_EXIT(
        {
            int n;
            point* p;
            points_read(const_cast<char*>(missing.c_str()), 2, &n, &p);
        },
        testing::ExitedWithCode(1),
        "^  error: libnn: /nonexistent-folder/points.txt: No such file or directory\n$");
    EXPECT_EXIT(nn_quit("%s %d", "programming", 7), testing::ExitedWithCode(1),
                "^  error: libnn: programming 7$");
}

TEST(Str2double, NumberPrefix) {
    struct Case {
        const char* token;
        int result;
        double value;
    };
    const Case cases[] = {{"1.5", 1, 1.5}, {"-2e3x", 1, -2000}, {"  7", 1, 7},
                          {"abc", 0, NAN}, {"", 0, NAN},        {nullptr, 0, NAN}};
    for (const Case& c : cases) {
        // Starts at 0 so that a failed conversion is seen to write NaN, not merely to leave v
        // alone.
        double v = 0;
        EXPECT_EQ(str2double(const_cast<char*>(c.token), &v), c.result);
        // NaN compares unequal even to itself, so the failure cases need isnan.
        if (std::isnan(c.value))
            EXPECT_TRUE(std::isnan(v));
        else
            EXPECT_EQ(v, c.value);
    }
}

TEST(PointsGetrange, ComputesOnlyNaNBoundsAndZoomsComputedRanges) {
    point p[3] = {{1, 10, 0}, {5, -2, 0}, {3, 4, 0}};
    double xmin = 0, xmax = NAN, ymin = NAN, ymax = NAN;
    // y runs from -2 to 10, with centre 4 and half width 6; a zoom of 2 makes that 12, giving -8
    // to 16.
    points_getrange(3, p, 2, &xmin, &xmax, &ymin, &ymax);
    EXPECT_EQ(xmin, 0);  // preset: kept, and no zoom in x
    EXPECT_EQ(xmax, 5);
    EXPECT_EQ(ymin, 4 - 12);
    EXPECT_EQ(ymax, 4 + 12);
    double x0 = NAN, x1 = NAN;
    // Null bounds are allowed and leave that axis out.
    points_getrange(3, p, 1, &x0, &x1, nullptr, nullptr);
    EXPECT_EQ(x0, 1);
    EXPECT_EQ(x1, 5);
}

TEST(PointsGenerate, RowsOfAGrid) {
    Points g;
    // Three columns over 0 to 10 are 5 apart and two rows over 5 to 7 are 2 apart; x varies
    // fastest.
    points_generate(0, 10, 5, 7, 3, 2, &g.n, &g.p);
    ASSERT_EQ(g.n, 6);
    const double expected[6][2] = {{0, 5}, {5, 5}, {10, 5}, {0, 7}, {5, 7}, {10, 7}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(g.p[i].x, expected[i][0]);
        EXPECT_EQ(g.p[i].y, expected[i][1]);
    }
    Points one;
    // A single column or row has no spacing, so the point goes to the middle of the range: (5, 6).
    points_generate(0, 10, 5, 7, 1, 1, &one.n, &one.p);
    ASSERT_EQ(one.n, 1);
    EXPECT_EQ(one.p[0].x, 5);
    EXPECT_EQ(one.p[0].y, 6);
    Points empty;
    points_generate(0, 1, 0, 1, 0, 4, &empty.n, &empty.p);
    EXPECT_EQ(empty.n, 0);
    EXPECT_EQ(empty.p, nullptr);
}

TEST(PointsThin, LineClustersAndGridCells) {
    Points line;
    line.n = 5;
    line.p = static_cast<point*>(std::malloc(sizeof(point) * 5));
    for (int i = 0; i < 5; ++i) line.p[i] = {double(i), 0, double(10 * i)};
    // With radius 0 each next point is too far and closes the open cluster without joining or
    // starting one, so the 2nd and 4th disappear.
    points_thinlin(&line.n, &line.p, 0);
    // 1st and 3rd kept; the 5th opened a cluster that never closed.
    ASSERT_EQ(line.n, 2);
    EXPECT_EQ(line.p[0].x, 0);
    EXPECT_EQ(line.p[1].x, 2);

    Points merged;
    merged.n = 5;
    merged.p = static_cast<point*>(std::malloc(sizeof(point) * 5));
    const point in[5] = {{0, 0, 1}, {1, 0, 3}, {NAN, 0, 0}, {5, 0, 2}, {5.5, 0, 4}};
    for (int i = 0; i < 5; ++i) merged.p[i] = in[i];
    // The first two points lie 1 apart, within 1.5, and merge into their mean: x = 0.5 and z = (1
    // + 3) / 2 = 2.
    points_thinlin(&merged.n, &merged.p, 1.5);
    ASSERT_EQ(merged.n, 1);  // the NaN closes (0..1); (5, 5.5) stays open
    EXPECT_EQ(merged.p[0].x, 0.5);
    EXPECT_EQ(merged.p[0].z, 2);

    Points grid;
    grid.n = 5;
    grid.p = static_cast<point*>(std::malloc(sizeof(point) * 5));
    const point g[5] = {{0, 0, 1}, {0.4, 0.2, 3}, {2, 0, 5}, {2, 2, 7}, {1, 1, 9}};
    for (int i = 0; i < 5; ++i) grid.p[i] = g[i];
    // Output goes row by row. The last cell averages (2, 2) and (1, 1) to (1.5, 1.5), so (1, 1)
    // counts towards the higher column and row.
    points_thingrid(&grid.n, &grid.p, 2, 2);
    // Cells of size 1; x = 2 falls in the last column, (1, 1) exactly on a cell corner.
    ASSERT_EQ(grid.n, 3);
    EXPECT_DOUBLE_EQ(grid.p[0].z, 2);  // (0, 0) and (0.4, 0.2)
    EXPECT_DOUBLE_EQ(grid.p[0].x, 0.2);
    EXPECT_DOUBLE_EQ(grid.p[1].x, 2);
    EXPECT_DOUBLE_EQ(grid.p[2].y, 1.5);

    // All points on one vertical line: zero cell width puts them in column 0.
    Points column;
    column.n = 3;
    column.p = static_cast<point*>(std::malloc(sizeof(point) * 3));
    const point c[3] = {{4, 0, 1}, {4, 1, 2}, {4, 10, 3}};
    for (int i = 0; i < 3; ++i) column.p[i] = c[i];
    // Two rows over y from 0 to 10 are 5 high: y = 0 and 1 share the first, with mean z 1.5, and y
    // = 10 stands alone.
    points_thingrid(&column.n, &column.p, 3, 2);
    ASSERT_EQ(column.n, 2);
    EXPECT_EQ(column.p[0].z, 1.5);
    EXPECT_EQ(column.p[1].z, 3);

    points_thingrid(&column.n, &column.p, 0, 2);
    EXPECT_EQ(column.n, 0);
    EXPECT_EQ(column.p, nullptr);
}

TEST(PointsScale, ToSquare) {
    point p[2] = {{0, 0, 0}, {10, 5, 0}};
    // The factor is the y extent over the x extent, 5 / 10, and y is divided by it: 5 becomes 10.
    // points_scale divides too, so 10 becomes 2.5.
    EXPECT_EQ(points_scaletosquare(2, p), 0.5);
    EXPECT_EQ(p[1].y, 10);
    points_scale(2, p, 4);
    EXPECT_EQ(p[1].y, 2.5);
    point flat[2] = {{0, 1, 0}, {10, 1, 0}};
    // No extent in y gives no usable factor: the result is NaN and the points stay as they were.
    EXPECT_TRUE(std::isnan(points_scaletosquare(2, flat)));
    EXPECT_EQ(flat[1].y, 1);
    EXPECT_TRUE(std::isnan(points_scaletosquare(0, flat)));
}
