// Header attributes of a stream: sizes and counts, pixel mode, sampling and
// cell, origin, axes, tilt, wavelengths and their statistics, display
// scaling, image type, lens, time stamp, data bits, titles, symmetry bytes.
#include <emmintrin.h>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>

#include "hooks.hpp"
#include "stream.hpp"

using namespace imfile;

namespace {

// Minimum and maximum of a row (NaN passed over, as std::min and std::max
// pass it), and the running sum in pixel order carried over the row. While
// every value so far has been a whole number below 2^24 the sums are exact
// in any order, so the vector lanes give the serial result; once a value is not,
// that row and all after it are summed one value after another.
#if defined(__x86_64__) && defined(__GNUC__)
bool den_has_avx2() {
    // The static initialiser runs once, on the first call, so later rows pay only for a check that
    // it is done, not for another processor query.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

// Eight lanes: the whole values are converted to integers and added in
// 32-bit lanes for at most 64 steps (each below 2^30), then into 64-bit
// lanes. Returns the values consumed; `exact` tells whether they were all
// whole and below 2^24, and then `total` is their exact sum.
__attribute__((target("avx2"))) int den_lanes_avx2(const float* row, int n, float& lo, float& hi,
                                                   bool& exact, long long& total) {
    // The lanes start from the caller's running minimum and maximum, so the result already covers
    // the rows before this one.
    __m256 vlo = _mm256_set1_ps(lo), vhi = _mm256_set1_ps(hi);
    // All bits start set and each step ANDs its test in, so a lane that fails once stays cleared
    // to the end of the row.
    __m256 ok = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    const __m256 limit = _mm256_set1_ps(16777216.0f);
    // Negative zero has only its sign bit set. Clearing that bit with andnot gives the absolute
    // value, so one comparison with the limit serves both signs.
    const __m256 sign = _mm256_set1_ps(-0.0f);
    __m256i wide = _mm256_setzero_si256();
    int x = 0;
    while (x + 8 <= n) {
        // A block is at most 512 values, which is 64 additions per lane. Even 64 times 16777215 is
        // 1073741760, which still fits a signed 32-bit lane; a longer block could overflow it.
        const int block_end = std::min(n, x + 8 * 64);
        __m256i narrow = _mm256_setzero_si256();
        for (; x + 8 <= block_end; x += 8) {
            const __m256 v = _mm256_loadu_ps(row + x);
            // The operand order matters: these instructions return the second operand when either
            // one is NaN, so a NaN pixel leaves the running value in place. Swapped, the NaN would
            // get into the running minimum or maximum.
            vlo = _mm256_min_ps(v, vlo);
            vhi = _mm256_max_ps(v, vhi);
            // Truncating and converting back reproduces only whole values, so 2.5 becomes 2 and
            // fails the comparison. A value too large for an integer converts to -2^31, and -2^31
            // itself would pass that test, hence the separate magnitude test. NaN fails both, as
            // the comparisons are ordered.
            const __m256i iv = _mm256_cvttps_epi32(v);
            const __m256 back = _mm256_cvtepi32_ps(iv);
            const __m256 small = _mm256_cmp_ps(_mm256_andnot_ps(sign, v), limit, _CMP_LT_OQ);
            ok = _mm256_and_ps(ok, _mm256_and_ps(_mm256_cmp_ps(back, v, _CMP_EQ_OQ), small));
            narrow = _mm256_add_epi32(narrow, iv);
        }
        // The eight 32-bit sums are sign-extended, low half then high half, into four 64-bit lanes
        // before the next block starts again from zero.
        wide = _mm256_add_epi64(wide, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(narrow)));
        wide = _mm256_add_epi64(wide, _mm256_cvtepi32_epi64(_mm256_extracti128_si256(narrow, 1)));
    }
    float l[8], h[8];
    _mm256_storeu_ps(l, vlo);
    _mm256_storeu_ps(h, vhi);
    // Folds the eight lanes into one minimum and one maximum. These hold for the values consumed
    // even when the sum turns out not to be exact.
    for (int k = 0; k < 8; ++k) {
        lo = std::min(lo, l[k]);
        hi = std::max(hi, h[k]);
    }
    long long parts[4];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(parts), wide);
    total = parts[0] + parts[1] + parts[2] + parts[3];
    // The mask has one bit per lane, so 0xFF means that no lane ever failed. Otherwise the total
    // may include converted or truncated values and must not be used.
    exact = _mm256_movemask_ps(ok) == 0xFF;
    return x;
}
#endif

// Four lanes of SSE2: the sums in double lanes (exact for whole values).
int den_lanes_sse2(const float* row, int n, float& lo, float& hi, bool& exact, double& total) {
    __m128 vlo = _mm_set1_ps(lo), vhi = _mm_set1_ps(hi);
    // Two accumulators are needed because four floats widen to two pairs of doubles: s0 takes
    // pixels 0 and 1 of each step, s1 takes pixels 2 and 3.
    __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd();
    __m128 ok = _mm_castsi128_ps(_mm_set1_epi32(-1));
    const __m128 limit = _mm_set1_ps(16777216.0f);
    const __m128 sign = _mm_set1_ps(-0.0f);
    int x = 0;
    for (; x + 4 <= n; x += 4) {
        __m128 v = _mm_loadu_ps(row + x);
        // As in the AVX2 version, the running value is the second operand so that a NaN pixel is
        // passed over.
        vlo = _mm_min_ps(v, vlo);
        vhi = _mm_max_ps(v, vhi);
        __m128 back = _mm_cvtepi32_ps(_mm_cvttps_epi32(v));
        __m128 small = _mm_cmplt_ps(_mm_andnot_ps(sign, v), limit);
        ok = _mm_and_ps(ok, _mm_and_ps(_mm_cmpeq_ps(back, v), small));
        s0 = _mm_add_pd(s0, _mm_cvtps_pd(v));
        // The conversion widens only the two low floats, so the high pair is first moved down.
        s1 = _mm_add_pd(s1, _mm_cvtps_pd(_mm_movehl_ps(v, v)));
    }
    float l[4], h[4];
    _mm_storeu_ps(l, vlo);
    _mm_storeu_ps(h, vhi);
    for (int k = 0; k < 4; ++k) {
        lo = std::min(lo, l[k]);
        hi = std::max(hi, h[k]);
    }
    double a[2], b[2];
    _mm_storeu_pd(a, s0);
    _mm_storeu_pd(b, s1);
    total = (a[0] + a[1]) + (b[0] + b[1]);
    exact = _mm_movemask_ps(ok) == 0xF;
    return x;
}

