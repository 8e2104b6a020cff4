// The bias calibration words: CAM_FINDBIAS and CAM_SETBIAS measure the mean
// of dark frames at the shortest exposure per binning level (and with the
// "all" flag per speed and gain), keep them in the bias table and on request
// in the INI file; CAM_GETBIAS reports one table entry.

#include "mc770/cam_bias.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "mc770/cam.h"
#include "mc770/cfg.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/lvcam.h"

namespace {

// A measurement that stopped before it measured keeps its message here.
std::string g_stopped;

// Keeps the message for reply_measured, which turns it into the reply; the commands clear it
// before they measure.
void stop_with(const char* message) {
    g_stopped = message;
    UTL_iPrintError("%s", message);
}

// Camera 1 has the plain section name; camera 2 uses "Camera 2".
void section_of(int camera, char* out, size_t size) {
    if (camera == 1)
        std::snprintf(out, size, "Camera");
    else
        std::snprintf(out, size, "%s %d", "Camera", camera);
}

// Finds a table entry from numbers that start at 1. Binning, gain and speed out of range are
// pulled to the nearest end, so binning 0 reaches the first entry instead of memory before the
// table. The camera number is not checked here.
float& entry(int camera, int binning, int gain, int speed) {
    CameraEntry& c = CAM_Table.camera[camera - 1];
    binning = std::clamp(binning, 1, int{CAM_MAX_BINNING});
    gain = std::clamp(gain, 1, int{CAM_MAX_GAINS});
    speed = std::clamp(speed, 1, int{CAM_MAX_SPEEDS});
    return c.biasLevel[binning - 1][gain - 1][speed - 1];
}

// Files the value under the driver's current gain and speed, so these must be set before the
// measurement; without cameraInfo both count as 1.
void set_level(int camera, int binning, float value) {
    const LVCamDrvInfo* r = CAM_Table.camera[camera - 1].cameraInfo;
    entry(camera, binning, r ? r->currentGain : 1, r ? r->currentSpeed : 1) = value;
}

std::string level_list(int camera, int levels) {
    std::string out;
    char value[64];
    for (int b = 1; b <= std::min(levels, int{CAM_MAX_BINNING}); ++b) {
        std::snprintf(value, sizeof value, " %f",
                      static_cast<double>(CAM_iGetBiasLevel(camera, b)));
        out += value;
    }
    return out;
}

bool configure(int camera, int columns, int rows, int binning, float exposure) {
    CameraEntry& c = CAM_Table.camera[camera - 1];
    return LVCamDrvConfig(camera, &CAM_Table.frameHandle, columns, rows, c.skipColumns, c.skipRows, binning,
                          binning, c.roiLocation, exposure) == 0;
}

// One dark frame of `exposure` read into `buffer`.
void dark_frame(int camera, float exposure, uint16_t* buffer) {
    CameraEntry& c = CAM_Table.camera[camera - 1];
    if (LVCamDrvDark(camera, &CAM_Table.frameHandle, exposure, 2) != 0)
        UTL_iPrintError("Error collecting dark current image(s)...\n");
    float maximum = 0, minimum = 0, mean = 0;
    LVCamDrvRead(camera, &CAM_Table.frameHandle, buffer, &maximum, &minimum, &mean, nullptr, nullptr,
                 nullptr, 0.0f, 0.0f, 0, nullptr, 0, 0, c.readoutTransform, nullptr, nullptr);
}

// Configures columns x rows at b x b and averages two dark frames.
float measure_level(int camera, int columns, int rows, int b, float t, uint16_t* buffer) {
    if (!configure(camera, columns, rows, b, t)) UTL_iPrintError("Error configuring camera.\n");
    const size_t n = static_cast<size_t>(columns) * rows;
    double sum = 0;
    for (int k = 0; k < 2; ++k) {
        dark_frame(camera, t, buffer);
        for (size_t i = 0; i < n; ++i) sum += buffer[i];
    }
    // The sum over both frames is divided by twice the pixel count: frame means of 100 and 103
    // give 101.5. An image without pixels gives 0 instead of a division by zero.
    return n ? static_cast<float>(sum / (2.0 * static_cast<double>(n))) : 0.0f;
}

void warm_up(int camera, int columns, int rows, int b, float t, uint16_t* buffer) {
    if (!configure(camera, columns, rows, b, t)) UTL_iPrintError("Error configuring camera.\n");
    // The two frames are thrown away: the next measurement overwrites the buffer.
    for (int k = 0; k < 2; ++k) dark_frame(camera, t, buffer);
}

// Saves the list of levels 1..levels and restores the camera's set-up.
void save_and_restore(int camera, int levels, int save) {
    char ini[512];
    if (CFG_iCheckConfigFile(ini) == 0) {
        const std::string list = level_list(camera, levels);
        if (save) {
            const LVCamDrvInfo* r = CAM_Table.camera[camera - 1].cameraInfo;
            char section[32], key[64];
            section_of(camera, section, sizeof section);
            // One key for each gain and speed pair, such as "Bias Level 2 1" for gain 2 and speed
            // 1; its value is the whole list of levels.
            std::snprintf(key, sizeof key, "%s %d %d", "Bias Level", r ? r->currentGain : 1,
                          r ? r->currentSpeed : 1);
            if (CFG_iWriteField(ini, section, key, list.c_str(), 1, 1, 0, 0) != 0)
                UTL_iPrintError("Unable to modify camera bias.\n");
        }
        CameraEntry& c = CAM_Table.camera[camera - 1];
        LVCamDrvConfig(camera, &CAM_Table.frameHandle, c.readoutSizeX, c.readoutSizeY, c.skipColumns,
                       c.skipRows, c.hwBinX, c.hwBinY, c.roiLocation,
                       static_cast<float>(c.exposureSeconds));
    }
}

float shortest(int camera) {
    float lo = 0, hi = 0;
    LVCamDrvGetMinMaxExpTime(camera, &lo, &hi);
    return lo;
}

// True when the argument was read, so the callers' && chains stop at the first one missing and
// leave the later defaults alone.
bool read_optional(int n, int* value) {
    return COM_iGetArgument(&COM_Command, n, 1, value, nullptr, nullptr, 1) == 0;
}

bool usage(const char* text) {
    if (COM_Command.argCount >= 1) return false;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", text);
    UTL_iPrintError("%s", text);
    return true;
}

// Success with `text`, or the error form with the message of a measurement
// that stopped before it measured.
void reply_measured(const std::string& text) {
    // The commands ignore the return values of the measuring functions, so this text is what turns
    // a stopped run into an error reply; the status is then left alone.
    if (!g_stopped.empty()) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", g_stopped.c_str());
        return;
    }
    COM_Reply.status = 0;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", text.c_str());
}

}  // namespace

