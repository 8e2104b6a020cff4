// CAM_SCANZWT in process, with a camera driver installed through the camera
// layer's test hook: a read-out that fails ends the scan in order with the
// abort mark and the "!" reply, and no image bytes of the failed read go out.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "ct_test/controller_launcher.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "mc770/cam.h"
#include "mc770/cam_scan.h"
#include "mc770/cam_support.h"
#include "mc770/cfg.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/lvcam.h"
#include "mc770/lvcam_emulator.h"
#include "mc770/motor.h"
#include "mc770/net.h"
#include "net_client.hpp"

namespace {

const std::string kAbortMark("\xFF\xFF\x01\x01\xFE\xFE\x02\x02", 8);

// One emulator camera whose reads fail once `reads_left` has run out and
// which logs its clear settings and read-out modes.
class TestCamera : public EmulatorDriver {
  public:
    int Open(int* opened) override {
        int result = EmulatorDriver::Open(opened);
        if (result == 0 && count > 1) {
            void* frame = nullptr;
            Close(2, &frame);
            *opened = count;
        }
        return result;
    }
    int Read(int index, void** image_buffer, uint16_t* image, float* maximum, float* minimum,
             float* mean, void* unused6, const float* dark, const float* slope, float bias,
             float offset, int bad_count, const int* bad_list, int correct, int statistics,
             int transform, int* saturated, void* unused17) override {
        if (reads_left <= 0) return 1;
        --reads_left;
        return EmulatorDriver::Read(index, image_buffer, image, maximum, minimum, mean, unused6,
                                    dark, slope, bias, offset, bad_count, bad_list, correct,
                                    statistics, transform, saturated, unused17);
    }
    int SetClear(int index, int pre_clear, int clear_cycles, int post_clear) override {
        calls.push_back("clear " + std::to_string(pre_clear) + " " + std::to_string(clear_cycles) +
                        " " + std::to_string(post_clear));
        return EmulatorDriver::SetClear(index, pre_clear, clear_cycles, post_clear);
    }
    int SetReadoutMode(int index, int mode) override {
        calls.push_back("mode " + std::to_string(mode));
        return EmulatorDriver::SetReadoutMode(index, mode);
    }
    static int reads_left;
    static std::vector<std::string> calls;
};
int TestCamera::reads_left = 1000;
std::vector<std::string> TestCamera::calls;

ct_test::WorkDir& root() {
    static ct_test::WorkDir& dir = []() -> ct_test::WorkDir& {
        auto& d = ct_test::controller_root("zwtp");
        ct_test::write_file(d.file("config/mc770_lv.ini"),
                            "[Microscope Configuration]\nNetwork Port = 0\n"
                            "[Camera]\nCamera Type = 99\nClear Cycles = 3\n");
        return d;
    }();
    return dir;
}

class ScanInProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        root();
        // One filter on each wheel, no motors: every move is skipped.
        IN_vResetHardware();
        IN_Hardware.exWheels = IN_Hardware.emWheels = IN_Hardware.ndWheels = 1;
        IN_Hardware.ex.numStops = IN_Hardware.em.numStops = IN_Hardware.nd.numStops = 1;
        CAM_vResetTable();
        CAM_vResetReadoutControl();
        LVCamDrvReset();
        TestCamera::reads_left = 1000;
        ASSERT_EQ(LVCamDrvInstallDriver(1, new TestCamera), 0);
        testing::internal::CaptureStdout();
        int opened = CAM_iOpen();
        std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(opened, 0) << out;
        ASSERT_TRUE(CAM_iCameraUsable(1)) << out;

