// The filter wheels as the controller's client sees them, on the simulated
// stage-motor controller's wheel mechanism: the wheels found and positioned
// at start-up, every filter word against one table, the filter sets in the
// INI, the speed test's stops, and a wheel whose reference switch is never
// reached.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ct_test/controller_ini.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/work_dir.hpp"

namespace {

using ct_test::ini::axis;
using ct_test::ini::wheel;

using ct_test::read_frame;
using ct_test::send_all;
using Lines = std::vector<std::string>;

// Stage X, Y, Z on 1..3; EX (index wheel, sets Standard and Quad) on 4, EM
// (homed on its switch) on 5, ND on 6.
std::string sections() {
    // The set names and the active set ID of 0 given here are what the test reads back:
    // GET_FILT_SET_INFO must list Standard and Quad, and the ID in the controller's INI must have
    // turned to 1 by the end of the first test. The channels 4, 5 and 6 must match the --wheel
    // options in start().
    return "[Stage Configuration]\nNumber of X Motors = 1\nNumber of Y Motors = 1\n"
           "Number of Z Motors = 1\n" +
           axis("X Axis Motor", "X", 1, 5000) + axis("Y Axis Motor", "Y", 2, 4000) +
           axis("Z Axis Motor", "Z", 3, 300) +
           "[Filter Wheel Configuration]\nNumber of ND Filter Wheels = 1\n"
           "Number of EX Filter Wheels = 1\nNumber of EM Filter Wheels = 1\n"
           "Number of EP Filter Wheels = 0\nNumber of Extra EX Filter Sets = 1\n"
           "Active EX Filter Set ID = 0\n" +
           wheel("Excitation Filter Wheel", "EX", 4, "10002", "DAPI FITC TRITC Cy5 GFP Open",
                 "400 490 555 650 488 600", "Filter Set Name = Standard\n") +
           "[Extra Excitation Filter Set 1]\nFilter Set Name = Quad\nLight Source Type = 100\n"
           "Number of Filters = 6\nFilter Names = Q1 Q2 Q3 Q4 Q5 Q6\n"
           "Filter Values 1 = 400 490 555 650 488 600\nFilter Pos = 0 1 2 3 4 5\n"
           "Home Position Offset = 0\n" +
           wheel("Emission Filter Wheel", "EM", 5, "10003", "DAPI FITC TRITC Cy5 x y",
                 "450 520 600 700 1 1") +
           wheel("Neutral Density Filter Wheel", "ND", 6, "10001", "100% ND0.5 ND1 ND2 ND3 Block",
                 "0 0.5 1 2 3 6");
}

// Each test calls start() itself instead of relying on a SetUp, so that it can add simulator
// options before the controller homes its wheels. After that the tests talk in command and reply
// pairs through ask() and look at the simulator's side through targets().
class FilterSession : public ::testing::Test {
  protected:
    void start(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> options = {"--wheel",       "4=6:0.3:0.1:2:5", "--wheel",
                                            "5=6:0.3:0.1:2", "--wheel",         "6=6:0.3:0.1:2"};
        // Extra options go behind the three wheels, so a test adds to the default set-up and does
        // not replace it.
        options.insert(options.end(), extra.begin(), extra.end());
        ASSERT_TRUE(sim_.start(options)) << sim_.error();
        // The simulator already runs at this point, because the controller positions the wheels on
        // it while it starts.
        launcher_ = std::make_unique<ct_test::ControllerLauncher>(dir_.file("root"));
        ct_test::ControllerOptions o;
        o.microscope_keys = "Quietstep System = 103";
        o.ini_sections = sections();
        ASSERT_TRUE(launcher_->start(o)) << launcher_->error();
        fd_ = ct_test::connect_loopback(launcher_->port());
        ASSERT_GE(fd_, 0);
        ASSERT_EQ(ct_test::init_handshake(fd_), "\\") << launcher_->errors();
        ASSERT_EQ(ask("SYNC,1;\\"), "\\") << launcher_->errors();
        // Moves made while homing are in the simulator's log by now; starting behind them keeps
        // them out of the first targets() call.
        skip_ = sim_.texts().size();
    }
    // The socket is closed before the controller goes. fd_ is still -1 when start() gave up before
    // connecting, and then there is nothing to close.
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
        launcher_.reset();
    }
    // Reads one reply frame per command, so a command that gives no frame would put later replies
    // out of step. The send is checked with EXPECT because gtest's ASSERT macros cannot be used in
    // a function that returns a value.
    std::string ask(const std::string& command) {
        EXPECT_TRUE(send_all(fd_, command));
        return read_frame(fd_, std::chrono::seconds(30));
    }
    // Targets of the absolute moves of `channel` since the last call.
    std::vector<double> targets(int channel) {
        // The mark moves past every line fetched, not just the matching ones: a call for channel 4
        // also uses up the moves of channels 5 and 6 logged so far.
        Lines all = sim_.texts(skip_);
        skip_ += all.size();
        std::vector<double> out;
        // The comma after the number ends the match, so channel 4 does not pick up a two-digit
        // channel that begins with 4. What follows is the target, and atof skips blanks in front
        // of it.
        std::string head = "MA," + std::to_string(channel) + ",";
        for (const auto& l : all)
            if (l.rfind(head, 0) == 0) out.push_back(std::atof(l.c_str() + head.size()));
        return out;
    }
    // Declared first and so destroyed last, after the simulator and the launcher, whose root
    // directory lies in it.
    ct_test::WorkDir dir_{"flts"};
    ct_test::SimPeer sim_{"sim_stage_motor", true};
    std::unique_ptr<ct_test::ControllerLauncher> launcher_;
    int fd_ = -1;
    size_t skip_ = 0;
};

