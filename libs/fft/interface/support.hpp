// What every entry point of the interface shares: the argument checks with
// their messages, and scratch memory for the length of one call.
#pragma once

#include <cstddef>

namespace fft::detail {

// Each check prints its message with the entry point's printed name on
// stderr when the value is invalid and returns 1, else 0.
int check_job(const char* name, int job);
int check_n(const char* name, int n);
int check_inc(const char* name, int inc);
int check_nx_ny(const char* name, int nx, int ny);
int check_nx_ny_nz(const char* name, int nx, int ny, int nz);
// A leading dimension ("lda", "ld1", "ld2") must be positive.
int check_ld(const char* name, const char* what, int ld);

// Single-precision real tables (and the complex table of the single real 2D
// arrays) have room for 13 factors; a size with more is refused.
constexpr int max_factors = 13;
// Number of factors of n in the real tables' factorisation (4, 2, 3, 5, 7, ...).
int real_factor_count(int n);
// Prints the message and returns 1 when n (named `what`) has more than 13
// real factors, else 0.
int check_real_factors(const char* name, const char* what, int n);

// Result of a transform whose scratch memory could not be allocated.
constexpr int scratch_failure = -10;

// Prints the scratch failure message for `bytes` bytes.
void report_scratch_failure(const char* name, std::size_t bytes);

// Heap allocation of the library (malloc unless a test replaced it).
using Allocator = void* (*)(std::size_t bytes);
void* allocate(std::size_t bytes);
// Replaces the allocator (null restores malloc); for fault tests only.
void set_allocator(Allocator allocator);

// Scratch memory of one call: on the stack when small, else from the heap,
// released when the object goes.
class Scratch {
  public:
    Scratch() = default;
    ~Scratch() {
        if (heap_ != nullptr) release();
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // Room for `bytes` bytes; false when the heap could not supply it.
    bool acquire(std::size_t bytes) {
        if (bytes <= stack_bytes && heap_ == nullptr) {
            data_ = small_;
            return true;
        }
        return acquire_heap(bytes);
    }
    template <class T>
    T* as() {
        return static_cast<T*>(data_);
    }

  private:
    bool acquire_heap(std::size_t bytes);
    void release();

    static constexpr std::size_t stack_bytes = 8192;
    alignas(64) unsigned char small_[stack_bytes];
    void* data_ = nullptr;
    void* heap_ = nullptr;
};

}  // namespace fft::detail
