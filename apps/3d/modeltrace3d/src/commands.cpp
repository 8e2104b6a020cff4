// Picks in image windows, the current object and point, the point buttons
// and the Edit menu. The record changes themselves are the model store's.

#include "commands.hpp"

#include <GL/gl.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "formkit/window_lock.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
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

// The picking_mode values that add_picked_point treats apart; any other value adds an ordinary
// point.
enum PickMode { kDots = 3, kPreview = 5, kMove = 7 };

// paste_menu is -1 until the dialog has been built. The two object numbers are written by the
// form's fields and read by do_paste.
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
    // Without a current object the count shows as 0. The text and the object length are brought up
    // to date before fields_changed tells the form.
    ModelState& m = model();
    int n = m.current_object ? m.current_object->point_count : 0;
    m.total_points = n;
    m.total_points_text = std::to_string(n);
    modelstore::update_object_length();
    if (m.callbacks.fields_changed) m.callbacks.fields_changed();
}

// Wave and time count from 0, so in an image with 2 waves just 0 and 1 pass. The -1 of a global
// model fails too, which keeps select_object from changing the section shown.
bool within_image(int window, int wave, int time) {
    int nz = 0, nw = 0, nt = 0, seq = 0;
    if (IMRtZWT(window, &nz, &nw, &nt, &seq) != 0) return false;
    return wave >= 0 && time >= 0 && wave < nw && time < nt;
}

// Counts the point itself and those before it through prev, giving an index from 1: the third
// point of a chain yields 3, a null pointer 0.
int chain_position(const ModelPoint* point) {
    int n = 0;
    for (; point; point = point->prev) ++n;
    return n;
}

