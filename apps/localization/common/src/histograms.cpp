// Histogram binning and bound drags of the precision and persistence graphs.
#include "loccommon/histograms.hpp"

#include <algorithm>
#include <cmath>

namespace loccommon {

// Derives precisions and track lengths from localization events, bins them for histograms and
// handles the dragging of the bounds set on those graphs. The value lists feed both the binning
// and the counts of events inside the bounds. On a press, one helper decides which bound is
// nearer, and the drag helper then moves that bound while keeping it apart from the other.
std::vector<float> eventPrecisions(const LocalizationEvent* events, int count) {
    std::vector<float> out;
    out.reserve(count > 0 ? count : 0);
    for (int i = 0; i < count; ++i)
        out.push_back(static_cast<float>(std::max(events[i].xDeviation, events[i].yDeviation)));
    return out;
}

std::vector<float> trackLengths(const LocalizationEvent* events, int count, int tracks) {
    std::vector<float> out(tracks > 0 ? tracks : 0, 0.0f);
    for (int i = 0; i < count; ++i) {
        const int k = events[i].track;
        // Track numbers start at 1 and index the list from 0; events outside 1 to tracks, such as
        // those with no track, are not counted.
        if (k >= 1 && k <= tracks) out[k - 1] += 1;
    }
    return out;
}

HistogramStatistics histogramStatistics(const std::vector<float>& values) {
    HistogramStatistics s;
    // An empty list leaves the statistics at their constructed values.
    if (!values.empty())
        floatStatistics(values.data(), static_cast<int>(values.size()), &s.min, &s.max, &s.mean,
                        &s.deviation);
    return s;
}

namespace {

// Also false for a range that is not a number.
bool rangeUsable(double lo, double hi) {
    return lo >= 0 && lo <= hi && hi <= kLargestBinnedValue;
}

}  // namespace

bool precisionBins(const std::vector<float>& precisions, HistogramBins& bins) {
    if (precisions.empty()) return false;
    const auto [low, high] = std::minmax_element(precisions.begin(), precisions.end());
    const double lo = *low;
    // Capping the top keeps values above the limit from widening the bins.
    const double hi = std::min<double>(kPrecisionBinLimit, *high);
    if (!rangeUsable(lo, hi)) return false;
    constexpr int kBins = 64;
    bins.start = lo;
    // A bin is at least 1 wide: values from 0 to 128 give a width of 2, while 5 to 25 would give
    // 0.3125 and get 1, leaving the upper bins empty.
    bins.width = std::max(1.0, (hi - lo) / kBins);
    bins.starts.assign(kBins, 0);
    bins.counts.assign(kBins, 0);
    for (int i = 0; i < kBins; ++i) bins.starts[i] = static_cast<float>(lo + i * bins.width);
    for (float p : precisions) {
        // The negated test drops values that are not a number as well as those above the limit.
        if (!(p <= kPrecisionBinLimit)) continue;
        // Rounds to the nearest bin start: from 0 with width 2, a value of 3 gives bin 2. The top
        // value 128 gives 64 and is clamped to the last bin, 63.
        const int bin = std::clamp(static_cast<int>((p - lo) / bins.width + 0.5), 0, kBins - 1);
        bins.counts[bin] += 1;
    }
    return true;
}

bool persistenceBins(const std::vector<float>& lengths, int binCount, HistogramBins& bins) {
    if (lengths.empty() || binCount < 1) return false;
    // The count is the table's word; beyond the largest binned length the
    // bins stay empty.
    binCount = std::min(binCount, int(kLargestBinnedValue) + 1);
    const auto [low, high] = std::minmax_element(lengths.begin(), lengths.end());
    const double lo = *low, hi = *high;
    if (!rangeUsable(lo, hi)) return false;
    bins.start = lo;
    bins.width = 1;
    bins.starts.assign(binCount, 0);
    bins.counts.assign(binCount, 0);
    for (int i = 0; i < binCount; ++i) bins.starts[i] = static_cast<float>(lo + i);
    for (float l : lengths) {
        const int bin = static_cast<int>((l - lo) + 0.5);
        // Lengths past the last bin are left out here, not gathered into it: with a shortest
        // length of 1 and 3 bins, a length of 4 gives bin 3 and is dropped.
        if (bin >= 0 && bin < binCount) bins.counts[bin] += 1;
    }
    return true;
}

// Each bin gives two points at its count, the ends of a flat step: start 3 with count 7 becomes
// (3, 7) and (4, 7).
std::vector<float> stepOutline(const HistogramBins& bins) {
    std::vector<float> xy;
    xy.reserve(bins.counts.size() * 4);
    for (std::size_t i = 0; i < bins.counts.size(); ++i)
        xy.insert(xy.end(),
                  {bins.starts[i], bins.counts[i], bins.starts[i] + 1.0f, bins.counts[i]});
    return xy;
}

int countAtMost(const std::vector<float>& values, float max) {
    return static_cast<int>(
        std::count_if(values.begin(), values.end(), [max](float v) { return v <= max; }));
}

int countBetween(const std::vector<float>& values, float min, float max) {
    return static_cast<int>(std::count_if(values.begin(), values.end(),
                                          [min, max](float v) { return v >= min && v <= max; }));
}

bool pressMovesPrecisionMinimum(double x, float min, float max) {
    // A press exactly midway moves the maximum.
    return std::fabs(x - min) < std::fabs(x - max);
}

bool pressMovesPersistenceMinimum(double x, int min, int max) {
    const int v = static_cast<int>(x);
    // The first test matters when both bounds are equal: the distances then tie, and a press below
    // them would otherwise move the maximum.
    return v < min || std::abs(v - min) < std::abs(v - max);
}

void dragPrecision(double x, bool minimum, float& min, float& max) {
    // Rounds to a whole number, then keeps the minimum at 1 or more and the bounds at least 1
    // apart: dragging the minimum to 7.6 with a maximum of 6 gives 5.
    const float v = static_cast<float>(std::lround(x));
    if (minimum)
        min = std::min(std::max(v, 1.0f), max - 1);
    else
        max = std::max(v, min + 1);
}

void dragPersistence(double x, bool minimum, int& min, int& max, int longest) {
    // Cuts off the fraction instead of rounding, so 7.6 is 7; the maximum is also held to the
    // longest track.
    const int v = static_cast<int>(x);
    if (minimum)
        min = std::min(std::max(v, 1), max - 1);
    else
        max = std::min(std::max(v, min + 1), longest);
}

}  // namespace loccommon
