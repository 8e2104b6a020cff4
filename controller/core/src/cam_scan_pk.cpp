// The photo-kinetic scans CAM_SCANPK and CAM_FASTPK: argument reading and
// checks shared by both, the triggered-sequence set-up, the event at the
// current position or along an event list, the post-event time course in
// cycling image slots, and the orderly end and failure clean-up.

#include "mc770/cam_scan_pk.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "laser_scan.hpp"
#include "mc770/cam.h"
#include "mc770/cam_support.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/fi.h"
#include "mc770/flt.h"
#include "mc770/laser.h"
#include "mc770/lvcam.h"
#include "mc770/mic.h"
#include "mc770/motor.h"
#include "mc770/net.h"
#include "mc770/pk.h"
#include "mc770/ps.h"
#include "mc770/qs.h"
#include "mc770/shutter.h"

namespace {

using laser_scan::arg_double;
using laser_scan::arg_int;
using laser_scan::lasers_present;
using laser_scan::Slots;

// The highest index read below is 23, so a command with fewer arguments is refused before the
// reading starts.
constexpr int kArguments = 24;
// Length of `sizes` and `intervals` in the scan, so a segment count must be held to 1..5 before it
// is used as a loop bound.
constexpr int kMaxSegments = 5;
// Seconds between abort checks in a wait; a timed pause can therefore overrun by about a
// millisecond.
constexpr double kPollSleep = 0.00101;
constexpr const char* kSyntax = "SYNTAX ERROR: refer to \"CAM_SCANPK,\" documentation.\n";

struct PkArgs {
    int camera = 0;
    double exposure = 0;
    // A `shutterControl` of 2 or 3 passes the command on to the fast scan. A negative `cameraMode`
    // leaves the camera's read-out mode as it is.
    int shutterMask = 0, shutterControl = 0, cameraMode = 0;
    // `ex` at or above the number of excitation filters selects an imaging laser when the shutter
    // mask includes a laser shutter.
    int ex = 0, em = 0, nd = 0;
    int imageBetween = 0;
    int laser = 0;  // event laser, 0-based
    double laserPower = 0, duration = 0;
    // Pattern 0 pulses at the current position, a higher one runs that event list. `timeMark`
    // picks when the event time is taken: 1 before the event, 2 halfway through the list, 3 after
    // it.
    int pattern = 0, timeMark = 0, repeats = 1;
    int pre = 0, post = 0;
    double halfTime = 0, totalTime = 0;
    int segments = 0, style = 0;
    // Pause after a pre-event image, counted from the end of that image and not from its start.
    double preInterval = 0;
    int cycles = 1;
    double timeLapse = 0;
    int imagingLaser = -1;  // laser imaging: the laser index, else -1
};

// An argument whose text cannot be read keeps its starting value (0; the
// repeats 1).
void read_arguments(PkArgs& a) {
    arg_int(0, &a.camera);
    arg_double(1, &a.exposure);
    arg_int(2, &a.shutterMask);
    arg_int(3, &a.shutterControl);
    arg_int(4, &a.cameraMode);
    arg_int(5, &a.ex);
    arg_int(6, &a.em);
    arg_int(7, &a.nd);
    arg_int(8, &a.imageBetween);
    int laserNumber = 0;
    arg_int(9, &laserNumber);
    // The command counts lasers from 1, the laser calls from 0: number 2 becomes index 1. An
    // unreadable number gives -1.
    a.laser = laserNumber - 1;
    arg_double(10, &a.laserPower);
    arg_double(11, &a.duration);
    arg_int(12, &a.pattern);
    arg_int(13, &a.timeMark);
    arg_int(14, &a.repeats);
    arg_int(15, &a.pre);
    arg_int(16, &a.post);
    arg_double(17, &a.halfTime);
    arg_double(18, &a.totalTime);
    arg_int(19, &a.segments);
    arg_int(20, &a.style);
    arg_double(21, &a.preInterval);
    arg_int(22, &a.cycles);
    arg_double(23, &a.timeLapse);
}

// The text goes through "%s" so that a percent sign in a message is not taken as a format. A text
// longer than the reply buffer is cut to fit.
void set_reply(const char* text) {
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", text);
    UTL_iPrintError("%s", text);
}

// The laser imaging selection and the range checks; 0, or 1 with the reply
// text set. `prefix` names the scan in the messages.
int select_and_validate(PkArgs& a, const char* prefix, const char* invalid) {
    char text[256];
    // Filter numbers run from 0 to this count minus 1; the numbers above them are free to name
    // imaging lasers.
    const int exFilters = laser_scan::filters_of(FLT_EX);
    if (a.ex >= exFilters && SH_iMaskIncludesLaserShutter(a.shutterMask)) {
        // With 10 excitation filters, `ex` 12 gives laser index 2, which the messages show as
        // laser 3. `ex` is then set to the filter now in place, so that the range check below
        // tests a real position.
        a.imagingLaser = a.ex - exFilters;
        a.ex = FLT_iGetCurrentFilterNumber(FLT_EX);
        if (!LASER_iIsKbw2Chassis()) {
            std::snprintf(text, sizeof text,
                          "%s ERROR: configured laser model does not support concurrent lasers.\n",
                          prefix);
            set_reply(text);
            return 1;
        }
        if (!LASER_iLaserReady(a.imagingLaser)) {
            std::snprintf(text, sizeof text,
                          "%s ERROR: requested laser %d is not at ready status.\n", prefix,
                          a.imagingLaser + 1);
            set_reply(text);
            return 1;
        }
    }
    // An `ex` beyond the filters without a laser shutter in the mask was not converted above and
    // is refused here. An `imagingLaser` of -1 passes, as it means filter imaging. The camera
    // number must be proven here because later code indexes the camera table with `camera - 1`.
    if (a.ex < 0 || a.ex >= exFilters || a.em < 0 || a.em >= laser_scan::filters_of(FLT_EM) ||
        a.nd < 0 || a.nd >= laser_scan::filters_of(FLT_ND) || a.camera < 1 ||
        a.camera > CAM_Table.cameraCount || a.imagingLaser >= LASER_iGetNumLasers()) {
        set_reply(invalid);
        return 1;
    }
    // A negative pre-event count is read as none, while a negative post-event count is refused.
    if (a.pre < 0) a.pre = 0;
    if (a.post < 0) {
        std::snprintf(text, sizeof text, "%s ERROR: %d is an invalid number of images.\n", prefix,
                      a.post);
        set_reply(text);
        return 1;
    }
    // The count arms the camera and sizes the slots.
    const long long images = static_cast<long long>(a.pre) + a.post;
    // The sum is formed in 64 bits. Once it passes, the plain int sum `a.pre + a.post` in both
    // scans cannot overflow.
    if (images > INT_MAX) {
        std::snprintf(text, sizeof text, "%s ERROR: %lld is an invalid number of images.\n", prefix,
                      images);
        set_reply(text);
        return 1;
    }
    return 0;
}

// Stops a grab sequence and, in mode 3, the I/O board's event sequence and
// the trigger links; back to single exposures.
void stop_sequence(int camera) {
    // Mode 1 means no sequence is armed, so a second call does nothing. A caller whose arming
    // failed for lack of memory sets mode 1 first for the same reason.
    if (IN_Hardware.cameraControlModel != 1 || CAM_Table.cameraControlMode == 1) return;
    if (CAM_Table.cameraControlMode == 3) {
        MIC_iStopEventSequence();
        MIC_iUnlinkPciDioTriggers();
    }
    LVCamDrvStopImageGrabSequence(camera);
    CAM_Table.cameraControlMode = 1;
}

// Stores a moment 2 ms before the call. Calling it again overwrites the earlier time, so the last
// call of a scan decides.
void record_event_time(PkEventList* list) {
    if (list) list->eventTime = UTL_dElapsedSeconds(0) - 0.002;
}

// Waits `seconds` from `since`, polling for an abort; true when aborted.
bool wait_until(double since, double seconds) {
    // The time is tested first: with `seconds` at zero or already past, the function returns false
    // without looking for an abort. Callers that must notice an abort in that case check for it
    // themselves.
    while (UTL_dElapsedSeconds(since) < seconds) {
        if (COM_iCheckAbort()) return true;
        UTL_iSleepSeconds(kPollSleep);
    }
    return false;
}

// One pulse of the event laser; true when the pulse ended by an abort
// request. The pulse routine consumes that request without marking the
// stream, so the abort mark goes out here.
bool pulse_aborted(int laser, double seconds, int own_shutter) {
    // A pulse that fails for a reason other than an abort returns false here, so the scan goes on.
    if (LASER_iPulse(laser, seconds, 1, 0.0, own_shutter) == 0 || !LASER_iPulseAborted())
        return false;
    COM_iSendAbortMarker();
    return true;
}

// Runs one scan per object. `run` checks the command, arms the hardware and sizes the slots, then
// repeats pre-event images, event and post-event images for each cycle. Up to the start marks an
// error leaves through `fail`; after them the scan ends through `orderly_end`, also on an abort.
class PkScan {
  public:
    int run();

