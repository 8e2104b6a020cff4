// The FRET calculator's and the colocalization program's computations, in
// one run:
// - the FRET pass over a 1024 x 1024 x 50 three-channel float file to its
//   two-channel result, against a bare loop reading and writing the same
//   sections with IMRdSec / IMWrSec (target: at most 1.3x its time);
// - the FRET arithmetic over in-memory planes against numpy float32 on the
//   same planes (target: faster);
// - the Pearson sums over 10^6 region pixels against numpy (float32
//   products, float64 sums; target: faster).
// An argument sets the number of focal planes of the file (default 50).
// numpy runs in /usr/bin/python3; without it its rows stay empty.

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "coloc_core.hpp"
#include "ct_bench/scratch.hpp"
#include "ct_bench/timing.hpp"
#include "fret_core.hpp"
#include "imwin/imfile.h"
#include "imwin/imwin.h"
#include "imwin/session_core.h"

namespace {

constexpr int kNx = 1024, kNy = 1024, kPlanes = 8;
constexpr long kRegionPixels = 1000000;
constexpr int kRuns = 3;
// Rounds of the pass and its bare loop: a burst of load falls on fewer of them.
constexpr int kPassRounds = 7;

const char* kNumpy = R"PY(
import sys, time
import numpy as np
n = int(sys.argv[2])
d = np.fromfile(sys.argv[1] + "/d.f32", dtype=np.float32)
a = np.fromfile(sys.argv[1] + "/a.f32", dtype=np.float32)
f = np.fromfile(sys.argv[1] + "/f.f32", dtype=np.float32)
x = np.fromfile(sys.argv[1] + "/x.f32", dtype=np.float32)
y = np.fromfile(sys.argv[1] + "/y.f32", dtype=np.float32)
bD, bA, bF, xD, xA = [np.float32(v) for v in (20, 15, 10, 0.3, 0.1)]
def fret():
    dn = np.maximum(d - bD, np.float32(0))
    an = np.maximum(a - bA, np.float32(0))
    fn = np.maximum(f - bF, np.float32(0))
    net = (fn - dn * xD) - an * xA
    with np.errstate(divide="ignore", invalid="ignore"):
        eff = np.where(dn != 0, np.float32(100) * net / dn, np.float32(0))
    return net.min(), net.max(), net.sum(dtype=np.float64), eff.sum(dtype=np.float64)
def pearson():
    sx = x.sum(dtype=np.float64); sy = y.sum(dtype=np.float64)
    sxx = (x * x).sum(dtype=np.float64); syy = (y * y).sum(dtype=np.float64)
    sxy = (x * y).sum(dtype=np.float64)
    m = x.size
    return (sxy - sx * sy / m) / np.sqrt((syy - sy * sy / m) * (sxx - sx * sx / m))
for fn in (fret, pearson):
    best = 1e30
    for run in range(n):
        start = time.perf_counter(); fn(); best = min(best, time.perf_counter() - start)
    print(best)
)PY";

bool write_input(const std::string& path, int nz) {
    if (IMOpen(1, path.c_str(), "new") != 0) return false;
    if (IMCrHdr3(1, kNx, kNy, nz, 3, 1, 1, 0, 2) != 0 || IMWrHdr2(1, 1) != 0) return false;
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> u(0, 4000);
    std::vector<float> plane(size_t(kNx) * kNy);
    for (int z = 0; z < nz; ++z)
        for (int w = 0; w < 3; ++w) {
            for (float& v : plane) v = u(rng);
            if (IMPosnZWT(1, z, w, 0) != 0 || IMWrSec(1, plane.data()) != 0) return false;
        }
    return IMClose(1) == 0;
}

