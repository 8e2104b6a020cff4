// Lamps on the test clock: the restrike and shut-off rules, the lamp-number
// rule, bulb records in the INI file, switching all off, and rebuilding the
// table while a lamp burns (against the simulated controller's outputs).

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ct_platform/timing.hpp"
#include "ct_test/sim_peer.hpp"
#include "illum_ini.hpp"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/lamp.h"
#include "qs32/qs32.h"

namespace {

using Lines = std::vector<std::string>;

void run(const std::string& line) {
    COM_vResetReply();
    COM_iParseCommand(line.c_str());
    COM_iDispatchCommand(&COM_Command, COM_PORT_CONSOLE);
}

class Lamps : public ::testing::Test {
  protected:
    void SetUp() override {
        g_controller.verbosity = 0;
        ct::timing::set_test_clock(1000000);
        LAMP_vFreeLamps();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
    }
    void TearDown() override {
        std::string rest = output();
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        // Failures printed while the output was captured.
        if (HasFailure()) std::fputs(rest.c_str(), stdout);
        LAMP_vFreeLamps();
        ct::timing::clear_test_clock();
    }
    // Console and error output since the last call.
    std::string output() {
        std::string out = testing::internal::GetCapturedStdout();
        out += testing::internal::GetCapturedStderr();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        return out;
    }
    static void advance(int seconds) {
        ct::timing::advance_test_clock(static_cast<std::uint64_t>(seconds) * 1000u);
    }
};

const char* const kTwoLamps =
    "[Lamp]\nInterface = Emulated\nName = Arc, left\nBulb Age = 100\nIgnition Count = 4\n"
    "[Lamp 2]\nInterface = Emulated\n";

struct Step {
    int advance;  // seconds before the command
    const char* command;
    int status;
    const char* text;
};

TEST_F(Lamps, SwitchingRulesAndLampNumbers) {
    illum_test::write_ini(kTwoLamps);
    ASSERT_EQ(LAMP_iReadConfig(2), 0);
    const Step steps[] = {
        {0, "GET_LAMPS", 0, "2,Arc  left,Emulated"},
        {0, "LAMP,1", 0, ""},  // one argument: lamp 1, newState 1
        {0, "LAMP,1,1", 0, ""},
        {5, "LAMP_WARMUPTIME", 0, "25"},
        {0, "LAMP,1,0", 700, "Lamp 1 will be ready in 25 seconds.\n"},
        {0, "LAMP_CHECK,1,0", 0, "25"},
        {35, "LAMP_WARMUPTIME,1", 0, "0"},
        {0, "LAMP_STATUS", 0, "1"},
        {0, "LAMP,1,0", 0, ""},
        {10, "LAMP_CHECK,1,1", 0, "20"},
        {0, "LAMP,1,1", 700, "Lamp 1 will be ready in 20 seconds.\n"},
        {0, "LAMP_WARMUPTIME,1", 0, "30"},
        {0, "LAMP_STATUS,1", 0, "0"},
        {0, "LAMP_GETAGE", 0, "0.0"},
        {0, "LAMP_GETAGE,0", 705, "Invalid lamp number."},
        {0, "LAMP_GETAGE,3", 705, "Invalid lamp number."},
        {0, "LAMP,3,1", 705, "Invalid lamp number."},
        {0, "LAMP,1,x", -1, "SYNTAX ERROR: use \"LAMP,lampNum,newState\"\n"},
        {0, "LAMP_CHECK,1", -1, "SYNTAX ERROR: use \"LAMP_CHECK,lampNum,newState\"\n"},
        {0, "LAMP_SETAGE,2,3600", 0, ""},
        {0, "LAMP_GETAGE,2", 0, "1.0"},
    };
    for (const Step& s : steps) {
        advance(s.advance);
        run(s.command);
        EXPECT_EQ(COM_Reply.status, s.status) << s.command;
        EXPECT_STREQ(COM_Reply.text, s.text) << s.command;
    }
    EXPECT_EQ(LAMP_iGetBulbAge(1), 140);  // 100 + a 40 s burn
    std::string ini = illum_test::read_ini();
    EXPECT_NE(ini.find("Bulb Age = 140"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Ignition Count = 5"), std::string::npos) << ini;  // one ignition only
    // The age set by LAMP_SETAGE stays in memory.
    EXPECT_EQ(ini.find("3600"), std::string::npos) << ini;
    std::string out = output();
    EXPECT_NE(out.find("Emulated Lamp: \"Arc  left\" is now on.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("The current bulb age is 0:02:20 (hours:min:sec).\n"), std::string::npos);
}

TEST_F(Lamps, AgeAtTheRecordsLimitStaysThereWhileTheLampBurns) {
    illum_test::write_ini(kTwoLamps);
    ASSERT_EQ(LAMP_iReadConfig(2), 0);
    const Step steps[] = {
        {0, "LAMP,1,1", 0, ""},
        {5, "LAMP_SETAGE,1,-2147483648", -1,
         "LAMP_SETAGE: requested bulb age -2147483648 is out of range (0,2147483647).\n"},
        {0, "LAMP_GETAGE,1", 0, "0.0"},
        {0, "LAMP_SETAGE,1,2147483647", 0, ""},
        {100, "LAMP_GETAGE,1", 0, "596523.2"},
        {0, "LAMP,1,0", 0, ""},
        {0, "LAMP_GETAGE,1", 0, "596523.2"},
    };
    for (const Step& s : steps) {
        advance(s.advance);
        run(s.command);
        EXPECT_EQ(COM_Reply.status, s.status) << s.command;
        EXPECT_STREQ(COM_Reply.text, s.text) << s.command;
    }
    EXPECT_EQ(LAMP_iGetBulbAge(1), 2147483647);
    EXPECT_NE(illum_test::read_ini().find("Bulb Age = 2147483647"), std::string::npos);
}

TEST_F(Lamps, PollItemsFollowTheSwitches) {
    illum_test::write_ini(kTwoLamps);
    ASSERT_EQ(LAMP_iReadConfig(2), 0);
    COM_Status[COM_STATUS_NETWORK] = COM_StatusRecord{};
    run("LAMP,2,1");
    ASSERT_EQ(COM_Reply.status, 0);
    advance(1800);
    run("LAMP_SETAGE,1,7200");
    COM_iStatusPoll(0, COM_PORT_NETWORK);
    std::string text = COM_Reply.text;
    EXPECT_NE(text.find("B,0,1;"), std::string::npos) << text;
    EXPECT_NE(text.find("G, 2.0, 0.5;"), std::string::npos) << text;
}

TEST_F(Lamps, ReadingTheTable) {
    // Lamp 1 without an interface is emulated; lower-case "quietstep" is
    // unknown and ends the reading with the lamps read so far.
    illum_test::write_ini(
        "[Lamp 1]\nName = One\n[Lamp 2]\nInterface = quietstep\n[Lamp 3]\nInterface = "
        "Emulated\n");
    EXPECT_EQ(LAMP_iReadConfig(3), 1);
    EXPECT_EQ(LAMP_iGetNumLamps(), 1);
    std::string out = output();
    EXPECT_NE(out.find("[Lamp 1] interface type is not specified.  Using emulated lamp.\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[Lamp 2] unknown interface type quietstep.\n"), std::string::npos) << out;

    // The second lamp reads "Lamp 2" even when the first section is "Lamp".
    LAMP_vFreeLamps();
    illum_test::write_ini(
        "[Lamp]\nInterface = Quietstep\n[Lamp 2]\nInterface = Emulated\nName = Two\n");
    EXPECT_EQ(LAMP_iReadConfig(2), 0);
    EXPECT_STREQ(LAMP_sGetLampName(2), "Two");
    EXPECT_NE(output().find("[Lamp] Quietstep Channel not specified.  Using 13.\n"),
              std::string::npos);
    EXPECT_EQ(LAMP_iReadConfig(0), 0);
    EXPECT_EQ(LAMP_iGetNumLamps(), 2);
}

TEST_F(Lamps, NewBulbCountsTheRunningBurn) {
    illum_test::write_ini(kTwoLamps);
    ASSERT_EQ(LAMP_iReadConfig(2), 0);
    run("LAMP,1,1");
    advance(120);
    run("LAMP_NEWBULB,1");
    EXPECT_EQ(COM_Reply.status, 0);
    EXPECT_EQ(LAMP_iGetBulbAge(1), 120);
    std::string ini = illum_test::read_ini();
    EXPECT_NE(ini.find("Prior Bulb Aged = 220"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Bulb Changed = "), std::string::npos) << ini;
    EXPECT_NE(ini.find("Bulb Age = 120\nIgnition Count = 1"), std::string::npos) << ini;

    run("LAMP_NEWBULB,2");  // off: both become 0
    EXPECT_EQ(LAMP_iGetBulbAge(2), 0);
    ini = illum_test::read_ini();
    size_t second = ini.find("[Lamp 2]");
    ASSERT_NE(second, std::string::npos);
    EXPECT_NE(ini.find("Ignition Count = 0", second), std::string::npos) << ini;
}

TEST_F(Lamps, SwitchOffAllWaitsOutTheShortestWaits) {
    illum_test::write_ini(
        "[Lamp 1]\nInterface = Emulated\nNo Shutoff Time = 1\n"
        "[Lamp 2]\nInterface = Emulated\nNo Shutoff Time = 2\n");
    ASSERT_EQ(LAMP_iReadConfig(2), 0);
    ASSERT_EQ(LAMP_iSwitchLamp(1, 1), 0);
    ASSERT_EQ(LAMP_iSwitchLamp(2, 1), 0);
    EXPECT_EQ(LAMP_iSwitchOffAll(0), 1);  // no time to wait: both stay on
    EXPECT_EQ(LAMP_iIsLampOn(1) + LAMP_iIsLampOn(2), 2);
    std::uint64_t t0 = ct::timing::tick_ms();
    EXPECT_EQ(LAMP_iSwitchOffAll(300), 0);
    EXPECT_EQ(LAMP_iIsLampOn(1) + LAMP_iIsLampOn(2), 0);
    EXPECT_EQ(ct::timing::tick_ms() - t0, 2000u);  // slept 1 s, then 1 s more
}

// The simulated controller's output 13 as lamp 1.
class QstepLamps : public Lamps {
  protected:
    void start(const std::vector<std::string>& options) {
        ASSERT_TRUE(peer_.start(options)) << peer_.error();
        ASSERT_EQ(qs_init(), 0);
        skip_ = peer_.texts().size();
    }
    void TearDown() override {
        Lamps::TearDown();
        qs_exit();
    }
    Lines pwr() {
        Lines out;
        Lines all = peer_.texts(skip_);
        skip_ += all.size();
        for (const auto& l : all)
            if (l.rfind("PWR,", 0) == 0 || l.rfind("# lamp", 0) == 0) out.push_back(l);
        return out;
    }
    ct_test::SimPeer peer_{"sim_stage_motor", true};
    size_t skip_ = 0;
};

const char* const kQstepLamp =
    "[Lamp 1]\nInterface = Quietstep\nQuietstep Channel = 13\nNo Shutoff Time = 2\n"
    "No Restrike Time = 3\n";

TEST_F(QstepLamps, ReinitKeepsABurningLampOn) {
    start({"--lamp", "13"});
    illum_test::write_ini(kQstepLamp);
    ASSERT_EQ(LAMP_iReadConfig(1), 0);
    run("LAMP,1,1");
    ASSERT_EQ(COM_Reply.status, 0);
    EXPECT_EQ(pwr(), (Lines{"PWR,13,1.0000", "# lamp 13 on"}));
    run("LAMP_REINIT");
    EXPECT_EQ(COM_Reply.status, 0) << COM_Reply.text;
    EXPECT_EQ(LAMP_iIsLampOn(1), 1);
    run("LAMP,1,0");  // the burn goes on: still too early
    EXPECT_EQ(COM_Reply.status, 700);
    EXPECT_EQ(pwr(), Lines{});
    advance(2);
    run("LAMP,1,0");
    EXPECT_EQ(COM_Reply.status, 0) << COM_Reply.text;
    EXPECT_EQ(pwr(), (Lines{"PWR,13,0.0000", "# lamp 13 off"}));
    std::string ini = illum_test::read_ini();
    EXPECT_NE(ini.find("Bulb Age = 2\nIgnition Count = 1"), std::string::npos) << ini;
}

TEST_F(QstepLamps, ReinitSwitchesOffALampThatDoesNotSurvive) {
    start({"--lamp", "13", "--lamp", "14"});
    illum_test::write_ini(kQstepLamp);
    ASSERT_EQ(LAMP_iReadConfig(1), 0);
    run("LAMP,1,1");
    pwr();
    // Lamp 1 moves to output 14: the burning lamp on 13 must go off first,
    // which its no-shutoff time refuses; nothing changes.
    illum_test::write_ini(
        "[Lamp 1]\nInterface = Quietstep\nQuietstep Channel = 14\nNo Shutoff Time = 2\n");
    run("LAMP_REINIT");
    EXPECT_EQ(COM_Reply.status, 700);
    EXPECT_STREQ(COM_Reply.text, "Lamp 1 will be ready in 2 seconds.\n");
    EXPECT_EQ(LAMP_iIsLampOn(1), 1);
    EXPECT_EQ(pwr(), Lines{});
    advance(2);
    run("LAMP_REINIT");
    EXPECT_EQ(COM_Reply.status, 0) << COM_Reply.text;
    EXPECT_EQ(pwr(), (Lines{"PWR,13,0.0000", "# lamp 13 off"}));
    EXPECT_EQ(LAMP_iIsLampOn(1), 0);
    EXPECT_EQ(LAMP_iGetBulbAge(1), 2);  // the burn was saved before re-reading
}

TEST_F(QstepLamps, RefusedOutputLeavesTheLampOff) {
    start({"--refuse-output", "13"});
    illum_test::write_ini(kQstepLamp);
    ASSERT_EQ(LAMP_iReadConfig(1), 0);
    run("LAMP,1,1");
    EXPECT_EQ(COM_Reply.status, 704);
    EXPECT_EQ(COM_Reply.msgClass, 2);
    EXPECT_STREQ(COM_Reply.text, "The lamp could not be switched on.");
    EXPECT_EQ(LAMP_iIsLampOn(1), 0);
    run("LAMP_CHECK,1,1");
    EXPECT_STREQ(COM_Reply.text, "0");  // no ignition was counted, no restrike wait
}

}  // namespace
