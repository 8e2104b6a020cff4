// Command entry points that have no effect yet: the tracing and editing
// commands attach here.

#include "commands.hpp"

namespace modeltrace3d {

void edit_menu(int) {}
void attributes_menu(int) {}
void view_menu(int) {}
void markers_menu(int) {}
void colour_menu_changed() {}
void picking_menu_changed() {}
void object_field_changed(int) {}
void point_button(int) {}
void image_button_press(int, XEvent*) {}
void view_input(XEvent*) {}

}  // namespace modeltrace3d
