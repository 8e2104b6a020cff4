// One deconvolution iteration of the engine (filt3d with the resampled OTF at
// Z padding 128, the ratio update, the copy into the estimate) against a
// plain Richardson-Lucy iteration on FFTW (in-place r2c/c2r 3D, FFTW_MEASURE)
// on a 256 x 256 x 64 float volume, at 1 thread and at one per core. Each
// side runs in its own child process so that its peak RSS growth is its own.
//
// Usage: decon_bench [runs]   (child mode: decon_bench --side ours|rl T runs)

#include <fftw3.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ct_bench/timing.hpp"
#include "velquor/decon_engine.hpp"

namespace {

// Times two deconvolution loops on the same synthetic volume and prints their ratio. Without
// --side, main acts as the parent: for each thread count it has measure start this same executable
// once per side and parse the single result line the child prints. With --side, main runs run_ours
// or run_rl and reports seconds, peak memory growth and engine_digest. Both sides take their input
// from fill_measurement and their transfer function from otf_value, so they work on equal data
// although they share no memory.
constexpr int kNx = 256, kNy = 256, kNz = 64, kPadding = 128;
constexpr double kSigmaR = 0.08, kSigmaZ = 0.1;  // OTF Gaussian widths, cycles per pixel

// Reads the process's high-water mark of resident memory, which does not drop when buffers are
// freed, so it can be read after a side has returned and released its volumes. The result is 0 if
// the file cannot be opened or has no VmHWM line.
long peak_rss_kb() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atol(line + 6);
    std::fclose(f);
    return kb;
}

// A positive test volume: noise on a smooth background with bright spots.
void fill_measurement(float* v, std::size_t stride_row) {
    // The fixed seed gives separate child processes the same noise. Draws follow the x, y, z loop
    // order, so a voxel's value does not depend on stride_row.
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> noise(0.0f, 20.0f);
    for (int z = 0; z < kNz; ++z)
        for (int y = 0; y < kNy; ++y)
            for (int x = 0; x < kNx; ++x) {
                float value = 100.0f + noise(rng);
                // Spots sit at x = 5, 42, 79 and so on, y = 3, 32, 61 and so on, z = 4, 15, 26 and
                // so on. The background stays between 100 and 120, so the volume has no zero or
                // negative voxel.
                if ((x % 37 == 5) && (y % 29 == 3) && (z % 11 == 4)) value += 5000.0f;
                v[(std::size_t(z) * kNy + y) * stride_row + x] = value;
            }
}

// Frequencies are in cycles per pixel. The value is 1 at zero frequency, which keeps the volume's
// mean, and falls to exp(-0.5), about 0.61, at fr = kSigmaR with fz = 0.
double otf_value(double fr, double fz) {
    return std::exp(-fr * fr / (2 * kSigmaR * kSigmaR) - fz * fz / (2 * kSigmaZ * kSigmaZ));
}

// FNV-1a of the bytes, to compare the engine's results across thread counts.
unsigned long long digest(const float* v, std::size_t n) {
    // Bytes are hashed rather than values, so results that differ only in rounding, or in the sign
    // of a zero, count as different.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(v);
    unsigned long long h = 1469598103934665603ull;
    for (std::size_t i = 0; i < n * sizeof(float); ++i) h = (h ^ b[i]) * 1099511628211ull;
    return h;
}

// Set by run_ours only; a child running the other side prints it as 0.
unsigned long long engine_digest = 0;

