// Tools, mouse presses, the drags they start, and the keys.

#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "editor.hpp"
#include "formkit/formkit.h"
#include "imwin/imwin.h"
#include "regions/polygon.h"

namespace roisketch {

namespace {

// A zero or negative zoom counts as 1, so the many 3 / zoom() distances never divide by zero.
// Dividing keeps the reach constant on screen: at zoom 2 it is 1.5 image units.
float zoom() {
    float z = IWRtZoom(1);
    return z > 0 ? z : 1;
}

// One vertex inside is enough, with 0 included and nx or ny excluded. A polygon without points
// counts as outside, and drag_end and the arrow keys delete such polygons.
bool in_image(const Polygon* p) {
    Editor& e = ed();
    for (int i = 0; i < p->pointCount; ++i)
        if (p->points[i].x >= 0 && p->points[i].x < float(e.nx) && p->points[i].y >= 0 &&
            p->points[i].y < float(e.ny))
            return true;
    return false;
}

// append_to is used for each new drawing, so the polygon under construction is looked for at the
// tail of its section's list. An empty or unknown section gives null.
Polygon* last_of(int section) {
    Polygon** head = head_of(section);
    Polygon* p = head ? *head : nullptr;
    while (p && p->next) p = p->next;
    return p;
}

// Section -1 stands for the template, which has its own flag. Any other section outside the vector
// gives null, so callers must test the pointer before use.
int* drawing_flag(int section) {
    Editor& e = ed();
    if (section == -1) return &e.templDrawing;
    if (section < 0 || section >= int(e.drawing.size())) return nullptr;
    return &e.drawing[size_t(section)];
}

// Whether the polygon fits the wavelength mode ("All" polygons in "All").
bool fits_mode(const Polygon* p) {
    return (ed().allMode != 0) == (p->allWavelengths != 0);
}

void remove_outline() {
    Editor& e = ed();
    if (!e.outline.empty()) IWGrRmGrList(1, e.outline.data(), int(e.outline.size()));
    e.outline.clear();
}

// The outline is rebuilt from nothing at each step, and its ids are kept in e.outline so that the
// next step can remove them. The polygon needs at least one point. A highlight of -1 marks no
// vertex and leaves the selected point as it is.
void drag_outline(Polygon* p, int highlight, int colour) {
    Editor& e = ed();
    remove_outline();
    // The points are handed over as one run of floats, which relies on PolygonPoint being exactly
    // x, y, z with no padding.
    const float* xyz = &p->points[0].x;
    int id = -1;
    if (p->pointCount == 1)
        id = IWGrAddPt5D(1, -1, -1, 4, colour, xyz[0], xyz[1], xyz[2]);
    else if (p->closed && p->pointCount > 1)
        id = IWGrAddPoly5D(1, xyz, p->pointCount, -1, -1, 1, colour);
    else if (p->pointCount > 1)
        id = IWGrAddLns5D(1, xyz, p->pointCount, -1, -1, 1, 1, colour);
    if (id > 0) e.outline.push_back(id);
    if (highlight >= 0 && highlight < p->pointCount) {
        e.selectedPoint = highlight;
        int mid = IWGrAddPt5D(1, -1, -1, 4, 3, p->points[highlight].x, p->points[highlight].y,
                              p->points[highlight].z);
        if (mid > 0) e.outline.push_back(mid);
    }
    IWDisFastGr(1);
    // The collect request draws what the bracket added.
}

bool read_pointer(XEvent* event, float* x, float* y, float* z) {
    float data[3] = {0, 0, 0};
    // On failure the outputs are left untouched, so callers must check the result before using
    // them.
    if (IKXEvtToData(ed().window, ed().dw, event, data, nullptr, nullptr) != 1) return false;
    *x = data[0];
    *y = data[1];
    *z = data[2];
    return true;
}

// The event type is tested first because xmotion.state is meaningful only for a motion event.
bool button1(XEvent* event) {
    return event->type == MotionNotify && (event->xmotion.state & Button1Mask);
}

// The motion and release steps of the gesture under way, fed by the two
// event handlers below (or by motion_at and release_at).
using MotionStep = void (*)(intptr_t client, bool held, float x, float y, unsigned state);
using ReleaseStep = void (*)();
// These three describe one gesture at a time. hook sets them together, and cancel_drag_handlers
// clears both steps, after which a late event does nothing.
MotionStep g_motion = nullptr;
ReleaseStep g_release = nullptr;
intptr_t g_client = 0;

void motion_event(void*, XEvent* event) {
    if (!g_motion || !event) return;
    float x = 0, y = 0, z = 0;
    bool held = button1(event);
    // A held motion whose position cannot be read is dropped. A motion without the button still
    // goes on, with zero coordinates, because the steps take held == false as the end of the
    // gesture and ignore the position.
    if (held && !read_pointer(event, &x, &y, &z)) return;
    g_motion(g_client, held, x, y, held ? event->xmotion.state : 0);
}

void release_event(void*, XEvent*) {
    if (g_release) g_release();
}

// The steps are stored before the handlers are added, so the first event already finds them. The
// numbers 64 and 8 must match those in cancel_drag_handlers, or the handlers would stay installed.
void hook(MotionStep motion, intptr_t client, ReleaseStep release) {
    g_motion = motion;
    g_client = client;
    g_release = release;
    WMAddEventHandler(1, 64, motion_event, nullptr);
    WMAddEventHandler(1, 8, release_event, nullptr);
}

void cancel_drag_handlers() {
    g_motion = nullptr;
    g_release = nullptr;
    WMCancelEventHandler(1, 64);
    WMCancelEventHandler(1, 8);
}

// ---- drags ----

void drag_end() {
    // This ends both vertex drags and whole-polygon moves, from a release, a motion without the
    // button, or a key press. Even with no dragged polygon it resets the flags, removes the
    // handlers and ends the gesture lock, so the editor cannot stay stuck in a drag.
    Editor& e = ed();
    Polygon* p = e.dragged;
    if (p) {
        // The temporary outline goes first, while the fast graphics mode begun by start_move or
        // start_point_drag is still on. After that the polygon's ordinary graphics are replaced.
        remove_outline();
        IWEndFastGr(1);
        remove_graphics(p);
        int section = e.currentSection;
        if (in_image(p)) {
            // The points have moved, so the stored bounds are out of date and are worked out again
            // before the polygon is drawn.
            polygon_bounding_box(p);
            draw_shape(p, e.dragColour, section);
        } else {
            delete_polygon(p, section);
        }
        redraw_current();
        redisplay();
    }
    e.dragged = nullptr;
    e.dragging = 0;
    cancel_drag_handlers();
    end_gesture_lock();
}

void drag_end_step() {
    SetLock lock;
    drag_end();
}

// The client value is the index of the vertex being dragged. It is checked against the present
// count, since the polygon could have fewer points than when the drag began.
void point_drag_step(intptr_t client, bool held, float x, float y, unsigned) {
    Editor& e = ed();
    SetLock lock;
    if (!lock) return;
    if (!e.dragged || !held) {
        drag_end();
        return;
    }
    int i = int(client);
    if (i < 0 || i >= e.dragged->pointCount) return;
    e.dragged->points[i].x = x;
    e.dragged->points[i].y = y;
    drag_outline(e.dragged, i, e.dragColour);
}

void move_step(intptr_t, bool held, float x, float y, unsigned) {
    Editor& e = ed();
    SetLock lock;
    if (!lock) return;
    if (!e.dragged || !held) {
        drag_end();
        return;
    }
    float dx = x - e.lastX, dy = y - e.lastY;
    if (dx == 0 && dy == 0) return;
    Polygon* p = e.dragged;
    // An axis is blocked for the whole polygon as soon as one vertex would leave the image, which
    // keeps the shape rigid. With nx 512, a vertex at x 510 and dx 5, the sum 515 sets dx to 0
    // while dy still applies.
    for (int i = 0; i < p->pointCount; ++i) {
        float nx = p->points[i].x + dx, ny = p->points[i].y + dy;
        if (nx < 0 || nx > float(e.nx)) dx = 0;
        if (ny < 0 || ny > float(e.ny)) dy = 0;
    }
    // The shape record must move with the vertices, because finish_shape_edit rebuilds the points
    // from it and would otherwise put them back at the old place.
    if (p->kind == POLYGON_CIRCLE && p->shape) {
        auto* c = static_cast<CircleShape*>(p->shape);
        c->cx += dx;
        c->cy += dy;
    } else if (p->kind == POLYGON_BOX && p->shape) {
        auto* b = static_cast<BoxShape*>(p->shape);
        b->x0 += dx;
        b->x1 += dx;
        b->y0 += dy;
        b->y1 += dy;
    }
    for (int i = 0; i < p->pointCount; ++i) {
        p->points[i].x += dx;
        p->points[i].y += dy;
    }
    drag_outline(p, -1, e.dragColour);
    // The pointer position is stored even when an axis was blocked, so the next step measures from
    // here and does not try to catch up the blocked distance.
    e.lastX = x;
    e.lastY = y;
}

void finish_shape_edit() {
    Editor& e = ed();
    Polygon* p = e.current;
    if (p) {
        // During the edit the steps change just the shape record. Its vertices are generated here,
        // once, from the final edges or radius.
        if (p->kind == POLYGON_BOX)
            polygon_make_box(p);
        else if (p->kind == POLYGON_CIRCLE)
            polygon_make_circle(p);
        redraw_current();
        int* flag = drawing_flag(e.currentSection);
        if (flag) *flag = 0;
    }
    drop_undo();
    e.selectedPoint = -1;
    cancel_drag_handlers();
    // start_shape_edit cancelled this display-change callback; it must be put back on every way
    // out of the edit.
    WMProcDisplayChange(1, window_event_cb, nullptr);
    end_gesture_lock();
}

void box_edge_step(intptr_t client, bool held, float x, float y, unsigned) {
    Editor& e = ed();
    SetLock lock;
    if (!lock) return;
    if (!e.current || !e.current->shape || e.current->kind != POLYGON_BOX || !held) {
        finish_shape_edit();
        return;
    }
    auto* b = static_cast<BoxShape*>(e.current->shape);
    // The numbers come from near_box_edge. An edge may be pulled past its opposite, leaving x0
    // greater than x1, which is why near_box_edge sorts the corners before testing.
    switch (int(client)) {
        case 1:
            b->x0 = x;
            break;
        case 2:
            b->x1 = x;
            break;
        case 3:
            b->y0 = y;
            break;
        case 4:
            b->y1 = y;
            break;
    }
    redraw_current();
}

void circle_rim_step(intptr_t, bool held, float x, float y, unsigned) {
    Editor& e = ed();
    SetLock lock;
    if (!lock) return;
    if (!e.current || !e.current->shape || e.current->kind != POLYGON_CIRCLE || !held) {
        finish_shape_edit();
        return;
    }
    auto* c = static_cast<CircleShape*>(e.current->shape);
    float r = point_distance(c->cx, c->cy, x, y);
    // The radius is held to the distance from the centre to the nearest image border. With the
    // centre at (100, 40) in a 512 by 512 image and the pointer 90 away, the radius becomes 40.
    r = std::min({r, c->cx, c->cy, float(e.nx) - c->cx, float(e.ny) - c->cy});
    c->radius = r;
    redraw_current();
}

void shape_edit_done_step() {
    SetLock lock;
    finish_shape_edit();
}

// The undo copy is taken before anything moves, and the press position becomes the origin for the
// first step in move_step. drag_end closes the fast graphics mode opened here.
void start_move(Polygon* p, float x, float y) {
    Editor& e = ed();
    save_undo();
    e.lastX = x;
    e.lastY = y;
    IWBgnFastGr(1);
    e.dragged = p;
    e.dragging = 1;
    e.dragColour = e.templ ? 2 : 6;
    keep_lock_for_gesture();
    hook(move_step, 0, drag_end_step);
}

// Callers must save the undo copy and set dragColour beforehand, as select_at and press_at do. The
// index travels as the client value to point_drag_step.
void start_point_drag(Polygon* p, int index) {
    Editor& e = ed();
    e.selectedPoint = index;
    IWBgnFastGr(1);
    e.outline.clear();
    e.dragged = p;
    e.dragging = 1;
    keep_lock_for_gesture();
    hook(point_drag_step, index, drag_end_step);
}

// Edge 0 means a circle's rim and 1 to 4 a box edge. The section's drawing flag is raised during
// the edit, and finish_shape_edit lowers it again.
void start_shape_edit(int edge) {
    Editor& e = ed();
    int* flag = drawing_flag(e.currentSection);
    if (flag) *flag = 1;
    save_undo();
    WMCancelDisplayChange(1);
    keep_lock_for_gesture();
    e.boxEdge = edge;
    if (edge == 0)
        hook(circle_rim_step, 0, shape_edit_done_step);
    else
        hook(box_edge_step, edge, shape_edit_done_step);
}

// The nearest vertex within 3 / zoom (scanning from the last), or -1.
int near_vertex(const Polygon* p, float x, float y) {
    // A vertex must be within reach on both axes, which makes the test area a square and not a
    // circle.
    float reach = 3 / zoom();
    int best = -1;
    // The starting limit also caps the sum of both offsets. At zoom 1 the reach is 3 and the sum
    // is at most 6, so it has no effect; at zoom 0.5 the reach is 6, and offsets of 5 and 4 are
    // refused because 9 is not below 8.
    float best_sum = 8;
    for (int i = p->pointCount - 1; i >= 0; --i) {
        float dx = std::abs(p->points[i].x - x), dy = std::abs(p->points[i].y - y);
        if (dx <= reach && dy <= reach && dx + dy < best_sum) {
            best_sum = dx + dy;
            best = i;
        }
    }
    return best;
}

// The first edge passing within 3 / zoom, or -1.
int near_edge(const Polygon* p, float x, float y) {
    int n = p->pointCount;
    // The modulo adds the edge from the last vertex back to the first. Fewer than two points have
    // no edge, so the result is -1.
    for (int i = 0; i < n && n > 1; ++i) {
        const PolygonPoint &a = p->points[i], &b = p->points[(i + 1) % n];
        float d = segment_distance(x, y, a.x, a.y, b.x, b.y);
        // A distance of exactly -1 is treated as no result. The returned i names the edge from
        // vertex i to the next one, so an inserted point belongs at i + 1.
        if (d != -1 && std::abs(d) < 3 / zoom()) return i;
    }
    return -1;
}

// Edge 1 x0, 2 x1, 3 y0, 4 y1 of a box within 5 pixels, or 0.
int near_box_edge(const BoxShape* b, float x, float y) {
    float ylo = std::min(b->y0, b->y1), yhi = std::max(b->y0, b->y1);
    float xlo = std::min(b->x0, b->x1), xhi = std::max(b->x0, b->x1);
    // The comparisons are strict, so a position level with a corner or beyond it does not count as
    // being alongside the edge.
    bool in_y = y > ylo && y<yhi, in_x = x> xlo && x < xhi;
    if (std::abs(x - b->x0) < 5 && in_y) return 1;
    if (std::abs(x - b->x1) < 5 && in_y) return 2;
    if (std::abs(y - b->y0) < 5 && in_x) return 3;
    if (std::abs(y - b->y1) < 5 && in_x) return 4;
    return 0;
}

void select_at(float x, float y) {
    Editor& e = ed();
    int section = working_section();
    Polygon* c = e.current;
    // The current polygon's own handles are tried before any other polygon, so a rim, edge or
    // vertex can be grabbed even where polygons overlap. If none is hit, the search falls through
    // to picking.
    if (c && e.currentSection == section) {
        if (c->kind == POLYGON_CIRCLE && c->shape) {
            auto* s = static_cast<CircleShape*>(c->shape);
            if (std::abs(point_distance(x, y, s->cx, s->cy) - s->radius) < 5) {
                start_shape_edit(0);
                return;
            }
        } else if (c->kind == POLYGON_BOX && c->shape) {
            if (int edge = near_box_edge(static_cast<BoxShape*>(c->shape), x, y)) {
                start_shape_edit(edge);
                return;
            }
        } else {
            // Vertices are tested before edges because each vertex also lies on its edges; the
            // other way round, a press on a vertex would move the whole polygon.
            int v = near_vertex(c, x, y);
            if (v >= 0) {
                // A point of a polygon of the other wave mode is not dragged.
                if (section != -1 && !fits_mode(c)) return;
                save_undo();
                e.dragColour = section == -1 ? 2 : (e.allMode && IWRtColorMode(1) != 1 ? 7 : 6);
                start_point_drag(c, v);
                return;
            }
            if (near_edge(c, x, y) >= 0) {
                if (section == -1 || fits_mode(c)) start_move(c, x, y);
                return;
            }
        }
    }
    Polygon** head = head_of(section);
    Polygon* picked = head ? pick_polygon(*head, x, y) : nullptr;
    // A press on empty image clears the selection.
    if (!picked) {
        if (e.current) release_current();
        e.current = nullptr;
        e.currentSection = -1;
        e.selectedPoint = -1;
        e.polygonSelected = 0;
        redisplay();
        return;
    }
    if (picked != e.current || e.currentSection != section) {
        // A polygon of the other wave mode cannot be selected here, and the present selection is
        // left untouched because the test comes before release_current.
        if (section != -1 && !fits_mode(picked)) return;
        release_current();
        // The old graphics are removed first, so the polygon is not shown twice when it is drawn
        // again in the selection colour.
        remove_graphics(picked);
        e.current = picked;
        e.currentSection = section;
        e.selectedPoint = -1;
        int colour = section == -1 ? 2 : 6;
        draw_shape(picked, colour, section);
        if (picked->kind == POLYGON_FREE) draw_markers(picked, 4, colour);
        e.polygonSelected = 1;
        redisplay();
    }
    // This repeats the test above for a polygon that was already current and so skipped that
    // block.
    if (section != -1 && !fits_mode(picked)) return;
    // The press that selects also begins a move, so selecting and dragging need one press. If the
    // pointer does not move, the release simply ends the drag.
    start_move(picked, x, y);
}

// ---- adding points and shapes ----

Polygon* new_template_record() {
    Polygon* p = polygon_alloc();
    if (!p) return nullptr;
    // Room for 50 points is reserved up front. If that fails the record is given back, so the
    // caller sees either a usable record or null.
    if (!grow_points(p, 50)) {
        polygon_free(p);
        return nullptr;
    }
    return p;
}

// The shape starts with no size at the press position and grows as the pointer moves. It lives in
// shared memory and is given back with IWFreeSHM. On null the callers turn the polygon into a free
// one.
void* new_shape(bool circle, float x, float y, float z) {
    if (circle) {
        auto* c = static_cast<CircleShape*>(IWAlcSHM(1, sizeof(CircleShape)));
        if (c) *c = {x, y, z, 0};
        return c;
    }
    auto* b = static_cast<BoxShape*>(IWAlcSHM(1, sizeof(BoxShape)));
    if (b) *b = {x, y, z, x, y, z, 0};
    return b;
}

void draw_appended(Polygon* p, int colour) {
    Editor& e = ed();
    // Template graphics use -1 for wave and time, while ordinary polygons are tied to the
    // displayed ones.
    int w = e.templ ? -1 : e.dw, t = e.templ ? -1 : e.dt;
    int n = p->pointCount;
    const PolygonPoint& q = p->points[n - 1];
    int id = IWGrAddPt5D(1, w, t, 4, colour, q.x, q.y, q.z);
    // During a drag add_motion_step turns drawNow off, so the marker is recorded but not shown by
    // itself; the redisplay after the step brings it up.
    if (id > 0 && e.drawNow) IWGrDisGrID(1, id);
    add_id(p, id);
    if (n >= 2) {
        const PolygonPoint& a = p->points[n - 2];
        int lid = IWGrAddLn5D(1, w, t, 1, 1, e.templ ? 2 : 6, a.x, a.y, a.z, q.x, q.y, q.z);
        if (lid > 0) IWGrDisGrID(1, lid);
        add_id(p, lid);
    }
}

void set_radius(CircleShape* c, float x, float y, bool clamp) {
    Editor& e = ed();
    float r = point_distance(c->cx, c->cy, x, y);
    if (clamp) r = std::min({r, c->cx, c->cy, float(e.nx) - c->cx, float(e.ny) - c->cy});
    c->radius = r;
}

}  // namespace

// The first call of a drawing creates a record with one point and raises the section's drawing
// flag. Later calls find the flag up and extend the last record of that section, or resize it for
// a circle or box. The template follows the same scheme with its own flag and list.
void add_shape_point(float x, float y, float z, bool shift, bool control) {
    (void)shift;
    Editor& e = ed();
    if (e.current) save_undo();
    // Guiding shifts a position to a nearby feature, which suits vertices; a circle or box takes
    // the position as given.
    if (e.guided && !e.circle && !e.box) guide_point(&x, &y);
    if (!e.templ) {
        int section = working_section();
        int* flag = drawing_flag(section);
        // A section without a flag lies outside the set, so nothing is added.
        if (!flag) return;
        if (!*flag) {
            if (e.current) {
                release_current();
                redisplay();
            }
            Polygon* p = polygon_alloc();
            if (!p) {
                WMConfirmError("%s", "Not enough shared memory to create new polygon");
                return;
            }
            // The record joins the end of the list before the flag goes up, because later calls
            // rely on last_of to find it there.
            append_to(p, section);
            *flag = 1;
            p->closed = 0;
            p->number = e.nextNumber++;
            p->pointCount = 1;
            p->points[0] = {x, y, z};
            if (e.circle || e.box) {
                p->kind = e.circle ? POLYGON_CIRCLE : POLYGON_BOX;
                p->shape = new_shape(e.circle, x, y, z);
                // Without a shape record the polygon could not be resized, so it falls back to a
                // free polygon holding its first point.
                if (!p->shape) p->kind = POLYGON_FREE;
            }
            if (e.allMode) p->allWavelengths = 1;
            e.selectedPoint = 0;
            add_id(p, IWGrAddPt5D(1, e.dw, e.dt, 4, 6, x, y, z));
            if (p->graphicCount) IWGrDisGrID(1, p->graphicIds[0]);
            if (e.waveMenu) {
                // The new polygon has just taken its wave setting from allMode, so the mode menu
                // is locked while it is being drawn.
                WMSetSensitiveField(e.waveMenu, 0);
                WMUpdateField(e.waveMenu);
            }
            e.current = p;
            e.currentSection = section;
            return;
        }
        Polygon* p = last_of(section);
        // A raised flag with an empty list has nothing to extend; lowering it lets the next point
        // start a new polygon.
        if (!p) {
            *flag = 0;
            return;
        }
        // A drag can leave the image, so later points are held to the last valid position: with nx
        // 512, an x of 600 becomes 511.
        x = std::clamp(x, 0.f, float(e.nx - 1));
        y = std::clamp(y, 0.f, float(e.ny - 1));
        if (e.box) {
            if (p->kind != POLYGON_BOX || !p->shape) {
                WMShowWarning("%s", "Error adding box to polygon set");
                return;
            }
            auto* b = static_cast<BoxShape*>(p->shape);
            if (!control) {
                b->x1 = x;
                b->y1 = y;
            } else if (std::abs(y - b->y0) < std::abs(x - b->x0)) {
                float side = std::abs(x - b->x0);
                b->x1 = x;
                b->y1 = b->y0 < y ? b->y0 + side : b->y0 - side;
            } else {
                float side = std::abs(y - b->y0);
                b->y1 = y;
                b->x1 = b->x0 < x ? b->x0 + side : b->x0 - side;
            }
        } else if (e.circle) {
            if (p->kind != POLYGON_CIRCLE || !p->shape) {
                WMShowWarning("%s", "Error adding circle to polygon set");
                return;
            }
            set_radius(static_cast<CircleShape*>(p->shape), x, y, true);
        } else {
            const PolygonPoint& last = p->points[p->pointCount - 1];
            // A repeated position would add an edge of no length, so it is skipped.
            if (last.x == x && last.y == y) return;
            // Space is added 50 points at a time. If it cannot be had, the point is dropped and
            // the polygon stays as it was.
            if (p->pointCount == p->capacity && !grow_points(p, p->capacity + 50)) return;
            p->points[p->pointCount++] = {x, y, z};
            e.selectedPoint = p->pointCount - 1;
            draw_appended(p, 6);
        }
        return;
    }
    // template mode
    if (!e.templDrawing) {
        if (e.current) {
            remove_graphics(e.current);
            draw_shape(e.current, 5, e.currentSection);
        }
        Polygon* p = new_template_record();
        if (!p) {
            WMConfirmError("%s", "Not enough shared memory to create new polygon");
            return;
        }
        p->closed = 0;
        p->pointCount = 1;
        // Template points carry z -1, since the template belongs to no section.
        p->points[0] = {x, y, -1};
        append_to(p, -1);
        e.templDrawing = 1;
        if (e.circle || e.box) {
            p->kind = e.circle ? POLYGON_CIRCLE : POLYGON_BOX;
            p->shape = new_shape(e.circle, x, y, -1);
            if (!p->shape) p->kind = POLYGON_FREE;
        }
        e.selectedPoint = 0;
        int id = IWGrAddPt5D(1, -1, -1, 4, 2, x, y, -1);
        add_id(p, id);
        if (id > 0) IWGrDisGrID(1, id);
        e.current = p;
        e.currentSection = -1;
        return;
    }
    Polygon* p = last_of(-1);
    if (!p) {
        e.templDrawing = 0;
        return;
    }
    if (e.box) {
        if (p->kind != POLYGON_BOX || !p->shape) {
            WMShowWarning("%s", "Error adding box to template polygon set");
            return;
        }
        auto* b = static_cast<BoxShape*>(p->shape);
        b->x1 = x;
        b->y1 = y;
    } else if (e.circle) {
        if (p->kind != POLYGON_CIRCLE || !p->shape) {
            WMShowWarning("%s", "Error adding circle to template polygon set");
            return;
        }
        set_radius(static_cast<CircleShape*>(p->shape), x, y, true);
    } else {
        // Template records grow like the others: no point past the block.
        if (p->pointCount == p->capacity && !grow_points(p, p->capacity + 50)) return;
        p->points[p->pointCount++] = {x, y, -1};
        e.selectedPoint = p->pointCount - 1;
        draw_appended(p, 2);
    }
}

namespace {

void add_motion_step(intptr_t, bool held, float x, float y, unsigned state) {
    Editor& e = ed();
    SetLock lock;
    if (!lock) return;
    if (!held) {
        add_motion_done();
        end_gesture_lock();
        return;
    }
    // Single markers are held back during the step, because the thinning below may remove the new
    // point again; everything is redrawn at the end.
    e.drawNow = 0;
    float z = e.templ ? -1.f : float(e.dz);
    add_shape_point(x, y, z, state & ShiftMask, state & ControlMask);
    Polygon* p = e.templ ? last_of(-1) : e.current;
    // The loop check needs enough points behind the newest one, and applies to freehand outlines,
    // not to circles or boxes.
    if (p && !e.circle && !e.box && e.selectedPoint > 3 && e.selectedPoint < p->pointCount) {
        int i = e.selectedPoint;
        // The newest point is copied by value, as its slot falls outside the polygon once the
        // count is cut.
        const PolygonPoint q = p->points[i];
        // When the line comes back close to one of its recent points, the small loop between them
        // is cut out. The two nearest points are left out because they are close anyway. With the
        // newest at 30, points 10 to 27 are tested; a hit at 12 leaves 13 points.
        for (int j = std::max(1, i - 20); j <= i - 3; ++j) {
            if (point_distance(p->points[j].x, p->points[j].y, q.x, q.y) < 3 / zoom()) {
                p->points[j] = q;
                p->pointCount = j + 1;
                e.selectedPoint = j;
                break;
            }
        }
        remove_collinear_points(p, zoom());
        thin_polygon_points(p, zoom());
        // Both clean-up calls may shorten the polygon, so the selected index is pulled back to the
        // last point.
        if (e.selectedPoint >= p->pointCount) e.selectedPoint = p->pointCount - 1;
    }
    redisplay();
    redraw_current();
    e.drawNow = 1;
}

void add_release_step() {
    SetLock lock;
    if (lock) add_motion_done();
    end_gesture_lock();
}

}  // namespace

// ---- tools ----

void set_tool_toggles() {
    Editor& e = ed();
    std::fill(std::begin(e.toggles), std::end(e.toggles), 0);
    // Tool -1 means that no tool is active, and then every toggle ends up off.
    if (e.tool >= 0 && e.tool <= 6) e.toggles[e.tool] = 1;
    switch (e.tool) {
        case 1:
            e.freehand = e.circle = e.box = 0;
            break;
        case 2:
            e.freehand = 1;
            e.circle = e.box = 0;
            break;
        case 5:
            e.circle = 1;
            e.freehand = e.box = 0;
            break;
        case 6:
            e.box = 1;
            e.circle = e.freehand = 0;
            break;
        // Tools that draw nothing leave the freehand, circle and box flags as the last drawing
        // tool set them.
        default:
            break;
    }
    for (Widget w : e.toolButtons)
        if (w) WMUpdateField(w);
}

void select_tool(int id) {
    Editor& e = ed();
    // A button press passes its tool number, and then any unfinished drawing is closed first.
    // Callers that have already set e.tool pass -2, which skips the closing and just brings the
    // toggles and the panel into line.
    if (id >= 0) {
        SetLock lock;
        if (lock) {
            close_current();
            redisplay();
            int section = working_section();
            int* flag = drawing_flag(section);
            // If the flag is still up after close_current, the polygon could not be finished, so
            // it is deleted and not left half drawn under the next tool.
            if (flag && *flag) {
                delete_current();
                redisplay();
            }
        }
        // Pressing the select tool when it is already on turns its toggle off, which leaves no
        // tool active.
        e.tool = (id == 0 && !e.toggles[0]) ? -1 : id;
    }
    static int before = 0;  // the tool before this call
    int leaving = before;
    set_tool_toggles();
    if (e.tool != 0) e.previousTool = e.tool;
    before = e.tool;
    // The parameter panel stays up from the automated tool to the select
    // tool; a drawing tool saves the parameters and hides it.
    if (e.tool == 3) {
        show_auto_panel(true);
        return;
    }
    bool shown = auto_panel_shown();
    // The parameters are saved whenever the automated tool is left, even for the select tool,
    // where the panel stays visible.
    if (leaving == 3 || (e.tool != 0 && shown)) save_auto_poly_params(auto_active_method());
    if (e.tool != 0 && shown) show_auto_panel(false);
}

void press_at(float x, float y, float z, unsigned state) {
    Editor& e = ed();
    if (e.tool < 0 || !e.bound) return;
    if (e.polygonSelected) redraw_current();
    // The cast to int rounds toward zero, so -0.5 would pass as 0; the tests on x and y themselves
    // catch that.
    if (int(x) < 0 || int(y) < 0 || int(x) > e.nx || int(y) > e.ny || x < 0 || y < 0) {
        WMConfirmError("%s", "Picking Outside Of Image");
        return;
    }
    read_display();
    e.saved = 0;
    switch (e.tool) {
        case 0:
            select_at(x, y);
            break;
        case 1: {
            add_shape_point(x, y, z, state & ShiftMask, state & ControlMask);
            Polygon* p = e.current;
            if (!p || p->closed || p->kind != POLYGON_FREE) break;
            int i = e.selectedPoint;
            const PolygonPoint& first = p->points[0];
            // A click near the first point closes the polygon. The closing click is dropped first,
            // since it would nearly repeat the first vertex: a fifth click there leaves four
            // points.
            if (p->pointCount > 3 && i > 2 && i == p->pointCount - 1 &&
                point_distance(first.x, first.y, p->points[i].x, p->points[i].y) <= 3 / zoom()) {
                --p->pointCount;
                close_current();
                redisplay();
                redraw_current();
                redisplay();
            } else if (i > 1 && i < p->pointCount) {
                // A click near an earlier point cuts off everything after that point and moves it
                // to the new position. Its direct neighbour is not tested, so short edges remain
                // possible.
                for (int j = 1; j <= i - 2; ++j)
                    if (point_distance(p->points[j].x, p->points[j].y, p->points[i].x,
                                       p->points[i].y) < 3 / zoom()) {
                        p->points[j] = p->points[i];
                        p->pointCount = j + 1;
                        e.selectedPoint = j;
                        redraw_current();
                        redisplay();
                        break;
                    }
            }
            break;
        }
        case 2:
        case 5:
        case 6:
            add_shape_point(x, y, z, state & ShiftMask, state & ControlMask);
            // These tools go on until the button is released, so the display-change callback is
            // suspended and the motion and release steps take over.
            WMCancelDisplayChange(1);
            keep_lock_for_gesture();
            hook(add_motion_step, 0, add_release_step);
            break;
        case 3: {
            const int zwt[3] = {e.dz, e.dw, e.dt};
            auto_poly_at_point(int(x), int(y), zwt, 1, working_section());
            break;
        }
        case 4: {
            Polygon* p = e.current;
            if (!p) break;
            save_undo();
            int i = near_edge(p, x, y);
            if (i < 0) break;
            if (p->pointCount == p->capacity && !grow_points(p, p->capacity + 50)) break;
            // The points after the edge move up one place, working from the end so that none is
            // overwritten. With five points and edge 2, points 4 and 3 move to 5 and 4, and the
            // new one goes to 3. For the closing edge nothing moves and the point is appended.
            for (int k = p->pointCount; k > i + 1; --k) p->points[k] = p->points[k - 1];
            p->points[i + 1] = {x, y, z};
            ++p->pointCount;
            e.selectedPoint = i + 1;
            // A polygon with an extra vertex no longer matches its circle or box record, so that
            // record is freed and the polygon becomes a free one.
            if (p->kind != POLYGON_FREE) {
                IWFreeSHM(p->shape);
                p->shape = nullptr;
                p->kind = POLYGON_FREE;
            }
            redraw_current();
            e.dragColour = current_colour();
            start_point_drag(p, i + 1);
            // The insert tool works once and then hands over to the select tool. The -2 matters
            // here: a tool number would run the closing steps while the new vertex is already
            // being dragged.
            e.tool = 0;
            select_tool(-2);
            WMUpdateGroup(4);
            break;
        }
        default:
            break;
    }
}

void button_press_cb(void*, XEvent* event) {
    Editor& e = ed();
    if (!event || event->xbutton.button != Button1 || e.tool < 0) return;
    // Presses that come from a different image window are ignored.
    if (IWIsIMWINEvt(event) != e.window) return;
    float x, y, z;
    if (!read_pointer(event, &x, &y, &z)) return;
    SetLock lock;
    if (!lock) return;
    press_at(x, y, z, event->xbutton.state);
}

// This takes no lock itself; key_press_cb holds one around the call, and any other caller must do
// the same.
void key(unsigned long sym, unsigned state) {
    Editor& e = ed();
    // Keys with Shift, Caps Lock or Mod1 are ignored altogether, while Control is let through.
    if (state & (ShiftMask | LockMask | Mod1Mask)) return;
    // A drag in progress is finished first, so that no command deletes or replaces a polygon the
    // motion step is still using.
    if (e.dragging && e.dragged) drag_end();
    switch (sym) {
        case XK_f:
            smooth(false);
            break;
        case XK_s:
            smooth(true);
            break;
        case XK_x:
            // Cutting deletes only after the copy has succeeded, so a polygon that cannot be
            // copied is not lost.
            if (!copy_for_pasting()) {
                WMShowWarning("%s", "You must have a closed\n(non-Template) polygon selected...");
                break;
            }
            delete_current();
            redisplay();
            break;
        case XK_c:
            if (!copy_for_pasting())
                WMShowWarning("%s", "You must have a closed\n(non-Template) polygon selected...");
            break;
        case XK_v:
            paste_polygon();
            break;
        case XK_u:
        case XK_z:
            undo();
            break;
        case XK_d:
        case XK_Delete:
            delete_current();
            redisplay();
            break;
        case XK_e:
            delete_selected_point();
            break;
        case XK_b:
            snap_selected();
            break;
        case XK_t:
            if (e.templ) {
                apply_template(working_section(), true);
                for (Polygon* p = e.templHead; p; p = p->next) remove_graphics(p);
                redisplay();
            }
            break;
        case XK_1:
        case XK_2:
        case XK_3:
        case XK_4: {
            static const int tools[4] = {0, 1, 4, 3};
            // The digit keysyms are consecutive, so the difference indexes the table: key 3 gives
            // index 2, which is tool 4, the insert tool.
            e.tool = tools[sym - XK_1];
            select_tool(-2);
            break;
        }
        case XK_space:
            close_current();
            redisplay();
            break;
        case XK_Left:
        case XK_Right:
        case XK_Up:
        case XK_Down: {
            Polygon* p = e.current;
            if (!p || !p->closed) break;
            save_undo();
            float dx = sym == XK_Left ? -1.f : sym == XK_Right ? 1.f : 0.f;
            // Up adds to y, so image coordinates grow upwards here. Each key press moves the
            // polygon by one unit.
            float dy = sym == XK_Up ? 1.f : sym == XK_Down ? -1.f : 0.f;
            for (int i = 0; i < p->pointCount; ++i) {
                p->points[i].x += dx;
                p->points[i].y += dy;
            }
            if (p->kind == POLYGON_CIRCLE && p->shape) {
                auto* c = static_cast<CircleShape*>(p->shape);
                c->cx += dx;
                c->cy += dy;
            } else if (p->kind == POLYGON_BOX && p->shape) {
                auto* b = static_cast<BoxShape*>(p->shape);
                b->x0 += dx;
                b->x1 += dx;
                b->y0 += dy;
                b->y1 += dy;
            }
            polygon_bounding_box(p);
            // Unlike a drag, the arrow keys do not stop at the border. The polygon may slide out
            // bit by bit and is deleted once no vertex is left inside.
            if (in_image(p)) {
                remove_graphics(p);
                draw_shape(p, normal_colour(p, e.currentSection), e.currentSection);
                redraw_current();
            } else {
                delete_polygon(p, e.currentSection);
            }
            redisplay();
            break;
        }
        default:
            break;
    }
}

// This feeds the running gesture without an X event, as if button 1 were held at the given
// position. It does nothing when no gesture is under way.
void motion_at(float x, float y, unsigned state) {
    if (g_motion) g_motion(g_client, true, x, y, state);
}

void release_at() {
    if (g_release) g_release();
}

void cancel_gesture_handlers() {
    cancel_drag_handlers();
}

void key_press_cb(void*, XEvent* event) {
    if (!event || event->type != KeyPress) return;
    // The lock covers the whole command, so the keys change the set under the same rule as mouse
    // presses; if it is refused, the key is ignored.
    SetLock lock;
    if (!lock) return;
    key(IWXEvtToKeySym(event), event->xkey.state);
}

}  // namespace roisketch
