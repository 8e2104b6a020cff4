// The forward-projection and ray-casting renderers.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <thread>
#include <utility>

#ifdef __x86_64__
#include <immintrin.h>
#endif

#include "render/render.h"
#include "volspinner.hpp"

namespace volspinner {

namespace {

constexpr float kBig = 3.4028235e38f;

// P[a][v] = (256 a - a v + v v) >> 8.
struct ProgressiveTable {
    uint8_t p[256][256];
    ProgressiveTable() {
        for (int a = 0; a < 256; ++a)
            for (int v = 0; v < 256; ++v) p[a][v] = uint8_t((256 * a - a * v + v * v) >> 8);
    }
};
const ProgressiveTable g_progressive;

void measure(Frame& f, const float* pixels, size_t n, bool rgb) {
    float lo = kBig, hi = -kBig;
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        if (pixels[i] < lo) lo = pixels[i];
        if (pixels[i] > hi) hi = pixels[i];
        sum += pixels[i];
    }
    if (rgb && !(lo < hi)) {
        lo = 0;
        hi = 255;
    }
    f.min = lo;
    f.max = hi;
    f.mean = float(sum / double(n));
}

}  // namespace

Settings& settings() {
    static Settings s;
    return s;
}

std::vector<int> selectedWaves() {
    const Settings& s = settings();
    if (s.method[0] == kRGBOpacity) return {s.rgb_first, s.rgb_first + 1, s.rgb_first + 2};
    std::vector<int> list;
    for (int w = 0; w < kSlots; ++w)
        if (s.selected[w]) list.push_back(w);
    return list;
}

void computeOutputSize() {
    Settings& s = settings();
    s.rel[0] = 1.0f;
    s.rel[1] = s.spacing[1] / s.spacing[0];
    s.rel[2] = s.spacing[2] / s.spacing[0];
    const float w = float(s.width), h = float(s.height), d = float(s.z_count);
    const int t =
        int(s.rel[1] * (h * h) * s.rel[1]) + int(w * w) + int(s.rel[2] * (d * d) * s.rel[2]);
    const int s0 = int(std::floor(std::sqrt(float(t))));
    s.size = (s0 + 3) / 4 * 4;
}

void computeRowSpans(int slot) {
    Settings& s = settings();
    const std::vector<uint8_t>& vol = s.volume[slot];
    std::vector<RowSpan>& spans = s.spans[slot];
    const size_t W = size_t(s.width), rows = size_t(s.height) * size_t(s.z_count);
    spans.assign(vol.size() >= W * rows ? rows : 0, RowSpan{});
    for (size_t r = 0; r < spans.size(); ++r) {
        const uint8_t* line = vol.data() + r * W;
        int first = 0, last = int(W) - 1;
        while (first <= last && line[first] == 0) ++first;
        while (last >= first && line[last] == 0) --last;
        spans[r] = {first, last};
    }
    BlockMaxima& b = s.blocks[slot];
    b = BlockMaxima{};
    if (spans.empty()) return;
    const int H = s.height, D = s.z_count;
    b.nx = (int(W) + kBlock - 1) / kBlock;
    b.ny = (H + kBlock - 1) / kBlock;
    b.nz = (D + kBlock - 1) / kBlock;
    b.max.assign(size_t(b.nx) * size_t(b.ny) * size_t(b.nz), 0);
    for (int z = 0; z < D; ++z)
        for (int y = 0; y < H; ++y) {
            const size_t r = size_t(z) * size_t(H) + size_t(y);
            if (spans[r].first > spans[r].last) continue;
            const uint8_t* line = vol.data() + r * W;
            uint8_t* row = b.max.data() +
                           (size_t(z / kBlock) * size_t(b.ny) + size_t(y / kBlock)) * size_t(b.nx);
            for (int x = spans[r].first; x <= spans[r].last; ++x)
                row[x / kBlock] = std::max(row[x / kBlock], line[x]);
        }
    // The brightest voxels of each block: the values from the block's
    // maximum down while they number at most kTopVoxels.
    const size_t nblocks = b.max.size();
    b.rest = b.max;
    b.top_at.clear();
    b.top_x.clear();
    b.top_value.clear();
    if (W > 65536) return;
    std::vector<uint16_t> lowest(nblocks, 256);  // the least listed value
    // Per block row, the histogram of each of its blocks.
    std::vector<uint16_t> hist(size_t(b.nx) * 256);
    for (int bz = 0; bz < b.nz; ++bz)
        for (int by = 0; by < b.ny; ++by) {
            const size_t br = size_t(bz) * size_t(b.ny) + size_t(by);
            std::fill(hist.begin(), hist.end(), 0);
            for (int z = bz * kBlock; z < std::min(bz * kBlock + kBlock, D); ++z)
                for (int y = by * kBlock; y < std::min(by * kBlock + kBlock, H); ++y) {
                    const size_t r = size_t(z) * size_t(H) + size_t(y);
                    const uint8_t* line = vol.data() + r * W;
                    for (int x = spans[r].first; x <= spans[r].last; ++x)
                        ++hist[size_t(x / kBlock) * 256 + line[x]];
                }
            for (int bx = 0; bx < b.nx; ++bx) {
                const size_t n = br * size_t(b.nx) + size_t(bx);
                const uint16_t* h = hist.data() + size_t(bx) * 256;
                int top = b.max[n] + 1, taken = 0;
                if (top == 1) continue;
                while (top > 1 && taken + h[top - 1] <= kTopVoxels) taken += h[--top];
                int rest = top - 1;
                while (rest > 0 && h[rest] == 0) --rest;
                b.rest[n] = uint8_t(rest);
                if (taken > 0) lowest[n] = uint16_t(top);
            }
        }
    b.top_at.assign(rows + 1, 0);
    std::vector<uint16_t> row_x(W);
    std::vector<uint8_t> row_value(W);
    for (size_t r = 0; r < rows; ++r) {
        b.top_at[r] = uint32_t(b.top_x.size());
        const uint8_t* line = vol.data() + r * W;
        const int y = int(r % size_t(H)), z = int(r / size_t(H));
        const uint16_t* low =
            lowest.data() + (size_t(z / kBlock) * size_t(b.ny) + size_t(y / kBlock)) * size_t(b.nx);
        // Every voxel written, the kept ones counted (no branch per voxel).
        size_t kept = 0;
        for (int x = spans[r].first; x <= spans[r].last; ++x) {
            row_x[kept] = uint16_t(x);
            row_value[kept] = line[x];
            kept += line[x] >= low[x / kBlock] ? 1 : 0;
        }
        b.top_x.insert(b.top_x.end(), row_x.begin(), row_x.begin() + ptrdiff_t(kept));
        b.top_value.insert(b.top_value.end(), row_value.begin(),
                           row_value.begin() + ptrdiff_t(kept));
    }
    b.top_at[rows] = uint32_t(b.top_x.size());
}

