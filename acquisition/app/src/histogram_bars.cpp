// Threshold bar placement and dragging of the main window's histogram.

#include "histogram_bars.hpp"

#include <algorithm>
#include <cstdlib>

namespace k3d::hist {

// Converts between display-scale values and pixel columns, with the bins spread over width - 20
// pixels from x = 10. Placement goes from value to x and dragging goes back from x to value, so
// both must share the same margin and range, or a bar would jump away from the pointer. The floor
// of 64 also keeps the range from being zero when it divides.
float Geometry::range() const {
    return std::max(64.0f, max_bin - min_bin);
}

int low_bar_x(const Geometry& g, float display_min) {
    if (g.min_bin > display_min) return 5;
    const int x = int(float(g.width - 20) * (display_min - g.min_bin) / g.range()) + 10;
    return std::max(x, 5);
}

int high_bar_x(const Geometry& g, float display_max) {
    int x = g.width - 5;
    if (g.max_bin > display_max)
        x = int(float(g.width - 20) * (display_max - g.min_bin) / g.range()) + 10;
    return x > g.width ? g.width - 5 : x;
}

Bar nearer_bar(int x, int low_x, int high_x) {
    return std::abs(x - low_x) < std::abs(x - high_x) ? Bar::low : Bar::high;
}

bool drag(const Geometry& g, Bar bar, int x, float& display_min, float& display_max) {
    const float per_pixel = g.width > 20 ? g.range() / float(g.width - 20) : 0.0f;
    if (bar == Bar::high) {
        if (x <= low_bar_x(g, display_min)) return false;
        if (x > g.width - 11) {
            // In the right margin the first step goes 10 past the last bin, and later ones add 20
            // each.
            display_max = g.max_bin > display_max ? g.max_bin + 10 : display_max + 20;
        } else if (g.width > 20) {
            display_max = g.min_bin + per_pixel * float(x - 10);
        }
        return true;
    }
    if (x >= high_bar_x(g, display_max)) return false;
    if (x > 10 && g.width > 20) {
        display_min = g.min_bin + per_pixel * float(x - 10);
    } else {
        display_min = g.min_bin - 20 < display_min ? g.min_bin - 20 : display_min - 20;
    }
    return true;
}

}  // namespace k3d::hist
