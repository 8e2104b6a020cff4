#pragma once
// PVCamDriver, driver type 1 of the camera layer: every camera the PVCAM
// library reports (at most eight), recognised by model, with single and
// dark exposures, camera-timed sequences and I/O-card-triggered continuous
// acquisition. An EM-CCD camera of a model with a twin code is presented
// as two cameras: the EM port ("... EMCCD") and a virtual conventional-port
// twin ("... Conv.") on the same library handle.

#include <cstdint>

#include "ct_platform/pvcam.h"
#include "mc770/lvcam.h"

class PVCamDriver : public LVCamDriver {
  public:
    int Open(int* count) override;
    int Close(int index, void** image_buffer) override;
    char* GetVersion(int index) override;
    int GetNumCameras(int* count) override;
    int Config(int index, void** image_buffer, int nx, int ny, int skip_x, int skip_y, int bin_x,
               int bin_y, int roi_type, float exposure) override;
    int SetExp(int index, void** image_buffer, float exposure, int force) override;
    int Expose(int index, void** image_buffer, int mode) override;
    int Dark(int index, void** image_buffer, float exposure, int flag) override;
    int GetStatus(int index) override;
    int Read(int index, void** image_buffer, uint16_t* image, float* maximum, float* minimum,
             float* mean, void* unused6, const float* dark, const float* slope, float bias,
             float offset, int bad_count, const int* bad_list, int correct, int statistics,
             int transform, int* saturated, void* unused17) override;
    int SetTriggerMode(int index, int mode, int frames) override;
    int StartImageGrabSequence(int index) override;
    int StopImageGrabSequence(int index) override;

    // Clearing, shutter delays, temperature, speed and read-out mode from
    // the library.
    int GetClear(int index, int* pre_clear, int* clear_cycles, int* post_clear) override;
    int SetClear(int index, int pre_clear, int clear_cycles, int post_clear) override;
    int GetShutterCloseDelay(int index, float* delay) override;
    int GetShutterOpenDelay(int index, float* delay) override;
    int SetShutterCloseDelay(int index, float delay) override;
    int SetShutterOpenDelay(int index, float delay) override;
    int GetTemp(int index, float* temperature) override;
    int SetTemp(int index, float set_point) override;
    int GetRollShtrSweepTime(int index, double* time) override;
    int SetReadoutMode(int index, int mode) override;
    int SetSpeed(int index, int speed) override;
    // Gains of the model (pvcam_models.cpp).
    int SetGain(int index, int gain) override;
    int GetGain(int index, int gain, float* value) override;
    int GetNumGains(int index, int* count) override;

    // Not available on these cameras: a message, and 0 (ReadNext 1).
    int SetClrMode(int index, int method) override;
    int StartRowMode(int index, int a, void* data, int shutter, double value) override;
    int FinishRowMode(int index, int a, int b) override;
    int ReadNext(int index, void** image_buffer, uint16_t* image, float* maximum, float* minimum,
                 float* mean, void* unused6, const float* dark, const float* slope, float bias,
                 float offset, int bad_count, const int* bad_list, int correct, int statistics,
                 int transform, int* saturated, void* unused17) override;
};

namespace pvcam {

constexpr int kMaxCameras = 8;
constexpr int kRetryAttempts = 4000;
// A temperature read: three attempts, 60 ms of pauses at most.
constexpr int kTempAttempts = 3;

// Driver-wide state (one per program).
struct DriverState {
    std::int16_t handles[kMaxCameras + 1] = {};  // per driver index
    char errorText[ERROR_MSG_LEN + 1] = {};
    rgn_type region{};
    std::uint32_t frameSize = 0;
    int exposureMode = 0;
    int lastStatus = 0;
    unsigned char* frameBuffer = nullptr;
    std::size_t frameBufferSize = 0;
    unsigned char* sequenceBuffer = nullptr;
    std::size_t sequenceBytes = 0;
    // A released sequence buffer kept for the next sequence of the same size
    // (its pages already mapped).
    unsigned char* spareSequence = nullptr;
    std::size_t spareBytes = 0;
    std::uint32_t frameStride = 0;
    int framesRequested = 0;
    int sequenceActive = 0;
    int framesRead = 0;
    std::uint32_t lastBytes = 0;
    int readoutPending = 0;
    int smallFrame = 0;
    int conventionalGain = 0;
    int retrySleepUs = 1;  // multiplier of the retry pauses (tests set 0)
};

DriverState& state();
void reset_state();

// Refreshes the error text from the library's last error.
const char* error_text();

}  // namespace pvcam

// Model knowledge: type codes, defaults, gains and the EM twins.
int iDetermineCamTypeNum(const char* camera_name, const char* ccd_name);
int PVCamCCDArchitecture(int type_code);
void PVCamSetExpRange(LVCamDrvInfo* record);
int PVCamTwinCode(int type_code);  // 0 when the model has no twin
bool PVCamIsEMType(int type_code);
int PVCamLinearEMGain(int gain, int gains, int maximum);
int PVCamEvolveEMGain(int step, int maximum);
double PVCamEMGainCurve(int step, int steps, int maximum, double ceiling);
int iDetermineEMCCD_Gains(PVCamDriver* driver, int index, double ceiling);
int iDetermineEvolveEMGains(PVCamDriver* driver, int index, double ceiling);
// Applies the model defaults of the record's type code.
void PVCamModelDefaults(PVCamDriver* driver, int index);
int PVCamAddVirtualCameras(PVCamDriver* driver, int cameras, int* added);
// Reads the selected port's speed table into the record (speeds, current
// speed, bits and bytes; the gains too when `gains`); 0 or 1.
int PVCamReadSpeedTable(std::int16_t handle, LVCamDrvInfo* r, bool gains);
void PVCamDumpDiagnostics(int index);
