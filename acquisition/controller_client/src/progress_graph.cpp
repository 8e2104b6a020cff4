// The experiment's intensity progress graph, fed by the section writer.
#include "controller_client/progress_graph.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "controller_client/laser_path.h"
#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "formkit/formkit.h"
#include "imwin/window_pixels.h"
#include "plot/jwcplot.h"
#include "toolutils/talvanutils.h"

namespace {

// Plots one intensity figure per section against time, one curve per channel, in a window made on
// first need. vProgressGraphAddSection drives it: it creates or clears the graph, lets start_file
// and style_channels set it up, appends the point and refits the y axis. The single Graph from
// graph() holds the settings, the window handle and a copy of the plotted points, which the
// getters read back. The copy must stay in step with the plot, because point numbers and the y
// range are worked out from it.
struct Graph {
    bool enabled = true;
    int statistic = PROGRESS_GRAPH_MAX;
    int handle = -1;                         // none yet
    float low = 0, high = 0;                 // the y range of the points so far
    std::vector<std::vector<float>> points;  // per channel, x y pairs
    std::vector<std::string> colours;        // per channel
};

Graph& graph() {
    static Graph g;
    return g;
}

float camera_maximum() {
    ImageFileCamera camera{};
    vGetImageFileCamera(&camera);
    // The struct starts zeroed, so a camera description without a maximum falls back to the 16-bit
    // limit.
    return camera.max_value > 0 ? camera.max_value : 65535.0f;
}

const char* y_title(int statistic) {
    switch (statistic) {
        case PROGRESS_GRAPH_MAX:
            return "Max Intensity";
        case PROGRESS_GRAPH_MIN:
            return "Min Intensity";
        case PROGRESS_GRAPH_MEAN:
            return "Mean Intensity";
        default:
            return "Intensity";
    }
}

float statistic_of_last_image(int statistic) {
    // A statistic that is neither minimum nor mean reads gfMax, and an unset pointer plots as 0.
    const float* value = statistic == PROGRESS_GRAPH_MIN    ? gfMin
                         : statistic == PROGRESS_GRAPH_MEAN ? gfMean
                                                            : gfMax;
    return value ? *value : 0.0f;
}

// A new file: cleared, bounds, titles and legend.
void start_file(Graph& g, const FileInfo* record) {
    const float maximum = camera_maximum();
    // One step of margin is kept on both sides: with nt = 10 the axis runs from -1 to 11 around
    // time points 0 to 9.
    JWCSetAxisBounds(g.handle, -1.0f, float(record->nt + 1), 0.0f, maximum);
    JWCSetWindowTitle(g.handle, "Experiment Image Intensity Progress");
    const std::string header =
        std::string("Experiment Image Intensity: ") + (record->name ? record->name : "");
    JWCSetTitles(g.handle, header.c_str(), "", "Time Point", y_title(g.statistic), 0);
    JWCShowLegend(g.handle, 1);
    JWCDisplayGraph(g.handle);
    g.low = 0;
    g.high = maximum;
    // Dropping the old points makes point numbering restart at 0; the caller clears the plot
    // itself beforehand when the window is reused.
    g.points.assign(size_t(std::max(record->nw, 1)), {});
}

// The data sets of the file's channels: colour and label.
void style_channels(Graph& g, const FileInfo* record) {
    // A count of zero or less still styles one channel, and the upper limit keeps the index inside
    // record->waves.
    const int channels = std::max(1, std::min(record->nw, FILE_MAX_WAVES));
    g.colours.assign(size_t(channels), "");
    for (int w = 0; w < channels; w++) {
        const float wave = record->waves[w];
        float red = 0, green = 0, blue = 0;
        vWavelengthToRGB(0, &red, &green, &blue, wave);
        char colour[16];
        // Each component is cut to a whole number and masked to two hex digits: 1.0, 0.5, 0 become
        // 255, 127, 0 and so "#ff7f00".
        std::snprintf(colour, sizeof colour, "#%.2x%.2x%.2x", unsigned(red * 255.0f) & 0xFF,
                      unsigned(green * 255.0f) & 0xFF, unsigned(blue * 255.0f) & 0xFF);
        g.colours[size_t(w)] = colour;
        JWCSetDataStyle(g.handle, w, 1, 1, colour, 1, 2, colour);
        const char* special = IWRtSpecialWavelengthTag(int(wave));
        char label[32];
        if (special)
            std::snprintf(label, sizeof label, "%s", special);
        else
            std::snprintf(label, sizeof label, "EM=%d", int(wave));
        JWCSetDataSetLabel(g.handle, w, label);
    }
}

}  // namespace

