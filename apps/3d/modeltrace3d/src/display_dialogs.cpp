// The "Lighting" and "Clipping" windows and the object display attributes
// tables. Every control applies its change at once and redraws the view.

#include <GL/gl.h>
#include <X11/Intrinsic.h>
#include <Xm/Scale.h>
#include <Xm/Xm.h>

#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>
#include <vector>

#include "commands.hpp"
#include "display_settings.hpp"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "imwin/window.h"
#include "imwin/window_interface.h"
#include "imwin/window_tables.h"
#include "modelstore/model_store.h"
#include "modelview/model_view.h"

namespace modeltrace3d {

namespace {

using modelstore::model;

// Sizes the fetched names, the menu labels and the range check on an object's colour, so these
// stay in step.
constexpr int kColourNames = 12;

// The controls are bound to these fields by address and write into them. A menu of -1 means the
// window has not been made yet.
struct Lighting {
    int menu = -1;
    int brightness = 0, contrast = 8, shininess = 10;
    int opacity_percent = 100;
    int light_x = 5, light_y = 5;
    int smooth = 1;
};

Lighting& lighting() {
    static Lighting l;
    return l;
}

// Only the window handle is kept here; the clipping values live in the view state, where the
// sliders write them directly.
struct Clipping {
    int menu = -1;
};

Clipping& clipping() {
    static Clipping c;
    return c;
}

// The redraw callback is optional, so changes made before one is installed only update the stored
// state.
void redraw() {
    if (model().callbacks.redraw) model().callbacks.redraw();
}

// Makes the view's context current; false without one.
bool current() {
    if (!modelview::view().gl_context) return false;
    modelview::make_current();
    return true;
}

// The client data is the address of the menu id, not the id itself, so it must outlive the window.
// The id is read when the button is pressed.
void close_menu(void* client) {
    WMUndisplaySubMenu(*static_cast<int*>(client));
}

// Reverses the slider so that its largest value is at the left end. A null widget is skipped.
void max_on_left(Widget slider) {
    if (slider) XtVaSetValues(slider, XmNprocessingDirection, XmMAX_ON_LEFT, nullptr);
}

// ---- lighting ----

void smooth_changed(void*) {
    model().smooth_shading = lighting().smooth != 0;
    if (current()) modelview::apply_lighting();
    redraw();
}

void brightness_changed(void*) {
    float v[4];
    grey(lighting().brightness, 10, v);
    if (current()) glLightfv(GL_LIGHT0, GL_AMBIENT, v);
    redraw();
}

void contrast_changed(void*) {
    float v[4];
    grey(lighting().contrast, 10, v);
    if (current()) glLightfv(GL_LIGHT0, GL_DIFFUSE, v);
    redraw();
}

// One slider drives both the specular colour and the exponent. Its range of 0 to 128 is the range
// OpenGL accepts for GL_SHININESS.
void shininess_changed(void*) {
    float v[4];
    specular_for(lighting().shininess, v);
    if (current()) {
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, v);
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, float(lighting().shininess));
    }
    redraw();
}

// Makes no GL call: the alpha is left in the view state, so no current context is needed here.
void transparency_changed(void*) {
    modelview::view().transparency_alpha = alpha_for(lighting().opacity_percent);
    redraw();
}

void light_position_changed(void*) {
    float v[4];
    light_direction(lighting().light_x, lighting().light_y, v);
    if (current()) {
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        // OpenGL transforms a light position by the modelview matrix in force when it is set. With
        // the identity loaded, the light stays fixed relative to the viewer instead of turning
        // with the model.
        glLoadIdentity();
        glLightfv(GL_LIGHT0, GL_POSITION, v);
        glPopMatrix();
    }
    redraw();
}

// The change callback itself arrives as the client data and is called with null, so only callbacks
// that ignore their argument can be given to slider().
void on_drag(void* client, void*) {
    reinterpret_cast<void (*)(void*)>(client)(nullptr);
}

// Passes fn twice: as the slider's own callback and, through on_drag, as the drag callback, so the
// view follows the slider while it moves. The mask is the update group: 8 for clipping controls, 0
// where no group refresh is wanted.
Widget slider(const char* title, int width, int lo, int hi, int* variable, void (*fn)(void*),
              int mask) {
    void* client = reinterpret_cast<void*>(fn);
    return WMAddHorSlider(title, width, lo, hi, variable, fn, nullptr, on_drag, client, 1, mask);
}

// ---- clipping ----

void clipping_changed(void*) {
    if (current()) modelview::set_projection();
    redraw();
}

void clipping_reset(void*) {
    modelview::ViewState& v = modelview::view();
    // 100 is the middle of the 0 to 200 sliders. The near/far toggle is left as it is. The values
    // must be set before the group update so that the controls show them.
    v.clip_left = v.clip_right = v.clip_top = v.clip_bottom = v.clip_near = v.clip_far = 100;
    WMUpdateGroup(8);
    clipping_changed(nullptr);
}

