// Lanes of independent transforms: Lanes<T> holds one scalar of each of W
// transforms of the same length side by side (rows of a plane, columns of a
// block), Split<T> one complex value of each, real parts apart from
// imaginary parts. Every lane is computed with exactly the scalar IEEE
// operation, so a transform run in lanes gives in each lane the bits of the
// same transform run alone, and the kernels' formulas serve both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fft::kernels {

// 32 bytes of scalars; arrays of lanes are 32-byte aligned.
template <class T>
struct LaneVector;
// split: W complex values at p (interleaved) into real and imaginary lanes,
// in an order of the shuffles' choosing; join puts them back.
template <>
struct LaneVector<float> {
    typedef float V __attribute__((vector_size(32)));
    typedef std::int32_t I __attribute__((vector_size(32)));
    static V splat(float s) { return V{s, s, s, s, s, s, s, s}; }
    static void split(const float* p, V& re, V& im) {
        V x, y;
        std::memcpy(&x, p, sizeof x);
        std::memcpy(&y, p + 8, sizeof y);
        re = __builtin_shufflevector(x, y, 0, 2, 8, 10, 4, 6, 12, 14);
        im = __builtin_shufflevector(x, y, 1, 3, 9, 11, 5, 7, 13, 15);
    }
    static void join(V re, V im, float* p) {
        const V x = __builtin_shufflevector(re, im, 0, 8, 1, 9, 4, 12, 5, 13);
        const V y = __builtin_shufflevector(re, im, 2, 10, 3, 11, 6, 14, 7, 15);
        std::memcpy(p, &x, sizeof x);
        std::memcpy(p + 8, &y, sizeof y);
    }
};
template <>
struct LaneVector<double> {
    typedef double V __attribute__((vector_size(32)));
    typedef std::int64_t I __attribute__((vector_size(32)));
    static V splat(double s) { return V{s, s, s, s}; }
    static void split(const double* p, V& re, V& im) {
        V x, y;
        std::memcpy(&x, p, sizeof x);
        std::memcpy(&y, p + 4, sizeof y);
        re = __builtin_shufflevector(x, y, 0, 4, 2, 6);
        im = __builtin_shufflevector(x, y, 1, 5, 3, 7);
    }
    static void join(V re, V im, double* p) {
        const V x = __builtin_shufflevector(re, im, 0, 4, 2, 6);
        const V y = __builtin_shufflevector(re, im, 1, 5, 3, 7);
        std::memcpy(p, &x, sizeof x);
        std::memcpy(p + 4, &y, sizeof y);
    }
};

template <class T>
struct Lanes {
    using Scalar = Lanes;
    using Base = T;
    using V = typename LaneVector<T>::V;
    static constexpr int W = 32 / sizeof(T);
    V v;

    Lanes() = default;
    // Every lane s: constants and twiddles shared by the lanes.
    Lanes(T s) : v(LaneVector<T>::splat(s)) {}
    static Lanes of(V x) {
        Lanes r;
        r.v = x;
        return r;
    }
    friend Lanes operator+(Lanes a, Lanes b) { return of(a.v + b.v); }
    friend Lanes operator-(Lanes a, Lanes b) { return of(a.v - b.v); }
    friend Lanes operator*(Lanes a, Lanes b) { return of(a.v * b.v); }
};

template <class T>
inline constexpr bool is_lanes = false;
template <class T>
inline constexpr bool is_lanes<Lanes<T>> = true;

// The scalar type of the tables a transform of T reads: T itself, or the
// scalar of the lanes.
template <class T>
struct BaseScalar {
    using type = T;
};
template <class T>
struct BaseScalar<Lanes<T>> {
    using type = T;
};
template <class T>
using Base = typename BaseScalar<T>::type;

// One complex value of each of W transforms; the operations of Cplx<T>
// (simd.hpp), lane by lane.
template <class T>
struct Split {
    using Scalar = T;
    using L = Lanes<T>;
    static constexpr int W = L::W;
    L re, im;

    // Member by member: a copy of the whole struct may go through the
    // stack in pieces.
    static Split load(const Split* p) { return {L::of(p->re.v), L::of(p->im.v)}; }
    void store(Split* p) const {
        p->re.v = re.v;
        p->im.v = im.v;
    }
    static Split broadcast(const T* p) { return {L(p[0]), L(p[1])}; }
    // W complex values, interleaved at p (any alignment).
    static Split gather(const T* p) {
        Split r;
        LaneVector<T>::split(p, r.re.v, r.im.v);
        return r;
    }
    void scatter(T* p) const { LaneVector<T>::join(re.v, im.v, p); }
    friend Split operator+(Split a, Split b) { return {a.re + b.re, a.im + b.im}; }
    friend Split operator-(Split a, Split b) { return {a.re - b.re, a.im - b.im}; }
    friend Split operator*(T c, Split a) { return {L(c) * a.re, L(c) * a.im}; }
    static Split add_ib(Split a, Split b) { return {a.re - b.im, a.im + b.re}; }
    static Split sub_ib(Split a, Split b) { return {a.re + b.im, a.im - b.re}; }
    static Split pick_im_re(Split a, Split b) { return {a.im, b.re}; }
    template <int S>
    static Split twiddle(Split d, Split w) {
        if constexpr (S > 0) {
            return {w.re * d.re - w.im * d.im, w.re * d.im + w.im * d.re};
        } else {
            return {w.re * d.re + w.im * d.im, w.re * d.im - w.im * d.re};
        }
    }
};

}  // namespace fft::kernels
