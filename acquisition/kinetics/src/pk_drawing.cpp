// The design's overlay graphics on the data-collection window: spots as a
// marker and a circle, regions as a marker and their edges, in the colour of
// their set.

#include <cstdlib>

#include "camera/acq_commands.h"
#include "core/ccd_record.h"
#include "core/data_windows.h"
#include "imwin/window_interface.h"
#include "kinetics/pk_macro.h"
#include "pk_design_internal.hpp"

namespace {

constexpr int kSetColour[PK_NUM_SETS] = {1, 2, 11, 4};
constexpr int kSelectionColour = 3;

float half_width() {
    return nx ? *nx * 0.5f : 0.0f;
}
float half_height() {
    return ny ? *ny * 0.5f : 0.0f;
}

int colour_of(int set) {
    return set >= 0 && set < PK_NUM_SETS ? kSetColour[set] : kSetColour[0];
}

}  // namespace

namespace pkdraw {

int display_stream() {
    return ccdstruct && disstream && *disstream > 0 ? *disstream : 0;
}

void display_window(const char* tag) {
    if (const int s = display_stream()) vDisplayWindow(s, tag);
}

void remove_point(PKEventPoint& p) {
    if (const int s = display_stream(); s && p.numGraphics > 0)
        IWGrRmGrList(s, reinterpret_cast<int*>(p.graphics), int(p.numGraphics));
    std::free(p.graphics);
    p.graphics = nullptr;
    p.numGraphics = 0;
}

void redraw_spot(int set, int slot) {
    int slots = 0;
    PKEventPoint* points = psPKGetSet(set, &slots);
    if (!points || slot < 0 || slot >= slots) return;
    PKEventPoint& p = points[slot];
    remove_point(p);
    const int s = display_stream();
    if (!s || p.kind != 1 || !psPKDesign()->showGraphics) return;
    const bool selected = set == active_set_index() && psPKDesign()->selectedPoint == slot;
    const float x = p.x + half_width(), y = p.y + half_height();
    auto* ids = static_cast<uint32_t*>(std::calloc(2, sizeof(uint32_t)));
    if (!ids) return;
    ids[0] = uint32_t(IWGrAddPt2D(s, 2, selected ? kSelectionColour : 7, x, y));
    ids[1] = uint32_t(selected ? IWGrAddCir2D(s, 2, kSelectionColour, x, y, 9.0f)
                               : IWGrAddCir2D(s, 1, colour_of(set), x, y, 9.0f));
    p.graphics = ids;
    p.numGraphics = 2;
}

void remove_polygon(PKPolygon& g) {
    const int s = display_stream();
    if (!s || g.numGraphics == 0 || !g.graphics) return;
    for (uint32_t i = 0; i < g.numGraphics; i++)
        if (g.graphics[i] == 0) return;
    IWGrRmGrList(s, reinterpret_cast<int*>(g.graphics), int(g.numGraphics));
    for (uint32_t i = 0; i < g.numGraphics; i++) g.graphics[i] = 0;
}

void draw_polygon(int set, PKPolygon& g, int highlight) {
    const int s = display_stream();
    if (!s || g.numVertices < 1 || !psPKDesign()->showGraphics) return;
    const int colour = highlight ? kSelectionColour : colour_of(set);
    const float hx = half_width(), hy = half_height();
    const float* v = g.vertices;
    g.graphics[0] = uint32_t(g.closed ? IWGrAddPt2D(s, 7, colour_of(set), v[0] + hx, v[1] + hy)
                                      : IWGrAddPt2D(s, 4, kSelectionColour, v[0] + hx, v[1] + hy));
    for (int i = 1; i < g.numVertices; i++)
        g.graphics[i] =
            uint32_t(IWGrAddLn2D(s, 2, 0, colour, v[(i - 1) * 3] + hx, v[(i - 1) * 3 + 1] + hy,
                                 v[i * 3] + hx, v[i * 3 + 1] + hy));
    IWGrDisGrList(s, reinterpret_cast<const int*>(g.graphics), g.numVertices);
}

void show_point_graphics() {
    const int s = display_stream();
    if (!s) return;
    for (int set = 0; set < PK_NUM_SETS; set++) {
        int slots = 0;
        PKEventPoint* points = psPKGetSet(set, &slots);
        for (int i = 0; i < slots; i++)
            if (points[i].numGraphics > 0)
                IWGrDisGrList(s, reinterpret_cast<const int*>(points[i].graphics),
                              int(points[i].numGraphics));
    }
    vDisplayWindow(s, "redraw_PK_event_graphics");
}

}  // namespace pkdraw

extern "C" {

int iPKRebuildEventGraphics(void*) {
    PKDesignSettings* d = psPKDesign();
    const int stream = pkdraw::display_stream();
    if (!d->showGraphics || !stream || !pkdraw::sets_exist() || !d->event || d->event->pattern != 1)
        return 0;
    for (int set = 0; set < PK_NUM_SETS; set++) {
        int slots = 0;
        psPKGetSet(set, &slots);
        for (int i = 0; i < slots; i++) pkdraw::redraw_spot(set, i);
    }
    pkdraw::show_point_graphics();
    for (int i = 0; i < iPKNumPolygons(); i++) {
        PKPolygon& g = *gsPKPolygonList[i];
        pkdraw::remove_polygon(g);
        pkdraw::draw_polygon(g.set, g,
                             g.id == d->selectedRegion && g.set == pkdraw::active_set_index());
    }
    vDisplayWindow(stream, "rebuild_PK_event_graphics");
    return 0;
}

int iPKRemoveEventGraphics(void*) {
    if (!pkdraw::sets_exist()) return 0;
    for (int set = 0; set < PK_NUM_SETS; set++) {
        int slots = 0;
        PKEventPoint* points = psPKGetSet(set, &slots);
        for (int i = 0; i < slots; i++) pkdraw::remove_point(points[i]);
    }
    for (int i = 0; i < iPKNumPolygons(); i++) pkdraw::remove_polygon(*gsPKPolygonList[i]);
    pkdraw::display_window("remove_PK_event_graphics");
    return 0;
}

}  // extern "C"
