#pragma once
// SCANPK, the photo-kinetic scan: pre-event images, the laser event on the
// designer's points and post-event images in one controller operation, saved
// into the current image file and fed to the progress graph. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// Handler of the camera keyword SCANPK: 0 done, -1 failed (cmd_status -1).
int SCANPK_com(void* args);
// The SCANPK arguments (with or without the keyword) read into the outputs.
int iParseScanPKArgs(const char* text, int keyword_present, int* laser, float* duration,
                     int* pre_images, int* post_images, int* scan_images, int* repeats,
                     int* event_list, int* ex, int* em, int* nd, float* exposure, int* shutter_mask,
                     float* run_time);
// The progress count the scan left (images read).
int iGetPKScanProgressCount(void);

// The progress graph: created on first use, then cleared and reused.
void vPKGraphCreate(float x0, float x1, float y0, float y1);
void vPKGraphAddFrame(int n, int pre, int post, int list, const unsigned short* image, int width,
                      float seconds, int height);
// The graph's id (-1 before the first use) and the points of curve `curve`
// added since it was created (x, y pairs).
int iPKGraphId(void);
int iPKGraphPoints(int curve, const float** xy);
// Forgets the curves' points (tests).
void vPKGraphResetForTesting(void);
// ^TESTPKGRAPH: 23 exposures plotted as frames of list `argument`.
int iPKTestGraph(void* args);

// Where the scan's event processing goes (NULL: the X event loop).
void vPKScanSetEventHook(void (*process_events)(void));

#ifdef __cplusplus
}
#endif
