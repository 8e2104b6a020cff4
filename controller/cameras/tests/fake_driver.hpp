/*
 * Lets a test see which calls the camera layer passes down, to which driver and in what order. A
 * test gives a DriverLog to one or more FakeDrivers, works through the layer and then compares the
 * logged strings. The logging overrides go through note(), which appends an entry and reports
 * success; GetStatus and GetNumCameras stay out of the log. A successful Open has to come first,
 * since it creates the camera records and sets the count that GetNumCameras reports and Close
 * lowers.
 */
#pragma once
// A camera driver for the camera-layer tests: it opens a given number of
// cameras with default records, logs the calls that reach it, answers
// GetStatus from a script and copies read-outs through the layer's helper.

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "mc770/lvcam.h"

namespace lvcam_test {

// Lives outside the driver so that it can still be read once a driver is deleted. The destructor
// writes to it as well, so it must outlive the drivers that point to it. Drivers sharing one log
// show their calls interleaved in the order made.
struct DriverLog {
    std::vector<std::string> calls;  // "<name> <operation> <index>"
    int destroyed = 0;
};

class FakeDriver : public LVCamDriver {
  public:
    // A nonzero open_result makes Open fail with that value. A null log turns logging off.
    FakeDriver(std::string name, DriverLog* log, int cameras = 1, int open_result = 0)
        : name_(std::move(name)), log_(log), cameras_(cameras), openResult_(open_result) {}
    ~FakeDriver() override {
        // The bound is cameras_ and not count, because Close lowers count: with two cameras and
        // one closed, count is 1 but two records still have to be deleted.
        for (int i = 0; records && i < cameras_; ++i) delete records[i];
        if (log_) ++log_->destroyed;
    }

    // Statuses GetStatus returns in turn; the last one repeats.
    std::deque<int> statuses{LVCAM_STATUS_READOUT_DONE};
    // Status polls are counted here and not logged, so the number of polls does not disturb a
    // comparison of calls.
    int statusReads = 0;
    // Config hands out a pointer into this vector. Size it before Config, as a later resize may
    // move the storage and leave that pointer stale.
    std::vector<uint16_t> frame;

