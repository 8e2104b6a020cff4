// Straight's path walk, corner rounding, sampling, slice matching and
// slice-data lines, against hand-worked cases and a generated tube.
#include <gtest/gtest.h>

#include "straight/straight_geom.h"
#include "straight/straight_run.h"

#include <cmath>
#include <string>
#include <vector>

using namespace straight;

namespace {

// Owns its sections, one vector per Z, with X running fastest inside each.
struct FloatVolume {
    int nx, ny, nz;
    std::vector<std::vector<float>> data;
    FloatVolume(int x, int y, int z)
        : nx(x), ny(y), nz(z), data(size_t(z), std::vector<float>(size_t(x) * size_t(y), 0.0f)) {}
    float& at(int x, int y, int z) { return data[size_t(z)][size_t(y) * size_t(nx) + size_t(x)]; }
    // The returned Volume holds bare pointers into data, so this object must outlive it and keep
    // its sections unresized. Values written through at() afterwards still show in the view.
    Volume view() const {
        Volume v;
        v.nx = nx;
        v.ny = ny;
        v.nz = nz;
        v.type = kFloat;
        for (const auto& s : data) v.sections.push_back(s.data());
        return v;
    }
};

TEST(StraightPath, SliceCountsAndGridSizes) {
    const float seg[] = {0, 0, 0, 5, 0, 0};
    // Length 5 at a step of 0.5 is 10 steps. One point alone makes no segment and counts 0.
    EXPECT_EQ(path_slice_count(seg, 2, 0.5f), 10);
    EXPECT_EQ(path_slice_count(seg, 1, 0.5f), 0);
    const float bent[] = {0, 0, 0, 3, 0, 0, 3, 4.2f, 0};
    EXPECT_EQ(path_slice_count(bent, 3, 1.0f), 8);  // 7.2 rounds up
    EXPECT_EQ(grid_size_for_width(13), 19);
    EXPECT_EQ(grid_size_for_width(3), 5);
    EXPECT_EQ(grid_size_for_width(1), 1);
    EXPECT_EQ(grid_size_for_width(7), 11);
}

// Ten steps have eleven end points, so the walk can take one slice more than path_slice_count
// reports. The third argument caps it, which is how callers that size a buffer from the count stay
// inside it.
TEST(StraightPath, StraightSegmentTakesOneSliceMoreThanItsCountUnlessLimited) {
    FloatVolume fv(16, 8, 3);
    Volume vol = fv.view();
    WorldMap map;
    const std::vector<float> seg = {1, 4, 1, 6, 4, 1};  // 10 steps of 0.5
    RunStats stats;
    // A limit of 100 is out of reach here, so the natural number of slices shows, and the
    // statistics count the same 11.
    EXPECT_EQ(object_slices(SliceMode::Plane3D, 5, 100, 3, seg, vol, map, 0.5f, &stats).taken, 11);
    EXPECT_EQ(stats.slices, 11);
    EXPECT_EQ(object_slices(SliceMode::Plane3D, 5, 10, 3, seg, vol, map, 0.5f, nullptr).taken, 10);
    auto strip = object_slices(SliceMode::Line2D, 3, 10, 3, seg, vol, map, 0.5f, nullptr);
    EXPECT_EQ(strip.taken, 10);
    // The strip holds 3 rows of 10 columns, one column per slice.
    EXPECT_EQ(strip.strip.size(), 30u);
}

// A repeated point makes a segment of zero length, which has no direction. The doubled path
// repeats its start, its corner and its end, so each place where such a segment could upset the
// walk is covered.
TEST(StraightPath, RepeatedPointsAreDropped) {
    FloatVolume fv(16, 8, 3);
    Volume vol = fv.view();
    WorldMap map;
    const std::vector<float> plain = {1, 1, 1, 6, 1, 1, 6, 6, 1};
    const std::vector<float> doubled = {1, 1, 1, 1, 1, 1, 6, 1, 1, 6, 1, 1, 6, 6, 1, 6, 6, 1};
    int a = object_slices(SliceMode::Plane3D, 5, -1, 3, plain, vol, map, 0.5f, nullptr).taken;
    int b = object_slices(SliceMode::Plane3D, 5, -1, 3, doubled, vol, map, 0.5f, nullptr).taken;
    // Without this check, two empty walks would also compare equal.
    EXPECT_GT(a, 0);
    EXPECT_EQ(a, b);
}

// Position along the path A(0,0) -> B(10,0) -> C(10,10) rounded with radius r.
double along_right_angle(const float* p, double r) {
    const double cx = 10 - r, cy = r;
    if (p[1] < 1e-4 && p[0] <= cx + 1e-4) return p[0];
    if (std::fabs(p[0] - 10) < 1e-4 && p[1] >= r - 1e-4) return cx + r * M_PI / 2 + (p[1] - r);
    double phi = std::atan2(p[1] - cy, p[0] - cx);  // -pi/2 at the first tangent point
    return cx + r * (phi + M_PI / 2);
}

// The corner width is 5 * 0.5 = 2.5, so the arc has radius 1.25 and touches the first leg at 8.75.
// That leaves int(8.75 / 0.5) = 17 whole steps on the leg, the last at 8.5. The next slice belongs
// at 9.0, already 0.25 into the arc: the leftover must carry across the joint and not restart at
// the tangent point.
TEST(StraightCorner, RightAngleArcLiesOnTangentCircleOneStepApart) {
    const float A[3] = {0, 0, 0}, B[3] = {10, 0, 0}, C[3] = {10, 10, 0};
    const float s = 0.5f, w = 5;
    CornerArc arc = corner_arc(A, B, C, s, w * s);
    const double r = w * s / 2;
    ASSERT_FALSE(arc.frames.empty());
    EXPECT_EQ(arc.straight_count, int((10 - r) / s));

    std::vector<double> along;
    const float last_straight[3] = {float(arc.straight_count) * s, 0, 0};
    along.push_back(along_right_angle(last_straight, r));
    for (const ArcFrame& f : arc.frames) {
        double dx = f.pos[0] - (10 - r), dy = f.pos[1] - r;
        // The circle's centre is at (10 - r, r), so dx and dy form the radius vector to the frame.
        EXPECT_NEAR(std::hypot(dx, dy), r, 1e-4);
        EXPECT_NEAR(f.pos[2], 0, 1e-6);
        // The direction is the tangent of the circle.
        EXPECT_NEAR(f.dir[0] * dx + f.dir[1] * dy, 0, 1e-4);
        along.push_back(along_right_angle(f.pos, r));
    }
    EXPECT_NEAR(arc.next_start[0], 10, 1e-4);
    // The walk resumes on the second leg, at or past the point where the arc ends.
    EXPECT_GE(arc.next_start[1], r - 1e-4);
    along.push_back(along_right_angle(arc.next_start, r));
    // The list runs from the last straight slice through the arc to next_start, so this also
    // checks the spacing over both joints.
    for (size_t i = 1; i < along.size(); ++i) EXPECT_NEAR(along[i] - along[i - 1], s, 1e-3) << i;
}

// The path turns by only 0.001 over a length of 10, too little for an arc. The corner is then left
// as it is: there are no frames, and the next leg starts at B itself. The printed text is part of
// what is checked, so changing the message breaks this test.
TEST(StraightCorner, GentleCornerPrintsStrangeCaseAndKeepsCorner) {
    const float A[3] = {-0.3f, 0, 0}, B[3] = {10, 0, 0}, C[3] = {20, 0.001f, 0};
    testing::internal::CaptureStdout();
    CornerArc arc = corner_arc(A, B, C, 0.5f, 6.5f);
    std::string out = testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(out.rfind(" ********* strange case ***********\n theta= ", 0), 0u) << out;
    // 10.3 is the distance from A to B, and 10 is that from B to C to six decimals.
    EXPECT_NE(out.find(" of= 10.300000 og= 10.000000\n"), std::string::npos) << out;
    EXPECT_TRUE(arc.frames.empty());
    EXPECT_EQ(arc.next_start[0], 10);
    EXPECT_EQ(arc.next_start[1], 0);
}

// Model files may hold any numbers: counts stay bounded and a walk along
// such a path takes only what its limit allows.
TEST(StraightPath, PointsFarOutsideTheImageGiveBoundedCounts) {
    // 3e38 still fits a float, but dividing it by a step of 1e-3 fits neither float nor int.
    const float huge[] = {0, 0, 0, 3e38f, 0, 0, 3e38f, 3e38f, 0};
    // The count stops at 2147483646, one below the largest int, so adding one to it does not
    // overflow.
    EXPECT_EQ(path_slice_count(huge, 2, 1e-3f), 0x7ffffffe);
    const float bad[] = {0, 0, 0, NAN, 1, 1};
    // A length that is NaN counts as no slices at all.
    EXPECT_EQ(path_slice_count(bad, 2, 0.1f), 0);
    // A first segment too long to count still gets a quarter-circle arc of
    // a few steps, not one frame per step of the segment.
    CornerArc arc = corner_arc(huge, huge + 3, huge + 6, 1e-3f, 13e-3f);
    EXPECT_GT(arc.frames.size(), 0u);
    EXPECT_LE(arc.frames.size(), 22u);
    FloatVolume fv(4, 4, 2);
    fv.at(1, 1, 0) = 5;
    WorldMap map;
    ObjectSlices got = object_slices(SliceMode::Line2D, 3, 6, 3, std::vector<float>(huge, huge + 9),
                                     fv.view(), map, 1e-3f, nullptr);
    // The walk ends at the limit of 6, although its first segment alone would allow billions of
    // steps.
    EXPECT_EQ(got.taken, 6);
    for (float v : got.strip) EXPECT_EQ(v, 0.0f);
}

TEST(StraightSampling, BilinearAtAndBeyondTheEdges) {
    FloatVolume fv(4, 6, 1);
    // Each pixel has its own value, 1 + x + 10y, so a wrong neighbour or weight shows in the
    // result: pixel (1, 2) holds 22 and pixel (3, 2) holds 24.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 4; ++x) fv.at(x, y, 0) = float(1 + x + 10 * y);
    Volume vol = fv.view();
    WorldMap map;
    // Neighbours outside the image add nothing, and the weights of the rest are not scaled up. At
    // (3.5, 2) only pixel 3 counts, with weight 0.5, giving 12. At (1.25, 2.5) all four count:
    // half of 22.25 plus half of 32.25 is 27.25.
    struct Case {
        float x, y;
        float expected;
    } cases[] = {
        {-0.5f, 3.2f, 0.5f * (0.8f * 31 + 0.2f * 41)},  // only the x = 0 neighbours
        {4.0f, 2.0f, 0},                                // x0 = nx
        {-1.5f, 2.0f, 0},                               // x0 + 1 outside too
        {3.5f, 2.0f, 0.5f * 24},                        // right neighbours outside
        {1.25f, 2.5f, 0.5f * (0.75f * 22 + 0.25f * 23) + 0.5f * (0.75f * 32 + 0.25f * 33)},
        {1.0f, 1.0f, 12},
    };
    for (const Case& c : cases) {
        const float grid[3] = {c.x, c.y, 0};
        // Starting at -1 makes the test fail if the sampler leaves its output untouched, even
        // where 0 is expected.
        float strip = -1;
        SampleStats st = sample_line_bilinear(vol, map, grid, &strip, 0, 1, 1);
        EXPECT_NEAR(strip, c.expected, 1e-4) << c.x << "," << c.y;
        EXPECT_NEAR(st.mean, c.expected, 1e-4);
    }
    // A point on a section whose Z comes out a hair below it in float terms
    // still samples that section.
    WorldMap offset;
    // The point lies 0.000001 below the section at Z = 1, which is -0.000005 sections after the
    // mapping. Rounding that down without a tolerance would give section -1, outside this
    // one-section volume.
    offset.origin[2] = 1;
    offset.spacing[2] = 0.2f;
    const float on_plane[3] = {1, 1, 0.2f * 0 + 1.0f - 1e-6f};
    float v = -1;
    sample_line_bilinear(vol, offset, on_plane, &v, 0, 1, 1);
    EXPECT_FLOAT_EQ(v, 12);
    // The first grid point lands in the last row.
    const float line[9] = {1, 1, 0, 2, 1, 0, 3, 1, 0};
    float col[6] = {};
    sample_line_bilinear(vol, map, line, col, 1, 3, 2);
    EXPECT_FLOAT_EQ(col[5], 12);
    EXPECT_FLOAT_EQ(col[3], 13);
    EXPECT_FLOAT_EQ(col[1], 14);
}

// Trilinear weights reproduce a linear field exactly between voxels, so the expected value is the
// formula itself at a fractional position. For (1.3, 2.7, 0.4) it is 1.3 + 5.4 + 1.2 = 7.9.
TEST(StraightSampling, TrilinearReproducesLinearFieldAndMapsWorldToPixels) {
    FloatVolume fv(8, 7, 5);
    for (int z = 0; z < 5; ++z)
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 8; ++x) fv.at(x, y, z) = float(x + 2 * y + 3 * z);
    fv.data[0][0] = fv.at(0, 0, 0);
    Volume vol = fv.view();
    WorldMap map;
    // X and Z spacings differ and each axis has its own origin, so mixing up two axes or leaving
    // out the origin cannot pass unnoticed.
    map.spacing[0] = 0.1f;
    map.spacing[1] = 0.1f;
    map.spacing[2] = 0.2f;
    map.origin[0] = 5;
    map.origin[1] = -2;
    map.origin[2] = 1;
    // The second point lies in the last cell of all three axes, where the upper neighbours are the
    // last valid voxels 7, 6 and 4. The third sits exactly on the first voxel.
    const double px[4][3] = {{1.3, 2.7, 0.4}, {6.9, 5.5, 3.99}, {0, 0, 0}, {3.25, 1.5, 2.5}};
    std::vector<float> grid;
    for (auto& p : px) {
        grid.push_back(float(p[0] * 0.1 + 5));
        grid.push_back(float(p[1] * 0.1 - 2));
        grid.push_back(float(p[2] * 0.2 + 1));
    }
    float slice[4];
    sample_plane_trilinear(vol, map, grid.data(), slice, 2);
    // The plane sampler keeps grid order, entry i for point i, with no row flip like that of the
    // line sampler. The tolerance leaves room for rounding in the float world coordinates.
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(slice[i], px[i][0] + 2 * px[i][1] + 3 * px[i][2], 2e-3) << i;
    // Outside unless the far corner is inside.
    const float out_grid[12] = {5 - 0.15f, -2, 1,        5 - 0.05f, -2 + 0.05f, 1,
                                5,         -2, 1 - 0.1f, 5 + 0.8f,  -2,         1};
    sample_plane_trilinear(vol, map, out_grid, slice, 2);
    EXPECT_EQ(slice[0], 0);
    EXPECT_NEAR(slice[1], 0.5 * (0.5 * 0 + 0.5 * 2), 1e-3);  // x = -1 adds nothing
    EXPECT_NEAR(slice[2], 0, 1e-3);                          // z = -1 adds nothing, z = 0 holds 0
    EXPECT_EQ(slice[3], 0);                                  // x0 = nx
}

