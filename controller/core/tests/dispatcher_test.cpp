// The dispatcher: every word reaches its handler, case rules, lengths, and
// the words handled inside the dispatcher.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "mc770/com.h"
#include "mc770/controller.h"

namespace {

// Parses and dispatches `line` as a console command; the reply stays in
// COM_Reply for the test to read.
int run(const char* line) {
    COM_vResetReply();
    COM_iParseCommand(line);
    return COM_iDispatchCommand(&COM_Command, COM_PORT_CONSOLE);
}

const char* kWords[] = {"EX",
                        "EM",
                        "ND",
                        "EP",
                        "EXEM",
                        "NDEX",
                        "FILT",
                        "EXEMND",
                        "NDEXEM",
                        "REX",
                        "REM",
                        "RND",
                        "ROT",
                        "TRAVEL",
                        "FILTSPDTST",
                        "GET_FILT_SET_INFO",
                        "GET_ACTV_FILT_SET",
                        "SET_ACTV_FILT_SET",
                        "GET_EX",
                        "GET_EM",
                        "GET_ND",
                        "GET_EP",
                        "GET_LENS",
                        "RS1",
                        "AS1",
                        "SYNC",
                        "RESYNC",
                        "QUIETSTEP",
                        "DISC",
                        "GETINI",
                        "GETBACKUP",
                        "TESTSPEED",
                        "IDLE",
                        "BLANK",
                        "INIT",
                        "LOCAL",
                        "REMOTE",
                        "JOYCAL",
                        "JOYMON",
                        "RST",
                        "WFS",
                        "BLITE",
                        "REHOME",
                        "SYSTEST",
                        "VERSION",
                        "VERBOSE",
                        "SETMODDBG",
                        "SET_FILTER",
                        "SET_BASEVEL",
                        "SET_VELOCITY",
                        "SET_ACCELERATION",
                        "ADJUST_MOTOR_SPEED",
                        "LVIO_CMD",
                        "LVIO_DBG",
                        "TTL",
                        "TTLOUT",
                        "TESTTL",
                        "SET_KC_POS",
                        "GET_KC_INFO",
                        "SET_CVF_POS",
                        "GET_CVF_INFO",
                        "SET_FSTOP_APERTURE",
                        "GET_FSTOP_INFO",
                        "FI_MOTOR_INFO",
                        "FI_SET_MOTOR_POS",
                        "FI_SET_MOTOR_INFO",
                        "FI_HOME_MOTOR",
                        "FI_TEST_LBC",
                        "FI_SET_LBC_POS",
                        "FI_GET_LBC_POS",
                        "FI_SET_WAVE_POS",
                        "FI_GET_WAVE_INFO",
                        "FI_CAL_TIRF_Z",
                        "FI_SET_TIRF_Z_POS",
                        "FI_GET_TIRF_Z_INFO",
                        "GET_TIRF_INFO",
                        "SET_TIRF_STOP",
                        "SET_TIRF_DEPTH",
                        "MOVE_TIRF_DEPTH_REL",
                        "GET_TBKFI_INFO",
                        "LAMP",
                        "LAMP_CHECK",
                        "LAMP_GETAGE",
                        "LAMP_SETAGE",
                        "LAMP_STATUS",
                        "LAMP_REINIT",
                        "LAMP_NEWBULB",
                        "LAMP_WARMUPTIME",
                        "GET_LAMPS",
                        "LDBG",
                        "CAM_EXP",
                        "CAM_EXP2",
                        "CAM_READ",
                        "CAM_READ2",
                        "CAM_SETUP",
                        "CAM_STATUS",
                        "CAM_GETNUM",
                        "CAM_GETINFO",
                        "CAM_GETOFFSET",
                        "CAM_SETTEMP",
                        "CAM_GETTEMP",
                        "CAM_SETGAIN",
                        "CAM_SETSPEED",
                        "CAM_SETREADMODE",
                        "CAM_SETBINMETHOD",
                        "CAM_SETBIAS",
                        "CAM_GETBIAS",
                        "CAM_FINDBIAS",
                        "CAM_SET_HTM",
                        "CAM_SET_FAN",
                        "CAM_GET_FANSTATUS",
                        "CAM_SET_BTCS",
                        "CAM_SET_ZXIMODE",
                        "CAM_SET_BADPIXCORMODE",
                        "CAM_SAVE_BADPIXLIST",
                        "CAM_UPDATE_BADPIXLIST",
                        "CAM_GET_BADPIXLISTINFO",
                        "CAM_SET_NOISEFILTERMODE",
                        "CAM_GET_NOISEFILTERMODE",
                        "CAM_SET_POWERDOWNMODE",
                        "CAM_GET_POWERDOWNMODE",
                        "CAM_SETCONTRASTFACTORS",
                        "CAM_TESTLOOP",
                        "CAM_TEST_RESPONSE",
                        "CAM_STABILITY",
                        "CAM_MEASUREDC",
                        "CAM_MEASURE_BLEACH",
                        "CAM_SCANZWT",
                        "CAM_SCANZXI",
                        "CAM_SCANZXI2",
                        "CAM_SCANPK",
                        "CAM_FASTPK",
                        "CAM_SCANDORVIN",
                        "CAM_SCANSAMR",
                        "CAM_SCANGAUGE",
                        "CAM_SCANROT",
                        "ZXI_TEST_SCAN",
                        "AUTOFOCUS",
                        "GET_Z_STEP_TIME",
                        "PCIDIO_TEST",
                        "PCIDIO_TRIGGER",
                        "SLT",
                        "RX",
                        "RY",
                        "RZ",
                        "RXY",
                        "RXYZ",
                        "RXYZT",
                        "AX",
                        "AY",
                        "AZ",
                        "AXY",
                        "AXYZ",
                        "RP",
                        "RL",
                        "RLX",
                        "RLY",
                        "RLZ",
                        "MAXX",
                        "MAXY",
                        "MAXZ",
                        "MINX",
                        "MINY",
                        "MINZ",
                        "GET_LIM",
                        "WLL",
                        "WLR",
                        "WAL",
                        "WAR",
                        "LMC",
                        "GETXYZLMC",
                        "STOP_STAGE",
                        "STG_LIFETEST",
                        "DUMPMOVE",
                        "QSTEP_COMM_TEST",
                        "RELOAD_COORD_CAL",
                        "GP",
                        "GP2",
                        "DP",
                        "NP",
                        "SP",
                        "LP",
                        "MP",
                        "CP",
                        "VP",
                        "VISIT",
                        "XP",
                        "FOR",
                        "BAK",
                        "CLRTRAIL",
                        "SH",
                        "OI",
                        "OC",
                        "CI",
                        "CC",
                        "OSH",
                        "CSH",
                        "SHTEST",
                        "SHUTTER_SWITCH_TEST",
                        "SH_SET_INTENSITY",
                        "SET_CONT_ILL",
                        "GET_ILL_SHUTTERS",
                        "GET_CAM_SHUTTERS",
                        "QT",
                        "OLS",
                        "LASERSHUT",
                        "LASER_CONNECT",
                        "GET_LASER",
                        "GET_LASER_INFO",
                        "GET_LASER_NAME",
                        "GET_LASER_STATUS",
                        "GET_LASER_OPTICS_INFO",
                        "GET_ACTIVE_LASER",
                        "SET_ACTIVE_LASER",
                        "SET_LASER_POWER",
                        "SSI",
                        "SSIDEMO",
                        "LLE_PWR",
                        "LLE_TRIGGER",
                        "LLE_RSTCOMM",
                        "GET_MT",
                        "MT_SET_POS",
                        "MT_GET_POS",
                        "MIRROR",
                        "PD",
                        "PSTEST",
                        "GET_PK_EVENT",
                        "SET_PK_EVENT",
                        "SET_PK_POINT",
                        "LENS",
                        "SLIO_OPEN",
                        "SLIO_CLOSE",
                        "SLIO_INFO",
                        "SLIO_CMD",
                        "SLIO_SET",
                        "SLIO_SAMPLE",
                        "SLIO_MEASURE",
                        "SLIO_MAINTAIN",
                        "SLIO_WATCH",
                        "SLIO_WATCHADC",
                        "SLIO_ZSWEEP",
                        "SLIO_READSWEEP",
                        "SLIO_FF_VAL",
                        "SLIO_FINDFOCUS",
                        "SLIO_CAL_WHEEL",
                        "SLIO_LUT_MOVE",
                        "SLIO_LUT_FIND",
                        "SLIO_SET_NORMALIZE",
                        "SLIO_SET_MOVE_LIMIT",
                        "SLIO_SET_WINDOW_OFFSET",
                        "LF",
                        "RPC",
                        "EPC",
                        "PSMON",
                        "QUIT",
                        "ADJ"};

TEST(Dispatcher, VocabularyHoldsEveryWordOnce) {
    std::set<std::string> listed(std::begin(kWords), std::end(kWords));
    EXPECT_EQ(listed.size(), 256u);
    EXPECT_EQ(COM_iVocabularySize(), 256);
    for (const char* w : kWords) EXPECT_STRNE(COM_sHandlerOf(w), "") << w;
}

TEST(Dispatcher, WordsReachTheirOwnersHandlers) {
    const std::pair<const char*, const char*> cases[] = {
        {"EX", "FLT_iMoveFiltersCommand"},
        {"REM", "FLT_iRelativeFilterMoveCommand"},
        {"GET_ND", "COM_iReplyStopList"},
        {"AS1", "UTL_iSetSystemState"},
        {"DISC", "NET_iClose"},
        {"GETINI", "COM_iGetIniCommand"},
        {"TESTSPEED", "NET_iTestSpeedCommand"},
        {"VERSION", "IN_iVersionCommand"},
        {"CAM_SCANZWT", "CAM_iScanZWTCommand"},
        {"CAM_SET_BTCS", "CAM_iSetChunkSizeCommand"},
        {"TTLOUT", "MIC_iTtlCommand"},
        {"SET_FSTOP_APERTURE", "FI_moveMotorCommand"},
        {"LDBG", "LASER_iToggleDebugCommand"},
        {"VISIT", "PT_iVisitPointCommand"},
        {"CC", "SH_CloseCommand"},
        {"SLIO_SET_WINDOW_OFFSET", "SLIO_SetWindowOffset"},
        {"RLZ", "STG_iReadLimitCommand"},
        {"LLE_RSTCOMM", "LCLE_iResetCommCommand"},
    };
    for (const auto& [word, handler] : cases) EXPECT_STREQ(COM_sHandlerOf(word), handler) << word;
}

TEST(Dispatcher, OneCharacterCommandsKeepTheirCase) {
    EXPECT_EQ(run("C;"), 0);
    EXPECT_EQ(COM_Reply.status, 0);
    EXPECT_STREQ(COM_Reply.text, "0.000,0.000,0.000");
    EXPECT_EQ(run("c;"), 1);
    EXPECT_STREQ(COM_Reply.text, "\nUnrecognized command: c\n");
    for (const char* w : {"1;", "W;", "<;", ">;", "L;"}) {
        EXPECT_EQ(run(w), 0) << w;
        EXPECT_EQ(COM_Reply.status, 0) << w;
    }
}

TEST(Dispatcher, LengthsWithoutWordsAreUnknown) {
    std::string twenty(20, 'A'), twenty_four(24, 'B');
    EXPECT_EQ(run((twenty + ";").c_str()), 1);
    EXPECT_EQ(run((twenty_four + ";").c_str()), 1);
    EXPECT_EQ(std::string(COM_Reply.text), "\nUnrecognized command: " + twenty_four + "\n");
    EXPECT_EQ(run(";"), 0);  // empty word: reply untouched
    EXPECT_EQ(COM_Reply.status, -1);
    EXPECT_STREQ(COM_Reply.text, "");
}

TEST(Dispatcher, UnknownWordListsItsArguments) {
    EXPECT_EQ(run("FOO,1,2;"), 1);
    EXPECT_EQ(COM_Reply.status, -1);
    EXPECT_STREQ(COM_Reply.text, "\nUnrecognized command: FOO,1,2\n");
}

TEST(Dispatcher, InlineWords) {
    int trace = g_controller.eyepieceTrace;
    EXPECT_EQ(run("EPC;"), 0);
    EXPECT_EQ(COM_Reply.status, -1);  // answered "!" and "\"
    EXPECT_STREQ(COM_Reply.text, "");
    EXPECT_NE(g_controller.eyepieceTrace, trace);
    EXPECT_EQ(run("lf;"), 0);
    EXPECT_EQ(COM_Reply.status, 0);
    EXPECT_EQ(run("ADJ;"), 9999);
    for (const char* digits : {"12;", "12345678901;"}) {
        EXPECT_EQ(run(digits), 0);
        EXPECT_EQ(COM_Reply.status, 0);
    }
    EXPECT_EQ(run("123456789012;"), 1);
    int monitor = g_controller.photosensorMonitor;
    run("PSMON;");
    EXPECT_EQ(g_controller.photosensorMonitor, ~monitor);
    EXPECT_EQ(COM_Reply.status, -1);
    g_controller.runState = 1;
    EXPECT_EQ(run("quit;"), 0);
    EXPECT_EQ(COM_Reply.status, 0);
    EXPECT_EQ(g_controller.runState, 0);
}

TEST(Dispatcher, VersionRepliesTheFirstLineWithTheBuildNumber) {
    testing::internal::CaptureStdout();
    run("VERSION,x;");
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(COM_Reply.status, 0);
    EXPECT_EQ(COM_Reply.afterReply, 1);
    EXPECT_EQ(
        std::string(COM_Reply.text),
        std::string("Instrument Controller Version 5.40, sub a, build ") + GetBuildNumber() + "\n");
    for (const char* line : {"Date:     ", "Time:     ", "Computer: ", "User:     ", "Revision: "})
        EXPECT_NE(console.find(line), std::string::npos) << line;
    testing::internal::CaptureStdout();
    run("VERSION;");
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Date:"), std::string::npos);
}

}  // namespace
