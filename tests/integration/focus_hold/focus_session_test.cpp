// The focus-hold board as the controller's client sees it: mc770_lv on
// 127.0.0.1 with the simulated focus-hold board, stage-motor controller
// (publishing its positions) and USB I/O board. Start-up and the board's
// commands, sweeps and the look-up table, focus held on the simulated
// specimen, the calibrations and the console watch.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/controller_ini.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/process.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"

namespace {

using ct_test::ini::axis;
using Lines = std::vector<std::string>;

// X, Y, Z on channels 1..3; Z travels -300..300 um.
std::string stage() {
    // Both launch() and rewrite_keys() put this text into the ini, so a rewritten file describes
    // the same stage. The channel given to axis() ties the tests together: Z is channel 3, the
    // number stage_z() looks for and the 3 in the "MA,3," lines of the calibration test.
    return "[Stage Configuration]\nNumber of X Motors = 1\nNumber of Y Motors = 1\n"
           "Number of Z Motors = 1\n" +
           axis("X Axis Motor", "X", 1, 5000) + axis("Y Axis Motor", "Y", 2, 4000) +
           axis("Z Axis Motor", "Z", 3, 300);
}

// The board's focus signal (its defaults) as the controller's windows see it.
double window_level(int window, double z) {
    // The windows by rank: the entry at index rank - 1 is the window of that rank, so window 3 has
    // rank 1 and window 2 has rank 10. The search below has no end check and needs a window from 0
    // to 9.
    const int order[10] = {3, 7, 4, 9, 0, 8, 1, 6, 5, 2};
    int rank = 1;
    while (order[rank - 1] != window) ++rank;
    // Each rank peaks at its own Z, 1.5 apart: rank 1 at 6.75, rank 10 at -6.75. For window 8
    // (rank 6) at Z 0, d is 0.75, the exponential about 0.969 and the truncated result 3117.
    double d = z - (5.5 - rank) * 1.5;
    return std::trunc(10 + 200 + 3000 * std::exp(-d * d / 18.0));
}

// Runs one controller per test against the simulated peers and talks to it over a loopback socket.
// Tests check three sides of a command: the reply from ask(), what the peers received
// (board_commands(), stage_.texts()) and where the simulated stage ended (stage_z()).
class FocusSession : public ::testing::Test {
  protected:
    // Starts the peers and the controller ("Type" 1 with `keys`), then waits
    // for the handshake.
    void start(const std::string& keys = "", const Lines& board_options = {}) {
        ASSERT_TRUE(usbio_.start()) << usbio_.error();
        // The stage sim writes its positions to this file and the board sim is given the same path
        // below. That link is what makes a Z move change the simulated focus signal, so both
        // options must name one file.
        ASSERT_TRUE(stage_.start({"--state-file", state_file()})) << stage_.error();
        Lines options = {"--stage-state", state_file()};
        options.insert(options.end(), board_options.begin(), board_options.end());
        ASSERT_TRUE(focus_.start(options)) << focus_.error();
        // The controller comes last because its start-up already talks to the board, and the tests
        // compare that first list of commands.
        launch("Type = 1\n" + keys);
    }
    // Called directly, without start(), by the test that runs with no board. `focus_keys` must
    // then hold the "Type" line itself, since nothing adds it here.
    void launch(const std::string& focus_keys) {
        launcher_ = std::make_unique<ct_test::ControllerLauncher>(dir_.file("root"));
        options_.microscope_keys = "Quietstep System = 103";
        options_.ini_sections =
            "[MIC]\nChassis Model = 4\n" + stage() + "[Steadyline Auto Focus]\n" + focus_keys;
        // The tests read the controller's console text through launcher_->console(), including
        // progress lines that end in a bare carriage return.
        options_.console_pty = true;
        ASSERT_TRUE(launcher_->start(options_)) << launcher_->error();
        fd_ = ct_test::connect_loopback(launcher_->port());
        ASSERT_GE(fd_, 0);
        ASSERT_EQ(ct_test::init_handshake(fd_), "\\") << launcher_->errors();
        ASSERT_EQ(ask("SYNC,1;\\"), "\\");
    }
    // Rewrites the focus-hold keys; the next SLIO_OPEN reads them.
    void rewrite_keys(const std::string& focus_keys) {
        // Replaces the whole section, so keys given to start() are gone unless repeated, "Type =
        // 1" among them.
        options_.ini_sections =
            "[MIC]\nChassis Model = 4\n" + stage() + "[Steadyline Auto Focus]\n" + focus_keys;
        // Passes the running controller's port again, so the new ini agrees with the connection
        // already open.
        launcher_->write_ini(options_, launcher_->port());
    }
    // Hangs up first, then drops the controller while the peers, which are members, still exist.
    // fd_ is still -1 when launch() failed before connecting.
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
        launcher_.reset();
    }
    // Returns one frame with its closing backslash, so a plain success compares equal to "\\". A
    // command that sends a second frame, such as SLIO_ZSWEEP, needs a read_frame() of its own
    // before the next ask(), or that frame would be taken for the next reply. The check on sending
    // is an EXPECT because ASSERT cannot be used in a function that returns a value.
    std::string ask(const std::string& command,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        EXPECT_TRUE(ct_test::send_all(fd_, command));
        return ct_test::read_frame(fd_, timeout);
    }
    // An absolute Z move; the reply goes out before the stage stopped, so a
    // second command waits for the end of the move.
    void move_z(double z) {
        char command[64];
        std::snprintf(command, sizeof command, "AZ,%g;\\", z);
        EXPECT_EQ(ask(command), "\\") << command;
        EXPECT_EQ(ask("RP,Z;\\").rfind("Z,", 0), 0u);
    }
    std::string state_file() const { return stage_.folder() + "/stage.state"; }
    // The stage sim's Z (channel 3) from its state file.
    double stage_z() const {
        // Opened anew on each call, so the value is the one in the file at that moment.
        std::ifstream in(state_file());
        int channel;
        double position;
        while (in >> channel >> position)
            if (channel == 3) return position;
        // With no file or no channel 3 the result is NaN, which fails any EXPECT_NEAR instead of
        // passing for a position.
        return NAN;
    }
    // The commands the board sim has received, without the first `skip`. Tests note the size
    // before an action and pass it here to see what came after.
    Lines board_commands(size_t skip = 0) const { return focus_.texts(skip); }
    std::string root_file(const std::string& name) const { return dir_.file("root/" + name); }

