// The lasers in process: the configuration reader, power and activation on
// the I/O controller against the simulated board, and the state timers, the
// standby and the chassis watch against the simulated laser module, all on
// the test clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board_env.hpp"
#include "ct_platform/timing.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/kbw2.h"
#include "mc770/laser.h"
#include "mc770/lvio.h"
#include "mc770/mic.h"

namespace {

using Lines = std::vector<std::string>;

// Output of `action` on both streams.
template <typename Action>
std::string captured(Action action) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    action();
    std::string out = testing::internal::GetCapturedStdout();
    return out + testing::internal::GetCapturedStderr();
}

std::string laser_section(int n, const std::string& keys) {
    return "[Laser " + std::to_string(n) + "]\n" + keys;
}

struct ConfigCase {
    const char* name;
    std::string ini;
    int result;
    int chassis;  // after reading
    int count;
    const char* message;  // "" none expected
};

void PrintTo(const ConfigCase& c, std::ostream* os) {
    *os << c.name;
}

class LaserConfig : public ::testing::TestWithParam<ConfigCase> {
  protected:
    void SetUp() override {
        device_test::root();
        LASER_vResetModule();
    }
    void TearDown() override { LASER_vResetModule(); }
};

TEST_P(LaserConfig, ReadsAndChecksTheChassisAndTable) {
    const ConfigCase& c = GetParam();
    device_test::write_ini(c.ini);
    int result = 0;
    std::string out = captured([&] { result = LASER_iReadConfig(); });
    EXPECT_EQ(result, c.result) << out;
    EXPECT_EQ(LASER_iGetChassisType(), c.chassis);
    EXPECT_EQ(LASER_iGetNumLasers(), c.count);
    if (*c.message) {
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

std::string chassis(int type, int lasers) {
    return "[Laser Configuration]\nChassis Type = " + std::to_string(type) +
           "\nNumber Of Lasers = " + std::to_string(lasers) + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Table, LaserConfig,
    ::testing::Values(
        ConfigCase{"ChassisOneHasNoLasers", chassis(1, 2), 0, 1, 0, ""},
        ConfigCase{"ChassisFourIsRefused", chassis(4, 1), 1, 0, 0, ""},
        ConfigCase{"NoSectionIsNoChassis", "[Other]\nX = 1\n", 0, 0, 0, ""},
        ConfigCase{"FourLasersOnTheIoController", chassis(2, 4), 1, 2, 0,
                   "Too many lasers in configuration (4).  Maximum allowed is 3.\n"},
        ConfigCase{"FiveLasersOnTheModule", chassis(3, 5), 1, 3, 0,
                   "Too many lasers in configuration (5).  Maximum allowed is 4.\n"},
        ConfigCase{"ZeroLasersIgnoreTheHardware", chassis(3, 0), 0, 0, 0,
                   "No lasers are configured, ignoring laser hardware.\n"},
        ConfigCase{"TwoStrobedLasersOnTheIoController",
                   chassis(2, 2) + laser_section(1, "Channel = 1\nControl Method = Strobed\n") +
                       laser_section(2, "Channel = 2\nControl Method = Strobed\n"),
                   -1, 2, 2, "Only 1 laser can have strobed control (1,2)\n"},
        // The I/O controller's lasers sit on channels 1 to 3; a bad one (or
        // none given) leaves the lasers unconfigured.
        ConfigCase{"IoControllerChannelsOneToThree",
                   chassis(2, 3) + laser_section(1, "Channel = 3\n") +
                       laser_section(2, "Channel = 1\n") + laser_section(3, "Channel = 2\n"),
                   0, 2, 3, ""},
        ConfigCase{
            "IoControllerChannelFourIsRefused",
            chassis(2, 2) + laser_section(1, "Channel = 1\n") + laser_section(2, "Channel = 4\n"),
            -1, 0, 0, "Invalid channel for laser 2 (4).  Valid channels are 1 to 3.\n"},
        ConfigCase{"IoControllerChannelZeroIsRefused",
                   chassis(2, 1) + laser_section(1, "Channel = 0\n"), -1, 0, 0,
                   "Invalid channel for laser 1 (0).  Valid channels are 1 to 3.\n"},
        ConfigCase{"IoControllerLaserWithoutChannelIsRefused",
                   chassis(2, 1) + laser_section(1, "Name = Blue\n"), -1, 0, 0,
                   "Invalid channel for laser 1 (-1).  Valid channels are 1 to 3.\n"},
        ConfigCase{"ModuleChannelFour", chassis(3, 1) + laser_section(1, "Channel = 4\n"), 0, 3, 1,
                   ""},
        ConfigCase{"TwoStrobedLasersOnTheModule",
                   chassis(3, 2) + laser_section(1, "Channel = 1\nControl Method = Strobed\n") +
                       laser_section(2, "Channel = 2\nControl Method = Strobed\n"),
                   0, 3, 2, " - configuring a type 3 KBW with 2 laser(s).\n"}));

TEST_F(LaserConfig, NamesLoseTheirCommasAndFillEachOther) {
    device_test::write_ini(chassis(3, 3) +
                           laser_section(1, "Name = a,b\nDescription = \nWavelength = 488\n") +
                           laser_section(2, "Description = Blue, 405 nm\n") +
                           laser_section(3, "Input Triggers = 2\n"));
    captured([] { ASSERT_EQ(LASER_iReadConfig(), 0); });
    const LaserInfo* first = LASER_pGetLaserInfo(0);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->name, "a-b");
    EXPECT_STREQ(first->description, "a-b");
    EXPECT_EQ(first->wavelength, 488);
    EXPECT_STREQ(LASER_pGetLaserInfo(1)->name, "Unknown");
    EXPECT_STREQ(LASER_pGetLaserInfo(1)->description, "Blue- 405 nm");
    // Defaults of an entry without keys.
    const LaserInfo* third = LASER_pGetLaserInfo(2);
    EXPECT_EQ(third->channel, -1);
    EXPECT_EQ(third->maximumPowerPercent, 100);
    EXPECT_EQ(third->currentPowerPercent, 50);
    EXPECT_EQ(third->maximumDormantTime, 1800);
    EXPECT_EQ(third->controlMethod, 1);
    // "Input Triggers" is read from the chassis section only (default 1).
    EXPECT_EQ(KBW2_iTriggerMask(), 1);
    EXPECT_EQ(LASER_pGetLaserInfo(3), nullptr);
}

// ---- chassis type 2: the I/O controller on the simulated board ----

class MicLasers : public device_test::BoardTest {
  protected:
    void SetUp() override { start(); }
    // Two lasers on channels 1 and 2, the first with `laser_keys` added, on
    // a board started with `board_options`; the start-up's output.
    std::string start(const std::string& laser_keys = "",
                      const std::vector<std::string>& board_options = {}) {
        LASER_vResetModule();
        device_test::write_ini(
            "[MIC]\nChassis Model = 4\n" + chassis(2, 2) +
            laser_section(1,
                          "Channel = 1\nMin MilliVolts = 0\nMax MilliVolts = 5000\n" + laser_keys) +
            laser_section(2,
                          "Channel = 2\nMin MilliVolts = 1000\nMax MilliVolts = 2000\n"
                          "Minimum Power (pct) = 10\nMaximum Power (pct) = 60\n"));
        captured([] { EXPECT_EQ(MIC_iReadConfig(), 0); });
        open_board(board_options);
        int initialized = -1;
        std::string out = captured([&] {
            EXPECT_EQ(LASER_iReadConfig(), 0);
            initialized = LASER_iInitialize();
        });
        EXPECT_EQ(initialized, 0) << out;
        mark();
        return out;
    }
    void TearDown() override {
        LASER_vResetModule();
        device_test::BoardTest::TearDown();
    }
    // The analog outputs written since the last mark.
    Lines dac_writes() {
        Lines out;
        for (const std::string& c : sent())
            if (c.rfind("sdac(", 0) == 0) out.push_back(c);
        return out;
    }
};

TEST_F(MicLasers, ActivationPowersTheLaserAtItsCurrentLevel) {
    std::string out = captured([] { EXPECT_EQ(LASER_iSetActiveLaser(0), 0); });
    EXPECT_EQ(dac_writes(), (Lines{"sdac(2500,3)"})) << out;
    EXPECT_EQ(LASER_iIsLaserPowered(0), 1);
    EXPECT_EQ(LASER_iIsLaserActive(0), 1);
    EXPECT_EQ(LASER_iGetActiveLaserIndex(), 0);
}

struct PowerCase {
    int laser;
    double percent;
    double stored;
    const char* dac;
};

TEST_F(MicLasers, PowerIsClampedAndScaledIntoTheMillivoltRange) {
    const PowerCase cases[] = {
        {0, 150, 100, "sdac(4095,3)"},  // 5000 mV; the board's converter stops at 4095
        {0, 20, 20, "sdac(1000,3)"},   {0, -5, 0, "sdac(0,3)"},     {1, 35, 35, "sdac(1500,3)"},
        {1, 5, 10, "sdac(1000,3)"},    {1, 99, 60, "sdac(2000,3)"},
    };
    for (const PowerCase& c : cases) {
        captured([&] { ASSERT_EQ(LASER_iSetActiveLaser(c.laser), 0); });
        mark();
        std::string out = captured([&] { EXPECT_EQ(LASER_iSetPower(c.laser, c.percent), 0); });
        EXPECT_EQ(dac_writes(), (Lines{c.dac})) << c.percent << out;
        EXPECT_DOUBLE_EQ(LASER_dGetCurrentPower(c.laser), c.stored);
    }
}

TEST_F(MicLasers, PowerOfAnInactiveLaserIsRefused) {
    std::string out = captured([] { EXPECT_EQ(LASER_iSetPower(1, 50), -1); });
    EXPECT_NE(out.find("LASER_iSetPower: Attempted to adjust power of inactive laser.\n"),
              std::string::npos);
    EXPECT_EQ(dac_writes(), Lines{});
    out = captured([] { EXPECT_EQ(LASER_iSetPower(2, 50), -1); });
    EXPECT_NE(out.find("LASER_iSetPower: Requested laser ID 2 is invalid.\n"), std::string::npos);
}

TEST_F(MicLasers, ActivatingAnotherLaserSwitchesTheFirstOff) {
    captured([] {
        ASSERT_EQ(LASER_iSetActiveLaser(0), 0);
        ASSERT_EQ(LASER_iSetActiveLaser(1), 0);
    });
    EXPECT_EQ(LASER_iIsLaserPowered(0), 0);
    EXPECT_EQ(LASER_iIsLaserActive(0), 0);
    EXPECT_EQ(LASER_iIsLaserActive(1), 1);
    captured([] { EXPECT_EQ(LASER_iSetActiveLaser(-1), 0); });
    EXPECT_EQ(LASER_iGetActiveLaserIndex(), -1);
    EXPECT_EQ(LASER_iIsLaserPowered(1), 0);
}

// Start-ups other than the plain one.
class MicLaserStart : public MicLasers {
  protected:
    void SetUp() override {}
};

// The board needs no strobe set-up: a strobed laser starts like any other.
TEST_F(MicLaserStart, StrobedLaserStartsAndSelects) {
    std::string out = start("Control Method = Strobed\n");
    EXPECT_NE(out.find("MIC_iSetLaserStrobe: is not needed for current MIC model 4 with KBW.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(LASER_iGetActiveLaserNumber(), -2);  // initialised, chassis not yet seen on
    captured([] { EXPECT_EQ(LASER_iSetActiveLaser(0), 0); });
    EXPECT_EQ(dac_writes(), (Lines{"sdac(2500,3)"}));
}

// Selecting laser 2 starts by switching line 0 off, which this board
// refuses: laser 1 stays selected there, and so it stays in the table.
TEST_F(MicLaserStart, RefusedSelectionLeavesTheTableAsTheBoardHasIt) {
    start("", {"--reply", "wrb(9,0,0)=!"});
    captured([] { ASSERT_EQ(LASER_iSetActiveLaser(0), 0); });
    mark();
    captured([] { EXPECT_EQ(LASER_iSetActiveLaser(1), -1); });
    EXPECT_EQ(sent(), (Lines{"wrb(9,0,0)"}));
    EXPECT_EQ(LASER_iGetActiveLaserIndex(), 0);
    EXPECT_EQ(LASER_iIsLaserPowered(0), 1);
    EXPECT_NE(LASER_iGetLaserStatus(0), 0);
    EXPECT_EQ(LASER_iIsLaserActive(1), 0);
    EXPECT_EQ(LASER_iIsLaserPowered(1), 0);
    // The selected laser's power can still be set.
    captured([] { EXPECT_EQ(LASER_iSetPower(0, 20), 0); });
    EXPECT_EQ(dac_writes(), (Lines{"sdac(1000,3)"}));
}

TEST(MicChassisPower, PowerInputBringsTheLasersUpAndDown) {
    for (int powered : {1, 0}) {
        LASER_vResetModule();
        device_test::write_ini("[MIC]\nChassis Model = 4\n" + chassis(2, 1) +
                               laser_section(1, "Channel = 2\nPower Change Delay = 3\n"));
        captured([] { ASSERT_EQ(MIC_iReadConfig(), 0); });
        ct_test::UsbioSim board;
        ASSERT_TRUE(board.start({"--chassis-power", "1"})) << board.error();
        captured([] {
            ASSERT_EQ(LVIO_Open(), 0);
            ASSERT_EQ(LASER_iReadConfig(), 0);
            ASSERT_EQ(LASER_iInitialize(), 0);
            LASER_iCheckChassisPower();
        });
        // The input reads on: laser 1 active, powered and warming up.
        EXPECT_EQ(LASER_iGetActiveLaserNumber(), 1);
        EXPECT_EQ(LASER_iIsLaserPowered(0), 1);
        EXPECT_EQ(LASER_iGetLaserStatus(0), 3);
        EXPECT_NEAR(LASER_dGetRemainingTime(0), 3.0, 1e-6);
        if (powered) {
            captured([] { LVIO_Close(0); });
            continue;
        }
        board.stop();
        ct_test::UsbioSim off;
        ASSERT_TRUE(off.start({"--chassis-power", "0"})) << off.error();
        captured([] {
            LVIO_Close(0);
            ASSERT_EQ(LVIO_Open(), 0);
            LASER_iCheckChassisPower();
        });
        EXPECT_EQ(LASER_iGetActiveLaserNumber(), -2);
        EXPECT_EQ(LASER_iIsLaserPowered(0), 0);
        EXPECT_EQ(LASER_iGetLaserStatus(0), 0);
        captured([] { LVIO_Close(0); });
    }
    LASER_vResetModule();
}

// ---- chassis type 3: the simulated laser module on the test clock ----

class ModuleLasers : public ::testing::Test {
  protected:
    void start(const std::vector<std::string>& options = {}, const std::string& keys = "") {
        device_test::root();
        LASER_vResetModule();
        g_controller.verbosity = 0;
        ct::timing::set_test_clock(1000000);
        device_test::write_ini(chassis(3, 2) +
                               laser_section(1,
                                             "Channel = 1\nName = Blue\nMaximum Power (mw) = "
                                             "40\nPower Change Delay = 2\n" +
                                                 keys) +
                               laser_section(2, "Channel = 3\nName = Red\n"));
        // No I/O controller: the module takes the camera triggers itself.
        captured([] { MIC_iReadConfig(); });
        ASSERT_TRUE(peer_.start(options)) << peer_.error();
        std::string out = captured([] {
            ASSERT_EQ(LASER_iReadConfig(), 0);
            ASSERT_EQ(LASER_iInitialize(), 0);
        });
        ASSERT_NE(out.find("Initializing Keystone Beam Works...\n"), std::string::npos) << out;
    }
    void TearDown() override {
        LASER_vResetModule();
        ct::timing::clear_test_clock();
    }
    void advance(double seconds) {
        ct::timing::advance_test_clock(static_cast<std::uint64_t>(seconds * 1000));
    }
    size_t mark() { return skip_ = peer_.texts().size(); }
    Lines sent() { return peer_.texts(skip_); }
    bool sent_line(const std::string& line) {
        Lines s = sent();
        return std::find(s.begin(), s.end(), line) != s.end();
    }
    // Brings laser 1 to ready: past the module's warm-up, switched on and
    // past its power-change delay.
    void make_ready() {
        captured([&] {
            advance(61);
            LASER_iUpdatetimers();
            ASSERT_EQ(LASER_iSetPower(0, 30), 0);
            advance(2.5);
            LASER_iUpdatetimers();
        });
        ASSERT_EQ(LASER_iGetLaserStatus(0), 2);
    }
    ct_test::SimPeer peer_{"sim_laser_module"};
    size_t skip_ = 0;
};

TEST_F(ModuleLasers, PowerSuppliesStartAMinuteOfControllerWarmUp) {
    start();
    Lines lines = peer_.texts();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "wlps,1,1"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "wlps,3,1"), lines.end());
    for (int laser = 0; laser < 2; ++laser) {
        EXPECT_EQ(LASER_iGetLaserStatus(laser), 1);
        EXPECT_EQ(LASER_iIsLaserPowered(laser), 0);
    }
    captured([&] {
        advance(59.9);
        EXPECT_EQ(LASER_iUpdatetimers(), 0);
        EXPECT_EQ(LASER_iGetLaserStatus(0), 1);
        EXPECT_NEAR(LASER_dGetRemainingTime(0), 0.1, 1e-6);
        advance(0.2);
        EXPECT_EQ(LASER_iUpdatetimers(), 1);
    });
    EXPECT_EQ(LASER_iGetLaserStatus(0), 0);
    EXPECT_EQ(LASER_iGetLaserStatus(1), 0);
    EXPECT_EQ(LASER_dGetRemainingTime(0), 0);
}

TEST_F(ModuleLasers, SwitchedOnItWarmsUpThenIsReadyAtTheLevelAskedFor) {
    start();
    captured([&] {
        advance(61);
        LASER_iUpdatetimers();
    });
    mark();
    captured([] { ASSERT_EQ(LASER_iSetPower(0, 30), 0); });
    EXPECT_TRUE(sent_line("wlee,1,1")) << ::testing::PrintToString(sent());
    EXPECT_EQ(LASER_iGetLaserStatus(0), 3);
    EXPECT_EQ(LASER_iIsLaserPowered(0), 1);
    captured([&] {
        advance(1.0);
        LASER_iUpdatetimers();
        EXPECT_EQ(LASER_iGetLaserStatus(0), 3);
        advance(1.5);
        EXPECT_EQ(LASER_iUpdatetimers(), 1);
    });
    EXPECT_EQ(LASER_iGetLaserStatus(0), 2);
    EXPECT_EQ(LASER_iLaserReady(0), 1);
    // 30 % of 40 mW reaches the module when the warm-up ends.
    EXPECT_TRUE(sent_line("wlep,1,12.00")) << ::testing::PrintToString(sent());
    EXPECT_DOUBLE_EQ(LASER_dGetCurrentPower(0), 30);
}

TEST_F(ModuleLasers, UnusedForTheDormantTimeItStandsBy) {
    start();
    make_ready();
    mark();
    std::string out = captured([&] {
        advance(1799);
        EXPECT_EQ(LASER_iUpdatetimers(), 0);
        advance(2);
        EXPECT_EQ(LASER_iUpdatetimers(), 1);
    });
    EXPECT_NE(out.find("Laser Blue is now standing by.\n"), std::string::npos) << out;
    EXPECT_TRUE(sent_line("wlee,1,0"));
    EXPECT_EQ(LASER_iGetLaserStatus(0), 0);
    EXPECT_EQ(LASER_iIsLaserPowered(0), 0);
}

TEST_F(ModuleLasers, ActivationNeedsALaserThatIsOn) {
    start();
    captured([&] {
        advance(61);
        LASER_iUpdatetimers();
    });
    std::string out = captured([] { EXPECT_EQ(LASER_iSetActiveLaser(1), -1); });
    EXPECT_NE(out.find("LASER_iSetActiveLaser: Requested laser 1 is not ready.\n"),
              std::string::npos);
    make_ready();
    mark();
    captured([] { EXPECT_EQ(LASER_iSetActiveLaser(0), 0); });
    EXPECT_EQ(sent(), (Lines{"wse,1"}));
    EXPECT_EQ(LASER_iGetActiveLaserIndex(), 0);
    mark();
    // Deselecting returns the module's result.
    captured([] { EXPECT_EQ(LASER_iSetActiveLaser(-1), 0); });
    EXPECT_EQ(sent(), (Lines{"wse,0"}));
    EXPECT_EQ(LASER_iGetActiveLaserIndex(), -1);
}

TEST_F(ModuleLasers, LatchedInterlockDeselectsTheChannelUntilCleared) {
    // The third interlock read latches an event that the first clear does not
    // remove.
    start({"--latch-at", "2"});
    mark();
    captured([] { LASER_iCheckChassisPower(); });
    // Ready: laser 1 becomes active (its channel selected).
    EXPECT_EQ(sent(), (Lines{"ris", "wse,1"}));
    EXPECT_EQ(LASER_iGetActiveLaserNumber(), 1);
    mark();
    captured([] { LASER_iCheckChassisPower(); });
    EXPECT_EQ(sent(), (Lines{"ris", "cis", "ris", "cis", "wse,0"}));
    EXPECT_EQ(LASER_iGetActiveLaserNumber(), -2);
    mark();
    captured([] { LASER_iCheckChassisPower(); });
    EXPECT_EQ(sent(), (Lines{"ris", "wse,1"}));
    EXPECT_EQ(LASER_iGetActiveLaserNumber(), 1);
}

TEST_F(ModuleLasers, ModuleThatStopsAnsweringClosesTheLasers) {
    start();
    captured([] { LASER_iCheckChassisPower(); });
    peer_.stop();
    COM_Status[COM_STATUS_NETWORK].laserChanged = 0;
    std::string out = captured([] { EXPECT_LT(LASER_iCheckChassisPower(), 0); });
    EXPECT_NE(out.find("The Q6 laser chassis appears to have been powered off.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(LASER_iGetActiveLaserNumber(), -1);
    EXPECT_EQ(COM_Status[COM_STATUS_NETWORK].laserChanged, 1);
    EXPECT_EQ(LASER_iGetLaserStatus(0), 0);
}

TEST_F(ModuleLasers, ModuleMissingAtStartLeavesTheLasersUninitialised) {
    device_test::root();
    LASER_vResetModule();
    device_test::write_ini(chassis(3, 1) + laser_section(1, "Channel = 1\n"));
    std::string out = captured([] {
        MIC_iReadConfig();
        ASSERT_EQ(LASER_iReadConfig(), 0);
        EXPECT_EQ(LASER_iInitialize(), 0);
    });
    EXPECT_NE(out.find(" - Unable to connect to KBW device.  It might be disconnected or powered "
                       "off.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(LASER_iGetActiveLaserNumber(), -1);
}

}  // namespace
