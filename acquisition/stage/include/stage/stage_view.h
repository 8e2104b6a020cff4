#pragma once
// The stage view of Scanora3D as the rest of the program sees it: panels,
// thumbnails and the stage's Z travel, with the stage point table. Until
// the stage view is built there is one panel and no thumbnails. X thread
// only.

#include <stdint.h>

#include "stage/stage_points.h"

#ifdef __cplusplus
extern "C" {
#endif

// Row, column and index of the current panel of a panel collection.
int iGetCurrentPanelRow(void);
int iGetCurrentPanelColumn(void);
int iGetCurrentPanelIndex(void);

// The stage view's display settings (0 or 1).
int iShowStageThumbnails(void);
int iShowStageTrails(void);
int iShowStagePointNumbers(void);
// Adds a reduced copy of a 16-bit image at stage X, Y as a thumbnail glyph
// (scale: minimum, maximum, exponent, offset); 0, also when thumbnails are
// off.
int iMakeStageThumbnail(const uint16_t* pixels, int nx, int ny, float wavelength,
                        const float* scale, float x, float y);

// The stage's Z travel limits (micrometres; -500 and 500 until read).
float fGetStageZLowerLimit(void);
float fGetStageZUpperLimit(void);

#ifdef __cplusplus
}
#endif