    // Declared first, so it is destroyed last, after the peers and the launcher whose root folder
    // lies in it.
    ct_test::WorkDir dir_{"fh"};
    ct_test::UsbioSim usbio_;  // its socket folder is every peer's
    ct_test::SimPeer stage_{"sim_stage_motor"};
    ct_test::SimPeer focus_{"sim_focus_hold"};
    // Kept after the launch so that rewrite_keys() changes the focus-hold section and leaves the
    // other options as they were.
    ct_test::ControllerOptions options_;
    std::unique_ptr<ct_test::ControllerLauncher> launcher_;
    int fd_ = -1;
};

// Copies up to and including the first `last`. If it never occurs the whole list comes back, and
// the comparison then fails showing what was sent.
Lines commands_until(const Lines& all, const std::string& last) {
    Lines out;
    for (const auto& c : all) {
        out.push_back(c);
        if (c == last) break;
    }
    return out;
}

// Velocity 30 appears in the list as SBV,1,61440, which is 30 * 2048; the test at velocity 40
// expects the same list without that line.
TEST_F(FocusSession, StartUpSendsTheStartListAndWaitsForTheWheel) {
    start("Velocity = 30\n");
    Lines sent = board_commands();
    // Limited to the commands present, so a short list fails the comparison below instead of
    // reading past its end.
    Lines head(sent.begin(), sent.begin() + std::min<size_t>(sent.size(), 7));
    EXPECT_EQ(head,
              (Lines{"AF,1", "AFC", "AFI,3000", "SBV,1,61440", "BME,1", "SYSINF,1", "GBV,1"}));
    // Polled until stable: more than five stable readings in a row.
    size_t polls = std::count(sent.begin(), sent.end(), "GBRV,1");
    EXPECT_GE(polls, 6u) << ::testing::PrintToString(sent);
    EXPECT_NE(launcher_->console().find(" - Brushless motor stable in "), std::string::npos);
    // The rows share one session and run in order: SLIO_INFO answers differently before and after
    // the first SLIO_OPEN, so moving a row changes what the later ones should get.
    const std::pair<const char*, const char*> table[] = {
        {"SLIO_INFO;\\", "1,FH-SIM 1.0\\"},
        {"SLIO_CMD,GBV,1;\\", "\\"},
        {"SLIO_OPEN,sim;\\", "\\"},
        {"SLIO_INFO;\\", "1,~3.141\\"},
        {"SLIO_OPEN;\\", "\\"},
        {"SLIO_INFO;\\", "1,~3.141\\"},
    };
    for (const auto& [command, reply] : table) EXPECT_EQ(ask(command), reply) << command;
    // The pass-through line went out with its carriage return: the board
    // answered it instead of refusing an unterminated command.
    Lines after = board_commands();
    EXPECT_EQ(after[after.size() - 1], "GBV,1");
    EXPECT_NE(launcher_->console().find("SLIO request: GBV,1\r\nSLIO response: ~61440"),
              std::string::npos)
        << launcher_->console();
}

