// The camera set-up, exposure and status commands: CAM_GETNUM, CAM_SETUP,
// CAM_EXP and CAM_EXP2, CAM_STATUS, CAM_GETINFO, CAM_GETTEMP, CAM_SETTEMP.

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "mc770/cam.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/lvcam.h"
#include "mc770/motor.h"
#include "mc770/net.h"
#include "mc770/ps.h"
#include "mc770/shutter.h"

namespace {

// Single bytes without a terminating zero, so they must be sent with an explicit length of 1 and
// not handled as strings.
const char kExposureStart[1] = {'A'};
const char kExposureEnd[1] = {'B'};

// Copying through "%s" keeps a percent sign in the text from being read as a format, and cuts a
// text that is too long for the reply.
void reply_text(const char* text) {
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", text);
}

// The usage message, printed as an error too.
void usage(const char* text) {
    reply_text(text);
    UTL_iPrintError("%s", text);
}

// Marks the command as done. The commands call it once their checks have passed; a refused command
// returns without it and leaves the status as it found it.
void succeed() {
    COM_Reply.status = 0;
    COM_Reply.afterReply = 0;
}

// An integer or double argument; false when absent or unreadable.
bool arg_int(int n, int* value, int report = 0) {
    // The fourth parameter of COM_iGetArgument selects the type: 1 goes with the int pointer, 2
    // with the double pointer in arg_double. Positions count from 0, so position 0 is the camera.
    return COM_iGetArgument(&COM_Command, n, 1, value, nullptr, nullptr, report) == 0;
}
bool arg_double(int n, double* value, int report = 0) {
    return COM_iGetArgument(&COM_Command, n, 2, nullptr, value, nullptr, report) == 0;
}

// The record's text, at most 31 characters, `fallback` when empty.
std::string record_text(const char* text, const char* fallback) {
    // Building a std::string from a null pointer is undefined, so null is turned into an empty
    // text first and then ends up as the fallback.
    std::string s(text ? text : "");
    if (s.size() > 31) s.resize(31);
    return s.empty() ? fallback : s;
}

// Sends the geometry and exposure held in the table to the camera. CAM_iSetup uses it to undo a
// refused configuration, so the table entry must be restored before the call.
void configure(int camera) {
    const CameraEntry& c = CAM_Table.camera[camera - 1];
    LVCamDrvConfig(camera, &CAM_Table.frameHandle, c.readoutSizeX, c.readoutSizeY, c.skipColumns,
                   c.skipRows, c.hwBinX, c.hwBinY, c.roiLocation,
                   static_cast<float>(c.exposureSeconds));
}

}  // namespace

int CAM_iReadoutExtent(int image_size, int binning, int* readout) {
    // The product of two ints fits in 64 bits, so the range test sees the true value: 512 * 2
    // gives 1024, while 65536 * 65536 = 4294967296 is refused. On refusal *readout keeps its old
    // value.
    const long long n = static_cast<long long>(image_size) * binning;
    if (n < 0 || n > INT_MAX) return 1;
    *readout = static_cast<int>(n);
    return 0;
}

