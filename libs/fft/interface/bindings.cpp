// The by-reference and by-value bindings of the entry points.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fft_bindings.h"
#include "support.hpp"

namespace {

// Wraps the initialisers and transforms of fft.h in functions with integer results, in a by-value
// and a by-reference form. An initialiser called by reference goes through init_ref, which refuses
// a null array, then through the matching _val function to init_val, which allocates if needed and
// runs the fft.h initialiser. Transforms skip this path: both forms call the entry point directly,
// with an increment of 1 in one dimension, and return its result unchanged. No state is kept
// between calls, so the caller must initialise a coefficient array before passing it to a
// transform.
constexpr int rejected = 1;
// Returned only when the element count is positive and the allocation still gives null, so a
// caller can tell lack of memory from refused sizes.
constexpr int no_memory = 3;
// Comes only from init_ref, since the value form takes a null array as a request to allocate.
constexpr int null_array = 4;

// The value form of an initialiser binding: allocates `count` elements when
// *coeff is null, then runs `init`; a rejection frees what was allocated here.
template <class E, class Init>
int init_val(E** coeff, std::int64_t count, Init init) {
    // Records whether the array was taken here, so that a rejection frees just that one and leaves
    // a caller's array and pointer alone.
    bool own = false;
    if (*coeff == nullptr) {
        // The count can be positive although a size is bad: n = -5 gives 15 for a 1D table, so 15
        // elements are allocated, the initialiser rejects n and the block is freed below. The test
        // also keeps a negative count from turning into a huge size_t.
        if (count > 0) {
            *coeff =
                static_cast<E*>(fft::detail::allocate(static_cast<std::size_t>(count) * sizeof(E)));
        }
        if (*coeff == nullptr) {
            // Sizes that give no allocation are rejected by the initialiser.
            if (count <= 0) {
                // Called for its message alone: a count of zero or less needs at least one
                // negative size (n = -20 gives 0 in one dimension), which the initialiser reports
                // and refuses.
                init(nullptr);
                return rejected;
            }
            return no_memory;
        }
        own = true;
    }
    // The array is non-null here, so the complex initialisers have nothing to allocate and a null
    // result can only mean refused sizes.
    if (init(*coeff) == nullptr) {
        if (own) {
            // std::free matches the malloc heap that fft.h promises for coefficient arrays.
            // Clearing the pointer afterwards keeps the caller from using or freeing the block
            // again.
            std::free(*coeff);
            *coeff = nullptr;
        }
        return rejected;
    }
    return 0;
}

// val gets the address of the local parameter, so a pointer stored through it would never reach
// the caller. Refusing null first means init_val never allocates on this path, and the result is
// 0, rejected or null_array.
template <class E, class Val>
int init_ref(const char* name, E* coeff, Val val) {
    if (coeff == nullptr) {
        FFT_ReportNullWorkspace(name);
        return null_array;
    }
    return val(&coeff);
}

using I = std::int64_t;

}  // namespace