TEST_F(FocusSession, VelocityAtTheLimitSendsNoWheelVelocityAndOldFirmwareOpens) {
    start("Velocity = 40\n", {"--old-firmware", "--flat"});
    Lines sent = board_commands();
    // Cut at the first GBRV because what follows the first poll is not part of this check.
    EXPECT_EQ(commands_until(sent, "GBRV,1"),
              (Lines{"AF,1", "AFC", "AFI,3000", "BME,1", "SYSINF,1", "GBV,1", "GBRV,1"}));
    EXPECT_NE(launcher_->errors().find(" - Invalid return from GBRV, old firmware.\n"),
              std::string::npos);
    EXPECT_EQ(ask("SLIO_INFO;\\"), "1,FH-SIM 1.0\\");
    // A trace without pulses has no centre.
    EXPECT_EQ(ask("SLIO_CAL_WHEEL;\\"), "!Unable to find center\\");
}

TEST_F(FocusSession, SweepWritesTheCurveAndReadsItBack) {
    start();
    // The range rises while the step is -1, and the sweep still runs upwards: the checks below
    // expect 20 samples starting at -10 in steps of 1, so the last is at 9 and the end value 10 is
    // not taken.
    EXPECT_EQ(ask("SLIO_ZSWEEP,-10,10,-1,run1;\\"), "\\");
    // The stream of progress is a second frame after the plain reply. Reading it to its final "E"
    // also means the sweep is over before the stage and the file are checked.
    std::string stream = ct_test::read_frame(fd_, std::chrono::seconds(60));
    EXPECT_EQ(stream.rfind("SPC,2;PC,", 0), 0u) << stream;
    EXPECT_NE(stream.find("PC,100;E\\"), std::string::npos) << stream;
    EXPECT_EQ(stream.substr(stream.size() - 2), "E\\");
    EXPECT_NEAR(stage_z(), 0.0, 1e-9);
    std::string sweep = root_file("data/slio/run1W.csv");
    std::string log = dir_.file("check.log");
    int status = ct_test::run_program({"/usr/bin/python3", SWEEP_CHECK, sweep, "-10", "1", "20",
                                       "200", "3000", "3", "1.5", "0", "10"},
                                      log);
    EXPECT_EQ(status, 0) << ct_test::read_file(log);
    const std::pair<const char*, const char*> table[] = {
        {"SLIO_READSWEEP,run1;\\", "\\"},
        {"SLIO_LUT_FIND,run1;\\", "1\\"},
        {"SLIO_ZSWEEP,-10,10,1,../x;\\", "!SLIO: ../x is not a valid sweep id.\n\\"},
        {"SLIO_LUT_FIND,../run1;\\", "!SLIO: ../run1 is not a valid sweep id.\n\\"},
        {"SLIO_ZSWEEP,1,2;\\", "!SYNTAX ERROR: use \"SLIO_ZSWEEP,zBegin,zEnd,dz,sweep_id\"\n\\"},
    };
    for (const auto& [command, reply] : table) EXPECT_EQ(ask(command), reply) << command;
    EXPECT_NE(launcher_->console().find("Read 20 samples from run1\n"), std::string::npos);
    // An id is part of the file name data/slio/<id>W.csv, so "../x" would have landed here, one
    // folder up. The refusal must leave nothing behind.
    EXPECT_NE(access(root_file("data/xW.csv").c_str(), F_OK), 0);
}

