// The binning of the precision and persistence histograms and the rules by
// which a drag on either graph moves its bounds; free of X.
#pragma once

#include <string>
#include <vector>

#include "loccommon/loc_table.hpp"

namespace loccommon {

struct HistogramStatistics {
    float min = 0, max = 0, mean = 0, deviation = 0;
};

struct HistogramBins {
    double start = 0, width = 1;
    std::vector<float> starts;  // bin i starts at start + i * width
    std::vector<float> counts;
};

// Precision of each event: the larger of its x and y deviation (nm).
std::vector<float> eventPrecisions(const LocalizationEvent* events, int count);
// Event count of each track 1 to `tracks` (index 0 is track 1).
std::vector<float> trackLengths(const LocalizationEvent* events, int count, int tracks);
HistogramStatistics histogramStatistics(const std::vector<float>& values);

// The largest value a histogram bins.
constexpr double kLargestBinnedValue = 65536;
// The values above this precision (nm) are left out of the bins.
constexpr float kPrecisionBinLimit = 125.0f;

// 64 bins from the smallest precision with width (hi - lo) / 64, at least 1,
// hi the smaller of 125 and the largest. False (nothing binned) when the
// range is negative, inverted or beyond 65536.
bool precisionBins(const std::vector<float>& precisions, HistogramBins& bins);
// `binCount` bins of width 1 from the shortest length, at most one per
// length up to 65536; false as above.
bool persistenceBins(const std::vector<float>& lengths, int binCount, HistogramBins& bins);
// The step outline of the bins: (start, count), (start + 1, count) per bin.
std::vector<float> stepOutline(const HistogramBins& bins);

// The number of values at or below `max`, and between `min` and `max`.
int countAtMost(const std::vector<float>& values, float max);
int countBetween(const std::vector<float>& values, float min, float max);

// Which bound a press at data value x moves: true for the minimum.
bool pressMovesPrecisionMinimum(double x, float min, float max);
bool pressMovesPersistenceMinimum(double x, int min, int max);
// The bounds after a drag to x.
void dragPrecision(double x, bool minimum, float& min, float& max);
void dragPersistence(double x, bool minimum, int& min, int& max, int longest);

}  // namespace loccommon