extern "C" {

int CAM_iGetNumCommand() {
    succeed();
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%d", CAM_Table.cameraCount);
    return 0;
}

// Parses the required arguments into locals first, then writes the table entry in place and passes
// it to the camera. If a check or the camera refuses, the entry and the byte-swap setting are put
// back and the old configuration is sent again.
int CAM_iSetup() {
    if (COM_Command.argCount < 6) {
        usage(
            "SYNTAX ERROR: use "
            "\"CAM_SETUP,m,exposure,size_x,size_y,bin_x,bin_y[,swap,binning_mode,sw_binning_"
            "mode]\"\n");
        return 0;
    }
    int camera = 0;
    if (CAM_iGetCameraArgument("CAM_SETUP", &camera) != 0) return 0;
    CameraEntry& c = CAM_Table.camera[camera - 1];
    const int type = c.cameraType;
    // Derived from the model stored at opening, not from the current value, so setting up a camera
    // of another type after one of these three brings the opening value back.
    IN_Hardware.cameraControlModel =
        CAM_Table.controlModelAtOpen != 0 && (type == 11 || type == 14 || type == 105)
            ? 0
            : CAM_Table.controlModelAtOpen;

    double exposure = 0;
    if (!arg_double(1, &exposure)) {
        reply_text("CAM_SETUP: argument 2.\n");
        return 0;
    }
    double new_exposure = c.exposureSeconds;
    // Zero or a negative exposure means "keep the present one"; new_exposure already holds it.
    if (exposure > 0) {
        float shortest = 0, longest = 0;
        LVCamDrvGetMinMaxExpTime(camera, &shortest, &longest);
        // Raises a request that is too short to a 0.0001 s step at or just above the limit. For a
        // shortest time of 0.01234, 0.01244 * 10000 = 124.4 is cut to 124, giving 0.0124.
        if (exposure < shortest) exposure = std::floor((shortest + 0.0001) * 10000.0) * 0.0001;
        // The small margin lets a request equal to the limit pass when the float limit lies
        // slightly below its decimal value.
        if (exposure > longest + 0.00001) {
            reply_text("CAM_SETUP: exposure too long.\n");
            return 0;
        }
        // Held in a local until all required arguments are read, so an unreadable size or binning
        // leaves the table's exposure unchanged.
        new_exposure = exposure;
    }
    int size_x = 0, size_y = 0, bin_x = 0, bin_y = 0;
    int* const sizes[4] = {&size_x, &size_y, &bin_x, &bin_y};
    for (int i = 0; i < 4; ++i) {
        // Positions count from 0 but the message counts from 1: size_x is at position 2 and is
        // reported as argument 3.
        if (!arg_int(2 + i, sizes[i])) {
            std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "CAM_SETUP: argument %d.\n",
                          3 + i);
            return 0;
        }
    }

    // Kept to restore when the camera layer refuses the new configuration.
    const CameraEntry before = c;
    // swapBytes belongs to the whole table and not to the camera entry, so the copy of the entry
    // does not cover it.
    const int swap_before = CAM_Table.swapBytes;
    c.exposureSeconds = new_exposure;
    int value = 0;
    if (arg_int(6, &value)) CAM_Table.swapBytes = value;
    // Optional arguments that are absent leave their setting as it is. An out-of-range value is
    // replaced, not refused: the binning method falls back to 0 and the software method to 2.
    if (arg_int(7, &value)) c.binningMethod = (value == 0 || value == 1) ? value : 0;
    if (arg_int(8, &value)) c.swBinningMethod = (value >= 0 && value <= 2) ? value : 2;

    // A software binning or read-out size the camera cannot be given is
    // refused as the camera refuses a configuration.
    int code = 0;
    // With method 0 the camera does the binning, so the size given is already the read-out size
    // and the software factors are 1. A size of 512 with binning 2 stores 512 for both image and
    // read-out.
    if (c.binningMethod == 0) {
        // The camera layer keeps its geometry for a size or binning below 1,
        // which the table would then no longer describe.
        if (size_x < 1 || size_y < 1 || bin_x < 1 || bin_y < 1) code = LVCAM_REFUSED;
        // The fields are written even when code is already set; the restore below undoes them, so
        // no separate exit is needed here.
        c.hwBinX = bin_x;
        c.hwBinY = bin_y;
        c.swBinX = c.swBinY = 1;
        c.imageSizeX = c.readoutSizeX = size_x;
        c.imageSizeY = c.readoutSizeY = size_y;
    } else {
        // In this branch zero means "unchanged", so only negative binning is refused at this
        // point. A negative size is caught by CAM_iReadoutExtent when the binning is positive.
        if (bin_x < 0 || bin_y < 0) code = LVCAM_REFUSED;
        // Software binning takes over the axis, so its hardware factor returns to 1. An image of
        // 512 with software binning 2 then needs a read-out of 1024.
        if (bin_x != 0) {
            c.hwBinX = 1;
            c.swBinX = bin_x;
        }
        if (bin_y != 0) {
            c.hwBinY = 1;
            c.swBinY = bin_y;
        }
        if (size_x != 0) c.imageSizeX = size_x;
        if (size_y != 0) c.imageSizeY = size_y;
        // The read-out stays the image times its software binning on each
        // axis whose size or binning changed.
        if ((size_x != 0 || bin_x != 0) &&
            CAM_iReadoutExtent(c.imageSizeX, c.swBinX, &c.readoutSizeX) != 0)
            code = LVCAM_REFUSED;
        if ((size_y != 0 || bin_y != 0) &&
            CAM_iReadoutExtent(c.imageSizeY, c.swBinY, &c.readoutSizeY) != 0)
            code = LVCAM_REFUSED;
    }
    // The camera is asked only if the checks above passed. Otherwise code still holds the refusal
    // and goes straight to the restore.
    if (code == 0)
        code = LVCamDrvConfig(camera, &CAM_Table.frameHandle, c.readoutSizeX, c.readoutSizeY,
                              c.skipColumns, c.skipRows, c.hwBinX, c.hwBinY, c.roiLocation,
                              static_cast<float>(c.exposureSeconds));
    if (code != 0) {
        // The entry goes back first because configure reads the geometry from the table.
        c = before;
        CAM_Table.swapBytes = swap_before;
        configure(camera);
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "CAM_SETUP: camera %d refused the configuration (error %d).\n", camera, code);
        UTL_iPrintError("%s", COM_Reply.text);
        return 0;
    }
    if (!CAM_Table.imageBuffer) {
        UTL_iPrintError("CAM_iSetup: invalid image buffer memory.\n");
        IN_iShutdownController(16, 1, nullptr);
        return 0;
    }
    succeed();
    return 0;
}

