// The unpacked kernels against the packed ones, and what each kernel reads,
// writes and leaves alone.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "real_support.hpp"

namespace {

using real_test::Layout;
using real_test::same_bits;
using real_test::unpacked_size;

// Every length up to 64 is taken, so both parities and many factor mixes occur, followed by larger
// composites and the primes 1009 and 4099.
std::vector<int> layout_lengths() {
    std::vector<int> lengths;
    for (int n = 1; n <= 64; ++n) lengths.push_back(n);
    for (int n : {77, 1001, 1009, 1040, 1392, 2160, 2560, 4096, 4099}) lengths.push_back(n);
    return lengths;
}

template <class T>
std::vector<T> sample_values(int n, unsigned seed) {
    const auto x = real_test::samples(n, seed);
    return std::vector<T>(x.begin(), x.end());
}

template <class T>
class RealLayouts : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(RealLayouts, Precisions);

TYPED_TEST(RealLayouts, UnpackedForwardIsPackedForwardShifted) {
    using T = TypeParam;
    const T nan = std::numeric_limits<T>::quiet_NaN();
    const T canary = T(-1234.5);
    for (int n : layout_lengths()) {
        const auto coeff = real_test::table<T>(n);
        const int np = unpacked_size(n);
        auto packed = sample_values<T>(n, n);
        auto unpacked = packed;
        // One element beyond the spectrum holds the canary, so a write at index np shows up in the
        // check below.
        unpacked.resize(np + 1, canary);
        // NaN scratch makes a value that is read before it is written visible, as it spreads
        // through the arithmetic into the result.
        std::vector<T> work_p(n, nan), work_u(np, nan);
        real_test::forward(Layout::Packed, n, packed.data(), coeff.data(), work_p.data());
        real_test::forward(Layout::Unpacked, n, unpacked.data(), coeff.data(), work_u.data());
        // The expected spectrum has +0 at element 1 and, for even n, at n + 1. Since the
        // comparison is by bits, a kernel that stored -0 there would fail.
        const auto want = real_test::unpack(packed.data(), n);
        for (int e = 0; e < np; ++e) {
            ASSERT_TRUE(same_bits(unpacked[e], want[e]))
                << "n = " << n << ", element " << e << ": " << unpacked[e] << " vs " << want[e];
        }
        EXPECT_FALSE(std::signbit(unpacked[1])) << "n = " << n;
        // For even n the last element is the imaginary part of X(n/2), which must be +0. For odd n
        // it is an ordinary imaginary part, for n = 5 that of X2, and may be negative, hence the
        // parity condition.
        EXPECT_FALSE(std::signbit(unpacked[np - 1]) && n % 2 == 0) << "n = " << n;
        EXPECT_TRUE(same_bits(unpacked[np], canary)) << "n = " << n << " wrote past its spectrum";
    }
}

TYPED_TEST(RealLayouts, UnpackedBackwardIsPackedBackwardAndIgnoresZeroImaginaryParts) {
    using T = TypeParam;
    const T nan = std::numeric_limits<T>::quiet_NaN();
    const T inf = std::numeric_limits<T>::infinity();
    for (int n : layout_lengths()) {
        const auto coeff = real_test::table<T>(n);
        const int np = unpacked_size(n);
        auto packed = sample_values<T>(n, 1000 + n);
        // The unpacked input is built from the packed one before either transform runs, because
        // both work in place.
        auto unpacked = real_test::unpack(packed.data(), n);
        // The two imaginary parts that must be zero are replaced by NaN and infinity. Had the
        // kernel used either in arithmetic, the result could not match the packed one bit for bit.
        unpacked[1] = nan;
        if (n % 2 == 0) unpacked[n + 1] = inf;
        // The extra value sits at index np, which is why the tail loop below runs up to and
        // including np.
        unpacked.push_back(T(77));
        // The snapshot is taken after the NaN, the infinity and the guard are in place, so it
        // holds the tail exactly as the kernel receives it.
        const auto entry = unpacked;
        // The unpacked backward kernel gets n scratch elements here, while the forward one above
        // gets np.
        std::vector<T> work_p(n, nan), work_u(n, nan);
        real_test::backward(Layout::Packed, n, packed.data(), coeff.data(), work_p.data());
        real_test::backward(Layout::Unpacked, n, unpacked.data(), coeff.data(), work_u.data());
        for (int j = 0; j < n; ++j) {
            ASSERT_TRUE(same_bits(unpacked[j], packed[j]))
                << "n = " << n << ", j = " << j << ": " << unpacked[j] << " vs " << packed[j];
        }
        // The signal fills n elements and the rest of the spectrum must stay as it was. For n = 4,
        // elements 4 (Re X2), 5 (infinity) and 6 (guard) are checked. Bits are compared because
        // NaN is unequal to itself, which matters for n = 1, where the NaN is in the tail.
        for (int e = n; e <= np; ++e) {
            EXPECT_TRUE(same_bits(unpacked[e], entry[e])) << "n = " << n << ", tail " << e;
        }
    }
}

// Two copies of the same input run with different scratch contents. The lengths cover single
// stages (7), small radices (12, 30, 64) and repeated larger factors (49 = 7 * 7, 121 = 11 * 11).
TYPED_TEST(RealLayouts, ResultsDoNotDependOnScratch) {
    using T = TypeParam;
    for (int n : {7, 12, 30, 49, 63, 64, 121, 1040}) {
        const auto coeff = real_test::table<T>(n);
        const int np = unpacked_size(n);
        for (Layout layout : {Layout::Packed, Layout::Unpacked}) {
            auto a = sample_values<T>(n, 3 * n);
            // The padding is set to zero in both copies, so comparing all np elements is
            // meaningful for the packed layout too, which has only n values of its own.
            a.resize(np, T(0));
            auto b = a;
            std::vector<T> nan_work(np, std::numeric_limits<T>::quiet_NaN()), zero_work(np, T(0));
            real_test::forward(layout, n, a.data(), coeff.data(), nan_work.data());
            real_test::forward(layout, n, b.data(), coeff.data(), zero_work.data());
            for (int e = 0; e < np; ++e) ASSERT_TRUE(same_bits(a[e], b[e])) << n << " " << e;
            // The forward call has overwritten the NaNs, so they are put back. The other scratch
            // array keeps its leftovers, so the backward run compares NaN scratch with the remains
            // of a forward transform.
            std::fill(nan_work.begin(), nan_work.end(), std::numeric_limits<T>::quiet_NaN());
            real_test::backward(layout, n, a.data(), coeff.data(), nan_work.data());
            real_test::backward(layout, n, b.data(), coeff.data(), zero_work.data());
            for (int j = 0; j < n; ++j) ASSERT_TRUE(same_bits(a[j], b[j])) << n << " " << j;
        }
    }
}

// Where the last stage leaves its result: a kernel that ends in the work array
// copies the result back and leaves a copy there; one that ends in the
// caller's array leaves an earlier stage in the work array.
TEST(RealStages, ForwardEndsWhereTheStageSequenceSays) {
    struct Case {
        int n;
        bool copied;
    };
    // The number of stages shows in these cases: 2 and 4 are one factor each, 8 = 2 * 4 and 12 = 4
    // * 3 have two, 27 has three. One or three stages end in the work array and need the copy; two
    // stages bring the result back to the caller's array.
    for (auto [n, copied] : {Case{2, true}, Case{4, true}, Case{8, false}, Case{12, false},
                             Case{27, true}, Case{35, false}}) {
        const auto coeff = real_test::table<double>(n);
        const int np = unpacked_size(n);
        auto x = sample_values<double>(n, 5);
        x.resize(np, 0.0);
        // Since work starts as NaN, it can equal x only if the kernel wrote all np elements of it.
        std::vector<double> work(np, std::numeric_limits<double>::quiet_NaN());
        real_test::forward(Layout::Unpacked, n, x.data(), coeff.data(), work.data());
        bool same = true;
        // One differing element is enough to make same false, and the loop includes the zero
        // imaginary slots. So same is true only when work holds the spectrum in unpacked order.
        for (int e = 0; e < np; ++e) same = same && same_bits(x[e], work[e]);
        EXPECT_EQ(same, copied) << "n = " << n;
    }
    // n = 7: a single general stage; the work array keeps the packed result,
    // which the stage loop shifts into the caller's array.
    const int n = 7;
    const auto coeff = real_test::table<double>(n);
    auto x = sample_values<double>(n, 9);
    // Eight is unpacked_size(7): seven packed values plus the zero at element 1.
    x.resize(8, 0.0);
    std::vector<double> work(8, std::numeric_limits<double>::quiet_NaN());
    real_test::forward(Layout::Unpacked, n, x.data(), coeff.data(), work.data());
    // Spreading the seven packed values of work must give x, which shows that work was left in
    // packed order.
    EXPECT_EQ(real_test::unpack(work.data(), n), x);
    // The packed result ends at element 6, so the last scratch slot must still hold its initial
    // NaN.
    EXPECT_TRUE(std::isnan(work[7]));
}

TEST(RealStages, BackwardEndsWhereTheStageSequenceSays) {
    struct Case {
        int n;
        bool copied;
    };
    // The number of stages alone does not decide here: 14, 21 and 49 have two factors each, yet
    // only 49 = 7 * 7 ends with a copy. A change in how the general pass hands over its result
    // shows up in these pairs.
    for (auto [n, copied] : {Case{2, true}, Case{7, true}, Case{49, true}, Case{14, false},
                             Case{21, false}, Case{8, false}, Case{11, true}, Case{13, true}}) {
        const auto coeff = real_test::table<float>(n);
        auto x = sample_values<float>(n, 11);
        x.resize(unpacked_size(n), 0.0f);
        // The three elements past n are guards. For n = 8 the spectrum has 10 elements, so the
        // check below also shows that the kernel does not use scratch of spectrum size.
        std::vector<float> work(n + 3, std::numeric_limits<float>::quiet_NaN());
        real_test::backward(Layout::Unpacked, n, x.data(), coeff.data(), work.data());
        bool same = true;
        // Only n elements are compared, because the output is the real signal and the tail of x
        // still belongs to the input spectrum.
        for (int j = 0; j < n; ++j) same = same && same_bits(x[j], work[j]);
        EXPECT_EQ(same, copied) << "n = " << n;
        for (int e = n; e < n + 3; ++e) EXPECT_TRUE(std::isnan(work[e])) << n;
    }
}

TEST(RealStages, LengthOneTouchesOnlyTheImaginaryPartOfTheForwardResult) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // All coefficients and scratch are NaN, so length one must get by without using either in its
    // result.
    std::vector<double> coeff(4, nan), work(4, nan);
    // The spectrum of length one takes two elements: 3.5 is the sample, 8 is stale content of the
    // imaginary slot, and 9 is a guard behind it.
    std::vector<double> x = {3.5, 8, 9};
    real_test::forward(Layout::Unpacked, 1, x.data(), coeff.data(), work.data());
    EXPECT_EQ(x, (std::vector<double>{3.5, 0, 9}));
    // The comparison above treats -0 and +0 as equal, so the sign needs its own check.
    EXPECT_FALSE(std::signbit(x[1]));
    // The other three kernels must leave x unchanged: for n = 1 the transform is the identity, and
    // so is the scaling by n.
    real_test::backward(Layout::Unpacked, 1, x.data(), coeff.data(), work.data());
    real_test::forward(Layout::Packed, 1, x.data(), coeff.data(), work.data());
    real_test::backward(Layout::Packed, 1, x.data(), coeff.data(), work.data());
    EXPECT_EQ(x, (std::vector<double>{3.5, 0, 9}));
    for (double w : work) EXPECT_TRUE(std::isnan(w));
}