// ---- object display attributes ----

struct AttributeRow {
    // Null once the model has been replaced; the callbacks that work through a row then do
    // nothing.
    ModelObject* object = nullptr;
    int displayed = 1;
    int colour = 0;
};

// The controls hold addresses of the menu id and of the rows, so rows must not be resized once
// they have been bound.
struct AttributeWindow {
    int menu = -1;
    std::vector<AttributeRow> rows;
};

// Each window lives until the program ends: its rows are bound to it.
std::list<AttributeWindow>& attribute_windows() {
    // A list, because adding a window leaves the earlier ones at their addresses; a growing vector
    // would move them.
    static std::list<AttributeWindow> w;
    return w;
}

void attribute_changed() {
    redraw();
    IWDisplay(model().current_window);
}

void displayed_changed(void* client) {
    auto* row = static_cast<AttributeRow*>(client);
    if (!row->object) return;
    row->object->displayed = int8_t(row->displayed ? 1 : 0);
    attribute_changed();
}

void colour_changed(void* client) {
    auto* row = static_cast<AttributeRow*>(client);
    if (!row->object) return;
    row->object->color = int8_t(row->colour);
    attribute_changed();
}

// The field writes straight into the object's thickness, so only the display needs refreshing.
void thickness_changed(void*) {
    attribute_changed();
}

void style_changed(void* client) {
    auto* row = static_cast<AttributeRow*>(client);
    ModelObject* o = row->object;
    if (!o) return;
    // The menu has already written style_choice into the object. The old kind is passed along with
    // it to work out the new one.
    o->kind = int8_t(kind_for_style(o->kind, o->style_choice));
    attribute_changed();
}

void transparent_changed(void*) {
    attribute_changed();
}

}  // namespace

void show_lighting_dialog() {
    Lighting& l = lighting();
    // Read again at each showing, since the model's flag may have changed elsewhere; the group 2
    // update below brings the toggle into line.
    l.smooth = model().smooth_shading ? 1 : 0;
    if (l.menu < 0) {
        // Taken from the view only when the window is first made. The cast drops fractions: an
        // alpha of 0.755 gives 75.
        l.opacity_percent = int(100 * modelview::view().transparency_alpha);
        l.light_x = l.light_y = 5;
        l.menu = WMInitSubMenu("Lighting");
        WMAddToggleButton("Smooth Shading", &l.smooth, smooth_changed, nullptr, 1, 2);
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        slider("Brightness", 150, 0, 10, &l.brightness, brightness_changed, 0);
        WMNewRow();
        slider("Contrast", 150, 0, 50, &l.contrast, contrast_changed, 0);
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        slider("Shininess", 150, 0, 128, &l.shininess, shininess_changed, 0);
        WMNewRow();
        // The bound value is opacity, so the reversed slider reads as transparency: 100, opaque,
        // is at the left end and 0 at the right.
        max_on_left(
            slider("Transparency", 150, 0, 100, &l.opacity_percent, transparency_changed, 0));
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        slider("Light Position (X)", 150, 0, 10, &l.light_x, light_position_changed, 0);
        WMNewRow();
        slider("Light Position (Y)", 150, 0, 10, &l.light_y, light_position_changed, 0);
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        WMAddDoneButton(nullptr, close_menu, &l.menu, 0, 0);
        WMAddHelpButton("LightingOptions");
    }
    WMUpdateGroup(2);
    WMDisplaySubMenu(l.menu);
}

void show_clipping_dialog() {
    Clipping& c = clipping();
    modelview::ViewState& v = modelview::view();
    if (c.menu < 0) {
        c.menu = WMInitSubMenu("Clipping");
        // Left, Bottom and Near are reversed; Right, Top and Far run the usual way.
        max_on_left(slider("Left", 225, 0, 200, &v.clip_left, clipping_changed, 8));
        WMNewRow();
        slider("Right", 225, 0, 200, &v.clip_right, clipping_changed, 8);
        WMNewRow();
        slider("Top", 225, 0, 200, &v.clip_top, clipping_changed, 8);
        WMNewRow();
        max_on_left(slider("Bottom", 225, 0, 200, &v.clip_bottom, clipping_changed, 8));
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        WMAddToggleButton("Enable Near/Far Clipping", &v.near_far_clipping, clipping_changed,
                          nullptr, 1, 8);
        WMNewRow();
        max_on_left(slider("Near", 225, 0, 200, &v.clip_near, clipping_changed, 8));
        WMNewRow();
        slider("Far", 225, 0, 200, &v.clip_far, clipping_changed, 8);
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        WMAddDoneButton(nullptr, close_menu, &c.menu, 0, 0);
        WMAddFuncButton("Reset", clipping_reset, nullptr, 0, 0);
        WMAddHelpButton("ClippingPlanes");
    }
    WMDisplaySubMenu(c.menu);
}

