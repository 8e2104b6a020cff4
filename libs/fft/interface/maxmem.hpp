// The memory bound of the multi-dimensional transforms, from FFT_MAXMEM.
#pragma once

#include <cstdint>

namespace fft {

// Bound used when FFT_MAXMEM is unset or does not begin with a decimal integer.
constexpr std::int64_t default_maxmem_bytes = 10000000;

// Reads a value as a decimal integer: leading white space and a sign allowed,
// reading stops at the first non-digit; values beyond 64 bits saturate.
// Null, or text without a leading integer, gives the default bound.
std::int64_t parse_maxmem(const char* value);

// FFT_MAXMEM from the environment, read anew at every call.
std::int64_t maxmem_bytes();

}  // namespace fft
