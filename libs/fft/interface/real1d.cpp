// The real one-dimensional entry points: the initialisers and the transforms
// with the spectrum packed (n reals) or unpacked (n/2+1 complex values).
#include <cstdio>
#include <cstdlib>

#include "fft.h"
#include "real_common.hpp"
#include "support.hpp"

namespace {

using fft::detail::Scratch;
using std::ptrdiff_t;

using fft::detail::RealKernels;

// The n check, plus the factor room of the single-precision tables.
template <class T>
int check_length(const char* name, int n) {
    if (fft::detail::check_n(name, n) != 0) return 1;
    if constexpr (RealKernels<T>::bounded_factors) {
        return fft::detail::check_real_factors(name, "n", n);
    }
    return 0;
}

template <class T>
T* init_real_1d(const char* name, int n, T* coeff) {
    if (check_length<T>(name, n) != 0) return nullptr;
    if (coeff == nullptr) {
        const std::size_t bytes = (static_cast<std::size_t>(n) + 15) * sizeof(T);
        coeff = static_cast<T*>(fft::detail::allocate(bytes));
        if (coeff == nullptr) {
            std::fprintf(stderr,
                         "Error in \"%s\" \nunable to allocate %lld bytes of coefficient memory\n",
                         name, static_cast<long long>(bytes));
            return nullptr;
        }
    }
    RealKernels<T>::init(&n, coeff);
    return coeff;
}

template <class T>
int count_invalid(const char* name, int job, int n, int inc) {
    int invalid = fft::detail::check_job(name, job);
    invalid += check_length<T>(name, n);
    invalid += fft::detail::check_inc(name, inc);
    return invalid;
}

template <class T>
void gather(ptrdiff_t count, const T* from, ptrdiff_t inc, T* to) {
    for (ptrdiff_t j = 0; j < count; ++j) to[j] = from[j * inc];
}

template <class T>
void scatter(ptrdiff_t count, const T* from, T* to, ptrdiff_t inc) {
    for (ptrdiff_t j = 0; j < count; ++j) to[j * inc] = from[j];
}

template <class T>
int transform_packed(const char* name, int job, int n, T* array, int inc, const T* coeff) {
    if (const int invalid = count_invalid<T>(name, job, n, inc)) return -invalid;
    const ptrdiff_t len = n;
    const std::size_t bytes = (inc == 1 ? len : 2 * len) * sizeof(T);
    Scratch scratch;
    if (!scratch.acquire(bytes)) {
        fft::detail::report_scratch_failure(name, bytes);
        return fft::detail::scratch_failure;
    }
    T* work = scratch.as<T>();
    T* data = array;
    if (inc != 1) {
        data = work + len;
        gather<T>(len, array, inc, data);
    }
    if (job == -1) {
        RealKernels<T>::forward(&n, data, coeff, work);
    } else {
        RealKernels<T>::backward(&n, data, coeff, work);
    }
    if (inc != 1) scatter<T>(len, data, array, inc);
    return 0;
}

template <class T>
int transform_unpacked(const char* name, int job, int n, T* array, int inc, const T* coeff) {
    if (const int invalid = count_invalid<T>(name, job, n, inc)) return -invalid;
    const ptrdiff_t len = n;
    const ptrdiff_t g2 = 2 * (len / 2 + 1);
    const std::size_t bytes = (inc == 1 ? len + 2 : 2 * len + 4) * sizeof(T);
    Scratch scratch;
    if (!scratch.acquire(bytes)) {
        fft::detail::report_scratch_failure(name, bytes);
        return fft::detail::scratch_failure;
    }
    T* work = scratch.as<T>();
    T* data = inc == 1 ? array : work + len + 2;
    if (job == -1) {
        if (inc != 1) gather<T>(len, array, inc, data);
        RealKernels<T>::forward_u(&n, data, coeff, work);
        if (inc != 1) scatter<T>(g2, data, array, inc);
    } else {
        if (inc != 1) gather<T>(g2, array, inc, data);
        RealKernels<T>::backward_u(&n, data, coeff, work);
        if (inc != 1) scatter<T>(len, data, array, inc);
    }
    return 0;
}

}  // namespace

extern "C" {

float* sfft1di(int n, float* coeff) {
    return init_real_1d<float>("sfft1di", n, coeff);
}

double* dfft1di(int n, double* coeff) {
    return init_real_1d<double>("dfft1di", n, coeff);
}

int sfft1d(int job, int n, float* array, int inc, const float* coeff) {
    return transform_packed<float>("sfft1d", job, n, array, inc, coeff);
}

int dfft1d(int job, int n, double* array, int inc, const double* coeff) {
    return transform_packed<double>("dfft1d", job, n, array, inc, coeff);
}

int sfft1du(int job, int n, float* array, int inc, const float* coeff) {
    return transform_unpacked<float>("sfft1du", job, n, array, inc, coeff);
}

int dfft1du(int job, int n, double* array, int inc, const double* coeff) {
    return transform_unpacked<double>("dfft1du", job, n, array, inc, coeff);
}
}
