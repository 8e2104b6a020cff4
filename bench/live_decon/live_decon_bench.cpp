// Live deconvolution of one camera frame (iDeconvolveFrame2D) at 512², 1024²
// and 2048² against a plain FFTW loop doing the same work: the frame to
// floats less its minimum, r2c, the radial filter per coefficient, c2r,
// scale, minimum back, clamp to 16 bits (plans made once, FFTW_MEASURE, one
// thread). Prints ms per frame beside a 100 fps camera's 10 ms.
//
// Usage: live_decon_bench [frames]

#include <fftw3.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ct_bench/scratch.hpp"
#include "ct_bench/timing.hpp"
#include "frame_decon.hpp"
#include "postprocess/postprocess.h"

namespace {

// For three frame sizes, main builds a synthetic frame, runs it through the engine and through
// Reference, then compares both the times and the resulting pixels. CT_BASE has to point at the
// tree from make_base before the first engine call, because the lens number here must equal the id
// written into that tree's lens table. Both sides overwrite the frame they are given, so every
// timed run first copies the untouched raw frame back, and that copy counts in both times.
constexpr int kLens = 10140;
constexpr float kSpacing = 0.0645f, kEmission = 525.0f;

std::vector<uint16_t> frame_of(int n) {
    std::mt19937 rng(11);
    std::poisson_distribution<int> noise(100);
    std::vector<uint16_t> f(size_t(n) * n);
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            int v = noise(rng);
            // Isolated bright pixels form a grid: the first is at x 7, y 5, the next at x 48, y 5
            // and x 7, y 42. Background plus 3000 stays far below 65535, so the narrowing cast
            // keeps the value.
            if (x % 41 == 7 && y % 37 == 5) v += 3000;
            f[size_t(y) * n + x] = uint16_t(v);
        }
    return f;
}

// The reference: FFTW with the engine's radial table per coefficient.
struct Reference {
    int n;
    std::vector<float> gains;
    // Owned by this struct together with the two plans. It holds the pixels and, after the forward
    // transform, the spectrum in the same memory, so run must refill it for each frame.
    float* plane;
    fftwf_plan forward, inverse;

    explicit Reference(int size) : n(size) {
        frame_decon::FrameOptics o;
        o.work_x = o.work_y = n;
        o.dx = o.dy = kSpacing;
        o.na = 1.4f;
        o.rfi = 1.515f;
        o.wavelength_nm = kEmission;
        const std::vector<float> table = frame_decon::frame_filter(o);
        const double bins = frame_decon::bins_per_frequency(o, int(table.size()));
        const int cols = n / 2 + 1;
        const double step = 1.0 / (n * double(kSpacing));
        // Coefficients whose frequency lies past the end of the table keep this gain of 1 and pass
        // unchanged.
        gains.assign(size_t(cols) * n, 1.0f);
        for (int ky = 0; ky < n; ky++) {
            // The upper half of the rows holds negative frequencies, folded here to their
            // magnitude: with n = 512, row 511 counts as 1 step and row 256 as 256 steps.
            const double fy = (ky < n / 2 ? ky : n - ky) * step;
            for (int kx = 0; kx < cols; kx++) {
                const int i = int(std::hypot(kx * step, fy) * bins + 0.5);
                if (i < int(table.size())) gains[size_t(ky) * cols + kx] = table[size_t(i)];
            }
        }
        // An in-place real transform needs n / 2 + 1 complex values per row, which is n + 2
        // floats. For n = 512 that is 257 complex values in 514 floats, the last two being padding
        // that the pixel loops skip. The match relies on n being even.
        plane = fftwf_alloc_real(size_t(n) * (n + 2));
        auto* spec = reinterpret_cast<fftwf_complex*>(plane);
        int embed[2] = {n, n + 2};
        int dims[2] = {n, n};
        int cembed[2] = {n, n / 2 + 1};
        // Planning with FFTW_MEASURE overwrites the arrays, so both plans are made before plane
        // holds a frame.
        forward = fftwf_plan_many_dft_r2c(2, dims, 1, plane, embed, 1, 0, spec, cembed, 1, 0,
                                          FFTW_MEASURE);
        inverse = fftwf_plan_many_dft_c2r(2, dims, 1, spec, cembed, 1, 0, plane, embed, 1, 0,
                                          FFTW_MEASURE);
    }
    ~Reference() {
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(inverse);
        fftwf_free(plane);
    }

