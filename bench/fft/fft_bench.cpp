// Times cfft1d/zfft1d (forward + backward, in place, one thread) against
// FFTW's single and double c2c plans made with FFTW_MEASURE, reports both
// sides' accuracy against a long-double direct DFT, and the transposition
// bandwidth of fftk_c32_transpose beside memcpy. Prints one table.
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "ct_bench/timing.hpp"
#include "fft.h"
#include "fftk_multidim.h"
#include "reference.hpp"

namespace {

using Clock = std::chrono::steady_clock;

using ct_bench::seconds_since;

// Inputs start scaled down by 2^-60 (single) or 2^-700 (double); each round
// trip multiplies by n. The round trips per batch keep the data finite and
// clear of subnormals.
constexpr double single_scale = 0x1p-60;
constexpr double double_scale = 0x1p-700;

// A pair multiplies the data by n and so adds log2(n) to the exponent; range is the number of
// powers of two a batch may use up. For n = 1024 single precision gets 160 / 10 = 16 rounds, from
// 2^-60 to about 2^100 with float ending near 2^128. Double gets 160 rounds, from 2^-700 to about
// 2^900 with its end near 2^1024.
int rounds_per_batch(int n, bool is_double) {
    const double range = is_double ? 1600.0 : 160.0;
    return std::max(1, static_cast<int>(range / std::log2(static_cast<double>(n))));
}

// One side of a comparison: `reset` restores the input, `pair` runs one
// forward + backward pair.
struct Side {
    // Called before each batch and kept out of the timing.
    std::function<void()> reset;
    std::function<void()> pair;
};

// Best time of one pair on each side, over trials of about `trial_seconds`
// that alternate between the sides, so both see the same machine load.
std::pair<double, double> best_pair_times(int rounds, const Side& ours, const Side& theirs,
                                          double trial_seconds) {
    // Batches of about a tenth of a trial at most.
    ours.reset();
    // One pair of ours sets the batch length for both sides. With trials of 0.01 s and a pair of
    // 100 us, a batch is cut to 0.001 / 0.0001 = 10 pairs. The count passed in is only ever
    // lowered, since more pairs could overflow the data.
    const auto probe = Clock::now();
    ours.pair();
    const double once = seconds_since(probe);
    rounds = std::max(1, std::min(rounds, static_cast<int>(trial_seconds / 10 / once)));
    // Gives the mean time of a pair within one trial. Batches are added until the timed part alone
    // reaches trial_seconds, so the resets make a trial last longer than that on the clock.
    auto trial = [&](const Side& side) {
        double spent = 0;
        long pairs = 0;
        while (spent < trial_seconds) {
            side.reset();
            const auto start = Clock::now();
            for (int r = 0; r < rounds; ++r) side.pair();
            spent += seconds_since(start);
            pairs += rounds;
        }
        return spent / pairs;
    };
    // The minimum over seven trials drops those slowed by other load; each trial itself remains an
    // average.
    double best_ours = 1e30, best_theirs = 1e30;
    for (int t = 0; t < 7; ++t) {
        best_ours = std::min(best_ours, trial(ours));
        best_theirs = std::min(best_theirs, trial(theirs));
    }
    return {best_ours, best_theirs};
}

// Times are seconds per forward + backward pair and errors are relative RMS values of one forward
// transform. The suffix _s marks single precision and _d double.
struct Row {
    int n;
    bool judged;
    double ours_s, fftw_s, ours_d, fftw_d;
    double err_ours_s, err_fftw_s, err_ours_d, err_fftw_d;
};

// Uses the same arguments to signal as measure does, so the timed data is the measured signal
// times a power of two. Such a factor changes only the exponent and adds no rounding.
template <class T>
std::vector<T> scaled_signal(int n, double scale) {
    auto x = fft_test::interleaved<T>(fft_test::signal(n, 42));
    for (auto& v : x) v = static_cast<T>(v * scale);
    return x;
}

// Runs both libraries at one length in both precisions. The scaled input serves the timing only;
// the errors come from separate forward transforms of the unscaled signal, since exact is the
// transform of that.
Row measure(int n, bool judged, double trial_seconds) {
    Row row{n, judged, 0, 0, 0, 0, 0, 0, 0, 0};
    const auto x = fft_test::signal(n, 42);
    const auto exact = fft_test::direct_dft(x, -1);

    // Single precision.
    {
        // cfft1di fills this table for length n, and each cfft1d call below takes it, so the
        // initialisation has to come first and stays outside the timing.
        std::vector<FFTComplex32> coeff(n + 15);
        cfft1di(n, coeff.data());
        const auto input = scaled_signal<float>(n, single_scale);
        std::vector<float> ours = input;
        // a points into the storage of ours. The reset therefore copies into that storage and must
        // never resize or replace the vector.
        auto* a = reinterpret_cast<FFTComplex32*>(ours.data());
        fftwf_complex* buf = fftwf_alloc_complex(n);
        // Planning with FFTW_MEASURE overwrites the buffer, so both plans are made before any
        // input is placed in it.
        fftwf_plan fwd = fftwf_plan_dft_1d(n, buf, buf, FFTW_FORWARD, FFTW_MEASURE);
        fftwf_plan bwd = fftwf_plan_dft_1d(n, buf, buf, FFTW_BACKWARD, FFTW_MEASURE);
        const int rounds = rounds_per_batch(n, false);
        // The lambdas hold references to the buffers, plans and coefficients of this block, so
        // both sides may be used only while it is open.
        const Side mine{
            [&] { std::memcpy(ours.data(), input.data(), input.size() * sizeof(float)); },
            [&] {
                // -1 is the forward direction, the same sign as in direct_dft above, and 1 the
                // backward one. Neither divides by n, which is why the data grows from pair to
                // pair.
                cfft1d(-1, n, a, 1, coeff.data());
                cfft1d(1, n, a, 1, coeff.data());
            }};
        const Side reference{[&] { std::memcpy(buf, input.data(), input.size() * sizeof(float)); },
                             [&] {
                                 fftwf_execute(fwd);
                                 fftwf_execute(bwd);
                             }};
        std::tie(row.ours_s, row.fftw_s) = best_pair_times(rounds, mine, reference, trial_seconds);
        // The timing leaves grown data in ours, so the error is taken on a fresh copy. Both sides
        // start from the same interleaved float values, and any rounding of the input counts
        // equally for both.
        auto e = fft_test::interleaved<float>(x);
        cfft1d(-1, n, reinterpret_cast<FFTComplex32*>(e.data()), 1, coeff.data());
        row.err_ours_s = fft_test::relative_rms(e.data(), exact);
        e = fft_test::interleaved<float>(x);
        // FFTW transforms its own buffer because the plan is tied to the arrays it was made with;
        // plain execute takes no other.
        std::memcpy(buf, e.data(), e.size() * sizeof(float));
        fftwf_execute(fwd);
        row.err_fftw_s = fft_test::relative_rms(reinterpret_cast<float*>(buf), exact);
        fftwf_destroy_plan(fwd);
        fftwf_destroy_plan(bwd);
        // Memory from FFTW's allocator has to go back through fftwf_free rather than free.
        fftwf_free(buf);
    }
    // Double precision.
    {
        // The same course as the single block, with its own table, buffer and plans, because
        // FFTW's two precisions have separate types and functions.
        std::vector<FFTComplex64> coeff(n + 15);
        zfft1di(n, coeff.data());
        const auto input = scaled_signal<double>(n, double_scale);
        std::vector<double> ours = input;
        auto* a = reinterpret_cast<FFTComplex64*>(ours.data());
        fftw_complex* buf = fftw_alloc_complex(n);
        fftw_plan fwd = fftw_plan_dft_1d(n, buf, buf, FFTW_FORWARD, FFTW_MEASURE);
        fftw_plan bwd = fftw_plan_dft_1d(n, buf, buf, FFTW_BACKWARD, FFTW_MEASURE);
        // The double exponent range allows about ten times as many pairs per batch, before the
        // probe in best_pair_times shortens it.
        const int rounds = rounds_per_batch(n, true);
        const Side mine{
            [&] { std::memcpy(ours.data(), input.data(), input.size() * sizeof(double)); },
            [&] {
                zfft1d(-1, n, a, 1, coeff.data());
                zfft1d(1, n, a, 1, coeff.data());
            }};
        const Side reference{[&] { std::memcpy(buf, input.data(), input.size() * sizeof(double)); },
                             [&] {
                                 fftw_execute(fwd);
                                 fftw_execute(bwd);
                             }};
        std::tie(row.ours_d, row.fftw_d) = best_pair_times(rounds, mine, reference, trial_seconds);
        auto e = fft_test::interleaved<double>(x);
        zfft1d(-1, n, reinterpret_cast<FFTComplex64*>(e.data()), 1, coeff.data());
        row.err_ours_d = fft_test::relative_rms(e.data(), exact);
        e = fft_test::interleaved<double>(x);
        std::memcpy(buf, e.data(), e.size() * sizeof(double));
        fftw_execute(fwd);
        row.err_fftw_d = fft_test::relative_rms(reinterpret_cast<double*>(buf), exact);
        fftw_destroy_plan(fwd);
        fftw_destroy_plan(bwd);
        fftw_free(buf);
    }
    return row;
}

// Both operations read the whole of a and write the whole of b, so their rates can be compared
// directly. Each array holds 4096 * 4096 complex values, or 134217728 bytes, and the best of five
// is kept for each.
void transpose_bandwidth() {
    const int n = 4096;
    const std::size_t values = static_cast<std::size_t>(n) * n;
    std::vector<float> a(2 * values), b(2 * values);
    // The mask keeps the values in 0 to 1023, which a float holds exactly.
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<float>(i & 1023);
    std::fill(b.begin(), b.end(), 0.0f);
    // The first 2 counts reading and writing, the second the real and imaginary parts. That makes
    // 268435456 bytes, so a best time of 0.02 s is printed as 13.42 GB/s.
    const double bytes = 2.0 * values * 2 * sizeof(float);  // read + write
    double best_t = 1e30, best_m = 1e30;
    for (int trial = 0; trial < 5; ++trial) {
        auto start = Clock::now();
        fftk_c32_transpose(&n, &n, a.data(), &n, b.data(), &n);
        best_t = std::min(best_t, seconds_since(start));
        start = Clock::now();
        std::memcpy(b.data(), a.data(), a.size() * sizeof(float));
        best_m = std::min(best_m, seconds_since(start));
    }
    std::printf(
        "\nfftk_c32_transpose 4096 x 4096 complex: %.2f GB/s   memcpy of the same bytes: "
        "%.2f GB/s   (read + write bytes per second)\n",
        bytes / best_t * 1e-9, bytes / best_m * 1e-9);
}

}  // namespace