// The second slice is the first turned by a quarter, so matching must undo the turn and give two
// equal crops. Either 90 or 270 is accepted, which leaves the sense of rotation open.
TEST(StraightSampling, QuarterTurnedSliceIsMatchedAtNinetyOrTwoSeventy) {
    // The grid of 11 is wider than the crop's diagonal, 7 * 1.414 = 9.9, so the turned crop still
    // lies inside it.
    const int N = 11, w = 7;
    std::vector<float> a(size_t(N * N)), b(size_t(N * N));
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x)
            a[size_t(y * N + x)] = float((x * 7 + y * 3) % 11) + (x > 5 ? 20.0f : 0.0f);
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) b[size_t(y * N + x)] = a[size_t(x * N + (N - 1 - y))];
    auto cropped = match_slices({a, b}, 2, N, w);
    int deg = best_match_angle(cropped[0].data(), b.data(), N, w);
    EXPECT_TRUE(deg == 90 || deg == 270) << deg;
    // After a quarter turn, grid points fall on grid points again, so the values agree almost
    // exactly, with no blur from interpolation.
    for (size_t i = 0; i < cropped[0].size(); ++i) EXPECT_NEAR(cropped[1][i], cropped[0][i], 1e-4);
    // An unturned copy keeps angle 0.
    EXPECT_EQ(best_match_angle(cropped[0].data(), a.data(), N, w), 0);
}

