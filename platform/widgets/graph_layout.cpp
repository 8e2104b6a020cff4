// The graph's layout: the shown ranges of its axes, the graph area, the
// mapping of data to pixels and the ticks.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "graph_record.hpp"

namespace xrt_graph {

// Converts a data value to axis space, in which the shown bounds are kept: on a log axis 1000
// becomes 3. Zero and negative values have no logarithm and get -300, far below ordinary data.
double tv(const Axis& a, double v) {
    return a.log ? (v > 0 ? std::log10(v) : -300) : v;
}

namespace {

// Finds the smallest and largest value along one axis. If no value qualifies, lo stays above hi,
// which choose recognises as an empty range.
void data_range(const Record& r, bool want_x, double* lo, double* hi, bool log) {
    *lo = HUGE_VAL, *hi = -HUGE_VAL;
    for (const Set& s : r.sets) {
        if (!s.shown) continue;
        const auto& v = want_x ? s.x : s.y;
        for (size_t i = 0; i < v.size(); ++i) {
            // A hole in either coordinate drops the whole point, so a missing y also keeps its x
            // from stretching the x axis.
            if (s.x[i] == kHole || s.y[i] == kHole) continue;
            if (log && v[i] <= 0) continue;
            *lo = std::min(*lo, v[i]), *hi = std::max(*hi, v[i]);
        }
    }
    // The second data set shares the x axis but has a y axis of its own, so only its x values
    // count here.
    if (want_x && r.has_data2)
        for (double v : r.set2.x) *lo = std::min(*lo, v), *hi = std::max(*hi, v);
}

// Turns a data range into shown bounds in axis space, with 5% padding on each default side. Data
// from 0 to 100 gives -5 to 105; on a log axis 1 to 1000 becomes 0 to 3 and then -0.15 to 3.15.
void choose(Axis& a, double lo, double hi, double* smin, double* smax) {
    // Written as a negation so that NaN is caught along with the empty range.
    if (!(lo <= hi)) lo = a.log ? 1 : 0, hi = a.log ? 10 : 1;
    double l = tv(a, lo), h = tv(a, hi);
    // A single value needs some width: 5 becomes 4.5 to 5.5 before padding.
    if (h - l < 1e-12) l -= 0.5, h += 0.5;
    double pad = (h - l) * 0.05;
    double mn = a.min_default ? l - pad : tv(a, a.min);
    double mx = a.max_default ? h + pad : tv(a, a.max);
    // The mapping functions divide by the difference of the bounds, so a fixed range of 10 to 3 is
    // shown as 10 to 11.
    if (mx <= mn) mx = mn + 1;
    *smin = mn, *smax = mx;
}

}  // namespace

int text_width(XFontStruct* f, const std::string& s) {
    return f ? XTextWidth(f, s.data(), int(s.size())) : int(s.size()) * 6;
}

int line_height(XFontStruct* f) {
    return f ? f->ascent + f->descent : 13;
}

// Computes widget size, axis bounds and plot edges, in that order. The mapping functions and the
// PostScript output read these results, so layout must run again after a change of size, data or
// properties.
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
        // The range is stretched down to 0 so that bars for positive values have their baseline in
        // view.
        lo = std::min(0.0, *std::min_element(r.set2.y.begin(), r.set2.y.end()));
        hi = *std::max_element(r.set2.y.begin(), r.set2.y.end());
    }
    choose(r.y2, lo, hi, &r.sy2min, &r.sy2max);
    if (r.y2.min_default && r.has_data2) r.sy2min = std::min(0.0, r.sy2min);
    int lh = line_height(font(r, "xrtHeaderFont"));
    int ah = line_height(font(r, "xrtAxisFont"));
    // For example, two header lines of 13 pixels and a Y title of 13 put the top edge at 8 + 26 +
    // 13 + 6 = 53.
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
    // Keeps the plot at least 10 pixels wide, even if it then reaches past the edge of a tiny
    // widget; the next line does the same for the height.
    if (r.gr <= r.gl + 10) r.gr = r.gl + 10;
    if (r.gb <= r.gt + 10) r.gb = r.gt + 10;
}

// Linear interpolation in axis space: with a range of 0 to 10 between pixels 62 and 562, x = 5
// lands on 312.
double px_of(const Record& r, double x) {
    return r.gl + (tv(r.x, x) - r.sxmin) / (r.sxmax - r.sxmin) * (r.gr - r.gl);
}

// Pixel rows count downwards, so the value is measured up from the bottom edge.
double py_of(const Record& r, double y) {
    return r.gb - (tv(r.y, y) - r.symin) / (r.symax - r.symin) * (r.gb - r.gt);
}

double py2_of(const Record& r, double y) {
    return r.gb - (y - r.sy2min) / (r.sy2max - r.sy2min) * (r.gb - r.gt);
}

// Takes bounds in axis space, with hi above lo, and returns ticks in the same space. On a log axis
// these are whole exponents, so a range within one decade may have none.
std::vector<double> ticks(double lo, double hi, bool log) {
    std::vector<double> out;
    if (log) {
        for (double e = std::ceil(lo); e <= hi + 1e-9 && out.size() < 40; e += 1) out.push_back(e);
        return out;
    }
    // Rounds a sixth of the span up to 1, 2, 5 or 10 times a power of ten. For -5 to 105, raw is
    // 18.3 and mag 10, so the step is 20 and the ticks run from 0 to 100.
    double span = hi - lo, raw = span / 6, mag = std::pow(10, std::floor(std::log10(raw)));
    double step = mag;
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * mag) {
            step = m * mag;
            break;
        }
    // The small tolerance keeps a last tick that rounding pushed just past hi. Values next to zero
    // become exactly 0, so that no label reads "-0" or shows a tiny remainder.
    for (double v = std::ceil(lo / step) * step; v <= hi + step * 1e-6 && out.size() < 40;
         v += step)
        out.push_back(std::fabs(v) < step * 1e-9 ? 0 : v);
    return out;
}

// Expects a value from ticks: on a log axis 3 is printed as 1000.
std::string tick_text(double v, bool log) {
    char buf[40];
    if (log)
        std::snprintf(buf, sizeof buf, "%g", std::pow(10, v));
    else
        std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

}  // namespace xrt_graph
