// The camera table: driver creation per configured type, driver indices,
// dispatch by camera number, camera checks, closing, installed drivers, the
// base behaviour and defaults of the driver class and the version text.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake_driver.hpp"
#include "mc770/lvcam.h"
#include "mc770/lvcam_emulator.h"
#include "ct_test/work_dir.hpp"

using lvcam_test::DriverLog;
using lvcam_test::FakeDriver;

namespace {

// Each test fills the library's camera table through LVCamDrvOpen, then looks cameras up by number
// to see which driver exists, which index it was called with and what closing leaves behind. The
// table is shared state outside the fixture, so a factory or an installed driver has to be in
// place before open(), and TearDown resets the table after each test. Fake drivers write their
// creation, calls and destruction to log_, which is how order and dispatch become visible. Tests
// without fakes run the library's own drivers, and the SlotDriver and Wait tests call a driver
// object directly, without the table.
class CameraTable : public ::testing::Test {
  protected:
    void SetUp() override {
        // No stored emulator images: the root is an empty folder.
        work_.setenv("mc770_lv", work_.path());
    }
    // Runs before the members are destroyed, so a fake driver that goes with the table can still
    // write to log_.
    void TearDown() override { LVCamDrvReset(); }

    // Makes LVCamDrvOpen create fake drivers named "type<N>", each opening
    // `cameras` cameras.
    void use_fakes(int cameras = 1) {
        // The factory runs inside LVCamDrvOpen and logs before it constructs, so "create 1"
        // precedes "type1 Open 0". It captures this and may therefore only be called while the
        // fixture lives.
        LVCamDrvSetDriverFactory([this, cameras](int type) -> LVCamDriver* {
            log_.calls.push_back("create " + std::to_string(type));
            return new FakeDriver("type" + std::to_string(type), &log_, cameras);
        });
    }

    // Entry i of `types` configures camera i + 1, and 0 means no camera: {0, 2, 0, 1} puts type 2
    // on camera 2 and type 1 on camera 4. The list is padded to LVCAM_MAX_CAMERAS because
    // LVCamDrvOpen receives a bare pointer without a length.
    int open(std::vector<int> types, int* total) {
        types.resize(LVCAM_MAX_CAMERAS, 0);
        return LVCamDrvOpen(total, types.data());
    }

    // Compares whole entries at any position, so it shows that a call happened but not when. Tests
    // that care about order index log_.calls instead.
    bool logged(const std::string& call) const {
        return std::find(log_.calls.begin(), log_.calls.end(), call) != log_.calls.end();
    }

