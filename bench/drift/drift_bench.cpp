// DorvinDriftCorrection against a straight in-process reference of the same
// rendering, FFTW r2c/c2r correlation and centre of mass.
#include <fcntl.h>
#include <fftw3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ct_bench/scratch.hpp"
#include "ct_bench/stage.hpp"
#include "ct_bench/timing.hpp"
#include "localization/table.hpp"

namespace {

using ct_bench::Clock;
using ct_bench::seconds_since;

// 3000 frames of 0.05 s make 150 s, so a window lasts 7.5 s or 150 frames. The field is 256 x 100
// nm = 25600 nm wide, which gives a rendered image of 2560 pixels at 10 nm.
constexpr int kFrames = 3000, kSites = 2000, kPixels = 256, kWindows = 20;
constexpr double kPeriod = 0.05, kCameraPixel = 100.0, kPixel = 10.0;

void generate(const std::string& path) {
    std::mt19937_64 rng(2024);
    // Sites keep at least 1500 nm from the borders of the field. The drift of at most 60 nm and
    // the 400 nm kernel radius therefore do not carry them over an edge.
    std::uniform_real_distribution<double> where(1500, 24100), chance(0, 1);
    std::normal_distribution<double> noise(0, 10);
    std::vector<std::pair<double, double>> sites(kSites);
    for (auto& s : sites) s = {where(rng), where(rng)};
    // Each site shows up in a frame with probability 10^6 / (2000 x 3000) = 1/6, so the table has
    // about 10^6 rows, not an exact number. The reserve leaves 10 percent of room.
    const double total = kFrames * kPeriod, rate = 1e6 / (double(kSites) * kFrames);
    std::vector<localization::TableRow> rows;
    rows.reserve(1100000);
    for (int f = 0; f < kFrames; ++f) {
        const double t = f * kPeriod, u = t / total;
        for (const auto& s : sites) {
            if (chance(rng) >= rate) continue;
            localization::TableRow r;
            r.startFrame = f;
            r.timeStamp = t;
            // The drift is quadratic in y and linear in x, both starting from zero: halfway
            // through, u = 0.5 gives -10 nm and +30 nm. The noise has the same 10 nm spread that
            // the rows state as their precision. Rows are made frame by frame, so they come out
            // sorted by time, as the window search in runReference requires.
            r.y = s.first - 40 * u * u + noise(rng);
            r.x = s.second + 60 * u + noise(rng);
            r.yPrecision = r.xPrecision = 10;
            r.photons = 1500;
            r.backgroundPhotons = 30;
            rows.push_back(r);
        }
    }
    localization::TableHeader h;
    h.image = "generated.dv";
    h.wavelength = 660;
    h.pixelSizeX = h.pixelSizeY = 0.1;
    h.nPixelsX = h.nPixelsY = kPixels;
    h.regionXEnd = h.regionYEnd = kPixels - 1;
    std::FILE* f = std::fopen(path.c_str(), "w");
    localization::writeLocalizationTable(f, h, rows);
    std::fclose(f);
}

struct EngineTimes {
    double total = 0, windows = 0;
    bool ok = false;
};

// Runs the engine; the window loop lies between "Determining Drift..." and
// "Applying Drift Correction..." on its standard output.
EngineTimes runEngine(const std::string& stage, const std::string& in, const std::string& out) {
    EngineTimes t;
    int pipefd[2];
    // Returning here leaves ok false, which main reports as a failed engine.
    if (pipe(pipefd) != 0) return t;
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 1);
        close(pipefd[0]);
        const std::string e = stage + "/bin/x86_64/DorvinDriftCorrection";
        // The engine gets the same 7.5 s window length that runReference computes, so both sides
        // split the table alike.
        const std::string interval = std::to_string(kFrames * kPeriod / kWindows);
        execl(e.c_str(), e.c_str(), in.c_str(), out.c_str(), "-TimeInterval", interval.c_str(),
              static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit skips the flush of stdio buffers copied from the
        // parent, and status 127 makes ok false.
        _exit(127);
    }
    // The parent has to give up its own write end, or fgets would never see the end of the stream
    // after the child exits.
    close(pipefd[1]);
    std::FILE* p = fdopen(pipefd[0], "r");
    char line[512];
    Clock::time_point loop{};
    // Reading to the end also keeps the pipe from filling up and blocking the child. The marks are
    // timed on arrival, so the window time depends on the engine flushing these lines as it prints
    // them.
    while (std::fgets(line, sizeof line, p)) {
        if (std::string(line).rfind("Determining Drift", 0) == 0) loop = Clock::now();
        if (std::string(line).rfind("Applying Drift", 0) == 0)
            t.windows = std::chrono::duration<double>(Clock::now() - loop).count();
    }
    std::fclose(p);
    int status = 0;
    waitpid(pid, &status, 0);
    // The clock stops after the child has been reaped, so the total includes process start, table
    // reading and writing, and exit.
    t.total = seconds_since(start);
    t.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return t;
}

