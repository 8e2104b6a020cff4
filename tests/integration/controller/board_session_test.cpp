// The controller with its hardware description and the simulated USB I/O
// board, as its client sees it: start-up dumps, the board commands, TTL
// lines, the core commands, and the forced shutdown when the board is lost.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ct_test/controller_launcher.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"

namespace {

using ct_test::read_frame;
using ct_test::send_all;

// The eight bytes that come ahead of the error reply when a pulse or test is ended by the abort
// byte. The length is given explicitly, so the string does not depend on a terminator.
const std::string kAbortMark("\xFF\xFF\x01\x01\xFE\xFE\x02\x02", 8);

// One command and the whole frame expected back, including the closing backslash. A refusal starts
// with an exclamation mark.
struct Exchange {
    const char* command;
    const char* reply;
};

// Builds one complete INI section for a stage motor. It starts with its header and ends with a
// line break, so sections can be joined with a plain plus.
std::string axis(const char* section, const char* name, int number) {
    return std::string("[") + section + "]\nAxis Name = " + name +
           "\nMotor Number = " + std::to_string(number) +
           "\nMotion Source = Motorized\nPosition Known = TRUE\n"
           "Minimum Position = -5000\nMaximum Position = 5000\n";
}

// The stops argument must be whole lines ending in a line break, because the next section header
// is appended straight after it.
std::string wheel(const char* section, const char* name, int number, const char* stops) {
    return std::string("[") + section + "]\nFilter Name = " + name +
           "\nMotor Number = " + std::to_string(number) +
           "\nMotion Source = Motorized\nPosition Known = TRUE\n" + stops;
}

// The sample instrument: the USB I/O board, X, Y, Z, four wheels and three
// shutters.
std::string instrument() {
    // The counts in the configuration sections must agree with the motor, wheel and shutter
    // sections that follow, and the motor numbers 1 to 7 are each used once. Several tests expect
    // values from this text word for word, such as the motor lists on the console and the GET_EX
    // and GET_ND replies, so a change here has to be carried over to them.
    return "[MIC]\nChassis Model = 4\nCamera Trigger Control = 4 4 2 2\n"
           "Minimum Intensity = 0\nMaximum Intensity = 2000\n"
           "[Stage Configuration]\nNumber of X Motors = 1\nNumber of Y Motors = 1\n"
           "Number of Z Motors = 1\n" +
           axis("X Axis Motor", "X", 1) + axis("Y Axis Motor", "Y", 2) +
           axis("Z Axis Motor", "Z", 3) +
           "[Filter Wheel Configuration]\nNumber of ND Filter Wheels = 1\n"
           "Number of EX Filter Wheels = 1\nNumber of EM Filter Wheels = 1\n"
           "Number of EP Filter Wheels = 1\n" +
           wheel("Excitation Filter Wheel", "EX", 4,
                 "Number of Filters = 2\nFilter Names = Open, Blue\n"
                 "Filter Values 1 = 390.7 457\nFilter Values 2 = 20 30\n"
                 "Filter Values 3 = 1 2\n") +
           wheel("Emission Filter Wheel", "EM", 5,
                 "Number of Filters = 1\nFilter Names = Green\n") +
           wheel("Neutral Density Filter Wheel", "ND", 6,
                 "Number of Filters = 2\nFilter Names = Clear ND1\n") +
           wheel("Eyepiece Filter Wheel", "EP", 7, "Number of Filters = 1\nFilter Names = Eye\n") +
           "[Shutter Configuration]\nNumber of Illumination Shutters = 2\n"
           "Number of Emission Shutters = 1\n"
           "[Illumination Shutter 1]\nShutter Name = Arc\nController Type = 4\nChannel = 1\n"
           "Light Source Type = 100\nShutter Control Type = 4\nHold Voltage = 12\n"
           "[Illumination Shutter 2]\nShutter Name = Trans\nController Type = 4\n"
           "Light Source Type = 102\n"
           "[Emission Shutter 1]\nShutter Name = Camera\nController Type = 2\nLight Source Type = "
           "110\n"
           "Shutter Control Type = 2\n";
}

// Gives each test its own simulated board, work folder, controller process and client connection,
// so one test may stop the board or the controller without disturbing the next.
class BoardSession : public ::testing::Test {
  protected:
    // The simulator has to listen before the handshake, since that is when the controller tries
    // the board. A failed ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override {
        ASSERT_TRUE(sim_.start()) << sim_.error();
        launcher_ = std::make_unique<ct_test::ControllerLauncher>(dir_.file("root"));
        ct_test::ControllerOptions options;
        options.args = {"-v"};
        options.microscope_keys = "Quietstep System = 0";
        options.ini_sections = instrument();
        ASSERT_TRUE(launcher_->start(options)) << launcher_->error();
        fd_ = ct_test::connect_loopback(launcher_->port());
        ASSERT_GE(fd_, 0);
        ASSERT_EQ(ct_test::init_handshake(fd_), "\\") << launcher_->errors();
        // The board is open once the reset after the firmware question is done.
        ASSERT_TRUE(sim_.wait_for("wreg(30,7)")) << sim_.log_text();
        // An answer comes from the main loop, which runs once start-up is done.
        ASSERT_EQ(ask("LF;\\"), "\\");
    }
    // The descriptor is still -1 when SetUp stopped before connecting. The launcher is destroyed
    // here, while the simulator and the work folder it was given still exist.
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
        launcher_.reset();
    }
    // Sends one command and waits up to 20 seconds for one frame. A frame left unread would be
    // taken for the answer to the next command, so tests that expect an extra frame must read it
    // themselves.
    std::string ask(const std::string& command) {
        EXPECT_TRUE(send_all(fd_, command));
        return read_frame(fd_, std::chrono::seconds(20));
    }
    // The console text between two markers (to the end without `to`).
    std::string console_between(const std::string& from, const std::string& to) {
        // The result includes the first marker but not the second. It is empty when the first
        // marker is missing and runs to the end when the second is. For "abXcdY" with markers X
        // and Y, a is 2 and b is 5, which gives "Xcd".
        std::string text = launcher_->console();
        size_t a = text.find(from);
        if (a == std::string::npos) return "";
        // The search starts at the first marker, so an earlier occurrence of the second one is
        // ignored.
        size_t b = to.empty() ? std::string::npos : text.find(to, a);
        return text.substr(a, b == std::string::npos ? std::string::npos : b - a);
    }
    ct_test::UsbioSim sim_;
    ct_test::WorkDir dir_{"brd"};
    std::unique_ptr<ct_test::ControllerLauncher> launcher_;
    int fd_ = -1;
};

