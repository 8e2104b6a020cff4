/* Bindings of the FFT entry points with result codes, in two forms: by
 * reference (every scalar by address, FFT_c32_1di ...) and by value
 * (FFT_c32_1di_val ...). Tags: c32/z64 complex single/double, f32/d64 real
 * single/double; u marks the unpacked real spectrum.
 *
 * Initialiser bindings return 0 when done, 1 when the initialiser rejected
 * the sizes, 3 when the coefficient array could not be allocated and 4 when
 * a by-reference form was given a null array (after a message). The value
 * forms allocate the array when *coeff is null (the caller frees it); after
 * a rejection or a failed allocation *coeff is left null.
 * Transform bindings return the entry point's result. The one-dimensional
 * ones transform contiguous data (inc = 1). */
#ifndef CT_FFT_BINDINGS_H
#define CT_FFT_BINDINGS_H

#include "fft.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Prints the null-workspace message with a binding's name. */
void FFT_ReportNullWorkspace(const char* name);

/* Declares C-callable forms of the FFT initialisers and transforms, by reference for callers that
   pass scalars by address and by value for the rest. A caller first fills a coefficient array with
   an initialiser, then passes it with the same sizes, precision and layout to the matching
   transform. The by-reference initialisers need an array the caller has allocated, while the
   by-value ones take a pointer to the array pointer and can allocate it. Result codes differ
   between the two groups: initialisers give small positive codes on failure, transforms negative
   ones. */
int FFT_c32_1di(const int* n, FFTComplex32* coeff);
int FFT_z64_1di(const int* n, FFTComplex64* coeff);
/* The caller provides n + 15 reals, for example 31 for n = 16; the complex forms above need as
   many complex values. */
int FFT_f32_1di(const int* n, float* coeff);
int FFT_d64_1di(const int* n, double* coeff);
/* Fills the same table as FFT_f32_1di, so one array serves both the packed and the unpacked 1D
   transform of a length. */
int FFT_f32_1dui(const int* n, float* coeff);
int FFT_d64_1dui(const int* n, double* coeff);
/* Needs nx + ny + 30 complex values: 42 for nx = 8 and ny = 4. */
int FFT_c32_2di(const int* nx, const int* ny, FFTComplex32* coeff);
int FFT_z64_2di(const int* nx, const int* ny, FFTComplex64* coeff);
/* Needs nx + 3*ny + 45 reals: 65 for nx = 8 and ny = 4. */
int FFT_f32_2di(const int* nx, const int* ny, float* coeff);
int FFT_d64_2di(const int* nx, const int* ny, double* coeff);
/* Needs nx + 2*ny + 30 reals, 46 for nx = 8 and ny = 4, so an array sized for this layout is too
   short for FFT_f32_2di. */
int FFT_f32_2dui(const int* nx, const int* ny, float* coeff);
int FFT_d64_2dui(const int* nx, const int* ny, double* coeff);
/* Needs nx + ny + nz + 45 complex values: 57 when all three sizes are 4. */
int FFT_c32_3di(const int* nx, const int* ny, const int* nz, FFTComplex32* coeff);
int FFT_z64_3di(const int* nx, const int* ny, const int* nz, FFTComplex64* coeff);
/* Needs nx + 3*ny + 3*nz + 150 reals: 178 when all three sizes are 4. */
int FFT_f32_3di(const int* nx, const int* ny, const int* nz, float* coeff);
int FFT_d64_3di(const int* nx, const int* ny, const int* nz, double* coeff);
/* Needs nx + 2*ny + 2*nz + 75 reals: 95 when all three sizes are 4. */
int FFT_f32_3dui(const int* nx, const int* ny, const int* nz, float* coeff);
int FFT_d64_3dui(const int* nx, const int* ny, const int* nz, double* coeff);

/* Set *coeff to null before the call to have the array allocated; any other value is taken as an
   array that is already large enough. An array the caller supplied is not freed on a rejection,
   and its pointer is kept. */
int FFT_c32_1di_val(int n, FFTComplex32** coeff);
int FFT_z64_1di_val(int n, FFTComplex64** coeff);
int FFT_f32_1di_val(int n, float** coeff);
int FFT_d64_1di_val(int n, double** coeff);
/* Forwards to FFT_f32_1di_val, so the array it allocates also suits the packed transform. */
int FFT_f32_1dui_val(int n, float** coeff);
int FFT_d64_1dui_val(int n, double** coeff);
/* The allocation is somewhat larger than the tables need, so its size is no guide for arrays the
   caller allocates. */
int FFT_c32_2di_val(int nx, int ny, FFTComplex32** coeff);
int FFT_z64_2di_val(int nx, int ny, FFTComplex64** coeff);
int FFT_f32_2di_val(int nx, int ny, float** coeff);
int FFT_d64_2di_val(int nx, int ny, double** coeff);
int FFT_f32_2dui_val(int nx, int ny, float** coeff);
int FFT_d64_2dui_val(int nx, int ny, double** coeff);
int FFT_c32_3di_val(int nx, int ny, int nz, FFTComplex32** coeff);
int FFT_z64_3di_val(int nx, int ny, int nz, FFTComplex64** coeff);
int FFT_f32_3di_val(int nx, int ny, int nz, float** coeff);
int FFT_d64_3di_val(int nx, int ny, int nz, double** coeff);
int FFT_f32_3dui_val(int nx, int ny, int nz, float** coeff);
int FFT_d64_3dui_val(int nx, int ny, int nz, double** coeff);

