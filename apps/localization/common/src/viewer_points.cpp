// Selection and placement of the results viewer's points.
#include "loccommon/viewer_points.hpp"

#include <algorithm>

namespace loccommon {

std::vector<float> viewerPoints(const LocalizationEvent* events, int count, int style, int frame,
                                double limit, const ViewerGeometry& g, const PolygonHits& hits) {
    std::vector<float> out;
    // Every event once at most without polygons: one allocation.
    if (count > 0) out.reserve(size_t(count) * 3);
    for (int i = 0; i < count; ++i) {
        const LocalizationEvent& e = events[i];
        if (style != kAllPoints && e.frame > frame) break;
        if (style == kByFrame && e.frame != frame) continue;
        if (e.xDeviation > limit || e.yDeviation > limit) continue;
        const float x = static_cast<float>(e.x * g.scale + g.shift - g.offsetX);
        const float y = static_cast<float>(e.y * g.scale + g.shift - g.offsetY);
        const int times = hits ? hits(x, y) : 1;
        for (int k = 0; k < times; ++k) out.insert(out.end(), {x, y, 0.0f});
    }
    return out;
}

double largestMeanPrecision(const LocalizationEvent* events, int count) {
    double largest = 0;
    for (int i = 0; i < count; ++i)
        largest = std::max(largest, (events[i].xDeviation + events[i].yDeviation) / 2);
    return largest;
}

// The precisions come from the table: any double, also far beyond an int.
int precisionSliderMaximum(double largest) {
    if (!(largest < 250)) return 250;
    return static_cast<int>(largest);
}

double largestDeviation(const LocalizationEvent* events, int count) {
    double largest = 0;
    for (int i = 0; i < count; ++i)
        largest = std::max({largest, events[i].xDeviation, events[i].yDeviation});
    return largest;
}

double precisionLimit(int sliderValue, double largestMean, double largestDeviation) {
    if (largestMean < 1e9 && sliderValue == static_cast<int>(largestMean))
        return std::max(largestMean, largestDeviation);
    return sliderValue;
}

}  // namespace loccommon
