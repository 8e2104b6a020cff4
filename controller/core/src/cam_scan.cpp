// The Z, wavelength and time scan CAM_SCANZWT: set-up of the per-wavelength
// device states, the three image loops (single wavelength, wavelength-major,
// plane-major), the time points in blocks of image slots, and the orderly end
// and error exit.

#include "mc770/cam_scan.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "mc770/cam.h"
#include "mc770/cam_support.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/coord.h"
#include "mc770/fi.h"
#include "mc770/flt.h"
#include "mc770/laser.h"
#include "mc770/lvcam.h"
#include "mc770/mic.h"
#include "mc770/motor.h"
#include "mc770/net.h"
#include "mc770/ps.h"
#include "mc770/qs.h"
#include "mc770/shutter.h"
#include "laser_scan.hpp"

namespace {

// Sizes the wavelength table and the local arrays handed to the event sequence, so setup refuses a
// larger count before it fills any of them.
constexpr int kMaxWaves = 8;
constexpr int kNoLaser = -1;
constexpr const char* kSyntax =
    "SYNTAX ERROR: use "
    "\"CAM_SCANZWT,SAVE,SHTYPE,NUMZ,ZSTEP,ZTYPE,ZBACKLASH,NUMW,EX1,EM1,ND1,EXP1,CAM1,SHUT1,"
    "...EXN,EMN,NDN,EXPN,CAMN,SHUTN,NUMT,TLAPSE\"\n";
const char kEndMark = 'E';

// How a step ended: go on, end in order (abort, time-out, failed read) or
// leave through the error exit with the reply text set.
enum class Flow { Next, End, Fail };

// One wavelength's settings as read from the command, plus flags that setup works out once so that
// the loops move only what differs. Neighbours are taken in a ring: the last wavelength's next is
// the first, since the following plane or time point begins there again.
struct Wave {
    int ex = 0, em = 0, nd = 0;
    double exposure = 0;
    int camera = 0;
    int readoutControl = 0;
    int shutters = 0;
    int laser = kNoLaser;
    // changes from the previous wavelength
    int cameraChanged = 0, exposureChanged = 0;
    // changes towards the next wavelength
    int shuttersChange = 0, exChange = 0, emChange = 0, ndChange = 0, laserChange = 0;
};

// Number of filters on a wheel, or 0 when the wheel or its motor is absent. With 0, no filter
// number passes the range check in setup, except that an excitation number may still select a
// laser.
int filters_of(int wheel) {
    const HardwareConfig& h = IN_Hardware;
    int wheels = wheel == FLT_EX ? h.exWheels : wheel == FLT_EM ? h.emWheels : h.ndWheels;
    MotorInfo* m = IN_pFilterWheel(wheel);
    return wheels > 0 && m ? m->numStops : 0;
}

// Holds one scan from start to finish. The run goes through setup, one call per time point and the
// orderly end; a hard error goes through the error exit instead. Focus, wheel and TIRF moves are
// started early, noted in a flag, and waited for just before the exposure that needs them, so
// motion overlaps with read-out and sending.
class ZwtScan {
  public:
    int run();

  private:
    // ---- arguments ----
    int shutterType = 0, imageOrder = 0, numZ = 0, zType = 0, numW = 0, numT = 1;
    double zStep = 0, zBacklash = 0, timeLapse = 0;
    Wave waves[kMaxWaves];

    // ---- state ----
    double z0 = 0, start = 0;
    // Valid only once the flag below is set. An error exit before that has no mask to put back and
    // leaves the shutters as the start of the run closed them.
    int rememberedMask = 0;
    bool maskRemembered = false;
    // Tells the error exit whether images may have been queued for the client, and so whether the
    // network must drain before the slots are freed.
    bool startMarksSent = false;
    bool readFailed = false;
    // Each flag means that a move was started and not yet waited for; the matching wait clears it.
    bool focusMoved = false, exMoved = false, emMoved = false, ndMoved = false, tirfMoved = false;
    long slotPixels = 0;      // pixels of the largest read-out among the scan's cameras
    int blockTimePoints = 0;  // M
    laser_scan::Slots slots;  // one header and pixel area per image of a block
    int imageCount = 0;
    // The time point t runs through the whole scan, while m is its place within the block of image
    // slots and starts again at 0 for each block.
    int t = 0, m = 0;
    double scanStart = 0, acquisitionTime = 0, totalTime = 0;
    bool firstImage = true;

    int setup();
    Flow time_point();
    Flow single_wave_loop();
    Flow wave_major_loop();
    Flow plane_major_loop();
    Flow take_image(int w, int z, int slot, bool last_of_time_point, bool move_next_plane,
                    const char* expose_error, const char* timeout_error, bool wave_changes);
    void stamp();
    void prepare_wave(int w);
    void wait_wheels();
    void wait_tirf();
    void changes_towards_next(int w);
    Flow wait_time_point();
    void orderly_end();
    void error_exit(const char* message);
    void stop_sequence();
    void free_storage();