    ct_test::WorkDir work_{"lvcam", false, false};
    // The fake drivers hold a pointer to this log, so it has to outlive them.
    DriverLog log_;
};

TEST_F(CameraTable, MixedTypesGetIndicesPerTypeAndDriversInTypeOrder) {
    use_fakes();
    int total = -1;
    ASSERT_EQ(open({0, 2, 0, 1}, &total), 0);
    // The total counts opened cameras, here 2, and is not the highest camera number, which is 4.
    EXPECT_EQ(total, 2);
    // PVCAM (type 1) is created and opened before pco.edge (type 2).
    ASSERT_GE(log_.calls.size(), 4u);
    // The size assertion above stops the test before these reads could run past the end of the
    // log.
    EXPECT_EQ(log_.calls[0], "create 1");
    EXPECT_EQ(log_.calls[1], "type1 Open 0");
    EXPECT_EQ(log_.calls[2], "create 2");
    EXPECT_EQ(log_.calls[3], "type2 Open 0");

    // The reverse lookup goes from a type and its own index, counted from 1, to the camera number.
    // Both types have an index 1 here, on cameras 2 and 4.
    EXPECT_EQ(LVCamDrvCameraNumber(LVCAM_DRIVER_PCOEDGE, 1), 2);
    EXPECT_EQ(LVCamDrvCameraNumber(LVCAM_DRIVER_PVCAM, 1), 4);
    EXPECT_EQ(LVCamDrvCameraNumber(LVCAM_DRIVER_EMULATOR, 1), 1);  // no such camera
    // One PVCAM camera is configured, so index 2 matches nothing. The answer is again 1, so a
    // result of 1 alone does not prove that the camera exists; camera 1 has no driver in this
    // table.
    EXPECT_EQ(LVCamDrvCameraNumber(LVCAM_DRIVER_PVCAM, 2), 1);

    void* frame = nullptr;
    EXPECT_EQ(LVCamDrvExpose(2, &frame, 0), 0);
    EXPECT_EQ(LVCamDrvSetTemp(4, -10.0f), 0);
    EXPECT_EQ(LVCamDrvSetFan(2, 1, 3), 0);
    // The number at the end of an entry is the driver's index, not the camera number: camera 2
    // reaches type 2 as 1, and camera 4 reaches type 1 as 1.
    EXPECT_TRUE(logged("type2 Expose 1"));
    EXPECT_TRUE(logged("type1 SetTemp 1"));
    EXPECT_TRUE(logged("type2 SetFan 1"));
    EXPECT_EQ(LVCamDrvGetDriver(1), nullptr);
    EXPECT_NE(LVCamDrvGetDriver(2), LVCamDrvGetDriver(4));
}

TEST_F(CameraTable, CamerasOfOneTypeShareTheirDriverWithIndicesInCameraOrder) {
    // The fake has to report two cameras to match the two type 3 entries, since the total comes
    // from what the driver opens.
    use_fakes(2);
    int total = 0;
    ASSERT_EQ(open({3, 3}, &total), 0);
    EXPECT_EQ(total, 2);
    EXPECT_EQ(LVCamDrvGetDriver(1), LVCamDrvGetDriver(2));
    EXPECT_EQ(LVCamDrvCameraNumber(LVCAM_DRIVER_EMULATOR, 1), 1);
    EXPECT_EQ(LVCamDrvCameraNumber(LVCAM_DRIVER_EMULATOR, 2), 2);
    LVCamDrvSetGain(2, 3);
    EXPECT_TRUE(logged("type3 SetGain 2"));
    // The gain-with-flag form reaches the plain SetGain of the same driver.
    LVCamDrvSetGainFlag(1, 2, 99);
    EXPECT_TRUE(logged("type3 SetGain 1"));
    // The gain 2 arrives and the flag 99 does not. The cast is valid because the factory above
    // creates nothing but FakeDriver objects.
    EXPECT_EQ(static_cast<FakeDriver*>(LVCamDrvGetDriver(1))->lastGain, 2);
}

TEST_F(CameraTable, OneEmulatorCameraStillOpensTwoButOnlyTheConfiguredOneHasARecord) {
    int total = 0;
    // No factory is set, so this opens the library's emulator, which reports two cameras for a
    // single configured entry.
    ASSERT_EQ(open({3}, &total), 0);
    EXPECT_EQ(total, 2);
    EXPECT_EQ(LVCamDrvNumOpenCameras(), 2);
    LVCamDrvInfo* record = nullptr;
    EXPECT_EQ(LVCamDrvCheckCamera(1, &record, "test"), 0);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->cameraName, "Emulator");
    // Cleared so that the record of camera 1 cannot be mistaken for one of camera 2.
    record = nullptr;
    // Camera 2 lies within the open count of 2 and is still refused, because its entry in the
    // table is 0.
    EXPECT_EQ(LVCamDrvCheckCamera(2, &record, "test"), 1);
    EXPECT_EQ(record, nullptr);
}

TEST_F(CameraTable, NoConfiguredCameraCreatesNoDriver) {
    use_fakes();
    // Starting at -1 makes the 0 below prove that the total is written even when the open returns
    // 1.
    int total = -1;
    EXPECT_EQ(open({}, &total), 1);
    EXPECT_EQ(total, 0);
    EXPECT_TRUE(log_.calls.empty());
    EXPECT_EQ(LVCamDrvNumOpenCameras(), 0);
}

