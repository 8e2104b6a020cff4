// The real three-dimensional entry points. The buffered plan runs each plane
// (rows, then the columns along y transposed into the buffer) and each row's
// lines along z (transposed into the buffer) with one buffer; the
// plane-by-plane plan runs the 2D transform on every plane and then gathers
// the lines along z one at a time. Both run the same kernels on the same
// values, so they give the same bits. Forward goes x, y, z; backward z, y, x.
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

namespace {

using namespace fft::detail;
using std::int64_t;
using std::ptrdiff_t;
namespace md = fft::multidim;

// Where the tables of a 3D coefficient array lie, in reals.
struct Tables {
    ptrdiff_t real_x, real_y, complex_y, real_z, complex_z;
};

Tables packed_tables(ptrdiff_t nx, ptrdiff_t ny, ptrdiff_t nz) {
    return {0, nx + 15, nx + ny + 30, nx + 3 * ny + 60, nx + 3 * ny + nz + 75};
}

Tables unpacked_tables(ptrdiff_t nx, ptrdiff_t ny, ptrdiff_t) {
    return {0, -1, nx + 15, -1, nx + 2 * ny + 45};
}

template <class T>
struct Volume {
    int job;
    int nx, ny, nz;
    T* a;
    ptrdiff_t ld1, plane;  // reals
    const T* coeff;
    Tables t;
    const T* table(ptrdiff_t at) const { return coeff + at; }
};

// A real line of n values, stride s: gathered, transformed packed, scattered.
template <class T>
void real_line(int job, int n, T* line, ptrdiff_t s, const T* table, T* buffer) {
    md::copy<T>(n, line, s, buffer, 1);
    real_transform<T, false>(job, &n, buffer, table, buffer + n);
    md::copy<T>(n, buffer, 1, line, s);
}

// A complex line of n values whose real parts lie at re and imaginary parts
// at im, both with stride s.
template <class T>
void complex_line(int job, ptrdiff_t n, T* re, T* im, ptrdiff_t s, const T* table, T* buffer) {
    md::copy<T>(n, re, s, buffer, 2);
    md::copy<T>(n, im, s, buffer + 1, 2);
    fft::kernels::complex_transform_job<T>(job, n, buffer, table, buffer + 2 * n);
    md::copy<T>(n, buffer, 2, re, s);
    md::copy<T>(n, buffer + 1, 2, im, s);
}

// The pairs at first + 2k (k < count) as complex vectors of n values with
// stride s (reals): transposed into the buffer, transformed, transposed back.
template <class T>
void complex_block(int job, ptrdiff_t n, ptrdiff_t count, T* first, ptrdiff_t s, const T* table,
                   T* buffer) {
    if (count <= 0) return;
    md::transpose_pairs<T>(count, n, first, s, buffer, 2 * n);
    md::complex_multi<T>(job, n, count, buffer, 1, n, table, buffer + 2 * count * n);
    md::transpose_pairs<T>(n, count, buffer, 2 * n, first, s);
}

// The x and y passes of plane z with the buffer.
template <class T, bool Unpacked>
void plane_pass(const Volume<T>& v, ptrdiff_t z, T* buffer) {
    T* p = v.a + z * v.plane;
    const ptrdiff_t x = v.nx, y = v.ny;
    const ptrdiff_t q = Unpacked ? x / 2 + 1 : (x - 1) / 2;
    if (v.job == -1) real_rows<T, Unpacked>(v.job, v.nx, y, p, v.ld1, v.table(v.t.real_x), buffer);
    if (!Unpacked) real_line<T>(v.job, v.ny, p, v.ld1, v.table(v.t.real_y), buffer);
    complex_block<T>(v.job, y, q, p + (Unpacked ? 0 : 1), v.ld1, v.table(v.t.complex_y), buffer);
    if (!Unpacked && x % 2 == 0) {
        real_line<T>(v.job, v.ny, p + x - 1, v.ld1, v.table(v.t.real_y), buffer);
    }
    if (v.job != -1) real_rows<T, Unpacked>(v.job, v.nx, y, p, v.ld1, v.table(v.t.real_x), buffer);
}

// The real lines (and complex pairs of lines) along z at one real x position
// of the packed layout.
template <class T>
void packed_real_column(const Volume<T>& v, ptrdiff_t x, T* buffer) {
    const ptrdiff_t y = v.ny;
    T* c = v.a + x;
    real_line<T>(v.job, v.nz, c, v.plane, v.table(v.t.real_z), buffer);
    for (ptrdiff_t k = 1; k <= (y - 1) / 2; ++k) {
        complex_line<T>(v.job, v.nz, c + (2 * k - 1) * v.ld1, c + 2 * k * v.ld1, v.plane,
                        v.table(v.t.complex_z), buffer);
    }
    if (y % 2 == 0 && y > 1) {
        real_line<T>(v.job, v.nz, c + (y - 1) * v.ld1, v.plane, v.table(v.t.real_z), buffer);
    }
}

// The z pass: per row the complex x positions, transposed (buffered) or one
// line at a time; in the packed layout also the real x positions.
template <class T, bool Unpacked>
void z_pass(const Volume<T>& v, bool buffered, T* buffer) {
    const ptrdiff_t x = v.nx;
    const ptrdiff_t q = Unpacked ? x / 2 + 1 : (x - 1) / 2;
    const ptrdiff_t first = Unpacked ? 0 : 1;
    const T* tz = v.table(v.t.complex_z);
    if (!Unpacked) packed_real_column<T>(v, 0, buffer);
    for (ptrdiff_t j = 0; j < v.ny; ++j) {
        T* row = v.a + j * v.ld1 + first;
        if (buffered) {
            complex_block<T>(v.job, v.nz, q, row, v.plane, tz, buffer);
        } else {
            for (ptrdiff_t k = 0; k < q; ++k) {
                complex_line<T>(v.job, v.nz, row + 2 * k, row + 2 * k + 1, v.plane, tz, buffer);
            }
        }
    }
    if (!Unpacked && x % 2 == 0) packed_real_column<T>(v, x - 1, buffer);
}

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
    const int64_t s = Unpacked ? e * 2 * (x / 2 + 2) * std::max(y, z)
                               : e * (x < 3 ? 4 : x + 1) * std::max(y + 1, z);
    const bool buffered = s <= fft::maxmem_bytes();
    const int64_t bytes = buffered ? s : e * 4 * z;
    Scratch scratch;
    if (!scratch.acquire(static_cast<std::size_t>(bytes))) {
        report_scratch_failure(name, static_cast<std::size_t>(bytes));
        return scratch_failure;
    }
    T* buffer = scratch.as<T>();
    const Volume<T> v{job,
                      nx,
                      ny,
                      nz,
                      a,
                      ld1,
                      ptrdiff_t{ld1} * ld2,
                      coeff,
                      Unpacked ? unpacked_tables(x, y, z) : packed_tables(x, y, z)};
    auto planes = [&]() -> int {
        for (ptrdiff_t k = 0; k < z; ++k) {
            if (buffered) {
                plane_pass<T, Unpacked>(v, k, buffer);
            } else {
                const int status = transform_real_2d<T, Unpacked>(plane_name, job, nx, ny,
                                                                  a + k * v.plane, ld1, coeff);
                if (status != 0) return status;
            }
        }
        return 0;
    };
    if (job == -1) {
        if (const int status = planes()) return status;
        z_pass<T, Unpacked>(v, buffered, buffer);
    } else {
        z_pass<T, Unpacked>(v, buffered, buffer);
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
    const Tables t = packed_tables(x, y, z);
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
    const Tables t = unpacked_tables(x, y, z);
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
