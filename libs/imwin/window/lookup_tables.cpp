// Look-up tables from pixel values to colour indices, their application and
// the scaling of whole images through a table kept per process.
//
// Colour indices: lmin (values below the scaling minimum) and lmax (above
// the maximum) are the low bytes of the session's lutMinIndex and
// lutMaxIndex; the ramp starts at lmin + 1.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "imwin/session.h"
#include "imwin/window_pixels.h"
#include "imwin/workers.hpp"

namespace {

struct ColourRange {
    int lmin;
    int lmax;
};

// The session's colour-index range; without a session the values it starts
// with (0 and -1).
ColourRange colour_range() {
    SessionControlBlock* scb = IW_imwin_ptr;
    int lo = scb ? scb->lutMinIndex : 0;
    int hi = scb ? scb->lutMaxIndex : -1;
    return {lo & 255, hi & 255};
}

bool saturates(float saturate) {
    return std::fabs(saturate - 1.0f) < 0.001f;
}

int64_t round_half_away(float v) {
    constexpr double limit = 1e12;
    if (v != v) return 0;
    double d = std::clamp(double(v), -limit, limit);
    return std::llround(d);
}

int table_size(int mode) {
    return mode == 1 || mode == 5 || mode == 6 ? 65536 : 256;
}

template <typename R>
inline int32_t real_index(R v, R min, R max, R g) {
    R t = (v - min) * g + R(0.5);
    int32_t index = t > 0 ? (t < 255 ? int32_t(t) : 255) : 0;
    index = v > max ? 257 : index;
    return v < min ? 256 : index;
}

uint8_t colour_byte(double v) {
    if (!(v > 0)) return 0;
    return v >= 255 ? 255 : uint8_t(v);
}

// Values of a real mode into colour indices; mode 8 is compared as double.
// The table index is 0..255 for values inside the range, 256 below, 257
// above: worked out in vector-sized blocks, then looked up in an extended
// table.
template <typename T, typename R>
void apply_real(const T* __restrict data, uint8_t* __restrict out, const uint8_t* __restrict table,
                int64_t count, R min, R max, R g, uint8_t below, uint8_t above) {
    uint8_t extended[258];
    std::copy(table, table + 256, extended);
    extended[256] = below;
    extended[257] = above;
    constexpr int64_t block = 64;
    int32_t index[block];
    for (int64_t done = 0; done < count; done += block) {
        const int64_t n = std::min(block, count - done);
        const T* v = data + done;
        if (n == block) {
            for (int64_t i = 0; i < block; ++i) index[i] = real_index(R(v[i]), min, max, g);
        } else {
            for (int64_t i = 0; i < n; ++i) index[i] = real_index(R(v[i]), min, max, g);
        }
        for (int64_t i = 0; i < n; ++i) out[done + i] = extended[index[i]];
    }
}

// Shown quantity of a complex pixel by the complex display mode.
float complex_quantity(const float* pair, int complex_mode) {
    switch (complex_mode) {
        case 1:
            return IWRtComplexNormalValue(pair);
        case 2:
            return pair[0];
        case 3:
            return pair[1];
        case 4:
            return std::atan2(pair[1], pair[0]);
        default:
            return 0.0f;
    }
}

// Runs part(begin, end) over [0, count): a large count in parts that the
// kept helper threads share, about 128K pixels a part.
template <typename Part>
void in_parts(int64_t count, const Part& part) {
    constexpr int64_t kPart = int64_t(1) << 17;
    const int64_t parts = std::clamp<int64_t>(count / kPart, 1, imwin::worker_helpers() + 1);
    if (parts == 1) {
        part(0, count);
        return;
    }
    imwin::run_chunks(int(parts),
                      [&](int k, int) { part(count * k / parts, count * (k + 1) / parts); });
}

// `padded`: table[-1] is a copy of table[0], so -32768 needs no test.
int apply_table(const void* data, uint8_t* out, const uint8_t* table, int64_t count,
                const float* scaling, int modeWord, bool padded) {
    float min = scaling[0], max = scaling[1];
    if (!(min < max)) return -1;
    ColourRange range = colour_range();
    uint8_t below = uint8_t(range.lmin);
    uint8_t above = uint8_t(saturates(scaling[3]) ? range.lmin : range.lmax);
    double g = double(range.lmax - range.lmin) / (double(max) - double(min));
    int mode = modeWord & 0xFFFF;
    // Pixels [begin, end) of the image.
    const auto apply = [&](int64_t begin, int64_t end) {
        uint8_t* o = out + begin;
        const int64_t n = end - begin;
        switch (mode) {
            case 0: {
                auto* v = static_cast<const uint8_t*>(data) + begin;
                for (int64_t i = 0; i < n; ++i) o[i] = table[v[i]];
                break;
            }
            case 6: {
                auto* v = static_cast<const uint16_t*>(data) + begin;
                for (int64_t i = 0; i < n; ++i) o[i] = table[v[i]];
                break;
            }
            case 1:
            case 5: {
                // -32768 has no entry of its own and shows as -32767.
                auto* v = static_cast<const int16_t*>(data) + begin;
                if (padded) {
                    for (int64_t i = 0; i < n; ++i) o[i] = table[v[i] + 32767];
                    break;
                }
                for (int64_t i = 0; i < n; ++i) {
                    int index = v[i] + 32767;
                    o[i] = table[index + (index < 0)];
                }
                break;
            }
            case 2:
                apply_real(static_cast<const float*>(data) + begin, o, table, n, min, max, float(g),
                           below, above);
                break;
            case 7:
                apply_real(static_cast<const int32_t*>(data) + begin, o, table, n, min, max,
                           float(g), below, above);
                break;
            case 8:
                apply_real(static_cast<const double*>(data) + begin, o, table, n, double(min),
                           double(max), g, below, above);
                break;
            case 4: {
                auto* v = static_cast<const float*>(data) + 2 * begin;
                int complex_mode = int(unsigned(modeWord) >> 16);
                constexpr int64_t chunk = 1024;
                float quantity[chunk];
                for (int64_t done = 0; done < n; done += chunk) {
                    int64_t k = std::min(chunk, n - done);
                    for (int64_t i = 0; i < k; ++i)
                        quantity[i] = complex_quantity(v + 2 * (done + i), complex_mode);
                    apply_real(quantity, o + done, table, k, min, max, float(g), below, above);
                }
                break;
            }
            default:
                break;
        }
    };
    in_parts(count, apply);
    return 1;
}

// A table IWScaleImage keeps and what it was made for: the scaling and the
// mode word (a change of the colour-index range alone keeps it). A few are
// kept, so that
// the wavelengths of one picture, each with its own scaling, find theirs
// from picture to picture; the one used longest ago is made anew.
struct KeptTable {
    float min = 0, max = 0, exponent = 0, saturate = 0;
    int modeWord = 0;
    bool made = false;
    uint64_t used = 0;                        // when last used, by the count of look-ups
    uint8_t storage[1 + IW_LUT_MAX_ENTRIES];  // the table from storage + 1
    uint8_t* table() { return storage + 1; }
    bool made_for(const float* scaling, int mode_word) const {
        return made && scaling[0] == min && scaling[1] == max && scaling[2] == exponent &&
               scaling[3] == saturate && mode_word == modeWord;
    }
};
KeptTable g_kept[IW_MAX_WAVES];
uint64_t g_lookups = 0;

// The kept table for the scaling, made when none is.
const uint8_t* kept_table(const float* scaling, int mode_word) {
    KeptTable* kept = &g_kept[0];
    for (KeptTable& k : g_kept) {
        if (k.made_for(scaling, mode_word)) {
            kept = &k;
            break;
        }
        if (k.used < kept->used) kept = &k;
    }
    kept->used = ++g_lookups;
    if (kept->made_for(scaling, mode_word)) return kept->table();
    IWCalculateLUT(kept->table(), scaling, mode_word & 0xFFFF);
    kept->storage[0] = kept->storage[1];
    kept->min = scaling[0];
    kept->max = scaling[1];
    kept->exponent = scaling[2];
    kept->saturate = scaling[3];
    kept->modeWord = mode_word;
    kept->made = true;
    return kept->table();
}

}  // namespace

