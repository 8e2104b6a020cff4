// Factor and twiddle tables of the complex transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fftk.h"
#include "reference.hpp"

namespace {

template <class T>
std::vector<int> factor_table(const std::vector<T>& segment, int n) {
    int head[2];
    std::memcpy(head, segment.data() + 2 * n, sizeof head);
    std::vector<int> words(2 + head[1]);
    std::memcpy(words.data(), segment.data() + 2 * n, words.size() * sizeof(int));
    return words;
}

TEST(ComplexTables, FactorTablesOfTheExamples) {
    const std::vector<std::vector<int>> cases = {{8, 2, 2, 4},
                                                 {12, 2, 3, 4},
                                                 {24, 3, 2, 3, 4},
                                                 {96, 4, 2, 3, 4, 4},
                                                 {360, 5, 2, 3, 3, 4, 5},
                                                 {1000, 5, 2, 4, 5, 5, 5},
                                                 {14, 2, 2, 7},
                                                 {77, 2, 7, 11},
                                                 {16, 2, 4, 4},
                                                 {120, 4, 2, 3, 4, 5},
                                                 {2, 1, 2},
                                                 {4, 1, 4},
                                                 {7, 1, 7},
                                                 {4099, 1, 4099}};
    for (const auto& expected : cases) {
        const int n = expected[0];
        EXPECT_EQ(factor_table(fft_test::table_c32(n), n), expected) << "single, n = " << n;
        EXPECT_EQ(factor_table(fft_test::table_z64(n), n), expected) << "double, n = " << n;
    }
}

// Pair p of a segment as (cos, sin) in long double.
template <class T>
std::pair<long double, long double> pair_at(const std::vector<T>& t, int p) {
    return {t[2 * p], t[2 * p + 1]};
}

// Expected layout: for each pair, the angle in turns of 2*pi (numerator over
// n), or -1 for (1, 0).
void expect_layout(int n, const std::vector<int>& angle_numerators) {
    const auto ts = fft_test::table_c32(n);
    const auto td = fft_test::table_z64(n);
    for (int p = 0; p < n; ++p) {
        SCOPED_TRACE("n = " + std::to_string(n) + ", pair " + std::to_string(p));
        const int a = angle_numerators[p];
        if (a < 0) {
            EXPECT_EQ(ts[2 * p], 1.0f);
            EXPECT_EQ(ts[2 * p + 1], 0.0f);
            EXPECT_EQ(td[2 * p], 1.0);
            EXPECT_EQ(td[2 * p + 1], 0.0);
            continue;
        }
        const long double angle = 2 * M_PIl * a / n;
        EXPECT_NEAR(ts[2 * p], cosl(angle), 4e-7);
        EXPECT_NEAR(ts[2 * p + 1], sinl(angle), 4e-7);
        EXPECT_NEAR(td[2 * p], cosl(angle), 1e-15);
        EXPECT_NEAR(td[2 * p + 1], sinl(angle), 1e-15);
    }
}

TEST(ComplexTables, TwiddleLayouts) {
    expect_layout(2, {-1, 1});
    expect_layout(4, {-1, -1, -1, 3});
    // One factor 7: rotations by 2*pi*j/7 in pair j-1, and pair 6 = pair 5.
    expect_layout(7, {1, 2, 3, 4, 5, 6, 6});
    expect_layout(12, {-1, 1, 2, 3, -1, 2, 4, 6, -1, -1, -1, 9});
    // 14 = 2 * 7: pairs 1..6 angles m*2pi/14, pairs 7..12 rotations by 2pi*j/7.
    expect_layout(14, {-1, 1, 2, 3, 4, 5, 6, 2, 4, 6, 8, 10, 12, 12});
    for (int n : {7, 14}) {
        const auto ts = fft_test::table_c32(n);
        const auto td = fft_test::table_z64(n);
        EXPECT_EQ(pair_at(ts, n - 1), pair_at(ts, n - 2));
        EXPECT_EQ(pair_at(td, n - 1), pair_at(td, n - 2));
    }
}

TEST(ComplexTables, LengthOneLeavesTheSegmentUntouched) {
    int n = 1;
    std::vector<float> s(32, std::nanf(""));
    std::vector<double> d(32, std::nan(""));
    fftk_c32_init(&n, s.data());
    fftk_z64_init(&n, d.data());
    for (float v : s) EXPECT_TRUE(std::isnan(v));
    for (double v : d) EXPECT_TRUE(std::isnan(v));
}

TEST(ComplexTables, DoubleAnglesCarryFullPrecision) {
    const auto td = fft_test::table_z64(8);
    const double half_root2 = 0.70710678118654752440;
    const double ulp = std::nextafter(half_root2, 1.0) - half_root2;
    EXPECT_LE(std::fabs(td[2] - half_root2), 4 * ulp);
    EXPECT_LE(std::fabs(td[3] - half_root2), 4 * ulp);
}

TEST(ComplexTables, SeparateInitTablesEntryFillsTheSameTables) {
    int n = 360;
    const auto expected = fft_test::table_z64(n);
    std::vector<double> t(expected.size());
    std::vector<int> f(20);
    fftk_z64_init_tables(&n, t.data(), f.data());
    EXPECT_EQ(0, std::memcmp(t.data(), expected.data(), 2 * n * sizeof(double)));
    EXPECT_EQ(0, std::memcmp(f.data(), expected.data() + 2 * n, 7 * sizeof(int)));
}

}  // namespace
