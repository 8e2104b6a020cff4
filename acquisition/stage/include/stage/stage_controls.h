#pragma once
// The stage controls behind the main window's stage panel: visits of the
// sample marks, the near-limit warning of the panel's refresh, the moves of
// the two protocol dialogs and centring on a picked pixel. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// Moves Z to the top mark, the bottom mark or the middle between them
// ("IC AZ,%.3f,%d"), then exposes; 1 when the stage moved, 0 when the
// needed mark is unset.
int iVisitZTop(void);
int iVisitZBottom(void);
int iMoveZToSampleMiddle(void);

// The near-limit check of the panel's refresh: shows the warning when Z
// lies beyond 95 % of its travel towards either limit, at most once in 30 s.
// 1 when it showed it.
int iCheckStageZNearLimit(void);
// Seconds clock of that check (NULL: the wall clock; tests).
void vSetStageControlsClock(double (*clock)(void));

// "Center Stage XY" and "Zero Stage Z" of the protocol dialogs.
void vCenterStageXY(void);
void vZeroStageZ(void);

// Centres the stage on pixel (px, py) of an nx x ny image of the current
// data-collection window: "IC AXY" to the image's stage position moved by
// the pixel's offset from the image centre when the image carries one,
// else "IC RXY" by that offset. 1 when the move was sent.
int iCenterStageOnPixel(int px, int py, int nx, int ny);

// The Center tool: shows the "Center Object" dialog and waits for a press
// of button 1 in a data-collection window.
void vCenterObject_cb(void);
// 1 while a centring request waits for its press.
int iCenterRequestActive(void);
// The press at image pixel (px, py) of data-collection window `window`:
// centres the stage there (in per-point display mode on that window's
// point, visited first and then offered for replacement) and ends the
// request. 1 when the stage moved; 0 when no request runs or the window is
// refused.
int iHandleCenterRequest(int window, int px, int py);
// Cancel of the dialog: ends the request with the status "Canceled.".
void vCancelCenterRequest(void);

#ifdef __cplusplus
}
#endif
