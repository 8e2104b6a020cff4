// Time-window estimate and drift graph data.
#include "loccommon/drift_windows.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace loccommon {

// Turns the time stamps of an event list and a drift table file into numbers and curves for drift
// graphs. The window estimate bins the stamps to tell covered time from gaps, then derives either
// a window count or a window length from the other. The table reader and the fiducial splitter
// each reset their graph data and fill it with points while widening its value and time bounds.
// The remaining helpers label the windows, map a picked curve to its fiducial and give an axis
// bound.
int estimateWindows(const std::vector<float>& times, int mode, int& count, double& length,
                    bool verbose) {
    if (times.empty()) return -1;
    const auto [lo, hi] = std::minmax_element(times.begin(), times.end());
    const double smallest = *lo, largest = *hi;
    if (verbose) std::printf("Event list Min/Max: %.4f %.4f\n", smallest, largest);
    const double range = largest - smallest;
    if (std::fabs(range) < 0.0001) return -1;
    // The bins are sized by the table's time stamps: a not-a-number or
    // infinite stamp, or a range of more bins than any acquisition has
    // (about 230 days of 2-second bins), is no usable time information.
    constexpr double kMostBins = 1e7;
    // A not-a-number stamp can slip past the range test above, because comparisons with it are
    // false, so each stamp is checked before any is cast to a bin index.
    for (float t : times)
        if (!std::isfinite(t)) return -1;
    // Checked before the cast to int below, which a larger value could overflow; the negated form
    // also refuses a range that is not a number.
    if (!(std::ceil(range * 0.5) <= kMostBins)) return -1;
    const int n = std::max(static_cast<int>(std::ceil(range * 0.5)), 1);
    if (verbose) std::printf("Number of bins %d of width %.4f\n", n, 2.0);
    std::vector<double> bins(n, 0.0);
    for (float t : times) {
        // Rounds to the nearest bin: with a range of 10 and 5 bins, an offset of 3 gives bin 2,
        // and the last stamp gives 5, which the clamp brings back to 4.
        int b = static_cast<int>((t - smallest) * 0.5 + 0.5);
        b = std::clamp(b, 0, n - 1);
        bins[b] += 1;
    }
    int filled = 0;
    for (int i = 0; i < n; ++i) {
        if (bins[i] > 0.0001) ++filled;
        if (verbose)
            std::printf("Bin %d, Values in bin %.2f, Bin start %.4f\n", i + 1, bins[i],
                        smallest + 2.0 * i);
    }
    const bool gaps = filled < n;
    // With gaps, only filled bins count, at 2 seconds each: 30 filled of 50 cover 60 seconds, so a
    // length of 20 gives 3 windows in mode 1, and a count of 3 gives a length of 20 otherwise.
    const double covered = gaps ? 2.0 * filled : range;
    if (mode == 1) {
        if (length > 0) count = static_cast<int>(std::floor(covered / length));
    } else if (count > 0) {
        length = covered / count;
    }
    if (verbose)
        std::printf("Found %d of %d bins were non-zero, %.4f of %.4f time\n", filled, n, covered,
                    range);
    return gaps ? 1 : 0;
}

std::string windowLabel(int count, bool gaps) {
    char text[64];
    std::snprintf(text, sizeof text, gaps ? " (%d windows, excl. gaps)" : " (%d windows)", count);
    return text;
}

bool readDriftTable(const std::string& path, double window, DriftGraphData& d) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    // Reset only once the file is open, so a failed open leaves the caller's data as it was.
    d = DriftGraphData();
    d.x.push_back({0, 0});
    d.y.push_back({0, 0});
    GraphPoint px{0, 0}, py{0, 0};
    // Each line whole, however long: one line is one row.
    char* line = nullptr;
    std::size_t capacity = 0;
    ssize_t length = 0;
    bool anyCount = false;
    while ((length = ::getline(&line, &capacity, f)) > 0) {
        if (length < 2 || line[0] == '#' || line[0] == '!') continue;
        int index = 0;
        float a = 0, b = 0, c = 0, e = 0;
        const int k = std::sscanf(line, "%d %f %f %f %f", &index, &a, &b, &c, &e);
        if (k == 3) {
            // Three values mean the row holds no time, so its time is the row index times the
            // window length.
            d.indexOnly = true;
            px = {static_cast<float>(index * window), a};
            py = {px.x, b};
        } else if (k >= 4) {
            px = {a, b};
            py = {a, c};
            if (k == 5) {
                d.counts.push_back({a, e});
                anyCount = true;
            }
        }
        d.x.push_back(px);
        d.y.push_back(py);
        d.minValue = std::min({d.minValue, px.y, py.y});
        d.maxValue = std::max({d.maxValue, px.y, py.y});
        d.maxTime = std::max(d.maxTime, px.x);
    }
    std::free(line);
    std::fclose(f);
    if (anyCount) {
        // Seeded from the first count, so the bounds come from the table's counts alone.
        d.minCount = d.maxCount = d.counts.front().y;
        for (const auto& p : d.counts) {
            d.minCount = std::min(d.minCount, p.y);
            d.maxCount = std::max(d.maxCount, p.y);
        }
    }
    return true;
}

void fiducialCurves(const LocalizationEvent* events, int count, FiducialGraphData& d) {
    d = FiducialGraphData();
    int fiducial = -1;
    int track = 0;
    for (int i = 0; i < count; ++i) {
        const LocalizationEvent& e = events[i];
        // A change of track opens a new curve, so events must come grouped by track. The test for
        // a negative index lets the first event open a curve even when its track is 0.
        if (fiducial < 0 || e.track != track) {
            ++fiducial;
            track = e.track;
            // Leaves before an eleventh curve is added, so at most ten are kept.
            if (fiducial > 9) break;
            d.x.emplace_back();
            d.y.emplace_back();
        }
        const float xd = static_cast<float>(e.xDeviation), yd = static_cast<float>(e.yDeviation);
        d.x[fiducial].push_back({e.time, xd});
        d.y[fiducial].push_back({e.time, yd});
        d.minValue = std::min({d.minValue, xd, yd});
        d.maxValue = std::max({d.maxValue, xd, yd});
        d.maxTime = std::max(d.maxTime, e.time);
    }
    d.fiducials = static_cast<int>(d.x.size());
}

int pickedFiducial(int dataSet, int distance) {
    if (distance > 10 || dataSet < 0) return -1;
    // Two neighbouring data sets share a fiducial: 4 and 5 both give 2.
    return dataSet / 2;
}

float symmetricBound(float minValue, float maxValue) {
    return 1.5f * std::max(std::fabs(minValue), std::fabs(maxValue));
}

}  // namespace loccommon
