#pragma once
// Acquisition services the experiment runner calls around a run: the
// continuous acquisition and illumination, the camera and binning choice,
// cell tracking and the screen update after an image. Until their modules
// are built nothing runs continuously and no cell is tracked. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// Stop continuous acquisition / illumination when they run.
void vStopContinuousAcquire(void);
void vStopContinuousIllumination(void);
// Makes camera `camera` (1-based) current: channels, exposure limits, image
// size and configuration follow. 0 done, 1 refused (no such camera).
int iUseCamera(int camera);
// Sets the bin factor (`configure`: configure the camera). 0 done, 1
// refused (too large for the image, or the camera refused it).
int iSetBinning(int binning, int configure);
// Cell tracking: the active flag and its end (core/cell_tracking.h holds
// the rest).
int iGetCellTrackingActive(void);
void vSetCellTrackingActive(int active);
void vEndCellTracking(void);
// The screen update after an image (scale, histogram, statistics, lens and
// camera, stage and filter controls).
void K3DCommandUpdateScreen(int change_scale, int histogram);

#ifdef __cplusplus
}
#endif
