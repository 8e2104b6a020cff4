// The core command handlers through the dispatcher: RS1/AS1 argument rules,
// SYNC and the synchronous-move setting, RESYNC, and the stop lists.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "config_env.hpp"
#include "ct_test/controller_ini.hpp"
#include "mc770/cfg.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/motor.h"
#include "mc770/qs.h"

namespace {

int run(const char* line) {
    COM_vResetReply();
    COM_iParseCommand(line);
    return COM_iDispatchCommand(&COM_Command, COM_PORT_CONSOLE);
}

struct ReplyCase {
    const char* line;
    int status;
    const char* text;
    int after_reply;
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << std::string(c.line).substr(0, std::string(c.line).find(';'));
}

class CoreCommand : public ::testing::TestWithParam<ReplyCase> {
  protected:
    void SetUp() override { QS_vSetSynchronousMoves(1); }
};

TEST_P(CoreCommand, RepliesAsSpecified) {
    const ReplyCase& c = GetParam();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    run(c.line);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(COM_Reply.status, c.status) << c.line;
    EXPECT_STREQ(COM_Reply.text, c.text) << c.line;
    if (c.after_reply >= 0) {
        EXPECT_EQ(COM_Reply.afterReply, c.after_reply) << c.line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CoreCommand,
    ::testing::Values(
        ReplyCase{"RS1,0,0,0,0,1,2;\\", -1,
                  "SYNTAX ERROR: use \"RS1,EX#,EM#,ND#,EP#,X,Y,Z[,ShutterMask][,Asynchronous]\"\n",
                  -1},
        ReplyCase{"AS1,0,0,0,0,1,2,3,4,5,6;\\", -1,
                  "SYNTAX ERROR: use \"AS1,EX#,EM#,ND#,EP#,X,Y,Z[,ShutterMask][,Asynchronous]\"\n",
                  -1},
        ReplyCase{"RS1,a,0,0,0,1,2,3;\\", -1, "Invalid argument provided to the RS1 command.\n",
                  -1},
        // Seven arguments: the after-reply action follows the SYNC setting.
        ReplyCase{"RS1,-1,-1,-1,-1,1,2,3;\\", 0, "", 1},
        ReplyCase{"AS1,0,1,-1,2,1,2,3,17,0;\\", 0, "", 0},
        ReplyCase{"AS1,0,1,-1,2,1,2,3,17,5;\\", 0, "", 1},
        ReplyCase{"SYNC,2;\\", -1, "SYNTAX ERROR: use SYNC,0 or SYNC,1.\n", -1},
        ReplyCase{"SYNC,-1;\\", -1, "SYNTAX ERROR: use SYNC,0 or SYNC,1.\n", -1},
        ReplyCase{"SYNC;\\", -1, "SYNTAX ERROR: provide a sync mode for the SYNC command.\n", -1},
        ReplyCase{"SYNC,0;\\", 0, "", -1}, ReplyCase{"RESYNC;\\", 0, "", 1},
        ReplyCase{"QUIETSTEP;\\", -1, "SYNTAX ERROR: use \"QUIETSTEP,cmd_string\".\n", -1},
        ReplyCase{"QUIETSTEP,1ZV;\\", 0, "", -1}, ReplyCase{"GET_LENS;\\", 0, "0;", -1}),
    [](const auto& info) { return "Line" + std::to_string(info.index); });

TEST(SyncCommand, SetsTheSynchronousMoveSetting) {
    QS_vSetSynchronousMoves(1);
    run("SYNC,0;\\");
    EXPECT_EQ(QS_iGetSynchronousMoves(), 0);
    run("RS1,-1,-1,-1,-1,0,0,0;\\");
    EXPECT_EQ(COM_Reply.afterReply, 0);
    run(">");
    EXPECT_EQ(QS_iGetSynchronousMoves(), 1);
    EXPECT_EQ(COM_Reply.status, 0);  // the client takes "!" for a failure
    run("<");
    EXPECT_EQ(QS_iGetSynchronousMoves(), 0);
    EXPECT_EQ(COM_Reply.status, 0);
    run("SYNC,0;\\");
    run("SYNC,1;\\");
    EXPECT_EQ(QS_iGetSynchronousMoves(), 1);
}

// AS1 and RS1 move nothing, filters included, when an axis would leave its
// boundaries (X and Y travel from -5000 to 5000 here).
TEST(SystemState, MovesOutsideTheStageBoundariesAreRefusedWhole) {
    config_test::write_ini(
        "[Microscope Configuration]\nQuietstep System = 0\n"
        "[Stage Configuration]\nNumber of X Motors = 1\nNumber of Y Motors = 1\n"
        "Number of Z Motors = 0\n" +
        ct_test::ini::axis("X Axis Motor", "X", 1, 5000) +
        ct_test::ini::axis("Y Axis Motor", "Y", 2, 5000));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    IN_vResetHardware();
    ASSERT_EQ(IN_iReadSystemConfig(), 0);
    ASSERT_EQ(IN_iReadStageConfig(), 0);
    const struct {
        const char* line;
        int status;
        double x;  // X afterwards
    } cases[] = {
        {"AS1,-1,-1,-1,-1,4000,0,0,-1,0;\\", 0, 4000},
        {"AS1,-1,-1,-1,-1,5001,0,0,-1,0;\\", -1, 4000},
        {"AS1,-1,-1,-1,-1,0,-1e300,0,-1,0;\\", -1, 4000},
        {"RS1,-1,-1,-1,-1,1001,0,0,-1,0;\\", -1, 4000},
        {"RS1,-1,-1,-1,-1,-1000,0,0,-1,0;\\", 0, 3000},
        // An axis that does not move is not checked.
        {"RS1,-1,-1,-1,-1,0,10,0,-1,0;\\", 0, 3000},
    };
    for (const auto& c : cases) {
        run(c.line);
        EXPECT_EQ(COM_Reply.status, c.status) << c.line << COM_Reply.text;
        EXPECT_DOUBLE_EQ(IN_Hardware.x.position, c.x) << c.line;
    }
    run("AS1,-1,-1,-1,-1,0,6000,0,-1,0;\\");
    EXPECT_STREQ(COM_Reply.text, "AS1: unable to move outside of the Y axis boundaries.\n");
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    IN_vResetHardware();
}

TEST(StopList, FilterWheelStopsWithIntegerAndDecimalValues) {
    config_test::write_ini(
        "[Microscope Configuration]\nQuietstep System = 0\n"
        "[Filter Wheel Configuration]\nNumber of EX Filter Wheels = 1\n"
        "Number of ND Filter Wheels = 1\n"
        "[Excitation Filter Wheel]\nFilter Name = EX\nMotion Source = Motorized\n"
        "Position Known = TRUE\nNumber of Filters = 2\nFilter Names = Open,Blue\n"
        "Filter Values 1 = 390.7 457\nFilter Values 2 = 10.9 -3.5\n"
        "[Neutral Density Filter Wheel]\nFilter Name = ND\n"
        "Motion Source = Motorized\nPosition Known = TRUE\nNumber of Filters = 1\n"
        "Filter Names = ND1\nFilter Values 3 = 0.5\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    IN_vResetHardware();
    int rc = IN_iReadFilterConfig();
    testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(rc, 0) << err;
    run("GET_EX;\\");
    EXPECT_EQ(COM_Reply.status, 0);
    EXPECT_STREQ(COM_Reply.text, "2,Open,390,10,0,Blue,457,-3,0;");
    run("GET_ND;\\");
    EXPECT_STREQ(COM_Reply.text, "1,ND1,0.000000,0.000000,0.500000;");
    run("GET_EM;\\");
    EXPECT_STREQ(COM_Reply.text, "0;");
    IN_vResetHardware();
}

}  // namespace
