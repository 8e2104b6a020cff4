// The focus motor's step-time table: look-up, the measurement printout and
// the GET_Z_STEP_TIME command, in process without motors.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "mc770/cam.h"
#include "mc770/cam_support.h"
#include "mc770/com.h"
#include "mc770/zstep.h"

namespace {

// Entry k holds (k + 1) / 100 s; slope 0.1 s per unit, intercept 0.02 s.
void fill_table() {
    // The 20 entries stand for step sizes 0.1 to 2.0 in steps of 0.1; sizes beyond them are
    // answered from the slope and intercept.
    float times[20];
    for (int k = 0; k < 20; ++k) times[k] = static_cast<float>((k + 1) / 100.0);
    CAM_vSetZStepTable(times, 0.1, 0.02);
}

double lookup(double size) {
    // The -1 cannot be a valid result, so a call that wrote nothing would fail the comparison. The
    // 0 in the call asks for the stored table instead of a new measurement.
    double t = -1.0;
    EXPECT_EQ(CAM_iGetZStepTime(1, 0, size, 4, &t), 0);
    return t;
}

TEST(ZStepTime, LooksUpTheEntryAboveAndTheLineBeyondTheTable) {
    fill_table();
    struct Case {
        double size;
        double expected;
    };
    // Table entries are floats, so the expected values are written as floats too; 0.05 as a double
    // would differ by more than the comparison allows. Beyond the table the line counts: 0.1 * 2.5
    // + 0.02 = 0.27.
    const Case cases[] = {
        {0.45, 0.05f},   // entry of 0.5
        {0.05, 0.01f},   // entry of 0.1
        {0.2, 0.03f},    // trunc(0.2 / 0.1) is 2: entry of 0.3
        {-0.45, 0.05f},  // the size's sign does not count
        {2.5, 0.1 * 2.5 + 0.02},
        {-2.5, 0.1 * 2.5 + 0.02},
        {std::nan(""), 1e-9},  // no index: the line gives no time, raised to the least
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(lookup(c.size), c.expected) << c.size;
}

TEST(ZStepTime, TimesBelowOneNanosecondAreRaised) {
    float zeros[20] = {};
    CAM_vSetZStepTable(zeros, 0.0, 0.0);
    // 0.3 is answered from the table and 5.0 from the line; both give 0 and both are raised.
    EXPECT_DOUBLE_EQ(lookup(0.3), 1e-9);
    EXPECT_DOUBLE_EQ(lookup(5.0), 1e-9);
}

TEST(ZStepTime, RefusedMeasurementsLeaveZeroTimesAndAFlatFit) {
    CAM_Table.cameraCount = 0;  // every single-size timing is refused
    double t = -1.0;
    testing::internal::CaptureStdout();
    // The 1 forces a measurement. The step count of -1 is not used as it stands: the printout
    // shows n=4.
    EXPECT_EQ(CAM_iGetZStepTime(1, 1, 0.2, -1, &t), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_DOUBLE_EQ(t, 1e-9);
    EXPECT_NE(out.find("Min Step Times (n=4):\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Slope:         0.00000 (secs/stepsize)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("R:             0.00000 (n=17)\n"), std::string::npos) << out;
    // A time of zero has no finite rate, and 999999.0 is printed in the last column. Only the
    // returned time is raised to 1e-9; the table shows 0.0000.
    EXPECT_NE(out.find("  1  0.10 0.0000 999999.0\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" 20  2.00 0.0000 999999.0\n"), std::string::npos) << out;
}

TEST(ZStepTime, SingleSizeTimerRefusesBadArguments) {
    CAM_Table.cameraCount = 1;
    struct Case {
        int camera;
        double size;
        int steps;
    };
    // With one camera only number 1 is valid. The size must be finite and not zero, and 0 steps
    // are refused as well as 501.
    const Case cases[] = {{0, 0.2, 4},   {2, 0.2, 4},          {1, 0.0, 4},     {1, 0.2, 0},
                          {1, 0.2, 501}, {1, std::nan(""), 4}, {1, HUGE_VAL, 4}};
    for (const Case& c : cases) {
        double t = 7.0;
        EXPECT_EQ(CAM_iMeasureZStepTime(c.camera, c.size, c.steps, &t), 1) << c.camera;
        // A refusal leaves the caller's variable as it was.
        EXPECT_EQ(t, 7.0);
    }
}

TEST(ZStepTime, SweepPlanSplitsIntoStepsTheMotorCanMake) {
    float times[20];
    for (float& t : times) t = 0.01f;
    CAM_vSetZStepTable(times, 0.0, 0.01);
    struct Case {
        double duration;
        int steps;
    };
    // 0.5 / (1.8 * 0.01) = 27.8; 0.03 s gives 1, which keeps the whole sweep.
    const Case cases[] = {{0.5, 27}, {0.03, 1}, {0.0, 1}};
    // For 0.5 s the plan has 27 steps of about -0.148 and 18.5 ms each. A positive distance gives
    // negative steps, and the count never falls below 1, so a duration of 0 does not divide by
    // zero.
    for (const Case& c : cases) {
        int n = 0;
        double dz = 0, dt = 0;
        EXPECT_EQ(CAM_iPlanZxiSweep(1, 4.0, c.duration, &n, &dz, &dt), 0);
        EXPECT_EQ(n, c.steps) << c.duration;
        EXPECT_DOUBLE_EQ(dz, -4.0 / c.steps);
        EXPECT_DOUBLE_EQ(dt, c.duration / c.steps);
    }
}

TEST(ZStepTime, SweepPlanRefusesADistanceOrDurationThatIsNotFinite) {
    float times[20];
    for (float& t : times) t = 0.01f;
    CAM_vSetZStepTable(times, 0.0, 0.01);
    const double nan = std::nan(""), inf = HUGE_VAL;
    const std::pair<double, double> cases[] = {
        {nan, 0.5}, {inf, 0.5}, {4.0, nan}, {4.0, inf}, {4.0, -0.5}};
    for (const auto& [distance, duration] : cases) {
        // The outputs start at -1 to show that a refusal sets them to zero, unlike the single-size
        // timer, which leaves its output alone.
        int n = -1;
        double dz = -1, dt = -1;
        EXPECT_EQ(CAM_iPlanZxiSweep(1, distance, duration, &n, &dz, &dt), 1)
            << distance << " " << duration;
        EXPECT_EQ(n, 0);
        EXPECT_EQ(dz, 0.0);
        EXPECT_EQ(dt, 0.0);
    }
}

TEST(ZStepTime, AnInstantFocusPlansNoStepShorterThanAMillisecond) {
    float times[20] = {};
    // The look-up raises a zero time to 1 ns, which alone would allow over a hundred million steps
    // in 0.2 s. The least step of 1 ms holds it to 0.2 / 0.001 = 200.
    CAM_vSetZStepTable(times, 0.0, 0.0);
    int n = 0;
    double dz = 0, dt = 0;
    EXPECT_EQ(CAM_iPlanZxiSweep(1, 4.0, 0.2, &n, &dz, &dt), 0);
    EXPECT_EQ(n, 200);
    EXPECT_DOUBLE_EQ(dt, 0.001);
    EXPECT_DOUBLE_EQ(dz, -0.02);
}

std::string run(const std::string& line, int* status) {
    // The reply is global, so it is cleared before each command; otherwise the text or status of
    // the previous case could show through.
    COM_vResetReply();
    COM_iParseCommand((line + ";\\").c_str());
    // Takes no arguments: it works on what the parser has just stored, so the parse has to come
    // first.
    CAM_iGetZStepTimeCommand();
    *status = COM_Reply.status;
    return COM_Reply.text;
}

TEST(ZStepTime, CommandRepliesAndRefusals) {
    CAM_Table.cameraCount = 1;
    fill_table();
    int status = 0;
    struct Case {
        const char* line;
        const char* reply;
        bool ok;
    };
    // The texts lack the leading exclamation mark and closing backslash that a client sees on the
    // connection. 1e999 is too large for a double and becomes infinite, so it is refused like
    // -inf. In the row with 2.5 the 0 means no new measurement, and the 9 has no effect.
    const Case cases[] = {
        {"GET_Z_STEP_TIME,1,0.45", "0.05000", true},
        {"GET_Z_STEP_TIME,1,abc", "0.05000", true},  // 0.4 kept: entry of 0.5
        {"GET_Z_STEP_TIME,1,nan", "GET_Z_STEP_TIME: the step size is not a finite number.\n",
         false},
        {"GET_Z_STEP_TIME,1,-inf", "GET_Z_STEP_TIME: the step size is not a finite number.\n",
         false},
        {"GET_Z_STEP_TIME,1,1e999", "GET_Z_STEP_TIME: the step size is not a finite number.\n",
         false},
        {"GET_Z_STEP_TIME,1,2.5,0,9", "0.27000", true},
        {"GET_Z_STEP_TIME,1",
         "SYNTAX ERROR: use \"GET_Z_STEP_TIME,cam_num,step_size[,remeasure,num_steps]\"\n", false},
        {"GET_Z_STEP_TIME,x,0.4", "GET_Z_STEP_TIME: provide a camera number.\n", false},
        {"GET_Z_STEP_TIME,2,0.4", "GET_Z_STEP_TIME: invalid camera number.\n", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.line, &status), c.reply) << c.line;
        // Read in its own statement, after run has stored the status of this case.
        EXPECT_EQ(status == 0, c.ok) << c.line;
    }
}

}  // namespace
