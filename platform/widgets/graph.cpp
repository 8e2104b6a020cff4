// The graph widget: a drawing area whose picture is rendered into an
// off-screen pixmap (also for dumps and with the window covered or
// unmapped) and copied to the window. Each graph keeps its own record,
// found by widget and dropped when the widget is destroyed.
#include <X11/XWDFile.h>
#include <X11/Xutil.h>
#include <Xm/DrawingA.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>
#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ct_platform/graph_widget.h"
#include "ct_platform/surface3d_widget.h"

namespace {

constexpr double kHole = 3.0e38;

struct Style {
    int line_pattern = 1, fill_pattern = 1, line_width = 1, point_style = 2, point_size = 3;
    std::string line_color = "black", point_color = "black";
};

struct Set {
    std::vector<double> x, y;
    Style style;
    std::string label;
    bool shown = true;
};

struct Text {
    int set = 0, index = 0, anchor = XRT_ANCHOR_SOUTHEAST, dx = 0, dy = 0, border = 1;
    std::vector<std::string> lines;
    std::string background;
    bool used = false;
};

struct Axis {
    double min = 0, max = 1;
    bool min_default = true, max_default = true, log = false;
};

struct Record {
    Widget w = nullptr;
    bool has_data = false, has_data2 = false;
    std::vector<Set> sets;
    Set set2;
    std::map<std::string, int> ints;
    std::map<std::string, std::string> texts;
    std::vector<std::string> header;
    Axis x, y, y2;
    std::vector<Text> labels;
    std::vector<std::pair<XrtPickProc, void*>> picks;
    std::map<std::string, XFontStruct*> fonts;
    std::map<std::string, unsigned long> colors;
    bool repaint = true;  // "xrtRepaint"
    Style marker;         // the X marker's line
    bool marker_styled = false;
    Pixmap pixmap = None;
    int pw = 0, ph = 0;
    GC gc = nullptr;
    // Dense square markers: a bitmap of the graph area, drawn as a stipple.
    Pixmap stipple = None;
    int sw = 0, sh = 0;
    GC gc1 = nullptr;
    std::vector<unsigned char> bits;
    // Zoom box and scaling in progress.
    int mode = 0;  // 0 none, 1 zoom, 2 scale
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool box = false;
    std::string editor_title;
    Widget editor = nullptr;
    // Shown range, computed at each layout.
    double sxmin = 0, sxmax = 1, symin = 0, symax = 1, sy2min = 0, sy2max = 1;
    int gl = 0, gt = 0, gr = 1, gb = 1;  // graph area in pixels
};

std::map<Widget, Record>& records() {
    static std::map<Widget, Record> all;
    return all;
}

Record* find(Widget w) {
    auto it = records().find(w);
    return it == records().end() ? nullptr : &it->second;
}

int iget(const Record& r, const char* name, int fallback) {
    auto it = r.ints.find(name);
    return it == r.ints.end() ? fallback : it->second;
}

std::string tget(const Record& r, const char* name, const char* fallback = "") {
    auto it = r.texts.find(name);
    return it == r.texts.end() ? fallback : it->second;
}

unsigned long color(Record& r, const std::string& name, unsigned long fallback) {
    if (name.empty()) return fallback;
    auto it = r.colors.find(name);
    if (it != r.colors.end()) return it->second;
    Display* d = XtDisplay(r.w);
    Colormap cm = DefaultColormapOfScreen(XtScreen(r.w));
    XColor c;
    if (!XParseColor(d, cm, name.c_str(), &c) || !XAllocColor(d, cm, &c)) return fallback;
    r.colors[name] = c.pixel;
    return c.pixel;
}

bool color_rgb(Record& r, const std::string& name, double rgb[3]) {
    XColor c;
    if (name.empty() ||
        !XParseColor(XtDisplay(r.w), DefaultColormapOfScreen(XtScreen(r.w)), name.c_str(), &c))
        return false;
    rgb[0] = c.red / 65535.0, rgb[1] = c.green / 65535.0, rgb[2] = c.blue / 65535.0;
    return true;
}

XFontStruct* font(Record& r, const char* resource) {
    std::string name = tget(r, resource, "fixed");
    auto it = r.fonts.find(name);
    if (it != r.fonts.end()) return it->second;
    XFontStruct* f = XLoadQueryFont(XtDisplay(r.w), name.c_str());
    if (!f) f = XLoadQueryFont(XtDisplay(r.w), "fixed");
    r.fonts[name] = f;
    return f;
}

// ---- axis ranges and mapping ----

double tv(const Axis& a, double v) {
    return a.log ? (v > 0 ? std::log10(v) : -300) : v;
}

void data_range(const Record& r, bool want_x, double* lo, double* hi, bool log) {
    *lo = HUGE_VAL, *hi = -HUGE_VAL;
    for (const Set& s : r.sets) {
        if (!s.shown) continue;
        const auto& v = want_x ? s.x : s.y;
        for (size_t i = 0; i < v.size(); ++i) {
            if (s.x[i] == kHole || s.y[i] == kHole) continue;
            if (log && v[i] <= 0) continue;
            *lo = std::min(*lo, v[i]), *hi = std::max(*hi, v[i]);
        }
    }
    if (want_x && r.has_data2)
        for (double v : r.set2.x) *lo = std::min(*lo, v), *hi = std::max(*hi, v);
}

void choose(Axis& a, double lo, double hi, double* smin, double* smax) {
    if (!(lo <= hi)) lo = a.log ? 1 : 0, hi = a.log ? 10 : 1;
    double l = tv(a, lo), h = tv(a, hi);
    if (h - l < 1e-12) l -= 0.5, h += 0.5;
    double pad = (h - l) * 0.05;
    double mn = a.min_default ? l - pad : tv(a, a.min);
    double mx = a.max_default ? h + pad : tv(a, a.max);
    if (mx <= mn) mx = mn + 1;
    *smin = mn, *smax = mx;
}

int text_width(XFontStruct* f, const std::string& s) {
    return f ? XTextWidth(f, s.data(), int(s.size())) : int(s.size()) * 6;
}

int line_height(XFontStruct* f) {
    return f ? f->ascent + f->descent : 13;
}

void layout(Record& r) {
    Dimension w = 1, h = 1;
    XtVaGetValues(r.w, XmNwidth, &w, XmNheight, &h, nullptr);
    r.pw = std::max<int>(w, 1), r.ph = std::max<int>(h, 1);
    // The data's extent matters only to an axis with a bound left to default.
    double lo = 0, hi = 0;
    if (r.x.min_default || r.x.max_default) data_range(r, true, &lo, &hi, r.x.log);
    choose(r.x, lo, hi, &r.sxmin, &r.sxmax);
    lo = 0, hi = 0;
    if (r.y.min_default || r.y.max_default) data_range(r, false, &lo, &hi, r.y.log);
    choose(r.y, lo, hi, &r.symin, &r.symax);
    lo = 0, hi = 1;
    if (r.has_data2 && !r.set2.y.empty()) {
        lo = std::min(0.0, *std::min_element(r.set2.y.begin(), r.set2.y.end()));
        hi = *std::max_element(r.set2.y.begin(), r.set2.y.end());
    }
    choose(r.y2, lo, hi, &r.sy2min, &r.sy2max);
    if (r.y2.min_default && r.has_data2) r.sy2min = std::min(0.0, r.sy2min);
    int lh = line_height(font(r, "xrtHeaderFont"));
    int ah = line_height(font(r, "xrtAxisFont"));
    r.gt = 8 + int(r.header.size()) * lh + (tget(r, "xrtYTitle").empty() ? 0 : ah) + 6;
    r.gb = r.ph - (ah * 2 + 14 + (tget(r, "xrtXTitle").empty() ? 0 : ah));
    r.gl = 62;
    int right = 16;
    if (r.has_data2) right += 56;
    if (iget(r, "xrtLegendShow", 0)) {
        XFontStruct* lf = font(r, "xrtLegendFont");
        int lw = 0;
        for (const Set& s : r.sets)
            if (!s.label.empty()) lw = std::max(lw, text_width(lf, s.label));
        lw = std::max(lw, text_width(lf, tget(r, "xrtLegendTitle")) - 18);
        if (r.has_data2 && !r.set2.label.empty()) lw = std::max(lw, text_width(lf, r.set2.label));
        right += lw + 34;
    }
    r.gr = r.pw - right;
    if (r.gr <= r.gl + 10) r.gr = r.gl + 10;
    if (r.gb <= r.gt + 10) r.gb = r.gt + 10;
}

double px_of(const Record& r, double x) {
    return r.gl + (tv(r.x, x) - r.sxmin) / (r.sxmax - r.sxmin) * (r.gr - r.gl);
}

double py_of(const Record& r, double y) {
    return r.gb - (tv(r.y, y) - r.symin) / (r.symax - r.symin) * (r.gb - r.gt);
}

double py2_of(const Record& r, double y) {
    return r.gb - (y - r.sy2min) / (r.sy2max - r.sy2min) * (r.gb - r.gt);
}

// Tick values for the shown range of an axis (in its own scale).
std::vector<double> ticks(double lo, double hi, bool log) {
    std::vector<double> out;
    if (log) {
        for (double e = std::ceil(lo); e <= hi + 1e-9 && out.size() < 40; e += 1) out.push_back(e);
        return out;
    }
    double span = hi - lo, raw = span / 6, mag = std::pow(10, std::floor(std::log10(raw)));
    double step = mag;
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * mag) {
            step = m * mag;
            break;
        }
    for (double v = std::ceil(lo / step) * step; v <= hi + step * 1e-6 && out.size() < 40;
         v += step)
        out.push_back(std::fabs(v) < step * 1e-9 ? 0 : v);
    return out;
}