extern "C" {

// Measures the levels 1 to `levels` on a square that shrinks with the binning, at the gain and
// speed in force. Returns 1 before it exposes anything when the count is outside the camera's
// limits or memory runs out; the message is then in g_stopped.
int CAM_iFindBias(int camera, int levels, int save) {
    const LVCamDrvInfo* r = CAM_Table.camera[camera - 1].cameraInfo;
    if (!r || levels < 1 || levels > r->maxBinX || levels > r->maxBinY) {
        stop_with("CAM_FINDBIAS: invalid number of binning levels.\n");
        return 1;
    }
    // Picks the smallest power of two, at least 2, for which 4 * s reaches the smaller usable
    // side. 1024 x 1024 gives 256; 1392 x 1040 gives 512, since 4 * 256 = 1024 is still short of
    // 1040.
    int s = 2;
    if (r->maxUsableCols > 8) {
        do {
            if (4 * s >= r->maxUsableRows) break;
            s *= 2;
        } while (4 * s < r->maxUsableCols);
    }
    std::vector<uint16_t> buffer;
    try {
        // Sized for binning 1, the largest of the squares: with s = 256 the levels 1 to 3 read
        // 256, 128 and 85 pixels a side. The catch turns a failed allocation into an error return,
        // so no exception leaves the function.
        buffer.resize(static_cast<size_t>(s) * s);
    } catch (...) {
        stop_with("Unable to allocate memory for bias measurement.\n");
        return 1;
    }
    const float t = shortest(camera);
    const int warm = std::min(r->maxBinX, r->maxBinY);
    warm_up(camera, s / warm, s / warm, warm, t, buffer.data());
    for (int b = 1; b <= levels; ++b)
        set_level(camera, b, measure_level(camera, s / b, s / b, b, t, buffer.data()));
    save_and_restore(camera, levels, save);
    return 0;
}

int CAM_iSetBias(int camera, int level, int save) {
    const LVCamDrvInfo* r = CAM_Table.camera[camera - 1].cameraInfo;
    if (!r || level < 1 || level > r->maxBinX || level > r->maxBinY) {
        stop_with("CAM_SETBIAS: invalid binning level.\n");
        return 1;
    }
    const CameraEntry& c = CAM_Table.camera[camera - 1];
    const int big = std::min(r->maxBinX, r->maxBinY);
    const int columns = (r->maxUsableCols - c.skipColumns) / big;
    const int rows = (r->maxUsableRows - c.skipRows) / big;
    // Tested at the largest common binning, which gives the smallest image; level is at most that,
    // so its image has no fewer pixels.
    if (columns * rows < 1) {
        stop_with("CAM_SETBIAS: invalid number of pixels in image.\n");
        return 1;
    }
    std::vector<uint16_t> buffer;
    try {
        // A full unbinned frame, so that the buffer suffices for both the warm-up and the level.
        buffer.resize(static_cast<size_t>(r->maxUsableCols) * r->maxUsableRows);
    } catch (...) {
        stop_with("Unable to allocate memory for bias measurement.\n");
        return 1;
    }
    const float t = shortest(camera);
    warm_up(camera, columns, rows, big, t, buffer.data());
    set_level(camera, level,
              measure_level(camera, (r->maxUsableCols - c.skipColumns) / level,
                            (r->maxUsableRows - c.skipRows) / level, level, t, buffer.data()));
    // The list covers the levels up to maxBinX because the INI key holds them together; writing
    // only the new level would drop the others.
    save_and_restore(camera, r->maxBinX, save);
    return 0;
}

int CAM_iFindBiasCommand() {
    if (usage("SYNTAX ERROR: use \"CAM_FINDBIAS,m,num_binning_levels,save_flag,all\"\n")) return 0;
    int camera = 0;
    if (CAM_iGetCameraArgument("CAM_FINDBIAS", &camera) != 0) return 0;
    int levels = 3, save = 0, all = 0;
    read_optional(1, &levels) && read_optional(2, &save) && read_optional(3, &all);
    UTL_iPrintMessage("Measuring camera bias level(s)%s...\n", all ? "All gains and speeds" : "");
    // A message left by an earlier command would otherwise become this one's reply.
    g_stopped.clear();
    LVCamDrvInfo* r = CAM_Table.camera[camera - 1].cameraInfo;
    std::string list;
    if (!all || !r) {
        CAM_iFindBias(camera, levels, save);
        list = level_list(camera, levels);
        const double khz = r && r->currentSpeed >= 1 ? r->speeds[r->currentSpeed - 1] : 0.0;
        UTL_iPrintMessage("Bias Level(s) at %0f kHz: %s\n", khz, list.c_str());
    } else {
        // Copied as values because r points to the live driver data, which the loops below may
        // change; both are set again after the loops.
        const int speed0 = r->currentSpeed, gain0 = r->currentGain;
        for (int speed = 1; speed <= r->numSpeeds; ++speed) {
            LVCamDrvSetSpeed(camera, speed);
            for (int gain = 1; gain <= r->numGains; ++gain) {
                LVCamDrvSetGain(camera, gain);
                // With save set, each speed and gain pair has its own key. list is overwritten
                // each time, so the reply carries the levels of the last pair.
                CAM_iFindBias(camera, levels, save);
                list = level_list(camera, levels);
                UTL_iPrintMessage("Bias Level(s) at %0f KHz, %0.2fX gain: %s\n",
                                  r->speeds[speed - 1], static_cast<double>(r->gains[gain - 1]),
                                  list.c_str());
            }
        }
        LVCamDrvSetGain(camera, gain0);
        LVCamDrvSetSpeed(camera, speed0);
    }
    COM_iQueueEvent(620, 5, "Measured camera bias level(s).", 0);
    reply_measured(list);
    return 0;
}

int CAM_iSetBiasCommand() {
    if (usage("SYNTAX ERROR: use \"CAM_SETBIAS, m,binning_level,save_flag\"\n")) return 0;
    int camera = 0;
    if (CAM_iGetCameraArgument("CAM_SETBIAS", &camera) != 0) return 0;
    int level = 1, save = 0;
    read_optional(1, &level) && read_optional(2, &save);
    UTL_iPrintMessage("Measuring camera bias level...\n");
    g_stopped.clear();
    CAM_iSetBias(camera, level, save);
    const LVCamDrvInfo* r = CAM_Table.camera[camera - 1].cameraInfo;
    // The reply lists the levels of the camera up to maxBinX, not only the one just measured.
    reply_measured(level_list(camera, r ? r->maxBinX : 1));
    return 0;
}

int CAM_iGetBiasCommand() {
    if (usage("SYNTAX ERROR: use \"CAM_GETBIAS,m[,binning,gain_num,speed_num]\"\n")) return 0;
    int camera = 0;
    if (CAM_iGetCameraArgument("CAM_GETBIAS", &camera) != 0) return 0;
    const LVCamDrvInfo* r = CAM_Table.camera[camera - 1].cameraInfo;
    int binning = r ? r->bx : 1, gain = r ? r->currentGain : 1, speed = r ? r->currentSpeed : 1;
    // The results are not checked: each variable already holds its default, taken from the driver
    // data or 1.
    COM_iGetArgument(&COM_Command, 1, 1, &binning, nullptr, nullptr, 0);
    COM_iGetArgument(&COM_Command, 2, 1, &gain, nullptr, nullptr, 0);
    COM_iGetArgument(&COM_Command, 3, 1, &speed, nullptr, nullptr, 0);
    // std::max keeps the upper bound at 1 or more, as std::clamp is undefined when it lies below
    // the lower one. With maxBinX = 4 a request for 9 reads level 4.
    binning = std::clamp(binning, 1, std::max(1, r ? r->maxBinX : 1));
    gain = std::clamp(gain, 1, std::max(1, r ? r->numGains : 1));
    speed = std::clamp(speed, 1, std::max(1, r ? r->numSpeeds : 1));
    COM_Reply.status = 0;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%f",
                  static_cast<double>(entry(camera, binning, gain, speed)));
    return 0;
}

}  // extern "C"
