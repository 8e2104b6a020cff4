// Shape measures of the square window around a candidate spot: the fit
// window's disc, the sharpness of the spot's top and the half-maximum ellipse.
#pragma once

#include <vector>

namespace localization {

struct FitWindow {
    int halfSize = 0;
    int side = 0;
};

// Half size trunc(base * factor) + 1 (4 when below 3), side 2h + 1; appends
// the side x side disc mask of radius base * factor, row-major.
FitWindow createFitWindow(double radiusBase, double factor, std::vector<int>& mask);

// One minus the mean of the neighbours of the top P relative to P, P the
// largest value within `half` of the window centre. NaN for a flat window.
double calculateSharpness(const double* window, int rows, int columns, int half);

struct Ellipse {
    double centreX = 0.0, centreY = 0.0, minor = 0.0, major = 0.0;
};

// Ellipse fitted to the half-maximum contour; all zero when fewer than five
// contour points, the solve fails, the conic is no ellipse, or the major
// semi-axis exceeds `limit`.
Ellipse fwhmElliptical(const double* window, int rows, int columns, double limit);

}  // namespace localization
