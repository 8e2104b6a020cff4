// The real 3D passes. Rows are transformed where they lie; complex columns
// along y and z go through the buffer by tiled transposition, the single real
// and paired lines of the packed layout by strided copies.
#include "volume_passes.hpp"

#include <algorithm>

#include "complex_kernel.hpp"
#include "fftk_multidim.h"
#include "lane_passes.hpp"
#include "passes.hpp"
#include "real_common.hpp"
#include "transpose.hpp"

namespace fft::multidim {

using std::ptrdiff_t;

// Carries out real 3D transforms in two phases: plane_phase handles x and y within one z plane,
// row_phase handles z for one row position y. Volume bundles the array, strides, table offsets and
// buffer size that both phases share. After the x transform most positions form complex columns,
// which go to complex_column_pass, while the packed layout also has purely real columns that go
// line by line through real_line and complex_line. volume_transform runs the phases in opposite
// orders for the two directions, and real_column_z and half_spectrum_multi offer z passes over
// parts of such an array.
VolumeTables packed_volume_tables(ptrdiff_t nx, ptrdiff_t ny, ptrdiff_t nz) {
    // A real table takes n + 15 scalars and a complex one 2n + 30, laid end to end. For nx = 8, ny
    // = 4, nz = 6 the offsets are 0, 23, 42, 80 and 101.
    return {0, nx + 15, nx + ny + 30, nx + 3 * ny + 60, nx + 3 * ny + nz + 75};
}

VolumeTables unpacked_volume_tables(ptrdiff_t nx, ptrdiff_t ny, ptrdiff_t) {
    // -1 marks the real y and z tables, which the unpacked layout does not have; the code that
    // would use them runs for packed volumes only. With nx = 8 and ny = 4 the complex tables start
    // at 23 and 61.
    return {0, -1, nx + 15, -1, nx + 2 * ny + 45};
}

ptrdiff_t volume_buffer(bool unpacked, ptrdiff_t nx, ptrdiff_t ny, ptrdiff_t nz) {
    // Large enough for all complex columns of a pass at once plus one column of scratch, and at
    // least 4 scalars per y or z position, the minimum complex_column_pass asks for. For nx = 8,
    // ny = 4, nz = 6 it is 72 unpacked and 9 * 6 = 54 packed.
    return unpacked ? 2 * (nx / 2 + 2) * std::max(ny, nz)
                    : (nx < 3 ? 4 : nx + 1) * std::max(ny + 1, nz);
}

namespace {

// A real line of n values with stride s: gathered, transformed (packed
// spectrum), scattered.
template <class T>
void real_line(int job, ptrdiff_t n, T* line, ptrdiff_t s, const T* table, T* buffer) {
    const int length = static_cast<int>(n);
    // The gathered line fills the first n scalars and the kernel's scratch starts right behind it.
    copy<T>(n, line, s, buffer, 1);
    fft::detail::real_transform<T, false>(job, &length, buffer, table, buffer + n);
    copy<T>(n, buffer, 1, line, s);
}

// A complex line of n values, real parts at re and imaginary parts at im,
// both with stride s.
template <class T>
void complex_line(int job, ptrdiff_t n, T* re, T* im, ptrdiff_t s, const T* table, T* buffer) {
    // Writing with stride 2 interleaves the two lines into n pairs, real parts at even and
    // imaginary parts at odd places, as the complex kernel expects. Re and im may be rows apart or
    // adjacent scalars.
    copy<T>(n, re, s, buffer, 2);
    copy<T>(n, im, s, buffer + 1, 2);
    fft::kernels::complex_transform_job<T>(job, n, buffer, table, buffer + 2 * n);
    copy<T>(n, buffer, 2, re, s);
    copy<T>(n, buffer + 1, 2, im, s);
}

// Holds one transform's parameters. The methods change nothing in the struct: they work on the
// array behind a and use the buffer passed in as scratch.
template <class T, bool Unpacked>
struct Volume {
    int job;
    ptrdiff_t nx, ny, nz;
    T* a;
    // ld1 is the distance between rows and plane the distance between z planes, both in scalars.
    ptrdiff_t ld1, plane;
    const T* coeff;
    VolumeTables t;
    ptrdiff_t reals;  // scalars of the buffer

