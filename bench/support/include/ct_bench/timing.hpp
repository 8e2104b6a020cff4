#pragma once
// Wall-clock timing of the bench programs.

#include <algorithm>
#include <chrono>
#include <vector>

namespace ct_bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The smallest of `runs` timings of fn(), in seconds; with `warm_up` fn runs
// once untimed first.
template <typename F>
double best_of(int runs, F&& fn, bool warm_up = false) {
    if (warm_up) fn();
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        Clock::time_point start = Clock::now();
        fn();
        best = std::min(best, seconds_since(start));
    }
    return best;
}

// The middle value of `values` (the upper one of an even count); 0 when empty.
inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

}  // namespace ct_bench
