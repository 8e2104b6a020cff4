// Frame lists, time windows, the peak width, the Gaussian fit of the
// correlation peak and the frame drift.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "drift.hpp"

namespace {

using drift::TimeFrameMap;
using drift::TrackInfoEntity;

TrackInfoEntity at(int frame, double time) {
    TrackInfoEntity e;
    e.startFrame = frame;
    e.timeStamp = time;
    return e;
}

TEST(FrameEvents, EveryFrameFromFirstToLastHasAList) {
    drift::FrameEvents frames;
    TimeFrameMap times;
    drift::prepareCollectionTrackInfoEntityMultiFrame({at(5, 1.0), at(5, 1.0), at(8, 1.3)}, frames,
                                                      times);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].size(), 2u);
    EXPECT_TRUE(frames[1].empty());
    EXPECT_TRUE(frames[2].empty());
    ASSERT_EQ(frames[3].size(), 1u);
    EXPECT_EQ(frames[3][0].startFrame, 8);
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(times.at(0.0), 0);
    EXPECT_NEAR(times.rbegin()->first, 0.3, 1e-12);
    EXPECT_EQ(times.rbegin()->second, 3);
}

TEST(FrameEvents, SpanPastTheBoundIsRefusedBeforeAnyList) {
    const int top = std::numeric_limits<int>::max(), bottom = std::numeric_limits<int>::min();
    const int bound = static_cast<int>(drift::kMaxFrameSpan);
    struct Case {
        int first, last;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {0, top, false},       // one row near the top of the frame numbers
        {bottom, top, false},  // a span that does not fit an int
        {0, bound, false},     // one frame past the bound
        {top - 3, top, true},  // high frame numbers are fine in a short span
        {bottom, bottom + 2, true},
    };
    for (const Case& c : cases) {
        drift::FrameEvents frames;
        TimeFrameMap times;
        EXPECT_EQ(drift::prepareCollectionTrackInfoEntityMultiFrame(
                      {at(c.first, 0.0), at(c.last, 1.0)}, frames, times),
                  c.accepted)
            << c.first << " " << c.last;
        if (c.accepted) {
            EXPECT_EQ(frames.size(), static_cast<size_t>(c.last - c.first + 1));
        } else {
            EXPECT_TRUE(frames.empty());
        }
    }
}

// Times 0, step, 2 step, ... up to `end` s, one frame each, after `offset` frames.
void addRun(TimeFrameMap& times, double start, double end, double step, int& frame) {
    for (double t = start; t <= end + 1e-9; t += step) times[std::round(t * 1000) / 1000] = frame++;
}

TEST(TimeWindows, WindowsPerSegment) {
    TimeFrameMap run;
    int frame = 0;
    addRun(run, 0, 100, 1, frame);  // frame k at k s
    struct Case {
        double length;
        std::vector<int> first, last;
    };
    const std::vector<Case> cases = {
        {30, {0, 30, 60}, {29, 59, 89}},   // frames after 90 s belong to no window
        {40, {0, 40, 80}, {39, 79, 100}},  // half a window rounds up to the last frame
        {250, {}, {}},                     // below half a window
    };
    for (const Case& c : cases) {
        std::vector<int> first, last;
        drift::groupFrames(c.length, run, first, last);
        EXPECT_EQ(first, c.first) << c.length;
        EXPECT_EQ(last, c.last) << c.length;
    }
}

TEST(TimeWindows, MoreWindowsThanTimesAreRefused) {
    TimeFrameMap run;
    int frame = 0;
    addRun(run, 0, 100, 1, frame);  // 101 times
    struct Case {
        double length;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {1, true},                                           // 100 windows
        {100.0 / 101, true},                                 // 101 windows, one per time
        {0.5, false},                                        // 200 windows
        {1e-300, false},                                     // 1e302 windows
        {std::numeric_limits<double>::denorm_min(), false},  // the quotient overflows
    };
    for (const Case& c : cases) {
        std::vector<int> first = {7}, last = {7};
        EXPECT_EQ(drift::groupFrames(c.length, run, first, last), c.accepted) << c.length;
        if (!c.accepted) {
            EXPECT_TRUE(first.empty() && last.empty()) << c.length;
        }
    }
}

TEST(TimeWindows, PausesOfMoreThanTwoSecondsSplit) {
    for (double pause : {3.0, 2.0}) {
        TimeFrameMap times;
        int frame = 0;
        addRun(times, 0, 10, 0.5, frame);                   // frames 0 .. 20
        addRun(times, 10 + pause, 20 + pause, 0.5, frame);  // frames 21 .. 41
        std::vector<int> first, last;
        drift::groupFrames(10, times, first, last);
        if (pause == 3.0) {
            // Two segments of 10 s: one window each, ending before its last time.
            EXPECT_EQ(first, (std::vector<int>{0, 21}));
            EXPECT_EQ(last, (std::vector<int>{19, 40}));
        } else {
            // One segment of 22 s: two windows, the rest below half a window.
            EXPECT_EQ(first, (std::vector<int>{0, 20}));
            EXPECT_EQ(last, (std::vector<int>{19, 36}));
        }
    }
}

