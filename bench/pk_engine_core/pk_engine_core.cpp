// The photo-kinetic engine's core speed, one table from one run:
//   10^4 noisy 60-point recovery curves, 30 steps each     target: < 1 s, >= 10x scipy
//     (scipy.optimize.least_squares from the same start values, on a subset)
//   normalised image + site finding, 512 x 512 x 200        target: <= 1.5x bare I/O
//     (a bare loop of the same IMRdSec and IMWrSec calls on the same files)
// scipy runs in /usr/bin/python3; without it its column stays empty.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <cstring>
#include <string>
#include <vector>

#include "ct_bench/scratch.hpp"
#include "ct_bench/timing.hpp"
#include "imwin/imfile.h"
#include "pkengine/pk_image.h"
#include "pkengine/pk_lmfit.h"
#include "pkengine/pk_models.h"
#include "pkengine/pk_options.h"

namespace {

// scipy fits only the first 300 curves, so the two sides are compared by time per curve, not by
// total time.
constexpr int kCurves = 10000, kPoints = 60, kSteps = 30, kScipyCurves = 300;

// t and sigma hold kPoints values shared by the curves. Curve k has its data from y[60 * k] and
// its three start values from start[3 * k].
struct Curves {
    std::vector<double> t, sigma, y, start;  // y and start: one row per curve
};

Curves make_curves() {
    Curves c;
    for (int i = 0; i < kPoints; ++i) c.t.push_back(0.5 * i);
    for (double t : c.t) {
        // The noise grows slowly with time, from about 0.0067 at t = 0.5 to 0.01 at t = 29.5. At t
        // = 0 the formula gives 0, which would be useless as a divisor in the fit, so 0.01 is used
        // there.
        const double s = 0.01 * std::pow(t / c.t.back(), 0.1);
        c.sigma.push_back(s > 0 ? s : 0.01);
    }
    // A fixed seed repeats the same curves from run to run, which keeps times and checksum
    // comparable.
    std::mt19937 random(78);
    std::uniform_real_distribution<double> f0(0.3, 0.7), mf(0.5, 0.9), tau(1.0, 6.0);
    for (int k = 0; k < kCurves; ++k) {
        // Values in a braced list are evaluated from left to right, so the three random draws
        // happen in a fixed order.
        const double a[4] = {f0(random), mf(random), tau(random), 0};
        // The fourth model parameter is not drawn but derived from the first.
        double truth[4] = {a[0], a[1], a[2], FRAP_KFromFraction(a[0], 1e-9)};
        std::vector<double> y;
        for (int i = 0; i < kPoints; ++i) {
            double v;
            FRAP_Model(c.t[size_t(i)], truth, &v);
            y.push_back(v + std::normal_distribution<double>(0, c.sigma[size_t(i)])(random));
        }
        // Start values come from the noisy data alone: the first point, the last point and a time
        // between them.
        const double start_f0 = y.front(), start_mf = y.back();
        double start_tau = (c.t.front() + c.t.back()) / 2;
        // Each point below the halfway level overwrites the guess, so the latest such time wins.
        // If no point lies below it, the middle of the time range, 14.75, stays.
        for (int i = 0; i < kPoints; ++i)
            if (y[size_t(i)] < (start_f0 + start_mf) / 2) start_tau = c.t[size_t(i)];
        c.y.insert(c.y.end(), y.begin(), y.end());
        c.start.insert(c.start.end(), {start_f0, start_mf, start_tau});
    }
    return c;
}

// Returns the best time of three passes over the whole set of curves, not the time of one curve.
double fit_all(const Curves& c, double* checksum) {
    double sum = 0;
    const double seconds = ct_bench::best_of(3, [&] {
        // Reset in every pass, so the checksum covers one pass however often the fit is repeated.
        sum = 0;
        for (int k = 0; k < kCurves; ++k) {
            double a[4] = {c.start[size_t(3 * k)], c.start[size_t(3 * k + 1)],
                           c.start[size_t(3 * k + 2)], 0};
            // lambda, chisq and the matrices pass from step to step through their addresses, so
            // they are declared afresh per curve, with lambda at -1 for the first step.
            double covar[4][4], alpha[4][4], chisq = 0, lambda = -1;
            const double* y = &c.y[size_t(k) * kPoints];
            for (int s = 0; s < kSteps; ++s)
                FRAP_LMStep(c.t.data(), y, c.sigma.data(), kPoints, a, 3, 3, covar, alpha, &chisq,
                            &lambda);
            // A closing call with lambda at 0 follows the 30 steps, so a curve costs 31 calls and
            // a pass 310 000.
            lambda = 0;
            FRAP_LMStep(c.t.data(), y, c.sigma.data(), kPoints, a, 3, 3, covar, alpha, &chisq,
                        &lambda);
            sum += a[2];
        }
    });
    *checksum = sum;
    return seconds;
}

// Writes the bare elements without a header, the layout np.fromfile reads as doubles by default.
// If a file cannot be opened nothing is written, and the failure shows up later as a script that
// prints no time.
template <typename T>
void save(const std::string& path, const std::vector<T>& v) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(v.data(), sizeof(T), v.size(), f);
        std::fclose(f);
    }
}

