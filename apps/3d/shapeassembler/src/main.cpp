// ShapeAssembler ("3D Object Builder"): the main window, the input image and
// its window's polygon set, the build of 3D objects, the measurement tables,
// object list files and the start of the model viewer.
#include <X11/Intrinsic.h>
#include <Xm/Xm.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "imwin/window.h"
#include "imwin/window_interface.h"
#include "imwin/window_pixels.h"
#include "imwin/window_coords.h"
#include "imwin/window_graphics.h"
#include "formkit/window_lock.h"
#include "pointlist/point_list.h"
#include "regions/polygon.h"
#include "runutils/ct_run_utils.h"
#include "shapeassembler/measure.h"
#include "shapeassembler/model_export.h"
#include "shapeassembler/object_build.h"
#include "toolutils/talvanutils.h"

namespace {

using namespace shapeassembler;

constexpr int kIn = 1;
constexpr int kWaves = 5;
constexpr int kGroup = 2, kInputGroup = 32;

char* S(const char* s) {
    return const_cast<char*>(s);
}

struct Region {
    int z0 = 0, z1 = 0, zinc = 1, t0 = 0, t1 = 0, tinc = 1;
};

struct App {
    Widget shell = nullptr, form = nullptr;
    Widget status_list = nullptr, build_button = nullptr, correct_button = nullptr;
    Widget polygon_button = nullptr, polygon_field = nullptr;
    Widget measure_menu = nullptr, model_menu = nullptr;
    Widget wave_toggles[kWaves] = {};
    Widget details = nullptr;
    char input[256] = "", polygon_file[256] = "";
    char directory[256] = "", pattern[256] = "*";
    char output[256] = "";
    int wave_selected[kWaves] = {};
    int color_by_wave = 1;
    int max_z_gap = 1;
    bool input_open = false;
    int nx = 0, ny = 0, nz = 1, nw = 1, nt = 1, z_start = 0;
    float spacing[3] = {1, 1, 1};
    Region region;
    int display_region[6] = {};     // 1-based start and end fields
    int region_limits[2] = {1, 1};  // the Z and time fields' maxima
    PolygonPointList set{};
    int polygon_window = -1;
    ObjectLists objects;
    // Statistics per section, one entry per polygon of its section list.
    std::vector<std::vector<PolygonStats>> stats;
    bool building = false, interrupt_requested = false;
    bool model_saved = false;
    float waves[kWaves] = {};
    float inverse[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float origin[3] = {0, 0, 0};
    Widget saving = nullptr;
    std::vector<std::vector<int>> labels;  // graphic ids per section
    bool correct_mode = false;
    int colour_mode = -1;
    int shown_window = -1;  // the input when it is an image window
    Widget correct = nullptr, delete_form = nullptr, delete_list = nullptr;
    int current[3] = {0, 1, 1};  // object, wave + 1, time + 1
    int current_object = 0, current_wave = 0, current_time = 0;
    int highlighted_object = 0, associated_polygon = 0;
    int cancel_save = 0;
    int file_choice = 0, measure_choice = 0, model_choice = 0, help_choice = 0;
};

App& app() {
    static App a;
    return a;
}

void add_status(const std::string& text) {
    App& a = app();
    if (!a.status_list) return;
    WMAddScrolledListItem(a.status_list, text.c_str(), -1, 0);
    int count = 0;
    XtVaGetValues(a.status_list, XmNitemCount, &count, nullptr);
    while (count-- > 5) WMDeleteScrolledListItem(a.status_list, 0);
    WMForceUpdate();
}

std::string format(const char* fmt, int a = 0, int b = 0) {
    char buffer[300];
    std::snprintf(buffer, sizeof buffer, fmt, a, b);
    return buffer;
}

bool is_window_name(const char* name) {
    if (!name || !*name) return false;
    for (const char* p = name; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

int section_of(int z, int w, int t) {
    int s = 0;
    if (IMRtSecNum(kIn, z, w, t, &s) != 0) return -1;
    return s;
}

// Serves pending X events (Interrupt, Cancel, redraws) from inside a
// callback. Timers wait for the main loop: some free records of widgets
// whose destruction completes only when the outer callback returns.
void process_pending() {
    XtAppContext ctx = XtWidgetToApplicationContext(app().shell);
    while (XtAppPending(ctx) & XtIMXEvent) XtAppProcessEvent(ctx, XtIMXEvent);
}

// A test seam: with SHAPEASSEMBLER_HOLD_SAVE set, a solid save stops its
// process (SIGSTOP) before it serves its events after each member, what it
// has drawn sent, so that a test can act while the save is under way;
// SIGCONT goes on.
void hold_save_for_test() {
    static const bool hold = std::getenv("SHAPEASSEMBLER_HOLD_SAVE") != nullptr;
    if (!hold) return;
    XFlush(XtDisplay(app().shell));
    raise(SIGSTOP);
}

// ---- the window's polygon set -------------------------------------------

// The section's polygons in list order, then (for a section that is not
// its own Z index) the all-sections polygons of list head z.
std::vector<Polygon*> section_polygons(int s, int z) {
    const App& a = app();
    std::vector<Polygon*> out;
    if (!a.set.heads || s < 0 || s >= a.set.sections) return out;
    for (Polygon* p = a.set.heads[s]; p; p = p->next) out.push_back(p);
    if (s != z && z >= 0 && z < a.set.sections)
        for (Polygon* p = a.set.heads[z]; p; p = p->next)
            if (p->allZ) out.push_back(p);
    return out;
}

std::vector<int> pixel_list(Polygon* p) {
    const App& a = app();
    std::vector<int> out;
    if (!p->fillPixels) {
        polygon_bounding_box(p);
        if (!polygon_fill_pixels_section(p, a.nx, a.ny)) return out;
    }
    out.assign(p->fillPixels, p->fillPixels + p->fillCount);
    std::sort(out.begin(), out.end());
    return out;
}

// Reads section s (as floats) and measures its polygons.
void measure_section(int s, int z, int w, int t, std::vector<std::vector<int>>* pixels = nullptr) {
    App& a = app();
    if (s < 0 || s >= int(a.stats.size())) return;
    std::vector<float> data(size_t(a.nx) * size_t(a.ny), 0.0f);
    IMPosnZWT(kIn, z, w, t);
    IMRdSec(kIn, data.data());
    auto& row = a.stats[size_t(s)];
    row.clear();
    for (Polygon* p : section_polygons(s, z)) {
        std::vector<int> px = pixel_list(p);
        row.push_back(measure_polygon(px, data.data(), a.nx));
        if (pixels) pixels->push_back(std::move(px));
    }
}

void detach_set() {
    App& a = app();
    if (!a.set.heads) return;
    point_list_detach(&a.set);
    a.set = {};
}

// ---- labels ---------------------------------------------------------------

int label_window() {
    return app().shown_window;
}

void remove_labels() {
    App& a = app();
    const int window = label_window();
    for (auto& ids : a.labels) {
        if (window > 0 && !ids.empty()) IKGrRmGrList(window, ids.data(), int(ids.size()));
        ids.clear();
    }
}

// The number of the object of (w, t) with the member (s, k), or 0.
int object_of(int w, int t, int s, int k) {
    auto it = app().objects.find({w, t});
    if (it == app().objects.end()) return 0;
    for (const BuiltObject& o : it->second)
        for (const ObjectMember& m : o.members)
            if (m.section == s && m.polygon == k) return o.number;
    return 0;
}

void draw_section_labels() {
    App& a = app();
    const int window = label_window();
    remove_labels();
    if (window <= 0) return;
    a.labels.resize(a.stats.size());
    const bool pseudo = IWRtColorMode(kIn) == 1;
    for (size_t s = 0; s < a.stats.size(); ++s) {
        const auto& row = a.stats[s];
        if (row.empty()) continue;
        int z = 0, w = 0, t = 0, p = 0;
        if (IMRtZWTPNum(kIn, &z, &w, &t, &p, int(s)) != 0) continue;
        const int colour = pseudo ? IWRtPsdGrColor(kIn) : IWRtWaveGrColor(kIn, w);
        for (size_t k = 0; k < row.size(); ++k) {
            const int number = object_of(w, t, int(s), int(k) + 1);
            char text[32];
            if (a.correct_mode && number > 0)
                std::snprintf(text, sizeof text, "%d/%d", number, int(k) + 1);
            else if (a.correct_mode)
                std::snprintf(text, sizeof text, "%d", int(k) + 1);
            else if (number > 0)
                std::snprintf(text, sizeof text, "%d", number);
            else
                continue;
            const PolygonStats& st = row[k];
            if (st.pixels <= 0) continue;
            const int id =
                IKGrAddStr(window, w, t, text, int(std::strlen(text)), colour,
                           st.x / float(st.pixels), st.y / float(st.pixels), float(z), 4);
            if (id >= 0) a.labels[s].push_back(id);
        }
    }
    IWDisplay(kIn);
}

// ---- input --------------------------------------------------------------

void enable_results(bool on) {
    App& a = app();
    XtSetSensitive(a.correct_button, on);
    XtSetSensitive(a.measure_menu, on);
    XtSetSensitive(a.model_menu, on);
}

void display_changed(void*, XEvent* event);
void show_region();

void input_image_opened(void* = nullptr) {
    App& a = app();
    if (!is_window_name(a.input) && access(a.input, F_OK) != 0) {
        WMShowWarning("Can Not Open File %s", a.input);
        return;
    }
    if (is_window_name(a.input) && IWIsWinExist(std::atoi(a.input)) != 1) {
        WMShowWarning("Can Not Open File %s", a.input);
        return;
    }
    if (a.set.heads) {
        const int window = a.set.window;
        if (!polygon_lock_acquire(window)) {
            WMConfirmError("%s", "Could not get a lock on the polygon set");
            return;
        }
        detach_set();
        polygon_lock_release(window);
        remove_labels();
        if (a.shown_window > 0) {
            WMCancelDisplayChange(kIn);
            IWDisplay(kIn);
        }
        a.shown_window = -1;
    }
    if (a.input_open) IMClose(kIn);
    a.input_open = false;
    a.objects.clear();
    a.stats.clear();
    enable_results(false);
    if (IMOpen(kIn, a.input, "ro") != 0) {
        WMShowWarning("Can Not Open File %s", a.input);
        return;
    }
    int np = 0, seq = 0;
    IMRtZWTP(kIn, &a.nz, &a.nw, &a.nt, &np, &seq);
    if (np > 1) {
        WMShowWarning("%s", "This tool is not compatible with\nimages containing panels.");
        a.input[0] = 0;
        IMClose(kIn);
        WMUpdateGroup(kInputGroup);
        return;
    }
    a.nz = std::max(a.nz, 1);
    a.nw = std::max(a.nw, 1);
    a.nt = std::max(a.nt, 1);
    IMRtXY(kIn, &a.nx, &a.ny);
    IMRtDel(kIn, a.spacing);
    int size[3], sampling[3], start[3] = {0, 0, 0};
    IMRtSiz(kIn, size, sampling, start);
    a.z_start = start[2];
    int count = 0;
    float waves[32] = {};
    IMRtWav(kIn, &count, waves);
    for (int w = 0; w < kWaves; ++w) a.waves[w] = waves[w];
    for (float& d : a.spacing)
        if (d == 0) d = 1;
    IMRtOrig(kIn, &a.origin[0], &a.origin[1], &a.origin[2]);
    float tilt[3] = {0, 0, 0}, m[9];
    IMRtTlt(kIn, tilt);
    IWMatrixFromAngles(tilt, m);
    IWInvertMatrix(m, a.inverse);
    a.max_z_gap = 1;
    IMAlCon(kIn, 1);
    a.region = Region{0, a.nz - 1, 1, 0, a.nt - 1, 1};
    show_region();
    for (int w = 0; w < kWaves; ++w) {
        Widget t = a.wave_toggles[w];
        if (w < a.nw) {
            const char* tag = IWRtSpecialWavelengthTag(int(waves[w]));
            if (tag)
                WMChangeText(t, "%s", tag);
            else
                WMChangeText(t, "%3.0f", double(waves[w]));
            a.wave_selected[w] = 1;
            XtSetSensitive(t, True);
        } else {
            WMChangeText(t, "%s", "---");
            a.wave_selected[w] = 0;
            XtSetSensitive(t, False);
        }
    }
    a.input_open = true;
    const int window = IMRtWID(kIn);
    const int sections = a.nz * a.nw * a.nt;
    const bool locked = polygon_lock_acquire(window) != 0;
    const int rc = point_list_attach(window, sections, &a.set);
    if (locked) polygon_lock_release(window);
    if (rc != POINT_LIST_JOINED && rc != POINT_LIST_CREATED) {
        WMConfirmError("%s", "Couldn't allocate memory for Polygon List");
        std::exit(-1);
    }
    XtSetSensitive(a.build_button, rc == POINT_LIST_JOINED);
    if (rc == POINT_LIST_JOINED)
        std::snprintf(a.polygon_file, sizeof a.polygon_file, "Loaded In Window %d", window);
    a.stats.assign(size_t(sections), {});
    a.polygon_window = window;
    XtSetSensitive(a.polygon_button, True);
    XtSetSensitive(a.polygon_field, True);
    WMUpdateGroup(kGroup);
    WMUpdateGroup(kInputGroup);
    a.labels.assign(size_t(sections), {});
    if (is_window_name(a.input)) {
        polygon_set_stream(kIn);  // polygon graphics go to the input window
        a.shown_window = window;
        a.colour_mode = IWRtColorMode(kIn);
        WMEnableIMWINEvent();
        WMProcDisplayChange(kIn, display_changed, nullptr);
    }
}

void read_polygon_data(void* = nullptr) {
    App& a = app();
    if (!a.set.heads || !a.polygon_file[0]) return;
    if (polygon_read_file(a.set.heads, a.polygon_file, a.set.sections) == 1)
        XtSetSensitive(a.build_button, True);
}

void choose_polygon_data(void*) {
    App& a = app();
    char path[256] = "";
    if (polygon_choose_file(path) != 1 || !path[0]) return;
    std::snprintf(a.polygon_file, sizeof a.polygon_file, "%s", path);
    WMUpdateGroup(kInputGroup);
    read_polygon_data();
}

void check_wave_exists(void* client) {
    App& a = app();
    const int w = int(reinterpret_cast<intptr_t>(client));
    if (a.wave_selected[w] && w >= a.nw) {
        WMConfirmError("No Wave %d", w + 1);
        a.wave_selected[w] = 0;
        WMUpdateGroup(kGroup);
    }
}

// ---- building -----------------------------------------------------------

std::vector<PairKey> region_pairs() {
    const App& a = app();
    std::vector<PairKey> out;
    for (int w = 0; w < kWaves; ++w) {
        if (!a.wave_selected[w] || w >= a.nw) continue;
        for (int t = a.region.t0; t <= a.region.t1; t += std::max(a.region.tinc, 1))
            out.push_back({w, t});
    }
    return out;
}

// Builds under the window's polygon lock; false when the lock was refused.
bool build_all(bool quiet) {
    App& a = app();
    if (!a.set.heads) return false;
    const int window = a.set.window;
    if (!polygon_lock_acquire(window)) {
        WMConfirmError("%s", "Could not get a lock on the polygon set");
        return false;
    }
    WMInstallWaitCursor(nullptr);
    int total = 0;
    bool stopped = false;
    for (const PairKey& pair : region_pairs()) {
        const int w = pair.first, t = pair.second;
        std::vector<SectionPolygons> sections;
        for (int z = a.region.z0; z <= a.region.z1; z += std::max(a.region.zinc, 1)) {
            const int s = section_of(z, w, t);
            if (s < 0 || s >= a.set.sections || !a.set.heads[s]) continue;
            SectionPolygons sp;
            sp.z = z;
            sp.section = s;
            measure_section(s, z, w, t, &sp.pixels);
            sections.push_back(std::move(sp));
        }
        for (const SectionPolygons& sp : sections) polygon_free_fills(a.set.heads, sp.section);
        std::vector<BuiltObject>& list = a.objects[pair];
        list.clear();
        const bool done = build_objects(
            sections, a.max_z_gap, list,
            [&] {
                process_pending();
                return a.interrupt_requested;
            },
            [&](int z) {
                if (!quiet) add_status(format("Working On Section %d", z + 1));
            });
        total += int(list.size());
        if (!done) {
            stopped = true;
            break;
        }
    }
    polygon_lock_release(window);
    if (!stopped) draw_section_labels();
    if (!stopped && !quiet) {
        add_status("Done Building Objects");
        add_status(format("%d Objects Total", total));
    }
    WMResetCursor(nullptr);
    return true;
}

void build_button_cb(void*) {
    App& a = app();
    if (a.building) {
        a.interrupt_requested = true;
        return;
    }
    WMChangeText(a.build_button, "%s", "     Interrupt      ");
    a.interrupt_requested = false;
    a.building = true;
    const bool built = build_all(false);
    WMChangeText(a.build_button, "%s", "Build 3D Objects");
    a.building = false;
    if (built) enable_results(true);
}

bool any_objects() {
    for (const auto& kv : app().objects)
        if (!kv.second.empty()) return true;
    return false;
}

// ---- files ----------------------------------------------------------------

// Writes text to a temporary beside path and renames it over path.
bool write_file_atomically(const std::string& path, const std::string& text) {
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    FILE* f = fdopen(fd, "w");
    if (!f) {
        ::close(fd);
        std::remove(temp.c_str());
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0) ok = false;
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) std::remove(temp.c_str());
    return ok;
}

void save_text(const std::string& path, const std::string& text) {
    if (!write_file_atomically(path, text)) {
        WMShowWarning("Unable To Save To File %s", path.c_str());
        return;
    }
    add_status("Saved To File " + path);
    WMPostInfo(("Saved To File " + path).c_str(), 2);
}

std::string input_base_name() {
    App& a = app();
    if (is_window_name(a.input)) {
        char name[256] = "";
        IWRtFilenameFromWin(std::atoi(a.input), 0, name);
        if (name[0]) return name;
    }
    return a.input;
}

const PolygonStats* stats_of(int section, int polygon) {
    const App& a = app();
    if (section < 0 || section >= int(a.stats.size())) return nullptr;
    const auto& row = a.stats[size_t(section)];
    if (polygon < 1 || polygon > int(row.size())) return nullptr;
    return &row[size_t(polygon - 1)];
}

std::string measurement_text(int kind) {
    App& a = app();
    std::string out;
    for (const PairKey& pair : region_pairs()) {
        const int w = pair.first, t = pair.second;
        add_status(format("Wave %d Time %d", w + 1, t + 1));
        out += format("wave %d time %d\n", w + 1, t + 1);
        if (kind == 2) {
            out += "sec poly  pixs    integr_int  area     centroid   center_mass\n";
            for (int z = a.region.z0; z <= a.region.z1; z += std::max(a.region.zinc, 1)) {
                const int s = section_of(z, w, t);
                if (s < 0 || s >= int(a.stats.size())) continue;
                const auto& row = a.stats[size_t(s)];
                for (size_t k = 0; k < row.size(); ++k)
                    out += table2d_row(z, int(k) + 1, row[k], a.spacing);
            }
        } else {
            out += "obj num_pixels integr_intens  volume   centroid   center of mass\n";
            const std::vector<BuiltObject>& list = a.objects[pair];
            int highest = 0;
            for (const BuiltObject& o : list) highest = std::max(highest, o.number);
            for (int n = 1; n <= highest; ++n) {
                std::vector<const BuiltObject*> same;
                for (const BuiltObject& o : list)
                    if (o.number == n) same.push_back(&o);
                const ObjectSums sums = object_sums(same, stats_of);
                if (sums.pixels != 0) out += table3d_row(n, sums, a.spacing);
            }
        }
    }
    return out;
}

// Chooses an output path; false after Cancel or a refused overwrite.
bool choose_output(const char* title, const char* extension) {
    App& a = app();
    char name[TALVAN_NAME_SIZE] = "";
    TalvanGenerateFileName(input_base_name().c_str(), "", extension, name);
    char pattern[64];
    std::snprintf(pattern, sizeof pattern, "*%s", extension);
    WMSetGetFileSrc("QEN_DEF_DIR:", "MODEL_FILE_EXT:");
    WMSetGetFileTitle(title);
    char out[256] = "";
    std::snprintf(out, sizeof out, "%s", name);
    if (WMGetFile(out, a.directory, pattern) != 1 || !out[0]) return false;
    std::snprintf(a.output, sizeof a.output, "%s", out);
    if (access(a.output, F_OK) == 0 && !WMConfirm("%s Exists. Overwrite?", a.output)) return false;
    return true;
}

void write_measurements(int kind) {
    App& a = app();
    a.model_saved = false;
    if (!any_objects()) {
        WMShowWarning("%s", "No Objects Yet!");
        return;
    }
    if (!choose_output("Save Measurements File", kind == 2 ? "2D.txt" : "3D.txt")) return;
    save_text(a.output, measurement_text(kind));
}

void measure_menu_cb(void*) {
    write_measurements(app().measure_choice == 0 ? 2 : 3);
}

bool choose_object_list(const char* title, char* out) {
    App& a = app();
    WMSetGetFileSrc("OBJS_DIR:", "OBJS_FILE_EXT:");
    WMSetGetFileTitle(title);
    return WMGetFile(out, a.directory, "*.OBJS") == 1 && out[0];
}

void save_object_list() {
    App& a = app();
    char path[256] = "";
    if (!choose_object_list("Save Object List File", path)) return;
    save_text(path, write_object_list(region_pairs(), a.objects, a.z_start));
}

bool set_has_polygons() {
    const App& a = app();
    if (!a.set.heads) return false;
    for (int s = 0; s < a.set.sections; ++s)
        if (a.set.heads[s]) return true;
    return false;
}

void load_object_list() {
    App& a = app();
    if (!set_has_polygons()) {
        WMShowWarning("%s", "No Polygons Loaded");
        return;
    }
    char path[256] = "";
    if (!choose_object_list("Select Object List File", path)) return;
    std::ifstream in(path);
    if (!in) {
        WMShowWarning("Could Not Open File %s", path);
        return;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    switch (object_list_kind(text)) {
        case ListKind::Polygon:
            WMShowWarning("File %s is a Polygon File. You can\nOnly load Object Files.", path);
            return;
        case ListKind::Model:
            WMShowWarning("File %s is a Model File. You can\nOnly load Object Files.", path);
            return;
        case ListKind::Unknown:
            if (!WMConfirm("There is no file type identifier\nin file %s.\nAre you sure you want "
                           "to try to load it?",
                           path))
                return;
            break;
        case ListKind::Object:
            break;
    }
    const int window = a.set.window;
    if (!polygon_lock_acquire(window)) {
        WMConfirmError("%s", "Could not get a lock on the polygon set");
        return;
    }
    WMInstallWaitCursor(nullptr);
    const int count = read_object_list(text, a.z_start, section_of, a.objects);
    for (auto& row : a.stats) row.clear();
    for (int t = 0; t < a.nt; ++t)
        for (int w = 0; w < a.nw; ++w)
            for (int z = 0; z < a.nz; ++z) {
                const int s = section_of(z, w, t);
                measure_section(s, z, w, t);
                if (s >= 0) polygon_free_fills(a.set.heads, s);
            }
    polygon_lock_release(window);
    draw_section_labels();
    add_status(format("Loaded %d Objects", count));
    enable_results(true);
    WMResetCursor(nullptr);
}

Point3 world(float x, float y, float z) {
    const App& a = app();
    const float v[3] = {x * a.spacing[0] + a.origin[0], y * a.spacing[1] + a.origin[1],
                        z * a.spacing[2] + a.origin[2]};
    Point3 out{};
    IWVectorMatrixMult(a.inverse, v, out.data());
    return out;
}

// The world contour of polygon k (1-based) of section s; empty when the
// section no longer has it.
Contour member_contour(int s, int z, int k) {
    const std::vector<Polygon*> list = section_polygons(s, z);
    Contour out;
    if (k < 1 || k > int(list.size())) return out;
    const Polygon* p = list[size_t(k - 1)];
    for (int i = 0; i < p->pointCount; ++i)
        out.push_back(world(p->points[i].x, p->points[i].y, float(z)));
    return out;
}

void wave_color_codes(int codes[5]) {
    App& a = app();
    std::fill(codes, codes + 5, 0);
    if (is_window_name(a.input)) {
        IWRtImgColor(kIn, codes);
        fill_free_colour_codes(a.nw, codes);
    } else {
        wave_color_codes_from_waves(a.waves, a.nw, codes);
    }
}

void cancel_vol_save(void* client) {
    *static_cast<int*>(client) = 1;
}

void show_saving_window() {
    App& a = app();
    if (!a.saving) {
        a.saving = WMInitDialogBox("Saving Model", 0);
        WMAddInfoButton("Saving Model File... Choose Cancel to abort.", nullptr);
        WMNewRow();
        WMAddSeparator();
        WMAddFuncButton("Cancel", cancel_vol_save, &a.cancel_save, 0, 0);
    }
    a.cancel_save = 0;
    WMDisplayDialogBox(a.saving, 0);
    WMInstallWaitCursor(nullptr);
}

void hide_saving_window() {
    App& a = app();
    WMResetCursor(nullptr);
    if (a.saving) WMUndisplayDialogBox(a.saving);
}

void save_model(bool solid) {
    App& a = app();
    a.model_saved = false;
    if (!any_objects()) {
        WMShowWarning("%s", "No Objects Yet!");
        return;
    }
    if (!choose_output(solid ? "Save Solid Model File" : "Save Points Model File",
                       solid ? "SOL" : "PTS"))
        return;
    int codes[5] = {};
    if (a.color_by_wave) wave_color_codes(codes);
    const std::string path = a.output;
    if (!a.set.heads) return;
    const int window = a.set.window;
    if (!polygon_lock_acquire(window)) {
        WMConfirmError("%s", "Could not get a lock on the polygon set");
        return;
    }
    if (solid) show_saving_window();
    std::string text = model_header(world(float(a.nx / 2), float(a.ny / 2), float(a.nz / 2)));
    bool cancelled = false;
    for (const PairKey& pair : region_pairs()) {
        const std::vector<BuiltObject>& list = a.objects[pair];
        if (list.empty()) continue;
        text += format("wave %d time %d\n", pair.first, pair.second);
        int highest = 0;
        for (const BuiltObject& o : list) highest = std::max(highest, o.number);
        for (int n = 1; n <= highest && !cancelled; ++n) {
            auto it = std::find_if(list.begin(), list.end(),
                                   [n](const BuiltObject& o) { return o.number == n; });
            if (it == list.end()) continue;
            text += model_object_line(n, object_colour(a.color_by_wave, codes, pair.first, n));
            std::vector<Contour> contours;
            for (const ObjectMember& m : it->members)
                contours.push_back(member_contour(m.section, m.z, m.polygon));
            if (solid) text += "poltype 4\n";
            for (size_t k = 0; k < contours.size(); ++k) {
                text += solid ? solid_member_text(contours, k) : points_member_text(contours[k]);
                if (!solid) continue;
                hold_save_for_test();
                process_pending();
                if (a.cancel_save) {
                    cancelled = true;
                    break;
                }
            }
        }
        if (cancelled) break;
    }
    polygon_lock_release(window);
    if (solid) hide_saving_window();
    if (cancelled) {
        WMPostInfo("File Save Canceled. Output File Removed.", 2);
        return;
    }
    text += "end\n";
    if (!write_file_atomically(path, text)) {
        WMShowWarning("Unable To Save To File %s", path.c_str());
        return;
    }
    add_status("Saved To File " + path);
    WMPostInfo(("Saved To File " + path).c_str(), 2);
    a.model_saved = true;
}

void view_model() {
    App& a = app();
    if (!a.model_saved) {
        WMShowWarning("%s", "You must save the model file first.");
        return;
    }
    QENExeAppl("ModelTrace3D", a.output, nullptr);
}

void model_menu_cb(void*) {
    switch (app().model_choice) {
        case 0:
            save_model(true);
            break;
        case 1:
            save_model(false);
            break;
        case 2:
            view_model();
            break;
    }
}

// ---- correction -----------------------------------------------------------

constexpr int kCorrectGroup = 64;

struct Displayed {
    int z = 0, w = 0, t = 0, section = -1;
};

Displayed displayed() {
    Displayed d;
    if (app().shown_window > 0) IWRtDisSec_ZWT(kIn, &d.z, &d.w, &d.t);
    d.section = section_of(d.z, d.w, d.t);
    return d;
}

void refill_delete_list() {
    App& a = app();
    if (!a.delete_list) return;
    WMDeleteAllScrolledListItems(a.delete_list);
    for (const BuiltObject& o : a.objects[{a.current_wave, a.current_time}])
        WMAddScrolledListItem(a.delete_list, format("%-d", o.number).c_str(), -1, 0);
}

void show_current_association() {
    App& a = app();
    const Displayed d = displayed();
    a.associated_polygon = 0;
    for (const BuiltObject& o : a.objects[{d.w, d.t}]) {
        if (o.number != a.current_object) continue;
        for (const ObjectMember& m : o.members)
            if (m.section == d.section) a.associated_polygon = m.polygon;
        break;
    }
    WMUpdateGroup(kCorrectGroup);
    refill_delete_list();
}

void redraw_object(int number, int w, int t, int colour) {
    App& a = app();
    for (const BuiltObject& o : a.objects[{w, t}]) {
        if (o.number != number) continue;
        for (const ObjectMember& m : o.members) {
            const std::vector<Polygon*> list = section_polygons(m.section, m.z);
            if (m.polygon >= 1 && m.polygon <= int(list.size()))
                polygon_display(list[size_t(m.polygon - 1)], colour, m.section);
        }
    }
}

void set_current_object(void* = nullptr) {
    App& a = app();
    int wave = a.current[1] - 1, time = a.current[2] - 1;
    const int fixed_wave = std::clamp(wave, 0, a.nw - 1),
              fixed_time = std::clamp(time, 0, a.nt - 1);
    if (fixed_wave != wave || fixed_time != time) {
        a.current[1] = fixed_wave + 1;
        a.current[2] = fixed_time + 1;
        WMUpdateGroup(kCorrectGroup);
        return;
    }
    a.current_object = a.current[0];
    Displayed d = displayed();
    if (a.shown_window > 0 && (d.w != wave || d.t != time)) {
        IWAlDisSec_ZWT(kIn, d.z, wave, time);
    }
    a.current_wave = wave;
    a.current_time = time;
    if (a.current_object > 0) {
        const auto& list = a.objects[{wave, time}];
        const bool found = std::any_of(list.begin(), list.end(), [&](const BuiltObject& o) {
            return o.number == a.current_object;
        });
        if (!found) {
            WMConfirmError("Object %d Not Found", a.current_object);
            return;
        }
        const int base = polygon_wavelength_colour(wave);
        redraw_object(a.highlighted_object, wave, time, base);
        redraw_object(a.current_object, wave, time, base == 6 ? 2 : 6);
        a.highlighted_object = a.current_object;
    }
    show_current_association();
}

void change_current_poly_assoc(void*) {
    App& a = app();
    const Displayed d = displayed();
    const int polygon = a.associated_polygon;
    std::vector<BuiltObject>& list = a.objects[{d.w, d.t}];
    for (const BuiltObject& o : list) {
        const bool holds = std::any_of(
            o.members.begin(), o.members.end(),
            [&](const ObjectMember& m) { return m.section == d.section && m.polygon == polygon; });
        if (!holds || o.number == a.current_object) continue;
        char question[400];
        std::snprintf(question, sizeof question,
                      "Polygon %d is already associated with Object %d\non section %d. Are you "
                      "sure you want to change the\nassociation of this polygon to object %d?",
                      polygon, o.number, d.z + 1, a.current_object);
        if (!WMConfirm("%s", question)) {
            show_current_association();
            return;
        }
        break;
    }
    remove_member(list, d.section, polygon);
    put_member(list, a.current_object, {d.z, d.section, polygon});
    draw_section_labels();
}

void clear_currently_associated_poly(void*) {
    App& a = app();
    const Displayed d = displayed();
    for (BuiltObject& o : a.objects[{d.w, d.t}]) {
        if (o.number != a.current_object) continue;
        std::vector<BuiltObject> one{o};
        remove_member(one, d.section, a.associated_polygon);
        o = one[0];
        break;
    }
    a.associated_polygon = 0;
    show_current_association();
    draw_section_labels();
}

// Deletes object `number` of the current wave and time and its polygons
// from the window's set, then builds again (renumbering the objects).
void delete_object(int number) {
    App& a = app();
    auto& list = a.objects[{a.current_wave, a.current_time}];
    if (list.empty()) {
        WMConfirmError("No Objects In Wave %d Time %d", a.current_wave + 1, a.current_time + 1);
        return;
    }
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const BuiltObject& o) { return o.number == number; });
    if (it == list.end()) {
        WMConfirmError("Object %d Not Found", number);
        return;
    }
    const int window = a.set.window;
    if (!polygon_lock_acquire(window)) {
        WMConfirmError("%s", "Could not get a lock on the polygon set");
        return;
    }
    for (const ObjectMember& m : it->members) {
        // A shared all-sections polygon lies beyond the section's own list:
        // it only leaves the object.
        if (m.section < 0 || m.section >= a.set.sections) continue;
        Polygon** link = &a.set.heads[m.section];
        for (int k = 1; *link && k < m.polygon; ++k) link = &(*link)->next;
        if (!*link) continue;
        Polygon* gone = *link;
        *link = gone->next;
        gone->next = nullptr;
        polygon_free(gone);
    }
    polygon_lock_release(window);
    build_all(true);
}

void delete_current_object(void*) {
    delete_object(app().current_object);
}

void delete_from_list(void*) {
    App& a = app();
    int* positions = nullptr;
    int count = 0;
    if (!WMGetScrolledListSelItems(a.delete_list, &positions, &count) || !positions) return;
    std::vector<int> numbers;
    for (int i = 0; i < count; ++i) {
        char* text = nullptr;
        if (WMGetScrolledListItem(a.delete_list, positions[i], &text) && text) {
            numbers.push_back(std::atoi(text));
            std::free(text);
        }
    }
    std::free(positions);
    for (auto n = numbers.rbegin(); n != numbers.rend(); ++n) {
        a.current_object = *n;
        delete_object(*n);
    }
    refill_delete_list();
    draw_section_labels();
}

void hide_form(void* client);

void delete_objects(void*) {
    App& a = app();
    if (!a.delete_form) {
        a.delete_form = WMInitDialogBox("Delete Objects", 0);
        WMAddInfoButton("Select Objects To Delete:", nullptr);
        WMNewRow();
        a.delete_list = WMAddScrolledList(nullptr, 0, 10, 20, 0, nullptr, nullptr, nullptr, 0);
        WMNewRow();
        WMAddSeparator();
        WMAddDoneButton(nullptr, hide_form, a.delete_form, 0, 0);
        WMAddFuncButton("Do It", delete_from_list, nullptr, 0, 0);
        WMAddHelpButton("SolidComposer DeleteFromList");
    }
    refill_delete_list();
    WMDisplayDialogBox(a.delete_form, 0);
}

void close_corr_obj_menu(void*) {
    App& a = app();
    a.correct_mode = false;
    draw_section_labels();
    WMUndisplayDialogBox(a.correct);
}

void correct_objects(void*) {
    App& a = app();
    if (!a.correct) {
        a.correct = WMInitDialogBox("Correct Object List", 0);
        a.current[0] = 0;
        a.current[1] = a.current[2] = 1;
        // Caption and fields in tables: a row below a plain caption would
        // start at the caption's height, under the taller fields.
        WMStartTable(1, 4, 0);
        WMAddInfoButton("Current Object, Wave, Time:", S("SolidComposer Object"));
        for (int k = 0; k < 3; ++k)
            WMAddIntField(&a.current[k], 1, 6, 12, nullptr, nullptr, nullptr, set_current_object,
                          nullptr, 0, kCorrectGroup);
        WMEndTable();
        WMNewRow();
        WMAddFuncButton("Delete Current Object", delete_current_object, nullptr, 0, 0);
        WMAddFuncButton("Delete From List...", delete_objects, nullptr, 0, 0);
        WMNewRow();
        WMAddSeparator();
        WMStartTable(1, 3, 0);
        WMAddInfoButton("Currently Associated Polygon:", nullptr);
        WMAddIntField(&a.associated_polygon, 1, 6, 12, nullptr, nullptr, nullptr,
                      change_current_poly_assoc, nullptr, 0, kCorrectGroup);
        WMAddFuncButton("Clear", clear_currently_associated_poly, nullptr, 0, 0);
        WMEndTable();
        WMNewRow();
        WMAddSeparator();
        WMAddDoneButton("Close", close_corr_obj_menu, nullptr, 0, 0);
    }
    show_current_association();
    a.correct_mode = true;
    draw_section_labels();
    WMDisplayDialogBox(a.correct, 0);
}

// ---- windows ------------------------------------------------------------

[[noreturn]] void quit_now() {
    IWDetach();
    std::exit(0);
}

void shape_quit(void* = nullptr) {
    App& a = app();
    if (a.set.heads) {
        const int window = a.set.window;
        if (!polygon_lock_acquire(window)) {
            WMConfirmError("%s", "Could not get a lock on the polygon set");
            return;
        }
        detach_set();
        remove_labels();
        if (a.shown_window > 0 && IWIsWinExist(window) == 1) {
            WMCancelDisplayChange(kIn);
            IWDisplay(kIn);
        }
        polygon_lock_release(window);
    }
    quit_now();
}

void display_changed(void*, XEvent* event) {
    App& a = app();
    const int code = event && event->type == ClientMessage ? event->xclient.data.s[5] : 0;
    if (code == 681) {
        // The window is gone: nothing of it is left to redraw.
        a.shown_window = -1;
        shape_quit();
        return;
    }
    if (a.correct) show_current_association();
    const int mode = IWRtColorMode(kIn);
    if (mode != a.colour_mode && a.set.heads) {
        a.colour_mode = mode;
        polygon_display_all(a.set.heads, a.set.sections);
        draw_section_labels();
    }
}

void ask_quit(void* = nullptr) {
    if (WMConfirm("%s", "Quit Volume Builder?")) shape_quit();
}

void file_menu_cb(void*) {
    switch (app().file_choice) {
        case 0:
            load_object_list();
            break;
        case 1:
            save_object_list();
            break;
        case 3:
            ask_quit();
            break;
    }
}

void help_menu_cb(void*) {
    WMPresentHelp("SolidComposer");
}

void hide_cb(void* client) {
    WMUndisplayDialogBox(static_cast<Widget>(client));
}

void hide_form(void* client) {
    hide_cb(client);
}

// The region as the Details fields show it: start and end 1-based, and
// the fields' upper limits for the current image.
void show_region() {
    App& a = app();
    a.display_region[0] = a.region.z0 + 1;
    a.display_region[1] = a.region.z1 + 1;
    a.display_region[2] = a.region.zinc;
    a.display_region[3] = a.region.t0 + 1;
    a.display_region[4] = a.region.t1 + 1;
    a.display_region[5] = a.region.tinc;
    a.region_limits[0] = std::max(a.nz, 1);
    a.region_limits[1] = std::max(a.nt, 1);
}

// Stores the 1-based region fields back as 0-based indices.
void region_changed(void*) {
    App& a = app();
    a.region.z0 = std::clamp(a.display_region[0] - 1, 0, a.nz - 1);
    a.region.z1 = std::clamp(a.display_region[1] - 1, 0, a.nz - 1);
    a.region.t0 = std::clamp(a.display_region[3] - 1, 0, a.nt - 1);
    a.region.t1 = std::clamp(a.display_region[4] - 1, 0, a.nt - 1);
    a.region.zinc = std::max(a.display_region[2], 1);
    a.region.tinc = std::max(a.display_region[5], 1);
}

void show_details(void*) {
    App& a = app();
    show_region();
    if (!a.details) {
        a.details = WMInitDialogBox("Region Details", 0);
        static int lo = -1, step = 1;
        WMStartTable(2, 4, 0);
        WMAddInfoButton("Z (Start/End/Inc):   ", S("Region Z"));
        for (int k = 0; k < 3; ++k)
            WMAddIntField(&a.display_region[k], 1, 6, 12, &lo, &a.region_limits[0], &step,
                          region_changed, nullptr, 0, kGroup);
        WMAddInfoButton("Time (Start/End/Inc):", S("Region Time"));
        for (int k = 3; k < 6; ++k)
            WMAddIntField(&a.display_region[k], 1, 6, 12, &lo, &a.region_limits[1], &step,
                          region_changed, nullptr, 0, kGroup);
        WMEndTable();
        WMAddSeparator();
        WMAddDoneButton("Close", hide_cb, a.details, 0, 0);
    }
    WMUpdateGroup(kGroup);
    WMDisplayDialogBox(a.details, 0);
}

int quit_signal = -1;
void on_quit_signal(int) {
    WMNoticeSignal(quit_signal);
}
void quit_signal_proc(void*) {
    shape_quit();
}

void build_window() {
    App& a = app();
    a.form = WMInit("ShapeAssembler");
    a.shell = WMshellparent(a.form);
    XtVaSetValues(a.shell, XmNtitle, "3D Object Builder", nullptr);
    WMSetMwmCloseCb(a.shell, ask_quit, nullptr);
    WMAdjustToFixedFont(0);

    static char* file_labels[] = {S("Load Object List"), S("Save Object List"), S("separator"),
                                  S("Quit")};
    static char* file_mn[] = {S("L"), S("S"), nullptr, S("Q")};
    static char* file_acc[] = {nullptr, nullptr, nullptr, S("Ctrl<Key>q")};
    static char* file_acct[] = {nullptr, nullptr, nullptr, S("Ctrl+Q")};
    Widget file = WMAddPulldownMenu(nullptr, "File", "F", file_labels, file_mn, file_acc, file_acct,
                                    4, &a.file_choice, file_menu_cb, nullptr, 0, kGroup);
    Widget bar = XtParent(file);
    static char* measure_labels[] = {S("Table of 2D Measurements"), S("Table of 3D Measurements")};
    static char* measure_mn[] = {S("2"), S("3")};
    a.measure_menu =
        WMAddPulldownMenu(bar, "Measurements", "M", measure_labels, measure_mn, nullptr, nullptr, 2,
                          &a.measure_choice, measure_menu_cb, nullptr, 0, kGroup);
    static char* model_labels[] = {S("Save Solid Model"), S("Save String Of Points"),
                                   S("View Model")};
    static char* model_mn[] = {S("S"), S("P"), S("V")};
    a.model_menu = WMAddPulldownMenu(bar, "Model", "o", model_labels, model_mn, nullptr, nullptr, 3,
                                     &a.model_choice, model_menu_cb, nullptr, 0, kGroup);
    static char* help_labels[] = {S("On Window...")};
    static char* help_mn[] = {S("W")};
    Widget help = WMAddPulldownMenu(bar, "Help", "h", help_labels, help_mn, nullptr, nullptr, 1,
                                    &a.help_choice, help_menu_cb, nullptr, 0, 0);
    WMSetMenuHelpWidget(help);
    WMNewRow();

    WMStartTable(2, 2, 0);
    WMSetGetFileSrc("QEN_DEF_DIR:", "QEN_DEF_FILE_EXT:");
    WMAddGetFile("Input Image", a.directory, a.pattern, 256, 25, a.input, input_image_opened,
                 nullptr, 0, kInputGroup);
    WMSetGetFileSrc(nullptr, nullptr);
    a.polygon_button = WMAddFuncButton("Polygon Data", choose_polygon_data, nullptr, 0, 0);
    a.polygon_field =
        WMAddCharField(a.polygon_file, 256, 25, read_polygon_data, nullptr, 0, kInputGroup);
    WMEndTable();
    WMNewRow();
    WMAddFuncButton("Details...", show_details, nullptr, 0, 0);
    WMNewRow();
    // Captions and their fields in tables, so that the next row starts
    // below the taller fields.
    WMStartTable(1, 1 + kWaves, 0);
    WMAddInfoButton("Wavelengths:", S("SolidComposer Wavelengths"));
    for (int w = 0; w < kWaves; ++w) {
        a.wave_toggles[w] = WMAddToggleButton("---", &a.wave_selected[w], check_wave_exists,
                                              reinterpret_cast<void*>(intptr_t(w)), 0, kGroup);
        XtSetSensitive(a.wave_toggles[w], False);
    }
    WMEndTable();
    WMNewRow();
    WMAddToggleButton("Color Objects By Wave", &a.color_by_wave, nullptr, nullptr, 0, kGroup);
    WMNewRow();
    WMAddSeparator();
    WMAddInfoButton("Status:", nullptr);
    WMNewRow();
    a.status_list = WMAddScrolledList(nullptr, 0, 5, 40, 1, nullptr, nullptr, nullptr, 0);
    WMNewRow();
    WMStartTable(1, 2, 0);
    WMAddInfoButton("Maximum Z Gap:", S("SolidComposer MaximumZGap"));
    WMAddIntField(&a.max_z_gap, 1, 5, 9, nullptr, nullptr, nullptr, nullptr, nullptr, 0, kGroup);
    WMEndTable();
    WMNewRow();
    WMAddSeparator();
    a.build_button = WMAddFuncButton("Build 3D Objects", build_button_cb, nullptr, 0, 0);
    a.correct_button = WMAddFuncButton("Correct...", correct_objects, nullptr, 0, 0);

    XtSetSensitive(a.polygon_button, False);
    XtSetSensitive(a.polygon_field, False);
    XtSetSensitive(a.build_button, False);
    enable_results(false);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        App& a = app();
        const char* by_wave = std::getenv("LV_COLOR_OBJS_BY_WAVE");
        if (by_wave && std::strchr("fFnN", by_wave[0]) && by_wave[0]) a.color_by_wave = 0;
        if (IWAttach() != 1) {
            std::printf("Celestor must be running\n");
            return -1;
        }
        IMAlPrt(0);
        const char* data = std::getenv("LV_DATA");
        if (data && *data)
            std::snprintf(a.directory, sizeof a.directory, "%s", data);
        else if (!getcwd(a.directory, sizeof a.directory))
            std::snprintf(a.directory, sizeof a.directory, ".");
        build_window();
        if (argc > 1) {
            std::snprintf(a.input, sizeof a.input, "%s", argv[1]);
            input_image_opened();
        }
        WMDisplay();
        quit_signal = WMAddSignal(quit_signal_proc, nullptr);
        CTRunRegisterPgm("ShapeAssembler", a.shell, on_quit_signal);
        WMAppMainLoop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ShapeAssembler: %s\n", e.what());
        return 1;
    }
    return 0;
}
