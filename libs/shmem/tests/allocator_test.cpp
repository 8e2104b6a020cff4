// The shared heap: chunk sizes, growth and trimming, exhaustion, resizing,
// and many processes allocating and freeing each other's blocks.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/shm.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "ct_test/arena_env.hpp"
#include "helpers.hpp"
#include "tbkshmem/heap_check.h"
#include "tbkshmem/tbkshmem.h"

using ct_test::ArenaEnv;
using tbk_test::heap_state;
using tbk_test::in_child;
using tbk_test::usable_size;

namespace {

// Exercises the shared heap through the SM calls and the dl functions, with a fresh arena for each
// test. SetUp creates the arena and keeps a pointer to its allocator state, so tests can compare
// the break and the limits directly with what the calls return. TearDown calls SMExit before
// SMDetachFromArena because removal needs the control segment that detaching drops; in the other
// order SMExit would find nothing held and leave the segments behind. The later tests use a
// derived fixture with a larger heap and fork children that work on the same arena.
class SharedHeap : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(SMCreateArena(&h_, heap_bytes(), nullptr), 0);
        ASSERT_NE(h_.address, nullptr);
        state_ = heap_state(h_.address);
    }
    void TearDown() override {
        SMExit(&h_, 1);
        SMDetachFromArena(&h_);
    }
    // Virtual so that a derived fixture can choose its size; SetUp runs after construction, so the
    // override is the one called.
    virtual size_t heap_bytes() const { return ArenaEnv::kSmallHeap; }
    char* seg() const { return static_cast<char*>(h_.address); }
    void expect_consistent() {
        TbkHeapReport r;
        EXPECT_TRUE(TbkCheckHeap(&r)) << r.problem;
    }

    // Built before SetUp creates the arena and destroyed after TearDown has removed it.
    ArenaEnv env_{"heap"};
    ArenaHandle h_{};
    ArenaHeapState* state_ = nullptr;
};

TEST_F(SharedHeap, FirstGrowthAlignsTheTopAfterTheStateAndEndsOnAPage) {
    // Before the first allocation the break lies 2216 bytes into the segment and heapBase holds
    // all ones, meaning no heap has been started.
    EXPECT_EQ(state_->curSHMbrk, reinterpret_cast<uint64_t>(seg() + 2216));
    EXPECT_EQ(state_->heapBase, ~0ull);
    char* first = static_cast<char*>(SMMalloc(&h_, 100));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(state_->heapBase, reinterpret_cast<uint64_t>(seg() + 2216));
    // 2216 is 138 * 16 + 8, so the chunk moves up 8 bytes to 2224. The caller's pointer lies 16
    // bytes into the chunk, at 2240, which is again a multiple of 16.
    EXPECT_EQ(first - 16, seg() + 2224);  // first chunk: 16-byte aligned after 2216
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u);
    EXPECT_EQ(state_->curSHMbrk % 4096, 0u);
    EXPECT_EQ(state_->curSHMbrk - reinterpret_cast<uint64_t>(seg()) - 2216, state_->bytesTaken);
}

