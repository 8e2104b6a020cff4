// The localization event finder against generated frames: Gaussian spots on
// a Poisson background, and small frames that pin the threshold, ties,
// edges and the scaling of the accumulation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "camera/loc_monitor.h"

namespace {

// Builds synthetic frames and checks the events, the accumulated image and the coordinate pairs
// computed from them. spot_frame places random spots, sums them into a noiseless frame, adds noise
// and measures the mean and standard deviation that the finder takes as arguments; find runs the
// finder and returns its events as a vector. The random frames test accuracy within tolerances,
// while flat frames with single peaks pin exact results. A pixel becomes a candidate only above
// mean + factor x sd.
struct Spot {
    double row, col;
};

// The mean and sd describe the noisy pixels, while expected keeps the values before noise. Both
// arrays run row by row, so pixel (r, c) is at r x columns + c.
struct Frame {
    int rows = 0, columns = 0;
    std::vector<uint16_t> pixels;
    std::vector<Spot> spots;
    std::vector<double> expected;  // the noiseless frame
    float mean = 0, sd = 0;
};

// The centroid of the 5 x 5 window at pixel (r, c) of the noiseless frame:
// where the finder puts an event whose peak is that pixel, without noise.
Spot noiseless_centroid(const Frame& f, int r, int c) {
    double sum = 0, sr = 0, sc = 0;
    // The weights keep the background of 100 because the finder weighs raw values too; subtracting
    // it here would give a different reference position.
    for (int y = std::max(r - 2, 0); y <= std::min(r + 2, f.rows - 1); ++y)
        for (int x = std::max(c - 2, 0); x <= std::min(c + 2, f.columns - 1); ++x) {
            const double v = f.expected[size_t(y) * size_t(f.columns) + size_t(x)];
            sum += v;
            sr += v * y;
            sc += v * x;
        }
    return Spot{sr / sum, sc / sum};
}

// Spots of sigma 1.2 px and amplitude 1000 at sub-pixel positions at least
// 8 px apart and 4 px inside the frame, Poisson noise on a background of 100.
Frame spot_frame(int rows, int columns, int spots, unsigned seed) {
    Frame f;
    f.rows = rows;
    f.columns = columns;
    std::mt19937 rng(seed);
    // For 256 rows the positions run from 4 to 251, so the 5 x 5 window around a spot's nearest
    // pixel is not clipped.
    std::uniform_real_distribution<double> along_r(4.0, rows - 5.0), along_c(4.0, columns - 5.0);
    // Positions are redrawn until one is far enough from those kept. The loop has no other exit,
    // so the spots must fit the frame: 100 of them block at most about 20000 of some 61000 square
    // pixels in a 256 x 256 frame.
    while (int(f.spots.size()) < spots) {
        const Spot s{along_r(rng), along_c(rng)};
        // Spots 8 px apart differ by more than 5.6 px along at least one axis, so the 5 x 5
        // windows around their nearest pixels share nothing.
        const bool apart = std::all_of(f.spots.begin(), f.spots.end(), [&](const Spot& o) {
            return std::hypot(o.row - s.row, o.col - s.col) >= 8.0;
        });
        if (apart) f.spots.push_back(s);
    }
    std::vector<double> expected(size_t(rows) * size_t(columns), 100.0);
    const double sigma = 1.2;
    for (const Spot& s : f.spots) {
        // A spot is added over a box of about 6 px either way, or 5 sigma; outside it the
        // contribution is below 1000 x exp(-12.5), about 0.004 counts.
        const int r0 = std::max(0, int(s.row) - 6), r1 = std::min(rows - 1, int(s.row) + 6);
        const int c0 = std::max(0, int(s.col) - 6), c1 = std::min(columns - 1, int(s.col) + 6);
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c) {
                const double d2 = (r - s.row) * (r - s.row) + (c - s.col) * (c - s.col);
                expected[size_t(r) * size_t(columns) + size_t(c)] +=
                    1000.0 * std::exp(-d2 / (2 * sigma * sigma));
            }
    }
    f.expected = expected;
    f.pixels.resize(expected.size());
    double sum = 0, sum2 = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        // The mean differs from pixel to pixel, so each one gets its own distribution. The cap
        // keeps the draw within uint16_t.
        std::poisson_distribution<int> noise(expected[i]);
        f.pixels[i] = uint16_t(std::min(noise(rng), 65535));
        sum += f.pixels[i];
        // The cast to double is needed: two uint16_t values multiply as int, and 65535 squared
        // overflows it.
        sum2 += double(f.pixels[i]) * f.pixels[i];
    }
    const double n = double(expected.size());
    f.mean = float(sum / n);
    // This is the sample deviation of the whole frame, spots included, so the threshold lies above
    // the 100 + 4 x 10 = 140 that the background alone would give.
    f.sd = float(std::sqrt((sum2 - sum * sum / n) / (n - 1)));
    return f;
}

