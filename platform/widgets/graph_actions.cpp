// The graph's mouse actions: zooming to a dragged box, scaling by dragging
// and picking the nearest point.
#include <cmath>
#include <cstring>

#include "graph_record.hpp"

namespace xrt_graph {

namespace {

// For other event types x and y are left as they were, so the callers that ignore the result go on
// with their previous values.
bool event_xy(XEvent* e, int* x, int* y) {
    if (!e) return false;
    switch (e->type) {
        case ButtonPress:
        case ButtonRelease:
            *x = e->xbutton.x, *y = e->xbutton.y;
            return true;
        case MotionNotify:
            *x = e->xmotion.x, *y = e->xmotion.y;
            return true;
        default:
            return false;
    }
}

// Opens a drag: mode 2 is scaling, asked for by the parameter "Scale", and 1 is zooming. The
// update and end actions check the mode, and 0 means no drag.
void act_modify_start(Widget w, XEvent* e, String* params, Cardinal* n) {
    Record* r = find(w);
    if (!r) return;
    int x = 0, y = 0;
    event_xy(e, &x, &y);
    layout(*r);
    r->mode = (*n > 0 && std::strcmp(params[0], "Scale") == 0) ? 2 : 1;
    r->x0 = r->x1 = x, r->y0 = r->y1 = y;
    r->box = false;
}

void act_zoom_update(Widget w, XEvent* e, String*, Cardinal*) {
    Record* r = find(w);
    if (!r || r->mode != 1) return;
    event_xy(e, &r->x1, &r->y1);
    // The first update of a drag renders; later ones only move the box.
    const bool first = !r->box;
    r->box = true;
    if (first)
        paint(*r, true);
    else
        reshow(*r);
}

void act_zoom_end(Widget w, XEvent* e, String*, Cardinal*) {
    Record* r = find(w);
    if (!r || r->mode != 1) return;
    event_xy(e, &r->x1, &r->y1);
    r->box = false;
    // A box of 2 pixels or less either way counts as a click and leaves the ranges alone.
    if (std::abs(r->x1 - r->x0) > 2 && std::abs(r->y1 - r->y0) > 2) {
        double ax, ay, bx, by;
        // Both corners are converted before either axis is assigned, because XrtPixelToData lays
        // the graph out again on each call.
        XrtPixelToData(w, r->x0, r->y0, &ax, &ay);
        XrtPixelToData(w, r->x1, r->y1, &bx, &by);
        r->x = {std::min(ax, bx), std::max(ax, bx), false, false, r->x.log};
        r->y = {std::min(ay, by), std::max(ay, by), false, false, r->y.log};
    }
    r->mode = 0;
    paint(*r, true);
}

void act_zoom_cancel(Widget w, XEvent*, String*, Cardinal*) {
    Record* r = find(w);
    if (!r) return;
    // The box is not part of the pixmap, so copying the old picture is enough to remove it.
    bool had = r->box;
    r->box = false;
    r->mode = 0;
    if (had) reshow(*r);
}

void act_modify_end(Widget w, XEvent*, String*, Cardinal*) {
    if (Record* r = find(w)) r->mode = 0, r->box = false;
}

// Dragging up narrows both ranges about their centre, down widens them.
void act_scale_update(Widget w, XEvent* e, String*, Cardinal*) {
    Record* r = find(w);
    if (!r || r->mode != 2) return;
    int x = 0, y = 0;
    event_xy(e, &x, &y);
    // Measured from the last update, as y1 follows the pointer. Moving up 10 pixels gives f =
    // exp(-0.1), about 0.905, and a range of 0 to 100 becomes about 4.8 to 95.2. Log axes are left
    // alone.
    double f = std::exp((y - r->y1) / 100.0);
    r->y1 = y;
    auto scale = [f](Axis& a, double lo, double hi) {
        if (a.log) return;
        double c = (lo + hi) / 2, h = (hi - lo) / 2 * f;
        a = {c - h, c + h, false, false, false};
    };
    scale(r->x, r->sxmin, r->sxmax);
    scale(r->y, r->symin, r->symax);
    paint(*r, true);
}

// Finds the nearest point of the shown sets, however far away and even for a click outside the
// graph area; on a tie the first found stays. Without a point, set and point remain -1 and the
// distance 1 << 30.
void act_pick(Widget w, XEvent* e, String*, Cardinal*) {
    Record* r = find(w);
    if (!r) return;
    XrtPickInfo pick{XRT_RGN_NOWHERE, -1, -1, 1 << 30, 0, 0};
    event_xy(e, &pick.x, &pick.y);
    layout(*r);
    if (pick.x >= r->gl && pick.x <= r->gr && pick.y >= r->gt && pick.y <= r->gb)
        pick.region = XRT_RGN_IN_GRAPH;
    double best = 1e300;
    for (size_t s = 0; s < r->sets.size(); ++s) {
        const Set& set = r->sets[s];
        if (!set.shown) continue;
        for (size_t i = 0; i < set.x.size(); ++i) {
            if (set.x[i] == kHole || set.y[i] == kHole) continue;
            double dx = px_of(*r, set.x[i]) - pick.x, dy = py_of(*r, set.y[i]) - pick.y;
            double d2 = dx * dx + dy * dy;
            if (d2 < best) best = d2, pick.set = int(s), pick.point = int(i);
        }
    }
    if (pick.set >= 0) pick.distance = int(std::sqrt(best));
    // Looping over a copy lets a callback add another pick callback without invalidating the
    // iteration.
    auto callbacks = r->picks;
    for (auto& [fn, client] : callbacks) fn(w, client, &pick);
}

void act_none(Widget, XEvent*, String*, Cardinal*) {}

}  // namespace

void register_actions(Widget w) {
    static bool done = false;
    if (done) return;
    done = true;
    static XtActionsRec actions[] = {
        {const_cast<char*>("ModifyStart"), act_modify_start},
        {const_cast<char*>("ZoomUpdate"), act_zoom_update},
        {const_cast<char*>("ZoomEnd"), act_zoom_end},
        {const_cast<char*>("ZoomCancel"), act_zoom_cancel},
        {const_cast<char*>("ModifyEnd"), act_modify_end},
        {const_cast<char*>("ScaleUpdate"), act_scale_update},
        {const_cast<char*>("Pick"), act_pick},
        {const_cast<char*>("NoAction"), act_none},
    };
    XtAppAddActions(XtWidgetToApplicationContext(w), actions, XtNumber(actions));
}

}  // namespace xrt_graph
