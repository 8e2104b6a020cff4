// Histogram binning against a numpy reference and the bound drags.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "loccommon/histograms.hpp"

using namespace loccommon;

namespace {

// Counts of the precision binning computed by numpy from the values file.
std::vector<float> numpyPrecisionCounts(ct_test::WorkDir& dir, const std::vector<float>& values,
                                        double* width) {
    const std::string in = dir.file("values.txt"), out = dir.file("bins.txt");
    std::ostringstream text;
    // Nine significant digits are enough to get the same float back from text, so numpy bins
    // exactly the values the C++ code sees.
    text.precision(9);
    for (float v : values) text << v << "\n";
    ct_test::write_file(in, text.str());
    // Bins are centred on lo + i * w, hence the added 0.5 before the floor. When the width is
    // above 1, the value at hi gives 64 and is clipped into the last bin, 63. Values above 125 are
    // dropped before counting, and the width never falls below 1. The output is the width followed
    // by the 64 counts.
    const std::string script =
        "import numpy as np, sys\n"
        "p = np.loadtxt(sys.argv[1], dtype=np.float32).astype(np.float64)\n"
        "lo = p.min(); hi = min(125.0, p.max())\n"
        "w = max(1.0, (hi - lo) / 64)\n"
        "k = p[p <= 125]\n"
        "i = np.clip(np.floor((k - lo) / w + 0.5).astype(int), 0, 63)\n"
        "c = np.bincount(i, minlength=64)\n"
        "np.savetxt(sys.argv[2], np.concatenate([[w], c]))\n";
    const std::string py = dir.file("bins.py");
    ct_test::write_file(py, script);
    // A failed run is only recorded here with the script's log; the function goes on and returns
    // too few counts, which the caller's size check catches.
    EXPECT_EQ(ct_test::run_program({"/usr/bin/python3", py, in, out}, dir.file("py.log")), 0)
        << ct_test::read_file(dir.file("py.log"));
    std::istringstream read(ct_test::read_file(out));
    std::vector<float> counts;
    read >> *width;
    for (double c; read >> c;) counts.push_back(static_cast<float>(c));
    return counts;
}

}  // namespace

TEST(HistogramBins, PrecisionBinsMatchNumpy) {
    ct_test::WorkDir dir("hbn");
    std::mt19937 rng(11);
    struct Case {
        // The three ranges take different paths to the width: 3 to 40 spans less than 64 and gets
        // the smallest width 1, 2 to 500 is cut at 125 and gets about 123 / 64 = 1.92, and 10 to
        // 90 gets about 80 / 64 = 1.25.
        float lo, hi;
    } cases[] = {{3, 40}, {2, 500}, {10, 90}};
    for (const Case& c : cases) {
        std::uniform_real_distribution<float> d(c.lo, c.hi);
        std::vector<float> values;
        for (int i = 0; i < 3000; ++i) values.push_back(d(rng));
        HistogramBins bins;
        ASSERT_TRUE(precisionBins(values, bins));
        double width = 0;
        const auto expected = numpyPrecisionCounts(dir, values, &width);
        // Stops the test when the reference is incomplete, before the comparisons report
        // misleading differences.
        ASSERT_EQ(expected.size(), 64u);
        EXPECT_DOUBLE_EQ(bins.width, width) << c.lo << "-" << c.hi;
        EXPECT_EQ(bins.counts, expected) << c.lo << "-" << c.hi;
        EXPECT_FLOAT_EQ(bins.starts[10], static_cast<float>(bins.start + 10 * bins.width));
    }
}

TEST(HistogramBins, PrecisionEdges) {
    // 3 to 40 nm: width 1, nothing beyond bin 37.
    std::vector<float> values{3, 10, 40, 40};
    HistogramBins bins;
    ASSERT_TRUE(precisionBins(values, bins));
    EXPECT_EQ(bins.width, 1);
    // Both values of 40 land in bin 37: (40 - 3) / 1 + 0.5 cut down to 37.
    EXPECT_EQ(bins.counts[37], 2);
    for (int i = 38; i < 64; ++i) EXPECT_EQ(bins.counts[i], 0) << i;
    // Values above 125 stay out of the bins but not out of the statistics.
    values = {5, 100, 300, 500};
    ASSERT_TRUE(precisionBins(values, bins));
    float sum = 0;
    for (float c : bins.counts) sum += c;
    EXPECT_EQ(sum, 2);
    EXPECT_FLOAT_EQ(histogramStatistics(values).max, 500);
    EXPECT_EQ(countAtMost(values, 125), 2);
    // A negative smallest precision is refused.
    EXPECT_FALSE(precisionBins({-1, 5}, bins));
    // An empty list is refused too, as it has no smallest value to start the bins from.
    EXPECT_FALSE(precisionBins({}, bins));
}

