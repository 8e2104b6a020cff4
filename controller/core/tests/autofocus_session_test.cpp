// AUTOFOCUS on the real controller with a simulated PVCAM camera that sees
// a specimen from the simulated stage's position (its state file): beads
// and a transmitted-light texture defocused around a set focal plane. The
// focus found is checked against the specimen's focal plane and against
// where the stage ends.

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

constexpr const char* kWheelValues = "400 490 555 650 488 600";

// A fluorescence shutter and a transmitted-light lamp on the I/O board.
std::string shutters() {
    return "[MIC]\nChassis Model = 4\n"
           "[Shutter Configuration]\nNumber of Illumination Shutters = 2\n"
           "Number of Emission Shutters = 0\n"
           "[Illumination Shutter 1]\nShutter Name = Arc\nController Type = 4\nChannel = 1\n"
           "Light Source Type = 100\n"
           "[Illumination Shutter 2]\nShutter Name = Lamp\nController Type = 4\nChannel = 2\n"
           "Light Source Type = 102\n";
}

struct Reply {
    double z0 = NAN, best = NAN;
    int found = -1;
};

class AutofocusSession : public ::testing::Test {
  protected:
    // Starts the rig with the camera seeing `specimen` (scene words).
    void start(const std::string& specimen) {
        ASSERT_TRUE(board_.start()) << board_.error();
        ASSERT_TRUE(stage_.start({"--wheel", "4=6:0.3:0.1:2:5", "--wheel", "5=6:0.3:0.1:2",
                                  "--wheel", "6=6:0.3:0.1:2", "--state-file", state_}))
            << stage_.error();
        camera_ = std::make_unique<ct_test::PvcamSim>();
        ASSERT_TRUE(
            camera_->start_with("camera CoolSNAP HQ2\nchip HQ2-ICX285\nsensor 512 512\n"
                                "scene bias=100 read=3 gain=1 " +
                                    specimen + "\n",
                                {"--instant", "--stage-state", state_}))
            << camera_->error();
        launcher_ = std::make_unique<ct_test::ControllerLauncher>(dir_.file("root"));
        ct_test::ControllerOptions o;
        o.microscope_keys = "Quietstep System = 103";
        o.ini_sections = ct_test::ini::stage_and_wheels(kWheelValues, kWheelValues, kWheelValues) +
                         "[Camera]\nCamera Type = 12\n" + shutters();
        ASSERT_TRUE(launcher_->start(o)) << launcher_->error();
        fd_ = ct_test::connect_loopback(launcher_->port());
        ASSERT_GE(fd_, 0);
        ASSERT_EQ(ct_test::init_handshake(fd_), "\\") << launcher_->errors();
        ASSERT_EQ(ask("CAM_SETUP,1,0.5,512,512,1,1;\\"), "\\") << launcher_->errors();
    }
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
        if (!launcher_) return;
        launcher_->stop();
        EXPECT_EQ(launcher_->errors().find("Sanitizer"), std::string::npos) << launcher_->errors();
    }
    std::string ask(const std::string& command) {
        EXPECT_TRUE(ct_test::send_all(fd_, command));
        return ct_test::read_frame(fd_, std::chrono::seconds(120));
    }
    Reply autofocus(const std::string& arguments) {
        console_skip_ = launcher_->console().size();
        const std::string text = ask("AUTOFOCUS," + arguments + ";\\");
        Reply r;
        if (std::sscanf(text.c_str(), "%lf,%lf,%d\\", &r.z0, &r.best, &r.found) != 3)
            ADD_FAILURE() << "reply " << text << launcher_->errors();
        return r;
    }
    // Console output since the last AUTOFOCUS was sent.
    std::string console() const { return launcher_->console().substr(console_skip_); }
    void move_focus(double z) {
        char line[64];
        std::snprintf(line, sizeof line, "AZ,%.3f;\\", z);
        ASSERT_EQ(ask(line), "\\");
        ASSERT_TRUE(ct_test::wait_until([&] { return std::fabs(focus_position() - z) < 1e-3; }))
            << focus_position();
    }
    double focus_position() const {
        std::ifstream in(state_);
        int channel = 0;
        double position = 0;
        while (in >> channel >> position)
            if (channel == 3) return position;
        return NAN;
    }
    // Runs AUTOFOCUS from focus positions around the focal plane 0.
    void expect_focus_found(const std::string& arguments) {
        for (double away : {-12.0, -7.3, -2.6, 2.6, 7.3, 12.0}) {
            move_focus(-away);
            const Reply r = autofocus(arguments);
            EXPECT_EQ(r.found, 1) << away << console();
            EXPECT_NEAR(r.z0, -away, 1e-3);
            // DOF 2: within 0.3 x DOF of the focal plane.
            EXPECT_NEAR(r.best, 0.0, 0.6) << "from " << -away << "\n" << console();
            EXPECT_NEAR(focus_position(), r.best, 0.01);
        }
    }

    ct_test::WorkDir dir_{"af"};
    std::string state_ = dir_.file("stage.state");
    ct_test::UsbioSim board_;
    ct_test::SimPeer stage_{"sim_stage_motor", false};
    std::unique_ptr<ct_test::PvcamSim> camera_;
    std::unique_ptr<ct_test::ControllerLauncher> launcher_;
    int fd_ = -1;
    size_t console_skip_ = 0;
};

