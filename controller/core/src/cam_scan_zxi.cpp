// The optical-axis integration scans: set-up, the per-wavelength sweep
// inside each exposure, the time points in blocks of image slots, the
// orderly end and the error exit; the focus-sweep test and CAM_SET_ZXIMODE.

#include "mc770/cam_scan_zxi.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "mc770/cam.h"
#include "mc770/cam_support.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/flt.h"
#include "mc770/lens.h"
#include "mc770/lvcam.h"
#include "mc770/motor.h"
#include "mc770/net.h"
#include "mc770/ps.h"
#include "mc770/qs.h"
#include "mc770/shutter.h"

#include "laser_scan.hpp"

namespace {

// Sizes the waves array; setup refuses a NUMW outside 1 to 8 before it writes to any entry.
constexpr int kMaxWaves = 8;
// Floor in seconds for one focus step, used where the step time comes from NUMZ and passed to the
// planner where the steps come from a depth.
constexpr double kMinStepTime = 0.01;
// A sweep of more steps outlasts the longest exposure (10 s) by far even at
// the shortest planned step time, and runs without an abort check.
constexpr int kMaxSweepSteps = 10000;
// One-byte chunk that orderly_end sends after the last image. An error exit sends a zero-length
// chunk instead, so the two endings differ on the wire.
const char kEndMark = 'E';

// One wavelength group of the command. The first seven fields are arguments; setup derives the
// rest. The change flags compare neighbours and stay 0 when the scan has a single wavelength.
struct Wave {
    int ex = 0, em = 0, nd = 0;
    double exposure = 0;
    int camera = 0;
    int readoutControl = 0;
    int shutters = 0;
    // sweep plan
    int steps = 0;
    // stepSize carries a sign. The sign for the first wavelength sets the scan direction that the
    // backlash and return moves use.
    double stepSize = 0, stepTime = 0;
    // changes from the previous wavelength
    int cameraChanged = 0, exposureChanged = 0;
    // changes towards the next wavelength
    int shuttersChange = 0, exChange = 0, emChange = 0, ndChange = 0;
};

// Gives 0 when the machine has no such wheel or no motor for it. Setup requires an index below
// this count, so with 0 even filter 0 is refused.
int filters_of(int wheel) {
    const HardwareConfig& h = IN_Hardware;
    const int wheels = wheel == FLT_EX ? h.exWheels : wheel == FLT_EM ? h.emWheels : h.ndWheels;
    MotorInfo* m = IN_pFilterWheel(wheel);
    return wheels > 0 && m ? m->numStops : 0;
}

// The numerical aperture of the objective in place; 0 without a lens table.
double current_aperture() {
    const MotorInfo* lens = LENS_pGetLensMotor();
    if (!lens || !lens->stopValues3 || lens->currentStop < 0 || lens->currentStop > lens->numStops)
        return 0.0;
    return lens->stopValues3[lens->currentStop];
}

// Arguments that are present but unreadable count as 0.
int arg_int(int n) {
    // A missing argument gives 0 as well. Where 0 is the wrong default, the caller tests argCount
    // itself, as setup does for the number of time points.
    int v = 0;
    if (n >= COM_Command.argCount ||
        COM_iGetArgument(&COM_Command, n, 1, &v, nullptr, nullptr, 0) != 0)
        return 0;
    return v;
}
double arg_double(int n) {
    double v = 0;
    if (n >= COM_Command.argCount ||
        COM_iGetArgument(&COM_Command, n, 2, nullptr, &v, nullptr, 0) != 0)
        return 0;
    return v;
}

void print_state_changes(const Wave* waves, int count) {
    for (int w = 0; w < count; ++w) {
        const Wave& v = waves[w];
        std::printf("State Changes During Scan Wave %d:\n", w);
        std::printf("(from previous):");
        std::printf("Camera:     %d\n", v.cameraChanged);
        std::printf("Exposure:   %d\n", v.exposureChanged);
        std::printf("(to next):");
        std::printf("Shutters:   %d\n", v.shuttersChange);
        std::printf("EX Filters: %d\n", v.exChange);
        std::printf("EM Filters: %d\n", v.emChange);
        std::printf("ND Filters: %d\n", v.ndChange);
    }
    std::fflush(stdout);
}

MotorInfo* const* focus_motors() {
    return IN_Hardware.zList.motors;
}
int focus_count() {
    return IN_Hardware.zList.count;
}
// Moves all focus motors by the same signed distance and returns true on success. Code that needs
// the motors at rest calls wait_focus afterwards.
bool move_focus_by(double distance) {
    return QS_iMoveRelative(focus_motors(), focus_count(), distance, 0, 0) == 0;
}
// The shortest full travel of the focus motors; 0 without one.
double focus_travel() {
    // Motors with a travel of 0 or less are ignored: travels of 200, 0 and 100 give 100. A result
    // of 0 makes setup skip its travel check.
    double travel = 0;
    for (int i = 0; i < focus_count(); ++i) {
        const double t = focus_motors()[i]->fullTravel;
        if (t > 0 && (travel == 0 || t < travel)) travel = t;
    }
    return travel;
}
void wait_focus() {
    QS_iWaitForMotors(focus_motors(), focus_count(), 0, 0, 0);
}

// Next carries on. End is a client abort and still leads to orderly_end. Fail means error_exit has
// already replied and released the slots, so the caller must only return.
enum class Flow { Next, End, Fail };

// A taken image whose read-out and send wait for the next sweep: its raw
// frame and everything its header and correction need, as they were when
// it was exposed.
struct PendingImage {
    bool valid = false;
    int camera = 0, slot = 0, completion = 0;
    // Kept apart from CAM_Table.frameHandle, because the next exposure has already been started
    // when a deferred image is read.
    void* frame = nullptr;
    double exposure = 0, photosensor = 0, stamp = 0;
};

// Runs one scan and is used once. run calls setup, then time_point for each time point, which
// calls take_wave for each wavelength; the scan leaves through either orderly_end or error_exit.
// The members hold the state these steps share, so a new step must keep the flags that error_exit
// consults up to date.
class ZxiScan {
  public:
    explicit ZxiScan(int format) : format_(format) {}
    int run();

