// Region statistics over one section, with the last section kept between
// calls so that a table of many regions reads each section once.

#include "polystats/polystats.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <algorithm>
#include <vector>

#include "imwin/imfile.h"
#include "imwin/imwin.h"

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

// The one pass over a fill list: extremes and sums of the values and of
// their coordinates.
struct Sums {
    float vmin = FLT_MAX, vmax = -FLT_MAX;
    double total = 0, sx = 0, sy = 0, sxv = 0, syv = 0;
};

// Out of line: inlined into its caller the sums lived on the stack.
[[gnu::noinline]] Sums sum_pixels(const int32_t* __restrict fill, int n,
                                  const float* __restrict sec, long limit, int nx,
                                  float* __restrict values) {
    float vmin = FLT_MAX, vmax = -FLT_MAX;
    double total = 0, sx = 0, sy = 0, sxv = 0, syv = 0;
    // Fill lists run along scan lines: the row changes rarely. The values
    // are copied out on the way (a pixel outside the section counts as 0)
    // for the deviation's second pass.
    long base = 0;
    int y = 0;
    for (int i = 0; i < n; ++i) {
        const long p = fill[i];
        const float v = p >= 0 && p < limit ? sec[size_t(p)] : 0.0f;
        values[i] = v;
        if (i == 0 || p < base || p >= base + nx) {
            y = int(p / nx);
            base = long(y) * nx;
        }
        const int x = int(p - base);
        if (v < vmin) vmin = v;
        if (v > vmax) vmax = v;
        total += v;
        sx += x;
        sy += y;
        sxv += float(x) * v;
        syv += float(y) * v;
    }
    Sums out;
    out.vmin = vmin;
    out.vmax = vmax;
    out.total = total;
    out.sx = sx;
    out.sy = sy;
    out.sxv = sxv;
    out.syv = syv;
    return out;
}

// The sum of squared deviations from the mean, each formed in single
// precision.
double squared_deviations(const float* __restrict values, int n, float mean) {
    double ss = 0;
    for (int i = 0; i < n; ++i) {
        float d = values[i] - mean;
        ss += d * d;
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
    polygon_fill_pixels_section(polygon, key.nx, key.ny);
    const int n = polygon->fillCount;
    const int32_t* fill = polygon->fillPixels;

    std::vector<float> values;
    bool ok = load_section(key, z, w, t);
    if (ok) {
        try {
            values.assign(size_t(n > 0 ? n : 0), 0.0f);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    if (!ok) {
        std::fprintf(stderr,
                     "PolyStatsGenerateStatistics: unable to allocate memory for %d polygon "
                     "pixels. \n",
                     n);
        return;
    }
    const float* sec = cache().pixels.get();
    const long limit = long(cache().size);

    float vmin = FLT_MAX, vmax = -FLT_MAX, mean = 0, sd = 0;
    double total = 0;
    float cx = 0, cy = 0, mx = 0, my = 0;
    if (n >= 1) {
        const Sums m = sum_pixels(fill, n, sec, limit, key.nx > 0 ? key.nx : 1, values.data());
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
        double ss = squared_deviations(values.data(), n, mean);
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
