/*
 * Turns what an image window shows into a one-page PostScript document, sent to a file by write()
 * or returned as a string by text(). Both run the same sequence: open the page, fit the window to
 * the paper, load the overlay colours, write the image tiles, then the title. Each tile carries
 * its pixels as inline hex, followed by its overlays and labels. The steps share the margins, the
 * paper scales and the visible rectangle as members, so a later step relies on what an earlier one
 * stored. A failed output call is remembered and reported when the page is closed.
 */
#include "ps_page.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace psprint {

namespace {

const char kHex[] = "0123456789abcdef";

// A row of values scaled as scale_value() scales them, as the page's bytes;
// also built for AVX2.
__attribute__((target_clones("avx2", "default"))) void scale_row(const float* __restrict in,
                                                                 unsigned char* __restrict out,
                                                                 int n, const float scale[4],
                                                                 const std::vector<float>& table) {
    // The linear case is plain arithmetic and selects, with no calls or table reads, so the loop
    // can be vectorised. Example with bounds 100 and 300: 200 gives 127.5, stored as 127.
    const float a = scale[0], b = scale[1], g = scale[2], k = scale[3];
    // A gamma other than 0 or 1 needs a table lookup, so those rows go value by value through
    // scale_value().
    if (g != 0 && g != 1) {
        for (int i = 0; i < n; ++i)
            out[i] = (unsigned char)(int(Page::scale_value(in[i], scale, table)) & 0xff);
        return;
    }
    // Equal bounds would divide by zero, so the range becomes 1: with both at 100, the value 100
    // gives 0 and 101 gives 255.
    const float range = b - a != 0 ? b - a : 1;
    // Values above the upper bound saturate at 255 when the fourth setting is 0, and otherwise
    // drop to 0.
    const float top = k == 0 ? 255.0f : 0.0f;
    for (int i = 0; i < n; ++i) {
        float v = (in[i] - a) / range * 255;
        v = v > 255 ? top : v;
        // v != v holds only for not-a-number. Together with the line above it keeps v within 0 to
        // 255, which the conversion to int needs to be defined.
        v = v < 0 || v != v ? 0.0f : v;
        out[i] = (unsigned char)int(v);
    }
}

// Indexed by marker style 0 to 6; marker() checks the range first. This table serves graphics
// holding many points, the next one single points.
const char* kMarkerSetComments[] = {"  %---------Dots Draw----------\n",
                                    "  %---------Multi-X Points Draw----------\n",
                                    "  %---------Multi-O Points Draw----------\n",
                                    "  %---------+ Points Draw----------\n",
                                    "  %---------Multi-Square Points Draw----------\n",
                                    "  %---------Triangle Points Draw----------\n",
                                    "  %---------Diamond Points Draw----------\n"};
const char* kMarkerComments[] = {
    "  %---------Dot Draw----------\n",          "  %---------X Point Draw----------\n",
    "  %---------O Point Draw----------\n",      "  %---------X Point Draw----------\n",
    "  %---------Square Point Draw----------\n", "  %---------Triangle Point Draw----------\n",
    "  %---------Diamond Point Draw----------\n"};

}  // namespace

// ---- output ----

void Page::put(const char* s) {
    // A failure is latched rather than returned, so the many calls that build a page need no
    // checks; closePage() reports it. Without a file the text is dropped.
    if (file_ && std::fputs(s, file_) < 0) failed_ = true;
}

// Takes a length because the pixel buffer has no terminating NUL. Zero bytes are skipped and do
// not count as a failure.
void Page::put(const char* s, size_t n) {
    if (file_ && n && std::fwrite(s, 1, n, file_) != n) failed_ = true;
}

// %g keeps six significant digits and drops trailing zeros, so 36.0 is written as 36. Large values
// may come out with an exponent, which PostScript reads as a real number.
void Page::num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    put(text);
}

void Page::num(int v) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", v);
    put(text);
}

// With flush_lines set, a reader at the other end gets the text as it is produced. Newlines
// embedded in put() strings do not flush by themselves.
void Page::line_end() {
    put("\n");
    if (flush_lines && file_ && std::fflush(file_) != 0) failed_ = true;
}

// Parentheses delimit a PostScript string and the backslash escapes within it, so these three get
// a backslash in front: a(b becomes a\(b.
std::string Page::escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '(' || c == ')') out += '\\';
        out += c;
    }
    return out;
}

// ---- geometry ----

void Page::rotate(int orientation) {
    // The sizes are always taken from set_paper_size, so repeated calls with 1 do not swap back
    // and forth. A 612 by 792 sheet becomes 792 by 612 for orientation 1; any other value gives it
    // unswapped. The fit depends on the paper, hence the margin update at the end.
    rotation = orientation;
    if (rotation == 1) {
        paper_size[0] = set_paper_size[1];
        paper_size[1] = set_paper_size[0];
    } else {
        paper_size[0] = set_paper_size[0];
        paper_size[1] = set_paper_size[1];
    }
    margin_update();
}

