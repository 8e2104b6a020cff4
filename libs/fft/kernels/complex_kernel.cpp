// The complex mixed-radix (Stockham) kernel: radix-2, -3, -4 and -5 passes,
// the general odd-radix pass and the stage loop, written once for float and
// double and both directions. Each output is formed by the butterfly
// formulas in their given order; loops over independent values run packed.
#include <cstring>

#include "complex_butterfly.hpp"
#include "complex_kernel.hpp"
#include "fftk.h"
#include "simd.hpp"

namespace fft::kernels {
namespace {

using std::ptrdiff_t;

// Twiddle row j of a pass, for j = 1 .. P-1.
template <class T, int P>
struct Rows {
    // w[j - 1] is row j, because row 0 needs no twiddles. The conditional size keeps the array
    // from having zero length for P = 1.
    const T* w[P > 1 ? P - 1 : 1];
};

// One step of a pass at run position i of group k, packed or single; wv
// holds the twiddles of position i for rows 1 .. P-1.
template <int S, int P, class V, bool Twiddle>
inline __attribute__((always_inline)) void pass_step(ptrdiff_t ido, ptrdiff_t l1, ptrdiff_t i,
                                                     ptrdiff_t k,
                                                     const typename V::Scalar* __restrict cc,
                                                     typename V::Scalar* __restrict ch,
                                                     const V* wv) {
    V a[P];
    V y[P];
#pragma GCC unroll 8
    // Reads cc(i, m, k) and writes ch(i, k, j), the Stockham reordering that makes a final
    // permutation unnecessary. Indices count complex values, and the factor 2 turns them into
    // scalars. With ido = 2, l1 = 3, P = 4, i = 1 and k = 1, input m = 2 is at 1 + 2 * (2 + 4) =
    // 13 and output j = 2 at 1 + 2 * (1 + 3 * 2) = 15.
    for (int m = 0; m < P; ++m) a[m] = V::load(cc + 2 * (i + ido * (m + P * k)));
    butterfly<S, P>(a, y);
    y[0].store(ch + 2 * (i + ido * k));
#pragma GCC unroll 8
    for (int j = 1; j < P; ++j) {
        V out = y[j];
        // wv is null when Twiddle is false, so it may be touched only inside this branch.
        if constexpr (Twiddle) out = V::template twiddle<S>(y[j], wv[j - 1]);
        out.store(ch + 2 * (i + ido * (k + l1 * j)));
    }
}

template <int P, class V>
inline __attribute__((always_inline)) void load_twiddles(const Rows<typename V::Scalar, P>& rows,
                                                         ptrdiff_t i, V* wv) {
#pragma GCC unroll 8
    for (int j = 1; j < P; ++j) wv[j - 1] = V::load(rows.w[j - 1] + 2 * i);
}

}  // namespace

namespace {

// The loops of a radix-P pass; inlined into the run-time pass and into the
// fixed-length transforms, where constant sizes let them unroll.
template <class T, int S, int P>
inline __attribute__((always_inline)) void pass_loops(ptrdiff_t ido, ptrdiff_t l1,
                                                      const T* __restrict cc, T* __restrict ch,
                                                      const T* const* w) {
    using V = Pack<T>;
    using C = Cplx<T>;
    constexpr int W = V::W;
    if (ido == 1) {
        // Butterflies only; groups k side by side in a pack.
        const ptrdiff_t packed = l1 - l1 % W;
        for (ptrdiff_t k = 0; k < packed; k += W) {
            V a[P];
            V y[P];
#pragma GCC unroll 8
            // With runs of one value, member m of neighbouring groups lies P complex values apart,
            // hence the stride of 2 * P scalars. The outputs of neighbouring groups are adjacent
            // and need only a plain store.
            for (int m = 0; m < P; ++m) a[m] = V::gather(cc + 2 * (m + P * k), 2 * P);
            butterfly<S, P>(a, y);
#pragma GCC unroll 8
            for (int j = 0; j < P; ++j) y[j].store(ch + 2 * (k + l1 * j));
        }
        // The l1 % W groups that do not fill a pack run singly with the same butterfly.
        for (ptrdiff_t k = packed; k < l1; ++k)
            pass_step<S, P, C, false>(1, l1, 0, k, cc, ch, nullptr);
        return;
    }
    Rows<T, P> rows;
#pragma GCC unroll 8
    for (int j = 1; j < P; ++j) rows.w[j - 1] = w[j - 1];
    const ptrdiff_t packed = ido - ido % W;
    // Both loop orders give the same values, because each step reads and writes elements of its
    // own. This one avoids reloading the twiddles for every group. When ido < W, packed is 0 and
    // all positions run singly.
    if (ido < 4 * W && l1 > 1) {
        // Short runs, many groups: position outer, its twiddles loaded once.
        for (ptrdiff_t i = 0; i < packed; i += W) {
            V wv[P - 1];
            load_twiddles<P>(rows, i, wv);
            for (ptrdiff_t k = 0; k < l1; ++k) pass_step<S, P, V, true>(ido, l1, i, k, cc, ch, wv);
        }
        for (ptrdiff_t i = packed; i < ido; ++i) {
            C wv[P - 1];
            load_twiddles<P>(rows, i, wv);
            for (ptrdiff_t k = 0; k < l1; ++k) pass_step<S, P, C, true>(ido, l1, i, k, cc, ch, wv);
        }
        return;
    }
    // Long runs, or a single group: each group is finished before the next, and its twiddles are
    // read in step with the data.
    for (ptrdiff_t k = 0; k < l1; ++k) {
        for (ptrdiff_t i = 0; i < packed; i += W) {
            V wv[P - 1];
            load_twiddles<P>(rows, i, wv);
            pass_step<S, P, V, true>(ido, l1, i, k, cc, ch, wv);
        }
        for (ptrdiff_t i = packed; i < ido; ++i) {
            C wv[P - 1];
            load_twiddles<P>(rows, i, wv);
            pass_step<S, P, C, true>(ido, l1, i, k, cc, ch, wv);
        }
    }
}

// Stage sizes of a length whose factors are all 2, 3, 4 or 5, in the order
// of the factor table (3s, 4s, 2, 5s; a 2 moved to the front).
struct FixedPlan {
    int nf = 0;
    int p[16] = {};
    int ido[16] = {};
    int l1[16] = {};
    int t[16] = {};  // first twiddle slot
};

// For n = 24 the divisors give 3, 4, 2, and moving the 2 makes it 2, 3, 4. Then l1 = 1, 2, 6, ido
// = 12, 4, 1 and t = 0, 12, 20. The order must match the one the twiddle table was filled in,
// because the fixed-length code applies t to that table without reading its factor list.
constexpr FixedPlan fixed_plan(int n) {
    FixedPlan plan;
    int r = n;
    constexpr int divisors[4] = {3, 4, 2, 5};
    for (int d : divisors) {
        while (r % d == 0) {
            plan.p[plan.nf++] = d;
            r /= d;
            // The 4s are divided out first, so at most one 2 turns up; the earlier factors shift
            // up by one to make room.
            if (d == 2 && plan.nf != 1) {
                for (int i = plan.nf - 1; i > 0; --i) plan.p[i] = plan.p[i - 1];
                plan.p[0] = 2;
            }
        }
    }
    int l1 = 1, t = 0;
    for (int f = 0; f < plan.nf; ++f) {
        plan.l1[f] = l1;
        plan.ido[f] = n / (l1 * plan.p[f]);
        plan.t[f] = t;
        // A stage owns p - 1 rows of ido twiddles, one row for each output except the first.
        t += (plan.p[f] - 1) * plan.ido[f];
        l1 *= plan.p[f];
    }
    return plan;
}

// Recursion over the stage index F, with src and dst trading places at each level. An odd number
// of stages ends in the work array and needs the final copy: 24 = 2 * 3 * 4 does, 6 = 2 * 3 does
// not.
template <class T, int S, int N, int F>
inline __attribute__((always_inline)) void fixed_stages(T* src, T* dst, T* data, const T* wa) {
    constexpr FixedPlan plan = fixed_plan(N);
    if constexpr (F == plan.nf) {
        if (src != data) std::memcpy(data, src, sizeof(T) * 2 * N);
    } else {
        constexpr int P = plan.p[F];
        constexpr int IDO = plan.ido[F];
        const T* stage = wa + 2 * plan.t[F];
        // Four rows serve radix 5; pass_loops reads just the first P - 1 of them.
        const T* rows[4] = {stage, stage + 2 * IDO, stage + 4 * IDO, stage + 6 * IDO};
        pass_loops<T, S, P>(IDO, plan.l1[F], src, dst, rows);
        fixed_stages<T, S, N, F + 1>(dst, src, data, wa);
    }
}

// The whole transform of a fixed small length, sizes known at compile time.
template <class T, int S, int N>
void fixed_transform(T* data, T* work, const T* wa) {
    fixed_stages<T, S, N, 0>(data, work, data, wa);
}

// Smooth lengths up to 64 with their own fixed-length code.
// clang-format off
#define FFT_FIXED_LENGTHS(X)                                                         \
    X(2) X(3) X(4) X(5) X(6) X(8) X(9) X(10) X(12) X(15) X(16) X(18) X(20) X(24)    \
    X(25) X(27) X(30) X(32) X(36) X(40) X(45) X(48) X(50) X(54) X(60) X(64)
// clang-format on

template <class T, int S>
inline bool run_fixed(ptrdiff_t n, T* data, T* work, const T* wa) {
    // Each case instantiates its own transform. A length outside the list, such as 7 or 14,
    // returns false with data untouched, and the caller takes the general driver.
    switch (n) {
#define FFT_FIXED_CASE(N)                         \
    case N:                                       \
        fixed_transform<T, S, N>(data, work, wa); \
        return true;
        FFT_FIXED_LENGTHS(FFT_FIXED_CASE)
#undef FFT_FIXED_CASE
        default:
            return false;
    }
}

}  // namespace

template <class T, int S, int P>
void complex_pass(ptrdiff_t ido, ptrdiff_t l1, const T* cc, T* ch, const T* const* w) {
    pass_loops<T, S, P>(ido, l1, cc, ch, w);
}

namespace {

// dst[x] = f(x) over `count` complex values, packed then single.
template <class T, class F>
inline __attribute__((always_inline)) void for_values(ptrdiff_t count, F&& f) {
    using V = Pack<T>;
    // f is called with both the packed and the single type, so it must be a template on V. Its
    // argument counts complex values, so callers scale it by 2.
    const ptrdiff_t packed = count - count % V::W;
    for (ptrdiff_t x = 0; x < packed; x += V::W) f.template operator()<V>(x);
    for (ptrdiff_t x = packed; x < count; ++x) f.template operator()<Cplx<T>>(x);
}

}  // namespace

// Pairs input j with input p - j, so that real weights on sums and differences replace full
// complex products; p = 7 gives q = 3 pairs: (1,6), (2,5), (3,4). Both c and h are overwritten, so
// they must not overlap and the input is lost whichever one ends up with the result.
template <class T, int S>
bool complex_pass_odd(ptrdiff_t ido, ptrdiff_t p, ptrdiff_t l1, T* c, T* h, const T* wa) {
    const ptrdiff_t q = (p - 1) / 2;
    const ptrdiff_t col = ido * l1;  // complex values per column
    // Column j of the output view starts at complex index j * col.
    auto column = [col](T* base, ptrdiff_t j) { return base + 2 * j * col; };

    // 1. Sums and differences of mirrored inputs, into h.
    for (ptrdiff_t k = 0; k < l1; ++k) {
        // Input groups hold p consecutive runs of ido values, whereas in h the runs of one j form
        // a column of col values. This step therefore also does the reordering.
        const T* a = c + 2 * ido * p * k;
        T* hk = h + 2 * ido * k;
        // Input 0 has no mirror partner and goes over unchanged.
        std::memcpy(hk, a, sizeof(T) * 2 * ido);
        for (ptrdiff_t j = 1; j <= q; ++j) {
            const T* aj = a + 2 * ido * j;
            const T* ajc = a + 2 * ido * (p - j);
            T* hj = hk + 2 * j * col;
            T* hjc = hk + 2 * (p - j) * col;
            // The sum goes to column j and the difference to column p - j, where step 2 looks for
            // them.
            for_values<T>(ido, [&]<class V>(ptrdiff_t i) {
                const V x = V::load(aj + 2 * i);
                const V y = V::load(ajc + 2 * i);
                (x + y).store(hj + 2 * i);
                (x - y).store(hjc + 2 * i);
            });
        }
    }

    // 2. Partial transforms into c, rotations from slot 0 of each row. For
    // each l and run of values the sums over j stay in registers; they are
    // formed in the order j = 1, 2, ..., q with m = l*j mod p as a running
    // index.
    auto rot_re = [&](ptrdiff_t m) { return wa[2 * (m - 1) * ido]; };
    // Rotation m sits in the first pair of row m, so m must stay within 1 .. p-1. That pair is
    // free for this use because position 0 of a run takes no twiddle in step 6.
    auto rot_im = [&](ptrdiff_t m) { return wa[2 * (m - 1) * ido + 1]; };
    for (ptrdiff_t l = 1; l <= q; ++l) {
        // Overwriting c is possible here because step 1 has already moved everything needed into
        // h. Column 0 of c is not written until step 6.
        T* cl = column(c, l);
        T* clc = column(c, p - l);
        const T* h0 = column(h, 0);
        const T* h1 = column(h, 1);
        const T* hp = column(h, p - 1);
        for_values<T>(col, [&]<class V>(ptrdiff_t x) {
            // acc gathers input 0 and the sums weighted by the real parts; acc_c gathers the
            // differences weighted by the imaginary parts.
            V acc = V::load(h0 + 2 * x) + rot_re(l) * V::load(h1 + 2 * x);
            const V r = rot_im(l) * V::load(hp + 2 * x);
            // The direction enters the partial transforms only through this sign, so one table
            // serves both directions.
            V acc_c = S > 0 ? r : V::neg(r);
            ptrdiff_t m = l;
            for (ptrdiff_t j = 2; j <= q; ++j) {
                m += l;
                // l is less than p, so one subtraction is enough. With p = 7 and l = 3, m runs 3,
                // 6, then 9 - 7 = 2. For prime p, l * j is never a multiple of p, so m never lands
                // on p itself.
                if (m > p) m -= p;
                acc = acc + rot_re(m) * V::load(h + 2 * (j * col + x));
                const V t = rot_im(m) * V::load(h + 2 * ((p - j) * col + x));
                acc_c = S > 0 ? acc_c + t : acc_c - t;
            }
            acc.store(cl + 2 * x);
            acc_c.store(clc + 2 * x);
        });
    }

    // 3. Zero frequency: h0 + h1 + ... + hq in this order.
    {
        // This must come after step 2, which reads the original column 0 for each l, and before
        // step 4, which overwrites the sums in columns 1 .. q.
        T* h0 = column(h, 0);
        for (ptrdiff_t j = 1; j <= q; ++j) {
            const T* hj = column(h, j);
            for_values<T>(col, [&]<class V>(ptrdiff_t x) {
                (V::load(h0 + 2 * x) + V::load(hj + 2 * x)).store(h0 + 2 * x);
            });
        }
    }

    // 4. Recombination into h.
    for (ptrdiff_t j = 1; j <= q; ++j) {
        const T* cj = column(c, j);
        const T* cjc = column(c, p - j);
        T* hj = column(h, j);
        T* hjc = column(h, p - j);
        // b already carries the sign of the direction, so outputs j and p - j are a plus and minus
        // i times b in both cases.
        for_values<T>(col, [&]<class V>(ptrdiff_t x) {
            const V a = V::load(cj + 2 * x);
            const V b = V::load(cjc + 2 * x);
            V::add_ib(a, b).store(hj + 2 * x);
            V::sub_ib(a, b).store(hjc + 2 * x);
        });
    }

    // Without twiddles the result stays in h, and true tells the driver to swap buffers. Otherwise
    // step 6 moves it back to c and the buffers keep their roles.
    if (ido == 1) return true;

    // 6. Twiddles into c; position 0 of every run is copied unrotated.
    std::memcpy(c, h, sizeof(T) * 2 * col);
    for (ptrdiff_t j = 1; j < p; ++j) {
        const T* w = wa + 2 * (j - 1) * ido;
        for (ptrdiff_t k = 0; k < l1; ++k) {
            const T* src = h + 2 * (ido * k + j * col);
            T* dst = c + 2 * (ido * k + j * col);
            // The table's pair for this position is the rotation used in step 2, so multiplying by
            // it would corrupt the value.
            dst[0] = src[0];
            dst[1] = src[1];
            const ptrdiff_t rest = ido - 1;
            for_values<T>(rest, [&]<class V>(ptrdiff_t x) {
                // x counts from the second position of the run, since the first is already copied.
                const ptrdiff_t i = x + 1;
                V::template twiddle<S>(V::load(src + 2 * i), V::load(w + 2 * i)).store(dst + 2 * i);
            });
        }
    }
    return false;
}

template <class T, int S>
void complex_driver(ptrdiff_t n, T* c, T* ch, const T* wa, const void* factors) {
    // The factor table stores n in 32 bits and its factors are at least 2, so 64 entries cannot
    // run out.
    ptrdiff_t radix[64];
    ptrdiff_t ido_of[64];
    const int nf = stage_shapes(factors, radix, ido_of);
    // Tells which buffer holds the current values. Passes of radix 2 to 5 always move them across;
    // the odd pass does so only when it returns true.
    bool in_work = false;
    ptrdiff_t l1 = 1;
    ptrdiff_t t = 0;  // first twiddle slot of the stage
    for (int f = 0; f < nf; ++f) {
        const ptrdiff_t p = radix[f];
        const ptrdiff_t ido = ido_of[f];
        T* src = in_work ? ch : c;
        T* dst = in_work ? c : ch;
        const T* stage = wa + 2 * t;
        const T* rows[4] = {stage, stage + 2 * ido, stage + 4 * ido, stage + 6 * ido};
        switch (p) {
            case 2:
                complex_pass<T, S, 2>(ido, l1, src, dst, rows);
                in_work = !in_work;
                break;
            case 3:
                complex_pass<T, S, 3>(ido, l1, src, dst, rows);
                in_work = !in_work;
                break;
            case 4:
                complex_pass<T, S, 4>(ido, l1, src, dst, rows);
                in_work = !in_work;
                break;
            case 5:
                complex_pass<T, S, 5>(ido, l1, src, dst, rows);
                in_work = !in_work;
                break;
            default:
                // With factors 7 then 11, the first pass has ido = 11 and returns its result to
                // src, while the second has ido = 1 and leaves it in the work array, so the final
                // copy runs.
                if (complex_pass_odd<T, S>(ido, p, l1, src, dst, stage)) in_work = !in_work;
                break;
        }
        l1 *= p;
        // The steps add up to n - 1 slots over all stages; for 2, 3, 4 they are 12 + 8 + 3 = 23.
        t += (p - 1) * ido;
    }
    // The caller expects the result in c whatever the number of swaps.
    if (in_work) std::memcpy(c, ch, sizeof(T) * 2 * n);
}

template <class T, int S>
void complex_transform(ptrdiff_t n, T* data, const T* coeff, T* work) {
    // Length 1 is its own transform, and its coefficient segment is never written, so it must not
    // be read.
    if (n <= 1) return;
    // Fixed lengths skip the factor table and take stage sizes from fixed_plan, but run the same
    // pass loops on the same twiddles.
    if (n <= 64 && run_fixed<T, S>(n, data, work, coeff)) return;
    // The factor table follows the n twiddle pairs, at scalar 2n.
    complex_driver<T, S>(n, data, work, coeff, coeff + 2 * n);
}

#define FFT_INSTANTIATE(T, S)                                                                 \
    template void complex_transform<T, S>(ptrdiff_t, T*, const T*, T*);                       \
    template void complex_driver<T, S>(ptrdiff_t, T*, T*, const T*, const void*);             \
    template void complex_pass<T, S, 2>(ptrdiff_t, ptrdiff_t, const T*, T*, const T* const*); \
    template void complex_pass<T, S, 3>(ptrdiff_t, ptrdiff_t, const T*, T*, const T* const*); \
    template void complex_pass<T, S, 4>(ptrdiff_t, ptrdiff_t, const T*, T*, const T* const*); \
    template void complex_pass<T, S, 5>(ptrdiff_t, ptrdiff_t, const T*, T*, const T* const*); \
    template bool complex_pass_odd<T, S>(ptrdiff_t, ptrdiff_t, ptrdiff_t, T*, T*, const T*);

// The templates are defined in this source file, so other translation units can link only to the
// combinations listed here.
FFT_INSTANTIATE(float, -1)
FFT_INSTANTIATE(float, +1)
FFT_INSTANTIATE(double, -1)
FFT_INSTANTIATE(double, +1)

}  // namespace fft::kernels

