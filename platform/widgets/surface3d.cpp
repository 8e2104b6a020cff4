// The 3D surface widget: a drawing area whose pictures are made by one
// renderer for the window (through a pixmap) and for PostScript.
#include <X11/Xlib.h>
#include <Xm/DrawingA.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ct_platform/surface3d_widget.h"
#include "ct_platform/table_model.h"

namespace {

// Draws the values of a table model as a shaded surface or as bars, in an X window or as
// PostScript. Per-widget state sits in a record found by widget; setters change the record and
// then ask for a redraw, which is held back while repainting is off. A redraw works out the value
// range and the geometry afresh from the record and passes shapes, back to front, to a painter
// that knows its output. The query calls use the same range and geometry functions, so their
// answers match the picture. Xrt3dCreateSurface has to come first, because the other calls do
// nothing useful for a widget without a record.
constexpr int kMargin = 10;
constexpr int kLegendWidth = 110;

// Eleven zone colours from blue to red.
constexpr unsigned long kPalette[11] = {0x0000c0, 0x0040ff, 0x0090ff, 0x00d0e0, 0x00c080, 0x40d040,
                                        0xa0e000, 0xf0f000, 0xffb000, 0xff6000, 0xe00000};

struct Record {
    Widget w = nullptr;
    // Not owned. Destroying the widget calls RemoveListener on it, so a model that goes away
    // earlier must first be replaced through Xrt3dSetModel.
    table::DataModel* model = nullptr;
    // The number AddListener returned, or 0 when nothing is registered; removal is skipped for 0.
    int listener = 0;
    // The keys here and in the two maps below are the full set of names the setters accept, so a
    // new resource must get a default here before it can be set.
    std::map<std::string, int> ints = {
        {"xrt3dDrawMesh", 1},       {"xrt3dDrawShaded", 1},  {"xrt3dDrawContours", 0},
        {"xrt3dDrawZones", 0},      {"xrt3dZoneMethod", 0},  {"xrt3dType", 0},
        {"xrt3dLegendShow", 1},     {"xrt3dDistnMethod", 0}, {"xrt3dNumDistnLevels", 11},
        {"xrt3dXAxisShow", 1},      {"xrt3dYAxisShow", 1},   {"xrt3dZMinUseDefault", 1},
        {"xrt3dZMaxUseDefault", 1},
    };
    std::map<std::string, double> floats = {{"xrt3dZMin", 0}, {"xrt3dZMax", 1}, {"xrt3dYScale", 1}};
    std::map<std::string, std::string> texts = {
        {"xrt3dHeaderFont", ""}, {"xrt3dFooterFont", ""}, {"xrt3dLegendFont", ""}};
    std::vector<std::string> header, footer;
    // Kept sorted in ascending order, and used only when the distribution method asks for a table
    // and this is not empty.
    std::vector<double> table;
    bool repaint = true;
    // Set when a redraw was asked for while repaint was off; Xrt3dSetRepaint pays it back with a
    // single draw.
    bool held = false;
    // The picture is built here and then copied to the window. pw and ph are the size it was made
    // with, so that a resize is noticed.
    Pixmap pixmap = None;
    int pw = 0, ph = 0;
    GC gc = nullptr;
    // Loaded fonts by font name. A null entry records a failed load, which keeps the server from
    // being asked again at each draw.
    std::map<std::string, XFontStruct*> fonts;
    // Server pixel by 0xRRGGBB colour, so a colour is allocated once per widget and not once per
    // polygon.
    std::map<unsigned long, unsigned long> pixels;
};

// Map nodes do not move when other entries come or go, so a Record reference stays good until its
// own widget's entry is erased.
std::map<Widget, Record>& records() {
    static std::map<Widget, Record> all;
    return all;
}

Record* find(Widget w) {
    auto it = records().find(w);
    return it == records().end() ? nullptr : &it->second;
}

// An unknown name reads as 0, so a misspelt name in this file looks like a switched-off option and
// gives no error.
int iget(const Record& r, const char* name) {
    auto it = r.ints.find(name);
    return it == r.ints.end() ? 0 : it->second;
}

double fget(const Record& r, const char* name) {
    auto it = r.floats.find(name);
    return it == r.floats.end() ? 0 : it->second;
}

// The drawn range and levels.
struct Scale {
    double zmin = 0, zmax = 1;
    std::vector<double> levels;
};

// Scans the whole model at each call and caches nothing, so the result follows the current values.
// A level is the upper bound of its zone. With values 2, 5 and 10, default limits and four levels,
// the range is 2 to 10 and the levels are 4, 6, 8 and 10.
Scale scale_of(const Record& r) {
    Scale s;
    double lo = 0, hi = 0;
    bool any = false;
    if (r.model)
        for (int i = 0; i < r.model->Rows(); ++i)
            for (int j = 0; j < r.model->Columns(); ++j) {
                double v = r.model->Value(i, j);
                // NaN and infinity would spoil the minimum and maximum, so such cells take no part
                // in the range.
                if (!std::isfinite(v)) continue;
                lo = any ? std::min(lo, v) : v;
                hi = any ? std::max(hi, v) : v;
                any = true;
            }
    s.zmin = iget(r, "xrt3dZMinUseDefault") ? lo : fget(r, "xrt3dZMin");
    s.zmax = iget(r, "xrt3dZMaxUseDefault") ? hi : fget(r, "xrt3dZMax");
    // An empty or reversed range is widened by 1, so a flat table of 5s gets 5 to 6. The
    // projection and the lighting both divide by this difference.
    if (!(s.zmax > s.zmin)) s.zmax = s.zmin + 1;
    // Table levels are taken as given: they are not fitted to the range, and the requested number
    // of levels is ignored.
    if (iget(r, "xrt3dDistnMethod") == XRT3D_DISTN_TABLE && !r.table.empty()) {
        s.levels = r.table;
    } else {
        // At least one level keeps the division below valid and gives zone_of an index to return.
        int n = std::clamp(iget(r, "xrt3dNumDistnLevels"), 1, 100);
        for (int k = 1; k <= n; ++k) s.levels.push_back(s.zmin + k * (s.zmax - s.zmin) / n);
    }
    return s;
}

// Picks the first level not below z, which needs ascending levels. With levels 4, 6, 8 and 10, z =
// 6 falls in zone 1, 6.5 in zone 2, and 12, above them all, in the last zone 3.
int zone_of(const Scale& s, double z) {
    for (size_t k = 0; k < s.levels.size(); ++k)
        if (z <= s.levels[k]) return int(k);
    return int(s.levels.size()) - 1;
}

// Spreads the zones over the whole palette, whatever their number. Four zones take entries 0, 3, 6
// and 10; eleven take one entry each; with more, some neighbours share a colour. A single zone is
// handled first because the formula would divide by zero.
unsigned long zone_colour(const Scale& s, int k) {
    const int n = int(s.levels.size());
    if (n <= 1) return kPalette[10];
    return kPalette[std::clamp(k, 0, n - 1) * 10 / (n - 1)];
}

// Blends each 8-bit channel on its own: t = 0 gives a and t = 1 gives b.
unsigned long mix(unsigned long a, unsigned long b, double t) {
    auto ch = [&](int shift) {
        double x = ((a >> shift) & 255) * (1 - t) + ((b >> shift) & 255) * t;
        return (unsigned long)std::clamp(int(std::lround(x)), 0, 255) << shift;
    };
    return ch(16) | ch(8) | ch(0);
}

// Blends from black, so f is the share of brightness kept: 0xc8c8c8 at 0.7 has channels of 200 *
// 0.7 = 140 and becomes 0x8c8c8c.
unsigned long darken(unsigned long c, double f) {
    return mix(0, c, std::clamp(f, 0.0, 1.0));
}

// Geometry of one picture of pw x ph pixels.
struct Frame {
    int ax = 0, ay = 0, aw = 1, ah = 1;  // the plot area
    double s = 1, x0 = 0, y0 = 0;        // pixel = x0 + s x', y0 + s y'
    int rows = 0, cols = 0;
    double yscale = 1;
};

struct Fonts {
    // These heights stand in for measured fonts while the widget is not realized.
    int header_h = 14, footer_h = 14, legend_h = 14;
};

// Fits the projected box into what margins, titles and legend leave over. For 400 x 300 pixels
// with a legend and no titles, the plot area is 270 x 280; at a y scale of 1 the box is 1.732 wide
// and 1.8 high, so the height limits the scale to about 155.6.
Frame frame_of(const Record& r, int pw, int ph, const Fonts& f) {
    Frame fr;
    fr.rows = r.model ? r.model->Rows() : 0;
    fr.cols = r.model ? r.model->Columns() : 0;
    // Zero or a negative scale is drawn as 1, while the stored value stays as it was set.
    fr.yscale = fget(r, "xrt3dYScale") > 0 ? fget(r, "xrt3dYScale") : 1;
    fr.ax = kMargin;
    fr.ay = kMargin + int(r.header.size()) * f.header_h;
    int right = pw - kMargin - (iget(r, "xrt3dLegendShow") ? kLegendWidth : 0);
    int bottom = ph - kMargin - int(r.footer.size()) * f.footer_h;
    // A widget smaller than its margins still gets a one-pixel area, which keeps the scale
    // positive.
    fr.aw = std::max(right - fr.ax, 1);
    fr.ah = std::max(bottom - fr.ay, 1);
    // The extremes of the projection: the left corner is u = 0, v = yscale, the right one u = 1, v
    // = 0, the top is the back corner at full height and the bottom the front corner on the floor.
    // They must change together with the factors in project().
    const double xmin = -0.866 * fr.yscale, xmax = 0.866;
    const double ymin = -0.8, ymax = 0.5 * (1 + fr.yscale);
    fr.s = std::min(fr.aw / (xmax - xmin), fr.ah / (ymax - ymin));
    // Centres the box along the axis that has room to spare; subtracting s * xmin puts the left
    // corner, not the origin, at the start.
    fr.x0 = fr.ax + (fr.aw - fr.s * (xmax - xmin)) / 2 - fr.s * xmin;
    fr.y0 = fr.ay + (fr.ah - fr.s * (ymax - ymin)) / 2 - fr.s * ymin;
    return fr;
}

struct P {
    double x, y;
};

// Oblique view with y growing downwards: u runs right and down, v left and down, and z lifts the
// point. Values outside the range are held at the floor or the top, so a z limit narrower than the
// data flattens the peaks and does not let them leave the plot area.
P project(const Frame& fr, const Scale& sc, double u, double v, double z) {
    double w = std::clamp((z - sc.zmin) / (sc.zmax - sc.zmin), 0.0, 1.0);
    return {fr.x0 + fr.s * 0.866 * (u - v), fr.y0 + fr.s * (0.5 * (u + v) - 0.8 * w)};
}

// Turns grid indexes, fractions included, into u and v: with 5 columns, column 2 is at u = 0.5. A
// single row or column divides by 1 and not by 0.
P cell_point(const Frame& fr, const Scale& sc, double i, double j, double z) {
    double u = j / std::max(fr.cols - 1, 1);
    double v = i / std::max(fr.rows - 1, 1) * fr.yscale;
    return project(fr, sc, u, v, z);
}

// What the renderer draws with.
class Painter {
  public:
    virtual ~Painter() = default;
    // Coordinates are pixels with y growing downwards; a painter for another system converts them
    // itself.
    virtual void fill(const std::vector<P>& poly, unsigned long rgb) = 0;
    virtual void line(const std::vector<P>& poly, unsigned long rgb, bool closed) = 0;
    // x and y are the top left corner.
    virtual void rect(double x, double y, double w, double h, unsigned long rgb) = 0;
    // align: 0 left, 1 centre.
    virtual void text(double x, double y, const std::string& t, int which, int align) = 0;
};

// Cuts the quad's outline at each level and joins the cuts in pairs. Corners must be in order
// around the quad, since entry e and the next one are taken as an edge. On an edge from 2 to 6,
// level 5 is crossed at t = 0.75.
void contour_segments(Painter& p, const Scale& sc, const double q[4], const P corners[4]) {
    for (double level : sc.levels) {
        std::vector<P> cross;
        for (int e = 0; e < 4; ++e) {
            double a = q[e], b = q[(e + 1) % 4];
            // A corner exactly on the level counts as above it. That way a trip round the four
            // corners changes side an even number of times, and the cuts always pair up.
            if ((a < level) == (b < level) || a == b) continue;
            double t = (level - a) / (b - a);
            const P& pa = corners[e];
            const P& pb = corners[(e + 1) % 4];
            cross.push_back({pa.x + (pb.x - pa.x) * t, pa.y + (pb.y - pa.y) * t});
        }
        for (size_t k = 0; k + 1 < cross.size(); k += 2) p.line({cross[k], cross[k + 1]}, 0, false);
    }
}

void render(const Record& r, Painter& p, int pw, int ph, const Fonts& f) {
    // The pixmap still holds the previous picture, so the background has to be painted first.
    p.rect(0, 0, pw, ph, 0xffffff);
    const Scale sc = scale_of(r);
    const Frame fr = frame_of(r, pw, ph, f);
    // Text is placed by its baseline: with 14-pixel lines the first header line sits at y = 10 +
    // 14 - 3 = 21.
    for (size_t k = 0; k < r.header.size(); ++k)
        p.text(pw / 2.0, kMargin + (k + 1) * f.header_h - 3, r.header[k], 0, 1);
    for (size_t k = 0; k < r.footer.size(); ++k)
        p.text(pw / 2.0, ph - kMargin - (r.footer.size() - 1 - k) * f.footer_h - 3, r.footer[k], 1,
               1);
    if (iget(r, "xrt3dLegendShow")) {
        const int n = int(sc.levels.size());
        for (int k = 0; k < n; ++k) {
            int x, y, w, h;
            // The return value can be ignored because the legend is shown and k is in range, so
            // all four values are set. The swatch is placed by the widget's own size, so pw and ph
            // must be that size as well.
            Xrt3dLegendSwatch(r.w, k, &x, &y, &w, &h);
            p.rect(x, y, w, h, zone_colour(sc, k));
            char buf[64];
            std::snprintf(buf, sizeof buf, "%g", sc.levels[k]);
            p.text(x + w + 6, y + h - 2, buf, 2, 0);
        }
    }
    // Without cells the titles and the legend are still drawn.
    if (fr.rows < 1 || fr.cols < 1) return;
    const bool zones = iget(r, "xrt3dDrawZones"), shaded = iget(r, "xrt3dDrawShaded");
    const bool mesh = iget(r, "xrt3dDrawMesh"), contours = iget(r, "xrt3dDrawContours");
    const bool smooth = iget(r, "xrt3dZoneMethod") == XRT3D_ZONE_SMOOTH;
    // Cells that are not finite are drawn on the floor, which keeps NaN out of the coordinates.
    auto value = [&](int i, int j) {
        double v = r.model->Value(i, j);
        return std::isfinite(v) ? v : sc.zmin;
    };
    auto colour_of = [&](double z, double light) {
        unsigned long c = 0xc8c8c8;
        if (zones) {
            int k = zone_of(sc, z);
            c = zone_colour(sc, k);
            // Smooth zones move at most halfway towards the next colour: in a zone from 4 to 6, z
            // = 5 takes a quarter of it. The top zone has no next colour and stays plain.
            if (smooth && k + 1 < int(sc.levels.size())) {
                double lo = k == 0 ? sc.zmin : sc.levels[k - 1], hi = sc.levels[k];
                double t = hi > lo ? std::clamp((z - lo) / (hi - lo), 0.0, 1.0) : 0;
                c = mix(c, zone_colour(sc, k + 1), t * 0.5);
            }
        }
        // Zone colours stand as they are; shading tints the plain surface.
        return shaded && !zones ? darken(c, light) : c;
    };
    const double zr = sc.zmax - sc.zmin;
    if (iget(r, "xrt3dType") == XRT3D_TYPE_BAR) {
        // Back to front: increasing row + column.
        for (int d = 0; d <= fr.rows + fr.cols - 2; ++d)
            for (int i = std::max(0, d - fr.cols + 1); i <= std::min(d, fr.rows - 1); ++i) {
                // The cells with i + j = d lie equally deep in the view. For 2 rows and 3 columns,
                // d = 2 visits (0, 2) and (1, 1).
                int j = d - i;
                double z = value(i, j);
                // A bar fills the middle 80 percent of its cell, leaving gaps: column 2 of 5 runs
                // from u = 0.42 to 0.58.
                double u0 = (j + 0.1) / fr.cols, u1 = (j + 0.9) / fr.cols;
                double v0 = (i + 0.1) / fr.rows * fr.yscale, v1 = (i + 0.9) / fr.rows * fr.yscale;
                P t00 = project(fr, sc, u0, v0, z), t10 = project(fr, sc, u1, v0, z);
                P t11 = project(fr, sc, u1, v1, z), t01 = project(fr, sc, u0, v1, z);
                // The sides go down to the floor. The fourth bottom corner is hidden behind the
                // bar and is not needed.
                P b10 = project(fr, sc, u1, v0, sc.zmin), b11 = project(fr, sc, u1, v1, sc.zmin);
                P b01 = project(fr, sc, u0, v1, sc.zmin);
                unsigned long c = colour_of(z, 1.0);
                // The two sides that face the viewer get fixed shades, darker than the top, so a
                // bar keeps its shape even when shading is off.
                p.fill({t01, t11, b11, b01}, darken(c, 0.7));
                p.fill({t10, t11, b11, b10}, darken(c, 0.85));
                p.fill({t00, t10, t11, t01}, c);
                if (mesh) {
                    p.line({t00, t10, t11, t01}, 0, true);
                    p.line({t01, b01, b11, b10, t10}, 0, false);
                    p.line({t11, b11}, 0, false);
                }
            }
        return;
    }
    // Quads need two rows and two columns.
    if (fr.rows < 2 || fr.cols < 2) {
        // One row or column: a line.
        std::vector<P> pts;
        for (int i = 0; i < fr.rows; ++i)
            for (int j = 0; j < fr.cols; ++j) pts.push_back(cell_point(fr, sc, i, j, value(i, j)));
        p.line(pts, 0, false);
        return;
    }
    for (int d = 0; d <= fr.rows + fr.cols - 4; ++d)
        for (int i = std::max(0, d - (fr.cols - 2)); i <= std::min(d, fr.rows - 2); ++i) {
            // (i, j) is the back corner of a quad. There is one quad fewer than cells each way,
            // hence the smaller bounds above.
            int j = d - i;
            // The corners go round the quad, in the order the outline and the contour search need.
            const double q[4] = {value(i, j), value(i, j + 1), value(i + 1, j + 1),
                                 value(i + 1, j)};
            const P c[4] = {cell_point(fr, sc, i, j, q[0]), cell_point(fr, sc, i, j + 1, q[1]),
                            cell_point(fr, sc, i + 1, j + 1, q[2]),
                            cell_point(fr, sc, i + 1, j, q[3])};
            // Light from the upper left: the slope along the rows and columns.
            double gu = ((q[1] + q[2]) - (q[0] + q[3])) / (2 * zr) * (fr.cols - 1);
            // gu and gv are slopes relative to the drawn box. On a flat quad both are 0 and the
            // light is 1; with gu = -2 and gv = 0 the clamped term is 0 and the light drops to its
            // minimum of 0.55.
            double gv = ((q[3] + q[2]) - (q[0] + q[1])) / (2 * zr) * (fr.rows - 1) / fr.yscale;
            double nz = 1 / std::sqrt(1 + gu * gu + gv * gv);
            double light = 0.55 + 0.45 * std::clamp(nz * (1 + 0.5 * gu + 0.5 * gv), 0.0, 1.0);
            double mean = (q[0] + q[1] + q[2] + q[3]) / 4;
            double peak = std::max({q[0], q[1], q[2], q[3]});
            // A quad takes the zone of its highest corner so that a peak shows its zone.
            p.fill({c[0], c[1], c[2], c[3]}, colour_of(smooth ? mean : peak, light));
            // Contours and mesh go on top of their own quad at once, so nearer quads drawn later
            // can cover them.
            if (contours) contour_segments(p, sc, q, c);
            if (mesh) p.line({c[0], c[1], c[2], c[3]}, 0, true);
        }
}

// Drawing into an X drawable.
class XPainter : public Painter {
  public:
    // Drawing needs the record's GC to exist already; asking for fonts does not, which lets
    // x_fonts pass None as the drawable.
    XPainter(Record& r, Drawable d) : r_(r), d_(d), dpy_(XtDisplay(r.w)) {}
    void fill(const std::vector<P>& poly, unsigned long rgb) override {
        auto pts = points(poly);
        XSetForeground(dpy_, r_.gc, pixel(rgb));
        // Complex promises the server nothing about the shape, as a projected quad may be concave
        // or cross itself.
        XFillPolygon(dpy_, d_, r_.gc, pts.data(), int(pts.size()), Complex, CoordModeOrigin);
    }
    void line(const std::vector<P>& poly, unsigned long rgb, bool closed) override {
        auto pts = points(poly);
        if (closed && !pts.empty()) pts.push_back(pts.front());
        XSetForeground(dpy_, r_.gc, pixel(rgb));
        XDrawLines(dpy_, d_, r_.gc, pts.data(), int(pts.size()), CoordModeOrigin);
    }
    void rect(double x, double y, double w, double h, unsigned long rgb) override {
        XSetForeground(dpy_, r_.gc, pixel(rgb));
        XFillRectangle(dpy_, d_, r_.gc, int(x), int(y), unsigned(w), unsigned(h));
    }
    void text(double x, double y, const std::string& t, int which, int align) override {
        XFontStruct* fs = font(which);
        if (!fs) return;
        XSetFont(dpy_, r_.gc, fs->fid);
        XSetForeground(dpy_, r_.gc, pixel(0));
        int w = XTextWidth(fs, t.c_str(), int(t.size()));
        XDrawString(dpy_, d_, r_.gc, int(align == 1 ? x - w / 2.0 : x), int(y), t.c_str(),
                    int(t.size()));
    }
    // Falls back to "fixed" when no name is set or the named font will not load. The result is
    // cached under the requested name, so setting another name loads a new font and keeps the old
    // one until the widget is destroyed.
    XFontStruct* font(int which) {
        static const char* const keys[] = {"xrt3dHeaderFont", "xrt3dFooterFont", "xrt3dLegendFont"};
        const std::string& name = r_.texts[keys[which]];
        auto it = r_.fonts.find(name);
        if (it != r_.fonts.end()) return it->second;
        XFontStruct* fs = name.empty() ? nullptr : XLoadQueryFont(dpy_, name.c_str());
        if (!fs) fs = XLoadQueryFont(dpy_, "fixed");
        r_.fonts[name] = fs;
        return fs;
    }