    // Complex x positions and the first of them.
    ptrdiff_t pairs() const { return Unpacked ? nx / 2 + 1 : (nx - 1) / 2; }
    // A packed row of nx = 8 is real at 0, pairs at (1,2), (3,4), (5,6) and real at 7, so the
    // pairs start at 1 and there are 3. With nx = 7 the last real position is absent. Unpacked,
    // the same nx = 8 gives 5 pairs from 0.
    ptrdiff_t first() const { return Unpacked ? 0 : 1; }
    bool second_real_column() const { return !Unpacked && nx % 2 == 0; }

    // Along x and y in plane z (forward: rows first; backward: rows last).
    void plane_phase(ptrdiff_t z, T* buffer) const {
        T* p = a + z * plane;
        // Going forward, the x transform has to come first because it creates the real and complex
        // columns that the y steps below rely on. Going backward, those columns must be undone
        // before the rows can become real data.
        if (job == -1) rows(p, buffer);
        // Column 0 of the packed layout is real, so its y transform is a real one and leaves a
        // packed spectrum along y. real_column_line depends on that arrangement.
        if (!Unpacked) real_line<T>(job, ny, p, ld1, coeff + t.real_y, buffer);
        complex_column_pass<T>(job, ny, pairs(), p + first(), ld1, coeff + t.complex_y, buffer,
                               reals);
        // For even nx the last x position is real too and gets the same treatment as column 0.
        if (second_real_column()) {
            real_line<T>(job, ny, p + nx - 1, ld1, coeff + t.real_y, buffer);
        }
        if (job != -1) rows(p, buffer);
    }

    void rows(T* p, T* buffer) const {
        real_row_pass<T, Unpacked>(job, static_cast<int>(nx), ny, p, ld1, coeff + t.real_x, buffer,
                                   reals);
    }

    // Along z for row position y.
    void row_phase(ptrdiff_t y, T* buffer) const {
        T* row = a + y * ld1;
        // The real x columns hold packed y spectra, so along z some of their rows are real lines
        // and others are halves of complex lines.
        if (!Unpacked) {
            real_column_line(row, y, buffer);
            if (second_real_column()) real_column_line(row + nx - 1, y, buffer);
        }
        // Here adjacent elements of a z line are a whole plane apart, so plane is the stride.
        complex_column_pass<T>(job, nz, pairs(), row + first(), plane, coeff + t.complex_z, buffer,
                               reals);
    }

