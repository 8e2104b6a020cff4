// The PSF fit engine's speed, one table from one run:
//   512 x 512 x 100 frames, 200 beads each: ms per frame, pick loop and fits
//   the window fits against scipy.optimize.least_squares     target: >= 10x,
//     same model, windows and start values                   widths within 1e-3 px
//   the pick loop against a bare loop that rescans the whole frame for every
//     pick: the same picks, the time ratio reported
// scipy runs in /usr/bin/python3; without it its rows stay empty.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bead_images.hpp"
#include "ct_bench/scratch.hpp"
#include "ct_bench/timing.hpp"
#include "psf_gauge/elliptical_fit.hpp"
#include "psf_gauge/spot_finder.hpp"

namespace {

// Measures a bead-fitting engine on synthetic noisy frames and holds its results against two
// independent references. The engine runs first over every frame, leaving its picks and fit times
// in one PickTrace per frame. Those traces drive the rest: barePicks must reproduce the pick
// lists, and the picks of the first kScipyFrames frames decide which windows are cut out and
// refitted. The windows go to a scipy script through files in a scratch folder, and its widths
// come back the same way. Pick time is not measured directly but is what remains of the engine's
// time after its fits.
constexpr int kSide = 512, kFrames = 100, kBeads = 200, kScipyFrames = 5;
constexpr double kBackground = 100.0, kWavelength = 520.0, kAperture = 1.4, kPixelNm = 100.0;

// Draws centres in 16..495 and keeps one only if it lies at least 20 pixels from those already
// kept. The loop has no limit on attempts and relies on the beads fitting easily: 200 discs of
// radius 10 cover about 27% of the 479 x 479 area. Raising kBeads or the distance much further
// could keep it from ending.
std::vector<beads::Bead> scatteredBeads(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> place(16.0, kSide - 17.0);
    std::vector<beads::Bead> list;
    while (int(list.size()) < kBeads) {
        beads::Bead b;
        b.row = place(rng);
        b.column = place(rng);
        b.sigmaY = b.sigmaX = 1.3;
        bool apart = true;
        for (const beads::Bead& o : list)
            apart = apart && std::hypot(o.row - b.row, o.column - b.column) >= 20.0;
        if (apart) list.push_back(b);
    }
    return list;
}

struct Frame {
    std::vector<double> pixels;
};

// The engine's threshold and blanking level of a frame.
void frameLevels(const std::vector<double>& f, double& mean, double& threshold) {
    // The mean needs a full pass before the squared deviations can be summed. The deviation uses
    // the n - 1 divisor, and the threshold lies six deviations up: mean 100 and deviation 10 give
    // 160.
    double sum = 0.0;
    for (double v : f) sum += v;
    mean = sum / f.size();
    double squares = 0.0;
    for (double v : f) squares += (v - mean) * (v - mean);
    threshold = mean + 6.0 * std::sqrt(squares / (f.size() - 1));
}

// The pick loop without column bookkeeping: every pick scans the whole
// frame, column by column and top to bottom.
void barePicks(const std::vector<double>& frame, double sigma, std::vector<int>& rows,
               std::vector<int>& columns) {
    int h = 0, n = 0;
    std::vector<int> mask;
    psf_gauge::createFitWindow(sigma, 2.0, h, n, mask);
    double mean = 0, threshold = 0;
    frameLevels(frame, mean, threshold);
    // Blanked pixels take the mean computed by the library's function; the one from frameLevels
    // serves only the threshold.
    const double blankMean = psf_gauge::calculateImageMean(frame.data(), kSide, kSide);
    std::vector<double> work = frame;
    while (true) {
        // Starting from 0 means only positive pixels can be picked. If there are none, r stays -1
        // and the loop ends.
        double best = 0.0;
        int r = -1, q = -1;
        // The strict > together with this loop order settles ties: the lowest column wins, then
        // the lowest row. Of equal peaks at row 5, column 9 and row 300, column 2, the second is
        // taken. The pick lists are compared in order, so swapping the loops could change the
        // result.
        for (int c = 0; c < kSide; ++c)
            for (int row = 0; row < kSide; ++row)
                if (work[size_t(row) * kSide + c] > best) {
                    best = work[size_t(row) * kSide + c];
                    r = row;
                    q = c;
                }
        if (r < 0 || best < threshold) break;
        rows.push_back(r);
        columns.push_back(q);
        bool changed = false;
        // The window starts h pixels before the pick and is clipped at the frame's edges: a pick
        // in row 1 with h = 3 skips i = 0 and 1, which would be rows -2 and -1.
        for (int i = 0; i < n; ++i) {
            const int row = r - h + i;
            if (row < 0 || row >= kSide) continue;
            for (int j = 0; j < n; ++j) {
                const int column = q - h + j;
                if (column < 0 || column >= kSide) continue;
                double& v = work[size_t(row) * kSide + column];
                // A mask of 1 replaces the pixel by the mean and 0 keeps its value.
                const double m = mask[size_t(i) * n + j];
                const double blanked = (1.0 - m) * v + m * blankMean;
                if (std::memcmp(&blanked, &v, sizeof v) != 0) changed = true;
                v = blanked;
            }
        }
        // If blanking altered no bit of the frame, the next scan would find the same maximum again
        // and never finish. The pick just made stays in the lists.
        if (!changed) break;
    }
}

// One fitted window: its samples, the start values and our widths.
struct Window {
    std::vector<double> samples;
    // In the order the script reads them: offset, amplitude, centre x, centre y, FWHM x, FWHM y.
    double start[6];
    bool fitted = false;
    double sigmaX = 0, sigmaY = 0;
};

std::string makeFolder() {
    std::string pattern_path = ct_bench::temp_path("psf_gauge_bench.XXXXXX");
    char* pattern = pattern_path.data();
    const char* made = mkdtemp(pattern);
    return made ? made : "";
}

// scipy's fits of the windows: seconds per fit and the widths (NaN when a
// fit did not succeed); a negative time when scipy cannot run.
double scipyFits(const std::string& folder, const std::vector<Window>& windows, int side,
                 std::vector<double>& sigmaX, std::vector<double>& sigmaY) {
    {
        // Bare doubles in native byte order, as np.fromfile reads by default. The script recovers
        // the window count from the file length, so every window must hold side x side samples.
        std::FILE* f = std::fopen((folder + "/windows.f8").c_str(), "wb");
        std::FILE* p = std::fopen((folder + "/start.f8").c_str(), "wb");
        if (!f || !p) return -1;
        for (const Window& w : windows) {
            std::fwrite(w.samples.data(), sizeof(double), w.samples.size(), f);
            std::fwrite(w.start, sizeof(double), 6, p);
        }
        // Closing flushes the buffers, which must happen before Python opens the files.
        std::fclose(f);
        std::fclose(p);
    }
    // The engine's model: offset + amplitude * 2^(-4 u^2) * 2^(-4 v^2) with
    // u, v the distances from the centre over the FWHMs, pixel centres at
    // k + 0.5.
    const char* script =
        "import sys,time\n"
        "import numpy as np\n"
        "from scipy.optimize import least_squares\n"
        "d=sys.argv[1]; n=int(sys.argv[2])\n"
        "w=np.fromfile(d+'/windows.f8').reshape(-1,n,n); "
        "p0=np.fromfile(d+'/start.f8').reshape(-1,6)\n"
        "k=np.arange(n)+0.5\n"
        "def res(p,v):\n"
        "    gx=np.exp2(-4*((k-p[2])/p[4])**2); gy=np.exp2(-4*((k-p[3])/p[5])**2)\n"
        "    return (v-(p[0]+p[1]*np.outer(gy,gx))).ravel()\n"
        "out=[]\n"
        "t0=time.perf_counter()\n"
        "for v,p in zip(w,p0):\n"
        "    r=least_squares(res,p,args=(v,),xtol=1e-12,ftol=1e-12,gtol=1e-12)\n"
        "    out.append((abs(r.x[4])/2.3548,abs(r.x[5])/2.3548) if r.success else "
        "(np.nan,np.nan))\n"
        "t=(time.perf_counter()-t0)/len(w)\n"
        "np.array(out,dtype=float).tofile(d+'/widths.f8')\n"
        "print(t)\n";
    const std::string scriptPath = folder + "/fit.py";
    if (std::FILE* f = std::fopen(scriptPath.c_str(), "w")) {
        std::fputs(script, f);
        std::fclose(f);
    }
    const std::string command = "/usr/bin/python3 " + scriptPath + " " + folder + " " +
                                std::to_string(side) + " 2>/dev/null";
    // The time is the script's only line on stdout. It is printed after the widths are saved, and
    // pclose waits for the script to end, so a parsed number means the widths were written first.
    double seconds = -1;
    if (std::FILE* r = popen(command.c_str(), "r")) {
        if (std::fscanf(r, "%lf", &seconds) != 1) seconds = -1;
        pclose(r);
    }
    if (seconds < 0) return -1;
    std::FILE* f = std::fopen((folder + "/widths.f8").c_str(), "rb");
    if (!f) return -1;
    // Two doubles per window, x before y, already divided by 2.3548 to turn FWHM into sigma: 3.061
    // becomes 1.3. Every failure returns before sigmaX and sigmaY are touched, so they gain either
    // one entry per window or none.
    std::vector<double> widths(2 * windows.size());
    const bool read = std::fread(widths.data(), sizeof(double), widths.size(), f) == widths.size();
    std::fclose(f);
    if (!read) return -1;
    for (size_t i = 0; i < windows.size(); ++i) {
        sigmaX.push_back(widths[2 * i]);
        sigmaY.push_back(widths[2 * i + 1]);
    }
    return seconds;
}

}  // namespace

