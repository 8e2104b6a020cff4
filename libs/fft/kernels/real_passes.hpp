// The real mixed-radix passes and stage loops, written once for float and
// double and for both spectrum layouts. U selects the unpacked layout at the
// stage with l1 = 1: there the forward pass stores what the packed pass
// stores at element e >= 1 at element e + 1 (plus zeros at 1 and, for even
// n, at n + 1), and the backward pass reads element e + 1 for e >= 1. Every
// other operation is the packed one, so both layouts give the same bits.
//
// Vocabulary: cc/ch the input and output of a pass, ido the run length, l1
// the product of the factors before this one, k the run group, i the odd
// position of a (re, im) pair and ic = ido + 2 - i its mirror, wa the
// twiddle rows (cosine, sine). Two-letter names follow the pass formulas.
// The pair loops run packed, several pairs of one group per vector (the
// mirrored pairs loaded and stored in reverse order) or, for short runs, the
// same pair of several groups; the single-value steps run several groups per
// vector where one side is contiguous. Every lane is computed by exactly the
// scalar IEEE operations, without contraction, so results do not depend on
// the path taken. With T = Lanes<float> or Lanes<double> every scalar is a
// vector of several transforms' values (lanes.hpp): the passes then run
// single pairs and single groups only, and read the tables' scalars, shared
// by the lanes.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lanes.hpp"
#include "simd.hpp"

namespace fft::kernels::real {

using idx = std::ptrdiff_t;

// The primary template is declared but not defined, so instantiating a pass for a scalar type
// without its own table fails to compile.
template <class T>
struct Constants;
template <>
struct Constants<float> {
    // The irrational constants are given by bit pattern, which fixes the last bit of each one. A
    // rewrite as decimal literals or as a runtime sqrt or cos may round differently and change the
    // results.
    static constexpr float two_pi = std::bit_cast<float>(std::uint32_t{0x40C90FDB});
    static constexpr float taur = -0.5f;
    static constexpr float taui = std::bit_cast<float>(std::uint32_t{0x3F5DB3D7});   // sqrt(3)/2
    static constexpr float hsqt2 = std::bit_cast<float>(std::uint32_t{0x3F3504F3});  // sqrt(2)/2
    static constexpr float sqrt2 = std::bit_cast<float>(std::uint32_t{0x3FB504F3});
    static constexpr float tr11 = std::bit_cast<float>(std::uint32_t{0x3E9E377A});  // cos 72
    static constexpr float ti11 = std::bit_cast<float>(std::uint32_t{0x3F737871});  // sin 72
    static constexpr float tr12 = std::bit_cast<float>(std::uint32_t{0xBF4F1BBD});  // cos 144
    static constexpr float ti12 = std::bit_cast<float>(std::uint32_t{0x3F167918});  // sin 144
};
template <>
struct Constants<double> {
    static constexpr double two_pi = std::bit_cast<double>(std::uint64_t{0x401921FB54442D18});
    static constexpr double taur = -0.5;
    static constexpr double taui = std::bit_cast<double>(std::uint64_t{0x3FEBB67AE8584CAA});
    static constexpr double hsqt2 = std::bit_cast<double>(std::uint64_t{0x3FE6A09E667F3BCD});
    static constexpr double sqrt2 = std::bit_cast<double>(std::uint64_t{0x3FF6A09E667F3BCD});
    static constexpr double tr11 = std::bit_cast<double>(std::uint64_t{0x3FD3C6EF372FE950});
    static constexpr double ti11 = std::bit_cast<double>(std::uint64_t{0x3FEE6F0E134454FF});
    static constexpr double tr12 = std::bit_cast<double>(std::uint64_t{0xBFE9E3779B97F4A8});
    static constexpr double ti12 = std::bit_cast<double>(std::uint64_t{0x3FE2CF2304755A5E});
};

// Lanes use the scalar constants of their element type, so K::taur * v multiplies a whole vector
// by one scalar, exactly as in the scalar pass.
template <class T>
struct Constants<Lanes<T>> : Constants<T> {};

// Per-pair lane helpers over Cplx<T> (one pair) and Pack<T> (W pairs).
//   mix<A, B>(x, y): each pair becomes (v[A], v[B]) of v = (x.re, x.im, y.re, y.im).
//   rev: reverses the order of the pairs of a pack.
#define FFTK_INLINE inline __attribute__((always_inline))
// A lambda cannot carry the inline keyword, hence a second macro with the attribute alone. It is
// placed after the parameter list of the loop bodies.
#define FFTK_INLINE_LAMBDA __attribute__((always_inline))

// Numbers the four scalars of two pairs: 0 and 1 are x.re and x.im, 2 and 3 are y.re and y.im.
template <int S, class T>
FFTK_INLINE T pick(Cplx<T> x, Cplx<T> y) {
    if constexpr (S == 0)
        return x.re;
    else if constexpr (S == 1)
        return x.im;
    else if constexpr (S == 2)
        return y.re;
    else
        return y.im;
}
// The passes combine two mixes to get a conjugated difference. mix<0, 3>(x, y) - mix<2, 1>(x, y)
// is (x.re - y.re, y.im - x.im), which is conj(x - y). With x = (5, 1) and y = (2, 4) it gives (3,
// 3), while x - y is (3, -3).
template <int A, int B, class T>
FFTK_INLINE Cplx<T> mix(Cplx<T> x, Cplx<T> y) {
    return {pick<A>(x, y), pick<B>(x, y)};
}
template <int A, int B>
FFTK_INLINE Pack<double> mix(Pack<double> x, Pack<double> y) {
    // Turns a selector s and a pair number l into a shuffle index: 4 skips the four doubles of x,
    // 2 * l steps to the pair, and s & 1 takes re or im. For s = 3 and l = 1 that is 4 + 2 + 1 =
    // 7, the imaginary part of the second pair of y.
    constexpr auto lane = [](int s, int l) { return (s >= 2 ? 4 : 0) + 2 * l + (s & 1); };
    return {__builtin_shufflevector(x.x, y.x, lane(A, 0), lane(B, 0), lane(A, 1), lane(B, 1))};
}
template <int A, int B>
FFTK_INLINE Pack<float> mix(Pack<float> x, Pack<float> y) {
    // As for doubles, but x holds eight floats, so the scalars of y start at index 8. For s = 3
    // and l = 1 the index is 8 + 2 + 1 = 11.
    constexpr auto lane = [](int s, int l) { return (s >= 2 ? 8 : 0) + 2 * l + (s & 1); };
    return {__builtin_shufflevector(x.x, y.x, lane(A, 0), lane(B, 0), lane(A, 1), lane(B, 1),
                                    lane(A, 2), lane(B, 2), lane(A, 3), lane(B, 3))};
}

// A single pair has no order to reverse. This overload lets ldm and stm serve one pair as well as
// a pack.
template <class T>
FFTK_INLINE Cplx<T> rev(Cplx<T> x) {
    return x;
}
// Moves whole pairs and keeps re before im inside each one. A plain reversal 3, 2, 1, 0 would swap
// the parts too.
FFTK_INLINE Pack<double> rev(Pack<double> x) {
    return {__builtin_shufflevector(x.x, x.x, 2, 3, 0, 1)};
}
FFTK_INLINE Pack<float> rev(Pack<float> x) {
    return {__builtin_shufflevector(x.x, x.x, 6, 7, 4, 5, 2, 3, 0, 1)};
}

// Two complex floats in 16 bytes, for the pairs of a run that do not fill
// a Pack<float>; the same lane rules as Pack.
struct HalfPack {
    using Scalar = float;
    // W counts complex pairs, not scalars, so loops over i advance by 2 * W.
    static constexpr int W = 2;
    typedef float V __attribute__((vector_size(16)));
    typedef std::int32_t I __attribute__((vector_size(16)));
    V x;

