// The joystick: speed tables, calibration files, bins of the simulated USB
// joystick and the stage drive on the simulated stage-motor controller; the
// keyboard's jogs through that drive and its jump sizes.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "board_env.hpp"
#include "ct_platform/timing.hpp"
#include "ct_test/sim_peer.hpp"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/jys.h"
#include "mc770/key.h"
#include "mc770/motor.h"
#include "mc770/pt.h"
#include "mc770/qs.h"
#include "mc770/stage.h"
#include "qs32/qs32.h"

namespace {

using Lines = std::vector<std::string>;

// Sets up a stage of the first few axes, X before Y before Z. The tables and limits are round
// numbers, so expected speeds are fractions of 1000 and a drive to the end of an axis aims at
// 4000.
void configure_stage(bool emulated, int axes = 3) {
    IN_vResetHardware();
    g_controller = ControllerSettings{};
    g_controller.runState = 1;
    QS_vSetStageInMotion(0);
    // Set by hand because this flag decides whether stage commands are refused, and an earlier
    // test may have left it on.
    QS_vSetSynchronousMoves(1);
    HardwareConfig& h = IN_Hardware;
    h.quietstepSystem = emulated ? 0 : 103;
    h.emulated = emulated ? 1 : 0;
    const char* names[] = {"X", "Y", "Z"};
    MotorInfo* motors[] = {&h.x, &h.y, &h.z};
    MotorList* lists[] = {&h.xList, &h.yList, &h.zList};
    for (int a = 0; a < 3; ++a) {
        // Clears the list before the axis is skipped, so an axis beyond the count has no motor at
        // all.
        lists[a]->count = 0;
        if (a >= axes) continue;
        MotorInfo* m = motors[a];
        std::snprintf(m->name, sizeof m->name, "%s", names[a]);
        m->motorNumber = emulated ? 0 : a + 1;
        m->emulated = emulated ? 1 : 0;
        m->motionSource = 1;
        m->minPosition = m->softMin = -4000;
        m->maxPosition = m->softMax = 4000;
        // A gain of 1 keeps stage positions and motor positions equal on the wire.
        m->gain = m->inverseGain = 1.0;
        for (double& v : m->velocityTable) v = 1000.0;
        lists[a]->motors[0] = m;
        lists[a]->count = 1;
        // Appends to the list, so it needs the reset at the top to have left it empty.
        h.stageList.motors[h.stageList.count++] = m;
    }
}

// 10 divisions are made 11, so a bin is 65535 / 11 = 5957 counts wide. The expected bins, dead
// zone and speeds in the tests below all follow from these numbers.
const char* const kCalibration =
    "X minimum= 0\nX maximum= 65535\nX center = 32768\n"
    "# a comment line\n[also skipped]\n"
    "Y minimum= 0\nY maximum= 65535\nY center = 32768\n"
    "Z minimum= 0\nZ maximum= 65535\nZ center = 32768\n"
    "Number of divisions = 10\nNumber of inactive bins = 5\n";

class Joystick : public ::testing::Test {
  protected:
    void SetUp() override {
        device_test::root();
        JYS_vReset();
        // Each test starts without a calibration file, since one left by an earlier test would
        // make the joystick calibrated.
        calibration_ = device_test::root().file("config/joycal_usb_rm.dat");
        ::chmod(calibration_.c_str(), 0644);
        ::unlink(calibration_.c_str());
    }
    // Writes the INI, reads it and keeps the result and both outputs for the test. It captures
    // stdout and stderr itself, so a caller must not have a capture open. No slow multiplier is
    // given, and the second polarity turns Y round.
    void read_config(const std::string& calibration) {
        device_test::write_ini(
            "[Joystick Configuration]\nType = 3\nMedium Speed Multiplier = 0.5\n"
            "High Speed Multiplier = 1.0\nPolarity = 1 -1 1\n");
        // An empty text writes no file and leaves whatever is there.
        if (!calibration.empty()) ct_test::write_file(calibration_, calibration);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        result_ = JYS_iReadConfig();
        out_ = testing::internal::GetCapturedStdout();
        err_ = testing::internal::GetCapturedStderr();
    }
    std::string calibration_, out_, err_;
    int result_ = -1;
};

TEST_F(Joystick, SpeedTablesFollowTheBinsPolarityAndAxis) {
    // The stage has to come first, because the speed tables are worked out from the velocity
    // tables of its motors.
    configure_stage(true);
    read_config(kCalibration);
    ASSERT_EQ(result_, 0) << err_;
    const JoystickInfo& j = JYS_Info;
    EXPECT_EQ(j.bins, 11);  // 10 made odd
    EXPECT_EQ(j.deadBins, 3);
    EXPECT_EQ(j.binSize[0], 65535 / 11);
    EXPECT_EQ(JYS_iIsCalibrated(), 1);
    // Index 9 is the centre, and the speed grows by a fifth per bin up to full speed five bins
    // out. Index 13, four bins out, gives 0.8, which is 0.8 * 0.5 * 1000 = 400 for X at medium
    // speed.
    const double base[] = {-1.0, -1.0, -1.0, -1.0, -1.0, -0.8, -0.6, -0.4, -0.2, 0.0,
                           0.2,  0.4,  0.6,  0.8,  1.0,  1.0,  1.0,  1.0,  1.0};
    for (int b = 0; b < 19; ++b) {
        // The table is indexed by speed, axis and bin. Y has the opposite sign through its
        // polarity of -1.
        EXPECT_NEAR(j.speedTable[1][0][b], base[b] * 0.5 * 1000.0, 1e-9) << b;
        EXPECT_NEAR(j.speedTable[2][1][b], -base[b] * 1000.0, 1e-9) << b;
        EXPECT_NEAR(j.speedTable[2][2][b], base[b] * 100.0, 1e-9) << b;  // Z: a tenth
        EXPECT_EQ(j.speedTable[0][0][b], 0.0);                           // slow: 0
    }
}

TEST_F(Joystick, CalibrationFilesAndAxesWithoutMotors) {
    configure_stage(true, 2);
    // The first read finds no file. That is reported but does not fail the reader, which returns 0
    // and leaves the joystick uncalibrated.
    read_config("");
    EXPECT_EQ(result_, 0);
    EXPECT_EQ(JYS_iIsCalibrated(), 0);
    EXPECT_NE(err_.find("ERROR: unable to locate the joystick calibration file:\n       " +
                        calibration_ + ".\n"),
              std::string::npos)
        << err_;
    EXPECT_NE(err_.find("ERROR: unable to open the new joystick calibration file.\n"),
              std::string::npos);
    // A file with part of the X values and nothing for Y and Z is refused as a whole.
    read_config("X minimum= 0\nX maximum= 100\n");
    EXPECT_EQ(JYS_iIsCalibrated(), 0);
    EXPECT_NE(err_.find("Invalid joystick calibration file:\n    " + calibration_ + "\n"),
              std::string::npos);
    read_config(kCalibration);
    EXPECT_EQ(JYS_iIsCalibrated(), 1);
    // Z has no motor here, and its bin of 128000 counts is wider than the whole range of 65535, so
    // no reading of that axis can leave the centre bin.
    EXPECT_EQ(JYS_Info.binSize[2], 128000);
}

// Multipliers outside [0, 1] are clamped with a warning, the short keys
// stand in for the long ones, and a polarity of fewer than three numbers
// fails the reader.
TEST_F(Joystick, ReaderClampsMultipliersAndChecksThePolarity) {
    struct Case {
        const char* keys;
        int result;
        double slow, medium, high;
        const char* warning;
    };
    // In the second row the long key gives 0.1 although the short one says 0.9, so the short key
    // counts only when the long one is absent. 1.5 is brought down to 1 and, in the third row, -2
    // up to 0. Multipliers that are not given stay 0.
    const Case cases[] = {
        {"Slow = 0.25\nHigh = 0.75\n", 0, 0.25, 0.0, 0.75, ""},
        {"Slow Speed Multiplier = 0.1\nSlow = 0.9\nMedium Speed Multiplier = 1.5\n", 0, 0.1, 1.0,
         0.0, "WARNING: joystick speed multiplier must be < 1.\n"},
        {"High Speed Multiplier = -2\n", 0, 0.0, 0.0, 0.0,
         "WARNING: joystick speed multiplier must be > 0.\n"},
        {"Polarity = 1 -1\n", 1, 0.0, 0.0, 0.0, ""},
    };
    for (const auto& c : cases) {
        device_test::write_ini(std::string("[Joystick Configuration]\nType = 3\n"
                                           "Quietstep Channel Number = 5\n") +
                               c.keys);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(JYS_iReadConfig(), c.result) << c.keys;
        const std::string out = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(JYS_Info.channel, 5);
        EXPECT_EQ(JYS_Info.boardNumber, 3);
        EXPECT_DOUBLE_EQ(JYS_Info.multiplier[0], c.slow) << c.keys;
        EXPECT_DOUBLE_EQ(JYS_Info.multiplier[1], c.medium) << c.keys;
        EXPECT_DOUBLE_EQ(JYS_Info.multiplier[2], c.high) << c.keys;
        // A row without a warning text also checks that no warning was printed, so clamping a
        // valid value would fail.
        if (*c.warning) {
            EXPECT_NE(out.find(c.warning), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
        }
    }
}

TEST_F(Joystick, JoycalWithoutAnOperatorChangesNothing) {
    configure_stage(true);
    read_config(kCalibration);
    COM_vResetReply();
    testing::internal::CaptureStderr();
    EXPECT_EQ(JYS_iCalibrate(0, 1), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(COM_Reply.status, -1);
    EXPECT_STREQ(COM_Reply.text, "JOYCAL: no operator at the controller console.\n");
    // Calibration rewrites this file when it runs, so refusing must leave it byte for byte as it
    // was.
    EXPECT_EQ(ct_test::read_file(calibration_), kCalibration);
}

TEST_F(Joystick, SpeedSteps) {
    struct Case {
        int from, request, to, result;
    };
    // -1 steps one speed down and goes round from 0 to 2; other numbers name the speed itself, so
    // 1 selects speed 1 even from 2. A number out of range returns -1 and still leaves speed 0
    // selected, not the old one.
    const Case cases[] = {{1, -1, 0, 0}, {0, -1, 2, 0}, {2, 1, 1, 0}, {1, 5, 0, -1}};
    for (const auto& c : cases) {
        JYS_Info.speedIndex = c.from;
        EXPECT_EQ(JYS_iSetSpeedIndex(c.request), c.result);
        EXPECT_EQ(JYS_iGetSpeedIndex(), c.to);
    }
    EXPECT_STREQ(JYS_sGetSpeedName(2), "Fast  ");
}

// The simulated USB joystick and stage.
class SimJoystick : public Joystick {
  protected:
    void SetUp() override {
        // The base set-up runs first, and the environment variable is set only once the simulated
        // joystick is listening on the socket.
        Joystick::SetUp();
        socket_ = joystick_.folder() + "/js0";
        ASSERT_TRUE(joystick_.start({"--socket", socket_})) << joystick_.error();
        ::setenv("MC770_JOYSTICK", socket_.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("MC770_JOYSTICK"); }
    // Puts the simulated joystick into a position over its control socket. It waits for the
    // answer, so the next reading by the code under test already sees the new values; false means
    // that the values may not be in place.
    bool set(int x, int y, int z, int buttons) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return false;
        }
        std::string line = "set " + std::to_string(x) + " " + std::to_string(y) + " " +
                           std::to_string(z) + " " + std::to_string(buttons) + "\n";
        bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        char answer[8] = {};
        ok = ok && ::read(fd, answer, 3) == 3;
        ::close(fd);
        return ok && std::string(answer, 2) == "ok";
    }
    ct_test::SimPeer joystick_{"sim_joystick"};
    std::string socket_;
};

TEST_F(SimJoystick, DeflectionsFallIntoBins) {
    configure_stage(true);
    read_config(kCalibration);
    const int size = JYS_Info.binSize[0];
    struct Case {
        double bins;  // deflection in bins
        int bin;
    };
    // Fractions are cut off towards the centre, so 3.2 gives 3 and -4.5 gives -4, and deflections
    // of less than three bins count as none. 11 bins leave 5.5 on each side of the centre, so 6.5
    // lies beyond the calibrated range but is still accepted, while 7.2 is refused with bin 0 and
    // a request to recalibrate.
    const Case cases[] = {{0.0, 0}, {2.5, 0}, {-2.9, 0}, {3.2, 3}, {-4.5, -4}, {6.5, 6}, {7.2, 0}};
    for (const auto& c : cases) {
        // Starts each case from a fresh state, so the message checked below cannot be held back by
        // an earlier case.
        JYS_vReset();
        read_config(kCalibration);
        ASSERT_TRUE(set(32768 + static_cast<int>(c.bins * size), 32768, 32768, 0));
        // Filled with 9, which no case expects, so that a 0 found afterwards was written by the
        // call.
        int bins[3] = {9, 9, 9};
        testing::internal::CaptureStderr();
        int r = JYS_iReadMmJoystick(bins);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(bins[0], c.bin) << c.bins;
        EXPECT_EQ(bins[1], 0);
        EXPECT_EQ(r, c.bins > 7 ? 1 : 0) << c.bins;
        if (c.bins > 7) {
            EXPECT_EQ(err, "Joystick needs recalibration.\n");
        }
    }
    // Y is inverted: pushed up (small readings) is positive.
    ASSERT_TRUE(set(32768, 32768 - 4 * size - 10, 32768, 0));
    // The extra ten counts put the reading just inside bin 4 and not on its edge.
    int bins[3];
    EXPECT_EQ(JYS_iReadMmJoystick(bins), 0);
    EXPECT_EQ(bins[1], 4);
    // An unplugged joystick is reported once and gives no motion.
    joystick_.stop();
    testing::internal::CaptureStderr();
    EXPECT_EQ(JYS_iReadMmJoystick(bins), 1);
    EXPECT_EQ(JYS_iReadMmJoystick(bins), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "MMIO: The joystick appears to be unplugged.\n");
    EXPECT_EQ(bins[1], 0);
}

TEST_F(SimJoystick, DeflectionDrivesTheStageTowardsItsLimit) {
    configure_stage(false);
    ct_test::SimPeer stage("sim_stage_motor", true);
    ASSERT_TRUE(stage.start({})) << stage.error();
    ASSERT_EQ(qs_init(), 0);
    read_config(kCalibration);
    // The fast speed has the multiplier 1, so four bins give 0.8 * 1000 = 800.
    JYS_Info.speedIndex = 2;
    size_t skip = stage.texts().size();
    ASSERT_TRUE(set(32768 + 4 * JYS_Info.binSize[0] + 10, 32768, 32768, 0));
    // One poll reads the joystick and starts the drive. The move is aimed at the soft limit of
    // 4000, so the stage stops there by itself even if no further poll follows.
    JYS_vPoll();
    EXPECT_EQ(QS_iStageInMotion(), 1);
    EXPECT_EQ(IN_Hardware.x.joystickMoving, 1);
    Lines lines = stage.texts(skip);
    skip += lines.size();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "WV1,1,800.000000"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "MA,1,    4000.000"), lines.end());
    // Stage commands are refused while the joystick drives.
    COM_vResetReply();
    COM_iParseCommand("AX,10");
    COM_iDispatchCommand(&COM_Command, COM_PORT_CONSOLE);
    EXPECT_STREQ(COM_Reply.text, "Stage is in motion (AX).");
    // Centred: the motor stops and gets its ramp back.
    ASSERT_TRUE(set(32768, 32768, 32768, 0));
    JYS_vPoll();
    lines = stage.texts(skip);
    skip += lines.size();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "S1"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "WV1,1,1000.000000"), lines.end());
    EXPECT_EQ(QS_iStageInMotion(), 0);
    // Button 2 marks a point.
    PT_vReset();
    ASSERT_TRUE(set(32768, 32768, 32768, 2));
    // Marking a point prints to stdout, and the capture keeps that out of the test's output.
    testing::internal::CaptureStdout();
    JYS_vPoll();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(PT_iPointCount(), 1);
    // Closes the connection while the local stage peer still exists; the fixture's TearDown does
    // not do it.
    qs_exit();
}

