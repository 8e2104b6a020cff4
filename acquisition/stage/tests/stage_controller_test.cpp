// The stage keywords that experiment macros send (FOCUS, SECTIONZ, LMCMOVE)
// against the real mc770_lv driving the simulated stage motors.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "ct_test/controller_ini.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/sim_peer.hpp"
#include "core/macro_run_state.h"
#include "stage_fixture.hpp"

namespace {

using Strings = std::vector<std::string>;

// Runs a chain of three: simulated motors, the real controller on top of them, and the client
// connected to it over the network. Keywords sent through run() therefore end in a motor position
// that stage_z() can read back.
class RealControllerStage : public stage_test::StageFixture {
  protected:
    void SetUp() override {
        StageFixture::SetUp();
        // The motors start first because the controller drives them, and the client comes last
        // because it needs the controller's port.
        ASSERT_TRUE(stage_.start(
            {"--wheel", "4=6:0.3:0.1:2:5", "--wheel", "5=6:0.3:0.1:2", "--wheel", "6=6:0.3:0.1:2"}))
            << stage_.error();
        controller_ = std::make_unique<ct_test::ControllerLauncher>(work().file("mc770"));
        ct_test::ControllerOptions o;
        o.microscope_keys = "Quietstep System = 103";
        o.ini_sections =
            ct_test::ini::stage_and_wheels("400 490 555 650 488 600", "450 525 590 670 510 620") +
            ct_test::ini::emulated_cameras();
        ASSERT_TRUE(controller_->start(o)) << controller_->error();
        set_transport("network", controller_->port());
        ASSERT_EQ(iPCInit("network"), 0) << link_test::RecordingUi::joined(link_test::ui().errors);
    }
    void TearDown() override {
        // The pointer is still null when SetUp stopped at the motor simulator, and TearDown runs
        // even then.
        if (controller_) controller_->stop();
        StageFixture::TearDown();
    }
    // The Z the controller reports.
    double stage_z() {
        // The reply stays in gcPCResponse as "x,y,z", so it must be parsed before another command
        // overwrites it.
        EXPECT_EQ(run("IC C"), 1) << link_test::RecordingUi::joined(link_test::ui().errors);
        double x = 0, y = 0, z = 0;
        EXPECT_EQ(std::sscanf(gcPCResponse, "%lf,%lf,%lf", &x, &y, &z), 3) << gcPCResponse;
        return z;
    }
    std::string problems() const {
        return link_test::RecordingUi::joined(link_test::ui().errors) + " / " +
               link_test::RecordingUi::joined(link_test::ui().warnings) + " / " +
               controller_->errors();
    }

    // Declared before controller_ so that it is destroyed after it, members being destroyed in
    // reverse order: the motors outlive the controller that uses them.
    ct_test::SimPeer stage_{"sim_stage_motor", true};
    std::unique_ptr<ct_test::ControllerLauncher> controller_;
};

TEST_F(RealControllerStage, FocusSectionAndCompensationMoveTheStage) {
    ASSERT_EQ(run("IC AZ,20,1"), 1) << problems();
    const double z0 = stage_z();
    EXPECT_NEAR(z0, 20.0, 0.05);

    EXPECT_EQ(run("FOCUS 2.5"), 1) << problems();
    EXPECT_NEAR(stage_z(), z0 + 2.5, 0.05);
    EXPECT_EQ(run("FOCUS -0.100"), 1) << problems();
    // FOCUS moves are relative and add up: 2.5 - 0.1 = 2.4 above the start.
    EXPECT_NEAR(stage_z(), z0 + 2.4, 0.05);

    // Sections of a running stack go from its first section's Z.
    MacroRunState* s = psMacroRunState();
    s->section_z_start = static_cast<float>(z0);
    // The target is start + counter * step = z0 + 3 * 0.5. The stage stands at z0 + 2.4 here, so a
    // step taken from the current Z would end elsewhere.
    s->z_counter = 3;
    EXPECT_EQ(run("SECTIONZ 0.5"), 1) << problems();
    EXPECT_NEAR(stage_z(), z0 + 1.5, 0.05);
    // The client's own copy of Z has to follow the move as well as the controller's.
    EXPECT_NEAR(link_test::z(), z0 + 1.5, 0.05);

    const double before = stage_z();
    EXPECT_EQ(run("LMCMOVE True"), 1) << problems();
    EXPECT_EQ(run("LMCMOVE"), 1) << problems();
    EXPECT_NEAR(stage_z(), before, 0.05) << "a compensation move returns to its place";

    EXPECT_TRUE(link_test::ui().errors.empty()) << problems();
    EXPECT_TRUE(dialogs().empty()) << dialogs()[0].second;
}

}  // namespace