// The reference: the same work, written plainly.
struct Reference {
    // R is the kernel radius in image pixels: 400 nm / 10 nm = 40, so a kernel is 81 x 81. That is
    // four sigmas for the widest one. The struct owns the FFTW buffers and plans and frees them in
    // its destructor, so it must not be copied; runReference takes it by reference.
    int ny = 0, nx = 0, R = 0;
    std::vector<double> kernels;  // 100 kernels, sigma 1 .. 100 nm
    double* image = nullptr;
    fftw_complex *refSpec = nullptr, *curSpec = nullptr;
    fftw_plan forward = nullptr, backward = nullptr;

    Reference() {
        ny = nx = static_cast<int>(kPixels * kCameraPixel / kPixel);
        R = static_cast<int>(std::ceil(400 / kPixel));
        const int side = 2 * R + 1;
        kernels.resize(100 * side * side);
        for (int k = 0; k < 100; ++k) {
            const double sigma = k + 1;
            double sum = 0;
            double* kernel = kernels.data() + k * side * side;
            for (int i = -R; i <= R; ++i)
                for (int j = -R; j <= R; ++j)
                    sum += kernel[(i + R) * side + j + R] =
                        std::exp(-(i * i + j * j) * kPixel * kPixel / (2 * sigma * sigma));
            // Scaling each kernel to a sum of 1 gives every event the same total weight, whatever
            // its precision. A sharp event becomes a high peak, a vague one a low spread.
            for (int n = 0; n < side * side; ++n) kernel[n] /= sum;
        }
        image = fftw_alloc_real(size_t(ny) * nx);
        // A real transform stores nx / 2 + 1 columns, the others being complex conjugates: 1281 of
        // 2560 here.
        const size_t half = size_t(ny) * (nx / 2 + 1);
        refSpec = fftw_alloc_complex(half);
        curSpec = fftw_alloc_complex(half);
        // FFTW_MEASURE overwrites the arrays while it tries out plans, so planning has to come
        // before any rendering. Both plans are tied to image and curSpec.
        forward = fftw_plan_dft_r2c_2d(ny, nx, image, curSpec, FFTW_MEASURE);
        backward = fftw_plan_dft_c2r_2d(ny, nx, curSpec, image, FFTW_MEASURE);
    }
    ~Reference() {
        fftw_destroy_plan(forward);
        fftw_destroy_plan(backward);
        fftw_free(image);
        fftw_free(refSpec);
        fftw_free(curSpec);
    }