namespace {

// The part of an S x S render a frame keeps: the whole square, or the
// volume's own size at its centre ("Original Size").
struct FrameCrop {
    int S, w, h, row0, col0;
};

FrameCrop frame_crop() {
    const Settings& s = settings();
    const int S = s.size;
    if (!s.original_size) return {S, S, S, 0, 0};
    return {S, s.width, s.height, (S - s.height) / 2, (S - s.width) / 2};
}

}  // namespace

void finishFrame(std::vector<float>&& square, Frame& frame, bool rgb) {
    if (settings().original_size) {
        const auto [S, w, h, row0, col0] = frame_crop();
        frame.image.assign(size_t(w) * size_t(h), 0.0f);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                frame.image[size_t(y) * size_t(w) + size_t(x)] =
                    square[size_t(row0 + y) * size_t(S) + size_t(col0 + x)];
    } else {
        frame.image = std::move(square);
    }
    measure(frame, frame.image.data(), frame.image.size(), rgb);
}

void finishFrame(const uint8_t* square, Frame& frame) {
    const auto [S, w, h, row0, col0] = frame_crop();
    // Whole numbers: integer sums give measure()'s min, max and mean exactly.
    frame.image.clear();
    frame.image.reserve(size_t(w) * size_t(h));
    unsigned lo = 255, hi = 0;
    uint64_t sum = 0;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = square + size_t(row0 + y) * size_t(S) + size_t(col0);
        frame.image.insert(frame.image.end(), row, row + w);
        uint8_t row_lo = 255, row_hi = 0;
        unsigned row_sum = 0;
        for (int x = 0; x < w; ++x) {
            row_lo = std::min(row_lo, row[x]);
            row_hi = std::max(row_hi, row[x]);
            row_sum += row[x];
        }
        lo = std::min(lo, unsigned(row_lo));
        hi = std::max(hi, unsigned(row_hi));
        sum += row_sum;
    }
    frame.min = float(lo);
    frame.max = float(hi);
    frame.mean = float(double(sum) / double(frame.image.size()));
}

namespace {

// One row of the forward renderer: steps i0 .. i1 - 1 reach voxel
// first + i x dir of `line` and land on pixel pixel_of[i].
struct Row {
    const int* pixel_of;
    const uint8_t* line;
    int first, dir, i0, i1;
};

// Consecutive voxels that land on one pixel are combined in a register
// first, in the same order, so that the result is the same as one voxel
// after the other.
// Progressive pixels only ever hold whole numbers 0..255, so a run is
// combined in an integer.
template <int M>
void combineRow(const Row& r, float* __restrict out, float* __restrict counts,
                const float* __restrict q) {
    const int* __restrict pixel_of = r.pixel_of;
    const uint8_t* __restrict line = r.line;
    size_t at = size_t(pixel_of[r.i0]);
    if constexpr (M == kAdditive) {
        float sum = 0.0f, hits = 0.0f;
        for (int i = r.i0; i < r.i1; ++i) {
            const size_t next = size_t(pixel_of[i]);
            if (next != at) {
                out[at] += sum;
                counts[at] += hits;
                sum = hits = 0.0f;
                at = next;
            }
            sum += float(line[r.first + i * r.dir]);
            hits += 1.0f;
        }
        out[at] += sum;
        counts[at] += hits;
    } else {
        int value = int(out[at]);
        for (int i = r.i0; i < r.i1; ++i) {
            const size_t next = size_t(pixel_of[i]);
            if (next != at) {
                out[at] = float(value);
                value = int(out[next]);
                at = next;
            }
            const int v = line[r.first + i * r.dir];
            value = int(float(256 - v) * float(value) + q[v]) >> 8;
        }
        out[at] = float(value);
    }
}

// Pixel of step i of a row starting at (px, py).
int pixelAt(float px, float py, const float* tx, const float* ty, int S, int i) {
    const int c = int(px + tx[i] + 0.5f);
    const int r = int(py + ty[i] + 0.5f);
    return std::min(std::max(c, 0), S - 1) + std::min(std::max(r, 0), S - 1) * S;
}

// Pixel of steps i0 .. i1 - 1 of a row starting at (px, py), with the
// steps' offsets tx[i] = i x sx and ty[i] = i x sy: the column and row
// rounded and clamped to the S x S frame. Each position takes one product
// and two sums, rounded as in the plain loop (no fused multiply-add), so
// that both give the same pixels. The AVX2 form fills up to 7 entries past
// i1 (the tables and `out` have room for them).
void rowPixelsPlain(float px, float py, const float* tx, const float* ty, int S, int i0, int i1,
                    int* out) {
    for (int i = i0; i < i1; ++i) out[i] = pixelAt(px, py, tx, ty, S, i);
}

// The brightest of n bytes.
uint8_t maxOf(const uint8_t* __restrict v, int n) {
    uint8_t m = 0;
    for (int i = 0; i < n; ++i) m = std::max(m, v[i]);
    return m;
}

#ifdef __x86_64__
__attribute__((target("avx2"))) void rowPixelsAvx2(float px, float py, const float* tx,
                                                   const float* ty, int S, int i0, int i1,
                                                   int* out) {
    const __m256 vpx = _mm256_set1_ps(px), vpy = _mm256_set1_ps(py), half = _mm256_set1_ps(0.5f);
    const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(S - 1);
    const __m256i vS = _mm256_set1_epi32(S);
    for (int i = i0; i < i1; i += 8) {
        const __m256 x = _mm256_add_ps(_mm256_add_ps(vpx, _mm256_loadu_ps(tx + i)), half);
        const __m256 y = _mm256_add_ps(_mm256_add_ps(vpy, _mm256_loadu_ps(ty + i)), half);
        const __m256i c = _mm256_min_epi32(_mm256_max_epi32(_mm256_cvttps_epi32(x), zero), top);
        const __m256i r = _mm256_min_epi32(_mm256_max_epi32(_mm256_cvttps_epi32(y), zero), top);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_add_epi32(c, _mm256_mullo_epi32(r, vS)));
    }
}

