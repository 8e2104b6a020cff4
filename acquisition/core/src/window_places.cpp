// Where the program's windows open (window_places.h).

#include "core/window_places.h"

#include <Xm/Xm.h>

#include <algorithm>
#include <vector>

#include "core/window_hooks.h"
#include "imwin/window.h"

namespace k3d {

namespace {

// The gap left between two windows.
constexpr int kGap = 4;

long covered(const Rect& a, const Rect& b) {
    const long w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const long h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

// `r` moved onto the screen (its top-left corner first when it is larger).
Rect on_screen(Rect r, int screen_width, int screen_height) {
    r.x = std::max(0, std::min(r.x, screen_width - r.width));
    r.y = std::max(0, std::min(r.y, screen_height - r.height));
    return r;
}

}  // namespace

Rect place_beside(const Rect& anchor, int width, int height, const std::vector<Rect>& taken,
                  int screen_width, int screen_height) {
    const int right = anchor.x + anchor.width + kGap, below = anchor.y + anchor.height + kGap;
    const Rect candidates[] = {
        {right, anchor.y, width, height},
        {anchor.x, below, width, height},
        {anchor.x - width - kGap, anchor.y, width, height},
        {anchor.x, anchor.y - height - kGap, width, height},
        {right, below, width, height},
        {anchor.x + anchor.width - width, anchor.y - height - kGap, width, height},
    };
    const auto fits = [&](const Rect& c) {
        return c.x >= 0 && c.y >= 0 && c.x + c.width <= screen_width &&
               c.y + c.height <= screen_height;
    };
    const auto covers_taken = [&](const Rect& c) {
        return std::any_of(taken.begin(), taken.end(),
                           [&](const Rect& t) { return covered(c, t) > 0; });
    };
    // On the screen as it is and clear of every window placed; else on the
    // screen and clear of the anchor; else moved onto the screen where it
    // covers least of the anchor.
    for (const Rect& c : candidates)
        if (fits(c) && !covers_taken(c) && covered(c, anchor) == 0) return c;
    for (const Rect& c : candidates)
        if (fits(c) && covered(c, anchor) == 0) return c;
    Rect best = on_screen(candidates[0], screen_width, screen_height);
    for (const Rect& c : candidates) {
        const Rect moved = on_screen(c, screen_width, screen_height);
        if (covered(moved, anchor) < covered(best, anchor)) best = moved;
    }
    return best;
}

}  // namespace k3d

extern "C" {

int iShellRect(Widget shell, int rect[4]) {
    if (!shell || !XtIsRealized(shell)) return 0;
    Dimension w = 0, h = 0, border = 0;
    Position x = 0, y = 0;
    XtVaGetValues(shell, XmNx, &x, XmNy, &y, XmNwidth, &w, XmNheight, &h, XmNborderWidth, &border,
                  nullptr);
    rect[0] = x;
    rect[1] = y;
    rect[2] = w + 2 * border;
    rect[3] = h + 2 * border;
    return 1;
}

int iDataWindowRect(int window, int rect[4]) {
    if (!IWIsWinExist(window)) return 0;
    return IKRtWinPos(window, &rect[0], &rect[1], &rect[2], &rect[3]) == 1;
}

void vPlaceShellBeside(Widget shell, const int anchor[4], const int* taken, int count) {
    int size[4];
    if (!anchor || !iShellRect(shell, size)) return;
    std::vector<k3d::Rect> others;
    for (int i = 0; taken && i < count; i++)
        others.push_back({taken[4 * i], taken[4 * i + 1], taken[4 * i + 2], taken[4 * i + 3]});
    Screen* screen = XtScreen(shell);
    const k3d::Rect place =
        k3d::place_beside({anchor[0], anchor[1], anchor[2], anchor[3]}, size[2], size[3], others,
                          WidthOfScreen(screen), HeightOfScreen(screen));
    XtVaSetValues(shell, XmNx, Position(place.x), XmNy, Position(place.y), nullptr);
}

}  // extern "C"
