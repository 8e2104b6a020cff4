/*
 * Simulates one camera in memory. Open copies the settings given at construction into a single
 * camera record, and later calls read or change that record. Config stores the area, binning and
 * exposure there, and Read takes its image size from the same place, so the last accepted Config
 * decides how many pixels are written. Tests observe calls through counters they own, and status
 * polls can move the shared test clock. Whatever touches the record needs Open first and must not
 * run after Close.
 */
#pragma once
// A camera driver for the camera-table tests: one camera of a chosen record
// whose read-out fills the image with a constant or fails, whose
// temperature read may write nothing, and which refuses a read-out area
// larger than its usable sensor. Install it with LVCamDrvInstallDriver.

#include <cstdlib>
#include <cstring>

#include "ct_platform/timing.hpp"
#include "mc770/lvcam.h"

namespace cam_test {

// The camera keeps its own copy, so changing a FakeSettings after construction has no effect on
// it. The counter pointers are copied as pointers: the ints stay with the test and must live as
// long as calls are made.
struct FakeSettings {
    int usableCols = 640, usableRows = 480;
    int bytesPerPixel = 2, bitsPerPixel = 16;
    int numGains = 2, numSpeeds = 2;
    int ccdArchitecture = 1;
    float minExp = 0.0000275f, maxExp = 10.0f;
    int readResult = 0;  // non-zero: Read fails with it
    bool writesTemperature = true;
    uint16_t pixel = 1000;                   // value of every pixel read
    int* configCalls = nullptr;              // counts Config calls when set
    int* setExpCalls = nullptr;              // counts SetExp calls when set
    int status = LVCAM_STATUS_READOUT_DONE;  // what GetStatus answers
    int* statusCalls = nullptr;              // counts GetStatus calls when set
    int statusAdvanceMs = 0;                 // test clock advance per GetStatus
};

class FakeCamera : public LVCamDriver {
  public:
    explicit FakeCamera(FakeSettings s) : s_(s) {}
    // Works with or without a Close before it: Close leaves records[0] null, and deleting null
    // does nothing. A null records stands for a camera that was never opened.
    ~FakeCamera() override {
        if (records) delete records[0];
    }

    LVCamDrvInfo& info() { return *records[0]; }

    int Open(int* n) override {
        records = new LVCamDrvInfo*[1];
        records[0] = new LVCamDrvInfo{};
        LVCamDrvInfo& r = info();
        std::strcpy(r.cameraName, "Fake");
        std::strcpy(r.ccdName, "");
        // The full sensor is 10 pixels larger than the usable one each way, 650 x 490 with the
        // defaults, so code that mixes up the two limits gets a visibly different number.
        r.maxCols = s_.usableCols + 10;
        r.maxRows = s_.usableRows + 10;
        r.maxUsableCols = s_.usableCols;
        r.maxUsableRows = s_.usableRows;
        r.maxBin = r.maxBinX = r.maxBinY = 8;
        r.bx = r.by = 1;
        r.nx = s_.usableCols;
        r.ny = s_.usableRows;
        r.numGains = s_.numGains;
        r.currentGain = 1;
        // Gains run 1, 2, ... and the speeds below 1000, 2000, ..., so each index has its own
        // value. The counts in the settings must fit the record's arrays.
        for (int g = 0; g < s_.numGains; ++g) r.gains[g] = 1.0f + g;
        r.numSpeeds = s_.numSpeeds;
        r.currentSpeed = 1;
        for (int v = 0; v < s_.numSpeeds; ++v) r.speeds[v] = 1000.0 * (v + 1);
        r.ccdArchitecture = s_.ccdArchitecture;
        r.minExp = s_.minExp;
        r.maxExp = s_.maxExp;
        r.tempMin = -50;
        r.tempMax = 30;
        r.temperatureSetPoint = -20;
        r.tempAdjustable = 1;
        r.pixelSizeX = r.pixelSizeY = 6.5f;
        r.bytesPerPixel = s_.bytesPerPixel;
        r.bitsPerPixel = s_.bitsPerPixel;
        count = 1;
        *n = 1;
        return 0;
    }
    int Close(int, void**) override {
        delete records[0];
        records[0] = nullptr;
        count = 0;
        return 0;
    }
    int Config(int, void** buffer, int nx, int ny, int, int, int bx, int by, int,
               float exposure) override {
        // Counted before the size check, so refused calls are included.
        if (s_.configCalls) ++*s_.configCalls;
        // The limit is in sensor pixels, after binning is multiplied out: with 640 usable columns
        // and bx 2, nx 320 passes and 321 (642 columns) is refused. A refusal leaves the record as
        // the last accepted call set it.
        if (nx * bx > s_.usableCols || ny * by > s_.usableRows) return LVCAM_REFUSED;
        LVCamDrvInfo& r = info();
        r.nx = nx;
        r.ny = ny;
        r.bx = bx;
        r.by = by;
        r.exposure = exposure;
        *buffer = &frame_;
        return 0;
    }
    // The image must have room for nx * ny 16-bit values, whatever bytesPerPixel says. A set
    // readResult returns before anything is written, so the caller's image keeps its old content.
    int Read(int, void**, uint16_t* image, float*, float*, float*, void*, const float*,
             const float*, float, float, int, const int*, int, int, int, int* saturated,
             void*) override {
        if (s_.readResult != 0) return s_.readResult;
        const LVCamDrvInfo& r = info();
        // The product is formed in long, as nx * ny is otherwise an int multiplication.
        for (long i = 0; i < long{r.nx} * r.ny; ++i) image[i] = s_.pixel;
        if (saturated) *saturated = 0;
        return 0;
    }
    int GetTemp(int, float* t) override {
        // The call reports success even when nothing is written, so a caller then sees whatever
        // its variable held before.
        if (s_.writesTemperature) *t = -12.5f;
        return 0;
    }
    int SetTemp(int, float set_point) override {
        // Both ends are allowed: -50 and 30 are accepted, and a refused value leaves the set point
        // unchanged.
        if (set_point < info().tempMin || set_point > info().tempMax) return 1;
        info().temperatureSetPoint = set_point;
        return 0;
    }
    int GetMinMaxExpTime(int, float* shortest, float* longest) override {
        *shortest = info().minExp;
        *longest = info().maxExp;
        return 0;
    }
    // Takes any exposure; minExp and maxExp are not checked here.
    int SetExp(int, void** buffer, float exposure, int) override {
        if (s_.setExpCalls) ++*s_.setExpCalls;
        info().exposure = exposure;
        *buffer = &frame_;
        return 0;
    }
    int GetStatus(int) override {
        if (s_.statusCalls) ++*s_.statusCalls;
        // Lets a polling loop reach its timeout without real waiting: at 100 ms per call, ten
        // polls advance the test clock by one second.
        if (s_.statusAdvanceMs > 0) ct::timing::advance_test_clock(s_.statusAdvanceMs);
        return s_.status;
    }
    int GetNumCameras(int* n) override {
        *n = count;
        return 0;
    }
    int SetShutterCloseDelay(int, float d) override {
        info().shutterCloseDelay = d;
        return 0;
    }
    int SetShutterOpenDelay(int, float d) override {
        info().shutterOpenDelay = d;
        return 0;
    }
    char* GetVersion(int) override {
        char* text = static_cast<char*>(std::calloc(128, 1));
        return LVCamFormatVersion(text, "Fake", "1.00", 1);
    }

