// The PVCAM driver through the camera layer against the simulated cameras
// sim_pvcam: opening and model records, EM twins, gains, clearing,
// temperature, exposures and a triggered sequence on the I/O card.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ct_test/dio_card_sim.hpp"
#include "ct_test/pvcam_sim.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "mc770/lvcam.h"
#include "mc770/pcidio.h"
#include "pvcam_driver.h"

namespace {

using ct_test::PvcamSim;

// The scene gives 2000 / 2.5 = 800 counts per second and pixel over the bias of 100; the expected
// means below rest on this. Speeds are pixel times in nanoseconds, temperatures hundredths of a
// degree.
const char* const kHq2 =
    "camera CoolSNAP HQ2\nchip HQ2-ICX285\nsensor 1392 1040\nspeeds 50 100\nmax_gain 3\n"
    "temp -3000 2500\nscene rate=2000 gain=2.5 read=6 bias=100\n";
// The em value is the largest multiplier setting, from which the 32 EM gains are worked out.
const char* const kCascade =
    "camera Cascade 512B\nchip E2V 97\nsensor 512 512\nspeeds 100 200 1000\nmax_gain 3\nbits 16\n"
    "em 4095\ntemp -7000 2500\n";

// Runs the driver through the camera layer against a simulator process. A test opens its cameras
// with open(), and may call TearDown itself to start again with other cameras.
class PvcamCamera : public ::testing::Test {
  protected:
    void SetUp() override {
        root_.setenv("mc770_lv", root_.path());
        ::mkdir(root_.file("config").c_str(), 0755);
        pvcam::reset_state();
        // Set after the reset so that the reset cannot undo it; without the pauses the retry tests
        // run quickly.
        pvcam::state().retrySleepUs = 0;
        LVCamDrvSetVerbose(0);
    }
    // Opens every camera of the file as PVCAM cameras; the camera count.
    int open(const std::string& cameras, std::vector<std::string> options = {"--instant"}) {
        // Returns -1 when the simulator does not start and 0 when the layer's open fails, so a
        // comparison with the expected count catches both.
        sim_ = std::make_unique<PvcamSim>();
        if (!sim_->start_with(cameras, options)) {
            ADD_FAILURE() << sim_->error();
            return -1;
        }
        int types[LVCAM_MAX_CAMERAS];
        // Every slot asks for the PVCAM driver, so no other camera type can add to the count.
        for (int& t : types) t = LVCAM_DRIVER_PVCAM;
        int total = 0;
        if (LVCamDrvOpen(&total, types) != 0) return 0;
        return total;
    }
    void TearDown() override {
        // Closes from the highest number down, so a twin goes before the EM camera whose handle it
        // shares. The simulators are dropped last, because closing still talks to them. A second
        // call, after a test has called this itself, finds the simulator pointers already empty.
        for (int n = LVCamDrvNumOpenCameras(); n >= 1; --n) LVCamDrvClose(n, &frame_);
        LVCamDrvReset();
        pvcam::reset_state();
        sim_.reset();
        dio_.reset();
    }
    LVCamDrvInfo info(int camera) {
        LVCamDrvInfo r{};
        EXPECT_EQ(LVCamGetCamInfo(camera, &r), 0);
        return r;
    }
    // Reads the last frame with statistics on and with no dark, slope or bad-pixel correction, so
    // mean_ is in raw counts including the bias. The buffer is sized from the configured image.
    std::vector<std::uint16_t> read_image(int camera) {
        std::vector<std::uint16_t> image(static_cast<size_t>(LVCamGetNX(camera)) *
                                         LVCamGetNY(camera));
        EXPECT_EQ(LVCamDrvRead(camera, &frame_, image.data(), &high_, &low_, &mean_, nullptr,
                               nullptr, nullptr, 0, 0, 0, nullptr, 0, 1, 0, nullptr, nullptr),
                  0);
        return image;
    }

