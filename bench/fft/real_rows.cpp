// Real rows of the FFT bench: the packed and unpacked real kernels (forward +
// backward, in place, one thread) against FFTW's in-place r2c + c2r plans
// made with FFTW_MEASURE, best of nine interleaved trials, with both sides'
// forward error against a long-double direct DFT. Prints one table.
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "real_kernels.hpp"
#include "reference.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds per forward + backward pair of one trial of about trial_seconds.
// Each round trip multiplies by n, so the input is restored every `rounds`
// pairs.
template <class Reset, class Pair>
double trial_time(int rounds, Reset&& reset, Pair&& pair, double trial_seconds) {
    // Only the pair calls sit between the clock readings; the copying in reset stays outside them.
    // The loop tests its limit at the end, so at least one batch runs: trial_seconds of 0 gives
    // exactly one batch of `rounds` pairs.
    double spent = 0;
    long pairs = 0;
    do {
        reset();
        const auto start = Clock::now();
        for (int r = 0; r < rounds; ++r) pair();
        spent += std::chrono::duration<double>(Clock::now() - start).count();
        pairs += rounds;
    } while (spent < trial_seconds);
    return spent / pairs;
}

// Results of one length in one precision. The times are the best over the trials, the errors
// relative RMS values of the forward transform alone.
struct Side {
    double packed, unpacked, fftw;  // seconds per pair
    double err_ours, err_fftw;
};

// Maps the element type to FFTW's single or double precision API. The primary template has no
// definition, so a type other than float or double fails to compile.
template <class T>
struct Fftw;
template <>
struct Fftw<float> {
    using Plan = fftwf_plan;
    // In place, the n reals are overwritten by n/2 + 1 complex values, so the array needs 2 *
    // (n/2) + 2 elements. Planning with FFTW_MEASURE runs trial transforms on the array and
    // destroys its contents.
    static Plan r2c(int n, float* a) {
        return fftwf_plan_dft_r2c_1d(n, a, reinterpret_cast<fftwf_complex*>(a), FFTW_MEASURE);
    }
    // The inverse is not normalised: r2c followed by c2r returns the input times n.
    static Plan c2r(int n, float* a) {
        return fftwf_plan_dft_c2r_1d(n, reinterpret_cast<fftwf_complex*>(a), a, FFTW_MEASURE);
    }
    static void run(Plan p) { fftwf_execute(p); }
    static void destroy(Plan p) { fftwf_destroy_plan(p); }
    static float* alloc(std::size_t count) { return fftwf_alloc_real(count); }
    static void free(float* p) { fftwf_free(p); }
};
template <>
struct Fftw<double> {
    using Plan = fftw_plan;
    static Plan r2c(int n, double* a) {
        return fftw_plan_dft_r2c_1d(n, a, reinterpret_cast<fftw_complex*>(a), FFTW_MEASURE);
    }
    static Plan c2r(int n, double* a) {
        return fftw_plan_dft_c2r_1d(n, reinterpret_cast<fftw_complex*>(a), a, FFTW_MEASURE);
    }
    static void run(Plan p) { fftw_execute(p); }
    static void destroy(Plan p) { fftw_destroy_plan(p); }
    static double* alloc(std::size_t count) { return fftw_alloc_real(count); }
    static void free(double* p) { fftw_free(p); }
};

