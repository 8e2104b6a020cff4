#pragma once
// Cell tracking: the image of the tracking channel at the middle plane is
// kept per visited point, and DO_CELL_TRACK moves the stage by the
// displacement of the object's centre from where it was first seen.
// X thread only.

#include <stdint.h>

#include "core/image_files.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CELL_TRACK_MAX_OBJECTS 10000
#define CELL_TRACK_SHAPE 0      // "Center of Shape"
#define CELL_TRACK_INTENSITY 1  // "Center of Intensity"

// INIT_CELL_TRACK channel,method name,search percent,minimum move;
// DO_CELL_TRACK; FINISH_CELL_TRACK.
void vINIT_CELL_TRACK_com(void* args);
void vDO_CELL_TRACK_com(void* args);
void vFINISH_CELL_TRACK_com(void* args);

// Finds or creates the record of `key`; the current image becomes the
// previous one, and `pixels` (copied; NULL: none) the current one.
void vStoreCellTrackImage(int key, int width, int height, const uint16_t* pixels, float minimum,
                          float maximum, float mean_sum);

// The active flag, and the end of tracking (records freed, flag cleared).
int iGetCellTrackingActive(void);
void vSetCellTrackingActive(int active);
void vEndCellTracking(void);

// A saved section: while tracking is active the tracking channel's middle
// plane is kept for the file's point (-1 for the current file).
void vFeedCellTracking(const FileInfo* record, const uint16_t* image, int width, int height);

int iGetCellTrackingChannel(void);
void vSetCellTrackingChannel(int channel);
int iGetCellTrackingMethod(void);
void vSetCellTrackingMethod(int method);
int iGetCellTrackingSearchArea(void);
void vSetCellTrackingSearchArea(int percent);
float fGetCellTrackingMinMove(void);
void vSetCellTrackingMinMove(float microns);
// 2, the method names in index order and the current method; each output
// may be NULL.
void vGetCellTrackingMethods(int* count, const char* const** names, int* current);

// The centre of the object in an image, as one tracking step finds it
// (pass over the whole image, then over the search window around that
// centre), in pixels.
void vFindCellTrackCenter(const uint16_t* pixels, int width, int height, float minimum,
                          float maximum, int method, int percent, double* cx, double* cy);
// The search window of a tracking step for an image of width x height.
void vCellTrackWindow(int width, int height, int percent, int* window_width, int* window_height);

#ifdef __cplusplus
}
#endif
