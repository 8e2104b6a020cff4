// The real mc770_lv with "Camera Type = 200" on the simulated pco.edge
// camera: a Python client on 127.0.0.1 (pco_client.py) reads the camera's
// description, one image and a three-plane, two-wavelength scan, and
// compares every image with the camera's pattern less the offset map.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "ct_test/controller_ini.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/pco_edge_sim.hpp"
#include "ct_test/process.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/work_dir.hpp"

namespace {

constexpr const char* kWheelValues = "400 490 555 650 488 600";

// The full-sensor offset map: (5x + 3y) mod 3001, tab-separated.
void write_offsets(const std::string& path) {
    std::ofstream out(path);
    for (long i = 0; i < 2560L * 2160; ++i)
        out << (5 * (i % 2560) + 3 * (i / 2560)) % 3001 << ((i + 1) % 2560 == 0 ? '\n' : '\t');
}

TEST(PcoEdgeSession, ClientReadsImagesAndAScanOfThePattern) {
    ct_test::WorkDir dir{"pcos"};
    ct_test::UsbioSim board;
    ct_test::SimPeer stage{"sim_stage_motor", false};
    ct_test::PcoEdgeSim camera;
    ASSERT_TRUE(board.start()) << board.error();
    ASSERT_TRUE(stage.start(
        {"--wheel", "4=6:0.3:0.1:2:5", "--wheel", "5=6:0.3:0.1:2", "--wheel", "6=6:0.3:0.1:2"}))
        << stage.error();
    ASSERT_TRUE(camera.start()) << camera.error();
    const std::string root = dir.file("root");
    ::mkdir(root.c_str(), 0755);
    ::mkdir((root + "/data").c_str(), 0755);
    write_offsets(root + "/data/pixel_offset_list.txt");
    ct_test::ControllerLauncher launcher(root);
    ct_test::ControllerOptions options;
    options.microscope_keys = "Quietstep System = 103";
    options.ini_sections =
        ct_test::ini::stage_and_wheels(kWheelValues, kWheelValues, kWheelValues) +
        "[Camera]\nCamera Type = 200\n" + ct_test::ini::board_with_two_shutters();
    ASSERT_TRUE(launcher.start(options)) << launcher.error();

    const std::string log = dir.file("client.log");
    const std::string camera_log = camera.folder() + "/peer.log";
    int status = ct_test::run_program(
        {"/usr/bin/python3", PCO_CLIENT, std::to_string(launcher.port()), camera_log}, log,
        std::chrono::seconds(120));
    EXPECT_EQ(status, 0) << ct_test::read_file(log) << "\ncontroller errors:\n"
                         << launcher.errors();
    launcher.stop();
    EXPECT_EQ(launcher.errors().find("Sanitizer"), std::string::npos) << launcher.errors();
}

}  // namespace
