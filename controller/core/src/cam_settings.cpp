// The camera settings words: gain, read-out speed, binning method and the
// pixel offset report.

#include "mc770/cam_settings.h"

#include <cstdio>

#include "mc770/cam.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/lvcam.h"
#include "mc770/net.h"

namespace {

void reply_text(const char* text) {
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", text);
}

// The message as the reply and on the console.
void reply_printed(const char* text) {
    reply_text(text);
    UTL_iPrintError("%s", text);
}

void succeed() {
    COM_Reply.status = 0;
    COM_Reply.afterReply = 0;
    COM_Reply.text[0] = '\0';
}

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
    if (CAM_iGetCameraArgument(word, &camera) != 0) return 0;
    int number = 0;
    if (!arg_int(1, &number, 1)) {
        std::snprintf(text, sizeof text, "SNYTAX ERROR: provide a %s number for the %s command.\n",
                      what, word);
        reply_printed(text);
        return 0;
    }
    if (select(camera, number) != 0) {
        std::snprintf(text, sizeof text, "%s: invalid %s number (%d) for camera %d.\n", word, what,
                      number, camera);
        reply_printed(text);
        return 0;
    }
    succeed();
    return 0;
}

}  // namespace

extern "C" {

int CAM_iSetGainCommand() {
    return select_setting("CAM_SETGAIN", "SYNTAX ERROR: use \"CAM_SETGAIN,m,gain_num\"\n", "gain",
                          LVCamDrvSetGain);
}

int CAM_iSetSpeedCommand() {
    return select_setting("CAM_SETSPEED", "SYNTAX ERROR: use \"CAM_SETSPEED,m,speed_num\"\n",
                          "speed", LVCamDrvSetSpeed);
}

int CAM_iSetBinMethodCommand() {
    if (COM_Command.argCount < 4) {
        reply_printed("SYNTAX ERROR: use \"CAM_SETBINMETHOD,m[,method,sw_method,tx_method]\"\n");
        return 0;
    }
    int camera = 0;
    if (CAM_iGetCameraArgument("CAM_SETBINMETHOD", &camera) != 0) return 0;
    CameraEntry& c = CAM_Table.camera[camera - 1];
    const CameraEntry before = c;
    const int old_method = c.binningMethod;
    int value = 0;
    if (arg_int(1, &value)) c.binningMethod = value;
    if (c.binningMethod != 0 && c.binningMethod != 1) c.binningMethod = 0;
    if (arg_int(2, &value)) c.swBinningMethod = value;
    if (c.swBinningMethod < 0 || c.swBinningMethod > 2) c.swBinningMethod = 2;
    if (arg_int(3, &value)) c.txMethod = value;
    if (c.txMethod != 1 && c.txMethod != 2) c.txMethod = 1;

    if (c.binningMethod != old_method) {
        if (c.binningMethod == 1) {
            c.swBinX = c.hwBinX;
            c.swBinY = c.hwBinY;
            c.hwBinX = c.hwBinY = 1;
            // A read-out the camera cannot be given leaves everything as it was.
            if (CAM_iReadoutExtent(c.imageSizeX, c.swBinX, &c.readoutSizeX) != 0 ||
                CAM_iReadoutExtent(c.imageSizeY, c.swBinY, &c.readoutSizeY) != 0) {
                c = before;
                char text[128];
                std::snprintf(text, sizeof text,
                              "CAM_SETBINMETHOD: camera %d refused the configuration (error %d).\n",
                              camera, static_cast<int>(LVCAM_REFUSED));
                reply_printed(text);
                return 0;
            }
        } else {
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
    succeed();
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%.1f",
                  static_cast<double>(CAM_Table.camera[camera - 1].pixelOffset));
    return 0;
}

}  // extern "C"
