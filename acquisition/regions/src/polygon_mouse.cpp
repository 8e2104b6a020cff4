// The editor's mouse side: drawing free polygons by clicks or freehand
// strokes, circles and boxes by dragging; selecting, moving, vertex drags,
// circle and box-edge edits; deleting a vertex.

#include <X11/Xlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "formkit/formkit.h"
#include "formkit/window_lock.h"
#include "imwin/imwin.h"
#include "regions_internal.hpp"

namespace regions {
namespace {

// These equal the X11 masks for button press, button release and pointer motion. They can be
// joined with |, as disarm does.
constexpr long kPress = 4, kRelease = 8, kMotion = 64;
constexpr unsigned kModifiers = ShiftMask | ControlMask | Mod1Mask;

// Set by arm and cleared by disarm. While it is not Idle, motion and release handlers are
// registered on the stream, and motion() and release() use it to choose the routine for the
// running gesture.
Gesture g_gesture = Gesture::Idle;
Polygon* g_moving = nullptr;  // the polygon of a move or vertex drag
// It is -1 outside a vertex drag. drag_done and gesture_lost reset it together with g_moving.
int g_vertex = -1;            // the vertex of a vertex drag

// Packs the stream number into the handler's client value; context_for casts it back.
void* stream_client(int stream) {
    return reinterpret_cast<void*>(intptr_t(stream));
}

struct Size {
    int nx = 0, ny = 0;
};
Size image_size(int stream) {
    int size[3] = {0, 0, 0}, sampling[3], start[3];
    IMRtSiz(stream, size, sampling, start);
    return {size[0], size[1]};
}

// Converts three screen pixels to image units: 1.5 at zoom 2, 6 at zoom 0.5. A zero or negative
// zoom counts as 1, which avoids a division by zero.
float tolerance(int stream) {
    float zoom = IWRtZoom(stream);
    return 3.0f / (zoom > 0 ? zoom : 1.0f);
}

struct Shown {
    int z = 0, w = 0, t = 0;
};
Shown shown(int stream) {
    Shown s;
    IWRtDisSec_ZWT(stream, &s.z, &s.w, &s.t);
    return s;
}

// The wavelength of drawing marks: the displayed one in pseudo-colour mode.
int mark_wave(int stream) {
    // In the other colour modes the result is -1.
    return IWRtColorMode(stream) == 1 ? shown(stream).w : -1;
}

// Both flags are reduced to true or false first, so different non-zero values still match.
bool allwaves_match(const PolygonContext* c, const Polygon* p) {
    return (p->allWavelengths != 0) == (c->wavelengthIndependent != 0);
}

// Motion and release get separate client values because some gestures pass a polygon, a vertex
// index or an edge number instead of the stream. Each handler has to decode exactly what was
// passed here. A call to disarm must follow, or the handlers stay registered.
void arm(PolygonContext* c, Gesture kind, WMImageEventFn on_motion, void* motion_client,
         WMImageEventFn on_release, void* release_client) {
    g_gesture = kind;
    WMAddEventHandler(c->stream, kMotion, on_motion, motion_client);
    WMAddEventHandler(c->stream, kRelease, on_release, release_client);
}

// The mask names just motion and release, so a press handler is not cancelled here.
void disarm(PolygonContext* c) {
    g_gesture = Gesture::Idle;
    WMCancelEventHandler(c->stream, kMotion | kRelease);
}

// The display-change handler again after a gesture; registered once only,
// so a notice never reaches the context twice.
void resume_notices(PolygonContext* c) {
    WMCancelDisplayChange(c->stream);
    WMProcDisplayChange(c->stream, polygon_window_notice, stream_client(c->stream));
}

// The ids are cleared after the removal, so no graphic is removed twice.
void remove_drag_graphics(int stream) {
    std::vector<int>& ids = module().dragIds;
    if (!ids.empty()) IWGrRmGrList(stream, ids.data(), int(ids.size()));
    ids.clear();
}

// Ids of zero or below are dropped, so the later list calls receive positive ids only.
void keep_drag_graphic(int id) {
    if (id > 0) module().dragIds.push_back(id);
}

double distance(float ax, float ay, float bx, float by) {
    return std::hypot(double(ax) - double(bx), double(ay) - double(by));
}

// Slope dx / dy of a segment; 1000 for a horizontal one.
float slope(const PolygonPoint& a, const PolygonPoint& b) {
    // From (0,0) to (2,4) this gives 0.5, and a vertical segment gives 0. Two equal points also
    // count as horizontal, so there is no division by zero.
    return b.y == a.y ? 1000.0f : (b.x - a.x) / (b.y - a.y);
}

// Closes the gap by shifting the tail down one place; the ranges overlap, hence memmove. The index
// must lie in 0..pointCount-1. For the last point zero bytes move and just the count drops.
void remove_point(Polygon* p, int i) {
    std::memmove(&p->points[i], &p->points[i + 1],
                 size_t(p->pointCount - i - 1) * sizeof(PolygonPoint));
    --p->pointCount;
}

// ---- drawing ----

void draw_new_point(PolygonContext* c, Polygon* p) {
    int stream = c->stream;
    int w = mark_wave(stream), t = shown(stream).t;
    const PolygonPoint& q = p->points[p->pointCount - 1];
    int marker = IWGrAddPt5D(stream, w, t, 4, 6, q.x, q.y, q.z);
    // The marker is attached to the polygon either way but shown at once only if markers is set.
    // draw_motion clears that flag during a stroke, so only the lines appear as the pointer moves.
    if (add_graphic(p, marker) && marker > 0 && module().markers) IWGrDisGrID(stream, marker);
    if (p->pointCount < 2) return;
    const PolygonPoint& r = p->points[p->pointCount - 2];
    int line = IWGrAddLn5D(stream, w, t, 1, 1, 6, r.x, r.y, r.z, q.x, q.y, q.z);
    if (add_graphic(p, line) && line > 0) IWGrDisGrID(stream, line);
}

// Begins a polygon at the pick and makes it the current one. A circle starts with radius 0 and a
// box with both corners on the pick; extend_shape then stretches them.
void start_shape(PolygonContext* c, int L, Pick pick) {
    int stream = c->stream;
    int mode = module().drawMode;
    release_current(c);
    Polygon* p = polygon_alloc();
    if (p && mode == 5) {
        p->shape = IWAlcSHM(1, sizeof(CircleShape));
        // The kind is set after the shape memory exists, so a circle or box kind made here has its
        // shape data.
        if (p->shape) {
            p->kind = POLYGON_CIRCLE;
            *static_cast<CircleShape*>(p->shape) = {pick.x, pick.y, pick.z, 0.0f};
        }
    } else if (p && mode == 4) {
        p->shape = IWAlcSHM(1, sizeof(BoxShape));
        if (p->shape) {
            p->kind = POLYGON_BOX;
            *static_cast<BoxShape*>(p->shape) = {pick.x, pick.y, pick.z, pick.x, pick.y, pick.z, 0};
        }
    }
    // One test covers both allocations. The polygon is not in the list yet, so freeing it leaves
    // the list as it was.
    if (!p || ((mode == 4 || mode == 5) && !p->shape)) {
        polygon_free(p);
        error("Not enough shared memory to create new polygon");
        return;
    }
    append(c->heads, L, p);
    // From now on add_pick extends this polygon instead of starting another.
    c->drawing[L] = 1;
    p->closed = 0;
    p->allZ = 0;
    p->number = -1;
    p->points[0] = {pick.x, pick.y, pick.z};
    p->pointCount = 1;
    p->allTimes = c->allTimes ? 1 : 0;
    int w = -1;
    if (c->wavelengthIndependent)
        p->allWavelengths = 1;
    else
        w = mark_wave(stream);
    c->currentPoint = 0;
    int marker = IWGrAddPt5D(stream, w, shown(stream).t, 4, 6, pick.x, pick.y, pick.z);
    if (add_graphic(p, marker) && marker > 0) IWGrDisGrID(stream, marker);
    c->current = p;
    c->currentList = L;
}

// Mode 5 sets the circle's radius, mode 4 the box's free corner, and mode 1 appends a point. The
// pick is first clamped to 0..nx-1 and 0..ny-1; it is passed by value, so the caller's copy keeps
// its position.
void extend_shape(PolygonContext* c, int L, Pick pick) {
    Size s = image_size(c->stream);
    if (pick.x < 0) pick.x = 0;
    if (pick.x > float(s.nx - 1)) pick.x = float(s.nx - 1);
    if (pick.y < 0) pick.y = 0;
    if (pick.y > float(s.ny - 1)) pick.y = float(s.ny - 1);
    // start_shape appends at the end, so the polygon being drawn is the last in its list.
    Polygon* p = last_of(c->heads, L);
    if (!p) return;
    int mode = module().drawMode;
    if (mode == 5) {
        if (p->kind != POLYGON_CIRCLE || !p->shape) {
            warn("Error adding circle to polygon set");
            return;
        }
        auto* circle = static_cast<CircleShape*>(p->shape);
        float r = float(distance(circle->cx, circle->cy, pick.x, pick.y));
        // The distance from the centre to the nearest image border caps the radius. In a 100 by 80
        // image with the centre at (30,50) the distances are 30, 50, 70 and 30, so a pick 45 away
        // still gives radius 30.
        float room = std::fmin(std::fmin(circle->cx, circle->cy),
                               std::fmin(float(s.nx) - circle->cx, float(s.ny) - circle->cy));
        circle->radius = r < room ? r : room;
    } else if (mode == 4) {
        if (p->kind != POLYGON_BOX || !p->shape) {
            warn("Error adding box to polygon set");
            return;
        }
        auto* box = static_cast<BoxShape*>(p->shape);
        if (!(pick.state & ControlMask)) {
            box->x1 = pick.x;
            box->y1 = pick.y;
        } else if (std::fabs(pick.x - box->x0) > std::fabs(pick.y - box->y0)) {
            // With Control held the box becomes a square whose side is the longer extent, opened
            // towards the pick. From (10,10) with a pick at (30,15), the side is 20 and the free
            // corner lands on (30,30).
            float side = std::fabs(pick.x - box->x0);
            box->x1 = pick.x;
            box->y1 = pick.y > box->y0 ? box->y0 + side : box->y0 - side;
        } else {
            float side = std::fabs(pick.y - box->y0);
            box->y1 = pick.y;
            box->x1 = pick.x > box->x0 ? box->x0 + side : box->x0 - side;
        }
    } else if (mode == 1) {
        int n = p->pointCount;
        // A pick on the same spot as the last point adds nothing, which avoids a segment of zero
        // length.
        if (n > 0 && p->points[n - 1].x == pick.x && p->points[n - 1].y == pick.y) return;
        // Growth is asked for while one slot is still free: with capacity 100 it happens at 99
        // points, and the request is for 150.
        if (n >= p->capacity - 1 && !grow_points(p, p->capacity + 50)) {
            error("Not enough shared memory to create new polygon");
            return;
        }
        p->points[n] = {pick.x, pick.y, pick.z};
        p->pointCount = n + 1;
        c->currentPoint = n;
        draw_new_point(c, p);
    }
}

// The undo copy is taken before the pick changes anything, and only when there is a current
// polygon. The drawing flag of the list tells a first pick from a later one.
void add_pick(PolygonContext* c, int L, Pick pick) {
    if (c->current) save_undo(c);
    if (c->drawing[L])
        extend_shape(c, L, pick);
    else
        start_shape(c, L, pick);
}

// Keeps a point only at the given spacing from the last kept one.
void thin_by_spacing(Polygon* p) {
    // Up to nine points are left as they are, so a small shape is not thinned away.
    int n = p->pointCount;
    if (n <= 9) return;
    // Finds the largest whole spacing from 10 down to 1 at which n / spacing is at least 10. For
    // 45 points, 5 gives 9 and is too coarse, while 4 gives 11.25, so the spacing is 4.
    int spacing = 10;
    while (spacing > 1 && double(n) / spacing < 10) --spacing;
    // Point 0 stays. The write position never passes the read position, so compacting in place
    // loses no unread point. Just x and y are copied.
    int kept = 1;
    for (int i = 1; i < n; ++i) {
        const PolygonPoint& last = p->points[kept - 1];
        if (distance(p->points[i].x, p->points[i].y, last.x, last.y) >= spacing) {
            p->points[kept].x = p->points[i].x;
            p->points[kept].y = p->points[i].y;
            ++kept;
        }
    }
    p->pointCount = kept;
}

// Drops the three middle points of a repeated step pattern.
void remove_staircases(Polygon* p) {
    if (p->pointCount <= 5) return;
    const PolygonPoint* q = p->points;
    auto s = [&](int a, int b) { return slope(q[a], q[b]); };
    auto d = [&](int a, int b) { return distance(q[a].x, q[a].y, q[b].x, q[b].y); };
    // The count is read again on each pass because removals shorten the array. The bound keeps j +
    // 3 short of the last point.
    for (int j = 1; j + 1 < p->pointCount - 3; ++j) {
        // Both steps must agree exactly in overall slope, in the slope of each leg and in the
        // length of each leg. For (0,0), (1,0), (1,1), (2,1), (2,2) and j = 1, both steps have
        // slope 1 and legs of length 1. The three middle points go and (0,0) joins (2,2) directly.
        if (s(j - 1, j + 1) == s(j + 1, j + 3) && s(j + 1, j + 2) == s(j - 1, j) &&
            s(j, j + 1) == s(j + 2, j + 3) && d(j - 1, j) == d(j + 1, j + 2) &&
            d(j, j + 1) == d(j + 2, j + 3)) {
            for (int k = j + 3; k < p->pointCount; ++k) {
                p->points[k - 3].x = p->points[k].x;
                p->points[k - 3].y = p->points[k].y;
            }
            p->pointCount -= 3;
        }
    }
}

// Handles one step of a drawing drag. Freehand points are tidied while the stroke runs, so the
// array stays short; circles and boxes just get their new size.
void draw_motion(PolygonContext* c, Pick pick) {
    Module& m = module();
    // Stops draw_new_point from showing a marker for each sample. The flag is set again at the
    // end, so an early return added in between would leave markers switched off.
    m.markers = 0;
    int L = pick_list(c);
    add_pick(c, L, pick);
    Polygon* p = c->current;
    if (p && m.drawMode == 1) {
        int b = c->currentPoint;
        float tol = tolerance(c->stream);
        if (b > 3 && b < p->pointCount) {
            // If the stroke comes back to within tolerance of an earlier point, the loop between
            // them is cut off. With b = 10 and a match at 4, point 10 replaces point 4 and five
            // points remain. Point 0 is not tested, so returning to the start does not collapse
            // the outline.
            for (int i = 1; i <= b - 3; ++i)
                if (distance(p->points[i].x, p->points[i].y, p->points[b].x, p->points[b].y) <
                    tol) {
                    p->points[i] = p->points[b];
                    p->pointCount = i + 1;
                    c->currentPoint = i;
                    break;
                }
        }
        // Drops a middle point when the two slopes differ by less than 0.07 or when a neighbour is
        // closer than 1. After a removal the index stays put, because a new point has moved into
        // that place and needs the same test. The first point and the last two are not removed.
        for (int i = 1; i < p->pointCount - 2;) {
            const PolygonPoint &a = p->points[i - 1], &bb = p->points[i], &cc = p->points[i + 1];
            if (std::fabs(slope(a, bb) - slope(bb, cc)) < 0.07f ||
                distance(a.x, a.y, bb.x, bb.y) < 1 || distance(bb.x, bb.y, cc.x, cc.y) < 1)
                remove_point(p, i);
            else
                ++i;
        }
        // The removals may have left the index past the end, so it returns to the last point.
        if (c->currentPoint >= p->pointCount) c->currentPoint = p->pointCount - 1;
    }
    if (c->current) {
        IWDisplay(c->stream);
        polygon_refresh_current();
    }
    m.markers = 1;
}

// Ends a drawing drag. It is reached from the release event and also from a motion event that
// shows Button1 up, so it has to cope with having no current polygon.
void draw_release(PolygonContext* c) {
    int L = pick_list(c);
    Polygon* p = c->current;
    int mode = module().drawMode;
    if (p && (mode == 4 || mode == 5)) {
        int kind = mode == 5 ? POLYGON_CIRCLE : POLYGON_BOX;
        if (p->kind != kind) {
            warn(mode == 5 ? "Error finishing circle polygon definition"
                           : "Error finishing box polygon definition");
            c->currentPoint = -1;
            c->drawing[L] = 0;
        } else {
            polygon_finish_current(c);
            polygon_refresh_current();
            // The undo copy is discarded for circles and boxes but not for a freehand stroke.
            discard_undo(c);
            IWDisplay(c->stream);
            change(c);
        }
    } else if (p && mode == 1) {
        if (p->pointCount <= 2) {
            warn("Polygons Must Contain At Least Three Points");
            polygon_remove(p, L);
            c->currentPoint = -1;
            c->drawing[L] = 0;
            IWDisplay(c->stream);
            return;  // the next motion finds Button1 released and ends the gesture
        }
        polygon_finish_current(c);
        // Finishing may change the current polygon, so the outline is smoothed only if p is still
        // current. Spacing comes first, so the staircase test sees the thinned points.
        if (c->current == p) {
            thin_by_spacing(p);
            remove_staircases(p);
        }
        polygon_refresh_current();
        IWDisplay(c->stream);
        change(c);
    }
    // This pair also runs without a current polygon, so the display notices return and the gesture
    // ends in that case too.
    resume_notices(c);
    disarm(c);
}

// ---- moving and editing ----

void draw_dragged(PolygonContext* c, Polygon* p, int vertex, int colour) {
    int stream = c->stream;
    remove_drag_graphics(stream);
    int n = p->pointCount;
    if (n == 1) {
        keep_drag_graphic(
            IWGrAddPt5D(stream, -1, -1, 4, colour, p->points[0].x, p->points[0].y, p->points[0].z));
    } else if (n >= 2) {
        // A copy is used so that the first point can be repeated to close the outline without
        // changing the polygon. The call reads plain floats from the first x onwards, so
        // PolygonPoint must stay three packed floats.
        std::vector<PolygonPoint> line(p->points, p->points + n);
        if (p->closed) line.push_back(p->points[0]);
        keep_drag_graphic(IWGrAddLns5D(stream, &line[0].x, int(line.size()), -1, -1, 1, 1, colour));
    }
    if (vertex >= 0 && vertex < n) {
        const PolygonPoint& q = p->points[vertex];
        keep_drag_graphic(IWGrAddPt5D(stream, -1, -1, 4, 3, q.x, q.y, q.z));
        c->currentPoint = vertex;
    }
    IWDisFastGr(stream);
    std::vector<int>& ids = module().dragIds;
    if (!ids.empty()) IWGrDisGrList(stream, ids.data(), int(ids.size()));
}

void start_move(PolygonContext* c, Polygon* p, Pick pick) {
    save_undo(c);
    if (!p || !allwaves_match(c, p)) return;
    Module& m = module();
    // The first motion step measures its offset from this pick.
    m.lastX = pick.x;
    m.lastY = pick.y;
    remove_drag_graphics(c->stream);
    // Must be matched by IWEndFastGr, which drag_done or gesture_lost calls.
    IWBgnFastGr(c->stream);
    c->grabbed = p;
    g_moving = p;
    draw_dragged(c, p, -1, 6);
    // The polygon itself is the client value. The handlers compare it with g_moving, so an event
    // for a drag that has ended is ignored.
    arm(c, Gesture::Move, polygon_move_motion, p, polygon_drag_done, p);
}

// The vertex of p nearest the pick within tolerance (scanned from the last),
// or -1.
int nearest_vertex(const Polygon* p, Pick pick, float tol) {
    int best = -1;
    // The summed offset must stay below 8 however wide the tolerance is: at zoom 0.25 the
    // tolerance is 12, yet offsets of 5 and 4 add up to 9 and are refused. On a tie the higher
    // index wins, as it is seen first.
    float best_sum = 8.0f;
    for (int i = p->pointCount - 1; i >= 0; --i) {
        float dx = std::fabs(p->points[i].x - pick.x), dy = std::fabs(p->points[i].y - pick.y);
        if (dx <= tol && dy <= tol && dx + dy < best_sum) {
            best = i;
            best_sum = dx + dy;
        }
    }
    return best;
}

void start_vertex_drag(PolygonContext* c, int L, Pick pick) {
    save_undo(c);
    float tol = tolerance(c->stream);
    Polygon* p = c->heads[L];
    int vertex = -1;
    for (; p; p = p->next)
        if ((vertex = nearest_vertex(p, pick, tol)) >= 0) break;
    if (!p || !allwaves_match(c, p)) return;
    c->grabbed = p;
    g_moving = p;
    g_vertex = vertex;
    remove_drag_graphics(c->stream);
    IWBgnFastGr(c->stream);
    // Motion receives the vertex index and release receives the polygon, so the two handlers
    // decode different things. The polygon for the motion steps comes from c->grabbed.
    arm(c, Gesture::Vertex, polygon_vertex_motion, reinterpret_cast<void*>(intptr_t(vertex)),
        polygon_drag_done, p);
}

void move_motion(PolygonContext* c, Polygon* p, Pick pick) {
    Module& m = module();
    if (pick.x == m.lastX && pick.y == m.lastY) return;
    Size s = image_size(c->stream);
    float dx = pick.x - m.lastX, dy = pick.y - m.lastY;
    for (int i = 0; i < p->pointCount; ++i) {
        // If one point would leave the image, that axis is dropped for the whole polygon, so its
        // form is kept and it slides along the border. In an image 100 wide, a step of (+5,+2)
        // with a point at x = 98 would reach 103, so the polygon moves by (0,+2).
        float x = p->points[i].x + dx, y = p->points[i].y + dy;
        if (x > float(s.nx) || x < 0) dx = 0;
        if (y > float(s.ny) || y < 0) dy = 0;
    }
    // The shape data moves by the same offset as the outline points. drag_done draws circles and
    // boxes from the shape, so without this they would jump back on release.
    if (p->kind == POLYGON_CIRCLE && p->shape) {
        auto* circle = static_cast<CircleShape*>(p->shape);
        circle->cx += dx;
        circle->cy += dy;
    } else if (p->kind == POLYGON_BOX && p->shape) {
        auto* box = static_cast<BoxShape*>(p->shape);
        box->x0 += dx;
        box->x1 += dx;
        box->y0 += dy;
        box->y1 += dy;
    }
    for (int i = 0; i < p->pointCount; ++i) {
        p->points[i].x += dx;
        p->points[i].y += dy;
    }
    draw_dragged(c, p, -1, 6);
    // The pick is stored even if an axis was dropped, so the next offset counts from the pointer's
    // last position and not from the polygon.
    m.lastX = pick.x;
    m.lastY = pick.y;
}

void vertex_motion(PolygonContext* c, int vertex, Pick pick) {
    Polygon* p = c->grabbed;
    if (!p || vertex < 0 || vertex >= p->pointCount) return;
    p->points[vertex].x = pick.x;
    p->points[vertex].y = pick.y;
    draw_dragged(c, p, vertex, 6);
}

// Ends a move or vertex drag: it swaps the temporary graphics for permanent ones and deletes a
// polygon that was dragged out of the image. A null polygon skips the redraw, but the cleanup
// still runs.
void drag_done(PolygonContext* c, Polygon* p) {
    int stream = c->stream;
    g_moving = nullptr;
    g_vertex = -1;
    remove_drag_graphics(stream);
    IWEndFastGr(stream);
    int L = pick_list(c);
    if (p) {
        remove_graphics(p, -1);
        bool inside = false;
        Size s = image_size(stream);
        // One point inside the image is enough to keep the polygon, so the loop stops at the
        // first.
        for (int i = 0; i < p->pointCount && !inside; ++i)
            inside = p->points[i].x >= 0 && p->points[i].x < float(s.nx) && p->points[i].y >= 0 &&
                     p->points[i].y < float(s.ny);
        if (!inside) {
            polygon_remove(p, L);
        } else if ((p->kind == POLYGON_CIRCLE || p->kind == POLYGON_BOX) && p->shape) {
            int z, w, t;
            polygon_section_zwt(c->currentList, &z, &w, &t);
            // A polygon that applies to all wavelengths or times is drawn with -1 for that axis
            // instead of its own section.
            if (p->allWavelengths) w = -1;
            if (p->allTimes) t = -1;
            int colour = normal_colour(c, c->currentList);
            if (p->kind == POLYGON_CIRCLE) {
                const auto* e = static_cast<const CircleShape*>(p->shape);
                add_graphic(p,
                            IWGrAddCir5D(stream, w, t, 1, colour, e->cx, e->cy, e->cz, e->radius));
            } else {
                const auto* b = static_cast<const BoxShape*>(p->shape);
                // The box call takes the low corner and a size, while the stored corners may be in
                // either order. With x0 = 40 and x1 = 10 it gets x = 10 and width 30.
                add_graphic(p, IWGrAddBox5D(stream, w, t, 1, 1, colour, std::fmin(b->x0, b->x1),
                                            std::fmin(b->y0, b->y1), b->z0,
                                            std::fabs(b->x1 - b->x0), std::fabs(b->y1 - b->y0)));
            }
        } else {
            polygon_display(p, 6, L);
        }
    }
    polygon_refresh_current();
    IWDisplay(stream);
    change(c);
    disarm(c);
}

// Changes just the radius, with the same border limit as in extend_shape. edit_done calls
// polygon_make_circle when the drag ends.
void circle_motion(PolygonContext* c, Pick pick) {
    Polygon* p = c->current;
    if (!p || p->kind != POLYGON_CIRCLE || !p->shape) return;
    Size s = image_size(c->stream);
    auto* circle = static_cast<CircleShape*>(p->shape);
    float r = float(distance(circle->cx, circle->cy, pick.x, pick.y));
    float room = std::fmin(std::fmin(circle->cx, circle->cy),
                           std::fmin(float(s.nx) - circle->cx, float(s.ny) - circle->cy));
    circle->radius = r < room ? r : room;
    polygon_refresh_current();
}

void box_motion(PolygonContext* c, Pick pick) {
    Polygon* p = c->current;
    if (!p || p->kind != POLYGON_BOX || !p->shape) return;
    auto* box = static_cast<BoxShape*>(p->shape);
    // The edge number comes from select_press: 1 and 2 are the x sides, 3 and 4 the y sides. An
    // edge may be dragged past its opposite, as the code that reads the corners accepts either
    // order.
    switch (module().boxEdge) {
        case 1:
            box->x0 = pick.x;
            break;
        case 2:
            box->x1 = pick.x;
            break;
        case 3:
            box->y0 = pick.y;
            break;
        case 4:
            box->y1 = pick.y;
            break;
        default:
            break;
    }
    polygon_refresh_current();
}

// Common end of circle and box edits. A failure to rebuild the outline is reported, but the rest
// still runs, so the handlers are removed and the display notices come back.
void edit_done(PolygonContext* c, bool circle) {
    if (Polygon* p = c->current) {
        if (!(circle ? polygon_make_circle(p) : polygon_make_box(p)))
            error("Not enough shared memory to create new polygon");
    }
    polygon_refresh_current();
    discard_undo(c);
    int L = pick_list(c);
    c->drawing[L] = 0;
    c->currentPoint = -1;
    change(c);
    disarm(c);
    resume_notices(c);
}

// Tries the grips of the current polygon first: the rim of a circle, the edges of a box, or the
// vertices and then the edges of a free polygon. If none is hit, the pick selects, moves or
// deselects.
void select_press(PolygonContext* c, int L, Pick pick) {
    Polygon* cur = c->current;
    float tol = tolerance(c->stream);
    if (cur && cur->kind == POLYGON_CIRCLE && cur->shape) {
        const auto* e = static_cast<const CircleShape*>(cur->shape);
        // The rim can be grabbed within 5 image units at any zoom. With radius 20, a pick 23 from
        // the centre resizes the circle, while one at 14 goes on to the selection below.
        if (std::fabs(distance(e->cx, e->cy, pick.x, pick.y) - e->radius) < 5) {
            c->drawing[L] = 1;
            save_undo(c);
            // Notices stay off during the edit; edit_done registers them again.
            WMCancelDisplayChange(c->stream);
            void* client = stream_client(c->stream);
            arm(c, Gesture::Circle, polygon_circle_edit_motion, client, polygon_circle_edit_done,
                client);
            return;
        }
    } else if (cur && cur->kind == POLYGON_BOX && cur->shape) {
        const auto* b = static_cast<const BoxShape*>(cur->shape);
        // Accepts the two limits in either order, since box corners are not sorted.
        auto between = [](float v, float a, float b2) {
            return (v > a && v < b2) || (v > b2 && v < a);
        };
        int edge = 0;
        // The x sides are tested first and win near a corner. For a box from (10,10) to (50,40), a
        // pick at (12,12) is near two sides and takes edge 1.
        if (std::fabs(pick.x - b->x0) < 5 && between(pick.y, b->y0, b->y1))
            edge = 1;
        else if (std::fabs(pick.x - b->x1) < 5 && between(pick.y, b->y0, b->y1))
            edge = 2;
        else if (std::fabs(pick.y - b->y0) < 5 && between(pick.x, b->x0, b->x1))
            edge = 3;
        else if (std::fabs(pick.y - b->y1) < 5 && between(pick.x, b->x0, b->x1))
            edge = 4;
        if (edge) {
            c->drawing[L] = 1;
            save_undo(c);
            WMCancelDisplayChange(c->stream);
            module().boxEdge = edge;
            arm(c, Gesture::Box, polygon_box_edit_motion, reinterpret_cast<void*>(intptr_t(edge)),
                polygon_box_edit_done, stream_client(c->stream));
            return;
        }
    } else if (cur) {
        // Vertices come before edges, because a pick at the end of an edge would otherwise move
        // the whole polygon.
        int vertex = nearest_vertex(cur, pick, tol);
        if (vertex >= 0) {
            c->currentPoint = vertex;
            start_vertex_drag(c, L, pick);
            return;
        }
        float at[2] = {pick.x, pick.y};
        if (polygon_hit_edge(cur, at) >= 0) {
            start_move(c, cur, pick);
            return;
        }
    }
    // Select: the closed polygon holding the pick whose vertices are nearest on average.
    Polygon* winner = nullptr;
    double best = 0;
    float at[2] = {pick.x, pick.y};
    for (Polygon* p = c->heads[L]; p; p = p->next) {
        if (!p->closed || p->pointCount <= 0 || !polygon_contains_point(at, p)) continue;
        double sum = 0;
        for (int i = 0; i < p->pointCount; ++i)
            sum += distance(p->points[i].x, p->points[i].y, pick.x, pick.y);
        // The mean rather than the sum is compared, so a polygon with many vertices is not at a
        // disadvantage. On a tie the earlier one in the list stays.
        double mean = sum / p->pointCount;
        if (!winner || mean < best) {
            winner = p;
            best = mean;
        }
    }
    // This also holds when both are null, which is a pick on empty ground with nothing selected;
    // start_move then returns without starting a drag.
    if (winner == cur) {
        start_move(c, cur, pick);
        return;
    }
    if (winner) {
        // A polygon with the other wavelength setting cannot be selected, and the present
        // selection stays.
        if (!allwaves_match(c, winner)) return;
        release_current(c);
        remove_graphics(winner, -1);
        c->current = winner;
        c->currentList = L;
        c->currentPoint = -1;  // a vertex index of the old polygon means nothing here
        polygon_refresh_current();
        IWDisplay(c->stream);
        // The callback runs after the context has been updated, so it finds the new selection in
        // place. The same press then starts a move.
        if (c->selectCallback) c->selectCallback(winner, c->selectArg);
        start_move(c, winner, pick);
        return;
    }
    // A pick on empty ground clears the selection and reports it with a null polygon.
    release_current(c);
    c->current = nullptr;
    c->currentList = -1;
    c->currentPoint = -1;
    IWDisplay(c->stream);
    if (c->selectCallback) c->selectCallback(nullptr, c->selectArg);
}

// A context without polygon lists is refused too, as the handlers index heads and drawing.
PolygonContext* context_for(void* client) {
    PolygonContext* c = context_of_stream(int(intptr_t(client)));
    return c && c->heads ? use(c) : nullptr;
}

// The current context of a gesture whose client value is not a stream.
PolygonContext* gesture_context() {
    PolygonContext* c = module().context;
    return c && c->heads ? c : nullptr;
}

// Needs a motion event, because the modifier state is read from xmotion; the callers check this
// with button1_held first. On failure the pick is left unchanged.
bool read_pointer(PolygonContext* c, XEvent* event, Pick& pick) {
    float data[3] = {0, 0, 0};
    int zw = 0;
    if (IWXEvtToData(c->stream, 0, event, data, &zw, nullptr) != 1) return false;
    pick = {data[0], data[1], c->singleList ? -1.0f : data[2], event->xmotion.state};
    return true;
}

// The type is tested before the xmotion member of the event union is read. A motion event without
// Button1 shows that the release was missed, and the callers then end the gesture.
bool button1_held(XEvent* event) {
    return event->type == MotionNotify && (event->xmotion.state & Button1Mask);
}

}  // namespace

Gesture gesture() {
    return g_gesture;
}

// Ends a move or vertex drag without reading or redrawing the polygon. A null p matches whichever
// polygon is being dragged; any other value must be the dragged one. Drawing and shape edits do
// not set g_moving, so they are unaffected.
void gesture_lost(PolygonContext* c, Polygon* p) {
    if (!g_moving || (p && p != g_moving)) return;
    remove_drag_graphics(c->stream);
    IWEndFastGr(c->stream);
    g_moving = nullptr;
    g_vertex = -1;
    disarm(c);
}

void press(PolygonContext* c, Pick pick) {
    Module& m = module();
    if (m.drawMode == -1) return;
    if (c->current) polygon_refresh_current();
    Size s = image_size(c->stream);
    int x = int(pick.x), y = int(pick.y);
    if (x < 0 || x > s.nx || y < 0 || y > s.ny) {
        warn("Pick is outside of the image");
        return;
    }
    if (c->singleList) pick.z = -1;
    // The pick index must be updated before pick_list is asked for the list of this pick.
    update_pick_index(c, int(pick.z));
    int L = pick_list(c);
    // L indexes both heads and drawing, so an index outside the range ends the press here.
    if (L < 0 || L >= c->listCount) return;
    pick.state &= kModifiers;
    switch (m.drawMode) {
        case 0:
            select_press(c, L, pick);
            break;
        case 1: {
            add_pick(c, L, pick);
            Polygon* p = c->current;
            int k = c->currentPoint;
            // A click near the first point closes the polygon. add_pick has already stored that
            // click, so it is taken off again: after three corners, the fourth click has index 3
            // and three points remain. An index of 2 or less cannot close, as too few corners
            // would be left.
            if (p && k > 2 && k < p->pointCount &&
                distance(p->points[k].x, p->points[k].y, p->points[0].x, p->points[0].y) <
                    double(tolerance(c->stream))) {
                --p->pointCount;
                --c->currentPoint;
                polygon_finish_current(c);
                polygon_refresh_current();
                IWDisplay(c->stream);
            } else if (m.freehand) {
                void* client = stream_client(c->stream);
                arm(c, Gesture::Draw, add_motion, client, polygon_draw_release, client);
            }
            break;
        }
        case 4:
        case 5: {
            add_pick(c, L, pick);
            // Notices stay off while a circle or box is dragged out; draw_release registers them
            // again.
            WMCancelDisplayChange(c->stream);
            void* client = stream_client(c->stream);
            arm(c, Gesture::Draw, add_motion, client, polygon_draw_release, client);
            break;
        }
        default:
            break;
    }
}

// Takes a ready pick instead of an X event and runs the same routines as the event handlers below.
// Outside a gesture it does nothing.
void motion(PolygonContext* c, Pick pick) {
    switch (g_gesture) {
        case Gesture::Draw:
            draw_motion(c, pick);
            break;
        case Gesture::Move:
            if (g_moving) move_motion(c, g_moving, pick);
            break;
        case Gesture::Vertex:
            vertex_motion(c, g_vertex, pick);
            break;
        case Gesture::Circle:
            circle_motion(c, pick);
            break;
        case Gesture::Box:
            box_motion(c, pick);
            break;
        case Gesture::Idle:
            break;
    }
}

void release(PolygonContext* c) {
    switch (g_gesture) {
        case Gesture::Draw:
            draw_release(c);
            break;
        case Gesture::Move:
        // Both drags set g_moving, so one routine ends either of them.
        case Gesture::Vertex:
            drag_done(c, g_moving);
            break;
        case Gesture::Circle:
            edit_done(c, true);
            break;
        case Gesture::Box:
            edit_done(c, false);
            c->currentPoint = -1;
            break;
        case Gesture::Idle:
            break;
    }
}

}  // namespace regions

