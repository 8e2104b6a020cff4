#pragma once
// The plot library's process-wide table of graphs and its shared
// interaction state.
#include <X11/Intrinsic.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "ct_platform/graph_widget.h"
#include "plot/jwcplot.h"

namespace jwcplot {

struct PointRecord {
    int id = -1;
    int index = 0;
    int set = 0;
    int marker_index = -1;
    int marker_set = -1;
    int selected = 0;
};

struct LabelEntry {
    int text = -1;  // the graph's text area
    int id = -999;  // the point's identifier; -999 marks a free entry
};

struct JWCGraph {
    Widget shell = nullptr;
    Widget graph = nullptr;
    bool has_data = false;
    bool has_data2 = false;
    float xmin = -1.0001f, xmax = 5.0001f, ymin = -3.0001f, ymax = 2.0001f;
    std::string header, optional;
    bool has_header = false, has_optional = false;
    std::vector<LabelEntry> labels;
    std::vector<PointRecord> points;
    // (set, index) -> entry of points, built at the first lookup after adding.
    std::unordered_map<long long, int> point_at;
    size_t indexed = 0;  // entries of points in point_at
    int labels_shown = 1;
    JWCPickCallback pick_fn = nullptr;
    void* pick_data = nullptr;
    JWCLabelCallback label_fn = nullptr;
    void* label_data = nullptr;
    JWCSaveJPEGHook jpeg_hook = nullptr;
};

struct GraphList {
    std::vector<JWCGraph*> graphs;  // one per handle, never reused
    int count = 0;
};

struct Interaction {
    int zoom = 0;  // 0 idle, 1 pressed, 2 dragged, 4 Ctrl-click, 5 click
    int pick = 0;  // 0 idle, 1 pressed, 2 dragged, 3 released after a drag, 4 after a click
    int press_x = 0, press_y = 0;
    int picked_id = -1, picked_set = -1, picked_index = -1;
    int redraw = 1;
};

extern GraphList gsGraphList;
extern Interaction gsState;

// NULL for a handle never created.
JWCGraph* graph_of(int h);
// NULL also without a graph widget or data.
JWCGraph* graph_with_data(int h);
PointRecord* find_point(JWCGraph* g, int index, int set);
void unselect_one(JWCGraph* g, PointRecord* p);
void call_pick(int h);

void pick_handler(Widget graph, void* client, XrtPickInfo* pick);
void button_handler(Widget w, XtPointer client, XEvent* event, Boolean* go_on);

}  // namespace jwcplot
