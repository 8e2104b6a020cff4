// The real two-dimensional entry points: rows with the real kernels, then the
// complex columns of the row spectra in transposed blocks under FFT_MAXMEM
// (the backward transform in the opposite order).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "complex_kernel.hpp"
#include "fft.h"
#include "lane_passes.hpp"
#include "maxmem.hpp"
#include "passes.hpp"
#include "real_common.hpp"
#include "real_md.hpp"
#include "support.hpp"
#include "transpose.hpp"

namespace fft::detail {

using std::int64_t;
using std::ptrdiff_t;
namespace md = fft::multidim;

template <class T>
int check_real_sizes(const char* name, std::initializer_list<std::pair<const char*, int>> sizes) {
    if constexpr (RealKernels<T>::bounded_factors) {
        for (const auto& [what, n] : sizes) {
            if (check_real_factors(name, what, n) != 0) return 1;
        }
    }
    return 0;
}

template <class T>
T* allocate_real_coeff(const char* name, int64_t reals) {
    const std::size_t bytes = static_cast<std::size_t>(reals) * sizeof(T);
    T* coeff = static_cast<T*>(allocate(bytes));
    if (coeff == nullptr) {
        std::fprintf(stderr,
                     "Error in \"%s\" \nunable to allocate %lld bytes of coefficient memory\n",
                     name, static_cast<long long>(bytes));
    }
    return coeff;
}

template <class T>
void fill_real_table(T* at, int n, const T* same) {
    if (same != nullptr) {
        std::memcpy(at, same, (static_cast<std::size_t>(n) + 15) * sizeof(T));
    } else {
        RealKernels<T>::init(&n, at);
    }
}

template <class T>
void fill_complex_table(T* at, int n, const T* same) {
    if (same != nullptr) {
        std::memcpy(at, same, (2 * static_cast<std::size_t>(n) + 15) * sizeof(T));
    } else {
        fft::kernels::complex_init<T>(n, at);
    }
}

template <class T, bool Unpacked>
RealPlan2d plan_real_2d(int nx, int ny) {
    constexpr int64_t e = sizeof(T);
    const int64_t x = nx, y = ny;
    const int64_t w = Unpacked ? 2 * (x / 2 + 1) : x;
    const int64_t q = Unpacked ? x / 2 + 1 : (x - 1) / 2;
    const int64_t maxmem = fft::maxmem_bytes();
    const int64_t whole = e * (w * y + std::max(w, 2 * y));
    if (whole <= maxmem) return {whole, true, static_cast<ptrdiff_t>(q)};
    // The packed real columns are gathered into the buffer: 2 ny reals.
    const int64_t least = q == 0 ? e * std::max(w, Unpacked ? w : 2 * y) : e * std::max(w, 4 * y);
    const int64_t bytes = std::max(maxmem, least);
    return {bytes, false,
            static_cast<ptrdiff_t>(std::max<int64_t>(1, (bytes - 2 * e * y) / (2 * e * y)))};
}

template <class T, bool Unpacked>
void execute_real_2d(const RealPlan2d& plan, int job, int nx, int ny, T* a, ptrdiff_t lda,
                     const T* coeff, T* buffer) {
    const ptrdiff_t x = nx, y = ny;
    const ptrdiff_t q = Unpacked ? x / 2 + 1 : (x - 1) / 2;
    const T* rows_table = coeff;
    const T* column_real = coeff + (x + 15);
    const T* column_complex = Unpacked ? coeff + (x + 15) : coeff + (x + 15) + (y + 15);
    // The rows and the columns may use the whole buffer; columns that go
    // through it transposed take at most plan.per_block at a time.
    const ptrdiff_t reals = plan.bytes / static_cast<int64_t>(sizeof(T));
    if (job == -1) md::real_row_pass<T, Unpacked>(job, nx, y, a, lda, rows_table, buffer, reals);
    auto real_column = [&](ptrdiff_t c) {
        md::copy<T>(y, a + c, lda, buffer, 1);
        real_transform<T, false>(job, &ny, buffer, column_real, buffer + y);
        md::copy<T>(y, buffer, 1, a + c, lda);
    };
    if (!Unpacked) real_column(0);
    const ptrdiff_t first = Unpacked ? 0 : 1;
    md::complex_column_pass<T>(job, y, q, a + first, lda, column_complex, buffer, reals);
    if (!Unpacked && x % 2 == 0) real_column(x - 1);
    if (job != -1) md::real_row_pass<T, Unpacked>(job, nx, y, a, lda, rows_table, buffer, reals);
}

template <class T, bool Unpacked>
int check_real_2d(const char* name, int job, int nx, int ny, int lda) {
    int invalid = check_job(name, job);
    const int sizes = check_nx_ny(name, nx, ny);
    invalid += sizes != 0 ? 1 : check_real_sizes<T>(name, {{"nx", nx}, {"ny", ny}});
    if (check_ld(name, "lda", lda) != 0) {
        ++invalid;
    } else if (Unpacked) {
        const int row = 2 * (nx / 2 + 1);
        if (lda < row) {
            std::fprintf(stderr,
                         "Warning in \"%s\" : For size %d, LDA=%d should be larger than (%d)\n",
                         name, nx, lda, row);
        }
    } else if (lda < nx) {
        std::fprintf(stderr, "Warning in \"%s\" ABS(LDA=%d) should be larger than (NX=%d)\n", name,
                     lda, nx);
    }
    return invalid;
}

template <class T, bool Unpacked>
int transform_real_2d(const char* name, int job, int nx, int ny, T* a, int lda, const T* coeff) {
    if (const int invalid = check_real_2d<T, Unpacked>(name, job, nx, ny, lda)) return -invalid;
    const RealPlan2d plan = plan_real_2d<T, Unpacked>(nx, ny);
    Scratch scratch;
    if (!scratch.acquire(static_cast<std::size_t>(plan.bytes))) {
        report_scratch_failure(name, static_cast<std::size_t>(plan.bytes));
        return scratch_failure;
    }
    execute_real_2d<T, Unpacked>(plan, job, nx, ny, a, lda, coeff, scratch.as<T>());
    return 0;
}

#define FFT_REAL_2D(T, U)                                                                          \
    template int check_real_2d<T, U>(const char*, int, int, int, int);                             \
    template RealPlan2d plan_real_2d<T, U>(int, int);                                              \
    template void execute_real_2d<T, U>(const RealPlan2d&, int, int, int, T*, ptrdiff_t, const T*, \
                                        T*);                                                       \
    template int transform_real_2d<T, U>(const char*, int, int, int, T*, int, const T*);
FFT_REAL_2D(float, false)
FFT_REAL_2D(float, true)
FFT_REAL_2D(double, false)
FFT_REAL_2D(double, true)
#undef FFT_REAL_2D

}  // namespace fft::detail