// Carries out one pick at a pixel position of the current window. It settles the wave and time,
// finds or makes the object, checks kind and bounds, and then lets picking_mode decide between
// preview, move, dot and point. False means that no point or dot was added; move mode without a
// current point still returns true.
bool add_picked_point(float x, float y, float z) {
    ModelState& m = model();
    const int window = m.current_window;
    int shown_z = 0, shown_wave = 0, shown_time = 0;
    IWRtDisSec_ZWT(window, &shown_z, &shown_wave, &shown_time);
    // In color mode 1 the wave on display is taken over; otherwise the current wave stays as
    // chosen. The time comes from the display in either case.
    if (IWRtColorMode(window) == 1) m.current_wave = shown_wave;
    m.current_time = shown_time;
    // Has to follow the two assignments above, since a global model uses the frame at wave and
    // time -1 whatever section is shown.
    if (global_model_on()) m.current_wave = m.current_time = -1;

    ModelFrame* frame = modelstore::find_frame(m.current_wave, m.current_time);
    if (!frame || !frame->first_object) {
        // new_object may have made the frame as well, so it is looked up again before use.
        if (!modelstore::new_object(0, -1, 1, 1)) return false;
        frame = modelstore::find_frame(m.current_wave, m.current_time);
        if (!frame) return false;
    }
    // The frame's own current object is the target, not m.current_object, which is brought into
    // line here.
    ModelObject* object = frame->current_object;
    if (!object) return false;
    m.current_object = object;
    m.current_object_number = object->number;
    // Comes before the mode switch, so objects of kinds 3 to 6 can be neither moved nor given
    // dots.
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
    // The scene extents are set while the model's first object has neither points nor dots; once
    // it holds something, picks leave them alone.
    const ModelObject* first = m.model_head ? m.model_head->first_object : nullptr;
    if (first && !first->first_point && !first->first_dot && m.callbacks.set_scene_extents)
        m.callbacks.set_scene_extents(false);

    switch (m.picking_mode) {
        case kPreview: {
            // memcpy carries the bits of the three floats over unchanged; an assignment would
            // convert them to integers and lose the fractions.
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

// PointerMotionMask reports motion with no button held too, hence the test for Button1Mask. The
// point is stored at each motion, but the call to redraw waits for the release.
void drag_motion(void* client, XEvent* event) {
    if (!event || event->type != MotionNotify) return;
    if (model().picking_mode != kMove || !(event->xmotion.state & Button1Mask)) return;
    int window = 0, wave = 0, time = 0;
    float data[3];
    if (IWGetButPressInfo(event, &window, data, &wave, &time) != 1) return;
    (void)client;
    add_picked_point(data[0], data[1], data[2]);
}

// Puts the point at its final place and ends the drag. The window to detach from comes from
// client, because the button may come up over another window than the one it went down in. The
// handlers go even if the picking mode has changed meanwhile or the position cannot be read.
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
    // Turns current_wave, current_time and current_object_number into a current object, then
    // brings the point index, the line width and the image window into line. Nothing changes when
    // there is no frame for that wave and time.
    ModelState& m = model();
    ModelFrame* frame = modelstore::find_frame(m.current_wave, m.current_time);
    if (!frame) return;
    // The walk stops at the wanted number or, failing that, at the last object: with objects 1 to
    // 3, asking for 9 selects 3, and that number is written back below.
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
    // add_picked_point takes its target from here, so picks go to the object just selected.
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

// Follows a change of the current wave or time. An image section without model data is no error,
// and neither is a frame without such a section; the message comes when both are missing, and the
// fields then go back to what the window shows.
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
    // A number below 1 ends at the first point: the loop does not run, and the index is written
    // back as 1.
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

// Moves the current point along the chain through prev and next, or across a branch. A Previous,
// Next or branch step with nowhere to go leaves point and index as they are.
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
    // Branch moves leave current_point_index alone, so the fields are refreshed for the four chain
    // moves only.
    if (button <= 3) info_refresh();
    redraw();
}

// ---- the Edit menu ----

std::string text(const char* format, int a, int b = 0, int c = 0) {
    // Longer results are cut at 127 characters. Arguments the format does not use are ignored, so
    // a question with one number can leave b and c out.
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, a, b, c);
    return buffer;
}

bool confirm(const std::string& question) {
    return WMConfirm("%s", question.c_str()) == 1;
}

void do_paste(void*) {
    ModelState& m = model();
    // The attributes tables bind fields of the objects; a paste frees one.
    forget_attributes_dialogs();
    // select_object runs only after a successful paste: one object is gone then, and the current
    // one has to be looked up by number again.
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
        // Static because the form is given their addresses, which must outlast this function.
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

// ---- attribute and marker dialogs ----

struct Dialogs {
    // A menu number of -1 means not built yet. The targets are indexes into the option lists of
    // the two dialogs, and the sliders run up to 1000.
    int radius_menu = -1, radius_target = 0, radius_slider = 100;
    int markers_menu = -1, marker_target = 0, marker_slider = 100;
    int label_menu = -1;
    ModelPoint* label_point = nullptr;
    char label_text[MODEL_LABEL_MAX + 1] = "";
};

Dialogs& dlg() {
    static Dialogs d;
    return d;
}

char* S(const char* text) {
    return const_cast<char*>(text);
}

// Closes whichever menu client points to. It receives the address of the menu number, not the
// number, and the address stays good because the dialog structs are static.
void dialog_done(void* client) {
    WMUndisplaySubMenu(*static_cast<int*>(client));
}

void tube_radius_changed(void*) {
    modelstore::tube_radius_from_slider(dlg().radius_target, dlg().radius_slider);
    redraw();
}

void show_radius_dialog() {
    Dialogs& d = dlg();
    if (d.radius_menu < 0) {
        d.radius_menu = WMInitSubMenu("Object Radius");
        static char* targets[] = {S("Current Object"), S("All Objects")};
        WMAddInfoButton("Radius:", S("ModelTrace3D Radius"));
        WMAddOptionMenu(targets, 2, &d.radius_target, nullptr, nullptr, 0, 0);
        WMNewRow();
        WMAddHorSlider("Small <----------------> Large", 0, 0, 1000, &d.radius_slider,
                       tube_radius_changed, nullptr, nullptr, nullptr, 0, 0);
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        WMAddDoneButton(nullptr, dialog_done, &d.radius_menu, 0, 0);
        WMAddHelpButton("ModelTrace3DAttributesMenu");
    }
    WMDisplaySubMenu(d.radius_menu);
}

void resize_markers(void*) {
    modelstore::resize_markers(dlg().marker_target, dlg().marker_slider);
    redraw();
}

void show_markers_dialog() {
    Dialogs& d = dlg();
    if (d.markers_menu < 0) {
        // The reference size is taken on the first opening and not renewed on later ones.
        model().marker_ref_size = model().marker_default_size;
        d.markers_menu = WMInitSubMenu("Markers");
        static char* targets[] = {S("All Markers  "), S("Current Marker"), S("Mrkrs Curr Obj")};
        WMAddInfoButton("Marker Size:", S("ModelTrace3D MarkerSize"));
        WMAddOptionMenu(targets, 3, &d.marker_target, nullptr, nullptr, 0, 0);
        WMNewRow();
        WMAddHorSlider("Small <--------------------> Large", 0, 1, 1000, &d.marker_slider,
                       resize_markers, nullptr, nullptr, nullptr, 0, 0);
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        WMAddDoneButton(nullptr, dialog_done, &d.markers_menu, 0, 0);
    }
    WMDisplaySubMenu(d.markers_menu);
}

// An empty text is refused, so a label is not erased here; that is Remove Label in markers_menu.
void store_label(void*) {
    Dialogs& d = dlg();
    if (!d.label_point) return;
    if (!d.label_text[0]) {
        WMConfirmError("%s", "No Label To Add");
        return;
    }
    modelstore::set_point_label(d.label_point, d.label_text);
    redraw();
}

// One dialog serves all points: label_point is switched and the text emptied before it is shown,
// so what was typed for the former point is not carried over.
void show_label_dialog(ModelPoint* point) {
    Dialogs& d = dlg();
    d.label_point = point;
    d.label_text[0] = '\0';
    if (d.label_menu < 0) {
        d.label_menu = WMInitSubMenu("Label");
        WMAddInfoButton("Label:", S("ModelTrace3D LabelPoint"));
        WMAddCharField(d.label_text, MODEL_LABEL_MAX, 20, nullptr, nullptr, 1, 0);
        WMAddFuncButton("OK", store_label, nullptr, 1, 0);
        WMAddDoneButton(nullptr, dialog_done, &d.label_menu, 0, 0);
    }
    WMUpdateGroup(1);
    WMDisplaySubMenu(d.label_menu);
}

// Applies the width to the current object or, with the all-objects switch on, to the objects of
// all frames. Both need a current object.
void line_width_changed() {
    ModelState& m = model();
    ModelObject* o = m.current_object;
    if (!o) return;
    if (width_all_objects()) {
        for (ModelFrame* f = m.model_head; f; f = f->next_frame)
            for (ModelObject* k = f->first_object; k; k = k->next_object)
                k->thickness = line_width();
    } else {
        o->thickness = line_width();
    }
    if (o->first_point) display_update();
    redraw();
}

// ---- the model view's mouse and keys ----

struct ViewInput {
    // What each mouse button does, indexed by button - 1: 0 pick, 1 rotate (pan with Shift, zoom
    // with Control), 2 zoom, 3 pan, 4 step through time.
    int button_actions[5] = {0, 1, 2, 2, 2};
    // Set on a press and cleared on the release; 0 means no drag, so a pick, which leaves it
    // alone, starts none.
    int drag_action = 0;
    int last_x = 0, last_y = 0;
};

ViewInput& vin() {
    static ViewInput v;
    return v;
}

// A drag over the full window height changes the zoom by 4. In a window 400 high, dy = 10 lowers
// it by 0.1. The height is checked because it is the divisor.
void zoom_by(int dy) {
    modelview::ViewState& v = modelview::view();
    if (v.window_height <= 0) return;
    v.zoom -= 4.0f * float(dy) / float(v.window_height);
    modelview::set_projection();
}

// The new turn is multiplied in front of the stored matrix, so a drag turns the model about the
// axes of the view rather than its own, one degree per pixel. The matrix stack serves as a
// calculator: push and pop leave the model view matrix in use as it was.
void rotate_by(int dx, int dy) {
    modelview::ViewState& v = modelview::view();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glRotatef(float(dx), 0, 1, 0);
    glRotatef(float(dy), 1, 0, 0);
    glMultMatrixf(v.objmat);
    glGetFloatv(GL_MODELVIEW_MATRIX, v.objmat);
    glPopMatrix();
}

// Moves the model centre, not a view offset. d is the shift in view units: with a half size of 100
// and a width of 400, dx = -10 gives -5.
void pan_by(int dx, int dy) {
    modelview::ViewState& v = modelview::view();
    if (v.window_width <= 0 || v.window_height <= 0) return;
    const float d[3] = {float(dx) * 2.0f * float(v.view_half_size) / float(v.window_width),
                        -float(dy) * 2.0f * float(v.view_half_size) / float(v.window_height), 0};
    float* c = model().model_center;
    // Reads objmat transposed from how GL applies it, which for a rotation is the inverse and so
    // turns the view shift back into model axes.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) c[i] += v.objmat[i * 4 + j] * d[j];
}

// Two pixels make one time step: dy = 7 gives 3, and dy = 1 is cut to 0. The result is held
// between 0 and the latest time among the model's frames.
void step_time(int dy) {
    ModelState& m = model();
    int last = 0;
    for (const ModelFrame* f = m.model_head; f; f = f->next_frame)
        if (f->time > last) last = f->time;
    int t = m.current_time + int(float(dy) * 0.5f);
    if (t > last) t = last;
    if (t < 0) t = 0;
    m.current_time = t;
    if (m.callbacks.fields_changed) m.callbacks.fields_changed();
}

// Selection names carry (wave + 1) in the top byte and the object number in
// the lower 24 bits.
void pick_object(int x, int y) {
    // Draws the model once more in GL selection mode, through a projection that enlarges the 5 by
    // 5 pixels around the pointer to the full viewport, and selects the object named in the first
    // hit. The projection, render mode and lighting are put back before the hit is looked at.
    modelview::ViewState& v = modelview::view();
    ModelState& m = model();
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    if (viewport[2] <= 0 || viewport[3] <= 0) return;
    GLuint buffer[512];
    glSelectBuffer(512, buffer);
    glRenderMode(GL_SELECT);
    v.render_mode = GL_SELECT;
    glInitNames();
    // GL can replace a name only when the stack holds one, so a filler goes in first. A hit that
    // still carries it belongs to no object and is dropped below.
    glPushName(~0u);
    // X counts y from the top, GL from the bottom.
    const double gy = double(v.window_height - y);
    const double h = v.view_half_size;
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glTranslated((viewport[2] - 2.0 * (x - viewport[0])) / 5.0,
                 (viewport[3] - 2.0 * (gy - viewport[1])) / 5.0, 0);
    glScaled(viewport[2] / 5.0, viewport[3] / 5.0, 1.0);
    double near = 10000, far = -10000;
    // The clip settings are percentages of the half size: 40 with a half size of 50 gives a limit
    // of 20.
    if (v.near_far_clipping) {
        near = v.clip_near * h / 100;
        far = -v.clip_far * h / 100;
    }
    glOrtho(-h, h, -h, h, near, far);
    glMatrixMode(GL_MODELVIEW);
    const GLboolean lit = glIsEnabled(GL_LIGHTING);
    glDisable(GL_LIGHTING);
    // Put back after the drawing, so that a pick which hits nothing leaves the current wave and
    // time alone.
    const int wave = m.current_wave, time = m.current_time;
    modelview::redraw_model_view();
    m.current_wave = wave;
    m.current_time = time;
    const GLint hits = glRenderMode(GL_RENDER);
    v.render_mode = GL_RENDER;
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    if (lit) glEnable(GL_LIGHTING);
    // A negative count means the selection buffer overflowed; that is treated like no hit.
    if (hits <= 0 || buffer[0] == 0) return;
    // A hit record starts with the number of names and two depths, so the first name is at index
    // 3.
    const GLuint name = buffer[3];
    if (name == ~0u) return;
    // For 0x02000005 this gives wave 1, and the object number below is 5. A top byte of 0 gives
    // wave -1, the one of a global model.
    const int picked_wave = int(name >> 24) - 1;
    if (!global_model_on()) m.current_wave = picked_wave;
    m.current_object_number = int(name & 0xFFFFFFu);
    select_object();
}

// ---- the View menu ----

struct ViewDialogs {
    int rotation_menu = -1;
    int rotation_angles[3] = {0, 0, 0};
    int centre_menu = -1;
    int stereo_menu = -1;
};

ViewDialogs& vdlg() {
    static ViewDialogs d;
    return d;
}

// Replaces the rotation with the one from the three angle fields, whatever the mouse had built up.
// The order of the calls turns a point about z first, then y, then x.
void rotation_changed(void*) {
    modelview::ViewState& v = modelview::view();
    const int* a = vdlg().rotation_angles;
    modelview::make_current();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glRotatef(float(a[0]), 1, 0, 0);
    glRotatef(float(a[1]), 0, 1, 0);
    glRotatef(float(a[2]), 0, 0, 1);
    glGetFloatv(GL_MODELVIEW_MATRIX, v.objmat);
    glPopMatrix();
    redraw();
}

void show_rotation_dialog() {
    ViewDialogs& d = vdlg();
    if (d.rotation_menu < 0) {
        d.rotation_menu = WMInitSubMenu("Model Rotation");
        static int step = 1;
        WMAddInfoButton("Rotation:", nullptr);
        WMAddIntField(d.rotation_angles, 3, 11, 11, nullptr, nullptr, &step, rotation_changed,
                      nullptr, 1, 0);
        WMAddHelpButton("ModelTrace3D Rotation");
        WMAddSeparator();
        WMNewRow();
        WMAddDoneButton(nullptr, dialog_done, &d.rotation_menu, 0, 0);
        WMAddHelpButton("ModelTrace3DViewMenu");
    }
    WMDisplaySubMenu(d.rotation_menu);
}

void centre_using_window(void* client) {
    model().current_window = int(reinterpret_cast<intptr_t>(client));
    modelview::make_current();
    modelview::set_scene_extents(0);
    redraw();
    WMUpdateGroup(4);
}

void centre_from_file(void*) {
    modelview::make_current();
    modelview::set_scene_extents(1);
    redraw();
    WMUpdateGroup(4);
}

void centre_of_all_points(void*) {
    ModelState& m = model();
    float lo[3] = {10000, 10000, 10000}, hi[3] = {-10000, -10000, -10000};
    bool any = false;
    for (const ModelFrame* f = m.model_head; f; f = f->next_frame)
        for (const ModelObject* o = f->first_object; o; o = o->next_object) {
            if (o->first_point) {
                modelstore::point_bounds(lo, hi, o->first_point);
                any = true;
            }
            for (const ModelDot* d = o->first_dot; d; d = d->next) {
                const float p[3] = {d->x, d->y, d->z};
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], p[a]);
                    hi[a] = std::max(hi[a], p[a]);
                }
                any = true;
            }
        }
    // Without points the extents stay as they were.
    if (!any) return;
    for (int a = 0; a < 3; ++a) {
        // Half the extent and the middle: x from 10 to 110 gives 50 and 60, which makes the point
        // sphere radius 1 and the default marker size 0.8.
        m.model_dimension[a] = (hi[a] - lo[a]) / 2;
        m.model_center[a] = (hi[a] + lo[a]) / 2;
    }
    modelview::view().point_sphere_radius = m.model_dimension[0] / 50;
    m.marker_default_size = 0.8f * modelview::view().point_sphere_radius;
    modelview::make_current();
    modelview::set_projection();
    redraw();
}