// Fits the window to the paper, leaving 72 points in total along the tighter direction. margin[0]
// and margin[3] are kept and the opposite ones derived. For 612 by 792 paper and a 512 by 512
// window the size is 540 by 540; with both kept margins at 0.5 inch, margin[1] becomes 0.5 and
// margin[2] becomes 3.
void Page::margin_update() {
    int w = 0, h = 0;
    src_.display_area(w, h);
    // Both are divisors below, so an empty display area counts as one pixel.
    win_width = w > 0 ? w : 1;
    win_height = h > 0 ? h : 1;
    const double pw = paper_size[0], ph = paper_size[1];
    // Paper relatively taller than the window: the width is the limit and the height follows from
    // the window's proportions. Otherwise the roles are exchanged.
    if (ph / pw > double(win_height) / double(win_width)) {
        win_xy_size[0] = float(pw - 72);
        win_xy_size[1] = float(win_height) * win_xy_size[0] / float(win_width);
    } else {
        win_xy_size[1] = float(ph - 72);
        win_xy_size[0] = win_xy_size[1] * float(win_width) / float(win_height);
    }
    margin[1] = float((pw - win_xy_size[0]) / 72 - margin[0]);
    margin[2] = float((ph - win_xy_size[1]) / 72 - margin[3]);
    // Centring overrides all four margins, including the two kept above. In the 540 by 540 example
    // they become 0.5 at the sides and 1.75 above and below.
    if (center) {
        margin[0] = margin[1] = float((pw - win_xy_size[0]) / 2 / 72);
        margin[2] = margin[3] = float((ph - win_xy_size[1]) / 2 / 72);
    }
    // convert() compares against this copy to find which margins were changed since the last fit,
    // so it must be refreshed whenever the margins are computed.
    std::memcpy(test_margin, margin, sizeof margin);
    WinPixelToPaper = win_xy_size[0] / float(win_width);
}

void Page::center_toggle() {
    // Switching centring off leaves the margins where they are; there is nothing to recompute.
    if (center) margin_update();
}

// The reverse of margin_update(): takes edited margins and derives the printed size from them,
// keeping the proportions. With 612 by 792 paper, a square window, side margins of 1 inch and
// margin[3] at 0.5, the width is 612 - 144 = 468, the height 468 and margin[2] becomes 4.
void Page::convert() {
    int w = 0, h = 0, columns = 1, rows = 1;
    src_.display_area(w, h);
    src_.tiling(columns, rows);
    if (columns < 1) columns = 1;
    if (rows < 1) rows = 1;
    // Here the sizes are those of one tile, whereas margin_update() stores the whole display area
    // in the same members.
    win_width = w / columns > 0 ? w / columns : 1;
    win_height = h / rows > 0 ? h / rows : 1;
    const float e = float(win_width), f = float(win_height);
    const double pw = paper_size[0], ph = paper_size[1];
    // The side margins are tested first and win if both pairs changed; margin[2] is then
    // overwritten. With no change at all the size stays as it is.
    if (margin[0] != test_margin[0] || margin[1] != test_margin[1]) {
        win_xy_size[0] = float(pw - 72 * (margin[0] + margin[1]));
        win_xy_size[1] = f * win_xy_size[0] / e;
        margin[2] = float((ph - win_xy_size[1]) / 72 - margin[3]);
    } else if (margin[2] != test_margin[2] || margin[3] != test_margin[3]) {
        win_xy_size[1] = float(ph - 72 * (margin[2] + margin[3]));
        win_xy_size[0] = e * win_xy_size[1] / f;
        margin[1] = float((pw - win_xy_size[0]) / 72 - margin[0]);
    }
    // Records the new state, so calling again without an edit changes neither size nor margins.
    std::memcpy(test_margin, margin, sizeof margin);
    WinPixelToPaper = win_xy_size[0] / e;
}

// Computes the part of the image a tile shows, as first and last column, then first and last row,
// all inclusive. An image wider than the tile is cropped around its centre: 1024 columns at zoom 1
// in a 512 pixel tile give 256 to 767. The result lives in xyminmax, which each call overwrites
// and which point() and circle() read for data graphics.
void Page::visible_rect(int wave) {
    int nx = 1, ny = 1, nz = 1, nw = 1, nt = 1, w = 0, h = 0, columns = 1, rows = 1;
    src_.image_size(nx, ny, nz, nw, nt);
    src_.display_area(w, h);
    src_.tiling(columns, rows);
    if (columns < 1) columns = 1;
    if (rows < 1) rows = 1;
    // The zoom is a divisor, so zero or a negative value counts as 1.
    const float zoom = src_.zoom() > 0 ? src_.zoom() : 1;
    const int tw = w / columns, th = h / rows;
    const int zx = int(float(nx) * zoom);
    if (tw < zx) {
        xyminmax[0] = int(float(zx - tw) * 0.5f / zoom);
        xyminmax[1] = int(float(xyminmax[0]) + float(tw) / zoom - 1);
    } else {
        xyminmax[0] = 0;
        xyminmax[1] = nx - 1;
    }
    const float zy = float(ny) * zoom;
    if (float(th) < zy) {
        xyminmax[2] = int((zy - float(th)) * 0.5f / zoom);
        xyminmax[3] = int(float(xyminmax[2]) + float(th) / zoom - 1);
    } else {
        xyminmax[2] = 0;
        xyminmax[3] = ny - 1;
    }
    int dx = 0, dy = 0;
    // The pan differs by wave, so two waves of one tile can get different rectangles.
    src_.pan_offset(wave, dx, dy);
    auto clamp = [](int v, int hi) { return v < 0 ? 0 : v > hi ? hi : v; };
    // Both ends are clamped separately, so panning past the edge shrinks the rectangle instead of
    // shifting it: 256 to 767 moved by 300 in a 1024 column image becomes 556 to 1023, which is
    // 468 columns.
    xyminmax[0] = clamp(xyminmax[0] + dx, nx - 1);
    xyminmax[1] = clamp(xyminmax[1] + dx, nx - 1);
    xyminmax[2] = clamp(xyminmax[2] + dy, ny - 1);
    xyminmax[3] = clamp(xyminmax[3] + dy, ny - 1);
}