    void render(const std::vector<localization::TableRow>& rows, size_t from, size_t to) {
        std::fill(image, image + size_t(ny) * nx, 0.0);
        const int side = 2 * R + 1;
        for (size_t e = from; e < to; ++e) {
            const auto& r = rows[e];
            // Positions are in camera pixels, and the 10 is kCameraPixel / kPixel, so it must
            // follow if either constant changes. A y of 12.34 becomes 123.4 and rounds to row 123.
            const int row = static_cast<int>(std::floor(r.y * 10 + 0.5));
            const int col = static_cast<int>(std::floor(r.x * 10 + 0.5));
            if (row < 0 || row >= ny || col < 0 || col >= nx) continue;
            const double precision = std::max(r.yPrecision, r.xPrecision) * kCameraPixel;
            // The kernel index is sigma minus 1, so 10 nm picks index 9. Precisions under 5 nm are
            // drawn as 5 nm, and those above 100 nm use the last kernel.
            const int k = std::clamp(static_cast<int>(std::max(precision, 5.0) - 1), 0, 99);
            const double* kernel = kernels.data() + k * side * side;
            // The loop bounds cut the kernel at the image border instead of testing each pixel:
            // row 5 starts at dr = -5, not -40. src points at the kernel's middle column, so a
            // negative dc is a valid offset.
            for (int dr = std::max(-R, -row); dr <= std::min(R, ny - 1 - row); ++dr) {
                double* dst = image + size_t(row + dr) * nx;
                const double* src = kernel + (dr + R) * side + R;
                for (int dc = std::max(-R, -col); dc <= std::min(R, nx - 1 - col); ++dc)
                    dst[col + dc] += src[dc];
            }
        }
        const auto [lo, hi] = std::minmax_element(image, image + size_t(ny) * nx);
        // The factor of 320 with a cap of 255 saturates roughly the top fifth of the range, which
        // stops a few bright spots from dominating the correlation. The image must not be flat, as
        // the range is a divisor; a window here holds about 50000 events.
        const double low = *lo, scale = 320 / (*hi - low);
        for (size_t i = 0; i < size_t(ny) * nx; ++i)
            image[i] = std::min(255.0, std::floor((image[i] - low) * scale + 0.5));
    }

    // Row and column drift of the current image in image pixels.
    void correlate(int prevRow, int prevCol, double& rowDrift, double& colDrift) {
        // Expects a freshly rendered image and a filled refSpec. The correlation then overwrites
        // both image and curSpec, so the window has to be rendered again before another call. FFTW
        // leaves the result unscaled, which cancels in the division by s.
        fftw_execute(forward);
        const size_t half = size_t(ny) * (nx / 2 + 1);
        auto* a = reinterpret_cast<std::complex<double>*>(refSpec);
        auto* b = reinterpret_cast<std::complex<double>*>(curSpec);
        for (size_t i = 0; i < half; ++i) b[i] = a[i] * std::conj(b[i]);
        fftw_execute(backward);
        const int w = 100, h = w / 2, shiftRow = ny / 2 + 1, shiftCol = nx / 2 + 1;
        // The search box of 100 x 100 is centred near the peak expected from the previous window's
        // drift, so it follows a drift that grows over time.
        const int r0 = ny / 2 - h - prevRow, c0 = nx / 2 - h - prevCol;
        double s = 0, sr = 0, sc = 0;
        for (int r = 0; r < w; ++r) {
            // The second modulo brings negative lags back into range: with no previous drift, r =
            // 0 gives -51, which wraps to row 2509.
            const int row = ((r0 + r - shiftRow) % ny + ny) % ny;
            for (int c = 0; c < w; ++c) {
                const double v = image[size_t(row) * nx + ((c0 + c - shiftCol) % nx + nx) % nx];
                s += v;
                sr += (r + 0.5) * v;
                sc += (c + 0.5) * v;
            }
        }
        // The 1.5 undoes the extra 1 in shiftRow and the half pixel in r + 0.5. With no previous
        // drift, an image shifted by 3 rows peaks at lag -3, so r = 48, and -(48.5 - 50 - 1.5) =
        // 3.
        rowDrift = -(sr / s - h - prevRow - 1.5);
        colDrift = -(sc / s - h - prevCol - 1.5);
    }
};

struct ReferenceTimes {
    double total = 0, windows = 0;
};

