// The Flashtrace design: event defaults, the point sets, line and polygon
// regions and their fills, deletions, the modified state and the log note of
// the bleach points.

#include "kinetics/pk_design.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "camera/acq_commands.h"
#include "kinetics/pk_scan.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "core/image_files.h"
#include "core/image_logs.h"
#include "core/experiment_hooks.h"
#include "formkit/formkit.h"
#include "imwin/session.h"
#include "core/macro_run_state.h"
#include "pk_design_internal.hpp"
#include "controller_client/laser_module_messages.hpp"

// Keeps one design in static storage: its settings, an array of spots per point set and a list of
// line and polygon regions. Edits go to the active set, which active_set() reads from the current
// event, so an event must be made current before its spots are changed. Spots refer to their
// region by id, and a deleted spot keeps its slot with kind -1 so that the indexes of the others
// still hold. A polygon fill runs from vPKFillPolygon through the scan conversion to a callback
// that adds one spot per grid cell. The controller side reads the sets through installed
// callbacks.
PKPolygon** gsPKPolygonList = nullptr;

namespace {

// Room in the region list: one more than the regions allowed.
constexpr int kPolygonSlots = PK_MAX_POLYGONS + 1;

PKDesignSettings initial_design() {
    PKDesignSettings d{};
    d.exposure = 0.1f;
    std::snprintf(d.exposureText, sizeof d.exposureText, "%6.4f", 0.1);
    d.timeMark = 3;
    d.preImages = 3;
    d.postImages = 32;
    d.savedPostImages = 32;
    d.preInterval = 0.5f;
    d.postInterval = 1.0f;
    d.halfTime = 1.0f;
    d.imagingDuration = 120;
    d.segments = 4;
    d.repeats = 1;
    d.timeLapse = 10;
    d.patternSpacing = 20;
    d.showGraphics = 1;
    // Slot 0 is a real spot, so "nothing selected" has to be -1 and cannot be left to the zero
    // fill.
    d.selectedPoint = -1;
    return d;
}

PKDesignSettings design = initial_design();

PKEventPoint* sets[PK_NUM_SETS + 1] = {};
// Counts array slots, deleted spots included; iPKDefinedPoints gives the number of live ones.
int set_slots[PK_NUM_SETS] = {};
int num_polygons = 0;
// Ids start at 1 because 0 means "no region" in the selection, in fill_region and in a spot's
// region.
int next_polygon_id = 1;
int designer_built = 0;
PKEvent* designer_event = nullptr;
// The region whose fill is running.
int fill_region = 0;

// Without an event, or with a set number out of range, this falls back to set 0, so callers index
// the set arrays with the result unchecked.
int active_set() {
    const int s = design.event ? design.event->activeSet : 0;
    return s >= 0 && s < PK_NUM_SETS ? s : 0;
}

void copy_text(char* to, size_t size, const char* from) {
    std::snprintf(to, size, "%s", from ? from : "");
}

// A negative active laser becomes laser 0. The duration changes only when the query returns 0;
// otherwise the event keeps the one it had, which is zero for a new event.
void init_event_laser(PKEvent* e) {
    int laser = iPKControlGetActiveLaser();
    if (laser < 0) laser = 0;
    e->laser = laser;
    copy_text(e->laserName, sizeof e->laserName, PKLaserShortName(laser));
    float seconds = 0;
    if (PKControlGetLaserDuration(laser, &seconds) == 0) e->duration = seconds;
}

const char* filter_name(char** names, int count, int index) {
    return names && index >= 0 && index < count && names[index] ? names[index] : "";
}

// Releases memory only. vPKDeleteAllPoints takes the spots off the display first, because their
// graphics data is gone after this.
void free_point_set(int set) {
    for (int i = 0; i < set_slots[set]; i++) std::free(sets[set][i].graphics);
    std::free(sets[set]);
    sets[set] = nullptr;
    set_slots[set] = 0;
}

int polygon_index(int id) {
    for (int i = 0; i < num_polygons; i++)
        if (gsPKPolygonList[i]->id == id) return i;
    return -1;
}

// Marks every spot of the active set that belongs to `region` deleted and
// removes its graphics; the number marked.
int delete_region_points(int region) {
    const int set = active_set();
    int deleted = 0;
    for (int i = 0; i < set_slots[set]; i++) {
        PKEventPoint& p = sets[set][i];
        // Spots already deleted are skipped, so the count covers only what this call changed;
        // vPKDeleteSelectedPolygon decides by it whether to free the region and mark the design
        // modified.
        if (p.region != region || p.kind == -1) continue;
        pkdraw::remove_point(p);
        p.kind = -1;
        deleted++;
    }
    return deleted;
}

// Lists are numbered from 1, so list 1 is set 0. An unknown list or an empty set gives NULL with 0
// slots. The slots include deleted spots, so a reader has to look at kind.
const PKEventPoint* source_entries(int list, int* slots) {
    const int set = list - 1;
    *slots = set >= 0 && set < PK_NUM_SETS ? set_slots[set] : 0;
    return *slots > 0 ? sets[set] : nullptr;
}

// The designer's sets become the event lists the controller gets.
void install_event_lists() {
    // Static because its address is handed over and has to outlive this call. The callbacks look
    // at the design each time they run, so a change of event or active set needs no new
    // installation; the last one adds 1 to match the numbering in source_entries.
    static const PKEventListSource source = {
        source_entries,
        [] { return design.event ? design.event->motion : -1; },
        [] { return int(design.modified); },
        [] { return active_set() + 1; },
    };
    vSetPKEventListSource(&source);
}

}  // namespace

