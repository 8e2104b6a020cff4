// PCOEdgeDriver: read-out speed and row time, the three exposure methods,
// exposure, trigger modes and grab sequences, Expose and Dark.

#include <cmath>
#include <cstdio>

#include "mc770/pcidio.h"
#include "pco_edge_driver.h"

using namespace pco_edge;

namespace pco_edge {

// Translates exposure, speed and trigger requests into camera telegrams and grabber calls. The
// exposure method, trigger mode and sequence state are shared by the whole driver, while shutter
// rows and the camera exposure belong to one camera. SetClrMode chooses the method that SetExp
// then acts on, so it has to run first; its `changed` flag keeps SetExp from skipping the set-up.
// SetTriggerMode likewise comes before StartImageGrabSequence, which uses the trigger mode and
// frame count it stored. Settings that stop recording are followed by a rearm before the next
// exposure.
double dGetRowTime(int index, int speed) {
    LVCamDrvInfo* record = nullptr;
    if (LVCamDrvCheckCamera(camera_number(index), &record, "dGetRowTime") != 0) return 1.0;
    const int clocks = camera_state(index).clocksPerRow[speed == 2 ? 1 : 0];
    // Speeds are numbered from 1 and stored in kHz, so the result is in milliseconds: 2624 clocks
    // at 100000 kHz give 0.02624. row_time below works in seconds instead.
    return clocks / record->speeds[speed - 1];
}

}  // namespace pco_edge

namespace {

// Clocks per row at the current speed.
int clocks_per_row(int index, const LVCamDrvInfo* r) {
    return camera_state(index).clocksPerRow[r->currentSpeed == 2 ? 1 : 0];
}

// Row time in seconds for `exposure` spread over the sensor ROI, raised to
// 1.01 times the shortest row time when below it.
double row_time(int index, const LVCamDrvInfo* r, double exposure) {
    // At 2624 clocks and 100 MHz the shortest row time is 26.24 microseconds.
    const double minimum = clocks_per_row(index, r) / (r->speeds[r->currentSpeed - 1] * 1000.0);
    double t = exposure / (r->my > 0 ? r->my : 1);
    // With 2000 rows, 0.1 s gives 50 microseconds per row and is kept. 0.01 s would give 5, so it
    // is raised to about 26.5, and the real sweep is then longer than the requested exposure.
    if (t < minimum) t = 1.01 * minimum;
    return t;
}

}  // namespace

// Returns 1 for a speed outside the list or a failed camera step. The record's current speed is
// set before the data format, which is chosen from that record.
int PCOEdgeDriver::SetSpeed(int index, int speed) {
    LVCamDrvInfo* r = GetCamRecord(index);
    if (speed < 1 || speed > r->numSpeeds) {
        std::fprintf(stderr, "SetSpeed: %d is an invalid speed number. Valid Range: 1-%d.\n", speed,
                     r->numSpeeds);
        return 1;
    }
    CPco_cl_com& cam = camera(index);
    // The old rate is fetched for the log alone; nothing depends on it.
    if (LVCamDrvGetVerbose()) {
        std::uint32_t rate = 0;
        cam.PCO_GetPixelRate(&rate);
        std::printf("SetSpeed: previous rate: %d\n", static_cast<int>(rate));
    }
    // Recording is stopped before the rate changes. If that fails, neither the camera's rate nor
    // the record has been touched.
    std::uint32_t err = cam.PCO_SetRecordingState(0);
    vPrintPcoError("SetSpeed", "camera.PCO_SetRecordingState(0)", err);
    if (err) return 1;
    const double hertz = r->speeds[speed - 1] * 1000.0;
    int result = 0;
    err = cam.PCO_SetPixelRate(static_cast<std::uint32_t>(hertz));
    if (err) {
        std::fprintf(stderr, "SetSpeed: error setting speed number %d (%0f Hz)\n", speed, hertz);
        vPrintPcoError("SetSpeed", "PCO_SetPixelRate", err);
        // The failure is kept for the return value while the method carries on, so that the
        // stopped camera is still rearmed.
        result = 1;
    }
    r->currentSpeed = speed;
    double shortest = clocks_per_row(index, r) / hertz;
    if (state().exposureMethod == 2) shortest /= (r->my > 0 ? r->my : 1);
    r->minExp = static_cast<float>(shortest);
    if (iSetDataCompressionMode(index, r) != 0) {
        std::printf("SetSpeed: Failed to set data format/compression!\n");
        return 1;
    }
    // Recording was stopped above and must be started again here.
    iRearmCamera(index, "SetSpeed");
    return result;
}

