// Header attributes: range checks, fallbacks and the values stored anyway.
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "imfile_fixture.hpp"

using HeaderAttributes = ImageFileTest;

// An index can pass the two wavelengths in use and still have a slot in the header: index 3 gives
// 603 but is stored, while index 12 gives 605.
TEST_F(HeaderAttributes, WavelengthStatisticsOutsideUsedRange) {
    ASSERT_EQ(open(1, path("w.dv"), "new"), 0);
    ASSERT_EQ(IMCrHdr3(1, 2, 2, 1, 2, 1, 1, 2, 6), 0);
    EXPECT_EQ(IMAlWavMMM(1, 3, 1, 2, 3), 603);
    float mn = 0, mx = 0, me = 0;
    EXPECT_EQ(IMRtWavMMM(1, 3, &mn, &mx, &me), 603);
    // The 2 comes from the refused call above, so 603 from these two calls reports the index
    // without blocking the transfer.
    EXPECT_EQ(mx, 2.0f);
    testing::internal::CaptureStderr();
    EXPECT_EQ(IMRtWavMMM(1, 12, &mn, &mx, &me), 605);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "IMRtWavMMM 1: 12 is an invalid wavelength number.\n");
    testing::internal::CaptureStderr();
    float v = 0;
    EXPECT_EQ(IMRtWav2(1, 2, &v), 603);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "IMRtWav2 1: 2 is an invalid wavelength number (min=0, max=1).\n");
    testing::internal::CaptureStderr();
    // The array really holds 13 values, so the count passed below matches its size and 501 answers
    // the count alone.
    float waves[13] = {};
    EXPECT_EQ(IMAlWav(1, 13, waves), 501);
    testing::internal::GetCapturedStderr();
}

TEST_F(HeaderAttributes, DisplayScalingFallsBackToStatistics) {
    ASSERT_EQ(open(1, path("s.dv"), "new"), 0);
    ASSERT_EQ(IMCrHdr3(1, 2, 2, 1, 1, 1, 1, 2, 6), 0);
    ASSERT_EQ(IMAlWavMMM(1, 0, 10, 900, 50), 0);
    float scale[4] = {-1, -1, -1, -1};
    // No scaling has been set yet, so 812 comes with a usable substitute: the stored minimum 10
    // and maximum 900, then 1 and 0.
    EXPECT_EQ(IMRtScl(1, 0, scale), 812);
    EXPECT_EQ(std::vector<float>(scale, scale + 4), std::vector<float>({10, 900, 1, 0}));
    const float set[4] = {20, 400, 0.5f, 1};
    ASSERT_EQ(IMAlScl(1, 0, set), 0);
    EXPECT_EQ(IMRtScl(1, 0, scale), 0);
    EXPECT_EQ(scale[1], 400.0f);
    testing::internal::CaptureStderr();
    EXPECT_EQ(IMRtScl(1, 1, scale), 603);
    testing::internal::GetCapturedStderr();
    // The array still held 20, 400, 0.5 and 1, which add up to 421.5, so a zero sum shows that the
    // refused read overwrote it.
    EXPECT_EQ(scale[0] + scale[1] + scale[2] + scale[3], 0.0f);
    // With file type 0 both scaling calls give 806, yet the read still fills in the statistics:
    // the result is the minimum 10, not the 20 set earlier.
    ASSERT_EQ(IMAlFileType(1, 0), 0);
    EXPECT_EQ(IMAlScl(1, 0, set), 806);
    EXPECT_EQ(IMRtScl(1, 0, scale), 806);
    EXPECT_EQ(scale[0], 10.0f);
}

// The 502 is a report, not a rollback: a caller that ignores it leaves a zero spacing in the
// header.
TEST_F(HeaderAttributes, PixelSpacingStoredEvenWhenRefused) {
    ASSERT_EQ(open(1, path("d.dv"), "new"), 0);
    const float spacing[3] = {0, 0.1f, 0.1f};
    testing::internal::CaptureStderr();
    EXPECT_EQ(IMAlDel(1, spacing), 502);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "IMAlDel 1: pixel size must be greater than 0\n");
    float back[3];
    ASSERT_EQ(IMRtDel(1, back), 0);
    EXPECT_EQ(back[0], 0.0f);
    EXPECT_EQ(back[2], 0.1f);
    float cell[6] = {4, 6, 8, 90, 90, 120};
    ASSERT_EQ(IMAlCel(1, cell), 0);
    ASSERT_EQ(IMRtDel(1, back), 0);
    // The first three cell values read back as the spacing, so IMAlCel replaces what IMAlDel
    // stored.
    EXPECT_EQ(back[1], 6.0f);
}

