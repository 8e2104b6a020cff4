// The localization table reader against a bare parse and numpy, in one run:
// a table of 5 million ten-column rows (the engine's row form) loaded by
// loadEvents, the same file read and split into numbers by std::from_chars,
// and numpy.loadtxt of it. Rows per second of each and the reader's peak
// memory per event; targets: within 1.5x of the bare parse, at least 5x
// numpy. numpy runs in /usr/bin/python3; without it its row stays empty.
// An argument sets the row count.

#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ct_bench/scratch.hpp"
#include "ct_bench/timing.hpp"
#include "loccommon/loc_table.hpp"

namespace {

constexpr int kRuns = 3;

const char* kNumpy = R"PY(
import sys, time
import numpy as np
start = time.perf_counter()
rows = np.loadtxt(sys.argv[1], comments=['#', '!'])
print(time.perf_counter() - start, rows.shape[0])
)PY";

void writeTable(const std::string& path, long rows) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) std::exit(1);
    std::fprintf(f,
                 "#IMAGE /data/cells.lv\n#PIXEL_SIZE_X 0.1\n#PIXEL_SIZE_Y 0.1\n"
                 "#REGION_X_START 0\n#REGION_X_END 511\n#REGION_Y_START 0\n"
                 "#REGION_Y_END 511\n#REGION_T_START 0\n#REGION_T_END 9999\n"
                 "#REGION_T_INCREMENT 1\n#N_EVENTS %ld\n##\n",
                 rows);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> pos(0, 512), dev(0.005, 0.05), amp(100, 5000);
    for (long i = 0; i < rows; ++i) {
        const int frame = static_cast<int>(i / 500);
        std::fprintf(f, "%d %.3f %.4f %.5f %.4f %.5f %.1f %.2f %d %.4f\n", frame, frame * 0.05,
                     pos(rng), dev(rng), pos(rng), dev(rng), amp(rng), amp(rng) / 50,
                     static_cast<int>(i % 1000), 1.0 + dev(rng));
    }
    std::fclose(f);
}

// Reads the file and converts every number of its rows; the count of
// numbers and their sum, so that nothing is optimised away.
long bareParse(const std::string& path, double* sum) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fseek(f, 0, SEEK_END);
        text.resize(static_cast<std::size_t>(std::ftell(f)));
        std::fseek(f, 0, SEEK_SET);
        if (std::fread(text.data(), 1, text.size(), f) != text.size()) text.clear();
        std::fclose(f);
    }
    const char* p = text.data();
    const char* end = p + text.size();
    long numbers = 0;
    double total = 0;
    while (p < end) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', end - p));
        if (!eol) eol = end;
        if (*p != '#' && *p != '!') {
            while (p < eol) {
                while (p < eol && *p == ' ') ++p;
                if (p >= eol) break;
                double v = 0;
                auto r = std::from_chars(p, eol, v);
                if (r.ec != std::errc()) break;
                total += v;
                ++numbers;
                p = r.ptr;
            }
        }
        p = eol + 1;
    }
    *sum = total;
    return numbers;
}

long peakKilobytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const long rows = argc > 1 ? std::atol(argv[1]) : 5000000;
    std::string folder_template_path = ct_bench::temp_path("loc_table_read_XXXXXX");
    char* folder_template = folder_template_path.data();
    const char* folder = mkdtemp(folder_template);
    if (!folder) return 1;
    const std::string table = std::string(folder) + "/cells_LOC.txt";
    writeTable(table, rows);

    // The reader first, so that its peak is the process's.
    const long before = peakKilobytes();
    int count = 0;
    const double ours = ct_bench::best_of(kRuns, [&] {
        loccommon::LocalizationEvent* events = nullptr;
        if (loccommon::loadEvents(table.c_str(), &events, &count) != 0) count = 0;
        std::free(events);
    });
    const long peak = peakKilobytes() - before;

    double sum = 0;
    long numbers = 0;
    const double bare = ct_bench::best_of(kRuns, [&] { numbers = bareParse(table, &sum); });

    double numpy = -1;
    long numpyRows = 0;
    if (std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") == 0) {
        const std::string script = std::string(folder) + "/reference.py";
        std::ofstream(script) << kNumpy;
        const std::string cmd = "/usr/bin/python3 " + script + " " + table;
        if (FILE* p = popen(cmd.c_str(), "r")) {
            if (std::fscanf(p, "%lf %ld", &numpy, &numpyRows) != 2) numpy = -1;
            pclose(p);
        }
    }
    std::system(("rm -rf " + std::string(folder)).c_str());

    auto rate = [](long n, double s) { return s > 0 ? double(n) / s / 1e6 : 0.0; };
    std::printf("%ld rows of 10 numbers\n", rows);
    std::printf("%-22s %12s %10s %12s\n", "", "rows", "time", "rate");
    std::printf("%-22s %12d %8.3f s %8.2f Mrow/s\n", "loadEvents", count, ours, rate(count, ours));
    std::printf("%-22s %12ld %8.3f s %8.2f Mrow/s\n", "from_chars (bare)", numbers / 10, bare,
                rate(numbers / 10, bare));
    if (numpy > 0)
        std::printf("%-22s %12ld %8.3f s %8.2f Mrow/s\n", "numpy.loadtxt", numpyRows, numpy,
                    rate(numpyRows, numpy));
    else
        std::printf("%-22s %12s %10s %12s\n", "numpy.loadtxt", "-", "-", "(no numpy)");
    std::printf("%-22s %12s %10s %9.2fx   (target <= 1.5x)\n", "time / bare parse", "", "",
                bare > 0 ? ours / bare : 0.0);
    if (numpy > 0)
        std::printf("%-22s %12s %10s %9.2fx   (target >= 5x)\n", "speed over numpy", "", "",
                    numpy / ours);
    std::printf("%-22s %12s %10s %9.1f bytes (sum %.6g)\n", "peak RSS per event", "", "",
                count > 0 ? double(peak) * 1024.0 / count : 0.0, sum);
    ct_bench::verdict("read time", bare > 0 ? ours / bare : 0.0, "<=", 1.5,
                      "the bare from_chars parse");
    ct_bench::verdict("speed", numpy > 0 ? numpy / ours : 0.0, ">=", 5, "numpy.loadtxt");
    return 0;
}