TEST_F(BoardSession, StartUpShowsTheMotorListsAndResetsTheBoard) {
    std::string console = launcher_->console();
    EXPECT_NE(console.find("  Stage Motors: XYZ"), std::string::npos) << console;
    EXPECT_NE(console.find("  Stage XY Motors: XY"), std::string::npos);
    EXPECT_NE(console.find("  Filter Motors: EXEMNDEP"), std::string::npos);
    EXPECT_NE(console.find("  All Motors: X,Y,Z,EX,EM,ND,EP,"), std::string::npos);
    EXPECT_NE(console.find("4 motorized filter wheels (2).\n"), std::string::npos);
    EXPECT_NE(console.find("Shutter Name: Camera\n"), std::string::npos);
    EXPECT_NE(console.find("Opened LVIO version 0x1, firmware ~"), std::string::npos) << console;

    std::vector<std::string> log = sim_.command_texts();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "sysinf,1");
    std::vector<std::string> reset;
    // The expected reset is 21 writes for registers 30 to 50 followed by 19 in the listed order,
    // 40 in all. The texts are compared exactly: these carry a space after the comma, while the
    // later "wreg(30,7)" has none, which keeps the two writes to register 30 apart.
    for (int r = 30; r <= 50; ++r) reset.push_back("wreg(" + std::to_string(r) + ", 0)");
    for (int r : {2, 51, 52, 53, 4, 5, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 9, 14, 15})
        reset.push_back("wreg(" + std::to_string(r) + ", 0)");
    // One more than the reset, for the "sysinf,1" query that comes first. The check also keeps the
    // iterators below within the log.
    ASSERT_GE(log.size(), reset.size() + 1);
    EXPECT_EQ(std::vector<std::string>(log.begin() + 1, log.begin() + 1 + reset.size()), reset);
    // Trigger enable, the two active-low inputs, the two active-high ones
    // (the shutter set-up follows the open).
    auto end = std::find(log.begin() + 1 + reset.size(), log.end(), "wreg(30,7)");
    // The closing "wreg(30,7)" is part of the range, hence end + 1. Without it the rest of the log
    // is taken, and the comparison fails showing what was sent instead.
    std::vector<std::string> open(log.begin() + 1 + reset.size(), end == log.end() ? end : end + 1);
    EXPECT_EQ(open, (std::vector<std::string>{
                        "wrb(1,12,1)", "wrb(14,0,1)", "wrb(1,8,0)", "wrb(14,1,1)", "wrb(1,9,0)",
                        "wrb(14,2,0)", "wrb(1,10,0)", "wrb(14,3,0)", "wrb(1,11,0)", "wreg(30,7)"}));
}

