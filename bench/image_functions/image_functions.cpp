// image_functions: edge enhancement and 2D resampling (rotation 30 degrees,
// magnification 1.5) of a 1024 x 1024 x 64 float stack against numpy
// versions of the same formulas on the same data. Target: at least 2x numpy.

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ct_bench/scratch.hpp"
#include "ct_bench/timing.hpp"
#include "edge_kernel.hpp"
#include "resample.hpp"

namespace {

constexpr int kNx = 1024, kNy = 1024, kNz = 64;
constexpr size_t kPlane = size_t(kNx) * kNy;

}  // namespace

int main() {
    std::vector<float> stack(kPlane * kNz);
    // A smooth wave plus a small repeating pattern. The values stay between 100 and 916, and the
    // pattern shifts with z, so the planes differ.
    for (int z = 0; z < kNz; ++z)
        for (int y = 0; y < kNy; ++y)
            for (int x = 0; x < kNx; ++x)
                stack[size_t(z) * kPlane + size_t(y) * kNx + size_t(x)] =
                    500.0f + 400.0f * std::sin(0.05f * float(x + z)) * std::cos(0.03f * float(y)) +
                    float((x * 13 + y * 7 + z) % 17);

    // Edge enhancement: planes from memory, outputs into one buffer.
    std::vector<float> out(kPlane * kNz);
    edgeboost::Lut lut;
    edgeboost::BuildLut(lut, 0, 1000, true);
    edgeboost::PlaneIO io;
    // Enhance fetches its planes through these callbacks, so its time includes a memory copy in
    // each direction. Plane k starts at k * kPlane floats.
    io.read = [&](int k, float* plane) {
        std::copy(stack.data() + size_t(k) * kPlane, stack.data() + size_t(k + 1) * kPlane, plane);
        return true;
    };
    io.write = [&](int k, const float* plane) {
        std::copy(plane, plane + kPlane, out.data() + size_t(k) * kPlane);
    };
    const double t_edge = ct_bench::best_of(
        3, [&] { edgeboost::Enhance(kNx, kNy, kNz, 3.0f, 0.3f, lut, io); }, true);

    planeresize::Options o;
    o.rotation = 30;
    o.mag[0] = o.mag[1] = 1.5f;
    // The bounds are inclusive, hence kNx - 1.
    const planeresize::Region region{0, kNx - 1, 0, kNy - 1};
    planeresize::NewMag(o, region);
    planeresize::Header in{};
    in.size[0] = kNx;
    in.size[1] = kNy;
    in.size[2] = kNz;
    // Sampling equals size, so the cell lengths give 0.1 per pixel in x and y: 102.4 over 1024
    // pixels. The three cell angles are right angles.
    in.sampling[0] = kNx;
    in.sampling[1] = kNy;
    in.sampling[2] = kNz;
    in.cell[0] = 0.1f * kNx;
    in.cell[1] = 0.1f * kNy;
    in.cell[2] = 1;
    in.cell[3] = in.cell[4] = in.cell[5] = 90;
    planeresize::Matrix m;
    planeresize::OutputHeader(o, in, m);
    // Sized only now, after NewMag and OutputHeader have run on the options. It holds one output
    // plane, which every z overwrites, since only the time is wanted.
    std::vector<float> resampled(size_t(o.outSize[0]) * size_t(o.outSize[1]));
    const double t_resample = ct_bench::best_of(3, [&] {
        float stats[3];
        for (int z = 0; z < kNz; ++z)
            planeresize::Resample(o, m, region, stack.data() + size_t(z) * kPlane, resampled.data(),
                                  stats);
    });

    // numpy on the same stack.
    std::string raw_path = ct_bench::temp_path("image_functions_XXXXXX");
    // mkstemp replaces the X characters in place, so raw must point into a writable string that
    // stays alive and unchanged.
    char* raw = raw_path.data();
    const int fd = mkstemp(raw);
    // A zero means no numpy figure. It gives a ratio of 0 below, so the row reads MISSED and the
    // program exits with 1.
    double np_edge = 0, np_resample = 0;
    if (fd >= 0) {
        const size_t bytes = stack.size() * sizeof(float);
        // The stack is 256 MiB in a single write; a short write counts as failure and numpy is not
        // run on a truncated file.
        bool written = write(fd, stack.data(), bytes) == ssize_t(bytes);
        close(fd);
        if (written) {
            const std::string cmd = std::string("/usr/bin/python3 ") + NUMPY_FUNCTIONS_PY + " " +
                                    raw + " " + std::to_string(kNx) + " " + std::to_string(kNy) +
                                    " " + std::to_string(kNz);
            if (FILE* p = popen(cmd.c_str(), "r")) {
                char line[128];
                // Lines are told apart by their first word. A sscanf that does not match leaves
                // its variable alone, so the order of the lines does not matter. The figures are
                // taken as seconds, like t_edge and t_resample.
                while (std::fgets(line, sizeof line, p)) {
                    std::sscanf(line, "edge %lf", &np_edge);
                    std::sscanf(line, "resample %lf", &np_resample);
                }
                pclose(p);
            }
        }
        // pclose has waited for the script by now, so it no longer needs the file.
        std::remove(raw);
    }

    std::printf("%-28s %10s %10s %8s  %s\n", "function (1024x1024x64)", "ms", "numpy ms", "ratio",
                "target");
    bool all = true;
    auto row = [&](const char* name, double t, double np) {
        // A speedup: 900 ms for numpy against 300 ms here is 3.00x and passes.
        const double ratio = np > 0 ? np / t : 0;
        const bool pass = ratio >= 2.0;
        all = all && pass;
        std::printf("%-28s %10.1f %10.1f %7.2fx  >= 2x numpy %s\n", name, t * 1e3, np * 1e3, ratio,
                    pass ? "ok" : "MISSED");
    };
    row("EdgeBoost", t_edge, np_edge);
    row("PlaneResize (30 deg, x1.5)", t_resample, np_resample);
    return all ? 0 : 1;
}
