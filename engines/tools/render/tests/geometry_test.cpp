// Rotation matrices, corners, traversal, row clipping and the background
// level, checked in process and against numpy transcriptions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "render/render.h"

namespace {

// The exit status is 0 only when the interpreter runs and the import succeeds; the tests that
// compare with the Python references skip themselves otherwise.
bool have_numpy() {
    return std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") == 0;
}

// Runs a command, feeding `input`, and returns its standard output.
std::string run(const std::string& command, const std::string& input, const std::string& dir) {
    const std::string in = dir + "/stdin", out = dir + "/stdout";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the command reads it.
    std::ofstream(in) << input;
    // The paths go to the shell unquoted, so dir must hold no spaces or shell characters.
    const std::string full = command + " < " + in + " > " + out;
    // A non-fatal check, because the fatal ASSERT macros cannot be used in a function that returns
    // a value. The output is still read after a failure.
    EXPECT_EQ(std::system(full.c_str()), 0) << full;
    std::ifstream f(out);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Captures what a call writes to standard error.
template <typename F>
std::string capture_stderr(F f) {
    // Text buffered earlier must leave before descriptor 2 is switched, or it would end up in the
    // capture.
    std::fflush(stderr);
    char name[] = "/tmp/rgeoXXXXXX";
    const int fd = mkstemp(name);
    const int saved = dup(2);
    // The switch is made on the descriptor, so fprintf calls inside the library are caught as
    // well.
    dup2(fd, 2);
    f();
    // Flushed again before the old descriptor is restored, so that what f wrote reaches the
    // temporary file and not the terminal.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(fd);
    std::ifstream in(name);
    std::string text{std::istreambuf_iterator<char>(in), {}};
    std::remove(name);
    return text;
}

TEST(RenderGeometry, MatricesAndAngles) {
    struct Case {
        std::array<float, 3> angles, expected;
    };
    // The second case sits at 90 degrees, where the first and third angles merge, so its expected
    // triple differs from its input. The last has a second angle of 0, which takes the branch for
    // a vanishing m[6].
    for (const Case& c : std::vector<Case>{{{0, 0, 0}, {0, 0, 0}},
                                           {{30, 90, 0}, {0, 90, 30}},
                                           {{20, 35, -40}, {20, 35, -40}},
                                           {{-60, 0, 25}, {-60, 0, 25}}}) {
        // The preset 99 matches no expected angle, so a call that returned 0 without writing would
        // fail.
        float m[9], back[3] = {99, 99, 99};
        icalc_matrix_C(c.angles.data(), m);
        if (c.angles == std::array<float, 3>{0, 0, 0}) {
            // Exact comparison works here because the sine and cosine of 0 are exact; a negative
            // zero also compares equal to 0. Indexes 0, 4 and 8 are the diagonal.
            for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], i % 4 == 0 ? 1.0f : 0.0f) << i;
        }
        ASSERT_EQ(icalc_angles_C(back, m), 0);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], c.expected[i], 1e-3) << c.angles[0];
    }
    // The matrix is the transpose of Rx Ry Rz: its rows are orthonormal and
    // the third row is (sin b, -sin a cos b, cos a cos b).
    float m[9];
    const float angles[3] = {30, 45, 60};
    icalc_matrix_C(angles, m);
    EXPECT_NEAR(m[6], std::sin(45 * M_PI / 180), 1e-6);
    EXPECT_NEAR(m[7], -std::sin(30 * M_PI / 180) * std::cos(45 * M_PI / 180), 1e-6);
    // out = B x A, and out may be one of the inputs.
    float a[9] = {1, 2, 0, 0, 1, 0, 0, 0, 1}, b[9] = {1, 0, 0, 3, 1, 0, 0, 0, 2};
    // The second row tells the two orders apart: (3, 1, 0) times a gives 3, 3 * 2 + 1 = 7, 0. The
    // opposite order, A x B, would put the 7 in the first row.
    vMatrixMultiply3(a, a, b);
    const float expected[9] = {1, 2, 0, 3, 7, 0, 0, 0, 2};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(a[i], expected[i]) << i;
}

