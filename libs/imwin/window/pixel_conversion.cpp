// Pixel modes and the conversion of pixel rectangles from one mode to
// another: clamped and truncated toward zero into the integer modes, complex
// values through their amplitude, real values into complex ones as (v, 0).

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>

#include "imwin/window_pixels.h"

namespace {

struct Complex {
    float re, im;
};
static_assert(sizeof(Complex) == 8);

template <typename T>
constexpr bool is_integer = std::is_integral_v<T>;

// Integer into a narrower or wider integer: saturated to its range.
template <typename D>
inline D saturate_integer(int64_t v) {
    constexpr int64_t lo = std::numeric_limits<D>::lowest();
    constexpr int64_t hi = std::numeric_limits<D>::max();
    return D(v < lo ? lo : (v > hi ? hi : v));
}

// Real value into an integer: saturated, truncated toward zero; NaN gives 0.
template <typename D, typename F>
inline D saturate_real(F v) {
    constexpr F lo = F(std::numeric_limits<D>::lowest());
    constexpr F hi = F(std::numeric_limits<D>::max());
    if (v >= hi) return std::numeric_limits<D>::max();
    if (v <= lo) return std::numeric_limits<D>::lowest();
    return v == v ? D(v) : D(0);
}

inline float amplitude(Complex c) {
    return std::sqrt(c.re * c.re + c.im * c.im);
}

// One element of mode S into mode D.
template <typename D, typename S>
inline D convert(S v) {
    if constexpr (std::is_same_v<S, Complex>) {
        if constexpr (std::is_same_v<D, Complex>)
            return v;
        else
            return convert<D>(amplitude(v));
    } else if constexpr (std::is_same_v<D, Complex>) {
        return Complex{float(v), 0.0f};
    } else if constexpr (std::is_floating_point_v<D>) {
        return D(v);
    } else if constexpr (is_integer<S>) {
        return saturate_integer<D>(int64_t(v));
    } else if constexpr (std::is_same_v<D, int32_t>) {
        // The wide integer mode takes reals as they are, without the float32
        // step; values beyond its range saturate.
        return saturate_real<int32_t>(double(v));
    } else {
        return saturate_real<D>(float(v));
    }
}

// Blocks of a fixed length, so that the compiler turns them into vector code;
// the rest one by one.
template <typename S, typename D>
void convert_run(const S* __restrict source, D* __restrict destination, int64_t n) {
    constexpr int64_t block = 64;
    int64_t i = 0;
    for (; i + block <= n; i += block)
        for (int64_t k = 0; k < block; ++k) destination[i + k] = convert<D>(source[i + k]);
    for (; i < n; ++i) destination[i] = convert<D>(source[i]);
}

template <typename S, typename D>
void convert_rectangle(const void* source, int64_t source_stride, int64_t first_column,
                       int64_t first_row, int64_t columns, int64_t rows, void* destination,
                       int64_t destination_stride) {
    const S* s = static_cast<const S*>(source) + first_row * source_stride + first_column;
    D* d = static_cast<D*>(destination);
    bool whole = first_column == 0 && columns == source_stride && destination_stride == columns;
    if (whole) {
        columns *= rows;
        rows = 1;
    }
    for (int64_t r = 0; r < rows; ++r) {
        const S* from = s + r * source_stride;
        D* to = d + r * destination_stride;
        if constexpr (std::is_same_v<S, D>)
            std::memcpy(to, from, size_t(columns) * sizeof(S));
        else
            convert_run(from, to, columns);
    }
}

// Calls f with a value of the element type of the mode; false for a mode
// that has none (3, or outside 0..8).
template <typename F>
bool with_element_type(int mode, F&& f) {
    switch (mode) {
        case 0:
            f(uint8_t{});
            return true;
        case 1:
        case 5:
            f(int16_t{});
            return true;
        case 2:
            f(float{});
            return true;
        case 4:
            f(Complex{});
            return true;
        case 6:
            f(uint16_t{});
            return true;
        case 7:
            f(int32_t{});
            return true;
        case 8:
            f(double{});
            return true;
        default:
            return false;
    }
}

bool convertible(int mode) {
    return with_element_type(mode, [](auto) {});
}

}  // namespace

extern "C" {

int IWIsValidMode(int mode) {
    return mode >= 0 && mode <= 8 ? 1 : 0;
}

int IWRtPixSize(int mode) {
    switch (mode) {
        case 0:
            return 1;
        case 1:
        case 5:
        case 6:
            return 2;
        case 2:
        case 7:
            return 4;
        case 3:
        case 4:
        case 8:
            return 8;
        default:
            std::printf("IW_ERROR : IWRtPixSize \n");
            return -1;
    }
}

float IWRtComplexNormalValue(const float* pair) {
    return amplitude(Complex{pair[0], pair[1]});
}

int IWSetComplexNormalValue(float* out, const void* value, int mode) {
    if (!IWIsValidMode(mode)) return -1;
    if (mode == 3) return 1;
    if (mode == 4) {
        std::memcpy(out, value, 2 * sizeof(float));
        return 1;
    }
    with_element_type(mode, [&](auto tag) {
        using T = decltype(tag);
        if constexpr (!std::is_same_v<T, Complex>) {
            T v;
            std::memcpy(&v, value, sizeof v);
            out[0] = float(v);
        }
    });
    return 1;
}

int IWTransformPartialDataType(const void* source, int sourceRowLength, int sourceRows,
                               int sourceMode, int firstColumn, int columns, int firstRow, int rows,
                               int destinationMode, void* destination, int rowPadding) {
    if (!convertible(sourceMode)) {
        std::fprintf(stderr, "Invalid pixel mode (source).\n");
        return -1;
    }
    if (!convertible(destinationMode)) {
        std::fprintf(stderr, "Invalid pixel mode (destination).\n");
        return -1;
    }
    if (columns <= 0 || rows <= 0) return 1;
    if (firstColumn < 0 || firstRow < 0 || rowPadding < 0 ||
        int64_t(firstColumn) + columns > sourceRowLength || int64_t(firstRow) + rows > sourceRows) {
        std::fprintf(stderr,
                     "IWTransformPartialDataType: rectangle of %d x %d pixels at (%d, %d) with "
                     "row padding %d does not fit a source of %d x %d pixels.\n",
                     columns, rows, firstColumn, firstRow, rowPadding, sourceRowLength, sourceRows);
        return -1;
    }
    with_element_type(sourceMode, [&](auto source_tag) {
        with_element_type(destinationMode, [&](auto destination_tag) {
            convert_rectangle<decltype(source_tag), decltype(destination_tag)>(
                source, sourceRowLength, firstColumn, firstRow, columns, rows, destination,
                int64_t(columns) + rowPadding);
        });
    });
    return 1;
}

}  // extern "C"
