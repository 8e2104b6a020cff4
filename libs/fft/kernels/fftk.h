/* Kernel entries of the FFT library. Every argument is given by address
 * (integers are 32-bit), nothing is returned, checked or reported, and the
 * caller owns every array. A complex array of n values is 2n scalars, real
 * part first. A coefficient segment for complex length n holds 2n scalars of
 * twiddle pairs followed by the factor table (n, nf, factors) as 32-bit
 * integers; it needs n+15 complex values of room. */
#ifndef CT_FFTK_H
#define CT_FFTK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Complex tables. n = 1 writes nothing. */
void fftk_c32_init(const int* n, float* coeff);
void fftk_z64_init(const int* n, double* coeff);
void fftk_c32_init_tables(const int* n, float* twiddles, int* factors);
void fftk_z64_init_tables(const int* n, double* twiddles, int* factors);

/* One complex transform of n contiguous values in place; work holds n
 * complex values and ends with no meaning. n = 1 touches nothing. */
void fftk_c32_forward(const int* n, float* data, const float* coeff, float* work);
void fftk_c32_backward(const int* n, float* data, const float* coeff, float* work);
void fftk_z64_forward(const int* n, double* data, const double* coeff, double* work);
void fftk_z64_backward(const int* n, double* data, const double* coeff, double* work);

/* The double forward kernel's stage loop and passes. ido counts doubles per
 * run (twice the complex count); wa1..wa4 are the stage's twiddle blocks. */
void fftk_z64_forward_driver(const int* n, double* c, double* ch, const double* wa,
                             const int* factors);
void fftk_z64_forward_pass2(const int* ido, const int* l1, const double* cc, double* ch,
                            const double* wa1);
void fftk_z64_forward_pass3(const int* ido, const int* l1, const double* cc, double* ch,
                            const double* wa1, const double* wa2);
void fftk_z64_forward_pass4(const int* ido, const int* l1, const double* cc, double* ch,
                            const double* wa1, const double* wa2, const double* wa3);
void fftk_z64_forward_pass5(const int* ido, const int* l1, const double* cc, double* ch,
                            const double* wa1, const double* wa2, const double* wa3,
                            const double* wa4);
/* General odd radix: cc, c1, c2 must name one array and ch, ch2 another.
 * *nac = 1: the result is in ch; 0: it is back in cc. */
void fftk_z64_forward_passg(int* nac, const int* ido, const int* ip, const int* l1, const int* idl1,
                            double* cc, double* c1, double* c2, double* ch, double* ch2,
                            const double* wa);

#ifdef __cplusplus
}
#endif

#endif