template <class T>
Side measure(int n, const std::vector<fft_test::Exact>& x,
             const std::vector<fft_test::Exact>& exact, double trial_seconds) {
    constexpr bool is_double = sizeof(T) == 8;
    using F = Fftw<T>;
    Side side{};
    // Room for n/2 + 1 complex bins, counted in reals: 18 for n = 16, and 16 for n = 15.
    const std::size_t np = 2 * (n / 2) + 2;
    std::vector<T> coeff(n + 32);
    if constexpr (is_double)
        fftk_d64_init(&n, coeff.data());
    else
        fftk_f32_init(&n, coeff.data());
    std::vector<T> input(np, T(0));
    // The signal starts very small, so that the growth by n per pair has nearly the whole exponent
    // range to use up before it overflows.
    const double scale = std::ldexp(1.0, is_double ? -950 : -100);
    for (int j = 0; j < n; ++j) input[j] = static_cast<T>(x[j].real() * scale);
    // Bits of growth allowed between two resets. For n = 4096 each pair adds 12 bits: float gets
    // 200 / 12 = 16 pairs, growing from 2^-100 to about 2^92, below its limit of 2^128. Double
    // gets 158 pairs, growing from 2^-950 to about 2^946, below 2^1024. Changing the scale or the
    // range means checking this sum again.
    const double range = is_double ? 1900.0 : 200.0;
    const int rounds = std::max(1, static_cast<int>(range / std::log2(static_cast<double>(n))));

    std::vector<T> data(np), work(np);
    // The whole padded array is copied, so the elements past n are zero again at the start of each
    // batch too.
    auto reset = [&] { std::memcpy(data.data(), input.data(), np * sizeof(T)); };
    auto packed = [&] {
        if constexpr (is_double) {
            fftk_d64_forward(&n, data.data(), coeff.data(), work.data());
            fftk_d64_backward(&n, data.data(), coeff.data(), work.data());
        } else {
            fftk_f32_forward(&n, data.data(), coeff.data(), work.data());
            fftk_f32_backward(&n, data.data(), coeff.data(), work.data());
        }
    };
    auto unpacked = [&] {
        if constexpr (is_double) {
            fftk_d64u_forward(&n, data.data(), coeff.data(), work.data());
            fftk_d64u_backward(&n, data.data(), coeff.data(), work.data());
        } else {
            fftk_f32u_forward(&n, data.data(), coeff.data(), work.data());
            fftk_f32u_backward(&n, data.data(), coeff.data(), work.data());
        }
    };
    T* buf = F::alloc(np);
    // Both plans are made before any input goes into buf, because planning overwrites it;
    // fftw_reset fills it before each timed batch.
    auto fwd = F::r2c(n, buf);
    auto bwd = F::c2r(n, buf);
    // FFTW starts from the same scaled input as the kernels, so its values stay in range for the
    // same number of pairs.
    auto fftw_reset = [&] { std::memcpy(buf, input.data(), np * sizeof(T)); };
    auto fftw_pair = [&] {
        F::run(fwd);
        F::run(bwd);
    };
    // Slow lengths run fewer pairs per batch, so that a trial stays near its
    // time.
    const double first = trial_time(1, reset, packed, 0.0);
    // With trial_seconds = 0.01 and a first pair of 1 ms, a batch is 10 pairs, unless the overflow
    // limit in rounds is lower. The 1e-9 keeps the division finite when the clock reads zero, and
    // at least one pair runs. All three contenders use this batch, so they reset equally often per
    // pair.
    const int batch =
        std::max(1, std::min(rounds, static_cast<int>(trial_seconds / std::max(first, 1e-9))));
    // The three take turns, so that a busy machine slows all of them alike;
    // each keeps its best trial.
    side.packed = side.unpacked = side.fftw = 1e30;
    for (int trial = 0; trial < 9; ++trial) {
        side.packed = std::min(side.packed, trial_time(batch, reset, packed, trial_seconds));
        side.unpacked = std::min(side.unpacked, trial_time(batch, reset, unpacked, trial_seconds));
        side.fftw = std::min(side.fftw, trial_time(batch, fftw_reset, fftw_pair, trial_seconds));
    }

    // Forward errors on the unscaled signal.
    std::vector<T> e(np, T(0));
    // No scaling is needed here, as one forward transform grows the values by at most a factor of
    // n.
    for (int j = 0; j < n; ++j) e[j] = static_cast<T>(x[j].real());
    if constexpr (is_double)
        fftk_d64u_forward(&n, e.data(), coeff.data(), work.data());
    else
        fftk_f32u_forward(&n, e.data(), coeff.data(), work.data());
    // The same function compares both outputs with the same exact bins, which is why the unpacked
    // kernel is measured here.
    side.err_ours = fft_test::relative_rms(e.data(), exact);
    // The padding still holds values from the last trial; r2c reads only the first n elements.
    for (int j = 0; j < n; ++j) buf[j] = static_cast<T>(x[j].real());
    F::run(fwd);
    side.err_fftw = fft_test::relative_rms(buf, exact);
    // The plans refer to buf, so the buffer is released after them.
    F::destroy(fwd);
    F::destroy(bwd);
    F::free(buf);
    return side;
}

}  // namespace