// Pixels of steps i = (xs[e] - first) x d of a row starting at (px, py),
// e = 0 .. count - 1, eight at a time; returns how many it filled. The
// steps' offsets i x sx and i x sy are the tables' products.
__attribute__((target("avx2"))) int stepPixelsAvx2(const uint16_t* xs, int count, int first, int d,
                                                   float px, float py, float sx, float sy, int S,
                                                   int* out) {
    const __m256 vpx = _mm256_set1_ps(px), vpy = _mm256_set1_ps(py), half = _mm256_set1_ps(0.5f);
    const __m256 vsx = _mm256_set1_ps(sx), vsy = _mm256_set1_ps(sy);
    const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(S - 1);
    const __m256i vS = _mm256_set1_epi32(S), vfirst = _mm256_set1_epi32(first);
    const __m256i vd = _mm256_set1_epi32(d);
    int e = 0;
    for (; e + 8 <= count; e += 8) {
        const __m256i x =
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(xs + e)));
        const __m256 i = _mm256_cvtepi32_ps(_mm256_mullo_epi32(_mm256_sub_epi32(x, vfirst), vd));
        const __m256 fx = _mm256_add_ps(_mm256_add_ps(vpx, _mm256_mul_ps(i, vsx)), half);
        const __m256 fy = _mm256_add_ps(_mm256_add_ps(vpy, _mm256_mul_ps(i, vsy)), half);
        const __m256i c = _mm256_min_epi32(_mm256_max_epi32(_mm256_cvttps_epi32(fx), zero), top);
        const __m256i r = _mm256_min_epi32(_mm256_max_epi32(_mm256_cvttps_epi32(fy), zero), top);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + e),
                            _mm256_add_epi32(c, _mm256_mullo_epi32(r, vS)));
    }
    return e;
}

bool haveAvx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    return avx2;
}
#endif

void rowPixels(float px, float py, const float* tx, const float* ty, int S, int i0, int i1,
               int* out) {
#ifdef __x86_64__
    if (haveAvx2()) return rowPixelsAvx2(px, py, tx, ty, S, i0, i1, out);
#endif
    rowPixelsPlain(px, py, tx, ty, S, i0, i1, out);
}

// The brightest voxel of rows on each pixel, kept in bytes. The maximum
// does not depend on the order, so no run needs combining first, and
// kRowBatch rows are taken side by side: the rows' pixels differ, so that a
// pixel's load never waits on the store just before it.
constexpr int kRowBatch = 6;

void maxRow(const Row& r, int i0, uint8_t* __restrict peak) {
    const int* __restrict pixel_of = r.pixel_of;
    const uint8_t* __restrict line = r.line + r.first;
    for (int i = i0; i < r.i1; ++i) {
        uint8_t& p = peak[pixel_of[i]];
        p = std::max(p, line[i * r.dir]);
    }
}

// The common steps of a full batch whose rows all step by Dir.
template <int Dir>
int maxRowsCommon(const Row* rows, uint8_t* __restrict peak) {
    int common = rows[0].i1 - rows[0].i0;
    for (int k = 1; k < kRowBatch; ++k) common = std::min(common, rows[k].i1 - rows[k].i0);
    const int* pix[kRowBatch];
    const uint8_t* vox[kRowBatch];
    for (int k = 0; k < kRowBatch; ++k) {
        pix[k] = rows[k].pixel_of + rows[k].i0;
        vox[k] = rows[k].line + rows[k].first + rows[k].i0 * Dir;
    }
    for (int t = 0; t < common; ++t)
#pragma GCC unroll 6
        for (int k = 0; k < kRowBatch; ++k) {
            uint8_t& p = peak[pix[k][t]];
            p = std::max(p, vox[k][t * Dir]);
        }
    return common;
}