    ct_test::WorkDir root_{"pvcam"};
    std::unique_ptr<PvcamSim> sim_;
    std::unique_ptr<ct_test::DioCardSim> dio_;
    void* frame_ = nullptr;
    float high_ = 0, low_ = 0, mean_ = 0;
};

TEST_F(PvcamCamera, OpensAConventionalCameraWithItsModelRecord) {
    ASSERT_EQ(open(kHq2), 1);
    LVCamDrvInfo r = info(1);
    EXPECT_EQ(r.typeCode, 12);
    EXPECT_STREQ(r.cameraName, "CoolSNAP HQ2");
    EXPECT_STREQ(r.ccdName, "HQ2-ICX285");
    EXPECT_EQ(r.ccdArchitecture, 2);
    EXPECT_EQ(r.maxCols, 1392);
    EXPECT_EQ(r.maxRows, 1040);
    EXPECT_EQ(r.numSpeeds, 2);
    // 50 ns per pixel is 1000000 / 50 = 20000 kHz, and 100 ns is 10000.
    EXPECT_DOUBLE_EQ(r.speeds[0], 20000.0);
    EXPECT_DOUBLE_EQ(r.speeds[1], 10000.0);
    // The factors 0.5, 1 and 4 come from the model defaults; the speed table alone would have
    // given 1, 2 and 3.
    ASSERT_EQ(r.numGains, 3);
    EXPECT_FLOAT_EQ(r.gains[0], 0.5f);
    EXPECT_FLOAT_EQ(r.gains[2], 4.0f);
    EXPECT_EQ(r.currentGain, 2);  // the gain of factor 1.0
    EXPECT_FLOAT_EQ(r.temperatureSetPoint, -30.0f);
    EXPECT_FLOAT_EQ(r.tempMin, -30.0f);
    EXPECT_EQ(r.tempAdjustable, 1);
    EXPECT_FLOAT_EQ(r.minExp, 0.001f);
    EXPECT_FLOAT_EQ(r.pixelSizeX, 6.45f);
    EXPECT_EQ(r.nx, 256);  // default image: largest power of two within (1040 - 4) / 4
    EXPECT_EQ(r.bytesPerPixel, 2);
    char* version = LVCamDrvGetVersion(1);
    ASSERT_NE(version, nullptr);
    EXPECT_NE(std::string(version).find("LVCAM_PVCAM 4.00, Firmware: 01.02"), std::string::npos)
        << version;
    // The version string is allocated for the caller, who has to free it.
    std::free(version);
}

TEST_F(PvcamCamera, OneExposureEndToEndMatchesTheScene) {
    ASSERT_EQ(open(kHq2), 1);
    ASSERT_EQ(LVCamDrvConfig(1, &frame_, 128, 64, 0, 0, 2, 2, 0, 0.5f), 0);
    ASSERT_EQ(LVCamDrvExpose(1, &frame_, 0), 0);
    ASSERT_EQ(LVCamDrvGetStatus(1), LVCAM_STATUS_READOUT_DONE);
    std::vector<std::uint16_t> image = read_image(1);
    // 2000 e/s x 0.5 s x 4 pixels / 2.5 e per count over a bias of 100.
    EXPECT_NEAR(mean_, 100.0 + 1600.0, 5.0);
    auto setups = sim_->requests("setup_seq 1 1 ");
    ASSERT_FALSE(setups.empty());
    // The 128 x 64 image at binning 2 covers 256 x 128 sensor pixels, centred: columns start at
    // (1392 - 256) / 2 = 568 and end at 823, rows start at (1040 - 128) / 2 = 456 and end at 583.
    // The last number is the exposure of 0.5 s in milliseconds.
    EXPECT_EQ(setups.back(), "setup_seq 1 1 568 823 2 456 583 2 0 500");

    // A dark frame holds only the bias.
    ASSERT_EQ(LVCamDrvDark(1, &frame_, 0.5f, 0), 0);
    image = read_image(1);
    EXPECT_NEAR(mean_, 100.0, 2.0);
    EXPECT_EQ(sim_->last("set 1 shtr_open_mode "), "set 1 shtr_open_mode 1");
}

// --prerender serves frame k from a set of eight rendered once, with the
// frames of one set as rendered without it.
TEST_F(PvcamCamera, PrerenderedFramesRepeatTheirSet) {
    auto frames = [&](std::vector<std::string> options) {
        std::vector<std::vector<std::uint16_t>> out;
        EXPECT_EQ(open(kHq2, options), 1);
        EXPECT_EQ(LVCamDrvConfig(1, &frame_, 128, 64, 0, 0, 2, 2, 0, 0.5f), 0);
        // Nine frames, one more than the set, so the last one shows whether it wraps.
        for (int k = 0; k < 9; ++k) {
            EXPECT_EQ(LVCamDrvExpose(1, &frame_, 0), 0);
            EXPECT_EQ(LVCamDrvGetStatus(1), LVCAM_STATUS_READOUT_DONE);
            out.push_back(read_image(1));
        }
        // Ends the simulator, so that the second run counts its frames from the start again and
        // the two runs can be compared by position.
        TearDown();
        return out;
    };
    const auto rendered = frames({"--instant"});
    const auto served = frames({"--instant", "--prerender"});
    ASSERT_EQ(served.size(), 9u);
    // Two frames of a set must differ, or the repeat checked next would prove nothing.
    EXPECT_NE(served[0], served[1]);
    EXPECT_EQ(served[8], served[0]);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(served[k], rendered[k]) << k;
    // Without prerendering the ninth frame is a new one, so the repeat comes from the option.
    EXPECT_NE(rendered[8], rendered[0]);
}

TEST_F(PvcamCamera, EmCameraOpensAsTwoOnOneHandle) {
    ASSERT_EQ(open(kCascade), 2);
    LVCamDrvInfo em = info(1), conv = info(2);
    EXPECT_EQ(em.typeCode, 20);
    EXPECT_STREQ(em.cameraName, "Cascade 512B EMCCD");
    EXPECT_EQ(em.numGains, 32);
    EXPECT_EQ(em.emGain, 1);
    EXPECT_EQ(em.maxGainSetting, 4095);
    EXPECT_EQ(em.maxBin, 6);
    EXPECT_EQ(conv.typeCode, 21);
    EXPECT_STREQ(conv.cameraName, "Cascade 512B Conv.");
    EXPECT_EQ(conv.virtualCamera, 1);
    ASSERT_EQ(conv.numGains, 2);
    EXPECT_FLOAT_EQ(conv.gains[0], 1.0f);
    EXPECT_FLOAT_EQ(conv.gains[1], 2.0f);
    EXPECT_EQ(pvcam::state().handles[1], pvcam::state().handles[2]);
    // The twin uses the handle of the EM camera, so the library is asked to open just one camera.
    EXPECT_EQ(sim_->requests("open ").size(), 1u);

    // Gain 32 of the EM port sets the largest EM setting.
    ASSERT_EQ(LVCamDrvSetGain(1, 32), 0);
    // The linear formula gives 2047 * 32 / 31 + 2047 = 4160, which is held at the maximum of 4095.
    EXPECT_EQ(sim_->last("set 1 param 0x06020219 "), "set 1 param 0x06020219 4095");
    // A conventional gain below library index 3, then an EM gain: the
    // conventional port gets index 3 first.
    ASSERT_EQ(LVCamDrvSetGain(2, 1), 0);
    // Type 21 maps its gain numbers 1 and 2 to library indices 2 and 3.
    EXPECT_EQ(sim_->last("set 1 spd_gain "), "set 1 spd_gain 2");
    // Remembers how many requests there are so far, so that only those of the next call are looked
    // at.
    const size_t before = sim_->texts().size();
    ASSERT_EQ(LVCamDrvSetGain(1, 1), 0);
    std::vector<std::string> after = sim_->texts(before);
    std::vector<std::string> sets;
    for (const std::string& t : after)
        if (t.rfind("set ", 0) == 0) sets.push_back(t);
    ASSERT_GE(sets.size(), 4u);
    // The order is the point here: conventional port, its gain, EM port, then the multiplier. The
    // last must come after the port change, and its value is 2047 + 66 = 2113.
    EXPECT_EQ(sets[0], "set 1 param 0x090200f7 1");
    EXPECT_EQ(sets[1], "set 1 spd_gain 3");
    EXPECT_EQ(sets[2], "set 1 param 0x090200f7 0");
    EXPECT_EQ(sets[3], "set 1 param 0x06020219 " + std::to_string(2047 + 2047 / 31));

    // Closing the twin keeps the handle; closing the EM camera uninitialises.
    EXPECT_EQ(LVCamDrvClose(2, &frame_), 0);
    EXPECT_TRUE(sim_->requests("close").empty());
    EXPECT_EQ(LVCamDrvClose(1, &frame_), 0);
    EXPECT_TRUE(sim_->requests("close").empty());
    // The request is waited for, since it may reach the simulator's log a little after the close
    // returns.
    EXPECT_TRUE(ct_test::wait_until([&] { return !sim_->requests("uninit").empty(); },
                                    std::chrono::milliseconds(5000)));
}

// The EM camera is listed first but ends up as number 2, and its twin takes number 3, behind both
// real cameras. The handles must move along with the records, or commands would go to the wrong
// camera.
TEST_F(PvcamCamera, EmCameraFirstIsExchangedWithTheConventionalCamera) {
    ASSERT_EQ(open(std::string(kCascade) + kHq2), 3);
    EXPECT_EQ(info(1).typeCode, 12);
    EXPECT_EQ(info(2).typeCode, 20);
    EXPECT_EQ(info(3).typeCode, 21);
    const pvcam::DriverState& s = pvcam::state();
    EXPECT_EQ(s.handles[1], 2);  // the sim's handle of its second camera
    EXPECT_EQ(s.handles[2], 1);
    EXPECT_EQ(s.handles[3], 1);
}

TEST_F(PvcamCamera, ConventionalGainNumbersSelectTheModelsLibraryIndices) {
    ASSERT_EQ(open("camera Quantix 57\nsensor 512 512\nmax_gain 4\n"), 1);
    EXPECT_EQ(info(1).typeCode, 4);
    // The model's factors are 1, 4 and 0.5, while the library's index 1 is the lowest factor, so
    // number 3 goes to index 1.
    for (auto [gain, index] : {std::pair{1, 2}, std::pair{2, 3}, std::pair{3, 1}}) {
        ASSERT_EQ(LVCamDrvSetGain(1, gain), 0);
        EXPECT_EQ(sim_->last("set 1 spd_gain "), "set 1 spd_gain " + std::to_string(index));
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(LVCamDrvSetGain(1, 0), 1);
    // The camera reports four gains, but the model defaults list three, and it is the record's
    // count that limits the number.
    EXPECT_EQ(LVCamDrvSetGain(1, 4), 1);
    float value = 0;
    EXPECT_EQ(LVCamDrvGetGain(1, 0, &value), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "SetGain: invalid gain number (0, max=3).\n"
              "SetGain: invalid gain number (4, max=3).\n"
              "GetGain 1: 0 is an invalid gain number.\n");
    // Still the last accepted number; the refused calls changed nothing.
    EXPECT_EQ(info(1).currentGain, 3);
}

TEST_F(PvcamCamera, OpenLimitsCamerasSpeedsAndPixelSizes) {
    // One camera more than the driver takes: the ninth is left out with a message, and the open
    // still succeeds with eight.
    std::string nine;
    for (int i = 1; i <= 9; ++i)
        nine += "camera Quantix " + std::to_string(i) + "\nsensor 256 256\n";
    testing::internal::CaptureStderr();
    EXPECT_EQ(open(nine), 8);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Open: the max number of supported cameras is 8.\n"),
              std::string::npos);
    TearDown();

    testing::internal::CaptureStderr();
    // Fourteen speeds are cut to the twelve a record holds. The pixel distance of 0 makes the
    // driver fall back on the pixel size, 7400 nm, that is 7.4 um.
    ASSERT_EQ(open("camera Quantix\nsensor 256 256\nspeeds 10 20 30 40 50 60 70 80 90 100 110 "
                   "120 130 140\npixel_dist 0 0\npixel_size 7400 7400\n"),
              1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Open: maximum number of speeds settings exceeded.\n"),
              std::string::npos);
    EXPECT_EQ(info(1).numSpeeds, 12);
    EXPECT_FLOAT_EQ(info(1).pixelSizeX, 7.4f);
    TearDown();

    testing::internal::CaptureStderr();
    // A distance of 65000 nm is not believable, so the driver warns and uses its default of 6.7
    // um.
    ASSERT_EQ(open("camera Quantix\nsensor 256 256\npixel_dist 65000 65000\n"), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Open: warning, camera 1 reported an invalid pixel size.\n           Setting "
                  "pixel size to 6.7um...\n"),
              std::string::npos);
    EXPECT_FLOAT_EQ(info(1).pixelSizeY, 6.7f);
}

