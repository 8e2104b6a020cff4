/* Multi-dimensional helpers of the FFT library: tiled transpositions of
 * complex values (pairs of scalars). Arguments by address, 32-bit integers;
 * nothing is returned or checked. Elements outside the matrices, including
 * the column ends up to the leading dimensions, are never touched. */
#ifndef CT_FFTK_MULTIDIM_H
#define CT_FFTK_MULTIDIM_H

#ifdef __cplusplus
extern "C" {
#endif

/* b(j, i) = a(i, j) for i < m, j < n: pair (i, j) of a at scalar 2i + j*lda,
 * pair (j, i) of b at 2j + i*ldb; leading dimensions in scalars. */
void fftk_f32_transpose(const int* m, const int* n, const float* a, const int* lda, float* b,
                        const int* ldb);
void fftk_d64_transpose(const int* m, const int* n, const double* a, const int* lda, double* b,
                        const int* ldb);
/* The same with leading dimensions in complex values. */
void fftk_c32_transpose(const int* m, const int* n, const float* a, const int* lda, float* b,
                        const int* ldb);
void fftk_z64_transpose(const int* m, const int* n, const double* a, const int* lda, double* b,
                        const int* ldb);
/* In-place transposition of the n x n complex matrix a (lda in complex values). */
void fftk_c32_transpose_square(const int* n, float* a, const int* lda);
void fftk_z64_transpose_square(const int* n, double* a, const int* lda);

#ifdef __cplusplus
}
#endif

#endif
