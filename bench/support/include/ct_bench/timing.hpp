#pragma once
// Wall-clock timing of the bench programs.

#include <algorithm>
#include <chrono>
#include <cstdio>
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

namespace ct_bench {

// Prints the verdict of one row: `value` (a ratio or a rate) of `row`
// against `reference`, its target (`op` is "<=" or ">=") and whether it was
// met; a value of 0 or less is a reference that did not run. True when met.
inline bool verdict(const char* row, double value, const char* op, double target,
                    const char* reference) {
    const bool above = op[0] == '>';
    const bool ran = value > 0;
    const bool met = ran && (above ? value >= target : value <= target);
    std::printf("verdict: %s %.2f against %s (target %s %.2f): %s\n", row, value, reference, op,
                target,
                !ran  ? "no reference"
                : met ? "met"
                      : "MISSED");
    return met;
}

}  // namespace ct_bench
