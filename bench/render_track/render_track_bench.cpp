// The renderer, the table reader and the tracker against their references:
// numpy bincount, a bare loop of the same kernel additions, a bare
// std::from_chars parse and scipy's sparse matching.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ct_bench/scratch.hpp"
#include "ct_bench/timing.hpp"
#include "localization/table.hpp"
#include "numerics/kernel.h"
#include "rendering/reconstruction.hpp"
#include "superres/render.hpp"
#include "tracking/tracking.hpp"

namespace {

using ct_bench::Clock;
using ct_bench::seconds_since;

// ru_maxrss is in kilobytes on Linux, so 204800 comes back as 200 MB. It is the highest value the
// process has reached and never falls again, so it only belongs to one case because main forks for
// each.
long peakRssMb() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Runs the reference script; its "seconds S" figure, or -1.
double python(const std::string& arguments) {
    // The whole string goes through a shell, which splits it at spaces, so callers put the
    // subcommand and its operands into one string.
    const std::string command = std::string("/usr/bin/python3 ") + REFERENCE_PY + " " + arguments;
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    double seconds = -1;
    char line[256];
    // Lines that don't match are skipped. sscanf gives 1 only when a number was read, so a script
    // that fails or prints no such line leaves seconds at -1.
    while (std::fgets(line, sizeof line, p))
        if (std::sscanf(line, "seconds %lf", &seconds) == 1) break;
    pclose(p);
    return seconds;
}

// One row and its verdict: the time ratio against `against`, at most `limit`.
void row(const char* name, double engine, double reference, const char* target, double limit,
         const char* against) {
    // The ratio column shows nan when there is no usable reference, such as the -1 that python()
    // returns.
    std::printf("%-46s %9.3f %9.3f %7.2f   %s   peak RSS %ld MB\n", name, engine, reference,
                reference > 0 ? engine / reference : NAN, target, peakRssMb());
    ct_bench::verdict(name, reference > 0 ? engine / reference : 0.0, "<=", limit, against);
    std::fflush(stdout);
}

// Gives a square table without molecules; each caller fills in its own positions and sigmas.
rendering::TableValues camera(int pixels, double pixelNm) {
    rendering::TableValues t;
    t.wavelength = 660;
    t.nPixelsX = t.nPixelsY = pixels;
    t.pixelSizeX = t.pixelSizeY = pixelNm;
    return t;
}

// Only renderImage runs on the clock. Drawing the molecules and writing the index file for numpy
// stay outside it, and the reference reports its own seconds.
void histogram(const std::string& dir) {
    constexpr int kMolecules = 10000000;
    rendering::TableValues t = camera(1000, 100.0);
    std::mt19937_64 rng(1);
    // Stopping at 999 rather than 1000 keeps each index inside the grid: the largest is floor(999
    // * 10 + 0.5) = 9990, below 10000, so the reference needs no bounds check.
    std::uniform_real_distribution<double> at(0.0, 999.0);
    t.molecules.resize(kMolecules);
    for (auto& m : t.molecules) {
        m.y = at(rng);
        m.x = at(rng);
        m.sigma = 0.01;
    }
    // The engine's pixel indices, for the reference.
    const int64_t H = 10000, W = 10000;
    {
        std::vector<int64_t> idx(kMolecules);
        // Row times width plus column, both rounded to the nearest output pixel. For y = 1.26 and
        // x = 0.5 that is row 13 and column 5, so index 130005.
        for (int i = 0; i < kMolecules; ++i)
            idx[i] = int64_t(std::floor(t.molecules[i].y * 10.0 + 0.5)) * W +
                     int64_t(std::floor(t.molecules[i].x * 10.0 + 0.5));
        std::FILE* f = std::fopen((dir + "/idx.bin").c_str(), "wb");
        // Plain int64 values in the machine's byte order with no header; the image size travels in
        // the script's arguments instead.
        std::fwrite(idx.data(), sizeof(int64_t), idx.size(), f);
        std::fclose(f);
    }
    rendering::Settings s;
    s.HistogramReconMode = true;
    s.ImageGain = 1.0;
    rendering::Rendered image;
    const Clock::time_point start = Clock::now();
    rendering::renderImage(t, s, image);
    const double engine = seconds_since(start);
    image.values.release();
    const double reference = python("bincount " + dir + "/idx.bin " + std::to_string(H) + " " +
                                    std::to_string(W) + " 1");
    std::remove((dir + "/idx.bin").c_str());
    row("histogram 10^7 into 10000^2 (steps 9-14)", engine, reference,
        "target < 1 s and ratio <= 0.5 vs bincount", 0.5, "numpy bincount");
}

// Both sides get the same molecules. The reference runs in this process, so no file is passed on,
// and its kernel library and places are prepared before its clock starts.
void gaussian() {
    constexpr int kMolecules = 1000000;
    rendering::TableValues t = camera(256, 160.0);
    std::mt19937_64 rng(2);
    std::uniform_real_distribution<double> at(0.0, 255.0), sigma(0.010, 0.030);
    t.molecules.resize(kMolecules);
    for (auto& m : t.molecules) {
        m.y = at(rng);
        m.x = at(rng);
        m.sigma = sigma(rng);
    }
    // The bare loop: the same kernels added at the same places.
    std::vector<double> library;
    int N = 0;
    // N comes back as the half width of the kernels. They are read below as consecutive squares of
    // side 2N + 1, indexed by place k.
    superres::createGaussianLibrary(10.0, 1.0, 100.0, 1.0, library, N);
    const int64_t H = 4096, W = 4096, side = 2 * N + 1;
    const double scale = 4096.0 / 256.0;
    // Row, column and kernel index of one molecule, worked out ahead so that the timed loop does
    // nothing but clip and add.
    struct Place {
        int64_t r, c;
        int k;
    };
    std::vector<Place> places(kMolecules);
    for (int i = 0; i < kMolecules; ++i) {
        const auto& m = t.molecules[i];
        // With 16 output pixels per camera pixel, y = 100.3 falls on row floor(1604.8 + 0.5) =
        // 1605. A sigma of 0.0254 picks kernel int(25.4 - 1) = 24, and the cap of 99 holds larger
        // values to the last kernel used.
        places[i] = {int64_t(std::floor(m.y * scale + 0.5)), int64_t(std::floor(m.x * scale + 0.5)),
                     std::min(99, int(m.sigma * 1000.0 - 1.0))};
    }
    std::vector<double> grid(std::size_t(H) * W, 0.0);
    Clock::time_point start = Clock::now();
    for (const Place& p : places) {
        const double* kernel = library.data() + std::size_t(p.k) * side * side;
        // The row range is cut where the kernel would leave the grid. With N = 5 and a centre on
        // row 2, dy starts at -2, and on the last row it ends at 0.
        for (int64_t dy = std::max<int64_t>(-N, -p.r); dy <= std::min<int64_t>(N, H - 1 - p.r);
             ++dy) {
            // Both pointers stand on the centre column of their row, so the same dx, negative ones
            // included, indexes grid and kernel.
            double* out = grid.data() + (p.r + dy) * W + p.c;
            const double* in = kernel + (N + dy) * side + N;
            for (int64_t dx = std::max<int64_t>(-N, -p.c); dx <= std::min<int64_t>(N, W - 1 - p.c);
                 ++dx)
                out[dx] += in[dx];
        }
    }
    const double bare = seconds_since(start);
    grid = {};
    rendering::Settings s;
    rendering::Rendered image;
    start = Clock::now();
    rendering::renderImage(t, s, image);
    const double engine = seconds_since(start);
    row("Gaussian 10^6 into 4096^2 (steps 9-14)", engine, bare,
        "target ratio <= 1.2 vs the bare loop", 1.2, "the bare kernel loop");
}

// Writes one table and has both readers parse that same file. Each clock covers opening, reading
// and parsing, so neither side gets the text for nothing.
void tableRead(const std::string& dir) {
    const std::string path = dir + "/table.txt";
    {
        std::mt19937_64 rng(3);
        std::uniform_real_distribution<double> at(0.0, 25600.0);
        std::vector<localization::TableRow> rows(1000000);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Integer division puts 1000 rows in each frame: row 2500 belongs to frame 2 and has
            // the time stamp 0.10.
            rows[i].startFrame = int(i / 1000);
            rows[i].timeStamp = 0.05 * double(i / 1000);
            rows[i].y = at(rng);
            rows[i].x = at(rng);
            rows[i].yPrecision = rows[i].xPrecision = 9.87654321;
            rows[i].photons = 1234;
            rows[i].backgroundPhotons = 56;
        }
        localization::TableHeader h;
        h.pixelSizeX = h.pixelSizeY = 0.1;
        h.nPixelsX = h.nPixelsY = 256;
        std::FILE* f = std::fopen(path.c_str(), "w");
        localization::writeLocalizationTable(f, h, rows);
        std::fclose(f);
    }
    Clock::time_point start = Clock::now();
    localization::TableContents contents;
    localization::readLocalizationTable(path, contents);
    const double engine = seconds_since(start);

