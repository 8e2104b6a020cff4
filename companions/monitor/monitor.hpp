#pragma once
// Parts of the display program shared by its sources: the session's colour
// tables and the composition of a window's picture.

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace monitor {

// A colour table as channel values 0..255, entry i for colour index
// `first` + i.
struct ColourTable {
    int first = 0;
    std::vector<uint8_t> red, green, blue;
    // The channels of a colour index (black outside the table).
    void at(int index, uint8_t& r, uint8_t& g, uint8_t& b) const;
};

// Makes the session's display and graphics colour tables and colour names
// (those missing) and sets the colour index range. Window 0 does this once.
void make_session_tables(Display* display);
// The window's own display table when all three of its blocks exist, else
// the session's; a grey ramp over the index range when neither exists.
ColourTable display_table(int window);

// A window's drawing area as 0xRRGGBB pixels, rows top to bottom.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

// Composes the picture of the window's drawing area from its shown
// sections, tiles, colour mode and scaling. `stop` is asked between pieces
// of work; when it answers true the composition is given up (false).
bool compose_picture(int window, Picture& picture, const std::function<bool()>& stop);

}  // namespace monitor
