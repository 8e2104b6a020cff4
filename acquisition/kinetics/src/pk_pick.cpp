// Drawing bleach events with the mouse on the data-collection window: the
// select, point, line and polygon tools, and the deletion keys.

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "core/ccd_record.h"
#include "core/keywords.h"
#include "core/experiment_hooks.h"
#include "formkit/window_lock.h"
#include "imwin/window_coords.h"
#include "imwin/window_interface.h"
#include "kinetics/pk_scan.h"
#include "kinetics/pk_design.h"
#include "kinetics/pk_designer.h"
#include "kinetics/pk_macro.h"
#include "pk_design_internal.hpp"
#include "controller_client/laser_module_messages.hpp"

namespace {

// Compared with a strict less-than, so a spot exactly 8.0 image pixels from the click is not
// picked. The zoom doesn't scale it, unlike the tolerance in polygon_click.
constexpr float kPickRadius = 8.0f;

// The count covers every slot of the active set, including those whose kind is not 1, so callers
// test kind themselves. Fetch the pointer again after adding spots.
PKEventPoint* active_points(int* slots) {
    return psPKGetSet(pkdraw::active_set_index(), slots);
}

void mark_modified() {
    if (iPKDesignerBuilt()) vPKMarkModified(psPKDesign()->event, 1);
}

// The old graphics go before the new ones are drawn. A highlighted region is drawn with the active
// set's index, a plain one with the set it belongs to. An id that finds no polygon is ignored.
void redraw_region(int id, int highlight) {
    if (PKPolygon* g = psPKFindPolygon(id)) {
        pkdraw::remove_polygon(*g);
        pkdraw::draw_polygon(highlight ? pkdraw::active_set_index() : g->set, *g, highlight);
    }
}

// The region the click falls in (winding sum about 2 pi, or on a vertex),
// the one with the smallest mean vertex distance among closed ones; 0 none.
int pick_region(float x, float y) {
    const int set = pkdraw::active_set_index();
    float best = FLT_MAX;
    int best_id = 0;
    for (int i = 0; i < iPKNumPolygons(); i++) {
        const PKPolygon& g = *gsPKPolygonList[i];
        // Two vertices are enough to be considered, and the test also keeps `last` from becoming
        // -1 for a polygon without vertices.
        if (g.set != set || g.numVertices < 2) continue;
        const float* v = g.vertices;
        const int last = g.numVertices - 1;
        // Starting from the last vertex brings the edge from last to first into the sum without a
        // separate step.
        double d0x = x - std::trunc(v[last * 3]), d0y = y - std::trunc(v[last * 3 + 1]);
        bool candidate = d0x == 0 && d0y == 0;
        double sum = 0;
        for (int k = 0; !candidate && k < g.numVertices; k++) {
            const double dx = x - v[k * 3], dy = y - v[k * 3 + 1];
            if (dx == 0 && dy == 0) {
                candidate = true;
                break;
            }
            // The signed angle, seen from the click, between one vertex and the next: atan2 of the
            // cross and dot products. The turns add up to about 6.28 or -6.28 when the outline
            // goes once round the click, and cancel to about 0 when the click is outside.
            sum += std::atan2(d0x * dy - d0y * dx, d0x * dx + d0y * dy);
            d0x = dx, d0y = dy;
        }
        // Truncation makes 6.28 into 6 and a rounding remainder near 0 into 0, so 4 separates the
        // two cases. The absolute value makes the drawing direction irrelevant.
        if (!candidate) candidate = std::abs(int(sum)) >= 4;
        if (!candidate || !g.closed) continue;
        double total = 0;
        // Decides between nested regions. A click at the common centre of two squares with
        // half-sides 10 and 50 gives means of about 14.1 and 70.7, so the inner one is taken. On a
        // tie the earlier polygon in the list stays.
        for (int k = 0; k < g.numVertices; k++) total += std::hypot(x - v[k * 3], y - v[k * 3 + 1]);
        const float mean = float(total / g.numVertices);
        if (mean < best) best = mean, best_id = g.id;
    }
    return best_id;
}

void select_at(float x, float y) {
    PKDesignSettings& d = *psPKDesign();
    const int before = d.selectedRegion;
    // The previous id is kept in `before` because the old region must be drawn plain before the
    // new one is highlighted. Clicking the same region again goes through both steps and ends
    // highlighted; clicking outside all regions leaves 0.
    d.selectedRegion = pick_region(x, y);
    if (before && psPKFindPolygon(before)) redraw_region(before, 0);
    if (d.selectedRegion) redraw_region(d.selectedRegion, 1);
    pkdraw::display_window("select_PK_poly");
    int slots = 0;
    PKEventPoint* p = active_points(&slots);
    int picked = -1;
    if (pkdraw::sets_exist()) {
        // `nearest` shrinks with each hit, so the closest spot wins. `picked` is a slot index, not
        // a count of defined spots.
        float nearest = kPickRadius;
        for (int i = 0; p && i < slots; i++) {
            if (p[i].kind != 1) continue;
            const float distance = std::hypot(p[i].x - x, p[i].y - y);
            if (distance < nearest) nearest = distance, picked = i;
        }
    }
    const int old = d.selectedPoint;
    if (old >= 0 && old < slots) {
        // Cleared before the redraw, so that the old spot is not still marked as selected while it
        // is drawn. An index beyond the present slots is dropped without drawing.
        d.selectedPoint = -1;
        pkdraw::redraw_spot(pkdraw::active_set_index(), old);
    }
    d.selectedPoint = -1;
    if (picked >= 0) {
        d.selectedPoint = picked;
        pkdraw::redraw_spot(pkdraw::active_set_index(), picked);
    }
    pkdraw::show_point_graphics();
}

// Takes two clicks, told apart by linePending. The first appends the start spot; the second finds
// it again as the last slot, so nothing else may be appended to the active set in between.
void line_click(float x, float y, unsigned state) {
    PKDesignSettings& d = *psPKDesign();
    if (!d.linePending) {
        vPKAppendSpot(x, y);
        d.linePending = 1;
        int slots = 0;
        active_points(&slots);
        pkdraw::redraw_spot(pkdraw::active_set_index(), slots - 1);
    } else {
        int slots = 0;
        PKEventPoint* p = active_points(&slots);
        // The start spot is gone, so the pending state ends and no line is made.
        if (!p || slots == 0) {
            d.linePending = 0;
            return;
        }
        const int start = slots - 1;
        const float x0 = p[start].x, y0 = p[start].y;
        float x1 = x, y1 = y;
        // Shift keeps the line horizontal and Control vertical; with both held, Shift wins. From
        // (10, 20), a Shift click at (50, 23) ends the line at (50, 20).
        if (state & ShiftMask)
            y1 = y0;
        else if (state & ControlMask)
            x1 = x0;
        if (d.selectedRegion) redraw_region(d.selectedRegion, 0);
        const int id = iPKAddLineRegion(nullptr, x0, y0, x1, y1, d.patternSpacing);
        if (id) {
            // The array may have moved while the line's spots were added.
            active_points(&slots)[start].region = id;
            redraw_region(id, 1);
        }
        // Also assigned when no region was made: id is then 0, which agrees with the old region
        // having just been drawn plain.
        d.selectedRegion = id;
        d.linePending = 0;
    }
    mark_modified();
    pkdraw::show_point_graphics();
}

void polygon_click(float x, float y, float zoom) {
    PKDesignSettings& d = *psPKDesign();
    // The zoom divides the closing tolerance below, so zero or a negative value is replaced by 1.
    if (zoom <= 0) zoom = 1;
    PKPolygon* g = pkdraw::open_polygon();
    if (g) {
        // Taken off the window while its vertices are still those it was drawn with; it is drawn
        // again after the new vertex is added.
        pkdraw::remove_polygon(*g);
    } else {
        g = psPKNewPolygon(0);
        if (!g) return;
    }
    bool closed = false;
    for (int k = 0; k < g->numVertices; k++) {
        const float* v = g->vertices + k * 3;
        // The tolerance stays about 4 screen pixels: 2 image pixels at zoom 2, 8 at zoom 0.5. It
        // is a square box around the vertex, not a circle.
        if (!(std::fabs(v[0] - x) < 4 / zoom && std::fabs(v[1] - y) < 4 / zoom)) continue;
        // Clicking on an existing vertex this early discards the whole polygon, not just the
        // click. Its graphics were already removed above.
        if (g->numVertices < 3) {
            pk::warning("You must define at least 3 points\nto create a polygon");
            vPKFreePolygon(g->id);
            return;
        }
        // Only a hit on the first vertex closes the polygon. A hit on a later one merely ends the
        // search, and the click is added as an ordinary vertex.
        if (k == 0) closed = true;
        break;
    }
    vPKAddPolygonVertex(g, x, y);
    if (closed) {
        g->closed = 1;
        if (d.selectedRegion && d.selectedRegion != g->id) redraw_region(d.selectedRegion, 0);
        d.selectedRegion = g->id;
        pkdraw::remove_polygon(*g);
        vPKFillPolygon(g);
        redraw_region(g->id, 1);
    } else {
        pkdraw::draw_polygon(g->set, *g, 0);
    }
    pkdraw::display_window("add_PK_polygon_point");
    mark_modified();
}

}  // namespace

