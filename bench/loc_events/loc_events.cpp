// The localization monitor's event finder and accumulation against scipy's
// maximum_filter with the same threshold and a 5 x 5 numpy centroid, on
// 512 x 512 and 2048 x 2048 frames with 100, 1000 and 10000 spots, one
// thread each. Frames per second of both, their ratio, and the 512 x 512
// frame time are printed.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ct_bench/scratch.hpp"
#include "ct_bench/timing.hpp"
#include "camera/loc_monitor.h"

namespace {

// Each case makes one noisy frame, times iAccumulateLocEvents on it in this process, and hands the
// same pixels to a Python script through a temporary file. Frame carries the mean and standard
// deviation with the pixels so that both sides work from identical statistics. The script reports
// its own time and event count, which main sets against ours. The exit status depends only on the
// speed ratio reaching kTarget in every case; the 512 x 512 time limit and the event counts are
// just printed.
constexpr double kTarget = 2.0;
constexpr double kSmallFrameLimitMs = 10.0;

struct Frame {
    std::vector<uint16_t> pixels;
    float mean = 0, sd = 0;
};

// Spots of sigma 1.2 px and amplitude 1000 on a Poisson background of 100.
Frame make_frame(int size, int spots, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> where(3.0, size - 4.0);
    std::vector<double> expected(size_t(size) * size_t(size), 100.0);
    for (int s = 0; s < spots; ++s) {
        const double sr = where(rng), sc = where(rng);
        // Each spot is added only within 5 pixels of its truncated centre, clipped to the frame.
        // At a distance of 5 pixels it contributes about 0.17 counts. Overlapping spots add up,
        // which is common with 10000 spots in 512 x 512, about 26 pixels per spot.
        for (int r = std::max(0, int(sr) - 5); r <= std::min(size - 1, int(sr) + 5); ++r)
            for (int c = std::max(0, int(sc) - 5); c <= std::min(size - 1, int(sc) + 5); ++c) {
                const double d2 = (r - sr) * (r - sr) + (c - sc) * (c - sc);
                expected[size_t(r) * size_t(size) + size_t(c)] +=
                    1000.0 * std::exp(-d2 / (2 * 1.44));
            }
    }
    Frame f;
    f.pixels.resize(expected.size());
    double sum = 0, sum2 = 0;
    std::normal_distribution<double> unit(0.0, 1.0);
    for (size_t i = 0; i < expected.size(); ++i) {
        // Poisson noise; its normal limit keeps the generation quick.
        const double v = expected[i] + std::sqrt(expected[i]) * unit(rng);
        // Clamping comes before the cast, since the normal noise has no lower bound and a negative
        // value would wrap to a bright pixel.
        f.pixels[i] = uint16_t(std::clamp(std::lround(v), 0L, 65535L));
        sum += f.pixels[i];
        sum2 += double(f.pixels[i]) * f.pixels[i];
    }
    const double n = double(expected.size());
    f.mean = float(sum / n);
    // Sample standard deviation from the running sums, with n - 1 in the divisor. It covers the
    // whole frame, spots included, so it grows with the number of spots.
    f.sd = float(std::sqrt((sum2 - sum * sum / n) / (n - 1)));
    return f;
}

// scipy's best seconds and event count for the frame, or -1.
double reference_seconds(const Frame& f, int size, int* count) {
    std::string path_template = ct_bench::temp_path("loc_events_bench_XXXXXX");
    char* path = path_template.data();
    const int fd = mkstemp(path);
    if (fd < 0) return -1;
    const size_t bytes = f.pixels.size() * sizeof(uint16_t);
    const bool written = write(fd, f.pixels.data(), bytes) == ssize_t(bytes);
    close(fd);
    double seconds = -1;
    if (written) {
        char args[256];
        // Nine significant digits carry a float through text without loss. The final 4 must stay
        // equal to the 4.0f that main passes to iAccumulateLocEvents, or the two sides find
        // different events.
        std::snprintf(args, sizeof args, " %s %d %d %.9g %.9g 4", path, size, size, double(f.mean),
                      double(f.sd));
        const std::string command =
            std::string("/usr/bin/python3 ") + CT_LOC_EVENTS_REFERENCE + args;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            // The time is the one the script prints, so interpreter start-up is not part of our
            // measurement of it. Unparsable output or a nonzero exit status turns the result into
            // -1.
            if (std::fscanf(pipe, "%lf %d", &seconds, count) != 2) seconds = -1;
            if (pclose(pipe) != 0) seconds = -1;
        }
    }
    unlink(path);
    return seconds;
}

}  // namespace

int main() {
    std::printf("%-18s %10s %10s %10s %8s %8s %7s  target >= %.1fx\n", "case", "ms/frame",
                "frames/s", "scipy f/s", "events", "scipy", "ratio", kTarget);
    bool all_met = true;
    for (int size : {512, 2048}) {
        for (int spots : {100, 1000, 10000}) {
            // Size plus spot count gives each of the six cases its own seed, repeatable between
            // runs.
            const Frame f = make_frame(size, spots, unsigned(size + spots));
            // Allocated once per case and not cleared between the timed runs, which all work on
            // the same image.
            std::vector<float> image(f.pixels.size(), 0.0f);
            int count = 0;
            const int runs = size == 512 ? 50 : 10;
            const double ours = ct_bench::best_of(
                runs,
                [&] {
                    iAccumulateLocEvents(f.pixels.data(), size, size, &count, image.data(), size,
                                         f.mean, f.sd, 4.0f, size);
                },
                true);
            int scipy_count = -1;
            const double reference = reference_seconds(f, size, &scipy_count);
            // Above 1 means ours is faster: 20 ms for scipy against 10 ms gives 2.0. A failed
            // reference gives 0, so the case is reported as missed and the program exits with 1.
            const double ratio = reference > 0 ? reference / ours : 0.0;
            const bool met = ratio >= kTarget;
            all_met = all_met && met;
            char name[32];
            std::snprintf(name, sizeof name, "%d^2 %5d spots", size, spots);
            std::printf("%-18s %10.3f %10.1f %10.1f %8d %8d %7.2f  %s%s\n", name, ours * 1e3,
                        1.0 / ours, reference > 0 ? 1.0 / reference : 0.0, count, scipy_count,
                        ratio, met ? "met" : "MISSED",
                        count == scipy_count ? "" : "  COUNTS DIFFER");
            if (size == 512)
                std::printf("%-18s 512^2 frame %.3f ms, limit %.1f ms: %s\n", "", ours * 1e3,
                            kSmallFrameLimitMs, ours * 1e3 < kSmallFrameLimitMs ? "met" : "MISSED");
        }
    }
    return all_met ? 0 : 1;
}