TEST_F(PvcamCamera, ClearModesByArchitectureAndModel) {
    // An EM camera (architecture 3): no pre-clear also sets parallel
    // clocking mode 1.
    ASSERT_EQ(open(kCascade), 2);
    // With no pre-clear and no post-clear the mode is 0, while the cycle count is still passed on.
    ASSERT_EQ(LVCamDrvSetClear(1, 0, 5, 0), 0);
    EXPECT_EQ(sim_->last("set 1 clear_mode "), "set 1 clear_mode 0");
    EXPECT_EQ(sim_->last("set 1 param 0x0902020c "), "set 1 param 0x0902020c 1");
    EXPECT_EQ(sim_->last("set 1 clear_cycles "), "set 1 clear_cycles 5");
    ASSERT_EQ(LVCamDrvSetClear(1, 2, 3, 0), 0);
    EXPECT_EQ(sim_->last("set 1 param 0x0902020c "), "set 1 param 0x0902020c 0");
    int pre = -1, cycles = -1, post = -1;
    ASSERT_EQ(LVCamDrvGetClear(1, &pre, &cycles, &post), 0);
    EXPECT_EQ(pre, 1);  // clear mode 2 reads back as pre- and post-clear
    EXPECT_EQ(cycles, 3);
    EXPECT_EQ(post, 1);
    TearDown();

    // An Evolve clears once before each exposure instead.
    ASSERT_EQ(open("camera PM1394Cam\nchip EVOLVE-512-DELTA\nem 1000\n"), 2);
    EXPECT_EQ(info(1).typeCode, 45);
    // The same call as on the first camera above, but here mode 1 and a single cycle are expected
    // in place of mode 0 and the five asked for.
    ASSERT_EQ(LVCamDrvSetClear(1, 0, 5, 0), 0);
    EXPECT_EQ(sim_->last("set 1 clear_mode "), "set 1 clear_mode 1");
    EXPECT_EQ(sim_->last("set 1 clear_cycles "), "set 1 clear_cycles 1");
    EXPECT_EQ(sim_->last("set 1 param 0x0902020c "), "set 1 param 0x0902020c 1");
    double sweep = 0;
    LVCamDrvGetRollShtrSweepTime(1, &sweep);
    EXPECT_DOUBLE_EQ(sweep, 0.3);
    // The Evolve ladder: gain 32 is step 31, 1000.
    EXPECT_FLOAT_EQ(info(1).gains[31], 1000.0f);
    // Entry 21 is step 21 of the ladder, 50 * (21 - 18) = 150.
    EXPECT_FLOAT_EQ(info(1).gains[21], 150.0f);
}

