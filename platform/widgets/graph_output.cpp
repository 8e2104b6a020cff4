// The graph's picture as an XWD dump and as a PostScript page.
#include <X11/XWDFile.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ct_platform/surface3d_widget.h"
#include "graph_record.hpp"

using namespace xrt_graph;

namespace {

// The XWD header is big-endian whatever the host's byte order is.
void put32(std::string& out, uint32_t v) {
    uint32_t be = htonl(v);
    out.append(reinterpret_cast<const char*>(&be), 4);
}

// Parentheses delimit a PostScript string, and the backslash escapes, so all three get a backslash
// in front: a(b) becomes (a\(b\)).
std::string ps_string(const std::string& s) {
    std::string out = "(";
    for (char c : s) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out + ")";
}

// Writes PostScript for one page and converts widget pixels to points, with s points to a pixel.
// It borrows both the stream and the record. After a failed write ok stays false, so callers need
// to check it only once at the end.
struct PsWriter {
    FILE* f;
    Record& r;
    double ox, oy, s;
    int model;
    bool ok = true;
    // The attribute counts the hidden this pointer as argument 1, hence 2 for the format and 3 for
    // the values.
    void put(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        if (std::vfprintf(f, fmt, ap) < 0) ok = false;
        va_end(ap);
    }
    double X(double px) const { return ox + px * s; }
    // PostScript's y axis points up, so rows are flipped: with oy 36, s 0.5 and a height of 400,
    // row 100 lands at 36 + 300 * 0.5 = 186.
    double Y(double py) const { return oy + (r.ph - py) * s; }
    // Uses the fallback if the named colour cannot be resolved. Model 2 prints a grey weighted by
    // perceived brightness, so pure red becomes 0.299.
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
    // Align 0 starts at the point, 1 centres on it and 2 ends there. The interpreter measures the
    // text with stringwidth, since the printer font's metrics are not known here; dup leaves the
    // string on the stack for show.
    void text(double px, double py, const std::string& t, int align) {
        put("%.2f %.2f moveto %s", X(px), Y(py), ps_string(t).c_str());
        if (align == 1) put(" dup stringwidth pop 2 div neg 0 rmoveto");
        if (align == 2) put(" dup stringwidth pop neg 0 rmoveto");
        put(" show\n");
    }
};

}  // namespace

extern "C" {

// Writes header, window name and pixels to the stream, which stays open. Returns 0, or -1 with the
// reason in error if a buffer was given.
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
    // Draws into the pixmap and reads it back from there, so windows covering the graph on screen
    // do not show up in the dump.
    render(*r, r->pixmap);
    Display* d = XtDisplay(graph);
    XImage* im = XGetImage(d, r->pixmap, 0, 0, r->pw, r->ph, AllPlanes, ZPixmap);
    if (!im) return fail("cannot read the graph's pixels");
    Visual* v = DefaultVisualOfScreen(XtScreen(graph));
    const char name[] = "graph";
    std::string out;
    // The header size includes the name and its terminating zero: 100 bytes of fields plus 6 for
    // "graph" make 106.
    const uint32_t header = uint32_t(sz_XWDheader + sizeof name);
    // The order is fixed by the XWD format and must not change. The zero after map_entries is the
    // number of colour entries, so the pixels follow directly after the name.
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
    // Rows are written with their padding, in the image's own byte order; the header fields for
    // line length and byte order tell a reader how to take them apart.
    size_t bytes = size_t(im->bytes_per_line) * size_t(im->height);
    ok = ok && std::fwrite(im->data, 1, bytes, file) == bytes;
    XDestroyImage(im);
    // Data may still sit in the stream's buffer, so only a successful flush shows that it was
    // passed on.
    if (!ok || std::fflush(file) != 0) return fail(std::strerror(errno));
    return 0;
}

