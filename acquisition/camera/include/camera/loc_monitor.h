#pragma once
// The localization imaging monitor: while a localization scan runs it finds
// single-molecule events in each monitored camera frame (bright 3 x 3 local
// maxima above mean + factor x sd, refined to a 5 x 5 centroid), counts them
// per pixel in one float image per channel and shows the counts in the
// window "Localization Imaging Progress Monitor" with "Events Found: %d".
// The event finder is pure and thread-safe; the window functions run on the
// X thread only.

#include <X11/Xlib.h>

#ifdef __cplusplus
extern "C" {
#endif

// The image stream of the monitor window.
#define LOC_MONITOR_STREAM 210
// At most this many channels (the wavelengths an image window holds).
#define LOC_MONITOR_MAX_CHANNELS 5

// One detected molecule: its centroid in camera pixels.
typedef struct LocEvent {
    double row, col;
} LocEvent;

// A growing list of events owned by the caller; start it zeroed and free it
// with vFreeLocEventList.
typedef struct LocEventList {
    LocEvent* events;
    int count;
    int capacity;
} LocEventList;

void vFreeLocEventList(LocEventList* list);

// Finds the events of a rows x columns frame (row-major) and appends them to
// `list`: 0, or 1 when memory is not available (nothing is appended then).
int iFindLocEvents(const unsigned short* frame, int rows, int columns, LocEventList* list,
                   float mean, float sd, float factor);

// Finds the events of a frame and adds 1.0 per event to `image` (image_rows
// x image_columns, row-major), scaling the positions to the image's size.
// Returns the finder's result; on success the number of events goes to
// *count.
int iAccumulateLocEvents(const unsigned short* frame, int rows, int columns, int* count,
                         float* image, int image_rows, float mean, float sd, float factor,
                         int image_columns);

// The same finder, answering a malloc'ed array of (row, column) pairs that
// the caller frees (null when there are no events). 0, or 1 on a memory
// failure.
int iGetLocEventArray(const unsigned short* frame, int rows, int columns, double** events,
                      int* count, float mean, float sd, float factor);

// Opens (or reopens, replacing the window shown) the monitor for `channels`
// channels of the given wavelengths at the current camera size: 0, or -1
// after an error message.
int iOpenLocMonitorWindow(int channels, int* wavelengths);
// Processes one camera frame (nx x ny) for a 0-based channel; with `redraw`
// 0 it only accumulates.
void UpdateLocalizationMonitor(unsigned short* frame, int channel, int redraw, float mean,
                               float sd);
// Closes the window when it is shown and frees the accumulation images.
void vCloseLocMonitorWindow(void);
// Display-change notice of the monitor window.
void vLocMonitorKilled_cb(void* client, XEvent* event);
// Asks the next update to clear its channel's counts and restart the
// automatic scaling ("Restart Monitor").
void vRequestLocMonitorRestart(void);

// State read by the program's tests.
typedef struct LocMonitorInfo {
    int open;
    int window;  // -1 before the first opening
    int channels;
    int width, height;
    int redraws;      // since the last opening or restart
    int last_events;  // events of the last updated frame
    int restart_requested;
    int stale_notices;  // kill notices of replaced windows still to come
} LocMonitorInfo;
void vGetLocMonitorInfo(LocMonitorInfo* info);
// The accumulation image of a channel (width x height), null when closed.
const float* pfGetLocMonitorImage(int channel);
// How long a replacement waits for the old window's kill notice (5 s; the
// tests shorten it to see the notice come late).
void vSetLocMonitorReplaceWaitForTests(double seconds);
// Back to the program-start state, its window number unknown again (a
// closed monitor of a session that has ended; tests).
void vResetLocMonitorForTests(void);

#ifdef __cplusplus
}
#endif
