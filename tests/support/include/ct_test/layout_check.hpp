#pragma once
// A check of a realised window's layout from outside its program: walks the
// X window tree below a window and reports every two viewable sibling
// windows whose rectangles (border included, clipped to their parent)
// intersect, and every window that carries "_FORMKIT_TEXT_WIDTH" (the form
// library's labels and buttons when WM_NAME_WINDOWS is set) and is narrower
// than that width, its text cut.

#include <string>
#include <vector>

#include "ct_test/xwd.hpp"

namespace ct_test {

// One line per fault, naming the windows by their names (or by id and the
// nearest named ancestor): "overlap: a / b" or "cut: a (needs N, has M)".
// A display that cannot be opened or a window that is gone gives one fault
// saying so.
std::vector<std::string> layout_faults(const std::string& display, unsigned long window);

// What a screenshot of `window` (taken with grab_window) shows of the same
// labels and buttons: one whose text runs into its left or right edge, as
// a cut text does, gives "ink at edge: name". An edge is whole when its
// column, less the corner rows, is one colour (background, shadow or focus
// highlight); the part of a window that its ancestors cut off is not seen.
std::vector<std::string> screenshot_faults(const std::string& display, unsigned long window,
                                           const XwdImage& image);

// The name of every window of the display, parents before children (a
// window that goes while it is read is left out); empty when the display
// cannot be opened.
std::vector<std::string> window_names(const std::string& display);

}  // namespace ct_test
