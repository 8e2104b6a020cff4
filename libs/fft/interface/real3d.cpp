// The real three-dimensional entry points. The buffered plan runs the real
// 3D passes with one buffer (each plane's rows and columns along y, then
// each row position's lines along z); the plane-by-plane plan runs the 2D
// transform on every plane and gathers the lines along z one at a time. Both
// run the same kernels on the same values, so they give the same bits.
// Forward goes x, y, z; backward z, y, x.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "complex_kernel.hpp"
#include "fft.h"
#include "maxmem.hpp"
#include "passes.hpp"
#include "real_common.hpp"
#include "real_md.hpp"
#include "support.hpp"
#include "transpose.hpp"
#include "volume_passes.hpp"

namespace {

using namespace fft::detail;
using std::int64_t;
using std::ptrdiff_t;
namespace md = fft::multidim;

template <class T, bool Unpacked>
int transform_real_3d(const char* name, const char* plane_name, int job, int nx, int ny, int nz,
                      T* a, int ld1, int ld2, const T* coeff) {
    int invalid = check_job(name, job);
    if (check_nx_ny_nz(name, nx, ny, nz) != 0) {
        ++invalid;
    } else if constexpr (RealKernels<T>::bounded_factors) {
        if (check_real_factors(name, "nx", nx) || check_real_factors(name, "ny", ny) ||
            check_real_factors(name, "nz", nz)) {
            ++invalid;
        }
    }
    const int row = Unpacked ? 2 * (nx / 2 + 1) : nx;
    if (check_ld(name, "ld1", ld1) != 0) {
        ++invalid;
    } else if (ld1 < row) {
        if (Unpacked) {
            std::fprintf(stderr,
                         "Warning in \"%s\" for (NX=%d) LD1=%d should be larger than (%d)\n", name,
                         nx, ld1, row);
        } else {
            std::fprintf(stderr, "Warning in \"%s\" ABS(LD1=%d) should be larger than (NX=%d)\n",
                         name, ld1, nx);
        }
    }
    if (check_ld(name, "ld2", ld2) != 0) {
        ++invalid;
    } else if (ld2 < ny) {
        std::fprintf(stderr, "Warning in \"%s\" ABS(LD2=%d) should be larger than (NY=%d)\n", name,
                     ld2, ny);
    }
    if (invalid != 0) return -invalid;

    constexpr int64_t e = sizeof(T);
    const int64_t x = nx, y = ny, z = nz;
    const int64_t s = e * md::volume_buffer(Unpacked, x, y, z);
    if (s <= fft::maxmem_bytes()) {
        Scratch scratch;
        if (!scratch.acquire(static_cast<std::size_t>(s))) {
            report_scratch_failure(name, static_cast<std::size_t>(s));
            return scratch_failure;
        }
        md::volume_transform<T, Unpacked>(job, x, y, z, a, ld1, ld2, coeff, scratch.as<T>());
        return 0;
    }
    // Plane by plane: one scratch serves every plane's 2D transform and the
    // lines along z; it is taken before any plane is touched, so a failure
    // leaves the data as it was.
    const RealPlan2d plan = plan_real_2d<T, Unpacked>(nx, ny);
    const int64_t bytes = std::max(plan.bytes, e * 4 * z);
    Scratch scratch;
    if (!scratch.acquire(static_cast<std::size_t>(bytes))) {
        report_scratch_failure(name, static_cast<std::size_t>(bytes));
        return scratch_failure;
    }
    T* buffer = scratch.as<T>();
    const ptrdiff_t plane = ptrdiff_t{ld1} * ld2;
    auto planes = [&]() -> int {
        for (ptrdiff_t k = 0; k < z; ++k) {
            if (const int invalid = check_real_2d<T, Unpacked>(plane_name, job, nx, ny, ld1)) {
                return -invalid;
            }
            execute_real_2d<T, Unpacked>(plan, job, nx, ny, a + k * plane, ld1, coeff, buffer);
        }
        return 0;
    };
    auto lines = [&] {
        if constexpr (Unpacked) {
            md::half_spectrum_multi<T>(job, z, y, x / 2 + 1, a, ld1, ld2,
                                       coeff + md::unpacked_volume_tables(x, y, z).complex_z,
                                       buffer);
        } else {
            const md::VolumeTables t = md::packed_volume_tables(x, y, z);
            md::real_column_z<T>(job, z, y, a, ld1, ld2, coeff + t.real_z, buffer);
            md::half_spectrum_multi<T>(job, z, y, (x - 1) / 2, a + 1, ld1, ld2, coeff + t.complex_z,
                                       buffer);
            if (x % 2 == 0) {
                md::real_column_z<T>(job, z, y, a + x - 1, ld1, ld2, coeff + t.real_z, buffer);
            }
        }
    };
    if (job == -1) {
        if (const int status = planes()) return status;
        lines();
    } else {
        lines();
        if (const int status = planes()) return status;
    }
    return 0;
}

template <class T>
T* allocate_reals(const char* name, int64_t reals) {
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
int check_sizes(const char* name, int nx, int ny, int nz) {
    if (check_nx_ny_nz(name, nx, ny, nz) != 0) return 1;
    if constexpr (RealKernels<T>::bounded_factors) {
        if (check_real_factors(name, "nx", nx) || check_real_factors(name, "ny", ny) ||
            check_real_factors(name, "nz", nz)) {
            return 1;
        }
    }
    return 0;
}

template <class T>
void real_table(T* at, int n) {
    RealKernels<T>::init(&n, at);
}

template <class T>
T* init_3d(const char* name, int nx, int ny, int nz, T* coeff) {
    if (check_sizes<T>(name, nx, ny, nz) != 0) return nullptr;
    const int64_t x = nx, y = ny, z = nz;
    if (coeff == nullptr) {
        coeff = allocate_reals<T>(name, x + 3 * y + 3 * z + 150);
        if (coeff == nullptr) return nullptr;
    }
    const md::VolumeTables t = md::packed_volume_tables(x, y, z);
    real_table<T>(coeff, nx);
    if (ny == nx) {
        std::memcpy(coeff + t.real_y, coeff, (x + 15) * sizeof(T));
    } else {
        real_table<T>(coeff + t.real_y, ny);
    }
    fft::kernels::complex_init<T>(ny, coeff + t.complex_y);
    if (nz == nx) {
        std::memcpy(coeff + t.real_z, coeff, (x + 15) * sizeof(T));
        fft::kernels::complex_init<T>(nz, coeff + t.complex_z);
    } else if (nz == ny) {
        std::memcpy(coeff + t.real_z, coeff + t.real_y, (y + 15) * sizeof(T));
        std::memcpy(coeff + t.complex_z, coeff + t.complex_y, (2 * y + 30) * sizeof(T));
    } else {
        real_table<T>(coeff + t.real_z, nz);
        fft::kernels::complex_init<T>(nz, coeff + t.complex_z);
    }
    return coeff;
}

template <class T>
T* init_3du(const char* name, int nx, int ny, int nz, T* coeff) {
    if (check_sizes<T>(name, nx, ny, nz) != 0) return nullptr;
    const int64_t x = nx, y = ny, z = nz;
    if (coeff == nullptr) {
        coeff = allocate_reals<T>(name, x + 2 * y + 2 * z + 75);
        if (coeff == nullptr) return nullptr;
    }
    const md::VolumeTables t = md::unpacked_volume_tables(x, y, z);
    real_table<T>(coeff, nx);
    fft::kernels::complex_init<T>(ny, coeff + t.complex_y);
    fft::kernels::complex_init<T>(nz, coeff + t.complex_z);
    return coeff;
}

}  // namespace

extern "C" {

float* sfft3di(int nx, int ny, int nz, float* coeff) {
    return init_3d<float>("sfft3di", nx, ny, nz, coeff);
}

double* dfft3di(int nx, int ny, int nz, double* coeff) {
    return init_3d<double>("dfft3di", nx, ny, nz, coeff);
}

float* sfft3dui(int nx, int ny, int nz, float* coeff) {
    return init_3du<float>("sfft3dui", nx, ny, nz, coeff);
}

double* dfft3dui(int nx, int ny, int nz, double* coeff) {
    return init_3du<double>("dfft3dui", nx, ny, nz, coeff);
}

int sfft3d(int job, int nx, int ny, int nz, float* array, int ld1, int ld2, const float* coeff) {
    return transform_real_3d<float, false>("sfft3d", "sfft2d", job, nx, ny, nz, array, ld1, ld2,
                                           coeff);
}

int dfft3d(int job, int nx, int ny, int nz, double* array, int ld1, int ld2, const double* coeff) {
    return transform_real_3d<double, false>("dfft3d", "dfft2d", job, nx, ny, nz, array, ld1, ld2,
                                            coeff);
}

int sfft3du(int job, int nx, int ny, int nz, float* array, int ld1, int ld2, const float* coeff) {
    return transform_real_3d<float, true>("sfft3du", "sfft2du", job, nx, ny, nz, array, ld1, ld2,
                                          coeff);
}

int dfft3du(int job, int nx, int ny, int nz, double* array, int ld1, int ld2, const double* coeff) {
    return transform_real_3d<double, true>("dfft3du", "dfft2du", job, nx, ny, nz, array, ld1, ld2,
                                           coeff);
}
}
