// Autofocus: the AUTOFOCUS command, the passes of its two methods and one
// search pass with its exposure test.

#include "mc770/cam_autofocus.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "mc770/cam.h"
#include "mc770/cam_support.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/lvcam.h"
#include "mc770/motor.h"
#include "mc770/ps.h"
#include "mc770/qs.h"
#include "mc770/shutter.h"

namespace {

// Bounds the per-plane arrays of CAM_iFindBestFocus: the range is cut to this many steps and the
// loop stops at this count, so the plane index stays below it.
constexpr int kMaxPlanes = 100;
constexpr int kBorder = 3;
// Result of a pass the client's abort byte ended.
constexpr int kPassAborted = 2;

// Set when the client aborted a pass; the passes after it do not run.
bool g_aborted = false;

MotorInfo* focus_motor() {
    return IN_Hardware.zList.count > 0 ? IN_Hardware.zList.motors[0] : nullptr;
}
// A move of 0 is not sent: it would stop a move still under way.
void move_focus_by(double distance) {
    if (distance == 0.0) return;
    QS_iMoveRelative(IN_Hardware.zList.motors, IN_Hardware.zList.count, distance, 0, 0);
}
void wait_focus() {
    QS_iWaitForMotors(IN_Hardware.zList.motors, IN_Hardware.zList.count, 0, 0, 0);
}
// Extra travel for an approach: callers go d too far up and then back by d, so that the last leg
// runs downwards, as the search steps do. Without a motor it is 0 and move_focus_by drops the
// return leg.
double lmc_distance() {
    const MotorInfo* z = focus_motor();
    return z ? std::fabs(z->lmcValue) : 0.0;
}

void reply_error(const char* text) {
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", text);
    UTL_iPrintError("%s", text);
}

// Configures the camera for a w x h image binned bin_x x bin_y from the
// read-out's origin; prints `failure` when the camera layer refuses.
void configure(int camera, int w, int h, int bin_x, int bin_y, double exposure,
               const char* failure) {
    const CameraEntry& c = CAM_Table.camera[camera - 1];
    if (LVCamDrvConfig(camera, &CAM_Table.frameHandle, w, h, c.skipColumns, c.skipRows, bin_x,
                       bin_y, c.roiLocation, static_cast<float>(exposure)) != 0)
        UTL_iPrintError("%s", failure);
}

// Exposes (mode 2), waits and reads into the shared image buffer; the
// saturation result goes to *saturated. 1 when the exposure did not start,
// 2 when the read failed.
int take_image(int camera, double exposure, int* saturated) {
    if (LVCamDrvExpose(camera, &CAM_Table.frameHandle, 2) != 0) return 1;
    CAM_iWaitForExposure(camera, exposure, 1);
    float maximum = 0, minimum = 0, mean = 0;
    int s = 0;
    if (LVCamDrvRead(camera, &CAM_Table.frameHandle, CAM_Table.imageBuffer, &maximum, &minimum,
                     &mean, nullptr, nullptr, nullptr, 0.0f, 0.0f, 0, nullptr, 0, 0,
                     CAM_Table.camera[camera - 1].readoutTransform, &s, nullptr) != 0)
        return 2;
    if (saturated) *saturated = s;
    return 0;
}

struct Stats {
    int minimum = 0, maximum = 0;
    double mean = 0;
};

// Minimum, maximum (both from the centre pixel) and mean without a border.
Stats image_stats(const uint16_t* image, int w, int h) {
    Stats s;
    if (w < 1 || h < 1) return s;
    s.minimum = s.maximum = image[static_cast<long>(h / 2) * w + w / 2];
    double sum = 0;
    long count = 0;
    for (int y = kBorder; y <= h - 1 - kBorder; ++y)
        for (int x = kBorder; x <= w - 1 - kBorder; ++x) {
            const int v = image[static_cast<long>(y) * w + x];
            s.minimum = std::min(s.minimum, v);
            s.maximum = std::max(s.maximum, v);
            sum += v;
            ++count;
        }
    // An image too small for the border gets mean 0, while minimum and maximum keep the centre
    // pixel.
    s.mean = count > 0 ? sum / static_cast<double>(count) : 0.0;
    return s;
}

// The exposure floor: an exposure below 0.03 s rises to the smaller of
// 0.03 s and the camera's exposure when that is longer.
double apply_floor(double e, double camera_exposure) {
    // With a camera exposure of 0.1 s, 0.01 s rises to 0.03 s; with 0.02 s it rises to 0.02 s;
    // with 0.005 s it stays at 0.01 s.
    if (e < 0.03 && camera_exposure > e) return std::min(0.03, camera_exposure);
    return e;
}

int arg_int(int n, int fallback) {
    int v = 0;
    return COM_iGetArgument(&COM_Command, n, 1, &v, nullptr, nullptr, 0) == 0 ? v : fallback;
}
double arg_double(int n, double fallback) {
    double v = 0;
    return COM_iGetArgument(&COM_Command, n, 2, nullptr, &v, nullptr, 0) == 0 ? v : fallback;
}

}  // namespace

