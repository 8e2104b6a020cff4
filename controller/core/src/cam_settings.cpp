// The camera settings words: gain, read-out speed, read-out mode, binning
// method, contrast factors, fan, noise filter, power-down, the bad-pixel
// list and its correction, and the pixel offset report.

#include "mc770/cam_settings.h"

#include <cstdio>
#include <string>

#include "mc770/cam.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/lvcam.h"
#include "mc770/net.h"

namespace {

// The text goes through "%s", so a percent sign in it is copied literally, and a text longer than
// the reply buffer is cut off.
void reply_text(const char* text) {
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", text);
}

// The message as the reply and on the console.
void reply_printed(const char* text) {
    reply_text(text);
    UTL_iPrintError("%s", text);
}

// The handlers below set the reply status only here. An early return without this call therefore
// leaves the status as it was on entry, which is how errors are reported although the handlers
// return 0. It also empties the text, so a handler that answers with a value must write it
// afterwards.
void succeed() {
    COM_Reply.status = 0;
    COM_Reply.afterReply = 0;
    COM_Reply.text[0] = '\0';
}

// Reads argument n, counted from 0 after the command word, as an integer. The 1 selects the
// integer target; the contrast factors use 2 for the double one.
bool arg_int(int n, int* value, int report = 0) {
    return COM_iGetArgument(&COM_Command, n, 1, value, nullptr, nullptr, report) == 0;
}

// CAM_SETGAIN and CAM_SETSPEED: exactly the camera and a 1-based number
// handed to the camera layer.
int select_setting(const char* word, const char* usage, const char* what,
                   int (*select)(int camera, int number)) {
    char text[256];
    if (COM_Command.argCount != 2) {
        reply_printed(usage);
        return 0;
    }
    int camera = 0;
    // The message is already in the reply when this fails, so nothing is added here.
    if (CAM_iGetCameraArgument(word, &camera) != 0) return 0;
    int number = 0;
    if (!arg_int(1, &number, 1)) {
        std::snprintf(text, sizeof text, "SNYTAX ERROR: provide a %s number for the %s command.\n",
                      what, word);
        reply_printed(text);
        return 0;
    }
    // The number is not range-checked here; a nonzero answer from the camera layer is what makes
    // it invalid. A refused gain 9 on camera 1 is answered with "CAM_SETGAIN: invalid gain number
    // (9) for camera 1."
    if (select(camera, number) != 0) {
        std::snprintf(text, sizeof text, "%s: invalid %s number (%d) for camera %d.\n", word, what,
                      number, camera);
        reply_printed(text);
        return 0;
    }
    succeed();
    return 0;
}

// The camera number; false after its message, which is also printed.
bool camera_printed(const char* word, int* camera) {
    if (CAM_iGetCameraArgument(word, camera) == 0) return true;
    // The std::string makes this a comparison of contents, not of pointers. It depends on the
    // exact wording including the newline: if that message is changed where it is produced, it
    // will start to appear on the console here.
    if (std::string(COM_Reply.text) != "No available cameras.\n")
        UTL_iPrintError("%s", COM_Reply.text);
    return false;
}

// Indexes the table directly, so the camera number must have been checked before.
bool is_pco_edge(int camera) {
    return CAM_Table.camera[camera - 1].cameraType == 200;
}

// One word of the family that checks an exact count, the camera, an
// optional integer argument and then calls the camera layer.
int camera_call(const char* word, const char* usage, int count, const char* argument_error,
                const char* failure, int (*call)(int camera, int value)) {
    if (COM_Command.argCount != count) {
        reply_printed(usage);
        return 0;
    }
    int camera = 0;
    if (!camera_printed(word, &camera)) return 0;
    int value = 0;
    // A null argument_error marks a word without an integer argument: nothing is read and the call
    // receives 0, which the lambdas of those words ignore.
    if (argument_error && !arg_int(1, &value, 1)) {
        reply_printed(argument_error);
        return 0;
    }
    // The value is passed on unchecked, so limits such as the 0, 1 and 2 named in a word's error
    // text are left to the camera layer.
    if (call(camera, value) != 0) {
        reply_printed(failure);
        return 0;
    }
    succeed();
    return 0;
}

}  // namespace

