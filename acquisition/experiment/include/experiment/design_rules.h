#pragma once
// The rules that keep a Standard design consistent when a field changes:
// the file-size estimate, the exposure limits of the channel rows and the
// checks between options (fast acquisition, reference image, autofocus,
// cell tracking, Steadyline, plate scanning). X thread only.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct StandardDesign;
struct DesignChannel;

// Megabytes (2^20 bytes) of the image files `design` makes with images of
// width x height 16-bit pixels, with the visit count of its point list
// (iNumVisitPoints); *files (may be NULL) receives the number of files.
double dEstimateDesignFileSize(const struct StandardDesign* design, int width, int height,
                               int* files);
// "%.2f Mb" or, from 1000 Mb on, "%.2f Gb" of the megabytes, with " in %d
// files" for more than one file.
void vFormatDesignFileSize(double megabytes, int files, char* text, size_t size);
// "(%.2f Mb Available)" or "(%.2f Gb Available)".
void vFormatFreeSpace(double megabytes, char* text, size_t size);

// The shortest and the longest exposure (seconds) an imaging row takes
// with the current camera and the shutters.
void vGetExposureLimits(float* shortest, float* longest);
// A typed exposure for `channel`: stored (1, the row marked edited and the
// design modified) or refused with its message (0, the exposure kept).
int iCheckChannelExposure(struct DesignChannel* channel, float seconds);

// Toggle callbacks of the cross-checked options (the design holds the new
// state when they run).
void vAutofocusToggled_cb(void* client);
void vCellTrackingToggled_cb(void* client);
void vReferenceImageToggled_cb(void* client);
void vSteadylineToggled_cb(void* client);
void vPlateScanToggled_cb(void* client);

// Width and height (µm) that the plate scan covers in one well: the panels
// of the current image size and their separations.
void vGetPlateScanArea(const struct StandardDesign* design, float* width, float* height);
// 1 when that area stays inside a well of the current plate type (or there
// is no plate type), 0 when it overscans the well.
int iPlateScanFitsWell(const struct StandardDesign* design);

#ifdef __cplusplus
}
#endif
