// projquick: maximum, sum or average projections of groups of Z sections,
// wavelength by wavelength, for every time point and panel.
#include <sys/mman.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifdef __SSE2__
#include <immintrin.h>
#endif

#include "imwin/imfile.h"
#include "render/render.h"
#include "frame/numbers.hpp"
#include "toolframe/toolframe.hpp"

namespace {

// The larger of acc and in, pixel by pixel, in the stored type; `first`
// copies the group's first section.
#ifdef __SSE2__
inline __m128i maxLanes(__m128i a, __m128i b, uint8_t) {
    return _mm_max_epu8(a, b);
}
inline __m128i maxLanes(__m128i a, __m128i b, int16_t) {
    return _mm_max_epi16(a, b);
}
inline __m128i maxLanes(__m128i a, __m128i b, uint16_t) {
    return _mm_adds_epu16(_mm_subs_epu16(a, b), b);
}
#endif

#ifdef __SSE2__
bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2") != 0;
    return have;
}

__attribute__((target("avx2"))) inline __m256i maxLanes(__m256i a, __m256i b, uint8_t) {
    return _mm256_max_epu8(a, b);
}
__attribute__((target("avx2"))) inline __m256i maxLanes(__m256i a, __m256i b, int16_t) {
    return _mm256_max_epi16(a, b);
}
__attribute__((target("avx2"))) inline __m256i maxLanes(__m256i a, __m256i b, uint16_t) {
    return _mm256_max_epu16(a, b);
}

// The whole 64-byte blocks of maxRaw; the pixels done.
template <typename T>
__attribute__((target("avx2"))) size_t maxRawAvx2(T* a, const T* b, size_t n) {
    constexpr size_t kLanes = 32 / sizeof(T);
    size_t j = 0;
    for (; j + 2 * kLanes <= n; j += 2 * kLanes) {
        auto* pa = reinterpret_cast<__m256i*>(a + j);
        const auto* pb = reinterpret_cast<const __m256i*>(b + j);
        const __m256i a0 = _mm256_loadu_si256(pa), a1 = _mm256_loadu_si256(pa + 1);
        const __m256i b0 = _mm256_loadu_si256(pb), b1 = _mm256_loadu_si256(pb + 1);
        _mm256_storeu_si256(pa, maxLanes(a0, b0, T{}));
        _mm256_storeu_si256(pa + 1, maxLanes(a1, b1, T{}));
    }
    return j;
}
#endif

template <typename T>
void maxRaw(unsigned char* acc, const unsigned char* in, size_t n, bool first) {
    T* __restrict a = reinterpret_cast<T*>(acc);
    const T* __restrict b = reinterpret_cast<const T*>(in);
    if (first) {
        std::copy(b, b + n, a);
        return;
    }
    size_t j = 0;
#ifdef __SSE2__
    if (haveAvx2()) j = maxRawAvx2(a, b, n);
    constexpr size_t kLanes = 16 / sizeof(T);
    for (; j + 2 * kLanes <= n; j += 2 * kLanes) {
        auto* pa = reinterpret_cast<__m128i*>(a + j);
        const auto* pb = reinterpret_cast<const __m128i*>(b + j);
        const __m128i a0 = _mm_loadu_si128(pa), a1 = _mm_loadu_si128(pa + 1);
        const __m128i b0 = _mm_loadu_si128(pb), b1 = _mm_loadu_si128(pb + 1);
        _mm_storeu_si128(pa, maxLanes(a0, b0, T{}));
        _mm_storeu_si128(pa + 1, maxLanes(a1, b1, T{}));
    }
#endif
    for (; j < n; ++j) a[j] = a[j] < b[j] ? b[j] : a[j];
}

void maxRawOfMode(int mode, unsigned char* acc, const unsigned char* in, size_t n, bool first) {
    if (mode == 0)
        maxRaw<uint8_t>(acc, in, n, first);
    else if (mode == 1)
        maxRaw<int16_t>(acc, in, n, first);
    else
        maxRaw<uint16_t>(acc, in, n, first);
}

// The stored maximum as floats, with its minimum, maximum and sum. The sum
// of whole numbers is exact in 64 bits, so it equals the sum of the floats
// taken in any order.
struct Stats {
    float lo, hi;
    double total;
};

template <typename T>
Stats rawStats(const unsigned char* raw, size_t n) {
    const T* __restrict a = reinterpret_cast<const T*>(raw);
    int lo = INT32_MAX, hi = INT32_MIN;
    int64_t total = 0;
    for (size_t j = 0; j < n; ++j) {
        const int v = a[j];
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        total += v;
    }
    return n == 0 ? Stats{FLT_MAX, -FLT_MAX, 0.0} : Stats{float(lo), float(hi), double(total)};
}