// Adds one row to the running minimum, maximum and sum. A vector routine takes the leading full
// groups while all values so far are whole, and the scalar loop finishes the remainder, or the
// whole row if it is short or an earlier value was not whole. With 20 pixels, AVX2 takes 16 and
// the loop takes 4; SSE2 takes all 20. The caller must pass the same flag for row after row,
// starting from true.
double den_row(const float* row, int n, float& lo, float& hi, double sum, bool& whole_so_far) {
    int x = 0;
    if (whole_so_far && n >= 8) {
        bool exact = false;
        double total = 0;
#if defined(__x86_64__) && defined(__GNUC__)
        if (den_has_avx2()) {
            long long integer = 0;
            x = den_lanes_avx2(row, n, lo, hi, exact, integer);
            total = double(integer);
        } else
#endif
            x = den_lanes_sse2(row, n, lo, hi, exact, total);
        // The lanes were all whole, so their total can be added in one step and still equal the
        // one-by-one sum, as long as the sums stay within the whole numbers a double holds
        // exactly.
        if (exact) {
            sum += total;
        } else {
            // The vector total is dropped and the consumed pixels are added again in order,
            // because rounding now depends on the order. The minimum and maximum from the lanes
            // are kept. The loop below then continues from x, so no pixel is counted twice.
            whole_so_far = false;
            for (int k = 0; k < x; ++k) sum += row[k];
        }
    }
    for (; x < n; ++x) {
        float v = row[x];
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        // The test is written as a negated condition so that NaN, for which every comparison is
        // false, also clears the flag. A NaN is still added to the sum, so it makes the mean NaN
        // although the minimum and maximum skip it.
        if (whole_so_far && !(v == std::trunc(v) && std::fabs(v) < 16777216.0f))
            whole_so_far = false;
        sum += v;
    }
    return sum;
}

}  // namespace

namespace {

// Expands to two statements: a return of the nonzero code from the enclosing function, then a
// declaration of the reference s. It therefore belongs at the top level of a function body, once
// per function, and relies on a parameter named stream.
#define CHECK(name)                                        \
    if (int rc_ = IMCheckStream(stream, name)) return rc_; \
    ImageStream& s = stream_ref(stream)

// Asks a window's display process to follow a changed header.
void reallocate_window(ImageStream& s, bool sections_changed) {
    if (s.kind != kWindow) return;
    // The caller has already changed the stream's fields. They go through encode_header before
    // either hook is called, as the hooks are handed just the window number and, when the sections
    // changed, the section total.
    encode_header(s);
    if (sections_changed) isalsiz_(&s.window, &s.total_sections);
    iscrial_(&s.window);
}

// The header of a window stream's window (which its getters refresh from and
// its setters also change), null for a file stream.
ImageFileHeader* window_header(ImageStream& s) {
    ImageWindowInfo* info = window_block(s);
    return info ? &info->header : nullptr;
}

// Divides the section total by panels, times and waves: 24 sections with 2 panels, 3 times and 2
// waves give 2 planes. A panel count below 1 counts as 1, and no waves or no times gives 1 instead
// of a division by zero. The 64-bit product keeps large counts from overflowing, and a remainder
// is dropped.
int window_planes(const ImageFileHeader& h, int panels, int waves, int times) {
    int64_t per_plane = int64_t(std::max(panels, 1)) * times * waves;
    return per_plane > 0 ? int(h.sectionCount / per_plane) : 1;
}

// Counts and sequence of a window stream from its window.
void refresh_counts(ImageStream& s) {
    ImageWindowInfo* info = window_block(s);
    // A file stream has no window block, so its own fields are left as the authority.
    if (!info) return;
    const ImageFileHeader& h = info->header;
    s.nw = h.waveCount;
    s.nt = h.timeCount16;
    // The panel count comes from the window block, not from its header, and is kept at 1 or more
    // because it is a divisor below.
    s.np = info->panels > 0 ? info->panels : 1;
    s.total_sections = h.sectionCount;
    s.nz = int64_t(s.np) * s.nt * s.nw > 0 ? window_planes(h, s.np, s.nw, s.nt) : 1;
    s.sequence = h.imageSequence;
}

// Wavelength slot i (0-4) of a window header.
void store_window_wavelength(ImageFileHeader& h, int i, float value) {
    // A slot outside the header's five is ignored, so callers may pass indices up to the stream's
    // larger capacity. The header stores a 16-bit integer, so a fraction is lost in the window
    // while the stream keeps it until the next refresh.
    if (i >= 0 && i < 5) h.wavelength[i] = int16_t(round_half_away(value));
}

// Types below 100 allow 10 titles and 5 wavelengths, the others 4 titles and 12 wavelengths.
// Titles already present are not touched here, so the callers follow this with cut_titles.
void set_capacities(ImageStream& s, int type) {
    s.image_type = type;
    if (type < 100) {
        s.title_capacity = 10;
        s.wave_capacity = 5;
    } else {
        s.title_capacity = 4;
        s.wave_capacity = 12;
    }
    // A window allows at most five titles: type 0 drops from 10 to 5, while type 100 keeps its 4.
    if (s.kind == kWindow && s.title_capacity > 5) s.title_capacity = 5;
}

// Must run after set_capacities, since it compares with the new capacity. Going from 10 titles to
// type 100 leaves the first 4, blanks the slots after them and returns 401; the type change itself
// stands.
int cut_titles(ImageStream& s, const char* caller, int type) {
    if (s.title_count <= s.title_capacity) return 0;
    IM_ERR("%s %d: the current number of titles (%d) is too large for file type %d.\n", caller,
           s.number, s.title_count, type);
    IM_ERR("%s %d: setting the number of titles to %d.\n", caller, s.number, s.title_capacity);
    s.title_count = s.title_capacity;
    for (int i = s.title_capacity; i < IM_MAX_TITLES; ++i)
        std::memset(s.titles[i], 0, IM_TITLE_BYTES);
    return 401;
}

// The slot is zeroed first and at most IM_TITLE_BYTES - 1 characters are copied, so the last byte
// stays zero even where strncpy adds no terminator. A null source gives a blank title.
void copy_title(char* dest, const char* src) {
    std::memset(dest, 0, IM_TITLE_BYTES);
    if (src) std::strncpy(dest, src, IM_TITLE_BYTES - 1);
}

}  // namespace

