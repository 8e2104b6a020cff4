#pragma once
// Microtiter plate types and their geometry, read from the scan-overlay
// files under the install base's config/, the naming of wells, the mapping
// between plate and stage coordinates, and the table of well states that
// the plate viewer keeps in step with the stage point table. X thread only.
//
// Plate coordinates are micrometres on the 127760 x 85480 plate footprint,
// origin at the corner of well A1, Y downward. Stage X = 63880 - plate X,
// stage Y = plate Y - 42740.

#ifdef __cplusplus
extern "C" {
#endif

#define PLATE_FOOTPRINT_WIDTH 127760.0f
#define PLATE_FOOTPRINT_HEIGHT 85480.0f
// A well coordinate that is not set.
#define WELL_UNSET (-999999.0f)

// One plate type.
typedef struct ScanOverlay {
    char* name;              // owned
    int typeNumber;          // 0 marks an entry to drop
    float originX, originY;  // centre of the first column's and row's well
    float sizeX, sizeY;      // well size (diameter of circular wells)
    float spacingX, spacingY;
    int firstColumn, lastColumn;
    int firstRow, lastRow;
    int label;     // non-zero: row letters and column numbers are drawn
    int circular;  // 1 for plates of 6 to 9 rows
} ScanOverlay;

// One well of the current plate type, row after row.
typedef struct WellState {
    unsigned char selected;
    float x, y, z;  // stage coordinates, WELL_UNSET when not set
} WellState;

// Loads the plate-type list on the first successful call; 1 when a list is
// loaded, 0 when nothing could be (tried again at the next call).
int iLoadScanOverlays(void);
// The current plate type's number (a malloc'ed copy of its name through
// `name` when not NULL), 0 when there is no current plate type.
int iGetCurrentPlateType(char** name);
// The list's size, and through `names` a NULL-terminated malloc'ed array
// of malloc'ed name copies.
int iGetScanOverlayNames(int* count, char*** names);
// The loaded list (NULL and 0 before a load), the current index.
const ScanOverlay* psGetScanOverlays(int* count);
int iGetCurrentPlateIndex(void);
// Makes list entry `index` current; 0 when there is no such entry.
int iSetCurrentPlateIndex(int index);
// The entry of `typeNumber`, or NULL.
const ScanOverlay* psFindScanOverlay(int typeNumber);
// The current plate type's record, or NULL.
const ScanOverlay* psGetCurrentScanOverlay(void);
// 1 when a scan of `width` x `height` microns fits a well of the current
// plate type (its diagonal within a circular well's diameter), or when no
// plate type is current; else 0.
int iFitsScanOverlay(float width, float height);

// Name of the well at `row`, `column` (0-based) of plate type `typeNumber`
// in a buffer that the next call overwrites; "" for an unknown type.
const char* pcWellName(int typeNumber, int row, int column);
// Plate coordinates of a well's centre.
void vWellCentre(const ScanOverlay* plate, int row, int column, float* plateX, float* plateY);
void vPlateToStage(float plateX, float plateY, float* stageX, float* stageY);
void vStageToPlate(float stageX, float stageY, float* plateX, float* plateY);

// The well-state table of the current plate type (NULL when none), its
// size, and the flags beside it.
WellState* psGetWellStates(int* count);
// Replaces the table by one for plate type `typeNumber`: every well not
// selected, coordinates unset. The table is empty for an unknown type.
void vClearWellStates(int typeNumber);
// Rebuilds the table from the stage point table: the first point labelled
// with a well's name selects the well and gives it its coordinates.
void vSyncWellsWithPointList(int typeNumber);
int iGetWellsModified(void);
void vSetWellsModified(int modified);
int iGetWellsSynced(void);
void vSetWellsSynced(int synced);

// Forgets the list and the table (tests).
void vResetScanOverlays(void);

#ifdef __cplusplus
}
#endif