// Lengths whose only prime factors are 2, 3 and 5 are judged against the ratio limit; the few
// others are measured and printed with "-" as their result.
void real_rows(double trial_seconds) {
    std::vector<std::pair<int, bool>> sizes;
    for (int n = 16; n <= 4096; ++n) {
        if (fft_test::smooth_235(n)) sizes.push_back({n, true});
    }
    // Of these, 2160 = 2^4 * 3^3 * 5 and 2560 = 2^9 * 5 are already in the list, and the test
    // keeps them from appearing twice. 1040 and 1392 have the factors 13 and 29, and 4099 is
    // prime.
    for (int n : {1040, 1392, 2160, 2560, 4099}) {
        if (!fft_test::smooth_235(n)) sizes.push_back({n, false});
    }
    std::sort(sizes.begin(), sizes.end());

    std::printf(
        "\nreal transforms: forward + backward pair, in place, 1 thread; time in ns;\n"
        "ratio = ours / FFTW r2c + c2r (FFTW_MEASURE), packed (p) and unpacked (u)\n"
        "error: relative RMS of the unpacked forward transform and of FFTW's r2c against "
        "a long-double direct DFT\n\n");
    std::printf("%6s | %8s %8s %8s %5s %5s %9s %9s | %8s %8s %8s %5s %5s %9s %9s | %s\n", "n",
                "f32 p", "f32 u", "fftwf", "r p", "r u", "err ours", "err fftw", "d64 p", "d64 u",
                "fftw", "r p", "r u", "err ours", "err fftw", "result");
    int judged = 0, pass = 0;
    double worst = 0;
    int worst_n = 0;
    for (auto [n, is_judged] : sizes) {
        const auto signal = fft_test::signal(n, 43);
        std::vector<fft_test::Exact> x(n);
        // Only the real part is kept, which makes the spectrum conjugate symmetric: bins 0 to n/2
        // carry all of it, so the exact result is cut to that length below.
        for (int j = 0; j < n; ++j) x[j] = fft_test::Exact(signal[j].real(), 0);
        auto exact = fft_test::direct_dft(x, -1);
        exact.resize(n / 2 + 1);
        const Side s = measure<float>(n, x, exact, trial_seconds);
        const Side d = measure<double>(n, x, exact, trial_seconds);
        // Above 1 means FFTW is faster: 300 ns against 200 ns gives 1.50.
        const double ratios[4] = {s.packed / s.fftw, s.unpacked / s.fftw, d.packed / d.fftw,
                                  d.unpacked / d.fftw};
        std::string result = "-";
        if (is_judged) {
            bool all = true;
            for (double r : ratios) {
                // Every judged length adds four cases, and one ratio above 2.0 is enough to mark
                // the row MISS.
                ++judged;
                pass += r <= 2.0;
                all = all && r <= 2.0;
                if (r > worst) {
                    worst = r;
                    worst_n = n;
                }
            }
            result = all ? "PASS" : "MISS";
        }
        std::printf(
            "%6d | %8.1f %8.1f %8.1f %5.2f %5.2f %9.2e %9.2e | %8.1f %8.1f %8.1f %5.2f "
            "%5.2f %9.2e %9.2e | %s\n",
            n, s.packed * 1e9, s.unpacked * 1e9, s.fftw * 1e9, ratios[0], ratios[1], s.err_ours,
            s.err_fftw, d.packed * 1e9, d.unpacked * 1e9, d.fftw * 1e9, ratios[2], ratios[3],
            d.err_ours, d.err_fftw, result.c_str());
        // Each row appears as soon as it is measured, even when the output goes to a pipe or a
        // file.
        std::fflush(stdout);
    }
    std::printf(
        "\nreal summary: %d of %d judged cases (2^a 3^b 5^c, 16..4096, f32 and d64, "
        "packed and unpacked) within ratio 2.0; worst ratio %.2f at n = %d\n",
        pass, judged, worst, worst_n);
}
