// The colours of the first three wavelengths.
#include <algorithm>

#include "framesave/colours.hpp"

namespace framesave {

// Gives up to three wavelengths their display colours. When no value exceeds 1, the colours simply
// follow the index: red, green, blue. Otherwise the non-negative values are ranked in ascending
// order and coloured by rank or by the limits 500 and 592, and the negative ones then take the
// free colours in the caller's order.
std::array<Colour, 3> wavelengthColours(const float* values, int count, const FreeOrder& order) {
    std::array<Colour, 3> colour = {kNone, kNone, kNone};
    const int n = std::clamp(count, 0, 3);
    if (std::none_of(values, values + n, [](float v) { return v > 1; })) {
        for (int w = 0; w < n; ++w) colour[size_t(w)] = Colour(w);
        return colour;
    }
    // Ascending, negative values last.
    std::array<int, 3> sorted = {0, 1, 2};
    std::stable_sort(sorted.begin(), sorted.begin() + n, [&](int a, int b) {
        const bool na = values[a] < 0, nb = values[b] < 0;
        if (na != nb) return nb;
        return values[a] < values[b];
    });
    const int k = int(std::count_if(values, values + n, [](float v) { return v >= 0; }));
    auto taken = [&](Colour c) {
        return std::find(colour.begin(), colour.end(), c) != colour.end();
    };
    auto value = [&](int i) { return values[sorted[size_t(i)]]; };
    auto set = [&](int i, Colour c) { colour[size_t(sorted[size_t(i)])] = c; };
    if (k == 3) {
        set(0, kBlue);
        set(1, kGreen);
        set(2, kRed);
    } else if (k == 2) {
        set(0, value(0) < 500 ? kBlue : kGreen);
        // A colour already given pushes this one further along: with 450 and 480 the first takes
        // blue, so the second gets green; with 510 and 520 they become green and red.
        if (value(1) < 500 && !taken(kBlue))
            set(1, kBlue);
        else if (value(1) < 592 && !taken(kGreen))
            set(1, kGreen);
        else
            set(1, kRed);
    } else if (k == 1) {
        set(0, value(0) < 500 ? kBlue : value(0) < 592 ? kGreen : kRed);
    }
    for (int i = k; i < n; ++i)
        for (Colour c : order)
            if (!taken(c)) {
                set(i, c);
                break;
            }
    return colour;
}

}  // namespace framesave