    // The z line at y of a real column (c at its row y): real at y = 0 and
    // (ny even) y = ny-1, else the pair (y, y+1) for odd y.
    void real_column_line(T* c, ptrdiff_t y, T* buffer) const {
        // With ny = 6, y = 0 and y = 5 are real lines, y = 1 takes row 2 along and y = 3 takes row
        // 4, so calls for y = 2 and 4 do nothing. The test for ny - 1 must come first: that row is
        // odd when ny is even and would otherwise be paired with a row beyond the end. Each y must
        // be visited exactly once.
        if (y == 0 || (y == ny - 1 && ny % 2 == 0)) {
            real_line<T>(job, nz, c, plane, coeff + t.real_z, buffer);
        } else if (y % 2 == 1) {
            complex_line<T>(job, nz, c, c + ld1, plane, coeff + t.complex_z, buffer);
        }
    }
};

}  // namespace

template <class T, bool Unpacked>
void volume_transform(int job, ptrdiff_t nx, ptrdiff_t ny, ptrdiff_t nz, T* a, ptrdiff_t ld1,
                      ptrdiff_t ld2, const T* coeff, T* buffer) {
    const Volume<T, Unpacked> v{
        job,
        nx,
        ny,
        nz,
        a,
        ld1,
        ld1 * ld2,
        coeff,
        Unpacked ? unpacked_volume_tables(nx, ny, nz) : packed_volume_tables(nx, ny, nz),
        volume_buffer(Unpacked, nx, ny, nz)};
    // Forward, the z phase needs the finished y spectra of every plane, so all planes come first.
    // Backward, the z phase is undone first, and the planes then restore y and x.
    if (job == -1) {
        for (ptrdiff_t z = 0; z < nz; ++z) v.plane_phase(z, buffer);
        for (ptrdiff_t y = 0; y < ny; ++y) v.row_phase(y, buffer);
    } else {
        for (ptrdiff_t y = 0; y < ny; ++y) v.row_phase(y, buffer);
        for (ptrdiff_t z = 0; z < nz; ++z) v.plane_phase(z, buffer);
    }
}

template <class T>
void real_column_z(int job, ptrdiff_t nz, ptrdiff_t ny, T* c, ptrdiff_t ld1, ptrdiff_t ld2,
                   const T* coeff, T* buffer) {
    const ptrdiff_t plane = ld1 * ld2;
    // Only two tables are expected here: the real one for nz, then the complex one after its nz +
    // 15 scalars.
    const T* complex_table = coeff + nz + 15;
    real_line<T>(job, nz, c, plane, coeff, buffer);
    // Applies the row pairing of real_column_line to one real column over all its rows. For ny =
    // 6, q = 1 and 2 take rows (1,2) and (3,4), and the final step takes row 5; for ny = 5 the
    // pairs already reach the end.
    for (ptrdiff_t q = 1; q <= (ny - 1) / 2; ++q) {
        complex_line<T>(job, nz, c + (2 * q - 1) * ld1, c + 2 * q * ld1, plane, complex_table,
                        buffer);
    }
    if (ny % 2 == 0) real_line<T>(job, nz, c + (ny - 1) * ld1, plane, coeff, buffer);
}

template <class T>
void half_spectrum_multi(int job, ptrdiff_t n, ptrdiff_t q, ptrdiff_t p, T* data, ptrdiff_t lda,
                         ptrdiff_t ldb, const T* coeff, T* scratch) {
    const ptrdiff_t s = lda * ldb;
    // Each of the q rows holds p interleaved pairs, and each pair starts a line whose elements are
    // lda * ldb scalars apart. Lines are gathered one at a time, so scratch needs room for one
    // line of n pairs plus the kernel's scratch.
    for (ptrdiff_t j = 0; j < q; ++j) {
        T* row = data + j * lda;
        for (ptrdiff_t i = 0; i < p; ++i) {
            complex_line<T>(job, n, row + 2 * i, row + 2 * i + 1, s, coeff, scratch);
        }
    }
}

// Fixes the combinations of scalar type and layout that can be linked from other sources.
template void volume_transform<float, false>(int, ptrdiff_t, ptrdiff_t, ptrdiff_t, float*,
                                             ptrdiff_t, ptrdiff_t, const float*, float*);
template void volume_transform<float, true>(int, ptrdiff_t, ptrdiff_t, ptrdiff_t, float*, ptrdiff_t,
                                            ptrdiff_t, const float*, float*);
template void volume_transform<double, false>(int, ptrdiff_t, ptrdiff_t, ptrdiff_t, double*,
                                              ptrdiff_t, ptrdiff_t, const double*, double*);
template void volume_transform<double, true>(int, ptrdiff_t, ptrdiff_t, ptrdiff_t, double*,
                                             ptrdiff_t, ptrdiff_t, const double*, double*);
template void real_column_z<float>(int, ptrdiff_t, ptrdiff_t, float*, ptrdiff_t, ptrdiff_t,
                                   const float*, float*);
template void real_column_z<double>(int, ptrdiff_t, ptrdiff_t, double*, ptrdiff_t, ptrdiff_t,
                                    const double*, double*);
template void half_spectrum_multi<float>(int, ptrdiff_t, ptrdiff_t, ptrdiff_t, float*, ptrdiff_t,
                                         ptrdiff_t, const float*, float*);
template void half_spectrum_multi<double>(int, ptrdiff_t, ptrdiff_t, ptrdiff_t, double*, ptrdiff_t,
                                          ptrdiff_t, const double*, double*);

}  // namespace fft::multidim

