// Filling the capture blocks of a capture request from the window's last
// picture and its graphics drawn on black.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>

#include "imwin/window_tables.h"
#include "monitor.hpp"

namespace monitor {
namespace {

constexpr uint8_t kFrameGrey = 0x80;

// Channel value 0..255 of a pixel under a visual mask.
uint8_t channel(unsigned long pixel, unsigned long mask) {
    // Without this the search below for the lowest set bit would never end.
    if (!mask) return 0;
    int shift = 0;
    while (!(mask >> shift & 1)) ++shift;
    unsigned long max = mask >> shift;
    // Scales the mask's own range to 0..255: under 0xf800 the shift is 11 and max is 31, so 31
    // gives 255 and 16 gives 131.
    return uint8_t(((pixel & mask) >> shift) * 255 / max);
}

}  // namespace

// Each return clears capturePending, also when the capture is not for this window or a block is
// missing, so the request does not stay pending.
void fill_capture(Display* display, Drawable like, GC gc, int window, const PictureView& picture,
                  int inset, const GraphicsPalette& palette) {
    ImageWindowRecord& rec = IW_imwin_ptr->windows[window];
    int owner = 0, w = 0, h = 0;
    if (!imwin::capture_in_progress(&owner, &w, &h) || owner != window || w <= 0 || h <= 0) {
        __atomic_store_n(&rec.capturePending, 0, __ATOMIC_RELEASE);
        return;
    }
    size_t bytes = size_t(w) * size_t(h) * 3;
    if (auto* image = static_cast<uint8_t*>(imwin::named_block_of_size("MON_IMG_CAP_BUF", bytes))) {
        std::memset(image, kFrameGrey, bytes);
        // The picture starts inset pixels in from the top left and is cut at the capture's edge;
        // the rest stays grey. With w 100 and inset 2 the first pixel lands at byte (2 * 100 + 2)
        // * 3 = 606.
        for (int y = 0; y < picture.height && y + inset < h; ++y)
            for (int x = 0; x < picture.width && x + inset < w; ++x) {
                uint32_t p = picture.pixels[size_t(y) * picture.width + x];
                uint8_t* out = image + (size_t(y + inset) * w + x + inset) * 3;
                // Picture pixels are packed as 0xRRGGBB: 0x102030 gives 16, 32, 48.
                out[0] = uint8_t(p >> 16);
                out[1] = uint8_t(p >> 8);
                out[2] = uint8_t(p);
            }
    }
    if (auto* graphics =
            static_cast<uint8_t*>(imwin::named_block_of_size("MON_GFX_CAP_BUF", bytes))) {
        std::memset(graphics, 0, bytes);
        int screen = DefaultScreen(display);
        Pixmap layer = XCreatePixmap(display, like, unsigned(w), unsigned(h),
                                     unsigned(DefaultDepth(display, screen)));
        // A new pixmap's contents are undefined, so it is blacked before the graphics go on.
        XSetForeground(display, gc, BlackPixel(display, screen));
        XFillRectangle(display, layer, gc, 0, 0, unsigned(w), unsigned(h));
        // The same inset as the picture's keeps the two blocks in register.
        draw_graphics(display, layer, w, h, gc, window, inset, inset, palette, GraphicsSelection{});
        if (XImage* shot =
                XGetImage(display, layer, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap)) {
            Visual* visual = DefaultVisual(display, screen);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    unsigned long p = XGetPixel(shot, x, y);
                    uint8_t* out = graphics + (size_t(y) * w + x) * 3;
                    out[0] = channel(p, visual->red_mask);
                    out[1] = channel(p, visual->green_mask);
                    out[2] = channel(p, visual->blue_mask);
                }
            XDestroyImage(shot);
        }
        XFreePixmap(display, layer);
    }
    // The release store comes after the pixel writes, so a reader that acquires the 0 also sees
    // the filled blocks.
    __atomic_store_n(&rec.capturePending, 0, __ATOMIC_RELEASE);
}

}  // namespace monitor
