// Drawing the graph: the picture rendered into an off-screen pixmap and
// copied to the window, with the zoom box over it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "graph_record.hpp"

namespace xrt_graph {

namespace {

// Patterns 3 to 7 pick the dash row at pattern - 3, so 3 draws 8 pixels and skips 4; other
// patterns are solid.
void set_dashes(Display* d, GC gc, int pattern, int width) {
    static const char dashes[5][2] = {{8, 4}, {4, 4}, {2, 3}, {12, 4}, {6, 2}};
    if (pattern >= 3 && pattern <= 7) {
        XSetDashes(d, gc, 0, dashes[pattern - 3], 2);
        XSetLineAttributes(d, gc, width, LineOnOffDash, CapButt, JoinMiter);
    } else {
        XSetLineAttributes(d, gc, width, LineSolid, CapButt, JoinMiter);
    }
}

// lround for pixel positions, inline: x - trunc(x) is exact at these sizes.
inline long round_px(double v) {
    const long t = long(v);
    const double f = v - double(t);
    // Halves go away from zero, as with lround: 2.5 gives 3, and -2.5 has t = -2 and f = -0.5 and
    // gives -3. The cast to long needs a finite value in range, which render's limits check
    // ensures.
    return f >= 0.5 ? t + 1 : f <= -0.5 ? t - 1 : t;
}

// Markers of one style at many points, batched per kind of primitive. Every
// batch has the same colour, so batches go out as they fill: the server
// draws one while the next is built.
void draw_markers(Display* d, Drawable p, GC gc, int style, int size,
                  const std::vector<XPoint>& at) {
    if (style <= 1 || at.empty()) return;
    // With s = 5, h is 2 and a square runs from c - 2 to c + 2, centred on the point.
    int s = std::max(size, 1), h = s / 2;
    // The GC may still carry the dashes and width of the set's line, which would show in the open
    // shapes.
    XSetLineAttributes(d, gc, 1, LineSolid, CapButt, JoinMiter);
    constexpr size_t kBatch = 8192;
    std::vector<XRectangle> rects;
    std::vector<XSegment> segs;
    std::vector<XArc> arcs;
    auto send = [&] {
        if (!rects.empty()) XFillRectangles(d, p, gc, rects.data(), int(rects.size()));
        if (!segs.empty()) XDrawSegments(d, p, gc, segs.data(), int(segs.size()));
        if (!arcs.empty()) XDrawArcs(d, p, gc, arcs.data(), int(arcs.size()));
        rects.clear(), segs.clear(), arcs.clear();
    };
    if (style == 2 || style == 14) {
        // Filled squares only: straight into the batch.
        rects.resize(std::min(at.size(), kBatch));
        for (size_t i = 0; i < at.size(); i += kBatch) {
            const size_t n = std::min(kBatch, at.size() - i);
            for (size_t k = 0; k < n; ++k) {
                const XPoint& c = at[i + k];
                rects[k] = {short(c.x - h), short(c.y - h), (unsigned short)s, (unsigned short)s};
            }
            XFillRectangles(d, p, gc, rects.data(), int(n));
        }
        return;
    }
    // The batch test runs after a whole marker is added, so a vector can pass kBatch by a few
    // entries, at most 3 for a star's four segments. The spare room means no marker makes them
    // reallocate.
    rects.reserve(kBatch + 2);
    segs.reserve(kBatch + 4);
    arcs.reserve(kBatch + 1);
    // Pixel rows count downwards, so sy = 1 puts the tip at the top. The fourth point repeats the
    // first to close the outline; the filled form uses three.
    auto tri = [&](const XPoint& c, bool down, bool fill) {
        int sy = down ? -1 : 1;
        XPoint t[4] = {{short(c.x), short(c.y - sy * h)},
                       {short(c.x - h), short(c.y + sy * h)},
                       {short(c.x + h), short(c.y + sy * h)},
                       {short(c.x), short(c.y - sy * h)}};
        if (fill)
            XFillPolygon(d, p, gc, t, 3, Convex, CoordModeOrigin);
        else
            XDrawLines(d, p, gc, t, 4, CoordModeOrigin);
    };
    auto diamond = [&](const XPoint& c, bool fill) {
        XPoint t[5] = {{short(c.x), short(c.y - h)},
                       {short(c.x + h), short(c.y)},
                       {short(c.x), short(c.y + h)},
                       {short(c.x - h), short(c.y)},
                       {short(c.x), short(c.y - h)}};
        if (fill)
            XFillPolygon(d, p, gc, t, 4, Convex, CoordModeOrigin);
        else
            XDrawLines(d, p, gc, t, 5, CoordModeOrigin);
    };
    for (const XPoint& c : at) {
        switch (style) {
            case 2:   // filled dot
            case 14:  // filled square
                rects.push_back(
                    {short(c.x - h), short(c.y - h), (unsigned short)s, (unsigned short)s});
                break;
            case 3:  // open circle
                arcs.push_back({short(c.x - h), short(c.y - h), (unsigned short)s,
                                (unsigned short)s, 0, 360 * 64});
                rects.push_back({c.x, c.y, 1, 1});
                break;
            case 4:  // filled circle
            case 10:
                if (style == 10) {
                    arcs.push_back({short(c.x - h), short(c.y - h), (unsigned short)s,
                                    (unsigned short)s, 0, 360 * 64});
                    rects.push_back({c.x, c.y, 1, 1});
                } else {
                    // Filled arcs are sent at once while the centre dots wait in the batch; the
                    // order between them does not matter because they share one colour.
                    XFillArc(d, p, gc, c.x - h, c.y - h, s, s, 0, 360 * 64);
                    rects.push_back({c.x, c.y, 1, 1});
                }
                break;
            case 5:  // plus
                segs.push_back({short(c.x - h), c.y, short(c.x + h), c.y});
                segs.push_back({c.x, short(c.y - h), c.x, short(c.y + h)});
                break;
            case 6:  // cross
                segs.push_back({short(c.x - h), short(c.y - h), short(c.x + h), short(c.y + h)});
                segs.push_back({short(c.x - h), short(c.y + h), short(c.x + h), short(c.y - h)});
                break;
            case 7:  // open square
                XDrawRectangle(d, p, gc, c.x - h, c.y - h, s, s);
                rects.push_back({c.x, c.y, 1, 1});
                break;
            case 8:
            case 9:
                tri(c, false, style == 9);
                rects.push_back({c.x, c.y, 1, 1});
                break;
            case 11:
            case 13:
                diamond(c, style == 11);
                rects.push_back({c.x, c.y, 1, 1});
                break;
            case 12:
                tri(c, true, true);
                rects.push_back({c.x, c.y, 1, 1});
                break;
            case 15:  // star: plus and cross
                segs.push_back({short(c.x - h), c.y, short(c.x + h), c.y});
                segs.push_back({c.x, short(c.y - h), c.x, short(c.y + h)});
                segs.push_back({short(c.x - h), short(c.y - h), short(c.x + h), short(c.y + h)});
                segs.push_back({short(c.x - h), short(c.y + h), short(c.x + h), short(c.y - h)});
                break;
            default:  // 16: dot with bar
                rects.push_back({short(c.x - h), short(c.y - 1), (unsigned short)s, 3});
                rects.push_back({short(c.x - 1), short(c.y - h), 3, (unsigned short)s});
                break;
        }
        if (rects.size() >= kBatch || segs.size() >= kBatch || arcs.size() >= kBatch) send();
    }
    send();
}

// Filled square markers of side s at many points, inside the graph area the
// GC clips to: set in a bitmap of the area and drawn by one stippled fill,
// the same pixels as one rectangle each. Used where the server's cost per
// rectangle outweighs its cost per pixel of the area; false when not used.
bool draw_dense_squares(Record& r, Drawable p, const XRectangle& area, int s,
                        const std::vector<XPoint>& at) {
    const int w = area.width, h = area.height;
    // Below one point per 16 pixels of area the separate rectangles are left to draw_markers: an
    // area of 400 by 200 needs 5000 points to come through here.
    if (s < 1 || s > 16 || w < 1 || h < 1 || at.size() * 16 < size_t(w) * size_t(h)) return false;
    Display* d = XtDisplay(r.w);
    if (r.stipple == None || r.sw != w || r.sh != h) {
        if (r.stipple != None) XFreePixmap(d, r.stipple);
        r.stipple = XCreatePixmap(d, RootWindowOfScreen(XtScreen(r.w)), w, h, 1);
        r.sw = w, r.sh = h;
        if (!r.gc1) {
            // A GC works just with drawables of its own depth, so the one-bit stipple needs a
            // second GC. It outlives a replaced stipple, since the new one has the same depth.
            r.gc1 = XCreateGC(d, r.stipple, 0, nullptr);
            XSetForeground(d, r.gc1, 1);
            // Zero bits of the image are written with the background, so the copy also wipes what
            // the stipple held before.
            XSetBackground(d, r.gc1, 0);
        }
    }
    const int bpl = (w + 7) / 8;
    r.bits.assign(size_t(bpl) * size_t(h), 0);
    unsigned char* bits = r.bits.data();
    const int half = s / 2;
    for (const XPoint& c : at) {
        // Square edges relative to the area and cut to it, x1 and y1 being one past the end. The
        // cut keeps the writes below inside bits.
        const int x0 = std::max(c.x - half - area.x, 0), x1 = std::min(c.x - half - area.x + s, w);
        const int y0 = std::max(c.y - half - area.y, 0), y1 = std::min(c.y - half - area.y + s, h);
        if (x0 >= x1 || y0 >= y1) continue;
        for (int b = x0 >> 3; b <= (x1 - 1) >> 3; ++b) {
            // Sets the columns byte by byte, lowest bit leftmost. For x0 = 6 and x1 = 11, byte 0
            // gets bits 6 and 7 (0xC0) and byte 1 gets bits 0 to 2 (0x07).
            const int lo = std::max(x0, b * 8), hi = std::min(x1, b * 8 + 8);
            const unsigned char mask = (unsigned char)(((1u << (hi - lo)) - 1) << (lo - b * 8));
            for (int y = y0; y < y1; ++y) bits[size_t(y) * size_t(bpl) + size_t(b)] |= mask;
        }
    }
    XImage* im = XCreateImage(d, DefaultVisualOfScreen(XtScreen(r.w)), 1, XYBitmap, 0,
                              reinterpret_cast<char*>(bits), unsigned(w), unsigned(h), 8, bpl);
    if (!im) return false;
    // Has to match the masks above, where the lowest bit is the leftmost pixel.
    im->byte_order = im->bitmap_bit_order = LSBFirst;
    XPutImage(d, r.stipple, r.gc1, im, 0, 0, 0, 0, unsigned(w), unsigned(h));
    // The pixels belong to r.bits; XDestroyImage would free them with the image, so the pointer is
    // taken out first.
    im->data = nullptr;
    XDestroyImage(im);
    GC gc = r.gc;
    XSetStipple(d, gc, r.stipple);
    // Ties the stipple's first bit to the area's corner; the origin otherwise refers to the
    // drawable's.
    XSetTSOrigin(d, gc, area.x, area.y);
    XSetFillStyle(d, gc, FillStippled);
    XFillRectangle(d, p, gc, area.x, area.y, unsigned(w), unsigned(h));
    // The GC is shared by the graph's other drawing, so later fills would come out stippled
    // without this.
    XSetFillStyle(d, gc, FillSolid);
    XSetTSOrigin(d, gc, 0, 0);
    return true;
}

// y is the baseline. Without a font the GC keeps the one it has.
void draw_text(Display* d, Drawable p, GC gc, XFontStruct* f, int x, int y, const std::string& s) {
    if (f) XSetFont(d, gc, f->fid);
    XDrawString(d, p, gc, x, y, s.data(), int(s.size()));
}

// Shows the rendered picture in the window, with the zoom box drawn over it
// (the box never enters the picture, so moving it needs no new render).
void show(Record& r) {
    Display* d = XtDisplay(r.w);
    XCopyArea(d, r.pixmap, XtWindow(r.w), r.gc, 0, 0, r.pw, r.ph, 0, 0);
    if (!r.box) return;
    XSetForeground(d, r.gc,
                   color(r, tget(r, "xrtForegroundColor"), BlackPixelOfScreen(XtScreen(r.w))));
    XDrawRectangle(d, XtWindow(r.w), r.gc, std::min(r.x0, r.x1), std::min(r.y0, r.y1),
                   std::abs(r.x1 - r.x0), std::abs(r.y1 - r.y0));
}

}  // namespace

// Needs r.gc and the results of layout, both seen to by ensure_pixmap. The order is the stacking:
// ground, header and axes, secondary bars, primary sets, marker, border, texts, legend. Data and
// marker are clipped to the graph area.
void render(Record& r, Drawable p) {
    Display* d = XtDisplay(r.w);
    GC gc = r.gc;
    Screen* scr = XtScreen(r.w);
    unsigned long black = BlackPixelOfScreen(scr), white = WhitePixelOfScreen(scr);
    unsigned long bg = color(r, tget(r, "xrtBackgroundColor"), 0);
    // Without a background resource the widget's own background is used, so the 0 passed above
    // does not count in that case.
    if (tget(r, "xrtBackgroundColor").empty()) {
        Pixel b = white;
        XtVaGetValues(r.w, XmNbackground, &b, nullptr);
        bg = b;
    }
    unsigned long fg = color(r, tget(r, "xrtForegroundColor"), black);
    unsigned long gbg = color(r, tget(r, "xrtGraphBackgroundColor"), white);
    unsigned long gfg = color(r, tget(r, "xrtGraphForegroundColor"), black);
    // The window background around the graph area, then the area itself
    // (each pixel filled once).
    XSetForeground(d, gc, bg);
    const int gw = r.gr - r.gl + 1, gh = r.gb - r.gt + 1;
    // Top and bottom strips over the whole width, left and right between them. Sizes are held at 0
    // or more, since a negative one would turn into a huge unsigned short.
    XRectangle around[4] = {
        {0, 0, (unsigned short)r.pw, (unsigned short)std::max(r.gt, 0)},
        {0, short(r.gb + 1), (unsigned short)r.pw, (unsigned short)std::max(r.ph - r.gb - 1, 0)},
        {0, short(r.gt), (unsigned short)std::max(r.gl, 0), (unsigned short)std::max(gh, 0)},
        {short(r.gr + 1), short(r.gt), (unsigned short)std::max(r.pw - r.gr - 1, 0),
         (unsigned short)std::max(gh, 0)}};
    XFillRectangles(d, p, gc, around, 4);
    XSetForeground(d, gc, gbg);
    XFillRectangle(d, p, gc, r.gl, r.gt, gw, gh);
    // Header lines, centred (1 left, 2 right, 3 centre).
    XFontStruct* hf = font(r, "xrtHeaderFont");
    XFontStruct* af = font(r, "xrtAxisFont");
    XSetForeground(d, gc, fg);
    int adjust = iget(r, "xrtHeaderAdjust", 3), y = 8;
    for (const std::string& line : r.header) {
        y += hf ? hf->ascent : 10;
        int tw = text_width(hf, line);
        int x = adjust == 1 ? 8 : adjust == 2 ? r.pw - tw - 8 : (r.pw - tw) / 2;
        draw_text(d, p, gc, hf, x, y, line);
        y += hf ? hf->descent : 3;
    }
    int ah = line_height(af);
    std::string ytitle = tget(r, "xrtYTitle"), xtitle = tget(r, "xrtXTitle");
    if (!ytitle.empty()) draw_text(d, p, gc, af, 6, r.gt - 6, ytitle);
    if (!xtitle.empty())
        draw_text(d, p, gc, af, (r.gl + r.gr - text_width(af, xtitle)) / 2, r.ph - 6, xtitle);
    if (r.has_data2 && !tget(r, "xrtY2Title").empty()) {
        std::string t = tget(r, "xrtY2Title");
        draw_text(d, p, gc, af, std::max(r.gr - text_width(af, t), 0), r.gt - 6, t);
    }
    // Axes and ticks.
    XSetLineAttributes(d, gc, 1, LineSolid, CapButt, JoinMiter);
    // Ticks and the sx limits are both in scaled units, exponents on a log axis, so the mapping is
    // linear here; px_of would take the logarithm again.
    for (double t : ticks(r.sxmin, r.sxmax, r.x.log)) {
        int x = int(std::lround(r.gl + (t - r.sxmin) / (r.sxmax - r.sxmin) * (r.gr - r.gl)));
        XDrawLine(d, p, gc, x, r.gb, x, r.gb + 4);
        std::string s = tick_text(t, r.x.log);
        draw_text(d, p, gc, af, x - text_width(af, s) / 2, r.gb + 6 + ah, s);
    }
    for (double t : ticks(r.symin, r.symax, r.y.log)) {
        int yy = int(std::lround(r.gb - (t - r.symin) / (r.symax - r.symin) * (r.gb - r.gt)));
        XDrawLine(d, p, gc, r.gl - 4, yy, r.gl, yy);
        std::string s = tick_text(t, r.y.log);
        draw_text(d, p, gc, af, r.gl - 6 - text_width(af, s), yy + ah / 3, s);
    }
    if (r.has_data2)
        for (double t : ticks(r.sy2min, r.sy2max, false)) {
            int yy = int(std::lround(py2_of(r, t)));
            XDrawLine(d, p, gc, r.gr, yy, r.gr + 4, yy);
            draw_text(d, p, gc, af, r.gr + 6, yy + ah / 3, tick_text(t, false));
        }
    XRectangle clip = {short(r.gl), short(r.gt), (unsigned short)(r.gr - r.gl + 1),
                       (unsigned short)(r.gb - r.gt + 1)};
    // From here the data is kept inside the graph area; the + 1 above is because gr and gb are
    // themselves part of it.
    XSetClipRectangles(d, gc, 0, 0, &clip, 1, Unsorted);
    // Secondary bars behind the primary data.
    if (r.has_data2 && !r.set2.x.empty()) {
        int n = int(r.set2.x.size());
        // The width is shared evenly and a bar fills 80% of the cluster's part of its slot: 400
        // pixels for 10 values give a slot of 40, and a cluster width of 50 gives 16 pixels.
        double slot = double(r.gr - r.gl) / std::max(n, 1);
        int cluster = std::clamp(iget(r, "xrtBarClusterWidth", 100), 1, 100);
        int bw = std::max(1, int(slot * cluster / 100 * 0.8));
        XSetForeground(d, gc, color(r, r.set2.style.point_color, gfg));
        // Bars stand on zero, or on the bottom of the range when it lies wholly above zero.
        int zero = int(py2_of(r, std::max(0.0, r.sy2min)));
        for (int i = 0; i < n; ++i) {
            int cx = int(px_of(r, r.set2.x[i])), top = int(py2_of(r, r.set2.y[i]));
            XFillRectangle(d, p, gc, cx - bw / 2, std::min(top, zero), bw,
                           std::abs(zero - top) + 1);
        }
    }
    // What is drawn so far goes to the server while the points are mapped.
    XFlush(d);
    int type = iget(r, "xrtType", 1);
    std::vector<XPoint> pts;
    for (size_t si = 0; si < r.sets.size(); ++si) {
        Set& s = r.sets[si];
        if (!s.shown || s.x.empty()) continue;
        // Sized for all points and cut to n afterwards. Holes and points out of range leave no
        // gap, so a line joins their neighbours and positions in pts need not match those in s.x.
        pts.resize(s.x.size());
        size_t n = 0;
        const Axis ax = r.x, ay = r.y;
        const double x0 = r.sxmin, xspan = r.sxmax - r.sxmin, left = r.gl, width = r.gr - r.gl;
        const double y0 = r.symin, yspan = r.symax - r.symin, bottom = r.gb, height = r.gb - r.gt;
        for (size_t i = 0; i < s.x.size(); ++i) {
            if (s.x[i] == kHole || s.y[i] == kHole) continue;
            // As px_of and py_of.
            const double fx = left + (tv(ax, s.x[i]) - x0) / xspan * width;
            const double fy = bottom - (tv(ay, s.y[i]) - y0) / yspan * height;
            // Off the coordinate range, or not a number: not drawn.
            if (!(fx >= -30000 && fx <= 30000 && fy >= -30000 && fy <= 30000)) continue;
            pts[n++] = {short(round_px(fx)), short(round_px(fy))};
        }
        pts.resize(n);
        // The base for bars and areas is zero held within the visible range. A log axis has no
        // zero, so it takes the bottom; py_of expects a data value, hence the power of the
        // exponent symin.
        int base = int(
            py_of(r, r.y.log ? std::pow(10, r.symin) : std::max(r.symin, std::min(0.0, r.symax))));
        if (type == 2) {
            XSetForeground(d, gc, color(r, s.style.point_color, gfg));
            // Half of each point's share, at least 2: 400 pixels and 50 points give 4.
            int bw = std::max(2, (r.gr - r.gl) / std::max<int>(int(s.x.size()) * 2, 1));
            for (const XPoint& c : pts)
                XFillRectangle(d, p, gc, c.x - bw / 2, std::min<int>(c.y, base), bw,
                               std::abs(base - c.y) + 1);
            continue;
        }
        if (type == 5 && pts.size() > 1) {
            // Two corners on the base close the area under the line. This type goes on to the line
            // and markers below, which lie over the fill; bars above skip them.
            std::vector<XPoint> poly = pts;
            poly.push_back({pts.back().x, short(base)});
            poly.push_back({pts.front().x, short(base)});
            XSetForeground(d, gc, color(r, s.style.point_color, gfg));
            XFillPolygon(d, p, gc, poly.data(), int(poly.size()), Complex, CoordModeOrigin);
        }
        if (s.style.line_pattern >= 2 && pts.size() > 1) {
            XSetForeground(d, gc, color(r, s.style.line_color, gfg));
            set_dashes(d, gc, s.style.line_pattern, s.style.line_width);
            XDrawLines(d, p, gc, pts.data(), int(pts.size()), CoordModeOrigin);
        }
        XSetForeground(d, gc, color(r, s.style.point_color, gfg));
        // Styles 2 and 14 are plain filled squares, so they try the stipple first; on false,
        // draw_markers sends them as rectangles.
        const int ps = s.style.point_style;
        if ((ps != 2 && ps != 14) ||
            !draw_dense_squares(r, p, clip, std::max(s.style.point_size, 1), pts))
            draw_markers(d, p, gc, ps, s.style.point_size, pts);
    }
    // The X marker: a vertical line at a value or at a point.
    if (iget(r, "xrtXMarkerShow", 0)) {
        double mx = 0;
        bool ok = true;
        // Method 1 ties the marker to a data point's x, and it is left out while that point does
        // not exist; otherwise the value stored as text by XrtSetFloat is used.
        if (iget(r, "xrtXMarkerMethod", 0) == 1) {
            int set = iget(r, "xrtXMarkerSet", 0), pt = iget(r, "xrtXMarkerPoint", 0);
            ok = set >= 0 && set < int(r.sets.size()) && pt >= 0 && pt < int(r.sets[set].x.size());
            if (ok) mx = r.sets[set].x[pt];
        } else {
            auto it = r.texts.find("xrtXMarker");
            mx = it == r.texts.end() ? 0 : std::atof(it->second.c_str());
        }
        if (ok) {
            int x = int(std::lround(px_of(r, mx)));
            if (r.marker_styled) {
                XSetForeground(d, gc, color(r, r.marker.line_color, gfg));
                set_dashes(d, gc, r.marker.line_pattern, r.marker.line_width);
            } else {
                XSetLineAttributes(d, gc, 1, LineSolid, CapButt, JoinMiter);
                XSetForeground(d, gc, gfg);
            }
            XDrawLine(d, p, gc, x, r.gt, x, r.gb);
        }
    }
    // The border, texts and legend may lie outside the graph area, so the clip must end first.
    XSetClipMask(d, gc, None);
    XSetLineAttributes(d, gc, 1, LineSolid, CapButt, JoinMiter);
    XSetForeground(d, gc, gfg);
    if (iget(r, "xrtGraphBorder", 1) != 0)
        XDrawRectangle(d, p, gc, r.gl, r.gt, r.gr - r.gl, r.gb - r.gt);
    // Text areas.
    XFontStruct* lf = font(r, "xrtLegendFont");
    for (const Text& t : r.labels) {
        if (!t.used || t.set >= int(r.sets.size()) || t.index >= int(r.sets[t.set].x.size()))
            continue;
        const Set& s = r.sets[t.set];
        if (s.x[t.index] == kHole || s.y[t.index] == kHole) continue;
        int cx = int(px_of(r, s.x[t.index])) + t.dx, cy = int(py_of(r, s.y[t.index])) + t.dy;
        int lh = line_height(lf), tw = 0;
        for (const auto& l : t.lines) tw = std::max(tw, text_width(lf, l));
        // Padding of 3 pixels at the sides and 2 above and below: a widest line of 50 and two
        // lines of 12 make a box of 56 by 28.
        int bw = tw + 6, bh = lh * int(t.lines.size()) + 4;
        int bx = cx, by = cy;
        // The anchor says on which side of the point the box lies: north puts it above and
        // centred. The default keeps the corner at the point, so the box hangs below and to the
        // right.
        switch (t.anchor) {
            case XRT_ANCHOR_NORTH:
                bx = cx - bw / 2, by = cy - bh;
                break;
            case XRT_ANCHOR_SOUTH:
                bx = cx - bw / 2;
                break;
            case XRT_ANCHOR_EAST:
                by = cy - bh / 2;
                break;
            case XRT_ANCHOR_WEST:
                bx = cx - bw, by = cy - bh / 2;
                break;
            case XRT_ANCHOR_NORTHEAST:
                by = cy - bh;
                break;
            case XRT_ANCHOR_NORTHWEST:
                bx = cx - bw, by = cy - bh;
                break;
            case XRT_ANCHOR_SOUTHWEST:
                bx = cx - bw;
                break;
            default:
                break;
        }
        XSetForeground(d, gc, color(r, t.background, gbg));
        XFillRectangle(d, p, gc, bx, by, bw, bh);
        XSetForeground(d, gc, fg);
        if (t.border) XDrawRectangle(d, p, gc, bx, by, bw, bh);
        for (size_t i = 0; i < t.lines.size(); ++i)
            draw_text(d, p, gc, lf, bx + 3, by + 2 + int(i) * lh + (lf ? lf->ascent : 10),
                      t.lines[i]);
    }
    // Legend: the labelled sets.
    if (iget(r, "xrtLegendShow", 0)) {
        int lh = std::max(line_height(lf), 12), ly = r.gt + 4;
        // The wider offset leaves room for the tick labels of the second Y axis.
        int lx = r.gr + (r.has_data2 ? 60 : 12);
        if (const std::string title = tget(r, "xrtLegendTitle"); !title.empty()) {
            XSetForeground(d, gc, fg);
            draw_text(d, p, gc, lf, lx, ly + 10, title);
            ly += lh + 2;
        }
        // Draws one row and moves ly down; a set without a label takes no space. Style is raised
        // to at least 2 and size to 5, so a set whose points are not drawn still shows a marker.
        // Hidden sets are listed too.
        auto entry = [&](const Set& s, bool bar) {
            if (s.label.empty()) return;
            XSetForeground(d, gc, color(r, s.style.point_color, gfg));
            if (bar)
                XFillRectangle(d, p, gc, lx, ly, 12, 10);
            else
                draw_markers(d, p, gc, std::max(s.style.point_style, 2),
                             std::max(s.style.point_size, 5),
                             {XPoint{short(lx + 6), short(ly + 5)}});
            XSetForeground(d, gc, fg);
            draw_text(d, p, gc, lf, lx + 18, ly + 10, s.label);
            ly += lh + 2;
        };
        for (const Set& s : r.sets) entry(s, false);
        if (r.has_data2) entry(r.set2, true);
    }
}

// The layout runs before the size test, and render relies on it too. A pixmap of the right size is
// kept, otherwise it is freed and replaced; the GC is made once and lives until the widget is
// destroyed.
void ensure_pixmap(Record& r) {
    layout(r);
    Display* d = XtDisplay(r.w);
    if (!r.gc) r.gc = XCreateGC(d, RootWindowOfScreen(XtScreen(r.w)), 0, nullptr);
    static int last_w = 0;
    (void)last_w;
    if (r.pixmap != None) {
        Window root;
        int x, y;
        unsigned pw, ph, bw, depth;
        XGetGeometry(d, r.pixmap, &root, &x, &y, &pw, &ph, &bw, &depth);
        if (int(pw) == r.pw && int(ph) == r.ph) return;
        XFreePixmap(d, r.pixmap);
    }
    r.pixmap = XCreatePixmap(d, RootWindowOfScreen(XtScreen(r.w)), r.pw, r.ph,
                             DefaultDepthOfScreen(XtScreen(r.w)));
}

// force skips the xrtRepaint test, but not the one for a window: before the widget is realized
// there is nothing to draw on, and its first expose paints all that was set until then.
void paint(Record& r, bool force) {
    if (!force && !r.repaint) return;
    if (!XtIsRealized(r.w)) return;
    ensure_pixmap(r);
    render(r, r.pixmap);
    show(r);
}

// Copies the last picture again, which is enough when just the zoom box moved or went. Without a
// pixmap, or with one of the wrong size, it falls back to a full paint.
void reshow(Record& r) {
    if (!XtIsRealized(r.w)) return;
    if (r.pixmap == None) return paint(r, true);
    Window root;
    int x, y;
    unsigned pw, ph, bw, depth;
    XGetGeometry(XtDisplay(r.w), r.pixmap, &root, &x, &y, &pw, &ph, &bw, &depth);
    if (int(pw) != r.pw || int(ph) != r.ph) return paint(r, true);
    show(r);
}

// Serves both expose and resize. The paint is forced, so a covered window is restored even while
// xrtRepaint is 0.
void expose_cb(Widget w, XtPointer, XtPointer) {
    if (Record* r = find(w)) paint(*r, true);
}

void destroy_cb(Widget w, XtPointer, XtPointer) {
    Record* r = find(w);
    if (!r) return;
    Display* d = XtDisplay(w);
    if (r->pixmap != None) XFreePixmap(d, r->pixmap);
    if (r->gc) XFreeGC(d, r->gc);
    if (r->stipple != None) XFreePixmap(d, r->stipple);
    if (r->gc1) XFreeGC(d, r->gc1);
    // Erased last, as r points into the map and is gone after this; from then on find gives null
    // for w and the calls treat it as no graph.
    records().erase(w);
}

}  // namespace xrt_graph
