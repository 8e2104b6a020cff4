// The motorized turret on the simulated controller's turret channel, the
// control unit on its simulated pty, the mirror turret's table and words,
// and the lens changer.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "board_env.hpp"
#include "ct_platform/timing.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/wait.hpp"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/lens.h"
#include "mc770/motor.h"
#include "mc770/mt.h"
#include "mc770/oly.h"
#include "mc770/qs.h"
#include "mc770/tty.h"
#include "mc770/turret.h"
#include "qs32/qs32.h"

namespace {

using Lines = std::vector<std::string>;

// Runs one command line the way the console would. The reply is cleared first, so what COM_Reply
// holds afterwards comes from this line and not from an earlier one. The return values are
// dropped; callers judge the result by COM_Reply.
void run(const std::string& line) {
    COM_vResetReply();
    COM_iParseCommand(line.c_str());
    COM_iDispatchCommand(&COM_Command, COM_PORT_CONSOLE);
}

// One command and the whole reply it must give. In the tables below a status of 0 goes with an
// accepted command and -1 with a refused one, whose text is the error message.
struct ReplyCase {
    const char* command;
    int status;
    const char* text;
};

// Runs the whole table before comparing anything, because the commands run with stdout and stderr
// captured and a failed EXPECT would print into the capture and be lost. The commands share the
// module state, so the order of the cases matters: a position query sees the moves made before it.
void expect_replies(const std::vector<ReplyCase>& cases) {
    std::vector<std::pair<int, std::string>> got;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        run(c.command);
        // The text is copied into a string here because the next run() resets COM_Reply.
        got.emplace_back(COM_Reply.status, COM_Reply.text);
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(got[i].first, cases[i].status) << cases[i].command;
        EXPECT_EQ(got[i].second, cases[i].text) << cases[i].command;
    }
}

// ---------------------------------------------------------------- turret motor

class Turret : public ::testing::Test {
  protected:
    // Called by the tests themselves instead of SetUp, since the simulated firmware and turret
    // differ from test to test. The hardware record is reset before quietstepSystem is set, as the
    // reset would otherwise undo the setting, and the peer must be running before qs_init() looks
    // for the controller.
    void start(const std::vector<std::string>& options) {
        IN_vResetHardware();
        g_controller = ControllerSettings{};
        IN_Hardware.quietstepSystem = 103;
        ASSERT_TRUE(peer_.start(options)) << peer_.error();
        ASSERT_EQ(qs_init(), 0);
        turret_.name = "Turret";
        turret_.channel = 11;
        // Counts the traffic of qs_init() as already read, so that the first power() call starts
        // with what the turret itself sends.
        skip_ = peer_.texts().size();
    }
    // The clock is cleared here and not at the end of the timeout test, so that it is also given
    // back when an assertion ends that test early.
    void TearDown() override {
        ct::timing::clear_test_clock();
        qs_exit();
    }
    // The power writes to the turret's output since the last call.
    Lines power() {
        Lines out;
        Lines all = peer_.texts(skip_);
        // Moves past everything received and not just the power writes, so a second call returns
        // nothing until the turret is driven again. Calling power() and ignoring the result is how
        // the tests drop earlier traffic.
        skip_ += all.size();
        for (const auto& l : all)
            if (l.rfind("PWR,11,", 0) == 0) out.push_back(l.substr(7));
        // The prefix "PWR,11," is seven characters long, so "PWR,11,-1.0000" is returned as
        // "-1.0000".
        return out;
    }
    // The positions logged where the drive stopped.
    Lines stops() {
        // Unlike power(), this reads the log from its start on every call and so returns the stops
        // of the whole test.
        Lines out;
        std::string log = peer_.log_text();
        size_t at = 0;
        while ((at = log.find("# turret 11 at ", at)) != std::string::npos) {
            // The marker "# turret 11 at " is 15 characters long, and the one character after it
            // is the position. A single digit is enough for positions 0 to 5.
            at += 15;
            out.push_back(log.substr(at, 1));
        }
        return out;
    }
    ct_test::SimPeer peer_{"sim_stage_motor", true};
    TurretMotor turret_;
    size_t skip_ = 0;
};