TEST_F(FocusSession, SweepThatCannotEndIsRefusedBeforeItWrites) {
    start();
    // Each row fails for a different reason: a zero step, a step count near 1e300, and two million
    // steps against the limit of 20000. In the last row doubles are 16 apart, so adding 1 to 1e17
    // gives 1e17 again and a loop on Z would not advance.
    const std::pair<const char*, const char*> table[] = {
        {"SLIO_ZSWEEP,0,5,0,still;\\",
         "!SLIO_ZSWEEP: zBegin, zEnd and dz must be numbers and dz not 0.\n\\"},
        {"SLIO_ZSWEEP,0,1,1e-300,still;\\",
         "!SLIO_ZSWEEP: 0 to 1 by 1e-300 takes more than 20000 steps.\n\\"},
        {"SLIO_ZSWEEP,-1e6,1e6,1,still;\\",
         "!SLIO_ZSWEEP: -1e+06 to 1e+06 by 1 takes more than 20000 steps.\n\\"},
        // A step that does not change Z at all this far out.
        {"SLIO_ZSWEEP,1e17,1.00000000000001e17,1,still;\\",
         "!SLIO_ZSWEEP: 1e+17 to 1e+17 by 1 takes more than 20000 steps.\n\\"},
    };
    for (const auto& [command, reply] : table) EXPECT_EQ(ask(command), reply) << command;
    // A subnormal step as well (its text is the C library's).
    EXPECT_EQ(ask("SLIO_ZSWEEP,0,1,1e-320,still;\\").rfind("!SLIO_ZSWEEP: 0 to 1 by ", 0), 0u);
    // Refusal has to come before any work: no curve, no raw sweep file and no trace asked of the
    // board. The VERSION request then shows that the controller still answers.
    EXPECT_NE(access(root_file("data/slio/stillW.csv").c_str(), F_OK), 0);
    EXPECT_NE(access(root_file("data/slio/rawSweep.csv").c_str(), F_OK), 0);
    const Lines sent = board_commands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "SEND_TRACE"), 0);
    EXPECT_NE(ask("VERSION;\\").rfind("!", 0), 0u);
}

TEST_F(FocusSession, LongSweepStopsWhenTheClientAborts) {
    start();
    // 400 um in steps of 0.1 is 4000 steps, within the limit of 20000 but long enough to be
    // interrupted after a few traces.
    EXPECT_EQ(ask("SLIO_ZSWEEP,-200,200,0.1,still;\\"), "\\");
    size_t before = board_commands().size();
    ASSERT_TRUE(ct_test::wait_until([&] {
        Lines sent = board_commands(before);
        return std::count(sent.begin(), sent.end(), "SEND_TRACE") >= 4;
    }));
    // The abort is a bare X with no terminator. The stream then ends in "SE" instead of "E", no
    // curve file is left, and the look-up finds no table of that id.
    ASSERT_TRUE(ct_test::send_all(fd_, "X"));
    EXPECT_EQ(ct_test::read_frame(fd_), "SE\\");
    EXPECT_NE(access(root_file("data/slio/stillW.csv").c_str(), F_OK), 0);
    EXPECT_EQ(ask("SLIO_LUT_FIND,still;\\"), "0\\");
}