// One row of the table: the reply must match in full, and the moves in number, order and value.
struct Exchange {
    const char* command;
    const char* reply;
    std::vector<double> ex;  // EX targets sent to the sim
};

TEST_F(FilterSession, WordsAnswerFromOneTable) {
    start();
    std::string poll = ask("?;\\");
    // Searched for within the poll, which may carry other entries. The four numbers have the order
    // of the F reply: ND, EX, EM, EP, here with EX and EM on filter 1.
    EXPECT_NE(poll.find("F,0,1,1,0;"), std::string::npos) << poll;
    EXPECT_EQ(poll.find("E,"), std::string::npos) << poll;
    // Called for its effect alone: it drops moves logged up to here, so that the first row sees
    // just its own.
    targets(4);
    // The rows share one controller and depend on their order. Targets are counted in stops and
    // may be negative: from stop 0, stop 5 of 6 is one step back, 5 - 6 = -1, instead of five
    // forward. NDEX,5,0 then brings EX from -1 to 0, and in the speed test 1 to -1 is two stops
    // instead of four. An empty list means that the EX wheel must not move, as for refused
    // commands and queries.
    const std::vector<Exchange> table = {
        {"EX,0;\\", "\\", {0.0}},
        {"EX,5;\\", "\\", {-1.0}},  // one stop back
        {"F;\\", "0,5,1,0\\", {}},
        {"EX,9;\\", "!9 is an invalid EX filter number.\n\\", {}},
        {"EX;\\", "!SYNTAX ERROR: use \"FILT,1,2,3,\"\n\\", {}},
        {"NDEX,5,0;\\", "\\", {0.0}},
        {"F;\\", "5,0,1,0\\", {}},
        {"GET_ACTV_FILT_SET;\\", "0,0,-1\\", {}},
        {"GET_FILT_SET_INFO;\\", "1,2,0,Standard,Quad,0,0\\", {}},
        {"SET_ACTV_FILT_SET,1,-1;\\",
         "!SYNTAX ERROR: use \"SET_ACTV_FILT_SET, ExFiltSetID, EmFiltSetID, EPFilterSetID\"\n\\",
         {}},
        {"SET_ACTV_FILT_SET,1,-1,-1;\\", "1,0,-1\\", {1.0}},
        {"GET_FILT_SET_INFO;\\", "1,2,1,Standard,Quad,0,0\\", {}},
        {"ROT,50;\\", "\\", {}},
        {"FILTSPDTST,0,-2,4;\\", "\\", {0.0, 1.0, -1.0, 1.0, -1.0}},  // stops 0, 1, 5, 1, 5
        {"F;\\", "5,5,1,0\\", {}},
    };
    for (const auto& e : table) {
        EXPECT_EQ(ask(e.command), e.reply) << e.command;
        std::vector<double> got = targets(4);
        // Must be an ASSERT: the loop below indexes both vectors by the size of the first.
        ASSERT_EQ(got.size(), e.ex.size()) << e.command;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], e.ex[i], 1e-3) << e.command;
    }
    // The set chosen by SET_ACTV_FILT_SET,1,-1,-1 has to reach the file while the controller is
    // still running; sections() wrote 0 there.
    std::string ini = ct_test::read_file(launcher_->ini_path());
    EXPECT_NE(ini.find("Active EX Filter Set ID = 1"), std::string::npos);
}

TEST_F(FilterSession, AWheelWhoseSwitchIsNeverReachedIsReportedAndRefused) {
    // Channel 5 is the EM wheel, which is homed on its switch; EX and ND keep their normal set-up.
    start({"--no-switch", "5"});
    std::string poll = ask("?;\\");
    EXPECT_NE(poll.find("E,901,3,Unable to initialize filter wheel.  Check installation and "
                        "reinitialize.\n;"),
              std::string::npos)
        << poll;
    // The -1 in third place marks the EM wheel as having no position, while ND and EX report 0 and
    // 1 as usual.
    EXPECT_EQ(ask("F;\\"), "0,1,-1,0\\");
    EXPECT_EQ(ask("EM,1;\\"), "!Unable to move filter wheels\n\\");
    // One failed wheel must not block the others, so EX still moves.
    EXPECT_EQ(ask("EX,2;\\"), "\\");
}

}  // namespace