TEST_F(Turret, SensorSearchThenShorterWaySteps) {
    // The turret starts between two positions, so it reports -1 until initialize() has found the
    // sensor. One forward drive takes it from 3.5 on to 0, where 2.0000 and then 0.0000 end the
    // movement.
    start({"--firmware", "6.00", "--turret", "11=3.5"});
    EXPECT_EQ(turret_.position(), -1);
    ASSERT_EQ(turret_.initialize(), 0);
    EXPECT_FALSE(turret_.indexStepping);
    EXPECT_EQ(turret_.position(), 0);
    EXPECT_EQ(power(), (Lines{"1.0000", "2.0000", "0.0000"}));

    struct Move {
        int from, to;
        Lines drives;  // one drive per step, then the stop
    };
    // The sign of a drive is its direction, and with six positions the shorter way may pass
    // through 0. From 1 to 5 is four steps forward or two back, so two negative drives are
    // expected. From 1 to 4 is three steps either way; the tie goes in the direction of the plain
    // difference, so 1 to 4 runs forward and 4 to 1 runs back. The rows form a chain, each
    // starting where the one before ended.
    const Move moves[] = {
        {0, 1, {"1.0000", "2.0000", "0.0000"}},
        {1, 5, {"-1.0000", "-1.0000", "2.0000", "0.0000"}},
        {5, 1, {"1.0000", "1.0000", "2.0000", "0.0000"}},
        {1, 4, {"1.0000", "1.0000", "1.0000", "2.0000", "0.0000"}},
        {4, 1, {"-1.0000", "-1.0000", "-1.0000", "2.0000", "0.0000"}},
    };
    for (const auto& m : moves) {
        // An ASSERT, because after a broken link in the chain the drives of the later rows would
        // mean nothing.
        ASSERT_EQ(turret_.position(), m.from);
        EXPECT_EQ(turret_.moveTo(m.to), 0);
        EXPECT_EQ(turret_.position(), m.to);
        EXPECT_EQ(power(), m.drives) << m.from << " -> " << m.to;
    }
    // The first "0" comes from initialize(), and each move adds one entry. Positions that are
    // merely passed do not appear: 1 to 5 goes through 0 but logs just "5", so the drive is not
    // stopped between steps.
    EXPECT_EQ(stops(), (Lines{"0", "1", "5", "1", "4", "1"}));
}

TEST_F(Turret, UnknownPositionCountsAsMinusOne) {
    // There is no initialize() here. The simulated turret stands at 5, which on a ring of six is
    // the place just before 0 and so agrees with a count from -1. Three forward steps lead over 0
    // and 1 to 2, and the assumed and the real position meet.
    start({"--firmware", "6.00", "--turret", "11=5"});
    EXPECT_EQ(turret_.moveTo(2), 0);  // d = 3 from -1
    EXPECT_EQ(turret_.position(), 2);
    EXPECT_EQ(power(), (Lines{"1.0000", "1.0000", "1.0000", "2.0000", "0.0000"}));
    EXPECT_EQ(stops(), (Lines{"2"}));
}

TEST_F(Turret, PositionOutsideTheTurretMovesNothing) {
    start({"--firmware", "6.00", "--turret", "11=3.5"});
    ASSERT_EQ(turret_.initialize(), 0);
    // Drops the writes made by initialize(), so the empty result checked further down speaks for
    // the refused moves alone.
    power();
    testing::internal::CaptureStderr();
    // The values lie just above the range, just below it, and at the largest int. Each is refused
    // with 1 and one message on stderr, before any output is written and without touching the
    // known position.
    EXPECT_EQ(turret_.moveTo(6), 1);
    EXPECT_EQ(turret_.moveTo(-1), 1);
    EXPECT_EQ(turret_.moveTo(2147483647), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "6 is not a position of the Turret turret (0-5).\n"
              "-1 is not a position of the Turret turret (0-5).\n"
              "2147483647 is not a position of the Turret turret (0-5).\n");
    EXPECT_EQ(power(), Lines{});
    EXPECT_EQ(turret_.position(), 0);
}

