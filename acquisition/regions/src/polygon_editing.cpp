// Drawing region sets on their window and the editing operations: finish,
// delete, undo, copy and paste, copies through Z and time, display changes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formkit/formkit.h"
#include "formkit/window_lock.h"
#include "imwin/imwin.h"
#include "regions_internal.hpp"

namespace regions {

// Adds one marker per point after the outline. The marker ids join the polygon's own graphic ids,
// so a triangle holds one outline and three markers, 4 ids, within the two per point (6) that the
// layout reserves.
void draw_markers(PolygonContext* context, Polygon* p, int index) {
    int stream = module().stream;
    int z, w, t;
    polygon_section_zwt(index, &z, &w, &t);
    if (p->allWavelengths) w = -1;
    if (p->allTimes) t = -1;
    for (int i = 0; i < p->pointCount; ++i) {
        // The selected vertex gets its own colour. With currentPoint at -1 no index matches and
        // all markers look alike.
        int colour = i == context->currentPoint ? 3 : 6;
        add_graphic(p, IWGrAddPt5D(stream, w, t, 4, colour, p->points[i].x, p->points[i].y,
                                   p->points[i].z));
    }
}

// Redraws the current polygon in its list's normal colour, without markers. It leaves c->current
// set, so the caller must replace it afterwards.
void release_current(PolygonContext* c) {
    if (!c->current) return;
    remove_graphics(c->current, -1);
    polygon_display(c->current, normal_colour(c, c->currentList), c->currentList);
}

}  // namespace regions

using namespace regions;

namespace {

// Replaces the number drawn at the centroid. The old label is removed first, so repeated calls
// leave one label. The polygon must have at least one point, because the label's Z comes from
// points[0].
void label(Polygon* p, int colour, int w, int t) {
    int stream = module().stream;
    if (p->labelId > 0) IWGrRmGrID(stream, p->labelId);
    p->labelId = 0;
    int cx = 0, cy = 0;
    polygon_centroid(p, &cx, &cy);
    char text[16];
    int n = std::snprintf(text, sizeof text, "%d", p->number);
    int id = IWGrAddStr5D(stream, w, t, text, n, colour, float(cx), float(cy), p->points[0].z);
    // Only positive ids are kept, since the removal code tests labelId > 0 and treats 0 as no
    // label.
    p->labelId = id > 0 ? id : 0;
}

int displayed_z(PolygonContext* c) {
    int z = 0, w = 0, t = 0;
    IWRtDisSec_ZWT(c->stream, &z, &w, &t);
    return z;
}

// Duplicates the current polygon into the matching list of each other Z (through_z) or each other
// time. The caller must have checked that a current polygon exists and, for Z, that it has a
// point. The undo copy is dropped first, as it can stand for one polygon only, not for a whole
// series of copies.
void copy_through(PolygonContext* c, bool through_z) {
    WMInstallWaitCursor(nullptr);
    discard_undo(c);
    int nz = 1, nw = 1, nt = 1, order = 0;
    IMRtZWT(c->stream, &nz, &nw, &nt, &order);
    int z0, w0, t0;
    polygon_section_zwt(c->currentList, &z0, &w0, &t0);
    // A list without a wavelength gives -1, which cannot be used to look up a section number, so
    // wavelength 0 stands in.
    if (w0 < 0) w0 = 0;
    if (through_z) z0 = int(c->current->points[0].z);
    int last = through_z ? nz : nt;
    for (int k = 0; k < last; ++k) {
        // Skips the section that holds the original. With nt = 5 and t0 = 2, copies go to times 0,
        // 1, 3 and 4.
        if (k == (through_z ? z0 : t0)) continue;
        int list = 0;
        // Wavelength-independent sets find the list from Z and time alone; otherwise the list
        // index is the section number, and a section that cannot be looked up is passed over.
        if (through_z && c->wavelengthIndependent)
            list = zt_index(c->stream, k, t0);
        else if (IMRtSecNum(c->stream, through_z ? k : z0, w0, through_z ? t0 : k, &list) != 0)
            continue;
        if (list < 0 || list >= c->listCount) continue;
        Polygon* d = polygon_duplicate(c->current);
        // When the arena is full the loop stops, but copies already appended stay, and the redraw,
        // change callback and cursor reset below still run.
        if (!d) {
            error("Not enough shared memory to add a polygon");
            break;
        }
        if (through_z)
            for (int i = 0; i < d->pointCount; ++i) d->points[i].z = float(k);
        // The number is set before drawing because polygon_display puts it in the label. If
        // nextNumber is 8, four copies become 8 to 11.
        d->number = c->nextNumber++;
        append(c->heads, list, d);
        polygon_display(d, normal_colour(c, list), list);
    }
    IWDisplay(c->stream);
    change(c);
    WMResetCursor(nullptr);
}

}  // namespace