// Arguments, in any order: the seconds per timing trial as a decimal number
// ("0.02"; 0.01 when absent), and either "md" for the real 2D and 3D tables
// alone or a comma-separated list of lengths ("384,1024") instead of the full
// table. Nothing is read from files.
void real_rows(double trial_seconds);      // real_rows.cpp: the real-transform table
// Both functions are declared outside the unnamed namespace; inside it they would be different
// functions, local to this file, and would not link to their definitions.
void multidim_rows(double trial_seconds);  // multidim_rows.cpp: real 2D and 3D tables

namespace {

// The whole argument must parse as a number and contain a point or an exponent. So "0.02" and
// "1e-2" are times, while "384" and "384,1024" are left to be read as lengths.
bool is_seconds(const char* arg) {
    char* end = nullptr;
    std::strtod(arg, &end);
    return end != arg && *end == '\0' && std::strpbrk(arg, ".eE") != nullptr;
}

// Marks a length as judged by the rule of the full table: "384,1009" gives 384 judged and 1009, a
// prime, not judged.
std::vector<std::pair<int, bool>> chosen_lengths(const char* list) {
    std::vector<std::pair<int, bool>> chosen;
    for (const char* p = list; *p != '\0';) {
        char* end = nullptr;
        const int n = static_cast<int>(std::strtol(p, &end, 10));
        // The list ends at the first text that is no number, and the lengths before it are kept. A
        // number below 1 is dropped without ending the list.
        if (end == p) break;
        if (n >= 1) chosen.push_back({n, n >= 16 && n <= 4096 && fft_test::smooth_235(n)});
        p = *end == ',' ? end + 1 : end;
    }
    return chosen;
}

}  // namespace

