// The stage-motor library against the simulated controller: the lines each
// call sends, the replies it parses, the start sequence and the link's
// failures. Built once per build of the library (QS_TEST_SERIAL: the serial
// one, whose sim runs on a pty bound to COM1).

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ct_test/sim_peer.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "qs32/qs32.h"

namespace {

using Lines = std::vector<std::string>;

#ifdef QS_TEST_SERIAL
// Runs the public qs_ calls against a simulated controller and compares the lines it received, the
// values returned and the messages printed. The fixture starts the sim, init() runs the start
// sequence and moves the mark past it, and since() then gives only the lines that came after.
// Expected lines are written bare and pass through sent(), so that one table serves both builds.
// Library state belongs to the process, so TearDown must put it back before the next test.
constexpr bool kSerial = true;
// The macros give the suites of the two builds different names, so their results can be told
// apart.
#define StageLibrary SerialStageLibrary
#define StageLibraryUnlinked SerialStageLibraryUnlinked
#else
constexpr bool kSerial = false;
#define StageLibrary UsbStageLibrary
#define StageLibraryUnlinked UsbStageLibraryUnlinked
#endif

// A command as the sim logs it: the serial build frames it with its length.
std::string sent(const std::string& command) {
    return kSerial ? std::to_string(command.size() + 1) + "," + command : command;
}

// Four opening lines and one version query for each of the 15 channels make 19 lines, the number
// that SilenceEndsTheExchange relies on.
Lines start_sequence() {
    Lines out;
    if (kSerial)
        out = {sent("ECHO,OFF"), sent("WNV,TBK"), sent("INIT"), sent("SYSINF,1")};
    else
        out = {sent("ver"), sent("WNV,TBK"), sent("INIT"), sent("SYSINF,1")};
    for (int c = 1; c <= 15; ++c) out.push_back(sent("RVER," + std::to_string(c)));
    return out;
}

class StageLibrary : public ::testing::Test {
  protected:
    // Must run before qs_init, since the serial build needs its port bound and chosen by then.
    // Library port 0 is COM1. A failed ASSERT leaves only this helper, and the test body goes on.
    void start(std::vector<std::string> options = {}) {
        if (kSerial) options.push_back("--pty");
        ASSERT_TRUE(peer_.start(options)) << peer_.error();
        if (kSerial) {
            peer_.bind_com_port(1);
            qs_setcomm(0, 9600);
        }
    }
    void init() {
        ASSERT_EQ(qs_init(), 0);
        skip_ = peer_.texts().size();
    }
    // The library's port and debug switch are the process's: back to none
    // chosen and off, as at start.
    void TearDown() override {
        qs_exit();
        qs_setcomm(-1, 9600);
        qs_setdebugcomm(0);
    }
    // Moves the mark on with each call, so a line is reported once and every check sees just the
    // lines since the last one.
    Lines since() {
        Lines out = peer_.texts(skip_);
        skip_ += out.size();
        return out;
    }
    // Declared before the sim, so it is destroyed after it and the folder outlasts the sim object.
    ct_test::WorkDir root_{"qsroot", false, false};
    ct_test::SimPeer peer_{"sim_stage_motor", true};
    size_t skip_ = 0;
};

// The line of a move to `target` on channel 1.
std::string move_line(double target) {
    char line[256];
    std::snprintf(line, sizeof line, "MA,1,%12.3f", target);
    return line;
}

// The result is the call's return code, or for a read the value it delivered. An empty list of
// lines claims that nothing reached the controller.
struct LineCase {
    const char* name;
    std::function<int()> call;
    int result;
    Lines lines;  // commands as sent (unframed)
};

TEST_F(StageLibrary, StartsWithItsSequenceAndSendsTheLines) {
    // Set before qs_init, because the serial link opens its log below this folder while it opens
    // the port.
    root_.setenv("mc770_lv", root_.path());
    start({"--eprom", "3=5.01", "--absent", "4", "--inject", "S=!C refused", "--inject",
           "RHCUR,2=~2,1.23"});
    ASSERT_EQ(qs_init(), 0);
    EXPECT_EQ(peer_.texts(), start_sequence());
    skip_ = peer_.texts().size();
    EXPECT_DOUBLE_EQ(qs_get_firmware_ver(), 5.20);
    EXPECT_EQ(qs_get_version(), kSerial ? 34 : 35);
    // The code is the major number times 256 plus the hundredths: 5.01 gives 5 * 256 + 1 = 1281,
    // and 4.00 gives 1024. An absent channel reads as 0 here, but as -1 in qs_get_eprom_version2.
    EXPECT_EQ(qs_get_eprom_version(3), 1281);
    EXPECT_EQ(qs_get_eprom_version(4), 0);
    EXPECT_EQ(qs_get_eprom_version(1), 1024);
    // Outside the channels: -1, for the code and for the version.
    EXPECT_EQ(qs_get_eprom_version(16), -1);
    EXPECT_EQ(qs_get_eprom_version(0), -1);
    EXPECT_DOUBLE_EQ(qs_get_eprom_version2(16), -1.0);
    EXPECT_DOUBLE_EQ(qs_get_eprom_version2(3), 5.01);
    EXPECT_DOUBLE_EQ(qs_get_eprom_version2(4), -1.0);
    int version = 0;
    EXPECT_EQ(qs_read_dll_version(&version), 0);
    EXPECT_EQ(version, kSerial ? 1552 : 1808);
    EXPECT_EQ(qs_get_initialized(), 1);
    EXPECT_EQ(qs_setdebugcomm(1), kSerial ? 1 : 0);
    qs_setdebugcomm(0);
    double capability = 0;
    EXPECT_EQ(qs_get_capability(5, 1, &capability), 1);
    EXPECT_DOUBLE_EQ(capability, 4.0);
    ASSERT_EQ(qs_get_capability(3, 1, &capability), 1);
    EXPECT_DOUBLE_EQ(capability, 1e-38);
    // The value pointer may be null when only the yes or no is wanted.
    EXPECT_EQ(qs_get_capability(1, 7, nullptr), 1);
    EXPECT_EQ(qs_get_capability(1, 6, nullptr), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(qs_get_capability(4, 2, nullptr), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid stepper motor number: 4"),
              std::string::npos);

    // The reading rows fill these and return them, or -100 when the call fails, so a single
    // comparison covers both code and value.
    int code = 0, counts = 0;
    // The order matters: the last row reads the counter while the measurement begun by "encoder
    // measure" is under way. Currents are scaled so that 255 stands for 2.46; the injected 1.23 is
    // half of that, 127.5, and is read as 127.
    const LineCase cases[] = {
        {"move absolute", [] { return qs_move_absolute(1, 123.456); }, 0, {"MA,1,     123.456"}},
        {"move absolute short", [] { return qs_move_absolute(1, 5.5); }, 0, {"MA,1,       5.500"}},
        {"velocity table", [] { return qs_write_vel(2, 3, 1.5); }, 0, {"WV3,2,1.500000"}},
        {"holding current code",
         [] { return qs_write_holding_current(1, 255); },
         0,
         {"WHCUR,1,2.460000"}},
        {"microsteps refused", [] { return qs_write_microsteps(1, 100); }, -2, {}},
        {"microsteps", [] { return qs_write_microsteps(1, 125); }, 0, {"WUSTP,1,125"}},
        {"power output 10", [] { return qs_write_power(10, 0.5); }, -1, {}},
        {"power output 16", [] { return qs_write_power(16, 0.5); }, -1, {}},
        {"power output 13", [] { return qs_write_power(13, 0.5); }, 0, {"PWR,13,0.5000"}},
        {"stop all refused", [] { return qs_stop(-1); }, -1, {"S"}},
        {"stop one", [] { return qs_stop(2); }, 0, {"S2"}},
        {"home one", [] { return qs_home(2); }, 0, {"HOME,2"}},
        {"home channel 0", [] { return qs_home(0); }, 0, {}},
        {"park absent", [] { return qs_park(4); }, -1, {}},
        {"units", [] { return qs_write_units(1, "MI"); }, 0, {"WU,1,MI"}},
        {"backporch off", [] { return qs_enable_backporch(1, 0); }, 0, {"WBPE,1,OFF"}},
        {"stop absent", [] { return qs_stop(4); }, kSerial ? -1 : -2, {}},
        {"absent channel", [] { return qs_write_lmc(4, 1); }, -1, {}},
        {"limit switches", [] { return qs_enable_limit_switches(1, 3); }, 0, {"WLIME,1,3"}},
        {"encoder on", [] { return qs_enable_encoder(1, 1); }, 0, {"WENCE,1,ON"}},
        {"holding current read",
         [&] { return qs_read_holding_current(2, &code) == 0 ? code : -100; },
         127,
         {"RHCUR,2"}},
        {"encoder measure", [] { return qs__determine_encoder_counts_nowait(1); }, 0, {"DENCCN,1"}},
        // a line the controller would take for another command is not sent
        {"move to no number", [] { return qs_move_absolute(1, NAN); }, -1, {}},
        {"move by infinity", [] { return qs_move_relative(1, -INFINITY); }, -1, {}},
        {"position register to no number", [] { return qs_write_position(1, NAN); }, -1, {}},
        {"move past the line's length", [] { return qs_move_absolute(1, 1e200); }, -1, {}},
        {"raw line past its length",
         [] { return qs_send_command(std::string(128, 'A').c_str(), nullptr); },
         -1,
         {}},
        {"encoder while measuring",
         [&] { return qs__read_encoder_counts_nowait(1, &counts) == 0 ? counts : -100; },
         65535,
         {"RENCCN,1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Captured for each case, so that a message is matched to the call that printed it.
        testing::internal::CaptureStderr();
        int rc = c.call();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, c.result) << err;
        Lines expected;
        for (const auto& l : c.lines) expected.push_back(sent(l));
        // Compared for refused calls too, where it proves that no line went out.
        EXPECT_EQ(since(), expected);
        // The name is made a std::string because comparing two char pointers would compare
        // addresses.
        if (std::string(c.name) == "microsteps refused") {
            EXPECT_NE(err.find("qs_write_microsteps: invalid number of microsteps (1/100)\n"),
                      std::string::npos);
        }
        if (std::string(c.name) == "absent channel") {
            EXPECT_NE(
                err.find("Invalid stepper motor number: 4 (Max Channels=15, EPROM -1.0000)\n"),
                std::string::npos);
        }
    }
    // The longest line still goes whole over USB (the serial build's echo
    // of a framed line has a shorter limit of its own).
    if (!kSerial) {
        // 5 characters of "MA,1,", 118 digits and ".000" make 127. Framed for the serial link it
        // would be 132 bytes, above the 126 echo bytes that link accepts.
        ASSERT_EQ(move_line(1e117).size(), 127u);
        EXPECT_EQ(qs_move_absolute(1, 1e117), 0);
        EXPECT_EQ(since(), Lines{move_line(1e117)});
    }
}

// Each injected reply is wrong in its own way: another motor's number gives -3, a missing value -2
// and a refusal -1.
TEST_F(StageLibrary, ReadsTellTheReplyFormsApart) {
    start({"--inject", "RP,3=~4,2.5", "--inject", "RSTP,3=~3", "--inject", "RLM,3=!C bad",
           "--inject", "RU,1=~1,MILLIMETERS", "--inject", "RS,2=~2,zz", "--inject", "RS,3=~4,1A"});
    init();
    double position = 0;
    int value = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(qs_read_position(3, &position), -3);
    EXPECT_EQ(qs_read_motor_steps(3, &value), -2);
    EXPECT_EQ(qs_read_lmc(3, &value), -1);
    char units[10];
    // The filler shows where the text ends: of "MILLIMETERS" 9 characters and the null fit into
    // the 10 bytes.
    std::memset(units, '#', sizeof units);
    EXPECT_EQ(qs_read_units(1, units), 0);
    EXPECT_STREQ(units, "MILLIMETE");
    // Starts at 7 so that the 0 below must have been written by the call. A status word that isn't
    // hexadecimal is reported on stderr, yet the call returns 0.
    value = 7;
    EXPECT_EQ(qs_read_status(2, &value), 0);
    EXPECT_EQ(value, 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("qs_read_status: invalid status word (zz).\n"), std::string::npos) << err;
    testing::internal::CaptureStderr();
    EXPECT_EQ(qs_read_status(3, &value), -3);
    err = testing::internal::GetCapturedStderr();
    // The serial link has already removed the '~' from the reply it hands on; the USB link keeps
    // it.
    EXPECT_NE(err.find(kSerial ? "qs_read_status: motor number mismatch (3 / 4,1A).\n"
                               : "qs_read_status: motor number mismatch (3 / ~4,1A).\n"),
              std::string::npos)
        << err;

    ASSERT_EQ(qs_move_relative(5, 100.0), 0);
    ASSERT_EQ(qs_read_position(5, &position), 0);
    // The move may still be running, so any point between start and target is accepted.
    EXPECT_GE(position, 0.0);
    EXPECT_LE(position, 100.0);
    // The move takes its distance over the velocity: busy, then at the target.
    int busy = 1;
    EXPECT_TRUE(ct_test::wait_until([&] { return qs_get_motor_busy(5, &busy) == 0 && !busy; }));
    ASSERT_EQ(qs_read_position(5, &position), 0);
    EXPECT_DOUBLE_EQ(position, 100.0);
}

TEST_F(StageLibrary, ReadsTheRealTimeLog) {
    start();
    init();
    ASSERT_EQ(qs_write_position(2, 10.0), 0);
    double values[4] = {};
    // Goes in as the room in the array and comes back as the number of entries stored. Three are
    // asked for with room for two, so the third must be read and dropped.
    unsigned capacity = 2;
    ASSERT_EQ(qs_read_rtlog(2, 3, values, &capacity), 0);
    EXPECT_EQ(capacity, 2u);
    EXPECT_DOUBLE_EQ(values[0], 10.0);
    EXPECT_DOUBLE_EQ(values[1], 11.0);
    capacity = 0;
    EXPECT_EQ(qs_read_rtlog(2, 3, values, &capacity), -1);
    // A log that announces a negative count holds no entries.
    capacity = 2;
    ASSERT_EQ(qs_read_rtlog(2, -3, values, &capacity), 0);
    EXPECT_EQ(capacity, 0u);
    // The log was read to its end: the next command gets its own reply.
    EXPECT_DOUBLE_EQ(qs_get_position(2), 10.0);
}

// Uses no fixture and no sim: before qs_init the highest channel is 0, so even channel 1 is
// refused.
TEST(StageLibraryUnlinked, RefusesChannelsBeforeInit) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(qs_write_lmc(1, 5), -1);
    EXPECT_EQ(qs_enable_encoder(2, 1), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Invalid stepper motor number: 1 (Max Channels=0, EPROM"), std::string::npos)
        << err;
    EXPECT_NE(err.find("Invalid stepper motor number: 2 (Max Channels=0, EPROM"),
              std::string::npos);
}

TEST(StageLibraryUnlinked, InitWithoutADeviceFails) {
    ct_test::WorkDir dir("qsnone", false, false);
    dir.setenv("MC770_USB_DIR", dir.path());
    // Both builds are pointed at places that hold no device, so hardware attached to the machine
    // can't make the test pass or fail.
    dir.setenv("MC770_COM1", dir.file("no-such-tty"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(qs_init(), 666);
    std::string err = testing::internal::GetCapturedStderr();
    // Starts at 1 so that the 0 must come from the library.
    int flag = 1;
    qs_read_initialized(&flag);
    EXPECT_EQ(flag, 0);
    if (kSerial) {
        // No port was chosen, so the serial build stops at the port check, before it looks at the
        // device path.
        EXPECT_NE(err.find("QSTTY_iOpenPort: invalid port (-1)\n"), std::string::npos);
    }
    qs_exit();
}

#ifdef QS_TEST_SERIAL

// QSTTY_iRead uses up the '~', so callers get "1,4.5", and the parsing of positions must work
// without the marker.
TEST_F(StageLibrary, RepliesLoseTheirMarker) {
    start({"--inject", "RP,1=~1,4.5"});
    init();
    char* reply = nullptr;
    ASSERT_EQ(qs_send_command("RP,1", &reply), 0);
    EXPECT_STREQ(reply, "1,4.5");
    double position = 0;
    ASSERT_EQ(qs_read_position(1, &position), 0);
    EXPECT_DOUBLE_EQ(position, 4.5);
}

// The '!N' reply becomes 109 in the port layer and 1 at the link, and reaches the caller as -1. It
// is not sent again.
TEST_F(StageLibrary, PositioningErrorIsReported) {
    start({"--positioning-error"});
    init();
    testing::internal::CaptureStderr();
    EXPECT_EQ(qs_move_absolute(1, 5.0), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Quietstep positioning error: \"N positioning error\"\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("QSTTY_iSendCommand: Quietstep error on\n\"18,MA,1,       5.000\r\"\n"),
              std::string::npos)
        << err;
}

TEST_F(StageLibrary, RetransmitsAfterCheckSumErrors) {
    start({"--cks-errors-on", "MA,1,       5.500=3"});
    init();
    testing::internal::CaptureStderr();
    EXPECT_EQ(qs_move_absolute(1, 5.5), 0);
    std::string err = testing::internal::GetCapturedStderr();
    // Three refused transmissions and the good one make four equal lines. The count in "retrans 4
    // times" includes the first sending, while the last error notice says re-tx=3.
    EXPECT_EQ(since(), Lines(4, "18,MA,1,       5.500"));
    EXPECT_NE(err.find("QSTTY_iSendCommand: echo check-sum error on (re-tx=3)\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("QSTTY_iSendCommand: retrans 4 times (success):\nMA,1,       5.500\r\n"),
              std::string::npos)
        << err;
}

TEST_F(StageLibrary, DebugWritesTheCommunicationLog) {
    root_.setenv("mc770_lv", root_.path());
    start();
    // Switched on before qs_init, so that the start sequence is logged as well.
    qs_setdebugcomm(1);
    init();
    EXPECT_EQ(qs_move_absolute(1, 5.5), 0);
    // Closes the log before it is read back.
    qs_exit();
    std::string log = ct_test::read_file(root_.file("qstepcommlog.txt"));
    // A bare '~' leaves an empty response, since the marker is not part of the reply.
    EXPECT_NE(log.find("Command sent: 8,WNV,TBK\r\nResponse: \n"), std::string::npos) << log;
    EXPECT_NE(log.find("Command sent: 18,MA,1,       5.500\r\nResponse: \n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Response: 1,4.00\n"), std::string::npos) << log;
}

TEST_F(StageLibrary, CommunicationLogIsNeverWrittenThroughALink) {
    root_.setenv("mc770_lv", root_.path());
    const std::string target = root_.file("elsewhere.txt");
    ct_test::write_file(target, "kept\n");
    ASSERT_EQ(symlink(target.c_str(), root_.file("qstepcommlog.txt").c_str()), 0);
    start();
    qs_setdebugcomm(1);
    init();
    // The move succeeds although the log couldn't be opened: logging is optional to the link.
    EXPECT_EQ(qs_move_absolute(1, 5.5), 0);
    qs_exit();
    EXPECT_EQ(ct_test::read_file(target), "kept\n");
}

TEST_F(StageLibrary, SilenceEndsTheExchange) {
    // The sim answers the 19 lines of the start sequence and then falls silent, so the move is the
    // first command without a reply. The test lasts the full 20 seconds of the reply timeout.
    start({"--silent-after", "19"});
    init();
    testing::internal::CaptureStderr();
    EXPECT_EQ(qs_move_absolute(1, 5.0), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("QSTTY_iRead: no response within 20000 msecs.\n"
                       "QSTTY_iRead: no termination within 512 bytes.\n"),
              std::string::npos)
        << err;
}

#else

TEST_F(StageLibrary, SwitchesCheckSumModeOff) {
    start({"--checksum"});
    ASSERT_EQ(qs_init(), 0);
    Lines expected = start_sequence();
    // The extra line comes right after "ver" and carries a length, unlike the other lines of this
    // build: 7 characters and the carriage return make 8.
    expected.insert(expected.begin() + 1, "8,CKS,OFF");
    EXPECT_EQ(peer_.texts(), expected);
}

TEST_F(StageLibrary, ReplyIsCutAt128Bytes) {
    // 3 characters and 197 more make 200, well past the 128 bytes that the USB link takes in one
    // transfer.
    std::string long_reply = "~1," + std::string(197, 'x');
    start({"--inject", "RU,1=" + long_reply});
    init();
    char* reply = nullptr;
    ASSERT_EQ(qs_send_command("RU,1", &reply), 0);
    EXPECT_EQ(std::string(reply), long_reply.substr(0, 128));
}

TEST_F(StageLibrary, EchoShowsTheExchange) {
    start();
    qs_setdebugcomm(1);
    init();
    // Capturing starts after init(), whose own exchanges are echoed too and would spoil the exact
    // comparison.
    testing::internal::CaptureStdout();
    EXPECT_EQ(qs_move_absolute(2, 1.0), 0);
    qs_setdebugcomm(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "USB XMIT: MA,2,       1.000\r\nUSB RECV: ~\n");
}

#endif

}  // namespace
