#pragma once
// Overlay graphics of image windows: the arena layout of the graphics
// objects, adding, finding and removing them, the drawing requests and the
// 5D-model display list. Every function is extern "C".

#include <stddef.h>
#include <stdint.h>

#include "imwin/session.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- layout ----
// Kinds of graphics object.
#define IW_GR_POINT 1
#define IW_GR_LINE 2
#define IW_GR_BOX 4
#define IW_GR_CIRCLE 8
#define IW_GR_STRING 16
#define IW_GR_POINT_SET 32
#define IW_GR_POLYLINE 64
#define IW_GR_POLYGON 128
#define IW_GR_MULTI_LINE 256
#define IW_GR_STRING_SET 2048

// Placements: which form added the object.
#define IW_GR_PLAIN 1
#define IW_GR_2D 2
#define IW_GR_3D 4   // (x, y, z)
#define IW_GR_5D 16  // (x, y, z) at a wavelength and time point

// Objects of this class survive IKGrRmAllGrID.
#define IW_GR_KEPT_CLASS 2
// Ids above this are never given.
#define IW_GR_MAX_ID 2147483645
// Longest text of a string object.
#define IW_GR_MAX_TEXT 200
// Most points a polygon keeps.
#define IW_GR_MAX_POLYGON 16384
// Most windows on a process's 5D-model display list.
#define IW_GR_MAX_MODEL_WINDOWS 100

// The 48 bytes every graphics object starts with. One zeroed arena block per
// object; the window's list and every object in it are guarded by the
// window's graphicsSemId. Coordinates are data pixels; z is -1.0 for the
// plain and 2D forms.
typedef struct GraphicsObject {
    struct GraphicsObject* prevObject;  // newer neighbour, 0 for the newest
    struct GraphicsObject* nextObject;  // older neighbour, 0 for the oldest
    int8_t shown;                       // 1 once added
    int8_t objectClass;                 // 0 when added here
    int16_t kind;                       // IW_GR_POINT ... IW_GR_STRING_SET
    uint8_t reserved20[4];
    void* body;        // byte 32 of the object
    int32_t id;        // unique in the session, 1 up
    int32_t ownerPid;  // the program that added it
    int8_t color;      // graphics colour 0-11
    uint8_t reserved41;
    int8_t placement;  // IW_GR_PLAIN, IW_GR_2D, IW_GR_3D or IW_GR_5D
    int8_t wave;       // wavelength of a 5D object; -1 otherwise or for all
    int32_t time;      // time point of a 5D object; -1 otherwise or for all
} GraphicsObject;

// The kind-specific parts, at byte 48 of the object (graphics_part below).
typedef struct GraphicsPointPart {  // object of 64 bytes
    float x, y, z;
    int8_t marker;
    uint8_t reserved61[3];
} GraphicsPointPart;

typedef struct GraphicsLinePart {  // object of 80 bytes
    float x1, y1, z1, x2, y2, z2;
    int32_t lineWidth;
    int32_t lineStyle;
} GraphicsLinePart;

typedef struct GraphicsBoxPart {  // object of 76 bytes
    float x, y, z;
    float boxWidth, boxHeight;
    uint8_t reserved68[4];
    int8_t lineWidth;
    int8_t lineStyle;
    uint8_t reserved74[2];
} GraphicsBoxPart;

typedef struct GraphicsCirclePart {  // object of 72 bytes
    float x, y, z;
    float radius;
    uint8_t reserved64[4];
    int8_t lineWidth;
    uint8_t reserved69[3];
} GraphicsCirclePart;

typedef struct GraphicsStringPart {  // object of 73 + text bytes
    float x, y, z;
    int32_t textLength;  // the length the caller gave
    char* text;          // the copy below
    char chars[];        // the text and its terminator
} GraphicsStringPart;

// Point set: n points (x, y, z) and a marker.
typedef struct GraphicsPointSetPart {  // object of 72 + 12 n bytes
    float* points;                     // the points below
    uint8_t reserved56[8];
    int32_t pointCount;
    int32_t marker;
    float data[];
} GraphicsPointSetPart;

// Polyline, polygon and multi-segment line (lineStyle unused by polygons).
typedef struct GraphicsPathPart {  // object of 72 + 12 n bytes
    float* points;                 // the points below
    uint8_t reserved56[8];
    int32_t pointCount;
    int8_t lineWidth;
    int8_t lineStyle;
    uint8_t reserved70[2];
    float data[];
} GraphicsPathPart;