int main(int argc, char** argv) {
    double trial_seconds = 0.01;
    bool multidim_only = false;
    const char* lengths = nullptr;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "md") == 0) {
            multidim_only = true;
        } else if (is_seconds(argv[a])) {
            trial_seconds = std::atof(argv[a]);
        } else {
            // Anything else is taken as the list of lengths; if there are several, the last one
            // counts.
            lengths = argv[a];
        }
    }
    // Tested after the loop, so a time given after "md" still takes effect.
    if (multidim_only) {
        multidim_rows(trial_seconds);
        return 0;
    }
    std::vector<std::pair<int, bool>> sizes;
    // Lengths below 16 are measured and printed but stay out of the summary.
    for (int n = 2; n < 16; ++n) {
        if (fft_test::smooth_235(n)) sizes.push_back({n, false});
    }
    for (int n = 16; n <= 4096; ++n) {
        if (fft_test::smooth_235(n)) sizes.push_back({n, true});
    }
    // None of these is a product of 2, 3 and 5 alone (1009 and 4099 are primes, 1040 contains 13
    // and 1392 contains 29), so they repeat no entry above and are not judged.
    for (int n : {1009, 1040, 1392, 4099}) sizes.push_back({n, false});
    std::sort(sizes.begin(), sizes.end());
    // A list given by the user replaces the table as a whole and keeps its own order, since the
    // sort is already done.
    if (lengths != nullptr) sizes = chosen_lengths(lengths);

    std::printf(
        "forward + backward pair, in place, 1 thread; time in ns; ratio = ours / FFTW "
        "(FFTW_MEASURE)\nerror: relative RMS of the forward transform against a "
        "long-double direct DFT\n\n");
    std::printf("%6s | %9s %9s %6s %10s %10s | %9s %9s %6s %10s %10s | %s\n", "n", "cfft1d",
                "fftwf", "ratio", "err ours", "err fftwf", "zfft1d", "fftw", "ratio", "err ours",
                "err fftw", "result");
    int judged = 0, pass = 0;
    double worst = 0;
    int worst_n = 0;
    for (auto [n, is_judged] : sizes) {
        const Row r = measure(n, is_judged, trial_seconds);
        const double rs = r.ours_s / r.fftw_s;
        const double rd = r.ours_d / r.fftw_d;
        std::string result = "-";
        if (is_judged) {
            // Each length counts as two cases, one per precision. With ratios 1.5 and 2.3, pass
            // grows by 1 of 2 while the row itself reads MISS.
            judged += 2;
            pass += (rs <= 2.0) + (rd <= 2.0);
            result = rs <= 2.0 && rd <= 2.0 ? "PASS" : "MISS";
            for (double ratio : {rs, rd}) {
                if (ratio > worst) {
                    worst = ratio;
                    worst_n = n;
                }
            }
        }
        std::printf(
            "%6d | %9.1f %9.1f %6.2f %10.2e %10.2e | %9.1f %9.1f %6.2f %10.2e %10.2e | %s\n", n,
            r.ours_s * 1e9, r.fftw_s * 1e9, rs, r.err_ours_s, r.err_fftw_s, r.ours_d * 1e9,
            r.fftw_d * 1e9, rd, r.err_ours_d, r.err_fftw_d, result.c_str());
        // A length can take a while, so each row is pushed out at once, also when stdout is a file
        // or a pipe.
        std::fflush(stdout);
    }
    transpose_bandwidth();
    // When no length was judged, this reads 0 of 0 with worst ratio 0.00 at n = 0.
    std::printf(
        "\nsummary: %d of %d judged cases (2^a 3^b 5^c, 16..4096, single and double) "
        "within ratio 2.0; worst ratio %.2f at n = %d\n",
        pass, judged, worst, worst_n);
    real_rows(trial_seconds);
    multidim_rows(trial_seconds);
    return 0;
}
