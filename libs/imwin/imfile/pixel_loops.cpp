// The pixel loops of the section transfers: plain loops for the vectoriser
// (this source is built with -O3), and SSE2 where the compiler does poorly or
// would choose otherwise (byte reversal of wide units, narrowing to 8 and 16
// bits, streaming stores, a copy free of string moves), with an AVX2 form of
// the narrowing chosen at run time; the plain loops also take what the
// vector ones leave.
#include "pixel_loops.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define IMFILE_HAVE_AVX2_FORM 1
#endif

namespace imfile {

namespace {

#if defined(IMFILE_HAVE_AVX2_FORM)
bool cpu_has_avx2();

// How far ahead of the narrowing loop's reads its input is asked for.
constexpr size_t kPrefetchBytes = 2048;

// 2-byte units reversed 64 at a time by byte shuffles; streaming stores need
// `out` on a 32-byte boundary. Returns the units done.
template <bool Streaming>
__attribute__((target("avx2"))) size_t swap16_blocks(unsigned char* out, const unsigned char* in,
                                                     size_t units) {
    const __m256i order = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1,
                                           0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    size_t i = 0;
    for (; i + 64 <= units; i += 64) {
        const unsigned char* s = in + 2 * i;
        __m256i a =
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)), order);
        __m256i b = _mm256_shuffle_epi8(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32)), order);
        __m256i c = _mm256_shuffle_epi8(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 64)), order);
        __m256i d = _mm256_shuffle_epi8(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 96)), order);
        auto* o = reinterpret_cast<__m256i*>(out + 2 * i);
        if constexpr (Streaming) {
            _mm256_stream_si256(o, a);
            _mm256_stream_si256(o + 1, b);
            _mm256_stream_si256(o + 2, c);
            _mm256_stream_si256(o + 3, d);
        } else {
            _mm256_storeu_si256(o, a);
            _mm256_storeu_si256(o + 1, b);
            _mm256_storeu_si256(o + 2, c);
            _mm256_storeu_si256(o + 3, d);
        }
    }
    if constexpr (Streaming) _mm_sfence();
    return i;
}
#endif

void swap16_scalar(unsigned char* __restrict out, const unsigned char* __restrict in,
                   size_t units) {
    for (size_t i = 0; i < units; ++i) {
        uint16_t v;
        std::memcpy(&v, in + 2 * i, 2);
        v = __builtin_bswap16(v);
        std::memcpy(out + 2 * i, &v, 2);
    }
}

// Reverses the bytes of each T-sized unit of `src` into `dst` (which may be
// `src`).
template <typename T>
void reverse_units(void* dst, const void* src, size_t units) {
    auto* out = static_cast<unsigned char*>(dst);
    const auto* in = static_cast<const unsigned char*>(src);
    size_t i = 0;
#if defined(IMFILE_HAVE_AVX2_FORM)
    if constexpr (sizeof(T) == 2) {
        if (cpu_has_avx2()) i = swap16_blocks<false>(out, in, units);
    }
#endif
#if defined(__SSE2__)
    // The bytes of each 16-bit lane exchanged, then for the wider units the
    // lanes reversed (SSE2 has no byte shuffle).
    constexpr size_t kUnits = 16 / sizeof(T);
    for (; i + kUnits <= units; i += kUnits) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * sizeof(T)));
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        if constexpr (sizeof(T) == 4) v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
        if constexpr (sizeof(T) == 8) v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x1B), 0x1B);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * sizeof(T)), v);
    }
#endif
    for (; i < units; ++i) {
        T v;
        std::memcpy(&v, in + i * sizeof v, sizeof v);
        if constexpr (sizeof(T) == 2) {
            v = T((v << 8) | (v >> 8));
        } else if constexpr (sizeof(T) == 4) {
            v = __builtin_bswap32(v);
        } else {
            v = __builtin_bswap64(v);
        }
        std::memcpy(out + i * sizeof v, &v, sizeof v);
    }
}

template <typename T>
void widen_plain(const T* src, float* dst, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = float(src[i]);
}