    // Starts the move and returns whether it was accepted. The flag is raised before the call, so
    // the next focus wait takes place even if the call fails.
    bool move_focus(double target) {
        focusMoved = true;
        return QS_iMoveAbsolute(IN_Hardware.zList.motors, IN_Hardware.zList.count, target, 0, 0) ==
               0;
    }
    void wait_focus() {
        if (!focusMoved) return;
        QS_iWaitForMotors(IN_Hardware.zList.motors, IN_Hardware.zList.count, 0, 0, 0);
        focusMoved = false;
    }
    // The camera triggers go off first, so that the shutters stay open between exposures. The mask
    // must be set before the opening call, which takes no mask and acts on the active one.
    void open_shutters(int mask) {
        SH_iDisableCameraTriggers();
        SH_iSetActiveShutterMask(mask);
        SH_OpenActive(0);
    }
    // The TIRF motor follows the laser only where that capability exists; its flag is cleared by
    // the TIRF wait.
    void set_laser(int laser) {
        LASER_iSetActiveLaser(laser);
        if (FI_getCapability(3)) {
            FI_moveTirfToStop(laser, 0);
            tirfMoved = true;
        }
    }
    void configure_camera(int camera, double exposure) {
        const CameraEntry& c = CAM_Table.camera[camera - 1];
        LVCamDrvConfig(camera, &CAM_Table.frameHandle, c.readoutSizeX, c.readoutSizeY,
                       c.skipColumns, c.skipRows, c.hwBinX, c.hwBinY, c.roiLocation,
                       static_cast<float>(exposure));
    }
    // Triggered sequences are armed, started and stopped on this camera, and its buffer size sets
    // the length of a block.
    int first_camera() const { return waves[0].camera; }
};

// Arguments count from 0 after the command word. The third parameter selects the type: 1 fills the
// integer pointer, 2 the double pointer.
int arg_int(int n, int* value, int report) {
    return COM_iGetArgument(&COM_Command, n, 1, value, nullptr, nullptr, report);
}
int arg_double(int n, double* value, int report) {
    return COM_iGetArgument(&COM_Command, n, 2, nullptr, value, nullptr, report);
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
        std::printf("Lasers:     %d\n", v.laserChange);
    }
    std::fflush(stdout);
}

// The return value is 0 on every path, and the outcome travels in the reply. A failed step has
// already cleaned up through the error exit, so only the other endings go on to the orderly end.
int ZwtScan::run() {
    // Shutters closed, acquisition priority and timer resolution.
    SH_iCloseAll();
    UTL_iSetProcessPriority(100);
    UTL_vSetTimerResolution();
    if (setup() != 0) return 0;
    for (t = 0, m = 0; t < numT; ++t) {
        Flow f = time_point();
        if (f == Flow::Fail) return 0;
        if (f == Flow::End) break;
    }
    orderly_end();
    return 0;
}

