// The support routines of the camera and scan commands: focus measure and
// analysis, the floor, the step plan, the rotation estimate and the sub-spot
// clamp; read-out control of a camera that is not there.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "mc770/cam_support.h"

namespace {

using Image = std::vector<uint16_t>;

Image flat(int nx, int ny, uint16_t value) {
    return Image(static_cast<size_t>(nx) * ny, value);
}
void set(Image& im, int nx, int x, int y, uint16_t v) {
    im[static_cast<size_t>(y) * nx + x] = v;
}

struct Measure {
    double value;
    int terms;
};
Measure measure(const Image& im, int nx, int ny, double threshold, uint16_t max, double exponent,
                int mode) {
    Measure m{-1, -1};
    EXPECT_EQ(
        CAM_iFocusMeasure(im.data(), nx, ny, threshold, max, exponent, mode, &m.value, &m.terms),
        0);
    return m;
}

TEST(FocusMeasure, SixteenRowsHaveNoTerms) {
    Image im = flat(40, 16, 100);
    set(im, 40, 20, 8, 900);
    Measure m = measure(im, 40, 16, 0, 16383, 2, 0);
    EXPECT_EQ(m.terms, 0);
    EXPECT_EQ(m.value, 0.0);
}

TEST(FocusMeasure, BrightPixelAddsItsRightAndLowerEdges) {
    // One bright pixel in a flat field: it is above its right and lower
    // neighbours; its left and upper neighbours are below it, so they add
    // nothing. The border of 8 pixels is not visited.
    const int nx = 20, ny = 20;
    Image im = flat(nx, ny, 100);
    set(im, nx, 10, 10, 110);
    set(im, nx, 3, 3, 5000);  // inside the border: ignored
    struct Case {
        double exponent;
        double expected;
    } cases[] = {{0.4, 10.0}, {1.0, 10.0}, {1.6, 100.0}, {3.0, 1000.0}};
    for (const auto& c : cases) {
        Measure m = measure(im, nx, ny, 0, 16383, c.exponent, 0);
        EXPECT_EQ(m.terms, 2) << c.exponent;
        EXPECT_DOUBLE_EQ(m.value, c.expected) << c.exponent;
    }
    // A threshold at the pixel's value leaves it out.
    EXPECT_EQ(measure(im, nx, ny, 110.9, 16383, 1, 0).terms, 0);
    EXPECT_EQ(measure(im, nx, ny, 109.5, 16383, 1, 0).terms, 2);
}

TEST(FocusMeasure, DarkModeWorksOnInvertedValues) {
    // A dark pixel in a bright field is a bright one once inverted against
    // the maximum; pixels at or above the maximum count as 0.
    const int nx = 20, ny = 20;
    Image im = flat(nx, ny, 1000);
    set(im, nx, 10, 10, 990);
    Measure m = measure(im, nx, ny, 1000, 1005, 1, 2);  // threshold 1005 - 1000 = 5
    EXPECT_EQ(m.terms, 2);
    EXPECT_DOUBLE_EQ(m.value, 10.0);
    // Inverted value 15 is not above the threshold 1005 - 990 = 15.
    EXPECT_EQ(measure(im, nx, ny, 990, 1005, 1, 2).terms, 0);
    // A maximum below every pixel inverts them all to 0.
    EXPECT_EQ(measure(im, nx, ny, 0, 900, 1, 2).terms, 0);
}

TEST(FocusAnalysis, PicksTheFirstExtremeAndItsDirection) {
    struct Case {
        std::vector<double> measures;
        int minimize;
        int index;
        char direction;
    } cases[] = {
        {{3, 5, 5, 1}, 0, 1, '|'},
        {{7, 5, 3}, 0, 0, '+'},
        {{7, 5, 3}, 1, 2, '-'},
        {{2, 2, 2, 2}, 1, 0, '+'},
    };
    for (const auto& c : cases) {
        std::vector<double> positions;
        for (size_t i = 0; i < c.measures.size(); ++i) positions.push_back(10.0 + i);
        double pos = -1;
        int index = -1;
        char dir = '?';
        ASSERT_EQ(
            CAM_iAnalyzeFocus(c.measures.data(), positions.data(),
                              static_cast<int>(c.measures.size()), c.minimize, &pos, &index, &dir),
            0);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(pos, 10.0 + c.index);
        EXPECT_EQ(dir, c.direction);
    }
}

TEST(FocusAnalysis, FewerThanThreePointsAreRefused) {
    const double measures[2] = {1, 2}, positions[2] = {0, 1};
    double pos = -7;
    int index = -7;
    char dir = '?';
    testing::internal::CaptureStderr();
    EXPECT_EQ(CAM_iAnalyzeFocus(measures, positions, 2, 0, &pos, &index, &dir), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Insufficient number of points for focus analysis."),
              std::string::npos);
    EXPECT_EQ(pos, -7);
    EXPECT_EQ(index, -7);
    EXPECT_EQ(dir, '?');
}

TEST(RaiseFloor, FloorRisesAtMostTo003) {
    struct Case {
        double floor, value, expected;
    } cases[] = {{0.01, 0.02, 0.02}, {0.01, 0.5, 0.03}, {0.05, 0.5, 0.05}, {0.01, 0.005, 0.01}};
    for (const auto& c : cases) {
        double floor = c.floor;
        EXPECT_EQ(CAM_dRaiseFloor(c.value, &floor), c.value);
        EXPECT_DOUBLE_EQ(floor, c.expected) << c.floor << " " << c.value;
    }
}

TEST(IntPower, RepeatedMultiplication) {
    EXPECT_EQ(CAM_dIntPower(3.0, 0), 3.0);
    EXPECT_EQ(CAM_dIntPower(3.0, 1), 3.0);
    EXPECT_EQ(CAM_dIntPower(3.0, 4), 81.0);
    EXPECT_EQ(CAM_dIntPower(-2.0, 3), -8.0);
}

TEST(ZxiStepPlan, PlansFromStepOrAperture) {
    struct Case {
        double step, aperture, range, duration, min_time;
        int n;
        double dz, dt;
    } cases[] = {
        // Minimum step time raises the step time: 8 steps of 50/7.
        {10, 0, 50, 0.4, 0.05, 8, 50.0 / 7.0, 0.05},
        // Step from the aperture: 1.4 * 0.5 / 1.515 halved; 10 / 0.231 = 43 -> 44.
        {0, 1.4, 10, 1.0, 0, 44, 1.4 * 0.5 / 1.515 * 0.5, 1.0 / 44},
        // Neither step nor aperture: base 1.0.
        {0, 0, 3, 0.3, 0, 6, 0.5, 0.05},
        // A minimum time longer than the whole duration: one step, size kept.
        {1, 0, 2, 0.1, 0.5, 1, 0.5, 0.5},
    };
    for (const auto& c : cases) {
        int n = 0;
        double dz = 0, dt = 0;
        ASSERT_EQ(
            CAM_iPlanZxiSteps(c.step, c.aperture, c.range, c.duration, c.min_time, &n, &dz, &dt),
            0);
        EXPECT_EQ(n, c.n) << c.step << " " << c.aperture;
        EXPECT_NEAR(dz, c.dz, 1e-12) << c.step << " " << c.aperture;
        EXPECT_NEAR(dt, c.dt, 1e-12) << c.step << " " << c.aperture;
    }
}

TEST(ZxiStepPlan, RefusesNumbersNoPlanCanComeFrom) {
    const double nan = std::nan(""), inf = HUGE_VAL;
    struct Case {
        double step, aperture, range, duration, min_time;
    } cases[] = {
        {nan, 0, 10, 1, 0},   {0, nan, 10, 1, 0},   {0, 1.4, nan, 1, 0},
        {0, 1.4, inf, 1, 0},  {0, 1.4, 10, nan, 0}, {0, 1.4, 10, inf, 0},
        {0, 1.4, 10, 1, nan}, {0, 1.4, -10, 1, 0},  {0, 1.4, 10, -1, 0},
    };
    for (const auto& c : cases) {
        int n = -1;
        double dz = -1, dt = -1;
        EXPECT_EQ(
            CAM_iPlanZxiSteps(c.step, c.aperture, c.range, c.duration, c.min_time, &n, &dz, &dt), 1)
            << c.step << " " << c.aperture << " " << c.range << " " << c.duration;
        EXPECT_EQ(n, 0);
        EXPECT_EQ(dz, 0.0);
        EXPECT_EQ(dt, 0.0);
    }
    // A long duration over a tiny step time is held to 10^9 steps, not wrapped.
    int n = 0;
    double dz = 0, dt = 0;
    ASSERT_EQ(CAM_iPlanZxiSteps(1, 0, 1e300, 1e300, 1e-300, &n, &dz, &dt), 0);
    EXPECT_EQ(n, 1000000000);
}

// Three doubles per point.
std::vector<double> points(const std::vector<std::pair<double, double>>& xy) {
    std::vector<double> out;
    for (auto [x, y] : xy) out.insert(out.end(), {x, y, 0.0});
    return out;
}

TEST(RotationEstimate, RecoversAngleAndScales) {
    // B is A turned by -0.3 rad and doubled, about another first point.
    const double theta = 0.3;
    std::vector<std::pair<double, double>> a = {{5, 5}, {15, 5}, {5, 25}, {-10, 12}, {20, 30}};
    std::vector<std::pair<double, double>> b;
    for (auto [x, y] : a) {
        double dx = (x - 5) * 2.0, dy = (y - 5) * 2.0;
        b.push_back({100 + std::cos(-theta) * dx - std::sin(-theta) * dy,
                     50 + std::sin(-theta) * dx + std::cos(-theta) * dy});
    }
    auto pa = points(a), pb = points(b);
    double angle = 0, sx = 0, sy = 0;
    ASSERT_EQ(CAM_iEstimateRotation(pa.data(), pb.data(), 5, &angle, &sx, &sy), 0);
    EXPECT_NEAR(angle, theta, 1e-12);
    EXPECT_NEAR(sx, 2.0, 1e-12);
    EXPECT_NEAR(sy, 2.0, 1e-12);

    // Unequal scales without rotation, on offsets along the axes.
    std::vector<std::pair<double, double>> axes = {{5, 5}, {15, 5}, {5, 25}, {-10, 5}, {5, -20}};
    std::vector<std::pair<double, double>> scaled;
    for (auto [x, y] : axes) scaled.push_back({x * 2.0, y * 0.5});
    auto px = points(axes), ps = points(scaled);
    ASSERT_EQ(CAM_iEstimateRotation(px.data(), ps.data(), 5, &angle, &sx, &sy), 0);
    EXPECT_NEAR(angle, 0.0, 1e-12);
    EXPECT_NEAR(sx, 2.0, 1e-12);
    EXPECT_NEAR(sy, 0.5, 1e-12);
}

TEST(RotationEstimate, AngleDifferencesAreWrappedBeforeAveraging) {
    // Differences of +0.1 and, across the +-pi cut, -0.1 (2 pi - 0.1 before
    // wrapping): the mean is 0, not pi.
    const double pi = std::numbers::pi;
    auto at = [](double angle) {
        return std::pair<double, double>{std::cos(angle), std::sin(angle)};
    };
    std::vector<std::pair<double, double>> a = {{0, 0}, at(0.1), at(pi - 0.05)};
    std::vector<std::pair<double, double>> b = {{0, 0}, at(0.0), at(-pi + 0.05)};
    auto pa = points(a), pb = points(b);
    double angle = 7, sx = 0, sy = 0;
    ASSERT_EQ(CAM_iEstimateRotation(pa.data(), pb.data(), 3, &angle, &sx, &sy), 0);
    EXPECT_NEAR(angle, 0.0, 1e-12);
}

TEST(RotationEstimate, TooFewPointsLeaveOutputs) {
    auto p = points({{1, 2}});
    double angle = 7, sx = 8, sy = 9;
    EXPECT_EQ(CAM_iEstimateRotation(p.data(), p.data(), 1, &angle, &sx, &sy), 0);
    EXPECT_EQ(angle, 7);
    EXPECT_EQ(sx, 8);
    EXPECT_EQ(sy, 9);
    // Displacements along y only: no x scale contribution gives 1.
    auto a = points({{0, 0}, {0, 10}}), b = points({{0, 0}, {0, 30}});
    ASSERT_EQ(CAM_iEstimateRotation(a.data(), b.data(), 2, &angle, &sx, &sy), 0);
    EXPECT_NEAR(angle, 0.0, 1e-12);
    EXPECT_EQ(sx, 1.0);
    EXPECT_NEAR(sy, 3.0, 1e-12);
}

TEST(SubSpotClamp, ValuesAreClampedAndTheLastRegionNamed) {
    double xs[3] = {10, 600, 10}, xe[3] = {20, 30, 20}, ys[3] = {10, 10, 10}, ye[3] = {20, 20, -3};
    testing::internal::CaptureStderr();
    EXPECT_EQ(CAM_iClampSubSpotRois(xs, xe, ys, ye, 512, 400, 3), 3);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Invalid sub-spot ROI (C).\n"), std::string::npos) << err;
    EXPECT_EQ(xs[1], 511.0);
    EXPECT_EQ(ye[2], 0.001);
    EXPECT_EQ(xs[0], 10.0);

    double x2[1] = {511.5}, e2[1] = {511.5}, y2[1] = {399.5}, f2[1] = {0.0005};
    testing::internal::CaptureStderr();
    EXPECT_EQ(CAM_iClampSubSpotRois(x2, e2, y2, f2, 512, 400, 1), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("(A)"), std::string::npos);
    EXPECT_EQ(x2[0], 511.0);
    EXPECT_DOUBLE_EQ(e2[0], 510.999);
    EXPECT_DOUBLE_EQ(y2[0], 398.999);
    EXPECT_EQ(f2[0], 0.001);

    double in[1] = {5};
    EXPECT_EQ(CAM_iClampSubSpotRois(in, in, in, in, 512, 400, 1), 0);
    EXPECT_EQ(CAM_iClampSubSpotRois(in, in, in, in, 512, 400, 0), 0);
}

TEST(ReadoutControl, BadCameraOrActionIsRefused) {
    CAM_vResetReadoutControl();
    testing::internal::CaptureStderr();
    EXPECT_EQ(iCamReadoutControl(5, 0, 0), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "iCamReadoutControl: 5 is an invalid camera number...\n"),
              std::string::npos);
    EXPECT_EQ(iCamReadoutControl(1, 4, 0), 1);
    // No camera open: restore before any save, and every other action, do nothing.
    EXPECT_EQ(iCamReadoutControl(1, 3, 0), 0);
    EXPECT_EQ(iCamReadoutControl(2, 2, 4), 0);
}

}  // namespace
