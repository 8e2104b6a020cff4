// The complex kernels against the long-double direct DFT and against FFTW,
// round trips, and the impulse cases that pin the sign of the exponent.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "fftk.h"
#include "reference.hpp"

namespace {

using fft_test::Exact;

// Runs all four members on the same signal and checks them against the
// exact transform of both signs.
void check_length(int n) {
    SCOPED_TRACE("n = " + std::to_string(n));
    // The length also serves as the seed, so the two directions and both precisions of one length
    // share a single input.
    const auto x = fft_test::signal(n, static_cast<std::uint32_t>(n));
    const auto forward = fft_test::direct_dft(x, -1);
    const auto backward = fft_test::direct_dft(x, +1);
    const auto ts = fft_test::table_c32(n);
    const auto td = fft_test::table_z64(n);
    // Work arrays hold n complex values, that is 2 * n scalars, which is how each test in this
    // file sizes them.
    std::vector<float> ws(2 * n);
    std::vector<double> wd(2 * n);

    // The kernels transform in place, so the interleaved copy is built afresh before the backward
    // call; otherwise that call would start from the forward result.
    auto s = fft_test::interleaved<float>(x);
    fftk_c32_forward(&n, s.data(), ts.data(), ws.data());
    EXPECT_LE(fft_test::relative_rms(s.data(), forward), fft_test::error_bound(false, n));
    s = fft_test::interleaved<float>(x);
    fftk_c32_backward(&n, s.data(), ts.data(), ws.data());
    EXPECT_LE(fft_test::relative_rms(s.data(), backward), fft_test::error_bound(false, n));

    auto d = fft_test::interleaved<double>(x);
    fftk_z64_forward(&n, d.data(), td.data(), wd.data());
    EXPECT_LE(fft_test::relative_rms(d.data(), forward), fft_test::error_bound(true, n));
    d = fft_test::interleaved<double>(x);
    fftk_z64_backward(&n, d.data(), td.data(), wd.data());
    EXPECT_LE(fft_test::relative_rms(d.data(), backward), fft_test::error_bound(true, n));
}

class KernelSweep : public ::testing::TestWithParam<int> {};

// Lengths 32*b+1 ... 32*b+32 per parameter block b.
TEST_P(KernelSweep, MatchesDirectTransformForEveryLength) {
    // Block 0 runs lengths 1 to 32 and block 15 runs 481 to 512, so neighbouring blocks neither
    // overlap nor leave a gap.
    for (int n = 32 * GetParam() + 1; n <= 32 * GetParam() + 32; ++n) check_length(n);
}

// Range excludes its upper end: the parameters are 0 to 15, which gives 16 * 32 = 512 lengths.
INSTANTIATE_TEST_SUITE_P(Lengths1To512, KernelSweep, ::testing::Range(0, 16));

class KernelLarger : public ::testing::TestWithParam<int> {};

TEST_P(KernelLarger, MatchesDirectTransform) {
    check_length(GetParam());
}

// The list mixes factor structures: 1009 and 4099 are prime, 4096 is 2^12, 539 is 7 * 7 * 11, 1392
// is 16 * 3 * 29, and 49 repeats a factor of 7.
INSTANTIATE_TEST_SUITE_P(Lengths, KernelLarger,
                         ::testing::Values(1001, 1009, 1040, 1392, 2160, 2560, 4096, 4099, 539, 77,
                                           49));

class KernelAgainstFftw : public ::testing::TestWithParam<int> {};

// FFTW supplies the reference here because a direct sum costs n^2 steps, about 10^12 for the
// length 1 << 20.
TEST_P(KernelAgainstFftw, BothPrecisionsMatchFftwDouble) {
    int n = GetParam();
    const auto x = fft_test::signal(n, 7);
    for (int sign : {-1, +1}) {
        SCOPED_TRACE("sign " + std::to_string(sign));
        std::vector<double> ref = fft_test::interleaved<double>(x);
        // The plan works in place on data that is already filled in. That is allowed only because
        // FFTW_ESTIMATE leaves the arrays alone while planning; a measuring plan would overwrite
        // the signal before fftw_execute.
        fftw_plan plan = fftw_plan_dft_1d(n, reinterpret_cast<fftw_complex*>(ref.data()),
                                          reinterpret_cast<fftw_complex*>(ref.data()),
                                          sign < 0 ? FFTW_FORWARD : FFTW_BACKWARD, FFTW_ESTIMATE);
        fftw_execute(plan);
        fftw_destroy_plan(plan);
        std::vector<Exact> exact(n);
        // The reference is widened from double, so the deviation measured below also contains
        // FFTW's own rounding, not just that of the kernel.
        for (int k = 0; k < n; ++k) exact[k] = Exact(ref[2 * k], ref[2 * k + 1]);

        const auto td = fft_test::table_z64(n);
        std::vector<double> wd(2 * n);
        auto d = fft_test::interleaved<double>(x);
        (sign < 0 ? fftk_z64_forward : fftk_z64_backward)(&n, d.data(), td.data(), wd.data());
        EXPECT_LE(fft_test::relative_rms(d.data(), exact), fft_test::error_bound(true, n));

        const auto ts = fft_test::table_c32(n);
        std::vector<float> ws(2 * n);
        auto s = fft_test::interleaved<float>(x);
        (sign < 0 ? fftk_c32_forward : fftk_c32_backward)(&n, s.data(), ts.data(), ws.data());
        EXPECT_LE(fft_test::relative_rms(s.data(), exact), fft_test::error_bound(false, n));
    }
}

// The lengths are 2^16, 2^20 and 3^12, long runs of a single prime factor.
INSTANTIATE_TEST_SUITE_P(Lengths, KernelAgainstFftw, ::testing::Values(65536, 1 << 20, 531441));

TEST(Kernel, BackwardAfterForwardGivesNTimesInput) {
    // 2310 is 2 * 3 * 5 * 7 * 11, so one length passes through each of the small primes; the other
    // entries take them singly or in smaller products.
    for (int n : {2, 3, 5, 7, 11, 49, 77, 120, 243, 840, 1001, 2310}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        const auto x = fft_test::signal(n, 3);
        std::vector<Exact> scaled(x.size());
        // Neither direction divides by n, so the round trip is compared with n times the input:
        // for n = 5 each value must come back five times as large.
        for (int k = 0; k < n; ++k) scaled[k] = x[k] * static_cast<long double>(n);
        const auto td = fft_test::table_z64(n);
        std::vector<double> wd(2 * n);
        auto d = fft_test::interleaved<double>(x);
        fftk_z64_forward(&n, d.data(), td.data(), wd.data());
        // The backward call reads the forward output straight from d, with the same table and the
        // same work array.
        fftk_z64_backward(&n, d.data(), td.data(), wd.data());
        EXPECT_LE(fft_test::relative_rms(d.data(), scaled), 1e-14);
        const auto ts = fft_test::table_c32(n);
        std::vector<float> ws(2 * n);
        auto s = fft_test::interleaved<float>(x);
        fftk_c32_forward(&n, s.data(), ts.data(), ws.data());
        fftk_c32_backward(&n, s.data(), ts.data(), ws.data());
        EXPECT_LE(fft_test::relative_rms(s.data(), scaled), 5e-6);
    }
}

TEST(Kernel, LengthFourImpulsesGiveExactValues) {
    int n = 4;
    const auto t = fft_test::table_c32(n);
    std::vector<float> w(8);
    std::vector<float> a = {1, 0, 0, 0, 0, 0, 0, 0};
    fftk_c32_forward(&n, a.data(), t.data(), w.data());
    EXPECT_EQ(a, (std::vector<float>{1, 0, 1, 0, 1, 0, 1, 0}));
    // An impulse at index 1 gives exp(-2*pi*i*k/4) for k = 0 to 3, that is 1, -i, -1, i. The
    // backward call further down must yield the conjugates 1, i, -1, -i. Comparing with == accepts
    // a negative zero where 0 is written.
    a = {0, 0, 1, 0, 0, 0, 0, 0};
    fftk_c32_forward(&n, a.data(), t.data(), w.data());
    EXPECT_EQ(a, (std::vector<float>{1, 0, 0, -1, -1, 0, 0, 1}));
    a = {0, 0, 1, 0, 0, 0, 0, 0};
    fftk_c32_backward(&n, a.data(), t.data(), w.data());
    EXPECT_EQ(a, (std::vector<float>{1, 0, 0, 1, -1, 0, 0, -1}));
}

TEST(Kernel, LengthTwoGivesSumAndDifferenceInBothDirections) {
    int n = 2;
    const auto t = fft_test::table_z64(n);
    std::vector<double> w(4);
    for (auto kernel : {fftk_z64_forward, fftk_z64_backward}) {
        // The values are 3+i and 5-2i, so the sum is 8-i and the difference -2+3i. The only root
        // besides 1 is -1, which is real, so both directions must agree.
        std::vector<double> a = {3, 1, 5, -2};
        kernel(&n, a.data(), t.data(), w.data());
        EXPECT_EQ(a, (std::vector<double>{8, -1, -2, 3}));
    }
}

TEST(Kernel, DoubleRadixThreeCarriesFullPrecisionConstants) {
    int n = 3;
    const auto t = fft_test::table_z64(n);
    std::vector<double> w(6);
    // An impulse at index 1 returns the bare roots -0.5 +/- i*sqrt(3)/2. With exact comparison, a
    // constant rounded to float would already fail at about the eighth digit.
    std::vector<double> a = {0, 0, 1, 0, 0, 0};
    fftk_z64_backward(&n, a.data(), t.data(), w.data());
    EXPECT_EQ(a, (std::vector<double>{1, 0, -0.5, 0.8660254037844386, -0.5, -0.8660254037844386}));
    a = {0, 0, 1, 0, 0, 0};
    fftk_z64_forward(&n, a.data(), t.data(), w.data());
    EXPECT_EQ(a, (std::vector<double>{1, 0, -0.5, -0.8660254037844386, -0.5, 0.8660254037844386}));
}

TEST(Kernel, ImpulseAtOneGivesRootsOfUnityWithTheDirectionsSign) {
    for (int n : {5, 7, 12, 49, 360}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        const auto td = fft_test::table_z64(n);
        std::vector<double> w(2 * n);
        for (int sign : {-1, +1}) {
            std::vector<double> a(2 * n, 0.0);
            // Scalar 2 is the real part of element 1, since elements are stored as real and
            // imaginary pairs.
            a[2] = 1;
            (sign < 0 ? fftk_z64_forward : fftk_z64_backward)(&n, a.data(), td.data(), w.data());
            for (int j = 0; j < n; ++j) {
                const long double angle = 2 * M_PIl * j / n;
                EXPECT_NEAR(a[2 * j], cosl(angle), 1e-15);
                // Only the sine takes the sign, because the cosine is even. The tolerance of 1e-15
                // is absolute and amounts to a few units of double rounding near 1.
                EXPECT_NEAR(a[2 * j + 1], sign * sinl(angle), 1e-15);
            }
        }
    }
}

// The input is exp(+2*pi*i*7*j/30). The forward exponent cancels it at k = 7, where 30 ones add
// up, and the other outputs sum to zero. With the opposite sign the peak would land at 30 - 7 =
// 23.
TEST(Kernel, ExponentialAtFrequencyMGivesNAtM) {
    int n = 30;
    const int m = 7;
    const auto td = fft_test::table_z64(n);
    std::vector<double> w(2 * n), a(2 * n);
    for (int j = 0; j < n; ++j) {
        a[2 * j] = static_cast<double>(cosl(2 * M_PIl * j * m / n));
        a[2 * j + 1] = static_cast<double>(sinl(2 * M_PIl * j * m / n));
    }
    fftk_z64_forward(&n, a.data(), td.data(), w.data());
    for (int k = 0; k < n; ++k) {
        EXPECT_NEAR(a[2 * k], k == m ? n : 0.0, 1e-13);
        EXPECT_NEAR(a[2 * k + 1], 0.0, 1e-13);
    }
}

TEST(Kernel, LengthOneTouchesNothing) {
    int n = 1;
    const double nan = std::nan("");
    // NaN in the table and the work array acts as a tripwire: a result computed from either would
    // turn NaN and fail the comparison, and a number written to work would fail the isnan check.
    std::vector<double> coeff(32, nan), work(2, nan), a = {2.5, -1.5};
    fftk_z64_forward(&n, a.data(), coeff.data(), work.data());
    fftk_z64_backward(&n, a.data(), coeff.data(), work.data());
    EXPECT_EQ(a, (std::vector<double>{2.5, -1.5}));
    EXPECT_TRUE(std::isnan(work[0]) && std::isnan(work[1]));
}

// The named forward driver and passes are the kernel's own stages.
TEST(Kernel, NamedDriverEqualsForwardKernel) {
    for (int n : {6, 30, 60, 77, 539}) {
        const auto td = fft_test::table_z64(n);
        const auto x = fft_test::interleaved<double>(fft_test::signal(n, 5));
        std::vector<double> a = x, b = x, w(2 * n);
        fftk_z64_forward(&n, a.data(), td.data(), w.data());
        int factors[32];
        // The factor list lies behind the 2 * n twiddle scalars as raw int bytes inside an array
        // of doubles, so it is copied out with memcpy instead of being read through an int
        // pointer.
        std::memcpy(factors, td.data() + 2 * n, sizeof factors);
        fftk_z64_forward_driver(&n, b.data(), w.data(), td.data(), factors);
        // Equality is exact, not within a bound: both routes must perform the same arithmetic.
        EXPECT_EQ(a, b) << "n = " << n;
    }
}

TEST(Kernel, GeneralPassReportsWhereItsResultLies) {
    // n = 49: the first stage (ido > 1) ends in its input, the last in its output.
    int n = 49;
    const auto td = fft_test::table_z64(n);
    auto c = fft_test::interleaved<double>(fft_test::signal(n, 9));
    std::vector<double> ch(2 * n);
    // The sizes satisfy ido * ip * l1 = 2 * n, here 14 * 7 * 1 = 98, and idl1 is ido * l1.
    // Starting nac at -1 shows whether the pass sets it.
    int ido = 14, ip = 7, l1 = 1, idl1 = 14, nac = -1;
    fftk_z64_forward_passg(&nac, &ido, &ip, &l1, &idl1, c.data(), c.data(), c.data(), ch.data(),
                           ch.data(), td.data());
    EXPECT_EQ(nac, 0);
    // For the second stage ido falls to 2 and l1 rises to 7; idl1 stays right at 2 * 7 = 14.
    // Because nac was 0, c is still the input and the buffers are not exchanged.
    ido = 2;
    l1 = 7;
    // The first stage owns (ip - 1) * ido = 6 * 14 = 84 twiddle scalars, so the second stage's
    // start at offset 2 * 6 * 7 = 84.
    fftk_z64_forward_passg(&nac, &ido, &ip, &l1, &idl1, c.data(), c.data(), c.data(), ch.data(),
                           ch.data(), td.data() + 2 * 6 * 7);
    EXPECT_EQ(nac, 1);
    const auto exact = fft_test::direct_dft(fft_test::signal(n, 9), -1);
    EXPECT_LE(fft_test::relative_rms(ch.data(), exact), 1e-13);
}

TEST(Kernel, NamedRadixPassesComputeOneStage) {
    // n = 60 = 3 * 4 * 5 run stage by stage through the named passes.
    int n = 60;
    const auto td = fft_test::table_z64(n);
    const auto x = fft_test::signal(n, 11);
    auto c = fft_test::interleaved<double>(x);
    std::vector<double> ch(2 * n);
    const double* wa = td.data();
    int ido = 40, l1 = 1;
    // Each stage keeps ido * radix * l1 = 120: 40 * 3 * 1, then 10 * 4 * 3, then 2 * 5 * 12. A
    // radix-r pass takes r - 1 twiddle runs of ido scalars, and wa then advances past them.
    fftk_z64_forward_pass3(&ido, &l1, c.data(), ch.data(), wa, wa + 40);
    wa += 2 * 40;
    ido = 10;
    l1 = 3;
    // Data alternates between the arrays, c to ch, back to c, then to ch again, so after three
    // stages the result is in ch.
    fftk_z64_forward_pass4(&ido, &l1, ch.data(), c.data(), wa, wa + 10, wa + 20);
    wa += 3 * 10;
    ido = 2;
    l1 = 12;
    fftk_z64_forward_pass5(&ido, &l1, c.data(), ch.data(), wa, wa + 2, wa + 4, wa + 6);
    EXPECT_LE(fft_test::relative_rms(ch.data(), fft_test::direct_dft(x, -1)), 1e-14);
    int n2 = 2;
    const auto t2 = fft_test::table_z64(n2);
    // One butterfly on 1+2i and 3+4i gives the sum 4+6i and the difference -2-2i.
    std::vector<double> a = {1, 2, 3, 4}, b(4);
    ido = 2;
    l1 = 1;
    fftk_z64_forward_pass2(&ido, &l1, a.data(), b.data(), t2.data());
    EXPECT_EQ(b, (std::vector<double>{4, 6, -2, -2}));
}

}  // namespace