// Draws the graph as one page of vector output from the record, so unlike the XWD dump it needs no
// realized widget. Surface widgets are handed to their own routine. Returns -1 on missing
// arguments or a failed write.
int XrtOutputPostScript(Widget graph, FILE* file, const XrtPrintOptions* o) {
    Record* r = find(graph);
    if (!r && Xrt3dIsSurface(graph)) return Xrt3dOutputPostScript(graph, file, o);
    if (!r || !file || !o) return -1;
    layout(*r);
    // Points per unit of length: 72 for inches, about 28.35 for centimetres.
    const double unit = o->inches ? 72.0 : 72.0 / 2.54;
    double page_w = o->page_width * unit, page_h = o->page_height * unit;
    // Landscape drawing happens on a turned page, so width and height trade places.
    double lw = o->landscape ? page_h : page_w, lh = o->landscape ? page_w : page_h;
    double margin = o->margin * unit, ox = o->x_offset * unit, oy = o->y_offset * unit;
    double w = o->width * unit, h = o->height * unit;
    // Without a usable size the graph fills the space between offset and margin. On a 612 by 792
    // page with both at 36, a 600 by 400 graph gets min(540 / 600, 720 / 400) = 0.9 and comes out
    // 540 by 360.
    if (w <= 0 || h <= 0) {
        double aw = std::max(lw - margin - ox, 1.0), ah = std::max(lh - margin - oy, 1.0);
        double s = std::min(aw / r->pw, ah / r->ph);
        w = r->pw * s, h = r->ph * s;
    }
    // The smaller scale keeps the proportions: 600 by 400 pixels in a 300 by 300 box gives 0.5,
    // hence 300 by 200.
    double s = std::min(w / r->pw, h / r->ph);
    w = r->pw * s, h = r->ph * s;
    PsWriter ps{file, *r, ox, oy, s, o->color_model};
    // Bounding box in the page's own coordinates.
    double bx0 = ox, by0 = oy, bx1 = ox + w, by1 = oy + h;
    // Turning the page maps (x, y) to (page_w - y, x). With page_w 612, a box of 36 to 576 by 36
    // to 396 becomes 216 to 576 by 36 to 576. The old x bounds must move to y before they are
    // overwritten.
    if (o->landscape) {
        double x0 = page_w - by1, x1 = page_w - by0;
        by0 = bx0, by1 = bx1, bx0 = x0, bx1 = x1;
    }
    ps.put("%%!PS-Adobe-3.0\n%%%%Creator: graph widget\n%%%%Pages: 1\n");
    // Rounds outwards so that the whole-number box still encloses the drawing.
    ps.put("%%%%BoundingBox: %d %d %d %d\n", int(std::floor(bx0)), int(std::floor(by0)),
           int(std::ceil(bx1)), int(std::ceil(by1)));
    ps.put("%%%%Orientation: %s\n%%%%EndComments\n%%%%Page: 1 1\ngsave\n",
           o->landscape ? "Landscape" : "Portrait");
    // This must come before any drawing, as the later coordinates assume the turned page.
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
        // Font sizes are in points but y is in pixels, so the size is divided by s: 12 points at
        // 0.5 advance 24 pixels, which Y turns back into 12 points.
        y += o->header_size / s;
        ps.text(r->pw / 2.0, y, line, 1);
    }
    ps.font(o->axis_font, "Helvetica", o->axis_size);
    if (!tget(*r, "xrtXTitle").empty())
        ps.text((r->gl + r->gr) / 2.0, r->ph - 6, tget(*r, "xrtXTitle"), 1);
    if (!tget(*r, "xrtYTitle").empty()) ps.text(6, r->gt - 6, tget(*r, "xrtYTitle"), 0);
    for (double t : ticks(r->sxmin, r->sxmax, r->x.log)) {
        // Ticks are already in axis space, so the mapping is written out here; px_of would take
        // the logarithm a second time.
        double x = r->gl + (t - r->sxmin) / (r->sxmax - r->sxmin) * (r->gr - r->gl);
        ps.put("%.2f %.2f moveto 0 %.2f rlineto stroke\n", ps.X(x), ps.Y(r->gb), -4 * s);
        ps.text(x, r->gb + 8 + o->axis_size / s, tick_text(t, r->x.log), 1);
    }
    for (double t : ticks(r->symin, r->symax, r->y.log)) {
        double yy = r->gb - (t - r->symin) / (r->symax - r->symin) * (r->gb - r->gt);
        ps.put("%.2f %.2f moveto %.2f 0 rlineto stroke\n", ps.X(r->gl), ps.Y(yy), -4 * s);
        ps.text(r->gl - 6, yy + 4, tick_text(t, r->y.log), 2);
    }
    // Clips the data to the plot area, since fixed bounds can leave points outside it. The
    // matching grestore lifts the clip before the border and legend are drawn.
    ps.put("gsave %.2f %.2f %.2f %.2f rectclip\n", ps.X(r->gl), ps.Y(r->gb), (r->gr - r->gl) * s,
           (r->gb - r->gt) * s);
    if (r->has_data2 && !r->set2.x.empty()) {
        ps.colour(r->set2.style.point_color, "black");
        // Each bar has an equal share of the plot width and fills at most 80% of it: 10 values
        // across 500 pixels give slots of 50 and bars of 40 at full cluster width.
        double slot = double(r->gr - r->gl) / double(r->set2.x.size());
        double bw = slot * 0.8 * std::clamp(iget(*r, "xrtBarClusterWidth", 100), 1, 100) / 100;
        // Bars grow from zero, or from the bottom of the axis if its range starts above zero.
        double zero = py2_of(*r, std::max(0.0, r->sy2min));
        for (size_t i = 0; i < r->set2.x.size(); ++i) {
            double cx = px_of(*r, r->set2.x[i]), top = py2_of(*r, r->set2.y[i]);
            // The rectangle starts at its lower edge, which is the larger pixel row. Taking the
            // maximum and the absolute height lets negative bars hang below the baseline.
            ps.put("%.2f %.2f %.2f %.2f rectfill\n", ps.X(cx - bw / 2), ps.Y(std::max(top, zero)),
                   bw * s, std::fabs(zero - top) * s);
        }
    }
    for (const Set& set : r->sets) {
        if (!set.shown || set.x.empty()) continue;
        // Holes are left out of the list, so the line joins the points on either side of one.
        std::vector<std::pair<double, double>> pts;
        for (size_t i = 0; i < set.x.size(); ++i)
            if (set.x[i] != kHole && set.y[i] != kHole)
                pts.emplace_back(ps.X(px_of(*r, set.x[i])), ps.Y(py_of(*r, set.y[i])));
        if (set.style.line_pattern >= 2 && pts.size() > 1) {
            ps.colour(set.style.line_color, "black");
            // The line width is in points and not scaled by s. It is set back to 0 after the
            // stroke so that later strokes stay thin.
            ps.put("%d setlinewidth newpath %.2f %.2f moveto\n", set.style.line_width, pts[0].first,
                   pts[0].second);
            for (size_t i = 1; i < pts.size(); ++i)
                ps.put("%.2f %.2f lineto\n", pts[i].first, pts[i].second);
            ps.put("stroke 0 setlinewidth\n");
        }
        // Point styles above 1 are all drawn as filled squares: size 8 at a scale of 0.5 gives a
        // square of 4 points.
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
            // With a second data set the labels start 48 pixels further right, within the extra 56
            // that layout reserves for its axis.
            ps.text(r->gr + (r->has_data2 ? 78 : 30), ly, set.label, 0);
            ly += o->legend_size / s + 2;
        }
    }
    ps.put("grestore\nshowpage\n%%%%EOF\n");
    return ps.ok ? 0 : -1;
}

}  // extern "C"
