/*
 * Answers the page writer's questions about image window 1 by asking the session through image
 * stream 1, and turns the window's stored graphics into plain Graphic values. Most methods forward
 * one call and set their results to a harmless default first. Graphics and the scale bar go
 * further: they look up the window's record through IW_imwin_ptr, and the graphics list is walked
 * under its semaphore while graphic_of copies each object. No state is kept between calls, so
 * every answer reflects the session at that moment.
 */
#include "window_source.hpp"

#include <X11/Xlib.h>

#include <cmath>
#include <cstring>

#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/imwin.h"
#include "imwin/window.h"
#include "imwin/window_coords.h"
#include "imwin/window_graphics.h"
#include "imwin/window_interface.h"
#include "imwin/window_tables.h"

namespace psprint {

namespace {
// The stream number goes to the IW and IM calls; the graphics list and the window table are
// indexed by window number instead, which IWRtWID gives for this stream.
constexpr int kStream = 1;
}  // namespace

// Copies the common fields first, then reads the part that belongs to the kind. Fields a kind does
// not have keep Graphic's defaults, and an unknown kind comes back with only the common ones.
Graphic graphic_of(const GraphicsObject& o) {
    using imwin::graphics_part;
    Graphic g;
    g.type = o.kind;
    g.placement = o.placement;
    g.shown = o.shown != 0;
    g.colour = o.color;
    g.wave = o.wave;
    g.time = o.time;
    // Negative: any section. A Z that is not a number or lies past the int
    // range belongs to no section.
    auto z_of = [](float z) {
        // NaN has to be caught first: it fails both comparisons below and would reach the int
        // conversion, which is undefined for it.
        if (std::isnan(z)) return kNoSection;
        if (z < 0) return -1;
        // As a float the limit rounds up to 2147483648, so anything that passes fits an int. The
        // fraction is dropped: 3.9 belongs to section 3.
        return z >= 2147483647.0f ? kNoSection : int(z);
    };
    // Points are (x, y, z) triples, so n points take 3 * n floats. The whole object takes its
    // section from the first point's Z; with no points g.z stays -1.
    auto path = [&](const float* points, int n) {
        if (points && n > 0) g.points.assign(points, points + 3 * size_t(n));
        if (n > 0 && points) g.z = z_of(points[2]);
    };
    switch (o.kind) {
        case IW_GR_POINT: {
            auto* p = graphics_part<GraphicsPointPart>(&o);
            g.x = p->x;
            g.y = p->y;
            g.z = z_of(p->z);
            g.marker = p->marker;
            break;
        }
        case IW_GR_LINE: {
            auto* p = graphics_part<GraphicsLinePart>(&o);
            g.x = p->x1;
            g.y = p->y1;
            g.x2 = p->x2;
            g.y2 = p->y2;
            // The first end alone decides the section of a line; the Z of the other end is not
            // looked at.
            g.z = z_of(p->z1);
            g.line_width = p->lineWidth;
            break;
        }
        case IW_GR_BOX: {
            auto* p = graphics_part<GraphicsBoxPart>(&o);
            g.x = p->x;
            g.y = p->y;
            g.z = z_of(p->z);
            g.width = p->boxWidth;
            g.height = p->boxHeight;
            g.line_width = p->lineWidth;
            break;
        }
        case IW_GR_CIRCLE: {
            auto* p = graphics_part<GraphicsCirclePart>(&o);
            g.x = p->x;
            g.y = p->y;
            g.z = z_of(p->z);
            g.radius = p->radius;
            g.line_width = p->lineWidth;
            break;
        }
        case IW_GR_STRING: {
            auto* p = graphics_part<GraphicsStringPart>(&o);
            g.x = p->x;
            g.y = p->y;
            g.z = z_of(p->z);
            // The length is bounded, so text that fills the array without a terminating null is
            // still read correctly.
            g.text.assign(p->chars, strnlen(p->chars, IW_GR_MAX_TEXT));
            break;
        }
        case IW_GR_POINT_SET: {
            auto* p = graphics_part<GraphicsPointSetPart>(&o);
            path(p->data, p->pointCount);
            g.marker = p->marker;
            break;
        }
        case IW_GR_POLYLINE:
        case IW_GR_POLYGON:
        case IW_GR_MULTI_LINE: {
            auto* p = graphics_part<GraphicsPathPart>(&o);
            path(p->data, p->pointCount);
            g.line_width = p->lineWidth;
            break;
        }
        case IW_GR_STRING_SET: {
            auto* p = graphics_part<GraphicsStringSetPart>(&o);
            const int n = p->stringCount;
            const int slot = p->slotSize;
            g.font_size = p->userValue;
            // The adding side's limits; an object past them holds no texts.
            if (n <= 0 || slot < 1 || slot > (1 << 20)) break;
            // One block holds n text slots, then n position triples, then n colours. With n = 2
            // and slot = 4 the texts start at bytes 0 and 4, the positions at byte 8 and the
            // colours at byte 8 + 24 = 32.
            const float* positions =
                reinterpret_cast<const float*>(p->data + size_t(n) * size_t(slot));
            const int32_t* colours = reinterpret_cast<const int32_t*>(positions + 3 * size_t(n));
            path(positions, n);
            for (int i = 0; i < n; ++i) {
                const char* text = p->data + size_t(i) * size_t(slot);
                // A text may fill its slot completely, so the slot size bounds the length. Texts
                // and colours are appended together and keep the same index.
                g.texts.emplace_back(text, strnlen(text, size_t(slot)));
                g.text_colours.push_back(colours[i]);
            }
            break;
        }
        default:
            break;
    }
    return g;
}

void WindowSource::display_area(int& width, int& height) {
    int x = 0, y = 0;
    width = height = 0;
    IWRtDisArea(kStream, &x, &y, &width, &height);
}

void WindowSource::tiling(int& columns, int& rows) {
    columns = rows = 1;
    IWRtMulDis(kStream, &columns, &rows);
}

float WindowSource::zoom() {
    return IWRtZoom(kStream);
}

void WindowSource::pan_offset(int wave, int& dx, int& dy) {
    int pair[2] = {0, 0};
    IWRtDisOffset(kStream, wave, pair);
    dx = pair[0];
    dy = pair[1];
}

void WindowSource::displayed(int& z, int& wave, int& t) {
    z = wave = t = 0;
    IWRtDisSec_ZWT(kStream, &z, &wave, &t);
}

int WindowSource::section_step() {
    int pair[2] = {0, 1};
    IWRtStepAttr(kStream, pair);
    // The step is the second value of the pair. Zero or a negative step becomes 1, so a caller
    // counting sections by it always advances.
    return pair[1] > 0 ? pair[1] : 1;
}

int WindowSource::colour_mode() {
    return IWRtColorMode(kStream);
}

void WindowSource::colour_codes(int codes[5]) {
    IWRtImgColor(kStream, codes);
}

void WindowSource::image_size(int& nx, int& ny, int& nz, int& nw, int& nt) {
    // The writer needs only the size; the sampling, mode and intensity figures are there because
    // the header call fills them.
    int size[3] = {1, 1, 1}, sampling[3], mode = 0, sequence = 0;
    float mn, mx, mean;
    IMRdHdr(kStream, size, sampling, &mode, &mn, &mx, &mean);
    nx = size[0];
    ny = size[1];
    nz = nw = nt = 1;
    IMRtZWT(kStream, &nz, &nw, &nt, &sequence);
}

float WindowSource::wave_value(int wave) {
    int count = 0;
    float values[5] = {};
    IMRtWav(kStream, &count, values);
    // The table has five entries, so a wave outside 0..4 gives 0 instead of reading past it.
    return wave >= 0 && wave < 5 ? values[wave] : 0;
}

void WindowSource::scaling(int wave, float scale[4]) {
    IWRtScl(kStream, wave, scale);
}

bool WindowSource::read(int z, int wave, int t, int x0, int x1, int y0, int y1, float* out) {
    IMAlCon(kStream, 1);
    // The pass read takes no section, wave or time, so the stream must be positioned first. If
    // that fails, nothing is read.
    if (IMPosnZWT(kStream, z, wave, t) != 0) return false;
    // Both ends are included: x0 = 0 and x1 = 63 make a row of 64 values, and out must hold width
    // times height of them.
    return IMRdPas(kStream, out, x1 - x0 + 1, y1 - y0 + 1, x0, x1, y0, y1) == 0;
}

bool WindowSource::wave_shown(int wave) {
    return IWIsWaveMap(kStream, wave) == 1;
}

std::vector<Graphic> WindowSource::graphics() {
    std::vector<Graphic> out;
    const int window = IWRtWID(kStream);
    ImageWindowRecord* rec = window > 0 && IW_imwin_ptr ? &IW_imwin_ptr->windows[window] : nullptr;
    if (!rec) return out;
    const bool locked = imwin::lock_graphics(rec->graphicsSemId);
    auto* o = static_cast<GraphicsObject*>(IKRtGraphicsListPtr(window));
    // Oldest first: the order the objects were added and are drawn.
    while (o && o->nextObject) o = o->nextObject;
    // Each object is copied with its texts and points, so the result stays valid after the lock is
    // released and the list changes.
    for (; o; o = o->prevObject) out.push_back(graphic_of(*o));
    if (locked) imwin::unlock_graphics(rec->graphicsSemId);
    return out;
}

void WindowSource::graphics_colours(int red[12], int green[12], int blue[12]) {
    IWRtGrLut(red, green, blue);
}

ScaleBarInfo WindowSource::scale_bar() {
    ScaleBarInfo bar;
    if (IWIsSclBarOn(kStream) != 1) return bar;
    int position[2] = {0, 0};
    if (IWRtSclBarAttr(kStream, &bar.colour, &bar.vertical, &bar.length, &bar.thickness,
                       position) != 1)
        return bar;
    bar.shown = true;
    const int window = IWRtWID(kStream);
    ImageWindowRecord* rec = window > 0 && IW_imwin_ptr ? &IW_imwin_ptr->windows[window] : nullptr;
    // Without a line object both ends fall on the bar's position; the line's own ends replace them
    // below.
    bar.x1 = bar.x2 = position[0];
    bar.y1 = bar.y2 = position[1];
    if (rec && rec->scaleBar && rec->scaleBar->line) {
        auto* line = imwin::graphics_part<GraphicsLinePart>(
            static_cast<const GraphicsObject*>(rec->scaleBar->line));
        bar.x1 = int(line->x1);
        bar.y1 = int(line->y1);
        bar.x2 = int(line->x2);
        bar.y2 = int(line->y2);
    }
    return bar;
}

void WindowSource::text_extents(const std::string& text, int& width, int& ascent) {
    width = ascent = 0;
    Display* display = baseshell ? XtDisplay(baseshell) : nullptr;
    if (!display) return;
    // The font is loaded and freed on every call. Without a display or this font both results stay
    // 0.
    XFontStruct* font = XLoadQueryFont(display, "fixed");
    if (!font) return;
    int direction = 0, font_ascent = 0, font_descent = 0;
    XCharStruct overall{};
    XTextExtents(font, text.c_str(), int(text.size()), &direction, &font_ascent, &font_descent,
                 &overall);
    // These measure the given string, not the font: its total advance and the height of its
    // tallest character above the baseline.
    width = overall.width;
    ascent = overall.ascent;
    XFreeFont(display, font);
}

}  // namespace psprint
