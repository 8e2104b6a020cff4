// Fixed-width number fields as the numeric programs print them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "otf/psf.hpp"

namespace otf {

namespace {

std::string printed(const char* format, int decimals, double value) {
    int n = std::snprintf(nullptr, 0, format, decimals, value);
    std::string text(n > 0 ? n : 0, '\0');
    std::snprintf(text.data(), text.size() + 1, format, decimals, value);
    return text;
}

std::string right_aligned(const std::string& text, int width) {
    if (width <= 0) return std::string();
    if (int(text.size()) > width) return std::string(width, '*');
    return std::string(width - text.size(), ' ') + text;
}

}  // namespace

PsfSizes PsfSizes::from_region(int nxs, int ny0, int nz0) {
    // Rounded in 64 bits; a size past the largest even int stops there.
    auto even = [](long long n) {
        n += n % 2;
        return int(std::min<long long>(n, std::numeric_limits<int>::max() - 1));
    };
    PsfSizes s;
    s.nxs = nxs;
    s.ny0 = ny0;
    s.nz0 = nz0;
    s.nxp = even(nxs + 2LL);
    s.ny = even(ny0);
    s.nz = even(nz0);
    return s;
}

std::string fixed(double value, int width, int decimals) {
    if (!std::isfinite(value)) return std::string(width > 0 ? width : 0, '*');
    std::string text = printed("%.*f", decimals < 0 ? 0 : decimals, value);
    if (int(text.size()) > width) {
        // The zero before the decimal point is optional.
        if (text.rfind("0.", 0) == 0) {
            text.erase(0, 1);
        } else if (text.rfind("-0.", 0) == 0) {
            text.erase(1, 1);
        }
    }
    return right_aligned(text, width);
}

std::string fixed_int(long long value, int width) {
    return right_aligned(std::to_string(value), width);
}

}  // namespace otf
