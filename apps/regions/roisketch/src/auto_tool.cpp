// The automated tool: outlining an object around a click of the bound
// window, and the per-method parameter files.

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "autopoly.hpp"
#include "editor.hpp"
#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/imwin.h"
#include "imwin/window.h"
#include "regions/polygon.h"

namespace roisketch {

namespace {

// The method whose parameter file the current values belong to. It is -1 until the tool starts or
// a method is picked, and while it is negative nothing is saved.
int g_active_method = -1;

// An empty result makes auto_params_path fall back to a place under the home directory.
std::string params_folder() {
    const char* dir = IWGetUserConfigDirectory();
    return dir ? dir : "";
}

// The section (z, w, t) of stream 1 as floats.
bool read_plane(const int zwt[3], Plane& plane) {
    Editor& e = ed();
    plane.nx = e.nx;
    plane.ny = e.ny;
    plane.pixels.assign(size_t(e.nx) * size_t(e.ny), 0.0f);
    int con = 0;
    // The stream's conversion setting is kept in con, switched on for the read and put back
    // afterwards.
    IMRtCon(1, &con);
    IMAlCon(1, 1);
    // The && chain positions the stream before it reads, and skips both calls for an empty plane.
    // The outcome goes into ok instead of an early return, so the conversion setting is restored
    // after a failure too.
    bool ok = e.nx > 0 && e.ny > 0 && IMPosnZWT(1, zwt[0], zwt[1], zwt[2]) == 0 &&
              IMRdPas(1, plane.pixels.data(), e.nx, e.ny, 0, e.nx - 1, 0, e.ny - 1) == 0;
    IMAlCon(1, con);
    return ok;
}

// Section -1 stands for the template, which keeps its flag outside the per-section array. Other
// numbers outside that array give null, which join_new and drop both test for.
int* drawing_of(int section) {
    Editor& e = ed();
    if (section == -1) return &e.templDrawing;
    if (section < 0 || section >= int(e.drawing.size())) return nullptr;
    return &e.drawing[size_t(section)];
}

// A new record joined to the section's list as the shape being drawn.
Polygon* join_new(int section) {
    Editor& e = ed();
    Polygon** head = head_of(section);
    int* flag = drawing_of(section);
    if (!head || !flag) return nullptr;
    Polygon* p = polygon_alloc();
    if (p && section == -1 && !grow_points(p, 50)) {
        polygon_free(p);
        p = nullptr;
    }
    // A failed allocation and a failed growth of the template's points both end here, with nothing
    // joined to the list yet.
    if (!p) {
        WMConfirmError("%s", "Not enough shared memory to create new polygon");
        return nullptr;
    }
    p->closed = 1;
    // A shape still being drawn in this section is closed before the new record is appended and
    // takes over the drawing flag.
    if (*head && *flag) {
        close_current();
        redisplay();
    }
    append_to(p, section);
    *flag = 1;
    // The number is used up here. drop gives it back if the record turns out to be unusable.
    p->number = e.nextNumber++;
    return p;
}

// Makes the filled record the current one first, because close_current and smooth take no polygon
// argument. Smoothing is skipped if the closing left another record, or none, as the current one.
void finish(Polygon* poly, int select, int section) {
    Editor& e = ed();
    e.current = poly;
    e.currentSection = section;
    close_current();
    redisplay();
    if (auto_params().smooth && e.current == poly) smooth(true);
    if (select) {
        redraw_current();
        redisplay();
    }
}

// Undoes join_new for a record that did not become a usable outline. The number is copied first
// because the record is gone after polygon_free, and graphics and list links are removed while it
// still exists.
void drop(Polygon* poly, int section) {
    Editor& e = ed();
    int number = poly->number;
    remove_graphics(poly);
    unlink(poly, section);
    if (e.current == poly) e.current = nullptr;
    polygon_free(poly);
    // The number goes back only if it was the last one issued: dropping number 7 while nextNumber
    // is 8 makes 7 the next number again. An older number stays used, so later shapes keep theirs.
    if (e.nextNumber - 1 == number) --e.nextNumber;
    if (int* flag = drawing_of(section)) *flag = 0;
}

// Appends the points at depth z and keeps one slot of the capacity spare: with a capacity of 50,
// the record grows to 100 when pointCount is 49. If growth fails, the points already written stay
// and are counted.
bool put_points(Polygon* poly, const std::vector<FloatPoint>& points, float z) {
    for (const FloatPoint& v : points) {
        if (poly->pointCount >= poly->capacity - 1 && !grow_points(poly, poly->capacity + 50))
            return false;
        poly->points[poly->pointCount++] = {v.x, v.y, z};
    }
    return true;
}

// Method 4: follows the object's edge with trace_edge and turns the result into a polygon. The
// record is allocated only after an edge was found, so a miss leaves the section's list untouched.
void trace_polygon_edge(int x, int y, const int zwt[3], int select, int section,
                        const Plane& plane) {
    const AutoPolyParams& p = auto_params();
    TracedOutline outline = trace_edge(plane, x, y, zwt[0], p);
    if (!outline.edge) {
        std::printf("couldn't find edge\n");
        std::fflush(stdout);
        return;
    }
    Polygon* poly = join_new(section);
    if (!poly) return;
    put_points(poly, outline.vertices, section == -1 ? -1.0f : float(zwt[0]));
    // The walk takes about as many steps as p.points or more, but positions it has already visited
    // are not stored. Too few vertices therefore mean that it ran over its own track or lost
    // points in the clean-up, and the record is taken out again.
    if (poly->pointCount < p.points) {
        drop(poly, section);
        WMPostInfo("Didn't find a polygon\nusing the current parameters", 3);
        return;
    }
    // Thinning gets the zoom of the window, with 1 in place of a zoom that is not positive.
    float zoom = IWRtZoom(1);
    thin_polygon_points(poly, zoom > 0 ? zoom : 1);
    finish(poly, select, section);
}

}  // namespace

// The one set of parameters shared by the tracing code and the panel. It is a function static, so
// the field addresses handed to the panel's widgets stay valid until the program ends.
AutoPolyParams& auto_params() {
    static AutoPolyParams params;
    return params;
}

int save_auto_poly_params(int method) {
    return write_auto_params(auto_params_path(method, params_folder()), auto_params()) ? 1 : 0;
}

// The group refresh runs after a failed read as well, so the panel shows whatever the parameters
// now hold. If the file can't be opened they keep their former values.
int load_auto_poly_params(int method) {
    bool ok = read_auto_params(auto_params_path(method, params_folder()), auto_params());
    WMUpdateGroup(128);
    return ok ? 1 : 0;
}

// The old method's values must be saved before the load overwrites them, since both methods share
// one parameter set. A method without a readable file starts with the values of the one before it.
void auto_method_changed(int method) {
    if (g_active_method >= 0 && g_active_method != method) save_auto_poly_params(g_active_method);
    g_active_method = method;
    auto_params().method = method;
    load_auto_poly_params(method);
}

// Resetting before the load matters for a short file: the parser writes just the fields it can
// read, and the others then keep their defaults.
void auto_params_start() {
    auto_params() = AutoPolyParams{};
    g_active_method = 0;
    if (!load_auto_poly_params(0)) auto_params() = AutoPolyParams{};
}

void auto_tool_left() {
    if (g_active_method >= 0) save_auto_poly_params(g_active_method);
}

int auto_active_method() {
    return g_active_method;
}

// Outlines the object around (x, y) and adds it to the section as a polygon. Method 4 walks along
// the edge, the others cast rays. With select set, the shape that was current is released first
// and the new one is redrawn as current at the end.
void auto_poly_at_point(int x, int y, const int zwt[3], int select, int section) {
    Editor& e = ed();
    const AutoPolyParams& p = auto_params();
    if (e.current) {
        save_undo();
        if (select) release_current();
    }
    Plane plane;
    if (!read_plane(zwt, plane)) return;
    if (p.method == 4) {
        trace_polygon_edge(x, y, zwt, select, section, plane);
        return;
    }
    RadialOutline outline = radial_outline(plane, x, y, zwt[0], p);
    // started is false when method 1 or 3 found no direction with an edge short of the maximum
    // reach. Nothing has been joined yet, so there is nothing to undo.
    if (!outline.started) {
        WMConfirmError("%s", "Unable To Find Object With Current Parameters");
        return;
    }
    Polygon* poly = join_new(section);
    if (!poly) return;
    std::vector<FloatPoint> points;
    for (const IntPoint& v : outline.vertices) points.push_back({float(v.x), float(v.y)});
    put_points(poly, points, section == -1 ? -1.0f : float(zwt[0]));
    // radial_outline leaves out repeated vertices, so many rays can end up as one or two points.
    // For methods 0 to 2 such a record is removed again.
    if (p.method <= 2 && poly->pointCount < 3) {
        drop(poly, section);
        return;
    }
    finish(poly, select, section);
}

namespace {

// The menu writes its choice here and not into the parameters, so auto_method_changed can save the
// old method's values before it switches.
int g_method_choice = 0;
Widget g_panel = nullptr;

void method_cb(void*) {
    auto_method_changed(g_method_choice);
}

// Declared ahead because source_field needs it; the definition comes with the propagation state
// below.
int* source_zwt();
void source_down(void*) {
    if (auto_source_section() > 0) set_auto_source_section(auto_source_section() - 1);
}
void source_up(void*) {
    if (auto_source_section() < ed().sections - 1)
        set_auto_source_section(auto_source_section() + 1);
}
// The field holds 1-based numbers and the library call takes 0-based ones, so 5, 1, 1 looks up
// plane 4 at wavelength 0 and time 0. If the lookup fails, the source section stays as it was.
void source_field(void*) {
    int* v = source_zwt();
    int s = 0;
    if (IMRtSecNum(1, v[0] - 1, v[1] - 1, v[2] - 1, &s) == 0) set_auto_source_section(s);
}
void do_section(void*) {
    auto_search_section();
}
void do_volume(void*) {
    auto_search_volume();
}

}  // namespace

Widget build_auto_panel() {
    AutoPolyParams& p = auto_params();
    // The limits are static because their addresses go to the widgets, which outlive this call.
    static int zero = 0, thousand = 1000, one = 1, forty = 40;
    g_panel = WMStartForm(1, "Auto Polygon Parameters");
    WMAddBoldLabel("Auto Polygon Parameters");
    WMNewRow();
    WMStartTable(9, 2, 0);
    // The position in this list is the method number, so the order must match the cases in search
    // and the test for method 4.
    static char* methods[] = {
        const_cast<char*>("Biggest Change"), const_cast<char*>("Percent Change"),
        const_cast<char*>("Rate of Change"), const_cast<char*>("Change From Center"),
        const_cast<char*>("Tracer % Change")};
    // The position is the sense: 0 looks for a rise, 1 for a drop and 2 for a change either way,
    // as change_measure reads it.
    static char* senses[] = {const_cast<char*>("% Higher"), const_cast<char*>("% Lower"),
                             const_cast<char*>("% High/Low")};
    WMAddInfoButton("Method", const_cast<char*>("RoiSketch method"));
    // The last argument puts the control in group 128, the group that WMUpdateGroup refreshes
    // after a load or a change of source section.
    WMAddOptionMenu(methods, 5, &g_method_choice, method_cb, nullptr, 0, 128);
    WMAddInfoButton("Change", const_cast<char*>("RoiSketch autothres"));
    WMStartForm(0, "change");
    WMAddOptionMenu(senses, 3, &p.sense, nullptr, nullptr, 0, 128);
    WMAddIntField(&p.percent, 1, 3, 5, &zero, &zero, &one, nullptr, nullptr, 0, 128);
    WMEndForm();
    struct Row {
        const char *label, *help;
        int* value;
        int *min, *max;
    } rows[] = {{"Number of Points", "RoiSketch numpoints", &p.points, &zero, &thousand},
                {"Step Size", "RoiSketch step_size", &p.step, &zero, &thousand},
                {"Sample Size", "RoiSketch sample", &p.sample, &one, &forty},
                {"Min Reach(pixels)", "RoiSketch min_reach", &p.minReach, &zero, &thousand},
                {"Max Reach(pixels)", "RoiSketch max_reach", &p.maxReach, &zero, &thousand},
                {"Max Length Diff", "RoiSketch max_diff", &p.maxDiff, &zero, &zero},
                {"Extend (pixels)", "RoiSketch extend", &p.extend, &zero, &zero}};
    for (const Row& r : rows) {
        WMAddInfoButton(r.label, const_cast<char*>(r.help));
        WMAddIntField(r.value, 1, 3, 5, r.min, r.max, &one, nullptr, nullptr, 0, 128);
    }
    WMEndTable();
    WMNewRow();
    WMAddToggleButton("Auto-Smooth", &p.smooth, nullptr, nullptr, 0, 128);
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMAddBoldLabel("Automatic Polygon Propagation");
    WMNewRow();
    static int limit_low = 0, limit_high = 1000;
    WMAddInfoButton("Use Section ZWT:", const_cast<char*>("RoiSketch auto_section"));
    WMAddArrowButton(1, source_down, nullptr);
    WMAddIntField(source_zwt(), 3, 8, 11, &limit_low, &limit_high, &one, source_field, nullptr, 0,
                  128);
    WMAddArrowButton(0, source_up, nullptr);
    WMNewRow();
    WMAddFuncButton("Do Current Section", do_section, nullptr, 0, 128);
    WMAddFuncButton("Do Whole Volume", do_volume, nullptr, 0, 128);
    WMEndForm();
    return g_panel;
}

void show_auto_panel(bool on) {
    if (!g_panel) return;
    if (on) {
        // The method can change while the panel is hidden, so the menu's own variable is brought
        // up to date before the refresh.
        g_method_choice = auto_params().method;
        WMUpdateGroup(128);
        XtManageChild(g_panel);
    } else {
        XtUnmanageChild(g_panel);
    }
}

bool auto_panel_shown() {
    return g_panel && XtIsManaged(g_panel);
}

// ---- propagation ----

namespace {

// The 0-based section whose polygons seed the propagation. set_auto_source_section keeps it in
// step with the 1-based triple shown in the panel.
int g_source = 0;
int g_source_zwt[3] = {1, 1, 1};  // shown 1-based

// Each polygon of the section gives one seed, its centroid, which serves as the click position in
// another section. A section without a list gives no seeds.
std::vector<std::pair<int, int>> seeds_of(int section) {
    std::vector<std::pair<int, int>> out;
    Polygon** head = head_of(section);
    for (Polygon* p = head ? *head : nullptr; p; p = p->next) {
        int x = 0, y = 0;
        polygon_centroid(p, &x, &y);
        out.emplace_back(x, y);
    }
    return out;
}

bool zwt_of(int section, int zwt[3]) {
    return IMRtZWTNum(1, &zwt[0], &zwt[1], &zwt[2], section) == 0;
}

// Seeds section s from `seeds`; true when its list then holds a polygon.
bool seed_section(int s, const std::vector<std::pair<int, int>>& seeds) {
    Editor& e = ed();
    int zwt[3];
    if (!zwt_of(s, zwt)) return false;
    std::printf("Checking section %d\n", s);
    std::fflush(stdout);
    // The section is forced while the seeds are outlined, and the setting goes back to -2 before
    // the result is looked at. Polygons that were in the section beforehand count for the result
    // as well.
    e.forcedSection = s;
    e.currentSection = s;
    for (auto [x, y] : seeds) auto_poly_at_point(x, y, zwt, 0, s);
    e.forcedSection = -2;
    Polygon** head = head_of(s);
    return head && *head;
}

}  // namespace

int auto_source_section() {
    return g_source;
}

namespace {
int* source_zwt() {
    return g_source_zwt;
}
}  // namespace

void set_auto_source_section(int section) {
    g_source = section;
    int zwt[3] = {0, 0, 0};
    // If the section can't be converted, the panel goes on showing the former position.
    if (zwt_of(section, zwt))
        for (int i = 0; i < 3; ++i) g_source_zwt[i] = zwt[i] + 1;
    WMUpdateGroup(128);
}

void auto_search_section() {
    Editor& e = ed();
    if (!e.bound) return;
    read_display();
    int target = e.displayed;
    // Searching the source itself would outline its own objects a second time.
    if (target == g_source) return;
    std::vector<std::pair<int, int>> seeds = seeds_of(g_source);
    if (seeds.empty()) return;
    int zwt[3] = {e.dz, e.dw, e.dt};
    SetLock lock;
    if (!lock) return;
    for (auto [x, y] : seeds) auto_poly_at_point(x, y, zwt, 1, target);
}

// The passes walk the Z planes of the source's wavelength and time point,
// whatever the section order.
void auto_search_volume() {
    Editor& e = ed();
    if (!e.bound) return;
    int zwt[3];
    if (!zwt_of(g_source, zwt)) return;
    const int w = zwt[1], t = zwt[2];
    // The early returns come before the wait cursor is set; from here on the code runs through to
    // the reset.
    WMInstallWaitCursor(nullptr);
    {
        SetLock lock;
        if (lock && !seeds_of(g_source).empty()) {
            std::vector<std::pair<int, int>> seeds = seeds_of(g_source);
            // Each plane is seeded from the centroids of the one before, so the search follows an
            // object that shifts with depth. It stops at the first plane left without a polygon.
            // From source plane 5 of 10, this pass visits 6 to 9 and the next one 4 down to 0.
            for (int z = zwt[0] + 1; z < e.nz; ++z) {
                int s = section_of(z, w, t);
                if (!seed_section(s, seeds)) break;
                seeds = seeds_of(s);
            }
            // The upward pass left the seeds of its last plane, so the downward pass starts afresh
            // from the source.
            seeds = seeds_of(g_source);
            for (int z = zwt[0] - 1; z >= 0; --z) {
                int s = section_of(z, w, t);
                if (!seed_section(s, seeds)) break;
                seeds = seeds_of(s);
            }
        }
        if (lock) polygon_display_all(e.list.heads, e.list.sections);
    }
    WMResetCursor(nullptr);
    WMPostInfo("Completed 3D Auto Search", 3);
}

}  // namespace roisketch
