// Which events of a table the results viewer marks on the image, and where.
#pragma once

#include <functional>
#include <vector>

#include "loccommon/loc_table.hpp"

namespace loccommon {

enum ViewStyle { kByFrame = 0, kCumulative = 1, kAllPoints = 2 };

struct ViewerGeometry {
    double scale = 1;                 // image pixels per nm
    double shift = 0;                 // 0.5 with the half-sample shift
    double offsetX = 0, offsetY = 0;  // image pixels subtracted
};

// How many polygons contain the image position (x, y); none given: 1.
using PolygonHits = std::function<int(float x, float y)>;

// The kept events as (x, y, 0) triples: by frame the events of `frame`,
// cumulative those up to it (both stop at the first event of a later
// frame), all points every event; an event is kept when neither deviation
// exceeds `limit`, once per polygon holding its position.
std::vector<float> viewerPoints(const LocalizationEvent* events, int count, int style, int frame,
                                double limit, const ViewerGeometry& geometry,
                                const PolygonHits& hits);

// The largest (x deviation + y deviation) / 2 of the events.
double largestMeanPrecision(const LocalizationEvent* events, int count);
// The slider's top for that largest mean precision: truncated, at most 250.
int precisionSliderMaximum(double largest);
// The largest single x or y deviation of the events.
double largestDeviation(const LocalizationEvent* events, int count);
// The precision limit of a slider value. At the slider's top (the largest
// mean precision truncated) it is the largest deviation, so that every
// point passes.
double precisionLimit(int sliderValue, double largestMean, double largestDeviation);

}  // namespace loccommon
