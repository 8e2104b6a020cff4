#pragma once
// The stage view window "K3DStageView". X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// Builds the window once (nothing without a display); 1 when it exists.
int iBuildStageView(void);
// Builds it when needed and shows it.
void vShowStageView(void);
// Maps and raises the window.
void vRestoreStageViewWindow(void);
// The window's shell (a Widget; NULL before it is built).
void* pStageViewShell(void);
// Moves the window's top-left corner to (x, y) on the screen; restoring the
// window brings it back there.
void vMoveStageView(int x, int y);
// The spiral mosaic preview around the current position; a call while one
// runs asks it to stop after its current image.
void vSpiralMosaicPreview(void);
// The preview's exposure (NULL: the fast exposure; tests); 1 when it took
// an image.
void vSetSpiralMosaicExposure(int (*expose)(void));
// Only label fonts `accept` answers 1 for are loaded (NULL: all; tests).
void vSetStageFontFilter(int (*accept)(const char* name));

#ifdef __cplusplus
}
#endif
