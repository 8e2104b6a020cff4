#pragma once
// The camera emulator (driver type 3) and the bench driver: cameras without
// hardware whose images are computed.

#include <string>

#include "mc770/lvcam.h"

// Two simulated 1610 x 1410 cameras sharing one raw frame. Images are a
// Gaussian spot (square images) or a noisy uniform field whose level follows
// exposure and gain, or the stored file "<root>/temp/<nx>_<ny>.CamEmulImage"
// (nx x ny raw 16-bit host-order pixels), plus five hot pixels growing with
// the square of the exposure. GetStatus is always 8.
class EmulatorDriver : public LVCamDriver {
  public:
    ~EmulatorDriver() override;

    // Overrides of the defaults: an index the emulator has not open writes
    // nothing and succeeds.
    int GetExp(int index, float* exposure) override;
    int GetMinMaxExpTime(int index, float* shortest, float* longest) override;
    int GetNumGains(int index, int* count) override;
    int SetBinMethod(int index, int bin_method, int sw_bin_method, int tx_bin_method) override;
    // Clearing modes are accepted and ignored; the three-argument SetGain too.
    int SetClrMode(int index, int rows, float exposure, int method) override;
    int SetClrMode(int index, int method) override;
    int SetGain(int index, int gain, int flag) override;

    int SetGain(int index, int gain) override;
    char* GetVersion(int index) override;
    int Close(int index, void** image_buffer) override;
    int Config(int index, void** image_buffer, int nx, int ny, int skip_x, int skip_y, int bin_x,
               int bin_y, int roi_type, float exposure) override;
    int Dark(int index, void** image_buffer, float exposure, int flag) override;
    int Expose(int index, void** image_buffer, int mode) override;
    int GetClear(int index, int* pre_clear, int* clear_cycles, int* post_clear) override;
    int GetGain(int index, int gain, float* value) override;
    int GetStatus(int index) override;
    int GetTemp(int index, float* temperature) override;
    int Open(int* count) override;
    int Read(int index, void** image_buffer, uint16_t* image, float* maximum, float* minimum,
             float* mean, void* unused6, const float* dark, const float* slope, float bias,
             float offset, int bad_count, const int* bad_list, int correct, int statistics,
             int transform, int* saturated, void* unused17) override;
    int ReadNext(int index, void** image_buffer, uint16_t* image, float* maximum, float* minimum,
                 float* mean, void* unused6, const float* dark, const float* slope, float bias,
                 float offset, int bad_count, const int* bad_list, int correct, int statistics,
                 int transform, int* saturated, void* unused17) override;
    int SetExp(int index, void** image_buffer, float exposure, int force) override;
    int SetReadoutMode(int index, int mode) override;
    int SetSpeed(int index, int speed) override;
    int SetTemp(int index, float set_point) override;
    // Row mode: ReadRow gives one row of the exposure's level, or of the
    // dark level between a StartRowMode with the shutter closed and
    // FinishRowMode.
    int StartRowMode(int index, int a, void* data, int shutter, double value) override;
    int ReadRow(int index, uint16_t* row, int flag) override;
    int FinishRowMode(int index, int a, int b) override;
    // The emulator's one operation beyond the driver interface; 0.
    virtual int Reserved(int index);
};

// Stored image file of an nx x ny image, mapped to the root folder.
std::string LVCamEmulatorImagePath(int nx, int ny);

// The emulator's random generator: 0..32767, seeded with `seed`.
void LVCamEmulatorSeed(unsigned seed);
int LVCamEmulatorRandom();

// One 2048 x 2048 16-bit camera whose frames are made fast (a moving ramp),
// for the throughput benches; GetStatus is always 8 and Read is
// LVCamCopyReadout. Install it with LVCamDrvInstallDriver.
LVCamDriver* LVCamNewBenchDriver();