TEST(StraightSliceData, GroupsSumsAndAverages) {
    const std::vector<double> v = {1, 2, 3, 4, 5};
    // Groups of two give 1 + 2 = 3 and 3 + 4 = 7. The fifth value does not fill a group and gets
    // no line.
    std::string sum = slice_data_lines(v, 2, false, 13);
    float g1 = 0, g2 = 0;
    char tail[8] = {};
    // %7c does not skip white space, so it captures the closing newlines, and it adds no
    // terminator. The zeroed eight-byte buffer supplies that.
    ASSERT_EQ(std::sscanf(sum.c_str(), "%f\n%f%7c", &g1, &g2, tail), 3) << sum;
    EXPECT_NEAR(g1, 3, 1e-4);
    EXPECT_NEAR(g2, 7, 1e-4);
    EXPECT_STREQ(tail, "\n\n\n");  // the second value's newline, then "\n\n"
    EXPECT_EQ(std::count(sum.begin(), sum.end(), '\n'), 4);

    std::string avg = slice_data_lines(v, 2, true, 13);
    ASSERT_EQ(std::sscanf(avg.c_str(), "%f\n%f", &g1, &g2), 2);
    // An average divides by slices times pixels: 2 * 13 = 26.
    EXPECT_NEAR(g1, 3.0 / 26, 1e-5);
    EXPECT_NEAR(g2, 7.0 / 26, 1e-5);
    // Even with no values the closing blank lines are written.
    EXPECT_EQ(slice_data_lines({}, 2, false, 1), "\n\n");
    // Each slice counts 1.000001, so a group of one leaves a vanishing share behind.
    float g = 0;
    ASSERT_EQ(std::sscanf(slice_data_lines({4, 6}, 1, false, 1).c_str(), "%f", &g), 1);
    EXPECT_NEAR(g, 4, 1e-4);
}