  private:
    // 1 takes a step count and step size from the command, 2 takes a sweep depth and plans the
    // steps from it.
    int format_;
    int numW = 0, numT = 1, zType = 0, numZ = 0;
    double zStep = 0, zDepth = 0, zBacklash = 0, timeLapse = 0;
    Wave waves[kMaxWaves];

    // z0 is the focus position before any scan move, direction is 1 or -1, and returnDistance is
    // the signed move that undoes one backlash move plus one sweep.
    double z0 = 0, direction = 1, returnDistance = 0;
    int rememberedMask = 0;
    bool maskRemembered = false, startMarksSent = false;
    // Set while a started wheel move has not been waited for. The emission wheel has no flag
    // because wait_wheels waits for it on every call.
    bool exMoved = false, ndMoved = false;
    long slotPixels = 0;
    // Time points that fit in the slots at once. Slots are reused block by block, so longer scans
    // need no more memory.
    int blockTimePoints = 0;
    laser_scan::Slots slots;  // headers and pixels, huge pages where the system gives them
    // t counts time points over the whole scan, m those within the current block. The slot index
    // depends on m, not on t.
    int imageCount = 0, t = 0, m = 0;
    double scanStart = 0, acquisitionTime = 0, totalTime = 0;
    bool firstImage = true;
    // With cameras that keep consecutive frames apart, an image is read and
    // sent during the next exposure's sweep instead of before it.
    bool overlap = false;
    PendingImage pending;
    // Compared with half the next wavelength's step time to choose between deferring and sending
    // at once. With a step time of 0.03 s the limit is 0.015 s: after a send of 0.01 s the next
    // image is deferred, after one of 0.02 s it is not. The initial 0 lets the first image be
    // deferred.
    double sendSeconds = 0;  // how long the last read and send took

