// The single exposures, the exposure finder, the bit test and the simple
// Z stack of the bright-field autofocus.
#include "camera/single_exposures.h"

#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "camera/camera_module.h"
#include "camera/lvcam.h"
#include "camera_internal.hpp"
#include "controller_client/filter_panel.h"
#include "controller_client/light_path.h"
#include "controller_client/pc_keywords.h"
#include "controller_client/pctalk.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "core/data_windows.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "core/status_area.h"
#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "stage/number_lists.h"
#include "controller_client/laser_module.h"
#include "core/macro_run_state.h"
#include "stage/pending_moves.h"

namespace {

double wall_clock() {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    return double(tv.tv_sec) + double(tv.tv_usec) * 1e-6;
}

// Can be replaced through vSetSingleExposureClock, which makes the warning interval independent of
// real time.
double (*g_clock)(void) = wall_clock;
// Time of the latest saturated image. Zero lies far in the past of the wall clock, so the first
// saturation shows its box.
double g_last_saturation = 0.0;

using k3dcam::camera_number;
using k3dcam::camera_record;
using k3dcam::current_exposure;
using k3dcam::debug_on;
using k3dcam::dispatch;
using k3dcam::saturation_level;
using k3dcam::set_status;
using k3dcam::verbose_on;

// The argument's leading number when it lies within [shortest, longest],
// else the current exposure.
float exposure_within(const char* args, bool upper_check) {
    float value = 0;
    if (!args || std::sscanf(args, "%f", &value) != 1) return current_exposure();
    // Without a camera record both limits are 0. With the upper check a positive request such as
    // 0.1 is then above the limit and the current exposure is used; without it the request is
    // accepted.
    const CamInfo* cam = camera_record();
    const float shortest = cam ? cam->min_exposure : 0.0f;
    const float longest = cam ? cam->max_exposure : 0.0f;
    if (value < shortest) return current_exposure();
    if (upper_check && value > longest) return current_exposure();
    return value;
}

// Gives null when the channel table is missing or the index lies outside it, so callers test the
// result before writing to the channel.
AcqMode* current_channel() {
    const int channel = iGetCurrentAcqMode();
    if (!sAcqMode || channel < 0 || channel >= iGetAcqModeCount()) return nullptr;
    return sAcqMode[channel];
}

bool display_on() {
    return giDisplayImagesFlag && *giDisplayImagesFlag;
}
// False only while a macro runs with the display switched off. It is passed to iReadCameraData
// and, in iAcquireImage, also decides whether the image is shown.
bool fresh_buffer() {
    return display_on() || !iGetMacroRunning();
}

// A laser channel's laser must be usable now.
bool laser_usable() {
    // Laser channels are numbered after the excitation filters: with 6 filters, channel 8 is laser
    // 2. Filter channels, and laser channels while these are disabled, pass without a check.
    const int channel = iGetCurrentAcqMode();
    const int lasers_from = nexfilter ? *nexfilter : 0;
    if (channel < lasers_from || !iLaserChannelsEnabled()) return true;
    return iPKControlCheckLaserUsable(channel - lasers_from, 0) == 1;
}

// Emission wavelength of the active emission filter, when there is a wheel.
void set_emission_wavelength() {
    // Leaves the wavelength as it was when there is no emission wheel or the active index lies
    // outside the table.
    if (!haveemfilter || !*haveemfilter || !actemfilter || !emwavelength || !wavelength) return;
    const int em = *actemfilter;
    if (em >= 0 && (!nemfilter || em < *nemfilter)) *wavelength = emwavelength[em];
}

const char* emission_filter_name() {
    if (!emfiltername || !actemfilter) return "";
    const int em = *actemfilter;
    if (em < 0 || (nemfilter && em >= *nemfilter) || !emfiltername[em]) return "";
    return emfiltername[em];
}

// Shows what is in gwLastPic with the statistics of the last read, and does nothing while the
// window, its stream or the picture is missing.
void show_last_image() {
    if (!diswid || !disstream || !nx || !ny || !gwLastPic) return;
    if (actemfilter) iUpdateDisplayMode(&sAutoDisplayMode, *actemfilter);
    K3D_DisImage(*diswid, *disstream, gwLastPic, *nx, *ny, gfMin ? *gfMin : 0, gfMax ? *gfMax : 0,
                 gfMean ? *gfMean : 0);
}

// Sets the failure status and returns -1, so that a caller can write "return fail(...)". A null
// warning fails without a message box.
int fail(const char* warning) {
    if (warning) k3dcam::warning(warning);
    set_status(-1);
    return -1;
}

// For failures between vSetWaitingLock(1) and its release. The lock goes before the warning is
// shown.
int fail_unlocking(const char* warning) {
    vSetWaitingLock(0);
    return fail(warning);
}

// Applies `exposure` as the camera's, the program's and the channel's.
bool set_exposure(float exposure, bool program_exposure, const char* failure) {
    // The camera is set first, so a refusal leaves the program's and the channel's exposure
    // untouched.
    if (LVCamSetExp(camera_number(), ppK3DCamBuffer(), 1, exposure) != 0) {
        fail(failure);
        return false;
    }
    // Remembered so that later acquisitions can skip setting the camera when the exposure has not
    // changed.
    k3dcam::set_last_set_exposure(exposure);
    // iExposeOnly and iAcquireDark pass false here: the camera then differs from gfExposure until
    // a later acquisition finds the mismatch and sets it again.
    if (program_exposure) {
        if (gfExposure) *gfExposure = exposure;
        if (AcqMode* mode = current_channel()) mode->exposure = exposure;
        dispatch("UPDATEFILTERGUI");
    }
    return true;
}

// Needs statistics, because gfMax is not a measure of the latest image without them. Called after
// a successful read.
void saturation_check() {
    const float level = saturation_level();
    if (!gfMax || *gfMax < level || !iCalcStats || *iCalcStats <= 0) return;
    int interval = 60;
    IWGetConfigInt2("K3D_SATURATION_WARNING_TIME", &interval, 60);
    dispatch("BEEP");
    const bool calibrating = usecorf && *usecorf;
    const char* head = calibrating ? "Camera may have saturated." : "Camera saturated.";
    char text[160];
    std::snprintf(text, sizeof text, "%s\nEmission Filter: %s", head, emission_filter_name());
    if (debug_on()) std::fprintf(stderr, "%s\n", text);
    const double now = g_clock();
    if (interval >= 0 && now - g_last_saturation > double(interval)) k3dcam::warning(text);
    // Stamped on each saturated image, shown or not. With an interval of 60, images 40 seconds
    // apart keep the box away, and one that follows after 70 seconds brings it back.
    g_last_saturation = now;
    vSetMainStatusText(head);
    vSetMainStatusf("Emission Filter: %s", emission_filter_name());
}

// Whether CCD's "ONLY IF" condition lets it acquire.
bool condition_holds(const char* args) {
    // Arguments without the condition always acquire. With it, the text after the first equals
    // sign, up to a line end, is tested against the current time point: "0.1 ONLY IF T=3" passes
    // on "3". A missing or blank list counts as not met.
    const char* only_if = std::strstr(args, "ONLY IF");
    if (!only_if) return true;
    const char* equals = std::strchr(args, '=');
    if (!equals || !equals[1]) return false;
    std::string range(equals + 1);
    range = range.substr(0, range.find('\n'));
    if (range.find_first_not_of(" \t") == std::string::npos) return false;
    int z = 0, t = 0;
    vGetZTCounters(&z, nullptr, &t);
    return iTimeConditionalIsTrue(range.c_str(), t) != 0;
}

// The image one time point back of the file the experiment writes.
int image_from_file() {
    FileInfo* record = nullptr;
    // During a macro with at least two points the file comes from the open file table. In other
    // cases, or when that entry has no record, the current file is used.
    if (iGetMacroRunning() && iGetMacroNumPoints() >= 2 && giCurrentFile >= 0 &&
        giCurrentFile < FILE_TABLE_SIZE)
        record = psFindFileInfo(giOpenFileTable[giCurrentFile]);
    if (!record) record = psFindFileInfo(FILE_ID_CURRENT);
    if (!record || iLoadImageFromRefFile(record) != 0) return fail(nullptr);
    return 1;
}

// Exposures are handed to iAcquireImage as text. The returned string lives until the end of the
// calling statement, so its c_str() may be used within that call but not kept.
std::string format_exposure(const char* format, double exposure) {
    char text[64];
    std::snprintf(text, sizeof text, format, exposure);
    return text;
}

// The "Target Intensity" dialog.
struct TargetDialog {
    // Null until the dialog has been built, which happens on first use; after that the same form
    // is shown and hidden.
    Widget form = nullptr;
    Widget field = nullptr;
    // The addresses of both limits are given to the form field, so they are kept here rather than
    // in a local variable.
    float minimum = 25.0f, maximum = 4095.0f;
    float fallback = 0.0f;  // the field's value without a program record
};
TargetDialog g_dialog;

// The field, the OK button and the range check all go through this pointer, so they work on the
// same number whether or not the program record exists.
float* target_value() {
    return gfTargetMaxIntensity ? gfTargetMaxIntensity : &g_dialog.fallback;
}

// Refreshes the limits from the camera before comparing, since they may have changed after the
// dialog was built. Both ends of the range are allowed.
bool target_in_range(float target) {
    k3dcam::target_range(&g_dialog.minimum, &g_dialog.maximum);
    if (target >= g_dialog.minimum && target <= g_dialog.maximum) return true;
    char text[96];
    std::snprintf(text, sizeof text, "Value Out Of Range.\nValid Range is %.1f to %.1f",
                  double(g_dialog.minimum), double(g_dialog.maximum));
    k3dcam::warning(text);
    return false;
}

// Keeps the target with the current channel too, next to the value that the field itself edits.
void target_changed(void*, float* value) {
    if (AcqMode* mode = current_channel()) mode->targetMaxIntensity = *value;
}

void target_ok(void*) {
    k3dcam::find_exposure_from_dialog(*target_value());
}

void target_cancel(void*) {
    if (g_dialog.form) WMUndisplayDialogBox(g_dialog.form);
}

// If the form cannot be created, g_dialog.form stays null; the callback then gives up, and the
// next call tries to build it again.
void build_target_dialog() {
    k3dcam::target_range(&g_dialog.minimum, &g_dialog.maximum);
    g_dialog.form = WMInitDialogBox("Target Intensity", 1);
    if (!g_dialog.form) return;
    WMAddInfoButton("Target Intensity Value", nullptr);
    int decimals = 1;
    g_dialog.field = WMAddFloatField(target_value(), 1, 8, 10, &g_dialog.minimum, &g_dialog.maximum,
                                     &decimals, target_changed, nullptr, 0, 0);
    WMNewRow();
    WMAddFuncButton("OK", target_ok, nullptr, 0, 0);
    WMAddFuncButton("Cancel", target_cancel, nullptr, 0, 0);
}

}  // namespace

