// The real 2D transform after its checks, shared with the 3D transforms'
// plane-by-plane path.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fft::detail {

// Checks (messages under `name`), then transforms; the result of the entry
// point.
template <class T, bool Unpacked>
int transform_real_2d(const char* name, int job, int nx, int ny, T* a, int lda, const T* coeff);

// The checks alone: prints the messages and warnings under `name` and
// returns the number of invalid arguments.
template <class T, bool Unpacked>
int check_real_2d(const char* name, int job, int nx, int ny, int lda);

// The scratch of a 2D transform under the current FFT_MAXMEM bound: the
// whole plan (every complex column at once) or blocks of columns.
struct RealPlan2d {
    std::int64_t bytes;
    bool whole;
    std::ptrdiff_t per_block;
};
template <class T, bool Unpacked>
RealPlan2d plan_real_2d(int nx, int ny);

// The transform alone with a scratch of at least plan.bytes; lda in reals.
template <class T, bool Unpacked>
void execute_real_2d(const RealPlan2d& plan, int job, int nx, int ny, T* a, std::ptrdiff_t lda,
                     const T* coeff, T* scratch);

}  // namespace fft::detail