TEST_F(BoardSession, SelfTestsAndPassThrough) {
    EXPECT_EQ(ask("LVIO_DBG,-1;\\"), "\\");
    // Two stretches of console are joined, leaving out everything from the eyepiece test up to the
    // SSI test, so a "Fail" printed there does not count. A missing marker gives an empty stretch,
    // which the searches for expected lines below would notice.
    std::string tests = console_between("Testing: Test TTL", "Testing: Test Eyepiece") +
                        console_between("Testing: Test SSI", "");
    EXPECT_NE(tests.find("Testing: Test Shutters"), std::string::npos) << tests;
    EXPECT_NE(tests.find("Testing: Test Invert Trigger"), std::string::npos) << tests;
    EXPECT_NE(tests.find(" - IO Ports: ~0 - Pass"), std::string::npos) << tests;
    EXPECT_NE(tests.find(" - Trans Light Intensity 0 - Pass"), std::string::npos) << tests;
    EXPECT_NE(tests.find(" - Shutter 1 is now: 1 (~1) - Pass"), std::string::npos) << tests;
    EXPECT_NE(tests.find(" - Invert : - Pass"), std::string::npos) << tests;
    EXPECT_EQ(tests.find("Fail"), std::string::npos) << tests;

    // Function 0 gets a bare refusal on the connection, while the usage text goes to the console.
    // The console is polled because its text does not travel with the reply.
    EXPECT_EQ(ask("LVIO_DBG,0;\\"), "!\\");
    EXPECT_TRUE(ct_test::wait_until([&] {
        return launcher_->console().find(" func = 7: Test Invert Trigger.\n") != std::string::npos;
    }));
    EXPECT_NE(launcher_->console().find("Usage: LVIO_DBG,func\n"), std::string::npos);

    size_t before = sim_.commands().size();
    // The request must reach the board unchanged and alone: the comparison is with a list of one,
    // so any other board command sent meanwhile would fail it.
    EXPECT_EQ(ask("LVIO_CMD,rreg(3);\\"), "\\");
    EXPECT_EQ(sim_.command_texts(before), (std::vector<std::string>{"rreg(3)"}));
    EXPECT_TRUE(ct_test::wait_until([&] {
        // The shutters' set-up at start-up leaves its bits in register 3.
        return launcher_->console().find("LVIO request: rreg(3): ~961\n") != std::string::npos;
    })) << console_between("LVIO request", "");
}

