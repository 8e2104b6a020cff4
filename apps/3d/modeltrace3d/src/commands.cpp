// Picks in image windows, the current object and point, the point buttons
// and the Edit menu. The record changes themselves are the model store's.

#include "commands.hpp"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "formkit/formkit.h"
#include "formkit/window_lock.h"
#include "imwin/imfile.h"
#include "imwin/window.h"
#include "imwin/window_coords.h"
#include "imwin/window_interface.h"
#include "modelstore/model_file.h"
#include "modelstore/model_store.h"
#include "modelview/model_view.h"

namespace modeltrace3d {

namespace {

using modelstore::model;
using modelstore::ModelState;

constexpr long kMotionMask = PointerMotionMask;
constexpr long kReleaseMask = ButtonReleaseMask;

enum PickMode { kDots = 3, kPreview = 5, kMove = 7 };

struct Commands {
    int paste_menu = -1;
    int paste_first = 0;
    int paste_second = 0;
    float preview_position[3] = {0, 0, 0};
};

Commands& cmd() {
    static Commands c;
    return c;
}

void redraw() {
    if (model().callbacks.redraw) model().callbacks.redraw();
}

void display_update() {
    if (model().callbacks.display_update) model().callbacks.display_update();
}

// Total points, the "Current Point" bound and the object length from the
// current object; then the fields.
void info_refresh() {
    ModelState& m = model();
    int n = m.current_object ? m.current_object->point_count : 0;
    m.total_points = n;
    m.total_points_text = std::to_string(n);
    modelstore::update_object_length();
    if (m.callbacks.fields_changed) m.callbacks.fields_changed();
}

bool within_image(int window, int wave, int time) {
    int nz = 0, nw = 0, nt = 0, seq = 0;
    if (IMRtZWT(window, &nz, &nw, &nt, &seq) != 0) return false;
    return wave >= 0 && time >= 0 && wave < nw && time < nt;
}

int chain_position(const ModelPoint* point) {
    int n = 0;
    for (; point; point = point->prev) ++n;
    return n;
}

bool add_picked_point(float x, float y, float z) {
    ModelState& m = model();
    const int window = m.current_window;
    int shown_z = 0, shown_wave = 0, shown_time = 0;
    IWRtDisSec_ZWT(window, &shown_z, &shown_wave, &shown_time);
    if (IWRtColorMode(window) == 1) m.current_wave = shown_wave;
    m.current_time = shown_time;
    if (global_model_on()) m.current_wave = m.current_time = -1;

    ModelFrame* frame = modelstore::find_frame(m.current_wave, m.current_time);
    if (!frame || !frame->first_object) {
        if (!modelstore::new_object(0, -1, 1, 1)) return false;
        frame = modelstore::find_frame(m.current_wave, m.current_time);
        if (!frame) return false;
    }
    ModelObject* object = frame->current_object;
    if (!object) return false;
    m.current_object = object;
    m.current_object_number = object->number;
    if (object->kind >= 3 && object->kind <= 6) {
        WMConfirmError("%s", "Can't Add Points To Wire/Solid Objects");
        return false;
    }
    int size[3] = {0, 0, 0}, sampling[3], start[3];
    IMRtSiz(window, size, sampling, start);
    if (x < 0 || x > float(size[0]) || y < 0 || y > float(size[1])) {
        WMConfirmError("%s", "Pick is outside of the image");
        return false;
    }
    float position[3];
    IWDataToLVPos(window, position, x, y, z);
    const ModelObject* first = m.model_head ? m.model_head->first_object : nullptr;
    if (first && !first->first_point && !first->first_dot && m.callbacks.set_scene_extents)
        m.callbacks.set_scene_extents(false);

    switch (m.picking_mode) {
        case kPreview: {
            int words[3];
            std::memcpy(words, position, sizeof words);
            IWUpd5DMod(words, m.model_head, m.wave_shown[0], m.current_time,
                       modelview::view().display_mode);
            std::memcpy(cmd().preview_position, position, sizeof position);
            return true;
        }
        case kMove:
            if (!object->current_point) return true;
            object->current_point->x = position[0];
            object->current_point->y = position[1];
            object->current_point->z = position[2];
            display_update();
            return true;
        case kDots:
            modelstore::add_dot(object, position[0], position[1], position[2]);
            return true;
        default:
            if (!modelstore::add_point(position, object)) return false;
            info_refresh();
            display_update();
            point_picked();
            return true;
    }
}

void drag_motion(void*, XEvent* event);
void drag_release(void*, XEvent* event);

void end_drag(int window) {
    WMCancelEventHandler(window, kMotionMask | kReleaseMask);
}

void drag_motion(void* client, XEvent* event) {
    if (!event || event->type != MotionNotify) return;
    if (model().picking_mode != kMove || !(event->xmotion.state & Button1Mask)) return;
    int window = 0, wave = 0, time = 0;
    float data[3];
    if (IWGetButPressInfo(event, &window, data, &wave, &time) != 1) return;
    (void)client;
    add_picked_point(data[0], data[1], data[2]);
}

void drag_release(void* client, XEvent* event) {
    if (!event || event->type != ButtonRelease || event->xbutton.button != Button1) return;
    const int drag_window = int(reinterpret_cast<intptr_t>(client));
    int window = 0, wave = 0, time = 0;
    float data[3];
    if (model().picking_mode == kMove &&
        IWGetButPressInfo(event, &window, data, &wave, &time) == 1) {
        add_picked_point(data[0], data[1], data[2]);
        redraw();
    }
    end_drag(drag_window);
}

// ---- the current object and point ----

void select_object() {
    ModelState& m = model();
    ModelFrame* frame = modelstore::find_frame(m.current_wave, m.current_time);
    if (!frame) return;
    ModelObject* object = frame->first_object;
    while (object && object->number != m.current_object_number && object->next_object)
        object = object->next_object;
    m.current_object = object;
    if (!object) {
        redraw();
        return;
    }
    m.current_object_number = object->number;
    m.current_point_index = 0;
    if (object->first_point) {
        object->current_point = object->last_point;
        m.current_point_index = chain_position(object->last_point);
        info_refresh();
        display_update();
        redraw();
    }
    frame->current_object = object;
    m.line_width_shown = object->thickness;
    show_line_width(object->thickness);
    if (within_image(m.current_window, m.current_wave, m.current_time)) {
        int z = 0, w = 0, t = 0;
        IWRtDisSec_ZWT(m.current_window, &z, &w, &t);
        IWAlDisSec_ZWT(m.current_window, z, m.current_wave, m.current_time);
        IWDisplay(m.current_window);
    }
    info_refresh();
    redraw();
}

void change_wave_time() {
    ModelState& m = model();
    bool switched = false;
    if (within_image(m.current_window, m.current_wave, m.current_time)) {
        int z = 0, w = 0, t = 0;
        IWRtDisSec_ZWT(m.current_window, &z, &w, &t);
        IWAlDisSec_ZWT(m.current_window, z, m.current_wave, m.current_time);
        IWDisplay(m.current_window);
        switched = true;
    }
    if (modelstore::find_frame(m.current_wave, m.current_time)) {
        select_object();
    } else if (!switched) {
        WMConfirmError("%s", "Error: Unavailable Sections Requested");
        int z = 0;
        IWRtDisSec_ZWT(m.current_window, &z, &m.current_wave, &m.current_time);
        if (m.callbacks.fields_changed) m.callbacks.fields_changed();
    }
}

void go_point_index() {
    ModelState& m = model();
    ModelObject* o = m.current_object;
    if (!o || !o->first_point) return;
    // An index beyond the main chain stops at its last point.
    ModelPoint* p = o->first_point;
    int index = 1;
    while (index < m.current_point_index && p->next) {
        p = p->next;
        ++index;
    }
    o->current_point = p;
    m.current_point_index = index;
    if (m.callbacks.fields_changed) m.callbacks.fields_changed();
    redraw();
}

void navigate(int button) {
    ModelState& m = model();
    ModelObject* o = m.current_object;
    if (!o) return;
    ModelPoint* c = o->current_point;
    switch (button) {
        case 0:  // First
            if (o->first_point) {
                o->current_point = o->first_point;
                m.current_point_index = 1;
            }
            break;
        case 1:  // Previous
            if (c && c != o->first_point && c->prev) {
                o->current_point = c->prev;
                m.current_point_index -= 1;
            }
            break;
        case 2:  // Next
            if (c && c->next) {
                o->current_point = c->next;
                m.current_point_index += 1;
            }
            break;
        case 3:  // Last
            m.current_point_index = 0;
            if (o->first_point) {
                o->current_point = o->last_point;
                m.current_point_index = chain_position(o->last_point);
            }
            break;
        case 4:  // Prev Branch
            if (c && c->branch_parent) o->current_point = c->branch_parent;
            break;
        case 5:  // Next Branch
            if (c && c->branch) o->current_point = c->branch;
            break;
        default:
            return;
    }
    display_update();
    if (button <= 3) info_refresh();
    redraw();
}

// ---- the Edit menu ----

std::string text(const char* format, int a, int b = 0, int c = 0) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, a, b, c);
    return buffer;
}

