// The profile and box computations of the region tools, in one run:
// - SlicePlot's profile of one motion event along the diagonal of a
//   4096 x 4096 window of two float wavelengths (the path, then the path's
//   pixels of each wavelength), against numpy sampling the same path from a
//   memory map of the same data (target: at most 2x its time);
// - PixelProbe's ratio measurement with local background of a 101 x 101
//   circle box, against a numpy implementation of the same steps (target:
//   at or ahead).
// numpy and scipy run in /usr/bin/python3; without them their rows stay
// empty.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ct_bench/scratch.hpp"
#include "ct_bench/timing.hpp"
#include "imwin/imfile.h"
#include "imwin/imwin.h"
#include "imwin/session_core.h"
#include "probe_core.hpp"
#include "slice_core.hpp"
#include "slice_read.hpp"
#include "ct_bench/stage.hpp"

namespace {

// The script below repeats this value as N and kBox as B. They must change together, since the
// script shapes the saved files with its own numbers.
constexpr int kN = 4096;
constexpr int kBox = 101;
constexpr int kRuns = 20;
constexpr int kWindow = 3;

// A resident window of two float wavelengths in a session of our own.
bool make_window(const std::vector<float>& planes) {
    // Builds the window in a fixed order: create its blocks, fill the header, lay out the
    // sections, then write the two planes. The layout call receives just the window number, so the
    // header has to hold the sizes by then.
    if (imwin::make_window_blocks(kWindow) != 1) return false;
    ImageWindowRecord& rec = IW_imwin_ptr->windows[kWindow];
    rec.monitorReady = 1;
    ImageFileHeader& h = rec.info->header;
    h.fileId = IM_FILE_ID;
    h.nx = h.ny = kN;
    h.sectionCount = 2;
    h.pixelMode = 2;
    h.waveCount = 2;
    h.timeCount16 = 1;
    h.imageSequence = 0;
    if (imwin::layout_window_sections(kWindow) != 1) return false;
    // The write routine takes its arguments by address, so even constants need named variables.
    // The corner coordinates are inclusive, hence kN - 1.
    int window = kWindow, columns = kN, rows = kN, x0 = 0, x1 = kN - 1, y0 = 0, y1 = kN - 1, z = 0,
        t = 0, p = 0, keep = 1, display = 0;
    // Plane w starts w * 4096 * 4096 floats into the data, 16777216 for the second one. The
    // const_cast is there because the routine's parameter is not const.
    for (int w = 0; w < 2; ++w)
        if (isiwrpas_(&window, const_cast<float*>(planes.data() + size_t(w) * kN * kN), &columns,
                      &rows, &x0, &x1, &y0, &y1, &z, &w, &t, &p, &keep, &display) != 1)
            return false;
    return true;
}

// Takes the data folder and the number of runs, and prints the best time of path and then of
// measure, the order main reads them in. Each function runs once untimed first, so imports and
// first page reads do not count. In spans, row 0 of the box gives 48.9^2 - 50^2 < 0, so first and
// end are both 50 and the row has no pixels; the middle row covers columns 0 to 99.
const char* kNumpy = R"PY(
import sys, time, math
import numpy as np
from scipy.special import erf, erfc
d, n = sys.argv[1], int(sys.argv[2])
N = 4096
mm = np.memmap(d + "/planes.f32", dtype=np.float32, mode="r", shape=(2, N, N))
def path():
    # The diagonal's Bresenham path is the diagonal itself.
    xs = np.arange(N); ys = np.arange(N)
    return [np.array(mm[w, ys, xs]) for w in range(2)]
B = 101
num = np.fromfile(d + "/num.f32", dtype=np.float32).reshape(B, B)
den = np.fromfile(d + "/den.f32", dtype=np.float32).reshape(B, B)
def spans():
    c = h = B // 2
    r2 = min((c - 1.1) ** 2, (h - 1.1) ** 2)
    i = np.arange(B)
    e = r2 - (i - h) ** 2.0
    s = np.sqrt(np.maximum(e, 0))
    first = np.where(e >= 0, np.clip(np.trunc(c - s - 0.5), 0, B), c).astype(int)
    end = np.where(e >= 0, np.clip(np.trunc(c + s + 0.5) + 1, 0, B), c).astype(int)
    j = np.arange(B)
    return (j[None, :] >= first[:, None]) & (j[None, :] < end[:, None])
def conf(m, s, v):
    z = (v - m) / (s * 1.414213562)
    return np.where(m < v, 0.5 * (1 + erf(z)), 0.5 * erfc(z))
def measure():
    inside = spans()
    a, b = num.astype(np.float64), den.astype(np.float64)
    with np.errstate(divide="ignore", invalid="ignore"):
        values = np.where(den == 0, np.float32(0), num / den).astype(np.float32)
    bn = np.float32(a[~inside].mean()); bd = np.float32(b[~inside].mean())
    sn = a[~inside].std(ddof=1); sd = b[~inside].std(ddof=1)
    ok = inside & (conf(bn, sn, a) > 0.99) & (conf(bd, sd, b) > 0.99)
    dn, dd = a - bn, b - bd
    cnt = ok & (dn > 0) & (dd > 0)
    values[~inside] = 0
    values[inside & ~ok] = 0
    r = dn[cnt] / dd[cnt]
    values[cnt] = r
    k = r.size
    mn, md, mr = dn[cnt].sum() / k, dd[cnt].sum() / k, r.sum() / k
    sr = math.sqrt(((r - mr) ** 2).sum() / (k - 1))
    return "%.3f %.4f %d" % (mr, sr, k)
for fn in (path, measure):
    fn()
    best = 1e30
    for run in range(n):
        start = time.perf_counter(); fn(); best = min(best, time.perf_counter() - start)
    print(best)
)PY";

