// The stage as the controller's client sees it, on the simulated stage-motor
// controller over USB and on the emulated motor system: moves and positions
// in the client's units, boundaries, limits, LMC and stop; a limit switch
// that shuts the controller down; a controller lost in the middle of a move;
// the stage start-up that finds the limits.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ct_test/controller_ini.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"

namespace {

using ct_test::ini::axis;

using ct_test::read_frame;
using ct_test::send_all;
using Lines = std::vector<std::string>;

// The length is given, so the string is these eight bytes whatever their values.
const std::string kAbortMark("\xFF\xFF\x01\x01\xFE\xFE\x02\x02", 8);

// X -5000..5000, Y -4000..4000, Z -300..300 on channels 1..3.
std::string stage(const std::string& x_extra = "", const std::string& y_extra = "",
                  int x_velocity = 40000) {
    // x_extra and y_extra add keys to one axis section. The X velocity reaches the motor
    // controller unchanged: 40000 shows up there as "WV1,1,40000.000000".
    return "[Stage Configuration]\nNumber of X Motors = 1\nNumber of Y Motors = 1\n"
           "Number of Z Motors = 1\n" +
           axis("X Axis Motor", "X", 1, 5000, x_extra, x_velocity) +
           axis("Y Axis Motor", "Y", 2, 4000, y_extra) + axis("Z Axis Motor", "Z", 3, 300);
}

// The parameter picks the backend: true runs against the simulated motor controller, false on the
// emulated motors. Replies are checked on both; what went over the wire can be checked with the
// sim alone, where motion() has a log to read.
class StageSession : public ::testing::TestWithParam<bool> {
  protected:
    bool simulated() const { return GetParam(); }
    // Starts the sim (simulated runs) and the controller, then waits for the
    // main loop with a round trip.
    void start(const std::vector<std::string>& sim_options = {},
               const std::string& sections = stage(), std::vector<std::string> args = {}) {
        if (simulated()) {
            ASSERT_TRUE(sim_.start(sim_options)) << sim_.error();
        }
        launcher_ = std::make_unique<ct_test::ControllerLauncher>(dir_.file("root"));
        ct_test::ControllerOptions options;
        options.args = args;
        options.microscope_keys = simulated() ? "Quietstep System = 103" : "Quietstep System = 0";
        options.ini_sections = sections;
        ASSERT_TRUE(launcher_->start(options)) << launcher_->error();
        fd_ = ct_test::connect_loopback(launcher_->port());
        ASSERT_GE(fd_, 0);
        ASSERT_EQ(ct_test::init_handshake(fd_), "\\") << launcher_->errors();
        ASSERT_EQ(ask("SYNC,1;\\"), "\\") << launcher_->errors();
        // Skips the lines of the start-up, so the first motion() returns what the test's own
        // commands caused.
        skip_ = simulated() ? sim_.texts().size() : 0;
    }
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
        launcher_.reset();
    }
    std::string ask(const std::string& command,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        EXPECT_TRUE(send_all(fd_, command));
        return read_frame(fd_, timeout);
    }
    // The moves and stops the sim received since the last call.
    Lines motion() {
        Lines out;
        if (!simulated()) return out;
        // texts(skip_) begins at the first line not yet seen, so skip_ grows by all the lines
        // returned, including those the filter below drops. Each line is reported once.
        Lines all = sim_.texts(skip_);
        skip_ += all.size();
        for (const auto& l : all)
            if (l.rfind("MA,", 0) == 0 || l.rfind("MR,", 0) == 0 || l[0] == 'S') out.push_back(l);
        return out;
    }
    ct_test::WorkDir dir_{"stg"};
    ct_test::SimPeer sim_{"sim_stage_motor", true};
    std::unique_ptr<ct_test::ControllerLauncher> launcher_;
    int fd_ = -1;
    size_t skip_ = 0;
};

struct Exchange {
    const char* command;
    const char* reply;
    std::vector<std::string> motion;  // sim lines (simulated runs only)
};

