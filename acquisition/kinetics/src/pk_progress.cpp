// The "Flashtrace Experiment Progress" graph: one curve per bleach spot (at
// most four) or one for the image centre, each point the mean of a 5 x 5
// box of the frame; and the ^TESTPKGRAPH keyword that feeds it exposures.

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <vector>

#include "core/ccd_record.h"
#include "core/keywords.h"
#include "controller_client/laser_module.h"
#include "kinetics/pk_scan.h"
#include "plot/jwcplot.h"

namespace {

// Also the size of `points`, so the number of box centres must not exceed it.
constexpr int kMaxCurves = 4;
const char* const kColours[] = {"red", "green", "blue", "brown", "plum", "magenta", "yellow"};

// Negative until the window is created; later runs clear and reuse the same graph.
int graph = -1;
// Kept because only the upper intensity limit is rescaled later, while the axis call needs all
// four.
float bounds[4] = {0, 0, 0, 0};
float running_max = -FLT_MAX;
// Flat x, y pairs, so a curve with n points holds 2n floats.
std::vector<float> points[kMaxCurves];

// Mean of the 5 x 5 box around (column, row), clipped to the image.
float box_mean(const unsigned short* image, int width, int height, int column, int row) {
    double sum = 0;
    int count = 0;
    // Near an edge fewer pixels count: at (0, 0) the box is 3 x 3 and the sum is divided by 9. If
    // the box misses the image entirely, the count is 0 and so is the result.
    for (int y = std::max(0, row - 2); y <= std::min(height - 1, row + 2); y++)
        for (int x = std::max(0, column - 2); x <= std::min(width - 1, column + 2); x++) {
            sum += image[size_t(y) * size_t(width) + size_t(x)];
            count++;
        }
    return count ? float(sum / count) : 0.0f;
}

}  // namespace

extern "C" {

void vPKGraphCreate(float x0, float x1, float y0, float y1) {
    if (graph < 0) {
        graph = JWCCreateGraph(500, 400, 1);
        // On failure the stored points and bounds are left as they were.
        if (graph < 0) return;
        JWCSetGraphColors(graph, "black", "gray", "white", "black");
    } else {
        JWCClearGraph(graph);
    }
    for (auto& curve : points) curve.clear();
    bounds[0] = x0, bounds[1] = x1, bounds[2] = y0, bounds[3] = y1;
    JWCSetAxisBounds(graph, x0, x1, y0, y1);
    JWCSetWindowTitle(graph, "Flashtrace Experiment Progress");
    JWCSetTitles(graph, "Flashtrace Experiment", nullptr, "Time", "Intensity", 0);
    JWCDisplayGraph(graph);
}

void vPKGraphAddFrame(int n, int pre, int post, int list, const unsigned short* image, int width,
                      float seconds, int height) {
    (void)post;
    if (!image || width <= 0 || height <= 0) return;
    // Box centres in image pixels: the spots of the list, or the centre.
    std::vector<std::pair<int, int>> centres;
    const PKEventPoint* spots = nullptr;
    int slots = 0, defined = 0;
    // List numbers start at 1. For a lower one `defined` stays 0, which selects the image centre
    // below.
    if (list >= 1) iPKGetEventList(list, &spots, &slots, &defined, nullptr);
    if (defined > 0) {
        // Spots are stored relative to the image centre, so half the size is added back: x = -56
        // in a 512-pixel width gives column 200. Slots of another kind are skipped and use up no
        // curve.
        for (int i = 0; i < slots && int(centres.size()) < kMaxCurves; i++)
            if (spots[i].kind == 1)
                centres.push_back({int(spots[i].x + width / 2), int(spots[i].y + height / 2)});
    } else {
        centres.push_back({width / 2, height / 2});
    }
    // Frame 0 restarts the maximum and sets the styles; the points themselves are cleared in
    // vPKGraphCreate.
    if (n == 0) {
        running_max = -FLT_MAX;
        for (int k = 0; k < int(centres.size()) && graph >= 0; k++)
            JWCSetDataStyle(graph, k, 0, 0, kColours[k % 7], 1, 4, kColours[k % 7]);
    }
    for (int k = 0; k < int(centres.size()); k++) {
        const float mean =
            box_mean(image, width, height, centres[size_t(k)].first, centres[size_t(k)].second);
        running_max = std::max(running_max, mean);
        const float xy[2] = {seconds, mean};
        // Stored even without a graph window, so iPKGraphPoints can still return them.
        points[k].insert(points[k].end(), xy, xy + 2);
        if (graph >= 0) {
            const int set = k;
            JWCAddPointsToGraph(graph, xy, nullptr, &set, 1);
        }
    }
    // Only the first `pre` frames rescale the axis: a highest mean of 5000 puts the top at 6000.
    // Later frames are then plotted against that fixed scale.
    if (n < pre && graph >= 0) {
        bounds[3] = 1.2f * running_max;
        JWCSetAxisBounds(graph, bounds[0], bounds[1], bounds[2], bounds[3]);
    }
}

void vPKGraphResetForTesting(void) {
    for (auto& curve : points) curve.clear();
    running_max = -FLT_MAX;
}

int iPKGraphId(void) {
    return graph;
}

// Returns the number of points, not floats. The pointer leads into the live vector, so adding
// points to the curve can invalidate it.
int iPKGraphPoints(int curve, const float** xy) {
    if (curve < 0 || curve >= kMaxCurves) {
        if (xy) *xy = nullptr;
        return 0;
    }
    if (xy) *xy = points[curve].data();
    return int(points[curve].size() / 2);
}

int iPKTestGraph(void* args) {
    // A missing or non-numeric argument gives 0, which plots the image centre.
    const int list = args ? std::atoi(static_cast<const char*>(args)) : 0;
    vPKGraphCreate(-3, 21, 0, 15000);
    for (int i = 0; i < 23; i++) {
        CCDSendCommand("CCD", 1);
        // The 23 frames get times -3 to 19, the first three counting as pre-bleach. A null
        // gwLastPic adds no point.
        vPKGraphAddFrame(i, 3, 20, list, gwLastPic, nx ? *nx : 0, float(i - 3), ny ? *ny : 0);
    }
    if (cmd_status) *cmd_status = 1;
    return 1;
}

}  // extern "C"
