// The stage panel's Z focus view: the Z range around the focus with the
// sample marks, dragged and clicked to focus.

#include <X11/keysym.h>

#include <cfloat>
#include <cmath>

#include "controller_client/pctalk.h"
#include "controller_client/shutters.h"
#include "core/macro_run_state.h"
#include "stage/pending_moves.h"
#include "stage/stage_keywords.h"
#include "stage/stage_view.h"
#include "stage_internal.hpp"

namespace {

// Maps a vertical Z range onto the panel's pixels and turns presses, drags, releases and keys into
// focus moves, mark changes or a new range. Top holds the smaller Z and bottom the larger. A press
// picks what is dragged, motion updates it, and release carries out a focus move and clears the
// drag, all through the one state that zview() returns.
constexpr float kRangeStep = 5, kRangeMin = 5, kRangeMax = 500;

// Gives 0 while the panel has no height, which avoids a division by zero.
float per_pixel() {
    const stage::ZViewState& v = stage::zview();
    return v.height > 0 ? v.range / float(v.height) : 0;
}

void set_range(float range) {
    stage::ZViewState& v = stage::zview();
    v.range = std::fmax(kRangeMin, std::fmin(kRangeMax, range));
}

void centre_on(float z) {
    stage::ZViewState& v = stage::zview();
    v.top = z - v.range / 2;
    v.bottom = z + v.range / 2;
}

void redraw() {
    stage::draw_zview();
    vDrawStageView();
}

// Marks follow the drag; they swap when the bottom no longer lies below.
void drag_mark(float z);

}  // namespace

namespace stage {

ZViewState& zview() {
    static ZViewState state;
    return state;
}

// A changed range keeps the middle of the view; after that a focus outside the view is brought to
// its centre.
void zview_fit() {
    ZViewState& v = zview();
    if (v.range != v.last_range) {
        centre_on((v.top + v.bottom) / 2);
        v.last_range = v.range;
    }
    const float z = stage::z();
    if (z < v.top || z > v.bottom) centre_on(z);
}

float zview_z_at(int y) {
    const ZViewState& v = zview();
    return v.bottom - float(v.height - y) * per_pixel();
}

void zview_press(int button, int y) {
    if (!iExperimentAllowsRequest(4, 1)) return;
    ZViewState& v = zview();
    if (button == 4 || button == 5) {
        set_range(v.range + (button == 4 ? kRangeStep : -kRangeStep));
        zview_fit();
        redraw();
        return;
    }
    if (button != 1) return;
    const float z = zview_z_at(y), near = 5 * per_pixel();
    v.moved = false;
    // Within five pixels the focus line wins over the bottom mark, and that over the top one.
    if (std::fabs(z - stage::z()) <= near)
        v.drag = 1;
    else if (fGetZBottomMark() != FLT_MAX && std::fabs(z - fGetZBottomMark()) <= near)
        v.drag = 2;
    else if (fGetZTopMark() != FLT_MAX && std::fabs(z - fGetZTopMark()) <= near)
        v.drag = 3;
    else
        v.drag = 0;
    zview_motion(y);
}

void zview_motion(int y) {
    ZViewState& v = zview();
    const float z = zview_z_at(y);
    if (v.drag == 2 || v.drag == 3) {
        drag_mark(z);
        v.moved = true;
    } else if (v.drag == 1) {
        const float current = stage::z();
        // One drag can shift the focus by at most 5 either way.
        v.line = std::fmax(current - 5, std::fmin(current + 5, z));
        stage::view().z_drag = true;
        stage::view().z_drag_offset = v.line - current;
    } else {
        v.line = FLT_MAX;
    }
    redraw();
}

void zview_release(int button, int y) {
    if (!iExperimentAllowsRequest(4, 1)) return;
    ZViewState& v = zview();
    if (button != 1) return;
    if (v.drag == 1 && v.line != FLT_MAX && v.line != stage::z()) {
        const float delta = v.line - stage::z();
        if (iPCIsEmulator())
            stage::z() = v.line;
        else
            stage::controller("RZ,%.4f,1", double(delta));
        vApplyActiveShutters();
        stage::send("CCD");
        vResetSectionZStart();
    } else if (!v.moved && v.drag != 1) {
        if (zview_z_at(y) <= stage::z())
            vMoveStageZUp();
        else
            vMoveStageZDown();
    }
    v.drag = 0;
    v.moved = false;
    v.line = FLT_MAX;
    stage::view().z_drag = false;
    redraw();
}

void zview_key(unsigned long keysym) {
    if (!iExperimentAllowsRequest(4, 1)) return;
    switch (keysym) {
        case XK_equal:
        case XK_plus:
        case XK_KP_Add:
            set_range(zview().range - kRangeStep);
            break;
        case XK_minus:
        case XK_KP_Subtract:
            set_range(zview().range + kRangeStep);
            break;
        case XK_c:
            centre_on(stage::z());
            break;
        case XK_Up:
            vMoveStageZUp();
            return;
        case XK_Down:
            vMoveStageZDown();
            return;
        default:
            return;
    }
    zview_fit();
    redraw();
}

}  // namespace stage

namespace {

void drag_mark(float z) {
    stage::ZViewState& v = stage::zview();
    float top = fGetZTopMark(), bottom = fGetZBottomMark();
    if (v.drag == 2)
        bottom = z;
    else
        top = z;
    // Dragging the bottom mark from 20 to 8, past a top at 10, gives top 8 and bottom 10, and the
    // drag changes to the top mark so the pointer keeps hold of the same one.
    if (top != FLT_MAX && bottom != FLT_MAX && bottom <= top) {
        std::swap(top, bottom);
        v.drag = v.drag == 2 ? 3 : 2;
    }
    stage::set_marks(top, bottom);
}

}  // namespace
