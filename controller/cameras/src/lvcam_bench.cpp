// The bench driver: one 2048 x 2048 16-bit camera whose frames are a
// moving ramp, made fast enough that a scan's throughput is the network's.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mc770/lvcam.h"
#include "mc770/lvcam_emulator.h"
#include "lvcam_internal.h"

namespace {

constexpr int kSize = 2048;

class BenchDriver : public LVCamDriver {
  public:
    ~BenchDriver() override {
        if (records) delete records[0];
    }

    int SetClrMode(int, int, float, int) override { return LVCAM_OK; }
    int SetClrMode(int, int) override { return LVCAM_OK; }
    int SetGain(int index, int gain) override {
        return record(index) && gain == 1 ? LVCAM_OK : LVCAM_FAILURE;
    }
    int SetGain(int index, int gain, int) override { return SetGain(index, gain); }
    int Wait(int, int) override { return LVCAM_OK; }
    char* GetVersion(int) override {
        char* text = static_cast<char*>(std::calloc(128, 1));
        if (text) LVCamFormatVersion(text, "Bench", "1.00", 1);
        return text;
    }
    int Close(int index, void** image_buffer) override {
        if (!record(index)) return LVCAM_FAILURE;
        if (image_buffer && *image_buffer == frame_.data()) *image_buffer = nullptr;
        delete records[0];
        records[0] = nullptr;
        frame_.clear();
        frame_.shrink_to_fit();
        --count;
        return LVCAM_OK;
    }
    int Config(int index, void** image_buffer, int nx, int ny, int skip_x, int skip_y, int bin_x,
               int bin_y, int roi_type, float exposure) override {
        LVCamDrvInfo* r = record(index);
        if (!r) return LVCAM_FAILURE;
        if (image_buffer) *image_buffer = frame_.data();
        const LVCamDrvInfo before = *r;
        int sx = skip_x >= 0 ? skip_x : r->sx, sy = skip_y >= 0 ? skip_y : r->sy;
        if (lvcam_setup_ccd_coords(r, nx > 0 ? nx : r->nx, ny > 0 ? ny : r->ny,
                                   bin_x > 0 ? bin_x : r->bx, bin_y > 0 ? bin_y : r->by, sx, sy,
                                   roi_type >= 0 ? roi_type : r->roiType) != 0) {
            *r = before;
            return LVCAM_FAILURE;
        }
        if (exposure > 0.0f) r->exposure = exposure;
        return LVCAM_OK;
    }
    int Dark(int index, void** image_buffer, float, int) override {
        return Expose(index, image_buffer, 0);
    }
    int Expose(int index, void** image_buffer, int) override {
        LVCamDrvInfo* r = record(index);
        if (!r || frame_.empty()) return LVCAM_FAILURE;
        if (image_buffer) *image_buffer = frame_.data();
        const unsigned shift = frames_++;
        const int nx0 = r->nx0, ny0 = r->ny0;
        // Row `row` is the ramp from `row` on: pixel (row, c) is
        // (shift + row + c) & 0x3fff, copied rather than computed per pixel.
        ramp_.resize(static_cast<size_t>(nx0) + static_cast<size_t>(ny0));
        for (size_t i = 0; i < ramp_.size(); ++i)
            ramp_[i] = static_cast<uint16_t>((shift + i) & 0x3fff);
        for (int row = 0; row < ny0; ++row)
            std::memcpy(frame_.data() + static_cast<long>(row) * nx0, ramp_.data() + row,
                        static_cast<size_t>(nx0) * sizeof(uint16_t));
        return LVCAM_OK;
    }
    int SetTriggerMode(int, int, int) override { return LVCAM_OK; }
    int StartImageGrabSequence(int) override { return LVCAM_OK; }
    int StopImageGrabSequence(int) override { return LVCAM_OK; }
    int FinishRowMode(int, int, int) override { return LVCAM_OK; }
    int GetClear(int, int* pre_clear, int* clear_cycles, int* post_clear) override {
        if (pre_clear) *pre_clear = 0;
        if (clear_cycles) *clear_cycles = 0;
        if (post_clear) *post_clear = 0;
        return LVCAM_OK;
    }
    int GetGain(int index, int gain, float* value) override {
        if (value) *value = 1.0f;
        return record(index) && gain == 1 ? LVCAM_OK : LVCAM_FAILURE;
    }
    int GetMinMaxExpTime(int index, float* shortest, float* longest) override {
        LVCamDrvInfo* r = record(index);
        if (!r) return LVCAM_FAILURE;
        if (shortest) *shortest = r->minExp;
        if (longest) *longest = r->maxExp;
        return LVCAM_OK;
    }
    int GetNumCameras(int* number) override {
        if (number) *number = count;
        return LVCAM_OK;
    }
    int GetNumGains(int, int* number) override {
        if (number) *number = 1;
        return LVCAM_OK;
    }
    int GetShutterCloseDelay(int, float* delay) override {
        if (delay) *delay = 0.0f;
        return LVCAM_OK;
    }
    int GetShutterOpenDelay(int, float* delay) override {
        if (delay) *delay = 0.0f;
        return LVCAM_OK;
    }
    int GetStatus(int) override { return LVCAM_STATUS_READOUT_DONE; }
    int GetTemp(int, float* temperature) override {
        if (temperature) *temperature = 0.0f;
        return LVCAM_OK;
    }
    int GetRollShtrSweepTime(int, double* time) override {
        if (time) *time = 0.0;
        return LVCAM_OK;
    }
    int Open(int* number) override {
        delete[] records;
        records = new LVCamDrvInfo*[1]();
        records[0] = new LVCamDrvInfo();
        LVCamDrvInfo& r = *records[0];
        LVCamInitInfo(&r);
        std::snprintf(r.cameraName, sizeof r.cameraName, "Bench");
        std::snprintf(r.ccdName, sizeof r.ccdName, "Bench %dx%d", kSize, kSize);
        r.maxCols = r.maxRows = r.maxUsableCols = r.maxUsableRows = kSize;
        r.ccdCols = r.ccdRows = kSize;
        r.maxBin = r.maxBinX = r.maxBinY = 16;
        r.bitsPerPixel = 16;
        r.bytesPerPixel = 2;
        r.minExp = 0.0001f;
        r.maxExp = 120.0f;
        r.ox = r.oy = 1;
        frame_.assign(static_cast<size_t>(kSize) * kSize, 0);
        if (lvcam_setup_ccd_coords(&r, kSize, kSize, 1, 1, 0, 0, LVCAM_ROI_CORNER) != 0)
            return LVCAM_FAILURE;
        count = 1;
        if (number) *number = 1;
        return LVCAM_OK;
    }
    int Read(int index, void** image_buffer, uint16_t* image, float* maximum, float* minimum,
             float* mean, void*, const float* dark, const float* slope, float bias, float offset,
             int bad_count, const int* bad_list, int correct, int statistics, int transform,
             int* saturated, void*) override {
        if (saturated) *saturated = 0;
        LVCamDrvInfo* r = record(index);
        if (!r) return LVCAM_FAILURE;
        return lvcam_copy_readout(r, image_buffer, image, maximum, minimum, mean, dark, slope, bias,
                                  offset, bad_count, bad_list, correct, statistics, transform,
                                  saturated);
    }
    int ReadNext(int, void**, uint16_t*, float*, float*, float*, void*, const float*, const float*,
                 float, float, int, const int*, int, int, int, int*, void*) override {
        return LVCAM_FAILURE;
    }
    int ReadRow(int, uint16_t*, int) override { return LVCAM_FAILURE; }
    int SetBinMethod(int index, int bin_method, int sw_bin_method, int tx_bin_method) override {
        LVCamDrvInfo* r = record(index);
        if (!r) return LVCAM_FAILURE;
        r->binMethod = bin_method;
        r->swBinMethod = sw_bin_method;
        r->txBinMethod = tx_bin_method;
        return LVCAM_OK;
    }
    int SetClear(int, int, int, int) override { return LVCAM_OK; }
    int SetExp(int index, void** image_buffer, float exposure, int) override {
        LVCamDrvInfo* r = record(index);
        if (!r) return LVCAM_FAILURE;
        if (image_buffer) *image_buffer = frame_.data();
        r->exposure = exposure;
        return LVCAM_OK;
    }
    int SetReadoutMode(int, int) override { return LVCAM_OK; }
    int SetShutterCloseDelay(int, float) override { return LVCAM_OK; }
    int SetShutterOpenDelay(int, float) override { return LVCAM_OK; }
    int SetSpeed(int index, int speed) override {
        return record(index) && speed == 1 ? LVCAM_OK : LVCAM_FAILURE;
    }
    int SetTemp(int, float) override { return LVCAM_OK; }
    int StartRowMode(int, int, void*, int, double) override { return LVCAM_FAILURE; }
    int BackupBadPixelList(int) override { return LVCAM_OK; }
    int UpdateBadPixelList(int, int) override { return LVCAM_OK; }
    int SetBadPixelCorrectionMode(int, int) override { return LVCAM_OK; }
    int GetBadPixelListInfo(int) override { return LVCAM_OK; }
    int SetNoiseFilterMode(int, int) override { return LVCAM_OK; }
    int GetNoiseFilterMode(int) override { return LVCAM_OK; }
    int SetFan(int, int, int) override { return LVCAM_OK; }
    int GetFanStatus(int) override { return LVCAM_OK; }
    int SetPowerDownMode(int, int) override { return LVCAM_OK; }
    int GetPowerDownMode(int) override { return LVCAM_OK; }

  private:
    LVCamDrvInfo* record(int index) const { return records && index == 1 ? records[0] : nullptr; }

    std::vector<uint16_t> frame_;
    std::vector<uint16_t> ramp_;
    unsigned frames_ = 0;
};

}  // namespace

LVCamDriver* LVCamNewBenchDriver() {
    return new BenchDriver();
}
