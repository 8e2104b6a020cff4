// Whole lvconfig runs, one per kind of system: the file each run writes is
// compared with its golden copy, read back by Python's configparser for the
// values the answers chose, and loaded by the controller; the dated backup
// holds the file as it was.

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "ct_test/controller_launcher.hpp"
#include "ct_test/process.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "lvconfig_run.hpp"

namespace {

using lvconfig_test::Outcome;
using lvconfig_test::Root;

const std::string kSystems = LVCONFIG_SYSTEMS;

std::string fixture(const std::string& system, const std::string& name) {
    return kSystems + "/" + system + "/" + name;
}

std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Python's configparser on `file`: 0 when every expected value is there.
int configparser_check(Root& root, const std::string& file, const std::string& expected,
                       std::string* report) {
    const std::string log = root.work().file("configparser.log");
    int status =
        ct_test::run_program({"/usr/bin/python3", kSystems + "/check_ini.py", file, expected}, log);
    *report = ct_test::read_file(log);
    return status;
}

class LvconfigSystem : public ::testing::TestWithParam<const char*> {};

TEST_P(LvconfigSystem, WritesTheGoldenFilesAndTheControllerLoadsThem) {
    const std::string system = GetParam();
    const std::string before = ct_test::read_file(fixture(system, "before.ini"));
    ASSERT_FALSE(before.empty()) << fixture(system, "before.ini");
    Root root(before);
    const std::string bin = root.path() + "/bin", lib = root.path() + "/lib/x86_64";
    mkdir(bin.c_str(), 0755);
    mkdir((root.path() + "/lib").c_str(), 0755);
    mkdir(lib.c_str(), 0755);
    const std::string pvcam = bin + "/PVCAM.INI";
    ct_test::write_file(pvcam, ct_test::read_file(fixture(system, "before_PVCAM.INI")));
    const std::string stage_lib = std::string(std::getenv("CT_STAGE")) + "/lib/x86_64/";
    const std::string serial_build = ct_test::read_file(stage_lib + "libqs32_rs232.so");
    const std::string usb_build = ct_test::read_file(stage_lib + "libqs32.so");
    ASSERT_FALSE(serial_build.empty());
    ASSERT_FALSE(usb_build.empty());
    ct_test::write_file(lib + "/libqs32_rs232.so", serial_build);
    ct_test::write_file(lib + "/libqs32.so", usb_build);

    Outcome r = root.run(ct_test::read_file(fixture(system, "answers")));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Try again"), std::string::npos) << r.out;

    // The golden files.
    const std::string written = root.text();
    EXPECT_EQ(written, ct_test::read_file(fixture(system, "mc770_lv.ini")));
    EXPECT_EQ(ct_test::read_file(pvcam), ct_test::read_file(fixture(system, "PVCAM.INI")));

    // An independent reader finds the values the answers chose.
    std::string report;
    EXPECT_EQ(configparser_check(root, root.ini(), fixture(system, "expected"), &report), 0)
        << report;
    EXPECT_EQ(configparser_check(root, pvcam, fixture(system, "expected_PVCAM"), &report), 0)
        << report;

    // The dated backup holds the file as it was.
    std::vector<std::string> backups;
    const std::regex dated("mc770_lv_[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{4}_lvcfg\\.ini");
    for (const std::string& name : list_dir(root.path() + "/config"))
        if (std::regex_match(name, dated)) backups.push_back(name);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(ct_test::read_file(root.path() + "/config/" + backups[0]), before);

    // The serial library is installed only for the serial motor system.
    const bool serial = written.find("Quietstep System = 102\n") != std::string::npos;
    EXPECT_EQ(ct_test::read_file(lib + "/libqs32.so") == serial_build, serial);

    // The controller loads the file without a configuration error.
    ASSERT_EQ(written.rfind("[Microscope Configuration]\n", 0), 0u);
    ct_test::ControllerOptions options = lvconfig_test::controller_options(written);
    options.args = {"-v"};
    ct_test::ControllerLauncher controller(root.work().file("ctl"));
    ASSERT_TRUE(controller.start(options)) << controller.error() << controller.errors();
    EXPECT_EQ(controller.errors().find("CONFIG ERROR"), std::string::npos) << controller.errors();
    EXPECT_EQ(controller.console().find("CONFIG ERROR"), std::string::npos) << controller.console();
}

// A serial system end to end: lvconfig installs the serial build in a base
// of its own, and the controller started from that base drives the
// simulated motor controller on the pty behind COM3.
TEST(LvconfigSerialSystem, ControllerStartedAfterTheRunSpeaksSerialOnItsPort) {
    Root root(
        "[Microscope Configuration]\nQuietstep System = 103\nInactivity Timeout = 3600.0\n"
        "\n[MIC]\nChassis Model = 0\n"
        "\n[Emission Filter Wheel]\nMotion Source = motorized\nPosition Known = false\n");
    const std::string binary = root.install_controller();
    ASSERT_FALSE(binary.empty());
    const std::string lib = root.path() + "/lib/x86_64";
    const std::string serial_build = ct_test::read_file(lib + "/libqs32_rs232.so");

    Outcome r = root.run("y\n102\n3\n\n" + lvconfig_test::later());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(ct_test::read_file(lib + "/libqs32.so"), serial_build);
    const std::string written = root.text();

    ct_test::SimPeer motors("sim_stage_motor", true);
    ASSERT_TRUE(motors.start({"--pty"})) << motors.error();
    motors.bind_com_port(3);

    ASSERT_EQ(written.rfind("[Microscope Configuration]\n", 0), 0u);
    ct_test::ControllerOptions options = lvconfig_test::controller_options(written);
    options.binary = binary;
    ct_test::ControllerLauncher controller(root.path());
    ASSERT_TRUE(controller.start(options)) << controller.error() << controller.errors();
    int fd = ct_test::connect_loopback(controller.port());
    ASSERT_GE(fd, 0);
    ct_test::init_handshake(fd);
    // The motor system start sends the serial framing "<length>,<command>",
    // the length counting the command and its carriage return.
    const std::regex framed("([0-9]+),([A-Z]+.*)");
    bool serial_frames = ct_test::wait_until([&] {
        std::smatch m;
        for (const std::string& line : motors.texts())
            if (std::regex_match(line, m, framed) &&
                std::stoul(m[1].str()) == m[2].str().size() + 1)
                return true;
        return false;
    });
    close(fd);
    EXPECT_TRUE(serial_frames) << motors.log_text() << controller.console() << controller.errors();
}

INSTANTIATE_TEST_SUITE_P(Systems, LvconfigSystem,
                         ::testing::Values("emulated_light_engine", "serial_arc_tilt_stage",
                                           "dual_source_q6_lasers", "multiplex_arc_kbw_lasers"));

}  // namespace