    int setup();
    int syntax_error();
    Flow time_point();
    Flow take_wave(int w);
    void changes_towards_next(int w);
    void wait_wheels();
    void orderly_end();
    void error_exit(const char* message);
    void restore_readout();
    void free_storage();
    void send_image(const PendingImage& image, bool deferred);
    void send_pending();
    // The sweep takes a plain function and a void pointer, so this passes the call on to the
    // object.
    static void send_pending_from_sweep(void* scan) { static_cast<ZxiScan*>(scan)->send_pending(); }
    // Camera numbers start at 1 and the table at 0. The exposure is part of this configuration, so
    // a camera change needs no separate exposure call.
    void configure_camera(int camera, double exposure) {
        const CameraEntry& c = CAM_Table.camera[camera - 1];
        LVCamDrvConfig(camera, &CAM_Table.frameHandle, c.readoutSizeX, c.readoutSizeY,
                       c.skipColumns, c.skipRows, c.hwBinX, c.hwBinY, c.roiLocation,
                       static_cast<float>(exposure));
    }
};

// Returns 0 on success and failure alike; the outcome is in COM_Reply. The raised priority is put
// back to 50 on each way out, by setup's early returns, error_exit or orderly_end.
int ZxiScan::run() {
    SH_iCloseAll();
    UTL_iSetProcessPriority(100);
    UTL_vSetTimerResolution();
    if (setup() != 0) return 0;
    for (t = 0, m = 0; t < numT; ++t) {
        const Flow f = time_point();
        if (f == Flow::Fail) return 0;
        if (f == Flow::End) break;
    }
    // Reached after the last time point and after an abort, so an aborted scan also returns the
    // focus and sends the end mark.
    orderly_end();
    return 0;
}

// Used only before any focus, wheel or camera setting has changed, so restoring the priority is
// enough. The returned 1 is passed straight on by setup.
int ZxiScan::syntax_error() {
    UTL_iPrintMessage(
        "SYNTAX ERROR: use %s",
        format_ == 1
            ? "\"CAM_SCANZXI,BLNK1,BLNK2,BLNK3,SHTYPE,NUMZ,ZSTEP,ZTYPE,ZBACKLASH,NUMW,EX1,EM1,ND1,"
              "EXP1,CAM1,SHUT1,...EXN,EMN,NDN,EXPN,CAMN,SHUTN,NUMT,TLAPSE\"\n"
            : "\"CAM_SCANZXI2,ZDEPTH,ZTYPE,ZBACKLASH,NUMW,EX1,EM1,ND1,EXP1,CAM1,SHUT1,...EXN,EMN,"
              "NDN,EXPN,CAMN,SHUTN,NUMT,TLAPSE\"\n");
    COM_Reply.status = -1;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s",
                  format_ == 1
                      ? "SCANZXI syntax error. Refer to macro command reference document.\n"
                      : "SCANZXI2 syntax error. Refer to macro command reference document.\n");
    UTL_iSetProcessPriority(50);
    return 1;
}

