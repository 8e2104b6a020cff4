// Monitor <n>: the display process of image window n. It joins the session,
// makes the window's X windows on DISPLAY (a shell that receives the display
// requests as "IW_CLIENT_MSG" client messages, the image drawing area inside
// it and an overlay window over the area), maps the window and puts it on the
// display list, reports ready and answers every request. Window 0's process
// shows nothing: it makes the session's colour tables, makes the windows
// asked for by the create request (3) and starts their display processes.
// Each process ends on the delete request (9) or the window manager's close
// of its window (window 0 has none), or when its parent (the session's
// launcher, or window 0's process) is gone.
//
// Display requests (1 draw, 18-21 step) are drawn before they are answered;
// other changes are answered at once and drawn when no request waits, and
// such a drawing gives way as soon as a request arrives.
//
// The window's graphics objects are drawn over every picture shown, on each
// tile that shows their plane; objects added later are drawn as they appear,
// except between the begin (28) and end (29) of fast graphics, where request
// 27 draws them. The window's events (pointer, keys, structure changes and
// the rest) go to the clients registered for them (38/39), display changes are
// announced to those registered for notices (40/41), 681 on delete. Objects
// added between an overlay colour (2) and its end are the overlay's: drawn in
// that colour without redrawing the picture, and taken away, the picture left
// as it was, by a clear of the overlay (6 with word 1 = 1).

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <set>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imwin/imwin.h"
#include "imwin/session_lock.hpp"
#include "imwin/window.h"
#include "imwin/window_coords.h"
#include "monitor.hpp"

namespace {

enum Request {
    kDisplay = 1,
    kOverlayColour = 2,
    kCreate = 3,
    kReallocate = 5,
    kClear = 6,
    kTitle = 7,
    kSize = 8,
    kDelete = 9,
    kBorder = 10,
    kGeometry = 13,
    kRaise = 16,
    kLower = 17,
    kPreviousSection = 18,
    kNextSection = 19,
    kLastSection = 20,
    kFirstSection = 21,
    kColourMode = 22,
    kMap = 26,
    kDrawCollected = 27,
    kBeginFastGraphics = 28,
    kEndFastGraphics = 29,
    kModel = 30,
    kReloadTables = 33,
    kRegisterEvents = 38,
    kUnregisterEvents = 39,
    kRegisterChanges = 40,
    kUnregisterChanges = 41,
    kDrawObject = 42,
    kDrawObjects = 43,
    kBufferedImage = 45,
    kCapture = 46,
    kTitleSuffix = 47,
};

// Codes of the display-change notices.
constexpr int kDisplayChanged = 680;
constexpr int kWindowDeleted = 681;

constexpr int kFrameInset = 7;
constexpr int kSmallestSide = 32;

bool alive(int pid) {
    return pid > 0 && kill(pid, 0) == 0;
}

using imwin::SessionLock;

// ---- the display list ----

bool on_display_list(int window) {
    SessionControlBlock* scb = IW_imwin_ptr;
    const ImageWindowRecord& rec = scb->windows[window];
    return rec.prevDisplayed != -1 || rec.nextDisplayed != -1 || scb->displayListTop == window;
}

void join_display_list(int window) {
    SessionLock lock;
    if (on_display_list(window)) return;
    SessionControlBlock* scb = IW_imwin_ptr;
    ImageWindowRecord& rec = scb->windows[window];
    int last = scb->displayListLast;
    rec.prevDisplayed = last;
    rec.nextDisplayed = -1;
    if (last >= 0 && last < scb->maxWindows)
        scb->windows[last].nextDisplayed = window;
    else
        scb->displayListTop = window;
    scb->displayListLast = window;
    ++scb->displayedCount;
}

void leave_display_list(int window) {
    SessionLock lock;
    if (!on_display_list(window)) return;
    SessionControlBlock* scb = IW_imwin_ptr;
    ImageWindowRecord& rec = scb->windows[window];
    int prev = rec.prevDisplayed, next = rec.nextDisplayed;
    if (prev >= 0 && prev < scb->maxWindows)
        scb->windows[prev].nextDisplayed = next;
    else
        scb->displayListTop = next;
    if (next >= 0 && next < scb->maxWindows)
        scb->windows[next].prevDisplayed = prev;
    else
        scb->displayListLast = prev;
    rec.prevDisplayed = rec.nextDisplayed = -1;
    if (scb->displayedCount > 0) --scb->displayedCount;
}

// ---- window 0: making windows ----

// Window 0's part of the create request: the window's blocks, its graphics
// semaphore and its display process. Failures leave this process running.
void create_window(int window) {
    SessionControlBlock* scb = IW_imwin_ptr;
    if (window < 1 || window >= scb->maxWindows) return;
    ImageWindowRecord& rec = scb->windows[window];
    if (rec.exists && alive(rec.monitorPid)) {
        rec.createPending = 0;
        return;
    }
    if (rec.info) imwin::free_window_blocks(window);
    // A display process that never started or died leaves the semaphore
    // made for it.
    if (rec.graphicsSemId > 0) semctl(rec.graphicsSemId, 0, IPC_RMID);
    rec.graphicsSemId = 0;
    rec.monitorReady = 0;
    rec.monitorPid = 0;
    if (!imwin::make_window_blocks(window)) {
        std::fprintf(stderr, "Monitor 0: no room for window %d\n", window);
        rec.createPending = 0;
        return;
    }
    int sem = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
    if (sem != -1) {
        semctl(sem, 0, SETVAL, 1);
        rec.graphicsSemId = sem;
    } else {
        std::perror("Monitor 0: no graphics semaphore");
    }
    if (imwin::fork_display_process(window) < 0) {
        std::fprintf(stderr, "Monitor 0: cannot start Monitor %d\n", window);
        imwin::free_window_blocks(window);
        if (sem != -1) semctl(sem, 0, IPC_RMID);
        rec.graphicsSemId = 0;
        rec.createPending = 0;
    }
}

// ---- one window's display ----

class WindowDisplay {
  public:
    WindowDisplay(Display* display, int window, Atom message_type)
        : display_(display),
          window_(window),
          rec_(IW_imwin_ptr->windows[window]),
          message_type_(message_type) {}

