// The best-fit coordinate transform against tables that generated the data
// and against an independent least-squares solver.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "mc770/bestfit.h"
#include "mc770/coord.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Owns the arrays of one point list.
struct List {
    // All points start included, with value 1.0. The list points into the vectors, so they must
    // not be resized. Moving a List keeps their storage and the pointers valid, but a copy would
    // still point at the original's arrays.
    explicit List(int n) : ids(n), include(n, 1), positions(n), values(n, 1.0) {
        list = GaugePointList{};
        list.capacity = list.count = list.activeCount = n;
        list.ids = ids.data();
        list.include = include.data();
        // Lets the contiguous three-element arrays be read as rows of double[3].
        list.positions = reinterpret_cast<double(*)[3]>(positions.data());
        list.values = values.data();
    }
    std::vector<int> ids;
    std::vector<int> include;
    std::vector<std::array<double, 3>> positions;
    std::vector<double> values;
    GaugePointList list;
};

// Index i in one list belongs to index i in the other; a pair counts when both lists include it.
struct Pairs {
    explicit Pairs(int n) : stage(n), virt(n) {}
    List stage;  // reference: measured stage positions
    List virt;   // source: known virtual coordinates
};

// The known answer for most tests. Both angles are in radians, so the 0.05 degrees become about
// 0.00087. The third axis is left neutral, with scale 1 and offset 0.
CoordConversion type2_table() {
    CoordConversion t{};
    t.type = 2;
    t.camStageAngle = 0.01;
    t.xyStageAngle = 0.05 * kPi / 180.0;
    t.sizeScale[0] = 1.02;
    t.sizeScale[1] = 0.98;
    t.sizeScale[2] = 1.0;
    t.offset[0] = 5.0;
    t.offset[1] = -3.0;
    for (double& s : t.furtherScale) s = 1.0;
    return t;
}

// Virtual points spread over a 10 mm square, their stage positions through
// `table` (stored in slot 7) plus Gaussian noise of `noise` micrometres.
Pairs generate(int n, const CoordConversion& table, double noise, unsigned seed = 7) {
    // The accessor takes the address of a non-const pointer, so the const table is copied first.
    // Mode 2 stores a table, and mode 1, used in slot(), fetches one.
    CoordConversion copy = table;
    CoordConversion* p = &copy;
    QS_iGetSetCoordConversion(7, &p, 2);
    // A fixed seed makes each run repeatable, and two calls with the same arguments give the same
    // points.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> place(-5000.0, 5000.0);
    std::normal_distribution<double> error(0.0, noise);
    Pairs pairs(n);
    for (int i = 0; i < n; ++i) {
        double vx = place(random), vy = place(random), sx = 0, sy = 0, sz = 0;
        QS_iConvertVirtualToStage(7, vx, vy, 0.0, &sx, &sy, &sz, 1);
        pairs.virt.positions[i] = {vx, vy, 0.0};
        pairs.stage.positions[i] = {sx + error(random), sy + error(random), 0.0};
    }
    return pairs;
}

// A slot without a table yields an empty one, so the test fails on its values instead of following
// a null pointer.
const CoordConversion& slot(int n) {
    CoordConversion* t = nullptr;
    QS_iGetSetCoordConversion(n, &t, 1);
    static CoordConversion empty{};
    return t ? *t : empty;
}

// Runs a fit with its output captured and thrown away. Googletest allows one capture per stream at
// a time, so tests that check messages call QS_iBestFitCoordTransform themselves.
int fit(int table, int type, Pairs& pairs, double* mean = nullptr) {
    double unused = 0.0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int result = QS_iBestFitCoordTransform(table, type, &pairs.stage.list, &pairs.virt.list,
                                           mean ? mean : &unused);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return result;
}

// The slots outlive a test, and generate() overwrites slot 7, so they are cleared before and after
// each one.
class BestFit : public testing::Test {
  protected:
    void SetUp() override { QS_vClearCoordTransforms(); }
    void TearDown() override { QS_vClearCoordTransforms(); }
};

