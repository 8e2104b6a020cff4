// The laser module driver against the simulated laser module: the command
// lines each operation sends, refusals, the emission poll and the interlock.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ct_test/sim_peer.hpp"
#include "mc770/controller.h"
#include "mc770/kbw2.h"
#include "mc770/usbctl.h"

namespace {

using Lines = std::vector<std::string>;

// Each test drives the KBW2 functions against its own simulated peer, which records the command
// lines it receives. The checks compare those recorded lines, so they cover order and number as
// well as content.
class LaserModule : public ::testing::Test {
  protected:
    // Opening sends two lines of its own, sysinf,1 and wt,240. They are checked here once and then
    // skipped through skip_, so a test's expected lines start with its own first operation. The
    // options go to the simulator and pick its behaviour, such as "--latched".
    void open_module(const std::vector<std::string>& options = {}) {
        ASSERT_TRUE(peer_.start(options)) << peer_.error();
        g_controller.verbosity = 0;
        KBW2_SetAvailable(1);
        testing::internal::CaptureStdout();
        ASSERT_EQ(KBW2_Open(), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(" - KBW system information: ~Q6"), std::string::npos) << out;
        ASSERT_EQ(peer_.texts(), (Lines{"sysinf,1", "wt,240"}));
        skip_ = 2;
    }
    // The KBW2 calls take no handle, so driver state would outlive the fixture object. Closing and
    // resetting here keeps one test's selected channel or supplies from reaching the next.
    void TearDown() override {
        KBW2_Close();
        KBW2_vResetState();
    }
    Lines sent() { return peer_.texts(skip_); }
    ct_test::SimPeer peer_{"sim_laser_module"};
    size_t skip_ = 0;
};

// One row of the table: simulator options, the calls to make and what must come of them. An action
// may join several calls with |, so 0 means that all succeeded, while a single -1 makes the whole
// result -1.
struct LineCase {
    const char* name;
    std::vector<std::string> options;
    std::function<int()> action;
    int result;
    Lines lines;
    const char* error;  // text the error output must hold ("" none)
};

// GoogleTest finds this overload by argument type and prints the case name in its messages;
// without it the struct would be shown as raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

// Adds the parameter to the plain fixture instead of building it in, so that LaserModule can still
// serve TEST_F tests without a table row.
class LaserModuleLines : public LaserModule, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LaserModuleLines, SendsTheLinesAndAnswers) {
    const LineCase& c = GetParam();
    open_module(c.options);
    // Capturing starts only after open_module, which captures stdout itself: GoogleTest allows one
    // capture per stream at a time.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.action(), c.result);
    // The text is not needed, but the call is: it ends the capture and restores stdout.
    testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sent(), c.lines);
    // An empty error is the stricter case: nothing at all may be written to stderr. This also
    // holds for a failing action, as when a channel never emits and only -1 reports it.
    if (*c.error)
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
    else
        EXPECT_EQ(err, "");
}

Lines polls(int n, const char* line) {
    return Lines(static_cast<size_t>(n), line);
}