// ---- scaling ----

std::vector<float> Page::gamma_table(float exponent) {
    // Entry i holds (i / 1024) to the power of the exponent, times 255. With exponent 0.5, entry
    // 256 is 127.5.
    std::vector<float> table(1024);
    for (int i = 0; i < 1024; ++i)
        table[size_t(i)] = float(std::pow(double(i) / 1024.0, double(exponent)) * 255.0);
    return table;
}

float Page::scale_value(float v, const float scale[4], const std::vector<float>& table) {
    const float a = scale[0], b = scale[1], g = scale[2], k = scale[3];
    const float range = b - a != 0 ? b - a : 1;
    // The table is not touched on this path, so callers may pass an empty one when the gamma is 0
    // or 1.
    if (g == 0 || g == 1) {
        v = (v - a) / range * 255;
        if (k == 0 && v > 255)
            v = 255;
        else if (v > 255 || !(v >= 0))
            v = 0;
        return v;
    }
    // Compared before the conversion: a value far beyond the range (or not a
    // number) does not fit an int.
    const float position = (v - a) / range * 1024;
    // Written as a negation so that not-a-number, for which every ordered comparison is false,
    // also lands on the first entry.
    if (!(position >= 0)) return table[0];
    // Above the range the fourth setting decides, as in the linear case: 0 takes the last entry,
    // any other value the first.
    if (position >= 1024) return table[k == 0 ? 1023 : 0];
    return table[size_t(int(position))];
}

// ---- the page ----

bool Page::openPage(std::FILE* file) {
    // The page borrows the file; closing it stays with the caller. Setting failed_ here also
    // clears a failure left from an earlier page.
    file_ = file;
    failed_ = file_ == nullptr;
    put("%!\n");
    put("%QEN PS Image Print-Out\n");
    // After the turn the x axis points down the sheet, so moving by minus the page width goes up
    // it. For a 612 by 792 sheet, rotated to 792 by 612, the origin moves 792 points up to the
    // corner where the sideways page starts.
    if (rotation == 1) {
        put("-90 rotate \n");
        num(-paper_size[0]);
        put(" 0 translate %move origin to bottom left corner of a sideway paper\n");
    }
    return !failed_;
}

void Page::loadGraphicsColours() {
    // Starts out as black, so entries the source leaves unset have a defined value. colour_line()
    // reads the copy, so this has to run before any overlay is written.
    int r[12] = {}, g[12] = {}, b[12] = {};
    src_.graphics_colours(r, g, b);
    for (int i = 0; i < 12; ++i) {
        colours_[i][0] = r[i];
        colours_[i][1] = g[i];
        colours_[i][2] = b[i];
    }
}

// Draws the rectangle of the whole window in the background colour, filled or just stroked. The
// components go from 0..255 to the 0..1 that setrgbcolor expects.
void Page::window_outline() {
    line_end();
    put("%Window Outline\n");
    put("gsave\n");
    num(double(bg_color[0]) / 255);
    put(" ");
    num(double(bg_color[1]) / 255);
    put(" ");
    num(double(bg_color[2]) / 255);
    put(" setrgbcolor\n");
    num(72 * double(margin[0]));
    put(" ");
    num(72 * double(margin[3]));
    put(" moveto\n");
    num(double(win_xy_size[0]));
    put(" 0 rlineto\n");
    put("0 ");
    num(double(win_xy_size[1]));
    put(" rlineto\n");
    num(-double(win_xy_size[0]));
    put(" 0 rlineto\n");
    put("closepath\n");
    put(WindowOutline_toggle ? "stroke\n" : "fill\n");
    put("grestore\n");
}