TEST_F(CameraTable, DriversWithoutACameraCountAsFailedOpens) {
    ::unsetenv("MC770_CAMERA_DIR");
    int total = -1;
    testing::internal::CaptureStderr();
    // Without use_fakes the library's own drivers for both types are created, and each reports its
    // failure on stderr.
    EXPECT_EQ(open({1, 2}, &total), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(total, 0);
    // Both drivers exist; their Opens fail without a camera.
    EXPECT_NE(err.find("Open: unable to initialize pvcam SW library.\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Open->camera.Open_Cam->0x80332006"), std::string::npos) << err;

    // Beside an emulator the emulator's cameras still open.
    LVCamDrvReset();
    testing::internal::CaptureStderr();
    // One driver that opens is enough for a result of 0; the total of 2 comes from the emulator
    // alone.
    EXPECT_EQ(open({1, 3}, &total), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(total, 2);
    EXPECT_EQ(LVCamDrvGetDriver(1), nullptr);
    EXPECT_NE(LVCamDrvGetDriver(2), nullptr);
    // The failed type 1 keeps its place as camera 1, so the emulator's first index belongs to
    // camera 2.
    EXPECT_EQ(LVCamDrvCameraNumber(LVCAM_DRIVER_EMULATOR, 1), 2);
}

TEST_F(CameraTable, ADriverWhoseOpenFailsIsDestroyed) {
    LVCamDrvSetDriverFactory([this](int type) -> LVCamDriver* {
        // The last argument is the result of the fake's Open: 1, a failure, for type 1 and 0 for
        // type 2.
        return new FakeDriver("type" + std::to_string(type), &log_, 1, type == 1 ? 1 : 0);
    });
    int total = 0;
    EXPECT_EQ(open({1, 2}, &total), 0);
    EXPECT_EQ(total, 1);
    // Nothing has been closed yet, so this one destruction happened during the open.
    EXPECT_EQ(log_.destroyed, 1);
    EXPECT_EQ(LVCamDrvGetDriver(1), nullptr);
    EXPECT_NE(LVCamDrvGetDriver(2), nullptr);
    // A camera without a driver is refused instead of followed.
    testing::internal::CaptureStderr();
    EXPECT_EQ(LVCamDrvExpose(1, nullptr, 0), 1);
    // A version has no result code, so the refusal shows as a null pointer.
    EXPECT_EQ(LVCamDrvGetVersion(1), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("camera 1 has no driver"),
              std::string::npos);
}

TEST_F(CameraTable, CheckCameraAcceptsOneToTheNumberOfOpenCameras) {
    use_fakes(2);
    int total = 0;
    ASSERT_EQ(open({3, 3}, &total), 0);
    struct Case {
        int camera;
        int result;
        const char* message;
    };
    const Case cases[] = {
        {0, 1, "Caller: camera number is 0, but must be >0 and <2,\n"},
        {3, 1, "Caller: camera number is 3, but must be >0 and <2,\n"},
        {-1, 1, "Caller: camera number is -1, but must be >0 and <2,\n"},
        {1, 0, ""},
        {2, 0, ""},
    };
    for (const Case& c : cases) {
        // A fresh null for each case, so that a record left from an earlier case cannot satisfy
        // the check below.
        LVCamDrvInfo* record = nullptr;
        testing::internal::CaptureStderr();
        EXPECT_EQ(LVCamDrvCheckCamera(c.camera, &record, "Caller"), c.result) << c.camera;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.camera;
        EXPECT_EQ(record != nullptr, c.result == 0) << c.camera;
    }
    // The two cameras share a driver but have separate records.
    EXPECT_NE(LVCamDrvGetInfo(1), LVCamDrvGetInfo(2));
}

TEST_F(CameraTable, ClosingTheLastCameraDestroysEveryDriver) {
    LVCamDrvSetDriverFactory([this](int type) -> LVCamDriver* {
        return new FakeDriver("type" + std::to_string(type), &log_, 1);
    });
    int total = 0;
    ASSERT_EQ(open({1, 2}, &total), 0);
    ASSERT_EQ(total, 2);
    void* frame = nullptr;
    EXPECT_EQ(LVCamDrvClose(2, &frame), 0);
    // Camera 2 was the only camera of its driver, yet that driver stays: drivers are not destroyed
    // one by one but together, when the number of open cameras reaches 0. The count goes from 0
    // straight to 2.
    EXPECT_EQ(log_.destroyed, 0);
    EXPECT_NE(LVCamDrvGetDriver(1), nullptr);
    EXPECT_EQ(LVCamDrvClose(1, &frame), 0);
    EXPECT_EQ(log_.destroyed, 2);
    EXPECT_EQ(LVCamDrvGetDriver(1), nullptr);
    EXPECT_EQ(LVCamDrvGetDriver(2), nullptr);
    // The types and indices stay until the next open.
    EXPECT_EQ(LVCamDrvCameraNumber(LVCAM_DRIVER_PCOEDGE, 1), 2);
}

TEST_F(CameraTable, EmulatorClosesCameraByCameraAndFreesItsFrameWithTheLast) {
    int total = 0;
    ASSERT_EQ(open({3, 3}, &total), 0);
    void* frame = nullptr;
    // The frame starts as null and is allocated by this call, which is why the operations take its
    // address.
    ASSERT_EQ(LVCamDrvSetExp(1, &frame, 0.1f, 0), 0);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(LVCamDrvClose(2, &frame), 0);
    // Camera 1 is still open and uses the same frame, so closing camera 2 must leave it alone.
    EXPECT_NE(frame, nullptr);
    EXPECT_EQ(LVCamDrvNumOpenCameras(), 1);
    EXPECT_EQ(LVCamDrvClose(1, &frame), 0);
    // Close also clears the caller's pointer, so no dangling address remains.
    EXPECT_EQ(frame, nullptr);
    EXPECT_EQ(LVCamDrvNumOpenCameras(), 0);
    EXPECT_EQ(LVCamDrvGetDriver(1), nullptr);
}

TEST_F(CameraTable, AnInstalledDriverServesItsCameraBesideTheConfiguredOnes) {
    // Installed before the open. The table takes over the driver and gives it camera 1, although
    // the list below configures type 3 there.
    ASSERT_EQ(LVCamDrvInstallDriver(1, new FakeDriver("installed", &log_, 1)), 0);
    int total = 0;
    ASSERT_EQ(open({3, 3}, &total), 0);
    EXPECT_EQ(total, 3);  // one installed camera and the emulator's two
    void* frame = nullptr;
    LVCamDrvExpose(1, &frame, 0);
    EXPECT_TRUE(logged("installed Expose 1"));
    // Camera 2 is the emulator's first camera.
    EXPECT_EQ(LVCamDrvCameraNumber(LVCAM_DRIVER_EMULATOR, 1), 2);
    LVCamDrvInfo* record = LVCamDrvGetInfo(2);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->cameraName, "Emulator");
    // This lookup goes by driver object instead of type, so it also finds an installed driver.
    // Index 1 of each object gives a different camera.
    EXPECT_EQ(LVCamDrvCameraOfDriver(LVCamDrvGetDriver(1), 1), 1);
    EXPECT_EQ(LVCamDrvCameraOfDriver(LVCamDrvGetDriver(2), 1), 2);

    testing::internal::CaptureStderr();
    // Camera numbers 0 and 9 and a null driver are each refused.
    EXPECT_EQ(LVCamDrvInstallDriver(0, new FakeDriver("bad", &log_)), 1);
    EXPECT_EQ(LVCamDrvInstallDriver(9, new FakeDriver("bad", &log_)), 1);
    EXPECT_EQ(LVCamDrvInstallDriver(2, nullptr), 1);
    testing::internal::GetCapturedStderr();
    // The two are the "bad" drivers; the one installed on camera 1 is still alive.
    EXPECT_EQ(log_.destroyed, 2);  // refused drivers are not kept
}

TEST_F(CameraTable, BenchDriverGivesWhole2048SquareFrames) {
    ASSERT_EQ(LVCamDrvInstallDriver(1, LVCamNewBenchDriver()), 0);
    int total = 0;
    // No type is configured, but the installed driver alone makes the open succeed.
    ASSERT_EQ(open({}, &total), 0);
    EXPECT_EQ(total, 1);
    void* frame = nullptr;
    ASSERT_EQ(LVCamDrvConfig(1, &frame, 2048, 2048, 0, 0, 1, 1, 1, 0.01f), 0);
    std::vector<uint16_t> image(2048 * 2048);
    for (int shot = 0; shot < 2; ++shot) {
        ASSERT_EQ(LVCamDrvExpose(1, &frame, 0), 0);
        // The status is already done right after Expose, so the read needs no wait.
        EXPECT_EQ(LVCamDrvGetStatus(1), LVCAM_STATUS_READOUT_DONE);
        int saturated = -1;
        // The statistics and correction pointers may be null here; only the image and the
        // saturation count are asked for.
        ASSERT_EQ(LVCamDrvRead(1, &frame, image.data(), nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, 0.0f, 0.0f, 0, nullptr, 0, 0, 0, &saturated, nullptr),
                  0);
        EXPECT_EQ(saturated, 0);
        // A ramp along rows and columns that moves by one per frame.
        EXPECT_EQ(image[0], shot);
        EXPECT_EQ(image[2047], 2047 + shot);
        // A pixel is row + column + shot: row 5, column 3 gives 8 in the first frame and 9 in the
        // second.
        EXPECT_EQ(image[2048 * 5 + 3], 8 + shot);
    }
    EXPECT_NE(LVCamDrvConfig(1, &frame, 2049, 2048, 0, 0, 1, 1, 1, 0.01f), 0);
    // The refused width of 2049 leaves the earlier configuration in place.
    EXPECT_EQ(LVCamGetNX(1), 2048);
    EXPECT_EQ(LVCamDrvClose(1, &frame), 0);
    EXPECT_EQ(LVCamDrvGetDriver(1), nullptr);
}

TEST_F(CameraTable, WaitReturnsOnTheStatusBitsOfItsMode) {
    // Used on its own, outside the table; Wait polls the scripted statuses and statusReads counts
    // the polls.
    FakeDriver driver("wait", &log_);
    // Mode 0 returns without asking the camera.
    EXPECT_EQ(driver.Wait(1, 0), 0);
    EXPECT_EQ(driver.statusReads, 0);
    // Mode 1 stops as soon as a read-out is in progress.
    driver.statuses = {LVCAM_STATUS_EXPOSING, LVCAM_STATUS_EXPOSING, LVCAM_STATUS_READING,
                       LVCAM_STATUS_READOUT_DONE};
    EXPECT_EQ(driver.Wait(1, 1), 0);
    // Two exposing states are passed over and the third read ends the wait, so the last status is
    // not asked for.
    EXPECT_EQ(driver.statusReads, 3);
    // Any other mode waits for the finished read-out.
    driver.statusReads = 0;
    driver.statuses = {LVCAM_STATUS_EXPOSING, LVCAM_STATUS_READING, LVCAM_STATUS_READING_2,
                       LVCAM_STATUS_READOUT_DONE};
    EXPECT_EQ(driver.Wait(1, 2), 0);
    // Neither of the two reading states ends this wait; it takes the fourth status.
    EXPECT_EQ(driver.statusReads, 4);
}

TEST_F(CameraTable, BaseOperationsOfTheDriverClass) {
    use_fakes(1);
    int total = 0;
    ASSERT_EQ(open({3}, &total), 0);
    LVCamDriver* driver = LVCamDrvGetDriver(1);
    ASSERT_NE(driver, nullptr);
    // Written straight into the record, without SetExp, to show that GetExp answers from the
    // record.
    driver->GetCamRecord(1)->exposure = 0.25f;
    float exposure = 0.0f;
    EXPECT_EQ(LVCamDrvGetExp(1, &exposure), 0);
    EXPECT_FLOAT_EQ(exposure, 0.25f);
    // GetExp checks its driver index as a camera number.
    testing::internal::CaptureStderr();
    // One camera is open, so index 2 is out of range.
    EXPECT_EQ(driver->GetExp(2, &exposure), LVCAM_INVALID_CAMERA);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "LVCamGetExp: camera number is 2, but must be >0 and <1,\n");
    // Clear modes are unsupported unless a driver says otherwise.
    EXPECT_EQ(LVCamDrvSetClrMode(1, 2), 1);
    EXPECT_EQ(LVCamDrvSetClrModeRows(1, 10, 0.1f, 1), 1);
    EXPECT_EQ(LVCamDrvSpareHook(1), 0);
    EXPECT_EQ(LVCamDrvSetFlag(1, nullptr, 3), 0);
}