// Jogs from the keyboard run through the joystick drive and end after 20 s.
TEST_F(SimJoystick, KeyboardJogEndsAfterTwentySeconds) {
    configure_stage(false);
    ct_test::SimPeer stage("sim_stage_motor", true);
    ASSERT_TRUE(stage.start({})) << stage.error();
    ASSERT_EQ(qs_init(), 0);
    read_config(kCalibration);
    // Set before the jog starts, so its start time comes from the same clock that is moved on
    // below.
    ct::timing::set_test_clock(5000000);
    size_t skip = stage.texts().size();
    KEY_iJogStage(1, 0, 0, 5, 361, 351, 351);
    EXPECT_EQ(QS_iStageInMotion(), 1);
    ct::timing::advance_test_clock(19000);
    KEY_vContinueJog();
    EXPECT_EQ(QS_iStageInMotion(), 1);
    // 19000 + 1001 = 20001 ms, just past the limit of 20 s.
    ct::timing::advance_test_clock(1001);
    KEY_vContinueJog();
    EXPECT_EQ(QS_iStageInMotion(), 0);
    Lines lines = stage.texts(skip);
    Lines motion;
    for (const auto& l : lines)
        if (l.rfind("MA,", 0) == 0 || l == "S1") motion.push_back(l);
    // Exactly one move and one stop: carrying the jog on at 19 s must not send the move again.
    EXPECT_EQ(motion, (Lines{"MA,1,    4000.000", "S1"}));
    ct::timing::clear_test_clock();
    qs_exit();
}

