#pragma once
// Region sets of an image window, kept in the session arena so that every
// program of the session reads and edits the same records: contexts, list and
// record operations, the cross-program lock, geometry, display, editing,
// polygon files and the mouse and key handlers. Every function is extern "C".

#include <X11/Xlib.h>
#include <stdio.h>

#include "regions/polygon_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

// reason 0: the set changed; 1: the window is being deleted (close the context).
typedef void (*PolygonChangeCallback)(int reason, void* arg);
// polygon null when a pick selected nothing.
typedef void (*PolygonSelectCallback)(Polygon* polygon, void* arg);

// Process-local binding of one region set to one image window.
typedef struct PolygonContext {
    int stream;
    Polygon** heads;  // the "2D_POLYGON_LIST_<window>" block
    Polygon* grabbed;
    Polygon* current;
    int currentList;   // -1 when none
    int currentPoint;  // -1 when none
    int listCount;
    int nextNumber;
    int wavelengthIndependent;
    int singleList;
    int allTimes;
    int* drawing;  // one flag per list
    Polygon* undoCopy;
    Polygon* undoSource;
    int undoSourceGone;  // 1 once the source was freed
    int undoList;
    Polygon* copyBuffer;
    PolygonChangeCallback changeCallback;
    void* changeArg;
    PolygonSelectCallback selectCallback;
    void* selectArg;
} PolygonContext;

// ---- contexts (a null context argument means the current one; with none
// current the operation does nothing and returns 0) ----
// 1 on success; 0 with "Input must be an Image Window" when the stream is no
// window, or when the arena cannot hold the list block. *context is set in
// both cases; after 0 the caller must not use it.
int polygon_context_open(int stream, int wavelengthIndependent, int perSection, int allTimes,
                         PolygonChangeCallback changeCallback, void* changeArg,
                         PolygonSelectCallback selectCallback, void* selectArg,
                         PolygonContext** context);
// Frees every record, the list block, the copy buffer and the undo copy; 1.
int polygon_context_close(PolygonContext* context);
// Makes the context current; returns its current polygon.
Polygon* polygon_context_select(PolygonContext* context);
Polygon* polygon_context_current(PolygonContext* context);
// listCount; heads and count stored where non-null.
int polygon_context_lists(PolygonContext* context, Polygon*** heads, int* count);
int polygon_count_section(PolygonContext* context, int index);
int polygon_count_all(PolygonContext* context);
void polygon_delete_all(PolygonContext* context);
// 1, or 0 when the arena cannot hold the fill list (fillPixels then null).
int polygon_compute_fill(PolygonContext* context, Polygon* polygon);
void polygon_editing_on(PolygonContext* context);
void polygon_editing_off(PolygonContext* context);

// ---- records and lists (graphics on the module stream) ----
// A new record, or null when the arena is full.
Polygon* polygon_alloc(void);
void polygon_free(Polygon* polygon);
void polygon_free_all(Polygon** heads, int count);
// A copy with its own points and shape and a null successor; null when the
// arena is full.
Polygon* polygon_duplicate(const Polygon* polygon);
// 1, or 0 when the arena is full (nothing appended).
int polygon_append_copy(Polygon** heads, const Polygon* source, int index);
// Acts only when index is the current context's pick list.
void polygon_remove(Polygon* polygon, int index);
int polygon_list_length(Polygon** heads, int index);
void polygon_free_fills(Polygon** heads, int index);
void polygon_set_stream(int stream);
void polygon_set_labels(int on);
// 1 when taken; 0 when held elsewhere for 15 one-second waits, or when the
// lock block cannot be made.
int polygon_lock_acquire(int window);
void polygon_lock_release(int window);