// 16-bit pixels widened with streaming stores.
template <bool Signed>
void widen16_streaming(const uint16_t* src, float* dst, size_t n) {
#if defined(__SSE2__)
    auto scalar = [&](size_t i) { dst[i] = Signed ? float(int16_t(src[i])) : float(src[i]); };
    size_t i = 0;
    for (; i < n && (reinterpret_cast<uintptr_t>(dst + i) & 15) != 0; ++i) scalar(i);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 8));
        __m128i a, b, c, d;
        if (Signed) {
            a = _mm_srai_epi32(_mm_unpacklo_epi16(zero, v0), 16);
            b = _mm_srai_epi32(_mm_unpackhi_epi16(zero, v0), 16);
            c = _mm_srai_epi32(_mm_unpacklo_epi16(zero, v1), 16);
            d = _mm_srai_epi32(_mm_unpackhi_epi16(zero, v1), 16);
        } else {
            a = _mm_unpacklo_epi16(v0, zero);
            b = _mm_unpackhi_epi16(v0, zero);
            c = _mm_unpacklo_epi16(v1, zero);
            d = _mm_unpackhi_epi16(v1, zero);
        }
        _mm_stream_ps(dst + i, _mm_cvtepi32_ps(a));
        _mm_stream_ps(dst + i + 4, _mm_cvtepi32_ps(b));
        _mm_stream_ps(dst + i + 8, _mm_cvtepi32_ps(c));
        _mm_stream_ps(dst + i + 12, _mm_cvtepi32_ps(d));
    }
    for (; i < n; ++i) scalar(i);
    _mm_sfence();
#else
    if (Signed)
        widen_plain(reinterpret_cast<const int16_t*>(src), dst, n);
    else
        widen_plain(src, dst, n);
#endif
}

// Widens a run; long 16-bit runs with streaming stores.
template <typename T>
void widen_run(const T* src, float* dst, size_t n) {
    if constexpr (std::is_same_v<T, uint16_t> || std::is_same_v<T, int16_t>) {
        if (n >= kStreamingPixels) {
            widen16_streaming<std::is_same_v<T, int16_t>>(reinterpret_cast<const uint16_t*>(src),
                                                          dst, n);
            return;
        }
    }
    widen_plain(src, dst, n);
}

// Widens n pixels of type T at the start of `data` to floats in place. From
// the end, the part [b, e) of what is left with sizeof(float) x b at least
// sizeof(T) x e converts in one straight pass: its floats land beyond every
// pixel still to be read, its own included. The last few go through a copy.
template <typename T>
void widen_in_place_of(void* data, size_t n) {
    auto* bytes = static_cast<unsigned char*>(data);
    if constexpr (sizeof(T) == sizeof(float)) {
        // Same width: each pixel becomes its float where it stands.
        for (size_t i = 0; i < n; ++i) {
            T v;
            std::memcpy(&v, bytes + i * sizeof v, sizeof v);
            float f = float(v);
            std::memcpy(bytes + i * sizeof f, &f, sizeof f);
        }
        return;
    }
    size_t end = n;
    while (end > 64) {
        size_t begin = (end * sizeof(T) + sizeof(float) - 1) / sizeof(float);
        widen_run(reinterpret_cast<const T*>(bytes) + begin,
                  reinterpret_cast<float*>(bytes) + begin, end - begin);
        end = begin;
    }
    T head[64];
    std::memcpy(head, bytes, end * sizeof(T));
    widen_plain(head, reinterpret_cast<float*>(bytes), end);
}

