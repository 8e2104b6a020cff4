// The butterflies of the complex kernel's radix-2, -3, -4 and -5 passes and
// their constants, for any complex value type V with the operations of
// Cplx<T> (simd.hpp): the one place that fixes the order of each output's
// operations, shared by the kernel and by the transforms of several vectors
// side by side.
#pragma once

namespace fft::kernels {

template <class T>
struct ComplexConstants;
template <>
struct ComplexConstants<float> {
    static constexpr float taur = -0.5f;
    static constexpr float sin60 = 0.8660254f;   // sin(2pi/3)
    static constexpr float tr11 = 0.309017f;     // cos(2pi/5)
    static constexpr float tr12 = -0.809017f;    // cos(4pi/5)
    static constexpr float sin72 = 0.95105654f;  // sin(2pi/5)
    static constexpr float sin36 = 0.58778524f;  // sin(4pi/5)
};
template <>
struct ComplexConstants<double> {
    static constexpr double taur = -0.5;
    static constexpr double sin60 = 0.8660254037844386;
    static constexpr double tr11 = 0.30901699437494745;
    static constexpr double tr12 = -0.8090169943749475;
    static constexpr double sin72 = 0.9510565162951535;
    static constexpr double sin36 = 0.5877852522924731;
};

// The P-point butterfly of sign S on a[0..P-1] into y[0..P-1].
template <int S, int P, class V>
inline __attribute__((always_inline)) void butterfly(const V* a, V* y) {
    using T = typename V::Scalar;
    using K = ComplexConstants<T>;
    if constexpr (P == 2) {
        y[0] = a[0] + a[1];
        y[1] = a[0] - a[1];
    } else if constexpr (P == 3) {
        constexpr T taui = S * K::sin60;
        const V t2 = a[1] + a[2];
        const V c2 = a[0] + K::taur * t2;
        y[0] = a[0] + t2;
        const V c3 = taui * (a[1] - a[2]);
        y[1] = V::add_ib(c2, c3);
        y[2] = V::sub_ib(c2, c3);
    } else if constexpr (P == 4) {
        const V t1 = a[0] - a[2];
        const V t2 = a[0] + a[2];
        const V t3 = a[1] + a[3];
        // S = +1: (a3.im - a1.im, a1.re - a3.re); S = -1: (a1.im - a3.im, a3.re - a1.re).
        const V t4 = S > 0 ? V::pick_im_re(a[3], a[1]) - V::pick_im_re(a[1], a[3])
                           : V::pick_im_re(a[1], a[3]) - V::pick_im_re(a[3], a[1]);
        y[0] = t2 + t3;
        y[2] = t2 - t3;
        y[1] = t1 + t4;
        y[3] = t1 - t4;
    } else {
        static_assert(P == 5);
        constexpr T ti11 = S * K::sin72;
        constexpr T ti12 = S * K::sin36;
        const V t2 = a[1] + a[4];
        const V t5 = a[1] - a[4];
        const V t3 = a[2] + a[3];
        const V t4 = a[2] - a[3];
        y[0] = (a[0] + t2) + t3;
        const V c2 = (a[0] + K::tr11 * t2) + K::tr12 * t3;
        const V c3 = (a[0] + K::tr12 * t2) + K::tr11 * t3;
        const V c5 = ti11 * t5 + ti12 * t4;
        const V c4 = ti12 * t5 - ti11 * t4;
        y[1] = V::add_ib(c2, c5);
        y[4] = V::sub_ib(c2, c5);
        y[2] = V::add_ib(c3, c4);
        y[3] = V::sub_ib(c3, c4);
    }
}

}  // namespace fft::kernels
