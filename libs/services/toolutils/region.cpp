// Press classification, dragging and shaping of the selection rectangle.

#include "region.hpp"

#include <algorithm>

namespace talvan::region {

namespace {

// Both bounds are exclusive: a point exactly kMargin away is not near.
bool near(int c, int v) {
    return c > v - kMargin && c < v + kMargin;
}

}  // namespace

// Decides what a press starts and stores the fixed side or start point in `anchor` for motion().
// Returns false, with state and anchor untouched, when the press fits no case.
bool press(int& state, int anchor[2], Rect& w, int px, int py) {
    bool outside =
        px < w.x0 - kMargin || px > w.x1 + kMargin || py < w.y0 - kMargin || py > w.y1 + kMargin;
    if (state == kNone || outside) {
        // Only x0 and y0 are set here; x1 and y1 follow with the first motion.
        state = kCorner;
        anchor[0] = w.x0 = px;
        anchor[1] = w.y0 = py;
        return true;
    }
    if (px > w.x0 + kMargin && px < w.x1 - kMargin && py > w.y0 + kMargin && py < w.y1 - kMargin) {
        state = kMove;
        anchor[0] = px;
        anchor[1] = py;
        return true;
    }
    bool nx0 = near(px, w.x0), nx1 = near(px, w.x1), ny0 = near(py, w.y0), ny1 = near(py, w.y1);
    auto corner = [&](int ax, int ay) {
        state = kCorner;
        anchor[0] = ax;
        anchor[1] = ay;
        return true;
    };
    // Corners are tested before single edges, since a press near a corner is near two edges as
    // well. The opposite corner becomes the anchor.
    if (nx0 && ny0) return corner(w.x1, w.y1);
    if (nx1 && ny1) return corner(w.x0, w.y0);
    if (nx0 && ny1) return corner(w.x1, w.y0);
    if (nx1 && ny0) return corner(w.x0, w.y1);
    // An edge drag sets one anchor coordinate, the only one motion() reads for that state.
    if (nx0) {
        state = kLeft;
        anchor[0] = w.x1;
        return true;
    }
    if (nx1) {
        state = kRight;
        anchor[0] = w.x0;
        return true;
    }
    if (ny0) {
        state = kBottom;
        anchor[1] = w.y1;
        return true;
    }
    if (ny1) {
        state = kTop;
        anchor[1] = w.y0;
        return true;
    }
    return false;
}

void motion(int state, int anchor[2], Rect& w, int px, int py) {
    if (state == kCorner || state == kLeft || state == kRight) {
        // Taking min and max keeps x0 <= x1 when the pointer crosses the anchor: with anchor 100,
        // 60 gives 60..100 and 130 gives 100..130.
        w.x0 = std::min(anchor[0], px);
        w.x1 = std::max(anchor[0], px);
    }
    if (state == kCorner || state == kTop || state == kBottom) {
        w.y0 = std::min(anchor[1], py);
        w.y1 = std::max(anchor[1], py);
    }
    if (state == kMove) {
        int dx = px - anchor[0], dy = py - anchor[1];
        w.x0 += dx;
        w.x1 += dx;
        w.y0 += dy;
        w.y1 += dy;
        // The anchor follows the pointer so that the next call adds only the new step.
        anchor[0] = px;
        anchor[1] = py;
    }
}

void shape(Rect& d, bool shift, int nx, int ny) {
    d.x0 = std::max(d.x0, 0);
    d.y0 = std::max(d.y0, 0);
    d.x1 = std::max(d.x1, 0);
    d.y1 = std::max(d.y1, 0);
    // Corners are inclusive, hence the + 1. The shorter side grows to the longer: x 10..19 with y
    // 5..34 is 10 by 30, so x1 becomes 39.
    if (shift) {
        int w = d.x1 - d.x0 + 1, h = d.y1 - d.y0 + 1;
        if (w <= h)
            d.x1 = d.x0 + h - 1;
        else
            d.y1 = d.y0 + w - 1;
    }
    // Limiting comes after squaring, so a square at the border may be cut to a rectangle. nx and
    // ny must be at least 1, or the corners turn negative.
    if (d.x0 >= nx) d.x0 = nx - 1;
    if (d.x1 >= nx) d.x1 = nx - 1;
    if (d.y0 >= ny) d.y0 = ny - 1;
    if (d.y1 >= ny) d.y1 = ny - 1;
}

}  // namespace talvan::region
