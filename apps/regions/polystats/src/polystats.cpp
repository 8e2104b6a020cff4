// Region statistics over one section, with the last section kept between
// calls so that a table of many regions reads each section once.

#include "polystats/polystats.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <algorithm>
#include <vector>

#include "imwin/imfile.h"
#include "imwin/imwin.h"
#include "regions/polygon_spans.hpp"

namespace {

// What identifies the kept section: the stream, the image it is on and the
// section number. A window is its number; a file its sizes and order.
struct SectionKey {
    int stream = -1, window = 0;
    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, sequence = 0;
    int section = -1;
    bool operator==(const SectionKey&) const = default;
};

// Section buffers start on a page boundary: a read into a buffer lying just
// past the file position's place in its page goes through the stream's
// staging copy, about twice as slow.
struct PageFree {
    void operator()(float* p) const { std::free(p); }
};

struct Cache {
    SectionKey key;
    bool valid = false;
    std::unique_ptr<float[], PageFree> pixels;
    size_t size = 0;
    long reads = 0;
};

Cache& cache() {
    static Cache c;
    return c;
}

// Fills the cache with the section; false when it cannot be read.
bool load_section(const SectionKey& key, int z, int w, int t) {
    Cache& c = cache();
    if (c.valid && c.key == key) return true;
    c.valid = false;
    c.key = key;
    const size_t n = size_t(key.nx) * size_t(key.ny);
    // The buffer is kept while the size holds: the read overwrites it.
    if (c.size != n || !c.pixels) {
        c.pixels.reset();
        c.size = 0;
        constexpr size_t kPage = 4096;
        const size_t bytes = (std::max<size_t>(n, 1) * sizeof(float) + kPage - 1) / kPage * kPage;
        c.pixels.reset(static_cast<float*>(std::aligned_alloc(kPage, bytes)));
        if (!c.pixels) return false;
        c.size = n;
        std::fill_n(c.pixels.get(), n, 0.0f);
    }
    int convert = 0;
    IMRtCon(key.stream, &convert);
    IMAlCon(key.stream, 1);
    if (IMPosnZWT(key.stream, z, w, t) != 0 || IMRdSec(key.stream, c.pixels.get()) != 0)
        std::fill_n(c.pixels.get(), n, 0.0f);
    IMAlCon(key.stream, convert);
    ++c.reads;
    c.valid = true;
    return true;
}

// The one pass over a fill's runs: extremes and sums of the values and of
// their coordinates, taken in the fill list's order.
struct Sums {
    float vmin = FLT_MAX, vmax = -FLT_MAX;
    double total = 0, sx = 0, sy = 0, sxv = 0, syv = 0;
};

using Lanes = float __attribute__((vector_size(16)));

// The extremes of a run, as "v < min" and "v > max" taken one value after
// another would leave them, apart from which zero of two signs comes first.
void run_extremes(const float* __restrict v, int n, Lanes& lo, Lanes& hi) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        Lanes x;
        std::memcpy(&x, v + i, sizeof x);
        lo = x < lo ? x : lo;
        hi = x > hi ? x : hi;
    }
    for (; i < n; ++i) {
        if (v[i] < lo[0]) lo[0] = v[i];
        if (v[i] > hi[0]) hi[0] = v[i];
    }
}