TEST_F(SharedHeap, RequestSizesMapToChunkSizes) {
    struct Case {
        size_t bytes;
        size_t chunk;
    };
    // A chunk is the request plus 8 bytes, rounded up to 16 and at least 32: 24 + 8 = 32 fits
    // exactly, 25 + 8 = 33 becomes 48, and 1000 + 8 = 1008 is already a multiple of 16.
    const Case cases[] = {{1, 32}, {24, 32}, {25, 48}, {0, 32}, {40, 48}, {41, 64}, {1000, 1008}};
    std::vector<char*> blocks;
    for (const auto& c : cases) blocks.push_back(static_cast<char*>(SMMalloc(&h_, c.bytes)));
    // One more block, so that the last case also has a successor to measure its distance to. In a
    // fresh heap the blocks lie one after another, which makes the distance the chunk size.
    blocks.push_back(static_cast<char*>(SMMalloc(&h_, 1)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_NE(blocks[i], nullptr);
        EXPECT_EQ(static_cast<size_t>(blocks[i + 1] - blocks[i]), cases[i].chunk)
            << cases[i].bytes << " bytes";
        EXPECT_EQ(usable_size(blocks[i]), cases[i].chunk - 8) << cases[i].bytes << " bytes";
    }
    EXPECT_EQ(usable_size(nullptr), 0u);
    SMFree(&h_, blocks[2]);
    EXPECT_EQ(usable_size(blocks[2]), 0u);  // no longer in use
    expect_consistent();
}

TEST_F(SharedHeap, ExhaustionGivesNullAndLeavesTheBreak) {
    std::vector<void*> blocks;
    while (void* p = SMMalloc(&h_, 256 * 1024)) blocks.push_back(p);
    EXPECT_GE(blocks.size(), 14u);
    // Taken once the heap is full; each refused request below must leave the break exactly here.
    uint64_t brk = state_->curSHMbrk;
    EXPECT_LE(state_->bytesTaken, state_->heapLimit);
    EXPECT_EQ(SMMalloc(&h_, 256 * 1024), nullptr);
    EXPECT_EQ(SMCalloc(&h_, 1, ArenaEnv::kSmallHeap), nullptr);
    EXPECT_EQ(state_->curSHMbrk, brk);
    // SHMsbrk signals failure as sbrk does, with -1 and not null.
    EXPECT_EQ(SHMsbrk(static_cast<long>(ArenaEnv::kSmallHeap)), reinterpret_cast<void*>(-1));
    EXPECT_EQ(state_->curSHMbrk, brk);
    // Freed memory serves again.
    SMFree(&h_, blocks.back());
    // 200 KB fits into the 256 KB block just freed, so no growth is needed. The remaining blocks
    // are not freed one by one; TearDown removes the whole arena.
    EXPECT_NE(SMMalloc(&h_, 200 * 1024), nullptr);
    expect_consistent();
}

TEST_F(SharedHeap, FreeingIntoALargeTopGivesWholePagesBackKeepingThePad) {
    // 12388 bytes, deliberately not a multiple of the page size, so that the rounding to pages
    // shows in the result.
    const size_t pad = 3 * 4096 + 100;
    ASSERT_EQ(dlmallopt(-2, static_cast<int>(pad)), 1);
    void* small = SMMalloc(&h_, 64);
    void* big = SMMalloc(&h_, 600 * 1024);
    ASSERT_NE(big, nullptr);
    uint64_t grown = state_->curSHMbrk;
    SMFree(&h_, big);
    uint64_t trimmed = state_->curSHMbrk;
    EXPECT_LT(trimmed, grown);
    EXPECT_EQ((grown - trimmed) % 4096, 0u);
    struct mallinfo mi = dlmallinfo();
    // keepcost is the size of the free top. It may not fall below the pad of 12388 bytes and must
    // stay under 12388 + 32 + 8192 = 20612, so at most a little over two pages beyond the pad are
    // held back.
    EXPECT_GE(static_cast<size_t>(mi.keepcost), pad);
    EXPECT_LT(static_cast<size_t>(mi.keepcost), pad + 32 + 2 * 4096);
    EXPECT_EQ(state_->curSHMbrk % 4096, 0u);
    // Below the threshold nothing is given back.
    void* mid = SMMalloc(&h_, 64 * 1024);
    // Read after the allocation, not before: the top holds less than 20612 bytes, so a 64 KB block
    // has to move the break itself.
    uint64_t before = state_->curSHMbrk;
    SMFree(&h_, mid);
    EXPECT_EQ(state_->curSHMbrk, before);
    SMFree(&h_, small);
    expect_consistent();
}

TEST_F(SharedHeap, ResizingKeepsContents) {
    auto* a = static_cast<unsigned char*>(SMMalloc(&h_, 64));
    ASSERT_NE(a, nullptr);
    std::memset(a, 0xAB, 64);
    void* fence = SMMalloc(&h_, 16);  // keeps a from growing in place
    // Count and size are multiplied, giving 8192 bytes. Only the 64 bytes written earlier are
    // checked, as they are what the move has to carry over.
    auto* b = static_cast<unsigned char*>(SMRecalloc(&h_, a, 1, 8192));
    ASSERT_NE(b, nullptr);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(b[i], 0xAB) << i;
    // A null block makes this a plain zeroed allocation of 10 * 100 bytes.
    auto* c = static_cast<unsigned char*>(SMRecalloc(&h_, nullptr, 10, 100));
    ASSERT_NE(c, nullptr);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(c[i], 0) << i;
    void* d = SMRealloc(&h_, nullptr, 300);
    ASSERT_NE(d, nullptr);
    EXPECT_GE(usable_size(d), 300u);
    auto* e = static_cast<unsigned char*>(SMRealloc(&h_, b, 32));  // shrink in place
    EXPECT_EQ(e, b);
    EXPECT_EQ(e[31], 0xAB);
    // A negative count is refused, and the refusal must leave e allocated, since it is freed
    // below.
    EXPECT_EQ(SMRecalloc(&h_, e, -1, 8), nullptr);
    EXPECT_EQ(SMCalloc(&h_, -1, 8), nullptr);
    SMFree(&h_, e);
    SMFree(&h_, c);
    SMFree(&h_, d);
    SMFree(&h_, fence);
    expect_consistent();
}

TEST_F(SharedHeap, CallocClearsWholeBlockAndAlignedAllocationsAlign) {
    auto* dirty = static_cast<unsigned char*>(SMMalloc(&h_, 200));
    // Leaves 0xFF in the freed memory, so a calloc that reuses it without clearing it is caught.
    std::memset(dirty, 0xFF, 200);
    SMFree(&h_, dirty);
    auto* clean = static_cast<unsigned char*>(SMCalloc(&h_, 25, 8));
    ASSERT_NE(clean, nullptr);
    // Checks the usable size: 25 * 8 + 8 = 208 is a multiple of 16, so that is 200 bytes, the same
    // extent that was dirtied.
    for (size_t i = 0; i < usable_size(clean); ++i) ASSERT_EQ(clean[i], 0) << i;
    for (size_t align : {32u, 64u, 256u, 4096u}) {
        void* p = dlmemalign(align, 100);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u) << align;
        EXPECT_GE(usable_size(p), 100u);
    }
    void* v = dlvalloc(10);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(v) % 4096, 0u);
    void* pv = dlpvalloc(5000);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pv) % 4096, 0u);
    // dlpvalloc rounds the size up to whole pages too, so 5000 bytes become 8192.
    EXPECT_GE(usable_size(pv), 8192u);
    EXPECT_EQ(dlmemalign(48, 10), nullptr);  // not a power of two
    expect_consistent();
}