void centre_pick(void*) {
    pick_centre_in_window();
}

void show_centre_dialog() {
    ViewDialogs& d = vdlg();
    // Made anew: the attached windows may have changed.
    d.centre_menu = WMInitSubMenu("Rotation Center");
    for (int w = 1; w < modelstore::kMaxWindows; ++w) {
        if (!model().window_attached[w]) continue;
        char label[40];
        std::snprintf(label, sizeof label, "Center Using Window %2d", w);
        WMAddFuncButton(label, centre_using_window, reinterpret_cast<void*>(intptr_t(w)), 0, 0);
        WMNewRow();
    }
    WMAddFuncButton("Center From Model File", centre_from_file, nullptr, 0, 0);
    WMNewRow();
    WMAddFuncButton("Center Of All Points", centre_of_all_points, nullptr, 0, 0);
    WMNewRow();
    WMAddFuncButton("Pick Center In Window", centre_pick, nullptr, 0, 0);
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMAddDoneButton(nullptr, dialog_done, &d.centre_menu, 0, 0);
    WMAddHelpButton("RotationCenterOptions");
    WMDisplaySubMenu(d.centre_menu);
}

void apply_stereo() {
    modelview::ViewState& v = modelview::view();
    // Sets stermat to a turn of 6 degrees about the vertical axis, one way for cross eyed and the
    // other for wall eyed. With stereo off the matrix is not touched and the view is just drawn
    // again.
    if (v.stereo_mode > 0) {
        modelview::make_current();
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        glRotatef(v.stereo_mode == 1 ? 6.0f : -6.0f, 0, 1, 0);
        glGetFloatv(GL_MODELVIEW_MATRIX, v.stermat);
        glPopMatrix();
    }
    redraw();
}