namespace pkdraw {

void abandon_line_point() {
    if (!design.linePending) return;
    const int set = active_set();
    // The first point of a pending line is taken to be the last slot of the active set, so nothing
    // may be appended between that click and this call.
    if (set_slots[set] > 0) {
        PKEventPoint& p = sets[set][set_slots[set] - 1];
        remove_point(p);
        p.kind = -1;
    }
    display_window("abandon_PK_line_first_point");
    design.linePending = 0;
}

void abandon_open_polygon() {
    for (int i = 0; i < num_polygons; i++)
        if (!gsPKPolygonList[i]->closed) {
            // Freeing closes the gap in the list and may release the list itself, so the walk ends
            // here instead of going on with a shifted index.
            vPKFreePolygon(gsPKPolygonList[i]->id);
            return;
        }
}

PKPolygon* open_polygon() {
    for (int i = 0; i < num_polygons; i++)
        if (!gsPKPolygonList[i]->closed) return gsPKPolygonList[i];
    return nullptr;
}

bool sets_exist() {
    for (int s = 0; s < PK_NUM_SETS; s++)
        if (sets[s]) return true;
    return false;
}

int active_set_index() {
    return active_set();
}

void set_current_event(PKEvent* event) {
    design.event = event;
}

}  // namespace pkdraw

