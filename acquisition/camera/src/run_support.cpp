// Acquisition services around an experiment run.

#include "camera/run_support.h"

#include <algorithm>
#include <cstdio>

#include "camera/calibration.h"
#include "camera/camera_module.h"
#include "camera/lvcam.h"
#include "camera/acq_commands.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "core/macro_run_state.h"
#include "core/window_hooks.h"
#include "formkit/formkit.h"

namespace {

// A refresh line that does not decide the caller's status.
void dispatch(const char* line) {
    const int32_t saved = cmd_status ? *cmd_status : 1;
    CCDSendCommand(line, 1);
    if (cmd_status) *cmd_status = saved;
}

// While deferral is on, K3DCommandUpdateScreen notes an owed refresh instead of sending
// UPDATESTAGEGUI. Several owed refreshes collapse into one, sent by vRunOwedStageRefresh;
// switching deferral off does not send it.
bool g_defer_stage_refresh = false;
bool g_stage_refresh_owed = false;

}  // namespace

extern "C" {

void vDeferStageRefresh(int on) {
    g_defer_stage_refresh = on != 0;
}

void vRunOwedStageRefresh(void) {
    if (!g_stage_refresh_owed) return;
    // Cleared before the dispatch, so a refresh that becomes owed while the command runs is kept
    // for the next call.
    g_stage_refresh_owed = false;
    dispatch("UPDATESTAGEGUI");
}

int iUseCamera(int camera) {
    CCDStruct* r = ccdstruct;
    const int cameras = giNumCams ? *giNumCams : 0;
    // The upper limit is enforced only when a camera count is known. With a count of 0, the next
    // branch decides and can still store a positive number.
    if (cameras > 0 && (camera < 1 || camera > cameras || camera > K3DCAM_MAX_CAMERAS)) {
        std::fprintf(stderr, "Invalid camera number (%d).\n", camera);
        return 1;
    }
    if (!r || camera < 1 || camera > K3DCAM_MAX_CAMERAS || !gsCam[camera - 1]) {
        // The camera module has not opened this camera: only the choice is kept.
        if (camera < 1) return 1;
        if (giCamNum) *giCamNum = camera;
        return 0;
    }
    r->giCamNum = camera;
    for (int i = 0; sAcqMode && i < iGetAcqModeCount(); i++) sAcqMode[i]->camera = camera;
    float degrees = 0;
    // The stored temperature changes only when the reading succeeded.
    if (LVCamGetTemp(camera, &degrees) == 0) r->gfCCD_Degrees = degrees;
    const CamInfo* c = gsCam[camera - 1];
    if (c) {
        // std::clamp requires its upper bound not to lie below the lower one. The inner max
        // ensures this when a camera reports a maximum under its minimum, and the exposure then
        // becomes the minimum.
        r->gfExposure =
            std::clamp(r->gfExposure, c->min_exposure, std::max(c->min_exposure, c->max_exposure));
        // A limit of 0 counts as unknown. Each side shrinks on its own: limits of 512 x 512
        // against an image of 1024 x 256 give SIZE 512 256. Image files are closed first, before
        // the dimensions change under them.
        const bool narrower = c->max_columns > 0 && c->max_columns < r->nx;
        const bool lower = c->max_rows > 0 && c->max_rows < r->ny;
        if (narrower || lower) {
            const int w = narrower ? c->max_columns : r->nx;
            const int h = lower ? c->max_rows : r->ny;
            iCloseAllImageFiles(1, 1, 0);
            char line[64];
            std::snprintf(line, sizeof line, "SIZE %d %d", w, h);
            dispatch(line);
        }
    }
    if (r->usecorf && r->ncorf > 0) dispatch("UPDATECAL");
    K3DCamConfigure(camera);
    r->giIntensityOffset = K3DCamGetCameraValueOffset(camera);
    dispatch("UPDATESETTINGSGUI");
    dispatch("UPDATEFILTERGUI");
    dispatch("UPDATELENSCAMGUI");
    return 0;
}

int iSetBinning(int binning, int configure) {
    CCDStruct* r = ccdstruct;
    if (binning < 1) return 1;
    const int n = giCamNum ? *giCamNum : 0;
    const CamInfo* c = n >= 1 && n <= K3DCAM_MAX_CAMERAS ? gsCam[n - 1] : nullptr;
    if (!r || !c) {
        // No camera to configure: only the choice is kept.
        if (giActiveBinning) *giActiveBinning = binning;
        return 0;
    }
    const int W = c ? c->max_columns : 0, H = c ? c->max_rows : 0;
    const char* warning = nullptr;
    int limit = 0;
    // The image measured in unbinned pixels must fit in what the skip leaves. With 1024 columns,
    // no skip and nx 512, binning 2 needs exactly 1024 and passes, while 3 needs 1536 and is
    // refused. Rows are checked only if the columns fit.
    if (W - r->giSkipX < binning * r->nx) {
        warning =
            "The bin size is too large for the current image size.\nThe bin size "
            "multiplied by the X image size must be less than %d.";
        limit = W;
    } else if (H - r->giSkipY < binning * r->ny) {
        warning =
            "The bin size is too large for the current image size.\nThe bin size "
            "multiplied by the Y image size must be less than %d.";
        limit = H;
    }
    if (warning) {
        WMShowWarning(warning, limit);
        dispatch("UPDATELENSCAMGUI");
        dispatch("UPDATEEXPDESIGNFSIZE");
        // Nothing was stored for a refused bin size, so this configures the camera with the
        // previous one again.
        K3DCamConfigure(n);
        vUpdateExperimentFileSize();
        return 1;
    }
    const int old = r->giActiveBinning;
    // Stored before K3DCamConfigure, which is handed only the camera number, and put back if that
    // call fails. With configure at 0 the value is kept without a camera call.
    r->giActiveBinning = binning;
    if (configure && K3DCamConfigure(n) != 0) {
        vShowCameraWarning("Unable to change the CCD bin size.");
        r->giActiveBinning = old;
        dispatch("UPDATELENSCAMGUI");
        dispatch("UPDATEEXPDESIGNFSIZE");
        vUpdateExperimentFileSize();
        return 1;
    }
    vUpdatePixelSizeAndCalibration();
    dispatch("UPDATESTAGEGUI");
    dispatch("UPDATEEXPDESIGNFSIZE");
    dispatch("UPDATELENSCAMGUI");
    vUpdateExperimentFileSize();
    return 0;
}

void K3DCommandUpdateScreen(int change_scale, int histogram) {
    CCDStruct* r = ccdstruct;
    if (!r) return;
    if (r->iDebugFlag) std::printf("K3DCommand: screen update started...\n");
    if (r->autoscale && r->gwLastPic) {
        // As the data-collection window scales it: a flat image keeps a
        // range below its value.
        float low = r->gfMin;
        const float high = r->gfMax;
        // A minimum above 65535 is first brought down to 65534.4. If the range is still empty or
        // reversed, the low end goes 0.6 below the high end, so a flat image at 100 is shown from
        // 99.4 to 100.
        if (low > 65535) low = 65534.4f;
        if (high <= low) low = high - 0.6f;
        r->gfDispSclMin = low;
        r->gfDispSclMax = high;
    }
    if (histogram && r->giHistogram && r->gwLastPic) {
        // The bin limits must be in place before CALCULATEIMGHIST runs, and the threshold bars are
        // drawn after the scale change.
        if (giAutoHistRange) {
            gfMinHistBin = r->gfMin;
            gfMaxHistBin = r->gfMax;
        }
        dispatch("CALCULATEIMGHIST");
        if (change_scale) iChangeDisplayScale(1);
        vUiDrawHistThresholdBars();
    }
    dispatch("UPDATEIMGSTATSGUI");
    dispatch("UPDATELENSCAMGUI");
    if (g_defer_stage_refresh)
        g_stage_refresh_owed = true;
    else
        dispatch("UPDATESTAGEGUI");
    dispatch("UPDATEFILTERGUI");
    if (r->iDebugFlag) std::printf("K3DCommand: screen update finished...\n");
}

}  // extern "C"