TEST_F(BestFit, RecoversTheGeneratingTypeTwoTable) {
    Pairs pairs = generate(200, type2_table(), 0.05);
    // Starts negative, so a fit that does not write the mean fails the check below.
    double mean = -1.0;
    ASSERT_EQ(fit(2, 2, pairs, &mean), 0);
    const CoordConversion& t = slot(2);
    const CoordConversion g = type2_table();
    EXPECT_EQ(t.type, 2);
    EXPECT_NEAR(t.camStageAngle, g.camStageAngle, 1e-4);
    EXPECT_NEAR(t.xyStageAngle, g.xyStageAngle, 1e-4);
    EXPECT_NEAR(t.sizeScale[0], 1.02, 1e-4);
    EXPECT_NEAR(t.sizeScale[1], 0.98, 1e-4);
    EXPECT_NEAR(t.offset[0], 5.0, 0.01);
    EXPECT_NEAR(t.offset[1], -3.0, 0.01);
    // The z terms are compared exactly: all points have z = 0, and a type 2 fit has to leave these
    // terms at their neutral values.
    EXPECT_EQ(t.sizeScale[2], 1.0);
    EXPECT_EQ(t.tiltSlope, 0.0);
    EXPECT_EQ(t.offset[2], 0.0);
    // Weighted by sigma 1: the mean distance is of the order of the noise.
    EXPECT_GT(mean, 0.0);
    // Noise of 0.05 on two axes gives a mean distance near 0.05 * sqrt(pi / 2), about 0.063, so
    // the limit leaves room for scatter.
    EXPECT_LT(mean, 0.15);
}

TEST_F(BestFit, AgreesWithAnIndependentSolver) {
    Pairs pairs = generate(200, type2_table(), 0.05, 11);
    // The uncertainties cycle through 0.5, 0.75, 1.0, 1.25 and 1.5. With equal ones, a fit that
    // ignored the weights would agree as well.
    for (int i = 0; i < 200; ++i) pairs.virt.values[i] = 0.5 + (i % 5) * 0.25;
    pairs.virt.include[3] = 0;  // excluded pairs stay out of both fits
    pairs.stage.include[9] = 0;
    ASSERT_EQ(fit(2, 2, pairs), 0);
    const CoordConversion& t = slot(2);

    ct_test::WorkDir dir("bestfit");
    const std::string data = dir.file("pairs.txt"), out = dir.file("solution.txt");
    {
        std::ofstream rows(data);
        // Seventeen significant digits bring a double back unchanged, so rounding in the file does
        // not use up the 1e-6 tolerance.
        rows.precision(17);
        for (int i = 0; i < 200; ++i) {
            // Leaves out pairs 3 and 9, so the solver sees the same 198 pairs as the fit.
            if (!pairs.virt.include[i] || !pairs.stage.include[i]) continue;
            const auto& v = pairs.virt.positions[i];
            const auto& s = pairs.stage.positions[i];
            rows << v[0] << ' ' << v[1] << ' ' << v[2] << ' ' << s[0] << ' ' << s[1] << ' ' << s[2]
                 << ' ' << pairs.virt.values[i] << '\n';
        }
    }
    ASSERT_EQ(ct_test::run_program(
                  {"/bin/sh", "-c", "/usr/bin/python3 " BESTFIT_REFERENCE " " + data + " > " + out},
                  dir.file("python.log")),
              0);
    std::ifstream in(out);
    double p[6];
    // The solver prints the two angles, the two scales and the two offsets in this order; a
    // missing number stops the test here.
    for (double& v : p) ASSERT_TRUE(in >> v);
    EXPECT_NEAR(t.camStageAngle, p[0], 1e-6);
    EXPECT_NEAR(t.xyStageAngle, p[1], 1e-6);
    EXPECT_NEAR(t.sizeScale[0], p[2], 1e-6);
    EXPECT_NEAR(t.sizeScale[1], p[3], 1e-6);
    EXPECT_NEAR(t.offset[0], p[4], 1e-6);
    EXPECT_NEAR(t.offset[1], p[5], 1e-6);
}

