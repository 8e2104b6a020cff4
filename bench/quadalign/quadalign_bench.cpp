// The calibration run and its two heavy numerics, each against its
// reference in the same run: the whole map creation at one thread and at
// all cores, normxcorr2 (17 x 17 on 2048 x 2048) against
// skimage.feature.match_template and knnsearch of 2000 points against
// scipy.spatial.cKDTree. A reference that is not installed leaves its
// column empty.
#include <omp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <tuple>
#include <string>

#include "bead_image.hpp"
#include "ct_bench/timing.hpp"
#include "math/knnsearch.hpp"
#include "math/xcorr2.hpp"
#include "registration/calibration.hpp"

namespace {

const char* kPython = R"(
import sys, time
import numpy as np
what, path = sys.argv[1], sys.argv[2]
if what == "ncc":
    try:
        from skimage.feature import match_template
    except ImportError:
        print(-1); sys.exit(0)
    a = np.fromfile(path, dtype="<f8").reshape(2048, 2048)
    t = np.fromfile(path + ".t", dtype="<f8").reshape(17, 17)
    best = 1e30
    for _ in range(3):
        s = time.perf_counter(); match_template(a, t, pad_input=False); best = min(best, time.perf_counter() - s)
    print(best)
else:
    from scipy.spatial import cKDTree
    p = np.fromfile(path, dtype="<f8").reshape(-1, 2)
    best = 1e30
    for _ in range(5):
        s = time.perf_counter(); cKDTree(p).query(p, k=10); best = min(best, time.perf_counter() - s)
    print(best)
)";

double python(const std::string& folder, const char* what, const std::string& data) {
    std::string script = folder + "/ref.py";
    if (FILE* f = std::fopen(script.c_str(), "w")) {
        std::fputs(kPython, f);
        std::fclose(f);
    }
    std::string cmd = "/usr/bin/python3 " + script + " " + what + " " + data + " 2>/dev/null";
    double t = -1;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        if (std::fscanf(p, "%lf", &t) != 1) t = -1;
        pclose(p);
    }
    return t;
}

void save(const std::string& path, const math::Matrix& m) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(m.data(), sizeof(double), size_t(m.size()), f);
        std::fclose(f);
    }
}

}  // namespace

