#pragma once
// Where the histogram's threshold bars stand and what dragging one does to
// the display scale. Plain arithmetic, no X.

namespace k3d::hist {

// The histogram's value range and the drawing area's width.
struct Geometry {
    int width = 0;
    float min_bin = 0;
    float max_bin = 0;
    // The width in values that the area spans: at least 64.
    float range() const;
};

// X of the low bar (display minimum) and of the high bar (display maximum).
int low_bar_x(const Geometry& g, float display_min);
int high_bar_x(const Geometry& g, float display_max);

enum class Bar { low, high };
// The bar a press at `x` takes: the nearer one, the high bar on a tie.
Bar nearer_bar(int x, int low_x, int high_x);

// Moves `bar` to pointer x, changing display_min or display_max; false when
// the bar would cross the other one and nothing changed.
bool drag(const Geometry& g, Bar bar, int x, float& display_min, float& display_max);

}  // namespace k3d::hist