  private:
    // X points are 16-bit; clamping before the cast keeps far-off coordinates from wrapping round
    // to the other side.
    std::vector<XPoint> points(const std::vector<P>& poly) {
        std::vector<XPoint> pts;
        for (const P& q : poly)
            pts.push_back({short(std::lround(std::clamp(q.x, -30000.0, 30000.0))),
                           short(std::lround(std::clamp(q.y, -30000.0, 30000.0)))});
        return pts;
    }
    unsigned long pixel(unsigned long rgb) {
        auto it = r_.pixels.find(rgb);
        if (it != r_.pixels.end()) return it->second;
        XColor c{};
        // Multiplying by 257 stretches 8 bits to 16 evenly: 0xff becomes 0xffff and 0x80 becomes
        // 0x8080.
        c.red = (unsigned short)(((rgb >> 16) & 255) * 257);
        c.green = (unsigned short)(((rgb >> 8) & 255) * 257);
        c.blue = (unsigned short)((rgb & 255) * 257);
        Colormap cmap = DefaultColormapOfScreen(XtScreen(r_.w));
        // When the colormap has no room the colour becomes black, and that answer is cached too.
        unsigned long px =
            XAllocColor(dpy_, cmap, &c) ? c.pixel : BlackPixelOfScreen(XtScreen(r_.w));
        r_.pixels[rgb] = px;
        return px;
    }
    Record& r_;
    Drawable d_;
    Display* dpy_;
};

Fonts x_fonts(Record& r) {
    Fonts f;
    XPainter p(r, None);
    auto h = [](XFontStruct* fs) { return fs ? fs->ascent + fs->descent + 2 : 14; };
    f.header_h = h(p.font(0));
    f.footer_h = h(p.font(1));
    f.legend_h = h(p.font(2));
    return f;
}

// Renders the complete picture off screen and copies it in one step, so the window does not show
// it half drawn. It ignores the repaint flag; request() is the place that respects it.
void draw(Record& r) {
    if (!XtIsRealized(r.w)) return;
    Display* d = XtDisplay(r.w);
    Dimension w = 0, h = 0;
    XtVaGetValues(r.w, XmNwidth, &w, XmNheight, &h, nullptr);
    // X refuses a pixmap of zero width or height.
    w = std::max<Dimension>(w, 1), h = std::max<Dimension>(h, 1);
    if (!r.gc) r.gc = XCreateGC(d, XtWindow(r.w), 0, nullptr);
    if (r.pixmap == None || r.pw != w || r.ph != h) {
        if (r.pixmap != None) XFreePixmap(d, r.pixmap);
        r.pixmap = XCreatePixmap(d, XtWindow(r.w), w, h, DefaultDepthOfScreen(XtScreen(r.w)));
        r.pw = w, r.ph = h;
    }
    XPainter p(r, r.pixmap);
    render(r, p, w, h, x_fonts(r));
    XCopyArea(d, r.pixmap, XtWindow(r.w), r.gc, 0, 0, w, h, 0, 0);
}

bool viewable(Widget w) {
    if (!XtIsRealized(w)) return false;
    XWindowAttributes a;
    return XGetWindowAttributes(XtDisplay(w), XtWindow(w), &a) && a.map_state == IsViewable;
}

// A window that cannot be seen is skipped without a note: the Expose event that comes when it
// appears draws from the record as it is by then.
void request(Record& r) {
    if (!r.repaint) {
        r.held = true;
        return;
    }
    if (viewable(r.w)) draw(r);
}

// Serves both expose and resize, and draws even while repainting is held, so an uncovered window
// does not stay blank.
void expose_cb(Widget w, XtPointer, XtPointer) {
    if (Record* r = find(w)) draw(*r);
}

void destroy_cb(Widget w, XtPointer, XtPointer) {
    Record* r = find(w);
    if (!r) return;
    // The listener goes first, so that the model no longer calls back for this widget.
    if (r->model && r->listener) r->model->RemoveListener(r->listener);
    Display* d = XtDisplay(w);
    if (r->pixmap != None) XFreePixmap(d, r->pixmap);
    if (r->gc) XFreeGC(d, r->gc);
    std::vector<XFontStruct*> done;
    for (auto& [name, fs] : r->fonts)
        if (fs && std::find(done.begin(), done.end(), fs) == done.end()) {
            done.push_back(fs);
            XFreeFont(d, fs);
        }
    // Must be last, since r points into the entry being erased.
    records().erase(w);
}

// PostScript output.
class PsPainter : public Painter {
  public:
    PsPainter(std::FILE* f, double ox, double oy, double s, int ph, int model)
        : f_(f), ox_(ox), oy_(oy), s_(s), ph_(ph), model_(model) {}
    void fill(const std::vector<P>& poly, unsigned long rgb) override {
        path(poly, true);
        colour(rgb);
        put("fill\n");
    }
    void line(const std::vector<P>& poly, unsigned long rgb, bool closed) override {
        path(poly, closed);
        colour(rgb);
        put("stroke\n");
    }
    void rect(double x, double y, double w, double h, unsigned long rgb) override {
        colour(rgb);
        // rectfill starts from the lower left corner, which in pixel terms is y + h.
        put("%.2f %.2f %.2f %.2f rectfill\n", X(x), Y(y + h), w * s_, h * s_);
    }
    void text(double x, double y, const std::string& t, int which, int align) override {
        colour(0);
        // The printer's own fonts are used at fixed point sizes, so text does not grow or shrink
        // with the picture's scale.
        put("/%s findfont %d scalefont setfont\n", which == 0 ? "Helvetica-Bold" : "Helvetica",
            which == 2 ? 9 : 10);
        std::string e = "(";
        for (char c : t) {
            // Parentheses and backslashes would end or change a PostScript string, so "a(b)" is
            // written as a\(b\).
            if (c == '(' || c == ')' || c == '\\') e += '\\';
            e += c;
        }
        e += ")";
        put("%.2f %.2f moveto %s", X(x), Y(y), e.c_str());
        // The text's width is known only to the PostScript interpreter, so the shift by half of it
        // is worked out there.
        if (align == 1) put(" dup stringwidth pop 2 div neg 0 rmoveto");
        put(" show\n");
    }
    // Stays false after the first failed write, so the caller can check once at the end.
    bool ok = true;