TEST(HistogramBins, PersistenceBinsAndOutline) {
    std::vector<LocalizationEvent> events(9);
    // Numbers below 1 mark events without a track. Track 4 is absent on purpose, to give a length
    // of 0.
    const int tracks[] = {1, 1, 1, 2, 3, 3, 0, 5, -1};
    for (int i = 0; i < 9; ++i) events[i].track = tracks[i];
    const auto lengths = trackLengths(events.data(), 9, 5);
    // One entry for each track from 1 to 5, in order, so entry 0 belongs to track 1; the events of
    // 0 and -1 add to none.
    EXPECT_EQ(lengths, (std::vector<float>{3, 1, 2, 0, 1}));
    HistogramBins bins;
    ASSERT_TRUE(persistenceBins(lengths, 3, bins));
    EXPECT_EQ(bins.start, 0);
    // The smallest length is 0, so bin 0 holds track 4, bin 1 tracks 2 and 5, and bin 2 track 3.
    EXPECT_EQ(bins.counts, (std::vector<float>{1, 2, 1}));
    // Each bin gives four numbers: left edge, count, right edge, count. The middle bin reads 1, 2,
    // 2, 2.
    EXPECT_EQ(stepOutline(bins), (std::vector<float>{0, 1, 1, 1, 1, 2, 2, 2, 2, 1, 3, 1}));
    EXPECT_EQ(countBetween(lengths, 1, 2), 3);

    // A table's longest-track count beyond any binned length gives no more
    // bins than lengths up to 65536 can fill.
    for (int claimed : {100000, 1 << 24}) {
        ASSERT_TRUE(persistenceBins(lengths, claimed, bins)) << claimed;
        // Lengths 0 to 65536 make 65537 bins. The limit keeps a table's header from deciding how
        // much memory is taken, and the counts of the real lengths stay as they were.
        EXPECT_EQ(bins.counts.size(), 65537u) << claimed;
        EXPECT_EQ(bins.counts[1], 2) << claimed;
    }
}

TEST(HistogramBins, PrecisionsThatAreNotNumbersAreNotBinned) {
    HistogramBins bins;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The position of the NaN matters: in first place the whole list is refused, while later in
    // the list it is skipped and the other two values are binned.
    EXPECT_FALSE(precisionBins({nan, 3, 4}, bins));
    ASSERT_TRUE(precisionBins({3, nan, 4}, bins));
    float binned = 0;
    for (float c : bins.counts) binned += c;
    EXPECT_EQ(binned, 2);
}

TEST(HistogramBins, BoundDrags) {
    struct Case {
        double x;
        float min, max;
        float newMin, newMax;
    } precision[] = {
        {0.2, 5, 30, 1, 30},    // minimum at least 1
        {40, 5, 30, 5, 40},     // nearer the maximum
        {12.6, 5, 30, 13, 30},  // rounded
    };
    for (const Case& c : precision) {
        float lo = c.min, hi = c.max;
        // As in the window, the press decides which bound moves and the drag then changes that
        // one. At 40 the maximum is 10 away and the minimum 35, so the maximum moves; at 12.6 the
        // minimum is nearer, 7.6 against 17.4.
        dragPrecision(c.x, pressMovesPrecisionMinimum(c.x, lo, hi), lo, hi);
        EXPECT_EQ(lo, c.newMin) << c.x;
        EXPECT_EQ(hi, c.newMax) << c.x;
    }
    // A minimum dragged past the maximum stops one below it, and the
    // maximum one above the minimum.
    float lo = 5, hi = 30;
    // The true argument moves the minimum whatever x is, so 50 stops at 30 - 1 = 29. The next call
    // moves the maximum towards 2, which stops at 29 + 1 = 30.
    dragPrecision(50, true, lo, hi);
    EXPECT_EQ(lo, 29);
    dragPrecision(2, false, lo, hi);
    EXPECT_EQ(hi, 30);

    int min = 3, max = 10;
    EXPECT_TRUE(pressMovesPersistenceMinimum(2.9, min, max));  // truncated below the minimum
    EXPECT_FALSE(pressMovesPersistenceMinimum(8, min, max));
    // The last argument is the longest track. It limits the maximum, so 40.7 becomes 20, while the
    // minimum stays between 1 and one below the maximum: 0.5 gives 1 and 25 gives 19.
    dragPersistence(0.5, true, min, max, 20);
    EXPECT_EQ(min, 1);
    dragPersistence(40.7, false, min, max, 20);
    EXPECT_EQ(max, 20);
    dragPersistence(25, true, min, max, 20);
    EXPECT_EQ(min, 19);
}
