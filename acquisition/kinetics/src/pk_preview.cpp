// Imaging the laser spot: the live spot preview, the single spot image, the
// bleach response test and the target cross over the data-collection window.

#include <X11/Intrinsic.h>
#include <strings.h>

#include <cstdio>
#include <string>

#include "camera/single_exposures.h"
#include "controller_client/filters.h"
#include "controller_client/tirf.h"
#include "camera/acq_commands.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "core/data_windows.h"
#include "core/keywords.h"
#include "controller_client/shutters.h"
#include "core/window_hooks.h"
#include "formkit/formkit.h"
#include "imwin/imwin.h"
#include "kinetics/pk_spot_preview.h"
#include "controller_client/laser_module.h"
#include "controller_client/laser_module_messages.hpp"

namespace {

// `running` decides whether a preview is on; `work` may be 0 meanwhile, when there is no Xt
// application context.
struct Preview {
    bool running = false;
    XtWorkProcId work = 0;
    int laser = -1;
};
Preview preview;

// The channel and exposure to return to. They must be saved before take_over_illumination, which
// overwrites the exposure with the laser's duration, and are read back by restore_channel.
int giSaveAcqMode = 0;
float gfSaveExposure = 0;
float gfCurrentDuration = 0;

// The ids are -1 while no line is held. `shown` can be 1 with both ids at -1: the lines were
// removed for a while and are due to be drawn again.
struct Target {
    int shown = 0;
    int horizontal = -1, vertical = -1;
    bool registered = false;
} target;

// The exposure as the camera keywords take it.
std::string exposure_text(float seconds) {
    return pk::format("%.4f", double(seconds));
}

void set_exposure(float seconds) {
    if (gfExposure) *gfExposure = seconds;
}

// Makes `em` the emission filter when it is not already.
void select_emission(int em) {
    CCDStruct* r = ccdstruct;
    // The record is updated after the filter command, so asking again for the same filter sends
    // nothing.
    if (!r || em == r->actemfilter) return;
    pk::dispatch(pk::format("EM %d", em));
    r->actemfilter = em;
    pk::dispatch("IC WFS");
}

// The laser's illumination with its duration as the exposure.
void take_over_illumination(int laser, int em, float duration) {
    // The exposure is set before CCDSETUP so that the camera setup runs with the new value.
    vPKSelectLaserShutter();
    PKControlSetLaserDuration(laser, duration);
    set_exposure(duration);
    pk::dispatch("CCDSETUP");
    select_emission(em);
}

// Back to the remembered channel and exposure.
void restore_channel() {
    // The channel is selected first and the exposure written afterwards, so the saved value stands
    // whatever the selection put there. The channel's own entry gets it too, provided the index is
    // in range and the entry exists.
    iSelectAcqMode(giSaveAcqMode);
    set_exposure(gfSaveExposure);
    if (sAcqMode && giSaveAcqMode >= 0 && giSaveAcqMode < iGetAcqModeCount() &&
        sAcqMode[giSaveAcqMode])
        sAcqMode[giSaveAcqMode]->exposure = gfSaveExposure;
    pk::dispatch("CCDSETUP");
    pk::refresh("UPDATEFILTERGUI");
}

// False when nothing was running, which lets vPKStopLiveSpotPreview be called repeatedly while the
// channel is restored only once.
bool remove_preview_work() {
    if (!preview.running) return false;
    if (preview.work) XtRemoveWorkProc(preview.work);
    preview.work = 0;
    preview.running = false;
    return true;
}

Boolean preview_work(XtPointer) {
    // Checked before each frame, so a laser that becomes unusable ends the preview instead of
    // exposing again. Returning False keeps the procedure queued for the next idle moment.
    if (iPKControlCheckLaserUsable(preview.laser, 0)) {
        iAcquireImageFast(exposure_text(gfCurrentDuration).c_str());
        return False;
    }
    // Xt drops the procedure when it returns True.
    preview.work = 0;
    vPKStopLiveSpotPreview();
    pk::refresh("UPDATESETTINGSGUI");
    return True;
}

int stream() {
    return disstream ? *disstream : 0;
}

bool window_has_image() {
    for (int w = 0; w < 5; w++)
        if (IWRtTopImgLoc(stream(), w) > 0) return true;
    return false;
}

void remove_target_keyword(void* args) {
    const char* text = static_cast<const char*>(args);
    if (!target.shown) return;
    PKCalibrateShowTarget(0);
    // Hiding the target cleared the flag; setting it again lets the redraw keyword bring the cross
    // back. Without this argument the target stays off.
    if (text && strcasecmp(text, "GraphicsOnly") == 0) target.shown = 1;
}

void check_redraw_target_keyword(void*) {
    if (target.shown) PKCalibrateShowTarget(1);
}

// The preview's state dropped with the module record (tests).
void reset_preview() {
    remove_preview_work();
    preview = Preview{};
    target.shown = 0;
    target.horizontal = target.vertical = -1;
}

}  // namespace