// scipy's seconds per curve over the first kScipyCurves curves, or -1.
double scipy_seconds_per_curve(const Curves& c, const std::string& folder) {
    save(folder + "/t.f8", c.t);
    save(folder + "/sigma.f8", c.sigma);
    // 300 curves of 60 points make 18 000 values; the script recovers the rows from the length of
    // t.
    save(folder + "/y.f8", std::vector<double>(c.y.begin(), c.y.begin() + kScipyCurves * kPoints));
    save(folder + "/start.f8",
         std::vector<double>(c.start.begin(), c.start.begin() + kScipyCurves * 3));
    // The clock in the script starts after the imports and the file reads, so only the fits count,
    // and the printed time is already divided by the number of curves.
    const char* script =
        "import math,sys,time\n"
        "import numpy as np\n"
        "from scipy.optimize import brentq, least_squares\n"
        "d=sys.argv[1]\n"
        "t=np.fromfile(d+'/t.f8'); s=np.fromfile(d+'/sigma.f8')\n"
        "y=np.fromfile(d+'/y.f8').reshape(-1,t.size); p0=np.fromfile(d+'/start.f8').reshape(-1,3)\n"
        "n=np.arange(10.0); fac=np.array([math.factorial(int(i)) for i in n],dtype=float)\n"
        "def k_of(f): return brentq(lambda k:(1-math.exp(-k))/k-f,1e-9,60.0,xtol=1e-12)\n"
        "def model(p):\n"
        "    f0=min(max(p[0],1e-6),0.999999); k=k_of(f0)\n"
        "    S=(((-k)**n/fac)/(1+n*(1+2*t[:,None]/p[2]))).sum(axis=1)\n"
        "    return p[1]*S+(1-p[1])*p[0]\n"
        "t0=time.perf_counter()\n"
        "for yi,pi in zip(y,p0): least_squares(lambda p:(yi-model(p))/s,pi)\n"
        "print((time.perf_counter()-t0)/len(y))\n";
    const std::string script_path = folder + "/fit.py";
    if (FILE* f = std::fopen(script_path.c_str(), "w")) {
        std::fputs(script, f);
        std::fclose(f);
    }
    // Error text is dropped. If Python or scipy is absent, no number reaches the pipe, fscanf
    // fails and the result stays at -1.
    const std::string command = "/usr/bin/python3 " + script_path + " " + folder + " 2>/dev/null";
    double seconds = -1;
    if (FILE* r = popen(command.c_str(), "r")) {
        if (std::fscanf(r, "%lf", &seconds) != 1) seconds = -1;
        pclose(r);
    }
    return seconds;
}

// Time points 0 to 9 lie before the event and time point 10 is the first one after it.
constexpr int kNx = 512, kNy = 512, kPre = 10, kTimes = 200;

