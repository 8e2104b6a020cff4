// The polygon finder's tracing against OpenCV, in one run: 5000 separated
// discs and ellipses (radius 3 to 10) on a 2048 x 2048 float section, traced
// and filtered into a list of a session arena and freed again, against
// cv2.findContours (external borders, every point kept) on the same mask.
// Both counts are printed; target: ours within 2x of OpenCV's time.
// OpenCV runs in /usr/bin/python3; without it its column stays empty.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ct_bench/scratch.hpp"
#include "ct_bench/timing.hpp"
#include "imwin/imwin.h"
#include "imwin/session_core.h"
#include "trace.hpp"

namespace {

// Draws random filled blobs on a float section, traces them with the Tracer, and has OpenCV find
// the contours of the same blobs in a separate Python process. The session core must exist before
// tracing, since the polygon list lives in its arena. The section goes to Python as a byte mask,
// and the best time and contour count come back through a pipe. The exit code depends on the two
// counts agreeing, not on the time.
constexpr int kSide = 2048;
constexpr int kBlobs = 5000;
// The cell size keeps blobs apart and must leave room for all of them: 2048 / 28 gives 73 cells a
// side, 5329 in all, enough for 5000 blobs.
constexpr int kCell = 28;
constexpr int kRuns = 15;

// Only findContours is inside the clock, not loading the mask. The printed order, time then count,
// is what the scan in main expects.
const char* kOpenCv = R"PY(
import sys, time
import cv2
import numpy as np

side, runs = int(sys.argv[2]), int(sys.argv[3])
mask = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(side, side)
best, count = 1e30, 0
for run in range(runs):
    start = time.perf_counter()
    contours, _ = cv2.findContours(mask, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_NONE)
    best = min(best, time.perf_counter() - start)
    count = len(contours)
print(best, count)
)PY";

std::vector<float> make_section() {
    std::vector<float> v(size_t(kSide) * kSide, 0.0f);
    std::mt19937 rng(5000);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const int cells = kSide / kCell;
    std::vector<int> order(size_t(cells) * cells);
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    // Blobs take the first 5000 shuffled cells, so no two share one. More blobs than cells would
    // read past the end of this vector.
    std::shuffle(order.begin(), order.end(), rng);
    for (int k = 0; k < kBlobs; ++k) {
        // Turns a cell number into its centre: cell 100 is column 27, row 1, so the centre is x =
        // 770, y = 42.
        int cx0 = (order[k] % cells) * kCell + kCell / 2,
            cy0 = (order[k] / cells) * kCell + kCell / 2;
        double a = 3.0 + 7.0 * u(rng);
        // About half the blobs are discs. For the others b lies between 3 and a, so a is always
        // the larger radius and bounds the pixel box below.
        double b = u(rng) < 0.5 ? a : 3.0 + (a - 3.0) * u(rng);
        // The centre may move only so far that the blob ends within 12 pixels of the cell centre:
        // a radius of 10 leaves 2 pixels of play, a radius of 3 leaves 9. Neighbouring cell
        // centres are 28 apart, so at least 4 pixels stay between blobs.
        double slack = kCell / 2 - a - 2;
        double x = cx0 + slack * (2 * u(rng) - 1), y = cy0 + slack * (2 * u(rng) - 1);
        double angle = 3.14159265 * u(rng), c = std::cos(angle), s = std::sin(angle);
        for (int yy = int(y - a - 1); yy <= int(y + a + 1); ++yy)
            for (int xx = int(x - a - 1); xx <= int(x + a + 1); ++xx) {
                if (xx < 2 || yy < 2 || xx >= kSide - 2 || yy >= kSide - 2) continue;
                double dx = xx - x, dy = yy - y;
                // Rotates the offset into the ellipse's own axes and scales by the radii, so a
                // pixel is inside when the squares sum to at most 1.
                double p = (dx * c + dy * s) / a, q = (-dx * s + dy * c) / b;
                if (p * p + q * q <= 1.0) v[size_t(yy) * kSide + xx] = 100.0f;
            }
    }
    return v;
}

}  // namespace

int main() {
    if (imwin::create_session_core(256u << 20, nullptr, 0, 0, 1280, 1024) < 0) {
        std::fprintf(stderr, "contour_trace: no session arena\n");
        return 1;
    }
    const std::vector<float> section = make_section();
    contourseek::Tracer tracer;
    Polygon* head = nullptr;
    int ours_count = 0;
    double ours = ct_bench::best_of(
        kRuns,
        [&] {
            // Frees the list of the previous run, so repeated runs do not fill the arena. The last
            // run's list is freed after the timing.
            polygon_free_all(&head, 1);
            tracer.reset();
            // The level 50 lies between background 0 and blob 100, and the mask for OpenCV is cut
            // at the same level, so both trace the same pixels.
            ours_count = tracer.run_section(section.data(), kSide, kSide, 50.0f, {}, {}, &head);
        },
        true);
    polygon_free_all(&head, 1);

    double reference = -1;
    int reference_count = 0;
    std::string folder_template_path = ct_bench::temp_path("contour_trace_XXXXXX");
    char* folder_template = folder_template_path.data();
    const char* folder = mkdtemp(folder_template);
    if (folder && std::system("/usr/bin/python3 -c 'import cv2' 2>/dev/null") == 0) {
        std::string dir = folder;
        std::vector<unsigned char> mask(section.size());
        for (size_t i = 0; i < mask.size(); ++i) mask[i] = section[i] >= 50.0f ? 255 : 0;
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before Python opens it.
        std::ofstream(dir + "/mask.u8", std::ios::binary)
            .write(reinterpret_cast<const char*>(mask.data()), std::streamsize(mask.size()));
        std::ofstream(dir + "/reference.py") << kOpenCv;
        std::string cmd = "/usr/bin/python3 " + dir + "/reference.py " + dir + "/mask.u8 " +
                          std::to_string(kSide) + " " + std::to_string(kRuns);
        if (FILE* p = popen(cmd.c_str(), "r")) {
            if (std::fscanf(p, "%lf %d", &reference, &reference_count) != 2) reference = -1;
            pclose(p);
        }
    }
    if (folder) std::system(("rm -rf " + std::string(folder)).c_str());
    IWConfigRemoveSemaphore();
    IWStop();

    std::printf("%d blobs (discs and ellipses, radius 3-10) on a %d x %d section\n", kBlobs, kSide,
                kSide);
    std::printf("%-24s %10s %10s\n", "", "polygons", "time");
    std::printf("%-24s %10d %8.4f s\n", "Tracer::run_section", ours_count, ours);
    std::printf("%-24s %10d %8.4f s\n", "cv2.findContours", reference_count, reference);
    std::printf("%-24s %10s %9.2fx   (target <= 2x; counts %s)\n", "time ratio", "",
                reference > 0 ? ours / reference : 0.0,
                ours_count == reference_count ? "equal" : "DIFFER");
    ct_bench::verdict("tracing time", reference > 0 ? ours / reference : 0.0, "<=", 2,
                      "cv2.findContours");
    return ours_count == reference_count ? 0 : 1;
}