TEST(RenderGeometry, ScaledMatrixIsRefused) {
    // Twice the identity has determinant 8, well outside the tolerance of 0.01.
    const float m[9] = {2, 0, 0, 0, 2, 0, 0, 0, 2};
    float angles[3] = {7, 8, 9};
    int rc = -1;
    const std::string err = capture_stderr([&] { rc = icalc_angles_C(angles, m); });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(
        err,
        "icalc_angles_C: invalid rotation matrix.\n"
        "icalc_angles_C: determinant not equal to 1 (8.000)\n"
        "                Matrix values:        2.00000000        0.00000000        0.00000000\n"
        "                                      0.00000000        2.00000000        0.00000000\n"
        "                                      0.00000000        0.00000000        2.00000000\n");
    // The angles keep their preset values because the refusal returns before anything is assigned.
    EXPECT_EQ(angles[0], 7);
    EXPECT_EQ(angles[2], 9);
}

TEST(RenderGeometry, InverseUndoesForward) {
    // The fixed seed makes each run use the same points.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-50, 50);
    std::vector<float> in(3 * 64), fwd(in.size()), back(in.size());
    for (float& v : in) v = u(rng);
    const float offset[3] = {3, -4, 10}, scale[3] = {0.5f, 2, 1.25f};
    for (const std::array<float, 3>& a :
         std::vector<std::array<float, 3>>{{0, 0, 0}, {30, 90, 0}, {17, -122, 75}}) {
        // The two calls take their arrays in opposite order: input then output here, output then
        // input in the inverse.
        vForwardTransformPoints(a.data(), offset, scale, in.data(), fwd.data(), 64);
        vInverseTransformPoints(a.data(), offset, scale, back.data(), fwd.data(), 64);
        // The tolerance is relative with an absolute floor: 1e-5 for values up to 1 in size, 5e-4
        // for a value of 50.
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_NEAR(back[i], in[i], 1e-5 * std::max(1.0f, std::fabs(in[i]))) << i;
    }
}