// Writes the elements as raw bytes, so T must be a plain type such as float. Writing to a stream
// that did not open also sets its error state, so the one test at the end covers both cases.
template <class T>
bool save(const std::string& path, const std::vector<T>& v) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * sizeof(T)));
    return bool(f);
}

}  // namespace

int main() {
    ct_bench::use_stage_settings();
    std::string folder_template_path = ct_bench::temp_path("region_probe_XXXXXX");
    char* folder_template = folder_template_path.data();
    const char* folder = mkdtemp(folder_template);
    // Checked before dir is built, because a std::string must not be made from a null pointer.
    if (!folder) {
        std::fprintf(stderr, "region_probe: no temporary folder\n");
        return 1;
    }
    const std::string dir = folder;
    // 2 * 4096 * 4096 * 4 bytes is 128 MiB. The arena gets 96 MiB on top of that, and the two
    // working limits below 8 MiB each.
    const size_t window_bytes = size_t(2) * kN * kN * sizeof(float);
    if (imwin::create_session_core(window_bytes + (96u << 20), nullptr, 0, 0, 1280, 1024) < 0) {
        std::fprintf(stderr, "region_probe: no session arena\n");
        return 1;
    }
    IW_imwin_ptr->workingUnitBytes = window_bytes + (8u << 20);
    IW_imwin_ptr->workingSetBytes = window_bytes + (8u << 20);
    IKInitImgMem();
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0, 4000);
    std::vector<float> planes(size_t(2) * kN * kN);
    for (float& v : planes) v = u(rng);
    // The same planes go into the window and into planes.f32, so both sides sample identical data.
    bool ok = make_window(planes) && save(dir + "/planes.f32", planes);
    planes = {};
    // The window is opened through its number written as text, here "3", in place of a file name.
    if (!ok || IMOpen(1, std::to_string(kWindow).c_str(), "ro") != 0) {
        std::fprintf(stderr, "region_probe: the window could not be made\n");
        return 1;
    }
    IMAlCon(1, 1);
    std::vector<float> s0, s1;
    double profile = ct_bench::best_of(
        kRuns,
        [&] {
            // The path is rebuilt inside the timed call, so the figure covers a whole motion
            // event: the path, then both wavelengths along it.
            auto path = sliceplot::LinePath(0, 0, kN - 1, kN - 1);
            // ok comes last so that the reads still run after an earlier failure, while a single
            // failed run keeps it false for good. It is tested after the cleanup.
            ok = sliceplot::ReadPathSamples(1, 0, 0, 0, 0, path, s0) &&
                 sliceplot::ReadPathSamples(1, 0, 1, 0, 0, path, s1) && ok;
        },
        true);
    IMClose(1);

    // A bright disc on a noisy background.
    std::vector<float> num(size_t(kBox) * kBox), den(num.size()), values(num.size());
    std::normal_distribution<float> noise(0, 5);
    auto spans = pixelprobe::ComputeCircleSpans(kBox, kBox, true);
    for (int i = 0; i < kBox; ++i)
        for (int j = 0; j < kBox; ++j) {
            // The bright patch is rows and columns 21 to 79, as far as they lie within the spans.
            // Its means are 700 and 380 against a background of 100 and 80, so after background
            // subtraction the ratio should come out near 600 / 300 = 2.
            bool in = j >= spans[i].first && j < spans[i].end && std::abs(i - 50) < 30 &&
                      std::abs(j - 50) < 30;
            num[size_t(i) * kBox + j] = 100 + noise(rng) + (in ? 600 : 0);
            den[size_t(i) * kBox + j] = 80 + noise(rng) + (in ? 300 : 0);
        }
    pixelprobe::RatioOptions o;
    o.subtract_constants = false;
    o.local_background = true;
    o.circle = true;
    pixelprobe::Measurement m;
    double measure = ct_bench::best_of(
        kRuns * 10,
        [&] {
            // The spans are computed inside the timed call because the script's measure() also
            // computes its own each time.
            auto sp = pixelprobe::ComputeCircleSpans(kBox, kBox, true);
            m = pixelprobe::MeasureRatio(num, den, values, kBox, kBox, sp, o, 525, 460, 0, 0);
        },
        true);

    double np_profile = -1, np_measure = -1;
    // The packages are tried first, so without them no files are written and both times stay at
    // -1.
    if (std::system("/usr/bin/python3 -c 'import numpy, scipy' 2>/dev/null") == 0 &&
        save(dir + "/num.f32", num) && save(dir + "/den.f32", den)) {
        // The temporary stream closes at the end of the statement, so the script is complete on
        // disk before popen starts it.
        std::ofstream(dir + "/reference.py") << kNumpy;
        std::string cmd =
            "/usr/bin/python3 " + dir + "/reference.py " + dir + " " + std::to_string(kRuns);
        if (FILE* pp = popen(cmd.c_str(), "r")) {
            // Fewer than two numbers means the script stopped early. Both times are then reset, so
            // a lone first value is not reported.
            if (std::fscanf(pp, "%lf %lf", &np_profile, &np_measure) != 2)
                np_profile = np_measure = -1;
            pclose(pp);
        }
    }
    // Cleanup comes before ok is tested, so a failed profile read also removes the folder, frees
    // the window and stops the session.
    std::system(("rm -rf " + dir).c_str());
    FreeBufImg(kWindow);
    IWConfigRemoveSemaphore();
    IWStop();
    if (!ok) {
        std::fprintf(stderr, "region_probe: a profile read failed\n");
        return 1;
    }
    // Our time over the reference's, so lower is better: 3 ms against 2 ms gives 1.50. If either
    // time is missing the result is 0.
    auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
    std::printf("Profile per motion event, diagonal of %d x %d, 2 float wavelengths\n", kN, kN);
    std::printf("%-34s %10.6f s\n", "LinePath + ReadPathSamples", profile);
    std::printf("%-34s %10.6f s\n", "numpy from a memory map", np_profile);
    std::printf("%-34s %9.2fx   (target <= 2x)\n", "ratio", ratio(profile, np_profile));
    ct_bench::verdict("profile time", ratio(profile, np_profile), "<=", 2,
                      "numpy from a memory map");
    std::printf("Ratio measurement, local background, %d x %d circle box\n", kBox, kBox);
    // The text comes from the last timed run; the runs all use the same input.
    std::printf("  (%s)\n", m.statistics.c_str());
    std::printf("%-34s %10.6f s\n", "MeasureRatio", measure);
    std::printf("%-34s %10.6f s\n", "numpy", np_measure);
    std::printf("%-34s %9.2fx   (target <= 1x)\n", "ratio", ratio(measure, np_measure));
    ct_bench::verdict("ratio measurement time", ratio(measure, np_measure), "<=", 1, "numpy");
    return 0;
}