void maxRows(const Row* rows, int n, uint8_t* __restrict peak) {
    int common = 0;
    bool same = n == kRowBatch;
    for (int k = 1; k < n && same; ++k) same = rows[k].dir == rows[0].dir;
    if (same && rows[0].dir == 1) {
        common = maxRowsCommon<1>(rows, peak);
    } else if (same && rows[0].dir == -1) {
        common = maxRowsCommon<-1>(rows, peak);
    } else if (n == kRowBatch) {
        common = rows[0].i1 - rows[0].i0;
        for (int k = 1; k < n; ++k) common = std::min(common, rows[k].i1 - rows[k].i0);
        const int* pix[kRowBatch];
        const uint8_t* vox[kRowBatch];
        int step[kRowBatch];
        for (int k = 0; k < kRowBatch; ++k) {
            pix[k] = rows[k].pixel_of + rows[k].i0;
            step[k] = rows[k].dir;
            vox[k] = rows[k].line + rows[k].first + rows[k].i0 * step[k];
        }
        for (int t = 0; t < common; ++t)
#pragma GCC unroll 6
            for (int k = 0; k < kRowBatch; ++k) {
                uint8_t& p = peak[pix[k][t]];
                p = std::max(p, vox[k][t * step[k]]);
            }
    }
    for (int k = 0; k < n; ++k) maxRow(rows[k], rows[k].i0 + common, peak);
}

void combineOpacityRow(const Row& r, const uint8_t* __restrict alpha, const uint8_t* const* colours,
                       float* const* outs) {
    for (int i = r.i0; i < r.i1; ++i) {
        const size_t at = size_t(r.pixel_of[i]);
        const int x = r.first + i * r.dir;
        const int a = alpha[x];
        for (int c = 0; c < 3; ++c) {
            float& o = outs[c][at];
            o = float(int(float(256 - a) * o + float(colours[c][x] * a)) >> 8);
        }
    }
}

}  // namespace