void forget_attributes_dialogs() {
    for (AttributeWindow& window : attribute_windows()) {
        // Setting the id to -1 afterwards keeps a second call from abandoning the same menu again.
        // The window and its rows stay in the list.
        if (window.menu >= 0) WMAbandonSubMenu(window.menu);
        window.menu = -1;
        for (AttributeRow& row : window.rows) row.object = nullptr;
    }
}

// Each call builds a new window from the objects present at that moment; objects added later do
// not appear in it. Without a frame for the current wave and time, or without a current object in
// single mode, nothing is opened.
void show_attributes_dialog(bool all_objects) {
    modelstore::ModelState& m = model();
    ModelFrame* frame = modelstore::find_frame(m.current_wave, m.current_time);
    if (!frame) return;
    if (!all_objects && !m.current_object) return;
    std::vector<ModelObject*> objects;
    if (all_objects) {
        for (ModelObject* o = frame->first_object; o; o = o->next_object) objects.push_back(o);
    } else {
        objects.push_back(m.current_object);
    }

    // The colour names for the menus; they live as long as the window.
    static std::vector<std::string> names;
    static char* labels[kColourNames] = {};
    if (names.empty()) {
        char* fetched[kColourNames];
        for (char*& n : fetched) n = static_cast<char*>(std::calloc(1, 16));
        IWRtColorNames(fetched);
        for (char* n : fetched) {
            // Cuts each name to at most 12 characters; the buffer is 16 zeroed bytes.
            n[12] = '\0';
            names.emplace_back(n);
            std::free(n);
        }
        // The pointers are taken only after all names are stored, because growth of the vector can
        // move the strings and their characters.
        for (int k = 0; k < kColourNames; ++k) labels[k] = names[size_t(k)].data();
    }

    WMInstallWaitCursor(nullptr);
    attribute_windows().emplace_back();
    AttributeWindow& window = attribute_windows().back();
    // Sized in one step before any row's address is handed to a control.
    window.rows.resize(objects.size());
    char title[64];
    if (all_objects)
        std::snprintf(title, sizeof title, "Object Display Attributes, Wave %d",
                      m.current_wave + 1);
    else
        std::snprintf(title, sizeof title, "Object %d Display Attributes",
                      m.current_object->number);
    window.menu = WMInitSubMenu(title);
    const bool scrolled = objects.size() > 1;
    if (scrolled) WMStartScrolledWindow(430, 400);
    // One row more than the objects, for the headings: three objects give a table of 4 rows and 5
    // columns. The loop must add its controls in heading order.
    WMStartTable(int(objects.size()) + 1, 5, 0);
    for (const char* h : {"Object", "Color", "Thick", "Type", "Transp"}) WMAddBoldLabel(h);
    // Static because their addresses go to the thickness fields, which outlast this call. They
    // limit thickness to 1 to 10 in steps of 1.
    static int thin = 1, thick = 10, step = 1;
    static char* styles[] = {const_cast<char*>("Solid"), const_cast<char*>("Wireframe")};
    for (size_t k = 0; k < objects.size(); ++k) {
        AttributeRow& row = window.rows[k];
        ModelObject* o = objects[k];
        row.object = o;
        row.displayed = o->displayed ? 1 : 0;
        // A colour outside the name table is shown as entry 0, but the object keeps its own value
        // until a choice is made. A colour of 12, for example, selects entry 0.
        row.colour = o->color >= 0 && o->color < kColourNames ? o->color : 0;
        // Derived from the kind before the menu is bound to it, so the menu opens on the object's
        // present style.
        o->style_choice = style_for_kind(o->kind);
        char number[16];
        std::snprintf(number, sizeof number, "%3d", o->number);
        WMAddToggleButton(number, &row.displayed, displayed_changed, &row, 1, 0);
        WMAddOptionMenu(labels, kColourNames, &row.colour, colour_changed, &row, 1, 0);
        WMAddIntField(&o->thickness, 1, 5, 5, &thin, &thick, &step, thickness_changed, nullptr, 1,
                      0);
        WMAddOptionMenu(styles, 2, &o->style_choice, style_changed, &row, 1, 0);
        WMAddToggleButton("", &o->transparent, transparent_changed, nullptr, 1, 0);
    }
    WMEndTable();
    if (scrolled) WMEndScrolledWindow();
    WMNewRow();
    WMAttachRightSide();
    WMAddSeparator();
    WMNewRow();
    WMAddDoneButton("Close", close_menu, &window.menu, 0, 0);
    WMAddHelpButton("ObjectDisplayAttributes");
    WMDisplaySubMenu(window.menu);
    WMResetCursor(nullptr);
}

}  // namespace modeltrace3d