ReferenceTimes runReference(Reference& ref, const std::string& in, const std::string& out) {
    ReferenceTimes t;
    const Clock::time_point start = Clock::now();
    localization::TableContents table;
    localization::readLocalizationTable(in, table);
    std::vector<localization::TableRow> rows;
    localization::rowsToPixels(table, rows);
    // Windows of equal length over the frames (one segment, no pauses).
    const double length = kFrames * kPeriod / kWindows;
    std::vector<size_t> bounds;
    for (int g = 0; g <= kWindows; ++g) {
        const double tA = g * length;
        bounds.push_back(
            static_cast<size_t>(std::lower_bound(rows.begin(), rows.end(), tA,
                                                 [](const localization::TableRow& r, double v) {
                                                     return r.timeStamp < v;
                                                 }) -
                                rows.begin()));
    }
    // Forces the last window to run to the end of the table, so rounding in the last bound cannot
    // drop rows.
    bounds.back() = rows.size();
    const Clock::time_point loop = Clock::now();
    ref.render(rows, bounds[0], bounds[1]);
    // Runs the forward plan on another output array, so the first window's spectrum survives in
    // refSpec. FFTW permits this for arrays of the same size and alignment, which its own
    // allocator provides. The first window is the origin, so its drift stays 0 and the loop starts
    // at 1.
    fftw_execute_dft_r2c(ref.forward, ref.image, ref.refSpec);
    std::vector<double> yDrift(kWindows, 0), xDrift(kWindows, 0);
    int prevRow = 0, prevCol = 0;
    for (int g = 1; g < kWindows; ++g) {
        ref.render(rows, bounds[g], bounds[g + 1]);
        double rd = 0, cd = 0;
        ref.correlate(prevRow, prevCol, rd, cd);
        yDrift[g] = rd * kPixel;
        xDrift[g] = cd * kPixel;
        prevRow = static_cast<int>(std::floor(rd));
        prevCol = static_cast<int>(std::floor(cd));
    }
    t.windows = seconds_since(loop);
    // Per-event drift from the nearest window, then the table in nm.
    for (auto& r : rows) {
        // Truncation picks the window that contains the event: 149.95 / 7.5 = 19.99 gives 19. The
        // min keeps a time at or past the end in the last window.
        const int g = std::min(kWindows - 1, static_cast<int>(r.timeStamp / length));
        r.y = r.y * kCameraPixel - yDrift[g];
        r.x = r.x * kCameraPixel - xDrift[g];
        r.yPrecision *= kCameraPixel;
        r.xPrecision *= kCameraPixel;
    }
    std::FILE* f = std::fopen(out.c_str(), "w");
    localization::rewriteLocalizationTable(f, table, {"DO_CENTER_OF_MASS_DRIFT_CORRECTION 1"},
                                           rows);
    std::fclose(f);
    t.total = seconds_since(start);
    return t;
}

}  // namespace

int main() {
    const std::string stage = ct_bench::require_stage("drift_bench", {"DorvinDriftCorrection"});
    if (stage.empty()) return 1;
    std::string folder_path = ct_bench::temp_path("driftbenchXXXXXX");
    char* folder = folder_path.data();
    if (!mkdtemp(folder)) return 1;
    const std::string dir = folder, in = dir + "/table.txt";
    std::printf("generating 10^6 localizations ...\n");
    std::fflush(stdout);
    generate(in);
    // Planning is timed separately and reported beside the result, so its cost does not count in
    // the reference's total.
    const Clock::time_point planning = Clock::now();
    Reference ref;
    const double planSeconds = seconds_since(planning);

    const EngineTimes engine = runEngine(stage, in, dir + "/engine.txt");
    const ReferenceTimes reference = runReference(ref, in, dir + "/reference.txt");
    // Cleaning up before the check on the engine means that a failed run leaves no files either.
    // rmdir needs the folder to be empty, so it comes last.
    std::remove(in.c_str());
    std::remove((dir + "/engine.txt").c_str());
    std::remove((dir + "/reference.txt").c_str());
    rmdir(folder);
    if (!engine.ok) {
        std::fprintf(stderr, "drift_bench: DorvinDriftCorrection failed\n");
        return 1;
    }
    std::printf("\n%-40s %10s %12s\n", "2560 x 2560, 20 windows, centre of mass", "total s",
                "per window s");
    std::printf("%-40s %10.3f %12.4f\n", "DorvinDriftCorrection", engine.total,
                engine.windows / (kWindows));
    std::printf("%-40s %10.3f %12.4f   (plans %.2f s before the clock)\n",
                "reference (FFTW_MEASURE r2c/c2r)", reference.total, reference.windows / kWindows,
                planSeconds);
    std::printf("%-40s %10.2f %12.2f   (target <= 1.10)\n", "ratio engine / reference",
                engine.total / reference.total, engine.windows / reference.windows);
    std::printf("%-40s %10.3f %12s   (anchor 2.000 s)\n", "engine total against the anchor",
                engine.total, "");
    // The verdict rests on total time, which includes table reading and writing on both sides, and
    // not on the per-window figure.
    ct_bench::verdict("engine time", engine.total / reference.total, "<=", 1.1,
                      "the FFTW r2c/c2r reference");
    return 0;
}
