// C++ forms of the real 3D passes: the whole transform with one buffer
// (packed and unpacked layouts), and the z passes that need no transposition
// (one real x position of the packed layout; the complex x positions as
// half-spectrum pairs). Element (x, y, z) of a volume lies at
// x + y*ld1 + z*ld1*ld2; sizes, leading dimensions and offsets are 64-bit and
// count reals. job -1 selects the forward kernels, anything else the
// backward ones.
#pragma once

#include <cstddef>

namespace fft::multidim {

// Offsets in reals of the tables in a 3D real coefficient array.
struct VolumeTables {
    std::ptrdiff_t real_x, real_y, complex_y, real_z, complex_z;
};
VolumeTables packed_volume_tables(std::ptrdiff_t nx, std::ptrdiff_t ny, std::ptrdiff_t nz);
VolumeTables unpacked_volume_tables(std::ptrdiff_t nx, std::ptrdiff_t ny, std::ptrdiff_t nz);

// Buffer of the buffered passes in reals: max(4, nx+1) * max(ny+1, nz)
// packed, 2*(nx/2+2) * max(ny, nz) unpacked.
std::ptrdiff_t volume_buffer(bool unpacked, std::ptrdiff_t nx, std::ptrdiff_t ny,
                             std::ptrdiff_t nz);

// The whole 3D transform in place: forward x, y, z, backward z, y, x. coeff
// is the array of the layout's initialiser; buffer as volume_buffer().
template <class T, bool Unpacked>
void volume_transform(int job, std::ptrdiff_t nx, std::ptrdiff_t ny, std::ptrdiff_t nz, T* a,
                      std::ptrdiff_t ld1, std::ptrdiff_t ld2, const T* coeff, T* buffer);

// The z lines of one real x position c of the packed layout: real lines at
// y = 0 and (ny even) y = ny-1, complex lines from the pairs (2k-1, 2k).
// coeff is the real table for nz, directly followed by the complex one;
// buffer holds 4*nz reals.
template <class T>
void real_column_z(int job, std::ptrdiff_t nz, std::ptrdiff_t ny, T* c, std::ptrdiff_t ld1,
                   std::ptrdiff_t ld2, const T* coeff, T* buffer);

// For j < q (outer) and i < p, the complex vector of n values whose real
// parts lie at data[2i + j*lda + k*lda*ldb] and imaginary parts one real
// further on, gathered into the scratch (4n reals), transformed and
// scattered back.
template <class T>
void half_spectrum_multi(int job, std::ptrdiff_t n, std::ptrdiff_t q, std::ptrdiff_t p, T* data,
                         std::ptrdiff_t lda, std::ptrdiff_t ldb, const T* coeff, T* scratch);

}  // namespace fft::multidim