extern "C" {

int IWRtLutSize(void) {
    SessionControlBlock* scb = IW_imwin_ptr;
    if (!scb) return 0;
    return scb->lutMaxIndex - scb->lutMinIndex + 1;
}

int IWRtSclMinMax(int* min, int* max) {
    SessionControlBlock* scb = IW_imwin_ptr;
    if (min) *min = scb ? scb->lutMinIndex : 0;
    if (max) *max = scb ? scb->lutMaxIndex : -1;
    return 1;
}

int IWCalculateLUT(unsigned char* table, const float* scaling, int mode) {
    ColourRange range = colour_range();
    const int lmin = range.lmin, lmax = range.lmax;
    float min = scaling[0], max = scaling[1];
    double e = std::fabs(scaling[2]) < 0.0001f ? 1.0 : double(scaling[2]);
    int top = saturates(scaling[3]) ? lmin : lmax;
    int64_t m = round_half_away(min);
    int64_t o = round_half_away(max);
    if (o <= m) o = m + 1;
    double r = max > min ? double(max) - double(min) : 1.0;
    int span = lmax - lmin;
    double k_factor = span > 3 ? (span - 3) / std::pow(r, e) : 0.0;

    const int64_t size = table_size(mode);
    int64_t start = 0, end = 0;
    double step = 1.0;
    switch (mode) {
        case 0:
        case 1:
        case 5:
        case 6: {
            int64_t first = mode == 0 || mode == 6 ? m + 1 : m + 32768;
            int64_t last = mode == 0 || mode == 6 ? o - 1 : o + 32766;
            if (first < 0) {
                start = 0;
                end = std::min<int64_t>(std::max<int64_t>(last, 0), 65536);
            } else {
                start = first;
                end = std::min<int64_t>(std::max(last, first), 65536);
            }
            break;
        }
        default:
            start = 1;
            end = std::min<int64_t>(std::max(1, lmax - 1), 65536);
            if (mode == 2 || mode == 4 || mode == 7 || mode == 8) step = span != 0 ? r / span : 0.0;
            break;
    }
    // A mode-0 table has 256 entries, whatever the scaling.
    start = std::min(start, size);
    end = std::clamp(end, start, size);

    std::fill(table, table + start, uint8_t(lmin));
    const bool linear = std::fabs(e - 1.0) < 0.01;
    for (int64_t k = 0; k < end - start; ++k) {
        double x = double(k) * step;
        double ramp = linear ? k_factor * x : (k_factor != 0 ? k_factor * std::pow(x, e) : 0.0);
        table[start + k] = colour_byte(ramp + lmin + 1);
    }
    std::fill(table + end, table + size, uint8_t(top));
    return 1;
}

int IWApplyLUT(const void* data, unsigned char* out, const unsigned char* table, int count,
               const float* scaling, int modeWord) {
    return apply_table(data, out, table, count, scaling, modeWord, false);
}

int IWScaleImage(const void* data, const int* size, int modeWord, const float* scaling,
                 unsigned char* out) {
    if (size[0] <= 0 || size[1] <= 0 || scaling[0] > scaling[1]) return -1;
    if (!IWIsValidMode(modeWord & 0xFFFF)) return -1;
    const uint8_t* table = kept_table(scaling, modeWord);
    int64_t count = int64_t(size[0]) * size[1];
    return apply_table(data, out, table, count, scaling, modeWord, true) == 1 ? 1 : -1;
}

int iwscaleimage_(const void* data, const int* size, const int* modeWord, const float* scaling,
                  unsigned char* out) {
    IWScaleImage(data, size, *modeWord, scaling, out);
    return 1;
}

}  // extern "C"
