// Tiled transpositions of complex values: out of place in 16 x 16 tiles, and
// in place for square matrices by diagonal tiles and mirrored tile swaps.
// Elements are moved as raw bytes, so every bit pattern survives.
#include <cstdint>
#include <cstring>

#include "fftk_multidim.h"
#include "transpose.hpp"

namespace fft::multidim {
namespace {

using std::ptrdiff_t;
// Transposes matrices of complex pairs tile by tile, so that each step touches few distant
// columns. transpose_pairs cuts the source into tiles of this side and hands them to
// transpose_tile, which picks register shuffles or a copying loop by the tile's size.
// transpose_square works in place instead, turning diagonal tiles and exchanging each tile below
// the diagonal with its mirror image. Mind the units: the out-of-place functions take leading
// dimensions in scalars, the in-place ones in pairs, and the C functions convert where needed.
constexpr ptrdiff_t tile = 16;

template <class T>
inline void copy_pair(T* dst, const T* src) {
    std::memcpy(dst, src, 2 * sizeof(T));
}

// Goes through a temporary copy of x, since x is overwritten before y is written.
template <class T>
inline void swap_pair(T* x, T* y) {
    T t[2];
    std::memcpy(t, x, sizeof t);
    std::memcpy(x, y, sizeof t);
    std::memcpy(y, t, sizeof t);
}

// Four 64-bit lanes. One lane is a whole pair of floats but only half a pair of doubles, so a
// register holds 4 float pairs or 2 double pairs.
typedef std::int64_t Lanes __attribute__((vector_size(32)));

inline Lanes load_lanes(const void* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store_lanes(void* p, Lanes v) {
    std::memcpy(p, &v, sizeof v);
}

// A tile whose sides are multiples of the group width, through registers:
// 4 x 4 pairs of floats or 2 x 2 pairs of doubles at a time, 32 contiguous
// bytes per column read and written.
template <class T>
inline void transpose_blocks(ptrdiff_t ni, ptrdiff_t nj, const T* a, ptrdiff_t lda, T* b,
                             ptrdiff_t ldb) {
    // Both sides must be multiples of the group width, 4 here and 2 below; other sizes would read
    // and write beyond the tile. transpose_tile checks this before calling.
    if constexpr (sizeof(T) == 4) {
        for (ptrdiff_t j = 0; j < nj; j += 4) {
            for (ptrdiff_t i = 0; i < ni; i += 4) {
                const Lanes r0 = load_lanes(a + 2 * i + j * lda);
                const Lanes r1 = load_lanes(a + 2 * i + (j + 1) * lda);
                const Lanes r2 = load_lanes(a + 2 * i + (j + 2) * lda);
                const Lanes r3 = load_lanes(a + 2 * i + (j + 3) * lda);
                // Each index moves a complete pair. t0 holds a(i, j), a(i, j+1), a(i+2, j), a(i+2,
                // j+1), and joining its low half with that of t2 gives a(i, j) to a(i, j+3), the
                // piece of destination column i.
                const Lanes t0 = __builtin_shufflevector(r0, r1, 0, 4, 2, 6);
                const Lanes t1 = __builtin_shufflevector(r0, r1, 1, 5, 3, 7);
                const Lanes t2 = __builtin_shufflevector(r2, r3, 0, 4, 2, 6);
                const Lanes t3 = __builtin_shufflevector(r2, r3, 1, 5, 3, 7);
                store_lanes(b + 2 * j + i * ldb, __builtin_shufflevector(t0, t2, 0, 1, 4, 5));
                store_lanes(b + 2 * j + (i + 1) * ldb, __builtin_shufflevector(t1, t3, 0, 1, 4, 5));
                store_lanes(b + 2 * j + (i + 2) * ldb, __builtin_shufflevector(t0, t2, 2, 3, 6, 7));
                store_lanes(b + 2 * j + (i + 3) * ldb, __builtin_shufflevector(t1, t3, 2, 3, 6, 7));
            }
        }
    } else {
        for (ptrdiff_t j = 0; j < nj; j += 2) {
            for (ptrdiff_t i = 0; i < ni; i += 2) {
                const Lanes r0 = load_lanes(a + 2 * i + j * lda);
                const Lanes r1 = load_lanes(a + 2 * i + (j + 1) * lda);
                // A double pair spans two lanes, so indices travel in twos: 0, 1 is a(i, j) and 4,
                // 5 is a(i, j+1).
                store_lanes(b + 2 * j + i * ldb, __builtin_shufflevector(r0, r1, 0, 1, 4, 5));
                store_lanes(b + 2 * j + (i + 1) * ldb, __builtin_shufflevector(r0, r1, 2, 3, 6, 7));
            }
        }
    }
}

}  // namespace

template <class T>
void transpose_tile(ptrdiff_t ni, ptrdiff_t nj, const T* a, ptrdiff_t lda, T* b, ptrdiff_t ldb) {
    // Groups of source columns that fill 32 bytes of a destination column.
    constexpr ptrdiff_t g = 32 / (2 * sizeof(T));
    // The group is 4 for float and 2 for double, both divisors of 16, so full tiles take the
    // register path and only tiles at the right or bottom edge can reach the loops below.
    if (ni % g == 0 && nj % g == 0) {
        transpose_blocks(ni, nj, a, lda, b, ldb);
        return;
    }
    ptrdiff_t j = 0;
    // Collects g pairs of one source row and writes them as a single 32-byte piece. For a float
    // tile with ni = 5 and nj = 6, columns 0 to 3 go this way and columns 4 and 5 pair by pair.
    for (; j + g <= nj; j += g) {
        for (ptrdiff_t i = 0; i < ni; ++i) {
            T row[2 * g];
            for (ptrdiff_t u = 0; u < g; ++u) copy_pair(row + 2 * u, a + 2 * i + (j + u) * lda);
            std::memcpy(b + 2 * j + i * ldb, row, sizeof row);
        }
    }
    for (; j < nj; ++j) {
        for (ptrdiff_t i = 0; i < ni; ++i) copy_pair(b + 2 * j + i * ldb, a + 2 * i + j * lda);
    }
}

template <class T>
void transpose_pairs(ptrdiff_t m, ptrdiff_t n, const T* a, ptrdiff_t lda, T* b, ptrdiff_t ldb) {
    if (m <= 0 || n <= 0) return;
    // Edge tiles shrink to what is left: n = 40 gives widths 16, 16 and 8. The ranges of a and b
    // must not overlap, because destination tiles are written while later source tiles are still
    // unread.
    for (ptrdiff_t j0 = 0; j0 < n; j0 += tile) {
        const ptrdiff_t nj = n - j0 < tile ? n - j0 : tile;
        for (ptrdiff_t i0 = 0; i0 < m; i0 += tile) {
            const ptrdiff_t ni = m - i0 < tile ? m - i0 : tile;
            transpose_tile(ni, nj, a + 2 * i0 + j0 * lda, lda, b + 2 * j0 + i0 * ldb, ldb);
        }
    }
}

template <class T>
void transpose_diag_tile(ptrdiff_t w, T* a, ptrdiff_t lda) {
    // Starting r at c + 1 visits each mirrored couple once; visiting both halves would swap
    // everything back. For w = 3 the swaps are at (1,0), (2,0) and (2,1).
    for (ptrdiff_t c = 0; c + 1 < w; ++c) {
        for (ptrdiff_t r = c + 1; r < w; ++r)
            swap_pair(a + 2 * (r + c * lda), a + 2 * (c + r * lda));
    }
}

// The tile at q has nj rows and ni columns, the mirror shape of p. The two must be disjoint, or an
// element already exchanged would be moved again.
template <class T>
void transpose_swap_tiles(ptrdiff_t ni, ptrdiff_t nj, T* p, T* q, ptrdiff_t lda) {
    for (ptrdiff_t j = 0; j < nj; ++j) {
        for (ptrdiff_t i = 0; i < ni; ++i) swap_pair(p + 2 * (i + j * lda), q + 2 * (j + i * lda));
    }
}

template <class T>
void transpose_square(ptrdiff_t n, T* a, ptrdiff_t lda) {
    if (n <= 0) return;
    // For n = 40, d = 0 turns a 16 x 16 diagonal tile and swaps the tiles at r = 16 and r = 32,
    // the last with h = 8; d = 16 swaps the one at r = 32; d = 32 only turns its 8 x 8 tile.
    for (ptrdiff_t d = 0; d < n; d += tile) {
        const ptrdiff_t w = n - d < tile ? n - d : tile;
        transpose_diag_tile(w, a + 2 * (d + d * lda), lda);
        for (ptrdiff_t r = d + w; r < n; r += tile) {
            const ptrdiff_t h = n - r < tile ? n - r : tile;
            // The first tile lies below the diagonal (h rows, w columns), the second is its mirror
            // above. Since r starts past d + w, they cannot overlap.
            transpose_swap_tiles(h, w, a + 2 * (r + d * lda), a + 2 * (d + r * lda), lda);
        }
    }
}

#define FFT_TRANSPOSE_INSTANTIATE(T)                                                            \
    template void transpose_pairs<T>(ptrdiff_t, ptrdiff_t, const T*, ptrdiff_t, T*, ptrdiff_t); \
    template void transpose_tile<T>(ptrdiff_t, ptrdiff_t, const T*, ptrdiff_t, T*, ptrdiff_t);  \
    template void transpose_square<T>(ptrdiff_t, T*, ptrdiff_t);                                \
    template void transpose_diag_tile<T>(ptrdiff_t, T*, ptrdiff_t);                             \
    template void transpose_swap_tiles<T>(ptrdiff_t, ptrdiff_t, T*, T*, ptrdiff_t);

// Covers the tile helpers as well as the two main functions, so other sources can call any of the
// five for float and double.
FFT_TRANSPOSE_INSTANTIATE(float)
FFT_TRANSPOSE_INSTANTIATE(double)

}  // namespace fft::multidim

using namespace fft::multidim;

extern "C" {

// m and n count pairs, while lda and ldb are passed on unchanged and so count scalars.
void fftk_f32_transpose(const int* m, const int* n, const float* a, const int* lda, float* b,
                        const int* ldb) {
    transpose_pairs<float>(*m, *n, a, *lda, b, *ldb);
}

void fftk_d64_transpose(const int* m, const int* n, const double* a, const int* lda, double* b,
                        const int* ldb) {
    transpose_pairs<double>(*m, *n, a, *lda, b, *ldb);
}

// Here the leading dimensions count pairs. They are widened before doubling, so a large int value
// does not overflow.
void fftk_c32_transpose(const int* m, const int* n, const float* a, const int* lda, float* b,
                        const int* ldb) {
    transpose_pairs<float>(*m, *n, a, 2 * static_cast<std::ptrdiff_t>(*lda), b,
                           2 * static_cast<std::ptrdiff_t>(*ldb));
}

void fftk_z64_transpose(const int* m, const int* n, const double* a, const int* lda, double* b,
                        const int* ldb) {
    transpose_pairs<double>(*m, *n, a, 2 * static_cast<std::ptrdiff_t>(*lda), b,
                            2 * static_cast<std::ptrdiff_t>(*ldb));
}

// lda stays in pairs because transpose_square does the doubling itself.
void fftk_c32_transpose_square(const int* n, float* a, const int* lda) {
    transpose_square<float>(*n, a, *lda);
}

void fftk_z64_transpose_square(const int* n, double* a, const int* lda) {
    transpose_square<double>(*n, a, *lda);
}
}
