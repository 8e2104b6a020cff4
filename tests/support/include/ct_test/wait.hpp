#pragma once
// Bounded waits on an event, in place of sleeps.
//
// Every bound is stretched by one factor, CT_TEST_TIME_SCALE (default 1; the
// sanitizer preset sets 3), so a slow build or a loaded machine gets longer
// bounds without any test doubling its own.

#include <chrono>
#include <functional>

namespace ct_test {

// The factor from CT_TEST_TIME_SCALE (at least 1).
double time_scale();

// `d` stretched by time_scale().
std::chrono::milliseconds scaled(std::chrono::milliseconds d);

// Polls `cond` until it holds or `timeout` (scaled) passes; returns its last value.
bool wait_until(const std::function<bool()>& cond,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Waits for a child to exit, at most `timeout` (scaled); returns its wait
// status or -1 on timeout (the child is then killed).
int wait_child(int pid, std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace ct_test