    void put(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        if (std::vfprintf(f_, fmt, ap) < 0) ok = false;
        va_end(ap);
    }

  private:
    double X(double x) const { return ox_ + x * s_; }
    // PostScript's y grows upwards. With ph = 300, s = 0.5 and oy = 36, pixel row 0 lands at 186
    // and row 300 at 36.
    double Y(double y) const { return oy_ + (ph_ - y) * s_; }
    void path(const std::vector<P>& poly, bool closed) {
        for (size_t k = 0; k < poly.size(); ++k)
            put("%.2f %.2f %s\n", X(poly[k].x), Y(poly[k].y), k ? "lineto" : "moveto");
        if (closed) put("closepath\n");
    }
    void colour(unsigned long rgb) {
        double r = ((rgb >> 16) & 255) / 255.0, g = ((rgb >> 8) & 255) / 255.0,
               b = (rgb & 255) / 255.0;
        // Model 2 prints grey by perceived brightness: pure red becomes 0.299.
        if (model_ == 2)
            put("%.3f setgray\n", 0.299 * r + 0.587 * g + 0.114 * b);
        else
            put("%.3f %.3f %.3f setrgbcolor\n", r, g, b);
    }
    std::FILE* f_;
    double ox_, oy_, s_;
    int ph_, model_;
};

}  // namespace

