// Motor tuning and system words, the filter stop tables they rewrite and the
// motor diagnostics: on the emulated stage and on the simulated stage-motor
// controller.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board_env.hpp"
#include "ct_test/sim_peer.hpp"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/flt.h"
#include "mc770/motor.h"
#include "mc770/mt.h"
#include "mc770/qs.h"
#include "mc770/stage.h"
#include "qs32/qs32.h"

namespace {

using Lines = std::vector<std::string>;

// Builds a three-axis stage in the global hardware record without reading an ini file. With
// emulated set, the axes have motor number 0 and nothing is sent to a controller; otherwise X, Y
// and Z become motors 1, 2 and 3. The settings and motion flags are reset too, because they are
// globals that outlive a test.
void configure_stage(bool emulated) {
    IN_vResetHardware();
    g_controller = ControllerSettings{};
    QS_vSetPendingAxisGroup(0);
    QS_vSetStageInMotion(0);
    QS_vSetSynchronousMoves(1);
    HardwareConfig& h = IN_Hardware;
    h.quietstepSystem = emulated ? 0 : 103;
    h.emulated = emulated ? 1 : 0;
    const char* names[] = {"X", "Y", "Z"};
    MotorInfo* axes[] = {&h.x, &h.y, &h.z};
    MotorList* lists[] = {&h.xList, &h.yList, &h.zList};
    for (int a = 0; a < 3; ++a) {
        MotorInfo* m = axes[a];
        std::snprintf(m->name, sizeof m->name, "%s", names[a]);
        m->motorNumber = emulated ? 0 : a + 1;
        m->emulated = emulated ? 1 : 0;
        m->motionSource = 1;
        m->minPosition = m->softMin = -500;
        m->maxPosition = m->softMax = 500;
        m->fullTravel = 1000;
        m->gain = m->inverseGain = 1.0;
        // Gives velocities 1000, 2000, 3000, 4000 and accelerations 100, 200, 300, 400; the
        // expected numbers in the tuning tests derive from these.
        for (int i = 0; i < 4; ++i) {
            m->velocityTable[i] = 1000.0 * (i + 1);
            m->accelTable[i] = 100.0 * (i + 1);
        }
        // The lists hold pointers to the same MotorInfo records, so a change made through one list
        // is seen through the others and in IN_Hardware.
        lists[a]->motors[0] = m;
        lists[a]->count = 1;
        h.stageList.motors[a] = m;
        h.allList.motors[a] = m;
    }
    h.stageList.count = h.allList.count = 3;
    h.stageXYList.motors[0] = &h.x;
    h.stageXYList.motors[1] = &h.y;
    h.stageXYList.count = 2;
}

// Runs a command as the dispatcher does, reply preset included.
void run(const std::string& line) {
    COM_vResetReply();
    COM_iParseCommand(line.c_str());
    // Parsing leaves its result in the global COM_Command, which is why the dispatcher is given
    // that object and not the line.
    COM_iDispatchCommand(&COM_Command, COM_PORT_CONSOLE);
}

// Expected reply to one command. The strings are borrowed pointers and must stay valid until
// expect_replies returns.
struct ReplyCase {
    const char* command;
    int status;
    const char* text;
};

// Runs the commands in order on shared state, so later cases see what earlier ones changed.
// Results are gathered first and checked after the capture ends; otherwise failure messages would
// be swallowed with the captured output. The optional out receives the stdout of the whole batch.
void expect_replies(const std::vector<ReplyCase>& cases, std::string* out = nullptr) {
    std::vector<std::pair<int, std::string>> got;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        run(c.command);
        // COM_Reply is overwritten by the next command, so its text is copied into a string here.
        got.emplace_back(COM_Reply.status, COM_Reply.text);
    }
    std::string printed = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    if (out) *out = printed;
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(got[i].first, cases[i].status) << cases[i].command;
        EXPECT_EQ(got[i].second, cases[i].text) << cases[i].command;
    }
}