int ZxiScan::setup() {
    const int minimum = format_ == 1 ? 14 : 10;
    if (COM_Command.argCount < minimum) return syntax_error();
    // A depth, step or backlash that is not finite would move the focus by it.
    const char* word = format_ == 1 ? "CAM_SCANZXI" : "CAM_SCANZXI2";
    // The indexes are those of the step and backlash in the first format, and of the depth and
    // backlash in the second.
    if (!(format_ == 1 ? COM_bNumbersFinite(word, {4, 6}) : COM_bNumbersFinite(word, {0, 2}))) {
        UTL_iSetProcessPriority(50);
        return 1;
    }
    // Arguments before the wavelength groups.
    int first;
    if (format_ == 1) {
        numZ = arg_int(3);
        zStep = arg_double(4);
        zType = arg_int(5);
        zBacklash = arg_double(6);
        numW = arg_int(7);
        first = 8;
    } else {
        zDepth = arg_double(0);
        zType = arg_int(1);
        zBacklash = arg_double(2);
        numW = arg_int(3);
        first = 4;
    }
    char text[256];
    // Must come before the groups are read, since numW bounds the writes into waves.
    if (numW < 1 || numW > kMaxWaves) {
        std::snprintf(text, sizeof text,
                      "CAM_SCANZXI ERROR: %d is an invalid number of wavelengths.\n", numW);
        error_exit(text);
        return 1;
    }
    if (COM_Command.argCount < minimum + 6 * (numW - 1)) return syntax_error();
    // Wavelength groups.
    const int exFilters = filters_of(FLT_EX), emFilters = filters_of(FLT_EM),
              ndFilters = filters_of(FLT_ND);
    for (int w = 0; w < numW; ++w) {
        Wave& v = waves[w];
        // Each group has seven arguments. In the first format the second wavelength starts at 8 +
        // 7 = 15, so its exposure is argument 18 and its camera 19.
        const int base = first + 7 * w;
        v.ex = arg_int(base);
        v.em = arg_int(base + 1);
        v.nd = arg_int(base + 2);
        v.exposure = arg_double(base + 3);
        v.camera = arg_int(base + 4);
        v.readoutControl = arg_int(base + 5);
        v.shutters = arg_int(base + 6);
        // The exposure test is written as a negated range so that a NaN, which fails both
        // comparisons, is refused too.
        if (v.ex < 0 || v.ex >= exFilters || v.em < 0 || v.em >= emFilters || v.nd < 0 ||
            v.nd >= ndFilters || !CAM_iCameraUsable(v.camera) ||
            !(v.exposure >= 0.00099 && v.exposure <= 10.0)) {
            error_exit("CAM_SCANZXI ERROR: invalid filter, camera number, or exposure time.\n");
            return 1;
        }
    }
    // Time points and exposures within the camera limits.
    const int tail = first + 7 * numW;
    // With two wavelengths in the first format the groups end at 8 + 14 = 22, so NUMT is argument
    // 22 and TLAPSE 23. Without NUMT the scan takes one time point.
    numT = COM_Command.argCount > tail ? arg_int(tail) : 1;
    // An infinite time lapse would leave time_point waiting until the client aborts.
    if (!COM_bNumbersFinite(word, {tail + 1})) {
        UTL_iSetProcessPriority(50);
        return 1;
    }
    timeLapse = COM_Command.argCount > tail + 1 ? arg_double(tail + 1) : 0.0;
    for (int w = 0; w < numW; ++w) {
        float shortest = 0, longest = 0;
        // If the driver gives no limits, or reversed ones, the requested exposure stands. The
        // clamping comes before the sweep plans because the step times are derived from the
        // exposure.
        if (LVCamDrvGetMinMaxExpTime(waves[w].camera, &shortest, &longest) != 0 ||
            longest < shortest)
            continue;
        if (waves[w].exposure < shortest) waves[w].exposure = shortest;
        if (waves[w].exposure > longest) waves[w].exposure = longest;
    }
    // Sweep plans.
    for (int w = 0; w < numW; ++w) {
        Wave& v = waves[w];
        int planned = 0;
        if (format_ == 2) {
            planned =
                CAM_iPlanZxiSweep(v.camera, zDepth, v.exposure, &v.steps, &v.stepSize, &v.stepTime);
        } else if (numZ < 0 || std::fabs(zStep) < 0.000001) {
            // A negative NUMZ asks for a planned sweep over the same depth: -20 with a step of 0.5
            // gives a depth of 10, and the planner picks the number of steps.
            const double depth = std::fabs(std::fabs(static_cast<double>(numZ)) * zStep);
            planned = CAM_iPlanZxiSteps(0.0, current_aperture(), depth, v.exposure, kMinStepTime,
                                        &v.steps, &v.stepSize, &v.stepTime);
        } else {
            // The steps are taken as given and the exposure is divided among them: 0.2 s over 10
            // steps gives 0.02 s each. Over 40 steps it would give 0.005 s, which is raised to
            // 0.01 s.
            v.steps = numZ;
            v.stepSize = zStep;
            v.stepTime = std::fabs(v.exposure / numZ);
            if (v.stepTime < kMinStepTime) {
                UTL_iPrintMessage("ZXI step time (%.4f) too short.  Setting to %.4f...\n",
                                  v.stepTime, kMinStepTime);
                v.stepTime = kMinStepTime;
            }
        }
        if (planned != 0) {
            error_exit("CAM_SCANZXI ERROR: the Z sweep cannot be planned.\n");
            return 1;
        }
        if (v.steps > kMaxSweepSteps) {
            std::snprintf(text, sizeof text,
                          "CAM_SCANZXI ERROR: %d sweep steps are too many (at most %d).\n", v.steps,
                          kMaxSweepSteps);
            error_exit(text);
            return 1;
        }
        // The sweep and its backlash must fit in the focus travel.
        const double extent = std::fabs(v.stepSize) * v.steps + std::fabs(zBacklash);
        const double travel = focus_travel();
        // The negated comparison also refuses an extent that is NaN.
        if (travel > 0 && !(extent <= travel)) {
            std::snprintf(text, sizeof text,
                          "CAM_SCANZXI ERROR: a Z sweep of %g is longer than the focus travel "
                          "(%g).\n",
                          extent, travel);
            error_exit(text);
            return 1;
        }
        UTL_iPrintMessage("ZXI Scan: w=%d, n=%d, dz=%.3f, dt=%.3f\n", w, v.steps, v.stepSize,
                          v.stepTime);
    }
    // Direction, return distance and start offset.
    direction = waves[0].stepSize > 0 ? 1.0 : -1.0;
    const double sweep = std::fabs(waves[0].stepSize) * waves[0].steps;
    // With 20 steps of 0.5 and a backlash of 2 the sweep is 10 and the return -12. Each image then
    // adds 2, sweeps 10 and goes back 12, so the next one starts from the same place.
    returnDistance = -(sweep + zBacklash) * direction;
    double offset = 0;
    // Using the same numbers, type 1 starts at -7, so after the backlash move the sweep runs from
    // -5 to 5 around z0. Type 2 starts at -12 and sweeps from -10 up to z0. Type 0 leaves the
    // focus where it is.
    switch (zType) {
        case 0:
            break;
        case 1:
            offset = -(sweep / 2 + zBacklash) * direction;
            break;
        case 2:
            offset = returnDistance;
            break;
        default:
            error_exit("CAM_SCANZXI ERROR: invalid scan type.\n");
            return 1;
    }
    // Must come before the offset move: z0 is where orderly_end brings the focus back to.
    QS_iReadPositions(focus_motors(), focus_count());
    z0 = focus_count() > 0 ? focus_motors()[0]->position : 0.0;
    if (zType != 0 && !move_focus_by(offset)) {
        error_exit("CAM_SCANZXI ERROR 1.\n");
        return 1;
    }
    // Wheels towards the first wavelength.
    exMoved = FLT_iMoveFilterWheel(FLT_EX, waves[0].ex, 0) == 0;
    FLT_iMoveFilterWheel(FLT_EM, waves[0].em, 0);
    ndMoved = FLT_iMoveFilterWheel(FLT_ND, waves[0].nd, 0) == 0;
    // Camera-driven shutters.
    SH_iGetActiveShutterMask(&rememberedMask);
    maskRemembered = true;
    SH_iEnableCameraTriggers();
    SH_iSetActiveShutterMask(waves[0].shutters);
    for (int w = 0; w < numW; ++w) {
        // A negative value leaves this camera's readout control alone; restore_readout skips the
        // same wavelengths.
        if (waves[w].readoutControl < 0) continue;
        iCamReadoutControl(waves[w].camera, 1, 0);
        iCamReadoutControl(waves[w].camera, 2, waves[w].readoutControl);
    }
    // Neighbours wrap around, because the last wavelength of a time point is followed by the first
    // of the next. With three wavelengths, number 0 has 2 before it and number 2 has 0 after it.
    if (numW >= 2) {
        for (int w = 0; w < numW; ++w) {
            Wave& v = waves[w];
            const Wave& prev = waves[(w + numW - 1) % numW];
            const Wave& next = waves[(w + 1) % numW];
            v.cameraChanged = v.camera != prev.camera;
            v.exposureChanged = v.exposure != prev.exposure;
            v.shuttersChange = v.shutters != next.shutters;
            v.exChange = FLT_iFilterPositionsDiffer(IN_pFilterWheel(FLT_EX), v.ex, next.ex) != 0;
            v.emChange = FLT_iFilterPositionsDiffer(IN_pFilterWheel(FLT_EM), v.em, next.em) != 0;
            v.ndChange = FLT_iFilterPositionsDiffer(IN_pFilterWheel(FLT_ND), v.nd, next.nd) != 0;
        }
        print_state_changes(waves, numW);
    }
    // take_wave configures a camera only on a change from the previous wavelength, so the first
    // one must be set up here or it might not be configured at all.
    configure_camera(waves[0].camera, waves[0].exposure);
    CAM_Table.camera[waves[0].camera - 1].exposureSeconds = waves[0].exposure;
    // Image slots, sized for the largest read-out among the scan's cameras.
    for (int w = 0; w < numW; ++w) {
        const CameraEntry& c = CAM_Table.camera[waves[w].camera - 1];
        const long n = static_cast<long>(c.readoutSizeX) * c.readoutSizeY;
        if (n > slotPixels) slotPixels = n;
    }
    // Two bytes per pixel, counted in 64 bits. Slots of 2048 x 2048 with two wavelengths take 16
    // MiB per time point, so a 256 MB buffer holds a block of 16.
    const long long perTimePoint = static_cast<long long>(slotPixels) * numW * 2;
    const int bufferMb = CAM_Table.camera[waves[0].camera - 1].bufferSizeMb;
    long long blocks =
        perTimePoint > 0 ? static_cast<long long>(bufferMb) * 1048576LL / perTimePoint : 0;
    if (blocks > numT) blocks = numT;
    // Because blocks is capped at numT, a number of time points below 1 is also refused here.
    if (blocks < 1) {
        std::snprintf(text, sizeof text,
                      "CAM_SCANZXI ERROR: the camera memory buffer (%dMb) is too small for the "
                      "requested scan (%.2fMb).\n",
                      bufferMb, static_cast<double>(perTimePoint) / 1048576.0);
        error_exit(text);
        return 1;
    }
    blockTimePoints = static_cast<int>(blocks);
    overlap = true;
    // Deferring needs two frames from every camera in the scan: one still to be read while the
    // next exposure fills another.
    for (int w = 0; w < numW; ++w) overlap = overlap && LVCamDrvFramesKept(waves[w].camera) >= 2;
    if (!slots.allocate(static_cast<std::size_t>(numW) * blockTimePoints,
                        static_cast<std::size_t>(slotPixels) * sizeof(uint16_t))) {
        error_exit("CAM_SCANZXI ERROR: insufficient memory for image buffers.\n");
        return 1;
    }
    COM_iSendStartMarks();
    // From here on an error exit must also close the transfer with a chunk of its own.
    startMarksSent = true;
    PS_iEnableTriggers(1);
    PS_iReset();
    // Wheels still turning from the moves above must be in place before the scan clock starts.
    wait_wheels();
    scanStart = UTL_dElapsedSeconds(0);
    return 0;
}

