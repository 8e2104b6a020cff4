#pragma once
// Unnormalised in-place complex 3D transforms of nz x ny x nx (x fastest),
// made of batched one-dimensional FFTW_ESTIMATE plans: rows along x, then
// columns along y and along z through small contiguous blocks, so that
// large grids keep to the cache. Rows known to be zero can be skipped on
// the x pass. The work is split into fixed parts, so every thread count
// gives the same values.

#include <fftw3.h>

#include <complex>
#include <vector>

namespace si {

class ComplexTransform3D {
  public:
    // sign: FFTW_FORWARD or FFTW_BACKWARD.
    ComplexTransform3D(int nx, int ny, int nz, int sign);
    ~ComplexTransform3D();
    ComplexTransform3D(const ComplexTransform3D&) = delete;
    ComplexTransform3D& operator=(const ComplexTransform3D&) = delete;

    // Transforms `data` on up to `threads` threads. With `rows`, a flag per
    // (z, y) row (index z * ny + y), rows whose flag is 0 hold only zeros
    // and skip the x pass.
    void execute(std::complex<float>* data, int threads,
                 const std::vector<char>* rows = nullptr) const;

  private:
    static constexpr int kBlock = 16;  // columns per block of the y and z passes
    int nx_, ny_, nz_;
    fftwf_plan x_ = nullptr, y_ = nullptr, z_ = nullptr;
};

}  // namespace si