int main() {
    // One fixed seed serves all frames in turn, so a run repeats the same beads, and an extra draw
    // anywhere shifts the frames that follow.
    std::mt19937_64 rng(20261219);
    beads::ImageSpec spec;
    spec.columns = spec.rows = kSide;
    std::vector<Frame> frames(kFrames);
    for (Frame& f : frames) {
        std::vector<float> noisy = beads::noisyFrame(spec, scatteredBeads(rng), kBackground, rng);
        f.pixels.assign(noisy.begin(), noisy.end());
    }

    // The engine, frame by frame, with its picks and fit time recorded.
    psf_gauge::SpotSettings settings;
    // Sized up front, so the addresses given to tracePicks stay valid while the frames run.
    std::vector<psf_gauge::PickTrace> traces(kFrames);
    std::vector<psf_gauge::SubResolutionFeatureEntity> found;
    double engineSeconds = 0;
    for (int k = 0; k < kFrames; ++k) {
        psf_gauge::tracePicks(&traces[size_t(k)]);
        const auto start = ct_bench::Clock::now();
        psf_gauge::automatedROIFitPSF(frames[size_t(k)].pixels.data(), kSide, kSide, kWavelength,
                                      kAperture, kPixelNm, settings, found);
        engineSeconds += ct_bench::seconds_since(start);
    }
    psf_gauge::tracePicks(nullptr);
    double fitSeconds = 0;
    size_t fits = 0, picks = 0;
    for (const psf_gauge::PickTrace& t : traces) {
        fitSeconds += t.fitSeconds;
        fits += t.fits;
        picks += t.rows.size();
    }
    const double sigma = settings.psfWidth;

    // The bare pick loop on the same frames.
    size_t samePicks = 0;
    double bareSeconds = 0;
    for (int k = 0; k < kFrames; ++k) {
        std::vector<int> rows, columns;
        const auto start = ct_bench::Clock::now();
        barePicks(frames[size_t(k)].pixels, sigma, rows, columns);
        bareSeconds += ct_bench::seconds_since(start);
        // Counts a frame only when both lists agree in length, order and every position.
        if (rows == traces[size_t(k)].rows && columns == traces[size_t(k)].columns) ++samePicks;
    }

    // The windows the engine fitted in the first frames, refitted alone.
    int h = 0, n = 0;
    std::vector<int> mask;
    psf_gauge::createFitWindow(sigma, 2.0, h, n, mask);
    std::vector<Window> windows;
    for (int k = 0; k < kScipyFrames; ++k) {
        const psf_gauge::PickTrace& t = traces[size_t(k)];
        const std::vector<double>& f = frames[size_t(k)].pixels;
        for (size_t i = 0; i < t.rows.size(); ++i) {
            const int r = t.rows[i], q = t.columns[i];
            // Keeps picks whose window lies wholly inside the frame: with h = 4, rows and columns
            // 4..507. Picks nearer the edge still count in the pick comparison, where blanking is
            // clipped instead.
            if (r < h || r > kSide - h - 1 || q < h || q > kSide - h - 1) continue;
            Window w;
            for (int a = 0; a < n; ++a)
                for (int b = 0; b < n; ++b)
                    w.samples.push_back(f[size_t(r - h + a) * kSide + (q - h + b)]);
            psf_gauge::ObjectiveFunctionCalculationDataEntityElliptical data;
            // This call fills w.start, the values later handed to scipy. The data is unloaded
            // whether or not it succeeded, and before w is moved away. Windows without start
            // values are dropped for both sides.
            const bool started = psf_gauge::loadObjectiveFunctionCalculationDataElliptical(
                                     w.samples.data(), n, n, data, w.start) == 0;
            psf_gauge::unloadObjectiveFunctionCalculationDataElliptical(data);
            if (started) windows.push_back(std::move(w));
        }
    }
    const double oursPerFit =
        ct_bench::best_of(3,
                          [&] {
                              // The last repetition's widths and success flags stay in windows for
                              // the comparison with scipy; the centres are discarded.
                              for (Window& w : windows) {
                                  double cx, cy;
                                  w.fitted =
                                      psf_gauge::findPSFWidthROI(w.samples.data(), n, n, w.sigmaX,
                                                                 w.sigmaY, cx, cy) == 0;
                              }
                          }) /
        double(windows.size());

    const std::string folder = makeFolder();
    std::vector<double> scipyX, scipyY;
    const double scipyPerFit = folder.empty() ? -1 : scipyFits(folder, windows, n, scipyX, scipyY);
    size_t compared = 0, equal = 0;
    double worst = 0;
    if (scipyPerFit > 0)
        for (size_t i = 0; i < windows.size(); ++i) {
            // The script writes NaN for both widths of a failed fit, so testing x is enough.
            // Windows that either side failed to fit are left out of the count.
            if (!windows[i].fitted || std::isnan(scipyX[i])) continue;
            ++compared;
            // The larger of the two width differences decides: 0.0004 in x and 0.0012 in y is a
            // miss at the 1e-3 limit.
            const double d = std::max(std::fabs(windows[i].sigmaX - scipyX[i]),
                                      std::fabs(windows[i].sigmaY - scipyY[i]));
            worst = std::max(worst, d);
            if (d <= 1e-3) ++equal;
        }
    if (!folder.empty()) std::system(("rm -rf " + folder).c_str());

    // Everything the engine does outside its fits falls into this figure, including its set-up and
    // selection, whereas bareSeconds covers picking alone.
    const double pickSeconds = engineSeconds - fitSeconds;
    std::printf("psf_gauge: %d frames of %d x %d, %d beads each, window %d x %d\n", kFrames, kSide,
                kSide, kBeads, n, n);
    std::printf("%-44s %12s %12s\n", "case", "ours", "reference");
    std::printf("%-44s %9.3f ms\n", "frame, whole", 1e3 * engineSeconds / kFrames);
    std::printf("%-44s %9.3f ms\n", "frame, pick loop and selection", 1e3 * pickSeconds / kFrames);
    std::printf("%-44s %9.3f ms   (%zu fits, %zu picks)\n", "frame, window fits",
                1e3 * fitSeconds / kFrames, fits, picks);
    // This ratio is ours over the reference, so below 1 means the engine is faster. The scipy row
    // divides the other way round, and there larger is better.
    std::printf("%-44s %9.3f ms %9.3f ms   ratio %.3f, same picks in %zu of %d frames\n",
                "pick loop vs bare full-rescan loop", 1e3 * pickSeconds / kFrames,
                1e3 * bareSeconds / kFrames, pickSeconds / bareSeconds, samePicks, kFrames);
    if (scipyPerFit > 0)
        std::printf("%-44s %9.2f us %9.2f us   %.1fx faster (target >= 10x) %s\n",
                    "one window fit vs scipy least_squares", 1e6 * oursPerFit, 1e6 * scipyPerFit,
                    scipyPerFit / oursPerFit, scipyPerFit / oursPerFit >= 10 ? "ok" : "MISS");
    else
        std::printf("%-44s %9.2f us %12s\n", "one window fit vs scipy least_squares",
                    1e6 * oursPerFit, "(no scipy)");
    if (scipyPerFit > 0)
        std::printf("%-44s %zu of %zu within 1e-3 px (largest difference %.2e px) %s\n",
                    "fitted widths equal to scipy's", equal, compared, worst,
                    equal == compared ? "ok" : "MISS");
    // A MISS in the table does not change the exit status.
    return 0;
}
