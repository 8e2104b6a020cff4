// Linear gauges: a drawing area painting ticks and labels.
#include <X11/Xlib.h>
#include <Xm/DrawingA.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "ct_platform/gauge_widget.h"

namespace {

struct Record {
    bool vertical = true;
    double minimum = 0, maximum = 0;
    int precision = -1;
    double offset = 0;
    std::string color = "black";
    double label_extent = 0.4, inner_extent = 1, outer_extent = 0.85;
    GC gc = nullptr;
    XFontStruct* font = nullptr;
};

std::map<Widget, Record>& records() {
    static std::map<Widget, Record> all;
    return all;
}

Record* find(Widget w) {
    auto it = records().find(w);
    return it == records().end() ? nullptr : &it->second;
}

struct Tick {
    double value;
    int pixel;
    std::string label;
};

int length_of(Widget w, const Record& r) {
    Dimension width = 0, height = 0;
    XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, nullptr);
    return r.vertical ? height : width;
}

std::vector<Tick> ticks_of(Widget w, const Record& r) {
    std::vector<Tick> out;
    const int len = length_of(w, r);
    const double range = r.maximum - r.minimum;
    if (!(range > 0) || len < 2 || !std::isfinite(range)) return out;
    const double raw = range * 40 / len;
    const double mag = std::pow(10, std::floor(std::log10(raw)));
    double step = mag;
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * mag >= raw) {
            step = m * mag;
            break;
        }
    int decimals = r.precision;
    if (decimals < 0) decimals = std::max(0, int(-std::floor(std::log10(step) + 1e-9)));
    const double first = std::ceil((r.minimum - r.offset) / step - 1e-9);
    for (double k = first;; ++k) {
        const double v = r.offset + k * step;
        if (v > r.maximum + step * 1e-9 || out.size() > 1000) break;
        const double t = (v - r.minimum) / range;
        const int pixel =
            r.vertical ? int(std::lround((len - 1) * (1 - t))) : int(std::lround((len - 1) * t));
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*f", std::min(decimals, 10), k * step);
        if (std::string(buf) == "-0" || (buf[0] == '-' && std::strtod(buf, nullptr) == 0))
            std::snprintf(buf, sizeof buf, "%.*f", std::min(decimals, 10), 0.0);
        out.push_back({v, pixel, buf});
    }
    return out;
}

void draw(Widget w) {
    Record* r = find(w);
    if (!r || !XtIsRealized(w)) return;
    Display* d = XtDisplay(w);
    if (!r->gc) r->gc = XCreateGC(d, XtWindow(w), 0, nullptr);
    if (!r->font) r->font = XLoadQueryFont(d, "fixed");
    XClearWindow(d, XtWindow(w));
    XColor c{}, exact{};
    Colormap cmap = DefaultColormapOfScreen(XtScreen(w));
    Pixel fg = XAllocNamedColor(d, cmap, r->color.c_str(), &c, &exact)
                   ? c.pixel
                   : BlackPixelOfScreen(XtScreen(w));
    XSetForeground(d, r->gc, fg);
    if (r->font) XSetFont(d, r->gc, r->font->fid);
    Dimension width = 0, height = 0;
    XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, nullptr);
    const int tick = std::max(1, int(std::lround(8 * r->outer_extent)));
    for (const Tick& t : ticks_of(w, *r)) {
        const int tw = r->font ? XTextWidth(r->font, t.label.c_str(), int(t.label.size())) : 0;
        const int asc = r->font ? r->font->ascent : 8;
        if (r->vertical) {
            XDrawLine(d, XtWindow(w), r->gc, width - tick, t.pixel, width - 1, t.pixel);
            int y = std::clamp(t.pixel + asc / 2, asc, int(height) - 1);
            XDrawString(d, XtWindow(w), r->gc, width - tick - 3 - tw, y, t.label.c_str(),
                        int(t.label.size()));
        } else {
            XDrawLine(d, XtWindow(w), r->gc, t.pixel, 0, t.pixel, tick - 1);
            int x = std::clamp(t.pixel - tw / 2, 0, std::max(0, int(width) - tw));
            XDrawString(d, XtWindow(w), r->gc, x, tick + 2 + asc, t.label.c_str(),
                        int(t.label.size()));
        }
    }
}

void expose_cb(Widget w, XtPointer, XtPointer) {
    draw(w);
}

void destroy_cb(Widget w, XtPointer, XtPointer) {
    Record* r = find(w);
    if (!r) return;
    if (r->gc) XFreeGC(XtDisplay(w), r->gc);
    if (r->font) XFreeFont(XtDisplay(w), r->font);
    records().erase(w);
}

void changed(Widget w) {
    if (XtIsRealized(w)) draw(w);
}

}  // namespace

int XrtAdoptLinearGauge(Widget w, int vertical) {
    if (!w || !XmIsDrawingArea(w) || find(w)) return 0;
    records()[w].vertical = vertical != 0;
    XtAddCallback(w, XmNexposeCallback, expose_cb, nullptr);
    XtAddCallback(w, XmNresizeCallback, expose_cb, nullptr);
    XtAddCallback(w, XmNdestroyCallback, destroy_cb, nullptr);
    return 1;
}

Widget XrtCreateLinearGauge(Widget parent, const char* name, int vertical, ArgList args,
                            Cardinal count) {
    Widget w = XmCreateDrawingArea(parent, const_cast<char*>(name), args, count);
    XrtAdoptLinearGauge(w, vertical);
    return w;
}

int XrtIsLinearGauge(Widget w) {
    return find(w) != nullptr;
}

void XrtGaugeSetScale(Widget gauge, double minimum, double maximum) {
    Record* r = find(gauge);
    if (!r || !std::isfinite(minimum) || !std::isfinite(maximum)) return;
    r->minimum = minimum;
    r->maximum = maximum;
    changed(gauge);
}

void XrtGaugeGetScale(Widget gauge, double* minimum, double* maximum) {
    Record* r = find(gauge);
    if (minimum) *minimum = r ? r->minimum : 0;
    if (maximum) *maximum = r ? r->maximum : 0;
}

void XrtGaugeSetPrecision(Widget gauge, int decimals) {
    if (Record* r = find(gauge)) {
        r->precision = decimals;
        changed(gauge);
    }
}

void XrtGaugeSetTickOffset(Widget gauge, double offset) {
    if (Record* r = find(gauge); r && std::isfinite(offset)) {
        r->offset = offset;
        changed(gauge);
    }
}

void XrtGaugeSetTickColor(Widget gauge, const char* color) {
    if (Record* r = find(gauge); r && color) {
        r->color = color;
        changed(gauge);
    }
}

void XrtGaugeSetTickExtents(Widget gauge, double label, double inner, double outer) {
    if (Record* r = find(gauge)) {
        r->label_extent = label;
        r->inner_extent = inner;
        r->outer_extent = std::clamp(outer, 0.0, 10.0);
        changed(gauge);
    }
}

int XrtGaugeTickCount(Widget gauge) {
    Record* r = find(gauge);
    return r ? int(ticks_of(gauge, *r).size()) : 0;
}

int XrtGaugeTick(Widget gauge, int tick, double* value, int* pixel, std::string* label) {
    Record* r = find(gauge);
    if (!r) return 0;
    auto t = ticks_of(gauge, *r);
    if (tick < 0 || tick >= int(t.size())) return 0;
    if (value) *value = t[tick].value;
    if (pixel) *pixel = t[tick].pixel;
    if (label) *label = t[tick].label;
    return 1;
}
