// The pco.edge driver through the camera layer on the simulated camera:
// opening, images end to end, exposure methods and timing, triggers and
// grab sequences, and the settings the camera keeps.

#include <cmath>
#include <cstdlib>

#include "mc770/pcidio.h"

#include "pco_fixture.hpp"

namespace {

using pco_test::PcoCamera;
using pco_test::sim_pixel;

TEST_F(PcoCamera, OpensAndReadsACentredImageOfTheSensor) {
    open();
    ASSERT_EQ(LVCamDrvConfig(1, &frame_, 2048, 2048, 0, 0, 1, 1, 0, 0.01f), 0);
    std::vector<std::uint16_t> image = shoot();
    const long k = last_frame();
    ASSERT_GT(k, 0);
    // The centred ROI begins at sensor column 256, row 56.
    for (int r = 0; r < 2048; r += 7)
        for (int c = 0; c < 2048; c += 5)
            ASSERT_EQ(image[static_cast<size_t>(r) * 2048 + c],
                      sim_pixel(256 + c, 56 + r, k, false))
                << c << "," << r;
}

}  // namespace

namespace {

using pco_test::PcoCamera;
using pco_test::sim_pixel;

// 32-bit value from two logged 16-bit words.
long word32(const std::vector<int>& words, size_t at) {
    return words[at] | (static_cast<long>(words[at + 1]) << 16);
}

TEST_F(PcoCamera, OpenFillsTheRecordFromTheCameraDescription) {
    const struct {
        std::vector<std::string> options;
        const char* ccd;
        int usable_cols, rows, gains;
        float gain2, electrons;
    } cases[] = {
        {{}, "sCMOS_5.5", 2560, 2160, 2, 2.0f, 0.46f},
        {{"--model", "4.2"}, "sCMOS_4.2", 2040, 2048, 2, 2.0f, 0.46f},
        {{"--no-conversion"}, "sCMOS_5.5", 2560, 2160, 1, 1.0f, 0.45f},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        open(c.options);
        std::string err = testing::internal::GetCapturedStderr();
        LVCamDrvInfo info{};
        ASSERT_EQ(LVCamGetCamInfo(1, &info), 0);
        EXPECT_STREQ(info.cameraName, "EDGE");
        EXPECT_STREQ(info.ccdName, c.ccd);
        EXPECT_EQ(info.maxUsableCols, c.usable_cols);
        EXPECT_EQ(info.maxUsableCols % 40 == 0 || std::string(c.ccd) == "sCMOS_5.5", true);
        EXPECT_EQ(info.maxRows, c.rows);
        ASSERT_EQ(info.numSpeeds, 2);
        EXPECT_NEAR(info.speeds[0], 95333.333, 1e-3);
        EXPECT_EQ(info.numGains, c.gains);
        EXPECT_FLOAT_EQ(info.gains[c.gains - 1], c.gain2);
        EXPECT_FLOAT_EQ(info.conversionGain, c.electrons);
        EXPECT_EQ(
            err.find("Open: no valid gain settings found... improvising...") != std::string::npos,
            c.gains == 1)
            << err;
        EXPECT_EQ(info.maxBinX, 8);
        EXPECT_FLOAT_EQ(info.tempMin, -10.0f);
        EXPECT_TRUE(info.tempAdjustable);
        // Open leaves a centred full-size image at 0.01 s, recording.
        EXPECT_EQ(info.nx, c.usable_cols);
        EXPECT_FLOAT_EQ(info.exposure, 0.01f);
        TearDown();
    }
}

TEST_F(PcoCamera, SweepTimeIsHalfTheRowsAtTheRowTime) {
    open();
    ASSERT_EQ(LVCamDrvSetSpeed(1, 2), 0);
    double ms = 0;
    ASSERT_EQ(LVCamDrvGetRollShtrSweepTime(1, &ms), 0);
    EXPECT_NEAR(ms, 1080 * 2624 / 286000.0, 1e-9);
    EXPECT_NEAR(ms, 9.91, 0.005);
    // The shortest exposure is one row time.
    float shortest = 0, longest = 0;
    LVCamDrvGetMinMaxExpTime(1, &shortest, &longest);
    EXPECT_NEAR(shortest, 2624 / 286e6, 1e-9);
    EXPECT_FLOAT_EQ(longest, 10.0f);
}

TEST_F(PcoCamera, ExposureMethodsProgramTheRowTiming) {
    open();
    const double row = 2624 / 95333333.0;  // speed 1
    // Shutter rows: the camera exposure is the previous row count times a row.
    LVCamDrvSetClrModeRows(1, 10, 0.1f, 3);
    EXPECT_EQ(LVCamDrvSetClrModeRows(1, 10, 0.1f, 3), 1);
    EXPECT_NEAR(pco_edge::camera_state(1).cameraExposure, 10 * row, 1e-12);
    ASSERT_EQ(LVCamDrvSetTriggerMode(1, 3, 1), 0);
    auto exposures = sim_->telegrams(0x0212);
    ASSERT_FALSE(exposures.empty());
    EXPECT_EQ(word32(exposures.back(), 0), 0);
    EXPECT_EQ(word32(exposures.back(), 2), static_cast<long>(10 * row * 1e6));  // 275 us
    // Row delay: a row time below the shortest is raised to 1.01 times it.
    testing::internal::CaptureStdout();
    LVCamDrvSetClrModeRows(1, 100, 1e-6f, 2);
    testing::internal::GetCapturedStdout();
    auto timings = sim_->telegrams(0x2312);
    ASSERT_FALSE(timings.empty());
    EXPECT_EQ(timings.back()[0], 1);
    EXPECT_EQ(word32(timings.back(), 2), static_cast<long>(1.01 * row * 1e9));
    auto rows = sim_->telegrams(0x2512);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(word32(rows.back(), 0), 100);
    // An invalid method is reported and changes nothing.
    testing::internal::CaptureStdout();
    LVCamDrvSetClrModeRows(1, 100, 0.1f, 7);
    EXPECT_NE(
        testing::internal::GetCapturedStdout().find("SetClrMode: 7 is an invalid exposure method."),
        std::string::npos);
    EXPECT_EQ(pco_edge::state().exposureMethod, 2);
}

TEST_F(PcoCamera, SetExpSendsOnlyChangesUnlessForced) {
    open();
    ASSERT_EQ(LVCamDrvSetExp(1, &frame_, 0.25f, 0), 0);
    const size_t sent = sim_->telegrams(0x0212).size();
    EXPECT_EQ(word32(sim_->telegrams(0x0212).back(), 2), 250000);
    ASSERT_EQ(LVCamDrvSetExp(1, &frame_, 0.25f, 0), 0);
    EXPECT_EQ(sim_->telegrams(0x0212).size(), sent);
    ASSERT_EQ(LVCamDrvSetExp(1, &frame_, 0.25f, 1), 0);
    EXPECT_EQ(sim_->telegrams(0x0212).size(), sent + 1);
    EXPECT_EQ(frame_, pco_edge::state().rawFrame);
}

TEST_F(PcoCamera, CameraTimedSequenceDisablesTheShutterSignalUntilItStops) {
    open();
    ASSERT_EQ(LVCamDrvSetTriggerMode(1, 2, 2), 0);
    EXPECT_EQ(sim_->telegrams(0x0412).back()[0], 0);
    // The 0.01 s of Open, truncated to microseconds.
    EXPECT_EQ(word32(sim_->telegrams(0x0212).back(), 2),
              static_cast<long>(static_cast<double>(0.01f) * 1e6));
    auto signal = sim_->telegrams(0x1A12).back();
    EXPECT_EQ(signal[0], 2);
    EXPECT_EQ(signal[1], 0);
    // Two reads take pictures 1 and 2 of the sequence.
    ASSERT_EQ(LVCamDrvStartImageGrabSequence(1), 0);
    std::vector<std::uint16_t> image(static_cast<size_t>(2560) * 2160);
    for (int n = 1; n <= 2; ++n) {
        EXPECT_EQ(LVCamDrvExpose(1, &frame_, 0), 0);
        EXPECT_EQ(LVCamDrvGetStatus(1), LVCAM_STATUS_READOUT_DONE);
        read_into(image);
        auto frames = sim_->frames();
        ASSERT_GE(frames.size(), static_cast<size_t>(n));
        EXPECT_EQ(frames[static_cast<size_t>(n - 1)].picture, n);
        EXPECT_EQ(image[0], sim_pixel(0, 0, frames[static_cast<size_t>(n - 1)].k, false));
    }
    EXPECT_EQ(pco_edge::state().sequenceImage, 3);
    ASSERT_EQ(LVCamDrvStopImageGrabSequence(1), 0);
    EXPECT_EQ(sim_->telegrams(0x0412).back()[0], 1);
    EXPECT_EQ(sim_->telegrams(0x1A12).back()[1], 1);
    EXPECT_EQ(pco_edge::state().sequenceImage, 1);
    // Single exposures work again.
    std::vector<std::uint16_t> single = shoot();
    EXPECT_EQ(single[0], sim_pixel(0, 0, last_frame(), false));
}

TEST_F(PcoCamera, CameraSetupFollowsTheFirmware) {
    const struct {
        const char* firmware;
        bool written;
    } cases[] = {{"5.15", false}, {"5.16", true}};
    for (const auto& c : cases) {
        open({"--firmware", c.firmware});
        char* version = LVCamDrvGetVersion(1);
        EXPECT_NE(std::string(version).find(std::string("PCO processor 0") + c.firmware),
                  std::string::npos)
            << version;
        std::free(version);
        ASSERT_EQ(LVCamDrvSetTriggerMode(1, 3, 1), 0);
        auto setups = sim_->telegrams(0x1210);
        ASSERT_EQ(setups.empty(), !c.written) << c.firmware;
        if (c.written) {
            EXPECT_EQ(setups.back()[0], 3);
            EXPECT_EQ(word32(setups.back(), 1), 8);
            EXPECT_EQ(word32(setups.back(), 3), 8);  // full-height image
        }
        TearDown();
    }
}

TEST_F(PcoCamera, TriggeredExposurePulsesTheIoCard) {
    open({}, true);
    ASSERT_EQ(PCIDIO_Initialize(), 0);
    ASSERT_EQ(LVCamDrvConfig(1, &frame_, 256, 256, 0, 0, 1, 1, 0, 0.01f), 0);
    ASSERT_EQ(LVCamDrvSetTriggerMode(1, 3, 1), 0);
    const size_t soft = sim_->telegrams(0x0512).size();
    ASSERT_EQ(LVCamDrvExpose(1, &frame_, 3), 0);
    ASSERT_TRUE(dio_->wait_for_prefix("# out high"));
    ASSERT_TRUE(sim_->wait_frames(1));
    EXPECT_EQ(sim_->frames().back().source, "line");
    EXPECT_EQ(sim_->telegrams(0x0512).size(), soft);
    EXPECT_EQ(LVCamDrvGetStatus(1), LVCAM_STATUS_READOUT_DONE);
    std::vector<std::uint16_t> image(256 * 256);
    read_into(image);
    EXPECT_EQ(image[0], sim_pixel(1152, 952, last_frame(), false));
    PCIDIO_Close();
}

TEST_F(PcoCamera, OperationsRefuseInvalidArguments) {
    open();
    const size_t fans = sim_->telegrams(0x0C10).size();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(LVCamDrvSetFan(1, 1, 101), 1);
    EXPECT_EQ(LVCamDrvSetGain(1, 3), 1);
    float gain = 0;
    EXPECT_EQ(LVCamDrvGetGain(1, 0, &gain), 1);
    EXPECT_EQ(LVCamDrvSetSpeed(1, 3), 1);
    const size_t set_points = sim_->telegrams(0x1111).size();
    EXPECT_EQ(LVCamDrvSetTemp(1, 40.0f), 1);
    EXPECT_EQ(LVCamDrvSetTemp(1, std::nanf("")), 1);
    EXPECT_EQ(sim_->telegrams(0x1111).size(), set_points);
    // Exposures the camera's 32-bit microseconds cannot hold send nothing.
    const size_t exposures = sim_->telegrams(0x0212).size();
    EXPECT_EQ(LVCamDrvSetExp(1, &frame_, 5000.0f, 1), 1);
    EXPECT_EQ(LVCamDrvSetExp(1, &frame_, -1.0f, 1), 1);
    EXPECT_EQ(LVCamDrvSetExp(1, &frame_, std::nanf(""), 1), 1);
    EXPECT_EQ(sim_->telegrams(0x0212).size(), exposures);
    EXPECT_EQ(LVCamDrvSetNoiseFilterMode(1, 2), 1);
    EXPECT_EQ(LVCamDrvSetPowerDownMode(1, 2), 1);
    EXPECT_EQ(LVCamDrvConfig(1, &frame_, 2600, 100, 0, 0, 1, 1, 0, 0.01f), 1);
    EXPECT_EQ(LVCamDrvConfig(1, &frame_, 100, 100, 0, 0, 9, 1, 0, 0.01f), 1);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Invalid fan value entry!"), std::string::npos);
    EXPECT_EQ(sim_->telegrams(0x0C10).size(), fans);
    EXPECT_NE(err.find("SetGain: 3 is an invalid gain number. Valid Range: 1-2."),
              std::string::npos)
        << err;
    EXPECT_FLOAT_EQ(gain, 1.0f);
    EXPECT_NE(err.find("SetSpeed: 3 is an invalid speed number. Valid Range: 1-2."),
              std::string::npos);
    EXPECT_NE(err.find("SetTemp: requested temp 40.00 out of range (min -10.00, max 20.00)."),
              std::string::npos);
    EXPECT_NE(out.find("Invalid noise filter correction mode entry!"), std::string::npos);
    EXPECT_NE(out.find("Invalid power down mode entry!"), std::string::npos);
    EXPECT_NE(err.find("Config: too many cols (2600 requested, 2560 available)"),
              std::string::npos);
    EXPECT_NE(err.find("Config: invalid binning 9x1 (max is 8x8)"), std::string::npos);
    EXPECT_NE(err.find("SetExp: exposure 5000.000000 s is out of range (0-4294 s).\n"),
              std::string::npos)
        << err;
    // The record kept its values.
    EXPECT_EQ(LVCamGetNX(1), 2560);
    EXPECT_EQ(LVCamGetCCDArchitecture(1), 1);
}

TEST_F(PcoCamera, CameraSettingsReachTheCamera) {
    open();
    testing::internal::CaptureStdout();
    EXPECT_EQ(LVCamDrvSetFan(1, 1, 40), 0);
    EXPECT_EQ(LVCamDrvSetNoiseFilterMode(1, 0), 0);
    EXPECT_EQ(LVCamDrvSetPowerDownMode(1, 1), 0);
    EXPECT_EQ(LVCamDrvGetPowerDownMode(1), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Current fan mode: USER  value: 40"), std::string::npos) << out;
    EXPECT_NE(out.find("Current noise filter correction mode: 0"), std::string::npos);
    EXPECT_NE(out.find("Current power down mode: 1"), std::string::npos);
    EXPECT_EQ(LVCamDrvSetTemp(1, -5.0f), 0);
    float temperature = 0;
    EXPECT_EQ(LVCamDrvGetTemp(1, &temperature), 0);
    EXPECT_FLOAT_EQ(temperature, -5.0f);
    // The camera records again after each change.
    std::vector<std::uint16_t> image = shoot();
    EXPECT_EQ(image[0], sim_pixel(0, 0, last_frame(), false));
}

TEST_F(PcoCamera, TemperatureFallsBackToTheSetPoint) {
    open({"--fault", "silence:0x0610"});
    float temperature = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(LVCamDrvGetTemp(1, &temperature), 1);
    EXPECT_NE(
        testing::internal::GetCapturedStderr().find("GetTemp->PCO_GetTemperature->0x80332007"),
        std::string::npos);
    EXPECT_FLOAT_EQ(temperature, 5.0f);
}

}  // namespace

namespace {

using pco_test::PcoCamera;
using pco_test::sim_pixel;

TEST_F(PcoCamera, ConfigPlacesTheSensorRoiOnItsSteps) {
    const struct {
        const char* ini;
        std::vector<std::string> options;
        int nx, ny, speed;
        std::vector<int> roi;  // x0, y0, x1, y1 sent to the camera
        unsigned format;
        const char* message;
    } cases[] = {
        {"", {}, 2048, 2048, 2, {257, 57, 2304, 2104}, 7, nullptr},
        {"", {}, 1920, 2048, 2, {321, 57, 2240, 2104}, 5, nullptr},
        {"ROI Method = 0\n", {}, 256, 256, 1, {1, 1, 2560, 2160}, 5, nullptr},
        {"", {"--hstep", "20"}, 2048, 100, 1, {241, 1025, 2320, 1136}, 5, nullptr},
        {"",
         {"--hstep", "12"},
         2048,
         100,
         1,
         {253, 1025, 2308, 1136},
         5,
         "LVCamConfig: unhandled hstep condition (12)"},
    };
    for (const auto& c : cases) {
        ini_ = std::string("[Camera 1]\n") + c.ini;
        testing::internal::CaptureStderr();
        open(c.options);
        ASSERT_EQ(LVCamDrvSetSpeed(1, c.speed), 0);
        ASSERT_EQ(LVCamDrvConfig(1, &frame_, c.nx, c.ny, 0, 0, 1, 1, 0, 0.01f), 0);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(sim_->telegrams(0x0311).back(), c.roi) << c.ini << c.nx;
        EXPECT_EQ(pco_edge::state().dataFormat, c.format) << c.nx;
        if (c.message) {
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        }
        // The image is the crop of the sensor ROI.
        std::vector<std::uint16_t> image = shoot();
        const LVCamDrvInfo* r = LVCamDrvGetInfo(1);
        const int x = c.roi[0] - 1 + r->x1, y = c.roi[1] - 1 + r->y1;
        const long k = last_frame();
        const bool packed = c.format == 7;
        EXPECT_EQ(image[0], sim_pixel(x, y, k, packed));
        EXPECT_EQ(image.back(), sim_pixel(x + c.nx - 1, y + c.ny - 1, k, packed));
        TearDown();
    }
}

TEST_F(PcoCamera, RepeatedConfigOnlyAppliesTheExposure) {
    open();
    ASSERT_EQ(LVCamDrvConfig(1, &frame_, 512, 256, 0, 0, 1, 1, 0, 0.01f), 0);
    const size_t rois = sim_->telegrams(0x0311).size();
    const size_t exposures = sim_->telegrams(0x0212).size();
    ASSERT_EQ(LVCamDrvConfig(1, &frame_, 512, 256, 0, 0, 1, 1, 0, 0.2f), 0);
    EXPECT_EQ(sim_->telegrams(0x0311).size(), rois);
    EXPECT_EQ(sim_->telegrams(0x0212).size(), exposures + 1);
    EXPECT_EQ(word32(sim_->telegrams(0x0212).back(), 2), 200000);
    // A width of 0 keeps the width.
    ASSERT_EQ(LVCamDrvConfig(1, &frame_, 0, 128, 0, 0, 1, 1, 0, 0.2f), 0);
    EXPECT_EQ(LVCamGetNX(1), 512);
    EXPECT_EQ(LVCamGetNY(1), 128);
}

TEST_F(PcoCamera, ReadoutModesAreCheckedAndSent) {
    open();
    EXPECT_EQ(LVCamDrvSetReadoutMode(1, 2), 0);
    EXPECT_EQ(pco_edge::state().readoutMode, 0x100u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(LVCamDrvSetReadoutMode(1, 0x500), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "SetReadoutMode: 1280 may be an invalid PCO readout mode. Trying anyway..."),
              std::string::npos);
    EXPECT_EQ(sim_->telegrams(0x1016).back()[1], 0x500);
}

TEST_F(PcoCamera, IniSectionsOfOtherCamerasAreIgnored) {
    ini_ =
        "[Camera 2]\nMax Bin = 2\n[Camera 1]\n# a comment\nMax Bin = 4\nVerbose\nAverage Bias = "
        "99.5\n"
        "[Camera 3]\nMax Bin = 3\n";
    open();
    EXPECT_EQ(LVCamDrvGetInfo(1)->maxBinX, 4);
    EXPECT_EQ(LVCamDrvGetInfo(1)->maxBinY, 4);
    EXPECT_EQ(LVCamDrvGetInfo(1)->maxBin, 4);
    EXPECT_FLOAT_EQ(pco_edge::camera_state(1).averageBias, 99.5f);
    EXPECT_EQ(LVCamDrvGetVerbose(), 0);  // a key without a value is skipped
}

TEST_F(PcoCamera, VersionOfIndexZeroReadsNothing) {
    open();
    const size_t asked = sim_->telegrams(0x0810).size();
    char* version = LVCamDrvGetDriver(1)->GetVersion(0);
    EXPECT_STREQ(version, "4.00, Build: 1, Type: LVCAM_PCO 1.00");
    std::free(version);
    EXPECT_EQ(sim_->telegrams(0x0810).size(), asked);
    version = LVCamDrvGetVersion(1);
    EXPECT_STREQ(version,
                 "4.00, Build: 1, Type: LVCAM_PCO 1.00, Cam 1, PCO processor 05.16, fpga 02.07");
    std::free(version);
    EXPECT_DOUBLE_EQ(pco_edge::state().processorFirmware, 5.16);
}

// The pco.edge record types (1, 2) leave the camera's signal timing alone;
// another type code sets "all lines exposing" with each shutter signal.
TEST_F(PcoCamera, ShutterSignalTimingIsSetOnlyForOtherTypeCodes) {
    for (const char* type : {"1", "2", "3"}) {
        ini_ = std::string("[Camera 1]\nType = ") + type + "\n";
        open();
        ASSERT_EQ(LVCamDrvGetInfo(1)->typeCode, std::atoi(type));
        ASSERT_EQ(LVCamDrvSetTriggerMode(1, 2, 2), 0);
        const auto timings = sim_->telegrams(0x2712);
        if (std::string(type) != "3") {
            EXPECT_TRUE(timings.empty()) << type;
        } else {
            ASSERT_FALSE(timings.empty());
            // Signal 2, parameter 0, timing 2; the camera took it.
            EXPECT_EQ(timings.back()[0], 2);
            EXPECT_EQ(timings.back()[1], 0);
            EXPECT_EQ(word32(timings.back(), 2), 2);
            EXPECT_EQ(sim_->telegrams(0x1A12).size(), timings.size());
            std::uint32_t timing = 0;
            EXPECT_EQ(pco_edge::camera(1).PCO_GetHWSignalTiming(2, 0, &timing), 0u);
            EXPECT_EQ(timing, 2u);
        }
        TearDown();
    }
}

TEST_F(PcoCamera, DarkExposureKeepsTheShutterSignalOff) {
    open();
    ASSERT_EQ(LVCamDrvConfig(1, &frame_, 128, 128, 0, 0, 1, 1, 0, 0.01f), 0);
    const size_t signals = sim_->telegrams(0x1A12).size();
    ASSERT_EQ(LVCamDrvDark(1, &frame_, 0.02f, 0), 0);
    auto sent = sim_->telegrams(0x1A12);
    ASSERT_GE(sent.size(), signals + 3);
    // Off for the exposure, then the saved state and the shutter signal on.
    EXPECT_EQ(sent[signals][1], 0);
    EXPECT_EQ(sent.back()[0], 2);
    EXPECT_EQ(sent.back()[1], 1);
    const auto frames = sim_->frames();
    ASSERT_FALSE(frames.empty());
    // The dark image waits in the grabber for the next Read.
    EXPECT_EQ(LVCamDrvGetStatus(1), LVCAM_STATUS_READOUT_DONE);
    std::vector<std::uint16_t> image(128 * 128);
    read_into(image);
    EXPECT_EQ(image[0], sim_pixel(1216, 1016, frames.back().k, false));
    // The exposure is back at the configured one.
    EXPECT_EQ(word32(sim_->telegrams(0x0212).back(), 2),
              static_cast<long>(static_cast<double>(0.01f) * 1e6));
}

}  // namespace
