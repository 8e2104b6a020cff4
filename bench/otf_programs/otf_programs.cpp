// The OTF programs' kernels against their references, one row each:
// tramblex's 3D transform against FFTW's double r2c transform (MEASURE, one
// thread), secalign's objective (bilinear transform and correlation sum)
// against scipy's map_coordinates(order=1) and a numpy dot, and powspect's
// spectra against numpy.fft. Prints each time and its ratio to the reference.
#include <fftw3.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ct_bench/scratch.hpp"
#include "ct_bench/timing.hpp"
#include "otf/otf_compute.hpp"
#include "search.hpp"
#include "spectrum.hpp"

namespace {

bool write_raw(const std::string& path, const std::vector<float>& v) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(v.data(), sizeof(float), v.size(), f) == v.size();
    return std::fclose(f) == 0 && ok;
}

double python(const std::string& args) {
    const std::string command = std::string("/usr/bin/python3 ") + OTF_BENCH_REFERENCE + " " + args;
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    double seconds = -1;
    if (std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
    pclose(p);
    return seconds;
}

void row(const char* name, const char* data, double ours, const char* reference, double theirs,
         const char* target) {
    std::printf("%-28s %-16s %10.4f s  %-34s %10.4f s  ratio %5.2f  (target %s)\n", name, data,
                ours, reference, theirs, theirs > 0 ? ours / theirs : 0.0, target);
}

}  // namespace

int main() {
    std::string folder_path = ct_bench::temp_path("otfbenchXXXXXX");
    char* folder = folder_path.data();
    if (!mkdtemp(folder)) return 1;
    const std::string dir = folder;
    setenv("LV_TMP", folder, 1);
    // The diagnostic image goes to the private folder, made here.
    setenv("XDG_RUNTIME_DIR", folder, 1);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(0, 1000);

    // tramblex's transform of a 256 x 256 x 128 volume.
    {
        const int nxr = 256, nxp = nxr + 2, ny = 256, nz = 128;
        std::vector<double> source(size_t(nxp) * ny * nz), volume(source.size());
        for (double& v : source) v = u(rng);
        const float spacing[3] = {0.1f, 0.1f, 0.2f};
        otf::FrequencySteps steps;
        // The transform works in place: the volume is restored between runs,
        // outside the timed call, as FFTW's out-of-place input needs no copy.
        // The transform is timed with the amplitude image skipped (a folder
        // holds its name), then the whole call with the image written into
        // the private folder.
        auto timed = [&] {
            double best = 1e30;
            for (int run = 0; run < 5; ++run) {
                volume = source;
                const ct_bench::Clock::time_point start = ct_bench::Clock::now();
                otf::fft3d(-1, volume.data(), nxp, ny, nz, spacing, steps, 3);
                best = std::min(best, ct_bench::seconds_since(start));
            }
            return best;
        };
        const std::string image = otf::diagnostic_folder() + "/otf3d.lv";
        std::filesystem::create_directory(image);
        const double ours = timed();
        std::filesystem::remove(image);
        const double with_image = timed();
        double* in = fftw_alloc_real(size_t(nxr) * ny * nz);
        fftw_complex* out = fftw_alloc_complex(size_t(nxr / 2 + 1) * ny * nz);
        fftw_plan plan = fftw_plan_dft_r2c_3d(nz, ny, nxr, in, out, FFTW_MEASURE);
        for (size_t i = 0; i < size_t(nxr) * ny * nz; ++i) in[i] = u(rng);
        const double theirs = ct_bench::best_of(5, [&] { fftw_execute(plan); });
        fftw_destroy_plan(plan);
        fftw_free(in);
        fftw_free(out);
        row("tramblex fft3d", "256x256x128", ours, "FFTW r2c 3D (MEASURE, 1 thread)", theirs,
            "within 1.5x");
        ct_bench::verdict("tramblex fft3d time", theirs > 0 ? ours / theirs : 0.0, "<=", 1.5,
                          "FFTW r2c 3D");
        row("  with otf3d.lv written", "256x256x128", with_image, "FFTW r2c 3D (MEASURE, 1 thread)",
            theirs, "none, shown");
    }

    // secalign's objective on 512 x 512.
    {
        const int w = 512, h = 512;
        std::vector<float> ref(size_t(w) * h), cur(ref.size()), scratch(ref.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const float v =
                    500 + 300 * std::sin(0.05f * x) * std::cos(0.04f * y) + u(rng) * 0.1f;
                ref[size_t(y) * w + x] = v;
                cur[size_t(y) * w + x] = v;
            }
        write_raw(dir + "/reference.raw", ref);
        write_raw(dir + "/current.raw", cur);
        secalign::Objective o;
        o.reference = ref.data();
        o.current = cur.data();
        o.scratch = scratch.data();
        o.w = w;
        o.h = h;
        o.cx = w / 2;
        o.cy = h / 2;
        o.emax = 1;
        o.energy = 1;
        const double p[2] = {1.3, -0.7};
        const int evaluations = 20;
        volatile double sink = 0;
        const double ours = ct_bench::best_of(
                                3,
                                [&] {
                                    for (int i = 0; i < evaluations; ++i)
                                        sink = sink + secalign::r8eprod(o, p);
                                },
                                true) /
                            evaluations;
        const double theirs = python("objective " + dir + " 512 512 1.3 -0.7");
        row("secalign objective", "512x512", ours, "map_coordinates(order=1) + dot", theirs,
            "at or ahead");
        ct_bench::verdict("secalign objective time", theirs > 0 ? ours / theirs : 0.0, "<=", 1,
                          "map_coordinates(order=1) + dot");
    }

    // powspect's spectra of a 256 x 256 x 64 block.
    {
        const int nx = 256, ny = 256, nz = 64;
        std::vector<float> block(size_t(nx) * ny * nz), work(2 * powspect::kMaxLength);
        for (float& v : block) v = u(rng);
        write_raw(dir + "/block.raw", block);
        std::vector<double> sx(powspect::kMaxLength), sy(sx.size()), sz(sx.size());
        int lx, ly, lz;
        // The computation's progress lines go nowhere while it is timed.
        std::fflush(stdout);
        const int saved = dup(1), null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        const double ours = ct_bench::best_of(3, [&] {
            powspect::spectrumcalc(block.data(), nx, ny, nz, work.data(), sx.data(), sy.data(),
                                   sz.data(), false, false, 1, lx, ly, lz);
        });
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        close(null);
        const double theirs = python("spectra " + dir + " 256 256 64");
        row("powspect spectra", "256x256x64", ours, "numpy.fft |F|^2 sums", theirs, "within 1.5x");
        ct_bench::verdict("powspect spectra time", theirs > 0 ? ours / theirs : 0.0, "<=", 1.5,
                          "numpy.fft");
    }
    std::filesystem::remove_all(dir);
    return 0;
}
