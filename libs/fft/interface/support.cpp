// Argument checks, messages and scratch memory of the interface.
#include "support.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace fft::detail {
namespace {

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

void report_scratch_failure(const char* name, std::size_t bytes) {
    std::fprintf(stderr, "Error in \"%s\" \nunable to allocate %lld bytes of scratch memory\n",
                 name, static_cast<long long>(bytes));
}

void* allocate(std::size_t bytes) {
    const Allocator allocator = current_allocator.load(std::memory_order_relaxed);
    return allocator != nullptr ? allocator(bytes) : std::malloc(bytes);
}

void set_allocator(Allocator allocator) {
    current_allocator.store(allocator);
}

void Scratch::release() {
    std::free(heap_);
    heap_ = nullptr;
}

bool Scratch::acquire_heap(std::size_t bytes) {
    release();
    heap_ = allocate(bytes);
    data_ = heap_;
    return heap_ != nullptr;
}

}  // namespace fft::detail