// A round tube of Gaussian cross-section (sigma 0.15 um) along three segments
// at one Z, pixels 0.1 x 0.1 x 0.2 um, origin (5, -2, 1).
struct Tube {
    static constexpr float kSigma = 0.15f;
    FloatVolume fv{128, 128, 40};
    WorldMap map;
    // In world units the legs are 8, 8 and 6 um long, which makes 80 + 80 + 60 = 220 steps of 0.1
    // um.
    std::vector<float> path_px = {20, 20, 20, 100, 20, 20, 100, 100, 20, 40, 100, 20};
    std::vector<float> world;
    // Fills each voxel from its distance to the nearest segment, measured in world units. That
    // keeps the tube round even though Z voxels are twice as long as X and Y voxels. The value is
    // 1 on the path and exp(-0.5), about 0.61, at one sigma.
    Tube() {
        map.spacing[0] = map.spacing[1] = 0.1f;
        map.spacing[2] = 0.2f;
        map.origin[0] = 5;
        map.origin[1] = -2;
        map.origin[2] = 1;
        for (size_t i = 0; i < path_px.size(); ++i)
            world.push_back(path_px[i] * map.spacing[i % 3] + map.origin[i % 3]);
        for (int z = 0; z < fv.nz; ++z)
            for (int y = 0; y < fv.ny; ++y)
                for (int x = 0; x < fv.nx; ++x) {
                    double p[3] = {x * 0.1 + 5, y * 0.1 - 2, z * 0.2 + 1};
                    double best = 1e30;
                    // Each pass needs the six floats of two points, so k takes the values 0, 3 and
                    // 6, one for each segment.
                    for (size_t k = 0; k + 5 < world.size(); k += 3) {
                        double a[3], d[3], len2 = 0, t = 0;
                        for (int c = 0; c < 3; ++c) {
                            a[c] = world[k + size_t(c)];
                            d[c] = world[k + 3 + size_t(c)] - a[c];
                            len2 += d[c] * d[c];
                            t += (p[c] - a[c]) * d[c];
                        }
                        // Clamping keeps the nearest point on the segment itself, so the tube ends
                        // in round caps and does not run on past its ends. len2 is not zero
                        // because no path point repeats.
                        t = std::clamp(t / len2, 0.0, 1.0);
                        double dist2 = 0;
                        for (int c = 0; c < 3; ++c) dist2 += std::pow(p[c] - a[c] - t * d[c], 2);
                        best = std::min(best, dist2);
                    }
                    fv.at(x, y, z) = float(std::exp(-best / (2 * kSigma * kSigma)));
                }
    }
    // Slice indices near which the path turns.
    std::vector<double> corner_slices() const { return {80, 160}; }
};