// Both Evolve models and their conventional twins (types 43 to 46) turn
// "no clearing" into one clear before each exposure.
TEST_F(PvcamCamera, EvolveModelsAndTheirTwinsClearOnceForNoClearing) {
    const struct {
        const char* chip;
        int types[2];
    } models[] = {{"EVOLVE- 512", {43, 44}}, {"EVOLVE-512-DELTA", {45, 46}}};
    for (const auto& m : models) {
        ASSERT_EQ(open(std::string("camera PM1394Cam\nchip ") + m.chip + "\nem 1000\n"), 2);
        for (int camera : {1, 2}) {
            EXPECT_EQ(info(camera).typeCode, m.types[camera - 1]) << m.chip;
            // Sets other values first. Both cameras of a pair use handle 1, so without this the
            // checks on the twin could be met by the requests made for the EM camera.
            ASSERT_EQ(LVCamDrvSetClear(camera, 2, 3, 0), 0);
            ASSERT_EQ(LVCamDrvSetClear(camera, 0, 5, 0), 0);
            EXPECT_EQ(sim_->last("set 1 clear_mode "), "set 1 clear_mode 1") << m.types[camera - 1];
            EXPECT_EQ(sim_->last("set 1 clear_cycles "), "set 1 clear_cycles 1")
                << m.types[camera - 1];
            EXPECT_EQ(sim_->last("set 1 param 0x0902020c "), "set 1 param 0x0902020c 1")
                << m.types[camera - 1];
        }
        TearDown();
    }
}

