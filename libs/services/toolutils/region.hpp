#pragma once
// Library-internal: the geometry of interactive region selection, apart from
// the X events that drive it.

namespace talvan::region {

struct Rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Drag states.
enum { kNone = 0, kCorner = 1, kDone = 2, kMove = 3, kLeft = 4, kRight = 5, kTop = 6, kBottom = 7 };

constexpr int kMargin = 10;

// A press at window pixel (px, py) on the window rectangle `w`: updates the
// state, the anchor and (for a new box) w's first corner. False when the
// press lies on the margin's exact border and nothing changes.
bool press(int& state, int anchor[2], Rect& w, int px, int py);

// Pointer motion to (px, py) in the state.
void motion(int state, int anchor[2], Rect& w, int px, int py);

// A data rectangle after conversion: negatives to 0, square with `shift`,
// then clamped to an nx x ny image.
void shape(Rect& d, bool shift, int nx, int ny);

}  // namespace talvan::region