TEST_F(BestFit, RefusalsLeaveTheSlotUnchanged) {
    CoordConversion before = type2_table();
    // A marker value that differs from the 5.0 a fit to this data would give, so an overwritten
    // slot shows up at the end.
    before.offset[0] = 123.0;
    CoordConversion* p = &before;
    QS_iGetSetCoordConversion(3, &p, 2);
    // Two pairs are dropped through different lists, leaving 50, one below the minimum of 51.
    // Counting the exclusions of just one list would give 51 and let the fit run.
    Pairs pairs = generate(52, type2_table(), 0.0);
    pairs.virt.include[0] = 0;
    pairs.stage.include[1] = 0;           // 50 pairs valid in both lists
    QS_iGetSetCoordConversion(3, &p, 2);  // generate used slot 7 only
    testing::internal::CaptureStderr();
    double mean = 0.0;
    EXPECT_EQ(QS_iBestFitCoordTransform(3, 2, &pairs.stage.list, &pairs.virt.list, &mean), 1);
    // Types 4 and 0 lie outside the range of 1 to 3. Their message is expected although the list
    // is too short as well.
    EXPECT_EQ(QS_iBestFitCoordTransform(3, 4, &pairs.stage.list, &pairs.virt.list, &mean), 1);
    EXPECT_EQ(QS_iBestFitCoordTransform(3, 0, &pairs.stage.list, &pairs.virt.list, &mean), 1);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Insufficient number of points for coordinate transform best-fit. "
                          "Min=51\n"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("Invalid best-fit conversion type.\n"), std::string::npos) << errors;
    EXPECT_EQ(slot(3).offset[0], 123.0);
}

// An uncertainty of 0 must act exactly like 0.0001 rather than lead to a division by zero. Both
// lists come from seed 3 and so hold the same points, which is why the results are compared for
// equality and not within a tolerance.
TEST_F(BestFit, ZeroUncertaintyWeighsAsTheFloor) {
    Pairs a = generate(80, type2_table(), 0.05, 3);
    Pairs b = generate(80, type2_table(), 0.05, 3);
    for (int i = 0; i < 80; ++i) {
        a.virt.values[i] = 0.0;
        b.virt.values[i] = 0.0001;
    }
    double mean_a = 0, mean_b = 0;
    ASSERT_EQ(fit(4, 2, a, &mean_a), 0);
    ASSERT_EQ(fit(5, 2, b, &mean_b), 0);
    EXPECT_EQ(mean_a, mean_b);
    EXPECT_EQ(slot(4).camStageAngle, slot(5).camStageAngle);
    EXPECT_EQ(slot(4).sizeScale[0], slot(5).sizeScale[0]);
}

TEST_F(BestFit, TypeOneFitsOnlyTheScales) {
    CoordConversion g{};
    g.type = 1;
    g.sizeScale[0] = 1.05;
    g.sizeScale[1] = 0.95;
    g.sizeScale[2] = 1.0;
    g.offset[0] = 40.0;  // not fitted: the stored offsets are 0
    Pairs pairs = generate(60, g, 0.0);
    // Adds about 38.1 to each stage x, the shift that the offset of 40 causes at scale 1.05. What
    // remains is pure scaling, which a type 1 fit can match.
    for (auto& s : pairs.stage.positions) s[0] = s[0] + 40.0 / 1.05;  // undo the offset
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    double mean = 0.0;
    ASSERT_EQ(QS_iBestFitCoordTransform(1, 1, &pairs.stage.list, &pairs.virt.list, &mean), 0);
    testing::internal::GetCapturedStdout();
    // A type 1 fit prints this message and still returns 0 with usable scales, so both are
    // checked.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR: UNIMPLEMENTED SW.\n"),
              std::string::npos);
    const CoordConversion& t = slot(1);
    EXPECT_EQ(t.type, 1);
    EXPECT_NEAR(t.sizeScale[0], 1.05, 1e-6);
    EXPECT_NEAR(t.sizeScale[1], 0.95, 1e-6);
    EXPECT_EQ(t.offset[0], 0.0);
    EXPECT_EQ(t.offset[1], 0.0);
    EXPECT_EQ(t.camStageAngle, 0.0);
}

// With no ripple in the data the extra type 3 terms must not disturb the six shared ones. The
// amplitudes are just required to be finite, since the data hold no ripple to set them by.
TEST_F(BestFit, TypeThreeOnRippleFreeDataIsTheTypeTwoResult) {
    Pairs pairs = generate(120, type2_table(), 0.05, 5);
    ASSERT_EQ(fit(2, 2, pairs), 0);
    ASSERT_EQ(fit(3, 3, pairs), 0);
    const CoordConversion &a = slot(2), &b = slot(3);
    EXPECT_EQ(b.type, 3);
    EXPECT_NEAR(b.camStageAngle, a.camStageAngle, 1e-6);
    EXPECT_NEAR(b.xyStageAngle, a.xyStageAngle, 1e-6);
    EXPECT_NEAR(b.sizeScale[0], a.sizeScale[0], 1e-6);
    EXPECT_NEAR(b.sizeScale[1], a.sizeScale[1], 1e-6);
    EXPECT_NEAR(b.offset[0], a.offset[0], 1e-6);
    EXPECT_NEAR(b.offset[1], a.offset[1], 1e-6);
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(std::isfinite(b.rippleAmp[c]));
}

