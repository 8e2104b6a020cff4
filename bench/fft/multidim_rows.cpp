// Multi-dimensional rows of the FFT bench: real 2D unpacked transforms
// (sfft2du, dfft2du) and the real 3D unpacked transform sfft3du, forward +
// backward in place, against FFTW's in-place r2c + c2r plans made with
// FFTW_MEASURE outside the timing. Square planes are judged against a ratio
// of 1.2 and the 3D row against 1.0. 2D rows also time an N-thread loop over
// independent planes (ours sharing one coefficient array, FFTW executing one
// plan on new arrays). Errors: relative RMS of the forward transform against
// FFTW's long-double transform of the same input.
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "fft.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Best time of one round on each side over trials of about trial_seconds,
// the input restored between rounds (not timed). The trials alternate
// between the sides, so both see the same machine load.
std::pair<double, double> best_times(const std::function<void()>& reset,
                                     const std::function<void()>& ours,
                                     const std::function<void()>& theirs, double trial_seconds,
                                     int trials = 9) {
    // Gives the mean time of a round, which here is a whole batch of pairs; the callers divide by
    // the pairs or planes in it. Testing at the end guarantees at least one round, so the division
    // is defined even when trial_seconds is 0.
    auto trial = [&](const std::function<void()>& round) {
        double spent = 0;
        long rounds = 0;
        do {
            reset();
            const auto start = Clock::now();
            round();
            spent += seconds_since(start);
            ++rounds;
        } while (spent < trial_seconds);
        return spent / rounds;
    };
    double best_ours = 1e30, best_theirs = 1e30;
    for (int t = 0; t < trials; ++t) {
        best_ours = std::min(best_ours, trial(ours));
        best_theirs = std::min(best_theirs, trial(theirs));
    }
    return {best_ours, best_theirs};
}

// Left undefined on purpose of use: only the float and double specialisations exist, and any other
// type fails to compile.
template <class T>
struct W;
// Gives the single-precision calls of both libraries common names, so that measure_2d can be
// written once for both precisions.
template <>
struct W<float> {
    using Plan = fftwf_plan;
    using Complex = fftwf_complex;
    static float* alloc(std::size_t n) { return fftwf_alloc_real(n); }
    static void free(float* p) { fftwf_free(p); }
    // The complex output lies over the real input. Each row therefore needs room for nx/2 + 1
    // complex values, and planning with FFTW_MEASURE destroys what the array held.
    static Plan r2c(int rank, const int* dims, float* a) {
        return fftwf_plan_dft_r2c(rank, dims, a, reinterpret_cast<Complex*>(a), FFTW_MEASURE);
    }
    static Plan c2r(int rank, const int* dims, float* a) {
        return fftwf_plan_dft_c2r(rank, dims, reinterpret_cast<Complex*>(a), a, FFTW_MEASURE);
    }
    static void run(Plan p) { fftwf_execute(p); }
    // Runs an existing plan on another array. FFTW requires that array to be aligned like the
    // planned one and used in place as well, which holds for in-place arrays from alloc.
    static void run_r2c(Plan p, float* a) {
        fftwf_execute_dft_r2c(p, a, reinterpret_cast<Complex*>(a));
    }
    static void run_c2r(Plan p, float* a) {
        fftwf_execute_dft_c2r(p, reinterpret_cast<Complex*>(a), a);
    }
    static void destroy(Plan p) { fftwf_destroy_plan(p); }
    // With a null pointer the routine returns a new coefficient array, which the caller owns and
    // releases with std::free.
    static float* init2(int nx, int ny) { return sfft2dui(nx, ny, nullptr); }
    static int run2(int job, int nx, int ny, float* a, int lda, const float* c) {
        return sfft2du(job, nx, ny, a, lda, c);
    }
};
// The double-precision counterpart; its members must keep the same names and parameter order as
// those of W<float>.
template <>
struct W<double> {
    using Plan = fftw_plan;
    using Complex = fftw_complex;
    static double* alloc(std::size_t n) { return fftw_alloc_real(n); }
    static void free(double* p) { fftw_free(p); }
    static Plan r2c(int rank, const int* dims, double* a) {
        return fftw_plan_dft_r2c(rank, dims, a, reinterpret_cast<Complex*>(a), FFTW_MEASURE);
    }
    static Plan c2r(int rank, const int* dims, double* a) {
        return fftw_plan_dft_c2r(rank, dims, reinterpret_cast<Complex*>(a), a, FFTW_MEASURE);
    }
    static void run(Plan p) { fftw_execute(p); }
    static void run_r2c(Plan p, double* a) {
        fftw_execute_dft_r2c(p, a, reinterpret_cast<Complex*>(a));
    }
    static void run_c2r(Plan p, double* a) {
        fftw_execute_dft_c2r(p, reinterpret_cast<Complex*>(a), a);
    }
    static void destroy(Plan p) { fftw_destroy_plan(p); }
    static double* init2(int nx, int ny) { return dfft2dui(nx, ny, nullptr); }
    static int run2(int job, int nx, int ny, double* a, int lda, const double* c) {
        return dfft2du(job, nx, ny, a, lda, c);
    }
};

