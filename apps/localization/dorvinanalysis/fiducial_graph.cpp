// Fiducial graph: sets 2k (X) and 2k + 1 (Y) for fiducial k, a pick toggles
// the fiducial and draws both its curves wide.
#include "fiducial_graph.hpp"

#include <cstdio>
#include <cstring>
#include <vector>

#include "ct_platform/graph_widget.h"
#include "loccommon/drift_windows.hpp"
#include "plot/jwcplot.h"
#include "toolutils/talvanutils.h"

namespace dorvin {

namespace {

const char* const kColours[] = {"red",     "green",      "blue",  "cyan",   "yellow",
                                "magenta", "sandybrown", "brown", "purple", "black"};

void picked(Widget, void* client, XrtPickInfo* info) {
    if (info) static_cast<FiducialGraph*>(client)->pick(info->set, info->distance);
}

}  // namespace

void FiducialGraph::destroy() {
    if (handle_ >= 0) JWCDestroyGraph(handle_);
    handle_ = -1;
    fiducials_ = 0;
    std::memset(selected_, 0, sizeof selected_);
}

void FiducialGraph::style(int k) {
    const int width = selected_[k] ? 4 : 1;
    const char* colour = kColours[k % 10];
    JWCSetDataStyle(handle_, 2 * k, 1, width, colour, 1, 4, colour);
    JWCSetDataStyle(handle_, 2 * k + 1, 4, width, colour, 1, 4, colour);
}

void FiducialGraph::show(const loccommon::LocalizationEvent* events, int count,
                         const std::string& trackedOutput, Widget menu, bool verbose) {
    destroy();
    verbose_ = verbose;
    loccommon::FiducialGraphData d;
    loccommon::fiducialCurves(events, count, d);
    const int h = JWCCreateGraph(900, 450, 0);
    if (h < 0) return;
    handle_ = h;
    fiducials_ = d.fiducials < kMaxFiducials ? d.fiducials : kMaxFiducials;
    JWCSetWindowTitle(h, "Fiducial Drift Results");
    JWCSetGraphColors(h, "gray98", "black", "gray95", "black");
    std::vector<float> xy;
    std::vector<int> sets;
    for (int k = 0; k < fiducials_; ++k) {
        style(k);
        char label[64];
        std::snprintf(label, sizeof label, "X drift fiducial %d", k + 1);
        JWCSetDataSetLabel(h, 2 * k, label);
        JWCSetDataSetLabel(h, 2 * k + 1, "Y drift");
        for (const auto& p : d.x[k]) {
            xy.insert(xy.end(), {p.x, p.y});
            sets.push_back(2 * k);
        }
        for (const auto& p : d.y[k]) {
            xy.insert(xy.end(), {p.x, p.y});
            sets.push_back(2 * k + 1);
        }
    }
    const char* slash = std::strrchr(trackedOutput.c_str(), '/');
    JWCSetTitles(h, "Fiducial Drift Results", slash ? slash + 1 : trackedOutput.c_str(),
                 "Time (seconds)", "X and Y Drift (nm)", 0);
    JWCShowLegend(h, 1);
    if (!sets.empty())
        JWCAddPointsToGraph(h, xy.data(), nullptr, sets.data(), static_cast<int>(sets.size()));
    const float m = loccommon::symmetricBound(d.minValue, d.maxValue);
    JWCSetAxisBounds(h, 0, d.maxTime, -m, m);
    JWCDisplayGraph(h);
    if (menu) TalvanPositionNextToMenu(menu, JWCGetShellWidget(h), 1);
    Widget graph = JWCGetGraphWidget(h);
    XrtAddPickCallback(graph, picked, this);
    XrtSetText(graph, "xrtLegendTitle", "Click to choose fiducial");
}

void FiducialGraph::pick(int set, int distance) {
    const int k = loccommon::pickedFiducial(set, distance);
    if (k < 0 || k >= fiducials_) return;
    if (verbose_) std::printf("Picked Set %d\n", set);
    selected_[k] = !selected_[k];
    style(k);
    JWCFlushDisplay(handle_);
    if (onSelection) onSelection(anySelected());
}

bool FiducialGraph::selected(int k) const {
    return k >= 0 && k < fiducials_ && selected_[k];
}

bool FiducialGraph::anySelected() const {
    for (int k = 0; k < fiducials_; ++k)
        if (selected_[k]) return true;
    return false;
}

}  // namespace dorvin