extern "C" {

// lda and ldb count scalars, so a row of p pairs takes 2 * p of them.
void fftk_c32_multi_packed(const int* job, const int* n, const int* q, const int* p, float* data,
                           const int* lda, const int* ldb, const float* coeff, float* scratch) {
    fft::multidim::half_spectrum_multi<float>(*job, *n, *q, *p, data, *lda, *ldb, coeff, scratch);
}

void fftk_z64_multi_packed(const int* job, const int* n, const int* q, const int* p, double* data,
                           const int* lda, const int* ldb, const double* coeff, double* scratch) {
    fft::multidim::half_spectrum_multi<double>(*job, *n, *q, *p, data, *lda, *ldb, coeff, scratch);
}

// The direction is fixed by the function, -1 here and 1 in the backward twin. No buffer length is
// passed: the code assumes volume_buffer(false, nx, ny, nz) scalars.
void fftk_f32_3d_forward(const int* nx, const int* ny, const int* nz, float* a, const int* ld1,
                         const int* ld2, const float* coeff, float* buffer) {
    fft::multidim::volume_transform<float, false>(-1, *nx, *ny, *nz, a, *ld1, *ld2, coeff, buffer);
}

void fftk_f32_3d_backward(const int* nx, const int* ny, const int* nz, float* a, const int* ld1,
                          const int* ld2, const float* coeff, float* buffer) {
    fft::multidim::volume_transform<float, false>(1, *nx, *ny, *nz, a, *ld1, *ld2, coeff, buffer);
}

void fftk_d64_3d_forward(const int* nx, const int* ny, const int* nz, double* a, const int* ld1,
                         const int* ld2, const double* coeff, double* buffer) {
    fft::multidim::volume_transform<double, false>(-1, *nx, *ny, *nz, a, *ld1, *ld2, coeff, buffer);
}

void fftk_d64_3d_backward(const int* nx, const int* ny, const int* nz, double* a, const int* ld1,
                          const int* ld2, const double* coeff, double* buffer) {
    fft::multidim::volume_transform<double, false>(1, *nx, *ny, *nz, a, *ld1, *ld2, coeff, buffer);
}

// In the unpacked layout a row holds nx / 2 + 1 pairs, so ld1 has to cover 10 scalars for nx = 8,
// and the buffer follows the unpacked size of volume_buffer.
void fftk_f32u_3d_forward(const int* nx, const int* ny, const int* nz, float* a, const int* ld1,
                          const int* ld2, const float* coeff, float* buffer) {
    fft::multidim::volume_transform<float, true>(-1, *nx, *ny, *nz, a, *ld1, *ld2, coeff, buffer);
}

void fftk_f32u_3d_backward(const int* nx, const int* ny, const int* nz, float* a, const int* ld1,
                           const int* ld2, const float* coeff, float* buffer) {
    fft::multidim::volume_transform<float, true>(1, *nx, *ny, *nz, a, *ld1, *ld2, coeff, buffer);
}

void fftk_d64u_3d_forward(const int* nx, const int* ny, const int* nz, double* a, const int* ld1,
                          const int* ld2, const double* coeff, double* buffer) {
    fft::multidim::volume_transform<double, true>(-1, *nx, *ny, *nz, a, *ld1, *ld2, coeff, buffer);
}

void fftk_d64u_3d_backward(const int* nx, const int* ny, const int* nz, double* a, const int* ld1,
                           const int* ld2, const double* coeff, double* buffer) {
    fft::multidim::volume_transform<double, true>(1, *nx, *ny, *nz, a, *ld1, *ld2, coeff, buffer);
}

// Takes job at run time and handles a single real column c; coeff holds the two nz tables rather
// than the full volume set.
void fftk_f32_3d_direct(const int* job, const int* nz, const int* ny, float* c, const int* ld1,
                        const int* ld2, const float* coeff, float* buffer) {
    fft::multidim::real_column_z<float>(*job, *nz, *ny, c, *ld1, *ld2, coeff, buffer);
}

void fftk_d64_3d_direct(const int* job, const int* nz, const int* ny, double* c, const int* ld1,
                        const int* ld2, const double* coeff, double* buffer) {
    fft::multidim::real_column_z<double>(*job, *nz, *ny, c, *ld1, *ld2, coeff, buffer);
}
}