TEST_F(Joystick, JumpSizesFromTheKeypadSection) {
    configure_stage(true);
    struct Case {
        const char* section;
        std::vector<double> sizes;
    };
    // Without a section there are eight built-in sizes. With fewer values than announced the last
    // one is repeated, so 10 and 20 for four sizes give 10, 20, 20, 20. A value that is not a
    // number ends the list, so the 7 after the x is ignored.
    const Case cases[] = {
        {"", {50, 100, 200, 400, 800, 2250, 4500, 9000}},
        {"[Keypad]\nNumber of Jump Sizes = 4\nJump Sizes = 10\t20\n", {10, 20, 20, 20}},
        {"[Keypad]\nNumber of Jump Sizes = 3\nJump Sizes = 5,x,7\n", {5, 5, 5}},
    };
    for (const auto& c : cases) {
        device_test::write_ini(c.section);
        testing::internal::CaptureStdout();
        EXPECT_EQ(KEY_iReadKeypadConfig(), 0);
        testing::internal::GetCapturedStdout();
        std::vector<double> sizes;
        for (int i = 0; i < KEY_iJumpCount(); ++i) sizes.push_back(KEY_dJumpSize(i));
        EXPECT_EQ(sizes, c.sizes) << c.section;
    }
    // The no-wrap key stays at the last size; the wrapping one goes round.
    testing::internal::CaptureStdout();
    // The last case left three sizes, so the index runs from 0 to 2 and five steps up without
    // wrapping end at 2. The second argument chooses wrapping, and both ends are tried with and
    // without it.
    for (int i = 0; i < 5; ++i) KEY_vChangeStepSize(1, 0);
    EXPECT_EQ(KEY_iJumpIndex(), 2);
    KEY_vChangeStepSize(1, 1);
    EXPECT_EQ(KEY_iJumpIndex(), 0);
    KEY_vChangeStepSize(-1, 0);
    EXPECT_EQ(KEY_iJumpIndex(), 0);
    KEY_vChangeStepSize(-1, 1);
    EXPECT_EQ(KEY_iJumpIndex(), 2);
    testing::internal::GetCapturedStdout();
}

}  // namespace
