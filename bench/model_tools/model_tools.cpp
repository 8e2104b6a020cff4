// Straight and ShapeAssembler against numpy/scipy, in one run:
//  - the 3D cross-sections (width 13, 19 x 19 grid) along a 500-point path
//    through a 512 x 512 x 64 float volume, against
//    scipy.ndimage.map_coordinates(order=1) on the same sample positions;
//  - the joining of 100 sections of 2048 x 2048 with 200 discs each into 3D
//    objects, against a numpy build of the same associations
//    (numpy.intersect1d of the sorted pixel lists).
// Target for both: ours at least 2x as fast. numpy/scipy run in
// /usr/bin/python3; without them their column stays empty.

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
#include "shapeassembler/object_build.h"
#include "straight/straight_geom.h"

namespace {

constexpr int kNx = 512, kNy = 512, kNz = 64;
// Changing this, kSections or kDiscs also calls for new row labels, which spell out "w 13, N 19"
// and "100 x 200" as plain text.
constexpr int kWidth = 13;
constexpr int kPathPoints = 500;
constexpr int kRuns = 3;

constexpr int kSide = 2048;
constexpr int kSections = 100;
constexpr int kDiscs = 200;

// Times the interpolation only, as the files are loaded before the clock starts. Positions arrive
// as x, y, z and are reversed to z, y, x to match the array shape (nz, ny, nx). The samples go to
// the positions file's name plus .ref, and the best time is the one thing printed, which the
// caller parses.
const char* kScipy = R"PY(
import sys, time
import numpy as np
from scipy.ndimage import map_coordinates

nx, ny, nz, runs = (int(v) for v in sys.argv[3:7])
vol = np.fromfile(sys.argv[1], dtype=np.float32).reshape(nz, ny, nx)
pos = np.fromfile(sys.argv[2], dtype=np.float32).reshape(-1, 3)
coords = np.stack([pos[:, 2], pos[:, 1], pos[:, 0]]).astype(np.float64)
best = 1e30
for run in range(runs):
    start = time.perf_counter()
    out = map_coordinates(vol, coords, order=1, mode="constant", cval=0.0)
    best = min(best, time.perf_counter() - start)
out.astype(np.float32).tofile(sys.argv[2] + ".ref")
print(best)
)PY";

// Rebuilds the pixel lists from the discs, then times build(). A polygon joins an object when each
// is the other's largest overlap and the overlap exceeds 5% of the polygon's pixels: 2000 pixels
// need more than 100 shared. With gap 1, an object last seen in section 3 can grow in section 4
// but not in 5.
const char* kNumpyBuild = R"PY(
import sys, time
import numpy as np

side, sections, gap = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rows = np.loadtxt(sys.argv[1], dtype=np.int64).reshape(sections, -1, 3)
yy, xx = np.mgrid[-64:65, -64:65]
polys = []
for sec in rows:
    lists = []
    for cx, cy, r in sec:
        inside = xx * xx + yy * yy <= r * r
        px, py = xx[inside] + cx, yy[inside] + cy
        keep = (px >= 0) & (px < side) & (py >= 0) & (py < side)
        lists.append(np.sort(py[keep] * side + px[keep]))
    polys.append(lists)

def build():
    objects, last = [], []   # members (z, k) per object; last pixel list
    for z, lists in enumerate(polys):
        n = len(lists)
        if not objects:
            for k in range(n):
                objects.append([(z, k)]); last.append(lists[k])
            continue
        cand = [i for i in range(len(objects)) if z - objects[i][-1][0] <= gap]
        m = len(cand)
        table = np.zeros((m, n), dtype=np.int64)
        lo = np.array([last[i][0] for i in cand]); hi = np.array([last[i][-1] for i in cand])
        for j, b in enumerate(lists):
            for r in np.nonzero((lo <= b[-1]) & (hi >= b[0]))[0]:
                table[r, j] = np.intersect1d(last[cand[r]], b, assume_unique=True).size
        joins = {}
        for j in range(n):
            if m == 0:
                continue
            r = int(np.argmax(table[:, j]))
            q = int(np.argmax(table[r, :]))
            if q == j and table[r, j] > 0.05 * lists[j].size:
                joins[j] = cand[r]
        for j in range(n):
            if j in joins:
                objects[joins[j]].append((z, j)); last[joins[j]] = lists[j]
            else:
                objects.append([(z, j)]); last.append(lists[j])
    return objects