TEST_F(FocusSession, IdleBoardRefusesTracesUntilRestarted) {
    start();
    size_t before = board_commands().size();
    EXPECT_EQ(ask("IDLE;\\"), "\\");
    // The next service pass sends the stop list.
    ASSERT_TRUE(ct_test::wait_until([&] {
        // AF,0 is the last command of the stop list, so once it is there the exact comparison
        // below sees the complete list.
        Lines sent = board_commands(before);
        return std::find(sent.begin(), sent.end(), "AF,0") != sent.end();
    })) << ::testing::PrintToString(board_commands(before));
    EXPECT_EQ(board_commands(before), (Lines{"BME,0", "AFI,0", "AF,0"}));
    // The reply is a bare refusal without text; the reason goes to the controller's error output,
    // checked next.
    EXPECT_EQ(ask("SLIO_CAL_WHEEL;\\"), "!\\");
    EXPECT_NE(launcher_->errors().find("SLIO SEND_TRACE Failed: Steadyline is idle.\n"),
              std::string::npos)
        << launcher_->errors();
}

TEST_F(FocusSession, MaintainBringsTheStageBackToTheSetPoint) {
    start("", {"--noise", "2"});
    // Stores the focus signal at Z 0 as set point 0, without moving the stage; the later commands
    // measure against it.
    EXPECT_EQ(ask("SLIO_SET,0,1.0;\\"), "\\");
    EXPECT_NEAR(stage_z(), 0.0, 1e-9);
    move_z(3);
    EXPECT_NEAR(stage_z(), 3.0, 1e-9);
    std::string reply = ask("SLIO_MAINTAIN,0,0.05,10;\\");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(reply, m, std::regex(R"((-?\d+\.\d{6}),(\d+)\\)"))) << reply;
    EXPECT_GE(std::stoi(m[2]), 1);
    EXPECT_NEAR(stage_z(), 0.0, 0.5);
    // The first number is the distance moved, not the remaining error: starting from 3 and ending
    // at 0.1 it would read -2.9.
    EXPECT_NEAR(std::stod(m[1]), stage_z() - 3.0, 1e-3);

    // The drift estimate without moving: one value, then statistics.
    move_z(1);
    reply = ask("SLIO_MEASURE,0,3;\\");
    ASSERT_TRUE(std::regex_match(
        reply, m,
        std::regex(R"(avg,(-?\d+\.\d+),min,(-?\d+\.\d+),max,(-?\d+\.\d+),stddev,(\d+\.\d+)\\)")))
        << reply;
    EXPECT_NEAR(std::stod(m[1]), 1.0, 0.5);
    EXPECT_LE(std::stod(m[2]), std::stod(m[1]));
    EXPECT_GE(std::stod(m[3]), std::stod(m[1]));
    EXPECT_NEAR(stage_z(), 1.0, 1e-9);

    // Beyond the move limit nothing moves.
    EXPECT_EQ(ask("SLIO_SET_MOVE_LIMIT,2;\\"), "\\");
    // The stage is now 3 from the set point with a limit of 2, so the correction is refused. The
    // reply is still a normal one, with a count of 0 as its second number.
    move_z(3);
    reply = ask("SLIO_MAINTAIN,0,0.05,3;\\");
    EXPECT_TRUE(std::regex_match(reply, std::regex(R"(-?\d+\.\d{6},0\\)"))) << reply;
    EXPECT_NEAR(stage_z(), 3.0, 1e-9);
    EXPECT_NE(launcher_->console().find("Move Limit Exceeded start 0.000000, position 3.000000, "
                                        "limit 2.000000\n"),
              std::string::npos);
}