void stereo_chosen(void*) {
    apply_stereo();
}

void stereo_shift(void* client) {
    modelview::view().stereo_shift += int(reinterpret_cast<intptr_t>(client));
    redraw();
}

// Closing the dialog also switches stereo off; stereo_shift keeps its value for the next time.
void stereo_close(void*) {
    WMUndisplaySubMenu(vdlg().stereo_menu);
    modelview::view().stereo_mode = 0;
    apply_stereo();
}

void show_stereo_dialog() {
    ViewDialogs& d = vdlg();
    if (d.stereo_menu < 0) {
        d.stereo_menu = WMInitSubMenu("Shift");
        static char* modes[] = {S("Off"), S("Cross Eyed"), S("Wall Eyed")};
        WMAddInfoButton("Stereo View:", nullptr);
        WMAddOptionMenu(modes, 3, &modelview::view().stereo_mode, stereo_chosen, nullptr, 0, 0);
        WMAddHelpButton("ModelTrace3D Stereo");
        WMAddFuncButton("Move Closer Together", stereo_shift, reinterpret_cast<void*>(intptr_t(1)),
                        0, 0);
        WMAddFuncButton("Move Farther Apart", stereo_shift, reinterpret_cast<void*>(intptr_t(-1)),
                        0, 0);
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        WMAddDoneButton("Close", stereo_close, nullptr, 0, 0);
        WMAddHelpButton("ModelTrace3DViewStereo");
    }
    WMUpdateGroup(1);
    WMDisplaySubMenu(d.stereo_menu);
}

}  // namespace

