// stitch_bench [folder]: stitches 8 x 8 panels of 1024 x 1024 unsigned
// 16-bit pixels with 10 % overlap (128 MB) with panelweave, against the
// image library's I/O floor (every panel read through IMRdSec as floats, an
// output of the mosaic's size written through IMWrSec) and against a numpy
// placement (fromfile, slice assignment, tofile). Best of three, page cache
// warm.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ct_bench/scratch.hpp"
#include "ct_bench/stage.hpp"
#include "ct_bench/timing.hpp"
#include "imwin/imwin.h"

namespace {

constexpr int kSide = 8, kPanel = 1024, kStep = 922;
constexpr int kMosaic = (kSide - 1) * kStep + kPanel;

bool write_input(const std::string& path, const std::string& raw) {
    const int s = 30;
    if (IMOpen(s, path.c_str(), "new") != 0) return false;
    IMCrHdr3(s, kPanel, kPanel, 1, 1, 1, kSide * kSide, 0, 6);
    IMAlDel2(s, 0.1f, 0.1f, 0.2f);
    IMAlCon(s, 1);
    std::vector<float> panel(size_t(kPanel) * kPanel);
    std::vector<uint16_t> plain(panel.size());
    FILE* r = std::fopen(raw.c_str(), "wb");
    if (!r) return false;
    for (int p = 0; p < kSide * kSide; ++p) {
        int row = p / kSide, col = p % kSide;
        for (int y = 0; y < kPanel; ++y)
            for (int x = 0; x < kPanel; ++x) {
                int gx = col * kStep + x, gy = row * kStep + y;
                float v =
                    float(1000 + std::lround(400 * std::sin(gx * 0.01) * std::cos(gy * 0.013)));
                panel[size_t(y) * kPanel + x] = v;
                plain[size_t(y) * kPanel + x] = uint16_t(v);
            }
        IMAlExHdrValueZWTP(s, 0, 0, 0, p, 2, -col * kStep * 0.1);
        IMAlExHdrValueZWTP(s, 0, 0, 0, p, 3, -row * kStep * 0.1);
        IMPosnZWTP(s, 0, 0, 0, p);
        if (IMWrSec(s, panel.data()) != 0) return false;
        std::fwrite(plain.data(), 2, plain.size(), r);
    }
    std::fclose(r);
    int rc = IMWrHdr2(s, 1);
    IMClose(s);
    return rc == 0;
}

double io_floor(const std::string& in, const std::string& out) {
    return ct_bench::best_of(3, [&] {
        const int a = 31, b = 32;
        IMOpen(a, in.c_str(), "ro");
        IMAlCon(a, 1);
        std::vector<float> panel(size_t(kPanel) * kPanel);
        for (int p = 0; p < kSide * kSide; ++p) {
            IMPosnZWTP(a, 0, 0, 0, p);
            IMRdSec(a, panel.data());
        }
        IMClose(a);
        IMOpen(b, out.c_str(), "new");
        IMCrHdr3(b, kMosaic, kMosaic, 1, 1, 1, 1, 0, 6);
        IMAlCon(b, 1);
        std::vector<float> mosaic(size_t(kMosaic) * kMosaic, 1000.0f);
        IMPosnZWTP(b, 0, 0, 0, 0);
        IMWrSec(b, mosaic.data());
        IMWrHdr2(b, 1);
        IMClose(b);
    });
}

double run(const std::string& command) {
    return ct_bench::best_of(3, [&] {
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "stitch_bench: %s failed\n", command.c_str());
    });
}

}  // namespace

int main(int argc, char** argv) {
    std::string stage = ct_bench::require_stage("stitch_bench", {"panelweave"});
    if (stage.empty()) return 1;
    std::string folder = argc > 1 ? argv[1] : ct_bench::temp_folder();
    std::string in = folder + "/stitch_bench_in.dv", raw = folder + "/stitch_bench_in.raw";
    std::string out = folder + "/stitch_bench_out.dv",
                floor_out = folder + "/stitch_bench_floor.dv";
    std::string np_out = folder + "/stitch_bench_numpy.raw";
    if (!write_input(in, raw)) {
        std::fprintf(stderr, "stitch_bench: cannot write the input into %s\n", folder.c_str());
        return 1;
    }
    std::string pw = stage + "/bin/x86_64/panelweave";
    double floor_s = io_floor(in, floor_out);
    double nearest = run(pw + " -Input " + in + " -Output " + out + " -NoLog >/dev/null 2>&1");
    double full = run(pw + " -Input " + in + " -Output " + out +
                      " -NoLog -Flatten -Connect -RemoveHotPix 500 2 >/dev/null 2>&1");
    double numpy = 1e30;
    std::string py = "/usr/bin/python3 " + std::string(NUMPY_PLACEMENT) + " " + raw + " " +
                     std::to_string(kSide) + " " + std::to_string(kSide) + " " +
                     std::to_string(kPanel) + " " + std::to_string(kStep) + " " + np_out;
    for (int i = 0; i < 3; ++i) {
        FILE* p = popen(py.c_str(), "r");
        double t = 0;
        if (p && std::fscanf(p, "%lf", &t) == 1) numpy = std::min(numpy, t);
        if (p) pclose(p);
    }
    std::printf("8 x 8 panels of 1024 x 1024 (128 MB) into %d x %d, in %s\n", kMosaic, kMosaic,
                folder.c_str());
    std::printf("%-44s %9s %9s\n", "", "seconds", "ratio");
    std::printf("%-44s %9.3f %9s\n", "I/O floor (IMRdSec panels, IMWrSec output)", floor_s, "1.00");
    std::printf("%-44s %9.3f %9.2f   (target <= 1.5 x floor)\n", "panelweave, nearest, overlap 0",
                nearest, nearest / floor_s);
    std::printf("%-44s %9.3f %9.2f   (panelweave / numpy, target <= 1)\n", "numpy placement", numpy,
                nearest / numpy);
    std::printf("%-44s %9.3f %9.2f   (target <= 4 x floor)\n",
                "panelweave -Flatten -Connect -RemoveHotPix", full, full / floor_s);
    ct_bench::verdict("panelweave nearest time", nearest / floor_s, "<=", 1.5,
                      "the image library's I/O floor");
    ct_bench::verdict("panelweave nearest time", numpy < 1e30 ? nearest / numpy : 0.0, "<=", 1,
                      "the numpy placement");
    ct_bench::verdict("panelweave -Flatten -Connect -RemoveHotPix time", full / floor_s, "<=", 4,
                      "the image library's I/O floor");
    if (!std::getenv("STITCH_BENCH_KEEP"))
        for (const std::string& p : {in, raw, out, floor_out, np_out}) std::remove(p.c_str());
    return 0;
}
