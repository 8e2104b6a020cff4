// The camera diagnostics (CAM_TEST_RESPONSE, CAM_TESTLOOP), the idle
// loop's camera upkeep (temperature check, cooling shutdown and restart)
// and the keypad's image requests.

#include "mc770/cam_upkeep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "mc770/cam.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/lvcam.h"

namespace {

// Decides which cameras the shutdown and the restart touch; both must use the same test, so that
// each camera that was warmed is also set back. The camera number is one-based.
bool cooled(int camera) {
    const int type = CAM_Table.camera[camera - 1].cameraType;
    return type == 12 || type == 15 || type == 16;
}

// One row of the response table. The three statistics start at 0 and stay there if the read fails.
struct Sample {
    double exposure;
    float minimum, maximum, mean;
};

// Reads the last exposure into the image buffer; false after the message.
bool read_image(int camera, Sample* s, int statistics) {
    float maximum = 0, minimum = 0, mean = 0;
    if (LVCamDrvRead(camera, &CAM_Table.frameHandle, CAM_Table.imageBuffer, &maximum, &minimum,
                     &mean, nullptr, nullptr, nullptr, 0.0f, 0.0f, 0, nullptr, 0, statistics,
                     CAM_Table.camera[camera - 1].readoutTransform, nullptr, nullptr) != 0) {
        UTL_iPrintMessage("Error collecting image.\n");
        return false;
    }
    // A null pointer means the caller wants the frame read but not its figures. After a failed
    // read the sample is left untouched.
    if (s) s->minimum = minimum, s->maximum = maximum, s->mean = mean;
    return true;
}

// The set point last reported as outside its camera's range, per camera
// (NaN: none), so that each check does not repeat it.
double g_reportedSetPoint[CAM_MAX_CAMERAS] = {NAN, NAN, NAN, NAN};

// A stored set point that the camera cannot reach is reported once, and the
// client is told to look at the camera temperature.
void check_set_point(int camera) {
    const CameraEntry& c = CAM_Table.camera[camera - 1];
    const LVCamDrvInfo* info = c.cameraInfo;
    double& reported = g_reportedSetPoint[camera - 1];
    const double set_point = c.temperatureSetPoint;
    // Any of these conditions clears the memory of an earlier report, so a set point that leaves
    // the range again later is reported anew. A set point of exactly 9999.0 is exempt from the
    // range test.
    if (!info || !info->tempAdjustable || set_point == 9999.0 ||
        (set_point >= info->tempMin && set_point <= info->tempMax)) {
        reported = NAN;
        return;
    }
    // NaN equals nothing, so the first bad value always gets through. With a minimum of -50, a set
    // point of -60 is reported once, and a change to -70 is reported again.
    if (set_point == reported) return;
    reported = set_point;
    if (set_point < info->tempMin)
        UTL_iPrintError(
            "Camera %d temperature set point %.1fC is below the lowest the camera accepts "
            "(%.1fC).\n",
            camera, set_point, static_cast<double>(info->tempMin));
    else
        UTL_iPrintError(
            "Camera %d temperature set point %.1fC is above the highest the camera accepts "
            "(%.1fC).\n",
            camera, set_point, static_cast<double>(info->tempMax));
    COM_vRaiseNotice(&COM_StatusRecord::cameraTemperature);
}

}  // namespace