TEST(RenderGeometry, CornersTraversalAndClippingMatchReference) {
    if (!have_numpy()) GTEST_SKIP() << "numpy is not installed";
    ct_test::WorkDir dir{"rgeo"};
    struct Case {
        float a[3];
        int w, h, d;
        float s[3];
        int size, k;
    };
    // The cases mix even and odd sizes, uneven spacing and subsampling; the last has sizes 17, 9
    // and 5 with k = 3, so two of its axes do not divide evenly.
    const std::vector<Case> cases = {
        {{0, 0, 0}, 48, 40, 24, {1, 1, 2}, 80, 1},
        {{0, -45, 0}, 48, 40, 24, {1, 1, 2}, 80, 1},
        {{30, 60, 10}, 33, 20, 9, {1, 1.5f, 3}, 48, 1},
        {{-70, 200, 45}, 64, 64, 31, {1, 1, 1}, 96, 2},
        {{180, 0, 90}, 17, 9, 5, {1, 1, 1}, 20, 3},
    };
    for (const Case& c : cases) {
        // The state is shared by the whole process, so each case sets every field and the last
        // case's values remain afterwards.
        VRGeometryState* st = pVRGeometryState();
        st->view = {0, 0, 0, c.w, c.h, c.d};
        icalc_matrix_C(c.a, st->matrix);
        for (int i = 0; i < 3; ++i) st->spacing[i] = c.s[i];
        st->size = c.size;
        float corners[16];
        int start[3], end[3], dir3[3], nearest[4];
        EXPECT_EQ(vGetTraversalOrder(corners, start, end, dir3, nearest, c.k), c.d);

        // Rows: whole, behind the clip, partial, and reversed (pz1 > pz2).
        std::ostringstream rows;
        std::vector<std::array<int, 4>> row_args;
        std::vector<float> clips;
        // Three y values, two z values, four clip depths and two directions make 48 rows per case.
        // Each is kept in row_args and clips in the order it is sent, so that results can be
        // matched by index.
        for (int y : {0, c.h / 2, c.h - 1})
            for (int z : {0, c.d - 1})
                for (float clip : {99999.0f, -1000.0f, float(c.d) * c.s[2] * 0.5f, 0.0f})
                    for (bool reversed : {false, true}) {
                        // The end is exclusive in both directions: 0 to w forward, w - 1 down to
                        // -1 reversed.
                        const int first = reversed ? c.w - 1 : 0, last = reversed ? -1 : c.w;
                        rows << y << ' ' << z << ' ' << first << ' ' << last << ' ' << clip << '\n';
                        row_args.push_back({y, z, first, last});
                        clips.push_back(clip);
                    }
        char args[512];
        std::snprintf(args, sizeof args, " %g %g %g %d %d %d %g %g %g %d %d", c.a[0], c.a[1],
                      c.a[2], c.w, c.h, c.d, c.s[0], c.s[1], c.s[2], c.size, c.k);
        // The reference output is one stream of numbers read strictly in order: 16 corner values,
        // 4 for the nearest corner, 9 for start, end and direction, then 3 per row. A change to
        // the order on one side must be made on the other too.
        std::istringstream ref(run(std::string("/usr/bin/python3 ") + GEOMETRY_REFERENCE_PY + args,
                                   rows.str(), dir.path()));
        for (int i = 0; i < 16; ++i) {
            float v = 0;
            ref >> v;
            // Exact float equality: the reference has to follow the same single-precision steps
            // and print enough digits to restore each value.
            EXPECT_EQ(corners[i], v) << args << " corner value " << i;
        }
        for (int i = 0; i < 4; ++i) {
            int v = 0;
            ref >> v;
            EXPECT_EQ(nearest[i], v) << args << " nearest " << i;
        }
        for (int* out : {start, end, dir3})
            for (int i = 0; i < 3; ++i) {
                int v = 0;
                ref >> v;
                EXPECT_EQ(out[i], v) << args;
            }
        bool saw_error = false, saw_partial = false;
        for (size_t r = 0; r < row_args.size(); ++r) {
            int result = 0, kept_first = 0, kept_end = 0, want[3] = {};
            const std::string err = capture_stderr([&] {
                result = iClipRaySectionRange(row_args[r][0], row_args[r][1], st->matrix, &st->view,
                                              st->spacing, row_args[r][2], clips[r], row_args[r][3],
                                              &kept_first, &kept_end);
            });
            ref >> want[0] >> want[1] >> want[2];
            EXPECT_EQ(result, want[0]) << args << " row " << r;
            EXPECT_EQ(kept_first, want[1]) << args << " row " << r;
            EXPECT_EQ(kept_end, want[2]) << args << " row " << r;
            // Ties the return value to the report in both directions: 0 must come with the
            // message, and 1 must come without it.
            EXPECT_EQ(result == 0, err.starts_with(" Glancer Error: pz2 < pz1 (")) << err;
            saw_error |= result == 0;
            saw_partial |= result == 1 && kept_end != -9999 && kept_end != row_args[r][3];
        }
        // With a second angle of -45, m[2] is about +0.707, so depth rises along x: reversed rows
        // must hit the error branch and some forward rows must be cut partway. This guards against
        // a case list that no longer reaches those branches.
        if (c.a[1] == -45) {
            EXPECT_TRUE(saw_error && saw_partial) << args;
        }
    }
}

TEST(RenderGeometry, IndexTablesCoverLargeFrames) {
    // Sizes below, at and above the 4000-entry minimum.
    for (int size : {80, 4000, 4096}) {
        const int n = iIndexTableLength(size);
        EXPECT_EQ(n, std::max(size, 4000));
        // One extra entry filled with -5 acts as a guard against writes past the end.
        std::vector<int> column(size_t(n) + 1, -5), rowstart(size_t(n) + 1, -5);
        EXPECT_EQ(vMakeIndexTables(size, column.data(), rowstart.data()), n);
        EXPECT_EQ(column[size_t(n)], -5);  // nothing past the end
        EXPECT_EQ(column[size_t(size - 1)], size - 1);
        EXPECT_EQ(column[size_t(n - 1)], size - 1);
        EXPECT_EQ(rowstart[size_t(size - 1)], (size - 1) * size);
        EXPECT_EQ(column[3], 3);
    }
}