// A driver with only the operations every camera must have: three record
// slots, cameras 1 and 2 open, slot 3 empty.
class SlotDriver : public LVCamDriver {
  public:
    using LVCamDriver::DeleteCamRecord;
    // The record of camera i + 1 sits in records[i]. The values differ per camera so that reading
    // the wrong slot shows: camera 1 gets 0.001 to 10 s and 3 gains, camera 2 gets 0.002 to 20 s
    // and 4 gains.
    int Open(int* number) override {
        NewRecords(3);
        for (int i = 0; i < 2; ++i) {
            records[i] = new LVCamDrvInfo();
            // Has to come before the assignments below, or it could overwrite them.
            LVCamInitInfo(records[i]);
            records[i]->minExp = 0.001f * (i + 1);
            records[i]->maxExp = 10.0f * (i + 1);
            records[i]->numGains = 3 + i;
        }
        // The count is smaller than the three slots, so index 3 is inside the slots but is not an
        // open camera.
        count = 2;
        if (number) *number = count;
        return 0;
    }
    // The stubs from here on do no work. What the test exercises is what this class leaves to the
    // base, such as GetMinMaxExpTime, GetNumGains and SetBinMethod.
    int SetGain(int, int) override { return 0; }
    char* GetVersion(int) override { return nullptr; }
    int Close(int, void**) override { return 0; }
    int Config(int, void**, int, int, int, int, int, int, int, float) override { return 0; }
    int Dark(int, void**, float, int) override { return 0; }
    int Expose(int, void**, int) override { return 0; }
    int GetClear(int, int*, int*, int*) override { return 0; }
    int GetGain(int, int, float*) override { return 0; }
    int GetStatus(int) override { return LVCAM_STATUS_READOUT_DONE; }
    int GetTemp(int, float*) override { return 0; }
    int Read(int, void**, uint16_t*, float*, float*, float*, void*, const float*, const float*,
             float, float, int, const int*, int, int, int, int*, void*) override {
        return 0;
    }
    int SetExp(int, void**, float, int) override { return 0; }
    int SetReadoutMode(int, int) override { return 0; }
    int SetSpeed(int, int) override { return 0; }
    int SetTemp(int, float) override { return 0; }
};

