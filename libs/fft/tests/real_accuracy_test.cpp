// Accuracy of the real kernels against the long-double direct transform and
// against FFTW, for every length up to 512 and a set of larger ones.
#include <gtest/gtest.h>
#include <fftw3.h>

#include <cmath>
#include <vector>

#include "real_support.hpp"

namespace {

using real_test::Layout;
using real_test::unpacked_size;

// Forward and backward of both layouts in precision T against the exact
// transforms, and backward after forward against n times the input.
template <class T>
void check_precision(int n, const std::vector<long double>& x,
                     const std::vector<fft_test::Exact>& spectrum,
                     const real_test::Spectrum& inverse) {
    const bool is_double = sizeof(T) == 8;
    const double bound = fft_test::error_bound(is_double, n);
    const auto coeff = real_test::table<T>(n);
    // Both layouts share arrays of np elements: n = 8 gives 10, n = 5 gives 6. The packed kernels
    // need n of them, and the larger size leaves room for the unpacked spectrum.
    const int np = unpacked_size(n);
    std::vector<T> work(np);
    for (Layout layout : {Layout::Packed, Layout::Unpacked}) {
        const char* name = layout == Layout::Packed ? "packed" : "unpacked";
        std::vector<T> data(x.begin(), x.end());
        // The resize comes after the n samples are copied, because the unpacked forward transform
        // runs in place and writes past element n - 1.
        data.resize(np);
        real_test::forward(layout, n, data.data(), coeff.data(), work.data());
        // A packed result is first spread into unpacked order, so a single comparison against (re,
        // im) pairs serves both layouts.
        const auto spec = layout == Layout::Packed ? real_test::unpack(data.data(), n)
                                                   : std::vector<T>(data.begin(), data.end());
        EXPECT_LE(fft_test::relative_rms(spec.data(), spectrum), bound)
            << name << " forward, n = " << n << ", " << sizeof(T) << "-byte";

        // Backward after forward: n times the input.
        real_test::backward(layout, n, data.data(), coeff.data(), work.data());
        std::vector<long double> scaled(n);
        for (int j = 0; j < n; ++j) scaled[j] = n * x[j];
        // The round trip collects the rounding of two transforms and is allowed twice the bound of
        // one.
        EXPECT_LE(real_test::relative_rms(data.data(), scaled), 2 * bound)
            << name << " round trip, n = " << n << ", " << sizeof(T) << "-byte";

        // Backward of a random half spectrum.
        auto half = real_test::unpacked_of<T>(inverse.half, n);
        std::vector<T> in(np);
        if (layout == Layout::Packed) {
            in[0] = half[0];
            // Packed order has no slot for Im X0 nor, for even n, for Im X(n/2). With n = 4, half
            // is {r0, 0, r1, i1, r2, 0} and in becomes {r0, r1, i1, r2}.
            for (int e = 1; e < n; ++e) in[e] = half[e + 1];
        } else {
            in = half;
        }
        real_test::backward(layout, n, in.data(), coeff.data(), work.data());
        // The comparison covers the n entries of inverse.signal, so whatever stands in the tail of
        // in plays no part.
        EXPECT_LE(real_test::relative_rms(in.data(), inverse.signal), bound)
            << name << " backward, n = " << n << ", " << sizeof(T) << "-byte";
    }
}

// The long-double references depend on n alone, so they are computed once and serve both
// precisions.
void check_length(int n) {
    const auto x = real_test::samples(n, 17 * n + 1);
    const auto spectrum = real_test::exact_spectrum(x);
    const auto inverse = real_test::random_spectrum(n, 29 * n + 3);
    check_precision<float>(n, x, spectrum, inverse);
    check_precision<double>(n, x, spectrum, inverse);
}

class RealSweep : public ::testing::TestWithParam<int> {};

// Lengths 1..512 in 16 slices, so that ctest -j runs them side by side.
TEST_P(RealSweep, MatchesDirectTransformForEveryLength) {
    // Slice 0 covers lengths 1 to 32 and slice 15 covers 481 to 512, so the slices meet without
    // gap or overlap.
    for (int n = GetParam() * 32 + 1; n <= GetParam() * 32 + 32; ++n) check_length(n);
}
INSTANTIATE_TEST_SUITE_P(Lengths1To512, RealSweep, ::testing::Range(0, 16));

class RealLarger : public ::testing::TestWithParam<int> {};
TEST_P(RealLarger, MatchesDirectTransform) {
    check_length(GetParam());
}
// 1009 and 4099 are prime, 4096 is a power of two, and the others mix small factors with larger
// ones, such as 1001 = 7 * 11 * 13.
INSTANTIATE_TEST_SUITE_P(Lengths, RealLarger,
                         ::testing::Values(1001, 1009, 1040, 1392, 2160, 2560, 4096, 4099));

// Long lengths against FFTW's double r2c transform.
class RealAgainstFftw : public ::testing::TestWithParam<int> {};
TEST_P(RealAgainstFftw, BothPrecisionsAndLayoutsMatchFftwDouble) {
    const int n = GetParam();
    const auto x = real_test::samples(n, 7);
    std::vector<double> in(x.begin(), x.end());
    std::vector<fftw_complex> out(n / 2 + 1);
    // FFTW_ESTIMATE plans without overwriting the arrays. That matters because in is filled before
    // the plan is made; a measuring plan would destroy the samples.
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, in.data(), out.data(), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    std::vector<fft_test::Exact> ref(n / 2 + 1);
    // The r2c transform yields the n / 2 + 1 bins X0 to X(n/2) with the negative exponent, the
    // same half spectrum and sign as the forward kernels.
    for (int k = 0; k <= n / 2; ++k) ref[k] = fft_test::Exact(out[k][0], out[k][1]);

    // Only the type of the argument zero matters: it selects T, and its value is not read.
    auto check = [&](auto zero, double bound) {
        using T = decltype(zero);
        const auto coeff = real_test::table<T>(n);
        const int np = unpacked_size(n);
        std::vector<T> work(np);
        for (Layout layout : {Layout::Packed, Layout::Unpacked}) {
            std::vector<T> data(x.begin(), x.end());
            data.resize(np);
            real_test::forward(layout, n, data.data(), coeff.data(), work.data());
            const auto spec = layout == Layout::Packed ? real_test::unpack(data.data(), n) : data;
            EXPECT_LE(fft_test::relative_rms(spec.data(), ref), bound)
                << (layout == Layout::Packed ? "packed" : "unpacked") << ", " << sizeof(T)
                << "-byte";
        }
    };
    // The bounds are fixed numbers here, since the reference is itself a rounded double result and
    // not an exact transform.
    check(0.0, 1e-14);
    check(0.0f, 5e-6);
}
INSTANTIATE_TEST_SUITE_P(Lengths, RealAgainstFftw, ::testing::Values(65536, 1 << 20, 1594323));

}  // namespace