void Page::writeImages() {
    int z = 0, shown_wave = 0, t = 0;
    src_.displayed(z, shown_wave, t);
    int nx = 1, ny = 1, nz = 1, nw = 1, nt = 1;
    src_.image_size(nx, ny, nz, nw, nt);
    int columns = 1, rows = 1;
    src_.tiling(columns, rows);
    if (columns < 1) columns = 1;
    if (rows < 1) rows = 1;
    const int step = src_.section_step();
    const bool grey = src_.colour_mode() == 1;
    int codes[5] = {};
    if (!grey) src_.colour_codes(codes);

    // Row 0 is at the bottom of the page, so rows count down to start at the top. For 2 by 2 tiles
    // the order is (0,1) (1,1) (0,0) (1,0), or (0,1) (0,0) (1,1) (1,0) by columns.
    std::vector<std::pair<int, int>> order;  // (column, row)
    if (column_order) {
        for (int c = 0; c < columns; ++c)
            for (int r = rows - 1; r >= 0; --r) order.emplace_back(c, r);
    } else {
        for (int r = rows - 1; r >= 0; --r)
            for (int c = 0; c < columns; ++c) order.emplace_back(c, r);
    }

    // The first tile shows the displayed section, and each following tile moves on by the section
    // step.
    int section = z;
    for (const auto& [c, r] : order) {
        std::vector<unsigned char> planes[3];
        bool fed[3] = {false, false, false};
        int w = 0, h = 0;
        auto read_scaled = [&](int wave, std::vector<unsigned char>& plane) {
            // Must come first: the sizes and the read below use the rectangle it leaves in
            // xyminmax.
            visible_rect(wave);
            const int rw = xyminmax[1] - xyminmax[0] + 1, rh = xyminmax[3] - xyminmax[2] + 1;
            // The first wave read fixes the size of the tile. Later waves with another rectangle
            // are cropped to it or padded with 0, since all planes must match pixel for pixel.
            if (w == 0) {
                w = rw;
                h = rh;
            }
            std::vector<float> data(size_t(rw) * size_t(rh), 0.0f);
            // A failed read does not stop the page. The data is cleared again, in case the read
            // filled part of it, and is scaled like ordinary zeros.
            if (!src_.read(section, wave, t, xyminmax[0], xyminmax[1], xyminmax[2], xyminmax[3],
                           data.data()))
                std::fill(data.begin(), data.end(), 0.0f);
            float scale[4] = {0, 1, 1, 0};
            src_.scaling(wave, scale);
            const std::vector<float> table =
                scale[2] == 0 || scale[2] == 1 ? std::vector<float>() : gamma_table(scale[2]);
            plane.assign(size_t(w) * size_t(h), 0);
            for (int y = 0; y < std::min(h, rh); ++y)
                scale_row(data.data() + size_t(y) * size_t(rw),
                          plane.data() + size_t(y) * size_t(w), std::min(w, rw), scale, table);
        };
        if (grey) {
            read_scaled(shown_wave, planes[0]);
            fed[0] = true;
        } else {
            for (int i = 0; i < nw && i < 5; ++i) {
                const int code = codes[i];
                // The code works as a bit set: 1 is red, 2 green and 4 blue, so 5 feeds red and
                // blue. Codes outside 1 to 7 feed nothing.
                const bool want[3] = {code == 1 || code == 3 || code == 5 || code == 7,
                                      code == 2 || code == 3 || code == 6 || code == 7,
                                      code == 4 || code == 5 || code == 6 || code == 7};
                // The wave is read anew for each plane it feeds. When two waves claim the same
                // plane the later one replaces the earlier; they are not added.
                for (int p = 0; p < 3; ++p)
                    if (want[p]) {
                        read_scaled(i, planes[p]);
                        fed[p] = true;
                    }
            }
            // No wave fed a plane, so no read set the size. It is taken from wave 0 and the tile
            // comes out black.
            if (w == 0) {
                visible_rect(0);
                w = xyminmax[1] - xyminmax[0] + 1;
                h = xyminmax[3] - xyminmax[2] + 1;
            }
        }
        write_tile(c, r, section, planes, fed, grey, w, h, shown_wave, t);
        section += step;
    }
}

void Page::write_tile(int column, int row, int section, const std::vector<unsigned char>* planes,
                      const bool* fed, bool grey, int w, int h, int shown_wave, int t) {
    int columns = 1, rows = 1;
    src_.tiling(columns, rows);
    if (columns < 1) columns = 1;
    if (rows < 1) rows = 1;
    // Reading the planes may have left another wave's rectangle in xyminmax. Placement and data
    // graphics refer to wave 0.
    visible_rect(0);
    const float zoom = src_.zoom() > 0 ? src_.zoom() : 1;
    const int rw = xyminmax[1] - xyminmax[0] + 1, rh = xyminmax[3] - xyminmax[2] + 1;
    // Paper size of the picture: visible pixels times zoom times the window scale. At 540 points
    // for 512 window pixels, 256 image pixels at zoom 2 fill 540 points, and DataPixelToPaper is
    // about 2.11 points per image pixel.
    pic_xy_size[0] = float(rw) * zoom * WinPixelToPaper;
    pic_xy_size[1] = float(rh) * zoom * WinPixelToPaper;
    DataPixelToPaper = pic_xy_size[0] / float(rw);
    const int tile_w = int(win_xy_size[0] / float(columns));
    const int tile_h = int(win_xy_size[1] / float(rows));
    // Margins are in inches, hence the 72. A picture smaller than its tile is centred in it; a
    // larger one starts at the tile's corner.
    image_margin[0] = 72 * margin[0] + float(column * tile_w);
    if (float(tile_w) - pic_xy_size[0] >= 0)
        image_margin[0] += (float(tile_w) - pic_xy_size[0]) / 2;
    image_margin[1] = 72 * margin[3] + float(row * tile_h);
    if (float(tile_h) - pic_xy_size[1] >= 0)
        image_margin[1] += (float(tile_h) - pic_xy_size[1]) / 2;

    // Written just once, ahead of the first tile: a filled background drawn later would cover the
    // tiles already on the page.
    if (!outline_written_) {
        window_outline();
        outline_written_ = true;
    }

    if (grey) line_end();
    put("gsave\n");
    put(grey ? "%Gray Scale Image\n" : "%Color Image\n");
    // The string takes w bytes per read: a full row in grey, a third of a row in colour. The image
    // operator calls the procedure until it has all its samples.
    put("/picstr ");
    num(w);
    put(" string def\n");
    num(double(image_margin[0]));
    put(" ");
    num(double(image_margin[1]));
    put(" translate\n");
    num(double(pic_xy_size[0]));
    put(" ");
    num(double(pic_xy_size[1]));
    put(" scale\n");
    num(w);
    put(" ");
    num(h);
    put(" 8\n");
    // A matrix with a positive height and no offset puts the first row written at the bottom of
    // the picture.
    put("[");
    num(w);
    put(" 0 0 ");
    num(h);
    put(" 0 0]\n");
    // The interpreter takes the samples from the page file itself, right after the operator.
    // readhexstring skips blanks and line ends but would take any hex digit as data, so nothing
    // else may be written until the pixels are complete.
    put("{currentfile picstr readhexstring pop}\n");
    put(grey ? "image\n" : "false 3 colorimage\n");

    // Each pixel as hex digits and a blank, 20 grey or 11 colour pixels a line.
    const size_t pixels = size_t(w) * size_t(h);
    const int per_line = grey ? 20 : 11;
    char pairs[256][2];
    for (int v = 0; v < 256; ++v) {
        pairs[v][0] = kHex[v >> 4];
        pairs[v][1] = kHex[v & 15];
    }
    const int channels = grey ? 1 : 3;
    // A null entry stands for a plane no wave feeds; its samples are written as 00.
    const unsigned char* from[3] = {nullptr, nullptr, nullptr};
    for (int c = 0; c < channels; ++c)
        if ((grey || fed[c]) && !planes[c].empty()) from[c] = planes[c].data();
    std::vector<char> out(size_t(1) << 16);
    // Longest possible line with its newline: 20 * 3 + 1 = 61 bytes in grey, 11 * 7 + 1 = 78 in
    // colour.
    const size_t line_bytes = size_t(per_line) * size_t(2 * channels + 1) + 1;
    size_t used = 0;
    int on_line = 0;
    for (size_t p = 0; p < pixels; ++p) {
        char* o = out.data() + used;
        for (int c = 0; c < channels; ++c) {
            const unsigned char v = from[c] ? from[c][p] : 0;
            o[0] = pairs[v][0];
            o[1] = pairs[v][1];
            o += 2;
        }
        *o++ = ' ';
        used = size_t(o - out.data());
        if (++on_line == per_line) {
            on_line = 0;
            // In this mode lines go out one at a time through line_end(), so that each is flushed.
            if (flush_lines) {
                put(out.data(), used);
                used = 0;
                line_end();
            } else {
                out[used++] = '\n';
                // The buffer is emptied as soon as another full line might not fit, so the pixel
                // loop needs no bounds check. In grey that is after 1074 lines: 65514 bytes used
                // plus 61 exceeds 65536.
                if (used + line_bytes > out.size()) {
                    put(out.data(), used);
                    used = 0;
                }
            }
        }
    }
    // Writes what is left, including an incomplete last line.
    put(out.data(), used);
    line_end();
    put(" grestore\n");
    line_end();

    // These come after the grestore, since they work in page coordinates, and rely on the margins,
    // scales and rectangle set for this tile.
    writeWindowOverlay();
    writeDataOverlay();
    section_label(section, shown_wave, t);
    writeScaleBarLabel();
}

