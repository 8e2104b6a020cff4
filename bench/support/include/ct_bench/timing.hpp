#pragma once
// Wall-clock timing of the bench programs.

#include <algorithm>
#include <chrono>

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

}  // namespace ct_bench
