// Single images as a Python client reads them from the real mc770_lv: two
// emulator cameras, the stage and the EX, EM and ND wheels on the simulated
// stage-motor controller; the client (cam_client.py) checks the framing,
// the header and the pixels against a stored ramp.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "ct_test/controller_ini.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/process.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/work_dir.hpp"

namespace {

using ct_test::ini::axis;
using ct_test::ini::wheel;

// Builds the INI text that gives the controller its stage, wheels and cameras. The keys passed in
// land inside [Camera], so they must each end in a newline or the [Camera 2] heading would join
// the last one; an empty string leaves that section with its type alone.
std::string sections(const std::string& camera_keys) {
    return "[Stage Configuration]\nNumber of X Motors = 1\nNumber of Y Motors = 1\n"
           "Number of Z Motors = 1\n" +
           axis("X Axis Motor", "X", 1, 3000) + axis("Y Axis Motor", "Y", 2, 3000) +
           axis("Z Axis Motor", "Z", 3, 3000) +
           "[Filter Wheel Configuration]\nNumber of ND Filter Wheels = 1\n"
           "Number of EX Filter Wheels = 1\nNumber of EM Filter Wheels = 1\n"
           "Number of EP Filter Wheels = 0\n" +
           wheel("Excitation Filter Wheel", "EX", 4, "10002") +
           wheel("Emission Filter Wheel", "EM", 5, "10003") +
           wheel("Neutral Density Filter Wheel", "ND", 6, "10001") +
           "[Camera]\nCamera Type = 99\n" + camera_keys + "[Camera 2]\nCamera Type = 99\n";
}

class CameraClient : public ::testing::TestWithParam<const char*> {
  protected:
    // Drops the launcher while the simulator and the work folder still exist. Declaring it last
    // gives the same order on destruction.
    void TearDown() override { launcher_.reset(); }
    ct_test::WorkDir dir_{"camc"};
    ct_test::SimPeer sim_{"sim_stage_motor", true};
    std::unique_ptr<ct_test::ControllerLauncher> launcher_;
};

TEST_P(CameraClient, ReadsStoredRampThroughTheEmulator) {
    // Copied into a std::string so that the comparison with "bias" below compares text, not
    // pointers.
    const std::string mode = GetParam();
    // The channels 4, 5 and 6 must match those given to the EX, EM and ND wheels in sections().
    ASSERT_TRUE(sim_.start(
        {"--wheel", "4=6:0.3:0.1:2:5", "--wheel", "5=6:0.3:0.1:2", "--wheel", "6=6:0.3:0.1:2"}))
        << sim_.error();
    const std::string root = dir_.file("root");
    launcher_ = std::make_unique<ct_test::ControllerLauncher>(root);
    ct_test::ControllerOptions options;
    options.microscope_keys = "Quietstep System = 103";
    // Only the first camera gets the bias and offset keys; the second has none in either mode.
    options.ini_sections = sections(mode == "bias" ? "Bias Level 1 1 = 100\nOffset = 50\n" : "");
    ASSERT_TRUE(launcher_->start(options)) << launcher_->error();
    ::mkdir((root + "/temp").c_str(), 0755);

    const std::string script = std::string(CAM_TEST_SCRIPTS) + "/cam_client.py";
    const std::string log = dir_.file("client.log");
    // The port is asked for after start() has succeeded. The client's exit status is the verdict,
    // and its log is read only when the check fails.
    int status = ct_test::run_program(
        {"/usr/bin/python3", script, std::to_string(launcher_->port()), root, mode}, log,
        std::chrono::seconds(120));
    EXPECT_EQ(status, 0) << ct_test::read_file(log) << "\ncontroller errors:\n"
                         << launcher_->errors();
}

// The test runs once per mode, with a fresh fixture and so a new controller each time.
INSTANTIATE_TEST_SUITE_P(Modes, CameraClient, ::testing::Values("plain", "bias"));

}  // namespace
