#pragma once
// Graph widgets read from the screen of a test's X server: the graph
// windows below a program's top-level window, found by their size, and the
// value a header line shows, found by drawing the candidate texts in the
// header's font on the same server and comparing the ink pixel for pixel.
#include "monitor_session.hpp"

// clang-format off
#include <X11/Xutil.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace graph_screen {

// The windows of `width` x `height` below `top` (itself included), top to
// bottom; of windows in the same place (a graph and its drawing area) the
// first found.
inline std::vector<unsigned long> windows_sized(const std::string& display, unsigned long top,
                                                int width, int height) {
    Display* d = XOpenDisplay(display.c_str());
    std::vector<std::pair<int, unsigned long>> found;
    std::vector<Window> todo{top};
    while (d && !todo.empty()) {
        const Window w = todo.back();
        todo.pop_back();
        XWindowAttributes a{};
        if (XGetWindowAttributes(d, w, &a) && a.width == width && a.height == height) {
            int x = 0, y = 0;
            Window child = 0;
            XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
            found.emplace_back(y, w);
        }
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (XQueryTree(d, w, &root, &parent, &children, &n)) {
            for (unsigned i = 0; i < n; ++i) todo.push_back(children[i]);
            if (children) XFree(children);
        }
    }
    if (d) XCloseDisplay(d);
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<unsigned long> out;
    for (size_t i = 0; i < found.size(); ++i)
        if (i == 0 || found[i].first != found[i - 1].first) out.push_back(found[i].second);
    return out;
}

// The text `format` % v, v from `lo` to `hi` in steps of `step`, that the
// graph's first header line shows in `shot` (a screenshot of the graph
// window), "" when none does. The graph draws that line in its header font
// `font`, centred, its top 8 pixels down, in a dark colour.
inline std::string header_value(const std::string& display, const monitor_test::Rgb& shot,
                                const char* font_name, const char* format, double lo, double hi,
                                double step) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return "";
    XFontStruct* font = shot.width > 0 ? XLoadQueryFont(d, font_name) : nullptr;
    std::string found;
    if (font) {
        const int top = 8, rows = font->ascent + font->descent;
        std::vector<uint8_t> screen(size_t(shot.width) * rows);
        for (int y = 0; y < rows && top + y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x) {
                const uint8_t* p = shot.at(x, top + y);
                screen[size_t(y) * shot.width + x] = p[0] + p[1] + p[2] < 150;
            }
        const Pixmap ink = XCreatePixmap(d, DefaultRootWindow(d), shot.width, rows, 1);
        XGCValues values{};
        values.font = font->fid;
        GC gc = XCreateGC(d, ink, GCFont, &values);
        const long first = std::lround(lo / step), last = std::lround(hi / step);
        for (long k = first; k <= last && found.empty(); ++k) {
            char text[256];
            std::snprintf(text, sizeof text, format, double(k) * step);
            const int length = int(std::strlen(text));
            XSetForeground(d, gc, 0);
            XFillRectangle(d, ink, gc, 0, 0, shot.width, rows);
            XSetForeground(d, gc, 1);
            XDrawString(d, ink, gc, (shot.width - XTextWidth(font, text, length)) / 2, font->ascent,
                        text, length);
            XImage* image = XGetImage(d, ink, 0, 0, shot.width, rows, 1, XYPixmap);
            bool same = image != nullptr;
            for (int y = 0; y < rows && same; ++y)
                for (int x = 0; x < shot.width && same; ++x)
                    same =
                        (XGetPixel(image, x, y) != 0) == (screen[size_t(y) * shot.width + x] != 0);
            if (image) XDestroyImage(image);
            if (same) found = text;
        }
        XFreeGC(d, gc);
        XFreePixmap(d, ink);
        XFreeFont(d, font);
    }
    XCloseDisplay(d);
    return found;
}

}  // namespace graph_screen