        client_ = net_test::open_server_and_connect();
        ASSERT_GE(client_, 0);
    }
    void TearDown() override {
        testing::internal::CaptureStdout();
        NET_iClose(0);
        CAM_iClose();
        testing::internal::GetCapturedStdout();
        LVCamDrvReset();
        if (client_ >= 0) close(client_);
        g_controller.networkPort = 0;
    }
    // Runs the scan with `arguments`; returns what the client received
    // (`expected` bytes, or fewer when the stream stopped).
    std::string run_scan(const std::string& arguments, size_t expected) {
        std::string got;
        std::thread reader([&] { got = ct_test::read_bytes(client_, expected); });
        COM_iParseCommand(("CAM_SCANZWT," + arguments + ";").c_str());
        COM_vResetReply();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        CAM_iScanZWTCommand();
        console_ = testing::internal::GetCapturedStdout();
        errors_ = testing::internal::GetCapturedStderr();
        reader.join();
        return got;
    }
    int client_ = -1;
    std::string console_, errors_;
};

// One image of the 32 x 32 read-out of a camera that was never set up.
constexpr size_t kImageBytes = 1 + 128 + 32 * 32 * 2 + 1;

TEST_F(ScanInProcess, FailedReadSendsAbortMarkAndNoStaleImage) {
    TestCamera::reads_left = 1;
    // Three planes: the first read succeeds, the second fails.
    std::string got = run_scan("0,0,1,3,0,0,0,1,0,0,0,0.01,1,0,1", 2 + kImageBytes + 8 + 1);
    ASSERT_EQ(got.size(), 2 + kImageBytes + 8 + 1) << errors_;
    EXPECT_EQ(got.substr(0, 2), "\\S");
    EXPECT_EQ(got[2], '1');
    EXPECT_EQ(got[2 + kImageBytes - 1], '2');
    EXPECT_EQ(got.substr(2 + kImageBytes, 8), kAbortMark);
    EXPECT_EQ(got.back(), 'E');
    EXPECT_EQ(COM_Reply.status, -1);
    EXPECT_STREQ(COM_Reply.text, "CAM_SCANZWT: camera read failure during image 1.\n");
    // Nothing follows the end mark.
    EXPECT_EQ(ct_test::read_bytes(client_, 1, std::chrono::milliseconds(200)), "");
    EXPECT_NE(console_.find("SCANZWT: 1 images acquired"), std::string::npos) << console_;
}

TEST_F(ScanInProcess, ReadoutControlSwitchesClearSettingsAndMode) {
    using Calls = std::vector<std::string>;
    struct Case {
        int action, mode, model, controlMode;
        Calls calls;
    } cases[] = {
        {0, 9, 0, 1, {"clear 1 3 0", "mode 0"}},  // defaults: the INI's 3 clear cycles
        {2, 0, 0, 1, {"clear 1 3 0", "mode 0"}},
        {2, 1, 0, 1, {"clear 1 2 0", "mode 1"}},
        {2, 2, 0, 1, {"clear 1 1 0", "mode 2"}},
        {2, 3, 0, 1, {"clear 1 1 0", "mode 3"}},
        {2, 4, 0, 1, {"clear 0 0 0", "mode 4"}},
        {2, 4, 1, 2, {"clear 2 1 0", "mode 4"}},  // a free-running grab sequence
        {2, 4, 1, 3, {"clear 0 0 0", "mode 4"}},
        {2, 7, 0, 1, {"mode 7"}},
        {3, 0, 0, 1, {}},  // nothing saved yet
    };
    for (const auto& c : cases) {
        IN_Hardware.cameraControlModel = c.model;
        CAM_Table.cameraControlMode = c.controlMode;
        TestCamera::calls.clear();
        EXPECT_EQ(iCamReadoutControl(1, c.action, c.mode), 0);
        EXPECT_EQ(TestCamera::calls, c.calls) << c.action << " " << c.mode;
    }
    IN_Hardware.cameraControlModel = 0;
    CAM_Table.cameraControlMode = 1;
    // Saved (the emulator reports 1, 2, 1), then restored.
    TestCamera::calls.clear();
    EXPECT_EQ(iCamReadoutControl(1, 1, 0), 0);
    EXPECT_EQ(iCamReadoutControl(1, 3, 0), 0);
    EXPECT_EQ(TestCamera::calls, (Calls{"clear 1 2 1"}));
}

}  // namespace