using namespace fft::kernels;

extern "C" {

// Neither direction scales, so forward followed by backward returns n times the input.
void fftk_c32_forward(const int* n, float* data, const float* coeff, float* work) {
    complex_transform<float, -1>(*n, data, coeff, work);
}

void fftk_c32_backward(const int* n, float* data, const float* coeff, float* work) {
    complex_transform<float, +1>(*n, data, coeff, work);
}

void fftk_z64_forward(const int* n, double* data, const double* coeff, double* work) {
    complex_transform<double, -1>(*n, data, coeff, work);
}

void fftk_z64_backward(const int* n, double* data, const double* coeff, double* work) {
    complex_transform<double, +1>(*n, data, coeff, work);
}

// Goes straight to the stage loop, with twiddles and factor table passed separately; even short
// lengths run by their factor table here.
void fftk_z64_forward_driver(const int* n, double* c, double* ch, const double* wa,
                             const int* factors) {
    complex_driver<double, -1>(*n, c, ch, wa, factors);
}

// ido counts scalars in these pass entry points, two per complex value, and is halved for the
// kernel.
void fftk_z64_forward_pass2(const int* ido, const int* l1, const double* cc, double* ch,
                            const double* wa1) {
    const double* rows[1] = {wa1};
    complex_pass<double, -1, 2>(*ido / 2, *l1, cc, ch, rows);
}

void fftk_z64_forward_pass3(const int* ido, const int* l1, const double* cc, double* ch,
                            const double* wa1, const double* wa2) {
    const double* rows[2] = {wa1, wa2};
    complex_pass<double, -1, 3>(*ido / 2, *l1, cc, ch, rows);
}

void fftk_z64_forward_pass4(const int* ido, const int* l1, const double* cc, double* ch,
                            const double* wa1, const double* wa2, const double* wa3) {
    const double* rows[3] = {wa1, wa2, wa3};
    complex_pass<double, -1, 4>(*ido / 2, *l1, cc, ch, rows);
}

void fftk_z64_forward_pass5(const int* ido, const int* l1, const double* cc, double* ch,
                            const double* wa1, const double* wa2, const double* wa3,
                            const double* wa4) {
    const double* rows[4] = {wa1, wa2, wa3, wa4};
    complex_pass<double, -1, 5>(*ido / 2, *l1, cc, ch, rows);
}

// *nac is output only: 1 when the result lies in ch, 0 when it is back in cc. It is 1 exactly when
// a run holds one complex value, that is when *ido / 2 is 1.
void fftk_z64_forward_passg(int* nac, const int* ido, const int* ip, const int* l1,
                            const int* /*idl1*/, double* cc, double* /*c1*/, double* /*c2*/,
                            double* ch, double* /*ch2*/, const double* wa) {
    *nac = complex_pass_odd<double, -1>(*ido / 2, *ip, *l1, cc, ch, wa) ? 1 : 0;
}
}
