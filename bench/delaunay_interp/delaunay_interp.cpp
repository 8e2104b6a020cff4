// Delaunay triangulation and natural-neighbour interpolation of scattered
// sites against scipy, in one run:
//   build of 2048 x 2048 raster-ordered sites (a pixel grid moved by a smooth
//   sub-pixel warp)           against scipy.spatial.Delaunay    target <= 1x
//   build of 10^6 random sites     against scipy.spatial.Delaunay    target >= 0.5x
//   10^6 natural-neighbour evaluations in raster order at 1 thread and on
//   all cores                 against LinearNDInterpolator      target >= 2x
//   peak resident memory per site of the raster build
// scipy runs in /usr/bin/python3; without it its column stays empty.
// Arguments (optional): the random site count and the raster side, for a
// quick run.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ct_bench/scratch.hpp"
#include "ct_bench/timing.hpp"
#include "math/scattered_interpolant.hpp"
#include "nn/nn.h"

namespace {

// Builds two triangulations and times them, then evaluates the interpolant of the first one on one
// thread and on all cores. main generates sites, values and queries once, in the matrices our code
// takes and in flat arrays for scipy. Our timings come first; then the flat arrays go to a
// temporary folder as raw doubles, and the script in kScipy reads them and prints three times on
// one line. Both site lists pass through WithCorners on the way, so that scipy triangulates the
// same points. The ratios at the end divide scipy's time by ours.
int rasterSide = 2048;
int randomCount = 1000000;
constexpr int kQuerySide = 1000;

// Takes four paths in the order raster sites, values, queries, random sites, and prints build,
// evaluation and random build seconds in the order main scans them. Imports, file reading and the
// interpolator's construction fall outside the timed spans.
const char* kScipy = R"PY(
import sys, time
import numpy as np
from scipy.spatial import Delaunay
from scipy.interpolate import LinearNDInterpolator

raster = np.fromfile(sys.argv[1]).reshape(-1, 2)
values = np.fromfile(sys.argv[2])
queries = np.fromfile(sys.argv[3]).reshape(-1, 2)
random_sites = np.fromfile(sys.argv[4]).reshape(-1, 2)
t = time.perf_counter(); tri = Delaunay(raster); build = time.perf_counter() - t
interp = LinearNDInterpolator(tri, values)
t = time.perf_counter(); interp(queries); evaluate = time.perf_counter() - t
del interp, tri
t = time.perf_counter(); Delaunay(random_sites); build_random = time.perf_counter() - t
print(build, evaluate, build_random)
)PY";

// Shifts a site by at most 0.35 pixel. Between neighbours the shift changes by no more than about
// 0.35 x 2 pi / 900 = 0.0024, so the grid keeps its order and its spacing stays close to 1.
double Warp(double a, double b, double phase) {
    return 0.35 * std::sin(2 * M_PI * a / 900 + phase) * std::cos(2 * M_PI * b / 1300);
}

void WriteDoubles(const std::string& path, const std::vector<double>& v) {
    // The file has no header, which is the form np.fromfile reads by default. The temporary stream
    // closes at the end of the statement, so the data is on file before the script starts.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * sizeof(double)));
}

// The sites (x, y pairs) followed by the corners of the rectangle 512
// beyond their bounds that our triangulation adds.
std::vector<double> WithCorners(std::vector<double> sites) {
    // The start values lie outside any real coordinate, so the first site replaces all four.
    double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
    for (size_t i = 0; i < sites.size(); i += 2) {
        x0 = std::min(x0, sites[i]);
        x1 = std::max(x1, sites[i]);
        y0 = std::min(y0, sites[i + 1]);
        y1 = std::max(y1, sites[i + 1]);
    }
    // Bounds of 0 and 2000 on both axes give corners at -512 and 2512. They are appended after the
    // sites, so site k keeps its index and still matches values[k].
    for (double c :
         {x0 - 512, y0 - 512, x1 + 512, y0 - 512, x1 + 512, y1 + 512, x0 - 512, y1 + 512})
        sites.push_back(c);
    return sites;
}

double PeakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in kilobytes. It is a peak that never falls, so a difference of two
    // readings shows only growth beyond the earlier peak.
    return double(usage.ru_maxrss) * 1024.0;
}