extern "C" {

void vPKSelectLaserShutter(void) {
    CCDStruct* r = ccdstruct;
    if (!r || !r->iExShutterActive) return;
    const int k = PKControlGetPKShutterIndex();
    if (pk::debug_on()) std::printf("PKControlGetPKShutterIndex = %d\n", k);
    for (int i = 0; i < r->iNumExShutters; i++) {
        const bool laser = giExSourceTypes && giExSourceTypes[i] == SOURCE_LASER;
        // Shutters that don't belong to a laser are closed. With k = 2, the laser shutters at
        // indices 1 and 2 are opened; with k below 1, all laser shutters are.
        r->iExShutterActive[i] = laser && (k < 1 || i == k || i == k - 1) ? 1 : 0;
    }
    vApplyActiveShutters();
}

// Works as a toggle: a call during a preview stops it and returns 0, whatever laser is given.
// Otherwise 1 means started and -1 that the laser was not ready, in which case the channel and
// exposure are untouched.
int iPKStartLiveSpotPreview(int laser, int em, float duration) {
    if (preview.running) {
        vPKStopLiveSpotPreview();
        return 0;
    }
    // Other continuous acquisition and illumination must end before the preview takes the camera
    // and the shutters.
    vStopContinuousAcquire();
    vStopContinuousIllumination();
    preview.laser = laser;
    int state = 0;
    if (PKControlGetLaserState(laser, &state) != 0 || state != 2) {
        pk::warning(pk::format("The %s Laser is not ready", PKLaserShortName(laser)));
        return -1;
    }
    giSaveAcqMode = iGetCurrentAcqMode();
    gfSaveExposure = gfExposure ? *gfExposure : 0;
    gfCurrentDuration = duration;
    take_over_illumination(laser, em, duration);
    pk::refresh("UPDATEFILTERGUI");
    preview.running = true;
    XtAppContext context = WMRetAppContext();
    // Without an application context the preview still counts as running, and
    // iPKLiveSpotPreviewStep can take its frames.
    preview.work = context ? XtAppAddWorkProc(context, preview_work, nullptr) : 0;
    return 1;
}

void vPKStopLiveSpotPreview(void) {
    if (!remove_preview_work()) return;
    restore_channel();
}

int iPKLiveSpotPreviewActive(void) {
    return preview.running ? 1 : 0;
}

// One preview frame, as the work procedure takes it (tests without a
// display call it directly). 1 while the preview goes on.
int iPKLiveSpotPreviewStep(void) {
    if (!preview.running) return 0;
    const XtWorkProcId work = preview.work;
    preview.work = 0;
    const bool done = preview_work(nullptr) == True;
    if (!done)
        preview.work = work;
    else if (work)
        XtRemoveWorkProc(work);
    return done ? 0 : 1;
}

int PKCalibrateSingleImageSpot(int laser, int em, float duration) {
    giSaveAcqMode = iGetCurrentAcqMode();
    gfSaveExposure = gfExposure ? *gfExposure : 0;
    int state = 0;
    // Checked before anything is changed, so the early return has nothing to restore. State 2 is
    // the one accepted as ready.
    if (PKControlGetLaserState(laser, &state) != 0 || state != 2) {
        pk::warning(pk::format("The %s Laser is not ready", PKLaserShortName(laser)));
        return -1;
    }
    take_over_illumination(laser, em, duration);
    if (pk::debug_on()) {
        const char* name =
            ccdstruct && ccdstruct->emfiltername && em >= 0 && em < ccdstruct->nemfilter
                ? ccdstruct->emfiltername[em]
                : "";
        std::printf("PKCalibrateSingleImageSpot: Imaging with laser %s, EM %s, duration %.4f\n",
                    PKLaserShortName(laser), name ? name : "", double(duration));
    }
    iAcquireImageFast(exposure_text(duration).c_str());
    restore_channel();
    return 0;
}

// Returns -1 when the measurement fails, leaving both outputs unwritten. Either output may be
// null.
int iPKMeasureLaserBleach(int laser, float* percent, float* value, float duration) {
    const int channel = iGetCurrentAcqMode();
    pk::dispatch("CCD");
    // Only module type 3 needs the laser activated first, and only when another one is active.
    if (iPKControlIsModuleType3() && laser != iPKControlGetActiveLaser())
        PKControlActivateLaser(laser, 1, 0);
    PKControlSetLaserDuration(laser, duration);
    float bleach = 0, v2 = 0, v3 = 0, v4 = 0, v5 = 0;
    if (iPKControlMeasureBleach(&bleach, &v2, &v3, &v4, &v5) != 0) return -1;
    // The measurement gives a fraction: 0.25 is reported as 25. `value` receives the fourth of the
    // five readings.
    if (percent) *percent = 100.0f * bleach;
    if (value) *value = v4;
    iSwitchAcqMode(channel, 1);
    pk::dispatch("CCD");
    return 0;
}

int PKCalibrateShowTarget(int show) {
    // Registered again where the registry no longer has them.
    if ((!target.registered || iLookupKeyword("REMOVEKBWTARGET") < 0) && ccdstruct) {
        static const char* const names[] = {"^REMOVEKBWTARGET", "^CHECKREDRAWKBWTARGET", nullptr};
        static const KeywordHandler handlers[] = {remove_target_keyword,
                                                  check_redraw_target_keyword};
        target.registered = K3DRegisterKeywords(ccdstruct, names, handlers) == 1;
    }
    const bool has_image = window_has_image();
    target.shown = show ? 1 : 0;
    const int s = stream();
    if (show) {
        const float w = float(nx ? *nx : 0), h = float(ny ? *ny : 0);
        // Integer halves put the lines on whole pixels: a width of 513 gives 256.
        const float cx = float(int(w) / 2), cy = float(int(h) / 2);
        target.horizontal = IWGrAddLn2D(s, 2, 0, 3, 0.0f, cy, w, cy);
        // The line is added in any case, but drawn at once only if a window holds an image and the
        // add gave a valid id.
        if (has_image && target.horizontal >= 0) IWGrDisGrID(s, target.horizontal);
        target.vertical = IWGrAddLn2D(s, 2, 0, 3, cx, 0.0f, cx, h);
        if (has_image && target.vertical >= 0) IWGrDisGrID(s, target.vertical);
    } else {
        if (target.horizontal >= 0) IWGrRmGrID(s, target.horizontal);
        if (target.vertical >= 0) IWGrRmGrID(s, target.vertical);
        // One redisplay after both removals wipes the lines from the window.
        vDisplayWindow(s, "PKCalibrateShowTarget");
        target.horizontal = target.vertical = -1;
    }
    return 1;
}

// The target's graphics ids (tests).
void vPKTargetIds(int* horizontal, int* vertical, int* shown) {
    if (horizontal) *horizontal = target.horizontal;
    if (vertical) *vertical = target.vertical;
    if (shown) *shown = target.shown;
}

}  // extern "C"

namespace {

int register_preview_hooks() {
    PKPreviewHooks hooks{};
    // stop ends a preview and restores the channel; reset only drops the state. reset_preview is
    // local to this file, so the hook is how other code reaches it.
    hooks.stop = vPKStopLiveSpotPreview;
    hooks.reset = reset_preview;
    vSetPKPreviewHooks(&hooks);
    return 1;
}

}  // namespace

// Set before main; named so that the library's link options keep it.
extern "C" const int giPKPreviewHooksRegistered = register_preview_hooks();
