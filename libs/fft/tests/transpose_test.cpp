// Tiled transpositions, out of place and square in place.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fftk_multidim.h"

namespace {

// Distinct values for every scalar; the sentinel marks scalars that must stay.
template <class T>
std::vector<T> numbered(std::size_t count, T offset) {
    std::vector<T> v(count);
    for (std::size_t i = 0; i < count; ++i) v[i] = offset + static_cast<T>(i);
    return v;
}

template <class T>
void check_out_of_place(int m, int n, int lda, int ldb,
                        void (*transpose)(const int*, const int*, const T*, const int*, T*,
                                          const int*)) {
    SCOPED_TRACE("m = " + std::to_string(m) + ", n = " + std::to_string(n));
    const auto a = numbered<T>(static_cast<std::size_t>(lda) * n, 0);
    const T sentinel = -1;
    std::vector<T> b(static_cast<std::size_t>(ldb) * m, sentinel);
    transpose(&m, &n, a.data(), &lda, b.data(), &ldb);
    for (int i = 0; i < m; ++i) {
        for (int s = 0; s < ldb; ++s) {
            const T got = b[s + static_cast<std::size_t>(i) * ldb];
            if (s < 2 * n) {
                const int j = s / 2;
                EXPECT_EQ(got, a[2 * i + s % 2 + static_cast<std::size_t>(j) * lda]);
            } else {
                EXPECT_EQ(got, sentinel) << "beyond the column, scalar " << s;
            }
        }
    }
}

TEST(Transpose, BandsAndColumnTailsOfBothPrecisions) {
    // 17 x 33 cuts into bands 16+1 and 16+16+1; ldb leaves a tail in b.
    check_out_of_place<float>(17, 33, 2 * 17 + 3, 2 * 33 + 5, fftk_f32_transpose);
    check_out_of_place<double>(17, 33, 2 * 17 + 3, 2 * 33 + 5, fftk_d64_transpose);
    // Trailing columns of a tile beyond the groups of 4 (single) and 2 (double).
    check_out_of_place<float>(9, 5, 18, 10, fftk_f32_transpose);
    check_out_of_place<double>(9, 3, 18, 6, fftk_d64_transpose);
    check_out_of_place<float>(1, 1, 2, 4, fftk_f32_transpose);
    check_out_of_place<double>(40, 7, 80, 20, fftk_d64_transpose);
}

TEST(Transpose, EmptyOrNegativeSizesTouchNothing) {
    std::vector<float> a(64, 1.0f), b(64, -1.0f);
    int lda = 8, ldb = 8;
    for (auto [m, n] : {std::pair{0, 4}, {4, 0}, {-3, 4}, {4, -1}}) {
        fftk_f32_transpose(&m, &n, a.data(), &lda, b.data(), &ldb);
        fftk_c32_transpose(&m, &n, a.data(), &lda, b.data(), &ldb);
    }
    for (float v : b) EXPECT_EQ(v, -1.0f);
    int n = 0;
    fftk_c32_transpose_square(&n, b.data(), &lda);
    for (float v : b) EXPECT_EQ(v, -1.0f);
}

TEST(Transpose, ComplexUnitFormsMatchScalarUnitForms) {
    int m = 5, n = 3, lda = 7, ldb = 4, lda2 = 14, ldb2 = 8;
    const auto a = numbered<float>(14 * 3, 0.5f);
    std::vector<float> b1(8 * 5, -1.0f), b2 = b1;
    fftk_c32_transpose(&m, &n, a.data(), &lda, b1.data(), &ldb);
    fftk_f32_transpose(&m, &n, a.data(), &lda2, b2.data(), &ldb2);
    EXPECT_EQ(b1, b2);
    EXPECT_EQ(lda, 7);
    EXPECT_EQ(ldb, 4);
    const auto ad = numbered<double>(14 * 3, 0.25);
    std::vector<double> d1(8 * 5, -1.0), d2 = d1;
    fftk_z64_transpose(&m, &n, ad.data(), &lda, d1.data(), &ldb);
    fftk_d64_transpose(&m, &n, ad.data(), &lda2, d2.data(), &ldb2);
    EXPECT_EQ(d1, d2);
}

template <class T>
void check_square(int n, int lda, void (*transpose)(const int*, T*, const int*)) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const auto before = numbered<T>(2 * static_cast<std::size_t>(lda) * n, 0);
    auto a = before;
    transpose(&n, a.data(), &lda);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < lda; ++i) {
            const std::size_t at = 2 * (i + static_cast<std::size_t>(j) * lda);
            const std::size_t from = i < n ? 2 * (j + static_cast<std::size_t>(i) * lda) : at;
            EXPECT_EQ(a[at], before[from]);
            EXPECT_EQ(a[at + 1], before[from + 1]);
        }
    }
}

TEST(Transpose, SquareInPlaceKeepsRowsBeyondTheOrder) {
    for (int n : {1, 16, 17, 40}) {
        check_square<float>(n, n + 3, fftk_c32_transpose_square);
        check_square<double>(n, n + 3, fftk_z64_transpose_square);
    }
}

TEST(Transpose, MovesEveryBitPatternUnchanged) {
    // Signalling NaNs and negative zeros must arrive as they left.
    std::vector<std::uint32_t> bits = {0x7F800001u, 0x80000000u, 0xFFC00123u, 0x00000001u};
    std::vector<float> a(4), b(4, 0.0f);
    std::memcpy(a.data(), bits.data(), 16);
    int m = 2, n = 1, lda = 4, ldb = 2;
    fftk_f32_transpose(&m, &n, a.data(), &lda, b.data(), &ldb);
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), 16));
}

}  // namespace