// String set: n texts in slots of slotSize bytes (each terminated), then n
// positions (x, y, z), then n colours.
typedef struct GraphicsStringSetPart {  // object of 88 + n (16 + slotSize) bytes
    float* positions;
    int32_t* colors;
    char* slots;
    int32_t slotSize;  // a multiple of 4
    int32_t userValue;
    int32_t stringCount;
    uint8_t reserved84[4];
    char data[];
} GraphicsStringSetPart;

// The session's "ModelDisInfo" block: what IKUpd5DMod passes to the windows
// that show the process's 5D model.
typedef struct ModelDisplayInfo {
    int32_t values[3];
    uint8_t reserved12[4];
    void* data;
    int32_t value1;
    int32_t value2;
} ModelDisplayInfo;

// ---- adding ----
// Each takes the window number first and returns the new object's id, or -1
// (invalid window, no arena room, the graphics lock not taken, ids used up).
// Points are pairs (x, y) for placements 1 and 2 (stored with z = -1.0) and
// triples (x, y, z) for 4 and 16; n below 0 is refused. Forms other than 5D
// pass wave and time -1.
int IKGrAddPt(int window, int wave, int time, int marker, int colour, int placement, float x,
              float y, float z);
int IKGrAddLn(int window, int wave, int time, int lineWidth, int lineStyle, int colour, float x1,
              float y1, float z1, float x2, float y2, float z2, int placement);
int IKGrAddBox(int window, int wave, int time, int lineWidth, int lineStyle, int colour, float x,
               float y, float z, float boxWidth, float boxHeight, int placement);
int IKGrAddCir(int window, int wave, int time, int lineWidth, int colour, int placement, float x,
               float y, float z, float radius);
// A text of more than 200 characters (or NULL) is refused with a message.
int IKGrAddStr(int window, int wave, int time, const char* text, int textLength, int colour,
               float x, float y, float z, int placement);
int IKGrAddPts(int window, const float* points, int n, int wave, int time, int marker, int colour,
               int placement);
int IKGrAddLns(int window, const float* points, int n, int wave, int time, int lineWidth,
               int lineStyle, int colour, int placement);
int IKGrAddMultLns(int window, const float* points, int n, int wave, int time, int lineWidth,
                   int lineStyle, int colour, int placement);
// Keeps the first 16384 points of a longer polygon, with a message.
int IKGrAddPoly(int window, const float* points, int n, int wave, int time, int lineWidth,
                int colour, int placement);
// n texts, n positions of three values (x, y, z) and n colours; the object's
// colour is the first. The slot size is rounded up to a multiple of 4; a
// text longer than slot size - 1 is cut there.
int IKGrAddMultStr(int window, const float* positions, int wave, int time, int n, int slotSize,
                   const char* const* texts, int userValue, const int* colours, int placement);

// ---- removing, drawing, listing ----
// 1 when the object was found and removed; -1 otherwise (also id <= 0).
int IKGrRmGrID(int window, int id);
// 1 when all n were removed, else -1. The ids are sorted in descending order
// in place; the walk stops at the first id not in the list.
int IKGrRmGrList(int window, int* ids, int n);
// Removes every object whose class is not 2; 1, or -1.
int IKGrRmAllGrID(int window);
// Removes the objects this process added; 1 when any was, else -1.
int IKGrRmProc(int window);
// Has the display process draw the object (request 42): 1, or -1 for an
// invalid window or a request that failed.
int IKGrDisGrID(int window, int id);
// Has the display process draw the objects (request 43): 1, 0 when memory is
// short, -1 for an invalid window, n below 1, the lock not taken or a
// request that failed.
int IKGrDisGrList(int window, const int* ids, int n);
// The window's newest object, NULL when none (or an invalid window).
void* IKRtGraphicsListPtr(int window);
// 1 while the window's graphics lock is taken, else 0.
int IKTstSyncLock(int window);
// Orders 32-bit ints descending (for qsort).
int QSortCompareInt(const void* a, const void* b);

