// The localization scans CAM_SCANDORVIN and CAM_SCANSAMR: argument checks,
// the camera and light-path set-up, the triggered sequence of camera control
// model 1, the depletion, activation and reporter phases with the client's
// change requests and the focus hold, and the clean-up and reply.

#include "mc770/cam_scan_dorvin.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "laser_scan.hpp"
#include "mc770/cam.h"
#include "mc770/cam_support.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/fi.h"
#include "mc770/flt.h"
#include "mc770/laser.h"
#include "mc770/lcle.h"
#include "mc770/lvcam.h"
#include "mc770/mic.h"
#include "mc770/motor.h"
#include "mc770/net.h"
#include "mc770/ps.h"
#include "mc770/qs.h"
#include "mc770/shutter.h"
#include "mc770/slio.h"

namespace {

using laser_scan::arg_double;
using laser_scan::arg_int;
using laser_scan::Slots;

// Sizes both the activation event table and the reporter channel table. Both validate() methods
// refuse a larger count before their loops write into those arrays, and the exposure and count
// arrays in SamrScan::set_up() rely on the same limit.
constexpr int kMaxEvents = 5;

// The reply text (the dispatcher sends it once the handler returns).
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Each call overwrites the whole reply, so the text that reaches the client is that of the last
// call. vsnprintf cuts a longer message to fit the buffer and still terminates it.
void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(COM_Reply.text, sizeof COM_Reply.text, format, args);
    va_end(args);
}