// Section and time are shown counting from 1, and the wave only when a single one is in view.
// Section 4 of a grey image with wave value 525 and one time point reads " Z=5 W=525".
void Page::section_label(int section, int shown_wave, int t) {
    if (!label_toggle) return;
    int nx = 1, ny = 1, nz = 1, nw = 1, nt = 1;
    src_.image_size(nx, ny, nz, nw, nt);
    put("%-------------------------Image Label Draw----------------------\n");
    put("  gsave\n");
    put("  /Times-Roman findfont ");
    num(15);
    put(" scalefont setfont\n");
    put("  1 0 0 setrgbcolor\n");
    put("  1 1 scale\n");
    put("  ");
    num(double(image_margin[0]));
    put(" ");
    num(double(image_margin[1]) + 2);
    put(" moveto\n");
    put("  ( Z=");
    num(section + 1);
    if (src_.colour_mode() == 1 || nw == 1) {
        put(" W=");
        num(int(src_.wave_value(shown_wave)));
    }
    if (nt > 1) {
        put(" T=");
        num(t + 1);
    }
    put(") show\n");
    put("  grestore\n");
}

// The width of the text is known only to the interpreter, so the string is written twice: first to
// measure it and step back half its width from the middle of the paper, then to show it. The
// baseline is 10 points above the window, at 36 + 540 + 10 = 586 for a 0.5 inch margin and a
// height of 540.
void Page::writeTitle() {
    const std::string t = escape(title);
    put("%-------------------------Title Draw----------------------\n");
    put("  gsave\n");
    put("  /Times-Roman findfont 20 scalefont setfont\n");
    put("  ");
    num(paper_size[0] / 2);
    put(" (");
    put(t);
    put(") stringwidth pop 2 div sub\n");
    num(72 * double(margin[3]) + double(win_xy_size[1]) + 10);
    put(" moveto\n");
    put("  (");
    put(t);
    put(") show\n");
    put("  grestore\n");
}

bool Page::closePage() {
    line_end();
    put("showpage\n");
    // Read after the last output, so it covers the whole page. The file pointer is then dropped,
    // not closed.
    bool ok = !failed_;
    file_ = nullptr;
    return ok;
}

bool Page::write(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) return false;
    std::vector<char> buffer(1 << 16);
    // Has to precede any output on the file, and the buffer must outlive it, which holds because
    // the file is closed before this function returns.
    std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
    // Lets the first tile of this page draw the window outline again.
    outline_written_ = false;
    openPage(file);
    margin_update();
    loadGraphicsColours();
    writeImages();
    writeTitle();
    bool ok = closePage();
    // The calls stand before ok in both conditions, so an earlier failure skips neither the flush
    // nor the close. Buffered data may fail to reach the disk only at this point.
    ok = std::fflush(file) == 0 && !std::ferror(file) && ok;
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

std::string Page::text() {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* file = open_memstream(&data, &size);
    if (!file) return "";
    outline_written_ = false;
    openPage(file);
    margin_update();
    loadGraphicsColours();
    writeImages();
    writeTitle();
    closePage();
    // The stream's buffer and size are settled by closing it, so the string is built afterwards.
    // The buffer then belongs to this function and is freed here.
    std::fclose(file);
    std::string out(data, size);
    std::free(data);
    return out;
}

