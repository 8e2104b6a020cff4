#pragma once
// Unsigned 16-bit samples written as they are: the file TBKTiffSaveFile
// writes for type 1 without scaling (little-endian flag, no compression)
// when the plane holds these values as floats, without the round trip
// through floats.
#include <cstdint>

namespace framesave {

// `samples`: width x height values, the first row first; `data_min` not
// below 0. 1 when written, 0 otherwise (no file is left).
int saveTiffSamples16(const char* name, const uint16_t* samples, int width, int height,
                      float data_min, float data_max, int little_endian);

}  // namespace framesave
