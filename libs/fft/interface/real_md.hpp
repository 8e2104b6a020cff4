// The real 2D transform after its checks, shared with the 3D transforms'
// plane-by-plane path.
#pragma once

#include <cstddef>

namespace fft::detail {

// Checks (messages under `name`), then transforms; the result of the entry
// point.
template <class T, bool Unpacked>
int transform_real_2d(const char* name, int job, int nx, int ny, T* a, int lda, const T* coeff);

// The transform alone; lda in reals.
template <class T, bool Unpacked>
int run_real_2d(const char* name, int job, int nx, int ny, T* a, std::ptrdiff_t lda,
                const T* coeff);

}  // namespace fft::detail
