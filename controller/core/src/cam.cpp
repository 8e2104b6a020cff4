// The camera table: the cameras opened and configured from their INI
// sections at start-up, closed at shutdown, and the table's accessors.

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mc770/cam.h"
#include "mc770/cfg.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/lvcam.h"
#include "mc770/motor.h"
#include "mc770/pcidio.h"

// Brings the cameras from INI sections to a running state and answers questions about them
// afterwards, with CAM_Table as the state shared by every step. CAM_iOpen asks the camera layer to
// open the cameras, sizes one image buffer for all of them, then gives each entry its defaults,
// its INI settings and a start-up exposure, in that order. Camera numbers start at 1 while the
// table's array starts at 0, hence the "- 1" at each access. The accessors only read what
// CAM_iOpen stored, and CAM_iClose clears the type and info pointer of each counted camera.
CameraTable CAM_Table;

namespace {

constexpr int kIniSlots = 8;  // camera sections the camera layer is told about

// The first camera's section carries no number: camera 1 reads "Camera", camera 2 reads "Camera
// 2".
void section_name(int camera, char* out, std::size_t size) {
    if (camera == 1)
        std::snprintf(out, size, "Camera");
    else
        std::snprintf(out, size, "%s %d", "Camera", camera);
}

int warn() {
    return g_controller.iniWarnings;
}

// True when the field was read. The callers here ignore the result, so each puts a default into
// *value beforehand.
bool read_int(const char* ini, const char* section, const char* key, int* value, int warn_flag) {
    char text[256];
    return CFG_iReadField(ini, section, key, text, CFG_INT, value, nullptr, nullptr, nullptr,
                          warn_flag) == 0;
}

bool read_double(const char* ini, const char* section, const char* key, double* value) {
    char text[256];
    return CFG_iReadField(ini, section, key, text, CFG_DOUBLE, nullptr, nullptr, nullptr, value,
                          warn()) == 0;
}

// Up to 16 numbers separated by blanks, tabs or commas, until the first
// token that is not a number; returns the count.
int read_list(const char* ini, const char* section, const char* key, float out[16]) {
    char text[256];
    if (CFG_iReadField(ini, section, key, text, CFG_TEXT, nullptr, nullptr, nullptr, nullptr,
                       warn()) != 0)
        return 0;
    int count = 0;
    char* save = nullptr;
    // A run of separators counts as one, so "10,,12" gives two values and not a gap: 12 then
    // belongs to binning 2. A value cannot be left out in the middle of a list.
    for (char* token = strtok_r(text, " \t,", &save); token && count < CAM_MAX_BINNING;
         token = strtok_r(nullptr, " \t,", &save)) {
        float value = 0;
        // A token only has to begin with a number: "12x" is stored as 12, while "x12" ends the
        // list with the values found so far.
        if (std::sscanf(token, "%f", &value) != 1) break;
        out[count++] = value;
    }
    return count;
}

// The camera layer's driver kind of an INI "Camera Type".
int driver_kind(int camera_type) {
    if (camera_type == 0) return 0;
    if (camera_type == 99) return 3;
    if (camera_type == 200) return 2;
    // Any type number not listed above gets kind 1, so an unknown number is not turned away here.
    return 1;
}

// Wipes the whole entry, the cameraInfo pointer included; a caller that still needs the pointer
// has to save it first, as CAM_iOpen does.
void set_defaults(CameraEntry& c) {
    std::memset(&c, 0, sizeof c);
    c.exposureSeconds = 1.0;
    c.imageSizeX = c.imageSizeY = 32;
    c.readoutSizeX = c.readoutSizeY = 32;
    c.hwBinX = c.hwBinY = c.swBinX = c.swBinY = 1;
    c.swBinningMethod = 2;
    c.clearCycles = 1;
    c.bufferSizeMb = 8;
    c.temperatureSetPoint = 9999.0;
    c.contrastFactorTX = 0.25;
    c.contrastFactorFL = 0.05;
    c.pixelOffset = 50;
}

// Reads camera n's calibration and settings from its section.
void read_camera_settings(const char* ini, const char* section, int n) {
    // Needs a non-null cameraInfo and an entry already holding its defaults, since keys may be
    // absent from the section.
    CameraEntry& c = CAM_Table.camera[n - 1];
    const LVCamDrvInfo* info = c.cameraInfo;
    int speeds = std::min(info->numSpeeds, int{CAM_MAX_SPEEDS});
    int gains = std::min(info->numGains, int{CAM_MAX_GAINS});
    for (int s = 1; s <= speeds; ++s) {
        for (int g = 1; g <= gains; ++g) {
            char key[64];
            std::snprintf(key, sizeof key, "%s %d %d", "Bias Level", g, s);
            float list[CAM_MAX_BINNING] = {};
            int count = read_list(ini, section, key, list);
            // A short list is continued with its last value: "100 102" gives binning 1 the level
            // 100 and every higher binning 102. Without the key the levels are 0 until the pixel
            // offset raises them below.
            for (int b = 0; b < CAM_MAX_BINNING; ++b)
                c.biasLevel[b][g - 1][s - 1] =
                    b < count ? list[b] : (count > 0 ? list[count - 1] : 0);
        }
    }
    // A short list is continued from its first value, scaled by the number of pixels in the bin:
    // "2" alone gives 2, 8, 18 for binnings 1, 2, 3. With "2 7", binning 3 is still 2 * 9 = 18.
    float rates[CAM_MAX_BINNING] = {};
    int count = read_list(ini, section, "DC Rate", rates);
    for (int b = 0; b < CAM_MAX_BINNING; ++b)
        c.dcRate[b] = b < count ? rates[b] : (count > 0 ? rates[0] * (b + 1) * (b + 1) : 0.0f);

    read_int(ini, section, "Offset", &c.pixelOffset, warn());
    // No bias level may lie below the pixel offset, so this has to follow both the bias lists and
    // the "Offset" key. With an offset of 50, levels 40 and 60 become 50 and 60. The loop covers
    // the whole table, also gains and speeds the camera does not have.
    for (auto& by_gain : c.biasLevel)
        for (auto& by_speed : by_gain)
            for (float& level : by_speed)
                if (level < c.pixelOffset) level = static_cast<float>(c.pixelOffset);

    // 9999 (the default) stands for no set point.
    CFG_iReadDoubleInRange(ini, section, "Temperature", &c.temperatureSetPoint, -273.15, 9999.0,
                           warn());
    char text[256];
    if (CFG_iReadField(ini, section, "Binning Method", text, CFG_TEXT, nullptr, nullptr, nullptr,
                       nullptr, warn()) == 0) {
        // Case does not matter. Any other text keeps the default of 0, the same as "HW".
        if (strcasecmp(text, "SW") == 0) c.binningMethod = 1;
        if (strcasecmp(text, "HW") == 0) c.binningMethod = 0;
    }
    read_int(ini, section, "SW Binning Method", &c.swBinningMethod, warn());
    read_int(ini, section, "Readout Transform", &c.readoutTransform, warn());
    read_int(ini, section, "Clear Cycles", &c.clearCycles, warn());
    // Only negative counts are replaced; 0 stays and makes start_camera switch clearing off.
    if (c.clearCycles < 0) c.clearCycles = 1;
    // The read-out origin lies on the sensor: at least one usable column and
    // row remain behind it.
    CFG_iReadIntInRange(ini, section, "Skip Columns", &c.skipColumns, 0,
                        std::max(0, info->maxUsableCols - 1), warn());
    CFG_iReadIntInRange(ini, section, "Skip Rows", &c.skipRows, 0,
                        std::max(0, info->maxUsableRows - 1), warn());
    read_int(ini, section, "Buffer Size Mb", &c.bufferSizeMb, warn());
    // Passes 0 instead of warn(), so the controller's INI warning setting has no effect on this
    // key.
    read_int(ini, section, "ROI Location", &c.roiLocation, 0);
    read_double(ini, section, "Contrast Factor TX", &c.contrastFactorTX);
    read_double(ini, section, "Contrast Factor FL", &c.contrastFactorFL);
}

// Sets the start geometry and runs the camera's start-up sequence; false
// when its first configuration failed.
bool start_camera(int n) {
    // Only the first LVCamDrvConfig call decides the result; failures of the later calls do not
    // reach the caller.
    CameraEntry& c = CAM_Table.camera[n - 1];
    const LVCamDrvInfo* info = c.cameraInfo;
    c.readoutMode = 0;
    c.exposureSeconds = 1.0;
    c.hwBinX = c.hwBinY = c.swBinX = c.swBinY = 1;
    c.imageSizeX = c.imageSizeY = 32;
    int columns = info->maxUsableCols - c.skipColumns;
    int rows = info->maxUsableRows - c.skipRows;
    // A sensor with fewer than 32 columns left after the skipped ones is read at half that width:
    // 20 columns give 10, while 32 or more give 32. Rows follow the same rule.
    c.readoutSizeX = columns < 32 ? columns / 2 : 32;
    c.readoutSizeY = rows < 32 ? rows / 2 : 32;

    void** frame = &CAM_Table.frameHandle;
    bool configured = LVCamDrvConfig(n, frame, c.readoutSizeX, c.readoutSizeY, c.skipColumns,
                                     c.skipRows, 1, 1, c.roiLocation, 1.0f) == 0;
    // The default of 9999 fails this test, so a camera without a set point is left alone, as is
    // one set to 25 or above. A refused temperature is reported but does not make the start-up
    // fail.
    if (c.temperatureSetPoint < 25.0 &&
        LVCamDrvSetTemp(n, static_cast<float>(c.temperatureSetPoint)) != 0)
        UTL_iPrintError("Error setting camera %d temperature to %.1fC.\n", n,
                        c.temperatureSetPoint);
    LVCamDrvSetClear(n, c.clearCycles > 0 ? 1 : 0, c.clearCycles, 0);
    bool model_one = info->ccdArchitecture == 1;
    LVCamDrvSetShutterCloseDelay(n, model_one ? 0.025f : 0.0f);
    LVCamDrvSetShutterOpenDelay(n, model_one ? 0.030f : 0.0f);

    // One exposure read and discarded primes the camera.
    LVCamDrvConfig(n, frame, c.readoutSizeX, c.readoutSizeY, c.skipColumns, c.skipRows, c.hwBinX,
                   c.hwBinY, c.roiLocation, static_cast<float>(c.exposureSeconds));
    LVCamDrvSetExp(n, frame, 0.01f, 1);
    LVCamDrvExpose(n, frame, 2);
    float maximum = 0, minimum = 0, mean = 0;
    int saturated = 0;
    // Reads into the shared image buffer, which is why CAM_iOpen allocates it before starting any
    // camera. The statistics are not looked at.
    LVCamDrvRead(n, frame, CAM_Table.imageBuffer, &maximum, &minimum, &mean, nullptr, nullptr,
                 nullptr, 0.0f, 0.0f, 0, nullptr, 0, 0, c.readoutTransform, &saturated, nullptr);
    return configured;
}

}  // namespace