    using LVCamDriver::SetGain;
    // Declaring this override would hide other SetGain overloads of the base class; the using line
    // above keeps them callable. The gain is kept in lastGain because a log entry holds only the
    // index.
    int SetGain(int index, int gain) override {
        lastGain = gain;
        return note("SetGain", index);
    }
    int lastGain = 0;
    char* GetVersion(int index) override {
        note("GetVersion", index);
        // The buffer comes from calloc, so it has to be released with free and not with delete.
        char* text = static_cast<char*>(calloc(128, 1));
        return LVCamFormatVersion(text, name_.c_str(), "1.0", 7);
    }
    int Close(int index, void**) override {
        note("Close", index);
        // Only the count drops. The record stays allocated until the destructor runs.
        --count;
        return 0;
    }
    int Config(int index, void** buffer, int, int, int, int, int, int, int, float) override {
        if (buffer) *buffer = frame.data();
        return note("Config", index);
    }
    int Dark(int index, void**, float, int) override { return note("Dark", index); }
    int Expose(int index, void**, int) override { return note("Expose", index); }
    int SetTriggerMode(int index, int, int) override { return note("SetTriggerMode", index); }
    int StartImageGrabSequence(int index) override { return note("Start", index); }
    int StopImageGrabSequence(int index) override { return note("Stop", index); }
    int FinishRowMode(int index, int, int) override { return note("FinishRowMode", index); }
    // Like the other getters that only call note(), this reports success without writing its
    // outputs, so the caller sees whatever its variables held before.
    int GetClear(int index, int*, int*, int*) override { return note("GetClear", index); }
    int GetGain(int index, int, float*) override { return note("GetGain", index); }
    int GetMinMaxExpTime(int index, float*, float*) override { return note("GetMinMax", index); }
    int GetNumCameras(int* number) override {
        *number = count;
        return 0;
    }
    int GetNumGains(int index, int*) override { return note("GetNumGains", index); }
    // The value differs from the 0.025 of GetShutterOpenDelay, so mixing up the two delays shows
    // in a test.
    int GetShutterCloseDelay(int index, float* delay) override {
        *delay = 0.0304f;
        return note("GetShutterCloseDelay", index);
    }
    int GetShutterOpenDelay(int index, float* delay) override {
        *delay = 0.025f;
        return note("GetShutterOpenDelay", index);
    }
    int GetStatus(int) override {
        ++statusReads;
        // With statuses {a, b} the calls return a, b, b and so on. The queue must never be empty,
        // since front() on an empty deque is undefined.
        int status = statuses.front();
        if (statuses.size() > 1) statuses.pop_front();
        return status;
    }
    int GetTemp(int index, float*) override { return note("GetTemp", index); }
    int GetRollShtrSweepTime(int index, double*) override { return note("GetRollShtr", index); }
    int Open(int* number) override {
        note("Open", 0);
        // A failing Open is still logged, but it leaves the records, count and *number untouched.
        if (openResult_ != 0) return openResult_;
        records = new LVCamDrvInfo*[cameras_]();
        for (int i = 0; i < cameras_; ++i) {
            records[i] = new LVCamDrvInfo();
            LVCamInitInfo(records[i]);
        }
        count = cameras_;
        *number = cameras_;
        return 0;
    }
    int Read(int index, void** buffer, uint16_t* image, float* maximum, float* minimum, float* mean,
             void* unused6, const float* dark, const float* slope, float bias, float offset,
             int bad_count, const int* bad_list, int correct, int statistics, int transform,
             int* saturated, void*) override {
        note("Read", index);
        // The helper wants the layer's camera number, so the driver's own index is translated
        // first. The result is the helper's, not the 0 from note().
        return LVCamCopyReadout(LVCamDrvCameraOfDriver(this, index), buffer, image, maximum,
                                minimum, mean, unused6, dark, slope, bias, offset, bad_count,
                                bad_list, correct, statistics, transform, saturated);
    }
    int ReadNext(int index, void**, uint16_t*, float*, float*, float*, void*, const float*,
                 const float*, float, float, int, const int*, int, int, int, int*, void*) override {
        return note("ReadNext", index);
    }
    int ReadRow(int index, uint16_t*, int) override { return note("ReadRow", index); }
    int SetBinMethod(int index, int, int, int) override { return note("SetBinMethod", index); }
    int SetClear(int index, int, int, int) override { return note("SetClear", index); }
    int SetExp(int index, void**, float, int) override { return note("SetExp", index); }
    int SetReadoutMode(int index, int) override { return note("SetReadoutMode", index); }
    int SetShutterCloseDelay(int index, float) override { return note("SetCloseDelay", index); }
    int SetShutterOpenDelay(int index, float) override { return note("SetOpenDelay", index); }
    int SetSpeed(int index, int) override { return note("SetSpeed", index); }
    int SetTemp(int index, float) override { return note("SetTemp", index); }
    int StartRowMode(int index, int, void*, int, double) override {
        return note("StartRowMode", index);
    }
    int BackupBadPixelList(int index) override { return note("BackupBadPixelList", index); }
    int UpdateBadPixelList(int index, int) override { return note("UpdateBadPixelList", index); }
    int SetBadPixelCorrectionMode(int index, int) override { return note("SetBadPixMode", index); }
    int GetBadPixelListInfo(int index) override { return note("GetBadPixelListInfo", index); }
    int SetNoiseFilterMode(int index, int) override { return note("SetNoiseFilter", index); }
    int GetNoiseFilterMode(int index) override { return note("GetNoiseFilter", index); }
    int SetFan(int index, int, int) override { return note("SetFan", index); }
    int GetFanStatus(int index) override { return note("GetFanStatus", index); }
    int SetPowerDownMode(int index, int) override { return note("SetPowerDown", index); }
    int GetPowerDownMode(int index) override { return note("GetPowerDown", index); }

  private:
    // SetGain on index 0 of a driver named "a" logs "a SetGain 0". Some operation strings are
    // shorter than the method name, such as "Start" for StartImageGrabSequence, and expectations
    // must use the logged form.
    int note(const char* operation, int index) {
        if (log_) log_->calls.push_back(name_ + " " + operation + " " + std::to_string(index));
        return 0;
    }

    std::string name_;
    DriverLog* log_;
    int cameras_;
    int openResult_;
};

}  // namespace lvcam_test