// Items 0 and 1 work without a current object. Cases that break share the redraw at the bottom,
// while those that open a dialog or are refused return past it.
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
            show_autotrace_dialog();
            return;
        case 2:  // Delete
            if (!confirm(text("Delete Object %d Wave %d Time %d?", o->number, m.current_wave + 1,
                              m.current_time + 1)))
                return;
            // The attributes tables bind fields of the object it frees.
            forget_attributes_dialogs();
            modelstore::delete_object(o);
            // o is no longer valid from here on; info_refresh reads the current object from the
            // model anew.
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

void attributes_menu(int item) {
    ModelState& m = model();
    ModelObject* o = m.current_object;
    // "All Attributes..." lists the frame's objects without a current one.
    if (!o && item != 12) return;
    const bool with_global = global_model_on();
    switch (item) {
        case 0:  // Hide/Show Object
            if (!o->first_point) return;
            // Showing goes through select_object, which refreshes the fields and redraws, so it
            // returns at once; hiding uses the common redraw below.
            if (!o->displayed) {
                o->displayed = 1;
                select_object();
                return;
            }
            o->displayed = 0;
            display_update();
            break;
        case 1:  // Hide All
        case 2:  // Show All
            modelstore::set_all_displayed(item == 2 ? 1 : 0);
            if (o->first_point) display_update();
            break;
        case 4:  // Tube Radius...
            show_radius_dialog();
            return;
        case 5:  // Object Solid/Wire
            modelstore::toggle_solid(o);
            break;
        case 6:  // All Wireframe
        case 7:  // All Solid
            modelstore::set_all_solid(item == 7, with_global);
            break;
        case 8:  // Object Opaque/Transparent
            o->transparent = o->transparent ? 0 : 1;
            break;
        case 9:   // All Opaque
        case 10:  // All Transparent
            modelstore::set_all_transparent(item == 10 ? 1 : 0, with_global);
            break;
        case 11:  // Object Attributes...
        case 12:  // All Attributes...
            show_attributes_dialog(item == 12);
            return;
        default:
            return;
    }
    redraw();
}

