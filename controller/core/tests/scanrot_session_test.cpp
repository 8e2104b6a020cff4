// CAM_SCANROT on the real controller with a simulated PVCAM camera looking
// at a single-spot slide through a set camera rotation, the simulated stage
// (positions in its state file) and the controller's console on a pty for
// the operator's keys.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ct_test/controller_ini.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/pvcam_sim.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"

namespace {

// Runs the camera rotation measurement against a simulated spot slide and checks the printed
// angle, the ways a run ends and what it restores. Each test calls start() with its own scene,
// which brings up the board, stage, camera and controller in that order. The measurement repeats
// in cycles until ESC or the client's abort byte, so those tests send the command, watch the
// console for a cycle number and then end the run. Stage positions come from the stage's state
// file and the read-out set-up from the camera's log, both compared before and after.
constexpr const char* kWheelValues = "400 490 555 650 488 600";

// A manual lens changer whose one objective gives 0.5 um camera pixels.
constexpr const char* kLens =
    "[Lens Motor]\nAxis Name = Lens\nMotion Source = Manual\nPosition Known = TRUE\n"
    "Number of Resting Positions = 1\n"
    "Resting Position Names = 40x\nResting Position Value 1 = 40\n"
    "Resting Position Value 2 = 0.5\nResting Position Value 3 = 1.3\n";

class ScanRotSession : public ::testing::Test {
  protected:
    // Not SetUp, because the scene differs between tests. A failed ASSERT in here leaves this
    // function alone and the test would carry on, so callers check HasFatalFailure() right
    // afterwards.
    void start(const std::string& scene) {
        ASSERT_TRUE(board_.start()) << board_.error();
        ASSERT_TRUE(stage_.start({"--wheel", "4=6:0.3:0.1:2:5", "--wheel", "5=6:0.3:0.1:2",
                                  "--wheel", "6=6:0.3:0.1:2", "--state-file", state_}))
            << stage_.error();
        camera_ = std::make_unique<ct_test::PvcamSim>();
        ASSERT_TRUE(camera_->start_with(
            "camera CoolSNAP HQ2\nchip HQ2-ICX285\nsensor 512 512\nscene " + scene + "\n",
            {"--instant", "--stage-state", state_}))
            << camera_->error();
        launcher_ = std::make_unique<ct_test::ControllerLauncher>(dir_.file("root"));
        ct_test::ControllerOptions o;
        o.microscope_keys = "Quietstep System = 103";
        o.console_pty = true;
        o.ini_sections = ct_test::ini::stage_and_wheels(kWheelValues, kWheelValues, kWheelValues) +
                         "[Camera]\nCamera Type = 12\n" + ct_test::ini::board_with_two_shutters() +
                         kLens;
        ASSERT_TRUE(launcher_->start(o)) << launcher_->error();
        fd_ = ct_test::connect_loopback(launcher_->port());
        ASSERT_GE(fd_, 0);
        ASSERT_EQ(ct_test::init_handshake(fd_), "\\") << launcher_->errors();
        ASSERT_EQ(ask("CAM_SETUP,1,0.1,512,512,1,1;\\"), "\\") << launcher_->errors();
    }
    void TearDown() override {
        // Either may be missing when start() failed part way. The search for sanitizer reports
        // follows the stop, so those written at exit count too.
        if (fd_ >= 0) close(fd_);
        if (!launcher_) return;
        launcher_->stop();
        EXPECT_EQ(launcher_->errors().find("Sanitizer"), std::string::npos) << launcher_->errors();
    }
    std::string ask(const std::string& command) {
        EXPECT_TRUE(ct_test::send_all(fd_, command));
        return ct_test::read_frame(fd_, std::chrono::seconds(60));
    }
    std::vector<double> stage_position() const {
        std::ifstream in(state_);
        // Axes without an entry in the state file stay NAN and so fail a later EXPECT_NEAR.
        std::vector<double> p(3, NAN);
        int channel = 0;
        double position = 0;
        while (in >> channel >> position)
            if (channel >= 1 && channel <= 3) p[channel - 1] = position;
        return p;
    }
    bool console_has(const std::string& text) const {
        // Fetches the console text anew on each call, as wait_until needs when it polls for output
        // still to come.
        return launcher_->console().find(text) != std::string::npos;
    }
    // The camera's last read-out set-up (region and binning).
    std::string last_setup() const {
        // Drops the first two and the last two words. In "setup_seq 1 a b 2 9" the second space is
        // at 11 and the last but one at 15, so three characters from 12 are returned: "a b". Mode
        // and time are left out, so that a set-up of the same region and binning compares equal. A
        // line with fewer than two spaces comes back whole.
        const std::string line = camera_->last("setup_seq");
        const size_t first = line.find(' ', line.find(' ') + 1);   // after the handle
        const size_t mode = line.rfind(' ', line.rfind(' ') - 1);  // before mode and time
        return first == std::string::npos ? line : line.substr(first + 1, mode - first - 1);
    }

