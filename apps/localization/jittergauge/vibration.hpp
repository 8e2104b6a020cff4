// Stage vibration from a tracked bead table: the per-frame displacement of
// every bead seen in all frames, robust rejection of beads that jump, and
// the width of the two-standard-deviation band around the mean.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace jitter {

// The most tracks looked at.
constexpr int kMaxTracks = 300;

// One kept track: its number counted from 0 and its displacement from its
// first frame, per frame (nm).
struct VibrationTrack {
    int32_t track = 0;
    int32_t frames = 0;
    std::vector<int32_t> frameIndex;
    std::vector<double> dx, dy;
};

struct TrackStatistics {
    int32_t frames = 0;
    std::vector<VibrationTrack> kept;
    float meanX = 0, meanY = 0, deviationX = 0, deviationY = 0;
};

struct VibrationSummary {
    int32_t frames = 0;
    int32_t keptTracks = 0;
    float meanX = 0, meanY = 0, deviationX = 0, deviationY = 0;
    float xUpper = 0, xLower = 0, xVibration = 0;
    float yUpper = 0, yLower = 0, yVibration = 0;
};

// Receives the texts of the error dialogs.
using ErrorSink = std::function<void(const std::string&)>;

// Indexes (in input order) of the values farther than three robust standard
// deviations from their median.
std::vector<int> RobustOutlierTest(const double* values, int count);

// 0 with the statistics filled; 1 on failure (after its dialog, if any).
int ComputeTrackStatistics(const char* table, TrackStatistics& out, const ErrorSink& error);

// The bands and vibrations of the statistics.
VibrationSummary summarize(const TrackStatistics& statistics);

// 0 with the summary and the kept tracks filled, 1 on failure.
int ComputeVibrationSummary(const char* table, VibrationSummary& summary,
                            std::vector<VibrationTrack>& kept, const ErrorSink& error);

}  // namespace jitter