// Returns the widget unmanaged, as Motif's create functions do.
Widget Xrt3dCreateSurface(Widget parent, const char* name, ArgList args, Cardinal count) {
    Widget w = XmCreateDrawingArea(parent, const_cast<char*>(name), args, count);
    Record& r = records()[w];
    r.w = w;
    XtAddCallback(w, XmNexposeCallback, expose_cb, nullptr);
    XtAddCallback(w, XmNresizeCallback, expose_cb, nullptr);
    XtAddCallback(w, XmNdestroyCallback, destroy_cb, nullptr);
    return w;
}

int Xrt3dIsSurface(Widget w) {
    return find(w) != nullptr;
}

void Xrt3dSetModel(Widget surface, table::DataModel* model) {
    Record* r = find(surface);
    if (!r) return;
    if (r->model && r->listener) r->model->RemoveListener(r->listener);
    r->model = model;
    r->listener = 0;
    if (model)
        r->listener = model->AddListener([surface] {
            if (Record* rr = find(surface)) request(*rr);
        });
    request(*r);
}

// Returns 0 for an unknown name. The value itself is not checked here; the level count, for one,
// is limited where it is used.
int Xrt3dSetInt(Widget surface, const char* resource, int value) {
    Record* r = find(surface);
    if (!r || !resource || !r->ints.count(resource)) return 0;
    r->ints[resource] = value;
    request(*r);
    return 1;
}