// Fixture for commands on the emulated stage, starting with an ini file that holds only an empty
// stage section. Tests that need more keys write their own file over it.
class SystemWords : public ::testing::Test {
  protected:
    void SetUp() override {
        device_test::root();
        device_test::write_ini("[Stage Configuration]\n");
        configure_stage(true);
    }
};

TEST_F(SystemWords, TuningWordsFindTheAxisInAnyCase) {
    std::string out;
    expect_replies(
        {
            {"SET_VELOCITY,x,500", 0, ""},
            {"SET_ACCELERATION,Y,10,20", 0, ""},
            {"SET_BASEVEL,z,7.5", 0, ""},
            {"ADJUST_MOTOR_SPEED,Z,0.5", 0, ""},
            {"SET_VELOCITY,Q,1", -1, "SET_VELOCITY: Q is an invalid axis name.\n"},
            {"SET_ACCELERATION,W,1", -1, "SET_ACCELERATION: W is an invalid axis name.\n"},
            {"SET_BASEVEL,W,1", -1, "SET_BASEVEL: W is an invalid axis name.\n"},
            {"ADJUST_MOTOR_SPEED,W,1", -1, "ADJUST_MOTOR_SPEED: W is an invalid axis name.\n"},
            {"SET_VELOCITY", -1, "SYNTAX_ERROR: use \"SET_VELOCITY,AXIS_NAME,V1[,V2,V3,V4]\"\n"},
            {"SET_ACCELERATION,X", -1,
             "SYNTAX_ERROR: use \"SET_ACCELERATION,AXIS_NAME,A1[,A2,A3,A4]\"\n"},
            {"SET_BASEVEL,X,fast", -1, "SYNTAX_ERROR: use \"SET_BASEVEL,AXIS_NAME,V\"\n"},
            {"ADJUST_MOTOR_SPEED,X", -1,
             "SYNTAX_ERROR: use \"ADJUST_MOTOR_SPEED,AXIS_NAME,SCALE_FACTOR\"\n"},
            // Rates a motor cannot take change nothing.
            {"SET_VELOCITY,x,1,2,3,-4", -1,
             "SET_VELOCITY: velocity -4 is out of range (0,1e+09).\n"},
            {"SET_ACCELERATION,y,1e300", -1,
             "SET_ACCELERATION: acceleration 1e+300 is out of range (0,1e+09).\n"},
            {"SET_BASEVEL,z,-1", -1, "SET_BASEVEL: base velocity -1 is out of range (0,1e+09).\n"},
            {"ADJUST_MOTOR_SPEED,z,1e6", -1,
             "ADJUST_MOTOR_SPEED: velocity 1500000000 is out of range (0,1e+09).\n"},
        },
        &out);
    const HardwareConfig& h = IN_Hardware;
    // One given velocity clears the other three entries. The later command with 1,2,3,-4 is
    // refused as a whole: its three valid values are not stored either.
    EXPECT_EQ(std::vector<double>(h.x.velocityTable, h.x.velocityTable + 4),
              (std::vector<double>{500, 0, 0, 0}));
    EXPECT_EQ(std::vector<double>(h.y.accelTable, h.y.accelTable + 4),
              (std::vector<double>{10, 20, 0, 0}));
    // ADJUST_MOTOR_SPEED,Z,0.5 ran after this value was set, so the scale factor leaves the base
    // velocity alone.
    EXPECT_DOUBLE_EQ(h.z.baseVelocity, 7.5);
    // Half of 1000 to 4000. The later factor of 1e6 would give 5e8, 1e9 and 1.5e9 for the first
    // three entries; the third is the one reported, and the first two stay unscaled as well.
    EXPECT_EQ(std::vector<double>(h.z.velocityTable, h.z.velocityTable + 4),
              (std::vector<double>{500, 1000, 1500, 2000}));
    EXPECT_EQ(std::vector<double>(h.z.accelTable, h.z.accelTable + 4),
              (std::vector<double>{50, 100, 150, 200}));
    EXPECT_NE(out.find("X Motor Vel/Accel Settings:\n BV:        1.000\n  V:      500.000        "
                       "0.000        0.000        0.000\n"),
              std::string::npos)
        << out;
    // The syntax error of a found motor shows its settings first.
    EXPECT_NE(out.find("  A:      100.000      200.000      300.000      400.000\n"),
              std::string::npos);
}