extern "C" {

int IMRtXY(int stream, int* nx, int* ny) {
    CHECK("IMRtXY");
    if (nx) *nx = s.nx;
    if (ny) *ny = s.ny;
    return 0;
}

int IMAlXY(int stream, int nx, int ny) {
    CHECK("IMAlXY");
    s.nx = nx;
    s.ny = ny;
    // For a window the new size is already stored and passed on when 805 is returned, so that code
    // does not mean the call was refused.
    if (s.kind == kWindow) {
        reallocate_window(s, false);
        return 805;
    }
    return 0;
}

int IMRtSiz(int stream, int size[3], int sampling[3], int start[3]) {
    CHECK("IMRtSiz");
    if (ImageFileHeader* h = window_header(s)) {
        s.nx = h->nx;
        s.ny = h->ny;
        s.total_sections = h->sectionCount;
        int64_t wt = int64_t(h->waveCount) * h->timeCount16;
        int panels = std::max(window_block(s)->panels, 1);
        // The same division as in window_planes, with a guard against zero waves or times: 24
        // sections over 2 waves, 3 times and 1 panel give 4.
        s.nz = wt > 0 ? int(h->sectionCount / (wt * panels)) : 1;
        // These two arrays hide the output parameters of the same name within this block. The
        // caller's arrays are filled only after it, from the stream's fields.
        int32_t sampling[3] = {h->xSampling, h->ySampling, h->zSampling};
        int32_t start[3] = {h->xStart, h->yStart, h->zStart};
        for (int i = 0; i < 3; ++i) {
            // A sampling of zero or less is taken as 1, which keeps the divisor nonzero when a
            // cell length is later turned into a spacing.
            s.sampling[i] = float(sampling[i] > 0 ? sampling[i] : 1);
            s.start[i] = start[i];
        }
    }
    if (size) {
        size[0] = s.nx;
        size[1] = s.ny;
        // The third size is the total over all planes, waves, times and panels, not the plane
        // count nz.
        size[2] = s.total_sections;
    }
    for (int i = 0; i < 3; ++i) {
        if (sampling) sampling[i] = round_positive(s.sampling[i]);
        if (start) start[i] = s.start[i];
    }
    return 0;
}

int IMAlSiz(int stream, const int size[3], const int start[3]) {
    CHECK("IMAlSiz");
    // A null size or start leaves that group as it was. The third size replaces only the section
    // total; the counts it is made of keep their values.
    if (size) {
        s.nx = size[0];
        s.ny = size[1];
        s.total_sections = size[2];
    }
    if (start)
        for (int i = 0; i < 3; ++i) s.start[i] = start[i];
    reallocate_window(s, true);
    return 0;
}

int IMRtZWTP(int stream, int* nz, int* nw, int* nt, int* np, int* sequence) {
    CHECK("IMRtZWTP");
    // A window's counts can change outside this stream, so they are read again before being
    // reported. The shorter variants below come through here and pass null for what they leave
    // out.
    refresh_counts(s);
    if (nz) *nz = s.nz;
    if (nw) *nw = s.nw;
    if (nt) *nt = s.nt;
    if (np) *np = s.np;
    if (sequence) *sequence = s.sequence;
    return 0;
}

int IMRtZWT(int stream, int* nz, int* nw, int* nt, int* sequence) {
    return IMRtZWTP(stream, nz, nw, nt, nullptr, sequence);
}
int IMRtZWTP2(int stream, int* nz, int* nw, int* nt, int* np) {
    return IMRtZWTP(stream, nz, nw, nt, np, nullptr);
}
int IMRtZWT2(int stream, int* nz, int* nw, int* nt) {
    return IMRtZWTP(stream, nz, nw, nt, nullptr, nullptr);
}

int IMAlZWTP(int stream, int nz, int nw, int nt, int np, int sequence) {
    CHECK("IMAlZWTP");
    s.nz = nz;
    s.nw = nw;
    s.nt = nt;
    s.np = np;
    s.sequence = sequence;
    // The product of four 32-bit counts always fits in 128 bits, so it is exact before it is
    // clamped to the range of an int. For example, 100000 planes by 100000 waves is stored as
    // 2147483647 rather than wrapping round.
    const __int128 total = static_cast<__int128>(nz) * nw * nt * np;
    s.total_sections = int(std::clamp<__int128>(total, INT32_MIN, INT32_MAX));
    reallocate_window(s, true);
    return 0;
}

int IMAlZWT(int stream, int nz, int nw, int nt, int sequence) {
    return IMAlZWTP(stream, nz, nw, nt, 1, sequence);
}

int IMAlZWT2(int stream, int nz, int nw, int nt) {
    // The stream is checked here first because its current sequence is read to build the call
    // below, before IMAlZWTP makes its own check. It also puts this function's name into the
    // check.
    if (int rc = IMCheckStream(stream, "IMAlZWT2")) return rc;
    return IMAlZWTP(stream, nz, nw, nt, 1, stream_ref(stream).sequence);
}

int IMAlZWTP2(int stream, int nz, int nw, int nt, int np) {
    if (int rc = IMCheckStream(stream, "IMAlZWTP2")) return rc;
    return IMAlZWTP(stream, nz, nw, nt, np, stream_ref(stream).sequence);
}

int IMRtImageSequence(int stream, int* sequence) {
    CHECK("IMRtImageSequence");
    if (sequence) *sequence = s.sequence;
    return 0;
}

int IMAlImageSequence(int stream, int sequence) {
    CHECK("IMAlImageSequence");
    s.sequence = sequence;
    return 0;
}

int IMRtMode(int stream, int* mode) {
    CHECK("IMRtMode");
    if (ImageFileHeader* h = window_header(s)) {
        s.mode = h->pixelMode;
        int bpp = bytes_per_pixel_of(s.mode);
        // When the lookup yields 0 for a mode, 4 bytes are assumed for mode 3 and 2 for any other,
        // so the pixel size is not left at zero. IMAlMode applies the same rule.
        s.bytes_per_pixel = bpp ? bpp : (s.mode == 3 ? 4 : 2);
    }
    if (mode) *mode = s.mode;
    return 0;
}

int IMAlMode(int stream, int mode) {
    CHECK("IMAlMode");
    if (mode > 8 || mode < 0) {
        IM_ERR("IMAlMode %d: %d is an invalid pixel data type.\n", stream, mode);
        return 503;
    }
    s.mode = mode;
    int bpp = bytes_per_pixel_of(mode);
    s.bytes_per_pixel = bpp ? bpp : (mode == 3 ? 4 : 2);
    reallocate_window(s, false);
    return 0;
}

namespace {
// Pixel spacing of a window stream from its window's cell and sampling.
void refresh_spacing(ImageStream& s) {
    ImageFileHeader* h = window_header(s);
    if (!h) return;
    int32_t sampling[3] = {h->xSampling, h->ySampling, h->zSampling};
    float cell[3] = {h->xCell, h->yCell, h->zCell};
    // Spacing is the cell length divided by the sampling, so a cell of 64 over 256 samples gives
    // 0.25. An axis with no positive sampling keeps the spacing the stream already had.
    for (int i = 0; i < 3; ++i)
        if (sampling[i] > 0) s.spacing[i] = cell[i] / float(sampling[i]);
}
}  // namespace

int IMRtDel(int stream, float spacing[3]) {
    CHECK("IMRtDel");
    refresh_spacing(s);
    if (spacing)
        for (int i = 0; i < 3; ++i) spacing[i] = s.spacing[i];
    return 0;
}

int IMRtDel2(int stream, float* dx, float* dy, float* dz) {
    CHECK("IMRtDel2");
    refresh_spacing(s);
    if (dx) *dx = s.spacing[0];
    if (dy) *dy = s.spacing[1];
    if (dz) *dz = s.spacing[2];
    return 0;
}

int IMAlDel(int stream, const float spacing[3]) {
    CHECK("IMAlDel");
    // The code is carried to the end instead of returned at once, so all three axes are stored,
    // and a window is updated, even when 502 comes back.
    int result = 0;
    for (int i = 0; i < 3; ++i) {
        if (spacing[i] < 1e-30f) {
            IM_ERR("IMAlDel %d: pixel size must be greater than 0\n", stream);
            result = 502;
        }
        s.spacing[i] = spacing[i];
        // Cell, sampling and spacing are kept in step: 256 samples at 0.25 make a cell of 64.
        // IMAlCel goes the other way, from the cell to the spacing.
        s.cell[i] = s.sampling[i] * spacing[i];
    }
    if (ImageFileHeader* h = window_header(s)) {
        h->xCell = s.cell[0];
        h->yCell = s.cell[1];
        h->zCell = s.cell[2];
    }
    return result;
}

int IMAlDel2(int stream, float dx, float dy, float dz) {
    const float spacing[3] = {dx, dy, dz};
    return IMAlDel(stream, spacing);
}

// The array must have room for six values: three cell lengths, then the three angles. It is
// written without a null test.
int IMRtCel(int stream, float cell[6]) {
    CHECK("IMRtCel");
    if (ImageFileHeader* h = window_header(s)) {
        s.cell[0] = h->xCell, s.cell[1] = h->yCell, s.cell[2] = h->zCell;
        s.angles[0] = h->alpha, s.angles[1] = h->beta, s.angles[2] = h->gamma;
    }
    for (int i = 0; i < 3; ++i) {
        cell[i] = s.cell[i];
        cell[3 + i] = s.angles[i];
    }
    return 0;
}

int IMAlCel(int stream, const float cell[6]) {
    CHECK("IMALCel");
    for (int i = 0; i < 3; ++i) {
        s.cell[i] = cell[i];
        s.angles[i] = cell[3 + i];
        // The spacing follows from the new cell and the existing sampling, so that IMRtDel agrees
        // with what was set here.
        s.spacing[i] = s.cell[i] / s.sampling[i];
    }
    if (ImageFileHeader* h = window_header(s)) {
        h->xCell = s.cell[0], h->yCell = s.cell[1], h->zCell = s.cell[2];
        h->alpha = s.angles[0], h->beta = s.angles[1], h->gamma = s.angles[2];
    }
    return 0;
}

int IMTrCel(int toStream, int fromStream) {
    // Two streams are involved and CHECK can bind only one, so both are checked by hand before
    // either reference is taken.
    if (int rc = IMCheckStream(toStream, "IMTrCel")) return rc;
    if (int rc = IMCheckStream(fromStream, "IMTrCel")) return rc;
    ImageStream& to = stream_ref(toStream);
    ImageStream& from = stream_ref(fromStream);
    for (int i = 0; i < 3; ++i) {
        to.cell[i] = from.cell[i];
        to.angles[i] = from.angles[i];
        // The spacing uses the target's own sampling, not the source's: a copied cell of 100 gives
        // 0.5 in a target with 200 samples, whatever the spacing was in the source.
        to.spacing[i] = to.cell[i] / to.sampling[i];
    }
    return 0;
}

int IMRtOrig(int stream, float* x0, float* y0, float* z0) {
    CHECK("IMRtOrig");
    if (ImageFileHeader* h = window_header(s)) {
        s.origin[0] = h->x0;
        s.origin[1] = h->y0;
        s.origin[2] = h->z0;
    }
    if (x0) *x0 = s.origin[0];
    if (y0) *y0 = s.origin[1];
    if (z0) *z0 = s.origin[2];
    return 0;
}

int IMAlOrig(int stream, float x0, float y0, float z0) {
    CHECK("IMAlOrig");
    s.origin[0] = x0;
    s.origin[1] = y0;
    s.origin[2] = z0;
    if (ImageFileHeader* h = window_header(s)) {
        h->x0 = x0;
        h->y0 = y0;
        h->z0 = z0;
    }
    return 0;
}

int IMRtMst(int stream, int start[3]) {
    CHECK("IMRtMst");
    if (ImageFileHeader* h = window_header(s)) {
        s.start[0] = h->xStart;
        s.start[1] = h->yStart;
        s.start[2] = h->zStart;
    }
    for (int i = 0; i < 3; ++i) start[i] = s.start[i];
    return 0;
}

int IMRtMap(int stream, int axis[3]) {
    CHECK("IMRtMap");
    if (ImageFileHeader* h = window_header(s))
        for (int i = 0; i < 3; ++i) s.axis[i] = h->axisOrder[i];
    for (int i = 0; i < 3; ++i) axis[i] = s.axis[i];
    return 0;
}

int IMAlMap(int stream, const int axis[3]) {
    CHECK("IMAlMap");
    for (int i = 0; i < 3; ++i) s.axis[i] = axis[i];
    if (ImageFileHeader* h = window_header(s))
        for (int i = 0; i < 3; ++i) h->axisOrder[i] = axis[i];
    return 0;
}

int IMRtTlt(int stream, float tilt[3]) {
    CHECK("IMRtTlt");
    if (ImageFileHeader* h = window_header(s)) {
        s.tilt[0] = h->tiltX;
        s.tilt[1] = h->tiltY;
        s.tilt[2] = h->tiltZ;
    }
    for (int i = 0; i < 3; ++i) tilt[i] = s.tilt[i];
    return 0;
}

int IMAlTlt(int stream, const float tilt[3]) {
    CHECK("IMAlTlt");
    for (int i = 0; i < 3; ++i) s.tilt[i] = tilt[i];
    if (ImageFileHeader* h = window_header(s)) {
        h->tiltX = tilt[0];
        h->tiltY = tilt[1];
        h->tiltZ = tilt[2];
    }
    return 0;
}

int IMRtSpg(int stream, int* spaceGroup, int* extendedBytes) {
    CHECK("IMRtSpg");
    if (ImageFileHeader* h = window_header(s)) {
        s.space_group = h->spaceGroup;
        s.ext_bytes = h->extHeaderBytes;
    }
    if (spaceGroup) *spaceGroup = s.space_group;
    if (extendedBytes) *extendedBytes = s.ext_bytes;
    return 0;
}

int IMRtWav(int stream, int* count, float* values) {
    CHECK("IMRtWav");
    if (ImageFileHeader* h = window_header(s)) {
        s.nw = h->waveCount;
        // A window holds five wavelengths. Slots from 5 up keep what the stream has stored.
        for (int i = 0; i < 5; ++i) s.wavelength[i] = float(h->wavelength[i]);
    }
    if (count) *count = s.nw;
    // The caller's array needs room for as many values as the stream has waves, up to
    // IM_MAX_WAVES. Passing null for the values returns the count alone, so the array can be sized
    // first.
    if (values)
        for (int i = 0; i < s.nw && i < IM_MAX_WAVES; ++i) values[i] = s.wavelength[i];
    return 0;
}

int IMAlWav(int stream, int count, const float* values) {
    CHECK("IMAlWav");
    // The limit depends on the file type through set_capacities: 5 wavelengths for types below
    // 100, 12 for the others.
    if (count < 1 || count > s.wave_capacity) {
        IM_ERR("IMAlWav %d: %d is an invalid number of wavelengths.\n", stream, count);
        return 501;
    }
    for (int i = 0; i < count && values; ++i) s.wavelength[i] = values[i];
    // A window takes the count even when the values are null; the stream's nw picks it up at the
    // next getter that refreshes. Values past the fifth stay in the stream only.
    if (ImageFileHeader* h = window_header(s)) {
        h->waveCount = uint16_t(count);
        for (int i = 0; i < count && values; ++i) store_window_wavelength(*h, i, values[i]);
    }
    return 0;
}

int IMRtWav2(int stream, int index, float* value) {
    CHECK("IMRtWav2");
    ImageFileHeader* h = window_header(s);
    // The count is refreshed before the range check, so an index is judged by the waves the window
    // has now.
    if (h) s.nw = h->waveCount;
    if (index < 0 || index >= s.nw || index >= IM_MAX_WAVES) {
        IM_ERR("IMRtWav2 %d: %d is an invalid wavelength number (min=0, max=%d).\n", stream, index,
               s.nw - 1);
        return 603;
    }
    // Only the first five slots exist in a window's header; a higher index is answered from the
    // stream.
    if (h && index < 5) s.wavelength[index] = float(h->wavelength[index]);
    if (value) *value = s.wavelength[index];
    return 0;
}

int IMAlWav2(int stream, int index, float value) {
    CHECK("IMAlWav2");
    if (index < 0 || index >= s.nw || index >= IM_MAX_WAVES) {
        IM_ERR("IMAlWav2 %d: %d is an invalid wavelength number (min=0, max=%d).\n", stream, index,
               s.nw - 1);
        return 603;
    }
    s.wavelength[index] = value;
    // A window keeps its wavelength count.
    if (ImageFileHeader* h = window_header(s)) store_window_wavelength(*h, index, value);
    return 0;
}

int IMRtWavMMM(int stream, int index, float* min, float* max, float* mean) {
    CHECK("IMRtWavMMM");
    // Two limits apply. An index beyond the capacity is refused with 605 and the outputs are
    // untouched, while one within the capacity but past the waves in use is answered and returns
    // 603. With 3 waves and a capacity of 12, index 5 gives values and 603, index 12 gives 605.
    if (index < 0 || index >= s.wave_capacity) {
        IM_ERR("IMRtWavMMM %d: %d is an invalid wavelength number.\n", stream, index);
        return 605;
    }
    if (ImageWindowInfo* info = window_block(s)) {
        // The window's arrays have a bound of their own, tested before they are read. Here 603
        // comes back with the outputs untouched.
        if (index >= IW_MAX_WAVES) {
            IM_ERR("IMRtWavMMM %d: %d is an invalid wavelength number.\n", stream, index);
            return 603;
        }
        s.wave_min[index] = info->waveMin[index];
        s.wave_max[index] = info->waveMax[index];
        s.wave_mean[index] = info->waveMean[index];
    }
    if (min) *min = s.wave_min[index];
    if (max) *max = s.wave_max[index];
    if (mean) *mean = s.wave_mean[index];
    return index >= s.nw ? 603 : 0;
}

int IMAlWavMMM(int stream, int index, float min, float max, float mean) {
    CHECK("IMAlWavMMM");
    if (g_print_flag)
        std::printf("IMAlWavMMM %d: w=%d, MMM=%.2f %.2f %.3f\n", stream, index, double(min),
                    double(max), double(mean));
    if (index < 0 || index >= s.wave_capacity) {
        IM_ERR("IMAlWavMMM %d: %d is an invalid wavelength number.\n", stream, index);
        return 605;
    }
    s.wave_min[index] = min;
    s.wave_max[index] = max;
    s.wave_mean[index] = mean;
    // An index past the window's arrays is still stored in the stream, only not in the window.
    if (ImageWindowInfo* info = window_block(s); info && index < IW_MAX_WAVES) {
        info->waveMin[index] = min;
        info->waveMax[index] = max;
        info->waveMean[index] = mean;
    }
    // The values have been stored by now: 603 says that the index lies beyond the waves in use,
    // not that the call failed.
    return index >= s.nw ? 603 : 0;
}

int IMRtWavMM(int stream, int index, float* min, float* max) {
    CHECK("IMRtWavMM");
    if (index < 0 || index >= s.wave_capacity) {
        IM_ERR("IMRtWavMM %d: %d is an invalid wavelength number.\n", stream, index);
        return 605;
    }
    if (ImageWindowInfo* info = window_block(s)) {
        if (index >= IW_MAX_WAVES) {
            IM_ERR("IMRtWavMM %d: %d is an invalid wavelength number.\n", stream, index);
            return 603;
        }
        s.wave_min[index] = info->waveMin[index];
        s.wave_max[index] = info->waveMax[index];
        // The mean is refreshed too, although it is not returned, so the three stored statistics
        // come from the same reading of the window.
        s.wave_mean[index] = info->waveMean[index];
    }
    if (min) *min = s.wave_min[index];
    if (max) *max = s.wave_max[index];
    return index >= s.nw ? 603 : 0;
}

int IMAlWavMM(int stream, int index, float min, float max) {
    CHECK("IMAlWavMM");
    if (g_print_flag)
        std::printf("IMAlWavMM %d: w=%d, MMM=%.2f %.2f\n", stream, index, double(min), double(max));
    if (index < 0 || index >= s.wave_capacity) {
        IM_ERR("IMAlWavMM %d: %d is an invalid wavelength number.\n", stream, index);
        return 605;
    }
    // The stored mean is left as it was; IMAlWavMMM sets all three together.
    s.wave_min[index] = min;
    s.wave_max[index] = max;
    if (ImageWindowInfo* info = window_block(s); info && index < IW_MAX_WAVES) {
        info->waveMin[index] = min;
        info->waveMax[index] = max;
    }
    return index >= s.nw ? 603 : 0;
}

int IMRtScl(int stream, int index, float scale[4]) {
    CHECK("IMRtScl");
    // The window's scaling is copied before the index is judged, so this block tests the index
    // against the window's own bound before using it.
    if (ImageWindowInfo* info = window_block(s); info && index >= 0 && index < IW_MAX_WAVES) {
        s.scale[index][0] = info->scaleMin[index];
        s.scale[index][1] = info->scaleMax[index];
        s.scale[index][2] = info->scaleExponent[index];
        s.scale[index][3] = info->scaleSaturate[index];
    }
    int result = 0;
    if (s.image_type >= 100) {
        if (index < 0 || index >= s.nw || index >= IM_MAX_WAVES) {
            // The output is zeroed on a bad index, so that IMRtScl2, which passes on its array
            // after a 603, hands out zeros.
            for (int k = 0; k < 4; ++k) scale[k] = 0;
            IM_ERR("IMRtScl %d: %d is an invalid wavelength number.\n", stream, index);
            return 603;
        }
        for (int k = 0; k < 4; ++k) scale[k] = s.scale[index][k];
        // Stored scaling counts as unset when both ends are near zero, when the minimum is not
        // below the maximum, or when the maximum does not exceed the wave's minimum. Thus 0 to 0,
        // 50 to 40, and 0 to 100 on data starting at 200 all return 812. The negated comparisons
        // also catch NaN.
        bool unset = (std::fabs(scale[0]) < 1e-4f && std::fabs(scale[1]) < 1e-4f) ||
                     !(scale[0] < scale[1]) || !(scale[1] > s.wave_min[index]);
        if (unset) result = 812;
    } else {
        result = 806;
    }
    if (result) {
        // For types below 100 the index has not been checked yet, so it is clamped before use: -1
        // reads slot 0. The caller then gets usable scaling from the wave's minimum and maximum,
        // together with the code 806 or 812.
        int i = std::clamp(index, 0, IM_MAX_WAVES - 1);
        scale[0] = s.wave_min[i];
        scale[1] = s.wave_max[i];
        scale[2] = 1.0f;
        scale[3] = 0;
    }
    return result;
}

int IMRtScl2(int stream, int index, float* s1, float* s2, float* s3, float* s4) {
    float scale[4] = {0, 0, 0, 0};
    int rc = IMRtScl(stream, index, scale);
    // IMRtScl itself returns only 0, 603, 806 or 812, so these two codes can come only from the
    // stream check. The outputs are then left alone; with any other code they are written.
    if (rc == 1 || rc == 3) return rc;
    if (s1) *s1 = scale[0];
    if (s2) *s2 = scale[1];
    if (s3) *s3 = scale[2];
    if (s4) *s4 = scale[3];
    return rc;
}

int IMAlScl(int stream, int index, const float scale[4]) {
    CHECK("IMAlScl");
    // Types below 100 are turned down with 806 and no message, before the index is looked at.
    if (s.image_type < 100) return 806;
    if (index < 0 || index >= s.nw || index >= IM_MAX_WAVES) {
        IM_ERR("IMAlScl %d: %d is an invalid wavelength number.\n", stream, index);
        return 603;
    }
    for (int k = 0; k < 4; ++k) s.scale[index][k] = scale[k];
    return 0;
}

int IMAlScl2(int stream, int index, float s1, float s2, float s3, float s4) {
    CHECK("IMAlScl2");
    if (s.image_type < 100) return 806;
    if (index < 0 || index >= s.nw || index >= IM_MAX_WAVES) {
        IM_ERR("IMAlScl2 %d: %d is an invalid wavelength number.\n", stream, index);
        return 603;
    }
    const float scale[4] = {s1, s2, s3, s4};
    for (int k = 0; k < 4; ++k) s.scale[index][k] = scale[k];
    return 0;
}

int IMRtLensID(int stream, int* lens) {
    CHECK("IMRtLensID");
    if (ImageFileHeader* h = window_header(s)) s.lens_id = h->lensId;
    if (lens) *lens = s.lens_id;
    return 0;
}

int IMAlLensID(int stream, int lens) {
    CHECK("IMAlLensID");
    s.lens_id = lens;
    if (ImageFileHeader* h = window_header(s)) h->lensId = uint16_t(lens);
    return 0;
}

int IMRtFileType(int stream, int* type) {
    CHECK("IMRtFileType");
    if (ImageFileHeader* h = window_header(s)) s.image_type = h->imageType;
    if (type) *type = s.image_type;
    return 0;
}

int IMAlFileType(int stream, int type) {
    CHECK("IMAlFileType");
    // The capacities must be set first, as cut_titles compares the title count with the new limit.
    // The type stays changed even when 401 reports that titles were dropped.
    set_capacities(s, type);
    return cut_titles(s, "IMAlFileType", type);
}

int IMRtDat(int stream, int* type, int* lens, int* data1, int* data2, float* value1,
            float* value2) {
    CHECK("IMRtDat");
    if (ImageFileHeader* h = window_header(s)) {
        s.image_type = h->imageType;
        s.lens_id = h->lensId;
    }
    if (type) *type = s.image_type;
    if (lens) *lens = s.lens_id;
    if (data1) *data1 = s.type_data[0];
    if (data2) *data2 = s.type_data[1];
    if (value1) *value1 = s.type_value[0];
    if (value2) *value2 = s.type_value[1];
    return 0;
}

int IMAlDat(int stream, int type, int lens, int data1, int data2, float value1, float value2) {
    CHECK("IMAlDat");
    s.lens_id = lens;
    s.type_data[0] = data1;
    s.type_data[1] = data2;
    s.type_value[0] = value1;
    s.type_value[1] = value2;
    if (ImageFileHeader* h = window_header(s)) h->lensId = uint16_t(lens);
    set_capacities(s, type);
    return cut_titles(s, "IMAlDat", type);
}

int IMRtTimeStamp(int stream, double* seconds) {
    CHECK("IMRtTimeStamp");
    // A stamp is reported only for types from 100 up and only from this threshold on. Otherwise
    // the caller gets 0 seconds and 507, with a message only when printing is on.
    if (s.image_type >= 100 && s.time_stamp >= 3.155616e8) {
        if (seconds) *seconds = s.time_stamp;
        return 0;
    }
    if (seconds) *seconds = 0.0;
    if (g_print_flag) {
        if (s.image_type < 100)
            IM_ERR("IMRtTimeStamp %d: invalid image type (%d).\n", stream, s.image_type);
        else
            IM_ERR("IMRtTimeStamp %d: invalid time stamp (%.3f).\n", stream, s.time_stamp);
    }
    return 507;
}

int IMAlTimeStamp(int stream, double seconds) {
    CHECK("IMAlTimeStamp");
    if (s.image_type < 100) {
        if (g_print_flag)
            IM_ERR("IMAlTimeStamp %d: invalid image type (%d).\n", stream, s.image_type);
        return 507;
    }
    // Negative values become 0, and so does NaN, because std::max keeps its first argument when
    // the comparison fails. IMRtTimeStamp later answers such a stamp with 507.
    s.time_stamp = std::max(0.0, seconds);
    return 0;
}

int IMRtDataBitsPerPixel(int stream, int* bits) {
    CHECK("IMRtDataBitsPerPixel");
    if (s.image_type < 100) {
        if (bits) *bits = 0;
        return 512;
    }
    if (bits) *bits = s.data_bits;
    // Zero stands for no value set: it is passed to the caller, but with 512. IMAlDataBitsPerPixel
    // accepts 0, which clears the setting.
    return s.data_bits == 0 ? 512 : 0;
}

int IMAlDataBitsPerPixel(int stream, int bits) {
    CHECK("IMAlDataBitsPerPixel");
    if (s.kind == kWindow) iscrial_(&s.window);
    if (s.image_type < 100) {
        IM_ERR("IMAlDataBitsPerPixel %d: file type %d does not support storage of data bits.\n",
               stream, s.image_type);
        return 512;
    }
    if (bits < 0 || bits > 255) {
        IM_ERR("IMAlDataBitsPerPixel %d: invalid number of data bits per pixel (%d)\n", stream,
               bits);
        return 511;
    }
    s.data_bits = bits;
    return 0;
}

int IMRtNumLab(int stream, int* count) {
    CHECK("IMRtNumLab");
    if (count) *count = s.title_count;
    return 0;
}

int IMRtMaxNumLab(int stream, int* count) {
    CHECK("IMRtMaxNumLab");
    if (count) *count = s.title_capacity;
    return 0;
}

int IMAlNumLab(int stream, int count) {
    CHECK("IMAlNumLab");
    // Only the count changes and the texts stay in their slots, so lowering the count hides titles
    // and raising it again brings them back.
    if (count < 0 || count > s.title_capacity) {
        IM_ERR("IMAlNumLab: %d is an invalid number of labels. Valid range: 0-%d.\n", count,
               s.title_capacity);
        return count < 0 ? 405 : 401;
    }
    s.title_count = count;
    return 0;
}

int IMRtLab(int stream, char* titles, int* count) {
    CHECK("IMRtLab");
    if (window_block(s)) {
        // The window's header is taken first and then decoded into the stream, so the count and
        // texts below are those of the window. The decoding works on the whole stream, not on the
        // titles alone.
        take_window_header(s);
        decode_header(s);
    }
    if (count) *count = s.title_count;
    for (int i = 0; i < s.title_count && titles; ++i) {
        // Each title fills a fixed slot of IM_TITLE_BYTES in the caller's buffer, and its last
        // byte is forced to zero so that every slot is a terminated string. The buffer needs
        // title_count such slots; with null titles only the count is returned.
        std::memcpy(titles + i * IM_TITLE_BYTES, s.titles[i], IM_TITLE_BYTES - 1);
        titles[i * IM_TITLE_BYTES + IM_TITLE_BYTES - 1] = 0;
    }
    return 0;
}

int IMRtLab2(int stream, char* titles, int first, int count) {
    CHECK("IMRtLab2");
    if (window_block(s)) {
        take_window_header(s);
        decode_header(s);
    }
    // The range is checked against the titles present and is all or nothing: with 3 titles, first
    // 2 and count 2 returns 401 and copies none.
    if (first < 0 || count < 0 || first + count > s.title_count) {
        IM_ERR("IMRtLab2 %d: %d is too many titles. Max is %d. No titles returned.\n", stream,
               first + count, s.title_capacity);
        return 401;
    }
    for (int i = 0; i < count && titles; ++i) {
        std::memcpy(titles + i * IM_TITLE_BYTES, s.titles[first + i], IM_TITLE_BYTES - 1);
        titles[i * IM_TITLE_BYTES + IM_TITLE_BYTES - 1] = 0;
    }
    return 0;
}

int IMAlLab(int stream, const char* titles, int count) {
    CHECK("IMAlLab");
    int result = 0;
    if (count > s.title_capacity) {
        IM_ERR("IMAlLab %d: %d is too many titles. Truncating at %d...\n", stream, count,
               s.title_capacity);
        count = s.title_capacity;
        result = 401;
    }
    if (count < 0) count = 0;
    // Every slot is cleared before copying, so no old title remains past the new count. Null
    // titles with a count of 3 therefore leave three blank titles.
    std::memset(s.titles, 0, sizeof s.titles);
    for (int i = 0; i < count && titles; ++i) copy_title(s.titles[i], titles + i * IM_TITLE_BYTES);
    s.title_count = count;
    // A window's header takes the 16-bit count at 222 and the titles at 224.
    if (ImageFileHeader* h = window_header(s)) {
        h->titleCount = int16_t(count);
        char* area = reinterpret_cast<char*>(h) + 224;
        // The area is cleared for the full capacity, not just for the new count, so a shorter list
        // leaves no old text in the window. The capacity of a window stream is at most five once
        // set_capacities has run.
        std::memset(area, 0, size_t(s.title_capacity) * IM_TITLE_BYTES);
        for (int i = 0; i < count; ++i)
            std::memcpy(area + i * IM_TITLE_BYTES, s.titles[i], IM_TITLE_BYTES);
    }
    return result;
}

int IMAlLab2(int stream, const char* titles, int first, int count) {
    CHECK("IMAlLab2");
    if (first < 0 || count < 0 || first + count > s.title_capacity) {
        IM_ERR("IMAlLab2 %d: %d is too many titles. Max is %d. No changes made.\n", stream,
               first + count, s.title_capacity);
        return 401;
    }
    for (int i = 0; i < count && titles; ++i)
        copy_title(s.titles[first + i], titles + i * IM_TITLE_BYTES);
    // The count can grow but not shrink: with 3 titles, replacing title 1 keeps 3, while writing 2
    // titles from slot 3 makes it 5 where the capacity allows. IMAlLab or IMAlNumLab lowers it.
    s.title_count = std::max(s.title_count, first + count);
    return 0;
}

int IMTrLab(int toStream, int fromStream) {
    if (int rc = IMCheckStream(toStream, "IMTrLab")) return rc;
    if (int rc = IMCheckStream(fromStream, "IMTrLab")) return rc;
    ImageStream& to = stream_ref(toStream);
    ImageStream& from = stream_ref(fromStream);
    // A target with less room takes the leading titles and still returns 0: from 10 titles, a
    // target with a capacity of 4 gets the first 4.
    to.title_count = std::min(to.title_capacity, from.title_count);
    for (int i = 0; i < to.title_count; ++i) copy_title(to.titles[i], from.titles[i]);
    return 0;
}

int IMRtSym(int stream, int* length, void* buffer) {
    CHECK("IMRtSym");
    take_window_ext(s);
    int n = s.ext_bytes;
    if (length) *length = n;
    if (buffer && n > 0) {
        // The caller's buffer must hold the full declared length. If fewer bytes are stored, the
        // rest is zeroed: a declared 1024 with 512 stored gives 512 bytes of data and 512 zeros.
        size_t have = std::min(s.ext.size(), size_t(n));
        std::memcpy(buffer, s.ext.data(), have);
        std::memset(static_cast<char*>(buffer) + have, 0, size_t(n) - have);
    }
    return 0;
}

int IMAlSym(int stream, int length, const void* bytes) {
    CHECK("IMAlSym");
    take_window_ext(s);
    // The bytes are replaced in place from the start and the area is not resized, so the length
    // must fit both the declared size and the bytes held. A shorter length leaves the remainder as
    // it was.
    if (length < 1 || length > s.ext_bytes || size_t(length) > s.ext.size() || !bytes) {
        IM_ERR("IMAlSym %d: error altering symmetry information.\n", stream);
        return 703;
    }
    std::memcpy(s.ext.data(), bytes, size_t(length));
    return 0;
}

int IMCalcDen(const float* buffer, int rowLength, int, int x0, int x1, int y0, int y1, float* min,
              float* max, float* mean) {
    // Both ends of each range belong to the region, so x0 equal to x1 is one column. Only the
    // order of the ends is tested; the caller must keep the region inside the buffer, whose row
    // count is the unnamed, unused parameter.
    if (x1 < x0 || y1 < y0 || !buffer) {
        IM_ERR("IMCalcDen: invalid ROI.\n");
        return 10000;
    }
    // Any ordinary pixel replaces these start values. If every pixel is NaN they are returned
    // unchanged, as 1e38 and -1e38.
    float lo = 1e38f, hi = -1e38f;
    double sum = 0;
    bool whole = true;
    const int n = x1 - x0 + 1;
    // The minimum, maximum, sum and whole flag are carried from row to row, so one pixel that is
    // not whole switches all later rows to one-by-one summing. The row offset is computed in 64
    // bits, as it can exceed an int in a large image.
    for (int y = y0; y <= y1; ++y)
        sum = den_row(buffer + int64_t(y) * rowLength + x0, n, lo, hi, sum, whole);
    if (min) *min = lo;
    if (max) *max = hi;
    // The pixel count is multiplied in double, since a region of 100000 by 100000 would overflow
    // an int.
    if (mean) *mean = float(sum / (double(x1 - x0 + 1) * double(y1 - y0 + 1)));
    return 0;
}

}  // extern "C"
