// CAM_SCANZWT in process, with a camera driver installed through the camera
// layer's test hook: a read-out that fails ends the scan in order with the
// abort mark and the "!" reply, and no image bytes of the failed read go out.
// CAM_SCANZXI in process on a camera that keeps consecutive frames apart:
// each image, read during the next exposure's sweep, streams the bytes and
// the stamp of its own exposure, as on a camera that keeps one frame.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ct_platform/timing.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "mc770/cam.h"
#include "mc770/cam_scan.h"
#include "mc770/cam_scan_zxi.h"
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

// One emulator camera whose exposures fill a ring of `kept` raw frames with
// a ramp that moves with the exposure's number, remembering the stamp the
// controller took for each; a read notes how many exposures had started.
class RingCamera : public TestCamera {
  public:
    int Expose(int index, void** image_buffer, int) override {
        const LVCamDrvInfo& r = *GetCamRecord(index);
        const std::size_t size = static_cast<std::size_t>(r.nx0) * r.ny0;
        std::vector<uint16_t>& frame = frames[exposures % kept];
        frame.assign(size, 0);
        for (std::size_t i = 0; i < size; ++i)
            frame[i] = static_cast<uint16_t>(1000 + 37 * exposures + i % 4093);
        stamps.push_back(CAM_Table.exposureStartTime);
        ++exposures;
        *image_buffer = frame.data();
        return 0;
    }
    int Read(int index, void** image_buffer, uint16_t* image, float* maximum, float* minimum,
             float* mean, void* unused6, const float* dark, const float* slope, float bias,
             float offset, int bad_count, const int* bad_list, int correct, int statistics,
             int transform, int* saturated, void* unused17) override {
        startedAtRead.push_back(exposures);
        return TestCamera::Read(index, image_buffer, image, maximum, minimum, mean, unused6, dark,
                                slope, bias, offset, bad_count, bad_list, correct, statistics,
                                transform, saturated, unused17);
    }
    int FramesKept(int) override { return kept; }

    static void clear(int frames_kept) {
        kept = frames_kept;
        exposures = 0;
        stamps.clear();
        startedAtRead.clear();
    }
    static inline int kept = 1, exposures = 0;
    static inline std::vector<uint16_t> frames[4];
    static inline std::vector<double> stamps;
    static inline std::vector<int> startedAtRead;
};

class ZxiInProcess : public ScanInProcess {
  protected:
    void SetUp() override {
        ScanInProcess::SetUp();
        if (HasFatalFailure()) return;
        // The ring camera in place of the fixture's.
        testing::internal::CaptureStdout();
        NET_iClose(0);
        CAM_iClose();
        LVCamDrvReset();
        ASSERT_EQ(LVCamDrvInstallDriver(1, new RingCamera), 0);
        const int opened = CAM_iOpen();
        std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(opened, 0) << out;
        close(client_);
        client_ = net_test::open_server_and_connect();
        ASSERT_GE(client_, 0);
        COM_iParseCommand("CAM_SETUP,1,0.01,256,256,1,1;");
        COM_vResetReply();
        CAM_iSetup();
        ASSERT_EQ(COM_Reply.status, 0) << COM_Reply.text;
    }
    std::string run_zxi(const std::string& arguments, size_t expected) {
        std::string got;
        std::thread reader([&] { got = ct_test::read_bytes(client_, expected); });
        COM_iParseCommand(("CAM_SCANZXI," + arguments + ";").c_str());
        COM_vResetReply();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        CAM_iScanZxiCommand(1);
        console_ = testing::internal::GetCapturedStdout();
        errors_ = testing::internal::GetCapturedStderr();
        reader.join();
        return got;
    }
};

constexpr size_t kZxiImageBytes = 1 + 128 + 256 * 256 * 2 + 1;

uint32_t le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

TEST_F(ZxiInProcess, ImagesReadDuringTheNextSweepStreamAsWhenReadAtOnce) {
    // Two wavelengths of different exposures, twelve time points; a 1 Mb
    // buffer holds four time points, so blocks are reused twice.
    CAM_Table.camera[0].bufferSizeMb = 1;
    // A dark rate that makes the two exposures' corrections differ.
    CAM_Table.camera[0].dcRate[0] = 5000.0f;
    const std::string scan = "-1,-1,-1,1,0.01,0,0,2,0,0,0,0.01,1,-1,0,0,0,0,0.02,1,-1,0,12,0";
    constexpr int kImages = 24;
    const size_t bytes = 2 + kImages * kZxiImageBytes + 1;
    std::string streams[2];
    std::vector<double> stamps[2];
    for (int kept : {1, 4}) {
        RingCamera::clear(kept);
        std::string& got = streams[kept == 4];
        // On the test clock a send takes no time, so whether an image waits
        // for the next sweep depends on the scan alone, not on the machine.
        ct::timing::set_test_clock(1000000);
        got = run_zxi(scan, bytes);
        ct::timing::clear_test_clock();
        ASSERT_EQ(got.size(), bytes) << errors_;
        EXPECT_EQ(COM_Reply.status, 0) << COM_Reply.text;
        EXPECT_EQ(got.substr(0, 2), "\\S");
        EXPECT_EQ(got.back(), 'E');
        ASSERT_EQ(RingCamera::stamps.size(), static_cast<size_t>(kImages));
        ASSERT_EQ(RingCamera::startedAtRead.size(), static_cast<size_t>(kImages));
        // Each header carries its own exposure's start.
        for (int i = 0; i < kImages; ++i) {
            const size_t at = 2 + i * kZxiImageBytes;
            ASSERT_EQ(got[at], '1') << i;
            const double stamp = RingCamera::stamps[i];
            EXPECT_EQ(le32(got, at + 1 + 16), static_cast<uint32_t>(std::trunc(stamp))) << i;
            EXPECT_EQ(le32(got, at + 1 + 20),
                      static_cast<uint32_t>((stamp - std::trunc(stamp)) * 1000000000.0))
                << i;
            stamps[kept == 4].push_back(stamp);
        }
        int later = 0;
        for (int i = 0; i < kImages; ++i) later += RingCamera::startedAtRead[i] > i + 1;
        if (kept == 1) {
            EXPECT_EQ(later, 0);
        } else {
            // All but the last of each reused block and of the scan.
            EXPECT_EQ(later, kImages - 3) << console_;
        }
    }
    // Headers apart from their stamps, and every pixel, are the same.
    for (int i = 0; i < kImages; ++i) {
        const size_t at = 2 + i * kZxiImageBytes + 1;
        std::string a = streams[0].substr(at, kZxiImageBytes - 1);
        std::string b = streams[1].substr(at, kZxiImageBytes - 1);
        std::memset(a.data() + 16, 0, 8);
        std::memset(b.data() + 16, 0, 8);
        EXPECT_TRUE(a == b) << "image " << i;
    }
    // Consecutive images differ, so an image read from the next frame shows.
    EXPECT_NE(streams[1].substr(2 + 129, 64), streams[1].substr(2 + kZxiImageBytes + 129, 64));
}

}  // namespace
