// The motor layer and the stage commands: the emulated stage through the
// dispatcher, the motor layer's lines against the simulated stage-motor
// controller (units, LMC, limits, waits that lose the controller, encoder
// errors) and the motor start-up's checks.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "ct_test/sim_peer.hpp"
#include "ct_test/work_dir.hpp"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/coord.h"
#include "mc770/motor.h"
#include "mc770/qs.h"
#include "mc770/stage.h"
#include "qs32/qs32.h"

namespace {

using Lines = std::vector<std::string>;

// Three stage axes on channels 1..3 (or emulated), travel -5000..5000 on X,
// -4000..4000 on Y, -300..300 on Z.
void configure_stage(int system_type, bool emulated) {
    // The hardware record, the settings and the coordinate transforms outlive a test, so they are
    // cleared before the axes are filled in. A limit or conversion left by an earlier test would
    // otherwise change the results of this one.
    IN_vResetHardware();
    g_controller = ControllerSettings{};
    g_controller.verbosity = 0;
    QS_vClearCoordTransforms();
    QS_vSetPendingAxisGroup(0);
    QS_vSetStageInMotion(0);
    // Moves copy this flag into COM_Reply.afterReply, so a test that expects 0 there has to switch
    // it off itself.
    QS_vSetSynchronousMoves(1);
    HardwareConfig& h = IN_Hardware;
    h.quietstepSystem = system_type;
    h.emulated = emulated ? 1 : 0;
    // The four arrays run in parallel: index a picks the name, travel, motor and list of the same
    // axis, so their order must stay X, Y, Z.
    const char* names[] = {"X", "Y", "Z"};
    const double travel[] = {5000, 4000, 300};
    MotorInfo* axes[] = {&h.x, &h.y, &h.z};
    MotorList* lists[] = {&h.xList, &h.yList, &h.zList};
    for (int a = 0; a < 3; ++a) {
        MotorInfo* m = axes[a];
        std::snprintf(m->name, sizeof m->name, "%s", names[a]);
        // Number 0 stands for a motor without a channel. Numbers 1 to 3 are the ones that turn up
        // in the lines sent to the controller, such as "MA,1,..." for X.
        m->motorNumber = emulated ? 0 : a + 1;
        m->emulated = emulated ? 1 : 0;
        m->motionSource = 1;
        // Hard and soft limits start out equal, -5000 and 5000 for X with a full travel of 10000.
        // Tests then narrow one kind and can tell which of the two a command looks at.
        m->minPosition = m->softMin = -travel[a];
        m->maxPosition = m->softMax = travel[a];
        m->fullTravel = 2 * travel[a];
        // With the same value in all entries, the outcome does not depend on the speed index in
        // use.
        for (double& v : m->velocityTable) v = 50000.0;
        for (double& v : m->accelTable) v = 100000.0;
        m->position = 0.0;
        lists[a]->motors[0] = m;
        lists[a]->count = 1;
        // The lists hold pointers to the same MotorInfo, so a change made through h.x is seen
        // through xList, stageList, allList and stageXYList alike.
        h.stageList.motors[a] = m;
        h.allList.motors[a] = m;
    }
    h.stageList.count = h.allList.count = 3;
    h.stageXYList.motors[0] = &h.x;
    h.stageXYList.motors[1] = &h.y;
    h.stageXYList.count = 2;
}

// Back to a reset controller: no motors, no conversion tables, default
// settings, so that no stage outlives its test.
void restore_stage() {
    IN_vResetHardware();
    g_controller = ControllerSettings{};
    QS_vClearCoordTransforms();
}

// Tests on this fixture need no peer process. They call configure_stage themselves because the
// system type differs between them; TearDown also runs after a failed assertion, so the next test
// starts from a reset stage.
class EmulatedStage : public ::testing::Test {
  protected:
    void TearDown() override { restore_stage(); }
};

// Parses and dispatches a console command; the reply stays in COM_Reply.
void run(const std::string& line) {
    // Clearing comes first so that the status and text compared afterwards belong to this command.
    // Parsing fills COM_Command, which the dispatcher then reads, so those two calls cannot be
    // swapped.
    COM_vResetReply();
    COM_iParseCommand(line.c_str());
    COM_iDispatchCommand(&COM_Command, COM_PORT_CONSOLE);
}

// One console line with its expected status and its whole reply text, final newline included. In
// the tables below 0 means accepted and -1 refused.
struct ReplyCase {
    const char* command;
    int status;
    const char* text;
};

// The rows share one stage and depend on their order: a position or limit set by one row is what
// later rows start from. Inserting or moving a row can change the answers after it.
TEST_F(EmulatedStage, CommandsAnswerInOrder) {
    configure_stage(0, true);
    testing::internal::CaptureStderr();
    // AX,100 and RX,5 leave X at 105, so RX,5000 would end at 5105, past the limit of 5000, and is
    // refused. WLR,X,4000 and MINY,-100 show up in the second GET_LIM, and RL brings back the full
    // travel for the third. MAXX,-5000 fails because it equals the current minimum.
    // STG_LIFETEST,-2147483648 checks that the smallest int is refused and printed unchanged.
    const ReplyCase cases[] = {
        {"AX,100", 0, ""},
        {"RX,5", 0, ""},
        {"C", 0, "105.000,0.000,0.000"},
        {"RP,X", 0, "X,105.000"},
        {"RP", -1, "SNYTAX ERROR: provide an axis name for the RP command.\n"},
        {"RP,x", -1, "Invalid axis, 'x', provided for the RP command.\n"},
        {"AX", -1, "SYNTAX ERROR: use \"AX,dx[,use_lmc]\"\n"},
        {"AX,6000", -1, "Unable to move outside of stage boundaries.\n"},
        {"RX", -1, "SYNTAX ERROR: use \"RX,dx[,use_lmc]\"\n"},
        {"RX,abc", -1, "Invalid distance."},
        {"RX,5000", -1, "Unable to move outside of X axis boundary.\n"},
        {"AXY,1", -1, "SYNTAX ERROR: use \"AXY,x,y[,use_lmc]\"\n"},
        {"AXY,0,4500", -1, "Unable to move outside of XY stage boundaries.\n"},
        {"AXYZ,0,0,400", -1, "Unable to move outside of XYZ stage boundaries.\n"},
        {"RXY,6000,-6000", -1, "Invalid move beyond minimum Y.\n.\n"},
        {"RXYZ,0,0,-400", -1, "Invalid move beyond minimum Z.\n.\n"},
        {"RXYZT,6000,-6000,0,1", -1, "Invalid move beyond  max X\n min Y\n.\n"},
        {"RXYZT,1,1,1,0", -1, "Timed move must be longer than 0 seconds.\n"},
        {"RXYZT,1,1", -1, "SYNTAX ERROR: use \"RXYZT,dx,dy,dz,dt[,virtual]\"\n"},
        {"GET_LIM", 0, "-5000.000,5000.000,-4000.000,4000.000,-300.000,300.000"},
        {"MAXX,-5000", -1, "Maximum position out of range - X axis.\n"},
        {"MAXX", -1, "Provide a maximum position for the MAX command.\n"},
        {"MINY,-100", 0, ""},
        {"WLR,X,4000", 0, ""},
        {"WLR,X,-6000", -1, "X motor maximum position out of range.\n"},
        {"WLL", -1, "SYNTAX ERROR: provide an axis name for the WLL command.\n"},
        {"WLL,Q,1", -1, "Invalid axis, 'Q', provided for the WLL command.\n"},
        {"WLL,Z", -1, "Provide a minimum position for the WLL command.\n"},
        {"GET_LIM", 0, "-5000.000,4000.000,-100.000,4000.000,-300.000,300.000"},
        {"RL", 0, ""},
        {"GET_LIM", 0, "-5000.000,5000.000,-4000.000,4000.000,-300.000,300.000"},
        {"WAL,Y", -1, "SYNTAX ERROR: provide a minimum position for the WAL command.\n"},
        {"WAR,Z,250", 0, ""},
        {"LMC,1,2", -1, "SYNTAX ERROR: use \"LMC,new_lmc_mode\"\n"},
        {"LMC", -1, "SYNTAX ERROR: use \"LMC,new_lmc_mode\"\n"},
        {"LMC,5", 0, ""},
        {"L", 0, "5"},
        {"GETXYZLMC", 0, "0.000,0.000,0.000"},
        {"STOP_STAGE", 0, ""},
        {"RPC", 0, ""},
        {"AXYZ,-10,20,30", 0, ""},
        {"C", 0, "-10.000,20.000,30.000"},
        {"STG_LIFETEST,1", -1, ""},
        {"STG_LIFETEST,1000001", -1,
         "STG_LIFETEST: requested cycle count 1000001 is out of range (0,1000000).\n"},
        {"STG_LIFETEST,-2147483648", -1,
         "STG_LIFETEST: requested cycle count -2147483648 is out of range (0,1000000).\n"},
    };
    // The command is added to both messages because a failing row could not be told from its
    // neighbours by status alone.
    for (const auto& c : cases) {
        run(c.command);
        EXPECT_EQ(COM_Reply.status, c.status) << c.command;
        EXPECT_STREQ(COM_Reply.text, c.text) << c.command;
    }
    testing::internal::GetCapturedStderr();
    EXPECT_DOUBLE_EQ(IN_Hardware.z.maxPosition, 250.0);  // WAR on an emulated motor
}

// The last argument of RX, AZ and AX asks for LMC. An X move leaves code 7 pending and a Z move
// code 4, the same codes that QS_iWaitForStageAxes takes. Separately, afterReply follows the
// synchronous flag.
TEST_F(EmulatedStage, MovesCopyTheSynchronousFlagAndLmcSetsThePendingCode) {
    configure_stage(0, true);
    QS_vSetSynchronousMoves(0);
    run("RX,5,1");
    EXPECT_EQ(COM_Reply.afterReply, 0);
    EXPECT_EQ(QS_iPendingAxisGroup(), 7);
    QS_vSetSynchronousMoves(1);
    // Back to 0 so that the 4 expected next can come from the AZ command alone.
    QS_vSetPendingAxisGroup(0);
    run("AZ,10,1");
    EXPECT_EQ(COM_Reply.afterReply, 1);
    EXPECT_EQ(QS_iPendingAxisGroup(), 4);
    // With lmcReset off, the same LMC argument must leave the pending code at 0.
    IN_Hardware.lmcReset = 0;
    QS_vSetPendingAxisGroup(0);
    run("AX,10,1");
    EXPECT_EQ(QS_iPendingAxisGroup(), 0);
    // The timed move answers with afterReply 0 although the synchronous flag was set to 1 above,
    // and it leaves a velocity reload pending.
    run("RXYZT,1,1,1,2");
    EXPECT_EQ(COM_Reply.status, 0);
    EXPECT_EQ(COM_Reply.afterReply, 0);
    EXPECT_EQ(QS_iVelocityReloadPending(), 1);
}

TEST_F(EmulatedStage, MovesAreRefusedWhileTheJoystickMovesTheStage) {
    configure_stage(0, true);
    // The flag is set by hand in place of a real joystick move. The refusal must name the command
    // that was turned away, while C, which just reads positions, still answers.
    QS_vSetStageInMotion(1);
    const ReplyCase cases[] = {
        {"AX,1", -1, "Stage is in motion (AX)."},
        {"RZ,1", -1, "Stage is in motion (RZ)."},
        {"RXY,1,1", -1, "Stage is in motion (RXY)."},
        {"LMC,1", -1, "Stage is in motion (LMC)."},
        {"C", 0, "0.000,0.000,0.000"},
    };
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        run(c.command);
        EXPECT_EQ(COM_Reply.status, c.status) << c.command;
        EXPECT_STREQ(COM_Reply.text, c.text) << c.command;
    }
    testing::internal::GetCapturedStderr();
    // restore_stage does not touch this flag, so it is put back here.
    QS_vSetStageInMotion(0);
}