bool confirm(const std::string& question) {
    return WMConfirm("%s", question.c_str()) == 1;
}

void do_paste(void*) {
    ModelState& m = model();
    if (!modelstore::paste_objects(cmd().paste_first, cmd().paste_second)) {
        redraw();
        return;
    }
    select_object();
    info_refresh();
    display_update();
    redraw();
    (void)m;
}

void paste_done(void*) {
    WMUndisplaySubMenu(cmd().paste_menu);
}

void show_paste_dialog() {
    Commands& c = cmd();
    if (c.paste_menu < 0) {
        c.paste_menu = WMInitSubMenu("Paste");
        static int lowest = 0, step = 1;
        WMAddInfoButton("First Object: ", nullptr);
        WMAddIntField(&c.paste_first, 1, 4, 6, &lowest, nullptr, &step, nullptr, nullptr, 1, 0);
        WMNewRow();
        WMAddInfoButton("Second Object:", nullptr);
        WMAddIntField(&c.paste_second, 1, 4, 6, &lowest, nullptr, &step, nullptr, nullptr, 1, 0);
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        WMAddDoneButton("Done", paste_done, nullptr, 0, 0);
        WMAddFuncButton("Do It", do_paste, nullptr, 1, 0);
        WMAddHelpButton("ModelTrace3D Paste");
    }
    WMDisplaySubMenu(c.paste_menu);
    WMPostInfo(
        "IMPORTANT!\nOn both objects, make sure\nthe current point is the place\nwhere you want "
        "the objects joined.",
        0);
}

}  // namespace