// Input of a padded volume (rows of lda reals, the padding zero).
std::vector<double> input(int nx, long rows, int lda) {
    // Starting from zeros leaves the padding at the end of each row at zero, as the loop fills
    // only the first nx entries.
    std::vector<double> x(static_cast<std::size_t>(lda) * rows, 0.0);
    for (long r = 0; r < rows; ++r)
        for (int i = 0; i < nx; ++i) {
            const std::size_t k = i + static_cast<std::size_t>(lda) * r;
            // The remainder is 0 to 4000, so values run from -2000/2048 to 2000/2048; k = 0 gives
            // -0.9765625. The cast to int comes before the subtraction, which would wrap in the
            // unsigned type. Small integers over a power of two are exact in float too, so all
            // precisions transform identical input.
            x[k] = static_cast<double>(static_cast<int>((k * 2654435761u) % 4001) - 2000) / 2048;
        }
    return x;
}

// The long-double reference spectrum of x (in-place r2c layout), far more
// exact than either side in either precision.
std::vector<long double> reference(int rank, const int* dims, const std::vector<double>& x) {
    // The transform runs once, so a plan that takes no measuring is enough. The result keeps the
    // padded in-place layout, which lets rms compare it with the other outputs index by index.
    long double* a = fftwl_alloc_real(x.size());
    fftwl_plan p =
        fftwl_plan_dft_r2c(rank, dims, a, reinterpret_cast<fftwl_complex*>(a), FFTW_ESTIMATE);
    std::copy(x.begin(), x.end(), a);
    fftwl_execute(p);
    std::vector<long double> r(a, a + x.size());
    fftwl_destroy_plan(p);
    fftwl_free(a);
    return r;
}

template <class T>
double rms(const T* got, const std::vector<long double>& ref) {
    // Computes sqrt(sum of squared differences / sum of squared reference values), summed in long
    // double. A reference of 3, 4 against 3, 4.005 gives sqrt(0.000025 / 25) = 0.001. got must
    // hold as many values as ref, and ref must not be all zero.
    long double err = 0, norm = 0;
    for (std::size_t k = 0; k < ref.size(); ++k) {
        const long double d = static_cast<long double>(got[k]) - ref[k];
        err += d * d;
        norm += ref[k] * ref[k];
    }
    return static_cast<double>(std::sqrt(err / norm));
}

// Each pair multiplies by the element count; rounds keep the data finite.
template <class T>
int pairs_per_round(double count) {
    // For 512 x 512 the count is 2^18, so float gets 110 / 18 = 6 pairs and rises from 2^-60 to
    // about 2^48. Double gets 1500 / 18 = 83 pairs and rises from 2^-700 to about 2^794.
    return std::max(1, static_cast<int>((sizeof(T) == 4 ? 110.0 : 1500.0) / std::log2(count)));
}
// The starting factor that pairs_per_round counts on. As a power of two it shifts the exponent
// without rounding the input.
template <class T>
T start_scale() {
    return static_cast<T>(sizeof(T) == 4 ? 0x1p-60 : 0x1p-700);
}

// Seconds per forward + backward pair: ours and fftw on one thread, and the _n values as elapsed
// time of the threaded loop divided by its planes.
struct Row2 {
    double ours, fftw, ours_n, fftw_n, err_ours, err_fftw;
};

