// The dewarping run and its stages against dense-map resampling, in one run:
//   align4c end to end, 2048^2 x 32 planes x 2 wavelengths (16-bit), at one
//   thread and on all cores (file reads and writes included)
//   per wavelength: the global fit with the residual interpolants, the
//   triangulation of the moved sites, the natural-neighbour weights, and
//   the resampling of the 32 sections (best of three passes, the
//   sections' conversion to doubles untimed)
//                                                target >= 0.5 Gvoxel/s
//   per section, against cv2.remap (bilinear, best of three passes too)
//                                                target: within 2x
//   and scipy.ndimage.map_coordinates (order 1) of the same warp as a dense
//   map (the first-order inverse of the moved grid)
//   peak resident memory
// Arguments (optional): side and plane count, for a quick run; or `setup`
// and an optional side: the set-up of one wavelength alone (fit,
// triangulation, weights), at one thread and on all cores, against its
// target of 10 s at 2048^2.
#include <fcntl.h>
#include <omp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ct_bench/scratch.hpp"
#include "ct_bench/timing.hpp"
#include "registration/calibration.hpp"
#include "registration/dewarp.hpp"

namespace {

const char* kPython = R"PY(
import sys, time
import numpy as np
n, planes, timed = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
folder = sys.argv[1]
mx = np.fromfile(folder + "/map_x.f32", dtype="<f4").reshape(n, n)
my = np.fromfile(folder + "/map_y.f32", dtype="<f4").reshape(n, n)
sections = np.fromfile(folder + "/sections.u16", dtype="<u2").reshape(planes, n, n)
sections = sections.astype(np.float32)
out = []
try:
    import cv2
    def remap(stack):
        best = 1e300
        for _ in range(3):
            t = time.perf_counter()
            for s in stack:
                cv2.remap(s, mx, my, cv2.INTER_LINEAR,
                          borderMode=cv2.BORDER_REPLICATE)
            best = min(best, time.perf_counter() - t)
        return best / len(stack)
    out.append(remap(sections))
    cv2.setNumThreads(1)
    out.append(remap(sections[:timed]))
except ImportError:
    out += [-1, -1]
try:
    from scipy.ndimage import map_coordinates
    coords = np.stack([my, mx])
    stack = sections[:timed].astype(np.float64)
    t = time.perf_counter()
    for s in stack:
        map_coordinates(s, coords, order=1, mode="nearest")
    out.append((time.perf_counter() - t) / timed)
except ImportError:
    out.append(-1)
print(*out)
)PY";

// Linux gives ru_maxrss in KiB, so dividing by 1024 twice yields GiB. The value is a high-water
// mark of this process and never falls, so the moment of the call decides which work it covers.
double peakResidentGiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / (1024.0 * 1024.0);
}

// A smooth bead-like pattern in 16-bit counts, different per plane.
float pattern(int z, int w, int r, int c) {
    // The waves stay within 600 to 1400 and the modulo term adds 0 to 16, so the values fit 16
    // bits without clipping. The term breaks the smoothness at pixel scale: r = 1, c = 1, z = 0
    // gives 20 % 17 = 3. Nothing here is random, so repeated runs see the same input and digests
    // can be compared.
    return float(1000 + 400 * std::sin(0.05 * r + 0.3 * z + w) * std::cos(0.037 * c - 0.2 * z) +
                 ((r * 7 + c * 13 + z) % 17));
}

// Times are in seconds. setUp leaves resample at 0, and the stages lambda in main leaves digest at
// 0, so a reader must know which of the two filled the struct.
struct Stages {
    double fit = 0, triangulation = 0, weights = 0, resample = 0;
    double setup() const { return fit + triangulation + weights; }
    uint64_t digest = 0;  // of one resampled section's bits
};

constexpr double kSetupTarget = 10.0;  // seconds, at 2048^2