int Xrt3dGetInt(Widget surface, const char* resource) {
    Record* r = find(surface);
    return r && resource ? iget(*r, resource) : 0;
}

int Xrt3dSetFloat(Widget surface, const char* resource, double value) {
    Record* r = find(surface);
    if (!r || !resource || !r->floats.count(resource) || !std::isfinite(value)) return 0;
    r->floats[resource] = value;
    request(*r);
    return 1;
}

double Xrt3dGetFloat(Widget surface, const char* resource) {
    Record* r = find(surface);
    return r && resource ? fget(*r, resource) : 0;
}

int Xrt3dSetText(Widget surface, const char* resource, const char* value) {
    Record* r = find(surface);
    if (!r || !resource || !r->texts.count(resource)) return 0;
    r->texts[resource] = value ? value : "";
    request(*r);
    return 1;
}

int Xrt3dSetLines(Widget surface, const char* resource, const char* const* lines, int count) {
    Record* r = find(surface);
    if (!r || !resource) return 0;
    std::vector<std::string>* target = nullptr;
    if (std::strcmp(resource, "xrt3dHeaderStrings") == 0) target = &r->header;
    if (std::strcmp(resource, "xrt3dFooterStrings") == 0) target = &r->footer;
    if (!target) return 0;
    target->clear();
    // The strings are copied, a null line becomes an empty one, and a null array just clears the
    // lines.
    for (int k = 0; lines && k < count; ++k) target->push_back(lines[k] ? lines[k] : "");
    request(*r);
    return 1;
}