extern "C" {

// In colour mode 1 every wavelength shares one graphics colour. Otherwise wave is clamped to 0 ...
// 4 before indexing, so -1 uses entry 0 and 7 uses entry 4.
int polygon_wavelength_colour(int wave) {
    int stream = module().stream;
    if (IWRtColorMode(stream) == 1) return IWRtPsdGrColor(stream);
    int colours[12] = {};
    IWRtGrColors(stream, colours);
    if (wave < 0) wave = 0;
    if (wave > 4) wave = 4;
    return colours[wave];
}

// A failed lookup of a non-negative index gives 0, 0, 0, which differs from the -1, -1, -1 of a
// negative index. Null outputs are skipped.
void polygon_section_zwt(int index, int* z, int* w, int* t) {
    int zz = -1, ww = -1, tt = -1;
    if (index >= 0 && IMRtZWTNum(module().stream, &zz, &ww, &tt, index) != 0) zz = ww = tt = 0;
    if (z) *z = zz;
    if (w) *w = ww;
    if (t) *t = tt;
}

// Picks the graphic by state: a dot for a single point, a closed outline with label for a finished
// polygon, connected lines for one still being drawn. It adds to the graphics already there, so
// callers remove old ones first when redrawing.
void polygon_display(Polygon* p, int colour, int index) {
    if (!p || p->pointCount <= 0) return;
    int stream = module().stream;
    int z, w, t;
    polygon_section_zwt(index, &z, &w, &t);
    if (p->allWavelengths) w = -1;
    if (p->allTimes) t = -1;
    const float* xyz = &p->points[0].x;
    if (p->pointCount == 1) {
        add_graphic(p, IWGrAddPt5D(stream, w, t, 4, colour, xyz[0], xyz[1], xyz[2]));
    } else if (p->closed) {
        add_graphic(p, IWGrAddPoly5D(stream, xyz, p->pointCount, w, t, 1, colour));
        // Unnumbered polygons (-1) have no label. For numbered ones the old label goes even when
        // labels are switched off, which is how it disappears on a redraw.
        if (p->number >= 0) {
            if (p->labelId > 0) IWGrRmGrID(stream, p->labelId);
            p->labelId = 0;
            if (module().labels) label(p, colour, w, t);
        }
    } else {
        add_graphic(p, IWGrAddLns5D(stream, xyz, p->pointCount, w, t, 1, 1, colour));
    }
}

// Collects the graphic and label ids of the whole list and removes them in one call instead of one
// call per id.
void polygon_undisplay_section(Polygon** heads, int index) {
    if (!heads || index < 0) return;
    int n = 0;
    for (Polygon* p = heads[index]; p; p = p->next) n += p->graphicCount + (p->labelId > 0);
    if (n > 0) {
        int* ids = static_cast<int*>(std::malloc(size_t(n) * sizeof(int)));
        // Returning here keeps the ids in the records, so a later call can still remove the
        // graphics.
        if (!ids) return;
        int k = 0;
        for (Polygon* p = heads[index]; p; p = p->next) {
            for (int i = 0; i < p->graphicCount; ++i) ids[k++] = p->graphicIds[i];
            if (p->labelId > 0) ids[k++] = p->labelId;
        }
        IWGrRmGrList(module().stream, ids, k);
        std::free(ids);
    }
    // The ids are no longer valid once removed; clearing the counts prevents a second removal and
    // lets the next drawing start from the first slot.
    for (Polygon* p = heads[index]; p; p = p->next) p->graphicCount = p->labelId = 0;
}

// Leaves out all-wavelength polygons, which polygon_display_section_all_wavelengths draws in its
// own colour. Together the two passes draw each polygon of a list once.
void polygon_display_section(int index, int wave, Polygon** heads) {
    if (!heads || index < 0) return;
    int colour = polygon_wavelength_colour(wave);
    for (Polygon* p = heads[index]; p; p = p->next)
        if (!p->allWavelengths) polygon_display(p, colour, index);
}

void polygon_display_section_all_wavelengths(int index, Polygon** heads) {
    if (!heads || index < 0) return;
    int colour = IWRtColorMode(module().stream) == 1 ? 1 : 7;
    for (Polygon* p = heads[index]; p; p = p->next)
        if (p->allWavelengths) polygon_display(p, colour, index);
}

void polygon_display_all(Polygon** heads, int count) {
    if (!heads) return;
    for (int i = 0; i < count; ++i) {
        polygon_undisplay_section(heads, i);
        int z, w, t;
        polygon_section_zwt(i, &z, &w, &t);
        polygon_display_section(i, w, heads);
        polygon_display_section_all_wavelengths(i, heads);
    }
    IWDisplay(module().stream);
}

// Draws each polygon as a closed outline with wavelength -1, whatever its own allWavelengths flag
// says. Labels are removed with the old graphics and are not drawn again here.
void polygon_display_all_outlines(void) {
    PolygonContext* c = module().context;
    if (!c || !c->heads) return;
    int stream = c->stream;
    for (int i = 0; i < c->listCount; ++i) {
        if (!c->heads[i]) continue;
        polygon_undisplay_section(c->heads, i);
        int z, w, t;
        polygon_section_zwt(i, &z, &w, &t);
        int colour = polygon_wavelength_colour(w);
        for (Polygon* p = c->heads[i]; p; p = p->next)
            if (p->pointCount > 0)
                add_graphic(
                    p, IWGrAddPoly5D(stream, &p->points[0].x, p->pointCount, -1, t, 1, colour));
    }
    IWDisplay(stream);
}

// Redraws the current polygon highlighted. Circles and boxes are drawn from their shape record,
// not their points, so the picture follows the shape while it is being changed.
void polygon_refresh_current(void) {
    PolygonContext* c = module().context;
    if (!c || !c->current) return;
    Polygon* p = c->current;
    int stream = module().stream;
    remove_graphics(p, -1);
    int z, w, t;
    polygon_section_zwt(c->currentList, &z, &w, &t);
    if (p->allWavelengths) w = -1;
    if (p->allTimes) t = -1;
    if (p->kind == POLYGON_CIRCLE && p->shape) {
        const auto* s = static_cast<const CircleShape*>(p->shape);
        add_graphic(p, IWGrAddCir5D(stream, w, t, 1, 6, s->cx, s->cy, s->cz, s->radius));
    } else if (p->kind == POLYGON_BOX && p->shape) {
        const auto* b = static_cast<const BoxShape*>(p->shape);
        // A box may have been dragged in either direction, so the smaller corner and the absolute
        // size are passed on. With x0 = 30 and x1 = 10, x is 10 and the width 20.
        float x = b->x0 < b->x1 ? b->x0 : b->x1, y = b->y0 < b->y1 ? b->y0 : b->y1;
        add_graphic(p, IWGrAddBox5D(stream, w, t, 1, 1, 6, x, y, b->z0, std::abs(b->x1 - b->x0),
                                    std::abs(b->y1 - b->y0)));
    } else {
        polygon_display(p, 6, c->currentList);
        if (module().markers) draw_markers(c, p, c->currentList);
    }
}

// Pick indexes are updated on every call, since the displayed section may have changed. The costly
// redraw happens only when the colour mode changed, as drawing colours depend on it, or when
// forced.
void polygon_display_changed(int force) {
    Module& m = module();
    PolygonContext* c = m.context;
    if (!c) return;
    update_pick_index(c, -1);
    int mode = IWRtColorMode(c->stream);
    if (mode == m.lastColourMode && !force) return;
    IWGrRmProc(c->stream);
    polygon_display_all(c->heads, c->listCount);
    // Must follow polygon_display_all, which has just drawn the current polygon in its normal
    // colour.
    polygon_refresh_current();
    IWDisplay(c->stream);
    m.lastColourMode = mode;
}

void polygon_window_notice(void* client, XEvent* event) {
    PolygonContext* c = context_of_stream(int(intptr_t(client)));
    if (!c) return;
    use(c);
    int code = event && event->type == ClientMessage ? event->xclient.data.s[5] : 0;
    if (code == 681) {
        // With a callback, closing the context is left to it (reason 1); without one it is closed
        // here. Either way the context may be gone afterwards, so the handler returns without
        // touching it.
        if (c->changeCallback)
            c->changeCallback(1, c->changeArg);
        else
            polygon_context_close(c);
        return;
    }
    polygon_display_changed(0);
}

void polygon_set_draw_mode(PolygonContext* context, int continuous, int freehand, int box,
                           int circle) {
    PolygonContext* c = use(context);
    if (!c) return;
    Module& m = module();
    // An open polygon is finished before the new mode is stored, because polygon_finish_current
    // may itself reset drawMode to 0.
    if (c->current && !c->current->closed) {
        polygon_finish_current(c);
        IWDisplay(c->stream);
    }
    if (box)
        m.drawMode = 4;
    else if (circle)
        m.drawMode = 5;
    else {
        m.drawMode = 1;
        m.freehand = freehand;
    }
    m.continuous = continuous;
}

// Discards a polygon still open and returns to select mode; a closed current polygon is kept.
void polygon_end_drawing(PolygonContext* context) {
    PolygonContext* c = use(context);
    if (!c) return;
    if (c->current && !c->current->closed) polygon_delete_current(c);
    module().drawMode = 0;
    module().continuous = 0;
}

// Completes the polygon being drawn in the pick list and does nothing unless that list's drawing
// flag is set. Circles and boxes get their outline points from the shape; free polygons need at
// least three points.
void polygon_finish_current(PolygonContext* context) {
    PolygonContext* c = use(context);
    if (!c || !c->heads) return;
    Module& m = module();
    int L = pick_list(c);
    if (L < 0 || L >= c->listCount || !c->drawing[L]) return;
    // New polygons are appended, so the one being drawn is the last in its list.
    Polygon* p = last_of(c->heads, L);
    if (!p) {
        c->drawing[L] = 0;
        return;
    }
    if (p->kind == POLYGON_CIRCLE) {
        auto* s = static_cast<CircleShape*>(p->shape);
        if (!s || s->radius == 0.0f) {
            warn(
                "A circle must have a non-zero radius.\n(Click and drag cursor to define a "
                "circle.)");
            polygon_delete_current(c);
            return;
        }
        if (!polygon_make_circle(p)) {
            error("Not enough shared memory to create new polygon");
            return;
        }
    } else if (p->kind == POLYGON_BOX) {
        auto* b = static_cast<BoxShape*>(p->shape);
        if (!b || b->x0 == b->x1 || b->y0 == b->y1) {
            warn("No box created.\n(Click and drag cursor to define a box.)");
            polygon_delete_current(c);
            return;
        }
        if (!polygon_make_box(p)) {
            error("Not enough shared memory to create new polygon");
            return;
        }
    }
    // Circles and boxes end here: closed and current, but with number, undo copy and draw mode
    // unchanged and no change callback.
    if (p->kind != POLYGON_FREE) {
        c->drawing[L] = 0;
        p->closed = 1;
        c->current = p;
        c->currentList = L;
        c->currentPoint = -1;
        polygon_refresh_current();
        return;
    }
    // With too few points the polygon stays open and its drawing flag set, so more points can be
    // added.
    if (p->pointCount <= 2) {
        warn("Polygons Must Contain At Least Three Points");
        return;
    }
    // Saved before closed and number change, so that undo can return to the open polygon.
    save_undo(c);
    p->closed = 1;
    p->number = c->nextNumber++;
    c->drawing[L] = 0;
    remove_graphics(p, -1);
    c->current = p;
    c->currentPoint = -1;
    c->currentList = L;
    polygon_refresh_current();
    IWDisplay(c->stream);
    if (!m.continuous) m.drawMode = 0;
    change(c);
}

void polygon_delete_current(PolygonContext* context) {
    PolygonContext* c = use(context);
    if (!c || !c->current) return;
    int list = c->currentList;
    // The undo copy has to be taken while the record is still in its list.
    save_undo(c);
    polygon_remove(c->current, list);
    c->current = nullptr;
    if (list >= 0 && list < c->listCount) c->drawing[list] = 0;
    c->currentPoint = -1;
    IWDisplay(c->stream);
    change(c);
}

// Puts the undo copy back in place of its source, or at the end of the list when the source is
// gone, and makes it current. A copy with no source or no valid list is dropped, which still
// returns 1.
int polygon_undo(PolygonContext* context) {
    PolygonContext* c = use(context);
    if (!c || !c->heads) return 0;
    if (!c->undoCopy) {
        c->undoSource = nullptr;
        return 0;
    }
    if (!c->undoSource) {
        discard_undo(c);
        return 1;
    }
    int L = c->undoList;
    if (L < 0 || L >= c->listCount) {
        discard_undo(c);
        return 1;
    }
    Polygon* copy = c->undoCopy;
    copy->next = nullptr;
    // Walking the links rather than the records lets the head and later records be replaced alike.
    // If the source is not found, link ends at the terminating null and the copy is appended
    // there.
    Polygon** link = &c->heads[L];
    if (!c->undoSourceGone)
        while (*link && *link != c->undoSource) link = &(*link)->next;
    else
        while (*link) link = &(*link)->next;
    if (*link) {
        Polygon* source = *link;
        // Taking over the successor keeps the list order: A, source, B becomes A, copy, B.
        copy->next = source->next;
        *link = copy;
        forget(c, source);
        polygon_free(source);
    } else {
        *link = copy;
    }
    c->currentList = L;
    c->current = copy;
    // Restoring an open polygon that has points also resumes its drawing.
    c->drawing[L] = !copy->closed && copy->pointCount >= 1;
    polygon_display(copy, 6, L);
    draw_markers(c, copy, L);
    if (copy->closed && copy->pointCount > 2 && copy->number >= 0) {
        int z, w, t;
        polygon_section_zwt(L, &z, &w, &t);
        label(copy, 6, c->wavelengthIndependent ? -1 : w, t);
    }
    // The list owns the record now; a pointer left here would let a later discard of the undo copy
    // hit a polygon in use.
    c->undoCopy = nullptr;
    IWDisplay(c->stream);
    change(c);
    c->undoSource = nullptr;
    c->undoSourceGone = 0;
    return 1;
}

int polygon_copy_selected(PolygonContext* context) {
    PolygonContext* c = use(context);
    if (!c || !c->current || !c->current->closed) return 0;
    // Duplicating before freeing the old buffer keeps the previous copy when the arena is full.
    Polygon* d = polygon_duplicate(c->current);
    if (!d) return 0;
    polygon_free(c->copyBuffer);
    c->copyBuffer = d;
    return 1;
}

// Pastes a fresh duplicate into the pick list, so the buffer can be pasted again, and makes it
// current.
int polygon_paste(PolygonContext* context) {
    PolygonContext* c = use(context);
    if (!c || !c->heads || !c->copyBuffer) return 0;
    if (c->current && !c->current->closed) polygon_finish_current(c);
    int L = pick_list(c);
    if (L < 0 || L >= c->listCount) return 0;
    Polygon* d = polygon_duplicate(c->copyBuffer);
    if (!d) {
        error("Not enough shared memory to add a polygon");
        return 0;
    }
    append(c->heads, L, d);
    float z = float(displayed_z(c));
    for (int i = 0; i < d->pointCount; ++i) {
        // A point already at the displayed Z is shifted so the paste does not hide the original:
        // (10, 20) becomes (15, 15). On another Z the position is kept and only Z changes.
        if (d->points[i].z == z) {
            d->points[i].x += 5;
            d->points[i].y -= 5;
        } else {
            d->points[i].z = z;
        }
    }
    d->number = c->nextNumber++;
    // Runs before c->current is replaced, since it takes the old polygon and its list from the
    // context.
    release_current(c);
    c->current = d;
    c->currentList = L;
    c->currentPoint = -1;
    polygon_display(d, 6, L);
    draw_markers(c, d, L);
    IWDisplay(c->stream);
    change(c);
    if (c->selectCallback) c->selectCallback(d, c->selectArg);
    discard_undo(c);
    return 1;
}

int polygon_copy_to_all_times(PolygonContext* context) {
    PolygonContext* c = use(context);
    if (!c || !c->heads || !c->current || !c->current->closed) return 0;
    copy_through(c, false);
    return 1;
}

int polygon_copy_to_all_z(PolygonContext* context) {
    PolygonContext* c = use(context);
    // At least one point is needed because copy_through reads the source Z from points[0].
    if (!c || !c->heads || !c->current || !c->current->closed || c->current->pointCount < 1)
        return 0;
    copy_through(c, true);
    return 1;
}

// Brings the section holding the polygon onto the display and makes the polygon current; 0 when it
// is in none of the lists.
int polygon_show_section(PolygonContext* context, Polygon* polygon) {
    PolygonContext* c = use(context);
    if (!c || !c->heads || !polygon) return 0;
    int found = -1;
    // The pointer is only compared, not followed, so one that is no longer in a list just fails
    // the search.
    for (int i = 0; i < c->listCount && found < 0; ++i)
        for (Polygon* p = c->heads[i]; p; p = p->next)
            if (p == polygon) {
                found = i;
                break;
            }
    if (found < 0) return 0;
    c->current = polygon;
    c->currentList = found;
    c->currentPoint = -1;
    int z, w, t;
    polygon_section_zwt(found, &z, &w, &t);
    int nz = 1, nw = 1, nt = 1, order = 0;
    IMRtZWT(c->stream, &nz, &nw, &nt, &order);
    for (int wave = 0; wave < nw; ++wave) IWAlDisSec_ZWT(c->stream, z, wave, t);
    // Forced, because the colour mode is usually unchanged; the full redraw also takes the
    // highlight off the previously current polygon.
    polygon_display_changed(1);
    return 1;
}

}  // extern "C"