std::string tick_text(double v, bool log) {
    char buf[40];
    if (log)
        std::snprintf(buf, sizeof buf, "%g", std::pow(10, v));
    else
        std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// ---- drawing ----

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
    return f >= 0.5 ? t + 1 : f <= -0.5 ? t - 1 : t;
}

// Markers of one style at many points, batched per kind of primitive. Every
// batch has the same colour, so batches go out as they fill: the server
// draws one while the next is built.
void draw_markers(Display* d, Drawable p, GC gc, int style, int size,
                  const std::vector<XPoint>& at) {
    if (style <= 1 || at.empty()) return;
    int s = std::max(size, 1), h = s / 2;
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
    rects.reserve(kBatch + 2);
    segs.reserve(kBatch + 4);
    arcs.reserve(kBatch + 1);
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
    if (s < 1 || s > 16 || w < 1 || h < 1 || at.size() * 16 < size_t(w) * size_t(h)) return false;
    Display* d = XtDisplay(r.w);
    if (r.stipple == None || r.sw != w || r.sh != h) {
        if (r.stipple != None) XFreePixmap(d, r.stipple);
        r.stipple = XCreatePixmap(d, RootWindowOfScreen(XtScreen(r.w)), w, h, 1);
        r.sw = w, r.sh = h;
        if (!r.gc1) {
            r.gc1 = XCreateGC(d, r.stipple, 0, nullptr);
            XSetForeground(d, r.gc1, 1);
            XSetBackground(d, r.gc1, 0);
        }
    }
    const int bpl = (w + 7) / 8;
    r.bits.assign(size_t(bpl) * size_t(h), 0);
    unsigned char* bits = r.bits.data();
    const int half = s / 2;
    for (const XPoint& c : at) {
        const int x0 = std::max(c.x - half - area.x, 0), x1 = std::min(c.x - half - area.x + s, w);
        const int y0 = std::max(c.y - half - area.y, 0), y1 = std::min(c.y - half - area.y + s, h);
        if (x0 >= x1 || y0 >= y1) continue;
        for (int b = x0 >> 3; b <= (x1 - 1) >> 3; ++b) {
            const int lo = std::max(x0, b * 8), hi = std::min(x1, b * 8 + 8);
            const unsigned char mask = (unsigned char)(((1u << (hi - lo)) - 1) << (lo - b * 8));
            for (int y = y0; y < y1; ++y) bits[size_t(y) * size_t(bpl) + size_t(b)] |= mask;
        }
    }
    XImage* im = XCreateImage(d, DefaultVisualOfScreen(XtScreen(r.w)), 1, XYBitmap, 0,
                              reinterpret_cast<char*>(bits), unsigned(w), unsigned(h), 8, bpl);
    if (!im) return false;
    im->byte_order = im->bitmap_bit_order = LSBFirst;
    XPutImage(d, r.stipple, r.gc1, im, 0, 0, 0, 0, unsigned(w), unsigned(h));
    im->data = nullptr;
    XDestroyImage(im);
    GC gc = r.gc;
    XSetStipple(d, gc, r.stipple);
    XSetTSOrigin(d, gc, area.x, area.y);
    XSetFillStyle(d, gc, FillStippled);
    XFillRectangle(d, p, gc, area.x, area.y, unsigned(w), unsigned(h));
    XSetFillStyle(d, gc, FillSolid);
    XSetTSOrigin(d, gc, 0, 0);
    return true;
}

void draw_text(Display* d, Drawable p, GC gc, XFontStruct* f, int x, int y, const std::string& s) {
    if (f) XSetFont(d, gc, f->fid);
    XDrawString(d, p, gc, x, y, s.data(), int(s.size()));
}