TEST_F(BoardSession, TtlLinesSwitchForTheirDuration) {
    size_t before = sim_.commands().size();
    EXPECT_EQ(ask("TTL,3,1,500;\\"), "\\");
    std::vector<ct_test::BoardCommand> log = sim_.commands();
    // A value of -1 means the write was not seen, which the two ASSERT checks below catch. Channel
    // 3 is bit 2 of register 9, so the bit is the channel less one.
    double on = -1, off = -1;
    for (size_t i = before; i < log.size(); ++i) {
        if (log[i].command == "wrb(9,2,1)") on = log[i].ms;
        if (log[i].command == "wrb(9,2,0)") off = log[i].ms;
    }
    ASSERT_GE(on, 0.0);
    ASSERT_GE(off, 0.0);
    // The times are those stamped in the simulator's log. Only a lower bound is checked, as a
    // loaded machine may stretch the pulse but must not shorten it.
    EXPECT_GE(off - on, 500.0);
    // Three different refusals: channel 11 is above the limit of 10, channel 5 is within it but
    // the request cannot be completed, and the last command lacks its state.
    EXPECT_EQ(ask("TTL,11,1;\\"), "!COMMAND ERROR: requested channel 11 is out of range (10).\n\\");
    EXPECT_EQ(ask("TTL,5,1;\\"), "!TTL: I/O error, unable to complete request.\n\\");
    EXPECT_EQ(ask("TTL,3;\\"), "!SYNTAX ERROR: use \"TTL,channel,state[,duration]\"\n\\");
}

// A pulse longer than a day is refused before the line is touched, and the
// controller goes on serving.
TEST_F(BoardSession, TtlPulsePastADayIsRefusedAtOnce) {
    size_t before = sim_.commands().size();
    // The limit is 24 x 60 x 60 x 1000 = 86400000 ms. The first entry is the largest 32-bit signed
    // value, the second just one past the limit, and TTLOUT is refused in the name of TTL.
    const Exchange table[] = {
        {"TTL,1,1,2147483647;\\",
         "!TTL: requested duration (ms) 2147483647 is out of range (0,86400000).\n\\"},
        {"TTLOUT,3,0,86400001;\\",
         "!TTL: requested duration (ms) 86400001 is out of range (0,86400000).\n\\"},
    };
    for (const auto& e : table) EXPECT_EQ(ask(e.command), e.reply) << e.command;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // and leaves the version itself open.
    EXPECT_EQ(ask("VERSION;\\").rfind("Instrument Controller Version", 0), 0u);
    for (const auto& c : sim_.command_texts(before)) EXPECT_NE(c.rfind("wrb(9,", 0), 0u) << c;
}

// The client's abort byte ends a long pulse; the line is switched back.
TEST_F(BoardSession, TtlPulseEndsOnTheAbortByte) {
    size_t before = sim_.commands().size();
    // An hour is within the accepted range, so the pulse starts and would far outlast the test if
    // the abort byte did not end it.
    ASSERT_TRUE(send_all(fd_, "TTL,3,1,3600000;\\"));
    // The abort byte must arrive during the pulse, so it is held back until the board has seen the
    // line go on.
    ASSERT_TRUE(sim_.wait_for("wrb(9,2,1)")) << sim_.log_text();
    ASSERT_TRUE(send_all(fd_, "X"));
    EXPECT_EQ(read_frame(fd_), kAbortMark + "!TTL: pulse on channel 3 aborted.\n\\");
    std::vector<std::string> sent = sim_.command_texts(before);
    auto on = std::find(sent.begin(), sent.end(), "wrb(9,2,1)");
    ASSERT_NE(on, sent.end());
    // The search begins at the switch-on, so an earlier write of 0 to the same bit cannot pass for
    // the switch back.
    EXPECT_NE(std::find(on, sent.end(), "wrb(9,2,0)"), sent.end())
        << ::testing::PrintToString(sent);
    EXPECT_EQ(ask("VERSION;\\").rfind("Instrument Controller Version", 0), 0u);
}