// Returns 1 once it has refused the scan and 0 when the first image can be taken. Arguments are
// checked first, then the focus and wheels start moving, and their waits come last so that they
// travel while the camera and buffers are prepared.
int ZwtScan::setup() {
    // Argument count.
    if (COM_Command.argCount < 14) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", kSyntax);
        UTL_iPrintError("%s", kSyntax);
        UTL_iSetProcessPriority(50);
        return 1;
    }
    // Scan arguments; a number that is not finite refuses the scan.
    if (!COM_bNumbersFinite("CAM_SCANZWT", {4, 6})) {
        UTL_iSetProcessPriority(50);
        return 1;
    }
    int save = 0;
    arg_int(0, &save, 1);
    arg_int(1, &shutterType, 1);
    arg_int(2, &imageOrder, 1);
    arg_int(3, &numZ, 1);
    arg_double(4, &zStep, 1);
    arg_int(5, &zType, 1);
    arg_double(6, &zBacklash, 1);
    arg_int(7, &numW, 1);
    char text[256];
    // Must come before the groups are read, because the table has room for eight.
    if (numW < 1 || numW > kMaxWaves) {
        std::snprintf(text, sizeof text,
                      "CAM_SCANZWT ERROR: %d is an invalid number of wavelengths.\n", numW);
        error_exit(text);
        return 1;
    }
    if (COM_Command.argCount < 8 + 6 * numW) {
        error_exit(kSyntax);
        return 1;
    }
    // Wavelength groups.
    for (int w = 0; w < numW; ++w) {
        Wave& v = waves[w];
        // Each group takes seven arguments after the eight scan arguments, so the second
        // wavelength begins at argument 15.
        const int base = 8 + 7 * w;
        arg_int(base, &v.ex, 1);
        arg_int(base + 1, &v.em, 1);
        arg_int(base + 2, &v.nd, 1);
        arg_double(base + 3, &v.exposure, 1);
        arg_int(base + 4, &v.camera, 1);
        arg_int(base + 5, &v.readoutControl, 1);
        arg_int(base + 6, &v.shutters, 1);
        v.laser = kNoLaser;
    }
    // Lasers, filters, cameras and exposures of each wavelength.
    const int exFilters = filters_of(FLT_EX), emFilters = filters_of(FLT_EM),
              ndFilters = filters_of(FLT_ND);
    for (int w = 0; w < numW; ++w) {
        Wave& v = waves[w];
        // Excitation numbers past the last filter select lasers, provided the mask includes a
        // laser shutter. With 10 filters, number 11 gives laser index 1, which messages show as
        // laser 2. A number past the last laser stays unchanged and fails the range check below.
        if (v.ex >= exFilters && SH_iMaskIncludesLaserShutter(v.shutters)) {
            const int laser = v.ex - exFilters;
            if (laser < LASER_iGetNumLasers()) {
                v.laser = laser;
                // A laser needs no excitation filter, so the wheel's present position is taken;
                // the number then passes the range check.
                v.ex = FLT_iGetCurrentFilterNumber(FLT_EX);
                if (!LASER_iIsKbw2Chassis()) {
                    error_exit(
                        "CAM_SCANZWT ERROR: configured laser model does not support concurrent "
                        "lasers.\n");
                    return 1;
                }
                if (!LASER_iLaserReady(laser)) {
                    std::snprintf(text, sizeof text,
                                  "CAM_SCANZWT ERROR: requested laser %d is not at ready status.\n",
                                  laser + 1);
                    error_exit(text);
                    return 1;
                }
            }
        }
        // The exposure test is written as a negated range so that a value that is not a number is
        // refused too: every comparison with it is false. The earlier finiteness check covers only
        // the Z step and the backlash.
        if (v.ex < 0 || v.ex >= exFilters || v.em < 0 || v.em >= emFilters || v.nd < 0 ||
            v.nd >= ndFilters || !CAM_iCameraUsable(v.camera) ||
            !(v.exposure >= 0.00099 && v.exposure <= 10.0)) {
            error_exit("CAM_SCANZWT ERROR: invalid filter, camera number, or exposure time.\n");
            return 1;
        }
    }
    // Time points.
    const int tail = 8 + 7 * numW;
    numT = 1;
    timeLapse = 0;
    if (COM_Command.argCount > tail) arg_int(tail, &numT, 0);
    if (!COM_bNumbersFinite("CAM_SCANZWT", {tail + 1})) {
        UTL_iSetProcessPriority(50);
        return 1;
    }
    if (COM_Command.argCount > tail + 1) arg_double(tail + 1, &timeLapse, 0);
    // Camera control mode.
    if (IN_Hardware.cameraControlModel == 1)
        CAM_Table.cameraControlMode =
            numZ == 1 && numW == 1 && numT >= 2 && timeLapse < 0.0009 && shutterType == 3 ? 2 : 3;
    // Z step and backlash in stage units.
    const double sx = IN_Hardware.x.position, sy = IN_Hardware.y.position;
    double converted = 0;
    // The conversion depends on the stage's X and Y position. If it fails, the step keeps the
    // value given in the command.
    if (QS_iConvertVirtualToStage(-4, sx, sy, zStep, nullptr, nullptr, &converted, 0) == 0) {
        zStep = converted;
        if (IN_iGetVerbosity() >= 2)
            std::fprintf(stderr, "ScanZWT: using converted step size of %f.\n", zStep);
    }
    if (QS_iConvertVirtualToStage(-4, sx, sy, zBacklash, nullptr, nullptr, &converted, 0) == 0)
        zBacklash = converted;
    // Every plane approached against the direction of the stack.
    if (numZ < 2) zStep = 0;
    // Step and backlash end up with opposite signs. A step of 0.5 with a backlash of 2 turns the
    // backlash into -2: the focus first goes 2 below the start plane and then comes up to it in
    // the direction of the stack.
    if ((zBacklash < 0 && zStep < 0) || (zBacklash > 0 && zStep > 0)) zBacklash = -zBacklash;
    // Focus origin, start plane and the first approach.
    QS_iReadPositions(IN_Hardware.zList.motors, IN_Hardware.zList.count);
    // The position of the first focus motor is the origin: all planes are computed from it and the
    // orderly end returns to it.
    z0 = IN_Hardware.zList.count > 0 ? IN_Hardware.zList.motors[0]->position : 0.0;
    // The type says where the origin lies in the stack. With the origin at 100, five planes and a
    // step of 0.5, type 0 runs from 100 to 102, type 1 from 99 to 101 and type 2 from 98 to 100.
    switch (zType) {
        case 0:
            start = z0;
            break;
        case 1:
            start = z0 - (numZ - 1) * zStep / 2;
            break;
        case 2:
            start = z0 - (numZ - 1) * zStep;
            break;
        default:
            error_exit("CAM_SCANZWT ERROR: invalid scan type.\n");
            return 1;
    }
    // Type 0 starts at the origin, where the focus already is, so its first time point needs no
    // approach; the time point applies the same rule at t = 0.
    if (zType != 0 && numZ > 1 && !move_focus(start + zBacklash)) {
        error_exit("CAM_SCANZWT ERROR 1.\n");
        return 1;
    }
    // Wheels and laser of the first wavelength.
    exMoved = FLT_iMoveFilterWheel(FLT_EX, waves[0].ex, 0) == 0;
    // A wheel is flagged only when its move was accepted, so no wait is made for a move that did
    // not start.
    emMoved = FLT_iMoveFilterWheel(FLT_EM, waves[0].em, 0) == 0;
    ndMoved = FLT_iMoveFilterWheel(FLT_ND, waves[0].nd, 0) == 0;
    if (waves[0].laser != kNoLaser) set_laser(waves[0].laser);
    // Exposures within the camera limits.
    for (int w = 0; w < numW; ++w) {
        float shortest = 0, longest = 0;
        // Without usable limits from the driver the requested exposure stands. Otherwise it is
        // clamped: 0.02 s becomes 0.03 s on a camera whose shortest exposure is 0.03 s. This has
        // to precede the comparison of neighbouring exposures and the camera configuration.
        if (LVCamDrvGetMinMaxExpTime(waves[w].camera, &shortest, &longest) != 0 ||
            longest < shortest)
            continue;
        if (waves[w].exposure < shortest) waves[w].exposure = shortest;
        if (waves[w].exposure > longest) waves[w].exposure = longest;
    }
    // Read before the scan sets its first mask, so both ways out can restore what was active.
    SH_iGetActiveShutterMask(&rememberedMask);
    maskRemembered = true;
    // Type 2 holds the shutters open over a stack; a single plane has none, so it is handled as
    // type 1.
    if (numZ < 2 && shutterType == 2) shutterType = 1;
    // Order 2 opens type 2 shutters inside the wavelength-major loop, which a single wavelength
    // does not use. Changing the order to 1 makes the time point open them instead.
    if (numW < 2) imageOrder = 1;
    // Shutter control type and shutter pattern.
    if (shutterType < 0 || shutterType > 3) {
        error_exit("CAM_SCANZWT ERROR: invalid shutter control type.\n");
        return 1;
    }
    const int photosensorTriggers = shutterType <= 1 ? 1 : 0;
    // Outside wavelength-major order, types 2 and 3 keep one set of shutters open while the
    // wavelengths alternate, so all wavelengths must share the same mask.
    if (shutterType >= 2 && imageOrder != 2)
        for (int w = 1; w < numW; ++w)
            if (waves[w].shutters != waves[w - 1].shutters) {
                error_exit(
                    "CAM_SCANZWT ERROR: invalid combination of shutter control type and shutter "
                    "pattern.\n");
                return 1;
            }
    // Read-out control.
    for (int w = 0; w < numW; ++w) {
        iCamReadoutControl(waves[w].camera, 1, 0);
        iCamReadoutControl(waves[w].camera, 2, shutterType >= 2 ? 4 : waves[w].readoutControl);
    }
    // Changes between neighbouring wavelengths.
    if (numW >= 2) {
        for (int w = 0; w < numW; ++w) {
            Wave& v = waves[w];
            // With three wavelengths, the one before index 0 is index 2 and the one after index 2
            // is index 0.
            const Wave& prev = waves[(w + numW - 1) % numW];
            const Wave& next = waves[(w + 1) % numW];
            v.cameraChanged = v.camera != prev.camera;
            v.exposureChanged = v.exposure != prev.exposure;
            v.shuttersChange = v.shutters != next.shutters;
            v.exChange = FLT_iFilterPositionsDiffer(IN_pFilterWheel(FLT_EX), v.ex, next.ex) != 0;
            v.emChange = FLT_iFilterPositionsDiffer(IN_pFilterWheel(FLT_EM), v.em, next.em) != 0;
            v.ndChange = FLT_iFilterPositionsDiffer(IN_pFilterWheel(FLT_ND), v.nd, next.nd) != 0;
            // Set only when the next wavelength uses a laser, and a different one. Going from a
            // laser to a filter is left to the wheel change.
            v.laserChange = next.laser != kNoLaser && next.laser != v.laser;
        }
        print_state_changes(waves, numW);
    }
    // First camera configured.
    configure_camera(first_camera(), waves[0].exposure);
    CAM_Table.camera[first_camera() - 1].exposureSeconds = waves[0].exposure;
    // Image slots, sized for the largest read-out among the scan's cameras.
    for (int w = 0; w < numW; ++w) {
        const CameraEntry& c = CAM_Table.camera[waves[w].camera - 1];
        // The widening comes before the multiplication, so the product is not formed in int.
        const long n = static_cast<long>(c.readoutSizeX) * c.readoutSizeY;
        if (n > slotPixels) slotPixels = n;
    }
    // Bytes for one time point at two bytes per pixel, in 64 bits because large scans exceed 32. A
    // 2048 by 2048 read-out with two wavelengths and ten planes needs 160 MB, so a 512 MB buffer
    // holds blocks of three time points.
    const long long perTimePoint = static_cast<long long>(slotPixels) * numW * numZ * 2;
    const int bufferMb = CAM_Table.camera[first_camera() - 1].bufferSizeMb;
    long long blocks =
        perTimePoint > 0 ? static_cast<long long>(bufferMb) * 1048576LL / perTimePoint : 0;
    if (blocks > numT) blocks = numT;
    // Besides a buffer that is too small, a plane count or a time point count below 1 also ends
    // here, since either leaves no whole block.
    if (blocks < 1) {
        std::snprintf(text, sizeof text,
                      "CAM_SCANZWT ERROR: the camera memory buffer (%dMb) is too small for the "
                      "requested scan (%dMb).\n",
                      bufferMb, static_cast<int>(perTimePoint / 1048576LL));
        error_exit(text);
        return 1;
    }
    blockTimePoints = static_cast<int>(blocks);
    const std::size_t images = static_cast<std::size_t>(numW) * numZ * blockTimePoints;
    if (!slots.allocate(images, static_cast<std::size_t>(slotPixels) * sizeof(uint16_t))) {
        error_exit("CAM_SCANZWT ERROR: insufficient memory for image buffers.\n");
        return 1;
    }
    // Photosensor triggers.
    PS_iEnableTriggers(photosensorTriggers);
    // Grab sequences.
    const int mode = CAM_Table.cameraControlMode;
    // Mode 2 is chosen above for a fast series of one plane and one wavelength with type 3
    // shutters, and one armed sequence covers all its time points. Mode 3 arms as many images as
    // one time point has and has the I/O board run the events.
    if (mode == 2 || mode == 3) {
        int armed;
        if (mode == 2) {
            armed = LVCamDrvSetTriggerMode(first_camera(), 2, numT + 1);
        } else {
            // Overrides the photosensor setting made just above for type 1; types 2 and 3 already
            // have it off.
            if (shutterType == 1) PS_iEnableTriggers(0);
            SH_iDisableCameraTriggers();
            armed = LVCamDrvSetTriggerMode(first_camera(), 3, numW * numZ);
        }
        // This result is reported as lack of memory. The mode goes back to 1 first, so the error
        // exit finds no sequence to stop; after other failures it stays set and the sequence is
        // stopped.
        if (armed == -400) {
            CAM_Table.cameraControlMode = 1;
            error_exit("CAM_SCANZWT ERROR: insufficient memory for image buffers.\n");
            return 1;
        }
        if (armed != 0) {
            error_exit("CAM_SCANZWT ERROR: unable to set camera trigger mode.\n");
            return 1;
        }
        if (mode == 3) {
            MIC_iLinkPciDioTriggers();
            double exposures[kMaxWaves];
            int positions[kMaxWaves], firstShutters[kMaxWaves];
            MotorInfo* ex = IN_pFilterWheel(FLT_EX);
            for (int w = 0; w < numW; ++w) {
                exposures[w] = waves[w].exposure;
                // Without a wheel, a table of stops or a stop for this filter, position 0 is
                // passed on.
                positions[w] = ex && ex->stopPositions && waves[w].ex < ex->numStops
                                   ? static_cast<int>(ex->stopPositions[waves[w].ex])
                                   : 0;
                firstShutters[w] = SH_iGetFirstShutterIdInMask(waves[w].shutters);
            }
            double sweep = 0;
            LVCamDrvGetRollShtrSweepTime(first_camera(), &sweep);
            if (CAM_Table.camera[first_camera() - 1].cameraType == 200 && shutterType == 2)
                sweep = 0;
            MIC_iSetupEventSequence(numW, exposures, positions, numZ, shutterType, imageOrder,
                                    nullptr, firstShutters, sweep);
            MIC_iStartEventSequence();
            LVCamDrvStartImageGrabSequence(first_camera());
        }
    }
    // Start marks.
    COM_iSendStartMarks();
    // From here on the error exit has to flush the network before it frees the slots.
    startMarksSent = true;
    // Photosensor, wheels and focus ready.
    PS_iReadValue(&CAM_Table.lastPhotosensorValue);
    // Collects the moves started earlier in setup, before the shutters open and before a mode 2
    // sequence starts grabbing.
    wait_wheels();
    wait_focus();
    if (shutterType == 3) open_shutters(waves[0].shutters);
    if (CAM_Table.cameraControlMode == 2) LVCamDrvStartImageGrabSequence(first_camera());
    if (shutterType >= 2) PS_iStartSampling(0);
    if (shutterType == 3) CAM_iPrimeExposure(first_camera(), waves[0].exposure, numZ > 1);
    // Provisional: the stamp of the first image replaces it, so set-up time does not count towards
    // the time lapse.
    scanStart = UTL_dElapsedSeconds(0);
    return 0;
}

