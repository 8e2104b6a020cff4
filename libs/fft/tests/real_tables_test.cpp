// Factor and twiddle tables of the real kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "real_support.hpp"

namespace {

using real_test::factor_table;
using real_test::segment;
using real_test::table;

TEST(RealTables, FactorTablesOfTheExamples) {
    const std::vector<std::vector<int>> cases = {{8, 2, 2, 4},
                                                 {12, 2, 4, 3},
                                                 {24, 3, 2, 4, 3},
                                                 {360, 5, 2, 4, 3, 3, 5},
                                                 {1024, 5, 4, 4, 4, 4, 4},
                                                 {49, 2, 7, 7},
                                                 {6, 2, 2, 3},
                                                 {30, 3, 2, 3, 5},
                                                 {2, 1, 2},
                                                 {3, 1, 3},
                                                 {4, 1, 4},
                                                 {5, 1, 5},
                                                 {7, 1, 7},
                                                 {4099, 1, 4099},
                                                 {63, 3, 3, 3, 7},
                                                 {770, 4, 2, 5, 7, 11}};
    for (const auto& expected : cases) {
        const int n = expected[0];
        EXPECT_EQ(factor_table(table<float>(n), n), expected) << "single, n = " << n;
        EXPECT_EQ(factor_table(table<double>(n), n), expected) << "double, n = " << n;
    }
}

TEST(RealTables, LengthOneWritesNothing) {
    auto f = segment<float>(1);
    auto d = segment<double>(1);
    real_test::init(1, f.data());
    real_test::init(1, d.data());
    for (float v : f) EXPECT_TRUE(std::isnan(v));
    for (double v : d) EXPECT_TRUE(std::isnan(v));
}

// The twiddle slots that a length writes, and the angle of each pair as a
// multiple m of 2*pi/n; every other slot of the n keeps its NaN.
template <class T>
void expect_slots(int n, const std::vector<std::pair<int, int>>& pairs, double tolerance) {
    const auto t = table<T>(n);
    std::set<int> written;
    for (auto [slot, m] : pairs) {
        const long double angle = 6.283185307179586476925286766559L * m / n;
        EXPECT_NEAR(t[slot], std::cos(angle), tolerance) << "n = " << n << ", slot " << slot;
        EXPECT_NEAR(t[slot + 1], std::sin(angle), tolerance)
            << "n = " << n << ", slot " << slot + 1;
        written.insert(slot);
        written.insert(slot + 1);
    }
    for (int s = 0; s < n; ++s) {
        if (!written.count(s)) {
            EXPECT_TRUE(std::isnan(t[s])) << "n = " << n << ", slot " << s;
        }
    }
}

TEST(RealTables, WritesExactlyTheNamedSlots) {
    for (int n : {2, 3, 4, 5, 7, 11, 13, 4099}) {
        expect_slots<float>(n, {}, 0);
        expect_slots<double>(n, {}, 0);
    }
    // Pairs (slot, m): the angle of slot and slot + 1 is m * 2*pi/n.
    const std::vector<std::pair<int, int>> six = {{0, 1}}, eight = {{0, 1}};
    const std::vector<std::pair<int, int>> twelve = {{0, 1}, {3, 2}, {6, 3}};
    // n = 30: factor 2 (l1 = 1, ido = 15) has seven pairs; factor 3 (l1 = 2,
    // ido = 5) has two pairs for ld = 2 at slot 15 and two for ld = 4 at 20.
    const std::vector<std::pair<int, int>> thirty = {{0, 1},  {2, 2},  {4, 3},  {6, 4},
                                                     {8, 5},  {10, 6}, {12, 7}, {15, 2},
                                                     {17, 4}, {20, 4}, {22, 8}};
    for (auto [n, pairs] : {std::pair{6, six}, {8, eight}, {12, twelve}, {30, thirty}}) {
        expect_slots<float>(n, pairs, 2e-7);
        expect_slots<double>(n, pairs, 1e-15);
    }
}

TEST(RealTables, DoubleAnglesAreFormedInDoublePrecision) {
    const auto t = table<double>(8);
    const double half_sqrt2 = 0.70710678118654752440;
    const double ulp = std::nextafter(half_sqrt2, 1.0) - half_sqrt2;
    EXPECT_LE(std::abs(t[0] - half_sqrt2), 4 * ulp);
    EXPECT_LE(std::abs(t[1] - half_sqrt2), 4 * ulp);
}

TEST(RealTables, SingleAnglesAreFormedStepByStepInSinglePrecision) {
    // n = 30, factor 3: the angle of pair m of block ld is
    // fl(m * fl(ld * fl(2pi / 30))), each step rounded to float.
    const auto t = table<float>(30);
    const float argh = 6.2831855f / 30.0f;
    for (int ld : {2, 4}) {
        const float argld = static_cast<float>(ld) * argh;
        for (int m = 1; m <= 2; ++m) {
            const float theta = static_cast<float>(m) * argld;
            const int slot = 15 + 5 * (ld / 2 - 1) + 2 * m - 2;
            EXPECT_EQ(t[slot], std::cos(theta)) << "ld " << ld << ", m " << m;
            EXPECT_EQ(t[slot + 1], std::sin(theta)) << "ld " << ld << ", m " << m;
        }
    }
}

TEST(RealTables, LongFactorisationsFitTheirWords) {
    // 2 * 3^13: fourteen factors, sixteen words behind the twiddles.
    const int n = 3188646;
    auto t = segment<float>(n);
    real_test::init(n, t.data());
    const auto words = factor_table(t, n);
    ASSERT_EQ(words.size(), 16u);
    EXPECT_EQ(words[1], 14);
    EXPECT_EQ(words[2], 2);
    for (int k = 3; k < 16; ++k) EXPECT_EQ(words[k], 3);
    for (std::size_t k = n + 16; k < t.size(); ++k) EXPECT_TRUE(std::isnan(t[k])) << k;

    // 3^13: thirteen factors in fifteen words, the room of an n + 15 segment.
    const int m = 1594323;
    auto u = segment<float>(m);
    real_test::init(m, u.data());
    EXPECT_EQ(factor_table(u, m).size(), 15u);
    for (std::size_t k = m + 15; k < u.size(); ++k) EXPECT_TRUE(std::isnan(u[k])) << k;
}

}  // namespace