TEST_F(HeaderAttributes, TimeStampNeedsPlausibleValueAndType) {
    ASSERT_EQ(open(1, path("t.dv"), "new"), 0);
    // The setter accepts 1000 and even -5; plausibility is judged on reading, where 1000 gives 507
    // and a time of 0.
    ASSERT_EQ(IMAlTimeStamp(1, 1000.0), 0);
    double t = -1;
    EXPECT_EQ(IMRtTimeStamp(1, &t), 507);
    EXPECT_EQ(t, 0.0);
    ASSERT_EQ(IMAlTimeStamp(1, -5.0), 0);
    ASSERT_EQ(IMAlTimeStamp(1, 1.6e9), 0);
    EXPECT_EQ(IMRtTimeStamp(1, &t), 0);
    EXPECT_EQ(t, 1.6e9);
    // From here the file type decides: under type 1 the time stamp that was just accepted gives
    // 507, and bits per pixel give 512 both ways.
    ASSERT_EQ(IMAlFileType(1, 1), 0);
    EXPECT_EQ(IMAlTimeStamp(1, 1.6e9), 507);
    int bits = -1;
    EXPECT_EQ(IMRtDataBitsPerPixel(1, &bits), 512);
    testing::internal::CaptureStderr();
    EXPECT_EQ(IMAlDataBitsPerPixel(1, 12), 512);
    // Type 100 permits bits per pixel, so the next refusal, 511, is about the value 256 and not
    // the type.
    ASSERT_EQ(IMAlFileType(1, 100), 0);
    EXPECT_EQ(IMAlDataBitsPerPixel(1, 256), 511);
    testing::internal::GetCapturedStderr();
}

TEST_F(HeaderAttributes, TitleCountsAndRanges) {
    ASSERT_EQ(open(1, path("l.dv"), "new"), 0);
    char titles[5 * 80] = {};
    for (int i = 0; i < 5; ++i) std::snprintf(titles + i * 80, 80, "t%d", i);
    testing::internal::CaptureStderr();
    EXPECT_EQ(IMAlLab(1, titles, 5), 401);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "IMAlLab 1: 5 is too many titles. Truncating at 4...\n");
    int count = 0;
    IMRtNumLab(1, &count);
    EXPECT_EQ(count, 4);
    testing::internal::CaptureStderr();
    EXPECT_EQ(IMAlNumLab(1, 5), 401);
    EXPECT_EQ(IMAlNumLab(1, -1), 405);
    // Titles count from 0, so two titles from index 3 would reach index 4, past the last one.
    EXPECT_EQ(IMRtLab2(1, titles, 3, 2), 401);
    EXPECT_EQ(IMAlLab2(1, titles, 3, 2), 401);
    testing::internal::GetCapturedStderr();
    char two[160];
    ASSERT_EQ(IMRtLab2(1, two, 2, 2), 0);
    EXPECT_STREQ(two + 80, "t3");
    // Lowering the count to 1 and then writing one title at index 2 raises it to 2 + 1 = 3.
    ASSERT_EQ(IMAlNumLab(1, 1), 0);
    ASSERT_EQ(IMAlLab2(1, titles + 160, 2, 1), 0);
    IMRtNumLab(1, &count);
    EXPECT_EQ(count, 3);
}