    // The copy through memcpy puts no alignment demand on p, which may point at any scalar of a
    // run.
    static HalfPack load(const float* p) {
        HalfPack r;
        std::memcpy(&r.x, p, sizeof(V));
        return r;
    }
    // The stride counts scalars from one pair to the next. A stride of 0 repeats the same pair in
    // both lanes.
    static HalfPack gather(const float* p, std::ptrdiff_t stride) {
        return {V{p[0], p[1], p[stride], p[stride + 1]}};
    }
    void store(float* p) const { std::memcpy(p, &x, sizeof(V)); }
    // INT32_MIN has just the sign bit set, so an XOR with this mask negates the real lanes and
    // leaves the imaginary ones as they are. odd_sign does the opposite.
    static constexpr I even_sign = {INT32_MIN, 0, INT32_MIN, 0};
    static constexpr I odd_sign = {0, INT32_MIN, 0, INT32_MIN};
    friend HalfPack operator+(HalfPack a, HalfPack b) { return {a.x + b.x}; }
    friend HalfPack operator-(HalfPack a, HalfPack b) { return {a.x - b.x}; }
    friend HalfPack operator*(float c, HalfPack a) { return {c * a.x}; }
    static V swap(V v) { return __builtin_shufflevector(v, v, 1, 0, 3, 2); }
    // Multiplies each pair of d by w for S > 0 and by conj(w) otherwise. The products wi * (d.im,
    // d.re) have one lane negated by sign bit and are then added. For d = (1, 2) and w = (3, 4), S
    // > 0 gives (3 - 8, 6 + 4) = (-5, 10), and the other sign gives (3 + 8, 6 - 4) = (11, 2).
    template <int S>
    static HalfPack twiddle(HalfPack d, HalfPack w) {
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
// The vector holds four floats, so the offset of y is 4, as for Pack<double>, and the index
// formula is the same.
template <int A, int B>
FFTK_INLINE HalfPack mix(HalfPack x, HalfPack y) {
    constexpr auto lane = [](int s, int l) { return (s >= 2 ? 4 : 0) + 2 * l + (s & 1); };
    return {__builtin_shufflevector(x.x, y.x, lane(A, 0), lane(B, 0), lane(A, 1), lane(B, 1))};
}
FFTK_INLINE HalfPack rev(HalfPack x) {
    return {__builtin_shufflevector(x.x, x.x, 2, 3, 0, 1)};
}

// The pack of the pairs left over by Pack<T>: half packs for float, none for double.
template <class T>
struct Tail {
    using V = Cplx<T>;
};
// Seven float pairs thus run as 4 + 2 + 1. The double pack has two pairs, which leaves at most one
// over, and the primary template's single pair covers that.
template <>
struct Tail<float> {
    using V = HalfPack;
};

// Turns (re, im) into (im, re) in each pair. Together with a sign change from the surrounding sum
// or mix this is a multiplication by i or -i.
template <class V>
FFTK_INLINE V swap_ri(V x) {
    return mix<1, 0>(x, x);
}

// Mirrored pairs: the first lane at p, the later lanes 2, 4, ... scalars lower.
template <class V, class T>
FFTK_INLINE V ldm(const T* p) {
    // With W = 4 the load covers p - 6 to p + 1, and after rev lane 0 holds the pair at p, lane 1
    // the pair at p - 2 and so on. The lanes then match those of a forward load, where i rises
    // while ic falls.
    return rev(V::load(p - 2 * (V::W - 1)));
}
template <class V, class T>
FFTK_INLINE void stm(T* p, V v) {
    // Inverse of ldm: rev is its own inverse, so lane 0 lands at p again and the later lanes below
    // it.
    rev(v).store(p - 2 * (V::W - 1));
}

// Stores the pairs of a pack at p, p + s, p + 2s, ...
template <class T>
FFTK_INLINE void scatter(T* p, idx, Cplx<T> v) {
    // One pair needs no stride; the parameter exists so that Access can call both overloads alike.
    v.store(p);
}
template <class T>
FFTK_INLINE void scatter(T* p, idx s, Pack<T> v) {
    // Goes through a small array because the destination pairs are not contiguous. The stride s
    // counts scalars, as in gather.
    T lanes[2 * Pack<T>::W];
    v.store(lanes);
    for (int l = 0; l < Pack<T>::W; ++l) {
        p[l * s] = lanes[2 * l];
        p[l * s + 1] = lanes[2 * l + 1];
    }
}

// Accessors of body(io, i, k) in pairs_loop: io.in/io.out read and write the
// pairs at p for the lanes of V, io.inm/io.outm the mirrored ones, io.tw the
// twiddle pairs.
template <class P, bool AcrossK>
struct Access {
    using V = P;
    using T = typename V::Scalar;
    // Distances in scalars between the same element of neighbouring groups. They matter when
    // AcrossK is set; accessors that run along i leave them at 0.
    idx si = 0, so = 0;
    FFTK_INLINE V in(const T* p) const {
        if constexpr (AcrossK)
            return V::gather(p, si);
        else
            return V::load(p);
    }
    FFTK_INLINE V inm(const T* p) const {
        // Across k the lanes share one i and therefore one ic, so the mirrored pairs lie a group
        // stride apart in the same order and need no reversal.
        if constexpr (AcrossK)
            return V::gather(p, si);
        else
            return ldm<V>(p);
    }
    // Twiddles depend on i but not on k. Along i the lanes need consecutive pairs, across k they
    // need the same pair repeated, which a gather with stride 0 gives. With Lanes the table still
    // holds plain scalars, and T(p[0]) spreads one of them over all transforms.
    FFTK_INLINE V tw(const Base<T>* p) const {
        if constexpr (is_lanes<T>)
            return V{T(p[0]), T(p[1])};
        else if constexpr (AcrossK)
            return V::gather(p, 0);
        else
            return V::load(p);
    }
    FFTK_INLINE void out(T* p, V v) const {
        if constexpr (AcrossK)
            scatter(p, so, v);
        else
            v.store(p);
    }
    FFTK_INLINE void outm(T* p, V v) const {
        // Must mirror the choice made in inm: reversed storing along i, plain scattering across k.
        if constexpr (AcrossK)
            scatter(p, so, v);
        else
            stm(p, v);
    }
};

// Runs body(io, i, k) for every group k and odd i = 3, 5, ... <= ido. Packs
// run along i (W pairs of one group, then a half pack for float, then single
// pairs) when the runs are long enough, else across k (pair i of W groups,
// si and so scalars apart in the input and the output).
template <class T, class Body>
FFTK_INLINE void pairs_loop_packed(idx ido, idx l1, idx si, idx so, Body&& body) {
    constexpr int W = Pack<T>::W;
    // Number of (re, im) pairs in a run. Element 1 is never part of a pair, and for even ido
    // neither is element ido: ido = 9 and ido = 10 both have 4 pairs, at i = 3, 5, 7 and 9.
    const idx nbd = (ido - 1) / 2;
    // Runs along i when a run fills at least one pack, or when there are too few groups to fill
    // one across k. For float with W = 4, ido = 5 and l1 = 8, a run has just 2 pairs, so the code
    // goes across k with two packs for each i.
    if (nbd >= W || l1 < W) {
        for (idx k = 1; k <= l1; ++k) {
            idx i = 3;
            // The last pair of a pack has its imaginary part at i + 2 * (W - 1), which must not
            // pass ido. For float and ido = 15 a pack takes i = 3, 5, 7, 9, the half pack takes 11
            // and 13, and the single loop takes 15.
            for (; i + 2 * (W - 1) <= ido; i += 2 * W) body(Access<Pack<T>, false>{}, i, k);
            // For double the tail type is a single pair, so this loop is dropped at compile time
            // and the last loop takes the remainder.
            if constexpr (Tail<T>::V::W > 1) {
                constexpr int H = Tail<T>::V::W;
                for (; i + 2 * (H - 1) <= ido; i += 2 * H) {
                    body(Access<typename Tail<T>::V, false>{}, i, k);
                }
            }
            for (; i <= ido; i += 2) body(Access<Cplx<T>, false>{}, i, k);
        }
        return;
    }
    // Here i is the outer loop, so one pack covers the same pair of W groups and shares one
    // twiddle.
    for (idx i = 3; i <= ido; i += 2) {
        idx k = 1;
        for (; k + W - 1 <= l1; k += W) body(Access<Pack<T>, true>{si, so}, i, k);
        // Groups that do not fill a pack run one by one and need no stride.
        for (; k <= l1; ++k) body(Access<Cplx<T>, false>{}, i, k);
    }
}

// pairs_loop_packed for scalars; lanes run one pair of one group at a time.
template <class T, class Body>
FFTK_INLINE void pairs_loop(idx ido, idx l1, idx si, idx so, Body&& body) {
    // A scalar of type Lanes is already a vector over transforms, so a Pack of it is not used, and
    // the strides go unused too.
    if constexpr (is_lanes<T>) {
        for (idx k = 1; k <= l1; ++k) {
            for (idx i = 3; i <= ido; i += 2) body(Access<Cplx<T>, false>{}, i, k);
        }
    } else {
        pairs_loop_packed<T>(ido, l1, si, so, body);
    }
}

// Runs body(io, k) for every group k, where io reads and writes L = T (one
// group) or L = a vector of several groups' scalars, si and so scalars apart
// in the input and the output (vectors only where one side is contiguous).
template <class Lane, class T>
struct GroupAccess {
    using L = Lane;
    // Lane count from the sizes: 8 for a 32-byte vector of floats, 1 when Lane is T itself,
    // including T = Lanes, where one element is a whole vector.
    static constexpr int N = sizeof(L) / sizeof(T);
    idx si = 0, so = 0;
    // Lane l holds the element of group k + l. Adjacent groups are loaded in one copy, others are
    // collected one scalar at a time.
    FFTK_INLINE L in(const T* p) const {
        if constexpr (N == 1) {
            return *p;
        } else {
            L v;
            if (si == 1) {
                std::memcpy(&v, p, sizeof v);
            } else {
                for (int l = 0; l < N; ++l) v[l] = p[l * si];
            }
            return v;
        }
    }
    // Storing has the same two cases as loading but tests so, since input and output strides
    // differ by the radix.
    FFTK_INLINE void out(T* p, L v) const {
        if constexpr (N == 1) {
            *p = v;
        } else if (so == 1) {
            std::memcpy(p, &v, sizeof v);
        } else {
            for (int l = 0; l < N; ++l) p[l * so] = v[l];
        }
    }
};

// 16-byte vectors of scalars (typedefs outside templates keep their attribute).
template <class T>
struct HalfLanes;
template <>
struct HalfLanes<float> {
    typedef float V __attribute__((vector_size(16)));
};
template <>
struct HalfLanes<double> {
    typedef double V __attribute__((vector_size(16)));
};

template <class T, class Body>
FFTK_INLINE void groups_loop_packed(idx l1, idx si, idx so, Body&& body) {
    using V = typename Pack<T>::V;       // 32 bytes
    using H = typename HalfLanes<T>::V;  // 16 bytes
    // N is 8 floats or 4 doubles, M half of that. With l1 = 15 floats one body call takes 8
    // groups, one takes 4, and three take a single group.
    constexpr int N = sizeof(V) / sizeof(T);
    constexpr int M = sizeof(H) / sizeof(T);
    idx k = 1;
    // Strided on both sides, the lanes cost more to gather than they save.
    if (si == 1 || so == 1) {
        // k is carried from loop to loop, so each group runs exactly once. The passes use ido and
        // ip * ido as strides, so one of them is 1 just when ido is 1.
        for (; k + N - 1 <= l1; k += N) body(GroupAccess<V, T>{si, so}, k);
        for (; k + M - 1 <= l1; k += M) body(GroupAccess<H, T>{si, so}, k);
    }
    for (; k <= l1; ++k) body(GroupAccess<T, T>{si, so}, k);
}

// groups_loop_packed for scalars; lanes run one group at a time.
template <class T, class Body>
FFTK_INLINE void groups_loop(idx l1, idx si, idx so, Body&& body) {
    // As in pairs_loop, the body gets plain T access and one group per call.
    if constexpr (is_lanes<T>) {
        for (idx k = 1; k <= l1; ++k) body(GroupAccess<T, T>{si, so}, k);
    } else {
        groups_loop_packed<T>(l1, si, so, body);
    }
}

// ---- forward passes: cc(ido, l1, ip) -> ch(ido, ip, l1) ----

template <class T, bool U>
void forward_pass2(idx ido, idx l1, const T* __restrict cc, T* __restrict ch,
                   const Base<T>* __restrict wa1) {
    // The unpacked layout is the packed one moved up by one place, so shifting the base pointer
    // converts all stores at once. The exception is element 0, which stays where it is and is
    // stored through ch itself.
    T* const chb = ch + (U ? 1 : 0);
    // Indices are 1-based. The input has the butterfly leg j as its slowest index, so the legs of
    // one group lie ido * l1 apart.
    auto CC = [=](idx i, idx k, idx j) -> const T* {
        return cc + (i - 1) + ido * ((k - 1) + l1 * (j - 1));
    };
    // In the output the leg j sits between i and the group k, so all results of a group are
    // adjacent. This reordering takes the place of a separate digit reversal.
    auto CH = [=](idx i, idx j, idx k) -> T* {
        return chb + (i - 1) + ido * ((j - 1) + 2 * (k - 1));
    };
    // The first element of each run has twiddle 1 and a real value. Its sum starts the group's
    // output and its difference ends it.
    groups_loop<T>(l1, ido, 2 * ido, [&](auto io, idx k) FFTK_INLINE_LAMBDA {
        using L = typename decltype(io)::L;
        const L a = io.in(CC(1, k, 1)), b = io.in(CC(1, k, 2));
        // The unshifted ch is correct for a single group only: with U and l1 > 1 all groups would
        // write the same element.
        io.out(U ? ch : CH(1, 1, k), a + b);
        io.out(CH(ido, 2, k), a - b);
    });
    // These are the imaginary parts of the zero frequency and of the half frequency. The shifted
    // stores skip both places. For ido = 2, n is 4, the shifted values fill 2 to 4, and the zeros
    // go to 1 and 5.
    if constexpr (U) {
        ch[1] = T(0);
        ch[2 * ido + 1] = T(0);
    }
    // With ido = 1 the sum and difference above were the whole pass.
    if (ido < 2) return;
    if (ido > 2) {
        pairs_loop<T>(ido, l1, ido, 2 * ido, [&](auto io, idx i, idx k) FFTK_INLINE_LAMBDA {
            using V = typename decltype(io)::V;
            // For ido = 9 and i = 3, ic is 8: the input pair is at 2 and 3, its mirrored output at
            // 7 and 8. Element ido of the second run, written above, is never touched by a
            // mirrored pair.
            const idx ic = ido + 2 - i;
            const V c1 = io.in(CC(i - 1, k, 1));
            // The first pair is i = 3 and uses the first two table entries, hence the offset i -
            // 3. The sign -1 multiplies by the conjugate of the stored twiddle.
            const V d = V::template twiddle<-1>(io.in(CC(i - 1, k, 2)), io.tw(wa1 + i - 3));
            io.out(CH(i - 1, 1, k), c1 + d);
            // Stores conj(c1 - d). The frequency belongs to the upper half of the group's
            // spectrum, and for real input that value is the conjugate of one kept in the lower
            // half.
            io.outm(CH(ic - 1, 2, k), mix<0, 3>(c1, d) - mix<2, 1>(c1, d));
        });
        // For odd ido the pairs reach element ido. For even ido one unpaired element per run is
        // left, which the loop below handles.
        if (ido % 2 == 1) return;
    }
    // At the middle element the twiddle is a quarter turn, so the second input becomes purely
    // imaginary and no multiplication is needed.
    groups_loop<T>(l1, ido, 2 * ido, [&](auto io, idx k) FFTK_INLINE_LAMBDA {
        // T(0) - x gives +0 for x = +0, where a unary minus would give -0, so the two forms are
        // not interchangeable bit for bit.
        io.out(CH(1, 2, k), T(0) - io.in(CC(ido, k, 2)));
        io.out(CH(ido, 1, k), io.in(CC(ido, k, 1)));
    });
}

// Radix 3 expects an odd ido, as it has no step for an unpaired element ido. Since ido is the
// product of the factors after this one, the factor list has to keep its 2s and 4s ahead of the
// 3s, 5s and general radices.
template <class T, bool U>
void forward_pass3(idx ido, idx l1, const T* __restrict cc, T* __restrict ch,
                   const Base<T>* __restrict wa1, const Base<T>* __restrict wa2) {
    using K = Constants<T>;
    T* const chb = ch + (U ? 1 : 0);
    auto CC = [=](idx i, idx k, idx j) -> const T* {
        return cc + (i - 1) + ido * ((k - 1) + l1 * (j - 1));
    };
    auto CH = [=](idx i, idx j, idx k) -> T* {
        return chb + (i - 1) + ido * ((j - 1) + 3 * (k - 1));
    };
    groups_loop<T>(l1, ido, 3 * ido, [&](auto io, idx k) FFTK_INLINE_LAMBDA {
        using L = typename decltype(io)::L;
        const L a = io.in(CC(1, k, 1)), b = io.in(CC(1, k, 2)), c = io.in(CC(1, k, 3));
        // For a, b, c = 1, 2, 4 and ido = 1, cr2 is 6. The stored values are the sum 7, the real
        // part 1 - 0.5 * 6 = -2 and the imaginary part sqrt(3)/2 * (4 - 2), about 1.732.
        const L cr2 = b + c;
        io.out(U ? ch : CH(1, 1, k), a + cr2);
        io.out(CH(1, 3, k), K::taui * (c - b));
        io.out(CH(ido, 2, k), a + K::taur * cr2);
    });
    // With l1 = 1 and an odd ido the length 3 * ido is odd, so there is no half frequency and one
    // zero is enough.
    if constexpr (U) ch[1] = T(0);
    if (ido == 1) return;
    pairs_loop<T>(ido, l1, ido, 3 * ido, [&](auto io, idx i, idx k) FFTK_INLINE_LAMBDA {
        using V = typename decltype(io)::V;
        const idx ic = ido + 2 - i;
        const V c1 = io.in(CC(i - 1, k, 1));
        const V d2 = V::template twiddle<-1>(io.in(CC(i - 1, k, 2)), io.tw(wa1 + i - 3));
        const V d3 = V::template twiddle<-1>(io.in(CC(i - 1, k, 3)), io.tw(wa2 + i - 3));
        const V cr = d2 + d3;
        io.out(CH(i - 1, 1, k), c1 + cr);
        // t2 holds the cosine part shared by both outputs, and t3 is -i * taui * (d2 - d3). Their
        // sum is the output of leg 3, and the conjugate of their difference goes to the mirrored
        // place in leg 2.
        const V t2 = c1 + K::taur * cr;
        const V t3 = K::taui * (mix<1, 2>(d2, d3) - mix<3, 0>(d2, d3));
        io.out(CH(i - 1, 3, k), t2 + t3);
        io.outm(CH(ic - 1, 2, k), mix<0, 3>(t2, t3) - mix<2, 1>(t2, t3));
    });
}

// Does the work of two radix-2 stages with one set of twiddles. Like radix 2 it accepts an even
// ido and ends with a step for the unpaired element.
template <class T, bool U>
void forward_pass4(idx ido, idx l1, const T* __restrict cc, T* __restrict ch,
                   const Base<T>* __restrict wa1, const Base<T>* __restrict wa2,
                   const Base<T>* __restrict wa3) {
    using K = Constants<T>;
    T* const chb = ch + (U ? 1 : 0);
    auto CC = [=](idx i, idx k, idx j) -> const T* {
        return cc + (i - 1) + ido * ((k - 1) + l1 * (j - 1));
    };
    auto CH = [=](idx i, idx j, idx k) -> T* {
        return chb + (i - 1) + ido * ((j - 1) + 4 * (k - 1));
    };
    groups_loop<T>(l1, ido, 4 * ido, [&](auto io, idx k) FFTK_INLINE_LAMBDA {
        using L = typename decltype(io)::L;
        const L a = io.in(CC(1, k, 1)), b = io.in(CC(1, k, 2)), c = io.in(CC(1, k, 3)),
                d = io.in(CC(1, k, 4));
        // For a, b, c, d = 1, 2, 3, 4 and ido = 1, tr1 is 6 and tr2 is 4. The group becomes 10,
        // -2, 2, -2: the sum, the real and imaginary part of the first frequency, and the half
        // frequency.
        const L tr1 = b + d;
        const L tr2 = a + c;
        io.out(U ? ch : CH(1, 1, k), tr1 + tr2);
        io.out(CH(ido, 4, k), tr2 - tr1);
        io.out(CH(ido, 2, k), a - c);
        io.out(CH(1, 3, k), d - b);
    });
    if constexpr (U) {
        // The length is 4 * ido here, so the half frequency exists and its zero imaginary part
        // goes to element n + 1.
        ch[1] = T(0);
        ch[4 * ido + 1] = T(0);
    }
    if (ido < 2) return;
    if (ido > 2) {
        pairs_loop<T>(ido, l1, ido, 4 * ido, [&](auto io, idx i, idx k) FFTK_INLINE_LAMBDA {
            using V = typename decltype(io)::V;
            const idx ic = ido + 2 - i;
            const V c1 = io.in(CC(i - 1, k, 1));
            const V d2 = V::template twiddle<-1>(io.in(CC(i - 1, k, 2)), io.tw(wa1 + i - 3));
            const V d3 = V::template twiddle<-1>(io.in(CC(i - 1, k, 3)), io.tw(wa2 + i - 3));
            const V d4 = V::template twiddle<-1>(io.in(CC(i - 1, k, 4)), io.tw(wa3 + i - 3));
            const V t1 = d2 + d4;                                // (tr1, ti1)
            const V t2 = c1 + d3;                                // (tr2, ti2)
            const V t3 = c1 - d3;                                // (tr3, ti3)
            // Equals (d4.re - d2.re, d2.im - d4.im). With its parts swapped this is -i * (d2 -
            // d4), the quarter turn of the second butterfly, obtained without a multiplication.
            const V t4 = mix<0, 3>(d4, d2) - mix<2, 1>(d4, d2);  // (tr4, ti4)
            io.out(CH(i - 1, 1, k), t1 + t2);
            io.outm(CH(ic - 1, 4, k), mix<0, 3>(t2, t1) - mix<2, 1>(t2, t1));
            io.out(CH(i - 1, 3, k), swap_ri(t4) + t3);
            // Stores conj(t3 - swap_ri(t4)), the mirrored partner of the line above, with the swap
            // folded into the choice of lanes.
            io.outm(CH(ic - 1, 2, k), mix<0, 2>(t3, t4) - mix<3, 1>(t3, t4));
        });
        if (ido % 2 == 1) return;
    }
    // At element ido the twiddles of legs 2, 3 and 4 are turns of 45, 90 and 135 degrees. Leg 3
    // therefore enters without a factor, and legs 2 and 4 share sqrt(2)/2 for both their real and
    // imaginary parts.
    groups_loop<T>(l1, ido, 4 * ido, [&](auto io, idx k) FFTK_INLINE_LAMBDA {
        using L = typename decltype(io)::L;
        const L a = io.in(CC(ido, k, 1)), b = io.in(CC(ido, k, 2)), c = io.in(CC(ido, k, 3)),
                d = io.in(CC(ido, k, 4));
        const L ti1 = T(0) - K::hsqt2 * (b + d);
        const L tr1 = K::hsqt2 * (b - d);
        io.out(CH(ido, 1, k), tr1 + a);
        io.out(CH(ido, 3, k), a - tr1);
        io.out(CH(1, 2, k), ti1 - c);
        io.out(CH(1, 4, k), ti1 + c);
    });
}

// Expects an odd ido, for the same reason as radix 3. Legs 2 and 5 and legs 3 and 4 are conjugate
// partners, so each couple needs one sum and one difference.
template <class T, bool U>
void forward_pass5(idx ido, idx l1, const T* __restrict cc, T* __restrict ch,
                   const Base<T>* __restrict wa1, const Base<T>* __restrict wa2,
                   const Base<T>* __restrict wa3, const Base<T>* __restrict wa4) {
    using K = Constants<T>;
    T* const chb = ch + (U ? 1 : 0);
    auto CC = [=](idx i, idx k, idx j) -> const T* {
        return cc + (i - 1) + ido * ((k - 1) + l1 * (j - 1));
    };
    auto CH = [=](idx i, idx j, idx k) -> T* {
        return chb + (i - 1) + ido * ((j - 1) + 5 * (k - 1));
    };
    groups_loop<T>(l1, ido, 5 * ido, [&](auto io, idx k) FFTK_INLINE_LAMBDA {
        using L = typename decltype(io)::L;
        const L a = io.in(CC(1, k, 1));
        const L cr2 = io.in(CC(1, k, 5)) + io.in(CC(1, k, 2));
        // Taken as leg 5 minus leg 2, which already carries the minus sign of the forward sine
        // terms.
        const L ci5 = io.in(CC(1, k, 5)) - io.in(CC(1, k, 2));
        const L cr3 = io.in(CC(1, k, 4)) + io.in(CC(1, k, 3));
        const L ci4 = io.in(CC(1, k, 4)) - io.in(CC(1, k, 3));
        // The parentheses fix the order of the additions. Another grouping rounds differently, and
        // the vector, scalar and lane paths all rely on the same one.
        io.out(U ? ch : CH(1, 1, k), (a + cr2) + cr3);
        io.out(CH(ido, 2, k), (a + K::tr11 * cr2) + K::tr12 * cr3);
        io.out(CH(1, 3, k), K::ti11 * ci5 + K::ti12 * ci4);
        // The second frequency doubles the angles: 72 becomes 144, and 144 becomes 288, whose
        // cosine is that of 72. So tr11 and tr12 trade places.
        io.out(CH(ido, 4, k), (a + K::tr12 * cr2) + K::tr11 * cr3);
        // The sine of 288 degrees is minus that of 72, which is where the subtraction comes from.
        io.out(CH(1, 5, k), K::ti12 * ci5 - K::ti11 * ci4);
    });
    if constexpr (U) ch[1] = T(0);
    if (ido == 1) return;
    pairs_loop<T>(ido, l1, ido, 5 * ido, [&](auto io, idx i, idx k) FFTK_INLINE_LAMBDA {
        using V = typename decltype(io)::V;
        const idx ic = ido + 2 - i;
        const V c1 = io.in(CC(i - 1, k, 1));
        const V d2 = V::template twiddle<-1>(io.in(CC(i - 1, k, 2)), io.tw(wa1 + i - 3));
        const V d3 = V::template twiddle<-1>(io.in(CC(i - 1, k, 3)), io.tw(wa2 + i - 3));
        const V d4 = V::template twiddle<-1>(io.in(CC(i - 1, k, 4)), io.tw(wa3 + i - 3));
        const V d5 = V::template twiddle<-1>(io.in(CC(i - 1, k, 5)), io.tw(wa4 + i - 3));
        const V c25 = d2 + d5;                               // (cr2, ci2)
        const V c34 = d3 + d4;                               // (cr3, ci3)
        // This is -i * (d2 - d5), computed by lane selection, so that the real sine constants
        // below can multiply both parts at once.
        const V q5 = mix<1, 2>(d2, d5) - mix<3, 0>(d2, d5);  // (cr5, ci5)
        const V q4 = mix<1, 2>(d3, d4) - mix<3, 0>(d3, d4);  // (cr4, ci4)
        io.out(CH(i - 1, 1, k), (c1 + c25) + c34);
        const V t2 = (c1 + K::tr11 * c25) + K::tr12 * c34;
        const V t3 = (c1 + K::tr12 * c25) + K::tr11 * c34;
        const V t5 = K::ti11 * q5 + K::ti12 * q4;
        const V t4 = K::ti12 * q5 - K::ti11 * q4;
        // Runs 3 and 5 take the sums in rising order, runs 2 and 4 the conjugated differences in
        // mirrored order. backward_pass5 reads the same arrangement back.
        io.out(CH(i - 1, 3, k), t2 + t5);
        io.outm(CH(ic - 1, 2, k), mix<0, 3>(t2, t5) - mix<2, 1>(t2, t5));
        io.out(CH(i - 1, 5, k), t3 + t4);
        io.outm(CH(ic - 1, 4, k), mix<0, 3>(t3, t4) - mix<2, 1>(t3, t4));
    });
}

// ---- backward passes: cc(ido, ip, l1) -> ch(ido, l1, ip) ----

template <class T, bool U>
void backward_pass2(idx ido, idx l1, const T* __restrict cc, T* __restrict ch,
                    const Base<T>* __restrict wa1) {
    // The shifted base makes the index formulas read element e + 1. Element 0 is read through cc
    // itself, and the imaginary parts that forward_pass2 sets to zero are not read at all.
    const T* const ccb = cc + (U ? 1 : 0);
    auto CC = [=](idx i, idx j, idx k) -> const T* {
        return ccb + (i - 1) + ido * ((j - 1) + 2 * (k - 1));
    };
    auto CH = [=](idx i, idx k, idx j) -> T* {
        return ch + (i - 1) + ido * ((k - 1) + l1 * (j - 1));
    };
    // The strides are swapped against the forward pass, as here the input has the legs of a group
    // side by side.
    groups_loop<T>(l1, 2 * ido, ido, [&](auto io, idx k) FFTK_INLINE_LAMBDA {
        using L = typename decltype(io)::L;
        const L a = io.in(U ? cc : CC(1, 1, k));
        const L h = io.in(CC(ido, 2, k));
        // No pass scales its result. A forward pass turns x0, x1 into x0 + x1 and x0 - x1, and
        // this one returns 2 * x0 and 2 * x1, so a full round trip multiplies the data by n.
        io.out(CH(1, k, 1), a + h);
        io.out(CH(1, k, 2), a - h);
    });
    if (ido < 2) return;
    if (ido > 2) {
        pairs_loop<T>(ido, l1, 2 * ido, ido, [&](auto io, idx i, idx k) FFTK_INLINE_LAMBDA {
            using V = typename decltype(io)::V;
            const idx ic = ido + 2 - i;
            const V a = io.in(CC(i - 1, 1, k));
            const V b = io.inm(CC(ic - 1, 2, k));
            const V s = a + b;
            const V d = a - b;
            // With b the mirrored pair, the sum and difference are mixed into a + conj(b) here and
            // a - conj(b) below. This undoes the conjugated store of the forward pass.
            io.out(CH(i - 1, k, 1), mix<0, 3>(s, d));
            // The twiddle is applied after the butterfly and without conjugation, the reverse of
            // the forward pass in both order and sign.
            io.out(CH(i - 1, k, 2), V::template twiddle<1>(mix<2, 1>(s, d), io.tw(wa1 + i - 3)));
        });
        if (ido % 2 == 1) return;
    }
    // The unpaired element holds a real part at the end of run 1 and an imaginary part at the
    // start of run 2. Doubling them, with the sign turned for the second, gives twice the two
    // forward inputs.
    groups_loop<T>(l1, 2 * ido, ido, [&](auto io, idx k) FFTK_INLINE_LAMBDA {
        using L = typename decltype(io)::L;
        const L y = io.in(CC(ido, 1, k)), z = io.in(CC(1, 2, k));
        io.out(CH(ido, k, 1), y + y);
        io.out(CH(ido, k, 2), T(0) - (z + z));
    });
}

// Needs an odd ido like forward_pass3 and undoes it up to the factor 3.
template <class T, bool U>
void backward_pass3(idx ido, idx l1, const T* __restrict cc, T* __restrict ch,
                    const Base<T>* __restrict wa1, const Base<T>* __restrict wa2) {
    using K = Constants<T>;
    const T* const ccb = cc + (U ? 1 : 0);
    auto CC = [=](idx i, idx j, idx k) -> const T* {
        return ccb + (i - 1) + ido * ((j - 1) + 3 * (k - 1));
    };
    auto CH = [=](idx i, idx k, idx j) -> T* {
        return ch + (i - 1) + ido * ((k - 1) + l1 * (j - 1));
    };
    groups_loop<T>(l1, 3 * ido, ido, [&](auto io, idx k) FFTK_INLINE_LAMBDA {
        using L = typename decltype(io)::L;
        const L a = io.in(U ? cc : CC(1, 1, k));
        const L g = io.in(CC(ido, 2, k)), h = io.in(CC(1, 3, k));
        // The stored value also stands for its conjugate partner, so real parts count twice here
        // and imaginary parts twice in F. From 7, -2 and 1.732 the pass gets x = -4, A = 9 and F =
        // 3, hence 3, 6, 12, which is three times 1, 2, 4.
        const L x = g + g;
        io.out(CH(1, k, 1), a + x);
        const L A = a + K::taur * x;
        const L F = K::taui * (h + h);
        io.out(CH(1, k, 2), A - F);
        io.out(CH(1, k, 3), A + F);
    });
    if (ido == 1) return;
    pairs_loop<T>(ido, l1, 3 * ido, ido, [&](auto io, idx i, idx k) FFTK_INLINE_LAMBDA {
        using V = typename decltype(io)::V;
        const idx ic = ido + 2 - i;
        const V a1 = io.in(CC(i - 1, 1, k));
        const V m2 = io.inm(CC(ic - 1, 2, k));
        const V a3 = io.in(CC(i - 1, 3, k));
        const V s = a3 + m2;  // (x2, F')
        const V d = a3 - m2;  // (E', y2)
        // This is a3 + conj(m2), the sum of legs 2 and 3 before scaling. The matching difference
        // a3 - conj(m2) is picked from the same s and d for fe.
        const V xy = mix<0, 3>(s, d);
        io.out(CH(i - 1, k, 1), a1 + xy);
        const V ab = a1 + K::taur * xy;
        const V fe = swap_ri(K::taui * mix<2, 1>(s, d));  // (F, E)
        const V lo = ab - fe;
        const V hi = ab + fe;
        // Taking the real part from lo and the imaginary part from hi gives (A - F, B + E), which
        // is ab + i * (E, F). The opposite choice below gives ab - i * (E, F), so one pair of
        // vector sums serves both legs.
        io.out(CH(i - 1, k, 2), V::template twiddle<1>(mix<0, 3>(lo, hi), io.tw(wa1 + i - 3)));
        io.out(CH(i - 1, k, 3), V::template twiddle<1>(mix<0, 3>(hi, lo), io.tw(wa2 + i - 3)));
    });
}

// Inverts forward_pass4 up to the factor 4 and takes even and odd ido alike.
template <class T, bool U>
void backward_pass4(idx ido, idx l1, const T* __restrict cc, T* __restrict ch,
                    const Base<T>* __restrict wa1, const Base<T>* __restrict wa2,
                    const Base<T>* __restrict wa3) {
    using K = Constants<T>;
    const T* const ccb = cc + (U ? 1 : 0);
    auto CC = [=](idx i, idx j, idx k) -> const T* {
        return ccb + (i - 1) + ido * ((j - 1) + 4 * (k - 1));
    };
    auto CH = [=](idx i, idx k, idx j) -> T* {
        return ch + (i - 1) + ido * ((k - 1) + l1 * (j - 1));
    };
    groups_loop<T>(l1, 4 * ido, ido, [&](auto io, idx k) FFTK_INLINE_LAMBDA {
        using L = typename decltype(io)::L;
        const L a = io.in(U ? cc : CC(1, 1, k));
        const L h = io.in(CC(ido, 4, k)), g = io.in(CC(ido, 2, k)), e = io.in(CC(1, 3, k));
        // From the group 10, -2, 2, -2 this yields u1 = 12, x1 = 8, x3 = -4 and z3 = 4, so the
        // outputs are 4, 8, 12, 16, four times the original 1, 2, 3, 4.
        const L u1 = a - h;
        const L x1 = a + h;
        const L x3 = g + g;
        const L z3 = e + e;
        io.out(CH(1, k, 1), x1 + x3);
        io.out(CH(1, k, 2), u1 - z3);
        io.out(CH(1, k, 3), x1 - x3);
        io.out(CH(1, k, 4), u1 + z3);
    });
    if (ido < 2) return;
    if (ido > 2) {
        pairs_loop<T>(ido, l1, 4 * ido, ido, [&](auto io, idx i, idx k) FFTK_INLINE_LAMBDA {
            using V = typename decltype(io)::V;
            const idx ic = ido + 2 - i;
            const V a1 = io.in(CC(i - 1, 1, k));
            const V m4 = io.inm(CC(ic - 1, 4, k));
            const V a3 = io.in(CC(i - 1, 3, k));
            const V m2 = io.inm(CC(ic - 1, 2, k));
            const V p14 = a1 + m4;  // (x1, z1)
            const V q14 = a1 - m4;  // (u1, y1)
            const V p32 = a3 + m2;  // (x3, z3)
            const V q32 = a3 - m2;  // (u3, y3)
            const V xy1 = mix<0, 3>(p14, q14);
            const V xy3 = mix<0, 3>(p32, q32);
            io.out(CH(i - 1, k, 1), xy1 + xy3);
            const V uz1 = mix<2, 1>(p14, q14);  // (u1, z1)
            // Chosen with its parts already swapped, so adding it to or subtracting it from uz1
            // performs the quarter turn. Legs 2 and 4 then take their parts crosswise from lo and
            // hi.
            const V zu3 = mix<1, 2>(p32, q32);  // (z3, u3)
            const V lo = uz1 - zu3;
            const V hi = uz1 + zu3;
            io.out(CH(i - 1, k, 2), V::template twiddle<1>(mix<0, 3>(lo, hi), io.tw(wa1 + i - 3)));
            // Leg 3 differs by a half turn, which is a plain subtraction, so no lane exchange is
            // needed before its twiddle.
            io.out(CH(i - 1, k, 3), V::template twiddle<1>(xy1 - xy3, io.tw(wa2 + i - 3)));
            io.out(CH(i - 1, k, 4), V::template twiddle<1>(mix<0, 3>(hi, lo), io.tw(wa3 + i - 3)));
        });
        if (ido % 2 == 1) return;
    }
    groups_loop<T>(l1, 4 * ido, ido, [&](auto io, idx k) FFTK_INLINE_LAMBDA {
        using L = typename decltype(io)::L;
        // Undoes the 45-degree step of forward_pass4. z1 is twice its ti1 and u1 twice its tr1, so
        // sqrt2 * (u1 - z1) comes to four times the leg 2 input.
        const L z1 = io.in(CC(1, 2, k)) + io.in(CC(1, 4, k));
        const L y1 = io.in(CC(1, 4, k)) - io.in(CC(1, 2, k));
        const L u1 = io.in(CC(ido, 1, k)) - io.in(CC(ido, 3, k));
        const L x1 = io.in(CC(ido, 1, k)) + io.in(CC(ido, 3, k));
        io.out(CH(ido, k, 1), x1 + x1);
        io.out(CH(ido, k, 2), K::sqrt2 * (u1 - z1));
        io.out(CH(ido, k, 3), y1 + y1);
        io.out(CH(ido, k, 4), T(0) - K::sqrt2 * (u1 + z1));
    });
}

// Needs an odd ido and scales by 5. The cosine and sine constants are placed as in forward_pass5.
template <class T, bool U>
void backward_pass5(idx ido, idx l1, const T* __restrict cc, T* __restrict ch,
                    const Base<T>* __restrict wa1, const Base<T>* __restrict wa2,
                    const Base<T>* __restrict wa3, const Base<T>* __restrict wa4) {
    using K = Constants<T>;
    const T* const ccb = cc + (U ? 1 : 0);
    auto CC = [=](idx i, idx j, idx k) -> const T* {
        return ccb + (i - 1) + ido * ((j - 1) + 5 * (k - 1));
    };
    auto CH = [=](idx i, idx k, idx j) -> T* {
        return ch + (i - 1) + ido * ((k - 1) + l1 * (j - 1));
    };
    groups_loop<T>(l1, 5 * ido, ido, [&](auto io, idx k) FFTK_INLINE_LAMBDA {
        using L = typename decltype(io)::L;
        const L a = io.in(U ? cc : CC(1, 1, k));
        const L x2 = io.in(CC(ido, 2, k)) + io.in(CC(ido, 2, k));
        const L x3 = io.in(CC(ido, 4, k)) + io.in(CC(ido, 4, k));
        const L z2 = io.in(CC(1, 3, k)) + io.in(CC(1, 3, k));
        const L z3 = io.in(CC(1, 5, k)) + io.in(CC(1, 5, k));
        io.out(CH(1, k, 1), (a + x2) + x3);
        // A2 and F belong to legs 2 and 5, A3 and H to legs 3 and 4. In each couple the sine part
        // is subtracted for the lower leg and added for the upper one.
        const L A2 = (a + K::tr11 * x2) + K::tr12 * x3;
        const L A3 = (a + K::tr12 * x2) + K::tr11 * x3;
        const L F = K::ti11 * z2 + K::ti12 * z3;
        const L H = K::ti12 * z2 - K::ti11 * z3;
        io.out(CH(1, k, 2), A2 - F);
        io.out(CH(1, k, 3), A3 - H);
        io.out(CH(1, k, 4), A3 + H);
        io.out(CH(1, k, 5), A2 + F);
    });
    if (ido == 1) return;
    pairs_loop<T>(ido, l1, 5 * ido, ido, [&](auto io, idx i, idx k) FFTK_INLINE_LAMBDA {
        using V = typename decltype(io)::V;
        const idx ic = ido + 2 - i;
        const V a1 = io.in(CC(i - 1, 1, k));
        const V m2 = io.inm(CC(ic - 1, 2, k));
        const V a3 = io.in(CC(i - 1, 3, k));
        const V m4 = io.inm(CC(ic - 1, 4, k));
        const V a5 = io.in(CC(i - 1, 5, k));
        const V p32 = a3 + m2;  // (x2, z2)
        const V q32 = a3 - m2;  // (u2, y2)
        const V p54 = a5 + m4;  // (x3, z3)
        const V q54 = a5 - m4;  // (u3, y3)
        // a3 + conj(m2), and on the next line a5 + conj(m4): the two harmonics with the mirrored
        // halves turned back into place.
        const V xy2 = mix<0, 3>(p32, q32);
        const V xy3 = mix<0, 3>(p54, q54);
        io.out(CH(i - 1, k, 1), (a1 + xy2) + xy3);
        const V ab2 = (a1 + K::tr11 * xy2) + K::tr12 * xy3;
        const V ab3 = (a1 + K::tr12 * xy2) + K::tr11 * xy3;
        const V uz2 = mix<2, 1>(p32, q32);                    // (u2, z2)
        const V uz3 = mix<2, 1>(p54, q54);                    // (u3, z3)
        // The swap stands for the multiplication by i. The missing sign is supplied by the stores,
        // which take real and imaginary parts from opposite ones of lo and hi.
        const V fe = swap_ri(K::ti11 * uz2 + K::ti12 * uz3);  // (F, E)
        const V hg = swap_ri(K::ti12 * uz2 - K::ti11 * uz3);  // (H, G)
        const V lo2 = ab2 - fe, hi2 = ab2 + fe;
        const V lo3 = ab3 - hg, hi3 = ab3 + hg;
        io.out(CH(i - 1, k, 2), V::template twiddle<1>(mix<0, 3>(lo2, hi2), io.tw(wa1 + i - 3)));
        io.out(CH(i - 1, k, 3), V::template twiddle<1>(mix<0, 3>(lo3, hi3), io.tw(wa2 + i - 3)));
        io.out(CH(i - 1, k, 4), V::template twiddle<1>(mix<0, 3>(hi3, lo3), io.tw(wa3 + i - 3)));
        // Legs 2 and 5 use lo2 and hi2 in opposite order, as do legs 3 and 4 with lo3 and hi3,
        // because their rotations are conjugates of each other.
        io.out(CH(i - 1, k, 5), V::template twiddle<1>(mix<0, 3>(hi2, lo2), io.tw(wa4 + i - 3)));
    });
}

// ---- general odd radix ----
// p is the array seen as cc(ido, ip, l1), c1(ido, l1, ip), c2(idl1, ip); q the
// other one, seen as ch(ido, l1, ip), ch2(idl1, ip).
//
// The rotations exp(2*pi*i*m/ip) come from one sine and cosine per m, not
// from repeated complex multiplication, whose error grows with the radix.
// Up to radix 8191 they are computed once per call into a table on the
// stack; larger radices compute each rotation where it is used.
template <class T>
class Rotations {
  public:
    // ip_ is set before the body calls angle, which divides by it. The table needs (ip + 1) / 2
    // entries, which is 4096 for radix 8191. Beyond that the arrays stay unset and get must not
    // read them.
    explicit Rotations(idx ip) : ip_(ip), tabled_((ip + 1) / 2 <= kTable) {
        if (!tabled_) return;
        for (idx m = 0; m < (ip + 1) / 2; ++m) angle(m, cos_[m], sin_[m]);
    }
    // cos and sin of 2*pi*m/ip for 0 <= m < ip.
    void get(idx m, T& c, T& s) const {
        // Folds the upper half onto the lower one: the cosine is the same and the sine changes
        // sign. For ip = 7 and m = 5, r is 2 and s is negated. As ip is odd, r is at most (ip - 1)
        // / 2, the last entry filled.
        const bool upper = m > ip_ / 2;
        const idx r = upper ? ip_ - m : m;
        if (tabled_) {
            c = cos_[r];
            s = sin_[r];
        } else {
            angle(r, c, s);
        }
        if (upper) s = -s;
    }

  private:
    // Two arrays of this size take 32 KiB of stack for float and 64 KiB for double, in each call
    // of a general pass, whatever the radix.
    static constexpr idx kTable = 4096;
    // Both the table and the direct path come through here, so a rotation has the same bits
    // whether or not it is tabled. The whole computation is done in the precision of T.
    void angle(idx m, T& c, T& s) const {
        const T a = Constants<T>::two_pi * static_cast<T>(m) / static_cast<T>(ip_);
        c = std::cos(a);
        s = std::sin(a);
    }
    idx ip_;
    bool tabled_;
    T cos_[kTable];
    T sin_[kTable];
};

// The input is expected in p when ido > 1 but in q when ido is 1; the result ends in p in both
// cases. Both arrays are overwritten. ip and ido must be odd.
template <class T>
void forward_passg(idx ido, idx ip, idx l1, idx idl1, T* __restrict p, T* __restrict q,
                   const T* __restrict wa) {
    auto CC = [=](idx i, idx j, idx k) -> T& {
        return p[(i - 1) + ido * ((j - 1) + ip * (k - 1))];
    };
    auto C1 = [=](idx i, idx k, idx j) -> T& {
        return p[(i - 1) + ido * ((k - 1) + l1 * (j - 1))];
    };
    // Flat view of a leg as idl1 = ido * l1 scalars, for steps that treat all elements of a leg
    // alike.
    auto C2 = [=](idx m, idx j) -> T& { return p[(m - 1) + idl1 * (j - 1)]; };
    auto CH = [=](idx i, idx k, idx j) -> T& {
        return q[(i - 1) + ido * ((k - 1) + l1 * (j - 1))];
    };
    auto CH2 = [=](idx m, idx j) -> T& { return q[(m - 1) + idl1 * (j - 1)]; };
    const Rotations<T> rot(ip);
    const idx ipph = (ip + 1) / 2;

    if (ido > 1) {
        // Leg 1 has no twiddle, and neither has the first element of the other legs, so both are
        // copied unchanged.
        for (idx m = 1; m <= idl1; ++m) CH2(m, 1) = C2(m, 1);
        for (idx j = 2; j <= ip; ++j)
            for (idx k = 1; k <= l1; ++k) CH(1, k, j) = C1(1, k, j);
        for (idx j = 2; j <= ip; ++j) {
            // Leg j has its own row of ido scalars. For ido = 5, leg 3 starts at wa[5], and its
            // first pair is wa[5] and wa[6].
            const T* w = wa + (j - 2) * ido;
            for (idx k = 1; k <= l1; ++k) {
                for (idx i = 3; i <= ido; i += 2) {
                    const T wr = w[i - 3], wi = w[i - 2];
                    const T u = C1(i - 1, k, j), v = C1(i, k, j);
                    // Multiplies by the conjugate twiddle, as twiddle<-1> does in the fixed
                    // radices.
                    CH(i - 1, k, j) = wr * u + wi * v;
                    CH(i, k, j) = wr * v - wi * u;
                }
            }
        }
        for (idx j = 2; j <= ipph; ++j) {
            // Partner leg with the conjugate rotation: for ip = 7 the couples are 2 and 7, 3 and
            // 6, 4 and 5. Slot j receives the sum and slot jc receives -i times the difference,
            // which allows real factors from here on.
            const idx jc = ip + 2 - j;
            for (idx k = 1; k <= l1; ++k) {
                for (idx i = 3; i <= ido; i += 2) {
                    const T ar = CH(i - 1, k, j), ai = CH(i, k, j);
                    const T br = CH(i - 1, k, jc), bi = CH(i, k, jc);
                    C1(i - 1, k, j) = ar + br;
                    C1(i - 1, k, jc) = ai - bi;
                    C1(i, k, j) = ai + bi;
                    C1(i, k, jc) = br - ar;
                }
            }
        }
    } else {
        // With ido = 1 the input already lies in q, so just leg 1 has to be brought over; the loop
        // below builds the other legs of p from q.
        for (idx m = 1; m <= idl1; ++m) C2(m, 1) = CH2(m, 1);
    }
    for (idx j = 2; j <= ipph; ++j) {
        const idx jc = ip + 2 - j;
        for (idx k = 1; k <= l1; ++k) {
            const T a = CH(1, k, j), b = CH(1, k, jc);
            C1(1, k, j) = a + b;
            // For the real first elements the difference is taken as jc minus j, the sign that the
            // pair loop above also gives its imaginary part.
            C1(1, k, jc) = b - a;
        }
    }

    // For each frequency l, sums cosines times the leg sums into slot l and sines times the leg
    // differences into slot lc. This costs on the order of ip * ip products per element, so it
    // suits small leftover factors best.
    for (idx l = 2; l <= ipph; ++l) {
        const idx lc = ip + 2 - l;
        T ar1, ai1;
        rot.get(l - 1, ar1, ai1);
        for (idx m = 1; m <= idl1; ++m) {
            CH2(m, l) = ar1 * C2(m, 2) + C2(m, 1);
            CH2(m, lc) = ai1 * C2(m, ip);
        }
        idx power = l - 1;  // (l - 1) * (j - 1) mod ip
        for (idx j = 3; j <= ipph; ++j) {
            const idx jc = ip + 2 - j;
            power += l - 1;
            // One subtraction is enough, since both terms are below ip. For ip = 7 and l = 4 the
            // step is 3 and power runs 3, 6, then 9 - 7 = 2.
            if (power >= ip) power -= ip;
            T ar2, ai2;
            rot.get(power, ar2, ai2);
            for (idx m = 1; m <= idl1; ++m) {
                CH2(m, l) = CH2(m, l) + ar2 * C2(m, j);
                CH2(m, lc) = CH2(m, lc) + ai2 * C2(m, jc);
            }
        }
    }
    // Frequency zero is the plain sum of all legs. Slot 1 of q already holds leg 1, and p still
    // holds the leg sums, so this has to precede the reordering that overwrites p.
    for (idx j = 2; j <= ipph; ++j)
        for (idx m = 1; m <= idl1; ++m) CH2(m, 1) = CH2(m, 1) + C2(m, j);

    for (idx k = 1; k <= l1; ++k)
        for (idx i = 1; i <= ido; ++i) CC(i, 1, k) = CH(i, k, 1);
    for (idx j = 2; j <= ipph; ++j) {
        const idx jc = ip + 2 - j;
        for (idx k = 1; k <= l1; ++k) {
            // The real part ends run 2j - 2 and the imaginary part begins run 2j - 1, so they are
            // adjacent in memory. For ip = 5 and ido = 1 the order is the sum, then real and
            // imaginary part of frequency 1, then of frequency 2.
            CC(ido, 2 * j - 2, k) = CH(1, k, j);
            CC(1, 2 * j - 1, k) = CH(1, k, jc);
        }
    }
    if (ido == 1) return;
    for (idx j = 2; j <= ipph; ++j) {
        const idx jc = ip + 2 - j;
        for (idx k = 1; k <= l1; ++k) {
            for (idx i = 3; i <= ido; i += 2) {
                const idx ic = ido + 2 - i;
                const T ar = CH(i - 1, k, j), ai = CH(i, k, j);
                const T br = CH(i - 1, k, jc), bi = CH(i, k, jc);
                CC(i - 1, 2 * j - 1, k) = ar + br;
                // Together with the store to ic two lines below this is the conjugate of the
                // difference, at the mirrored place.
                CC(ic - 1, 2 * j - 2, k) = ar - br;
                CC(i, 2 * j - 1, k) = ai + bi;
                CC(ic, 2 * j - 2, k) = bi - ai;
            }
        }
    }
}

// The input is in p for any ido. The result ends in q when ido is 1 and in p otherwise, and the
// caller swaps its arrays accordingly. Both arrays are overwritten; ip and ido must be odd.
template <class T>
void backward_passg(idx ido, idx ip, idx l1, idx idl1, T* __restrict p, T* __restrict q,
                    const T* __restrict wa) {
    auto CC = [=](idx i, idx j, idx k) -> T& {
        return p[(i - 1) + ido * ((j - 1) + ip * (k - 1))];
    };
    auto C1 = [=](idx i, idx k, idx j) -> T& {
        return p[(i - 1) + ido * ((k - 1) + l1 * (j - 1))];
    };
    auto C2 = [=](idx m, idx j) -> T& { return p[(m - 1) + idl1 * (j - 1)]; };
    auto CH = [=](idx i, idx k, idx j) -> T& {
        return q[(i - 1) + ido * ((k - 1) + l1 * (j - 1))];
    };
    auto CH2 = [=](idx m, idx j) -> T& { return q[(m - 1) + idl1 * (j - 1)]; };
    const Rotations<T> rot(ip);
    const idx ipph = (ip + 1) / 2;

    for (idx k = 1; k <= l1; ++k)
        for (idx i = 1; i <= ido; ++i) CH(i, k, 1) = CC(i, 1, k);
    for (idx j = 2; j <= ipph; ++j) {
        const idx jc = ip + 2 - j;
        for (idx k = 1; k <= l1; ++k) {
            // Each stored part stands for a conjugate couple and therefore counts twice.
            const T a = CC(ido, 2 * j - 2, k), b = CC(1, 2 * j - 1, k);
            CH(1, k, j) = a + a;
            CH(1, k, jc) = b + b;
        }
    }
    if (ido > 1) {
        for (idx j = 2; j <= ipph; ++j) {
            const idx jc = ip + 2 - j;
            for (idx k = 1; k <= l1; ++k) {
                for (idx i = 3; i <= ido; i += 2) {
                    const idx ic = ido + 2 - i;
                    const T ar = CC(i - 1, 2 * j - 1, k), ai = CC(i, 2 * j - 1, k);
                    const T br = CC(ic - 1, 2 * j - 2, k), bi = CC(ic, 2 * j - 2, k);
                    // Slot j becomes a + conj(b) and slot jc becomes a - conj(b), with b read from
                    // the mirrored place. After this p is free to be reused as the target of the
                    // sums below.
                    CH(i - 1, k, j) = ar + br;
                    CH(i - 1, k, jc) = ar - br;
                    CH(i, k, j) = ai - bi;
                    CH(i, k, jc) = ai + bi;
                }
            }
        }
    }

    // Same sums and same index stepping as in the forward pass, but from q into p.
    for (idx l = 2; l <= ipph; ++l) {
        const idx lc = ip + 2 - l;
        T ar1, ai1;
        rot.get(l - 1, ar1, ai1);
        for (idx m = 1; m <= idl1; ++m) {
            C2(m, l) = CH2(m, 1) + ar1 * CH2(m, 2);
            C2(m, lc) = ai1 * CH2(m, ip);
        }
        idx power = l - 1;  // (l - 1) * (j - 1) mod ip
        for (idx j = 3; j <= ipph; ++j) {
            const idx jc = ip + 2 - j;
            power += l - 1;
            if (power >= ip) power -= ip;
            T ar2, ai2;
            rot.get(power, ar2, ai2);
            for (idx m = 1; m <= idl1; ++m) {
                C2(m, l) = C2(m, l) + ar2 * CH2(m, j);
                C2(m, lc) = C2(m, lc) + ai2 * CH2(m, jc);
            }
        }
    }
    // Must follow the loop above, which still reads leg 1 from slot 1 of q, and must precede the
    // loop below, which overwrites the slots summed here.
    for (idx j = 2; j <= ipph; ++j)
        for (idx m = 1; m <= idl1; ++m) CH2(m, 1) = CH2(m, 1) + CH2(m, j);
    for (idx j = 2; j <= ipph; ++j) {
        const idx jc = ip + 2 - j;
        for (idx k = 1; k <= l1; ++k) {
            const T a = C1(1, k, j), b = C1(1, k, jc);
            CH(1, k, j) = a - b;
            CH(1, k, jc) = a + b;
        }
    }
    // The results are complete in q, and no twiddle applies to first elements. The copy back to p
    // is skipped.
    if (ido == 1) return;
    for (idx j = 2; j <= ipph; ++j) {
        const idx jc = ip + 2 - j;
        for (idx k = 1; k <= l1; ++k) {
            for (idx i = 3; i <= ido; i += 2) {
                const T ar = C1(i - 1, k, j), ai = C1(i, k, j);
                const T br = C1(i - 1, k, jc), bi = C1(i, k, jc);
                // Slot j becomes C1(j) + i * C1(jc), slot jc the same with -i: the sine sums enter
                // with opposite signs in the two legs.
                CH(i - 1, k, j) = ar - bi;
                CH(i - 1, k, jc) = ar + bi;
                CH(i, k, j) = ai + br;
                CH(i, k, jc) = ai - br;
            }
        }
    }
    // Leg 1 and the first elements are copied without a twiddle, so that the complete result lies
    // in p.
    for (idx m = 1; m <= idl1; ++m) C2(m, 1) = CH2(m, 1);
    for (idx j = 2; j <= ip; ++j)
        for (idx k = 1; k <= l1; ++k) C1(1, k, j) = CH(1, k, j);
    for (idx j = 2; j <= ip; ++j) {
        const T* w = wa + (j - 2) * ido;
        for (idx k = 1; k <= l1; ++k) {
            for (idx i = 3; i <= ido; i += 2) {
                const T wr = w[i - 3], wi = w[i - 2];
                const T u = CH(i - 1, k, j), v = CH(i, k, j);
                // Multiplies by the twiddle itself, where the forward pass uses its conjugate.
                C1(i - 1, k, j) = wr * u - wi * v;
                C1(i, k, j) = wr * v + wi * u;
            }
        }
    }
}

// ---- stage loops ----

template <class T>
FFTK_INLINE void copy(T* dst, const T* src, idx count) {
    // count is in elements of T, not bytes. The ranges must not overlap, so a shift inside one
    // array needs a loop instead.
    std::memcpy(dst, src, static_cast<std::size_t>(count) * sizeof(T));
}

// Forward: factors from last to first. U: the last stage (l1 = 1) writes the
// unpacked spectrum. Returns true when the result lies in c, false when it
// lies in h (2*(n/2)+2 elements with U, else n). Lanes take the factors 2,
// 3, 4 and 5 only.
template <class T, bool U>
bool forward_stages(idx n, T* c, T* h, const Base<T>* wa, const int* f) {
    // f[1] holds the number of factors, and the factors themselves start at f[2].
    const int nf = f[1];
    bool in_c = true;
    idx ido = 1;
    // The twiddle rows of all stages take n - 1 scalars, and this loop walks them from the end.
    // For n = 12 with factors 4, 3, radix 3 runs first with ido = 1 at offset 11 - 2 = 9, then
    // radix 4 with ido = 3 at 9 - 9 = 0.
    idx s = n - 1;
    for (int p = nf; p >= 1; --p) {
        const idx ip = f[p + 1];
        // 32-bit division: the lengths are 32-bit, and it is the faster one.
        const idx l1 = static_cast<std::int32_t>(n) / static_cast<std::int32_t>(ip * ido);
        const idx idl1 = ido * l1;
        // Must be done before ido grows: the stage owns ip - 1 rows of ido scalars each.
        s -= (ip - 1) * ido;
        // x holds the current data and y is scratch. The passes for 2 to 5 write to y, so each of
        // these cases flips in_c.
        T* const x = in_c ? c : h;
        T* const y = in_c ? h : c;
        const Base<T>* const w = wa + s;
        const bool last = U && l1 == 1;
        switch (ip) {
            case 4:
                if (last)
                    forward_pass4<T, true>(ido, l1, x, y, w, w + ido, w + 2 * ido);
                else
                    forward_pass4<T, false>(ido, l1, x, y, w, w + ido, w + 2 * ido);
                in_c = !in_c;
                break;
            case 2:
                if (last)
                    forward_pass2<T, true>(ido, l1, x, y, w);
                else
                    forward_pass2<T, false>(ido, l1, x, y, w);
                in_c = !in_c;
                break;
            case 3:
                if (last)
                    forward_pass3<T, true>(ido, l1, x, y, w, w + ido);
                else
                    forward_pass3<T, false>(ido, l1, x, y, w, w + ido);
                in_c = !in_c;
                break;
            case 5:
                if (last)
                    forward_pass5<T, true>(ido, l1, x, y, w, w + ido, w + 2 * ido, w + 3 * ido);
                else
                    forward_pass5<T, false>(ido, l1, x, y, w, w + ido, w + 2 * ido, w + 3 * ido);
                in_c = !in_c;
                break;
            default:
                if constexpr (!is_lanes<T>) {
                    if (ido == 1) {
                        // The arrays are passed in swapped order, because with ido = 1
                        // forward_passg takes its input from its second array and leaves the
                        // result in its first, here y.
                        forward_passg<T>(ido, ip, l1, idl1, y, x, w);
                        in_c = !in_c;
                    } else {
                        // For longer runs the result returns to x, so in_c stays as it is.
                        forward_passg<T>(ido, ip, l1, idl1, x, y, w);
                    }
                    if (last) {
                        // The packed result of the general pass, shifted into place.
                        if (in_c) {
                            // Runs from the top down; upward, each step would overwrite the
                            // element the next one reads. For n = 7, elements 1 to 6 move to 2 to
                            // 7, so c needs n + 1 places.
                            for (idx e = n - 1; e >= 1; --e) c[e + 1] = c[e];
                        } else {
                            c[0] = h[0];
                            copy(c + 2, h + 1, n - 1);
                        }
                        // The general radices come with odd lengths, so the zero frequency is the
                        // one place that needs a zero.
                        c[1] = T(0);
                        // l1 = 1 means that no factors are left, and the unpacked result was put
                        // into c in both branches.
                        return true;
                    }
                }
                break;
        }
        ido *= ip;
    }
    return in_c;
}

// Gives callers the result in c whatever the number of array swaps. h is scratch and, with U, must
// also have room for the longer spectrum.
template <class T, bool U>
void forward_driver(idx n, T* c, T* h, const T* wa, const int* f) {
    if (!forward_stages<T, U>(n, c, h, wa, f)) copy(c, h, U ? 2 * (n / 2) + 2 : n);
}

// Backward: factors from first to last. U: the first stage (l1 = 1) reads
// the unpacked spectrum; before a general pass there it is moved into packed
// order in place. Returns true when the n results lie in c, false when they
// lie in h. Lanes take the factors 2, 3, 4 and 5 only.
template <class T, bool U>
bool backward_stages(idx n, T* c, T* h, const Base<T>* wa, const int* f) {
    const int nf = f[1];
    bool in_c = true;
    idx l1 = 1;
    // Walks the twiddle rows from the start and meets the same offsets as the forward loop in
    // reverse. For n = 12 with factors 4, 3, radix 4 reads at 0 with ido = 3 and radix 3 at 9 with
    // ido = 1.
    idx t = 0;
    for (int p = 1; p <= nf; ++p) {
        const idx ip = f[p + 1];
        const idx l2 = ip * l1;
        const idx ido = static_cast<std::int32_t>(n) / static_cast<std::int32_t>(l2);
        const idx idl1 = ido * l1;
        T* const x = in_c ? c : h;
        T* const y = in_c ? h : c;
        const Base<T>* const w = wa + t;
        // Holds for the first stage alone, where the data still lies in c as the caller passed it.
        // Later stages read the ordinary packed order.
        const bool first = U && l1 == 1;
        switch (ip) {
            case 4:
                if (first)
                    backward_pass4<T, true>(ido, l1, x, y, w, w + ido, w + 2 * ido);
                else
                    backward_pass4<T, false>(ido, l1, x, y, w, w + ido, w + 2 * ido);
                in_c = !in_c;
                break;
            case 2:
                if (first)
                    backward_pass2<T, true>(ido, l1, x, y, w);
                else
                    backward_pass2<T, false>(ido, l1, x, y, w);
                in_c = !in_c;
                break;
            case 3:
                if (first)
                    backward_pass3<T, true>(ido, l1, x, y, w, w + ido);
                else
                    backward_pass3<T, false>(ido, l1, x, y, w, w + ido);
                in_c = !in_c;
                break;
            case 5:
                if (first)
                    backward_pass5<T, true>(ido, l1, x, y, w, w + ido, w + 2 * ido, w + 3 * ido);
                else
                    backward_pass5<T, false>(ido, l1, x, y, w, w + ido, w + 2 * ido, w + 3 * ido);
                in_c = !in_c;
                break;
            default:
                if constexpr (!is_lanes<T>) {
                    if (first) {
                        // Runs upward, as each target has already been read. c[1], the imaginary
                        // part of frequency zero, is overwritten and so has no effect on the
                        // result.
                        for (idx e = 1; e <= n - 1; ++e) c[e] = c[e + 1];
                    }
                    backward_passg<T>(ido, ip, l1, idl1, x, y, w);
                    // backward_passg leaves its result in y when ido is 1 and in x otherwise, so
                    // the flip depends on ido, unlike in the fixed radices.
                    if (ido == 1) in_c = !in_c;
                }
                break;
        }
        l1 = l2;
        // Uses this stage's ido, which is recomputed from l2 at the top of the next round.
        t += (ip - 1) * ido;
    }
    return in_c;
}

// The output is n real values for either layout; U affects just the reading of the spectrum. The
// input in c is destroyed.
template <class T, bool U>
void backward_driver(idx n, T* c, T* h, const T* wa, const int* f) {
    if (!backward_stages<T, U>(n, c, h, wa, f)) copy(c, h, n);
}

// True when the lanes take length n: every factor is 2, 3, 4 or 5.
inline bool lane_factors(const int* f) {
    // To be checked before running the stage loops with Lanes: their default cases do nothing
    // there, so another factor would leave its stage undone. An empty factor list passes.
    for (int p = 1; p <= f[1]; ++p) {
        const int ip = f[p + 1];
        if (ip != 2 && ip != 3 && ip != 4 && ip != 5) return false;
    }
    return true;
}

#undef FFTK_INLINE
#undef FFTK_INLINE_LAMBDA

}  // namespace fft::kernels::real