    void run(uint16_t* f) {
        const int lda = n + 2, cols = n / 2 + 1;
        float low = FLT_MAX;
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++) {
                plane[size_t(y) * lda + x] = f[size_t(y) * n + x];
                low = std::min(low, plane[size_t(y) * lda + x]);
            }
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++) plane[size_t(y) * lda + x] -= low;
        fftwf_execute(forward);
        for (int ky = 0; ky < n; ky++)
            for (int kx = 0; kx < cols; kx++) {
                const float g = gains[size_t(ky) * cols + kx];
                // Real and imaginary parts are neighbouring floats, and scaling both by one real
                // gain leaves the phase alone.
                plane[size_t(ky) * lda + 2 * kx] *= g;
                plane[size_t(ky) * lda + 2 * kx + 1] *= g;
            }
        fftwf_execute(inverse);
        // FFTW does not normalize: a forward and inverse pair multiplies the data by n * n.
        const float norm = 1.0f / (float(n) * float(n));
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++) {
                float v = plane[size_t(y) * lda + x] * norm + low;
                // Written as a negated test so that NaN becomes 0 as well as negative values. The
                // next line rounds to nearest and saturates: 99.6 gives 100, and 65534.5 or more
                // gives 65535.
                if (!(v >= 0)) v = 0;
                f[size_t(y) * n + x] = v + 0.5f >= 65535.0f ? 65535 : uint16_t(v + 0.5f);
            }
    }
};

// An install base with one lens: 100X oil, NA 1.4.
std::string make_base() {
    std::string tmpl_path = ct_bench::temp_path("live_decon.XXXXXX");
    char* tmpl = tmpl_path.data();
    // mkdtemp fills in the template in place and returns a pointer into tmpl_path, so the function
    // returns a std::string copy. An empty string means failure.
    const char* dir = mkdtemp(tmpl);
    if (!dir) return "";
    std::filesystem::create_directories(std::string(dir) + "/config");
    // The stream is a temporary, so the table is flushed and closed at the end of this statement,
    // before the engine can look for it.
    std::ofstream(std::string(dir) + "/config/lvlenses.tab")
        << "id=10140\nname=Bench 100X Oil\ntype=oil\nmagn=100\nna=1.4\nfl=1.8\nwd=0.13\n";
    return dir;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to one run.
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const std::string base = make_base();
    if (base.empty()) {
        std::perror("live_decon_bench: mkdtemp");
        return 1;
    }
    setenv("CT_BASE", base.c_str(), 1);
    std::printf("%-10s %14s %14s %8s %12s\n", "frame", "ours ms", "fftw ms", "ratio", "of 10 ms");
    int failures = 0;
    for (int n : {512, 1024, 2048}) {
        const std::vector<uint16_t> raw = frame_of(n);
        std::vector<uint16_t> f = raw;
        float mn, mx, mean;
        // The first frame builds the engine's tables and FFT set-up.
        if (iDeconvolveFrame2D(f.data(), n, n, kSpacing, kSpacing, kLens, 0, kEmission, &mn, &mx,
                               &mean) != 0) {
            std::fprintf(stderr, "live_decon_bench: %d x %d frame failed\n", n, n);
            failures++;
            continue;
        }
        const double ours = ct_bench::best_of(frames, [&] {
            f = raw;
            iDeconvolveFrame2D(f.data(), n, n, kSpacing, kSpacing, kLens, 0, kEmission, &mn, &mx,
                               &mean);
        });
        Reference ref(n);
        std::vector<uint16_t> g = raw;
        const double theirs = ct_bench::best_of(
            frames,
            [&] {
                g = raw;
                ref.run(g.data());
            },
            true);
        int worst = 0;
        // The pixels are promoted to int before subtraction, so a negative difference does not
        // wrap. A difference of one count is tolerated below.
        for (size_t i = 0; i < f.size(); i++) worst = std::max(worst, std::abs(f[i] - g[i]));
        const double ratio = ours / theirs;
        std::printf("%4d x %-4d %14.3f %14.3f %7.2fx %11.2fx%s\n", n, n, ours * 1e3, theirs * 1e3,
                    ratio, ours * 1e3 / 10.0, ratio <= 1.5 ? "" : "  (above 1.5x)");
        if (worst > 1) std::printf("  results differ by up to %d counts\n", worst);
        ct_bench::verdict((std::to_string(n) + "^2 frame time").c_str(), ratio, "<=", 1.5,
                          "the plain FFTW loop");
    }
    std::filesystem::remove_all(base);
    // Only a frame the engine rejects adds to failures; a high ratio or differing pixels do not
    // change that counter.
    return failures ? 1 : 0;
}
