// The camera service words that run to completion on the controller's one
// thread, over TCP to the real mc770_lv on the emulated cameras (shortest
// exposure 0.001 s, longest 120 s): waits and counts past their bounds are
// refused at once and the next command is served; a long run ends on the
// client's abort byte.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "ct_test/controller_ini.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"

namespace {

using ct_test::read_bytes;
using ct_test::read_frame;
using ct_test::send_all;

const std::string kAbortMarker = "\xFF\xFF\x01\x01\xFE\xFE\x02\x02";

class CameraServiceLimits : public ::testing::Test {
  protected:
    void SetUp() override {
        launcher_ = std::make_unique<ct_test::ControllerLauncher>(dir_.file("root"));
        ct_test::ControllerOptions options;
        options.args = {"-v"};  // echoes each command as it is dispatched
        options.ini_sections = ct_test::ini::emulated_cameras();
        ASSERT_TRUE(launcher_->start(options)) << launcher_->error();
        fd_ = ct_test::connect_loopback(launcher_->port());
        ASSERT_GE(fd_, 0);
        ASSERT_EQ(ct_test::init_handshake(fd_), "\\") << launcher_->errors();
    }
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
        launcher_.reset();
    }
    std::string ask(const std::string& command) {
        EXPECT_TRUE(send_all(fd_, command + ";\\"));
        return read_frame(fd_);
    }
    void expect_served() {
        const std::string version = ask("VERSION");
        EXPECT_FALSE(version.empty()) << launcher_->errors();
        EXPECT_NE(version.rfind("!", 0), 0u) << version;
    }
    // Sends `command` and waits until the controller has taken it up, so
    // that the abort byte arrives on its own while the command runs.
    void start_command(const std::string& command) {
        const size_t seen = launcher_->console().size();
        ASSERT_TRUE(send_all(fd_, command + ";\\"));
        ASSERT_TRUE(ct_test::wait_until(
            [&] {
                return launcher_->console().find("Client command: " + command, seen) !=
                       std::string::npos;
            },
            std::chrono::seconds(20)))
            << launcher_->console();
    }
    // Sends the abort byte: the abort marker and then the reply `reply`
    // come well before the run could have ended by itself.
    void abort_with(const std::string& reply) {
        ASSERT_TRUE(send_all(fd_, "X"));
        EXPECT_EQ(read_bytes(fd_, kAbortMarker.size()), kAbortMarker) << launcher_->errors();
        EXPECT_EQ(read_frame(fd_), reply) << launcher_->errors();
        EXPECT_NE(launcher_->console().find("Aborting current operation with code X...\n"),
                  std::string::npos);
    }

    ct_test::WorkDir dir_{"camlim"};
    std::unique_ptr<ct_test::ControllerLauncher> launcher_;
    int fd_ = -1;
};