// Runs one exposure from start to finish: shutters closed, exposure time settled, start byte sent,
// camera started and waited for, photosensor read. Mode 2 adds an end byte. The shutters are
// closed before the arguments are checked, so even a refused command closes them.
int CAM_iExposeCommand(int mode) {
    SH_iCloseAll();
    if (COM_Command.argCount < 1) {
        usage("SYNTAX ERROR: use \"CAM_EXP,CAM_NUM[,SECS] [,OPEN_SHUTTER]\"\n");
        return 0;
    }
    int camera = 0;
    if (!arg_int(0, &camera, 1)) {
        reply_text("SNYTAX ERROR: provide a camera number for the CAM_EXP command.\n");
        return 0;
    }
    // Must come before the table entry is taken, since the number is used as an index.
    if (!CAM_iCameraUsable(camera)) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "CAM_EXP: camera number num %d is invalid.\n", camera);
        UTL_iPrintError("%s", COM_Reply.text);
        return 0;
    }
    CameraEntry& c = CAM_Table.camera[camera - 1];
    double exposure = c.exposureSeconds;
    double given = 0;
    // Runs before the value is used: a NaN would fail the test given > 0 and pass for an exposure
    // that was not given.
    if (!COM_bNumbersFinite(mode == 2 ? "CAM_EXP2" : "CAM_EXP", {1})) return 0;
    if (arg_double(1, &given) && given > 0) {
        float shortest = 0, longest = 0;
        LVCamDrvGetMinMaxExpTime(camera, &shortest, &longest);
        // Works like the limit in CAM_iSetup but in steps of 0.001 s. With a shortest time of
        // 0.0105, a request of 0.005 becomes floor(11.5) * 0.001 = 0.011.
        if (given < shortest + 0.001) given = std::floor((shortest + 0.001) * 1000.0) * 0.001;
        if (given > longest) {
            reply_text("GET_EXP: exposure too long.\n");
            return 0;
        }
        exposure = given;
    }
    void** frame = &CAM_Table.frameHandle;
    // Changes under about one millisecond are not sent. The threshold sits just below 0.001 so
    // that a step of exactly one millisecond survives rounding: from 0.1 s, 0.101 is sent but
    // 0.1005 is dropped, and the table value stays in use below.
    if (std::fabs(exposure - c.exposureSeconds) > 0.00099) {
        c.exposureSeconds = exposure;
        LVCamDrvSetExp(camera, frame, static_cast<float>(exposure), 0);
    }
    int open_shutter = 1;
    arg_int(2, &open_shutter);
    if (open_shutter == 0) UTL_iPrintMessage("Acquiring dark exposure...\n");

    // The start byte goes out before the camera is started, so the client sees it ahead of the
    // exposure.
    NET_iWriteChunk(kExposureStart, 1, 0);
    PS_iEnableTriggers(1);
    PS_iReset();
    COM_Reply.afterReply = 0;
    CAM_Table.exposureStartTime = UTL_dElapsedSeconds(0);
    int started = open_shutter != 0
                      ? LVCamDrvExpose(camera, frame, 0)
                      : LVCamDrvDark(camera, frame, static_cast<float>(c.exposureSeconds), 0);
    // Success depends on the start alone. A time-out in the wait below prints a message and does
    // not change the status.
    if (started == 0) COM_Reply.status = 0;
    if (CAM_iWaitForExposure(camera, c.exposureSeconds, 1) != 0)
        UTL_iPrintMessage("CAM_iExposeCommand: camera time-out.\n");
    PS_iReadValue(&CAM_Table.lastPhotosensorValue);
    // The end byte follows the wait and the sensor reading. Waiting for the chunk makes sense only
    // if it was written, which the order inside the condition ensures.
    if (mode == 2 && NET_iWriteChunk(kExposureEnd, 1, 1) == 0) NET_iWaitForLastChunk();
    CAM_vNoteActivity(UTL_dElapsedSeconds(0));
    return 0;
}