// n = 63 with the factors listed as 7, 3, 3 (twiddles laid out for that
// order): the forward transform ends with a general pass whose result is in
// the caller's array and is shifted into place there.
template <class T>
void check_reordered_factors() {
    const int n = 63;
    // The factor table begins at element n. Five ints need 20 bytes, which the eight extra
    // elements hold in either precision.
    std::vector<T> coeff(n + 8, std::numeric_limits<T>::quiet_NaN());
    // The words are the length, the number of factors and then the factors in stage order; their
    // product must be 63.
    const int factors[5] = {63, 3, 7, 3, 3};
    // The ints are stored in an array of T, so they go in as bytes and not as converted numbers.
    std::memcpy(coeff.data() + n, factors, sizeof factors);
    // The twiddles depend on the order of the factors, so they must be filled from the same list
    // that the kernel will read.
    fft::kernels::real::fill_twiddles<T>(n, factors, coeff.data());
    // This table comes from the library's own initialisation, which orders the factors as 3, 3, 7.
    const auto own = real_test::table<T>(n);

    const auto x = real_test::samples(n, 63);
    std::vector<T> a(x.begin(), x.end()), b(x.begin(), x.end());
    // 64 is unpacked_size(63): 32 bins of two values each.
    a.resize(64);
    b.resize(64);
    std::vector<T> work(64);
    real_test::forward(Layout::Unpacked, n, a.data(), coeff.data(), work.data());
    // Scratch may be reused without clearing, since results do not depend on what it holds on
    // entry.
    real_test::forward(Layout::Unpacked, n, b.data(), own.data(), work.data());
    const auto exact = real_test::exact_spectrum(x);
    const double bound = sizeof(T) == 4 ? 5e-6 : 1e-14;
    EXPECT_LE(fft_test::relative_rms(a.data(), exact), bound);
    EXPECT_LE(fft_test::relative_rms(b.data(), exact), bound);
    EXPECT_FALSE(std::signbit(a[1]));
    EXPECT_EQ(a[1], T(0));
    // The two factor orders round differently, so the spectra are close but not equal in bits. The
    // tolerance is absolute, 1e-11 for double and 5e-3 for float.
    for (int e = 0; e < 64; ++e) EXPECT_NEAR(a[e], b[e], 1e3 * bound) << e;

    // And back: the general pass at the first backward stage reads the
    // spectrum after the stage loop has moved it into packed order.
    real_test::backward(Layout::Unpacked, n, a.data(), coeff.data(), work.data());
    // The absolute tolerance grows with the scaling by n: 63 * 100 * bound is 6.3e-11 for double
    // and 0.0315 for float.
    for (int j = 0; j < n; ++j) EXPECT_NEAR(a[j], n * x[j], 63 * 1e2 * bound) << j;
}

