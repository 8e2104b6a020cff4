// volspinner's renderers and projquick in one run:
//   MaxIntensity "Good" on one thread against VolPack's shear-warp renderer
//   on the same 256^3 byte volume (classified once, untimed), in frames/s;
//   "Best" ray casting of three wavelengths with and without threads;
//   projquick's maximum of a 2048 x 2048 x 100 16-bit file against numpy's
//   max(axis=0) over a memory map of the same file, both warm.
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ct_bench/stage.hpp"
#include "ct_bench/timing.hpp"
#include "imwin/imfile.h"
#include "render/render.h"
#include "volspinner.hpp"

using namespace volspinner;

namespace {

constexpr int kN = 256;
constexpr int kFrames = 12;

void fill_volume(std::vector<uint8_t>& v, int seed) {
    v.resize(size_t(kN) * kN * kN);
    size_t i = 0;
    for (int z = 0; z < kN; ++z)
        for (int y = 0; y < kN; ++y)
            for (int x = 0; x < kN; ++x, ++i) {
                const double dx = x - 128 - 10 * seed, dy = y - 120, dz = z - 130;
                const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
                const int shell = r < 90 ? int(200 - r) : 0;
                const unsigned h = (unsigned(i) * 2654435761u) >> 27;
                v[i] = uint8_t(std::min(255, shell + int(h)));
            }
}

void setup(int quality, int method, int waves, bool threads) {
    Settings& s = settings();
    s.width = s.height = s.z_count = kN;
    s.spacing[0] = s.spacing[1] = s.spacing[2] = 1;
    s.quality = quality;
    for (int& m : s.method) m = method;
    for (int w = 0; w < kSlots; ++w) s.selected[w] = w < waves;
    s.use_threads = threads;
    s.original_size = false;
    computeOutputSize();
}

// Frames per second of `render` over kFrames views turning about Y.
template <typename F>
double frames_per_second(F&& render) {
    Settings& s = settings();
    float step[9], angles[3] = {15, 0, 0};
    const float turn[3] = {0, 360.0f / kFrames, 0};
    icalc_matrix_C(turn, step);
    auto run = [&] {
        icalc_matrix_C(angles, s.matrix);
        for (int f = 0; f < kFrames; ++f) {
            std::vector<Frame> frames;
            if (!render(frames)) std::exit(1);
            vMatrixMultiply3(s.matrix, step, s.matrix);
            float a[3];
            icalc_angles_C(a, s.matrix);
            volpackSetModel(a);
        }
    };
    return kFrames / ct_bench::best_of(2, run, true);
}

int run_program(const std::vector<std::string>& argv) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::vector<char*> list;
        for (const std::string& a : argv) list.push_back(const_cast<char*>(a.c_str()));
        list.push_back(nullptr);
        execv(list[0], list.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool write_stack(const std::string& path) {
    const int n = 2048, nz = 100;
    if (IMOpen(1, path.c_str(), "new") != 0) return false;
    IMAlCon(1, 0);
    IMCrHdr2(1, n, n, nz, 1, 1, 0, 6);
    std::vector<uint16_t> plane(size_t(n) * n);
    for (int z = 0; z < nz; ++z) {
        for (size_t i = 0; i < plane.size(); ++i)
            plane[i] = uint16_t((i * 2654435761u + size_t(z) * 40503u) >> 20 & 0x3fff);
        if (IMWrSec(1, plane.data()) != 0) return false;
    }
    IMWrHdr2(1, 1);
    IMClose(1);
    return true;
}

// numpy's warm best of three, in seconds (negative when it cannot run).
double numpy_max(const std::string& path) {
    const std::string script =
        "import sys, time, numpy as np\n"
        "m = np.memmap(sys.argv[1], dtype=np.uint16, mode='r', offset=1024, "
        "shape=(100, 2048, 2048))\n"
        "m.max(axis=0)\n"
        "best = 1e30\n"
        "for _ in range(3):\n"
        "    t = time.perf_counter(); m.max(axis=0); best = min(best, time.perf_counter() - t)\n"
        "print(best)\n";
    const std::string file = path + ".py";
    if (FILE* f = std::fopen(file.c_str(), "w")) {
        std::fputs(script.c_str(), f);
        std::fclose(f);
    }
    const std::string cmd = "/usr/bin/python3 " + file + " " + path;
    FILE* p = popen(cmd.c_str(), "r");
    double seconds = -1;
    if (p && std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
    if (p) pclose(p);
    std::remove(file.c_str());
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    // An argument keeps only the rows whose name holds it.
    const std::string only = argc > 1 ? argv[1] : "";
    auto wanted = [&](const char* name) {
        return std::string(name).find(only) != std::string::npos;
    };
    const std::string stage = ct_bench::require_stage("volume_render", {"projquick"});
    if (stage.empty()) return 1;
    Settings& s = settings();
    for (int w = 0; w < 3; ++w) fill_volume(s.volume[w], w);

    std::printf("%-44s %12s %12s %8s  %s\n", "row", "ours", "reference", "ratio", "target");
    if (wanted("MaxIntensity Good")) {
        setup(kGood, kMaxIntensity, 1, false);
        const double good =
            frames_per_second([](std::vector<Frame>& f) { return renderForward(f); });
        setup(kGood, kVolPack, 1, false);
        if (!volpackSetup(0, 1.0f)) return 1;
        const double volpack = frames_per_second(volpackRenderAll);
        volpackDestroy(0);
        std::printf("%-44s %9.2f/s %9.2f/s %8.2f  at or ahead (S = %d)\n",
                    "MaxIntensity Good, 1 thread vs VolPack", good, volpack, good / volpack,
                    s.size);
    }
    if (wanted("Best")) {
        setup(kBest, kMaxIntensity, 3, false);
        const double serial =
            frames_per_second([](std::vector<Frame>& f) { return renderRays(f); });
        setup(kBest, kMaxIntensity, 3, true);
        const double threaded =
            frames_per_second([](std::vector<Frame>& f) { return renderRays(f); });
        std::printf("%-44s %9.2f/s %9.2f/s %8.2f  reported (serial as reference)\n",
                    "Best, 3 wavelengths, -UseThreads", threaded, serial, threaded / serial);
    }
    if (!wanted("projquick")) return 0;
    char folder[] = "/tmp/vrbenchXXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string in = std::string(folder) + "/stack.img",
                      out = std::string(folder) + "/max.img";
    if (!write_stack(in)) {
        std::fprintf(stderr, "volume_render: cannot write %s\n", in.c_str());
        return 1;
    }
    const std::vector<std::string> command = {stage + "/bin/x86_64/projquick", in, out};
    const double ours = ct_bench::best_of(
        3,
        [&] {
            if (run_program(command) != 0) std::exit(1);
        },
        true);
    const double numpy = numpy_max(in);
    std::printf("%-44s %10.3fs %10.3fs %8.2f  within 1.5x\n",
                "projquick MaxIntensity 2048^2 x 100 vs numpy", ours, numpy,
                numpy > 0 ? ours / numpy : 0.0);
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(folder);
    return 0;
}
