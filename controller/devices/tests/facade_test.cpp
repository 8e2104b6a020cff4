// The I/O controller facade: [MIC] configuration, the opening with its
// trigger and channel set-up, the transmitted-light scale, and the answers of
// the models without a board.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board_env.hpp"
#include "mc770/mic.h"

namespace {

using Commands = std::vector<std::string>;

// Tests the I/O controller facade at three levels. MicConfig writes a [MIC] section, reads it and
// checks the result, the output and the global MIC_Settings. MicBoard reads a model 4
// configuration, starts the simulated board, lets MIC_iOpen open it and compares the commands
// sent. MicWithoutBoard sets the model directly and checks the answers given with no simulator
// running. The tests share MIC_Settings, so the later fixtures put it back to its defaults.
struct MicCase {
    const char* name;
    const char* keys;  // lines of [MIC]
    int result;
    const char* message;  // expected in the output ("" none)
    std::vector<int> active_low;
};

void PrintTo(const MicCase& c, std::ostream* os) {
    *os << c.name;
}

class MicConfig : public ::testing::TestWithParam<MicCase> {};

TEST_P(MicConfig, ReadsAndChecksTheSection) {
    const MicCase& c = GetParam();
    device_test::write_ini(std::string("[MIC]\n") + c.keys);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int rc = MIC_iReadConfig();
    std::string out = testing::internal::GetCapturedStdout();
    // The two streams are joined because a message may be on either one, and the table does not
    // say which.
    out += testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, c.result) << out;
    // An empty message means that the output is not checked, not that there must be none.
    if (*c.message) {
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    std::vector<int> low;
    // A zero marks an unused slot. The settings are global and not cleared here, so a case that
    // expects an empty list after one that stored channel 3 also shows that a new read drops the
    // old channels.
    for (int v : MIC_Settings.activeLowChannels)
        if (v) low.push_back(v);
    EXPECT_EQ(low, c.active_low);
}

// The list of channels stops at the first zero, so "3 0 5" leaves only 3. Reading refuses 15 but
// takes 12, which the opening refuses later. An intensity of 300 is too high for model 3 and
// accepted for model 4. When the trigger list fails, the valid active-low channel 3 beside it is
// not stored either.
INSTANTIATE_TEST_SUITE_P(
    Table, MicConfig,
    ::testing::Values(
        MicCase{"TriggerControlShort",
                "Chassis Model = 4\nCamera Trigger Control = 2 2 2\nActive Low TTL Channels = 3\n",
                1,
                "error during configuration of camera trigger control (3).",
                {}},
        MicCase{"ActiveLowEndsAtZero",
                "Chassis Model = 4\nActive Low TTL Channels = 3 0 5\n",
                0,
                " - Found zero, no further channels will be set active low.",
                {3}},
        MicCase{"ActiveLowOutOfRange",
                "Chassis Model = 4\nActive Low TTL Channels = 15\n",
                1,
                "Unrecognized channel encountered during inverted channel parsing.",
                {}},
        MicCase{"ActiveLowTwelveAccepted",
                "Chassis Model = 4\nActive Low TTL Channels = 12\n",
                0,
                " - Configuring TTL channel 12 for active low...",
                {12}},
        MicCase{"ListsNotReadBelowModelThree",
                "Chassis Model = 2\nActive Low TTL Channels = 3\n",
                0,
                "",
                {}},
        MicCase{"MaximumOverParallelLimit",
                "Chassis Model = 3\nMaximum Intensity = 300\n",
                1,
                "Trans LED configuration maximum exceeds device limit.",
                {}},
        MicCase{
            "MaximumWithinBoardLimit", "Chassis Model = 4\nMaximum Intensity = 300\n", 0, "", {}},
        MicCase{"MinimumAboveMaximum",
                "Chassis Model = 4\nMinimum Intensity = 40\nMaximum Intensity = 30\n",
                1,
                "minimum greater than maximum error!",
                {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The calls go in a fixed order: configure(), start_board(), then MIC_iOpen, which takes its
// trigger and channel set-up from the settings just read.
class MicBoard : public device_test::BoardTest {
  protected:
    // The model is always 4, the one these tests run on the simulated board; keys adds further
    // lines to the same section and may be empty.
    void configure(const std::string& keys) {
        device_test::write_ini("[MIC]\nChassis Model = 4\n" + keys);
        ASSERT_EQ(MIC_iReadConfig(), 0);
    }
    // Starts the simulator but leaves the opening to MIC_iOpen, so that the commands of the
    // opening are themselves recorded after the mark.
    void start_board() {
        device_test::root();
        ASSERT_TRUE(sim_.start()) << sim_.error();
        mark();
    }
    // Closing comes before the reset, while the settings still name the model that was opened. It
    // also runs after a refused opening and after a test that has already closed, so its result is
    // not checked.
    void TearDown() override {
        MIC_iClose();
        MIC_Settings = MIC_Config{};
    }
};

TEST_F(MicBoard, OpenSetsTriggersInversionAndLinks) {
    configure(
        "Camera Trigger Control = 4 2 -2 0\nActive Low TTL Channels = 3\n"
        "Auto Trigger TTL Channels = 6\n");
    start_board();
    ASSERT_EQ(MIC_iOpen(), 0);
    Commands all = sent();
    // The board's reset ends with this command, and what follows it is the facade's own set-up.
    // That remainder is compared as a whole, so an added, missing or reordered command fails the
    // test.
    auto reset_end = std::find(all.begin(), all.end(), "wreg(15, 0)");
    ASSERT_NE(reset_end, all.end());
    EXPECT_EQ(Commands(reset_end + 1, all.end()),
              (Commands{"wrb(1,12,1)", "wrb(14,0,1)", "wrb(1,8,0)", "wrb(14,1,0)", "wrb(1,9,0)",
                        "wrb(14,2,0)", "wrb(1,10,1)", "wrb(15,6,1)", "wreg(60,7)", "wreg(30,7)"}));
    EXPECT_EQ(MIC_iIsUsbIoDisconnected(), 0);
    // From here only the closing is recorded. It begins by setting register 30 back to 0, which
    // the opening had set to 7, and ends with the same command as the opening's reset.
    mark();
    EXPECT_EQ(MIC_iClose(), 0);
    Commands closing = sent();
    ASSERT_FALSE(closing.empty());
    EXPECT_EQ(closing.front(), "wreg(30, 0)");
    EXPECT_EQ(closing.back(), "wreg(15, 0)");
    EXPECT_EQ(MIC_iIsUsbIoDisconnected(), 1);
}

TEST_F(MicBoard, ActiveLowChannelAboveTenIsRefusedAtOpen) {
    // Reading the configuration accepts channel 12, so configure() succeeds and the refusal can
    // only come from MIC_iOpen.
    configure("Active Low TTL Channels = 12\n");
    start_board();
    testing::internal::CaptureStdout();
    EXPECT_EQ(MIC_iOpen(), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("MIC_iOpen: configured user TTL channel 12 invalid for inverted active "
                       "state. (0)"),
              std::string::npos)
        << out;
}

TEST_F(MicBoard, TransLedFractionScalesBetweenMinimumAndMaximum) {
    configure("Minimum Intensity = 30\nMaximum Intensity = 1530\n");
    start_board();
    ASSERT_EQ(MIC_iOpen(), 0);
    mark();
    // Half of the span gives 30 + 0.5 * (1530 - 30) = 780. A fraction of 1.2 would give 1830 and
    // is held at the maximum of 1530.
    EXPECT_EQ(MIC_iSetTransLEDIntensity(1, 0.5), 0);
    EXPECT_EQ(MIC_iSetTransLEDIntensity(1, 1.2), 0);
    // A fraction far beyond the int range still gives the maximum; far
    // below it a negative intensity, which is refused before it is sent.
    EXPECT_EQ(MIC_iSetTransLEDIntensity(1, 1e300), 0);
    // Captured only to keep the expected error out of the test's output. The refused call adds
    // nothing to the three commands compared below.
    testing::internal::CaptureStderr();
    EXPECT_EQ(MIC_iSetTransLEDIntensity(1, -1e300), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(sent(), (Commands{"wtli(780)", "wtli(1530)", "wtli(1530)"}));
}

TEST_F(MicBoard, ShutterNumbersCountFromOne) {
    configure("");
    start_board();
    ASSERT_EQ(MIC_iOpen(), 0);
    mark();
    EXPECT_EQ(MIC_iOpenShutter(2), 0);
    EXPECT_EQ(MIC_iCheckShutterStatus(1), 1);
    EXPECT_EQ(MIC_iSetShutterActive(1, 0, 1), 0);
    EXPECT_EQ(MIC_iSetShutterActive(1, 1, 0), 0);
    // Four calls leave four commands. The status check sends a query, rss(), and its answer gives
    // the result of 1.
    EXPECT_EQ(sent(), (Commands{"wrb(5,0,1)", "rss()", "wreg(52,7)", "wreg(54,1)"}));
}

// Expected results and exact error texts for one chassis model. Unlike in MicCase, an empty
// message here means that nothing may be printed.
struct ModelCase {
    int model;
    int event_result;
    const char* event_message;
    int led_result;
    const char* led_message;
};

void PrintTo(const ModelCase& c, std::ostream* os) {
    *os << "model " << c.model;
}

class MicWithoutBoard : public ::testing::TestWithParam<ModelCase> {};

TEST_P(MicWithoutBoard, AnswersWithoutReachingADevice) {
    const ModelCase& c = GetParam();
    // Starts from defaults, because a configuration read by an earlier test in the process would
    // otherwise still be in the settings.
    MIC_Settings = MIC_Config{};
    MIC_Settings.chassisModel = c.model;
    const double exposure[] = {0.1};
    testing::internal::CaptureStderr();
    EXPECT_EQ(MIC_iSetupEventSequence(1, exposure, nullptr, 1, 0, 1, nullptr, nullptr, 0.0),
              c.event_result);
    std::string event_err = testing::internal::GetCapturedStderr();
    // Each call has its own capture, so a message printed by the wrong one of the two is noticed.
    testing::internal::CaptureStderr();
    EXPECT_EQ(MIC_iSetTransLEDIntensity(1, 0.5), c.led_result);
    std::string led_err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(event_err, c.event_message);
    EXPECT_EQ(led_err, c.led_message);
    // With these models the opening succeeds and reports no disconnection, although no simulator
    // was started.
    EXPECT_EQ(MIC_iOpen(), 0);
    EXPECT_EQ(MIC_iIsUsbIoDisconnected(), 0);
    MIC_Settings = MIC_Config{};
}

// The two calls differ in how they report a missing feature: the event sequence prints a message
// but returns 0, while the transmitted light returns -1. Model 3 fails without printing a message,
// unlike models 0 and 1.
INSTANTIATE_TEST_SUITE_P(
    Table, MicWithoutBoard,
    ::testing::Values(
        ModelCase{1, 0, "MIC_iSetupEventSequence: not implemented for parallel IO device.\n", -1,
                  "MIC_iSetTransLEDIntensity: current MIC chassis model 1 does not support Trans "
                  "LED.\n"},
        ModelCase{0, 0, "MIC_iSetupEventSequence: a MIC is not currently configured (0).\n", -1,
                  "MIC_iSetTransLEDIntensity: current MIC chassis model 0 does not support Trans "
                  "LED.\n"},
        ModelCase{3, 0, "MIC_iSetupEventSequence: not implemented for parallel IO device.\n", -1,
                  ""}),
    [](const auto& info) { return "Model" + std::to_string(info.param.model); });

}  // namespace
