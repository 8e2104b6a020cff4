// The light source follows the active excitation filter set, as the client
// sees it: with the light engine's set active, opening illumination shutter
// 1 switches the light engine; with the arc lamp's set, the board's shutter.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ct_test/controller_ini.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"

namespace {

using ct_test::read_frame;
using ct_test::send_all;
using ct_test::ini::axis;
using ct_test::ini::wheel;
using Lines = std::vector<std::string>;

// Under the arc lamp illumination shutter 1 is the board's channel 1, under
// the light engine the engine itself. The EX wheel's standard set is an arc
// lamp set, its extra set 1 a light-engine set.
std::string sections() {
    // The extra EX set carries light source type 101, the type of illumination shutter 2, while
    // shutter 1 has 100. Axes take channels 1 to 3 and wheels 4 to 6; the sim options in SetUp()
    // have to name the same wheel channels.
    return "[MIC]\nChassis Model = 4\n"
           "[Solid State Illumination]\nType = 4\nControl Channel = 1\nTTL Port = 0\n"
           "[Shutter Configuration]\nNumber of Illumination Shutters = 2\n"
           "Number of Emission Shutters = 1\n"
           "[Illumination Shutter 1]\nShutter Name = Arc\nController Type = 4\nChannel = 1\n"
           "Light Source Type = 100\nShutter Control Type = 4\nHold Voltage = 12\n"
           "[Illumination Shutter 2]\nShutter Name = LE\nController Type = 2\nChannel = 1\n"
           "Light Source Type = 101\n"
           "[Emission Shutter 1]\nShutter Name = Camera\nController Type = 4\nChannel = 2\n"
           "Light Source Type = 110\nShutter Control Type = 2\n"
           "[Stage Configuration]\nNumber of X Motors = 1\nNumber of Y Motors = 1\n"
           "Number of Z Motors = 1\n" +
           axis("X Axis Motor", "X", 1, 5000) + axis("Y Axis Motor", "Y", 2, 4000) +
           axis("Z Axis Motor", "Z", 3, 300) +
           "[Filter Wheel Configuration]\nNumber of ND Filter Wheels = 1\n"
           "Number of EX Filter Wheels = 1\nNumber of EM Filter Wheels = 1\n"
           "Number of EP Filter Wheels = 0\nNumber of Extra EX Filter Sets = 1\n"
           "Active EX Filter Set ID = 0\n" +
           wheel("Excitation Filter Wheel", "EX", 4, "10002", "A B C D E F", "1 2 3 4 5 6",
                 "Filter Set Name = Standard\n") +
           "[Extra Excitation Filter Set 1]\nFilter Set Name = Engine\nLight Source Type = 101\n"
           "Number of Filters = 6\nFilter Names = L1 L2 L3 L4 L5 L6\n"
           "Filter Values 1 = 1 2 3 4 5 6\nFilter Pos = 0 1 2 3 4 5\n"
           "Home Position Offset = 0\nSSI Protocol = 1\n" +
           wheel("Emission Filter Wheel", "EM", 5, "10003") +
           wheel("Neutral Density Filter Wheel", "ND", 6, "10001");
}

// Three peers stand around the controller: the I/O board, the light engine and the stage-motor
// controller that turns the wheels. The test tells which light source was switched by comparing
// the logs of the board and the engine after the same client command.
class LightSourceSession : public ::testing::Test {
  protected:
    // All peers are up, and the engine is bound to its port, before the controller is launched,
    // because its start-up already has to find them.
    void SetUp() override {
        ASSERT_TRUE(board_.start()) << board_.error();
        ASSERT_TRUE(engine_.start()) << engine_.error();
        engine_.bind_com_port(1);
        // Channels 4, 5 and 6 are the EX, EM and ND wheels of sections(), each with six filters.
        ASSERT_TRUE(stage_.start(
            {"--wheel", "4=6:0.3:0.1:2:5", "--wheel", "5=6:0.3:0.1:2", "--wheel", "6=6:0.3:0.1:2"}))
            << stage_.error();
        launcher_ = std::make_unique<ct_test::ControllerLauncher>(dir_.file("root"));
        ct_test::ControllerOptions options;
        options.microscope_keys = "Quietstep System = 103";
        options.ini_sections = sections();
        ASSERT_TRUE(launcher_->start(options)) << launcher_->error();
        fd_ = ct_test::connect_loopback(launcher_->port());
        ASSERT_GE(fd_, 0);
        ASSERT_EQ(ct_test::init_handshake(fd_), "\\") << launcher_->errors();
    }
    void TearDown() override {
        // The connection is closed first, then the controller ends while the simulated peers,
        // which are members, are still there.
        if (fd_ >= 0) close(fd_);
        launcher_.reset();
    }
    std::string ask(const std::string& command) {
        EXPECT_TRUE(send_all(fd_, command));
        return read_frame(fd_, std::chrono::seconds(30));
    }
    // The board's writes of shutter channel 1 since `mark`.
    Lines shutter_writes(size_t mark) {
        // The mark counts commands, as commands().size() gives it, and not raw log lines. Texts
        // are enough here, since the test compares values and order but no times.
        Lines out;
        for (const std::string& c : board_.command_texts(mark))
            if (c.rfind("wrb(4,0,", 0) == 0) out.push_back(c);
        return out;
    }
    ct_test::UsbioSim board_;
    ct_test::SimPeer engine_{"sim_light_engine"};
    ct_test::SimPeer stage_{"sim_stage_motor"};
    ct_test::WorkDir dir_{"lsrc"};
    std::unique_ptr<ct_test::ControllerLauncher> launcher_;
    int fd_ = -1;
};

TEST_F(LightSourceSession, ShutterOneFollowsTheActiveFilterSetsLightSource) {
    // The set is switched first, because the same "OI,1" is sent under both sets and the active
    // set alone decides where it goes.
    ASSERT_EQ(ask("SET_ACTV_FILT_SET,1,-1,-1;\\"), "1,0,-1\\") << launcher_->errors();
    size_t board_mark = board_.commands().size();
    size_t engine_mark = engine_.lines().size();
    ASSERT_EQ(ask("OI,1;\\"), "\\");
    // The engine's line may arrive after the client has its reply, so the test waits for one line
    // more than before. That also puts the check of the board behind the switching.
    ASSERT_TRUE(engine_.wait_count(engine_mark + 1)) << engine_.log_text();
    EXPECT_EQ(shutter_writes(board_mark), Lines{});
    // Closing under the same set leaves the second half to begin with the engine told to go off.
    ASSERT_EQ(ask("CI,1;\\"), "\\");

    ASSERT_EQ(ask("SET_ACTV_FILT_SET,0,-1,-1;\\"), "0,0,-1\\") << launcher_->errors();
    // Both marks are taken anew, so that lines from the first half don't count in the second.
    board_mark = board_.commands().size();
    engine_mark = engine_.lines().size();
    ASSERT_EQ(ask("OI,1;\\"), "\\");
    ASSERT_EQ(ask("CI,1;\\"), "\\");
    // Exactly one opening and one closing, in this order; a repeated or additional write to the
    // channel would fail the comparison.
    EXPECT_EQ(shutter_writes(board_mark), (Lines{"wrb(4,0,1)", "wrb(4,0,0)"}));
    // The light engine turns nothing on; the "all off" of the first block's
    // close may arrive only now.
    const std::vector<ct_test::PeerLine> after = engine_.lines();
    // No new line at all passes too. Whatever the engine did receive must be an "all off", so a
    // line that turns a colour on fails here.
    for (size_t i = engine_mark; i < after.size(); ++i)
        EXPECT_NE(after[i].text.find("on=none"), std::string::npos) << engine_.log_text();
}

}  // namespace
