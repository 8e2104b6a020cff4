#pragma once
// The stage view of Scanora3D: the window "K3DStageView" that draws the
// stage's XY plane to scale, its display switches and trail, the
// thumbnails of acquired images, and the geometry the view and its spiral
// mosaic preview share. X thread only.

#include <stdint.h>

#include "stage/panels.h"
#include "stage/stage_limits.h"
#include "stage/stage_points.h"
#include "stage/thumbnails.h"

#ifdef __cplusplus
extern "C" {
#endif

// Redraws the view (nothing before its drawing area exists).
void vDrawStageView(void);

// The display switches (0 or 1; on unless the settings
// "K3D_STAGE_SHOW_THUMBNAILS", "K3D_STAGE_SHOW_NUMBERS",
// "K3D_STAGE_SHOW_TRAILS" say otherwise). The set calls store the setting
// and redraw.
int iShowStageThumbnails(void);
int iShowStageTrails(void);
int iShowStagePointNumbers(void);
void vSetStageShowThumbnails(int on);
void vSetStageShowTrails(int on);
void vSetStageShowNumbers(int on);
// Reads the three settings.
void vLoadStageViewSettings(void);

// The trail: a position is appended when it differs from the last one by
// more than 0.0001 um in X or Y (the first always).
void vAddTrailPoint(float x, float y, float z);
// Empties the trail and starts it again at (x, y, z).
void vRestartStageTrail(float x, float y, float z);
// Positions held and position i as x, y, z (0 when out of range).
int iGetStageTrailLength(void);
int iGetStageTrailPoint(int i, float* x, float* y, float* z);

// Zoom of the zoom wheel's value (minimum vmin): v / (1 - vmin) + 1 below
// 2, else v.
float fStageViewZoom(int value, int vmin);
// Scale bar length (um) at `umPerPixel` stage micrometres per screen pixel:
// 1000, 500, 400, 300, 200, 100, 50, ... 2, 1 and then halves, the first
// that is at most 100 pixels long.
float fStageScaleBarLength(float umPerPixel);
// Unit offsets of frame i >= 1 of the square spiral around the start
// (frame 0): (1,0) (1,1) (0,1) (-1,1) (-1,0) ...
void vSpiralFrameOffset(int frame, int* u, int* v);

#ifdef __cplusplus
}
#endif
