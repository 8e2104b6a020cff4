#pragma once
// Arena layouts of region sets: the region record, its circle and box shapes.
// Every program of a session reads and writes these, so the offsets are fixed.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Kinds of region.
enum { POLYGON_FREE = 0, POLYGON_CIRCLE = 1, POLYGON_BOX = 2 };

typedef struct PolygonPoint {
    float x, y, z;  // pixel coordinates in the section; z is the Z index
} PolygonPoint;

typedef struct CircleShape {
    float cx, cy, cz, radius;
} CircleShape;

typedef struct BoxShape {
    float x0, y0, z0;  // where the box was started
    float x1, y1, z1;  // the opposite corner; z1 equals z0
    int32_t reserved;  // always 0
} BoxShape;

// One region. All blocks it points at are arena blocks.
typedef struct Polygon {
    int32_t number;  // label; -1 while unnumbered
    uint8_t closed;  // 1 when complete
    uint8_t pad5[3];
    int32_t pointCount;  // points in use
    uint8_t pad12[4];
    PolygonPoint* points;  // capacity points
    int32_t capacity;
    uint8_t kind;  // POLYGON_FREE, POLYGON_CIRCLE or POLYGON_BOX
    uint8_t pad29[3];
    void* shape;  // CircleShape or BoxShape; null for a free polygon
    int32_t xMin, xMax, yMin, yMax;
    uint8_t allWavelengths;
    uint8_t allTimes;
    uint8_t allZ;
    uint8_t pad59[5];
    int32_t* graphicIds;  // two ids per point of capacity at least
    int32_t labelId;      // 0 or -1: none
    int32_t graphicCount;
    int32_t* fillPixels;  // y * nx + x of every covered pixel; null when not computed
    int32_t fillCount;
    uint8_t pad92[4];
    struct Polygon* next;
} Polygon;

#ifdef __cplusplus
}

static_assert(sizeof(PolygonPoint) == 12);
static_assert(sizeof(CircleShape) == 16);
static_assert(sizeof(BoxShape) == 28);
static_assert(offsetof(BoxShape, reserved) == 24);
static_assert(sizeof(Polygon) == 104);
static_assert(offsetof(Polygon, number) == 0);
static_assert(offsetof(Polygon, closed) == 4);
static_assert(offsetof(Polygon, pointCount) == 8);
static_assert(offsetof(Polygon, points) == 16);
static_assert(offsetof(Polygon, capacity) == 24);
static_assert(offsetof(Polygon, kind) == 28);
static_assert(offsetof(Polygon, shape) == 32);
static_assert(offsetof(Polygon, xMin) == 40);
static_assert(offsetof(Polygon, xMax) == 44);
static_assert(offsetof(Polygon, yMin) == 48);
static_assert(offsetof(Polygon, yMax) == 52);
static_assert(offsetof(Polygon, allWavelengths) == 56);
static_assert(offsetof(Polygon, allTimes) == 57);
static_assert(offsetof(Polygon, allZ) == 58);
static_assert(offsetof(Polygon, graphicIds) == 64);
static_assert(offsetof(Polygon, labelId) == 72);
static_assert(offsetof(Polygon, graphicCount) == 76);
static_assert(offsetof(Polygon, fillPixels) == 80);
static_assert(offsetof(Polygon, fillCount) == 88);
static_assert(offsetof(Polygon, next) == 96);
#endif