// ---- geometry ----
void polygon_bounding_box(Polygon* polygon);
void polygon_centroid(const Polygon* polygon, int* x, int* y);
// point: x, y. 1 inside, 0 outside.
int polygon_contains_point(const float* point, const Polygon* polygon);
// The fill list for sections nx wide; pixels outside 0 <= x < nx or below
// y = 0 are left out. The bounding box must be current and the old fill
// list freed. 1, or 0 when the arena is full (fillPixels null, fillCount 0).
int polygon_fill_pixels(Polygon* polygon, int nx);
// The same, leaving out rows at or past ny too.
int polygon_fill_pixels_section(Polygon* polygon, int nx, int ny);
// The outline of the shape replaces the points: 1, or 0 when the arena is
// full (the old points kept).
int polygon_make_circle(Polygon* polygon);
int polygon_make_box(Polygon* polygon);

// ---- display ----
int polygon_wavelength_colour(int wave);
// Z, wavelength and time of a list index; -1, -1, -1 for index -1.
void polygon_section_zwt(int index, int* z, int* w, int* t);
void polygon_display(Polygon* polygon, int colour, int index);
void polygon_undisplay_section(Polygon** heads, int index);
void polygon_display_section(int index, int wave, Polygon** heads);
void polygon_display_section_all_wavelengths(int index, Polygon** heads);
void polygon_display_all(Polygon** heads, int count);
void polygon_display_all_outlines(void);
void polygon_refresh_current(void);
void polygon_display_changed(int force);
// The display-change handler; client is the stream.
void polygon_window_notice(void* client, XEvent* event);

// ---- editing ----
void polygon_set_draw_mode(PolygonContext* context, int continuous, int freehand, int box,
                           int circle);
void polygon_end_drawing(PolygonContext* context);
void polygon_finish_current(PolygonContext* context);
void polygon_delete_current(PolygonContext* context);
int polygon_undo(PolygonContext* context);
int polygon_copy_selected(PolygonContext* context);
int polygon_paste(PolygonContext* context);
int polygon_copy_to_all_times(PolygonContext* context);
int polygon_copy_to_all_z(PolygonContext* context);
int polygon_show_section(PolygonContext* context, Polygon* polygon);
// The editor's mouse mode: -1 none, 0 select, 1 free polygon, 4 box, 5 circle.
int polygon_draw_mode(void);

// ---- polygon files ----
// Writes the set and closes the file; what fclose returns.
int polygon_write_file(FILE* file, Polygon** heads);
// 1 when something was loaded or the user cancelled, 0 otherwise.
int polygon_read_file(Polygon** heads, const char* path, int count);
// 1 with the chosen path in out (256 bytes), 0 after Cancel.
int polygon_choose_file(char* out);

// ---- mouse and keys ----
// Button-press and key handlers, registered by polygon_context_open and
// polygon_editing_on with the stream as client value.
void polygon_button_press(void* client, XEvent* event);
void polygon_key_press(void* client, XEvent* event);
// Motion and release handlers of one gesture. Drawing (client: the stream):
void add_motion(void* client, XEvent* event);
void polygon_draw_release(void* client, XEvent* event);
// Moving a polygon (client: the polygon) and dragging a vertex (client: the
// vertex index; the release goes to polygon_drag_done with the polygon).
void polygon_move_motion(void* client, XEvent* event);
void polygon_vertex_motion(void* client, XEvent* event);
void polygon_drag_done(void* client, XEvent* event);
// Resizing a circle and moving a box edge (client: the stream; the box
// motion's client is the edge, 1 x0, 2 x1, 3 y0, 4 y1).
void polygon_circle_edit_motion(void* client, XEvent* event);
void polygon_circle_edit_done(void* client, XEvent* event);
void polygon_box_edit_motion(void* client, XEvent* event);
void polygon_box_edit_done(void* client, XEvent* event);
// Recomputes the pick indexes with this Z.
void polygon_update_pick_index(int z);
// The index of the first edge passing within 3 / zoom of the point (x, y),
// or -1.
int polygon_hit_edge(const Polygon* polygon, const float* point);
// Deletes the current vertex of the current polygon.
void polygon_delete_point(PolygonContext* context);

#ifdef __cplusplus
}
#endif
