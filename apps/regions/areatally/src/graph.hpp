#pragma once
// The region statistics graph: mean intensity against time, one curve per
// wavelength, in one plot window kept for the program's life.

#include <string>
#include <vector>

#include "run.hpp"

namespace areatally {

struct Graph {
    int plot = -1;
    float xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    bool bounded = false;  // the running bounds hold a curve
};

// Draws the curves in turn under *graphNumber, which selects each curve's
// data sets and counts up by one per curve; number 0 clears the plot first.
// `window` above 0 prefixes the title with the window id. The plot is saved
// as `jpeg` after the last curve when that is not empty.
void draw_curves(Graph& graph, int* graphNumber, const std::vector<Curve>& curves, int window,
                 const std::string& jpeg);

}  // namespace areatally
