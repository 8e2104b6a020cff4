// vScaleImg on a 2048 x 2048 float plane, in one run:
//   linear    8 and 16 bit against memcpy of the input     target >= 0.5x
//   gamma 0.5 8 and 16 bit against numpy float32           target: faster
// numpy runs in /usr/bin/python3; without it its column stays empty.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "ct_bench/scratch.hpp"
#include "ct_bench/timing.hpp"
#include "toolutils/talvanutils.h"

namespace {

constexpr int kNx = 2048, kNy = 2048;
// The cast comes before the product, so the count is formed in size_t: 4194304 pixels, or 16 MiB
// of floats.
constexpr size_t kPixels = size_t(kNx) * kNy;

// Best of 15 timings of fn after one untimed run, in seconds.
double best_of(const std::function<void()>& fn) {
    return ct_bench::best_of(15, fn, true);
}

// numpy's best time of the same conversion, or -1.
double numpy_seconds(int mode, float gamma) {
    // The gamma branch folds the range into one factor before the power. For 8 bit and g = 0.5, k
    // is 255^2 / 1000, so v = 250 gives 16256.25, whose root 127.5 equals 255 * sqrt(0.25).
    // Negative x is raised to 0 first, as its power would be nan. Range, scale limits and pixel
    // count repeat those of main and must change with them.
    const char* script =
        "import sys,time\n"
        "import numpy as np\n"
        "f=np.float32\n"
        "mode=int(sys.argv[1]); g=f(float(sys.argv[2]))\n"
        "lo,hi,t={0:(0,255,np.uint8),6:(0,65535,np.uint16)}[mode]\n"
        "lo,hi=f(lo),f(hi); mn,mx=f(0),f(1000)\n"
        "v=np.random.default_rng(1).uniform(-100,1100,2048*2048).astype(f)\n"
        "def run():\n"
        "    r=hi-lo\n"
        "    if g==0 or g==1:\n"
        "        x=np.clip(lo+(v-mn)*(r/(mx-mn)),lo,hi)\n"
        "    else:\n"
        "        lr=np.log(r,dtype=f); k=r/(mx-mn)*np.exp(lr/g-lr,dtype=f)\n"
        "        x=(v-mn)*k\n"
        "        x=np.where(x>0,np.clip(lo+np.power(np.maximum(x,f(0)),g,dtype=f),lo,hi),lo)\n"
        "    return x.astype(t)\n"
        "run(); best=1e30\n"
        "for i in range(7):\n"
        "    t0=time.perf_counter(); run(); best=min(best,time.perf_counter()-t0)\n"
        "print(best)\n";
    char cmd[160];
    std::string path_template = ct_bench::temp_path("scale_pixels_XXXXXX");
    char* path = path_template.data();
    int fd = mkstemp(path);
    if (fd < 0) return -1;
    // Only the unique name is wanted. The script goes into a second file with .py added, and both
    // are removed at the end.
    close(fd);
    std::string spath = std::string(path) + ".py";
    FILE* f = std::fopen(spath.c_str(), "w");
    if (!f) return -1;
    std::fputs(script, f);
    std::fclose(f);
    std::snprintf(cmd, sizeof cmd, "/usr/bin/python3 %s %d %g 2>/dev/null", spath.c_str(), mode,
                  gamma);
    double seconds = -1;
    if (FILE* r = popen(cmd, "r")) {
        // With errors sent to /dev/null, a missing python or numpy shows up here only as no number
        // to read, which gives -1.
        if (std::fscanf(r, "%lf", &seconds) != 1) seconds = -1;
        pclose(r);
    }
    std::remove(spath.c_str());
    std::remove(path);
    return seconds;
}

}  // namespace

int main() {
    std::vector<float> in(kPixels);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-100.0f, 1100.0f);
    // The values reach 100 beyond each end of the 0 to 1000 scale, so about a sixth of them take
    // the clamping path.
    for (float& v : in) v = d(rng);
    std::vector<float> copy(kPixels);
    // Sized for the 16 bit output; the 8 bit mode writes into the same buffer.
    std::vector<uint16_t> out(kPixels);

    double t_copy = best_of([&] { std::memcpy(copy.data(), in.data(), kPixels * sizeof(float)); });
    std::printf("memcpy of the input: %.2f ms (%.1f GB/s)\n\n", t_copy * 1e3,
                kPixels * sizeof(float) / t_copy / 1e9);
    std::printf("%-8s %-7s %10s %12s %10s %8s  %s\n", "output", "curve", "ms", "input GB/s",
                "numpy ms", "ratio", "target");
    bool ok = true;
    for (int mode : {0, 6}) {
        for (float gamma : {1.0f, 0.5f}) {
            ScaleSpec spec{0, 1000, gamma};
            double t = best_of([&] { vScaleImg(in.data(), out.data(), mode, kNx, kNy, &spec, 1); });
            double np = numpy_seconds(mode, gamma);
            bool linear = gamma == 1.0f;
            // Linear rows are measured against memcpy: 2 ms for the copy and 3 ms for scaling give
            // 0.67x, a pass. Gamma rows use numpy's time, and without one the ratio is 0, so the
            // row reads MISSED and the exit status becomes 1.
            double ratio = linear ? t_copy / t : (np > 0 ? np / t : 0);
            bool pass = linear ? ratio >= 0.5 : ratio > 1.0;
            ok = ok && pass;
            char np_text[32] = "-";
            if (np > 0) std::snprintf(np_text, sizeof np_text, "%.2f", np * 1e3);
            std::printf("%-8s %-7s %10.2f %12.1f %10s %7.2fx  %s %s\n",
                        mode == 0 ? "8 bit" : "16 bit", linear ? "linear" : "gamma", t * 1e3,
                        kPixels * sizeof(float) / t / 1e9, np_text, ratio,
                        linear ? ">= 0.5x memcpy" : "> numpy", pass ? "ok" : "MISSED");
        }
    }
    return ok ? 0 : 1;
}