std::vector<LocEvent> find(const std::vector<uint16_t>& frame, int rows, int columns, float mean,
                           float sd, float factor) {
    // The list starts zeroed because the finder appends to what it is given. The events are copied
    // out before the list is freed, so the returned vector does not depend on it.
    LocEventList list{};
    EXPECT_EQ(iFindLocEvents(frame.data(), rows, columns, &list, mean, sd, factor), 0);
    std::vector<LocEvent> out(list.events, list.events + list.count);
    vFreeLocEventList(&list);
    return out;
}

TEST(LocEvents, GaussianSpotsAreFoundAtTheirCentroids) {
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const Frame f = spot_frame(256, 256, 100, seed);
        const std::vector<LocEvent> events = find(f.pixels, 256, 256, f.mean, f.sd, 4.0f);
        // Leaves room for two spots missed or two noise peaks too many among the 100.
        EXPECT_GE(events.size(), 98u);
        EXPECT_LE(events.size(), 102u);
        // The raw-value centroid is pulled towards the peak pixel by the
        // background; against the placed positions it stays within 0.5 px,
        // against the noiseless frame's centroid the noise adds little.
        double err_r = 0, err_c = 0, bias_r = 0, bias_c = 0;
        for (const Spot& s : f.spots) {
            const LocEvent* best = nullptr;
            double best_d = 1e9;
            for (const LocEvent& e : events) {
                const double d = std::hypot(e.row - s.row, e.col - s.col);
                if (d < best_d) best_d = d, best = &e;
            }
            // best stays null if the finder returned no events; stopping here keeps it from being
            // dereferenced below.
            ASSERT_NE(best, nullptr);
            EXPECT_LT(best_d, 0.5) << "spot at " << s.row << "," << s.col;
            // The event's rounded position is taken as its peak pixel, so that the noiseless
            // centroid covers the same window.
            const Spot ideal =
                noiseless_centroid(f, int(std::lround(best->row)), int(std::lround(best->col)));
            err_r += (best->row - ideal.row) * (best->row - ideal.row);
            err_c += (best->col - ideal.col) * (best->col - ideal.col);
            bias_r += (best->row - s.row) * (best->row - s.row);
            bias_c += (best->col - s.col) * (best->col - s.col);
        }
        EXPECT_LT(std::sqrt(err_r / f.spots.size()), 0.1);
        EXPECT_LT(std::sqrt(err_c / f.spots.size()), 0.1);
        // Only noted in the test report, not checked. The seed is part of the key because a
        // repeated key replaces the earlier value.
        RecordProperty("rms_to_placed_" + std::to_string(seed),
                       std::to_string(std::sqrt(bias_r / f.spots.size())) + "," +
                           std::to_string(std::sqrt(bias_c / f.spots.size())));
    }
}

