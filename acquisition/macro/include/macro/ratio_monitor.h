#pragma once
// The ratio imaging monitor: SETUP_RATIO opens the window "Ratio Image
// Monitor" (stream 200) and its plot, SHOW_RATIO stores the ratio of the last
// two camera images as the next time point and plots the mean inside the
// measurement box, SCANZWT_SETUP_RATIO lists the time points a scan shows.
// X thread only.

#include <X11/Xlib.h>

#include "camera/ratio_time_points.h"

#ifdef __cplusplus
extern "C" {
#endif

// The image stream of the ratio window.
#define RATIO_STREAM 200

// Handlers of SETUP_RATIO, SHOW_RATIO and SCANZWT_SETUP_RATIO (the main
// keyword table registers them).
void setup_ratio_com(void* args);
void show_ratio_com(void* args);
void scanzwt_setup_ratio_com(void* args);

// SETUP_RATIO "%d,%f,%f": 0, or -1 with a warning for a bad argument.
int K3DRatioSetup(const char* args);
// SHOW_RATIO [time point]: 0.
int iShowRatio(const char* args);
// iSetRatioTimePoints and iIsRatioTimePoint: camera/ratio_time_points.h.

// Opens (or reopens) the window and the plot; 0, or -1 after an error.
// `choice` 1 divides the last image by the one before it.
int iOpenRatioDisplay(float numerator_offset, float denominator_offset, int choice, int complement,
                      int width, int height, int times, int points);
// Closes the window when it is open, then hides the plot.
void vCloseRatioDisplay(void);
// Display-change notice of the ratio window.
void vRatioWindowKilled_cb(void* client, XEvent* event);

// State read by the program's tests.
typedef struct RatioMonitorInfo {
    int open;
    int window;  // -1 before the first opening
    int graph;   // plot handle, -1 before the first opening
    int choice;  // 1: last / before, 0: before / last
    float numerator_offset, denominator_offset;
    int ratios;       // ratios stored since the opening
    int box[4];       // x0, y0, x1, y1, inclusive
    int time_points;  // entries of the SCANZWT_SETUP_RATIO list
} RatioMonitorInfo;
void vGetRatioMonitorInfo(RatioMonitorInfo* info);

#ifdef __cplusplus
}
#endif
