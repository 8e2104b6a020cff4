#pragma once
// The camera layer of mc770_lv: the driver class LVCamDriver, the per-camera
// record LVCamDrvInfo, the camera table with its LVCamDrv... dispatch
// functions, and the helpers the drivers share (CCD coordinates, read-out
// copy, camera report, bad-pixel list file).
//
// Cameras are addressed by their camera number (1 to 8); a driver addresses
// its own cameras by driver index (1, 2, ... in camera-number order among
// the cameras of its type). Results: 0 success, 1 failure (the reason is
// printed on standard error), LVCAM_REFUSED, LVCAM_INVALID_CAMERA.

#include <cstdint>
#include <cstdio>
#include <functional>

enum {
    LVCAM_MAX_CAMERAS = 8,  // camera numbers 1..8
    LVCAM_MAX_SPEEDS = 12,
    LVCAM_MAX_GAINS = 32,
    LVCAM_NAME_LENGTH = 64,

    // Driver types.
    LVCAM_DRIVER_NONE = 0,
    LVCAM_DRIVER_PVCAM = 1,
    LVCAM_DRIVER_PCOEDGE = 2,
    LVCAM_DRIVER_EMULATOR = 3,
    LVCAM_DRIVER_TYPES = 4,

    // Result codes.
    LVCAM_OK = 0,
    LVCAM_FAILURE = 1,
    LVCAM_REFUSED = -400,         // geometry check failed, or no memory for grab buffers
    LVCAM_INVALID_CAMERA = -405,  // camera number outside the open cameras
    LVCAM_BEST_EXP_FAILED_1 = -420,
    LVCAM_BEST_EXP_FAILED_2 = -421,
    LVCAM_BEST_EXP_FAILED_3 = -422,

    // Camera status bits (GetStatus).
    LVCAM_STATUS_IDLE = 0,
    LVCAM_STATUS_EXPOSING = 1,
    LVCAM_STATUS_READING = 2,
    LVCAM_STATUS_READING_2 = 4,
    LVCAM_STATUS_READOUT_DONE = 8,  // an image is ready

    // ROI types of the read-out area.
    LVCAM_ROI_CENTRAL = 0,
    LVCAM_ROI_CORNER = 1,
    LVCAM_ROI_CONST_ORIGIN = 2,
};

// The camera layer's version, printed by LVCamFormatVersion.
constexpr double LVCAM_LAYER_VERSION = 4.0;

// One open camera. Pixel coordinates are 1-based unbinned sensor pixels
// unless marked binned.
struct LVCamDrvInfo {
    int typeCode;                        // driver's model code
    char cameraName[LVCAM_NAME_LENGTH];  // "Type" in the report
    char ccdName[LVCAM_NAME_LENGTH];     // "CCD" in the report
    int ccdArchitecture;                 // sensor architecture (model class), default 1
    int virtualCamera;                   // 1: second view of an EM-CCD camera
    int nx, ny;                          // image columns and rows, binned
    int nx0, ny0;                        // raw frame columns (row pitch) and rows, binned
    int mx, my;                          // read-out area on the sensor, unbinned, skip included
    int maxCols, maxRows;                // sensor columns and rows
    int maxUsableCols, maxUsableRows;
    int ccdCols, ccdRows;  // nominal sensor size
    int sx, sxBinned;      // column skip, unbinned and binned
    int sy, syBinned;      // row skip, unbinned and binned
    int x1, y1, x2, y2;    // read-out area on the sensor
    int xc, yc;            // its centre
    int ox, oy;            // constant origin (ROI type 2)
    int roiType;           // LVCAM_ROI_...
    int bx, by;            // binning
    int maxBin, maxBinX, maxBinY;
    int binMethod, swBinMethod, txBinMethod;
    int currentSpeed;  // 1-based
    int numSpeeds;
    double speeds[LVCAM_MAX_SPEEDS];  // read-out speed in kHz
    int lastTransform;                // transform of the last read-out copy
    int maxGainSetting;
    int numGains;
    int currentGain;               // 1-based
    float gains[LVCAM_MAX_GAINS];  // relative gain factor
    int emGain;                    // 1: the gains are EM multiplication factors
    float emGainCeiling;
    float temperature;  // current, degrees C
    float temperatureSetPoint;
    int tempAdjustable;
    float tempMin, tempMax;
    float exposure;                             // seconds
    float minExp, maxExp;                       // seconds
    float shutterOpenDelay, shutterCloseDelay;  // seconds
    float pixelSizeX, pixelSizeY;               // micrometres
    int bitsPerPixel;
    int bytesPerPixel;     // 1, 2 or 4
    float readNoise;       // electrons; -1 when unknown
    float conversionGain;  // electrons per count at gain 1; -1 when unknown
    float wellDepth;       // electrons; -1 when unknown
    float darkCurrent;     // electrons per pixel per second; -1 when unknown
};