TEST(LocEvents, AccumulationCountsTheEventsItFinds) {
    const Frame f = spot_frame(256, 256, 100, 7);
    std::vector<float> image(256 * 256, 0.0f);
    int count = -1;
    // The image's row count follows the image pointer, but its column count comes last, after the
    // threshold factor.
    ASSERT_EQ(iAccumulateLocEvents(f.pixels.data(), 256, 256, &count, image.data(), 256, f.mean,
                                   f.sd, 4.0f, 256),
              0);
    const std::vector<LocEvent> events = find(f.pixels, 256, 256, f.mean, f.sd, 4.0f);
    EXPECT_EQ(count, int(events.size()));
    double total = 0;
    for (float v : image) total += v;
    // An event adds 1 to a single pixel, so the image sums to the count; whole numbers this small
    // are exact in float.
    EXPECT_EQ(total, double(count));
    // The image has the frame's size, so an event lands on its rounded position. Two events may
    // share a pixel, hence at least 1 and not exactly 1.
    for (const LocEvent& e : events)
        EXPECT_GE(image[size_t(std::floor(e.row + 0.5)) * 256 + size_t(std::floor(e.col + 0.5))],
                  1.0f);

    double* pairs = nullptr;
    int n = 0;
    ASSERT_EQ(iGetLocEventArray(f.pixels.data(), 256, 256, &pairs, &n, f.mean, f.sd, 4.0f), 0);
    ASSERT_EQ(n, count);
    for (int i = 0; i < n; ++i) {
        // Pairs hold row, then column, in the finder's order, and must be equal without any
        // tolerance.
        EXPECT_EQ(pairs[2 * i], events[size_t(i)].row);
        EXPECT_EQ(pairs[2 * i + 1], events[size_t(i)].col);
    }
    std::free(pairs);
}

// A frame of `value` everywhere with optional single-pixel peaks.
std::vector<uint16_t> flat(int rows, int columns, uint16_t value) {
    return std::vector<uint16_t>(size_t(rows) * size_t(columns), value);
}