  private:
    PkArgs a;
    PkEventList* list = nullptr;
    // Images over all cycles; 0 means that only the event runs and the camera set-up is skipped.
    int total = 0;
    bool hardwareTimed = false;
    bool setupChanged = false;  // shutter mask, exposure, read-out control set for the scan
    int rememberedMask = 0;
    // Images per segment of the post-event course, and below the matching seconds from one
    // exposure start to the next.
    int sizes[kMaxSegments] = {}, segmentCount = 1;
    double intervals[kMaxSegments] = {};
    // Number of image slots. The post-event course starts again at slot 0 when it reaches this
    // number.
    int frames = 0;
    Slots slots;
    // Stage position before the event, to which `move_back` returns.
    double x0 = 0, y0 = 0, z0 = 0;
    // `taken` counts exposures, also failed ones, and is compared with `total`; `streamed` counts
    // the images `send_image` accepted and is the number reported at the end.
    int streamed = 0, taken = 0;
    // True while an image sent with the completion mark has not been waited for; its slot must not
    // be overwritten until then.
    bool markedPending = false;

    void fail(const char* text);
    bool pre_event_images();
    bool event();
    bool event_list();
    bool post_event_images();
    bool take(int slot, int completion, const char* expose_error);
    void move_to(const PkEvent& e);
    void wait_for(const PkEvent& e);
    void move_back();
    void orderly_end();
};

int PkScan::run() {
    SH_iCloseAll();
    UTL_iSetProcessPriority(100);
    UTL_vSetTimerResolution();
    if (!lasers_present("CAM_SCANPK")) {
        UTL_iSetProcessPriority(50);
        return 0;
    }
    if (COM_Command.argCount < kArguments) {
        UTL_iSetProcessPriority(50);
        set_reply(kSyntax);
        return 0;
    }
    read_arguments(a);
    if (select_and_validate(
            a, "CAM_SCANPK",
            "CAM_SCANPK ERROR: invalid filter, laser source, camera number, or exposure time.\n")) {
        // The reply text was set by the check, so no text is passed and the clean-up leaves it
        // alone.
        fail(nullptr);
        return 0;
    }
    if (a.repeats < 1) a.repeats = 1;
    if (a.cycles < 1) a.cycles = 1;
    if (a.timeLapse < 0) a.timeLapse = 0;
    if (a.pattern < 0 || a.pattern > PK_MAX_LISTS) a.pattern = 0;
    // With 5 images before, 100 after and 3 cycles this is 315. The product is formed in 64 bits
    // because the cycle count has no upper limit of its own.
    const long long all = static_cast<long long>(a.pre + a.post) * a.cycles;
    if (all > INT_MAX) {
        char text[256];
        std::snprintf(text, sizeof text, "CAM_SCANPK ERROR: %lld is an invalid number of images.\n",
                      all);
        set_reply(text);
        fail(nullptr);
        return 0;
    }
    total = static_cast<int>(all);
    // The fast scan reads and checks the same arguments again and raises the priority itself. The
    // hand-over comes before the trigger set-up, so this object has nothing to undo.
    if (a.shutterControl == 2 || a.shutterControl == 3) {
        UTL_iSetProcessPriority(50);
        return CAM_vFastPKCommand();
    }
    // A bad event list does not stop the scan: it falls back to pattern 0, pulsing where the stage
    // stands.
    if (PK_iValidateEventList(a.pattern) != 0) {
        UTL_iPrintMessage(
            "CAM_SCANPK ERROR: event %d is improperly initialized. Using single spot instead.\n",
            a.pattern);
        a.pattern = 0;
    }
    list = PK_pGetEventList(a.pattern);
    const int camera = a.camera;
    // Triggered sequence.
    if (IN_Hardware.cameraControlModel == 1 && total > 0) {
        hardwareTimed = true;
        SH_iDisableCameraTriggers();
        // Set before arming, so that `stop_sequence` undoes the set-up if a later step fails.
        CAM_Table.cameraControlMode = 3;
        const int armed = LVCamDrvSetTriggerMode(camera, 3, total);
        if (armed == -400) {
            // Mode 1 makes `stop_sequence` return at once. The shutter triggers turned off above
            // still come back, since `hardwareTimed` is already true.
            CAM_Table.cameraControlMode = 1;
            fail("CAM_SCANPK ERROR: insufficient memory for image buffers.\n");
            return 0;
        }
        if (armed != 0) {
            fail("CAM_SCANPK ERROR: unable to set camera trigger mode.\n");
            return 0;
        }
        MIC_iLinkPciDioTriggers();
        double exposure = a.exposure;
        MotorInfo* wheel = IN_pFilterWheel(FLT_EX);
        // Falls back to 0 without a wheel, without a stop table, or with a filter number past its
        // end.
        int position = wheel && wheel->stopPositions && a.ex < wheel->numStops
                           ? static_cast<int>(wheel->stopPositions[a.ex])
                           : 0;
        int shutter = SH_iGetFirstShutterIdInMask(a.shutterMask);
        double sweep = 0;
        LVCamDrvGetRollShtrSweepTime(camera, &sweep);
        MIC_iSetupEventSequence(1, &exposure, &position, 1, 1, 1, nullptr, &shutter, sweep);
        MIC_iStartEventSequence();
    }
    if (a.pattern > 0)
        PK_iSortEventList(list->events, list->count, list->sortMode, list->sortOrder);
    // Must come before the first stage move, as `move_back` relies on these values.
    QS_iReadPositions(IN_Hardware.stageList.motors, IN_Hardware.stageList.count);
    x0 = IN_Hardware.x.position;
    y0 = IN_Hardware.y.position;
    z0 = IN_Hardware.z.position;
    // Light path, without waiting.
    if (total > 0) {
        FLT_iMoveFilterWheel(FLT_ND, a.nd, 0);
        FLT_iMoveFilterWheel(FLT_EM, a.em, 0);
        // With laser imaging the excitation wheel is left where it is, and the laser and its TIRF
        // stop are set in its place.
        if (a.imagingLaser >= 0) {
            LASER_iSelectLaser(a.imagingLaser);
            FI_moveTirfToStop(a.imagingLaser, 0);
        } else {
            FLT_iMoveFilterWheel(FLT_EX, a.ex, 0);
        }
    }
    iCamReadoutControl(camera, 1, 0);
    // Post-event time course; the progressive course has room for five segments.
    if (a.style != 0) {
        if (a.segments < 1) a.segments = 1;
        if (a.segments > kMaxSegments) a.segments = kMaxSegments;
    }
    segmentCount = a.segments;
    PK_iComputeTimeGroups(a.post, &segmentCount, a.style, a.halfTime, &a.totalTime, sizes,
                          intervals);
    // The time group call can change the count, so it is limited once more before the loops index
    // the two arrays with it.
    if (segmentCount < 1) segmentCount = 1;
    if (segmentCount > kMaxSegments) segmentCount = kMaxSegments;
    if (total > 0) {
        a.exposure = laser_scan::clamp_exposure(camera, a.exposure);
        // The old mask has to be read before the new one is set; both `fail` and `orderly_end` put
        // it back.
        SH_iGetActiveShutterMask(&rememberedMask);
        SH_iSetActiveShutterMask(a.shutterMask);
        if (a.cameraMode >= 0) iCamReadoutControl(camera, 2, a.cameraMode);
        LVCamDrvSetExp(camera, &CAM_Table.frameHandle, static_cast<float>(a.exposure), 0);
        setupChanged = true;
    }
    // Image slots: the leading whole segments that fit the camera buffer, or
    // the pre-event images, whichever is larger.
    const long long frameBytes = static_cast<long long>(laser_scan::frame_bytes(camera));
    const int bufferMb = CAM_Table.camera[camera - 1].bufferSizeMb;
    const long long cameraBytes = static_cast<long long>(bufferMb) * 1048576LL;
    long long sum = 0;
    // Segments of 10, 20 and 40 images with 1 MiB frames and a 32 MiB buffer: the sum goes to 10,
    // then 30, and 70 would pass the limit, so 30 MiB are kept. With 5 pre-event images this gives
    // 30 slots, and the 70 post-event images go round them. A sum equal to the buffer size also
    // ends the loop.
    for (int k = 0; k < segmentCount; ++k) {
        const long long next = sum + sizes[k] * frameBytes;
        if (next >= cameraBytes) break;
        sum = next;
    }
    long long bufferBytes = sum > a.pre * frameBytes ? sum : a.pre * frameBytes;
    frames = frameBytes > 0 ? static_cast<int>(bufferBytes / frameBytes) : 0;
    UTL_iPrintMessage("PK Buffer Size: %9d, Max num frames: %3d...\n",
                      static_cast<int>(bufferBytes), frames);
    // Reached when the first segment does not fit and there are no pre-event images to set a slot
    // count, or when the frame size is 0.
    if (total > 0 && frames < 1) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "CAM_SCANPK ERROR: the camera memory buffer (%dMb) is too small for the "
                      "requested PK scan.\n",
                      bufferMb);
        fail(text);
        return 0;
    }
    if (frames != a.post) UTL_iPrintMessage("Buffer cycling required for current PK scan...\n");
    if (!slots.allocate(static_cast<std::size_t>(frames), static_cast<std::size_t>(frameBytes))) {
        fail("CAM_SCANPK ERROR: insufficient memory for image buffers.\n");
        return 0;
    }
    // From here on the receiver expects a stream with an end mark, so `fail` must no longer be
    // used.
    COM_iSendStartMarks();
    if (a.pattern > 0) QS_iWaitForStageAxes(7, 1, 1);
    // The wheels were started without waiting, to turn during the set-up. They must stand still
    // before the grab sequence starts.
    QS_iWaitForMotors(IN_Hardware.filterList.motors, IN_Hardware.filterList.count, 0, 0, 0);
    if (a.imagingLaser >= 0) FI_waitForMotors();
    PS_iEnableTriggers(hardwareTimed ? 0 : 1);
    PS_iReset();
    if (hardwareTimed) LVCamDrvStartImageGrabSequence(camera);
    // A false from one of the three stages means an abort. It leaves the loop, and `orderly_end`
    // still sends the end mark.
    for (int cycle = 0; cycle < a.cycles; ++cycle) {
        if (!pre_event_images()) break;
        if (!event()) break;
        if (!post_event_images()) break;
        // The next cycle reuses the slots from 0: its sends must be done.
        laser_scan::drain();
        markedPending = false;
        // The pause counts from the end of a cycle: a cycle of 20 s with a time lapse of 30 s
        // starts the next about 50 s after the last began. None follows the last cycle.
        if (cycle < a.cycles - 1 && a.timeLapse > 0 &&
            wait_until(UTL_dElapsedSeconds(0), a.timeLapse))
            break;
    }
    orderly_end();
    return 0;
}