// Out of line: inlined into its caller the sums lived on the stack.
[[gnu::noinline]] Sums sum_spans(const std::vector<PolygonSpan>& spans, const float* __restrict sec,
                                 int nx) {
    Lanes lo = {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};
    Lanes hi = {-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
    double total = 0, sx = 0, sy = 0, sxv = 0, syv = 0;
    for (const PolygonSpan& s : spans) {
        const float* row = sec + size_t(s.y) * size_t(nx);
        const int len = s.x1 - s.x0 + 1;
        run_extremes(row + s.x0, len, lo, hi);
        // Whole numbers: their double sums are exact in any order.
        sx += double((static_cast<long long>(s.x0) + s.x1) * len / 2);
        sy += double(static_cast<long long>(s.y) * len);
        const float fy = float(s.y);
        for (int x = s.x0; x <= s.x1; ++x) {
            const float v = row[x];
            total += v;
            sxv += float(x) * v;
            syv += fy * v;
        }
    }
    Sums out;
    for (int k = 0; k < 4; ++k) {
        if (lo[k] < out.vmin) out.vmin = lo[k];
        if (hi[k] > out.vmax) out.vmax = hi[k];
    }
    // A zero extreme keeps the sign of the first zero met.
    if (out.vmin == 0 || out.vmax == 0) {
        float first = 0;
        for (const PolygonSpan& s : spans) {
            const float* row = sec + size_t(s.y) * size_t(nx);
            int x = s.x0;
            while (x <= s.x1 && row[x] != 0) ++x;
            if (x <= s.x1) {
                first = row[x];
                break;
            }
        }
        if (out.vmin == 0) out.vmin = first;
        if (out.vmax == 0) out.vmax = first;
    }
    out.total = total;
    out.sx = sx;
    out.sy = sy;
    out.sxv = sxv;
    out.syv = syv;
    return out;
}

// The sum of squared deviations from the mean, each formed in single
// precision.
double squared_deviations(const std::vector<PolygonSpan>& spans, const float* __restrict sec,
                          int nx, float mean) {
    double ss = 0;
    for (const PolygonSpan& s : spans) {
        const float* row = sec + size_t(s.y) * size_t(nx);
        for (int x = s.x0; x <= s.x1; ++x) {
            float d = row[x] - mean;
            ss += d * d;
        }
    }
    return ss;
}

}  // namespace

extern "C" {

void PolyStatsForgetSection(void) {
    cache().valid = false;
}

long PolyStatsSectionReads(void) {
    return cache().reads;
}

void PolyStatsGenerateStatistics(int stream, Polygon* polygon, int section,
                                 PolyStatsRecord* result) {
    if (!polygon || !result) return;
    polygon_set_stream(stream);
    SectionKey key;
    key.stream = stream;
    key.window = IMRtWID(stream);
    IMRtXY(stream, &key.nx, &key.ny);
    IMRtZWT(stream, &key.nz, &key.nw, &key.nt, &key.sequence);
    key.section = section;
    float dx = 1, dy = 1, dz = 1;
    IMRtDel2(stream, &dx, &dy, &dz);
    polygon_bounding_box(polygon);
    int z = -1, w = -1, t = -1;
    polygon_section_zwt(section, &z, &w, &t);

    IWFreeSHM(polygon->fillPixels);
    polygon->fillPixels = nullptr;
    polygon->fillCount = 0;
    // The fill's runs in place of its list: the same pixels in the same order.
    std::vector<PolygonSpan> spans;
    long long count = 0;
    if (regions::polygon_fill_spans(polygon, key.nx, key.ny, spans))
        for (const PolygonSpan& s : spans) count += s.x1 - s.x0 + 1;
    const int n = int(count);

    if (!load_section(key, z, w, t)) {
        std::fprintf(stderr,
                     "PolyStatsGenerateStatistics: unable to allocate memory for %d polygon "
                     "pixels. \n",
                     n);
        return;
    }
    const float* sec = cache().pixels.get();

    float vmin = FLT_MAX, vmax = -FLT_MAX, mean = 0, sd = 0;
    double total = 0;
    float cx = 0, cy = 0, mx = 0, my = 0;
    if (n >= 1) {
        const Sums m = sum_spans(spans, sec, key.nx);
        vmin = m.vmin;
        vmax = m.vmax;
        total = m.total;
        const double sx = m.sx, sy = m.sy, sxv = m.sxv, syv = m.syv;
        float x0 = 0, y0 = 0, z0 = 0;
        IMRtOrig(stream, &x0, &y0, &z0);
        cx = float((sx / n) * dx + x0);
        cy = float((sy / n) * dy + y0);
        if (total != 0) {
            mx = float(x0 + dx * (sxv / total));
            my = float(y0 + dy * (syv / total));
        }
        mean = float(total / n);
        double ss = squared_deviations(spans, sec, key.nx, mean);
        if (n > 1) ss /= double(n - 1);
        sd = float(std::sqrt(ss));
    }

    IWFreeSHM(polygon->fillPixels);
    polygon->fillPixels = nullptr;
    polygon->fillCount = 0;

    result->id = polygon->number;
    result->z = z;
    result->w = w;
    result->t = t;
    result->pixels = n;
    result->area = float(n) * dx * dy;
    result->minimum = vmin;
    result->maximum = vmax;
    result->mean = mean;
    result->sd = sd;
    result->total = total;
    result->centroidX = cx;
    result->centroidY = cy;
    result->massX = mx;
    result->massY = my;
}

}  // extern "C"