extern "C" {

int iPKNumPolygons(void) {
    return num_polygons;
}

PKPolygon* psPKFindPolygon(int id) {
    const int i = polygon_index(id);
    return i < 0 ? nullptr : gsPKPolygonList[i];
}

PKEvent* psPKDesignerEvent(void) {
    return designer_event;
}

PKDesignSettings* psPKDesign(void) {
    return &design;
}

int iPKDesignerBuilt(void) {
    return designer_built;
}

void vPKSetDesignerBuilt(int built) {
    designer_built = built;
}

// The new event becomes the current one at once, so later edits go to its active set. Only the
// first event that is not hosted is remembered as the designer's. The zero fill supplies pattern,
// motion and active set 0; when memory runs out, the current event stays as it was.
PKEvent* psNewPKEvent(int hosted) {
    auto* e = static_cast<PKEvent*>(std::calloc(1, sizeof(PKEvent)));
    if (!e) return nullptr;
    init_event_laser(e);
    copy_text(e->patternText, sizeof e->patternText, "Use Current Center Point");
    e->numEvents = 1;
    copy_text(e->motionText, sizeof e->motionText, "Optimize for Position");
    e->hosted = hosted;
    if (!hosted && !designer_event) designer_event = e;
    design.event = e;
    install_event_lists();
    return e;
}

// Resets the current event, creating one if there is none, and takes channel, filters and shutters
// from the camera record. Without that record the indexes become 0 and the filter names empty.
// Points and regions are left alone.
void vPKSetDesignDefaults(void) {
    if (!design.event) psNewPKEvent(0);
    PKEvent* e = design.event;
    if (!e) return;
    init_event_laser(e);
    e->pattern = 0;
    copy_text(e->patternText, sizeof e->patternText, "Use Current Center Point");
    e->activeSet = 0;
    e->numEvents = 1;
    e->motion = 0;
    copy_text(e->motionText, sizeof e->motionText, "Optimize for Position");

    design.exposure = 0.1f;
    std::snprintf(design.exposureText, sizeof design.exposureText, "%6.4f", 0.1);

    const CCDStruct* r = ccdstruct;
    const int channel = r ? iGetCurrentAcqMode() : 0;
    design.exIndex = channel;
    const int filters = r ? r->nexfilter : 0;
    // Channels numbered past the excitation filters are lasers: with 6 filters, channel 8 is laser
    // 2. Its name is built from the wavelength, so 488 gives "488Laser", which just fills the 8
    // characters kept.
    if (channel >= filters && r) {
        float wavelength = 0;
        PKControlGetLaserInfo(channel - filters, nullptr, nullptr, &wavelength, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr);
        const std::string name = pk::format("%.3dLaser", int(wavelength));
        copy_text(design.exName, sizeof design.exName, name.substr(0, 8).c_str());
    } else {
        copy_text(design.exName, sizeof design.exName,
                  r ? filter_name(r->exfiltername, r->nexfilter, channel) : "");
    }
    design.emIndex = r ? r->actemfilter : 0;
    copy_text(design.emName, sizeof design.emName,
              r ? filter_name(r->emfiltername, r->nemfilter, r->actemfilter) : "");
    design.ndIndex = r ? r->actndfilter : 0;
    copy_text(design.ndName, sizeof design.ndName,
              r ? filter_name(r->ndfiltername, r->nndfilter, r->actndfilter) : "");

    const AcqMode* mode =
        sAcqMode && channel >= 0 && channel < iGetAcqModeCount() ? sAcqMode[channel] : nullptr;
    for (int i = 0; i < PK_MAX_SHUTTERS; i++) {
        design.exShutters[i] = 0;
        design.emShutters[i] = 0;
    }
    if (mode && r) {
        // The count is held to the smallest of the record's number and the two array sizes, since
        // the loop indexes both the design's and the mode's arrays. When several shutters are
        // open, the name kept is that of the last one.
        const int nex = std::min({r->iNumExShutters, PK_MAX_SHUTTERS, ACQ_MODE_MAX_SHUTTERS});
        for (int i = 0; i < nex; i++) {
            design.exShutters[i] = mode->illuminationShutters[i] ? 1 : 0;
            if (design.exShutters[i] && r->cExSysNames)
                copy_text(design.exShutterName, sizeof design.exShutterName, r->cExSysNames[i]);
        }
        const int nem = std::min({r->iNumEmShutters, PK_MAX_SHUTTERS, ACQ_MODE_MAX_SHUTTERS});
        for (int i = 0; i < nem; i++) {
            design.emShutters[i] = mode->cameraShutters[i] ? 1 : 0;
            if (design.emShutters[i] && r->cEmSysNames)
                copy_text(design.emShutterName, sizeof design.emShutterName, r->cEmSysNames[i]);
        }
    }

    design.preImages = 3;
    design.imagesBetween = 0;
    design.timeMark = 3;
    design.timeCourseStyle = 0;
    design.halfTime = 1.0f;
    design.preInterval = 1.0f;
    design.postInterval = 1.0f;
    design.imagingDuration = 120;
    design.postImages = 32;
    design.savedPostImages = 32;
    design.segments = 4;
    design.repeats = 1;
    design.timeLapse = 10;
    // Comes after the assignments so that the design ends up marked unmodified with its default
    // values.
    vPKMarkModified(e, 0);
    if (designer_built) WMUpdateGroup(512);
}

// A hosted event passes its state to the experiment dialog and leaves design.modified untouched.
// For other events the first call that finds a default macro file also builds the design's own
// macro path, which later calls keep.
void vPKMarkModified(PKEvent* event, int modified) {
    if (event && event->hosted) {
        vExpMarkDesignModified(modified);
        return;
    }
    const char* current = ccdstruct ? ccdstruct->gcDefaultMacroFile : "";
    if (design.macroPath || current[0]) {
        if (!design.macroPath) {
            const char* dir = IWGetConfig("LV_MACRO");
            if (!dir || !dir[0]) dir = std::getenv("HOME");
            std::string path = std::string(dir ? dir : "") + "/" + design.experimentName + ".exp";
            if (path.size() > 255) path.resize(255);
            design.macroPath = strdup(path.c_str());
            // While a macro is running, its default file name and the experiment type are left as
            // they are; only the design's path is set.
            if (!iGetMacroRunning() && ccdstruct) {
                copy_text(ccdstruct->gcDefaultMacroFile, sizeof ccdstruct->gcDefaultMacroFile,
                          design.macroPath);
                vExpSetExperimentType(kExperimentFlashtrace);
            }
        }
    }
    vExpUpdateExperimentDialogTitle(modified);
    design.modified = modified;
}

// The pointer holds only until the next spot is added, because the array may move when it grows.
// An invalid or empty set gives NULL, and slots may be NULL when the count is not wanted.
PKEventPoint* psPKGetSet(int set, int* slots) {
    if (set < 0 || set >= PK_NUM_SETS) {
        if (slots) *slots = 0;
        return nullptr;
    }
    if (slots) *slots = set_slots[set];
    return set_slots[set] > 0 ? sets[set] : nullptr;
}

int iPKDefinedPoints(int set) {
    int slots = 0, n = 0;
    const PKEventPoint* p = psPKGetSet(set, &slots);
    for (int i = 0; i < slots; i++)
        if (p[i].kind == 1) n++;
    return n;
}

void vPKAppendSpot(float x, float y) {
    const int set = active_set();
    auto* grown = static_cast<PKEventPoint*>(
        std::realloc(sets[set], sizeof(PKEventPoint) * size_t(set_slots[set] + 1)));
    // After a failed realloc the old array is still valid and the slot count is unchanged, so the
    // set stays as it was.
    if (!grown) return;
    sets[set] = grown;
    PKEventPoint& p = grown[set_slots[set]];
    // The memory gained by realloc is uninitialised; clearing the slot gives the spot no graphics
    // and region 0 before its fields are set.
    p = PKEventPoint{};
    const float um = fGetPixelSizeUm();
    p.x = x, p.y = y;
    p.xum = x * um, p.yum = y * um;
    p.kind = 1;
    p.set = set;
    if (pk::debug_on()) {
        std::printf("PKPoint Point raw is %f, %f\n", double(x), double(y));
        std::printf("PKPoint Point in relative-to-center: %f, %f\n", double(p.xum), double(p.yum));
    }
    set_slots[set]++;
    install_event_lists();
}

// Appends the spot and moves the selection to it: with 3 slots in use the new spot is slot 3 and
// becomes the selected one. A selected region other than the spot's own is redrawn unselected.
// Callers adding many spots pass redisplay 0 to put off the display update.
void vPKAddPoint(float x, float y, int region, int redisplay) {
    const int set = active_set();
    vPKAppendSpot(x, y);
    if (set_slots[set] == 0) return;
    PKEventPoint& p = sets[set][set_slots[set] - 1];
    p.region = region;
    if (design.selectedRegion && region != design.selectedRegion) {
        if (PKPolygon* old = psPKFindPolygon(design.selectedRegion)) {
            pkdraw::remove_polygon(*old);
            pkdraw::draw_polygon(old->set, *old, 0);
        }
        design.selectedRegion = 0;
    }
    if (design.selectedPoint >= 0 && design.selectedPoint < set_slots[set] - 1) {
        const int old = design.selectedPoint;
        // Cleared before the redraw, so that while the old spot is drawn the design has no
        // selected spot.
        design.selectedPoint = -1;
        pkdraw::redraw_spot(set, old);
    }
    design.selectedPoint = set_slots[set] - 1;
    pkdraw::redraw_spot(set, design.selectedPoint);
    if (redisplay) pkdraw::show_point_graphics();
    if (designer_built) vPKMarkModified(design.event, 1);
}

// The list owns the region, which starts open and without vertices and belongs to the set active
// now. Ids are not reused when a region is freed, so an old id finds nothing instead of another
// region.
PKPolygon* psPKNewPolygon(int kind) {
    if (num_polygons >= PK_MAX_POLYGONS) {
        pk::warning(pk::format("No more than %d polygons can be used", PK_MAX_POLYGONS));
        return nullptr;
    }
    if (!gsPKPolygonList) {
        gsPKPolygonList = static_cast<PKPolygon**>(std::calloc(kPolygonSlots, sizeof(PKPolygon*)));
        if (!gsPKPolygonList) return nullptr;
    }
    auto* g = static_cast<PKPolygon*>(std::calloc(1, sizeof(PKPolygon)));
    if (!g) return nullptr;
    g->id = next_polygon_id++;
    g->kind = kind;
    g->set = active_set();
    gsPKPolygonList[num_polygons++] = g;
    return g;
}

void vPKAddPolygonVertex(PKPolygon* g, float x, float y) {
    if (!g) return;
    const size_t n = size_t(g->numVertices) + 1;
    auto* v = static_cast<float*>(std::realloc(g->vertices, n * 3 * sizeof(float)));
    auto* ids = static_cast<uint32_t*>(std::realloc(g->graphics, n * sizeof(uint32_t)));
    // Each block that was obtained is stored even if the other failed, because realloc may already
    // have released the old one. The vertex count then stays unchanged, leaving one array merely
    // larger than needed.
    if (v) g->vertices = v;
    if (ids) g->graphics = ids;
    if (!v || !ids) return;
    v[(n - 1) * 3] = x, v[(n - 1) * 3 + 1] = y, v[(n - 1) * 3 + 2] = 0;
    ids[n - 1] = 0;
    g->numVertices = int(n);
    g->numGraphics = uint32_t(n);
}

// Places spots every spacing along the line and drops the remainder: from (0,0) to (50,0) with
// spacing 20, n is 2 and the spots lie at x 20 and 40. A line shorter than one spacing adds
// nothing and returns 0. Without a region a new closed one is made around the line; with one, only
// its spots are added again.
int iPKAddLineRegion(PKPolygon* region, float x0, float y0, float x1, float y1, float spacing) {
    const double a = std::atan2(double(y1 - y0), double(x1 - x0));
    const double ux = std::cos(a), uy = std::sin(a);
    const double length = std::hypot(double(x1 - x0), double(y1 - y0));
    const int n = spacing > 0 ? int(length / spacing) : 0;
    if (n < 1) return 0;
    PKPolygon* g = region;
    if (!g) {
        g = psPKNewPolygon(1);
        if (!g) return 0;
        g->lineStart[0] = x0, g->lineStart[1] = y0;
        g->lineEnd[0] = x1, g->lineEnd[1] = y1;
        g->closed = 1;
        // The outline runs 9 pixels past the first and last spot and 9 to each side. In the
        // example above d is 2*20+9 = 49, so it spans x -9 to 49 and y -9 to 9, with the first
        // corner repeated to close it.
        const double vx = -uy, vy = ux, d = n * double(spacing) + 9;
        const double corners[5][2] = {
            {x0 - 9 * ux - 9 * vx, y0 - 9 * uy - 9 * vy},
            {x0 + d * ux - 9 * vx, y0 + d * uy - 9 * vy},
            {x0 + d * ux + 9 * vx, y0 + d * uy + 9 * vy},
            {x0 - 9 * ux + 9 * vx, y0 - 9 * uy + 9 * vy},
            {x0 - 9 * ux - 9 * vx, y0 - 9 * uy - 9 * vy},
        };
        for (const auto& c : corners) vPKAddPolygonVertex(g, float(c[0]), float(c[1]));
        pkdraw::draw_polygon(g->set, *g, 1);
    } else {
        // A rebuild adds the start spot too, because vPKRegeneratePatterns has just marked the
        // region's spots deleted. For a new region this function adds no spot at the start.
        vPKAddPoint(x0, y0, g->id, 0);
    }
    for (int k = 1; k <= n; k++)
        vPKAddPoint(float(x0 + k * spacing * ux), float(y0 + k * spacing * uy), g->id, k == n);
    return g->id;
}

}  // extern "C"

