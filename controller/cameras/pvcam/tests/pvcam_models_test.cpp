// Camera model recognition, architectures, exposure ranges and EM gain
// steps of the PVCAM driver.

#include <gtest/gtest.h>

#include "pvcam_driver.h"

namespace {

// The rows pin down how names are resolved. "coolsnap hq" and "CoolSNAP" both give 10, so letter
// case does not matter, and "Cascade 512B" must give 20 while "Cascade 512" gives 22, so the
// longer name has to be tried first. For PMPCIECAM the chip name alone decides the code.
TEST(PvcamModels, TypeCodesFromCameraAndChipNames) {
    struct Case {
        const char* name;
        const char* ccd;
        int code;
    } cases[] = {
        {"CoolSNAP HQ2", "", 12},
        {"CoolSNAP cf", "", 19},
        {"coolsnap hq", "", 10},
        {"CoolSNAP", "", 10},
        {"Cascade 650", "", 24},
        {"Cascade 512B", "", 20},
        {"Cascade 512", "", 22},
        {"Cascade", "", 20},
        {"Cascade2 1K", "", 39},
        {"Cascade2", "", 30},
        {"EZ camera", "", 18},
        {"ES-cam", "", 17},
        {"PMPCIECAM", "E2V CCD 97B", 30},
        {"PMPCIECAM", "ES2-ICX285", 17},
        {"PMPCIECAM", "ICX285", 10},
        {"PMPCIECAM", "other", 12},
        {"PM1394CAM", "EVOLVE-512-DELTA", 45},
        {"PM1394Cam", "", 43},
        {"QuantEM", "", 41},
        {"Quantix 57", "", 4},
        {"PXL", "", 3},
    };
    for (const Case& c : cases) EXPECT_EQ(iDetermineCamTypeNum(c.name, c.ccd), c.code) << c.name;

    // One capture spans both calls, so the exact text and the order of the two messages are
    // checked; a null name has its own message.
    testing::internal::CaptureStderr();
    EXPECT_EQ(iDetermineCamTypeNum("Mystery Cam", ""), 0);
    EXPECT_EQ(iDetermineCamTypeNum(nullptr, ""), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "iDetermineCamTypeNum: unknown camera type (Mystery Cam).\n"
              "iDetermineCamTypeNum: invalid camera type description.\n");
}

TEST(PvcamModels, TwinsArchitecturesAndExposureRanges) {
    EXPECT_EQ(PVCamTwinCode(20), 21);
    EXPECT_EQ(PVCamTwinCode(24), 0);
    EXPECT_EQ(PVCamTwinCode(26), 0);
    EXPECT_EQ(PVCamTwinCode(45), 46);
    EXPECT_EQ(PVCamCCDArchitecture(12), 2);
    EXPECT_EQ(PVCamCCDArchitecture(43), 3);
    EXPECT_EQ(PVCamCCDArchitecture(4), 1);
    // The same record is reused for each row, so PVCamSetExpRange must overwrite both limits every
    // time.
    LVCamDrvInfo r{};
    for (auto [code, lo, hi] : {std::tuple{4, 0.01f, 30.0f}, std::tuple{12, 0.001f, 30.0f},
                                std::tuple{20, 0.001f, 60.0f}, std::tuple{0, 0.01f, 1200.0f}}) {
        r.typeCode = code;
        PVCamSetExpRange(&r);
        EXPECT_FLOAT_EQ(r.minExp, lo) << code;
        EXPECT_FLOAT_EQ(r.maxExp, hi) << code;
    }
}

// Between the listed points the ladder is consistent with 5 per step up to 20, 50 per step up to
// 24 and 100 per step up to 31.
TEST(PvcamModels, EmGainSteps) {
    const int steps[] = {0, 1, 20, 21, 24, 25, 31};
    const int ladder[] = {1, 5, 100, 150, 300, 400, 1000};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(PVCamEvolveEMGain(steps[i], 5000), ladder[i]);
    EXPECT_EQ(PVCamEvolveEMGain(31, 600), 600);  // capped at the camera's maximum

    // With a single step the divisor steps - 1, seen as 31 below, would be zero; 0 is expected
    // instead.
    EXPECT_EQ(PVCamLinearEMGain(1, 1, 4095), 0);
    // The formula used below would give 2047 + 2113 = 4160 here, so the top step must stop at
    // 4095.
    EXPECT_EQ(PVCamLinearEMGain(32, 32, 4095), 4095);
    // Integer division truncates: step 1 gives 2047 + 66 = 2113, and step 16 gives 2047 + 1056 =
    // 3103.
    EXPECT_EQ(PVCamLinearEMGain(1, 32, 4095), 2047 + 2047 / 31);
    EXPECT_EQ(PVCamLinearEMGain(16, 32, 4095), 2047 + 2047 * 16 / 31);
    // The curve runs from 1 to the ceiling.
    EXPECT_NEAR(PVCamEMGainCurve(32, 32, 4095, 1000.0), 1000.0, 1.0);
    EXPECT_LT(PVCamEMGainCurve(1, 32, 4095, 1000.0), 5.0);
}

}  // namespace