// The region statistics equal a plain serial pass, bit for bit, on whole
// numbers, on fractions, on NaN and infinities and on a mix that changes
// from whole numbers to fractions part way.
TEST(RegionStatistics, EqualASerialPass) {
    // The fixed seed repeats the same values in each run; the cases share this generator, so
    // reordering them changes their data.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> counts(0, 65535);
    std::uniform_real_distribution<float> real(-1000.0f, 1000.0f);
    const int nx = 37, ny = 23;
    struct Case {
        const char* name;
        std::function<float(int, int)> value;
    } cases[] = {
        {"whole", [&](int, int) { return float(counts(rng)); }},
        {"fractions", [&](int, int) { return real(rng); }},
        {"whole then fractions",
         [&](int, int y) { return y < 11 ? float(counts(rng)) : real(rng); }},
        {"a fraction in the first row",
         [&](int x, int y) { return x == 30 && y == 0 ? 0.5f : float(counts(rng)); }},
        {"NaN and infinity",
         [&](int x, int y) {
             // Both special values lie inside the first two regions, while the third covers row 0
             // only and stays finite.
             return x == 3 && y == 4   ? std::nanf("")
                    : x == 5 && y == 9 ? INFINITY
                                       : float(counts(rng));
         }},
        {"large whole numbers", [&](int, int) { return 3.0e7f + float(counts(rng) * 2); }},
    };
    // The last case starts at 3.0e7, above 2^24, where neighbouring floats are 2 apart; its even
    // offsets keep the values exact.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> buffer(size_t(nx) * ny);
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) buffer[size_t(y) * nx + x] = c.value(x, y);
        // Bounds are inclusive: 37 x 23 pixels, then 29 x 19 away from the edges, then just two
        // pixels of one row.
        for (auto [x0, x1, y0, y1] :
             {std::array<int, 4>{0, nx - 1, 0, ny - 1}, {3, 31, 2, 20}, {5, 6, 0, 0}}) {
            float lo = 1e38f, hi = -1e38f;
            double sum = 0;
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x) {
                    float v = buffer[size_t(y) * nx + x];
                    // The argument order matters: std::min(lo, v) and std::max(hi, v) keep the
                    // first argument when v is NaN, so NaN never enters the extremes, though it
                    // does make the sum NaN.
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                    sum += v;
                }
            // The division is done in double and rounded to float once; rounding the sum first
            // could change the last bit.
            float mean = float(sum / (double(x1 - x0 + 1) * double(y1 - y0 + 1)));
            float mn = 0, mx = 0, me = 0;
            ASSERT_EQ(IMCalcDen(buffer.data(), nx, ny, x0, x1, y0, y1, &mn, &mx, &me), 0);
            // Bytes are compared because NaN is unequal to itself and because == would not tell
            // -0.0 from 0.0.
            EXPECT_EQ(std::memcmp(&mn, &lo, 4), 0) << mn << " " << lo;
            EXPECT_EQ(std::memcmp(&mx, &hi, 4), 0) << mx << " " << hi;
            EXPECT_EQ(std::memcmp(&me, &mean, 4), 0) << me << " " << mean;
        }
    }
}

// Rows longer than the vector blocks, with whole values at the edge of the
// exact range of both signs: the sums stay exact.
TEST(RegionStatistics, LongRowsOfLargeWholeValuesEqualASerialPass) {
    std::mt19937 rng(11);
    // The limit is 2^24 - 1, so each drawn integer converts to float without rounding.
    std::uniform_int_distribution<int> counts(-16777215, 16777215);
    const int nx = 1543, ny = 5;
    std::vector<float> buffer(size_t(nx) * ny);
    for (float& v : buffer) v = float(counts(rng));
    // This row alone sums to 1543 x 16777215 = 25887242745, beyond 32 bits, and it fixes the
    // expected maximum.
    for (int x = 0; x < nx; ++x) buffer[size_t(x)] = 16777215.0f;  // a row at the top value
    float lo = 1e38f, hi = -1e38f;
    double sum = 0;
    for (float v : buffer) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        // Even 7715 values at the limit total about 1.3e11, far below 2^53, so the double sum is
        // exact in whatever order it is added.
        sum += v;
    }
    const float mean = float(sum / (double(nx) * ny));
    float mn = 0, mx = 0, me = 0;
    ASSERT_EQ(IMCalcDen(buffer.data(), nx, ny, 0, nx - 1, 0, ny - 1, &mn, &mx, &me), 0);
    EXPECT_EQ(mn, lo);
    EXPECT_EQ(mx, hi);
    EXPECT_EQ(std::memcmp(&me, &mean, 4), 0) << me << " " << mean;
}
