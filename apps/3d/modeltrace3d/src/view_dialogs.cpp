// The View menu's "Select Active Windows", "3D Model Movie" and "Options"
// dialogs and the rotation centre picked in an image window.

#include <GL/gl.h>
#include <X11/Intrinsic.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>

#include "commands.hpp"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "imwin/window.h"
#include "imwin/window_coords.h"
#include "imwin/window_interface.h"
#include "imwin/window_tables.h"
#include "modelstore/model_store.h"
#include "modelview/model_view.h"
#include "movie_step.hpp"

namespace modeltrace3d {

namespace {

using modelstore::model;
using modelstore::ModelState;

char* S(const char* text) {
    return const_cast<char*>(text);
}

void* client_of(int k) {
    return reinterpret_cast<void*>(intptr_t(k));
}

void redraw() {
    if (model().callbacks.redraw) model().callbacks.redraw();
}

void display_update() {
    if (model().callbacks.display_update) model().callbacks.display_update();
}

void close_menu(void* client) {
    WMUndisplaySubMenu(*static_cast<int*>(client));
}

// ---- "Select Active Windows" ----

int g_windows_menu = -1;

void window_toggled(void* client) {
    window_toggle(int(reinterpret_cast<intptr_t>(client)));
}

// ---- "3D Model Movie" ----

struct Movie {
    int menu = -1;
    int spin_axis = 0;
    int time_movie = 0;
    int spin_speed = 50;
    int time_speed = 1;
    int paused = 1;
    int running = 0;
    int time_accumulator = 0;
};

Movie& movie() {
    static Movie m;
    return m;
}

void movie_done(void*) {
    Movie& mv = movie();
    WMUndisplaySubMenu(mv.menu);
    mv.running = 0;
}

// ---- "Options" ----

struct Options {
    int menu = -1;
    float length_min = 0, length_max = 0, thickness_min = 0, thickness_max = 100;
    int position[2] = {10, 10};
};

Options& options() {
    static Options o;
    return o;
}

void options_redraw(void*) {
    redraw();
}

void position_changed(void*) {
    modelview::ViewState& v = modelview::view();
    v.scale_bar_x = options().position[0];
    v.scale_bar_y = options().position[1];
    redraw();
}

void options_float_redraw(void*, float*) {
    redraw();
}

void show_waves_changed(void*) {
    display_update();
    redraw();
}

void display_all_changed(void*) {
    modelview::ViewState& v = modelview::view();
    v.display_mode = v.display_all ? 2 : 253;
    display_update();
    redraw();
}

void anti_aliasing_changed(void*) {
    modelview::ViewState& v = modelview::view();
    if (v.gl_context) {
        modelview::make_current();
        if (v.anti_aliasing) {
            glEnable(GL_LINE_SMOOTH);
            glEnable(GL_BLEND);
        } else {
            glDisable(GL_LINE_SMOOTH);
            glDisable(GL_BLEND);
        }
    }
    redraw();
}

void clipping_planes(void*) {
    show_clipping_dialog();
}

void lighting_options(void*) {
    show_lighting_dialog();
}

}  // namespace

void show_windows_dialog() {
    ModelState& m = model();
    g_windows_menu = WMInitSubMenu("Select Active Windows");
    WMAddInfoButton("Select Active Windows:", nullptr);
    WMNewRow();
    for (int w = 1; w < modelstore::kMaxWindows; ++w) {
        if (IWIsWinExist(w) != 1 || IWIsWinMap(w) != 1) continue;
        char label[16];
        std::snprintf(label, sizeof label, "%5d", w);
        WMAddToggleButton(label, &m.window_attached[w], window_toggled, client_of(w), 1, 4);
        WMNewRow();
    }
    WMAddSeparator();
    WMNewRow();
    WMAddDoneButton(nullptr, close_menu, &g_windows_menu, 0, 0);
    WMAddHelpButton("ModelTrace3DSelectWindows");
    WMDisplaySubMenu(g_windows_menu);
}

void run_movie() {
    Movie& mv = movie();
    mv.spin_axis = 0;
    mv.menu = WMInitSubMenu("3D Model Movie");
    static char* axes[] = {S(" X "), S(" Y "), S(" Z ")};
    WMAddInfoButton("Spin Axis:", nullptr);
    WMAddOptionMenu(axes, 3, &mv.spin_axis, nullptr, nullptr, 0, 0);
    WMNewRow();
    WMAddToggleButton("Time Movie", &mv.time_movie, nullptr, nullptr, 0, 0);
    WMNewRow();
    WMAddHorSlider("Slow <--- Spin ---> Fast ", 0, 0, 100, &mv.spin_speed, nullptr, nullptr,
                   nullptr, nullptr, 0, 0);
    WMNewRow();
    WMAddHorSlider("Slow <--- Time ---> Fast", 0, 0, 100, &mv.time_speed, nullptr, nullptr, nullptr,
                   nullptr, 0, 0);
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMAddDoneButton(nullptr, movie_done, nullptr, 0, 0);
    WMAddToggleButton("Pause", &mv.paused, nullptr, nullptr, 0, 0);
    WMAddHelpButton("ModelTrace3DMovie");
    WMDisplaySubMenu(mv.menu);

    ModelState& m = model();
    modelview::ViewState& v = modelview::view();
    mv.running = 1;
    while (mv.running) {
        if (mv.time_movie && movie_time_step(mv.time_accumulator, mv.time_speed)) {
            int nz = 0, nw = 0, nt = 0, seq = 0;
            IMRtZWT(m.current_window, &nz, &nw, &nt, &seq);
            m.current_time = movie_next_time(m.current_time, nt);
            if (m.callbacks.fields_changed) m.callbacks.fields_changed();
        }
        if (!mv.paused) {
            movie_spin(v.objmat, mv.spin_axis, float(mv.spin_speed) * 0.1f);
            redraw();
        }
        while (WMProcEvent(0)) {
        }
        if (mv.paused) IWUSleep(100000);
    }
}

void show_options_dialog() {
    Options& o = options();
    if (o.menu >= 0) {
        WMDisplaySubMenu(o.menu);
        return;
    }
    ModelState& m = model();
    modelview::ViewState& v = modelview::view();
    float largest = 0;
    for (float d : m.model_dimension) largest = std::max(largest, 2 * d);
    o.length_max = 1.5f * largest;

    o.menu = WMInitSubMenu("Options");
    WMSetLoc(450, 135);
    WMAddInfoButton("Show Model For Waves", nullptr);
    for (int k = 0; k < MODEL_WAVES; ++k)
        WMAddToggleButton("", &m.wave_shown[k], show_waves_changed, nullptr, 1, 0);
    WMAddHelpButton("ModelTrace3D DisplayOptions");
    WMStartTable(2, 3, 0);
    WMAddToggleButton("Object Labels", &v.show_labels, options_redraw, nullptr, 1, 0);
    WMAddToggleButton("Show Box", &v.show_box, options_redraw, nullptr, 1, 0);
    WMAddToggleButton("Current Point Marker", &v.current_point_marker, options_redraw, nullptr, 1,
                      0);
    WMAddToggleButton("Show Ticks", &v.show_ticks, options_redraw, nullptr, 1, 0);
    WMAddToggleButton("Display All", &v.display_all, display_all_changed, nullptr, 1, 0);
    WMAddToggleButton("Anti-Aliasing", &v.anti_aliasing, anti_aliasing_changed, nullptr, 1, 0);
    WMEndTable();
    WMNewRow();

    static int position_min = 0, position_max = 100, step = 1, decimals = 2;
    WMStartForm(1, "Scale Bar Options");
    WMAddBoldLabel("Scale Bar Options");
    WMNewRow();
    WMAddToggleButton("Displayed", &v.scale_bar_shown, options_redraw, nullptr, 1, 0);
    WMAddToggleButton("Vertical ", &v.scale_bar_vertical, options_redraw, nullptr, 1, 0);
    WMNewRow();
    WMStartTable(3, 2, 0);
    WMAddInfoButton("Position", nullptr);
    o.position[0] = v.scale_bar_x;
    o.position[1] = v.scale_bar_y;
    WMAddIntField(o.position, 2, 8, 4, &position_min, &position_max, &step, position_changed,
                  nullptr, 1, 0);
    WMAddInfoButton("Length", nullptr);
    WMAddFloatField(&v.scale_bar_length, 1, 8, 10, &o.length_min, &o.length_max, &decimals,
                    options_float_redraw, nullptr, 1, 0);
    WMAddInfoButton("Thickness", nullptr);
    WMAddFloatField(&v.scale_bar_thickness, 1, 8, 10, &o.thickness_min, &o.thickness_max, &decimals,
                    options_float_redraw, nullptr, 1, 0);
    WMEndTable();
    WMEndForm();
    WMNewRow();

    static char* actions[] = {S("Pick"), S("Rotate"), S("Zoom"), S("Translate"), S("Time")};
    int* buttons = view_button_actions();
    WMStartForm(1, "Mouse Button Assignments");
    WMAddBoldLabel("Mouse Button Assignments");
    WMNewRow();
    WMStartTable(3, 2, 0);
    const char* names[] = {"Button 1", "Button 2", "Button 3"};
    for (int b = 0; b < 3; ++b) {
        WMAddInfoButton(names[b], nullptr);
        WMAddOptionMenu(actions, 5, &buttons[b], nullptr, nullptr, 1, 0);
    }
    WMEndTable();
    WMEndForm();
    WMNewRow();
    WMAddFuncButton("Clipping Planes...", clipping_planes, nullptr, 0, 0);
    WMAddFuncButton("Lighting Options...", lighting_options, nullptr, 0, 0);
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMAddDoneButton(nullptr, close_menu, &o.menu, 0, 0);
    WMAddHelpButton("ModelTrace3DOptions");
    WMDisplaySubMenu(o.menu);
}

void pick_centre_in_window() {
    ModelState& m = model();
    modelview::ViewState& v = modelview::view();
    WMUpdateGroup(4);
    Widget info = WMShowInfo("%s", "Pick a center point in an Image Window");
    Display* display = v.display;
    if (!display) return;
    // Events are taken here one by one; only a press in an image window
    // counts, the others are dropped.
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != ButtonPress) continue;
        int window = 0, wave = 0, time = 0;
        float data[3];
        if (IWGetButPressInfo(&event, &window, data, &wave, &time) != 1) continue;
        int size[3] = {0, 0, 0}, sampling[3], start[3];
        IMRtSiz(window, size, sampling, start);
        if (data[0] < 0 || data[0] > float(size[0]) || data[1] < 0 || data[1] > float(size[1])) {
            WMConfirmError("%s", "Picking Outside Of Image");
            continue;
        }
        float position[3];
        IWDataToLVPos(window, position, data[0], data[1], data[2]);
        int words[3];
        std::memcpy(words, position, sizeof words);
        IWUpd5DMod(words, m.model_head, m.wave_shown[0], m.current_time, v.display_mode);
        m.current_window = window;
        modelview::make_current();
        modelview::set_scene_extents(0);
        std::memcpy(m.model_center, position, sizeof position);
        modelview::set_projection();
        redraw();
        if (info) WMRemoveInfo(info);
        return;
    }
}

}  // namespace modeltrace3d