// A section plane on huge pages where the system gives them.
struct Plane {
    static constexpr size_t kBytes = size_t(kNx) * kNy * sizeof(float);
    static constexpr size_t kHuge = size_t(2) << 20;
    std::unique_ptr<float, decltype(&std::free)> p{
        static_cast<float*>(std::aligned_alloc(kHuge, (kBytes + kHuge - 1) / kHuge * kHuge)),
        &std::free};
    Plane() {
        if (p) ::madvise(p.get(), (kBytes + kHuge - 1) / kHuge * kHuge, MADV_HUGEPAGE);
    }
    float* data() const { return p.get(); }
};

// The section reads and writes of the FRET pass, without its arithmetic
// (whole sections where the pass moves strips of them).
bool bare_loop(const std::string& in, const std::string& out, int nz) {
    if (IMOpen(1, in.c_str(), "ro") != 0 || IMOpen(2, out.c_str(), "new") != 0) return false;
    IMCrHdr3(2, kNx, kNy, nz, 2, 1, 1, 0, 2);
    IMWrHdr2(2, 1);
    // Planes on huge pages, as the pass keeps its strips: neither gains
    // from its buffers over the other.
    Plane D, A, F;
    IMAlCon(1, 1);
    for (int z = 0; z < nz; ++z) {
        IMPosnZWT(1, z, 0, 0);
        IMRdSec(1, D.data());
        IMPosnZWT(1, z, 1, 0);
        IMRdSec(1, A.data());
        IMPosnZWT(1, z, 2, 0);
        IMRdSec(1, F.data());
        IMPosnZWT(2, z, 0, 0);
        IMWrSec(2, D.data());
        IMPosnZWT(2, z, 1, 0);
        IMWrSec(2, A.data());
    }
    IMClose(1);
    return IMClose(2) == 0;
}

bool fret_pass(const std::string& in, const std::string& out) {
    if (IMOpen(1, in.c_str(), "ro") != 0 || IMOpen(2, out.c_str(), "new") != 0) return false;
    fret::Params p;
    p.bD = 20;
    p.bA = 15;
    p.bF = 10;
    p.xD = 0.3f;
    p.xA = 0.1f;
    int rc = fret::write_result(1, 2, p, in);
    IMClose(1);
    return rc == 0;
}

template <class T>
void save(const std::string& path, const std::vector<T>& v) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * sizeof(T)));
}

}  // namespace