TEST_F(SystemWords, VerbosityAndModuleDebugLevels) {
    // Starts from a valid level other than 0, so both a rejected command that still wrote and the
    // later VERBOSE,0 would show.
    g_controller.verbosity = 1;
    expect_replies({
        {"VERBOSE,4", -1, "Invalid verbose level (4).\n"},
        {"VERBOSE,-1", -1, "Invalid verbose level (-1).\n"},
        {"VERBOSE", -1, "SYNTAX ERROR: use \"VERBOSE,LEVEL\"\n"},
    });
    EXPECT_EQ(g_controller.verbosity, 1);
    expect_replies({
        {"VERBOSE,0", 0, ""},
        {"SETMODDBG,lvio,2", 0, ""},
        {"SETMODDBG,XKD,1", 0, ""},
        {"SETMODDBG,FLT,1", -1, "Command Error: SETMODDBG does not support requested target.\n"},
        {"SETMODDBG,XKD", -1, "SYNTAX_ERROR: use \"SETMODDBG,module<XKD>,verbose_value\"\n"},
        {"BLITE", 0, ""},
        {"RST", 0, ""},
    });
    EXPECT_EQ(g_controller.verbosity, 0);
    // The reply is reset before each command, so this looks at RST alone: unlike REHOME, it
    // requests no action after the reply.
    EXPECT_EQ(COM_Reply.afterReply, 0);
}

TEST_F(SystemWords, RehomeMovesTheStageToItsReferencePosition) {
    device_test::write_ini(
        "[Stage Configuration]\n[X Axis Motor]\nHome Position Offset = 120\n"
        "[Y Axis Motor]\nHome Position Offset = -40\n");
    // Differs from the 120 in the ini file, so the final position tells which of the two offsets
    // was used.
    IN_Hardware.x.homeOffset = 10;
    std::string out;
    expect_replies(
        {
            {"REHOME,0", -1,
             "SYNTAX ERROR: use \"REHOME,MECHANISM,RELOADCONFIG\" (8=stage, 1=filters)\n"},
            {"REHOME,8", 0, ""},
        },
        &out);
    // Without the reload argument the offset in memory counts, and X stops at 10.
    EXPECT_DOUBLE_EQ(IN_Hardware.x.position, 10.0);
    EXPECT_EQ(COM_Reply.afterReply, 1);
    // Mechanism 9 is 8 + 1, stage and filters together. The second argument rereads the ini file
    // first, so X goes to 120 and Y to -40.
    expect_replies({{"REHOME,9,1", 0, ""}}, &out);
    EXPECT_DOUBLE_EQ(IN_Hardware.x.position, 120.0);
    EXPECT_DOUBLE_EQ(IN_Hardware.y.position, -40.0);
    EXPECT_NE(out.find("Rehome done.\n"), std::string::npos);
}

TEST_F(SystemWords, VersionWithAnArgumentPrintsTheBuildLines) {
    testing::internal::CaptureStdout();
    run("VERSION");
    std::string first = testing::internal::GetCapturedStdout();
    EXPECT_EQ(COM_Reply.status, 0);
    EXPECT_EQ(std::string(COM_Reply.text), first);
    ASSERT_EQ(std::count(first.begin(), first.end(), '\n'), 1) << first;
    testing::internal::CaptureStdout();
    run("VERSION,x");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(COM_Reply.text), first);
    // One version line plus the five labelled lines checked below; the reply text still holds the
    // version line alone.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 6) << out;
    for (const char* line : {"Date:     ", "Time:     ", "Computer: ", "User:     ", "Revision: "})
        EXPECT_NE(out.find(line), std::string::npos) << line;
}