Stats rawStatsOfMode(int mode, const unsigned char* raw, size_t n) {
    if (mode == 0) return rawStats<uint8_t>(raw, n);
    if (mode == 1) return rawStats<int16_t>(raw, n);
    return rawStats<uint16_t>(raw, n);
}

constexpr size_t kPageBytes = 4096;
constexpr size_t kHugePageBytes = size_t(2) << 20;

// A page-aligned block. Blocks of 2 MB and more are asked for in 2 MB
// pages: their first touch then takes one fault per 2 MB, not per page.
struct PageBlock {
    unsigned char* data = nullptr;
    explicit PageBlock(size_t bytes) {
        const size_t align = bytes >= kHugePageBytes ? kHugePageBytes : kPageBytes;
        const size_t size = (bytes + align - 1) & ~(align - 1);
        data = static_cast<unsigned char*>(std::aligned_alloc(align, size));
        if (data && align == kHugePageBytes) ::madvise(data, size, MADV_HUGEPAGE);
    }
    ~PageBlock() { std::free(data); }
    PageBlock(const PageBlock&) = delete;
    PageBlock& operator=(const PageBlock&) = delete;
};

// One reader of the stored-type maximum: its own input stream and room
// for a band of rows and a page.
struct MaxReader {
    int stream;
    unsigned char* in;
};

