// The localization table as the front ends read it: single header keys,
// the header facts and the event rows in nm.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace loccommon {

// One event as loaded; coordinates and deviations in nm.
struct LocalizationEvent {
    int32_t frame = 0;
    float time = 0;
    double x = 0, xDeviation = 0;
    double y = 0, yDeviation = 0;
    double psfWidth = 0;
    int32_t track = -1;
    float background = 0;
};

// The header facts. The reader writes only what the table gives (see
// readHeaderFacts); callers preset what they need.
struct LocalizationHeader {
    int32_t regionX = 0, regionY = 0;
    int32_t width = 0, height = 0;
    bool sizeKnown = false;  // region start and size written
    int32_t frameStart = 0, frameEnd = 0, frameIncrement = 0;
    bool framesKnown = false;
    float minTime = 0, maxTime = 0;
    float pixelSizeX = 0, pixelSizeY = 0;  // micrometres
    int32_t events = 0;
    int32_t tracks = 0;
};

// The text after "IMAGE " of the first header line holding it, trailing
// white space removed, at most 256 characters, in a module buffer that the
// next call overwrites; a failed look-up leaves the buffer as it was.
const char* tableImageName(const char* table);
// 1 when a header line holds "FIDUCIAL_TRACKS", else 0.
int tableHasFiducialTracks(const char* table);
// The integer after "MAX_TRACK_LENGTH"; 0 when missing or unreadable.
int tableLongestTrack(const char* table);

// Reads the header facts; with `times` also the smallest and largest time
// stamp of the rows. True only when the header gives a REGION_X/REGION_Y
// region with a positive size.
bool readHeaderFacts(const char* table, LocalizationHeader& header, bool times);

// Loads every event row. 0 when at least one event was loaded; 1 for an
// empty name, an unreadable file or no event; -1 when memory ran out. The
// caller frees `*events` with std::free.
int loadEvents(const char* table, LocalizationEvent** events, int* count);
// loadEvents with the rows after the header cut into chunks of whole lines
// of about `chunkBytes` each, parsed on up to `threads` threads and joined
// in order; the result is the same for every split. loadEvents uses 2 MB
// chunks on up to 8 threads.
int loadEventsSplit(const char* table, LocalizationEvent** events, int* count,
                    std::size_t chunkBytes, int threads);

// Minimum and maximum of `values`; the mean and the sample standard
// deviation when asked. Nothing is written for a count below 1.
void floatStatistics(const float* values, int count, float* min, float* max, float* mean,
                     float* deviation);

}  // namespace loccommon