TEST_F(BoardSession, CoreCommandsAnswer) {
    // Six values are given where seven are required, from EX to Z.
    EXPECT_EQ(ask("RS1,0,0,0,0,1,2;\\"),
              "!SYNTAX ERROR: use \"RS1,EX#,EM#,ND#,EP#,X,Y,Z[,ShutterMask][,Asynchronous]\"\n\\");
    EXPECT_EQ(ask("SYNC,2;\\"), "!SYNTAX ERROR: use SYNC,0 or SYNC,1.\n\\");
    EXPECT_EQ(ask("SYNC,1;\\"), "\\");
    // The INI holds one list per kind of value, while the reply groups them by filter: the first
    // entries 390.7, 20 and 1 follow Open, and 457, 30 and 2 follow Blue. The fraction of 390.7 is
    // dropped.
    EXPECT_EQ(ask("GET_EX;\\"), "2,Open,390,20,1,Blue,457,30,2;\\");
    // The ND section has no filter values, so each name is followed by three zeros. Its names are
    // separated by a space, those of the EX wheel by a comma, and both forms give two filters.
    EXPECT_EQ(ask("GET_ND;\\"),
              "2,Clear,0.000000,0.000000,0.000000,ND1,0.000000,0.000000,0.000000;\\");
    EXPECT_EQ(ask("RS1,-1,-1,-1,-1,0,0,0;\\"), "\\");
}

TEST_F(BoardSession, LostBoardForcesShutdown) {
    sim_.stop();
    // The command that meets the lost board still gets its ordinary answer. The shutdown notice is
    // a second frame that no command asked for, so it is read directly.
    EXPECT_EQ(ask("LVIO_CMD,rreg(3);\\"), "\\");
    EXPECT_EQ(read_frame(fd_, std::chrono::seconds(20)), "Q\\");
    int status = launcher_->wait_exit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string errors = launcher_->errors();
    EXPECT_NE(errors.find("Failed to send LVIO command.\n"), std::string::npos) << errors;
    EXPECT_NE(
        errors.find("ERRROR: Fatal communication error with USB IO device--forcing shutdown!"),
        std::string::npos)
        << errors;
}

TEST_F(BoardSession, TtlTestWithoutOperatorRunsOneIteration) {
    size_t before = sim_.commands().size();
    // The reply comes when the test is over, so the console and the board log are examined without
    // further waiting.
    EXPECT_EQ(ask("TESTTL;\\"), "\\");
    std::string console = launcher_->console();
    EXPECT_NE(console.find("Initializing TTL test configuration...\n"), std::string::npos);
    EXPECT_NE(console.find("Press any key to cancel test after this iteration (1).\n"),
              std::string::npos);
    EXPECT_EQ(console.find("iteration (2)"), std::string::npos);
    EXPECT_NE(console.find(" - Test completed\n"), std::string::npos);
    // The first pass walks the outputs up, one at a time, with its own stamps.
    std::vector<ct_test::BoardCommand> log = sim_.commands();
    std::vector<double> on;
    // The closing bracket in ",1)" matters: it ties the 1 to the state, so "wrb(9,1,0)", where 1
    // is the bit, is not counted as a switch-on.
    for (size_t i = before; i < log.size(); ++i)
        if (log[i].command.rfind("wrb(9,", 0) == 0 && log[i].command.back() == ')' &&
            log[i].command.find(",1)") != std::string::npos)
            on.push_back(log[i].ms);
    // Eight outputs, switched on three times each.
    EXPECT_EQ(on.size(), 24u);
    for (size_t i = 1; i < on.size(); ++i) EXPECT_GE(on[i], on[i - 1]);
}