// Takes the errors first, then the one-thread times, then the threaded ones, reusing the same
// plans and coefficients for all three.
template <class T>
Row2 measure_2d(int nx, int ny, int threads, double trial_seconds) {
    using F = W<T>;
    // The length of a row in reals, with room for nx/2 + 1 complex values: 514 for nx = 512. Both
    // libraries work on this same layout.
    const int lda = 2 * (nx / 2 + 1);
    const std::size_t size = static_cast<std::size_t>(lda) * ny;
    // FFTW lists the slowest varying dimension first, whereas init2 and run2 take nx before ny.
    const int dims[2] = {ny, nx};
    const auto x = input(nx, ny, lda);
    const auto ref = reference(2, dims, x);
    Row2 row{};
    T* coeff = F::init2(nx, ny);
    T* a = F::alloc(size);
    // Plans come before the data, because measuring them overwrites a.
    typename F::Plan fwd = F::r2c(2, dims, a);
    typename F::Plan bwd = F::c2r(2, dims, a);
    // Errors.
    for (std::size_t k = 0; k < size; ++k) a[k] = static_cast<T>(x[k]);
    F::run2(-1, nx, ny, a, lda, coeff);
    row.err_ours = rms(a, ref);
    // The forward transform above replaced the input with its spectrum, so it has to be loaded
    // again for the other side.
    for (std::size_t k = 0; k < size; ++k) a[k] = static_cast<T>(x[k]);
    F::run(fwd);
    row.err_fftw = rms(a, ref);
    // One thread.
    const int pairs = pairs_per_round<T>(double(nx) * ny);
    // The scale is applied only here. The errors above needed unscaled data to match ref.
    auto reset = [&] {
        for (std::size_t k = 0; k < size; ++k) a[k] = static_cast<T>(x[k]) * start_scale<T>();
    };
    const auto [ours, fftw] = best_times(
        reset,
        [&] {
            for (int p = 0; p < pairs; ++p) {
                F::run2(-1, nx, ny, a, lda, coeff);
                F::run2(1, nx, ny, a, lda, coeff);
            }
        },
        [&] {
            for (int p = 0; p < pairs; ++p) {
                F::run(fwd);
                F::run(bwd);
            }
        },
        trial_seconds);
    row.ours = ours / pairs;
    row.fftw = fftw / pairs;
    // N threads over 2N independent planes, one pair each per round.
    const int planes = 2 * threads;
    // Each plane has its own array, so the threads share nothing they write to; the coefficients
    // and plans are only read.
    std::vector<T*> plane(planes);
    for (auto& p : plane) p = F::alloc(size);
    auto reset_all = [&] {
        for (T* p : plane)
            for (std::size_t k = 0; k < size; ++k) p[k] = static_cast<T>(x[k]) * start_scale<T>();
    };
    // Thread t takes planes t and t + threads: with 4 threads and 8 planes, thread 1 handles 1 and
    // 5. Starting and joining the threads falls inside the timed round, for both sides alike.
    auto parallel = [&](const std::function<void(T*)>& pair) {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            // t is captured by value because the loop changes it while threads are starting. The
            // references stay valid, as all threads are joined before the function returns.
            pool.emplace_back([&, t] {
                for (int i = t; i < planes; i += threads) pair(plane[i]);
            });
        }
        for (auto& th : pool) th.join();
    };
    const auto [ours_n, fftw_n] = best_times(
        reset_all,
        [&] {
            parallel([&](T* p) {
                F::run2(-1, nx, ny, p, lda, coeff);
                F::run2(1, nx, ny, p, lda, coeff);
            });
        },
        [&] {
            parallel([&](T* p) {
                F::run_r2c(fwd, p);
                F::run_c2r(bwd, p);
            });
        },
        trial_seconds);
    // A round does one pair on each plane, so only the number of planes divides it. With 8
    // threads, 16 planes in 16 ms are reported as 1 ms per plane.
    row.ours_n = ours_n / planes;
    row.fftw_n = fftw_n / planes;
    for (T* p : plane) F::free(p);
    F::destroy(fwd);
    F::destroy(bwd);
    F::free(a);
    // The coefficients did not come from FFTW's allocator, so they go back through std::free and
    // not F::free.
    std::free(coeff);
    return row;
}

struct Row3 {
    double ours, fftw, err_ours, err_fftw;
};

// The 3D case in single precision on the calling thread, in the same order as measure_2d but
// without the threaded part.
Row3 measure_3d(int nx, int ny, int nz, double trial_seconds) {
    using F = W<float>;
    const int ld1 = 2 * (nx / 2 + 1);
    const std::size_t size = static_cast<std::size_t>(ld1) * ny * nz;
    const int dims[3] = {nz, ny, nx};
    // The volume is filled as ny * nz padded rows in a row, with no gap between planes. This is
    // the layout FFTW's plan expects, and the reason ny is passed to sfft3du after ld1.
    const auto x = input(nx, static_cast<long>(ny) * nz, ld1);
    const auto ref = reference(3, dims, x);
    Row3 row{};
    float* coeff = sfft3dui(nx, ny, nz, nullptr);
    float* a = F::alloc(size);
    fftwf_plan fwd = F::r2c(3, dims, a);
    fftwf_plan bwd = F::c2r(3, dims, a);
    for (std::size_t k = 0; k < size; ++k) a[k] = static_cast<float>(x[k]);
    sfft3du(-1, nx, ny, nz, a, ld1, ny, coeff);
    row.err_ours = rms(a, ref);
    for (std::size_t k = 0; k < size; ++k) a[k] = static_cast<float>(x[k]);
    F::run(fwd);
    row.err_fftw = rms(a, ref);
    // For 256 x 256 x 256 the count is 2^24, giving 110 / 24 = 4 pairs, which take the data from
    // 2^-60 to about 2^36.
    const int pairs = pairs_per_round<float>(double(nx) * ny * nz);
    auto reset = [&] {
        for (std::size_t k = 0; k < size; ++k) a[k] = static_cast<float>(x[k] * 0x1p-60);
    };
    // Three trials instead of the default nine, since a round over a volume takes far longer than
    // one over a plane.
    const auto [ours, fftw] = best_times(
        reset,
        [&] {
            for (int p = 0; p < pairs; ++p) {
                sfft3du(-1, nx, ny, nz, a, ld1, ny, coeff);
                sfft3du(1, nx, ny, nz, a, ld1, ny, coeff);
            }
        },
        [&] {
            for (int p = 0; p < pairs; ++p) {
                F::run(fwd);
                F::run(bwd);
            }
        },
        trial_seconds, 3);
    row.ours = ours / pairs;
    row.fftw = fftw / pairs;
    F::destroy(fwd);
    F::destroy(bwd);
    F::free(a);
    std::free(coeff);
    return row;
}

}  // namespace