// The centre and spread of a row of samples, both in samples; a caller multiplies by the step to
// compare with kSigma.
struct Profile {
    double centre, sigma_px;
};
// Takes the weighted mean and standard deviation from the sums of v, v * i and v * i * i. For {0,
// 1, 2, 1, 0} these are 4, 8 and 18, so the centre is 2 and the spread is sqrt(4.5 - 4) = 0.71.
// The values must not sum to zero, since both results divide by that sum.
Profile profile(const std::vector<double>& v) {
    double s0 = 0, s1 = 0, s2 = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        s0 += v[i];
        s1 += v[i] * double(i);
        s2 += v[i] * double(i) * double(i);
    }
    double m = s1 / s0;
    return {m, std::sqrt(s2 / s0 - m * m)};
}

// Checks the whole 3D chain, from walk and sampling to matching and cropping, by measuring the
// tube in each cross-section. The crop reaches 6 samples to each side, 0.6 um or four sigma, so
// cutting off the tails hardly changes the measured width.
TEST(StraightTube, CrossSectionsAreCentredWithTheTubeWidth) {
    Tube tube;
    Volume vol = tube.fv.view();
    const int w = 13, N = grid_size_for_width(w);
    const float s = 0.1f;
    const int X = path_slice_count(tube.world.data(), 4, s);
    EXPECT_EQ(X, 220);
    RunStats stats;
    ObjectSlices os =
        object_slices(SliceMode::Plane3D, N, X, w, tube.world, vol, tube.map, s, &stats);
    // Rounding the two corners shortens the walk, so fewer slices than the 220 counted along the
    // sharp path may be taken.
    ASSERT_GT(os.taken, 200);
    auto cropped = match_slices(os.slices, os.taken, N, w);
    int checked = 0;
    for (int x = 0; x < os.taken; ++x) {
        bool near_corner = false;
        // Within 17 slices of a turn the section can cut the other leg too, which would spoil the
        // width. This leaves out 33 slices per corner, so at most 220 - 66 = 154 are checked.
        for (double c : tube.corner_slices()) near_corner |= std::fabs(x - c) < w + 4;
        if (near_corner) continue;
        // Rows of the middle column cross the tube in its own plane.
        std::vector<double> rows(static_cast<size_t>(w));
        for (int r = 0; r < w; ++r) rows[size_t(r)] = cropped[size_t(x)][size_t(r * w + w / 2)];
        Profile p = profile(rows);
        EXPECT_NEAR(p.centre, w / 2, 0.3) << x;
        EXPECT_NEAR(p.sigma_px * s, Tube::kSigma, 0.1 * Tube::kSigma) << x;
        ++checked;
    }
    // Guards against a walk that ends early and leaves the loop above with little to check.
    EXPECT_GT(checked, 140);
    EXPECT_GT(stats.max, 0.9f);
    // The voxels are never negative and interpolation weights them by shares from 0 to 1, so no
    // sample can fall below 0.
    EXPECT_GE(stats.min, 0.0f);

    // 2D: one line per step on the tube's plane, peaking on the middle row.
    ObjectSlices line =
        object_slices(SliceMode::Line2D, w, X, w, tube.world, vol, tube.map, s, nullptr);
    int band_checked = 0;
    // The strip has X columns, but only the first line.taken hold samples, so the loop stops there
    // while the row stride stays X.
    for (int x = 0; x < line.taken; ++x) {
        if (std::fabs(x - 80) < w + 4 || std::fabs(x - 160) < w + 4) continue;
        std::vector<double> rows(static_cast<size_t>(w));
        for (int r = 0; r < w; ++r) rows[size_t(r)] = line.strip[size_t(r * X + x)];
        Profile p = profile(rows);
        EXPECT_NEAR(p.centre, w / 2, 0.3) << x;
        EXPECT_NEAR(p.sigma_px * s, Tube::kSigma, 0.1 * Tube::kSigma) << x;
        ++band_checked;
    }
    EXPECT_GT(band_checked, 140);
}