// Returns the best time of one iteration in seconds, or -1 when an allocation fails, which main
// turns into exit status 1.
double run_ours(int threads, int runs) {
    omp_set_num_threads(threads);
    velquor::DeconOptions options;
    options.nx = kNx;
    options.ny = kNy;
    options.nz = kNz;
    options.dx = options.dy = 0.1f;
    options.dz = 0.2f;
    velquor::derive_filter_parameters(options);

    // An OTF file section: Kz axial samples (upper half negative), Ro radial.
    const int kz = 64, ro = 256;
    // The steps are chosen so that both axes end at 0.5 cycles per pixel: radial index 255 gives
    // 255 / 510, and axial index 32 gives 32 / 64.
    const float dkz = 1.0f / (0.2f * kz), dkr = 1.0f / (0.1f * 2 * (ro - 1));
    std::vector<float> section(std::size_t(kz) * ro);
    for (int ir = 0; ir < ro; ++ir)
        for (int i = 0; i < kz; ++i) {
            // Folds the upper half onto negative frequencies, whose magnitude is all the Gaussian
            // needs: i = 40 gives k = 24.
            int k = i <= kz / 2 ? i : kz - i;
            // The axial index runs fastest. Multiplying by the pixel sizes 0.1 and 0.2 turns the
            // physical frequency back into the cycles per pixel that otf_value expects.
            section[std::size_t(ir) * kz + i] = float(otf_value(ir * dkr * 0.1, k * dkz * 0.2));
        }
    velquor::FilterTables tables;
    if (!tables.allocate(kPadding, kz, ro)) return -1;
    velquor::build_filter_tables(options, tables);
    velquor::resample_otf(options, tables, section.data(), dkz, dkr, 1.0f);

    velquor::DeconVolumes volumes;
    if (!velquor::DeconVolumes::allocate_one(volumes.work, kNx, kNy, kNz) ||
        !velquor::DeconVolumes::allocate_one(volumes.observed, kNx, kNy, kNz) ||
        !velquor::DeconVolumes::allocate_one(volumes.estimate, kNx, kNy, kNz))
        return -1;
    const std::size_t n = std::size_t(kNx) * kNy * kNz;
    fill_measurement(volumes.observed.get(), kNx);
    std::memcpy(volumes.estimate.get(), volumes.observed.get(), n * sizeof(float));

    // The loop body starts from W = E (the previous iteration's copy).
    std::memcpy(volumes.work.get(), volumes.estimate.get(), n * sizeof(float));
    // Each pass expects w to equal the estimate on entry. It filters w in place, lets
    // update_estimate combine it with the observed volume and the old estimate, then copies w
    // back, which restores that condition for the next pass.
    auto iteration = [&] {
        float* w = volumes.work.get();
        velquor::filt3d(options, w, kNx, kNy, kNz, tables.otf.get(), tables.otf_step, kPadding, ro,
                        0, nullptr, nullptr, nullptr, 1, "iterating");
        velquor::update_estimate(2, 1.0f, w, volumes.observed.get(), volumes.estimate.get(), n, 0,
                                 1, 0.0f);
        std::memcpy(volumes.estimate.get(), w, n * sizeof(float));
    };
    double best = ct_bench::best_of(runs, iteration, true);
    // Taken before the optional part timings below, which go on working on the same volumes. The
    // digests of two thread counts are comparable because both children get the same number of
    // runs.
    engine_digest = digest(volumes.estimate.get(), n);
    if (std::getenv("DECON_BENCH_PARTS")) {
        float* w = volumes.work.get();
        double filter = ct_bench::best_of(runs, [&] {
            velquor::filt3d(options, w, kNx, kNy, kNz, tables.otf.get(), tables.otf_step, kPadding,
                            ro, 0, nullptr, nullptr, nullptr, 1, "iterating");
        });
        double update = ct_bench::best_of(runs, [&] {
            velquor::update_estimate(2, 1.0f, w, volumes.observed.get(), volumes.estimate.get(), n,
                                     0, 1, 0.0f);
        });
        // Goes to stderr because the parent reads the child's stdout through the pipe; the user
        // still sees it there.
        std::fprintf(stderr, "threads %d: filt3d %.2f ms, update %.2f ms\n", threads, filter * 1e3,
                     update * 1e3);
    }
    return best;
}