// The sweep covers half the ROI rows, rounded down, and the time is in milliseconds: 2160 rows at
// 0.02624 ms each give 1080 * 0.02624 = 28.3 ms.
int PCOEdgeDriver::GetRollShtrSweepTime(int index, double* time) {
    LVCamDrvInfo* record = nullptr;
    if (LVCamDrvCheckCamera(camera_number(index), &record, "GetRollShtrSweepTime") != 0) return 1;
    LVCamDrvInfo* r = GetCamRecord(index);
    *time = (r->my / 2) * dGetRowTime(index, r->currentSpeed);
    return 0;
}

// Takes the missing row count and exposure from the camera record.
int PCOEdgeDriver::SetClrMode(int index, int method) {
    LVCamDrvInfo* r = GetCamRecord(index);
    return SetClrMode(index, r->ccdRows, r->exposure, method);
}

// Selects the exposure method and returns the frames per exposure, also when a telegram fails, so
// the result is no error code. A failed telegram returns before the new method and row count are
// stored.
int PCOEdgeDriver::SetClrMode(int index, int rows, float exposure, int method) {
    DriverState& s = state();
    CameraState& c = camera_state(index);
    LVCamDrvInfo* r = GetCamRecord(index);
    CPco_cl_com& cam = camera(index);
    const int previous_method = s.exposureMethod;
    // Row timing is sent when the method changes. The first call sends it as well, since the
    // camera's own setting need not match the driver's default method.
    if (method != s.exposureMethod || s.clrFirstCall) {
        std::uint32_t err = cam.PCO_SetRecordingState(0);
        vPrintPcoError("SetClrMode", "camera.PCO_SetRecordingState(0)", err);
        if (err) return c.framesPerExposure;
        const double t = row_time(index, r, exposure);
        std::printf("SetClrMode: row delay %d, tbk exp=%f, time/row=%f\n", method == 2 ? 1 : 0,
                    static_cast<double>(exposure), t);
        // The row time goes out in nanoseconds, and the first argument turns the row delay on for
        // method 2 alone.
        err = cam.PCO_SetRowTiming(method == 2, t * 1e9);
        vPrintPcoError("SetClrMode", "camera.PCO_SetRowTiming()", err);
        if (err) return c.framesPerExposure;
        s.clrFirstCall = 0;
        // Tells the next SetExp that the camera's set-up moved, even if the exposure itself is the
        // same.
        c.changed = 1;
    }
    // Negative counts become 1; zero is let through.
    if (rows < 0) {
        std::printf("SetClrMode: %d is an invalid number of rows. Setting to 1...\n", rows);
        rows = 1;
    }
    if (method == 2) {
        c.framesPerExposure = 1;
        // The row count is sent again only if it differs from the last one or another method was
        // active in between.
        if (rows != s.clrLastRows || previous_method != 2) {
            std::uint32_t err = cam.PCO_SetNumRows(rows, 0);
            vPrintPcoError("SetClrMode", "PCO_SetNumRows()", err);
            if (err) return c.framesPerExposure;
            c.changed = 1;
        }
        s.exposureMethod = 2;
    } else if (method == 3) {
        const int r_prev = c.shutterRows;
        if (r_prev >= 1) {
            // Row time in seconds, with the clock rate cut to whole hertz. The camera exposure is
            // this time multiplied by the rows: 100 rows of 26.24 microseconds give 2.624 ms.
            const double rt =
                clocks_per_row(index, r) /
                static_cast<double>(static_cast<long>(r->speeds[r->currentSpeed - 1] * 1000.0));
            c.cameraExposure = r_prev * rt;
            // The number of ROI sweeps that fit the exposure serves only the warning; the frames
            // per exposure are fixed at 1 below. With 2000 rows of 26.24 microseconds, 1 s gives
            // 19 and prints it.
            const long frames = std::lround(exposure / ((r->my > 0 ? r->my : 1) * rt));
            if (frames > 15)
                std::printf("vCalcFrameIntegrationVals: too many frames. Max=%d\n", 15);
        } else {
            c.cameraExposure = exposure;
        }
        c.framesPerExposure = 1;
        std::printf("SetClrMode: rolling shutter rows=%d, frames=%d, tbk exp=%f, pco exp=%f\n",
                    r_prev, 1, static_cast<double>(exposure), c.cameraExposure);
        s.exposureMethod = 3;
    } else if (method == 1) {
        c.framesPerExposure = 1;
        s.exposureMethod = 1;
    } else {
        std::printf("SetClrMode: %d is an invalid exposure method.\n", method);
    }
    c.shutterRows = rows;
    // This copy is driver-wide and decides whether the row count is sent again, while the
    // per-camera count is what SetExp compares.
    s.clrLastRows = rows;
    return c.framesPerExposure;
}