// A 41 x 41 landmark grid; the channel turned, stretched and waved.
void landmarks(int n, math::Matrix& P1, math::Matrix& P2) {
    // The points run from 8 to n - 8 on both axes, in steps of 50.8 pixels at n = 2048. Row 0 of
    // each matrix holds y and row 1 holds x, and a column is one landmark, so P1 and P2 must share
    // the index k. The point y = x = 8 moves to y = 8.024 + 0.032 - 2.5 + 0.02, about 5.58.
    const int side = 41;
    P1.resize(2, side * side);
    P2.resize(2, side * side);
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) {
            const int k = i * side + j;
            const double y = 8 + (n - 16) * i / double(side - 1),
                         x = 8 + (n - 16) * j / double(side - 1);
            P1(0, k) = y;
            P1(1, k) = x;
            P2(0, k) = 1.003 * y + 0.004 * x - 2.5 + 0.8 * std::sin(2 * M_PI * x / n);
            P2(1, k) = -0.004 * y + 0.998 * x + 1.5 + 0.6 * std::cos(2 * M_PI * y / n);
        }
}

// The set-up of one wavelength: the fit, then the resampler.
Stages setUp(const math::Matrix& P1, const math::Matrix& P2, int n, int threads) {
    // The thread count is a process-wide OpenMP setting and stays in force after the return, so a
    // later caller has to set its own.
    omp_set_num_threads(threads);
    Stages s;
    const auto t0 = ct_bench::Clock::now();
    const GridWarp warp = warpGrid(P1, P2, n);
    s.fit = ct_bench::seconds_since(t0);
    const GridResampler resampler(warp.XL, warp.YL, n);
    // Triangulation and weights both happen inside the constructor, so their separate times come
    // from the resampler's own record and not from a clock here.
    s.triangulation = resampler.setupTimes().triangulation;
    s.weights = resampler.setupTimes().weights;
    // The result the set-up gives, to compare thread counts and builds.
    std::vector<double> in(size_t(n) * size_t(n)), out(in.size());
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) in[size_t(r) * size_t(n) + size_t(c)] = pattern(3, 1, r, c);
    const double* from = in.data();
    double* to = out.data();
    resampler.resample(&from, &to, 1);
    // The digest folds the raw 64 bits of the values in order, wrapping modulo 2^64. The
    // multiplier is odd, so no step merges two states: one value that differs in its last bit
    // gives another digest. Equal digests therefore point to bit-identical output, not merely
    // close output.
    s.digest = 1469598103934665603ull;
    for (double v : out) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        s.digest = (s.digest ^ bits) * 1099511628211ull;
    }
    return s;
}

void printSetup(const char* name, const Stages& s, int n) {
    std::printf("set-up of one wavelength, %s:\n", name);
    std::printf("%-58s %12.3f\n", "  global fit and residual interpolants", s.fit);
    std::printf("%-58s %12.3f\n", "  triangulation of the moved sites", s.triangulation);
    std::printf("%-58s %12.3f\n", "  natural-neighbour weights", s.weights);
    // The target holds for a side of 2048, so a ratio is printed for that size alone; 8 s of
    // set-up would show as 0.80. Other sizes show the bare time.
    if (n == 2048)
        std::printf("%-58s %12.3f %12.3f %8.2f (target <= 1)\n", "  set-up in all (ref: target)",
                    s.setup(), kSetupTarget, s.setup() / kSetupTarget);
    else
        std::printf("%-58s %12.3f (target < 10 at 2048^2)\n", "  set-up in all", s.setup());
}