void ZwtScan::wait_wheels() {
    // Waits for one wheel if its flag is set and then clears the flag, so repeated calls cost
    // nothing when no wheel has moved.
    auto wait_wheel = [](int kind, bool* moved) {
        if (!*moved) return;
        MotorInfo* one[1] = {IN_pFilterWheel(kind)};
        QS_iWaitForMotors(one, 1, 0, 0, 0);
        *moved = false;
    };
    wait_wheel(FLT_ND, &ndMoved);
    wait_wheel(FLT_EM, &emMoved);
    wait_wheel(FLT_EX, &exMoved);
}

void ZwtScan::wait_tirf() {
    if (!tirfMoved) return;
    FI_waitForMotors();
    tirfMoved = false;
}

// Takes one time point and prepares the next. A result of Fail means the error exit has already
// run; End leaves the cleaning up to the run.
Flow ZwtScan::time_point() {
    // I/O board sequence restarted every 32000 time points.
    if (CAM_Table.cameraControlMode == 3 && t > 0 && t % 32000 == 0) {
        MIC_iStopEventSequence();
        MIC_iStartEventSequence();
    }
    // Back to the start plane.
    if (numZ > 1 && (zType != 0 || t > 0) && !move_focus(start)) {
        error_exit("CAM_SCANZWT ERROR 2.\n");
        return Flow::Fail;
    }
    // First exposure again.
    if (numW > 1 && t > 0) {
        LVCamDrvSetExp(first_camera(), &CAM_Table.frameHandle,
                       static_cast<float>(waves[0].exposure), 0);
        CAM_Table.camera[first_camera() - 1].exposureSeconds = waves[0].exposure;
    }
    // Shutters of the first wavelength.
    if (numZ > 1 || numW > 1 || t == 0) {
        // Type 1 only selects the shutters here, because the camera's trigger opens them. Type 2
        // opens them for the whole time point, except in wavelength-major order, where each
        // wavelength opens its own.
        if (shutterType == 1) SH_iSetActiveShutterMask(waves[0].shutters);
        if (shutterType == 2 && imageOrder != 2) {
            open_shutters(waves[0].shutters);
            CAM_iPrimeExposure(first_camera(), waves[0].exposure, numZ > 1);
        }
    }
    // The images of the time point.
    Flow f = numW == 1         ? single_wave_loop()
             : imageOrder == 2 ? wave_major_loop()
                               : plane_major_loop();
    if (f != Flow::Next) {
        if (f == Flow::End) acquisitionTime = UTL_dElapsedSeconds(scanStart);
        return f;
    }
    // After the images: type 2 shutters closed, the focus to its approach point.
    if (shutterType == 2) {
        SH_iSetActiveShutterMask(waves[0].shutters);
        SH_CloseActive(0);
    }
    // The approach for the next time point is started now, so its travel falls into the time-lapse
    // wait and only the move to the start plane remains.
    if (numZ > 1 && !move_focus(start + zBacklash)) {
        error_exit("CAM_SCANZWT ERROR 1.\n");
        return Flow::Fail;
    }
    // Time-lapse wait.
    if (t == numT - 1) {
        acquisitionTime = UTL_dElapsedSeconds(scanStart);
    } else {
        f = wait_time_point();
        if (f != Flow::Next) {
            acquisitionTime = UTL_dElapsedSeconds(scanStart);
            return f;
        }
    }
    // Block slot; a full block is reused only after its sends are done.
    if (m + 1 == blockTimePoints) {
        NET_iWaitForLastChunk();
        m = 0;
    } else {
        // With blocks of three time points m runs 0, 1, 2 and then returns to 0 after the wait
        // above.
        ++m;
    }
    return Flow::Next;
}

