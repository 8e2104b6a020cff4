#pragma once
// Measurement of one region of a window's region set on one image section:
// pixel count, area, intensity statistics, centroid and centre of mass.

#include <stddef.h>
#include <stdint.h>

#include "regions/polygon.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PolyStatsRecord {
    int32_t id;       // the region's number; negative when unnumbered
    int32_t z, w, t;  // section measured, zero-based
    int32_t pixels;   // N
    float area;       // N x dx x dy
    float minimum, maximum;
    float mean;
    float sd;  // sample standard deviation (undivided for N = 1)
    double total;
    float centroidX, centroidY;  // image coordinates: origin + index x spacing
    float massX, massY;          // intensity-weighted; 0, 0 when the total is 0
} PolyStatsRecord;

// Measures `polygon` on `section` (the stream's section order) of `stream`
// into `result`. Pixels of the region outside the section are left out. The
// last section read is kept for the next call on the same stream, image and
// section. When the pixel values cannot be held, a line goes to standard
// error and `result` is left as it was.
void PolyStatsGenerateStatistics(int stream, Polygon* polygon, int section,
                                 PolyStatsRecord* result);

// Drops the kept section; callers call it after they reopen a stream.
void PolyStatsForgetSection(void);

// Sections read from images so far (for the tests and the bench).
long PolyStatsSectionReads(void);

#ifdef __cplusplus
}

static_assert(sizeof(PolyStatsRecord) == 64);
static_assert(offsetof(PolyStatsRecord, pixels) == 16);
static_assert(offsetof(PolyStatsRecord, total) == 40);
static_assert(offsetof(PolyStatsRecord, massY) == 60);
#endif
