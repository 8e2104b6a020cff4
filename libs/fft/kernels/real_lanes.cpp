// The real kernels' stage loops on lanes of several transforms at once.
#include "real_kernels.hpp"
#include "real_passes.hpp"

namespace fft::kernels::real {

template <class T>
bool lanes_take(idx n, const T* coeff) {
    return n >= 2 && lane_factors(reinterpret_cast<const int*>(coeff + n));
}

template <class T, bool U>
Lanes<T>* forward_lanes(idx n, Lanes<T>* data, Lanes<T>* work, const T* coeff) {
    const int* f = reinterpret_cast<const int*>(coeff + n);
    return forward_stages<Lanes<T>, U>(n, data, work, coeff, f) ? data : work;
}

template <class T, bool U>
Lanes<T>* backward_lanes(idx n, Lanes<T>* data, Lanes<T>* work, const T* coeff) {
    const int* f = reinterpret_cast<const int*>(coeff + n);
    return backward_stages<Lanes<T>, U>(n, data, work, coeff, f) ? data : work;
}

#define FFTK_REAL_LANES(T, U)                                                    \
    template Lanes<T>* forward_lanes<T, U>(idx, Lanes<T>*, Lanes<T>*, const T*); \
    template Lanes<T>* backward_lanes<T, U>(idx, Lanes<T>*, Lanes<T>*, const T*);
template bool lanes_take<float>(idx, const float*);
template bool lanes_take<double>(idx, const double*);
FFTK_REAL_LANES(float, false)
FFTK_REAL_LANES(float, true)
FFTK_REAL_LANES(double, false)
FFTK_REAL_LANES(double, true)
#undef FFTK_REAL_LANES

}  // namespace fft::kernels::real