extern "C" {

void vPKHandleImagePick(float px, float py, unsigned state, float zoom) {
    PKDesignSettings& d = *psPKDesign();
    const int width = nx ? *nx : 0, height = ny ? *ny : 0;
    // The cast truncates toward zero, so -0.5 still counts as 0, and a pick exactly on the right
    // or bottom limit is accepted. Without image dimensions both limits are 0.
    if (int(px) < 0 || int(py) < 0 || int(px) > width || int(py) > height) {
        pk::warning("Pick is outside of the image");
        return;
    }
    // Events are stored relative to the image centre: in a 512 x 512 image, a pick at (300, 200)
    // becomes (44, -56).
    const float x = px - width * 0.5f, y = py - height * 0.5f;
    switch (d.mode) {
        case kPKModePoint:
            vPKAddPoint(x, y, 0, 1);
            break;
        case kPKModeLine:
            line_click(x, y, state);
            break;
        case kPKModePolygon:
            polygon_click(x, y, zoom);
            break;
        default:
            select_at(x, y);
            break;
    }
}

void vPKHandleImageKey(unsigned long keysym, unsigned state) {
    // Caps Lock counts as a modifier here, so the deletion keys do nothing while it is on. Control
    // is not tested.
    if (state & (ShiftMask | LockMask | Mod1Mask)) return;
    if (keysym == XK_e)
        vPKDeleteSelectedPoint();
    else if (keysym == XK_d || keysym == XK_Delete)
        vPKDeleteSelectedPolygon();
}

void vPKSetDrawMode(int mode) {
    PKDesignSettings& d = *psPKDesign();
    // A pending line point goes with any other tool; an open polygon waits
    // while the line tool is used.
    if (mode != kPKModeLine) pkdraw::abandon_line_point();
    if (mode == kPKModeSelect || mode == kPKModePoint) pkdraw::abandon_open_polygon();
    d.mode = mode;
}

// Switching a tool off returns to select mode. The default branch reads d.mode while it still
// names the tool being replaced, so the assignment at the end must stay last.
void vPKToolToggled(int tool, int on) {
    PKDesignSettings& d = *psPKDesign();
    switch (tool) {
        case kPKModePoint:
            if (on) {
                pkdraw::abandon_line_point();
                pkdraw::abandon_open_polygon();
            }
            break;
        case kPKModeLine:
            // An open polygon and a pending first point both wait.
            break;
        case kPKModePolygon:
            if (on) pkdraw::abandon_line_point();
            break;
        default:
            // S ends what the tool it replaces had begun.
            if (d.mode == kPKModeLine) pkdraw::abandon_line_point();
            if (d.mode == kPKModePolygon) pkdraw::abandon_open_polygon();
            // Select cannot be switched off; a toggle in either direction leaves it on.
            on = 1;
            break;
    }
    d.mode = on ? tool : kPKModeSelect;
}

}  // extern "C"

