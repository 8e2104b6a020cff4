// Vibration statistics of a tracked bead table.
#include "vibration.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "loccommon/loc_table.hpp"

namespace jitter {
namespace {

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the two middle
// values: {1, 2, 4, 10} gives 3. An empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    if (n == 0) return 0;
    if (n % 2) return v[n / 2];
    return (v[n / 2 - 1] + v[n / 2]) * 0.5;
}

const char* const kTooMany =
    "Warning: The number of tracks found (%d) is very large.\nThis may impact the accuracy of the "
    "results because\nmany tracks will be discarded to a maximum of %d tracks.\n\nTo avoid this "
    "issue, image an area with fewer beads.";
const char* const kNoTracks =
    "Error: No good feature tracks were found.\nIt is likely that the system vibration is\ntoo "
    "large to characterize. Please re-acquire\nthe image data set and contact engineering "
    "if\nthe problem persists.";

// An empty sink is allowed; the text is then dropped.
void report(const ErrorSink& error, const std::string& text) {
    if (error) error(text);
}

}  // namespace

// Works on squared deviations, which saves the square roots: 9.0 is three deviations squared, and
// 2.19810276 is 1.4826 squared, the usual factor from a median absolute deviation to a standard
// deviation. For {0, 1, 2, 3, 50} the median is 2, the squares are {4, 1, 0, 1, 2304} and their
// median is 1, so s is about 0.455. The value 50 scores about 1048 and index 4 is returned, while
// 0 scores 1.8 and passes.
std::vector<int> RobustOutlierTest(const double* values, int count) {
    std::vector<int> out;
    if (count < 1) return out;
    const std::vector<double> v(values, values + count);
    const double m = median(v);
    std::vector<double> r(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) r[i] = (v[i] - m) * (v[i] - m);
    const double big = median(r);
    // When more than half of the values are equal, the median square is 0 and cannot be divided
    // by. The constant is the same formula with the median square set to the limit, so even a
    // small departure counts: {0, 0, 0, 0.5} returns index 3. If the values are all equal, each
    // score is 0 and none is returned.
    const double s = big > 2.220446049250313e-16 ? 1.0 / (2.19810276 * big) : 2048857637288302.2;
    for (int i = 0; i < count; ++i)
        if (r[i] * s > 9.0) out.push_back(i);
    return out;
}

