// Row and column passes in lanes: rows are transposed into lanes a W x W
// block at a time, columns split into real and imaginary lanes a row at a
// time; the kernels run on the lanes and the results go back the same way.
#include "lane_passes.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "complex_kernel.hpp"
#include "lanes.hpp"
#include "passes.hpp"
#include "real_common.hpp"
#include "real_kernels.hpp"
#include "transpose.hpp"

namespace fft::multidim {
namespace {

using fft::kernels::Lanes;
using fft::kernels::Split;
using std::ptrdiff_t;

// Runs row and column transforms in two stages: as many full groups of W vectors as possible go
// through the lane kernels, then a fallback takes the rest. Both passes ask lanes_in for aligned
// space inside the caller's buffer. When it returns null, or the kernels do not take the length,
// the running index stays at 0 and the fallback handles the whole job. The two stages use the same
// buffer one after the other, so nothing in it survives from one group or stage to the next.
template <class T>
using Vec = typename fft::kernels::LaneVector<T>::V;

// Copying through memcpy lets p have any scalar alignment, which matters because rows start at
// arbitrary multiples of the stride.
template <class T>
inline Vec<T> load(const T* p) {
    Vec<T> v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
inline void store(T* p, Vec<T> v) {
    std::memcpy(p, &v, sizeof v);
}

// A W x W block of scalars transposed by shuffles.
template <class T>
struct Shuffles;

template <>
struct Shuffles<double> {
    typedef std::int64_t I __attribute__((vector_size(32)));
    using V = Vec<double>;
    // Index values 4 to 7 pick from the second operand. With rows r0 to r3, t0 is r0[0], r1[0],
    // r0[2], r1[2] and t2 is the same for r2 and r3, so the first store writes element 0 of all
    // four rows. Everything is loaded before the first store.
    static void transpose(const double* a, ptrdiff_t lda, double* b, ptrdiff_t ldb) {
        const V r0 = load(a), r1 = load(a + lda), r2 = load(a + 2 * lda), r3 = load(a + 3 * lda);
        const V t0 = __builtin_shufflevector(r0, r1, 0, 4, 2, 6);
        const V t1 = __builtin_shufflevector(r0, r1, 1, 5, 3, 7);
        const V t2 = __builtin_shufflevector(r2, r3, 0, 4, 2, 6);
        const V t3 = __builtin_shufflevector(r2, r3, 1, 5, 3, 7);
        store(b, __builtin_shufflevector(t0, t2, 0, 1, 4, 5));
        store(b + ldb, __builtin_shufflevector(t1, t3, 0, 1, 4, 5));
        store(b + 2 * ldb, __builtin_shufflevector(t0, t2, 2, 3, 6, 7));
        store(b + 3 * ldb, __builtin_shufflevector(t1, t3, 2, 3, 6, 7));
    }
};

template <>
struct Shuffles<float> {
    typedef std::int32_t I __attribute__((vector_size(32)));
    using V = Vec<float>;
    static void transpose(const float* a, ptrdiff_t lda, float* b, ptrdiff_t ldb) {
        V r[8];
        for (int j = 0; j < 8; ++j) r[j] = load(a + j * lda);
        V t[8];
        // Three rounds build the 8 x 8 transpose. This one interleaves neighbouring rows: t[0]
        // starts r0[0], r1[0], r0[1], r1[1] and continues with elements 4 and 5.
        for (int j = 0; j < 8; j += 2) {
            t[j] = __builtin_shufflevector(r[j], r[j + 1], 0, 8, 1, 9, 4, 12, 5, 13);
            t[j + 1] = __builtin_shufflevector(r[j], r[j + 1], 2, 10, 3, 11, 6, 14, 7, 15);
        }
        V u[8];
        // Four rows are joined here: u[0] holds element 0 of rows 0 to 3 and then element 4 of the
        // same rows, and u[1] holds elements 1 and 5.
        for (int j = 0; j < 8; j += 4) {
            u[j] = __builtin_shufflevector(t[j], t[j + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            u[j + 1] = __builtin_shufflevector(t[j], t[j + 2], 2, 3, 10, 11, 6, 7, 14, 15);
            u[j + 2] = __builtin_shufflevector(t[j + 1], t[j + 3], 0, 1, 8, 9, 4, 5, 12, 13);
            u[j + 3] = __builtin_shufflevector(t[j + 1], t[j + 3], 2, 3, 10, 11, 6, 7, 14, 15);
        }
        // The low halves of u[j] and u[j + 4] give element j of all eight rows, the high halves
        // element j + 4, hence the two destinations.
        for (int j = 0; j < 4; ++j) {
            store(b + j * ldb, __builtin_shufflevector(u[j], u[j + 4], 0, 1, 2, 3, 8, 9, 10, 11));
            store(b + (j + 4) * ldb,
                  __builtin_shufflevector(u[j], u[j + 4], 4, 5, 6, 7, 12, 13, 14, 15));
        }
    }
};

// `count` lane values of type L from the buffer, 64-byte aligned; null when
// the buffer is too small.
template <class L, class T>
L* lanes_in(T* buffer, ptrdiff_t reals, ptrdiff_t count) {
    const auto start = reinterpret_cast<std::uintptr_t>(buffer);
    // Rounds the address up to a multiple of 64. An address of 1000 becomes 1024, so skip is 24
    // bytes, or 3 doubles.
    const auto aligned = (start + 63) & ~std::uintptr_t{63};
    const ptrdiff_t skip =
        static_cast<ptrdiff_t>(aligned - start) / static_cast<ptrdiff_t>(sizeof(T));
    // The scalars lost to alignment count against the capacity, so a buffer of exactly the right
    // size may still be refused when it starts unaligned.
    if (reals - skip < count * static_cast<ptrdiff_t>(sizeof(L) / sizeof(T))) return nullptr;
    return reinterpret_cast<L*>(buffer + skip);
}

// Element x of rows 0 .. W-1 (row j at row + j*ld) into lane j of lanes[x],
// for x < count; and back.
template <class T>
void rows_to_lanes(ptrdiff_t count, const T* row, ptrdiff_t ld, Lanes<T>* lanes) {
    constexpr ptrdiff_t W = Lanes<T>::W;
    T* out = reinterpret_cast<T*>(lanes);
    ptrdiff_t x = 0;
    // Lanes are W scalars side by side, so out + W * x is where lanes[x] begins and the stride on
    // that side is W. With W = 4 and count = 10, blocks start at x = 0 and 4, leaving 8 and 9 to
    // the scalar loop.
    for (; x + W <= count; x += W) Shuffles<T>::transpose(row + x, ld, out + W * x, W);
    for (; x < count; ++x)
        for (ptrdiff_t j = 0; j < W; ++j) lanes[x].v[j] = row[x + j * ld];
}

template <class T>
void lanes_to_rows(ptrdiff_t count, const Lanes<T>* lanes, T* row, ptrdiff_t ld) {
    constexpr ptrdiff_t W = Lanes<T>::W;
    const T* in = reinterpret_cast<const T*>(lanes);
    ptrdiff_t x = 0;
    for (; x + W <= count; x += W) Shuffles<T>::transpose(in + W * x, W, row + x, ld);
    // The leftover elements go singly because a full block would write past the first count
    // elements of each row.
    for (; x < count; ++x)
        for (ptrdiff_t j = 0; j < W; ++j) row[x + j * ld] = lanes[x].v[j];
}

// The complex transforms of the columns that the lanes do not take.
template <class T>
void transposed_columns(int job, ptrdiff_t n, ptrdiff_t count, T* first, ptrdiff_t ld,
                        const T* table, T* buffer, ptrdiff_t reals) {
    if (count <= 0) return;
    // One column's worth of buffer, 2n scalars, is set aside as kernel scratch and the rest holds
    // columns. For n = 64 and reals = 1280 that leaves room for 9 columns. The lower bound of 1
    // keeps the loop advancing.
    const ptrdiff_t room = std::max<ptrdiff_t>(1, (reals - 2 * n) / (2 * n));
    const ptrdiff_t step = std::min(cached_columns<T>(n), room);
    for (ptrdiff_t k = 0; k < count; k += step) {
        const ptrdiff_t b = std::min(step, count - k);
        // After this each column is a contiguous run of 2n scalars, the form complex_multi
        // transforms without copying. The second transposition swaps the two sizes to put the
        // block back.
        transpose_pairs<T>(b, n, first + 2 * k, ld, buffer, 2 * n);
        complex_multi<T>(job, n, b, buffer, 1, n, table, buffer + 2 * b * n);
        transpose_pairs<T>(n, b, buffer, 2 * n, first + 2 * k, ld);
    }
}

}  // namespace

template <class T, bool Unpacked>
void real_row_pass(int job, int n, ptrdiff_t m, T* data, ptrdiff_t ld, const T* coeff, T* buffer,
                   ptrdiff_t reals) {
    using L = Lanes<T>;
    constexpr ptrdiff_t W = L::W;
    // Scalars in n/2 + 1 complex values: 10 for n = 8 and 8 for n = 7.
    const ptrdiff_t len = 2 * (n / 2) + 2;
    const ptrdiff_t row = Unpacked ? len : n;
    // A group is read and written back as W whole rows, so overlapping rows (ld below the row
    // length) must take the fallback. Half of the 2 * len lanes is input, the other half the
    // kernel's second array.
    L* lanes = m >= W && ld >= row ? lanes_in<L>(buffer, reals, 2 * len) : nullptr;
    ptrdiff_t j = 0;
    if (lanes != nullptr && fft::kernels::real::lanes_take(n, coeff)) {
        namespace r = fft::kernels::real;
        const bool forward = job == -1;
        // Only the unpacked spectrum is longer than n. For n = 8, forward reads 8 and writes 10
        // scalars, backward reads 10 and writes 8; packed rows use 8 both ways.
        const ptrdiff_t in = forward || !Unpacked ? n : len;
        const ptrdiff_t out = forward && Unpacked ? len : n;
        for (; j + W <= m; j += W) {
            T* group = data + j * ld;
            rows_to_lanes<T>(in, group, ld, lanes);
            // The kernel returns the place of its result, so the copy back must read from that
            // pointer and not assume it is lanes.
            const L* result = forward
                                  ? r::forward_lanes<T, Unpacked>(n, lanes, lanes + len, coeff)
                                  : r::backward_lanes<T, Unpacked>(n, lanes, lanes + len, coeff);
            lanes_to_rows<T>(out, result, group, ld);
        }
    }
    // Takes the m - j remaining rows, which is all of them when no lanes were used.
    fft::detail::real_rows<T, Unpacked>(job, n, m - j, data + j * ld, ld, coeff, buffer);
}

template <class T>
void complex_column_pass(int job, ptrdiff_t n, ptrdiff_t count, T* first, ptrdiff_t ld,
                         const T* table, T* buffer, ptrdiff_t reals) {
    using S = Split<T>;
    constexpr ptrdiff_t W = S::W;
    // ld counts scalars and a column is a pair, so 2 * count is the width of one row of the block.
    // The 2 * n elements are split between the transformed columns and the second array passed at
    // lanes + n.
    S* lanes = count >= W && ld >= 2 * count ? lanes_in<S>(buffer, reals, 2 * n) : nullptr;
    ptrdiff_t k = 0;
    if (lanes != nullptr && fft::kernels::complex_lanes_take(n, table)) {
        for (; k + W <= count; k += W) {
            T* block = first + 2 * k;
            // The direction is a template argument of the kernel, so the runtime job is turned
            // into a constant here; any job but -1 runs backward.
            if (job == -1) {
                fft::kernels::complex_lanes<T, -1>(n, block, ld, lanes, lanes + n, table);
            } else {
                fft::kernels::complex_lanes<T, +1>(n, block, ld, lanes, lanes + n, table);
            }
        }
    }
    transposed_columns<T>(job, n, count - k, first + 2 * k, ld, table, buffer, reals);
}

#define FFT_LANE_PASSES(T)                                                                       \
    template void real_row_pass<T, false>(int, int, ptrdiff_t, T*, ptrdiff_t, const T*, T*,      \
                                          ptrdiff_t);                                            \
    template void real_row_pass<T, true>(int, int, ptrdiff_t, T*, ptrdiff_t, const T*, T*,       \
                                         ptrdiff_t);                                             \
    template void complex_column_pass<T>(int, ptrdiff_t, ptrdiff_t, T*, ptrdiff_t, const T*, T*, \
                                         ptrdiff_t);
// The templates are defined in this source file, so the scalar types listed here are the ones
// other sources can link against.
FFT_LANE_PASSES(float)
FFT_LANE_PASSES(double)
#undef FFT_LANE_PASSES

}  // namespace fft::multidim
