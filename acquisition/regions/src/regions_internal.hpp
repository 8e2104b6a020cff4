#pragma once
// Module state of the region editor shared by its source files.

#include <X11/Xlib.h>

#include <vector>

#include "regions/polygon.h"

namespace regions {

struct Module {
    PolygonContext* context = nullptr;
    std::vector<PolygonContext*> contexts;
    int stream = 1;
    int labels = 0;
    int drawMode = -1;
    int continuous = 0;
    int freehand = 0;
    int markers = 1;
    int pickDisplayed = 0;
    int pickZT = 0;
    int lastColourMode = 1;
    // The move and edit gestures.
    float lastX = 0, lastY = 0;  // last pointer position of a move
    int boxEdge = 0;             // 1 x0, 2 x1, 3 y0, 4 y1
    std::vector<int> dragIds;    // temporary drag graphics
};
Module& module();

// Makes the context current (null keeps the current one); the current one.
PolygonContext* use(PolygonContext* context);
// The list that picks and edits act on.
int pick_list(const PolygonContext* context);
// Recomputes the pick indexes with this Z (-1: the displayed Z).
void update_pick_index(PolygonContext* context, int z);
// The wavelength-independent list of (z, t).
int zt_index(int stream, int z, int t);
int normal_colour(const PolygonContext* context, int index);
// Removes the polygon's graphics and label; the label id becomes labelId.
void remove_graphics(Polygon* polygon, int labelId);
// Appends a graphics id, growing the id block when needed; false when full.
bool add_graphic(Polygon* polygon, int id);
// Grows the id block to two ids per point of capacity; false when full.
bool fit_ids(Polygon* polygon);
// Grows the point block to this capacity (with its ids); false when full.
bool grow_points(Polygon* polygon, int capacity);
void append(Polygon** heads, int index, Polygon* polygon);
Polygon* last_of(Polygon** heads, int index);
// Clears what the context holds of a record about to be freed.
void forget(PolygonContext* context, Polygon* polygon);
// Forgets every record of the context's lists (they are about to be freed).
void forget_all(PolygonContext* context);
void save_undo(PolygonContext* context);
void discard_undo(PolygonContext* context);
void change(PolygonContext* context);
void warn(const char* text);
void error(const char* text);
// Draws vertex markers of the polygon: colour 3 on currentPoint, 6 elsewhere.
void draw_markers(PolygonContext* context, Polygon* polygon, int index);
void register_handlers(PolygonContext* context);
void cancel_handlers(PolygonContext* context);
PolygonContext* context_of_stream(int stream);
// Redraws the current polygon in its normal colour before another becomes current.
void release_current(PolygonContext* context);

// A pointer position in data pixels with the event's modifier state.
struct Pick {
    float x = 0, y = 0, z = 0;
    unsigned state = 0;
};
// What the event handlers do once the event is read: a button-1 press, a
// pointer motion and a button release while a gesture runs. press applies
// every check of the button press after the pick was found.
void press(PolygonContext* context, Pick pick);
void motion(PolygonContext* context, Pick pick);
void release(PolygonContext* context);
// The gesture whose motion and release handlers are registered.
enum class Gesture { Idle, Draw, Move, Vertex, Circle, Box };
Gesture gesture();
// Ends a move or vertex drag of a polygon about to be freed.
void gesture_lost(PolygonContext* context, Polygon* polygon);

}  // namespace regions