extern "C" {

// Goes through all cameras even after a failure and returns 1 if at least one temperature could
// not be read. The temperature itself is not used; the call serves to show that the camera
// answers.
int CAM_iCheckTemperatures() {
    int result = 0;
    for (int n = 1; n <= CAM_Table.cameraCount; ++n) {
        float t = 0;
        // Only a result of 1 counts as failure, which is why the message below gives 1 as its
        // error. The set point is checked only for cameras that did not fail.
        if (LVCamDrvGetTemp(n, &t) != 1) {
            check_set_point(n);
            continue;
        }
        char text[128];
        std::snprintf(text, sizeof text, "Unable to determine temperature of camera %d (err=%d).\n",
                      n, 1);
        UTL_iPrintError("%s", text);
        COM_iQueueEvent(607, 3, text, 0);
        COM_vRaiseNotice(&COM_StatusRecord::cameraTemperature);
        result = 1;
    }
    return result;
}

// Returns 1 if cooling is already shut down, otherwise 0, even when a camera refused the new
// temperature. The flag is set before the loop, so repeated calls from the idle loop do not send
// the commands or the event again.
int CAM_iShutdownCooling() {
    if (CAM_Table.coolingShutDown == 1) return 1;
    CAM_Table.coolingShutDown = 1;
    bool any = false;
    for (int n = 1; n <= CAM_Table.cameraCount; ++n) {
        if (!cooled(n)) continue;
        any = true;
        const LVCamDrvInfo* r = CAM_Table.camera[n - 1].cameraInfo;
        // The camera is driven to its warmest allowed set point, while temperatureSetPoint in the
        // table is left alone because CAM_iRestartCooling needs it. A camera without driver
        // information has no such limit and is reported as an error.
        if (!r || LVCamDrvSetTemp(n, r->tempMax) != 0)
            UTL_iPrintError("Error shutting down camera %d cooling (set point %.1fC).\n", n,
                            CAM_Table.camera[n - 1].temperatureSetPoint);
    }
    // Without a cooled camera the flag still changes, but no event is queued.
    if (any) {
        const char* text = "Camera cooling has been shutdown to conserve energy.\n";
        COM_iQueueEvent(621, 4, text, 0);
        UTL_vLogMessage(text, 1);
    }
    return 0;
}

// The counterpart of CAM_iShutdownCooling: it returns 1 unless a shutdown is in force, and clears
// the flag before trying, so a camera that fails here is logged but not retried by the next call.
int CAM_iRestartCooling() {
    if (CAM_Table.coolingShutDown == 0) return 1;
    CAM_Table.coolingShutDown = 0;
    bool any = false;
    for (int n = 1; n <= CAM_Table.cameraCount; ++n) {
        if (!cooled(n)) continue;
        any = true;
        // Read from the table at restart, so a set point stored there during the shutdown is the
        // one that takes effect.
        const double set_point = CAM_Table.camera[n - 1].temperatureSetPoint;
        if (LVCamDrvSetTemp(n, static_cast<float>(set_point)) != 0) {
            char text[128];
            std::snprintf(text, sizeof text,
                          "Error restarting camera %d cooling (set point %.1fC).\n", n, set_point);
            UTL_vLogMessage(text, 1);
        }
    }
    if (any) {
        const char* text = "Camera cooling has been restarted.\n";
        COM_iQueueEvent(622, 4, text, 0);
        UTL_iPrintMessage("%s", text);
    }
    return 0;
}

// Takes no exposure itself; it only raises a notice in the status record for the client to act on.
int CAM_iRequestImage() {
    UTL_iPrintMessage("Image acquisition requested...\n");
    COM_vRaiseNotice(&COM_StatusRecord::acquireRequest);
    return 0;
}

int CAM_iRequestImageSeries() {
    UTL_iPrintMessage("Image series requested...\n");
    COM_vRaiseNotice(&COM_StatusRecord::acquireRequest);
    return 0;
}

int CAM_iRequestImageSave() {
    UTL_iPrintMessage("Image save requested...\n");
    COM_vRaiseNotice(&COM_StatusRecord::saveRequest);
    return 0;
}

// Takes a series of growing exposures and prints minimum, maximum, mean and the mean divided by
// top for each, after a dark row. The limits are settled and checked before the camera is used,
// and an abort still prints the samples gathered so far.
int CAM_iTestResponseCommand() {
    if (COM_Command.argCount < 1) {
        const char* usage =
            "SYNTAX ERROR: use \"CAM_TEST_RESPONSE,cam_num[,exp_min,exp_max,exp_inc]\"\n";
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", usage);
        UTL_iPrintError("%s", usage);
        return 0;
    }
    int camera = 1;
    if (COM_iGetArgument(&COM_Command, 0, 1, &camera, nullptr, nullptr, 0) != 0) camera = 1;
    if (camera < 1 || camera > CAM_Table.cameraCount) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "CAM_TEST_RESPONSE: %d is an invalid camera number.\n", camera);
        return 0;
    }
    if (CAM_Table.camera[camera - 1].cameraType == 0) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "CAM_TEST_RESPONSE: camera %d not available.\n", camera);
        UTL_iPrintError("%s", COM_Reply.text);
        return 0;
    }
    int bits = 0;
    double top = 1;
    CAM_iGetPixelDepth(camera, &bits, &top);
    float lo = 0, hi = 0;
    LVCamDrvGetMinMaxExpTime(camera, &lo, &hi);
    double exp_min = lo, exp_max = 0, exp_inc = 0;
    // Values that are not finite reach the range checks below, which name them.
    if (COM_iGetRangeArgument(&COM_Command, 1, &exp_min, 0) != 0) exp_min = lo;
    // The argument order matters: std::max returns its first argument when the comparison is
    // false, so a NaN exp_min survives to the range check instead of being replaced by lo.
    exp_min = std::max(exp_min, static_cast<double>(lo));
    if (COM_iGetRangeArgument(&COM_Command, 2, &exp_max, 0) != 0) exp_max = 10.0 * exp_min;
    exp_max = std::min(exp_max, static_cast<double>(hi));
    if (COM_iGetRangeArgument(&COM_Command, 3, &exp_inc, 0) != 0)
        exp_inc = (exp_max - exp_min) / 11.0;
    // Catches zero and negative increments, which could not step from exp_min up to exp_max. A NaN
    // passes this comparison and shows up in the step count.
    if (exp_inc < 1e-10) exp_inc = lo;
    if (!(exp_min < exp_max)) exp_max = exp_min + 0.5;
    // The longest exposure bounds the first one too, and the steps and their
    // summed exposures are bounded before any is taken.
    const char* word = "CAM_TEST_RESPONSE";
    if (!CAM_iCheckRange(word, "exp_min", exp_min, lo, hi)) return 0;
    // Counts the first exposure and one more past the last whole step: from 1 to 2 by 0.3 gives
    // floor(3.33) + 2 = 5 exposures, 1.0 to 2.2.
    double steps = std::floor((exp_max - exp_min) / exp_inc) + 2;  // NaN for a NaN increment
    if (steps < 1) steps = 1;
    if (!CAM_iCheckRange(word, "number of steps", steps, 1, UTL_MAX_COMMAND_REPEATS)) return 0;
    // Converted only after the range check, because casting a NaN or an oversized double to int is
    // undefined.
    const int n = static_cast<int>(steps);
    // The sum of an arithmetic series: 5 exposures from 1 by 0.3 take 5 + 0.3 * 5 * 4 / 2 = 8
    // seconds. Read-out time is not included.
    const double run = n * exp_min + exp_inc * n * (n - 1) / 2.0;
    if (!CAM_iCheckRange(word, "run time", run, 0, UTL_MAX_COMMAND_SECONDS)) return 0;

    // This first dark frame is read and discarded; the one in the table is taken after the series.
    LVCamDrvDark(camera, &CAM_Table.frameHandle, lo, 2);
    read_image(camera, nullptr, 0);
    std::vector<Sample> samples;
    samples.reserve(static_cast<size_t>(n));
    double e = exp_min;
    for (int i = 0; i < n; ++i) {
        Sample s{e, 0, 0, 0};
        LVCamDrvSetExp(camera, &CAM_Table.frameHandle, static_cast<float>(e), 0);
        if (LVCamDrvExpose(camera, &CAM_Table.frameHandle, 0) != 0)
            UTL_iPrintMessage("Error collecting image.\n");
        // Only an abort ends the series. After a time-out the read is still attempted, and the
        // sample gets its row either way, so rows and exposures stay in step.
        if (CAM_iWaitForExposureOrAbort(camera, e) == -1) break;
        read_image(camera, &s, 1);
        samples.push_back(s);
        e += exp_inc;
    }
    Sample dark{lo, 0, 0, 0};
    LVCamDrvDark(camera, &CAM_Table.frameHandle, lo, 2);
    read_image(camera, &dark, 1);
    UTL_iPrintMessage("Dk  %10.4f %10.4f %10.4f %10.4f  %6.4f\n", dark.exposure,
                      static_cast<double>(dark.minimum), static_cast<double>(dark.maximum),
                      static_cast<double>(dark.mean), dark.mean / top);
    for (size_t i = 0; i < samples.size(); ++i) {
        const Sample& s = samples[i];
        UTL_iPrintMessage("%3d %10.4f %10.4f %10.4f %10.4f  %6.4f\n", static_cast<int>(i + 1),
                          s.exposure, static_cast<double>(s.minimum),
                          static_cast<double>(s.maximum), static_cast<double>(s.mean),
                          s.mean / top);
    }
    COM_Reply.text[0] = '\0';
    return 0;
}