void Xrt3dSetDistnTable(Widget surface, const double* levels, int count) {
    Record* r = find(surface);
    if (!r) return;
    r->table.assign(levels, levels + std::max(count, 0));
    // zone_of and the legend rely on ascending levels, so callers may pass them in any order. A
    // count of 0 or less empties the table, which brings the evenly spaced levels back.
    std::sort(r->table.begin(), r->table.end());
    request(*r);
}

int Xrt3dLevelCount(Widget surface) {
    Record* r = find(surface);
    return r ? int(scale_of(*r).levels.size()) : 0;
}

double Xrt3dLevel(Widget surface, int level) {
    Record* r = find(surface);
    if (!r) return 0;
    Scale s = scale_of(*r);
    // 0 is also a possible level, so callers should check the index against Xrt3dLevelCount.
    return level >= 0 && level < int(s.levels.size()) ? s.levels[level] : 0;
}

void Xrt3dZRange(Widget surface, double* zmin, double* zmax) {
    Record* r = find(surface);
    Scale s = r ? scale_of(*r) : Scale{};
    if (zmin) *zmin = s.zmin;
    if (zmax) *zmax = s.zmax;
}

unsigned long Xrt3dZoneColor(Widget surface, int level) {
    Record* r = find(surface);
    if (!r) return 0;
    Scale s = scale_of(*r);
    return level >= 0 && level < int(s.levels.size()) ? zone_colour(s, level) : 0;
}