    // Makes the X windows; window n > 0 is mapped and on the display list.
    void open();
    // Handles one request; false when the process is to end.
    bool handle(int code, int argument, const long long words[2], int new_window);
    void handle_expose() { show_last(); }
    // Draws a change that waits; gives way to a waiting request.
    void draw_pending() {
        if (pending_ && draw(true)) pending_ = false;
    }
    bool drawing_pending() const { return pending_; }
    // Draws the graphics objects added since the last look, unless fast
    // graphics collect them.
    void draw_new_graphics();
    // Hands an event of the window to the registered clients. The shell's
    // mapping and unmapping are the image window's.
    void forward(const XEvent& event) {
        if (!image_) return;
        if (event.xany.window == image_ ||
            (event.xany.window == overlay_ && event.type != Expose)) {
            clients_.forward(display_, event, image_);
        } else if (event.xany.window == shell_ &&
                   (event.type == MapNotify || event.type == UnmapNotify) &&
                   event.xmap.window == shell_) {
            XEvent copy = event;
            copy.xmap.window = image_;
            copy.xmap.event = image_;
            clients_.forward(display_, copy, image_);
        }
    }
    void close();
    // Whether the event is the window manager's close of this window.
    bool is_close(const XEvent& event) const {
        return window_ > 0 && delete_atom_ && event.type == ClientMessage &&
               event.xclient.window == shell_ && event.xclient.format == 32 &&
               Atom(event.xclient.data.l[0]) == delete_atom_;
    }

  private:
    int inset() const { return rec_.borderStyle == 2 ? 0 : kFrameInset; }
    void apply_geometry(bool fit);
    void set_title();
    bool draw(bool may_yield);
    void show_last(int first = 0, int end = INT_MAX);
    void put_rows(int first, int end);
    monitor::PictureView picture_room(int index, int width, int height, bool& shared);
    void sync_if_unanswered();
    void clear();
    void fill_black();
    void step(int code);
    void delete_window();
    void draw_graphics_over(const monitor::GraphicsSelection& selection, bool track);
    void select_input();
    void set_overlay(int colour);
    void clear_overlay();
    monitor::GraphicsSelection with_overlay(monitor::GraphicsSelection selection) const {
        selection.skip = &overlay_ids_;
        selection.overlay_from = overlay_from_;
        selection.overlay_colour = overlay_colour_;
        return selection;
    }

