// CAM_SET_HTM: switches triggered sequences of the scans on or off and
// times a short test of one of the camera's trigger modes.

#include "mc770/cam_htm.h"

#include <cstdio>

#include "mc770/cam.h"
#include "mc770/cam_support.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/lvcam.h"
#include "mc770/motor.h"

namespace {

// Puts the text both in the client's reply and in the error log, and returns 1 so that a caller
// can refuse the command in one statement. The "%s" format keeps a percent sign in the text from
// being read as a conversion.
int fail(const char* text) {
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", text);
    UTL_iPrintError("%s", text);
    return 1;
}

// False when the client aborted the test.
bool wait_for(int camera, double exposure) {
    // Two results are told apart here: 1 is logged and the test goes on, while -1 is the client's
    // abort and the only result that makes the callers leave their loops.
    const int result = CAM_iWaitForExposureOrAbort(camera, exposure);
    if (result == 1) UTL_iPrintError("Error during wait for camera.\n");
    return result != -1;
}

// The exposure time is set before each shot because the caller alternates between two times. A
// failed start is only logged; the wait that follows still runs. False comes back only on an
// abort.
bool expose_and_wait(int camera, double exposure) {
    LVCamDrvSetExp(camera, &CAM_Table.frameHandle, static_cast<float>(exposure), 0);
    if (LVCamDrvExpose(camera, &CAM_Table.frameHandle, 0) != 0)
        UTL_iPrintError("Error during exposure.\n");
    if (!wait_for(camera, exposure)) return false;
    UTL_iSleepSeconds(0.001);
    return true;
}

}  // namespace

extern "C" {

// Arguments are read, then checked, and only then is the hardware touched, so a refused command
// returns 1 with the camera control setting and the camera unchanged.
int CAM_iSetHyperTriggerMode() {
    if (COM_Command.argCount != 5)
        return fail(
            "SYNTAX ERROR: use \"CAM_SET_HTM,cam num,trigger mode,overlap mode,exposure,num "
            "images\"\n");
    int camera = 0, mode = 0, overlap = 0, images = 0;
    double exposure = 0;
    if (COM_iGetArgument(&COM_Command, 0, 1, &camera, nullptr, nullptr, 0) != 0)
        return fail("SYNTAX ERROR: provide camera number for the CAM_SET_HTM command.\n");
    if (COM_iGetArgument(&COM_Command, 1, 1, &mode, nullptr, nullptr, 0) != 0)
        return fail("SNYTAX ERROR: provide a trigger mode for the CAM_SET_HTM command.\n");
    if (COM_iGetArgument(&COM_Command, 2, 1, &overlap, nullptr, nullptr, 0) != 0)
        return fail("SNYTAX ERROR: provide overlap mode for the CAM_SET_HTM command.\n");
    if (COM_iGetRangeArgument(&COM_Command, 3, &exposure, 0) != 0)
        return fail("SNYTAX ERROR: provide exposure time for the CAM_SET_HTM command.\n");
    if (COM_iGetArgument(&COM_Command, 4, 1, &images, nullptr, nullptr, 0) != 0)
        return fail("SNYTAX ERROR: provide number of images for the CAM_SET_HTM command.\n");
    // The per-camera values are read only for the cameras the table holds.
    if (camera < 1 || camera > 4) return fail("CAM_SET_HTM: invalid camera number.\n");
    const char* word = "CAM_SET_HTM";
    // Both factors are bounded before they are multiplied into the test time below.
    if (!CAM_iCheckRange(word, "exposure", exposure, 0, UTL_MAX_COMMAND_SECONDS) ||
        !CAM_iCheckRange(word, "number of images", images, 0, UTL_MAX_COMMAND_REPEATS))
        return 1;
    // A camera-timed test of no images arms nothing.
    const bool test = mode != 0 && mode < 5 && !(mode == 1 && images < 1);
    // Mode 1 takes the requested images back to back: 20 images of 0.1 s need 2 s. The other modes
    // take ten pairs, one shot of the given exposure and one of 0.2 s, so 0.1 s gives 10 * 0.3 = 3
    // s.
    const double test_seconds = mode == 1 ? images * exposure : 10 * (exposure + 0.2);
    if (test && !CAM_iCheckRange(word, "test time", test_seconds, 0, UTL_MAX_COMMAND_SECONDS))
        return 1;

    // This switch outlasts the command: the scan picks a triggered sequence only while it is 1.
    // Mode 0 therefore turns the sequences off without any test.
    IN_Hardware.cameraControlModel = mode == 0 ? 0 : 1;
    double start = 0;
    if (test) {
        // Camera numbers count from 1 and table entries from 0; the driver calls take the number
        // as given.
        const CameraEntry& c = CAM_Table.camera[camera - 1];
        if (LVCamDrvConfig(camera, &CAM_Table.frameHandle, 512, 512, c.skipColumns, c.skipRows, 1,
                           1, c.roiLocation, static_cast<float>(exposure)) != 0)
            UTL_iPrintMessage("CAM_iSetHyperTriggerMode: invalid use of LVCamConfig (1)\n");
        iCamReadoutControl(camera, 2, overlap == 0 ? 3 : 4);
        if (mode == 1) {
            LVCamDrvSetExp(camera, &CAM_Table.frameHandle, static_cast<float>(exposure), 0);
            LVCamDrvSetTriggerMode(camera, 2, images);
            // The clock starts ahead of the grab, so the time of the start call counts in the
            // measured rate.
            start = UTL_dElapsedSeconds(0);
            LVCamDrvStartImageGrabSequence(camera);
            // No exposure is started in this loop; the sequence runs in the camera and each pass
            // waits for one frame. An abort falls through to the stop below.
            for (int k = 0; k < images; ++k)
                if (!wait_for(camera, exposure)) break;
        } else {
            if (mode == 2)
                LVCamDrvSetTriggerMode(camera, 2, 4);
            else if (mode == 3 || mode == 4)
                LVCamDrvSetTriggerMode(camera, mode, 0);
            else
                LVCamDrvSetTriggerMode(camera, 1, 1);
            LVCamDrvStartImageGrabSequence(camera);
            start = UTL_dElapsedSeconds(0);
            for (int k = 0; k < 10; ++k)
                if (!expose_and_wait(camera, exposure) || !expose_and_wait(camera, 0.2)) break;
        }
    }
    const double elapsed = test ? UTL_dElapsedSeconds(0) - start : 0.0;
    // Runs on each path past the checks, also after an abort or without a test, so no sequence
    // stays armed.
    LVCamDrvStopImageGrabSequence(camera);
    iCamReadoutControl(camera, 2, 0);
    UTL_iPrintMessage("Frame rate for hyper trigger mode %d: %.3f\n", mode,
                      test ? images / (elapsed + 0.0001) : 0.0);
    COM_Reply.status = 0;
    COM_Reply.text[0] = '\0';
    return 0;
}

}  // extern "C"