// ---- overlays ----

void Page::colour_line(int index) {
    // An index outside the 12 loaded colours falls back to the first one.
    if (index < 0 || index > 11) index = 0;
    put("  ");
    num(double(colours_[index][0]) / 255);
    put(" ");
    num(double(colours_[index][1]) / 255);
    put(" ");
    num(double(colours_[index][2]) / 255);
    put(" setrgbcolor\n");
}

// Data graphics are measured from the first visible image pixel: x = 300 with the rectangle
// starting at 256 is 44 pixels, or 46.4 points at 540/512. Window graphics are just scaled from
// the origin the overlay has set.
void Page::point(float x, float y, const char* op) {
    double px, py;
    if (data_mode_) {
        px = double(x - float(xyminmax[0])) * DataPixelToPaper;
        py = double(y - float(xyminmax[2])) * DataPixelToPaper;
    } else {
        px = double(x) * WinPixelToPaper;
        py = double(y) * WinPixelToPaper;
    }
    put("  ");
    num(px);
    put(" ");
    num(py);
    put(" ");
    put(op);
    put("\n");
}

void Page::marker(int style, float x, float y, bool set) {
    // P is the reach from the centre, so a point_size of 4 gives a shape 8 pixels across; h places
    // the corners of the octagon used for style 2. The marker only adds to the path, and draw()
    // strokes it afterwards.
    const float P = point_size, h = point_size / 2;
    // Checked ahead of the table lookup below. An unknown style adds nothing to the page, and the
    // message goes to standard output.
    if (style < 0 || style > 6) {
        std::printf("IW_ERROR : DrawPoints \n");
        return;
    }
    if (style == 3 && window_mode_)
        put("  %---------+ Point Draw----------\n");
    else
        put(set ? kMarkerSetComments[style] : kMarkerComments[style]);
    switch (style) {
        // A dash one pixel long, independent of point_size.
        case 0:
            point(x + 0.5f, y, "moveto");
            point(x - 0.5f, y, "lineto");
            break;
        case 1:
            point(x - P, y - P, "moveto");
            point(x + P, y + P, "lineto");
            point(x - P, y + P, "moveto");
            point(x + P, y - P, "lineto");
            break;
        case 2:
            point(x - h, y + P, "moveto");
            point(x + h, y + P, "lineto");
            point(x + P, y + h, "lineto");
            point(x + P, y - h, "lineto");
            point(x + h, y - P, "lineto");
            point(x - h, y - P, "lineto");
            point(x - P, y - h, "lineto");
            point(x - P, y + h, "lineto");
            put("  closepath\n");
            break;
        case 3:
            point(x, y - P, "moveto");
            point(x, y + P, "lineto");
            point(x - P, y, "moveto");
            point(x + P, y, "lineto");
            break;
        case 4:
            point(x - P, y - P, "moveto");
            point(x - P, y + P, "lineto");
            point(x + P, y + P, "lineto");
            point(x + P, y - P, "lineto");
            put("  closepath\n");
            break;
        case 5:
            point(x - P, y - P, "moveto");
            point(x, y + P, "lineto");
            point(x + P, y - P, "lineto");
            point(x - P, y - P, "lineto");
            put("  closepath\n");
            break;
        case 6:
            point(x, y + P, "moveto");
            point(x + P, y, "lineto");
            point(x, y - P, "lineto");
            point(x - P, y, "lineto");
            put("  closepath\n");
            break;
    }
}

void Page::circle(const Graphic& g) {
    const float s = WinPixelToPaper, d = DataPixelToPaper;
    const int w = g.line_width;
    double radius, width;
    if (!data_mode_) {
        if (w == 1) {
            radius = double(g.radius) * s;
            width = 1.0 * s;
        } else {
            // Lines wider than 1 pull the radius in by a quarter of their width: radius 20 with
            // width 4 is drawn at 19. A thick line on a tiny circle could make that negative, so
            // it stops at 0.
            radius = (double(g.radius) - 0.25 * w) * s;
            if (radius < 0) radius = 0;
            width = double(w) * s;
        }
    } else {
        double R = w == 1 ? double(g.radius) * d : (double(g.radius) - 0.25 * w) * d;
        double half = (w == 1 ? 1.0 : double(w)) / 2;
        // A negative radius is replaced by its negated reciprocal, so -2 becomes 0.5, and anything
        // then below 0.05 by half the line width. The arc gets a positive radius this way.
        if (R < 0) R = -1 / R;
        if (R < 0.05) R = half;
        radius = R;
        width = half * d;
    }
    put("  ");
    if (data_mode_) {
        num(double(g.x - float(xyminmax[0])) * d);
        put(" ");
        num(double(g.y - float(xyminmax[2])) * d);
    } else {
        num(double(g.x) * s);
        put(" ");
        num(double(g.y) * s);
    }
    put(" ");
    num(radius);
    put(" 0 360 arc\n");
    put("  ");
    num(width);
    put(" setlinewidth\n");
    put("  stroke\n");
}

// Serves both text graphics and the scale bar label; which coordinates apply depends on the mode
// the caller has set.
void Page::text_object(const Graphic& g) {
    line_end();
    put("%----------------------Character String Draw--------------------------\n");
    put("  %set color for graphic type\n");
    put("  gsave\n");
    colour_line(g.colour);
    point(g.x, g.y, "moveto");
    put("  /");
    put(font_name);
    put(" findfont ");
    num(g.font_size);
    put(" scalefont setfont\n");
    put("  (");
    put(escape(g.text));
    put(") show\n");
    put("  grestore\n");
}