start = time.perf_counter()
objects = build()
elapsed = time.perf_counter() - start
print(elapsed, len(objects), sum(len(o) for o in objects))
)PY";

// Returns what the command printed. A command that cannot be started, or fails before printing,
// gives an empty string, which the callers treat as no reference.
std::string run_python(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, p)) out += line;
        pclose(p);
    }
    return out;
}

void write_text(const std::string& path, const char* text) {
    // The temporary stream closes at the end of the statement, so the script is complete before
    // Python opens it.
    std::ofstream(path) << text;
}

// A polyline of 500 points in micrometres (spacing 0.1, 0.1, 0.2): twelve
// points a turn round a circle of radius 40 pixels whose centre moves across
// the volume, rising and falling through the sections; each corner turns
// by 30 degrees.
std::vector<float> path_points() {
    std::vector<float> pts;
    for (int i = 0; i < kPathPoints; ++i) {
        const double t = double(i) / (kPathPoints - 1);
        const double a = 2 * M_PI * i / 12.0;
        const double x = 100 + 312 * t + 40 * std::cos(a);
        const double y = 256 + 120 * std::sin(2 * M_PI * t) + 40 * std::sin(a);
        const double z = 32 + 20 * std::sin(2 * M_PI * t * 3);
        // These factors must agree with the WorldMap spacing in straight_bench. Point 0 is pixel
        // (140, 256, 32), stored as 14.0, 25.6, 6.4. The terms keep x within 60 to 452, y within
        // 96 to 416 and z within 12 to 52, inside the volume.
        pts.push_back(float(x * 0.1));
        pts.push_back(float(y * 0.1));
        pts.push_back(float(z * 0.2));
    }
    return pts;
}