// Lets a case place a repeated run between fixed lines. For the channel that never emits this
// gives 2 + 30 + 1 = 33 lines: supply and emission on, thirty status polls, emission off.
Lines concat(std::initializer_list<Lines> parts) {
    Lines out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Shutter lines carry a bit mask, not a channel number: channel 2 is 2 and channel 3 is 4, so both
// together are 6 and the second alone is 4. Supply, emission and power lines carry the plain
// channel number. The lambda at the end turns each name into part of the test name, so names must
// be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaserModuleLines,
    ::testing::Values(
        LineCase{"SelectChannelEnablesItsShutter",
                 {},
                 [] { return KBW2_SetActiveChannel(2); },
                 0,
                 {"wse,2"},
                 ""},
        LineCase{"OpenShutterOpensTheSelectedOne",
                 {},
                 [] { return KBW2_SetActiveChannel(2) | KBW2_OpenShutter(); },
                 0,
                 {"wse,2", "wss,2"},
                 ""},
        LineCase{"SecondShutterWithBoth",
                 {},
                 [] { return KBW2_SetActiveChannel(2) | KBW2_Open2ndShutter(3, 1); },
                 0,
                 {"wse,2", "wse,6", "wss,6"},
                 ""},
        LineCase{"SecondShutterAlone",
                 {},
                 [] { return KBW2_SetActiveChannel(2) | KBW2_Open2ndShutter(3, 0); },
                 0,
                 {"wse,2", "wse,6", "wss,4"},
                 ""},
        LineCase{"SecondShutterMustDifferFromTheSelected",
                 {},
                 [] { return KBW2_SetActiveChannel(2) | KBW2_Open2ndShutter(2, 0); },
                 -1,
                 {"wse,2"},
                 "KBW2_Open2ndShutter: the requested laser channel 2 is already the active "
                 "laser.\n"},
        LineCase{"ChannelZeroClearsTheSelection",
                 {},
                 [] {
                     KBW2_SetActiveChannel(2);
                     // Returns 1, not -1, so that a failed deselection can't pass for the refusal
                     // expected from the shutter call below.
                     if (KBW2_SetActiveChannel(0) != 0) return 1;
                     return KBW2_OpenShutter();
                 },
                 -1,
                 {"wse,2", "wse,0"},
                 "KBW2_OpenShutter: a specific laser has not been selected.\n"},
        LineCase{"ChannelAboveFourIsRefused",
                 {},
                 [] { return KBW2_SetActiveChannel(5); },
                 -1,
                 {},
                 "KBW2_SetActiveChannel: requested channel is invalid (5,4).\n"},
        LineCase{"TriggerMaskGoesOutWithTheCameraTrigger",
                 {},
                 [] { return KBW2_SetTriggerMask(3) | KBW2_CameraTrigger(1); },
                 0,
                 {"wte,3"},
                 ""},
        LineCase{"TriggerMaskOf31IsRefused",
                 {},
                 [] { return KBW2_SetTriggerMask(31); },
                 -1,
                 {},
                 "KBW2_SetTriggerMask: requested trigger mask is invalid (31,4).\n"},
        LineCase{"EmissionComesOnAfterPolls",
                 {"--emission-polls", "3"},
                 [] { return KBW2_SetLaserPowerSupply(2, 1) | KBW2_EnableEmission(2, 1); },
                 0,
                 {"wlps,2,1", "wlee,2,1", "rls,2", "rls,2", "rls,2"},
                 ""},
        LineCase{"ChannelThatNeverEmitsIsSwitchedOffAgain",
                 {"--no-emission", "2"},
                 [] { return KBW2_SetLaserPowerSupply(2, 1) | KBW2_EnableEmission(2, 1); },
                 -1,
                 concat({{"wlps,2,1", "wlee,2,1"}, polls(30, "rls,2"), {"wlee,2,0"}}),
                 ""},
        LineCase{"UnpoweredChannelIsSwitchedOffAgain",
                 {},
                 [] { return KBW2_EnableEmission(1, 1); },
                 -1,
                 {"wlee,1,1", "rls,1", "wlee,1,0"},
                 "KBW2_EnableEmission: requested channel is currently not powered (1,0).\n"},
        LineCase{"LatchedInterlockIsClearedAndReadAgain",
                 {"--latched"},
                 [] { return KBW2_CheckInterlockStatus(1); },
                 0,
                 {"ris", "cis", "ris"},
                 ""},
        LineCase{"LatchedInterlockWithoutRetryIsNotReady",
                 {"--latched"},
                 [] { return KBW2_CheckInterlockStatus(0); },
                 1,
                 {"ris", "cis"},
                 ""},
        LineCase{"ChassisNotReady",
                 {"--not-ready"},
                 [] { return KBW2_CheckInterlockStatus(1); },
                 1,
                 {"ris"},
                 ""},
        LineCase{"PowerWithTwoDecimals",
                 {},
                 [] { return KBW2_iSetLaserPower(4, 12.345); },
                 0,
                 {"wlep,4,12.35"},
                 ""},
        LineCase{"ControlCommandPassesThroughUnchanged",
                 {},
                 [] { return KBW2_SendControlCommand("xyz,1"); },
                 0,
                 {"xyz,1"},
                 ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Only supply 3 was switched on, so only supply 3 gets an off line. The expected order is shutters
// closed, supply off, trigger cleared.
TEST_F(LaserModule, CloseSwitchesOffFlaggedSuppliesAndTheTrigger) {
    open_module();
    testing::internal::CaptureStdout();
    ASSERT_EQ(KBW2_SetLaserPowerSupply(3, 1), 0);
    // TearDown closes once more after this, so a second close has to be harmless.
    ASSERT_EQ(KBW2_Close(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" - Laser controller on channel 3 is now on.\n"), std::string::npos);
    EXPECT_EQ(sent(), (Lines{"wlps,3,1", "wss,0", "wlps,3,0", "wte,0"}));
    EXPECT_FALSE(KBW2_IsOpen());
}

TEST(LaserModuleClosed, OperationsRefuseWithoutTheDevice) {
    testing::internal::CaptureStderr();
    // Set explicitly because open_module leaves the flag at 1 for whichever test runs next.
    KBW2_SetAvailable(0);
    EXPECT_EQ(KBW2_Open(), -1);
    EXPECT_EQ(KBW2_OpenShutter(), -1);
    EXPECT_EQ(KBW2_ReadLaserStatus(1), -1);
    // Without a device the answer is 0, the same as for emission off, not -1.
    EXPECT_EQ(KBW2_IsEmissionOn(1), 0);
    std::string err = testing::internal::GetCapturedStderr();
    // The comparison is exact, so it also proves that the status and emission queries fail without
    // a message.
    EXPECT_EQ(err,
              "KBW2_Open: the KBW2 hardware is not available for this system.\n"
              "KBW2_OpenShutter: an interface to the hardware has not been opened.\n");
}

TEST(LaserModuleClosed, NoDeviceOfTheClassFailsTheOpen) {
    ct_test::WorkDir dir("kbwn", false);
    // An empty directory stands in for the USB devices. With availability at 1, the open gets past
    // that check and fails at the device lookup instead.
    dir.setenv("MC770_USB_DIR", dir.path());
    KBW2_SetAvailable(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(KBW2_Open(), -1);
    std::string err = testing::internal::GetCapturedStderr();
    KBW2_SetAvailable(0);
    EXPECT_NE(err.find("USBCTL_iOpenDevice: unable to get requested device path.\n"
                       "KBW2_Open: Unable to open a connection to the device.\n"),
              std::string::npos)
        << err;
}

TEST(LaserModuleText, SilentDeviceFailsTheExchangeAfterTheTimeOut) {
    ct_test::SimPeer peer("sim_laser_module");
    ASSERT_TRUE(peer.start({"--silent"})) << peer.error();
    UsbCtlDevice* device = USBCTL_iOpenDevice(kLaserModuleIdentity, 0);
    ASSERT_NE(device, nullptr);
    // Filled beforehand so that the check for an empty reply shows that a failed exchange clears
    // the buffer.
    char reply[64] = "old";
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(USBCTL_iExchange(device, "ris\r", reply, sizeof reply, 1), -1);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    // The command is echoed before the wait for a reply, so it appears even though no receive line
    // follows.
    EXPECT_EQ(out, "USB XMIT: ris\r\n");
    EXPECT_NE(err.find("readData: USB read error = "), std::string::npos) << err;
    EXPECT_STREQ(reply, "");
    USBCTL_vCloseDevice(device);
}

TEST(LaserModuleText, ExchangeEchoesAndReturnsTheReply) {
    ct_test::SimPeer peer("sim_laser_module");
    ASSERT_TRUE(peer.start()) << peer.error();
    UsbCtlDevice* device = USBCTL_iOpenDevice(kLaserModuleIdentity, 0);
    ASSERT_NE(device, nullptr);
    char reply[64];
    testing::internal::CaptureStdout();
    EXPECT_EQ(USBCTL_iExchange(device, "rse\r", reply, sizeof reply, 1), 0);
    // The echo keeps the command's own carriage return and adds a newline.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "USB XMIT: rse\r\nUSB RECV: ~0\n");
    EXPECT_STREQ(reply, "~0");
    char path[256];
    EXPECT_EQ(USBCTL_iGetDevicePath(kLaserModuleIdentity, 0, path, sizeof path), 0);
    // The path lies in the simulator's folder, which shows that the lookup found the simulated
    // device.
    EXPECT_EQ(std::string(path), peer.folder() + "/CEE4B1E6-D6B6-4BBC-ADE9-A18A04058178.0");
    USBCTL_vCloseDevice(device);
}

}  // namespace
