// Transforms on FFTW3 (double), cross-correlation, shifts and the
// centre-of-mass peak position.
#include "superres/correlation.hpp"

#include <fftw3.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "numerics/kernel.h"

namespace superres {

namespace {

// Plans are made once per shape and kept; they are executed on the
// caller's arrays (FFTW_UNALIGNED), so results do not depend on where the
// arrays lie. FFTW_ESTIMATE keeps every run bit-identical.
struct Plans {
    // FFTW's planner is not thread-safe, so plans are made and destroyed under this lock.
    std::mutex lock;
    int forwardRows = 0, forwardCols = 0;
    fftw_plan forward = nullptr;  // r2c, out of place
    int backwardRows = 0, backwardCols = 0;
    fftw_plan backward = nullptr;  // c2c backward, in place
    int c2cRows = 0, c2cCols = 0;
    fftw_plan c2c = nullptr;  // c2c forward, in place
};

Plans& plans() {
    static Plans p;
    return p;
}

constexpr unsigned kFlags = FFTW_ESTIMATE | FFTW_UNALIGNED;

// Returns the cached plan when the shape matches, else replaces it; the caller holds the lock.
// rows and cols refer into Plans, so the new shape is kept with the plan. After a failure the plan
// is null and the next call tries again.
fftw_plan complexPlan(fftw_plan& plan, int& rows, int& cols, int Ny, int Nx, int sign) {
    if (plan && rows == Ny && cols == Nx) return plan;
    if (plan) fftw_destroy_plan(plan);
    plan = nullptr;
    fftw_complex* scratch = fftw_alloc_complex(static_cast<size_t>(Ny) * Nx);
    if (!scratch) return nullptr;
    plan = fftw_plan_dft_2d(Ny, Nx, scratch, scratch, sign, kFlags);
    fftw_free(scratch);
    rows = Ny;
    cols = Nx;
    return plan;
}

template <typename T>
void shift2d(T* data, int rows, int cols, int offset) {
    const int n = cols;
    std::vector<T> copy(data, data + static_cast<size_t>(rows) * cols);
    for (int i = 0; i < rows; ++i) {
        const int si = (i + offset) % n % rows;
        for (int j = 0; j < cols; ++j) {
            const int sj = (j + offset) % n;
            data[static_cast<size_t>(i) * cols + j] = copy[static_cast<size_t>(si) * cols + sj];
        }
    }
}

int positiveModulo(int a, int n) {
    const int r = a % n;
    return r < 0 ? r + n : r;
}

}  // namespace

int fftForwardTransformRealToComplex(const double* image, int Ny, int Nx, int count,
                                     Complex* spectrum) {
    if (Ny < 1 || Nx < 1 || count < 1) return 1;
    // FFTW's real transform yields only columns 0 .. Nx / 2: 3 columns for Nx = 4 and for Nx = 5.
    const int half = Nx / 2 + 1;
    const size_t halfSize = static_cast<size_t>(Ny) * half;
    fftw_complex* buffer = fftw_alloc_complex(halfSize);
    if (!buffer) return 2;
    Plans& p = plans();
    {
        std::lock_guard<std::mutex> lock(p.lock);
        if (!p.forward || p.forwardRows != Ny || p.forwardCols != Nx) {
            if (p.forward) fftw_destroy_plan(p.forward);
            double* scratch = fftw_alloc_real(static_cast<size_t>(Ny) * Nx);
            p.forward = scratch ? fftw_plan_dft_r2c_2d(Ny, Nx, scratch, buffer, kFlags) : nullptr;
            fftw_free(scratch);
            p.forwardRows = Ny;
            p.forwardCols = Nx;
        }
        if (!p.forward) {
            fftw_free(buffer);
            return 3;
        }
    }
    const size_t size = static_cast<size_t>(Ny) * Nx;
    for (int t = 0; t < count; ++t) {
        // Out of place, a real-to-complex transform leaves its input intact, so the const_cast
        // does not let the image change.
        fftw_execute_dft_r2c(p.forward, const_cast<double*>(image + t * size), buffer);
        Complex* full = spectrum + t * size;
        const Complex* h = reinterpret_cast<const Complex*>(buffer);
        for (int i = 0; i < Ny; ++i) {
            std::memcpy(static_cast<void*>(full + static_cast<size_t>(i) * Nx),
                        h + i * size_t(half), sizeof(Complex) * half);
            // The other columns follow from the symmetry of a real image's spectrum, F(i, j) =
            // conj(F(-i, -j)) modulo the shape. With Ny = Nx = 4, (1, 3) is the conjugate of (3,
            // 1); the outer % Ny pairs row 0 with itself instead of row 4.
            const int mirror = (Ny - i) % Ny;
            for (int j = half; j < Nx; ++j)
                full[static_cast<size_t>(i) * Nx + j] =
                    std::conj(h[static_cast<size_t>(mirror) * half + (Nx - j)]);
        }
    }
    fftw_free(buffer);
    return 0;
}

int fftBackwardTransformComplexToComplex(Complex* spectrum, int Ny, int Nx, int count) {
    if (Ny < 1 || Nx < 1 || count < 1) return 1;
    Plans& p = plans();
    fftw_plan plan;
    {
        std::lock_guard<std::mutex> lock(p.lock);
        plan = complexPlan(p.backward, p.backwardRows, p.backwardCols, Ny, Nx, FFTW_BACKWARD);
    }
    if (!plan) return 3;
    const size_t size = static_cast<size_t>(Ny) * Nx;
    // FFTW leaves out the factor 1 / (Ny * Nx); with it, a forward and a backward transform give
    // back the input.
    const double scale = 1.0 / (static_cast<double>(Ny) * Nx);
    for (int t = 0; t < count; ++t) {
        fftw_complex* data = reinterpret_cast<fftw_complex*>(spectrum + t * size);
        fftw_execute_dft(plan, data, data);
        for (size_t i = 0; i < size; ++i) spectrum[t * size + i] *= scale;
    }
    return 0;
}

int fftForwardTransformComplexToComplex(Complex* data, int rows, int cols, int count) {
    if (rows < 1 || cols < 1 || count < 1) return 1;
    Plans& p = plans();
    fftw_plan plan;
    {
        std::lock_guard<std::mutex> lock(p.lock);
        plan = complexPlan(p.c2c, p.c2cRows, p.c2cCols, rows, cols, FFTW_FORWARD);
    }
    if (!plan) return 3;
    const size_t size = static_cast<size_t>(rows) * cols;
    for (int t = 0; t < count; ++t) {
        fftw_complex* d = reinterpret_cast<fftw_complex*>(data + t * size);
        fftw_execute_dft(plan, d, d);
    }
    return 0;
}

// Multiplies reference by conj(current) and transforms back; current is overwritten on the way.
// With this order of factors, an image moved by +d against the reference peaks at lag -d, stored
// at index Ny - d. calculateCenterOfMassDrift turns the sign back.
int performCrossCorrelation(const Complex* reference, Complex* current, int Ny, int Nx,
                            double* correlation) {
    const size_t size = static_cast<size_t>(Ny) * Nx;
    vzMulByConj(static_cast<int>(size), reinterpret_cast<const MKL_Complex16*>(reference),
                reinterpret_cast<const MKL_Complex16*>(current),
                reinterpret_cast<MKL_Complex16*>(current));
    if (int rc = fftBackwardTransformComplexToComplex(current, Ny, Nx, 1)) return rc;
    for (size_t i = 0; i < size; ++i) correlation[i] = current[i].real();
    return 0;
}

// Moves the value at (i, j) to (i + rowShift, j + colShift) with wrap-around; shifts may be
// negative. The arrays must not overlap, since memcpy writes rows straight to their new place.
void circularShift(const double* source, int Ny, int Nx, int rowShift, int colShift,
                   double* destination) {
    for (int i = 0; i < Ny; ++i) {
        double* row = destination + static_cast<size_t>(positiveModulo(i + rowShift, Ny)) * Nx;
        const double* src = source + static_cast<size_t>(i) * Nx;
        // Two copies rotate the row: for Nx = 5 and colShift = -1, c is 4, so the first value
        // lands in column 4 and the other four in columns 0 .. 3.
        const int c = positiveModulo(colShift, Nx);
        std::memcpy(row + c, src, sizeof(double) * (Nx - c));
        std::memcpy(row, src + (Nx - c), sizeof(double) * c);
    }
}

// On a square array this offset and the cols / 2 of the backward shift add up to cols, so one
// undoes the other for odd sides too: 5 gives 3 and 2.
void fftShiftForwardComplex(Complex* data, int rows, int cols) {
    shift2d(data, rows, cols, (cols + 1) / 2);
}
void fftShiftBackwardComplex(Complex* data, int rows, int cols) {
    shift2d(data, rows, cols, cols / 2);
}
void fftShiftForwardDouble(double* data, int rows, int cols) {
    shift2d(data, rows, cols, (cols + 1) / 2);
}
void fftShiftBackwardDouble(double* data, int rows, int cols) {
    shift2d(data, rows, cols, cols / 2);
}

// The side is even and at most 100, so w / 2 halves it exactly: 64 x 51 gives 50.
int searchWindowSize(int Ny, int Nx) {
    if (Ny > 100 && Nx > 100) return 100;
    const int w = Ny < Nx ? Ny : Nx;
    return w % 2 ? w - 1 : w;
}

void copySearchWindow(const double* correlation, int Ny, int Nx, int w, int prevRow, int prevCol,
                      double* window) {
    // Shifted position (r, c) holds correlation((r - Ny/2 - 1) mod Ny, ...).
    const int half = w / 2;
    // The Ny / 2 terms cancel below, so window row r holds lag r - w / 2 - prevRow - 1. A drift
    // equal to prevRow therefore peaks at r = w / 2 + 1, which keeps the window around the
    // previous position.
    const int r0 = Ny / 2 - half - prevRow, c0 = Nx / 2 - half - prevCol;
    const int shiftRow = Ny / 2 + 1, shiftCol = Nx / 2 + 1;
    for (int r = 0; r < w; ++r) {
        const int sr = positiveModulo(r0 + r - shiftRow, Ny);
        const double* row = correlation + static_cast<size_t>(sr) * Nx;
        for (int c = 0; c < w; ++c) window[r * w + c] = row[positiveModulo(c0 + c - shiftCol, Nx)];
    }
}

void calculateCenterOfMassDrift(const double* correlation, int Ny, int Nx, int w, int prevRow,
                                int prevCol, double& rowDrift, double& colDrift) {
    std::vector<double> window(static_cast<size_t>(w) * w);
    copySearchWindow(correlation, Ny, Nx, w, prevRow, prevCol, window.data());
    double S = 0, Sr = 0, Sc = 0;
    for (int r = 0; r < w; ++r)
        for (int c = 0; c < w; ++c) {
            const double v = window[r * w + c];
            S += v;
            Sr += (r + 0.5) * v;
            Sc += (c + 0.5) * v;
        }
    const int half = w / 2;
    // Undoes the window offset: 1.5 is the 1 from copySearchWindow plus the 0.5 of the pixel
    // centre, and the minus sign turns lag into drift. For w = 100, prevRow = 0 and a lone peak at
    // lag -2, r is 49, Sr / S is 49.5 and rowDrift is 2. S is a divisor, so the window must not
    // sum to zero.
    rowDrift = -(Sr / S - half - prevRow - 1.5);
    colDrift = -(Sc / S - half - prevCol - 1.5);
}

}  // namespace superres