namespace {

// The longest time the camera's 32-bit microsecond fields hold.
constexpr double kLongestCameraSeconds = 4294.0;

// Seconds as the camera's microseconds, kept inside the field.
std::uint32_t microseconds(double seconds) {
    const double us = seconds * 1e6;
    // The negated test also catches NaN, which must not reach the conversion to an integer.
    if (!(us > 0.0)) return 0;
    // A double too large for the type has no defined conversion, so it is capped first: 5000 s is
    // 5e9 microseconds and becomes 0xFFFFFFFF.
    return us >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(us);
}

}  // namespace

// Applies an exposure in seconds under the current method and remembers the conditions, so that an
// identical call can return early. A non-zero `force` turns that shortcut off. Method 1 sends
// delay and exposure, method 2 sends row timing, and method 3 sends nothing here because
// SetClrMode has already worked out the camera exposure.
int PCOEdgeDriver::SetExp(int index, void** image_buffer, float exposure, int force) {
    DriverState& s = state();
    CameraState& c = camera_state(index);
    LVCamDrvInfo* r = GetCamRecord(index);
    CPco_cl_com& cam = camera(index);
    // Handed out before any check, so the caller has the frame buffer even when the exposure is
    // refused.
    if (image_buffer) *image_buffer = s.rawFrame;
    // The camera takes its times as 32-bit microseconds.
    if (!(exposure >= 0.0f && exposure <= kLongestCameraSeconds)) {
        // NaN fails both comparisons and ends up here too.
        std::fprintf(stderr, "SetExp: exposure %f s is out of range (0-%.0f s).\n", exposure,
                     kLongestCameraSeconds);
        return 1;
    }
    auto& last = s.exp;
    const bool same_camera = last.index == index;
    // Equal means within one microsecond. The record's exposure is compared as well, so a value
    // changed there since the last call brings the set-up back.
    const bool same_exposure = std::fabs(last.exposure - exposure) < 1e-6 &&
                               std::fabs(static_cast<double>(r->exposure) - exposure) < 1e-6;
    if (!force && same_camera && same_exposure && last.method == s.exposureMethod &&
        last.frames == c.framesPerExposure && last.speed == r->currentSpeed &&
        last.rows == c.shutterRows && !c.changed) {
        if (LVCamDrvGetVerbose())
            std::printf("SetExp: exposure conditions unchanged - skipping setup.\n");
        return 0;
    }
    if (s.exposureMethod == 2) {
        // A forced call with nothing changed does not send the row timing again; it only reaches
        // the rearm further down.
        if (!same_camera || !same_exposure || last.method != 2 || last.speed != r->currentSpeed ||
            last.rows != c.shutterRows || c.changed) {
            std::uint32_t err = cam.PCO_SetRecordingState(0);
            vPrintPcoError("SetExp", "camera.PCO_SetRecordingState(0)", err);
            if (err) return 1;
            const double t = row_time(index, r, exposure);
            std::printf(
                "SetExp: row delay mode, tbk exp=%f, time/row=%f, rows=%d, speed(kHz)=%0f\n",
                static_cast<double>(exposure), t, c.shutterRows, r->speeds[r->currentSpeed - 1]);
            err = cam.PCO_SetRowTiming(1, t * 1e9);
            vPrintPcoError("SetExp", "PCO_SetRowTiming()", err);
            if (err) return 1;
            if (s.readoutMode)
                std::printf(
                    "*** SetExp: invalid combination of row delay exp (%d) and sCMOS readout "
                    "(%d)... *** \n",
                    s.exposureMethod, static_cast<int>(s.readoutMode));
        }
    } else if (s.exposureMethod == 1) {
        if (LVCamDrvGetVerbose())
            std::printf("SetExp: conventional rolling-shutter exp=%f\n",
                        static_cast<double>(exposure));
        c.cameraExposure = exposure;
        // While a grab sequence runs, the camera gets no new delay or exposure; only the stored
        // values change.
        if (!s.sequenceRunning) {
            std::uint32_t err =
                cam.PCO_SetDelayExposure(microseconds(r->shutterOpenDelay), microseconds(exposure));
            vPrintPcoError("SetExp", "camera.PCO_SetDelayExposure", err);
            if (err) return 1;
        }
    } else if (s.exposureMethod != 3) {
        std::printf("SetExp: %d is an invalid exposure method.\n", s.exposureMethod);
    }
    r->exposure = exposure;
    // Method 2 may have stopped recording for the row timing, so the camera has to be started
    // again.
    if (s.exposureMethod == 2) iRearmCamera(index, "SetExp");
    // Reached only when no telegram failed. The early returns leave this memory and `changed` as
    // they were, so the next call tries again.
    last.index = index;
    last.exposure = exposure;
    last.method = s.exposureMethod;
    last.frames = c.framesPerExposure;
    last.speed = r->currentSpeed;
    last.rows = c.shutterRows;
    c.changed = 0;
    return 0;
}

