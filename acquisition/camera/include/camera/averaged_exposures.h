#pragma once
// Exposures outside the scan machinery: AVG averages or sums several
// exposures into the last image, the hidden ^CAM3 reads the camera's
// current image without a new exposure, and CAMTEST measures the camera's
// noise and transfer timing into a report file. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// AVG [n[,exposure[,sum]]]: n exposures (8 when below 1 or missing) at the
// exposure (the current one when missing or outside the camera's limits),
// averaged, or with sum 1 (or n below 2) summed, saturating at 65535. 1, or
// -1 with status -1.
int iAverageImages(const char* args);
// ^CAM3: 1; status -1 when the read fails.
int iReadCameraImage(void);
// CAMTEST [name]: the report "<data folder>/<name or camtest>.cam". 0, or
// -1 with status -1.
int iCameraTest(const char* args);

// Keyword handlers.
void AVG_com(void* args);
void CAM3_com(void* args);
void CAMTEST_com(void* args);

// ---- seams for tests ----

// The clock of the saturation warning interval (seconds; NULL: the wall
// clock); also forgets the times of the last saturations.
void vSetAveragedExposureClock(double (*now)(void));

#ifdef __cplusplus
}
#endif
