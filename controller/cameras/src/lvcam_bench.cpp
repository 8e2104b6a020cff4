// The bench driver: one 2048 x 2048 16-bit camera whose frames are a
// moving ramp, made fast enough that a scan's throughput is the network's.
// As a camera's frames arrive without the host's work, the ramp's first
// kFrames shifts are made once per read-out geometry and an exposure only
// points at the next of them.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mc770/lvcam.h"
#include "mc770/lvcam_emulator.h"
#include "lvcam_internal.h"

namespace {

// Open sizes four full-sensor buffers and creates one camera record, Config alters the geometry in
// that record, and Expose refills the buffers if that geometry differs from the one last made,
// then moves current_ on by one. Callers reach the pixels through image_buffer, which is pointed
// into the driver's own storage, or through Read, which passes the record to lvcam_copy_readout.
// Open must therefore come before Expose, and pointers handed out earlier must not be used after
// Close. Several settings that cannot affect the ramp are accepted and dropped, while row mode is
// refused.
constexpr int kSize = 2048;

// Methods that need the record fail when the index has none; others, such as SetClrMode and
// GetClear, ignore the index and succeed even with no camera open.
class BenchDriver : public LVCamDriver {
  public:
    int SetClrMode(int, int, float, int) override { return LVCAM_OK; }
    int SetClrMode(int, int) override { return LVCAM_OK; }
    int SetGain(int index, int gain) override {
        return record(index) && gain == 1 ? LVCAM_OK : LVCAM_FAILURE;
    }
    // The text comes from calloc, so whoever receives it must release it with free; it is null if
    // the allocation fails.
    char* GetVersion(int) override {
        char* text = static_cast<char*>(std::calloc(128, 1));
        if (text) LVCamFormatVersion(text, "Bench", "1.00", 1);
        return text;
    }
    int Close(int index, void** image_buffer) override {
        if (!record(index)) return LVCAM_FAILURE;
        // The comparison has to come before the buffers are emptied, because frame() would no
        // longer return the address the caller holds.
        if (image_buffer && *image_buffer == frame()) *image_buffer = nullptr;
        DeleteCamRecord(index);
        for (auto& f : frames_) {
            // clear alone would keep the capacity of about 8 MB per frame, so shrink_to_fit asks
            // for it back; the empty vector is also what makes a later Expose fail.
            f.clear();
            f.shrink_to_fit();
        }
        madeNx_ = madeNy_ = 0;
        --count;
        return LVCAM_OK;
    }
    int Config(int index, void** image_buffer, int nx, int ny, int skip_x, int skip_y, int bin_x,
               int bin_y, int roi_type, float exposure) override {
        LVCamDrvInfo* r = record(index);
        if (!r) return LVCAM_FAILURE;
        if (image_buffer) *image_buffer = frame();
        // The setup call works directly on the record, so this copy is what puts the old geometry
        // back if the new one is refused.
        const LVCamDrvInfo before = *r;
        // Zero is a valid skip, so a negative value means "keep the current one", whereas sizes
        // and bin factors already treat zero as "keep".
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
        // Empty buffers mean that Open has not run or Close has, and make_frames would then write
        // through vectors without storage.
        if (!r || frames_[0].empty()) return LVCAM_FAILURE;
        // The test uses the read-out size nx0 x ny0, so a change that leaves that size alone costs
        // no refill.
        if (r->nx0 != madeNx_ || r->ny0 != madeNy_) make_frames(r->nx0, r->ny0);
        // The old counter value is used, so exposures give frames 0, 1, 2, 3, 0 and so on; the
        // unsigned wrap at a power of two keeps that cycle unbroken.
        current_ = exposures_++ % kFrames;
        if (image_buffer) *image_buffer = frame();
        return LVCAM_OK;
    }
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
    int GetNumGains(int, int* number) override {
        if (number) *number = 1;
        return LVCAM_OK;
    }
    // Expose has its frame in place before it returns, so there is never a read-out to wait for.
    int GetStatus(int) override { return LVCAM_STATUS_READOUT_DONE; }
    int GetTemp(int, float* temperature) override {
        if (temperature) *temperature = 0.0f;
        return LVCAM_OK;
    }
    int Open(int* number) override {
        NewRecords(1);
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
        for (auto& f : frames_) f.assign(static_cast<size_t>(kSize) * kSize, 0);
        // No real read-out is 0 x 0, so the first Expose after Open has to fill the buffers, which
        // hold zeros until then.
        madeNx_ = madeNy_ = 0;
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
    int ReadRow(int, uint16_t*, int) override { return LVCAM_FAILURE; }
    int SetBinMethod(int index, int bin_method, int sw_bin_method, int tx_bin_method) override {
        LVCamDrvInfo* r = record(index);
        if (!r) return LVCAM_FAILURE;
        r->binMethod = bin_method;
        r->swBinMethod = sw_bin_method;
        r->txBinMethod = tx_bin_method;
        return LVCAM_OK;
    }
    int SetExp(int index, void** image_buffer, float exposure, int) override {
        LVCamDrvInfo* r = record(index);
        if (!r) return LVCAM_FAILURE;
        if (image_buffer) *image_buffer = frame();
        r->exposure = exposure;
        return LVCAM_OK;
    }
    int SetReadoutMode(int, int) override { return LVCAM_OK; }
    int SetSpeed(int index, int speed) override {
        return record(index) && speed == 1 ? LVCAM_OK : LVCAM_FAILURE;
    }
    int SetTemp(int, float) override { return LVCAM_OK; }
    int StartRowMode(int, int, void*, int, double) override { return LVCAM_FAILURE; }
    // Moving on to another frame rewrites nothing, so a pointer from Expose keeps its pixels until
    // a changed read-out size or Close.
    int FramesKept(int) override { return kFrames; }

  private:
    LVCamDrvInfo* record(int index) const { return FindCamRecord(index); }

    uint16_t* frame() { return frames_[current_].data(); }
    // Frame k: pixel (row, c) of an nx0 x ny0 read-out is (k + row + c) & 0x3fff.
    void make_frames(int nx0, int ny0) {
        for (unsigned k = 0; k < kFrames; ++k)
            for (int row = 0; row < ny0; ++row) {
                // Rows are packed nx0 apart with no padding and no bounds check, so nx0 x ny0 must
                // not exceed the 2048 x 2048 elements allotted by Open.
                uint16_t* out = frames_[k].data() + static_cast<long>(row) * nx0;
                const unsigned base = k + static_cast<unsigned>(row);
                // Frame 1 at column c equals frame 0 at column c + 1, which is the motion. On a
                // full read-out the largest value is 3 + 2047 + 2047 = 4097, so the mask changes
                // nothing there.
                for (int c = 0; c < nx0; ++c) out[c] = static_cast<uint16_t>((base + c) & 0x3fff);
            }
        madeNx_ = nx0;
        madeNy_ = ny0;
    }

    static constexpr unsigned kFrames = 4;
    std::vector<uint16_t> frames_[kFrames];
    int madeNx_ = 0, madeNy_ = 0;  // the read-out the frames were made for
    unsigned current_ = 0, exposures_ = 0;
};

}  // namespace

LVCamDriver* LVCamNewBenchDriver() {
    return new BenchDriver();
}
