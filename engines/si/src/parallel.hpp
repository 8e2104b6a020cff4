#pragma once
// Fixed partitions of a loop over the run's threads: the chunks depend on
// the work only, so every thread count gives the same results.

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "si/options.hpp"

namespace si {

// Calls body(chunk) for chunk = 0..chunks-1 on up to giNumThreads threads.
template <class Body>
void parallel_chunks(int chunks, Body&& body, int threads = 0) {
    if (threads < 1) threads = std::max(giNumThreads, 1);
    threads = std::min(threads, chunks);
    if (threads <= 1) {
        for (int c = 0; c < chunks; ++c) body(c);
        return;
    }
    std::atomic<int> next{0};
    auto worker = [&]() {
        for (int c; (c = next.fetch_add(1)) < chunks;) body(c);
    };
    std::vector<std::thread> pool;
    pool.reserve(size_t(threads - 1));
    for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool) t.join();
}

// Runs the two calls concurrently when the run has more than one thread.
template <class A, class B>
void run_pair(A&& a, B&& b) {
    if (giNumThreads > 1) {
        std::thread other(b);
        a();
        other.join();
        return;
    }
    a();
    b();
}

}  // namespace si
