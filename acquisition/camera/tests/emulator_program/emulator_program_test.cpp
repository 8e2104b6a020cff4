// Scanora3D_emulator as a whole under Xvfb with the controller link in
// emulator mode and no controller: two emulated cameras, a Z / wavelength
// scan from the start-up macro into an image file, then the read noise of
// dark images.

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <regex>

#include "formkit/dialog_hook.h"
#include "program_fixture.hpp"

namespace {

using namespace program_test;

// Camera 1 and channel 2, 5 planes of 0.5 um, two channels at 0.1 s.
constexpr const char* kScan = "1,0,1,5,0.5,1,0,2,0,1,0,0.1,1,0,1,1,2,0,0.1,1,0,1,1,0";

class EmulatorProgram : public ProgramTest {
  protected:
    // Starts the emulator build with its dialogs answered by the hook.
    void start_emulator(Program& p, const std::vector<std::pair<std::string, std::string>>& env) {
        p.log = env_.file("emulator.out");
        std::vector<std::string> argv = {env_.base() + "/bin/x86_64/Scanora3D_emulator", "-d"};
        std::vector<char*> cargs;
        for (std::string& a : argv) cargs.push_back(a.data());
        cargs.push_back(nullptr);
        std::fflush(nullptr);
        const pid_t parent = getpid();
        p.pid = fork();
        ASSERT_GE(p.pid, 0);
        if (p.pid == 0) {
            ct_test::end_with_parent(parent);
            for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
            const int fd = open(p.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            execv(cargs[0], cargs.data());
            _exit(127);
        }
    }
};

TEST_F(EmulatorProgram, ScansIntoAFileAndMeasuresTheNoiseWithoutAController) {
    write_system_description(
        "CCD_Cam_Name: emulator\nMS_Number_Lenses: 1\nMS_Lens_Names: 10x\n"
        "MS_Pixel_Sizes_1: 0.645\nZFocus_Installed: yes\nXY_Stage_Installed: yes\n"
        "PC_Type: emulator\nNumber_Illumination_Shutters: 2\n"
        "Illumination_Shutter_Names: Arc Lamp\nNumber_Camera_Shutters: 0\n");
    const std::string data = env_.file("data");
    ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
    const std::string tools = env_.file("tools");
    ASSERT_EQ(mkdir(tools.c_str(), 0755), 0);
    ct_test::write_file(tools + "/LVview", "#!/bin/sh\n");
    chmod((tools + "/LVview").c_str(), 0755);
    ct_test::write_file(env_.file("Scanora3D_Startup.exp"),
                        std::string("OPF cells\nSCANZWT ") + kScan + "\nCLF\nNOISECALC\n");
    const std::string dialogs = env_.file("dialogs");

    Program& p = program();
    const char* path = std::getenv("PATH");
    start_emulator(p, {{"LV_DATA", data},
                       {"WM_DIALOG_SINK", dialogs},
                       {"PATH", tools + ":" + (path ? path : "/usr/bin:/bin")}});
    const std::regex noise_line("Noise = ([0-9.]+) counts \\(RMS\\)\\.");
    std::string out;
    std::smatch noise;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            out = p.output();
            return std::regex_search(out, noise, noise_line);
        },
        90s))
        << out << "\n----\n"
        << session_log() << "\n----\n"
        << ct_test::read_file(dialogs);
    const double measured = std::stod(noise[1].str());

    // Two cameras, each set to its second speed and gain.
    const std::string log = session_log();
    EXPECT_NE(log.find("Setting CoolSnapHQ (cam 1) to 4.000X gain"), std::string::npos) << log;
    EXPECT_NE(log.find("Setting CoolSnapHQ (cam 2) to 4.000X gain"), std::string::npos) << log;
    EXPECT_NE(ct_test::read_file(dialogs).find("Note: the CCD camera is being emulated."),
              std::string::npos)
        << ct_test::read_file(dialogs);

    // Dark images of 0.01 s (no gain applied), truncated.
    const double sigma = std::sqrt(0.01 * 0.09 + 64.0) / 7.0;
    const double expected = std::sqrt(sigma * sigma + 1.0 / 12.0);
    EXPECT_NEAR(measured, expected, 0.05 * expected) << out;

    const std::string image = data + "/cells_K3D.lv";
    const std::string report = env_.file("reader.out");
    EXPECT_EQ(ct_test::run_program({"/usr/bin/python3", EMULATED_SCAN_CHECKER, image}, report, 60s),
              0)
        << ct_test::read_file(report);

    ASSERT_TRUE(ct_test::wait_until(
        [&] { return session_log().find("Registered program Scanora3D") != std::string::npos; },
        60s));
    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

}  // namespace