bool renderForward(std::vector<Frame>& frames, const RenderOptions& options) {
    Settings& s = settings();
    const std::vector<int> list = selectedWaves();
    const int S = s.size, W = s.width, H = s.height;
    const size_t plane = size_t(W) * size_t(H);
    const int r = std::max(options.reduction, 1);
    const int alpha_slot = s.rgb_first + 3;
    std::vector<std::vector<float>> square(list.size());
    std::vector<float> counts;
    std::vector<uint8_t> peak;
    float q[256];
    for (int v = 0; v < 256; ++v) q[v] = float(v * v);
    try {
        for (auto& im : square) im.assign(size_t(S) * size_t(S), 0.0f);
        frames.assign(list.size(), Frame{});
    } catch (const std::bad_alloc&) {
        for (size_t k = 0; k < list.size(); ++k)
            if (square[k].empty()) std::fprintf(stderr, "Major problem: out[%d] is NULL\n", int(k));
        return false;
    }

    VRGeometryState* st = pVRGeometryState();
    st->view = {0, 0, 0, W, H, s.z_count};
    for (int i = 0; i < 9; ++i) st->matrix[i] = s.matrix[i];
    for (int i = 0; i < 3; ++i) st->spacing[i] = s.rel[i];
    st->size = S;
    float corners[16];
    int start[3], end[3], dir[3], nearest[4];
    vGetTraversalOrder(corners, start, end, dir, nearest, r);
    // With a reduction the Y and Z loops take every r-th index; Z stops at
    // the reduced volume's depth like X and Y.
    const int ny_steps = (end[1] - start[1]) * dir[1] / r;
    const int nz_steps = r == 1 ? (end[2] - start[2]) * dir[2] : s.z_count / r;
    const float x0 = corners[2 * nearest[3]], y0 = corners[2 * nearest[3] + 1];
    const float* m = s.matrix;
    const float xsx = float(dir[0]) * m[0] * s.rel[0], xsy = float(dir[0]) * m[1] * s.rel[0];
    const float ysx = float(dir[1]) * m[3] * s.rel[1], ysy = float(dir[1]) * m[4] * s.rel[1];
    const float zsx = float(dir[2]) * m[6] * s.rel[2], zsy = float(dir[2]) * m[7] * s.rel[2];
    // Pixel of each step of a row: the column and row clamped to the frame
    // (the index tables' values), computed in place.
    const size_t steps = size_t(W / r + 1) + 8;
    std::vector<int> pixel_of(steps * kRowBatch);
    std::vector<float> step_x(steps), step_y(steps);
    for (size_t i = 0; i < steps; ++i) {
        step_x[i] = float(int(i)) * xsx;
        step_y[i] = float(int(i)) * xsy;
    }
    Row batch[kRowBatch];
    int batched = 0;

    for (size_t k = 0; k < list.size(); ++k) {
        const int method = s.method[list[k]];
        if (method == kRGBOpacity && k > 0) break;  // all three outputs done
        float* out = square[k].data();
        if (method == kAdditive) counts.assign(size_t(S) * size_t(S), s.additive_count_start);
        if (method == kMaxIntensity) peak.assign(size_t(S) * size_t(S), 0);
        const uint8_t* vol = s.volume[list[k]].data();
        const uint8_t* alpha = s.volume[alpha_slot].empty() ? vol : s.volume[alpha_slot].data();
        // A voxel of 0 leaves MaxIntensity and Progressive pixels as they
        // are, and so does an opacity of 0; those rows keep only the span
        // between their first and last non-zero voxel.
        const std::vector<RowSpan>* spans = method == kAdditive     ? nullptr
                                            : method == kRGBOpacity ? &s.spans[alpha_slot]
                                                                    : &s.spans[list[k]];
        if (r != 1 || (spans && spans->size() != size_t(H) * size_t(s.z_count))) spans = nullptr;
        // Max Intensity with the blocks takes two passes: the listed voxels
        // first, then the blocks, each skipped when every pixel it can reach
        // already holds the brightest of its other voxels.
        const BlockMaxima& bm = s.blocks[list[k]];
        const int D = s.z_count;
        const bool blocked =
            method == kMaxIntensity && spans && bm.nx == (W + kBlock - 1) / kBlock &&
            bm.ny == (H + kBlock - 1) / kBlock && bm.nz == (D + kBlock - 1) / kBlock &&
            !bm.max.empty() && bm.rest.size() == bm.max.size();
        // Per pixel row the columns that a voxel can reach, the others left
        // out of the tiles' minima. With the corners inside the frame no
        // position is clamped and each rounds to the pixel within half a
        // pixel of it; positions lie in the corners' hull to within eps, a
        // bound on the rounding of the running sums and of the corners.
        std::vector<RowSpan> reach(blocked ? size_t(S) : 0, RowSpan{0, S - 1});
        const float eps = 0.01f + float(W + H + D + 8) * float(S) * 1.2e-7f;
        bool inside = true;
        for (int c = 0; c < 16; ++c)
            inside = inside && corners[c] >= eps - 0.5f && corners[c] <= float(S) - 0.5f - eps;
        for (int y = 0; y < S && blocked && inside; ++y) {
            // The hull's columns over the rows y - 0.5 - eps .. y + 0.5 + eps:
            // those of the corners and of the segments between them.
            const float b0 = float(y) - 0.5f - eps, b1 = float(y) + 0.5f + eps;
            float lo = 1e30f, hi = -1e30f;
            for (int a = 0; a < 8; ++a)
                for (int b = a; b < 8; ++b) {
                    float ax = corners[2 * a], ay = corners[2 * a + 1];
                    float bx = corners[2 * b], by = corners[2 * b + 1];
                    if (ay > by) {
                        std::swap(ax, bx);
                        std::swap(ay, by);
                    }
                    if (by < b0 || ay > b1) continue;
                    auto at = [&](float yy) {
                        return by == ay ? ax : ax + (bx - ax) * (yy - ay) / (by - ay);
                    };
                    const float u = at(std::max(ay, b0)), v = at(std::min(by, b1));
                    lo = std::min({lo, u, v});
                    hi = std::max({hi, u, v});
                }
            reach[size_t(y)] = lo > hi ? RowSpan{}
                                       : RowSpan{std::max(int(std::ceil(lo - 0.5f - eps)), 0),
                                                 std::min(int(std::floor(hi + 0.5f + eps)), S - 1)};
        }
        // Per block row (z / kBlock, y / kBlock) the runs of block columns
        // the pass renders, first and last.
        std::vector<int> runs, run_at;
        constexpr int kTile = 4;
        const int tiles = (S + kTile - 1) / kTile;
        std::vector<uint8_t> tile_min;
        // Whether every pixel that a voxel of block (bx, by, bz) reaches
        // holds at least v: the block's corners' positions bound its
        // voxels', one pixel more on each side for the rounding of the
        // running sums below.
        auto covered = [&](int bx, int by, int bz, int v) {
            float lox = x0, hix = x0, loy = y0, hiy = y0;
            auto axis = [&](int b, int n, int first, int d, float sx, float sy) {
                const float p = float((b * kBlock - first) * d);
                const float q = float((std::min(b * kBlock + kBlock - 1, n - 1) - first) * d);
                lox += std::min(p * sx, q * sx);
                hix += std::max(p * sx, q * sx);
                loy += std::min(p * sy, q * sy);
                hiy += std::max(p * sy, q * sy);
            };
            axis(bx, W, start[0], dir[0], xsx, xsy);
            axis(by, H, start[1], dir[1], ysx, ysy);
            axis(bz, D, start[2], dir[2], zsx, zsy);
            auto pixel = [&](float at, int extra) {
                return std::min(std::max(int(std::floor(at + 0.5f)) + extra, 0), S - 1) / kTile;
            };
            const int c0 = pixel(lox, -1), c1 = pixel(hix, 1);
            const int r0 = pixel(loy, -1), r1 = pixel(hiy, 1);
            for (int ty = r0; ty <= r1; ++ty)
                for (int tx = c0; tx <= c1; ++tx)
                    if (tile_min[size_t(ty) * size_t(tiles) + size_t(tx)] < v) return false;
            return true;
        };
        auto build_runs = [&] {
            runs.clear();
            run_at.assign(size_t(bm.ny) * size_t(bm.nz) + 1, 0);
            for (int bz = 0; bz < bm.nz; ++bz)
                for (int by = 0; by < bm.ny; ++by) {
                    const size_t br = size_t(bz) * size_t(bm.ny) + size_t(by);
                    const uint8_t* row = bm.max.data() + br * size_t(bm.nx);
                    int open = -1;
                    for (int bx = 0; bx <= bm.nx; ++bx) {
                        bool take = false;
                        if (bx < bm.nx) {
                            const int v = row[bx];
                            const int rest = bm.rest[br * size_t(bm.nx) + size_t(bx)];
                            take = v != 0 && rest != 0 && !covered(bx, by, bz, rest);
                        }
                        if (take && open < 0) open = bx;
                        if (!take && open >= 0) {
                            runs.push_back(open);
                            runs.push_back(bx - 1);
                            open = -1;
                        }
                    }
                    run_at[br + 1] = int(runs.size());
                }
        };
        // Steps i0 .. i1 - 1 of the row at (pyx, pyy), voxel first + i x dir x r.
        auto emit = [&](const uint8_t* line, int first, int i0, int i1, float pyx, float pyy) {
            // The pixels of a row only move one way, so a row whose first
            // and last voxels meet on one pixel puts all its voxels there.
            if (method == kMaxIntensity && r == 1 &&
                pixelAt(pyx, pyy, step_x.data(), step_y.data(), S, i0) ==
                    pixelAt(pyx, pyy, step_x.data(), step_y.data(), S, i1 - 1)) {
                const int a = first + i0 * dir[0], b = first + (i1 - 1) * dir[0];
                uint8_t& p = peak[size_t(pixelAt(pyx, pyy, step_x.data(), step_y.data(), S, i0))];
                p = std::max(p, maxOf(line + std::min(a, b), i1 - i0));
                return;
            }
            // Positions from the row start, one product per voxel, so
            // that the pixel indices of a row are independent.
            int* pixels = pixel_of.data() + size_t(batched) * steps;
            rowPixels(pyx, pyy, step_x.data(), step_y.data(), S, i0, i1, pixels);
            const Row row{pixels, line, first, dir[0] * r, i0, i1};
            switch (method) {
                case kMaxIntensity:
                    batch[batched++] = row;
                    if (batched == kRowBatch) {
                        maxRows(batch, batched, peak.data());
                        batched = 0;
                    }
                    break;
                case kAdditive:
                    combineRow<kAdditive>(row, out, counts.data(), q);
                    break;
                case kProgressive:
                    combineRow<kProgressive>(row, out, nullptr, q);
                    break;
                case kRGBOpacity: {
                    const size_t offset = size_t(line - vol);
                    const uint8_t* colours[3] = {s.volume[list[0]].data() + offset,
                                                 s.volume[list[1]].data() + offset,
                                                 s.volume[list[2]].data() + offset};
                    float* outs[3] = {square[0].data(), square[1].data(), square[2].data()};
                    combineOpacityRow(row, alpha + offset, colours, outs);
                    break;
                }
                default:
                    break;
            }
        };
        // The listed voxels of row (y, z), whose first voxel is at (px, py),
        // each on its own.
        const bool listed = blocked && bm.top_at.size() == size_t(H) * size_t(D) + 1;
        std::vector<int> listed_pixel(listed ? size_t(W) + 8 : 0);
        auto splat_listed = [&](int y, int z, int first, int last, float px, float py) {
            const size_t row = size_t(z) * size_t(H) + size_t(y);
            const uint32_t e0 = bm.top_at[row], e1 = bm.top_at[row + 1];
            if (e0 == e1) return;
            const int n = (last - first) * dir[0], d = dir[0], count = int(e1 - e0);
            const uint16_t* __restrict xs = bm.top_x.data() + e0;
            const uint8_t* __restrict values = bm.top_value.data() + e0;
            const float* __restrict tx = step_x.data();
            const float* __restrict ty = step_y.data();
            uint8_t* __restrict p = peak.data();
            int* __restrict at = listed_pixel.data();
            // The columns increase, and so do or fall the steps: with both
            // ends in the kept range all are. The pixels first, then their
            // updates, so that no position waits on a store.
            const int ia = (int(xs[0]) - first) * d, ib = (int(xs[count - 1]) - first) * d;
            if (std::min(ia, ib) >= 0 && std::max(ia, ib) < n) {
                int e = 0;
#ifdef __x86_64__
                if (haveAvx2()) e = stepPixelsAvx2(xs, count, first, d, px, py, xsx, xsy, S, at);
#endif
                for (; e < count; ++e) at[e] = pixelAt(px, py, tx, ty, S, (int(xs[e]) - first) * d);
                // All on one pixel when the ends are.
                if (at[0] == at[count - 1])
                    p[at[0]] = std::max(p[at[0]], maxOf(values, count));
                else
                    for (int e = 0; e < count; ++e) p[at[e]] = std::max(p[at[e]], values[e]);
                return;
            }
            for (int e = 0; e < count; ++e) {
                const int i = (int(xs[e]) - first) * d;
                if (i >= 0 && i < n)
                    p[pixelAt(px, py, tx, ty, S, i)] =
                        std::max(p[pixelAt(px, py, tx, ty, S, i)], values[e]);
            }
        };
        // With the blocks: pass 0 takes the listed voxels, pass 1 the blocks
        // not yet covered; without them pass 1 takes every row.
        for (int pass = listed ? 0 : 1; pass < 2; ++pass) {
            if (blocked && pass == 1) {
                tile_min.assign(size_t(tiles) * size_t(tiles), 255);
                for (int y = 0; y < S; ++y) {
                    const uint8_t* line = peak.data() + size_t(y) * size_t(S);
                    uint8_t* tile = tile_min.data() + size_t(y / kTile) * size_t(tiles);
                    for (int x = reach[size_t(y)].first; x <= reach[size_t(y)].last; ++x)
                        tile[x / kTile] = std::min(tile[x / kTile], line[x]);
                }
                build_runs();
            }
            float pzx = x0, pzy = y0;
            int z = start[2];
            for (int zi = 0; zi < nz_steps; ++zi, z += dir[2] * r, pzx += zsx, pzy += zsy) {
                float pyx = pzx, pyy = pzy;
                int y = start[1];
                for (int yi = 0; yi < ny_steps; ++yi, y += dir[1] * r, pyx += ysx, pyy += ysy) {
                    const size_t br = size_t(z / kBlock) * size_t(bm.ny) + size_t(y / kBlock);
                    if (blocked && pass == 1 && run_at[br] == run_at[br + 1]) continue;
                    int first = 0, last = 0;
                    iClipRaySectionRange(y, z, m, &st->view, st->spacing, start[0], 99999.0f,
                                         end[0], &first, &last);
                    if (last == -9999) continue;
                    if (pass == 0) {
                        splat_listed(y, z, first, last, pyx, pyy);
                        continue;
                    }
                    // Steps i0 .. i1 - 1 of the row, voxel first + i x dir x r.
                    int i0 = 0, i1 = (last - first) * dir[0] / r;
                    if (spans) {
                        const RowSpan span = (*spans)[size_t(z) * size_t(H) + size_t(y)];
                        if (span.first > span.last) continue;
                        const int a = (span.first - first) * dir[0],
                                  b = (span.last - first) * dir[0];
                        i0 = std::max(i0, std::min(a, b));
                        i1 = std::min(i1, std::max(a, b) + 1);
                    }
                    if (i1 <= i0) continue;
                    const uint8_t* line = vol + size_t(z) * plane + size_t(y) * size_t(W);
                    if (!blocked) {
                        emit(line, first, i0, i1, pyx, pyy);
                        continue;
                    }
                    for (int n = run_at[br]; n < run_at[br + 1]; n += 2) {
                        const int lo = runs[size_t(n)] * kBlock;
                        const int hi = std::min(runs[size_t(n) + 1] * kBlock + kBlock - 1, W - 1);
                        const int a = (lo - first) * dir[0], b = (hi - first) * dir[0];
                        const int j0 = std::max(i0, std::min(a, b));
                        const int j1 = std::min(i1, std::max(a, b) + 1);
                        if (j1 > j0) emit(line, first, j0, j1, pyx, pyy);
                    }
                }
            }
        }
        if (method == kAdditive)
            for (size_t i = 0; i < square[k].size(); ++i)
                out[i] = counts[i] != 0.0f ? out[i] / counts[i] : 0.0f;
        if (method == kMaxIntensity) {
            maxRows(batch, batched, peak.data());
            batched = 0;
            for (size_t i = 0; i < square[k].size(); ++i) out[i] = float(peak[i]);
        }
    }
    const bool rgb = s.method[list[0]] == kRGBOpacity;
    for (size_t k = 0; k < list.size(); ++k) finishFrame(std::move(square[k]), frames[k], rgb);
    return true;
}