// Each flag is cleared once its wheel has been waited for, so a later call skips a wheel that has
// not moved since.
void ZxiScan::wait_wheels() {
    auto wait_wheel = [](int kind, bool* moved) {
        if (!*moved) return;
        MotorInfo* one[1] = {IN_pFilterWheel(kind)};
        if (one[0]) QS_iWaitForMotors(one, 1, 0, 0, 0);
        *moved = false;
    };
    wait_wheel(FLT_ND, &ndMoved);
    if (MotorInfo* em = IN_pFilterWheel(FLT_EM)) {
        MotorInfo* one[1] = {em};
        QS_iWaitForMotors(one, 1, 0, 0, 0);
    }
    wait_wheel(FLT_EX, &exMoved);
}

Flow ZxiScan::time_point() {
    for (int w = 0; w < numW; ++w) {
        const Flow f = take_wave(w);
        if (f != Flow::Next) {
            if (f == Flow::End) {
                // Sent before the time is taken, so the acquisition time of an aborted scan
                // includes this image.
                send_pending();
                acquisitionTime = UTL_dElapsedSeconds(scanStart);
            }
            return f;
        }
    }
    // The last image goes out before a wait, a block's reuse or the end.
    if (t == numT - 1 || m + 1 == blockTimePoints ||
        UTL_dElapsedSeconds(scanStart) < (t + 1) * timeLapse)
        send_pending();
    if (t == numT - 1) {
        acquisitionTime = UTL_dElapsedSeconds(scanStart);
    } else {
        // Due times count from the first exposure, not from the previous time point, so delays do
        // not add up. A lapse of 5 s makes them 5, 10, 15; a time point that overruns its due time
        // is followed at once by the next.
        const double due = (t + 1) * timeLapse;
        while (UTL_dElapsedSeconds(scanStart) < due) {
            if (COM_iCheckAbort()) {
                acquisitionTime = UTL_dElapsedSeconds(scanStart);
                return Flow::End;
            }
            UTL_iSleepSeconds(0.001);
        }
    }
    // A full block is reused only after its sends are done.
    if (m + 1 == blockTimePoints) {
        NET_iWaitForLastChunk();
        m = 0;
    } else {
        ++m;
    }
    return Flow::Next;
}

