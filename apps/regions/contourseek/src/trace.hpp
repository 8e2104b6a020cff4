#pragma once
// Outlines of the bright objects of one section: a border mask, labelling by
// following each border, one polygon per outer border in the window's shared
// lists, then the perimeter, edge, smoothing and nesting filters. The section
// is a float buffer; the records live in the session arena.

#include <functional>
#include <vector>

#include "regions/polygon.h"

namespace contourseek {

struct TraceOptions {
    int border = 1;  // band width B; below 1 counts as 1
    float smoothing = 4.0f;
    int minPerimeter = 3;
    int maxPerimeter = 16383;
    bool excludeEdge = false;
    bool outerOnly = false;
};

inline constexpr int kMaxBorders = 10000;
inline constexpr int kMaxPoints = 16384;
inline constexpr int kGrowPoints = 50;

// Where a section's polygons go.
struct SectionPlace {
    int z = 0;     // the points' z
    int list = 0;  // list-head index
    int x0 = 0;    // processing-region origin, added to the kept points
    int y0 = 0;
};

class Tracer {
  public:
    // "Couldn't create new polygon" and the like; the default shows nothing.
    std::function<void(const char*)> onError;
    // A point or graphics-id block could not grow. The program cleans up and
    // ends; when the hook returns, recording stops for the rest of the section.
    std::function<void(const char*)> onFatal;

    // Forgets the border being recorded, so the next point opens a polygon.
    void reset();
    // Traces and filters one section nx x ny into heads[place.list]; the
    // number of polygons left in that list.
    int run_section(const float* data, int nx, int ny, float threshold, const TraceOptions& options,
                    const SectionPlace& place, Polygon** heads);
    // Records one traced pixel of border `label` of the current section.
    void add_border_point(int x, int y, int label);

    const std::vector<float>& mask() const { return mask_; }
    int nx() const { return nx_; }
    int ny() const { return ny_; }
    int bordersStarted() const { return started_; }
    int nextNumber() const { return nextNumber_; }
    bool failed() const { return failed_; }

  private:
    void make_mask(const float* data, float threshold, int band);
    void scan();
    void trace_outer(int x, int y, int n);
    void trace_hole(int x, int y, float label);
    void filter(const TraceOptions& options, int band);
    bool grow(Polygon* p);

    std::vector<float> mask_;
    int nx_ = 0, ny_ = 0;
    int started_ = 0;
    int nextNumber_ = 1;
    // Recording state.
    int label_ = 0;
    int section_ = -1;
    Polygon* current_ = nullptr;
    Polygon* tail_ = nullptr;  // the last record of the section's list
    int dropLabel_ = 0;        // a border whose polygon could not be made
    bool warned_ = false;
    bool failed_ = false;
    SectionPlace place_;
    Polygon** heads_ = nullptr;
};

// Deletes p from list `index` and frees it; false when it is not there.
bool unlink_polygon(Polygon** heads, int index, Polygon* p);

}  // namespace contourseek

namespace contourseek {
// The list-head index of section (z, w, t) of the image on `stream`: its
// section number, as the polygon editor indexes the same lists; 0 when the
// stream has no such section.
int section_index(int stream, int z, int w, int t);
}  // namespace contourseek