TEST(RealStages, ReorderedFactorListGivesTheSameSpectrum) {
    check_reordered_factors<float>();
    check_reordered_factors<double>();
}

}  // namespace

namespace {

// A radix pass over l1 groups gives, group by group, the bits of the same
// pass run on each group alone: packed lanes along a run, across groups and
// single values all follow one set of formulas.
template <class T>
void run_pass(bool forward, int ip, int ido, int l1, const T* cc, T* ch, const T* wa) {
    // Radix ip uses the first ip - 1 of these twiddle rows, each starting ido values after the one
    // before.
    const T* w[4] = {wa, wa + ido, wa + 2 * ido, wa + 3 * ido};
    if constexpr (sizeof(T) == 4) {
        // The key joins direction and radix: forward radix 3 gives 13, backward radix 3 gives 3.
        // There is no default case, so ip must be 2 to 5 or no pass runs at all.
        switch (forward * 10 + ip) {
            case 12:
                fftk_f32_forward_pass2(&ido, &l1, cc, ch, w[0]);
                break;
            case 13:
                fftk_f32_forward_pass3(&ido, &l1, cc, ch, w[0], w[1]);
                break;
            case 14:
                fftk_f32_forward_pass4(&ido, &l1, cc, ch, w[0], w[1], w[2]);
                break;
            case 15:
                fftk_f32_forward_pass5(&ido, &l1, cc, ch, w[0], w[1], w[2], w[3]);
                break;
            case 2:
                fftk_f32_backward_pass2(&ido, &l1, cc, ch, w[0]);
                break;
            case 3:
                fftk_f32_backward_pass3(&ido, &l1, cc, ch, w[0], w[1]);
                break;
            case 4:
                fftk_f32_backward_pass4(&ido, &l1, cc, ch, w[0], w[1], w[2]);
                break;
            case 5:
                fftk_f32_backward_pass5(&ido, &l1, cc, ch, w[0], w[1], w[2], w[3]);
                break;
        }
    } else {
        switch (forward * 10 + ip) {
            case 12:
                fftk_d64_forward_pass2(&ido, &l1, cc, ch, w[0]);
                break;
            case 13:
                fftk_d64_forward_pass3(&ido, &l1, cc, ch, w[0], w[1]);
                break;
            case 14:
                fftk_d64_forward_pass4(&ido, &l1, cc, ch, w[0], w[1], w[2]);
                break;
            case 15:
                fftk_d64_forward_pass5(&ido, &l1, cc, ch, w[0], w[1], w[2], w[3]);
                break;
            case 2:
                fftk_d64_backward_pass2(&ido, &l1, cc, ch, w[0]);
                break;
            case 3:
                fftk_d64_backward_pass3(&ido, &l1, cc, ch, w[0], w[1]);
                break;
            case 4:
                fftk_d64_backward_pass4(&ido, &l1, cc, ch, w[0], w[1], w[2]);
                break;
            case 5:
                fftk_d64_backward_pass5(&ido, &l1, cc, ch, w[0], w[1], w[2], w[3]);
                break;
        }
    }
}

template <class T>
void check_groups(bool forward, int ip, int ido, int l1) {
    const int size = ido * ip * l1;
    // One sample sequence supplies both the data and, from index size on, the twiddles. These need
    // not be real roots of unity: the test compares two runs of the same formulas and asks only
    // that both see the same wa.
    const auto values = real_test::samples(size + ip * ido, 7 * ip + ido);
    std::vector<T> cc(values.begin(), values.begin() + size);
    std::vector<T> wa(values.begin() + size, values.end());
    std::vector<T> ch(size, T(-1));
    run_pass<T>(forward, ip, ido, l1, cc.data(), ch.data(), wa.data());
    // Forward: input group k is cc(:, k, j), output ch(:, :, k) contiguous.
    // Backward: input cc(:, :, k) contiguous, output group k is ch(:, k, j).
    for (int k = 0; k < l1; ++k) {
        std::vector<T> in(ido * ip), out(ido * ip, T(-1));
        for (int j = 0; j < ip; ++j) {
            for (int i = 0; i < ido; ++i) {
                // Forward input keeps the groups inside each of the ip blocks, backward input
                // keeps each group together. With ido = 3, ip = 2, l1 = 5 and i = 0, j = 1, k = 1,
                // in[3] comes from cc[18] forward and from cc[9] backward.
                in[i + ido * j] = forward ? cc[i + ido * (k + l1 * j)] : cc[i + ido * (j + ip * k)];
            }
        }
        // With l1 = 1 both index schemes reduce to i + ido * j, so one arrangement of in and out
        // suits both directions.
        run_pass<T>(forward, ip, ido, 1, in.data(), out.data(), wa.data());
        for (int j = 0; j < ip; ++j) {
            for (int i = 0; i < ido; ++i) {
                // The output has the opposite arrangement to the input: contiguous groups after a
                // forward pass, interleaved ones after a backward pass.
                const T got = forward ? ch[i + ido * (j + ip * k)] : ch[i + ido * (k + l1 * j)];
                ASSERT_TRUE(same_bits(got, out[i + ido * j]))
                    << (forward ? "forward" : "backward") << " radix " << ip << ", ido " << ido
                    << ", group " << k << ", element (" << i + 1 << ", " << j + 1 << ")";
            }
        }
    }
}

TEST(RealPasses, GroupsGiveTheBitsOfSingleGroups) {
    for (bool forward : {true, false}) {
        for (int ip : {2, 3, 4, 5}) {
            for (int ido : {1, 3, 4, 5, 7, 9, 11, 16, 17, 33}) {
                // Radix 3 and 5 are tested with odd ido. The library's tables list factors 2 and 4
                // first, so the even part is already in l1 by then: n = 360 reaches its first 3
                // with l1 = 8 and ido = 15.
                if ((ip == 3 || ip == 5) && ido % 2 == 0) continue;
                for (int l1 : {5, 9, 16}) {
                    check_groups<float>(forward, ip, ido, l1);
                    check_groups<double>(forward, ip, ido, l1);
                }
            }
        }
    }
}

}  // namespace
