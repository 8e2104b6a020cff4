#pragma once
// The colocalization computations, free of X: channel labels, the kept
// pixel pairs inside regions above both thresholds, the Pearson coefficient
// and the regression line, and the pixels of picked plot points.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "regions/polygon.h"

namespace coloc {

struct Sums {
    double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
};

struct Point {
    float x, y;
    long label;  // nx x ny x (z + t x nz) + pixel index
};

// The label of wavelength w: its special tag; "%.0f/%.0f" of excitation and
// emission when both are read, differ and the emission lies within 1.1 of
// the wavelength value; else "%.0f" of the value.
std::string channel_label(int stream, int w);

// Adds the pixels of `fill` whose values reach both thresholds.
void accumulate(const float* c1, const float* c2, const int* fill, int count, long sectionSize,
                float t1, float t2, long labelBase, Sums& sums, std::vector<Point>* points);

// Every closed region that covers pixels, list by list, on the window on
// `stream`: channels ch1 and ch2 at the list's Z and time point.
Sums collect(int stream, Polygon** heads, int lists, int ch1, int ch2, float t1, float t2,
             std::vector<Point>* points);

double pearson(const Sums& s);
// Regression of y on x in single precision.
void regression(const Sums& s, float* slope, float* intercept);

// The plot's point ids are ints and a label may pass 2^31 on a large series
// (2048 x 2048 x 50 x 12), so each plotted point's id is its index here.
class PlotLabels {
  public:
    void clear() { labels_.clear(); }
    // The id of a new point with `label`.
    int add(long label) {
        labels_.push_back(label);
        return int(labels_.size() - 1);
    }
    // The labels of picked ids; ids that name no point (the fit line's -1)
    // are left out.
    std::vector<long> picked(const int* ids, int count) const {
        std::vector<long> out;
        for (int i = 0; ids && i < count; ++i)
            if (ids[i] >= 0 && size_t(ids[i]) < labels_.size())
                out.push_back(labels_[size_t(ids[i])]);
        return out;
    }

  private:
    std::vector<long> labels_;
};

struct Marker {
    float x, y, z;
};
// The pixel centres of picked labels grouped by (t, z), both ascending.
std::map<std::pair<int, int>, std::vector<Marker>> markers(const std::vector<long>& labels, int nx,
                                                           int ny, int nz);

}  // namespace coloc