TEST(PeakWidth, CrossingsOfHalfMaximum) {
    const double x7[] = {0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5};
    const double y7[] = {0.1, 0.3, 0.7, 1.0, 0.7, 0.3, 0.1};
    EXPECT_DOUBLE_EQ(drift::fwhm(y7, x7, 7), 3.0);
    const double y5[] = {0.2, 0.6, 1.0, 0.6, 0.2};
    EXPECT_EQ(drift::fwhm(y5, x7, 5), -1.0);  // the right crossing is in the last pair
    const double flat[] = {0.8, 0.8, 0.8, 0.8};
    EXPECT_EQ(drift::fwhm(flat, x7, 4), -1.0);
}

// A correlation image whose shifted search window around (0, 0) holds
// `window` (w x w).
std::vector<double> correlationHolding(const std::vector<double>& window, int w, int ny, int nx) {
    std::vector<double> shifted(ny * nx, 0.0), corr(ny * nx);
    const int r0 = ny / 2 - w / 2, c0 = nx / 2 - w / 2;
    for (int r = 0; r < w; ++r)
        for (int c = 0; c < w; ++c) shifted[(r0 + r) * nx + (c0 + c)] = window[r * w + c];
    // Undo the shift by (ny/2 + 1, nx/2 + 1).
    for (int i = 0; i < ny; ++i)
        for (int j = 0; j < nx; ++j)
            corr[((i - ny / 2 - 1 + ny) % ny) * nx + (j - nx / 2 - 1 + nx) % nx] =
                shifted[i * nx + j];
    return corr;
}

TEST(GaussianPeakFit, ModelWindowIsFittedBack) {
    const int w = 100, ny = 128, nx = 140;
    const double p[6] = {2, 10, 50.5, 49.5, 6, 8};
    std::vector<double> window(w * w);
    for (int r = 0; r < w; ++r)
        for (int c = 0; c < w; ++c) {
            const double u = (r + 0.5 - p[2]) / p[4], v = (c + 0.5 - p[3]) / p[5];
            window[r * w + c] = p[0] + p[1] * std::exp2(-4 * (u * u + v * v));
        }
    const std::vector<double> corr = correlationHolding(window, w, ny, nx);

    drift::ObjectiveFunctionCalculationDataEntity data;
    double start[6];
    ASSERT_EQ(
        drift::loadObjectiveFunctionCalculationData(corr.data(), ny, nx, w, 0, 0, data, start), 0);
    EXPECT_EQ(data.values, window);
    EXPECT_DOUBLE_EQ(start[0], window[0] < 2.0 + 1e-9 ? window[0] : 2.0);
    EXPECT_NEAR(start[1], 10.0, 1e-6);
    EXPECT_EQ(start[2], 50.0);  // the row of the largest value, a window index
    EXPECT_EQ(start[3], 49.0);

    double rowDrift = 0, colDrift = 0;
    ASSERT_EQ(drift::calculateAbsoluteDrift(corr.data(), ny, nx, w, 0, 0, rowDrift, colDrift), 0);
    EXPECT_NEAR(rowDrift, 1.0, 1e-6);
    EXPECT_NEAR(colDrift, 2.0, 1e-6);
}

TEST(FrameDrift, InterpolatedBetweenEvenCentres) {
    std::vector<double> y, x;
    std::vector<char> valid;
    drift::interpolateDrift({0, 10}, {0, -20}, {'1', '1'}, 2, 200, y, x, valid);
    ASSERT_EQ(y.size(), 200u);
    EXPECT_NEAR(y[0], -4.9, 1e-12);
    EXPECT_EQ(y[49], 0.0);
    EXPECT_EQ(y[149], 10.0);
    EXPECT_NEAR(y[199], 15.0, 1e-12);
    EXPECT_NEAR(x[199], -30.0, 1e-12);
    for (char v : valid) EXPECT_EQ(v, '1');
}

TEST(FrameDrift, InvalidWindowsInvalidateTheirNeighbourhood) {
    struct Case {
        std::vector<char> windows;
        int frames;
        int validFrom, validTo;  // the only valid frames (inclusive); from > to: none
    };
    const std::vector<Case> cases = {
        {{'1', '0', '1'}, 300, 0, -1},
        {{'1', '1', '0', '1'}, 400, 0, 149},
    };
    for (const Case& c : cases) {
        const int n = static_cast<int>(c.windows.size());
        std::vector<double> wy(n, 5.0), wx(n, 5.0), y, x;
        std::vector<char> valid;
        drift::interpolateDrift(wy, wx, c.windows, n, c.frames, y, x, valid);
        ASSERT_EQ(valid.size(), static_cast<size_t>(c.frames));
        for (int f = 0; f < c.frames; ++f) {
            const bool expected = f >= c.validFrom && f <= c.validTo;
            EXPECT_EQ(valid[f], expected ? '1' : '0') << "frame " << f << " of " << c.frames;
            if (!expected) {
                EXPECT_EQ(y[f], 0.0);
            }
        }
    }
}

}  // namespace
