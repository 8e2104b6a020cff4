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

#ifdef __cplusplus
}
#endif

#endif
