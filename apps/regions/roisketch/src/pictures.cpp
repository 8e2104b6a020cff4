// The editor's button pictures, drawn into 32 x 32 bitmaps at start.

#include "pictures.hpp"

#include <Xm/Xm.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace roisketch {

namespace {

// Draws each button picture as a one-bit bitmap and turns it into the pixmaps a Motif button shows
// in its various states. The drawing for the requested picture is made first, and the framed and
// greyed looks are derived from it. Each look then becomes a server pixmap in the button's own
// colours and is handed over as a resource. Shapes are fixed coordinates on a square grid whose y
// axis points down.
constexpr int kSide = 32;

// One bit per pixel, rows of four bytes, least significant bit first.
struct Bitmap {
    std::array<unsigned char, kSide * kSide / 8> bits{};
    void set(int x, int y) {
        // Pixels off the grid are dropped, so shapes may overrun the edge; get has no such check
        // and needs coordinates from 0 to 31.
        if (x < 0 || y < 0 || x >= kSide || y >= kSide) return;
        // For x 10 and y 3 this sets bit 2 of byte 13, the bit order XCreatePixmapFromBitmapData
        // expects.
        bits[size_t(y * (kSide / 8) + x / 8)] |= static_cast<unsigned char>(1u << (x % 8));
    }
    bool get(int x, int y) const { return bits[size_t(y * (kSide / 8) + x / 8)] & (1u << (x % 8)); }
    void line(int x0, int y0, int x1, int y1) {
        // Bresenham's line with dy held negative, so one error term serves all directions. From
        // (0,0) to (2,1) it sets (0,0), (1,1) and (2,1).
        int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
        int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1, err = dx + dy;
        for (;;) {
            set(x0, y0);
            if (x0 == x1 && y0 == y1) break;
            // Both tests must use the error from before either step, so that x and y can advance
            // together on a diagonal.
            int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x0 += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y0 += sy;
            }
        }
    }
    void polyline(std::initializer_list<std::pair<int, int>> pts, bool closed) {
        const std::pair<int, int>* prev = nullptr;
        for (const auto& p : pts) {
            if (prev) line(prev->first, prev->second, p.first, p.second);
            prev = &p;
        }
        // With two points the closing line would only retrace the first one.
        if (closed && pts.size() > 2)
            line(prev->first, prev->second, pts.begin()->first, pts.begin()->second);
    }
    void circle(int cx, int cy, int r) {
        // At radius 11 a step of 3 degrees is about 0.58 pixel, so the ring has no gaps; beyond a
        // radius of about 19 they could appear.
        for (int a = 0; a < 360; a += 3) {
            double t = a * M_PI / 180;
            set(cx + int(std::lround(r * std::cos(t))), cy + int(std::lround(r * std::sin(t))));
        }
    }
    void dot(int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) set(x + dx, y + dy);
    }
};