TEST_F(EmulatedStage, OneVirtualAxisMovingSeveralStageAxesIsCheckedOnEach) {
    configure_stage(0, true);
    // Value initialisation leaves zeros in the conversion, hence the scales of 1.0 below: they
    // keep lengths unchanged, so the 45 degree turn, given in radians, is the sole effect.
    CoordConversion t{};
    t.type = 2;
    t.camStageAngle = 45.0 * 3.14159265358979323846 / 180.0;
    for (int i = 0; i < 3; ++i) t.sizeScale[i] = t.furtherScale[i] = 1.0;
    CoordConversion* p = &t;
    ASSERT_EQ(QS_iGetSetCoordConversion(1, &p, 2), 0);
    // Virtual X 5200 is stage (3677, -3677): X inside, Y outside -> refused.
    IN_Hardware.y.softMin = -3000;
    testing::internal::CaptureStderr();
    // 5200 times cos 45 degrees is 3677. Y at -3677 is within its hard limit of -4000 but past the
    // soft limit of -3000, so this also shows that the soft limit decides.
    run("AX,5200");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(COM_Reply.text, "Unable to move outside of stage boundaries.\n");
    EXPECT_NE(err.find("Unable to move outside of stage boundaries.\n"), std::string::npos);
    // X alone could have made its part of the move. It must still be at 0, which means the axes
    // are checked before one of them is moved.
    EXPECT_DOUBLE_EQ(IN_Hardware.x.position, 0.0);
    // 1000 times 0.70711 gives 707.107 on X and -707.107 on Y, both inside the limits.
    run("AX,1000");
    EXPECT_EQ(COM_Reply.status, 0);
    EXPECT_NEAR(IN_Hardware.x.position, 707.107, 1e-3);
    EXPECT_NEAR(IN_Hardware.y.position, -707.107, 1e-3);
    // The position is reported through the reverse conversion, so the two stage moves come back as
    // 1000 on virtual X and 0 on virtual Y.
    run("C");
    EXPECT_STREQ(COM_Reply.text, "1000.000,0.000,0.000");
    QS_vClearCoordTransforms();
}

