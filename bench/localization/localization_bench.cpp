// Single-Gaussian window fits against Ceres, and the engine's frame rate.
#include <ceres/ceres.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ct_bench/scratch.hpp"
#include "ct_bench/stage.hpp"
#include "ct_bench/timing.hpp"
#include "localization/models.hpp"
#include "localization/solvers.hpp"
#include "movie.hpp"
#include "numerics/kernel.h"

namespace {

constexpr int kSide = 7, kValues = kSide * kSide, kWindows = 100000;
const double kPrecisions[6] = {1e-4, 1e-4, 1e-4, 1e-4, 1e-4, 1e-4};

// One fitting task for both fitters: the 49 pixel values and the six starting parameters the
// engine's loader derived from them.
struct Window {
    double value[kValues];
    double start[6];
};

// The residual, data minus model, as a template so that Ceres can evaluate it with its
// differentiation numbers. The parameters are offset, amplitude, two centre coordinates and two
// widths. Only a pointer is kept, so the window must outlive the solve.
struct SpotCost {
    const double* value;
    template <class T>
    bool operator()(const T* p, T* r) const {
        for (int i = 0; i < kSide; ++i)
            for (int j = 0; j < kSide; ++j) {
                // Pixel i is sampled at i + 0.5, so a spot in the middle of pixel 3 has centre
                // 3.5. The factor -4 makes the widths full widths at half maximum: at u = 0.5, v =
                // 0 the term is exp2(-4 x 0.25) = 0.5.
                T u = (T(i + 0.5) - p[2]) / p[4], v = (T(j + 0.5) - p[3]) / p[5];
                r[i * kSide + j] =
                    T(value[i * kSide + j]) - (p[0] + p[1] * exp2(T(-4.0) * (u * u + v * v)));
            }
        return true;
    }
};

// Renders single spots placed within half a pixel of position 3 on both axes. The seed is fixed,
// so repeated runs of the program fit the same windows.
std::vector<Window> makeWindows() {
    movie::Spec spec;
    spec.columns = spec.rows = kSide;
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> offset(-0.5, 0.5);
    std::vector<Window> windows;
    windows.reserve(kWindows);
    // Counts accepted windows, not attempts: when the loader returns nonzero the window is dropped
    // and another is drawn, so the list ends with exactly kWindows entries.
    while (static_cast<int>(windows.size()) < kWindows) {
        Window w;
        auto frame = movie::renderFrame(spec, {{3 + offset(rng), 3 + offset(rng), 1000}}, rng);
        std::copy(frame.begin(), frame.end(), w.value);
        localization::ObjectiveFunctionCalculationDataEntitySingleGaussian record;
        int bad = localization::loadObjectiveFunctionCalculationDataSingleGaussian(
            w.value, kSide, kSide, record, w.start);
        localization::unloadObjectiveFunctionCalculationDataSingleGaussian(record);
        if (bad == 0) windows.push_back(w);
    }
    return windows;
}

using Fitter = void (*)(const Window&, double* out);

// Fits one window with the engine's solver; out holds the loader's starting values first and the
// result afterwards. The load is part of the timed work here, while fitCeres copies starting
// values computed beforehand.
void fitOurs(const Window& w, double* out) {
    localization::ObjectiveFunctionCalculationDataEntitySingleGaussian record;
    double f[kValues], jac[6 * kValues];
    localization::loadObjectiveFunctionCalculationDataSingleGaussian(w.value, kSide, kSide, record,
                                                                     out);
    localization::nonLinearLeastSquareOptimizationSingleGaussian(out, f, jac, kPrecisions, kValues,
                                                                 6, record);
    localization::unloadObjectiveFunctionCalculationDataSingleGaussian(record);
}

// Ceres's stops are relative (to the cost, the parameter norm and the
// gradient's maximum), ours absolute: 1e-4 on the predicted drop of |f| is
// about 5e-6 of the cost of these windows, and 1e-4 on the step about 1e-6 of
// |x| (the amplitude dominates). A relative 1e-4 ends Ceres before the minimum
// on about one window in seven, so the agreement row also shows that case.
double ceresTolerance = 1e-6;

void fitCeres(const Window& w, double* out) {
    // Ceres refines out in place, so the starting values must be there before the solve. They come
    // from the same loader as ours, so both solvers begin at the same point.
    std::copy(w.start, w.start + 6, out);
    ceres::Problem::Options po;
    ceres::Problem problem(po);
    // The problem takes ownership of the cost function, and that of the functor, so neither is
    // deleted here. The null loss keeps plain least squares.
    problem.AddResidualBlock(
        new ceres::AutoDiffCostFunction<SpotCost, kValues, 6>(new SpotCost{w.value}), nullptr, out);
    ceres::Solver::Options o;
    o.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
    o.linear_solver_type = ceres::DENSE_QR;
    o.max_num_iterations = 100;
    o.function_tolerance = o.gradient_tolerance = o.parameter_tolerance = ceresTolerance;
    o.initial_trust_region_radius = 100.0;
    o.logging_type = ceres::SILENT;
    o.num_threads = 1;
    ceres::Solver::Summary summary;
    ceres::Solve(o, &problem, &summary);
}

// The calling thread's time so far waiting for a processor while ready to
// run, in ns; 0 where the kernel keeps no such count.
long long runQueueWait() {
    // The first number is time spent running, the second time spent waiting. The file describes
    // the calling thread, so a worker must read it itself, at both ends of its work.
    long long run = 0, wait = 0;
    if (std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
        if (std::fscanf(f, "%lld %lld", &run, &wait) != 2) wait = 0;
        std::fclose(f);
    }
    return wait;
}

struct Rate {
    double perSecond = 0;
    double waiting = 0;  // share of the threads' time spent waiting for a processor
};

// Fits every window on `threads` threads.
Rate rateOnce(Fitter fit, const std::vector<Window>& windows, std::vector<double>& results,
              int threads) {
    // Six slots per window are allocated and zeroed before the clock starts. Window k writes from
    // slot k * 6, so no two threads share a slot.
    results.assign(windows.size() * 6, 0.0);
    std::atomic<std::size_t> next{0};
    std::atomic<long long> waited{0};
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            const long long before = runQueueWait();
            // Workers claim blocks of 256 windows from the shared counter until it passes the end,
            // which evens out fits of unequal length. 100000 windows make 391 blocks; the last
            // starts at 99840 and std::min cuts it to 160.
            for (std::size_t i = 0; (i = next.fetch_add(256)) < windows.size();)
                for (std::size_t k = i; k < std::min(i + 256, windows.size()); ++k)
                    fit(windows[k], &results[k * 6]);
            waited += runQueueWait() - before;
        });
    // The join comes before the clock and the waiting sum are read, so the time covers the slowest
    // worker and the sum is complete.
    for (auto& p : pool) p.join();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Nanoseconds waited become a share of the threads' combined time: 1.6e9 ns over 8 threads in
    // a 2 s run is 1.6 / 16 = 0.1.
    return {windows.size() / s, waited.load() * 1e-9 / (threads * s)};
}

