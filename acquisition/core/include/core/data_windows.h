#pragma once
// The data-collection windows 21 to 70 of Scanora3D: session image windows
// holding the latest images (depth x 3 wavelengths), each on the scratch
// stream window + 64. X thread only.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

union _XEvent;

// First and last data-collection window, and the stream offset.
#define DIS_WINDOW_FIRST 21
#define DIS_WINDOW_LAST 70
#define DIS_STREAM_OFFSET 64
// Wavelength slots of a window.
#define DIS_WINDOW_WAVES 3
// Extended-header floats holding the stage X, Y, Z of a section.
#define DIS_FLOAT_STAGE_X 2
#define DIS_FLOAT_STAGE_Y 3
#define DIS_FLOAT_STAGE_Z 4
// Notice of the display: the window was deleted.
#define DIS_NOTICE_DELETED 681

// One open flag a window 21..70 (1 while this program has it open).
extern int32_t giIsWinOpen[DIS_WINDOW_LAST - DIS_WINDOW_FIRST + 1];

// Opens the window on the stream unless it is open and still exists. 0, or
// 1 after the error dialog "Unable to open window %d (err=%d).".
int iOpenDisWindow(int window, int stream, int nx, int ny);

// Shows one 16-bit image (nx x ny, row by row) in the window with its
// statistics, pixel size and the stage X, Y, Z, and refreshes the main
// window. 0, or 1 when the window could not be opened.
int K3D_DisImage(int window, int stream, uint16_t* pixels, int nx, int ny, float minimum,
                 float maximum, float mean);
// While on, what follows K3D_DisImage's display request (the stage thumbnail
// and the main window's refresh) is left owed; vRunOwedImageFollowUp makes
// one owed, while the image shown is still the last one.
void vDeferImageFollowUp(int on);
void vRunOwedImageFollowUp(void);

// The display watch installed on every window (client: the stream number).
void vSetDisWindowDisplayWatch(void* client, union _XEvent* event);

// The shown-image position: 1 with the stream and stage X, Y, Z of the
// section the user looks at; 0 (outputs untouched) when unknown. NULL
// outputs are skipped.
int iGetShownImagePosition(int* stream, float* x, float* y, float* z);
// Marks the shown-image position unknown (stream -1, X, Y, Z 0).
void vResetShownImagePosition(void);
// Allows (1) or forbids (0) closing data-collection window `window`; window
// 0: every open one (session keys "^CT_WIN_%d_ALLOW_CLOSE").
void vSetWindowAllowClose(int window, int allow);

// Shutdown: deletes every window this program opened (waiting for each)
// and closes its stream. Safe to call more than once.
void vDeleteDisWindows(void);

// Makes window `window` (21..70) current; 1, or -1 (status -1).
int iChangeWindow(int window, int redisplay);
// Makes wave `wave` (0..2) the display wave; 1, or -1 (status -1).
int iChangeWave(int wave, int redisplay);
// Shows the stream's window again (the tag names the caller).
void vDisplayWindow(int stream, const char* tag);

// Set (1) while an optical-axis scan evaluates its sweep: live frames are
// then deconvolved with the projected blur instead of the in-focus one.
int iGetScanEvaluatingFlag(void);
void vSetScanEvaluatingFlag(int flag);

#ifdef __cplusplus
}
#endif