TEST_F(FocusSession, LookUpMoveReturnsToTheSetPointWithBothMethods) {
    start();
    ASSERT_EQ(ask("SLIO_ZSWEEP,-10,10,1,lut;\\"), "\\");
    ct_test::read_frame(fd_, std::chrono::seconds(60));
    EXPECT_EQ(ask("SLIO_SET,0,1.0;\\"), "\\");
    // The first pass uses the ini as start() wrote it, without a LUT Method line; the second sets
    // method 0 and reopens. Sweep and set point are not repeated, so they have to survive the
    // reopening.
    for (int method : {1, 0}) {
        if (method == 0) {
            rewrite_keys("Type = 1\nLUT Method = 0\n");
            ASSERT_EQ(ask("SLIO_OPEN;\\"), "\\");
        }
        move_z(5);
        std::string reply = ask("SLIO_LUT_MOVE;\\");
        EXPECT_TRUE(std::regex_match(reply, std::regex(R"(-5\.000000,\d+\\)"))) << reply;
        EXPECT_NEAR(stage_z(), 0.0, 0.5) << "method " << method;
    }
}

TEST_F(FocusSession, CalibrationsFindTheBoardsOffsets) {
    start("", {"--wheel-offset", "37", "--window-offset", "4"});
    // Far from focus every pulse is equally high.
    move_z(100);
    // At Z 100 the exponential in window_level() is practically zero, which leaves 210 for each
    // window, so no pulse stands out by focus while the wheel is calibrated.
    EXPECT_EQ(ask("SLIO_CAL_WHEEL;\\"), "\\");
    std::string log = dir_.file("ini.log");
    // strict=False accepts repeated sections and keys, and interpolation=None keeps a percent sign
    // literal. print() adds the newline that the expected values end in.
    std::string script =
        "import configparser,sys\n"
        "c=configparser.ConfigParser(strict=False,interpolation=None)\n"
        "c.read(sys.argv[1])\n"
        "print(c['Steadyline Auto Focus'][sys.argv[2]])\n";
    auto ini_value = [&](const char* key) {
        // Emptied before each run so that the value read back belongs to this key and not to an
        // earlier call.
        ct_test::write_file(log, "");
        ct_test::run_program({"/usr/bin/python3", "-c", script, launcher_->ini_path(), key}, log);
        return ct_test::read_file(log);
    };
    EXPECT_EQ(ini_value("Wheel Offset"), "37\n");
    // The new wheel offset takes effect with the next open.
    ASSERT_EQ(ask("SLIO_OPEN;\\"), "\\");
    size_t stage_before = stage_.texts().size();
    EXPECT_EQ(ask("SLIO_SET_WINDOW_OFFSET,30;\\"), "\\");
    EXPECT_NE(launcher_->console().find(") Best Offset: 4\n"), std::string::npos)
        << launcher_->console();
    EXPECT_EQ(ini_value("Window Offset"), "4\n");
    EXPECT_NEAR(stage_z(), 0.0, 1e-9);
    // Z from -30 to 30 in steps of 1 (each upward target first overshot by
    // the Z LMC of 1), then back to 0; a range of 15 still ends.
    auto targets = [&](size_t skip) {
        std::set<double> out;
        for (const std::string& line : stage_.texts(skip))
            if (line.rfind("MA,3,", 0) == 0) out.insert(std::atof(line.c_str() + 5));
        return out;
    };
    std::set<double> expected;
    // The upper bound is 31 because the last upward target, 30, is overshot by 1. The other
    // overshoots and the return to 0 fall on values already in the set.
    for (int z = -30; z <= 31; ++z) expected.insert(z);
    EXPECT_EQ(targets(stage_before), expected);
    stage_before = stage_.texts().size();
    EXPECT_EQ(ask("SLIO_SET_WINDOW_OFFSET,15;\\"), "\\");
    expected.clear();
    for (int z = -15; z <= 16; ++z) expected.insert(z);
    EXPECT_EQ(targets(stage_before), expected);
}