int main() {
    char pattern[] = "/tmp/quadalign_bench_XXXXXX";
    const std::string folder = mkdtemp(pattern);
    const int size = 2048, cores = omp_get_num_procs();

    // Four channels, three planes, the middle one sharp; grid turned 10
    // degrees, each other channel shifted and scaled a little.
    std::mt19937 gen(1);
    auto ref = beads::grid(size, 46, 10, 12);
    beads::Spots sharp, blurred;
    blurred.sigma = 3.5;
    blurred.amplitude = 1000 * 1.69 / (3.5 * 3.5);
    std::vector<beads::Channel> channels;
    for (int w = 0; w < 4; ++w) {
        auto truth = ref;
        for (auto& b : truth) {
            b.row = b.row * (1 + 0.001 * w) + 0.7 * w;
            b.col = b.col * (1 - 0.0008 * w) - 0.4 * w;
        }
        channels.push_back(
            {double(528 + 60 * w),
             {beads::render(size, truth, blurred, gen), beads::render(size, truth, sharp, gen),
              beads::render(size, truth, blurred, gen)}});
    }
    const std::string image = folder + "/beads.img";
    beads::write(image, size, size, channels);

    auto run = [&](int threads) {
        omp_set_num_threads(threads);
        const std::string map = folder + "/map.txt";
        FILE* saved = stdout;
        (void)saved;
        fflush(stdout);
        int keep = dup(1);
        FILE* null = std::freopen("/dev/null", "w", stdout);
        (void)null;
        ct_bench::Clock::time_point start = ct_bench::Clock::now();
        int result = create4c(image.c_str(), map.c_str(), 0, nullptr);
        double s = ct_bench::seconds_since(start);
        fflush(stdout);
        dup2(keep, 1);
        close(keep);
        if (result != 0) std::fprintf(stderr, "create4c ended with %d\n", result);
        return s;
    };
    const double runOne = run(1), runAll = run(cores);

    // The stages of one channel pair, at one thread and at all cores: focus
    // selection of both channels, the correlation, the fits (the located
    // landmarks fitted again), the two passes (the rest of the search) and
    // the pairing.
    struct Stages {
        double focus = 0, ncc = 0, fit = 0, passes = 0, pairing = 0;
    };
    auto stages = [&](int threads) {
        omp_set_num_threads(threads);
        Stages st;
        fflush(stdout);
        int keep = dup(1);
        FILE* null = std::freopen("/dev/null", "w", stdout);
        (void)null;
        LVImgOpen(1, image.c_str(), "ro");
        LVFileInfo info;
        readLVFile(1, info);
        math::Matrix refImage, warpedImage;
        int plane = 0;
        ct_bench::Clock::time_point t0 = ct_bench::Clock::now();
        getfocusimage(0, info, refImage, plane);
        getfocusimage(1, info, warpedImage, plane);
        st.focus = ct_bench::seconds_since(t0);
        LVImgClose(1);
        math::Matrix tmpl, x;
        createGaussian(tmpl, 17, 9, 1.0);
        t0 = ct_bench::Clock::now();
        math::normxcorr2(tmpl, refImage, x);
        math::normxcorr2(tmpl, warpedImage, x);
        st.ncc = ct_bench::seconds_since(t0);
        PeakList ref, warped;
        t0 = ct_bench::Clock::now();
        locate4c(refImage, 1, ref);
        locate4c(warpedImage, 2, warped);
        const double search = ct_bench::seconds_since(t0);
        const auto options =
            math::optimoptions("lsqcurvefit", "TolFun", "1e-6", "Display", "off", nullptr);
        math::Vector lo(5), hi(5);
        lo << 0, 0, 1, 1, 0.1;
        hi << 1e5, 1e5, size, size, 10;
        t0 = ct_bench::Clock::now();
        for (const PeakList* list : {&ref, &warped})
            for (const PeakInfo& p : *list) {
                math::Vector x0(5);
                x0 << 100, p.value, p.row, p.col, 1.0;
                peakfitfcn_4C(list == &ref ? refImage : warpedImage, 8, x0, lo, hi, options);
            }
        st.fit = ct_bench::seconds_since(t0);
        st.passes = std::max(0.0, search - st.ncc - st.fit);
        WarpCorrection wc;
        t0 = ct_bench::Clock::now();
        matchGlobal4c(warped, ref, size, wc);
        st.pairing = ct_bench::seconds_since(t0);
        fflush(stdout);
        dup2(keep, 1);
        close(keep);
        return st;
    };
    const Stages s1 = stages(1), sN = stages(cores);

    math::Matrix t, a = channels[0].planes[1], z;
    createGaussian(t, 17, 9, 1.0);
    auto ncc = [&](int threads) {
        omp_set_num_threads(threads);
        return ct_bench::best_of(2, [&] { math::normxcorr2(t, a, z); });
    };
    const double nccOne = ncc(1), nccAll = ncc(cores);
    save(folder + "/a.f64", a);
    save(folder + "/a.f64.t", t);
    const double nccSk = python(folder, "ncc", folder + "/a.f64");

    math::Matrix pts(2000, 2);
    std::uniform_real_distribution<double> u(0, 2048);
    for (Eigen::Index i = 0; i < pts.size(); ++i) pts.data()[i] = u(gen);
    math::MatrixI idx;
    math::Matrix dist;
    const double knn = ct_bench::best_of(3, [&] { math::knnsearch(pts, pts, "k,10", idx, dist); });
    save(folder + "/p.f64", pts);
    const double knnScipy = python(folder, "knn", folder + "/p.f64");
    std::system(("rm -rf " + folder).c_str());

    auto ratio = [](double ref, double ours) { return ref > 0 ? ref / ours : 0.0; };
    auto ref_text = [](double v) {
        char b[32];
        if (v > 0)
            std::snprintf(b, sizeof b, "%12.3f", v);
        else
            std::snprintf(b, sizeof b, "%12s", "-");
        return std::string(b);
    };
    std::printf("%-52s %12s %12s %8s\n", "", "ours (s)", "ref (s)", "ratio");
    std::printf("(stage rows: ours at all cores, ref the same stage at 1 thread)\n");
    std::printf("%-52s %12.3f %12s %8s\n", "create4c 2048^2 x 4 channels, 1 thread", runOne, "",
                "");
    std::printf("%-52s %12.3f %12.3f %8.2f\n",
                ("create4c, " + std::to_string(cores) + " threads (ref: 1 thread)").c_str(), runAll,
                runOne, ratio(runOne, runAll));
    for (auto [name, one, all] :
         {std::tuple{"  focus selection, 2 channels", s1.focus, sN.focus},
          std::tuple{"  normalised cross-correlation, 2 images", s1.ncc, sN.ncc},
          std::tuple{"  bead fits, 2 images", s1.fit, sN.fit},
          std::tuple{"  passes 1 and 2 (search less correlation, fits)", s1.passes, sN.passes},
          std::tuple{"  pairing", s1.pairing, sN.pairing}})
        std::printf("%-52s %12.3f %12.3f %8.2f\n", name, all, one, ratio(one, all));
    std::printf("%-52s %12.3f %12s %8.2f\n", "normxcorr2 17^2 on 2048^2, 1 thread (skimage)",
                nccOne, ref_text(nccSk).c_str(), ratio(nccSk, nccOne));
    std::printf("%-52s %12.3f %12s %8.2f\n", "normxcorr2 17^2 on 2048^2, all cores (skimage)",
                nccAll, ref_text(nccSk).c_str(), ratio(nccSk, nccAll));
    std::printf("%-52s %12.4f %12s %8.2f\n", "knnsearch 2000 points k=10 (scipy cKDTree)", knn,
                ref_text(knnScipy).c_str(), ratio(knnScipy, knn));
    return 0;
}