// `out` is reset first and filled after the last failure return, so a failed call leaves it empty.
// Success does not promise kept tracks: if the outlier test rejects every one, the result is 0
// with an empty list and zero means.
int ComputeTrackStatistics(const char* table, TrackStatistics& out, const ErrorSink& error) {
    out = TrackStatistics{};
    loccommon::LocalizationHeader h;
    if (!loccommon::readHeaderFacts(table, h, false)) return 1;
    // Without a frame range there is nothing to measure against.
    if (!h.framesKnown) return 1;
    int nt = h.tracks;
    // Too many tracks is a warning, not a failure: the work goes on with track numbers 1 to 300,
    // and events of higher numbers are skipped below.
    if (nt > kMaxTracks) {
        char text[512];
        std::snprintf(text, sizeof text, kTooMany, nt, kMaxTracks);
        report(error, text);
        nt = kMaxTracks;
    }
    // Both ends count, so frames 0 to 199 give 200. The sum is done in 64 bits because header
    // values far apart could overflow an int.
    const long long span = static_cast<long long>(h.frameEnd) - h.frameStart + 1;
    if (span < 1) return 1;

    loccommon::LocalizationEvent* events = nullptr;
    int count = 0;
    if (loccommon::loadEvents(table, &events, &count) != 0) {
        std::free(events);
        return 1;
    }
    // No track can hold more events than the table: a frame range beyond
    // the event count leaves no complete track (and no huge arrays).
    if (nt < 1 || span > count) {
        std::free(events);
        report(error, kNoTracks);
        return 1;
    }
    const int frames = static_cast<int>(span);
    const int tracks = nt;
    // One row per track: frame f of track t is at t * frames + f. The product is formed as size_t
    // so that it does not overflow an int.
    const std::size_t cells = static_cast<std::size_t>(tracks) * frames;
    std::vector<double> x(cells, 0), y(cells, 0);
    std::vector<int> seen(tracks, 0);
    for (int i = 0; i < count; ++i) {
        const auto& e = events[i];
        // e.frame is used directly as the column, so it must lie in 0..frames-1; track numbers
        // count from 1 and are shifted down to a row. Anything else would write outside the
        // arrays.
        if (e.frame < 0 || e.frame >= frames || e.track < 1 || e.track > nt) continue;
        const int t = e.track - 1;
        x[static_cast<std::size_t>(t) * frames + e.frame] = e.x;
        y[static_cast<std::size_t>(t) * frames + e.frame] = e.y;
        ++seen[t];
    }
    std::free(events);

    // With 200 frames a track needs exactly 200 events; 199 or 201 drop it.
    std::vector<int> complete;
    for (int t = 0; t < tracks; ++t)
        if (seen[t] == frames) complete.push_back(t);
    if (complete.empty()) {
        report(error, kNoTracks);
        return 1;
    }

    const int nk = static_cast<int>(complete.size());
    std::vector<double> dx(static_cast<std::size_t>(nk) * frames),
        dy(static_cast<std::size_t>(nk) * frames);
    for (int k = 0; k < nk; ++k) {
        const std::size_t row = static_cast<std::size_t>(complete[k]) * frames;
        for (int f = 0; f < frames; ++f) {
            dx[static_cast<std::size_t>(k) * frames + f] = x[row + f] - x[row];
            dy[static_cast<std::size_t>(k) * frames + f] = y[row + f] - y[row];
        }
    }

    std::vector<int> outX(nk, 0), outY(nk, 0);
    std::vector<double> column(nk);
    // Each frame compares the tracks with one another, not a track with its own past. Motion
    // shared by the beads moves the median along and is not an outlier; a bead that departs from
    // the others is. In frame 0 each displacement is 0, so nothing is counted.
    for (int f = 0; f < frames; ++f) {
        for (int k = 0; k < nk; ++k) column[k] = dx[static_cast<std::size_t>(k) * frames + f];
        for (int k : RobustOutlierTest(column.data(), nk)) ++outX[k];
        for (int k = 0; k < nk; ++k) column[k] = dy[static_cast<std::size_t>(k) * frames + f];
        for (int k : RobustOutlierTest(column.data(), nk)) ++outY[k];
    }

    out.frames = frames;
    double sumX = 0, sumY = 0;
    for (int k = 0; k < nk; ++k) {
        const float fx = static_cast<float>(outX[k]) / static_cast<float>(frames);
        const float fy = static_cast<float>(outY[k]) / static_cast<float>(frames);
        // A track must stand out in more than a tenth of the frames on both axes to be dropped.
        // With 200 frames, 25 outliers in x and 15 in y give 0.125 and 0.075, and the track is
        // kept.
        if (fx > 0.1f && fy > 0.1f) continue;
        VibrationTrack v;
        v.track = complete[k];
        v.frames = frames;
        for (int f = 0; f < frames; ++f) {
            v.frameIndex.push_back(f);
            v.dx.push_back(dx[static_cast<std::size_t>(k) * frames + f]);
            v.dy.push_back(dy[static_cast<std::size_t>(k) * frames + f]);
            sumX += v.dx.back();
            sumY += v.dy.back();
        }
        out.kept.push_back(std::move(v));
    }
    const std::size_t samples = out.kept.size() * static_cast<std::size_t>(frames);
    if (samples > 0) {
        const float n = static_cast<float>(samples);
        const double meanX = sumX / n, meanY = sumY / n;
        out.meanX = static_cast<float>(meanX);
        out.meanY = static_cast<float>(meanY);
        // The kept tracks are pooled into one sample with n - 1 in the divisor, so a single sample
        // leaves the deviations at 0 instead of dividing by zero.
        if (samples > 1) {
            double sx = 0, sy = 0;
            for (const auto& v : out.kept)
                for (int f = 0; f < frames; ++f) {
                    sx += (v.dx[f] - meanX) * (v.dx[f] - meanX);
                    sy += (v.dy[f] - meanY) * (v.dy[f] - meanY);
                }
            out.deviationX = static_cast<float>(std::sqrt(sx / (samples - 1)));
            out.deviationY = static_cast<float>(std::sqrt(sy / (samples - 1)));
        }
    }
    return 0;
}

// Mean 1 and deviation 4.5 give the limits 1 + 9 = 10 and 1 - 9 = -8, and a vibration of 10 + 8 =
// 18.
VibrationSummary summarize(const TrackStatistics& s) {
    VibrationSummary v;
    v.frames = s.frames;
    v.keptTracks = static_cast<int32_t>(s.kept.size());
    v.meanX = s.meanX, v.meanY = s.meanY;
    v.deviationX = s.deviationX, v.deviationY = s.deviationY;
    v.xUpper = static_cast<float>(double(s.meanX) + 2.0 * double(s.deviationX));
    v.xLower = static_cast<float>(double(s.meanX) - 2.0 * double(s.deviationX));
    v.xVibration = std::fabs(v.xUpper) + std::fabs(v.xLower);
    v.yUpper = static_cast<float>(double(s.meanY) + 2.0 * double(s.deviationY));
    v.yLower = static_cast<float>(double(s.meanY) - 2.0 * double(s.deviationY));
    v.yVibration = std::fabs(v.yUpper) + std::fabs(v.yLower);
    return v;
}

int ComputeVibrationSummary(const char* table, VibrationSummary& summary,
                            std::vector<VibrationTrack>& kept, const ErrorSink& error) {
    TrackStatistics s;
    if (ComputeTrackStatistics(table, s, error) != 0) return 1;
    // Must come before the move below, because summarize() counts s.kept. On failure neither
    // output has been touched.
    summary = summarize(s);
    kept = std::move(s.kept);
    return 0;
}

}  // namespace jitter
