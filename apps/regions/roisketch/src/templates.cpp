// Templates, propagation, range deletion and the display-change, wavelength,
// Options and Edit menu callbacks.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "editor.hpp"
#include "formkit/formkit.h"
#include "imwin/imwin.h"
#include "regions/polygon.h"

namespace roisketch {

// The one Range shared by the code here: window_event_cb stores the displayed section in it, and
// propagate and delete_range read their limits from it. It is created on the first call and lives
// until the program ends.
Range& range() {
    static Range r;
    return r;
}

namespace {

// Compares vertex by vertex in stored order and ignores Z, so an outline matches its copy on
// another section. The same shape starting at a different vertex counts as different. Coordinates
// may differ by up to 0.0001: 10.00005 matches 10, 10.001 does not.
bool same_outline(const Polygon* a, const Polygon* b) {
    if (a->pointCount != b->pointCount) return false;
    for (int i = 0; i < a->pointCount; ++i)
        if (std::abs(a->points[i].x - b->points[i].x) > 0.0001f ||
            std::abs(a->points[i].y - b->points[i].y) > 0.0001f)
            return false;
    return true;
}

// Lets apply_template and copy_section skip outlines that the target already has, so repeating
// either adds no duplicates. A section without a list holds nothing.
bool holds_equal(int section, const Polygon* p) {
    Polygon** head = head_of(section);
    for (Polygon* q = head ? *head : nullptr; q; q = q->next)
        if (same_outline(q, p)) return true;
    return false;
}

// A new record for the section with the source's points at the section's Z.
Polygon* copy_into(const Polygon* src, int z) {
    Polygon* p = polygon_alloc();
    if (!p) return nullptr;
    // Grows in steps of 50 from the capacity the new record came with until it covers both the
    // source's capacity and its point count. Starting at 50 with a source capacity of 120, it goes
    // 100, then 150.
    int capacity = p->capacity;
    while (capacity < std::max(src->capacity, src->pointCount)) capacity += 50;
    if (!grow_points(p, capacity)) {
        polygon_free(p);
        return nullptr;
    }
    p->closed = src->closed;
    p->pointCount = src->pointCount;
    for (int i = 0; i < src->pointCount; ++i)
        p->points[i] = {src->points[i].x, src->points[i].y, float(z)};
    p->xMin = src->xMin;
    p->xMax = src->xMax;
    p->yMin = src->yMin;
    p->yMax = src->yMax;
    // The number is taken only once the allocations have succeeded, so a failed copy uses none up.
    // Kind and shape are not copied here; apply_template sets them itself.
    p->number = ed().nextNumber++;
    return p;
}

// Points into the drawing vector itself so that callers can change the flag. It is null for a
// section outside the vector, which includes the template's -1, and must not be kept across a
// resize.
int* flag_of(int section) {
    Editor& e = ed();
    if (section < 0 || section >= int(e.drawing.size())) return nullptr;
    return &e.drawing[size_t(section)];
}

}  // namespace

// Copies the template polygons the section lacks into it, drawing them if asked. If memory runs
// out it stops with a message: copies already appended stay, and the section's drawing flag is
// left as it was.
void apply_template(int section, bool draw) {
    Editor& e = ed();
    if (!head_of(section) || section < 0) return;
    // Colour mode 1 takes precedence, then all-wavelength mode, then the wavelength's own colour.
    // A negative wavelength is treated as 0.
    int z, w, t;
    polygon_section_zwt(section, &z, &w, &t);
    int colour = IWRtColorMode(1) == 1 ? IWRtPsdGrColor(1)
                 : e.allMode           ? 7
                                       : polygon_wavelength_colour(w < 0 ? 0 : w);
    for (Polygon* tp = e.templHead; tp; tp = tp->next) {
        if (holds_equal(section, tp)) continue;
        Polygon* p = copy_into(tp, z);
        if (!p) {
            WMConfirmError("%s", "Not enough shared memory to create new polygon");
            return;
        }
        append_to(p, section);
        if (e.allMode) p->allWavelengths = 1;
        p->kind = tp->kind;
        // Circles and boxes carry a separate shape block. The copy gets its own, so changing one
        // polygon's shape leaves the other's alone. Without a block, or if the allocation fails,
        // the copy becomes a free polygon that still has its points.
        if (tp->shape && (tp->kind == POLYGON_CIRCLE || tp->kind == POLYGON_BOX)) {
            size_t bytes = tp->kind == POLYGON_CIRCLE ? sizeof(CircleShape) : sizeof(BoxShape);
            p->shape = IWAlcSHM(1, bytes);
            if (p->shape) {
                std::memcpy(p->shape, tp->shape, bytes);
                // The block was copied with the template's Z, so it is moved to this section's
                // plane to agree with the points that copy_into placed there.
                if (tp->kind == POLYGON_CIRCLE)
                    static_cast<CircleShape*>(p->shape)->cz = float(z);
                else
                    static_cast<BoxShape*>(p->shape)->z0 = static_cast<BoxShape*>(p->shape)->z1 =
                        float(z);
            } else {
                p->kind = POLYGON_FREE;
            }
        } else {
            p->kind = POLYGON_FREE;
        }
        if (draw) draw_shape(p, colour, section);
    }
    // The template's drawing state is passed on only where the section has none of its own; a
    // non-zero flag is kept.
    if (int* f = flag_of(section); f && *f == 0) *f = e.templDrawing;
}

// Appends to one section the outlines of another that it lacks, moved to the target's Z. The
// all-wavelength, all-time and all-Z marks come along. Nothing happens if both are the same
// section or either has no list.
void copy_section(int from, int to) {
    if (from == to || !head_of(from) || !head_of(to)) return;
    int z, w, t;
    polygon_section_zwt(to, &z, &w, &t);
    Polygon** head = head_of(from);
    // Only what the source held before this copy began.
    std::vector<Polygon*> sources;
    for (Polygon* p = *head; p; p = p->next) sources.push_back(p);
    for (Polygon* src : sources) {
        if (holds_equal(to, src)) continue;
        Polygon* p = copy_into(src, z);
        if (!p) {
            WMConfirmError("%s", "Not enough shared memory to create new polygon");
            return;
        }
        append_to(p, to);
        p->allWavelengths = src->allWavelengths;
        p->allTimes = src->allTimes;
        p->allZ = src->allZ;
    }
    int* ft = flag_of(to);
    int* ff = flag_of(from);
    if (ft && ff && *ft == 0) *ft = *ff;
}

// Mode 1 copies the polygons of the section in the range to the chosen sections; other modes apply
// the template to them. The targets are the combinations of the chosen wavelengths, times and Z
// values, and a dimension that is switched off contributes just its current value.
void propagate(int mode) {
    Editor& e = ed();
    Range& r = range();
    // The dialog outlives a binding: values beyond this image name no section.
    if (r.z < 0 || r.z >= e.nz || r.w < 0 || r.w >= e.nw || r.t < 0 || r.t >= e.nt) return;
    // The current wavelength is always a target, which is why the loop over the ticked ones below
    // leaves it out.
    std::vector<int> zs, ts, ws{r.w};
    // The limits are clamped to the image: a range of -2 to 100 with 20 sections gives 0 to 19. A
    // range whose start lies past its end gives no sections, so nothing is copied.
    if (r.zOn)
        for (int z = std::max(r.zRange[0], 0); z <= std::min(r.zRange[1], e.nz - 1); ++z)
            zs.push_back(z);
    else
        zs.push_back(r.z);
    if (r.tOn)
        for (int t = std::max(r.tRange[0], 0); t <= std::min(r.tRange[1], e.nt - 1); ++t)
            ts.push_back(t);
    else
        ts.push_back(r.t);
    if (r.wOn)
        for (int w = 0; w < std::min(e.nw, 5); ++w)
            if (r.waves[w] && w != r.w) ws.push_back(w);
    // With wavelengths on and Z off, the whole stack is copied, not just the current section. Each
    // Z of the current wavelength goes to the same Z and time of the other wavelengths: with 10
    // sections and one other wavelength ticked, that is 10 copies for each chosen time.
    if (mode == 1 && r.wOn && !r.zOn) {
        for (int w : ws) {
            if (w == r.w) continue;
            for (int t : ts)
                for (int z = 0; z < e.nz; ++z)
                    copy_section(section_of(z, r.w, t), section_of(z, w, t));
        }
        return;
    }
    int source = section_of(r.z, r.w, r.t);
    for (int w : ws)
        for (int t : ts)
            for (int z : zs) {
                int s = section_of(z, w, t);
                if (mode == 1) {
                    if (s != source) copy_section(source, s);
                } else {
                    apply_template(s, false);
                }
            }
}

// Empties the sections of the ticked wavelengths that lie in the range, then clears the selection
// whether or not it was among them. Only the first five wavelengths can be ticked.
void delete_range() {
    Editor& e = ed();
    Range& r = range();
    if (!e.list.heads) return;
    for (int w = 0; w < std::min(e.nw, 5); ++w) {
        if (!r.waves[w]) continue;
        for (int t = 0; t < e.nt; ++t)
            for (int z = 0; z < e.nz; ++z) {
                // The switches are tried in order, Z, then time, then wavelength. With Z on, both
                // the Z and the time limits apply, even if time is off: Z 2 to 4 and time 0 to 0
                // clears three sections per wavelength. With only wavelength on, each section of a
                // ticked wavelength goes.
                bool in = r.zOn   ? (z >= r.zRange[0] && z <= r.zRange[1] && t >= r.tRange[0] &&
                                   t <= r.tRange[1])
                          : r.tOn ? (t >= r.tRange[0] && t <= r.tRange[1])
                                  : r.wOn;
                if (!in) continue;
                int s = section_of(z, w, t);
                Polygon** head = head_of(s);
                if (!head) continue;
                for (Polygon* p = *head; p;) {
                    // The link is read before the record is freed, and the editor's pointers to
                    // the record are dropped first so that neither is left dangling.
                    Polygon* next = p->next;
                    if (e.current == p) e.current = nullptr;
                    if (e.undoSource == p) e.undoSource = nullptr;
                    polygon_free(p);
                    p = next;
                }
                *head = nullptr;
                // An emptied section can have no polygon in progress, so its drawing flag goes
                // back to 0.
                if (int* f = flag_of(s)) *f = 0;
            }
    }
    e.current = nullptr;
    e.currentSection = -1;
    e.selectedPoint = -1;
    redisplay();
}

// Frees the whole template list and resets its drawing state and the selection. The undo source is
// cleared if it is one of the freed polygons.
void clear_template() {
    Editor& e = ed();
    for (Polygon* p = e.templHead; p;) {
        Polygon* next = p->next;
        if (e.undoSource == p) e.undoSource = nullptr;
        polygon_free(p);
        p = next;
    }
    e.templHead = nullptr;
    e.templDrawing = 0;
    if (e.currentSection == -1) e.current = nullptr;
    e.current = nullptr;
    e.currentSection = -1;
    e.selectedPoint = -1;
    redisplay();
}

// Runs after e.templ has already taken its new value. It goes back to the old mode for a while to
// finish or discard what was being drawn there, then restores the new mode and redraws the
// template for it.
void toggle_template_mode() {
    Editor& e = ed();
    SetLock lock;
    if (!lock) return;
    int entering = e.templ;
    e.templ = !entering;  // the old mode, for closing what is drawn
    drop_undo();
    // Section -1 stands for the template. When leaving template mode, the current polygon is
    // marked as belonging to it before close_current runs.
    if (e.templ && e.current) e.currentSection = -1;
    close_current();
    redisplay();
    int section = working_section();
    // Reads the drawing flag of the old mode's section: templDrawing for the template, otherwise
    // the section's own entry. If it is still set after close_current, the current polygon is
    // deleted rather than carried into the new mode.
    if ((section == -1 && e.templDrawing) ||
        (section >= 0 && section < int(e.drawing.size()) && e.drawing[size_t(section)])) {
        delete_current();
        redisplay();
    }
    // From here on the new mode applies, and the Apply and Clear buttons are usable only while it
    // is on.
    e.templ = entering;
    if (e.applyButton) WMSetSensitiveField(e.applyButton, e.templ);
    if (e.clearButton) WMSetSensitiveField(e.clearButton, e.templ);
    if (e.templ && e.current) {
        remove_graphics(e.current);
        draw_shape(e.current,
                   e.currentSection == -1 ? 2 : normal_colour(e.current, e.currentSection),
                   e.currentSection);
        redisplay();
    }
    // The graphics are removed in both modes but drawn again only in template mode, so leaving the
    // mode hides the template while its polygons stay in the list.
    for (Polygon* p = e.templHead; p; p = p->next) {
        remove_graphics(p);
        if (e.templ) draw_shape(p, 5, -1);
    }
    if (e.templHead) redisplay();
    if (e.templ && e.templHead && e.current != e.templHead) {
        e.current = e.templHead;
        e.currentSection = -1;
        redraw_current();
    } else {
        e.current = nullptr;
        e.currentSection = -1;
    }
    e.selectedPoint = -1;
}

// ---- display changes ----

void display_change_update(int force) {
    // Brings toggles and graphics into line with what the window shows. It does nothing without a
    // bound image, and force redraws everything even if the colour mode is unchanged.
    Editor& e = ed();
    if (!e.bound) return;
    read_display();
    if (!e.allMode) {
        for (int i = 0; i < 5; ++i) e.waveToggles[i] = i == e.dw;
        WMUpdateGroup(16);
    }
    // Remembering the section limits this to one redraw of the template per change of the
    // displayed section, however many events arrive.
    if (e.templ && e.displayed != e.lastTemplateSection) {
        for (Polygon* p = e.templHead; p; p = p->next) {
            remove_graphics(p);
            draw_shape(p, 5, -1);
        }
        e.lastTemplateSection = e.displayed;
    }
    int mode = IWRtColorMode(1);
    // Polygon colours depend on the colour mode, so a change redraws the template, the whole set
    // and the current polygon. The mode is stored last, which keeps the next call from repeating
    // the work.
    if (mode != e.lastColourMode || force) {
        WMInstallWaitCursor(nullptr);
        for (Polygon* p = e.templHead; p; p = p->next) {
            remove_graphics(p);
            if (e.templ) draw_shape(p, 5, -1);
        }
        if (e.list.heads) polygon_display_all(e.list.heads, e.list.sections);
        redisplay_first_section();
        redraw_current();
        redisplay();
        WMResetCursor(nullptr);
        e.lastColourMode = mode;
    }
}

// Only client messages carry a code, in the sixth short of their data; other events count as 0 and
// are treated as a display change. The shared range then follows the displayed section, with
// wavelength 0 in all-wavelength mode.
void window_event_cb(void*, XEvent* event) {
    Editor& e = ed();
    int code = event && event->type == ClientMessage ? event->xclient.data.s[5] : 0;
    if (code == 681) {
        // The window is closing: leave the set as any user does, then end.
        release_on_quit();
        std::exit(0);
    }
    SetLock lock;
    if (!lock) return;
    display_change_update(0);
    Range& r = range();
    r.z = e.dz;
    r.w = e.allMode ? 0 : e.dw;
    r.t = e.dt;
    WMUpdateGroup(1);
}

// Values 0 to 4 are the wavelength buttons and 5 is the all-wavelengths switch. Without a bound
// image the switch is put back to off.
void active_wave_cb(int which) {
    Editor& e = ed();
    if (!e.bound) {
        e.allMode = 0;
        WMUpdateGroup(16);
        return;
    }
    if (which == 5) {
        for (int i = 0; i < 5; ++i) {
            // In all-wavelength mode the toggles of existing wavelengths light up and the buttons
            // are disabled: 3 wavelengths give 1 1 1 0 0. Otherwise only the displayed wavelength
            // is lit.
            e.waveToggles[i] = e.allMode ? i < e.nw : i == e.dw;
            if (e.waveButtons[i]) WMSetSensitiveField(e.waveButtons[i], !e.allMode);
        }
        WMUpdateGroup(16);
        return;
    }
    // A button that has just been turned off needs no action; only one being turned on selects a
    // wavelength.
    if (which < 0 || which > 4 || !e.waveToggles[which]) return;
    if (which < e.nw) {
        IWAlDisSec_ZWT(1, e.dz, which, e.dt);
        redisplay();
        // The toggles are independent, so the others are cleared by hand to make them act as a
        // single choice.
        for (int i = 0; i < 5; ++i)
            if (i != which) e.waveToggles[i] = 0;
    } else {
        WMConfirmError("Wave %d doesn't exist", which + 1);
        e.waveToggles[which] = 0;
    }
    WMUpdateGroup(16);
    SetLock lock;
    if (lock) display_change_update(0);
}

// Draws section 0 afresh, first setting the Z of its points to the section's own. The old graphics
// are removed before the points change. It needs a set with at least one section.
void redisplay_first_section() {
    Editor& e = ed();
    if (!e.list.heads || e.list.sections < 1) return;
    polygon_undisplay_section(e.list.heads, 0);
    int z, w, t;
    polygon_section_zwt(0, &z, &w, &t);
    for (Polygon* p = e.list.heads[0]; p; p = p->next)
        for (int i = 0; i < p->pointCount; ++i) p->points[i].z = float(z);
    polygon_display_section(0, w, e.list.heads);
    polygon_display_section_all_wavelengths(0, e.list.heads);
}

void options_menu_cb(int entry) {
    Editor& e = ed();
    SetLock lock;
    if (!lock) return;
    switch (entry) {
        case 0:
            if (e.list.heads) {
                // Each section's polygons are redrawn in the colour of their own wavelength. The
                // graphic ids are recorded with add_id on the polygon, and a polygon without
                // points is skipped because the call takes the address of its first point.
                if (e.showAllWaves) {
                    for (int s = 0; s < e.list.sections; ++s) {
                        if (!e.list.heads[s]) continue;
                        polygon_undisplay_section(e.list.heads, s);
                        int z, w, t;
                        polygon_section_zwt(s, &z, &w, &t);
                        int colour = polygon_wavelength_colour(w);
                        for (Polygon* p = e.list.heads[s]; p; p = p->next)
                            if (p->pointCount > 0)
                                add_id(p, IWGrAddPoly5D(1, &p->points[0].x, p->pointCount, -1, t, 1,
                                                        colour));
                    }
                    redisplay();
                } else {
                    polygon_display_all(e.list.heads, e.list.sections);
                }
            }
            for (Polygon* p = e.templHead; p; p = p->next) {
                remove_graphics(p);
                if (e.templ) draw_shape(p, 5, -1);
            }
            redisplay_first_section();
            redisplay();
            break;
        case 1:
            // The label setting is changed before the redraw so that the whole set is drawn with
            // it.
            polygon_set_labels(e.showNumbers);
            if (e.list.heads) polygon_display_all(e.list.heads, e.list.sections);
            redraw_current();
            redisplay();
            break;
        case 3:
            guide_dialog();
            break;
        case 5:
            e.tool = 3;
            WMUpdateGroup(1);
            select_tool(-2);
            break;
        default:
            break;
    }
}

// Holds the lock for the whole command and does nothing if it cannot get it. Entry numbers without
// a case are ignored.
void edit_menu_cb(int entry) {
    SetLock lock;
    if (!lock) return;
    static const char* kRefused = "You must have a closed\n(non-Template) polygon selected...";
    switch (entry) {
        case 0:
            undo();
            break;
        case 2:
            // Cut is a copy followed by a delete. If the copy is refused, the break comes before
            // the delete, so no polygon is lost without being available to paste.
            if (!copy_for_pasting()) {
                WMShowWarning("%s", kRefused);
                break;
            }
            delete_current();
            redisplay();
            break;
        case 3:
            if (!copy_for_pasting()) WMShowWarning("%s", kRefused);
            break;
        case 4:
            if (!paste_polygon()) WMShowWarning("%s", "No polygon has been copied...");
            break;
        case 6:
            delete_current();
            redisplay();
            break;
        case 7:
            delete_selected_point();
            break;
        case 8:
            delete_range_dialog();
            break;
        case 9:
            delete_all();
            break;
        case 12:
            propagate_dialog();
            break;
        case 15:
            smooth(false);
            break;
        case 16:
            smooth(true);
            break;
        default:
            break;
    }
}

}  // namespace roisketch