// A current point is needed even for the items that are not about a single point. Items 2 to 10
// come in threes, and the place within the three, 0 to 2, is passed on to mark_points.
void markers_menu(int item) {
    ModelState& m = model();
    ModelObject* o = m.current_object;
    if (!o || !o->current_point) return;
    switch (item) {
        case 0:  // Label Point...
            show_label_dialog(o->current_point);
            return;
        case 1:  // Remove Label
            // Labels go back through IWFreeSHM, not free. Clearing the pointer afterwards keeps
            // the point from referring to released memory.
            if (o->current_point->label) IWFreeSHM(o->current_point->label);
            o->current_point->label = nullptr;
            break;
        case 2:
        case 3:
        case 4:  // spheres
            // Marker values 1 to 20 are spheres and those from 21 on are cubes, each counted by
            // colour: marker_colour 3 becomes 4 as a sphere and 24 as a cube. 0 means no marker.
            modelstore::mark_points(o, item - 2, m.marker_colour + 1);
            break;
        case 5:
        case 6:
        case 7:  // cubes
            modelstore::mark_points(o, item - 5, m.marker_colour + 21);
            break;
        case 8:
        case 9:
        case 10:  // no marker
            modelstore::mark_points(o, item - 8, 0);
            break;
        case 11:  // Resize Markers...
            show_markers_dialog();
            return;
        default:
            return;
    }
    redraw();
}

