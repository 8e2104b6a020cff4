// Whole-word number readers.
#include "frame/numbers.hpp"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace frame {

// Each reader accepts a word only if all of it is one number in range, and leaves *value alone
// otherwise: "12" passes, "12x" and "" do not. read_float() builds on read_double().
bool read_int(const char* text, int* value) {
    if (!text || !*text) return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (errno || end == text || *end || v < INT_MIN || v > INT_MAX) return false;
    *value = int(v);
    return true;
}

bool read_double(const char* text, double* value) {
    if (!text || !*text) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (errno || end == text || *end || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

bool read_float(const char* text, float* value) {
    double v = 0;
    // 1e39 is a finite double but above FLT_MAX, so it is refused before the conversion.
    if (!read_double(text, &v) || std::fabs(v) > FLT_MAX) return false;
    *value = float(v);
    return true;
}

}  // namespace frame
