#pragma once
// The microtiter plate viewer "Scanora3D Microtiter Plate Viewer": the
// current plate drawn with its wells, the stage position and the selected
// wells. In select mode clicks, rows, columns and rubber bands pick wells
// that Generate Points turns into named stage points in serpentine order;
// in visit mode a click moves the stage to a well and takes an image.
// X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// Viewer modes.
#define PLATE_VIEWER_VISIT 0
#define PLATE_VIEWER_SELECT 1

// Builds the window at the first call, resynchronises the wells with the
// point list, redraws and shows it in select mode (non-zero) or visit mode.
// 1 when shown, 0 when no plate types could be read.
int K3DShowPlateViewer(int mode);
void vDrawPlateViewer(int rebuild);
// Redraws without rebuilding the plate; nothing before the window exists.
void vRedrawPlateViewer(void);

int iGetPlateViewerMode(void);
void vSetPlateViewerMode(int mode);

// A button-1 release from (startX, startY) to (endX, endY) in plate
// coordinates: selects in select mode, visits in visit mode. `add` is Shift
// held, `remove` Shift and Control.
void vPlateViewerRelease(float startX, float startY, float endX, float endY, int add, int remove);
// The selection of a release; 1 when any well changed.
int iSelectPlateWells(float startX, float startY, float endX, float endY, int add, int remove);
// The visit of a release; 1 when a well was visited.
int iVisitPlateWell(float startX, float startY, float endX, float endY);
// The well (row-major index) whose box contains the rectangle, or -1.
int iFindPlateWell(float startX, float startY, float endX, float endY);

// The controls: Generate Points, Sync With Point List, Undo, Center, the
// plate-type choice (list index), the Steadyline toggle, Set Z, Close (1
// when the window was hidden or may be).
void vGeneratePlatePoints(void);
void vSyncPlateViewer(void);
void vUndoPlateSelection(void);
void vCenterPlateStage(void);
int iChoosePlateType(int index);
void vSetPlateSteadyline(int on);
void vSetPlateZ(void);
int iClosePlateViewer(void);
// Forgets that the focus-hold table was enabled and calibrated for the
// current plate (a new lens needs both again).
void vResetPlateFocusHoldState(void);
// 1 while an undo copy is kept.
int iPlateUndoAvailable(void);
// The viewer's shell, or NULL before it is built.
void* pPlateViewerShell(void);

// Forgets the viewer's state (tests).
void vResetPlateViewer(void);

#ifdef __cplusplus
}
#endif