TEST(StraightTube, CookieCopiesOnlyVoxelsAroundThePath) {
    Tube tube;
    Volume vol = tube.fv.view();
    // The sections start at zero and are allocated before their addresses are taken; resizing one
    // later would leave a stale pointer in ptrs.
    std::vector<std::vector<float>> out(40, std::vector<float>(128 * 128, 0.0f));
    std::vector<float*> ptrs;
    for (auto& o : out) ptrs.push_back(o.data());
    object_slices(SliceMode::Cookie, 0, -1, 13, tube.world, vol, tube.map, 0.1f, nullptr, &ptrs);
    int copied = 0;
    for (int z = 0; z < 40; ++z)
        for (int i = 0; i < 128 * 128; ++i) {
            float v = out[size_t(z)][size_t(i)];
            if (v == 0) continue;
            ++copied;
            // Exact equality shows that voxels are copied from the input and not interpolated.
            ASSERT_EQ(v, tube.fv.data[size_t(z)][size_t(i)]);
            int x = i % 128, y = i / 128;
            // Within the tube's band of half a width (plus the corner voxel).
            bool near = (y >= 12 && y <= 28) || (x >= 92 && x <= 108) || (y >= 92 && y <= 108);
            ASSERT_TRUE(near) << x << "," << y;
            ASSERT_GE(z, 20 - 5);
            ASSERT_LE(z, 20 + 5);
        }
    // Without a least count, an output left all zero would pass every check in the loop.
    EXPECT_GT(copied, 1000);
    // The centre line is copied.
    EXPECT_GT(out[20][20 * 128 + 50], 0.9f);
    EXPECT_GT(out[20][60 * 128 + 100], 0.9f);
}

