// Per-frame event lists and time windows.
#include <algorithm>
#include <cmath>

#include "drift.hpp"

namespace drift {

// Prepares events for drift estimation and spreads the resulting drift over the frames. Events
// become one list per frame plus a map from relative time to relative frame; the map is then cut
// into windows of length L, and window drifts are turned into frame drifts by straight lines.
// Frame numbers count from the first event's frame throughout, so the steps share one index.
Settings& settings() {
    static Settings s;
    return s;
}

// Needs events in ascending frame order. No events is a success with empty outputs; too wide a
// span returns false, also with empty outputs.
bool prepareCollectionTrackInfoEntityMultiFrame(const std::vector<TrackInfoEntity>& events,
                                                FrameEvents& frames, TimeFrameMap& times) {
    frames.clear();
    times.clear();
    if (events.empty()) return true;
    const int firstFrame = events.front().startFrame;
    const double t0 = events.front().timeStamp;
    const long long span = static_cast<long long>(events.back().startFrame) - firstFrame + 1;
    if (span > kMaxFrameSpan) return false;
    frames.reserve(static_cast<size_t>(span));
    int current = firstFrame;
    std::vector<TrackInfoEntity> list;
    for (const TrackInfoEntity& e : events) {
        // Events with the same time share one entry, and the last one sets its frame.
        times[e.timeStamp - t0] = e.startFrame - firstFrame;
        if (e.startFrame != current) {
            frames.push_back(std::move(list));
            // Skipped frames get empty lists, so the index stays the relative frame: after 5, an
            // event in 8 adds lists for 6 and 7.
            for (int f = current + 1; f < e.startFrame; ++f) frames.emplace_back();
            list.clear();
            current = e.startFrame;
        }
        list.push_back(e);
    }
    frames.push_back(std::move(list));
    return true;
}

bool groupFrames(double L, const TimeFrameMap& times, std::vector<int>& firstFrames,
                 std::vector<int>& lastFrames) {
    firstFrames.clear();
    lastFrames.clear();
    if (times.empty()) return true;
    struct Segment {
        double start, end;
    };
    std::vector<Segment> segments;
    double previous = times.begin()->first;
    segments.push_back({previous, previous});
    for (const auto& [t, frame] : times) {
        if (t - previous > 2.0) segments.push_back({t, t});
        segments.back().end = t;
        previous = t;
    }
    // Half a window or more rounds up.
    auto windowsOf = [L](const Segment& s) {
        const double span = s.end - s.start;
        const double q = span / L;
        const double r = span - L * std::floor(q);
        // With L = 10 a span of 24 leaves 4 and gives 2 windows; 25 leaves 5 and gives 3.
        return r < L / 2 ? std::floor(q) : std::ceil(q);
    };
    const double limit = static_cast<double>(times.size());
    double total = 0;
    for (const Segment& s : segments) total += windowsOf(s);
    if (!(total <= limit)) return false;  // also a quotient that overflowed
    const int lastOfMap = times.rbegin()->second;
    for (const Segment& s : segments) {
        const long n = static_cast<long>(windowsOf(s));
        for (long k = 0; k < n; ++k) {
            // A window is half-open: it ends with the frame before the first entry at or after tB.
            // Without entries, its first frame exceeds its last.
            const double tA = s.start + k * L, tB = tA + L;
            auto a = times.lower_bound(tA);
            auto b = times.lower_bound(tB);
            firstFrames.push_back(a == times.end() ? lastOfMap + 1 : a->second);
            lastFrames.push_back(b == times.end() ? lastOfMap : b->second - 1);
        }
    }
    return true;
}

void interpolateDrift(const std::vector<double>& windowY, const std::vector<double>& windowX,
                      const std::vector<char>& valid, int N, int F, std::vector<double>& frameY,
                      std::vector<double>& frameX, std::vector<char>& frameValid) {
    frameY.assign(F, 0.0);
    frameX.assign(F, 0.0);
    frameValid.assign(F, '0');
    if (N < 2 || F < 1) return;
    const int P = F / N;
    std::vector<int> c(N);
    // For F = 100 and N = 4, P is 25 and the centres are 11, 36, 61 and 86.
    c[0] = P / 2 - 1;
    for (int i = 0; i < N; ++i) c[i] = c[0] + i * P;
    auto ok = [&](int i) { return valid[i] == '1'; };
    // Frames from..to from the line through centres i and j.
    auto fill = [&](int from, int to, int i, int j) {
        // With fewer frames than windows P is 0 and the centres coincide; the frames then stay
        // invalid instead of dividing by zero.
        if (c[j] == c[i]) return;
        for (int f = std::max(from, 0); f <= std::min(to, F - 1); ++f) {
            frameY[f] = windowY[i] + (f - c[i]) * (windowY[j] - windowY[i]) / (c[j] - c[i]);
            frameX[f] = windowX[i] + (f - c[i]) * (windowX[j] - windowX[i]) / (c[j] - c[i]);
            frameValid[f] = '1';
        }
    };
    // Frames before the first centre extend the line of the first two windows; the tail does
    // likewise with the last two.
    if (ok(0) && ok(1)) fill(0, c[0], 0, 1);
    for (int i = 0; i + 1 < N; ++i)
        if (ok(i) && ok(i + 1)) fill(c[i] + 1, c[i + 1], i, i + 1);
    if (ok(N - 2) && ok(N - 1)) fill(c[N - 1] + 1, F - 1, N - 1, N - 2);
}

}  // namespace drift