    start = Clock::now();
    std::vector<localization::TableRow> bare;
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        const std::string text = buffer.str();
        // The data begin after the header's closing line of just ##. The four characters skipped
        // are the two line breaks and the two signs, so this parse depends on the writer ending
        // its header that way.
        const char* p = text.c_str() + text.find("\n##\n") + 4;
        const char* end = text.c_str() + text.size();
        while (p < end) {
            localization::TableRow r;
            double v[10];
            for (int k = 0; k < 10; ++k) {
                while (p < end && (*p == ' ' || *p == '\t')) ++p;
                // from_chars doesn't skip leading blanks, which is why the loop before it does,
                // and its ptr is where the next column starts.
                p = std::from_chars(p, end, v[k]).ptr;
            }
            while (p < end && *p != '\n') ++p;
            // Steps over the line break. If the last line has none, p ends one past end and the
            // outer test stops the loop.
            ++p;
            r.startFrame = int(v[0]);
            r.timeStamp = v[1];
            // Each coordinate is followed by its own precision, with y before x, so these indices
            // must follow the writer's column order.
            r.y = v[2];
            r.yPrecision = v[3];
            r.x = v[4];
            r.xPrecision = v[5];
            r.photons = v[6];
            r.backgroundPhotons = v[7];
            r.track = int(v[8]);
            r.psfWidth = v[9];
            bare.push_back(r);
        }
    }
    const double reference = seconds_since(start);
    std::remove(path.c_str());
    // Only the number of rows is compared, not their values.
    if (bare.size() != contents.rows.size()) std::printf("row counts differ\n");
    row("table read, 10^6 rows", engine, reference, "target ratio <= 1.5 vs from_chars", 1.5,
        "the bare from_chars parse");
}

