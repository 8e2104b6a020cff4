/* Multi-dimensional helpers of the FFT library: tiled transpositions of
 * complex values (pairs of scalars), the multi-vector, row and plane passes
 * and the real 3D passes. Arguments by address, 32-bit integers;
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

/* Complex vectors of n values along the third index of a real array (lda,
 * ldb in reals): for j < q (outer) and i < p, real parts at
 * data[2i + j*lda + k*lda*ldb], imaginary parts one real further; work
 * holds 4n reals; coeff the complex table for n. */
void fftk_c32_multi_packed(const int* job, const int* n, const int* q, const int* p, float* data,
                           const int* lda, const int* ldb, const float* coeff, float* work);
void fftk_z64_multi_packed(const int* job, const int* n, const int* q, const int* p, double* data,
                           const int* lda, const int* ldb, const double* coeff, double* work);

/* The whole real 3D transform of a (element (x, y, z) at x + y*ld1 +
 * z*ld1*ld2 reals) in place, forward x, y, z or backward z, y, x. Packed
 * layout with the sfft3di/dfft3di array and a buffer of
 * max(4, nx+1)*max(ny+1, nz) reals; unpacked layout (f32u, d64u) with the
 * sfft3dui/dfft3dui array and a buffer of 2*(nx/2+2)*max(ny, nz) reals. */
void fftk_f32_3d_forward(const int* nx, const int* ny, const int* nz, float* a, const int* ld1,
                         const int* ld2, const float* coeff, float* buffer);
void fftk_f32_3d_backward(const int* nx, const int* ny, const int* nz, float* a, const int* ld1,
                          const int* ld2, const float* coeff, float* buffer);
void fftk_d64_3d_forward(const int* nx, const int* ny, const int* nz, double* a, const int* ld1,
                         const int* ld2, const double* coeff, double* buffer);
void fftk_d64_3d_backward(const int* nx, const int* ny, const int* nz, double* a, const int* ld1,
                          const int* ld2, const double* coeff, double* buffer);
void fftk_f32u_3d_forward(const int* nx, const int* ny, const int* nz, float* a, const int* ld1,
                          const int* ld2, const float* coeff, float* buffer);
void fftk_f32u_3d_backward(const int* nx, const int* ny, const int* nz, float* a, const int* ld1,
                           const int* ld2, const float* coeff, float* buffer);
void fftk_d64u_3d_forward(const int* nx, const int* ny, const int* nz, double* a, const int* ld1,
                          const int* ld2, const double* coeff, double* buffer);
void fftk_d64u_3d_backward(const int* nx, const int* ny, const int* nz, double* a, const int* ld1,
                           const int* ld2, const double* coeff, double* buffer);

/* The z lines of one real x position of the packed layout (c its element
 * (y, z) = (0, 0)): real lines at y = 0 and, for even ny, y = ny-1; complex
 * lines from the pairs (2k-1, 2k). coeff is the real table for nz followed
 * by the complex one (as in the sfft3di/dfft3di array); work 4*nz reals. */
void fftk_f32_3d_direct(const int* job, const int* nz, const int* ny, float* c, const int* ld1,
                        const int* ld2, const float* coeff, float* work);
void fftk_d64_3d_direct(const int* job, const int* nz, const int* ny, double* c, const int* ld1,
                        const int* ld2, const double* coeff, double* work);

#ifdef __cplusplus
}
#endif

#endif
