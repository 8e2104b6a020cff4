/*
 * Turns an intensity range into a starting threshold and slider positions into thresholds, builds
 * the table for the threshold view, formats perimeter texts, and runs the tracer on one section.
 * The first four are plain calculations that keep no state. The tracer writes into lists shared
 * through the window, so the lock spans its whole run.
 */
#include "finder.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "formkit/formkit.h"
#include "regions/polygon.h"

namespace contourseek {

Threshold initial_threshold(float min, float max) {
    Threshold t;
    t.value = float(double(min) + 0.2 * (double(max) - double(min)));
    double step = (double(max) - double(min)) * 0.01;
    // A flat range has no slider position but the bottom.
    t.percent = step > 0 ? int(std::trunc((double(t.value) - double(min)) / step)) : 0;
    return t;
}

float slider_threshold(float min, float max, int percent) {
    return float(double(min) + (double(max) - double(min)) * 0.01 * percent);
}

Lut threshold_lut(int entries) {
    Lut lut;
    if (entries <= 0) return lut;
    lut.red.assign(size_t(entries), 0);
    lut.green.assign(size_t(entries), 0);
    lut.blue.assign(size_t(entries), 0);
    lut.green[0] = lut.blue[0] = 77;  // 0.3 of full scale
    for (int k = 1; k < entries; ++k) {
        // The ramp ends at 255: with 256 entries, k = 128 gives 128 and k = 255 gives 255. The
        // 64-bit product keeps k * 255 from overflowing in a large table.
        int grey = entries > 1 ? int(int64_t(k) * 255 / (entries - 1)) : 255;
        lut.red[k] = lut.green[k] = lut.blue[k] = grey;
    }
    return lut;
}

std::string perimeter_text(bool attached, int points, float dx, float dy) {
    if (!attached) return "---";
    char text[64];
    // For example, 100 points at a spacing of 0.1 by 0.1 read "~12.07".
    std::snprintf(text, sizeof text, "~%.2f %cm", double(points) * (dx + dy) * 0.60355, char(181));
    return text;
}

int trace_section_locked(Tracer& tracer, const PolygonPointList& set, const float* data, int nx,
                         int ny, float threshold, const TraceOptions& options,
                         const SectionPlace& place) {
    if (!set.heads || place.list < 0 || place.list >= set.sections) return 0;
    if (!polygon_lock_acquire(set.window)) {
        WMConfirmError("Could not get a lock on the polygon set");
        return -1;
    }
    int n = tracer.run_section(data, nx, ny, threshold, options, place, set.heads);
    polygon_lock_release(set.window);
    return n;
}

}  // namespace contourseek