TEST(LocEvents, ThresholdTiesEdgesAndSmallFrames) {
    struct Case {
        const char* name;
        int rows, columns;
        uint16_t background;
        int peak_r, peak_c;  // -1: none
        uint16_t peak;
        float mean, sd;
        int events;
    };
    // In the flat frame of 5 the interior pixels tie with their neighbours and still count, 4 x 5
    // = 20 events, so a tie does not rule a pixel out. The threshold is strict: 141 exceeds 100 +
    // 4 x 10 = 140, but 140 does not. With two rows or columns there is no interior pixel at all.
    const Case cases[] = {
        {"flat frame above zero: every interior pixel", 6, 7, 5, -1, -1, 0, 0, 0, 4 * 5},
        {"flat frame of zero: none", 6, 7, 0, -1, -1, 0, 0, 0, 0},
        {"peak of 141 over mean 100 sd 10", 9, 9, 0, 4, 4, 141, 100, 10, 1},
        {"peak of 140 is not above the threshold", 9, 9, 0, 4, 4, 140, 100, 10, 0},
        {"two rows: none", 2, 9, 50, -1, -1, 0, 0, 0, 0},
        {"two columns: none", 9, 2, 50, -1, -1, 0, 0, 0, 0},
        {"peak on the border row is no candidate", 9, 9, 0, 0, 4, 500, 0, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<uint16_t> frame = flat(k.rows, k.columns, k.background);
        // -1 must be caught before the cast, since as size_t it would index far outside the frame.
        if (k.peak_r >= 0) frame[size_t(k.peak_r) * size_t(k.columns) + size_t(k.peak_c)] = k.peak;
        EXPECT_EQ(int(find(frame, k.rows, k.columns, k.mean, k.sd, 4.0f).size()), k.events);
    }
}

TEST(LocEvents, CentroidOfAnEdgePeakStaysInsideTheFrame) {
    // A peak in the first interior row and column: its window is clipped to
    // rows and columns 0..3 and weighted in frame coordinates.
    std::vector<uint16_t> frame = flat(8, 8, 0);
    frame[1 * 8 + 1] = 100;
    frame[0 * 8 + 1] = 50;
    frame[1 * 8 + 0] = 50;
    // The two 50s lie on the border and are no candidates themselves, but they pull the centroid
    // of the peak to 150 / 200 = 0.75 in both directions.
    const std::vector<LocEvent> events = find(frame, 8, 8, 0, 0, 4.0f);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_DOUBLE_EQ(events[0].row, (100.0 * 1 + 50 * 0 + 50 * 1) / 200.0);
    EXPECT_DOUBLE_EQ(events[0].col, (100.0 * 1 + 50 * 1 + 50 * 0) / 200.0);
    EXPECT_GE(events[0].row, 0.0);
    EXPECT_GE(events[0].col, 0.0);
}

TEST(LocEvents, AccumulationRoundsAndClampsToTheImageSize) {
    // Peaks of a 10 x 10 frame added to images of other sizes: positions
    // scale by image/frame, round half up and clamp to the last index.
    struct Case {
        int peak_r, peak_c;
        int image_rows, image_columns;
        int want_r, want_c;
    };
    // Rows and columns scale separately: in the fourth case 8 x 20 / 10 = 16 for the row and 8 x 4
    // / 10 = 3.2 for the column.
    const Case cases[] = {
        {1, 1, 10, 10, 1, 1},  // same size
        {8, 8, 5, 5, 4, 4},    // 8 x 0.5 = 4
        {3, 5, 5, 5, 2, 3},    // 1.5 -> 2, 2.5 -> 3
        {8, 8, 20, 4, 16, 3},  // 3.2 -> 3; rows 16
        {8, 1, 12, 3, 10, 0},  // 9.6 -> 10, 0.3 -> 0
        {8, 8, 3, 3, 2, 2},    // 2.4 -> 2
        {8, 7, 2, 2, 1, 1},    // 1.6 -> 2, clamped to 1
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.peak_r << "," << k.peak_c << " into " << k.image_rows
                                          << "x" << k.image_columns);
        std::vector<uint16_t> frame = flat(10, 10, 0);
        // A lone peak on zeros has its centroid exactly on its pixel, so the scaled position
        // depends on nothing but the image size.
        frame[size_t(k.peak_r) * 10 + size_t(k.peak_c)] = 1000;
        std::vector<float> image(size_t(k.image_rows) * size_t(k.image_columns), 0.0f);
        int count = 0;
        ASSERT_EQ(iAccumulateLocEvents(frame.data(), 10, 10, &count, image.data(), k.image_rows, 0,
                                       0, 4.0f, k.image_columns),
                  0);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(image[size_t(k.want_r) * size_t(k.image_columns) + size_t(k.want_c)], 1.0f);
    }
}

TEST(LocEvents, EventsAppendToTheCallersList) {
    std::vector<uint16_t> frame = flat(9, 9, 0);
    frame[2 * 9 + 2] = 300;
    frame[6 * 9 + 5] = 300;
    LocEventList list{};
    ASSERT_EQ(iFindLocEvents(frame.data(), 9, 9, &list, 0, 0, 4.0f), 0);
    // The second call on the same list must keep the first two events and add its own behind them,
    // which brings the count to 4.
    ASSERT_EQ(iFindLocEvents(frame.data(), 9, 9, &list, 0, 0, 4.0f), 0);
    ASSERT_EQ(list.count, 4);
    EXPECT_EQ(list.events[0].row, 2.0);
    EXPECT_EQ(list.events[1].row, 6.0);  // scan order
    EXPECT_EQ(list.events[2].row, 2.0);
    vFreeLocEventList(&list);
    EXPECT_EQ(list.events, nullptr);

    // The marker shows that a frame without events stores a null pointer, leaving nothing to free.
    // The temporary frame passed below lives until the call has returned.
    double* pairs = reinterpret_cast<double*>(1);
    int n = -1;
    ASSERT_EQ(iGetLocEventArray(flat(9, 9, 0).data(), 9, 9, &pairs, &n, 0, 0, 4.0f), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(pairs, nullptr);
}

}  // namespace
