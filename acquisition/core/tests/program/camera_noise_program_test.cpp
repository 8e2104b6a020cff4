// Averaged exposures and the camera test in Scanora3D with the emulated
// cameras' uniform field (a non-square image below 1 s, so no hot pixels):
// AVG 4 halves the noise of a single frame, and CAMTEST's noise figure is
// what the frames' own noise predicts.

#include <dirent.h>
#include <sys/stat.h>

#include <string>

#include "program_fixture.hpp"
#include "ct_test/source_path.hpp"

namespace {

using namespace program_test;

class CameraNoiseProgram : public ProgramTest {};

TEST_F(CameraNoiseProgram, AveragedFramesAndCameraTestFollowTheFrameNoise) {
    start_controller();
    const std::string data = env_.file("data");
    ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
    ct_test::write_file(env_.file("Scanora3D_Startup.exp"),
                        "SIZE 256 128\nEXP 0.5\nSTATS ON\nOPF " + data +
                            "/noise\nCCD\nWRT\nCCD\nWRT\nAVG 4\nWRT\nCLF\nCAMTEST noisetest\n"
                            "MESSAGE done\n");
    Program& p = program();
    start(p, {"-d"}, "noise", {{"WM_DIALOG_SINK", env_.file("noise.dialogs")}, {"LV_DATA", data}},
          "Scanora3D_emulator");
    ASSERT_TRUE(
        ct_test::wait_until([&] { return p.printed("Updating Status Message: \"done\""); }, 120s))
        << p.output();

    std::string image, report;
    for (const std::string& folder : {data, env_.home()}) {
        if (DIR* d = opendir(folder.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name.rfind("noise", 0) == 0 && name.find(".log") == std::string::npos &&
                    name.find(".cam") == std::string::npos && folder == data)
                    image = folder + "/" + name;
                if (name == "noisetest.cam") report = folder + "/" + name;
            }
            closedir(d);
        }
    }
    ASSERT_FALSE(image.empty()) << p.output();
    ASSERT_FALSE(report.empty()) << p.output();

    const std::string script = ct_test::source_dir(__FILE__) + "check_camera_noise.py";
    const std::string out = env_.file("noise.check");
    EXPECT_EQ(ct_test::run_program({"/usr/bin/python3", script, image, report}, out, 60s), 0)
        << ct_test::read_file(out) << "\n"
        << ct_test::read_file(report);

    ASSERT_TRUE(registered(p, 60s)) << p.output();
    kill(p.pid, SIGQUIT);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

}  // namespace