extern "C" {

// A nonzero `show` enables the graph, despite the function's name. The statistic is stored only
// when enabling; disabling hides the window but keeps the handle and the points.
void vSetProgressGraphHidden(int show, int statistic) {
    Graph& g = graph();
    g.enabled = show != 0;
    if (g.enabled)
        g.statistic = statistic;
    else if (g.handle >= 0)
        JWCHideGraph(g.handle);
}

void vProgressGraphAddSection(const FileInfo* record) {
    Graph& g = graph();
    // The graph needs the program's windows.
    if (!g.enabled || !record || record->nt < 2 || !WMRetAppContext()) return;
    bool fresh = false;
    if (g.handle < 0) {
        g.handle = JWCCreateGraph(600, 350, 0);
        // The handle stays negative after a failed creation, so the next section tries again.
        if (g.handle < 0) return;
        JWCSetGraphColors(g.handle, "gray60", "white", "gray90", "black");
        if (diswid) TalvanPositionNextToImage(*diswid, JWCGetShellWidget(g.handle));
        fresh = true;
    }
    // The first section of a file (z, w and t all 0) restarts the plot; a window created in
    // mid-file needs the same setup.
    if (fresh || (record->z == 0 && record->w == 0 && record->t == 0)) {
        if (!fresh) JWCClearGraph(g.handle);
        start_file(g, record);
    }
    if (record->t < 2) style_channels(g, record);
    const int w = std::max(record->w, 0);
    // start_file makes one set per channel of the record; a channel number beyond that adds empty
    // sets rather than writing out of range.
    if (size_t(w) >= g.points.size()) g.points.resize(size_t(w) + 1);
    float y = statistic_of_last_image(g.statistic);
    // In emulation each channel is lifted by 4 more than the one before, so channel 2 gains 8.
    if (iPCIsEmulator()) y += 4.0f * float(w);
    const float xy[2] = {float(record->t), y};
    // Sets hold x and y alternately, so half the length is the number of the next point. It must
    // be taken before the push_backs below.
    const int id = int(g.points[size_t(w)].size() / 2);
    JWCAddPointsToGraph(g.handle, xy, &id, &w, 1);
    g.points[size_t(w)].push_back(xy[0]);
    g.points[size_t(w)].push_back(xy[1]);
    float lowest = y, highest = y;
    for (const std::vector<float>& set : g.points)
        for (size_t i = 1; i < set.size(); i += 2) {
            lowest = std::min(lowest, set[i]);
            highest = std::max(highest, set[i]);
        }
    // The range covers the points of all channels with 10 to spare: values from 120 to 480 give
    // 110 to 490, while a lowest value of 5 gives 0 and not -5.
    g.low = std::max(0.0f, lowest - 10.0f);
    g.high = highest + 10.0f;
    JWCSetAxisBounds(g.handle, -1.0f, float(record->nt + 1), g.low, g.high);
}

int iGetProgressGraphHandle(void) {
    return graph().handle;
}

int iGetProgressGraphStatistic(void) {
    return graph().enabled ? graph().statistic : 0;
}

// Returns the number of points held, which can exceed the number copied. A null `xy` just asks for
// the count; otherwise it needs room for 2 * max floats.
int iGetProgressGraphPoints(int w, float* xy, int max) {
    const Graph& g = graph();
    if (w < 0 || size_t(w) >= g.points.size()) return 0;
    const std::vector<float>& set = g.points[size_t(w)];
    const int count = int(set.size() / 2);
    for (int i = 0; xy && i < count && i < max; i++) {
        xy[2 * i] = set[size_t(2 * i)];
        xy[2 * i + 1] = set[size_t(2 * i + 1)];
    }
    return count;
}

// The string belongs to the graph and is replaced when the channels are styled again, so callers
// should not keep the pointer.
const char* cGetProgressGraphColour(int w) {
    const Graph& g = graph();
    if (w < 0 || size_t(w) >= g.colours.size()) return "";
    return g.colours[size_t(w)].c_str();
}

void vResetProgressGraph(void) {
    Graph& g = graph();
    if (g.handle >= 0) JWCDestroyGraph(g.handle);
    // Also restores the defaults: enabled, maximum statistic and no window.
    g = Graph{};
}

}  // extern "C"
