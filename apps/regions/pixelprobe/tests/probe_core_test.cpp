/*
 * Checks the pixel probe's numeric core: circle masks, box placement, intensity and ratio
 * measurements, table precision, histogram binning and surface scale levels. Most measuring tests
 * follow one path: ComputeCircleSpans gives a half-open column range per row, and the Measure
 * functions or BinHistogram use those ranges to pick pixels from a flat row-major array. Results
 * come back partly through arguments, so the tests also check the rewritten pixel values and the
 * histogram settings. Expected strings are compared character by character, which makes their
 * number formats part of the contract. The PixelProbeReference tests write inputs to a file, run a
 * Python script on them and compare its output line by line with the C++ results.
 */
#include "probe_core.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"

namespace pixelprobe {
namespace {

// Spans are half-open, so {9, 9} is an empty row and {4, 14} holds columns 4 to 13. The circle is
// not symmetric across columns: the middle row of a 19-wide box is {0, 18}, which leaves out
// column 18. A 2 x 2 box keeps only its second row.
TEST(PixelProbeSpans, CircleRowsOfSmallAndLargeBoxes) {
    struct Case {
        int columns, rows, row;
        CircleSpan span;
    } cases[] = {
        {19, 19, 0, {9, 9}},  {19, 19, 1, {9, 9}},  {19, 19, 17, {9, 9}},
        {19, 19, 18, {9, 9}}, {19, 19, 2, {4, 14}}, {19, 19, 16, {4, 14}},
        {19, 19, 9, {0, 18}}, {2, 2, 0, {1, 1}},    {2, 2, 1, {0, 2}},
    };
    for (const Case& c : cases) {
        auto spans = ComputeCircleSpans(c.columns, c.rows, true);
        ASSERT_EQ(spans.size(), size_t(c.rows));
        EXPECT_EQ(spans[c.row].first, c.span.first)
            << c.columns << "x" << c.rows << " row " << c.row;
        EXPECT_EQ(spans[c.row].end, c.span.end) << c.columns << "x" << c.rows << " row " << c.row;
    }
    // Without the circle every row runs the full width, 0 to 7, whatever the row count.
    for (const CircleSpan& s : ComputeCircleSpans(7, 3, false)) {
        EXPECT_EQ(s.first, 0);
        EXPECT_EQ(s.end, 7);
    }
}

// The origin is the centre minus half the box size, rounded down, then clamped. Column 50 gives 50
// - 9 = 41. Column 99 gives 90, which is cut to 100 - 19 = 81 so that the last box column is still
// in the image.
TEST(PixelProbeBox, CentringClampsInsideTheImage) {
    PixelProbeBox box;  // 19 x 19
    CentreBox(box, 0, 0, 100, 50);
    EXPECT_EQ(box.x0, 0);
    EXPECT_EQ(box.y0, 0);
    CentreBox(box, 99, 49, 100, 50);
    EXPECT_EQ(box.x0, 81);
    EXPECT_EQ(box.y0, 31);
    CentreBox(box, 50, 20, 100, 50);
    EXPECT_EQ(box.x0, 41);
    EXPECT_EQ(box.y0, 11);
    // ClampBox repairs an origin that was set directly, without needing a centre point.
    box.x0 = -1;
    ClampBox(box, 100, 50);
    EXPECT_EQ(box.x0, 0);
}

TEST(PixelProbeMeasure, CircleZeroesOutsidePixelsInTheValues) {
    // A constant 7 makes the mask visible: after the call a pixel is either an untouched 7 or a 0.
    std::vector<float> v(19 * 19, 7.0f);
    auto spans = ComputeCircleSpans(19, 19, true);
    Measurement m = MeasureIntensity(v, 19, 19, spans, 6, 525, 0, 0);
    int inside = 0;
    for (int i = 0; i < 19; ++i)
        for (int j = 0; j < 19; ++j) {
            bool in = j >= spans[i].first && j < spans[i].end;
            inside += in;
            EXPECT_EQ(v[i * 19 + j], in ? 7.0f : 0.0f) << i << "," << j;
        }
    // 226 is the sum of the 19 span lengths, and the total in both strings follows from it: 7 *
    // 226 = 1582. Zeroed pixels must stay out of the minimum too, or it would read 0.
    EXPECT_EQ(inside, 226);
    EXPECT_EQ(m.counted, 226);
    EXPECT_EQ(m.statistics, "7 / 7 / 7.000, +/- 0.0000, n=226, Total: 1582");
    EXPECT_EQ(m.record, "525 0.0000 0.0000 19 19 226 7 7 7.0000 1582 0.0000");
}

// The small set sums to 10.75, so its mean is 2.6875; the deviation divides by n - 1:
// sqrt(3.421875 / 3) = 1.0680. Modes 1 and 6 print minimum, maximum and total as whole numbers.
// Modes 2 and 4 print decimals, and mode 2 drops from four to one when the values grow. The ties
// 200.25 and 208.75 print as 200.2 and 208.8, rounding to the even digit.
TEST(PixelProbeMeasure, StatisticsFormsByPixelMode) {
    std::vector<float> small = {1.5f, 2.25f, 3.0f, 4.0f};
    std::vector<float> wide = {1.5f, 200.25f, 3.0f, 4.0f};
    auto spans = ComputeCircleSpans(2, 2, false);
    struct Case {
        int mode;
        std::vector<float> values;
        const char* text;
    } cases[] = {
        {1, small, "2 / 4 / 2.688, +/- 1.0680, n=4, Total: 11"},
        {6, wide, "2 / 200 / 52.188, +/- 98.7137, n=4, Total: 209"},
        {2, small, "1.5000 / 4.0000 / 2.6875, +/- 1.0680, n=4, Total: 10.7500"},
        {2, wide, "1.5 / 200.2 / 52.188, +/- 98.71, n=4, Total: 208.8"},
        {4, wide, "1.5 / 200.2 / 52.188, +/- 98.71, n=4, Total: 208.8"},
    };
    // The cases are taken by non-const reference because MeasureIntensity can write to the values
    // it is given.
    for (Case& c : cases) {
        Measurement m = MeasureIntensity(c.values, 2, 2, spans, c.mode, 600, 1.5f, -2.0f);
        EXPECT_EQ(m.statistics, c.text) << "mode " << c.mode;
        EXPECT_EQ(m.tooltip, "Min/Max/Mean,  SD,  #Pixels,  Total Intensity");
    }
}

// In a uniform box the measured background equals the signal, 500 and 250, so nothing is left
// after subtraction and no pixel counts. The output is then 0 everywhere, not the plain ratio 500
// / 250 = 2. Starting v at -1 proves that each pixel was written, inside the circle as well as
// outside.
TEST(PixelProbeMeasure, UniformBoxWithLocalBackgroundCountsNoPoints) {
    std::vector<float> num(19 * 19, 500.0f), den(19 * 19, 250.0f), v(19 * 19, -1.0f);
    auto spans = ComputeCircleSpans(19, 19, true);
    RatioOptions o;
    o.subtract_constants = false;
    o.local_background = true;
    o.circle = true;
    Measurement m = MeasureRatio(num, den, v, 19, 19, spans, o, 525, 460, 0, 0);
    EXPECT_EQ(m.counted, 0);
    EXPECT_EQ(m.statistics, "No points in ratio calculation. Check background subtraction.");
    EXPECT_EQ(m.record, "ERROR: Intensity of 460 nm channel below background.");
    EXPECT_TRUE(m.background_measured);
    EXPECT_EQ(m.background_numerator, 500.0f);
    EXPECT_EQ(m.background_denominator, 250.0f);
    for (float x : v) EXPECT_EQ(x, 0.0f);
}

// Constants of 100 exceed every value in both channels, so no pixel counts. Unlike the local
// background case, the output still shows plain ratios such as 10 / 5 = 2. The plot point stays at
// 0, 0 because there is no mean to take a logarithm of.
TEST(PixelProbeMeasure, ConstantsAboveEveryValueGiveTheErrorRecord) {
    std::vector<float> num = {10, 20, 30, 40}, den = {5, 0, 15, 20}, v(4);
    auto spans = ComputeCircleSpans(2, 2, false);
    RatioOptions o;
    o.numerator_constant = 100;
    o.denominator_constant = 100;
    Measurement m = MeasureRatio(num, den, v, 2, 2, spans, o, 525, 460, 0, 0);
    EXPECT_EQ(m.counted, 0);
    EXPECT_EQ(m.record, "ERROR: Intensity of 460 nm channel below background.");
    // Uncounted pixels keep their plain ratio; a zero denominator gives 0.
    EXPECT_EQ(v, (std::vector<float>{2, 0, 2, 2}));
    EXPECT_EQ(m.point_x, 0.0f);
    EXPECT_EQ(m.point_y, 0.0f);
}

// The pixel ratios are 2, 4, 3 and 4: mean 3.25, deviation sqrt(2.75 / 3) = 0.957427, and CV
// 0.957427 / 3.25 = 0.295. The record also holds the ratio of the channel means, 50 / 15 =
// 3.333333, which differs from the mean of the ratios.
TEST(PixelProbeMeasure, RatioRecordCarriesFourteenValues) {
    std::vector<float> num = {20, 40, 60, 80}, den = {10, 10, 20, 20}, v(4);
    auto spans = ComputeCircleSpans(2, 2, false);
    RatioOptions o;
    Measurement m = MeasureRatio(num, den, v, 2, 2, spans, o, 525, 460, 12.5f, 3.25f);
    EXPECT_EQ(m.statistics, "Average Ratio = 3.250 +/- 0.9574 (n=4, Ratio CV=0.295)");
    EXPECT_EQ(m.record,
              "525 460 12.5000 3.2500 2 2 4 50.0000 15.0000 0 0 3.333333 0.957427 3.250000");
    std::istringstream words(m.record);
    int count = 0;
    for (std::string w; words >> w;) ++count;
    EXPECT_EQ(count, 14);
    // The x coordinate is the logarithm of the average of both channel means, (50 + 15) / 2 =
    // 32.5; y is the logarithm of the mean ratio.
    EXPECT_FLOAT_EQ(m.point_x, std::log10(32.5f));
    EXPECT_FLOAT_EQ(m.point_y, std::log10(3.25f));
}

// Modes 2, 4 and 8 lose decimals as the values grow, while modes 1 and 6 show none even for small
// ones. A ratio overrides the mode: mode 6 over 0..5000 still gets 4 decimals.
TEST(PixelProbeMeasure, TablePrecisionByModeAndRange) {
    struct Case {
        bool ratio;
        int mode;
        double lo, hi;
        int decimals;
    } cases[] = {
        {false, 2, 0, 5, 4},   {false, 2, 0, 500, 2}, {false, 2, 0, 5000, 0}, {false, 4, 10, 15, 4},
        {false, 8, 0, 999, 2}, {false, 6, 0, 5, 0},   {false, 1, 0, 1, 0},    {true, 6, 0, 5000, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TablePrecision(c.ratio, c.mode, c.lo, c.hi), c.decimals)
            << c.mode << " " << c.lo << ".." << c.hi;
}

// Random boxes in every mode against the numpy implementation.
class PixelProbeReference : public testing::Test {
  protected:
    // Skipping in SetUp keeps the test body from running, so a machine without these Python
    // packages reports a skip and not a failure.
    void SetUp() override {
        if (system("/usr/bin/python3 -c 'import numpy, scipy' 2>/dev/null") != 0)
            GTEST_SKIP() << "numpy or scipy is not installed";
    }
    // Runs the script through the shell with its output sent to a file, then returns that file's
    // lines. A failed command is recorded but does not stop the test, so callers must check the
    // number of lines before indexing them.
    std::vector<std::string> run(const std::string& args) {
        std::string out = dir_.file("out.txt");
        std::string cmd =
            std::string("/usr/bin/python3 ") + PROBE_REFERENCE_PY + " " + args + " > " + out;
        EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
        std::vector<std::string> lines;
        std::ifstream f(out);
        for (std::string l; std::getline(f, l);) lines.push_back(l);
        return lines;
    }
    ct_test::WorkDir dir_{"ppref"};
};

TEST_F(PixelProbeReference, StatisticsAndRecordsMatchNumpy) {
    struct Case {
        bool ratio;
        int columns, rows;
        bool circle;
        int mode;
        bool constants, local;
        float cn, cd, confidence;
    };
    // Eight kinds of case, each repeated four times with new random pixels, give 32 measurements.
    // Together they cover odd and non-square boxes, both mask settings, constant and local
    // backgrounds, and two confidence levels.
    std::vector<Case> cases;
    for (int rep = 0; rep < 4; ++rep) {
        cases.push_back({false, 19, 19, true, 6, false, false, 0, 0, 0});
        cases.push_back({false, 13, 7, false, 2, false, false, 0, 0, 0});
        cases.push_back({false, 5, 9, true, 2, false, false, 0, 0, 0});
        cases.push_back({true, 19, 19, false, 2, true, false, 0, 0, 99});
        cases.push_back({true, 15, 21, true, 6, true, false, 90, 40, 99});
        cases.push_back({true, 19, 19, true, 2, false, true, 0, 0, 99});
        cases.push_back({true, 25, 25, true, 6, false, true, 0, 0, 60});
        cases.push_back({true, 11, 11, false, 6, false, false, 0, 0, 99});
    }
    // The fixed seed makes a failing case repeatable. The draws depend on the order of the cases,
    // so inserting one changes the pixels of those after it.
    std::mt19937 rng(2211);
    std::normal_distribution<float> noise(0.0f, 6.0f);
    std::uniform_real_distribution<float> signal(0.0f, 400.0f);
    std::ofstream in(dir_.file("cases.txt"));
    std::vector<Measurement> got;
    for (const Case& c : cases) {
        const size_t n = size_t(c.columns) * c.rows;
        auto spans = ComputeCircleSpans(c.columns, c.rows, c.circle);
        std::vector<float> num(n), den(n), v(n);
        for (int i = 0; i < c.rows; ++i)
            for (int j = 0; j < c.columns; ++j) {
                bool in_circle = j >= spans[i].first && j < spans[i].end;
                size_t k = size_t(i) * c.columns + j;
                // Signal is added only inside the spans, so in circle cases the pixels outside
                // hold just the base level and noise. That gives the local background something to
                // measure.
                float s = in_circle ? signal(rng) : 0.0f;
                num[k] = std::round(100 + s + noise(rng));
                den[k] = std::round(50 + s * 0.3f + noise(rng));
                // Mode 2 gets fractional values so that its decimal formats are exercised;
                // otherwise the inputs are whole numbers.
                if (c.mode == 2) num[k] += 0.37f * noise(rng);
            }
        const float sx = signal(rng), sy = -signal(rng);
        char head[256];
        // Nine significant digits identify a float uniquely, so the script can recover the same
        // position, constants and confidence. The bool fields are promoted to int, which is what
        // %d expects.
        std::snprintf(head, sizeof head, "%c %d %d %d %d 525 460 %.9g %.9g %d %.9g %.9g %d %.9g\n",
                      c.ratio ? 'R' : 'I', c.columns, c.rows, c.circle, c.mode, sx, sy, c.constants,
                      c.cn, c.cd, c.local, c.confidence);
        in << head;
        // Six decimals are enough here: floats between 64 and 128 lie about 0.0000076 apart, and
        // larger ones further.
        for (float x : num) in << std::to_string(x) << ' ';
        in << '\n';
        if (c.ratio) {
            for (float x : den) in << std::to_string(x) << ' ';
            in << '\n';
            // This fills RatioOptions by position, so the order of its members must match this
            // list.
            RatioOptions o{c.constants, c.cn, c.cd, c.local, c.circle, c.confidence};
            got.push_back(MeasureRatio(num, den, v, c.columns, c.rows, spans, o, 525, 460, sx, sy));
        } else {
            // MeasureIntensity zeroes pixels outside the circle in place, so it works on a copy of
            // the raw values.
            v = num;
            got.push_back(MeasureIntensity(v, c.columns, c.rows, spans, c.mode, 525, sx, sy));
        }
    }
    // Closing flushes the buffered text; otherwise the script could read an incomplete file.
    in.close();
    std::vector<std::string> ref = run(dir_.file("cases.txt"));
    ASSERT_EQ(ref.size(), 2 * got.size());
    int counted_local = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].statistics, ref[2 * i]) << "case " << i;
        EXPECT_EQ(got[i].record, ref[2 * i + 1]) << "case " << i;
        if (cases[i].local && got[i].counted > 0) ++counted_local;
    }
    // Without this, the local cases could all agree on the "No points" message and never compare a
    // real ratio.
    EXPECT_GT(counted_local, 0);  // the confidence test let pixels through
}

