// Where the program's windows open (window_places.h).

#include "core/window_places.h"

#include <Xm/Xm.h>

#include <algorithm>
#include <vector>

#include "core/data_windows.h"
#include "core/window_hooks.h"
#include "imwin/window.h"

namespace k3d {

namespace {

// The gap left between two windows.
constexpr int kGap = 4;
// The step of a window that finds no clear place beside the others.
constexpr int kCascade = 24;
// The largest window the image library places.
constexpr int kLargestWidth = 1280, kLargestHeight = 1024;

// Area shared by two rectangles in pixels. {0,0,100,100} and {90,50,100,100} overlap by 10 x 50,
// giving 500; rectangles that only touch give 0. Both sides are tested because two negative ones
// would multiply to a positive area.
long covered(const Rect& a, const Rect& b) {
    const long w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const long h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

// `r` moved onto the screen (its top-left corner first when it is larger).
Rect on_screen(Rect r, int screen_width, int screen_height) {
    // The outer max wins when the window is wider than the screen: width 1200 on 1000 gives min(x,
    // -200), then 0. A 200 wide window at x 900 moves to 800.
    r.x = std::max(0, std::min(r.x, screen_width - r.width));
    r.y = std::max(0, std::min(r.y, screen_height - r.height));
    return r;
}

}  // namespace

Rect place_beside(const Rect& anchor, int width, int height, const std::vector<Rect>& taken,
                  int screen_width, int screen_height) {
    // For an anchor {100,100,400,300}, right is 504 and below is 404. The order of the candidates
    // is the order of preference: right, below, left, above, diagonally below right, then above
    // with right edges aligned.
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
    // Other windows may be covered from here on, so a caller that needs a clear place has to check
    // the result itself.
    for (const Rect& c : candidates)
        if (fits(c) && covered(c, anchor) == 0) return c;
    // An unmoved candidate keeps kGap away from the anchor; only the move onto the screen can make
    // it cover the anchor.
    Rect best = on_screen(candidates[0], screen_width, screen_height);
    for (const Rect& c : candidates) {
        const Rect moved = on_screen(c, screen_width, screen_height);
        // Strictly less, so on a tie the earlier candidate stays.
        if (covered(moved, anchor) < covered(best, anchor)) best = moved;
    }
    return best;
}

// Tries the anchors in order and takes the first place that is really clear. If none is, the
// window steps kCascade right and down from the first anchor, so an anchor at {100,100} gives
// {124,124} before the move onto the screen.
Rect place_among(const std::vector<Rect>& anchors, int width, int height,
                 const std::vector<Rect>& taken, int screen_width, int screen_height) {
    // Needed because place_beside returns a rectangle even when it overlaps taken windows.
    const auto clear = [&](const Rect& c) {
        return c.x >= 0 && c.y >= 0 && c.x + c.width <= screen_width &&
               c.y + c.height <= screen_height &&
               std::none_of(taken.begin(), taken.end(),
                            [&](const Rect& t) { return covered(c, t) > 0; });
    };
    for (const Rect& anchor : anchors) {
        const Rect c = place_beside(anchor, width, height, taken, screen_width, screen_height);
        if (clear(c)) return c;
    }
    // Has to come before front(), which is undefined on an empty vector.
    if (anchors.empty()) return on_screen({0, 0, width, height}, screen_width, screen_height);
    const Rect& first = anchors.front();
    return on_screen({first.x + kCascade, first.y + kCascade, width, height}, screen_width,
                     screen_height);
}

}  // namespace k3d

namespace {

// The outer rectangles of the windows shown on the screen of `display`.
std::vector<k3d::Rect> shown_windows(Display* display) {
    std::vector<k3d::Rect> out;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    // The root's direct children have positions in screen coordinates. Under a window manager that
    // reparents, they are the frames, so decorations count as taken.
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return out;
    for (unsigned i = 0; i < count; i++) {
        XWindowAttributes a;
        // Unmapped windows are skipped. X reports the size without the border, so a 640 wide
        // window with border 1 takes 642.
        if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable)
            out.push_back({a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width});
    }
    if (children) XFree(children);
    return out;
}

}  // namespace

extern "C" {

// Returns 0 and leaves rect untouched for a null or unrealized shell. The border is added on both
// sides, as in shown_windows.
int iShellRect(Widget shell, int rect[4]) {
    if (!shell || !XtIsRealized(shell)) return 0;
    // Xt writes through these pointers in the resource's own size, so the variables must be
    // Dimension and Position, not int.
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

void vPlaceDataWindow(int window) {
    if (!gwMainShell || !XtIsRealized(gwMainShell)) return;
    std::vector<k3d::Rect> anchors;
    // Runs downwards, so the highest-numbered other window comes first; it sets the new window's
    // size and the start of the cascade.
    for (int other = DIS_WINDOW_LAST; other >= DIS_WINDOW_FIRST; other--) {
        int r[4];
        if (other != window && iDataWindowRect(other, r) && r[2] > 0 && r[3] > 0)
            anchors.push_back({r[0], r[1], r[2], r[3]});
    }
    // With no other data window to sit beside, the window stays where it is.
    if (anchors.empty()) return;
    Display* display = XtDisplay(gwMainShell);
    Screen* screen = XtScreen(gwMainShell);
    const int width = std::min(anchors.front().width, k3d::kLargestWidth);
    const int height = std::min(anchors.front().height, k3d::kLargestHeight);
    const k3d::Rect place = k3d::place_among(anchors, width, height, shown_windows(display),
                                             WidthOfScreen(screen), HeightOfScreen(screen));
    IKAlWinPos(window, place.x, place.y, width, height);
}

// The taken rectangles come as a flat array of four ints each (x, y, width, height), so rectangle
// 1 starts at index 4. A null array means none. Only the position is set; the shell keeps its
// size.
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