// Floats to 8- and 16-bit pixels, in float arithmetic that gives what the
// double-precision rules give: for x a float, x + 0.5 truncated (rounding) is
// below 0 exactly when x <= -1.5 and above `hi` exactly when x >= hi + 0.5,
// and in between it is 0 below 0.5, else t + (x - t >= 0.5) with t = x
// truncated (x - t is exact). Rounding is used only with lo = 0. Returns the
// pixels done; the plain loops take the rest.
template <typename T>
size_t narrow_small_sse2(const float* in, T* out, size_t n, float lo, float hi, bool round,
                         int& high, int& low) {
#if defined(__SSE2__)
    const __m128 vlo = _mm_set1_ps(lo), vhi = _mm_set1_ps(hi), half = _mm_set1_ps(0.5f);
    const __m128 low_edge = _mm_set1_ps(-1.5f), high_edge = _mm_set1_ps(hi + 0.5f);
    __m128i highs = _mm_setzero_si128(), lows = _mm_setzero_si128();
    // Four floats to four 32-bit pixel values, counting the clamped ones.
    auto four = [&](__m128 x) {
        __m128 under, over, c;
        if (round) {
            under = _mm_cmple_ps(x, low_edge);
            over = _mm_cmpge_ps(x, high_edge);
            c = _mm_min_ps(_mm_max_ps(x, vlo), vhi);  // NaN takes lo = 0
        } else {
            under = _mm_cmplt_ps(x, vlo);
            over = _mm_cmpgt_ps(x, vhi);
            c = _mm_and_ps(x, _mm_cmpord_ps(x, x));  // NaN is 0
            c = _mm_min_ps(_mm_max_ps(c, vlo), vhi);
        }
        lows = _mm_sub_epi32(lows, _mm_castps_si128(under));
        highs = _mm_sub_epi32(highs, _mm_castps_si128(over));
        __m128i t = _mm_cvttps_epi32(c);
        if (round) {
            __m128 up = _mm_cmpge_ps(_mm_sub_ps(c, _mm_cvtepi32_ps(t)), half);
            t = _mm_sub_epi32(t, _mm_castps_si128(up));
        }
        return t;
    };
    const __m128i bias = _mm_set1_epi32(32768), flip = _mm_set1_epi16(-32768);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i a = four(_mm_loadu_ps(in + i)), b = four(_mm_loadu_ps(in + i + 4));
        if constexpr (std::is_same_v<T, uint16_t>) {
            // Moved into the signed range for the saturating pack, and back.
            __m128i v = _mm_packs_epi32(_mm_sub_epi32(a, bias), _mm_sub_epi32(b, bias));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(v, flip));
        } else if constexpr (std::is_same_v<T, int16_t>) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(a, b));
        } else {
            __m128i v = _mm_packs_epi32(a, b);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(v, v));
        }
    }
    alignas(16) int32_t h[4], l[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(h), highs);
    _mm_store_si128(reinterpret_cast<__m128i*>(l), lows);
    high += h[0] + h[1] + h[2] + h[3];
    low += l[0] + l[1] + l[2] + l[3];
    return i;
#else
    (void)in, (void)out, (void)n, (void)lo, (void)hi, (void)round, (void)high, (void)low;
    return 0;
#endif
}

#if defined(IMFILE_HAVE_AVX2_FORM)
bool cpu_has_avx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

// Eight floats to eight 32-bit pixel values as in narrow_small_sse2.
__attribute__((target("avx2"))) inline __m256i narrow_eight(__m256 x, __m256 vlo, __m256 vhi,
                                                            bool round, __m256i& highs,
                                                            __m256i& lows) {
    __m256 under, over, c;
    if (round) {
        under = _mm256_cmp_ps(x, _mm256_set1_ps(-1.5f), _CMP_LE_OQ);
        over = _mm256_cmp_ps(x, _mm256_add_ps(vhi, _mm256_set1_ps(0.5f)), _CMP_GE_OQ);
        c = _mm256_min_ps(_mm256_max_ps(x, vlo), vhi);  // NaN takes lo = 0
    } else {
        under = _mm256_cmp_ps(x, vlo, _CMP_LT_OQ);
        over = _mm256_cmp_ps(x, vhi, _CMP_GT_OQ);
        c = _mm256_and_ps(x, _mm256_cmp_ps(x, x, _CMP_ORD_Q));  // NaN is 0
        c = _mm256_min_ps(_mm256_max_ps(c, vlo), vhi);
    }
    lows = _mm256_sub_epi32(lows, _mm256_castps_si256(under));
    highs = _mm256_sub_epi32(highs, _mm256_castps_si256(over));
    __m256i t = _mm256_cvttps_epi32(c);
    if (round) {
        __m256 up = _mm256_cmp_ps(_mm256_sub_ps(c, _mm256_cvtepi32_ps(t)), _mm256_set1_ps(0.5f),
                                  _CMP_GE_OQ);
        t = _mm256_sub_epi32(t, _mm256_castps_si256(up));
    }
    return t;
}