TEST_F(PixelProbeReference, ConfidenceIsTheNormalDistribution) {
    std::ofstream in(dir_.file("triples.txt"));
    std::vector<double> got;
    // The values around 100 come in pairs at equal distance on both sides, 0.5 and 30. 2.576 is
    // close to the two-sided 99% point of the normal distribution. No number has more than six
    // decimals, so to_string loses nothing.
    const double triples[][3] = {{100, 10, 100.5}, {100, 10, 99.5}, {100, 10, 130},   {100, 10, 70},
                                 {0, 1, 2.576},    {5, 0.25, 4.1},  {50, 3, 50.0001}, {-20, 7, 1}};
    for (const auto& t : triples) {
        in << std::to_string(t[0]) << ' ' << std::to_string(t[1]) << ' ' << std::to_string(t[2])
           << '\n';
        got.push_back(ConfidenceOf(t[0], t[1], t[2]));
    }
    in.close();
    std::vector<std::string> ref = run("--confidence " + dir_.file("triples.txt"));
    ASSERT_EQ(ref.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], std::stod(ref[i]), 1e-9) << "triple " << i;
}

TEST(PixelProbeHistogram, AutomaticBinsOfSixteenBitValues) {
    // 100 ... 164: width 1, 164 clamped into the last bin.
    std::vector<float> v;
    for (int x = 100; x <= 164; ++x) v.push_back(float(x));
    // One span as wide as the whole vector treats the values as a single unmasked row.
    std::vector<CircleSpan> spans = {{0, int(v.size())}};
    HistogramSettings s;
    Histogram h;
    // The settings are both input and output: automatic binning writes the width and minimum it
    // chose back into s. Here that is (164 - 100) / 64 = 1.
    ASSERT_EQ(BinHistogram(v, int(v.size()), spans, s, HistogramMinWidth(false, 6), h), 0);
    EXPECT_EQ(s.width, 1.0f);
    EXPECT_EQ(s.minimum, 100.0f);
    ASSERT_EQ(h.counts.size(), 64u);
    for (int i = 0; i < 63; ++i) EXPECT_EQ(h.counts[i], 1.0f) << i;
    EXPECT_EQ(h.counts[63], 2.0f);
    EXPECT_EQ(h.values[0], 100.0f);
    EXPECT_EQ(h.values[63], 163.0f);
}