void trackingBench(const std::string& dir) {
    // 1000 blinking particles over 1000 frames in 512 x 512 pixels of
    // 100 nm: steps of 15 nm, on in 70 % of the frames.
    constexpr int kFrames = 1000, kParticles = 1000;
    std::mt19937_64 rng(4);
    std::uniform_real_distribution<double> at(0.0, 512.0), chance(0.0, 1.0);
    // Lengths are in pixels: a step of 0.15 is 15 nm on each axis, and the noise of 0.1 matches
    // the precision stored with each feature.
    std::normal_distribution<double> step(0.0, 0.15), noise(0.0, 0.1);
    std::vector<std::pair<double, double>> p(kParticles);
    for (auto& q : p) q = {at(rng), at(rng)};
    tracking::FrameGroups groups(kFrames);
    for (int f = 0; f < kFrames; ++f)
        for (auto& q : p) {
            q.first += step(rng);
            q.second += step(rng);
            // The test comes after the step, so a particle keeps moving while it is dark and
            // reappears somewhere else, leaving gaps for the second tracking stage.
            if (chance(rng) > 0.7) continue;
            tracking::SubResolutionFeatureEntity e;
            e.startFrame = f;
            e.y = q.first + noise(rng);
            e.x = q.second + noise(rng);
            e.yPrecision = e.xPrecision = 0.1;
            groups[f].push_back(e);
        }
    // The frame-pair problems for scipy.
    {
        std::FILE* out = std::fopen((dir + "/problems.bin").c_str(), "wb");
        for (int f = 0; f + 1 < kFrames; ++f) {
            tracking::CostLists lists;
            // The limits 1.0 and INFINITY are the ones handed to generatePartialTrack below.
            // Change both together, or the two sides solve different problems.
            tracking::createCostMatrixLinkInfo(groups[f], groups[f + 1], 1.0, INFINITY, lists);
            if (lists.empty()) continue;
            // Each record starts with the summed feature counts of both frames and the number of
            // entries: 700 and 690 features give 1390. Frame pairs without entries write no
            // record.
            const int32_t head[2] = {int32_t(groups[f].size() + groups[f + 1].size()),
                                     int32_t(lists.size())};
            std::fwrite(head, sizeof head, 1, out);
            // The widths 4, 4 and 8 are written out by hand and must match the element types of
            // CostLists as well as what the script reads.
            std::fwrite(lists.rows.data(), 4, lists.size(), out);
            std::fwrite(lists.columns.data(), 4, lists.size(), out);
            std::fwrite(lists.costs.data(), 8, lists.size(), out);
        }
        std::fclose(out);
    }
    tracking::TrackList partial, complete;
    Clock::time_point start = Clock::now();
    tracking::generatePartialTrack(groups, 1.0, INFINITY, partial);
    const double linking = seconds_since(start);
    const double scipy = python("matching " + dir + "/problems.bin");
    std::remove((dir + "/problems.bin").c_str());
    row("linking 1000 frames x 1000 particles", linking, scipy,
        "target < 1 s and ratio <= 1 vs scipy matching", 1, "scipy matching");
    start = Clock::now();
    // Takes the partial tracks made above, so it can't run before linking. It has no reference,
    // hence the dashes in its row.
    tracking::generateCompleteTrack(groups, partial, 1.0, 1.5, 4, complete);
    const double gaps = seconds_since(start);
    std::printf("%-46s %9.3f %9s %7s   %zu partial tracks into %zu   peak RSS %ld MB\n",
                "gap closing of those tracks", gaps, "-", "-", partial.size(), complete.size(),
                peakRssMb());
}

}  // namespace