namespace {

// One ray-casting job: one output image (three for RGBOpacity).
struct RayJob {
    float* out[3] = {};
    int method = 1;
    bool nearest = false;
    int slot = 0;
    int step = 1;
};

struct Volume {
    const uint8_t* data;
    int w, h, d;
    // -1 for a sample outside the volume.
    float sample(float X, float Y, float Z, bool nearest) const {
        int i, j, l;
        if (nearest) {
            i = int(X + 0.5f);
            j = int(Y + 0.5f);
            l = int(Z + 0.5f);
        } else {
            i = int(X);
            j = int(Y);
            l = int(Z);
        }
        if (i < 0 || j < 0 || l < 0 || i + 1 > w - 1 || j + 1 > h - 1 || l + 1 > d - 1)
            return -1.0f;
        const size_t plane = size_t(w) * size_t(h);
        const uint8_t* p = data + size_t(l) * plane + size_t(j) * size_t(w) + size_t(i);
        if (nearest) return float(*p);
        const float fx = X - float(i), fy = Y - float(j), fz = Z - float(l);
        const float gx = 1.0f - fx, gy = 1.0f - fy, gz = 1.0f - fz;
        const uint8_t* q = p + plane;
        const float c00 = float(p[0]) * gx + float(p[1]) * fx;
        const float c10 = float(p[w]) * gx + float(p[w + 1]) * fx;
        const float c01 = float(q[0]) * gx + float(q[1]) * fx;
        const float c11 = float(q[w]) * gx + float(q[w + 1]) * fx;
        const float c0 = c00 * gy + c10 * fy, c1 = c01 * gy + c11 * fy;
        return c0 * gz + c1 * fz;
    }
};

// Computed rows `part`, `part` + `parts`, ... of the job.
void castRays(const RayJob& job, int W, int H, int part = 0, int parts = 1) {
    const Settings& s = settings();
    const float* m = s.matrix;
    const float inv[3] = {1.0f / s.rel[0], 1.0f / s.rel[1], 1.0f / s.rel[2]};
    const int Wv = s.width, Hv = s.height, Dv = s.z_count;
    const float hx = float((Wv - 2) / 2) * s.rel[0], hy = float((Hv - 2) / 2) * s.rel[1];
    const float hz = float(Dv < 4 ? Dv / 2 : (Dv - 2) / 2) * s.rel[2];
    const float half[3] = {hx, hy, hz};
    const float zs = float(s.z_step < 1 ? 1 : s.z_step);
    const float d[3] = {m[2] * zs, m[5] * zs, m[8] * zs};
    // Samples are one physical unit apart; in voxels each axis advances by
    // the direction over its spacing, as the start position is computed.
    const float dx = d[0] * inv[0], dy = d[1] * inv[1], dz = d[2] * inv[2];
    const float cx = float(W / 2), cy = float(H / 2);
    Volume vols[kSlots];
    for (int w = 0; w < kSlots; ++w)
        vols[w] = {s.volume[w].empty() ? nullptr : s.volume[w].data(), Wv, Hv, Dv};
    const Volume& vol = vols[job.slot];
    const int opacity = s.rgb_first + 3;
    if (H <= 2) return;
    for (int j = 1 + part * job.step; j <= H - 2; j += job.step * parts)
        for (int i = 1; i <= W - 2; i += job.step) {
            const float a = float(i) - cx, b = float(j) - cy;
            const float p[3] = {m[0] * a + m[1] * b, m[3] * a + m[4] * b, m[6] * a + m[7] * b};
            float t[2] = {0, 0};
            int found = 0;
            for (int axis = 0; axis < 3 && found < 2; ++axis) {
                if (d[axis] == 0.0f) continue;
                for (float face : {-half[axis], half[axis]}) {
                    if (found == 2) break;
                    const float tt = (face - p[axis]) / d[axis];
                    bool inside = true;
                    for (int o = 0; o < 3; ++o)
                        if (o != axis && std::fabs(p[o] + d[o] * tt) > half[o]) inside = false;
                    if (inside) t[found++] = tt;
                }
            }
            if (found < 2 && s.need_two_crossings) continue;
            float t0 = t[0] < t[1] ? t[0] : t[1], t1 = t[0] < t[1] ? t[1] : t[0];
            if (Dv > 15) {
                t0 += 1.0f;
                t1 -= 1.0f;
            }
            const int samples = int(t1 - t0);
            if (samples <= 0) continue;
            float X = (hx + p[0] + d[0] * t0) * inv[0];
            float Y = (hy + p[1] + d[1] * t0) * inv[1];
            float Z = (hz + p[2] + d[2] * t0) * inv[2];
            const size_t at = size_t(j) * size_t(W) + size_t(i);
            switch (job.method) {
                case kAdditive: {
                    float sum = 0;
                    int valid = 0;
                    for (int n = 0; n < samples; ++n, X += dx, Y += dy, Z += dz) {
                        const float v = vol.sample(X, Y, Z, job.nearest);
                        if (v < 0.0f) continue;
                        sum += v;
                        ++valid;
                    }
                    job.out[0][at] = valid > 0 ? sum / float(valid) : 0.0f;
                    break;
                }
                case kMaxIntensity: {
                    int best = 0;
                    for (int n = 0; n < samples; ++n, X += dx, Y += dy, Z += dz) {
                        const float v = vol.sample(X, Y, Z, job.nearest);
                        if (v < 0.0f) continue;
                        if (int(v) > best) best = int(v);
                    }
                    job.out[0][at] = float(best);
                    break;
                }
                case kProgressive: {
                    int acc = 0;
                    for (int n = 0; n < samples; ++n, X += dx, Y += dy, Z += dz) {
                        const float v = vol.sample(X, Y, Z, job.nearest);
                        if (v < 0.0f) continue;
                        const int iv = int(v);
                        if (iv >= s.progressive_threshold) acc = g_progressive.p[acc][iv];
                    }
                    job.out[0][at] = float(acc);
                    break;
                }
                case kRGBOpacity: {
                    int c[3] = {0, 0, 0};
                    for (int n = 0; n < samples; ++n, X += dx, Y += dy, Z += dz) {
                        const float ov = vols[opacity].sample(X, Y, Z, job.nearest);
                        if (ov < 0.0f) continue;
                        const int o = int(ov);
                        for (int k = 0; k < 3; ++k) {
                            const int V = int(vols[s.rgb_first + k].sample(X, Y, Z, job.nearest));
                            c[k] = (o * V + (256 - o) * c[k]) >> 8;
                        }
                    }
                    for (int k = 0; k < 3; ++k) job.out[k][at] = float(c[k]);
                    break;
                }
                default:
                    break;
            }
        }
}

}  // namespace