// Base of every camera driver: the records of the cameras it has open and
// the operations a camera may lack. One object serves all cameras of its
// type; `index` is the driver index (1-based). The image-buffer argument is
// the address of the caller's frame pointer: Config, SetExp, Expose, Dark,
// Read and Close find or store the driver's raw frame there. The virtual
// operations are in their fixed order. A driver overrides the pure ones and
// those its cameras do otherwise; an operation marked "default" below
// succeeds without effect (0) unless its comment says what it does.
class LVCamDriver {
  public:
    LVCamDriver() = default;
    LVCamDriver(const LVCamDriver&) = delete;
    LVCamDriver& operator=(const LVCamDriver&) = delete;
    // Releases the records array and, when NewRecords made it, the records
    // left in it (a driver's Close may release its camera's record first).
    virtual ~LVCamDriver();

    // The record's exposure; LVCAM_INVALID_CAMERA when the index fails
    // LVCamDrvCheckCamera.
    virtual int GetExp(int index, float* exposure);
    virtual int SetClrMode(int index, int rows, float exposure, int method);  // 1: unsupported
    virtual int SetClrMode(int index, int method);                            // 1: unsupported
    virtual int SetGain(int index, int gain) = 0;                             // 1-based gain
    virtual int SetGain(int index, int gain, int flag);  // calls SetGain(index, gain)
    // Mode 0 returns at once; mode 1 waits for status bits 2, 4 or 8, any
    // other mode for bit 8, polling every millisecond without time-out.
    virtual int Wait(int index, int mode);
    virtual int SpareHook(int index);                      // default
    virtual int SetFlag(int index, void* data, int flag);  // default; traced when verbose
    // A new zero-filled text made by LVCamFormatVersion; release it with free().
    virtual char* GetVersion(int index) = 0;
    virtual int Close(int index, void** image_buffer) = 0;
    // A size or binning below 1, a skip or ROI type below 0 keeps the
    // record's value; sets up the CCD coordinates and returns the raw frame.
    virtual int Config(int index, void** image_buffer, int nx, int ny, int skip_x, int skip_y,
                       int bin_x, int bin_y, int roi_type, float exposure) = 0;
    virtual int Dark(int index, void** image_buffer, float exposure, int flag) = 0;
    virtual int Expose(int index, void** image_buffer, int mode) = 0;
    // 1 single exposures, 2 camera-timed sequence, 3 I/O-board triggered;
    // LVCAM_REFUSED when the frame buffers cannot be allocated. The default
    // (single exposures only) and the sequence defaults do nothing.
    virtual int SetTriggerMode(int index, int mode, int frames);
    virtual int StartImageGrabSequence(int index);
    virtual int StopImageGrabSequence(int index);
    virtual int FinishRowMode(int index, int a, int b);  // default
    virtual int GetClear(int index, int* pre_clear, int* clear_cycles, int* post_clear) = 0;
    virtual int GetGain(int index, int gain, float* value) = 0;
    // Default: the record's exposure range; 1 when the index has no record.
    virtual int GetMinMaxExpTime(int index, float* shortest, float* longest);
    virtual int GetNumCameras(int* count);  // default: the driver's count
    // Default: the record's number of gains; 1 when the index has no record.
    virtual int GetNumGains(int index, int* count);
    // Default: no delay (0 s).
    virtual int GetShutterCloseDelay(int index, float* delay);
    virtual int GetShutterOpenDelay(int index, float* delay);
    virtual int GetStatus(int index) = 0;  // LVCAM_STATUS_... bits
    virtual int GetTemp(int index, float* temperature) = 0;
    virtual int GetRollShtrSweepTime(int index, double* time);  // default: 0 s, no rolling shutter
    // Opens every camera of this type it finds; the number opened goes to
    // the driver's count and to *count.
    virtual int Open(int* count) = 0;
    // Arguments as LVCamCopyReadout after the camera number.
    virtual int Read(int index, void** image_buffer, uint16_t* image, float* maximum,
                     float* minimum, float* mean, void* unused6, const float* dark,
                     const float* slope, float bias, float offset, int bad_count,
                     const int* bad_list, int correct, int statistics, int transform,
                     int* saturated, void* unused17) = 0;
    // Default: 1, unsupported.
    virtual int ReadNext(int index, void** image_buffer, uint16_t* image, float* maximum,
                         float* minimum, float* mean, void* unused6, const float* dark,
                         const float* slope, float bias, float offset, int bad_count,
                         const int* bad_list, int correct, int statistics, int transform,
                         int* saturated, void* unused17);
    virtual int ReadRow(int index, uint16_t* row, int flag);  // default
    // Default: stores the three methods in the record; 1 with a message for
    // an index outside the open cameras.
    virtual int SetBinMethod(int index, int bin_method, int sw_bin_method, int tx_bin_method);
    // pre-clear 0 never, 1 before each exposure, 2 before a sequence.
    virtual int SetClear(int index, int pre_clear, int clear_cycles, int post_clear);  // default
    virtual int SetExp(int index, void** image_buffer, float exposure, int force) = 0;
    virtual int SetReadoutMode(int index, int mode) = 0;
    virtual int SetShutterCloseDelay(int index, float delay);  // default
    virtual int SetShutterOpenDelay(int index, float delay);   // default
    virtual int SetSpeed(int index, int speed) = 0;            // 1-based speed
    virtual int SetTemp(int index, float set_point) = 0;
    virtual int StartRowMode(int index, int a, void* data, int shutter, double value);  // default
    // The camera's own bad-pixel lists, noise filter, fan and power-down
    // mode; the defaults do nothing.
    virtual int BackupBadPixelList(int index);
    virtual int UpdateBadPixelList(int index, int task);
    virtual int SetBadPixelCorrectionMode(int index, int mode);
    virtual int GetBadPixelListInfo(int index);
    virtual int SetNoiseFilterMode(int index, int mode);
    virtual int GetNoiseFilterMode(int index);
    virtual int SetFan(int index, int mode, int value);
    virtual int GetFanStatus(int index);
    virtual int SetPowerDownMode(int index, int mode);
    virtual int GetPowerDownMode(int index);
    // Consecutive exposures whose raw frames stay apart until read: with 2
    // or more, the frame of one exposure can be read after the next exposure
    // has started. 1 (the default): an exposure may overwrite the frame
    // before it.
    virtual int FramesKept(int index);

