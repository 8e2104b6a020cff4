#pragma once
// Parts of the display program shared by its sources: the session's colour
// tables and the composition of a window's picture.

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "imwin/session.h"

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

// Pixels laid out as a Picture's where someone else holds them.
struct PictureView {
    int width = 0, height = 0;
    uint32_t* pixels = nullptr;
};

// Composes the picture of the window's drawing area from its shown
// sections, tiles, colour mode and scaling. `stop` is asked between pieces
// of work; when it answers true the composition is given up (false).
bool compose_picture(int window, Picture& picture, const std::function<bool()>& stop);
// The same into `picture`, which must be the size of the window's drawing
// area; every pixel is written.
bool compose_picture(int window, const PictureView& picture, const std::function<bool()>& stop);

// Runs job(chunk) once for every chunk in 0 .. chunks - 1, on this thread
// and on the helper threads the drawing keeps, and returns when all are done.
void run_in_chunks(int chunks, const std::function<void(int)>& job);

// The twelve graphics colours as pixel values of the default visual.
struct GraphicsPalette {
    unsigned long pixel[12] = {};
};
// Reads the session's graphics colour table ("IW_GR_LUT_*").
GraphicsPalette load_graphics_palette(Display* display);

// Which objects to draw: all those the window shows, or only those newer
// than an id, or only those listed; never those in `skip`. Objects newer
// than `overlay_from` (when 0 or more) are drawn in `overlay_colour`.
struct GraphicsSelection {
    int newer_than = 0;
    const int32_t* ids = nullptr;
    int count = 0;
    const std::set<int32_t>* skip = nullptr;
    int overlay_from = -1;
    int overlay_colour = 0;
};
// The id of the window's newest graphics object (0 when none).
int newest_graphics_id(int window);
// Adds to `ids` the objects newer than `newer_than` and drops the ids no
// longer in the window's list.
void collect_graphics_ids(int window, int newer_than, std::set<int32_t>& ids);
// Draws the selected graphics objects of the window on every tile whose
// section carries them (objects without a plane on the first tile), on
// `drawable` (width x height) with the drawing area's origin at (x0, y0),
// holding the window's graphics lock. The highest id walked over (at least
// `newer_than`).
int draw_graphics(Display* display, Drawable drawable, int width, int height, GC gc, int window,
                  int x0, int y0, const GraphicsPalette& palette,
                  const GraphicsSelection& selection);

// Room for two width x height pictures, one after the other, in a
// shared-memory segment of their own that XShmPutImage reads, so that a
// picture is composed where the server takes it; nullptr when the display
// does not share memory with this process or its default visual does not
// hold 0xRRGGBB pixels as they are. What the room held is kept while the
// size does not grow. The server must be done with a picture before it is
// written again.
uint32_t* shared_pictures(Display* display, int width, int height);
// An image of the default visual over picture `index` (0 or 1) of the room
// shared_pictures made for that size, for XShmPutImage; nullptr when there
// is none. The caller destroys it after setting its data to nullptr.
XImage* shared_picture_image(Display* display, int width, int height, int index);

// Draws the 3D model of the session's model display block (the
// "ModelDisInfo" block at `block`) over the window's picture.
void draw_model(Display* display, Drawable drawable, GC gc, int window, const void* block,
                const GraphicsPalette& palette);

// Fills the capture blocks of a capture of this window in progress: the
// image layer (the frame and the picture) and the graphics layer drawn on
// black, w x h red, green, blue bytes, rows top to bottom; a block whose
// size is not that of the capture is left alone. Clears capturePending.
void fill_capture(Display* display, Drawable like, GC gc, int window, const PictureView& picture,
                  int inset, const GraphicsPalette& palette);

// The clients that asked for the window's events and for its display-change
// notices.
class EventClients {
  public:
    void add_events(Window client, long mask);
    void drop_events(Window client, long mask);
    void add_changes(Window client);
    void drop_changes(Window client);
    // The pointer and key masks some client asked for (for the overlay).
    long event_mask() const;
    // The other masks some client asked for (for the image window).
    long window_mask() const;
    // Sends an event of the image or overlay window to every client that
    // asked for its kind, with the image window as its window.
    void forward(Display* display, const XEvent& event, Window image);
    // Sends every notice client the display-change notice with the code.
    void notify(Display* display, Atom type, int window, int code);

  private:
    struct Registration {
        Window client;
        long mask;
    };
    // Sends the event to each client (its window field set to the client
    // when `address` is set); the clients gone (BadWindow) are dropped.
    void send_to(Display* display, const std::vector<Window>& clients, XEvent event, bool address);
    std::vector<Registration> events_;
    std::vector<Window> changes_;
};

}  // namespace monitor