/* Returns 0 when done, minus the number of invalid arguments, or -10 when scratch memory runs out;
   the data is untouched in both failures. The scalars are read without a null check, so their
   addresses must be valid. */
int FFT_c32_1d(const int* job, const int* n, FFTComplex32* array, const FFTComplex32* coeff);
int FFT_z64_1d(const int* job, const int* n, FFTComplex64* array, const FFTComplex64* coeff);
/* The packed spectrum fits in the n reals of the input, so the array needs no extra room. */
int FFT_f32_1d(const int* job, const int* n, float* array, const float* coeff);
int FFT_d64_1d(const int* job, const int* n, double* array, const double* coeff);
/* The unpacked spectrum takes 2*(n/2+1) reals, so the array must be longer than the input: 10
   reals for n = 8 and 8 for n = 7. */
int FFT_f32_1du(const int* job, const int* n, float* array, const float* coeff);
int FFT_d64_1du(const int* job, const int* n, double* array, const double* coeff);
/* lda counts complex values. One below nx only draws a warning and the transform still runs; zero
   or less is an error. */
int FFT_c32_2d(const int* job, const int* nx, const int* ny, FFTComplex32* array, const int* lda,
               const FFTComplex32* coeff);
int FFT_z64_2d(const int* job, const int* nx, const int* ny, FFTComplex64* array, const int* lda,
               const FFTComplex64* coeff);
/* lda counts reals here, and a packed row takes nx of them. */
int FFT_f32_2d(const int* job, const int* nx, const int* ny, float* array, const int* lda,
               const float* coeff);
int FFT_d64_2d(const int* job, const int* nx, const int* ny, double* array, const int* lda,
               const double* coeff);
/* A row takes 2*(nx/2+1) reals in the unpacked layout, so nx = 8 calls for an lda of at least 10. */
int FFT_f32_2du(const int* job, const int* nx, const int* ny, float* array, const int* lda,
                const float* coeff);
int FFT_d64_2du(const int* job, const int* nx, const int* ny, double* array, const int* lda,
                const double* coeff);
/* Element (x, y, z) lies at x + y*ld1 + z*ld1*ld2 in complex values, so ld2 counts rows per plane,
   not elements. */
int FFT_c32_3d(const int* job, const int* nx, const int* ny, const int* nz, FFTComplex32* array,
               const int* ld1, const int* ld2, const FFTComplex32* coeff);
int FFT_z64_3d(const int* job, const int* nx, const int* ny, const int* nz, FFTComplex64* array,
               const int* ld1, const int* ld2, const FFTComplex64* coeff);
int FFT_f32_3d(const int* job, const int* nx, const int* ny, const int* nz, float* array,
               const int* ld1, const int* ld2, const float* coeff);
int FFT_d64_3d(const int* job, const int* nx, const int* ny, const int* nz, double* array,
               const int* ld1, const int* ld2, const double* coeff);
/* As in two dimensions, ld1 has to leave room for 2*(nx/2+1) reals per row. */
int FFT_f32_3du(const int* job, const int* nx, const int* ny, const int* nz, float* array,
                const int* ld1, const int* ld2, const float* coeff);
int FFT_d64_3du(const int* job, const int* nx, const int* ny, const int* nz, double* array,
                const int* ld1, const int* ld2, const double* coeff);

/* Same results as the by-reference form: both call the same entry point, and neither goes through
   the other. */
int FFT_c32_1d_val(int job, int n, FFTComplex32* array, const FFTComplex32* coeff);
int FFT_z64_1d_val(int job, int n, FFTComplex64* array, const FFTComplex64* coeff);
int FFT_f32_1d_val(int job, int n, float* array, const float* coeff);
int FFT_d64_1d_val(int job, int n, double* array, const double* coeff);
int FFT_f32_1du_val(int job, int n, float* array, const float* coeff);
int FFT_d64_1du_val(int job, int n, double* array, const double* coeff);
int FFT_c32_2d_val(int job, int nx, int ny, FFTComplex32* array, int lda,
                   const FFTComplex32* coeff);
int FFT_z64_2d_val(int job, int nx, int ny, FFTComplex64* array, int lda,
                   const FFTComplex64* coeff);
int FFT_f32_2d_val(int job, int nx, int ny, float* array, int lda, const float* coeff);
int FFT_d64_2d_val(int job, int nx, int ny, double* array, int lda, const double* coeff);
int FFT_f32_2du_val(int job, int nx, int ny, float* array, int lda, const float* coeff);
int FFT_d64_2du_val(int job, int nx, int ny, double* array, int lda, const double* coeff);
/* For large volumes the scratch is kept within FFT_MAXMEM where a plan allows, and it is taken
   before the data is changed. */
int FFT_c32_3d_val(int job, int nx, int ny, int nz, FFTComplex32* array, int ld1, int ld2,
                   const FFTComplex32* coeff);
int FFT_z64_3d_val(int job, int nx, int ny, int nz, FFTComplex64* array, int ld1, int ld2,
                   const FFTComplex64* coeff);
int FFT_f32_3d_val(int job, int nx, int ny, int nz, float* array, int ld1, int ld2,
                   const float* coeff);
int FFT_d64_3d_val(int job, int nx, int ny, int nz, double* array, int ld1, int ld2,
                   const double* coeff);
int FFT_f32_3du_val(int job, int nx, int ny, int nz, float* array, int ld1, int ld2,
                    const float* coeff);
int FFT_d64_3du_val(int job, int nx, int ny, int nz, double* array, int ld1, int ld2,
                    const double* coeff);

#ifdef __cplusplus
}
#endif

#endif