extern "C" {

// One search pass: it drives above the centre, steps by dz, scores a frame at each plane and moves
// to the peak from CAM_iAnalyzeFocus. The moves are relative, so the stage must stand at z_center
// on entry. Returns 0 with *best_z set and *found telling whether there was a peak, 1 on a camera
// error and kPassAborted on an abort; the last two leave *best_z unwritten.
int CAM_iFindBestFocus(int camera, int light_mode, int exposure_test, double z_center,
                       double* best_z, double zb, double dz, double zr, int bin_x, int bin_y,
                       int* found) {
    CameraEntry& c = CAM_Table.camera[camera - 1];
    *found = 0;
    const bool transmitted = light_mode == 2;
    const double power = transmitted ? 3.0 : 6.0;
    const double d = lmc_distance();
    if (zr > kMaxPlanes * std::fabs(dz)) {
        UTL_iPrintMessage("Warning: Depth range %f is too large for the allowed steps (%d)\n", zr,
                          kMaxPlanes);
        // With dz = -1 the limits become zr = 100 and zb = 50, and the pass takes 100 planes from
        // 51 above the centre to 48 below. The sign of zb matters only to the messages, since the
        // moves use its magnitude.
        zr = kMaxPlanes * std::fabs(dz);
        zb = zb > 0 ? 50 * std::fabs(dz) : -50 * std::fabs(dz);
        UTL_iPrintMessage("       : Resetting range to: %f, backoff %f\n", zr, zb);
    }
    const int rw = c.readoutSizeX, rh = c.readoutSizeY, hx = c.hwBinX, hy = c.hwBinY;
    const double camera_exposure = c.exposureSeconds;
    // Coarser binning gathers more light per pixel, so the exposure shrinks by the ratio of the
    // bin areas: 0.2 s at 1x1 becomes 0.05 s at 2x2. From 0.1 s the result of 0.025 s is lifted to
    // 0.03 s.
    double e = apply_floor(camera_exposure * (hx * hy) / (bin_x * bin_y), camera_exposure);
    const double floor = std::min(0.03, camera_exposure);
    UTL_iPrintMessage(
        "CAM_iFindBestFocus parameters: %.3f sec exp, %dx%d binning, zb=%.3f, dz=%.3f, "
        "zr=%.3f.\n",
        e, bin_x, bin_y, zb, dz, zr);
    // The start lies one step beyond the backoff because plane 0 is not searched. With zb = 16 and
    // dz = -8 the stage goes to +24, and plane 1, the first one searched, falls on +16.
    move_focus_by(d + std::fabs(zb) - dz);
    int w = bin_x > 0 ? rw * hx / bin_x : rw, h = bin_y > 0 ? rh * hy / bin_y : rh;
    if (bin_x != hx || bin_y != hy)
        configure(camera, w, h, bin_x, bin_y, e,
                  "CAM_iFindBestFocus: invalid use of LVCamConfig (1)\n");
    move_focus_by(-d);

    // The test frames give only the saturation result. The inner loop halves the exposure; when
    // that is not enough, the outer loop lowers the binning by one and tries again. With binning 1
    // in either direction there is no test.
    if (exposure_test) {
        int saturated = -1, bin_loops = 0, exposure_loops = 0;
        while (bin_x > 1 && bin_y > 1) {
            bool exposed = false;
            // While the image stays saturated, 0.2 s with a floor of 0.03 s leads to tries at 0.2,
            // 0.1 and 0.05 s; 0.025 s ends the loop and apply_floor lifts it to 0.03 s.
            for (int loop = 0; loop < 4 && e >= floor; ++loop) {
                LVCamDrvSetExp(camera, &CAM_Table.frameHandle, static_cast<float>(e), 0);
                const int r = take_image(camera, e, &saturated);
                if (r == 1) {
                    UTL_iPrintError("CAM_iFindBestFocus: unable to start camera exposure (1).\n");
                    return 1;
                }
                if (r == 2) {
                    UTL_iPrintError("CAM_iFindBestFocus: error getting image from camera (2).\n");
                    return 1;
                }
                exposed = true;
                ++exposure_loops;
                UTL_iPrintMessage("Exposure test: %.3f sec, %dx%d bin, sat=%d, loop=%d\n", e, bin_x,
                                  bin_y, saturated, loop);
                if (saturated > 10) e *= 0.5;
                if (saturated == 0) break;
            }
            e = apply_floor(e, camera_exposure);
            // Leaves once the last frame was free of saturation; otherwise the exposure reached so
            // far is kept for the next binning.
            if (!(exposed && saturated > 0)) break;
            bin_x = std::max(1, bin_x - 1);
            bin_y = std::max(1, bin_y - 1);
            w = rw * hx / bin_x;
            h = rh * hy / bin_y;
            configure(camera, w, h, bin_x, bin_y, e,
                      "CAM_iFindBestFocus: invalid use of LVCamConfig (2)\n");
            ++bin_loops;
        }
        UTL_iPrintMessage(
            "Exposure test results: exp=%.3f secs, bin=%dx%d, sat=%d, bin loops=%d, exp "
            "loops=%d\n",
            e, bin_x, bin_y, saturated, bin_loops, exposure_loops);
        if (saturated > 0)
            UTL_iPrintError(
                "CAM_iFindBestFocus: camera saturated at %0.3f sec exposure, %dx%d binning.\n", e,
                bin_x, bin_y);
    }

    PS_iEnableTriggers(1);
    PS_iReset();
    // The moves to the start must have ended before the first plane is exposed, since z below is
    // calculated, not read back.
    wait_focus();
    double z = z_center + std::fabs(zb) - dz;
    if (std::fabs(e - camera_exposure) > 0.001)
        LVCamDrvSetExp(camera, &CAM_Table.frameHandle, static_cast<float>(e), 0);

    double planes_z[kMaxPlanes], planes_q[kMaxPlanes], planes_max[kMaxPlanes];
    double threshold = 0, reference_ps = 0;
    uint16_t reference_max = 0;
    double intensity_z = z_center, contrast_z = z_center;
    double best_intensity = 0, best_q = -1.0, previous_q = 0;
    int declines = 0, n = 0;
    bool stop = false, aborted = false;
    const MotorInfo* zm = focus_motor();
    // Each turn exposes, starts the step to the next plane, then reads and scores the frame;
    // wait_focus near the end holds the next exposure until the stage has arrived. Stage and z
    // thus advance together by dz. Falling scores, the plane limit, the range, the motor's limits
    // or an abort end the pass.
    do {
        if (LVCamDrvExpose(camera, &CAM_Table.frameHandle, 2) != 0) {
            UTL_iPrintError("CAM_iFindBestFocus: unable to start camera exposure (Z).\n");
            return 1;
        }
        double ps = 0;
        PS_iReadValue(&ps);
        move_focus_by(dz);
        CAM_iWaitForExposure(camera, e, 1);
        float maximum = 0, minimum = 0, mean = 0;
        int saturated = 0;
        if (LVCamDrvRead(camera, &CAM_Table.frameHandle, CAM_Table.imageBuffer, &maximum, &minimum,
                         &mean, nullptr, nullptr, nullptr, 0.0f, 0.0f, 0, nullptr, 0, 0,
                         c.readoutTransform, &saturated, nullptr) != 0) {
            UTL_iPrintError("CAM_iFindBestFocus: error getting image from camera.\n");
            return 1;
        }
        const Stats s = image_stats(CAM_Table.imageBuffer, w, h);
        // Plane 1 overwrites the values of plane 0, and the later planes keep them so that their
        // scores compare. With mean 1000, minimum 200 and factor 0.5 the transmitted threshold is
        // 600; in the other mode mean 200, maximum 1000 and factor 0.5 give 600 too.
        if (n <= 1) {
            threshold = transmitted ? s.mean - (s.mean - s.minimum) * c.contrastFactorTX
                                    : s.mean + (s.maximum - s.mean) * c.contrastFactorFL;
            reference_max = static_cast<uint16_t>(s.maximum);
            reference_ps = ps;
        }
        double q = 0;
        int terms = 0;
        CAM_iFocusMeasure(CAM_Table.imageBuffer, w, h, threshold, reference_max, power, light_mode,
                          &q, &terms);
        UTL_iPrintMessage("%2d %7.2f: C %6.3e, PS %5.3f, N %6d, B%5.0f, mmm:%5d %5d %6.1f\n", n, z,
                          q, reference_ps != 0.0 ? ps / reference_ps : 0.0, terms, threshold,
                          s.minimum, s.maximum, s.mean);
        planes_z[n] = z;
        planes_q[n] = q;
        planes_max[n] = s.maximum;
        // Plane 0 takes no part here beyond setting previous_q, and plane 1 starts the intensity
        // search whatever its value. intensity_z and contrast_z serve only the message after the
        // loop; the final position comes from the stored planes.
        if (n >= 1) {
            const double v = transmitted ? s.minimum : s.maximum;
            if (n == 1 || (transmitted ? v < best_intensity : v > best_intensity)) {
                best_intensity = v;
                intensity_z = z;
            }
            if (q < previous_q) {
                // The fourth fall in a row ends the pass; one equal or higher score starts the
                // count afresh.
                if (++declines > 3) stop = true;
            } else {
                declines = 0;
                if (q > best_q) {
                    best_q = q;
                    contrast_z = z;
                }
            }
        }
        previous_q = q;
        wait_focus();
        z += dz;
        ++n;
        // Asked after the wait, so the step has ended when the pass stops here. g_aborted is
        // needed because CAM_iAutofocus ignores the return values of its passes.
        if (COM_iCheckAbort()) {
            aborted = g_aborted = true;
            break;
        }
    } while (!stop && n < kMaxPlanes && std::fabs(z - z_center) <= zr + 0.001 &&
             (!zm || (z >= zm->minPosition && z <= zm->maxPosition)));

    if (aborted) {
        if (bin_x != hx || bin_y != hy || std::fabs(e - camera_exposure) > 0.01)
            configure(camera, rw, rh, hx, hy, camera_exposure,
                      "CAM_iFindBestFocus: invalid use of LVCamConfig (3)\n");
        return kPassAborted;
    }
    if (std::fabs(intensity_z - contrast_z) > 0.001)
        UTL_iPrintMessage(
            transmitted ? "Min intensity and max contrast are at different Z (%.2f/%.2f um)\n"
                        : "Max intensity and max contrast are at different Z (%.2f/%.2f um)\n",
            intensity_z, contrast_z);
    // Without a peak the result is z, where the last step left the stage, so that a following pass
    // can start its relative moves from there.
    double best = z;
    int best_found = 0;
    bool moved = false;
    if (n > 3) {
        double peak_z = z;
        int index = 0;
        char mark = '|';
        // The offset of 1 and the count n - 1 leave out plane 0, which is why at least four planes
        // are needed for three searched ones.
        CAM_iAnalyzeFocus(planes_q + 1, planes_z + 1, n - 1, 0, &peak_z, &index, &mark);
        int extreme = 1;
        for (int i = 2; i < n; ++i)
            if (transmitted ? planes_max[i] < planes_max[extreme]
                            : planes_max[i] > planes_max[extreme])
                extreme = i;
        UTL_iPrintMessage("Best focal plane (contrast/best_inten): %.3f/%.3f um %c\n", peak_z,
                          planes_z[extreme], mark);
        UTL_iPrintMessage("Auto focus successful: moving to %.3f um %c\n", peak_z, mark);
        // Goes d above the peak and comes down, the same approach as at the start of the pass.
        QS_iMoveAbsolute(IN_Hardware.zList.motors, IN_Hardware.zList.count, peak_z + d, 0, 0);
        move_focus_by(-d);
        best_found = 1;
        best = peak_z;
        moved = true;
    }
    if (bin_x != hx || bin_y != hy || std::fabs(e - camera_exposure) > 0.01)
        configure(camera, rw, rh, hx, hy, camera_exposure,
                  "CAM_iFindBestFocus: invalid use of LVCamConfig (3)\n");
    if (moved) {
        wait_focus();
        QS_iReadPositions(IN_Hardware.zList.motors, IN_Hardware.zList.count);
        const double read = zm ? zm->position : best;
        // The motor's reading replaces the calculated peak when they differ by more than 0.01, so
        // the next pass counts from the position read back.
        if (std::fabs(read - best) > 0.01) {
            UTL_iPrintMessage("Autofocus Z position discrepancy:  HW=%.3f, SW=%.3f\n", read, best);
            best = read;
        }
    }
    *best_z = best;
    *found = best_found;
    return 0;
}

// Runs the passes of one method, each centred on the *best_z left by the one before. The return
// value tells only of an abort; whether a peak was found is in *found, which each pass clears
// first.
int CAM_iAutofocus(int camera, int method, int light_mode, double dof, double range,
                   int camera_bin_x, int camera_bin_y, int bin_x, int bin_y, double z0,
                   double* best_z, int* found) {
    iCamReadoutControl(camera, 1, 0);
    iCamReadoutControl(camera, 2, 3);
    *best_z = z0;
    *found = 0;
    // An abort of an earlier command would otherwise stop this one after its first pass.
    g_aborted = false;
    if (method == 100) {
        // Coarse pass over half the range on each side. With dof 2, range 32 and z0 = 0 it takes
        // plane 0 at +24, then +16, +8, 0, -8 and -16, unless falling scores end it sooner.
        CAM_iFindBestFocus(camera, light_mode, 1, z0, best_z, range / 2, -4 * dof, range / 2, bin_x,
                           bin_y, found);
        // With dof 2, range 8 and z0 = 0 the coarse pass has planes +12, +4 and -4, too few for a
        // peak, and ends at -12. That lies outside 4.001, so no fine pass follows.
        if (!g_aborted && std::fabs(*best_z - z0) < range / 2 + 0.001)
            CAM_iFindBestFocus(camera, light_mode, 0, *best_z, best_z, 1.2 * 4 * dof, -0.5 * dof,
                               9.6 * dof, bin_x, bin_y, found);
    } else if (method == 101) {
        CAM_iFindBestFocus(camera, light_mode, 1, z0, best_z, range, -5 * dof, 2 * range, bin_x,
                           bin_y, found);
        // Up to five more wide passes, each centred where the last one stopped and without a new
        // exposure test.
        for (int k = 0; k < 5 && !*found && !g_aborted; ++k)
            CAM_iFindBestFocus(camera, light_mode, 0, *best_z, best_z, range, -5 * dof, 2 * range,
                               bin_x, bin_y, found);
        // With the camera at binning 1, a search binning of 4 is refined to 2, while 2 and 3 go to
        // 1.
        const int fine_x = bin_x > camera_bin_x + 2 ? camera_bin_x + 1 : camera_bin_x;
        const int fine_y = bin_y > camera_bin_y + 2 ? camera_bin_y + 1 : camera_bin_y;
        if (!g_aborted)
            CAM_iFindBestFocus(camera, light_mode, 0, *best_z, best_z, 6 * dof, -2 * dof, 12 * dof,
                               fine_x, fine_y, found);
        if (!g_aborted)
            CAM_iFindBestFocus(camera, light_mode, 0, *best_z, best_z, 2 * dof, -0.5 * dof, 4 * dof,
                               fine_x, fine_y, found);
    }
    iCamReadoutControl(camera, 3, 0);
    return g_aborted ? kPassAborted : 0;
}

// The return value is 0 throughout and the outcome is told through COM_Reply; its status is set to
// 0 here only after a search that was not aborted.
int CAM_iAutofocusCommand() {
    SH_iCloseAll();
    if (COM_Command.argCount < 1) {
        reply_error(
            "SYNTAX ERROR: use \"AUTOFOCUS, CAM_NUM "
            "[,DOF,MAX_Z_RANGE,CALCMETHOD,POST_AF_ZOFFSET,BINX,BINY,FOCUSMETHOD]\"\n");
        return 0;
    }
    int camera = 0;
    if (CAM_iGetCameraArgument("AUTOFOCUS", &camera) != 0) {
        // The camera check prints its "No available cameras." itself.
        if (COM_Reply.text[0] != 'N') UTL_iPrintError("%s", COM_Reply.text);
        return 0;
    }
    // The arguments read as doubles are checked first, because a NaN makes comparisons such as
    // those on dof and offset false and would slip past them.
    if (!COM_bNumbersFinite("AUTOFOCUS", {1, 2, 4})) return 0;
    double dof = arg_double(1, 2.0);
    // A missing DOF becomes 2, but a zero or negative one becomes 1. A missing range is 16 times
    // the DOF, while a zero or negative one is 16.
    if (dof < 1e-10) dof = 1.0;
    double range = arg_double(2, 16 * dof);
    if (range < 1e-10) range = 16.0;
    int light_mode = arg_int(3, 0);
    if (light_mode < 0 || light_mode > 2) light_mode = 0;
    // A search wider than the focus motor's travel cannot run (and a huge one
    // overflows into moves by infinity).
    if (const MotorInfo* z = focus_motor()) {
        const double travel = z->maxPosition - z->minPosition;
        if (travel > 0 && !(dof <= travel && range <= travel)) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "AUTOFOCUS: DOF %g and range %g must lie within the focus travel (%g).\n",
                          dof, range, travel);
            reply_error(text);
            return 0;
        }
    }
    double offset = arg_double(4, 0.0);
    if (offset < -50 || offset > 100) offset = 0;
    int bin_x = arg_int(5, 0), bin_y = arg_int(6, 0);
    int method = arg_int(7, 100);
    if (method != 100 && method != 101) {
        UTL_iPrintError("AUTOFOCUS: %d is an invalid autofocus method.\n", method);
        method = 100;
    }
    if (light_mode == 0) light_mode = SH_iIsTransLightActive() ? 2 : 1;
    const int preferred = light_mode == 2 ? 1 : 2;
    const CameraEntry& c = CAM_Table.camera[camera - 1];
    const int current_x = c.hwBinX, current_y = c.hwBinY;
    const int max_x = c.cameraInfo ? c.cameraInfo->maxBinX : current_x;
    const int max_y = c.cameraInfo ? c.cameraInfo->maxBinY : current_y;
    // Keeps the result between the current and the largest binning. With current 1 and largest 4 a
    // missing value gives 2 in either light mode, as a preferred 1 equals the current one and
    // moves up; 8 is cut to 4.
    auto choose = [preferred](int bin, int current, int largest) {
        if (bin < 1) bin = preferred == current ? current + 1 : preferred;
        return std::min(std::max(bin, current), std::max(largest, current));
    };
    bin_x = choose(bin_x, current_x, max_x);
    bin_y = choose(bin_y, current_y, max_y);
    QS_iReadPositions(IN_Hardware.zList.motors, IN_Hardware.zList.count);
    const MotorInfo* zm = focus_motor();
    const double z0 = zm ? zm->position : 0.0;
    double best = z0;
    int found = 0;
    if (CAM_iAutofocus(camera, method, light_mode, dof, range, current_x, current_y, bin_x, bin_y,
                       z0, &best, &found) == kPassAborted) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "AUTOFOCUS: aborted.\n");
        return 0;
    }
    // The offset is approached from above as well. best is not changed, so the reply names the
    // focus plane without the offset.
    if (found == 1 && std::fabs(offset) > 0.001) {
        UTL_iPrintMessage("Applying %.3f um AF offset...\n", offset);
        const double d = lmc_distance();
        move_focus_by(d + offset);
        move_focus_by(-d);
        wait_focus();
    }
    COM_Reply.status = 0;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%.3f,%.3f,%d", z0, best, found);
    return 0;
}

}  // extern "C"