// One image into `slot`: exposure, wait, photosensor, send. False after an
// abort request.
bool PkScan::take(int slot, int completion, const char* expose_error) {
    const int camera = a.camera;
    // Taken before the exposure, so that `post_event_images` can time its intervals from start to
    // start.
    CAM_Table.exposureStartTime = UTL_dElapsedSeconds(0);
    // A failed exposure or a time-out is printed and the image still counts and is sent, which
    // keeps the time course and the slot order unchanged.
    if (LVCamDrvExpose(camera, &CAM_Table.frameHandle, 0) != 0) UTL_iPrintError("%s", expose_error);
    if (CAM_iWaitForExposure(camera, a.exposure, 1) != 0)
        UTL_iPrintError("CAM_SCANPK: camera time-out.\n");
    PS_iReadValue(&CAM_Table.lastPhotosensorValue);
    ++taken;
    if (laser_scan::send_image(camera, slots, static_cast<std::size_t>(slot), completion)) {
        ++streamed;
        if (completion) markedPending = true;
    }
    return !COM_iCheckAbort();
}

bool PkScan::pre_event_images() {
    for (int k = 0; k < a.pre; ++k) {
        if (!take(k, k == a.pre - 1, "Error collecting image.\n")) return false;
        // The pause ends on an abort: a long one would otherwise hold the scan.
        if (wait_until(UTL_dElapsedSeconds(0), a.preInterval)) return false;
        // Needed for an interval of 0, for which `wait_until` returns without checking.
        if (COM_iCheckAbort()) return false;
    }
    // The post-event images start again at slot 0, so the last pre-event image must have left its
    // slot first.
    if (markedPending) NET_iWaitForLastChunk();
    markedPending = false;
    return true;
}