// Measures the frame rate by exposing, waiting and reading count times, with the read-out included
// in the time. Unreadable arguments fall back to camera 1 and 10 frames. The exposure time is not
// set here; the table's value only bounds the wait.
int CAM_iTestLoopCommand() {
    int camera = 1, count = 10;
    if (COM_iGetArgument(&COM_Command, 0, 1, &camera, nullptr, nullptr, 1) != 0) camera = 1;
    if (COM_iGetArgument(&COM_Command, 1, 1, &count, nullptr, nullptr, 1) != 0) count = 10;
    if (camera < 1 || camera > CAM_Table.cameraCount) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "CAM_TESTLOOP: invalid camera number.\n");
        return 0;
    }
    if (CAM_Table.camera[camera - 1].cameraType == 0) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "No available cameras.\n");
        UTL_iPrintError("%s", COM_Reply.text);
        return 0;
    }
    if (!CAM_iCheckRange("CAM_TESTLOOP", "count", count, 0, UTL_MAX_COMMAND_REPEATS)) return 0;
    const double start = UTL_dElapsedSeconds(0);
    for (int k = 0; k < count; ++k) {
        if (LVCamDrvExpose(camera, &CAM_Table.frameHandle, 0) != 0)
            UTL_iPrintMessage("Error collecting image.\n");
        const int waited =
            CAM_iWaitForExposureOrAbort(camera, CAM_Table.camera[camera - 1].exposureSeconds);
        if (waited == -1) {
            // Only finished rounds enter the rate: an abort during the fourth round has k = 3, so
            // 3 frames are divided by the elapsed time.
            count = k;
            break;
        }
        if (waited != 0) UTL_iPrintMessage("CAM_TESTLOOP: camera time-out.\n");
        read_image(camera, nullptr, 0);
    }
    const double elapsed = UTL_dElapsedSeconds(0) - start;
    // Guards the division, as a count of 0 may finish with no measurable time. Ten frames in 4
    // seconds print 2.50 fps.
    if (elapsed > 0)
        UTL_iPrintMessage("Done  (%.2lf fps)\n", count / elapsed);
    else
        UTL_iPrintMessage("Done. (? fps)\n");
    COM_Reply.text[0] = '\0';
    return 0;
}

}  // extern "C"
