// The spiral mosaic preview: quick images along a square spiral around the
// current position, shown as thumbnails in the stage view.

#include <climits>
#include <cstdio>

#include "core/camera_hooks.h"
#include "controller_client/light_path.h"
#include "controller_client/pctalk.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "core/status_area.h"
#include "formkit/formkit.h"
#include "imwin/session.h"
#include "core/macro_run_state.h"
#include "stage/stage_limits.h"
#include "stage/stage_view.h"
#include "stage/stage_window.h"
#include "stage_internal.hpp"

namespace {

// Stays true for the whole preview. A second vSpiralMosaicPreview call that arrives in the
// meantime only sets g_stop, which the frame loop tests before each move.
bool g_running = false;
bool g_stop = false;

int fast_exposure() {
    return iCamAcquireImageFast(nullptr);
}
// Takes one frame; 1 means success, and any other result ends the preview.
int (*g_expose)() = fast_exposure;

void read_back(float x, float y) {
    // The emulator branch stores the requested position directly; otherwise the position is asked
    // for with GETXYZ.
    if (iPCIsEmulator()) {
        stage::x() = x;
        stage::y() = y;
    } else {
        stage::notify("GETXYZ");
    }
}

}  // namespace

extern "C" {

void vSetSpiralMosaicExposure(int (*expose)(void)) {
    g_expose = expose ? expose : fast_exposure;
}

void vSpiralMosaicPreview(void) {
    if (g_running) {
        g_stop = true;
        return;
    }
    int frames = 25;
    IWGetConfigInt2("K3D_SPIRALMOSAIC_FRAMES", &frames, 25);
    const float exposure = gfExposure ? *gfExposure : 0;
    // The frame count is the user's setting: the seconds are kept within an int.
    const double seconds = double(frames) * (double(exposure) + 1.5);
    // Converting a double outside the int range is undefined, so large values are capped first;
    // zero, negative and NaN results become 0.
    const int needed = seconds >= double(INT_MAX) ? INT_MAX : (seconds > 0 ? int(seconds) : 0);
    // A refusal returns before any flag or display setting has changed, so there is nothing to
    // restore.
    if (!iExperimentAllowsRequest(needed, 1)) return;
    g_running = true;
    g_stop = false;

    const float x0 = stage::x(), y0 = stage::y();
    const int trails = iShowStageTrails(), thumbnails = iShowStageThumbnails();
    int32_t* const scale = autoscale;
    int32_t* const display = giDisplayImagesFlag;
    const int32_t kept_scale = scale ? *scale : 0, kept_display = display ? *display : 0;
    vSetStageShowTrails(0);
    if (!thumbnails) vSetStageShowThumbnails(1);
    if (display) *display = 1;
    if (scale) *scale = 1;
    iSwitchAcqMode(iGetCurrentAcqMode(), 1);
    // The preview takes its frames without the beam concentrator.
    if (iHaveLBC() && iGetLBCPosition() != 0) {
        iSetLBCPosition(0);
        vSetMainStatusText("Turned Beam Concentrator Off");
    }

    const float p = fGetPixelSizeUm();
    // The step is ten pixels less than the frame, so neighbouring frames overlap: 512 pixels of
    // 0.2 give 502 * 0.2 = 100.4.
    const float step_x = p * float((nx ? *nx : 0) - 10), step_y = p * float((ny ? *ny : 0) - 10);
    bool moved = false;
    // Frame 0 is taken at the starting position with autoscale at 1; the spiral frames follow with
    // it at 0.
    if (g_expose() == 1) {
        if (scale) *scale = 0;
        // Starts at 1 because the centre is already taken; a frame count of 1 or less gives the
        // centre only.
        for (int i = 1; i < frames && !g_stop; ++i) {
            int u = 0, v = 0;
            vSpiralFrameOffset(i, &u, &v);
            const float x = x0 + float(u) * step_x, y = y0 + float(v) * step_y;
            // Checked before the move is sent, so a position outside the limits is not requested.
            if (!iXYInsideStageLimits(x, y)) {
                WMShowWarning(
                    "Spiral Mosaic stopped because\na location outside of the stage\nboundary was "
                    "requested.");
                break;
            }
            // Set before the move, so the stage is sent back even if the exposure after it fails.
            moved = true;
            stage::controller("AXY,%4f,%4f,1", double(x), double(y));
            stage::controller("WFS");
            read_back(x, y);
            if (g_expose() != 1) break;
            // Handles pending events, which is how a second call can get in to stop the loop.
            stage::process_events();
        }
    }
    if (moved) {
        stage::controller("AXY,%3f,%3f,1", double(x0), double(y0));
        stage::controller("WFS");
        read_back(x0, y0);
    }
    if (scale) *scale = kept_scale;
    vSetStageShowTrails(trails);
    // Another frame at the starting position, taken once the autoscale setting is back but before
    // the display flag is.
    if (moved) g_expose();
    if (display) *display = kept_display;
    stage::notify("UPDATESETTINGSGUI");
    g_running = false;
    g_stop = false;
}

}  // extern "C"