// With the ratio flag set, the minimum width must not widen the bins: a range of 0.1 over 64 bins
// gives 0.0015625. Rounding may move a value to a neighbouring bin, so the test checks the total
// of 101 and a non-empty last bin, not each count.
TEST(PixelProbeHistogram, RatiosKeepTheirNarrowWidth) {
    std::vector<float> v;
    for (int i = 0; i <= 100; ++i) v.push_back(0.5f + 0.001f * i);
    std::vector<CircleSpan> spans = {{0, int(v.size())}};
    HistogramSettings s;
    Histogram h;
    ASSERT_EQ(BinHistogram(v, int(v.size()), spans, s, HistogramMinWidth(true, 6), h), 0);
    EXPECT_NEAR(s.width, 0.1 / 64, 1e-7);
    EXPECT_FLOAT_EQ(s.minimum, 0.5f);
    float total = 0;
    for (float c : h.counts) total += c;
    EXPECT_EQ(total, 101.0f);
    EXPECT_GT(h.counts[63], 0.0f);
}

TEST(PixelProbeHistogram, RangeRulesAndTheFirstPixelMaximum) {
    // A negative value refuses automatic binning but bins with fixed settings.
    std::vector<float> v = {-3, 10, 20, 30};
    std::vector<CircleSpan> spans = {{0, 2}, {0, 2}};
    HistogramSettings s;
    Histogram h;
    testing::internal::CaptureStderr();
    EXPECT_EQ(BinHistogram(v, 2, spans, s, 1.0f, h), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Histogram procedure not capable of large range.\n");
    // With fixed settings the range check no longer refuses the data. The value -3 lies below the
    // minimum yet is counted in bin 0, while 10, 20 and 30 fall in bins 1, 2 and 3.
    s.auto_width = s.auto_minimum = false;
    s.bins = 4;
    s.width = 10;
    s.minimum = 0;
    ASSERT_EQ(BinHistogram(v, 2, spans, s, 1.0f, h), 0);
    EXPECT_EQ(h.counts, (std::vector<float>{1, 1, 1, 1}));

    // Above 65536 is refused too.
    std::vector<float> big = {0, 70000};
    HistogramSettings a;
    testing::internal::CaptureStderr();
    EXPECT_EQ(BinHistogram(big, 2, {{0, 2}}, a, 1.0f, h), 1);
    testing::internal::GetCapturedStderr();

    // The maximum is the box's first pixel: it still sets the width.
    std::vector<float> first = {200, 100, 150, 120};
    HistogramSettings f;
    f.bins = 10;
    ASSERT_EQ(BinHistogram(first, 2, spans, f, 1.0f, h), 0);
    EXPECT_EQ(f.width, 10.0f);
    EXPECT_EQ(h.counts[9], 1.0f);
    EXPECT_EQ(h.counts[0], 1.0f);
}

// Fixed levels need the first flag true and the second false. They are then 11 equal steps of 1100
// / 11 = 100 ending at the maximum, and the z range extends 1 beyond the data at both ends.
// Otherwise the scale is automatic and carries no levels.
TEST(PixelProbeSurface, KeptScaleLevelsAndAutomaticModes) {
    SurfaceScale s = ComputeSurfaceScale(true, false, 0, 1100);
    EXPECT_FALSE(s.automatic);
    ASSERT_EQ(s.levels.size(), 11u);
    for (int k = 0; k < 11; ++k) EXPECT_EQ(s.levels[k], 100.0 * (k + 1));
    EXPECT_EQ(s.z_min, -1);
    EXPECT_EQ(s.z_max, 1101);
    EXPECT_TRUE(ComputeSurfaceScale(true, true, 0, 1100).automatic);
    EXPECT_TRUE(ComputeSurfaceScale(false, false, 0, 1100).automatic);
    EXPECT_TRUE(ComputeSurfaceScale(false, false, 0, 1100).levels.empty());
}

}  // namespace
}  // namespace pixelprobe
