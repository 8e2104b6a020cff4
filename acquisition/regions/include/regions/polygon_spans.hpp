#pragma once
// A region's fill as runs of pixels, for callers that sum along rows instead
// of walking the fill list.

#include <vector>

#include "regions/polygon.h"

// Pixels x0 ... x1 of row y.
struct PolygonSpan {
    int y, x0, x1;
};

namespace regions {

// The runs of the fill list polygon_fill_pixels_section would give, in its
// order (rows from the top, each from the left, adjacent runs joined). The
// bounding box must be current. false when memory is short or the section's
// part of the box exceeds the fill list's limit (spans then empty).
bool polygon_fill_spans(const Polygon* polygon, int nx, int ny, std::vector<PolygonSpan>& spans);

}  // namespace regions