void fillReducedSampling(float* image, int W, int H, int step) {
    if (step < 2 || W < 3 || H < 3) return;
    const size_t w = size_t(W);
    // The last computed column and row.
    const int last_x = 1 + (W - 3) / step * step, last_y = 1 + (H - 3) / step * step;
    for (int j = 1; j <= last_y; j += step) {
        float* row = image + size_t(j) * w;
        for (int i = 1; i < last_x; i += step)
            for (int k = 1; k < step; ++k) {
                const float wk = float(k) / float(step);
                row[i + k] = row[i] * (1.0f - wk) + row[i + step] * wk;
            }
        for (int i = last_x + 1; i <= W - 2; ++i) row[i] = row[last_x];
    }
    for (int j = 1; j < last_y; j += step)
        for (int k = 1; k < step; ++k) {
            const float wk = float(k) / float(step);
            const float *upper = image + size_t(j) * w, *lower = upper + size_t(step) * w;
            float* row = image + size_t(j + k) * w;
            for (int i = 1; i <= W - 2; ++i) row[i] = upper[i] * (1.0f - wk) + lower[i] * wk;
        }
    for (int j = last_y + 1; j <= H - 2; ++j)
        for (int i = 1; i <= W - 2; ++i)
            image[size_t(j) * w + size_t(i)] = image[size_t(last_y) * w + size_t(i)];
}

