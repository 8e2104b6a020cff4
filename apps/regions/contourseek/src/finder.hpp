#pragma once
// The polygon finder's pieces that need no dialog: thresholds and their
// slider, the threshold view's lookup table, the perimeter texts, and one
// section traced under the window's polygon lock.

#include <string>
#include <vector>

#include "pointlist/point_list.h"
#include "trace.hpp"

namespace contourseek {

// The starting threshold of a wavelength, a fifth of the way up its range,
// and the slider percent that shows it.
struct Threshold {
    float value;
    int percent;
};
Threshold initial_threshold(float min, float max);
// The threshold a slider percent stands for.
float slider_threshold(float min, float max, int percent);

// The threshold view: entry 0 dark cyan, the others a grey ramp, channel
// values 0 ... 255.
struct Lut {
    std::vector<int> red, green, blue;
};
Lut threshold_lut(int entries);

// "~%.2f <micro>m": a traced border of `points` points at pixel spacing
// (dx, dy); "---" without an input.
std::string perimeter_text(bool attached, int points, float dx, float dy);

// Traces one section into list `place.list` of the set while holding the
// window's polygon lock. -1 when the lock was refused (the section is
// skipped and the error shown), else the polygons in that list.
int trace_section_locked(Tracer& tracer, const PolygonPointList& set, const float* data, int nx,
                         int ny, float threshold, const TraceOptions& options,
                         const SectionPlace& place);

}  // namespace contourseek
