// projquick: maximum, sum or average projections of groups of Z sections,
// wavelength by wavelength, for every time point and panel.
#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imwin/imfile.h"
#include "render/render.h"
#include "toolframe/toolframe.hpp"

namespace {

// The larger of acc and in, pixel by pixel, in the stored type; `first`
// copies the group's first section.
template <typename T>
void maxRaw(unsigned char* acc, const unsigned char* in, size_t n, bool first) {
    T* __restrict a = reinterpret_cast<T*>(acc);
    const T* __restrict b = reinterpret_cast<const T*>(in);
    if (first)
        std::copy(b, b + n, a);
    else
        for (size_t j = 0; j < n; ++j) a[j] = a[j] < b[j] ? b[j] : a[j];
}

template <typename T>
void widen(const std::vector<unsigned char>& raw, std::vector<float>& out) {
    const T* __restrict a = reinterpret_cast<const T*>(raw.data());
    float* __restrict o = out.data();
    for (size_t j = 0; j < out.size(); ++j) o[j] = float(a[j]);
}

constexpr int kIn = 1;
constexpr int kOut = 2;
constexpr int kWaves = 12;
enum Method { kSum = 0, kAverage = 1, kMaxIntensity = 2 };
const char kFailed[] = "Quick Projection Failed. Output removed.";

const char kUsage[] =
    "usage: %s infile outfile \n"
    "   Optional Arguments:\n"
    "     [ -status_file filename ]\n"
    "     [ -Method MaxIntensity | Sum | Average ]  (default: MaxIntensity)\n"
    "     [ -Group framesToGroup ]                  (default: all)\n"
    "     [ -Z startZ:endZ ]                        (default: all)\n"
    "     [ -T startT:endT:Tincrement ]             (default: all)\n"
    "     [ -AutoScale ]                            (default: off)\n"
    "     [ -WaveThreshold wave#:low_threshold ]    (default: no threshold)\n"
    "     [ -Verbose ]                              (default: off)\n"
    "     [ -help]\n";

std::string g_output;

[[noreturn]] void fail(const char* message) {
    std::fputs(message, stderr);
    IMClose(kIn);
    IMClose(kOut);
    std::remove(g_output.c_str());
    toolframe::removeOnTermination(0, "");
    toolframe::status(0.0, kFailed);
    toolframe::exitTool(-1);
}

void say(bool verbose, const char* format, auto... args) {
    if (!verbose) return;
    std::printf(format, args...);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    toolframe::installTermination(kFailed, -1, kFailed, -1);
    int method = kMaxIntensity, group = -1, z_first = 0, z_last = -1, t_first = 0, t_last = -1,
        t_inc = 1;
    bool verbose = false, autoscale = false, thresholds = false;
    bool selected[kWaves];
    float threshold[kWaves] = {};
    std::fill(selected, selected + kWaves, true);

    toolframe::CommandLine line;
    line.usage = kUsage;
    line.base_name = false;
    line.options = {
        {"status_file", true, [](const char* v) { toolframe::setStatusFile(v); }},
        {"Method", true,
         [&](const char* v) {
             if (toolframe::sameWord(v, "sum"))
                 method = kSum;
             else if (toolframe::sameWord(v, "average"))
                 method = kAverage;
             else if (toolframe::sameWord(v, "maxintensity"))
                 method = kMaxIntensity;
         }},
        {"Group", true, [&](const char* v) { group = int(std::strtol(v, nullptr, 10)); }},
        {"Z", true,
         [&](const char* v) {
             int a = 0, b = 0;
             std::sscanf(v, "%d:%d", &a, &b);
             z_first = a - 1;
             z_last = b - 1;
         }},
        {"T", true,
         [&](const char* v) {
             int a = 0, b = 0, c = 0;
             std::sscanf(v, "%d:%d:%d", &a, &b, &c);
             t_first = a - 1;
             t_last = b - 1;
             t_inc = c;
         }},
        {"AutoScale", false, [&](const char*) { autoscale = true; }},
        {"WaveThreshold", true,
         [&](const char* v) {
             int w = 0;
             float value = 0;
             std::sscanf(v, "%d:%f", &w, &value);
             if (w < 1 || w > kWaves) toolframe::usageExit(line, argv[0]);
             if (!thresholds) std::fill(selected, selected + kWaves, false);
             thresholds = true;
             threshold[w - 1] = value;
             selected[w - 1] = true;
         }},
        {"verbose", false,
         [&](const char*) {
             verbose = true;
             toolframe::reportSignals(true);
         }},
        {"help", false, [&](const char*) { toolframe::usageExit(line, argv[0]); }},
    };
    std::string input;
    toolframe::parse(line, argc, argv, input, g_output);

    say(verbose, "Opening input file %s\n", input.c_str());
    if (IMOpen(kIn, input.c_str(), "ro") != 0 || IMCheckDataSize(kIn) != 0) {
        std::fprintf(stderr, "Failed to open input file %s\n", input.c_str());
        toolframe::exitTool(-1);
    }
    say(verbose, "Opening output file %s\n", g_output.c_str());
    toolframe::removeOnTermination(0, g_output);
    if (IMOpen(kOut, g_output.c_str(), "new") != 0) {
        toolframe::removeOnTermination(0, "");
        std::fprintf(stderr, "Failed to create output file %s\n", g_output.c_str());
        IMClose(kIn);
        toolframe::exitTool(-1);
    }

    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, np = 0, sequence = 0;
    IMRtXY(kIn, &nx, &ny);
    IMRtZWTP(kIn, &nz, &nw, &nt, &np, &sequence);
    if (nw < 1) nw = 1;
    if (nt < 1) nt = 1;
    if (np < 1) np = 1;
    if (z_last < 0 || z_last > nz - 1) z_last = nz - 1;
    if (z_first > z_last) z_first = z_last;
    if (z_first < 0) z_first = 0;
    if (t_last < 0) t_last = nt - 1;
    if (t_inc < 1) t_inc = 1;
    if (group < 1 || group > nz) group = z_last + 1 - z_first;
    const int groups = (z_last + 1 - z_first) / group;
    const int t_out = (t_last - t_first) / t_inc + 1;

    say(verbose, "Initial FixHeader\n");
    say(verbose, "Allocating sections\n");
    const size_t pixels = size_t(nx) * size_t(ny);
    std::vector<float> section(pixels), sum(pixels);
    int flags[kWaves] = {};
    int n_out = 0;
    for (int w = 0; w < nw && w < kWaves; ++w)
        if (selected[w]) {
            flags[w] = 1;
            ++n_out;
        }

    IMTrHdr(kOut, kIn);
    IMAlZWTP(kOut, groups, n_out, t_out, np, sequence);
    int size[3], sampling[3], start[3];
    IMRtSiz(kIn, size, sampling, start);
    const int out_size[3] = {nx, ny, groups * n_out * t_out * np};
    IMAlSiz(kOut, out_size, start);
    int mode = 0;
    IMRtMode(kIn, &mode);
    IMAlMode(kOut, method == kSum ? 2 : mode);
    IMTrExHdr4(kOut, kIn, 0, groups - 1, 1, flags, kWaves, 0, t_out - 1, 1, 0, np - 1);
    IMAlCon(kIn, 1);
    IMAlCon(kOut, 1);
    say(verbose, "Processing %d waves, %d times\n", n_out, t_last + 1 - t_first);
    // Maxima of integer pixels need no conversion: the group's maximum is
    // taken in the stored type and widened once.
    const bool raw_max = method == kMaxIntensity && !thresholds && !autoscale &&
                         (mode == 0 || mode == 1 || mode == 6);
    const size_t raw_bytes = pixels * (mode == 0 ? 1 : 2);
    std::vector<unsigned char> raw_in(raw_max ? raw_bytes : 0), raw_acc(raw_in.size());
    if (raw_max) IMAlCon(kIn, 0);

    const double t_span = double(t_last + 1 - t_first);
    int k = -1;
    for (int w = 0; w < nw && w < kWaves; ++w) {
        if (!selected[w]) continue;
        ++k;
        double wave_min = 3.4028234663852886e38, wave_max = -3.4028234663852886e38, means = 0;
        for (int p = 0; p < np; ++p) {
            say(verbose, "Processing Wave %d, Panel %d\n", w + 1, p + 1);
            if (autoscale) {
                if (IMPosnZWTP(kIn, z_first + (z_last - z_first) / 2, w,
                               t_first + (t_last - t_first) / 2, p) != 0 ||
                    IMRdSec(kIn, section.data()) != 0)
                    fail("Failed reading input data\n");
                threshold[w] = fHistogramBackground(section.data(), int(pixels));
                say(verbose, "Autoscale: Removing background below %.0f \n", double(threshold[w]));
            }
            int i = 0;
            for (int t = t_first; t <= t_last; t += t_inc, ++i) {
                say(verbose, "Processing Time %d\n", t + 1);
                toolframe::status((t + w * t_span) * 100.0 / (t_span * nw), "Projecting Frames");
                for (int g = 0; g < groups; ++g) {
                    const int z0 = z_first + g * group;
                    std::fill(sum.begin(), sum.end(), 0.0f);
                    for (int code = 1; code <= 4; ++code) {
                        double value = 0;
                        if (IMRtExHdrValueZWTP(kIn, z0, w, t, p, code, &value) == 0)
                            IMAlExHdrValueZWTP(kOut, g, k, i, p, code, value);
                    }
                    for (int z = z0; raw_max && z < z0 + group; ++z) {
                        if (IMPosnZWTP(kIn, z, w, t, p) != 0 || IMRdSec(kIn, raw_in.data()) != 0)
                            fail("Failed reading input data\n");
                        unsigned char *a = raw_acc.data(), *b = raw_in.data();
                        if (mode == 0)
                            maxRaw<uint8_t>(a, b, pixels, z == z0);
                        else if (mode == 1)
                            maxRaw<int16_t>(a, b, pixels, z == z0);
                        else
                            maxRaw<uint16_t>(a, b, pixels, z == z0);
                    }
                    if (raw_max) {
                        if (mode == 0)
                            widen<uint8_t>(raw_acc, sum);
                        else if (mode == 1)
                            widen<int16_t>(raw_acc, sum);
                        else
                            widen<uint16_t>(raw_acc, sum);
                    }
                    for (int z = z0; !raw_max && z < z0 + group; ++z) {
                        if (IMPosnZWTP(kIn, z, w, t, p) != 0 || IMRdSec(kIn, section.data()) != 0)
                            fail("Failed reading input data\n");
                        if (thresholds || autoscale)
                            for (float& v : section)
                                if (v < threshold[w]) v = 0.0f;
                        if (method == kMaxIntensity && z == z0)
                            sum = section;
                        else if (method == kMaxIntensity)
                            for (size_t j = 0; j < pixels; ++j)
                                sum[j] = std::max(sum[j], section[j]);
                        else
                            for (size_t j = 0; j < pixels; ++j) sum[j] += section[j];
                    }
                    if (method == kAverage)
                        for (float& v : sum) v /= float(group);
                    float lo = FLT_MAX, hi = -FLT_MAX;
                    double total = 0;
                    for (float v : sum) {
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                        total += v;
                    }
                    const float mean = float(total / double(pixels));
                    if (IMPosnZWTP(kOut, g, k, i, p) != 0 || IMWrSec(kOut, sum.data()) != 0)
                        fail("Failed writing output data\n");
                    wave_min = std::min(wave_min, double(lo));
                    wave_max = std::max(wave_max, double(hi));
                    means += mean;
                }
            }
        }
        const float mean = float(means / (double(t_out) * groups * np));
        IMAlWavMMM(kOut, k, float(wave_min), float(wave_max), mean);
        const float scale[4] = {float(wave_min), float(wave_max), 1.0f, 0.0f};
        IMAlScl(kOut, k, scale);
    }
    IMClose(kIn);
    if (IMWrHdr2(kOut, 1) != 0) fail("Failed writing output data\n");
    IMClose(kOut);
    toolframe::removeOnTermination(0, "");
    toolframe::status(100.0, "Finished Quick Projection");
    toolframe::exitTool(0);
}