using namespace regions;

extern "C" {

void polygon_update_pick_index(int z) {
    if (PolygonContext* c = module().context) update_pick_index(c, z);
}

void polygon_button_press(void* client, XEvent* event) {
    PolygonContext* c = context_for(client);
    if (!c || !event || event->xbutton.button != Button1) return;
    if (module().drawMode == -1) return;
    int window = 0, wave = 0, time = 0;
    float data[3] = {0, 0, 0};
    // With no usable press position the current polygon is just redrawn, and no point is added.
    if (!IWGetButPressInfo(event, &window, data, &wave, &time)) {
        if (c->current) polygon_refresh_current();
        return;
    }
    press(c, {data[0], data[1], data[2], event->xbutton.state});
}

void add_motion(void* client, XEvent* event) {
    PolygonContext* c = context_for(client);
    if (!c || !event) return;
    // Button1 is already up, so this motion ends the drawing as a release would.
    if (!button1_held(event)) {
        draw_release(c);
        return;
    }
    Pick pick;
    if (!read_pointer(c, event, pick)) return;
    pick.state &= kModifiers;
    draw_motion(c, pick);
}

void polygon_draw_release(void* client, XEvent* event) {
    (void)event;
    if (PolygonContext* c = context_for(client)) draw_release(c);
}

void polygon_move_motion(void* client, XEvent* event) {
    PolygonContext* c = gesture_context();
    auto* p = static_cast<Polygon*>(client);
    // The pointer is compared with g_moving before it is used, so a late event cannot reach a
    // polygon whose drag has ended.
    if (!c || !event || !p || p != g_moving) return;
    if (!button1_held(event)) {
        drag_done(c, p);
        return;
    }
    Pick pick;
    if (read_pointer(c, event, pick)) move_motion(c, p, pick);
}

void polygon_vertex_motion(void* client, XEvent* event) {
    PolygonContext* c = gesture_context();
    if (!c || !event) return;
    if (!button1_held(event)) {
        drag_done(c, c->grabbed);
        return;
    }
    Pick pick;
    // The client value is a vertex index here, and vertex_motion checks it against the point count
    // before using it.
    if (read_pointer(c, event, pick)) vertex_motion(c, int(intptr_t(client)), pick);
}

void polygon_drag_done(void* client, XEvent* event) {
    (void)event;
    PolygonContext* c = gesture_context();
    auto* p = static_cast<Polygon*>(client);
    if (c && p == g_moving) drag_done(c, p);
}

void polygon_circle_edit_motion(void* client, XEvent* event) {
    PolygonContext* c = context_for(client);
    if (!c || !event) return;
    if (!button1_held(event)) {
        edit_done(c, true);
        return;
    }
    Pick pick;
    if (read_pointer(c, event, pick)) circle_motion(c, pick);
}

void polygon_circle_edit_done(void* client, XEvent* event) {
    (void)event;
    if (PolygonContext* c = context_for(client)) edit_done(c, true);
}

void polygon_box_edit_motion(void* client, XEvent* event) {
    PolygonContext* c = gesture_context();
    if (!c || !event) return;
    if (!button1_held(event)) {
        edit_done(c, false);
        c->currentPoint = -1;
        return;
    }
    // The client value carries the edge number, so box_motion finds the right edge for this drag.
    module().boxEdge = int(intptr_t(client));
    Pick pick;
    if (read_pointer(c, event, pick)) box_motion(c, pick);
}

void polygon_box_edit_done(void* client, XEvent* event) {
    (void)event;
    if (PolygonContext* c = context_for(client)) edit_done(c, false);
}

// Returns i for the edge from point i to the next one, or -1 if none is near. The last point is
// joined to the first. Without a current context the tolerance is 3.
int polygon_hit_edge(const Polygon* p, const float* point) {
    if (!p || !point || p->pointCount < 2) return -1;
    PolygonContext* c = module().context;
    float tol = c ? tolerance(c->stream) : 3.0f;
    double px = point[0], py = point[1];
    for (int i = 0; i < p->pointCount; ++i) {
        const PolygonPoint& a = p->points[i];
        const PolygonPoint& b = p->points[(i + 1) % p->pointCount];
        double ex = double(b.x) - a.x, ey = double(b.y) - a.y;
        double length2 = ex * ex + ey * ey;
        // Two equal neighbours form no edge, and going on would divide by zero.
        if (length2 == 0) continue;
        // t is the position along the edge and off the distance from its line. For the edge (0,0)
        // to (10,0) and the point (4,2), t is 0.4 and off is 2, a hit at zoom 1. At (12,2) t is
        // 1.2, beyond the end, so it misses.
        double t = (ex * (px - a.x) + ey * (py - a.y)) / length2;
        double off = std::fabs(ex * (a.y - py) - ey * (a.x - px)) / std::sqrt(length2);
        if (t >= 0 && t <= 1 && off < tol) return i;
    }
    return -1;
}

// Needs a current point, and the current polygon must be in the list of the current pick;
// otherwise nothing changes.
void polygon_delete_point(PolygonContext* context) {
    PolygonContext* c = use(context);
    if (!c || !c->heads || !c->current || c->currentPoint < 0) return;
    int L = pick_list(c);
    if (L < 0 || L >= c->listCount) return;
    Polygon* p = c->heads[L];
    while (p && p != c->current) p = p->next;
    if (!p || c->currentPoint >= p->pointCount) return;
    remove_graphics(p, -1);
    remove_point(p, c->currentPoint);
    // An open polygon steps back to the previous point, or to -1 if point 0 was deleted. A closed
    // one is left with no current point.
    c->currentPoint = p->closed ? -1 : c->currentPoint - 1;
    if (p->pointCount > 0) {
        polygon_display(p, 6, L);
        draw_markers(c, p, L);
    } else {
        // The last point is gone, so the polygon leaves the list before it is freed. Walking the
        // links themselves handles the head like any other place, and the search above has shown
        // that p is in this list.
        Polygon** link = &c->heads[L];
        while (*link != p) link = &(*link)->next;
        *link = p->next;
        forget(c, p);
        polygon_free(p);
        // With the flag cleared, the next pick starts a new shape instead of extending one that is
        // gone.
        c->drawing[L] = 0;
        c->current = nullptr;
        c->currentPoint = -1;
    }
    IWDisplay(c->stream);
}

}  // extern "C"