namespace {

// Shared by the install, suspend and resume paths, so that handlers are not added twice and are
// cancelled only after they were added.
bool handlers_installed = false;

}  // namespace

extern "C" {

void vPKImageButtonPress(void*, XEvent* event) {
    if (!event || event->type != ButtonPress || event->xbutton.button != 1) return;
    if (!psPKDesign()->showGraphics) return;
    int window = 0, wave = 0, time = 0;
    float data[3] = {0, 0, 0};
    // Any result but 1 means no usable position, and the click is dropped.
    if (IWGetButPressInfo(event, &window, data, &wave, &time) != 1) return;
    const int stream = pkdraw::display_stream();
    const float zoom = stream ? IWRtZoom(stream) : 1.0f;
    vPKHandleImagePick(data[0], data[1], event->xbutton.state, zoom);
}

void vPKImageKeyPress(void*, XEvent* event) {
    if (!event || event->type != KeyPress) return;
    vPKHandleImageKey(IWXEvtToKeySym(event), event->xkey.state);
}

// A null event stands for the designer's own. Only pattern 1 gets the handlers; anything else
// removes them. `graphics` also rebuilds or removes the drawn events, even when the handlers are
// already in the wanted state.
void vPKSetImageWindowHandlers(PKEvent* event, int graphics) {
    PKEvent* e = event ? event : psPKDesign()->event;
    const int stream = pkdraw::display_stream();
    if (e && e->pattern == 1) {
        if (graphics) iPKRebuildEventGraphics(nullptr);
        // Without a display stream the flag stays false, so a later call can still install them.
        if (stream && !handlers_installed) {
            WMAddEventHandler(stream, ButtonPressMask, vPKImageButtonPress, nullptr);
            WMAddEventHandler(stream, KeyPressMask, vPKImageKeyPress, nullptr);
            handlers_installed = true;
        }
    } else {
        if (graphics) iPKRemoveEventGraphics(nullptr);
        if (handlers_installed) {
            WMCancelEventHandler(stream, ButtonPressMask);
            WMCancelEventHandler(stream, KeyPressMask);
            handlers_installed = false;
        }
    }
}

// Only the mouse and key handlers go; the drawn events stay on the window.
int iPKSuspendEditing(void*) {
    if (handlers_installed) {
        const int stream = pkdraw::display_stream();
        WMCancelEventHandler(stream, ButtonPressMask);
        WMCancelEventHandler(stream, KeyPressMask);
        handlers_installed = false;
    }
    return 1;
}

int iPKResumeEditing(void*) {
    // A hidden tab draws nothing on the image window.
    if ((iPKDesignerBuilt() && iPKDesignerTabIsShown()) || iExpIsActionLaserDialogOpen())
        vPKSetImageWindowHandlers(nullptr, 0);
    return 1;
}

int iPKEditingHandlersInstalled(void) {
    return handlers_installed ? 1 : 0;
}

int iPKRegisterDesignerKeywords(void) {
    // The lookup omits the caret used in the table. Finding the first keyword means the group is
    // already registered; without ccdstruct the result is 0 and a later call can try again.
    if (psFindKeywordNode("REBUILDPKEVENTGRAPHICS")) return 1;
    if (!ccdstruct) return 0;
    static const char* const names[] = {
        "^REBUILDPKEVENTGRAPHICS", "^REMOVEPKEVENTGRAPHICS", "^SUSPENDPKEDITING",
        "^RESUMEPKEDITING",        "^TESTPKGRAPH",           nullptr};
    // Matched to the names by position, so both tables must keep the same order. The lambdas drop
    // the int results that a keyword handler has no use for.
    static const KeywordHandler handlers[] = {
        [](void* a) { iPKRebuildEventGraphics(a); },
        [](void* a) { iPKRemoveEventGraphics(a); },
        [](void* a) { iPKSuspendEditing(a); },
        [](void* a) { iPKResumeEditing(a); },
        [](void* a) { iPKTestGraph(a); },
    };
    return K3DRegisterKeywords(ccdstruct, names, handlers) == 1 ? 1 : 0;
}

}  // extern "C"
