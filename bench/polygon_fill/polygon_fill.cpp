// Fill-pixel lists of region outlines against scikit-image, in one run:
// 1000 regions on a 2048 x 2048 section (circle outlines of radius 20 to 200,
// boxes, closed loops of 500 vertices), every fill list computed into the
// session arena and freed again, against skimage.draw.polygon on the same
// vertices. Pixels per second of each; target ours >= 1x.
// scikit-image runs in /usr/bin/python3; without it its column stays empty.

#include <sys/stat.h>
#include <unistd.h>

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
#include "regions/polygon.h"

namespace {

constexpr int kSide = 2048;
constexpr int kRegions = 1000;
constexpr int kRuns = 3;
// scikit-image tests every pixel of a region's box against every edge, a
// minute a run here: one run is enough.
constexpr int kReferenceRuns = 1;

// Counts say how many vertices each region takes from the flat list of x, y pairs. skimage wants
// rows before columns, so y is passed first. Slicing into shapes happens before the clock starts,
// and the section size clips each polygon. The total restarts in each run, so it is the pixel
// count of one pass.
const char* kSkimage = R"PY(
import sys, time
import numpy as np
from skimage.draw import polygon

counts = np.fromfile(sys.argv[1], dtype=np.int32)
xy = np.fromfile(sys.argv[2], dtype=np.float32).reshape(-1, 2).astype(np.float64)
side = int(sys.argv[3])
shapes, at = [], 0
for n in counts:
    shapes.append((xy[at:at + n, 1].copy(), xy[at:at + n, 0].copy()))
    at += n
best, total = 1e30, 0
for run in range(int(sys.argv[4])):
    start = time.perf_counter()
    total = 0
    for rows, columns in shapes:
        rr, cc = polygon(rows, columns, (side, side))
        total += rr.size
    best = min(best, time.perf_counter() - start)
print(best, total)
)PY";

struct Region {
    const char* kind;
    std::vector<PolygonPoint> points;
};

// The seed is fixed, so each execution gets the same regions. All shapes draw from one generator,
// so an extra draw anywhere changes the regions that follow.
std::vector<Region> make_regions() {
    std::mt19937 rng(2048);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<Region> out;
    for (int i = 0; i < kRegions; ++i) {
        Region r;
        // Centres lie between 220 and 1828 on both axes. Circles and boxes reach at most 200
        // pixels from there along an axis and stay inside the section. A loop can reach 190 * 1.3
        // * 1.03, about 254, so it may cross the border.
        float cx = 220 + unit(rng) * (kSide - 440), cy = 220 + unit(rng) * (kSide - 440);
        if (i % 3 == 0) {
            // The circle outline the module makes for this radius.
            float radius = 20 + unit(rng) * 180;
            // One vertex per two pixels of radius, held between 10 and 100: radius 20 gives 10,
            // 100 gives 50 and 200 gives 100.
            int k = std::min(100, std::max(10, int(radius * 0.5f)));
            float step = 6.283185308f / float(k), theta = 0;
            // The first vertex is not repeated at the end; the edge from the last vertex back to
            // the first is implied.
            for (int j = 0; j < k; ++j, theta += step)
                r.points.push_back(
                    {cx + radius * std::cos(theta), cy + radius * std::sin(theta), 0});
            r.kind = "circle";
        } else if (i % 3 == 1) {
            float w = 20 + unit(rng) * 380, h = 20 + unit(rng) * 380;
            r.points = {{cx - w / 2, cy - h / 2, 0},
                        {cx + w / 2, cy - h / 2, 0},
                        {cx + w / 2, cy + h / 2, 0},
                        {cx - w / 2, cy + h / 2, 0}};
            r.kind = "box";
        } else {
            // A wavy closed loop of 500 vertices.
            float base = 40 + unit(rng) * 150, wave = 0.1f + 0.2f * unit(rng);
            // A whole number of lobes makes the wave meet itself where the loop closes.
            int lobes = 3 + int(unit(rng) * 9);
            for (int j = 0; j < 500; ++j) {
                float a = 6.283185308f * float(j) / 500;
                // With base 100 and wave 0.2 the radius swings between 80 and 120, and the random
                // factor then shifts each vertex by up to 3 %. That gives the outline a rough
                // edge.
                float radius =
                    base * (1 + wave * std::sin(float(lobes) * a)) * (0.97f + 0.06f * unit(rng));
                r.points.push_back({cx + radius * std::cos(a), cy + radius * std::sin(a), 0});
            }
            r.kind = "loop";
        }
        out.push_back(std::move(r));
    }
    return out;
}