int Xrt3dLegendSwatch(Widget surface, int level, int* x, int* y, int* width, int* height) {
    Record* r = find(surface);
    if (!r || !iget(*r, "xrt3dLegendShow")) return 0;
    const int n = int(scale_of(*r).levels.size());
    if (level < 0 || level >= n) return 0;
    Dimension w = 0, h = 0;
    XtVaGetValues(surface, XmNwidth, &w, XmNheight, &h, nullptr);
    Fonts f = XtIsRealized(surface) ? x_fonts(*r) : Fonts{};
    const int top = kMargin + int(r->header.size()) * f.header_h;
    const int bottom = int(h) - kMargin - int(r->footer.size()) * f.footer_h;
    // 300 pixels high with 11 levels and no titles gives 280 / 11 = 25, limited to 24: level 10 is
    // then at y = 10 and level 0 at y = 250. The lower limit of 4 keeps a swatch at least 2 pixels
    // high.
    const int step = std::clamp((bottom - top) / std::max(n, 1), 4, 24);
    // The highest level on top.
    if (x) *x = int(w) - kMargin - kLegendWidth + 10;
    if (y) *y = top + (n - 1 - level) * step;
    if (width) *width = 20;
    if (height) *height = step - 2;
    return 1;
}

// Accepts positions between cells. It uses the frame the picture is drawn with, so the result can
// be matched to pixels in the window.
int Xrt3dProject(Widget surface, double row, double column, double z, int* x, int* y) {
    Record* r = find(surface);
    if (!r || !r->model) return 0;
    Dimension w = 0, h = 0;
    XtVaGetValues(surface, XmNwidth, &w, XmNheight, &h, nullptr);
    Fonts f = XtIsRealized(surface) ? x_fonts(*r) : Fonts{};
    Frame fr = frame_of(*r, w, h, f);
    P p = cell_point(fr, scale_of(*r), row, column, z);
    if (x) *x = int(std::lround(p.x));
    if (y) *y = int(std::lround(p.y));
    return 1;
}