TEST_F(CameraServiceLimits, WaitsAndCountsPastTheirBoundsAreRefusedAtOnce) {
    struct Exchange {
        const char* command;
        const char* reply;
    } refused[] = {
        // "1e308" read as an integer is 1: trigger mode 1, overlap 1, one image.
        {"CAM_SET_HTM,1,1e308,1e308,1e308,1e308",
         "!CAM_SET_HTM: exposure 1e+308 is out of range (0,86400).\n\\"},
        {"CAM_SET_HTM,1,1,0,nan,1", "!CAM_SET_HTM: exposure nan is out of range (0,86400).\n\\"},
        {"CAM_SET_HTM,1,1,0,0.01,2147483647",
         "!CAM_SET_HTM: number of images 2147483647 is out of range (0,1000000).\n\\"},
        {"CAM_SET_HTM,1,0,0,0.01,-1",
         "!CAM_SET_HTM: number of images -1 is out of range (0,1000000).\n\\"},
        {"CAM_SET_HTM,1,1,0,1000,1000",
         "!CAM_SET_HTM: test time 1000000 is out of range (0,86400).\n\\"},
        // Ten pairs of the exposure and 0.2 s.
        {"CAM_SET_HTM,1,3,0,8640,1",
         "!CAM_SET_HTM: test time 86402 is out of range (0,86400).\n\\"},
        {"CAM_TEST_RESPONSE,1,2147483647,1,1",
         "!CAM_TEST_RESPONSE: exp_min 2147483647 is out of range (0.001,120).\n\\"},
        {"CAM_TEST_RESPONSE,1,nan",
         "!CAM_TEST_RESPONSE: exp_min nan is out of range (0.001,120).\n\\"},
        // 64 s in steps of 2^-15 s.
        {"CAM_TEST_RESPONSE,1,1,65,0.000030517578125",
         "!CAM_TEST_RESPONSE: number of steps 2097154 is out of range (1,1000000).\n\\"},
        {"CAM_TEST_RESPONSE,1,0.001,0.01,nan",
         "!CAM_TEST_RESPONSE: number of steps nan is out of range (1,1000000).\n\\"},
        // 1282 exposures from 100 s up in steps of 1/64 s.
        {"CAM_TEST_RESPONSE,1,100,120,0.015625",
         "!CAM_TEST_RESPONSE: run time 141030.015625 is out of range (0,86400).\n\\"},
        {"CAM_TESTLOOP,1,2147483647",
         "!CAM_TESTLOOP: count 2147483647 is out of range (0,1000000).\n\\"},
        {"CAM_TESTLOOP,2,-5", "!CAM_TESTLOOP: count -5 is out of range (0,1000000).\n\\"},
        {"CAM_STABILITY,1,1e308", "!CAM_STABILITY: duration 1e+308 is out of range (0,86400).\n\\"},
        {"CAM_STABILITY,1,inf,1", "!CAM_STABILITY: duration inf is out of range (0,86400).\n\\"},
        {"CAM_STABILITY,1,-1,1", "!CAM_STABILITY: duration -1 is out of range (0,86400).\n\\"},
        {"CAM_STABILITY,2,10,86401", "!CAM_STABILITY: delay 86401 is out of range (0,86400).\n\\"},
        {"CAM_STABILITY,2,10,nan", "!CAM_STABILITY: delay nan is out of range (0,86400).\n\\"},
        // A set point past what the camera can take.
        {"CAM_SETTEMP,1,1e300",
         "!CAM_SETTEMP: temperature 1e+300 is out of range (-273.15,9999).\n\\"},
        {"CAM_SETTEMP,1,-300",
         "!CAM_SETTEMP: temperature -300 is out of range (-273.15,9999).\n\\"},
    };
    for (const Exchange& e : refused) {
        EXPECT_EQ(ask(e.command), e.reply) << e.command << "\n" << launcher_->errors();
        const std::string text(e.reply + 1, std::strlen(e.reply) - 2);  // between "!" and "\\"
        EXPECT_NE(launcher_->errors().find(text), std::string::npos) << e.command;
        expect_served();
    }
    // The ends of the ranges still run.
    EXPECT_EQ(ask("CAM_STABILITY,1,0,0"), "\\");
    EXPECT_EQ(ask("CAM_TESTLOOP,2,0"), "!\\");
    EXPECT_EQ(ask("CAM_SET_HTM,1,1,0,0,0"), "\\");
    expect_served();
}

TEST_F(CameraServiceLimits, AbortByteEndsALongStabilityRun) {
    const std::string record = launcher_->root() + "/log/bias_stability_record.txt";
    start_command("CAM_STABILITY,1,600,10");
    if (HasFatalFailure()) return;
    // The first sample is written, then the ten-second pause begins.
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return ct_test::read_file(record).find("\n     1  ") != std::string::npos; },
        std::chrono::seconds(30)))
        << launcher_->console();
    abort_with("\\");
    EXPECT_EQ(ct_test::read_file(record).find("\n     2  "), std::string::npos);
    expect_served();
}

TEST_F(CameraServiceLimits, AbortByteEndsALongExposureLoop) {
    start_command("CAM_TESTLOOP,2,1000000");
    if (HasFatalFailure()) return;
    abort_with("!\\");
    EXPECT_NE(launcher_->console().find("Done  ("), std::string::npos) << launcher_->console();
    expect_served();
}

TEST_F(CameraServiceLimits, AbortByteEndsADarkCurrentMeasurement) {
    // Thirty frames of up to 8 s at three binning levels; the abort is taken
    // between frames and nothing is saved.
    start_command("CAM_MEASUREDC,1,3,1");
    if (HasFatalFailure()) return;
    abort_with("!CAM_MEASUREDC: measurement aborted.\n\\");
    EXPECT_EQ(ct_test::read_file(launcher_->ini_path()).find("DC Rate"), std::string::npos);
    expect_served();
}

}  // namespace