void multidim_rows(double trial_seconds) {
    // hardware_concurrency may return 0 when the number is unknown; one thread is used then.
    const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::printf(
        "\nreal 2D unpacked (sfft2du / dfft2du vs in-place r2c + c2r), forward + backward pair, "
        "time in us per plane; 1 thread and %d threads over independent planes\n"
        "error: relative RMS of the forward transform against FFTW long double (FFTW_ESTIMATE)\n\n",
        threads);
    std::printf("%11s %4s | %9s %9s %6s | %9s %9s %6s | %10s %10s | %s\n", "size", "prec", "ours",
                "fftw", "ratio", "ours N", "fftw N", "ratio", "err ours", "err fftw", "result");
    struct Shape {
        int nx, ny;
    };
    // Square planes are judged: one thread within 1.2 of FFTW, error within
    // twice FFTW's.
    constexpr double target_2d = 1.2;
    int judged = 0, within = 0;
    double worst = 0;
    for (const Shape s : {Shape{512, 512}, Shape{1024, 1024}, Shape{2048, 2048}, Shape{1392, 1040},
                          Shape{2560, 2160}}) {
        for (bool is_double : {false, true}) {
            const Row2 r = is_double ? measure_2d<double>(s.nx, s.ny, threads, trial_seconds)
                                     : measure_2d<float>(s.nx, s.ny, threads, trial_seconds);
            const double ratio = r.ours / r.fftw;
            const char* result = "-";
            // Only square planes enter the summary, and they must meet both the one-thread ratio
            // and the error bound. The threaded ratio is printed but decides nothing, and the
            // other shapes show "-".
            if (s.nx == s.ny) {
                const bool pass = ratio <= target_2d && r.err_ours <= 2 * r.err_fftw;
                ++judged;
                within += pass;
                worst = std::max(worst, ratio);
                result = pass ? "PASS" : "MISS";
            }
            std::printf(
                "%5d x %4d %4s | %9.1f %9.1f %6.2f | %9.1f %9.1f %6.2f | %10.2e %10.2e | %s\n",
                s.nx, s.ny, is_double ? "d64" : "f32", r.ours * 1e6, r.fftw * 1e6, ratio,
                r.ours_n * 1e6, r.fftw_n * 1e6, r.ours_n / r.fftw_n, r.err_ours, r.err_fftw,
                result);
            std::fflush(stdout);
        }
    }
    std::printf(
        "\nsummary: %d of %d square 2D rows within ratio %.1f (1 thread) and twice FFTW's error; "
        "worst ratio %.2f\n",
        within, judged, target_2d, worst);
    std::printf(
        "\nreal 3D unpacked f32 (sfft3du vs in-place fftwf r2c_3d + c2r_3d), forward + backward, "
        "1 thread, time in ms; target ratio <= 1.0\n\n");
    std::printf("%15s | %9s %9s %6s | %10s %10s | %s\n", "size", "ours", "fftw", "ratio",
                "err ours", "err fftw", "result");
    // At least 0.2 s per trial, however short a time was asked for.
    const Row3 r = measure_3d(256, 256, 256, std::max(trial_seconds, 0.2));
    const double ratio = r.ours / r.fftw;
    // Only the ratio decides this row; the errors are printed for information.
    const bool pass = ratio <= 1.0;
    std::printf("%15s | %9.1f %9.1f %6.2f | %10.2e %10.2e | %s\n", "256 x 256 x 256", r.ours * 1e3,
                r.fftw * 1e3, ratio, r.err_ours, r.err_fftw, pass ? "PASS" : "MISS");
    std::printf("\nsummary: 3D real unpacked 256^3 ratio %.2f (%s, target 1.0)\n", ratio,
                pass ? "PASS" : "MISS");
}