// The maximum over sections z0 .. z1 - 1 of (w, t, p) of rows y0 .. y1 - 1
// into those rows of `acc` (nx pixels of `bpp` bytes a row, the sections
// stored from byte `data_start` of the file), with the band's statistics
// into `stats`; false when a band cannot be read. Each band is read to the
// place in the reader's buffer that its file offset has in a page, so that
// the kernel copies it straight from the page cache.
bool maxOfBand(const MaxReader& r, int mode, int nx, int ny, int bpp, int64_t data_start, int y0,
               int y1, int z0, int z1, int w, int t, int p, unsigned char* acc, Stats& stats) {
    const size_t pixels = size_t(nx) * size_t(y1 - y0);
    const int64_t row_bytes = int64_t(nx) * bpp;
    unsigned char* into = acc + size_t(y0) * size_t(row_bytes);
    for (int z = z0; z < z1; ++z) {
        int section = 0;
        if (IMRtSecNum2(r.stream, z, w, t, p, &section) != 0) return false;
        const int64_t offset = data_start + (int64_t(section) * ny + y0) * row_bytes;
        unsigned char* in = r.in + (uint64_t(offset) & (kPageBytes - 1));
        if (IMPosn(r.stream, section, y0) != 0 || IMRdSecl(r.stream, in, y1 - y0) != 0)
            return false;
        maxRawOfMode(mode, into, in, pixels, z == z0);
    }
    stats = rawStatsOfMode(mode, into, pixels);
    return true;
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
    IMClose(kOut);  // the unfinished output goes; an earlier file stays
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
        {"Group", true,
         [&](const char* v) {
             if (!toolframe::readIntegers(v, &group, 1))
                 toolframe::valueExit(line, argv[0], "Group", v);
         }},
        // One-based; 0 or below leaves the default.
        {"Z", true,
         [&](const char* v) {
             int r[2] = {0, 0};
             if (!toolframe::readIntegers(v, r, 2)) toolframe::valueExit(line, argv[0], "Z", v);
             z_first = std::max(r[0], 0) - 1;
             z_last = std::max(r[1], 0) - 1;
         }},
        {"T", true,
         [&](const char* v) {
             int r[3] = {0, 0, 0};
             if (!toolframe::readIntegers(v, r, 3)) toolframe::valueExit(line, argv[0], "T", v);
             t_first = std::max(r[0], 0) - 1;
             t_last = std::max(r[1], 0) - 1;
             t_inc = r[2];
         }},
        {"AutoScale", false, [&](const char*) { autoscale = true; }},
        {"WaveThreshold", true,
         [&](const char* v) {
             const std::string text = v;
             const size_t colon = text.find(':');
             int w = 0;
             float value = 0;
             if (!frame::read_int(text.substr(0, colon).c_str(), &w) ||
                 (colon != std::string::npos && colon + 1 < text.size() &&
                  !frame::read_float(text.c_str() + colon + 1, &value)))
                 toolframe::valueExit(line, argv[0], "WaveThreshold", v);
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
    if (IMOpen(kIn, input.c_str(), "ro") != 0) {
        std::fprintf(stderr, "Failed to open input file %s\n", input.c_str());
        toolframe::exitTool(-1);
    }
    if (int rc = IMCheckDataSize(kIn); rc != 0) {
        std::fprintf(stderr, "Failed to open input file %s\n%s\n", input.c_str(), IMRtErrText(rc));
        IMClose(kIn);
        toolframe::exitTool(-1);
    }
    say(verbose, "Opening output file %s\n", g_output.c_str());
    if (IMOpen(kOut, g_output.c_str(), "new_atomic") != 0) {
        std::fprintf(stderr, "Failed to create output file %s\n", g_output.c_str());
        IMClose(kIn);
        toolframe::exitTool(-1);
    }

    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, np = 0, sequence = 0;
    IMRtXY(kIn, &nx, &ny);
    IMRtZWTP(kIn, &nz, &nw, &nt, &np, &sequence);
    if (nz < 1) fail("The input file has no Z sections\n");
    if (nw < 1) nw = 1;
    if (nt < 1) nt = 1;
    if (np < 1) np = 1;
    if (z_last < 0 || z_last > nz - 1) z_last = nz - 1;
    if (z_first > z_last) z_first = z_last;
    if (z_first < 0) z_first = 0;
    // The time range is held within the image as the Z range is: a time
    // point the file does not have would size the output and then fail its
    // read.
    if (t_last < 0 || t_last > nt - 1) t_last = nt - 1;
    if (t_first > t_last) t_first = t_last;
    if (t_first < 0) t_first = 0;
    if (t_inc < 1) t_inc = 1;
    if (group < 1 || group > nz) group = z_last + 1 - z_first;
    const int groups = (z_last + 1 - z_first) / group;
    const int t_out = (t_last - t_first) / t_inc + 1;

    say(verbose, "Initial FixHeader\n");
    say(verbose, "Allocating sections\n");
    int mode = 0;
    IMRtMode(kIn, &mode);
    // Complex pixels are projected as their magnitudes (the library's
    // converted read) into a float image: a maximum or mean of the real and
    // imaginary parts taken apart would pair parts of different sections.
    // Complex integers have no converted read.
    if (mode == 3)
        fail(("Complex integer pixels (mode 3) cannot be projected: " + input + "\n").c_str());
    const bool complex_pixels = mode == 4;
    const size_t pixels = size_t(nx) * size_t(ny);
    const size_t values = pixels;
    std::vector<float> section, sum;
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
    IMAlMode(kOut, method == kSum || complex_pixels ? 2 : mode);
    IMTrExHdr4(kOut, kIn, 0, groups - 1, 1, flags, kWaves, 0, t_out - 1, 1, 0, np - 1);
    IMAlCon(kIn, 1);
    IMAlCon(kOut, 1);
    say(verbose, "Processing %d waves, %d times\n", n_out, t_last + 1 - t_first);
    // The output's wavelengths are those of the selected input wavelengths.
    float waves_in[IM_MAX_WAVES] = {}, waves_out[IM_MAX_WAVES] = {};
    IMRtWav(kIn, nullptr, waves_in);
    for (int w = 0, k = 0; w < nw && w < kWaves && w < IM_MAX_WAVES; ++w)
        if (selected[w]) waves_out[k++] = waves_in[w];
    if (n_out > 0) IMAlWav(kOut, n_out, waves_out);
    // Maxima of integer pixels need no conversion: the group's maximum is
    // taken, measured and written in the stored type. Long groups are shared
    // among readers, each on its own input stream; the maximum does not
    // depend on the order the sections are taken in.
    const bool raw_max = method == kMaxIntensity && !thresholds && !autoscale &&
                         (mode == 0 || mode == 1 || mode == 6);
    const int bpp = mode == 0 ? 1 : 2;
    const size_t raw_bytes = pixels * size_t(bpp);
    // Bands of rows of about a megabyte stay in the processor's cache
    // between the read and the maximum; the file library reads runs of a
    // megabyte and more straight into the caller's buffer, shorter ones
    // through its buffered stream.
    constexpr size_t kBandBytes = size_t(1) << 20;
    const size_t row_bytes = size_t(nx) * size_t(bpp);
    const int band = int(std::min<size_t>(size_t(ny), (kBandBytes + row_bytes - 1) / row_bytes));
    const int bands = (ny + band - 1) / band;
    PageBlock raw_acc(raw_max ? raw_bytes : 0);
    if (!raw_max) {
        section.resize(values);
        sum.resize(values);
    }
    std::vector<MaxReader> readers;
    std::unique_ptr<PageBlock> reader_space;
    int64_t data_start = 0;  // of the sections in a file
    std::vector<Stats> band_stats(static_cast<size_t>(bands));
    if (raw_max) {
        IMAlCon(kIn, 0);
        IMAlCon(kOut, 0);
        constexpr size_t kBytesPerReader = size_t(4) << 20;
        // Extra readers only for files: a window is one shared image.
        int window = 0;
        const bool file = IMRtStreamTypeFromName(input.c_str(), &window) == 1;
        const size_t hardware = file ? std::max(1u, std::thread::hardware_concurrency()) : 1;
        if (file) {
            int ext_bytes = 0;
            IMRtExHdrInfo(kIn, nullptr, &ext_bytes, nullptr, nullptr);
            data_start = IM_HEADER_BYTES + int64_t(ext_bytes);
        }
        const size_t wanted =
            std::min({hardware, size_t(8), size_t(bands),
                      std::max<size_t>(1, raw_bytes * size_t(group) / kBytesPerReader)});
        // One block for all the readers' buffers, each a band and a page.
        const size_t room = (size_t(band) * row_bytes + 2 * kPageBytes - 1) & ~(kPageBytes - 1);
        reader_space = std::make_unique<PageBlock>(wanted * room);
        if (!raw_acc.data || !reader_space->data) fail("Failed allocating sections\n");
        readers.push_back({kIn, reader_space->data});
        for (size_t j = 1; j < wanted; ++j) {
            const int stream = kOut + int(j);
            if (IMOpen(stream, input.c_str(), "ro") != 0) break;
            IMAlCon(stream, 0);
            readers.push_back({stream, reader_space->data + j * room});
        }
    }
    auto closeReaders = [&] {
        for (size_t j = 1; j < readers.size(); ++j) IMClose(readers[j].stream);
    };
    // The group's maximum of (w, t, p) from z0 into raw_acc, the bands
    // shared among the readers, and its statistics.
    auto groupMax = [&](int z0, int w, int t, int p) {
        const int n = int(readers.size());
        bool ok[8] = {};
        std::vector<std::thread> threads;
        auto part = [&](int j) {
            ok[j] = true;
            for (int b = bands * j / n; ok[j] && b < bands * (j + 1) / n; ++b)
                ok[j] = maxOfBand(readers[size_t(j)], mode, nx, ny, bpp, data_start, b * band,
                                  std::min(ny, (b + 1) * band), z0, z0 + group, w, t, p,
                                  raw_acc.data, band_stats[size_t(b)]);
        };
        for (int j = 1; j < n; ++j) {
            try {
                threads.emplace_back(part, j);
            } catch (const std::system_error&) {
                part(j);  // no thread to be had: read the bands here
            }
        }
        part(0);
        for (std::thread& th : threads) th.join();
        for (int j = 0; j < n; ++j)
            if (!ok[j]) {
                closeReaders();
                fail("Failed reading input data\n");
            }
        // Sums of whole numbers: exact, so the same in any order.
        Stats all{FLT_MAX, -FLT_MAX, 0.0};
        for (const Stats& b : band_stats) {
            all.lo = std::min(all.lo, b.lo);
            all.hi = std::max(all.hi, b.hi);
            all.total += b.total;
        }
        return all;
    };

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
                    if (!raw_max) std::fill(sum.begin(), sum.end(), 0.0f);
                    for (int code = 1; code <= 4; ++code) {
                        double value = 0;
                        if (IMRtExHdrValueZWTP(kIn, z0, w, t, p, code, &value) == 0)
                            IMAlExHdrValueZWTP(kOut, g, k, i, p, code, value);
                    }
                    Stats stats{FLT_MAX, -FLT_MAX, 0.0};
                    if (raw_max) stats = groupMax(z0, w, t, p);
                    for (int z = z0; !raw_max && z < z0 + group; ++z) {
                        if (IMPosnZWTP(kIn, z, w, t, p) != 0 || IMRdSec(kIn, section.data()) != 0)
                            fail("Failed reading input data\n");
                        if (thresholds || autoscale)
                            for (float& v : section)
                                if (v < threshold[w]) v = 0.0f;
                        if (method == kMaxIntensity && z == z0)
                            sum = section;
                        else if (method == kMaxIntensity)
                            for (size_t j = 0; j < values; ++j)
                                sum[j] = std::max(sum[j], section[j]);
                        else
                            for (size_t j = 0; j < values; ++j) sum[j] += section[j];
                    }
                    if (method == kAverage)
                        for (float& v : sum) v /= float(group);
                    float lo = stats.lo, hi = stats.hi;
                    double total = stats.total;
                    for (size_t j = 0; !raw_max && j < values; ++j) {
                        const float v = sum[j];
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                        total += v;
                    }
                    const float mean = float(total / double(raw_max ? pixels : values));
                    // The stored-type maximum goes out as it is.
                    const void* out = raw_max ? static_cast<const void*>(raw_acc.data) : sum.data();
                    if (IMPosnZWTP(kOut, g, k, i, p) != 0 || IMWrSec(kOut, out) != 0)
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
    closeReaders();
    IMClose(kIn);
    if (IMWrHdr2(kOut, 1) != 0 || IMCommit(kOut) != 0) fail("Failed writing output data\n");
    toolframe::status(100.0, "Finished Quick Projection");
    toolframe::exitTool(0);
}