void CAM_vResetTable() {
    // Has to come before the memset, which would lose the pointer. On the first run the pointer is
    // null and nothing is freed. Cameras are not closed here, so CAM_iClose has to come first
    // while any are open.
    std::free(CAM_Table.imageBuffer);
    std::memset(&CAM_Table, 0, sizeof CAM_Table);
    for (CameraEntry& c : CAM_Table.camera) set_defaults(c);
    CAM_Table.cameraControlMode = 1;
    CAM_Table.chunkBytes = CAM_DEFAULT_CHUNK_BYTES;
    CAM_Table.lastPhotosensorValue = 1.0;
}

void CAM_vNoteActivity(double seconds) {
    CAM_Table.lastCameraActivity = seconds;
    g_lastActivitySeconds = seconds;
}

namespace {
// The table starts in its reset state.
[[maybe_unused]] const bool g_tableReady = [] {
    // Runs during static initialisation. CAM_Table is defined above in the same file and is
    // therefore set up first.
    CAM_vResetTable();
    return true;
}();
}  // namespace

extern "C" {

// Returns 1 on failure. A result of 0 does not promise a camera: a missing section also ends with
// 0 and a cameraCount of 0, so check CAM_iCameraUsable before using one.
int CAM_iOpen() {
    CAM_Table.controlModelAtOpen = IN_Hardware.cameraControlModel;
    if (CAM_Table.controlModelAtOpen != 0 && PCIDIO_Initialize() != 0) {
        UTL_iPrintError("ERROR: unable to initialize PCIDIO.\n");
        return 1;
    }
    UTL_iPrintMessage("Initializing camera(s)...\n");
    if (g_controller.verbosity != 0) LVCamDrvSetVerbose(1);

    const char* ini = CFG_GetConfigFileName();
    // The camera layer takes all kinds in one call, so every section's type is read before
    // anything is opened, and read again into the entries later.
    int kinds[kIniSlots] = {};
    for (int n = 1; n <= kIniSlots; ++n) {
        char section[32];
        section_name(n, section, sizeof section);
        int type = 0;
        read_int(ini, section, "Camera Type", &type, warn());
        kinds[n - 1] = driver_kind(type);
    }
#if defined(MC770_BENCH_CAMERA)
    LVCamInstallBenchDriver();
#endif
    int opened = 0;
    if (LVCamDrvOpen(&opened, kinds) != 0 || opened < 1) return 1;
    CAM_Table.cameraCount = opened;
    // Keeps every later index inside the table's camera array, whatever number the camera layer
    // reports.
    if (opened > CAM_MAX_CAMERAS) {
        CAM_Table.cameraCount = CAM_MAX_CAMERAS;
        UTL_iPrintError("CAM_iOpen: too many cameras.  Limiting to %d...\n", CAM_MAX_CAMERAS);
    }
    const int count = CAM_Table.cameraCount;
    int columns = 4, rows = 4, bytes = 2;  // the read-out copy writes 16-bit pixels
    for (int n = 1; n <= count; ++n) {
        LVCamDrvInfo* info = nullptr;
        LVCamDrvCheckCamera(n, &info, "LVCamOpen");
        CAM_Table.camera[n - 1].cameraInfo = info;
        // A camera without info adds nothing to the buffer size; the configuration loop below
        // deals with it.
        if (!info) continue;
        char* version = LVCamDrvGetVersion(n);
        UTL_iPrintMessage("Cam %d description: %s/%s\n %s\n", n, info->cameraName, info->ccdName,
                          version ? version : "");
        std::free(version);
        columns = std::max(columns, info->maxCols);
        rows = std::max(rows, info->maxRows);
        bytes = std::max(bytes, info->bytesPerPixel);
    }
    // Columns, rows and bytes are each the largest of any camera, so sensors of 2000 x 1000 and
    // 1000 x 2000 at 2 bytes need 2002 * 2000 * 2 = 8008000 bytes. The cast comes first so that
    // the product is not computed in int.
    std::size_t size = static_cast<std::size_t>(columns + 2) * rows * bytes;
    std::free(CAM_Table.imageBuffer);
    CAM_Table.imageBuffer = static_cast<uint16_t*>(std::calloc(size, 1));
    CAM_Table.imageBufferBytes = CAM_Table.imageBuffer ? size : 0;
    if (!CAM_Table.imageBuffer) {
        UTL_iPrintError("CAM_iOpen: unable to allocate image buffer memory (%dx%dx%d).\n", columns,
                        rows, bytes);
        IN_iShutdownController(16, 1, nullptr);
        return 1;
    }
    char path[256];
    if (CFG_iCheckConfigFile(path) != 0) return 1;

    int result = 0;
    for (int n = 1; n <= count; ++n) {
        char section[32];
        section_name(n, section, sizeof section);
        CameraEntry& c = CAM_Table.camera[n - 1];
        LVCamDrvInfo* info = c.cameraInfo;
        // Clears cameraInfo along with the rest, hence the copy taken before and put back after.
        set_defaults(c);
        c.cameraInfo = info;
        read_int(ini, section, "Camera Type", &c.cameraType, warn());
        if (c.cameraType == 0 || !c.cameraInfo) {
            c.cameraType = 0;
            UTL_iPrintMessage("[%s] section of %s is missing.\n", section, ini);
            CAM_Table.cameraCount = 0;
            return 0;
        }
        read_camera_settings(ini, section, n);
        // A camera that fails to configure does not stop the others from starting; it only turns
        // the final result into 1.
        if (!start_camera(n)) result = 1;
    }
    UTL_iPrintMessage("Found %d camera(s).\n", count);
    // Raises each camera's buffer size to the largest among itself and the cameras after it: 8,
    // 16, 4 becomes 16, 16, 4.
    for (int k = 1; k < count; ++k)
        for (int j = k + 1; j <= count; ++j)
            CAM_Table.camera[k - 1].bufferSizeMb = std::max(CAM_Table.camera[k - 1].bufferSizeMb,
                                                            CAM_Table.camera[j - 1].bufferSizeMb);
    CAM_vNoteActivity(UTL_dElapsedSeconds(0));
    return result;
}

int CAM_iClose() {
    std::free(CAM_Table.imageBuffer);
    CAM_Table.imageBuffer = nullptr;
    CAM_Table.imageBufferBytes = 0;
    int result = 0;
    // Closes in reverse order and goes on after a failure. cameraCount stays as it was, but the
    // cleared types make a second call skip the cameras and CAM_iCameraUsable answer 0.
    for (int n = CAM_Table.cameraCount; n >= 1; --n) {
        CameraEntry& c = CAM_Table.camera[n - 1];
        if (c.cameraType != 0 && LVCamDrvClose(n, &CAM_Table.frameHandle) != 0) result = 1;
        c.cameraType = 0;
        c.cameraInfo = nullptr;
    }
    PCIDIO_Close();
    return result;
}

// Uses the camera's current gain and speed, or 1 for both without info. Values outside the table
// are moved to the nearest entry, but the camera number is not checked and must be valid.
float CAM_iGetBiasLevel(int camera, int binning) {
    const CameraEntry& c = CAM_Table.camera[camera - 1];
    int gain = c.cameraInfo ? c.cameraInfo->currentGain : 1;
    int speed = c.cameraInfo ? c.cameraInfo->currentSpeed : 1;
    gain = std::clamp(gain, 1, int{CAM_MAX_GAINS});
    speed = std::clamp(speed, 1, int{CAM_MAX_SPEEDS});
    binning = std::clamp(binning, 1, int{CAM_MAX_BINNING});
    return c.biasLevel[binning - 1][gain - 1][speed - 1];
}

float CAM_iGetDcRate(int camera, int binning) {
    // Unlike the bias level, a binning outside the table gives 0 and not the nearest entry.
    if (binning < 1 || binning > CAM_MAX_BINNING) return 0.0f;
    return CAM_Table.camera[camera - 1].dcRate[binning - 1];
}

int CAM_iGetPixelDepth(int camera, int* bits, double* max_value) {
    if (camera < 1 || camera > CAM_Table.cameraCount) return 1;
    const LVCamDrvInfo* info = CAM_Table.camera[camera - 1].cameraInfo;
    int b = info ? info->bitsPerPixel : 16;
    if (bits) *bits = b;
    // The largest value b bits can hold: 16 bits give 65535. The 64-bit constant keeps the shift
    // defined for depths of 32 and more.
    if (max_value) *max_value = static_cast<double>((1ull << b) - 1);
    return 0;
}

int CAM_iCameraUsable(int camera) {
    return camera >= 1 && camera <= CAM_Table.cameraCount &&
                   CAM_Table.camera[camera - 1].cameraType != 0
               ? 1
               : 0;
}

int CAM_iBytesPerPixel(int camera) {
    // Tests against the table size and not cameraCount, so a slot without an opened camera answers
    // 2. The result is at least 1.
    if (camera < 1 || camera > CAM_MAX_CAMERAS) return 1;
    const LVCamDrvInfo* info = CAM_Table.camera[camera - 1].cameraInfo;
    int bytes = info ? info->bytesPerPixel : 2;
    return bytes > 0 ? bytes : 1;
}

// On failure the reason is left in COM_Reply.text and *camera is not written.
int CAM_iGetCameraArgument(const char* word, int* camera) {
    int n = 0;
    if (COM_iGetArgument(&COM_Command, 0, 1, &n, nullptr, nullptr, 1) != 0) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "SNYTAX ERROR: provide a camera number for the %s command.\n", word);
        return 1;
    }
    if (n < 1 || n > CAM_Table.cameraCount) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s: invalid camera number.\n", word);
        return 1;
    }
    if (CAM_Table.camera[n - 1].cameraType == 0) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "No available cameras.\n");
        UTL_iPrintError("%s", COM_Reply.text);
        return 1;
    }
    *camera = n;
    return 0;
}

int CAM_iCheckRange(const char* word, const char* what, double value, double low, double high) {
    // Returns 1 for a value in range, the reverse of the 0-for-success calls above. Both bounds
    // are included, and a NaN fails both comparisons and is refused.
    if (value >= low && value <= high) return 1;
    // Bounds may come from a camera's float limits: 0.001f shows as 0.001.
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                  "%s: %s %.15g is out of range (%.7g,%.7g).\n", word, what, value, low, high);
    // Printed through "%s" so that a percent sign in the reply is not taken as a format.
    UTL_iPrintError("%s", COM_Reply.text);
    return 0;
}

}  // extern "C"
