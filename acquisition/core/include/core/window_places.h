#pragma once
// Where the program's windows open: beside the window they belong to, on
// the screen, and off the windows already placed where the screen has room.
// X thread only.

#include <X11/Intrinsic.h>

#ifdef __cplusplus
extern "C" {
#endif

// Places the shell `shell` (realised, so that its size is known) beside the
// rectangle `anchor` (x, y, width, height on the screen): to its right,
// below, to its left, above, below to the right, or above and flush with its
// right edge. The first of these that lies on the screen and covers neither
// the anchor nor any of the `count` rectangles of `taken` (four ints each)
// is taken; else the first on the screen that leaves the anchor clear; else
// the one that, moved onto the screen, covers least of the anchor. Nothing
// for a NULL or unrealised shell.
void vPlaceShellBeside(Widget shell, const int anchor[4], const int* taken, int count);
// The rectangle of a realised shell on the screen (0 when it has none).
int iShellRect(Widget shell, int rect[4]);
// The rectangle of data-collection window `window` (0 when it does not
// exist).
int iDataWindowRect(int window, int rect[4]);
// Places data-collection window `window`, opened but not yet shown, beside
// the data-collection windows already there, at their size: the first place
// beside one of them (the highest-numbered first) that lies on the screen and
// covers no window shown on it; else a step below and to the right of the
// highest-numbered one, on the screen. Nothing when no other is open or
// before the main window is built.
void vPlaceDataWindow(int window);

#ifdef __cplusplus
}

#include <vector>

namespace k3d {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The place for a `width` x `height` window beside `anchor` on a screen of
// `screen_width` x `screen_height`, by the rule of vPlaceShellBeside.
Rect place_beside(const Rect& anchor, int width, int height, const std::vector<Rect>& taken,
                  int screen_width, int screen_height);
// The place of vPlaceDataWindow for a window of `width` x `height` beside
// `anchors` (the first tried first), clear of `taken` where there is room.
Rect place_among(const std::vector<Rect>& anchors, int width, int height,
                 const std::vector<Rect>& taken, int screen_width, int screen_height);

}  // namespace k3d
#endif