// The defaults read the record of an index inside the slots and refuse the
// others without touching the caller's values; the records NewRecords made
// go with the driver, whether or not Close released one first.
TEST(DriverBase, DefaultsAnswerFromTheRecordsInTheSlots) {
    SlotDriver driver;
    int number = 0;
    ASSERT_EQ(driver.Open(&number), 0);
    struct Case {
        int index;
        bool record;
        float shortest, longest;
        int gains;
    };
    // In the refused rows -1 is the value the caller's variables start with, so finding it again
    // means that nothing was written.
    const Case cases[] = {
        {0, false, -1, -1, -1},   {1, true, 0.001f, 10, 3},
        {2, true, 0.002f, 20, 4}, {3, false, -1, -1, -1},  // empty slot
        {4, false, -1, -1, -1},                            // past the slots
    };
    for (const Case& c : cases) {
        EXPECT_EQ(driver.FindCamRecord(c.index) != nullptr, c.record) << c.index;
        float shortest = -1, longest = -1;
        int gains = -1;
        EXPECT_EQ(driver.GetMinMaxExpTime(c.index, &shortest, &longest), c.record ? 0 : 1)
            << c.index;
        EXPECT_EQ(driver.GetNumGains(c.index, &gains), c.record ? 0 : 1) << c.index;
        EXPECT_FLOAT_EQ(shortest, c.shortest) << c.index;
        EXPECT_FLOAT_EQ(longest, c.longest) << c.index;
        EXPECT_EQ(gains, c.gains) << c.index;
    }
    EXPECT_EQ(driver.GetNumCameras(&number), 0);
    EXPECT_EQ(number, 2);
    // Bin methods go to an open camera's record only.
    EXPECT_EQ(driver.SetBinMethod(2, 4, 5, 6), 0);
    // Packs the three methods into one number, 4 * 100 + 5 * 10 + 6 = 456, so that swapped
    // arguments would show.
    EXPECT_EQ(driver.GetCamRecord(2)->binMethod * 100 + driver.GetCamRecord(2)->swBinMethod * 10 +
                  driver.GetCamRecord(2)->txBinMethod,
              456);
    testing::internal::CaptureStderr();
    EXPECT_EQ(driver.SetBinMethod(3, 1, 1, 1), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "SetBinMethod: camera number is 3, but must be >0 and <2,\n");
    // No shutter delay and no rolling shutter: 0 s is written.
    float delay = -1;
    double sweep = -1;
    EXPECT_EQ(driver.GetShutterOpenDelay(1, &delay), 0);
    EXPECT_FLOAT_EQ(delay, 0.0f);
    EXPECT_EQ(driver.GetRollShtrSweepTime(1, &sweep), 0);
    EXPECT_DOUBLE_EQ(sweep, 0.0);
    // The default refuses with 1, so it can be called without any buffers.
    EXPECT_EQ(driver.ReadNext(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, 0, 0, 0, nullptr, 0, 0, 0, nullptr, nullptr),
              1);
    // A released record leaves its slot empty; an index outside does nothing.
    driver.DeleteCamRecord(1);
    driver.DeleteCamRecord(9);
    EXPECT_EQ(driver.FindCamRecord(1), nullptr);
    EXPECT_NE(driver.FindCamRecord(2), nullptr);
    // Opening again starts from empty slots.
    ASSERT_EQ(driver.Open(&number), 0);
    // Camera 1 was released above and has a record again.
    EXPECT_NE(driver.FindCamRecord(1), nullptr);
}

TEST_F(CameraTable, VersionTextAndLayerFlags) {
    char text[128];
    // The text is written into the caller's buffer, which is also the return value.
    EXPECT_STREQ(LVCamFormatVersion(text, "Emulator", "2.00", 25),
                 "4.00, Build: 25, Type: Emulator 2.00");
    int total = 0;
    ASSERT_EQ(open({3, 3}, &total), 0);
    char* version = LVCamDrvGetVersion(2);
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version, "4.00, Build: 25, Type: Emulator 2.00");
    // The version string belongs to the caller and is released with free, not delete.
    std::free(version);

    EXPECT_EQ(LVCamDrvGetVerbose(), 0);
    LVCamDrvSetVerbose(1);
    EXPECT_EQ(LVCamDrvGetVerbose(), 1);
    // Verbosity and saturation check belong to the whole layer, so they take no camera number. The
    // check is on until it is switched off.
    EXPECT_EQ(LVCamGetSaturationCheck(), 1);
    LVCamSetSaturationCheck(0);
    EXPECT_EQ(LVCamGetSaturationCheck(), 0);
}

}  // namespace