Flow ZwtScan::wait_time_point() {
    // Due times count from the first image and not from the previous time point, so delays do not
    // add up: with a lapse of 10 s they are 10, 20 and 30 s. A time point that is already late
    // goes on at once, without the abort check in this loop.
    const double due = (t + 1) * timeLapse;
    while (UTL_dElapsedSeconds(scanStart) < due) {
        if (COM_iCheckAbort()) return Flow::End;
        UTL_iSleepSeconds(0.00101);
    }
    return Flow::Next;
}

// The exposure time stamp; the first image's becomes the scan start.
void ZwtScan::stamp() {
    CAM_Table.exposureStartTime = UTL_dElapsedSeconds(0);
    if (firstImage) {
        scanStart = CAM_Table.exposureStartTime;
        firstImage = false;
    }
}

// One stamped image of wavelength w at plane z into `slot`: exposure, wait,
// photosensor, the next focus step (`move_next_plane`), the changes towards
// the next wavelength (`wave_changes`), the send, the count and the abort
// check. A failed read sends the abort mark and ends the scan in order.
Flow ZwtScan::take_image(int w, int z, int slot, bool last_of_time_point, bool move_next_plane,
                         const char* expose_error, const char* timeout_error, bool wave_changes) {
    const Wave& v = waves[w];
    // A failed start is only logged; the wait below decides whether the scan goes on. A time-out
    // there ends the scan in order, without the read-failure reply.
    if (LVCamDrvExpose(v.camera, &CAM_Table.frameHandle, 0) != 0)
        UTL_iPrintError(expose_error, imageCount);
    if (CAM_iWaitForExposure(v.camera, v.exposure, 1) != 0) {
        UTL_iPrintError(timeout_error, imageCount);
        return Flow::End;
    }
    PS_iReadValue(&CAM_Table.lastPhotosensorValue);
    // The exposure is over, so the focus can travel while the image is read and sent. Targets are
    // computed from the start plane and not from the last position, so step errors do not add up.
    // The last plane starts no move.
    if (move_next_plane && z < numZ - 1 && !move_focus(start + (z + 1) * zStep)) {
        error_exit("CAM_SCANZWT Z STEP ERROR.\n");
        return Flow::Fail;
    }
    if (wave_changes) changes_towards_next(w);
    // Completion is requested with the last image of a full block, the point after which the time
    // point waits before reusing slot 0. With five time points in blocks of three, the last two
    // never reach it; the end mark and its wait cover them.
    const bool completion = last_of_time_point && m == blockTimePoints - 1;
    const auto k = static_cast<std::size_t>(slot);
    if (CAM_iReadAndSendImage(v.camera, &CAM_Table.frameHandle, slots.header(k), slots.pixels(k),
                              slots.frame_bytes(), 2, completion ? 1 : 0,
                              CAM_Table.lastPhotosensorValue, CAM_Table.exposureStartTime) != 0) {
        // The orderly end sets the reply status to 0 on its way, so the failure is remembered here
        // and put in the reply at the very end.
        readFailed = true;
        COM_iSendAbortMarker();
        return Flow::End;
    }
    // Counts images that were read and handed on, so in an error message the number is the
    // zero-based index of the image that failed.
    ++imageCount;
    if (COM_iCheckAbort()) return Flow::End;
    return Flow::Next;
}

