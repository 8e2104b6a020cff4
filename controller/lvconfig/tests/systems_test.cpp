// Whole lvconfig runs, one per kind of system: the file each run writes is
// compared with its golden copy, read back by Python's configparser for the
// values the answers chose, and loaded by the controller; the dated backup
// holds the file as it was.

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "ct_test/controller_launcher.hpp"
#include "ct_test/process.hpp"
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
    const std::string head = "[Microscope Configuration]\n";
    ASSERT_EQ(written.find(head), 0u);
    size_t next = written.find("\n[", head.size());
    ct_test::ControllerOptions options;
    options.microscope_keys = written.substr(head.size(), next - head.size());
    options.ini_sections = written.substr(next + 1);
    options.args = {"-v"};
    ct_test::ControllerLauncher controller(root.work().file("ctl"));
    ASSERT_TRUE(controller.start(options)) << controller.error() << controller.errors();
    EXPECT_EQ(controller.errors().find("CONFIG ERROR"), std::string::npos) << controller.errors();
    EXPECT_EQ(controller.console().find("CONFIG ERROR"), std::string::npos) << controller.console();
}

INSTANTIATE_TEST_SUITE_P(Systems, LvconfigSystem,
                         ::testing::Values("emulated_light_engine", "serial_arc_tilt_stage",
                                           "dual_source_q6_lasers", "multiplex_arc_kbw_lasers"));

}  // namespace