Bitmap draw(Picture picture) {
    // Starts blank, and stays so for a value that matches no case.
    Bitmap b;
    switch (picture) {
        case Picture::Select:
            b.polyline({{8, 4}, {8, 24}, {13, 19}, {17, 28}, {20, 27}, {16, 18}, {23, 18}}, true);
            break;
        case Picture::AddPolygon:
            b.polyline({{5, 8}, {20, 4}, {27, 16}, {18, 27}, {6, 22}}, true);
            // Only the first element names std::pair; it fixes the list's type, and the other
            // braces convert to it.
            for (auto [x, y] : {std::pair{5, 8}, {20, 4}, {27, 16}, {18, 27}, {6, 22}}) b.dot(x, y);
            break;
        case Picture::Freehand:
            b.polyline({{4, 20}, {8, 10}, {13, 8}, {16, 14}, {19, 22}, {24, 24}, {28, 12}}, false);
            break;
        case Picture::Automated:
            b.line(4, 28, 20, 12);
            // The same stroke one pixel to the right, which thickens the line.
            b.line(5, 28, 21, 12);
            for (auto [x, y] : {std::pair{24, 4}, {28, 9}, {22, 10}, {26, 14}}) b.dot(x, y);
            break;
        case Picture::InsertPoint:
            b.polyline({{5, 26}, {16, 5}, {27, 26}}, true);
            b.dot(21, 16);
            b.line(21, 9, 21, 23);
            b.line(14, 16, 28, 16);
            break;
        case Picture::Circle:
            b.circle(16, 16, 11);
            break;
        case Picture::Box:
            b.polyline({{5, 8}, {27, 8}, {27, 24}, {5, 24}}, true);
            break;
        case Picture::Close:
            b.polyline({{5, 8}, {20, 4}, {27, 16}, {18, 27}, {6, 22}}, false);
            // Four single pixels at y 9, 12, 15 and 18 hint at the edge that the open polyline
            // leaves out.
            for (int i = 0; i < 4; ++i) b.set(5, 9 + 3 * i);
            break;
        case Picture::DeletePoint:
            b.polyline({{5, 26}, {16, 5}, {27, 26}}, true);
            // The cross is centred on (16,5), the triangle's top vertex.
            b.line(12, 1, 20, 9);
            b.line(20, 1, 12, 9);
            break;
        case Picture::DeletePolygon:
            b.polyline({{5, 8}, {20, 4}, {27, 16}, {18, 27}, {6, 22}}, true);
            b.line(6, 6, 26, 26);
            b.line(26, 6, 6, 26);
            break;
        case Picture::DeleteAll:
            b.polyline({{3, 4}, {13, 4}, {13, 12}, {3, 12}}, true);
            b.polyline({{18, 18}, {28, 18}, {28, 27}, {18, 27}}, true);
            b.line(2, 2, 30, 30);
            b.line(30, 2, 2, 30);
            break;
        case Picture::Copy:
            b.polyline({{4, 4}, {18, 4}, {18, 18}, {4, 18}}, true);
            b.polyline({{12, 12}, {27, 12}, {27, 27}, {12, 27}}, true);
            break;
        case Picture::Paste:
            b.polyline({{7, 6}, {25, 6}, {25, 28}, {7, 28}}, true);
            b.polyline({{12, 3}, {20, 3}, {20, 8}, {12, 8}}, true);
            break;
        case Picture::Undo:
            b.polyline({{8, 12}, {20, 12}, {26, 17}, {20, 23}, {12, 23}}, false);
            b.polyline({{12, 7}, {7, 12}, {12, 17}}, false);
            break;
    }
    return b;
}

// The selected look: the drawing inside a frame.
Bitmap framed(const Bitmap& b) {
    // Works on a copy, because the caller still needs the unframed drawing.
    Bitmap f = b;
    f.polyline({{0, 0}, {31, 0}, {31, 31}, {0, 31}}, true);
    return f;
}

// The insensitive look: every other pixel of the drawing.
Bitmap greyed(const Bitmap& b) {
    Bitmap g;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            if (b.get(x, y) && (x + y) % 2 == 0) g.set(x, y);
    return g;
}

Pixmap pixmap(Widget w, const Bitmap& b, Pixel fg, Pixel bg) {
    Display* d = XtDisplay(w);
    Screen* s = XtScreen(w);
    // The root window only tells the server which screen to use. The depth is the screen's
    // default, and the button must have the same depth to show the pixmap. The cast is there
    // because Xlib takes a non-const pointer.
    return XCreatePixmapFromBitmapData(
        d, RootWindowOfScreen(s),
        reinterpret_cast<char*>(const_cast<unsigned char*>(b.bits.data())), kSide, kSide, fg, bg,
        unsigned(DefaultDepthOfScreen(s)));
}

}  // namespace

void set_picture(Widget button, Picture picture, bool toggle) {
    if (!button) return;
    Pixel fg = 0, bg = 0;
    // Colours are read once and baked into the pixmaps, so a later colour change on the button
    // needs another call. Both variables must be of type Pixel, since Xt writes through their
    // addresses.
    XtVaGetValues(button, XmNforeground, &fg, XmNbackground, &bg, nullptr);
    Bitmap normal = draw(picture);
    Bitmap grey = greyed(normal);
    if (toggle) {
        Bitmap selected = framed(normal);
        // The label type must be XmPIXMAP or the button keeps showing text. With the indicator
        // off, the frame in the select pixmap is what marks the toggle as set; the insensitive
        // look is the same whether set or not.
        XtVaSetValues(button, XmNlabelType, XmPIXMAP, XmNlabelPixmap,
                      pixmap(button, normal, fg, bg), XmNselectPixmap,
                      pixmap(button, selected, fg, bg), XmNlabelInsensitivePixmap,
                      pixmap(button, grey, fg, bg), XmNselectInsensitivePixmap,
                      pixmap(button, grey, fg, bg), XmNindicatorOn, False, nullptr);
    } else {
        // A button that is not a toggle has no selected state, so the framed drawing is not made.
        XtVaSetValues(button, XmNlabelType, XmPIXMAP, XmNlabelPixmap,
                      pixmap(button, normal, fg, bg), XmNlabelInsensitivePixmap,
                      pixmap(button, grey, fg, bg), nullptr);
    }
}

}  // namespace roisketch