void view_menu(int item) {
    modelview::ViewState& v = modelview::view();
    switch (item) {
        case 0:  // Select Windows...
            show_windows_dialog();
            break;
        case 1:  // Set Center Point...
            show_centre_dialog();
            break;
        case 2:  // Set Rotation...
            show_rotation_dialog();
            break;
        case 3:  // Reset View
            v.zoom = 1.0f;
            // Entries 0, 5, 10 and 15 are the diagonal, so this writes the identity.
            for (int i = 0; i < 16; ++i) v.objmat[i] = i % 5 == 0 ? 1.0f : 0.0f;
            modelview::make_current();
            modelview::set_projection();
            redraw();
            break;
        case 5:  // Lighting On/Off
            model().lighting_on = !model().lighting_on;
            // The flag can change before the view has a context, but GL calls cannot be made then.
            if (v.gl_context) modelview::apply_lighting();
            redraw();
            break;
        case 4:  // Movie...
            run_movie();
            break;
        case 6:  // Stereo...
            show_stereo_dialog();
            break;
        case 7:  // Options...
            show_options_dialog();
            break;
        default:
            break;
    }
}

// Hands out the live table, not a copy: a changed entry counts from the next button press.
int* view_button_actions() {
    return vin().button_actions;
}

void refresh_object_info() {
    info_refresh();
}

// Objects, box, scale bar and background store the choice plus one, so the first colour is 1.
// marker_colour keeps the choice itself, and markers_menu adds the offset for the shape.
void colour_menu_changed() {
    ModelState& m = model();
    modelview::ViewState& v = modelview::view();
    ModelObject* o = m.current_object;
    const int c = colour_choice();
    switch (colour_target()) {
        case 0:  // Current Object
            if (o) o->color = int8_t(c + 1);
            break;
        case 1:  // All Objects
            for (ModelFrame* f = m.model_head; f; f = f->next_frame)
                for (ModelObject* k = f->first_object; k; k = k->next_object)
                    k->color = int8_t(c + 1);
            break;
        case 2: {  // All Obj Curr Wave
            int nz = 0, nw = 0, nt = 0, seq = 0;
            IMRtZWT(m.current_window, &nz, &nw, &nt, &seq);
            for (int t = 0; t < nt; ++t)
                for (ModelFrame* f = modelstore::find_frame(m.current_wave, t); f;
                     f = f->next_frame)
                    for (ModelObject* k = f->first_object; k && k->wave == m.current_wave;
                         k = k->next_object)
                        k->color = int8_t(c + 1);
            break;
        }
        case 3:  // New Markers
            m.marker_colour = c;
            break;
        case 4:  // Current Marker
            if (o && o->current_point) {
                ModelPoint* p = o->current_point;
                // Changes the colour and keeps the shape: with c = 4, a cube 23 becomes 25, a
                // sphere 2 becomes 5, and a point without a marker stays 0.
                p->marker = p->marker > 20 ? 21 + c : p->marker >= 1 ? 1 + c : 0;
            }
            break;
        case 5:  // All Markers
            for (ModelFrame* f = m.model_head; f; f = f->next_frame)
                for (ModelObject* k = f->first_object; k; k = k->next_object)
                    modelstore::recolour_markers(k->first_point, c);
            m.marker_colour = c;
            break;
        case 6:  // Markers Curr Obj
            if (o) modelstore::recolour_markers(o->first_point, c);
            m.marker_colour = c;
            break;
        case 7:
            v.box_colour = c + 1;
            break;
        case 8:
            v.scale_bar_colour = c + 1;
            break;
        case 9:
            v.background_colour = c + 1;
            break;
        default:
            break;
    }
    if (o && o->first_point) display_update();
    redraw();
}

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
        case 3:  // Line Width
        case 6:  // Set Width All Objects
            line_width_changed();
            break;
        default:
            break;
    }
}