int main(int argc, char** argv) {
    int nz = argc > 1 ? std::atoi(argv[1]) : 50;
    if (nz < 1) nz = 50;
    if (imwin::create_session_core(64u << 20, nullptr, 0, 0, 1280, 1024) < 0) {
        std::fprintf(stderr, "fret_coloc: no session arena\n");
        return 1;
    }
    std::string folder_template_path = ct_bench::temp_path("fret_coloc_XXXXXX");
    char* folder_template = folder_template_path.data();
    const char* folder = mkdtemp(folder_template);
    if (!folder) {
        std::fprintf(stderr, "fret_coloc: no temporary folder\n");
        return 1;
    }
    const std::string dir = folder, in = dir + "/input.lv", out = dir + "/result.lv",
                      bare = dir + "/bare.lv";
    if (!write_input(in, nz)) {
        std::fprintf(stderr, "fret_coloc: could not write %s\n", in.c_str());
        return 1;
    }
    bool ok = true;
    // The two alternate, each round in the other order, and each writes a
    // file removed beforehand, so that neither meets the other's page cache
    // or pending write-back more often.
    double bare_time = 1e30, pass_time = 1e30;
    for (int round = 0; round < kPassRounds; ++round)
        for (int k = 0; k < 2; ++k) {
            const bool pass = (k + round) % 2 == 1;
            ::unlink((pass ? out : bare).c_str());
            ct_bench::Clock::time_point start = ct_bench::Clock::now();
            ok = (pass ? fret_pass(in, out) : bare_loop(in, bare, nz)) && ok;
            double& best = pass ? pass_time : bare_time;
            best = std::min(best, ct_bench::seconds_since(start));
        }

    // In-memory planes for the arithmetic and the sums.
    const size_t n = size_t(kNx) * kNy * kPlanes;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0, 4000);
    std::vector<float> d(n), a(n), f(n), net(n), eff(n);
    for (size_t i = 0; i < n; ++i) {
        d[i] = u(rng);
        a[i] = u(rng);
        f[i] = u(rng);
    }
    fret::Params p;
    p.bD = 20;
    p.bA = 15;
    p.bF = 10;
    p.xD = 0.3f;
    p.xA = 0.1f;
    double arith = ct_bench::best_of(
        kRuns,
        [&] {
            fret::Running s;
            fret::fret_pixels(d.data(), a.data(), f.data(), long(n), p, net.data(), eff.data(), s);
        },
        true);
    std::vector<float> x(kRegionPixels), y(kRegionPixels);
    std::vector<int> fill(kRegionPixels);
    std::normal_distribution<float> g(1000, 200);
    for (long i = 0; i < kRegionPixels; ++i) {
        x[size_t(i)] = g(rng);
        y[size_t(i)] = 0.6f * x[size_t(i)] + g(rng) * 0.8f;
        fill[size_t(i)] = int(i);
    }
    double r = 0;
    double sums = ct_bench::best_of(
        kRuns,
        [&] {
            coloc::Sums s;
            coloc::accumulate(x.data(), y.data(), fill.data(), int(kRegionPixels), kRegionPixels, 0,
                              0, 0, s, nullptr);
            r = coloc::pearson(s);
        },
        true);

    double np_fret = -1, np_pearson = -1;
    if (std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") == 0) {
        save(dir + "/d.f32", d);
        save(dir + "/a.f32", a);
        save(dir + "/f.f32", f);
        save(dir + "/x.f32", x);
        save(dir + "/y.f32", y);
        std::ofstream(dir + "/reference.py") << kNumpy;
        std::string cmd =
            "/usr/bin/python3 " + dir + "/reference.py " + dir + " " + std::to_string(kRuns);
        if (FILE* pp = popen(cmd.c_str(), "r")) {
            if (std::fscanf(pp, "%lf %lf", &np_fret, &np_pearson) != 2) np_fret = np_pearson = -1;
            pclose(pp);
        }
    }
    std::system(("rm -rf " + dir).c_str());
    IWConfigRemoveSemaphore();
    IWStop();
    if (!ok) {
        std::fprintf(stderr, "fret_coloc: a pass failed\n");
        return 1;
    }

    auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
    std::printf("FRET pass, %d x %d x %d planes, 3 float channels to 2\n", kNx, kNy, nz);
    std::printf("%-28s %10.3f s\n", "write_result", pass_time);
    std::printf("%-28s %10.3f s\n", "bare IMRdSec/IMWrSec loop", bare_time);
    std::printf("%-28s %9.2fx   (target <= 1.3x)\n", "ratio", ratio(pass_time, bare_time));
    std::printf("FRET arithmetic, %zu pixels in memory\n", n);
    std::printf("%-28s %10.4f s\n", "fret_pixels", arith);
    std::printf("%-28s %10.4f s\n", "numpy float32", np_fret);
    std::printf("%-28s %9.2fx   (target < 1x)\n", "ratio", ratio(arith, np_fret));
    std::printf("Pearson sums, %ld region pixels (r = %.4f)\n", kRegionPixels, r);
    std::printf("%-28s %10.4f s\n", "accumulate + pearson", sums);
    std::printf("%-28s %10.4f s\n", "numpy", np_pearson);
    std::printf("%-28s %9.2fx   (target < 1x)\n", "ratio", ratio(sums, np_pearson));
    ct_bench::verdict("FRET pass time", ratio(pass_time, bare_time), "<=", 1.3,
                      "the bare IMRdSec/IMWrSec loop");
    ct_bench::verdict("FRET arithmetic time", ratio(arith, np_fret), "<=", 1, "numpy float32");
    ct_bench::verdict("Pearson sums time", ratio(sums, np_pearson), "<=", 1, "numpy");
    return 0;
}
