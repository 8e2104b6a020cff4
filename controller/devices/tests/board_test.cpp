// The board module against the simulated board: opening and its reset, the
// exchange's reply cleaning, the operations' commands, refusals and the lost
// board.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "board_env.hpp"
#include "mc770/com.h"
#include "mc770/lvio.h"

namespace {

using device_test::BoardTest;
using Commands = std::vector<std::string>;

// Each open_board call depends on this order: it waits for the write to register 15, the last
// command here, before it marks the log. If the reset ended with another register, late reset
// writes would turn up in sent() of the other tests.
TEST_F(BoardTest, OpeningAsksFirmwareAndResetsEveryLinkRegisterInOrder) {
    // The board is started here rather than through open_board, whose mark would hide the commands
    // of the opening that this test compares.
    ASSERT_TRUE(sim_.start({"--firmware", "2.17"}));
    testing::internal::CaptureStdout();
    ASSERT_EQ(LVIO_Open(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Opened LVIO version 0x1, firmware ~2.17\n"), std::string::npos) << out;
    Commands expected = {"sysinf,1"};
    for (int r = 30; r <= 50; ++r) expected.push_back("wreg(" + std::to_string(r) + ", 0)");
    // The second part of the reset is not in numerical order, and the vectors are compared element
    // by element, so moving a register within the reset fails the test even when the same set is
    // written.
    for (int r : {2, 51, 52, 53, 4, 5, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 9, 14, 15})
        expected.push_back("wreg(" + std::to_string(r) + ", 0)");
    EXPECT_EQ(sim_.command_texts(), expected);
    EXPECT_EQ(LVIO_IsOpen(), 1);
}

// The simulator is not started, so the open finds no device. The failure values differ by
// function: the eyepiece ID answers 0 where the position answers -1, so a caller cannot test both
// in the same way.
TEST_F(BoardTest, NoBoardMeansNoOpenAndEveryCommandGetsBang) {
    device_test::root();
    testing::internal::CaptureStderr();
    EXPECT_EQ(LVIO_Open(), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("USBCTL_iOpenDevice: unable to get requested device path.\n"),
              std::string::npos);
    EXPECT_NE(err.find("Failed to open LVIO device.\n"), std::string::npos);
    EXPECT_EQ(LVIO_SendCommand("rreg(%d)", 3), "!");
    EXPECT_EQ(LVIO_ReadShutterState(0), -1);
    EXPECT_EQ(LVIO_ReadPhotosensorValue(), -1.0);
    EXPECT_EQ(LVIO_ReadEyepieceId(), 0);
    EXPECT_EQ(LVIO_ReadEyepiecePosition(), -1);
    EXPECT_EQ(LVIO_SetTransLightState(1), -1);
}

// Blanks around the command are gone by the time the board logs it. The doubled backslashes pass
// the escapes to the simulator as text. A reply of nothing but line ends becomes an empty string,
// which stays distinct from the "!" of a refusal.
TEST_F(BoardTest, ReplyLosesTrailingLineEndsAndTabs) {
    open_board({"--reply", "rreg(7)=~12\\r\\n\\t", "--reply", "rreg(8)=\\r\\n"});
    EXPECT_EQ(LVIO_SendCommand("  rreg(%d)  ", 7), "~12");
    EXPECT_EQ(LVIO_SendCommand("rreg(%d)", 8), "");
    EXPECT_EQ(sent(), (Commands{"rreg(7)", "rreg(8)"}));
}

// One row of the drive table. An empty command list means that the call must be refused before
// anything is sent, so no half-changed drive is left on the board.
struct DriveCase {
    double volts;
    int ms;
    int result;
    Commands commands;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter; without it
// a failure would show the struct as raw bytes.
void PrintTo(const DriveCase& c, std::ostream* os) {
    *os << c.volts << " V, " << c.ms << " ms";
}

class ShutterDrive : public BoardTest, public ::testing::WithParamInterface<DriveCase> {};

// Shutter 0 of the interface is number 1 in both commands, and the width goes out before the time
// code.
TEST_P(ShutterDrive, HoldVoltageBecomesWidthAndTimeBecomesCode) {
    open_board();
    const DriveCase& c = GetParam();
    EXPECT_EQ(LVIO_SetShutterDrive(0, c.volts, c.ms), c.result);
    EXPECT_EQ(sent(), c.commands);
}

// A higher voltage gives a smaller width: 12.0 V gives 1846, while 4.0 V and 18.98 V land on the
// ends 4095 and 0. 19.0 V is past the accepted range and sends nothing. The time code is the
// milliseconds divided by 5, rounded down: 4 gives 0, 5 gives 1, 14 gives 2 and 15 gives 3.
INSTANTIATE_TEST_SUITE_P(Table, ShutterDrive,
                         ::testing::Values(DriveCase{4.0, 10, 0, {"wspwm(1,4095)", "wsd(1,2)"}},
                                           DriveCase{12.0, 10, 0, {"wspwm(1,1846)", "wsd(1,2)"}},
                                           DriveCase{18.98, 10, 0, {"wspwm(1,0)", "wsd(1,2)"}},
                                           DriveCase{19.0, 10, -1, {}},
                                           DriveCase{12.0, 4, 0, {"wspwm(1,1846)", "wsd(1,0)"}},
                                           DriveCase{12.0, 5, 0, {"wspwm(1,1846)", "wsd(1,1)"}},
                                           DriveCase{12.0, 14, 0, {"wspwm(1,1846)", "wsd(1,2)"}},
                                           DriveCase{12.0, 15, 0, {"wspwm(1,1846)", "wsd(1,3)"}}),
                         [](const auto& info) {
                             // Parameter names must be unique and may hold no decimal point, hence
                             // the voltage times 100: 12.0 V with 10 ms becomes Volts1200Ms10.
                             return "Volts" +
                                    std::to_string(static_cast<int>(info.param.volts * 100)) +
                                    "Ms" + std::to_string(info.param.ms);
                         });

TEST_F(BoardTest, ShutterDriveOutOfRangeNamesShutterVoltageAndWidth) {
    open_board();
    testing::internal::CaptureStderr();
    // The message counts shutters from 1, so index 1 shows as 2, and its last number is the
    // computed width, here below zero.
    EXPECT_EQ(LVIO_SetShutterDrive(1, 19.0, 10), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "LVIO_SetShutterDrive: requested hold voltage is out of range (2,19.00,-207).\n");
    // The voltage is valid here, so this refusal comes from the index: the shutters are 0 and 1.
    EXPECT_EQ(LVIO_SetShutterDrive(2, 12.0, 10), -1);
    // A voltage far out of range or not a number is refused the same way.
    testing::internal::CaptureStderr();
    // Converting a double that does not fit an int is undefined in C++, so the width has to be
    // bounded before it is converted. The messages show the bounds: 1000000000 for the huge
    // negative voltage and -1000000000 for the NaN.
    EXPECT_EQ(LVIO_SetShutterDrive(0, -1e12, 10), -1);
    EXPECT_EQ(LVIO_SetShutterDrive(0, std::nan(""), 10), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "LVIO_SetShutterDrive: requested hold voltage is out of range "
              "(1,-1000000000000.00,1000000000).\n"
              "LVIO_SetShutterDrive: requested hold voltage is out of range "
              "(1,nan,-1000000000).\n");
    EXPECT_TRUE(sent().empty());
}

TEST_F(BoardTest, ShutterStateTakesItsFieldAndAMissingFieldIsShut) {
    // The reply carries one field where two shutters are asked for. Shutter 1 then reads as 0, not
    // as an error; -1 is left for an index that does not exist.
    open_board({"--reply", "rss()=~1"});
    EXPECT_EQ(LVIO_ReadShutterState(0), 1);
    EXPECT_EQ(LVIO_ReadShutterState(1), 0);
    EXPECT_EQ(LVIO_ReadShutterState(2), -1);
}

// Shutter 1 is switched by bit 0 of register 5. Each state read sends its own rss(), so two reads
// give two commands and no earlier reply is reused.
TEST_F(BoardTest, ShutterPositionReadsBackFromTheBoard) {
    open_board();
    EXPECT_EQ(LVIO_SetShutterPosition(1, 1), 0);
    EXPECT_EQ(LVIO_ReadShutterState(1), 1);
    EXPECT_EQ(LVIO_ReadShutterState(0), 0);
    EXPECT_EQ(sent(), (Commands{"wrb(5,0,1)", "rss()", "rss()"}));
}

struct PhotoCase {
    const char* reply;
    int count;
    double value;
    double average;
};

// The leading status character is dropped from the label. Each reply in the table needs at least
// that one character, because substr(1) throws on an empty string.
void PrintTo(const PhotoCase& c, std::ostream* os) {
    *os << "reply " << std::string(c.reply).substr(1);
}

class Photosensor : public BoardTest, public ::testing::WithParamInterface<PhotoCase> {};

TEST_P(Photosensor, AccumulatorReplyGivesCountValueAndAverage) {
    const PhotoCase& c = GetParam();
    open_board({"--reply", std::string("rpdi()=") + c.reply});
    EXPECT_EQ(LVIO_ReadPhotosensorSampleCount(), c.count);
    EXPECT_DOUBLE_EQ(LVIO_ReadPhotosensorValue(), c.value);
    EXPECT_DOUBLE_EQ(LVIO_ReadPhotosensorAverage(), c.average);
}

// The average is the value divided by the count: 10.0 / 4 = 2.5. With a count of 0 the value is
// returned undivided, which avoids a division by zero. A negative sum reads as 0.0, a missing
// second field still gives the count but -1.0 for the rest, and a refusal gives -1 throughout.
INSTANTIATE_TEST_SUITE_P(Table, Photosensor,
                         ::testing::Values(PhotoCase{"~0,250.0", 0, 250.0, 250.0},
                                           PhotoCase{"~4,-8.0", 4, 0.0, 0.0},
                                           PhotoCase{"~4,10.0", 4, 10.0, 2.5},
                                           PhotoCase{"~7", 7, -1.0, -1.0},
                                           PhotoCase{"!", -1, -1.0, -1.0}),
                         [](const auto& info) { return "Reply" + std::to_string(info.index); });

// Channels count from 0 in the calls and from 1 in the messages, so 4 is reported as 5. Activation
// writes the source register and then the bit; deactivation goes the other way round. The source
// register is 58 for channel 2 but 60 for channel 5, because input channel 4 takes no number in
// that row.
TEST_F(BoardTest, TtlInputChannelsAreRefusedAndOutputsWriteSourceThenBit) {
    open_board();
    testing::internal::CaptureStderr();
    EXPECT_EQ(LVIO_ActivateTtlChannel(4), -1);
    EXPECT_EQ(LVIO_ActivateTtlChannel(9), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("user TTL channel 5 is not an output channel"), std::string::npos);
    EXPECT_NE(err.find("user TTL channel 10 is not an output channel"), std::string::npos);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(LVIO_ActivateTtlChannel(5), 0);
    EXPECT_EQ(LVIO_DeactivateTtlChannel(2), 0);
    EXPECT_EQ(LVIO_LinkTtlTrigger(8), 0);
    EXPECT_EQ(sent(),
              (Commands{"wreg(60,1)", "wrb(9,8,1)", "wrb(9,2,0)", "wreg(58,1)", "wreg(63,7)"}));
}

// The bit is cleared first, and its refusal ends the call with -1, so a channel whose bit may
// still be set keeps its source.
TEST_F(BoardTest, TtlDeactivationLeavesTheSourceAloneWhenTheBitIsRefused) {
    open_board({"--reply", "wrb(9,1,0)=!"});
    EXPECT_EQ(LVIO_DeactivateTtlChannel(1), -1);
    EXPECT_EQ(sent(), (Commands{"wrb(9,1,0)"}));
}

// Index -1 stands for all seven links, registers 43 to 49. A refused write does not stop the loop,
// and the result is the negated number of refusals, here -2. A single link is 43 plus its index,
// and index 7 is refused.
TEST_F(BoardTest, UnlinkAllSsiCountsTheRefusedWrites) {
    open_board({"--reply", "wreg(44,1)=!", "--reply", "wreg(48,1)=!"});
    EXPECT_EQ(LVIO_UnlinkSsiTrigger(-1), -2);
    EXPECT_EQ(sent(), (Commands{"wreg(43,1)", "wreg(44,1)", "wreg(45,1)", "wreg(46,1)",
                                "wreg(47,1)", "wreg(48,1)", "wreg(49,1)"}));
    EXPECT_EQ(LVIO_UnlinkSsiTrigger(7), -1);
    EXPECT_EQ(LVIO_UnlinkSsiTrigger(3), 0);
}

// Unlike activation, inversion also accepts the input channels 4 and 9, which use register 14
// instead of 15. Trigger inputs 2 and 13 share bit 0 of register 14, so setting one sets the other
// as well.
TEST_F(BoardTest, InversionBitsOfTtlChannelsAndTriggerInputs) {
    open_board();
    EXPECT_EQ(LVIO_SetUserTtlChannelInverted(0, 1), 0);
    EXPECT_EQ(LVIO_SetUserTtlChannelInverted(5, 1), 0);
    EXPECT_EQ(LVIO_SetUserTtlChannelInverted(4, 1), 0);
    EXPECT_EQ(LVIO_SetUserTtlChannelInverted(9, 0), 0);
    EXPECT_EQ(LVIO_SetUserTtlChannelInverted(10, 1), -1);
    EXPECT_EQ(LVIO_SetInputInvertBit(2, 1), 0);
    EXPECT_EQ(LVIO_SetInputInvertBit(5, 1), 0);
    EXPECT_EQ(LVIO_SetInputInvertBit(13, 1), 0);
    EXPECT_EQ(sent(), (Commands{"wrb(15,4,1)", "wrb(15,8,1)", "wrb(14,4,1)", "wrb(14,5,0)",
                                "wrb(14,0,1)", "wrb(14,3,1)", "wrb(14,0,1)"}));
}

// The write to bit 6 has already been accepted when bit 7 is refused, and no command takes it
// back: after a failure the triggers can be partly switched.
TEST_F(BoardTest, CameraTriggersStopAtTheFirstRefusal) {
    open_board({"--reply", "wrb(3,7,1)=!"});
    EXPECT_EQ(LVIO_SetCameraTriggers(1), -1);
    EXPECT_EQ(sent(), (Commands{"wrb(3,6,1)", "wrb(3,7,1)"}));
}

TEST_F(BoardTest, EyepieceInputsComeFromRegisterThree) {
    // The two inputs get different values so that a mix-up of ID and position would show.
    open_board({"--eyepiece-id", "5", "--eyepiece-pos", "2"});
    EXPECT_EQ(LVIO_ReadEyepieceId(), 5);
    EXPECT_EQ(LVIO_ReadEyepiecePosition(), 2);
}

TEST_F(BoardTest, TransmittedLightIntensityReadsBack) {
    open_board();
    EXPECT_EQ(LVIO_SetTransLightIntensity(1000), 0);
    // The raw command returns the reply with its leading "~", which the read functions strip
    // before they use the number.
    EXPECT_EQ(LVIO_SendCommand("rtls()"), "~1000");
    EXPECT_EQ(LVIO_SetTransLightIntensity(4096), -1);
}

struct LaserCase {
    int laser;
    int result;
    Commands commands;
};

void PrintTo(const LaserCase& c, std::ostream* os) {
    *os << "laser " << c.laser;
}

// The fixture adds nothing to the board set-up; each row starts from a freshly opened and reset
// board.
class KbwLaser : public BoardTest, public ::testing::WithParamInterface<LaserCase> {};

TEST_P(KbwLaser, LaserSelectsTwoBitCode) {
    open_board();
    const LaserCase& c = GetParam();
    EXPECT_EQ(LVIO_SetKbwLaserActive(c.laser), c.result);
    EXPECT_EQ(sent(), c.commands);
}

// The laser number is written as two bits, the low one in bit 0 and the high one in bit 1 of
// register 9. Bits to be cleared are written before bits to be set, so a change from 1 to 2 goes
// 01, 00, 10 and does not pass through 11, which is laser 3.
INSTANTIATE_TEST_SUITE_P(
    Table, KbwLaser,
    ::testing::Values(LaserCase{0, 0, {"wrb(9,0,0)", "wreg(56,1)", "wrb(9,1,0)", "wreg(57,1)"}},
                      LaserCase{1, 0, {"wrb(9,1,0)", "wreg(57,1)", "wreg(56,1)", "wrb(9,0,1)"}},
                      LaserCase{2, 0, {"wrb(9,0,0)", "wreg(56,1)", "wreg(57,1)", "wrb(9,1,1)"}},
                      LaserCase{3, 0, {"wreg(56,1)", "wrb(9,0,1)", "wreg(57,1)", "wrb(9,1,1)"}},
                      // An invalid laser is refused with its message and
                      // changes nothing, without failing.
                      LaserCase{4, 0, {}}, LaserCase{-1, 0, {}}),
    [](const auto& info) {
        // A minus sign is not allowed in a test name, so -1 becomes LaserMinus1 and stays distinct
        // from Laser1.
        return "Laser" + std::string(info.param.laser < 0 ? "Minus" : "") +
               std::to_string(std::abs(info.param.laser));
    });

// The command that meets the loss answers "!DSC" and closes the module; from then on the answer is
// the plain "!" of a closed board. A caller therefore sees the loss once.
TEST_F(BoardTest, LostBoardClosesWithoutResetAndLaterCommandsGetBang) {
    open_board();
    sim_.stop();
    testing::internal::CaptureStderr();
    EXPECT_EQ(LVIO_SendCommand("rreg(%d)", 3), "!DSC");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed to send LVIO command.\n"), std::string::npos) << err;
    EXPECT_EQ(LVIO_IsOpen(), 0);
    EXPECT_EQ(LVIO_SendCommand("rreg(%d)", 3), "!");
}

// A missing answer is handled like a lost board, closing included. Just rreg(9) is silent, so the
// opening still works. The message contains the command with its carriage return, and the error
// text after it is left unchecked.
TEST_F(BoardTest, SilentBoardIsATransferFailureAfterTheReadTimeOut) {
    open_board({"--silent", "rreg(9)"});
    testing::internal::CaptureStderr();
    EXPECT_EQ(LVIO_SendCommand("rreg(%d)", 9), "!DSC");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed to send command rreg(9)\r.\nUSB read error = "), std::string::npos)
        << err;
    EXPECT_NE(err.find("Failed to send LVIO command.\n"), std::string::npos);
    EXPECT_EQ(LVIO_IsOpen(), 0);
}

TEST_F(BoardTest, PassThroughNeedsAnOpenBoard) {
    device_test::root();
    // The reply is shared by the whole process, so it is cleared first; otherwise a status left by
    // an earlier test could satisfy the checks.
    COM_vResetReply();
    COM_iParseCommand("LVIO_CMD,rreg(3);\\");
    // The function returns 0 even though nothing was sent; the failure is reported through the
    // status and text of the reply.
    EXPECT_EQ(LVIO_PassThroughCommand("LVIO_CMD,rreg(3)"), 0);
    EXPECT_EQ(COM_Reply.status, -1);
    EXPECT_STREQ(COM_Reply.text, "LVIO device is not open.\n");
}

// The text holds a "%d" on purpose: used as a format string it would read an argument that does
// not exist. The board's refusal shows up in the console line, while the reply status stays 0.
TEST_F(BoardTest, PassThroughSendsTheTextAsItStands) {
    open_board();
    COM_vResetReply();
    testing::internal::CaptureStdout();
    EXPECT_EQ(LVIO_PassThroughCommand("LVIO_CMD, wreg(9,%d) "), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(COM_Reply.status, 0);
    EXPECT_STREQ(COM_Reply.text, "");
    EXPECT_EQ(sent(), (Commands{"wreg(9,%d)"}));
    EXPECT_NE(out.find("LVIO request: wreg(9,%d): !\n"), std::string::npos) << out;
}

struct DebugCase {
    const char* line;
    const char* expected;  // in the console output
    int status;
};

void PrintTo(const DebugCase& c, std::ostream* os) {
    *os << std::string(c.line).substr(0, std::string(c.line).find(';'));
}

class DebugCommand : public BoardTest, public ::testing::WithParamInterface<DebugCase> {};

// The return value is 0 for every row, so the outcome has to be read from the reply status and the
// console output.
TEST_P(DebugCommand, RunsOneTestOrPrintsTheUsage) {
    open_board({"--eyepiece-id", "3", "--eyepiece-pos", "1"});
    const DebugCase& c = GetParam();
    COM_vResetReply();
    COM_iParseCommand(c.line);
    testing::internal::CaptureStdout();
    EXPECT_EQ(LVIO_DebugTestCommand(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
    EXPECT_EQ(COM_Reply.status, c.status);
}

// Functions 0 and 8 and a missing number all lead to the usage text. The expected strings are
// fragments searched for in the output, so other lines around them do not matter.
INSTANTIATE_TEST_SUITE_P(
    Table, DebugCommand,
    ::testing::Values(
        DebugCase{"LVIO_DBG,0;\\", "Usage: LVIO_DBG,func\n func = 1: Test Triggers.\n", -1},
        DebugCase{"LVIO_DBG,8;\\", " func = 7: Test Invert Trigger.\n", -1},
        DebugCase{"LVIO_DBG;\\", "Usage: LVIO_DBG,func\n", -1},
        DebugCase{"LVIO_DBG,5;\\",
                  "Testing: Test Eyepiece\n - Eyepiece ID: 3\n - Eyepiece Location: 1\n", -1},
        DebugCase{"LVIO_DBG,4;\\", " - Trans Light Intensity 0 - Pass\n", -1},
        // Only the trigger test answers success; a cleared accumulator
        // holds no samples until a sampling rate is set.
        DebugCase{"LVIO_DBG,1;\\", " - Reset count 0 value 0.000000 0.000000 : Pass\n", 0}),
    [](const auto& info) { return "Line" + std::to_string(info.index); });

// The shutter test switches the two shutters and reads them back; it leaves
// their configured drive alone.
TEST_F(BoardTest, ShutterSelfTestSwitchesWithoutChangingTheDrive) {
    open_board();
    COM_vResetReply();
    COM_iParseCommand("LVIO_DBG,3;\\");
    testing::internal::CaptureStdout();
    EXPECT_EQ(LVIO_DebugTestCommand(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" - Shutter 1 is now: 0  (~0) - Pass\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Fail"), std::string::npos) << out;
    // A search with rfind from position 0 can match at the start alone, so it works as a prefix
    // test: a result of 0 means that the self test sent a drive command.
    for (const std::string& command : sent()) {
        EXPECT_NE(command.rfind("wspwm(", 0), 0u) << command;
        EXPECT_NE(command.rfind("wsd(", 0), 0u) << command;
    }
}

}  // namespace
