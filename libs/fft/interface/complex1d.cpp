// The complex one-dimensional entry points: initialisers and transforms of
// interleaved (strided) and split data.
#include <cstdio>
#include <cstdlib>

#include "complex_kernel.hpp"
#include "fft.h"
#include "support.hpp"

// Implements the complex 1D initialisers and transforms once, as templates over the real type, and
// exposes them as C functions for float and double. A table filled by init_1d serves both the
// strided and the split transform of the same length and precision. Both check their arguments,
// take scratch and then run the same kernel on contiguous interleaved data; strided or split data
// is gathered into scratch first and scattered back afterwards. The assertion supports the casts
// from complex to real pointers, which need two scalars per value and no padding.
static_assert(sizeof(FFTComplex32) == 8 && sizeof(FFTComplex64) == 16);

namespace {

using fft::detail::Scratch;
using std::ptrdiff_t;

// The check comes first because n is cast to an unsigned size below. A null coeff asks for n + 15
// complex values, so n = 16 in single precision takes 31 * 8 = 248 bytes, which the caller then
// owns.
template <class T, class C>
C* init_1d(const char* name, int n, C* coeff) {
    if (fft::detail::check_n(name, n) != 0) return nullptr;
    if (coeff == nullptr) {
        const std::size_t bytes = (static_cast<std::size_t>(n) + 15) * sizeof(C);
        coeff = static_cast<C*>(fft::detail::allocate(bytes));
        if (coeff == nullptr) {
            std::fprintf(stderr,
                         "Error in \"%s\" \nunable to allocate %lld bytes of coefficient memory\n",
                         name, static_cast<long long>(bytes));
            return nullptr;
        }
    }
    fft::kernels::complex_init<T>(n, reinterpret_cast<T*>(coeff));
    return coeff;
}

// Counts the invalid arguments, one message each, in the order job, n, inc.
inline int count_invalid(const char* name, int job, int n, int inc) {
    // Valid arguments leave here without running the checks that print. With job, n and inc all 0
    // the count is 3, which the transforms return as -3.
    if ((job == 1 || job == -1) && n > 0 && inc > 0) return 0;
    int invalid = fft::detail::check_job(name, job);
    invalid += fft::detail::check_n(name, n);
    invalid += fft::detail::check_inc(name, inc);
    return invalid;
}

template <class T, class C>
int transform_1d(const char* name, int job, int n, C* array, int inc, const C* coeff) {
    if (const int invalid = count_invalid(name, job, n, inc)) return -invalid;
    T* data = reinterpret_cast<T*>(array);
    const T* table = reinterpret_cast<const T*>(coeff);
    const ptrdiff_t len = n;
    // Contiguous data is transformed where it lies and needs n complex values of work; otherwise
    // another n hold the gathered vector. For n = 8 in single precision that is 64 or 128 bytes.
    const ptrdiff_t values = inc == 1 ? len : 2 * len;
    Scratch scratch;
    // Taken before the array is touched, so a failure leaves the data as it was.
    if (!scratch.acquire(values * 2 * sizeof(T))) {
        fft::detail::report_scratch_failure(name, values * 2 * sizeof(T));
        return fft::detail::scratch_failure;
    }
    T* work = scratch.as<T>();
    if (inc == 1) {
        fft::kernels::complex_transform_job<T>(job, len, data, table, work);
        return 0;
    }
    // Counted in real scalars: with inc = 3, value k has its parts at 6k and 6k + 1.
    const ptrdiff_t step = 2 * static_cast<ptrdiff_t>(inc);
    T* vec = work + 2 * len;
    for (ptrdiff_t k = 0; k < len; ++k) {
        vec[2 * k] = data[k * step];
        vec[2 * k + 1] = data[k * step + 1];
    }
    fft::kernels::complex_transform_job<T>(job, len, vec, table, work);
    for (ptrdiff_t k = 0; k < len; ++k) {
        data[k * step] = vec[2 * k];
        data[k * step + 1] = vec[2 * k + 1];
    }
    return 0;
}

// Gathers even when inc is 1, since the kernel wants both parts of a value side by side. Here inc
// and ioff count reals, not complex values: n = 4, inc = 1, ioff = 4 reads real parts at 0 to 3
// and imaginary parts at 4 to 7.
template <class T, class C>
int transform_split(const char* name, int job, int n, T* data, int ioff, int inc, const C* coeff) {
    if (const int invalid = count_invalid(name, job, n, inc)) return -invalid;
    const T* table = reinterpret_cast<const T*>(coeff);
    const ptrdiff_t len = n;
    Scratch scratch;
    if (!scratch.acquire(2 * len * 2 * sizeof(T))) {
        fft::detail::report_scratch_failure(name, 2 * len * 2 * sizeof(T));
        return fft::detail::scratch_failure;
    }
    T* work = scratch.as<T>();
    T* vec = work + 2 * len;
    const ptrdiff_t step = inc;
    const ptrdiff_t im = ioff;
    for (ptrdiff_t k = 0; k < len; ++k) {
        vec[2 * k] = data[k * step];
        vec[2 * k + 1] = data[k * step + im];
    }
    fft::kernels::complex_transform_job<T>(job, len, vec, table, work);
    for (ptrdiff_t k = 0; k < len; ++k) {
        data[k * step] = vec[2 * k];
        data[k * step + im] = vec[2 * k + 1];
    }
    return 0;
}

}  // namespace

extern "C" {

FFTComplex32* cfft1di(int n, FFTComplex32* coeff) {
    return init_1d<float>("cfft1di", n, coeff);
}

FFTComplex64* zfft1di(int n, FFTComplex64* coeff) {
    return init_1d<double>("zfft1di", n, coeff);
}

int cfft1d(int job, int n, FFTComplex32* array, int inc, const FFTComplex32* coeff) {
    return transform_1d<float>("cfft1d", job, n, array, inc, coeff);
}

int zfft1d(int job, int n, FFTComplex64* array, int inc, const FFTComplex64* coeff) {
    return transform_1d<double>("zfft1d", job, n, array, inc, coeff);
}

int csfft1d(int job, int n, float* array, int ioff, int inc, const FFTComplex32* coeff) {
    return transform_split<float>("csfft1d", job, n, array, ioff, inc, coeff);
}

int zdfft1d(int job, int n, double* array, int ioff, int inc, const FFTComplex64* coeff) {
    return transform_split<double>("zdfft1d", job, n, array, ioff, inc, coeff);
}
}