template <typename T>
__attribute__((target("avx2"))) size_t narrow_small_avx2(const float* in, T* out, size_t n,
                                                         float lo, float hi, bool round, int& high,
                                                         int& low) {
    const __m256 vlo = _mm256_set1_ps(lo), vhi = _mm256_set1_ps(hi);
    __m256i highs = _mm256_setzero_si256(), lows = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        // Floats coming from memory are asked for ahead: the hardware's own
        // prefetch alone held this loop under half a plain copy's speed.
        _mm_prefetch(reinterpret_cast<const char*>(in + i) + kPrefetchBytes, _MM_HINT_T0);
        __m256i a = narrow_eight(_mm256_loadu_ps(in + i), vlo, vhi, round, highs, lows);
        __m256i b = narrow_eight(_mm256_loadu_ps(in + i + 8), vlo, vhi, round, highs, lows);
        // The packs work within 128-bit lanes: the 64-bit quarters put back
        // in order.
        __m256i v =
            std::is_same_v<T, uint16_t> ? _mm256_packus_epi32(a, b) : _mm256_packs_epi32(a, b);
        v = _mm256_permute4x64_epi64(v, 0xD8);
        if constexpr (sizeof(T) == 2) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
        } else {
            v = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(v));
        }
    }
    alignas(32) int32_t h[8], l[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(h), highs);
    _mm256_store_si256(reinterpret_cast<__m256i*>(l), lows);
    for (int k = 0; k < 8; ++k) high += h[k], low += l[k];
    return i;
}
#endif

template <typename T>
void narrow_small(const float* in, T* out, size_t n, float lo, float hi, bool round, int& high,
                  int& low) {
    size_t done = 0;
#if defined(IMFILE_HAVE_AVX2_FORM)
    if (cpu_has_avx2()) done = narrow_small_avx2(in, out, n, lo, hi, round, high, low);
#endif
    if (done == 0) done = narrow_small_sse2(in, out, n, lo, hi, round, high, low);
    in += done, out += done, n -= done;
    int h = 0, l = 0;
    if (round) {
        const float high_edge = hi + 0.5f;
        for (size_t i = 0; i < n; ++i) {
            float x = in[i];
            l += x <= -1.5f;
            h += x >= high_edge;
            float c = x > 0.0f ? x : 0.0f;  // NaN too
            c = c < hi ? c : hi;
            int32_t t = int32_t(c);
            out[i] = T(t + int32_t(c - float(t) >= 0.5f));
        }
    } else {
        for (size_t i = 0; i < n; ++i) {
            float x = in[i];
            l += x < lo;
            h += x > hi;
            float c = x == x ? x : 0.0f;
            c = c > lo ? c : lo;
            c = c < hi ? c : hi;
            out[i] = T(int32_t(c));
        }
    }
    high += h;
    low += l;
}

// Floats to 32-bit pixels (no rounding), in double precision.
void narrow_int32(const float* in, int32_t* out, size_t n, int& high, int& low) {
    const double lo = -2147483648.0, hi = 2147483647.0;
    for (size_t i = 0; i < n; ++i) {
        double x = in[i];
        if (x != x) x = 0;
        if (x < lo) {
            x = lo;
            ++low;
        } else if (x > hi) {
            x = hi;
            ++high;
        }
        out[i] = int32_t(x);
    }
}

}  // namespace

void swap_copy(void* dst, const void* src, size_t pixels, int mode) {
    switch (mode) {
        case 1:
        case 6:
            reverse_units<uint16_t>(dst, src, pixels);
            break;
        case 2:
        case 7:
            reverse_units<uint32_t>(dst, src, pixels);
            break;
        case 4:
            reverse_units<uint32_t>(dst, src, 2 * pixels);
            break;
        case 8:
            reverse_units<uint64_t>(dst, src, pixels);
            break;
        case 0:
            if (dst != src) copy_bytes(dst, src, pixels);
            break;
        default:
            break;
    }
}

void swap_copy_streaming(void* dst, const void* src, size_t pixels, int mode) {
#if defined(IMFILE_HAVE_AVX2_FORM)
    auto* out = static_cast<unsigned char*>(dst);
    const auto* in = static_cast<const unsigned char*>(src);
    if ((mode == 1 || mode == 6) && cpu_has_avx2() && (reinterpret_cast<uintptr_t>(out) & 1) == 0) {
        size_t head = std::min(pixels, size_t(-reinterpret_cast<uintptr_t>(out) & 31) / 2);
        swap16_scalar(out, in, head);
        size_t done = head + swap16_blocks<true>(out + 2 * head, in + 2 * head, pixels - head);
        reverse_units<uint16_t>(out + 2 * done, in + 2 * done, pixels - done);
        return;
    }
#endif
    swap_copy(dst, src, pixels, mode);
}