void PkScan::move_to(const PkEvent& e) {
    const HardwareConfig& h = IN_Hardware;
    // A relative event counts from where the stage is at that moment, so its result depends on the
    // events before it. An absolute one does not.
    auto move = e.relative ? QS_iMoveRelative : QS_iMoveAbsolute;
    move(h.xList.motors, h.xList.count, e.stageX, 0, 0);
    move(h.yList.motors, h.yList.count, e.stageY, 0, 0);
    move(h.zList.motors, h.zList.count, e.stageZ, 0, 0);
}

void PkScan::wait_for(const PkEvent& e) {
    if (e.settle == 0)
        QS_iWaitForMotors(IN_Hardware.stageList.motors, IN_Hardware.stageList.count, 0, 0, 0);
    else
        QS_iWaitForStageAxes(7, 1, 1);
}

void PkScan::move_back() {
    const HardwareConfig& h = IN_Hardware;
    // The move stands before `|| failed`, so the later axes are still sent home when an earlier
    // one has failed.
    bool failed = QS_iMoveAbsolute(h.xList.motors, h.xList.count, x0, 0, 0) != 0;
    failed = QS_iMoveAbsolute(h.yList.motors, h.yList.count, y0, 0, 0) != 0 || failed;
    failed = QS_iMoveAbsolute(h.zList.motors, h.zList.count, z0, 0, 0) != 0 || failed;
    if (failed) UTL_iPrintError("CAM_SCANPK: repositioning error.\n");
}

