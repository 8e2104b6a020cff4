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

/* m complex vectors of length n, vector k at complex position k*ld of data,
 * elements inc apart (either may be negative); work holds n complex values
 * when inc = 1, else 2n. job -1 forward, anything else backward. */
void fftk_c32_multi(const int* job, const int* n, const int* m, float* data, const int* inc,
                    const int* ld, const float* coeff, float* work);
void fftk_z64_multi(const int* job, const int* n, const int* m, double* data, const int* inc,
                    const int* ld, const double* coeff, double* work);
/* The whole complex 3D transform of a (element (i, j, k) at i + j*lda +
 * k*lda*ldb, complex values); coeff holds the tables for nx, ny and nz one
 * after the other; work the larger of nx (nx = ny) or nx*ny + max(nx, ny),
 * and nz (nx = nz) or nx*nz + nz complex values. */
void fftk_c32_3d_planes(const int* job, const int* nx, const int* ny, const int* nz, float* a,
                        const int* lda, const int* ldb, const float* coeff, float* work);
void fftk_z64_3d_planes(const int* job, const int* nx, const int* ny, const int* nz, double* a,
                        const int* lda, const int* ldb, const double* coeff, double* work);
/* m real rows of length n, row j at data + j*ld (inc must be 1), packed
 * (f32, d64) or unpacked (f32u, d64u) spectrum; work holds n reals packed,
 * 2*(n/2+1) unpacked. */
void fftk_f32_multi(const int* job, const int* n, const int* m, float* data, const int* inc,
                    const int* ld, const float* coeff, float* work);
void fftk_d64_multi(const int* job, const int* n, const int* m, double* data, const int* inc,
                    const int* ld, const double* coeff, double* work);
void fftk_f32u_multi(const int* job, const int* n, const int* m, float* data, const int* inc,
                     const int* ld, const float* coeff, float* work);
void fftk_d64u_multi(const int* job, const int* n, const int* m, double* data, const int* inc,
                     const int* ld, const double* coeff, double* work);

#ifdef __cplusplus
}
#endif

#endif
