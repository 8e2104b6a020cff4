// The laser module against the real mc770_lv with the simulated laser
// module, I/O board and stage: what the module reads at its load, and the
// laser keywords and a bleach event as the controller receives them.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "controller_client/pc_keywords.h"
#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/wait.hpp"
#include "controller_client/laser_module.h"
#include "kinetics/pk_spot_preview.h"
#include "laser_scan_env.hpp"
#include "link_fixture.hpp"

namespace {

using link_test::ui;

class RealLaserModule : public link_test::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        clock_ = work().file("clock");
        set_clock(0);
        work().setenv("MC770_TEST_CLOCK", clock_);
        ASSERT_TRUE(board_.start()) << board_.error();
        ASSERT_TRUE(stage_.start(
            {"--wheel", "4=6:0.3:0.1:2:5", "--wheel", "5=6:0.3:0.1:2", "--wheel", "6=6:0.3:0.1:2"}))
            << stage_.error();
        ASSERT_TRUE(module_.start()) << module_.error();
        controller_ = std::make_unique<ct_test::ControllerLauncher>(work().file("root"));
        ct_test::ControllerOptions o;
        o.args = {"-v"};
        o.microscope_keys = "Quietstep System = 103\n";
        o.ini_sections = laser_scan_test::instrument();
        ASSERT_TRUE(controller_->start(o)) << controller_->error();
        set_transport("network", controller_->port());
        ASSERT_EQ(iPCInit("network"), 0) << controller_->errors();
        ASSERT_EQ(iPCRegisterKeywords(), 1);
        link_test::register_refresh_recorder();
        // The chassis comes up; the lasers warm up after a power change.
        set_clock(1000);
        ASSERT_TRUE(ct_test::wait_until([&] { return module_sent("wse,1"); }));
        set_clock(100000);
        char reply[PC_REPLY_SIZE];
        ASSERT_GE(iPCCommand("SET_LASER_POWER,1,50", reply, 1), 0);
        ASSERT_GE(iPCCommand("SET_LASER_POWER,2,50", reply, 1), 0);
        set_clock(110000);
    }
    void TearDown() override {
        vSetWaitingLock(0);
        LinkFixture::TearDown();
        if (controller_) {
            controller_->stop();
            EXPECT_EQ(controller_->errors().find("Sanitizer"), std::string::npos)
                << controller_->errors();
        }
    }
    void set_clock(long ms) { ct_test::write_file(clock_, std::to_string(ms)); }
    bool module_sent(const std::string& line) {
        for (const std::string& t : module_.texts())
            if (t == line) return true;
        return false;
    }
    // The controller logged the client command `command`.
    bool received(const std::string& command) {
        return ct_test::wait_until([&] {
            return controller_->console().find("Client command: " + command) != std::string::npos;
        });
    }

    std::string clock_;
    ct_test::UsbioSim board_;
    ct_test::SimPeer stage_{"sim_stage_motor", false};
    ct_test::SimPeer module_{"sim_laser_module"};
    std::unique_ptr<ct_test::ControllerLauncher> controller_;
};

TEST_F(RealLaserModule, LoadsAndDrivesTheModuleThroughTheController) {
    ASSERT_EQ(iPKControlLoadModuleInfo(), 0)
        << ui().joined(ui().warnings) << ui().joined(ui().errors) << controller_->console();
    for (const char* command :
         {"GET_LASER_INFO,1", "GET_LASER_STATUS,1", "GET_LASER_OPTICS_INFO", "FI_GET_WAVE_INFO"})
        EXPECT_TRUE(received(command)) << command << "\n" << controller_->console();
    ASSERT_EQ(iPKControlGetNumLasers(), 2);
    EXPECT_EQ(iPKControlIsModuleType3(), 1);
    EXPECT_EQ(iPKControlIsLaserReady(0), 1);
    EXPECT_FLOAT_EQ(fPKControlGetLaserWavelength(1), 640.0f);

    EXPECT_EQ(CCDSendCommand("SETLASERPOWER 1,30", 1), 1);
    EXPECT_TRUE(received("SET_LASER_POWER,2,30.00")) << controller_->console();
    EXPECT_EQ(CCDSendCommand("ACTIVATELASER 0", 1), 1);
    EXPECT_TRUE(received("SET_ACTIVE_LASER,1")) << controller_->console();

    // A bleach event of laser 1 for 0.2 s: the scan without images.
    ASSERT_EQ(PKControlActivateLaser(0, 0, 0), 0);
    ccdstruct->giCamNum = 1;
    EXPECT_EQ(CCDSendCommand("LASERSHUT 0.2", 1), 1)
        << ui().joined(ui().warnings) << ui().joined(ui().errors);
    EXPECT_TRUE(received("CAM_SCANPK,1,0.000,0,0,0,0,0,0,0,1,-1.000,0.200000,"))
        << controller_->console();
    EXPECT_TRUE(ui().errors.empty()) << ui().joined(ui().errors);
}

}  // namespace

namespace {

TEST_F(RealLaserModule, APollReportsTheLaserReadyAndItsPowerGoesBack) {
    ASSERT_EQ(iPKControlLoadModuleInfo(), 0) << ui().joined(ui().warnings);
    iPKControlStoreLaserPower(1, 40.0f);
    // A power change makes laser 2 settle again; the clock then runs past it.
    char reply[PC_REPLY_SIZE];
    ASSERT_GE(iPCCommand("SET_LASER_POWER,2,60", reply, 1), 0);
    auto status_seen = [&](const std::string& text) {
        for (const std::string& s : ui().statuses)
            if (s.rfind(text, 0) == 0) return true;
        return false;
    };
    EXPECT_TRUE(ct_test::wait_until([&] {
        iPCPollState();
        int state = -1;
        PKControlGetLaserState(1, &state);
        return state == 3;
    })) << controller_->console();
    ui().statuses.clear();
    set_clock(200000);
    EXPECT_TRUE(ct_test::wait_until([&] {
        iPCPollState();
        return status_seen("Laser 2, Ready.");
    })) << ui().joined(ui().statuses)
        << controller_->console();
    EXPECT_EQ(iPKControlIsLaserReady(1), 1);
    EXPECT_TRUE(received("SET_LASER_POWER,2,40.00")) << controller_->console();
}

}  // namespace

namespace {

TEST_F(RealLaserModule, BleachResponseTestMeasuresWithTheLasersSettings) {
    ASSERT_EQ(iPKControlLoadModuleInfo(), 0) << ui().joined(ui().warnings);
    ccdstruct->giCamNum = 1;
    ccdstruct->gfExposure = 0.05f;
    iPKControlStoreLaserPower(0, 35.0f);
    float percent = -1, value = -1;
    ASSERT_EQ(iPKMeasureLaserBleach(0, &percent, &value, 0.125f), 0)
        << ui().joined(ui().warnings) << ui().joined(ui().errors) << controller_->console();
    EXPECT_TRUE(received("CAM_MEASURE_BLEACH,1,0.050000,")) << controller_->console();
    const std::string log = controller_->console();
    const size_t at = log.find("Client command: CAM_MEASURE_BLEACH,1,");
    ASSERT_NE(at, std::string::npos);
    const std::string line = log.substr(at, log.find('\n', at) - at);
    // Laser 1 with its power and the test's duration close the command.
    EXPECT_NE(line.find(",2,1,35.000,0.125000"), std::string::npos) << line;
    float duration = 0;
    PKControlGetLaserDuration(0, &duration);
    EXPECT_FLOAT_EQ(duration, 0.125f);
    EXPECT_GE(percent, 0.0f);
}

}  // namespace