// ---- 5D-model display list (per process) ----
// Appends the window: the new count, or -1 for an invalid window or one
// already on the list.
int IKGrAtt5DMod(int window);
// Removes the window and sends it request 30 with 0: the new count, or -1
// when it is not on the list.
int IKGrDet5DMod(int window);
// Writes the values into "ModelDisInfo" (made when missing) and sends request
// 30 with its address to every window on the list; 1 (also for an empty
// list), or -1 when the block cannot be had.
int IKUpd5DMod(const int values[3], void* data, int ignored, int value1, int value2);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(GraphicsObject) == 48);
static_assert(offsetof(GraphicsObject, nextObject) == 8);
static_assert(offsetof(GraphicsObject, shown) == 16);
static_assert(offsetof(GraphicsObject, objectClass) == 17);
static_assert(offsetof(GraphicsObject, kind) == 18);
static_assert(offsetof(GraphicsObject, body) == 24);
static_assert(offsetof(GraphicsObject, id) == 32);
static_assert(offsetof(GraphicsObject, ownerPid) == 36);
static_assert(offsetof(GraphicsObject, color) == 40);
static_assert(offsetof(GraphicsObject, placement) == 42);
static_assert(offsetof(GraphicsObject, wave) == 43);
static_assert(offsetof(GraphicsObject, time) == 44);

static_assert(48 + sizeof(GraphicsPointPart) == 64);
static_assert(48 + offsetof(GraphicsPointPart, marker) == 60);
static_assert(48 + sizeof(GraphicsLinePart) == 80);
static_assert(48 + offsetof(GraphicsLinePart, lineWidth) == 72);
static_assert(48 + offsetof(GraphicsLinePart, lineStyle) == 76);
static_assert(48 + sizeof(GraphicsBoxPart) == 76);
static_assert(48 + offsetof(GraphicsBoxPart, boxWidth) == 60);
static_assert(48 + offsetof(GraphicsBoxPart, boxHeight) == 64);
static_assert(48 + offsetof(GraphicsBoxPart, lineWidth) == 72);
static_assert(48 + offsetof(GraphicsBoxPart, lineStyle) == 73);
static_assert(48 + sizeof(GraphicsCirclePart) == 72);
static_assert(48 + offsetof(GraphicsCirclePart, radius) == 60);
static_assert(48 + offsetof(GraphicsCirclePart, lineWidth) == 68);
static_assert(48 + offsetof(GraphicsStringPart, textLength) == 60);
static_assert(48 + offsetof(GraphicsStringPart, text) == 64);
static_assert(48 + offsetof(GraphicsStringPart, chars) == 72);
static_assert(48 + offsetof(GraphicsPointSetPart, pointCount) == 64);
static_assert(48 + offsetof(GraphicsPointSetPart, marker) == 68);
static_assert(48 + offsetof(GraphicsPointSetPart, data) == 72);
static_assert(48 + offsetof(GraphicsPathPart, pointCount) == 64);
static_assert(48 + offsetof(GraphicsPathPart, lineWidth) == 68);
static_assert(48 + offsetof(GraphicsPathPart, lineStyle) == 69);
static_assert(48 + offsetof(GraphicsPathPart, data) == 72);
static_assert(48 + offsetof(GraphicsStringSetPart, colors) == 56);
static_assert(48 + offsetof(GraphicsStringSetPart, slots) == 64);
static_assert(48 + offsetof(GraphicsStringSetPart, slotSize) == 72);
static_assert(48 + offsetof(GraphicsStringSetPart, userValue) == 76);
static_assert(48 + offsetof(GraphicsStringSetPart, stringCount) == 80);
static_assert(48 + offsetof(GraphicsStringSetPart, data) == 88);
static_assert(sizeof(ModelDisplayInfo) == 32);
static_assert(offsetof(ModelDisplayInfo, data) == 16);
static_assert(offsetof(ModelDisplayInfo, value1) == 24);
static_assert(offsetof(ModelDisplayInfo, value2) == 28);

namespace imwin {
// The kind-specific part of an object, e.g. graphics_part<GraphicsBoxPart>(o).
template <typename Part>
inline Part* graphics_part(GraphicsObject* object) {
    return reinterpret_cast<Part*>(reinterpret_cast<char*>(object) + sizeof(GraphicsObject));
}
template <typename Part>
inline const Part* graphics_part(const GraphicsObject* object) {
    return reinterpret_cast<const Part*>(reinterpret_cast<const char*>(object) +
                                         sizeof(GraphicsObject));
}
// Takes and gives back a window's graphics lock (its graphicsSemId: -1 and
// +1 with undo, no time limit); the display process holds it while it walks
// the list. lock_graphics is false when the semaphore is missing or the
// operation failed.
bool lock_graphics(int semId);
void unlock_graphics(int semId);
}  // namespace imwin
#endif
