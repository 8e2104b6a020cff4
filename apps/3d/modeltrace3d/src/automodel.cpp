// AutoModel: the "AutoModel Options" dialog, the choice of the traced image
// window, the run and interrupt controls (the button and the "s", "i" and
// "u" keys in that window), the sections made resident for a run, the two
// ways of tracing and the undo of the last run. The tracer itself is
// tracer.cpp.

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "commands.hpp"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "formkit/window_lock.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "imwin/window.h"
#include "imwin/window_coords.h"
#include "imwin/window_interface.h"
#include "linegeom/linegeom.h"
#include "modelstore/model_store.h"
#include "modelstore/trace_edits.h"
#include "tracer.hpp"

namespace modeltrace3d {

namespace {

using modelstore::model;
using modelstore::ModelState;

constexpr int kDialogGroup = 8;
constexpr int kRunGroup = 16;
constexpr const char* kIdleLabel = "Start Search(s-key)";
constexpr const char* kRunningLabel = " Interrupt (i-key) ";
// The same number as kMove among the picking modes in commands.cpp; both are compared with
// model().picking_mode, so they must change together.
constexpr int kMoveCurrent = 7;

// State shared by the dialog, the key handler and a run. The one instance in am() is static, so
// the fields bound to the form and the settings inside the tracer keep their addresses.
struct AutoModel {
    tracer::Tracer tracer;
    int menu = -1;
    Widget run_button = nullptr;
    char window_text[257] = "";
    // Both labels are 19 characters long and fill this buffer with their terminator; set_run_label
    // would cut a longer one short.
    char run_label[20] = "Start Search(s-key)";
    int last_run = 2;  // 0 "Entire Object", 1 "Monitor Steps", 2 nothing
    int trace_wave = 0, trace_time = 0;
    int key_window = 0;  // the window whose key presses are handled
    bool defaults_done = false;
};

AutoModel& am() {
    static AutoModel a;
    return a;
}

tracer::Settings& settings() {
    return am().tracer.settings;
}

// Before the dialog exists run_button is null, and then just the buffer changes.
void set_run_label(const char* label) {
    AutoModel& a = am();
    std::snprintf(a.run_label, sizeof a.run_label, "%s", label);
    if (a.run_button) WMChangeText(a.run_button, "%s", a.run_label);
    WMUpdateGroup(kRunGroup);
}

// Handles waiting events until WMProcEvent returns 0. take_geometry hands it to the tracer, and
// when it runs during a trace the button or the i key can reach interrupt_run while start_run is
// still on the stack.
void pump_events() {
    while (WMProcEvent(0)) {
    }
}

void redraw() {
    if (model().callbacks.redraw) model().callbacks.redraw();
}

void display_update() {
    if (model().callbacks.display_update) model().callbacks.display_update();
}

// A single pixel of the traced wave and time, in the image's own type.
float read_image_voxel(int x, int y, int z) {
    AutoModel& a = am();
    const int w = settings().trace_window;
    if (IMPosnZWT(w, z, a.trace_wave, a.trace_time) != 0) return 0.0f;
    unsigned char buffer[8] = {};
    if (IMRdPas(w, buffer, 1, 1, x, x, y, y) != 0) return 0.0f;
    return tracer::read_voxel(buffer, 0, a.tracer.volume.mode);
}

// The traced window's geometry for the conversions of the tracer.
void take_geometry(int window) {
    // Read again before each run and undo, not just when the window is opened, so a changed
    // spacing, origin or tilt is picked up.
    tracer::Volume& v = am().tracer.volume;
    float tilt[3] = {0, 0, 0};
    IMRtDel(window, v.spacing);
    IMRtOrig(window, &v.origin[0], &v.origin[1], &v.origin[2]);
    IMRtTlt(window, tilt);
    IWMatrixFromAngles(tilt, v.matrix);
    v.to_model = [window](const float pixel[3], float position[3]) {
        IWDataToLVPos(window, position, pixel[0], pixel[1], pixel[2]);
    };
    v.reread = read_image_voxel;
    v.process_events = pump_events;
}

// Releases sections 0 to count - 1 of the wave and time that lock_trace_volume recorded. If
// locking stops at section 7, count is 7 and sections 0 to 6 are given back.
void unlock_sections(int count) {
    AutoModel& a = am();
    for (int z = 0; z < count; ++z)
        IWUnlockSec_ZWT(settings().trace_window, z, a.trace_wave, a.trace_time);
}

// Makes every section of (wave, time) resident; false (after the message,
// with no planes left) when one cannot be.
bool lock_trace_volume(int wave, int time) {
    AutoModel& a = am();
    tracer::Volume& v = a.tracer.volume;
    // Recorded before the first lock, as unlock_sections and read_image_voxel take the wave and
    // time from here.
    a.trace_wave = wave;
    a.trace_time = time;
    v.sections.assign(size_t(v.nz) + 1, nullptr);
    for (int z = 0; z < v.nz; ++z) {
        void* s = IWLockSec_ZWT(settings().trace_window, z, wave, time);
        if (!s) {
            unlock_sections(z);
            WMConfirmError("%s", "Not enough image buffer memory\nto attach to this data set.");
            v.nz = 0;
            v.sections.clear();
            return false;
        }
        v.sections[size_t(z)] = s;
    }
    return true;
}

// Makes the end of the main chain the current point and sets the index to match, then refreshes
// the fields and views. An object without points gets index 0. Used after a trace and after undone
// steps.
void object_done(ModelObject* o) {
    ModelState& m = model();
    if (o->first_point) {
        o->current_point = o->last_point;
        m.current_point_index = modelstore::chain_index(o->last_point);
    } else {
        m.current_point_index = 0;
    }
    refresh_object_info();
    display_update();
    redraw();
}

// The seed trace of the current object's only point, or its undo.
void trace_from_start_point(int window, int mode) {
    ModelState& m = model();
    ModelObject* o = m.current_object;
    // The undo deletes the whole point list, the starting point included, so the next run needs a
    // new pick.
    if (mode == 0) {
        if (!o) return;
        modelstore::delete_point_list(o);
        refresh_object_info();
        redraw();
        IWDisplay(m.current_window);
        return;
    }
    if (!o || !o->first_point) {
        WMConfirmError("%s", "Provide A Starting Point");
        return;
    }
    // An object that already has a longer chain is left alone without a message, because the trace
    // below replaces the point list.
    if (o->point_count != 1) return;
    float p[3] = {o->first_point->x, o->first_point->y, o->first_point->z};
    modelstore::model_to_data_position(window, p);
    // Truncated to whole voxels: a pixel position of 12.7, 30.2, 4.9 seeds the trace at 12, 30, 4.
    const int seed[3] = {int(p[0]), int(p[1]), int(p[2])};
    std::vector<tracer::Vec3> path;
    am().tracer.trace_from_seed(seed, path);
    // Cleared before the points are replaced, so it cannot be left pointing at one of the old
    // ones; object_done sets it again.
    o->current_point = nullptr;
    modelstore::replace_points(o, path);
    m.current_point_index = 0;
    object_done(o);
}

// Cuts the chain behind the point where the last step began. With 5 points and a step that added
// 3, undo_point is the fifth and points 6 to 8 go. It refuses when another object has become
// current since, or when nothing follows undo_point.
void undo_steps() {
    ModelState& m = model();
    ModelObject* o = m.current_object;
    if (!o) return;
    if (m.undo_object != o) {
        WMConfirmError("%s", "Too Late To Undo Last");
        return;
    }
    if (!m.undo_point || !m.undo_point->next) {
        WMConfirmError("%s", "No Points Added Last Step");
        return;
    }
    modelstore::cut_after(o, m.undo_point);
    object_done(o);
}

// Steps on from the current point (mode 1) or takes the last steps back.
void monitor_step(int window, int mode) {
    ModelState& m = model();
    if (mode == 0 && (m.undo_point || m.picking_mode == kMoveCurrent)) {
        undo_steps();
        return;
    }
    tracer::Tracer& t = am().tracer;
    // Worked out anew each time, as the Step Size field has no callback that would do it.
    t.update_angle_step();
    t.voxel_reread = 0;
    ModelObject* o = m.current_object;
    if (!o || !o->first_point) {
        WMConfirmError("%s", "Error: You Need to provide a starting point");
        return;
    }
    ModelPoint* p = o->current_point ? o->current_point : o->last_point;
    m.undo_point = p;
    float origin[3], target[3];
    if (o->point_count == 1) {
        float pixel[3] = {p->x, p->y, p->z};
        modelstore::model_to_data_position(window, pixel);
        t.refine_point(pixel);
        float refined[3];
        t.pixel_to_position(pixel, refined);
        const float zero[3] = {0, 0, 0};
        set_line_frame(zero, refined);
        // Origin and target start out equal. If best_direction leaves the target alone, the
        // comparison further down finds them the same and no steps are traced.
        std::memcpy(origin, pixel, sizeof origin);
        std::memcpy(target, pixel, sizeof target);
        t.best_direction(refined, target);
    } else {
        // The direction comes from the previous point, which the first point of a chain lacks.
        // Flipping turns A-B-C with A current into C-B-A, so the trace goes on from B through A.
        if (!p->prev) {
            modelstore::flip_object(o);
            o->current_point = p;
        }
        float from[3] = {p->prev->x, p->prev->y, p->prev->z};
        float to[3] = {p->x, p->y, p->z};
        modelstore::model_to_data_position(window, from);
        modelstore::model_to_data_position(window, to);
        std::memcpy(origin, from, sizeof origin);
        std::memcpy(target, to, sizeof target);
    }
    // Without a direction there is nothing to follow.
    if (std::memcmp(origin, target, sizeof origin) != 0) {
        float a[3], b[3];
        t.pixel_to_position(origin, a);
        t.pixel_to_position(target, b);
        set_line_frame(a, b);
        std::vector<tracer::Vec3> path;
        t.trace_steps(origin, target, path);
        o->current_point = p;
        // path[0] is not added. A point the store refuses ends the loop, and those added before it
        // stay.
        for (size_t k = 1; k < path.size(); ++k) {
            float position[3];
            t.pixel_to_position(path[k].data(), position);
            if (!modelstore::add_point(position, o)) break;
        }
    }
    if (o->first_point) object_done(o);
    m.undo_object = o;
}

// Runs the whole search before it returns. When interrupt_run clears searching, the lines after
// the trace here still run, so last_run is set and a broken-off run can be undone.
void start_run() {
    AutoModel& a = am();
    tracer::Tracer& t = a.tracer;
    set_run_label(kRunningLabel);
    t.searching = 1;
    const int w = settings().trace_window;
    int z = 0, wave = 0, time = 0;
    IWRtDisSec_ZWT(w, &z, &wave, &time);
    take_geometry(w);
    if (lock_trace_volume(wave, time)) {
        unlock_sections(t.volume.nz);
        if (settings().find_mode == 0)
            trace_from_start_point(w, 1);
        else
            monitor_step(w, 1);
    }
    t.searching = 0;
    // find_mode and last_run use the same numbers, 0 for the whole object and 1 for steps, which
    // is how undo_last_run finds the right way back even if another Find entry has been chosen
    // since.
    a.last_run = settings().find_mode;
    set_run_label(kIdleLabel);
}

void interrupt_run() {
    am().tracer.searching = 0;
    set_run_label(kIdleLabel);
}

void undo_last_run(void*) {
    AutoModel& a = am();
    tracer::Tracer& t = a.tracer;
    const int w = settings().trace_window;
    int z = 0, wave = 0, time = 0;
    IWRtDisSec_ZWT(w, &z, &wave, &time);
    take_geometry(w);
    if (lock_trace_volume(wave, time)) {
        unlock_sections(t.volume.nz);
        if (a.last_run == 1)
            monitor_step(w, 0);
        else if (a.last_run == 0)
            trace_from_start_point(w, 0);
        else
            WMConfirmError("%s", "Error: Nothing to Undo");
    }
    a.last_run = 2;
}

// The s key is ignored during a run because start_run would otherwise be entered a second time
// from pump_events; the i key is ignored outside one.
void key_handler(void*, XEvent* event) {
    if (!event || event->type != KeyPress) return;
    const unsigned long key = IWXEvtToKeySym(event);
    if (key == XK_s) {
        if (!am().tracer.searching) start_run();
    } else if (key == XK_u) {
        undo_last_run(nullptr);
    } else if (key == XK_i) {
        if (am().tracer.searching) interrupt_run();
    }
}

void search_button(void*) {
    if (settings().trace_window == 0) {
        WMConfirmError("%s", "Please Enter Window Number");
        return;
    }
    if (am().tracer.searching)
        interrupt_run();
    else
        start_run();
}

// The blanks make the sscanf in open_window find no number, so the cleared field reads as window
// 0.
void clear_window_field() {
    AutoModel& a = am();
    std::memset(a.window_text, ' ', 20);
    a.window_text[20] = '\0';
    WMUpdateGroup(kDialogGroup);
}

// Takes over the window typed in the field. It checks first that the window exists and has a
// readable pixel type, then moves the key handler and fills the tracer's volume. Either refusal
// empties the field.
void open_window(void*) {
    AutoModel& a = am();
    tracer::Settings& s = settings();
    int w = 0;
    if (std::sscanf(a.window_text, "%d", &w) != 1) w = 0;
    s.trace_window = w;
    if (IWIsWinExist(w) != 1) {
        WMConfirmError("%s", "You must enter window number");
        clear_window_field();
        return;
    }
    int mode = 0;
    IMRtMode(w, &mode);
    if (!tracer::mode_supported(mode)) {
        WMConfirmError("%s",
                       "AutoModel reads only Byte, Short Integer, Unsigned Short Integer and "
                       "Floating Point images");
        s.trace_window = 0;
        clear_window_field();
        return;
    }
    // Otherwise the former window would go on starting runs by its keys.
    if (a.key_window && a.key_window != w) WMCancelEventHandler(a.key_window, KeyPressMask);
    s.trace_window = w;
    tracer::Volume& v = a.tracer.volume;
    IMAlCon(w, 0);
    int size[3] = {0, 0, 0}, sampling[3], header_mode = 0;
    float minimum = 0, maximum = 0, mean = 0;
    IMRdHdr(w, size, sampling, &header_mode, &minimum, &maximum, &mean);
    v.nx = size[0];
    v.ny = size[1];
    int nz = 0, nw = 0, nt = 0, seq = 0;
    IMRtZWT(w, &nz, &nw, &nt, &seq);
    v.nz = nz;
    v.mode = mode;
    int z = 0, wave = 0, time = 0;
    IWRtDisSec_ZWT(w, &z, &wave, &time);
    float scale[4] = {0, 0, 0, 0};
    IWRtScl(w, wave, scale);
    // The first scale value of the wave on display, cut to an integer, replaces any threshold
    // typed before: 103.8 gives 103.
    s.lower_threshold = int(scale[0]);
    take_geometry(w);
    WMAddEventHandler(w, KeyPressMask, key_handler, nullptr);
    a.key_window = w;
    WMUpdateGroup(kDialogGroup);
}

void update_zrad(void*) {
    am().tracer.update_zrad(settings().z_box);
}

void set_max_ang(void*) {
    am().tracer.set_max_ang(settings().max_turn_choice);
}

void setnew(void*) {
    settings().kernel_dirty = 1;
}

// Closing takes the keys away from the image window but keeps the settings. The keys come back
// once open_window has run again.
void turn_off_auto(void*) {
    AutoModel& a = am();
    if (a.key_window) WMCancelEventHandler(a.key_window, KeyPressMask);
    a.key_window = 0;
    WMUndisplaySubMenu(a.menu);
}

char* S(const char* text) {
    return const_cast<char*>(text);
}

void build_dialog() {
    AutoModel& a = am();
    tracer::Settings& s = settings();
    a.tracer.tracer_defaults();
    s.z_box = 6;
    // An index into the turns list below, so 2 stands for 60.
    s.max_turn_choice = 2;
    s.search_method = 0;
    s.step_limit = 0;
    std::snprintf(a.run_label, sizeof a.run_label, "%s", kIdleLabel);
    a.last_run = 2;

    a.menu = WMInitSubMenu("AutoModel Options");
    WMStartTable(1, 2, 0);
    WMAddInfoButton("Window", const_cast<char*>("Tracer TraceWindow"));
    Widget field = WMAddCharField(a.window_text, 256, 10, open_window, nullptr, 1, kDialogGroup);
    WMDropSiteRegister(field);
    WMEndTable();
    WMNewRow();
    WMAddSeparator();
    WMNewRow();

    // Half the sample box must fit the 20-voxel kernel; the angle step needs
    // a step of at least one pixel.
    static int one = 1, sample_max = 39, step_max = 1000, step = 1;
    WMStartTable(1, 6, 0);
    WMAddInfoButton("Lower Threshold", const_cast<char*>("Tracer LowerThreshold"));
    WMAddIntField(&s.lower_threshold, 1, 6, 8, nullptr, nullptr, &step, nullptr, nullptr, 1,
                  kDialogGroup);
    WMAddInfoButton("Sample Size", const_cast<char*>("Tracer SampleSize"));
    WMAddIntField(&s.sample_size, 1, 4, 4, &one, &sample_max, &step, setnew, nullptr, 1,
                  kDialogGroup);
    static char* turns[] = {S("30"), S("45"), S("60"), S("75"), S("90")};
    WMAddInfoButton("Max Turn", const_cast<char*>("Tracer MaxTurn"));
    WMAddOptionMenu(turns, 5, &s.max_turn_choice, set_max_ang, nullptr, 1, kDialogGroup);
    WMEndTable();
    WMNewRow();
    WMStartTable(1, 5, 0);
    WMAddInfoButton("Step Size", const_cast<char*>("Tracer StepSize"));
    WMAddIntField(&s.step_size, 1, 4, 4, &one, &step_max, &step, nullptr, nullptr, 1, kDialogGroup);
    WMAddInfoButton("Z Box", const_cast<char*>("Tracer ZBox"));
    WMAddIntField(&s.z_box, 1, 4, 4, nullptr, nullptr, &step, update_zrad, nullptr, 1,
                  kDialogGroup);
    WMAddToggleButton("Gaussian", &s.gaussian_kernel, setnew, nullptr, 1, kDialogGroup);
    WMEndTable();
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    static char* methods[] = {S("Max Intensity"), S("Max Tube")};
    // The position in this list is stored in find_mode, which start_run tests against 0, so the
    // order matters.
    static char* finds[] = {S("Entire Object"), S("Monitor Steps")};
    WMStartTable(2, 4, 0);
    WMAddInfoButton("Search Method", const_cast<char*>("Tracer Search"));
    WMAddOptionMenu(methods, 2, &s.search_method, nullptr, nullptr, 1, kDialogGroup);
    WMAddInfoButton("", nullptr);
    WMAddInfoButton("", nullptr);
    WMAddInfoButton("Find", const_cast<char*>("Tracer Find"));
    WMAddOptionMenu(finds, 2, &s.find_mode, nullptr, nullptr, 1, kDialogGroup);
    WMAddInfoButton("Step Limit", const_cast<char*>("Tracer StepLimit"));
    WMAddIntField(&s.step_limit, 1, 6, 6, nullptr, nullptr, &step, nullptr, nullptr, 1,
                  kDialogGroup);
    WMEndTable();
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    a.run_button = WMAddFuncButton(a.run_label, search_button, nullptr, 0, 0);
    WMAddFuncButton("Undo Last", undo_last_run, nullptr, 0, 0);
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMAddDoneButton("Close", turn_off_auto, nullptr, 0, 0);
    WMAddHelpButton("Tracer");
}

}  // namespace

// Builds the menu on the first call and just shows it after that, so the settings survive closing.
void show_autotrace_dialog() {
    AutoModel& a = am();
    if (a.menu < 0) build_dialog();
    WMDisplaySubMenu(a.menu);
}

}  // namespace modeltrace3d