// Maps the caller's mode to the camera's trigger mode: 1 stays 1, 2 becomes 0, 3 stays 3, and
// anything else becomes 2. `frames` is stored for StartImageGrabSequence. Returns 1 if a step
// before the trigger telegram fails.
int PCOEdgeDriver::SetTriggerMode(int index, int mode, int frames) {
    DriverState& s = state();
    CameraState& c = camera_state(index);
    LVCamDrvInfo* r = GetCamRecord(index);
    CPco_cl_com& cam = camera(index);
    std::uint32_t err = cam.PCO_SetRecordingState(0);
    vPrintPcoError("SetTriggerMode", "camera.PCO_SetRecordingState(0)", err);
    if (err) return 1;
    int shutter_enabled = 1;
    if (mode == 1) {
        s.cameraTriggerMode = 1;
    } else if (mode == 2 || mode == 3) {
        s.cameraTriggerMode = mode == 2 ? 0 : 3;
        // These two modes run with no delay and the exposure last worked out by SetExp or
        // SetClrMode, so the exposure should be set first.
        err = cam.PCO_SetDelayExposure(0, microseconds(c.cameraExposure));
        vPrintPcoError("SetTriggerMode", "camera.PCO_SetDelayExposure", err);
        if (err) return 1;
        // The shutter signal is switched off for these two modes and on for the others.
        shutter_enabled = 0;
    } else {
        s.cameraTriggerMode = 2;
    }
    iSetHWSignals(index, c.shutterSignal, shutter_enabled);
    // The small margin lets a version of exactly 5.16 pass despite floating-point rounding.
    if (!c.edge42 && s.processorFirmware >= 5.16 - 1e-9) {
        std::uint32_t first = 2, second = 0;
        if (s.cameraTriggerMode == 3) {
            first = 8;
            // The second word depends on whether the image, counted in unbinned rows, fills the
            // sensor height: with maxRows = 2160, 1080 rows binned by 2 do and 1000 rows binned by
            // 2 do not.
            second = r->ny * r->by >= r->maxRows ? 8 : 0;
        }
        err = cam.PCO_SetCameraSetup(3, first, second);
        vPrintPcoError("Config", "camera.PCO_SetCameraSetup(0x0003)", err);
        if (err) return 1;
        if (LVCamDrvGetVerbose()) {
            int type = 3;
            std::uint32_t words[2];
            cam.PCO_GetCameraSetup(&type, words, 1);
        }
    }
    vPrintPcoError("SetTriggerMode", "camera.PCO_SetTriggerMode(0)",
                   cam.PCO_SetTriggerMode(static_cast<int>(s.cameraTriggerMode)));
    iRearmCamera(index, "SetTriggerMode");
    s.sequenceFrames = frames;
    return 0;
}

