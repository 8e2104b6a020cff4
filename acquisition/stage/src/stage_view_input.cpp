// The stage view's coordinates and its answers to the pointer and keys.

#include <X11/X.h>
#include <X11/keysym.h>

#include <cfloat>
#include <cmath>

#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "controller_client/shutters.h"
#include "formkit/formkit.h"
#include "core/macro_run_state.h"
#include "stage/pending_moves.h"
#include "stage/stage_points.h"
#include "stage/stage_view.h"
#include "stage_internal.hpp"

namespace {

// Converts between window pixels and stage coordinates, and turns pointer and key input into view
// changes, stage moves and image requests. The centre, zoom, window size and any drag live in the
// one object that view() returns. A press inside the current field starts a drag, motion places
// the target, and release sends the stage there. Two releases within this many milliseconds visit
// the nearest point instead. Stage X falls toward the right of the window and stage Y grows
// downward.
constexpr unsigned long kMultiClickMs = 350;

float pixel() {
    return fGetPixelSizeUm();
}

float field_width() {
    return pixel() * float(nx ? *nx : 0);
}
float field_height() {
    return pixel() * float(ny ? *ny : 0);
}

bool target_set() {
    // FLT_MAX in either coordinate means that no target is set.
    return stage::view().target_x != FLT_MAX && stage::view().target_y != FLT_MAX;
}

void clear_target() {
    stage::view().target_x = FLT_MAX;
    stage::view().target_y = FLT_MAX;
}

// Double-click: visit the nearest point closer than 10 screen pixels.
void visit_nearest(int x, int y) {
    // Distances are measured in window pixels, so the reach in stage units shrinks as the zoom
    // grows. One factor serves both axes because the view height follows the window's proportions.
    const float per_pixel = stage::view_width() / float(stage::view().width);
    float sx, sy;
    stage::view_stage_at(x, y, &sx, &sy);
    int best = -1;
    float best_distance = 0;
    for (int k = 0; k < giNumberStagePoints; ++k) {
        const float dx = (gsStagePoint[k].x - sx) / per_pixel;
        const float dy = (gsStagePoint[k].y - sy) / per_pixel;
        const float d = std::sqrt(dx * dx + dy * dy);
        // The strict comparison lets the first of several equally near points win.
        if (best < 0 || d < best_distance) {
            best = k;
            best_distance = d;
        }
    }
    // An empty point list leaves best at -1 and ends here.
    if (best < 0 || best_distance >= 10) return;
    if (iVisitStagePoint(&gsStagePoint[best]) && giTakeImageAfterVisitFlag &&
        *giTakeImageAfterVisitFlag) {
        vApplyActiveShutters();
        stage::send("CCD");
    }
}

}  // namespace