    Display* display_;
    int window_;
    ImageWindowRecord& rec_;
    Window shell_ = 0, image_ = 0, overlay_ = 0;
    int area_width_ = 1, area_height_ = 1;  // the image window's size
    GC gc_ = nullptr;
    Font font_ = 0;
    std::string suffix_;
    bool pending_ = false;
    bool cleared_ = false;
    bool bare_ = false;  // the window shows last_ with nothing drawn over it
    // The last picture shown and the one composed next, in the shared room
    // the server reads or in own_; last_ is room `last_index_` (-1: none).
    monitor::PictureView last_;
    int last_index_ = -1;
    bool shared_ = false;           // last_ lies in the shared room
    size_t shared_room_ = 0;        // the most pixels a picture in the shared room had
    unsigned long put_serial_ = 0;  // the request that last put from the room
    monitor::Picture own_[2];
    Atom message_type_;
    monitor::GraphicsPalette palette_;
    monitor::EventClients clients_;
    void* drawn_list_ = nullptr;  // the newest object when last looked
    int drawn_up_to_ = 0;         // the highest id drawn
    bool fast_ = false;           // between begin and end of fast graphics
    int fast_mark_ = 0;           // the highest id when fast graphics began
    int overlay_colour_ = -1;
    int overlay_from_ = -1;          // objects newer are on the overlay (-1: none)
    std::set<int32_t> overlay_ids_;  // objects of earlier overlays
    Atom delete_atom_ = 0;
    const void* model_block_ = nullptr;  // the 3D model shown over the picture
};

constexpr long kOverlayEvents = ButtonPressMask | ButtonReleaseMask | KeyPressMask | ExposureMask;

void WindowDisplay::open() {
    int screen = DefaultScreen(display_);
    Window root = RootWindow(display_, screen);
    unsigned long grey = 0x808080;  // the frame
    shell_ = XCreateSimpleWindow(display_, root, 0, 0, kSmallestSide, kSmallestSide, 0,
                                 BlackPixel(display_, screen), grey);
    XSelectInput(display_, shell_, StructureNotifyMask);
    rec_.shellWindow = shell_;
    if (window_ > 0) {
        image_ = XCreateSimpleWindow(display_, shell_, kFrameInset, kFrameInset, 1, 1, 0,
                                     BlackPixel(display_, screen), BlackPixel(display_, screen));
        XSelectInput(display_, image_, ExposureMask);
        // The overlay takes the pointer and keys; its empty background
        // lets the picture drawn beneath it show.
        XSetWindowAttributes attributes;
        attributes.background_pixmap = None;
        attributes.event_mask = kOverlayEvents;
        overlay_ = XCreateWindow(display_, image_, 0, 0, 1, 1, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWBackPixmap | CWEventMask, &attributes);
        XGCValues values;
        values.subwindow_mode = IncludeInferiors;
        values.graphics_exposures = False;
        gc_ = XCreateGC(display_, image_, GCSubwindowMode | GCGraphicsExposures, &values);
        rec_.imageWindow = image_;
        rec_.overlayWindow = overlay_;
        font_ = XLoadFont(display_, "fixed");
        rec_.fontId = font_;
        if (font_) XSetFont(display_, gc_, font_);
        palette_ = monitor::load_graphics_palette(display_);
        apply_geometry(rec_.winWidth <= 0 || rec_.winHeight <= 0);
        set_title();
        XMapSubwindows(display_, image_);
        XMapSubwindows(display_, shell_);
        XMapWindow(display_, shell_);
        // The window manager's close deletes the window.
        delete_atom_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(display_, shell_, &delete_atom_, 1);
        join_display_list(window_);
        char name[32];
        std::snprintf(name, sizeof name, "WIN_%d_XWINDOW", window_);
        if (!IWRtNamedSHMAdd(name))
            if (auto* word = static_cast<uint64_t*>(IWAlcNamedSHM(1, sizeof(uint64_t), name)))
                *word = shell_;
    } else {
        XStoreName(display_, shell_, "Image window 0");
    }
    XSync(display_, False);
}

void WindowDisplay::close() {
    if (gc_) XFreeGC(display_, gc_);
    gc_ = nullptr;
    if (font_) XUnloadFont(display_, font_);
    font_ = 0;
    if (shell_) XDestroyWindow(display_, shell_);
    shell_ = image_ = overlay_ = 0;
    XSync(display_, False);
}

// Puts the shell at the record's position and size; with `fit` the size is
// made to hold the image at the zoom in every tile (within the screen).
void WindowDisplay::apply_geometry(bool fit) {
    int screen = DefaultScreen(display_);
    int screen_width = std::min(DisplayWidth(display_, screen), 1280);
    int screen_height = std::min(DisplayHeight(display_, screen), 1024);
    int frame = 2 * inset();
    if (fit && rec_.info) {
        const ImageFileHeader& h = rec_.info->header;
        float zoom = rec_.zoom > 0 ? rec_.zoom : 1;
        int columns = std::max(rec_.tileColumns, 1), rows = std::max(rec_.tileRows, 1);
        rec_.winWidth = std::clamp(int(h.nx * zoom) * columns + frame, kSmallestSide, screen_width);
        rec_.winHeight = std::clamp(int(h.ny * zoom) * rows + frame, kSmallestSide, screen_height);
    }
    int width = std::clamp(rec_.winWidth, kSmallestSide, screen_width);
    int height = std::clamp(rec_.winHeight, kSmallestSide, screen_height);
    int area_width = std::max(width - frame, 1), area_height = std::max(height - frame, 1);
    rec_.areaWidth = area_width_ = area_width;
    rec_.areaHeight = area_height_ = area_height;
    XMoveResizeWindow(display_, shell_, std::max(rec_.posX, 0), std::max(rec_.posY, 0),
                      unsigned(width), unsigned(height));
    XMoveResizeWindow(display_, image_, inset(), inset(), unsigned(area_width),
                      unsigned(area_height));
    XResizeWindow(display_, overlay_, unsigned(area_width), unsigned(area_height));
}

void WindowDisplay::set_title() {
    std::string title;
    if (rec_.info && rec_.info->fileName[0][0])
        title.assign(rec_.info->fileName[0], strnlen(rec_.info->fileName[0], 256));
    else
        title = "Image window " + std::to_string(window_);
    title += suffix_;
    XStoreName(display_, shell_, title.c_str());
}

// Room `index` for a picture of width x height: in the shared room where
// the server offers it (`shared` set), else in own_. A shared room that had
// to grow lost the last picture.
monitor::PictureView WindowDisplay::picture_room(int index, int width, int height, bool& shared) {
    const size_t pixels = size_t(width) * size_t(height);
    shared = false;
    if (uint32_t* room = monitor::shared_pictures(display_, width, height)) {
        if (pixels > shared_room_ && shared_) {
            last_ = {};
            last_index_ = -1;
        }
        shared_room_ = std::max(shared_room_, pixels);
        shared = true;
        return {width, height, room + size_t(index) * pixels};
    }
    if (shared_) {
        last_ = {};
        last_index_ = -1;
    }
    monitor::Picture& own = own_[index];
    own.width = width;
    own.height = height;
    if (own.pixels.size() != pixels) own.pixels.assign(pixels, 0);
    return {width, height, own.pixels.data()};
}

// Waits for the server when it may still read the shared room.
void WindowDisplay::sync_if_unanswered() {
    if (put_serial_ && LastKnownRequestProcessed(display_) < put_serial_) XSync(display_, False);
}

// Composes and shows the picture; false when it gave way to a request.
bool WindowDisplay::draw(bool may_yield) {
    if (!image_) return true;
    auto stop = [&] { return may_yield && XEventsQueued(display_, QueuedAfterReading) > 0; };
    const int width = std::max(rec_.areaWidth, 0), height = std::max(rec_.areaHeight, 0);
    // A picture of another size makes the last one of no use.
    if (last_.width != width || last_.height != height) {
        last_ = {};
        last_index_ = -1;
    }
    const int index = last_index_ == 0 ? 1 : 0;
    sync_if_unanswered();
    bool shared = false;
    monitor::PictureView next = picture_room(index, width, height, shared);
    if (!monitor::compose_picture(window_, next, stop)) return false;
    // Where the window shows the last picture bare, only the rows that
    // differ from it are put.
    int first = 0, end = next.height;
    if (bare_ && !cleared_ && last_.pixels && next.width == last_.width &&
        next.height == last_.height) {
        const size_t row_bytes = size_t(next.width) * 4;
        auto same = [&](int y) {
            size_t at = size_t(y) * next.width;
            return std::memcmp(next.pixels + at, last_.pixels + at, row_bytes) == 0;
        };
        while (first < end && same(first)) ++first;
        while (end > first && same(end - 1)) --end;
    }
    last_ = next;
    last_index_ = index;
    shared_ = shared;
    cleared_ = false;
    show_last(first, end);
    return true;
}

// Shows rows [first, end) of the last picture (or the cleared area), then
// the graphics and the model over it.
void WindowDisplay::show_last(int first, int end) {
    if (!image_) return;
    if (cleared_ || last_.width != rec_.areaWidth || last_.height != rec_.areaHeight ||
        !last_.pixels) {
        fill_black();
        if (!cleared_) pending_ = true;
        return;
    }
    first = std::clamp(first, 0, last_.height);
    end = std::clamp(end, first, last_.height);
    if (first < end) put_rows(first, end);
    bare_ = true;
    draw_graphics_over(monitor::GraphicsSelection{}, true);
    if (model_block_) {
        monitor::draw_model(display_, image_, gc_, window_, model_block_, palette_);
        bare_ = false;
    }
    XFlush(display_);
}

// Puts rows [first, end) of the last picture: from the shared room as it
// is, else through an image of the visual's layout.
void WindowDisplay::put_rows(int first, int end) {
    const int width = last_.width, height = last_.height;
    if (shared_) {
        if (XImage* ximage = monitor::shared_picture_image(display_, width, height, last_index_)) {
            put_serial_ = NextRequest(display_);
            XShmPutImage(display_, image_, gc_, ximage, 0, first, 0, first, unsigned(width),
                         unsigned(end - first), False);
            ximage->data = nullptr;
            XDestroyImage(ximage);
        }
        return;
    }
    int screen = DefaultScreen(display_);
    Visual* visual = DefaultVisual(display_, screen);
    int depth = DefaultDepth(display_, screen);
    XImage* ximage = XCreateImage(display_, visual, unsigned(depth), ZPixmap, 0, nullptr,
                                  unsigned(width), unsigned(height), 32, 0);
    if (!ximage) return;
    // Channels go to the visual's masks (a true-colour visual).
    auto shift_of = [](unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        return std::pair<int, unsigned long>(shift, mask);
    };
    auto [red_shift, red_max] = shift_of(visual->red_mask);
    auto [green_shift, green_max] = shift_of(visual->green_mask);
    auto [blue_shift, blue_max] = shift_of(visual->blue_mask);
    auto channel = [](uint32_t value, unsigned long max, int shift) {
        return (static_cast<unsigned long>(value) * max / 255) << shift;
    };
    bool packed = ximage->bits_per_pixel == 32 && red_max == 255 && green_max == 255 &&
                  blue_max == 255 && ximage->byte_order == LSBFirst;
    // The picture's own layout is the visual's: its rows are sent as they
    // are.
    bool as_is = packed && red_shift == 16 && green_shift == 8 && blue_shift == 0 &&
                 ximage->bytes_per_line == width * 4;
    if (as_is) {
        ximage->data = reinterpret_cast<char*>(last_.pixels);
    } else {
        ximage->data = static_cast<char*>(std::malloc(size_t(ximage->bytes_per_line) * height));
        if (!ximage->data) {
            XDestroyImage(ximage);
            return;
        }
    }
    for (int y = first; !as_is && y < end; ++y) {
        const uint32_t* row = last_.pixels + size_t(y) * width;
        char* line = ximage->data + size_t(y) * ximage->bytes_per_line;
        if (packed) {
            auto* out = reinterpret_cast<uint32_t*>(line);
            for (int x = 0; x < width; ++x) {
                uint32_t p = row[x];
                out[x] = uint32_t((p >> 16 & 255) << red_shift | (p >> 8 & 255) << green_shift |
                                  (p & 255) << blue_shift);
            }
            continue;
        }
        for (int x = 0; x < width; ++x) {
            uint32_t p = row[x];
            XPutPixel(ximage, x, y,
                      channel(p >> 16 & 255, red_max, red_shift) |
                          channel(p >> 8 & 255, green_max, green_shift) |
                          channel(p & 255, blue_max, blue_shift));
        }
    }
    XPutImage(display_, image_, gc_, ximage, 0, first, 0, first, unsigned(width),
              unsigned(end - first));
    // The picture's, not the image's.
    if (as_is) ximage->data = nullptr;
    XDestroyImage(ximage);
}

// Draws selected graphics objects over the shown picture; with `track` the
// objects walked count as drawn.
void WindowDisplay::draw_graphics_over(const monitor::GraphicsSelection& selection, bool track) {
    if (!image_) return;
    void* newest = rec_.graphicsList;
    int highest = monitor::draw_graphics(display_, image_, area_width_, area_height_, gc_, window_,
                                         0, 0, palette_, with_overlay(selection));
    if (newest || highest > selection.newer_than) bare_ = false;
    if (!track) return;
    drawn_list_ = newest;
    drawn_up_to_ = std::max(drawn_up_to_, highest);
}

void WindowDisplay::draw_new_graphics() {
    if (!image_ || fast_ || pending_ || rec_.graphicsList == drawn_list_) return;
    monitor::GraphicsSelection newer;
    newer.newer_than = drawn_up_to_;
    draw_graphics_over(newer, true);
    XFlush(display_);
}

// Graphics arriving between an overlay colour and its end (-1) are drawn in
// that colour over the picture, which stays as it is; they stay on the
// overlay, which a clear of the overlay alone takes away.
void WindowDisplay::set_overlay(int colour) {
    draw_new_graphics();
    if (colour >= 0) {
        if (overlay_from_ < 0) overlay_from_ = monitor::newest_graphics_id(window_);
        overlay_colour_ = colour;
        return;
    }
    if (overlay_from_ >= 0) monitor::collect_graphics_ids(window_, overlay_from_, overlay_ids_);
    overlay_from_ = -1;
    overlay_colour_ = -1;
}

void WindowDisplay::clear_overlay() {
    if (overlay_from_ >= 0) {
        monitor::collect_graphics_ids(window_, overlay_from_, overlay_ids_);
        overlay_from_ = monitor::newest_graphics_id(window_);
    } else {
        monitor::collect_graphics_ids(window_, INT32_MAX, overlay_ids_);
    }
    show_last();
}

// The overlay's and the image window's events: their own and those some
// client asked for.
void WindowDisplay::select_input() {
    if (overlay_) XSelectInput(display_, overlay_, kOverlayEvents | clients_.event_mask());
    if (image_) XSelectInput(display_, image_, ExposureMask | clients_.window_mask());
}

void WindowDisplay::clear() {
    cleared_ = true;
    pending_ = false;
    fill_black();
}

// Blackens the drawing area, the part under the overlay included.
void WindowDisplay::fill_black() {
    if (!image_) return;
    bare_ = false;
    XSetForeground(display_, gc_, BlackPixel(display_, DefaultScreen(display_)));
    XFillRectangle(display_, image_, gc_, 0, 0, unsigned(std::max(rec_.areaWidth, 1)),
                   unsigned(std::max(rec_.areaHeight, 1)));
    XFlush(display_);
}

// Steps the shown section of the current wavelength (of every mapped one
// in colour mode 0) by the window's step mode and amount.
void WindowDisplay::step(int code) {
    int count = std::max(rec_.stepSize, 1);
    int waves = rec_.info ? std::clamp(int(rec_.info->header.waveCount), 1, IW_MAX_WAVES) : 1;
    for (int w = 0; w < waves; ++w) {
        bool moves = rec_.colorMode == 0 ? rec_.waveState[w] && rec_.waveState[w]->mapped
                                         : w == rec_.currentWave;
        if (!moves) continue;
        switch (code) {
            case kPreviousSection:
                IKPrevImage(window_, w, count);
                break;
            case kNextSection:
                IKNextImage(window_, w, count);
                break;
            case kLastSection:
                IKLastImage(window_, w);
                break;
            default:
                IKFirstImage(window_, w);
                break;
        }
    }
}

void WindowDisplay::delete_window() {
    clients_.notify(display_, message_type_, window_, kWindowDeleted);
    leave_display_list(window_);
    char name[32];
    std::snprintf(name, sizeof name, "WIN_%d_XWINDOW", window_);
    if (void* block = IWRtNamedSHMAdd(name)) IWFreeNamedSHM(block);
    imwin::free_window_blocks(window_);
    if (rec_.graphicsSemId > 0) semctl(rec_.graphicsSemId, 0, IPC_RMID);
    rec_.graphicsSemId = 0;
    rec_.imageWindow = rec_.overlayWindow = 0;
    rec_.fontId = 0;
    rec_.monitorReady = 0;
}

bool WindowDisplay::handle(int code, int argument, const long long words[2], int new_window) {
    if (code == kDelete) {
        if (window_ > 0) delete_window();
        close();
        rec_.exists = 0;
        rec_.monitorPid = 0;
        return false;
    }
    if (window_ == 0) {
        if (code == kCreate) create_window(new_window);
        return true;
    }
    bool changed = false;
    switch (code) {
        case kDisplay:
            draw(false);
            pending_ = false;
            changed = true;
            break;
        case kOverlayColour:
            set_overlay(argument);
            break;
        case kBeginFastGraphics:
            draw_new_graphics();
            fast_ = true;
            fast_mark_ = drawn_up_to_;
            break;
        case kDrawCollected: {
            monitor::GraphicsSelection since;
            since.newer_than = fast_mark_;
            draw_graphics_over(since, true);
            break;
        }
        case kEndFastGraphics:
            fast_ = false;
            draw_new_graphics();
            break;
        case kModel:
            // A block shows the model from now on; none drops it, and the
            // next display shows the plain picture.
            model_block_ = words[1] ? reinterpret_cast<const void*>(intptr_t(words[1])) : nullptr;
            if (model_block_ && !fast_) show_last();
            break;
        case kDrawObject: {
            int32_t id = int32_t(words[1]);
            monitor::GraphicsSelection one;
            one.ids = &id;
            one.count = 1;
            draw_graphics_over(one, false);
            break;
        }
        case kDrawObjects: {
            monitor::GraphicsSelection listed;
            listed.ids = reinterpret_cast<const int32_t*>(static_cast<intptr_t>(words[1]));
            listed.count = listed.ids ? std::max(argument, 0) : 0;
            if (listed.count > 0) draw_graphics_over(listed, false);
            break;
        }
        case kCapture:
            if (pending_ && draw(false)) pending_ = false;
            monitor::fill_capture(display_, image_, gc_, window_, last_, inset(), palette_);
            break;
        case kRegisterEvents:
            clients_.add_events(Window(words[0]), long(words[1]));
            select_input();
            break;
        case kUnregisterEvents:
            clients_.drop_events(Window(words[0]), long(words[1]));
            select_input();
            break;
        case kRegisterChanges:
            clients_.add_changes(Window(words[0]));
            break;
        case kUnregisterChanges:
            clients_.drop_changes(Window(words[0]));
            break;
        case kReallocate:
        case kSize:
            imwin::layout_window_sections(window_);
            apply_geometry(rec_.geometryChanged == 0);
            set_title();
            pending_ = true;
            break;
        case kClear:
            if (words[1] == 1)
                clear_overlay();
            else
                clear();
            break;
        case kTitle:
            set_title();
            break;
        case kTitleSuffix:
            if (auto* text = static_cast<const char*>(IWRtNamedSHMAdd("MON_IMAGE_WINDOW_SUFFIX")))
                suffix_.assign(text, strnlen(text, 4096));
            set_title();
            break;
        case kBorder:
        case kGeometry:
            apply_geometry(false);
            pending_ = true;
            changed = true;
            break;
        case kRaise:
            XRaiseWindow(display_, shell_);
            break;
        case kLower:
            XLowerWindow(display_, shell_);
            break;
        case kPreviousSection:
        case kNextSection:
        case kLastSection:
        case kFirstSection:
            step(code);
            draw(false);
            pending_ = false;
            changed = true;
            break;
        case kColourMode:
            if (words[1] == 0 || words[1] == 1) rec_.colorMode = int(words[1]);
            pending_ = true;
            changed = true;
            break;
        case kMap:
            if (on_display_list(window_)) {
                XUnmapWindow(display_, shell_);
                leave_display_list(window_);
            } else {
                XMapWindow(display_, shell_);
                join_display_list(window_);
                pending_ = true;
            }
            break;
        case kReloadTables:
            palette_ = monitor::load_graphics_palette(display_);
            pending_ = true;
            break;
        case kBufferedImage:
            rec_.bufferedImage = words[1] ? rec_.bufferedImage | 1 : rec_.bufferedImage & ~1;
            break;
        default:
            break;
    }
    if (changed) clients_.notify(display_, message_type_, window_, kDisplayChanged);
    // What the request changed is on the server before the answer: one
    // round trip, none when the notices' took everything sent.
    if (LastKnownRequestProcessed(display_) != NextRequest(display_) - 1) XSync(display_, False);
    return true;
}

// X errors (a font the server lacks, a window gone meanwhile) are reported
// and the process goes on.
int report_x_error(Display* display, XErrorEvent* error) {
    char text[128];
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "Monitor: X error %s (request %d)\n", text, error->request_code);
    return 0;
}