TEST_F(PvcamCamera, TemperatureSetPointWithinTheRangeOnly) {
    ASSERT_EQ(open(kHq2), 1);
    ASSERT_EQ(LVCamDrvSetTemp(1, -20.0f), 0);
    // The library counts in hundredths of a degree, so -20 becomes -2000.
    EXPECT_EQ(sim_->last("set 1 tmp_setpoint "), "set 1 tmp_setpoint -2000");
    float t = 0;
    ASSERT_EQ(LVCamDrvGetTemp(1, &t), 0);
    EXPECT_FLOAT_EQ(t, -20.0f);
    testing::internal::CaptureStderr();
    EXPECT_EQ(LVCamDrvSetTemp(1, -45.0f), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "SetTemp: requested temp -4500 out of min -3000 max 2500 range.\n");
    // The refused value must not reach the record either.
    EXPECT_FLOAT_EQ(info(1).temperatureSetPoint, -20.0f);
    // 680 °C would wrap into the range as a 16-bit value; not a number is
    // outside it too. Neither reaches the camera.
    testing::internal::CaptureStderr();
    EXPECT_EQ(LVCamDrvSetTemp(1, 680.0f), 1);
    EXPECT_EQ(LVCamDrvSetTemp(1, std::nanf("")), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "SetTemp: requested temp 68000 out of min -3000 max 2500 range.\n"
              "SetTemp: requested temp 0 out of min -3000 max 2500 range.\n");
    EXPECT_EQ(sim_->last("set 1 tmp_setpoint "), "set 1 tmp_setpoint -2000");
    EXPECT_FLOAT_EQ(info(1).temperatureSetPoint, -20.0f);
    // Delays beyond the 16-bit millisecond field are held at its end.
    ASSERT_EQ(LVCamDrvSetShutterOpenDelay(1, 100.0f), 0);
    EXPECT_EQ(sim_->last("set 1 shtr_open_dly "), "set 1 shtr_open_dly 65535");
    ASSERT_EQ(LVCamDrvSetShutterOpenDelay(1, -1.0f), 0);
    EXPECT_EQ(sim_->last("set 1 shtr_open_dly "), "set 1 shtr_open_dly 0");
}

