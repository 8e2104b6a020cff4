#pragma once
// Acquisition services the experiment runner calls around a run: the camera
// and binning choice and the screen update after an image (continuous
// acquisition stops through core/window_hooks.h, continuous illumination
// through controller_client/tirf.h, cell tracking in camera/cell_tracking.h).
// X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// Makes camera `camera` (1-based) current: channels, exposure limits, image
// size and configuration follow. 0 done, 1 refused (no such camera).
int iUseCamera(int camera);
// Sets the bin factor (`configure`: configure the camera). 0 done, 1
// refused (too large for the image, or the camera refused it).
int iSetBinning(int binning, int configure);
// The screen update after an image (scale, histogram, statistics, lens and
// camera, stage and filter controls).
void K3DCommandUpdateScreen(int change_scale, int histogram);
// While on, a screen update leaves the stage controls' refresh owed instead
// of running it; vRunOwedStageRefresh runs one owed.
void vDeferStageRefresh(int on);
void vRunOwedStageRefresh(void);

#ifdef __cplusplus
}
#endif