// Textbook update: blur the estimate, divide the observed volume by it, blur that ratio with the
// conjugate OTF, and multiply the estimate by the result.
double run_rl(int threads, int runs) {
    fftwf_init_threads();
    // Applies only to plans made afterwards, so it must come before the two plan calls.
    fftwf_plan_with_nthreads(threads);
    omp_set_num_threads(threads);
    const int cx = kNx / 2 + 1;
    // An in-place real transform needs room for nx / 2 + 1 complex values per row: 129 complex, or
    // 258 floats for 256 voxels. The last two floats of each row are padding and carry no voxel.
    const std::size_t padded_row = std::size_t(2 * cx);
    const std::size_t n = std::size_t(kNx) * kNy * kNz;
    const std::size_t spectrum = std::size_t(cx) * kNy * kNz;

    float* buffer = fftwf_alloc_real(padded_row * kNy * kNz);
    std::vector<float> observed(n), estimate(n);
    std::vector<float> otf(spectrum);  // real, symmetric OTF on the half spectrum
    fftwf_complex* c = reinterpret_cast<fftwf_complex*>(buffer);
    // FFTW_MEASURE overwrites the buffer while planning, so both plans are made before any data
    // goes in. The dimensions are given slowest first, hence z, y, x.
    fftwf_plan forward = fftwf_plan_dft_r2c_3d(kNz, kNy, kNx, buffer, c, FFTW_MEASURE);
    fftwf_plan backward = fftwf_plan_dft_c2r_3d(kNz, kNy, kNx, c, buffer, FFTW_MEASURE);

    for (int z = 0; z < kNz; ++z)
        for (int y = 0; y < kNy; ++y)
            for (int x = 0; x < cx; ++x) {
                // The y and z indices above the middle stand for negative frequencies and are
                // folded: y = 200 gives 56 / 256. The x axis needs no folding, since the half
                // spectrum stops at kNx / 2.
                double fx = double(x) / kNx, fy = double(y < kNy / 2 ? y : kNy - y) / kNy;
                double fz = double(z < kNz / 2 ? z : kNz - z) / kNz;
                // FFTW's transforms are unnormalised, and a forward and backward pair scales by n.
                // Dividing the OTF by n here corrects that in both filter passes without a
                // separate scaling loop.
                otf[(std::size_t(z) * kNy + y) * cx + x] =
                    float(otf_value(std::sqrt(fx * fx + fy * fy), fz) / double(n));
            }
    fill_measurement(observed.data(), kNx);
    estimate = observed;

    auto to_buffer = [&](const float* src) {
#pragma omp parallel for schedule(static)
        // Copies row by row because the source rows are 256 floats apart and the buffer rows 258.
        for (int r = 0; r < kNy * kNz; ++r)
            std::memcpy(buffer + std::size_t(r) * padded_row, src + std::size_t(r) * kNx,
                        kNx * sizeof(float));
    };
    auto multiply = [&](bool conjugate) {
        (void)conjugate;  // the OTF is real: H and conj(H) are the same factor
#pragma omp parallel for schedule(static)
        for (std::size_t i = 0; i < spectrum; ++i) {
            c[i][0] *= otf[i];
            c[i][1] *= otf[i];
        }
    };
    std::vector<float> ratio(n);
    auto iteration = [&] {
        // The buffer is refilled before each forward transform, since the backward one has left
        // the previous result in it.
        to_buffer(estimate.data());
        fftwf_execute(forward);
        multiply(false);
        fftwf_execute(backward);
#pragma omp parallel for schedule(static)
        for (int r = 0; r < kNy * kNz; ++r)
            for (int x = 0; x < kNx; ++x) {
                std::size_t i = std::size_t(r) * kNx + x;
                float blurred = buffer[std::size_t(r) * padded_row + x];
                // A blurred value near zero or negative would make the quotient huge or flip its
                // sign, so such voxels contribute 0.
                ratio[i] = blurred > 1e-6f ? observed[i] / blurred : 0.0f;
            }
        to_buffer(ratio.data());
        fftwf_execute(forward);
        multiply(true);
        fftwf_execute(backward);
#pragma omp parallel for schedule(static)
        for (int r = 0; r < kNy * kNz; ++r)
            for (int x = 0; x < kNx; ++x)
                estimate[std::size_t(r) * kNx + x] *= buffer[std::size_t(r) * padded_row + x];
    };
    double best = ct_bench::best_of(runs, iteration, true);
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(backward);
    fftwf_free(buffer);
    return best;
}