extern "C" {

// Takes the binding's own name, which the CT_INIT_REF macros pass as text, so the message names
// the function the user called. It only prints; init_ref chooses the result code.
void FFT_ReportNullWorkspace(const char* name) {
    std::fprintf(stderr,
                 "%s: invalid workspace pointer. FORTRAN programs are responsible for allocating "
                 "workspace memory.\n",
                 name);
}

// Widening n to 64 bits before adding keeps the sum from overflowing int: n = 2147483647 gives
// 2147483667. The count covers the n + 15 complex values of the table with 5 to spare.
int FFT_c32_1di_val(int n, FFTComplex32** c) {
    return init_val(c, I{n} + 20, [&](FFTComplex32* a) { return cfft1di(n, a); });
}
int FFT_z64_1di_val(int n, FFTComplex64** c) {
    return init_val(c, I{n} + 20, [&](FFTComplex64* a) { return zfft1di(n, a); });
}
int FFT_f32_1di_val(int n, float** c) {
    return init_val(c, I{n} + 20, [&](float* a) { return sfft1di(n, a); });
}
int FFT_d64_1di_val(int n, double** c) {
    return init_val(c, I{n} + 20, [&](double* a) { return dfft1di(n, a); });
}
// Packed and unpacked 1D transforms share one table, so this forwards to the packed initialiser
// and takes over its allocation and result codes.
int FFT_f32_1dui_val(int n, float** c) {
    return FFT_f32_1di_val(n, c);
}
int FFT_d64_1dui_val(int n, double** c) {
    return FFT_d64_1di_val(n, c);
}
// For nx = 8 and ny = 4 this asks for 8 + 8 + 60 = 76 values, while the two tables take 8 + 4 + 30
// = 42. The count must not fall below what the initialiser writes, as no length is passed along to
// it.
int FFT_c32_2di_val(int nx, int ny, FFTComplex32** c) {
    return init_val(c, I{nx} + 2 * I{ny} + 60, [&](FFTComplex32* a) { return cfft2di(nx, ny, a); });
}
int FFT_z64_2di_val(int nx, int ny, FFTComplex64** c) {
    return init_val(c, I{nx} + 2 * I{ny} + 60, [&](FFTComplex64* a) { return zfft2di(nx, ny, a); });
}
// The packed layout needs 3 * ny where the others take 2 * ny: nx = 8 and ny = 4 give 8 + 12 + 45
// = 65 reals, the size fft.h states.
int FFT_f32_2di_val(int nx, int ny, float** c) {
    return init_val(c, I{nx} + 3 * I{ny} + 45, [&](float* a) { return sfft2di(nx, ny, a); });
}
int FFT_d64_2di_val(int nx, int ny, double** c) {
    return init_val(c, I{nx} + 3 * I{ny} + 45, [&](double* a) { return dfft2di(nx, ny, a); });
}
// Unlike in one dimension, the unpacked layout has its own initialiser and array size, so this
// does not forward to the packed binding.
int FFT_f32_2dui_val(int nx, int ny, float** c) {
    return init_val(c, I{nx} + 2 * I{ny} + 60, [&](float* a) { return sfft2dui(nx, ny, a); });
}
int FFT_d64_2dui_val(int nx, int ny, double** c) {
    return init_val(c, I{nx} + 2 * I{ny} + 60, [&](double* a) { return dfft2dui(nx, ny, a); });
}
int FFT_c32_3di_val(int nx, int ny, int nz, FFTComplex32** c) {
    return init_val(c, I{nx} + 2 * I{ny} + 2 * I{nz} + 100,
                    [&](FFTComplex32* a) { return cfft3di(nx, ny, nz, a); });
}
int FFT_z64_3di_val(int nx, int ny, int nz, FFTComplex64** c) {
    return init_val(c, I{nx} + 2 * I{ny} + 2 * I{nz} + 100,
                    [&](FFTComplex64* a) { return zfft3di(nx, ny, nz, a); });
}
// With nx = ny = nz = 4 the count is 4 + 12 + 12 + 150 = 178 reals, again the size fft.h states
// for the packed layout.
int FFT_f32_3di_val(int nx, int ny, int nz, float** c) {
    return init_val(c, I{nx} + 3 * I{ny} + 3 * I{nz} + 150,
                    [&](float* a) { return sfft3di(nx, ny, nz, a); });
}
int FFT_d64_3di_val(int nx, int ny, int nz, double** c) {
    return init_val(c, I{nx} + 3 * I{ny} + 3 * I{nz} + 150,
                    [&](double* a) { return dfft3di(nx, ny, nz, a); });
}
int FFT_f32_3dui_val(int nx, int ny, int nz, float** c) {
    return init_val(c, I{nx} + 2 * I{ny} + 2 * I{nz} + 100,
                    [&](float* a) { return sfft3dui(nx, ny, nz, a); });
}
int FFT_d64_3dui_val(int nx, int ny, int nz, double** c) {
    return init_val(c, I{nx} + 2 * I{ny} + 2 * I{nz} + 100,
                    [&](double* a) { return dfft3dui(nx, ny, nz, a); });
}

// Builds the by-reference form on the _val function of the same name, which must be declared
// before the macro is used. The size pointer is read inside the lambda, so only after init_ref has
// found coeff non-null.
#define CT_INIT_REF_1D(name, E)                                                  \
    int name(const int* n, E* coeff) {                                           \
        return init_ref(#name, coeff, [&](E** p) { return name##_val(*n, p); }); \
    }
#define CT_INIT_REF_2D(name, E)                                                        \
    int name(const int* nx, const int* ny, E* coeff) {                                 \
        return init_ref(#name, coeff, [&](E** p) { return name##_val(*nx, *ny, p); }); \
    }
#define CT_INIT_REF_3D(name, E)                                                             \
    int name(const int* nx, const int* ny, const int* nz, E* coeff) {                       \
        return init_ref(#name, coeff, [&](E** p) { return name##_val(*nx, *ny, *nz, p); }); \
    }
// The element type given here must be that of the _val form, because the lambda passes an E**
// straight to it; a mismatch does not compile.
CT_INIT_REF_1D(FFT_c32_1di, FFTComplex32)
CT_INIT_REF_1D(FFT_z64_1di, FFTComplex64)
CT_INIT_REF_1D(FFT_f32_1di, float)
CT_INIT_REF_1D(FFT_d64_1di, double)
CT_INIT_REF_1D(FFT_f32_1dui, float)
CT_INIT_REF_1D(FFT_d64_1dui, double)
CT_INIT_REF_2D(FFT_c32_2di, FFTComplex32)
CT_INIT_REF_2D(FFT_z64_2di, FFTComplex64)
CT_INIT_REF_2D(FFT_f32_2di, float)
CT_INIT_REF_2D(FFT_d64_2di, double)
CT_INIT_REF_2D(FFT_f32_2dui, float)
CT_INIT_REF_2D(FFT_d64_2dui, double)
CT_INIT_REF_3D(FFT_c32_3di, FFTComplex32)
CT_INIT_REF_3D(FFT_z64_3di, FFTComplex64)
CT_INIT_REF_3D(FFT_f32_3di, float)
CT_INIT_REF_3D(FFT_d64_3di, double)
CT_INIT_REF_3D(FFT_f32_3dui, float)
CT_INIT_REF_3D(FFT_d64_3dui, double)
#undef CT_INIT_REF_1D
#undef CT_INIT_REF_2D
#undef CT_INIT_REF_3D

#define CT_TRANSFORM_1D(name, entry, E)                                \
    int name##_val(int job, int n, E* array, const E* coeff) {         \
        return entry(job, n, array, 1, coeff);                         \
    }                                                                  \
    int name(const int* job, const int* n, E* array, const E* coeff) { \
        return entry(*job, *n, array, 1, coeff);                       \
    }
#define CT_TRANSFORM_2D(name, entry, E)                                              \
    int name##_val(int job, int nx, int ny, E* array, int lda, const E* coeff) {     \
        return entry(job, nx, ny, array, lda, coeff);                                \
    }                                                                                \
    int name(const int* job, const int* nx, const int* ny, E* array, const int* lda, \
             const E* coeff) {                                                       \
        return entry(*job, *nx, *ny, array, *lda, coeff);                            \
    }
#define CT_TRANSFORM_3D(name, entry, E)                                                           \
    int name##_val(int job, int nx, int ny, int nz, E* array, int ld1, int ld2, const E* coeff) { \
        return entry(job, nx, ny, nz, array, ld1, ld2, coeff);                                    \
    }                                                                                             \
    int name(const int* job, const int* nx, const int* ny, const int* nz, E* array,               \
             const int* ld1, const int* ld2, const E* coeff) {                                    \
        return entry(*job, *nx, *ny, *nz, array, *ld1, *ld2, coeff);                              \
    }
CT_TRANSFORM_1D(FFT_c32_1d, cfft1d, FFTComplex32)
CT_TRANSFORM_1D(FFT_z64_1d, zfft1d, FFTComplex64)
CT_TRANSFORM_1D(FFT_f32_1d, sfft1d, float)
CT_TRANSFORM_1D(FFT_d64_1d, dfft1d, double)
CT_TRANSFORM_1D(FFT_f32_1du, sfft1du, float)
CT_TRANSFORM_1D(FFT_d64_1du, dfft1du, double)
CT_TRANSFORM_2D(FFT_c32_2d, cfft2d, FFTComplex32)
CT_TRANSFORM_2D(FFT_z64_2d, zfft2d, FFTComplex64)
CT_TRANSFORM_2D(FFT_f32_2d, sfft2d, float)
CT_TRANSFORM_2D(FFT_d64_2d, dfft2d, double)
CT_TRANSFORM_2D(FFT_f32_2du, sfft2du, float)
CT_TRANSFORM_2D(FFT_d64_2du, dfft2du, double)
CT_TRANSFORM_3D(FFT_c32_3d, cfft3d, FFTComplex32)
CT_TRANSFORM_3D(FFT_z64_3d, zfft3d, FFTComplex64)
CT_TRANSFORM_3D(FFT_f32_3d, sfft3d, float)
CT_TRANSFORM_3D(FFT_d64_3d, dfft3d, double)
CT_TRANSFORM_3D(FFT_f32_3du, sfft3du, float)
CT_TRANSFORM_3D(FFT_d64_3du, dfft3du, double)
#undef CT_TRANSFORM_1D
#undef CT_TRANSFORM_2D
#undef CT_TRANSFORM_3D
}
