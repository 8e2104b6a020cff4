#pragma once
// The program's command entry points. The File menu, start-up and shutdown
// are the program's own (modeltrace3d.cpp); the editing, attribute, view and
// marker commands and the picks in image windows are entered here.

#include <X11/Xlib.h>

namespace modeltrace3d {

void edit_menu(int item);
void attributes_menu(int item);
void view_menu(int item);
void markers_menu(int item);
// "Set Color For" / "Color" / "Picking" option menus.
void colour_menu_changed();
void picking_menu_changed();
// Object-information fields ("Current Wave", "Current Object", ...).
void object_field_changed(int field);
// "First", "Previous", "Next", "Last", "Prev Branch", "Next Branch",
// "Delete Current Point".
void point_button(int button);
// A button press on image window `window`.
void image_button_press(int window, XEvent* event);
// The model view's input callback.
void view_input(XEvent* event);

// The "AutoModel Options" dialog, made on first use.
void show_autotrace_dialog();
// Total points, object length and the object-information fields from the
// current object.
void refresh_object_info();

// Attaches or detaches the model as window w's flag in window_attached now
// says.
void window_toggle(int w);
// The View menu's "Select Windows...", "Movie..." and "Options..." dialogs
// and the centre pick.
void show_windows_dialog();
void run_movie();
void show_options_dialog();
void pick_centre_in_window();
// The "Lighting" and "Clipping" windows and the object display attributes
// of the current object or of every object of the current wave and time.
void show_lighting_dialog();
void show_clipping_dialog();
void show_attributes_dialog(bool all_objects);
// Closes every attributes table for good: their rows name the objects of a
// model that is being replaced.
void forget_attributes_dialogs();
// Actions of mouse buttons 1 to 5 in the model view.
int* view_button_actions();

// The program's side of a point added by a pick: counts it for autosave.
void point_picked();
// The "Global Model" toggle.
bool global_model_on();
// Shows the thickness in the "Line Width" field.
void show_line_width(int width);
// Values of the control window: "Set Color For", "Color", "Line Width" and
// "Set Width All Objects".
int colour_target();
int colour_choice();
int line_width();
bool width_all_objects();

}  // namespace modeltrace3d