// Runs the same tube through the three band layouts and finds the cross-sections again on the axes
// each one uses. The table entry keeps its default width and chosen flag, and the check for 13
// rows holds only while that default width is 13.
TEST(StraightTube, MethodsLayTheCrossSectionsAlongTheirAxes) {
    Tube tube;
    Volume vol = tube.fv.view();
    std::vector<ObjectEntry> table(1);
    table[0].number = 1;
    table[0].slice_count = path_slice_count(tube.world.data(), 4, 0.1f);
    PointSource pts = [&](const ObjectEntry&) { return tube.world; };
    for (int method : {kStraight, kTunnel, kStraight2D}) {
        const Size3 size = method_size(method, table, 3, {128, 128, 40});
        std::vector<std::vector<float>> out(size_t(size.nz),
                                            std::vector<float>(size_t(size.nx * size.ny), 0.0f));
        RunStats stats;
        std::vector<std::string> said;
        // Wave index 1 is reported as wave 2, since the texts count from one.
        run_band_wave(
            method, table, 3, pts, vol, tube.map, 0.1f, size, out, stats, {}, nullptr,
            [&](const std::string& t) { said.push_back(t); }, {}, 1);
        // The object's texts, then (in 3D) one per matched slice.
        std::vector<std::string> expected;
        if (method != kTunnel) expected.push_back("Calculating Object 1");
        expected.push_back(method == kTunnel ? "Calculating Object 1 Wave 2"
                                             : "Calculating object 1 wave 2");
        ASSERT_GE(said.size(), expected.size()) << method;
        EXPECT_EQ(std::vector<std::string>(said.begin(), said.begin() + long(expected.size())),
                  expected)
            << method;
        if (method == kStraight2D) {
            EXPECT_EQ(said.size(), expected.size());
        } else {
            // Slices 2 to k of the k taken.
            const std::string k = std::to_string(said.size() - expected.size() + 1);
            EXPECT_EQ(said[expected.size()], "Calculating 2 of " + k + " slices") << method;
            EXPECT_EQ(said.back(), "Calculating " + k + " of " + k + " slices") << method;
        }
        const int steps = method == kTunnel ? size.nz : size.nx;
        EXPECT_EQ(steps, 220);
        EXPECT_EQ(size.ny, 13);
        int checked = 0;
        for (int k = 0; k < steps; ++k) {
            if (std::fabs(k - 80) < 17 || std::fabs(k - 160) < 17) continue;
            std::vector<double> rows(13);
            // Reads the middle column of each cross-section. In the straight layout that is
            // section 13 - 1 - 6 = 6, so the reversed section order does not matter here; the
            // tunnel layout has one section per slice, and the 2D layout has a single section.
            for (int r = 0; r < 13; ++r) {
                if (method == kTunnel)
                    rows[size_t(r)] = out[size_t(k)][size_t(r * size.nx + 6)];
                else if (method == kStraight)
                    rows[size_t(r)] = out[6][size_t(r * size.nx + k)];
                else
                    rows[size_t(r)] = out[0][size_t(r * size.nx + k)];
            }
            // Slices that were not taken keep the zeros of the buffer, and profile() would divide
            // by their zero sum.
            if (rows[6] == 0) continue;  // past the slices taken
            Profile p = profile(rows);
            EXPECT_NEAR(p.centre, 6, 0.3) << method << " " << k;
            EXPECT_NEAR(p.sigma_px * 0.1, Tube::kSigma, 0.1 * Tube::kSigma) << method << " " << k;
            ++checked;
        }
        EXPECT_GT(checked, 140) << method;
        EXPECT_GT(stats.max, 0.9f);
    }
}