namespace k3dcam {

// Tries exposure pairs of increasing length until iFindBestExp gives something other than "too
// little response". Returns -2 for a target out of range, with the dialog left open for
// correction, and otherwise the last result of iFindBestExp.
int find_exposure_from_dialog(float target) {
    if (!target_in_range(target)) return -2;
    const int saved_stats = iCalcStats ? *iCalcStats : 0;
    // The search computes from gfMax and recognizes saturation only with statistics on, so they
    // are forced on here and put back at the end.
    if (iCalcStats) *iCalcStats = 1;
    if (g_dialog.form) WMUndisplayDialogBox(g_dialog.form);
    float low = 0.005f, high = 0.02f;
    IWGetConfigFloat2("K3D_FIND_EXP_FIRST_RANGE_LOW", &low, 0.005f);
    IWGetConfigFloat2("K3D_FIND_EXP_FIRST_RANGE_HIGH", &high, 0.02f);
    int result = iFindBestExp(target, low, high, 12.0f);
    if (verbose_on())
        std::printf("Find Best Exposure: %.3f - %3f returned %d\n", double(low), double(high),
                    result);
    // Too little response: longer test pairs, up to the first other outcome.
    const float pairs[][2] = {{0.01f, 0.08f}, {0.08f, 0.2f}, {0.15f, 0.6f}};
    // Starting short avoids saturating a bright specimen. Only result 1 moves on to the next pair;
    // saturation, a too long exposure, an error or success ends the loop at once.
    for (const auto& pair : pairs) {
        if (result != 1) break;
        result = iFindBestExp(target, pair[0], pair[1], 12.0f);
        if (verbose_on())
            std::printf("Find Best Exposure: %.3f - %3f returned %d\n", double(pair[0]),
                        double(pair[1]), result);
    }
    switch (result) {
        case 1:
            warning("Find exposure failed: insufficient detector response.");
            break;
        case 2:
            warning("Find exposure failed: exposure too long.");
            break;
        case 3:
            warning(
                "Find exposure failed due to saturation.\nTry using more neutral density "
                "(lower %T)");
            break;
        case -1:
            warning("Find exposure failed.");
            break;
        default:
            break;
    }
    if (iCalcStats) *iCalcStats = saved_stats;
    return result;
}

}  // namespace k3dcam