// Buttons 0 to 5 move the current point; 6 deletes it without asking and redraws even when nothing
// was deleted.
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

// current_window must be set before add_picked_point, which converts the pixel position by it. In
// move mode this press also begins a drag: the two handlers are attached here and drag_release
// takes them off again.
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

// Handles mouse and key input of the model view. Without a GL context nothing can be drawn or
// picked, so events are dropped. A press starts an action, motion carries it on from last_x and
// last_y, and the release ends it.
void view_input(XEvent* event) {
    if (!event || !modelview::view().gl_context) return;
    modelview::make_current();
    ModelState& m = model();
    ViewInput& in = vin();
    switch (event->type) {
        case KeyRelease:
            if (XLookupKeysym(&event->xkey, 0) == XK_l && (event->xkey.state & ControlMask)) {
                m.lighting_on = !m.lighting_on;
                modelview::apply_lighting();
                redraw();
            }
            return;
        case ButtonPress: {
            const unsigned b = event->xbutton.button;
            if (b < 1 || b > 5) return;
            const int x = event->xbutton.x, y = event->xbutton.y;
            switch (in.button_actions[b - 1]) {
                case 0:
                    pick_object(x, y);
                    break;
                case 1:
                case 3:
                    in.drag_action = in.button_actions[b - 1];
                    in.last_x = x;
                    in.last_y = y;
                    break;
                case 2:
                case 4:
                    in.drag_action = in.button_actions[b - 1];
                    in.last_y = y;
                    break;
                default:
                    break;
            }
            return;
        }
        case ButtonRelease: {
            const unsigned b = event->xbutton.button;
            // X reports the mouse wheel as buttons 4 and 5. Each notch zooms on its release by 5,
            // or by 1 with Control, as long as the button is set to action 2.
            if (in.drag_action == 2 && (b == 4 || b == 5)) {
                const int step = (event->xbutton.state & ControlMask) ? 1 : 5;
                zoom_by(b == 4 ? -step : step);
                redraw();
            }
            in.drag_action = 0;
            return;
        }
        case MotionNotify: {
            const int x = event->xmotion.x, y = event->xmotion.y;
            // Old minus new, so moving the pointer up gives a positive dy.
            const int dx = in.last_x - x, dy = in.last_y - y;
            const unsigned state = event->xmotion.state;
            switch (in.drag_action) {
                case 1:
                    if (state & ShiftMask)
                        pan_by(dx, dy);
                    else if (state & ControlMask)
                        zoom_by(dy);
                    else
                        rotate_by(dx, dy);
                    break;
                case 2:
                    zoom_by(dy);
                    break;
                case 3:
                    pan_by(dx, dy);
                    break;
                case 4:
                    step_time(dy);
                    break;
                default:
                    return;
            }
            // Kept after each motion, so the next dx and dy cover just the new movement.
            in.last_x = x;
            in.last_y = y;
            redraw();
            return;
        }
        default:
            return;
    }
}

}  // namespace modeltrace3d