TEST_F(SharedHeap, MalloptParameters) {
    struct Case {
        int parameter, value, result;
    };
    // The third number is the expected return, 1 for accepted and 0 for refused. Parameter -4
    // takes 0 but not 5, and 7 is no known parameter.
    const Case cases[] = {{-4, 0, 1}, {-4, 5, 0},    {-1, 1 << 20, 1},
                          {-2, 0, 1}, {-3, 4096, 1}, {7, 1, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(dlmallopt(c.parameter, c.value), c.result) << c.parameter << "," << c.value;
    // The settings are kept in the allocator state inside the segment, not in the process, and
    // refused calls have not disturbed them.
    EXPECT_EQ(state_->trimThreshold, 1u << 20);
    EXPECT_EQ(state_->mmapThreshold, 4096u);
}

TEST_F(SharedHeap, StatisticsAndNullHandles) {
    EXPECT_EQ(SMMalloc(nullptr, 10), nullptr);
    EXPECT_EQ(SMCalloc(nullptr, 1, 10), nullptr);
    EXPECT_EQ(SMRealloc(nullptr, nullptr, 10), nullptr);
    SMFree(nullptr, nullptr);
    SMFree(&h_, nullptr);
    void* a = SMMalloc(&h_, 1000);
    void* b = SMMalloc(&h_, 3000);
    struct mallinfo mi = dlmallinfo();
    // Usage is counted in whole chunks: 1000 + 8 and 3000 + 8 are both multiples of 16 already.
    EXPECT_EQ(mi.uordblks, 1008 + 3008);
    EXPECT_EQ(mi.arena, mi.uordblks + mi.fordblks);
    EXPECT_EQ(mi.smblks + mi.hblks + mi.hblkhd + mi.usmblks + mi.fsmblks, 0);
    // b still lies between a and the top, so the freed chunk cannot merge with the top and counts
    // separately.
    SMFree(&h_, a);
    mi = dlmallinfo();
    EXPECT_EQ(mi.ordblks, 2);  // the freed chunk and the top
    SMFree(&h_, b);
    mi = dlmallinfo();
    EXPECT_EQ(mi.uordblks, 0);
    testing::internal::CaptureStderr();
    tbk_test::print_malloc_stats();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("max system bytes = "), std::string::npos);
    EXPECT_NE(err.find("in use bytes     =          0\n"), std::string::npos) << err;
}

// Random allocations, resizes and frees against a model of what each block
// holds.
TEST_F(SharedHeap, RandomWorkloadKeepsBlocksIntactAndTheHeapConsistent) {
    // The fixed seed makes each run repeat the same sequence, so a step number in a failure
    // message can be reached again.
    std::mt19937 rng(12345);
    struct Block {
        unsigned char* p = nullptr;
        size_t n = 0;
        unsigned char tag = 0;
    };
    std::vector<Block> blocks(300);
    // Byte i of a block holds tag + i modulo 256, so the expected contents follow from the tag and
    // length without a copy. A block of length 0 passes.
    auto check = [](const Block& b) {
        for (size_t i = 0; i < b.n; ++i)
            if (b.p[i] != static_cast<unsigned char>(b.tag + i)) return false;
        return true;
    };
    for (int step = 0; step < 60000; ++step) {
        Block& b = blocks[rng() % blocks.size()];
        if (b.p) {
            ASSERT_TRUE(check(b)) << "step " << step;
        }
        // About one request in eight may reach 69999 bytes; the others stay below 600, which mixes
        // small chunks with large ones.
        size_t n = (rng() % 8 == 0) ? rng() % 70000 : rng() % 600;
        switch (rng() % 3) {
            case 0:
                SMFree(&h_, b.p);
                b = Block{};
                break;
            case 1: {
                auto* q = static_cast<unsigned char*>(SMRealloc(&h_, b.p, n));
                // On null the model keeps the old pointer and length, so the next check expects
                // the old block to be untouched.
                if (!q) break;
                size_t keep = std::min(n, b.n);
                b.p = q;
                // Only the bytes past the kept part are written. The check that follows therefore
                // proves that the resize preserved the first keep bytes.
                for (size_t i = keep; i < n; ++i) q[i] = static_cast<unsigned char>(b.tag + i);
                b.n = n;
                ASSERT_TRUE(check(b)) << "step " << step;
                break;
            }
            default: {
                SMFree(&h_, b.p);
                b.p = static_cast<unsigned char*>(SMMalloc(&h_, n));
                // A failed allocation is recorded with length 0, so the fill loop does not run and
                // the slot counts as empty.
                b.n = b.p ? n : 0;
                b.tag = static_cast<unsigned char>(rng());
                for (size_t i = 0; i < b.n; ++i) b.p[i] = static_cast<unsigned char>(b.tag + i);
            }
        }
        if (step % 5000 == 0) {
            TbkHeapReport r;
            ASSERT_TRUE(TbkCheckHeap(&r)) << "step " << step << ": " << r.problem;
        }
    }
    for (auto& b : blocks) SMFree(&h_, b.p);
    TbkHeapReport r;
    ASSERT_TRUE(TbkCheckHeap(&r)) << r.problem;
    EXPECT_EQ(r.chunksInUse, 0u);
    EXPECT_EQ(dlmallinfo().uordblks, 0);
}

// Blocks handed from process to process through slots in the arena.
struct Exchange {
    std::atomic<int> ready;
    std::atomic<int> failures;
    // A slot holds a block's raw address, or 0 when empty. Raw addresses work here because every
    // process maps the segment at the same address.
    std::atomic<uint64_t> slots[512];
};

struct BlockHeader {
    uint64_t bytes;
    uint32_t seed;
    uint32_t owner;
};

// Starts behind the 16-byte header, so the first byte tested is byte 16, which must hold seed + 16
// modulo 256.
bool block_intact(const unsigned char* p) {
    auto* h = reinterpret_cast<const BlockHeader*>(p);
    for (uint64_t i = sizeof(BlockHeader); i < h->bytes; ++i)
        if (p[i] != static_cast<unsigned char>(h->seed + i)) return false;
    return true;
}

// Uses a 32 MB heap: the workload below counts a refused allocation as a failure, so the heap
// needs room for what fills the slots.
class SharedHeapAcrossProcesses : public SharedHeap {
  protected:
    size_t heap_bytes() const override { return 32u << 20; }
};

TEST_F(SharedHeapAcrossProcesses, FourProcessesFreeEachOthersBlocks) {
    // Zeroed memory is the starting state the children rely on: both counters at 0 and all slots
    // empty.
    auto* ex = static_cast<Exchange*>(SMCalloc(&h_, 1, sizeof(Exchange)));
    ASSERT_NE(ex, nullptr);
    constexpr int kProcs = 4;
    std::vector<pid_t> pids;
    for (int k = 0; k < kProcs; ++k) {
        // Flushed before the fork, or output still buffered would be copied into the child and
        // printed twice.
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            ArenaHandle mine{};
            SMDetachFromArena(&mine);  // map the arena anew, as a separate program would
            // mine is empty, so the detach above drops only the control segment. The attach finds
            // the inherited data segment still mapped at the same address and returns it, which
            // also keeps ex valid.
            if (SMAttachToArena(&mine) != 0) _exit(10);
            std::mt19937 rng(1000 + k);
            ex->ready.fetch_add(1);
            // Start together; a sibling that failed to attach never arrives.
            auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (ex->ready.load() < kProcs)
                if (std::chrono::steady_clock::now() > give_up) _exit(11);
            for (int step = 0; step < 10000; ++step) {
                auto& slot = ex->slots[rng() % 512];
                if (rng() % 2) {
                    // The exchange takes the block out in one atomic step, so just one process
                    // gets each address and no block is freed twice.
                    if (uint64_t old = slot.exchange(0)) {
                        if (!block_intact(reinterpret_cast<unsigned char*>(old)))
                            ex->failures.fetch_add(1);
                        SMFree(&mine, reinterpret_cast<void*>(old));
                    }
                    continue;
                }
                size_t n = sizeof(BlockHeader) + (rng() % 16 == 0 ? rng() % 65536 : rng() % 512);
                auto* p = static_cast<unsigned char*>(SMMalloc(&mine, n));
                if (!p) {
                    ex->failures.fetch_add(1);
                    continue;
                }
                auto* hd = reinterpret_cast<BlockHeader*>(p);
                hd->bytes = n;
                hd->seed = static_cast<uint32_t>(rng());
                hd->owner = static_cast<uint32_t>(k);
                for (size_t i = sizeof(BlockHeader); i < n; ++i)
                    p[i] = static_cast<unsigned char>(hd->seed + i);
                // Published only after the header and contents are written, so whoever takes the
                // block sees it complete. A block displaced from the slot now belongs to this
                // process, which checks and frees it.
                if (uint64_t old = slot.exchange(reinterpret_cast<uint64_t>(p))) {
                    if (!block_intact(reinterpret_cast<unsigned char*>(old)))
                        ex->failures.fetch_add(1);
                    SMFree(&mine, reinterpret_cast<void*>(old));
                }
            }
            std::fflush(nullptr);
            // _exit skips the exit handlers and the test framework's own ending, which belong to
            // the parent; it does not flush either, hence the line before.
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // Exit status 10 means the child could not attach, 11 that its siblings did not all arrive
        // in time.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(ex->failures.load(), 0);
    // All children have ended, so what is left in the slots belongs to nobody else. Freeing it
    // brings the heap back to no chunks in use, as checked below.
    for (auto& slot : ex->slots)
        if (uint64_t p = slot.exchange(0)) {
            EXPECT_TRUE(block_intact(reinterpret_cast<unsigned char*>(p)));
            SMFree(&h_, reinterpret_cast<void*>(p));
        }
    SMFree(&h_, ex);
    TbkHeapReport r;
    ASSERT_TRUE(TbkCheckHeap(&r)) << r.problem;
    EXPECT_EQ(r.chunksInUse, 0u);
    EXPECT_EQ(dlmallinfo().uordblks, 0);
}

TEST_F(SharedHeapAcrossProcesses, LockLeftByADeadProcessIsRecovered) {
    int rc = in_child([&] {
        int id = tbk_test::read_id_file(env_.id_file());
        // Attached at any address the kernel picks, since only the lock is used and a
        // process-shared mutex does not depend on where it is mapped.
        auto* ctl = static_cast<ArenaControlSegment*>(shmat(id, nullptr, 0));
        if (ctl == reinterpret_cast<void*>(-1)) return 10;
        pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(ctl->heapLock));
        return 0;  // ends while holding the lock
    });
    ASSERT_EQ(rc, 0);
    testing::internal::CaptureStderr();
    // The mutex is robust, so this first lock attempt learns that the owner died instead of
    // waiting for ever. The second allocation shows that the lock works normally afterwards.
    void* p = SMMalloc(&h_, 100);
    void* q = SMMalloc(&h_, 100);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(p, nullptr);
    EXPECT_NE(q, nullptr);
    EXPECT_NE(err.find("ended while holding the arena's allocator lock"), std::string::npos) << err;
    // Searches again from just past the first match; finding nothing proves that the second
    // allocation printed no further message.
    EXPECT_EQ(err.find("allocator lock", err.find("allocator lock") + 1),
              std::string::npos);  // once
}

}  // namespace