// The idle loop reads the temperature every 5 s: a read that keeps failing
// gives up after three attempts, with the pauses taken in real time, well
// within a second; the next read after the camera recovers succeeds.
TEST_F(PvcamCamera, FailingTemperatureReadGivesUpAfterThreeAttempts) {
    // Reads fail for as long as this file exists, so the test can start and end the fault while
    // the camera stays open.
    const std::string fail = root_.file("fail_tmp");
    ASSERT_EQ(open(kHq2, {"--instant", "--fail-tmp-file", fail}), 1);
    const auto reads = [&] {
        size_t n = 0;
        // The search goes by prefix, so the exact comparison leaves out other requests that merely
        // begin with the same text.
        for (const std::string& r : sim_->requests("get 1 tmp")) n += r == "get 1 tmp";
        return n;
    };
    // Gives the simulated camera a known temperature, so that the read after the recovery can be
    // checked by value.
    ASSERT_EQ(LVCamDrvSetTemp(1, -20.0f), 0);
    ct_test::write_file(fail, "");
    // Turns the real pauses back on, since the time taken is part of what is tested.
    pvcam::state().retrySleepUs = 1;
    const size_t before = reads();
    float t = 99.0f;
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(LVCamDrvGetTemp(1, &t), 1);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "GetTemp: unable to get camera temperature. temperature read failed. Retrying...\n"
              "GetTemp: temperature read failed.  Retrying 2...\n"
              "GetTemp: temperature read failed.  Retrying 3...\n"
              "GetTemp: too many retries of pl_ccd_get_tmp(). Quitting...\n");
    EXPECT_EQ(reads(), before + 3);
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_FLOAT_EQ(t, 99.0f);  // left as it was

    ASSERT_EQ(::unlink(fail.c_str()), 0);
    ASSERT_EQ(LVCamDrvGetTemp(1, &t), 0);
    EXPECT_FLOAT_EQ(t, -20.0f);
    // One more read than after the failure: the first attempt succeeds and nothing is retried.
    EXPECT_EQ(reads(), before + 4);
}

// Mode 2 with three frames is the camera-timed sequence. The mode and frame count must be set
// before the start, and the expected signal is 2000 * 0.1 / 2.5 = 80 counts over the bias.
TEST_F(PvcamCamera, CameraTimedSequenceReadsEachFrame) {
    ASSERT_EQ(open(kHq2), 1);
    ASSERT_EQ(LVCamDrvConfig(1, &frame_, 64, 64, 0, 0, 1, 1, 0, 0.1f), 0);
    ASSERT_EQ(LVCamDrvSetTriggerMode(1, 2, 3), 0);
    ASSERT_EQ(LVCamDrvStartImageGrabSequence(1), 0);
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(LVCamDrvExpose(1, &frame_, 1), 0);
        ASSERT_EQ(LVCamDrvGetStatus(1), LVCAM_STATUS_READOUT_DONE);
        read_image(1);
        EXPECT_NEAR(mean_, 100.0 + 80.0, 3.0) << k;
    }
    EXPECT_EQ(pvcam::state().framesRead, 3);
    ASSERT_EQ(LVCamDrvStopImageGrabSequence(1), 0);
    EXPECT_EQ(pvcam::state().sequenceActive, 0);
    // Three frame requests for three reads: no frame is fetched twice or skipped.
    EXPECT_EQ(sim_->requests("frame 1 ").size(), 3u);
}

