// The complex two- and three-dimensional entry points: initialisers, and the
// transforms with their plans under the FFT_MAXMEM bound.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "complex_kernel.hpp"
#include "fft.h"
#include "maxmem.hpp"
#include "passes.hpp"
#include "support.hpp"
#include "transpose.hpp"

namespace {

using fft::detail::Scratch;
using std::int64_t;
using std::ptrdiff_t;
namespace md = fft::multidim;

// Runs complex 2D and 3D transforms as 1D passes along each axis, with the scratch layout chosen
// from the sizes and the FFT_MAXMEM bound. The initialisers lay one table per axis end to end in
// the order x, y, z, and the transforms find the tables by the same arithmetic, so the two must
// change together. A transform checks its arguments, picks a plan, takes all its scratch and only
// then touches the data. The 3D transform either hands the whole volume to one routine or runs the
// 2D plan on each plane, followed by the lines along z.
template <class C>
C* allocate_coeff(const char* name, int64_t values) {
    const std::size_t bytes = static_cast<std::size_t>(values) * sizeof(C);
    C* coeff = static_cast<C*>(fft::detail::allocate(bytes));
    if (coeff == nullptr) {
        std::fprintf(stderr,
                     "Error in \"%s\" \nunable to allocate %lld bytes of coefficient memory\n",
                     name, static_cast<long long>(bytes));
    }
    return coeff;
}

// Fills the table for n at complex position `at`, copying an earlier table
// of the same length (at complex position `same`, or -1 for none).
template <class T>
void fill_table(T* coeff, ptrdiff_t at, ptrdiff_t n, ptrdiff_t same) {
    // Copying saves computing the same table twice. memcpy needs ranges that do not overlap, which
    // holds because callers pass a `same` that lies at least n + 15 complex values before `at`.
    if (same >= 0) {
        std::memcpy(coeff + 2 * at, coeff + 2 * same, (n + 15) * 2 * sizeof(T));
    } else {
        fft::kernels::complex_init<T>(n, coeff + 2 * at);
    }
}

// The tables sit at complex positions 0 and nx + 15. For nx = 8 and ny = 4 the y table starts at
// 23 and ends at 42, which is the allocated nx + ny + 30.
template <class T, class C>
C* init_2d(const char* name, int nx, int ny, C* coeff) {
    if (fft::detail::check_nx_ny(name, nx, ny) != 0) return nullptr;
    if (coeff == nullptr) {
        coeff = allocate_coeff<C>(name, int64_t{nx} + ny + 30);
        if (coeff == nullptr) return nullptr;
    }
    T* c = reinterpret_cast<T*>(coeff);
    fill_table<T>(c, 0, nx, -1);
    fill_table<T>(c, nx + 15, ny, ny == nx ? 0 : -1);
    return coeff;
}

// For sizes 4, 4, 8 the tables start at 0, 19 and 38 and end at 61, the allocated 16 + 45. The y
// table is then a copy of the x table, while z is computed.
template <class T, class C>
C* init_3d(const char* name, int nx, int ny, int nz, C* coeff) {
    if (fft::detail::check_nx_ny_nz(name, nx, ny, nz) != 0) return nullptr;
    if (coeff == nullptr) {
        coeff = allocate_coeff<C>(name, int64_t{nx} + ny + nz + 45);
        if (coeff == nullptr) return nullptr;
    }
    T* c = reinterpret_cast<T*>(coeff);
    const ptrdiff_t at_y = ptrdiff_t{nx} + 15;
    const ptrdiff_t at_z = at_y + ny + 15;
    fill_table<T>(c, 0, nx, -1);
    fill_table<T>(c, at_y, ny, ny == nx ? 0 : -1);
    // Both sources are already filled at this point, so the tables must be written in the order x,
    // y, z.
    fill_table<T>(c, at_z, nz, nz == nx ? 0 : (nz == ny ? at_y : -1));
    return coeff;
}

// A leading dimension: an error when not positive, a warning when smaller
// than the size (printed by the caller's format).
int check_lead(const char* name, const char* what, const char* warning, int ld, int size) {
    if (fft::detail::check_ld(name, what, ld) != 0) return 1;
    // Only a warning: the result is still 0 and the transform goes on. The caller's format must
    // take a string and two ints, in this order.
    if (ld < size) std::fprintf(stderr, warning, name, ld, size);
    return 0;
}

// Reports a failure itself, so callers just return scratch_failure.
template <class T>
bool acquire(Scratch& scratch, const char* name, int64_t bytes) {
    if (scratch.acquire(static_cast<std::size_t>(bytes))) return true;
    fft::detail::report_scratch_failure(name, static_cast<std::size_t>(bytes));
    return false;
}

// The plans of the 2D transform and their scratch in bytes.
enum class Plan2d { square, whole, blocks, columns };
// For blocks, bytes is the whole FFT_MAXMEM bound rather than a minimum, and execute_2d derives
// the block width from it.
struct Plan {
    Plan2d kind;
    int64_t bytes;
};

// Tries the plans in order of preference. For nx = 1000, ny = 2000 in single precision and a bound
// of 10000000, whole needs 8 * (2000000 + 2000) = 16016000 bytes and is passed over, while blocks
// needs at least 8 * 4000 = 32000 and is chosen.
template <class T>
Plan plan_2d(ptrdiff_t nx, ptrdiff_t ny, int64_t maxmem) {
    constexpr int64_t e = 2 * sizeof(T);
    if (nx == ny && e * nx <= maxmem) return {Plan2d::square, e * nx};
    const int64_t whole = e * (nx * ny + std::max(nx, ny));
    if (whole <= maxmem) return {Plan2d::whole, whole};
    // Room for 2 * ny values guarantees a block of at least one column plus a work vector, and
    // room for nx covers the pass along x.
    if (e * std::max(nx, 2 * ny) <= maxmem) return {Plan2d::blocks, maxmem};
    // The last resort is returned even though it exceeds the bound, so a small FFT_MAXMEM does not
    // make the transform fail.
    return {Plan2d::columns, e * std::max(nx, 2 * ny)};
}

// The 2D transform after the checks with the plan's scratch; a the plane,
// lda in complex values.
template <class T>
void execute_2d(const Plan& plan, int job, ptrdiff_t nx, ptrdiff_t ny, T* a, ptrdiff_t lda,
                const T* coeff, T* scratch) {
    constexpr int64_t e = 2 * sizeof(T);
    const T* tx = coeff;
    // Skips the x table of nx + 15 complex values, twice that in reals. The tables of a 3D array
    // start the same way, which lets transform_3d pass its own coeff here.
    const T* ty = coeff + 2 * (nx + 15);
    switch (plan.kind) {
        case Plan2d::square:
            md::complex_multi<T>(job, nx, ny, a, 1, lda, tx, scratch);
            // Transposing in place makes the columns contiguous, so the y pass needs just one line
            // of work; the second transpose restores the layout.
            md::transpose_square<T>(nx, a, lda);
            md::complex_multi<T>(job, ny, nx, a, 1, lda, ty, scratch);
            md::transpose_square<T>(nx, a, lda);
            return;
        case Plan2d::whole: {
            // The scratch holds the transposed plane first and then max(nx, ny) values of work,
            // enough for either pass.
            T* work = scratch + 2 * nx * ny;
            md::complex_multi<T>(job, nx, ny, a, 1, lda, tx, work);
            // transpose_pairs is given its strides in reals, hence 2 * lda, whereas complex_multi,
            // transpose_square and copy_pairs are given lda in complex values.
            md::transpose_pairs<T>(nx, ny, a, 2 * lda, scratch, 2 * ny);
            md::complex_multi<T>(job, ny, nx, scratch, 1, ny, ty, work);
            md::transpose_pairs<T>(ny, nx, scratch, 2 * ny, a, 2 * lda);
            return;
        }
        case Plan2d::blocks: {
            // One work vector of ny values is set aside and the rest is cut into columns. With
            // 10000000 bytes, ny = 2000 and e = 8 this is 9984000 / 16000 = 624, so nx = 1000 runs
            // as blocks of 624 and 376. The plan's condition keeps it at 1 or more, without which
            // the loop would not advance.
            const ptrdiff_t columns = (plan.bytes - e * ny) / (e * ny);
            T* work = scratch + 2 * columns * ny;
            // The x pass may use the scratch from its start, because no block has been copied into
            // it yet.
            md::complex_multi<T>(job, nx, ny, a, 1, lda, tx, scratch);
            for (ptrdiff_t c = 0; c < nx; c += columns) {
                const ptrdiff_t w = std::min(columns, nx - c);
                md::transpose_pairs<T>(w, ny, a + 2 * c, 2 * lda, scratch, 2 * ny);
                md::complex_multi<T>(job, ny, w, scratch, 1, ny, ty, work);
                md::transpose_pairs<T>(ny, w, scratch, 2 * ny, a + 2 * c, 2 * lda);
            }
            return;
        }
        case Plan2d::columns:
            md::complex_multi<T>(job, nx, ny, a, 1, lda, tx, scratch);
            for (ptrdiff_t c = 0; c < nx; ++c) {
                // The first ny values of scratch hold the column and the next ny are the kernel's
                // work, which is where the plan's 2 * ny comes from.
                md::copy_pairs<T>(ny, a + 2 * c, lda, scratch, 1);
                fft::kernels::complex_transform_job<T>(job, ny, scratch, ty, scratch + 2 * ny);
                md::copy_pairs<T>(ny, scratch, 1, a + 2 * c, lda);
            }
            return;
    }
}

// The checks of the 2D transform with their messages; the number of
// invalid arguments.
int check_2d(const char* name, int job, int nx, int ny, int lda) {
    // Runs all the checks without stopping at the first failure, so one call reports each bad
    // argument. The lda warning does not add to the count.
    int invalid = fft::detail::check_job(name, job);
    invalid += fft::detail::check_nx_ny(name, nx, ny);
    invalid += check_lead(name, "lda",
                          "Warning in \"%s\" ABS(LDA=%d) should be larger than (NX=%d)\n", lda, nx);
    return invalid;
}

template <class T>
int transform_2d(const char* name, int job, int nx, int ny, T* a, int lda, const T* coeff) {
    if (const int invalid = check_2d(name, job, nx, ny, lda)) return -invalid;
    const Plan plan = plan_2d<T>(nx, ny, fft::maxmem_bytes());
    Scratch scratch;
    if (!acquire<T>(scratch, name, plan.bytes)) return fft::detail::scratch_failure;
    execute_2d<T>(plan, job, nx, ny, a, lda, coeff, scratch.as<T>());
    return 0;
}

template <class T>
int transform_3d(const char* name, const char* plane_name, int job, int nx, int ny, int nz, T* a,
                 int ld1, int ld2, const T* coeff) {
    int invalid = fft::detail::check_job(name, job);
    invalid += fft::detail::check_nx_ny_nz(name, nx, ny, nz);
    invalid += check_lead(name, "ld1",
                          "Warning in \"%s\" ABS(LD1=%d) should be larger than (NX=%d)\n", ld1, nx);
    invalid += check_lead(name, "ld2",
                          "Warning in \"%s\" ABS(LD2=%d) should be larger than (Ny=%d)\n", ld2, ny);
    if (invalid != 0) return -invalid;
    constexpr int64_t e = 2 * sizeof(T);
    const int64_t maxmem = fft::maxmem_bytes();
    const ptrdiff_t x = nx, y = ny, z = nz;
    ptrdiff_t w;
    // w is the scratch for complex_planes in complex values, and the order of the tests matters,
    // as a cube also meets the later ones. Sizes 64, 64, 32 give 65 * 32 = 2080, and 10, 20, 30
    // give 11 * max(21, 30) = 330.
    if (x == y && y == z) {
        w = x;
    } else if (x == y) {
        w = (x + 1) * z;
    } else if (z == x) {
        w = (x + 1) * (y + 1);
    } else {
        w = (x + 1) * std::max(y + 1, z);
    }
    // Widened before multiplying, since ld1 * ld2 can exceed the range of int.
    const ptrdiff_t plane = ptrdiff_t{ld1} * ld2;
    Scratch scratch;
    if (e * w <= maxmem) {
        if (!acquire<T>(scratch, name, e * w)) return fft::detail::scratch_failure;
        md::complex_planes<T>(job, x, y, z, a, ld1, ld2, coeff, scratch.as<T>());
        return 0;
    }
    // Plane by plane: one scratch serves every plane's 2D transform and the
    // z vectors (2 nz complex values); it is taken before any plane is
    // touched, so a failure leaves the data as it was.
    const Plan plan = plan_2d<T>(x, y, maxmem);
    if (!acquire<T>(scratch, name, std::max(plan.bytes, e * 2 * z))) {
        return fft::detail::scratch_failure;
    }
    for (ptrdiff_t k = 0; k < z; ++k) {
        // When ld1 is smaller than nx, this prints the lda warning again for each plane, under
        // plane_name.
        if (const int invalid = check_2d(plane_name, job, nx, ny, ld1)) return -invalid;
        execute_2d<T>(plan, job, x, y, a + 2 * k * plane, ld1, coeff, scratch.as<T>());
    }
    // The z table follows the x and y tables, at the position init_3d gave it.
    const T* tz = coeff + 2 * ((x + 15) + (y + 15));
    for (ptrdiff_t i = 0; i < x; ++i) {
        // For a fixed x this transforms y lines of length z: values along a line are a plane
        // apart, and neighbouring lines are ld1 apart.
        md::complex_multi<T>(job, z, y, a + 2 * i, plane, ld1, tz, scratch.as<T>());
    }
    return 0;
}

// The casts treat complex values as pairs of reals, which is why offsets in the templates above
// are doubled while leading dimensions stay in complex values.
template <class T, class C>
int cast_2d(const char* name, int job, int nx, int ny, C* array, int lda, const C* coeff) {
    return transform_2d<T>(name, job, nx, ny, reinterpret_cast<T*>(array), lda,
                           reinterpret_cast<const T*>(coeff));
}

template <class T, class C>
int cast_3d(const char* name, const char* plane_name, int job, int nx, int ny, int nz, C* array,
            int ld1, int ld2, const C* coeff) {
    return transform_3d<T>(name, plane_name, job, nx, ny, nz, reinterpret_cast<T*>(array), ld1, ld2,
                           reinterpret_cast<const T*>(coeff));
}

}  // namespace

