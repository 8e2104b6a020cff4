// The helper pool: every chunk runs once, and the caller returns only after
// the last helper has left its chunk.

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "ct_test/wait.hpp"
#include "imwin/workers.hpp"

namespace {

TEST(Workers, EveryChunkRunsOnceBeforeTheCallReturns) {
    for (int chunks : {1, 2, 7, 64, 1000}) {
        std::vector<std::atomic<int>> runs(chunks);
        imwin::run_chunks(chunks, [&](int c, int slot) {
            EXPECT_GE(slot, 0);
            EXPECT_LE(slot, imwin::worker_helpers());
            runs[c].fetch_add(1);
        });
        for (int c = 0; c < chunks; ++c) EXPECT_EQ(runs[c].load(), 1) << chunks << " chunks";
    }
}

// The chunk a helper runs ends only after the caller's chunk has, whichever
// chunk each takes, so the caller has to wait for that helper; when helpers
// take both chunks (they may, woken before the caller looks), the caller
// waits for both. Repeated, so that a lost wake-up shows as a hang and an
// early return as a chunk not done.
TEST(Workers, CallerWaitsForAHelperThatFinishesLast) {
    if (imwin::worker_helpers() == 0) GTEST_SKIP() << "one processor: no helpers";
    int waited = 0;
    for (int job = 0; job < 200; ++job) {
        std::atomic<bool> helper_in{false}, caller_done{false};
        std::atomic<int> done{0}, helped{0};
        imwin::run_chunks(2, [&](int, int slot) {
            if (slot == 0) {
                // Bounded: a helper may be slow to wake, then the caller
                // takes both chunks.
                ct_test::wait_until([&] { return helper_in.load(); }, std::chrono::seconds(2));
                caller_done.store(true);
            } else {
                helper_in.store(true);
                helped.fetch_add(1);
                ct_test::wait_until([&] { return caller_done.load() || helped.load() == 2; });
            }
            done.fetch_add(1);
        });
        ASSERT_EQ(done.load(), 2) << "job " << job;
        if (helped.load() > 0) ++waited;
    }
    EXPECT_GT(waited, 0) << "no helper ever finished after the caller";
}

}  // namespace
