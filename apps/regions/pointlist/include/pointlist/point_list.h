#pragma once
// The polygon set that the polygon editor and the polygon finder share on one
// image window: the named blocks "POLYGON_LIST_<window>" (one list head per
// image section) and "NP_LIST_<window>" (the number of programs attached).
// The records themselves are the region module's (regions/polygon_layout.h).
//
// Every call that reads or changes the pair or its lists must run while the
// caller holds the window's polygon lock (polygon_lock_acquire).

#include <stdint.h>

#include "regions/polygon_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PolygonPointList {
    int window;
    int sections;     // heads in use: nz * nw * nt of the window's image
    Polygon** heads;  // the "POLYGON_LIST_<window>" block
    int32_t* users;   // the "NP_LIST_<window>" block
} PolygonPointList;

// Results of point_list_attach.
enum {
    POINT_LIST_JOINED = 1,   // an existing set; its user count went up by 1
    POINT_LIST_CREATED = 2,  // a new empty set with user count 1
    POINT_LIST_NO_MEMORY = 0,
    POINT_LIST_STALE = -1  // the list block is shorter than sections heads
};

// Attaches to the window's set, creating it when missing. A list without a
// user-count block gets one with count 1 (its polygons are kept). On failure
// *list is cleared.
int point_list_attach(int window, int sections, PolygonPointList* list);
// Attaches without counting (a reader): 1 when the set exists and holds at
// least `sections` heads, else 0 and *list cleared.
int point_list_find(int window, int sections, PolygonPointList* list);
// Counts one user off. The last one frees every polygon (graphics removed on
// the region module's stream) and both blocks. Returns the users left; *list
// is cleared.
int point_list_detach(PolygonPointList* list);
// The largest polygon number in all sections (0 when none).
int point_list_max_number(const PolygonPointList* list);
// 1 when the polygon is linked in one of the set's section lists.
int point_list_contains(const PolygonPointList* list, const Polygon* polygon);
// The section whose list links the polygon, or -1.
int point_list_section_of(const PolygonPointList* list, const Polygon* polygon);
// Bytes of the session's named block of that name, or -1 when there is none.
int point_list_block_bytes(const char* name);

#ifdef __cplusplus
}
#endif