TEST_F(SystemWords, SystemTestWithoutAnOperatorRunsOneRound) {
    IN_Hardware.x.position = -500;  // at its minimum: goes to the maximum
    testing::internal::CaptureStdout();
    run("SYSTEST");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(COM_Reply.status, -1);
    EXPECT_STREQ(COM_Reply.text, "");
    EXPECT_DOUBLE_EQ(IN_Hardware.x.position, 500.0);
    // Y was not placed at its minimum beforehand, so its single move goes there, opposite to X.
    EXPECT_DOUBLE_EQ(IN_Hardware.y.position, -500.0);
}

TEST_F(SystemWords, DumpMoveRefusesBeforeWriting) {
    const std::string file = device_test::root().file("move.csv");
    ::unlink(file.c_str());
    expect_replies({
        {"DUMPMOVE,3", -1, "SYNTAX ERROR: use \"DUMPMOVE,motor,filename\"\n"},
        {"DUMPMOVE", -1, "SYNTAX ERROR: use \"DUMPMOVE,motor,filename\"\n"},
        {"DUMPMOVE,x,move", -1, "SYNTAX ERROR: use \"DUMPMOVE,motor,filename\"\n"},
    });
    QS_vSetStageInMotion(1);
    // The temporary string behind c_str() lives until the end of this full expression, which
    // covers the whole call; the pointer must not be kept in a variable beyond it.
    expect_replies({{("DUMPMOVE,3," + file).c_str(), -1, "Stage is in motion (AZ)."}});
    QS_vSetStageInMotion(0);
    // Neither the syntax errors nor the motion refusal may create the file, so access has to fail.
    EXPECT_NE(::access(file.c_str(), F_OK), 0);
}

// A filter wheel with four stops.
void make_wheel(MotorInfo* m, const char* name) {
    QS_iSetMotorDefaults(m, 1);
    std::snprintf(m->name, sizeof m->name, "%s", name);
    m->numStops = 4;
    // The tables have five zeroed entries for four stops. Values that no command sets therefore
    // read as 0, which is where the 0.000 entries in the rewritten ini come from.
    m->stopNames = static_cast<char(*)[32]>(std::calloc(5, sizeof *m->stopNames));
    m->stopPositions = static_cast<double*>(std::calloc(5, sizeof(double)));
    m->stopValues1 = static_cast<double*>(std::calloc(5, sizeof(double)));
    m->stopValues2 = static_cast<double*>(std::calloc(5, sizeof(double)));
    m->stopValues3 = static_cast<double*>(std::calloc(5, sizeof(double)));
    for (int s = 0; s < 4; ++s) {
        std::snprintf(m->stopNames[s], 32, "F%d", s);
        m->stopPositions[s] = 10.0 * s;
    }
}