int setupOnly(int n) {
    math::Matrix P1, P2;
    landmarks(n, P1, P2);
    const int cores = omp_get_num_procs();
    // The declarators are evaluated left to right, so the one-thread run finishes before the run
    // on all cores starts.
    const Stages one = setUp(P1, P2, n, 1), all = setUp(P1, P2, n, cores);
    std::printf("dewarp set-up %d^2, %d cores\n", n, cores);
    std::printf("%-58s %12s %12s %8s\n", "", "ours (s)", "ref (s)", "ratio");
    printSetup("1 thread", one, n);
    printSetup("all cores", all, n);
    std::printf("resampled section digest: %016llx at 1 thread, %016llx on all cores (%s)\n",
                (unsigned long long)one.digest, (unsigned long long)all.digest,
                one.digest == all.digest ? "identical" : "DIFFERENT");
    // The exit status reports whether the thread count changed the result, so a script can use
    // this mode as a check. Missing the time target does not affect it.
    return one.digest == all.digest ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // This has to come before the numeric arguments are read, since atoi would turn the word into
    // a side of 0.
    if (argc > 1 && std::string(argv[1]) == "setup")
        return setupOnly(argc > 2 ? std::atoi(argv[2]) : 2048);
    const int n = argc > 1 ? std::atoi(argv[1]) : 2048;
    const int planes = argc > 2 ? std::atoi(argv[2]) : 32;
    const int cores = omp_get_num_procs();
    std::string pattern__path = ct_bench::temp_path("dewarp_bench_XXXXXX");
    // mkdtemp writes the final name over the X characters in place, so it needs the string's own
    // writable buffer.
    char* pattern_ = pattern__path.data();
    const std::string folder = mkdtemp(pattern_);
    const std::string image = folder + "/in.lv", mapPath = folder + "/map.txt";

    // The input: wavelength 525 (the map's reference) and 605.
    if (LVImgCreate(3, image.c_str(), n, n, planes, 2, 0.065, 0.065, 0.2, 1, 0, 6, 1) != 0)
        return 1;
    std::vector<float> buffer(size_t(n) * size_t(n));
    // Holds the planes of the second wavelength alone, the one that gets resampled: 256 MiB at
    // 2048^2 x 32. Both the stage timings and the Python reference read from it, so they work on
    // the same samples.
    std::vector<uint16_t> raw(size_t(n) * size_t(n) * size_t(planes));
    for (int w = 0; w < 2; ++w) {
        LVImgSetWavelength(3, w, w == 0 ? 525 : 605);
        for (int z = 0; z < planes; ++z) {
            for (int r = 0; r < n; ++r)
                for (int c = 0; c < n; ++c)
                    buffer[size_t(r) * size_t(n) + size_t(c)] = pattern(z, w, r, c);
            if (w == 1)
                for (size_t i = 0; i < buffer.size(); ++i)
                    raw[size_t(z) * buffer.size() + i] = uint16_t(buffer[i]);
            LVImgMoveToZWT(3, z, w, 0);
            LVImgWrite(3, buffer.data());
        }
    }
    // The image is closed before the runs below, which open it again by its path.
    LVImgClose(3);

    math::Matrix P1, P2;
    landmarks(n, P1, P2);
    {
        DataMap map;
        map.refChannel = 525;
        map.mapSize = n;
        map.mapPixelSize = 65;
        WarpCorrection wc;
        wc.refCentres = P1;
        wc.warpedCentres = P2;
        // The correction and its channel are pushed as a pair, one entry in each list. Wavelength
        // 525 gets none, being the reference that 605 is mapped onto.
        map.corrections.push_back(wc);
        map.channels.push_back(605);
        savemap(mapPath, map);
    }

    // End to end, console output set aside.
    auto run = [&](int threads) {
        omp_set_num_threads(threads);
        // Text still in the stdio buffer would otherwise be flushed after the switch and vanish
        // into /dev/null.
        std::fflush(stdout);
        // keep is a second descriptor for the real standard output, needed to restore it after the
        // run.
        const int keep = dup(1), null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
        const auto t0 = ct_bench::Clock::now();
        const int result =
            align4c(image.c_str(), (folder + "/out.lv").c_str(), mapPath.c_str(), 0, 0, nullptr);
        const double t = ct_bench::seconds_since(t0);
        // Flushes while descriptor 1 still points at /dev/null, so what the run left in the buffer
        // is dropped there. After the dup2 below it would land in the report.
        std::fflush(stdout);
        dup2(keep, 1);
        close(keep);
        // A result of 1 counts as success; any other turns the time into -1, which shows up in the
        // table as a failed run.
        return result == 1 ? t : -1.0;
    };
    const double runOne = run(1), runAll = run(cores);

    // The stages of the resampled wavelength.
    auto stages = [&](int threads) {
        omp_set_num_threads(threads);
        Stages s;
        auto t0 = ct_bench::Clock::now();
        const GridWarp warp = warpGrid(P1, P2, n);
        s.fit = ct_bench::seconds_since(t0);
        const GridResampler resampler(warp.XL, warp.YL, n);
        s.triangulation = resampler.setupTimes().triangulation;
        s.weights = resampler.setupTimes().weights;
        // In batches of 8 sections, as the run does, the sections' conversion
        // to doubles untimed; the best of three passes, the machine being
        // shared.
        const size_t pixels = size_t(n) * size_t(n);
        // out is copied from v, which is complete by then because declarators are initialised in
        // order. Both sets of 8 sections are allocated once and reused by the batches.
        std::vector<std::vector<double>> v(8, std::vector<double>(pixels)), out = v;
        s.resample = 1e300;
        for (int pass = 0; pass < 3; ++pass) {
            double spent = 0;
            for (int first = 0; first < planes; first += 8) {
                // The last batch may be short: 20 planes go as 8, 8 and 4.
                const int count = std::min(8, planes - first);
                std::vector<const double*> in;
                std::vector<double*> to;
                for (int b = 0; b < count; ++b) {
                    const uint16_t* section = raw.data() + size_t(first + b) * pixels;
                    for (size_t i = 0; i < pixels; ++i) v[size_t(b)][i] = section[i];
                    in.push_back(v[size_t(b)].data());
                    to.push_back(out[size_t(b)].data());
                }
                // The clock starts after the batch is converted, and spent sums the batches of one
                // pass. The stored time thus covers all planes, and the report divides it by their
                // number.
                t0 = ct_bench::Clock::now();
                resampler.resample(in.data(), to.data(), count);
                spent += ct_bench::seconds_since(t0);
            }
            s.resample = std::min(s.resample, spent);
        }
        return s;
    };
    const Stages one = stages(1), all = stages(cores);
    // Read here, before the dense maps are built, so that their memory stays out of the figure.
    // The Python reference is a separate process and would not count anyway.
    const double rss = peakResidentGiB();

    // The same warp as a dense map: source position 2u - F(u) per pixel.
    {
        const GridWarp warp = warpGrid(P1, P2, n);
        std::vector<float> mx(size_t(n) * size_t(n)), my(mx.size());
        for (size_t k = 0; k < mx.size(); ++k) {
            // k runs along rows, so k = n + 2 is row 1, column 2. If the warp sends u to u + d,
            // then 2u - F(u) = u - d, which inverts it to first order. With r = 100 and XL = 103,
            // the source row is 97.
            const double r = double(k / size_t(n)), c = double(k % size_t(n));
            my[k] = float(2 * r - warp.XL(Eigen::Index(k)));
            mx[k] = float(2 * c - warp.YL(Eigen::Index(k)));
        }
        // The stream is a temporary that is destroyed at the end of the statement, so the file is
        // flushed and closed before Python reads it.
        std::ofstream(folder + "/map_x.f32", std::ios::binary)
            .write(reinterpret_cast<const char*>(mx.data()), std::streamsize(mx.size() * 4));
        std::ofstream(folder + "/map_y.f32", std::ios::binary)
            .write(reinterpret_cast<const char*>(my.data()), std::streamsize(my.size() * 4));
        std::ofstream(folder + "/sections.u16", std::ios::binary)
            .write(reinterpret_cast<const char*>(raw.data()), std::streamsize(raw.size() * 2));
    }
    double remapAll = -1, remapOne = -1, mapCoords = -1;
    {
        const std::string script = folder + "/ref.py";
        std::ofstream(script) << kPython;
        // The one-thread references time at most 4 sections and divide by that number, which keeps
        // them comparable with the per-section times over all planes.
        const int timed = std::min(planes, 4);
        const std::string cmd = "/usr/bin/python3 " + script + " " + folder + " " +
                                std::to_string(n) + " " + std::to_string(planes) + " " +
                                std::to_string(timed) + " 2>/dev/null";
        if (FILE* p = popen(cmd.c_str(), "r")) {
            // Fewer than three numbers means that the script failed or never ran. Resetting all
            // three prevents a half-read line from passing as a measurement.
            if (std::fscanf(p, "%lf %lf %lf", &remapAll, &remapOne, &mapCoords) != 3)
                remapAll = remapOne = mapCoords = -1;
            pclose(p);
        }
    }
    std::system(("rm -rf " + folder).c_str());

    // Starting the product in double avoids int overflow, which 8192^2 x 32 = 2^31 would cause.
    // The default size has about 0.134 Gvoxel, so the target rate allows 0.27 s for the
    // resampling.
    const double voxels = double(n) * n * planes;
    auto ref = [](double v) {
        char b[32];
        if (v > 0)
            std::snprintf(b, sizeof b, "%12.4f", v);
        else
            std::snprintf(b, sizeof b, "%12s", "-");
        return std::string(b);
    };
    auto ratio = [](double ours, double reference) {
        return reference > 0 ? ours / reference : 0.0;
    };
    std::printf("dewarp %d^2 x %d planes x 2 wavelengths (16-bit), %d cores\n", n, planes, cores);
    std::printf("%-58s %12s %12s %8s\n", "", "ours (s)", "ref (s)", "ratio");
    std::printf("%-58s %12.3f %12s %8s\n", "align4c end to end, 1 thread", runOne, "", "");
    std::printf("%-58s %12.3f %12.3f %8.2f\n", "align4c end to end, all cores (ref: 1 thread)",
                runAll, runOne, ratio(runAll, runOne));
    for (auto [name, s] : {std::pair{"1 thread", one}, std::pair{"all cores", all}}) {
        printSetup(name, s, n);
        std::printf("%-58s %12.3f %12s %8s\n",
                    ("resampling of " + std::to_string(planes) + " sections").c_str(), s.resample,
                    "", "");
        std::printf("%-58s %12.3f Gvoxel/s (target >= 0.5 on all cores)\n", "  throughput",
                    voxels / s.resample / 1e9);
    }
    const double perSection = all.resample / planes, perSectionOne = one.resample / planes;
    std::printf("%-58s %12.4f %12s %8.2f\n", "per section, all cores (ref: cv2.remap, its threads)",
                perSection, ref(remapAll).c_str(), ratio(perSection, remapAll));
    std::printf("%-58s %12.4f %12s %8.2f\n", "per section, 1 thread (ref: cv2.remap, 1 thread)",
                perSectionOne, ref(remapOne).c_str(), ratio(perSectionOne, remapOne));
    std::printf("%-58s %12.4f %12s %8.2f\n", "per section, 1 thread (ref: map_coordinates order 1)",
                perSectionOne, ref(mapCoords).c_str(), ratio(perSectionOne, mapCoords));
    std::printf("%-58s %12.2f GiB\n", "peak resident memory", rss);
    std::printf("(ratio: ours / ref; within 2 of remap per section is the target)\n");
    ct_bench::verdict("throughput on all cores, Gvoxel/s", voxels / all.resample / 1e9, ">=", 0.5,
                      "its target rate");
    ct_bench::verdict("per section time, all cores", ratio(perSection, remapAll), "<=", 2,
                      "cv2.remap with its threads");
    return 0;
}