void Page::draw(const Graphic& g) {
    auto width_line = [&] {
        put("  ");
        num(g.line_width);
        put(" setlinewidth\n");
    };
    // Points are stored as triples, of which the first two values are used here. An incomplete
    // triple at the end is ignored.
    const size_t n = g.points.size() / 3;
    auto px = [&](size_t i) { return g.points[3 * i]; };
    auto py = [&](size_t i) { return g.points[3 * i + 1]; };
    switch (g.type) {
        case 128:
            line_end();
            put("%----------------------Polygon Draw--------------------------\n");
            put("  newpath\n");
            put("  %set color for graphic type\n");
            put("  gsave\n");
            colour_line(g.colour);
            if (n > 0) {
                point(px(0), py(0), "moveto");
                // Starting again at point 0 gives even a single point a segment of zero length.
                for (size_t i = 0; i < n; ++i) point(px(i), py(i), "lineto");
            }
            put("  closepath\n");
            // A line width of -1 asks for a filled polygon instead of an outline.
            if (g.line_width == -1) {
                put("  fill\n");
            } else {
                width_line();
                put("  stroke\n");
            }
            put("  grestore\n");
            break;
        case 256:
            line_end();
            put("%----------------------Multi-line Draw------------------------\n");
            // Set before the gsave, so the width outlasts this object's grestore. Point markers
            // set no width of their own and are stroked with the one in force.
            width_line();
            put("  newpath\n");
            put("  %set color for graphic type\n");
            put("  gsave\n");
            colour_line(g.colour);
            // Points are taken in pairs, each a separate segment. With five points two segments
            // are drawn and the last point is left out.
            for (size_t i = 0; i + 1 < n; i += 2) {
                point(px(i), py(i), "moveto");
                point(px(i + 1), py(i + 1), "lineto");
            }
            put("  stroke\n");
            put("  grestore\n");
            break;
        case 64:
            line_end();
            put("%----------------------Connecting Line Draw--------------------------\n");
            width_line();
            put("  newpath\n");
            put("  %set color for graphic type\n");
            put("  gsave\n");
            colour_line(g.colour);
            if (n > 0) {
                point(px(0), py(0), "moveto");
                for (size_t i = 0; i < n; ++i) point(px(i), py(i), "lineto");
            }
            put("  stroke\n");
            put("  grestore\n");
            break;
        case 32:
            line_end();
            put("%-------------------Multi Points Draw-------------------------------\n");
            put("  newpath\n");
            put("  %set color for graphic type\n");
            put("  gsave\n");
            colour_line(g.colour);
            for (size_t i = 0; i < n; ++i) marker(g.marker, px(i), py(i), true);
            put("  stroke\n");
            put("  grestore\n");
            break;
        case 1:
            line_end();
            put("%-------------------Single Line Draw-------------------------------\n");
            put("  newpath\n");
            put("  %set color for graphic type\n");
            put("  gsave\n");
            colour_line(g.colour);
            marker(g.marker, g.x, g.y, false);
            put("  stroke\n");
            put("  grestore\n");
            break;
        case 2:
            line_end();
            put("%-------------------Single Line Draw-------------------------------\n");
            width_line();
            put("  newpath\n");
            put("  %set color for graphic type\n");
            put("  gsave\n");
            colour_line(g.colour);
            point(g.x, g.y, "moveto");
            point(g.x2, g.y2, "lineto");
            put("  stroke\n");
            put("  grestore\n");
            break;
        case 4: {
            line_end();
            put("%----------------------Box Draw--------------------------\n");
            width_line();
            put("  newpath\n");
            put("  %set color for graphic type\n");
            put("  gsave\n");
            colour_line(g.colour);
            point(g.x, g.y, "moveto");
            double bw, bh;
            if (data_mode_) {
                // In image pixels the box runs from its first to its last pixel, so a width of 10
                // spans 9 steps. In window pixels the full width is used.
                bw = double(g.width - 1) * DataPixelToPaper;
                bh = double(g.height - 1) * DataPixelToPaper;
            } else {
                bw = double(g.width) * WinPixelToPaper;
                bh = double(g.height) * WinPixelToPaper;
            }
            put("  0 ");
            num(bh);
            put(" rlineto\n");
            put("  ");
            num(bw);
            put(" 0 rlineto\n");
            put("  0 ");
            num(-bh);
            put(" rlineto\n");
            put("  closepath\n");
            put("  stroke\n");
            put("  grestore\n");
            break;
        }
        case 8:
            line_end();
            put("%----------------------Circle Draw--------------------------\n");
            put("  %set color for graphic type\n");
            put("  gsave\n");
            put("  newpath\n");
            colour_line(g.colour);
            circle(g);
            put("  grestore\n");
            break;
        case 16:
            text_object(g);
            break;
        case 2048:
            line_end();
            put("%----------------------Character Multi-String Draw--------------------\n");
            put("  gsave\n");
            // Stops at the shorter of the two lists, so a text without a position is not drawn. A
            // text without its own colour takes that of the object.
            for (size_t i = 0; i < g.texts.size() && i < n; ++i) {
                put("  %set color for graphic type\n");
                colour_line(i < g.text_colours.size() ? g.text_colours[i] : g.colour);
                point(px(i), py(i), "moveto");
                put("  /");
                put(font_name);
                put(" findfont ");
                // These strings are set 15 larger than the stored size: 12 is written as 27.
                num(g.font_size + 15);
                put(" scalefont setfont\n");
                put("  (");
                put(escape(g.texts[i]));
                put(") show\n");
            }
            put("  grestore\n");
            break;
        default:
            std::printf("IW_ERROR : DrawDispatch \n");
            break;
    }
}

