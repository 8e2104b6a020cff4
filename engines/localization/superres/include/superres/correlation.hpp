#pragma once
// Two-dimensional double-precision transforms of images, their circular
// cross-correlation, the spectrum shifts and the centre-of-mass position of
// a correlation peak. Arrays are row-major, rows first.

#include <complex>

namespace superres {

using Complex = std::complex<double>;

// The full Ny x Nx spectrum of `count` real images (at distance Ny * Nx),
// unscaled: the half spectrum of the real transform, its other columns
// filled as the conjugates of (Ny - i) mod Ny, Nx - j. 0, or non-zero when
// the transform could not be made.
int fftForwardTransformRealToComplex(const double* image, int Ny, int Nx, int count,
                                     Complex* spectrum);
// In-place inverse transform scaled by 1 / (Ny * Nx); 0 or non-zero.
int fftBackwardTransformComplexToComplex(Complex* spectrum, int Ny, int Nx, int count);
// In-place forward transform, unscaled; 0 or non-zero.
int fftForwardTransformComplexToComplex(Complex* data, int rows, int cols, int count);

// current = reference * conj(current), transformed back; `correlation` gets
// the real parts: correlation(tau) = sum_x reference(x + tau) current(x).
// 0, or the transform's non-zero status.
int performCrossCorrelation(const Complex* reference, Complex* current, int Ny, int Nx,
                            double* correlation);

// destination((i + rowShift) mod Ny, (j + colShift) mod Nx) = source(i, j).
void circularShift(const double* source, int Ny, int Nx, int rowShift, int colShift,
                   double* destination);

// Output position i takes input index (i + ceil(n/2)) mod n (forward) or
// (i + floor(n/2)) mod n (backward) on both axes, n the column count.
void fftShiftForwardComplex(Complex* data, int rows, int cols);
void fftShiftBackwardComplex(Complex* data, int rows, int cols);
void fftShiftForwardDouble(double* data, int rows, int cols);
void fftShiftBackwardDouble(double* data, int rows, int cols);

// Side of the square search window around the correlation peak: 100 when
// both sides exceed 100, else the smaller side made even.
int searchWindowSize(int Ny, int Nx);

// The w x w values of the correlation shifted by (Ny/2 + 1, Nx/2 + 1),
// around the expected peak (prevRow, prevCol): rows hy - w/2 - prevRow
// onwards, wrapping at the border.
void copySearchWindow(const double* correlation, int Ny, int Nx, int w, int prevRow, int prevCol,
                      double* window);

// The intensity-weighted centre of the search window as a displacement in
// image pixels (positive: the current image lies at larger rows/columns).
void calculateCenterOfMassDrift(const double* correlation, int Ny, int Nx, int w, int prevRow,
                                int prevCol, double& rowDrift, double& colDrift);

}  // namespace superres
