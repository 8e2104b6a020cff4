// Coordinate conversion tables from INI sections: loading rules, both
// directions of each transform type, the ripple's inverse and saving.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "board_env.hpp"
#include "mc770/controller.h"
#include "mc770/coord.h"
#include "mc770/motor.h"

namespace {

struct Point {
    double x, y, z;
};

class CoordConversionTest : public ::testing::Test {
  protected:
    // The root comes first so that the INI path is settled before a test writes its sections.
    // Clearing here as well protects against tables loaded by other tests of the process.
    void SetUp() override {
        device_test::root();
        IN_vResetHardware();  // no Z motor, so no focus gain
        QS_vClearCoordTransforms();
    }
    // The tables are the process's: none outlives its test.
    void TearDown() override { QS_vClearCoordTransforms(); }
    // Expects success even for INI texts that produce messages, since bad values are replaced
    // rather than failing the load. Both streams are captured here, and GoogleTest allows one
    // capture per stream at a time, so a test must not have its own capture running when it calls
    // this.
    void load(const std::string& ini) {
        device_test::write_ini(ini);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_EQ(QS_iLoadCoordTransforms(), 0);
        out_ = testing::internal::GetCapturedStdout();
        err_ = testing::internal::GetCapturedStderr();
    }
    // With offsets at 0 the conversion applies the scale but leaves the table's offsets out;
    // to_stage follows the same rule.
    static Point to_virtual(int selector, Point p, int offsets = 1) {
        Point v{};
        QS_iConvertStageToVirtual(selector, p.x, p.y, p.z, &v.x, &v.y, &v.z, offsets);
        return v;
    }
    static Point to_stage(int selector, Point p, int offsets = 1) {
        Point s{};
        QS_iConvertVirtualToStage(selector, p.x, p.y, p.z, &s.x, &s.y, &s.z, offsets);
        return s;
    }
    // The last argument selects the direction: 1 reads slot n and 2 stores into it. An empty slot
    // comes back as null, so a test must know that its slot is filled before it dereferences the
    // result.
    static CoordConversion* table(int n) {
        CoordConversion* t = nullptr;
        QS_iGetSetCoordConversion(n, &t, 1);
        return t;
    }
    std::string out_, err_;
};

// The default tolerance suits the closed formulas; the iterated inverse of the ripple needs a
// wider one.
void expect_near(Point a, Point b, double tolerance = 1e-9) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

const char* const kType1 =
    "[Coordinate Conversion 1]\nTransform Type=1\nSize Scale X=2\nSize Scale Y=0.5\n"
    "Size Scale Z=1\nOffset X=100\nOffset Y=0\nOffset Z=5\n";

// The INI is written but not loaded, and SetUp has emptied the tables. An empty slot, a negative
// selector and 0 all have to act as the identity, not as an error.
TEST_F(CoordConversionTest, NoTablePassesPointsThrough) {
    device_test::write_ini("[Other]\nKey=1\n");
    for (int selector : {1, -4, 0, 8}) {
        SCOPED_TRACE(selector);
        expect_near(to_virtual(selector, {10, 20, 30}), {10, 20, 30});
        expect_near(to_stage(selector, {10, 20, 30}), {10, 20, 30});
    }
}

// Forward is scale, then offset: x = 10 * 2 + 100 = 120, y = 10 * 0.5 + 0 = 5, z = 10 * 1 + 5 =
// 15. The way back must take off the offset before it divides: (120 - 100) / 2 = 10.
TEST_F(CoordConversionTest, ScaleAndOffsetBothWays) {
    load(kType1);
    expect_near(to_virtual(1, {10, 10, 10}), {120, 5, 15});
    expect_near(to_virtual(1, {10, 10, 10}, 0), {20, 5, 10});
    expect_near(to_stage(1, {120, 5, 15}), {10, 10, 10});
    expect_near(to_stage(1, {20, 5, 10}, 0), {10, 10, 10});
}

// The distances are carried along with the table but take no part in the conversion: the point
// still maps to (120, 5, 15) after the store. They are exact in binary, which allows the
// comparison without a tolerance.
TEST_F(CoordConversionTest, StoringATableKeepsItsLmcDistancesBesideTheConversion) {
    load(kType1);
    CoordConversion t = *table(1);
    t.lmcValue[0] = 4.5;
    t.lmcValue[1] = -2.0;
    t.lmcValue[2] = 1.5;
    CoordConversion* p = &t;
    ASSERT_EQ(QS_iGetSetCoordConversion(1, &p, 2), 0);
    EXPECT_EQ(table(1)->lmcValue[0], 4.5);
    EXPECT_EQ(table(1)->lmcValue[1], -2.0);
    EXPECT_EQ(table(1)->lmcValue[2], 1.5);
    expect_near(to_virtual(1, {10, 10, 10}), {120, 5, 15});
}

TEST_F(CoordConversionTest, LoadingRules) {
    struct Case {
        const char* name;
        const char* ini;
        const char* message;  // on the error output ("" none)
        int tables;           // slots 1..n filled, n+1 empty
    };
    // In the first case slot 3 must stay empty although section 4 exists: sections are not moved
    // up to fill a gap. The other cases each load one table in spite of the bad value and differ
    // in the message.
    const Case cases[] = {
        {"sections 1 2 and 4 load 1 and 2",
         "[Coordinate Conversion 1]\nTransform Type=1\n[Coordinate Conversion 2]\n"
         "Transform Type=2\n[Coordinate Conversion 4]\nTransform Type=1\n",
         "", 2},
        {"xy angle 30 becomes 90",
         "[Coordinate Conversion 1]\nTransform Type=2\nXY Stage Angle=30\n",
         "Invalid XY Stage Angle. Setting at 90 degrees.\n", 1},
        {"xy angle 180 gives sec 1",
         "[Coordinate Conversion 1]\nTransform Type=2\nXY Stage Angle=180\n",
         "Invalid XY stage angle.\n", 1},
        // A value that is not finite is unreadable: the field keeps its default.
        {"xy angle not a number is unreadable",
         "[Coordinate Conversion 1]\nTransform Type=2\nXY Stage Angle=nan\n",
         "   - section=Coordinate Conversion 1\n   - field=XY Stage Angle\n", 1},
        {"offset not finite takes its default",
         "[Coordinate Conversion 1]\nTransform Type=1\nOffset X=inf\nTilt Range=nan\n",
         "   - section=Coordinate Conversion 1\n   - field=Offset X\n", 1},
        {"scale not a number is unreadable",
         "[Coordinate Conversion 1]\nTransform Type=1\nSize Scale Z=nan\n",
         "   - section=Coordinate Conversion 1\n   - field=Size Scale Z\n", 1},
        {"scale 0 resets all scales",
         "[Coordinate Conversion 1]\nTransform Type=1\nSize Scale X=3\nSize Scale Y=0\n",
         "Coordinate axis scaling values must be greater than 0. Setting to 1.\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a table from the case before could fill slot n+1 and break the check for
        // an empty slot.
        QS_vClearCoordTransforms();
        load(c.ini);
        // An empty message means that the error output is not checked, not that it has to be
        // empty.
        if (*c.message) {
            EXPECT_NE(err_.find(c.message), std::string::npos) << err_;
        }
        for (int n = 1; n <= c.tables; ++n) EXPECT_NE(table(n), nullptr) << n;
        EXPECT_EQ(table(c.tables + 1), nullptr);
    }
    // The last case's table: every scale back at 1.
    EXPECT_DOUBLE_EQ(table(1)->sizeScale[0], 1.0);
    // Size Scale X was a valid 3, yet it is back at 1 too: one bad scale resets the others with
    // it.
    EXPECT_DOUBLE_EQ(table(1)->sizeScale[1], 1.0);
    QS_vClearCoordTransforms();
    load("[Coordinate Conversion 1]\nTransform Type=2\nXY Stage Angle=30\n");
    // The table stores the deviation from a right angle, so the 90 degrees put in place of 30 are
    // held as 0.
    EXPECT_DOUBLE_EQ(table(1)->xyStageAngle, 0.0);
    QS_vClearCoordTransforms();
    load("[Coordinate Conversion 1]\nTransform Type=2\nXY Stage Angle=180\n");
    // 180 degrees deviate by 90 from the right angle, where the cosine is 0 and its reciprocal has
    // no finite value; the factor therefore stays at 1.
    EXPECT_DOUBLE_EQ(table(1)->secXy, 1.0);
    // Values that are not finite leave a table that converts to numbers.
    QS_vClearCoordTransforms();
    // Type 3 is used because it brings in the angles, scales, offsets and ripple together. One NaN
    // kept from any of them would spread through the sums into the result.
    load(
        "[Coordinate Conversion 1]\nTransform Type=3\nXY Stage Angle=nan\nSize Scale X=nan\n"
        "Offset Y=-inf\nRipple Amp X=nan\nRipple Freq Y=inf\nRipple Phase X=nan\n"
        "Camera Stage Angle=inf\n");
    double x = 0, y = 0, z = 0;
    QS_iConvertStageToVirtual(1, 10.0, 20.0, 30.0, &x, &y, &z, 1);
    EXPECT_TRUE(std::isfinite(x) && std::isfinite(y) && std::isfinite(z)) << x << " " << y;
}

// Table 1 leaves out Size Scale Z and Offset Y, so the result also shows their defaults, 1 and 0.
// Table 2 has real angles and is checked by its round trip, which would not notice an error that
// both directions share.
TEST_F(CoordConversionTest, RotationWithoutAnglesEqualsScaling) {
    load(
        "[Coordinate Conversion 1]\nTransform Type=2\nSize Scale X=2\nSize Scale Y=0.5\n"
        "Offset X=100\nOffset Z=5\nXY Stage Angle=90\n"
        "[Coordinate Conversion 2]\nTransform Type=2\nCamera Stage Angle=12\n"
        "XY Stage Angle=91.5\nSize Scale X=1.1\nSize Scale Y=0.9\nOffset Y=-3\n");
    expect_near(to_virtual(1, {10, 10, 10}), {120, 5, 15});
    Point p{12.5, -7.25, 3};
    expect_near(to_stage(2, to_virtual(2, p)), p);
}

TEST_F(CoordConversionTest, FocusTiltUsesTableOnesSlope) {
    load("[Coordinate Conversion 1]\nTransform Type=2\nTilt Range=13760000\n");
    // This message is what checks the slope: the conversion below gives the same point whatever
    // the slope is.
    EXPECT_NE(out_.find("Slope determined to be 2.00000000.\n"), std::string::npos) << out_;
    // Without a Z motor there is no gain: z passes unchanged.
    expect_near(to_virtual(-4, {10, 20, 30}), {10, 20, 30});
}

// Type 3 forward against Python's evaluation of the same formulas, and the
// reverse (Newton on the ripple) back to the stage point.
TEST_F(CoordConversionTest, RippleRoundTripsAgainstAnIndependentEvaluation) {
    // Both ripples can be undone, since amplitude * frequency * 2 pi stays below 1: about 0.31 for
    // X and 0.38 for Y. The stage angle of 90.5 enters the script as its deviation, 0.5.
    load(
        "[Coordinate Conversion 1]\nTransform Type=3\nCamera Stage Angle=5\n"
        "XY Stage Angle=90.5\nSize Scale X=1.2\nSize Scale Y=0.8\nOffset X=10\nOffset Y=-4\n"
        "Ripple Amp X=0.5\nRipple Freq X=0.1\nRipple Phase X=30\n"
        "Ripple Amp Y=0.3\nRipple Freq Y=0.2\nRipple Phase Y=-45\n");
    const Point points[] = {{0, 0, 1}, {12.5, -7.25, 3}, {-40, 33, 0}, {3.3, 100, -2}};
    // The rounded pi is part of the comparison. With the exact value the phase at y = 100 would
    // shift by about 1.6e-8 and the result by nearly 3e-9, more than the tolerance of 1e-9. The
    // steps are ripple, skew, rotation, scale and offset, in that order.
    std::string script =
        "import math\n"
        "pi=3.141592654\n"
        "cam=5*pi/180; xy=0.5*pi/180\n"
        "AX,FX,PX=0.5,0.1*6.283185308,30*pi/180\n"
        "AY,FY,PY=0.3,0.2*6.283185308,-45*pi/180\n"
        "for x,y in [(0,0),(12.5,-7.25),(-40,33),(3.3,100)]:\n"
        "  rx=x+AX*math.sin(x*FX+PX); ry=y+AY*math.sin(y*FY+PY)\n"
        "  a=rx-ry*math.sin(xy); b=ry*math.cos(xy)\n"
        "  print(\"%.12f %.12f\" % ((a*math.cos(cam)-b*math.sin(cam))*1.2+10,"
        " (b*math.cos(cam)+a*math.sin(cam))*0.8-4))\n";
    // The shell receives the script in single quotes, so the script itself must not contain any. A
    // missing interpreter shows up at the first fscanf, because popen still returns a stream when
    // the shell cannot run the command.
    FILE* py = popen(("/usr/bin/python3 -c '" + script + "'").c_str(), "r");
    ASSERT_NE(py, nullptr);
    testing::internal::CaptureStderr();
    for (const Point& p : points) {
        SCOPED_TRACE(p.x);
        double ex = 0, ey = 0;
        // The script prints one line per point in the order of its own list, so that list and the
        // points array must be changed together. It covers x and y; z is checked by the round
        // trip.
        ASSERT_EQ(std::fscanf(py, "%lf %lf", &ex, &ey), 2);
        Point v = to_virtual(1, p);
        EXPECT_NEAR(v.x, ex, 1e-9);
        EXPECT_NEAR(v.y, ey, 1e-9);
        expect_near(to_stage(1, v), p, 1e-6);
    }
    std::string err = testing::internal::GetCapturedStderr();
    pclose(py);
    EXPECT_NE(err.find("Type 3 is an unfinished transform.\n"), std::string::npos);
}

// Here amplitude * frequency * 2 pi is about 6.28, so the slope 1 + 6.28 * cos(...) turns negative
// and several stage positions share one virtual x. The fallback leaves the ripple out, and with
// default angles, scales and offsets it returns the point itself.
TEST_F(CoordConversionTest, RippleThatCannotBeUndoneFallsBackToRotation) {
    load("[Coordinate Conversion 1]\nTransform Type=3\nRipple Amp X=2\nRipple Freq X=0.5\n");
    testing::internal::CaptureStderr();
    Point s = to_stage(1, {10, 20, 30});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot be undone"), std::string::npos) << err;
    expect_near(s, {10, 20, 30});
}

// The stored deviation of 0 must be written back as 90, or the next load would read a different
// angle. An empty slot answers 1. The saved fields appear with blanks and a sign, so the unchanged
// "Tilt Range=5" shows that this line was left as it stood.
TEST_F(CoordConversionTest, SavingWritesDegreesAndKeepsTiltRange) {
    load("[Coordinate Conversion 1]\nTransform Type=2\nTilt Range=5\nXY Stage Angle=90\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(QS_iSaveCoordTransform(1), 0);
    EXPECT_EQ(QS_iSaveCoordTransform(3), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Saving coordinate transform 1...\nDone.\n"), std::string::npos) << out;
    std::string ini = ct_test::read_file(device_test::root().file("config/mc770_lv.ini"));
    EXPECT_NE(ini.find("XY Stage Angle = +90.000000"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Camera Stage Angle = +0.000000"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Tilt Range=5"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Ripple Phase Z = +0.000000"), std::string::npos) << ini;
}

}  // namespace
