#pragma once
// Small operations several modules of Scanora3D share.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Directions of iShutterMaskConvert.
#define SHUTTER_FLAGS_TO_MASK 1
#define SHUTTER_MASK_TO_FLAGS 2
// Bit of camera shutter 0 in a shutter mask (illumination shutter i is
// bit i, camera shutter j is bit 4 + j).
#define SHUTTER_CAMERA_SHIFT 4

// Converts between a shutter mask and the on/off arrays of the illumination
// and camera shutters. Direction 1: *mask from the arrays; direction 2: each
// array entry 1 or 0 by its bit. 0, or 1 for another direction (nothing
// changed). NULL arrays count as empty.
int iShutterMaskConvert(int* mask, int32_t* illumination, int illumination_count, int32_t* camera,
                        int camera_count, int direction);

// Seconds since `start` (day clock, seconds + microseconds * 1e-6); with 0
// the current day clock.
double dElapsedSeconds(double start);

#ifdef __cplusplus
}
#endif
