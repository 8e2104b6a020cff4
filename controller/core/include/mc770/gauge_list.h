#pragma once
// The gauge slide's point lists: expected or measured spot positions with
// their identifiers, include flags and carried values.

#include <cstdio>

struct GaugePointList {
    char type[128];          // title, e.g. "Gauge Slide Coordinates (no conversion)"
    char shortName[32];      // e.g. "slide_no_conv"
    char role[16];           // "Expected" or "Measured"
    int capacity;            // point slots
    int count;               // points stored
    int activeCount;         // points included in the statistics
    int discardedCount;      // points excluded by outlier rejection
    int* ids;                // the spot's number on the slide, per slot
    int* include;            // 1 included, 0 excluded, per slot
    double (*positions)[3];  // x, y, z in micrometres, per slot
    double* values;          // a value carried with the point, per slot
    std::FILE* file;         // where the coordinate file's blocks go, or null
    char fileName[512];      // the coordinate file's path
};
