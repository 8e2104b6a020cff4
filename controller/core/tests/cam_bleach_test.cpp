// CAM_MEASURE_BLEACH in process, on a test camera whose frames the test
// scripts (dark frames, pre-bleach frames, one frame after each pulse): the
// fraction, spot, background and bias against the generator's values, the
// window search and decay fit on their corner cases, and the refusals.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "fake_camera.hpp"
#include "mc770/cam.h"
#include "mc770/cam_bleach.h"
#include "mc770/cfg.h"
#include "mc770/cfg_testing.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/laser.h"
#include "mc770/lvcam.h"
#include "mc770/motor.h"

namespace {

constexpr int kNx = 64, kNy = 48;
using Frame = std::vector<uint16_t>;

// A camera whose reads deliver the scripted frames in order (the last one
// again once they run out) and which counts its exposures.
class ScriptCamera : public cam_test::FakeCamera {
  public:
    ScriptCamera() : FakeCamera(settings()) {}
    static cam_test::FakeSettings settings() {
        cam_test::FakeSettings s;
        s.usableCols = kNx;
        s.usableRows = kNy;
        return s;
    }
    int Read(int, void**, uint16_t* image, float*, float*, float*, void*, const float*,
             const float*, float, float, int, const int*, int, int, int, int* saturated,
             void*) override {
        if (!frames.empty()) {
            last = frames.front();
            frames.pop_front();
        }
        for (size_t i = 0; i < last.size(); ++i) image[i] = last[i];
        if (saturated) *saturated = 0;
        return 0;
    }
    int Dark(int, void**, float, int) override {
        ++darks;
        return 0;
    }
    int Expose(int, void**, int) override {
        ++exposes;
        return 0;
    }
    static std::deque<Frame> frames;
    static Frame last;
    static int darks, exposes;
};
std::deque<Frame> ScriptCamera::frames;
Frame ScriptCamera::last;
int ScriptCamera::darks = 0, ScriptCamera::exposes = 0;

// The generator: a slowly varying background with a 3 x 3 spot of `spot`
// centred on (37, 21); `spot` 0 leaves the background alone.
Frame scene(double spot) {
    Frame f(static_cast<size_t>(kNx) * kNy);
    for (int y = 0; y < kNy; ++y)
        for (int x = 0; x < kNx; ++x) {
            double v = 300 + (x * 3 + y * 5) % 11;
            if (spot > 0 && std::abs(x - 37) <= 1 && std::abs(y - 21) <= 1) v = spot;
            f[static_cast<size_t>(y) * kNx + x] = static_cast<uint16_t>(v);
        }
    return f;
}
Frame flat(uint16_t v) {
    return Frame(static_cast<size_t>(kNx) * kNy, v);
}

ct_test::WorkDir& root() {
    static ct_test::WorkDir& dir = []() -> ct_test::WorkDir& {
        auto& d = ct_test::controller_root("blch");
        ct_test::write_file(d.file("config/mc770_lv.ini"),
                            "[Microscope Configuration]\nNetwork Port = 0\n"
                            "[Camera]\nCamera Type = 99\n"
                            "[Laser Configuration]\nChassis Type = 3\nNumber Of Lasers = 2\n"
                            "[Laser 1]\nChannel = 1\n[Laser 2]\nChannel = 3\n");
        return d;
    }();
    return dir;
}

class Bleach : public ::testing::Test {
  protected:
    void SetUp() override {
        root();
        CFG_vDropCache();
        IN_vResetHardware();
        IN_Hardware.exWheels = IN_Hardware.emWheels = IN_Hardware.ndWheels = 1;
        IN_Hardware.ex.numStops = IN_Hardware.em.numStops = IN_Hardware.nd.numStops = 6;
        CAM_vResetTable();
        LVCamDrvReset();
        LASER_vResetModule();
        ScriptCamera::frames.clear();
        ScriptCamera::last = flat(0);
        ScriptCamera::darks = ScriptCamera::exposes = 0;
        ASSERT_EQ(LVCamDrvInstallDriver(1, new ScriptCamera), 0);
        testing::internal::CaptureStdout();
        int opened = CAM_iOpen();
        int lasers = LASER_iReadConfig();
        std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(opened, 0) << out;
        ASSERT_EQ(lasers, 0) << out;
        ASSERT_EQ(LASER_iGetNumLasers(), 2);
        ScriptCamera::darks = ScriptCamera::exposes = 0;  // the start-up's exposure
        CameraEntry& c = CAM_Table.camera[0];
        c.readoutSizeX = c.imageSizeX = kNx;
        c.readoutSizeY = c.imageSizeY = kNy;
    }
    void TearDown() override {
        testing::internal::CaptureStdout();
        CAM_iClose();
        testing::internal::GetCapturedStdout();
        LVCamDrvReset();
        LASER_vResetModule();
    }
    void run(const std::string& arguments) {
        COM_iParseCommand(("CAM_MEASURE_BLEACH," + arguments + ";").c_str());
        COM_vResetReply();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        CAM_vMeasureBleachCommand();
        console_ = testing::internal::GetCapturedStdout();
        errors_ = testing::internal::GetCapturedStderr();
    }
    std::string console_, errors_;
};

TEST_F(Bleach, DecayOfTheSpotGivesTheGeneratorsFraction) {
    // Two dark frames at bias 100, three pre-bleach frames, one per pulse.
    ScriptCamera::frames = {flat(100),   flat(100),  scene(1000), scene(1000),
                            scene(1000), scene(600), scene(440)};
    run("1,0.01,1,0,0,0,3,1,50,0.01");
    ASSERT_EQ(COM_Reply.status, 0) << errors_;
    EXPECT_STREQ(COM_Reply.text, "0.600000,37.000,21.000,233.333,100.000");
    double fraction = std::atof(COM_Reply.text);
    EXPECT_NEAR(fraction, 0.6, 1e-6);
    EXPECT_NE(console_.find("Bleach=60.0% at 37x21, bkg=233.3, bias=100.0, F0=1000.0, "
                            "F1=600.0, F2=440.0\n"),
              std::string::npos)
        << console_;
    EXPECT_EQ(ScriptCamera::darks, 2);
    EXPECT_EQ(ScriptCamera::exposes, 5);
}

TEST_F(Bleach, ImageCountBelowOneTakesOnePreBleachImage) {
    for (const char* count : {"0", "-4"}) {
        ScriptCamera::frames = {flat(100), flat(100), scene(1000), scene(600), scene(440)};
        ScriptCamera::exposes = 0;
        run(std::string("1,0.01,1,0,0,0,") + count + ",1,50,0.01");
        EXPECT_STREQ(COM_Reply.text, "0.600000,37.000,21.000,233.333,100.000") << count;
        EXPECT_EQ(ScriptCamera::exposes, 3) << count;
    }
}

TEST_F(Bleach, RefusalsLeaveTheCameraAlone) {
    const std::string invalid =
        "PK_MEASURE_BLEACH ERROR: invalid filter, camera number, or exposure time.\n";
    struct Case {
        const char* arguments;
        std::string text;
    } cases[] = {
        {"1,0.01,1,0,0,0,3,1,50", ""},  // nine arguments
        {"1,0.01,1,6,0,0,3,1,50,0.01", invalid},
        {"1,0.01,1,0,6,0,3,1,50,0.01", invalid},
        {"1,0.01,1,0,0,6,3,1,50,0.01", invalid},
        {"2,0.01,1,0,0,0,3,1,50,0.01", invalid},
        {"0,0.01,1,0,0,0,3,1,50,0.01", invalid},
        {"1,0.01,1,0,0,0,2000000000,1,50,0.01",
         "CAM_MEASURE_BLEACH: image count 2000000000 is out of range (1,1000000).\n"},
    };
    for (const auto& c : cases) {
        run(c.arguments);
        EXPECT_EQ(COM_Reply.status, -1) << c.arguments;
        EXPECT_EQ(COM_Reply.text, c.text) << c.arguments;
    }
    EXPECT_EQ(ScriptCamera::darks + ScriptCamera::exposes, 0);
    // A read-out with no window centre.
    CAM_Table.camera[0].readoutSizeY = 4;
    run("1,0.01,1,0,0,0,3,1,50,0.01");
    EXPECT_EQ(COM_Reply.status, -1);
    EXPECT_STREQ(COM_Reply.text,
                 "CAM_MEASURE_BLEACH: the read-out is too small for the spot search.\n");
    EXPECT_EQ(ScriptCamera::darks + ScriptCamera::exposes, 0);
}

TEST_F(Bleach, NoLasersSaysSo) {
    LASER_vResetModule();
    run("1,0.01,1,0,0,0,3,1,50,0.01");
    EXPECT_EQ(COM_Reply.status, -1);
    EXPECT_STREQ(COM_Reply.text,
                 "Error: The current system configuration does not support lasers (0)\n");
    EXPECT_NE(errors_.find("Command was \"CAM_MEASURE_BLEACH\"\n"), std::string::npos);
}

// The window search and the decay fit on small images.
TEST(BleachFraction, WindowSearchAndDecayFit) {
    constexpr int nx = 8, ny = 7;
    auto image = [](float v) { return std::vector<float>(nx * ny, v); };
    auto window = [](std::vector<float>& im, int cx, int cy, float v) {
        for (int y = cy - 1; y <= cy + 1; ++y)
            for (int x = cx - 1; x <= cx + 1; ++x) im[y * nx + x] = v;
    };
    double fraction = -1, background = 0, means[3];
    int column = 0, row = 0;

    // Two equal windows: the first centre in row-major order wins.
    std::vector<float> f0 = image(1000), f1 = image(1000), f2 = image(1000);
    window(f1, 5, 2, 500);
    window(f1, 2, 4, 500);
    ASSERT_EQ(CAM_iBleachFraction(f0.data(), f1.data(), f2.data(), nx, ny, 100, &fraction, &column,
                                  &row, &background, means),
              0);
    EXPECT_EQ(column, 5);
    EXPECT_EQ(row, 2);

    // Three equal means: the level is the bias and nothing bleached.
    f1 = image(800);
    f2 = image(800);
    f0 = image(800);
    CAM_iBleachFraction(f0.data(), f1.data(), f2.data(), nx, ny, 100, &fraction, &column, &row,
                        &background, means);
    EXPECT_DOUBLE_EQ(fraction, 0.0);
    EXPECT_DOUBLE_EQ(background, 0.0);
    EXPECT_EQ(column, 2);
    EXPECT_EQ(row, 2);

    // F1 above F0: clamped to F0, no bleaching.
    f1 = image(900);
    f2 = image(700);
    CAM_iBleachFraction(f0.data(), f1.data(), f2.data(), nx, ny, 100, &fraction, &column, &row,
                        &background, means);
    EXPECT_DOUBLE_EQ(fraction, 0.0);
    EXPECT_DOUBLE_EQ(means[1], 800.0);

    // Means at the bias itself.
    f0 = f1 = f2 = image(100);
    CAM_iBleachFraction(f0.data(), f1.data(), f2.data(), nx, ny, 100, &fraction, &column, &row,
                        &background, means);
    EXPECT_DOUBLE_EQ(fraction, 0.0);
    // A real decay whose level lies above the second mean bleached it all.
    f0 = image(1000);
    f1 = image(900);
    f2 = image(100);
    CAM_iBleachFraction(f0.data(), f1.data(), f2.data(), nx, ny, 100, &fraction, &column, &row,
                        &background, means);
    EXPECT_DOUBLE_EQ(fraction, 1.0);

    // No window centre in a read-out under 5 x 5.
    EXPECT_EQ(CAM_iBleachFraction(f0.data(), f1.data(), f2.data(), 4, 7, 100, &fraction, &column,
                                  &row, &background, means),
              1);
}

}  // namespace
