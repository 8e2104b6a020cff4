// Mouse handling on the plot: click and box selection mirrored into every
// graph of the process, and point labels placed with the middle button.
#include <X11/Intrinsic.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "formkit/formkit.h"
#include "plot_internal.h"

namespace jwcplot {

namespace {

// Turns button presses, drags and releases into point selection and label placement.
// button_handler records the gesture in gsState and calls the widget's Pick action, and
// pick_handler reads that state to know what the pick means, so state is set before the action
// runs. The zoom field is 1 on press, 2 on drag, 4 for a ctrl click and 5 for a plain one; the
// pick field is 1 on press, 2 while dragging, 3 on release after a drag and 4 on release without
// one. Zero means no gesture.
constexpr int kPickRadius = 29;

int handle_of(XtPointer data) {
    return int(reinterpret_cast<intptr_t>(data));
}

void action(Widget w, const char* name, XEvent* e, const char* param = nullptr) {
    String params[1] = {const_cast<char*>(param)};
    XtCallActionProc(w, const_cast<char*>(name), e, param ? params : nullptr, param ? 1 : 0);
}

void motion_1(Widget w, XtPointer, XEvent* e, Boolean*) {
    // The first motion turns a press (1) into a drag (2), which is how the release tells a box
    // from a click.
    if (gsState.zoom > 0) {
        action(w, "ZoomUpdate", e);
        gsState.zoom = 2;
    }
}

void motion_2(Widget w, XtPointer, XEvent* e, Boolean*) {
    gsState.pick = 2;
    action(w, "Pick", e);
}

// Selects the points in the dragged box in every graph and refreshes them;
// false when the box does not lie in the graph area (nothing refreshed).
bool box_select(int h, XEvent* e, bool add) {
    JWCGraph* g = graph_of(h);
    double ax, ay, bx, by;
    if (!XrtPixelToData(g->graph, gsState.press_x, gsState.press_y, &ax, &ay) ||
        !XrtPixelToData(g->graph, e->xbutton.x, e->xbutton.y, &bx, &by))
        return false;
    // The box may be dragged in any direction: from x 8 to x 3 gives x0 = 3 and x1 = 8, and points
    // on the edge count as inside.
    const double x0 = std::min(ax, bx), x1 = std::max(ax, bx);
    const double y0 = std::min(ay, by), y1 = std::max(ay, by);
    WMInstallWaitCursor(g->shell);
    std::vector<std::pair<int, int>> inside;  // (set, index)
    for (int set : {9, 7, 8, 13}) {
        const int n = XrtDataPointCount(g->graph, XRT_DATA, set);
        for (int i = 0; i < n; ++i) {
            double x, y;
            if (XrtDataGet(g->graph, XRT_DATA, set, i, &x, &y) && x >= x0 && x <= x1 && y >= y0 &&
                y <= y1)
                inside.emplace_back(set, i);
        }
    }
    // Matches are applied by set and index, so a point is expected at the same place in each
    // graph's data.
    for (int other = 0; other < gsGraphList.count; ++other) {
        JWCGraph* o = graph_with_data(other);
        if (!o) continue;
        // Held off because marking points with repainting on could repaint the plot once per
        // point.
        XrtSetInt(o->graph, "xrtRepaint", 0);
        if (!add) JWCUnselectAllPoints(other);
        for (auto [set, index] : inside) JWCShowPointAsSelected(other, index, set);
        // Switching repainting back on repaints.
        if (gsState.redraw)
            XrtSetInt(o->graph, "xrtRepaint", 1);
        else
            XrtRedraw(o->graph);
    }
    WMResetCursor(g->shell);
    return true;
}

// Side of the label from the point's pixel to the pointer's.
int label_side(int dx, int dy) {
    // Offsets of up to 7 pixels count as aligned on that axis, and y grows downwards: dx 5, dy -20
    // gives north, dx 30, dy 4 gives east, and 0, 0 falls to south-east.
    if (std::abs(dx) <= 7) {
        if (dy < 0) return XRT_ANCHOR_NORTH;
        if (dy > 0) return XRT_ANCHOR_SOUTH;
        if (dx > 0) return XRT_ANCHOR_EAST;
        if (dx < 0) return XRT_ANCHOR_WEST;
        return XRT_ANCHOR_SOUTHEAST;
    }
    if (std::abs(dy) <= 7) return dx > 0 ? XRT_ANCHOR_EAST : XRT_ANCHOR_WEST;
    if (dy < 0) return dx > 0 ? XRT_ANCHOR_NORTHEAST : XRT_ANCHOR_NORTHWEST;
    return dx > 0 ? XRT_ANCHOR_SOUTHEAST : XRT_ANCHOR_SOUTHWEST;
}

LabelEntry* label_of(JWCGraph* g, int id) {
    for (LabelEntry& e : g->labels)
        if (e.id == id) return &e;
    return nullptr;
}

void place_label(int h, JWCGraph* g, XrtPickInfo* pick) {
    const int id = gsState.picked_id, set = gsState.picked_set, index = gsState.picked_index;
    LabelEntry* existing = label_of(g, id);
    // A click without a drag on a labelled point removes its label; the entry stays in the vector,
    // marked free by id -999.
    if (gsState.pick == 4 && existing) {
        XrtTextDestroy(g->graph, existing->text);
        existing->id = -999;
        existing->text = -1;
        return;
    }
    double x, y;
    int px, py;
    if (!XrtDataGet(g->graph, XRT_DATA, set, index, &x, &y)) return;
    XrtDataToPixel(g->graph, x, y, &px, &py);
    const int dx = pick->x - px, dy = pick->y - py;
    const int side = label_side(dx, dy);
    // A drag on a point that has a label only moves it, so the label callback is not asked again.
    if (existing) {
        XrtTextPlace(g->graph, existing->text, side, dx, dy);
        return;
    }
    JWCLabelRequest req{id, nullptr, 1};
    if (g->label_fn) g->label_fn(h, g->label_data, &req);
    // The callback may hand over malloc'd lines even when it declines, so they are freed on both
    // paths.
    if (!req.accept) {
        if (req.lines) {
            for (char** l = req.lines; *l; ++l) std::free(*l);
            std::free(req.lines);
        }
        return;
    }
    std::vector<std::string> lines;
    if (req.lines) {
        for (char** l = req.lines; *l; ++l) {
            lines.emplace_back(*l);
            std::free(*l);
        }
        std::free(req.lines);
    } else {
        char buf[64];
        // Without lines from the callback the label is the y value, 3.14159 showing as 3.14.
        std::snprintf(buf, sizeof buf, "%.2f", y);
        lines.emplace_back(buf);
    }
    std::vector<const char*> ptrs;
    for (const auto& l : lines) ptrs.push_back(l.c_str());
    LabelEntry* free_entry = label_of(g, -999);
    if (!free_entry) {
        // New entries need to start out with id -999, or the second lookup finds none; resizing
        // may also move the vector, so earlier entry pointers are stale.
        g->labels.resize(g->labels.size() + 5);
        free_entry = label_of(g, -999);
    }
    free_entry->id = id;
    free_entry->text = XrtTextCreate(g->graph, set, index, side, dx, dy, ptrs.data(),
                                     int(ptrs.size()), "#eeeeee", 1);
}

}  // namespace

void pick_handler(Widget, void* client, XrtPickInfo* pick) {
    const int h = handle_of(client);
    JWCGraph* g = graph_with_data(h);
    if (!g || pick->region != XRT_RGN_IN_GRAPH) return;
    const bool click = gsState.zoom == 4 || gsState.zoom == 5;
    if (!click && gsState.pick == 0) return;
    if (gsState.pick == 1 || click) {
        PointRecord* p = pick->set >= 0 ? find_point(g, pick->point, pick->set) : nullptr;
        // A miss leaves the current selection alone and clears the picked point, so a following
        // drag places no label.
        if (!p || p->id < 0) {
            gsState.picked_id = -1;
            return;
        }
        if (gsState.pick == 1) {
            gsState.picked_id = p->id;
            gsState.picked_set = p->set;
            gsState.picked_index = p->index;
            return;
        }
        for (int other = 0; other < gsGraphList.count; ++other) {
            JWCGraph* o = graph_with_data(other);
            if (!o) continue;
            // A plain click replaces the selection, while a ctrl click toggles: a point already
            // selected in this graph is unselected and the rest is skipped.
            if (gsState.zoom == 5) {
                JWCUnselectAllPoints(other);
            } else if (PointRecord* q = find_point(o, pick->point, pick->set); q && q->selected) {
                unselect_one(o, q);
                XrtRedraw(o->graph);
                continue;
            }
            // With a pick distance of 30 a plain click has cleared the selection and selects
            // nothing.
            if (pick->distance <= kPickRadius)
                JWCShowPointAsSelected(other, pick->point, pick->set);
            XrtRedraw(o->graph);
        }
        return;
    }
    // Drag and release use the point stored at the press, whatever point is nearest now.
    if (g->labels_shown && gsState.picked_id >= 0) place_label(h, g, pick);
}

void button_handler(Widget w, XtPointer client, XEvent* e, Boolean*) {
    const int h = handle_of(client);
    JWCGraph* g = graph_of(h);
    if (!g || !g->graph) return;
    const unsigned state = e->xbutton.state;
    if (state & (ShiftMask | Mod1Mask)) return;
    const bool ctrl = state & ControlMask;
    const unsigned button = e->xbutton.button;
    if (e->type == ButtonPress && button == 1) {
        gsState.zoom = 1;
        action(w, "ModifyStart", e, "Zoom");
        XtAddEventHandler(w, Button1MotionMask, False, motion_1, client);
        gsState.press_x = e->xbutton.x, gsState.press_y = e->xbutton.y;
    } else if (e->type == ButtonRelease && button == 1) {
        if (gsState.zoom == 1) {
            XtRemoveEventHandler(w, Button1MotionMask, False, motion_1, client);
            // pick_handler reads 4 or 5 during the Pick below, so zoom returns to 0 only
            // afterwards.
            gsState.zoom = ctrl ? 4 : 5;
            action(w, "ZoomCancel", e);
            action(w, "Pick", e);
            gsState.zoom = 0;
        } else if (gsState.zoom == 2) {
            gsState.zoom = 0;
            XtRemoveEventHandler(w, Button1MotionMask, False, motion_1, client);
            action(w, "ZoomCancel", e);
            // A box selection refreshes every graph, this one included.
            if (!g->has_data || !box_select(h, e, ctrl)) XrtRedraw(w);
        } else {
            return;
        }
        call_pick(h);
    } else if (e->type == ButtonPress && button == 2 && g->labels_shown) {
        gsState.pick = 1;
        action(w, "Pick", e);
        XtAddEventHandler(w, Button2MotionMask, False, motion_2, client);
    } else if (e->type == ButtonRelease && button == 2 && !ctrl && g->labels_shown) {
        gsState.pick = gsState.pick == 2 ? 3 : 4;
        XtRemoveEventHandler(w, Button2MotionMask, False, motion_2, client);
        action(w, "Pick", e);
        gsState.pick = 0;
        gsState.picked_id = -1;
    }
}

}  // namespace jwcplot