// Makes the synthetic series that both I/O measurements read: a flat field with one dark spot that
// appears at time point kPre and then fades.
void write_series(const std::string& path) {
    IMOpen(9, path.c_str(), "new");
    IMAlCon(9, 1);
    IMCrHdr3(9, kNx, kNy, 1, 1, kTimes, 1, 2, 6);
    const float spacing[3] = {0.1f, 0.1f, 0.5f}, wave = 525;
    IMAlDel(9, spacing);
    IMAlWav(9, 1, &wave);
    IMAlExHdrType(9, 4, 1, kTimes);
    std::vector<float> plane(size_t(kNx) * kNy);
    std::mt19937 random(5);
    for (int t = 0; t < kTimes; ++t) {
        const double after = t - kPre;
        for (int y = 0; y < kNy; ++y)
            for (int x = 0; x < kNx; ++x) {
                double f = 1.0;
                if (after >= 0) {
                    // The spot is centred on x = 200, y = 300. At t = 10 its centre falls to 0.4
                    // of the field, so the pixel there is 500 plus noise of 0 to 31, against 1100
                    // plus noise far away.
                    const double r2 = (x - 200.0) * (x - 200.0) + (y - 300.0) * (y - 300.0);
                    f -= 0.6 * std::exp(-after / 40.0) * std::exp(-r2 / 50.0);
                }
                plane[size_t(y) * kNx + x] = float(100 + 1000 * f + (random() & 31));
            }
        IMAlExHdrValueZWT(9, 0, 0, t, 0, 4000 + t);
        // Times are counted from the event: -2.0 at t = 0, 0 at t = 10 and 37.8 at t = 199.
        IMAlExHdrValueZWT(9, 0, 0, t, 1, 0.2 * after);
        IMPosnZWT(9, 0, 0, t);
        IMWrSec(9, plane.data());
    }
    // The maximum follows from the pixel formula: 100 + 1000 + 31 = 1131.
    IMAlWavMMM(9, 0, 100, 1131, 1100);
    IMWrHdr2(9, 1);
    IMClose(9);
}

// Times one complete engine run, closing and freeing included. It is a single run because main()
// repeats it in turn with bare_seconds().
double engine_seconds(const std::string& input, const std::string& output) {
    return ct_bench::best_of(1, [&] {
        PKAnalysisOptions o{};
        PK_InitOptions(&o);
        // The names are copied with strdup because they are released with free() below.
        o.Input = strdup(input.c_str());
        o.Output = strdup(output.c_str());
        o.Photosensor = 1;
        // Both steps work on the same options structure and its open streams, so the profiles come
        // first and the streams are closed only after the site search.
        PK_ExtractProfiles(&o);
        PK_FindSites(&o);
        IMClose(o.inputStream);
        IMClose(o.outputStream);
        std::free(o.Input);
        std::free(o.Output);
        std::free(o.inputFileName);
        for (void* p : {(void*)o.averagePre, (void*)o.planeA, (void*)o.planeB, (void*)o.planeRead,
                        (void*)o.photosensorFactor, (void*)o.meanFactor, (void*)o.combinedFactor,
                        (void*)o.profileDepth, (void*)o.profileBase, (void*)o.profileAngle,
                        (void*)o.profileMerit, (void*)o.profileRadiusX, (void*)o.profileRadiusY,
                        (void*)o.shiftX, (void*)o.shiftY, (void*)o.siteX[0], (void*)o.siteY[0]})
            std::free(p);
    });
}