TEST_F(Turret, OldFirmwareHomesWithTheHomeCommandAndStopsWithoutBrake) {
    start({"--turret", "11=4.5"});  // firmware 5.20
    ASSERT_EQ(turret_.initialize(), 0);
    EXPECT_TRUE(turret_.indexStepping);
    EXPECT_EQ(turret_.position(), 0);
    // Reads from skip_ without advancing it, because power() would keep the power writes and throw
    // the HOME line away. The power() call below then drops this traffic.
    Lines log = peer_.texts(skip_);
    EXPECT_NE(std::find(log.begin(), log.end(), "HOME,11"), log.end());
    power();
    EXPECT_EQ(turret_.moveTo(2), 0);
    // Two steps and a stop. With firmware 6.00 there is a 2.0000 between the last drive and the
    // 0.0000; with indexStepping set it is left out.
    EXPECT_EQ(power(), (Lines{"1.0000", "1.0000", "0.0000"}));
    EXPECT_EQ(turret_.position(), 2);
}

TEST_F(Turret, ASensorThatNeverReturnsTimesOutAfterTenSeconds) {
    // The turret starts on position 0 so that initialize() succeeds without needing the stuck
    // sensor. The first movement that depends on the sensor is then the step under test.
    start({"--firmware", "6.00", "--turret", "11=0", "--turret-stuck", "11"});
    ASSERT_EQ(turret_.initialize(), 0);  // already at 0: nothing moves
    ASSERT_EQ(turret_.position(), 0);
    power();
    // From here on time stands still until the test moves it, so the timeout is reached without
    // really waiting ten seconds.
    ct::timing::set_test_clock(1000000);
    // Releases the helper thread if step() returns without the drive ever having been switched on;
    // the join() below would otherwise have to sit out the wait.
    std::atomic<bool> done{false};
    // Ten seconds pass once the drive is on.
    std::thread clock([&] {
        ct_test::wait_until([&] {
            // Looks at the traffic without moving skip_, so the power() call at the end still sees
            // the complete sequence.
            for (const auto& l : peer_.texts(skip_))
                if (l == "PWR,11,1.0000") return true;
            return done.load();
        });
        // One millisecond more than ten seconds. It must not happen before the drive is on: if
        // step() took its start time after the jump, the clock would stand still from then on and
        // the timeout would never be reached.
        ct::timing::advance_test_clock(10001);
    });
    testing::internal::CaptureStderr();
    int result = turret_.step(1);
    std::string err = testing::internal::GetCapturedStderr();
    done = true;
    clock.join();
    EXPECT_EQ(result, 1);
    EXPECT_NE(err.find("Timeout while moving Turret\n"), std::string::npos) << err;
    // A failed step leaves the position at its old value, and the output still gets its 2.0000 and
    // 0.0000, so the motor is not left driving after a timeout.
    EXPECT_EQ(turret_.position(), 0);
    EXPECT_EQ(power(), (Lines{"1.0000", "2.0000", "0.0000"}));
}

// ---------------------------------------------------------------- control unit

class ControlUnit : public ::testing::Test {
  protected:
    void SetUp() override {
        device_test::root();
        MT_vReset();
        g_controller = ControllerSettings{};
    }
    // The unit is closed while its configuration is still in place, and the reset follows. The
    // capture keeps the messages of the close out of the test output.
    void TearDown() override {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        MT_iClose();
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        MT_vReset();
    }
    // Configures the unit on COM2 with the given mirrors and opens it.
    void open(const std::vector<std::string>& options, const std::string& mirrors = "") {
        ASSERT_TRUE(peer_.start(options)) << peer_.error();
        // The bind comes before the port table is built, so that COM2 in the table leads to the
        // simulated unit. In the other order the table would have been filled without it.
        peer_.bind_com_port(2);
        TTY_iInitPortTable();
        device_test::write_ini(
            "[Olympus Control Unit]\nMotorized Mirror Unit = 1\n"
            "Olympus Control Channel = 2\n" +
            mirrors);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ASSERT_EQ(MT_iReadConfig(), 0);
        int opened = MT_iInitialize();
        out_ = testing::internal::GetCapturedStdout();
        err_ = testing::internal::GetCapturedStderr();
        // Checked after both captures have ended, so that the failure message and the collected
        // stderr text reach the test output.
        ASSERT_EQ(opened, 0) << err_;
        // Type 1 is the control unit and type 2 the motorized turret. The tests that use open()
        // rely on the mirror commands going to the unit.
        ASSERT_EQ(MT_iTurretType(), 1);
    }
    ct_test::SimPeer peer_{"sim_control_unit"};
    std::string out_, err_;
};