TEST_P(StageSession, ClientMovesReadsAndIsKeptInsideTheBoundaries) {
    start();
    // The rows build on each other: 100 and then 5 more give 105. An absolute move writes all
    // three axes, a relative one the axis it moves, and a relative move of 0 sends a stop. From X
    // 105 and Y 0, RXYZT aims at 5105 and -5000, outside both limits, and its refusal names both.
    // Refused rows have an empty motion list.
    const std::vector<Exchange> table = {
        {"AX,100;\\", "\\", {"MA,1,     100.000", "MA,2,       0.000", "MA,3,       0.000"}},
        {"RX,5;\\", "\\", {"MR,1,       5.000"}},
        {"C;\\", "105.000,0.000,0.000\\", {}},
        {"RP,X;\\", "X,105.000\\", {}},
        {"RX,0;\\", "\\", {"S1"}},
        {"AY,4500;\\", "!Unable to move outside of stage boundaries.\n\\", {}},
        {"AXY,0,-4500;\\", "!Unable to move outside of XY stage boundaries.\n\\", {}},
        {"RXY,5000,-5000;\\", "!Invalid move beyond minimum Y.\n.\n\\", {}},
        {"RXYZT,5000,-5000,0,1;\\", "!Invalid move beyond  max X\n min Y\n.\n\\", {}},
        {"GET_LIM;\\", "-5000.000,5000.000,-4000.000,4000.000,-300.000,300.000\\", {}},
        {"LMC,1,2;\\", "!SYNTAX ERROR: use \"LMC,new_lmc_mode\"\n\\", {}},
        {"RZ;\\", "!SYNTAX ERROR: use \"RZ,dz[,use_lmc,use_vcoords]\"\n\\", {}},
        {"AXYZ,-20,30,40;\\",
         "\\",
         {"MA,1,     -20.000", "MA,2,      30.000", "MA,3,      40.000"}},
        {"C;\\", "-20.000,30.000,40.000\\", {}},
        {"STOP_STAGE;\\", "\\", {"S1", "S2", "S3"}},
    };
    for (const auto& e : table) {
        EXPECT_EQ(ask(e.command), e.reply) << e.command;
        // motion() is empty on the emulated motors, so the comparison would fail there for each
        // row that moves.
        if (simulated()) {
            EXPECT_EQ(motion(), e.motion) << e.command;
        }
    }
}

TEST_P(StageSession, RotatedConversionChecksEveryStageAxis) {
    start({}, stage() +
                  "[Coordinate Conversion 1]\nTransform Type = 2\n"
                  "Camera Stage Angle = 45\n");
    // Virtual X 6000 is stage (4243, -4243): inside X, outside Y.
    EXPECT_EQ(ask("AX,6000;\\"), "!Unable to move outside of stage boundaries.\n\\");
    EXPECT_EQ(motion(), Lines{});
    // At 45 degrees 1000 becomes about (707, -707) on the stage, inside both axes. The position
    // then reads 1000,0 again: the client gets its own coordinates back, not the stage's.
    EXPECT_EQ(ask("AX,1000;\\"), "\\");
    EXPECT_EQ(ask("C;\\"), "1000.000,0.000,0.000\\");
}

TEST_P(StageSession, TimedMoveRestoresTheVelocityTables) {
    start();
    EXPECT_EQ(ask("RXYZT,100,-50,0,0.5;\\"), "\\");
    EXPECT_EQ(ask("C;\\"), "100.000,-50.000,0.000\\");
    if (!simulated()) return;
    // Once the stage stopped the main loop writes the tables back.
    EXPECT_TRUE(ct_test::wait_until([&] {
        Lines all = sim_.texts();
        // The whole log is counted, start-up included, so a single write could be the one from the
        // start. The second shows that the table was restored.
        return std::count(all.begin(), all.end(), "WV1,1,40000.000000") >= 2;
    })) << sim_.log_text();
}

TEST_P(StageSession, LimitSwitchStopsTheController) {
    // The sim's X travel ends at -3000 while the INI allows -5000. A move to -4000 therefore
    // passes the boundary check and runs into the switch.
    start({"--travel", "1=-3000:3000"},
          stage("Motor Type = 1\nMin Limit Switch = 1\nMax Limit Switch = 1\n"));
    if (!simulated()) {
        EXPECT_EQ(ask("AX,-4000;\\"), "\\");
        EXPECT_EQ(ask("C;\\"), "-4000.000,0.000,0.000\\");
        return;
    }
    // The move is acknowledged when it starts; the limit is met later and reported through the
    // frames below.
    EXPECT_EQ(ask("AX,-4000;\\"), "\\");
    std::string frames;
    // Other frames may come before "Q", so up to five are gathered.
    for (int i = 0; i < 5 && frames.find("Q\\") == std::string::npos; ++i)
        frames += read_frame(fd_, std::chrono::seconds(20));
    EXPECT_NE(frames.find("Q\\"), std::string::npos) << frames;
    int status = launcher_->wait_exit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_NE(launcher_->errors().find("X motor stopped at minimum limit.\n"), std::string::npos)
        << launcher_->errors();
}