// The engine's section traffic alone: the mean pass, the pre-event pass and
// the output pass of reads, the intensity, ratio and first region planes
// written, the ratio read back for the site scan.
double bare_seconds(const std::string& input, const std::string& output) {
    return ct_bench::best_of(1, [&] {
        // One buffer serves all reads and writes. The pixel values written do not matter, only the
        // number and order of the sections.
        std::vector<float> plane(size_t(kNx) * kNy);
        IMOpen(1, input.c_str(), "ro");
        IMAlCon(1, 1);
        IMOpen(2, output.c_str(), "new");
        IMAlCon(2, 1);
        IMTrHdr(2, 1);
        IMAlMode(2, 2);
        IMAlZWTP(2, 1, 3, kTimes, 1, 2);
        IMAlExHdrType(2, 4, 1, 3 * kTimes);
        auto read = [&](int stream, int w, int t) {
            IMPosnZWT(stream, 0, w, t);
            IMRdSec(stream, plane.data());
        };
        auto write = [&](int w, int t) {
            IMPosnZWT(2, 0, w, t);
            IMWrSec(2, plane.data());
        };
        // The passes add up to 200 + 10 + 200 reads plus one read back, and 200 + 200 + 11 writes:
        // 411 sections each way.
        for (int t = 0; t < kTimes; ++t) read(1, 0, t);
        for (int t = 0; t < kPre; ++t) read(1, 0, t);
        for (int t = 0; t < kTimes; ++t) {
            read(1, 0, t);
            write(0, t);
            write(1, t);
            // The comparison includes kPre itself, so the region plane is written for time points
            // 0 to 10.
            if (t <= kPre) write(2, t);
        }
        IMWrHdr2(2, 1);
        // Reads the ratio plane of the first time point after the event from the output stream, so
        // that stream must still be open.
        read(2, 1, kPre);
        IMClose(1);
        IMClose(2);
    });
}

}  // namespace

int main() {
    // mkdtemp replaces the X characters in place and returns the same buffer, so this string has
    // to live until the rmdir at the end.
    std::string folder_template_path = ct_bench::temp_path("pk_engine_core_XXXXXX");
    char* folder_template = folder_template_path.data();
    const char* folder = mkdtemp(folder_template);
    if (!folder) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = folder;
    const Curves curves = make_curves();
    double checksum = 0;
    const double ours = fit_all(curves, &checksum);
    const double scipy = scipy_seconds_per_curve(curves, dir);
    const double per_curve = ours / kCurves;
    // Without a scipy time the ratio is 0, the table shows a dash, and the target counts as missed
    // in the exit status.
    const double fit_ratio = scipy > 0 ? scipy / per_curve : 0;
    const bool fit_time_ok = ours<1.0, fit_ratio_ok = scipy> 0 && fit_ratio >= 10;

    write_series(dir + "/series.lv");
    // Alternated on one output file, so that both meet the same state of the
    // page cache and of the machine; the best of five each.
    double bare = 1e30, engine = 1e30;
    for (int run = 0; run < 5; ++run) {
        bare = std::min(bare, bare_seconds(dir + "/series.lv", dir + "/out.lv"));
        engine = std::min(engine, engine_seconds(dir + "/series.lv", dir + "/out.lv"));
    }
    const double io_ratio = engine / bare;
    const bool io_ok = io_ratio <= 1.5;

    std::printf("%-46s %12s %12s %9s  %s\n", "case", "ours", "reference", "ratio", "target");
    char reference[32] = "-";
    if (scipy > 0) std::snprintf(reference, sizeof reference, "%.1f us", scipy * 1e6);
    std::printf("%-46s %9.1f us %12s %8.1fx  %s %s\n", "recovery curve, 60 points, 30 steps",
                per_curve * 1e6, reference, fit_ratio, ">= 10x least_squares",
                fit_ratio_ok ? "ok" : "MISSED");
    std::printf("%-46s %10.3f s %12s %9s  %s %s\n", "10^4 recovery curves, one thread", ours, "-",
                "-", "< 1 s", fit_time_ok ? "ok" : "MISSED");
    std::printf("%-46s %10.3f s %10.3f s %8.2fx  %s %s\n", "normalised image + sites, 512x512x200",
                engine, bare, io_ratio, "<= 1.5x bare I/O", io_ok ? "ok" : "MISSED");
    // Printing the sum of the fitted third parameters uses the fit results and shows whether they
    // changed between runs.
    std::printf("(checksum %.6f)\n", checksum);
    // rmdir removes only an empty folder, so the files have to go first.
    for (const char* name :
         {"series.lv", "bare.lv", "out.lv", "t.f8", "sigma.f8", "y.f8", "start.f8", "fit.py"})
        std::remove((dir + "/" + name).c_str());
    rmdir(folder);
    return fit_time_ok && fit_ratio_ok && io_ok ? 0 : 1;
}