// Takes the stack of one wavelength. Each image starts the move to the next plane itself, as
// nothing else has to be exposed at the present one. Slots run by plane within a time point: with
// five planes, m = 2 and z = 3 give slot 13.
Flow ZwtScan::single_wave_loop() {
    for (int z = 0; z < numZ; ++z) {
        stamp();
        wait_focus();
        Flow f = take_image(0, z, m * numZ + z, z == numZ - 1, true, "Error collecting image.\n",
                            "CAM_SCANZWT: camera time-out.\n", false);
        if (f != Flow::Next) return f;
    }
    return Flow::Next;
}

// Steps 2 and 3 of the wavelength-major loop: the camera or its exposure for
// wavelength w, then the waits for the wheels and the TIRF motor.
void ZwtScan::prepare_wave(int w) {
    const Wave& v = waves[w];
    // Configuring a camera also sets its exposure, so the exposure alone is set only when the
    // camera stays the same.
    if (v.cameraChanged) {
        configure_camera(v.camera, v.exposure);
    } else if (v.exposureChanged) {
        if (LVCamDrvSetExp(v.camera, &CAM_Table.frameHandle, static_cast<float>(v.exposure), 0) !=
            0)
            UTL_iPrintError("Error setting exposure time.\n");
    }
    CAM_Table.camera[v.camera - 1].exposureSeconds = v.exposure;
    // The wheel and TIRF moves started after the previous exposure must finish here, before light
    // passes through them.
    wait_wheels();
    wait_tirf();
}

