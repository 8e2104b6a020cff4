// The input window's polygon set: each section's polygons, their pixels and
// their statistics.
#include <algorithm>

#include "imwin/window_graphics.h"
#include "shape_app.hpp"

namespace shapeassembler::ui {

namespace {

std::vector<int> pixel_list(Polygon* p) {
    const App& a = app();
    std::vector<int> out;
    if (!p->fillPixels) {
        polygon_bounding_box(p);
        if (!polygon_fill_pixels_section(p, a.nx, a.ny)) return out;
    }
    out.assign(p->fillPixels, p->fillPixels + p->fillCount);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// The section's polygons in list order, then (for a section that is not
// its own Z index) the all-sections polygons of list head z.
std::vector<Polygon*> section_polygons(int s, int z) {
    const App& a = app();
    std::vector<Polygon*> out;
    if (!a.set.heads || s < 0 || s >= a.set.sections) return out;
    for (Polygon* p = a.set.heads[s]; p; p = p->next) out.push_back(p);
    if (s != z && z >= 0 && z < a.set.sections)
        for (Polygon* p = a.set.heads[z]; p; p = p->next)
            if (p->allZ) out.push_back(p);
    return out;
}

// Reads section s (as floats) and measures its polygons.
void measure_section(int s, int z, int w, int t, std::vector<std::vector<int>>* pixels) {
    App& a = app();
    if (s < 0 || s >= int(a.stats.size())) return;
    std::vector<float> data(size_t(a.nx) * size_t(a.ny), 0.0f);
    IMPosnZWT(kIn, z, w, t);
    IMRdSec(kIn, data.data());
    auto& row = a.stats[size_t(s)];
    row.clear();
    for (Polygon* p : section_polygons(s, z)) {
        std::vector<int> px = pixel_list(p);
        row.push_back(measure_polygon(px, data.data(), a.nx));
        if (pixels) pixels->push_back(std::move(px));
    }
}

void detach_set() {
    App& a = app();
    if (!a.set.heads) return;
    point_list_detach(&a.set);
    a.set = {};
}

}  // namespace shapeassembler::ui