void straight_bench(const std::string& dir, bool have_scipy) {
    using namespace straight;
    std::vector<float> data(size_t(kNx) * kNy * kNz);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0, 1000);
    for (float& v : data) v = u(rng);
    // The Volume holds pointers into the vector, one per section, so the vector must stay alive
    // and keep its size while the view is in use.
    auto view = [](const std::vector<float>& d) {
        Volume v;
        v.nx = kNx;
        v.ny = kNy;
        v.nz = kNz;
        v.type = kFloat;
        for (int z = 0; z < kNz; ++z) v.sections.push_back(&d[size_t(z) * kNx * kNy]);
        return v;
    };
    WorldMap map;
    map.spacing[0] = map.spacing[1] = 0.1f;
    map.spacing[2] = 0.2f;
    const float s = 0.1f;
    const std::vector<float> pts = path_points();
    const int N = grid_size_for_width(kWidth);
    const int limit = path_slice_count(pts.data(), kPathPoints, s) + 1;

    ObjectSlices got;
    const double ours = ct_bench::best_of(kRuns, [&] {
        RunStats stats;
        got = object_slices(SliceMode::Plane3D, N, limit, kWidth, pts, view(data), map, s, &stats);
    });
    const size_t samples = size_t(got.taken) * size_t(N) * size_t(N);

    // The sample positions, read back through fields that hold their own
    // pixel coordinate: trilinear sampling reproduces a linear field.
    std::vector<float> positions(samples * 3);
    std::vector<float> field(data.size());
    // One pass per axis with the same path, width and spacing, so sample k falls on the same spot
    // in each pass. The passes fill x, then y, then z, the order the script expects.
    for (int a = 0; a < 3; ++a) {
        for (int z = 0; z < kNz; ++z)
            for (int y = 0; y < kNy; ++y)
                for (int x = 0; x < kNx; ++x)
                    field[(size_t(z) * kNy + y) * kNx + x] = float(a == 0 ? x : a == 1 ? y : z);
        RunStats stats;
        ObjectSlices p =
            object_slices(SliceMode::Plane3D, N, limit, kWidth, pts, view(field), map, s, &stats);
        // Sample k is split into a slice and a place within it: with N = 19 a slice has 361
        // samples, so k = 400 is sample 39 of slice 1, both counted from 0.
        for (size_t k = 0; k < samples; ++k)
            positions[k * 3 + size_t(a)] = p.slices[k / size_t(N * N)][k % size_t(N * N)];
    }

    // -1 means no reference: the columns then print a dash and the verdict gets a ratio of 0.
    double ref = -1, worst = -1;
    if (have_scipy) {
        const std::string vol = dir + "/volume.f32", pos = dir + "/positions.f32";
        std::ofstream(vol, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size() * 4));
        std::ofstream(pos, std::ios::binary)
            .write(reinterpret_cast<const char*>(positions.data()),
                   std::streamsize(positions.size() * 4));
        write_text(dir + "/map_reference.py", kScipy);
        const std::string out =
            run_python("/usr/bin/python3 " + dir + "/map_reference.py " + vol + " " + pos + " " +
                       std::to_string(kNx) + " " + std::to_string(kNy) + " " + std::to_string(kNz) +
                       " " + std::to_string(kRuns));
        if (!out.empty()) {
            ref = std::atof(out.c_str());
            std::vector<float> expect(samples);
            std::ifstream(pos + ".ref", std::ios::binary)
                .read(reinterpret_cast<char*>(expect.data()), std::streamsize(samples * 4));
            worst = 0;
            for (size_t k = 0; k < samples; ++k)
                worst = std::max(worst,
                                 double(std::fabs(got.slices[k / size_t(N * N)][k % size_t(N * N)] -
                                                  expect[k])));
        }
    }
    // The strings made by to_string are temporaries that last until printf has returned, so their
    // c_str() stays valid; substr cuts them to the column width.
    std::printf("%-34s %10zu %10.2f %10s %8s  (largest difference %.3g)\n",
                "Straight 3D slices, w 13, N 19", samples, ours * 1e3,
                ref > 0 ? std::to_string(ref * 1e3).substr(0, 8).c_str() : "-",
                ref > 0 ? (std::to_string(ref / ours).substr(0, 5) + "x").c_str() : "-", worst);
    std::printf("%-34s %10d slices\n", "", got.taken);
    ct_bench::verdict("Straight, speed", ref > 0 ? ref / ours : 0.0, ">=", 2,
                      "map_coordinates(order=1)");
}