// The first number of an entry is its turret position, counted from 0, and positions 1, 3 and 4
// hold no mirror. The entries mix commas, blanks and a tab because any of them may separate
// fields. Mirror3 stops after its name, and its missing numbers read as 0.
const char* const kMirrors =
    "[Mirror Turret Motor]\nNumber of Filters = 3\nMirror1 = 0, DAPI, 405, 450, 1\n"
    "Mirror2 = 2\tGFP 488 520 2\nMirror3 = 5,Cy5\n";

TEST_F(ControlUnit, OpensInRemoteModeAndMovesTheMirrorUnit) {
    // The unit counts its positions from 1 to 6 and the turret commands count from 0 to 5, so
    // starting at 3 makes MT_GET_POS answer 2.
    open({"--position", "3"}, kMirrors);
    EXPECT_NE(out_.find("  - Comm port 2 (192E2N)\n"), std::string::npos) << out_;
    EXPECT_NE(out_.find(" - Remote Mode enabled successfully.\n"), std::string::npos) << out_;
    // MIRROR takes the unit's own numbers, so 0 and 7 are refused, while MT_SET_POS takes turret
    // positions and its 1 goes out as "1MU 2". GET_MT gives the number of mirrors and then name,
    // three values and position for each: the position, first in the ini entry, comes last here.
    expect_replies({
        {"MT_GET_POS", 0, "2"},
        {"MIRROR,4", 0, ""},
        {"MIRROR,7", -1, "MIRROR: Unable to move to requested position (7)\n"},
        {"MIRROR,0", -1, "MIRROR: Unable to move to requested position (0)\n"},
        {"MIRROR", -1, "SYNTAX ERROR: use \"MIRROR,position\"\n"},
        {"MIRROR,x", -1, "SYNTAX ERROR: use \"MIRROR,position\"\n"},
        {"MT_SET_POS,1", 0, ""},
        {"MT_SET_POS", -1, "SYNTAX ERROR: use \"MT_SET_POS,position\"\n"},
        {"MT_SET_POS,9", -1, "MT_SET_POS: Unable to move to requested position (9)\n"},
        {"GET_MT", 0, "3,DAPI,405,450,1,0,GFP,488,520,2,2,Cy5,0,0,0,5;"},
    });
    // The unit's log is filled by another process, so the test waits for the fourth word before
    // comparing. The refused commands add nothing to the list: of the MIRROR and MT_SET_POS lines
    // just the two accepted ones reach the unit.
    ASSERT_TRUE(peer_.wait_count(4));
    EXPECT_EQ(peer_.texts(), (Lines{"1LOG IN", "1MU?", "1MU 4", "1MU 2"}));
}