// The event with the laser shutter open; false after an abort (the laser
// shutter is then closed).
bool PkScan::event() {
    LASER_iSetLaserShutter(1);
    if (a.timeMark == 1) record_event_time(list);
    bool go_on = true;
    if (a.pattern == 0) {
        // The last argument is 0 because the shutter is already held open around the whole series
        // of pulses.
        for (int r = 0; r < a.repeats && go_on; ++r) go_on = !pulse_aborted(a.laser, a.duration, 0);
        // A negative `eventTime` counts as not yet recorded, so a time is stored even if
        // `timeMark` did not ask for one here.
        if (go_on && (a.timeMark == 3 || list->eventTime < 0)) record_event_time(list);
    } else {
        go_on = event_list();
    }
    LASER_iSetLaserShutter(0);
    if (!go_on) return false;
    // The pulses used the event laser, so the imaging laser is selected again before the next
    // image.
    if (a.imagingLaser >= 0) LASER_iSelectLaser(a.imagingLaser);
    return true;
}

bool PkScan::event_list() {
    PkEvent* ev = list->events;
    const int count = list->count;
    for (int pass = 0; pass < a.repeats; ++pass) {
        // The first event is reached and waited for here; the loop then waits for an event of code
        // 1 only when it is not the first.
        move_to(ev[0]);
        wait_for(ev[0]);
        for (int e = 0; e < count; ++e) {
            if (ev[e].actionCode == 1) {
                if (e > 0) wait_for(ev[e]);
                if (pulse_aborted(a.laser, a.duration, 0)) return false;
            }
            // Stamped for every event reached, after its pulse if it has one. With repeats the
            // last pass overwrites the earlier stamps.
            ev[e].timeStamp = UTL_dElapsedSeconds(0);
            if (e + 1 < count) {
                const PkEvent& next = ev[e + 1];
                const int shutter = SH_iGetLaserShutterIndex();
                // For a next event of code 2 the shutter is opened before the move and closed on
                // arrival, so the light follows the path. With codes 1, 2, 1 the first point is
                // pulsed, the way to the second is lit, and the third is pulsed after a wait.
                if (next.actionCode == 2) SH_Open(shutter);
                move_to(next);
                if (next.actionCode == 2) {
                    wait_for(next);
                    SH_Close(shutter);
                }
            }
            // Checked after the shutter has been closed, so an abort does not leave it open from
            // the move.
            if (COM_iCheckAbort()) return false;
            // Integer division: with 5 events the time is taken after the second, and with a
            // single event this line never matches. Each pass records again.
            if (a.timeMark == 2 && e + 1 == count / 2) record_event_time(list);
        }
    }
    // Recorded before the way back, so that the return travel does not count into the event time.
    if (a.timeMark == 3 || list->eventTime < 0) record_event_time(list);
    move_back();
    // The post-event images must show the starting position, so the stage has to arrive first.
    // After an abort this part is skipped and `orderly_end` sends the stage back.
    QS_iWaitForStageAxes(7, 1, 1);
    return true;
}