// Called once the present wavelength's light is no longer needed; starts the moves without
// waiting, and the next preparation waits. After the last wavelength it turns back to the first.
void ZwtScan::changes_towards_next(int w) {
    const Wave& v = waves[w];
    const Wave& next = waves[(w + 1) % numW];
    // A laser change takes precedence over a wheel move, as a laser wavelength has no filter of
    // its own and carries the wheel position found in setup.
    if (v.laserChange) {
        set_laser(next.laser);
    } else if (v.exChange) {
        // If the new move does not start, an earlier flag is kept, so a move still under way is
        // not forgotten.
        exMoved = FLT_iMoveFilterWheel(FLT_EX, next.ex, 0) == 0 || exMoved;
    }
    if (v.ndChange) ndMoved = FLT_iMoveFilterWheel(FLT_ND, next.nd, 0) == 0 || ndMoved;
    if (v.emChange) emMoved = FLT_iMoveFilterWheel(FLT_EM, next.em, 0) == 0 || emMoved;
    if (shutterType == 1) SH_iSetActiveShutterMask(next.shutters);
}

// Takes a full stack for each wavelength in turn, so filters change once per stack while the focus
// returns to the start plane for each wavelength after the first; the time point has already
// placed it for the first.
Flow ZwtScan::wave_major_loop() {
    for (int w = 0; w < numW; ++w) {
        const Wave& v = waves[w];
        if (w > 0 && numZ > 1 && !move_focus(start)) {
            error_exit("CAM_SCANZWT ERROR 2.\n");
            return Flow::Fail;
        }
        prepare_wave(w);
        for (int z = 0; z < numZ; ++z) {
            // Opened only after the preparation has waited for the wheels, and once per stack; the
            // shutters close again after the last plane.
            if (shutterType == 2 && z == 0) {
                open_shutters(v.shutters);
                CAM_iPrimeExposure(v.camera, v.exposure, numZ > 1);
            }
            wait_focus();
            stamp();
            // Slots are grouped by time point, then wavelength, then plane: with two wavelengths
            // and five planes, m = 1, w = 1 and z = 3 give (2 + 1) * 5 + 3 = 18.
            const int slot = (m * numW + w) * numZ + z;
            Flow f = take_image(w, z, slot, w == numW - 1 && z == numZ - 1, true,
                                "CAM_SCANZWT: error during image %d exposure\n",
                                "CAM_SCANZWT: camera time-out during image %d exposure\n", false);
            if (f != Flow::Next) return f;
        }
        if (shutterType == 2) {
            SH_iSetActiveShutterMask(v.shutters);
            SH_CloseActive(0);
        }
        changes_towards_next(w);
        // The last wavelength is left out because the time point makes the same approach after the
        // loop.
        if (numZ > 1 && w != numW - 1 && !move_focus(start + zBacklash)) {
            error_exit("CAM_SCANZWT ERROR 1.\n");
            return Flow::Fail;
        }
    }
    return Flow::Next;
}

