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

// Chunk 1 ends only after chunk 0 has, so when the caller runs chunk 0 and
// a helper chunk 1 the caller has to wait for that helper: repeated, so that
// a lost wake-up shows as a hang and an early return as a chunk not done.
TEST(Workers, CallerWaitsForAHelperThatFinishesLast) {
    if (imwin::worker_helpers() == 0) GTEST_SKIP() << "one processor: no helpers";
    int waited = 0;
    for (int job = 0; job < 200; ++job) {
        std::atomic<bool> second_in{false}, first_done{false};
        std::atomic<int> done{0}, first_slot{-1}, second_slot{-1};
        imwin::run_chunks(2, [&](int chunk, int slot) {
            if (chunk == 0) {
                first_slot.store(slot);
                // Bounded: a helper may be slow to wake, then the caller
                // takes both chunks, this one first.
                ct_test::wait_until([&] { return second_in.load(); }, std::chrono::seconds(2));
                first_done.store(true);
            } else {
                second_slot.store(slot);
                second_in.store(true);
                ct_test::wait_until([&] { return first_done.load(); });
            }
            done.fetch_add(1);
        });
        ASSERT_EQ(done.load(), 2) << "job " << job;
        if (first_slot.load() == 0 && second_slot.load() != 0) ++waited;
    }
    EXPECT_GT(waited, 0) << "no helper ever finished after the caller";
}

}  // namespace