void edit_menu(int item) {
    ModelState& m = model();
    ModelObject* o = m.current_object;
    if (!o && item > 1) return;
    switch (item) {
        case 0:  // Create
            modelstore::new_object(0, -1, 1, 1);
            info_refresh();
            break;
        case 1:  // AutoModel...
            return;
        case 2:  // Delete
            if (!confirm(text("Delete Object %d Wave %d Time %d?", o->number, m.current_wave + 1,
                              m.current_time + 1)))
                return;
            modelstore::delete_object(o);
            info_refresh();
            display_update();
            break;
        case 3:  // Delete Points
            if (!confirm(text("Delete Point List From Object %d?", o->number))) return;
            modelstore::delete_point_list(o);
            break;
        case 4:  // Delete Dots
            if (!confirm(text("Delete Dots From Object %d?", o->number))) return;
            modelstore::delete_dots(o);
            break;
        case 5:  // Split
            if (!confirm(text("Cut At Current Point In Object %d", o->number))) return;
            if (modelstore::split_object()) {
                select_object();
                display_update();
            }
            break;
        case 6:  // Paste
            show_paste_dialog();
            return;
        case 7:  // Flip
            if (o->kind > 2) {
                WMShowWarning("%s", "Can't flip solid/wireframe objects");
                return;
            }
            if (!confirm(text("Flip Object %d?", o->number))) return;
            modelstore::flip_object(o);
            break;
        default:
            return;
    }
    redraw();
}

void attributes_menu(int) {}
void view_menu(int) {}
void markers_menu(int) {}
void colour_menu_changed() {}
void picking_menu_changed() {}

void object_field_changed(int field) {
    switch (field) {
        case 0:  // Current Wave
        case 5:  // Current Time
            change_wave_time();
            break;
        case 1:  // Current Object
            select_object();
            break;
        case 2:  // Current Point
            go_point_index();
            break;
        default:
            break;
    }
}

void point_button(int button) {
    if (button == 6) {
        ModelState& m = model();
        if (!m.current_object) return;
        if (modelstore::delete_current_point()) {
            display_update();
            info_refresh();
        }
        redraw();
        return;
    }
    navigate(button);
}

void image_button_press(int, XEvent* event) {
    if (!event || event->type != ButtonPress || event->xbutton.button != Button1) return;
    int window = 0, wave = 0, time = 0;
    float data[3];
    if (IWGetButPressInfo(event, &window, data, &wave, &time) != 1) return;
    model().current_window = window;
    add_picked_point(data[0], data[1], data[2]);
    redraw();
    if (model().picking_mode == kMove) {
        void* client = reinterpret_cast<void*>(intptr_t(window));
        WMAddEventHandler(window, kMotionMask, drag_motion, client);
        WMAddEventHandler(window, kReleaseMask, drag_release, client);
    }
}

void view_input(XEvent*) {}

}  // namespace modeltrace3d