// Runs one side in a child process; returns seconds and the RSS growth.
bool measure(const char* self, const char* side, int threads, int runs, double& seconds,
             double& bytes_per_voxel, unsigned long long& result_digest) {
    std::string command = std::string(self) + " --side " + side + " " + std::to_string(threads) +
                          " " + std::to_string(runs);
    FILE* child = popen(command.c_str(), "r");
    if (!child) return false;
    long growth_kb = 0;
    int got = 0;
    char line[512];
    // Lines of another form are skipped, and if several match, the last one counts.
    while (std::fgets(line, sizeof line, child))
        if (std::sscanf(line, "result %lf %ld %llx", &seconds, &growth_kb, &result_digest) == 3)
            got = 2;
    int rc = pclose(child);
    // A result line alone is not enough: the child must also have exited with status 0.
    if (got != 2 || rc != 0) return false;
    // The volume has 4194304 voxels, so a growth of 65536 kB comes to 16 bytes per voxel.
    bytes_per_voxel = double(growth_kb) * 1024.0 / (double(kNx) * kNy * kNz);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--side") == 0) {
        const int threads = std::atoi(argv[3]), runs = std::atoi(argv[4]);
        // Read before the side allocates anything, so that program start-up is not charged to it.
        long before = peak_rss_kb();
        double seconds =
            std::strcmp(argv[2], "ours") == 0 ? run_ours(threads, runs) : run_rl(threads, runs);
        if (seconds < 0) return 1;
        std::printf("result %.9f %ld %llx\n", seconds, peak_rss_kb() - before, engine_digest);
        return 0;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char self[4096];
    // readlink adds no terminating zero; one byte is kept free for the one written below.
    ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) return 1;
    self[len] = 0;

    const int cores = int(sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("One iteration on %d x %d x %d floats (Z padding %d), best of %d\n", kNx, kNy, kNz,
                kPadding, runs);
    std::printf("%8s  %12s  %12s  %8s  %14s  %14s\n", "threads", "engine ms", "RL/FFTW ms", "ratio",
                "engine B/voxel", "RL B/voxel");
    unsigned long long digests[2] = {0, 0};
    int pass = 0;
    // On a single-core machine both passes use 1 thread, and the digests then compare two equal
    // runs.
    for (int threads : {1, cores}) {
        double ours = 0, rl = 0, ours_mem = 0, rl_mem = 0;
        unsigned long long rl_digest = 0;
        // Only the engine's call advances pass, so digests holds one entry per thread count.
        if (!measure(self, "ours", threads, runs, ours, ours_mem, digests[pass++]) ||
            !measure(self, "rl", threads, runs, rl, rl_mem, rl_digest)) {
            std::fprintf(stderr, "decon_bench: a side failed at %d threads\n", threads);
            return 1;
        }
        std::printf("%8d  %12.2f  %12.2f  %8.2f  %14.1f  %14.1f\n", threads, ours * 1e3, rl * 1e3,
                    ours / rl, ours_mem, rl_mem);
        if (threads == cores)
            std::printf("target at %d threads: engine <= 1.5 x RL: %s\n", threads,
                        ours <= 1.5 * rl ? "met" : "NOT met");
    }
    std::printf("engine results at 1 and %d threads: %s\n", cores,
                digests[0] == digests[1] ? "identical" : "DIFFERENT");
    // The status tells whether both sides ran; a missed target or differing digests only show in
    // the printed text.
    return 0;
}
