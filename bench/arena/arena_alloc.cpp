// Allocation rate of the shared heap against the C library's malloc: one
// million mixed allocations and frees of 16 B to 64 KiB in one process, then
// four processes working on one arena at once. Prints a table.
//
// The arena is made under the run's own identity (CT_IPC_UID, USER), so a
// running session of the user is never touched.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tbkshmem/tbkshmem.h"

namespace {

constexpr int kOps = 1000000;
constexpr int kSlots = 4096;

struct Op {
    int slot;
    size_t bytes;  // 0: free the slot
};

// The same operation list for every allocator: a slot is freed when it holds
// a block, else filled with a block of log-uniform size.
std::vector<Op> make_ops(unsigned seed, int count) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> slot(0, kSlots - 1);
    std::uniform_real_distribution<double> exponent(4.0, 16.0);  // 16 B .. 64 KiB
    std::vector<bool> full(kSlots, false);
    std::vector<Op> ops;
    ops.reserve(count);
    for (int i = 0; i < count; ++i) {
        int s = slot(rng);
        ops.push_back({s, full[s] ? 0 : static_cast<size_t>(std::pow(2.0, exponent(rng)))});
        full[s] = !full[s];
    }
    return ops;
}

template <class Alloc, class Free>
double run(const std::vector<Op>& ops, Alloc alloc, Free release) {
    std::vector<void*> slots(kSlots, nullptr);
    auto start = std::chrono::steady_clock::now();
    for (const Op& op : ops) {
        if (op.bytes) {
            auto* p = static_cast<char*>(alloc(op.bytes));
            if (!p) {
                std::fprintf(stderr, "arena_alloc: allocation of %zu bytes failed\n", op.bytes);
                std::exit(1);
            }
            p[0] = 1;
            slots[op.slot] = p;
        } else {
            release(slots[op.slot]);
            slots[op.slot] = nullptr;
        }
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (void* p : slots)
        if (p) release(p);
    return seconds;
}

}  // namespace

int main() {
    ArenaHandle arena{};
    if (SMCreateArena(&arena, size_t(1) << 30, nullptr) != 0 || !arena.address) {
        std::fprintf(stderr, "arena_alloc: could not create the arena\n");
        return 1;
    }

    const std::vector<Op> ops = make_ops(42, kOps);
    double libc = run(
        ops, [](size_t n) { return std::malloc(n); }, [](void* p) { std::free(p); });
    double ours = run(
        ops, [&](size_t n) { return SMMalloc(&arena, n); }, [&](void* p) { SMFree(&arena, p); });

    constexpr int kProcs = 4;
    std::vector<pid_t> pids;
    std::fflush(nullptr);
    auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < kProcs; ++k) {
        pid_t pid = fork();
        if (pid == 0) {
            ArenaHandle mine{};
            SMDetachFromArena(&mine);
            if (SMAttachToArena(&mine) != 0) _exit(2);
            const std::vector<Op> own = make_ops(100 + k, kOps);
            run(
                own, [&](size_t n) { return SMMalloc(&mine, n); },
                [&](void* p) { SMFree(&mine, p); });
            _exit(0);
        }
        pids.push_back(pid);
    }
    bool ok = true;
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    double shared = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SMExit(&arena, 1);
    SMDetachFromArena(&arena);

    const double ratio = libc / ours;
    std::printf("%-34s %10s %10s %12s\n", "allocator", "ops", "seconds", "Mops/s");
    std::printf("%-34s %10d %10.3f %12.2f\n", "C library malloc/free", kOps, libc,
                kOps / libc / 1e6);
    std::printf("%-34s %10d %10.3f %12.2f\n", "arena SMMalloc/SMFree", kOps, ours,
                kOps / ours / 1e6);
    std::printf("%-34s %10d %10.3f %12.2f\n", "arena, 4 processes at once", kProcs * kOps, shared,
                kProcs * kOps / shared / 1e6);
    std::printf("\narena rate / C library rate: %.0f %% (must be at least 50 %%): %s\n",
                ratio * 100, ratio >= 0.5 ? "met" : "NOT MET");
    if (!ok) std::printf("a sharing process failed\n");
    return ok && ratio >= 0.5 ? 0 : 1;
}
