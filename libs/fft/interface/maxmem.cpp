// Reader of the FFT_MAXMEM memory bound.
#include "maxmem.hpp"

#include <cctype>
#include <cstdlib>
#include <limits>

namespace fft {

std::int64_t parse_maxmem(const char* value) {
    if (value == nullptr) return default_maxmem_bytes;
    const char* p = value;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p))) return default_maxmem_bytes;
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max();
    std::int64_t bytes = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        const int digit = *p - '0';
        bytes = bytes > (limit - digit) / 10 ? limit : bytes * 10 + digit;
    }
    return negative ? -bytes : bytes;
}

std::int64_t maxmem_bytes() {
    return parse_maxmem(std::getenv("FFT_MAXMEM"));
}

}  // namespace fft