// The window this program shows, for the ends that leave no delete request
// to come: its semaphore, made for it alone, goes with the program.
int g_window = -1;
ImageWindowRecord* g_record = nullptr;

void drop_window_semaphore() {
    if (!g_record || g_record->graphicsSemId <= 0) return;
    semctl(g_record->graphicsSemId, 0, IPC_RMID);
    g_record->graphicsSemId = 0;
}

// The X server is gone: nothing can be shown or asked again.
int lost_server(Display*) {
    std::fprintf(stderr, "Monitor %d: the X server went away\n", g_window);
    drop_window_semaphore();
    std::_Exit(1);
}

// One line per handled request on the file CT_MONITOR_TRACE names, if set.
void trace_request(int code, int window, int argument, const long long words[2]) {
    const char* path = std::getenv("CT_MONITOR_TRACE");
    if (!path || !*path) return;
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "request %d window %d argument %d words %lld %lld\n", code, window,
                     argument, words[0], words[1]);
        std::fclose(file);
    }
}

// Reads the long payload of the current request (the two words beside it).
void read_payload(int window, long long words[2]) {
    char name[64];
    std::snprintf(name, sizeof name, "MON_EVENT_LONG_PAYLOAD_%d", window);
    words[0] = words[1] = 0;
    if (auto* p = static_cast<long long*>(IWRtNamedSHMAdd(name))) {
        words[0] = p[0];
        words[1] = p[1];
    }
}

