#pragma once
// PCOEdgeDriver, driver type 2 of the camera layer: one pco.edge 4.2 or 5.5
// camera over Camera Link (telegrams through CPco_cl_com, images through
// CPco_me4), with a centred sensor ROI and software crop, binning and
// mirroring, a full-sensor pixel offset map, a software hot-pixel list,
// statistics, a last-image dump, three exposure methods, trigger modes and
// grab sequences, and the camera's defect lists with their files.

#include <cstdint>
#include <string>

#include "cpco_cl_com.h"
#include "cpco_me4.h"
#include "mc770/lvcam.h"

class PCOEdgeDriver : public LVCamDriver {
  public:
    int Open(int* count) override;
    int Close(int index, void** image_buffer) override;
    char* GetVersion(int index) override;
    int GetNumCameras(int* count) override;
    int Config(int index, void** image_buffer, int nx, int ny, int skip_x, int skip_y, int bin_x,
               int bin_y, int roi_type, float exposure) override;
    int SetReadoutMode(int index, int mode) override;
    int SetSpeed(int index, int speed) override;
    int SetGain(int index, int gain) override;
    int GetGain(int index, int gain, float* value) override;
    int SetTemp(int index, float set_point) override;
    int GetTemp(int index, float* temperature) override;
    int GetClear(int index, int* pre_clear, int* clear_cycles, int* post_clear) override;
    int GetRollShtrSweepTime(int index, double* time) override;

    // Exposure methods (SetClrMode), trigger modes, grab sequences and the
    // exposures themselves.
    int SetClrMode(int index, int rows, float exposure, int method) override;
    int SetClrMode(int index, int method) override;
    int SetExp(int index, void** image_buffer, float exposure, int force) override;
    int SetTriggerMode(int index, int mode, int frames) override;
    int StartImageGrabSequence(int index) override;
    int StopImageGrabSequence(int index) override;
    int Expose(int index, void** image_buffer, int mode) override;
    int Dark(int index, void** image_buffer, float exposure, int flag) override;
    int Wait(int index, int mode) override;
    int GetStatus(int index) override;
    // The grabber's image with the offset map subtracted (when on), the hot
    // pixels repaired, then cropped, binned and mirrored.
    int Read(int index, void** image_buffer, uint16_t* image, float* maximum, float* minimum,
             float* mean, void* unused6, const float* dark, const float* slope, float bias,
             float offset, int bad_count, const int* bad_list, int correct, int statistics,
             int transform, int* saturated, void* unused17) override;

    // The camera's defect lists, noise filter, fan and power-down mode.
    int BackupBadPixelList(int index) override;
    int UpdateBadPixelList(int index, int task) override;
    int SetBadPixelCorrectionMode(int index, int mode) override;
    int GetBadPixelListInfo(int index) override;
    int SetNoiseFilterMode(int index, int mode) override;
    int GetNoiseFilterMode(int index) override;
    int SetFan(int index, int mode, int value) override;
    int GetFanStatus(int index) override;
    int SetPowerDownMode(int index, int mode) override;
    int GetPowerDownMode(int index) override;
};

namespace pco_edge {

constexpr int kCameras = 4;
constexpr int kOffsetMapValues = 22118400;
constexpr int kFullSensorOffsets = 2560 * 2160;

// Driver-wide state (one per program).
struct DriverState {
    int exposureMethod = 1;  // 1 conventional, 2 row delay, 3 shutter rows
    std::uint32_t cameraTriggerMode = 1;
    int sequenceImage = 1;  // grabber picture the next Read waits for
    int sequenceFrames = 1;
    int sequenceRunning = 0;
    int darkFrames = 1;
    std::uint32_t dataFormat = 5;       // low four bits of the Camera Link data format
    std::uint32_t readoutMode = 0x100;  // its high byte
    int roiMethod = 1;                  // 1 centred sensor ROI, 0 full sensor
    int noiseFilterSetting = 1;
    int hotPixelSetting = 1;
    int timeStampMode = 0;
    int saveLastImage = 0;
    int offsetSubtraction = 0;
    double processorFirmware = 0.0;
    std::uint8_t* rawFrame = nullptr;
    std::uint16_t* work = nullptr;
    std::uint32_t* accumulation = nullptr;
    std::uint16_t* offsetMap = nullptr;
    PcoTransferParams transfer{};
    // Last applied set-ups.
    struct {
        int index = -1, nx, ny, skipX, skipY, binX, binY, roiType, speed;
    } config;
    struct {
        int index = -1;
        std::uint32_t format = 0, mode = 0;
    } format;
    struct {
        int index = -1;
        double exposure = -1.0;
        int method = 0, frames = 0, speed = 0, rows = 0;
    } exp;
    int clrFirstCall = 1;
    int clrLastRows = -1;
};

// Per-camera state.
struct CameraState {
    int framesPerExposure = 1;
    double cameraExposure = 0.1;  // seconds
    int shutterRows = 0;
    int changed = 0;
    int triggerSignal = 3;
    int shutterSignal = 2;
    int clocksPerRow[2] = {2624, 2624};
    int edge42 = 0;
    float averageBias = 100.0f;
    int hotPixelCount = 0;
    int* hotPixels = nullptr;
    PcoCameraDescription description{};
};

DriverState& state();
CameraState& camera_state(int index);
CPco_cl_com& camera(int index);
CPco_me4& grabber(int index);
// Restores the state of program start (tests).
void reset_state();

// Reports a failed layer call on standard error; nothing for 0.
void vPrintPcoError(const char* function, const char* call, std::uint32_t code);
// The camera maker's text of a code.
std::string error_text(std::uint32_t code);
// Stops recording, arms and starts again; the OR of the three codes.
std::uint32_t iRearmCamera(int index, const char* name);
int iSetDataCompressionMode(int index, LVCamDrvInfo* record);
int iSetPCOImageFormat(int index, std::uint32_t data_format, std::uint32_t readout_mode);
int iSetHWSignals(int index, int signal, int enable);
void vLoadCameraIni(LVCamDrvInfo* record, int index);
void vParseHotPixList(int index, const char* text);
void vLoadPixelOffsetList(int index, const char* path, std::uint16_t* map);
// Waits for the image, stops a single acquisition and reorders the image into
// `work`, calling `hook` on each placed row.
int iReadSingleImageFromME4(LVCamDrvInfo* record, int index, std::uint16_t* work,
                            RowHook hook = nullptr, void* context = nullptr);
void vBinFlipAndCrop(std::uint16_t* destination, const std::uint16_t* work,
                     const LVCamDrvInfo* record, int transform);
void iImageStats(const std::uint16_t* image, long count, float* minimum, float* maximum,
                 float* mean, int* saturated);
double dGetRowTime(int index, int speed);
// A data file under the controller's root ("C:\mc770_lv\data\<name>").
std::string data_path(const char* name);
// Camera number of the driver index.
int camera_number(int index);

// Bad-pixel list files.
struct BadPixelEntry {
    int x, y;
};
// One line of a bad-pixel list file: x, y and list index separated by ";"
// (C integer syntax); false for a comment, a line beginning with a letter,
// an empty line or fewer than three fields. Trailing white space is cut.
bool parse_bad_pixel_line(char* line, long fields[3]);
int iReadBadPixelListFromFile(int list, const std::string& path, BadPixelEntry* entries, int* count,
                              int capacity);
int iWriteBadPixelListToFile(int list, const std::string& path, const BadPixelEntry* entries,
                             int count, int new_file);
int iConvertFromImageToCcdCoordinate(int index);

}  // namespace pco_edge
