// C++ forms of the tiled transpositions, with 64-bit sizes and leading
// dimensions. T is the scalar type; every element moved is a pair of T.
#pragma once

#include <cstddef>

namespace fft::multidim {

// b(j, i) = a(i, j) for i < m, j < n; lda and ldb count scalars.
template <class T>
void transpose_pairs(std::ptrdiff_t m, std::ptrdiff_t n, const T* a, std::ptrdiff_t lda, T* b,
                     std::ptrdiff_t ldb);

// One tile of at most 16 x 16 pairs (ni rows, nj columns), same addressing.
template <class T>
void transpose_tile(std::ptrdiff_t ni, std::ptrdiff_t nj, const T* a, std::ptrdiff_t lda, T* b,
                    std::ptrdiff_t ldb);

// In place, the n x n matrix of pairs with leading dimension lda in pairs.
template <class T>
void transpose_square(std::ptrdiff_t n, T* a, std::ptrdiff_t lda);

// Transposes the w x w block at a in place (lda in pairs).
template <class T>
void transpose_diag_tile(std::ptrdiff_t w, T* a, std::ptrdiff_t lda);

// Exchanges p(i, j) and q(j, i) for i < ni, j < nj (lda in pairs).
template <class T>
void transpose_swap_tiles(std::ptrdiff_t ni, std::ptrdiff_t nj, T* p, T* q, std::ptrdiff_t lda);

extern template void transpose_pairs<float>(std::ptrdiff_t, std::ptrdiff_t, const float*,
                                            std::ptrdiff_t, float*, std::ptrdiff_t);
extern template void transpose_pairs<double>(std::ptrdiff_t, std::ptrdiff_t, const double*,
                                             std::ptrdiff_t, double*, std::ptrdiff_t);
extern template void transpose_square<float>(std::ptrdiff_t, float*, std::ptrdiff_t);
extern template void transpose_square<double>(std::ptrdiff_t, double*, std::ptrdiff_t);

}  // namespace fft::multidim
