// The editor's state, the set lock, drawing and the editing operations.

#include "editor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "formkit/formkit.h"
#include "imwin/imwin.h"
#include "regions/polygon.h"

namespace roisketch {

// Holds the editor's one process-wide state and edits polygons kept as linked lists, one per
// section, with the template list at section -1. The set's records can be freed by peers, so a
// SetLock around a handler's work first drops pointers to vanished records. The operations here do
// not take that lock themselves; their caller must hold it while they touch the set. They find a
// list through head_of, relink records, then erase and redraw graphics by the ids stored in each
// record. A shape being drawn is its list's last polygon, marked by the section's drawing flag
// until close_current finishes it.
Editor& ed() {
    static Editor e;
    return e;
}

namespace {

// Counts the live SetLocks that took or joined the lock. At 0 with gestureLock set, the gesture
// alone is holding it.
int g_lockDepth = 0;

// What a record looked like when the lock was last given up: a record a peer
// freed may come back at the same address as another polygon.
struct Print {
    // Null means no print was taken, and still_ours then relies on list membership alone.
    const Polygon* record = nullptr;
    int number = 0;
    const PolygonPoint* points = nullptr;
    int kind = 0;
};
Print g_current, g_dragged, g_source;

Print print_of(const Polygon* p) {
    if (!p) return {};
    return {p, p->number, p->points, p->kind};
}

// Linked in the set and still the record it was.
bool still_ours(const Polygon* p, const Print& print) {
    // Membership is tested before the number, points and kind are read, because p may point at
    // freed memory until it is found in the list.
    const PolygonPointList& list = ed().list;
    if (!point_list_contains(&list, p)) return false;
    return print.record != p ||
           (print.number == p->number && print.points == p->points && print.kind == p->kind);
}

// Template polygons (section -1) are outside the set, so they get an empty print.
void take_prints() {
    Editor& e = ed();
    g_current = print_of(e.currentSection >= 0 ? e.current : nullptr);
    g_dragged = print_of(e.currentSection >= 0 ? e.dragged : nullptr);
    g_source = print_of(e.undoSection >= 0 ? e.undoSource : nullptr);
}

// Forgets what a peer freed while the lock was not held.
void forget_lost() {
    Editor& e = ed();
    if (!e.list.heads) return;
    char name[64];
    std::snprintf(name, sizeof name, "POLYGON_LIST_%d", e.window);
    // The name is looked up again on each outermost lock: a different address means the heads
    // pointer held here no longer belongs to the window's set.
    if (IWRtNamedSHMAdd(name) != e.list.heads) {
        // The whole set went: nothing of it may be touched again.
        e.list = {};
        e.current = e.dragged = e.undoSource = nullptr;
        e.currentSection = -1;
        e.selectedPoint = -1;
        std::fill(e.drawing.begin(), e.drawing.end(), 0);
        return;
    }
    if (e.current && e.currentSection >= 0 && !still_ours(e.current, g_current)) {
        // A shape in progress went with it: the section's last polygon is
        // now someone else's.
        if (size_t(e.currentSection) < e.drawing.size()) e.drawing[size_t(e.currentSection)] = 0;
        // Cleared without remove_graphics or polygon_free, since the record is no longer this
        // editor's to read or release.
        e.current = nullptr;
        e.currentSection = -1;
        e.selectedPoint = -1;
        e.polygonSelected = 0;
    }
    if (e.dragged && e.currentSection >= 0 && !still_ours(e.dragged, g_dragged)) {
        e.dragged = nullptr;
        e.dragging = 0;
    }
    // The saved copy in undo stays, so undo() can still bring the polygon back, at the end of its
    // list instead of in its source's place.
    if (e.undoSource && e.undoSection >= 0 && !still_ours(e.undoSource, g_source))
        e.undoSource = nullptr;
}

}  // namespace

SetLock::SetLock() {
    Editor& e = ed();
    // A nested SetLock, or one made during a gesture, joins the lock already held. It still raises
    // the depth so that its destructor's decrement balances.
    if (g_lockDepth > 0 || e.gestureLock) {
        ok_ = true;
        ++g_lockDepth;
        took_ = true;
        return;
    }
    // With no set or window bound, ok_ and took_ both stay false: the caller sees a failed lock
    // and the destructor does nothing.
    if (!e.list.heads || e.window <= 0) return;
    if (!polygon_lock_acquire(e.window)) {
        WMConfirmError("%s", "Could not get a lock on the polygon set");
        return;
    }
    ok_ = took_ = true;
    ++g_lockDepth;
    // Runs on the outermost acquire alone, as peers cannot have changed the set between nested
    // ones.
    forget_lost();
}

SetLock::~SetLock() {
    if (!took_) return;
    if (--g_lockDepth == 0 && !ed().gestureLock) {
        // Prints are taken while the lock is still held; after the release a peer could change the
        // records being read.
        take_prints();
        polygon_lock_release(ed().window);
    }
}

// Sets a flag and acquires nothing, so it must be called while a SetLock is alive. That lock's
// destructor then skips the release.
void keep_lock_for_gesture() {
    ed().gestureLock = 1;
}

void end_gesture_lock() {
    Editor& e = ed();
    if (!e.gestureLock) return;
    e.gestureLock = 0;
    // When called inside a handler that still has a SetLock, clearing the flag is enough: the
    // outermost destructor does the release.
    if (g_lockDepth == 0) {
        take_prints();
        polygon_lock_release(e.window);
    }
}

int section_of(int z, int w, int t) {
    int s = 0;
    // A failed lookup gives section 0, so callers cannot tell it from a real section 0.
    if (IMRtSecNum(1, z, w, t, &s) != 0) return 0;
    return s;
}

void read_display() {
    Editor& e = ed();
    int np = 1;
    IMRtZWTP(1, &e.nz, &e.nw, &e.nt, &np, &e.order);
    e.displayed = IWRtDisSec(1);
    if (e.displayed < 0) e.displayed = 0;
    IWRtDisSec_ZWT(1, &e.dz, &e.dw, &e.dt);
    // One list per displayed (z, t), at the section of (z, 0, t), whatever
    // the section order.
    e.key = section_of(e.dz, 0, e.dt);
}

int working_section() {
    Editor& e = ed();
    // The default of -2 means nothing is forced. A forced value, -1 included, outranks template
    // mode, which outranks all-wavelength mode.
    if (e.forcedSection >= -1) return e.forcedSection;
    if (e.templ) return -1;
    return e.allMode ? e.key : e.displayed;
}

// Returns the address of the head pointer, not the first polygon, so that callers can relink the
// first record like any other. Null for a section outside the set.
Polygon** head_of(int section) {
    Editor& e = ed();
    if (section == -1) return &e.templHead;
    if (!e.list.heads || section < 0 || section >= e.list.sections) return nullptr;
    return &e.list.heads[section];
}

// ---- drawing ----

int normal_colour(const Polygon* p, int section) {
    if (section == -1) return 5;
    if (p && p->allWavelengths) return IWRtColorMode(1) == 1 ? 1 : 7;
    int z, w, t;
    polygon_section_zwt(section, &z, &w, &t);
    return polygon_wavelength_colour(w < 0 ? 0 : w);
}

int current_colour() {
    return ed().templ ? 2 : 6;
}

void remove_graphics(Polygon* p) {
    if (!p) return;
    if (p->graphicCount > 0 && p->graphicIds) IWGrRmGrList(1, p->graphicIds, p->graphicCount);
    // Zeroing the count and label makes a second call harmless; the id array itself is kept for
    // reuse.
    p->graphicCount = 0;
    if (p->labelId > 0) IWGrRmGrID(1, p->labelId);
    p->labelId = 0;
}

bool add_id(Polygon* p, int id) {
    if (id <= 0) return true;
    // The id array is taken to hold two ids per point of capacity. With capacity 8 and 16 ids
    // stored, the 17th makes 17 > 16 and asks for max(16 + 16, 16) = 32 slots.
    if (p->graphicCount + 1 > 2 * p->capacity) {
        size_t want = std::max(size_t(p->graphicCount) + 16, size_t(2 * p->capacity));
        void* grown = IWRealcSHM(p->graphicIds, want * sizeof(int32_t));
        if (!grown) {
            // Without a stored id the graphic could never be erased later, so it is removed at
            // once.
            IWGrRmGrID(1, id);
            return false;
        }
        p->graphicIds = static_cast<int32_t*>(grown);
    }
    p->graphicIds[p->graphicCount++] = id;
    return true;
}

bool grow_points(Polygon* p, int capacity) {
    if (capacity <= p->capacity) return true;
    void* points = IWRealcSHM(p->points, size_t(capacity) * sizeof(PolygonPoint));
    if (!points) return false;
    // Stored before the second reallocation, because the old block may already be gone. If that
    // one fails, capacity keeps its smaller value, which the larger block still covers.
    p->points = static_cast<PolygonPoint*>(points);
    // Never smaller than the ids in use: growing to 10 points with 25 ids stored asks for max(20,
    // 25) = 25.
    size_t want = std::max(size_t(2) * size_t(capacity), size_t(p->graphicCount));
    void* ids = IWRealcSHM(p->graphicIds, want * sizeof(int32_t));
    if (!ids) return false;
    p->graphicIds = static_cast<int32_t*>(ids);
    p->capacity = capacity;
    return true;
}

namespace {

void position(const Polygon* p, int section, int* z, int* w, int* t) {
    // Starts from the section's own position, then puts -1 in each dimension the polygon spans.
    // Template mode does so for w and t whatever the polygon's flags.
    polygon_section_zwt(section, z, w, t);
    if (p->allWavelengths) *w = -1;
    if (p->allTimes) *t = -1;
    if (p->allZ) *z = -1;
    if (ed().templ) *w = *t = -1;
}

void shape_label(Polygon* p, int colour, int w, int t, float x, float y, float z) {
    if (p->number < 0) return;
    // The old label goes before showNumbers is tested, so turning numbers off takes effect at the
    // next draw.
    if (p->labelId > 0) IWGrRmGrID(1, p->labelId);
    p->labelId = 0;
    if (!ed().showNumbers) return;
    char text[16];
    int n = std::snprintf(text, sizeof text, "%d", p->number);
    int id = IWGrAddStr5D(1, w, t, text, n, colour, x, y, z);
    if (id > 0) {
        p->labelId = id;
        IWGrDisGrID(1, id);
    }
}

void draw_circle(Polygon* p, int colour, int section) {
    auto* c = static_cast<CircleShape*>(p->shape);
    if (!c) return;
    if (p->graphicCount > 0 && p->graphicIds[0] > 0) IWGrRmGrID(1, p->graphicIds[0]);
    p->graphicCount = 0;
    int z, w, t;
    position(p, section, &z, &w, &t);
    add_id(p, IWGrAddCir5D(1, w, t, 1, colour, c->cx, c->cy, c->cz, c->radius));
    shape_label(p, colour, w, t, c->cx, c->cy, c->cz);
    IWDisplay(1);
}

void draw_box(Polygon* p, int colour, int section) {
    auto* b = static_cast<BoxShape*>(p->shape);
    if (!b) return;
    if (p->graphicCount > 0 && p->graphicIds[0] > 0) IWGrRmGrID(1, p->graphicIds[0]);
    p->graphicCount = 0;
    int z, w, t;
    position(p, section, &z, &w, &t);
    // The corners may come in either order, depending on the drag. With x0 = 30 and x1 = 10 the
    // box starts at x = 10, is 20 wide and has its label at x = 20.
    float x = std::min(b->x0, b->x1), y = std::min(b->y0, b->y1);
    float wd = std::abs(b->x0 - b->x1), ht = std::abs(b->y0 - b->y1);
    add_id(p, IWGrAddBox5D(1, w, t, 1, 1, colour, x, y, b->z0, wd, ht));
    shape_label(p, colour, w, t, x + wd / 2, y + ht / 2, b->z0);
    IWDisplay(1);
}

// Whether the polygon's section is on show.
bool on_display(int section) {
    Editor& e = ed();
    if (section == -1) return true;
    // In all-wavelength mode one list serves a (z, t) pair, so the wavelength is left out of the
    // comparison.
    if (e.allMode) {
        int z, w, t;
        polygon_section_zwt(section, &z, &w, &t);
        return z == e.dz && t == e.dt;
    }
    return section == e.displayed;
}

}  // namespace

// A circle or box is drawn from its shape record; one without that record is drawn from its points
// like a free polygon.
void draw_shape(Polygon* p, int colour, int section) {
    if (!p) return;
    if (p->kind == POLYGON_CIRCLE && p->shape)
        draw_circle(p, colour, section);
    else if (p->kind == POLYGON_BOX && p->shape)
        draw_box(p, colour, section);
    else
        polygon_display(p, colour, section);
}

// Marker ids go into the same array as the outline's, so remove_graphics clears both. A polygon
// other than the current one is taken to lie in the displayed section. p must not be null.
void draw_markers(Polygon* p, int style, int colour) {
    Editor& e = ed();
    int w = e.dw, t = e.dt;
    if (e.templ) {
        w = t = -1;
    } else if (!on_display(p == e.current ? e.currentSection : e.displayed)) {
        return;
    }
    for (int i = 0; i < p->pointCount; ++i) {
        int c = (p == e.current && i == e.selectedPoint) ? 3 : colour;
        add_id(p, IWGrAddPt5D(1, w, t, style, c, p->points[i].x, p->points[i].y, p->points[i].z));
    }
}

void redraw_current() {
    Editor& e = ed();
    Polygon* p = e.current;
    if (!p) return;
    remove_graphics(p);
    int colour = e.currentSection == -1 ? 2 : current_colour();
    draw_shape(p, colour, e.currentSection);
    if (p->kind == POLYGON_FREE && e.showPoints) draw_markers(p, 4, colour);
}

void redisplay() {
    IWDisplay(1);
}

// Erases the highlight and markers and redraws in the normal colour, but leaves e.current set; the
// caller must point it elsewhere or clear it.
void release_current() {
    Editor& e = ed();
    if (!e.current) return;
    remove_graphics(e.current);
    draw_shape(e.current, normal_colour(e.current, e.currentSection), e.currentSection);
}

// ---- records ----

void unlink(Polygon* p, int section) {
    // Walks the links rather than the records. In A, B, C, removing B stops at A's next field and
    // sets it to C; removing A changes the head itself. A polygon not in the list changes nothing,
    // and p is not freed.
    Polygon** link = head_of(section);
    if (!link) return;
    while (*link && *link != p) link = &(*link)->next;
    if (*link) *link = p->next;
}

void append_to(Polygon* p, int section) {
    Polygon** link = head_of(section);
    if (!link) return;
    // Cleared first, so that a link left from another list cannot drag other records in behind p.
    p->next = nullptr;
    while (*link) link = &(*link)->next;
    *link = p;
}

namespace {

void set_drawing(int section, int value) {
    Editor& e = ed();
    if (section == -1)
        e.templDrawing = value;
    else if (section >= 0 && section < int(e.drawing.size()))
        e.drawing[size_t(section)] = value;
}

// Must run before polygon_free, or these pointers would dangle. The undo and copy polygons are
// separate duplicates and are not affected.
void forget(Polygon* p) {
    Editor& e = ed();
    if (e.current == p) {
        e.current = nullptr;
        e.currentSection = -1;
        e.selectedPoint = -1;
        e.polygonSelected = 0;
    }
    if (e.undoSource == p) e.undoSource = nullptr;
    if (e.dragged == p) e.dragged = nullptr;
}

}  // namespace

// ---- editing ----

void drop_undo() {
    Editor& e = ed();
    polygon_free(e.undo);
    e.undo = nullptr;
    e.undoSource = nullptr;
    if (e.undoButton) WMSetSensitiveField(e.undoButton, 0);
}

void save_undo() {
    Editor& e = ed();
    if (!e.current) return;
    // There is a single undo level: each save replaces the one before, and a failed duplicate
    // leaves none and greys the button.
    polygon_free(e.undo);
    e.undo = polygon_duplicate(e.current);
    e.undoSource = e.undo ? e.current : nullptr;
    e.undoSection = e.currentSection;
    if (e.undoButton) WMSetSensitiveField(e.undoButton, e.undo ? 1 : 0);
}

void delete_polygon(Polygon* p, int section) {
    Editor& e = ed();
    // Refuses a polygon outside the working section, leaving it in its list.
    if (!p || section != working_section()) return;
    remove_graphics(p);
    redisplay();
    unlink(p, section);
    // Read before the record is freed, for the number check at the end.
    int number = p->number;
    forget(p);
    polygon_free(p);
    e.current = nullptr;
    e.polygonSelected = 0;
    // The number is taken back if it was the last given out: with nextNumber 8, deleting polygon 7
    // makes 7 next again, while deleting 3 leaves a gap.
    if (number == e.nextNumber - 1) e.nextNumber = number;
}

void delete_current() {
    Editor& e = ed();
    if (!e.current) return;
    save_undo();
    // Copied first, because delete_polygon resets currentSection through forget. That also clears
    // undoSource, so an undo appends the polygon to the end of this section's list.
    int section = e.currentSection;
    delete_polygon(e.current, section);
    set_drawing(section, 0);
    e.current = nullptr;
    e.currentSection = -1;
    e.selectedPoint = -1;
    e.polygonSelected = 0;
}

void delete_selected_polygon() {
    delete_current();
}

void delete_selected_point() {
    Editor& e = ed();
    Polygon* p = e.current;
    if (!p || e.selectedPoint < 0 || e.selectedPoint >= p->pointCount) return;
    if (e.currentSection != working_section()) return;
    if (p->graphicCount > 0) IWGrRmGrList(1, p->graphicIds, p->graphicCount);
    p->graphicCount = 0;
    for (int i = e.selectedPoint; i + 1 < p->pointCount; ++i) p->points[i] = p->points[i + 1];
    --p->pointCount;
    // An open polygon moves the selection back one point, from 4 to 3 for example, and deleting
    // point 0 leaves none selected. A closed one loses its selection.
    e.selectedPoint = p->closed ? -1 : e.selectedPoint - 1;
    // With a point missing, the outline no longer matches its circle or box, so the shape record
    // goes and the polygon carries on as free points.
    if (p->kind != POLYGON_FREE) {
        IWFreeSHM(p->shape);
        p->shape = nullptr;
        p->kind = POLYGON_FREE;
    }
    int colour = e.templ ? 2 : 6;
    if (p->pointCount > 0) {
        polygon_display(p, colour, e.currentSection);
        draw_markers(p, 4, colour);
    } else {
        // Deleting the last point deletes the polygon. The section is kept in a local because
        // forget resets currentSection.
        int section = e.currentSection;
        remove_graphics(p);
        unlink(p, section);
        forget(p);
        polygon_free(p);
        set_drawing(section, 0);
        e.selectedPoint = -1;
    }
    redisplay();
}

void delete_all() {
    Editor& e = ed();
    if (!e.list.heads) return;
    if (!WMConfirm("%s", "Are you sure you want to remove all polygons?")) return;
    // Pointers into the set are dropped before it is freed. Template polygons are not in it, so a
    // current or undo source at section -1 stays.
    if (e.current && e.currentSection >= 0) forget(e.current);
    if (e.undoSource && e.undoSection >= 0) e.undoSource = nullptr;
    e.dragged = nullptr;
    polygon_free_all(e.list.heads, e.list.sections);
    std::fill(e.drawing.begin(), e.drawing.end(), 0);
    e.nextNumber = 1;
    redisplay();
}

void undo() {
    Editor& e = ed();
    if (!e.undo) return;
    Polygon* restored = e.undo;
    int section = e.undoSection;
    Polygon** link = head_of(section);
    if (!link) {
        drop_undo();
        return;
    }
    // Ownership passes to the list here; otherwise the closing drop_undo would free the polygon
    // just restored.
    e.undo = nullptr;
    Polygon* source = e.undoSource;
    while (*link && *link != source) link = &(*link)->next;
    // The null test matters: with no source the walk ends on a null link, which would compare
    // equal to it.
    if (source && *link == source) {
        // In its source's place; the source goes.
        restored->next = source->next;
        *link = restored;
        remove_graphics(source);
        // Also clears e.current if it was the source, so the release_current below deals only with
        // some other polygon.
        forget(source);
        polygon_free(source);
    } else {
        append_to(restored, section);
    }
    if (e.current) release_current();
    e.current = restored;
    e.currentSection = section;
    // Restoring an open polygon that has points marks the section as being drawn again, so
    // close_current will accept it.
    set_drawing(section, restored->pointCount > 0 && !restored->closed ? 1 : 0);
    int colour = section == -1 ? 2 : 6;
    remove_graphics(restored);
    draw_shape(restored, colour, section);
    if (restored->kind == POLYGON_FREE) draw_markers(restored, 4, colour);
    e.polygonSelected = 1;
    redisplay();
    drop_undo();
}

void smooth(bool full) {
    Editor& e = ed();
    Polygon* p = e.current;
    if (!p || e.currentSection != working_section() || p->pointCount < 3) return;
    // The lighter single pass takes no undo copy of its own.
    if (full) save_undo();
    int colour = 2;
    if (!e.templ) {
        if (e.allMode && IWRtColorMode(1) != 1)
            colour = 7;
        else
            colour = normal_colour(p, e.currentSection);
    }
    if (full) {
        thin_polygon_points(p, IWRtZoom(1));
        smooth_full(p);
    } else {
        smooth_pass(p, smooth_threshold(p));
    }
    remove_graphics(p);
    draw_shape(p, colour, e.currentSection);
    redisplay();
}

int copy_for_pasting() {
    Editor& e = ed();
    if (e.templ || !e.current || !e.current->closed) return 0;
    // Duplicated before the old copy is freed, so a failure leaves the earlier copy ready to
    // paste.
    Polygon* c = polygon_duplicate(e.current);
    if (!c) return 0;
    polygon_free(e.copy);
    e.copy = c;
    return 1;
}

int paste_polygon() {
    Editor& e = ed();
    if (e.templ || !e.copy || !e.list.heads) return 0;
    int section = working_section();
    // The open shape must be closed before the append: close_current works on the section's last
    // polygon, which would otherwise be the pasted one.
    if (e.current && !e.current->closed) {
        close_current();
        redisplay();
    }
    Polygon* p = polygon_duplicate(e.copy);
    if (!p) {
        WMConfirmError("%s", "Not enough shared memory to create new polygon");
        return 0;
    }
    append_to(p, section);
    int z, w, t;
    polygon_section_zwt(section, &z, &w, &t);
    for (int i = 0; i < p->pointCount; ++i) {
        // Pasting at the same z shifts the copy so it does not cover the original: (100, 50) at z
        // 3 becomes (105, 45). Pasted at z 7 it stays at (100, 50) and takes the new z.
        if (int(p->points[i].z) == z) {
            p->points[i].x += 5;
            p->points[i].y -= 5;
        } else {
            p->points[i].z = float(z);
        }
    }
    // Circles and boxes are drawn from their shape record, so it has to move exactly as the points
    // did.
    if (p->shape && p->kind == POLYGON_CIRCLE) {
        auto* c = static_cast<CircleShape*>(p->shape);
        if (int(c->cz) == z) {
            c->cx += 5;
            c->cy -= 5;
        }
        c->cz = float(z);
    } else if (p->shape && p->kind == POLYGON_BOX) {
        auto* b = static_cast<BoxShape*>(p->shape);
        if (int(b->z0) == z) {
            b->x0 += 5;
            b->x1 += 5;
            b->y0 -= 5;
            b->y1 -= 5;
        }
        b->z0 = b->z1 = float(z);
    }
    // Recomputed once the points have reached their final place.
    polygon_bounding_box(p);
    p->number = e.nextNumber++;
    // Runs while e.current is still the earlier polygon, to put that one back in its normal
    // colour.
    release_current();
    e.current = p;
    e.currentSection = section;
    e.drawNow = 1;
    redraw_current();
    redisplay();
    drop_undo();
    e.tool = 0;
    select_tool(-2);
    WMUpdateGroup(4);
    return 1;
}

// ---- closing shapes ----

namespace {

void close_circle_or_box(Polygon* p, int section, bool templ) {
    Editor& e = ed();
    // The size tests come first in each condition, so a zero radius or a box with no width or
    // height never reaches the make call and counts as a failure.
    bool ok = false;
    if (p->kind == POLYGON_CIRCLE && p->shape)
        ok = static_cast<CircleShape*>(p->shape)->radius != 0 && polygon_make_circle(p);
    else if (p->kind == POLYGON_BOX && p->shape) {
        auto* b = static_cast<BoxShape*>(p->shape);
        ok = b->x0 != b->x1 && b->y0 != b->y1 && polygon_make_box(p);
    }
    if (ok) {
        set_drawing(section, 0);
        p->closed = 1;
        e.current = p;
        e.currentSection = section;
        e.selectedPoint = -1;
        redraw_current();
        if (e.waveMenu) {
            WMSetSensitiveField(e.waveMenu, 1);
            WMUpdateField(e.waveMenu);
        }
        return;
    }
    WMShowWarning("%s", p->kind == POLYGON_CIRCLE
                            ? "A circle must have a non-zero radius.\n(Click and drag cursor to "
                              "define a circle.)"
                            : "No box created.\n(Click and drag cursor to define a box.)");
    if (e.current) {
        save_undo();
        delete_polygon(e.current, e.currentSection);
    } else if (templ) {
        // The template shape is not the current one: remove it all the same.
        remove_graphics(p);
        unlink(p, -1);
        forget(p);
        polygon_free(p);
    }
    set_drawing(section, 0);
    e.current = nullptr;
    e.currentSection = -1;
    e.selectedPoint = -1;
}

}  // namespace

void close_current() {
    Editor& e = ed();
    int section = working_section();
    bool templ = section == -1;
    if (templ ? !e.templDrawing
              : (section < 0 || section >= int(e.drawing.size()) || !e.drawing[size_t(section)]))
        return;
    // Taken before the shape is marked closed, so undo would return it open.
    save_undo();
    Polygon** head = head_of(section);
    Polygon* p = head ? *head : nullptr;
    while (p && p->next) p = p->next;
    if (!p) {
        set_drawing(section, 0);
        return;
    }
    if (p->kind == POLYGON_CIRCLE || p->kind == POLYGON_BOX) {
        close_circle_or_box(p, section, templ);
        return;
    }
    // Too few points leaves the polygon open and the drawing flag set, so more points can still be
    // added.
    if (p->pointCount < 3) {
        WMConfirmError("%s", "Polygons Must Contain At Least Three Points");
        return;
    }
    p->closed = 1;
    // Cleared once the shape is closed; a second close_current then returns at its first test.
    set_drawing(section, 0);
    remove_graphics(p);
    e.current = p;
    e.currentSection = section;
    e.selectedPoint = -1;
    if (templ) {
        polygon_display(p, 2, -1);
        draw_markers(p, 4, 2);
    } else {
        redraw_current();
        if (e.waveMenu) {
            WMSetSensitiveField(e.waveMenu, 1);
            WMUpdateField(e.waveMenu);
        }
    }
}

void add_motion_done() {
    Editor& e = ed();
    int section = working_section();
    Polygon* p = nullptr;
    if (e.templ) {
        for (p = e.templHead; p && p->next; p = p->next) {
        }
    } else {
        p = e.current;
    }
    if (p) {
        // The tool flags must agree with the kind of the shape being finished; on a mismatch
        // drawing ends without closing it.
        if ((e.circle && p->kind != POLYGON_CIRCLE) || (e.box && p->kind != POLYGON_BOX)) {
            WMShowWarning("%s", e.circle ? "Error finishing circle polygon definition"
                                         : "Error finishing box polygon definition");
            e.selectedPoint = -1;
            set_drawing(section, 0);
        } else if (!e.circle && !e.box) {
            // A short polygon outside template mode is deleted here, where close_current would
            // have left it open.
            if (!e.templ && p->pointCount < 3) {
                delete_polygon(p, e.currentSection);
                e.selectedPoint = -1;
                set_drawing(section, 0);
                if (e.tool != 2) WMShowWarning("%s", "A polygon must have at least 3 points");
            } else {
                close_current();
                redisplay();
                if (e.current && e.current->kind == POLYGON_FREE) {
                    smooth(true);
                    redraw_current();
                }
                // Discards the copies that close_current and smooth saved, so finishing a shape
                // leaves nothing to undo.
                drop_undo();
                redisplay();
            }
        } else {
            close_current();
            redisplay();
            redraw_current();
            drop_undo();
            redisplay();
        }
    }
    // Reached on every path, even with no polygon found, so the gesture's handlers never outlive
    // it.
    WMProcDisplayChange(1, window_event_cb, nullptr);
    cancel_gesture_handlers();
}

// ---- guided snapping ----

void guide_point(float* x, float* y) {
    Editor& e = ed();
    GuideSettings s = e.guide;
    // There are five thresholds, so the displayed wavelength is clamped to 0 to 4.
    s.threshold = e.thresholds[std::clamp(e.dw, 0, 4)];
    const int b = guide_box(s.box), m = b + 2, h = guide_half(s.box);
    const int px = int(*x), py = int(*y);
    if (e.nx <= 0 || e.ny <= 0) return;
    // Both ends are clamped, so even a point outside the image gives at least one column and one
    // row. With nx = 100, px = 98 and h = 3 the columns are 95 to 99.
    int x0 = std::clamp(px - h, 0, e.nx - 1), x1 = std::clamp(px + h, 0, e.nx - 1);
    int y0 = std::clamp(py - h, 0, e.ny - 1), y1 = std::clamp(py + h, 0, e.ny - 1);
    int cols = x1 - x0 + 1, rows = y1 - y0 + 1;
    std::vector<float> read(size_t(cols) * size_t(rows), 0.f);
    int con = 0;
    // The conversion setting of stream 1 is saved, set to 1 for this read, and put back whether
    // the read works or fails.
    IMRtCon(1, &con);
    IMAlCon(1, 1);
    if (IMPosnZWT(1, e.dz, e.dw, e.dt) != 0 ||
        IMRdPas(1, read.data(), cols, rows, x0, x1, y0, y1) != 0) {
        IMAlCon(1, con);
        return;
    }
    IMAlCon(1, con);
    // Beyond the image border the patch repeats the nearest pixel inside.
    std::vector<float> patch(size_t(m) * size_t(m), 0.f);
    for (int r = 0; r < m; ++r)
        for (int c = 0; c < m; ++c) {
            // With columns 95 to 99 read, px = 98 and h = 3, patch column 5 asks for 100, is held
            // at 99 and takes read column 4.
            int xx = std::clamp(px - h + c, x0, x1) - x0;
            int yy = std::clamp(py - h + r, y0, y1) - y0;
            patch[size_t(r * m + c)] = read[size_t(yy * cols + xx)];
        }
    // The offset is in whole pixels and the point keeps its fraction: 10.4 with dx = 2 becomes
    // 12.4, then is held inside the image. With no offset found the point stays put.
    int dx = 0, dy = 0;
    if (!guide_offset(patch, s, &dx, &dy)) return;
    *x = std::clamp(*x + float(dx), 0.f, float(e.nx - 1));
    *y = std::clamp(*y + float(dy), 0.f, float(e.ny - 1));
}

void snap_selected() {
    Editor& e = ed();
    Polygon* p = e.current;
    if (!p || !e.guided) return;
    if (p->kind != POLYGON_FREE) {
        WMShowWarning("%s", "Snap Selected not available for\ncircles and rectangles");
        return;
    }
    save_undo();
    remove_graphics(p);
    // guide_point reads the displayed section, so that is the image the points snap to, whichever
    // section the polygon belongs to.
    for (int i = 0; i < p->pointCount; ++i) guide_point(&p->points[i].x, &p->points[i].y);
    remove_collinear_points(p, IWRtZoom(1));
    remove_zigzags(p);
    draw_shape(p, current_colour(), e.currentSection);
    thin_polygon_points(p, IWRtZoom(1));
    // Needed after the thinning, which changes the points that draw_shape has just drawn; it also
    // brings the markers back.
    redraw_current();
    redisplay();
}

}  // namespace roisketch