// The stored frame count is passed on only in camera trigger mode 0; the other modes pass 0.
int PCOEdgeDriver::StartImageGrabSequence(int index) {
    DriverState& s = state();
    std::uint32_t err =
        grabber(index).Start_Aquire(s.cameraTriggerMode == 0 ? s.sequenceFrames : 0);
    if (err) {
        vPrintPcoError("StartImageGrabSequence", "grabber->Start_Aquire()", err);
        return 1;
    }
    // Set only once the grabber has started. From then on Read leaves the grabber running and
    // counts pictures, and Expose no longer starts it.
    s.sequenceRunning = 1;
    return 0;
}

// If the grabber does not stop, the sequence still counts as running and the call can be repeated.
int PCOEdgeDriver::StopImageGrabSequence(int index) {
    DriverState& s = state();
    std::uint32_t err = grabber(index).Stop_Aquire();
    if (err) {
        vPrintPcoError("StopImageGrabSequence", "grabber->Stop_Aquire", err);
        return 1;
    }
    // Puts the camera back to trigger mode 1 with the shutter signal on, as single exposures
    // expect.
    SetTriggerMode(index, 1, 1);
    // The next Read has to wait for the first picture of a new acquisition again.
    s.sequenceImage = 1;
    s.sequenceRunning = 0;
    s.sequenceFrames = 1;
    return 0;
}

// Starts an exposure without waiting for it; Wait and Read follow. Outside a sequence, mode 3
// triggers by a pulse from the digital I/O card and other modes by a camera command.
int PCOEdgeDriver::Expose(int index, void**, int mode) {
    DriverState& s = state();
    if (!s.sequenceRunning) {
        // The grabber must be ready before the trigger, or the picture could arrive with nothing
        // to receive it.
        std::uint32_t err = grabber(index).Start_Aquire(1);
        if (err) {
            vPrintPcoError("Expose", "grabber->Start_Aquire(giNumFramesToAdd)", err);
            return 1;
        }
        if (mode == 3) {
            PCIDIO_Trigger(0);
        } else {
            int triggered = 0;
            err = camera(index).PCO_ForceTrigger(&triggered);
            vPrintPcoError("Expose", "camera.PCO_ForceTrigger", err);
            if (err) return 1;
        }
        return 0;
    }
    // In a running sequence a pulse is given only for camera trigger modes 2 and 3; in 0 and 1 the
    // call does nothing.
    if (s.cameraTriggerMode == 2 || s.cameraTriggerMode == 3) PCIDIO_Trigger(0);
    return 0;
}

// Takes one exposure with the shutter signal off, then restores the method, exposure and signal.
// It waits for the exposure but does not fetch the image, which is left for Read.
int PCOEdgeDriver::Dark(int index, void** image_buffer, float exposure, int) {
    DriverState& s = state();
    CameraState& c = camera_state(index);
    LVCamDrvInfo* r = GetCamRecord(index);
    CPco_cl_com& cam = camera(index);
    const int rows = c.shutterRows;
    const float old_exposure = r->exposure;
    const int method = s.exposureMethod;
    // The dark exposure uses method 1. The method has to be chosen before SetExp, which branches
    // on it.
    SetClrMode(index, rows, exposure, 1);
    SetExp(index, image_buffer, exposure, 0);
    int enabled = 0, type = 0, polarity = 0, filter = 0, selected = 0;
    // All five settings of the signal are saved, so that the write after the exposure can put them
    // back as they were.
    vPrintPcoError("Dark", "PCO_GetHWSignal()",
                   cam.PCO_GetHWSignal(2, &enabled, &type, &polarity, &filter, &selected));
    iSetHWSignals(index, c.shutterSignal, 0);
    // The changed signal and exposure are armed before the trigger.
    iRearmCamera(index, nullptr);
    Expose(index, image_buffer, 2);
    Wait(index, 2);
    // Recording is stopped again before the signals are put back.
    vPrintPcoError("Dark", "PCO_SetRecordingState(0)", cam.PCO_SetRecordingState(0));
    vPrintPcoError("Dark", "PCO_SetHWSignal()",
                   cam.PCO_SetHWSignal(2, enabled, type, polarity, filter, selected));
    iSetHWSignals(index, c.shutterSignal, 1);
    SetClrMode(index, rows, old_exposure, method);
    SetExp(index, image_buffer, old_exposure, 0);
    // SetExp has just cleared this flag. Setting it again makes the next SetExp go through its
    // full set-up even for the same exposure.
    c.changed = 1;
    iRearmCamera(index, nullptr);
    return 0;
}