TEST_F(SystemWords, SetFilterRewritesTheWheelsStopKeys) {
    device_test::write_ini("[Excitation Filter Wheel]\nNumber of Filters = 4\n");
    make_wheel(IN_pFilterWheel(FLT_EX), "EX");
    // Stops count from 0, so 4 is out of range for four filters. An accepted change answers -1
    // with an empty text here, so success has to be judged from the file. The second command fails
    // because "c" stands where a number is needed.
    expect_replies({
        {"SET_FILTER,ex,2,a\tb,1.5,2,3", -1, ""},
        {"SET_FILTER,EX,1,x,c,2,3,25", -1,
         "SYNTAX_ERROR: use \"SET_FILTER,Turret,pos,name,val1,val2,val3,[stop]\"\n"},
        {"SET_FILTER,EX,4,n,1,2,3", -1, "SYNTAX_ERROR: invalid stop 4 max(4)\n"},
        {"SET_FILTER,QQ,1,n,1,2,3", -1,
         "SYNTAX_ERROR: invalid turret (QQ)\"SET_FILTER,Turret,pos,name,val1,val2,val3,"
         "[stop]\"\n"},
        {"SET_FILTER,EX,1,n", -1,
         "SYNTAX_ERROR: use \"SET_FILTER,Turret,pos,name,val1,val2,val3,[stop]\"\n"},
        {"SET_FILTER,EX,3,last,4,5,6,35", -1, ""},
    });
    // The controller's own reader sees the new table.
    MotorInfo back{};
    QS_iSetMotorDefaults(&back, 1);
    std::snprintf(back.name, sizeof back.name, "EX");
    CFG_iReadField(nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0);
    ASSERT_EQ(IN_iReadMotorStops(&back, CFG_GetConfigFileName(), "Excitation Filter Wheel", 1), 0);
    ASSERT_EQ(back.numStops, 4);
    // Names are separated by blanks in the ini key, so a tab kept inside a name would split it in
    // two; it is stored as an underscore.
    EXPECT_STREQ(back.stopNames[2], "a_b");
    EXPECT_STREQ(back.stopNames[3], "last");
    EXPECT_DOUBLE_EQ(back.stopValues1[2], 1.5);
    // The optional last argument moved stop 3 from 30 to 35. Stop 2 was changed without it and
    // keeps its 20.
    EXPECT_DOUBLE_EQ(back.stopPositions[3], 35.0);
    std::string ini = ct_test::read_file(CFG_GetConfigFileName());
    EXPECT_NE(ini.find("Filter Names = F0 F1 a_b last\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Filter Values 1 =   0.000   0.000   1.500   4.000\n"), std::string::npos);
    EXPECT_NE(ini.find("Filter Pos = 0.0 10.0 20.0 35.0\n"), std::string::npos);
    for (const char* key : {"Filter Values 2 = ", "Filter Values 3 = "})
        EXPECT_NE(ini.find(key), std::string::npos) << key;
    QS_iSetMotorDefaults(&back, 1);
    QS_iSetMotorDefaults(IN_pFilterWheel(FLT_EX), 1);
}

TEST_F(SystemWords, SetFilterOfTheMirrorTurretKeepsNamesReadable) {
    // The mirrors start in the one-key-per-mirror form, the second with no values. SET_FILTER
    // writes the lists by column instead, as the checks on the file show.
    device_test::write_ini(
        "[Mirror Turret Motor]\nNumber of Filters = 2\nMirror1 = 0,A,1,2,3\nMirror2 = 3,B\n");
    MT_vReset();
    testing::internal::CaptureStdout();
    ASSERT_EQ(MT_iReadConfig(), 0);
    testing::internal::GetCapturedStdout();
    // Mirror values are free text, so x,y,z is accepted where the excitation wheel wants numbers,
    // and there is no stop argument. In the GET_MT reply the count comes first, then name, three
    // values and position per mirror; the 3 at the end is still the one from Mirror2.
    expect_replies({
        {"SET_FILTER,mt,1,wide\tband,x,y,z", 0, ""},
        {"SET_FILTER,MT,2,n,1,2,3", -1, "SYNTAX_ERROR: invalid stop 2 max(2)\n"},
        {"SET_FILTER,MT,1,n", -1,
         "SYNTAX_ERROR: use \"SET_FILTER,Turret,pos,name,val1,val2,val3\"\n"},
        {"GET_MT", 0, "2,A,1,2,3,0,wide_band,x,y,z,3;"},
    });
    std::string ini = ct_test::read_file(CFG_GetConfigFileName());
    EXPECT_NE(ini.find("Filter Names = A,wide_band\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Filter Values 3 = 3,z\n"), std::string::npos) << ini;
    MT_vReset();
}

// On the simulated controller: the ramps written and the rate test.
class SimSystemWords : public SystemWords {
  protected:
    void SetUp() override {
        SystemWords::SetUp();
        // The base set-up has just built emulated axes; they must be replaced before qs_init,
        // which needs the simulator already running.
        configure_stage(false);
        ASSERT_TRUE(peer_.start({})) << peer_.error();
        ASSERT_EQ(qs_init(), 0);
        // Skips the lines exchanged during initialisation, so that since() starts with the test's
        // own traffic.
        skip_ = peer_.texts().size();
    }
    // The simulator is a member and is destroyed after this runs, so the link is closed while its
    // peer still exists.
    void TearDown() override { qs_exit(); }
    // Returns the lines logged since the previous call and moves the mark past them, so a line is
    // handed out once.
    Lines since() {
        Lines out = peer_.texts(skip_);
        skip_ += out.size();
        return out;
    }
    ct_test::SimPeer peer_{"sim_stage_motor", true};
    size_t skip_ = 0;
};