// The client's abort byte ends the test in its first iteration (one runs
// ten seconds) and leaves every output off.
TEST_F(BoardSession, TtlTestEndsOnTheAbortByteWithTheOutputsOff) {
    size_t before = sim_.commands().size();
    ASSERT_TRUE(send_all(fd_, "TESTTL;\\"));
    // Seeing an output go on proves that the iteration is under way before the abort byte is sent.
    ASSERT_TRUE(sim_.wait_for("wrb(9,1,1)")) << sim_.log_text();
    ASSERT_TRUE(send_all(fd_, "X"));
    EXPECT_EQ(read_frame(fd_), kAbortMark + "!TESTTL: test aborted in iteration 1.\n\\");
    // The last write of every output bit of register 9 switched it off.
    std::map<std::string, std::string> last;
    // The key is the text before the last comma, so "wrb(9,1,1)" is stored under "wrb(9,1". Later
    // writes to the same bit replace earlier ones, leaving the final write of each.
    for (const auto& c : sim_.command_texts(before))
        if (c.rfind("wrb(9,", 0) == 0) last[c.substr(0, c.rfind(','))] = c;
    EXPECT_EQ(last.size(), 8u);
    // Adding ",0)" to the key rebuilds the switch-off command for that bit, for example
    // "wrb(9,1,0)".
    for (const auto& [bit, command] : last) EXPECT_EQ(command, bit + ",0)");
    EXPECT_EQ(ask("VERSION;\\").rfind("Instrument Controller Version", 0), 0u);
}

TEST_F(BoardSession, ShutdownResetsAndClosesTheBoard) {
    size_t before = sim_.commands().size();
    EXPECT_EQ(launcher_->stop(), 0);
    EXPECT_NE(launcher_->console().find("Attempting to close IO devices...\n"), std::string::npos);
    std::vector<std::string> closing = sim_.command_texts(before);
    // The shutters are closed first, then the board is reset.
    auto reset = std::find(closing.begin(), closing.end(), "wreg(30, 0)");
    ASSERT_NE(reset, closing.end());
    // The search stops at the reset and returns that position when nothing is found, so the check
    // fails if the shutter write is missing or comes only afterwards.
    EXPECT_NE(std::find(closing.begin(), reset, "wrb(4,0,0)"), reset);
    // Register 15 is also the last one in the start-up reset, so nothing may be sent to the board
    // once the reset is complete.
    EXPECT_EQ(closing.back(), "wreg(15, 0)");
}

// Stands outside the fixture, whose SetUp requires a board that answers and a handshake that
// succeeds.
TEST(BoardMissing, StartUpEndsWhenTheBoardCannotBeOpened) {
    ct_test::UsbioSim sim;  // its folder, with no board listening
    ct_test::WorkDir dir("brdm");
    ct_test::ControllerLauncher launcher(dir.file("root"));
    ct_test::ControllerOptions options;
    options.ini_sections = "[MIC]\nChassis Model = 4\n";
    // The board is tried once the client has sent INIT,XYZ.
    ASSERT_TRUE(launcher.start(options)) << launcher.error();
    int fd = ct_test::connect_loopback(launcher.port());
    ASSERT_GE(fd, 0);
    // The failure is reported in place of the handshake's usual lone backslash, so the client
    // learns of it before the controller exits.
    EXPECT_EQ(ct_test::init_handshake(fd),
              "!!400,0,Can not recover from system initialization failure. Check IC display and "
              "restart.\n\\");
    close(fd);
    int status = launcher.wait_exit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    // A failed start-up is told apart by its exit status: 255 here, against 0 when a running
    // controller loses its board.
    EXPECT_EQ(WEXITSTATUS(status), 255);
    std::string errors = launcher.errors();
    EXPECT_NE(errors.find("Failed to open LVIO device.\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("ERROR: unable to initialize the MIC I/O interface.\n"),
              std::string::npos)
        << errors;
}

}  // namespace
