#pragma once
// The single exposures of Scanora3D: one image with the current camera and
// settings into the last-image buffer (CCD, the fast ^CCD2 of live
// previews, ^CAM1 without read-out, DARK), the exposure finder (FINDEXP and
// the "Target Intensity" dialog), the camera bit test BITTEST and the small
// Z stack of the bright-field autofocus. X thread only; each holds the
// waiting lock from just before the exposure to the end of the read.

#ifdef __cplusplus
extern "C" {
#endif

// CCD [exposure] ["ONLY IF" ... "=" time-point range]: 1 (also when the
// image came from the current file because the time point is not in the
// range), -1 with status -1. Callers pass the exposure as "%.6f".
int iAcquireImage(const char* args);
// ^CCD2 [exposure]: no stage read, no saturation check, nothing shown while
// image display is off. 1, or -1 with status -1.
int iAcquireImageFast(const char* exposure);
// ^CAM1 [exposure]: exposes and leaves the image in the camera buffer. 1,
// or -1 with status -1.
int iExposeOnly(const char* exposure);
// DARK [exposure]: 0, or -1 with status -1.
int iAcquireDark(const char* exposure);

// Exposes at t1 and t2 and applies the exposure that reaches `target` on
// the line through the two maxima (longest allowed `longest`). 0 found and
// applied (a final image taken); 1 insufficient detector response; 2 too
// long; 3 saturated; -1 failed.
int iFindBestExp(float target, float t1, float t2, float longest);
// The main window's "Find..." button: the "Target Intensity" dialog.
void vFindBestExp_cb(void* widget, void* client, void* call);
// FINDEXP [target]: 0, or 1 when the target is not below the camera's
// maximum value.
int iFindExposureCommand(const char* args);
// BITTEST [name]: the codes the camera never produced per row, written to
// "<data folder>/<name or bittst>.cam". 0, or -1.
int iCameraBitTest(const char* args);

// Takes `sections` images through the controller's scan command at Z steps
// of `zstep` microns around the stage position into sections (z, 0, 0) of
// the open image stream. 0, or non-zero on failure.
int K3DCamGetSimpleStack(int stream, int sections, int ex, int em, int nd, int shutter, float zstep,
                         float zbacklash, float exposure, int shutter_type);

// Keyword handlers.
void CCD_com(void* args);
void CCD2_com(void* args);
void CAM1_com(void* args);
void DARK_com(void* args);
void FINDEXP_com(void* args);
void BITTEST_com(void* args);

// ---- seams for tests ----

// The clock of the saturation warning interval (seconds; NULL: the wall
// clock).
void vSetSingleExposureClock(double (*now)(void));
// Forgets the time of the last saturation.
void vResetSingleExposures(void);

#ifdef __cplusplus
}
#endif
