/* The FFT library's public interface: complex transforms of any length in
 * single (c, cs) and double (z, zd) precision, in place, unscaled.
 * job -1 is the forward transform (exp(-2*pi*i*jk/n)), +1 the backward one.
 *
 * Initialisers return the coefficient array (the caller's, or one taken from
 * the heap with malloc that the caller frees), or NULL after a message when n
 * is not positive or the heap is exhausted; nothing is written in that case.
 * Transforms return 0; minus the number of invalid arguments (one message each
 * on stderr) with the data untouched; or -10 when scratch memory could not be
 * allocated, again with the data untouched. The coefficient array is only
 * read, so one array serves any number of concurrent transforms. */
#ifndef CT_FFT_H
#define CT_FFT_H

#ifdef __cplusplus
extern "C" {
#endif

/* A complex value: two IEEE scalars, real part first. */
typedef struct FFTComplex32 {
    float re;
    float im;
} FFTComplex32;

typedef struct FFTComplex64 {
    double re;
    double im;
} FFTComplex64;

/* Fills coeff (n+15 complex values; allocated when NULL) for length n. */
FFTComplex32* cfft1di(int n, FFTComplex32* coeff);
FFTComplex64* zfft1di(int n, FFTComplex64* coeff);

/* Transforms the n values at complex positions k*inc of array. */
int cfft1d(int job, int n, FFTComplex32* array, int inc, const FFTComplex32* coeff);
int zfft1d(int job, int n, FFTComplex64* array, int inc, const FFTComplex64* coeff);

/* Split storage: value k has its real part at real position k*inc and its
 * imaginary part at k*inc + ioff (ioff unchecked, may be negative). */
int csfft1d(int job, int n, float* array, int ioff, int inc, const FFTComplex32* coeff);
int zdfft1d(int job, int n, double* array, int ioff, int inc, const FFTComplex64* coeff);

/* Real transforms of n reals at positions k*inc, one coefficient array of
 * n+15 reals (allocated when NULL) for both layouts. Packed spectrum: n reals
 * X0, Re X1, Im X1, ..., [X(n/2) for even n]. Unpacked spectrum: X0 .. X(n/2)
 * as 2*(n/2+1) interleaved reals; the backward transform ignores Im X0 and
 * Im X(n/2). Single-precision tables refuse lengths of more than 13 factors. */
float* sfft1di(int n, float* coeff);
double* dfft1di(int n, double* coeff);
int sfft1d(int job, int n, float* array, int inc, const float* coeff);
int dfft1d(int job, int n, double* array, int inc, const double* coeff);
int sfft1du(int job, int n, float* array, int inc, const float* coeff);
int dfft1du(int job, int n, double* array, int inc, const double* coeff);

/* Real 2D transforms of ny rows of reals, element (x, y) at x + y*lda.
 * Packed: nx reals per row, columns 0 (and nx-1 for even nx) packed real
 * spectra down the column, columns 2k-1, 2k the complex columns k. Unpacked:
 * 2*(nx/2+1) reals per row, columns 2k, 2k+1 the complex column k. sfft2di
 * arrays hold nx+3*ny+45 reals, sfft2dui arrays nx+2*ny+30. */
float* sfft2di(int nx, int ny, float* coeff);
double* dfft2di(int nx, int ny, double* coeff);
float* sfft2dui(int nx, int ny, float* coeff);
double* dfft2dui(int nx, int ny, double* coeff);
int sfft2d(int job, int nx, int ny, float* array, int lda, const float* coeff);
int dfft2d(int job, int nx, int ny, double* array, int lda, const double* coeff);
int sfft2du(int job, int nx, int ny, float* array, int lda, const float* coeff);
int dfft2du(int job, int nx, int ny, double* array, int lda, const double* coeff);

/* Real 3D transforms, element (x, y, z) at x + y*ld1 + z*ld1*ld2 (reals);
 * each plane in the 2D layout, then the lines along z. sfft3di arrays hold
 * nx+3*ny+3*nz+150 reals, sfft3dui arrays nx+2*ny+2*nz+75. */
float* sfft3di(int nx, int ny, int nz, float* coeff);
double* dfft3di(int nx, int ny, int nz, double* coeff);
float* sfft3dui(int nx, int ny, int nz, float* coeff);
double* dfft3dui(int nx, int ny, int nz, double* coeff);
int sfft3d(int job, int nx, int ny, int nz, float* array, int ld1, int ld2, const float* coeff);
int dfft3d(int job, int nx, int ny, int nz, double* array, int ld1, int ld2, const double* coeff);
int sfft3du(int job, int nx, int ny, int nz, float* array, int ld1, int ld2, const float* coeff);
int dfft3du(int job, int nx, int ny, int nz, double* array, int ld1, int ld2, const double* coeff);

/* Complex 2D and 3D transforms: element (x, y) at x + y*lda, (x, y, z) at
 * x + y*ld1 + z*ld1*ld2 (complex positions). Coefficient arrays: the tables
 * for nx, ny (and nz), n+15 complex values each, one after the other. The
 * scratch of one call is bounded by FFT_MAXMEM (bytes, 10000000 when unset)
 * where a plan allows; every plan gives the same bits. */
FFTComplex32* cfft2di(int nx, int ny, FFTComplex32* coeff);
FFTComplex64* zfft2di(int nx, int ny, FFTComplex64* coeff);
FFTComplex32* cfft3di(int nx, int ny, int nz, FFTComplex32* coeff);
FFTComplex64* zfft3di(int nx, int ny, int nz, FFTComplex64* coeff);
int cfft2d(int job, int nx, int ny, FFTComplex32* array, int lda, const FFTComplex32* coeff);
int zfft2d(int job, int nx, int ny, FFTComplex64* array, int lda, const FFTComplex64* coeff);
int cfft3d(int job, int nx, int ny, int nz, FFTComplex32* array, int ld1, int ld2,
           const FFTComplex32* coeff);
int zfft3d(int job, int nx, int ny, int nz, FFTComplex64* array, int ld1, int ld2,
           const FFTComplex64* coeff);

#ifdef __cplusplus
}
#endif

#endif