TEST_F(ControlUnit, KeypadStepsGoToTheNextInstalledMirror) {
    open({"--position", "3"}, kMirrors);  // turret position 2
    testing::internal::CaptureStdout();
    // Stepping up from 2 skips 3 and 4, which have no mirror, and stops at 5. The way back goes to
    // 2 and then to 0.
    EXPECT_EQ(MT_iStepTurret(1), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Mirror: Cy5\n");
    EXPECT_EQ(MT_iGetPosition(), 5);
    testing::internal::CaptureStdout();
    MT_iStepTurret(-1);
    MT_iStepTurret(-1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Mirror: GFP\nMirror: DAPI\n");
    EXPECT_EQ(MT_iGetPosition(), 0);
    ASSERT_TRUE(peer_.wait_count(7));
    Lines moves;
    for (const auto& l : peer_.texts())
        if (l.rfind("1MU ", 0) == 0) moves.push_back(l);
    // The same three stops in the unit's own numbers, one higher than the turret positions: 5, 2
    // and 0 are sent as 6, 3 and 1.
    EXPECT_EQ(moves, (Lines{"1MU 6", "1MU 3", "1MU 1"}));
}

TEST_F(ControlUnit, PositionRepliesOutsideOneToSixAreInvalid) {
    struct Case {
        const char* reply;
        int position;
    };
    // The last two replies carry no readable number. They and the 0 all give -1 to the caller, and
    // the difference shows only in the error message.
    const Case cases[] = {{"1MU 6", 6}, {"1MU 0", -1}, {"1MU x", -1}, {"1MU", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // Every case needs its own peer because the reply is fixed when the peer starts; the
        // fixture's peer_ stays unused here.
        ct_test::SimPeer peer("sim_control_unit");
        ASSERT_TRUE(peer.start({"--query-reply", c.reply})) << peer.error();
        peer.bind_com_port(2);
        TTY_iInitPortTable();
        device_test::write_ini(
            "[Olympus Control Unit]\nMotorized Mirror Unit = 1\nOlympus Control Channel = 2\n");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Works on the OLY functions directly, below the turret layer, so the result is in the
        // unit's numbers and a 6 stays 6.
        OLY_iReadConfig();
        OLY_iOpen();
        int position = OLY_iGetCurrentMirrorPosition();
        OLY_iClose();
        testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(position, c.position);
        if (c.position < 0) {
            char expected[96];
            // The message names the number that was read: 0 for "1MU 0", and -1 where no number
            // could be read.
            std::snprintf(expected, sizeof expected,
                          "OLY_iGetCurrentMirrorPosition: invalid position (%d) received!\n",
                          std::string(c.reply) == "1MU 0" ? 0 : -1);
            EXPECT_NE(err.find(expected), std::string::npos) << err;
        }
    }
}

TEST_F(ControlUnit, RefusedRemoteModeFailsTheOpen) {
    // The steps of open() are repeated by hand because open() itself requires the initialization
    // to succeed.
    ASSERT_TRUE(peer_.start({"--bang"})) << peer_.error();
    peer_.bind_com_port(2);
    TTY_iInitPortTable();
    device_test::write_ini(
        "[Olympus Control Unit]\nMotorized Mirror Unit = 1\nOlympus Control Channel = 2\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    OLY_iReadConfig();
    EXPECT_EQ(OLY_iOpen(), 1);
    testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(" - Error: command error attempting to set Remote Mode.\n"),
              std::string::npos);
}

TEST_F(ControlUnit, WithoutAUnitNoPortIsTouched) {
    device_test::write_ini("[Olympus Control Unit]\n");
    ::setenv("MC770_COM2", "/nonexistent/port", 1);
    // The section lacks the key that enables the unit, and COM2 leads to a path that cannot be
    // opened. Any attempt to open it would fail and show up in the results or in the captured
    // stderr.
    TTY_iInitPortTable();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(MT_iReadConfig(), 0);
    EXPECT_EQ(MT_iInitialize(), 0);
    EXPECT_EQ(OLY_iOpen(), 0);
    // Asked directly, the OLY layer reports a move without a unit as an error, although opening
    // and closing without one succeed.
    EXPECT_EQ(OLY_iMoveMirrorToPosition(2), 1);
    EXPECT_EQ(OLY_iClose(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    ::unsetenv("MC770_COM2");
    EXPECT_NE(out.find(" - Olympus Control Unit is not configured.\n"), std::string::npos);
    EXPECT_NE(out.find(" - Motorized mirror turret information is not available.\n"),
              std::string::npos);
    // The whole of stderr is compared, not searched, so an extra message such as a failed port
    // open would be noticed.
    EXPECT_EQ(err, "OLY_iMoveMirrorToPosition: motorized mirror turret is not available!\n");
    EXPECT_EQ(TTY_iPortDescriptor(1), -1);
    // At the command level a missing turret is no error: MT_SET_POS succeeds without moving
    // anything, the position stays -1 and the mirror table is empty.
    expect_replies({
        {"MT_SET_POS,3", 0, ""},
        {"MT_GET_POS", 0, "-1"},
        {"GET_MT", 0, "0;"},
    });
}

// The motorized turret's failed move is the command's failure.
TEST(MotorizedTurret, SetPositionRepliesTheTurretsResult) {
    device_test::root();
    MT_vReset();
    IN_vResetHardware();
    g_controller = ControllerSettings{};
    IN_Hardware.quietstepSystem = 103;
    ct_test::SimPeer peer("sim_stage_motor", true);
    ASSERT_TRUE(peer.start({"--firmware", "6.00", "--turret", "11=3.5"})) << peer.error();
    ASSERT_EQ(qs_init(), 0);
    // The empty control unit section leaves the choice to "Motor Number", which selects the
    // motorized turret. "Number of Filters = 0" leaves the mirror table empty but does not limit
    // the moves: position 2 is accepted below.
    device_test::write_ini(
        "[Olympus Control Unit]\n[Mirror Turret Motor]\nMotor Number = 11\n"
        "Axis Name = Turret\nNumber of Filters = 0\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(MT_iReadConfig(), 0);
    EXPECT_EQ(MT_iTurretType(), 2);
    EXPECT_EQ(MT_iInitialize(), 0);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // The refused move to 9 must leave the turret at 0, where the initialization put it, so the
    // position is queried after each move.
    expect_replies({
        {"MT_SET_POS,9", -1, "MT_SET_POS: Unable to move to requested position (9)\n"},
        {"MT_GET_POS", 0, "0"},
        {"MT_SET_POS,2", 0, ""},
        {"MT_GET_POS", 0, "2"},
    });
    qs_exit();
    MT_vReset();
}

TEST_F(ControlUnit, MissingMirrorKeysReadAsDefaults) {
    // Mirror1 is absent although two filters are announced. It keeps its place as a BLANK entry
    // with zeros, so "Only" is still the second mirror.
    device_test::write_ini("[Mirror Turret Motor]\nNumber of Filters = 2\nMirror2 = 4,Only\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The result 1 reports the incomplete section, yet the table has been filled and GET_MT
    // answers from it.
    EXPECT_EQ(MT_iReadConfig(), 1);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find(" - Quietstep motor is not configured.\n"), std::string::npos);
    EXPECT_NE(err.find("[Mirror Turret Motor] stop information missing for \"Mirror1\".\n"),
              std::string::npos);
    expect_replies({{"GET_MT", 0, "2,BLANK,0,0,0,0,Only,0,0,0,4;"}});
    testing::internal::CaptureStdout();
    EXPECT_EQ(MT_iStepTurret(1), 0);  // no turret
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: No other mirror positions found (-1).\n");
}

// ---------------------------------------------------------------- lens changer

TEST(LensChanger, MovesOnlyWhenNotAtTheStop) {
    IN_vResetHardware();
    g_controller = ControllerSettings{};
    // With synchronous moves a LENS command comes back after the move has ended, so the position
    // can be checked right away.
    QS_vSetSynchronousMoves(1);
    IN_Hardware.emulated = 1;
    MotorInfo* m = LENS_pLensMotor();
    // The defaults go in first, since the assignments below replace some of them.
    QS_iSetMotorDefaults(m, 1);
    std::snprintf(m->name, sizeof m->name, "Lens");
    m->motionSource = 1;
    m->emulated = 1;
    m->gain = m->inverseGain = 1.0;
    m->minPosition = m->softMin = -1000;
    m->maxPosition = m->softMax = 1000;
    m->numStops = 2;
    // Static because the motor keeps a pointer to the array and belongs to the lens module, not to
    // this function. The third entry lies beyond numStops, so LENS,2 is refused although a value
    // is there.
    static double positions[3] = {100.0, 300.0, 0.0};
    m->stopPositions = positions;
    m->currentStop = 0;
    m->position = 0.0;  // off its stop: LENS,0 must not move it
    // Whether to move is decided by currentStop and not by the position: stop 0 lies at 100.0, but
    // the motor stays at 0.0 because the stop is already recorded as current.
    expect_replies({
        {"LENS,0", 0, ""},
        {"LENS", -1, "SYNTAX ERROR: use LENS,NUMBER"},
        {"LENS,2", -1, "Invalid lens number."},
        {"LENS,-1", -1, "Invalid lens number."},
    });
    EXPECT_DOUBLE_EQ(m->position, 0.0);
    expect_replies({{"LENS,1", 0, ""}});
    EXPECT_DOUBLE_EQ(m->position, 300.0);
    EXPECT_EQ(m->currentStop, 1);
    m->motionSource = 2;  // not motorized: recorded only
    expect_replies({{"LENS,0", 0, ""}});
    EXPECT_EQ(m->currentStop, 0);
    EXPECT_DOUBLE_EQ(m->position, 300.0);
    // Takes the test's own array out of the motor again, so that no later reading or freeing of
    // the lens configuration comes across memory it did not allocate.
    m->stopPositions = nullptr;
    m->numStops = 0;
}

// The lens table the cameras read: names, lens numbers, pixel sizes and
// apertures per resting position, and the moves of LENS to its locations.
TEST(LensChanger, ReadsItsRestingPositionsFromTheIni) {
    IN_vResetHardware();
    g_controller = ControllerSettings{};
    QS_vSetSynchronousMoves(1);
    IN_Hardware.emulated = 1;
    device_test::write_ini(
        "[Lens Motor]\nAxis Name = Lens\nMotor Number = 0\nMotion Source = Motorized\n"
        "Position Known = TRUE\nMinimum Position = -100\nMaximum Position = 3000\n"
        "Full Travel = 3100\nNumber of Resting Positions = 3\n"
        "Resting Position Names = 10x,20x 40x\nResting Position Value 1 = 10 20 40\n"
        "Resting Position Value 2 = 0.645\t0.3225 0.16125\n"
        "Resting Position Value 3 = 0.3 0.75 1.3\nResting Position Locations = 0 1000 2000\n");
    // The list may already hold motors, so the test checks that exactly one was added and that it
    // stands right behind the earlier ones.
    const int before = IN_Hardware.allList.count;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(LENS_iReadConfig(), 0);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    const MotorInfo* m = LENS_pGetLensMotor();
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->name, "Lens");
    // An ASSERT, because the loop below reads three entries from each of the stop tables.
    ASSERT_EQ(m->numStops, 3);
    const char* names[] = {"10x", "20x", "40x"};
    const double numbers[] = {10, 20, 40}, pixels[] = {0.645, 0.3225, 0.16125},
                 apertures[] = {0.3, 0.75, 1.3}, locations[] = {0, 1000, 2000};
    for (int s = 0; s < 3; ++s) {
        EXPECT_STREQ(m->stopNames[s], names[s]);
        EXPECT_DOUBLE_EQ(m->stopValues1[s], numbers[s]);
        EXPECT_DOUBLE_EQ(m->stopValues2[s], pixels[s]);
        EXPECT_DOUBLE_EQ(m->stopValues3[s], apertures[s]);
        EXPECT_DOUBLE_EQ(m->stopPositions[s], locations[s]);
    }
    ASSERT_EQ(IN_Hardware.allList.count, before + 1);
    EXPECT_EQ(IN_Hardware.allList.motors[before], m);
    // Lens numbers count from 0, so with three positions 2 is the last one and leads to location
    // 2000, while 3 is refused.
    expect_replies({{"LENS,2", 0, ""}, {"LENS,3", -1, "Invalid lens number."}});
    EXPECT_DOUBLE_EQ(m->position, 2000.0);
    EXPECT_EQ(m->currentStop, 2);
    LENS_vFreeConfig();

    // Fewer names than positions leave the rest unnamed; without "Axis Name"
    // there is no lens changer.
    device_test::write_ini(
        "[Lens Motor]\nAxis Name = Lens\nMotion Source = Manual\n"
        "Number of Resting Positions = 2\nResting Position Names = 10x\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(LENS_iReadConfig(), 0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(LENS_pGetLensMotor()->numStops, 2);
    EXPECT_STREQ(LENS_pGetLensMotor()->stopNames[1], "NoDetent");
    LENS_vFreeConfig();
    // The number of positions alone does not make a lens changer. The motor pointer is then null,
    // and the LENS command must answer even number 0 with an error instead of using it.
    device_test::write_ini("[Lens Motor]\nNumber of Resting Positions = 2\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(LENS_iReadConfig(), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(LENS_pGetLensMotor(), nullptr);
    expect_replies({{"LENS,0", -1, "Invalid lens number."}});
}

}  // namespace
