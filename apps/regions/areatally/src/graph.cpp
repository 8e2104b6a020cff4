/*
 * Draws a list of curves into one plot window, which is created on first use and then reused
 * through the handle in the Graph. The caller keeps the Graph and the curve counter between calls:
 * the counter selects each curve's style, and at 0 an existing plot is cleared first. Later calls
 * therefore add to the picture until the counter is reset. The Graph also carries the bounds of
 * what has been drawn, so the axes cover earlier curves too.
 */
#include "graph.hpp"

#include <algorithm>
#include <cstdio>

#include "plot/jwcplot.h"

namespace areatally {

namespace {

void set_titles(int plot) {
    JWCSetTitles(plot, "", "", "Time (seconds)", "Mean Intensity", 0);
}

}  // namespace

void draw_curves(Graph& g, int* number, const std::vector<Curve>& curves, int window,
                 const std::string& jpeg) {
    for (size_t c = 0; c < curves.size(); ++c) {
        const Curve& curve = curves[c];
        const bool last = c + 1 == curves.size();
        char title[64];
        if (window > 0)
            std::snprintf(title, sizeof title, "%d: ROI Statistics Graph", window);
        else
            std::snprintf(title, sizeof title, "ROI Statistics Graph");
        if (g.plot < 0) {
            g.plot = JWCCreateGraph(440, 440, 0);
            if (g.plot < 0) return;
            JWCSetWindowTitle(g.plot, title);
            set_titles(g.plot);
            g.bounded = false;
        } else if (*number == 0) {
            JWCClearGraph(g.plot);
            g.bounded = false;
            JWCSetWindowTitle(g.plot, title);
            set_titles(g.plot);
        }
        const CurveStyle style = curve_style(*number);
        // Lists of unequal length are cut to the shorter one.
        const size_t n = std::min(curve.time.size(), curve.mean.size());
        std::vector<float> xy(2 * n);
        for (size_t i = 0; i < n; ++i) {
            xy[2 * i] = float(curve.time[i]);
            xy[2 * i + 1] = float(curve.mean[i]);
            std::printf("%5d  %10.2f  %10.2f\n", int(i + 1), curve.time[i], curve.mean[i]);
            // The first point after a clearing seeds the bounds, so they do not include a 0 that
            // is not in the data.
            if (!g.bounded) {
                g.xmin = g.xmax = xy[2 * i];
                g.ymin = g.ymax = xy[2 * i + 1];
                g.bounded = true;
            }
            g.xmin = std::min(g.xmin, xy[2 * i]);
            g.xmax = std::max(g.xmax, xy[2 * i]);
            g.ymin = std::min(g.ymin, xy[2 * i + 1]);
            g.ymax = std::max(g.ymax, xy[2 * i + 1]);
        }
        std::fflush(stdout);
        // The same points are added twice, once in the point style and once in the line style.
        std::vector<int> points(n, style.pointSet), line(n, style.lineSet), none(n, -1);
        JWCAddPointsToGraph(g.plot, xy.data(), none.data(), points.data(), int(n));
        JWCAddPointsToGraph(g.plot, xy.data(), none.data(), line.data(), int(n));
        if (g.bounded) JWCSetAxisBounds(g.plot, g.xmin, g.xmax, g.ymin, g.ymax);
        JWCDisplayGraph(g.plot);
        // Saved after the last curve, so the image holds the whole list.
        if (last && !jpeg.empty()) JWCSaveAsJPEG(g.plot, jpeg.c_str(), 0);
        ++*number;
    }
}

}  // namespace areatally