void swap_pixels(void* data, size_t pixels, int mode) {
    swap_copy(data, data, pixels, mode);
}

void widen_to(const void* src, float* dst, size_t n, int mode, bool swapped) {
    if (swapped && (mode == 1 || mode == 6)) {
        // The byte exchange done on the way, in the same pass.
        const auto* in = static_cast<const uint16_t*>(src);
        for (size_t i = 0; i < n; ++i) {
            uint16_t v = uint16_t((in[i] << 8) | (in[i] >> 8));
            dst[i] = mode == 1 ? float(int16_t(v)) : float(v);
        }
        return;
    }
    if (swapped) swap_pixels(const_cast<void*>(src), n, mode);
    switch (mode) {
        case 0:
            widen_plain(static_cast<const uint8_t*>(src), dst, n);
            break;
        case 1:
            widen_plain(static_cast<const int16_t*>(src), dst, n);
            break;
        case 6:
            widen_plain(static_cast<const uint16_t*>(src), dst, n);
            break;
        case 7:
            widen_plain(static_cast<const int32_t*>(src), dst, n);
            break;
        default:
            break;
    }
}

void widen_in_place(void* data, size_t n, int mode) {
    switch (mode) {
        case 0:
            widen_in_place_of<uint8_t>(data, n);
            break;
        case 1:
            widen_in_place_of<int16_t>(data, n);
            break;
        case 6:
            widen_in_place_of<uint16_t>(data, n);
            break;
        case 7:
            widen_in_place_of<int32_t>(data, n);
            break;
        default:
            break;
    }
}

void magnitudes(const float* pairs, float* out, size_t n) {
    for (size_t i = 0; i < n; ++i)
        out[i] = std::sqrt(pairs[2 * i] * pairs[2 * i] + pairs[2 * i + 1] * pairs[2 * i + 1]);
}

void doubles_to_floats(const double* in, float* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = float(in[i]);
}

void narrow_from_floats(const float* in, void* out, size_t n, int mode, bool round, int& high,
                        int& low) {
    switch (mode) {
        case 0:
            narrow_small(in, static_cast<uint8_t*>(out), n, 0.0f, 255.0f, round, high, low);
            break;
        case 1:
            narrow_small(in, static_cast<int16_t*>(out), n, -32767.0f, 32767.0f, false, high, low);
            break;
        case 6:
            narrow_small(in, static_cast<uint16_t*>(out), n, 0.0f, 65535.0f, round, high, low);
            break;
        case 7:
            narrow_int32(in, static_cast<int32_t*>(out), n, high, low);
            break;
        case 2:
            copy_bytes(out, in, n * 4);
            break;
        case 4:
            copy_bytes(out, in, n * 8);
            break;
        case 8: {
            auto* d = static_cast<double*>(out);
            for (size_t i = 0; i < n; ++i) d[i] = in[i];
            break;
        }
        default:
            break;
    }
}

void copy_bytes(void* dst, const void* src, size_t n) {
#if defined(__SSE2__)
    // The string-move copy (memcpy's, and the kernel's) slows several-fold
    // when the destination lies a few bytes past the source within a page;
    // vector loads and stores do not.
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 32));
        __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 48));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 16), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 32), c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 48), e);
    }
    if (i < n) std::memcpy(d + i, s + i, n - i);
#else
    std::memcpy(dst, src, n);
#endif
}

void copy_bytes_streaming(void* dst, const void* src, size_t n) {
#if defined(__SSE2__)
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    size_t head = std::min(n, size_t(-reinterpret_cast<uintptr_t>(d) & 15));
    copy_bytes(d, s, head);
    size_t i = head;
    for (; i + 64 <= n; i += 64) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 32));
        __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + 48), e);
    }
    _mm_sfence();
    copy_bytes(d + i, s + i, n - i);
#else
    copy_bytes(dst, src, n);
#endif
}

}  // namespace imfile