    // state_ is built from dir_ and must follow it. The launcher is declared after the simulators
    // and is therefore destroyed before them.
    ct_test::WorkDir dir_{"rot"};
    std::string state_ = dir_.file("stage.state");
    ct_test::UsbioSim board_;
    ct_test::SimPeer stage_{"sim_stage_motor", false};
    std::unique_ptr<ct_test::PvcamSim> camera_;
    std::unique_ptr<ct_test::ControllerLauncher> launcher_;
    int fd_ = -1;
};

TEST_F(ScanRotSession, MeasuresTheRotationUntilEscape) {
    start("bias=100 read=3 specimen=spot rotation=2 pixel=0.5 bright=30000");
    if (HasFatalFailure()) return;
    EXPECT_EQ(ask("LENS,0;\\"), "\\");
    const std::vector<double> before = stage_position();
    // Read after the LENS command and just before the run, so it is the set-up that the run has to
    // put back.
    const std::string setup = last_setup();
    // Sent without waiting for the reply, which comes only after a key has ended the cycles.
    ASSERT_TRUE(ct_test::send_all(fd_, "CAM_SCANROT,1;\\"));
    ASSERT_TRUE(ct_test::wait_until([&] { return console_has("  1: initial rot="); },
                                    std::chrono::seconds(60)))
        << launcher_->console() << launcher_->errors();
    const std::string console = launcher_->console();
    const size_t at = console.find("Camera rotation = ");
    ASSERT_NE(at, std::string::npos) << console;
    double rotation = 0, sx = 0, sy = 0;
    // A result of 3 means that all three numbers were read; otherwise the zeros set above would be
    // compared.
    ASSERT_EQ(std::sscanf(console.c_str() + at, "Camera rotation = %lf (sx=%lf, sy=%lf)", &rotation,
                          &sx, &sy),
              3);
    EXPECT_NEAR(rotation, 2.0, 0.05);
    // The objective in kLens and the scene both use a pixel of 0.5, so the scales must come out
    // near 1.
    EXPECT_NEAR(sx, 1.0, 0.002);
    EXPECT_NEAR(sy, 1.0, 0.002);

    // Another key does not end the cycles; ESC ends them after its cycle.
    ASSERT_TRUE(launcher_->type_keys("a"));
    // Reaching a third cycle after the key shows that the run went on.
    ASSERT_TRUE(ct_test::wait_until([&] { return console_has("  3: initial rot="); },
                                    std::chrono::seconds(60)));
    ASSERT_TRUE(launcher_->type_keys("\x1b"));
    EXPECT_EQ(ct_test::read_frame(fd_, std::chrono::seconds(60)), "\\") << launcher_->errors();
    const std::string all = launcher_->console();
    double current = 0;
    // The inner search starts the outer one at cycle 2, past the figures of the first cycle. If
    // cycle 2 is missing, both searches give npos and the ASSERT below stops the test.
    const size_t cycle = all.find("current rot=", all.find("  2: initial rot="));
    ASSERT_NE(cycle, std::string::npos);
    ASSERT_EQ(std::sscanf(all.c_str() + cycle, "current rot=%lf", &current), 1);
    EXPECT_NEAR(current, 2.0, 0.05);

    // Stage and camera as before the run.
    const std::vector<double> after = stage_position();
    for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(after[axis], before[axis], 1e-3) << axis;
    EXPECT_EQ(last_setup(), setup);
}

// The client's abort byte ends the cycles as ESC does (the run needs no
// operator at the console), and the stage comes back.
TEST_F(ScanRotSession, ClientAbortEndsTheCyclesAndRestores) {
    start("bias=100 read=3 specimen=spot rotation=2 pixel=0.5 bright=30000");
    if (HasFatalFailure()) return;
    EXPECT_EQ(ask("LENS,0;\\"), "\\");
    const std::vector<double> before = stage_position();
    ASSERT_TRUE(ct_test::send_all(fd_, "CAM_SCANROT,1;\\"));
    ASSERT_TRUE(ct_test::wait_until([&] { return console_has("  1: initial rot="); },
                                    std::chrono::seconds(60)))
        << launcher_->console() << launcher_->errors();
    // The abort is a single byte without the usual terminator, and the run answers it with one
    // ordinary frame.
    ASSERT_TRUE(ct_test::send_all(fd_, "X"));
    EXPECT_EQ(ct_test::read_frame(fd_, std::chrono::seconds(60)), "\\") << launcher_->errors();
    const std::vector<double> after = stage_position();
    for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(after[axis], before[axis], 1e-3) << axis;
    // Shows that the connection is still in step: a leftover frame from the aborted run would be
    // read here in place of the version text.
    EXPECT_EQ(ask("VERSION;\\").find("Instrument Controller Version"), 0u);
}

TEST_F(ScanRotSession, MissingSpotEndsTheRunAndRestores) {
    // No specimen, bias or read noise, so the image holds no spot to find.
    start("bias=0 read=0");
    if (HasFatalFailure()) return;
    const std::vector<double> before = stage_position();
    const std::string setup = last_setup();
    // ask() can wait here, since the run ends by itself. The reply is the plain acknowledgement,
    // and the reason appears on the console.
    EXPECT_EQ(ask("CAM_SCANROT,1;\\"), "\\");
    EXPECT_TRUE(console_has("Unable to find initial spot in the 64x64 center of the image.\n"))
        << launcher_->console();
    const std::vector<double> after = stage_position();
    for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(after[axis], before[axis], 1e-3) << axis;
    EXPECT_EQ(last_setup(), setup);
    // A bad camera number, by contrast, is reported to the client, with the error text ahead of
    // the terminator.
    EXPECT_EQ(ask("CAM_SCANROT,3;\\"), "!CAM_SCANROT: invalid camera number.\n\\");
}

}  // namespace