void Xrt3dSetRepaint(Widget surface, int on) {
    Record* r = find(surface);
    if (!r) return;
    r->repaint = on != 0;
    // However many changes came during the hold, they cost one draw.
    if (r->repaint && r->held) {
        r->held = false;
        request(*r);
    }
}

// Draws even during a hold and leaves the held mark set, so ending the hold draws once more.
void Xrt3dRedraw(Widget surface) {
    if (Record* r = find(surface)) draw(*r);
}

int Xrt3dOutputPostScript(Widget surface, FILE* file, const XrtPrintOptions* o) {
    Record* r = find(surface);
    if (!r || !file || !o) return -1;
    Dimension pw = 0, ph = 0;
    XtVaGetValues(surface, XmNwidth, &pw, XmNheight, &ph, nullptr);
    pw = std::max<Dimension>(pw, 1), ph = std::max<Dimension>(ph, 1);
    // Points per unit: 72 for inches, about 28.35 for centimetres.
    const double unit = o->inches ? 72.0 : 72.0 / 2.54;
    double page_w = o->page_width * unit, page_h = o->page_height * unit;
    // Landscape is laid out on a page with its sides swapped and is turned at output time.
    double lw = o->landscape ? page_h : page_w, lh = o->landscape ? page_w : page_h;
    double margin = o->margin * unit, ox = o->x_offset * unit, oy = o->y_offset * unit;
    double w = o->width * unit, h = o->height * unit;
    // Without a given size the picture takes what the offset and the margin leave of the page.
    if (w <= 0 || h <= 0) {
        w = std::max(lw - margin - ox, 1.0);
        h = std::max(lh - margin - oy, 1.0);
    }
    // One scale for both directions keeps the proportions: 400 x 300 pixels in 540 x 720 points
    // gives 1.35, a picture of 540 x 405 points.
    double s = std::min(w / pw, h / ph);
    PsPainter ps(file, ox, oy, s, ph, o->color_model);
    ps.put("%%!PS-Adobe-3.0\n%%%%Creator: 3D surface widget\n%%%%Pages: 1\n");
    double bx0 = ox, by0 = oy, bx1 = ox + pw * s, by1 = oy + ph * s;
    // The bounding box is read in unrotated page coordinates, where a point (x, y) ends up at
    // (page_w - y, x). On a page 612 wide, a picture from y = 50 to 350 spans x = 262 to 562.
    if (o->landscape) {
        double x0 = page_w - by1, x1 = page_w - by0;
        by0 = bx0, by1 = bx1, bx0 = x0, bx1 = x1;
    }
    ps.put("%%%%BoundingBox: %d %d %d %d\n", int(std::floor(bx0)), int(std::floor(by0)),
           int(std::ceil(bx1)), int(std::ceil(by1)));
    ps.put("%%%%Orientation: %s\n%%%%EndComments\n%%%%Page: 1 1\ngsave\n",
           o->landscape ? "Landscape" : "Portrait");
    // The move must come before the turn; it brings the rotated picture back onto the page.
    if (o->landscape) ps.put("%.2f 0 translate 90 rotate\n", page_w);
    ps.put("0 setlinewidth\n");
    Fonts f;
    if (XtIsRealized(surface)) f = x_fonts(*r);
    render(*r, ps, pw, ph, f);
    ps.put("grestore\nshowpage\n%%%%EOF\n");
    // Buffered output can still fail at the flush, so that counts as well. The file stays open for
    // the caller.
    return ps.ok && std::fflush(file) == 0 ? 0 : -1;
}