// The best of three runs: on a shared machine a run is only ever slowed.
Rate rate(Fitter fit, const std::vector<Window>& windows, std::vector<double>& results,
          int threads) {
    Rate best;
    for (int k = 0; k < 3; ++k) {
        const Rate r = rateOnce(fit, windows, results, threads);
        // The waiting share stays with the rate of the same run. The results vector, by contrast,
        // holds the fits of the last run.
        if (r.perSecond > best.perSecond) best = r;
    }
    return best;
}

struct EngineRun {
    // Stays at -1 unless the engine exits with status 0; main takes a rate not above 0 as a
    // failure.
    double framesPerSecond = -1;
    double busy = 0;  // processor time over threads x wall time
};

EngineRun engineRate(const std::string& program, const std::string& input, const std::string& out,
                     int threads, int frames) {
    // Empties the buffer before the fork, since the child would inherit a copy of pending output
    // and write it again when freopen flushes it.
    std::fflush(stdout);
    const std::string count = std::to_string(threads);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        // The child leaves through _exit so that the parent's exit handlers do not run in it. 126
        // means the output could not be redirected, 127 that the program could not be started.
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
        execl(program.c_str(), program.c_str(), input.c_str(), out.c_str(), "-numericalAperture",
              "1.4", "-dnmf", "-numThreads", count.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EngineRun run;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
    const double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                       1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    run.framesPerSecond = frames / s;
    // The maximum keeps the 0-thread run from dividing by zero. With 8 threads, 2 s of wall time
    // and 12 s of processor time, busy is 0.75.
    run.busy = cpu / (std::max(threads, 1) * s);
    return run;
}

// The table's text without its processing date, which differs between runs.
std::string tableWithoutDate(const std::string& path) {
    std::string text, line;
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return "";
    char chunk[4096];
    while (std::fgets(chunk, sizeof chunk, f)) {
        line += chunk;
        // A line longer than the buffer arrives in pieces, which are gathered until a newline or
        // the end of the file, so the date test sees whole lines from their start.
        if (line.back() != '\n' && !std::feof(f)) continue;
        if (line.rfind("#PROCESSING_DATE ", 0) != 0) text += line;
        line.clear();
    }
    std::fclose(f);
    return text;
}

void row(const std::string& name, double ours, double reference, double ratio, int decimals) {
    std::printf("%-44s %12.*f %12.*f %8.2f\n", name.c_str(), decimals, ours, decimals, reference,
                ratio);
}

}  // namespace