void Page::writeGraphics(const std::vector<const Graphic*>& list) {
    for (const Graphic* g : list) draw(*g);
    line_end();
    // Closes the gsave the calling overlay wrote before its translate, which also lifts the clip
    // of the data overlay.
    put("grestore\n");
}

void Page::writeWindowOverlay() {
    // The list below points into this vector, so it must stay alive and unchanged until the
    // graphics are written.
    const std::vector<Graphic> all = src_.graphics();
    std::vector<const Graphic*> list;
    for (const Graphic& g : all)
        if (g.placement == 1 && g.shown) list.push_back(&g);
    // Returns before any gsave is written, so there is nothing to balance.
    if (list.empty()) return;
    line_end();
    put("%-------------------Window graphic overlay-------------------\n");
    put("gsave\n");
    num(72 * double(margin[0]));
    put(" ");
    num(72 * double(margin[2]));
    put(" translate\n");
    put("%----------------Begin Window graphic description-------------------\n");
    // Selects the wording of the marker comments; the coordinates depend on data_mode_ alone.
    window_mode_ = true;
    writeGraphics(list);
    window_mode_ = false;
}

void Page::writeDataOverlay() {
    int z = 0, wave = 0, t = 0;
    src_.displayed(z, wave, t);
    // Graphics tied to a wave are matched against the lowest one shown, or wave 0 if none is.
    int lowest = 0;
    for (int i = 0; i < 5; ++i)
        if (src_.wave_shown(i)) {
            lowest = i;
            break;
        }
    const std::vector<Graphic> all = src_.graphics();
    std::vector<const Graphic*> list;
    for (const Graphic& g : all) {
        if (!g.shown || (g.placement != 2 && g.placement != 4 && g.placement != 16)) continue;
        // In all three tests -1 means the graphic belongs to every section, wave or time;
        // otherwise it must equal the displayed position.
        if (g.z != -1 && g.z != z) continue;
        if (g.wave != -1 && g.wave != lowest) continue;
        if (g.time != -1 && g.time != t) continue;
        list.push_back(&g);
    }
    // point() and circle() subtract this rectangle's origin, so it must be wave 0's, as it was
    // when the picture was placed.
    visible_rect(0);
    if (list.empty()) return;
    line_end();
    put("%----------------Initialize Data graphic overlay---------------------\n");
    put("gsave\n");
    num(double(image_margin[0]));
    put(" ");
    num(double(image_margin[1]));
    put(" translate\n");
    // The picture's outline becomes the clip path, so graphics reaching beyond the visible part
    // are cut off at its edge.
    put("newpath\n");
    put("0 0 moveto\n");
    num(double(pic_xy_size[0]));
    put(" 0 rlineto\n");
    put("0 ");
    num(double(pic_xy_size[1]));
    put(" rlineto\n");
    num(-double(pic_xy_size[0]));
    put(" 0 rlineto\n");
    put("closepath\n");
    put("clip\n");
    put("%----------------Begin Data graphic description----------------------\n");
    // Switches point(), circle() and boxes to image pixels, and must be cleared afterwards because
    // the scale bar label uses window pixels.
    data_mode_ = true;
    writeGraphics(list);
    data_mode_ = false;
}

std::string Page::scale_bar_text(float length) {
    // Rounded in float: a length past the int range has no int to go through.
    const float rounded = std::trunc(length + 0.5f);
    char text[64];
    // Lengths within 0.05 of a whole number lose their decimals: 4.98 prints as 5, while 2.5 is
    // compared with 3 and stays 2.5. Even the largest float has 39 digits, which fits the 64
    // bytes.
    if (std::fabs(length - rounded) < 0.05f)
        std::snprintf(text, sizeof text, "%.0f", double(rounded));
    else
        std::snprintf(text, sizeof text, "%.1f", double(length));
    return text;
}

void Page::writeScaleBarLabel() {
    if (!giLabelScaleBar) return;
    const ScaleBarInfo bar = src_.scale_bar();
    if (!bar.shown) return;
    Graphic label;
    label.type = 16;
    label.colour = bar.colour;
    label.font_size = 15;
    label.text = scale_bar_text(bar.length);
    int width = 0, ascent = 0;
    // The label is centred from its size in window pixels, so it has to be measured before it is
    // placed.
    src_.text_extents(label.text, width, ascent);
    if (bar.vertical) {
        // Beside a vertical bar, 2 pixels clear of it, with the text centred on its length: y from
        // 100 to 199 and an ascent of 10 give 100 + 50 - 5 = 145. A horizontal bar has the label
        // centred by its width in the same way.
        label.x = float(bar.thickness + bar.x1 + 2);
        label.y = float(bar.y1 + (bar.y2 - bar.y1 + 1) / 2 - ascent / 2);
    } else {
        label.x = float(bar.x1 + (bar.x2 - bar.x1 + 1) / 2 - width / 2);
        label.y = float(bar.thickness + bar.y1 + 2);
    }
    line_end();
    put("%-------------------Annotate Scale Bar-------------------\n");
    put("gsave\n");
    num(72 * double(margin[0]));
    put(" ");
    num(72 * double(margin[2]));
    put(" translate\n");
    put("%----------------Begin Scale Bar Annotation description--\n");
    window_mode_ = true;
    text_object(label);
    // text_object() restores only its own state, so the gsave above is closed here.
    put("grestore\n");
    window_mode_ = false;
}

}  // namespace psprint