// 1.0 mA gives 104, so 2.46 mA just reaches the top code 255 and 2.47 mA would pass it and is held
// there. The huge values and the NaN matter because converting a double outside the int range is
// undefined in C++; they have to be caught before the conversion.
TEST(MotorCurrent, MilliamperesBecomeACodeFrom0To255) {
    const struct {
        double milliamperes;
        int code;
    } cases[] = {{1.0, 104},  {0.0, 0},     {-5.0, 0},   {2.46, 255},
                 {2.47, 255}, {1e300, 255}, {-1e300, 0}, {std::nan(""), 0}};
    for (const auto& c : cases)
        EXPECT_EQ(QS_iCurrentToCode(c.milliamperes), c.code) << c.milliamperes;
}

TEST_F(EmulatedStage, EpromVersionsAreMadeUp) {
    configure_stage(2, true);
    // The made-up version is 3.00 plus 0.01 for each place in the list, so X, Y and Z get 3.00,
    // 3.01 and 3.02 without a controller being asked.
    QS_iCheckEpromVersions(IN_Hardware.allList.motors, 3);
    EXPECT_DOUBLE_EQ(IN_Hardware.x.epromVersion, 3.00);
    EXPECT_DOUBLE_EQ(IN_Hardware.y.epromVersion, 3.01);
    EXPECT_DOUBLE_EQ(IN_Hardware.z.epromVersion, 3.02);
}