extern "C" {

int CAM_iSetReadModeCommand() {
    if (COM_Command.argCount < 2) {
        reply_printed("SYNTAX ERROR: use \"CAM_SETREADMODE, m[,readout_mode]\"\n");
        return 0;
    }
    int camera = 0;
    if (CAM_iGetCameraArgument("CAM_SETREADMODE", &camera) != 0) return 0;
    int mode = 0;
    // An unreadable mode counts as 0 and is not an error.
    if (!arg_int(1, &mode)) mode = 0;
    UTL_iPrintMessage("Setting the camera readout mode to %d...\n", mode);
    LVCamDrvSetReadoutMode(camera, mode);
    CAM_Table.camera[camera - 1].readoutMode = mode;
    succeed();
    return 0;
}

int CAM_iSetContrastFactorsCommand() {
    if (COM_Command.argCount < 3) {
        reply_printed("SYNTAX ERROR: use \"CAM_SETCONTRASTFACTORS,CAM_NUM,FL_FACTOR,TX_FACTOR\"\n");
        return 0;
    }
    int n = 0;
    // This word reads and checks the camera number itself, without CAM_iGetCameraArgument; the
    // range check below protects the index n - 1.
    if (!arg_int(0, &n, 1)) {
        reply_printed(
            "SNYTAX ERROR: provide a camera number for the CAM_SETCONTRASTFACTORS command.\n");
        return 0;
    }
    if (n < 1 || n > CAM_Table.cameraCount) {
        reply_printed("CAM_SETCONTRASTFACTORS: invalid camera number.\n");
        return 0;
    }
    // Both factors are read into locals before either is stored, so an unreadable second one
    // leaves the pair in the table unchanged. That failure is answered with an empty text, and the
    // status is not set to success.
    double fl = 0, tx = 0;
    if (COM_iGetArgument(&COM_Command, 1, 2, nullptr, &fl, nullptr, 0) != 0 ||
        COM_iGetArgument(&COM_Command, 2, 2, nullptr, &tx, nullptr, 0) != 0) {
        COM_Reply.text[0] = '\0';
        return 0;
    }
    CAM_Table.camera[n - 1].contrastFactorFL = fl;
    CAM_Table.camera[n - 1].contrastFactorTX = tx;
    UTL_iPrintMessage("New contrast factors: %6.3f, %6.3f\n", fl, tx);
    succeed();
    return 0;
}

// Every error of this word keeps the error status.
int CAM_iSetFanCommand() {
    if (COM_Command.argCount < 2) {
        reply_printed("SYNTAX ERROR: use \"CAM_SET_FAN,cam num,mode,value(default=35)\"\n");
        return 0;
    }
    int camera = 0;
    if (!camera_printed("CAM_SET_FAN", &camera)) return 0;
    // These values are used when an argument is absent or not looked at: a camera whose type is
    // not 200 gets mode 0 whatever was sent.
    int mode = 0, value = 35;
    if (is_pco_edge(camera) && !arg_int(1, &mode, 1)) {
        reply_printed("SNYTAX ERROR: use 0=AUTO  1=USER for CAM_SET_FAN command.\n");
        return 0;
    }
    // The value is examined only with exactly three arguments. arg_int has to stand first because
    // it fills value for the range tests: "CAM_SET_FAN,1,1,150" is refused, while
    // "CAM_SET_FAN,1,1" goes on with 35.
    if (COM_Command.argCount == 3 && (!arg_int(2, &value, 1) || value < 0 || value > 100)) {
        reply_printed("SNYTAX ERROR: use value 0 - 100 for CAM_SET_FAN command.\n");
        return 0;
    }
    if (LVCamDrvSetFan(camera, mode, value) != 0) {
        reply_printed("Failed to set camera fan.\n");
        return 0;
    }
    succeed();
    return 0;
}

int CAM_iGetFanStatusCommand() {
    // A nonzero result of the query counts as failure. On success the reply text is empty, so the
    // client learns that the query worked but not the status itself.
    return camera_call("CAM_GET_FANSTATUS", "SYNTAX ERROR: use \"CAM_GET_FANSTATUS,cam num\"\n", 1,
                       nullptr, "Failed to get camera fan status.\n",
                       [](int camera, int) { return LVCamDrvGetFanStatus(camera); });
}

int CAM_iSetNoiseFilterModeCommand() {
    if (COM_Command.argCount != 2) {
        reply_printed("SYNTAX ERROR: use \"CAM_SET_NOISEFILTERMODE,cam num,mode\"\n");
        return 0;
    }
    int camera = 0;
    if (!camera_printed("CAM_SET_NOISEFILTERMODE", &camera)) return 0;
    // For other camera types the word succeeds without calling the camera layer, and its mode
    // argument is not even parsed.
    if (is_pco_edge(camera)) {
        int mode = 0;
        if (!arg_int(1, &mode, 1)) {
            reply_printed("SNYTAX ERROR: use 0=off  1=on for CAM_SET_NOISEFILTERMODE command.\n");
            return 0;
        }
        if (LVCamDrvSetNoiseFilterMode(camera, mode) != 0) {
            reply_printed("Failed to set camera noise filter correction mode.\n");
            return 0;
        }
    }
    succeed();
    return 0;
}

int CAM_iGetNoiseFilterModeCommand() {
    return camera_call("CAM_GET_NOISEFILTERMODE",
                       "SYNTAX ERROR: use \"CAM_GET_NOISEFILTERMODE,cam num\"\n", 1, nullptr,
                       "Failed to get camera noise filter correction mode.\n",
                       [](int camera, int) { return LVCamDrvGetNoiseFilterMode(camera); });
}

int CAM_iSetPowerDownModeCommand() {
    // The camera layer function already takes a camera and a value, so it is passed directly. The
    // query words need a lambda to drop the value.
    return camera_call("CAM_SET_POWERDOWNMODE",
                       "SYNTAX ERROR: use \"CAM_SET_POWERDOWNMODE,cam num,power down mode\"\n", 2,
                       "SNYTAX ERROR: use 0=AUTO  1=USER for CAM_SET_POWERDOWNMODE command.\n",
                       "Failed to set camera power down mode mode.\n", LVCamDrvSetPowerDownMode);
}

int CAM_iGetPowerDownModeCommand() {
    return camera_call("CAM_GET_POWERDOWNMODE",
                       "SYNTAX ERROR: use \"CAM_GET_POWERDOWNMODE,cam num\"\n", 1, nullptr,
                       "Failed to get camera power down mode.\n",
                       [](int camera, int) { return LVCamDrvGetPowerDownMode(camera); });
}

int CAM_iSetBadPixCorModeCommand() {
    // Of the values named in the error text none is checked here; that text appears only when the
    // argument cannot be read as an integer.
    return camera_call(
        "CAM_SET_BADPIXCORMODE", "SYNTAX ERROR: use \"CAM_SET_BADPIXCORMODE,cam num,mode\"\n", 2,
        "SNYTAX ERROR: use 0=off  1=on  256=text for the CAM_SET_BADPIXCORMODE command.\n",
        "Failed to set camera bad pixel correction mode.\n", LVCamDrvSetBadPixelCorrectionMode);
}

int CAM_iSaveBadPixListCommand() {
    return camera_call("CAM_SAVE_BADPIXLIST", "SYNTAX ERROR: use \"CAM_SAVE_BADPIXLIST,cam num\"\n",
                       1, nullptr, "Failed to backup camera bad pixel list.\n",
                       [](int camera, int) { return LVCamDrvBackupBadPixelList(camera); });
}

int CAM_iUpdateBadPixListCommand() {
    return camera_call(
        "CAM_UPDATE_BADPIXLIST", "SYNTAX ERROR: use \"CAM_UPDATE_BADPIXLIST,cam num,task\"\n", 2,
        "SNYTAX ERROR: enter 0=rewrite  1=append  2=remove for the CAM_UPDATE_BADPIXLIST "
        "command.\n",
        "Failed to update camera bad pixel list.\n", LVCamDrvUpdateBadPixelList);
}

int CAM_iGetBadPixListInfoCommand() {
    return camera_call("CAM_GET_BADPIXLISTINFO",
                       "SYNTAX ERROR: use \"CAM_GET_BADPIXLISTINFO,cam num\"\n", 1, nullptr,
                       "Failed to get camera bad pixel list info.\n",
                       [](int camera, int) { return LVCamDrvGetBadPixelListInfo(camera); });
}

int CAM_iSetGainCommand() {
    return select_setting("CAM_SETGAIN", "SYNTAX ERROR: use \"CAM_SETGAIN,m,gain_num\"\n", "gain",
                          LVCamDrvSetGain);
}

int CAM_iSetSpeedCommand() {
    return select_setting("CAM_SETSPEED", "SYNTAX ERROR: use \"CAM_SETSPEED,m,speed_num\"\n",
                          "speed", LVCamDrvSetSpeed);
}

int CAM_iSetBinMethodCommand() {
    // All four arguments must be present, but one that cannot be read is no error: its setting
    // keeps the present value.
    if (COM_Command.argCount < 4) {
        reply_printed("SYNTAX ERROR: use \"CAM_SETBINMETHOD,m[,method,sw_method,tx_method]\"\n");
        return 0;
    }
    int camera = 0;
    if (CAM_iGetCameraArgument("CAM_SETBINMETHOD", &camera) != 0) return 0;
    CameraEntry& c = CAM_Table.camera[camera - 1];
    // Copy of the whole entry, because the changes below go straight into the table through the
    // reference c.
    const CameraEntry before = c;
    const int old_method = c.binningMethod;
    int value = 0;
    if (arg_int(1, &value)) c.binningMethod = value;
    // The limits apply to the resulting setting, whether it was just sent or was already there.
    // Method 5 becomes 0, a software method of 3 becomes 2 and a tx method of 0 becomes 1.
    if (c.binningMethod != 0 && c.binningMethod != 1) c.binningMethod = 0;
    if (arg_int(2, &value)) c.swBinningMethod = value;
    if (c.swBinningMethod < 0 || c.swBinningMethod > 2) c.swBinningMethod = 2;
    if (arg_int(3, &value)) c.txMethod = value;
    if (c.txMethod != 1 && c.txMethod != 2) c.txMethod = 1;

    // Compared after the correction above: with method 0 in force, a request for 7 ends as 0 and
    // changes nothing here. New software or tx methods alone are stored without reconfiguring the
    // camera.
    if (c.binningMethod != old_method) {
        if (c.binningMethod == 1) {
            // Method 1 hands the binning from the camera to the software: hardware 2x2 becomes
            // software 2x2 with hardware 1x1. The factors must be copied before the hardware ones
            // are reset, and the read-out sizes are then worked out from the new software factors.
            c.swBinX = c.hwBinX;
            c.swBinY = c.hwBinY;
            c.hwBinX = c.hwBinY = 1;
            // A read-out the camera cannot be given leaves everything as it was.
            if (CAM_iReadoutExtent(c.imageSizeX, c.swBinX, &c.readoutSizeX) != 0 ||
                CAM_iReadoutExtent(c.imageSizeY, c.swBinY, &c.readoutSizeY) != 0) {
                // Restoring the whole entry also takes back the software and tx methods stored
                // above, and a column size already computed when only the rows were refused.
                c = before;
                char text[128];
                std::snprintf(text, sizeof text,
                              "CAM_SETBINMETHOD: camera %d refused the configuration (error %d).\n",
                              camera, static_cast<int>(LVCAM_REFUSED));
                reply_printed(text);
                return 0;
            }
        } else {
            // The reverse move: software 4x4 becomes hardware 4x4 with software 1x1, and the
            // read-out then has the size of the image, since nothing is left to bin afterwards.
            c.hwBinX = c.swBinX;
            c.hwBinY = c.swBinY;
            c.swBinX = c.swBinY = 1;
            c.readoutSizeX = c.imageSizeX;
            c.readoutSizeY = c.imageSizeY;
        }
        // The reply is success whatever the camera layer answers.
        LVCamDrvConfig(camera, &CAM_Table.frameHandle, c.readoutSizeX, c.readoutSizeY,
                       c.skipColumns, c.skipRows, c.hwBinX, c.hwBinY, c.roiLocation,
                       static_cast<float>(c.exposureSeconds));
        // The controller cannot go on without an image buffer, so it is shut down, and the return
        // skips succeed().
        if (!CAM_Table.imageBuffer) {
            UTL_iPrintError("CAM_iSetBinningMethod: invalid image buffer memory.\n");
            IN_iShutdownController(16, 1, nullptr);
            return 0;
        }
    }
    succeed();
    return 0;
}

int CAM_iGetOffsetCommand() {
    if (COM_Command.argCount < 1) {
        reply_printed("SYNTAX ERROR: use \"CAM_GETOFFSET,m\"\n");
        return 0;
    }
    int camera = 0;
    if (CAM_iGetCameraArgument("CAM_GETOFFSET", &camera) != 0) return 0;
    // Must precede the formatting, since succeed() empties the reply text. The offset is given
    // with one decimal: 12.34 is sent as "12.3".
    succeed();
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%.1f",
                  static_cast<double>(CAM_Table.camera[camera - 1].pixelOffset));
    return 0;
}

}  // extern "C"