TEST_F(FocusSession, ConsoleWatchShowsTheBoardAndStops) {
    start();
    EXPECT_EQ(ask("SLIO_WATCHADC,1;\\"), "\\");
    // The ADC counter rises on the console line.
    ASSERT_TRUE(ct_test::wait_until([&] {
        return launcher_->console().find("         5  \r         6  \r") != std::string::npos;
    })) << launcher_->console();
    EXPECT_EQ(ask("SLIO_FINDFOCUS,1,5;\\"), "\\");
    size_t mark = board_commands().size();
    // MARK means nothing to the controller; it is passed through to the board's command list, and
    // its reply shows that client commands are still served while find-focus is on.
    EXPECT_EQ(ask("SLIO_CMD,MARK;\\"), "\\");
    // A few passes of the main loop take find-focus traces.
    ASSERT_TRUE(ct_test::wait_until([&] {
        Lines sent = board_commands(mark);
        return std::count(sent.begin(), sent.end(), "SEND_TRACE") >= 2;
    }));
    char expected[32];
    // At Z 0 window 8 has level 3117, and 3117 / 4096 * 100 gives "76.1".
    std::snprintf(expected, sizeof expected, "%.1f\\", window_level(8, 0.0) / 4096.0 * 100);
    EXPECT_EQ(ask("SLIO_FF_VAL;\\"), expected);
    EXPECT_EQ(ask("SLIO_FINDFOCUS,0;\\"), "\\");
    EXPECT_EQ(ask("SLIO_WATCH,1;\\"), "\\");
    mark = board_commands().size();
    ASSERT_TRUE(ct_test::wait_until([&] {
        Lines sent = board_commands(mark);
        return std::count(sent.begin(), sent.end(), "SEND_TRACE") >= 2;
    }));
    // Look-up position and correlation (no table yet), then the error
    // against set point 0, the peak rank and the contrast; the line reaches
    // the console after the trace that made it.
    EXPECT_TRUE(ct_test::wait_until([&] {
        return launcher_->console().find("\r     0.00 -1.000           ; ") != std::string::npos;
    })) << launcher_->console();
    EXPECT_EQ(ask("SLIO_WATCH,0;\\"), "\\");
    // Two markers after the watch is off: if a trace were still being taken between them, it would
    // stand between MARK1 and MARK2 in the board's list.
    EXPECT_EQ(ask("SLIO_CMD,MARK1;\\"), "\\");
    EXPECT_EQ(ask("SLIO_CMD,MARK2;\\"), "\\");
    Lines sent = board_commands();
    auto first = std::find(sent.begin(), sent.end(), "MARK1");
    ASSERT_NE(first, sent.end());
    EXPECT_EQ(Lines(first, sent.end()), (Lines{"MARK1", "MARK2"}));
}

TEST_F(FocusSession, TypeZeroLeavesTheModuleClosed) {
    ASSERT_TRUE(usbio_.start()) << usbio_.error();
    ASSERT_TRUE(stage_.start()) << stage_.error();
    // The board sim is not started here, so a controller with Type 0 has to come up without it.
    // SLIO_OPEN still answers with plain success, and it is SLIO_INFO's leading 0 that tells the
    // module is closed.
    launch("Type = 0\n");
    const std::pair<const char*, const char*> table[] = {
        {"SLIO_OPEN;\\", "\\"},
        {"SLIO_INFO;\\", "0,\\"},
        {"SLIO_LUT_MOVE;\\", "!SLIO device is not open.\n\\"},
        {"SLIO_WATCH;\\", "!SLIO device is not open.\n\\"},
    };
    for (const auto& [command, reply] : table) EXPECT_EQ(ask(command), reply) << command;
}

}  // namespace