bool PkScan::post_event_images() {
    int s = 0;
    for (int g = 0; g < segmentCount; ++g) {
        for (int i = 0; i < sizes[g]; ++i) {
            // The image in the last slot carries the completion mark, which the wait below needs
            // before the slots are used again.
            if (!take(s, s == frames - 1, "CAM_SCANPK: error collecting image.\n")) return false;
            // With an interval of 0.5 s and 0.2 s spent on the image, 0.3 s are waited; an image
            // slower than its interval is followed at once. `taken` runs over all cycles, so only
            // the very last image of the scan has no wait.
            if (taken != total && wait_until(CAM_Table.exposureStartTime, intervals[g]))
                return false;
            if (++s == frames) {
                if (markedPending) NET_iWaitForLastChunk();
                markedPending = false;
                s = 0;
            }
        }
    }
    return true;
}

void PkScan::orderly_end() {
    const int camera = a.camera;
    // The sequence is stopped before the shutter triggers are turned on again.
    stop_sequence(camera);
    if (total > 0) {
        SH_iSetActiveShutterMask(rememberedMask);
        SH_iEnableCameraTriggers();
    }
    // Started here and waited for at the very end, so the end mark does not have to wait for the
    // stage.
    if (a.pattern > 0) move_back();
    // The reply is cleared also after an abort: once the start marks are out, the stream tells how
    // the scan ended.
    COM_Reply.status = 0;
    COM_Reply.afterReply = 0;
    COM_Reply.text[0] = '\0';
    UTL_iPrintMessage("CAM_SCANPK: %d images acquired\n", streamed);
    PS_iStopSampling();
    laser_scan::send_end_mark();
    UTL_iSetProcessPriority(50);
    if (total > 0) {
        if (a.cameraMode >= 0) iCamReadoutControl(camera, 0, 0);
        // Puts back the exposure time held in the camera table, in place of the one from the
        // command.
        LVCamDrvSetExp(camera, &CAM_Table.frameHandle,
                       static_cast<float>(CAM_Table.camera[camera - 1].exposureSeconds), 1);
    }
    slots.release();
    if (a.pattern > 0) QS_iWaitForStageAxes(7, 1, 1);
}

// Refusal before the start marks: `text` (when given) into the reply and
// onto the console; what the set-up changed is put back.
void PkScan::fail(const char* text) {
    if (text) set_reply(text);
    const int camera = a.camera;
    // The check may have failed on the camera number itself, and number 0 would index the table at
    // -1. `setupChanged` needs no such test, as it is set after the number was accepted.
    const bool cameraKnown = camera >= 1 && camera <= CAM_Table.cameraCount;
    if (cameraKnown) stop_sequence(camera);
    UTL_iSetProcessPriority(50);
    if (cameraKnown && a.cameraMode >= 0) iCamReadoutControl(camera, 0, 0);
    if (setupChanged) {
        SH_iSetActiveShutterMask(rememberedMask);
        LVCamDrvSetExp(camera, &CAM_Table.frameHandle,
                       static_cast<float>(CAM_Table.camera[camera - 1].exposureSeconds), 1);
    }
    // Either flag alone is enough: a failed arming comes before `setupChanged`, and a scan without
    // a hardware sequence sets only that one.
    if (hardwareTimed || setupChanged) SH_iEnableCameraTriggers();
    slots.release();
}

// ---- fast photo-kinetic scan ----

class FastPkScan {
  public:
    int run();

  private:
    PkArgs a;
    PkEventList* list = nullptr;
    int rememberedMask = 0;
    bool setupChanged = false;
    Slots slots;
    int streamed = 0;

    void fail(const char* text);
    bool markedPending = false;

