#pragma once
// Bounded waits on an event, in place of sleeps.

#include <chrono>
#include <functional>

namespace ct_test {

// Polls `cond` until it holds or `timeout` passes; returns its last value.
bool wait_until(const std::function<bool()>& cond,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Waits for a child to exit, at most `timeout`; returns its wait status or -1
// on timeout (the child is then killed).
int wait_child(int pid, std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace ct_test