TEST_F(SimSystemWords, RampsGoToTheController) {
    expect_replies({{"SET_VELOCITY,x,500", 0, ""}, {"ADJUST_MOTOR_SPEED,y,0.5", 0, ""}});
    Lines lines = since();
    Lines writes;
    for (const auto& l : lines)
        if (l.rfind("WV", 0) == 0 || l.rfind("WA", 0) == 0) writes.push_back(l);
    // The number after WV or WA is the ramp and the next one the motor. Setting one velocity for X
    // still writes all four ramps, with zeros for the rest, and no accelerations. Scaling Y writes
    // velocity and acceleration in pairs, for example 1000 * 0.5 = 500 and 100 * 0.5 = 50.
    EXPECT_EQ(writes, (Lines{"WV1,1,500.000000", "WV2,1,0.000000", "WV3,1,0.000000",
                             "WV4,1,0.000000", "WV1,2,500.000000", "WA1,2,50.000000",
                             "WV2,2,1000.000000", "WA2,2,100.000000", "WV3,2,1500.000000",
                             "WA3,2,150.000000", "WV4,2,2000.000000", "WA4,2,200.000000"}));
}

TEST_F(SimSystemWords, CommunicationTestPrintsItsRateLines) {
    IN_Hardware.em.motorNumber = 0;  // no emission wheel: its moves do nothing
    std::string out;
    expect_replies({{"QSTEP_COMM_TEST", 0, ""}}, &out);
    // (The console shows the lines' tabs escaped.)
    const char* labels[] = {
        "qs_get_motor_busy: ", "qs_read_position:  ", "qs_read_status:    ", "qs_move_relative:  ",
        "qs_move_relative:  ", "qs_stop:           ", "qs_move_relative 3: "};
    size_t at = out.find("Testing Quietstep communication performance...\n");
    ASSERT_NE(at, std::string::npos) << out;
    for (const char* label : labels) {
        // Each search starts behind the previous hit, which enforces the order and makes the
        // second "qs_move_relative:" label match a second line of output.
        at = out.find(label, at);
        ASSERT_NE(at, std::string::npos) << label << "\n" << out;
        at += std::strlen(label);
    }
    EXPECT_NE(out.find("TEMPORARY CODE SECTION\n"), std::string::npos);
    EXPECT_NE(out.find("END OF TEMPORARY CODE\n"), std::string::npos);
    Lines lines = since();
    // The comparison is on the entire line, so the padding of the number counts too. Motor 3 is
    // the Z axis.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "MR,3,       0.010"), 25) << lines.size();
}

TEST_F(SimSystemWords, AbsoluteSystemMovesWaitWithTheLmcMove) {
    IN_Hardware.x.lmcEnable = 1;
    IN_Hardware.x.lmcValue = 5.0;
    // The same absolute move is run with lmcReset off and on; X is motor 1, so its relative moves
    // appear as MR,1 lines.
    for (int reset : {0, 1}) {
        IN_Hardware.lmcReset = reset;
        expect_replies({{"AS1,-1,-1,-1,-1,10,20,30,-1,1", 0, ""}});
        Lines lmc;
        for (const auto& l : since())
            if (l.rfind("MR,1,", 0) == 0) lmc.push_back(l);
        // With the reset on, X makes an extra move by the lmcValue of 5 and then the same distance
        // back, leaving no net offset. With it off, no relative move of X may be sent.
        EXPECT_EQ(lmc, reset ? (Lines{"MR,1,       5.000", "MR,1,      -5.000"}) : Lines{})
            << reset;
    }
}

}  // namespace