// The reply is a fixed "0" once the camera argument is accepted; the camera itself is not asked.
int CAM_iStatusCommand() {
    if (COM_Command.argCount < 1) {
        usage("SYNTAX ERROR: use \"CAM_STATUS, m\"\n");
        return 0;
    }
    int camera = 0;
    if (CAM_iGetCameraArgument("CAM_STATUS", &camera) != 0) return 0;
    succeed();
    reply_text("0");
    return 0;
}

int CAM_iGetInfoCommand() {
    if (COM_Command.argCount < 2) {
        usage("SYNTAX ERROR: use \"CAM_GETINFO, m, response_format\"\n");
        return 0;
    }
    int camera = 0;
    if (CAM_iGetCameraArgument("CAM_GETINFO", &camera) != 0) return 0;
    int format = 0;
    if (!arg_int(1, &format, 1)) {
        reply_text("SNYTAX ERROR: provide a response format for the CAM_GETINFO command.\n");
        return 0;
    }
    // An unknown format is answered with the fullest one instead of an error: 7 gives the reply of
    // format 3, whose first field then reads 3.
    if (format < 1 || format > 3) {
        UTL_iPrintMessage("CAM_GETINFO: %d is an invalid format.  Using format %d.\n", format, 3);
        format = 3;
    }
    const CameraEntry& c = CAM_Table.camera[camera - 1];
    const LVCamDrvInfo* info = c.cameraInfo;
    // The usable area is what remains after the skipped edge: 2048 columns with 16 skipped are
    // reported as 2032.
    const int columns = info->maxUsableCols - c.skipColumns;
    const int rows = info->maxUsableRows - c.skipRows;
    char* out = COM_Reply.text;
    const std::size_t size = sizeof COM_Reply.text;
    if (format == 1) {
        std::snprintf(out, size, "%d,%d,%d,%d,%d,%d,%d", columns, rows, info->maxBinX,
                      info->maxBinY, info->bytesPerPixel, info->bitsPerPixel, 2);
        succeed();
        return 0;
    }
    std::string type_name = record_text(info->cameraName, "Network");
    std::string sensor_name = record_text(info->ccdName, "CCD");
    // snprintf returns the length the full text would have had, so n can exceed the buffer size
    // when the reply was cut.
    int n =
        std::snprintf(out, size, "%d,%d,%d,%d,%d,%d,%d,%d,%f,%f,%f,%f,%f,%f,\"%s\",\"%s\"", format,
                      columns, rows, info->maxBinX, info->maxBinY, info->bytesPerPixel,
                      info->bitsPerPixel, 2, static_cast<double>(info->pixelSizeX),
                      static_cast<double>(info->pixelSizeY), static_cast<double>(info->minExp),
                      static_cast<double>(info->maxExp), static_cast<double>(info->tempMin),
                      static_cast<double>(info->tempMax), type_name.c_str(), sensor_name.c_str());
    auto append = [&](const char* format_text, auto value) {
        // Guards the unsigned subtraction, which would wrap to a huge size once n passes the end.
        // In a 100-byte buffer with n = 90, a 20-character piece is cut, n becomes 110 and later
        // pieces are skipped.
        if (n >= 0 && static_cast<std::size_t>(n) < size)
            n += std::snprintf(out + n, size - static_cast<std::size_t>(n), format_text, value);
    };
    // Each list is preceded by its length, so a reader can tell where the gains end and the speeds
    // begin.
    if (format == 3) {
        const int gains = info->numGains;
        append(",%d", gains);
        for (int g = 0; g < gains; ++g) append(",%f", static_cast<double>(info->gains[g]));
        const int speeds = info->numSpeeds;
        append(",%d", speeds);
        for (int s = 0; s < speeds; ++s) append(",%0f", static_cast<double>(info->speeds[s]));
        append(",%f", static_cast<double>(info->temperatureSetPoint));
        append(",%d", info->tempAdjustable);
    }
    succeed();
    return 0;
}