bool renderRays(std::vector<Frame>& frames, const RenderOptions& options) {
    Settings& s = settings();
    const std::vector<int> list = selectedWaves();
    const int W = s.original_size ? s.width : s.size, H = s.original_size ? s.height : s.size;
    const size_t pixels = size_t(W) * size_t(H);
    try {
        frames.assign(list.size(), Frame{});
        for (Frame& f : frames) f.image.assign(pixels, 0.0f);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "backward_method_general: calloc of %d failed\n", int(pixels));
        return false;
    }
    const bool rgb = s.method[list[0]] == kRGBOpacity;
    std::vector<RayJob> jobs;
    for (size_t k = 0; k < (rgb ? 1 : list.size()); ++k) {
        RayJob job;
        job.method = s.method[list[k]];
        job.nearest = s.quality == kBetter || options.fast;
        job.slot = list[k];
        job.step = std::max(options.xy_step, 1);
        for (size_t c = 0; c < (rgb ? 3 : 1); ++c) job.out[c] = frames[k + c].image.data();
        jobs.push_back(job);
    }
    if (s.use_threads) {
        const int rows = H > 2 ? (H - 3) / jobs[0].step + 1 : 1;
        const int parts = std::max(1, std::min(options.workers / int(jobs.size()), rows));
        std::vector<std::thread> threads;
        for (const RayJob& job : jobs)
            for (int part = 0; part < parts; ++part)
                threads.emplace_back(castRays, std::cref(job), W, H, part, parts);
        for (std::thread& t : threads) t.join();
    } else {
        for (const RayJob& job : jobs) castRays(job, W, H);
    }
    if (options.xy_step >= 2)
        for (Frame& f : frames) fillReducedSampling(f.image.data(), W, H, options.xy_step);
    for (Frame& f : frames) measure(f, f.image.data(), f.image.size(), rgb);
    return true;
}

}  // namespace volspinner