class Background : public testing::Test {
  protected:
    float reference(const std::vector<float>& values) {
        const std::string path = dir_.file("values.f32");
        // Writes the raw floats in the machine's own byte order; the temporary stream closes the
        // file before the script opens it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(values.data()),
                   std::streamsize(values.size() * sizeof(float)));
        // std::stof throws when the script prints nothing, which fails the test.
        return std::stof(
            run(std::string("/usr/bin/python3 ") + BACKGROUND_REFERENCE_PY + " " + path, "",
                dir_.path()));
    }
    // Each test gets its own fixture object, and so its own directory object.
    ct_test::WorkDir dir_{"rbgl"};
};

TEST_F(Background, LevelsMatchReference) {
    if (!have_numpy()) GTEST_SKIP() << "numpy is not installed";
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(100, 5);
    // Noise on a dark background with a few bright objects.
    std::vector<float> scene(128 * 128);
    // Six pixels in every run of 97, about 6%, are raised by 900.
    for (size_t i = 0; i < scene.size(); ++i) scene[i] = noise(rng) + (i % 97 < 6 ? 900.0f : 0.0f);
    // The brightest bin holds most pixels: the earlier peak is taken.
    std::vector<float> bright(1000, 500.0f);
    // After the overrides below, 800 pixels hold 500, 78 hold 120 and 22 hold 0; 40, 80, 160, 200
    // and 240 have 20 each. The peak moves from bin 0 to bin 61 (120) and then to bin 255 (500),
    // which is the last filled bin, so bin 61 is used.
    for (int i = 0; i < 200; ++i) bright[size_t(i)] = float(i % 7) * 40.0f;
    bright[0] = 0;
    bright[1] = 0;
    for (int i = 2; i < 60; ++i) bright[size_t(i)] = 120.0f;
    for (const std::vector<float>* v : {&scene, &bright}) {
        const float level = fHistogramBackground(v->data(), int(v->size()));
        EXPECT_FLOAT_EQ(level, reference(*v));
    }
    // Here the previous peak (120) decides: the level lies well below 500.
    const float level = fHistogramBackground(bright.data(), int(bright.size()));
    // The 140 pixels up to the limit of about 120.1 have mean 84 and deviation about 46, so the
    // level comes to roughly 212.
    EXPECT_LT(level, 400.0f);
    EXPECT_GT(level, 120.0f);
}

// Pixels that are no number (a float plane may hold NaN or infinities) are
// left out: the level is that of the other pixels.
TEST(BackgroundLevel, PixelsThatAreNotNumbersAreLeftOut) {
    std::vector<float> plane(400);
    // Values cycle through 0 to 19, and eight pixels are raised by 300, which sets the top of the
    // histogram range at 310.
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = float(i % 20) + (i % 50 == 0 ? 300 : 0);
    const float clean = fHistogramBackground(plane.data(), int(plane.size()));
    ASSERT_GT(clean, 0.0f);
    const float odd[] = {std::nanf(""), HUGE_VALF, -HUGE_VALF};
    for (float v : odd) {
        std::vector<float> with = plane;
        with.insert(with.begin(), v);  // first, where the range scan starts
        // A second one in the middle checks the later passes over the pixels as well as the start
        // of the range scan.
        with.insert(with.begin() + 200, v);
        EXPECT_FLOAT_EQ(fHistogramBackground(with.data(), int(with.size())), clean) << v;
    }
    // With no finite pixel the range stays empty and the result is 0.
    std::vector<float> none(8, std::nanf(""));
    EXPECT_EQ(fHistogramBackground(none.data(), 8), 0.0f);
}

TEST(BackgroundLevel, FlatOrEmptyGivesZero) {
    std::vector<float> flat(64, 37.0f);
    EXPECT_EQ(fHistogramBackground(flat.data(), 64), 0.0f);
    // A count of 0 returns before any pixel is read.
    EXPECT_EQ(fHistogramBackground(flat.data(), 0), 0.0f);
}

}  // namespace