namespace {

// The scan conversion's state (one run at a time on the X thread).
struct ActiveEdge {
    double x, dx;
    int index;
};
// qsort hands its comparison function no context, so the vertices are reached through these
// variables, which have to be set before the first sort.
const double* scan_points = nullptr;
int scan_count = 0;

double px(int i) {
    return scan_points[2 * i];
}
double py(int i) {
    return scan_points[2 * i + 1];
}

int compare_ind(const void* a, const void* b) {
    const double ya = py(*static_cast<const int*>(a)), yb = py(*static_cast<const int*>(b));
    return ya <= yb ? -1 : 1;
}

int compare_active(const void* a, const void* b) {
    return static_cast<const ActiveEdge*>(a)->x <= static_cast<const ActiveEdge*>(b)->x ? -1 : 1;
}

}  // namespace

extern "C" {

// Walks the rows from the lowest y up, keeping a list of the edges that cross the current row's
// centre, and reports the cells whose centres lie inside. For the square (0,0), (4,0), (4,4),
// (0,4) the rows are 0 to 3 and each gives the span 0 to 3. Edge i joins vertex i to the next one,
// the last edge returning to vertex 0. The window clips rows and spans.
void vPolyScanConcave(int count, const double* points, const int window[4],
                      void (*span)(int y, int xl, int xr)) {
    if (count < 1 || !points || !window || !span) return;
    auto* ind = static_cast<int*>(std::malloc(sizeof(int) * size_t(count)));
    auto* active = static_cast<ActiveEdge*>(std::malloc(sizeof(ActiveEdge) * size_t(count)));
    if (!ind || !active) {
        std::fputs(" Assert failed: x\n", stderr);
        std::free(ind);
        std::free(active);
        return;
    }
    scan_points = points;
    scan_count = count;
    int nact = 0;
    auto remove_edge = [&](int i) {
        int j = 0;
        while (j < nact && active[j].index != i) j++;
        // An edge that never crossed a row centre, such as a horizontal one, was not inserted, so
        // not finding it is normal.
        if (j >= nact) return;
        nact--;
        std::memmove(&active[j], &active[j + 1], sizeof(ActiveEdge) * size_t(nact - j));
    };
    auto insert_edge = [&](int i, int y) {
        const int j = i < count - 1 ? i + 1 : 0;
        const int p = py(i) < py(j) ? i : j, q = py(i) < py(j) ? j : i;
        // The divisor cannot be zero: an edge is inserted only when one end is at or below y + 0.5
        // and the other above it.
        const double dx = (px(q) - px(p)) / (py(q) - py(p));
        active[nact].dx = dx;
        active[nact].x = dx * (y + 0.5 - py(p)) + px(p);
        active[nact].index = i;
        nact++;
    };
    for (int k = 0; k < count; k++) ind[k] = k;
    std::qsort(ind, size_t(count), sizeof ind[0], compare_ind);
    int k = 0;
    const int y0 = std::max(window[1], int(std::ceil(py(ind[0]) - 0.5)));
    const int y1 = std::min(window[3], int(std::floor(py(ind[count - 1]) - 0.5)));
    for (int y = y0; y <= y1; y++) {
        for (; k < count && py(ind[k]) <= y + 0.5; k++) {
            const int i = ind[k];
            int j = i > 0 ? i - 1 : count - 1;
            if (py(j) <= y - 0.5)
                remove_edge(j);
            else if (py(j) > y + 0.5)
                insert_edge(j, y);
            j = i < count - 1 ? i + 1 : 0;
            if (py(j) <= y - 0.5)
                remove_edge(i);
            else if (py(j) > y + 0.5)
                insert_edge(i, y);
        }
        // Sorted again on every row, since new edges are put at the end and edges that cross each
        // other change places.
        std::qsort(active, size_t(nact), sizeof active[0], compare_active);
        // Crossings are taken in pairs, inside between the first and second and outside between
        // the second and third. This is what leaves the notches of a concave outline empty.
        for (int j = 0; j + 1 < nact; j += 2) {
            const int xl = std::max(window[0], int(std::ceil(active[j].x - 0.5)));
            const int xr = std::min(window[2], int(std::floor(active[j + 1].x - 0.5)));
            if (xl <= xr) span(y, xl, xr);
            active[j].x += active[j].dx;
            active[j + 1].x += active[j + 1].dx;
        }
    }
    std::free(ind);
    std::free(active);
    scan_points = nullptr;
    scan_count = 0;
}

// Turns grid cells back into image positions at the cell centres: with spacing 20, cell 3 gives
// (3+0.5)*20 = 70. The callback gets only the row and span, so the region id comes from
// fill_region.
void pk_poly_scan_results_cb(int y, int xl, int xr) {
    const float s = design.patternSpacing;
    for (int x = xl; x <= xr; x++) vPKAddPoint((x + 0.5f) * s, (y + 0.5f) * s, fill_region, 0);
}

// Works on a grid with one cell per spacing, so that each cell found becomes one spot. A square
// from 20 to 100 with spacing 20 becomes 1 to 5 on the grid, and its cells 1 to 4 give spots at
// 30, 50, 70 and 90 each way. An open region is ignored, and one with too many vertices is refused
// with a warning.
void vPKFillPolygon(PKPolygon* g) {
    if (!g || !g->closed || g->numVertices < 1) return;
    if (g->numVertices > PK_MAX_POLYGON_VERTICES) {
        pk::warning(pk::format("Can only handle polygons with less than %d vertices",
                               PK_MAX_POLYGON_VERTICES));
        return;
    }
    const double s = design.patternSpacing;
    std::vector<double> grid(size_t(g->numVertices) * 2);
    double lo[2] = {DBL_MAX, DBL_MAX}, hi[2] = {-DBL_MAX, -DBL_MAX};
    for (int i = 0; i < g->numVertices; i++)
        for (int c = 0; c < 2; c++) {
            const double v = g->vertices[i * 3 + c] / s;
            grid[size_t(i) * 2 + c] = v;
            lo[c] = std::min(lo[c], v);
            hi[c] = std::max(hi[c], v);
        }
    const int window[4] = {int(lo[0]), int(lo[1]), int(hi[0]), int(hi[1])};
    fill_region = g->id;
    vPolyScanConcave(g->numVertices, grid.data(), window, pk_poly_scan_results_cb);
    fill_region = 0;
    // The callback adds its spots without a display update, so the window is refreshed once here.
    if (pkdraw::display_stream() > 0) pkdraw::display_window("generate_PK_polygon_points");
}

// Frees the region but not its spots, which callers delete themselves. Pointers to the region
// become invalid, later regions move down one place, and gsPKPolygonList is NULL once the last has
// gone. An unknown id does nothing.
void vPKFreePolygon(int id) {
    const int i = polygon_index(id);
    if (i < 0) return;
    PKPolygon* g = gsPKPolygonList[i];
    pkdraw::remove_polygon(*g);
    pkdraw::display_window("free_PK_polygon");
    std::free(g->vertices);
    std::free(g->graphics);
    std::free(g);
    for (int j = i; j + 1 < num_polygons; j++) gsPKPolygonList[j] = gsPKPolygonList[j + 1];
    gsPKPolygonList[--num_polygons] = nullptr;
    if (design.selectedRegion == id) design.selectedRegion = 0;
    // The list goes with its last region.
    if (num_polygons == 0) {
        std::free(gsPKPolygonList);
        gsPKPolygonList = nullptr;
    }
}

void vPKDeleteSelectedPoint(void) {
    // A pending line point goes first. If it was the selected spot, its kind is now -1 and the
    // test below ends the call.
    pkdraw::abandon_line_point();
    const int set = active_set();
    const int sel = design.selectedPoint;
    if (sel < 0 || sel >= set_slots[set] || sets[set][sel].kind != 1) return;
    PKEventPoint& p = sets[set][sel];
    pkdraw::remove_point(p);
    p.kind = -1;
    pkdraw::show_point_graphics();
    design.selectedPoint = -1;
    vPKMarkModified(design.event, 1);
}

void vPKDeleteSelectedPolygon(void) {
    if (!design.selectedRegion || !pkdraw::sets_exist()) return;
    const int id = design.selectedRegion;
    const int deleted = delete_region_points(id);
    if (deleted > 0) {
        if (PKPolygon* g = psPKFindPolygon(id)) pkdraw::remove_polygon(*g);
        vPKFreePolygon(id);
    }
    design.selectedRegion = 0;
    pkdraw::display_window("delete_sel_PK_polygon");
    if (deleted > 0) vPKMarkModified(design.event, 1);
}

void vPKDeleteAllPoints(void) {
    // Asked before anything is touched, so declining also leaves a half-drawn line in place.
    if (!pk::question("Delete all Flashtrace Bleach Event\nPoints/Lines for the Active event set?"))
        return;
    pkdraw::abandon_line_point();
    const int set = active_set();
    for (int i = 0; i < set_slots[set]; i++) pkdraw::remove_point(sets[set][i]);
    // Unlike the other deletions this releases the slots, so the set's numbering starts again at 0
    // and the old selection has to be cleared.
    free_point_set(set);
    design.selectedPoint = -1;
    // Runs backwards because freeing a region moves the later ones down; walking forwards would
    // skip the one that follows.
    for (int i = num_polygons - 1; i >= 0; i--)
        if (gsPKPolygonList[i]->set == set) vPKFreePolygon(gsPKPolygonList[i]->id);
    pkdraw::display_window("delete_all_PK_points");
    vPKMarkModified(design.event, 1);
}

// Lays the spots of the active set's closed regions again with the present spacing. New spots go
// after the slots marked deleted, so a region of 16 spots rebuilt with 16 takes up 32 slots while
// iPKDefinedPoints still counts 16.
void vPKRegeneratePatterns(void) {
    const int set = active_set();
    // Ids first: a rebuild may not add regions, but the list is walked by id.
    std::vector<int> ids;
    for (int i = 0; i < num_polygons; i++)
        if (gsPKPolygonList[i]->closed && gsPKPolygonList[i]->set == set)
            ids.push_back(gsPKPolygonList[i]->id);
    for (int id : ids) {
        PKPolygon* g = psPKFindPolygon(id);
        if (!g) continue;
        delete_region_points(id);
        if (g->kind == 1)
            iPKAddLineRegion(g, g->lineStart[0], g->lineStart[1], g->lineEnd[0], g->lineEnd[1],
                             design.patternSpacing);
        else
            vPKFillPolygon(g);
    }
}

void vPKLogBleachPoints(void) {
    const double p = fGetPixelSizeUm();
    const int w = nx ? *nx : 0, h = ny ? *ny : 0;
    const int set = active_set();
    if (design.event && design.event->pattern == 1 && set_slots[set] > 0) {
        // A line per call: the log takes at most 500 characters at a time.
        iLogToCurrentFilef("Laser Bleach Event Points:");
        for (int i = 0; i < set_slots[set]; i++) {
            const PKEventPoint& q = sets[set][i];
            if (q.kind != 1) continue;
            // Spots are stored relative to the image centre; adding half the image size logs them
            // from its corner. With 512 pixels of 0.1 um, a spot at -5.6 is logged as 25.6 - 5.6 =
            // 20.00.
            iLogToCurrentFilef("\n  SPOT %.2f %.2f", q.xum + w * 0.5 * p, q.yum + h * 0.5 * p);
        }
        iLogToCurrentFilef("\n\n");
    } else {
        iLogToCurrentFilef("Laser Spot Location:\n   %.2f, %.2f\n\n", (w / 2) * p, (h / 2) * p);
    }
}

void vPKResetDesignForTesting(void) {
    for (int s = 0; s < PK_NUM_SETS; s++) free_point_set(s);
    while (num_polygons > 0) vPKFreePolygon(gsPKPolygonList[num_polygons - 1]->id);
    // The designer's event is often the current one too, which is freed below; the comparison
    // keeps it from being freed twice.
    if (designer_event && designer_event != design.event) std::free(designer_event);
    designer_event = nullptr;
    std::free(design.event);
    std::free(design.macroPath);
    // The assignment also drops the event and macro path pointers just freed, so it has to follow
    // them.
    design = initial_design();
    designer_built = 0;
    next_polygon_id = 1;
    vPKGraphResetForTesting();
}

}  // extern "C"