// Takes all wavelengths at one plane before the focus moves. The image step is therefore told not
// to move the focus, but to start the filter and laser changes after each exposure.
Flow ZwtScan::plane_major_loop() {
    for (int z = 0; z < numZ; ++z) {
        for (int w = 0; w < numW; ++w) {
            prepare_wave(w);
            stamp();
            wait_focus();
            // Here the wavelength runs fastest: with two wavelengths and five planes, m = 1, z = 3
            // and w = 1 give (5 + 3) * 2 + 1 = 17.
            const int slot = (m * numZ + z) * numW + w;
            Flow f =
                take_image(w, z, slot, z == numZ - 1 && w == numW - 1, false,
                           "Error collecting image.\n", "CAM_SCANZWT: camera time-out.\n", true);
            if (f != Flow::Next) return f;
        }
        if (z < numZ - 1 && !move_focus(start + (z + 1) * zStep)) {
            error_exit("CAM_SCANZWT Z STEP ERROR.\n");
            return Flow::Fail;
        }
    }
    return Flow::Next;
}

// Stops the grab sequence (and the I/O board's event sequence) of modes 2
// and 3; the mode returns to single exposures.
void ZwtScan::stop_sequence() {
    // Does nothing once the mode is 1, so the error exit may call it again after the orderly end
    // has already stopped the sequence.
    if (IN_Hardware.cameraControlModel != 1 || CAM_Table.cameraControlMode == 1) return;
    if (CAM_Table.cameraControlMode == 3) {
        MIC_iStopEventSequence();
        MIC_iUnlinkPciDioTriggers();
    }
    LVCamDrvStopImageGrabSequence(first_camera());
    CAM_Table.cameraControlMode = 1;
}

void ZwtScan::free_storage() {
    slots.release();
}

// Also the way out after an abort, a time-out or a failed read. If a focus move fails here, the
// error exit takes over and sets the reply, so the function returns at once.
void ZwtScan::orderly_end() {
    totalTime = UTL_dElapsedSeconds(scanStart);
    stop_sequence();
    // Shutters closed unless the camera drives them.
    if (shutterType != 1) {
        SH_iDisableCameraTriggers();
        SH_iCloseAll();
    }
    // Active shutters as before the scan.
    SH_iSetActiveShutterMask(rememberedMask);
    SH_iEnableCameraTriggers();
    QS_iLoadVelocityTables(IN_Hardware.zList.motors, IN_Hardware.zList.count);
    // Backlash approach to the origin.
    if (numZ > 1 && !move_focus(z0 + zBacklash)) {
        error_exit("CAM_SCANZWT ERROR 1.\n");
        return;
    }
    // Success for now; a failed focus move or a failed read still turns it into -1 further down.
    COM_Reply.status = 0;
    // Cameras back to their read-out defaults and exposures.
    for (int w = 0; w < numW; ++w) {
        const int c = waves[w].camera;
        iCamReadoutControl(c, 0, 0);
        LVCamDrvSetExp(c, &CAM_Table.frameHandle,
                       static_cast<float>(CAM_Table.camera[c - 1].exposureSeconds), 1);
    }
    UTL_iPrintMessage("SCANZWT: %d images acquired %.3fs (%.1f fps), trans %.3fs (%.1f fps)\n",
                      imageCount, acquisitionTime, imageCount / (acquisitionTime + 0.0001),
                      totalTime, imageCount / (totalTime + 0.0001));
    // Second leg of the return: the origin is reached from the backlash side, like the start
    // plane.
    if (numZ > 1 && !move_focus(z0)) {
        error_exit("CAM_SCANZWT ERROR 2.\n");
        return;
    }
    PS_iStopSampling();
    // End mark, once everything queued has gone.
    if (NET_iWriteChunk(&kEndMark, 1, 1) == 0) NET_iWaitForLastChunk();
    // The focus is back at the origin before the command returns.
    wait_focus();
    UTL_iSetProcessPriority(50);
    // Must stay behind the end mark's wait, because queued sends still use the slots.
    free_storage();
    if (readFailed) {
        COM_Reply.status = -1;
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "CAM_SCANZWT: camera read failure during image %d.\n", imageCount);
    }
}

// Leaves the reply, the sequence, the shutters, the priority and the storage in order, but does
// not move the focus. Callers must return right after it, since the image slots are gone.
void ZwtScan::error_exit(const char* message) {
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", message);
    UTL_iPrintError("%s", message);
    COM_Reply.status = -1;
    stop_sequence();
    // Shutters closed and the active mask restored, as at an orderly end.
    if (maskRemembered) {
        if (shutterType != 1) SH_iDisableCameraTriggers();
        SH_iCloseAll();
        SH_iSetActiveShutterMask(rememberedMask);
        SH_iEnableCameraTriggers();
    }
    UTL_iSetProcessPriority(50);
    // The slots may still be in flight: free them only once everything queued has gone.
    static const char kNothing = 0;
    // A chunk of no bytes gives the wait something to follow without adding data to the client's
    // stream. Before the start marks no image has been queued, so there is nothing to wait for.
    if (startMarksSent && NET_iWriteChunk(&kNothing, 0, 1) == 0) NET_iWaitForLastChunk();
    free_storage();
}

}  // namespace

// Each command builds a new object, so flags, counters and wavelength settings begin at their
// defaults and nothing carries over from an earlier scan.
extern "C" int CAM_iScanZWTCommand() {
    ZwtScan scan;
    return scan.run();
}
