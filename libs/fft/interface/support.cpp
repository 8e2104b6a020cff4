// Argument checks, messages and scratch memory of the interface.
#include "support.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace fft::detail {
namespace {

// Null means std::malloc. Being atomic lets one thread replace the allocator while others
// allocate.
std::atomic<Allocator> current_allocator{nullptr};

}  // namespace

int check_job(const char* name, int job) {
    if (job == 1 || job == -1) return 0;
    std::fprintf(stderr, "Error in \"%s\" \n\"job\" should be +1 or -1\n", name);
    return 1;
}

int check_n(const char* name, int n) {
    if (n > 0) return 0;
    std::fprintf(stderr, "Error in \"%s\" \n\"n\" should be strictly positive\n", name);
    return 1;
}

int check_inc(const char* name, int inc) {
    if (inc > 0) return 0;
    std::fprintf(stderr, "Error in \"%s\" \n\"inc\" should be strictly positive\n", name);
    return 1;
}

int check_nx_ny(const char* name, int nx, int ny) {
    if (nx > 0 && ny > 0) return 0;
    std::fprintf(stderr, "Error in \"%s\" \n\"nx\" and \"ny\" should be strictly positive\n", name);
    return 1;
}

int check_nx_ny_nz(const char* name, int nx, int ny, int nz) {
    if (nx > 0 && ny > 0 && nz > 0) return 0;
    std::fprintf(stderr,
                 "Error in \"%s\" \n\"nx\", \"ny\" and \"nz\" should be strictly positive\n", name);
    return 1;
}

int check_ld(const char* name, const char* what, int ld) {
    if (ld > 0) return 0;
    std::fprintf(stderr, "Error in \"%s\" \n\"%s\" should be strictly positive\n", name, what);
    return 1;
}

// Takes 4 before 2, so a pair of twos counts once: 48 = 4 * 4 * 3 gives 3. n must not be 0, since
// 0 % d == 0 would loop for ever.
int real_factor_count(int n) {
    int count = 0;
    int r = n;
    for (int d : {4, 2, 3, 5}) {
        while (r % d == 0) {
            r /= d;
            ++count;
        }
    }
    // Composite d such as 9 never divides, its primes being out already. The wide product keeps d
    // * d from overflowing int; a rest above 1 after the loop is one last prime.
    for (int d = 7; r > 1 && static_cast<long long>(d) * d <= r; d += 2) {
        while (r % d == 0) {
            r /= d;
            ++count;
        }
    }
    return r > 1 ? count + 1 : count;
}

int check_real_factors(const char* name, const char* what, int n) {
    // 2 * 3^13 = 3188646 is the smallest length with 14 factors.
    if (n < 3188646 || real_factor_count(n) <= max_factors) return 0;
    std::fprintf(stderr, "Error in \"%s\" \n\"%s\" = %d has more than 13 factors\n", name, what, n);
    return 1;
}

void report_scratch_failure(const char* name, std::size_t bytes) {
    std::fprintf(stderr, "Error in \"%s\" \nunable to allocate %lld bytes of scratch memory\n",
                 name, static_cast<long long>(bytes));
}

// Scratch gives the block to std::free, so a replacement must return memory that std::free
// accepts.
void* allocate(std::size_t bytes) {
    const Allocator allocator = current_allocator.load(std::memory_order_relaxed);
    return allocator != nullptr ? allocator(bytes) : std::malloc(bytes);
}

void set_allocator(Allocator allocator) {
    current_allocator.store(allocator);
}

// Nulling heap_ keeps the destructor from freeing the block again.
void Scratch::release() {
    std::free(heap_);
    heap_ = nullptr;
}

// The old block goes first, so an object owns at most one heap block and its earlier contents are
// lost. On failure data_ is null too.
bool Scratch::acquire_heap(std::size_t bytes) {
    release();
    heap_ = allocate(bytes);
    data_ = heap_;
    return heap_ != nullptr;
}

}  // namespace fft::detail