void render(Record& r, Drawable p) {
    Display* d = XtDisplay(r.w);
    GC gc = r.gc;
    Screen* scr = XtScreen(r.w);
    unsigned long black = BlackPixelOfScreen(scr), white = WhitePixelOfScreen(scr);
    unsigned long bg = color(r, tget(r, "xrtBackgroundColor"), 0);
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
    XSetClipRectangles(d, gc, 0, 0, &clip, 1, Unsorted);
    // Secondary bars behind the primary data.
    if (r.has_data2 && !r.set2.x.empty()) {
        int n = int(r.set2.x.size());
        double slot = double(r.gr - r.gl) / std::max(n, 1);
        int cluster = std::clamp(iget(r, "xrtBarClusterWidth", 100), 1, 100);
        int bw = std::max(1, int(slot * cluster / 100 * 0.8));
        XSetForeground(d, gc, color(r, r.set2.style.point_color, gfg));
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
        int base = int(
            py_of(r, r.y.log ? std::pow(10, r.symin) : std::max(r.symin, std::min(0.0, r.symax))));
        if (type == 2) {
            XSetForeground(d, gc, color(r, s.style.point_color, gfg));
            int bw = std::max(2, (r.gr - r.gl) / std::max<int>(int(s.x.size()) * 2, 1));
            for (const XPoint& c : pts)
                XFillRectangle(d, p, gc, c.x - bw / 2, std::min<int>(c.y, base), bw,
                               std::abs(base - c.y) + 1);
            continue;
        }
        if (type == 5 && pts.size() > 1) {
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
        const int ps = s.style.point_style;
        if ((ps != 2 && ps != 14) ||
            !draw_dense_squares(r, p, clip, std::max(s.style.point_size, 1), pts))
            draw_markers(d, p, gc, ps, s.style.point_size, pts);
    }
    // The X marker: a vertical line at a value or at a point.
    if (iget(r, "xrtXMarkerShow", 0)) {
        double mx = 0;
        bool ok = true;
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
        int bw = tw + 6, bh = lh * int(t.lines.size()) + 4;
        int bx = cx, by = cy;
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
        int lx = r.gr + (r.has_data2 ? 60 : 12);
        if (const std::string title = tget(r, "xrtLegendTitle"); !title.empty()) {
            XSetForeground(d, gc, fg);
            draw_text(d, p, gc, lf, lx, ly + 10, title);
            ly += lh + 2;
        }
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

void paint(Record& r, bool force) {
    if (!force && !r.repaint) return;
    if (!XtIsRealized(r.w)) return;
    ensure_pixmap(r);
    render(r, r.pixmap);
    show(r);
}

// The window again from the last render, when there is one of its size.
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
    records().erase(w);
}

// ---- actions ----

bool event_xy(XEvent* e, int* x, int* y) {
    if (!e) return false;
    switch (e->type) {
        case ButtonPress:
        case ButtonRelease:
            *x = e->xbutton.x, *y = e->xbutton.y;
            return true;
        case MotionNotify:
            *x = e->xmotion.x, *y = e->xmotion.y;
            return true;
        default:
            return false;
    }
}

void act_modify_start(Widget w, XEvent* e, String* params, Cardinal* n) {
    Record* r = find(w);
    if (!r) return;
    int x = 0, y = 0;
    event_xy(e, &x, &y);
    layout(*r);
    r->mode = (*n > 0 && std::strcmp(params[0], "Scale") == 0) ? 2 : 1;
    r->x0 = r->x1 = x, r->y0 = r->y1 = y;
    r->box = false;
}

void act_zoom_update(Widget w, XEvent* e, String*, Cardinal*) {
    Record* r = find(w);
    if (!r || r->mode != 1) return;
    event_xy(e, &r->x1, &r->y1);
    // The first update of a drag renders; later ones only move the box.
    const bool first = !r->box;
    r->box = true;
    if (first)
        paint(*r, true);
    else
        reshow(*r);
}

void act_zoom_end(Widget w, XEvent* e, String*, Cardinal*) {
    Record* r = find(w);
    if (!r || r->mode != 1) return;
    event_xy(e, &r->x1, &r->y1);
    r->box = false;
    if (std::abs(r->x1 - r->x0) > 2 && std::abs(r->y1 - r->y0) > 2) {
        double ax, ay, bx, by;
        XrtPixelToData(w, r->x0, r->y0, &ax, &ay);
        XrtPixelToData(w, r->x1, r->y1, &bx, &by);
        r->x = {std::min(ax, bx), std::max(ax, bx), false, false, r->x.log};
        r->y = {std::min(ay, by), std::max(ay, by), false, false, r->y.log};
    }
    r->mode = 0;
    paint(*r, true);
}

void act_zoom_cancel(Widget w, XEvent*, String*, Cardinal*) {
    Record* r = find(w);
    if (!r) return;
    bool had = r->box;
    r->box = false;
    r->mode = 0;
    if (had) reshow(*r);
}

void act_modify_end(Widget w, XEvent*, String*, Cardinal*) {
    if (Record* r = find(w)) r->mode = 0, r->box = false;
}

// Dragging up narrows both ranges about their centre, down widens them.
void act_scale_update(Widget w, XEvent* e, String*, Cardinal*) {
    Record* r = find(w);
    if (!r || r->mode != 2) return;
    int x = 0, y = 0;
    event_xy(e, &x, &y);
    double f = std::exp((y - r->y1) / 100.0);
    r->y1 = y;
    auto scale = [f](Axis& a, double lo, double hi) {
        if (a.log) return;
        double c = (lo + hi) / 2, h = (hi - lo) / 2 * f;
        a = {c - h, c + h, false, false, false};
    };
    scale(r->x, r->sxmin, r->sxmax);
    scale(r->y, r->symin, r->symax);
    paint(*r, true);
}

void act_pick(Widget w, XEvent* e, String*, Cardinal*) {
    Record* r = find(w);
    if (!r) return;
    XrtPickInfo pick{XRT_RGN_NOWHERE, -1, -1, 1 << 30, 0, 0};
    event_xy(e, &pick.x, &pick.y);
    layout(*r);
    if (pick.x >= r->gl && pick.x <= r->gr && pick.y >= r->gt && pick.y <= r->gb)
        pick.region = XRT_RGN_IN_GRAPH;
    double best = 1e300;
    for (size_t s = 0; s < r->sets.size(); ++s) {
        const Set& set = r->sets[s];
        if (!set.shown) continue;
        for (size_t i = 0; i < set.x.size(); ++i) {
            if (set.x[i] == kHole || set.y[i] == kHole) continue;
            double dx = px_of(*r, set.x[i]) - pick.x, dy = py_of(*r, set.y[i]) - pick.y;
            double d2 = dx * dx + dy * dy;
            if (d2 < best) best = d2, pick.set = int(s), pick.point = int(i);
        }
    }
    if (pick.set >= 0) pick.distance = int(std::sqrt(best));
    auto callbacks = r->picks;
    for (auto& [fn, client] : callbacks) fn(w, client, &pick);
}

void act_none(Widget, XEvent*, String*, Cardinal*) {}

void register_actions(Widget w) {
    static bool done = false;
    if (done) return;
    done = true;
    static XtActionsRec actions[] = {
        {const_cast<char*>("ModifyStart"), act_modify_start},
        {const_cast<char*>("ZoomUpdate"), act_zoom_update},
        {const_cast<char*>("ZoomEnd"), act_zoom_end},
        {const_cast<char*>("ZoomCancel"), act_zoom_cancel},
        {const_cast<char*>("ModifyEnd"), act_modify_end},
        {const_cast<char*>("ScaleUpdate"), act_scale_update},
        {const_cast<char*>("Pick"), act_pick},
        {const_cast<char*>("NoAction"), act_none},
    };
    XtAppAddActions(XtWidgetToApplicationContext(w), actions, XtNumber(actions));
}

Axis* axis_of(Record& r, const std::string& name, std::string* rest) {
    for (auto [prefix, a] : {std::pair<const char*, Axis*>{"xrtY2Axis", &r.y2},
                             {"xrtXAxis", &r.x},
                             {"xrtYAxis", &r.y}})
        if (name.rfind(prefix, 0) == 0) {
            *rest = name.substr(std::strlen(prefix));
            return a;
        }
    return nullptr;
}

Set* set_of(Record& r, int which, int set) {
    if (which == XRT_DATA2) return set == 0 ? &r.set2 : nullptr;
    if (set < 0 || set >= int(r.sets.size())) return nullptr;
    return &r.sets[set];
}

void changed(Record& r) {
    paint(r, false);
}

// ---- XWD ----

void put32(std::string& out, uint32_t v) {
    uint32_t be = htonl(v);
    out.append(reinterpret_cast<const char*>(&be), 4);
}

}  // namespace

extern "C" {

Widget XrtCreateGraph(Widget parent, const char* name, ArgList args, Cardinal count) {
    Widget w = XmCreateDrawingArea(parent, const_cast<char*>(name), args, count);
    register_actions(w);
    Record& r = records()[w];
    r.w = w;
    r.ints["xrtRepaint"] = 1;
    XtAddCallback(w, XmNexposeCallback, expose_cb, nullptr);
    XtAddCallback(w, XmNresizeCallback, expose_cb, nullptr);
    XtAddCallback(w, XmNdestroyCallback, destroy_cb, nullptr);
    return w;
}

int XrtIsGraph(Widget w) {
    return find(w) != nullptr;
}

int XrtSetInt(Widget graph, const char* resource, int value) {
    Record* r = find(graph);
    if (!r || !resource) return 0;
    std::string name = resource, rest;
    // The marker's data style is a style (XrtSetXMarkerStyle), not a number.
    if (name == "xrtXMarkerDataStyle") return 0;
    if (Axis* a = axis_of(*r, name, &rest)) {
        if (rest == "MinUseDefault")
            a->min_default = value != 0;
        else if (rest == "MaxUseDefault")
            a->max_default = value != 0;
        else
            r->ints[name] = value;
    } else if (name == "xrtXAxisLogarithmic") {
        r->x.log = value != 0;
    } else if (name == "xrtYAxisLogarithmic") {
        r->y.log = value != 0;
    } else {
        r->ints[name] = value;
    }
    if (name == "xrtXAxisLogarithmic") r->x.log = value != 0;
    if (name == "xrtYAxisLogarithmic") r->y.log = value != 0;
    if (name == "xrtRepaint") {
        r->repaint = value != 0;
        if (!value) return 1;
    }
    changed(*r);
    return 1;
}

int XrtSetFloat(Widget graph, const char* resource, double value) {
    Record* r = find(graph);
    if (!r || !resource) return 0;
    std::string rest;
    Axis* a = axis_of(*r, resource, &rest);
    if (a && rest == "Min")
        a->min = value, a->min_default = false;
    else if (a && rest == "Max")
        a->max = value, a->max_default = false;
    else if (std::strcmp(resource, "xrtXMarker") == 0)
        r->texts[resource] = std::to_string(value);
    else
        return 0;
    changed(*r);
    return 1;
}

int XrtSetText(Widget graph, const char* resource, const char* value) {
    Record* r = find(graph);
    if (!r || !resource) return 0;
    std::string name = resource, v = value ? value : "";
    if (name.find("Font") != std::string::npos) {
        XFontStruct* f = XLoadQueryFont(XtDisplay(graph), v.c_str());
        if (!f) return 0;
        r->fonts[v] = f;
    } else if (name.find("Color") != std::string::npos) {
        XColor c;
        if (!XParseColor(XtDisplay(graph), DefaultColormapOfScreen(XtScreen(graph)), v.c_str(), &c))
            return 0;
    }
    r->texts[name] = v;
    changed(*r);
    return 1;
}

int XrtSetLines(Widget graph, const char* resource, const char* const* lines, int count) {
    Record* r = find(graph);
    if (!r || !resource || std::strcmp(resource, "xrtHeaderStrings") != 0) return 0;
    r->header.clear();
    for (int i = 0; i < count && lines && lines[i]; ++i) r->header.emplace_back(lines[i]);
    changed(*r);
    return 1;
}

int XrtGetInt(Widget graph, const char* resource) {
    Record* r = find(graph);
    if (!r || !resource) return 0;
    std::string rest;
    if (Axis* a = axis_of(*r, resource, &rest)) {
        if (rest == "MinUseDefault") return a->min_default;
        if (rest == "MaxUseDefault") return a->max_default;
    }
    if (std::strcmp(resource, "xrtRepaint") == 0) return r->repaint;
    if (std::strcmp(resource, "xrtXAxisLogarithmic") == 0) return r->x.log;
    if (std::strcmp(resource, "xrtYAxisLogarithmic") == 0) return r->y.log;
    return iget(*r, resource, 0);
}

double XrtGetFloat(Widget graph, const char* resource) {
    Record* r = find(graph);
    if (!r || !resource) return 0;
    std::string rest;
    Axis* a = axis_of(*r, resource, &rest);
    if (a && rest == "Min") return a->min;
    if (a && rest == "Max") return a->max;
    return 0;
}

int XrtGetLineCount(Widget graph) {
    Record* r = find(graph);
    return r ? int(r->header.size()) : 0;
}

const char* XrtGetLine(Widget graph, int line) {
    Record* r = find(graph);
    if (!r || line < 0 || line >= int(r->header.size())) return "";
    return r->header[line].c_str();
}

const char* XrtGetText(Widget graph, const char* resource) {
    Record* r = find(graph);
    if (!r || !resource) return "";
    auto it = r->texts.find(resource);
    return it == r->texts.end() ? "" : it->second.c_str();
}

void XrtDataCreate(Widget graph, int which, int sets) {
    Record* r = find(graph);
    if (!r) return;
    if (which == XRT_DATA2) {
        Style keep = r->set2.style;
        r->set2 = Set{};
        r->set2.style = keep;
        r->has_data2 = true;
    } else {
        // Fresh sets that keep their styles (and their storage).
        r->sets.resize(size_t(std::max(sets, 0)));
        for (Set& s : r->sets) {
            s.x.clear(), s.y.clear(), s.label.clear();
            s.shown = true;
        }
        r->has_data = true;
    }
    changed(*r);
}

void XrtDataDestroy(Widget graph, int which) {
    Record* r = find(graph);
    if (!r) return;
    if (which == XRT_DATA2) {
        r->has_data2 = false;
        r->set2.x.clear(), r->set2.y.clear();
    } else {
        r->has_data = false;
        for (Set& s : r->sets) s.x.clear(), s.y.clear();
    }
    changed(*r);
}

int XrtDataExists(Widget graph, int which) {
    Record* r = find(graph);
    return r && (which == XRT_DATA2 ? r->has_data2 : r->has_data);
}

int XrtDataSetCount(Widget graph, int which) {
    Record* r = find(graph);
    if (!r) return 0;
    return which == XRT_DATA2 ? (r->has_data2 ? 1 : 0) : (r->has_data ? int(r->sets.size()) : 0);
}

void XrtDataGrow(Widget graph, int which, int sets) {
    Record* r = find(graph);
    if (!r || which != XRT_DATA || sets <= int(r->sets.size())) return;
    r->sets.resize(size_t(sets));
}

int XrtDataAppend(Widget graph, int set, double x, double y) {
    Record* r = find(graph);
    Set* s = r && r->has_data ? set_of(*r, XRT_DATA, set) : nullptr;
    if (!s) return -1;
    s->x.push_back(x), s->y.push_back(y);
    changed(*r);
    return int(s->x.size()) - 1;
}

void XrtDataAppendMany(Widget graph, const float* xy, const int* sets, int count, int* indices) {
    Record* r = find(graph);
    if (!r || !r->has_data || !xy || count <= 0) return;
    // Each set grows once by its new points (resizing grows at least
    // geometrically), then the points go into their places.
    std::vector<size_t> adds;
    for (int i = 0; i < count; ++i) {
        const int set = sets ? sets[i] : 0;
        if (set < 0) continue;
        if (set >= int(adds.size())) adds.resize(size_t(set) + 1);
        ++adds[size_t(set)];
    }
    if (adds.size() > r->sets.size()) r->sets.resize(adds.size());
    std::vector<size_t> next(adds.size());
    std::vector<double*> xs(adds.size()), ys(adds.size());
    for (size_t k = 0; k < adds.size(); ++k) {
        Set& s = r->sets[k];
        next[k] = s.x.size();
        s.x.resize(next[k] + adds[k]), s.y.resize(next[k] + adds[k]);
        xs[k] = s.x.data(), ys[k] = s.y.data();
    }
    for (int i = 0; i < count; ++i) {
        const int set = sets ? sets[i] : 0;
        // The caller may not want the points' indices.
        if (set < 0) {
            if (indices) indices[i] = -1;
            continue;
        }
        const size_t j = next[size_t(set)]++;
        xs[size_t(set)][j] = xy[2 * i];
        ys[size_t(set)][j] = xy[2 * i + 1];
        if (indices) indices[i] = int(j);
    }
    changed(*r);
}

int XrtDataMove(Widget graph, int set, int index, double x, double y) {
    Record* r = find(graph);
    Set* s = r ? set_of(*r, XRT_DATA, set) : nullptr;
    if (!s || index < 0 || index >= int(s->x.size())) return 0;
    s->x[index] = x, s->y[index] = y;
    changed(*r);
    return 1;
}

int XrtDataRemove(Widget graph, int set, int index) {
    Record* r = find(graph);
    Set* s = r ? set_of(*r, XRT_DATA, set) : nullptr;
    if (!s || index < 0 || index >= int(s->x.size())) return 0;
    s->x.erase(s->x.begin() + index), s->y.erase(s->y.begin() + index);
    changed(*r);
    return 1;
}

int XrtDataPointCount(Widget graph, int which, int set) {
    Record* r = find(graph);
    Set* s = r ? set_of(*r, which, set) : nullptr;
    return s ? int(s->x.size()) : 0;
}

int XrtDataGet(Widget graph, int which, int set, int index, double* x, double* y) {
    Record* r = find(graph);
    Set* s = r ? set_of(*r, which, set) : nullptr;
    if (!s || index < 0 || index >= int(s->x.size())) return 0;
    *x = s->x[index], *y = s->y[index];
    return 1;
}

void XrtDataSetArray(Widget graph, const float* x, const float* y, int count) {
    Record* r = find(graph);
    if (!r || count < 0) return;
    r->has_data2 = true;
    r->set2.x.assign(x, x + count);
    r->set2.y.assign(y, y + count);
    changed(*r);
}

double XrtHoleValue(void) {
    return kHole;
}

void XrtSetDataStyle(Widget graph, int which, int set, const XrtDataStyle* style) {
    Record* r = find(graph);
    if (!r || !style || set < 0) return;
    if (which == XRT_DATA && set >= int(r->sets.size())) r->sets.resize(size_t(set) + 1);
    Set* s = set_of(*r, which, set);
    if (!s) return;
    s->style.line_pattern = style->line_pattern;
    s->style.fill_pattern = style->fill_pattern;
    s->style.line_width = style->line_width;
    s->style.point_style = style->point_style;
    s->style.point_size = style->point_size;
    s->style.line_color = style->line_color ? style->line_color : "black";
    s->style.point_color = style->point_color ? style->point_color : "black";
    changed(*r);
}

void XrtSetSetLabel(Widget graph, int which, int set, const char* label) {
    Record* r = find(graph);
    if (!r) return;
    if (which == XRT_DATA && set >= int(r->sets.size()) && set >= 0)
        r->sets.resize(size_t(set) + 1);
    if (Set* s = set_of(*r, which, set)) {
        s->label = label ? label : "";
        changed(*r);
    }
}

const char* XrtGetSetLabel(Widget graph, int which, int set) {
    Record* r = find(graph);
    Set* s = r ? set_of(*r, which, set) : nullptr;
    return s ? s->label.c_str() : "";
}

void XrtSetSetShown(Widget graph, int set, int shown) {
    Record* r = find(graph);
    if (Set* s = r ? set_of(*r, XRT_DATA, set) : nullptr) {
        s->shown = shown != 0;
        changed(*r);
    }
}

void XrtSetXMarkerStyle(Widget graph, const XrtDataStyle* style) {
    Record* r = find(graph);
    if (!r || !style) return;
    r->marker.line_pattern = style->line_pattern;
    r->marker.line_width = style->line_width;
    r->marker.line_color = style->line_color ? style->line_color : "black";
    r->marker_styled = true;
    changed(*r);
}

void XrtSetColor(Widget graph, int which, int set, const char* c) {
    Record* r = find(graph);
    if (Set* s = r ? set_of(*r, which, set) : nullptr) {
        s->style.point_color = s->style.line_color = c ? c : "black";
        changed(*r);
    }
}

int XrtTextCreate(Widget graph, int set, int index, int anchor, int dx, int dy,
                  const char* const* lines, int count, const char* background, int border) {
    Record* r = find(graph);
    if (!r) return -1;
    Text t;
    t.set = set, t.index = index, t.anchor = anchor, t.dx = dx, t.dy = dy, t.border = border;
    for (int i = 0; i < count && lines && lines[i]; ++i) t.lines.emplace_back(lines[i]);
    t.background = background ? background : "";
    t.used = true;
    int id = -1;
    for (size_t i = 0; i < r->labels.size(); ++i)
        if (!r->labels[i].used) {
            id = int(i);
            break;
        }
    if (id < 0) {
        id = int(r->labels.size());
        r->labels.push_back(t);
    } else {
        r->labels[id] = t;
    }
    changed(*r);
    return id;
}

void XrtTextPlace(Widget graph, int id, int anchor, int dx, int dy) {
    Record* r = find(graph);
    if (!r || id < 0 || id >= int(r->labels.size()) || !r->labels[id].used) return;
    Text& t = r->labels[id];
    t.anchor = anchor, t.dx = dx, t.dy = dy;
    changed(*r);
}

void XrtTextDestroy(Widget graph, int id) {
    Record* r = find(graph);
    if (!r || id < 0 || id >= int(r->labels.size())) return;
    r->labels[id].used = false;
    changed(*r);
}

int XrtTextCount(Widget graph) {
    Record* r = find(graph);
    if (!r) return 0;
    return int(
        std::count_if(r->labels.begin(), r->labels.end(), [](const Text& t) { return t.used; }));
}

int XrtTextGet(Widget graph, int id, int* anchor, int* dx, int* dy, int* lines) {
    Record* r = find(graph);
    if (!r || id < 0 || id >= int(r->labels.size()) || !r->labels[id].used) return 0;
    const Text& t = r->labels[id];
    *anchor = t.anchor, *dx = t.dx, *dy = t.dy, *lines = int(t.lines.size());
    return 1;
}

const char* XrtTextLine(Widget graph, int id, int line) {
    Record* r = find(graph);
    if (!r || id < 0 || id >= int(r->labels.size()) || !r->labels[id].used) return "";
    const Text& t = r->labels[id];
    return line >= 0 && line < int(t.lines.size()) ? t.lines[line].c_str() : "";
}

void XrtAddPickCallback(Widget graph, XrtPickProc fn, void* client) {
    if (Record* r = find(graph); r && fn) r->picks.emplace_back(fn, client);
}

int XrtDataToPixel(Widget graph, double x, double y, int* px, int* py) {
    Record* r = find(graph);
    if (!r) return 0;
    layout(*r);
    *px = int(std::lround(px_of(*r, x)));
    *py = int(std::lround(py_of(*r, y)));
    return *px >= r->gl && *px <= r->gr && *py >= r->gt && *py <= r->gb;
}

int XrtPixelToData(Widget graph, int px, int py, double* x, double* y) {
    Record* r = find(graph);
    if (!r) return 0;
    layout(*r);
    double tx = r->sxmin + double(px - r->gl) / (r->gr - r->gl) * (r->sxmax - r->sxmin);
    double ty = r->symin + double(r->gb - py) / (r->gb - r->gt) * (r->symax - r->symin);
    *x = r->x.log ? std::pow(10, tx) : tx;
    *y = r->y.log ? std::pow(10, ty) : ty;
    return px >= r->gl && px <= r->gr && py >= r->gt && py <= r->gb;
}

void XrtGetAxisRange(Widget graph, double* xmin, double* xmax, double* ymin, double* ymax) {
    Record* r = find(graph);
    if (!r) return;
    layout(*r);
    auto back = [](const Axis& a, double v) { return a.log ? std::pow(10, v) : v; };
    *xmin = back(r->x, r->sxmin), *xmax = back(r->x, r->sxmax);
    *ymin = back(r->y, r->symin), *ymax = back(r->y, r->symax);
}

void XrtRedraw(Widget graph) {
    if (Record* r = find(graph)) paint(*r, true);
}

int XrtOutputXwd(Widget graph, FILE* file, char* error, size_t size) {
    auto fail = [&](const char* why) {
        if (error && size) std::snprintf(error, size, "%s", why);
        return -1;
    };
    Record* r = find(graph);
    if (!r) return fail("not a graph widget");
    if (!file) return fail("no file");
    if (!XtIsRealized(graph)) return fail("graph widget not realized");
    ensure_pixmap(*r);
    render(*r, r->pixmap);
    Display* d = XtDisplay(graph);
    XImage* im = XGetImage(d, r->pixmap, 0, 0, r->pw, r->ph, AllPlanes, ZPixmap);
    if (!im) return fail("cannot read the graph's pixels");
    Visual* v = DefaultVisualOfScreen(XtScreen(graph));
    const char name[] = "graph";
    std::string out;
    const uint32_t header = uint32_t(sz_XWDheader + sizeof name);
    uint32_t fields[25] = {header,
                           XWD_FILE_VERSION,
                           ZPixmap,
                           uint32_t(im->depth),
                           uint32_t(im->width),
                           uint32_t(im->height),
                           0,
                           uint32_t(im->byte_order),
                           uint32_t(im->bitmap_unit),
                           uint32_t(im->bitmap_bit_order),
                           uint32_t(im->bitmap_pad),
                           uint32_t(im->bits_per_pixel),
                           uint32_t(im->bytes_per_line),
                           uint32_t(v->c_class),
                           uint32_t(v->red_mask),
                           uint32_t(v->green_mask),
                           uint32_t(v->blue_mask),
                           uint32_t(v->bits_per_rgb),
                           uint32_t(v->map_entries),
                           0,
                           uint32_t(im->width),
                           uint32_t(im->height),
                           0,
                           0,
                           0};
    for (uint32_t f : fields) put32(out, f);
    out.append(name, sizeof name);
    bool ok = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    size_t bytes = size_t(im->bytes_per_line) * size_t(im->height);
    ok = ok && std::fwrite(im->data, 1, bytes, file) == bytes;
    XDestroyImage(im);
    if (!ok || std::fflush(file) != 0) return fail(std::strerror(errno));
    return 0;
}

namespace {

std::string ps_string(const std::string& s) {
    std::string out = "(";
    for (char c : s) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out + ")";
}

struct PsWriter {
    FILE* f;
    Record& r;
    double ox, oy, s;
    int model;
    bool ok = true;
    void put(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        if (std::vfprintf(f, fmt, ap) < 0) ok = false;
        va_end(ap);
    }
    double X(double px) const { return ox + px * s; }
    double Y(double py) const { return oy + (r.ph - py) * s; }
    void colour(const std::string& name, const char* fallback) {
        double c[3] = {0, 0, 0};
        if (!color_rgb(r, name, c)) color_rgb(r, fallback, c);
        if (model == 2)
            put("%.3f setgray\n", 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]);
        else
            put("%.3f %.3f %.3f setrgbcolor\n", c[0], c[1], c[2]);
    }
    void font(const char* name, const char* fallback, int size) {
        put("/%s findfont %d scalefont setfont\n", name && *name ? name : fallback, size);
    }
    void text(double px, double py, const std::string& t, int align) {
        put("%.2f %.2f moveto %s", X(px), Y(py), ps_string(t).c_str());
        if (align == 1) put(" dup stringwidth pop 2 div neg 0 rmoveto");
        if (align == 2) put(" dup stringwidth pop neg 0 rmoveto");
        put(" show\n");
    }
};

}  // namespace

int XrtOutputPostScript(Widget graph, FILE* file, const XrtPrintOptions* o) {
    Record* r = find(graph);
    if (!r && Xrt3dIsSurface(graph)) return Xrt3dOutputPostScript(graph, file, o);
    if (!r || !file || !o) return -1;
    layout(*r);
    const double unit = o->inches ? 72.0 : 72.0 / 2.54;
    double page_w = o->page_width * unit, page_h = o->page_height * unit;
    double lw = o->landscape ? page_h : page_w, lh = o->landscape ? page_w : page_h;
    double margin = o->margin * unit, ox = o->x_offset * unit, oy = o->y_offset * unit;
    double w = o->width * unit, h = o->height * unit;
    if (w <= 0 || h <= 0) {
        double aw = std::max(lw - margin - ox, 1.0), ah = std::max(lh - margin - oy, 1.0);
        double s = std::min(aw / r->pw, ah / r->ph);
        w = r->pw * s, h = r->ph * s;
    }
    double s = std::min(w / r->pw, h / r->ph);
    w = r->pw * s, h = r->ph * s;
    PsWriter ps{file, *r, ox, oy, s, o->color_model};
    // Bounding box in the page's own coordinates.
    double bx0 = ox, by0 = oy, bx1 = ox + w, by1 = oy + h;
    if (o->landscape) {
        double x0 = page_w - by1, x1 = page_w - by0;
        by0 = bx0, by1 = bx1, bx0 = x0, bx1 = x1;
    }
    ps.put("%%!PS-Adobe-3.0\n%%%%Creator: graph widget\n%%%%Pages: 1\n");
    ps.put("%%%%BoundingBox: %d %d %d %d\n", int(std::floor(bx0)), int(std::floor(by0)),
           int(std::ceil(bx1)), int(std::ceil(by1)));
    ps.put("%%%%Orientation: %s\n%%%%EndComments\n%%%%Page: 1 1\ngsave\n",
           o->landscape ? "Landscape" : "Portrait");
    if (o->landscape) ps.put("%.2f 0 translate 90 rotate\n", page_w);
    ps.put("0 setlinewidth\n");
    ps.colour(tget(*r, "xrtGraphBackgroundColor"), "white");
    ps.put("%.2f %.2f %.2f %.2f rectfill\n", ps.X(r->gl), ps.Y(r->gb), (r->gr - r->gl) * s,
           (r->gb - r->gt) * s);
    // Header, titles and axes.
    ps.colour(tget(*r, "xrtForegroundColor"), "black");
    ps.font(o->header_font, "Helvetica-Bold", o->header_size);
    double y = 8;
    for (const std::string& line : r->header) {
        y += o->header_size / s;
        ps.text(r->pw / 2.0, y, line, 1);
    }
    ps.font(o->axis_font, "Helvetica", o->axis_size);
    if (!tget(*r, "xrtXTitle").empty())
        ps.text((r->gl + r->gr) / 2.0, r->ph - 6, tget(*r, "xrtXTitle"), 1);
    if (!tget(*r, "xrtYTitle").empty()) ps.text(6, r->gt - 6, tget(*r, "xrtYTitle"), 0);
    for (double t : ticks(r->sxmin, r->sxmax, r->x.log)) {
        double x = r->gl + (t - r->sxmin) / (r->sxmax - r->sxmin) * (r->gr - r->gl);
        ps.put("%.2f %.2f moveto 0 %.2f rlineto stroke\n", ps.X(x), ps.Y(r->gb), -4 * s);
        ps.text(x, r->gb + 8 + o->axis_size / s, tick_text(t, r->x.log), 1);
    }
    for (double t : ticks(r->symin, r->symax, r->y.log)) {
        double yy = r->gb - (t - r->symin) / (r->symax - r->symin) * (r->gb - r->gt);
        ps.put("%.2f %.2f moveto %.2f 0 rlineto stroke\n", ps.X(r->gl), ps.Y(yy), -4 * s);
        ps.text(r->gl - 6, yy + 4, tick_text(t, r->y.log), 2);
    }
    ps.put("gsave %.2f %.2f %.2f %.2f rectclip\n", ps.X(r->gl), ps.Y(r->gb), (r->gr - r->gl) * s,
           (r->gb - r->gt) * s);
    if (r->has_data2 && !r->set2.x.empty()) {
        ps.colour(r->set2.style.point_color, "black");
        double slot = double(r->gr - r->gl) / double(r->set2.x.size());
        double bw = slot * 0.8 * std::clamp(iget(*r, "xrtBarClusterWidth", 100), 1, 100) / 100;
        double zero = py2_of(*r, std::max(0.0, r->sy2min));
        for (size_t i = 0; i < r->set2.x.size(); ++i) {
            double cx = px_of(*r, r->set2.x[i]), top = py2_of(*r, r->set2.y[i]);
            ps.put("%.2f %.2f %.2f %.2f rectfill\n", ps.X(cx - bw / 2), ps.Y(std::max(top, zero)),
                   bw * s, std::fabs(zero - top) * s);
        }
    }
    for (const Set& set : r->sets) {
        if (!set.shown || set.x.empty()) continue;
        std::vector<std::pair<double, double>> pts;
        for (size_t i = 0; i < set.x.size(); ++i)
            if (set.x[i] != kHole && set.y[i] != kHole)
                pts.emplace_back(ps.X(px_of(*r, set.x[i])), ps.Y(py_of(*r, set.y[i])));
        if (set.style.line_pattern >= 2 && pts.size() > 1) {
            ps.colour(set.style.line_color, "black");
            ps.put("%d setlinewidth newpath %.2f %.2f moveto\n", set.style.line_width, pts[0].first,
                   pts[0].second);
            for (size_t i = 1; i < pts.size(); ++i)
                ps.put("%.2f %.2f lineto\n", pts[i].first, pts[i].second);
            ps.put("stroke 0 setlinewidth\n");
        }
        if (set.style.point_style > 1) {
            ps.colour(set.style.point_color, "black");
            double half = std::max(set.style.point_size, 1) * s / 2;
            for (auto [px, py] : pts)
                ps.put("%.2f %.2f %.2f %.2f rectfill\n", px - half, py - half, 2 * half, 2 * half);
        }
    }
    ps.put("grestore\n");
    ps.colour(tget(*r, "xrtGraphForegroundColor"), "black");
    if (iget(*r, "xrtGraphBorder", 1) != 0)
        ps.put("%.2f %.2f %.2f %.2f rectstroke\n", ps.X(r->gl), ps.Y(r->gb), (r->gr - r->gl) * s,
               (r->gb - r->gt) * s);
    if (iget(*r, "xrtLegendShow", 0)) {
        ps.font(o->legend_font, "Helvetica", o->legend_size);
        double ly = r->gt + 14;
        for (const Set& set : r->sets) {
            if (set.label.empty()) continue;
            ps.text(r->gr + (r->has_data2 ? 78 : 30), ly, set.label, 0);
            ly += o->legend_size / s + 2;
        }
    }
    ps.put("grestore\nshowpage\n%%%%EOF\n");
    return ps.ok ? 0 : -1;
}

// ---- property editor ----

namespace {

struct Editor {
    Widget graph;
    Widget header, xtitle, ytitle, xmin, xmax, ymin, ymax, xdef, ydef, legend, background;
    // Window names for test drivers (WM_NAME_WINDOWS): each field "field:"
    // and its label, labels, toggles and buttons their text.
    std::vector<std::pair<Widget, std::string>> names;
};

bool naming_windows() {
    const char* v = std::getenv("WM_NAME_WINDOWS");
    return v && *v && std::strcmp(v, "0") != 0;
}

void name_windows(const Editor& e) {
    if (!naming_windows()) return;
    for (const auto& [w, name] : e.names)
        if (XtIsRealized(w)) XStoreName(XtDisplay(w), XtWindow(w), name.c_str());
}

Widget field(Editor& e, Widget parent, const char* label, const std::string& value) {
    Widget row = XtVaCreateManagedWidget("row", xmRowColumnWidgetClass, parent, XmNorientation,
                                         XmHORIZONTAL, nullptr);
    XmString s = XmStringCreateLocalized(const_cast<char*>(label));
    Widget l =
        XtVaCreateManagedWidget("label", xmLabelWidgetClass, row, XmNlabelString, s, nullptr);
    XmStringFree(s);
    Widget t =
        XtVaCreateManagedWidget("text", xmTextFieldWidgetClass, row, XmNcolumns, 24, nullptr);
    XmTextFieldSetString(t, const_cast<char*>(value.c_str()));
    e.names.emplace_back(l, label);
    e.names.emplace_back(t, std::string("field:") + label);
    return t;
}

Widget toggle(Editor& e, Widget parent, const char* label, bool on) {
    XmString s = XmStringCreateLocalized(const_cast<char*>(label));
    Widget t = XtVaCreateManagedWidget("toggle", xmToggleButtonWidgetClass, parent, XmNlabelString,
                                       s, XmNset, on ? XmSET : XmUNSET, nullptr);
    XmStringFree(s);
    e.names.emplace_back(t, label);
    return t;
}

std::string get(Widget t) {
    char* v = XmTextFieldGetString(t);
    std::string s = v ? v : "";
    XtFree(v);
    return s;
}

void editor_apply(Widget, XtPointer client, XtPointer) {
    auto* e = static_cast<Editor*>(client);
    Record* r = find(e->graph);
    if (!r) return;
    std::vector<std::string> lines;
    std::string h = get(e->header);
    for (size_t at = 0;;) {
        size_t nl = h.find('|', at);
        lines.push_back(h.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    r->header = h.empty() ? std::vector<std::string>{} : lines;
    r->texts["xrtXTitle"] = get(e->xtitle);
    r->texts["xrtYTitle"] = get(e->ytitle);
    bool xd = XmToggleButtonGetState(e->xdef), yd = XmToggleButtonGetState(e->ydef);
    r->x.min_default = r->x.max_default = xd;
    r->y.min_default = r->y.max_default = yd;
    if (!xd) r->x.min = std::atof(get(e->xmin).c_str()), r->x.max = std::atof(get(e->xmax).c_str());
    if (!yd) r->y.min = std::atof(get(e->ymin).c_str()), r->y.max = std::atof(get(e->ymax).c_str());
    r->ints["xrtLegendShow"] = XmToggleButtonGetState(e->legend);
    std::string bg = get(e->background);
    if (!bg.empty()) r->texts["xrtGraphBackgroundColor"] = bg;
    paint(*r, true);
}

void editor_close(Widget, XtPointer client, XtPointer) {
    auto* e = static_cast<Editor*>(client);
    if (Record* r = find(e->graph); r && r->editor) XtPopdown(r->editor);
}

void editor_free(Widget, XtPointer client, XtPointer) {
    delete static_cast<Editor*>(client);
}

Widget button(Editor& e, Widget parent, const char* label, XtCallbackProc fn) {
    XmString s = XmStringCreateLocalized(const_cast<char*>(label));
    Widget b =
        XtVaCreateManagedWidget(label, xmPushButtonWidgetClass, parent, XmNlabelString, s, nullptr);
    XmStringFree(s);
    XtAddCallback(b, XmNactivateCallback, fn, &e);
    e.names.emplace_back(b, label);
    return b;
}

}  // namespace

void XrtEnablePropertyEditor(Widget graph, const char* title) {
    if (Record* r = find(graph)) r->editor_title = title ? title : "";
}

Widget XrtShowPropertyEditor(Widget graph) {
    Record* r = find(graph);
    if (!r || r->editor_title.empty()) return nullptr;
    layout(*r);
    if (r->editor) XtDestroyWidget(r->editor);
    Widget shell = XtVaCreatePopupShell(r->editor_title.c_str(), topLevelShellWidgetClass, graph,
                                        XmNtitle, r->editor_title.c_str(), nullptr);
    r->editor = shell;
    auto* e = new Editor{};
    e->graph = graph;
    XtAddCallback(shell, XmNdestroyCallback, editor_free, e);
    Widget box = XtVaCreateManagedWidget("editor", xmRowColumnWidgetClass, shell, nullptr);
    std::string header;
    for (size_t i = 0; i < r->header.size(); ++i) header += (i ? "|" : "") + r->header[i];
    auto num = [](double v) {
        char b[32];
        std::snprintf(b, sizeof b, "%g", v);
        return std::string(b);
    };
    e->header = field(*e, box, "Header:", header);
    e->xtitle = field(*e, box, "X Title:", tget(*r, "xrtXTitle"));
    e->ytitle = field(*e, box, "Y Title:", tget(*r, "xrtYTitle"));
    e->xmin = field(*e, box, "X Min:", num(r->x.log ? std::pow(10, r->sxmin) : r->sxmin));
    e->xmax = field(*e, box, "X Max:", num(r->x.log ? std::pow(10, r->sxmax) : r->sxmax));
    e->xdef = toggle(*e, box, "X Use Default", r->x.min_default && r->x.max_default);
    e->ymin = field(*e, box, "Y Min:", num(r->y.log ? std::pow(10, r->symin) : r->symin));
    e->ymax = field(*e, box, "Y Max:", num(r->y.log ? std::pow(10, r->symax) : r->symax));
    e->ydef = toggle(*e, box, "Y Use Default", r->y.min_default && r->y.max_default);
    e->legend = toggle(*e, box, "Show Legend", iget(*r, "xrtLegendShow", 0) != 0);
    e->background = field(*e, box, "Background:", tget(*r, "xrtGraphBackgroundColor"));
    Widget row = XtVaCreateManagedWidget("buttons", xmRowColumnWidgetClass, box, XmNorientation,
                                         XmHORIZONTAL, nullptr);
    button(*e, row, "Apply", editor_apply);
    button(*e, row, "Close", editor_close);
    XtPopup(shell, XtGrabNone);
    name_windows(*e);
    return shell;
}

}  // extern "C"