int main(int argc, char** argv) {
    ct_numerics_without_kernel_threads(argv);  // no spinning BLAS pool beside the clock
    std::string folder_path = ct_bench::temp_path("rendertrackXXXXXX");
    // mkdtemp replaces the X's in place, so it needs this writable buffer, and folder stays valid
    // only as long as folder_path does.
    char* folder = folder_path.data();
    if (!mkdtemp(folder)) return 1;
    const std::string dir = folder;
    const std::string only = argc > 1 ? argv[1] : "";
    std::printf("%-46s %9s %9s %7s\n", "", "engine s", "ref s", "ratio");
    // Each case in a process of its own, so that its peak RSS is its own.
    const std::vector<std::pair<const char*, void (*)(const std::string&)>> cases = {
        {"histogram", histogram},
        {"gaussian", [](const std::string&) { gaussian(); }},
        {"table", tableRead},
        {"tracking", trackingBench}};
    for (const auto& [name, run] : cases) {
        // An empty filter runs each case. A name that matches none runs nothing, and the exit
        // status is still 0.
        if (!only.empty() && only != name) continue;
        // Text still buffered at the fork would be copied into the child and printed twice.
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            run(dir);
            std::fflush(stdout);
            // _exit skips the exit handlers copied from the parent and doesn't flush stdio, so the
            // flush before it is what gets the row out.
            _exit(0);
        }
        int status = 0;
        // Waiting here runs the cases one after another, so they don't compete for the processor
        // while being timed.
        if (pid > 0) waitpid(pid, &status, 0);
    }
    // rmdir removes only an empty folder, so each case has to delete the files it made.
    rmdir(folder);
    return 0;
}