// Sequences one after another, the second of the same size as the first
// (its memory reused), a single exposure, the third smaller and the fourth
// as large as the first again, read frames 1 to 12 of the camera, each as a
// single exposure of a fresh camera renders it.
TEST_F(PvcamCamera, RepeatedSequencesReadTheirOwnFrames) {
    auto sequences = [&](const std::vector<int>& lengths) {
        std::vector<std::vector<std::uint16_t>> out;
        EXPECT_EQ(open(kHq2), 1);
        EXPECT_EQ(LVCamDrvConfig(1, &frame_, 64, 64, 0, 0, 1, 1, 0, 0.1f), 0);
        for (int n : lengths) {
            // A length of 0 stands for a single exposure between the sequences.
            if (n == 0) {
                EXPECT_EQ(LVCamDrvExpose(1, &frame_, 0), 0);
                EXPECT_EQ(LVCamDrvGetStatus(1), LVCAM_STATUS_READOUT_DONE);
                out.push_back(read_image(1));
                continue;
            }
            EXPECT_EQ(LVCamDrvSetTriggerMode(1, 2, n), 0);
            EXPECT_EQ(LVCamDrvStartImageGrabSequence(1), 0);
            for (int k = 0; k < n; ++k) {
                EXPECT_EQ(LVCamDrvExpose(1, &frame_, 1), 0);
                EXPECT_EQ(LVCamDrvGetStatus(1), LVCAM_STATUS_READOUT_DONE);
                out.push_back(read_image(1));
            }
            EXPECT_EQ(LVCamDrvStopImageGrabSequence(1), 0);
        }
        // Each run needs a fresh camera, because frames are compared by their number since the
        // camera was opened.
        TearDown();
        return out;
    };
    const auto singles = sequences(std::vector<int>(12, 0));
    // The lengths make 3 + 3 + 1 + 2 + 3 = 12 frames, matching the twelve single exposures.
    const auto sequenced = sequences({3, 3, 0, 2, 3});
    ASSERT_EQ(sequenced.size(), singles.size());
    for (size_t k = 0; k < singles.size(); ++k) EXPECT_EQ(sequenced[k], singles[k]) << k;
    // Frame 3 is the first of the second sequence, whose buffer is reused. Had it equalled frame
    // 0, old data left in that buffer would have gone unnoticed.
    EXPECT_NE(singles[3], singles[0]);
}

TEST_F(PvcamCamera, TimedSequenceFramesAreReadAsTheyArrive) {
    ASSERT_EQ(open(kHq2, {}), 1);  // frames take their exposure and read-out time
    ASSERT_EQ(LVCamDrvConfig(1, &frame_, 64, 64, 0, 0, 1, 1, 0, 0.02f), 0);
    ASSERT_EQ(LVCamDrvSetTriggerMode(1, 2, 3), 0);
    ASSERT_EQ(LVCamDrvStartImageGrabSequence(1), 0);
    for (int k = 0; k < 3; ++k) {
        // There is no status poll between exposing and reading here, so these calls have to wait
        // for the frame themselves; data read too early would miss the expected mean.
        ASSERT_EQ(LVCamDrvExpose(1, &frame_, 2), 0);
        read_image(1);
        EXPECT_NEAR(mean_, 100.0 + 16.0, 3.0) << k;  // 2000 e/s x 0.02 s / 2.5
    }
    ASSERT_EQ(LVCamDrvStopImageGrabSequence(1), 0);
}

// The I/O card simulator has to be running before PCIDIO_Initialize, which connects to it. Frames
// are taken one per Expose call with mode 3, and the number of frame requests is checked after
// each.
TEST_F(PvcamCamera, TriggeredSequenceTakesAFramePerIoCardPulse) {
    dio_ = std::make_unique<ct_test::DioCardSim>();
    ASSERT_TRUE(dio_->start({"--listen-line", "dio_irq"})) << dio_->error();
    ASSERT_EQ(open(kHq2), 1);
    ASSERT_EQ(PCIDIO_Initialize(), 0);
    ASSERT_EQ(LVCamDrvConfig(1, &frame_, 64, 64, 0, 0, 1, 1, 0, 0.05f), 0);
    ASSERT_EQ(LVCamDrvSetTriggerMode(1, 3, 2), 0);
    // Trigger mode 3 of the layer becomes exposure mode 2 of the library; stopping the sequence
    // returns it to 0.
    EXPECT_EQ(pvcam::state().exposureMode, 2);
    ASSERT_EQ(LVCamDrvStartImageGrabSequence(1), 0);
    for (int k = 1; k <= 2; ++k) {
        ASSERT_EQ(LVCamDrvExpose(1, &frame_, 3), 0);
        EXPECT_EQ(pvcam::state().lastStatus, 3);
        EXPECT_EQ(sim_->requests("frame 1 ").size(), static_cast<size_t>(k));
        read_image(1);
        EXPECT_NEAR(mean_, 100.0 + 40.0, 3.0);
    }
    // Two pulses have a rising and a falling edge each, so at least four.
    EXPECT_GE(dio_->edges().size(), 4u);
    ASSERT_EQ(LVCamDrvStopImageGrabSequence(1), 0);
    EXPECT_EQ(pvcam::state().exposureMode, 0);
    PCIDIO_Close();
}

}  // namespace