TEST_F(EmulatedStage, StartUpWritesNothingAndSwitchesTheEncodersOff) {
    configure_stage(0, true);
    // Set to a nonzero count on purpose: with 0 here, the last check would pass even if the
    // start-up left the field alone.
    IN_Hardware.x.encoderCountsPerRev = 4000;
    testing::internal::CaptureStdout();
    EXPECT_EQ(QS_iStartMotorSystem(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Initializing Quietstep 0 system...\n"), std::string::npos) << out;
    EXPECT_EQ(g_controller.useEncoders, 0);
    EXPECT_EQ(IN_Hardware.x.encoderCountsPerRev, 0);
}

// Runs the motor layer against the simulated controller and compares the lines that reached it. A
// test calls start() first, then uses since() or only() to read what its own calls sent.
class SimMotorLayer : public ::testing::Test {
  protected:
    void start(int system_type, const std::vector<std::string>& options = {}) {
        configure_stage(system_type, false);
        // The peer has to be running before qs_init, which opens the link to it. The options
        // choose how the peer misbehaves, such as refusing moves on a channel.
        ASSERT_TRUE(peer_.start(options)) << peer_.error();
        ASSERT_EQ(qs_init(), 0);
        // Lines logged while the link was opened are skipped, so tests see just the traffic they
        // cause.
        skip_ = peer_.texts().size();
    }
    void TearDown() override {
        qs_exit();
        restore_stage();
    }
    // Returns the lines logged since the previous call and moves the mark past them, so a line is
    // handed out once. Keep the result in a variable when several checks need it.
    Lines since() {
        Lines out = peer_.texts(skip_);
        skip_ += out.size();
        return out;
    }
    // Keeps the lines whose first word is exactly the given one; the added comma stops "MR" from
    // matching a longer word. The lines filtered out are used up too, because since() has already
    // moved the mark.
    Lines only(const std::string& word) {
        Lines out;
        for (const auto& l : since())
            if (l.rfind(word + ",", 0) == 0) out.push_back(l);
        return out;
    }
    MotorInfo* x() { return &IN_Hardware.x; }
    MotorInfo* const* xs() { return IN_Hardware.xList.motors; }
    ct_test::SimPeer peer_{"sim_stage_motor", true};
    size_t skip_ = 0;
};

// With gain -2 and inverse gain -0.5, position 100 goes out as -50 and is read back as -50 times
// -2, which is 100. A velocity has no direction, so 30 goes out as 15 and not -15. The two gains
// must be set as a reciprocal pair or the read-back would not agree.
TEST_F(SimMotorLayer, PositionsGoOutTimesInverseGainAndComeBackTimesGain) {
    start(103);
    x()->gain = -2.0;
    x()->inverseGain = -0.5;
    EXPECT_EQ(QS_iMoveAbsolute(xs(), 1, 100.0, 1, 0), 0);
    QS_iReadPositions(xs(), 1);
    EXPECT_DOUBLE_EQ(x()->position, 100.0);
    EXPECT_EQ(QS_iWriteVelocity(xs(), 1, 2, 30.0), 0);
    Lines lines = since();
    // The move and the read add other lines around this one, so it is searched for; the velocity
    // write came last and can be checked at the end of the log.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "MA,1,     -50.000"), lines.end());
    EXPECT_EQ(lines.back(), "WV2,1,15.000000");
}

TEST_F(SimMotorLayer, WritersClampCheckAndSkip) {
    start(103);
    x()->gain = x()->inverseGain = 1.0;
    // The value is sent divided by ten and held within -10 to 10. 120 would be 12 and goes out as
    // 10, 50 goes out as 5, and the NaN below as 0. A nonzero result reports that the value was
    // altered, yet the line is still sent.
    EXPECT_NE(QS_iWriteLmc(xs(), 1, 120.0), 0);
    EXPECT_NE(QS_iWriteLmc(xs(), 1, -120.0), 0);
    EXPECT_EQ(QS_iWriteLmc(xs(), 1, 50.0), 0);
    // Far beyond the int range, or not a number.
    EXPECT_NE(QS_iWriteLmc(xs(), 1, 1e12), 0);
    EXPECT_NE(QS_iWriteLmc(xs(), 1, -1e12), 0);
    EXPECT_NE(QS_iWriteLmc(xs(), 1, std::nan("")), 0);
    EXPECT_EQ(since(),
              (Lines{"WLM,1,10", "WLM,1,-10", "WLM,1,5", "WLM,1,10", "WLM,1,-10", "WLM,1,0"}));
    // With a negative gain, simply multiplying would turn -100 and 100 into a left limit of 100
    // and a right limit of -100, an empty range. The expected lines keep the left limit below the
    // right one.
    x()->gain = x()->inverseGain = -1.0;
    EXPECT_EQ(QS_iWriteSoftLimits(xs(), 1, -100.0, 100.0), 0);
    EXPECT_EQ(since(), (Lines{"WAL,1,-100.000000", "WAR,1,100.000000"}));
    // Velocity index 0 and acceleration index 5 lie outside the accepted range. Both calls return
    // 1 and, as the empty log at the end shows, send nothing.
    EXPECT_EQ(QS_iWriteVelocity(xs(), 1, 0, 1.0), 1);
    EXPECT_EQ(QS_iWriteAcceleration(xs(), 1, 5, 1.0), 1);
    // The one entry is null and the count is 0, so an empty list must succeed without the entry
    // being followed.
    MotorInfo* none[1] = {nullptr};
    EXPECT_EQ(QS_iMoveRelative(none, 0, 5.0, 1, 0), 0);
    EXPECT_EQ(QS_iEnableLimitSwitches(none, 0, 3), 0);
    EXPECT_EQ(since(), Lines{});
}

// Channel 2 refuses its moves: only the motors that took one record it (a
// motor without a channel at once), and the move reports the refusal.
TEST_F(SimMotorLayer, RefusedMoveKeepsTheRecordedPosition) {
    start(103, {"--refuse-moves", "2"});
    MotorInfo* y = &IN_Hardware.y;
    // A copy of the Z motor, so taking away its channel does not affect the configured stage.
    MotorInfo emulated = IN_Hardware.z;
    emulated.motorNumber = 0;
    MotorInfo* three[3] = {x(), y, &emulated};
    // One refusal makes the whole call return 1, although X and the motor without a channel took
    // the move. The caller therefore cannot assume that no axis moved.
    EXPECT_EQ(QS_iMoveAbsolute(three, 3, 100.0, 1, 0), 1);
    EXPECT_DOUBLE_EQ(x()->position, 100.0);
    EXPECT_DOUBLE_EQ(y->position, 0.0);
    EXPECT_DOUBLE_EQ(emulated.position, 100.0);
    // The step adds to each recorded position: 100 becomes 105 for the two that accepted, while Y
    // stays at 0 because neither of its moves was recorded.
    EXPECT_EQ(QS_iMoveRelative(three, 3, 5.0, 1, 0), 1);
    EXPECT_DOUBLE_EQ(x()->position, 105.0);
    EXPECT_DOUBLE_EQ(y->position, 0.0);
    EXPECT_DOUBLE_EQ(emulated.position, 105.0);
    // The records agree with the motors.
    QS_iReadPositions(three, 2);
    EXPECT_DOUBLE_EQ(x()->position, 105.0);
    EXPECT_DOUBLE_EQ(y->position, 0.0);
}

// Relative moves sent while a move runs add to its target, and a zero one
// changes nothing: the records and the motor agree when it stops.
TEST_F(SimMotorLayer, RelativeMovesWhileMovingAddToTheTarget) {
    start(103);
    // The fourth argument is 0 here, so the call returns while the motor is still travelling; the
    // last relative move passes 1 and waits. The sum is 1000 + 0 + 100 - 50 = 1050. Steps counted
    // from the position reached so far would end short of that.
    ASSERT_EQ(QS_iMoveAbsolute(xs(), 1, 1000.0, 0, 0), 0);  // a second at the sim's speed
    ASSERT_EQ(QS_iMoveRelative(xs(), 1, 0.0, 0, 0), 0);
    ASSERT_EQ(QS_iMoveRelative(xs(), 1, 100.0, 0, 0), 0);
    ASSERT_EQ(QS_iMoveRelative(xs(), 1, -50.0, 1, 0), 0);
    EXPECT_DOUBLE_EQ(x()->position, 1050.0);
    // Replaces the record with what the controller reports, so the next check tests the motor and
    // not the bookkeeping.
    QS_iReadPositions(xs(), 1);
    EXPECT_DOUBLE_EQ(x()->position, 1050.0);
    // A zero move of a motor at rest leaves it there.
    ASSERT_EQ(QS_iMoveRelative(xs(), 1, 0.0, 1, 0), 0);
    QS_iReadPositions(xs(), 1);
    EXPECT_DOUBLE_EQ(x()->position, 1050.0);
}

TEST_F(SimMotorLayer, SecondGenerationSystemReadsEachPositionTwice) {
    start(2);
    MotorInfo* const* xy = IN_Hardware.stageXYList.motors;
    QS_iReadPositions(xy, 2);
    // The two reads of a motor follow each other directly; the list is not simply run through
    // twice.
    EXPECT_EQ(since(), (Lines{"RP,1", "RP,1", "RP,2", "RP,2"}));
    // The system type is changed without a restart, which shows that it is looked up at the time
    // of the read.
    IN_Hardware.quietstepSystem = 103;
    QS_iReadPositions(xy, 2);
    EXPECT_EQ(since(), (Lines{"RP,1", "RP,2"}));
}

TEST_F(SimMotorLayer, WaitWithLmcMovesOutAndBack) {
    start(103);
    x()->lmcEnable = 1;
    x()->lmcValue = 20.0;
    // Set by hand and different from the simulated motor's own position. The moves of +20 and -20
    // must cancel out, leaving the record at 7.
    x()->position = 7.0;
    EXPECT_EQ(QS_iWaitForMotors(xs(), 1, 1, 0, 1), 0);
    EXPECT_EQ(only("MR"), (Lines{"MR,1,      20.000", "MR,1,     -20.000"}));
    EXPECT_DOUBLE_EQ(x()->position, 7.0);
}

TEST_F(SimMotorLayer, StageWaitMovesTheLmcAxesOnlyWhenTheSettingAllows) {
    start(103);
    // Y is left without LMC, so no "MR,2" line may appear even though the group code 7 is used.
    for (MotorInfo* m : {&IN_Hardware.x, &IN_Hardware.z}) {
        m->lmcEnable = 1;
        m->lmcValue = 10.0;
    }
    QS_vSetPendingAxisGroup(7);
    // The second argument is the setting. With 0 the wait moves nothing, returns 0 and keeps the
    // pending code 7 for a later wait.
    EXPECT_EQ(QS_iWaitForStageAxes(7, 0, 0), 0);
    EXPECT_EQ(only("MR"), Lines{});
    EXPECT_EQ(QS_iPendingAxisGroup(), 7);
    // Now the moves are made: the code is returned and the pending one cleared, so the same moves
    // are not repeated. X goes out and back before Z starts.
    EXPECT_EQ(QS_iWaitForStageAxes(7, 1, 0), 7);
    EXPECT_EQ(only("MR"), (Lines{"MR,1,      10.000", "MR,1,     -10.000", "MR,3,      10.000",
                                 "MR,3,     -10.000"}));
    EXPECT_EQ(QS_iPendingAxisGroup(), 0);
    EXPECT_EQ(QS_iWaitForStageAxes(4, 0, 1), 4);  // forced: the Z group only
    EXPECT_EQ(only("MR"), (Lines{"MR,3,      10.000", "MR,3,     -10.000"}));
}

TEST_F(SimMotorLayer, JoystickButtonsAreActiveLow) {
    // The peer answers the read of joystick 1 with 7 and that of joystick 2 with 11, in place of
    // its own replies.
    start(103, {"--inject", "RDIO,1=~1,7", "--inject", "RDIO,2=~2,11"});
    EXPECT_EQ(QS_iReadJoystickButtons(), 1);  // not enabled
    QS_vSetJoystickInput(1, 1);
    EXPECT_EQ(QS_iReadJoystickButtons(), 7);
    QS_vSetJoystickInput(2, 1);
    auto t0 = std::chrono::steady_clock::now();
    // 11 is 1011 in binary and the result 3 is 011, so the third bit is clear, unlike in the 7
    // read before. This call must also last at least 200 ms, which is why the clock is read just
    // before it.
    EXPECT_EQ(QS_iReadJoystickButtons(), 3);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
    // The joystick choice is not part of what restore_stage resets, so it is switched off here for
    // the tests that follow.
    QS_vSetJoystickInput(0, 0);
}

TEST_F(SimMotorLayer, EncoderErrorsOnlyForMotorsWithAnEncoder) {
    start(103, {"--encoder-error", "1"});
    g_controller.resetEncoders = 1;
    testing::internal::CaptureStderr();
    // The peer already reports the error, but with encoderCountsPerRev at 0 the motor counts as
    // having no encoder, so the wait succeeds silently.
    EXPECT_EQ(QS_iWaitForMotors(xs(), 1, 1, 0, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    x()->encoderCountsPerRev = 4000;
    testing::internal::CaptureStderr();
    QS_iWaitForMotors(xs(), 1, 1, 0, 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Encoder error on X. Last known pos: 0.000 (c)\n"), std::string::npos)
        << err;
    // The wait has sent RSTENC because resetEncoders is 1, yet the error stays marked as seen. The
    // direct check below, with its last argument 1, is what clears the mark.
    EXPECT_EQ(QS_iEncoderErrorSeen(x()), 1);
    Lines lines = since();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "RSTENC,1"), lines.end());
    testing::internal::CaptureStderr();
    // The letter ending the message tells the callers apart: (c) came from the wait, (a) comes
    // from this direct check.
    EXPECT_EQ(QS_iCheckEncoderErrors(xs(), 1, 1), 1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("(a)\n"), std::string::npos) << err;
    EXPECT_EQ(QS_iEncoderErrorSeen(x()), 0);  // reset clears it
}

TEST_F(SimMotorLayer, WaitGivesUpWhenTheControllerStopsAnswering) {
    start(103);
    // Started without waiting, so the motor is still under way when the peer goes away and the
    // wait has something to wait for.
    EXPECT_EQ(QS_iMoveRelative(xs(), 1, 4000.0, 0, 0), 0);
    x()->velocityTable[0] = 1.0;
    QS_iWriteVelocity(xs(), 1, 1, 1.0);  // later moves would take hours
    peer_.stop();
    auto t0 = std::chrono::steady_clock::now();
    testing::internal::CaptureStderr();
    EXPECT_NE(QS_iWaitForMotors(xs(), 1, 1, 0, 0), 0);
    std::string err = testing::internal::GetCapturedStderr();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The wait gives up after 10 s without a status; 25 s leaves room for slow calls but still
    // catches a wait that goes on far too long.
    EXPECT_LT(seconds, 25.0);
    EXPECT_NE(err.find("QS_iWaitForMotors: no status from X motor for 10 s.\n"), std::string::npos)
        << err;
}

TEST_F(SimMotorLayer, MoveLogTakesOnlyAPlainFileName) {
    ct_test::WorkDir root("qsdump", false, false);
    // The log file is written below this directory, so it must be set before the first dump.
    root.setenv("mc770_lv", root.path());
    start(103);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (const char* bad : {"../move.csv", "log/move.csv", "c:move.csv", "a\\b.csv", ""})
        EXPECT_NE(QS_iDumpMoveLog(1, bad), 0) << bad;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("DUMPMOVE: ../move.csv is not a plain file name.\n"), std::string::npos)
        << err;
    EXPECT_EQ(COM_Reply.status, -1);
    // The names are refused before the controller is asked for data. This call also moves the
    // mark, so the later check of the rtlog lines sees the accepted dump alone.
    EXPECT_EQ(since(), Lines{});
    EXPECT_EQ(QS_iDumpMoveLog(1, "move.csv"), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Reading Column 0\nReading Column 1\n"), std::string::npos) << out;
    std::string text = ct_test::read_file(root.file("move.csv"));
    // Searching backwards from position 0 can match just the start of the text, so the file must
    // begin with this heading. It names 13 columns while 12 are requested below; hw-sw has no
    // request of its own.
    EXPECT_EQ(text.rfind("# time,clock,vel,accel,pos,hw pos,adc sin,adc cos,dac sin,dac cos,"
                         "state,sw pos,hw-sw\n",
                         0),
              0u)
        << text;
    // One newline ends the heading and one ends the single row of data.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    Lines expected;
    for (int c = 1; c <= 12; ++c) expected.push_back("rtlog,1," + std::to_string(c));
    EXPECT_EQ(only("rtlog"), expected);
}

TEST_F(SimMotorLayer, MismatchedEpromStopsTheStartUp) {
    start(103, {"--eprom", "2=2.5"});
    // start() has opened the link, but the start-up under test opens it itself, so it is closed
    // first. The peer keeps running and keeps its log.
    qs_exit();
    // Clears earlier events so that the count of 1 below belongs to this start-up.
    COM_iResetEvents(1, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(QS_iStartMotorSystem(), 1);
    // An assertion that ends the test, because the next lines read entry 0 of the event.
    ASSERT_EQ(COM_Events[COM_STATUS_NETWORK].count, 1);
    EXPECT_EQ(COM_Events[COM_STATUS_NETWORK].codes[0], 500);
    EXPECT_STREQ(COM_Events[COM_STATUS_NETWORK].texts[0],
                 "ERROR: unable to initialize Qstepmover system.\n");
    std::string err = testing::internal::GetCapturedStderr();
    // Channel 2 reports 2.50, which differs from the other two and lies below the range of 3.00 to
    // 10.00. The message lists the matching motors as well, so the odd one can be found.
    EXPECT_NE(err.find("ERROR: Mismatched EPROMs found in the Quietstep Chassis.\n"
                       "       EPROMS detected:\n"
                       "          X motor has version 4.00\n"
                       "          Y motor has version 2.50\n"
                       "          Z motor has version 4.00\n"
                       "       Note: Qstep2 EPROMS are between 3.00 and 10.00\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("ERROR: unable to initialize Qstepmover system.\n"), std::string::npos);
}

// One start-up with its encoder setup. The value compared with measured is countsPerRev divided by
// steps, for example 4000 / 200 = 20 counts per step; result is what QS_iStartMotorSystem returns.
struct CountsCase {
    const char* name;
    int measured;
    long countsPerRev;
    int steps;
    bool writeConfigured;  // "-nec"
    int result;
};
// GoogleTest finds this by argument type and prints the case name instead of the bytes of the
// struct.
void PrintTo(const CountsCase& c, std::ostream* os) {
    *os << c.name;
}

class EncoderCountsStartUp : public SimMotorLayer,
                             public ::testing::WithParamInterface<CountsCase> {};

TEST_P(EncoderCountsStartUp, ChecksCountsAgainstSteps) {
    const CountsCase& c = GetParam();
    start(103, {"--measured", "1=" + std::to_string(c.measured)});
    qs_exit();
    x()->encoderCountsPerRev = c.countsPerRev;
    x()->stepsPerRevolution = c.steps;
    // With 1 the start-up asks the controller for its measured count (DENCCN); with 0 it writes
    // the configured one (WENCC) instead.
    g_controller.readEncoderCounts = c.writeConfigured ? 0 : 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(QS_iStartMotorSystem(), c.result);
    std::string err = testing::internal::GetCapturedStderr();
    // Fetched once, since a second call would return nothing new; the lambda then searches this
    // copy as often as needed.
    Lines lines = since();
    auto has = [&](const std::string& l) {
        return std::find(lines.begin(), lines.end(), l) != lines.end();
    };
    EXPECT_EQ(has("DENCCN,1"), !c.writeConfigured);
    // Without steps there is no quotient to write, so the WENCC line is required just for the
    // cases that have them.
    if (c.writeConfigured && c.steps > 0) {
        EXPECT_TRUE(has("WENCC,1,20"));
    }
    bool inconsistent = err.find("are inconsistent") != std::string::npos;
    EXPECT_EQ(inconsistent, c.result != 0) << err;
    if (c.result != 0) {
        // The encoder was still enabled and reset before giving up.
        EXPECT_TRUE(has("WENCE,1,ON"));
        EXPECT_TRUE(has("RSTENC,1"));
    }
}

// 4000 / 200 is 20, so a measured 20 passes and 19 fails. The measured 99 does no harm because in
// that case the configured count is written and no measurement is asked for. With 0 steps the
// start-up has to fail.
INSTANTIATE_TEST_SUITE_P(Cases, EncoderCountsStartUp,
                         ::testing::Values(CountsCase{"MeasuredMatches", 20, 4000, 200, false, 0},
                                           CountsCase{"MeasuredDiffers", 19, 4000, 200, false, 1},
                                           CountsCase{"ConfiguredWritten", 99, 4000, 200, true, 0},
                                           CountsCase{"NoStepsIsInconsistent", 20, 4000, 0, true,
                                                      1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