namespace {

using namespace fft::detail;

template <class T>
T* init_real_2d(const char* name, int nx, int ny, T* coeff) {
    if (check_nx_ny(name, nx, ny) != 0) return nullptr;
    if (check_real_sizes<T>(name, {{"nx", nx}, {"ny", ny}}) != 0) return nullptr;
    if (coeff == nullptr) {
        coeff = allocate_real_coeff<T>(name, std::int64_t{nx} + 3 * std::int64_t{ny} + 45);
        if (coeff == nullptr) return nullptr;
    }
    fill_real_table<T>(coeff, nx, nullptr);
    fill_real_table<T>(coeff + nx + 15, ny, ny == nx ? coeff : nullptr);
    fill_complex_table<T>(coeff + nx + ny + 30, ny, nullptr);
    return coeff;
}

template <class T>
T* init_real_2du(const char* name, int nx, int ny, T* coeff) {
    if (check_nx_ny(name, nx, ny) != 0) return nullptr;
    if (check_real_sizes<T>(name, {{"nx", nx}, {"ny", ny}}) != 0) return nullptr;
    if (coeff == nullptr) {
        coeff = allocate_real_coeff<T>(name, std::int64_t{nx} + 2 * std::int64_t{ny} + 30);
        if (coeff == nullptr) return nullptr;
    }
    fill_real_table<T>(coeff, nx, nullptr);
    fill_complex_table<T>(coeff + nx + 15, ny, nullptr);
    return coeff;
}

}  // namespace

extern "C" {

float* sfft2di(int nx, int ny, float* coeff) {
    return init_real_2d<float>("sfft2di", nx, ny, coeff);
}

double* dfft2di(int nx, int ny, double* coeff) {
    return init_real_2d<double>("dfft2di", nx, ny, coeff);
}

float* sfft2dui(int nx, int ny, float* coeff) {
    return init_real_2du<float>("sfft2di", nx, ny, coeff);
}

double* dfft2dui(int nx, int ny, double* coeff) {
    return init_real_2du<double>("dfft2di", nx, ny, coeff);
}

int sfft2d(int job, int nx, int ny, float* array, int lda, const float* coeff) {
    return transform_real_2d<float, false>("sfft2d", job, nx, ny, array, lda, coeff);
}

int dfft2d(int job, int nx, int ny, double* array, int lda, const double* coeff) {
    return transform_real_2d<double, false>("dfft2d", job, nx, ny, array, lda, coeff);
}

int sfft2du(int job, int nx, int ny, float* array, int lda, const float* coeff) {
    return transform_real_2d<float, true>("sfft2du", job, nx, ny, array, lda, coeff);
}

int dfft2du(int job, int nx, int ny, double* array, int lda, const double* coeff) {
    return transform_real_2d<double, true>("dfft2du", job, nx, ny, array, lda, coeff);
}
}