namespace {

// A 16-bit camera on a flat field, for the performance measurement.
std::string flat_field(const std::string& scene) {
    return "camera Quantix 57\nsensor 512 512\nbits 16\nmax_gain 3\nscene " + scene + "\n";
}

TEST_F(PvcamCamera, BestExposureOnAFlatField) {
    ASSERT_EQ(open(flat_field("rate=1000 gain=1 read=0 bias=100")), 1);
    ASSERT_EQ(LVCamDrvConfig(1, &frame_, 128, 128, 0, 0, 1, 1, 0, 0.1f), 0);
    float best = 0;
    ASSERT_EQ(LVCamFindBestExp(1, &frame_, 5050.0f, 0.5f, 1.0f, 10.0f, &best), 0);
    // The scene gives 1000 counts per second over a bias of 100, so a mean of 5050 is reached
    // after (5050 - 100) / 1000 = 4.95 s.
    EXPECT_NEAR(best, 4.95f, 0.05f);
}

// Checks that the measurement finds the two figures the simulator was given: 2.5 electrons per
// count within 3 percent and a read noise of 6 electrons within 5 percent.
TEST_F(PvcamCamera, PerformanceMeasurementRecoversGainAndReadNoise) {
    ASSERT_EQ(open(flat_field("rate=4000 gain=2.5 read=6 bias=100")), 1);
    ASSERT_EQ(LVCamDrvConfig(1, &frame_, 256, 256, 0, 0, 1, 1, 0, 1.0f), 0);
    float gain = 0, read_noise = 0;
    testing::internal::CaptureStdout();
    LVCamMeasurePerformance(1, &frame_, 1.0f, 1, &gain, &read_noise, root_.path().c_str(), nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_NEAR(gain, 2.5f, 2.5f * 0.03f);
    // The noise is returned in counts, so it is multiplied by the measured gain to compare it in
    // electrons.
    EXPECT_NEAR(read_noise * gain, 6.0f, 6.0f * 0.05f);
    EXPECT_FLOAT_EQ(info(1).conversionGain, gain);
    EXPECT_FLOAT_EQ(info(1).exposure, 1.0f);  // restored
    const std::string record = ct_test::read_file(root_.file("Camera_performance_record"));
    EXPECT_EQ(record.rfind("======================================== ", 0), 0u);
    EXPECT_NE(record.find("\t\tCamera Gain="), std::string::npos);
    EXPECT_NE(record.find("Signal\tNoise2\tAvgDiff\n"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(PvcamCamera, StartRetriesUpToTheFourThousandthAttempt) {
    // Both sides of the limit of 4000 attempts: after 3999 failures the last attempt succeeds,
    // after 4000 the call gives up and returns 1.
    for (auto [failures, result] : {std::pair{3999, 0}, std::pair{4000, 1}}) {
        ASSERT_EQ(open(kHq2, {"--instant", "--fail-start", std::to_string(failures)}), 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(LVCamDrvExpose(1, &frame_, 0), result) << failures;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("Expose: unable to start camera exposure. the camera is busy. "
                            "Retrying...\nExpose: the camera is busy.  Retrying 2...\n",
                            0),
                  0u);
        const bool quit =
            err.find("Expose: too many retries of pl_exp_start_seq().  Quitting...\n") !=
            std::string::npos;
        EXPECT_EQ(quit, result == 1);
        // Holds in both cases, since the last attempt is announced before its outcome is known.
        EXPECT_NE(err.find("Retrying 4000...\n"), std::string::npos);
        TearDown();
        // Run again because TearDown has reset the driver state; this puts the zero retry pause
        // back, without which the second round would really pause between its attempts.
        SetUp();
    }
}

}  // namespace