Flow ZxiScan::take_wave(int w) {
    const Wave& v = waves[w];
    // Takes up the backlash in the sweep direction, so the sweep continues a movement already
    // under way. returnDistance includes this distance.
    if (!move_focus_by(direction * zBacklash)) {
        error_exit("CAM_SCANZXI ERROR 2.\n");
        return Flow::Fail;
    }
    SH_iSetActiveShutterMask(v.shutters);
    if (v.cameraChanged) {
        configure_camera(v.camera, v.exposure);
    } else if (v.exposureChanged) {
        if (LVCamDrvSetExp(v.camera, &CAM_Table.frameHandle, static_cast<float>(v.exposure), 0) !=
            0)
            UTL_iPrintError("Error setting exposure time.\n");
    }
    CAM_Table.camera[v.camera - 1].exposureSeconds = v.exposure;
    // Filters and focus must be at rest before the exposure starts, or the image would record
    // their movement.
    wait_wheels();
    wait_focus();
    CAM_Table.exposureStartTime = UTL_dElapsedSeconds(0);
    // The clock is restarted at the first exposure, so preparation does not count towards the time
    // lapse.
    if (firstImage) {
        scanStart = CAM_Table.exposureStartTime;
        firstImage = false;
    }
    // A failed exposure or a time-out is printed and the scan goes on, so the slot order and image
    // count stay regular. The exposure starts before the sweep because the focus has to move while
    // light is collected.
    if (LVCamDrvExpose(v.camera, &CAM_Table.frameHandle, 0) != 0)
        UTL_iPrintError("CAM_SCANZXI: error during image %d exposure\n", imageCount);
    PendingImage image;
    image.frame = CAM_Table.frameHandle;  // the frame this exposure fills
    // The previous image is read and sent from inside this sweep. It has its own frame pointer,
    // since the table's handle now belongs to the running exposure.
    if (pending.valid)
        CAM_iRunZxiSweep(v.steps, v.stepSize, v.stepTime, &ZxiScan::send_pending_from_sweep, this);
    else
        CAM_iRunZxiSweep(v.steps, v.stepSize, v.stepTime);
    if (CAM_iWaitForExposure(v.camera, v.exposure, 1) != 0)
        UTL_iPrintError("CAM_SCANZXI: camera time-out during image %d exposure\n", imageCount);
    PS_iReadValue(&CAM_Table.lastPhotosensorValue);
    image.valid = true;
    image.camera = v.camera;
    // With three wavelengths, time point 2 of the block and wavelength 1 give slot 2 * 3 + 1 = 7.
    image.slot = m * numW + w;
    // Set only on the image in the block's last slot. A scan that ends part way through a block
    // sends no image with this flag.
    image.completion = w == numW - 1 && m == blockTimePoints - 1 ? 1 : 0;
    image.exposure = v.exposure;
    image.photosensor = CAM_Table.lastPhotosensorValue;
    image.stamp = CAM_Table.exposureStartTime;
    // A send that would not fit well inside the next sweep's first step is
    // made at once.
    if (overlap && sendSeconds < 0.5 * waves[(w + 1) % numW].stepTime)
        pending = image;
    else
        send_image(image, false);
    ++imageCount;
    const bool aborted = COM_iCheckAbort() != 0;
    // After an abort the wheels stay where they are, but the focus still makes its return move
    // below.
    if (!aborted) changes_towards_next(w);
    if (!move_focus_by(returnDistance)) {
        error_exit("CAM_SCANZXI ERROR 1.\n");
        return Flow::Fail;
    }
    return aborted ? Flow::End : Flow::Next;
}