extern "C" {

// The name given here is only text for messages, and both precisions share it.
FFTComplex32* cfft2di(int nx, int ny, FFTComplex32* coeff) {
    return init_2d<float>("NAME2DI", nx, ny, coeff);
}

FFTComplex64* zfft2di(int nx, int ny, FFTComplex64* coeff) {
    return init_2d<double>("NAME2DI", nx, ny, coeff);
}

FFTComplex32* cfft3di(int nx, int ny, int nz, FFTComplex32* coeff) {
    return init_3d<float>("NAME3DI", nx, ny, nz, coeff);
}

FFTComplex64* zfft3di(int nx, int ny, int nz, FFTComplex64* coeff) {
    return init_3d<double>("NAME3DI", nx, ny, nz, coeff);
}

int cfft2d(int job, int nx, int ny, FFTComplex32* array, int lda, const FFTComplex32* coeff) {
    return cast_2d<float>("NAME2D", job, nx, ny, array, lda, coeff);
}

int zfft2d(int job, int nx, int ny, FFTComplex64* array, int lda, const FFTComplex64* coeff) {
    return cast_2d<double>("NAME2D", job, nx, ny, array, lda, coeff);
}

// Passes two names: the first appears in messages about the 3D arguments, the second in those of
// the plane-by-plane checks.
int cfft3d(int job, int nx, int ny, int nz, FFTComplex32* array, int ld1, int ld2,
           const FFTComplex32* coeff) {
    return cast_3d<float>("NAME3D", "NAME2D", job, nx, ny, nz, array, ld1, ld2, coeff);
}

int zfft3d(int job, int nx, int ny, int nz, FFTComplex64* array, int ld1, int ld2,
           const FFTComplex64* coeff) {
    return cast_3d<double>("NAME3D", "NAME2D", job, nx, ny, nz, array, ld1, ld2, coeff);
}
}