    // Record of driver index `index` (no checks).
    LVCamDrvInfo* GetCamRecord(int index) const { return records[index - 1]; }
    // Record of driver index `index`; null outside the slots NewRecords made
    // or for an empty slot.
    LVCamDrvInfo* FindCamRecord(int index) const;

    // One per open camera, element i for index i + 1: the array is made with
    // new[] (the base destructor deletes it), each record with new (the
    // driver's Close or the base destructor deletes it).
    LVCamDrvInfo** records = nullptr;
    int count = 0;  // cameras this driver has open

  protected:
    // Releases the records and array left from an earlier Open and makes
    // `slots` empty slots.
    void NewRecords(int slots);
    // Releases the record of driver index `index` and empties its slot; an
    // index outside the slots does nothing.
    void DeleteCamRecord(int index);

  private:
    int slots_ = 0;  // length of the records array NewRecords made
};

extern "C" {

// ---- camera table and dispatch ----

// Sets each camera's driver type (0..3) and driver index from `types`
// (8 entries), creates and opens the driver of every type in use (PVCAM,
// pco.edge, emulator, in this order) and of every installed driver; a driver
// whose Open fails is destroyed. *total: the cameras opened. 0 when at least
// one camera opened, else 1. Drivers left from an earlier open are
// destroyed first.
int LVCamDrvOpen(int* total, const int* types);
// Closes one camera; when none remains open, destroys every driver object.
// The result of the driver's Close.
int LVCamDrvClose(int camera, void** image_buffer);
// Sum of GetNumCameras over the existing drivers; 0.
int LVCamDrvGetNumCameras(int* total);
int LVCamDrvNumOpenCameras();
// Driver object of the camera's type (null when none).
LVCamDriver* LVCamDrvGetDriver(int camera);
// Record of the camera; null when its type has no driver object.
LVCamDrvInfo* LVCamDrvGetInfo(int camera);
// For 1 <= camera <= open cameras stores the record in *record and returns
// 0 (1 when it is null); otherwise prints "%s: camera number is %d, but must
// be >0 and <%d,\n" (caller, camera, open cameras) and returns 1.
int LVCamDrvCheckCamera(int camera, LVCamDrvInfo** record, const char* caller);
// First camera number with that driver type and index; 1 when none.
int LVCamDrvCameraNumber(int driver_type, int driver_index);
// Camera number that `driver` serves under `driver_index` (installed
// drivers use it in place of LVCamDrvCameraNumber); 1 when none.
int LVCamDrvCameraOfDriver(const LVCamDriver* driver, int driver_index);
int LVCamDrvSetVerbose(int flag);
int LVCamDrvGetVerbose();
// Saturation check of the read-out copy, on (1) at start.
int LVCamSetSaturationCheck(int flag);
int LVCamGetSaturationCheck();
// Writes "%.2f, Build: %d, Type: %s %s" (layer version, build, driver name,
// version) into `text` and returns it; `text` holds at least 128 characters.
char* LVCamFormatVersion(char* text, const char* driver_name, const char* version, int build);
// Sleeps microseconds / 1000 milliseconds, at least 1.
void LVCamSleep(int microseconds);

// One per operation: the camera number in place of the driver index, no
// checks (the caller passes an open camera whose driver exists).
int LVCamDrvGetExp(int camera, float* exposure);
int LVCamDrvSetClrModeRows(int camera, int rows, float exposure, int method);
int LVCamDrvSetClrMode(int camera, int method);
int LVCamDrvSetGain(int camera, int gain);
int LVCamDrvSetGainFlag(int camera, int gain, int flag);
int LVCamDrvSpareHook(int camera);
int LVCamDrvSetFlag(int camera, void* data, int flag);
char* LVCamDrvGetVersion(int camera);  // release with free()
int LVCamDrvConfig(int camera, void** image_buffer, int nx, int ny, int skip_x, int skip_y,
                   int bin_x, int bin_y, int roi_type, float exposure);
int LVCamDrvDark(int camera, void** image_buffer, float exposure, int flag);
int LVCamDrvExpose(int camera, void** image_buffer, int mode);
int LVCamDrvSetTriggerMode(int camera, int mode, int frames);
int LVCamDrvStartImageGrabSequence(int camera);
int LVCamDrvStopImageGrabSequence(int camera);
int LVCamDrvFinishRowMode(int camera, int a, int b);
int LVCamDrvGetClear(int camera, int* pre_clear, int* clear_cycles, int* post_clear);
int LVCamDrvGetGain(int camera, int gain, float* value);
int LVCamDrvGetMinMaxExpTime(int camera, float* shortest, float* longest);
int LVCamDrvGetNumGains(int camera, int* count);
int LVCamDrvGetShutterCloseDelay(int camera, float* delay);
int LVCamDrvGetShutterOpenDelay(int camera, float* delay);
int LVCamDrvGetStatus(int camera);
// The driver's FramesKept; 1 when the camera has no driver.
int LVCamDrvFramesKept(int camera);
int LVCamDrvGetTemp(int camera, float* temperature);
int LVCamDrvGetRollShtrSweepTime(int camera, double* time);
int LVCamDrvRead(int camera, void** image_buffer, uint16_t* image, float* maximum, float* minimum,
                 float* mean, void* unused6, const float* dark, const float* slope, float bias,
                 float offset, int bad_count, const int* bad_list, int correct, int statistics,
                 int transform, int* saturated, void* unused17);
int LVCamDrvReadNext(int camera, void** image_buffer, uint16_t* image, float* maximum,
                     float* minimum, float* mean, void* unused6, const float* dark,
                     const float* slope, float bias, float offset, int bad_count,
                     const int* bad_list, int correct, int statistics, int transform,
                     int* saturated, void* unused17);
int LVCamDrvReadRow(int camera, uint16_t* row, int flag);
int LVCamDrvSetBinMethod(int camera, int bin_method, int sw_bin_method, int tx_bin_method);
int LVCamDrvSetClear(int camera, int pre_clear, int clear_cycles, int post_clear);
int LVCamDrvSetExp(int camera, void** image_buffer, float exposure, int force);
int LVCamDrvSetReadoutMode(int camera, int mode);
int LVCamDrvSetShutterCloseDelay(int camera, float delay);
int LVCamDrvSetShutterOpenDelay(int camera, float delay);
int LVCamDrvSetSpeed(int camera, int speed);
int LVCamDrvSetTemp(int camera, float set_point);
int LVCamDrvStartRowMode(int camera, int a, void* data, int shutter, double value);
int LVCamDrvBackupBadPixelList(int camera);
int LVCamDrvUpdateBadPixelList(int camera, int task);
int LVCamDrvSetBadPixelCorrectionMode(int camera, int mode);
int LVCamDrvGetBadPixelListInfo(int camera);
int LVCamDrvSetNoiseFilterMode(int camera, int mode);
int LVCamDrvGetNoiseFilterMode(int camera);
int LVCamDrvSetFan(int camera, int mode, int value);
int LVCamDrvGetFanStatus(int camera);
int LVCamDrvSetPowerDownMode(int camera, int mode);
int LVCamDrvGetPowerDownMode(int camera);

// ---- helpers on a camera's record ----

// Read-out geometry of the camera: 0; 1 for a bin size below 1 (binning
// becomes 1 x 1); LVCAM_REFUSED when the area leaves the sensor (the record
// is left as it was).
int LVCamSetupCCDCoords(int camera, int nx, int ny, int bin_x, int bin_y, int skip_x, int skip_y,
                        int roi_type);
// Direction 0: element index -> sensor point (x, y); direction 1: sensor
// point -> element index. 1 when the result lies outside the image or the
// sensor (point (1, 1), or element 0).
int LVCamElementToXY(int camera, int* element, int* point, int direction);
// Converts n triples of sensor points (6 n ints) with direction 1; the
// elements that convert are stored in order, *count of them. 0.
int LVCamXYListToElements(int camera, int* count, int n, int* elements, const int* points);
// Turns the raw frame (*image_buffer: ny0 rows of nx0 pixels) into the nx x
// ny image: orientation transform, saturation check, dark/slope correction
// (correct 1 with a dark plane) or offset - bias, bad-pixel repair
// (bad_count triples of element indices), statistics (statistics 1). Pixel
// arithmetic saturates at 0 and full scale. Transforms 1 and 5..7 of a
// non-square image copy as read, with a message; bad-pixel triples outside
// the image are skipped. *saturated is the number of raw pixels at full
// scale (0 with the check off). 0; 1 for an invalid camera or missing
// buffers.
int LVCamCopyReadout(int camera, void** image_buffer, uint16_t* image, float* maximum,
                     float* minimum, float* mean, void* unused6, const float* dark,
                     const float* slope, float bias, float offset, int bad_count,
                     const int* bad_list, int correct, int statistics, int transform,
                     int* saturated);
// Default record; 1 for a null record.
int LVCamInitInfo(LVCamDrvInfo* record);
// Record values; 1 when the camera check fails.
int LVCamGetNX(int camera);
int LVCamGetNY(int camera);
int LVCamGetBinX(int camera);
int LVCamGetBinY(int camera);
int LVCamGetCCDArchitecture(int camera);
// 0; LVCAM_INVALID_CAMERA when the camera check fails.
int LVCamGetSizes(int camera, int* nx, int* ny, int* bin_x, int* bin_y);
// Copies the whole record; 1 for a bad camera or a null record pointer.
int LVCamGetCamInfo(int camera, LVCamDrvInfo* record);
// Constant origin of ROI type 2; 1 when outside the usable sensor.
int LVCamSetConstOrigin(int camera, int ox, int oy);
int LVCamGetShutterCloseDelayMs(int camera, int* milliseconds);
int LVCamGetShutterOpenDelayMs(int camera, int* milliseconds);
// Writes the camera report; 1 for a bad camera or a null stream.
int LVCamReportCamInfo(int camera, FILE* stream);
// "ccd_element_<camera>.pix" in the working folder: count x 6 ints (sensor
// column and row of the bad pixel and of its two neighbours). A count of 0
// deletes the file.
int LVCamWriteBadPixList(int camera, int count, const int* entries);
// Reads the list back; *entries is allocated with malloc (release with
// free()), null with *count 0 when there is no file.
int LVCamReadBadPixList(int camera, int* count, int** entries);

// ---- performance measurement against an evenly lit target ----

// The exposure that gives `target` counts from two test exposures (SetExp,
// Expose mode 2, Read); the camera stays at the second. 0, 1 (bad camera,
// target above full scale, exposures too close), LVCAM_BEST_EXP_FAILED_3
// (slope below 20 counts/s), _2 (too short) or _1 (too long; *best is set
// in these two cases).
int LVCamFindBestExp(int camera, void** image_buffer, float target, float e1, float e2,
                     float maximum, float* best);
// Read noise (counts), signal, noise and dynamic range; with `gain_flag` a
// photon-transfer series of 8 exposures whose fitted slope (correlation
// above 0.8) becomes the record's conversion gain and *gain. The report
// goes to `stream`, else appends to "<folder>/Camera_performance_record".
// The camera's exposure is restored at the end.
void LVCamMeasurePerformance(int camera, void** image_buffer, float priming, int gain_flag,
                             float* gain, float* read_noise, const char* folder, FILE* stream);
// Fits x = slope * y + intercept; 1 (slope 0.0001) for degenerate data.
int LVCamLinearFit(const double* y, const double* x, int count, double* slope, double* intercept,
                   double* r);

}  // extern "C"

// ---- tests and benches ----

// Installs `driver` (the table takes ownership) as the driver of `camera`
// (1..8) for the next LVCamDrvOpen, whatever type the configuration gives
// that camera: it serves it as driver index 1. 0; 1 for a bad camera number
// or a null driver. Not reachable from the INI.
int LVCamDrvInstallDriver(int camera, LVCamDriver* driver);
// Makes LVCamDrvOpen create its drivers of types 1..3 through `factory`
// (null result: no driver of that type); an empty function restores the
// built-in drivers.
void LVCamDrvSetDriverFactory(std::function<LVCamDriver*(int driver_type)> factory);
// Destroys every driver object and installed driver and clears the table to
// its state before the first LVCamDrvOpen.
void LVCamDrvReset();

#if defined(MC770_BENCH_CAMERA)
// Bench builds (CMake option MC770_BENCH_CAMERA): installs the 2048 x 2048
// bench driver as camera 1 for the next LVCamDrvOpen. The camera start-up
// calls it before LVCamDrvOpen. 0.
int LVCamInstallBenchDriver();
#endif
