// Complex SIMD packs for the kernels: W complex values per pack, each lane
// computed with exactly the IEEE operations of the scalar formulas (no fused
// multiply-add, negation by sign flips), so packed and scalar code give the
// same bits. Cplx<T> is the one-value form used for tails.
//
// Vocabulary of the kernels: cc/ch source and destination of a pass, ido the
// complex values per run, l1 the product of the earlier radices, w the
// twiddle rows, t/c intermediate sums, y the butterfly outputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// GCC's object-size analysis misreads the packed loads and stores of the
// inlined fixed-size loops once the address sanitizer instruments them; the
// sanitizer checks these accesses at run time instead.
#if defined(__SANITIZE_ADDRESS__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif

namespace fft::kernels {

template <class T>
struct Cplx {
    using Scalar = T;
    static constexpr int W = 1;
    T re, im;

    static Cplx load(const T* p) { return {p[0], p[1]}; }
    static Cplx gather(const T* p, std::ptrdiff_t) { return {p[0], p[1]}; }
    void store(T* p) const {
        p[0] = re;
        p[1] = im;
    }
    friend Cplx operator+(Cplx a, Cplx b) { return {a.re + b.re, a.im + b.im}; }
    friend Cplx operator-(Cplx a, Cplx b) { return {a.re - b.re, a.im - b.im}; }
    friend Cplx operator*(T c, Cplx a) { return {c * a.re, c * a.im}; }
    static Cplx neg(Cplx a) { return {-a.re, -a.im}; }
    // (a.re - b.im, a.im + b.re), i.e. a + i*b.
    static Cplx add_ib(Cplx a, Cplx b) { return {a.re - b.im, a.im + b.re}; }
    // (a.re + b.im, a.im - b.re), i.e. a - i*b.
    static Cplx sub_ib(Cplx a, Cplx b) { return {a.re + b.im, a.im - b.re}; }
    // (a.im, b.re) per value.
    static Cplx pick_im_re(Cplx a, Cplx b) { return {a.im, b.re}; }
    // d times w (S = +1) or times conj(w) (S = -1).
    template <int S>
    static Cplx twiddle(Cplx d, Cplx w) {
        if constexpr (S > 0) {
            return {w.re * d.re - w.im * d.im, w.re * d.im + w.im * d.re};
        } else {
            return {w.re * d.re + w.im * d.im, w.re * d.im - w.im * d.re};
        }
    }
};

// Packs of 32 bytes: two complex doubles or four complex floats.
template <class T>
struct Pack;

template <>
struct Pack<double> {
    using Scalar = double;
    static constexpr int W = 2;
    typedef double V __attribute__((vector_size(32)));
    typedef std::int64_t I __attribute__((vector_size(32)));
    V x;

    static Pack load(const double* p) {
        Pack r;
        std::memcpy(&r.x, p, sizeof(V));
        return r;
    }
    // Values at p and p + stride (stride in scalars).
    static Pack gather(const double* p, std::ptrdiff_t stride) {
        return {V{p[0], p[1], p[stride], p[stride + 1]}};
    }
    void store(double* p) const { std::memcpy(p, &x, sizeof(V)); }
    static constexpr I even_sign = {INT64_MIN, 0, INT64_MIN, 0};
    static constexpr I odd_sign = {0, INT64_MIN, 0, INT64_MIN};
    friend Pack operator+(Pack a, Pack b) { return {a.x + b.x}; }
    friend Pack operator-(Pack a, Pack b) { return {a.x - b.x}; }
    friend Pack operator*(double c, Pack a) { return {c * a.x}; }
    static Pack neg(Pack a) { return {V(I(a.x) ^ (even_sign | odd_sign))}; }
    static V swap(V v) { return __builtin_shufflevector(v, v, 1, 0, 3, 2); }
    static Pack add_ib(Pack a, Pack b) { return {a.x + V(I(swap(b.x)) ^ even_sign)}; }
    static Pack sub_ib(Pack a, Pack b) { return {a.x + V(I(swap(b.x)) ^ odd_sign)}; }
    static Pack pick_im_re(Pack a, Pack b) {
        return {__builtin_shufflevector(a.x, b.x, 1, 4, 3, 6)};
    }
    template <int S>
    static Pack twiddle(Pack d, Pack w) {
        const V wr = __builtin_shufflevector(w.x, w.x, 0, 0, 2, 2);
        const V wi = __builtin_shufflevector(w.x, w.x, 1, 1, 3, 3);
        const V p1 = wr * d.x;
        const V p2 = wi * swap(d.x);
        if constexpr (S > 0) {
            return {p1 + V(I(p2) ^ even_sign)};
        } else {
            return {p1 + V(I(p2) ^ odd_sign)};
        }
    }
};

template <>
struct Pack<float> {
    using Scalar = float;
    static constexpr int W = 4;
    typedef float V __attribute__((vector_size(32)));
    typedef std::int32_t I __attribute__((vector_size(32)));
    V x;

    static Pack load(const float* p) {
        Pack r;
        std::memcpy(&r.x, p, sizeof(V));
        return r;
    }
    static Pack gather(const float* p, std::ptrdiff_t stride) {
        return {V{p[0], p[1], p[stride], p[stride + 1], p[2 * stride], p[2 * stride + 1],
                  p[3 * stride], p[3 * stride + 1]}};
    }
    void store(float* p) const { std::memcpy(p, &x, sizeof(V)); }
    static constexpr I even_sign = {INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0};
    static constexpr I odd_sign = {0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN};
    friend Pack operator+(Pack a, Pack b) { return {a.x + b.x}; }
    friend Pack operator-(Pack a, Pack b) { return {a.x - b.x}; }
    friend Pack operator*(float c, Pack a) { return {c * a.x}; }
    static Pack neg(Pack a) { return {V(I(a.x) ^ (even_sign | odd_sign))}; }
    static V swap(V v) { return __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6); }
    static Pack add_ib(Pack a, Pack b) { return {a.x + V(I(swap(b.x)) ^ even_sign)}; }
    static Pack sub_ib(Pack a, Pack b) { return {a.x + V(I(swap(b.x)) ^ odd_sign)}; }
    static Pack pick_im_re(Pack a, Pack b) {
        return {__builtin_shufflevector(a.x, b.x, 1, 8, 3, 10, 5, 12, 7, 14)};
    }
    template <int S>
    static Pack twiddle(Pack d, Pack w) {
        const V wr = __builtin_shufflevector(w.x, w.x, 0, 0, 2, 2, 4, 4, 6, 6);
        const V wi = __builtin_shufflevector(w.x, w.x, 1, 1, 3, 3, 5, 5, 7, 7);
        const V p1 = wr * d.x;
        const V p2 = wi * swap(d.x);
        if constexpr (S > 0) {
            return {p1 + V(I(p2) ^ even_sign)};
        } else {
            return {p1 + V(I(p2) ^ odd_sign)};
        }
    }
};

}  // namespace fft::kernels

#if defined(__SANITIZE_ADDRESS__)
#pragma GCC diagnostic pop
#endif