void build_bench(const std::string& dir, bool have_numpy) {
    using namespace shapeassembler;
    // Discs drifting a little from section to section; a few vanish and
    // new ones start, so objects end and begin.
    std::mt19937 rng(11);
    // Centres start at least 80 pixels from the edges and radii stay within 20 to 40, so a new
    // disc lies wholly inside the section. Drift can later carry it over an edge.
    std::uniform_int_distribution<int> place(80, kSide - 80), radius(20, 40), drift(-3, 3),
        chance(0, 99);
    struct Disc {
        int x, y, r;
    };
    std::vector<Disc> discs(kDiscs);
    // Braces evaluate from left to right, so x, y and radius are drawn from the seeded generator
    // in a fixed order.
    for (Disc& d : discs) d = {place(rng), place(rng), radius(rng)};
    std::vector<std::vector<Disc>> rows;
    for (int z = 0; z < kSections; ++z) {
        for (Disc& d : discs) {
            // The draw is 0 to 99, so about 3% of the discs, 6 of 200 per section, restart at a
            // random place.
            if (chance(rng) < 3)
                d = {place(rng), place(rng), radius(rng)};
            else
                d = {d.x + drift(rng), d.y + drift(rng), std::clamp(d.r + drift(rng), 20, 40)};
        }
        rows.push_back(discs);
    }
    std::vector<SectionPolygons> sections(kSections);
    for (int z = 0; z < kSections; ++z) {
        sections[size_t(z)].z = z;
        sections[size_t(z)].section = z;
        for (const Disc& d : rows[size_t(z)]) {
            std::vector<int> pix;
            // Rows outside and columns inside give the indices y * 2048 + x in ascending order, as
            // np.sort does on the numpy side; pixel x = 5, y = 2 is 4101. Without the bounds test
            // on x, pixels past a side edge would wrap into a neighbouring row.
            for (int y = d.y - d.r; y <= d.y + d.r; ++y)
                for (int x = d.x - d.r; x <= d.x + d.r; ++x)
                    if ((x - d.x) * (x - d.x) + (y - d.y) * (y - d.y) <= d.r * d.r && x >= 0 &&
                        x < kSide && y >= 0 && y < kSide)
                        pix.push_back(y * kSide + x);
            sections[size_t(z)].pixels.push_back(std::move(pix));
        }
    }
    std::vector<BuiltObject> objects;
    // The 1 is also the last argument given to build.py, where it is the gap. Change both
    // together, or the two builds no longer solve the same task.
    const double ours = ct_bench::best_of(kRuns, [&] { build_objects(sections, 1, objects); });
    size_t members = 0;
    for (const BuiltObject& o : objects) members += o.members.size();

    double ref = -1;
    std::string same = "-";
    if (have_numpy) {
        const std::string list = dir + "/discs.txt";
        {
            // The enclosing block closes the stream before Python starts. One disc per line,
            // section by section, is the order the script's reshape relies on.
            std::ofstream out(list);
            for (const auto& row : rows)
                for (const Disc& d : row) out << d.x << " " << d.y << " " << d.r << "\n";
        }
        write_text(dir + "/build.py", kNumpyBuild);
        const std::string out =
            run_python("/usr/bin/python3 " + dir + "/build.py " + list + " " +
                       std::to_string(kSide) + " " + std::to_string(kSections) + " 1");
        double t = 0;
        size_t count = 0, total = 0;
        if (std::sscanf(out.c_str(), "%lf %zu %zu", &t, &count, &total) == 3) {
            ref = t;
            // Compares the numbers of objects and members, not which polygon belongs where. The
            // script puts each polygon in exactly one object, so its member total is 100 x 200 =
            // 20000.
            same = count == objects.size() && total == members ? "same objects" : "DIFFERENT";
        }
    }
    std::printf("%-34s %10zu %10.2f %10s %8s  (%zu objects, %zu members; numpy: %s)\n",
                "ShapeAssembler build, 100 x 200", members, ours * 1e3,
                ref > 0 ? std::to_string(ref * 1e3).substr(0, 8).c_str() : "-",
                ref > 0 ? (std::to_string(ref / ours).substr(0, 5) + "x").c_str() : "-",
                objects.size(), members, same.c_str());
    ct_bench::verdict("ShapeAssembler build, speed", ref > 0 ? ref / ours : 0.0, ">=", 2,
                      "the numpy build");
}

}  // namespace

int main() {
    std::string folder_template_path = ct_bench::temp_path("model_tools_XXXXXX");
    char* folder_template = folder_template_path.data();
    // mkdtemp writes the chosen name over the trailing X characters, so it needs this modifiable
    // copy of the path.
    const char* folder = mkdtemp(folder_template);
    if (!folder) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = folder;
    // Importing in a child process tests for the module, and status 0 means it loaded. The two are
    // checked apart because the second benchmark needs numpy alone.
    const bool scipy = std::system("/usr/bin/python3 -c 'import scipy.ndimage' 2>/dev/null") == 0;
    const bool numpy = std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") == 0;
    std::printf("%-34s %10s %10s %10s %8s   target: ours >= 2x\n", "case", "items", "ours ms",
                "ref ms", "ratio");
    straight_bench(dir, scipy);
    build_bench(dir, numpy);
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