// A test seam: MC770_TEST_SCAN_GATE names a file holding how many
// activation events a scan may finish. Once it has finished that many, the
// scan waits before it reads the next change request, until the number grows
// or the file goes away. The wait is in real time, so a test clock stays
// where its test put it. Without the variable nothing waits.
void wait_at_gate(long finished) {
    // The variable is looked up once per process, on the first call; a later change to the
    // environment has no effect. An unset and an empty variable both give a null path.
    static const char* const path = [] {
        const char* p = std::getenv("MC770_TEST_SCAN_GATE");
        return p && *p ? p : nullptr;
    }();
    if (!path) return;
    for (;;) {
        std::FILE* f = std::fopen(path, "r");
        if (!f) return;
        long allowed = 0;
        // A file being rewritten reads empty: it allows nothing yet.
        if (std::fscanf(f, "%ld", &allowed) != 1) allowed = 0;
        std::fclose(f);
        // With 2 in the file the scan passes after its first event and holds after its second,
        // until the file reads 3 or more. The file is reopened on each round, about every 5 ms, so
        // a rewritten or removed file is noticed.
        if (finished < allowed) return;
        const timespec pause{0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

// Undoes the triggered set-up and puts the control mode back to 1, which makes a second call do
// nothing. In mode 3 the event sequence is stopped and the triggers unlinked before the camera
// stops grabbing. A set-up that has already reset the mode to 1 itself, as after the -400 result,
// therefore skips the whole stop.
void stop_sequence(int camera) {
    if (IN_Hardware.cameraControlModel != 1 || CAM_Table.cameraControlMode == 1) return;
    if (CAM_Table.cameraControlMode == 3) {
        MIC_iStopEventSequence();
        MIC_iUnlinkPciDioTriggers();
    }
    LVCamDrvStopImageGrabSequence(camera);
    CAM_Table.cameraControlMode = 1;
}

// The filter wheel and TIRF moves are started first and waited for here together. Callers need
// this between the last move and the first light or exposure, otherwise an image could be taken
// with a wheel still turning.
void wait_all_motors() {
    FI_waitForMotors();
    QS_iWaitForMotors(IN_Hardware.allList.motors, IN_Hardware.allList.count, 0, 0, 0);
}

// The longest activation pulse: the pulse is a sleep that no abort ends.
constexpr double kMaxPulseSeconds = 86400.0;

// The counts size the image storage and arm the camera for the whole scan:
// the images of a sequence and of all sequences must fit an int; `scan`
// names the command in the refusal.
bool image_counts_fit(const char* scan, long long perSequence, int sequences) {
    // A sequence count of zero or less makes the total 0, which is why the per-sequence count is
    // tested on its own as well. For example, 3,000,000 images in 1,000 sequences give
    // 3,000,000,000, above the INT_MAX of 2,147,483,647, and the scan is refused. Later products
    // of the two counts are plain int and depend on this check.
    const long long total = perSequence * (sequences > 0 ? sequences : 0);
    if (perSequence <= INT_MAX && total <= INT_MAX) return true;
    say("%s: The requested number of images %lld exceeds the maximum %d.\n", scan,
        perSequence > total ? perSequence : total, INT_MAX);
    return false;
}

// The cast drops the fraction, so a minimum of 2.7 becomes 2. The scan compares event powers with
// this value to decide whether an activation laser is opened at all.
int minimum_power(int laser) {
    return static_cast<int>(LASER_dGetMinimumPower(laser));
}

// ---- localization scan with depletion and activation pulses ----

struct ActivationEvent {
    int laser = 0;
    int power = 0;
    double duration = 0;
    int images = 0;
    int powerChanged = 0;
};

// Holds the state of one command, from the parsed arguments to the clean-up. Two flags describe
// failure and must not be mixed: status is nonzero when the scan was refused or could not be set
// up, while abort ends a scan that had already started and leaves status at 0.
class DorvinScan {
  public:
    int run();

  private:
    int status = 0;
    bool abort = false;
    // True while the activation laser stays open instead of being pulsed per event. It is set by
    // validate() for a duration below 0.0001, and change_request() can switch it on or off during
    // the scan.
    bool continuous = false;
    // Set once the camera argument has been parsed. Until then clean_up() has no camera number to
    // work with and leaves the readout mode and exposure alone.
    bool cameraRead = false;
    // Unlike the other laser fields, depletionLaser is counted from 1, and a negative value means
    // that no depletion is wanted.
    int camera = 0, depletionLaser = 0, depletionPower = 0, depletionSeconds = 0, preImages = 0;
    int imagingPower = 0, focusFrequency = 0, focusIterations = 0, imagingSource = 0;
    // laserMode selects how the imaging light is run: zero leaves it closed between exposures, any
    // other value opens it once before the sequences and keeps it as the background for the
    // activation pulses. Continuous activation needs a nonzero mode.
    int emFilter = 0, ndFilter = 0, reportMask = 0, laserMode = 0, sequences = 0, events = 0;
    double depthOfField = 0, moveThreshold = 0, exposure = 0;
    int imagingLaser = 0;
    ActivationEvent ev[kMaxEvents];
    int imagesPerSequence = 0;
    int rememberedMask = 0;
    // Tells clean_up() whether rememberedMask holds a mask to restore. A scan refused before
    // acquire() never changed the mask, and must not write the initial 0 over it.
    bool maskRemembered = false;
    Slots slots;  // one per reporter image of a pulse sequence, then the pre-sequence slot
    // The next slot to fill within the current pulse sequence. It runs on across the events and
    // returns to 0 after the last image of the sequence.
    int inSequence = 0;
    // The last pulse sequence's images may still be on their way: the drain
    // comes before the first slot is rewritten.
    bool drainPending = false;
    long finishedEvents = 0;  // activation events of this scan so far

    bool validate();
    bool set_up();
    void acquire();
    bool image(int slot, int completion, int s, int i, int r);
    void change_request(int current);
    void clean_up();
};

// Shutters are closed before the arguments are even read, so the checks and the set-up run in the
// dark. clean_up() follows in every case, also after a refusal, because it sends the end mark as
// well as restoring the hardware. An aborted scan returns 0, since abort does not alter status.
int DorvinScan::run() {
    SH_iCloseAll();
    if (validate() && set_up()) acquire();
    clean_up();
    return status;
}

bool DorvinScan::validate() {
    // Starts as a refusal and becomes 0 only at the end, when the last check has passed, so that
    // no early return needs to set it.
    status = -1;
    const int lasers = LASER_iGetNumLasers();
    const int exFilters = laser_scan::filters_of(FLT_EX);
    // The checks sit in a lambda so that each refusal can leave at once and still reach the
    // control mode assignment that follows it. The order matters to the client: the first failing
    // argument decides the message.
    bool ok = [&] {
        if (COM_Command.argCount < 22) {
            say("SCANDORVIN: Syntax error, not enough arguments (%d,%d).\n", COM_Command.argCount,
                22);
            return false;
        }
        if (!LASER_iIsKbw2Chassis()) {
            say("SCANDORVIN: configured laser model does not support concurrent lasers.\n");
            return false;
        }
        if (arg_int(0, &camera)) {
            say("SCANDORVIN: Unable to determine the requested camera ID.\n");
            return false;
        }
        cameraRead = true;
        if (arg_int(1, &depletionLaser)) {
            say("SCANDORVIN: Unable to determine the depletion laser ID.\n");
            return false;
        }
        // Zero is refused, 1 to the number of lasers names a laser, and negative values pass as a
        // request for no depletion. The readiness check after this subtracts 1 because the
        // driver's index starts at 0.
        if (depletionLaser == 0 || depletionLaser > lasers) {
            say("SCANDORVIN: Requested depletion laser ID %d is invalid.\n", depletionLaser);
            return false;
        }
        if (depletionLaser > 0 && !LASER_iLaserReady(depletionLaser - 1)) {
            say("SCANDORVIN: requested depletion laser %d is not at ready status.\n",
                depletionLaser);
            return false;
        }
        if (arg_int(2, &depletionPower)) {
            say("SCANDORVIN: Unable to determine the depletion laser power.\n");
            return false;
        }
        if (depletionPower > 100 || depletionPower < 0) {
            say("SCANDORVIN: Requested depletion laser power %d%% is invalid.\n", depletionPower);
            return false;
        }
        if (arg_int(3, &depletionSeconds)) {
            say("SCANDORVIN: Unable to determine the depletion event duration.\n");
            return false;
        }
        if (arg_int(4, &preImages)) {
            say("SCANDORVIN: Unable to determine the number of pre-sequence images.\n");
            return false;
        }
        if (arg_int(5, &imagingPower)) {
            say("SCANDORVIN: Unable to determine the depletion settling time.\n");
            return false;
        }
        if (arg_int(6, &focusFrequency)) {
            say("SCANDORVIN: Unable to determine the requested focus frequency.\n");
            return false;
        }
        if (focusFrequency > 0 && !SLIO_IsConfigured()) {
            say("SCANDORVIN: Steadyline has not been configured for this system.\n");
            return false;
        }
        if (arg_double(7, &depthOfField)) {
            say("SCANDORVIN: Unable to retrieve the objective depth of field.\n");
            return false;
        }
        if (arg_double(8, &moveThreshold)) {
            say("SCANDORVIN: Unable to determine the requested focus move threshold.\n");
            return false;
        }
        if (arg_int(9, &focusIterations)) {
            say("SCANDORVIN: Unable to determine the requested focus maximum iterations.\n");
            return false;
        }
        if (arg_int(10, &imagingSource)) {
            say("SCANDORVIN: Unable to determine the requested imaging laser.\n");
            return false;
        }
        if (arg_int(11, &emFilter)) {
            say("SCANDORVIN: Unable to determine the requested report image EM filter ID.\n");
            return false;
        }
        if (emFilter < 0 || emFilter >= laser_scan::filters_of(FLT_EM)) {
            say("SCANDORVIN: Requested report image EM filter %d is invalid.\n", emFilter);
            return false;
        }
        if (arg_int(12, &ndFilter)) {
            say("SCANDORVIN: Unable to determine the requested report image ND filter ID.\n");
            return false;
        }
        if (ndFilter < 0 || ndFilter >= laser_scan::filters_of(FLT_ND)) {
            say("SCANDORVIN: Requested report image ND filter %d is invalid.\n", ndFilter);
            return false;
        }
        if (arg_double(13, &exposure)) {
            say("SCANDORVIN: Unable to determine the requested report image exposure.\n");
            return false;
        }
        if (arg_int(14, &reportMask)) {
            say("SCANDORVIN: Unable to determine the requested report image shutter mask.\n");
            return false;
        }
        if (arg_int(15, &laserMode)) {
            say("SCANDORVIN: Unable to determine the requested imaging laser mode.\n");
            return false;
        }
        if (arg_int(16, &sequences)) {
            say("SCANDORVIN: Unable to determine the requested number of pulse sequences.\n");
            return false;
        }
        if (arg_int(17, &events)) {
            say("SCANDORVIN: Unable to determine the requested number of activations in a pulse "
                "sequence.\n");
            return false;
        }
        // Must come before the loop, which writes ev[i] for each i below events.
        if (events > kMaxEvents) {
            say("SCANDORVIN: The requested number of activation events %d exceeds the maximum "
                "%d.\n",
                events, kMaxEvents);
            return false;
        }
        long long perSequence = 0;
        for (int i = 0; i < events; ++i) {
            ActivationEvent& e = ev[i];
            // Each event takes four arguments from index 18 on: source, power, duration, images.
            // Event 0 uses 18 to 21 and event 1 uses 22 to 25, so 22 arguments are just enough for
            // a single event.
            const int base = 18 + 4 * i;
            int source = 0;
            if (arg_int(base, &source)) {
                say("SCANDORVIN: Unable to determine activation event %d channel.\n", i);
                return false;
            }
            if (arg_int(base + 1, &e.power)) {
                say("SCANDORVIN: Unable to determine activation event %d power.\n", i);
                return false;
            }
            if (e.power > 100 || e.power < 0) {
                say("SCANDORVIN: Requested activation power level %d%% is invalid.\n", e.power);
                return false;
            }
            if (arg_double(base + 2, &e.duration)) {
                say("SCANDORVIN: Unable to determine activation event %d duration.\n", i);
                return false;
            }
            if (e.duration > kMaxPulseSeconds) {
                say("SCANDORVIN: Requested activation event %d duration %g s exceeds the maximum "
                    "%g s.\n",
                    i, e.duration, kMaxPulseSeconds);
                return false;
            }
            // A laser that stays open cannot alternate with the pulses of other events, so a
            // near-zero or negative duration is accepted only when the sequence has one event.
            if (e.duration < 0.0001 && events > 1) {
                say("SCANDORVIN: Requested continuous activation is only valid for single event "
                    "sequences.\n");
                return false;
            }
            if (arg_int(base + 3, &e.images)) {
                say("SCANDORVIN: Unable to determine activation event %d number of reporter "
                    "images.\n",
                    i);
                return false;
            }
            // Source numbers count the excitation filters first and the lasers after them. With 6
            // filters, source 8 is laser index 2; a source below 6 gives a negative index and is
            // refused by the next check.
            e.laser = source - exFilters;
            if (e.laser < 0 || e.laser >= lasers) {
                say("SCANDORVIN: Requested activation event %d laser %d is invalid.\n", i, e.laser);
                return false;
            }
            if (!LASER_iLaserReady(e.laser)) {
                say("SCANDORVIN: Requested activation laser %d is not ready.\n", e.laser + 1);
                return false;
            }
            if (e.duration < 0.0001) continuous = true;
            if (continuous && laserMode == 0) {
                say("SCANDORVIN: Requested continuous activation is not supported without "
                    "continuous imaging laser.\n");
                return false;
            }
            // A negative image count adds nothing here, and the image loop in acquire() likewise
            // runs zero times for it, so the sum agrees with the images really taken. The sum is
            // 64 bits wide so that adding several large counts cannot overflow before the limit is
            // tested.
            if (e.images > 0) perSequence += e.images;
        }
        if (!image_counts_fit("SCANDORVIN", perSequence, sequences)) return false;
        imagesPerSequence = static_cast<int>(perSequence);
        // A negative event count skips the loop above and is refused here, with an empty reply
        // text. Zero events are allowed: the scan then does the depletion and the pre-sequence
        // images only.
        if (events < 0) {
            COM_Reply.text[0] = '\0';
            return false;
        }
        return true;
    }();
    // Done for refused scans too. clean_up() then finds mode 3 and takes the full stop path in
    // stop_sequence(), which sets the mode back to 1.
    if (IN_Hardware.cameraControlModel == 1) CAM_Table.cameraControlMode = 3;
    if (!ok) return false;
    // Uses the same numbering as the activation sources: filters first, then lasers. This scan
    // images with a laser only, so a filter number is refused, and so is a shutter mask that does
    // not include the laser shutter.
    imagingLaser = imagingSource - exFilters;
    if (imagingLaser < 0 || imagingLaser >= lasers) {
        say("SCANDORVIN: requested imaging laser %d is invalid.\n", imagingLaser + 1);
        return false;
    }
    if (!LASER_iLaserReady(imagingLaser)) {
        say("SCANDORVIN: requested imaging laser %d is not at ready status.\n", imagingLaser + 1);
        return false;
    }
    if (!SH_iMaskIncludesLaserShutter(reportMask)) {
        say("SCANDORVIN: requested imaging shutter mask mismatched for laser imaging (%d).\n",
            reportMask);
        return false;
    }
    status = 0;
    return true;
}

// Prepares lasers, filters, camera, image storage and focus. Only a failed activation power
// returns at once. After that, a failed step still lets the storage and focus steps run, each
// failure overwrites the reply text, and status decides at the end.
bool DorvinScan::set_up() {
    for (int i = 0; i < events; ++i)
        if (LASER_iSetPower(ev[i].laser, ev[i].power) != 0) {
            COM_Reply.text[0] = '\0';
            status = -1;
            return false;
        }
    LASER_iSetActiveLaser(imagingLaser);
    if (FI_getCapability(3)) FI_moveTirfToStop(imagingLaser, 0);
    UTL_iPrintMessage("SCANDORVIN: total number of requested images is %d.\n",
                      sequences * imagesPerSequence);
    FLT_iMoveFilterWheel(FLT_EM, emFilter, 0);
    FLT_iMoveFilterWheel(FLT_ND, ndFilter, 0);
    wait_all_motors();
    // A chain in which each step runs only if the one before it succeeded, so the camera is
    // configured only after its readout mode has been set. The mask read here serves as a check
    // and is not kept; acquire() reads it again to restore it later.
    int mask = 0;
    if (SH_iGetActiveShutterMask(&mask) != 0) {
        say("SCANDORVIN: unable to retrieve current shutter flags.\n");
        status = -1;
    } else if (iCamReadoutControl(camera, 1, 0) != 0) {
        say("SCANDORVIN: unable to retrieve current camera readout mode.\n");
        status = -1;
    } else if (iCamReadoutControl(camera, 2, 3) != 0) {
        say("SCANDORVIN: unable to set camera readout mode.\n");
        status = -1;
    } else {
        const CameraEntry& c = CAM_Table.camera[camera - 1];
        if (LVCamDrvConfig(camera, &CAM_Table.frameHandle, c.readoutSizeX, c.readoutSizeY,
                           c.skipColumns, c.skipRows, c.hwBinX, c.hwBinY, c.roiLocation,
                           static_cast<float>(exposure)) != 0) {
            say("SCANDORVIN: error encountered configuring camera.\n");
            status = -1;
        }
    }
    if (camera >= 1 && camera <= CAM_MAX_CAMERAS) {
        CAM_Table.camera[camera - 1].exposureSeconds = exposure;
        // The extra slot belongs to the pre-sequence images. With 12 images per sequence there are
        // 13 slots: 0 to 11 for the sequence and 12 for the pre-sequence. One sequence's worth is
        // enough because the slots are reused for each sequence.
        if (!slots.allocate(static_cast<std::size_t>(imagesPerSequence) + 1,
                            laser_scan::frame_bytes(camera))) {
            // Saved before say() is called, because the formatting and printing may change errno.
            const int code = errno;
            say("SCANDORVIN ERROR: insufficient memory for image buffers (%d).\n", code);
            UTL_iPrintError("%s", COM_Reply.text);
            status = -1;
        }
    }
    if (focusFrequency > 0 && SLIO_Set(0, depthOfField, 0) != 0) {
        say("SCANDORVIN ERROR: unable to create Steadyline calibration.\n");
        UTL_iPrintError("%s", COM_Reply.text);
        status = -1;
    }
    return status == 0;
}

// One image into `slot`; false (with the message written and printed) when
// the exposure failed.
bool DorvinScan::image(int slot, int completion, int s, int i, int r) {
    CAM_Table.exposureStartTime = UTL_dElapsedSeconds(0);
    PS_iReset();
    const bool pre = s < 0;
    if (LVCamDrvExpose(camera, &CAM_Table.frameHandle, 0) != 0) {
        if (pre)
            say("SCANDORVIN: error during pre-sequence image exposure %d.\n", r);
        else
            say("SCANDORVIN: error during image exposure (%d,%d,%d).\n", s, i, r);
        UTL_iPrintError("%s", COM_Reply.text);
        abort = true;
        return false;
    }
    if (CAM_iWaitForExposure(camera, exposure, 1) != 0) {
        if (pre)
            say("SCANDORVIN: camera time-out during pre-sequence image exposure %d.\n", r);
        else
            say("SCANDORVIN: camera time-out during image exposure (%d,%d,%d).\n", s, i, r);
        UTL_iPrintError("%s", COM_Reply.text);
        abort = true;
        return false;
    }
    CAM_Table.lastPhotosensorValue = PS_dReadChannel(pre ? 0 : 1);
    // The camera exposed while the previous sequence was being sent; its
    // slots are free once the network has taken everything.
    if (drainPending) {
        NET_iWaitForLastChunk();
        drainPending = false;
    }
    laser_scan::send_image(camera, slots, static_cast<std::size_t>(slot), completion);
    return true;
}

// Runs the phases in order: depletion, imaging light, pre-sequence images, arming of the triggered
// sequence, then the pulse sequences. Most failures only set abort, which the loops test before
// each round, so control reaches the end of the method and clean_up() handles the rest.
void DorvinScan::acquire() {
    COM_iSendStartMarks();
    PS_iEnableTriggers(0);
    PS_iStartSampling(0);
    UTL_iSetProcessPriority(100);
    // Depletion.
    if (depletionLaser >= 1) {
        UTL_iPrintMessage(" - Starting fluorophore depletion.\n");
        bool failed = FI_getCapability(3) && FI_moveTirfToStop(imagingLaser, 1) != 0;
        failed = failed || LASER_iSetPower(imagingLaser, depletionPower) != 0;
        failed = failed || LASER_iWaitForLaserReady(imagingLaser, -1.0) != 0;
        failed = failed || LASER_iPulse(imagingLaser, depletionSeconds, 1, 0.0, 0) != 0;
        if (failed) abort = true;
        UTL_iPrintMessage(" - Fluorophore depletion finished.\n");
    } else {
        UTL_iPrintMessage(" - Fluorophore depletion was not requested.\n");
    }
    // Imaging illumination.
    SH_iGetActiveShutterMask(&rememberedMask);
    maskRemembered = true;
    SH_iSetActiveShutterMask(reportMask);
    // In this mode the imaging light is opened once, here, and stays on through the sequences. The
    // pulse code returns to it with SH_OpenActive() instead of closing everything.
    if (laserMode != 0) {
        SH_iDisableCameraTriggers();
        SH_OpenActive(0);
    }
    if (LASER_iSetPower(imagingLaser, imagingPower) != 0 ||
        LASER_iWaitForLaserReady(imagingLaser, -1.0) != 0)
        abort = true;
    UTL_iPrintMessage(" - Starting activation sequences.\n");
    // Pre-sequence images, each sent before the next.
    const int preSlot = imagesPerSequence;
    for (int k = 0; k < preImages && !abort; ++k)
        if (image(preSlot, 1, -1, 0, k)) NET_iWaitForLastChunk();
    // Triggered sequence.
    if (IN_Hardware.cameraControlModel == 1 && CAM_Table.cameraControlMode == 3) {
        SH_iDisableCameraTriggers();
        // Armed only after the pre-sequence images, which are not part of the count given to the
        // camera. The product fits an int because validate() has checked it.
        const int armed = LVCamDrvSetTriggerMode(camera, 3, sequences * imagesPerSequence);
        if (armed != 0) {
            if (armed == -400) {
                say("SCANDORVIN ERROR: insufficient memory for image buffers.\n");
                // With this result the mode goes back to 1, and stop_sequence() then has nothing
                // to stop. Other arming failures leave mode 3 in place, so the clean-up still
                // stops the sequence.
                CAM_Table.cameraControlMode = 1;
            } else {
                say("SCANDORVIN ERROR: unable to set camera trigger mode.\n");
            }
            UTL_iPrintError("%s", COM_Reply.text);
            abort = true;
        } else {
            // The order is fixed: link the triggers, describe the sequence, start it, and only
            // then let the camera grab. The sweep time and the shutter must be known before the
            // description is passed on.
            MIC_iLinkPciDioTriggers();
            double sweep = 0;
            LVCamDrvGetRollShtrSweepTime(camera, &sweep);
            int shutter = 0;
            if (laserMode != 0) {
                // With the light permanently on, cameras of type 200 are given a sweep time of 0.
                // With a shutter per exposure the measured time is kept, and the first shutter of
                // the reporter mask is passed along.
                if (CAM_Table.camera[camera - 1].cameraType == 200) sweep = 0;
            } else {
                shutter = SH_iGetFirstShutterIdInMask(reportMask);
            }
            double exposures[1] = {exposure};
            // A single exposure time covers the whole sequence, since the reporter images of this
            // scan share one setting. The repeat count is therefore the number of images per
            // sequence.
            MIC_iSetupEventSequence(1, exposures, nullptr, imagesPerSequence, 1, 1, nullptr,
                                    &shutter, sweep);
            MIC_iStartEventSequence();
            LVCamDrvStartImageGrabSequence(camera);
        }
    }
    // Continuous activation.
    if (continuous && ev[0].power >= minimum_power(ev[0].laser) &&
        LASER_iOpen2ndShutter(ev[0].laser, 1) != 0)
        abort = true;
    // Pulse sequences.
    for (int s = 0; s < sequences && !abort; ++s) {
        // With a frequency of 10 the focus is corrected before sequences 10, 20 and so on, counted
        // from 0, and not before the first, which follows the calibration made in set_up(). A zero
        // or negative frequency turns this off and also keeps the modulo away from a zero divisor.
        if (focusFrequency > 0 && s > 0 && s % focusFrequency == 0 &&
            SLIO_Maintain(0, moveThreshold, focusIterations, moveThreshold, 0) != 0) {
            say("SCANDORVIN: Steadyline maintenance failed (%d).\n", s);
            UTL_iPrintError("%s", COM_Reply.text);
            abort = true;
        }
        for (int i = 0; i < events && !abort; ++i) {
            ActivationEvent& e = ev[i];
            const int minimum = minimum_power(e.laser);
            // A changed power is sent to the laser when its own event comes round, not when the
            // request arrives, so a request for event 3 made after event 0 waits until then. In
            // continuous mode the light path has to follow as well: below the minimum only the
            // imaging light is opened, otherwise the activation laser is opened with it.
            if (e.powerChanged) {
                if (LASER_iSetPower(e.laser, e.power) != 0) abort = true;
                if (continuous) {
                    if (e.power < minimum)
                        SH_OpenActive(0);
                    else if (LASER_iOpen2ndShutter(e.laser, 1) != 0)
                        abort = true;
                }
                e.powerChanged = 0;
            }
            // An event below the minimum power skips the pulse and its waiting time too, and goes
            // straight on to its images. After a pulse, the imaging light is restored if it is
            // meant to stay on; otherwise the activation shutter is closed.
            if (!continuous && e.power >= minimum) {
                if (LASER_iOpen2ndShutter(e.laser, laserMode == 0 ? 0 : 1) != 0) abort = true;
                UTL_iSleepSeconds(e.duration);
                if (laserMode != 0)
                    SH_OpenActive(0);
                else
                    LASER_iClose2ndShutter(e.laser);
            }
            for (int r = 0; r < e.images && !abort; ++r) {
                // Slots run on through the events of a sequence. If two events take 3 and 2
                // images, the first fills slots 0 to 2 and the second 3 and 4; the image in slot 4
                // is the last and is sent with completion 1.
                const int slot = inSequence++;
                const bool last = inSequence == imagesPerSequence;
                if (!image(slot, last ? 1 : 0, s, i, r)) break;
                // The wait for the network is left to the next image, or to the end of the method
                // if no further image follows, so that the next pulse is not held up by the
                // transfer.
                if (last) {
                    drainPending = true;
                    inSequence = 0;
                }
            }
            // Change requests are read once per finished event, also for events without images. An
            // event cut short by a failure is not counted and reads no request.
            if (!abort) {
                wait_at_gate(++finishedEvents);
                change_request(i);
            }
        }
    }
    // Covers the last sequence, after which no further image comes to do the waiting.
    if (drainPending) NET_iWaitForLastChunk();
    drainPending = false;
}

// Reads one change request between events: "A" event index and power, "D"
// event index and duration in 100 µs, or an abort.
void DorvinScan::change_request(int current) {
    char code = '\n';
    int index = -1, value = -1;
    if (COM_iCheckAbortOrAdjust(&code, &index, &value) < 0) {
        abort = true;
        return;
    }
    if (code == 'A') {
        if (index < 0 || index >= events) {
            UTL_iPrintError(" - power change request event index %d is invalid.\n", index);
            abort = true;
        } else if (value > 100) {
            UTL_iPrintError(" - power change request %d is invalid.\n", value);
            abort = true;
        } else {
            // Only the table is changed here; the flag makes acquire() pass the power to the laser
            // at the start of that event.
            ev[index].power = value;
            UTL_iPrintMessage(" - adjusting activation channel %d to new %d percent power.\n",
                              index, value);
            ev[index].powerChanged = 1;
        }
    } else if (code == 'D') {
        if (index < 0 || index >= events) {
            UTL_iPrintError(" - duration change request event index %d is invalid.\n", index);
            abort = true;
        } else if (value > 9999 || value < 0) {
            UTL_iPrintError(" - duration change request %d \xB5sec is invalid.\n", value);
            abort = true;
        } else if (value == 0 && laserMode != 0) {
            // A duration of 0 with permanent imaging light switches to continuous activation at
            // once, using the laser of the event just finished. The stored duration is left as it
            // was. With laserMode 0 the same value falls through to the branch below and becomes a
            // pulse of zero length.
            continuous = true;
            const ActivationEvent& e = ev[current];
            if (e.power >= minimum_power(e.laser) && LASER_iOpen2ndShutter(e.laser, 1) != 0)
                abort = true;
        } else {
            // The request counts in units of 100 µs, so 2500 becomes 0.25 s and the largest
            // accepted value, 9999, becomes 0.9999 s.
            ev[index].duration = value / 10000.0;
            UTL_iPrintMessage(" - adjusting activation channel %d to new %.4f sec duration.\n",
                              index, ev[index].duration);
            // A real duration ends continuous activation: the path returns to the imaging light
            // now, and the next event is pulsed again.
            if (continuous) {
                continuous = false;
                if (laserMode != 0)
                    SH_OpenActive(0);
                else
                    LASER_iClose2ndShutter(ev[current].laser);
            }
        }
    }
}

// Reached from every outcome, including a refusal before the hardware was touched. Light goes off
// first, and only then are the mask, the triggers, the camera and the priority put back, so no
// change of mask can expose the sample.
void DorvinScan::clean_up() {
    LCLE_iDisableAllChannels();
    SH_iCloseAll();
    if (maskRemembered) SH_iSetActiveShutterMask(rememberedMask);
    SH_iEnableCameraTriggers();
    stop_sequence(camera);
    if (cameraRead) {
        iCamReadoutControl(camera, 0, 0);
        LVCamDrvSetExp(camera, &CAM_Table.frameHandle, 0.01f, 0);
    }
    PS_iStopSampling();
    UTL_iSetProcessPriority(50);
    // Three endings: a refused or failed set-up prints the reply text already written, a stopped
    // scan sends the abort marker, and a completed one clears the reply. The end mark follows in
    // all three, so the client can rely on it to close the transfer.
    if (status != 0) {
        UTL_iPrintError("%s", COM_Reply.text);
    } else if (abort) {
        COM_iSendAbortMarker();
    } else {
        COM_Reply.status = 0;
        COM_Reply.text[0] = '\0';
    }
    laser_scan::send_end_mark();
    // The slots are released once every image queued from them has gone.
    slots.release();
}

// ---- activation and reporter scan ----

struct ReporterChannel {
    int source = 0;
    int laser = -1;  // -1: a lamp source
    int em = 0, nd = 0;
    double exposure = 0;
    int mask = 0;
    int images = 0;
};

// Holds the state of one scan that alternates a single activation pulse with up to kMaxEvents
// reporter channels, each with its own light source, filters, exposure and shutter mask. Here
// status covers refusal and set-up, and acquire() runs only while it is 0; abort stops a running
// scan.
class SamrScan {
  public:
    int run();

  private:
    int status = 0;
    bool abort = false;
    bool cameraRead = false;
    int camera = 0, focusFrequency = 0, focusIterations = 0, sequences = 0;
    int activationSource = 0, activationNd = 0, activationMask = 0, channels = 0;
    int activationLaser = -1;
    double depthOfField = 0, moveThreshold = 0, activationSeconds = 0;
    ReporterChannel ch[kMaxEvents];
    int imagesPerSequence = 0;
    int cycleImages = 0;  // images between two drains of the storage
    Slots slots;

    bool validate();
    void set_up();
    void apply_source(int source, int laser);
    void acquire();
    void clean_up();
};

// set_up() returns nothing and reports through status, which is why status is tested before
// acquire(). clean_up() runs whatever happened before.
int SamrScan::run() {
    if (validate()) set_up();
    if (status == 0) acquire();
    clean_up();
    return status;
}

bool SamrScan::validate() {
    status = -1;
    const int lasers = LASER_iGetNumLasers();
    const int exFilters = laser_scan::filters_of(FLT_EX);
    const int emFilters = laser_scan::filters_of(FLT_EM);
    const int ndFilters = laser_scan::filters_of(FLT_ND);
    // Counts uses, not distinct lasers: two reporter channels on the same laser add 2, and a laser
    // for activation adds 1 more. Any total above 1 needs the chassis that supports concurrent
    // lasers.
    int lasersInUse = 0;
    bool ok = [&] {
        if (COM_Command.argCount < 15) {
            say("SCANSAMR: Syntax error, not enough arguments (%d,%d).\n", COM_Command.argCount,
                15);
            return false;
        }
        if (arg_int(0, &camera)) {
            say("SCANSAMR: Unable to determine the requested camera ID.\n");
            return false;
        }
        cameraRead = true;
        if (arg_int(1, &focusFrequency)) {
            say("SCANSAMR: Unable to determine the requested focus frequency.\n");
            return false;
        }
        if (focusFrequency > 0 && !SLIO_IsConfigured()) {
            say("SCANSAMR: Steadyline has not been configured for this system.\n");
            return false;
        }
        if (arg_double(2, &depthOfField)) {
            say("SCANSAMR: Unable to retrieve the objective depth of field.\n");
            return false;
        }
        if (arg_double(3, &moveThreshold)) {
            say("SCANSAMR: Unable to determine the requested focus move threshold.\n");
            return false;
        }
        if (arg_int(4, &focusIterations)) {
            say("SCANSAMR: Unable to determine the requested focus maximum iterations.\n");
            return false;
        }
        if (arg_int(5, &sequences)) {
            say("SCANSAMR: Unable to determine the requested number of activation sequences.\n");
            return false;
        }
        if (arg_int(6, &activationSource)) {
            say("SCANSAMR: Unable to determine the requested activation EX source.\n");
            return false;
        }
        if (arg_int(7, &activationNd)) {
            say("SCANSAMR: Unable to determine the requested activation ND filter ID.\n");
            return false;
        }
        if (activationNd < 0 || activationNd >= ndFilters) {
            say("SCANSAMR: Requested report image ND filter %d is invalid.\n", activationNd);
            return false;
        }
        if (arg_double(8, &activationSeconds)) {
            say("SCANSAMR: Unable to determine the requested activation pulse duration.\n");
            return false;
        }
        if (activationSeconds > kMaxPulseSeconds) {
            say("SCANSAMR: Requested activation pulse duration %g s exceeds the maximum %g s.\n",
                activationSeconds, kMaxPulseSeconds);
            return false;
        }
        if (arg_int(9, &activationMask)) {
            say("SCANSAMR: Unable to determine the requested activation shutter mask.\n");
            return false;
        }
        if (arg_int(10, &channels)) {
            say("SCANSAMR: Unable to determine the requested number of reporter channels.\n");
            return false;
        }
        if (channels > kMaxEvents) {
            say("SCANSAMR: The requested number of reporter channels %d exceeds the maximum "
                "%d.\n",
                channels, kMaxEvents);
            return false;
        }
        long long perSequence = 0;
        for (int c = 0; c < channels; ++c) {
            ReporterChannel& r = ch[c];
            // Each channel takes six arguments from index 11 on: source, emission filter, neutral
            // density filter, exposure, mask, images. Channel 0 uses 11 to 16 and channel 2 uses
            // 23 to 28.
            const int base = 11 + 6 * c;
            if (arg_int(base, &r.source)) {
                say("SCANSAMR: Unable to determine reporter channel %d excitation ID.\n", c);
                return false;
            }
            if (arg_int(base + 1, &r.em)) {
                say("SCANSAMR: Unable to determine reporter channel %d emission ID.\n", c);
                return false;
            }
            if (r.em < 0 || r.em >= emFilters) {
                say("SCANSAMR: Requested reporter channel %d EM filter %d is invalid.\n", c, r.em);
                return false;
            }
            if (arg_int(base + 2, &r.nd)) {
                say("SCANSAMR: Unable to determine reporter channel %d neutral density ID.\n", c);
                return false;
            }
            if (r.nd < 0 || r.nd >= ndFilters) {
                say("SCANSAMR: Requested reporter channel %d ND filter %d is invalid.\n", c, r.nd);
                return false;
            }
            if (arg_double(base + 3, &r.exposure)) {
                say("SCANSAMR: Unable to determine activation event %d duration.\n", c);
                return false;
            }
            if (arg_int(base + 4, &r.mask)) {
                say("SCANSAMR: Unable to determine reporter channel %d shutter mask.\n", c);
                return false;
            }
            if (arg_int(base + 5, &r.images)) {
                say("SCANSAMR: Unable to determine reporter channel %d number of images.\n", c);
                return false;
            }
            if (r.source < 0) {
                say("SCANSAMR: requested reporter %d EX source is invalid (%d).\n", c, r.source);
                return false;
            }
            // With 6 excitation filters, source 5 is the last filter and source 6 is laser 0. Only
            // laser sources need the laser shutter in their mask and a ready laser; for a filter,
            // laser stays at -1.
            if (r.source >= exFilters) {
                r.laser = r.source - exFilters;
                if (r.laser >= lasers) {
                    say("SCANSAMR: requested reporter %d EX source is invalid (%d).\n", c,
                        r.source);
                    return false;
                }
                ++lasersInUse;
                if (!SH_iMaskIncludesLaserShutter(r.mask)) {
                    say("SCANSAMR: requested reporter %d shutter mask mismatched for laser "
                        "imaging (%d).\n",
                        c, r.mask);
                    return false;
                }
                if (!LASER_iLaserReady(r.laser)) {
                    say("SCANSAMR: requested activation laser %d is not at ready status.\n",
                        r.laser + 1);
                    return false;
                }
            }
            if (r.images > 0) perSequence += r.images;
        }
        if (!image_counts_fit("SCANSAMR", perSequence, sequences)) return false;
        imagesPerSequence = static_cast<int>(perSequence);
        // A bad activation source is noted and not returned at once, so the chassis check below
        // still runs. If both fail, the chassis message replaces the activation message.
        bool activationOk = true;
        if (activationSource < 0) {
            say("SCANSAMR: requested activation EX source is invalid (%d).\n", activationSource);
            activationOk = false;
        } else if (activationSource >= exFilters) {
            activationLaser = activationSource - exFilters;
            if (activationLaser >= lasers) {
                say("SCANSAMR: requested activation EX source is invalid (%d).\n",
                    activationSource);
                activationOk = false;
            } else {
                ++lasersInUse;
                if (!LASER_iLaserReady(activationLaser)) {
                    say("SCANSAMR: requested activation laser %d is not at ready status.\n",
                        activationLaser + 1);
                    activationOk = false;
                } else if (!SH_iMaskIncludesLaserShutter(activationMask)) {
                    say("SCANSAMR: requested imaging shutter mask mismatched for laser imaging "
                        "(%d).\n",
                        activationMask);
                    activationOk = false;
                }
            }
        }
        if (lasersInUse > 1 && !LASER_iIsKbw2Chassis()) {
            say("SCANSAMR: configured laser model does not support concurrent lasers.\n");
            return false;
        }
        if (!activationOk) return false;
        if (channels < 0) {
            COM_Reply.text[0] = '\0';
            return false;
        }
        return true;
    }();
    if (ok) status = 0;
    return ok;
}

// Selects the light for the activation or for a reporter channel. A negative laser index means a
// lamp, chosen through the excitation filter wheel. The moves are only started; acquire() calls
// wait_all_motors() before it opens a shutter.
void SamrScan::apply_source(int source, int laser) {
    if (laser >= 0) {
        LASER_iSetActiveLaser(laser);
        if (FI_getCapability(3)) FI_moveTirfToStop(laser, 0);
    } else {
        FLT_iMoveFilterWheel(FLT_EX, source, 0);
    }
}

// The set-up runs every step; a later failure's message replaces an earlier
// one.
void SamrScan::set_up() {
    // Keeps the code of the first failure, while the reply text is overwritten by each later one.
    // After two failures the returned status and the message can therefore belong to different
    // steps.
    auto failed = [&](int code) {
        if (status == 0) status = code;
    };
    UTL_iPrintMessage("SCANSAMR: total number of requested images is %d.\n",
                      sequences * imagesPerSequence);
    // Here the camera is armed and the event sequence started during set-up, while the image grab
    // itself starts in acquire(). If a later step fails, acquire() is skipped and clean_up() stops
    // what was started.
    if (IN_Hardware.cameraControlModel == 1) {
        CAM_Table.cameraControlMode = 3;
        const int armed = LVCamDrvSetTriggerMode(camera, 3, sequences * imagesPerSequence);
        if (armed != 0) {
            if (armed == -400) {
                say("SCANSAMR: insufficient memory for image buffers.\n");
                CAM_Table.cameraControlMode = 1;
            } else {
                say("SCANSAMR: unable to set camera trigger mode.\n");
            }
            UTL_iPrintError("%s", COM_Reply.text);
            abort = true;
            failed(armed);
        } else {
            MIC_iLinkPciDioTriggers();
            double sweep = 0;
            LVCamDrvGetRollShtrSweepTime(camera, &sweep);
            if (camera >= 1 && camera <= CAM_MAX_CAMERAS &&
                CAM_Table.camera[camera - 1].cameraType == 200)
                sweep = 0;
            double exposures[kMaxEvents];
            int counts[kMaxEvents];
            // Unlike the other scan, each channel brings its own exposure and image count, so both
            // are handed over as arrays. The channel count has been checked to lie between 0 and
            // kMaxEvents, which keeps the index inside them.
            for (int c = 0; c < channels; ++c) {
                exposures[c] = ch[c].exposure;
                counts[c] = ch[c].images;
            }
            MIC_iSetupEventSequence(channels, exposures, nullptr, 1, 0, 3, counts, nullptr, sweep);
            MIC_iStartEventSequence();
        }
    }
    apply_source(activationSource, activationLaser);
    FLT_iMoveFilterWheel(FLT_ND, activationNd, 0);
    int mask = 0;
    if (SH_iGetActiveShutterMask(&mask) != 0) {
        say("SCANSAMR: unable to retrieve current shutter flags.\n");
        failed(-1);
    } else if (iCamReadoutControl(camera, 1, 0) != 0) {
        say("SCANSAMR: unable to retrieve current camera readout mode.\n");
        failed(-1);
    } else if (iCamReadoutControl(camera, 2, 3) != 0) {
        say("SCANSAMR: unable to set camera readout mode.\n");
        failed(-1);
    }
    if (camera >= 1 && camera <= CAM_MAX_CAMERAS) {
        // Channels without images need no storage: every sequence fits.
        const long long frame = static_cast<long long>(laser_scan::frame_bytes(camera));
        // Storage is planned in whole sequences. With 8 MB frames and 3 images a sequence takes 24
        // MB, and a 100 MB camera buffer fits 4. For 10 sequences, 12 slots are allocated and the
        // storage is drained after each 12th image.
        const long long sequenceBytes = frame * imagesPerSequence;
        const int bufferMb = CAM_Table.camera[camera - 1].bufferSizeMb;
        long long fit = sequenceBytes > 0
                            ? static_cast<long long>(bufferMb) * 1048576LL / sequenceBytes
                            : sequences;
        if (sequenceBytes > 0 && fit < 1) {
            say("SCANSAMR: the camera buffer (%dMb) is too small to support at least one "
                "sequence of images (%dMb).\n",
                bufferMb, static_cast<int>(sequenceBytes / 1048576LL));
            failed(-1);
        } else {
            const long long held = fit < sequences ? fit : sequences;
            // Storage for more sequences than the scan takes never cycles.
            const long long cycle = (fit > sequences ? sequences + 1LL : fit) * imagesPerSequence;
            // With 3 sequences in the same example, only 9 slots are needed, yet the cycle is set
            // to 4 times 3, or 12. The slot index never gets that far, so the scan runs without a
            // drain in between. The clamp keeps a very large product within int.
            cycleImages = cycle > INT_MAX ? INT_MAX : static_cast<int>(cycle);
            if (held > 0 && !slots.allocate(static_cast<std::size_t>(held * imagesPerSequence),
                                            static_cast<std::size_t>(frame))) {
                say("SCANSAMR ERROR: insufficient memory for image buffers.\n");
                UTL_iPrintError("%s", COM_Reply.text);
                failed(-1);
            }
        }
    }
    if (focusFrequency > 0 && SLIO_Set(0, depthOfField, 0) != 0) {
        say("SCANSAMR ERROR: unable to create Steadyline calibration.\n");
        UTL_iPrintError("%s", COM_Reply.text);
        failed(-1);
    }
}

// Each sequence is one activation pulse, an optional focus correction and then the reporter
// channels. Slots are filled in order over many sequences, unlike the other scan, which starts
// again at slot 0 for each sequence.
void SamrScan::acquire() {
    COM_iSendStartMarks();
    SH_iDisableCameraTriggers();
    PS_iEnableTriggers(0);
    PS_iStartSampling(0);
    UTL_iSetProcessPriority(100);
    if (IN_Hardware.cameraControlModel == 1) LVCamDrvStartImageGrabSequence(camera);
    // The next free slot. It goes back to 0 only after the storage has been drained.
    int j = 0;
    for (int s = 0; s < sequences && !abort; ++s) {
        // Activation.
        apply_source(activationSource, activationLaser);
        FLT_iMoveFilterWheel(FLT_ND, activationNd, 0);
        wait_all_motors();
        // The mask is set while the shutters are closed and after the motors have stopped, so the
        // pulse uses only the activation path. The pulse length is the sleep between opening and
        // closing.
        SH_iSetActiveShutterMask(activationMask);
        SH_OpenActive(0);
        UTL_iSleepSeconds(activationSeconds);
        SH_CloseActive(0);
        // Focus hold.
        if (focusFrequency > 0 && s > 0 && s % focusFrequency == 0 &&
            SLIO_Maintain(0, moveThreshold, focusIterations, moveThreshold, 0) != 0) {
            say("SCANSAMR: Steadyline maintenance failed (%d).\n", s);
            UTL_iPrintError("%s", COM_Reply.text);
            abort = true;
            break;
        }
        // Reporter channels.
        for (int c = 0; c < channels && !abort; ++c) {
            // Source, filters and exposure are changed with the shutter closed. The shutter opens
            // once the motors have settled and stays open for the channel's whole image series.
            const ReporterChannel& r = ch[c];
            apply_source(r.source, r.laser);
            FLT_iMoveFilterWheel(FLT_EM, r.em, 0);
            FLT_iMoveFilterWheel(FLT_ND, r.nd, 0);
            LVCamDrvSetExp(camera, &CAM_Table.frameHandle, static_cast<float>(r.exposure), 0);
            CAM_Table.camera[camera - 1].exposureSeconds = r.exposure;
            wait_all_motors();
            SH_iSetActiveShutterMask(r.mask);
            SH_OpenActive(0);
            for (int k = 0; k < r.images; ++k) {
                CAM_Table.exposureStartTime = UTL_dElapsedSeconds(0);
                PS_iReset();
                // The break leaves only the image loop, so after a failed exposure the shutter is
                // still closed below before abort ends the outer loops.
                if (LVCamDrvExpose(camera, &CAM_Table.frameHandle, 0) != 0) {
                    say("SCANSAMR: error during image exposure (%d,%d,%d).\n", s, c, k);
                    UTL_iPrintError("%s", COM_Reply.text);
                    abort = true;
                    break;
                }
                if (CAM_iWaitForExposure(camera, r.exposure, 1) != 0) {
                    say("SCANSAMR: camera time-out during image exposure (%d,%d,%d).\n", s, c, k);
                    UTL_iPrintError("%s", COM_Reply.text);
                    abort = true;
                    break;
                }
                CAM_Table.lastPhotosensorValue = PS_dReadChannel(1);
                // With a cycle of 12, the image in slot 11 is the one sent with completion 1. The
                // network must then take everything before slot 0 is written again.
                const bool full = j + 1 == cycleImages;
                laser_scan::send_image(camera, slots, static_cast<std::size_t>(j), full ? 1 : 0);
                if (full) {
                    NET_iWaitForLastChunk();
                    UTL_iPrintMessage("SAMR: Cleared buffers.\n");
                    j = 0;
                } else {
                    ++j;
                }
            }
            SH_CloseActive(0);
            // The client's abort is looked for once per channel, after its last image, so a long
            // image series is finished before the scan stops.
            if (COM_iCheckAbort()) abort = true;
        }
    }
}

// Closes the light first, then stops the camera sequence and restores readout, exposure and
// priority. The active shutter mask is set to 0 here, not put back to an earlier value. The end
// mark is sent when status is 0, which includes a scan stopped by abort; a failed one prints its
// reply text.
void SamrScan::clean_up() {
    SH_iCloseAll();
    SH_iSetActiveShutterMask(0);
    stop_sequence(camera);
    SH_iEnableCameraTriggers();
    if (cameraRead) {
        iCamReadoutControl(camera, 0, 0);
        LVCamDrvSetExp(camera, &CAM_Table.frameHandle, 0.01f, 0);
    }
    PS_iStopSampling();
    UTL_iSetProcessPriority(50);
    if (status == 0) {
        COM_Reply.status = 0;
        laser_scan::send_end_mark();
    } else {
        UTL_iPrintError("%s", COM_Reply.text);
    }
    // The slots are released once every image queued from them has gone.
    slots.release();
}

}  // namespace

// The scan object lives on the stack for this one command, so no setting, flag or slot carries
// over to the next. The result is 0 for a scan that ran, even if it was aborted, and nonzero if it
// was refused or its set-up failed.
extern "C" int CAM_iScanDorvinCommand() {
    DorvinScan scan;
    return scan.run();
}

extern "C" int CAM_iScanSAMRCommand() {
    SamrScan scan;
    return scan.run();
}
