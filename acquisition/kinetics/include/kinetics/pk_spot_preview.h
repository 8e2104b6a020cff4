#pragma once
// The laser spot on the camera: the live spot preview, a single spot image,
// the bleach measurement and test, the target lines and the laser shutter
// choice. Lasers are 0-based. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

int iPKStartLiveSpotPreview(int laser, int em, float duration);
void vPKStopLiveSpotPreview(void);
int iPKLiveSpotPreviewActive(void);
int PKCalibrateSingleImageSpot(int laser, int em, float duration);
int iPKMeasureLaserBleach(int laser, float* percent, float* value, float duration);
int PKCalibrateShowTarget(int show);
void vPKSelectLaserShutter(void);
// One frame of the live preview as its work procedure takes it; 1 while the
// preview goes on.
int iPKLiveSpotPreviewStep(void);
// The target's line ids (-1 none) and shown flag.
void vPKTargetIds(int* horizontal, int* vertical, int* shown);

#ifdef __cplusplus
}
#endif
