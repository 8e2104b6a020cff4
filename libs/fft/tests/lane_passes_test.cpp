// Rows and complex columns transformed side by side in lanes give, vector by
// vector, the bits of the single-vector kernels, whatever the buffer, and
// leave every scalar outside the vectors alone; so do the 2D transforms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "complex_kernel.hpp"
#include "fft.h"
#include "lane_passes.hpp"
#include "real_common.hpp"
#include "reference.hpp"

namespace {

template <class T>
class LanePasses : public testing::Test {};
using Precisions = testing::Types<float, double>;
TYPED_TEST_SUITE(LanePasses, Precisions);

// Every length up to 64 (those with a factor 7 or more run one vector at a
// time) and longer ones with the factors 2 to 5.
std::vector<int> lengths() {
    std::vector<int> out;
    for (int n = 1; n <= 64; ++n) out.push_back(n);
    for (int n : {75, 81, 96, 100, 125, 128, 243, 250, 360, 384, 625, 1000, 1024, 2048}) {
        out.push_back(n);
    }
    return out;
}

// Values that both precisions hold exactly, with signed zeros at the start.
template <class T>
std::vector<T> filled(std::size_t size, std::uint32_t seed) {
    const auto s = fft_test::signal(static_cast<int>((size + 1) / 2), seed);
    std::vector<T> out = fft_test::interleaved<T>(s);
    out.resize(size);
    out[0] = -T(0);
    if (size > 2) out[2] = T(0);
    return out;
}

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// Groups of rows plus a rest, rows padded past their spectrum; with a buffer
// that holds the lanes and with one that holds a single row's scratch.
TYPED_TEST(LanePasses, RowsGiveTheBitsOfTheRowKernel) {
    using T = TypeParam;
    constexpr int rows = 2 * (32 / sizeof(T)) + 3;
    for (int n : lengths()) {
        std::vector<T> table(n + 15);
        fft::detail::RealKernels<T>::init(&n, table.data());
        const int len = 2 * (n / 2) + 2;
        for (bool unpacked : {false, true}) {
            const int ld = (unpacked ? len : n) + 3;
            for (int job : {-1, 1}) {
                SCOPED_TRACE("n " + std::to_string(n) + (unpacked ? " unpacked" : " packed") +
                             " job " + std::to_string(job));
                const auto input = filled<T>(static_cast<std::size_t>(ld) * rows, 7u * n);
                auto expected = input;
                std::vector<T> work(len);
                for (int j = 0; j < rows; ++j) {
                    T* row = expected.data() + j * ld;
                    if (unpacked) {
                        fft::detail::real_transform<T, true>(job, &n, row, table.data(),
                                                             work.data());
                    } else {
                        fft::detail::real_transform<T, false>(job, &n, row, table.data(),
                                                              work.data());
                    }
                }
                for (std::ptrdiff_t reals : {std::ptrdiff_t{64} * len + 64, std::ptrdiff_t{len}}) {
                    auto got = input;
                    std::vector<T> buffer(reals, T(3));
                    if (unpacked) {
                        fft::multidim::real_row_pass<T, true>(job, n, rows, got.data(), ld,
                                                              table.data(), buffer.data(), reals);
                    } else {
                        fft::multidim::real_row_pass<T, false>(job, n, rows, got.data(), ld,
                                                               table.data(), buffer.data(), reals);
                    }
                    EXPECT_TRUE(same_bits(got, expected)) << "buffer " << reals;
                }
            }
        }
    }
}

// Blocks of adjacent columns plus a rest, starting at an odd scalar, with
// scalars between the rows; with a buffer that holds the lanes and with the
// least one.
TYPED_TEST(LanePasses, ColumnsGiveTheBitsOfTheComplexKernel) {
    using T = TypeParam;
    constexpr int count = 2 * (32 / (2 * sizeof(T))) + 3;
    constexpr int ld = 2 * count + 5;
    for (int n : lengths()) {
        std::vector<T> table(2 * n + 30);
        fft::kernels::complex_init<T>(n, table.data());
        for (int job : {-1, 1}) {
            SCOPED_TRACE("n " + std::to_string(n) + " job " + std::to_string(job));
            const auto input = filled<T>(static_cast<std::size_t>(ld) * n, 11u * n);
            auto expected = input;
            std::vector<T> column(2 * n), work(2 * n);
            for (int c = 0; c < count; ++c) {
                T* first = expected.data() + 1 + 2 * c;
                for (int r = 0; r < n; ++r)
                    std::memcpy(&column[2 * r], first + r * ld, 2 * sizeof(T));
                fft::kernels::complex_transform_job<T>(job, n, column.data(), table.data(),
                                                       work.data());
                for (int r = 0; r < n; ++r)
                    std::memcpy(first + r * ld, &column[2 * r], 2 * sizeof(T));
            }
            for (std::ptrdiff_t reals :
                 {std::ptrdiff_t{16} * count * n + 64, std::ptrdiff_t{4} * n}) {
                auto got = input;
                std::vector<T> buffer(reals, T(3));
                fft::multidim::complex_column_pass<T>(job, n, count, got.data() + 1, ld,
                                                      table.data(), buffer.data(), reals);
                EXPECT_TRUE(same_bits(got, expected)) << "buffer " << reals;
            }
        }
    }
}

// Through the 2D entry points: the default bound runs the lanes, a bound of
// 0 leaves too small a buffer for them.
TYPED_TEST(LanePasses, PlanesGiveTheSameBitsWithAndWithoutLanes) {
    using T = TypeParam;
    constexpr bool single = sizeof(T) == 4;
    struct Shape {
        int nx, ny;
    };
    for (const Shape s : {Shape{60, 45}, Shape{45, 60}, Shape{96, 80}, Shape{125, 30},
                          Shape{17, 64}, Shape{64, 17}}) {
        for (bool unpacked : {false, true}) {
            SCOPED_TRACE(std::to_string(s.nx) + "x" + std::to_string(s.ny) +
                         (unpacked ? " unpacked" : " packed"));
            const int lda = 2 * (s.nx / 2 + 1) + 1;
            std::vector<T> coeff(s.nx + 3 * s.ny + 45);
            if constexpr (single) {
                unpacked ? sfft2dui(s.nx, s.ny, coeff.data()) : sfft2di(s.nx, s.ny, coeff.data());
            } else {
                unpacked ? dfft2dui(s.nx, s.ny, coeff.data()) : dfft2di(s.nx, s.ny, coeff.data());
            }
            auto run = [&](int job, std::vector<T>& a) {
                if constexpr (single) {
                    return unpacked ? sfft2du(job, s.nx, s.ny, a.data(), lda, coeff.data())
                                    : sfft2d(job, s.nx, s.ny, a.data(), lda, coeff.data());
                } else {
                    return unpacked ? dfft2du(job, s.nx, s.ny, a.data(), lda, coeff.data())
                                    : dfft2d(job, s.nx, s.ny, a.data(), lda, coeff.data());
                }
            };
            const auto input = filled<T>(static_cast<std::size_t>(lda) * s.ny, 5u * s.nx + s.ny);
            for (int job : {-1, 1}) {
                auto lanes = input, single_vectors = input;
                ASSERT_EQ(run(job, lanes), 0);
                {
                    fft_test::MaxMemBound bound("0");
                    ASSERT_EQ(run(job, single_vectors), 0);
                }
                EXPECT_TRUE(same_bits(lanes, single_vectors)) << "job " << job;
            }
        }
    }
}

}  // namespace
