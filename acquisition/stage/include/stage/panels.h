#pragma once
// Panel mosaics (PANEL, FIRSTPANEL, NEXTPANEL) and plate-scan field
// matrices (MATRIX_SCAN) of the stage. One mosaic at a time; its walk
// position is what the image files record for each section. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// Channel groups a MATRIX_SCAN line keeps.
#define MATRIX_SCAN_MAX_CHANNELS 20

// The grid of panels of nx x ny pixels that covers the rectangle (x1, y1) -
// (x2, y2) with the given overlaps (pixels), centred on the rectangle's
// middle, or on the point being visited while an experiment visits points.
// `positions`, when not NULL, receives a new array of columns x rows (x, y)
// pairs in serpentine walk order that the caller frees. 1 when an overlap
// is not smaller than the image (one panel), else 0.
int iCalcPanelGrid(int xOverlap, int yOverlap, int nx, int ny, int* columns, int* rows, float x1,
                   float y1, float x2, float y2, float** positions);

// Row, column and index of the current panel (-1, -1, 0 when no walk runs).
int iGetCurrentPanelRow(void);
int iGetCurrentPanelColumn(void);
int iGetCurrentPanelIndex(void);
// Panels of the current definition (0 before the first PANEL).
int iGetPanelCount(void);
// Ends a walk: row and column -1, index 0.
void vResetPanelPosition(void);
// Forgets the definition (tests).
void vClearPanelDefinition(void);

// Splits a MATRIX_SCAN argument text in place at commas and stores each
// field through its pointer (NULL skips it; missing trailing fields keep
// their defaults: 0, Z step -1, ZXI range -1). The channel arrays hold
// MATRIX_SCAN_MAX_CHANNELS entries; further groups are dropped and
// *nchannels counts the groups kept. A positive ZXI range makes the number
// of Z sections 1. Returns rows x columns x channels x Z sections, or 0 for
// a NULL text.
int iParseMatrixScanArgs(char* text, int* nrows, int* ncols, float* hspacing, float* vspacing,
                         int* pattern, int* afMethod, int* afMode, int* afChannel,
                         float* afExposure, int* afBinning, float* afLongRange, float* afShortRange,
                         int* nz, float* zstep, float* zxiRange, int* scanField2, int* scanField3,
                         int* channelValue, int* nchannels, int* exFilters, int* emFilters,
                         int* ndFilters, float* exposures, int* lastValues);

// 1 when the running experiment's plate scan, centred on every point of
// the table, would leave the stage's XY travel (with its warning), else 0.
int iCheckPlateScanBounds(void);

#ifdef __cplusplus
}
#endif