// Fills every region once; the pixels listed.
long long fill_all(std::vector<Region>& regions) {
    long long pixels = 0;
    for (Region& r : regions) {
        Polygon p{};
        // The polygon borrows the region's vertices without copying them, so the region must
        // outlive it and must not grow meanwhile.
        p.points = r.points.data();
        p.pointCount = int(r.points.size());
        p.capacity = p.pointCount;
        // The box is computed again in each pass, so its cost is part of our time.
        polygon_bounding_box(&p);
        if (polygon_fill_pixels(&p, kSide) != 1) {
            std::fprintf(stderr, "polygon_fill: the arena is full\n");
            std::exit(1);
        }
        // Regions may overlap, and a shared pixel counts once for each region that covers it. The
        // script's total works the same way.
        pixels += p.fillCount;
        // Freeing inside the loop means the arena holds the fill list of one region at a time, and
        // the cost of freeing is timed too.
        IWFreeSHM(p.fillPixels);
    }
    return pixels;
}

}  // namespace

int main() {
    // The fill lists live in this arena of 64 MiB, so it has to exist before the first call of
    // fill_all.
    if (imwin::create_session_core(64u << 20, nullptr, 0, 0, 1280, 1024) < 0) {
        std::fprintf(stderr, "polygon_fill: no session arena\n");
        return 1;
    }
    std::vector<Region> regions = make_regions();
    long long ours_pixels = 0;
    // ours_pixels is overwritten by each run, so it holds the count of one pass and not the sum of
    // three.
    double ours = ct_bench::best_of(
        kRuns, [&] { ours_pixels = fill_all(regions); }, true);

    double reference = -1;
    long long reference_pixels = 0;
    std::string folder_template_path = ct_bench::temp_path("polygon_fill_XXXXXX");
    char* folder_template = folder_template_path.data();
    const char* folder = mkdtemp(folder_template);
    // The import is tried first, so without skimage no files are written and the reference stays
    // at -1.
    if (folder && std::system("/usr/bin/python3 -c 'import skimage.draw' 2>/dev/null") == 0) {
        std::string dir = folder;
        std::vector<int32_t> counts;
        std::vector<float> xy;
        for (const Region& r : regions) {
            // The element types must match those the script names, int32 for the counts and
            // float32 for the coordinates.
            counts.push_back(int32_t(r.points.size()));
            for (const PolygonPoint& q : r.points) {
                xy.push_back(q.x);
                xy.push_back(q.y);
            }
        }
        // The stream is a temporary and closes at the end of the statement. The same goes for the
        // two below, so all three files are complete on disk before the script starts.
        std::ofstream(dir + "/counts.i32", std::ios::binary)
            .write(reinterpret_cast<const char*>(counts.data()),
                   std::streamsize(counts.size() * sizeof(int32_t)));
        std::ofstream(dir + "/xy.f32", std::ios::binary)
            .write(reinterpret_cast<const char*>(xy.data()),
                   std::streamsize(xy.size() * sizeof(float)));
        std::ofstream(dir + "/reference.py") << kSkimage;
        std::string cmd = "/usr/bin/python3 " + dir + "/reference.py " + dir + "/counts.i32 " +
                          dir + "/xy.f32 " + std::to_string(kSide) + " " +
                          std::to_string(kReferenceRuns);
        if (FILE* p = popen(cmd.c_str(), "r")) {
            // Both numbers are needed; a script that fails halfway counts as not run.
            if (std::fscanf(p, "%lf %lld", &reference, &reference_pixels) != 2) reference = -1;
            pclose(p);
        }
    }
    if (folder) std::system(("rm -rf " + std::string(folder)).c_str());
    // The session is taken down once the fills are done; nothing after this point uses the arena.
    IWConfigRemoveSemaphore();
    IWStop();

    // Returns millions of pixels per second: 3000000 pixels in 0.5 s give 6. The -1 of an absent
    // reference gives 0 instead of a negative rate.
    auto rate = [](long long pixels, double seconds) {
        return seconds > 0 ? double(pixels) / seconds / 1e6 : 0.0;
    };
    std::printf("%d regions on a %d x %d section (circles r 20-200, boxes, 500-vertex loops)\n",
                kRegions, kSide, kSide);
    std::printf("%-24s %14s %10s %12s\n", "", "pixels", "time", "rate");
    std::printf("%-24s %14lld %8.3f s %8.1f Mpx/s\n", "polygon_fill_pixels", ours_pixels, ours,
                rate(ours_pixels, ours));
    std::printf("%-24s %14lld %8.3f s %8.1f Mpx/s\n", "skimage.draw.polygon", reference_pixels,
                reference, rate(reference_pixels, reference));
    // Compares rates and not times, because the two fills may count border pixels differently and
    // so list different totals. Without a reference it is 0, which also avoids dividing by a zero
    // rate.
    double ratio = reference > 0 && ours > 0
                       ? rate(ours_pixels, ours) / rate(reference_pixels, reference)
                       : 0.0;
    std::printf("%-24s %14s %10s %9.2fx   (target >= 1x)\n", "ratio", "", "", ratio);
    ct_bench::verdict("fill rate", ratio, ">=", 1, "skimage.draw.polygon");
    // The ratio is only reported; a missed target doesn't change the exit status.
    return 0;
}