int run(int window) {
    if (IWAttach() != 1) {
        std::fprintf(stderr, "Monitor %d: no session to join\n", window);
        return 1;
    }
    SessionControlBlock* scb = IW_imwin_ptr;
    if (!scb || !scb->windows || window < 0 || window >= scb->maxWindows) {
        std::fprintf(stderr, "Monitor %d: no such window in the session\n", window);
        return 1;
    }
    ImageWindowRecord& rec = scb->windows[window];
    if (window > 0 && !rec.info) {
        std::fprintf(stderr, "Monitor %d: the window has no blocks\n", window);
        return 1;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "Monitor %d: cannot open display %s\n", window,
                     std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "(DISPLAY not set)");
        return 1;
    }
    XSetErrorHandler(report_x_error);
    g_window = window;
    g_record = &rec;
    XSetIOErrorHandler(lost_server);
    IWSetAppXDisplay(display);
    Atom request_atom = XInternAtom(display, "IW_CLIENT_MSG", False);
    if (window == 0) monitor::make_session_tables(display);
    WindowDisplay shown(display, window, request_atom);
    shown.open();
    if (rec.monitorPid == 0) rec.monitorPid = getpid();

    pid_t parent = getppid();
    rec.monitorReady = 1;
    rec.createPending = 0;

    struct pollfd pfd = {ConnectionNumber(display), POLLIN, 0};
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == Expose) {
                if (event.xexpose.count == 0) shown.handle_expose();
                shown.forward(event);
                continue;
            }
            if (shown.is_close(event)) {
                // As the delete request does: the record freed, the
                // clients told, the process ended.
                long long none[2] = {0, 0};
                shown.handle(kDelete, 0, none, 0);
                XCloseDisplay(display);
                IWDetach();
                return 0;
            }
            if (event.type != ClientMessage) {
                shown.forward(event);
                continue;
            }
            if (event.xclient.message_type != request_atom) continue;
            long long words[2];
            read_payload(window, words);
            int code = event.xclient.data.s[4];
            int argument = event.xclient.data.s[3];
            trace_request(code, window, argument, words);
            if (!shown.handle(code, argument, words, event.xclient.data.s[7])) {
                imwin::answer_request(&rec);
                XCloseDisplay(display);
                IWDetach();
                return 0;
            }
            imwin::answer_request(&rec);
        }
        if (window == 0)
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
        if (getppid() != parent) {
            // The launcher is gone: the session is stale, nobody will ask.
            drop_window_semaphore();
            XCloseDisplay(display);
            return 0;
        }
        if (shown.drawing_pending()) {
            shown.draw_pending();
            if (shown.drawing_pending()) continue;
        }
        shown.draw_new_graphics();
        // Short enough that added graphics appear promptly.
        if ((poll(&pfd, 1, 50) < 0 && errno != EINTR) || (pfd.revents & (POLLHUP | POLLERR))) {
            // The connection to the X server is gone.
            drop_window_semaphore();
            return 1;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (argc < 2) {
        std::fprintf(stderr, "usage: Monitor <window number>\n");
        return 2;
    }
    char* end = nullptr;
    long window = std::strtol(argv[1], &end, 10);
    if (!end || *end || window < 0 || window > 99) {
        std::fprintf(stderr, "Monitor: bad window number %s\n", argv[1]);
        return 2;
    }
    try {
        return run(int(window));
    } catch (...) {
        std::fprintf(stderr, "Monitor %ld: unexpected failure\n", window);
        return 1;
    }
}