// Evaluates the interpolant at the queries split into `threads` row blocks.
double EvaluationSeconds(const math::SIFunc& f, const math::Matrix& xq, const math::Matrix& yq,
                         unsigned threads) {
    // The measured time includes starting the threads and cutting out their blocks. All workers
    // call the same f at once, so its evaluation must tolerate concurrent calls.
    ct_bench::Clock::time_point start = ct_bench::Clock::now();
    std::vector<std::thread> workers;
    const Eigen::Index rows = xq.rows();
    for (unsigned t = 0; t < threads; ++t) {
        // Consecutive blocks share their boundary, so no row is lost or done twice: 10 rows on 4
        // threads split at 0, 2, 5, 7 and 10.
        Eigen::Index from = rows * t / threads, to = rows * (t + 1) / threads;
        // from and to are captured by value because they go out of scope while the worker may
        // still be running.
        workers.emplace_back([&, from, to] {
            math::Matrix bx = xq.middleRows(from, to - from), by = yq.middleRows(from, to - from);
            math::Vector v = f(bx, by);
            if (v.size() && std::isnan(v[0])) std::fprintf(stderr, "NaN at the first query\n");
        });
    }
    // The clock may be read only after the joins; destroying a thread that is still joinable would
    // also end the program.
    for (std::thread& w : workers) w.join();
    return ct_bench::seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to the minimum, here 1 site and below a
    // side of 2.
    if (argc > 1) randomCount = std::max(1, std::atoi(argv[1]));
    if (argc > 2) rasterSide = std::max(2, std::atoi(argv[2]));
    std::string dir_path = ct_bench::temp_path("delaunay_interp.XXXXXX");
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and dir points
    // into dir_path.
    char* dir = dir_path.data();
    if (!mkdtemp(dir)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = dir;

    // Raster-ordered sites and their values.
    const long n = long(rasterSide) * rasterSide;
    // The sites are held twice: as 1 x n matrices for our interpolant and as x, y pairs for scipy.
    // The chained assignments below store the same double in both.
    math::Matrix x(1, n), y(1, n), v(1, n);
    std::vector<double> raster(static_cast<size_t>(2 * n)), values(static_cast<size_t>(n));
    for (int j = 0, k = 0; j < rasterSide; ++j)
        for (int i = 0; i < rasterSide; ++i, ++k) {
            double px = i + Warp(i, j, 0.3), py = j + Warp(j, i, 1.1);
            x(0, k) = raster[size_t(2 * k)] = px;
            y(0, k) = raster[size_t(2 * k + 1)] = py;
            v(0, k) = values[size_t(k)] = std::sin(px / 150) * std::cos(py / 230);
        }
    // Queries in raster order over the interior, as a resampling run asks them.
    const double q = rasterSide / 2048.0;
    // Queries lie 2 pixels apart on a raster of side 2048, from about 24 to 2023 and so inside the
    // sites. q shrinks this pattern with the raster: side 512 gives q = 0.25 and a range of about
    // 6 to 506.
    math::Matrix xq(kQuerySide * kQuerySide, 1), yq(kQuerySide * kQuerySide, 1);
    std::vector<double> queries(size_t(2) * kQuerySide * kQuerySide);
    for (int j = 0, k = 0; j < kQuerySide; ++j)
        for (int i = 0; i < kQuerySide; ++i, ++k) {
            xq(k, 0) = queries[size_t(2 * k)] = q * (24.3 + 2.0 * i + 0.17 * std::sin(j * 0.01));
            yq(k, 0) = queries[size_t(2 * k + 1)] = q * (24.7 + 2.0 * j);
        }
    // A fixed seed repeats the same random sites from run to run.
    std::mt19937_64 rng(2048);
    std::uniform_real_distribution<double> u(0, rasterSide);
    std::vector<point> randomSites(randomCount);
    std::vector<double> randomFlat(size_t(2) * randomCount);
    for (int i = 0; i < randomCount; ++i) {
        // Braces evaluate from left to right, so x takes the first draw and y the second.
        randomSites[size_t(i)] = {u(rng), u(rng), 0};
        randomFlat[size_t(2 * i)] = randomSites[size_t(i)].x;
        randomFlat[size_t(2 * i + 1)] = randomSites[size_t(i)].y;
    }

    // Read after the inputs have been filled and just before the build, so that the growth up to
    // the second reading belongs to the raster triangulation and not to its input.
    const double before = PeakResidentBytes();
    ct_bench::Clock::time_point start = ct_bench::Clock::now();
    math::SIFunc f = math::scatteredInterpolant(x, y, v, "natural", "linear");
    const double ourBuild = ct_bench::seconds_since(start);
    const double peak = PeakResidentBytes();

    start = ct_bench::Clock::now();
    delaunay* randomTriangulation =
        delaunay_build(randomCount, randomSites.data(), 0, nullptr, 0, nullptr);
    // The clock stops before the triangulation is destroyed, so freeing it is not counted.
    const double ourRandom = ct_bench::seconds_since(start);
    delaunay_destroy(randomTriangulation);

    // hardware_concurrency may return 0, which would leave no workers and measure nothing.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const double one = EvaluationSeconds(f, xq, yq, 1);
    const double all = EvaluationSeconds(f, xq, yq, cores);

    // -1 marks a time that was not measured; the ratio function below turns it into 0.
    double scipyBuild = -1, scipyEval = -1, scipyRandom = -1;
    // Tries the import first, so that a missing interpreter or package skips the comparison
    // instead of ending the run.
    if (std::system("/usr/bin/python3 -c 'import scipy.spatial' 2>/dev/null") == 0) {
        // The same sites as ours: the data and the four rectangle corners.
        std::vector<double> withCorners = WithCorners(raster);
        std::vector<double> cornerValues = values;
        // The interpolator needs one value per point, so the four added corners get 0.
        cornerValues.resize(values.size() + 4, 0.0);
        std::vector<double> randomWithCorners = WithCorners(randomFlat);
        WriteDoubles(folder + "/raster.f64", withCorners);
        WriteDoubles(folder + "/values.f64", cornerValues);
        WriteDoubles(folder + "/queries.f64", queries);
        WriteDoubles(folder + "/random.f64", randomWithCorners);
        std::ofstream(folder + "/reference.py") << kScipy;
        std::string cmd = "/usr/bin/python3 " + folder + "/reference.py " + folder +
                          "/raster.f64 " + folder + "/values.f64 " + folder + "/queries.f64 " +
                          folder + "/random.f64";
        if (FILE* p = popen(cmd.c_str(), "r")) {
            // The read waits until the script prints its line at the end. If fewer than three
            // numbers arrive, all three are reset, so a partly read result is not used.
            if (std::fscanf(p, "%lf %lf %lf", &scipyBuild, &scipyEval, &scipyRandom) != 3)
                scipyBuild = scipyEval = scipyRandom = -1;
            pclose(p);
        }
    }
    std::system(("rm -rf " + folder).c_str());

    const double evaluations = double(kQuerySide) * kQuerySide;
    // A ratio above 1 means ours is faster: 12 s for scipy against 8 s for ours gives 1.50.
    auto ratio = [](double ref, double ours) { return ref > 0 ? ref / ours : 0.0; };
    std::printf("%-44s %12s %12s %8s\n", "", "ours", "scipy", "ratio");
    char label[64];
    std::snprintf(label, sizeof label, "build, %d x %d raster-ordered sites", rasterSide,
                  rasterSide);
    std::printf("%-44s %10.2f s %10.2f s %7.2fx   (target >= 1x)\n", label, ourBuild, scipyBuild,
                ratio(scipyBuild, ourBuild));
    std::snprintf(label, sizeof label, "build, %d random sites", randomCount);
    std::printf("%-44s %10.2f s %10.2f s %7.2fx   (target >= 0.5x)\n", label, ourRandom,
                scipyRandom, ratio(scipyRandom, ourRandom));
    // 10^6 queries in 0.5 s print as 2.00 M/s. The same scipy time serves as reference for this
    // row and for the row on all cores.
    std::printf("%-44s %8.2f M/s %8.2f M/s %7.2fx\n", "evaluation, 1 thread",
                evaluations / one / 1e6, scipyEval > 0 ? evaluations / scipyEval / 1e6 : 0.0,
                ratio(scipyEval, one));
    std::snprintf(label, sizeof label, "evaluation, %u threads", cores);
    std::printf("%-44s %8.2f M/s %8.2f M/s %7.2fx   (target >= 2x)\n", label,
                evaluations / all / 1e6, scipyEval > 0 ? evaluations / scipyEval / 1e6 : 0.0,
                ratio(scipyEval, all));
    // The min keeps the difference from going below zero. With 4194304 sites, a growth of 1 GiB
    // comes to 256 bytes per site.
    std::printf("%-44s %10.0f B\n", "peak resident memory per site (raster build)",
                (peak - std::min(before, peak)) / double(n));
    // Counts the input arrays and the random sites as well, since they were in memory before the
    // peak was read.
    std::printf("%-44s %10.0f B\n", "peak resident memory per site, whole program",
                peak / double(n));
    ct_bench::verdict("raster build, speed", ratio(scipyBuild, ourBuild), ">=", 1,
                      "scipy.spatial.Delaunay");
    ct_bench::verdict("random build, speed", ratio(scipyRandom, ourRandom), ">=", 0.5,
                      "scipy.spatial.Delaunay");
    ct_bench::verdict("evaluation on all cores, speed", ratio(scipyEval, all), ">=", 2,
                      "LinearNDInterpolator");
    return 0;
}