void ZxiScan::changes_towards_next(int w) {
    const Wave& v = waves[w];
    const Wave& next = waves[(w + 1) % numW];
    // The old flag is kept if the new move fails, so an earlier move that has not been waited for
    // is not forgotten.
    if (v.exChange) exMoved = FLT_iMoveFilterWheel(FLT_EX, next.ex, 0) == 0 || exMoved;
    if (v.ndChange) ndMoved = FLT_iMoveFilterWheel(FLT_ND, next.nd, 0) == 0 || ndMoved;
    if (v.emChange) FLT_iMoveFilterWheel(FLT_EM, next.em, 0);
    if (v.shuttersChange) SH_iSetActiveShutterMask(next.shutters);
}

void ZxiScan::send_image(const PendingImage& image, bool deferred) {
    CameraEntry& c = CAM_Table.camera[image.camera - 1];
    // The correction reads the exposure from the table, which a later
    // wavelength may have changed.
    const double exposure = c.exposureSeconds;
    c.exposureSeconds = image.exposure;
    void* frame = image.frame;
    const double start = UTL_dElapsedSeconds(0);
    CAM_iReadAndSendImage(image.camera, deferred ? &frame : &CAM_Table.frameHandle,
                          slots.header(image.slot), slots.pixels(image.slot), slots.frame_bytes(),
                          2, image.completion, image.photosensor, image.stamp);
    // take_wave uses this latest duration to decide whether the next image can be deferred.
    sendSeconds = UTL_dElapsedSeconds(start);
    c.exposureSeconds = exposure;
}

void ZxiScan::send_pending() {
    if (!pending.valid) return;
    // Cleared first, so the image goes out once even though several exits call this function.
    pending.valid = false;
    send_image(pending, true);
}

void ZxiScan::restore_readout() {
    for (int w = 0; w < numW; ++w)
        if (waves[w].readoutControl >= 0) iCamReadoutControl(waves[w].camera, 0, 0);
}

void ZxiScan::free_storage() {
    slots.release();
}

