#pragma once
// Small helpers of the arena tests.

#include <dlfcn.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tbkshmem/tbkshmem.h"

namespace tbk_test {

inline ArenaHeapState* heap_state(void* segment) {
    return reinterpret_cast<ArenaHeapState*>(static_cast<char*>(segment) + TBK_HEADER_BYTES);
}

// Our malloc_usable_size, also when a sanitizer intercepts the name.
inline size_t usable_size(void* block) {
    static auto fn = [] {
        void* lib = dlopen("libtbkshmem.so", RTLD_NOW | RTLD_NOLOAD);
        return lib ? reinterpret_cast<size_t (*)(void*)>(dlsym(lib, "malloc_usable_size"))
                   : nullptr;
    }();
    return fn ? fn(block) : 0;
}

// Our malloc_stats, also when a sanitizer intercepts the name.
inline void print_malloc_stats() {
    void* lib = dlopen("libtbkshmem.so", RTLD_NOW | RTLD_NOLOAD);
    if (auto fn = lib ? reinterpret_cast<void (*)()>(dlsym(lib, "malloc_stats")) : nullptr) fn();
}

// Runs `fn` in a forked child; returns its exit status (or -1).
template <class F>
int in_child(F fn) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int rc = fn();
        std::fflush(nullptr);
        _exit(rc);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int read_id_file(const std::string& path) {
    std::ifstream f(path);
    int id = -1;
    f >> id;
    return id;
}

}  // namespace tbk_test