// Follows the steps after a cookie run: find the box in use, move the origin to it and crop each
// section. Points come from a callback, and wave index 2 must be reported as wave 3.
TEST(StraightTube, CookieBoxCropAndOriginFollowTheTube) {
    Tube tube;
    Volume vol = tube.fv.view();
    std::vector<ObjectEntry> table(1);
    table[0].number = 1;
    std::vector<std::vector<std::vector<float>>> waves(
        1, std::vector<std::vector<float>>(40, std::vector<float>(128 * 128, 0.0f)));
    std::vector<std::string> said;
    run_cookie_wave(
        table, [&](const ObjectEntry&) { return tube.world; }, vol, tube.map, 0.1f, waves[0],
        [&](const std::string& t) { said.push_back(t); }, {}, 2);
    EXPECT_EQ(said, std::vector<std::string>{"Calculating object 1 wave 3"});
    const Box box = cookie_box(waves, 128, 128);
    ASSERT_FALSE(box.empty());
    // The path runs from pixel (20, 20) along +X to 100, along +Y to 100 and
    // back along -X on plane 20; its sections reach half a width (6 steps of
    // 0.1 um) and a voxel more to the sides, and its ends are cut flat.
    EXPECT_GE(box.min[0], 19);
    EXPECT_LE(box.min[0], 20);
    EXPECT_GE(box.min[1], 12);
    EXPECT_LE(box.min[1], 15);
    for (int a = 0; a < 2; ++a) {
        // The far side of the path lies at pixel 100, and a half width of 6 puts the edge near
        // 106.
        EXPECT_GE(box.max[a], 105);
        EXPECT_LE(box.max[a], 108);
    }
    EXPECT_LE(box.min[2], 19);
    EXPECT_GE(box.max[2], 21);
    float moved[3];
    cookie_origin(tube.map.origin, tube.map.spacing, box, moved);
    for (int a = 0; a < 3; ++a)
        EXPECT_FLOAT_EQ(moved[a], tube.map.origin[a] + float(box.min[a]) * tube.map.spacing[a]);
    // The box maximum is the last voxel in use, so the loop includes it.
    for (int z = box.min[2]; z <= box.max[2]; ++z) {
        const std::vector<float> crop = crop_to_box(waves[0][size_t(z)], 128, box);
        ASSERT_EQ(crop.size(), size_t(box.size(0) * box.size(1)));
        for (int y = 0; y < box.size(1); ++y)
            for (int x = 0; x < box.size(0); ++x) {
                const float v = crop[size_t(y * box.size(0) + x)];
                // Zeros in the crop may be voxels inside the box that were not copied, so only the
                // others are compared. Adding box.min turns a crop position back into an input
                // position.
                if (v != 0) {
                    ASSERT_EQ(v, tube.fv.at(x + box.min[0], y + box.min[1], z));
                }
            }
    }
    // Pixel (50, 20) lies on the first leg's centre line. Its place in the crop is found by
    // subtracting box.min, and it must still hold a value near the peak of 1.
    EXPECT_GT(crop_to_box(waves[0][20], 128,
                          box)[size_t((20 - box.min[1]) * box.size(0) + 50 - box.min[0])],
              0.9f);
}

}  // namespace