extern "C" {

void vFindBestExp_cb(void*, void*, void*) {
    if (!g_dialog.form) {
        build_target_dialog();
        if (!g_dialog.form) return;
    } else {
        // A stored target outside the camera's range is reported first.
        target_in_range(*target_value());
        // The target may have changed since the dialog was last shown, so the field is refreshed.
        // The dialog opens even after a range warning, which lets the user correct the value.
        WMUpdateField(g_dialog.field);
    }
    WMDisplayDialogBox(g_dialog.form, 1);
}

void vSetSingleExposureClock(double (*now)(void)) {
    g_clock = now ? now : wall_clock;
}

void vResetSingleExposures(void) {
    g_last_saturation = 0.0;
}

// Takes one image from start to display: settle the stage, set the exposure if needed, expose,
// read, check saturation and show. Returns 1 on success and -1 on failure. iFindBestExp and
// iCameraBitTest take their test images through it and then use the statistics and the picture it
// leaves behind.
int iAcquireImage(const char* args) {
    const bool has_args = args && *args;
    const bool acquire = !has_args || condition_holds(args);
    const float exposure = has_args ? exposure_within(args, true) : current_exposure();

    // Pending moves are sent and the stage is waited for before anything else, so the image is not
    // taken during a move.
    iFlushPendingLMC();
    iWaitAndReadStageXYZ(0);

    // When the ONLY IF condition does not hold, an earlier image is loaded from the file in place
    // of an exposure, and the call still counts as a success.
    if (!acquire) {
        if (image_from_file() != 1) return -1;
        if (verbose_on()) vSetMainStatusf("Done.\n");
        return 1;
    }
    // Both values are compared because they can differ after CAM1 or DARK. If the camera was left
    // at 0.5 while the program stands at 0.1, a request for 0.5 matches the camera but still has
    // to update the program and the channel.
    if (exposure != k3dcam::last_set_exposure() || exposure != current_exposure()) {
        if (!set_exposure(exposure, true, "Failed to set camera exposure")) return -1;
    }
    if (!laser_usable()) return fail(nullptr);
    set_emission_wavelength();
    // Selected after the exposure has been set and before the image is read.
    if (usecorf && *usecorf) vSelectCalibrationTable();
    if (verbose_on()) vSetMainStatusf("Acquiring image... ");
    vAutoSelectKohlerCritical();
    vSetWaitingLock(1);
    if (LVCamExpose(camera_number(), ppK3DCamBuffer(), 2) != 0)
        return fail_unlocking("Failed to expose camera");
    const int read = iReadCameraData(iCalcStats ? *iCalcStats : 0, fresh_buffer(), 0);
    // Released before the result is tested, so the failure path uses fail and not fail_unlocking.
    vSetWaitingLock(0);
    if (read != 0) return fail("Failed to read data from camera");
    saturation_check();
    if (fresh_buffer()) show_last_image();
    if (verbose_on()) vSetMainStatusf("Done.\n");
    return 1;
}

// Shorter variant of iAcquireImage. It sends pending moves but does not wait for the stage,
// ignores ONLY IF, leaves the emission wavelength alone and makes no saturation check.
int iAcquireImageFast(const char* args) {
    const float exposure = args && *args ? exposure_within(args, true) : current_exposure();
    // Only the camera's last exposure is compared here, so a matching request leaves gfExposure as
    // it is.
    if (exposure != k3dcam::last_set_exposure()) {
        if (debug_on())
            std::printf("iAcquireImageFast: Setting exposure to %.3f\n", double(exposure));
        if (!set_exposure(exposure, true, "Failed to set Camera Exposure")) return -1;
    }
    if (!laser_usable()) return fail(nullptr);
    if (usecorf && *usecorf) vSelectCalibrationTable();
    iFlushPendingLMC();
    vAutoSelectKohlerCritical();
    vSetWaitingLock(1);
    if (LVCamExpose(camera_number(), ppK3DCamBuffer(), 2) != 0)
        return fail_unlocking("Failed to expose camera");
    if (iReadCameraData(iCalcStats ? *iCalcStats : 0, fresh_buffer(), 0) != 0)
        return fail_unlocking("Error reading data from camera");
    vSetWaitingLock(0);
    if (display_on()) show_last_image();
    return 1;
}

// Exposes without reading the image out. A request above the camera's longest exposure is
// accepted, and the exposure is set in the camera only, not in the program or the channel.
int iExposeOnly(const char* args) {
    const float exposure = args && *args ? exposure_within(args, false) : current_exposure();
    if (exposure != k3dcam::last_set_exposure() || exposure != current_exposure()) {
        if (!set_exposure(exposure, false, "Failed to set Camera Exposure")) return -1;
    }
    set_emission_wavelength();
    if (verbose_on()) vSetMainStatusf("Acquiring image... ");
    vAutoSelectKohlerCritical();
    vSetWaitingLock(1);
    if (LVCamExpose(camera_number(), ppK3DCamBuffer(), 0) != 0)
        return fail_unlocking("Failed to expose camera");
    // The stage position is read between starting the exposure and waiting for the camera, so the
    // two overlap instead of adding up.
    iWaitAndReadStageXYZ(0);
    if (LVCamWait(camera_number(), 1) != 0) return fail_unlocking("Failed wait for camera");
    vSetWaitingLock(0);
    return 1;
}

// Returns 0 on success, unlike the other acquisitions here, which return 1. The program's exposure
// is not changed.
int iAcquireDark(const char* args) {
    if (verbose_on()) vSetMainStatusf("Acquiring dark image... ");
    const float exposure = args && *args ? exposure_within(args, true) : current_exposure();
    if (exposure != k3dcam::last_set_exposure()) {
        if (debug_on()) std::printf("iAcquireDark: setting camera exposure...\n");
        if (!set_exposure(exposure, false, "Failed to set camera exposure")) return -1;
    }
    vAutoSelectKohlerCritical();
    vSetWaitingLock(1);
    if (LVCamDark(camera_number(), ppK3DCamBuffer(), 2, exposure) != 0)
        return fail_unlocking("Failed to get Dark Image");
    // Statistics are requested for the dark image regardless of iCalcStats.
    if (iReadCameraData(1, fresh_buffer(), 0) != 0)
        return fail_unlocking("Failed to read data from camera");
    vSetWaitingLock(0);
    if (display_on()) show_last_image();
    if (verbose_on()) vSetMainStatusf("Done.\n");
    return 0;
}

// Takes two test images and draws a straight line through their maxima to find the exposure that
// reaches target. Returns 0 when found, 1 for too little response, 2 when the result exceeds
// longest, 3 for saturation and -1 for unusable input, a failed test image or a negative result.
int iFindBestExp(float target, float t1, float t2, float longest) {
    const float level = saturation_level();
    if (verbose_on()) {
        vSetMainStatusf("Determining best exposure...\n");
        std::printf("iFindBestExp: Range = %.3f - %.3f\n", double(t1), double(t2));
    }
    // A maximum at the saturation level cannot be told from a higher one, so the target has to lie
    // below it.
    if (target >= level) return -1;
    if (t1 > t2) std::swap(t1, t2);
    // Equal exposures give no slope.
    if (!(t2 > t1)) return -1;
    vAutoSelectKohlerCritical();
    vSetWaitingLock(1);
    // A failed test image leaves the maxima of an earlier one: no exposure
    // is computed from those.
    if (iAcquireImage(format_exposure("%.6f", t1).c_str()) != 1) {
        vSetWaitingLock(0);
        return -1;
    }
    // Has to be copied before the second image, which overwrites gfMax.
    const float m1 = gfMax ? *gfMax : 0;
    if (iAcquireImage(format_exposure("%.6f", t2).c_str()) != 1) {
        vSetWaitingLock(0);
        return -1;
    }
    const float m2 = gfMax ? *gfMax : 0;
    vSetWaitingLock(0);
    // A clipped maximum would flatten the line and give too long an exposure, so no slope is
    // computed from it.
    if ((m1 >= level || m2 >= level) && iCalcStats && *iCalcStats > 0) return 3;

    // With maxima 300 at 0.01 and 1000 at 0.08, the slope is 700 / 0.07 = 10000 and the intercept
    // 1000 - 800 = 200. A target of 2200 then gives 2000 / 10000 = 0.2.
    const double slope = (double(m2) - m1) / (double(t2) - t1);
    const double intercept = m2 - t2 * slope;
    if (debug_on())
        std::printf("FindBestExposure: max1=%f, max2=%f, slope=%f, intercept=%f\n", double(m1),
                    double(m2), slope, intercept);
    // The longer test image has to reach a tenth of the target, or the line would be extended too
    // far beyond what was measured.
    if (m2 < 0.1 * target) {
        if (debug_on())
            std::printf("Find exposure failed: insufficient detector response (max).\n");
        return 1;
    }
    // Also catches a flat or falling line, so the division below gets a divisor of at least 20.
    if (slope < 20.0) {
        if (debug_on())
            std::printf("Find exposure failed: insufficient detector response (slope).\n");
        return 1;
    }
    const double t = (target - intercept) / slope;
    if (debug_on()) std::printf("FindBestExposure: target exposure=%f\n", t);
    // Happens when the line already lies above the target at zero exposure: target 100, intercept
    // 200 and slope 10000 give -0.01.
    if (t < 0) return -1;
    if (t > longest) return 2;
    // Stored before the last image is taken, which then shows the specimen at the exposure found.
    if (gfExposure) *gfExposure = float(t);
    if (AcqMode* mode = current_channel()) mode->exposure = float(t);
    dispatch("UPDATEFILTERGUI");
    iAcquireImage(format_exposure("%.6f", t).c_str());
    return 0;
}

int iFindExposureCommand(const char* args) {
    const float level = saturation_level();
    // Without a readable number the target stays at 90 % of the saturation level, for example
    // 3685.5 for a level of 4095.
    float target = 0.9f * level;
    if (args) std::sscanf(args, "%f", &target);
    if (target >= level) {
        char text[96];
        std::snprintf(text, sizeof text, "The target intensity must be less than %f.",
                      double(level));
        k3dcam::error(text);
        return 1;
    }
    // The outcome of the search is not passed on: 0 only means that the target was acceptable.
    iFindBestExp(target, 0.08f, 0.2f, 12.0f);
    return 0;
}

// Looks for counts that the camera does not deliver. It finds the longest useful exposure, takes a
// series of images up to it, collects a histogram for each image row and lists the empty bins in a
// file.
int iCameraBitTest(const char* args) {
    const float level = saturation_level();
    const time_t started = std::time(nullptr);
    const int width = nx ? *nx : 0, height = ny ? *ny : 0;
    if (width <= 0 || height <= 0) return -1;
    const int saved_stats = iCalcStats ? *iCalcStats : 0;
    const int saved_calibration = usecorf ? *usecorf : 0;
    // The exits after this point call it, because statistics and calibration are changed just
    // below.
    auto restore = [&] {
        if (iCalcStats) *iCalcStats = saved_stats;
        if (usecorf) *usecorf = saved_calibration;
    };
    // The exposure search reads gfMin, so statistics have to be on; calibration is off so that the
    // histograms hold uncorrected counts.
    if (iCalcStats) *iCalcStats = 1;
    if (usecorf) *usecorf = 0;

    if (debug_on()) std::printf("CamTest: clearing the buffers...\n");
    std::vector<unsigned> histograms;
    try {
        // 4096 bins for each row: 512 rows take 2,097,152 counters of 4 bytes, about 8 MB, which
        // is why a failed allocation is handled.
        histograms.assign(size_t(height) * 4096, 0u);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Unable to allocate memory for histograms. Quitting...\n");
        restore();
        return -1;
    }

    std::string name = "bittst";
    if (args) {
        char word[256] = "";
        if (std::sscanf(args, "%255s", word) == 1) name = word;
    }
    const char* folder = cGetValidDataDirectory();
    // The data directory comes first, then HOME, then the current directory.
    if (!folder || !*folder) folder = std::getenv("HOME");
    const std::string path = std::string(folder ? folder : ".") + "/" + name + ".cam";
    if (debug_on()) std::printf("BitTst: results will be saved in %s.\n", path.c_str());
    FILE* out = std::fopen(path.c_str(), "w");
    if (!out) {
        std::fprintf(stderr, "BitTst: unable to open results file %s.\n", path.c_str());
        restore();
        return -1;
    }

    if (debug_on()) std::printf("CamTest: starting output file...\n");
    const CamInfo* cam = camera_record();
    // gain_index counts from 1; an index outside the table leaves the gain at 1.
    float gain = 1.0f;
    if (cam && cam->gain_index >= 1 && cam->gain_index <= cam->number_of_gains)
        gain = cam->gains[cam->gain_index - 1];
    auto filter_name = [](char** names, const int32_t* active, const int32_t* count) {
        if (!names || !active || *active < 0 || (count && *active >= *count) || !names[*active])
            return "";
        return static_cast<const char*>(names[*active]);
    };
    float density = 0.0f;
    if (ndindex && actndfilter && *actndfilter >= 0 && (!nndfilter || *actndfilter < *nndfilter))
        density = ndindex[*actndfilter];
    std::fprintf(out, "Camera Bit Test Results: %s", std::ctime(&started));
    std::fprintf(out, "========================\n\n");
    std::fprintf(out, "Conditions:\n");
    std::fprintf(out, "  X,Y size  (%d,%d)\n", width, height);
    std::fprintf(out, "  X,Y start (%d,%d)\n", giSkipX ? *giSkipX : 0, giSkipY ? *giSkipY : 0);
    std::fprintf(out, "  binning = %d\n", giActiveBinning ? *giActiveBinning : 1);
    std::fprintf(out, "  camera gain  = %.2f X\n", double(gain));
    std::fprintf(out, "  camera temp  = %f C\n", double(gfCCD_Degrees ? *gfCCD_Degrees : 0.0f));
    std::fprintf(out, "  excitation filter is %s\n",
                 filter_name(exfiltername, actexfilter, nexfilter));
    std::fprintf(out, "  emission   filter is %s\n",
                 filter_name(emfiltername, actemfilter, nemfilter));
    std::fprintf(out, "  neutral density   is %5.3f\n", double(density));

    // The longest exposure before the whole image saturates.
    if (verbose_on()) vSetMainStatusf("Determining exposure times...\n");
    double e = current_exposure();
    double factor = 1.5;
    bool up = true;
    int changes = 0;
    // Steps up while some pixel is still below saturation and down otherwise, with a smaller
    // factor at each turn. From 0.1 it tries 0.15 and 0.225; if 0.225 saturates the whole image,
    // the factor drops to 1.125 and the next try is 0.2. It ends after 6 turns or 20 images.
    for (int round = 0; round < 20 && changes < 6; round++) {
        if (debug_on()) std::printf("BitTst: exposure = %f\n", e);
        iAcquireImage(format_exposure("%f", e).c_str());
        const bool next_up = (gfMin ? *gfMin : 0) < level;
        if (next_up != up) {
            changes++;
            // The lower bound keeps the factor above 1: 1.125 * 0.75 would be 0.84, and
            // multiplying by that would shorten the exposure instead of lengthening it.
            factor = std::max(factor * 0.75, 1.05);
        }
        up = next_up;
        e = up ? e * factor : e / factor;
    }
    const double longest = e;
    if (debug_on()) std::printf("BitTst: maximum exposure = %f\n", longest);

    if (longest > 0.01) {
        const long pixels = long(width) * height;
        // Steps of 2.5 % of the longest exposure give about 40 images, so that many different
        // counts occur in each row. For a longest exposure of 1 the series runs from 0.01 to
        // 0.985.
        for (double t = 0.01; t < longest; t += 0.025 * longest) {
            if (debug_on()) std::printf("BitTst: exposure time=%f\n", t);
            // After a failed acquisition gwLastPic may still hold the previous image, which would
            // then be counted twice.
            if (iAcquireImage(format_exposure("%f", t).c_str()) != 1 || !gwLastPic) continue;
            for (long p = 0; p < pixels; p++) {
                // Counts above 4095 go into the last bin, which keeps the index inside the row:
                // 5000 is counted as 4095.
                const unsigned bin = std::min<unsigned>(gwLastPic[p], 4095u);
                // p / width is the row: with a width of 512, pixel 1030 belongs to row 2 and its
                // bins start at 8192.
                histograms[size_t(p / width) * 4096 + bin]++;
            }
        }
    }
    // A line such as "y=3,c=0,i=100" means that no pixel of row 3 had the count 100 in the whole
    // series. Bins below 60 are not reported.
    for (int y = 0; y < height; y++)
        for (int i = 60; i < 4096; i++)
            if (histograms[size_t(y) * 4096 + size_t(i)] == 0)
                std::fprintf(out, "y=%d,c=%d,i=%d\n", y, 0, i);
    restore();
    std::fclose(out);
    return 0;
}

// Has the controller run a one-channel SCANZWT stack and writes its sections to the stream as they
// arrive. Returns 0 on success and 1 on failure; sections written before a failure stay in the
// file.
int K3DCamGetSimpleStack(int stream, int sections, int ex, int em, int nd, int shutter, float zstep,
                         float zbacklash, float exposure, int shutter_type) {
    const int camera = camera_number();
    char command[320];
    std::snprintf(command, sizeof command,
                  "CAM_SCANZWT,%d,%d,%d,%d,%.4f,%d,%.4f,%d,%d,%d,%d,%3f,%d,%d,%d,%d,%.1f", 1,
                  shutter_type, 2, sections, double(zstep), 1, double(zbacklash), 1, ex, em, nd,
                  double(exposure), camera, 3, shutter, 1, 0.0);
    vAutoSelectKohlerCritical();
    // GETXYZ may change the command status, so the caller's value is put back whether or not the
    // position could be read.
    const int32_t saved = cmd_status ? *cmd_status : 1;
    const bool position = CCDSendCommand("GETXYZ", 1) == 1;
    if (cmd_status) *cmd_status = saved;
    if (!position) {
        k3dcam::warning("K3DCamGetSimpleStack: Failed to get current XYZ");
        return 1;
    }
    vSetWaitingLock(1);
    IMAlCon(stream, 0);
    const bool emulated = iPCIsEmulator() != 0;
    if (!emulated) {
        char reply[PC_REPLY_SIZE] = "";
        if (iPCCommand(command, reply, 1) < 0) {
            k3dcam::warning("K3DCamGetSimpleStack: Failed sending SCANZWT command.");
            vSetWaitingLock(0);
            return 1;
        }
        // The controller confirms with S before the first image. It has to be consumed here, or
        // the first read would start one character off.
        if (iPCExpectChar('S') != 0) {
            k3dcam::warning("K3DCamGetSimpleStack: Error initiating the SCANZWT command.");
            vSetWaitingLock(0);
            return 1;
        }
    }
    // Room for the image and for the stream's section, whichever is larger,
    // so that writing a section never reads past the buffer.
    const int width = nx ? *nx : 0, height = ny ? *ny : 0;
    int file_width = 0, file_height = 0;
    IMRtXY(stream, &file_width, &file_height);
    const size_t pixels =
        std::max(size_t(std::max(width, 1)) * size_t(std::max(height, 1)),
                 size_t(std::max(file_width, 0)) * size_t(std::max(file_height, 0)));
    std::vector<uint16_t> image(pixels);
    const int flip = iFlipRotate ? *iFlipRotate : 0;
    for (int i = 0; i < sections; i++) {
        // The emulator sends no stream, so an exposure is started for each section before it is
        // read.
        if (emulated) LVCamExpose(camera, ppK3DCamBuffer(), 0);
        float maximum = 0, minimum = 0, mean = 0;
        double photosensor = 0;
        if (LVCamReadNext(camera, ppK3DCamBuffer(), image.data(), &maximum, &minimum, &mean, 0.0f,
                          &photosensor, &gdLastImageTimeStamp, nullptr, nullptr, 0, nullptr, 0, 1,
                          flip, nullptr) != 0) {
            k3dcam::warning(
                "K3DCamGetSimpleStack: Error reading image from Instrument Controller.");
            vSetWaitingLock(0);
            return 1;
        }
        if (gfMax) *gfMax = maximum;
        if (gfMin) *gfMin = minimum;
        if (gfMean) *gfMean = mean;
        if (debug_on())
            std::printf("Stack Image Min/Max/Mean: %.2f/%.2f/%.2f\n", double(minimum),
                        double(maximum), double(mean));
        // The position has to be set before the section is written, because IMWrSec writes at the
        // stream's current place.
        IMPosnZWT(stream, i, 0, 0);
        IMWrSec(stream, image.data());
        IMAlWavMMM(stream, 0, minimum, maximum, mean);
        // The offset is counted from the first section with its sign reversed: for a zstep of 0.5,
        // section 3 gets -1.5.
        IMAlExHdrValueZWT(stream, i, 0, 0, 4, -double(i) * zstep);
    }
    int result = 0;
    // The end marks are checked only after all sections are written, so a missing mark changes the
    // result but not the images in the file.
    if (!emulated && (iPCExpectChar('E') != 0 || iPCExpectChar('\\') != 0)) result = 1;
    vSetWaitingLock(0);
    return result;
}

// The command handlers drop the return value; a failed acquisition reaches the command runner
// through the status that fail sets.
void CCD_com(void* args) {
    iAcquireImage(static_cast<const char*>(args));
}
void CCD2_com(void* args) {
    iAcquireImageFast(static_cast<const char*>(args));
}
void CAM1_com(void* args) {
    iExposeOnly(static_cast<const char*>(args));
}
void DARK_com(void* args) {
    iAcquireDark(static_cast<const char*>(args));
}
void FINDEXP_com(void* args) {
    iFindExposureCommand(static_cast<const char*>(args));
}
void BITTEST_com(void* args) {
    iCameraBitTest(static_cast<const char*>(args));
}

}  // extern "C"