TEST_F(AutofocusSession, BothMethodsFindTheBeadsFocalPlane) {
    start("specimen=beads focal=0 pixel=0.2 bright=2000 dof=2");
    if (HasFatalFailure()) return;
    expect_focus_found("1");
    // Defaults: DOF 2, range 32, fluorescence, 2 x 2 binning, method 100.
    EXPECT_NE(console().find("CAM_iFindBestFocus parameters: 0.125 sec exp, 2x2 binning, "
                             "zb=16.000, dz=-8.000, zr=16.000.\n"),
              std::string::npos)
        << console();
    EXPECT_NE(console().find("zb=9.600, dz=-1.000, zr=19.200.\n"), std::string::npos);
    expect_focus_found("1,2,32,0,0,0,0,101");
}

TEST_F(AutofocusSession, TransmittedLightTextureUnderTheLamp) {
    start("specimen=texture focal=0 pixel=0.2 bright=100000 gain=20 dof=4");
    if (HasFatalFailure()) return;
    ASSERT_EQ(ask("SH,2;\\"), "\\");
    expect_focus_found("1");
    // The lamp chose transmitted light: its binning d is 1, one above the
    // camera's own.
    EXPECT_NE(console().find("sec exp, 2x2 binning"), std::string::npos) << console();
}

TEST_F(AutofocusSession, ExposureTestHalvesASaturatingExposure) {
    // A background bright enough to saturate the first autofocus exposure.
    start("rate=9000 specimen=beads focal=0 pixel=0.2 bright=2000 dof=2");
    if (HasFatalFailure()) return;
    Reply r = autofocus("1");
    EXPECT_EQ(r.found, 1) << console();
    std::string text = console();
    EXPECT_NE(text.find("Exposure test: 0.125 sec, 2x2 bin, sat="), std::string::npos) << text;
    EXPECT_NE(text.find("Exposure test: 0.062 sec, 2x2 bin, sat="), std::string::npos) << text;
    EXPECT_EQ(text.find("Exposure test: 0.125 sec, 2x2 bin, sat=0"), std::string::npos) << text;
}

TEST_F(AutofocusSession, OffsetsAndArguments) {
    start("specimen=beads focal=0 pixel=0.2 bright=2000 dof=2");
    if (HasFatalFailure()) return;
    Reply r;

    // 1 x 1 binning on a camera that bins 1 x 1: no exposure is tested.
    r = autofocus("1,2,32,1,0,1,1");
    EXPECT_NE(console().find("Exposure test results: exp=0.500 secs, bin=1x1, sat=-1, bin "
                             "loops=0, exp loops=0\n"),
              std::string::npos)
        << console();

    // An offset beyond 100 is ignored; 5 is applied after the search.
    move_focus(3.0);
    r = autofocus("1,2,32,1,150");
    EXPECT_EQ(console().find("AF offset"), std::string::npos);
    EXPECT_NEAR(focus_position(), r.best, 0.01);
    move_focus(3.0);
    r = autofocus("1,2,32,1,5");
    EXPECT_NE(console().find("Applying 5.000 um AF offset...\n"), std::string::npos) << console();
    EXPECT_NEAR(r.best, 0.0, 0.6);
    EXPECT_NEAR(focus_position(), r.best + 5, 0.01);

    // An unknown method runs method 100; DOF 0 means 1 and a range of 16.
    r = autofocus("1,0,0,1,0,0,0,5");
    EXPECT_NE(launcher_->errors().find("AUTOFOCUS: 5 is an invalid autofocus method.\n"),
              std::string::npos);
    EXPECT_NE(console().find("zb=8.000, dz=-4.000, zr=8.000.\n"), std::string::npos) << console();
    EXPECT_EQ(r.found, 1);

    EXPECT_EQ(ask("AUTOFOCUS;\\"),
              "!SYNTAX ERROR: use \"AUTOFOCUS, CAM_NUM "
              "[,DOF,MAX_Z_RANGE,CALCMETHOD,POST_AF_ZOFFSET,BINX,BINY,FOCUSMETHOD]\"\n\\");
    EXPECT_EQ(ask("AUTOFOCUS,x;\\"),
              "!SNYTAX ERROR: provide a camera number for the AUTOFOCUS command.\n\\");
    EXPECT_EQ(ask("AUTOFOCUS,3;\\"), "!AUTOFOCUS: invalid camera number.\n\\");
}

TEST_F(AutofocusSession, AbortByteEndsTheSearchBetweenPlanes) {
    start("specimen=beads focal=0 pixel=0.2 bright=2000 dof=2");
    if (HasFatalFailure()) return;
    console_skip_ = launcher_->console().size();
    // Method 101: up to eight passes.
    ASSERT_TRUE(ct_test::send_all(fd_, "AUTOFOCUS,1,2,32,0,0,0,0,101;\\"));
    ASSERT_TRUE(ct_test::wait_until([&] {
        return console().find("CAM_iFindBestFocus parameters") != std::string::npos;
    })) << console();
    ASSERT_TRUE(ct_test::send_all(fd_, "X"));
    EXPECT_EQ(ct_test::read_bytes(fd_, 8), std::string("\xFF\xFF\x01\x01\xFE\xFE\x02\x02", 8));
    EXPECT_EQ(ct_test::read_frame(fd_, std::chrono::seconds(30)), "!AUTOFOCUS: aborted.\n\\");
    const std::string text = console();
    EXPECT_EQ(text.find("CAM_iFindBestFocus parameters", text.find("CAM_iFindBestFocus") + 1),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Auto focus successful"), std::string::npos) << text;
    // The camera is set back: the next search runs as before.
    const Reply r = autofocus("1");
    EXPECT_EQ(r.found, 1) << console();
    EXPECT_NE(console().find("0.125 sec exp, 2x2 binning"), std::string::npos) << console();
}

}  // namespace