    bool take(int slot, bool discard, int completion, const char* expose_error,
              const char* timeout_error);
    void orderly_end();
};

// Uses the same argument list but runs a single series with no pauses: pre-event images, pulses,
// post-event images. The imaging shutters stay open through each series instead of working per
// exposure, and event lists, cycles, segments and intervals are not used.
int FastPkScan::run() {
    UTL_iSetProcessPriority(100);
    UTL_vSetTimerResolution();
    if (!lasers_present("CAM_FASTPK")) {
        UTL_iSetProcessPriority(50);
        return 0;
    }
    if (COM_Command.argCount < kArguments) {
        UTL_iSetProcessPriority(50);
        set_reply(kSyntax);
        return 0;
    }
    read_arguments(a);
    if (select_and_validate(
            a, "CAM_FASTPK",
            "CAM_FASTPK ERROR: invalid filter, camera number, or exposure time.\n")) {
        fail(nullptr);
        return 0;
    }
    if (a.pattern != 0) {
        UTL_iPrintMessage("CAM_vFastPKCommand: event number must be zero.\n");
        a.pattern = 0;
    }
    list = PK_pGetEventList(0);
    const int camera = a.camera;
    const int images = a.pre + a.post;
    if (IN_Hardware.cameraControlModel == 1) {
        CAM_Table.cameraControlMode = 3;
        const int armed = LVCamDrvSetTriggerMode(camera, 3, images);
        if (armed == -400) {
            CAM_Table.cameraControlMode = 1;
            fail("CAM_FASTPK ERROR: insufficient memory for image buffers.\n");
            return 0;
        }
        if (armed != 0) {
            fail("CAM_FASTPK ERROR: unable to set camera trigger mode.\n");
            return 0;
        }
        MIC_iLinkPciDioTriggers();
        double sweep = 0;
        LVCamDrvGetRollShtrSweepTime(camera, &sweep);
        if (CAM_Table.camera[camera - 1].cameraType == 200) sweep = 0;
        double exposure = a.exposure;
        // No filter position and no shutter are given to the sequence, since the wheel is set
        // below and the shutters are opened by hand around each series.
        MIC_iSetupEventSequence(1, &exposure, nullptr, 1, 0, 1, nullptr, nullptr, sweep);
        MIC_iStartEventSequence();
    }
    if (a.imagingLaser >= 0) {
        LASER_iSelectLaser(a.imagingLaser);
        FI_moveTirfToStop(a.imagingLaser, 0);
    } else {
        FLT_iMoveFilterWheel(FLT_EX, a.ex, 0);
    }
    FLT_iMoveFilterWheel(FLT_ND, a.nd, 0);
    FLT_iMoveFilterWheel(FLT_EM, a.em, 0);
    a.exposure = laser_scan::clamp_exposure(camera, a.exposure);
    SH_iGetActiveShutterMask(&rememberedMask);
    iCamReadoutControl(camera, 1, 0);
    iCamReadoutControl(camera, 2, 4);
    LVCamDrvSetExp(camera, &CAM_Table.frameHandle, static_cast<float>(a.exposure), 0);
    setupChanged = true;
    // Every image has its own slot: no slot is reused during the scan.
    const long long frameBytes = static_cast<long long>(laser_scan::frame_bytes(camera));
    const int bufferMb = CAM_Table.camera[camera - 1].bufferSizeMb;
    // With 2 MiB frames and a 200 MiB buffer, 100 images just fit and 101 are refused. Unlike the
    // ordinary scan, there is no fallback to cycling slots.
    if (images * frameBytes > static_cast<long long>(bufferMb) * 1048576LL) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "CAM_FASTPK ERROR: the camera memory buffer (%dMb) is too small for the "
                      "requested PK scan.\n",
                      bufferMb);
        fail(text);
        return 0;
    }
    if (!slots.allocate(static_cast<std::size_t>(images), static_cast<std::size_t>(frameBytes))) {
        fail("CAM_FASTPK ERROR: insufficient memory for image buffers.\n");
        return 0;
    }
    COM_iSendStartMarks();
    QS_iWaitForMotors(IN_Hardware.filterList.motors, IN_Hardware.filterList.count, 0, 0, 0);
    if (a.imagingLaser >= 0) FI_waitForMotors();
    if (IN_Hardware.cameraControlModel == 1) LVCamDrvStartImageGrabSequence(camera);
    // The triggers go off before the mask is opened, so that the exposures do not work the
    // shutters during the series.
    SH_iDisableCameraTriggers();
    SH_iSetActiveShutterMask(a.shutterMask);
    SH_OpenActive(0);
    PS_iEnableTriggers(0);
    PS_iStartSampling(0);
    CAM_iPrimeExposure(camera, a.exposure, 0);
    // Pre-event series: one discarded frame, then the images.
    bool go_on = true;
    // With 3 pre-event images, k = 0 is the discarded frame, whose slot -1 is never used, and k =
    // 1 to 3 fill slots 0 to 2. The discarded frame is also taken when no pre-event images are
    // wanted.
    for (int k = 0; k <= a.pre && go_on; ++k)
        go_on =
            take(k - 1, k == 0, 0, "Error collecting image.\n", "CAM_FASTPK: camera time-out.\n");
    if (go_on) {
        if (a.timeMark == 1) record_event_time(list);
        // The imaging light is off during the pulses. The pulse call gets 1 here, as this scan
        // does not hold the laser shutter open around them.
        SH_CloseActive(0);
        for (int r = 0; r < a.repeats && go_on; ++r) go_on = !pulse_aborted(a.laser, a.duration, 1);
    }
    if (go_on) {
        if (a.imagingLaser >= 0) LASER_iSelectLaser(a.imagingLaser);
        SH_OpenActive(0);
        // The pulses interrupted the series, so the camera is primed again before the frames
        // continue.
        CAM_iPrimeExposure(camera, a.exposure, 0);
        if (a.timeMark == 3 || list->eventTime < 0) record_event_time(list);
        // The slots go on after the pre-event ones: 3 before and 4 after use slots 3 to 6, and
        // slot 6 carries the completion mark.
        for (int k = 0; k < a.post && go_on; ++k)
            go_on = take(a.pre + k, false, k == a.post - 1, "CAM_SCANPK: error collecting image.\n",
                         "CAM_SCANPK: camera time-out.\n");
        // Also reached when an abort comes with the last image, as that image may already be on
        // its way from its slot.
        if (markedPending) NET_iWaitForLastChunk();
    }
    orderly_end();
    return 0;
}