int main(int, char** argv) {
    // As in the engine: no OpenBLAS threads of its own beside the fitting's.
    ct_numerics_without_kernel_threads(argv);
    const std::string stage = ct_bench::require_stage("localization_bench", {"DorvinLocalization"});
    if (stage.empty()) return 1;
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Thread counts the scaling is shown at: 4, 8 and all cores.
    std::vector<int> counts;
    // Drops counts above the number of cores and repeats: 16 cores give 4, 8, 16 and 6 cores give
    // 4, 6. The full core count comes last, which the back() calls below rely on.
    for (int n : {4, 8, cores})
        if (n > 1 && n <= cores && std::find(counts.begin(), counts.end(), n) == counts.end())
            counts.push_back(n);
    localization::setReleaseSolverBuffers(false);
    const auto windows = makeWindows();
    std::vector<double> ours1, oursN, ceres1, ceresN, scratch;
    const Rate o1 = rate(fitOurs, windows, ours1, 1);
    std::vector<Rate> oursAt;
    for (int n : counts) oursAt.push_back(rate(fitOurs, windows, n == cores ? oursN : scratch, n));
    const double oN = oursAt.back().perSecond;
    const double c1 = rate(fitCeres, windows, ceres1, 1).perSecond;
    const double cN = rate(fitCeres, windows, ceresN, cores).perSecond;
    std::vector<double> ceresLoose;
    // Changed only after both timed Ceres rates, because fitCeres reads this global. The run that
    // follows is made for its parameters alone, and its rate is dropped.
    ceresTolerance = 1e-4;
    rateOnce(fitCeres, windows, ceresLoose, cores);
    // Percentage of windows whose two centre coordinates, slots 2 and 3 of the six, both lie
    // within 1e-3 pixel of the reference. A NaN fails the comparison and counts as disagreement.
    auto agreeing = [&](const std::vector<double>& reference) {
        int agree = 0;
        for (std::size_t k = 0; k < windows.size(); ++k)
            agree += std::fabs(ours1[k * 6 + 2] - reference[k * 6 + 2]) <= 1e-3 &&
                     std::fabs(ours1[k * 6 + 3] - reference[k * 6 + 3]) <= 1e-3;
        return 100.0 * agree / windows.size();
    };
    auto printLoad = [cores] {
        double load[3] = {};
        if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
            if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
            std::fclose(f);
        }
        std::printf("load average %.2f %.2f %.2f on %d cores\n", load[0], load[1], load[2], cores);
    };
    const std::string of = " threads / (", times = " x 1 thread)";
    printLoad();
    std::printf("%-44s %12s %12s %8s\n", "row", "ours", "reference", "ratio");
    row("7x7 fits/s, 1 thread (Ceres)", o1.perSecond, c1, o1.perSecond / c1, 0);
    row("7x7 fits/s, " + std::to_string(cores) + " threads (Ceres)", oN, cN, oN / cN, 0);
    // Scaling: the rate on n threads over n times the one-thread rate,
    // against the target 0.7; beside it the share of the threads' time spent
    // ready but waiting for a processor, which other work on the machine
    // takes from them.
    for (std::size_t k = 0; k < counts.size(); ++k) {
        const std::string n = std::to_string(counts[k]);
        // At 100000 fits/s on one thread and 640000 on eight, e is 640000 / 800000 = 0.8, and the
        // row's ratio to the target is 1.14.
        const double e = oursAt[k].perSecond / (counts[k] * o1.perSecond);
        row("fit scaling, " + n + of + n + times, e, 0.7, e / 0.7, 2);
        ct_bench::verdict(("fit scaling, " + n + " threads").c_str(), e, ">=", 0.7,
                          (n + " times the one-thread rate").c_str());
        std::printf("%-44s %11.1f%%\n",
                    ("  time waiting for a processor, " + n + " threads").c_str(),
                    100.0 * oursAt[k].waiting);
    }
    row("7x7 fits/s, all cores (anchor, 15 threads)", oN, 2e6, oN / 2e6, 0);
    std::printf("%-44s %11.2f%% %11.2f%%\n", "centres within 1e-3 px of Ceres (rel. 1e-6)",
                agreeing(ceres1), 99.0);
    std::printf("%-44s %11.2f%% %11.2f%%\n", "same, Ceres stopping at relative 1e-4",
                agreeing(ceresLoose), 99.0);

    std::string folder_path = ct_bench::temp_path("locbenchXXXXXX");

    char* folder = folder_path.data();
    if (!mkdtemp(folder)) return 1;
    const std::string input = std::string(folder) + "/movie.dv";
    auto table = [&](int threads) {
        return std::string(folder) + "/t" + std::to_string(threads) + ".txt";
    };
    movie::Spec spec;
    spec.columns = spec.rows = 256;
    std::mt19937_64 rng(3);
    std::vector<std::vector<float>> frames;
    const int count = 1000;
    for (int t = 0; t < count; ++t)
        frames.push_back(movie::renderFrame(spec, movie::gridSpots(spec, 20, 12, 1000, rng), rng));
    bool ok = movie::write(input, spec, frames);
    frames.clear();
    const std::string program = stage + "/bin/x86_64/DorvinLocalization";
    // A failure sticks: once writing the movie or an engine run has failed, later calls start no
    // process and return the default rate of -1.
    auto engine = [&](int threads) {
        EngineRun run;
        if (ok) run = engineRate(program, input, table(threads), threads, count);
        ok = ok && run.framesPerSecond > 0;
        return run;
    };
    const EngineRun f0 = engine(0), f1 = engine(1);
    std::vector<EngineRun> fAt;
    for (int n : counts) fAt.push_back(engine(n));
    printLoad();
    if (!ok) std::printf("DorvinLocalization failed on the movie\n");
    std::printf("%-44s %12.1f %12s %8s\n", "DorvinLocalization 256x256 frames/s, 0 threads",
                f0.framesPerSecond, "-", "-");
    row("DorvinLocalization frames/s, 1 thread (vs 0)", f1.framesPerSecond, f0.framesPerSecond,
        f1.framesPerSecond / f0.framesPerSecond, 1);
    row("DorvinLocalization frames/s, " + std::to_string(cores) + " threads (vs 0)",
        fAt.back().framesPerSecond, f0.framesPerSecond,
        fAt.back().framesPerSecond / f0.framesPerSecond, 1);
    // Beside the scaling, the processor time the run got over its threads
    // times its wall time: 1 when every thread ran all along.
    for (std::size_t k = 0; k < counts.size(); ++k) {
        const std::string n = std::to_string(counts[k]);
        const double e = fAt[k].framesPerSecond / (counts[k] * f1.framesPerSecond);
        row("engine scaling, " + n + of + n + times, e, 0.7, e / 0.7, 2);
        ct_bench::verdict(("engine scaling, " + n + " threads").c_str(), e, ">=", 0.7,
                          (n + " times the one-thread rate").c_str());
        std::printf("%-44s %12.2f\n", ("  processor time / (threads x wall), " + n).c_str(),
                    fAt[k].busy);
    }
    // The table is the same at any thread count.
    const std::string one = ok ? tableWithoutDate(table(1)) : "";
    bool same = !one.empty() && one == tableWithoutDate(table(0));
    for (int n : counts) same = same && one == tableWithoutDate(table(n));
    std::printf("%-44s %12s\n", "tables at 0, 1 and more threads", same ? "identical" : "DIFFER");
    unlink(input.c_str());
    for (int n : {0, 1}) unlink(table(n).c_str());
    for (int n : counts) unlink(table(n).c_str());
    rmdir(folder);
    // From here the exit status reflects the comparison of the tables; a missed speed or agreement
    // target does not change it.
    return same ? 0 : 1;
}