// A cycle count past the bound is refused at once; a long run ends on the
// client's abort byte and says so.
TEST_P(StageSession, LifeTestIsBoundedAndEndsOnTheAbortByte) {
    start();
    // 1000001 is one past the bound. The counts are kept as text so that they appear in the reply
    // exactly as sent.
    for (const char* count : {"2147483647", "1000001", "-1"})
        EXPECT_EQ(ask(std::string("STG_LIFETEST,") + count + ";\\"),
                  std::string("!STG_LIFETEST: requested cycle count ") + count +
                      " is out of range (0,1000000).\n\\");
    EXPECT_EQ(motion(), Lines{});

    // The bound itself is accepted. The abort byte is held back until the console shows the test
    // running, so that it meets the run and not the command.
    ASSERT_TRUE(send_all(fd_, "STG_LIFETEST,1000000;\\"));
    ASSERT_TRUE(ct_test::wait_until([&] {
        return launcher_->console().find("Stage Life Test (max cycles=1000000") !=
               std::string::npos;
    })) << launcher_->console();
    ASSERT_TRUE(send_all(fd_, "X"));
    const std::string reply = read_frame(fd_);
    const std::string head = kAbortMark + "!STG_LIFETEST: life test aborted after ";
    EXPECT_EQ(reply.substr(0, head.size()), head) << reply;
    // The size is checked first, so that size() - 10 can't wrap below zero. " cycles.\n\\" has ten
    // characters; the cycle count before it varies from run to run and is not compared.
    EXPECT_TRUE(reply.size() > head.size() &&
                reply.compare(reply.size() - 10, 10, " cycles.\n\\") == 0)
        << reply;
    EXPECT_NE(launcher_->console().find("\nLife test finished.\n"), std::string::npos);
    // An ordinary command still answers, so the abort ended the life test and not the controller.
    EXPECT_EQ(ask("VERSION;\\").rfind("Instrument Controller Version", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Backends, StageSession, ::testing::Values(true, false),
                         [](const auto& info) {
                             return std::string(info.param ? "Simulated" : "Emulated");
                         });

// For the tests that make no sense without the sim's log or its mechanics. The suite is
// instantiated with true alone.
class SimStageSession : public StageSession {};

TEST_P(SimStageSession, LostControllerEndsTheWaitAndPollsStillAnswer) {
    // The low velocity keeps the move going for 3000 / 200 = 15 s, so that stopping the sim falls
    // in the middle of it.
    start({}, stage("", "", 200));
    EXPECT_EQ(ask("AX,3000;\\"), "\\");  // 15 s at 200 units/s
    sim_.stop();
    auto t0 = std::chrono::steady_clock::now();
    // The read may take 40 s, more than the 30 s allowed below, so a late answer is measured and
    // reported as late.
    std::string poll = ask("?;\\", std::chrono::seconds(40));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_FALSE(poll.empty());
    EXPECT_LT(seconds, 30.0);
    EXPECT_NE(launcher_->errors().find("QS_iWaitForMotors: no status from X motor for 10 s.\n"),
              std::string::npos)
        << launcher_->errors();
}

TEST_P(SimStageSession, MoveWithLmcGoesOutAndBackOnceStopped) {
    start({}, stage("LMC Enable = 1\nLMC Value = 20\n"));
    EXPECT_EQ(ask("L;\\"), "1\\");
    EXPECT_EQ(ask("GETXYZLMC;\\"), "20.000,0.000,0.000\\");
    EXPECT_EQ(ask("AX,100,1;\\"), "\\");
    EXPECT_EQ(ask("C;\\"), "100.000,0.000,0.000\\");
    // The LMC step goes 20 out and 20 back, which adds up to nothing: the position stays at 100.
    EXPECT_EQ(motion(), (Lines{"MA,1,     100.000", "MA,2,       0.000", "MA,3,       0.000",
                               "MR,1,      20.000", "MR,1,     -20.000"}));
    EXPECT_EQ(ask("AX,50;\\"), "\\");  // without use_lmc
    EXPECT_EQ(ask("C;\\"), "50.000,0.000,0.000\\");
    EXPECT_EQ(motion(), (Lines{"MA,1,      50.000", "MA,2,       0.000", "MA,3,       0.000"}));
}

TEST_P(SimStageSession, StartUpFindsTheLimitsAndCentresXY) {
    // X and Y get these keys, Z does not. The sim's travel is shorter than the INI's, so the
    // coarse move meets the low end of each axis.
    const std::string find =
        "Motor Type = 16384\nMin Limit Switch = 1\n"
        "Initialization Direction = -1\n";
    start({"--travel", "1=-3000:3000", "--travel", "2=-2000:2000"}, stage(find, find));
    Lines all = sim_.texts();
    // Gives the first place of a line, or all.size() when it is absent; the comparisons with the
    // size prove that a line is there at all.
    auto at = [&](const std::string& l) {
        return std::find(all.begin(), all.end(), l) - all.begin();
    };
    // The coarse move runs into the low ends, the position register takes the
    // minimum, and both axes go to their centre.
    ASSERT_LT(at("MR,1, -100000.000"), static_cast<long>(all.size())) << sim_.log_text();
    // The register takes the INI's minimum at the low end, and the centre follows from it: (-5000
    // + 5000) / 2 = 0. Written after the move to the centre, it would shift every later position.
    EXPECT_LT(at("MR,1, -100000.000"), at("WP,1,-5000.000000"));
    EXPECT_LT(at("WP,1,-5000.000000"), at("MA,1,       0.000"));
    EXPECT_LT(at("WP,2,-4000.000000"), at("MA,2,       0.000"));
    EXPECT_LT(at("MA,2,       0.000"), static_cast<long>(all.size()));
    EXPECT_NE(launcher_->console().find("Initializing XY stage coordinates...\n"),
              std::string::npos);
    EXPECT_EQ(launcher_->errors().find("ERROR"), std::string::npos) << launcher_->errors();
    EXPECT_EQ(ask("C;\\"), "0.000,0.000,0.000\\");
}

INSTANTIATE_TEST_SUITE_P(Usb, SimStageSession, ::testing::Values(true),
                         [](const auto&) { return std::string("Simulated"); });

}  // namespace