namespace stage {

ViewState& view() {
    static ViewState state;
    return state;
}

float view_width() {
    // A missing or non-positive binning counts as 1, which also avoids a division by zero.
    const int binning = giActiveBinning && *giActiveBinning > 0 ? *giActiveBinning : 1;
    // With a pixel size of 0.1, binning 1 and zoom 2 the view spans 268.8 stage units.
    return 5376.0f * pixel() / float(binning) / view().zoom;
}

float view_height() {
    const ViewState& v = view();
    return v.width > 0 ? view_width() * float(v.height) / float(v.width) : 0;
}

void view_stage_at(int x, int y, float* sx, float* sy) {
    const ViewState& v = view();
    const float w = view_width(), h = view_height();
    // Pixel 0 is the highest X. With cx 0, a view 200 wide and a window of 400 pixels, x = 100
    // gives 0 + 100 - 50 = 50.
    if (sx) *sx = v.cx + w / 2 - float(x) / float(v.width) * w;
    if (sy) *sy = v.cy - h / 2 + float(y) / float(v.height) * h;
}

// Shifts the centre just far enough to keep the whole field outline in view. With the stage at 0,
// a field of 100 and a view of 400, a centre at 300 is pulled back to -50 + 200 = 150. When the
// field is larger than the view, the second test of each axis wins and the high edge is aligned.
// Since draw() calls this each time, panning cannot lose the field either.
void view_keep_field() {
    ViewState& v = view();
    const float w = view_width(), h = view_height();
    const float fw = field_width(), fh = field_height();
    const float x = stage::x(), y = stage::y();
    if (x - fw / 2 < v.cx - w / 2) v.cx = x - fw / 2 + w / 2;
    if (x + fw / 2 > v.cx + w / 2) v.cx = x + fw / 2 - w / 2;
    if (y - fh / 2 < v.cy - h / 2) v.cy = y - fh / 2 + h / 2;
    if (y + fh / 2 > v.cy + h / 2) v.cy = y + fh / 2 - h / 2;
}

void view_set_wheel(int value) {
    ViewState& v = view();
    v.wheel = value < stage::kWheelMin ? stage::kWheelMin
                                       : (value > stage::kWheelMax ? stage::kWheelMax : value);
    // The zoom is derived from the clamped value, so the two agree after this call.
    v.zoom = fStageViewZoom(v.wheel, stage::kWheelMin);
}

void view_press(int button, int x, int y) {
    if (!iExperimentAllowsRequest(4, 1)) return;
    ViewState& v = view();
    // X reports wheel clicks as buttons 4 and 5; they work in pan mode too.
    if (button == 4 || button == 5) {
        view_set_wheel(v.wheel + (button == 4 ? -1 : 1));
        vDrawStageView();
        return;
    }
    if (button != 1) return;
    if (v.pan) {
        // A pan press only records the anchor that view_motion measures from.
        v.pan_x = x;
        v.pan_y = y;
        return;
    }
    clear_target();
    float sx, sy;
    view_stage_at(x, y, &sx, &sy);
    const float fw = field_width(), fh = field_height();
    if (std::fabs(sx - stage::x()) <= fw / 2 && std::fabs(sy - stage::y()) <= fh / 2) {
        v.dragging = true;
        // This is the stage position, not the pointer's, so a locked axis keeps the stage exactly
        // where it was.
        v.press_x = stage::x();
        v.press_y = stage::y();
    }
}

void view_motion(int x, int y, unsigned int state) {
    if (!iExperimentAllowsRequest(4, 1)) return;
    ViewState& v = view();
    if (v.pan) {
        // X grows toward the left, so a pointer moving right raises cx and the picture follows the
        // pointer; Y has the opposite sign for the same reason.
        v.cx += float(x - v.pan_x) * view_width() / float(v.width);
        v.cy -= float(y - v.pan_y) * view_height() / float(v.height);
        // The anchor advances with each event, otherwise the whole distance since the press would
        // be added again.
        v.pan_x = x;
        v.pan_y = y;
        vDrawStageView();
        return;
    }
    if (!v.dragging) return;
    float sx, sy;
    view_stage_at(x, y, &sx, &sy);
    // Shift holds X and Control holds Y at the value from the press.
    v.target_x = state & ShiftMask ? v.press_x : sx;
    v.target_y = state & ControlMask ? v.press_y : sy;
    vDrawStageView();
}

void view_release(int button, int x, int y, unsigned long time) {
    if (!iExperimentAllowsRequest(4, 1)) return;
    ViewState& v = view();
    if (button != 1 || v.pan) return;
    if (v.last_release && time - v.last_release <= kMultiClickMs) {
        // Zero means no earlier release, so a third quick click starts a new pair.
        v.last_release = 0;
        visit_nearest(x, y);
    } else {
        // A server time of 0 is stored as 1 because 0 is the empty mark.
        v.last_release = time ? time : 1;
        // The target is set by motion alone, so a plain click moves nothing.
        if (v.dragging && target_set()) {
            if (!iXYInsideStageLimits(v.target_x, v.target_y)) {
                WMShowWarning("Requested location is outside of the stage boundaries.");
                return;
            }
            // With the emulator the shared coordinates are written directly; otherwise the move
            // goes to the controller and a GETXYZ follows it.
            if (iPCIsEmulator()) {
                stage::x() = v.target_x;
                stage::y() = v.target_y;
            } else {
                stage::controller("AXY,%.3f,%.3f,1", double(v.target_x), double(v.target_y));
                stage::notify("GETXYZ");
            }
            vApplyActiveShutters();
            stage::send("CCD");
        }
    }
    v.dragging = false;
    clear_target();
    vDrawStageView();
}

void view_key(unsigned long keysym) {
    if (!iExperimentAllowsRequest(4, 1)) return;
    switch (keysym) {
        case XK_c:
            vFreeStageThumbnails();
            break;
        case XK_Return:
        case XK_KP_Enter:
        case XK_KP_Space:
            vTakeStageImage();
            break;
        case XK_Left:
            vMoveStageXYStep(3);
            break;
        case XK_Right:
            vMoveStageXYStep(2);
            break;
        case XK_Up:
            vMoveStageXYStep(0);
            break;
        case XK_Down:
            vMoveStageXYStep(1);
            break;
        default:
            break;
    }
}

}  // namespace stage