// A type-3 fit starts its ripple from the frequencies and phases the slot
// holds and recovers the generating amplitudes.
TEST_F(BestFit, TypeThreeStartsTheRippleFromTheSlot) {
    CoordConversion rippled = type2_table();
    rippled.type = 3;
    rippled.rippleAmp[0] = 2.0;
    rippled.rippleAmp[1] = 3.0;
    // The points span 10000, so a period of 2500 fits four times. The 1 % error in the seed below
    // then adds up to 0.04 of a period across the field, close enough for the fit to settle on the
    // right frequency.
    rippled.rippleFreq[0] = 2 * kPi / 2500.0;
    rippled.rippleFreq[1] = 2 * kPi / 3000.0;
    rippled.ripplePhase[0] = 0.3;
    rippled.ripplePhase[1] = -0.2;
    Pairs pairs = generate(300, rippled, 0.05, 11);
    // Amplitudes and phases start at 0 and the scales at 1; just the frequencies carry a hint of
    // the answer.
    CoordConversion seed{};
    seed.type = 3;
    seed.rippleFreq[0] = rippled.rippleFreq[0] * 1.01;
    seed.rippleFreq[1] = rippled.rippleFreq[1] * 0.99;
    for (double& v : seed.sizeScale) v = 1.0;
    for (double& v : seed.furtherScale) v = 1.0;
    CoordConversion* p = &seed;
    QS_iGetSetCoordConversion(4, &p, 2);
    ASSERT_EQ(fit(4, 3, pairs), 0);
    const CoordConversion& t = slot(4);
    EXPECT_NEAR(t.rippleAmp[0], 2.0, 0.02);
    EXPECT_NEAR(t.rippleAmp[1], 3.0, 0.02);
    EXPECT_NEAR(t.rippleFreq[0], rippled.rippleFreq[0], 1e-5);
    EXPECT_NEAR(t.rippleFreq[1], rippled.rippleFreq[1], 1e-5);
    EXPECT_NEAR(t.sizeScale[0], 1.02, 1e-4);
    EXPECT_NEAR(t.sizeScale[1], 0.98, 1e-4);
    EXPECT_NEAR(t.camStageAngle, 0.01, 1e-4);
}

TEST(Gaussj, InvertsAndSolvesWithRowAndColumnSwaps) {
    double a[17][17] = {};
    // The zero in the first corner rules out plain elimination in order, so rows or columns have
    // to be swapped. With the right side below, the solution is 1, 1, 3.
    const double m[3][3] = {{0, 2, 1}, {1, 0, 0}, {3, 0, 1}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) a[i][j] = m[i][j];
    // Kept apart from b, because GAUSSJ replaces b with the solution.
    const double rhs[3] = {5, 1, 6};
    double b[3] = {5, 1, 6};
    ASSERT_EQ(GAUSSJ(a, 3, b, 1), 0);
    // a now holds the inverse: m * a is the identity.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            // Uses m rather than a as the left factor, since a no longer holds the matrix.
            for (int k = 0; k < 3; ++k) s += m[i][k] * a[k][j];
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12) << i << ',' << j;
        }
    for (int i = 0; i < 3; ++i) {
        double s = 0;
        for (int k = 0; k < 3; ++k) s += m[i][k] * b[k];
        EXPECT_NEAR(s, rhs[i], 1e-12);
    }
}

// A singular matrix shows up in the printed message and not in the result, which stays 0. The
// solvable row still gives 4 / 2 = 2, and the empty one leaves its 0 in place.
TEST(Gaussj, SingularMatrixIsReportedAndDoesNotStop) {
    double a[17][17] = {};
    a[0][0] = 2.0;  // second row and column zero
    double b[2] = {4.0, 0.0};
    testing::internal::CaptureStdout();
    EXPECT_EQ(GAUSSJ(a, 2, b, 1), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("GAUSSJ: Singular Matrix-2\n"),
              std::string::npos);
    EXPECT_DOUBLE_EQ(b[0], 2.0);
    EXPECT_EQ(b[1], 0.0);
}

}  // namespace