void ZxiScan::orderly_end() {
    send_pending();
    totalTime = UTL_dElapsedSeconds(scanStart);
    SH_iSetActiveShutterMask(rememberedMask);
    QS_iLoadVelocityTables(focus_motors(), focus_count());
    // Stops short by the backlash so that the last move arrives in the sweep direction. With z0 at
    // 100, direction 1 and a backlash of 2, the focus goes to 98 and then to 100.
    if (QS_iMoveAbsolute(focus_motors(), focus_count(), z0 - direction * zBacklash, 0, 0) != 0) {
        error_exit("CAM_SCANZXI ERROR 1.\n");
        return;
    }
    COM_Reply.status = 0;
    COM_Reply.text[0] = '\0';
    // The small constant keeps the rates finite when the elapsed time is 0.
    UTL_iPrintMessage("SCANZXI: %d images acquired %.3fs (%.1f fps), trans %.3fs (%.1f fps)\n",
                      imageCount, acquisitionTime, imageCount / (acquisitionTime + 0.0001),
                      totalTime, imageCount / (totalTime + 0.0001));
    if (!move_focus_by(direction * zBacklash)) {
        error_exit("CAM_SCANZXI ERROR 2.\n");
        return;
    }
    PS_iStopSampling();
    // The wait must come before free_storage, because queued sends may still be using the slots.
    if (NET_iWriteChunk(&kEndMark, 1, 1) == 0) NET_iWaitForLastChunk();
    restore_readout();
    wait_focus();
    UTL_iSetProcessPriority(50);
    free_storage();
}

// Shutters closed and the remembered mask active; the slots are freed only
// once every queued send has gone.
void ZxiScan::error_exit(const char* message) {
    // Has to come before the reply is written, or the send would overwrite the error status.
    send_pending();  // a sent image sets the reply status
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", message);
    UTL_iPrintError("%s", message);
    COM_Reply.status = -1;
    SH_iCloseAll();
    if (maskRemembered) SH_iSetActiveShutterMask(rememberedMask);
    UTL_iSetProcessPriority(50);
    static const char kNothing = 0;
    // Before the start marks no transfer is open, so nothing is written.
    if (startMarksSent && NET_iWriteChunk(&kNothing, 0, 1) == 0) NET_iWaitForLastChunk();
    free_storage();
}

}  // namespace

extern "C" {

int CAM_iScanZxiCommand(int format) {
    ZxiScan scan(format);
    return scan.run();
}

// Exercises only the focus: it exposes no camera and sends no images. The argument is ignored.
int CAM_iZxiTestScan(int) {
    int n = 0;
    double dz = 0, dt = 0;
    CAM_iPlanZxiSteps(10.0, 1.0, 50.0, 0.4, 0.05, &n, &dz, &dt);
    constexpr int kSweeps = 30;
    // The integer division is repeated in the final move, so an odd count cancels too. With 7
    // steps of 2 the focus goes up 6, each sweep runs down 14 and is undone, and the last move
    // goes down 6.
    move_focus_by(n / 2 * dz);
    int done = 0;
    // The client's abort byte ends the test between sweeps.
    while (done < kSweeps && !COM_iCheckAbort()) {
        UTL_iPrintMessage("ZXI Scan: n=%d, dz=%.3f, dt=%.3f\n", n, dz, dt);
        CAM_iRunZxiSweep(n, -dz, dt);
        move_focus_by(n * dz);
        ++done;
    }
    move_focus_by(-(n / 2 * dz));
    wait_focus();
    if (done < kSweeps) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "ZXI_TEST_SCAN: aborted after %d of %d sweeps.\n", done, kSweeps);
        return 0;
    }
    COM_Reply.status = 0;
    COM_Reply.text[0] = '\0';
    return 0;
}

int CAM_iSetZxiModeCommand() {
    // A missing argument and an unreadable camera number get different reply texts; both return 0,
    // so the caller learns of the error from the reply.
    if (COM_Command.argCount < 1) {
        const char* text = "SYNTAX ERROR: use \"CAM_SET_ZXIMODE,m,enable_flag\"\n";
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", text);
        UTL_iPrintError("%s", text);
        return 0;
    }
    int camera = 0;
    if (COM_iGetArgument(&COM_Command, 0, 1, &camera, nullptr, nullptr, 0) != 0) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s",
                      "SNYTAX ERROR: provide a camera number for the CAM_SET_ZXIMODE command.\n");
        return 0;
    }
    COM_Reply.status = 0;
    COM_Reply.text[0] = '\0';
    int enable = 0;
    COM_iGetArgument(&COM_Command, 1, 1, &enable, nullptr, nullptr, 0);
    return 0;
}

}  // extern "C"