// One frame back to back; `discard` reads it into the controller's image
// buffer, otherwise it is streamed from `slot`, marked with `completion`.
// False after an abort.
bool FastPkScan::take(int slot, bool discard, int completion, const char* expose_error,
                      const char* timeout_error) {
    const int camera = a.camera;
    CAM_Table.exposureStartTime = UTL_dElapsedSeconds(0);
    if (LVCamDrvExpose(camera, &CAM_Table.frameHandle, 0) != 0) UTL_iPrintError("%s", expose_error);
    if (CAM_iWaitForExposure(camera, a.exposure, 1) != 0) UTL_iPrintError("%s", timeout_error);
    PS_iReadValue(&CAM_Table.lastPhotosensorValue);
    // The discarded frame is still read out from the camera, but it is neither sent nor counted.
    if (discard) {
        float maximum = 0, minimum = 0, mean = 0;
        LVCamDrvRead(camera, &CAM_Table.frameHandle, CAM_Table.imageBuffer, &maximum, &minimum,
                     &mean, nullptr, nullptr, nullptr, 0.0f, 0.0f, 0, nullptr, 0, 0,
                     CAM_Table.camera[camera - 1].readoutTransform, nullptr, nullptr);
    } else if (laser_scan::send_image(camera, slots, static_cast<std::size_t>(slot), completion)) {
        ++streamed;
        if (completion) markedPending = true;
    }
    return !COM_iCheckAbort();
}

void FastPkScan::orderly_end() {
    const int camera = a.camera;
    stop_sequence(camera);
    // The shutters are closed with the triggers off, and only then does the old mask become active
    // and the triggers come back.
    SH_iDisableCameraTriggers();
    SH_iCloseAll();
    SH_iSetActiveShutterMask(rememberedMask);
    SH_iEnableCameraTriggers();
    COM_Reply.status = 0;
    COM_Reply.afterReply = 0;
    COM_Reply.text[0] = '\0';
    UTL_iPrintMessage("CAM_FASTPK: %d images acquired\n", streamed);
    PS_iStopSampling();
    laser_scan::send_end_mark();
    UTL_iSetProcessPriority(50);
    iCamReadoutControl(camera, 0, 0);
    LVCamDrvSetExp(camera, &CAM_Table.frameHandle,
                   static_cast<float>(CAM_Table.camera[camera - 1].exposureSeconds), 1);
    slots.release();
}

void FastPkScan::fail(const char* text) {
    if (text) set_reply(text);
    const int camera = a.camera;
    if (camera >= 1 && camera <= CAM_Table.cameraCount) stop_sequence(camera);
    UTL_iSetProcessPriority(50);
    // Also guards the camera number: the flag is set after the checks, so a refused number does
    // not reach these calls. The triggers need no restoring, as this scan turns them off after its
    // last use of `fail`.
    if (setupChanged) {
        iCamReadoutControl(camera, 0, 0);
        SH_iSetActiveShutterMask(rememberedMask);
        LVCamDrvSetExp(camera, &CAM_Table.frameHandle,
                       static_cast<float>(CAM_Table.camera[camera - 1].exposureSeconds), 1);
    }
    slots.release();
}

}  // namespace

// A new object for each command, so no counts, slots or flags carry over. The result is 0 also for
// a refused command; an error shows in the reply text and on the console.
extern "C" int CAM_vScanPKCommand() {
    PkScan scan;
    return scan.run();
}

extern "C" int CAM_vFastPKCommand() {
    FastPkScan scan;
    return scan.run();
}