    // The rest succeeds without effect.
    int SetGain(int, int) override { return 0; }
    int Dark(int, void**, float, int) override { return 0; }
    int Expose(int, void**, int) override { return 0; }
    int SetTriggerMode(int, int, int) override { return 0; }
    int StartImageGrabSequence(int) override { return 0; }
    int StopImageGrabSequence(int) override { return 0; }
    int FinishRowMode(int, int, int) override { return 0; }
    int GetClear(int, int*, int*, int*) override { return 0; }
    int GetGain(int, int, float*) override { return 0; }
    int GetNumGains(int, int* n) override {
        *n = s_.numGains;
        return 0;
    }
    // The delay getters leave the output untouched although they return 0; delays that were set
    // can be checked through info().
    int GetShutterCloseDelay(int, float*) override { return 0; }
    int GetShutterOpenDelay(int, float*) override { return 0; }
    int GetRollShtrSweepTime(int, double*) override { return 0; }
    // Unlike its neighbours this returns 1 and writes no pixel.
    int ReadNext(int, void**, uint16_t*, float*, float*, float*, void*, const float*, const float*,
                 float, float, int, const int*, int, int, int, int*, void*) override {
        return 1;
    }
    int ReadRow(int, uint16_t*, int) override { return 0; }
    int SetBinMethod(int, int, int, int) override { return 0; }
    int SetClear(int, int, int, int) override { return 0; }
    int SetReadoutMode(int, int) override { return 0; }
    int SetSpeed(int, int) override { return 0; }
    int StartRowMode(int, int, void*, int, double) override { return 0; }
    int BackupBadPixelList(int) override { return 0; }
    int UpdateBadPixelList(int, int) override { return 0; }
    int SetBadPixelCorrectionMode(int, int) override { return 0; }
    int GetBadPixelListInfo(int) override { return 0; }
    int SetNoiseFilterMode(int, int) override { return 0; }
    int GetNoiseFilterMode(int) override { return 0; }
    int SetFan(int, int, int) override { return 0; }
    int GetFanStatus(int) override { return 0; }
    int SetPowerDownMode(int, int) override { return 0; }
    int GetPowerDownMode(int) override { return 0; }

  private:
    FakeSettings s_;
    // Gives Config and SetExp a non-null address to hand out as the buffer. It holds a single
    // value and Read ignores its buffer argument, so nobody may use it as image memory.
    uint16_t frame_ = 0;
};

}  // namespace cam_test
