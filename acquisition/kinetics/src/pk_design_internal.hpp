#pragma once
// Shared between the design model and its drawing on the image window.

#include "kinetics/pk_design.h"

namespace pkdraw {

// The data-collection window's stream, 0 when there is none.
int display_stream();
// Shows the window again (the tag names the caller) when it exists.
void display_window(const char* tag);
// A spot of `set` drawn anew (selected when it is the selected point).
void redraw_spot(int set, int slot);
void remove_point(PKEventPoint& point);
// A region drawn in the colour of `set`, highlighted or not.
void draw_polygon(int set, PKPolygon& region, int highlight);
void remove_polygon(PKPolygon& region);
void show_point_graphics();

// Drawing state helpers the model shares.
void abandon_line_point();
void abandon_open_polygon();
PKPolygon* open_polygon();
int active_set_index();
// 1 once any set holds slots.
bool sets_exist();
void set_current_event(PKEvent* event);

}  // namespace pkdraw
