// GET_Z_STEP_TIME on the real controller with the simulated stage-motor
// controller: the table measured at start-up answers queries without
// moving the focus again.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "ct_test/controller_ini.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/work_dir.hpp"

namespace {

// Runs the real controller as a separate program against simulated stage and board hardware and
// talks to it over a loopback socket. The controller times the focus steps while it starts, so the
// simulators have to be up first. The test then marks its place in the stage simulator's command
// log, asks for a step time and checks that no move was logged after the mark. TearDown stops the
// controller and searches its error output for sanitizer reports.
constexpr const char* kWheelValues = "400 490 555 650 488 600";

class ZStepSession : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(board_.start()) << board_.error();
        ASSERT_TRUE(stage_.start(
            {"--wheel", "4=6:0.3:0.1:2:5", "--wheel", "5=6:0.3:0.1:2", "--wheel", "6=6:0.3:0.1:2"}))
            << stage_.error();
        launcher_ = std::make_unique<ct_test::ControllerLauncher>(dir_.file("root"));
        ct_test::ControllerOptions o;
        o.microscope_keys = "Quietstep System = 103";
        o.ini_sections = ct_test::ini::stage_and_wheels(kWheelValues, kWheelValues, kWheelValues) +
                         ct_test::ini::emulated_cameras() + ct_test::ini::board_with_two_shutters();
        ASSERT_TRUE(launcher_->start(o)) << launcher_->error();
        fd_ = ct_test::connect_loopback(launcher_->port());
        ASSERT_GE(fd_, 0);
        // The handshake must be answered before the tests send their commands.
        ASSERT_EQ(ct_test::init_handshake(fd_), "\\") << launcher_->errors();
    }
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
        // TearDown also runs after a failed SetUp, when a simulator may not have started and no
        // launcher exists yet.
        if (!launcher_) return;
        // Stopped before the errors are read, so that reports written at exit are included.
        launcher_->stop();
        EXPECT_EQ(launcher_->errors().find("Sanitizer"), std::string::npos) << launcher_->errors();
    }
    std::string ask(const std::string& command) {
        EXPECT_TRUE(ct_test::send_all(fd_, command));
        return ct_test::read_frame(fd_, std::chrono::seconds(30));
    }

    ct_test::WorkDir dir_{"zstep"};
    ct_test::UsbioSim board_;
    ct_test::SimPeer stage_{"sim_stage_motor", false};
    // Declared after the simulators and therefore destroyed before them, so the controller does
    // not outlive its hardware.
    std::unique_ptr<ct_test::ControllerLauncher> launcher_;
    int fd_ = -1;
};

TEST_F(ZStepSession, QueriesAnswerFromTheStartUpTable) {
    const std::string console = launcher_->console();
    EXPECT_NE(console.find("Min Step Times (n=4):"), std::string::npos) << console;
    auto is_move = [](const std::string& t) {
        return t.rfind("MA,", 0) == 0 || t.rfind("MR,", 0) == 0;
    };
    const std::vector<std::string> startup = stage_.texts();
    size_t focus_moves = 0;
    for (const std::string& t : startup)
        if (t.rfind("MR,3,", 0) == 0) ++focus_moves;
    // 20 sizes of one move up and five single steps down each.
    EXPECT_GE(focus_moves, 120u);
    // Log entries from this position on were caused by the queries, not by the start-up
    // measurement.
    const size_t before = startup.size();
    const std::string reply = ask("GET_Z_STEP_TIME,1,0.45;\\");
    // The reply is a number with exactly five decimals, closed by the backslash that ends a frame.
    EXPECT_TRUE(std::regex_match(reply, std::regex("[0-9]+\\.[0-9]{5}\\\\"))) << reply;
    std::vector<std::string> after = stage_.texts(before);
    for (const std::string& t : after)
        if (is_move(t)) ADD_FAILURE() << "stage move after the query: " << t;

    // Refusals arrive with a leading exclamation mark and still end in the closing backslash.
    EXPECT_EQ(ask("GET_Z_STEP_TIME,1;\\"),
              "!SYNTAX ERROR: use \"GET_Z_STEP_TIME,cam_num,step_size[,remeasure,num_steps]\"\n\\");
    EXPECT_EQ(ask("GET_Z_STEP_TIME,9,0.4;\\"), "!GET_Z_STEP_TIME: invalid camera number.\n\\");
}

}  // namespace