// One successful read out of `reads` is enough for an answer. The pause follows each read, the
// last one included, so the command takes at least reads * pause seconds; with no reads it ends in
// the error reply.
int CAM_iGetTempCommand(int reads, double pause) {
    if (COM_Command.argCount != 1) {
        usage("SYNTAX ERROR: use \"CAM_GETTEMP, m\"\n");
        return 0;
    }
    int camera = 0;
    if (CAM_iGetCameraArgument("CAM_GETTEMP", &camera) != 0) return 0;
    // This start value does not signal failure; the `read` flag does, and the reply is refused
    // while it is false.
    float temperature = 99.0f;
    bool read = false;
    for (int i = 0; i < reads; ++i) {
        if (LVCamDrvGetTemp(camera, &temperature) == 0) read = true;
        UTL_iSleepSeconds(pause);
    }
    // No answer from the camera is not a temperature.
    if (!read) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "CAM_GETTEMP: unable to read the temperature of camera %d.\n", camera);
        UTL_iPrintError("%s", COM_Reply.text);
        return 0;
    }
    // The target comes from the table, where CAM_iSetTempCommand stores it, and not from the
    // camera.
    const double target = CAM_Table.camera[camera - 1].temperatureSetPoint;
    UTL_iPrintMessage("Camera %d temp: %.1fC (target=%.1fC)\n", camera,
                      static_cast<double>(temperature), target);
    succeed();
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%f %f", static_cast<double>(temperature),
                  target);
    return 0;
}

int CAM_iSetTempCommand() {
    if (COM_Command.argCount != 2) {
        usage("SYNTAX ERROR: use \"CAM_SETTEMP, m,temperature\"\n");
        return 0;
    }
    int camera = 0;
    if (CAM_iGetCameraArgument("CAM_SETTEMP", &camera) != 0) return 0;
    double temperature = 0;
    if (!arg_double(1, &temperature, 1)) {
        reply_text("SNYTAX ERROR: provide a temperature for the CAM_SETTEMP command.\n");
        return 0;
    }
    // The camera takes a float: nothing below absolute zero or past 9999 (no set point).
    if (!CAM_iCheckRange("CAM_SETTEMP", "temperature", temperature, -273.15, 9999.0)) return 0;
    // The set point is recorded only after the camera accepts it, so the target shown by
    // CAM_GETTEMP stays at the last accepted value.
    if (LVCamDrvSetTemp(camera, static_cast<float>(temperature)) == 0)
        CAM_Table.camera[camera - 1].temperatureSetPoint = temperature;
    else
        UTL_iPrintMessage("Error setting camera %d temperature to %.1fC.\n", camera, temperature);
    succeed();
    return 0;
}

}  // extern "C"
