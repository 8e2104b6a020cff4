#pragma once
// The Flashtrace designer's data: the laser event, the four bleach point
// sets, the bleach regions (lines and polygons filled with spots on a grid),
// the design-wide settings with their defaults, the unsaved-changes state and
// the note of the bleach points in the image log. Coordinates are image
// pixels relative to the image centre. X thread only.

#include <stdint.h>

#include "controller_client/laser_module.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PK_NUM_SETS 4
#define PK_MAX_POLYGONS 50
#define PK_MAX_POLYGON_VERTICES 100
#define PK_MAX_SHUTTERS 16
#define PK_MAX_FORMS 52

typedef struct PKEvent {
    int32_t laser;  // 0-based
    char laserName[12];
    float duration;  // s
    char patternText[40];
    int32_t pattern;    // 0 centre point, 1 bleach event specification
    int32_t activeSet;  // 0..3
    int32_t numEvents;
    char motionText[40];
    int32_t motion;  // 0 position, 1 speed
    int32_t laserFocusPoint;
    int32_t hosted;
    int32_t formInstance;
} PKEvent;

typedef struct PKPolygon {
    uint8_t closed;
    int32_t id;
    int32_t numVertices;
    int32_t kind;  // 0 polygon, 1 line region
    int32_t set;
    float* vertices;  // x, y, z per vertex
    float lineStart[2];
    float lineEnd[2];
    uint32_t numGraphics;
    uint32_t* graphics;  // one per vertex
} PKPolygon;

typedef enum PKDrawMode {
    kPKModeSelect = 0,
    kPKModePoint = 1,
    kPKModeLine = 2,
    kPKModePolygon = 3,
} PKDrawMode;

typedef struct PKDesignSettings {
    char experimentName[256];
    float exposure;
    char exposureText[16];
    int32_t exIndex;
    char exName[9];
    int32_t emIndex;
    char emName[9];
    int32_t ndIndex;
    char ndName[9];
    int32_t exShutters[PK_MAX_SHUTTERS];
    char exShutterName[64];
    int32_t emShutters[PK_MAX_SHUTTERS];
    char emShutterName[64];
    int32_t timeMark;         // 0 never, 1 start, 2 middle, 3 end
    int32_t timeCourseStyle;  // 0 adaptive, 1 uniform, 2 as fast as possible
    int32_t preImages;
    int32_t postImages;
    int32_t savedPostImages;
    float preInterval;
    float postInterval;
    float halfTime;
    float imagingDuration;
    int32_t segments;
    int32_t imagesBetween;
    int32_t repeats;
    float timeLapse;
    float patternSpacing;
    int32_t showGraphics;
    int32_t selectedPoint;   // slot of the active set, -1 none
    int32_t selectedRegion;  // region id, 0 none
    int32_t mode;            // PKDrawMode
    int32_t linePending;
    PKEvent* event;
    char* macroPath;
    int32_t modified;
} PKDesignSettings;

// The regions (room for 51 pointers; NULL until the first region).
extern PKPolygon** gsPKPolygonList;
int iPKNumPolygons(void);
PKPolygon* psPKFindPolygon(int id);

PKDesignSettings* psPKDesign(void);
PKEvent* psNewPKEvent(int hosted);
// The designer tab's own event (the first one made not hosted), or NULL.
PKEvent* psPKDesignerEvent(void);
void vPKSetDesignDefaults(void);
void vPKMarkModified(PKEvent* event, int modified);

// The slots of `set` (0..3) and their count; NULL when the set is empty.
PKEventPoint* psPKGetSet(int set, int* slots);
// Spots (not deleted) in `set`.
int iPKDefinedPoints(int set);

void vPKAddPoint(float x, float y, int region, int redisplay);
// Appends a spot to the active set without touching the selections (the
// first click of a line).
void vPKAppendSpot(float x, float y);
int iPKAddLineRegion(PKPolygon* region, float x0, float y0, float x1, float y1, float spacing);
// A new open region of `kind` in the active set; NULL (after the message)
// when the list is full.
PKPolygon* psPKNewPolygon(int kind);
void vPKAddPolygonVertex(PKPolygon* region, float x, float y);
void vPKFillPolygon(PKPolygon* region);
// Scan conversion of a concave polygon: `points` holds x, y pairs, the
// window x0, y0, x1, y1; the callback gets each span (y, left x, right x).
void vPolyScanConcave(int count, const double* points, const int window[4],
                      void (*span)(int y, int xl, int xr));
void pk_poly_scan_results_cb(int y, int xl, int xr);
void vPKFreePolygon(int id);
void vPKDeleteSelectedPoint(void);
void vPKDeleteSelectedPolygon(void);
void vPKDeleteAllPoints(void);
void vPKRegeneratePatterns(void);
void vPKLogBleachPoints(void);

// A button-1 press on the data-collection window at image pixel (px, py)
// with the event's modifier state and the window's zoom, by the tool in use.
void vPKHandleImagePick(float px, float py, unsigned state, float zoom);
// A key press: e deletes the selected point, d or Delete the selected
// region; ignored with Shift, Lock or Mod1.
void vPKHandleImageKey(unsigned long keysym, unsigned state);
// Switches the drawing tool (PKDrawMode), abandoning what the tool change
// leaves unfinished.
void vPKSetDrawMode(int mode);
// A tool toggle of the "Create Bleach Events" row switched on or off
// (PKDrawMode; S stays on): switching a tool off selects, and only S, Point
// and Poly end a pending first line point or an open polygon.
void vPKToolToggled(int tool, int on);

// The time course as the designer's fields change it. The uniform style
// couples the post-event images, their interval and the imaging duration.
void vPKTimeCourseStyleChanged(int style);
void vPKPostImagesChanged(int images);
void vPKPreIntervalChanged(float seconds);
void vPKPostIntervalChanged(float seconds);
void vPKImagingDurationChanged(float seconds);
// The exposure typed or chosen: taken (1) within the camera's limits and the
// shutter's shortest time, else refused with its error (0); the text shows
// the exposure kept.
int iPKExposureChanged(float seconds);

// 1 once the designer tab is built (edits then mark the design modified).
int iPKDesignerBuilt(void);
void vPKSetDesignerBuilt(int built);

// Drops every point, region, event and setting (tests).
void vPKResetDesignForTesting(void);

#ifdef __cplusplus
}
#endif
